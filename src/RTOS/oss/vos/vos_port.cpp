// Portability names over the thread layer and the platform.
#include "RTOS/oss/vos/vos_port.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "RTOS/midware/log/zv_log.h"

// Most calls here forward to the task, queue-free memory and interrupt functions of the thread
// layer, turning its 0 or -1 into VOS_OK or VOS_ERROR where they return a status. Delays are
// converted from milliseconds to ticks, the clock is read from the system's local time, and the
// two timers share one signal-driven alarm. The remaining calls do nothing and return fixed
// answers, so their results say nothing about the state of the system.
int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR pTaskEntry,
                   int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10)
{
    return taskSpawn(pTaskName, priority, options, stackSize, pTaskEntry, a1, a2, a3, a4, a5, a6, a7, a8, a9,
                     a10);
}

int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR1 pTaskEntry,
                   int a1)
{
    return taskSpawn(pTaskName, priority, options, stackSize, pTaskEntry, a1);
}

int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR0 pTaskEntry)
{
    return taskSpawn(pTaskName, priority, options, stackSize, pTaskEntry);
}

void OSS_SetThreadName(const char *name)
{
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

VOS_STATUS VOS_DeleteTask(int taskId)
{
    return taskDelete(taskId) == 0 ? VOS_OK : VOS_ERROR;
}

// One tick is 10 ms and the division drops the rest: 25 ms gives 2 ticks, and 9 ms gives 0.
VOS_STATUS VOS_DelayTask(long long delayTime)
{
    // In 64 bits: long sleeps must not wrap into short ones.
    long long ticks = delayTime * 100 / 1000;
    // The limit is about 248 days; without it the cast to int could turn a longer delay negative.
    if (ticks > INT_MAX)
        ticks = INT_MAX;
    if (ticks < INT_MIN)
        ticks = INT_MIN;
    taskDelay(static_cast<int>(ticks));
    return VOS_OK;
}

VOS_STATUS VOS_SuspendTask(int taskId)
{
    return taskSuspend(taskId) == 0 ? VOS_OK : VOS_ERROR;
}
VOS_STATUS VOS_ResumeTask(int taskId)
{
    return taskResume(taskId) == 0 ? VOS_OK : VOS_ERROR;
}
VOS_STATUS VOS_SuspendSelf()
{
    return taskSuspend(taskIdSelf()) == 0 ? VOS_OK : VOS_ERROR;
}
int VOS_GetSelfTaskID()
{
    return taskIdSelf();
}
vos_task_cb_t *VOS_GetTaskTcb(int taskId)
{
    return taskTcb(taskId);
}

VOS_STATUS VOS_SetPriority(int TaskId, int newPriority)
{
    return taskPrioritySet(TaskId, newPriority) == 0 ? VOS_OK : VOS_ERROR;
}

int VOS_GetPriority(int TaskId)
{
    int p = 0;
    // -1 stands for a failed lookup, so the caller needs no separate status.
    return taskPriorityGet(TaskId, &p) == 0 ? p : -1;
}

VOS_TASK_STATUS VOS_GetTaskStatus(int)
{
    return VOS_TASK_STATUS_NULL;
}
void VOS_CheckStack(int) {}

VOS_STATUS VOS_SetCurPCBIndex(unsigned short wIndex)
{
    // The index is kept in the calling task's own block, so each task sees only the one it set. A
    // thread without a block stores nothing and still gets VOS_OK.
    if (vos_task_cb_t *tcb = my_tcb())
        tcb->spare1 = wIndex;
    return VOS_OK;
}

unsigned short VOS_GetCurPCBIndex()
{
    vos_task_cb_t *tcb = my_tcb();
    if (!tcb) {
        zv_printf("SelfTaskTCB is NULL !!!\r");
        return 0xFFFF;
    }
    return static_cast<unsigned short>(tcb->spare1 & 0xFFFF);
}

void *VOS_CreateMemPart(void *pPool)
{
    // memPartCreate returns 0, so the handle is null even on success; the calls below ignore it.
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(memPartCreate(pPool)));
}
void *VOS_AllocMemPart(void *, std::size_t size)
{
    return memPartAlloc(0, size);
}

VOS_STATUS VOS_FreeMemPart(void *, void *pBlock)
{
    memPartFree(0, pBlock);
    return VOS_OK;
}

VOS_STATUS VOS_IniSysClk(T_SYS_CLOCK *pSysSoftClk)
{
    VOS_TimeGet(pSysSoftClk);
    return VOS_OK;
}

VOS_STATUS VOS_TimeGet(T_SYS_CLOCK *c)
{
    if (!c)
        return VOS_ERROR;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    c->wSysYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    c->wSysMon = static_cast<std::uint16_t>(tm.tm_mon + 1);
    c->wSysDay = static_cast<std::uint16_t>(tm.tm_mday);
    c->wSysHour = static_cast<std::uint16_t>(tm.tm_hour);
    c->wSysMin = static_cast<std::uint16_t>(tm.tm_min);
    c->wSysSec = static_cast<std::uint16_t>(tm.tm_sec);
    return VOS_OK;
}

namespace
{
// Shares the SIGALRM slot and the real interval timer; unusable while
// anything else arms them.
VOS_STATUS arm_alarm(unsigned ms, void (*proc)(int), bool periodic)
{
    struct sigaction sa {
    };
    sa.sa_handler = proc;
    sigemptyset(&sa.sa_mask);
    // The handler goes in before the timer starts, since an unhandled SIGALRM would end the
    // process.
    sigaction(SIGALRM, &sa, nullptr);
    itimerval it{};
    // The microsecond part must stay below one million, so 1500 ms is split into 1 s and 500000
    // us. A length of 0 disarms the timer.
    it.it_value.tv_sec = ms / 1000;
    it.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    // A zero interval makes the timer fire once; a copy of the first delay makes it repeat.
    if (periodic)
        it.it_interval = it.it_value;
    setitimer(ITIMER_REAL, &it, nullptr);
    return VOS_OK;
}
} // namespace

// The callback runs as a signal handler, so it may call only async-signal-safe functions. A new
// call replaces a timer still running, periodic or not.
VOS_STATUS VOS_RelTimer(unsigned dwTimeLength, void (*lpTimeProc)(int), unsigned, unsigned)
{
    return arm_alarm(dwTimeLength, lpTimeProc, false);
}

VOS_STATUS VOS_PerTimer(unsigned dwTimeLength, void (*lpTimeProc)(int), unsigned, unsigned)
{
    return arm_alarm(dwTimeLength, lpTimeProc, true);
}

int VOS_AbsTimer()
{
    return 0;
}
int VOS_TimerKill()
{
    return 0;
}
VOS_STATUS VOS_InitVOS()
{
    return VOS_OK;
}
int VOS_GetErrno()
{
    return 0;
}
void VOS_AddExcHook() {}
int VOS_FreeTlsData()
{
    return 0;
}
VOS_STATUS VOS_SetVmState()
{
    return VOS_ERROR;
}
VOS_STATUS VOS_MapVm()
{
    return VOS_ERROR;
}
int VOS_GetVmPageSize()
{
    return 4096;
}
std::uintptr_t VOS_GetPhysMemTop()
{
    return sysPhysMemTop();
}
// intLock masks nothing and returns 0, so this pair keeps no other thread out; shared data needs
// taskLock or a mutex.
int VOS_LockInt()
{
    return intLock();
}
void VOS_UnlockInt(int dwLevel)
{
    intUnlock(dwLevel);
}
