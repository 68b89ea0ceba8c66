// Shared state of the kit's own files; not for the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "gui/gui.h"

namespace gui_detail
{

struct surface {
    uint32_t *px = nullptr;
    int w = 0, h = 0, pitch = 0; // pitch in pixels
    int step = 1;                // from one pixel of a row to the next; -1 on a turned surface
};

// Pixel (x, y) of a surface.
inline uint32_t *pixel_at(const surface &s, int x, int y)
{
    return s.px + std::ptrdiff_t(y) * s.pitch + std::ptrdiff_t(x) * s.step;
}

// DC_TURNED draws on the screen's own pixels turned half a turn and leaves
// telling the display to gui_show_turned, so that a page drawn on it shows
// at once, as from a back buffer, without a second copy of the screen.
enum dc_kind { DC_FREE = 0, DC_SCREEN = 1, DC_MEMORY = 2, DC_TURNED = 3 };

struct dc {
    dc_kind kind = DC_FREE;
    surface s;
    uint32_t *own = nullptr; // memory DC pixels
    int bk_mode = GUI_BM_OPAQUE;
    gui_pixel bk = 0xFFFFFFFFu;
    gui_pixel pen = 0xFF000000u;
    gui_pixel brush = 0xFFFFFFFFu;
    gui_pixel text = 0xFF000000u;
    GUI_FONT font = nullptr;
};

// The DC of a handle, or none.
dc *dc_get(GUI_HDC h);
GUI_HDC dc_new_screen();
void dc_reset_all();

// The screen surface; none before gui_init. Its pixels are written and read
// (screen save) under screen_lock.
surface *screen();
std::mutex &screen_lock();

// Whether a DC's pixels are the screen's (written and read under screen_lock).
inline bool on_screen(const dc *d)
{
    return d->kind == DC_SCREEN || d->kind == DC_TURNED;
}

// Holds screen_lock while a drawing call writes or reads a screen DC.
class screen_guard
{
  public:
    explicit screen_guard(bool on_screen) : held_(on_screen)
    {
        if (held_)
            screen_lock().lock();
    }
    ~screen_guard()
    {
        if (held_)
            screen_lock().unlock();
    }
    screen_guard(const screen_guard &) = delete;
    screen_guard &operator=(const screen_guard &) = delete;

  private:
    bool held_;
};
// Tells the display that a rectangle of the screen changed.
void screen_changed(const GUI_RECT &rc);

// Intersects r with (0, 0, w, h); false when empty.
bool clip_to(GUI_RECT &r, int w, int h);
bool clip_rect(GUI_RECT &r, const GUI_RECT &c);

inline uint32_t blend(uint32_t dst, uint32_t src, unsigned a)
{
    if (a >= 255)
        return src | 0xFF000000u;
    if (a == 0)
        return dst;
    unsigned na = 255 - a;
    unsigned r = (((src >> 16) & 0xFF) * a + ((dst >> 16) & 0xFF) * na + 127) / 255;
    unsigned g = (((src >> 8) & 0xFF) * a + ((dst >> 8) & 0xFF) * na + 127) / 255;
    unsigned b = ((src & 0xFF) * a + (dst & 0xFF) * na + 127) / 255;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Decodes one character of UTF-8 at s (n bytes left, n > 0); a byte that does
// not start a well-formed character gives U+FFFD and counts 1.
int utf8_next(const char *s, int n, uint32_t *cp);
int utf8_put(uint32_t cp, char *out, int room);

// Draw trace (host): a text call or a copy into the window.
void trace_text(const char *text, int n, const GUI_RECT &rc, unsigned format, gui_pixel color, GUI_FONT font);
void trace_copy(const GUI_RECT &rc);
void trace_open_log();
void trace_close_log();
std::string font_name(GUI_FONT f);

// Maps a device path to the file to open.
std::string map_path(const char *device_path);

// Display back-ends: the memory frame buffer on the host, "/dev/fb0" on the device.
int display_open(int w, int h);
void display_update(const surface &s, const GUI_RECT &rc);
void display_close();

// The kit's own default font (for DCs without a selected font); may be none.
GUI_FONT default_font();
void make_default_font();
void fonts_term();

// Host screen save on SIGUSR1 (installed once, kept for the process life).
void host_start();

} // namespace gui_detail
