// Watchdog timers, advanced one count per pass of the watchdog thread.
#include "RTOS/oss/vos/vos_wdog.h"

#include <cerrno>
#include <new>

namespace
{

vos_wdog *wdog_list = nullptr;
pthread_mutex_t wdog_list_lock = PTHREAD_MUTEX_INITIALIZER;
vos_wdog *restart_wdog = nullptr;

// Under wdog_list_lock.
bool listed(vos_wdog *wd)
{
    for (vos_wdog *w = wdog_list; w; w = w->nxt_wdog)
        if (w == wd)
            return true;
    return false;
}

// Finds a watchdog and takes its mutex; false when it is not in the list.
bool lock_wdog(WDOG_ID wd)
{
    pthread_mutex_lock(&wdog_list_lock);
    bool ok = wd && listed(wd);
    if (ok)
        pthread_mutex_lock(&wd->wdog_lock);
    pthread_mutex_unlock(&wdog_list_lock);
    if (!ok)
        errno = VOS_ENOTASK;
    return ok;
}

void self_starter(int tid)
{
    wdDelete(restart_wdog);
    restart_wdog = nullptr;
    // The task's thread has ended (or ends now); it starts again on its block.
    taskRestart(tid);
}

} // namespace

WDOG_ID wdCreate()
{
    void *mem = ts_malloc(sizeof(vos_wdog));
    if (!mem)
        return nullptr;
    vos_wdog *wd = new (mem) vos_wdog();
    pthread_mutex_init(&wd->wdog_lock, nullptr);
    wd->ticks_remaining = 0;
    pthread_mutex_lock(&wdog_list_lock);
    vos_wdog **pp = &wdog_list;
    while (*pp)
        pp = &(*pp)->nxt_wdog;
    *pp = wd;
    pthread_mutex_unlock(&wdog_list_lock);
    return wd;
}

int wdStart(WDOG_ID wd, int delay, WDOG_FUNC func, int parm)
{
    if (!lock_wdog(wd))
        return -1;
    int n = delay / 2;
    wd->ticks_remaining = n < 1 ? 1 : n;
    wd->timeout_func = func;
    wd->timeout_parm = parm;
    pthread_mutex_unlock(&wd->wdog_lock);
    return 0;
}

int wdCancel(WDOG_ID wd)
{
    if (!lock_wdog(wd))
        return -1;
    wd->ticks_remaining = 0;
    pthread_mutex_unlock(&wd->wdog_lock);
    return 0;
}

int wdDelete(WDOG_ID wd)
{
    pthread_mutex_lock(&wdog_list_lock);
    vos_wdog **pp = &wdog_list;
    while (*pp && *pp != wd)
        pp = &(*pp)->nxt_wdog;
    if (!wd || !*pp) {
        pthread_mutex_unlock(&wdog_list_lock);
        errno = VOS_ENOTASK;
        return -1;
    }
    *pp = wd->nxt_wdog;
    pthread_mutex_unlock(&wdog_list_lock);
    pthread_mutex_lock(&wd->wdog_lock); // no start or cancel still inside
    pthread_mutex_unlock(&wd->wdog_lock);
    pthread_mutex_destroy(&wd->wdog_lock);
    wd->~vos_wdog();
    ts_free(wd);
    return 0;
}

void process_timer_list()
{
    pthread_mutex_lock(&wdog_list_lock);
    vos_wdog *wd = wdog_list;
    while (wd) {
        WDOG_FUNC fire = nullptr;
        int parm = 0;
        pthread_mutex_lock(&wd->wdog_lock);
        if (wd->ticks_remaining > 0 && --wd->ticks_remaining == 0) {
            fire = wd->timeout_func;
            parm = wd->timeout_parm;
        }
        pthread_mutex_unlock(&wd->wdog_lock);
        if (fire) {
            // The function runs without the list lock: it may delete
            // watchdogs. One that left the list ends the walk.
            pthread_mutex_unlock(&wdog_list_lock);
            fire(parm);
            pthread_mutex_lock(&wdog_list_lock);
            if (!listed(wd))
                break;
        }
        wd = wd->nxt_wdog;
    }
    pthread_mutex_unlock(&wdog_list_lock);
}

void selfRestart(vos_task_cb_t *tcb)
{
    if (!tcb)
        return;
    restart_wdog = wdCreate();
    wdStart(restart_wdog, 1, self_starter, tcb->taskid);
}
