// The GUI kit of the module screen: one main window with a message loop, device
// contexts over a 540 x 960 32-bit frame buffer, boxes, discs, bitmaps (PNG,
// JPEG), TrueType fonts and text. Drawing calls belong to the screen thread;
// gui_post_message may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- basic types ----------------------------------------------------------

typedef int GUI_HDC; // device context handle; 0 or -1: none
constexpr GUI_HDC GUI_HDC_INVALID = 0;
typedef intptr_t GUI_HWND; // window handle; 0: none
constexpr GUI_HWND GUI_HWND_DESKTOP = 1;
typedef uint32_t gui_pixel; // 0xAARRGGBB as stored in the frame buffer

struct GUI_RECT {
    int left, top, right, bottom; // right and bottom are exclusive
};
struct GUI_POINT {
    int x, y;
};
struct GUI_SIZE {
    int cx, cy;
};

// A bitmap as loaded from PNG or JPEG or taken from a DC: 32-bit ARGB, not
// premultiplied. Owned by whoever loaded it; gui_unload_bitmap frees it.
struct GUI_BITMAP {
    int width;
    int height;
    int pitch;     // pixels per row
    int has_alpha; // 1 when the alpha channel is to be blended
    uint32_t *bits;
};

typedef struct gui_font *GUI_FONT;

// ---- messages ---------------------------------------------------------------

constexpr int MSG_KEYDOWN = 0x0010;
constexpr int MSG_KEYUP = 0x0011;
constexpr int MSG_CREATE = 0x0060;
constexpr int MSG_CLOSE = 0x0066;
constexpr int MSG_QUIT = 0x0078;
constexpr int MSG_PAINT = 0x00B1;
constexpr int MSG_TIMEOUT = 323;

// Set on a message whose wParam is a C-allocated copy that the kit frees after
// the window procedure returned (messages made from low-level events).
constexpr unsigned GUI_MSGF_OWNS_WPARAM = 1u;

struct GUI_MSG {
    GUI_HWND hwnd;
    int message;
    uintptr_t wParam;
    intptr_t lParam;
    unsigned time;  // kit ticks of 10 ms
    unsigned flags; // GUI_MSGF_*
};

typedef int (*GUI_WNDPROC)(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam);

// Main-window creation record.
struct GUI_CREATE_INFO {
    unsigned style;
    unsigned ex_style;
    const char *caption;
    intptr_t menu;
    intptr_t cursor;
    intptr_t icon;
    GUI_HWND hosting;
    GUI_WNDPROC proc;
    int lx, ty, rx, by; // position; rx and by exclusive
    gui_pixel bk_color;
    uintptr_t add_data;
};

constexpr unsigned GUI_WS_VISIBLE = 0x08000000u;
constexpr unsigned GUI_WS_SYSMENU = 0x10000000u;
constexpr int GUI_SW_SHOWNORMAL = 0x0100;

// ---- low-level events (event thread) ----------------------------------------

struct GUI_LW_EVENT {
    int type;  // 0 timeout, 1 key
    int count; // timeout count
    struct {
        int event;          // key event code: the GUI message number
        uintptr_t scancode; // carries the data pointer (C-allocated or 0)
        unsigned status;
    } key;
};

// The only low-level event source: answers 1 with the event filled, else 0.
// The kit's event thread sleeps while the source is empty: the source calls
// gui_lw_event_wake once it has something to give. Only the setter sets it:
// the event thread reads it meanwhile.
void gui_set_lw_event_source(int (*source)(GUI_LW_EVENT *ev));
void gui_lw_event_wake();

// ---- kit life ---------------------------------------------------------------

struct GUI_FAMILY_FILES {
    const char *family;  // logical family name, e.g. "SZunifont"
    const char *regular; // font file
    const char *bold;    // weight 'b'; none: the regular file
    // A device path (mapped under the device root) whose font draws what the
    // files above lack, when it is there; none: no such font.
    const char *fallback = nullptr;
};

struct GUI_CONFIG {
    int width, height;   // 540 x 960
    const char *display; // frame-buffer device of the device profile
    const GUI_FAMILY_FILES *families;
    int family_count;
};

// The kit's configuration; gui_init reads it, so set it before.
GUI_CONFIG *gui_config();
// Starts the kit: display, fonts, event thread. 0, or a negative code.
int gui_init();
// Stops the event thread and releases everything the kit holds.
void gui_term();
// The event thread's quitting stage has begun.
bool gui_quitting();
// Kit tick count, 10 ms units since gui_init.
unsigned gui_tick_count();

// The event thread's body: started by gui_init.
void EventLoop();
// Turns one low-level event into a message for the main window.
void gui_parse_lw_event(const GUI_LW_EVENT *ev);
// Sleeps by select; repeats while interrupted. Returns select's last result.
int zv_usleep(unsigned long usec);
// The kit's millisecond delay.
void gui_delay_ms(unsigned ms);

// ---- windows and the message loop -------------------------------------------

GUI_HWND gui_create_main_window(const GUI_CREATE_INFO *info);
int gui_show_window(GUI_HWND hwnd, int how);
int gui_destroy_main_window(GUI_HWND hwnd);
void gui_main_window_thread_cleanup(GUI_HWND hwnd);
void gui_post_quit_message(GUI_HWND hwnd);
// 0 when the queue gave MSG_QUIT, else 1; waits for a message.
int gui_get_message(GUI_MSG *msg, GUI_HWND hwnd);
int gui_translate_message(GUI_MSG *msg);
int gui_dispatch_message(GUI_MSG *msg);
// Thread-safe; 0, or -1 when the window is gone or the queue is full.
int gui_post_message(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam);
int gui_send_message(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam);
int gui_default_main_win_proc(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam);

// ---- device contexts --------------------------------------------------------

GUI_HDC gui_begin_paint(GUI_HWND hwnd);
void gui_end_paint(GUI_HWND hwnd, GUI_HDC hdc);
GUI_HDC gui_get_dc(GUI_HWND hwnd);
GUI_HDC gui_get_client_dc(GUI_HWND hwnd);
void gui_release_dc(GUI_HDC hdc);
// A memory DC of w x h pixels with the format of hdc; GUI_HDC_INVALID on failure.
GUI_HDC gui_create_memory_dc(GUI_HDC hdc, int w, int h);
void gui_delete_memory_dc(GUI_HDC hdc);
// A DC over the screen's own pixels turned by 180 degrees: its (x, y) is the
// screen's (w - 1 - x, h - 1 - y). What is drawn on it reaches the display
// only through gui_show_turned; gui_release_dc ends it.
GUI_HDC gui_create_turned_screen_dc(GUI_HDC hdc);
// Shows rc of a turned DC (its coordinates; null: all of it) on the display,
// as a turned copy of a back buffer would. -1 when hdc is not a turned DC.
int gui_show_turned(GUI_HDC hdc, const GUI_RECT *rc);

constexpr int GUI_BM_TRANSPARENT = 1;
constexpr int GUI_BM_OPAQUE = 2;

gui_pixel gui_rgb_to_pixel(GUI_HDC hdc, uint8_t r, uint8_t g, uint8_t b);
int gui_set_bk_mode(GUI_HDC hdc, int mode);
gui_pixel gui_set_bk_color(GUI_HDC hdc, gui_pixel c);
gui_pixel gui_set_pen_color(GUI_HDC hdc, gui_pixel c);
gui_pixel gui_set_brush_color(GUI_HDC hdc, gui_pixel c);
gui_pixel gui_set_text_color(GUI_HDC hdc, gui_pixel c);
// Pixel at (x, y) of the DC, for tests; 0 outside.
gui_pixel gui_get_pixel(GUI_HDC hdc, int x, int y);

// ---- drawing ----------------------------------------------------------------

void gui_fill_box(GUI_HDC hdc, int x, int y, int w, int h);
// Every pixel whose centre lies within r of (cx, cy).
void gui_fill_circle(GUI_HDC hdc, int cx, int cy, int r);
// One-pixel outline with the pen over columns l..r and rows t..b inclusive.
void gui_rectangle(GUI_HDC hdc, int l, int t, int r, int b);
void gui_bitblt(GUI_HDC src, int sx, int sy, int sw, int sh, GUI_HDC dst, int dx, int dy);
// Copies a rectangle of a DC into a new bitmap (free with gui_unload_bitmap).
int gui_get_bitmap_from_dc(GUI_HDC hdc, int x, int y, int w, int h, GUI_BITMAP *bmp);
// Draws bmp turned by angle (1/64 degree, counter-clockwise) about its point
// (cx, cy), which lands on (x, y) of the DC. 11520 turns it by 180 degrees.
void gui_pivot_bitmap(GUI_HDC hdc, const GUI_BITMAP *bmp, int x, int y, int cx, int cy, int angle);

// ---- bitmaps ----------------------------------------------------------------

// Largest width or height of an image the kit loads.
constexpr int GUI_IMAGE_MAX_SIDE = 4096;

// 0 loaded, -1 bad or unsupported data. type: "png".
int gui_load_bitmap_from_mem(GUI_BITMAP *bmp, const void *data, size_t size, const char *type);
// A PNG or JPEG file by device path (under the device root on the host).
// 0 loaded, -1 missing or bad.
int gui_load_bitmap_file(GUI_BITMAP *bmp, const char *path);
void gui_unload_bitmap(GUI_BITMAP *bmp);
// Fills the box with bmp scaled to it, blending its alpha over what is there.
int gui_fill_box_with_bitmap(GUI_HDC hdc, int x, int y, int w, int h, const GUI_BITMAP *bmp);

// ---- fonts and text ---------------------------------------------------------

// type "ttf"; charset "UTF-8" or "ISO8859-1"; weight 'b' bold, else regular;
// size in pixels. None when the family has no font file or it cannot be read.
GUI_FONT CreateLogFont(const char *type, const char *family, const char *charset, char weight, char slant,
                       char flip, char other, char underline, char struckout, int size, int rotation);
void gui_destroy_font(GUI_FONT font);
// Returns the font selected before.
GUI_FONT gui_select_font(GUI_HDC hdc, GUI_FONT font);
GUI_FONT gui_get_current_font(GUI_HDC hdc);
int gui_font_height(GUI_FONT font);

constexpr unsigned DT_CENTER = 0x001;
constexpr unsigned DT_RIGHT = 0x002;
constexpr unsigned DT_VCENTER = 0x004;
constexpr unsigned DT_BOTTOM = 0x008;
constexpr unsigned DT_SINGLELINE = 0x020;
constexpr unsigned DT_NOCLIP = 0x100;

// Draws text (n bytes, -1 up to the terminator) in the rectangle. Without
// DT_SINGLELINE lines break only at "\n". Returns the height drawn.
int DrawText(GUI_HDC hdc, const char *text, int n, GUI_RECT *rc, unsigned format);
int gui_text_out(GUI_HDC hdc, int x, int y, const char *text);
int gui_get_text_extent(GUI_HDC hdc, const char *text, int n, GUI_SIZE *size);
// Bytes of text (whole characters) whose width is at most max_extent; their
// extent goes to size. Returns the number of characters that fit.
int gui_get_text_fit(GUI_HDC hdc, const char *text, int n, int max_extent, int *fit_bytes, GUI_SIZE *size);

// Conversions by the font's charset (none: UTF-8). Code points past 0xFFFF
// and bytes that do not form a character become U+FFFD. Results count units
// written; the output is not terminated.
int gui_mbs_to_wcs(GUI_FONT font, uint16_t *wcs, const char *mbs, int mbs_len, int wcs_max);
int gui_wcs_to_mbs(GUI_FONT font, char *mbs, const uint16_t *wcs, int wcs_len, int mbs_max);

// ---- screen, host only ------------------------------------------------------

// Writes the screen as seen on the mounted panel (turned by 180 degrees) to
// "<root>/host/screen.png" through a temporary file, making the folder when
// it is missing; black before gui_init. 0, or -1.
int gui_save_screen();
// The same to a given host path.
int gui_save_screen_to(const char *host_path);
