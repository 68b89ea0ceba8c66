/*
 * Exercises the message queues through both the msgQ calls and the VOS calls: sending, receiving,
 * limits, waiting and deletion. Most tests fill or drain a queue from the test thread, while a
 * second thread or spawned task waits on it. Timed waits end on ticks stepped by hand, so a waiter
 * gets a short real sleep to enter its wait before the ticks move. Failures return -1 and leave
 * the reason in errno, which belongs to the calling thread.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "RTOS/oss/vos/vos.h"
#include "vos_test_util.h"

using vostest::eventually;
using vostest::ms_since;

namespace
{
// Turns a failed receive into "<err>", so a missing message shows up in a string comparison. A
// timeout of 0 does not wait and -1 waits without limit. The buffer has 16 bytes because a receive
// is refused when the buffer is smaller than the queue's message length.
std::string recv(MSG_Q_ID q, int timeout = 0)
{
    char buf[16] = {};
    int n = msgQReceive(q, buf, sizeof buf, timeout);
    return n < 0 ? "<err>" : std::string(buf, static_cast<std::size_t>(n));
}
} // namespace

TEST(MsgQ, UrgentTakesTheSpareSlotAndIsReadNext)
{
    MSG_Q_ID q = msgQCreate(2, 16, MSG_Q_FIFO);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(msgQSend(q, "a", 1, 0, MSG_PRI_NORMAL), 0);
    EXPECT_EQ(msgQSend(q, "b", 1, 0, MSG_PRI_NORMAL), 0);
    errno = 0;
    EXPECT_EQ(msgQSend(q, "c", 1, 0, MSG_PRI_NORMAL), -1);
    EXPECT_EQ(errno, 0x3D0002);
    EXPECT_EQ(msgQSend(q, "U", 1, 0, MSG_PRI_URGENT), 0);
    // The urgent message sits in a slot beyond the capacity, so a queue of 2 holds 3.
    EXPECT_EQ(msgQNumMsgs(q), 3);
    EXPECT_EQ(msgQSend(q, "V", 1, 0, MSG_PRI_URGENT), -1); // spare slot used
    EXPECT_EQ(recv(q), "U");
    EXPECT_EQ(recv(q), "a");
    EXPECT_EQ(recv(q), "b");
    EXPECT_EQ(msgQNumMsgs(q), 0);
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST(MsgQ, OrderAcrossTheRingWrap)
{
    MSG_Q_ID q = msgQCreate(3, 16, MSG_Q_FIFO);
    for (int round = 0; round < 5; ++round) {
        // Each round fills the queue, spare slot included, and empties it again. Twenty messages
        // pass through room for four, so the positions have to wrap.
        for (char c : std::string("xyz"))
            ASSERT_EQ(msgQSend(q, &c, 1, 0, MSG_PRI_NORMAL), 0);
        char u = 'u';
        ASSERT_EQ(msgQSend(q, &u, 1, 0, MSG_PRI_URGENT), 0);
        std::string got;
        for (int i = 0; i < 4; ++i)
            got += recv(q);
        EXPECT_EQ(got, "uxyz") << round;
    }
    msgQDelete(q);
}

TEST(MsgQ, LengthChecks)
{
    MSG_Q_ID q = msgQCreate(2, 8, MSG_Q_FIFO);
    char big[9] = {};
    errno = 0;
    EXPECT_EQ(msgQSend(q, big, 9, 0, MSG_PRI_NORMAL), -1);
    EXPECT_EQ(errno, 0x410001);
    ASSERT_EQ(msgQSend(q, "s", 1, 0, MSG_PRI_NORMAL), 0);
    // One byte less than the queue's message length of 8. The receive is refused although the
    // waiting message has only 1 byte, and that message stays queued.
    char small[7];
    errno = 0;
    EXPECT_EQ(msgQReceive(q, small, sizeof small, 0), -1);
    EXPECT_EQ(errno, 0x410001);
    EXPECT_EQ(msgQNumMsgs(q), 1);
    msgQDelete(q);
}

TEST(MsgQ, EmptyReceiveAndTimedReceive)
{
    MSG_Q_ID q = msgQCreate(2, 16, MSG_Q_FIFO);
    // The 'x' is there to show that a failed receive still clears the first byte.
    char buf[16] = {'x'};
    errno = 0;
    EXPECT_EQ(msgQReceive(q, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, 0x3D0002);
    EXPECT_EQ(buf[0], 0);

    std::atomic<int> got{1}, err{0};
    std::thread r([&] {
        got = msgQReceive(q, buf, sizeof buf, 5);
        // errno is copied inside the waiting thread, as the test thread has its own.
        err = errno;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // it waits
    ASSERT_TRUE(host::tick_step(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), 1); // 4 of its 5 ticks
    ASSERT_TRUE(host::tick_step(1));
    r.join();
    EXPECT_EQ(got.load(), -1);
    // A wait that ran out gives a different code from the receive above that did not wait at all.
    EXPECT_EQ(err.load(), 0x3D0004);
    msgQDelete(q);
}

TEST(MsgQ, WaitingReceiverGetsTheMessage)
{
    MSG_Q_ID q = VOS_CreateMsgQue(4, 16, 0);
    std::string got;
    std::thread r([&] { got = recv(q, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(VOS_SendMsg(q, "hi", 2, 0, 0x100), VOS_OK); // low 8 bits: normal
    r.join();
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(VOS_DeleteMsgQue(q), VOS_OK);
}

TEST(MsgQ, WaitingSenderGoesOnWhenASlotFrees)
{
    MSG_Q_ID q = msgQCreate(1, 16, MSG_Q_FIFO);
    ASSERT_EQ(msgQSend(q, "1", 1, 0, MSG_PRI_NORMAL), 0);
    // -2 is not a result of the send, so it shows that the call has not returned yet.
    std::atomic<int> sent{-2};
    std::thread s([&] { sent = msgQSend(q, "2", 1, -1, MSG_PRI_NORMAL); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sent.load(), -2);
    // Taking "1" frees the only slot, and the waiting sender can then put "2" in it.
    EXPECT_EQ(recv(q), "1");
    s.join();
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(recv(q), "2");

    ASSERT_EQ(msgQSend(q, "3", 1, 0, MSG_PRI_NORMAL), 0);
    std::atomic<int> full{1}, err{0};
    std::thread f([&] {
        // The queue is full with "3" and nobody receives, so the send gives up after its 3 ticks.
        full = msgQSend(q, "4", 1, 3, MSG_PRI_NORMAL);
        err = errno;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(host::tick_step(3));
    f.join();
    EXPECT_EQ(full.load(), -1);
    EXPECT_EQ(err.load(), 0x3D0004);
    msgQDelete(q);
}

TEST(MsgQ, CapacityZeroHandsOverToAWaitingReceiver)
{
    MSG_Q_ID q = msgQCreate(0, 16, MSG_Q_FIFO);
    errno = 0;
    EXPECT_EQ(msgQSend(q, "n", 1, 0, MSG_PRI_NORMAL), -1); // nobody waits
    EXPECT_EQ(errno, 0x3D0002);
    std::string got;
    std::thread r([&] { got = recv(q, -1); });
    // The send waits without limit, so it does not matter whether the receiver or the sender gets
    // there first.
    EXPECT_EQ(msgQSend(q, "r", 1, -1, MSG_PRI_NORMAL), 0);
    r.join();
    EXPECT_EQ(got, "r");
    msgQDelete(q);
}

TEST(MsgQ, DeletionEndsWaitsAndLaterCallsFindNoQueue)
{
    MSG_Q_ID q = msgQCreate(1, 16, MSG_Q_FIFO);
    std::atomic<int> rerr{0};
    std::thread r([&] {
        char buf[16];
        if (msgQReceive(q, buf, sizeof buf, -1) == -1)
            rerr = errno;
    });
    // The receiver has to be waiting before the deletion: a wait cut short gives 0x3D0003, while a
    // call on a queue already gone gives 0x3D0001.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(msgQDelete(q), 0);
    r.join();
    EXPECT_EQ(rerr.load(), 0x3D0003);
    errno = 0;
    EXPECT_EQ(msgQNumMsgs(q), -1);
    EXPECT_EQ(errno, 0x3D0001);
    EXPECT_EQ(msgQDelete(q), -1);
    EXPECT_EQ(VOS_GetCurMsgs(q), -1);
}

namespace
{
// Shared with the tasks through globals, as their entry takes only an int; the queue is created
// before they are spawned.
MSG_Q_ID g_q;
std::atomic<char> g_got[2];
int receiver_entry(int slot)
{
    char buf[16];
    if (msgQReceive(g_q, buf, sizeof buf, -1) == 1)
        g_got[slot] = buf[0];
    return 0;
}
} // namespace

TEST(MsgQ, WaitingReceiversAreServedInListOrderOrByPriority)
{
    // A smaller number is the higher priority, so 10 goes before 60. In FIFO order the earlier
    // waiter gets 'x'; by priority the later one does.
    struct {
        int options;
        char first_to_low, first_to_high; // what the earlier, lower-priority waiter gets
    } table[] = {{MSG_Q_FIFO, 'x', 'y'}, {MSG_Q_PRIORITY, 'y', 'x'}};
    for (auto &row : table) {
        g_q = msgQCreate(4, 16, row.options);
        g_got[0] = g_got[1] = 0;
        int low = taskSpawn("rlow", 60, 0, 0, receiver_entry, 0);
        // The first task must be in the wait list before the second is spawned, or the arrival
        // order would be left to chance.
        ASSERT_TRUE(
            eventually([&] { return taskTcb(low) && (taskTcb(low)->state.load() & VOS_TS_WAITLIST); }));
        int high = taskSpawn("rhigh", 10, 0, 0, receiver_entry, 1);
        ASSERT_TRUE(
            eventually([&] { return taskTcb(high) && (taskTcb(high)->state.load() & VOS_TS_WAITLIST); }));
        ASSERT_EQ(msgQSend(g_q, "x", 1, 0, MSG_PRI_NORMAL), 0);
        // 'y' is sent only after one task has stored 'x', so just the other is left to take it.
        ASSERT_TRUE(eventually([] { return g_got[0].load() || g_got[1].load(); }));
        ASSERT_EQ(msgQSend(g_q, "y", 1, 0, MSG_PRI_NORMAL), 0);
        // Both tasks must have ended before the queue is deleted and the next row reuses the
        // globals.
        ASSERT_TRUE(eventually([&] { return taskIdVerify(low) == -1 && taskIdVerify(high) == -1; }));
        EXPECT_EQ(g_got[0].load(), row.first_to_low) << row.options;
        EXPECT_EQ(g_got[1].load(), row.first_to_high) << row.options;
        msgQDelete(g_q);
    }
}
