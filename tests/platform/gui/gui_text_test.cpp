// Fonts, DrawText alignment by format, extents and fitting, the charset
// conversions and the draw trace of text.
#include "gui_fixture.h"

namespace
{

GUI_FONT name_font()
{
    return CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
}

struct ink {
    int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
    bool any() const { return r >= 0; }
};

ink find_ink(GUI_HDC m, int w, int h)
{
    ink k;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (gui_get_pixel(m, x, y) != rgb(255, 255, 255)) {
                k.l = std::min(k.l, x), k.t = std::min(k.t, y);
                k.r = std::max(k.r, x), k.b = std::max(k.b, y);
            }
    return k;
}

} // namespace

TEST_F(GuiKit, FontsByFamilyAndCharset)
{
    GUI_FONT f = name_font();
    ASSERT_NE(f, nullptr);
    EXPECT_GE(gui_font_height(f), 25);
    gui_destroy_font(f);
    GUI_FONT a = CreateLogFont("ttf", "arial", "ISO8859-1", 'r', 'r', 'n', 'N', 'n', 'n', 20, 0);
    EXPECT_NE(a, nullptr);
    gui_destroy_font(a);
    EXPECT_EQ(CreateLogFont("ttf", "NoSuchFamily", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0), nullptr);
    EXPECT_EQ(CreateLogFont("ttf", "SZunifont", "KOI8-R", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0), nullptr);
    EXPECT_EQ(CreateLogFont("rbf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0), nullptr);
}

TEST_F(GuiKit, DrawTextInksWhereItsFormatSays)
{
    GUI_FONT f = name_font();
    ASSERT_NE(f, nullptr);
    const GUI_RECT rc{40, 30, 300, 130}; // 260 x 100
    const int mid_x = (rc.left + rc.right) / 2, mid_y = (rc.top + rc.bottom) / 2;
    enum { LEFT, CENTRE, RIGHT };
    enum { TOP, MIDDLE, BOTTOM };
    struct {
        unsigned format;
        int h, v;
    } cases[] = {
        {0x125, CENTRE, MIDDLE}, {0x128, LEFT, BOTTOM},  {0x124, LEFT, MIDDLE},
        {0x12A, RIGHT, BOTTOM},  {0x126, RIGHT, MIDDLE}, {0x129, CENTRE, BOTTOM},
        {0x004, LEFT, MIDDLE},   {0x026, RIGHT, MIDDLE}, {0x020, LEFT, TOP},
    };
    for (auto &c : cases) {
        GUI_HDC m = white_dc(340, 160);
        gui_set_bk_mode(m, GUI_BM_TRANSPARENT);
        gui_set_text_color(m, rgb(128, 128, 128));
        gui_select_font(m, f);
        GUI_RECT r = rc;
        DrawText(m, "Wagon 12", -1, &r, c.format);
        ink k = find_ink(m, 340, 160);
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        ASSERT_TRUE(k.any());
        EXPECT_GE(k.l, rc.left);
        EXPECT_LT(k.r, rc.right);
        EXPECT_GE(k.t, rc.top);
        EXPECT_LT(k.b, rc.bottom);
        if (c.h == LEFT) {
            EXPECT_LE(k.l - rc.left, 4);
        }
        if (c.h == RIGHT) {
            EXPECT_LE(rc.right - 1 - k.r, 4);
        }
        if (c.h == CENTRE) {
            EXPECT_LE(std::abs((k.l + k.r) / 2 - mid_x), 3);
        }
        if (c.v == TOP) {
            EXPECT_LE(k.t - rc.top, 10);
        }
        if (c.v == BOTTOM) {
            EXPECT_LE(rc.bottom - 1 - k.b, 10);
        }
        if (c.v == MIDDLE) {
            EXPECT_LE(std::abs((k.t + k.b) / 2 - mid_y), 4);
        }
        gui_delete_memory_dc(m);
    }
    gui_destroy_font(f);
}

TEST_F(GuiKit, LinesBreakAtNewlinesOnlyWithoutSingleLine)
{
    GUI_FONT f = name_font();
    GUI_HDC m = white_dc(300, 200);
    gui_set_bk_mode(m, GUI_BM_TRANSPARENT);
    gui_select_font(m, f);
    GUI_RECT rc{0, 0, 300, 200};
    EXPECT_EQ(DrawText(m, "a\nb", -1, &rc, 0x004), 2 * gui_font_height(f));
    ink two = find_ink(m, 300, 200);
    gui_fill_box(m, 0, 0, 300, 200);
    EXPECT_EQ(DrawText(m, "a\nb", -1, &rc, 0x024), gui_font_height(f));
    ink one = find_ink(m, 300, 200);
    EXPECT_GT(two.b - two.t, gui_font_height(f));
    EXPECT_LT(one.b - one.t, gui_font_height(f));
    // Clipped to the rectangle without 0x100, drawn past it with it.
    gui_fill_box(m, 0, 0, 300, 200);
    GUI_RECT small{10, 10, 20, 40};
    DrawText(m, "WWWW", -1, &small, 0x020);
    EXPECT_LT(find_ink(m, 300, 200).r, 20);
    DrawText(m, "WWWW", -1, &small, 0x120);
    EXPECT_GT(find_ink(m, 300, 200).r, 20);
    gui_delete_memory_dc(m);
    gui_destroy_font(f);
}

TEST_F(GuiKit, FitAgreesWithExtent)
{
    GUI_FONT f = name_font();
    GUI_HDC m = white_dc(10, 10);
    gui_select_font(m, f);
    const char *text = "Reception d\xC3\xA9sk \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 long label";
    GUI_SIZE full;
    gui_get_text_extent(m, text, -1, &full);
    EXPECT_GT(full.cx, 174);
    EXPECT_EQ(full.cy, gui_font_height(f));
    for (int width : {0, 5, 60, 174, full.cx - 1, full.cx}) {
        int bytes = -1;
        GUI_SIZE got;
        gui_get_text_fit(m, text, -1, width, &bytes, &got);
        EXPECT_EQ(gui_get_text_extent(m, text, bytes, nullptr), got.cx) << width;
        EXPECT_LE(got.cx, width);
        if (size_t(bytes) < std::strlen(text)) {
            int next = bytes + 1;
            while ((text[next] & 0xC0) == 0x80)
                ++next;
            EXPECT_GT(gui_get_text_extent(m, text, next, nullptr), width) << width;
        }
    }
    gui_delete_memory_dc(m);
    gui_destroy_font(f);
}

TEST_F(GuiKit, ConversionsRoundTripByCharset)
{
    GUI_FONT utf = name_font();
    GUI_FONT latin = CreateLogFont("ttf", "arial", "ISO8859-1", 'r', 'r', 'n', 'N', 'n', 'n', 20, 0);
    const std::string text = "Ab \xC3\xA9\xD8\xB3\xEF\xBB\xA1\xE4\xB8\xAD";
    uint16_t w[32];
    int n = gui_mbs_to_wcs(utf, w, text.c_str(), int(text.size()), 32);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(w[3], 0x00E9);
    EXPECT_EQ(w[4], 0x0633);
    EXPECT_EQ(w[5], 0xFEE1);
    char back[64];
    int k = gui_wcs_to_mbs(utf, back, w, n, sizeof back);
    EXPECT_EQ(std::string(back, size_t(k)), text);

    const std::string l1 = "caf\xE9";
    n = gui_mbs_to_wcs(latin, w, l1.c_str(), -1, 32);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(w[3], 0x00E9);
    k = gui_wcs_to_mbs(latin, back, w, n, sizeof back);
    EXPECT_EQ(std::string(back, size_t(k)), l1);

    // Broken UTF-8 gives one U+FFFD a byte; a short output stops at a whole character.
    n = gui_mbs_to_wcs(nullptr, w, "\xC3x\xF8\x80", -1, 32);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(w[0], 0xFFFD);
    EXPECT_EQ(w[1], 'x');
    uint16_t sin = 0x0633;
    EXPECT_EQ(gui_wcs_to_mbs(nullptr, back, &sin, 1, 1), 0);
    gui_destroy_font(utf);
    gui_destroy_font(latin);
}

TEST_F(GuiKit, TextCallsAreTraced)
{
    GUI_FONT f = name_font();
    GUI_HDC m = white_dc(100, 100);
    gui_select_font(m, f);
    gui_set_text_color(m, rgb(230, 0, 0));
    GUI_RECT rc{5, 389, 535, 533};
    DrawText(m, "Connect to phone successfully!", -1, &rc, 0x125);
    auto t = gui_trace_entries();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, GUI_TRACE_TEXT);
    EXPECT_EQ(t[0].bytes, "Connect to phone successfully!");
    EXPECT_EQ(t[0].rc.top, 389);
    EXPECT_EQ(t[0].format, 0x125u);
    EXPECT_EQ(t[0].color, rgb(230, 0, 0));
    EXPECT_EQ(t[0].font, "SZunifont/b/25");
    gui_delete_memory_dc(m);
    gui_destroy_font(f);
}

class GuiKitDrawLog : public GuiKit
{
    void BeforeInit() override { write_file(dev_file("/host/draw.log"), {}); }
};

TEST_F(GuiKitDrawLog, TraceIsAppendedToTheDrawLogWhenItExists)
{
    GUI_HDC m = white_dc(100, 100);
    GUI_RECT rc{0, 0, 100, 30};
    DrawText(m, "a\"b\n", -1, &rc, 0x004);
    gui_term();
    FILE *fp = std::fopen(dev_file("/host/draw.log").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[256] = "";
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    std::fclose(fp);
    EXPECT_STREQ(line, "text \"a\\x22b\\x0A\" rc=0,0,100,30 fmt=0x004 color=000000 font=SZunifont/r/16\n");
    ASSERT_EQ(gui_init(), 0);
    screen = gui_get_dc(GUI_HWND_DESKTOP);
}
