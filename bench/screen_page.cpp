// Module screen costs: a full redraw of a page of 20 BLF keys whose numbers
// are looked up in a 500 KB phone book, and one 300 ms flash step with its
// full-screen turned copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "PSTN/exp_link.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "support/temp_dev_root.h"

namespace
{

// Brings the module screen up to its first paint and takes it down again. The root is a member, so
// its directories exist before the constructor body writes into them and outlast the destructor
// body.
struct Screen {
    TempDevRoot root{"zvp", {"tmp", "dev"}};
    Screen()
    {
        std::ofstream(root.file("/dev/expand")) << "";
        std::ofstream(root.file("/dev/i2c-1")) << "";
        std::string book = "<PhoneBook>\n";
        // Entries are a little under 65 bytes, so the book holds fewer than 10,000 of them and its
        // numbers stay below 110000, well clear of the keys' 900000 to 900019.
        for (int i = 0; book.size() < 500000; ++i)
            book += "<Contact name=\"N" + std::to_string(i) + "\" number=\"" + std::to_string(100000 + i) +
                    "\" photoSelect=\"p" + std::to_string(i) + ".png\"/>\n";
        std::ofstream(root.file("/tmp/phonebook.xml")) << book;
        ExpLinkResetForTest();
        ExtScreenResetForTest();
        gui_init();
        InitExtBoard();
        for (int k = 0; k < 20; ++k) {
            DssKeyAttrStruct &a = ExpM_Cfg.ExpKeyAttr[0][k];
            a.DssType = DSS_BLF;
            std::snprintf(a.Label, sizeof a.Label, "Contact %d", k);
            std::snprintf(a.Value, sizeof a.Value, "%d", 900000 + k); // not in the book: searched whole
            // Statuses 0, 1 and 2 take turns over the 20 keys: seven, seven and six of them.
            ExtBoard.blf_status[k] = k % 3;
        }
        GUI_CREATE_INFO ci;
        InitCreateInfo(GUI_HWND_DESKTOP, &ci, ExtensionWinProc);
        hMainWnd = gui_create_main_window(&ci);
        SendMulticastFlag = 1;
        // Painting once here keeps the cost of the first draw out of the measured loops.
        ExtensionWinProc(hMainWnd, MSG_PAINT, 0, 0);
    }
    ~Screen()
    {
        // The window goes before its thread data, and both before the GUI they belong to.
        gui_destroy_main_window(hMainWnd);
        gui_main_window_thread_cleanup(hMainWnd);
        gui_term();
        ExtScreenResetForTest();
        ExpLinkResetForTest();
    }
};

void BM_ScreenFullRedraw20Blf(benchmark::State &state)
{
    Screen s;
    for (auto _ : state)
        DrawExtensionWin(hMainWnd, 0, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenFullRedraw20Blf)->Unit(benchmark::kMillisecond);

void BM_ScreenFlashStep(benchmark::State &state)
{
    Screen s;
    // Set after the constructor's paint, so the measured steps, not the setup, are the first to
    // meet status 2 on all 20 keys.
    for (int k = 0; k < 20; ++k)
        ExtBoard.line_status[k] = 2;
    for (auto _ : state)
        FlashExtensionRing(hMainWnd, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenFlashStep)->Unit(benchmark::kMillisecond);

} // namespace
