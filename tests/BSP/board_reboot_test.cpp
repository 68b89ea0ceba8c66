// The reboot scheduler's count-down, waits and kinds (the paths that give
// the device up are run by the start and restart tests).
#include "board_fixture.h"

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/vos.h"
#include "host/tick_source.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace
{
int g_idle = 1, g_provisioning = 0, g_saves = 0;

void scans(int n)
{
    for (int i = 0; i < n; ++i)
        PerformReboot();
}

template <class Pred> bool eventually(Pred pred, int ms = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The log without the kernel's note on sends from a thread that is no task.
std::string log_of(std::string s)
{
    const std::string note = "SelfTaskTCB is NULL !!!\r";
    for (auto at = s.find(note); at != std::string::npos; at = s.find(note))
        s.erase(at, note.size());
    return s;
}
} // namespace

class RebootTest : public BoardTest
{
  protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        g_idle = 1;
        g_provisioning = 0;
        g_saves = 0;
        gBoardHooks.AllChnIsIdle = [] { return g_idle; };
        gBoardHooks.IsDoingProvision = [] { return g_provisioning; };
        gBoardHooks.GuiRebootSave = [] { ++g_saves; };
    }
    void TearDown() override
    {
        BoardRebootResetForTest();
        BoardTest::TearDown();
    }
};

TEST_F(RebootTest, RequestIsLoggedMarkedAndCountedFromOneSixtyScans)
{
    NEED_REBOOT(1);
    EXPECT_EQ(Out(), "############## Need reboot type 1 ###########\n");
    EXPECT_EQ(NeedReboot, 5222);
    EXPECT_EQ(reboot_type, 1);
    g_idle = -1; // keeps the request from being carried out
    scans(159);
    EXPECT_EQ(reboot_counts, 1);
    ClearOut();
    scans(1);
    EXPECT_EQ(Out(), "Phone is calling, wait until it is idle\n");
    EXPECT_EQ(reboot_counts, 100);
}

TEST_F(RebootTest, BusyChannelsOrProvisioningPostponeASecondAtATime)
{
    struct {
        int idle, provisioning;
        const char *line;
    } table[] = {{-1, 0, "Phone is calling, wait until it is idle\n"},
                 {1, 1, "Phone is provisioning, wait...\n"},
                 {-1, 1, "Phone is calling, wait until it is idle\n"}};
    for (const auto &c : table) {
        BoardRebootResetForTest();
        g_idle = c.idle;
        g_provisioning = c.provisioning;
        NEED_REBOOT(3);
        ClearOut();
        scans(160 + 3 * 100);
        std::string want;
        for (int i = 0; i < 4; ++i)
            want += c.line;
        EXPECT_EQ(Out(), want);
        EXPECT_EQ(g_saves, 0);
    }
}

TEST_F(RebootTest, KindZeroNeverWaitsAndKindsAboveSevenOnlyRunTheHook)
{
    static int sent = 0;
    gBoardHooks.send_cmd2server = [](unsigned) { return ++sent, 0; };
    struct {
        int kind, idle;
    } table[] = {{0, -1}, {8, 1}, {100, 1}};
    for (const auto &c : table) {
        BoardRebootResetForTest();
        g_saves = 0;
        g_idle = c.idle;
        g_provisioning = c.idle == -1;
        NEED_REBOOT(c.kind);
        ClearOut();
        scans(160);
        EXPECT_EQ(g_saves, 1) << c.kind;
        EXPECT_EQ(Out(), "") << c.kind;
        scans(1); // the one retry, then idle
        EXPECT_EQ(g_saves, 2);
        EXPECT_EQ(reboot_counts, -1);
        scans(500);
        EXPECT_EQ(g_saves, 2);
    }
    EXPECT_EQ(sent, 0);
}

TEST_F(RebootTest, FactoryResetIsNeverReplacedAndKeepsItsCount)
{
    g_idle = -1;
    NEED_REBOOT(7);
    scans(60);
    NEED_REBOOT(1);
    EXPECT_EQ(reboot_type, 7);
    EXPECT_EQ(reboot_counts, 100);
    EXPECT_EQ(
        Out(),
        "############## Need reboot type 7 ###########\n############## Need reboot type 1 ###########\n");
}

TEST_F(RebootTest, ALaterRequestReplacesAndRestartsTheCount)
{
    g_idle = -1;
    NEED_REBOOT(4);
    scans(100);
    NEED_REBOOT(2);
    EXPECT_EQ(reboot_type, 2);
    ClearOut();
    scans(159);
    EXPECT_EQ(Out(), "");
    scans(1);
    EXPECT_EQ(Out(), "Phone is calling, wait until it is idle\n");
}

TEST_F(RebootTest, KernelResetAndStoreAskThroughTheHooks)
{
    gOssHooks.NEED_REBOOT = NEED_REBOOT;
    reset();
    EXPECT_EQ(reboot_type, 4);
    EXPECT_EQ(NeedReboot, 5222);
    gOssHooks.NEED_REBOOT = nullptr;
}

// The paths that give the device up, on the manual tick: the screen is
// asked for its page, the lock is left, and the daemon is asked a second
// later; a reboot that did not happen is logged 3 s later and one retry is
// due; a restart that did not happen 8 s later goes on as a reboot.
TEST_F(RebootTest, RebootAndRestartPathsFollowTheTickAndLeaveOneRetry)
{
    // Written by the scan's thread, read by the test.
    static std::mutex lock;
    static std::vector<unsigned> sent;
    static std::vector<int> pages;
    static std::atomic<int> showing{0};
    gBoardHooks.send_cmd2server = [](unsigned code) {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(code);
        return 0;
    };
    gBoardHooks.ReqLCMShowInfo = [](int page) {
        {
            std::lock_guard<std::mutex> g(lock);
            pages.push_back(page);
        }
        showing++;
    };
    auto sent_now = [] {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    };
    host::tick_set_mode(host::TickMode::Manual);
    VOS_ConnectClk(nullptr);
    struct Phase {
        unsigned ticks;
        std::string log; // what the phase's last tick brings
        std::vector<unsigned> sent;
    };
    const std::string reboot = "############## Device will reboot by WDT ##############\n";
    const std::string failed = "############## Device reboot by WDT Fail !!!!\n";
    struct {
        int kind;
        std::vector<Phase> phases;
        std::vector<int> pages;
    } table[] = {
        {1, {{100, reboot, {2001}}, {300, failed, {2001}}}, {1}},
        {7, {{100, reboot, {2001}}, {300, failed, {2001}}}, {1}},
        {4,
         {{100, "voip will restart...\n", {2000}},
          {800, "############## restart voip Fail !!!!\n" + reboot, {2000, 2001}},
          {300, failed, {2000, 2001}}},
         {0, 1}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.kind);
        BoardRebootResetForTest();
        {
            std::lock_guard<std::mutex> g(lock);
            sent.clear();
            pages.clear();
        }
        showing = 0;
        g_saves = 0;
        NEED_REBOOT(c.kind);
        scans(159);
        ClearOut();
        std::thread scan([] { scans(1); });
        ASSERT_TRUE(eventually([] { return showing.load() > 0; }));
        std::string want;
        for (const Phase &p : c.phases) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the scan is in its sleep
            ASSERT_TRUE(host::tick_step(p.ticks - 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(log_of(Out()), want) << "early";
            ASSERT_TRUE(host::tick_step(1));
            want += p.log;
            ASSERT_TRUE(eventually([&] { return log_of(Out()) == want; })) << log_of(Out());
            EXPECT_EQ(sent_now(), p.sent);
        }
        scan.join();
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(g_saves, c.kind == 7 ? 0 : 1);
        EXPECT_EQ(reboot_counts, 0); // the next scan tries once more
    }
    host::tick_set_mode(host::TickMode::Interval);
}
