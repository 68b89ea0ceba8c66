#include "host/shell.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/paths.h"

namespace host
{

namespace
{
std::mutex g_lock;
std::vector<std::string> g_commands;
} // namespace

int shell(const char *command)
{
    if (!command)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_commands.emplace_back(command);
#if defined(VOIP_PLATFORM_DEVICE)
    return std::system(command);
#else
    // Kept in the device root too, so that tests driving the program from
    // outside can read what it asked for.
    if (make_parent_dirs("/tmp/host_shell.log") == 0) {
        if (std::FILE *f = fopen("/tmp/host_shell.log", "a")) {
            std::fputs(command, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    return 0;
#endif
}

std::vector<std::string> shell_commands()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_commands;
}

void shell_commands_clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_commands.clear();
}

} // namespace host
