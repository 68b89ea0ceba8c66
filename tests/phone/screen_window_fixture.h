// The module window on a started kit, with the board record loaded, the
// key board and LCD controller nodes, and helpers to post the bridge's
// messages and read pixels, texts and LEDs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "PSTN/exp_link.h"
#include "gui/gui_host.h"
#include "phone/ext_screen.h"
#include "phone/gui_events.h"
#include "phone/lcm_tables.h"
#include "screen_fixture.h"

class ScreenWindow : public ScreenBoard
{
  protected:
    // The base class comes first, as it makes the device nodes and opens the keypad. The tables
    // are set before the kit and the window start, and the logs are cleared last so that a test
    // sees just its own output.
    void SetUp() override
    {
        ScreenBoard::SetUp();
        ExpLinkResetForTest();
        ExtScreenResetForTest();
        for (int e = 0; e < 40; ++e) {
            // 0 is a real BLF status, idle, so 0xFFFF is what marks an entry that has had no
            // status yet.
            BLF_status[e] = 0xFFFF;
            LINE_status[e] = LINE_aid[e] = 0;
        }
        std::memset(register_status, 0, sizeof register_status);
        ASSERT_EQ(gui_init(), 0);
        InitExtBoard();
        GUI_CREATE_INFO ci;
        InitCreateInfo(GUI_HWND_DESKTOP, &ci, ExtensionWinProc);
        hMainWnd = gui_create_main_window(&ci);
        ASSERT_NE(hMainWnd, 0);
        SendMulticastFlag = 1; // no announcement from these tests
        host::board_log_clear();
        gui_trace_clear();
    }
    void TearDown() override
    {
        // Fonts, back DC and window are released while the kit still runs, and gui_term follows.
        // The resets come last because ExtBoard, back_hdc and hMainWnd still hold the handles
        // needed here.
        gui_destroy_font(ExtBoard.NameFont);
        gui_destroy_font(ExtBoard.NumberFont);
        gui_destroy_font(ExtBoard.ScreenSaverFont);
        if (back_hdc != GUI_HDC_INVALID)
            gui_delete_memory_dc(back_hdc);
        gui_destroy_main_window(hMainWnd);
        gui_main_window_thread_cleanup(hMainWnd);
        gui_term();
        ExtScreenResetForTest();
        ExpLinkResetForTest();
        ScreenBoard::TearDown();
    }
    // This writes the key straight into the configuration and draws nothing, so it belongs before
    // Paint() or the message under test. Texts too long for their field are cut by snprintf.
    static void Key(int page, int k, DSS_TYPE type, const char *label = "", const char *value = "",
                    int aid = 0)
    {
        DssKeyAttrStruct &a = ExpM_Cfg.ExpKeyAttr[page][k];
        a.DssType = type;
        std::snprintf(a.Label, sizeof a.Label, "%s", label);
        std::snprintf(a.Value, sizeof a.Value, "%s", value);
        a.aid = aid;
    }
    // The window procedure is called directly on the test's thread, past the message queue. Its
    // work is done when this returns, so data may point to a local variable of the caller.
    static int Post(int message, const void *data = nullptr)
    {
        return ExtensionWinProc(hMainWnd, message, reinterpret_cast<uintptr_t>(data), 0);
    }
    static void Paint() { Post(MSG_PAINT); }
    static void Status(int message, int page, int key, int status, int aid = 0, int led = 255)
    {
        ExpansionStatus st{{ExpM_Cfg.ExpNo, static_cast<uint16_t>(page), static_cast<uint16_t>(key)},
                           static_cast<uint16_t>(status),
                           static_cast<uint16_t>(aid),
                           static_cast<uint16_t>(led)};
        Post(message, &st);
    }
    // Time moves only by these messages in the tests, so blinking and timeouts can be checked tick
    // by tick.
    static void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Post(EV_GUI_TICK);
    }
    // The upright pixel (x, y) as the panel shows it, from the kit's frame buffer.
    static uint32_t Shown(int x, int y)
    {
        // The buffer holds the picture turned by 180 degrees: upright (0, 0) is index 959 * 540 +
        // 539 = 518399, the last pixel. The top byte is forced to FF so that the result compares
        // equal to Rgb().
        return gui_framebuffer()[(SCREEN_H - 1 - y) * SCREEN_W + (SCREEN_W - 1 - x)] | 0xFF000000u;
    }
    static uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }
    // The screen as SIGUSR1 saves it ("/host/screen.png"), read back: RGB
    // bytes of the panel's 540 x 960 pixels, upright as a person sees them.
    std::vector<uint8_t> Png()
    {
        std::vector<uint8_t> rgb;
        if (gui_save_screen() != 0) {
            ADD_FAILURE() << "screen not saved";
            return rgb;
        }
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        const std::string file = root_->file("/host/screen.png").string();
        if (!png_image_begin_read_from_file(&img, file.c_str())) {
            ADD_FAILURE() << "no PNG in " << file;
            return rgb;
        }
        // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
        img.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(img));
        // A failed read leaves rgb empty, and the size check below then reports it.
        if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
            rgb.clear();
        EXPECT_EQ(img.width * img.height * 3, rgb.size());
        return rgb;
    }
    // "" for two equal pictures, else how many pixels differ and the first.
    static std::string PngDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
    {
        // Two empty pictures count as different too, so a pair of failed Png() calls cannot pass
        // as equal.
        if (a.size() != b.size() || a.empty())
            return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        size_t n = 0, first = 0;
        // n goes up just for a differing pixel, and first is taken while n is still 0. Pixel 1085,
        // for example, is reported as (5, 2), as 1085 = 2 * 540 + 5.
        for (size_t p = 0; p < a.size() / 3; ++p)
            if (std::memcmp(&a[3 * p], &b[3 * p], 3) != 0 && n++ == 0)
                first = p;
        if (n == 0)
            return "";
        return std::to_string(n) + " pixels differ, the first at (" + std::to_string(first % SCREEN_W) +
               ", " + std::to_string(first / SCREEN_W) + ")";
    }
    static std::vector<GUI_TRACE_ENTRY> Texts()
    {
        std::vector<GUI_TRACE_ENTRY> out;
        for (auto &e : gui_trace_entries())
            if (e.kind == GUI_TRACE_TEXT)
                out.push_back(e);
        return out;
    }
    static const GUI_TRACE_ENTRY *Text(const std::string &bytes)
    {
        // The list is static so that the returned pointer outlives the call, but the next call
        // replaces it. The first match wins, and null means no such text was drawn.
        static std::vector<GUI_TRACE_ENTRY> keep;
        keep = Texts();
        for (auto &e : keep)
            if (e.bytes == bytes)
                return &e;
        return nullptr;
    }
};
