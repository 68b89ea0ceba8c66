// The global recursive lock: its owner may take it again; the holder runs
// at the top priority of its policy until the last release.
#include <sched.h>

#include <climits>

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
    MutexGuard g(&vos_task_lock);
    if (scheduler_owned && pthread_equal(scheduler_locked, pthread_self())) {
        taskLock_level = 0;
        scheduler_owned = false;
        // Waiters must not sleep on until some later release.
        pthread_cond_broadcast(&taskLock_change);
    }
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
        MutexGuard g(&vos_task_lock); // released also when cancelled in the wait
        while (scheduler_owned && !pthread_equal(scheduler_locked, self))
            pthread_cond_wait(&taskLock_change, &vos_task_lock);
        scheduler_locked = self;
        scheduler_owned = true;
        if (taskLock_level < INT_MAX)
            taskLock_level++;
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
    MutexGuard g(&vos_task_lock);
    if (!scheduler_owned || !pthread_equal(scheduler_locked, pthread_self()))
        return;
    if (taskLock_level > 0)
        taskLock_level--;
    if (taskLock_level == 0) {
        if (tcb) {
            MutexGuard l(&task_list_lock);
            apply_own(tcb, tcb->prv_priority.sched_priority);
            set_attr_priority(tcb, tcb->prv_priority.sched_priority);
        }
        scheduler_owned = false;
        pthread_cond_broadcast(&taskLock_change);
    }
}
