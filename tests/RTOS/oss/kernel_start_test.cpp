// The kernel started as the start sequence starts it: the timer service on
// the thread layer's tick, stepped by hand, and the process threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos.h"
#include "host/tick_source.h"

namespace
{

TEST(KernelStart, SevenSecondTimerFiresAfterSevenHundredSteppedTicks)
{
    host::tick_set_mode(host::TickMode::Manual);
    std::atomic<WORD32> tid{0};
    OSS_TestPlay("ExpMPro", [&](const OssTestMsg &m) {
        if (m.event == DevicePowerOnEvent) {
            tid = EXTRA_SET_TIMER(700, 1, 0x77);
            FAST_LEAVE(1);
        }
    });
    ASSERT_EQ(InitTimer(), 0);
    ASSERT_EQ(InitScheOne(), 0u);
    ASSERT_TRUE(OSS_TestWaitMessages(9, 1));
    ASSERT_TRUE(OSS_TestWaitIdle());
    ASSERT_NE(tid.load(), 0u);
    ASSERT_TRUE(host::tick_step(699));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(OSS_TestTranscript(9).size(), 1u);
    ASSERT_TRUE(host::tick_step(1));
    ASSERT_TRUE(OSS_TestWaitMessages(9, 2));
    auto t = OSS_TestTranscript(9);
    EXPECT_EQ(t[1].event, EV_OSS_TIMER1);
    EXPECT_EQ(t[1].state, 1);
    TimerEventStruc d{};
    std::memcpy(&d, t[1].data.data(), sizeof d);
    EXPECT_EQ(d.extra, 0x77u);
    EXPECT_EQ(d.tmid, tid.load());
    EXPECT_EQ(tickGet(), 700u);
    EXPECT_EQ(Elapse1s, 7u);
    OSS_TestReset();
}

} // namespace

// The tick and timer threads of the thread layer run until the process ends,
// as on the device; leave without running static destructors under them.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::_Exit(rc);
}
