// The 10 ms scan: run by the timer thread every tick before the due timers,
// with the global lock held for all its steps. Each step is filled by its
// owner; an empty step is skipped.
#pragma once

#include <atomic>

#include "RTOS/oss/vos/hook_slots.h"

// clang-format off
#define SCAN10MS_STEPS_SLOTS(X) \
    X(MSDspRevDataFromDMA, void()) /* board PCM in */ \
    X(MSDspSendData2DMA_ATA, void()) /* board PCM out, echo reference kept */ \
    X(MSDspReqEchoCancel, void()) \
    X(MSTermProUdp_10ms, void()) /* RTP queued by the UDP thread */ \
    X(MSDspPro_10ms, void()) /* encode and send, detect, generate */ \
    X(MSConfScanPro, void()) /* conference mixing */ \
    X(MSScanPlayTone, void()) /* ring files and prompts */ \
    X(PSTNStatusScan, void()) /* hook, pulse and keypad scan, LED timing */ \
    X(LcmPro_10ms, void()) /* screen tick of the phone family */ \
    X(NetIpDaemon, void()) /* network check (every 300th call) */ \
    X(do_call_test, void()) /* automatic call test (every 100th call) */ \
    X(PerformReboot, void()) /* delayed restart; may give up the lock and sleep */
HOOK_TABLE(Scan10msSteps, SCAN10MS_STEPS_SLOTS);
// clang-format on
extern Scan10msSteps gScan10msSteps;

// Scans run, from 1; the SIP process reads it as a sign of life.
extern std::atomic<unsigned> scanif_thread_counts;

// Does nothing until the start sequence marked the system started.
void Scan_10ms();
