// The global recursive lock: its owner may take it again; the holder runs
// at the top priority of its policy until the last release.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <climits>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_task_internal.h"
#include "host/sched.h"

using namespace vos_internal;

namespace
{

pthread_mutex_t vos_task_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t taskLock_change = PTHREAD_COND_INITIALIZER;
pthread_t scheduler_locked;
bool scheduler_owned = false;
int taskLock_level = 0;
std::atomic<void (*)(unsigned long long)> hold_observer{nullptr};
std::chrono::steady_clock::time_point hold_start; // under vos_task_lock

unsigned long long held_ns()
{
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - hold_start)
            .count());
}

// ThreadSanitizer sees the lock as the mutex it is (built from a mutex and a
// condition variable, it would see neither its order nor its holder), so its
// lock-order check reports a thread that waits for it holding another lock.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned kTsanFlags = __tsan_mutex_linker_init | __tsan_mutex_write_reentrant;
void *const kTsanLock = &taskLock_level;
void tsan_pre_lock()
{
    __tsan_mutex_pre_lock(kTsanLock, kTsanFlags);
}
void tsan_post_lock()
{
    __tsan_mutex_post_lock(kTsanLock, kTsanFlags, 0);
}
// A wait cancelled before the lock was had.
void tsan_lock_abandoned()
{
    __tsan_mutex_post_lock(kTsanLock, kTsanFlags | __tsan_mutex_try_lock_failed, 0);
}
void tsan_unlock(bool all)
{
    __tsan_mutex_pre_unlock(kTsanLock, all ? __tsan_mutex_recursive_unlock : 0);
    __tsan_mutex_post_unlock(kTsanLock, 0);
}
#else
void tsan_pre_lock() {}
void tsan_post_lock() {}
void tsan_lock_abandoned() {}
void tsan_unlock(bool) {}
#endif

// Ends the annotation of a lock whose wait is cancelled (the thread unwinds
// from the condition wait): the checker must not think the thread still
// inside the lock.
struct TsanLockScope {
    TsanLockScope() { tsan_pre_lock(); }
    ~TsanLockScope()
    {
        if (had)
            tsan_post_lock();
        else
            tsan_lock_abandoned();
    }
    bool had = false;
};

// Applies policy/priority to the calling task's thread unless that is what
// it already runs with.
void apply_own(vos_task_cb_t *tcb, int priority)
{
    if (!host::realtime_enabled())
        return;
    if (tcb->applied_policy == tcb->policy && tcb->applied_priority == priority)
        return;
    if (host::apply_scheduling(pthread_self(), tcb->policy, priority) == 0) {
        tcb->applied_policy = tcb->policy;
        tcb->applied_priority = priority;
    }
}

int top_priority(int policy)
{
    static const int fifo = sched_get_priority_max(SCHED_FIFO);
    static const int rr = sched_get_priority_max(SCHED_RR);
    return policy == SCHED_RR ? rr : policy == SCHED_FIFO ? fifo : sched_get_priority_max(policy);
}

} // namespace

namespace vos_internal
{

bool owns_global_lock()
{
    MutexGuard g(&vos_task_lock);
    return scheduler_owned && pthread_equal(scheduler_locked, pthread_self());
}

void release_global_lock_fully()
{
    void (*observe)(unsigned long long) = hold_observer.load();
    unsigned long long ns = 0;
    {
        MutexGuard g(&vos_task_lock);
        if (!scheduler_owned || !pthread_equal(scheduler_locked, pthread_self()))
            return;
        if (observe)
            ns = held_ns();
        taskLock_level = 0;
        scheduler_owned = false;
        tsan_unlock(true);
        // Waiters must not sleep on until some later release.
        pthread_cond_broadcast(&taskLock_change);
    }
    if (observe)
        observe(ns);
}

} // namespace vos_internal

int taskLockOwned()
{
    return vos_internal::owns_global_lock() ? 1 : 0;
}

void taskLock()
{
    pthread_t self = pthread_self();
    vos_task_cb_t *tcb = t_self;
    if (tcb && (tcb->state.load(std::memory_order_relaxed) & VOS_TS_SUSPEND) && !owns_global_lock())
        wait_while_suspended(tcb);
    {
        TsanLockScope annotated;
        MutexGuard g(&vos_task_lock); // released also when cancelled in the wait
        while (scheduler_owned && !pthread_equal(scheduler_locked, self))
            pthread_cond_wait(&taskLock_change, &vos_task_lock);
        if (!scheduler_owned && hold_observer.load() != nullptr)
            hold_start = std::chrono::steady_clock::now();
        scheduler_locked = self;
        scheduler_owned = true;
        if (taskLock_level < INT_MAX)
            taskLock_level++;
        annotated.had = true;
    }
    if (tcb) {
        MutexGuard g(&task_list_lock);
        int top = top_priority(tcb->policy);
        set_attr_priority(tcb, top);
        apply_own(tcb, top);
    }
}

void taskUnlock()
{
    vos_task_cb_t *tcb = t_self;
    void (*observe)(unsigned long long) = hold_observer.load();
    unsigned long long ns = 0;
    {
        MutexGuard g(&vos_task_lock);
        if (!scheduler_owned || !pthread_equal(scheduler_locked, pthread_self()))
            return;
        if (taskLock_level > 0)
            taskLock_level--;
        tsan_unlock(false);
        if (taskLock_level != 0)
            return;
        if (tcb) {
            MutexGuard l(&task_list_lock);
            apply_own(tcb, tcb->prv_priority.sched_priority);
            set_attr_priority(tcb, tcb->prv_priority.sched_priority);
        }
        if (observe)
            ns = held_ns();
        scheduler_owned = false;
        pthread_cond_broadcast(&taskLock_change);
    }
    if (observe)
        observe(ns);
}

void taskLockSetHoldObserver(void (*observer)(unsigned long long ns))
{
    hold_observer = observer;
}
