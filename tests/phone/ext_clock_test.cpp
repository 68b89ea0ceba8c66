// System time, the screen clock and the time-zone table.
#include <ctime>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_timer.h"
#include "host/clock.h"
#include "screen_fixture.h"

namespace
{

// Checks the time-zone table, the setting of the system time from text, and the screen clock that
// LCMAdjustTime sets and LCMClockAdvance moves on by a second. A last test pins the constant or
// echoed answers of a group of hooks. The clock tests share globals and the host's list of clock
// settings, so they reset them at the start and again at the end.
TEST(ScreenClock, TimeZoneIndexGivesOffsetPlus720)
{
    // Index 0 gives 60, which is -660 minutes plus 720. Indices from 105 up give 0, including the
    // largest unsigned value, which is what -1 turns into.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 60}, {1, 120}, {2, 120}, {32, 660}, {41, 780}, {104, 1500}, {105, 0}, {0xFFFFFFFFu, 0},
    };
    for (auto [index, minutes] : cases)
        EXPECT_EQ(IndexTransTimeZone(index), minutes) << index;
    for (uint32_t i = 33; i <= 40; ++i)
        EXPECT_EQ(IndexTransTimeZone(i), 720) << i;
}

TEST(ScreenClock, SystemTimeIsTakenByPositionAsLocalTime)
{
    host::clock_settings_clear();
    char text[] = "2024-02-29 13:45:07";
    SetSystemTime(text);
    // A letter among the digits and a text without its time must both be dropped: the list below
    // holds one setting, that of the first text.
    char bad[] = "2024-0x-29 13:45:07";
    SetSystemTime(bad);
    char shorter[] = "2024-02-29";
    SetSystemTime(shorter);
    ASSERT_EQ(host::clock_settings().size(), 1u);
    std::time_t t = host::clock_settings()[0];
    // Converting back with localtime_r makes the check independent of the machine's zone. tm_year
    // counts from 1900 and tm_mon from 0, hence 124 and 1.
    std::tm lt{};
    localtime_r(&t, &lt);
    EXPECT_EQ(lt.tm_year, 124);
    EXPECT_EQ(lt.tm_mon, 1);
    EXPECT_EQ(lt.tm_mday, 29);
    EXPECT_EQ(lt.tm_hour, 13);
    EXPECT_EQ(lt.tm_min, 45);
    EXPECT_EQ(lt.tm_sec, 7);
    host::clock_settings_clear();
}

TEST(ScreenClock, ClockAdvancesAndANewDayIsRecomputedFromTheCounter)
{
    ExtBoardResetForTest();
    T_SYS_CLOCK start{2024, 3, 9, 23, 59, 58, 6, 0};
    LCMAdjustTime(100, &start); // before the board starts: the start-up copy
    EXPECT_EQ(LCMDataStart.LCMCount1s, 100u);
    EXPECT_EQ(LCMData.LCMCount1s, 0u);
    // Zero marks the board as started, so the next LCMAdjustTime goes to LCMData instead of
    // LCMDataStart.
    LCMDataInitialflag = 0;
    WORD32 secs = 0;
    // The counter must match the calendar time here, because the new date at midnight is worked
    // out from the counter.
    OSS_ClockToSec(&start, &secs);
    LCMAdjustTime(secs, &start);
    LCMClockAdvance();
    EXPECT_EQ(LCMData.Clock.wSysSec, 59);
    EXPECT_EQ(LCMData.Clock.wSysHour, 23);
    LCMClockAdvance(); // 23:59:59 -> the next day through the counter
    T_SYS_CLOCK want{};
    WORD32 next = secs + 2;
    TIME_TO_CLOCK(&next, &want);
    EXPECT_EQ(LCMData.LCMCount1s, next);
    EXPECT_EQ(LCMData.Clock.wSysDay, 10);
    EXPECT_EQ(LCMData.Clock.wSysHour, 0);
    EXPECT_EQ(LCMData.Clock.wSysSec, 0);
    EXPECT_EQ(LCMData.Clock.wSysWeek, want.wSysWeek);
    // The counter 5 does not belong to 10:59:59, so reaching 11:00 shows that within a day the
    // clock fields carry by themselves.
    T_SYS_CLOCK mid{2024, 3, 9, 10, 59, 59, 6, 0};
    LCMAdjustTime(5, &mid);
    LCMClockAdvance();
    EXPECT_EQ(LCMData.Clock.wSysHour, 11);
    EXPECT_EQ(LCMData.Clock.wSysMin, 0);
    ExtBoardResetForTest();
}

TEST(ScreenHooks, NeutralAnswers)
{
    EXPECT_STREQ(UpdateExpMKeyShowStr("k"), "k");
    EXPECT_EQ(CheckTarLegal("x.tar"), -1);
    EXPECT_EQ(OldTimeZoneTransToNew(17), 17);
    EXPECT_EQ(SaveToCSVFile("f"), 1);
    EXPECT_EQ(CheckSettedWebLanguage(), -1);
    EXPECT_EQ(GetWebLanguageFile(0), nullptr);
    EXPECT_EQ(DeviceRebootNote(3), 3);
    EXPECT_EQ(AddScreenPhoto(4), 4);
    EXPECT_EQ(CheckStopGuiVolume(6), 6);
    ActionURLAddItemTag item{};
    EXPECT_EQ(GetActionURLAddItem(1, &item), -1);
    EXPECT_EQ(GetRingToneID("201"), 0);
}

} // namespace
