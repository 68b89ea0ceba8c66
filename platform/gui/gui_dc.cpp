// Device contexts and the plain drawing primitives: boxes, discs, outlines,
// block copies, bitmaps taken from a DC and the pivot.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gui/gui_internal.h"

namespace gui_detail
{

namespace
{
constexpr int kMaxDc = 64;
// Handle h stands for g_dcs[h - 1], so handles run from 1 to 64 and 0 can mean none. Slots are
// reused: a handle kept after its release may later stand for another DC.
dc g_dcs[kMaxDc];
// Covers claiming a slot and the sweep in dc_reset_all. Lookups through dc_get do not take it.
std::mutex g_dc_lock;

// Takes the lowest free slot and resets it, so no colour or mode of the former user remains. The
// surface is still empty: the caller has to fill it before anything is drawn.
GUI_HDC dc_alloc(dc_kind kind)
{
    std::lock_guard<std::mutex> lk(g_dc_lock);
    for (int i = 0; i < kMaxDc; ++i) {
        if (g_dcs[i].kind == DC_FREE) {
            g_dcs[i] = dc{};
            g_dcs[i].kind = kind;
            return i + 1;
        }
    }
    return GUI_HDC_INVALID;
}
} // namespace

// Gives null for 0, for -1, for numbers past the table and for released slots, so callers need
// just one test. The pointer leads into the table and must not be freed.
dc *dc_get(GUI_HDC h)
{
    if (h < 1 || h > kMaxDc)
        return nullptr;
    dc *d = &g_dcs[h - 1];
    return d->kind == DC_FREE ? nullptr : d;
}

// Copies the description of the surface, not its pixels: drawing on this DC writes the screen's
// own memory.
GUI_HDC dc_new_screen()
{
    surface *s = screen();
    if (!s)
        return GUI_HDC_INVALID;
    GUI_HDC h = dc_alloc(DC_SCREEN);
    if (h != GUI_HDC_INVALID)
        g_dcs[h - 1].s = *s;
    return h;
}

// Frees the pixels owned by memory DCs and makes all handles given out so far invalid.
void dc_reset_all()
{
    std::lock_guard<std::mutex> lk(g_dc_lock);
    for (auto &d : g_dcs) {
        std::free(d.own);
        d = dc{};
    }
}

// Shrinks r in place to its overlap with c. On false r may be inverted and must not be used. Since
// right and bottom are exclusive, columns 0 to 10 and 10 to 20 do not overlap.
bool clip_rect(GUI_RECT &r, const GUI_RECT &c)
{
    if (r.left < c.left)
        r.left = c.left;
    if (r.top < c.top)
        r.top = c.top;
    if (r.right > c.right)
        r.right = c.right;
    if (r.bottom > c.bottom)
        r.bottom = c.bottom;
    return r.left < r.right && r.top < r.bottom;
}

bool clip_to(GUI_RECT &r, int w, int h)
{
    return clip_rect(r, GUI_RECT{0, 0, w, h});
}

// A rectangle from wide coordinates, held within the int range.
GUI_RECT wide_rect(long long l, long long t, long long r, long long b)
{
    // Narrowing the bare sum could wrap round: x and w of 2000000000 each give 4000000000, which
    // is held at 1073741824 and so still lies to the right of the surface.
    auto c = [](long long v) { return int(std::clamp<long long>(v, -(1LL << 30), 1LL << 30)); };
    return GUI_RECT{c(l), c(t), c(r), c(b)};
}

// Drawing on a memory DC shows nothing, and drawing on a turned DC waits for gui_show_turned, so
// only screen DCs report here.
static void changed(dc *d, const GUI_RECT &r)
{
    if (d->kind == DC_SCREEN)
        screen_changed(r);
}

} // namespace gui_detail

using namespace gui_detail;

// hdc just has to be a live handle; neither its size nor its colours pass to the new DC.
GUI_HDC gui_create_memory_dc(GUI_HDC hdc, int w, int h)
{
    if (!dc_get(hdc) || w <= 0 || h <= 0 || w > GUI_IMAGE_MAX_SIDE || h > GUI_IMAGE_MAX_SIDE)
        return GUI_HDC_INVALID;
    auto *px = static_cast<uint32_t *>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!px)
        return GUI_HDC_INVALID;
    // A new memory DC starts white, as the screen's own memory starts.
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        px[i] = 0xFFFFFFFFu;
    // A full table gives the invalid handle, which dc_get turns into null. No DC owns the pixels
    // at that point, so they are freed here.
    GUI_HDC m = dc_alloc(DC_MEMORY);
    dc *d = dc_get(m);
    if (!d) {
        std::free(px);
        return GUI_HDC_INVALID;
    }
    // own is what gui_delete_memory_dc frees later; s is the view that the drawing calls use.
    d->own = px;
    d->s = surface{px, w, h, w};
    return m;
}

// Acts on memory DCs alone, as gui_release_dc acts on the other kinds alone. A handle given to the
// wrong one of the two changes nothing.
void gui_delete_memory_dc(GUI_HDC hdc)
{
    dc *d = dc_get(hdc);
    if (!d || d->kind != DC_MEMORY)
        return;
    std::free(d->own);
    *d = dc{};
}

// Gives back only the slot: the pixels belong to the screen and live on.
void gui_release_dc(GUI_HDC hdc)
{
    dc *d = dc_get(hdc);
    if (!d || (d->kind != DC_SCREEN && d->kind != DC_TURNED))
        return;
    *d = dc{};
}

GUI_HDC gui_create_turned_screen_dc(GUI_HDC hdc)
{
    surface *s = screen();
    if (!dc_get(hdc) || !s)
        return GUI_HDC_INVALID;
    GUI_HDC h = dc_alloc(DC_TURNED);
    dc *d = dc_get(h);
    if (!d)
        return GUI_HDC_INVALID;
    // Starts at the last pixel of the screen and walks backwards in both directions. On 540 x 960,
    // (0, 0) here is (539, 959) there, and (1, 0) is (538, 959).
    d->s = surface{pixel_at(*s, s->w - 1, s->h - 1), s->w, s->h, -s->pitch, -s->step};
    return h;
}

// Copies no pixels, for the turned DC has already drawn into the screen's memory; it only reports
// the area.
int gui_show_turned(GUI_HDC hdc, const GUI_RECT *rc)
{
    dc *d = dc_get(hdc);
    if (!d || d->kind != DC_TURNED)
        return -1;
    GUI_RECT r = rc ? *rc : GUI_RECT{0, 0, d->s.w, d->s.h};
    if (!clip_to(r, d->s.w, d->s.h))
        return 0;
    // The turn swaps opposite edges. On 540 x 960 the rectangle 0, 0, 100, 50 becomes 440, 910,
    // 540, 960.
    const GUI_RECT out{d->s.w - r.right, d->s.h - r.bottom, d->s.w - r.left, d->s.h - r.top};
    screen_guard lock(true);
    trace_copy(out);
    screen_changed(out);
    return 0;
}

gui_pixel gui_rgb_to_pixel(GUI_HDC, uint8_t r, uint8_t g, uint8_t b)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// A mode other than GUI_BM_TRANSPARENT is stored as opaque. The old mode is returned so that it
// can be restored; 0, which is neither mode, means a bad handle.
int gui_set_bk_mode(GUI_HDC hdc, int mode)
{
    dc *d = dc_get(hdc);
    if (!d)
        return 0;
    int old = d->bk_mode;
    d->bk_mode = mode == GUI_BM_TRANSPARENT ? GUI_BM_TRANSPARENT : GUI_BM_OPAQUE;
    return old;
}

// The generated setters return the former colour for restoring and force the alpha byte:
// 0x00112233 is stored as 0xFF112233.
#define GUI_SETTER(name, field)                                                                              \
    gui_pixel name(GUI_HDC hdc, gui_pixel c)                                                                 \
    {                                                                                                        \
        dc *d = dc_get(hdc);                                                                                 \
        if (!d)                                                                                              \
            return 0;                                                                                        \
        gui_pixel old = d->field;                                                                            \
        d->field = c | 0xFF000000u;                                                                          \
        return old;                                                                                          \
    }
GUI_SETTER(gui_set_bk_color, bk)
GUI_SETTER(gui_set_pen_color, pen)
GUI_SETTER(gui_set_brush_color, brush)
GUI_SETTER(gui_set_text_color, text)
#undef GUI_SETTER

gui_pixel gui_get_pixel(GUI_HDC hdc, int x, int y)
{
    dc *d = dc_get(hdc);
    if (!d || x < 0 || y < 0 || x >= d->s.w || y >= d->s.h)
        return 0;
    return *pixel_at(d->s, x, y);
}

void gui_fill_box(GUI_HDC hdc, int x, int y, int w, int h)
{
    dc *d = dc_get(hdc);
    if (!d || w <= 0 || h <= 0)
        return;
    screen_guard lock(on_screen(d));
    GUI_RECT r = wide_rect(x, y, (long long)x + w, (long long)y + h);
    if (!clip_to(r, d->s.w, d->s.h))
        return;
    for (int yy = r.top; yy < r.bottom; ++yy) {
        uint32_t *p = pixel_at(d->s, r.left, yy);
        // On a turned surface the row runs towards lower addresses, so p is its highest word. For
        // 10 pixels it moves back 9, and std::fill can then run upwards without leaving the row.
        if (d->s.step < 0)
            p -= r.right - r.left - 1;
        std::fill(p, p + (r.right - r.left), d->brush);
    }
    changed(d, r);
}

void gui_fill_circle(GUI_HDC hdc, int cx, int cy, int r)
{
    dc *d = dc_get(hdc);
    if (!d || r < 0)
        return;
    screen_guard lock(on_screen(d));
    // The disc includes cx + r and cy + r, hence the + 1 for the exclusive edges. A radius of 0
    // gives a single pixel.
    GUI_RECT box =
        wide_rect((long long)cx - r, (long long)cy - r, (long long)cx + r + 1, (long long)cy + r + 1);
    if (!clip_to(box, d->s.w, d->s.h))
        return;
    const long long rr = (long long)r * r;
    for (int yy = box.top; yy < box.bottom; ++yy) {
        long long dy = (long long)yy - cy;
        // Half width of the row: the largest dx with dx^2 + dy^2 <= r^2.
        long long rem = rr - dy * dy;
        if (rem < 0)
            continue;
        // The root is taken in floating point, and the two loops correct a rounding error to the
        // exact whole root. With r = 5 and dy = 3, rem is 16 and half is 4: nine pixels from cx -
        // 4 to cx + 4.
        long long half = (long long)std::sqrt(double(rem));
        while ((half + 1) * (half + 1) <= rem)
            ++half;
        while (half * half > rem)
            --half;
        // Limited while still in long long, because cx - half may not fit an int. A short row can
        // miss the visible box although the disc touches it; l >= rt then skips it.
        int l = int(std::max<long long>((long long)cx - half, box.left));
        int rt = int(std::min<long long>((long long)cx + half + 1, box.right));
        if (l >= rt)
            continue;
        uint32_t *p = pixel_at(d->s, l, yy);
        if (d->s.step < 0)
            p -= rt - l - 1;
        std::fill(p, p + (rt - l), d->brush);
    }
    changed(d, box);
}

void gui_rectangle(GUI_HDC hdc, int l, int t, int r, int b)
{
    dc *d = dc_get(hdc);
    if (!d)
        return;
    screen_guard lock(on_screen(d));
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    // Drops pixels off the surface, so the loops may touch -1 and the width or height, and a whole
    // side may lie outside.
    auto put = [d](int x, int y) {
        if (x >= 0 && y >= 0 && x < d->s.w && y < d->s.h)
            *pixel_at(d->s, x, y) = d->pen;
    };
    // Bound the loops by the surface so that absurd coordinates cost nothing.
    int x0 = std::max(l, -1), x1 = std::min(r, d->s.w);
    int y0 = std::max(t, -1), y1 = std::min(b, d->s.h);
    for (int x = x0; x <= x1; ++x) {
        put(x, t);
        put(x, b);
    }
    for (int y = y0; y <= y1; ++y) {
        put(l, y);
        put(r, y);
    }
    // The outline includes r and b, while a GUI_RECT excludes them.
    GUI_RECT box{l, t, r + 1, b + 1};
    if (clip_to(box, d->s.w, d->s.h))
        changed(d, box);
}

// If either size is zero or less, both are replaced by what is left of the source from (sx, sy).
// The source is clipped first, then the target, and each cut is carried over to the other side.
void gui_bitblt(GUI_HDC src, int sx, int sy, int sw, int sh, GUI_HDC dst, int dx, int dy)
{
    dc *s = dc_get(src);
    dc *d = dc_get(dst);
    if (!s || !d)
        return;
    screen_guard lock(on_screen(s) || on_screen(d));
    if (sw <= 0 || sh <= 0) {
        sw = s->s.w - sx;
        sh = s->s.h - sy;
    }
    GUI_RECT sr{sx, sy, sx + sw, sy + sh};
    if (!clip_to(sr, s->s.w, s->s.h))
        return;
    // With sx = -10 and dx = 0 the source starts at 0 after clipping, so the target starts at 10.
    dx += sr.left - sx;
    dy += sr.top - sy;
    GUI_RECT dr{dx, dy, dx + (sr.right - sr.left), dy + (sr.bottom - sr.top)};
    GUI_RECT dc2 = dr;
    if (!clip_to(dc2, d->s.w, d->s.h))
        return;
    // The same the other way: a target that begins at -5 is cut by 5, so the source is read 5
    // columns further on.
    int ox = sr.left + (dc2.left - dr.left), oy = sr.top + (dc2.top - dr.top);
    int w = dc2.right - dc2.left;
    // Whole rows can be moved as blocks only when neighbouring pixels are neighbouring words on
    // both sides.
    if (s->s.step == 1 && d->s.step == 1) {
        for (int y = 0; y < dc2.bottom - dc2.top; ++y)
            std::memmove(pixel_at(d->s, dc2.left, dc2.top + y), pixel_at(s->s, ox, oy + y), size_t(w) * 4);
    } else {
        // A turned surface may share its pixels with the other: read the
        // whole source before writing.
        const int h = dc2.bottom - dc2.top;
        std::vector<uint32_t> tmp(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                tmp[size_t(y) * w + x] = *pixel_at(s->s, ox + x, oy + y);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *pixel_at(d->s, dc2.left + x, dc2.top + y) = tmp[size_t(y) * w + x];
    }
    if (d->kind == DC_SCREEN) {
        trace_copy(dc2);
        screen_changed(dc2);
    }
}

// The bitmap has the full w x h even when the area reaches past the DC; the pixels outside are
// opaque black. bmp is overwritten without freeing its old pixels.
int gui_get_bitmap_from_dc(GUI_HDC hdc, int x, int y, int w, int h, GUI_BITMAP *bmp)
{
    dc *d = dc_get(hdc);
    if (!d || !bmp || w <= 0 || h <= 0 || w > GUI_IMAGE_MAX_SIDE || h > GUI_IMAGE_MAX_SIDE)
        return -1;
    auto *px = static_cast<uint32_t *>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!px)
        return -1;
    screen_guard lock(on_screen(d));
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            int X = x + xx, Y = y + yy;
            px[size_t(yy) * w + xx] = (X >= 0 && Y >= 0 && X < d->s.w && Y < d->s.h)
                                          ? (*pixel_at(d->s, X, Y) | 0xFF000000u)
                                          : 0xFF000000u;
        }
    }
    *bmp = GUI_BITMAP{w, h, w, 0, px};
    return 0;
}

void gui_pivot_bitmap(GUI_HDC hdc, const GUI_BITMAP *bmp, int x, int y, int cx, int cy, int angle)
{
    dc *d = dc_get(hdc);
    if (!d || !bmp || !bmp->bits || bmp->width <= 0 || bmp->height <= 0)
        return;
    screen_guard lock(on_screen(d));
    // The remainder keeps the sign in C++, so -5760 (-90 degrees) needs the addition to become
    // 17280 (270 degrees).
    angle %= 360 * 64;
    if (angle < 0)
        angle += 360 * 64;
    const int bw = bmp->width, bh = bmp->height;
    GUI_RECT out;
    if (angle == 180 * 64) {
        // Bitmap pixel (i, j) covers [2cx - i - 1, 2cx - i) after the turn.
        out = GUI_RECT{x + cx - bw, y + cy - bh, x + cx, y + cy};
        GUI_RECT c = out;
        if (!clip_to(c, d->s.w, d->s.h))
            return;
        for (int Y = c.top; Y < c.bottom; ++Y) {
            // Rows are mirrored: the bottom row y + cy - 1 shows j = 0 and the top row y + cy - bh
            // shows j = bh - 1. Clipping only narrows this range, so j stays inside the bitmap.
            int j = y + cy - 1 - Y;
            const uint32_t *src = bmp->bits + size_t(j) * bmp->pitch;
            uint32_t *dst = pixel_at(d->s, 0, Y);
            const std::ptrdiff_t st = d->s.step;
            // Starts at the column that belongs to the clipped left edge and counts down while X
            // goes up.
            int i = x + cx - 1 - c.left;
            if (!bmp->has_alpha) {
                for (int X = c.left; X < c.right; ++X, --i)
                    dst[X * st] = src[i] | 0xFF000000u;
            } else {
                for (int X = c.left; X < c.right; ++X, --i)
                    dst[X * st] = blend(dst[X * st], src[i], src[i] >> 24);
            }
        }
        // The report at the end uses out, so it must hold the clipped area in both branches.
        out = c;
    } else {
        // Any other angle: nearest pixel of the inverse turn about (cx, cy).
        const double a = angle * M_PI / (180.0 * 64.0);
        const double ca = std::cos(a), sa = std::sin(a);
        double xs[4], ys[4];
        // The four corners of the bitmap relative to the turning point; once turned they bound the
        // area to scan.
        const double px[4] = {0.0 - cx, double(bw - cx), 0.0 - cx, double(bw - cx)};
        const double py[4] = {0.0 - cy, 0.0 - cy, double(bh - cy), double(bh - cy)};
        // At 90 degrees the cosine is 0 and the sine 1, so the corner offset (10, 0) lands on (x,
        // y - 10), above the turning point.
        for (int k = 0; k < 4; ++k) {
            // Screen y grows downwards: counter-clockwise on screen.
            xs[k] = x + px[k] * ca + py[k] * sa;
            ys[k] = y - px[k] * sa + py[k] * ca;
        }
        out = GUI_RECT{
            int(std::floor(*std::min_element(xs, xs + 4))), int(std::floor(*std::min_element(ys, ys + 4))),
            int(std::ceil(*std::max_element(xs, xs + 4))), int(std::ceil(*std::max_element(ys, ys + 4)))};
        if (!clip_to(out, d->s.w, d->s.h))
            return;
        for (int Y = out.top; Y < out.bottom; ++Y) {
            for (int X = out.left; X < out.right; ++X) {
                // Works back from each target pixel to the bitmap, which leaves no holes. The 0.5
                // takes the pixel's centre, and the signs of sa are the reverse of those used for
                // the corners.
                double fx = X + 0.5 - x, fy = Y + 0.5 - y;
                double u = fx * ca - fy * sa + cx, v = fx * sa + fy * ca + cy;
                // A plain cast would turn -0.3 into 0 and smear the first column beyond the edge;
                // floor gives -1, which the next test skips.
                int i = int(std::floor(u)), j = int(std::floor(v));
                if (i < 0 || j < 0 || i >= bw || j >= bh)
                    continue;
                uint32_t s = bmp->bits[size_t(j) * bmp->pitch + i];
                uint32_t &t = *pixel_at(d->s, X, Y);
                t = bmp->has_alpha ? blend(t, s, s >> 24) : (s | 0xFF000000u);
            }
        }
    }
    if (d->kind == DC_SCREEN) {
        trace_copy(out);
        screen_changed(out);
    }
}
