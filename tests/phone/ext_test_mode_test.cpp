// The hidden test and maintenance screens: the menu, the key test, the
// confirmations and their actions, information, screensaver and brightness,
// and the log pages.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "BSP/board.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "phone/ext_test.h"
#include "screen_window_fixture.h"

namespace
{

using Lines = std::vector<std::string>;

// Walks through the hidden test screens by posting key messages and checks the mode number, texts,
// pixels, LED lines and log output. Every test of this fixture starts in the menu, where test_mode
// is 100; opening menu item k sets it to k + 1, and the left key leads back. The recorders for
// LEDs, texts and log add up until drained, so tests empty them before the step they want to
// observe. Settings and reboot requests are global and are reset around each test.
class TestScreens : public ScreenWindow
{
  protected:
    // The base comes first because it provides the window and the root folder. The stores are
    // cleared before the menu opens, so a telnet or watchdog setting from another test cannot
    // change the questions asked.
    void SetUp() override
    {
        ScreenWindow::SetUp();
        CfgStoreResetForTest();
        BoardRebootResetForTest();
        Paint();
        Menu();
    }
    // Runs in the opposite order to SetUp: the global stores are reset while the base fixture
    // still stands.
    void TearDown() override
    {
        BoardRebootResetForTest();
        CfgStoreResetForTest();
        ScreenWindow::TearDown();
    }
    // Opens the menu and throws away the LED lines, texts and log text this caused, so that a test
    // sees only its own steps.
    static void Menu()
    {
        Post(EV_GUI_KEYPAD_ALARM);
        Leds();
        gui_trace_clear();
        Take();
    }
    static void Right() { Post(EV_GUI_PAGE_NEXT); }
    static void Left() { Post(EV_GUI_PAGE_PREV); }
    static void Grid(int k) { Post(EV_GUI_KEY + k); }
    // Goes from key to position through IdxTrans, then to the LED value. The green LED of a key is
    // the value after its red one.
    static int Red(int k) { return LedRedValue[IdxTrans[k]]; }
    // The last state of an LED value in the lines: 1 on, 0 off, -1 not switched.
    static int State(const Lines &l, int value)
    {
        char on[32], off[32];
        // An on line carries the top bit and an off line does not: value 6 gives "0x80000006 on"
        // and "0x6 off".
        std::snprintf(on, sizeof on, "%#x on", 0x80000000u | static_cast<unsigned>(value));
        std::snprintf(off, sizeof off, "%#x off", static_cast<unsigned>(value));
        // Searches from the end because a key's LEDs may go off and on again within one step; the
        // last line decides.
        for (auto it = l.rbegin(); it != l.rend(); ++it) {
            if (*it == on)
                return 1;
            if (*it == off)
                return 0;
        }
        // Kept apart from 0, so a check for 0 demands a real off line and fails if the LED was
        // left alone.
        return -1;
    }
    static void ExpectKeyLeds(const Lines &l, int k, int red, int green)
    {
        EXPECT_EQ(State(l, Red(k)), red) << "red of key " << k;
        EXPECT_EQ(State(l, Red(k) + 1), green) << "green of key " << k;
    }
    static void ExpectText(const std::string &s, GUI_RECT rc, unsigned format)
    {
        // The assertion below leaves only this helper when the text is missing; the calling test
        // goes on.
        const GUI_TRACE_ENTRY *t = Text(s);
        ASSERT_NE(t, nullptr) << s;
        EXPECT_EQ((std::vector<int>{t->rc.left, t->rc.top, t->rc.right, t->rc.bottom}),
                  (std::vector<int>{rc.left, rc.top, rc.right, rc.bottom}))
            << s;
        EXPECT_EQ(t->format, format) << s;
        // The top byte of the colour is masked off, so only the 24 colour bits are compared.
        EXPECT_EQ(t->color & 0xFFFFFFu, 0xE6E6E6u) << s;
    }
    // A grid row across both columns: row 9 reaches from the left of cell 18 to the right of cell
    // 19.
    static GUI_RECT Row(int n)
    {
        return {ExtBoard.rc[2 * n].left, ExtBoard.rc[2 * n].top, ExtBoard.rc[2 * n + 1].right,
                ExtBoard.rc[2 * n + 1].bottom};
    }
    // Returns the raw bytes of the saved settings file. A missing file gives an empty string, so a
    // search that must find nothing also passes without one.
    std::string CfgFile() const
    {
        std::ifstream f(root_->file("/tmp/cfg.bin"), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(TestScreens, ComboOneOpensTheMenuInTheGridAndTheLeftKeyGoesBack)
{
    // SetUp has already opened the menu; it is left here because opening it is what this test
    // observes.
    Left();
    Key(0, 0, DSS_SpeedDial, "Alice", "2001");
    Paint();
    Leds();
    gui_trace_clear();
    Take();
    Post(EV_GUI_KEYPAD_SET); // combination 2: only its log line
    EXPECT_EQ(Take(), "--------KEYPAD_SET------------\n");
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(test_mode.load(), 0);
    Post(EV_GUI_KEYPAD_ALARM);
    EXPECT_EQ(Take(), "--------KEYPAD_ALARM------------\n");
    EXPECT_EQ(test_mode.load(), 100);
    const auto texts = Texts();
    for (int k = 0; k < 18; ++k) {
        // Labels keep 20 pixels from the outer edge: cell 0 starts at 20 instead of 0, cell 1 ends
        // at 520 instead of 540.
        GUI_RECT rc = ExtBoard.rc[k];
        (k % 2 == 0 ? rc.left : rc.right) += k % 2 == 0 ? 20 : -20;
        const unsigned fmt = k % 2 == 0 ? 0x124u : 0x126u;
        // Labels too long for their cell end in ".." (the menu's own check of that is elsewhere).
        const std::string label = TestMode[k];
        // A shortened label is matched by its part before the dots, and its box, format and colour
        // must fit too.
        const bool drawn = std::any_of(texts.begin(), texts.end(), [&](const GUI_TRACE_ENTRY &t) {
            const bool same = t.bytes == label || (t.bytes.size() > 2 && t.bytes.ends_with("..") &&
                                                   label.starts_with(t.bytes.substr(0, t.bytes.size() - 2)));
            return same && t.rc.left == rc.left && t.rc.top == rc.top && t.rc.right == rc.right &&
                   t.rc.bottom == rc.bottom && t.format == fmt && (t.color & 0xFFFFFFu) == 0xE6E6E6u;
        });
        EXPECT_TRUE(drawn) << k;
    }
    // 18 labels and the hint in the last row, with nothing else drawn.
    EXPECT_EQ(texts.size(), 19u);
    ExpectText("Press Leftkey back to work mode.", Row(9), 0x125);
    const Lines leds = Leds();
    for (int k = 0; k < 20; ++k)
        ExpectKeyLeds(leds, k, 1, 1);
    // Blue but for the outlines (and the texts).
    const GUI_RECT &c = ExtBoard.rc[4];
    // Three pixels in from the corner is fill, while the left and top edges are outline. The last
    // row is one field, so the middle line at x 270 is fill as well.
    EXPECT_EQ(Shown(c.left + 3, c.top + 3), Rgb(0, 0, 230));
    EXPECT_EQ(Shown(c.left, c.top + 40), Rgb(100, 100, 100));
    EXPECT_EQ(Shown(c.left + 40, c.top), Rgb(100, 100, 100));
    EXPECT_EQ(Shown(270, Row(9).top + 5), Rgb(0, 0, 230));
    // Again in the menu: only the log line.
    gui_trace_clear();
    Post(EV_GUI_KEYPAD_ALARM);
    EXPECT_TRUE(Texts().empty());
    Left();
    EXPECT_EQ(test_mode.load(), 0);
    // Seeing the label again proves that the key page was redrawn, not just that the mode changed.
    EXPECT_NE(Text("Alice"), nullptr);
}

TEST_F(TestScreens, KeyTestCyclesPatternsAndEachKeysLeds)
{
    Grid(1);
    EXPECT_EQ(test_mode.load(), 2);
    ExpectText("Press any BLF key to test key", {0, 200, 540, 300}, 0x125);
    ExpectText("Press right key to test screen&led.", {0, 350, 540, 400}, 0x125);
    ExpectText("Press Leftkey back to the main window of Testmode.", {100, 800, 440, 900}, 0x129);
    // What one press of the right key must give: the state of the red and green LEDs on all 20
    // keys, and the colour filling the screen.
    struct Pattern {
        int red, green;
        uint32_t colour; // 0: the text screen
    };
    // Nine presses in a row: LEDs off, red, green, both, then four plain screens with the LEDs
    // off, and at the end the text screen again.
    const Pattern patterns[] = {{0, 0, 0},
                                {1, 0, 0},
                                {0, 1, 0},
                                {1, 1, 0},
                                {0, 0, Rgb(255, 0, 0)},
                                {0, 0, Rgb(0, 255, 0)},
                                {0, 0, Rgb(0, 0, 255)},
                                {0, 0, Rgb(255, 255, 255)},
                                {0, 0, 0}};
    int n = 1;
    for (const Pattern &p : patterns) {
        // Drained before the press, so an expected 0 means that this press itself sent the off
        // line.
        Leds();
        gui_trace_clear();
        Right();
        const Lines l = Leds();
        for (int k = 0; k < 20; ++k)
            ExpectKeyLeds(l, k, p.red, p.green);
        const uint32_t want = p.colour != 0 ? p.colour : Rgb(0, 0, 230);
        // Points near two opposite corners and in the middle, to show that the fill covers the
        // whole panel.
        for (auto [x, y] : {std::pair{3, 3}, {270, 480}, {536, 956}})
            EXPECT_EQ(Shown(x, y), want) << "pattern " << n;
        EXPECT_EQ(Texts().empty(), p.colour != 0) << "pattern " << n;
        ++n;
    }
    // One key three times: red, green, off; the others untouched.
    const int want[3][2] = {{1, 0}, {0, 1}, {0, 0}};
    for (auto &w : want) {
        Grid(7);
        const Lines l = Leds();
        ExpectKeyLeds(l, 7, w[0], w[1]);
        // Exactly the two lines of key 7, one per LED, so no other key was switched.
        EXPECT_EQ(l.size(), 2u);
    }
    Left();
    EXPECT_EQ(test_mode.load(), 100);
}

TEST_F(TestScreens, ConfirmationsAskAndTheRightKeyActs)
{
    // A null question means that only the answer line is drawn, and a null switch_line that no
    // switch command may be sent.
    struct Case {
        int key;
        const char *question, *result, *log, *switch_line;
    };
    const Case cases[] = {
        {2, "Are you sure to Reboot the expand?", "Reboot device...",
         "############## Need reboot type 1 ###########\n", nullptr},
        {3, "Are you sure to Restart the expand?", "Restart system...",
         "############## Need reboot type 4 ###########\n", nullptr},
        {4, "Are you sure to Reset GUI?", "Reset GUI...", "", nullptr},
        {5, "Are you sure to Reset LCD ?", "Reset LCD...", "HW_RESOURCE_CTL USE_NET_IOCTL_REINIT_LCD cmd \n",
         "2323 0 0 0"},
        {6, nullptr, "Reset RTL8367...", "HW_RESOURCE_CTL RTL8367_IOCTL_REINIT cmd \n", "2321 0 0 0"},
        {11, "Watchdog is now disabled, enable it?", "Ok", "", nullptr},
        {13, nullptr, "Ok", "", nullptr},
    };
    for (const Case &c : cases) {
        Grid(c.key);
        EXPECT_EQ(test_mode.load(), c.key + 1) << c.key;
        if (c.question != nullptr)
            ExpectText(c.question, {0, 700, 540, 800}, 0x129);
        ExpectText("No                               Yes", {0, 800, 540, 900}, 0x129);
        // The count catches an extra text, such as a question shown for an item that has none.
        EXPECT_EQ(Texts().size(), c.question != nullptr ? 2u : 1u) << c.key;
        EXPECT_EQ(Shown(5, 5), Rgb(0, 0, 200));
        gui_trace_clear();
        // Cleared after the question is on screen, so the log and switch lines compared below come
        // from the right key alone.
        host::board_log_clear();
        Take();
        Right();
        ExpectText(c.result, {0, 700, 540, 800}, 0x129);
        EXPECT_EQ(Take(), c.log) << c.key;
        const Lines sw = host::board_log(host::BoardLog::Switch);
        EXPECT_EQ(sw, c.switch_line ? Lines{c.switch_line} : Lines{}) << c.key;
        // The reboot and restart items leave a request behind; it is withdrawn so that the next
        // item starts without one.
        BoardRebootResetForTest();
        Left();
        EXPECT_EQ(test_mode.load(), 100);
        gui_trace_clear();
    }
}

TEST_F(TestScreens, TelnetToggleStoresTheAutoDialCommand)
{
    // The order matters: the second question says "enabled" only because the first step has
    // switched telnet on.
    const struct {
        const char *question, *stored;
        int flag;
    } steps[] = {{"Telnet is now disabled, enable it?", "&P4210=enabletelnet", 1},
                 {"Telnet is now enabled, disable it?", "&P4210=disabletelnet", 0}};
    for (auto &s : steps) {
        Grid(10);
        EXPECT_NE(Text(s.question), nullptr) << s.question;
        Right();
        EXPECT_NE(Text("Ok"), nullptr);
        // Looks in the saved file rather than in memory, so it also proves that the setting was
        // written out.
        EXPECT_NE(CfgFile().find(s.stored), std::string::npos) << s.stored;
        EXPECT_EQ(GetTelnetFlag(), s.flag);
        Left();
        gui_trace_clear();
    }
    // A command the setter refuses is neither stored nor saved.
    EXPECT_EQ(SetOffhookAutoDial("x&P1=2"), -1);
    // Settings are stored as "&P4210=value", so a value with its own "&P1=" would read like a
    // second setting.
    EXPECT_EQ(CfgFile().find("x&P1"), std::string::npos);
    EXPECT_EQ(GetWatchdogFlag(), 0);
}

TEST_F(TestScreens, InformationShowsAddressMacVersionsMemoryAndUpTime)
{
    Grid(0);
    EXPECT_EQ(test_mode.load(), 1);
    ExpectText(std::string("IP: ") + CfgGetWanIPStr(), {100, 200, 440, 250}, 0x125);
    char text[200] = {};
    // The expected text comes from the same hook the screen relies on, so the test fits whatever
    // machine it runs on.
    gCfgNetworkHooks.GetNetIfEthaddr(text);
    ExpectText(text, {100, 250, 440, 300}, 0x125);
    // The versions are listed backwards: the row at 400 shows number 2, the one at 500 shows
    // number 0.
    for (int i = 0; i < 3; ++i) {
        // Emptied each time so that the text of the row before cannot stand in for a missing one.
        text[0] = '\0';
        GetVerShowStr(text, static_cast<unsigned>(2 - i), sizeof text);
        ExpectText(text, {100, 400 + 50 * i, 440, 450 + 50 * i}, 0x125);
    }
    // Free memory and up time change from run to run, so only their place and, for memory, the
    // form of the text are checked.
    bool memory = false, up = false;
    for (auto &t : Texts()) {
        if (std::regex_match(t.bytes, std::regex("Free memory: [1-9][0-9]* KB")))
            memory = t.rc.top == 600 && t.rc.bottom == 650;
        if (t.rc.top == 700 && t.rc.bottom == 800)
            up = !t.bytes.empty();
    }
    EXPECT_TRUE(memory);
    EXPECT_TRUE(up);
    ExpectText("Press Leftkey back to the main window of Testmode.", {100, 800, 440, 900}, 0x129);
    EXPECT_EQ(Shown(5, 5), Rgb(0, 0, 200));
    // The right key changes the page without drawing it.
    Key(1, 0, DSS_SpeedDial, "B", "1");
    gui_trace_clear();
    Right();
    EXPECT_EQ(ExtBoard.CurPage, 1);
    EXPECT_TRUE(Texts().empty());
    // The first press returns to the menu and the second to the key page, where "2/2" shows that
    // the page chosen unseen has taken effect.
    Left();
    Left();
    EXPECT_NE(Text("2/2"), nullptr);
}

TEST_F(TestScreens, ScreensaverChoicesSetTheDelayAndLightTheirKey)
{
    Grid(16);
    EXPECT_EQ(test_mode.load(), 17);
    for (int k = 0; k < 14; ++k) {
        // An empty entry is a cell without a choice, so there is no text to look for.
        if (ScreensaverString[k][0] != '\0') {
            EXPECT_NE(Text(ScreensaverString[k]), nullptr) << k;
        }
    }
    ExpectText("Please select screen time, Now is 10 minutes", Row(8), 0x125);
    ExpectText("Press Leftkey back to previous window.", Row(9), 0x125);
    // The hour is taken from the text itself and compared with its Day or Night word, so the test
    // holds at any time: 19:59 must say Day and 20:00 Night.
    bool clock = false;
    for (auto &t : Texts()) {
        std::smatch m;
        if (std::regex_match(t.bytes, m,
                             std::regex("Now the time is ([0-9]{2}):[0-9]{2}, (Day|Night) time"))) {
            const int h = std::stoi(m[1]);
            clock = (h >= 8 && h <= 19) == (m[2] == "Day");
        }
    }
    EXPECT_TRUE(clock);
    // Key 2 is lit because it stands for the 10 minutes in force at the start.
    ExpectKeyLeds(Leds(), 2, 1, 1);
    gui_trace_clear();
    Grid(0);
    // The delay is counted in ticks, 200 for one minute against 2000 for ten.
    EXPECT_EQ(ScreensaverMinute.load(), 200);
    EXPECT_EQ(ScreensaverEnable.load(), 1);
    Lines l = Leds();
    ExpectKeyLeds(l, 2, 0, 0);
    ExpectKeyLeds(l, 0, 1, 1);
    EXPECT_NE(Text("Please select screen time, Now is 1 minute"), nullptr);
    // The current choice again: nothing at all.
    gui_trace_clear();
    Grid(0);
    EXPECT_TRUE(Leds().empty());
    EXPECT_TRUE(Texts().empty());
    // Key 6 turns the screensaver off. The delay still gets a valid value, 2000, so
    // ScreensaverEnable is what tells off from on.
    Grid(6);
    EXPECT_EQ(ScreensaverMinute.load(), 2000);
    EXPECT_EQ(ScreensaverEnable.load(), 0);
    Leds();
    // Key 12 is a toggle apart from the delay choices; its LEDs follow DayNightMode.
    for (int on : {1, 0}) {
        Grid(12);
        EXPECT_EQ(DayNightMode, on);
        ExpectKeyLeds(Leds(), 12, on, on);
    }
    Grid(9); // no choice
    EXPECT_TRUE(Leds().empty());
}

TEST_F(TestScreens, BrightnessChoiceSetsTheLcdOnce)
{
    Grid(17);
    EXPECT_EQ(test_mode.load(), 18);
    ExpectText("Please select LCD brightness, Now is 50", Row(8), 0x125);
    ExpectKeyLeds(Leds(), 4, 1, 1);
    Take();
    Grid(9);
    const std::string log = Take();
    // Only the start of the line is compared, since the old register value is not fixed by this
    // test.
    EXPECT_NE(log.find("======Before Set LCD brightness is ["), std::string::npos);
    EXPECT_NE(log.find("======After Set LCD brightness is [30] \n"), std::string::npos);
    // Key 9 selects mode 10, one more than its index, and the register then reads 30.
    EXPECT_EQ(LCDBrightnessMode, 10u);
    const Lines l = Leds();
    ExpectKeyLeds(l, 4, 0, 0);
    ExpectKeyLeds(l, 9, 1, 1);
    // Neither the brightness already set nor a cell without a choice may reach the LCD: no log
    // line and no LED change.
    Grid(9);
    Grid(12); // no choice
    EXPECT_EQ(Take(), "");
    EXPECT_TRUE(Leds().empty());
}

TEST(ScreensaverMode, ThePhonesSettingChoosesTheDelayAndEnables)
{
    // Modes 1 to 6 have their own delay. Anything else, here 7, 0 and -1, falls back to the 2000
    // ticks of mode 3.
    const std::pair<int, int> cases[] = {{1, 200},   {2, 1000}, {3, 2000}, {4, 4000}, {5, 6000},
                                         {6, 12000}, {7, 2000}, {0, 2000}, {-1, 2000}};
    for (auto [mode, ticks] : cases) {
        // Switched off before each call, so the 1 checked below must come from SetScreensaverMode.
        ScreensaverEnable = 0;
        SetScreensaverMode(mode);
        EXPECT_EQ(ScreensaverMinute.load(), ticks) << mode;
        EXPECT_EQ(ScreensaverEnable.load(), 1) << mode;
        EXPECT_EQ(ScreensaverChoice(), mode >= 1 && mode <= 6 ? mode : 3) << mode;
    }
    // No fixture cleans up after this test, so it puts the screen globals back itself.
    ExtScreenResetForTest();
}

TEST_F(TestScreens, LogPagesShowTheLastPageThenOlderAndNewerAndStandStill)
{
    std::string all;
    // Stops between 1234 and 1500 bytes, because a line is far shorter than 266. With 500 bytes to
    // a page that makes pages 0 and 1 full and page 2 partly filled.
    for (int i = 0; all.size() < 1234; ++i) {
        const std::string line = "log line " + std::to_string(i) + " .........................\n";
        ModifyLCDLog(line.c_str());
        all += line;
    }
    const std::size_t len = all.size();
    // Finds the log text by its box and format, because its content is what the test wants to
    // learn. "(none)" cannot equal a page, so a missing text fails the comparison.
    auto shown = [&]() -> std::string {
        for (auto &t : Texts())
            if (t.format == 0x004 && t.rc.left == 5 && t.rc.top == 5 && t.rc.right == 530 &&
                t.rc.bottom == 950)
                return t.bytes;
        return "(none)";
    };
    Grid(7);
    EXPECT_EQ(test_mode.load(), 8);
    Right();
    EXPECT_EQ(ShowLogFlagGet(), 1);
    EXPECT_EQ(shown(), all.substr(1000));
    // The log stands still while it is on screen: this line is dropped, and the length stays at
    // len.
    ModifyLCDLog("while shown\n");
    EXPECT_EQ(LcdLogPage(nullptr, nullptr), static_cast<int>(len));
    // Older to the first page, then nothing; newer to the last, then nothing.
    const int keys[] = {17, 17, 17, 19, 19, 19};
    const char *want[] = {"1", "0", nullptr, "1", "2", nullptr};
    for (int i = 0; i < 6; ++i) {
        gui_trace_clear();
        Grid(keys[i]);
        if (want[i] == nullptr) {
            EXPECT_TRUE(Texts().empty()) << i;
            continue;
        }
        // The digit is the page number, so "1" starts at byte 500; substr cuts the last page short
        // at the end of the log.
        const std::size_t from = static_cast<std::size_t>(want[i][0] - '0') * 500;
        EXPECT_EQ(shown(), all.substr(from, 500)) << i;
    }
    Left();
    EXPECT_EQ(ShowLogFlagGet(), 0);
    ModifyLCDLog("after\n");
    // Only the 6 bytes of "after\n" were added, so the line sent while the log was shown was not
    // kept for later.
    EXPECT_EQ(LcdLogPage(nullptr, nullptr), static_cast<int>(len + 6));
}

TEST_F(TestScreens, AShortLogHasOnePageAndThePageKeysDoNothing)
{
    ModifyLCDLog("one short line\n");
    Grid(7);
    Right();
    EXPECT_NE(Text("one short line\n"), nullptr);
    // Both start at -1 so that the zeros below must have been written by LcdLogPage.
    int cur = -1, last = -1;
    LcdLogPage(&cur, &last);
    EXPECT_EQ(cur, 0);
    EXPECT_EQ(last, 0);
    // With page 0 both first and last, neither page key has anywhere to go, so no text may be
    // drawn after this.
    gui_trace_clear();
    Grid(17);
    Grid(19);
    EXPECT_TRUE(Texts().empty());
}

} // namespace
