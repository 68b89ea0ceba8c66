// Kernel diagnostics: assertion, levelled print and print to UDP.
#include "RTOS/oss/oss_print.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_timer_internal.h"
#include "RTOS/oss/vos/vos.h"
#include "host/net_map.h"

// Turns kernel diagnostics into text for zv_printf or for UDP. Trace and the assertion print in
// the calling thread, while OSS_Trace and OSS_LvlPrint format into a message queue that LPrintTask
// empties through OutputPrintInfo. The UDP printers format locally and end in udpSend, which looks
// up the destination in a shared table. InitLvlPrint has to run before queued text can appear,
// since it creates both the queue and the thread. s_bSysPrnLvl is the lowest level let through,
// and bit 0 of s_bPrnMedia opens the output.
BYTE s_bSysPrnLvl = 0;
BYTE s_bPrnMedia = 0;
// Destination 0 starts with a port but address 0, which udpSend takes as switched off until
// InitPrintByUdp supplies an address.
TPrintByUdpAddress atPrintByUdpAddressTable[OSS_UDP_PRINT_DESTS] = {{0, 5000}};

namespace
{

constexpr int kPrintLen = 512;
MSG_Q_ID s_prnMsgQId = nullptr;
int s_PrnTaskId = -1;

bool LevelOk(BYTE level)
{
    return level <= 3;
}

void RangeText()
{
    zv_printf("The input level is not within the indicated range(%d-3%d)\n", 0, 3);
}

// Formats into a print buffer and queues it for the print thread.
WORD32 QueuePrint(const char *fmt, va_list ap)
{
    char text[kPrintLen + 1];
    std::vsnprintf(text, sizeof text, fmt, ap);
    text[kPrintLen] = '\0';
    if (s_prnMsgQId == nullptr)
        return 0; // no print thread in this program: nothing to queue
    // The length counts the terminating NUL, so "abc" goes out as 4 bytes. The caller gets 0
    // whatever the send returns: 0 means accepted, not printed.
    msgQSend(s_prnMsgQId, text, static_cast<unsigned>(std::strlen(text) + 1), 0, MSG_PRI_NORMAL);
    return 0;
}

} // namespace

void OSS_AssertReport(const char *file, int line)
{
    zv_printf("Assert Fail in file %s line %d\n", file != nullptr ? file : "", line);
}

// OSS_ASSERT reduces its condition to 1 or 0 first, so a 64-bit value such as 0x100000000 is not
// narrowed to int 0 and taken for a failure.
void DbgAssert(const char *file, int line, int cond)
{
    if (cond)
        return;
    OSS_AssertReport(file, line);
    // Stops only the thread that made the check; the rest go on.
    taskStopSelf();
}

WORD32 Trace(BYTE /*useType*/, const char *fmt, ...)
{
    // The limit is on the format string; the expanded text is cut to 512 characters further down.
    // An overlong format is reported even while output is switched off.
    if (fmt == nullptr || std::strlen(fmt) > 511)
        return OSS_PRINT_LENGTH_TOO_LONG;
    if ((s_bPrnMedia & 1) == 0)
        return 0;
    char text[kPrintLen + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Passing the text through "%s" keeps percent signs in it from being read as conversions.
    zv_printf("%s", text);
    return 0;
}

WORD32 OSS_Trace(const char *fmt, ...)
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr)
        return OSS_ERR_INVALID_PARAM;
    // Equal levels pass: with the system level at 2, a process at 1 is refused and one at 2 or 3
    // prints.
    if (pcb->ucPrnLvl < s_bSysPrnLvl)
        return OSS_PRINT_ERR_LEVEL;
    if (fmt == nullptr || std::strlen(fmt) > 511)
        return OSS_PRINT_LENGTH_TOO_LONG;
    va_list ap;
    va_start(ap, fmt);
    WORD32 rc = QueuePrint(fmt, ap);
    va_end(ap);
    return rc;
}

WORD32 OSS_LvlPrint(BYTE level, const char *fmt, ...)
{
    // Takes the level from the caller instead of a control block, so threads that are not
    // processes can use it.
    if (level < s_bSysPrnLvl)
        return OSS_PRINT_ERR_LEVEL;
    if (fmt == nullptr || std::strlen(fmt) > 512)
        return OSS_PRINT_LENGTH_TOO_LONG;
    va_list ap;
    va_start(ap, fmt);
    WORD32 rc = QueuePrint(fmt, ap);
    va_end(ap);
    return rc;
}

int OSS_SetSysPrintLevel(BYTE level)
{
    if (!LevelOk(level)) {
        RangeText();
        return -1;
    }
    s_bSysPrnLvl = level;
    return 0;
}

BYTE OSS_GetSysPrintLevel()
{
    return s_bSysPrnLvl;
}

WORD32 OSS_SetProcPrintLevel(WORD32 pno, BYTE level)
{
    T_PCB *pcb = GetPCBPtrByPNO(pno);
    if (pcb == nullptr) {
        zv_printf("invalid PNO !\n");
        return OSS_ERR_INVALID_PARAM;
    }
    if (!LevelOk(level)) {
        RangeText();
        return static_cast<WORD32>(-1);
    }
    pcb->ucPrnLvl = level;
    return 0;
}

BYTE OSS_GetProcPrintLevel(WORD32 pno)
{
    T_PCB *pcb = GetPCBPtrByPNO(pno);
    if (pcb == nullptr) {
        zv_printf("invalid PNO !\n");
        // 255 lies outside the accepted levels 0 to 3, so it can only mean that the process was
        // not found.
        return 255;
    }
    return pcb->ucPrnLvl;
}

int InitLvlPrint()
{
    s_bSysPrnLvl = 0;
    s_bPrnMedia = 3;
    // The queue must exist before the task is created, because LPrintTask reads s_prnMsgQId as
    // soon as it runs.
    s_prnMsgQId = VOS_CreateMsgQue(100, kPrintLen, 0);
    if (s_prnMsgQId == nullptr) {
        zv_printf("Create print MSGQUE error in InitLvlPrint()\n");
        return -1;
    }
    s_PrnTaskId = VOS_CreateTask("PrintTask", 80, 0, 4096, LPrintTask);
    if (s_PrnTaskId == -1) {
        zv_printf("Create print task error in InitLvlPrint()\n");
        return -1;
    }
    zv_printf("Level Print Initialized success!\n");
    return 0;
}

int LPrintTask(int, int, int, int, int, int, int, int, int, int)
{
    OSS_SetThreadName("LPrintTask");
    char text[kPrintLen];
    for (;;) {
        // At most 511 bytes are received into the 512-byte buffer, which leaves room for the
        // terminator.
        int n = msgQReceive(s_prnMsgQId, text, sizeof text - 1, -1);
        if (n < 0)
            continue;
        text[n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1] = '\0';
        text[sizeof text - 1] = '\0';
        OutputPrintInfo(text);
    }
    return 0;
}

int OutputPrintInfo(const char *text)
{
    // The bit is tested at output time, so clearing it also silences text that is already queued.
    if (text != nullptr && (s_bPrnMedia & 1) != 0)
        zv_printf("%s", text);
    return 0;
}

int InitPrintByUdp(int index, WORD32 address, WORD16 port)
{
    if (index < 0 || index >= OSS_UDP_PRINT_DESTS)
        return -1;
    atPrintByUdpAddressTable[index].achUdpAddress = address;
    atPrintByUdpAddressTable[index].usUdpPort = port;
    return 0;
}

int udpSend(int index, const char *text)
{
    if (index < 0 || index >= OSS_UDP_PRINT_DESTS) {
        zv_printf("error: unknow output port, in printByUdp\n");
        return -1;
    }
    const TPrintByUdpAddress &d = atPrintByUdpAddressTable[index];
    // A destination without address or port counts as switched off, not as an error.
    if (d.achUdpAddress == 0 || d.usUdpPort == 0 || text == nullptr)
        return 0;
    int s = host::net_udp_socket();
    if (s < 0) {
        zv_printf("error: socket init error, in printByUdp\n");
        return -1;
    }
    const ssize_t n =
        host::net_sendto(s, text, std::strlen(text), MSG_NOSIGNAL, d.achUdpAddress, d.usUdpPort);
    close(s);
    if (n < 0) {
        zv_printf("error: send data failure, in printByUdp\n");
        return -1;
    }
    return 0;
}

int printByUdp(int index, const char *fmt, ...)
{
    char text[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return udpSend(index, text);
}

int _d_printf(const char *fmt, ...)
{
    char text[1500];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return udpSend(0, text);
}

// The message is expanded first, to at most 299 characters, and then wrapped with file and line
// for destination 0.
int DebugMsgEx(const char *file, int line, const char *fmt, ...)
{
    char msg[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char text[700];
    std::snprintf(text, sizeof text, "\n%s:%d \nMsg:%s \n ", file != nullptr ? file : "", line, msg);
    return udpSend(0, text);
}
