// Key board, LED flashing and hook through the host back-end of "/dev/expand".
#include "board_fixture.h"

using host::BoardLog;
using Lines = std::vector<std::string>;

namespace
{
// n calls of the 10 ms LED engine.
void led_ticks(int n)
{
    for (int i = 0; i < n; ++i)
        LedPro10ms();
}
} // namespace

TEST_F(BoardTest, KeypadOpensOnlyWhenTheNodeExists)
{
    EXPECT_EQ(init_keypad(), -1);
    EXPECT_EQ(Out(), "Can't open KEYPAD device.\n");
    EXPECT_EQ(fd_keypad, -1);
    EXPECT_EQ(GetKeyState(), 0xFFFF); // every request on the closed board fails
    node("expand");
    EXPECT_EQ(init_keypad(), 0);
    EXPECT_GE(fd_keypad, 0);
}

TEST_F(BoardTest, RawKeyValuesTranslateByTheTableOnly)
{
    struct {
        unsigned raw;
        int code;
    } table[] = {{0x41, 0x50},  {0x60, 0x55},   {0x88, 0x59},    {0xA0, 0x26},   {0x101, 0x30},
                 {0x110, 0x2C}, {0x201, 0x2B},  {0x210, 0x27},   {0x389, 0x65},  {0x38B, 0x67},
                 {0x38D, 0x66}, {0x399, 0x64},  {0x10041, 0x50}, // taken as 16 bits
                 {0, 0xFFFF},   {0x40, 0xFFFF}, {0x43, 0xFFFF},  {0x400, 0xFFFF}};
    for (const auto &c : table)
        EXPECT_EQ(return_key_vlaue(c.raw), c.code) << std::hex << c.raw;
}

TEST_F(BoardTest, KeyTimelineFollowsTheReadsAndTheGrowingFile)
{
    node("expand");
    ASSERT_EQ(init_keypad(), 0);
    std::ofstream keys(file("/dev/expand.keys"));
    keys << "41 30\n" << std::flush;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(GetKeyState());
    EXPECT_EQ(seen, (std::vector<int>{0x50, 0x50, 0x50, 0xFFFF}));
    keys << "0 20\n399 10\n21" << std::flush; // the cut line waits for its end
    seen.clear();
    for (int i = 0; i < 5; ++i)
        seen.push_back(GetKeyState());
    EXPECT_EQ(seen, (std::vector<int>{0xFFFF, 0xFFFF, 0x64, 0xFFFF, 0xFFFF}));
    keys << "0 20\n" << std::flush;
    EXPECT_EQ(GetKeyState(), 0x27);
    host::board_keys_push(0x42, 1); // in-process script after the file's lines
    EXPECT_EQ(GetKeyState(), 0x27);
    EXPECT_EQ(GetKeyState(), 0x51);
}

TEST_F(BoardTest, KeyLedFlashAlternatesOffAndTheColourEveryPeriod)
{
    node("expand");
    ASSERT_EQ(init_keypad(), 0);
    ReqKeyLedFlash(5, 2, 0); // period 0 becomes 1
    led_ticks(9);
    EXPECT_TRUE(log(BoardLog::Leds).empty());
    led_ticks(1); // next 100 ms step: both LEDs of key 5 (position 12: 8 and 9) off
    EXPECT_EQ(log(BoardLog::Leds), (Lines{"0x8 off", "0x9 off"}));
    led_ticks(10);
    EXPECT_EQ(log(BoardLog::Leds), (Lines{"0x8 off", "0x9 off", "0x80000008 on"}));
    led_ticks(10);
    EXPECT_EQ(log(BoardLog::Leds).size(), 5u);

    host::board_log_clear();
    StopKeyLedFlash(5);
    ReqKeyLedFlash(20, 2, 1); // no such key
    led_ticks(50);
    EXPECT_TRUE(log(BoardLog::Leds).empty());
}

TEST_F(BoardTest, LongPeriodIsCutToFiveSecondsAndColoursSwitchInOrder)
{
    node("expand");
    ASSERT_EQ(init_keypad(), 0);
    ReqKeyLedFlash(0, 3, 80); // key 0: position 0, red 2 green 3
    led_ticks(10);
    EXPECT_EQ(log(BoardLog::Leds).size(), 2u); // off at once
    led_ticks(49 * 10);
    EXPECT_EQ(log(BoardLog::Leds).size(), 2u);
    led_ticks(10); // 50 steps later: green, then red
    Lines want{"0x2 off", "0x3 off", "0x80000003 on", "0x80000002 on"};
    EXPECT_EQ(log(BoardLog::Leds), want);
    EXPECT_EQ(KeyLedNeedFlash[0].load(), 50);
}

TEST_F(BoardTest, StandInKeyLedsMapBothPagesOntoTheKeyPositions)
{
    node("expand");
    ASSERT_EQ(init_keypad(), 0);
    BoardLedRedOnOff(1, 1);    // position 10: red 4
    BoardLedGreenOnOff(21, 1); // second page, same key: green 5
    BoardSetLedOff(19);        // position 19: 24, 25
    BoardLedRedOnOff(40, 1);   // beyond both pages
    BoardLedRedOnOff(-1, 1);
    EXPECT_EQ(log(BoardLog::Leds), (Lines{"0x80000004 on", "0x80000005 on", "0x18 off", "0x19 off"}));
    host::board_log_clear();
    gBoardHooks.LED_RED_ON_OFF = [](int, int) {}; // the screen's own, once it is in
    BoardLedRedOnOff(1, 1);
    EXPECT_TRUE(log(BoardLog::Leds).empty());
}

TEST_F(BoardTest, MessageLedChangesOneStepLaterThanTheKeyLeds)
{
    ReqMsgLedFlash(1, 2);
    // The first change comes at the next step, then every third step (period + 1).
    std::vector<int> changes;
    for (int step = 1; step <= 7; ++step) {
        int before = Msg2LedInvertFlag.load();
        led_ticks(10);
        if (Msg2LedInvertFlag.load() != before)
            changes.push_back(step);
    }
    EXPECT_EQ(changes, (std::vector<int>{1, 4, 7}));
    SetMSGLedStatus(153);
    SetMSGLedStatus(0x10062);
    EXPECT_EQ(Out(), "Set MSG Led Status: error flag 0x62\n");
}

TEST_F(BoardTest, SleepWakeAndBacklightReachTheirNodes)
{
    node("expand");
    ASSERT_EQ(init_keypad(), 0);
    ExpSleepIn();
    ExpSleepOut();
    EXPECT_EQ(log(BoardLog::Leds), (Lines{"sleep", "wake"}));
    lcd_open_backlight(); // no node: nothing
    node("zv_lcd");
    lcd_open_backlight();
    lcd_close_backlight();
    EXPECT_EQ(log(BoardLog::Lcd), (Lines{"2", "3"}));
    std::ifstream f(file("/dev/expand.leds"));
    std::string a, b;
    f >> a >> b;
    EXPECT_EQ(b, "sleep"); // the file has the time first
}
