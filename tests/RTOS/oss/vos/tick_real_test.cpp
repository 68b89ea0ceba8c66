// The one test that runs the real interval timer.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "RTOS/oss/vos/vos.h"
#include "vos_test_util.h"

using vostest::eventually;
using vostest::ms_since;

TEST(TickReal, AboutAHundredTicksASecondAndTheLimitedWait)
{
    vostest::use_manual_tick();
    host::tick_set_mode(host::TickMode::Interval);
    unsigned t0 = tickGet();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    unsigned ticks = tickGet() - t0;
    long long ms = ms_since(start);
    // 9,999 us per tick; allow for a loaded machine.
    EXPECT_NEAR(static_cast<double>(ticks), ms / 10.0, ms / 10.0 * 0.1) << ticks << " in " << ms;

    // Nobody gives: the attempts at 0, 25, .. 100 ms find 10 ticks passed at
    // the fifth, which gives up one quarter later.
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(VOS_TakeSem(s, 100), VOS_ERROR);
    long long waited = ms_since(t);
    EXPECT_GE(waited, 124);
    EXPECT_LE(waited, 175);
    VOS_DeleteSem(s);

    host::tick_set_mode(host::TickMode::Manual);
}

namespace
{
std::atomic<long long> g_real_sleep_ms{-1};
std::atomic<pthread_t> g_real_sleeper{};
std::atomic<bool> g_real_sleeping{false};
void on_usr2(int) {}
int real_sleep_entry()
{
    g_real_sleeper = pthread_self();
    auto t0 = std::chrono::steady_clock::now();
    g_real_sleeping = true;
    taskDelay(20);
    g_real_sleep_ms = ms_since(t0);
    return 0;
}
} // namespace

TEST(TickReal, ASignalDoesNotShortenARealSleep)
{
    vostest::use_manual_tick();
    host::tick_set_mode(host::TickMode::Interval);
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr2; // no restart flag: the wait returns early
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old);
    int id = taskSpawn("realsleeper", 30, 0, 0, real_sleep_entry);
    ASSERT_TRUE(eventually([] { return g_real_sleeping.load(); }));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_real_sleep_ms.load() < 0)
            pthread_kill(g_real_sleeper.load(), SIGUSR2);
    }
    ASSERT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    EXPECT_GE(g_real_sleep_ms.load(), 200);
    sigaction(SIGUSR2, &old, nullptr);
    host::tick_set_mode(host::TickMode::Manual);
}
