// Parts of the thread layer shared by its files (tasks, global lock,
// sleeping, wait lists): the task list, the caller's own block and the
// helpers over them. Not for use outside src/RTOS/oss/vos.
#pragma once

#include <pthread.h>

#include "RTOS/oss/vos/vos_task.h"

namespace vos_internal {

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

bool owns_global_lock();
// Clears the caller's ownership of the global lock (its thread is ending).
void release_global_lock_fully();

}  // namespace vos_internal
