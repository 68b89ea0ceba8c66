// Kernel ids, message head, message types and result codes shared by the
// scheduler, the message layer and the timer service.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD16 = std::uint16_t;
using WORD32 = std::uint32_t;

// Kernel process id: row of the process table and the CPU's logic address.
struct T_PID {
    WORD32 pno;
    WORD32 dwLogicAddr;
};
static_assert(sizeof(T_PID) == 8, "T_PID is two 32-bit words");

inline constexpr WORD32 OSS_NULL_PNO = 0xFFFFFF;
inline constexpr WORD32 OSS_MAX_PROC = 20;  // rows of the process table
inline constexpr WORD32 OSS_MAX_QUEUE = 32; // message queues in the pool
// Slots of every process queue: room for a second of the SIP process's
// messages at the call rate the device is built for (150 calls a second,
// some six messages each), so that no answer of call control is lost.
inline constexpr WORD32 OSS_QUEUE_LEN = 1024;

// Message head; the data follows the head directly.
struct T_MSG {
    T_PID tSender;
    T_PID tReceiver;
    WORD16 wMsgId;
    BYTE ucMsgType;
    BYTE ucIsSave;
    WORD16 wMsgLen;
    WORD16 wAckLen;
    BYTE *pucAck;
    T_MSG *ptNext;
};
// The head holds pointers, so its size is the platform's; statistics keep
// counting the device's 32-byte head (dwMsgSize).
static_assert(sizeof(T_MSG) == 24 + 2 * sizeof(void *), "T_MSG head layout");

inline BYTE *OSS_MsgData(T_MSG *m)
{
    return reinterpret_cast<BYTE *>(m + 1);
}

enum : BYTE {
    ASYN_NOR_MSG = 1,
    ASYN_URG_MSG = 2,
    ASYN_TIMER_MSG = 3,
    BROADCAST_MSG = 4,
    SYN_REQ_MSG = 5,
    SYN_ACK_MSG = 6,
    REMOTE_SYN_ACK_MSG = 7,
    SYN_TIMEOUT_MSG = 8,
    SYN_TASK_MSG = 9,
    SYS_TASK_MSG = 10,
    MULTICAST_MSG = 11,
    TCP_CHECK_MSG = 12,
};

// Result codes of the message layer.
enum : WORD32 {
    OSS_ERR_COMM = 0x7FFE0000,
    OSS_ERR_COMM_INVALID_PARAM = 0x7FFE0001,
    OSS_ERR_COMM_SYN_WAIT = 0x7FFE0005,
    OSS_ERR_COMM_BROADCAST_INCPU_FAILED = 0x7FFE0006,
    OSS_ERR_COMM_INIT_PROC_MSGQUE_FAILED = 0x7FFE0007,
    OSS_ERR_COMM_INIT_TASK_MSGQUE_FAILED = 0x7FFE0008,
    OSS_ERR_COMM_SENDTO_PROC_FAILED = 0x7FFE0009,
    OSS_ERR_COMM_SENDTO_TASK_FAILED = 0x7FFE000A,
    OSS_ERR_COMM_SENDTO_TASKEX_FAILED = 0x7FFE000B,
    OSS_ERR_COMM_SEND_INCPU_FAILED = 0x7FFE000C,
    OSS_ERR_COMM_OUT_OF_MEMORY = 0x7FFE000D,
    OSS_ERR_COMM_BCAST_NOT_IN_TASK = 0x7FFE000E,
    OSS_ERR_COMM_SEND_FROM_TASK_FAILED = 0x7FFE0011,
    OSS_ERR_COMM_SEND_TO_DRV_FAILED = 0x7FFE0012,
    VOS_ERR_COMM_MSGQUE_FULL = 0x7FFE0015,
    OSS_ERR_COMM_BCAST_FAILED = 0x7FFE0016,
    OSS_ERR_COMM_SEND_SYN_FROM_TASK_FAILED = 0x7FFE0017,
};

// Result codes of the scheduler.
enum : WORD32 {
    OSS_ERR_SCHE = 0x7FFF0000,
    OSS_ERR_SCHE_INVALID_PARAM = 0x7FFF0001,
    OSS_ERR_SCHE_NO_USERBUFFER = 0x7FFF0002,
    OSS_ERR_SCHE_PROC_NOUSE = 0x7FFF0008,
};

// Entry of a process: message data (or null), the sender's answer buffer (or
// null) and the process data region (null in this program).
using PROCENTRY = void (*)(BYTE *pMsg, BYTE *pAck, BYTE *pData);

inline constexpr WORD16 DevicePowerOnEvent = 4106;
