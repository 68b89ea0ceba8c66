// Kernel test harness: recording entries, fresh starts, stepped ticks.
#include "RTOS/oss/oss_test_harness.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_sche_internal.h"
#include "RTOS/oss/oss_selftest.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos.h"

namespace
{

// What a played row has received and how it reacts. Process threads and the test thread both use
// it, so access goes through s_lock.
struct Row {
    std::vector<OssTestMsg> transcript;
    OssTestReact react;
};

std::mutex s_lock;
std::condition_variable s_cv;
Row s_rows[OSS_MAX_PROC];
// Owns the names that g_aPAT points to, since the table holds bare pointers. Setting a row's name
// again can invalidate the pointer taken before.
std::string s_names[OSS_MAX_PROC];
std::atomic<WORD32> s_ticks{0};
unsigned s_sleepsBase = 0; // tickSleepsBegun at the start
bool s_started = false;

// Entry of every played row, run in that row's process thread. It finds its row by the current
// process number and stores the message before the reaction runs, so the recorded state is the one
// before any FAST_LEAVE.
void Recorder(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD32 row = OSS_GetCurPNO();
    if (row >= OSS_MAX_PROC)
        return;
    OssTestMsg m{};
    m.event = GET_EVENT();
    m.sender = PID{0, ROS_NULL_PNO};
    GET_SENDER(&m.sender);
    m.len = GET_LENGTH();
    if (pMsg != nullptr && m.len != 0)
        m.data.assign(pMsg, pMsg + m.len);
    m.state = GET_STATE();
    m.type = OSS_GetMsgType();
    m.tick = s_ticks.load();
    OssTestReact react;
    {
        std::lock_guard<std::mutex> g(s_lock);
        s_rows[row].transcript.push_back(m);
        // The reaction is copied here and called after the lock is released, so it may itself call
        // harness functions that take s_lock.
        react = s_rows[row].react;
    }
    s_cv.notify_all();
    if (react)
        react(m);
}

// Polls pred every 50 microseconds. pred is tested before the deadline, so a condition that
// already holds succeeds even with a timeout of 0.
template <typename Pred> bool WaitUntil(int timeoutMs, Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

bool AllIdle()
{
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        T_PCB *pcb = GetPCBPtrByPNO(i);
        // Rows without a running thread are skipped, as nothing would finish their messages.
        if (pcb == nullptr || pcb->ucIsUse != 1 || pcb->dwTaskId == -1)
            continue;
        if (OSS_QueueTotalIn(pcb->tMsgQId) != OSS_ScheFinished(i))
            return false;
    }
    return true;
}

} // namespace

// Takes the kernel down from its users to its data: first the self-test task, which still sends to
// processes, then the process threads, and then the tables and queues those threads work on.
void OSS_TestReset()
{
    T_TaskTCB *t4 = GetSysTCBPtr(2);
    if (t4 != nullptr && t4->tTaskId > 0) {
        g_RTOSTest4Stop = true;
        // A nonzero result means that the task id no longer exists, so the task has ended.
        WaitUntil(2000, [&] { return taskIdVerify(t4->tTaskId) != 0; });
    }
    if (OSS_ScheReady()) {
        for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
            T_PCB *pcb = GetPCBPtrByPNO(i);
            if (pcb != nullptr && pcb->dwTaskId != -1)
                OSS_ScheSendStop(i);
        }
    }
    OSS_ScheWaitThreadsEnded(5000);
    OSS_ScheFree();
    OSS_ResetMsgQueues();
    OSS_TimerResetForTest(nullptr);
    OSS_ScheRestoreDefaults();
    // Cleared after the task has been stopped; left set, it would end the loop of the next
    // RTOSTest4 at once.
    g_RTOSTest4Stop = false;
    s_ticks = 0;
    s_started = false;
    // Taken this late because Recorder needs s_lock to finish, and the wait for the threads above
    // would otherwise block on it.
    std::lock_guard<std::mutex> g(s_lock);
    for (auto &r : s_rows)
        r = Row{};
}

void OSS_TestSetRow(WORD32 row, const char *name, PROCENTRY entry, BYTE use)
{
    if (row >= OSS_MAX_PROC)
        return;
    // The name is copied before c_str() is taken, so the caller's string may go away. A null name
    // becomes an empty one.
    s_names[row] = name != nullptr ? name : "";
    g_aPAT[row].ucIsUse = use;
    g_aPAT[row].aName = s_names[row].c_str();
    g_aPAT[row].FuncEntry = entry;
    // A row with a stack below 1024 gets 32768; 4096, for example, stays as it is.
    if (g_aPAT[row].dwStackSize < 1024)
        g_aPAT[row].dwStackSize = 32768;
}

void OSS_TestPlayRow(WORD32 row, const char *name, OssTestReact react)
{
    if (row >= OSS_MAX_PROC)
        return;
    OSS_TestSetRow(row, name, Recorder, 1);
    std::lock_guard<std::mutex> g(s_lock);
    s_rows[row].react = std::move(react);
}

// The first row with an equal name is taken and also put in use. An unknown name changes nothing.
// Call it after OSS_TestReset, which clears the reactions.
void OSS_TestPlay(const char *name, OssTestReact react)
{
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        if (g_aPAT[i].aName != nullptr && name != nullptr && std::string(g_aPAT[i].aName) == name) {
            OSS_TestPlayRow(i, name, std::move(react));
            return;
        }
    }
}

void OSS_TestEnableSelfTests()
{
    for (WORD32 row = 1; row <= 3; ++row)
        g_aPAT[row].ucIsUse = 1;
    // The same task index that OSS_TestReset stops.
    g_aSysTaskConfig[2].ucIsUse = 1;
}

WORD32 OSS_TestStart(const T_SYS_CLOCK *clock)
{
    // The timer tables must be ready before InitScheOne, because a process may set timers as soon
    // as its thread runs.
    OSS_TimerResetForTest(clock);
    s_ticks = 0;
    // Read before the threads start, so that sleeps begun during start-up are counted.
    s_sleepsBase = tickSleepsBegun();
    s_started = true;
    return InitScheOne();
}

std::vector<OssTestMsg> OSS_TestTranscript(WORD32 row)
{
    if (row >= OSS_MAX_PROC)
        return {};
    std::lock_guard<std::mutex> g(s_lock);
    return s_rows[row].transcript;
}

bool OSS_TestWaitMessages(WORD32 row, std::size_t n, int timeoutMs)
{
    if (row >= OSS_MAX_PROC)
        return false;
    std::unique_lock<std::mutex> g(s_lock);
    // The size is tested before waiting, so messages recorded earlier count. Recorder notifies
    // before its reaction runs; a test that needs the reaction's effects should wait for idle as
    // well.
    return s_cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                         [&] { return s_rows[row].transcript.size() >= n; });
}

bool OSS_TestWaitIdle(int timeoutMs)
{
    return WaitUntil(timeoutMs, AllIdle);
}

void OSS_TestStepTicks(WORD32 n)
{
    for (WORD32 i = 0; i < n; ++i) {
        // Counted first: what a thread woken by the tick sends carries it.
        s_ticks++;
        // Sleeping threads are woken first, then the wheel moves. The tick waits for the timer
        // lock, so a stepped tick is not lost, and its expiries are queued before the idle wait
        // begins.
        tickAnnounce();
        OSS_TimerTick(true);
        OSS_TestWaitIdle();
    }
}

bool OSS_TestWaitTickSleeps(WORD32 n, int timeoutMs)
{
    // The unsigned difference stays right even if the counter wraps.
    return WaitUntil(timeoutMs, [n] { return tickSleepsBegun() - s_sleepsBase >= n; });
}

WORD32 OSS_TestTicks()
{
    return s_ticks.load();
}
