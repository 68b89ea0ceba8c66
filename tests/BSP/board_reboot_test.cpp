// The reboot scheduler's count-down, waits and kinds (the paths that give
// the device up are run by the start and restart tests).
#include "board_fixture.h"

#include "RTOS/midware/proc_if.h"
#include "RTOS/oss/oss_test_harness.h"

#include <chrono>

namespace {
int g_idle = 1, g_provisioning = 0, g_saves = 0;

void scans(int n)
{
    for (int i = 0; i < n; ++i)
        PerformReboot();
}
}  // namespace

class RebootTest : public BoardTest {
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
    EXPECT_EQ(out(), "############## Need reboot type 1 ###########\n");
    EXPECT_EQ(NeedReboot, 5222);
    EXPECT_EQ(reboot_type, 1);
    g_idle = -1;   // keeps the request from being carried out
    scans(159);
    EXPECT_EQ(reboot_counts, 1);
    clear_out();
    scans(1);
    EXPECT_EQ(out(), "Phone is calling, wait until it is idle\n");
    EXPECT_EQ(reboot_counts, 100);
}

TEST_F(RebootTest, BusyChannelsOrProvisioningPostponeASecondAtATime)
{
    struct {
        int idle, provisioning;
        const char *line;
    } table[] = {{-1, 0, "Phone is calling, wait until it is idle\n"}, {1, 1, "Phone is provisioning, wait...\n"},
                 {-1, 1, "Phone is calling, wait until it is idle\n"}};
    for (const auto &c : table) {
        BoardRebootResetForTest();
        g_idle = c.idle;
        g_provisioning = c.provisioning;
        NEED_REBOOT(3);
        clear_out();
        scans(160 + 3 * 100);
        std::string want;
        for (int i = 0; i < 4; ++i)
            want += c.line;
        EXPECT_EQ(out(), want);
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
        clear_out();
        scans(160);
        EXPECT_EQ(g_saves, 1) << c.kind;
        EXPECT_EQ(out(), "") << c.kind;
        scans(1);   // the one retry, then idle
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
    EXPECT_EQ(out(), "############## Need reboot type 7 ###########\n############## Need reboot type 1 ###########\n");
}

TEST_F(RebootTest, ALaterRequestReplacesAndRestartsTheCount)
{
    g_idle = -1;
    NEED_REBOOT(4);
    scans(100);
    NEED_REBOOT(2);
    EXPECT_EQ(reboot_type, 2);
    clear_out();
    scans(159);
    EXPECT_EQ(out(), "");
    scans(1);
    EXPECT_EQ(out(), "Phone is calling, wait until it is idle\n");
}

TEST_F(RebootTest, KernelResetAndStoreAskThroughTheHooks)
{
    g_pfnNeedReboot = NEED_REBOOT;
    reset();
    EXPECT_EQ(reboot_type, 4);
    EXPECT_EQ(NeedReboot, 5222);
    g_pfnNeedReboot = nullptr;
}

// The reboot path gives the device up: the screen is asked for page 1, the
// lock is left, and 1 s later the daemon is asked to reboot; 3 s later the
// failure is logged and one retry is due.
TEST_F(RebootTest, RebootAsksTheScreenThenTheDaemonAndLeavesOneRetry)
{
    using Clock = std::chrono::steady_clock;
    static std::vector<std::pair<unsigned, Clock::time_point>> sent;
    sent.clear();
    gBoardHooks.send_cmd2server = [](unsigned code) {
        sent.emplace_back(code, Clock::now());
        return 0;
    };
    OSS_TestReset();
    OSS_TestPlay("LCMEntry");
    OSS_TestStart();
    ASSERT_TRUE(OSS_TestWaitIdle());
    NEED_REBOOT(1);
    scans(159);
    clear_out();
    auto t0 = Clock::now();
    scans(1);
    auto t1 = Clock::now();
    std::string log = out();
    const std::string not_a_task = "SelfTaskTCB is NULL !!!\r";   // the test thread sends as no task
    if (auto at = log.find(not_a_task); at != std::string::npos)
        log.erase(at, not_a_task.size());
    EXPECT_EQ(log, "############## Device will reboot by WDT ##############\n"
                     "############## Device reboot by WDT Fail !!!!\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 2001u);
    EXPECT_GE(sent[0].second - t0, std::chrono::milliseconds(990));
    EXPECT_GE(t1 - sent[0].second, std::chrono::milliseconds(2990));
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(reboot_counts, 0);   // the next scan tries once more
    ASSERT_TRUE(OSS_TestWaitIdle());
    std::vector<std::vector<BYTE>> pages;
    for (const OssTestMsg &m : OSS_TestTranscript(8))
        if (m.event == 48)
            pages.push_back(m.data);
    EXPECT_EQ(pages, (std::vector<std::vector<BYTE>>{{1, 0, 0, 0}}));
    OSS_TestReset();
}
