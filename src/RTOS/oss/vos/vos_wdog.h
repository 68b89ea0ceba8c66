// Watchdog timers: call a function after a number of passes of the watchdog
// thread (each pass one tick).
#pragma once

#include <pthread.h>

#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_types.h"

using WDOG_FUNC = void (*)(int);

struct vos_wdog {
    pthread_mutex_t wdog_lock;
    int ticks_remaining; // 0 = not running
    WDOG_FUNC timeout_func;
    int timeout_parm;
    vos_wdog *nxt_wdog;
};
using vos_wdog_t = vos_wdog;

WDOG_ID wdCreate();
int wdStart(WDOG_ID wd, int delay, WDOG_FUNC func, int parm);
int wdCancel(WDOG_ID wd);
int wdDelete(WDOG_ID wd);
void process_timer_list();
void selfRestart(vos_task_cb_t *tcb);
