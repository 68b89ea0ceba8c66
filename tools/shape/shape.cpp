// shape: the screen's text layer over lines of standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <png.h>
#include <unistd.h>

#include "gui/gui.h"
#include "phone/utf8_text.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: shape [--width N] [--png FILE] < lines\n"
    "shape: runs the screen's text layer on each UTF-8 line of standard input.\n"
    "Prints the shaping result (1 shaped, 0 drawn unchanged) and the bytes drawn\n"
    "in hex; with --width N also the line cut to N pixels in the name font\n"
    "(\"cut\" and hex); with --png FILE draws the line as the key page would into\n"
    "a 540 x 96 PNG (the last line wins).\n";

namespace
{

// Created by main when the GUI kit is needed and null otherwise; name_font hands it to the text
// layer.
GUI_FONT g_name_font = nullptr;
// Where results go. Main replaces it with a stream on the saved standard output before the kit
// starts, so results must be written here and not with printf.
FILE *g_out = stdout;

GUI_FONT name_font()
{
    return g_name_font;
}

// Prints the tag and the bytes up to the terminator; an empty text gives the tag alone. Reading
// them as unsigned keeps bytes from 0x80 up at two digits, so 0xC3 prints as C3.
void print_hex(const char *tag, const char *s)
{
    std::fprintf(g_out, "%s", tag);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        std::fprintf(g_out, " %02X", *p);
    std::fprintf(g_out, "\n");
}

int usage()
{
    return ToolUsage(kUsage);
}

// Copies the drawing surface pixel by pixel into packed RGB and writes it as a PNG. The size must
// match the memory surface made in main. Returns 0, or -1 when the file could not be written.
int write_png(GUI_HDC dc, const char *file)
{
    const int w = 540, h = 96;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = gui_get_pixel(dc, x, y);
            // Three bytes per pixel, row by row: x 2 in row 1 starts at (540 + 2) * 3 = 1626.
            uint8_t *o = &rgb[(size_t(y) * w + x) * 3];
            // Takes red from the high byte of the low 24 bits: 0x123456 becomes 12 34 56.
            o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
        }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&img, file, 0, rgb.data(), w * 3, nullptr) ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    // Negative means no width was given, so that --width 0 still counts as a request.
    int width = -1;
    const char *png = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            char *end;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > 100000)
                return usage();
            width = int(v);
        } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else {
            return usage();
        }
    }
    // Plain shaping runs without the GUI kit; only cutting and drawing need a font and a surface.
    const bool need_kit = width >= 0 || png;
    GUI_HDC screen = GUI_HDC_INVALID, dc = GUI_HDC_INVALID;
    if (need_kit) {
        // The program's log lines go to standard error; the results stay
        // alone on standard output.
        int res = dup(1);
        // The order matters: the real standard output is saved before descriptor 1 is pointed at
        // standard error. The other way round the results would go to standard error as well.
        if (res < 0 || dup2(2, 1) < 0 || !(g_out = fdopen(res, "w"))) {
            std::fprintf(stderr, "shape: cannot set up the output\n");
            return 1;
        }
        if (gui_init() != 0) {
            std::fprintf(stderr, "shape: the GUI kit did not start\n");
            return 1;
        }
        g_name_font = CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
        // The second font is tried only when the first cannot be created.
        if (!g_name_font)
            g_name_font = CreateLogFont("ttf", "arial", "ISO8859-1", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
        // Set once the font exists, so the text layer measures with the same font that is selected
        // into the surface below.
        gUtf8TextHooks.text_font = name_font;
        screen = gui_get_dc(GUI_HWND_DESKTOP);
        dc = gui_create_memory_dc(screen, 540, 96);
        gui_select_font(dc, g_name_font);
        gui_set_bk_mode(dc, GUI_BM_TRANSPARENT);
    }
    std::string line;
    int rc = 0;
    while (std::getline(std::cin, line)) {
        // A writable, terminated copy of the line; a zero byte inside the line ends the text
        // early.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char out[ZV_TEXT_BUF];
        int r = MBSReadSpecialChange(text.data(), out, sizeof out);
        // On 0 the input itself is printed, since the text is then drawn unchanged.
        print_hex(r ? "1" : "0", r ? out : text.data());
        if (width >= 0) {
            char cut[ZV_CUT_OUT];
            // Works on the line as read, not on the shaped text above.
            CopyMbStrHandler(dc, line.c_str(), cut, width, sizeof cut);
            print_hex("cut", cut);
        }
        if (png) {
            // Painting the whole surface first removes the previous line, so the PNG shows one
            // line only.
            gui_set_brush_color(dc, gui_rgb_to_pixel(dc, 250, 250, 250));
            gui_fill_box(dc, 0, 0, 540, 96);
            gui_set_text_color(dc, gui_rgb_to_pixel(dc, 128, 128, 128));
            // Leaves 5 pixels free at the left and right and uses the full height.
            GUI_RECT rc96{5, 0, 535, 96};
            ZVDrawText(dc, line.c_str(), -1, &rc96, 0x125);
            if (write_png(dc, png) != 0) {
                std::fprintf(stderr, "shape: cannot write %s\n", png);
                // Remembered for the exit status only; the lines that follow are still processed.
                rc = 1;
            }
        }
    }
    if (need_kit) {
        // The memory surface goes first because the font is still selected into it, and the kit
        // stops last because the other calls need it.
        gui_delete_memory_dc(dc);
        gui_release_dc(screen);
        gui_destroy_font(g_name_font);
        gui_term();
    }
    std::fflush(g_out);
    return rc;
}
