/*
 * Runs the filled slots of gScan10msSteps in the order of kSteps, once per call and under one hold
 * of the task lock, after the system has been marked started.
 */
#include "MS/ms_scan.h"

#include "RTOS/oss/vos/vos_scan.h"
#include "RTOS/oss/vos/vos_task.h"

Scan10msSteps gScan10msSteps{};
HOOK_TABLE_REPORT(gScan10msSteps);
std::atomic<unsigned> scanif_thread_counts{1};

namespace
{

using Step = void (*Scan10msSteps::*)();

// The steps in their fixed order.
constexpr Step kSteps[] = {
    &Scan10msSteps::MSDspRevDataFromDMA, &Scan10msSteps::MSDspSendData2DMA_ATA,
    &Scan10msSteps::MSDspReqEchoCancel,  &Scan10msSteps::MSTermProUdp_10ms,
    &Scan10msSteps::MSDspPro_10ms,       &Scan10msSteps::MSConfScanPro,
    &Scan10msSteps::MSScanPlayTone,      &Scan10msSteps::PSTNStatusScan,
    &Scan10msSteps::LcmPro_10ms,         &Scan10msSteps::NetIpDaemon,
    &Scan10msSteps::do_call_test,        &Scan10msSteps::PerformReboot,
};
// Compares by size, which works because the struct holds nothing but function pointers; a new slot
// without an entry in kSteps stops the build.
static_assert(sizeof kSteps / sizeof kSteps[0] == sizeof(Scan10msSteps) / sizeof(void (*)()),
              "every step is in the order");

} // namespace

void Scan_10ms()
{
    if (voip_system_start.load(std::memory_order_acquire) != 1)
        return;
    scanif_thread_counts.fetch_add(1, std::memory_order_relaxed);
    taskLock();
    for (Step step : kSteps)
        if (void (*fn)() = gScan10msSteps.*step)
            fn();
    // After a reboot step that gave the lock up this does nothing.
    taskUnlock();
}
