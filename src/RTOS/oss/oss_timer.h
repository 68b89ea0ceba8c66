// Timer service: the 256-slot timing wheel of one-shot and periodic timers,
// the absolute timers, the expiry messages and the per-second soft clock.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"
#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/vos/vos_types.h"

inline constexpr WORD32 OSS_TIMER_BLOCKS = 500;
inline constexpr WORD16 OSS_FIRST_TIMER_ID = 200; // ids below are never handed out
inline constexpr WORD16 OSS_WHEEL_SLOTS = 256;
inline constexpr WORD32 OSS_NAMED_TIMER_USER = 0xFFFFFFFF;

enum : BYTE { OSS_TIMER_ONCE = 0, OSS_TIMER_SYN = 1, OSS_TIMER_LOOP = 16, OSS_TIMER_EXPIRED = 255 };
enum : BYTE { OSS_TMCB_FREE = 0, OSS_TMCB_REL = 1, OSS_TMCB_ABS = 2 };

struct T_TMCB {
    WORD32 dwLoopCounter;
    WORD32 Pno;
    WORD32 dwPara;
    WORD32 dwRemainSec;
    WORD16 TimerId;
    WORD16 PreTimer;
    WORD16 NextTimer;
    WORD16 wQuePosition;
    WORD16 wTimerNo;
    BYTE ucType;
    BYTE ucUseType;
};

// Kernel name of the expiry data.
struct T_TIMER_MSG {
    WORD32 dwPara;
    WORD32 wTimerId;
    BYTE wTimerNo;
    BYTE ucIsValid;
    WORD16 padw;
};
static_assert(sizeof(T_TIMER_MSG) == 12, "expiry data is 12 bytes");

struct T_NAMED_TIMER {
    BYTE ucUsed;
    BYTE aucName[30];
    WORD16 wMacro;
    WORD32 dwLength;
};
extern T_NAMED_TIMER g_aNamedTimer[OSS_TIMER_BLOCKS];

// Counters read elsewhere.
extern WORD32 Count10ms; // ticks seen by the timer thread
extern WORD32 Elapse1s;  // seconds since start
extern WORD32 Count1s;   // soft-clock seconds
extern int RTOSNtpSynStatus;

int InitTimer();
void TickProc();
int TimerProc();
// One tick of timer work (step of TimerProc after its wait). With wait the
// timer lock is waited for instead of tried (manual ticks in tests).
void OSS_TimerTick(bool waitForLock);

WORD16 SetRelTimer(WORD16 number, WORD32 lengthMs, BYTE type, WORD32 user, WORD32 pno);
WORD16 SetRelTimerTicks(WORD16 number, WORD32 ticks, BYTE type, WORD32 user, WORD32 pno);
WORD16 SetAbsTimer(WORD16 number, const T_SYS_CLOCK *date, BYTE type, WORD32 user, WORD32 pno);
int KillTimerByTimerId(WORD32 id);
WORD16 OSS_SetRelTimer(WORD16 number, WORD32 lengthMs, WORD32 user);
WORD16 OSS_SetRelTimerTicks(WORD16 number, WORD32 ticks, WORD32 user);
WORD16 OSS_SetLoopTimer(WORD16 number, WORD32 lengthMs, WORD32 user);
WORD16 OSS_SetLoopTimerTicks(WORD16 number, WORD32 ticks, WORD32 user);
WORD16 OSS_SetAbsTimer(WORD16 number, const T_SYS_CLOCK *date, WORD32 user);
WORD16 OSS_SetPreDefTimer(WORD32 row, WORD16 number, WORD32 user);
int OSS_KillTimer(WORD16 number);
int OSS_KillTimerExtra(WORD32 id);
// Under the timer lock, in a tick: the expiry of block id, sent once the tick
// frees the lock.
void SendTimerMsg(WORD16 id);
// Tests: called after each expiry is sent, with its receiver (null: none).
void OSS_TimerExpirySentForTest(void (*sent)(WORD32 pno));
void ResetLoopTimer(WORD16 id);
void AbsTimerProc();
WORD32 GetTickCounter();
T_TMCB *GetTMCBPtrByIndex(WORD32 index);
WORD32 OSS_RunningTimers();
void OSS_ShowTimeInfo();
int OSS_SetSysClkRate(int rate);

// Soft clock.
void ModifySoftClk();
void AddDay();
int OSS_GetSysClk(T_SYS_CLOCK *date);
int OSS_SetSysClk(const T_SYS_CLOCK *date);
int OSS_ClockToSec(const T_SYS_CLOCK *date, WORD32 *seconds);
int OSS_SecToClock(T_SYS_CLOCK *date, const WORD32 *seconds);
int ClockInterval(const T_SYS_CLOCK *date, const T_SYS_CLOCK *base, WORD32 *seconds);
void RTOSSetSoftClock(const T_SYS_CLOCK *date);
int SetLinuxSystemTime(WORD32 seconds1970);
void GetSysUpTimeStr(char *text);
// Writes at most size bytes (the checked form of GetSysUpTimeStr).
void OSS_GetSysUpTimeStr(char *text, std::size_t size);

// SNTP synchronisation (caller not started in this program).
void RTOSSynNTPTime();
int RTOSGetNtpTime(WORD32 *seconds);
WORD32 AdjustTimeThruZone(WORD32 seconds);

// What the synchronisation reads from the configuration, the network view,
// the SNTP client, the screen and the system clock; filled by their owners.
// clang-format off
#define OSS_TIME_HOOKS_SLOTS(X) \
    X(dateSetByHand, int()) /* CfgGetDateSettingFlag */ \
    X(dhcpOverrideNtp, int()) /* CfgDHCPOverrideNTP */ \
    X(dhcpNtpServer, WORD32()) /* DHCP's SNTP server (network order), 0 none */ \
    X(sntpServer, WORD32()) /* configured SNTP server (network order) */ \
    X(sntpcTimeGet, int(WORD32 server, int timeoutTicks, WORD32 *secs1970)) /* 0 ok */ \
    X(dhcpOverrideTimeZone, int()) /* CfgDHCPOverrideTimeZone */ \
    X(dhcpTimeOffset, WORD32()) /* 0xFFFFFFFF none */ \
    X(timeZone, int()) /* CfgGetTimeZone: minutes east of UTC + 720 */ \
    X(daylightSaving, int()) /* CfgDaylightSavingsTime */ \
    X(lcmAdjustTime, void()) /* LCMAdjustTime */ \
    X(setSystemTime, int(WORD32 secs1970)) /* 0 ok */
HOOK_TABLE(OssTimeHooks, OSS_TIME_HOOKS_SLOTS);
// clang-format on
extern OssTimeHooks g_OssTimeHooks;

// Test reset: stops nothing (the thread is not started in tests), clears
// every block, the wheel and the counters.
void OSS_TimerResetForTest(const T_SYS_CLOCK *start);
