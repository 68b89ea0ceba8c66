// The start sequence with every later subsystem played by a recording hook.
#include "RTOS/oss/vos/start/start_seq.h"

#include "host/clock.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "phone/ext_board.h"
#include "support/temp_dev_root.h"
#include "webs/webs_start.h"

#include <gtest/gtest.h>

#include <regex>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Drives OSS_InitSystem() through a hook table whose entries mostly append their names to one
// shared list, then compares that list, the return value, the printed text and the clock settings
// kept by the host layer. The fixture resets the start state and installs the hooks before a test
// and puts the default hooks back after it. Two globals let a test choose what the timer and
// scheduler steps return. The tests after the fixture's own call the clock-text parser, the signal
// handler and the pid-file writer directly.
std::mutex g_mu;
std::vector<std::string> g_calls;
int g_timer_result = 0;
WORD32 g_sche_result = 0;

// Takes the same lock as calls(), which returns a copy, so an assertion compares a snapshot and
// holds no reference into a list that a hook could still extend.
void called(const char *name)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_calls.emplace_back(name);
}

std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_calls;
}

start_hooks_t recording_hooks()
{
    start_hooks_t h{};
    // A fixed time gives the later checks exact values: the text becomes "2016-05-10 08:30:00", 19
    // characters and a zero.
    h.GetVerMakeTimeStr = [](char *text, unsigned) {
        called("GetVerMakeTimeStr");
        std::snprintf(text, 32, "%4d-%02d-%02d %02d:%02d:00", 2016, 5, 10, 8, 30);
        return 0;
    };
    h.OSS_InitLocalNetAddr = [] { called("OSS_InitLocalNetAddr"); };
    h.initNetIp = [] {
        called("initNetIp");
        return 0;
    };
    h.CfgProc = [] {
        called("CfgProc");
        return 0;
    };
    h.CfgCodecSetting = [] { called("CfgCodecSetting"); };
    h.CfgGetLanMode = [] {
        called("CfgGetLanMode");
        return 1;
    };
    h.SetPHYdisable = [](int phy) {
        called(phy == 1 ? "SetPHYdisable(1)" : "SetPHYdisable(?)");
        return 0;
    };
    // Reports failure on purpose. The start is expected to print the fail line and carry on with
    // init_keypad, unlike a failure of InitTimer, which ends it.
    h.init_pcm_slic = [] {
        called("init_pcm_slic");
        return -1;
    };
    h.init_keypad = [] {
        called("init_keypad");
        return 0;
    };
    // The global is read when the hook runs, so a test can change the result after the table has
    // been installed.
    h.InitTimer = [] {
        called("InitTimer");
        return g_timer_result;
    };
    h.GetProductTypeStr = [] { called("GetProductTypeStr"); };
    h.DeviceTypeStr = [] { return "VY"; };
    h.OEMTypeStr = [] { return "743"; };
    h.SRTPLibIni = [] {
        called("SRTPLibIni");
        return 0;
    };
    h.GetFWSerInfo = [] {
        called("GetFWSerInfo");
        return 0;
    };
    // Differs from GetFWSerInfo's 0, so the test can tell that each result lands in its own flag.
    h.GetCfgSerInfo = [] {
        called("GetCfgSerInfo");
        return -1;
    };
    // Recorded although the expected order leaves it out: a call would add a name and fail the
    // comparison.
    h.GetPBSerInfo = [] {
        called("GetPBSerInfo");
        return 0;
    };
    h.WyxUdpInit = [] {
        called("WyxUdpInit");
        return 0;
    };
    h.MSTermLibInit = [] {
        called("MSTermLibInit");
        return 0;
    };
    h.InitScheOne = [] {
        called("InitScheOne");
        return g_sche_result;
    };
    h.InitCheckExpUdp = [] {
        called("InitCheckExpUdp");
        return 0;
    };
    h.InitExpTransUdp = [] {
        called("InitExpTransUdp");
        return 0;
    };
    h.vlan_subsequenent = [] { called("vlan_subsequenent"); };
    // The program's own function stays in place here, so the version text really is converted and
    // ends up in host::clock_settings().
    h.SetSystemTime = SetSystemTime;
    return h;
}

class StartSequence : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host::clock_settings_clear();
        // A completed start makes the next OSS_InitSystem() return -1 early, so a test that
        // follows one needs this reset to see the full sequence.
        start_seq_reset();
        start_hooks = recording_hooks();
        g_calls.clear();
        g_timer_result = 0;
        g_sche_result = 0;
    }
    void TearDown() override { start_hooks = start_hooks_default(); }
    int run(std::string &out)
    {
        testing::internal::CaptureStdout();
        int r = OSS_InitSystem();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    TempDevRoot root_{"zvq"};
};

TEST_F(StartSequence, RunsEveryStepInOrderOnceThenOnlySetsTheClock)
{
    std::string out;
    EXPECT_EQ(run(out), 0);
    std::vector<std::string> order = {"GetVerMakeTimeStr", "OSS_InitLocalNetAddr", "initNetIp",
                                      "CfgProc",           "CfgCodecSetting",      "CfgGetLanMode",
                                      "SetPHYdisable(1)",  "init_pcm_slic",        "init_keypad",
                                      "InitTimer",         "GetProductTypeStr",    "SRTPLibIni",
                                      "GetFWSerInfo",      "GetCfgSerInfo",        "WyxUdpInit",
                                      "MSTermLibInit",     "InitScheOne",          "InitCheckExpUdp",
                                      "InitExpTransUdp",   "vlan_subsequenent"};
    EXPECT_EQ(calls(), order); // a phone-book server is only read on phones
    EXPECT_EQ(voip_system_start.load(), 1);
    EXPECT_EQ(GetFWSerInfoFlag, 0);
    EXPECT_EQ(GetCfgSerInfoFlag, -1);
    EXPECT_NE(out.find("\nTime 2016-05-10 08:30:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("init pcm_slic fail!!!\ninit keypad OK !!!\nSyslog Task Start...\n"),
              std::string::npos);
    EXPECT_NE(out.find("###### Device is VY743 ...\n"), std::string::npos);
    EXPECT_NE(out.find("OSS system Initialized success!\n"), std::string::npos);
    // Must stop the test when the list is empty, because the next line indexes it.
    ASSERT_EQ(host::clock_settings().size(), 1u);
    std::time_t t = host::clock_settings()[0];
    std::tm lt{};
    // The hook's text is taken as local time, so reading it back with localtime_r gives hour 8 in
    // whatever zone the test runs.
    localtime_r(&t, &lt);
    EXPECT_EQ(lt.tm_year + 1900, 2016);
    EXPECT_EQ(lt.tm_hour, 8);

    // Clears the recorded names but not the start state. The second run therefore still reads the
    // version time and sets the clock, taking the settings from 1 to 2, and returns -1 before
    // OSS_InitLocalNetAddr.
    g_calls.clear();
    EXPECT_EQ(run(out), -1);
    EXPECT_EQ(calls(), std::vector<std::string>{"GetVerMakeTimeStr"});
    EXPECT_EQ(host::clock_settings().size(), 2u);
}

TEST_F(StartSequence, TimerOrProcessTableFailureStopsAndNoProcessRuns)
{
    struct Case {
        int timer;
        WORD32 sche;
        const char *message;
        const char *last;
    };
    // The two steps fail with different values: -1 from the timer, 1 from the scheduler. In the
    // second case the timer returns 0, so the run gets past it and InitScheOne is the last name
    // recorded.
    for (Case c : {Case{-1, 0, "InitTimer Error in OSS InitSystem()\n", "InitTimer"},
                   Case{0, 1, "InitPCB Error in OSS InitSystem()\n", "InitScheOne"}}) {
        start_seq_reset();
        g_calls.clear();
        g_timer_result = c.timer;
        g_sche_result = c.sche;
        std::string out;
        EXPECT_EQ(run(out), -1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        ASSERT_FALSE(calls().empty());
        EXPECT_EQ(calls().back(), c.last);
        EXPECT_EQ(voip_system_start.load(), 0);
        EXPECT_EQ(out.find("OSS system Initialized success!"), std::string::npos);
    }
}

TEST_F(StartSequence, BuildDateClockTextIsReadAsADate)
{
    start_hooks.GetVerMakeTimeStr = nullptr; // no image head: the build date
    // Ends the start early. The clock is set before the timer step, so one setting is still there
    // to check.
    start_hooks.InitTimer = [] { return -1; };
    std::string out;
    run(out);
    EXPECT_NE(out.find("Image file head maybe not exist!Use Time "), std::string::npos);
    // The start log shows the build-date text itself.
    EXPECT_TRUE(
        std::regex_search(out, std::regex(R"(\nTime [A-Z][a-z]{2} [ 1-3][0-9] \d{4} \d\d:\d\d:\d\d\n)")))
        << out;
    ASSERT_EQ(host::clock_settings().size(), 1u);
    std::time_t t = host::clock_settings()[0];
    std::tm lt{};
    localtime_r(&t, &lt);
    EXPECT_GE(lt.tm_year + 1900, 2024); // the build's own year, not year 0
}

TEST(StartClockText, AcceptsBothFormsAndRefusesTheRest)
{
    // A null `out` means the text must be refused. "Dec  7 2016" has its day padded with a blank,
    // which has to come out as "07".
    struct Case {
        const char *in;
        const char *out;
    };
    for (Case c : {Case{"Feb 23 2017 19:35:20", "2017-02-23 19:35:20"},
                   Case{"Dec  7 2016 09:05:03", "2016-12-07 09:05:03"},
                   Case{"2016-05-10 08:30:00", "2016-05-10 08:30:00"}, Case{"Foo 23 2017 19:35:20", nullptr},
                   Case{"Feb 23 2017", nullptr}, Case{"2016-13-10 08:30:00", nullptr},
                   Case{"2016-05-10 25:30:00", nullptr}, Case{"2016-05-10 08:30:00 junk", nullptr},
                   Case{"", nullptr}}) {
        char out[32] = {};
        bool ok = start_clock_text(c.in, out, sizeof out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

TEST(SignalHandler, InterruptOnlyPrintsAndBrokenPipeReachesTheDaemonChannelAndTheWebServer)
{
    // Has to come before the raises: the default action of SIGINT or SIGPIPE would end the test
    // process. raise() returns after the handler has run, so the flags can be read straight away.
    InstallSEGVHandler();
    client_reset();
    WebsNeedHandleSig = 0;
    testing::internal::CaptureStdout();
    std::raise(SIGINT);
    EXPECT_EQ(WebsNeedHandleSig.load(), 0);
    std::raise(SIGPIPE);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "VOIP: ###### SIGINT\nVOIP: ###### SIGPIPE\nWEBS: ###### SIGPIPE\n");
    EXPECT_EQ(client.hand_pipe_flag.load(), 1);
    // Reads and clears the flag in one step, leaving no pending request for a later test.
    EXPECT_EQ(WebsNeedHandleSig.exchange(0), 1);
    client_reset();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
}

TEST(PidFile, HoldsTheDecimalProcessIdAndANewline)
{
    TempDevRoot root{"zvp"};
    log_pid();
    std::FILE *f = std::fopen(root.file("/var/run/voip.pid").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    // Reading one byte less than the zeroed buffer holds keeps a terminating zero for the string
    // comparison.
    EXPECT_GT(std::fread(buf, 1, sizeof buf - 1, f), 0u);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), std::to_string(getpid()) + "\n");
}

} // namespace
