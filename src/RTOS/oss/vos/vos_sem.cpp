// Semaphores over POSIX mutexes and semaphores; limited waits poll every
// quarter of the limit against the tick counter.
#include "RTOS/oss/vos/vos_sem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_task_internal.h"

namespace
{

// The lock below guards this head and the nxt_sema4 links of the listed blocks; the semaphores
// themselves are taken and given without it.
vos_sema4 *sema4_list = nullptr;
pthread_mutex_t sema4_list_lock = PTHREAD_MUTEX_INITIALIZER;

// An id is simply the block's address, so nothing is looked up or checked here: the caller must
// pass an id that has not been deleted yet.
vos_sema4 *smcb_for(unsigned long smid)
{
    return reinterpret_cast<vos_sema4 *>(smid);
}

// False covers both a semaphore that is busy and one whose POSIX object never initialised, so a
// caller cannot tell the two apart.
bool try_take(vos_sema4 *s)
{
    if (!s->ok)
        return false;
    if (s->flags == SM_MUTEX)
        return pthread_mutex_trylock(&s->sem_m) == 0;
    return sem_trywait(&s->sem_bc) == 0;
}

void link_sema4(vos_sema4 *s)
{
    pthread_mutex_lock(&sema4_list_lock);
    if (!sema4_list) {
        sema4_list = s;
    } else {
        // After the head, in ascending order of id; the head stays.
        vos_sema4 *p = sema4_list;
        // Creating ids 50, 30, 70 and 40 in that order leaves the list as 50, 30, 40, 70.
        while (p->nxt_sema4 && p->nxt_sema4->smid <= s->smid)
            p = p->nxt_sema4;
        s->nxt_sema4 = p->nxt_sema4;
        p->nxt_sema4 = s;
    }
    pthread_mutex_unlock(&sema4_list_lock);
}

void unlink_sema4(vos_sema4 *s)
{
    pthread_mutex_lock(&sema4_list_lock);
    // Walking the links rather than the blocks lets the head be removed like any other entry.
    for (vos_sema4 **pp = &sema4_list; *pp; pp = &(*pp)->nxt_sema4) {
        if (*pp == s) {
            *pp = s->nxt_sema4;
            break;
        }
    }
    pthread_mutex_unlock(&sema4_list_lock);
}

} // namespace

int sm_create(const char name[4], unsigned long count, unsigned long flags, unsigned long *smid)
{
    void *mem = ts_malloc(sizeof(vos_sema4));
    if (!mem)
        return 65;
    vos_sema4 *s = new (mem) vos_sema4();
    s->flags = flags;
    // The id is set and handed out before the POSIX object is initialised, so even after a -1 the
    // caller holds an id that sm_delete accepts.
    s->smid = reinterpret_cast<unsigned long>(s);
    if (smid)
        *smid = s->smid;
    // Exactly four bytes are copied and no terminator is kept, which is why the name is printed by
    // single characters and compared with memcmp.
    if (name)
        std::memcpy(s->sname, name, 4);
    s->nxt_sema4 = nullptr;
    pthread_mutex_init(&s->give_lock, nullptr);
    int result = 0;
    if (flags == SM_MUTEX) {
        s->ok = pthread_mutex_init(&s->sem_m, nullptr) == 0;
    } else {
        if (flags == SM_BINARY && count > 1)
            count = 1;
        s->ok = sem_init(&s->sem_bc, 0, static_cast<unsigned>(count)) == 0;
        if (!s->ok) {
            int e = errno;
            std::fprintf(stderr, "\r\nSemaphore %c%c%c%c creation returned error:%s\n", s->sname[0],
                         s->sname[1], s->sname[2], s->sname[3], std::strerror(e));
            result = -1;
        }
    }
    // Linked last, so that sm_ident can only find a block whose fields are filled in.
    link_sema4(s);
    return result;
}

int sm_p(unsigned long smid, int option, unsigned long timeout)
{
    if (smid == 0)
        return 5;
    vos_sema4 *s = smcb_for(smid);
    if (option == SM_NOWAIT)
        return try_take(s) ? 0 : 1;
    if (timeout == 0) {
        if (!s->ok)
            return 1;
        if (s->flags == SM_MUTEX)
            return pthread_mutex_lock(&s->sem_m) == 0 ? 0 : 1;
        // A signal can interrupt sem_wait, and that must not count as a failed take.
        // pthread_mutex_lock never reports EINTR, so the mutex branch needs no loop.
        for (;;) {
            if (sem_wait(&s->sem_bc) == 0)
                return 0;
            if (errno != EINTR)
                return 1;
        }
    }
    unsigned int start = tickGet();
    for (;;) {
        if (try_take(s))
            return 0;
        unsigned long elapsed = tickGet() - start;
        if (vos_internal::sleeps_follow_tick()) {
            // Stepped ticks: the limit is those ticks alone.
            if (elapsed >= timeout)
                return 1;
            r_usleep(1000);
            continue;
        }
        // For a limit of 8 ticks each sleep is 8 * 10000 / 4 = 20000 us, about 2 ticks, so tries
        // fall near ticks 0, 2, 4, 6 and 8. The elapsed time was read before the sleep, so giving
        // up comes one sleep later, near tick 10.
        r_usleep(static_cast<long long>(timeout) * 10000 / 4);
        if (elapsed >= timeout)
            return 1;
    }
}

int sm_v(unsigned long smid)
{
    if (smid == 0)
        return -1;
    vos_sema4 *s = smcb_for(smid);
    if (!s->ok)
        return -1;
    // POSIX requires that the thread which locked the mutex is the one that unlocks it, so a mutex
    // cannot serve to signal another task.
    if (s->flags == SM_MUTEX)
        return pthread_mutex_unlock(&s->sem_m) == 0 ? 0 : -1;
    if (s->flags == SM_BINARY) {
        // Read and post as one step, or two givers could both see 0.
        pthread_mutex_lock(&s->give_lock);
        int value = 0;
        int r = sem_getvalue(&s->sem_bc, &value);
        // Giving a semaphore that is already full changes nothing and still reports success: after
        // two gives in a row only one take goes through.
        if (r == 0 && value <= 0)
            r = sem_post(&s->sem_bc);
        pthread_mutex_unlock(&s->give_lock);
        return r == 0 ? 0 : -1;
    }
    return sem_post(&s->sem_bc) == 0 ? 0 : -1;
}

int sm_delete(unsigned long smid)
{
    if (smid == 0)
        return 5;
    vos_sema4 *s = smcb_for(smid);
    // Off the list first, so sm_ident can no longer hand out the id while the block is torn down.
    // No thread may still be waiting on it.
    unlink_sema4(s);
    if (s->ok) {
        if (s->flags == SM_MUTEX)
            pthread_mutex_destroy(&s->sem_m);
        else
            sem_destroy(&s->sem_bc);
    }
    pthread_mutex_destroy(&s->give_lock);
    s->~vos_sema4();
    ts_free(s);
    return 0;
}

int sm_ident(const char name[4], unsigned long node, unsigned long *smid)
{
    if (node != 0)
        return 4;
    if (!name) {
        if (smid)
            *smid = 0;
        return 9;
    }
    pthread_mutex_lock(&sema4_list_lock);
    unsigned long found = 0;
    // The first match in list order wins. Semaphores made by the VOS_Create functions share the
    // names semb, semc and semm, so such a name does not identify a particular one.
    for (vos_sema4 *s = sema4_list; s; s = s->nxt_sema4) {
        if (std::memcmp(s->sname, name, 4) == 0) {
            found = s->smid;
            break;
        }
    }
    pthread_mutex_unlock(&sema4_list_lock);
    if (smid)
        *smid = found;
    return found ? 0 : 9;
}

namespace
{
SEM_ID create(const char *name, unsigned long count, unsigned long kind)
{
    unsigned long id = 0;
    if (sm_create(name, count, kind, &id) != 0)
        return nullptr;
    return reinterpret_cast<SEM_ID>(id);
}
} // namespace

SEM_ID VOS_CreateBSem(unsigned, int initialState)
{
    // Negative states become 0 here and sm_create caps the rest at 1, so -3 starts empty and 7
    // starts full.
    return create("semb", initialState < 0 ? 0 : static_cast<unsigned long>(initialState), SM_BINARY);
}

SEM_ID VOS_CreateCSem(unsigned, unsigned initialState)
{
    return create("semc", initialState, SM_COUNTING);
}

SEM_ID VOS_CreateMSem(unsigned)
{
    // The count is ignored for a mutex, which starts out free.
    return create("semm", 0, SM_MUTEX);
}

VOS_STATUS VOS_TakeSem(SEM_ID semId, int timeout)
{
    unsigned long id = reinterpret_cast<unsigned long>(semId);
    if (!id)
        return VOS_ERROR;
    int r;
    if (timeout == -1)
        r = sm_p(id, SM_WAIT, 0);
    else if (timeout == 0)
        r = sm_p(id, SM_NOWAIT, 0);
    else
        r = sm_p(id, SM_WAIT,
                 static_cast<unsigned long>(static_cast<long long>(timeout) * VOS_GetSysClkRate() / 1000));
    return r == 0 ? VOS_OK : VOS_ERROR;
}

VOS_STATUS VOS_GiveSem(SEM_ID semId)
{
    unsigned long id = reinterpret_cast<unsigned long>(semId);
    if (!id)
        return VOS_ERROR;
    return sm_v(id) == 0 ? VOS_OK : VOS_ERROR;
}

VOS_STATUS VOS_DeleteSem(SEM_ID semId)
{
    return sm_delete(reinterpret_cast<unsigned long>(semId)) == 0 ? VOS_OK : VOS_ERROR;
}
