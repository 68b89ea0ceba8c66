/*
 * Appends one text line per request to a mutex-guarded log, then passes the request to the system
 * on the device build or returns 0 on the host.
 */
#include "host/mount.h"

#include <mutex>

#if defined(VOIP_PLATFORM_DEVICE)
#include <sys/mount.h>
#endif

namespace host
{

namespace
{
std::mutex g_lock;
std::vector<std::string> g_log;

void record(std::string line)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_log.push_back(std::move(line));
}
} // namespace

int mount(const char *source, const char *target, const char *fstype, unsigned long flags)
{
    // Logged before the call, so failed mounts appear too; the three texts must not be null.
    record(std::string("mount ") + source + " " + target + " " + fstype + " " + std::to_string(flags));
#if defined(VOIP_PLATFORM_DEVICE)
    return ::mount(source, target, fstype, flags, nullptr);
#else
    return 0;
#endif
}

int umount(const char *target)
{
    record(std::string("umount ") + target);
#if defined(VOIP_PLATFORM_DEVICE)
    // Without the leading :: this would call itself.
    return ::umount(target);
#else
    return 0;
#endif
}

std::vector<std::string> mount_log()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_log;
}

void mount_log_clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_log.clear();
}

} // namespace host
