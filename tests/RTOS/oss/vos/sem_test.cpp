/*
 * Checks semaphores of the binary, counting and mutex kinds, the result codes of the lower sm_
 * calls, and waits with a time limit. A take with timeout 0 serves as a probe: it comes back at
 * once and tells whether a unit was left. The timed tests park a take in a Taker thread, move the
 * tick by hand with host::tick_step and watch the result leave its start value -2. They rely on
 * the manual tick being in force, so that no tick passes between steps.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "RTOS/oss/vos/vos.h"
#include "vos_test_util.h"

using vostest::eventually;

TEST(Sem, BinaryNeverCountsAboveOne)
{
    // An initial value of 5 is cut to one unit: the first take gets it and the second finds
    // nothing.
    SEM_ID full = VOS_CreateBSem(0, 5);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(VOS_TakeSem(full, 0), VOS_OK);
    EXPECT_EQ(VOS_TakeSem(full, 0), VOS_ERROR);

    SEM_ID empty = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    // Each give reports success, yet the three merge into a single unit, which one take uses up.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(VOS_GiveSem(empty), VOS_OK);
    EXPECT_EQ(VOS_TakeSem(empty, 0), VOS_OK);
    EXPECT_EQ(VOS_TakeSem(empty, 0), VOS_ERROR);
    VOS_DeleteSem(full);
    VOS_DeleteSem(empty);
}

TEST(Sem, ConcurrentGiversOfABinaryLeaveOneTake)
{
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    for (int round = 0; round < 2000; ++round) {
        std::atomic<int> go{0};
        auto give = [&] {
            // Each thread counts itself in and spins until both are there, so the two gives fall
            // as close together as possible.
            go++;
            while (go.load() < 2) {
            }
            VOS_GiveSem(s);
        };
        std::thread a(give), b(give);
        a.join();
        b.join();
        // Both givers are joined, so the count is settled. The failing second take also proves the
        // semaphore empty for the next round.
        ASSERT_EQ(VOS_TakeSem(s, 0), VOS_OK) << round;
        ASSERT_EQ(VOS_TakeSem(s, 0), VOS_ERROR) << round;
    }
    VOS_DeleteSem(s);
}

TEST(Sem, CountingAllowsAsManyTakesAsGives)
{
    SEM_ID s = VOS_CreateCSem(0, 0);
    for (int i = 0; i < 3; ++i)
        VOS_GiveSem(s);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(VOS_TakeSem(s, 0), VOS_OK);
    EXPECT_EQ(VOS_TakeSem(s, 0), VOS_ERROR);
    VOS_DeleteSem(s);
}

TEST(Sem, MutexExcludesOtherThreads)
{
    SEM_ID m = VOS_CreateMSem(0);
    ASSERT_EQ(VOS_TakeSem(m, -1), VOS_OK);
    std::atomic<int> other{-2};
    // The main thread holds the mutex, so this take must come back with an error instead of
    // waiting.
    std::thread t([&] { other = VOS_TakeSem(m, 0); });
    t.join();
    EXPECT_EQ(other.load(), VOS_ERROR);
    EXPECT_EQ(VOS_GiveSem(m), VOS_OK);
    std::thread t2([&] {
        other = VOS_TakeSem(m, 0);
        VOS_GiveSem(m);
    });
    t2.join();
    EXPECT_EQ(other.load(), VOS_OK);
    VOS_DeleteSem(m);
}

TEST(Sem, CoreResultCodes)
{
    EXPECT_EQ(sm_p(0, SM_WAIT, 0), 5);
    EXPECT_EQ(sm_delete(0), 5);
    EXPECT_EQ(sm_v(0), -1);
    EXPECT_EQ(VOS_TakeSem(nullptr, 0), VOS_ERROR);
    EXPECT_EQ(VOS_GiveSem(nullptr), VOS_ERROR);

    // Starts at a value other than 0, so the later check shows that a failed lookup clears the
    // output.
    unsigned long id = 123;
    EXPECT_EQ(sm_ident("semx", 1, &id), 4);
    EXPECT_EQ(sm_ident("zzzz", 0, &id), 9);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(sm_ident(nullptr, 0, &id), 9);
}

TEST(Sem, IdentFindsTheOneNearerTheHead)
{
    // The list keeps ascending ids after its head, so of two namesakes that
    // are not the head the lower id is found.
    unsigned long h = 0, a = 0, b = 0, found = 0;
    ASSERT_EQ(sm_create("head", 0, SM_COUNTING, &h), 0);
    ASSERT_EQ(sm_create("dupl", 0, SM_COUNTING, &a), 0);
    ASSERT_EQ(sm_create("dupl", 0, SM_COUNTING, &b), 0);
    ASSERT_EQ(sm_ident("dupl", 0, &found), 0);
    EXPECT_EQ(found, a < b ? a : b);
    sm_delete(a);
    ASSERT_EQ(sm_ident("dupl", 0, &found), 0);
    EXPECT_EQ(found, b);
    sm_delete(b);
    sm_delete(h);
}

namespace
{
// Takes (and owns) the semaphore in a thread and reports the result when it returns. The wait reads
// its starting tick when it begins, so tests let it begin before stepping.
struct Taker {
    SEM_ID sem;
    std::atomic<int> result{-2};
    // Has to stay the last member: members are initialised in declaration order, and the thread
    // uses sem and result as soon as it starts.
    std::thread t;
    Taker(SEM_ID s, int timeout) : sem(s), t([this, timeout] { result = VOS_TakeSem(sem, timeout); })
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The order matters: the give ends a wait without limit, the join makes sure the thread is
    // done with sem, and then sem is deleted. A test must not delete the semaphore it passed in.
    ~Taker()
    {
        VOS_GiveSem(sem); // never leave it waiting
        t.join();
        VOS_DeleteSem(sem);
    }
};
} // namespace

TEST(Sem, LimitedWaitGivesUpAQuarterAfterTheLimitInTicks)
{
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    Taker taker(s, 100); // 10 ticks
    ASSERT_TRUE(host::tick_step(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(taker.result.load(), -2); // 9 ticks: still trying
    // No tick follows this one, so the take has to notice the tenth tick and give up in real time
    // alone.
    ASSERT_TRUE(host::tick_step(1));
    EXPECT_TRUE(eventually([&] { return taker.result.load() != -2; }, 1000));
    EXPECT_EQ(taker.result.load(), VOS_ERROR);
}

TEST(Sem, LimitedWaitTakesAGiveAtItsNextAttempt)
{
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    Taker taker(s, 100);
    ASSERT_TRUE(host::tick_step(5));
    // Half of the 10 ticks are left and none is stepped from here on, so the give is what ends the
    // wait.
    VOS_GiveSem(s);
    EXPECT_TRUE(eventually([&] { return taker.result.load() != -2; }, 1000));
    EXPECT_EQ(taker.result.load(), VOS_OK);
}

TEST(Sem, TimeoutUnderOneTickWaitsWithoutLimit)
{
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    // A tick is 10 ms, so 5 ms comes to 0 whole ticks, which the take treats as no limit: even 50
    // ticks do not end it.
    Taker taker(s, 5);
    ASSERT_TRUE(host::tick_step(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taker.result.load(), -2);
    VOS_GiveSem(s);
    EXPECT_TRUE(eventually([&] { return taker.result.load() == VOS_OK; }));
}
