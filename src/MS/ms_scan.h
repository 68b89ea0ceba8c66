// The 10 ms scan: run by the timer thread every tick before the due timers,
// with the global lock held for all its steps. Each step is filled by its
// owner; an empty step is skipped.
#pragma once

#include <atomic>

#include "RTOS/oss/vos/hook_slots.h"

struct Scan10msSteps {
    void (*MSDspRevDataFromDMA)();   // board PCM in
    void (*MSDspSendData2DMA_ATA)(); // board PCM out, echo reference kept
    void (*MSDspReqEchoCancel)();
    void (*MSTermProUdp_10ms)(); // RTP queued by the UDP thread
    void (*MSDspPro_10ms)();     // encode and send, detect, generate
    void (*MSConfScanPro)();     // conference mixing
    void (*MSScanPlayTone)();    // ring files and prompts
    void (*PSTNStatusScan)();    // hook, pulse and keypad scan, LED timing
    void (*LcmPro_10ms)();       // screen tick of the phone family
    void (*NetIpDaemon)();       // network check (every 300th call)
    void (*do_call_test)();      // automatic call test (every 100th call)
    void (*PerformReboot)();     // delayed restart; may give up the lock and sleep
};
// clang-format off
#define SCAN10MS_STEPS_SLOTS(X) X(MSDspRevDataFromDMA) X(MSDspSendData2DMA_ATA) X(MSDspReqEchoCancel) \
    X(MSTermProUdp_10ms) X(MSDspPro_10ms) X(MSConfScanPro) X(MSScanPlayTone) X(PSTNStatusScan) X(LcmPro_10ms) \
    X(NetIpDaemon) X(do_call_test) X(PerformReboot)
HOOK_TABLE_CHECK(Scan10msSteps, SCAN10MS_STEPS_SLOTS);
// clang-format on
extern Scan10msSteps gScan10msSteps;

// Scans run, from 1; the SIP process reads it as a sign of life.
extern std::atomic<unsigned> scanif_thread_counts;

// Does nothing until the start sequence marked the system started.
void Scan_10ms();
