// Messages: sends and their refusals, queue limits, urgent order, copies,
// synchronous requests.
#include "kernel_fixture.h"

#include <cstring>

#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"

namespace
{

// Only the last two rows are accepted. The first six differ from them in one field each, a module
// other than 0, an unusable row, or data and length that disagree, so each code can be tied to its
// cause.
TEST_F(KernelTest, ApMsgResultCodes)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    struct {
        PID to;
        const void *data;
        WORD16 len;
        WORD32 rc;
    } cases[] = {
        {Pid(5, 1), nullptr, 0, ROS_ERR_MODULE},
        {Pid(7), nullptr, 0, ROS_ERR_SEND},   // row not in use
        {Pid(255), nullptr, 0, ROS_ERR_SEND}, // no process
        {Pid(20), nullptr, 0, ROS_ERR_SEND},
        {Pid(5), nullptr, 3, ROS_ERR_SEND}, // no data for a length
        {Pid(5), "abc", 0, ROS_ERR_SEND},   // data without a length
        {Pid(5), nullptr, 0, ROS_OK},
        {Pid(5), "abc", 3, ROS_OK},
    };
    for (auto c : cases)
        EXPECT_EQ(APMsg(42, c.data, c.len, c.to), c.rc) << "pno " << c.to.pno << " len " << c.len;
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(5);
    // Three entries are the power-on message that a started process gets first, then the two
    // accepted sends. The six refusals leave no trace, so "abc" sits at index 2.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2].len, 3);
    EXPECT_EQ(std::string(t[2].data.begin(), t[2].data.end()), "abc");
    EXPECT_EQ(t[2].type, ASYN_NOR_MSG);
}

// A full queue (OSS_QUEUE_LEN messages) refuses the next one.
TEST_F(KernelTest, FullQueueWaitsAndTheNextIsRefused)
{
    constexpr int N = static_cast<int>(OSS_QUEUE_LEN);
    OSS_TestPlay("CallCtlPro", Hold());
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The process must already be inside its entry with the power-on message off the queue.
    // Otherwise that message would take a slot and the count below would be one too high.
    while (!held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < N - 1; ++i)
        ASSERT_EQ(APMsg(static_cast<WORD16>(i), nullptr, 0, Pid(5)), ROS_OK) << i;
    // The loop queued events 0 to N-2, so this one, N-1, takes the last slot and still succeeds.
    ASSERT_EQ(TPMsg(N - 1, "z", 1, Pid(5)), ROS_OK);
    {
        StdoutCapture out;
        EXPECT_EQ(TPMsg(N, "z", 1, Pid(5)), ROS_ERR_SEND);
        EXPECT_NE(out.Take().find("TPMsg: send osmsg fail!\n"), std::string::npos);
    }
    // The limit belongs to the queue and not to one call: APMsg and OSS_SendAsynMsg are refused
    // too, the latter with its own error code.
    EXPECT_EQ(APMsg(N + 1, nullptr, 0, Pid(5)), ROS_ERR_SEND);
    const T_PID cc{5, 0};
    EXPECT_EQ(OSS_SendAsynMsg(1, nullptr, 0, &cc), OSS_ERR_COMM_SEND_INCPU_FAILED);
    // The held entry has to be let go before the wait, as the queue cannot drain while the process
    // is stuck in it.
    release = true;
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(5);
    // The power-on message plus N accepted ones; event i stands at index i + 1, and none of the
    // refused sends shows up.
    ASSERT_EQ(t.size(), static_cast<size_t>(N + 1));
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(t[i + 1].event, i);
}

// Urgent messages go to the front of the queue, so the last one sent is read first, while normal
// messages keep their order behind them. Both kinds share the same OSS_QUEUE_LEN slots.
TEST_F(KernelTest, UrgentMessagesAreReadNextNewestFirst)
{
    OSS_TestPlay("FXSCallPro", Hold());
    ASSERT_EQ(OSS_TestStart(), 0u);
    while (!held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // T_PID is braced with the process number first, whereas PID takes the module first, as in
    // PID{0, 5}. Swapping them addresses another process.
    const T_PID fxs{6, 0};
    constexpr WORD16 N = static_cast<WORD16>(OSS_QUEUE_LEN);
    for (WORD16 i = 0; i < N - 3; ++i)
        ASSERT_EQ(OSS_SendAsynMsg(i, nullptr, 0, &fxs), 0u);
    ASSERT_EQ(OSS_SendUrgentAsynMsg(5000, nullptr, 0, &fxs), 0u);
    ASSERT_EQ(OSS_SendUrgentAsynMsg(5001, nullptr, 0, &fxs), 0u);
    // This fills the queue: N-3 normal, two urgent and this one make N. The urgent 5002 that
    // follows is refused, so urgency does not get a message past the limit.
    ASSERT_EQ(OSS_SendAsynMsg(N - 3, nullptr, 0, &fxs), 0u);
    EXPECT_EQ(OSS_SendUrgentAsynMsg(5002, nullptr, 0, &fxs), OSS_ERR_COMM_SEND_INCPU_FAILED);
    release = true;
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(6);
    ASSERT_EQ(t.size(), static_cast<size_t>(N + 1));
    EXPECT_EQ(t[1].event, 5001);
    EXPECT_EQ(t[1].type, ASYN_URG_MSG);
    EXPECT_EQ(t[2].event, 5000);
    // Index 0 is power-on and 1 and 2 are the urgent pair, so normal event i is at i + 3. The one
    // sent after the urgent messages, N-3, ends the list at index N.
    for (int i = 0; i < N - 2; ++i)
        ASSERT_EQ(t[i + 3].event, i);
}

// The test thread is not a process, so both ways of sending show ROS_NULL_PNO to the receiver. A
// task made with VOS_CreateTask is seen as row 0 instead, which PlainTaskSendsAsRowZero checks.
TEST_F(KernelTest, SendersAreSeenAsTheirProcessOrAsNoProcess)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_EQ(TPMsg(1, nullptr, 0, Pid(8)), ROS_OK);
    const T_PID lcm{8, 0};
    ASSERT_EQ(OSS_SendFromTask(2, "q", 1, &lcm), 0u);
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(8);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].sender.pno, ROS_NULL_PNO);
    EXPECT_EQ(t[2].sender.pno, ROS_NULL_PNO);
    EXPECT_EQ(t[2].data, std::vector<BYTE>{'q'});
}

// 65503 bytes is the longest message accepted and 65504 the first length refused. Both sides of
// the limit are tried with TPMsg, APMsg and SendOSmsg.
TEST_F(KernelTest, LargestMessagesAndTheLengthLimit)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    for (WORD16 len : {WORD16{1500}, WORD16{16408}, WORD16{65503}}) {
        std::vector<BYTE> data(len);
        // Multiplying by 7 gives a pattern that runs through all 256 byte values before it
        // repeats, so a shifted or cut copy shows up. The last byte of the longest message, 65502
        // * 7 = 458514, is 18 after the cast.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<BYTE>(i * 7);
        ASSERT_EQ(TPMsg(len == 65503 ? 3 : 1, data.data(), len, Pid(4)), ROS_OK);
        ASSERT_EQ(APMsg(2, data.data(), len, Pid(4)), ROS_OK);
    }
    // Above the limit a 16-bit buffer size would wrap: refused.
    std::vector<BYTE> big(65535, 1);
    EXPECT_EQ(TPMsg(9, big.data(), 65504, Pid(4)), ROS_ERR_SEND);
    EXPECT_EQ(TPMsg(9, big.data(), 65535, Pid(4)), ROS_ERR_SEND);
    EXPECT_EQ(APMsg(9, big.data(), 65504, Pid(4)), ROS_ERR_SEND);
    // The block has room for 64 bytes only, so the refusal has to come from len alone, before any
    // data is read. The receiver is valid to rule out another cause, and the refused block is
    // still ours to return.
    auto *m = static_cast<msg_t *>(GetMCB(64));
    m->len = 65504;
    m->receiver = Pid(4);
    EXPECT_EQ(SendOSmsg(m), ROS_ERR_SEND);
    RetMCB(m);
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(4);
    // Power-on, then a TPMsg and an APMsg for each size: 1500 at 1 and 2, 16408 at 3 and 4, 65503
    // at 5 and 6.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[4].len, 16408);
    EXPECT_EQ(t[5].len, 65503);
    EXPECT_EQ(t[5].data[65502], static_cast<BYTE>(65502 * 7));
}

// The sender overwrites its buffer right after the send, yet the receiver must still read the old
// text. The starting values nullptr and -1 tell a reaction that never ran from one that found a
// result.
TEST_F(KernelTest, DataIsCopiedAndOnlyValidDuringTheEntry)
{
    std::atomic<const BYTE *> seen{nullptr};
    std::atomic<int> zeroAfter{-1};
    OSS_TestPlay("ExpMPro", [&](const OssTestMsg &m) {
        if (m.event == 5) {
            // The pointer is read through only inside the entry. After that the test merely
            // compares it with null, because the kernel buffer behind it may be gone.
            seen = OSS_GetMsgDataPtr();
            zeroAfter = seen.load()[m.len]; // the size class leaves a zero byte
        }
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    char buf[8] = "hello!!";
    // Seven bytes leave out the terminating zero of buf, so the zero found at index 7 comes from
    // the kernel's buffer and not from the sender.
    ASSERT_EQ(APMsg(5, buf, 7, Pid(9)), ROS_OK);
    std::memset(buf, 'x', sizeof buf); // the sender's buffer is its own again
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(9);
    EXPECT_EQ(std::string(t[1].data.begin(), t[1].data.end()), "hello!!");
    EXPECT_EQ(zeroAfter.load(), 0);
    EXPECT_NE(seen.load(), nullptr);
}

// One block goes through two refusals and then a successful send. It can be reused after each
// refusal because the caller still owns it; once ROS_OK is returned it must not be touched or
// freed. TearDown's buffer count catches a mistake either way.
TEST_F(KernelTest, SendOSmsgOwnsTheBufferOnlyOnSuccess)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    auto *m = static_cast<msg_t *>(GetMCB(sizeof(msg_t) + 4));
    std::memcpy(msg_t_data(m), "abcd", 4);
    m->event = 61;
    m->len = 4;
    m->sender = Pid(4);
    m->receiver = Pid(7);
    EXPECT_EQ(SendOSmsg(m), ROS_ERR_SEND); // stays ours
    m->receiver = Pid(6, 2);
    EXPECT_EQ(SendOSmsg(m), ROS_ERR_MODULE);
    m->receiver = Pid(6);
    EXPECT_EQ(SendOSmsg(m), ROS_OK); // freed by the kernel
    EXPECT_EQ(SendOSmsg(nullptr), ROS_ERR_SEND);
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto t = OSS_TestTranscript(6);
    ASSERT_EQ(t.size(), 2u);
    // The sender is the one written into the block, row 4, although the calling thread is no
    // process: SendOSmsg keeps the field as the caller filled it.
    EXPECT_EQ(t[1].sender.pno, 4);
    EXPECT_EQ(t[1].event, 61);
}

TEST_F(KernelTest, BroadcastAndPassReachTheProcesses)
{
    // It starts at 1 so that a 0 later proves that the pass ran and succeeded.
    std::atomic<WORD32> passRc{1};
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event == 7) {
            const T_PID exp{9, 0};
            // Passing works on the message being handled, so it has to be called from inside the
            // entry. Row 9 then receives event 7 with the same data.
            passRc = OSS_PassToReceiver(&exp);
        }
    });
    for (const char *n : {"CallCtlPro", "FXSCallPro", "LCMEntry", "ExpMPro"})
        OSS_TestPlay(n);
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The broadcast is sent before event 7, which puts it at index 1 in all five transcripts. Rows
    // 4 and 9 also get event 7 and end with three entries, hence the test for at least two.
    ASSERT_EQ(OSS_BroadcastMsgInCpu(0, 33, "b", 1), 0u);
    ASSERT_EQ(APMsg(7, "pp", 2, Pid(4)), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(passRc.load(), 0u);
    for (WORD32 row : {4u, 5u, 6u, 8u, 9u}) {
        auto t = OSS_TestTranscript(row);
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[1].event, 33);
        EXPECT_EQ(t[1].type, BROADCAST_MSG);
    }
    auto t9 = OSS_TestTranscript(9);
    ASSERT_EQ(t9.size(), 3u);
    EXPECT_EQ(t9[2].event, 7);
    EXPECT_EQ(t9[2].data, (std::vector<BYTE>{'p', 'p'}));
    EXPECT_EQ(OSS_BroadcastMsgInCpu(0, 1, nullptr, 1), OSS_ERR_COMM_INVALID_PARAM);
}

// OSS_TestStart is deliberately left out. Sends must be refused, and OSS_SendAsynMsg answers -1
// here rather than the code it gives for a full queue.
TEST_F(KernelTest, NothingIsQueuedBeforeTheTableExists)
{
    EXPECT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_ERR_SEND);
    EXPECT_EQ(TPMsg(1, nullptr, 0, Pid(4)), ROS_ERR_SEND);
    const T_PID sip{4, 0};
    EXPECT_EQ(OSS_SendAsynMsg(1, nullptr, 0, &sip), static_cast<WORD32>(-1));
}

// The kernel is not started, since each running process takes a queue from the same pool and fewer
// than 32 would be left. Valid numbers run from 0 to 31, so 31 can be queried and 32 cannot.
TEST_F(KernelTest, QueuePoolHasThirtyTwoEntries)
{
    std::vector<WORD16> made;
    for (;;) {
        WORD16 q = CreateZCopyMsgQue(4, 0);
        if (q == 0xFFFF)
            break;
        made.push_back(q);
    }
    EXPECT_EQ(made.size(), 32u);
    EXPECT_EQ(GetZCopyMsgs(31), 0u);
    EXPECT_EQ(GetZCopyMsgs(32), 0xFFFFFFFFu);
    EXPECT_EQ(SendZCopyMsg(40, nullptr, 0), OSS_ERR_COMM_INVALID_PARAM);
    EXPECT_EQ(RecvZCopyMsg(40, 0), nullptr);
    EXPECT_EQ(RecvZCopyMsg(3, 0), nullptr); // empty: a single try
    EXPECT_EQ(DeleteZCopyMsgQue(32), OSS_ERR_COMM);
    for (WORD16 q : made)
        EXPECT_EQ(DeleteZCopyMsgQue(q), 0u);
    // Deleting a queue that is already deleted is reported as an error.
    EXPECT_EQ(DeleteZCopyMsgQue(0), OSS_ERR_COMM);
}

// A synchronous request that its sender abandons: the late answer must
// neither write into the sender's buffer nor wake its next request.
TEST_F(KernelTest, LateSynchronousAnswerIsDropped)
{
    // Steps both processes and the test through a fixed order: 0 while the first request waits, 1
    // once it has given up, 2 when the test allows the second request, 3 when that one has
    // returned.
    std::atomic<int> phase{0};
    std::atomic<WORD32> firstRc{0}, secondRc{0}, lateAck{0};
    char firstAnswer[8] = "none";
    char secondAnswer[8] = "none";
    OSS_TestPlay("SIPPro", [&](const OssTestMsg &m) {
        if (m.event != 1)
            return;
        const T_PID cc{5, 0};
        firstRc = OSS_SendSynMsg(20, "q1", 2, 100, firstAnswer, sizeof firstAnswer, &cc);
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        secondRc = OSS_SendSynMsg(21, "q2", 2, 100, secondAnswer, sizeof secondAnswer, &cc);
        phase = 3;
    });
    OSS_TestPlay("CallCtlPro", [&](const OssTestMsg &m) {
        if (m.event == 20) {
            // Holds the answer back until the sender has given up, so it is late on every run and
            // not just by chance.
            while (phase.load() < 1)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            lateAck = OSS_AckSynMsg("late", 5);
        } else if (m.event == 21) {
            EXPECT_EQ(IS_SYN_EVENT(), 1);
            // The length 3 counts the terminating zero, which lets the answer be compared as a C
            // string.
            OSS_AckSynMsg("ok", 3);
        }
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    // Lets both processes finish their power-on message first. After event 1 the test cannot wait
    // for idle, because SIPPro stays in its entry until phase reaches 2.
    ASSERT_TRUE(OSS_TestWaitIdle());
    ASSERT_EQ(APMsg(1, nullptr, 0, Pid(4)), ROS_OK);
    // The wait is limited in ticks: step the tick counter until it gives up.
    for (int i = 0; i < 2000 && phase.load() == 0; ++i) {
        tickAnnounce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(phase.load(), 1);
    EXPECT_EQ(firstRc.load(), 0x7FFE0005u);
    ASSERT_TRUE(OSS_TestWaitMessages(5, 2));
    // CallCtlPro answers the abandoned request only now.
    for (int i = 0; i < 2000 && lateAck.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lateAck.load(), static_cast<WORD32>(-1));
    EXPECT_STREQ(firstAnswer, "none");
    // The second request starts only after the late answer was refused. If that answer had left a
    // wake-up behind, the second wait would end at once with secondAnswer still "none".
    phase = 2;
    for (int i = 0; i < 4000 && phase.load() != 3; ++i) {
        tickAnnounce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(phase.load(), 3);
    EXPECT_EQ(secondRc.load(), 0u);
    EXPECT_STREQ(secondAnswer, "ok");
}

// Outside a process there is no current message, so the accessors return fixed values: 255,
// nullptr, or all bits set in the width of the result.
TEST_F(KernelTest, CurrentMessageAccessorsWithoutAProcess)
{
    ASSERT_EQ(OSS_TestStart(), 0u);
    EXPECT_EQ(OSS_GetMsgType(), 255);
    EXPECT_EQ(OSS_GetMsgDataPtr(), nullptr);
    EXPECT_EQ(OSS_GetSynMsgAckDataLen(), 0xFFFF);
    EXPECT_EQ(OSS_GetProcMsgNum(), 0xFFFFFFFFu);
    // The arguments are checked before the caller: missing data gives the parameter error, while
    // valid data from a thread with no request to answer gives -1.
    EXPECT_EQ(OSS_AckSynMsg(nullptr, 0), OSS_ERR_COMM_INVALID_PARAM);
    EXPECT_EQ(OSS_AckSynMsg("a", 1), static_cast<WORD32>(-1));
    const T_PID sip{4, 0};
    EXPECT_EQ(OSS_PassToReceiver(&sip), OSS_ERR_COMM_INVALID_PARAM);
    // Only a process may wait for an answer.
    char ack[4];
    EXPECT_EQ(SSEND(1, nullptr, 0, ack, sizeof ack, Pid(4)), ROS_ERR_SEND);
    // The module is checked before the caller, so a wrong module gives its own code even from a
    // thread that may not wait at all.
    EXPECT_EQ(SSEND(1, nullptr, 0, ack, sizeof ack, Pid(4, 3)), ROS_ERR_MODULE);
}

} // namespace

namespace
{

// Each allocation of a send fails in turn until the send goes through: every
// failure is reported and leaves no buffer behind.
TEST_F(KernelTest, EverySendSurvivesEachAllocationFailingInTurn)
{
    PlayAll();
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The start-up messages must be finished with, or their buffers would disturb the count taken
    // before each attempt.
    ASSERT_TRUE(OSS_TestWaitIdle());
    struct Case {
        const char *name;
        WORD32 (*send)();
    } cases[] = {
        {"APMsg",
         [] {
             return APMsg(7, "data", 4, PID{0, 5});
         }},
        {"TPMsg",
         [] {
             return TPMsg(7, "data", 4, PID{0, 5});
         }},
        {"SendOSmsg",
         [] {
             auto *m = static_cast<msg_t *>(GetMCB(sizeof(msg_t) + 4));
             // With k = 0 this allocation is the one that fails. Reporting it as ROS_ERR_SEND lets
             // the loop treat this case like the two calls that allocate internally.
             if (m == nullptr)
                 return ROS_ERR_SEND;
             std::memcpy(msg_t_data(m), "data", 4);
             m->event = 7;
             m->len = 4;
             m->receiver = PID{0, 5};
             const WORD32 rc = SendOSmsg(m);
             if (rc != ROS_OK)
                 RetMCB(m);
             return rc;
         }},
    };
    for (auto c : cases) {
        std::size_t delivered = OSS_TestTranscript(5).size();
        int failures = 0;
        // k is the number of allocations that still succeed. A send that needs one buffer fails at
        // k = 0 and goes through at k = 1, giving one failure and one delivery.
        for (long k = 0;; ++k) {
            const long before = OSS_UBOutstanding();
            OSS_UBFailAfter(k);
            const WORD32 rc = c.send();
            OSS_UBFailAfter(-1);
            ASSERT_TRUE(OSS_TestWaitIdle());
            EXPECT_EQ(OSS_UBOutstanding(), before) << c.name << " fail at " << k;
            if (rc == ROS_OK) {
                ++delivered;
                break;
            }
            EXPECT_EQ(rc, ROS_ERR_SEND) << c.name;
            ++failures;
            // Ends the loop if a send never succeeds; five failures, k from 0 to 4, are tolerated.
            ASSERT_LT(k, 5) << c.name;
        }
        // Without at least one failure the injected fault never reached the send and the case
        // would prove nothing.
        EXPECT_GE(failures, 1) << c.name;
        EXPECT_EQ(OSS_TestTranscript(5).size(), delivered) << c.name;
    }
}

// The timer is set from inside ExpMPro's entry. Its expiry falls on the second tick, where no
// buffer can be had, so the message is lost, but the timer itself must still be given up.
TEST_F(KernelTest, ExpiryWithoutABufferIsLostAndItsBlockFreed)
{
    std::atomic<WORD32> id{0};
    OSS_TestPlay("ExpMPro", [&](const OssTestMsg &m) {
        if (m.event == 1)
            id = EXTRA_SET_TIMER(2, 1, 9);
    });
    ASSERT_EQ(OSS_TestStart(), 0u);
    ASSERT_EQ(APMsg(1, nullptr, 0, PID{0, 9}), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // Buffers are still available on this tick, so an expiry here would show as a third entry in
    // the transcript.
    OSS_TestStepTicks(1);
    OSS_UBFailAfter(0);
    OSS_TestStepTicks(1);
    OSS_UBFailAfter(-1);
    EXPECT_EQ(OSS_TestTranscript(9).size(), 2u);
    // The timer is no longer known, so killing it gives an error code instead of success.
    EXPECT_EQ(EXTRA_KILL_TIMER(id.load()), 0x20100000u);
}

TEST_F(KernelTest, PlainTaskSendsAsRowZero)
{
    OSS_TestPlay("LCMEntry");
    ASSERT_EQ(OSS_TestStart(), 0u);
    // The task function is a lambda without captures, so it can only reach static objects. These
    // also outlive the test body if the task is late.
    static std::atomic<WORD32> rc{1};
    static std::atomic<bool> done{false};
    done = false;
    ASSERT_NE(VOS_CreateTask("tPlain", 30, 0, 32768,
                             [] {
                                 rc = TPMsg(12, "t", 1, PID{0, 8});
                                 // Filled with 7s so that reading 0 afterwards proves GET_MY_PID
                                 // wrote the number.
                                 PID me{7, 7};
                                 GET_MY_PID(&me);
                                 if (me.pno != 0 || OSS_GetCurState() != 0)
                                     rc = 99;
                                 done = true;
                                 return 0;
                             }),
              -1);
    for (int i = 0; i < 5000 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done.load());
    EXPECT_EQ(rc.load(), ROS_OK);
    ASSERT_TRUE(OSS_TestWaitMessages(8, 2));
    EXPECT_EQ(OSS_TestTranscript(8)[1].sender.pno, 0);
}

} // namespace
