/*
 * Logs each requested time under one mutex, then sets the clock on the device build or just
 * returns 0 on the host.
 */
#include "host/clock.h"

#include <mutex>

#if defined(VOIP_PLATFORM_DEVICE)
#include <sys/time.h>
#endif

namespace host
{

namespace
{
std::mutex g_lock;
std::vector<std::time_t> g_settings;
} // namespace

int set_system_time(std::time_t t)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Recorded before the system call, so a refused request is listed too.
        g_settings.push_back(t);
    }
#if defined(VOIP_PLATFORM_DEVICE)
    timeval tv{};
    tv.tv_sec = t;
    return ::settimeofday(&tv, nullptr);
#else
    return 0;
#endif
}

std::vector<std::time_t> clock_settings()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_settings;
}

void clock_settings_clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_settings.clear();
}

} // namespace host
