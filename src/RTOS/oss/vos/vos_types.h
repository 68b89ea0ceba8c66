// Result codes, error numbers and handle types shared by the thread layer,
// its semaphores, message queues and watchdogs.
#pragma once

#include <cstdint>

using VOS_STATUS = int;
inline constexpr VOS_STATUS VOS_OK = 0;
inline constexpr VOS_STATUS VOS_ERROR = -1;

// Codes a failing operation leaves in errno (the operation returns -1).
enum : int {
    VOS_ENOTASK = 0x3D0001,   // no such task or object
    VOS_EUNAVAIL = 0x3D0002,  // not available without waiting
    VOS_EDELETED = 0x3D0003,  // deleted (or no such task to delete)
    VOS_ETIMEOUT = 0x3D0004,  // the wait timed out
    VOS_EPRIORITY = 0x30065,  // priority outside 0..255
    VOS_ENOTHREAD = 0x110001, // no thread (or no memory for a queue)
    VOS_ENOMEM = 0x580001,    // no memory for a control block
    VOS_EMSGLEN = 0x410001,   // message longer than the queue's size
};

// Soft-clock date: eight 16-bit fields.
struct T_SYS_CLOCK {
    std::uint16_t wSysYear; // full year
    std::uint16_t wSysMon;  // 1..12
    std::uint16_t wSysDay;
    std::uint16_t wSysHour;
    std::uint16_t wSysMin;
    std::uint16_t wSysSec;
    std::uint16_t wSysWeek; // 1 Monday .. 7 Sunday
    std::uint16_t wMilliSec;
};
static_assert(sizeof(T_SYS_CLOCK) == 16, "T_SYS_CLOCK is eight 16-bit fields");

using SEM_ID = void *;
struct vos_mqueue;
using MSG_Q_ID = vos_mqueue *;
struct vos_wdog;
using WDOG_ID = vos_wdog *;
