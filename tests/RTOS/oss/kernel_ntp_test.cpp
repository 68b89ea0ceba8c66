// Soft clock synchronisation from an SNTP server and the time-zone shift.
#include "kernel_fixture.h"

#include "RTOS/oss/oss_timer.h"

namespace
{

// Holds both the answers the time hooks give and what the kernel did with them: setTo and lcmTold
// are written by the hooks, the rest is set by the tests. It is global because the hooks are
// lambdas without captures.
struct Fake {
    int byHand = 0;
    int ok = 0;
    WORD32 secs1970 = 0;
    int zone = 720;
    int dst = 0;
    int dhcpZone = 0;
    WORD32 dhcpOffset = 0xFFFFFFFF;
    WORD32 setTo = 0;
    int lcmTold = 0;
} g_fake;

// Resets g_fake and the hook table before filling them, since both outlive a single test.
void UseFake()
{
    g_fake = Fake{};
    g_OssTimeHooks = OssTimeHooks{};
    g_OssTimeHooks.dateSetByHand = [] { return g_fake.byHand; };
    // The loopback address in network byte order, as a little-endian host stores it; the printed
    // server line confirms the order.
    g_OssTimeHooks.sntpServer = [] { return WORD32{0x0100007F}; };
    g_OssTimeHooks.sntpcTimeGet = [](WORD32, int, WORD32 *t) {
        *t = g_fake.secs1970;
        return g_fake.ok;
    };
    g_OssTimeHooks.timeZone = [] { return g_fake.zone; };
    g_OssTimeHooks.daylightSaving = [] { return g_fake.dst; };
    g_OssTimeHooks.dhcpOverrideTimeZone = [] { return g_fake.dhcpZone; };
    g_OssTimeHooks.dhcpTimeOffset = [] { return g_fake.dhcpOffset; };
    g_OssTimeHooks.setSystemTime = [](WORD32 s) {
        g_fake.setTo = s;
        return 0;
    };
    g_OssTimeHooks.lcmAdjustTime = [] { g_fake.lcmTold++; };
}

class KernelNtp : public KernelTest
{
  protected:
    void TearDown() override
    {
        // The hooks are removed before the kernel stops, so neither the shutdown nor a later test
        // runs on the fake answers.
        g_OssTimeHooks = OssTimeHooks{};
        KernelTest::TearDown();
    }
};

TEST_F(KernelNtp, TimeZoneShift)
{
    UseFake();
    // The zone is in minutes with 720 for UTC: 780 gives (780 - 720) * 60 = 3600 s and 600 gives
    // -7200 s. Summer time adds another 3600. A usable DHCP offset, in seconds, replaces the
    // zone's shift, and a zone of 1501 shifts nothing.
    struct {
        int zone, dst, dhcpZone;
        WORD32 offset;
        WORD32 in, out;
    } cases[] = {
        {720, 0, 0, 0xFFFFFFFF, 100000, 100000},  // UTC
        {780, 0, 0, 0xFFFFFFFF, 100000, 103600},  // UTC+1
        {780, 1, 0, 0xFFFFFFFF, 100000, 107200},  // UTC+1, summer time
        {600, 0, 0, 0xFFFFFFFF, 100000, 92800},   // UTC-2
        {1501, 0, 0, 0xFFFFFFFF, 100000, 100000}, // no zone
        {780, 0, 1, 7200, 100000, 107200},        // DHCP's offset wins
        {780, 0, 1, 0xFFFFFFFF, 100000, 103600},  // DHCP gave none
    };
    for (auto c : cases) {
        g_fake.zone = c.zone;
        g_fake.dst = c.dst;
        g_fake.dhcpZone = c.dhcpZone;
        g_fake.dhcpOffset = c.offset;
        EXPECT_EQ(AdjustTimeThruZone(c.in), c.out) << c.zone << " " << c.dst;
    }
}

TEST_F(KernelNtp, SynchronisationSetsTheSoftClock)
{
    UseFake();
    const T_SYS_CLOCK start{2026, 1, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(OSS_TestStart(&start), 0u);

    g_fake.byHand = 1;
    // The calls below leave 0 or 1, so a 7 that survives shows the status was not touched.
    RTOSNtpSynStatus = 7;
    RTOSSynNTPTime(); // a date set by hand is left alone
    EXPECT_EQ(RTOSNtpSynStatus, 7);

    g_fake.byHand = 0;
    g_fake.ok = -1;
    RTOSSynNTPTime();
    EXPECT_EQ(RTOSNtpSynStatus, 0);

    g_fake.ok = 0;
    // Exactly the first second of 1994, the start of the soft clock's count, is still refused.
    g_fake.secs1970 = 757382400; // not after 1994-01-01
    RTOSSynNTPTime();
    EXPECT_EQ(RTOSNtpSynStatus, 0);

    // 2000-03-01 01:02:03 UTC, shown in UTC+1.
    g_fake.secs1970 = 951872523;
    g_fake.zone = 780;
    StdoutCapture out;
    RTOSSynNTPTime();
    const std::string text = out.Take();
    EXPECT_EQ(RTOSNtpSynStatus, 1);
    // The system clock is given UTC, while the soft clock holds local time: 01:02:03 becomes
    // 02:02:03.
    EXPECT_EQ(g_fake.setTo, 951872523u);
    EXPECT_EQ(g_fake.lcmTold, 1);
    T_SYS_CLOCK now{};
    OSS_GetSysClk(&now);
    EXPECT_EQ(now.wSysYear, 2000);
    EXPECT_EQ(now.wSysMon, 3);
    EXPECT_EQ(now.wSysDay, 1);
    EXPECT_EQ(now.wSysHour, 2);
    EXPECT_EQ(now.wSysMin, 2);
    EXPECT_EQ(now.wSysSec, 3);
    EXPECT_EQ(now.wSysWeek, 3);
    // Local seconds since 1994-01-01: 194490123 + 3600 = 194493723.
    EXPECT_EQ(Count1s, 951872523u - 757382400u + 3600u);
    // The tick counter is set to local seconds since 1970 at 100 ticks each. 951876123 * 100 does
    // not fit in 32 bits, so only the low part, 698331788, remains.
    EXPECT_EQ(tickGet(),
              static_cast<unsigned>((static_cast<unsigned long long>(Count1s) + 757382400u) * 100u));
    EXPECT_NE(text.find("NTP Server IP:127.0.0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<Set SoftClock from 2026-01-01 00:00:00 to 2000-03-01 02:02:03>\n"),
              std::string::npos);

    // Within 5 s of the soft clock nothing is set again.
    g_fake.secs1970 += 4;
    RTOSSynNTPTime();
    EXPECT_EQ(g_fake.lcmTold, 1);
    // Puts the counter back, so later tests do not start from this large value.
    tickSet(0);
}

} // namespace
