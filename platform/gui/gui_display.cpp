// Display back-ends. The host keeps the frame buffer in memory only; the
// device maps "/dev/fb0" and converts each changed rectangle to its depth.
#include <cstring>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gui/gui_fb.h"
#include "gui/gui_internal.h"

namespace
{

// Copies changed rectangles of the 32-bit screen surface into a mapped Linux frame buffer.
// display_open fills the single g_fb, display_update clips to it and converts row by row, and
// display_close unmaps it and resets it to the closed state. A null g_fb.map means no display is
// mapped, as in a build without VOIP_PLATFORM_DEVICE, and updates then do nothing.
struct fb_device {
    int fd = -1;
    uint8_t *map = nullptr;
    size_t map_len = 0;
    gui_fb_format fmt{};
    // Bytes from one row to the next as the driver reports them; this may exceed the visible width
    // times the pixel size.
    unsigned line_bytes = 0;
    int w = 0, h = 0;
};

fb_device g_fb;

#ifdef VOIP_PLATFORM_DEVICE
constexpr bool kUseDevice = true;
#else
constexpr bool kUseDevice = false;
#endif

int fb_open(const char *dev, int w, int h)
{
    if (!dev)
        return -1;
    int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    fb_var_screeninfo var;
    fb_fix_screeninfo fix;
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        close(fd);
        return -1;
    }
    gui_fb_format fmt{var.bits_per_pixel, var.red.offset,  var.red.length, var.green.offset,
                      var.green.length,   var.blue.offset, var.blue.length};
    // A panel larger than w by h is accepted; only its top-left w by h pixels are then written.
    if (!gui_fb_format_ok(fmt) || int(var.xres) < w || int(var.yres) < h) {
        close(fd);
        return -1;
    }
    void *m = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        close(fd);
        return -1;
    }
    // Assigned only once every step has succeeded, so a failed open leaves g_fb as it was.
    g_fb = fb_device{fd, static_cast<uint8_t *>(m), fix.smem_len, fmt, fix.line_length, w, h};
    return 0;
}

} // namespace

bool gui_fb_format_ok(const gui_fb_format &f)
{
    if (f.bpp != 16 && f.bpp != 24 && f.bpp != 32)
        return false;
    // The conversion shifts each 8-bit channel right by 8 - len, so a length above 8 would make
    // that shift count wrap.
    auto ok = [&](unsigned off, unsigned len) { return len >= 1 && len <= 8 && off + len <= f.bpp; };
    return ok(f.red_off, f.red_len) && ok(f.green_off, f.green_len) && ok(f.blue_off, f.blue_len);
}

void gui_fb_convert_row(const gui_fb_format &f, const uint32_t *src, uint8_t *dst, int n)
{
    const unsigned bytes = f.bpp / 8;
    for (int i = 0; i < n; ++i) {
        uint32_t p = src[i];
        // Keeps the top bits of each channel. With 5-6-5 at offsets 11, 5 and 0, 0xFF8040 gives
        // 31, 32 and 8, so v is 0xFC08 and the bytes are 08, FC.
        uint32_t v = (((p >> 16) & 0xFF) >> (8 - f.red_len)) << f.red_off |
                     (((p >> 8) & 0xFF) >> (8 - f.green_len)) << f.green_off |
                     ((p & 0xFF) >> (8 - f.blue_len)) << f.blue_off;
        for (unsigned b = 0; b < bytes; ++b)
            dst[size_t(i) * bytes + b] = uint8_t(v >> (8 * b));
    }
}

namespace gui_detail
{

int display_open(int w, int h)
{
    return kUseDevice ? fb_open(gui_config()->display, w, h) : 0;
}

void display_update(const surface &s, const GUI_RECT &rc0)
{
    if (!g_fb.map)
        return;
    GUI_RECT rc = rc0;
    if (!clip_to(rc, std::min(s.w, g_fb.w), std::min(s.h, g_fb.h)))
        return;
    const unsigned bytes = g_fb.fmt.bpp / 8;
    for (int y = rc.top; y < rc.bottom; ++y) {
        size_t off = size_t(y) * g_fb.line_bytes + size_t(rc.left) * bytes;
        // Offsets only grow with y, so once one row would run past the mapping all later ones
        // would too.
        if (off + size_t(rc.right - rc.left) * bytes > g_fb.map_len)
            return;
        gui_fb_convert_row(g_fb.fmt, s.px + size_t(y) * s.pitch + rc.left, g_fb.map + off,
                           rc.right - rc.left);
    }
}

void display_close()
{
    if (g_fb.map)
        munmap(g_fb.map, g_fb.map_len);
    if (g_fb.fd >= 0)
        close(g_fb.fd);
    g_fb = fb_device{};
}

} // namespace gui_detail
