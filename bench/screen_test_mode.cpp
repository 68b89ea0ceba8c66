// The test screens' costs: one line added to a full on-screen log (every
// printed line pays it), and drawing the test menu with its turned copy.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "PSTN/exp_link.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/ext_test.h"
#include "support/temp_dev_root.h"

namespace
{

void BM_LcdLogAppendFull(benchmark::State &state)
{
    LcdLogResetForTest();
    // 100 characters and the newline added below make the 101 bytes in the benchmark's name.
    const std::string line(100, 'x');
    const std::string l = line + "\n";
    // Fills the log before timing. The test is on the bytes added so far, so the total always
    // passes LCD_LOG_SIZE: with a size of 1000, ten lines or 1010 bytes would go in.
    for (std::size_t n = 0; n <= LCD_LOG_SIZE; n += l.size())
        ModifyLCDLog(l.c_str());
    for (auto _ : state)
        ModifyLCDLog(l.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.size()));
    LcdLogResetForTest();
}
BENCHMARK(BM_LcdLogAppendFull)->Name("screen/lcd_log/append_101_bytes_full");

void BM_DrawTestMenu(benchmark::State &state)
{
    TempDevRoot root{"zvp", {"tmp", "dev"}};
    // The files are made under the temporary root before the board and screen start.
    std::ofstream(root.file("/dev/expand")) << "";
    std::ofstream(root.file("/dev/i2c-1")) << "";
    ExpLinkResetForTest();
    ExtScreenResetForTest();
    gui_init();
    InitExtBoard();
    GUI_CREATE_INFO ci;
    InitCreateInfo(GUI_HWND_DESKTOP, &ci, ExtensionWinProc);
    hMainWnd = gui_create_main_window(&ci);
    SendMulticastFlag = 1;
    // The normal page is painted once first, so the loop times the menu drawn over a screen
    // already in use.
    ExtensionWinProc(hMainWnd, MSG_PAINT, 0, 0);
    for (auto _ : state)
        DrawExtensionModeWin(hMainWnd, 0);
    state.SetItemsProcessed(state.iterations());
    gui_destroy_main_window(hMainWnd);
    gui_main_window_thread_cleanup(hMainWnd);
    gui_term();
    // Resets again at the end so that a later benchmark starts clean.
    ExtScreenResetForTest();
    ExpLinkResetForTest();
}
BENCHMARK(BM_DrawTestMenu)->Name("screen/test_menu/draw")->Unit(benchmark::kMillisecond);

} // namespace
