// Kernel diagnostics: the assertion, the levelled print path and the print
// to UDP destinations.
#pragma once

#include "RTOS/oss/oss_types.h"

enum : BYTE {
    U_NULL = 0,
    U_TASKINFO = 1,
    U_PROCESSINFO = 2,
    U_PROSTACKINFO = 3,
    U_UBINFO = 4,
    U_TIMERINFO = 5,
    U_TRACEMSG = 6,
    U_PRINTINFO = 7,
};

enum : WORD32 {
    OSS_ERR_PRINT = 0x7FF90000,
    OSS_PRINT_ERR_LEVEL = 0x7FF90001,
    OSS_PRINT_ERR_NULL = 0x7FF90002,
    OSS_PRINT_LENGTH_TOO_LONG = 0x7FF90003,
    OSS_ERR_INVALID_PARAM = 0x8FFF0001,
};

// Prints the assertion text and stops the calling thread for good when cond
// is false; the global lock is given up and every other thread goes on.
void DbgAssert(const char *file, int line, int cond);
// Prints the assertion text only (the buffer allocator's form).
void OSS_AssertReport(const char *file, int line);
#define OSS_ASSERT(c) DbgAssert(__FILE__, __LINE__, (c) ? 1 : 0)

WORD32 Trace(BYTE useType, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
WORD32 OSS_Trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
WORD32 OSS_LvlPrint(BYTE level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int OSS_SetSysPrintLevel(BYTE level);
BYTE OSS_GetSysPrintLevel();
WORD32 OSS_SetProcPrintLevel(WORD32 pno, BYTE level);
BYTE OSS_GetProcPrintLevel(WORD32 pno);
int InitLvlPrint();
int LPrintTask(int, int, int, int, int, int, int, int, int, int);
int OutputPrintInfo(const char *text);

extern BYTE s_bSysPrnLvl;
extern BYTE s_bPrnMedia;

struct TPrintByUdpAddress {
    WORD32 achUdpAddress; // IPv4 in host order
    WORD16 usUdpPort;
};
inline constexpr int OSS_UDP_PRINT_DESTS = 10;
extern TPrintByUdpAddress atPrintByUdpAddressTable[OSS_UDP_PRINT_DESTS];

int InitPrintByUdp(int index, WORD32 address, WORD16 port);
int udpSend(int index, const char *text);
int printByUdp(int index, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int _d_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int DebugMsgEx(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
