// Wait lists: the tasks waiting on a deletion or a message queue.
#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_task_internal.h"

using namespace vos_internal;

// Appends at the tail, so the list keeps order of arrival, which signal_for_my_task depends on. A
// null head or block is ignored.
void link_susp_tcb(vos_task_cb_t **head, vos_task_cb_t *tcb)
{
    if (!head || !tcb)
        return;
    MutexGuard g(&task_list_lock);
    vos_task_cb_t **pp = head;
    while (*pp)
        pp = &(*pp)->nxt_susp;
    *pp = tcb;
    tcb->nxt_susp = nullptr;
    tcb->suspend_list = head;
    tcb->state.fetch_or(VOS_TS_WAITLIST);
}

void unlink_susp_tcb(vos_task_cb_t **head, vos_task_cb_t *tcb)
{
    if (!head || !tcb)
        return;
    MutexGuard g(&task_list_lock);
    for (vos_task_cb_t **pp = head; *pp; pp = &(*pp)->nxt_susp) {
        // Working on the link rather than the node makes removing the head the same as removing
        // any other entry.
        if (*pp == tcb) {
            *pp = tcb->nxt_susp;
            break;
        }
    }
    tcb->nxt_susp = nullptr;
    tcb->suspend_list = nullptr;
    tcb->state.store(0);
}

int signal_for_my_task(vos_task_cb_t **head, int order)
{
    if (!head)
        return 0;
    vos_task_cb_t *self = t_self;
    MutexGuard g(&task_list_lock);
    vos_task_cb_t *pick = *head;
    if (order == 1) {
        for (vos_task_cb_t *t = *head; t; t = t->nxt_susp)
            if (t->prv_priority.sched_priority > pick->prv_priority.sched_priority)
                pick = t;
    }
    // The null test matters on an empty list: a thread without a block has a null self, which
    // would otherwise match.
    return pick && pick == self ? 1 : 0;
}
