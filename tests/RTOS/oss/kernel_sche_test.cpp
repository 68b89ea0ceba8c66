// Process table and scheduler: start, first message, dispatch, FAST_LEAVE,
// lookups and the table checks.
#include "kernel_fixture.h"

#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"

namespace
{

// The rows of the five processes that PlayAll names, in table order. Row 7 lies between them but
// is not in use.
constexpr WORD32 kRows[] = {4, 5, 6, 8, 9};

TEST_F(KernelTest, FiveProcessesStartInRowOrderAndSeePowerOnFirst)
{
    PlayAll();
    // Capturing has to begin before the start, which prints the lines checked below.
    StdoutCapture out;
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_TRUE(OSS_TestWaitIdle());
    const std::string text = out.Take();
    std::size_t at = 0;
    for (WORD32 row : kRows) {
        const std::string line = "CreatSchTask: PNO " + std::to_string(row) + ", TaskId ";
        // Searching from the previous match, and not from the beginning, is what checks the order:
        // a row announced too early is not found.
        const std::size_t p = text.find(line, at);
        ASSERT_NE(p, std::string::npos) << "row " << row << " missing or out of order";
        at = p;
        auto t = OSS_TestTranscript(row);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].event, DevicePowerOnEvent);
        EXPECT_EQ(t[0].sender.pno, ROS_NULL_PNO);
        EXPECT_EQ(t[0].len, 0);
        EXPECT_EQ(t[0].state, 0);
    }
    EXPECT_NE(text.find("ScheOne Initialized success!\n"), std::string::npos);
    // Queues 0..4 in table order.
    EXPECT_EQ(GetPCBPtrByPNO(4)->tMsgQId, 0);
    // Queues are numbered by started process and not by row. Row 7 gets none, so rows 4, 5, 6, 8
    // and 9 have queues 0 to 4.
    EXPECT_EQ(GetPCBPtrByPNO(9)->tMsgQId, 4);
}

// The send happens as early as a process can make one, when row 5 may not have run yet. Its
// power-on message must still come first, with event 77 behind it.
TEST_F(KernelTest, PowerOnStaysFirstEvenWhenAnotherProcessSendsAtOnce)
{
    // SIPPro sends to CallCtlPro while handling its own start-up message.
    OSS_TestPlay("SIPPro", [](const OssTestMsg &m) {
        if (m.event == DevicePowerOnEvent) {
            PID cc{};
            GET_PID("CallCtlPro", &cc);
            APMsg(77, "x", 1, cc);
        }
    });
    OSS_TestPlay("CallCtlPro");
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_TRUE(OSS_TestWaitMessages(5, 2));
    auto t = OSS_TestTranscript(5);
    EXPECT_EQ(t[0].event, DevicePowerOnEvent);
    EXPECT_EQ(t[1].event, 77);
    EXPECT_EQ(t[1].sender.pno, 4);
}

// FAST_LEAVE sets the state that the next message sees: power-on is handled in 0 and leaves 1,
// event 10 returns normally and keeps 1, event 11 leaves 3, and event 12 is handled in 3.
TEST_F(KernelTest, StateIsKeptOnReturnAndSetByFastLeave)
{
    std::atomic<int> afterSkip{0};
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        switch (m.event) {
        case DevicePowerOnEvent:
            FAST_LEAVE(1);
            break;
        case 10:
            return; // keeps state 1
        case 11:
            // 0xFFFF is no state to leave with, so execution goes on. The next FAST_LEAVE does not
            // return, so afterSkip ends at 1; reaching the line after it would make it 101.
            FAST_LEAVE(0xFFFF); // returns at once
            afterSkip++;
            FAST_LEAVE(3);
            afterSkip += 100; // never reached
            break;
        }
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    const PID sip = Pid(4);
    ASSERT_EQ(APMsg(10, nullptr, 0, sip), ROS_OK);
    ASSERT_EQ(APMsg(11, nullptr, 0, sip), ROS_OK);
    ASSERT_EQ(APMsg(12, nullptr, 0, sip), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitMessages(4, 4));
    auto t = OSS_TestTranscript(4);
    EXPECT_EQ(t[0].state, 0);
    EXPECT_EQ(t[1].state, 1);
    EXPECT_EQ(t[2].state, 1);
    EXPECT_EQ(t[3].state, 3);
    EXPECT_EQ(afterSkip.load(), 1);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // The statistics count the device's head size.
    EXPECT_EQ(GetPCBPtrByPNO(4)->dwRcvMsgCnt, 4u);
    // None of the four messages carries data, so each counts as its 32-byte head, 128 in all.
    EXPECT_EQ(GetPCBPtrByPNO(4)->dwRcvByteCnt, 4u * 32u);
}

TEST_F(KernelTest, MessageForAnotherProcessFoundOnAQueueIsDropped)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // The message is built by hand and put straight on row 5's queue, since the normal sends pick
    // the queue from the receiver. Once queued it belongs to the kernel, which must free it
    // although no process handles it; TearDown's count checks that.
    auto *stray = static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG)));
    stray->tSender = OSS_NullPID();
    stray->tReceiver = T_PID{6, 0};
    stray->wMsgId = 99;
    stray->ucMsgType = ASYN_NOR_MSG;
    ASSERT_EQ(SendZCopyMsg(GetPCBPtrByPNO(5)->tMsgQId, stray, 0), 0u);
    // A valid message behind the stray one shows that row 5 goes on reading after the drop.
    ASSERT_EQ(APMsg(100, nullptr, 0, Pid(5)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t5 = OSS_TestTranscript(5);
    ASSERT_EQ(t5.size(), 2u);
    EXPECT_EQ(t5[1].event, 100);
    EXPECT_EQ(OSS_TestTranscript(6).size(), 1u);
}

// Case, a trailing blank or a shortened name all count as no match, and so do the names of rows
// not in use.
TEST_F(KernelTest, LookupsByNameAreExact)
{
    ASSERT_EQ(OSS_TestStart(), 0u);
    struct {
        const char *name;
        WORD16 pno;
    } cases[] = {
        {"SIPPro", 4},       {"CallCtlPro", 5},  {"FXSCallPro", 6}, {"LCMEntry", 8},
        {"ExpMPro", 9},      {"sippro", 255},    {"SIPPro ", 255},  {"SIP", 255},
        {"FXOCallPro", 255}, {"RTOSTest1", 255}, {"NULLPro", 255},  {"", 255},
    };
    for (auto c : cases) {
        PID p{0, 0};
        // The call returns 0 even for an unknown name. Only the number tells, with 255 meaning no
        // such process, so callers have to check it.
        EXPECT_EQ(GET_PID(c.name, &p), 0);
        EXPECT_EQ(p.pno, c.pno) << c.name;
    }
    EXPECT_EQ(OSS_GetPNOByName("LCMEntry"), 8u);
    EXPECT_EQ(OSS_GetPNOByName("nothing"), OSS_NULL_PNO);
    EXPECT_EQ(OSS_GetPIDByPNO(20).pno, OSS_NULL_PNO);
    EXPECT_EQ(GetPCBPtrByPNO(20), nullptr);
    EXPECT_STREQ(OSS_GetNameByProcType(9), "ExpMPro");
    EXPECT_EQ(OSS_GetNameByProcType(20), nullptr);
    // The table has 20 rows, 0 to 19, which makes 20 the first number the lookups above refuse.
    EXPECT_EQ(GetTotalProcNum(), 20);
}

TEST_F(KernelTest, ProcessSeesItsOwnIdentity)
{
    std::atomic<WORD32> pno{0};
    std::atomic<WORD16> mine{0};
    // A plain string without a lock, so the test may read it only after the wait for idle below,
    // when the process has finished its entry.
    std::string name;
    OSS_TestPlay("ExpMPro", [&](const OssTestMsg &) {
        pno = OSS_GetCurPNO();
        PID me{};
        GET_MY_PID(&me);
        mine = me.pno;
        name = OSS_GetSelfName();
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_TRUE(OSS_TestWaitMessages(9, 1));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(pno.load(), 9u);
    EXPECT_EQ(mine.load(), 9);
    EXPECT_EQ(name, "ExpMPro");
    // The test thread is no process.
    PID me{};
    GET_MY_PID(&me);
    EXPECT_EQ(me.pno, ROS_NULL_PNO);
    EXPECT_EQ(GET_EVENT(), 0xFFFF);
    EXPECT_EQ(GET_LENGTH(), 0xFFFF);
    EXPECT_EQ(OSS_GetCurState(), 0xFFFF);
    FAST_LEAVE(3); // outside an entry: does nothing
}

// Each case spoils one field of row 4: a use flag that is neither 0 nor 1, a missing entry, or a
// stack size of 1000, which is refused like 0. The start must fail with the same code and name the
// cause.
TEST_F(KernelTest, BadTableRowsStopTheStart)
{
    struct {
        BYTE use;
        PROCENTRY entry;
        WORD32 stack;
        const char *text;
    } cases[] = {
        {2, nullptr, 32768, "Process 4  must be configed YES or NO\n"},
        {1, nullptr, 32768, "process 4 Entry cannot be NULL\r\n"},
        {1, [](BYTE *, BYTE *, BYTE *) {}, 1000,
         "the StackSize field of No.4 process can not be '0' in CheckSysConfig()\n\r"},
    };
    for (auto c : cases) {
        // Starts each case from a fresh table, so the fault of the one before does not carry over.
        OSS_TestReset();
        OSS_TestSetRow(4, "SIPPro", c.entry, c.use);
        g_aPAT[4].dwStackSize = c.stack;
        StdoutCapture out;
        EXPECT_EQ(OSS_TestStart(), 0x7FFF0000u);
        const std::string text = out.Take();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find("Config error in InitScheOne()\n"), std::string::npos);
    }
}

// Zero and the largest value are both refused as delays. A process number must lie inside the
// table, and IsValidPID wants a matching module as well, so {4, 1} fails where {4, 0} passes.
TEST_F(KernelTest, DelayAndProcessControlRefuseBadArguments)
{
    ASSERT_EQ(OSS_TestStart(), 0u);
    EXPECT_EQ(OSS_DelayProcess(0), -1);
    EXPECT_EQ(OSS_DelayProcess(0xFFFFFFFF), -1);
    EXPECT_EQ(OSS_DeleteProcess(OSS_NULL_PNO), -1);
    EXPECT_EQ(OSS_DeleteProcess(20), -1);
    EXPECT_EQ(OSS_SuspendProcess(OSS_NULL_PNO), -1);
    EXPECT_EQ(OSS_ResumeProcess(25), -1);
    EXPECT_EQ(IsValidPID(nullptr), -1);
    T_PID other{4, 1};
    EXPECT_EQ(IsValidPID(&other), -1);
    T_PID sip{4, 0};
    EXPECT_EQ(IsValidPID(&sip), 0);
}

} // namespace

namespace
{

// PlayAll is left out, so the entries from the table itself run. In rows 4 and 8 they move to
// state 1 on power-on.
TEST_F(KernelTest, PlaceholderEntriesTakePowerOnAndDropTheRest)
{
    StdoutCapture out;
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // "CallCtlPro" (row 5), "FXSCallPro" (row 6) and "ExpMPro" (row 9) have their own entries.
    const WORD32 placeholders[] = {4, 8};
    for (WORD32 row : placeholders)
        ASSERT_EQ(APMsg(0x55, "x", 1, Pid(static_cast<WORD16>(row))), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    const std::string text = out.Take();
    for (WORD32 row : placeholders) {
        const std::string name = g_aPAT[row].aName;
        EXPECT_NE(text.find(name + ": receive DevicePowerOnEvent\n"), std::string::npos) << name;
        EXPECT_NE(text.find(name + ": state 1 drops unexpected event 0x55\n"), std::string::npos) << name;
        // A dropped event must not change the state.
        EXPECT_EQ(GetPCBPtrByPNO(row)->wState, 1);
    }
}

} // namespace
