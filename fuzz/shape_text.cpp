// Fuzzes the screen's text layer with arbitrary bytes: shaping and run
// reversal, cutting to a width, and the character helpers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/gui.h"
#include "gui/gui_host.h"
#include "phone/utf8_text.h"

namespace
{

GUI_HDC fuzz_dc()
{
    static GUI_HDC dc = [] {
        if (gui_init() != 0)
            return GUI_HDC_INVALID;
        GUI_HDC screen = gui_get_dc(GUI_HWND_DESKTOP);
        GUI_HDC m = gui_create_memory_dc(screen, 540, 96);
        gui_select_font(m, CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0));
        return m;
    }();
    return dc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // The first byte picks the width; the rest is the text.
    const int width = size ? data[0] * 2 : 174;
    std::vector<char> text(data + (size ? 1 : 0), data + size);
    text.push_back('\0');
    const std::vector<char> copy = text;

    char out[ZV_TEXT_BUF];
    MBSReadSpecialChange(text.data(), out, sizeof out);
    if (std::strlen(out) >= sizeof out)
        std::abort();

    char cut[ZV_CUT_OUT];
    CopyMbStrHandler(fuzz_dc(), copy.data(), cut, width, sizeof cut);
    if (std::strlen(cut) >= sizeof cut)
        std::abort();

    GUI_RECT rc{5, 0, 535, 96};
    ZVDrawText(fuzz_dc(), copy.data(), -1, &rc, 0x125);
    // Keeps each run's allocations balanced, so the engine's leak check stays quiet.
    gui_trace_clear();

    const int n = getUtf8Length(copy.data());
    if (n > int(std::strlen(copy.data())))
        std::abort();
    std::free(subUtfString(copy.data(), n / 3, n - 1));
    return 0;
}
