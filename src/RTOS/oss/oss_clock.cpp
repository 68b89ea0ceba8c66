// Soft clock: a calendar date advanced by the timer thread once a second,
// its conversions to and from seconds since 1994-01-01 00:00:00, the up-time
// text and the synchronisation from an SNTP server.

#include <cstdio>
#include <mutex>

#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/oss_timer_internal.h"
#include "RTOS/oss/vos/vos.h"

OssTimeHooks g_OssTimeHooks = {};
HOOK_TABLE_REPORT(g_OssTimeHooks);

namespace
{

// Days from 1970-01-01 to 1994-01-01 in seconds: 24 * 365 + 6 leap days = 8766 days, times 86400.
constexpr WORD32 kSecs1970To1994 = 757382400;

// February is rewritten by AddDay for the year the clock stands in, so this table fits the running
// clock only.
BYTE s_aucDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr BYTE s_aucDaysPerLoopMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days by which each month's start exceeds 28 days per earlier month in a common year. March
// starts at 2 * 28 + 3 = 59, which is 31 + 28.
constexpr BYTE s_aucDeltaDays[12] = {0, 3, 3, 6, 8, 11, 13, 16, 19, 21, 24, 26};

T_SYS_CLOCK s_tSysSoftClk{};
std::mutex s_clkLock; // readers copy the clock whole, never half-advanced

bool IsLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

void OSS_SoftClockStart(const T_SYS_CLOCK *clk)
{
    std::lock_guard<std::mutex> g(s_clkLock);
    s_tSysSoftClk = *clk;
}

// Works on the shared clock without locking; the tick path calls it with s_clkLock held. Weekdays
// run from 1 to 7, and 7 is followed by 1.
void AddDay()
{
    T_SYS_CLOCK &c = s_tSysSoftClk;
    s_aucDaysPerMonth[1] = IsLeap(c.wSysYear) ? 29 : 28;
    c.wSysWeek = c.wSysWeek >= 7 ? 1 : static_cast<WORD16>(c.wSysWeek + 1);
    // A month outside 1 to 12 would index past the table, so its length is read as January's.
    const unsigned mon = c.wSysMon >= 1 && c.wSysMon <= 12 ? c.wSysMon : 1;
    if (c.wSysDay < s_aucDaysPerMonth[mon - 1]) {
        c.wSysDay++;
        return;
    }
    c.wSysDay = 1;
    if (c.wSysMon >= 12) {
        c.wSysMon = 1;
        c.wSysYear++;
    } else {
        c.wSysMon++;
    }
}

// Adds one second and carries only as far as needed: 23:59:59 runs through every step and ends in
// AddDay. The caller must hold s_clkLock.
void ModifySoftClk()
{
    T_SYS_CLOCK &c = s_tSysSoftClk;
    // Keeps the overshoot of the elapsed second, so 1010 ms becomes 10 ms instead of being lost.
    c.wMilliSec = c.wMilliSec >= 1000 ? static_cast<WORD16>(c.wMilliSec - 1000) : 0;
    if (++c.wSysSec < 60)
        return;
    c.wSysSec = 0;
    if (++c.wSysMin < 60)
        return;
    c.wSysMin = 0;
    if (++c.wSysHour < 24)
        return;
    c.wSysHour = 0;
    AddDay();
}

void OSS_SoftClockTick()
{
    bool second = false;
    {
        std::lock_guard<std::mutex> g(s_clkLock);
        s_tSysSoftClk.wMilliSec = static_cast<WORD16>(s_tSysSoftClk.wMilliSec + OSS_TickInterval());
        OSS_SoftClockMilliTick(second);
        if (second) {
            Elapse1s++;
            Count1s++;
            ModifySoftClk();
        }
    }
    // Runs after the lock is dropped, because s_clkLock is not recursive and a clock read from in
    // there would deadlock.
    if (second && OSS_AbsAllowed())
        AbsTimerProc();
}

int OSS_GetSysClk(T_SYS_CLOCK *date)
{
    if (date == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(s_clkLock);
    *date = s_tSysSoftClk;
    return 0;
}

int OSS_SetSysClk(const T_SYS_CLOCK *date)
{
    if (date == nullptr)
        return -1;
    T_SYS_CLOCK old{};
    OSS_GetSysClk(&old);
    WORD32 o = 0, n = 0;
    // Absolute timers move by old minus new before the date changes: setting the clock one hour
    // ahead passes -3600. The shift is left out if either date fails to convert.
    if (OSS_ClockToSec(&old, &o) == 0 && OSS_ClockToSec(date, &n) == 0)
        OSS_AbsTimerShift(static_cast<long long>(o) - static_cast<long long>(n));
    std::lock_guard<std::mutex> g(s_clkLock);
    s_tSysSoftClk = *date;
    return 0;
}

// Counts whole days since 1994-01-01, then adds the time of day. 1996-03-01 gives 2 * 365 + 2 * 28
// + 3 = 789, plus one for that year's own leap day, so 790 days.
int OSS_ClockToSec(const T_SYS_CLOCK *date, WORD32 *seconds)
{
    if (date == nullptr || seconds == nullptr)
        return -1;
    const unsigned y = date->wSysYear;
    const unsigned mon = date->wSysMon >= 1 && date->wSysMon <= 12 ? date->wSysMon : 1;
    unsigned leaps = 0;
    // Covers only the years before y, and 1994 itself is not a leap year. The leap day of y counts
    // only after February and is added below.
    for (unsigned i = 1995; i < y; ++i)
        leaps += IsLeap(i) ? 1 : 0;
    unsigned days = (y >= 1994 ? (y - 1994) * 365 : 0) + leaps + (mon - 1) * 28 + s_aucDeltaDays[mon - 1];
    if (IsLeap(y) && mon > 2)
        days++;
    days += date->wSysDay >= 1 ? date->wSysDay - 1u : 0u;
    // Seconds in 32 bits already wrap after 49,710 days, earlier than this 16-bit day count does.
    const WORD16 d16 = static_cast<WORD16>(days);
    *seconds =
        static_cast<WORD32>(d16) * 86400u + date->wSysHour * 3600u + date->wSysMin * 60u + date->wSysSec;
    return 0;
}

// Inverse of OSS_ClockToSec that also works out the weekday. wMilliSec is left as the caller had
// it.
int OSS_SecToClock(T_SYS_CLOCK *date, const WORD32 *seconds)
{
    if (date == nullptr || seconds == nullptr)
        return -1;
    WORD32 days = *seconds / 86400;
    const WORD32 rest = *seconds % 86400;
    // Day 0, 1994-01-01, was a Saturday: (0 + 6) % 7 = 6. The next day gives 0, which is stored as
    // 7 for Sunday.
    const WORD32 wd = (days + 6) % 7;
    date->wSysWeek = static_cast<WORD16>(wd == 0 ? 7 : wd);
    unsigned y = 1994;
    for (;;) {
        const WORD32 len = IsLeap(y) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++y;
    }
    const BYTE *months = IsLeap(y) ? s_aucDaysPerLoopMonth : s_aucDaysPerMonth;
    BYTE plain[12];
    if (!IsLeap(y)) {
        // The live table's February follows the clock's year; conversions use 28.
        for (int i = 0; i < 12; ++i)
            plain[i] = s_aucDaysPerLoopMonth[i];
        plain[1] = 28;
        months = plain;
    }
    unsigned m = 0;
    // Day 59 of a common year loses 31 and then 28, leaving 0 in the third month: 1 March. The
    // bound of 11 keeps the index within December.
    while (m < 11 && days >= months[m]) {
        days -= months[m];
        ++m;
    }
    date->wSysYear = static_cast<WORD16>(y);
    date->wSysMon = static_cast<WORD16>(m + 1);
    date->wSysDay = static_cast<WORD16>(days + 1);
    date->wSysHour = static_cast<WORD16>(rest / 3600);
    date->wSysMin = static_cast<WORD16>(rest % 3600 / 60);
    date->wSysSec = static_cast<WORD16>(rest % 60);
    return 0;
}

void OSS_GetSysUpTimeStr(char *text, std::size_t size)
{
    if (text == nullptr || size == 0)
        return;
    // Read once, so that all four parts come from the same second: 90061 gives 1 day, 1 hour, 1
    // minute and 1 second.
    const WORD32 e = Elapse1s;
    std::snprintf(text, size, "%u day(s) %u hour(s) %u min(s) %u sec(s)", e / 86400, e % 86400 / 3600,
                  e % 3600 / 60, e % 60);
}

// The caller's buffer must hold at least 48 bytes, as no size is passed in.
void GetSysUpTimeStr(char *text)
{
    // The longest text ("49710 day(s) 23 hour(s) 59 min(s) 59 sec(s)") is 43 bytes.
    OSS_GetSysUpTimeStr(text, 48);
}

// Returns the hook's result, or -1 when no hook is set.
int SetLinuxSystemTime(WORD32 seconds1970)
{
    zv_printf("\nSet time [%u] seconds  to linux \n", seconds1970);
    const int rc = g_OssTimeHooks.setSystemTime != nullptr ? g_OssTimeHooks.setSystemTime(seconds1970) : -1;
    if (rc != 0)
        zv_printf("stime failed!");
    return rc;
}

void RTOSSetSoftClock(const T_SYS_CLOCK *date)
{
    if (date == nullptr)
        return;
    T_SYS_CLOCK old{}, now{};
    OSS_GetSysClk(&old);
    WORD32 secs = 0;
    // The trip to seconds and back recomputes the weekday and brings odd fields into range; a day
    // of 0, for instance, becomes 1.
    OSS_ClockToSec(date, &secs);
    Count1s = secs;
    OSS_SecToClock(&now, &secs);
    // Seconds carry no fraction, so the milliseconds of the running clock are kept.
    now.wMilliSec = old.wMilliSec;
    {
        std::lock_guard<std::mutex> g(s_clkLock);
        s_tSysSoftClk = now;
    }
    if (g_OssTimeHooks.lcmAdjustTime != nullptr)
        g_OssTimeHooks.lcmAdjustTime();
    // Hundredths of a second since 1970. The product needs 64 bits: even Count1s = 0 gives
    // 75,738,240,000, and only the low 32 bits go to tickSet.
    const auto ticks = (static_cast<std::uint64_t>(Count1s) + kSecs1970To1994) * 100u;
    tickSet(static_cast<unsigned int>(ticks & 0xFFFFFFFFu));
    zv_printf("<Set SoftClock from %04d-%02d-%02d %02d:%02d:%02d to %04d-%02d-%02d %02d:%02d:%02d>\n",
              old.wSysYear, old.wSysMon, old.wSysDay, old.wSysHour, old.wSysMin, old.wSysSec, now.wSysYear,
              now.wSysMon, now.wSysDay, now.wSysHour, now.wSysMin, now.wSysSec);
}

WORD32 AdjustTimeThruZone(WORD32 seconds)
{
    const OssTimeHooks &h = g_OssTimeHooks;
    // The DHCP offset is in seconds, and 0xFFFFFFFF counts as none. The unsigned addition wraps,
    // so a negative offset works too: 0xFFFF8F80 takes off 28800 s.
    if (h.dhcpOverrideTimeZone != nullptr && h.dhcpOverrideTimeZone() == 1 && h.dhcpTimeOffset != nullptr &&
        h.dhcpTimeOffset() != 0xFFFFFFFF)
        return seconds + h.dhcpTimeOffset();
    // Minutes with 720 standing for no shift, which is also the default. 1200 gives 1200 * 60 -
    // 43200 = 28800 s, eight hours ahead; daylight saving subtracts 39600 instead and so adds an
    // hour.
    const int z = h.timeZone != nullptr ? h.timeZone() : 720;
    if (z > 1500)
        return seconds;
    const bool dst = h.daylightSaving != nullptr && h.daylightSaving() == 1;
    return static_cast<WORD32>(static_cast<long long>(seconds) + z * 60 - (dst ? 39600 : 43200));
}

// Gives the system clock the server's time unshifted, while the caller gets zone-adjusted seconds
// since 1994. A DHCP server address of 0 falls back to the configured one.
int RTOSGetNtpTime(WORD32 *seconds)
{
    const OssTimeHooks &h = g_OssTimeHooks;
    WORD32 server = 0;
    if (h.dhcpOverrideNtp != nullptr && h.dhcpOverrideNtp() == 1 && h.dhcpNtpServer != nullptr)
        server = h.dhcpNtpServer();
    if (server == 0 && h.sntpServer != nullptr)
        server = h.sntpServer();
    char dotted[kDottedQuadSize];
    DottedQuadBytes(&server, dotted);
    zv_printf("NTP Server IP:%s\n", dotted);
    WORD32 t = 0;
    if (h.sntpcTimeGet == nullptr || h.sntpcTimeGet(server, 800, &t) != 0) {
        zv_printf("GetNtpTime from %s fail! reseaon:unknown\n", dotted);
        return -1;
    }
    // Also keeps the subtraction of the same constant below from wrapping.
    if (t <= kSecs1970To1994) {
        zv_printf("GetNtpTime OK, but( <2000 year)err %ld seconds!\n", static_cast<long>(t));
        return -1;
    }
    zv_printf("GetNtpTime OK, %ld seconds\n", static_cast<long>(t));
    SetLinuxSystemTime(t);
    WORD32 s = AdjustTimeThruZone(t - kSecs1970To1994);
    zv_printf("AdjustTimeZone, %d seconds\n", static_cast<int>(s));
    if (seconds != nullptr)
        *seconds = s;
    return 0;
}

// A date set by hand takes precedence: the server is not asked and the status stays as it was.
void RTOSSynNTPTime()
{
    if (g_OssTimeHooks.dateSetByHand != nullptr && g_OssTimeHooks.dateSetByHand() != 0)
        return;
    WORD32 secs = 0;
    if (RTOSGetNtpTime(&secs) != 0) {
        RTOSNtpSynStatus = 0;
        return;
    }
    RTOSNtpSynStatus = 1;
    // Subtracts the smaller from the larger, since an unsigned difference would wrap whenever the
    // clock is ahead of the server.
    const WORD32 diff = secs > Count1s ? secs - Count1s : Count1s - secs;
    // Smaller deviations are left alone, so the clock does not jump at every synchronisation.
    if (diff >= 5) {
        zv_printf("Old Count1s is %u\n", Count1s);
        zv_printf("New Count1s is %u\n", secs);
        T_SYS_CLOCK d{};
        OSS_SecToClock(&d, &secs);
        RTOSSetSoftClock(&d);
    }
}
