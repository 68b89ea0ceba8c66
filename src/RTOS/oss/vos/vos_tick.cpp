// The 100 Hz tick: a tick thread turns the platform's tick source into
// calls of the connected routine and counts kernel_ticks.
#include <atomic>

#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/tick_source.h"

namespace {

// Read without a lock by every thread; written by the tick thread and tickSet.
std::atomic<unsigned int> kernel_ticks{0};
std::atomic<void (*)(int)> timer_routine{nullptr};
std::atomic<void (*)()> usrClkIntEntry{nullptr};
std::atomic<int> g_sysClkRate{100};
std::atomic<bool> g_tick_started{false};

void sysClkEntry(int)
{
    tickAnnounce();
    if (void (*f)() = usrClkIntEntry.load(std::memory_order_acquire))
        f();
}

int timerLoopEntry()
{
    timerLoop();
    return 0;
}

}  // namespace

unsigned int tickGet() { return kernel_ticks.load(std::memory_order_relaxed); }
void tickAnnounce() { kernel_ticks.fetch_add(1, std::memory_order_relaxed); }
void tickSet(unsigned int ticks) { kernel_ticks.store(ticks, std::memory_order_relaxed); }
int sysClkRateGet() { return 100; }
int sysClkRateSet(int) { return 0; }

void timerLoop()
{
    OSS_SetThreadName("timerLoop_task");
    if (host::tick_source_open() != 0)
        zv_printf("signal is errror!\n");
    for (;;) {
        int n = host::tick_source_wait();
        if (n <= 0) {
            r_usleep(host::TICK_PERIOD_US);
            continue;
        }
        for (int i = 0; i < n; ++i)
            if (void (*r)(int) = timer_routine.load(std::memory_order_acquire))
                r(0);
        host::tick_source_done(n);
    }
}

int sysClkConnect(void (*routine)(int), int)
{
    timer_routine.store(routine, std::memory_order_release);
    // One tick thread for the life of the process: a second connection only
    // changes the routine.
    if (g_tick_started.exchange(true))
        return 0;
    taskSpawn("tTimerIRQ", 10, 0, 10240, timerLoopEntry);
    return 0;
}

VOS_STATUS VOS_ConnectClk(void (*clkIntEntry)())
{
    usrClkIntEntry.store(clkIntEntry, std::memory_order_release);
    g_sysClkRate.store(100);
    sysClkConnect(sysClkEntry, 0);
    return VOS_OK;
}

unsigned int VOS_GetTick() { return tickGet(); }
int VOS_GetSysClkRate() { return sysClkRateGet(); }
VOS_STATUS VOS_SetSysClkRate(int) { return VOS_OK; }
