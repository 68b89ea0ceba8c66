// Screen drawing costs: the cell fill, a key label, the full-screen turn,
// the PNG save and shaping an Arabic label.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "gui/gui.h"
#include "gui/gui_host.h"
#include "phone/utf8_text.h"

namespace
{

// Times five screen jobs, four of them on one shared set-up. k() builds the kit on its first call
// and returns the same one afterwards, so the DCs, font and cell bitmap are made once. The cell
// fill and the label draw into the 540 x 960 memory DC; the turn takes a bitmap from that DC
// before its loop and times only the pivot to the screen DC. Shaping works on text alone.
struct kit {
    GUI_HDC screen = GUI_HDC_INVALID, back = GUI_HDC_INVALID;
    GUI_FONT name = nullptr;
    GUI_BITMAP cell{};
    kit()
    {
        if (gui_init() != 0)
            std::abort();
        screen = gui_get_dc(GUI_HWND_DESKTOP);
        back = gui_create_memory_dc(screen, 540, 960);
        name = CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
        gui_select_font(back, name);
        gui_set_bk_mode(back, GUI_BM_TRANSPARENT);
        // A 272 x 96 cell, transparent in the icon disc.
        std::vector<uint32_t> *px = new std::vector<uint32_t>(272 * 96, 0xFFFAFAFAu);
        // The disc has its centre at (60, 48) and radius 39, so it spans x 21 to 99 and y 9 to 87.
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 272; ++x)
                if ((x - 60) * (x - 60) + (y - 48) * (y - 48) <= 39 * 39)
                    (*px)[size_t(y) * 272 + x] = 0;
        // The bitmap keeps a bare pointer to the pixels, so the vector must live as long as the
        // kit.
        cell = GUI_BITMAP{272, 96, 272, 1, px->data()};
    }
};

kit &k()
{
    static kit instance;
    return instance;
}

void BM_gui_fill_cell_alpha(benchmark::State &st)
{
    kit &K = k();
    for (auto _ : st)
        gui_fill_box_with_bitmap(K.back, 5, 5, 270, 96, &K.cell);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_gui_fill_cell_alpha);

void BM_gui_drawtext_20ch_bold25(benchmark::State &st)
{
    kit &K = k();
    GUI_RECT rc{5, 5, 275, 101};
    for (auto _ : st)
        DrawText(K.back, "Reception Desk 2041", -1, &rc, 0x128);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_gui_drawtext_20ch_bold25);

void BM_gui_pivot_fullscreen(benchmark::State &st)
{
    kit &K = k();
    GUI_BITMAP all;
    gui_get_bitmap_from_dc(K.back, 0, 0, 540, 960, &all);
    for (auto _ : st)
        gui_pivot_bitmap(K.screen, &all, 0, 0, 540, 960, 11520);
    gui_unload_bitmap(&all);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_gui_pivot_fullscreen);

void BM_gui_png_save(benchmark::State &st)
{
    // Called only for its set-up, so that this benchmark also works when it runs alone.
    k();
    // The process id keeps runs at the same time from writing to one file.
    std::string file = "/tmp/bench_gui_screen_" + std::to_string(getpid()) + ".png";
    for (auto _ : st)
        gui_save_screen_to(file.c_str());
    unlink(file.c_str());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_gui_png_save)->Unit(benchmark::kMillisecond);

void BM_gui_shape_arabic60(benchmark::State &st)
{
    // 30 Arabic letters in three words: 60 bytes.
    std::string label;
    const char *word = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\xD8\xB9\xD9\x84\xD9\x8A\xD9\x83";
    // A word is 16 bytes plus a space, so three make 51 and a fourth would reach 68.
    while (label.size() + 17 <= 60)
        label += std::string(word) + " ";
    while (label.size() < 60)
        label += "\xD8\xA8";
    label.resize(60);
    for (auto _ : st) {
        char text[ZV_TEXT_BUF], out[ZV_TEXT_BUF];
        // Copied anew each pass, terminator included, so a change the call makes to its input
        // cannot reach the next pass.
        std::memcpy(text, label.c_str(), label.size() + 1);
        benchmark::DoNotOptimize(MBSReadSpecialChange(text, out, sizeof out));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 60);
}
BENCHMARK(BM_gui_shape_arabic60);

} // namespace
