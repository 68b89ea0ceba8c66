// The module window: the key page as drawn and shown, page keys, notices,
// line and BLF status, flashing, status LEDs and the screensaver.
#include <algorithm>

#include "screen_window_fixture.h"

namespace
{

using Lines = std::vector<std::string>;

// The code counts keys from 0 and the screen from 1, so the unset key 0 gives an empty cell
// numbered 1. Keys 1 to 3 bring a label to cut, an idle BLF key and an idle line key.
TEST_F(ScreenWindow, FirstPaintDrawsThePageTurnedWithNumbersLabelsAndLeds)
{
    Key(0, 1, DSS_SpeedDial, "A label far too long for a cell", "2001");
    Key(0, 2, DSS_BLF, "Bob", "301");
    Key(0, 3, DSS_Line, "Line", "100", 0);
    BLF_status[2] = 0;
    Paint();
    EXPECT_EQ(timer_flag.load(), 1);
    EXPECT_EQ(Shown(200, 95), Rgb(250, 250, 250)); // cell 0, white
    EXPECT_EQ(Shown(300, 95), Rgb(230, 230, 230)); // cell 1, grey
    EXPECT_EQ(Shown(48, 53), Rgb(200, 200, 200));  // the disc of the empty key 0
    for (int k = 0; k < 20; ++k) {
        const GUI_TRACE_ENTRY *t = Text(std::to_string(k + 1));
        ASSERT_NE(t, nullptr) << k;
        EXPECT_EQ(t->color & 0xFFFFFFu, 0xC8C8C8u);
        EXPECT_EQ(t->format, 0x125u);
        const GUI_RECT &rc = ExtBoard.rc[k];
        EXPECT_EQ(t->rc.left, k % 2 == 0 ? rc.left : rc.right - 25) << k;
        EXPECT_EQ(t->rc.top, rc.top) << k;
    }
    const GUI_TRACE_ENTRY *page = Text("1/2");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ((std::vector<int>{page->rc.left, page->rc.top, page->rc.right, page->rc.bottom}),
              (std::vector<int>{255, 854, 285, 884}));
    // Where the label is cut is left open: a text passes if it keeps the start of the label and
    // ends in two dots.
    bool cut = false;
    for (auto &t : Texts())
        if (t.bytes.size() > 2 && t.bytes.compare(t.bytes.size() - 2, 2, "..") == 0 &&
            t.bytes.rfind("A label", 0) == 0)
            cut = true;
    EXPECT_TRUE(cut);
    // BLF idle: green on (key 2: position 1, red 30, green 31); the line key idle: off.
    const Lines leds = Leds();
    // The top bit of a code goes with switching on: 0x80000000 + 0x1f lights LED 31, while plain
    // 0x1e puts LED 30 out. The codes are searched for because the paint logs other keys' LEDs as
    // well.
    EXPECT_NE(std::find(leds.begin(), leds.end(), "0x8000001f on"), leds.end());
    EXPECT_NE(std::find(leds.begin(), leds.end(), "0x1e off"), leds.end());
}

TEST_F(ScreenWindow, LineStatusDrivesIconsLedsAndTheOtherPagesDot)
{
    Key(0, 0, DSS_Line, "L1", "100", 0);
    Key(0, 1, DSS_Line, "L2", "101", 0);
    Key(1, 4, DSS_Line, "L3", "102", 0);
    Paint();
    // Leds() empties the log it reads, so this call drops what the paint sent and the exact list
    // below holds just the answer to the status.
    Leds();
    Status(EV_GUI_EXP_LINE_STATUS, 0, 0, 1);
    EXPECT_EQ(ExtBoard.line_status[0], 1);
    EXPECT_EQ(Leds(), (Lines{"0x80000003 on", "0x2 off"})); // key 0: red 2, green 3
    // Ringing: the red LED and the icon alternate each tick.
    Status(EV_GUI_EXP_LINE_STATUS, 0, 1, 2);
    Leds();
    Ticks(1);
    Lines one = Leds();
    Ticks(1);
    Lines two = Leds();
    auto has = [](const Lines &l, const char *s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    // The first tick may fall on either phase, so both are accepted here; the next check then
    // demands that the second tick shows the other one.
    EXPECT_TRUE(has(one, "0x4 off") || has(one, "0x80000004 on")); // key 1: position 10, red 4
    EXPECT_NE(has(one, "0x80000004 on"), has(two, "0x80000004 on"));
    // Another page's line key in use: a green dot at the inner edge of cell 4; idle erases it.
    const GUI_POINT dot = ExtBoard.BlfCenter[4];
    const uint32_t before = Shown(dot.x, dot.y);
    Status(EV_GUI_EXP_LINE_STATUS, 1, 4, 1);
    EXPECT_NE(Shown(dot.x, dot.y), before);
    Status(EV_GUI_EXP_LINE_STATUS, 1, 4, 0);
    EXPECT_EQ(Shown(dot.x, dot.y), before);
    // 7 swaps the in-use and held keys of the first page's entries.
    ExtBoard.line_status[0] = 1;
    // A single message naming key 0 must change both entries: 1 (in use) becomes 0 and 3 (held)
    // becomes 1.
    ExtBoard.line_status[1] = 3;
    Status(EV_GUI_EXP_LINE_STATUS, 0, 0, 7);
    EXPECT_EQ(ExtBoard.line_status[0], 0);
    EXPECT_EQ(ExtBoard.line_status[1], 1);
    // Another module number, a key that is not a line key, a page beyond two: ignored.
    Key(0, 5, DSS_SpeedDial);
    Status(EV_GUI_EXP_LINE_STATUS, 0, 5, 1);
    Status(EV_GUI_EXP_LINE_STATUS, 2, 0, 1);
    // Key 0 is idle after the swap, so a foreign module number or a page 2 mistaken for this
    // module's key 0 would show as a 1 in line_status[0].
    ExpansionStatus other{{static_cast<uint16_t>(ExpM_Cfg.ExpNo + 1), 0, 0}, 1, 0, 255};
    Post(EV_GUI_EXP_LINE_STATUS, &other);
    EXPECT_EQ(ExtBoard.line_status[5], 0);
    EXPECT_EQ(ExtBoard.line_status[0], 0);
}

// A key with account 255 has no fixed account: it first shows a text starting with AutoAcc, and
// once a status arrives it shows the AidName entry of the account carried there, here 2.
TEST_F(ScreenWindow, HeldLineBlinksGreenAndAnAutoAccountKeyShowsTheAccountInUse)
{
    Key(0, 0, DSS_Line, "L1", "100", 255);
    std::snprintf(AidName[2], sizeof AidName[2], "Desk");
    Paint();
    bool auto_name = false;
    for (auto &t : Texts())
        auto_name = auto_name || t.bytes.rfind("AutoAcc", 0) == 0;
    EXPECT_TRUE(auto_name);
    Status(EV_GUI_EXP_LINE_STATUS, 0, 0, 3, 2);
    // The trace is cleared after the status was handled, so the "Desk" found below was drawn by
    // the ticks.
    gui_trace_clear();
    Leds();
    Ticks(4);
    EXPECT_EQ(Leds(), (Lines{"0x3 off", "0x80000003 on", "0x3 off", "0x80000003 on"}));
    const GUI_TRACE_ENTRY *name = Text("Desk");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->format, 0x026u);
    AidName[2][0] = '\0';
}

TEST_F(ScreenWindow, AccountsOutsideTheTableDrawUnregistered)
{
    ExtBoard.registered[1] = 1;
    // Account 1 alone is registered. 0 has an entry that is not registered, while 9, 300 and -1
    // must give the same icon without being used as an index. 255 follows any registered account,
    // so it changes with account 1 below.
    const std::pair<int, int> cases[] = {{1, BMP_ONHOOK},       {0, BMP_UNREGISTED},  {9, BMP_UNREGISTED},
                                         {300, BMP_UNREGISTED}, {-1, BMP_UNREGISTED}, {255, BMP_ONHOOK}};
    for (auto [aid, bmp] : cases)
        EXPECT_EQ(GetRegisterBmp(aid), bmp) << aid;
    ExtBoard.registered[1] = 0;
    EXPECT_EQ(GetRegisterBmp(255), BMP_UNREGISTED);
    EXPECT_EQ(GetRegisterAidFlag(), -1);
}

TEST_F(ScreenWindow, BlfStatusAndCustomLedMode)
{
    Key(0, 2, DSS_BLF, "Bob", "301");
    Key(1, 6, DSS_BLF, "Eve", "302");
    Paint();
    Leds();
    Status(EV_GUI_EXP_BLF_STATUS, 0, 2, 0);
    // Idle lights green and then puts red out; busy below reverses both. The lists are compared
    // whole, so the order of the commands counts: the green LED comes first in both.
    EXPECT_EQ(Leds(), (Lines{"0x8000001f on", "0x1e off"}));
    Status(EV_GUI_EXP_BLF_STATUS, 0, 2, 2);
    EXPECT_EQ(Leds(), (Lines{"0x1f off", "0x8000001e on"}));
    const GUI_POINT dot = ExtBoard.BlfCenter[6];
    const uint32_t before = Shown(dot.x, dot.y);
    Status(EV_GUI_EXP_BLF_STATUS, 1, 6, 2); // busy on the other page: a red dot
    EXPECT_NE(Shown(dot.x, dot.y), before);
    // The last argument is the LED value, which the calls above leave at 255. A 5 is stored for
    // key 2 and turns the custom mode on; a single 255 turns it off and sets the whole table back
    // to -1.
    Status(EV_GUI_EXP_BLF_STATUS, 0, 2, 2, 0, 5);
    EXPECT_EQ(ExtBoard.BlfLedMode, 1);
    EXPECT_EQ(ExtBoard.led_status[2], 5);
    Status(EV_GUI_EXP_BLF_STATUS, 0, 2, 2, 0, 255);
    EXPECT_EQ(ExtBoard.BlfLedMode, 0);
    for (int l : ExtBoard.led_status)
        EXPECT_EQ(l, -1);
}

TEST_F(ScreenWindow, VoiceMailBlinksEverySecondTickAndIsRestored)
{
    Key(0, 0, DSS_VoiceMail, "VM", "*97");
    Paint();
    Leds();
    const int32_t on = 1, off = 0;
    Post(EV_GUI_EXP_VOICEMAIL_STATUS, &on);
    // Each phase lasts two ticks: the first tick sends nothing, the second lights LED 3, and the
    // next two together send a single off.
    Ticks(1);
    EXPECT_TRUE(Leds().empty());
    Ticks(1);
    EXPECT_EQ(Leds(), (Lines{"0x80000003 on"})); // the dark phase
    Ticks(2);
    EXPECT_EQ(Leds(), (Lines{"0x3 off"}));
    Post(EV_GUI_EXP_VOICEMAIL_STATUS, &off);
    // The message itself just marks the end with -1; the next tick puts the LED out and sets the
    // flag to 0.
    EXPECT_EQ(ExtBoard.voiceMailFlag, -1);
    Ticks(1);
    EXPECT_EQ(ExtBoard.voiceMailFlag, 0);
    EXPECT_EQ(Leds(), (Lines{"0x3 off"}));
}

TEST_F(ScreenWindow, StatusLedsOfDndForwardRecordAndHoldKeys)
{
    Key(0, 0, DSS_DND);
    Key(0, 1, DSS_Forward, "F", "500");
    Key(0, 2, DSS_Record);
    Key(0, 3, DSS_Hold);
    Paint();
    Leds();
    const int32_t one = 1;
    Post(EV_GUI_EXP_DND_STATUS, &one);
    EXPECT_EQ(Leds(), (Lines{"0x2 off", "0x80000003 on"}));
    // The forward message carries no data: the state is taken from forward_status, so it has to be
    // filled in before the post.
    forward_status.ForwardFlag = 1;
    std::snprintf(forward_status.number, sizeof forward_status.number, "500");
    Post(EV_GUI_EXP_FORWARD_STATUS);
    EXPECT_EQ(Leds(), (Lines{"0x80000005 on"}));
    Post(EV_GUI_EXP_RECORD_STATUS, &one);
    EXPECT_EQ(KeyLedNeedFlash[2].load(), 3);
    EXPECT_EQ(KeyColorNeedFlash[2].load(), 1);
    Leds();
    Post(EV_GUI_EXP_HOLD_STATUS, &one);
    EXPECT_EQ(Leds(), (Lines{"0x80000006 on"})); // key 3: position 11, red 6
    forward_status = Forward_Status{};
}

TEST_F(ScreenWindow, ScreensaverBouncesThenSleepsAndTheFirstKeyOnlyWakes)
{
    // The limit is counted in ticks here: 200 of them without a key start the screensaver, with no
    // real waiting.
    ScreensaverMinute = 200;
    Key(0, 0, DSS_SpeedDial, "S", "1");
    Key(1, 0, DSS_SpeedDial, "T", "2");
    Paint();
    Ticks(200);
    ASSERT_EQ(ExtBoard.ScreenSaverFlag, 1);
    Ticks(1);
    // Black but for one figure of 36 x 36 at the figure's place.
    int lit = 0;
    // Every second pixel is sampled in both directions, so a figure of 36 x 36 covers at most 18 x
    // 18 = 324 samples.
    for (int y = 0; y < SCREEN_H; y += 2)
        for (int x = 0; x < SCREEN_W; x += 2)
            if (Shown(x, y) != Rgb(0, 0, 0))
                ++lit;
    EXPECT_GT(lit, 0);
    EXPECT_LE(lit, 18 * 18);
    const int x0 = ExtBoard.ScreenSaverX;
    Ticks(1);
    EXPECT_EQ(std::abs(ExtBoard.ScreenSaverX - x0), 5);
    // A warning meanwhile becomes the moving text.
    Post(EV_GUI_EXP_CONNECT);
    EXPECT_STREQ(ExtBoard.ScreenSaverBuf, "Connect to phone successfully!");
    Take();
    Ticks(200);
    EXPECT_EQ(ExtBoard.ScreenSeepFlag, 1);
    const Lines leds = Leds();
    EXPECT_NE(std::find(leds.begin(), leds.end(), "sleep"), leds.end());
    EXPECT_NE(Take().find("======After Set LCD brightness is [0] \n"), std::string::npos);
    // The first key wakes only; the second changes the page.
    Post(EV_GUI_PAGE_NEXT);
    EXPECT_EQ(ExtBoard.ScreenSaverFlag, 0);
    EXPECT_EQ(ExtBoard.CurPage, 0);
    Post(EV_GUI_PAGE_NEXT);
    EXPECT_EQ(ExtBoard.CurPage, 1);
    EXPECT_EQ(ExpM_Cfg.ExpPage, 1);
    Ticks(1); // the board wakes at the next tick
    EXPECT_EQ(ExtBoard.ScreenSeepFlag, 0);
    const Lines woke = Leds();
    EXPECT_NE(std::find(woke.begin(), woke.end(), "wake"), woke.end());
}

TEST_F(ScreenWindow, NoticesAndPageKeys)
{
    Key(0, 0, DSS_SpeedDial, "S", "1");
    Paint();
    // An empty other page: the key changes nothing on the screen.
    const std::vector<uint32_t> before(gui_framebuffer(), gui_framebuffer() + SCREEN_W * SCREEN_H);
    Post(EV_GUI_PAGE_NEXT);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), gui_framebuffer()));
    EXPECT_EQ(ExtBoard.CurPage, 0);
    Key(1, 3, DSS_SpeedDial, "P2", "2");
    Post(EV_GUI_PAGE_PREV); // wraps to the last page
    EXPECT_EQ(ExtBoard.CurPage, 1);
    EXPECT_NE(Text("2/2"), nullptr);

    const char *texts[] = {"Check Firmware, Please Wait...", "Provisioning, Please Wait...",
                           "Check Firmware Success!", "Provision Success!", "Upgrade Firmware Fail!"};
    for (int32_t v = 2; v <= 6; ++v) {
        gui_trace_clear();
        Post(EV_GUI_SHOW_INFO, &v);
        const GUI_TRACE_ENTRY *t = Text(texts[v - 2]);
        ASSERT_NE(t, nullptr) << v;
        EXPECT_EQ(t->color & 0xFFFFFFu, 0xE60000u);
    }
    gui_trace_clear();
    const int32_t restart = 0;
    Post(EV_GUI_SHOW_INFO, &restart);
    EXPECT_NE(Text("Restart, Please Wait..."), nullptr);
    EXPECT_EQ(reboot_flag.load(), 1);
    gui_trace_clear();
    // With reboot_flag set the restart notice must stay, so a redraw, a connect and a BLF status
    // leave no text in the trace.
    Post(EV_GUI_EXP_REDRAW);
    Post(EV_GUI_EXP_CONNECT);
    Status(EV_GUI_EXP_BLF_STATUS, 1, 3, 2);
    EXPECT_TRUE(Texts().empty()); // nothing is drawn until the next paint
    Paint();
    EXPECT_EQ(reboot_flag.load(), 0);
    EXPECT_FALSE(Texts().empty());
}

TEST_F(ScreenWindow, PhotoNoticeEndsTheScreensaverAndTheFigureBouncesAtTheEdges)
{
    ScreensaverMinute = 3;
    Paint();
    Ticks(3);
    ASSERT_EQ(ExtBoard.ScreenSaverFlag, 1);
    // X starts at 540 - 41 - 2 = 497, two pixels short of 499, so one step of 5 crosses that limit
    // and Xplus changes sign.
    ExtBoard.ScreenSaverX = SCREEN_W - 41 - 2;
    ExtBoard.Xplus = 5;
    Ticks(1); // reaches the right edge: turns back
    EXPECT_EQ(ExtBoard.Xplus, -5);
    // One step down gives 925, where a figure 36 high would end at 961, past the 960 rows of the
    // screen.
    ExtBoard.ScreenSaverY = 920;
    ExtBoard.Yplus = 5;
    Ticks(1);
    EXPECT_EQ(ExtBoard.Yplus, -5);
    gui_trace_clear();
    const int32_t seven = 7;
    Post(EV_GUI_SHOW_INFO, &seven);
    EXPECT_EQ(ExtBoard.ScreenSaverFlag, 0);
    EXPECT_NE(Text("1/2"), nullptr); // the page is back
}

TEST_F(ScreenWindow, LinkLossWarnsNotesAndClosesTheDownlink)
{
    Key(0, 0, DSS_Line, "L1", "100", 0);
    Paint();
    // The line is put in use by hand and both logs are emptied, so the cleared status, the texts
    // and the switch entry below come from the link loss.
    ExtBoard.line_status[0] = 1;
    gui_trace_clear();
    host::board_log_clear();
    Post(EV_GUI_EXP_UNCONNECT);
    EXPECT_EQ(ExtBoard.line_status[0], 0);
    const GUI_TRACE_ENTRY *w = Text("Can not connect to phone!");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((std::vector<int>{w->rc.left, w->rc.top, w->rc.right, w->rc.bottom}),
              (std::vector<int>{5, 389, 535, 533}));
    EXPECT_EQ(w->format, 0x125u);
    const std::string note =
        "Note: Pls ensure the phone pc port is set to \"Connect to Expansion Module\". This setting can be "
        "found in "
        "the phone menu under \"Settings>>Advanced Settings>>Network>>PC Port\" or in the web GUI under "
        "\"Network>>PC Port\"";
    // Text() rebuilds the list it points into at each call, so w is no longer valid after this
    // line and its fields have to be checked before it.
    const GUI_TRACE_ENTRY *n = Text(note);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->format, 0x004u);
    EXPECT_EQ(CloseDownlinkDelay.load(), 10);
    EXPECT_FALSE(host::board_log(host::BoardLog::Switch).empty());
}

} // namespace
