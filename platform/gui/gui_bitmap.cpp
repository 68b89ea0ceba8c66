// Bitmaps: PNG (libpng) and JPEG (libjpeg) decoding, unloading and the scaled,
// alpha-blended fill of a box.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <jpeglib.h>
#include <png.h>

#include "gui/gui_internal.h"

using namespace gui_detail;

namespace
{

// A file larger than this is no image the screen shows.
constexpr size_t kMaxFileBytes = 32u << 20;

// Both loaders rely on this before they allocate: with sides of 1 to 4096 the pixels take at most
// 64 MiB, and the casts of width and height to int lose nothing.
bool side_ok(unsigned w, unsigned h)
{
    return w > 0 && h > 0 && w <= unsigned(GUI_IMAGE_MAX_SIDE) && h <= unsigned(GUI_IMAGE_MAX_SIDE);
}

// The header is read first, then the output format is chosen, then the pixels are decoded. On
// success bmp takes over the malloc'ed buffer; on failure bmp is left as it was.
int load_png(GUI_BITMAP *bmp, const void *data, size_t size)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size))
        return -1;
    if (!side_ok(img.width, img.height)) {
        png_image_free(&img);
        return -1;
    }
    // Must be read before img.format is replaced, because PNG_FORMAT_BGRA itself carries the alpha
    // flag.
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // BGRA bytes are 0xAARRGGBB words on a little-endian machine.
    img.format = PNG_FORMAT_BGRA;
    auto *px = static_cast<uint32_t *>(std::malloc(size_t(img.width) * img.height * 4));
    if (!px) {
        png_image_free(&img);
        return -1;
    }
    // The row stride counts components, not pixels, hence width times 4.
    if (!png_image_finish_read(&img, nullptr, px, int(img.width * 4), nullptr)) {
        std::free(px);
        png_image_free(&img);
        return -1;
    }
    *bmp = GUI_BITMAP{int(img.width), int(img.height), int(img.width), alpha ? 1 : 0, px};
    return 0;
}

// mgr must stay the first member: libjpeg keeps only a pointer to it, and jpeg_fail_exit casts
// that pointer back to reach jump.
struct jpeg_fail {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's own handler would end the process, and this hook must not return to the library, so it
// jumps to the setjmp in load_jpeg.
void jpeg_fail_exit(j_common_ptr c)
{
    longjmp(reinterpret_cast<jpeg_fail *>(c->err)->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Plain C types only below: libjpeg reports fatal errors by longjmp.
int load_jpeg(GUI_BITMAP *bmp, const void *data, size_t size)
{
    jpeg_decompress_struct cinfo;
    jpeg_fail err;
    // Both pointers change after setjmp. Without volatile their values would be indeterminate
    // after the longjmp, and the frees there could get a wrong address.
    uint32_t *volatile px = nullptr;
    unsigned char *volatile row = nullptr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail_exit;
    err.mgr.emit_message = jpeg_quiet;
    // Gives 0 on the direct call and 1 when jpeg_fail_exit jumps here. A buffer not yet allocated
    // is still null, which free accepts.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(px);
        std::free(row);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, static_cast<const unsigned char *>(data), (unsigned long)size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !side_ok(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // Has to be set between reading the header and starting. Grey files then also give three bytes
    // per pixel, which the row buffer and the packing loop expect.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const unsigned w = cinfo.output_width, h = cinfo.output_height;
    if (cinfo.output_components != 3 || !side_ok(w, h)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    px = static_cast<uint32_t *>(std::malloc(size_t(w) * h * 4));
    row = static_cast<unsigned char *>(std::malloc(size_t(w) * 3));
    if (!px || !row) {
        jpeg_destroy_decompress(&cinfo);
        std::free(px);
        std::free(row);
        return -1;
    }
    while (cinfo.output_scanline < h) {
        JSAMPROW rows[1] = {row};
        // Taken before the read, which advances output_scanline.
        unsigned y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            break;
        uint32_t *out = px + size_t(y) * w;
        // Packs the bytes 0x12, 0x34, 0x56 into 0xFF123456.
        for (unsigned x = 0; x < w; ++x)
            out[x] =
                0xFF000000u | (uint32_t(row[3 * x]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x + 2];
    }
    // A truncated or damaged stream only warns and pads with grey: refuse it.
    const bool damaged = cinfo.output_scanline < h || err.mgr.num_warnings > 0;
    // Finishing before all rows were read is itself a fatal libjpeg error, so a short image goes
    // straight to destroy.
    if (!damaged)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    if (damaged) {
        std::free(px);
        return -1;
    }
    *bmp = GUI_BITMAP{int(w), int(h), int(w), 0, px};
    return 0;
}

bool is_png(const void *data, size_t size)
{
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(data, sig, 8) == 0;
}

bool is_jpeg(const void *data, size_t size)
{
    auto *p = static_cast<const unsigned char *>(data);
    return size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

} // namespace

// The type only selects the decoder; the signature must match as well. bmp is cleared without
// freeing what it held, so unload an old bitmap first. After a failed load it is empty and may
// still be unloaded.
int gui_load_bitmap_from_mem(GUI_BITMAP *bmp, const void *data, size_t size, const char *type)
{
    if (!bmp || !data || !type)
        return -1;
    *bmp = GUI_BITMAP{};
    if (strcasecmp(type, "png") == 0)
        return is_png(data, size) ? load_png(bmp, data, size) : -1;
    if (strcasecmp(type, "jpg") == 0 || strcasecmp(type, "jpeg") == 0)
        return is_jpeg(data, size) ? load_jpeg(bmp, data, size) : -1;
    return -1;
}

// Chooses the decoder by the leading bytes, not by the file name. Both decoders copy what they
// need, so the file buffer is freed either way.
int gui_load_bitmap_file(GUI_BITMAP *bmp, const char *path)
{
    if (!bmp || !path)
        return -1;
    *bmp = GUI_BITMAP{};
    std::string file = map_path(path);
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return -1;
    int rc = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        // ftell answers -1 on failure; the test for len > 0 refuses that and an empty file.
        long len = std::ftell(f);
        if (len > 0 && size_t(len) <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
            void *buf = std::malloc(size_t(len));
            if (buf && std::fread(buf, 1, size_t(len), f) == size_t(len)) {
                if (is_png(buf, size_t(len)))
                    rc = load_png(bmp, buf, size_t(len));
                else if (is_jpeg(buf, size_t(len)))
                    rc = load_jpeg(bmp, buf, size_t(len));
            }
            std::free(buf);
        }
    }
    std::fclose(f);
    return rc;
}

// Clearing the record makes a second unload harmless.
void gui_unload_bitmap(GUI_BITMAP *bmp)
{
    if (!bmp)
        return;
    std::free(bmp->bits);
    *bmp = GUI_BITMAP{};
}

// A width or height of zero or less stands for the bitmap's own. A box wholly outside the DC is no
// error and gives 0.
int gui_fill_box_with_bitmap(GUI_HDC hdc, int x, int y, int w, int h, const GUI_BITMAP *bmp)
{
    dc *d = dc_get(hdc);
    if (!d || !bmp || !bmp->bits || bmp->width <= 0 || bmp->height <= 0)
        return -1;
    screen_guard lock(on_screen(d));
    if (w <= 0)
        w = bmp->width;
    if (h <= 0)
        h = bmp->height;
    GUI_RECT r{x, y, x + w, y + h};
    if (!clip_to(r, d->s.w, d->s.h))
        return 0;
    // Nearest source pixel of each target pixel's centre, in 16.16 fixed point.
    const uint64_t stepx = (uint64_t(bmp->width) << 16) / unsigned(w);
    for (int Y = r.top; Y < r.bottom; ++Y) {
        // A bitmap 2 rows high in a box of 4 takes its rows at 0.25, 0.75, 1.25 and 1.75, thus
        // rows 0, 0, 1, 1.
        uint64_t sy = ((uint64_t(Y - y) << 16) + (1u << 15)) * unsigned(bmp->height) / unsigned(h) >> 16;
        if (sy >= uint64_t(bmp->height))
            sy = bmp->height - 1;
        const uint32_t *src = bmp->bits + size_t(sy) * bmp->pitch;
        uint32_t *dst = pixel_at(d->s, 0, Y);
        // The step is negative on a turned DC, so neighbours are reached by X * st and not by X.
        const std::ptrdiff_t st = d->s.step;
        // Counting from x and not from the clipped edge keeps the picture in place when its left
        // part is cut off.
        uint64_t sx = (uint64_t(r.left - x) * stepx) + (stepx >> 1);
        for (int X = r.left; X < r.right; ++X, sx += stepx) {
            uint64_t i = sx >> 16;
            if (i >= uint64_t(bmp->width))
                i = bmp->width - 1;
            uint32_t s = src[i];
            dst[X * st] = bmp->has_alpha ? blend(dst[X * st], s, s >> 24) : (s | 0xFF000000u);
        }
    }
    if (d->kind == DC_SCREEN) {
        trace_copy(r);
        screen_changed(r);
    }
    return 0;
}
