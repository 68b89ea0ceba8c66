// The remote syslog client against rsyslog, started here on a loopback
// address with a configuration of its own (never the machine's syslog).
#include "Cfg/CfgRecord.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"
#include "support/temp_dev_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include "support/child.h"

namespace fs = std::filesystem;

namespace
{

constexpr char kAddr[] = "127.0.5.14";
// Shared by all tests in the process and read through the level hook, so a test that changes it
// must put 7 back.
std::atomic<int> g_level{7};

uint32_t server_ip()
{
    return ntohl(inet_addr(kAddr));
}
int level()
{
    return g_level.load();
}
const char *device_type()
{
    return "VY";
}
const char *oem_type()
{
    return "743";
}
int mac(char *buf)
{
    // The address takes 17 characters plus the terminator, so the caller's buffer must hold at
    // least 18 bytes.
    std::snprintf(buf, 18, "00:0a:1b:2c:3d:4e");
    return 0;
}

class Rsyslog : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The template files each message as facility|severity|tag and text, the form the tests
        // compare against. The temporary stream closes with this statement, so the configuration
        // is complete before the fork.
        std::ofstream(dir_.path() / "rsyslog.conf")
            << "global(workDirectory=\"" << dir_.str() << "\")\n"
            << "module(load=\"imudp\")\n"
            << "input(type=\"imudp\" address=\"" << kAddr << "\" port=\"514\")\n"
            << "template(name=\"line\" type=\"string\" "
               "string=\"%syslogfacility-text%|%syslogseverity-text%|%syslogtag%%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << (dir_.path() / "messages").string()
            << "\" template=\"line\")\n";
        const pid_t test_pid = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(test_pid);
            std::string conf = (dir_.path() / "rsyslog.conf").string(),
                        pid = (dir_.path() / "rsyslogd.pid").string();
            // With -n rsyslogd stays in the foreground, so pid_ remains the daemon itself and can
            // be signalled and reaped.
            execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pid.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);

        zv_syslog_reset();
        zv_syslog_set_hooks({server_ip, level, device_type, oem_type, mac, nullptr});
        process_log2server();
        ASSERT_TRUE(zv_syslog_enabled());
        // rsyslog gives no sign of readiness: probe until a line is filed.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (messages().find("probe") == std::string::npos) {
            int status;
            // Zero means the child is still running. A missing or failing rsyslogd is thus
            // reported at once rather than after ten seconds.
            ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0)
                << "rsyslogd (Debian package rsyslog) did not start";
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "rsyslogd files nothing";
            // Sent again on every pass, since a UDP datagram that arrives before the daemon
            // listens is lost.
            zv_syslog(0, "probe");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void TearDown() override
    {
        zv_syslog_reset();
        // TearDown also runs after a failed SetUp. If fork failed, pid_ is -1, and kill would then
        // signal every process it may reach.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string messages() const
    {
        // Before rsyslogd creates the file the open fails and the result is empty, which the
        // polling callers take as nothing filed yet.
        std::ifstream in(dir_.path() / "messages");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Waits until the text is filed; returns its line.
    std::string filed(const std::string &text) const
    {
        // The whole file is read again every 50 ms; after five seconds without a match the result
        // is an empty string.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            std::istringstream all(messages());
            for (std::string line; std::getline(all, line);)
                if (line.find(text) != std::string::npos)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    TempDir dir_{"zvrs"};
    pid_t pid_ = -1;
};

TEST_F(Rsyslog, FilesLinesUnderUserFacilityWithSeverityAndDeviceTag)
{
    struct Case {
        int severity;
        const char *name;
    };
    for (Case c : {Case{3, "err"}, Case{6, "info"}, Case{4, "warning"}, Case{7, "debug"}}) {
        std::string text = std::string("Chn 0 Off Hook sev ") + c.name;
        zv_syslog(c.severity, "%s", text.c_str());
        // Severity 3 must be filed as "user|err|[VY743][00:0a:1b:2c:3d:4e] : Chn 0 Off Hook sev
        // err", with the tag made from the hook values.
        EXPECT_EQ(filed(text), std::string("user|") + c.name + "|[VY743][00:0a:1b:2c:3d:4e] : " + text);
    }
}

TEST_F(Rsyslog, LevelKeepsDebugLinesAway)
{
    g_level = 6;
    // The debug line goes first on purpose: once the later info line is filed, a debug line that
    // had been sent should be there too, so its absence can be checked without a fixed wait.
    zv_syslog(7, "debug line held back");
    zv_syslog(6, "info line after it");
    EXPECT_NE(filed("info line after it"), "");
    EXPECT_EQ(messages().find("held back"), std::string::npos);
    g_level = 7;
}

// The automatic call test of the maintenance word reports each call at
// severity 6.
TEST_F(Rsyslog, CallTestCountIsFiledAsInfo)
{
    L2ScanResetForTest();
    std::snprintf(CfgBuffer.OffhookAutoDial[0], sizeof CfgBuffer.OffhookAutoDial[0], "test1000");
    // At 100 passes per second this makes 3400 passes, or 34 s: the 33 s described plus one to
    // spare.
    for (int i = 0; i < 100 * 34; ++i) // the first 30 s, then one cycle of three seconds
        do_call_test();
    // The dial string sits in the global configuration, so it is cleared and the scan state reset
    // before other tests run.
    std::memset(CfgBuffer.OffhookAutoDial[0], 0, sizeof CfgBuffer.OffhookAutoDial[0]);
    L2ScanResetForTest();
    EXPECT_EQ(filed("It has done call test 1"),
              "user|info|[VY743][00:0a:1b:2c:3d:4e] : ######### It has done call test 1");
}

} // namespace
