#include "host/tick_source.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host
{

namespace
{

// Never destroyed: the tick thread may still wait on them while the
// process exits.
struct Sync {
    std::mutex lock;
    std::condition_variable cv;      // manual ticks made due, or the mode changed
    std::condition_variable done_cv; // manual ticks run
};
Sync &g_sync = *new Sync;
std::mutex &g_lock = g_sync.lock;
std::condition_variable &g_cv = g_sync.cv;
std::condition_variable &g_done_cv = g_sync.done_cv;
std::atomic<TickMode> g_mode{TickMode::Interval};
int g_tfd = -1;
bool g_armed = false;
unsigned long long g_due = 0;   // manual ticks asked for
unsigned long long g_taken = 0; // manual ticks handed to the tick thread
std::atomic<unsigned long long> g_done{0};
unsigned long long g_manual_done = 0; // under g_lock
bool g_last_manual = false;           // tick thread only

// Under g_lock.
bool arm(bool on)
{
    if (g_tfd < 0)
        g_tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (g_tfd < 0)
        return false;
    itimerspec its{};
    if (on) {
        its.it_value.tv_nsec = TICK_PERIOD_US * 1000;
        its.it_interval.tv_nsec = TICK_PERIOD_US * 1000;
    }
    if (::timerfd_settime(g_tfd, 0, &its, nullptr) != 0)
        return false;
    g_armed = on;
    return true;
}

} // namespace

void tick_set_mode(TickMode mode)
{
#if defined(VOIP_PLATFORM_DEVICE)
    (void)mode;
#else
    std::lock_guard<std::mutex> g(g_lock);
    // The tick thread itself disarms the timer when it next looks: it may be
    // blocked reading it right now.
    g_mode.store(mode);
    g_cv.notify_all();
#endif
}

TickMode tick_mode()
{
    return g_mode.load();
}

int tick_source_open()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_mode.load() == TickMode::Manual)
        return 0;
    return arm(true) ? 0 : -1;
}

int tick_source_wait()
{
    for (;;) {
        int fd;
        {
            std::unique_lock<std::mutex> g(g_lock);
            if (g_mode.load() == TickMode::Manual) {
                if (g_armed)
                    arm(false);
                g_cv.wait(g, [] { return g_due > g_taken || g_mode.load() != TickMode::Manual; });
                if (g_mode.load() != TickMode::Manual)
                    continue;
                unsigned long long n = g_due - g_taken;
                if (n > INT_MAX)
                    n = INT_MAX;
                g_taken += n;
                g_last_manual = true;
                return static_cast<int>(n);
            }
            if (!g_armed && !arm(true))
                return -1;
            fd = g_tfd;
        }
        g_last_manual = false;
        std::uint64_t expirations = 0;
        ssize_t r = ::read(fd, &expirations, sizeof expirations);
        if (r == static_cast<ssize_t>(sizeof expirations) && expirations > 0) {
            if (g_mode.load() == TickMode::Manual)
                continue; // switched while waiting: these belong to no one
            return expirations > INT_MAX ? INT_MAX : static_cast<int>(expirations);
        }
        if (r < 0 && errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

void tick_source_done(int ticks)
{
    if (ticks <= 0)
        return;
    g_done.fetch_add(static_cast<unsigned long long>(ticks));
    if (!g_last_manual)
        return;
    std::lock_guard<std::mutex> g(g_lock);
    g_manual_done += static_cast<unsigned long long>(ticks);
    g_done_cv.notify_all();
}

bool tick_step(unsigned n)
{
    std::unique_lock<std::mutex> g(g_lock);
    if (g_mode.load() != TickMode::Manual)
        return false;
    g_due += n;
    unsigned long long target = g_due;
    g_cv.notify_all();
    return g_done_cv.wait_for(g, std::chrono::seconds(5), [&] { return g_manual_done >= target; });
}

unsigned long long tick_count_done()
{
    return g_done.load();
}

} // namespace host
