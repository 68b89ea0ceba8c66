// Boxes, discs, outlines, copies, the 180-degree pivot and the display's
// pixel conversion.
#include "gui_fixture.h"

#include <climits>

#include "gui/gui_fb.h"

TEST_F(GuiKit, BoxCircleAndOutlineCoverExactlyTheirPixels)
{
    GUI_HDC m = white_dc(200, 200);
    gui_set_brush_color(m, gui_rgb_to_pixel(m, 10, 20, 30));
    // The arguments are a position and a size: x runs from 10 to 39 and y from 20 to 59, so pixels
    // 40 and 60 stay white.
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
    // The radius is inclusive: 39 steps from the centre is disc, 40 is not. The diagonal point is
    // out because 28 * 28 * 2 = 1568 exceeds 39 * 39 = 1521.
    for (auto [dx, dy] : {std::pair{r + 1, 0}, {-(r + 1), 0}, {0, r + 1}, {0, -(r + 1)}, {28, 28}})
        EXPECT_NE(gui_get_pixel(m, cx + dx, cy + dy), disc) << dx << "," << dy;

    gui_set_pen_color(m, gui_rgb_to_pixel(m, 255, 0, 0));
    // Here the last two arguments are a corner and not a size, and that corner is drawn too: the
    // outline reaches pixel 180, 30. The inside keeps its colour.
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
    // Copies the rectangle into a DC of its own, takes that as a bitmap and pivots it onto the
    // window. The place is mirrored from the far edges: for l = 100 and r = 170 the copy starts at
    // 540 - 170 = 370. Angles are in 1/64 degree, so 11520 is 180 degrees.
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

    // The rectangle lands on x 370 to 439 and y 700 to 759. Its top-left marker must be at the
    // bottom-right, 439, 759, which a copy that was only moved would not give.
    EXPECT_EQ(gui_get_pixel(win, 540 - l - 1, 960 - t - 1), rgb(255, 0, 0));
    EXPECT_EQ(gui_get_pixel(win, 540 - r, 960 - b), rgb(0, 0, 255));
    // One pixel beyond each of the four sides, to catch a turn that is off by one.
    EXPECT_EQ(gui_get_pixel(win, 540 - r - 1, 960 - b), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - l, 960 - t - 1), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - r, 960 - b - 1), rgb(255, 255, 255));
    EXPECT_EQ(gui_get_pixel(win, 540 - l - 1, 960 - t), rgb(255, 255, 255));

    // The whole buffer turned: upright (x, y) shows at (539 - x, 959 - y).
    GUI_BITMAP all;
    ASSERT_EQ(gui_get_bitmap_from_dc(back, 0, 0, 540, 960, &all), 0);
    gui_pivot_bitmap(win, &all, 0, 0, 540, 960, 11520);
    // The pairs include the marker and its neighbour, which differ in colour, so a shift by one
    // pixel shows.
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
    // A size of 0 x 0 keeps the bitmap's own 4 x 2. Turned, its four columns go up from y 49 to 46
    // and its two rows lie at x 50 and 51, so the pivot point 50, 50 itself stays white.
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
    // Only the copy to the window is recorded; the copy into the intermediate memory DC leaves no
    // entry. The 270 x 96 rectangle at the origin lands at left 540 - 270 and top 960 - 96.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, GUI_TRACE_COPY);
    EXPECT_EQ(t[0].rc.left, 270);
    EXPECT_EQ(t[0].rc.top, 864);
    EXPECT_EQ(t[0].rc.right, 540);
    EXPECT_EQ(t[0].rc.bottom, 960);
    gui_delete_memory_dc(back);
}

// Each drawing call on a DC turned over the screen gives the screen that the
// same call on a back buffer gives once turned and copied; a shown rectangle
// is traced where the copy was.
TEST_F(GuiKit, TurnedScreenDcShowsWhatATurnedBackBufferCopyShows)
{
    // The first pixel of each bitmap has a colour of its own, so a picture that is placed well but
    // turned wrongly still differs. The half-transparent red makes blending part of the
    // comparison.
    std::vector<uint32_t> alpha(30 * 20, 0x80FF0000u), solid(7 * 5, rgb(0, 128, 0));
    alpha[0] = 0xFF0000FFu;
    solid[0] = rgb(255, 255, 0);
    const GUI_BITMAP abmp{30, 20, 30, 1, alpha.data()}, sbmp{7, 5, 7, 0, solid.data()};
    using draw = void (*)(GUI_HDC, const GUI_BITMAP &, const GUI_BITMAP &);
    // The lambdas capture nothing and so convert to plain function pointers; the same code runs on
    // the back buffer and on the turned DC.
    const struct {
        const char *name;
        draw f;
    } cases[] = {
        {"box",
         [](GUI_HDC d, const GUI_BITMAP &, const GUI_BITMAP &) {
             gui_set_brush_color(d, rgb(10, 20, 30));
             gui_fill_box(d, 3, 5, 100, 41);
             // Reaches past the right and bottom edges, so clipping must also agree once turned.
             gui_fill_box(d, 530, 950, 100, 100);
         }},
        {"disc and outline",
         [](GUI_HDC d, const GUI_BITMAP &, const GUI_BITMAP &) {
             gui_set_brush_color(d, rgb(200, 0, 100));
             gui_fill_circle(d, 270, 869, 15);
             gui_fill_circle(d, 2, 3, 39);
             gui_set_pen_color(d, rgb(0, 0, 255));
             gui_rectangle(d, 10, 700, 80, 790);
         }},
        {"text",
         [](GUI_HDC d, const GUI_BITMAP &, const GUI_BITMAP &) {
             gui_set_text_color(d, rgb(0, 0, 0));
             gui_set_bk_color(d, rgb(255, 255, 0));
             GUI_RECT rc{20, 100, 300, 140};
             DrawText(d, "Line 1\nBob", -1, &rc, DT_CENTER);
             gui_set_bk_mode(d, GUI_BM_TRANSPARENT);
             gui_text_out(d, 400, 900, "edge");
         }},
        {"bitmaps",
         [](GUI_HDC d, const GUI_BITMAP &a, const GUI_BITMAP &s) {
             gui_fill_box_with_bitmap(d, 100, 300, 61, 43, &a);
             gui_fill_box_with_bitmap(d, 500, 10, 0, 0, &s);
             gui_pivot_bitmap(d, &s, 200, 400, 0, 0, 11520);
             gui_pivot_bitmap(d, &s, 300, 500, 3, 2, 90 * 64);
         }},
        {"copies in and out",
         [](GUI_HDC d, const GUI_BITMAP &, const GUI_BITMAP &s) {
             // Reads from the target and writes back to overlapping places, so the turned DC must
             // hand out upright pixels as well as take them.
             GUI_HDC m = gui_create_memory_dc(d, 40, 30);
             gui_fill_box_with_bitmap(m, 0, 0, 40, 30, &s);
             gui_bitblt(m, 0, 0, 40, 30, d, 250, 600);
             gui_bitblt(d, 240, 590, 60, 50, m, 0, 0);
             gui_bitblt(m, 0, 0, 40, 30, d, 10, 10);
             gui_delete_memory_dc(m);
         }},
    };
    // Copies the pixels out, because the next pass draws over the same framebuffer.
    auto frame = [] { return std::vector<uint32_t>(gui_framebuffer(), gui_framebuffer() + 540 * 960); };
    for (const auto &c : cases) {
        GUI_HDC back = white_dc(540, 960);
        c.f(back, abmp, sbmp);
        show_rotated(back, screen, 0, 0, 540, 960);
        const std::vector<uint32_t> want = frame();
        gui_delete_memory_dc(back);

        // Wipes the first pass's picture with another colour; otherwise a turned DC that drew
        // nothing would still match.
        gui_set_brush_color(screen, rgb(1, 2, 3));
        gui_fill_box(screen, 0, 0, 540, 960);
        GUI_HDC turned = gui_create_turned_screen_dc(screen);
        ASSERT_NE(turned, GUI_HDC_INVALID);
        gui_set_brush_color(turned, rgb(255, 255, 255));
        // Matches the white ground that white_dc gives the back buffer.
        gui_fill_box(turned, 0, 0, 540, 960);
        c.f(turned, abmp, sbmp);
        // A null rectangle shows the whole screen.
        ASSERT_EQ(gui_show_turned(turned, nullptr), 0);
        std::vector<uint32_t> got = frame();
        // Sets the top byte to opaque so that only colours are compared. The expected frame is not
        // masked, so its pixels have to be opaque already.
        for (auto &p : got)
            p |= 0xFF000000u;
        EXPECT_EQ(got, want) << c.name;
        gui_release_dc(turned);
    }

    // A shown rectangle, its bottom row past the screen, is traced where
    // the turned copy lands; a DC that is not turned is refused.
    GUI_HDC turned = gui_create_turned_screen_dc(screen);
    gui_trace_clear();
    // The bottom of 1000 is clipped to 960 before turning, which gives top 960 - 960 = 0 and
    // bottom 960 - 864 = 96. Without the clip the top would be negative.
    const GUI_RECT rc{0, 864, 270, 1000};
    ASSERT_EQ(gui_show_turned(turned, &rc), 0);
    auto t = gui_trace_entries();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, GUI_TRACE_COPY);
    EXPECT_EQ(t[0].rc.left, 270);
    EXPECT_EQ(t[0].rc.top, 0);
    EXPECT_EQ(t[0].rc.right, 540);
    EXPECT_EQ(t[0].rc.bottom, 96);
    EXPECT_EQ(gui_show_turned(screen, &rc), -1);
    gui_release_dc(turned);
}

TEST_F(GuiKit, DCHandlesFailCleanly)
{
    EXPECT_EQ(gui_create_memory_dc(screen, 0, 10), GUI_HDC_INVALID);
    EXPECT_EQ(gui_create_memory_dc(screen, 100000, 10), GUI_HDC_INVALID);
    EXPECT_EQ(gui_create_memory_dc(-1, 10, 10), GUI_HDC_INVALID);
    // Calls without a result must ignore an unknown handle, and reading a pixel through one gives
    // 0.
    gui_fill_box(-1, 0, 0, 10, 10);
    gui_delete_memory_dc(12345);
    EXPECT_EQ(gui_get_pixel(-1, 0, 0), 0u);
}

TEST(GuiFb, ConvertsToTheDisplayDepth)
{
    const uint32_t px[2] = {0xFFFF8040u, 0xFF0000FFu};
    // The depth comes first, then offset and length for red, green and blue. Each channel keeps
    // its top bits: 0x80 in six bits is 0x20 and 0x40 in five is 0x08.
    gui_fb_format rgb565{16, 11, 5, 5, 6, 0, 5};
    ASSERT_TRUE(gui_fb_format_ok(rgb565));
    uint8_t out[4];
    gui_fb_convert_row(rgb565, px, out, 2);
    // The 16-bit value is stored low byte first.
    EXPECT_EQ(out[0] | out[1] << 8, (0x1F << 11) | (0x20 << 5) | 0x08);
    EXPECT_EQ(out[2] | out[3] << 8, 0x1F);
    // Red has offset 0 here, so it is the first byte in memory.
    gui_fb_format bgr24{24, 0, 8, 8, 8, 16, 8};
    uint8_t o3[3];
    gui_fb_convert_row(bgr24, px, o3, 1);
    EXPECT_EQ(o3[0], 0xFF);
    EXPECT_EQ(o3[1], 0x80);
    EXPECT_EQ(o3[2], 0x40);
    // Refused are a depth of 8, and a red field whose 12 + 5 bits run past the 16 of the pixel.
    EXPECT_FALSE(gui_fb_format_ok(gui_fb_format{8, 0, 3, 3, 3, 6, 2}));
    EXPECT_FALSE(gui_fb_format_ok(gui_fb_format{16, 12, 5, 5, 6, 0, 5}));
}
