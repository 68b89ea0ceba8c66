// Sleeping: delays in ticks and microseconds, unbroken by signals. A delay in
// ticks follows the manual tick when a test steps it; microseconds are
// always real time (the layer's own short polls use them).
#include <sched.h>
#include <sys/select.h>

#include <cerrno>
#include <ctime>

#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_task_internal.h"

using namespace vos_internal;

void r_usleep(long long us)
{
    if (us < 0)
        return;
    long long deadline = now_us() + us;
    for (;;) {
        timeval tv;
        tv.tv_sec = static_cast<time_t>(us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
        if (select(0, nullptr, nullptr, nullptr, &tv) == 0)
            return;
        if (errno != EINTR)
            return;
        us = deadline - now_us();
        if (us <= 0)
            return;
    }
}

int taskDelay(int ticks)
{
    vos_task_cb_t *tcb = t_self;
    if (tcb) {
        wait_while_suspended(tcb);
        tcb->state.fetch_or(VOS_TS_DELAY);
    }
    long long t = static_cast<long long>(ticks) * 10000LL;
    int old = 0;
    if (t <= 0) {
        sched_yield();
    } else if (sleeps_follow_tick()) {
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
        pthread_testcancel();
        unsigned start = tickGet();
        if (!wait_ticks(start, static_cast<unsigned>(ticks)))
            r_usleep(t); // switched back to the interval tick meanwhile
        pthread_setcanceltype(old, nullptr);
    } else {
        long long deadline = now_us() + t;
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
        long long remaining = t;
        do {
            pthread_testcancel();
            r_usleep(remaining);
            remaining = deadline - now_us();
        } while (remaining > 9);
        pthread_setcanceltype(old, nullptr);
    }
    if (tcb)
        tcb->state.store(0);
    return 0;
}
