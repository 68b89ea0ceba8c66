#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/clock.h"
#include "host/paths.h"
#include "host/sched.h"
#include "host/shell.h"
#include "support/temp_dev_root.h"

namespace
{
std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

} // namespace

TEST(HostPaths, DefaultRootIsDevrootUnderTheWorkingFolder)
{
    host::set_root("");
    EXPECT_EQ(host::root(), cwd() + "/devroot");
    EXPECT_EQ(host::path("/tmp/cfg.bin"), cwd() + "/devroot/tmp/cfg.bin");
}

TEST(HostPaths, MappingStaysInsideTheRoot)
{
    host::set_root("/r/");
    struct {
        const char *dev, *host;
    } table[] = {
        {"/tmp/cfg.bin", "/r/tmp/cfg.bin"},
        {"tmp/x", "/r/tmp/x"},
        {"/var/run/voip.pid", "/r/var/run/voip.pid"},
        {"/tmp/../../etc/passwd", "/r/etc/passwd"},
        {"/../..", "/r"},
        {"//zvcfg/./sip.pem", "/r/zvcfg/sip.pem"},
        {"/", "/r"},
    };
    for (auto &row : table)
        EXPECT_EQ(host::path(row.dev), row.host) << row.dev;

    char small[8];
    EXPECT_EQ(host::path_into("/tmp/cfg.bin", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    char big[64];
    EXPECT_EQ(host::path_into("/tmp/cfg.bin", big, sizeof big), 0);
    EXPECT_STREQ(big, "/r/tmp/cfg.bin");
    host::set_root("");
}

TEST(HostPaths, FilesLandUnderTheRoot)
{
    TempDevRoot r{"vh"};
    ASSERT_EQ(host::make_parent_dirs("/var/run/voip.pid"), 0);
    std::FILE *f = host::fopen("/var/run/voip.pid", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n", f);
    std::fclose(f);
    struct stat st;
    EXPECT_EQ(stat(r.file("/var/run/voip.pid").c_str(), &st), 0);
}

TEST(HostShell, RecordsAndRunsNothing)
{
    TempDevRoot r{"vh"};
    host::shell_commands_clear();
    std::string marker = r.str() + "/ran";
    EXPECT_EQ(host::shell(("touch " + marker).c_str()), 0);
    EXPECT_EQ(host::shell("ifconfig eth0 172.20.1.2 netmask 255.255.0.0"), 0);
    EXPECT_EQ(host::shell(nullptr), -1);
    auto cmds = host::shell_commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1], "ifconfig eth0 172.20.1.2 netmask 255.255.0.0");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    // Also kept in the device root for outside readers.
    std::FILE *f = host::fopen("/tmp/host_shell.log", "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(line), "touch " + marker + "\n");
}

TEST(HostClock, RecordsAndNeverSets)
{
    host::clock_settings_clear();
    std::time_t before = std::time(nullptr);
    EXPECT_EQ(host::set_system_time(946684800), 0); // 2000-01-01
    auto seen = host::clock_settings();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 946684800);
    EXPECT_GE(std::time(nullptr), before);
}

TEST(HostSched, OffByDefaultLeavesTheThreadAlone)
{
    EXPECT_FALSE(host::realtime_enabled());
    EXPECT_EQ(host::apply_scheduling(pthread_self(), SCHED_FIFO, 99), 0);
    int policy = -1;
    sched_param sp{};
    pthread_getschedparam(pthread_self(), &policy, &sp);
    EXPECT_EQ(policy, SCHED_OTHER);
}
