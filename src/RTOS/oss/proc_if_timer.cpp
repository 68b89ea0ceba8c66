// Process interface: timers, clock, restart request and the stand-ins of
// absent features.
#include <sys/time.h>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_print.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos.h"

int NeedReboot = 0;
// Bits gather here through g_SetProtocolVersion, which only adds to them.
WORD32 g_ProtocolVersion = 0;

namespace
{

// What the timer service's set calls return when no timer was set.
constexpr WORD16 kNoTimer = 0xFFFF;

// Callers of this interface test for 0, which cannot be mistaken for a timer since ids start at
// 200.
WORD32 IdOrZero(WORD16 id)
{
    return id == kNoTimer ? 0 : id;
}

// Counts of 10 ms are ticks of the timer service.
WORD32 CountsToTicks(WORD32 counts)
{
    return counts;
}

// Field conventions mirror CURRENT_CLOCK, so a struct tm filled there converts back unchanged:
// tm_year is the full year with no 1900 offset, tm_mon 0 becomes month 1, and tm_wday 0 becomes
// weekday 1, Monday. Returns false for a null pointer, leaving the clock untouched.
bool ToClock(const struct tm *when, T_SYS_CLOCK *c)
{
    if (when == nullptr)
        return false;
    *c = T_SYS_CLOCK{};
    c->wSysYear = static_cast<WORD16>(when->tm_year);
    c->wSysMon = static_cast<WORD16>(when->tm_mon + 1);
    c->wSysDay = static_cast<WORD16>(when->tm_mday);
    c->wSysHour = static_cast<WORD16>(when->tm_hour);
    c->wSysMin = static_cast<WORD16>(when->tm_min);
    c->wSysSec = static_cast<WORD16>(when->tm_sec);
    c->wSysWeek = static_cast<WORD16>(when->tm_wday + 1);
    return true;
}

WORD32 g_randomSeed = 118;

} // namespace

// One-shot timer: 50 counts expire after 500 ms. The result is the timer id to hand to
// EXTRA_KILL_TIMER, or 0 when none was set.
WORD32 EXTRA_SET_TIMER(WORD32 counts, BYTE timerNo, WORD32 extra)
{
    if (timerNo > 8) {
        zv_printf(" EXTRA_SET_TIMER check TimerNo Error!\n");
        return 0;
    }
    return IdOrZero(OSS_SetRelTimerTicks(timerNo, CountsToTicks(counts), extra));
}

WORD32 EXTRA_KILL_TIMER(WORD32 tid)
{
    // The upper bound is exclusive. A 0 kept from a failed set call is turned away here and does
    // not reach the service.
    if (tid < OSS_FIRST_TIMER_ID || tid >= OSS_TIMER_BLOCKS) {
        zv_printf(" EXTRA_KILL_TIMER check Tmid Error!\n");
        return ERR_TIMERERROR;
    }
    return OSS_KillTimerExtra(tid) == 0 ? WORD32{0} : WORD32{ERR_TIMERERROR};
}

// Takes no user value: the timer carries OSS_NAMED_TIMER_USER instead, and KILL_TIMER stops it by
// number.
WORD32 SET_TIMER(WORD32 counts, BYTE timerNo)
{
    if (timerNo > 8) {
        zv_printf(" SET_TIMER check TimerNo Error!\n");
        return 0;
    }
    return IdOrZero(OSS_SetRelTimerTicks(timerNo, CountsToTicks(counts), OSS_NAMED_TIMER_USER));
}

WORD32 KILL_TIMER(BYTE timerNo)
{
    if (timerNo > 8) {
        zv_printf(" KILL_TIMER check TimerNo Error!\n");
        return 0;
    }
    return OSS_KillTimer(timerNo) == 0 ? WORD32{0} : WORD32{ERR_TIMERERROR};
}

// Same contract as EXTRA_SET_TIMER, but the timer repeats.
WORD32 EXTRA_SET_EVERY_TIMER(WORD32 counts, BYTE timerNo, WORD32 extra)
{
    if (timerNo > 8) {
        zv_printf(" EXTRA_SET_EVERY_TIMER check TimerNo Error!\n");
        return 0;
    }
    return IdOrZero(OSS_SetLoopTimerTicks(timerNo, CountsToTicks(counts), extra));
}

WORD32 SET_ABS_TIMER(const struct tm *when, BYTE timerNo)
{
    if (timerNo > 8) {
        zv_printf(" SET_ABS_TIMER check TimerNo Error!\n");
        return 0;
    }
    T_SYS_CLOCK c;
    // A null time gives 0, the same answer as a timer that could not be set.
    if (!ToClock(when, &c))
        return 0;
    return IdOrZero(OSS_SetAbsTimer(timerNo, &c, OSS_NAMED_TIMER_USER));
}

WORD32 EXTRA_SET_ABS_TIMER(const struct tm *when, BYTE timerNo, WORD32 extra)
{
    if (timerNo > 8) {
        zv_printf(" EXTRA_SET_ABS_TIMER check TimerNo Error!\n");
        return 0;
    }
    T_SYS_CLOCK c;
    if (!ToClock(when, &c))
        return 0;
    return IdOrZero(OSS_SetAbsTimer(timerNo, &c, extra));
}

int CURRENT_CLOCK(struct tm *now)
{
    if (now == nullptr)
        return 0;
    T_SYS_CLOCK c{};
    OSS_GetSysClk(&c);
    now->tm_year = c.wSysYear; // the full year
    // The clock counts months and weekdays from 1, struct tm from 0: January is 1 there and 0
    // here.
    now->tm_mon = c.wSysMon - 1;
    now->tm_mday = c.wSysDay;
    now->tm_wday = c.wSysWeek - 1; // Monday 0 .. Sunday 6
    now->tm_hour = c.wSysHour;
    now->tm_min = c.wSysMin;
    now->tm_sec = c.wSysSec;
    return 0;
}

int CURRENT_TIME(WORD32 *seconds)
{
    // Ticks are 10 ms, so 1234 ticks read as 12; the count is of ticks, not calendar time.
    if (seconds != nullptr)
        *seconds = tickGet() / 100;
    return 0;
}

void TIME_TO_CLOCK(const WORD32 *seconds, T_SYS_CLOCK *clock)
{
    if (clock == nullptr || seconds == nullptr)
        return;
    OSS_SecToClock(clock, seconds);
}

WORD32 CURTICK()
{
    return tickGet();
}

void DELAYTASK(WORD32 n)
{
    // Widened before multiplying: in 32 bits the microseconds would overflow from n = 429497,
    // about 71 minutes.
    r_usleep(static_cast<long long>(n) * 10000);
}

void reset()
{
    // Set before the hook runs, so code reached from it already sees the restart pending; with no
    // hook the flag alone records the request.
    NeedReboot = 5222;
    if (gOssHooks.NEED_REBOOT != nullptr)
        gOssHooks.NEED_REBOOT(4);
}

// ---- absent features -------------------------------------------------------

void reStartIAD() {}
int IAD_verstr(char *)
{
    return 0;
}
int Firm_verstr(char *)
{
    return 0;
}

int GetAuthTestSrvchgFlag(char *flag)
{
    if (flag != nullptr)
        *flag = 1;
    return 0;
}

void InitDebugPrintf(WORD32 address, WORD16 port)
{
    InitPrintByUdp(0, address, port);
}
int g_GetCurDHCPFlag()
{
    return 0;
}
int g_GetBootVer()
{
    return 0;
}

// Moves the previous seed up one byte and adds the current 10 ms slice of the second, 0 to 99.
// From 118 at 250000 microseconds: 118 * 256 + 25 = 30233.
WORD32 g_GetRandomSeed()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    g_randomSeed = g_randomSeed * 256 + static_cast<WORD32>(tv.tv_usec / 10000);
    return g_randomSeed;
}

int g_GetHostIpByName(char *)
{
    return 0;
}
int g_GetHostNameByIp(WORD32, char *)
{
    return 0;
}
void g_SetProtocolVersion(WORD32 bits)
{
    g_ProtocolVersion |= bits;
}
// Returns the matching bits, not 0 or 1: with 0x5 stored, asking for 0x4 gives 0x4 and asking for
// 0x2 gives 0.
WORD32 g_GetProtocolVersion(WORD32 bits)
{
    return g_ProtocolVersion & bits;
}
