// The 100 Hz tick: a tick thread turns the platform's tick source into
// calls of the connected routine and counts kernel_ticks.
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_task_internal.h"
#include "host/tick_source.h"

namespace
{

// Read without a lock by every thread; written by the tick thread and tickSet.
std::atomic<unsigned int> kernel_ticks{0};
std::atomic<void (*)(int)> timer_routine{nullptr};
std::atomic<void (*)()> usrClkIntEntry{nullptr};
std::atomic<int> g_sysClkRate{100};
std::atomic<bool> g_tick_started{false};

// Sleepers on the manual tick: woken at every tick while any is waiting.
pthread_mutex_t tick_wait_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tick_wait_cond = [] {
    pthread_cond_t c;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&c, &a);
    pthread_condattr_destroy(&a);
    return c;
}();
std::atomic<int> tick_waiters{0};
// Sleeps begun on the manual tick, each counted once its start tick is taken.
std::atomic<unsigned> tick_sleeps{0};

// Leaves the wait also when the thread is cancelled in it.
struct TickWaiter {
    TickWaiter()
    {
        pthread_mutex_lock(&tick_wait_lock);
        tick_waiters.fetch_add(1);
        tick_sleeps.fetch_add(1);
    }
    ~TickWaiter()
    {
        tick_waiters.fetch_sub(1);
        pthread_mutex_unlock(&tick_wait_lock);
    }
    TickWaiter(const TickWaiter &) = delete;
    TickWaiter &operator=(const TickWaiter &) = delete;
};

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

} // namespace

unsigned int tickGet()
{
    return kernel_ticks.load(std::memory_order_relaxed);
}
void tickAnnounce()
{
    kernel_ticks.fetch_add(1, std::memory_order_relaxed);
    if (tick_waiters.load() > 0) {
        pthread_mutex_lock(&tick_wait_lock);
        pthread_cond_broadcast(&tick_wait_cond);
        pthread_mutex_unlock(&tick_wait_lock);
    }
}

namespace vos_internal
{

bool sleeps_follow_tick()
{
    return host::tick_mode() == host::TickMode::Manual && g_tick_started.load();
}

bool wait_ticks(unsigned start, unsigned ticks)
{
    TickWaiter w;
    while (tickGet() - start < ticks) {
        if (!sleeps_follow_tick())
            return false;
        // A bounded wait, so that a switch back to the interval tick is seen.
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 100 * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&tick_wait_cond, &tick_wait_lock, &until);
    }
    return true;
}

TickLimit::TickLimit(int ticks) : ticks_(ticks > 0 ? ticks : 0), start_(tickGet())
{
    clock_gettime(CLOCK_MONOTONIC, &real_);
    long long ns = real_.tv_nsec + static_cast<long long>(ticks_) * 10000000LL;
    real_.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    real_.tv_nsec = static_cast<long>(ns % 1000000000LL);
}

bool TickLimit::passed() const
{
    if (sleeps_follow_tick())
        return tickGet() - start_ >= static_cast<unsigned>(ticks_);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > real_.tv_sec || (now.tv_sec == real_.tv_sec && now.tv_nsec >= real_.tv_nsec);
}

timespec TickLimit::wake() const
{
    if (!sleeps_follow_tick())
        return real_;
    // Stepped ticks are looked for every millisecond.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

} // namespace vos_internal
unsigned int tickSleepsBegun()
{
    return tick_sleeps.load();
}
void tickSet(unsigned int ticks)
{
    kernel_ticks.store(ticks, std::memory_order_relaxed);
}
int sysClkRateGet()
{
    return 100;
}
int sysClkRateSet(int)
{
    return 0;
}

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

unsigned int VOS_GetTick()
{
    return tickGet();
}
int VOS_GetSysClkRate()
{
    return sysClkRateGet();
}
VOS_STATUS VOS_SetSysClkRate(int)
{
    return VOS_OK;
}
