// Parts of the thread layer shared by its files (tasks, global lock,
// sleeping, wait lists): the task list, the caller's own block and the
// helpers over them. Not for use outside src/RTOS/oss/vos.
#pragma once

#include <pthread.h>
#include <time.h>

#include "RTOS/oss/vos/vos_task.h"

namespace vos_internal
{

extern vos_task_cb_t *task_list;
extern pthread_mutex_t task_list_lock;
extern thread_local vos_task_cb_t *t_self;

struct MutexGuard {
    pthread_mutex_t *m;
    explicit MutexGuard(pthread_mutex_t *mm) : m(mm) { pthread_mutex_lock(m); }
    ~MutexGuard() { pthread_mutex_unlock(m); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
};

// Holds one level of the global lock for a scope.
struct GlobalLock {
    GlobalLock() { taskLock(); }
    ~GlobalLock() { taskUnlock(); }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;
};

long long now_us();
int fail(int code);

// A block by id (0 = the caller's own).
vos_task_cb_t *tcb_for(int tid);
void set_attr_priority(vos_task_cb_t *tcb, int priority);
void wait_while_suspended(vos_task_cb_t *tcb);

// True while a test steps the tick by hand (and the tick thread runs):
// tick-counted sleeps and limited waits then end on stepped ticks alone.
bool sleeps_follow_tick();
// Waits until ticks have passed since start on the stepped tick; false
// (at once or later) when sleeps do not follow it.
bool wait_ticks(unsigned start, unsigned ticks);

// The end of a limited wait of some ticks: real time with the interval
// tick, stepped ticks with the manual one.
class TickLimit
{
  public:
    explicit TickLimit(int ticks);
    bool passed() const;
    // When a timed wait should look again (CLOCK_MONOTONIC).
    timespec wake() const;

  private:
    int ticks_;
    unsigned start_;
    timespec real_;
};

bool owns_global_lock();
// Clears the caller's ownership of the global lock (its thread is ending).
void release_global_lock_fully();

} // namespace vos_internal
