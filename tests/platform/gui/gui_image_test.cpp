// PNG and JPEG bitmaps: loading from memory and by path, the scaled and
// alpha-blended box fill, and images that must not load.
#include "gui_fixture.h"

#include <jpeglib.h>
#include <zlib.h>

namespace
{

std::vector<uint8_t> jpeg_bytes(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer itself. Pointer and size are final only after
    // jpeg_finish_compress, so the bytes are copied after it, and the buffer is released with
    // free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = unsigned(w);
    c.image_height = unsigned(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    // One row serves for the whole height, since the picture has a single colour.
    for (int x = 0; x < w; ++x)
        row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// Compares the three colour bytes one by one and leaves out the top byte, so alpha does not count.
bool near(uint32_t a, uint32_t b, int tol)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol)
            return false;
    return true;
}

} // namespace

TEST_F(GuiKit, CellBitmapScaledOverADiscShowsTheDiscThroughItsHole)
{
    // A 272 x 96 white cell, transparent in a disc of radius 39 at (60, 48).
    const int w = 272, h = 96;
    // The cell is nearly white, 250 and not 255, so its pixels can be told from the white back
    // buffer around the box.
    std::vector<uint32_t> px(size_t(w) * h, 0xFFFAFAFAu);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x - 60) * (x - 60) + (y - 48) * (y - 48) <= 39 * 39)
                px[size_t(y) * w + x] = 0x00000000u;
    auto png = png_bytes(px, w, h);
    GUI_BITMAP cell;
    ASSERT_EQ(gui_load_bitmap_from_mem(&cell, png.data(), png.size(), "png"), 0);
    EXPECT_EQ(cell.width, w);
    EXPECT_EQ(cell.height, h);
    EXPECT_EQ(cell.has_alpha, 1);

    GUI_HDC back = white_dc(540, 960);
    gui_set_brush_color(back, rgb(0, 0, 0));
    // Anything the cell fails to cover shows black. The disc has to be drawn before the cell, as
    // it is seen through the hole.
    gui_fill_box(back, 5, 5, 270, 96);
    gui_set_brush_color(back, rgb(200, 200, 200));
    gui_fill_circle(back, 5 + 60, 5 + 48, 39);
    // The 272-pixel cell is squeezed into 270, so the hole moves by less than a pixel at x = 60
    // and the points tested inside it stay clear of its rim.
    ASSERT_EQ(gui_fill_box_with_bitmap(back, 5, 5, 270, 96, &cell), 0);
    EXPECT_EQ(gui_get_pixel(back, 65, 53), rgb(200, 200, 200)); // the hole
    // Off centre but inside: 20 * 20 * 2 = 800, below 39 * 39 = 1521.
    EXPECT_EQ(gui_get_pixel(back, 65 + 20, 53 - 20), rgb(200, 200, 200));
    EXPECT_EQ(gui_get_pixel(back, 200, 53), rgb(250, 250, 250)); // the bitmap
    EXPECT_EQ(gui_get_pixel(back, 5, 5), rgb(250, 250, 250));
    // The last pixel of the box, 5 + 270 - 1 and 5 + 96 - 1.
    EXPECT_EQ(gui_get_pixel(back, 274, 100), rgb(250, 250, 250));
    EXPECT_EQ(gui_get_pixel(back, 275, 53), rgb(255, 255, 255)); // past the box
    gui_unload_bitmap(&cell);
    // Unloading also clears the pointer, so the structure no longer refers to released pixels.
    EXPECT_EQ(cell.bits, nullptr);
    gui_delete_memory_dc(back);
}

TEST_F(GuiKit, PhotosByPathFillTheirBox)
{
    std::filesystem::create_directories(dev_file("/tmp/LocalPhoto"));
    write_file(dev_file("/tmp/LocalPhoto/a.jpg"), jpeg_bytes(120, 90, 200, 40, 40));
    std::vector<uint32_t> px(size_t(64) * 64, 0xFF2040C0u);
    write_file(dev_file("/tmp/LocalPhoto/b.png"), png_bytes(px, 64, 64));

    // JPEG is lossy, so its colour may be off by 8 in each channel; the PNG must match exactly.
    struct {
        const char *path;
        uint32_t colour;
        int tol;
    } cases[] = {{"/tmp/LocalPhoto/a.jpg", rgb(200, 40, 40), 8},
                 {"/tmp/LocalPhoto/b.png", rgb(0x20, 0x40, 0xC0), 0}};
    for (auto &c : cases) {
        GUI_BITMAP bmp;
        ASSERT_EQ(gui_load_bitmap_file(&bmp, c.path), 0) << c.path;
        GUI_HDC m = white_dc(100, 100);
        ASSERT_EQ(gui_fill_box_with_bitmap(m, 11, 11, 78, 78, &bmp), 0);
        // The box starts at 11 and is 78 wide, so 88 is its last pixel; 10 and 89 below must still
        // be white.
        for (auto [x, y] : {std::pair{11, 11}, {88, 88}, {50, 50}, {11, 88}})
            EXPECT_TRUE(near(gui_get_pixel(m, x, y), c.colour, c.tol)) << c.path << " " << x << "," << y;
        EXPECT_EQ(gui_get_pixel(m, 10, 50), rgb(255, 255, 255));
        EXPECT_EQ(gui_get_pixel(m, 89, 50), rgb(255, 255, 255));
        gui_unload_bitmap(&bmp);
        gui_delete_memory_dc(m);
    }
}

TEST_F(GuiKit, BadImagesFailCleanly)
{
    std::vector<uint32_t> px(size_t(16) * 16, 0xFF808080u);
    auto png = png_bytes(px, 16, 16);
    auto jpg = jpeg_bytes(32, 32, 1, 2, 3);

    // A PNG whose header claims 100000 x 100000 pixels (CRC fixed up).
    std::vector<uint8_t> huge = png;
    // PNG stores its numbers with the high byte first.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            huge[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // The width follows the 8-byte signature and the 4-byte length and type of the first chunk, at
    // offset 16; the height is at 20.
    put32(16, 100000);
    put32(20, 100000);
    // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored
    // right after them at 29. With it correct, the image has to be refused for its size and not
    // for a damaged header.
    uLong crc = crc32(0, huge.data() + 12, 17);
    put32(29, uint32_t(crc));

    std::vector<uint8_t> corrupt_jpg = jpg;
    // Overwrites the second half but leaves the last two bytes, so the file still ends like a
    // whole JPEG.
    for (size_t i = corrupt_jpg.size() / 2; i < corrupt_jpg.size() - 2; ++i)
        corrupt_jpg[i] = 0xFF;

    struct {
        const char *name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"truncated png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2))},
        {"png header only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
        {"huge png", huge},
        {"truncated jpeg", std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(jpg.size() / 2))},
        {"corrupt jpeg", corrupt_jpg},
        {"garbage", std::vector<uint8_t>(300, 0x5A)},
        {"empty", {}},
    };
    for (auto &c : cases) {
        write_file(dev_file("/tmp/bad.img"), c.data);
        // Starts with a width and height of 1, so the checks below prove that a failed load resets
        // the structure.
        GUI_BITMAP bmp{1, 1, 1, 0, nullptr};
        EXPECT_EQ(gui_load_bitmap_file(&bmp, "/tmp/bad.img"), -1) << c.name;
        EXPECT_EQ(bmp.bits, nullptr) << c.name;
        EXPECT_EQ(bmp.width, 0) << c.name;
        // Empty data is tried only as a file, since an empty vector may have no pointer to pass.
        if (!c.data.empty()) {
            EXPECT_EQ(gui_load_bitmap_from_mem(&bmp, c.data.data(), c.data.size(), "png"), -1) << c.name;
        }
    }
    GUI_BITMAP bmp;
    EXPECT_EQ(gui_load_bitmap_file(&bmp, "/tmp/missing.png"), -1);
    // Sound image data is refused when the type name is unknown or does not match it, so the
    // loader goes by the name it is given.
    EXPECT_EQ(gui_load_bitmap_from_mem(&bmp, png.data(), png.size(), "bmp"), -1);
    EXPECT_EQ(gui_load_bitmap_from_mem(&bmp, jpg.data(), jpg.size(), "png"), -1);
    // After the failed loads the bitmap has no pixels, and filling from it reports an error.
    EXPECT_EQ(gui_fill_box_with_bitmap(screen, 0, 0, 10, 10, &bmp), -1);
}
