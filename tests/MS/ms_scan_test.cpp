// The 10 ms scan frame: gate, count, lock and the order of its steps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "MS/ms_scan.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{
std::string g_order;
std::atomic<bool> g_other_got_lock{false};

// True when another thread takes the global lock within the wait. A free
// lock is taken as soon as that thread runs, which on a loaded machine may
// be late: only a lock expected to be held is given the short wait.
bool lock_is_free(std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    g_other_got_lock = false;
    std::thread t([] {
        taskLock();
        g_other_got_lock = true;
        taskUnlock();
    });
    auto end = std::chrono::steady_clock::now() + wait;
    while (!g_other_got_lock && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool got = g_other_got_lock;
    if (!got)
        taskUnlock(); // the scan's level: lets the other thread through
    t.join();
    return got;
}

class ScanTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_ = gScan10msSteps;
        g_order.clear();
    }
    void TearDown() override
    {
        gScan10msSteps = saved_;
        voip_system_start.store(0);
    }
    Scan10msSteps saved_{};
};
} // namespace

TEST_F(ScanTest, NothingRunsBeforeTheSystemIsStarted)
{
    gScan10msSteps = Scan10msSteps{};
    gScan10msSteps.PerformReboot = [] { g_order += "x"; };
    unsigned before = scanif_thread_counts.load();
    voip_system_start = 0;
    Scan_10ms();
    EXPECT_EQ(g_order, "");
    EXPECT_EQ(scanif_thread_counts.load(), before);
    voip_system_start = 1;
    Scan_10ms();
    EXPECT_EQ(g_order, "x");
    EXPECT_EQ(scanif_thread_counts.load(), before + 1);
}

TEST_F(ScanTest, StepsRunInTheirFixedOrderAndEmptyOnesAreSkipped)
{
    Scan10msSteps s{};
    s.MSDspRevDataFromDMA = [] { g_order += "1"; };
    s.MSDspSendData2DMA_ATA = [] { g_order += "2"; };
    s.MSDspReqEchoCancel = [] { g_order += "3"; };
    s.MSTermProUdp_10ms = [] { g_order += "4"; };
    s.MSDspPro_10ms = [] { g_order += "5"; };
    s.MSConfScanPro = [] { g_order += "6"; };
    s.PSTNStatusScan = [] { g_order += "8"; };
    s.LcmPro_10ms = [] { g_order += "9"; };
    s.NetIpDaemon = [] { g_order += "a"; };
    s.do_call_test = [] { g_order += "b"; };
    s.PerformReboot = [] { g_order += "c"; };
    gScan10msSteps = s; // step 7 empty
    voip_system_start = 1;
    Scan_10ms();
    EXPECT_EQ(g_order, "12345689abc");
}

TEST_F(ScanTest, TheLockIsHeldForTheStepsUnlessAStepGivesItUp)
{
    static bool free_inside = true;
    gScan10msSteps = Scan10msSteps{};
    gScan10msSteps.NetIpDaemon = [] { free_inside = lock_is_free(std::chrono::milliseconds(200)); };
    voip_system_start = 1;
    Scan_10ms();
    EXPECT_FALSE(free_inside);
    EXPECT_TRUE(lock_is_free());
    // The reboot step leaves the lock for its sleeps; the scan's own release then does nothing.
    gScan10msSteps.NetIpDaemon = nullptr;
    gScan10msSteps.PerformReboot = [] {
        taskUnlock();
        free_inside = lock_is_free();
    };
    Scan_10ms();
    EXPECT_TRUE(free_inside);
    EXPECT_TRUE(lock_is_free());
}
