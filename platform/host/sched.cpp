/*
 * Sets a thread's policy and priority only while an atomic flag is on; the device build fixes it
 * on.
 */
#include "host/sched.h"

#include <sched.h>

#include <atomic>

namespace host
{

#if defined(VOIP_PLATFORM_DEVICE)

bool realtime_enabled()
{
    return true;
}
void set_realtime(bool) {}

#else

namespace
{
std::atomic<bool> g_realtime{false};
}

bool realtime_enabled()
{
    // Relaxed order is enough because the flag guards no other data.
    return g_realtime.load(std::memory_order_relaxed);
}
void set_realtime(bool on)
{
    g_realtime.store(on, std::memory_order_relaxed);
}

#endif

int apply_scheduling(pthread_t thread, int policy, int priority)
{
    if (!realtime_enabled())
        return 0;
    sched_param sp{};
    sp.sched_priority = priority;
    return pthread_setschedparam(thread, policy, &sp);
}

} // namespace host
