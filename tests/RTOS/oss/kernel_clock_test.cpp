// Soft clock: conversions, advance over days, months and years, up time.
#include "kernel_fixture.h"

#include "RTOS/oss/oss_timer.h"

namespace
{

// Tests the soft clock from two sides. The conversions between a date and the seconds since the
// start of 1994 are compared with known dates and with each other, and the running clock is
// stepped by the harness in ticks of 10 ms to see its carries. Stepping needs OSS_TestStart first,
// and a further start time in the same test needs OSS_TestReset before it, which also sets the up
// time counters back.
T_SYS_CLOCK Clock(WORD16 y, WORD16 mo, WORD16 d, WORD16 h = 0, WORD16 mi = 0, WORD16 s = 0)
{
    return T_SYS_CLOCK{y, mo, d, h, mi, s, 0, 0};
}

TEST(KernelClock, SecondsToDate)
{
    // 5097600 seconds are 59 days, the 31 of January and 28 of February, so they end on 1 March.
    // In the last row 3723 is 3600 + 2 * 60 + 3, hence 01:02:03.
    struct {
        WORD32 secs;
        T_SYS_CLOCK want;
        // Runs from 1 for Monday to 7 for Sunday; 1 January 1994 was a Saturday.
        WORD16 week;
    } cases[] = {
        {0, Clock(1994, 1, 1), 6},
        {86400, Clock(1994, 1, 2), 7},
        {2 * 86400, Clock(1994, 1, 3), 1},
        {5097600, Clock(1994, 3, 1), 2},
        {86399, Clock(1994, 1, 1, 23, 59, 59), 6},
        // 1996-02-29 (leap day) and 2000-03-01
        {(365 + 365 + 31 + 28) * 86400u, Clock(1996, 2, 29), 4},
        {(6 * 365 + 1 + 31 + 29) * 86400u + 3723, Clock(2000, 3, 1, 1, 2, 3), 3},
    };
    for (auto c : cases) {
        T_SYS_CLOCK got{};
        ASSERT_EQ(OSS_SecToClock(&got, &c.secs), 0);
        EXPECT_EQ(got.wSysYear, c.want.wSysYear) << c.secs;
        EXPECT_EQ(got.wSysMon, c.want.wSysMon) << c.secs;
        EXPECT_EQ(got.wSysDay, c.want.wSysDay) << c.secs;
        EXPECT_EQ(got.wSysHour, c.want.wSysHour) << c.secs;
        EXPECT_EQ(got.wSysMin, c.want.wSysMin) << c.secs;
        EXPECT_EQ(got.wSysSec, c.want.wSysSec) << c.secs;
        EXPECT_EQ(got.wSysWeek, c.week) << c.secs;
    }
    EXPECT_EQ(OSS_SecToClock(nullptr, nullptr), -1);
    EXPECT_EQ(OSS_ClockToSec(nullptr, nullptr), -1);
}

TEST(KernelClock, ConversionsRoundTripFrom1994To2130)
{
    // 32 bits of seconds last 49710 days, into February 2130, so 2129 is the last year that fits
    // completely.
    for (WORD16 y = 1994; y <= 2129; ++y) {
        for (WORD16 mo = 1; mo <= 12; ++mo) {
            for (WORD16 d : {WORD16{1}, WORD16{15}, WORD16{28}}) {
                T_SYS_CLOCK c = Clock(y, mo, d, 13, 47, 9);
                WORD32 s = 0;
                ASSERT_EQ(OSS_ClockToSec(&c, &s), 0);
                T_SYS_CLOCK back{};
                ASSERT_EQ(OSS_SecToClock(&back, &s), 0);
                ASSERT_EQ(back.wSysYear, y);
                ASSERT_EQ(back.wSysMon, mo);
                ASSERT_EQ(back.wSysDay, d);
                ASSERT_EQ(back.wSysHour, 13);
                ASSERT_EQ(back.wSysSec, 9);
            }
        }
    }
    // Every day of a leap year and of the years around 2100 (not leap).
    for (WORD32 day = 0; day < 1500; ++day) {
        // The bases are 1 January 1996, after two plain years, and 1 January 2100, after 106 years
        // with 26 leap days. The second exceeds a signed 32 bit integer, so the u suffix is
        // needed.
        for (WORD32 base : {WORD32{(2 * 365) * 86400u}, WORD32{(106 * 365 + 26) * 86400u}}) {
            WORD32 s = base + day * 86400u;
            T_SYS_CLOCK c{};
            OSS_SecToClock(&c, &s);
            WORD32 back = 0;
            OSS_ClockToSec(&c, &back);
            ASSERT_EQ(back, s) << c.wSysYear << "-" << c.wSysMon << "-" << c.wSysDay;
        }
    }
}

TEST_F(KernelTest, SoftClockAdvancesOverMidnightAndLeapDays)
{
    struct {
        T_SYS_CLOCK start;
        T_SYS_CLOCK want;
    } cases[] = {
        {Clock(2024, 2, 28, 23, 59, 59), Clock(2024, 2, 29)},
        {Clock(2023, 2, 28, 23, 59, 59), Clock(2023, 3, 1)},
        {Clock(2026, 12, 31, 23, 59, 59), Clock(2027, 1, 1)},
        {Clock(2026, 4, 30, 23, 59, 59), Clock(2026, 5, 1)},
        {Clock(2026, 6, 15, 10, 59, 59), Clock(2026, 6, 15, 11)},
    };
    for (auto c : cases) {
        OSS_TestReset();
        ASSERT_EQ(OSS_TestStart(&c.start), 0u);
        // 99 ticks are 990 ms, so the second must not have changed yet; the tick after that
        // carries into all the larger fields.
        OSS_TestStepTicks(99);
        T_SYS_CLOCK now{};
        OSS_GetSysClk(&now);
        EXPECT_EQ(now.wSysSec, c.start.wSysSec);
        EXPECT_EQ(now.wMilliSec, 990);
        OSS_TestStepTicks(1);
        OSS_GetSysClk(&now);
        EXPECT_EQ(now.wSysYear, c.want.wSysYear);
        EXPECT_EQ(now.wSysMon, c.want.wSysMon);
        EXPECT_EQ(now.wSysDay, c.want.wSysDay);
        EXPECT_EQ(now.wSysHour, c.want.wSysHour);
        EXPECT_EQ(now.wSysSec, 0);
        EXPECT_EQ(now.wMilliSec, 0);
    }
    // The week day starts at 0 and becomes 1 at the first midnight.
    T_SYS_CLOCK now{};
    OSS_GetSysClk(&now);
    EXPECT_EQ(now.wSysWeek, 0);
    struct tm tm {
    };
    CURRENT_CLOCK(&tm);
    // The year is the full number, not counted from 1900 as in the C library, while June is 5. The
    // week day is one less than the clock's, so 0 becomes -1.
    EXPECT_EQ(tm.tm_year, 2026);
    EXPECT_EQ(tm.tm_mon, 5);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_wday, -1);
    EXPECT_EQ(Elapse1s, 1u);
    EXPECT_EQ(Count10ms, 100u);
}

TEST_F(KernelTest, UpTimeText)
{
    ASSERT_EQ(OSS_TestStart(), 0u);
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. The last row is the largest count that 32
    // bits hold.
    struct {
        WORD32 secs;
        const char *text;
    } cases[] = {
        {0, "0 day(s) 0 hour(s) 0 min(s) 0 sec(s)"},
        {90061, "1 day(s) 1 hour(s) 1 min(s) 1 sec(s)"},
        {0xFFFFFFFF, "49710 day(s) 6 hour(s) 28 min(s) 15 sec(s)"},
    };
    for (auto c : cases) {
        Elapse1s = c.secs;
        char text[64] = "";
        GetSysUpTimeStr(text);
        EXPECT_STREQ(text, c.text);
    }
    Elapse1s = 0;
    // A null pointer has to be accepted without a write.
    GetSysUpTimeStr(nullptr);
    OSS_TestStepTicks(100);
    char text[64];
    GetSysUpTimeStr(text);
    EXPECT_STREQ(text, "0 day(s) 0 hour(s) 0 min(s) 1 sec(s)");
}

} // namespace
