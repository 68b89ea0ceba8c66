// Portability names of the thread layer: what the rest of the program calls
// to create tasks, sleep, read the tick and reach the platform.
#pragma once

#include <cstddef>

#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_types.h"

// Names the calling thread as the system shows it (at most 15 characters);
// every thread of the program is named through here.
void OSS_SetThreadName(const char *name);

// These are exclusive values, not bits to combine, unlike the task block's state word, where
// VOS_TS_* bits are or-ed together and tested with masks.
enum VOS_TASK_STATUS {
    VOS_TASK_STATUS_NULL = 0,
    VOS_TASK_STATUS_RUNNING = 1,
    VOS_TASK_STATUS_READY = 2,
    VOS_TASK_STATUS_PEND = 3,
    VOS_TASK_STATUS_SUSPEND = 4,
    VOS_TASK_STATUS_DEBUG = 5,
    VOS_TASK_STATUS_DEAD = 6,
};

// The type of pTaskEntry selects the overload: ten ints, one int or no argument. Arguments left
// out are passed as 0.
int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR pTaskEntry,
                   int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0, int a6 = 0, int a7 = 0,
                   int a8 = 0, int a9 = 0, int a10 = 0);
int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR1 pTaskEntry,
                   int a1 = 0);
int VOS_CreateTask(const char *pTaskName, int priority, int options, int stackSize, FUNCPTR0 pTaskEntry);
VOS_STATUS VOS_DeleteTask(int taskId);
// Takes milliseconds, whereas taskDelay takes ticks of 10000 us each, so a count meant for one is
// wrong by a factor of ten for the other.
VOS_STATUS VOS_DelayTask(long long delayTime); // ms
VOS_STATUS VOS_SuspendTask(int taskId);
VOS_STATUS VOS_ResumeTask(int taskId);
VOS_STATUS VOS_SuspendSelf();
int VOS_GetSelfTaskID();
vos_task_cb_t *VOS_GetTaskTcb(int taskId);
VOS_STATUS VOS_SetPriority(int TaskId, int newPriority);
int VOS_GetPriority(int TaskId);
VOS_TASK_STATUS VOS_GetTaskStatus(int taskId);
void VOS_CheckStack(int taskId);
VOS_STATUS VOS_SetCurPCBIndex(unsigned short wIndex);
unsigned short VOS_GetCurPCBIndex();
VOS_STATUS VOS_ConnectClk(void (*clkIntEntry)());
// Being unsigned, two readings can be subtracted even across a wrap of the counter: with 32 bits,
// 3 - 4294967294 gives 5.
unsigned int VOS_GetTick();
// Ticks per second. VOS_TakeSem turns its limit into ticks as ms * rate / 1000, so at a rate of
// 100 a limit of 250 ms becomes 25 ticks.
int VOS_GetSysClkRate();
VOS_STATUS VOS_SetSysClkRate(int sdTicPerSend);

void *VOS_CreateMemPart(void *pPool);
void *VOS_AllocMemPart(void *memPartId, std::size_t size);
VOS_STATUS VOS_FreeMemPart(void *memPartId, void *pBlock);
VOS_STATUS VOS_IniSysClk(T_SYS_CLOCK *pSysSoftClk);
VOS_STATUS VOS_TimeGet(T_SYS_CLOCK *psyssoftclk);
VOS_STATUS VOS_RelTimer(unsigned dwTimeLength, void (*lpTimeProc)(int), unsigned dwUser, unsigned dwEvents);
VOS_STATUS VOS_PerTimer(unsigned dwTimeLength, void (*lpTimeProc)(int), unsigned dwUser, unsigned dwEvents);
int VOS_AbsTimer();
int VOS_TimerKill();
VOS_STATUS VOS_InitVOS();
int VOS_GetErrno();
void VOS_AddExcHook();
int VOS_FreeTlsData();
VOS_STATUS VOS_SetVmState();
VOS_STATUS VOS_MapVm();
int VOS_GetVmPageSize();
std::uintptr_t VOS_GetPhysMemTop();
int VOS_LockInt();
void VOS_UnlockInt(int dwLevel);
