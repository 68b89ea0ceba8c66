// The one test that runs the real interval timer.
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
