// Process interface: what every process and thread uses to talk to the
// kernel (current message, leaving a message with the next state, sends,
// buffers, timers, clock, lookups by name).
#pragma once

#include <cstdint>
#include <ctime>

#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/vos/vos_types.h"

// 4-byte process id passed by value; pno 255 names no process.
struct PID {
    WORD16 module;
    WORD16 pno;
};
static_assert(sizeof(PID) == 4, "PID is two 16-bit words");

inline constexpr WORD16 ROS_NULL_PNO = 255;

// Head that TPMsg and SendOSmsg carry; the data follows it (msg_t_data).
struct msg_t {
    WORD16 event;
    BYTE type;
    BYTE pad;
    PID sender;
    PID receiver;
    WORD16 len;
    WORD16 acklen;
    char *ack;
    msg_t *next;
};
using MSGHEAD = msg_t;
static_assert(sizeof(msg_t) == 16 + 2 * sizeof(void *), "msg_t head layout");

inline BYTE *msg_t_data(msg_t *m)
{
    return reinterpret_cast<BYTE *>(m + 1);
}

// Data of every timer expiry message.
struct TimerEventStruc {
    WORD32 extra; // user value given when the timer was set
    WORD32 tmid;  // timer id 200..499
    BYTE timer;   // timer number 1..8
    BYTE reserve; // 1
    WORD16 padw;  // 0xFFFF
};
static_assert(sizeof(TimerEventStruc) == 12, "TimerEventStruc is 12 bytes");

// Expiry message ids, one per timer number.
enum : WORD16 {
    EV_OSS_TIMER1 = 0x1000,
    EV_OSS_TIMER2,
    EV_OSS_TIMER3,
    EV_OSS_TIMER4,
    EV_OSS_TIMER5,
    EV_OSS_TIMER6,
    EV_OSS_TIMER7,
    EV_OSS_TIMER8,
};

inline constexpr WORD32 ROS_OK = 0;
inline constexpr WORD32 ROS_ERR_MODULE = 0x20000003;
inline constexpr WORD32 ROS_ERR_SEND = 0x20000004;
// Largest data length of one message (the kernel's sizes are 16-bit).
inline constexpr WORD32 ROS_MAX_MSG_LEN = 65503;

enum : WORD32 {
    ERR_TIMERERROR = 0x20100000,
    ERR_NONETMCB,
    ERR_ILLTMTYPE,
    ERR_NOTMPEYTMCB,
    ERR_ILLTMID,
    ERR_ILLTIMEROWN,
    ERR_DATETOOEARLY,
    ERR_ILLTIMERNO,
    ERR_ILLNAMEDTIMER,
    ERR_TMDELORNONE,
    ERR_UNSETNAMEDTIMER,
    ERR_NOCOMSCLOCK,
    ERR_ILLDATE,
    ERR_ILLTIME,
    ERR_TOOLATE,
};

extern WORD16 CurModule;
extern int NeedReboot; // 5222 while a restart is pending
extern WORD32 g_ProtocolVersion;

// Current message (from a process entry).
void FAST_LEAVE(WORD16 state); // 0xFFFF returns doing nothing; else never returns
WORD16 GET_STATE();
WORD16 GET_EVENT();
WORD16 GET_LENGTH();
void GET_SENDER(PID *sender);
int IS_SYN_EVENT();
void GET_MY_PID(PID *pid);
int GET_PID(const char *name, PID *pid);
WORD16 CUR_MODULE();

PID ConvertToRosPID(const T_PID &pid, PID ros);
T_PID ConvertToOssPID(PID pid);

// Sends and buffers.
WORD32 APMsg(WORD16 event, const void *data, WORD16 length, PID receiver);
WORD32 TPMsg(WORD16 event, const void *data, WORD16 length, PID receiver);
WORD32 SendOSmsg(msg_t *msg);
WORD32 SSEND(WORD16 event, const void *data, WORD16 length, void *ack, WORD16 acklen, PID receiver);
void *GetMCB(WORD16 size); // zero-filled, at least size bytes; null on failure
WORD32 RetMCB(void *buf);  // 0, or ROS_ERR_SEND for null

// Timers (counts of 10 ms) and clock.
WORD32 EXTRA_SET_TIMER(WORD32 counts, BYTE timerNo, WORD32 extra);
WORD32 EXTRA_KILL_TIMER(WORD32 tid);
WORD32 SET_TIMER(WORD32 counts, BYTE timerNo);
WORD32 KILL_TIMER(BYTE timerNo);
WORD32 EXTRA_SET_EVERY_TIMER(WORD32 counts, BYTE timerNo, WORD32 extra);
WORD32 SET_ABS_TIMER(const struct tm *when, BYTE timerNo);
WORD32 EXTRA_SET_ABS_TIMER(const struct tm *when, BYTE timerNo, WORD32 extra);
int CURRENT_CLOCK(struct tm *now);
int CURRENT_TIME(WORD32 *seconds);
void TIME_TO_CLOCK(const WORD32 *seconds, T_SYS_CLOCK *clock);
WORD32 CURTICK();
void DELAYTASK(WORD32 n);

// Restart request of the program (through gOssHooks.NEED_REBOOT).
void reset();

// Stand-ins of absent features.
void reStartIAD();
int IAD_verstr(char *text);
int Firm_verstr(char *text);
int GetAuthTestSrvchgFlag(char *flag);
void InitDebugPrintf(WORD32 address, WORD16 port);
int g_GetCurDHCPFlag();
int g_GetBootVer();
WORD32 g_GetRandomSeed();
int g_GetHostIpByName(char *name);
int g_GetHostNameByIp(WORD32 ip, char *name);
void g_SetProtocolVersion(WORD32 bits);
WORD32 g_GetProtocolVersion(WORD32 bits);
