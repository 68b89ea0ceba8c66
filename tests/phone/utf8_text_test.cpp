// UTF-8 helpers, Arabic shaping and run reversal, and cutting to a width.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <unistd.h>

#include "gui/gui.h"
#include "gui/gui_host.h"
#include "phone/utf8_text.h"

namespace
{

// Encodes code points in one, two or three bytes; there is no four-byte case, so callers must stay
// at or below 0xFFFF. For 0x0633 the two-byte branch gives 0xC0 | 0x18 = D8, then 0x80 | 0x33 =
// B3.
std::string u8(std::initializer_list<unsigned> cps)
{
    std::string s;
    for (unsigned c : cps) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Spells bytes as spaced hex, so that a failed comparison of Arabic text can be read byte by byte.
// The loop variable is unsigned because a signed 0xD8 would be widened as a negative number and
// print as FFFFFFD8.
std::string hex(const std::string &s)
{
    std::string out;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

// MBSReadSpecialChange on a copy: its result and the output text.
std::pair<int, std::string> shape(const std::string &in)
{
    // The call takes a writable, terminated text and may cut it in place, so it gets a copy and
    // the caller's string stays whole.
    std::vector<char> text(in.begin(), in.end());
    text.push_back('\0');
    char out[ZV_TEXT_BUF];
    int r = MBSReadSpecialChange(text.data(), out, sizeof out);
    // The output buffer starts uninitialised and is read only for a non-zero result. A zero result
    // gives an empty string, which is why the cases with result 0 below expect an empty output.
    return {r, r ? std::string(out) : std::string()};
}

} // namespace

TEST(Utf8Text, SinLamAlefMeemIsShapedAndReversed)
{
    auto [r, out] = shape(u8({0x0633, 0x0644, 0x0627, 0x0645}));
    EXPECT_EQ(r, 1);
    // Reversed, the bytes are FEE1, FE8E, FEE0, FEB3: meem isolated, alef final, lam medial, seen
    // initial. Meem stands alone because alef does not join the letter after it, and lam and alef
    // stay two characters instead of one ligature.
    EXPECT_EQ(hex(out), "EF BB A1 EF BA 8E EF BB A0 EF BA B3");
}

TEST(Utf8Text, ShapingCases)
{
    const std::string salam = u8({0x0633, 0x0644, 0x0627, 0x0645});
    const std::string salam_drawn = u8({0xFEE1, 0xFE8E, 0xFEE0, 0xFEB3});
    // Inputs are in reading order and outputs in drawing order, left to right. Result 0 means that
    // the text is drawn as given. A number after Arabic moves to the left of it, as in "Ali 12"
    // before the drawn word, while one that follows Latin text, as in "Tea $5", keeps its place.
    struct {
        const char *name;
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {"plain ASCII", "Line 1 Office", 0, ""},
        {"one Arabic letter", u8({0x0628}), 0, ""},
        {"one Latin letter", u8({0x00E9}), 0, ""},
        {"Latin only, multibyte", u8({'c', 'a', 'f', 0x00E9}), 0, ""},
        // Two words: one run, second word first, the space stays between;
        // each word is shaped on its own (the last bah stands alone).
        {"two Arabic words", u8({0x0628, 0x0627, 0x0628, ' ', 0x0633, 0x0644, 0x0627, 0x0645}), 1,
         salam_drawn + " " + u8({0xFE8F, 0xFE8E, 0xFE91})},
        // A lone letter takes its isolated form; a space between runs of two
        // directions stays where it is.
        {"lone letter", u8({'A', ' ', 0x0628, ' ', 'B'}), 1, u8({'A', ' ', 0xFE8F, ' ', 'B'})},
        {"Latin then Arabic", "Bob " + salam, 1, "Bob " + salam_drawn},
        {"Office, then its Arabic", "Office " + u8({0x0645, 0x0643, 0x062A, 0x0628}), 1,
         "Office " + u8({0xFE90, 0xFE98, 0xFEDC, 0xFEE3})},
        {"Arabic then Latin", salam + " Bob", 1, salam_drawn + " Bob"},
        // Digits keep their order inside a right-to-left run, which they end
        // on the left.
        {"Latin, Arabic, number", "Ali " + salam + " 12", 1, "Ali 12 " + salam_drawn},
        {"Arabic, number", salam + " 123", 1, "123 " + salam_drawn},
        {"Arabic, Arabic-Indic number", u8({0x0628, 0x0627, 0x0628, ' ', 0x0661, 0x0662}), 1,
         u8({0x0661, 0x0662, ' ', 0xFE8F, 0xFE8E, 0xFE91})},
        {"Arabic, a time", salam + " 12:30", 1, "12:30 " + salam_drawn},
        {"Arabic, a decimal number", salam + " 1.5", 1, "1.5 " + salam_drawn},
        {"Latin, a price", "Tea $5 " + salam, 1, "Tea $5 " + salam_drawn},
        {"number between Arabic words", salam + " 2 " + salam, 1, salam_drawn + " 2 " + salam_drawn},
        {"Hebrew, number", u8({0x05E9, 0x05DC, ' ', '2', '5'}), 1, u8({'2', '5', ' ', 0x05DC, 0x05E9})},
        // A number alone, in either digits, is drawn as it is written.
        {"Arabic-Indic digits alone", u8({0x0660, 0x0665, 0x0660, 0x0661, 0x0662, 0x0663}), 0, ""},
        {"Persian digits alone", u8({0x06F1, 0x06F2}), 0, ""},
        // Trailing spaces count right-to-left and join the run before them.
        {"trailing space", salam + " ", 1, " " + salam_drawn},
        // Letters without a row in the shaping ranges pass unshaped.
        {"0671 unshaped", u8({0x0671, 0x0628}), 1, u8({0xFE8F, 0x0671})},
        // Hebrew is right-to-left but not shaped.
        {"Hebrew", u8({0x05E9, 0x05DC, 0x05D5, 0x05DD}), 1, u8({0x05DD, 0x05D5, 0x05DC, 0x05E9})},
        // Persian peh takes its initial form; only the 22 two-sided letters
        // give the next letter a join from before, so alef stays isolated.
        {"peh", u8({0x067E, 0x0627}), 1, u8({0xFE8D, 0xFB58})},
        {"beh alef", u8({0x0628, 0x0627}), 1, u8({0xFE8E, 0xFE91})},
        {"non-joiner", u8({0x0628, 0x200C, 0x0628}), 1, u8({0xFE8F, 0x200C, 0xFE8F})},
    };
    // Both sides go through hex, since shaped forms of one letter look alike in a failure message
    // but differ in their bytes.
    for (auto &c : cases) {
        auto [r, out] = shape(c.in);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(hex(out), hex(c.out)) << c.name;
    }
}

TEST(Utf8Text, ShapedTextLongerThanItsBufferStopsAtAWholeCharacter)
{
    std::string in;
    // Each letter takes two bytes on the way in and three on the way out, so a text that fits the
    // buffer before shaping no longer fits after it.
    for (int i = 0; i < 63; ++i)
        in += u8({0x0628}); // 126 bytes, 189 once shaped
    auto [r, out] = shape(in);
    EXPECT_EQ(r, 1);
    EXPECT_LE(out.size(), size_t(ZV_TEXT_BUF - 1));
    EXPECT_EQ(out.size() % 3, 0u);
    // 42 letters of three bytes make 126. A 43rd would need 129, past the 127 bytes that the
    // second half of this test shows the buffer to hold, so the output ends on a letter and leaves
    // one byte unused.
    EXPECT_EQ(out.size(), 126u);
    // Over 127 bytes the input is cut in place first.
    std::vector<char> big(300, 'a');
    // These two bytes are one Arabic letter, so the long text takes the shaping path. The input is
    // cut to the letter and 125 of the a's, 127 bytes. The letter grows to three bytes when
    // shaped, which leaves room for 124 a's in the output.
    big[0] = char(0xD8), big[1] = char(0xB3);
    big.back() = '\0';
    char o[ZV_TEXT_BUF];
    EXPECT_EQ(MBSReadSpecialChange(big.data(), o, sizeof o), 1);
    EXPECT_EQ(std::strlen(big.data()), 127u);
    EXPECT_EQ(std::strlen(o), 127u);
}

TEST(Utf8Text, InvalidUtf8NeverReadsPastTheText)
{
    // Most of these have a lead byte that promises more bytes than the text has left, such as FC,
    // which stands for a six-byte character. The others mix in bytes that cannot start a character
    // or an overlong start.
    const char *cases[] = {
        "\xFC",        "a\xFC", "\xD8", "\xD8\xB3\xF8\x80", "\xD8\xB3 \xFE\xFF\x80", "\xE0\x80\xD8\xB3",
        "\xD8\xB3\xD8"};
    for (const char *c : cases) {
        // The vector holds just the text and its terminator, so a read beyond them leaves the
        // allocation, where a memory checker can notice it.
        std::vector<char> text(c, c + std::strlen(c) + 1);
        char out[ZV_TEXT_BUF];
        MBSReadSpecialChange(text.data(), out, sizeof out);
        // The output is uninitialised and the result is not looked at, so this holds only if the
        // call terminates the output even when it has nothing to shape.
        EXPECT_LT(std::strlen(out), sizeof out);
        // A broken character may count as one, but the count must not exceed the number of bytes.
        EXPECT_LE(getUtf8Length(c), int(std::strlen(c)));
    }
}

TEST(Utf8Text, CharacterHelpers)
{
    // The table gives a character's length from its first byte. Continuation bytes such as BF, and
    // FE, which starts nothing, count as 1, so a walk that adds the entry to its position moves on
    // at every byte. The old five and six byte leads keep their lengths.
    EXPECT_EQ(utf8_look_for_table[0x41], 1);
    EXPECT_EQ(utf8_look_for_table[0xBF], 1);
    EXPECT_EQ(utf8_look_for_table[0xC3], 2);
    EXPECT_EQ(utf8_look_for_table[0xE4], 3);
    EXPECT_EQ(utf8_look_for_table[0xF0], 4);
    EXPECT_EQ(utf8_look_for_table[0xF8], 5);
    EXPECT_EQ(utf8_look_for_table[0xFD], 6);
    EXPECT_EQ(utf8_look_for_table[0xFE], 1);
    // Five characters in nine bytes (1, 2, 2, 3, 1), so an index counted in bytes would give other
    // results than one counted in characters.
    const std::string t = "a" + u8({0x00E9, 0x0633, 0x4E2D}) + "z";
    EXPECT_EQ(getUtf8Length(t.c_str()), 5);
    EXPECT_EQ(getUtf8Length(""), 0);
    // The end index is exclusive: 1 to 3 takes characters 1 and 2. The result is allocated for the
    // caller, who releases it with free.
    char *s = subUtfString(t.c_str(), 1, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), u8({0x00E9, 0x0633}));
    std::free(s);
    // An end past the text is brought back to its last character, so 3 to 99 yields characters 3
    // and 4.
    s = subUtfString(t.c_str(), 3, 99);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), u8({0x4E2D}) + "z");
    std::free(s);
    // A start equal to the character count leaves nothing to copy, and the result is null, not an
    // empty string.
    EXPECT_EQ(subUtfString(t.c_str(), 5, 9), nullptr);

    // A character running past the given length is cut off in place.
    std::string cut = "ab" + u8({0x4E2D});
    std::vector<char> buf(cut.begin(), cut.end());
    buf.push_back('\0');
    int lens[8];
    // The text has five bytes and the given length of 4 ends inside the three-byte character. Two
    // whole characters are counted and the buffer is terminated after them.
    EXPECT_EQ(SetStrPos(buf.data(), 4, lens, 8), 2);
    EXPECT_STREQ(buf.data(), "ab");
    EXPECT_EQ(isFromTheSet1(0x0644), 1);
    EXPECT_EQ(isFromTheSet1(0x0627), 0);
    EXPECT_EQ(isFromTheSet2(0x0627), 1);
    EXPECT_EQ(isFromTheSet2(0x0644), 0);
    unsigned short none = 0;
    char out[8] = "";
    // A count of zero is valid input and gives zero characters.
    EXPECT_EQ(ParaseArabic(&none, 0, out, sizeof out), 0);
}

TEST(Utf8Text, ShapingTableFollowsTheUnicodeDatabase)
{
    std::ifstream db("/usr/share/unicode/UnicodeData.txt");
    ASSERT_TRUE(db.good()) << "install unicode-data (scripts/setup.sh)";
    // (base, kind) -> presentation forms
    std::map<std::pair<unsigned, std::string>, std::vector<unsigned>> forms;
    std::string line;
    while (std::getline(db, line)) {
        // Fields are separated by semicolons: field 0 is the code point and field 5 its
        // decomposition, such as "<final> 062C".
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ';');)
            f.push_back(x);
        if (f.size() < 6)
            continue;
        std::stringstream d(f[5]);
        std::string kind, base, more;
        d >> kind >> base;
        // Entries without a second word have no base to file under, and those with a third are
        // ligatures of several letters. A canonical pair such as "0041 0300" passes, but is stored
        // with "0041" as its kind, which no lookup below asks for.
        if (base.empty() || (d >> more))
            continue;
        // One base and kind can have forms in more than one block, so they are collected here and
        // chosen by range later.
        forms[{unsigned(std::stoul(base, nullptr, 16)), kind}].push_back(
            unsigned(std::stoul(f[0], nullptr, 16)));
    }
    // The table has two parts with different rules: the first 36 rows take their forms from FE70
    // to FEFF, the rest from FB50 to FBFF.
    for (int i = 0; i < 76; ++i) {
        const unsigned base = Arbic_Position[i][0];
        const unsigned lo = i < 36 ? 0xFE70 : 0xFB50, hi = i < 36 ? 0xFEFF : 0xFBFF;
        // Gives the first form of that kind within the row's range, or 0 for none. Zero is free to
        // mean this because both ranges start far above it.
        auto get = [&](const char *kind) -> unsigned {
            for (unsigned c : forms[{base, kind}])
                if (c >= lo && c <= hi)
                    return c;
            return 0;
        };
        const unsigned iso = get("<isolated>"), fin = get("<final>"), ini = get("<initial>"),
                       med = get("<medial>");
        // The isolated form is the last fallback for the other columns, so a row without one could
        // not be checked.
        ASSERT_NE(iso, 0u) << std::hex << base;
        unsigned want[4]; // final, initial, medial, isolated
        // A letter that joins neither side, such as hamza, has no final form and repeats its
        // isolated one in all four columns.
        if (!fin) {
            want[0] = want[1] = want[2] = want[3] = iso;
        } else if (i < 36) {
            // A letter that joins only the one before it has no initial form. Its initial column
            // falls back to isolated and its medial column to final, as for alef: FE8E, FE8D,
            // FE8E, FE8D.
            want[0] = fin, want[3] = iso;
            want[1] = ini ? ini : iso;
            want[2] = ini ? med : fin;
        } else {
            // In this part the medial column repeats the initial one: peh expects FB58 twice
            // although Unicode has FB59 as its medial form. Without an initial form both columns
            // take the final one, unlike the first 36 rows.
            want[0] = fin, want[3] = iso;
            want[1] = want[2] = ini ? ini : fin;
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Arbic_Position[i][k + 1], want[k])
                << "row " << i << " base " << std::hex << base << " column " << k + 1;
    }
    // Rows written out by hand, so that a mistake in the derivation above cannot hide the same
    // mistake in the table. They cover a letter with four forms, the fallbacks of both parts and
    // the repeated initial form.
    struct {
        unsigned base, f, in, m, is;
    } examples[] = {{0x062C, 0xFE9E, 0xFE9F, 0xFEA0, 0xFE9D},
                    {0x0627, 0xFE8E, 0xFE8D, 0xFE8E, 0xFE8D},
                    {0x067E, 0xFB57, 0xFB58, 0xFB58, 0xFB56},
                    {0x06C9, 0xFBE3, 0xFBE3, 0xFBE3, 0xFBE2}};
    for (auto &e : examples) {
        // The row is found by its base letter, so these checks do not depend on the order of the
        // table.
        const unsigned short *row = nullptr;
        for (auto &r : Arbic_Position)
            if (r[0] == e.base)
                row = r;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row[1], e.f);
        EXPECT_EQ(row[2], e.in);
        EXPECT_EQ(row[3], e.m);
        EXPECT_EQ(row[4], e.is);
    }
}

// Starts the kit with a 540 x 96 memory DC and a selected font, since the width tests need real
// glyph widths. TearDown releases in the order font, memory DC, screen DC, and ends the kit last
// because the others belong to it.
class Utf8TextDrawn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gui_init(), 0);
        screen = gui_get_dc(GUI_HWND_DESKTOP);
        dc = gui_create_memory_dc(screen, 540, 96);
        font = CreateLogFont("ttf", "SZunifont", "UTF-8", 'b', 'r', 'n', 'N', 'n', 'n', 25, 0);
        ASSERT_NE(font, nullptr);
        gui_select_font(dc, font);
    }
    void TearDown() override
    {
        gui_destroy_font(font);
        gui_delete_memory_dc(dc);
        gui_release_dc(screen);
        gui_term();
    }
    GUI_HDC screen = 0, dc = 0;
    GUI_FONT font = nullptr;
};

// Width of a text as ZVDrawText draws it.
int drawn(GUI_HDC dc, const std::string &text)
{
    char copy[ZV_TEXT_BUF], shaped[ZV_TEXT_BUF];
    // Longer texts are clipped to the buffer, as they are when drawn, so the measured width is
    // that of the visible part.
    std::snprintf(copy, sizeof copy, "%s", text.c_str());
    // With a zero result the shaped buffer is not used and the copy itself is measured.
    const char *d = MBSReadSpecialChange(copy, shaped, sizeof shaped) ? shaped : copy;
    return gui_get_text_extent(dc, d, -1, nullptr);
}

TEST_F(Utf8TextDrawn, LongLabelIsCutToTheWidthWithDots)
{
    struct {
        std::string in;
        bool cut;
    } cases[] = {
        {"Reception Desk Ground Floor West", true},
        {"Bob", false},
        {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", true},
        {"WWWWWWWWWWWWWWWWWW", true},
        {u8({0x0633, 0x0644, 0x0627, 0x0645, ' ', 0x0633, 0x0644, 0x0627, 0x0645, ' ', 0x0633, 0x0644, 0x0627,
             0x0645, ' ', 0x0633, 0x0644, 0x0627, 0x0645}),
         true},
        {std::string(255, 'M'), true}, // a full 255-byte value
        {std::string(400, 'x'), true},
    };
    for (auto &c : cases) {
        char out[ZV_CUT_OUT];
        // Filled with a non-zero byte, so that a missing terminator is not hidden by a zero that
        // happened to be in the buffer.
        std::memset(out, 0x7F, sizeof out);
        ASSERT_EQ(CopyMbStrHandler(dc, c.in.c_str(), out, 174, sizeof out), 0);
        std::string got(out);
        SCOPED_TRACE(c.in);
        EXPECT_LE(drawn(dc, out), 174); // as drawn, shaped
        if (c.cut) {
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(got.substr(got.size() - 2), "..");
            // What stands before the dots must be the start of the input byte for byte: the cut
            // text stays in reading order and unshaped, and shaping is left to the drawing call.
            EXPECT_EQ(c.in.compare(0, got.size() - 2, got.substr(0, got.size() - 2)), 0);
        } else {
            EXPECT_EQ(got, c.in);
        }
    }
    // A small output buffer takes whole characters and the dots only.
    char small[8];
    // Eight bytes hold five letters, two dots and the terminator, so here the buffer sets the
    // limit, not the 174 pixels.
    CopyMbStrHandler(dc, "Reception Desk", small, 174, sizeof small);
    EXPECT_STREQ(small, "Recep..");
}

TEST_F(Utf8TextDrawn, ArabicCutIsMeasuredAsShaped)
{
    // Joined heh draws wider than its letters alone, joined beh narrower:
    // the cut must fit as drawn and lose no character that would fit.
    for (unsigned letter : {0x0647u, 0x0628u}) {
        std::string run;
        for (int i = 0; i < 30; ++i)
            run += u8({letter});
        char out[ZV_CUT_OUT];
        ASSERT_EQ(CopyMbStrHandler(dc, run.c_str(), out, 174, sizeof out), 0);
        const std::string got(out);
        SCOPED_TRACE(std::to_string(letter) + " -> " + std::to_string(got.size()));
        // At least one two-byte letter and the two dots; otherwise the slice below would prove
        // nothing.
        ASSERT_GE(got.size(), 4u);
        ASSERT_EQ(got.substr(got.size() - 2), "..");
        EXPECT_LE(drawn(dc, got), 174);
        // Takes off the two bytes of the dots and adds the two of one more letter. If 20 bytes of
        // letters were kept, this measures 22 with the dots, and that must be too wide; otherwise
        // the cut came too early.
        const std::string one_more = run.substr(0, got.size() - 2 + 2) + "..";
        EXPECT_GT(drawn(dc, one_more), 174);
    }
}

TEST_F(Utf8TextDrawn, ZVDrawTextDrawsTheShapedText)
{
    gui_trace_clear();
    GUI_RECT rc{5, 5, 270, 101};
    const std::string salam = u8({0x0633, 0x0644, 0x0627, 0x0645});
    ZVDrawText(dc, salam.c_str(), -1, &rc, 0x128);
    ZVDrawText(dc, "Line 1", -1, &rc, 0x124);
    auto t = gui_trace_entries();
    ASSERT_EQ(t.size(), 2u);
    // The trace holds what was drawn, so Arabic appears shaped and reversed while the format
    // passes through unchanged.
    EXPECT_EQ(hex(t[0].bytes), "EF BB A1 EF BA 8E EF BB A0 EF BA B3");
    EXPECT_EQ(t[0].format, 0x128u);
    EXPECT_EQ(t[1].bytes, "Line 1");
    // The given text is not changed, however long.
    const std::string longer(200, 'a');
    ZVDrawText(dc, longer.c_str(), -1, &rc, 0x124);
    // A 200-byte text is drawn up to 127 bytes, and the string passed in is const, so the cut has
    // to happen on a copy.
    EXPECT_EQ(gui_trace_entries().back().bytes, std::string(127, 'a'));
}

TEST_F(Utf8TextDrawn, InvalidBytesShowAMarkEachAndTheRestFollows)
{
    const std::string marks = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    // Literals are split after an escape because a hex escape takes in every hex digit that
    // follows, and A to F would become part of the byte. An empty drawn_as skips the width
    // comparison.
    struct {
        std::string in, drawn_as;
    } cases[] = {
        {"\xFF\xFE\xFD"
         "ABC",
         marks + "ABC"},
        {"A\xFC"
         "BCDEF",
         "A\xEF\xBF\xBD"
         "BCDEF"}, // a six-byte lead of the old forms
        {"\xE0\x80"
         "AB",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "AB"}, // an overlong form
        {"\xED\xA0\x80"
         "Z",
         marks + "Z"}, // a surrogate
        {u8({0x0633, 0x0644}) + "\xF8"
                                "x",
         ""}, // Arabic and a stray byte
    };
    for (auto &c : cases) {
        SCOPED_TRACE(hex(c.in));
        // Cut to a width, nothing is lost.
        char out[ZV_CUT_OUT];
        // At 400 pixels these short texts fit, so any change in the output would come from the
        // handling of invalid bytes and not from the cut.
        ASSERT_EQ(CopyMbStrHandler(dc, c.in.c_str(), out, 400, sizeof out), 0);
        EXPECT_EQ(hex(out), hex(c.in));
        gui_trace_clear();
        GUI_RECT rc{5, 5, 535, 101};
        ZVDrawText(dc, c.in.c_str(), -1, &rc, 0x124);
        ASSERT_EQ(gui_trace_entries().size(), 1u);
        const std::string bytes = gui_trace_entries()[0].bytes;
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), c.in.back()); // the text goes on to its end
        // As wide as the same text with its marks written out.
        if (!c.drawn_as.empty()) {
            // Widths are compared instead of bytes, so the check holds whether the marks are put
            // in before or during the drawing.
            EXPECT_EQ(gui_get_text_extent(dc, bytes.c_str(), -1, nullptr),
                      gui_get_text_extent(dc, c.drawn_as.c_str(), -1, nullptr));
        }
    }
}

TEST(ShapeTool, PrintsTheShapedBytesAndTheCut)
{
    // The tool is built beside the tests: build/tools/shape.
    const char *tool = "../tools/shape";
    // The path is relative, so the test must be started from its own directory in the build tree.
    ASSERT_EQ(access(tool, X_OK), 0) << "build the shape tool";
    // The doubled backslashes leave the octal escapes to the shell's printf: 330 263 is D8 B3, the
    // first letter. The tool gets one Arabic and one Latin line.
    const std::string cmd = std::string("printf '\\330\\263\\331\\204\\330\\247\\331\\205\\nBob\\n' | ") +
                            tool + " --width 174 --png shape_test.png";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        got += buf;
    EXPECT_EQ(pclose(p), 0);
    // Each input line gives two: the shaping result with the bytes to draw, then the cut text. The
    // cut keeps the reading order of its input, D8 B3 first, while the shaped line starts with the
    // last letter.
    EXPECT_EQ(got, "1 EF BB A1 EF BA 8E EF BB A0 EF BA B3\n"
                   "cut D8 B3 D9 84 D8 A7 D9 85\n"
                   "0 42 6F 62\n"
                   "cut 42 6F 62\n");
    png_image img;
    // libpng's simplified reader expects the structure zeroed, with only the version set, before
    // the first call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, "shape_test.png"));
    EXPECT_EQ(img.width, 540u);
    EXPECT_EQ(img.height, 96u);
    // Only the header was read, so the reader's state is still held and has to be released here.
    png_image_free(&img);
    std::remove("shape_test.png");
}
