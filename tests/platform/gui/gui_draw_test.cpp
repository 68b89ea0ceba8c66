// Boxes, discs, outlines, copies, the 180-degree pivot and the display's
// pixel conversion.
#include "gui_fixture.h"

#include <climits>

#include "gui/gui_fb.h"

TEST_F(GuiKit, BoxCircleAndOutlineCoverExactlyTheirPixels)
{
    GUI_HDC m = white_dc(200, 200);
    gui_set_brush_color(m, gui_rgb_to_pixel(m, 10, 20, 30));
    gui_fill_box(m, 10, 20, 30, 40);
    EXPECT_EQ(gui_get_pixel(m, 10, 20), rgb(10, 20, 30));
    EXPECT_EQ(gui_get_pixel(m, 39, 59), rgb(10, 20, 30));
    EXPECT_EQ(gui_get_pixel(m, 40, 59), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(m, 39, 60), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(m, 9, 20), rgb(255, 255, 255));

    gui_set_brush_color(m, gui_rgb_to_pixel(m, 200, 200, 200));
    const int cx = 120, cy = 120, r = 39;
    gui_fill_circle(m, cx, cy, r);
    const uint32_t disc = rgb(200, 200, 200);
    EXPECT_EQ(gui_get_pixel(m, cx, cy), disc);
    for (auto [dx, dy] : {std::pair{r, 0}, {-r, 0}, {0, r}, {0, -r}})
        EXPECT_EQ(gui_get_pixel(m, cx + dx, cy + dy), disc) << dx << "," << dy;
    for (auto [dx, dy] : {std::pair{r + 1, 0}, {-(r + 1), 0}, {0, r + 1}, {0, -(r + 1)}, {28, 28}})
        EXPECT_NE(gui_get_pixel(m, cx + dx, cy + dy), disc) << dx << "," << dy;

    gui_set_pen_color(m, gui_rgb_to_pixel(m, 255, 0, 0));
    gui_rectangle(m, 150, 10, 180, 30);
    const uint32_t red = rgb(255, 0, 0);
    for (auto [x, y] : {std::pair{150, 10}, {180, 10}, {150, 30}, {180, 30}, {165, 10}, {150, 20}, {180, 25}})
        EXPECT_EQ(gui_get_pixel(m, x, y), red) << x << "," << y;
    for (auto [x, y] : {std::pair{165, 20}, {151, 11}, {181, 10}, {150, 31}})
        EXPECT_NE(gui_get_pixel(m, x, y), red) << x << "," << y;

    // Nothing outside the surface is touched, however far the shape reaches.
    gui_fill_box(m, -1000000, -1000000, 2000000, 10);
    gui_fill_circle(m, 0, 0, 100000);
    gui_rectangle(m, -5, -5, 1 << 30, 1 << 30);
    gui_fill_box(m, INT_MAX - 5, INT_MAX - 5, 100, 100);
    gui_fill_circle(m, INT_MIN + 3, 50, INT_MAX);
    gui_delete_memory_dc(m);
}

// The window copy of back-buffer rectangle (l, t, r, b) turned by 180 degrees.
static void show_rotated(GUI_HDC back, GUI_HDC win, int l, int t, int r, int b)
{
    GUI_HDC part = gui_create_memory_dc(back, r - l, b - t);
    ASSERT_NE(part, GUI_HDC_INVALID);
    gui_bitblt(back, l, t, r - l, b - t, part, 0, 0);
    GUI_BITMAP bmp;
    ASSERT_EQ(gui_get_bitmap_from_dc(part, 0, 0, r - l, b - t, &bmp), 0);
    gui_pivot_bitmap(win, &bmp, 540 - r, 960 - b, r - l, b - t, 11520);
    gui_unload_bitmap(&bmp);
    gui_delete_memory_dc(part);
}

TEST_F(GuiKit, PivotPutsTheRectangleTurnedAtTheMirroredPlace)
{
    GUI_HDC back = white_dc(540, 960);
    GUI_HDC win = white_dc(540, 960);
    const int l = 100, t = 200, r = 170, b = 260;
    gui_set_brush_color(back, rgb(0, 0, 255));
    gui_fill_box(back, l, t, r - l, b - t);
    gui_set_brush_color(back, rgb(255, 0, 0));
    gui_fill_box(back, l, t, 1, 1); // top-left corner marker
    show_rotated(back, win, l, t, r, b);

    EXPECT_EQ(gui_get_pixel(win, 540 - l - 1, 960 - t - 1), rgb(255, 0, 0));
    EXPECT_EQ(gui_get_pixel(win, 540 - r, 960 - b), rgb(0, 0, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - r - 1, 960 - b), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - l, 960 - t - 1), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - r, 960 - b - 1), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - l - 1, 960 - t), rgb(255, 255, 255));

    // The whole buffer turned: upright (x, y) shows at (539 - x, 959 - y).
    GUI_BITMAP all;
    ASSERT_EQ(gui_get_bitmap_from_dc(back, 0, 0, 540, 960, &all), 0);
    gui_pivot_bitmap(win, &all, 0, 0, 540, 960, 11520);
    for (auto [x, y] : {std::pair{0, 0}, {l, t}, {l + 1, t}, {539, 959}, {r - 1, b - 1}})
        EXPECT_EQ(gui_get_pixel(win, 539 - x, 959 - y), gui_get_pixel(back, x, y)) << x << "," << y;
    gui_unload_bitmap(&all);
    gui_delete_memory_dc(back);
    gui_delete_memory_dc(win);
}

TEST_F(GuiKit, PivotByQuarterTurnKeepsThePivotPoint)
{
    GUI_HDC m = white_dc(100, 100);
    std::vector<uint32_t> px(4 * 2, rgb(0, 255, 0));
    px[0] = rgb(255, 0, 0);
    GUI_BITMAP bmp{4, 2, 4, 0, px.data()};
    gui_pivot_bitmap(m, &bmp, 50, 50, 0, 0, 90 * 64);
    // Turned counter-clockwise on screen: the bitmap's x axis points up.
    EXPECT_EQ(gui_get_pixel(m, 50, 49), rgb(255, 0, 0));
    EXPECT_EQ(gui_get_pixel(m, 51, 46), rgb(0, 255, 0));
    EXPECT_EQ(gui_get_pixel(m, 50, 50), rgb(255, 255, 255));
    gui_delete_memory_dc(m);
}

TEST_F(GuiKit, CopiesToTheWindowAreTraced)
{
    GUI_HDC back = white_dc(540, 960);
    show_rotated(back, screen, 0, 0, 270, 96);
    auto t = gui_trace_entries();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, GUI_TRACE_COPY);
    EXPECT_EQ(t[0].rc.left, 270);
    EXPECT_EQ(t[0].rc.top, 864);
    EXPECT_EQ(t[0].rc.right, 540);
    EXPECT_EQ(t[0].rc.bottom, 960);
    gui_delete_memory_dc(back);
}

TEST_F(GuiKit, DCHandlesFailCleanly)
{
    EXPECT_EQ(gui_create_memory_dc(screen, 0, 10), GUI_HDC_INVALID);
    EXPECT_EQ(gui_create_memory_dc(screen, 100000, 10), GUI_HDC_INVALID);
    EXPECT_EQ(gui_create_memory_dc(-1, 10, 10), GUI_HDC_INVALID);
    gui_fill_box(-1, 0, 0, 10, 10);
    gui_delete_memory_dc(12345);
    EXPECT_EQ(gui_get_pixel(-1, 0, 0), 0u);
}

TEST(GuiFb, ConvertsToTheDisplayDepth)
{
    const uint32_t px[2] = {0xFFFF8040u, 0xFF0000FFu};
    gui_fb_format rgb565{16, 11, 5, 5, 6, 0, 5};
    ASSERT_TRUE(gui_fb_format_ok(rgb565));
    uint8_t out[4];
    gui_fb_convert_row(rgb565, px, out, 2);
    EXPECT_EQ(out[0] | out[1] << 8, (0x1F << 11) | (0x20 << 5) | 0x08);
    EXPECT_EQ(out[2] | out[3] << 8, 0x1F);
    gui_fb_format bgr24{24, 0, 8, 8, 8, 16, 8};
    uint8_t o3[3];
    gui_fb_convert_row(bgr24, px, o3, 1);
    EXPECT_EQ(o3[0], 0xFF);
    EXPECT_EQ(o3[1], 0x80);
    EXPECT_EQ(o3[2], 0x40);
    EXPECT_FALSE(gui_fb_format_ok(gui_fb_format{8, 0, 3, 3, 3, 6, 2}));
    EXPECT_FALSE(gui_fb_format_ok(gui_fb_format{16, 12, 5, 5, 6, 0, 5}));
}
