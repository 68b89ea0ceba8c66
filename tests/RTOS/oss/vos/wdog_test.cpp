/*
 * Drives watchdogs by hand: a test starts one, calls process_timer_list for each pass it wants and
 * checks whether the function has fired. The functions run inside that call, so the counters can
 * be read right after it. A delay is used up two units per pass, with one pass as the least. The
 * final test uses the same passes to bring a task back that has ended its own thread.
 */
#include <atomic>
#include <cerrno>

#include "RTOS/oss/vos/vos.h"
#include "vos_test_util.h"

using vostest::eventually;

namespace
{
std::atomic<int> g_fired{0};
std::atomic<int> g_parm{0};
void on_fire(int parm)
{
    g_fired++;
    g_parm = parm;
}

// The delay is also passed as the parameter, so the caller can compare g_parm with it. A watchdog
// that does not fire gives 100, the limit of the loop.
int passes_until_fired(int delay)
{
    g_fired = 0;
    WDOG_ID wd = wdCreate();
    wdStart(wd, delay, on_fire, delay);
    int passes = 0;
    while (g_fired.load() == 0 && passes < 100) {
        process_timer_list();
        ++passes;
    }
    wdDelete(wd);
    return passes;
}
} // namespace

TEST(Wdog, DelayCountsHalvedAtLeastOnePass)
{
    // The division drops the rest: 10 needs 5 passes and 3 needs 3 / 2 = 1. For 0 and 1 the half
    // is 0, and they fire on the first pass.
    struct {
        int delay, passes;
    } table[] = {{1, 1}, {2, 1}, {3, 1}, {10, 5}, {0, 1}};
    for (auto &row : table) {
        EXPECT_EQ(passes_until_fired(row.delay), row.passes) << row.delay;
        EXPECT_EQ(g_parm.load(), row.delay);
    }
}

TEST(Wdog, CancelledNeverFiresAndRestartReplacesTheCount)
{
    g_fired = 0;
    WDOG_ID wd = wdCreate();
    wdStart(wd, 10, on_fire, 0);
    process_timer_list();
    EXPECT_EQ(wdCancel(wd), 0);
    // Four times the 5 passes that a delay of 10 needs.
    for (int i = 0; i < 20; ++i)
        process_timer_list();
    EXPECT_EQ(g_fired.load(), 0);

    wdStart(wd, 10, on_fire, 0);
    // Stops one pass short of firing, so a count that the new start did not replace would fire on
    // the next pass.
    for (int i = 0; i < 4; ++i)
        process_timer_list();
    wdStart(wd, 4, on_fire, 0); // two passes from now
    process_timer_list();
    EXPECT_EQ(g_fired.load(), 0);
    process_timer_list();
    EXPECT_EQ(g_fired.load(), 1);
    EXPECT_EQ(wdDelete(wd), 0);
}

TEST(Wdog, UnknownWatchdog)
{
    // Deleted at once to get a handle that is no longer known. Later calls with it return -1, and
    // the start also sets errno.
    WDOG_ID wd = wdCreate();
    ASSERT_EQ(wdDelete(wd), 0);
    errno = 0;
    EXPECT_EQ(wdStart(wd, 1, on_fire, 0), -1);
    EXPECT_EQ(errno, 0x3D0001);
    EXPECT_EQ(wdCancel(wd), -1);
    EXPECT_EQ(wdDelete(wd), -1);
    EXPECT_EQ(wdStart(nullptr, 1, on_fire, 0), -1);
}

namespace
{
WDOG_ID g_other;
// Runs inside process_timer_list, so it removes a watchdog while a pass is still working through
// them.
void delete_other(int)
{
    g_fired++;
    wdDelete(g_other);
}
} // namespace

TEST(Wdog, AFunctionMayDeleteWatchdogs)
{
    g_fired = 0;
    WDOG_ID first = wdCreate();
    g_other = wdCreate();
    wdStart(first, 1, delete_other, 0);
    wdStart(g_other, 1, on_fire, 0);
    process_timer_list(); // first deletes the other one before its turn
    // The single count is from delete_other. If on_fire had run as well, it would be 2.
    EXPECT_EQ(g_fired.load(), 1);
    EXPECT_EQ(wdCancel(g_other), -1);
    wdDelete(first);
}

namespace
{
std::atomic<int> g_runs{0};
int restarting_entry()
{
    if (g_runs++ == 0) {
        // The watchdog has to be armed first, because the call after it does not come back. On the
        // second run g_runs is 1, so the task goes straight to the loop.
        selfRestart(taskTcb(0));
        taskRestart(0); // ends this thread; the watchdog starts it again
    }
    for (;;)
        taskDelay(1);
}
} // namespace

TEST(Wdog, SelfRestartRunsTheTaskAgain)
{
    g_runs = 0;
    int id = taskSpawn("selfrestart", 30, 0, 0, restarting_entry);
    ASSERT_TRUE(eventually([&] {
        vos_task_cb_t *t = taskTcb(id);
        // An empty thread handle in a block that still exists means that the first thread has
        // ended and the restart is due. The pass below must not come before that.
        return g_runs.load() == 1 && t && t->pthrid == pthread_t();
    }));
    process_timer_list();
    EXPECT_TRUE(eventually([] { return g_runs.load() == 2; }));
    EXPECT_EQ(taskDelete(id), 0);
}
