/*
 * Exercises tasks, the global lock and the tick, mostly by spawning a small entry function,
 * waiting on the atomics it writes and then asking the task calls about its block. The registered
 * environment switches to the manual tick before the tests run, so a sleeping task goes on when a
 * test calls host::tick_step. Short real sleeps give another thread time to reach its wait, or
 * show that it stays there. A block goes when its entry returns or the task is deleted, so
 * taskIdVerify giving -1 serves as the sign that a task has ended.
 */
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "RTOS/oss/vos/vos.h"
#include "host/sched.h"
#include "vos_test_util.h"

using vostest::eventually;
using vostest::ms_since;

namespace
{

struct ManualTickEnv : ::testing::Environment {
    void SetUp() override { vostest::use_manual_tick(); }
};
// GoogleTest owns the environment from here on. The variable exists so that the registration runs
// during static initialisation, ahead of the tests.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new ManualTickEnv);

// Tasks that park on a semaphore until released.
SEM_ID g_park;
std::atomic<int> g_parked{0};
int park_entry()
{
    g_parked++;
    // A negative timeout waits without limit, so the task and its id stay alive until a test
    // deletes it. g_park must be created before a task is spawned with this entry.
    VOS_TakeSem(g_park, -1);
    return 0;
}

// Gives the greatest id up to 65535 among the live tasks, or 0 if there is none. Larger ids are
// passed over because the numbering of new tasks, as tested below, does not count on from them.
int max_small_id()
{
    int ids[256];
    int n = taskIdListGet(ids, 256);
    int top = 0;
    for (int i = 0; i < n; ++i)
        if (ids[i] <= 65535 && ids[i] > top)
            top = ids[i];
    return top;
}

} // namespace

TEST(Task, IdsAreOneAboveTheGreatestAliveAndNamesDefaultToTId)
{
    // Created empty, so the spawned tasks stay parked and keep their ids in use.
    g_park = VOS_CreateCSem(0, 0);
    int base = max_small_id();
    int id[5];
    // With a base of 4, for example, the five tasks get the ids 5 to 9 and the names t5 to t9.
    for (int i = 0; i < 5; ++i)
        id[i] = taskSpawn(nullptr, 100, 0, 0, park_entry);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(id[i], base + 1 + i);
        EXPECT_STREQ(taskName(id[i]), ("t" + std::to_string(id[i])).c_str());
    }
    EXPECT_EQ(taskNameToId(taskName(id[2])), id[2]);

    // Alive: base+1, base+2, base+5 -> next is base+6.
    ASSERT_EQ(taskDelete(id[2]), 0);
    ASSERT_EQ(taskDelete(id[3]), 0);
    // The gap left by the two deleted tasks is not filled while a greater id is alive.
    int six = taskSpawn(nullptr, 100, 0, 0, park_entry);
    EXPECT_EQ(six, base + 6);
    // Alive: base+1, base+2 -> next is base+3.
    ASSERT_EQ(taskDelete(id[4]), 0);
    ASSERT_EQ(taskDelete(six), 0);
    int three = taskSpawn(nullptr, 100, 0, 0, park_entry);
    // This is the id that id[2] had before, so a number kept after a task's end can come to name
    // another task.
    EXPECT_EQ(three, base + 3);

    // The tasks parked on g_park have to be gone before the semaphore is deleted.
    for (int t : {id[0], id[1], three})
        ASSERT_EQ(taskDelete(t), 0);
    EXPECT_EQ(taskIdVerify(three), -1);
    VOS_DeleteSem(g_park);
}

TEST(Task, LookupsOfMissingTasks)
{
    EXPECT_STREQ(taskName(0x7ffffff0), "NULLTASK");
    EXPECT_EQ(taskNameToId(nullptr), -1);
    EXPECT_EQ(taskNameToId("no such task"), -1);
    // Cleared first, so the code read afterwards must come from the call in between. Resume and
    // delete report different codes for a missing task.
    errno = 0;
    EXPECT_EQ(taskResume(0x7ffffff0), -1);
    EXPECT_EQ(errno, 0x3D0001);
    errno = 0;
    EXPECT_EQ(taskDelete(0x7ffffff0), -1);
    EXPECT_EQ(errno, 0x3D0003);
    int p = 0;
    EXPECT_EQ(taskPriorityGet(0, &p), -1); // 0 names no task here
    // A thread without a block.
    EXPECT_EQ(taskIdSelf(), 0);
    // 0xFFFF is the index given for a thread that has no block. The two safe calls still return 0
    // there.
    EXPECT_EQ(VOS_GetCurPCBIndex(), 0xFFFF);
    EXPECT_EQ(taskSafe(), 0);
    EXPECT_EQ(taskUnsafe(), 0);
}

TEST(Task, IllegalPriorityFailsSpawnAndLeavesNoBlock)
{
    int before[256];
    // The count of live blocks is compared with the one after the failed spawns, so a block left
    // behind would show.
    int n0 = taskIdListGet(before, 256);
    errno = 0;
    // 0 to 255 are legal, so 256 and -1 are the nearest values outside each end.
    EXPECT_EQ(taskSpawn("bad", 256, 0, 0, park_entry), -1);
    EXPECT_EQ(errno, 0x30065);
    EXPECT_EQ(taskSpawn("bad", -1, 0, 0, park_entry), -1);
    int after[256];
    EXPECT_EQ(taskIdListGet(after, 256), n0);
    EXPECT_EQ(taskNameToId("bad"), -1);
}

TEST(Task, PriorityTranslationOnFifo)
{
    // A greater number means less urgent here but more urgent under SCHED_FIFO, so the scale is
    // turned round: 2 gives 97 and 128 gives 49. 0 and 1 do not follow that line and give 1, as do
    // 250 and 255 at the far end.
    struct {
        int vos, posix;
    } table[] = {{0, 1},   {1, 1},   {2, 97},   {10, 94}, {20, 90}, {30, 87},
                 {52, 78}, {60, 75}, {128, 49}, {250, 1}, {255, 1}};
    for (auto &row : table)
        EXPECT_EQ(translate_priority(row.vos, SCHED_FIFO), row.posix) << row.vos;
}

namespace
{
std::atomic<int> g_arg_seen{-1};
std::atomic<int> g_pcb_seen{-1};
// Adds the first and last of the ten arguments, so 7 + 3 = 10 shows that both ends of the list
// arrive. g_pcb_seen is written last, so a test that sees it set can also read g_arg_seen.
int args_entry(int a1, int, int, int, int, int, int, int, int, int a10)
{
    g_arg_seen = a1 + a10;
    g_pcb_seen = VOS_GetCurPCBIndex();
    return 0;
}
} // namespace

TEST(Task, EntryGetsItsArgumentsAndFirstOneIsTheProcessIndex)
{
    g_pcb_seen = -1;
    int id = VOS_CreateTask("args", 30, 0, 32768, args_entry, 7, 0, 0, 0, 0, 0, 0, 0, 0, 3);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([] { return g_pcb_seen.load() >= 0; }));
    EXPECT_EQ(g_arg_seen.load(), 10);
    EXPECT_EQ(g_pcb_seen.load(), 7);
    // The task ends when its entry returns; its block goes.
    EXPECT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
}

namespace
{
std::atomic<int> g_state_after{-1};
std::atomic<long long> g_short_us{-1}, g_long_us{-1};
std::atomic<bool> g_delay_done{false};
int delay_entry()
{
    taskDelay(0);
    taskDelay(-5);
    // Read after two delays that must not sleep: a state of 0 shows that neither left the delay
    // bit set. Id 0 means the calling task here.
    g_state_after = taskTcb(0)->state.load();
    auto t0 = std::chrono::steady_clock::now();
    VOS_DelayTask(5); // 0 ticks: a yield
    g_short_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    VOS_DelayTask(15); // one tick
    g_long_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    g_delay_done = true;
    return 0;
}
} // namespace

TEST(Task, DelaysInTicksAndMilliseconds)
{
    int id = taskSpawn("delay", 30, 0, 0, delay_entry);
    ASSERT_GT(id, 0);
    // No tick has been stepped yet, so the 0-tick delay must have ended by itself.
    ASSERT_TRUE(eventually([&] { return g_short_us.load() >= 0; }));
    EXPECT_EQ(g_state_after.load(), 0);
    // The bound is half a 10 ms tick, so a delay that slept for a whole one would fail.
    EXPECT_LT(g_short_us.load(), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(g_delay_done.load()); // 15 ms is one tick, not yet stepped
    ASSERT_TRUE(host::tick_step(1));
    ASSERT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    EXPECT_TRUE(g_delay_done.load());
}

namespace
{
// A blocking call together with the number of ticks after which it must end. The lambdas capture
// nothing, which lets them convert to a plain function pointer, so they reach their objects
// through the two globals below.
struct TickWait {
    const char *what;
    int ticks;
    int (*wait)(); // returns once its limit or sleep is over
};
// Both are created by the test before it runs the table. Nobody gives or sends, so nothing but the
// limit can end a wait on them.
SEM_ID g_never_given;
MSG_Q_ID g_never_sent;
// VOS_DelayTask and VOS_TakeSem take milliseconds, so 8000 is 800 ticks and 2000 is 200. taskDelay
// and msgQReceive take ticks as they are.
const TickWait kTickWaits[] = {
    {"taskDelay 3 s", 300, [] { return taskDelay(300); }},
    {"VOS_DelayTask 8 s", 800,
     [] {
         VOS_DelayTask(8000);
         return 0;
     }},
    {"VOS_TakeSem 2 s", 200, [] { return static_cast<int>(VOS_TakeSem(g_never_given, 2000)); }},
    {"msgQReceive 150 ticks", 150,
     [] {
         char buf[8];
         return msgQReceive(g_never_sent, buf, sizeof buf, 150);
     }},
};
} // namespace

TEST(Tick, SleepsAndLimitedWaitsEndOnSteppedTicks)
{
    g_never_given = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    g_never_sent = msgQCreate(1, 8, MSG_Q_FIFO);
    for (const TickWait &c : kTickWaits) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            c.wait();
            done = true;
        });
        // A wait counts from the tick it finds on entry, so the thread needs time to get there
        // before the tick moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // All ticks but one: a wait of 300 must survive a jump of 299 and end on the next single
        // step.
        ASSERT_TRUE(host::tick_step(c.ticks - 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load()) << c.what;
        ASSERT_TRUE(host::tick_step(1));
        EXPECT_TRUE(eventually([&] { return done.load(); }, 1000)) << c.what;
        // The manual tick does not move by itself, so without this step a wait still going on
        // would block the join for good.
        if (!done.load())
            host::tick_step(100000); // never leave it behind
        t.join();
    }
    // The threads were joined in the loop, so nobody waits on these two any more.
    VOS_DeleteSem(g_never_given);
    msgQDelete(g_never_sent);
}

namespace
{
std::atomic<bool> g_long_sleep_back{false};
int long_sleep_entry()
{
    // 3 h are 10,800,000,000 microseconds. Wrapped at 32 bits they would leave 2,210,065,408, a
    // sleep of about 37 minutes.
    VOS_DelayTask(3LL * 3600 * 1000); // 3 h: overflows 32-bit microseconds
    g_long_sleep_back = true;
    return 0;
}
} // namespace

TEST(Task, LongSleepsDoNotWrapIntoShortOnes)
{
    g_long_sleep_back = false;
    int id = taskSpawn("sleeper", 30, 0, 0, long_sleep_entry);
    ASSERT_GT(id, 0);
    // The delay bit tells that the task has really entered its sleep, so the checks below do not
    // look at a task that is still starting.
    ASSERT_TRUE(eventually([&] { return taskTcb(id) && (taskTcb(id)->state.load() & VOS_TS_DELAY); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(g_long_sleep_back.load());
    EXPECT_EQ(taskTcb(id)->state.load() & VOS_TS_DELAY, VOS_TS_DELAY);
    // No tick is stepped in this test, so the deletion has to break the wait itself. The store
    // behind the sleep must then not run.
    EXPECT_EQ(taskDelete(id), 0); // cancelled inside the sleep
    EXPECT_FALSE(g_long_sleep_back.load());
}

TEST(GlobalLock, NestedTakesNeedAsManyReleases)
{
    std::atomic<bool> other_has{false};
    // One thread can take the lock repeatedly, and each take adds a level. The other thread must
    // stay out until the third release, although two have gone by when it is checked.
    taskLock();
    taskLock();
    taskLock();
    std::thread other([&] {
        taskLock();
        other_has = true;
        taskUnlock();
    });
    taskUnlock();
    taskUnlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(other_has.load());
    taskUnlock();
    other.join();
    EXPECT_TRUE(other_has.load());
    taskUnlock(); // a fourth release does nothing
}

TEST(GlobalLock, ReleaseByANonOwnerChangesNothing)
{
    // Hands over the turns: the owner sets 1 once it holds the lock, and the main thread sets 2 to
    // let it go.
    std::atomic<int> stage{0};
    std::thread owner([&] {
        taskLock();
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        taskUnlock();
    });
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    taskUnlock(); // not ours
    std::atomic<bool> got{false};
    // Had the release by the wrong thread freed the lock, this thread would get in during the 30
    // ms below.
    std::thread taker([&] {
        taskLock();
        got = true;
        taskUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    stage = 2;
    owner.join();
    taker.join();
    EXPECT_TRUE(got.load());
}

TEST(GlobalLock, ExcludesAcrossThreads)
{
    // A plain long guarded by the global lock alone. An increment lost between threads would leave
    // the sum below 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                taskLock();
                taskLock();
                counter++;
                taskUnlock();
                taskUnlock();
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(counter, 80000);
}

namespace
{
std::atomic<int> g_hold_stage{0};
// Ends two levels deep, so freeing the lock at the end of a task must drop the whole count and not
// just one level.
int lock_and_return_entry()
{
    taskLock();
    taskLock();
    g_hold_stage = 1;
    return 0; // ends holding the lock
}
} // namespace

TEST(GlobalLock, ATaskThatEndsHoldingItFreesItForWaiters)
{
    g_hold_stage = 0;
    int id = taskSpawn("holder", 30, 0, 0, lock_and_return_entry);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    EXPECT_EQ(g_hold_stage.load(), 1);
    std::atomic<bool> got{false};
    std::thread t([&] {
        taskLock();
        got = true;
        taskUnlock();
    });
    EXPECT_TRUE(eventually([&] { return got.load(); }));
    t.join();
}

// Under ThreadSanitizer the global lock takes part in its lock-order check:
// a thread that takes it holding another lock, where elsewhere that lock is
// taken under it, is reported.
TEST(GlobalLock, ThreadSanitizerReportsAnInversionWithIt)
{
#if defined(__SANITIZE_THREAD__)
    // This style runs the test program anew for the child instead of merely forking, so
    // ThreadSanitizer starts there with a fresh state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One thread takes other and then the global lock, and the main thread takes them the other
    // way round. The join keeps the two apart, so nothing deadlocks, but the recorded orders form
    // a cycle. ThreadSanitizer exits with 66 by default once it has reported something.
    EXPECT_EXIT(
        {
            std::mutex other;
            std::thread([&] {
                std::lock_guard<std::mutex> g(other);
                taskLock();
                taskUnlock();
            }).join();
            taskLock();
            other.lock();
            other.unlock();
            taskUnlock();
            std::exit(0);
        },
        ::testing::ExitedWithCode(66), "lock-order-inversion");
#else
    GTEST_SKIP() << "a ThreadSanitizer build checks the lock order";
#endif
}

namespace
{
// What the task reads about its own scheduling while it holds the lock, inside a nested take, and
// after the last release. -1 means not read yet.
struct SchedSeen {
    std::atomic<int> policy_locked{-1}, prio_locked{-1}, prio_nested{-1};
    std::atomic<int> policy_after{-1}, prio_after{-1};
    std::atomic<bool> done{false};
} g_sched;

// Asks the system for the calling thread's actual policy and priority, so it must run in the
// thread being examined and does not depend on what the task block says.
void read_sched(std::atomic<int> &policy, std::atomic<int> &prio)
{
    int pol = 0;
    sched_param sp{};
    pthread_getschedparam(pthread_self(), &pol, &sp);
    policy = pol;
    prio = sp.sched_priority;
}

int sched_entry()
{
    taskLock();
    read_sched(g_sched.policy_locked, g_sched.prio_locked);
    taskLock();
    // Takes the policy, which the nested reading does not check.
    std::atomic<int> dummy;
    read_sched(dummy, g_sched.prio_nested);
    taskUnlock();
    taskUnlock();
    read_sched(g_sched.policy_after, g_sched.prio_after);
    g_sched.done = true;
    return 0;
}
} // namespace

TEST(GlobalLock, RaisesItsHolderAndRestoresWithRealTimeOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "real-time scheduling needs root";
    host::set_realtime(true);
    int id = taskSpawn("rt", 30, 0, 0, sched_entry);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    // Switched off ahead of the skip and the checks below, so that none of them can leave it on
    // for later tests.
    host::set_realtime(false);
    if (g_sched.policy_locked.load() != SCHED_FIFO)
        GTEST_SKIP() << "the system refused real-time scheduling";
    // 99 is the highest SCHED_FIFO priority on Linux. A nested take keeps it, and the last release
    // brings back the task's own translated value.
    EXPECT_EQ(g_sched.prio_locked.load(), 99);
    EXPECT_EQ(g_sched.prio_nested.load(), 99);
    EXPECT_EQ(g_sched.policy_after.load(), SCHED_FIFO);
    EXPECT_EQ(g_sched.prio_after.load(), 87); // priority 30
}

namespace
{
// 1 means that the task is inside its safe section, and 2 that the test lets it leave.
std::atomic<int> g_safe_stage{0};
std::atomic<int> g_self_delete_errno{0};
int safe_entry()
{
    taskSafe();
    errno = 0;
    // Inside the section a task cannot even delete itself. The code is copied to an atomic because
    // errno belongs to each thread, so the test could not read it.
    if (taskDelete(0) == -1)
        g_self_delete_errno = errno;
    g_safe_stage = 1;
    // Polls in real time: no tick is stepped in this test, so a taskDelay here would not return.
    while (g_safe_stage.load() != 2)
        r_usleep(1000);
    taskUnsafe(); // the waiting deleter ends this task here
    g_safe_stage = 3;
    for (;;)
        taskDelay(1);
}
} // namespace

TEST(Task, DeleteSafeSectionHoldsOffDeleters)
{
    g_safe_stage = 0;
    int id = taskSpawn("safe", 30, 0, 0, safe_entry);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([] { return g_safe_stage.load() == 1; }));
    EXPECT_EQ(g_self_delete_errno.load(), 0x3D0002);

    std::atomic<int> result{-2};
    // The deletion blocks until the task leaves its section, so it needs a thread of its own while
    // the test goes on to set the stage.
    std::thread deleter([&] { result = taskDelete(id); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -2); // still waiting
    EXPECT_EQ(taskIdVerify(id), 0);
    g_safe_stage = 2;
    deleter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(taskIdVerify(id), -1);
}

namespace
{
std::atomic<int> g_susp_stage{0};
std::atomic<int> g_susp_locked_result{-1};
int suspend_entry()
{
    taskLock();
    // Stopping here would leave the global lock with a task that does not run. The call still
    // returns 0, and the task goes on.
    g_susp_locked_result = taskSuspend(0); // holds the lock: no effect
    taskUnlock();
    g_susp_stage = 1;
    taskSuspend(0);
    g_susp_stage = 2;
    return 0;
}
} // namespace

TEST(Task, SuspendSelfAndResume)
{
    g_susp_stage = 0;
    int id = taskSpawn("susp", 30, 0, 0, suspend_entry);
    ASSERT_GT(id, 0);
    // The first suspend had no effect, so the second one makes this true, and stage 1 confirms
    // where the task stopped.
    ASSERT_TRUE(eventually([&] { return taskIsSuspended(id) == 1; }));
    EXPECT_EQ(g_susp_locked_result.load(), 0);
    EXPECT_EQ(g_susp_stage.load(), 1);
    EXPECT_EQ(taskIsReady(id), 0);
    EXPECT_EQ(taskResume(id), 0);
    // The task carries on behind its suspend call, sets stage 2 and returns, which removes the
    // block.
    EXPECT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    EXPECT_EQ(g_susp_stage.load(), 2);
}

namespace
{
std::atomic<int> g_runs{0};
int restart_entry()
{
    g_runs++;
    // Keeps the task alive, so there is a block to restart, and it sleeps at a place where it can
    // be ended.
    for (;;)
        taskDelay(1);
}
} // namespace

TEST(Task, RestartRunsTheEntryAgainOnTheSameBlock)
{
    g_runs = 0;
    int id = taskSpawn("again", 30, 0, 0, restart_entry);
    ASSERT_TRUE(eventually([] { return g_runs.load() == 1; }));
    // Kept for the comparison after the restart: the id must still lead to the same block although
    // the entry runs from its beginning.
    vos_task_cb_t *tcb = taskTcb(id);
    EXPECT_EQ(taskRestart(id), 0);
    EXPECT_TRUE(eventually([] { return g_runs.load() == 2; }));
    EXPECT_EQ(taskTcb(id), tcb);
    EXPECT_EQ(taskDelete(id), 0);
}

TEST(Task, PrioritySetAndGet)
{
    g_park = VOS_CreateCSem(0, 0);
    int id = taskSpawn("prio", 30, 0, 0, park_entry);
    EXPECT_EQ(VOS_GetPriority(id), 30);
    EXPECT_EQ(VOS_SetPriority(id, 60), VOS_OK);
    EXPECT_EQ(VOS_GetPriority(id), 60);
    // The block also holds the translated value: 60 becomes 75, as in the translation table above.
    EXPECT_EQ(taskTcb(id)->prv_priority.sched_priority, 75);
    errno = 0;
    EXPECT_EQ(taskPrioritySet(id, 300), -1);
    EXPECT_EQ(errno, 0x30065);
    EXPECT_EQ(VOS_GetPriority(id), 300); // stored all the same
    EXPECT_EQ(taskDelete(id), 0);
    VOS_DeleteSem(g_park);
}

TEST(Tick, ManualStepsCountAndWrap)
{
    unsigned before = tickGet();
    ASSERT_TRUE(host::tick_step(100));
    EXPECT_EQ(tickGet() - before, 100u);
    EXPECT_EQ(VOS_GetTick(), tickGet());
    EXPECT_EQ(sysClkRateGet(), 100);

    // The greatest 32-bit value, so one more tick wraps to 0. The unsigned difference used above
    // stays right across such a wrap.
    tickSet(4294967295u);
    ASSERT_TRUE(host::tick_step(1));
    EXPECT_EQ(tickGet(), 0u);
}

namespace
{
std::atomic<int> g_hook_calls{0};
void count_hook()
{
    g_hook_calls++;
}
} // namespace

TEST(Tick, ConnectedRoutineRunsOncePerTick)
{
    g_hook_calls = 0;
    VOS_ConnectClk(count_hook);
    ASSERT_TRUE(host::tick_step(7));
    // Read without waiting, so tick_step must not return before the routine has run for each of
    // its ticks.
    EXPECT_EQ(g_hook_calls.load(), 7);
    // A null routine disconnects the hook, so the next three ticks leave the count at 7 and later
    // tests are not counted.
    VOS_ConnectClk(nullptr);
    ASSERT_TRUE(host::tick_step(3));
    EXPECT_EQ(g_hook_calls.load(), 7);
    // The lookup gives -1 for a missing task, so a positive id shows that this one is alive.
    EXPECT_EQ(taskNameToId("tTimerIRQ") > 0, true);
}

namespace
{
// Stays negative until the sleep is over, so it also tells whether the sleeper is still waiting.
std::atomic<long long> g_interrupted_ms{-1};
std::atomic<pthread_t> g_sleeper_thread{};
std::atomic<bool> g_sleeping{false};
// The empty body is enough to interrupt a blocking call. Without a handler, SIGUSR1 would end the
// process.
void on_usr1(int) {}
int interrupted_sleep_entry()
{
    // Stored before g_sleeping, so a test that sees the flag has a valid thread to signal.
    g_sleeper_thread = pthread_self();
    auto t0 = std::chrono::steady_clock::now();
    g_sleeping = true;
    taskDelay(20);
    g_interrupted_ms = ms_since(t0);
    return 0;
}
} // namespace

TEST(Task, ASignalDoesNotShortenASleep)
{
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_usr1; // no restart flag: the select returns early
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    int id = taskSpawn("interrupted", 30, 0, 0, interrupted_sleep_entry);
    ASSERT_TRUE(eventually([] { return g_sleeping.load(); }));
    ASSERT_TRUE(host::tick_step(19));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A thread that has ended must not be signalled, so this sends while the sleep has not
        // reported its end.
        if (g_interrupted_ms.load() < 0)
            pthread_kill(g_sleeper_thread.load(), SIGUSR1);
    }
    EXPECT_LT(g_interrupted_ms.load(), 0); // 19 of its 20 ticks
    ASSERT_TRUE(host::tick_step(1));
    ASSERT_TRUE(eventually([&] { return taskIdVerify(id) == -1; }));
    EXPECT_GE(g_interrupted_ms.load(), 0);
    // Brings back the former action, since signal handlers are shared by the whole process and
    // later tests run in it.
    sigaction(SIGUSR1, &old, nullptr);
}
