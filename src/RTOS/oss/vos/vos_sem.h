// Semaphores: mutual exclusion (kind 1), binary (2) and counting (3), with a
// single try, an unlimited wait or a limited wait counted in ticks.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "RTOS/oss/vos/vos_types.h"

enum : unsigned long { SM_MUTEX = 1, SM_BINARY = 2, SM_COUNTING = 3 };
enum : int { SM_WAIT = 0, SM_NOWAIT = 1 };

struct vos_sema4 {
    unsigned long smid;
    char sname[4];
    unsigned long flags;
    pthread_mutex_t sem_m;
    sem_t sem_bc;
    vos_sema4 *nxt_sema4;
    // The binary give reads the count and posts; this makes the pair one step.
    pthread_mutex_t give_lock;
    bool ok; // the POSIX object initialised
};
using vos_sema4_t = vos_sema4;

// 0 created; 65 no memory; -1 the POSIX semaphore failed to initialise.
int sm_create(const char name[4], unsigned long count, unsigned long flags, unsigned long *smid);
// 0 taken; 1 not taken; 5 no semaphore.
int sm_p(unsigned long smid, int option, unsigned long timeout);
// 0 given; -1 failed or no semaphore.
int sm_v(unsigned long smid);
// 0 deleted; 5 no semaphore.
int sm_delete(unsigned long smid);
// 0 found; 4 another node; 9 not found.
int sm_ident(const char name[4], unsigned long node, unsigned long *smid);

enum VOS_SEM_STATE { VOS_SEM_EMPTY = 0, VOS_SEM_FULL = 1 };

SEM_ID VOS_CreateBSem(unsigned options, int initialState);
SEM_ID VOS_CreateCSem(unsigned options, unsigned initialState);
SEM_ID VOS_CreateMSem(unsigned options);
// timeout in ms: -1 no limit, 0 a single try, otherwise a limit.
VOS_STATUS VOS_TakeSem(SEM_ID semId, int timeout);
VOS_STATUS VOS_GiveSem(SEM_ID semId);
VOS_STATUS VOS_DeleteSem(SEM_ID semId);
