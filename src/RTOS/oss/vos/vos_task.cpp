// Tasks over POSIX threads: creation, deletion, suspension, priorities
// and queries.
#include "RTOS/oss/vos/vos_task.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task_internal.h"
#include "host/sched.h"

// Read when a block is filled in, so a change affects tasks created afterwards and not the policy
// stored in existing ones.
unsigned char round_robin_enabled = 0;
int roundRobinIsEnabled()
{
    return round_robin_enabled;
}

namespace vos_internal
{

// Holds the tasks in order of creation. The lock below guards the links, the choice of new ids and
// the count of waiting deleters in reserved2; it is held briefly, usually inside the global lock.
vos_task_cb_t *task_list = nullptr;
pthread_mutex_t task_list_lock = PTHREAD_MUTEX_INITIALIZER;
// Stays null in threads that were not started by task_wrapper, which is why the functions that act
// on the caller test it first.
thread_local vos_task_cb_t *t_self = nullptr;

// The monotonic clock is used so that setting the wall clock cannot stretch or cut short a
// deadline.
long long now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

int fail(int code)
{
    errno = code;
    return -1;
}

// Under task_list_lock.
vos_task_cb_t *find_locked(int tid)
{
    for (vos_task_cb_t *t = task_list; t; t = t->nxt_task)
        if (t->taskid == tid)
            return t;
    return nullptr;
}

// Id 0 means the calling task and gives null in a thread that is not a task. The list lock is
// released on return, so callers that go on to change the block hold the global lock, which
// deletion takes as well.
vos_task_cb_t *tcb_for(int tid)
{
    if (tid == 0)
        return t_self;
    MutexGuard g(&task_list_lock);
    return find_locked(tid);
}

void set_attr_priority(vos_task_cb_t *tcb, int priority)
{
    sched_param sp{};
    sp.sched_priority = priority;
    pthread_attr_setschedparam(&tcb->attr, &sp);
}

void wait_while_suspended(vos_task_cb_t *tcb)
{
    // This unlocked test keeps the usual case cheap. The test is repeated under susp_lock, where
    // taskResume clears the bit and broadcasts, so a resume cannot slip in between the test and
    // the wait.
    if (!(tcb->state.load() & VOS_TS_SUSPEND))
        return;
    MutexGuard g(&tcb->susp_lock);
    while (tcb->state.load() & VOS_TS_SUSPEND)
        pthread_cond_wait(&tcb->susp_cond, &tcb->susp_lock);
}

} // namespace vos_internal

using namespace vos_internal;

namespace
{

const char NullTaskName[] = "NULLTASK";

// Under task_list_lock.
int new_tid()
{
    // One above the highest spawned id in use: with 1, 2 and 5 listed the next is 6, and once 5 is
    // deleted the next is 3. Ids are therefore reused; those made from addresses lie above 65535
    // and are skipped.
    int top = 0;
    for (vos_task_cb_t *t = task_list; t; t = t->nxt_task)
        if (t->taskid <= 65535 && t->taskid > top)
            top = t->taskid;
    return top + 1;
}

// Id of a block set up directly: its address, folded on 64-bit machines
// into a positive int above the range of spawned ids.
int address_id(const vos_task_cb_t *tcb)
{
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(tcb);
    if (sizeof(a) == sizeof(int))
        return static_cast<int>(a);
    // Address 0x7f0012345670 shifts to 0x7f001234567, is masked to 0x01234567 and becomes
    // 0x41234567. The top bit set here keeps the result at 0x40000000 or more, clear of spawned
    // ids, and the mask keeps it positive.
    return static_cast<int>(((a >> 4) & 0x3FFFFFFF) | 0x40000000);
}

// Frees the layer's parts of a block (and the block unless static).
void tcb_destroy(vos_task_cb_t *tcb)
{
    // By now the block must be off the task list with no thread waiting on its locks or
    // conditions, since they are destroyed here. A static block's memory remains with whoever
    // passed it to taskInit.
    ts_free(tcb->taskname);
    tcb->taskname = nullptr;
    pthread_attr_destroy(&tcb->attr);
    pthread_mutex_destroy(&tcb->tdelete_lock);
    pthread_cond_destroy(&tcb->t_deletable);
    pthread_mutex_destroy(&tcb->dbcst_lock);
    pthread_cond_destroy(&tcb->delete_bcplt);
    pthread_mutex_destroy(&tcb->susp_lock);
    pthread_cond_destroy(&tcb->susp_cond);
    if (!tcb->static_tcb) {
        tcb->~vos_task_cb_t();
        ts_free(tcb);
    }
}

void tcb_delete(vos_task_cb_t *tcb)
{
    // A task that was itself waiting to delete another is taken off that task's list first, or the
    // list would keep pointing at a block about to be freed.
    if (tcb->suspend_list)
        unlink_susp_tcb(tcb->suspend_list, tcb);
    {
        MutexGuard g(&task_list_lock);
        for (vos_task_cb_t **pp = &task_list; *pp; pp = &(*pp)->nxt_task) {
            if (*pp == tcb) {
                *pp = tcb->nxt_task;
                break;
            }
        }
        tcb->nxt_task = nullptr;
        // Deleters still waiting in taskDelete hold the block: the last
        // of them frees it.
        if (tcb->reserved2 > 0)
            return;
    }
    tcb_destroy(tcb);
}

// Threads waiting in taskDelete for this block (kept in reserved2; the
// block's reserved1 marks it deleted under them).
int deleters(vos_task_cb_t *tcb)
{
    MutexGuard g(&task_list_lock);
    return tcb->reserved2;
}

void *task_wrapper(void *arg);

int create_thread(vos_task_cb_t *tcb)
{
    pthread_t thr;
    // The new thread may run before pthread_create has returned its handle to us. It spins on this
    // flag until pthrid is stored, so the task never runs, or deletes itself, with an empty
    // handle.
    tcb->started.store(false);
    if (pthread_create(&thr, &tcb->attr, task_wrapper, tcb) != 0)
        return -1;
    tcb->pthrid = thr;
    // The release store pairs with the acquire loads in task_wrapper and makes pthrid visible
    // there.
    tcb->started.store(true, std::memory_order_release);
    return 0;
}

// The calling task's thread ends here; with delete set its block goes too.
[[noreturn]] void end_own_thread(vos_task_cb_t *tcb, bool remove)
{
    // Nobody joins a thread that ends itself, so it is detached to let the system reclaim it.
    // t_self is cleared before the block can be freed, and the global lock is given up only after
    // the list is updated, because pthread_exit never returns to the caller's taskUnlock.
    pthread_detach(pthread_self());
    t_self = nullptr;
    if (remove) {
        tcb_delete(tcb);
    } else {
        MutexGuard g(&task_list_lock);
        tcb->pthrid = pthread_t();
    }
    release_global_lock_fully();
    pthread_exit(nullptr);
}

// With glibc both pthread_cancel and pthread_exit unwind the stack, so this destructor also runs
// for a task deleted from outside, and a global lock it held does not stay locked for good.
struct WrapperCleanup {
    ~WrapperCleanup() { release_global_lock_fully(); }
};

void *task_wrapper(void *arg)
{
    vos_task_cb_t *tcb = static_cast<vos_task_cb_t *>(arg);
    errno = 0;
    WrapperCleanup cleanup;
    sched_yield();
    while (!tcb->started.load(std::memory_order_acquire)) {
        sched_yield();
        r_usleep(5000);
        if (!tcb->started.load(std::memory_order_acquire))
            zv_printf("task_wrapper() PATCH! task (%s) wait for tcb->pthrid to get its value... \n",
                      tcb->taskname ? tcb->taskname : "no-name");
    }
    t_self = tcb;
    // The taskInit and taskSpawn overloads each pass one kind of entry and null for the other two,
    // so the first one set is the right one.
    if (tcb->entry_point)
        tcb->entry_point(tcb->parms[0], tcb->parms[1], tcb->parms[2], tcb->parms[3], tcb->parms[4],
                         tcb->parms[5], tcb->parms[6], tcb->parms[7], tcb->parms[8], tcb->parms[9]);
    else if (tcb->entry1)
        tcb->entry1(tcb->parms[0]);
    else if (tcb->entry0)
        tcb->entry0();
    release_global_lock_fully();
    // Returning from the entry function deletes the task. This call finds the caller's own block
    // and ends in end_own_thread, so control does not come back.
    taskDeleteForce(0);
    return nullptr;
}

// Fills a block and links it into the task list; with spawn_id the block
// gets the next free id (chosen under the same hold of the list lock, so
// concurrent spawns never share one).
int tcb_init(vos_task_cb_t *tcb, const char *name, int priority, int options, FUNCPTR e10, FUNCPTR1 e1,
             FUNCPTR0 e0, const int args[10], bool spawn_id)
{
    if (!tcb)
        return fail(VOS_ENOTASK);
    int err = 0;
    int policy = roundRobinIsEnabled() ? SCHED_RR : SCHED_FIFO;
    int prio = translate_priority(priority, policy);
    // The error is only noted here. The block is still filled in completely, so that spawn can
    // pass it to tcb_destroy, and the function leaves before linking it.
    if (priority < 0 || priority > 255)
        err = VOS_EPRIORITY;

    MutexGuard g(&task_list_lock);
    new (tcb) vos_task_cb_t();
    tcb->pthrid = pthread_t();
    tcb->taskid = spawn_id ? new_tid() : address_id(tcb);
    char autoname[16];
    // A spawned task without a name is called after its id, such as t7. A block set up through
    // taskInit keeps a null name instead.
    if (!name && spawn_id) {
        std::snprintf(autoname, sizeof autoname, "t%d", tcb->taskid);
        name = autoname;
    }
    tcb->taskname = nullptr;
    if (name) {
        std::size_t n = std::strlen(name) + 1;
        // The name is copied because the caller's string, or autoname, may not outlive this call.
        // If memory runs out the task simply has no name.
        tcb->taskname = static_cast<char *>(ts_malloc(n));
        if (tcb->taskname)
            std::memcpy(tcb->taskname, name, n);
    }
    tcb->vos_priority = priority;
    tcb->policy = policy;
    tcb->prv_priority.sched_priority = prio;
    pthread_attr_init(&tcb->attr);
    pthread_attr_setschedpolicy(&tcb->attr, policy);
    pthread_attr_setschedparam(&tcb->attr, &tcb->prv_priority);
    // Inherited scheduling (the default) stays: explicit attributes make
    // thread creation fail without real-time privilege.
    tcb->entry_point = e10;
    tcb->entry1 = e1;
    tcb->entry0 = e0;
    for (int i = 0; i < 10; ++i)
        tcb->parms[i] = args[i];
    // Every block counts as static, that is, not to be freed, until spawn clears the mark for the
    // ones it allocated.
    tcb->static_tcb = 1;
    tcb->flags = options;
    tcb->state.store(VOS_TS_CREATED);
    tcb->suspend_list = nullptr;
    tcb->nxt_susp = nullptr;
    tcb->first_susp = nullptr;
    tcb->nxt_task = nullptr;
    tcb->delete_safe_count = 0;
    tcb->reserved1 = tcb->reserved2 = 0;
    tcb->spare1 = tcb->spare2 = tcb->spare3 = tcb->spare4 = 0;
    tcb->applied_policy = tcb->applied_priority = -1;
    pthread_mutex_init(&tcb->tdelete_lock, nullptr);
    pthread_cond_init(&tcb->t_deletable, nullptr);
    pthread_mutex_init(&tcb->dbcst_lock, nullptr);
    pthread_cond_init(&tcb->delete_bcplt, nullptr);
    pthread_mutex_init(&tcb->susp_lock, nullptr);
    pthread_cond_init(&tcb->susp_cond, nullptr);

    if (err) {
        errno = err;
        return -1;
    }
    // Appending at the tail keeps the list in creation order, which the id list and the search by
    // name follow.
    vos_task_cb_t **pp = &task_list;
    while (*pp)
        pp = &(*pp)->nxt_task;
    *pp = tcb;
    return 0;
}

int spawn(const char *name, int priority, int options, FUNCPTR e10, FUNCPTR1 e1, FUNCPTR0 e0,
          const int args[10])
{
    void *mem = ts_malloc(sizeof(vos_task_cb_t));
    if (!mem)
        return fail(VOS_ENOMEM);
    vos_task_cb_t *tcb = static_cast<vos_task_cb_t *>(mem);
    if (tcb_init(tcb, name, priority, options, e10, e1, e0, args, true) != 0) {
        // Kept aside because the clean-up may overwrite errno. The static mark must be cleared
        // before tcb_destroy, or the memory would not be freed.
        int e = errno;
        tcb->static_tcb = 0;
        tcb_destroy(tcb);
        errno = e;
        return -1;
    }
    int id;
    {
        MutexGuard g(&task_list_lock);
        tcb->static_tcb = 0;
        id = tcb->taskid;
    }
    // The first argument is the process-table row of a kernel process; set
    // before the thread runs (it may read it, or be gone, at once).
    tcb->spare1 = args[0];
    // When the thread cannot be created, taskActivate has already removed and freed the block, so
    // there is nothing to release here.
    if (taskActivate(id) != 0)
        return -1;
    // The task may have finished and freed its block by now, so these messages use the address, id
    // and first argument without reading the block.
    zv_printf("taskSpawn: TaskTCB 0x%08lx, taskid %d Init then Active OK\r\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(tcb)), id);
    zv_printf("taskSpawn: Set: TaskTCB 0x%08lx, PNO %d, TaskId %d \r\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(tcb)), args[0], id);
    return id;
}

} // namespace

// ---- priorities --------------------------------------------------------

int translate_priority(int priority, int policy)
{
    // A bad priority is reported through errno alone and a value is still returned, so a caller
    // that wants to detect it must clear errno first, as taskPrioritySet does.
    if (priority < 0 || priority > 255)
        errno = VOS_EPRIORITY;
    // The bounds never change: asked once per policy, not at every lock.
    struct bounds {
        int hi, lo;
    };
    static const bounds fifo{sched_get_priority_max(SCHED_FIFO), sched_get_priority_min(SCHED_FIFO)};
    static const bounds rr{sched_get_priority_max(SCHED_RR), sched_get_priority_min(SCHED_RR)};
    const bounds b = policy == SCHED_FIFO ? fifo
                     : policy == SCHED_RR
                         ? rr
                         : bounds{sched_get_priority_max(policy), sched_get_priority_min(policy)};
    int hi = b.hi;
    int lo = b.lo;
    // With the Linux range of 1 to 99, priority 100 gives 155 * 99 / 256 = 59 and 200 gives 55 *
    // 99 / 256 = 21, while 255 gives 0, which is raised to lo, 1.
    int q = (255 - priority) * hi / 256;
    if (hi > 1)
        q = q % (hi - 1);
    if (q < lo)
        q = lo;
    return q;
}

// ---- creation ----------------------------------------------------------

int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *, int, FUNCPTR entry,
             int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10)
{
    const int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    // This only fills in and lists the block; the thread starts when taskActivate is called with
    // the block's taskid. The unnamed pointer and int are ignored, so the thread gets the default
    // stack.
    return tcb_init(tcb, name, priority, options, entry, nullptr, nullptr, args, false);
}

int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *, int, FUNCPTR1 entry,
             int a1)
{
    // The initialiser leaves the other nine arguments at 0.
    const int args[10] = {a1};
    return tcb_init(tcb, name, priority, options, nullptr, entry, nullptr, args, false);
}

int taskInit(vos_task_cb_t *tcb, const char *name, int priority, int options, char *, int, FUNCPTR0 entry)
{
    const int args[10] = {};
    return tcb_init(tcb, name, priority, options, nullptr, nullptr, entry, args, false);
}

int taskActivate(int tid)
{
    GlobalLock lock;
    vos_task_cb_t *tcb;
    {
        MutexGuard g(&task_list_lock);
        tcb = find_locked(tid);
    }
    if (!tcb)
        return fail(VOS_ENOTASK);
    // A task that was already activated is left alone and reported as success, so a second call
    // starts no second thread.
    if (tcb->state.load() != VOS_TS_CREATED)
        return 0;
    // Cleared before the thread exists: the task may set its own state bits as soon as it runs,
    // and a later store would wipe them.
    tcb->state.store(0);
    if (create_thread(tcb) != 0) {
        tcb_delete(tcb);
        return fail(VOS_ENOTHREAD);
    }
    return 0;
}

// The unnamed int has no effect, since no stack size is ever set in the thread attributes.
int taskSpawn(const char *name, int priority, int options, int, FUNCPTR entry, int a1, int a2, int a3, int a4,
              int a5, int a6, int a7, int a8, int a9, int a10)
{
    const int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return spawn(name, priority, options, entry, nullptr, nullptr, args);
}

int taskSpawn(const char *name, int priority, int options, int, FUNCPTR1 entry, int a1)
{
    const int args[10] = {a1};
    return spawn(name, priority, options, nullptr, entry, nullptr, args);
}

int taskSpawn(const char *name, int priority, int options, int, FUNCPTR0 entry)
{
    const int args[10] = {};
    return spawn(name, priority, options, nullptr, nullptr, entry, args);
}

// ---- deletion ----------------------------------------------------------

int taskDeleteForce(int tid)
{
    taskLock();
    vos_task_cb_t *tcb = tcb_for(tid);
    if (!tcb) {
        taskUnlock();
        return fail(VOS_EDELETED);
    }
    if (deleters(tcb) > 0) {
        MutexGuard g(&tcb->tdelete_lock);
        tcb->reserved1 = 1; // deleted: the waiters leave
        pthread_cond_broadcast(&tcb->t_deletable);
    }
    // Does not return. The global lock taken above is released in there, along with any outer
    // levels.
    if (tcb == t_self)
        end_own_thread(tcb, true);

    zv_printf("------[%s][%d]\n", "taskDeleteForce", 817);
    pthread_t thr = tcb->pthrid;
    // An empty handle means the block has no thread, for instance because it was never activated.
    // Otherwise the join must finish before tcb_delete, because the thread uses its block until it
    // ends.
    if (thr != pthread_t()) {
        pthread_cancel(thr);
        pthread_join(thr, nullptr);
    }
    tcb_delete(tcb);
    taskUnlock();
    return 0;
}

// Deletes at once if the task is not in a delete-safe section, and otherwise blocks until it
// leaves that section or is deleted by force. taskSafe, taskUnsafe and the count in reserved2 work
// together here, and several callers may wait for the same task.
int taskDelete(int tid)
{
    taskLock();
    vos_task_cb_t *tcb = tcb_for(tid);
    if (!tcb) {
        taskUnlock();
        return fail(VOS_EDELETED);
    }
    int safe;
    {
        MutexGuard g(&tcb->tdelete_lock);
        safe = tcb->delete_safe_count;
    }
    if (safe < 1) {
        int r = taskDeleteForce(tid);
        int e = errno;
        taskUnlock();
        // Unlocking may change errno, so the value set by the deletion is put back for the caller.
        errno = e;
        return r;
    }
    // A task inside its own safe section would wait for itself for ever, so it gets an error
    // instead.
    if (tcb == t_self) {
        taskUnlock();
        return fail(VOS_EUNAVAIL);
    }

    // Wait until the task leaves its delete-safe section.
    vos_task_cb_t *self = t_self;
    {
        MutexGuard g(&task_list_lock);
        // Counted while the global lock is still held, so the block cannot be freed between the
        // lookup and the wait: tcb_delete keeps a block that has deleters.
        tcb->reserved2++;
    }
    if (self)
        link_susp_tcb(&tcb->first_susp, self);
    bool gone;
    pthread_mutex_lock(&tcb->tdelete_lock);
    // The global lock must be let go before waiting, since the task needs it in taskUnsafe to
    // bring its count down.
    taskUnlock();
    // Both conditions are tested again after each wake-up, as a condition wait may return without
    // a signal.
    while (tcb->delete_safe_count >= 1 && !tcb->reserved1)
        pthread_cond_wait(&tcb->t_deletable, &tcb->tdelete_lock);
    gone = tcb->reserved1 != 0;
    pthread_mutex_unlock(&tcb->tdelete_lock);
    taskLock();

    if (self)
        unlink_susp_tcb(&tcb->first_susp, self);
    bool last;
    {
        MutexGuard g(&task_list_lock);
        // With two deleters waiting the count goes 2, 1, 0. The first to wake returns 0 without
        // deleting anything, and the second does the work, so the block is destroyed once.
        last = --tcb->reserved2 == 0;
    }
    int r = 0;
    if (gone) {
        if (last)
            tcb_destroy(tcb);
    } else if (last) {
        {
            MutexGuard g(&tcb->dbcst_lock);
            pthread_cond_broadcast(&tcb->delete_bcplt);
        }
        r = taskDeleteForce(tid);
    }
    int e = errno;
    taskUnlock();
    errno = e;
    return r;
}

// Sections nest: after two calls the task can be deleted normally only after two calls of
// taskUnsafe. taskDeleteForce ignores the count. Outside a task the call does nothing and returns
// 0.
int taskSafe()
{
    vos_task_cb_t *tcb = t_self;
    if (!tcb)
        return 0;
    GlobalLock lock;
    MutexGuard g(&tcb->tdelete_lock);
    if (tcb->delete_safe_count < INT_MAX)
        tcb->delete_safe_count++;
    return 0;
}

int taskUnsafe()
{
    vos_task_cb_t *tcb = t_self;
    if (!tcb)
        return 0;
    taskLock();
    bool handover = false;
    {
        MutexGuard g(&tcb->tdelete_lock);
        if (tcb->delete_safe_count > 0) {
            tcb->delete_safe_count--;
            // True only when this call takes the count from 1 to 0; an inner level, or an extra
            // call at 0, wakes nobody.
            handover = tcb->delete_safe_count == 0;
        }
    }
    // Released before the wait below because the deleters take the global lock again on waking and
    // would otherwise be stuck.
    taskUnlock();
    if (handover && deleters(tcb) > 0) {
        // Wake the deleters and wait for them; the last one deletes this
        // task, whose thread ends in the wait below.
        MutexGuard g(&tcb->dbcst_lock);
        {
            MutexGuard d(&tcb->tdelete_lock);
            pthread_cond_broadcast(&tcb->t_deletable);
        }
        // dbcst_lock has been held since before the deleters were woken, and the last of them
        // broadcasts under it, so that broadcast cannot come before this wait has begun.
        while (deleters(tcb) > 0)
            pthread_cond_wait(&tcb->delete_bcplt, &tcb->dbcst_lock);
    }
    return 0;
}

// ---- suspension, restart ----------------------------------------------

int taskSuspend(int tid)
{
    vos_task_cb_t *self = t_self;
    if (tid == 0 || (self && tid == self->taskid)) {
        if (!self)
            return 0;
        // Stopping here with the global lock held would block every other task that needs it, so
        // the request is dropped and 0 returned.
        if (owns_global_lock())
            return 0;
        self->state.fetch_or(VOS_TS_SUSPEND);
        wait_while_suspended(self);
        return 0;
    }
    GlobalLock lock;
    vos_task_cb_t *tcb = tcb_for(tid);
    if (!tcb)
        return fail(VOS_ENOTASK);
    // The task stops at its next pass through the layer (sleep, lock).
    tcb->state.fetch_or(VOS_TS_SUSPEND);
    return 0;
}

// The loop does not look at the state, so taskResume does not bring the task back; it ends when
// deletion or a restart by another task cancels the thread.
void taskStopSelf()
{
    // Others waiting for the lock (the 10 ms scan among them) go on.
    release_global_lock_fully();
    if (vos_task_cb_t *self = t_self)
        self->state.fetch_or(VOS_TS_SUSPEND);
    for (;;)
        pause(); // a cancellation point: the task can still be deleted
}

int taskResume(int tid)
{
    GlobalLock lock;
    // Id 0 is refused, because a caller that is running has nothing to resume.
    vos_task_cb_t *tcb = tid == 0 ? nullptr : tcb_for(tid);
    if (!tcb)
        return fail(VOS_ENOTASK);
    if (tcb->state.load() & VOS_TS_SUSPEND) {
        MutexGuard g(&tcb->susp_lock);
        // All state bits are cleared, not just the suspend bit. Doing it under susp_lock keeps a
        // task that is about to wait from missing the broadcast.
        tcb->state.store(0);
        pthread_cond_broadcast(&tcb->susp_cond);
    }
    return 0;
}

int taskRestart(int tid)
{
    taskLock();
    vos_task_cb_t *tcb = tcb_for(tid);
    if (!tcb) {
        taskUnlock();
        return fail(VOS_ENOTASK);
    }
    if (tcb->suspend_list)
        unlink_susp_tcb(tcb->suspend_list, tcb);
    if (tcb == t_self)
        end_own_thread(tcb, false);

    zv_printf("------[%s][%d]\n", "taskRestart", 2024);
    pthread_t thr = tcb->pthrid;
    if (thr != pthread_t()) {
        pthread_cancel(thr);
        // The old thread must be gone before its handle is overwritten and a new thread starts on
        // the same block. The id, name and entry arguments in the block are used again.
        pthread_join(thr, nullptr);
    }
    tcb->pthrid = pthread_t();
    tcb->state.store(0);
    int r = 0;
    if (create_thread(tcb) != 0)
        r = fail(VOS_ENOTHREAD);
    int e = errno;
    taskUnlock();
    errno = e;
    return r;
}

// ---- priorities of tasks ----------------------------------------------

int taskPriorityGet(int tid, int *pPriority)
{
    // Id 0 does not stand for the caller here, though it does in taskPrioritySet. The value
    // returned is the one on the caller's 0 to 255 scale, not the scheduler's.
    vos_task_cb_t *tcb = tid == 0 ? nullptr : tcb_for(tid);
    if (!tcb)
        return fail(VOS_ENOTASK);
    if (pPriority)
        *pPriority = tcb->vos_priority;
    return 0;
}

int taskPrioritySet(int tid, int newPriority)
{
    GlobalLock lock;
    vos_task_cb_t *tcb = tcb_for(tid);
    if (!tcb)
        return fail(VOS_ENOTASK);
    int saved = errno;
    // translate_priority reports a bad range only through errno, so it is zeroed first, read
    // afterwards and then restored for the caller.
    errno = 0;
    int prio = translate_priority(newPriority, tcb->policy);
    int err = errno;
    errno = saved;
    {
        MutexGuard g(&task_list_lock);
        tcb->vos_priority = newPriority;
        tcb->prv_priority.sched_priority = prio;
        if (tcb != t_self) {
            set_attr_priority(tcb, prio);
            if (tcb->pthrid != pthread_t())
                host::apply_scheduling(tcb->pthrid, tcb->policy, prio);
        }
    }
    // The caller's own change applies at its release of the lock to level 0.
    return err ? fail(err) : 0;
}

// ---- queries -----------------------------------------------------------

int taskIdSelf()
{
    return t_self ? t_self->taskid : 0;
}

int taskIdVerify(int tid)
{
    return tcb_for(tid) ? 0 : fail(VOS_ENOTASK);
}

vos_task_cb_t *taskTcb(int tid)
{
    return tcb_for(tid);
}

const char *taskName(int tid)
{
    vos_task_cb_t *tcb = tcb_for(tid);
    // An unknown id yields the fixed name, but a known task may have a null one. The string
    // belongs to the block and is valid only as long as the task exists.
    return tcb ? tcb->taskname : NullTaskName;
}

int taskNameToId(const char *name)
{
    if (!name)
        return -1;
    MutexGuard g(&task_list_lock);
    // If several tasks share a name, the one created first is returned.
    for (vos_task_cb_t *t = task_list; t; t = t->nxt_task)
        if (t->taskname && std::strcmp(t->taskname, name) == 0)
            return t->taskid;
    return -1;
}

int taskIdListGet(int idList[], int maxTasks)
{
    GlobalLock lock;
    MutexGuard g(&task_list_lock);
    int n = 0;
    // Extra tasks are dropped silently: with three tasks and maxTasks 2 the result is 2. A limit
    // of 0 or less writes nothing.
    for (vos_task_cb_t *t = task_list; t && n < maxTasks; t = t->nxt_task)
        idList[n++] = t->taskid;
    return n;
}

int taskIsReady(int tid)
{
    vos_task_cb_t *tcb = tcb_for(tid);
    // An unknown id gives 0, the same answer as a task that is not ready; taskIdVerify tells them
    // apart.
    return tcb && !(tcb->state.load() & 0x8F) ? 1 : 0;
}

int taskIsSuspended(int tid)
{
    vos_task_cb_t *tcb = tcb_for(tid);
    return tcb && (tcb->state.load() & VOS_TS_SUSPEND) ? 1 : 0;
}

vos_task_cb_t *my_tcb()
{
    return t_self;
}
