// A started kit in a fresh device root, and small image helpers for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>

#include "gui/gui.h"
#include "gui/gui_host.h"
#include "support/temp_dev_root.h"

// Each test gets its own device root, a started kit and the screen DC. The root is a member, so it
// exists before SetUp runs and outlasts TearDown.
class GuiKit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A derived fixture can put files into the root here, before gui_init runs.
        BeforeInit();
        ASSERT_EQ(gui_init(), 0);
        // Tests count trace entries, so they start from none.
        gui_trace_clear();
        screen = gui_get_dc(GUI_HWND_DESKTOP);
        ASSERT_NE(screen, GUI_HDC_INVALID);
    }
    void TearDown() override
    {
        gui_release_dc(screen);
        gui_term();
        // Drops an event source that a test may have set, so the next test does not inherit it.
        gui_set_lw_event_source(nullptr);
    }
    virtual void BeforeInit() {}

    // A white memory DC of w x h.
    GUI_HDC white_dc(int w, int h)
    {
        GUI_HDC m = gui_create_memory_dc(screen, w, h);
        gui_set_brush_color(m, gui_rgb_to_pixel(m, 255, 255, 255));
        gui_fill_box(m, 0, 0, w, h);
        return m;
    }
    // Maps a device path to its place under the root; the path must start with a slash.
    std::string dev_file(const std::string &dev) { return root_.str() + dev; }

    TempDevRoot root_{"gui", {"/host", "/tmp"}};
    GUI_HDC screen = GUI_HDC_INVALID;
};

// An opaque pixel; values above 255 would spill into the next channel.
inline uint32_t rgb(unsigned r, unsigned g, unsigned b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// PNG bytes of w x h ARGB pixels (0xAARRGGBB).
inline std::vector<uint8_t> png_bytes(const std::vector<uint32_t> &px, int w, int h, bool alpha = true)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = unsigned(w);
    img.height = unsigned(h);
    img.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call writes, and the vector
    // is trimmed to the bytes used.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), w * 4, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), w * 4, nullptr))
        return {};
    out.resize(size);
    return out;
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // This returns from the helper alone; the calling test goes on.
    ASSERT_NE(f, nullptr);
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
