// What the kernel calls of the layers above it. Filled at start
// (src/RTOS/oss/vos/start/start_wiring.cpp); tests set their own. Null: skipped.
#pragma once

#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/hook_slots.h"

// clang-format off
#define OSS_HOOKS_SLOTS(X) \
    X(Scan_10ms, void()) /* the 10 ms scan, run by the timer thread every tick */ \
    X(NEED_REBOOT, void(int kind)) /* restart requests (reset(), the link, the network check) */ \
    /* The UDP service's registration of the self-test's socket; its row, 0 on failure. */ \
    X(OssUdpRegister, int(WORD32 srcIp, WORD16 srcPort, WORD32 event, WORD32 pno, BYTE netLayer, BYTE netId))
HOOK_TABLE(OssHooks, OSS_HOOKS_SLOTS);
// clang-format on
extern OssHooks gOssHooks;
