// Process table, process control blocks and the scheduler loop that every
// process thread runs.
#pragma once

#include <atomic>

#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/hook_slots.h"

struct T_ProcAttrib {
    BYTE ucIsUse;      // 1 the process exists, 0 row not in use
    WORD32 dwPriority; // 0 highest .. 255 lowest
    const char *aName; // process and thread name, key of GET_PID
    PROCENTRY FuncEntry;
    WORD32 dwStackSize; // at least 1024
};

// The process table; rows are fixed at build time (tests swap rows through
// the kernel test harness).
extern T_ProcAttrib g_aPAT[OSS_MAX_PROC];

// Entries of the processes that live above the kernel, filled at start by
// their subsystems; the row of an empty one runs the kernel's stand-in
// (it takes its start-up message and drops everything else).
// clang-format off
#define OSS_PROC_HOOKS_SLOTS(X) \
    X(SIPPro, void(BYTE *pMsg, BYTE *pAck, BYTE *pData)) \
    X(CallCtlPro, void(BYTE *pMsg, BYTE *pAck, BYTE *pData)) \
    X(FXSCallPro, void(BYTE *pMsg, BYTE *pAck, BYTE *pData)) \
    X(FXOCallPro, void(BYTE *pMsg, BYTE *pAck, BYTE *pData)) \
    X(LCMEntry, void(BYTE *pMsg, BYTE *pAck, BYTE *pData)) \
    X(ExpMPro, void(BYTE *pMsg, BYTE *pAck, BYTE *pData))
HOOK_TABLE(OssProcHooks, OSS_PROC_HOOKS_SLOTS);
// clang-format on
extern OssProcHooks gOssProcHooks;

enum : BYTE {
    PROC_STATE_RUNNING = 0,
    PROC_STATE_READY = 1,
    PROC_STATE_BLOCK = 2,
    PROC_STATE_SUSPEND = 3,
};
enum : BYTE {
    BLOCK_NORMAL_WAIT = 0,
    BLOCK_SYN_CALL = 1,
    BLOCK_SYN_DELAY = 2,
    BLOCK_PROC_SUSPEND = 3,
};

inline constexpr int OSS_TIMER_SLOTS = 24;

struct T_PCB {
    BYTE ucIsUse;
    PROCENTRY pEntry;
    WORD32 dwStackSize;
    int dwTaskId;
    WORD16 wState;
    T_PID tSelfPID;
    BYTE *pucStack;
    BYTE *pucDataRegion;
    T_MSG *ptCurMsg;
    WORD16 tMsgQId;
    void *tSynWaitSem;
    WORD16 wAckDatalen;
    WORD16 wSynMsgState;
    WORD32 dwSynMsgSeq;
    T_MSG *ptAckMsg;
    // Written by the timer thread at expiry, read and written by the owner.
    std::atomic<WORD16> aTimerIdPool[OSS_TIMER_SLOTS];
    std::atomic<BYTE> ucRunStatus;
    BYTE ucBlockReason;
    BYTE ucPrnLvl;
    WORD32 dwCreateTime;
    WORD32 dwScheCounts;
    WORD32 dwLastScheCounts;
    WORD32 dwCheckCounts;
    WORD32 dwScheFreq;
    WORD32 dwTimerCounts;
    WORD32 dwRcvMsgCnt;
    WORD32 dwRcvByteCnt;
    WORD32 dwSendMsgCnt;
    WORD32 dwSendByteCnt;
    WORD32 dwSendErr;
    WORD32 dwRcvErr;
    WORD32 dwRtnErr;
    // The synchronous request this process waits for (guarded by the
    // message layer's answer lock); a late answer to an abandoned one finds
    // no match and is dropped.
    T_MSG *ptSynReqMsg;
    bool bSynAnswered;
};

extern T_PCB *g_aPcb;

// Entry parameter record, filled per message.
struct tagProcParam {
    WORD16 wState;
    WORD16 wEvent;
    BYTE *pMsgData;
    WORD16 wMsgLen;
    BYTE *pAckData;
    WORD16 wAckLen;
    BYTE *pProcData;
    PROCENTRY VirEntry;
};

struct T_TaskConfig {
    BYTE ucIsUse;
    char aName[255];
    WORD32 dwPriority;
    WORD32 dwStackSize;
    int (*pEntry)();
};
struct T_TaskTCB {
    T_TaskConfig tTaskConfig;
    int tTaskId;
    WORD16 tMsgQId;
};
inline constexpr int OSS_MAX_SYS_TASK = 10;
extern T_TaskConfig g_aSysTaskConfig[OSS_MAX_SYS_TASK];
T_TaskTCB *GetSysTCBPtr(WORD32 sno);

// Start and dispatch.
WORD32 InitScheOne();
int ScheTaskEntry(int row, int, int, int, int, int, int, int, int, int);
void OSS_SetNextState(WORD16 state);

// Lookups.
WORD16 GetTotalProcNum();
WORD16 OSS_GetProcTypeByPNO(WORD32 pno);
WORD16 OSS_ConstructPNO(WORD16 type);
WORD16 OSS_GetInstanceNoByPNO(WORD32 pno);
T_PCB *GetPCBPtrByPNO(WORD32 pno);
T_PCB *GetPCBPtrByIndex(WORD32 index);
T_PCB *GetSelfPCBPtr();
T_MSG *GetCurrentMsg();
WORD16 GetPCBIndexByPtr(const T_PCB *pcb);
WORD16 OSS_GetCurState();
T_PID OSS_GetSelfPID();
WORD32 OSS_GetCurPNO();
const char *OSS_GetSelfName();
T_PID OSS_GetPIDByName(const char *name);
WORD32 OSS_GetPNOByName(const char *name);
T_PID OSS_GetPIDByPNO(WORD32 pno);
const char *OSS_GetNameByProcType(WORD16 type);
BYTE *OSS_GetPriDataPtr();
WORD16 GetTimerID(int n);
void SetTimerID(int n, WORD16 id);
void AddTimerCount();
void DecTimerCount();

// Process control (no caller in this program).
int OSS_CreateProcess();
int OSS_DeleteProcess(WORD32 pno);
int OSS_DeleteSelf();
int OSS_SuspendProcess(WORD32 pno);
int OSS_ResumeProcess(WORD32 pno);
int OSS_SuspendSelf();
int OSS_DelayProcess(WORD32 ms);
int OSS_SaveCurMsg();

// Show functions.
void OSS_ShowPCBInfo();
void OSS_ShowTaskInfo();
void OSS_CheckProcessStack();

// True while the process table exists (before InitScheOne every receiver
// counts as not in use).
bool OSS_ScheReady();
