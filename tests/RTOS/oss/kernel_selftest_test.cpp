// The kernel's self-test processes, enabled in a test build: their lines
// come in order on stepped ticks.
#include "kernel_fixture.h"

#include <regex>

#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_sche_internal.h"
#include "RTOS/oss/oss_selftest.h"

namespace
{

// Returns the start of each occurrence in rising order, or an empty vector when there is none. The
// search resumes one character after the last hit, so overlapping matches would be counted too.
std::vector<std::size_t> FindAll(const std::string &text, const std::string &what)
{
    std::vector<std::size_t> at;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        at.push_back(p);
    return at;
}

TEST_F(KernelTest, SelfTestProcessesPrintTheirLinesInOrder)
{
    OSS_TestEnableSelfTests();
    StdoutCapture out;
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The output is taken only once the kernel is idle, so the lines printed on the power-on event
    // are complete in start.
    ASSERT_TRUE(OSS_TestWaitIdle());
    const std::string start = out.Take();
    const auto p1 = start.find("RTOSTest1: receive DevicePowerOnEvent\r\n");
    const auto p2 = start.find("RTOSTest2: receive DevicePowerOnEvent\r\n");
    const auto p3 = start.find("RTOSTest3: receive DevicePowerOnEvent\r\n");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    ASSERT_NE(p3, std::string::npos);
    EXPECT_NE(start.find("CreatSysTask: SNO 2, TaskId "), std::string::npos);

    // Timer lines, tick by tick: note the tick of each "Timer1 expire".
    std::vector<WORD32> test3At;
    std::string timers;
    for (WORD32 t = 1; t <= 1200; ++t) {
        // A fresh capture around each single step ties a printed line to tick t; the text is also
        // joined in timers for the searches after the loop.
        StdoutCapture tick;
        OSS_TestStepTicks(1);
        const std::string s = tick.Take();
        if (s.find("RTOSTest3: Timer1 expire\r\n") != std::string::npos)
            test3At.push_back(t);
        timers += s;
    }
    // The first expiry comes at 700 and the rest 200 ticks apart; the next would be 1300, past the
    // 1200 stepped here.
    EXPECT_EQ(test3At, (std::vector<WORD32>{700, 900, 1100}));
    // Test1: timer 1 at 5 s, then timer 2 two seconds later carries 0x2222.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(timers, m,
                                  std::regex("RTOSTest1: <extra is 0x2222,TimerNo is 2,tid is ([0-9]+)>\n")));
    const int tid = std::stoi(m[1]);
    EXPECT_GE(tid, 200);
    EXPECT_LE(tid, 499);
    // 4097 is 0x1001, the event of timer number 2: number n arrives as 0x1000 + n - 1. The 12
    // bytes are the timer data.
    EXPECT_NE(timers.find("RTOSTest1: <event = 4097 ,MsgLen = 12 , sender.pno = 0>\n"), std::string::npos);
    EXPECT_NE(
        timers.find("RTOSTest2: <receive APMsg from test1: msg : APMsg from test1 to test2, len : 26>\n"),
        std::string::npos);
    EXPECT_EQ(FindAll(timers, "RTOSTest2: <receive APMsg from test1").size(), 7u);
    EXPECT_NE(timers.find("RTOSTest2: <extra is 0x55555555, TimerNo is 1, tid is "), std::string::npos);
}

TEST_F(KernelTest, SelfTestTaskSendsEvent66AlongTheChain)
{
    OSS_TestEnableSelfTests();
    StdoutCapture out;
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The task runs on its own sleeps: 201 passes of 10 ms.
    std::string text;
    // Real time passes here, not stepped ticks. The 400 sleeps allow at least 4 s, about twice
    // what the task needs, and the loop ends early once the chain has run.
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (OSS_TestWaitIdle(10) && OSS_ScheFinished(3) >= 2)
            break;
    }
    ASSERT_TRUE(OSS_TestWaitIdle());
    text = out.Take();
    const auto alive = text.find("RTOSTest4 alive every 2 seconds !!!\r\n");
    const auto e1 = text.find("RTOSTest1: receive event 66!\r\n");
    const auto e2 = text.find("RTOSTest2: receive event 66!\r\n");
    const auto e3 = text.find("RTOSTest3: receive event 66!\r\n");
    ASSERT_NE(alive, std::string::npos) << text;
    ASSERT_NE(e1, std::string::npos);
    ASSERT_NE(e2, std::string::npos);
    ASSERT_NE(e3, std::string::npos);
    // Each position is that of the first occurrence, so comparing them proves the printing order.
    EXPECT_LT(alive, e1);
    EXPECT_LT(e1, e2);
    EXPECT_LT(e2, e3);
}

} // namespace
