// What the key page shows once another screen was there: nothing of the
// screen before, pixel for pixel on the saved PNG; test menu labels inside
// their cells; and CJK labels drawn with the device font's glyphs.
#include <cmath>
#include <filesystem>

#include "phone/ext_test.h"
#include "phone/utf8_text.h"
#include "screen_window_fixture.h"

namespace
{

// A Debian font with CJK (fonts-unifont), put where the device keeps the
// font file it downloads.
constexpr const char *kCjkFont = "/usr/share/fonts/opentype/unifont/unifont.otf";

class CleanScreen : public ScreenWindow
{
  protected:
    static void Keys()
    {
        Key(0, 0, DSS_Line, "Line 1", "", 0);
        Key(0, 1, DSS_BLF, "Bob", "202");
        Key(0, 2, DSS_SpeedDial, "Alice", "2001");
        Key(0, 5, DSS_VoiceMail, "Mail", "*97");
        Key(0, 8, DSS_DND, "DND");
        Key(1, 0, DSS_SpeedDial, "Carol", "2002");
    }
    // A photo of one colour, as the phone book names it.
    void Photo(const char *device_path, uint8_t r, uint8_t g, uint8_t b)
    {
        std::vector<uint8_t> px(78 * 78 * 3);
        for (size_t i = 0; i < px.size(); i += 3)
            px[i] = r, px[i + 1] = g, px[i + 2] = b;
        std::filesystem::create_directories(root_->file(device_path).parent_path());
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = img.height = 78;
        img.format = PNG_FORMAT_RGB;
        ASSERT_TRUE(
            png_image_write_to_file(&img, root_->file(device_path).c_str(), 0, px.data(), 78 * 3, nullptr));
    }
    // Ink of the label colour in a box of the panel picture.
    static int Ink(const std::vector<uint8_t> &png, const GUI_RECT &rc)
    {
        int n = 0;
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x) {
                const size_t p = 3 * (size_t(y) * SCREEN_W + size_t(x));
                n += png[p] < 200 && png[p] == png[p + 1] && png[p + 1] == png[p + 2] ? 1 : 0;
            }
        return n;
    }
};

} // namespace

TEST_F(CleanScreen, EveryTestScreenLeavesTheKeyPageAsItWas)
{
    // Key presses from the key page into the test screens and back.
    struct {
        const char *name;
        std::vector<int> messages;
    } routes[] = {
        {"menu", {EV_GUI_KEYPAD_ALARM, EV_GUI_PAGE_PREV}},
        {"key test in red",
         {EV_GUI_KEYPAD_ALARM, EV_GUI_KEY + 1, EV_GUI_PAGE_NEXT, EV_GUI_PAGE_NEXT, EV_GUI_PAGE_NEXT,
          EV_GUI_PAGE_NEXT, EV_GUI_PAGE_PREV, EV_GUI_PAGE_PREV}},
        {"screensaver choice", {EV_GUI_KEYPAD_ALARM, EV_GUI_KEY + 16, EV_GUI_PAGE_PREV, EV_GUI_PAGE_PREV}},
        {"information", {EV_GUI_KEYPAD_ALARM, EV_GUI_KEY + 0, EV_GUI_PAGE_PREV, EV_GUI_PAGE_PREV}},
    };
    Keys();
    Paint();
    const auto page = Png();
    for (const auto &r : routes) {
        SCOPED_TRACE(r.name);
        for (int m : r.messages) {
            Post(m);
            if (m == EV_GUI_KEYPAD_ALARM) {
                EXPECT_NE(PngDiff(page, Png()), "") << "the menu is not shown";
            }
        }
        ASSERT_EQ(test_mode.load(), 0);
        EXPECT_EQ(PngDiff(page, Png()), "");
    }
}

TEST_F(CleanScreen, APageSwitchLeavesNothingOfTheContactPhotoBefore)
{
    write("/tmp/phonebook.xml",
          "<PhoneBook>\n<Contact name=\"Bob\" number=\"202\" photoSelect=\"bob.png\"/>\n"
          "</PhoneBook>\n");
    Photo("/tmp/exp_res/bob.png", 200, 0, 0);
    Keys();
    ExtBoard.CurPage = 1;
    Paint();
    const auto second = Png();
    Post(EV_GUI_PAGE_NEXT);
    ASSERT_EQ(ExtBoard.CurPage, 0);
    EXPECT_EQ(Shown(ExtBoard.Center[1].x, ExtBoard.Center[1].y), Rgb(200, 0, 0)); // the photo
    Post(EV_GUI_PAGE_NEXT);
    ASSERT_EQ(ExtBoard.CurPage, 1);
    EXPECT_EQ(PngDiff(second, Png()), "");
    // The disc fills the cell's hole to its rim: nothing of the screen under
    // it shows there.
    const GUI_POINT c = ExtBoard.Center[1];
    int rim = 0, other = 0;
    for (int y = c.y - 40; y <= c.y + 40; ++y)
        for (int x = c.x - 40; x <= c.x + 40; ++x) {
            const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
            if (d < 38 || d >= 39)
                continue;
            ++rim;
            const uint8_t *p = &second[3 * (size_t(y) * SCREEN_W + size_t(x))];
            other += p[0] == 200 && p[1] == 200 && p[2] == 200 ? 0 : 1;
        }
    EXPECT_GT(rim, 200);
    EXPECT_EQ(other, 0);
}

TEST_F(CleanScreen, TestMenuLabelsStayInsideTheirCells)
{
    Paint();
    gui_trace_clear();
    Post(EV_GUI_KEYPAD_ALARM);
    Png();
    gui_select_font(back_hdc, ExtBoard.NumberFont);
    int cut = 0;
    const auto texts = Texts();
    for (int k = 0; k < 18; ++k) {
        SCOPED_TRACE(TestMode[k]);
        GUI_RECT box = ExtBoard.rc[k];
        (k % 2 == 0 ? box.left : box.right) += k % 2 == 0 ? 20 : -20;
        const GUI_TRACE_ENTRY *drawn = nullptr;
        for (const auto &t : texts)
            if (t.rc.left == box.left && t.rc.top == box.top && t.rc.right == box.right)
                drawn = &t;
        ASSERT_NE(drawn, nullptr);
        EXPECT_LE(gui_get_text_extent(back_hdc, drawn->bytes.c_str(), -1, nullptr), box.right - box.left);
        const std::string full = TestMode[k];
        if (drawn->bytes != full) {
            ++cut;
            ASSERT_GE(drawn->bytes.size(), 3u);
            EXPECT_EQ(drawn->bytes.substr(drawn->bytes.size() - 2), "..");
            EXPECT_EQ(full.compare(0, drawn->bytes.size() - 2, drawn->bytes, 0, drawn->bytes.size() - 2), 0);
        }
    }
    EXPECT_GT(cut, 0) << "no label was too long: the case is not tried";
}

TEST_F(CleanScreen, CjkLabelsAreDrawnWithGlyphsOfTheDeviceFont)
{
    ASSERT_TRUE(std::filesystem::exists(kCjkFont)) << "fonts-unifont is not installed";
    std::filesystem::create_directories(root_->file("/zvfs"));
    std::filesystem::copy_file(kCjkFont, root_->file("/zvfs/unifont.ttf"));
    // The fonts are made again as at start, now that the file is there.
    gui_destroy_font(ExtBoard.NameFont);
    ExtBoard.NameFont = CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
    ASSERT_NE(ExtBoard.NameFont, nullptr);
    // Chinese, Japanese, and two replacement marks as a font without them draws.
    Key(0, 0, DSS_SpeedDial, "\xE7\x94\xB5\xE8\xAF\x9D", "1"); // dian hua
    Key(0, 2, DSS_SpeedDial, "\xE3\x83\x86\xE3\x82\xB9", "2"); // te su
    Key(0, 4, DSS_SpeedDial, "\xEF\xBF\xBD\xEF\xBF\xBD", "3"); // U+FFFD twice
    Key(0, 6, DSS_SpeedDial, "\xE4\xB8\x80\xE4\xB8\x80", "4"); // one, one: a single stroke each
    Paint();
    const auto png = Png();
    const int chinese = Ink(png, ExtBoard.NameRc[0]), japanese = Ink(png, ExtBoard.NameRc[2]),
              marks = Ink(png, ExtBoard.NameRc[4]), strokes = Ink(png, ExtBoard.NameRc[6]);
    EXPECT_GT(chinese, 0);
    EXPECT_GT(japanese, 0);
    // Each label draws its own figures: no two alike, none the marks' ink.
    EXPECT_NE(chinese, marks);
    EXPECT_NE(japanese, marks);
    EXPECT_NE(chinese, japanese);
    EXPECT_LT(strokes, chinese / 2);
}

TEST_F(CleanScreen, AKeyWhoseKindChangesStartsFromItsNewKindsIdleLook)
{
    struct {
        const char *name;
        int page, key;
        DSS_TYPE old_kind;
        int message, status;
    } cases[] = {
        {"ringing line key", 0, 1, DSS_Line, EV_GUI_EXP_LINE_STATUS, 2},
        {"ringing line key of the other page", 1, 3, DSS_Line, EV_GUI_EXP_LINE_STATUS, 2},
        {"held line key", 0, 7, DSS_Line, EV_GUI_EXP_LINE_STATUS, 3},
        {"ringing BLF key", 0, 4, DSS_BLF, EV_GUI_EXP_BLF_STATUS, 1},
    };
    Keys();
    Paint();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Key(c.page, c.key, DSS_SpeedDial, "New", "3001");
        Post(EV_GUI_EXPM_CFG_MOD);
        Ticks(2);
        const auto idle = Png();
        // The old kind with its status, flashing...
        Key(c.page, c.key, c.old_kind, "Old", "3001");
        Post(EV_GUI_EXPM_CFG_MOD);
        Status(c.message, c.page, c.key, c.status);
        Ticks(3);
        // ...then the new page text: no flashing, the idle look.
        Key(c.page, c.key, DSS_SpeedDial, "New", "3001");
        Post(EV_GUI_EXPM_CFG_MOD);
        Leds();
        Ticks(3);
        EXPECT_EQ(Leds(), std::vector<std::string>{});
        EXPECT_EQ(PngDiff(idle, Png()), "");
        Key(c.page, c.key, DSS_NA);
        Post(EV_GUI_EXPM_CFG_MOD);
    }
}
