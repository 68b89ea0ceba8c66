// Thread layer: tasks over POSIX threads, the global recursive lock, the
// 100 Hz tick, sleeps and serialised allocation.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "RTOS/oss/vos/vos_types.h"

// A task entry takes ten int arguments. Entries of one or no argument are
// accepted too (overloads below), so callers never cast function types.
using FUNCPTR = int (*)(int, int, int, int, int, int, int, int, int, int);
using FUNCPTR1 = int (*)(int);
using FUNCPTR0 = int (*)();

// State bits of a task.
enum : int {
    VOS_TS_WAITLIST = 1,
    VOS_TS_DELAY = 2,
    VOS_TS_SUSPEND = 4,
    VOS_TS_CREATED = 128,
};

struct vos_task_cb_t;
using vos_pthread_ctl_blk = vos_task_cb_t;
using VOS_TCB = vos_task_cb_t;
using TASK_TCB = vos_task_cb_t;

struct vos_task_cb_t {
    int taskid;
    char *taskname;
    pthread_t pthrid;
    pthread_attr_t attr;
    sched_param prv_priority;
    FUNCPTR entry_point;
    int parms[10];
    int static_tcb;
    int flags;
    std::atomic<int> state;
    int vos_priority;
    vos_task_cb_t **suspend_list;
    vos_task_cb_t *nxt_susp;
    int delete_safe_count;
    pthread_mutex_t tdelete_lock;
    pthread_cond_t t_deletable;
    pthread_mutex_t dbcst_lock;
    pthread_cond_t delete_bcplt;
    vos_task_cb_t *first_susp;
    vos_task_cb_t *nxt_task;
    int reserved1, reserved2;
    int spare1;
    int spare2, spare3, spare4;

    // Layer-private: entries of fewer arguments, the policy and priority last
    // applied to the thread (so unchanged scheduling costs no system call),
    // the thread's readiness and its suspension wait.
    FUNCPTR1 entry1;
    FUNCPTR0 entry0;
    int policy;
    int applied_policy;
    int applied_priority;
    std::atomic<bool> started;
    pthread_mutex_t susp_lock;
    pthread_cond_t susp_cond;
};

int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *pStackBase, int stackSize,
             FUNCPTR entry, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0, int a6 = 0,
             int a7 = 0, int a8 = 0, int a9 = 0, int a10 = 0);
int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *pStackBase, int stackSize,
             FUNCPTR1 entry, int a1 = 0);
int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *pStackBase, int stackSize,
             FUNCPTR0 entry);
int taskActivate(int tid);
int taskSpawn(const char *name, int priority, int options, int stackSize, FUNCPTR entry, int a1 = 0,
              int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0, int a6 = 0, int a7 = 0, int a8 = 0, int a9 = 0,
              int a10 = 0);
int taskSpawn(const char *name, int priority, int options, int stackSize, FUNCPTR1 entry, int a1 = 0);
int taskSpawn(const char *name, int priority, int options, int stackSize, FUNCPTR0 entry);

int taskDelete(int tid);
int taskDeleteForce(int tid);
int taskSafe();
int taskUnsafe();
int taskSuspend(int tid);
int taskResume(int tid);
// Stops the calling thread for good, with or without a task block, using no
// CPU: the global lock is given up first if the caller holds it.
[[noreturn]] void taskStopSelf();
int taskRestart(int tid);
int taskPriorityGet(int tid, int *pPriority);
int taskPrioritySet(int tid, int newPriority);
int taskIdSelf();
int taskIdVerify(int tid);
vos_task_cb_t *taskTcb(int tid);
const char *taskName(int tid);
int taskNameToId(const char *name);
int taskIdListGet(int idList[], int maxTasks);
int taskIsReady(int tid);
int taskIsSuspended(int tid);

// The global lock: recursive for its owner; raises the holder to the top
// priority of its policy until the last release.
void taskLock();
void taskUnlock();
// 1 when the calling thread holds the global lock.
int taskLockOwned();
// Benchmarks: called with each hold of the global lock, from its first take
// to its last release, in nanoseconds (after the release); null: not timed.
void taskLockSetHoldObserver(void (*observer)(unsigned long long ns));

int taskDelay(int ticks);
void r_usleep(long long us);

// Tick.
unsigned int tickGet();
void tickAnnounce();
void tickSet(unsigned int ticks);
// Tests: tick-counted sleeps begun on the manual tick so far (each counted
// once its start tick is taken, so stepping after it never shortens it).
unsigned int tickSleepsBegun();
int sysClkRateGet();
int sysClkRateSet(int rate);
int sysClkConnect(void (*routine)(int), int arg);
void timerLoop();

// Wait lists (task deletion, message queues).
void link_susp_tcb(vos_task_cb_t **head, vos_task_cb_t *tcb);
void unlink_susp_tcb(vos_task_cb_t **head, vos_task_cb_t *tcb);
int signal_for_my_task(vos_task_cb_t **head, int order);
vos_task_cb_t *my_tcb();

// Allocation.
void *ts_malloc(std::size_t size);
void ts_free(void *p);
int memPartCreate(void *pool);
void *memPartAlloc(int partId, std::size_t size);
int memPartFree(int partId, void *block);
std::uintptr_t sysPhysMemTop();
int intLock();
void intUnlock(int level);

// Round-robin switch of new tasks' policy (0: first-in-first-out).
extern unsigned char round_robin_enabled;
int roundRobinIsEnabled();

// POSIX priority of a priority 0..255 under the policy (errno 0x30065 for
// an illegal one; the translation still runs).
int translate_priority(int priority, int policy);
