// Process table, control blocks, start of the process threads and the
// scheduler loop that hands each message to its process entry.
#include "RTOS/oss/oss_sche.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <new>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_print.h"
#include "RTOS/oss/oss_sche_internal.h"
#include "RTOS/oss/oss_selftest.h"
#include "RTOS/oss/vos/vos.h"

// Runs a fixed table of processes, one thread per row in use, each fed from its own message queue.
// InitScheOne checks g_aPAT, builds the control blocks in g_aPcb, creates queues and threads
// behind a closed gate, queues the start-up messages and then opens the gate. ScheTaskEntry takes
// one message at a time, publishes it as ptCurMsg and calls the entry, which ends by returning or
// through the exception thrown in OSS_SetNextState. Lookups and process control work on the same
// tables. The threads must have ended before OSS_ScheFree, because they hold pointers into g_aPcb.
void NULLPro(BYTE *, BYTE *, BYTE *);

OssProcHooks gOssProcHooks{};
HOOK_TABLE_REPORT(gOssProcHooks);

namespace
{

// A row's entry: its subsystem's, through the hooks, or the stand-in.
template <PROCENTRY OssProcHooks::*Hook, PROCENTRY StandIn> void Route(BYTE *a, BYTE *b, BYTE *c)
{
    // The hook is read at each call, not when the table is built, so a subsystem that fills its
    // hook later takes over from the next message without a change to g_aPAT.
    PROCENTRY e = gOssProcHooks.*Hook;
    (e != nullptr ? e : StandIn)(a, b, c);
}

// Filler for free rows: it has a valid entry and stack size, but ucIsUse 0 keeps it from getting a
// queue or a thread.
constexpr T_ProcAttrib kNull = {0, 200, "NULLPro", NULLPro, 32768};

// The position in the table is the process number, because lookups index with pno directly: SIPPro
// is 4 and LCMEntry is 8. Moving or inserting a row renumbers the processes behind it.
constexpr T_ProcAttrib kDefaultPAT[OSS_MAX_PROC] = {
    kNull,
    {0, 200, "RTOSTest1", RTOSTest1, 32768},
    {0, 210, "RTOSTest2", RTOSTest2, 32768},
    {0, 220, "RTOSTest3", RTOSTest3, 32768},
    {1, 30, "SIPPro", Route<&OssProcHooks::SIPPro, OSS_StandInSIPPro>, 32768},
    {1, 30, "CallCtlPro", Route<&OssProcHooks::CallCtlPro, OSS_StandInCallCtlPro>, 32768},
    {1, 30, "FXSCallPro", Route<&OssProcHooks::FXSCallPro, OSS_StandInFXSCallPro>, 32768},
    {0, 30, "FXOCallPro", Route<&OssProcHooks::FXOCallPro, OSS_StandInFXOCallPro>, 32768},
    {1, 30, "LCMEntry", Route<&OssProcHooks::LCMEntry, OSS_StandInLCMEntry>, 32768},
    {1, 30, "ExpMPro", Route<&OssProcHooks::ExpMPro, OSS_StandInExpMPro>, 32768},
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
    kNull,
};

// Only row 2 is filled in, and with ucIsUse 0, so the defaults start no system task at all.
T_TaskConfig DefaultSysTask(int row)
{
    T_TaskConfig c{};
    if (row == 2) {
        c.ucIsUse = 0;
        std::snprintf(c.aName, sizeof c.aName, "%s", "RTOSTest4");
        c.dwPriority = 100;
        c.dwStackSize = 32768;
        c.pEntry = RTOSTest4;
    }
    return c;
}

T_TaskTCB s_aSysTCB[OSS_MAX_SYS_TASK];

std::mutex s_liveLock;
std::condition_variable s_liveCv;
// Process threads that were announced and have not ended; guarded by s_liveLock and waited on in
// OSS_ScheWaitThreadsEnded.
int s_liveThreads = 0;
// Messages completed per row. Kept outside the control blocks, so the counts can still be read
// after OSS_ScheFree; InitScheOne clears them.
std::atomic<WORD32> s_finished[OSS_MAX_PROC];

// Row of the calling process thread, kept beside the thread layer's process
// index so that the per-message lookups need no walk of the task list.
thread_local int t_procRow = -1;

// Process threads take no message before every start-up message is queued:
// otherwise a process that sends at once could reach a neighbour ahead of
// the neighbour's own DevicePowerOnEvent.
std::mutex s_gateLock;
std::condition_variable s_gateCv;
bool s_gateOpen = false;

void OpenStartGate(bool open)
{
    // The flag changes under the same lock the waiters hold while testing it, so a thread cannot
    // miss the wake-up between its test and its wait.
    std::lock_guard<std::mutex> g(s_gateLock);
    s_gateOpen = open;
    if (open)
        s_gateCv.notify_all();
}

void WaitStartGate()
{
    std::unique_lock<std::mutex> g(s_gateLock);
    // The predicate covers spurious wake-ups and also lets a thread that arrives after the opening
    // pass at once.
    s_gateCv.wait(g, [] { return s_gateOpen; });
}

// Private unwinding of FAST_LEAVE back to the scheduler loop; process
// entries must let it pass (never catch (...) around a FAST_LEAVE).
struct OssLeave {
};

// Marks a block or system task without a queue; real pool indexes run from 0 to 31.
constexpr WORD16 kNoQueue = 0xFFFF;

void SetupDefaults()
{
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i)
        g_aPAT[i] = kDefaultPAT[i];
    for (int i = 0; i < OSS_MAX_SYS_TASK; ++i)
        g_aSysTaskConfig[i] = DefaultSysTask(i);
}

// Carries on after a bad row so that one run reports the faults of the whole table. Rows not in
// use are not checked for entry or stack; a used row needs at least 1024 bytes, so 1023 is
// refused.
int CheckSysConfig()
{
    int bad = 0;
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        const T_ProcAttrib &r = g_aPAT[i];
        if (r.ucIsUse != 0 && r.ucIsUse != 1) {
            zv_printf("Process %d  must be configed YES or NO\n", static_cast<int>(i));
            bad = 1;
            continue;
        }
        if (r.ucIsUse != 1)
            continue;
        if (r.FuncEntry == nullptr) {
            zv_printf("process %d Entry cannot be NULL\r\n", static_cast<int>(i));
            bad = 1;
        }
        if (r.dwStackSize < 1024) {
            zv_printf("the StackSize field of No.%d process can not be '0' in CheckSysConfig()\n\r",
                      static_cast<int>(i));
            bad = 1;
        }
    }
    return bad;
}

int LoadConfig()
{
    // The trailing parentheses value-initialise the blocks, and nothrow turns a failed allocation
    // into the null tested below.
    g_aPcb = new (std::nothrow) T_PCB[OSS_MAX_PROC]();
    if (g_aPcb == nullptr) {
        zv_printf("Allocate Memory Failed in LoadConfig!\n");
        return -1;
    }
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        T_PCB &b = g_aPcb[i];
        // Set on unused rows as well, so that OSS_ScheSendStop can tell from the block alone that
        // there is no queue to send to.
        b.tMsgQId = kNoQueue;
        b.dwTaskId = -1;
        if (g_aPAT[i].ucIsUse == 1) {
            b.ucIsUse = 1;
            b.pEntry = g_aPAT[i].FuncEntry;
            b.dwStackSize = g_aPAT[i].dwStackSize;
        } else {
            b.ucIsUse = 0;
        }
    }
    for (int i = 0; i < OSS_MAX_SYS_TASK; ++i) {
        s_aSysTCB[i] = T_TaskTCB{};
        s_aSysTCB[i].tTaskId = -1;
        s_aSysTCB[i].tMsgQId = kNoQueue;
        // An unused row keeps a zeroed configuration, whose ucIsUse 0 makes CreateAllTask and
        // OSS_ShowTaskInfo skip it.
        if (g_aSysTaskConfig[i].ucIsUse == 1)
            s_aSysTCB[i].tTaskConfig = g_aSysTaskConfig[i];
    }
    return 0;
}

// Gives a used row its id, semaphore and queue. It has to run before CreateAllTask, whose threads
// read the queue index from the block and whose start-up messages copy tSelfPID.
int InitPCB(WORD32 row)
{
    T_PCB &b = g_aPcb[row];
    b.tSelfPID = T_PID{row, OSS_GetLocalLogicAddr()};
    // 0xFFFF marks a timer slot as empty; GetTimerID returns the same value for a slot that does
    // not exist.
    for (auto &t : b.aTimerIdPool)
        t = 0xFFFF;
    // Created empty, so the first wait on it blocks until somebody gives it.
    b.tSynWaitSem = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    if (b.tSynWaitSem == nullptr) {
        zv_printf("Create semaphore failed in InitPCB()\n");
        return -1;
    }
    b.dwSynMsgSeq = 0;
    b.ptAckMsg = nullptr;
    b.ptSynReqMsg = nullptr;
    b.bSynAnswered = false;
    b.dwCreateTime = tickGet();
    b.ucRunStatus = PROC_STATE_READY;
    b.ucBlockReason = BLOCK_NORMAL_WAIT;
    b.wState = 0;
    b.ucPrnLvl = 0;
    b.tMsgQId = CreateZCopyMsgQue(OSS_QUEUE_LEN, 1);
    if (b.tMsgQId == kNoQueue) {
        zv_printf("Create msgqueue failed in InitPCBPool()\n");
        return -1;
    }
    return 0;
}

WORD32 SendStartupMsg(WORD32 row)
{
    T_PCB &b = g_aPcb[row];
    if (b.ucIsUse != 1 || b.tMsgQId == kNoQueue) {
        zv_printf("Invalid Parameter in SendStartupMsg()\n\r");
        return OSS_ERR_SCHE_INVALID_PARAM;
    }
    auto *m = static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG)));
    if (m == nullptr) {
        zv_printf("out of memory in SendStartupMsg()\n\r");
        return OSS_ERR_SCHE_NO_USERBUFFER;
    }
    // The null id shows that no process sent this message. The buffer comes zero-filled, so
    // wMsgLen stays 0 and the entry receives a null data pointer.
    m->tSender = OSS_NullPID();
    m->tReceiver = b.tSelfPID;
    m->wMsgId = DevicePowerOnEvent;
    m->ucMsgType = ASYN_NOR_MSG;
    if (SendZCopyMsg(b.tMsgQId, m, 1) != 0) {
        zv_printf("Send task Message Fail in SendStartupMsg()\n");
        // The buffer still belongs to this function when the send fails, so it is returned here;
        // after a successful send the receiving loop frees it.
        OSS_RetUB(m);
        return OSS_ERR_SCHE;
    }
    return 0;
}

int CreateAllTask()
{
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        T_PCB &b = g_aPcb[i];
        if (b.ucIsUse != 1 || b.pEntry == nullptr)
            continue;
        // Counted before the thread exists: a thread that ended at once would otherwise lower the
        // count before it was raised. The failure branch below takes the count back.
        OSS_ScheThreadStarted();
        int tid = VOS_CreateTask(g_aPAT[i].aName, static_cast<int>(g_aPAT[i].dwPriority), 0,
                                 static_cast<int>(b.dwStackSize), ScheTaskEntry, static_cast<int>(i));
        b.dwTaskId = tid;
        if (tid == -1) {
            OSS_ScheThreadEnded();
            zv_printf("Create schedule task error in CreateAllTask()\n");
            return -1;
        }
        zv_printf("CreatSchTask: PNO %d, TaskId %d OK\r\n", static_cast<int>(i), tid);
    }
    for (int i = 0; i < OSS_MAX_SYS_TASK; ++i) {
        T_TaskTCB &t = s_aSysTCB[i];
        if (t.tTaskConfig.ucIsUse != 1 || t.tTaskConfig.pEntry == nullptr)
            continue;
        // A system task gets its queue before its thread starts, so the task can find it through
        // GetSysTCBPtr from its first instruction.
        t.tMsgQId = CreateZCopyMsgQue(OSS_QUEUE_LEN, 1);
        if (t.tMsgQId == kNoQueue) {
            zv_printf("Create sche msgqueue error in CreateAllTask()\n");
            return -1;
        }
        t.tTaskId = VOS_CreateTask(t.tTaskConfig.aName, static_cast<int>(t.tTaskConfig.dwPriority), 0,
                                   static_cast<int>(t.tTaskConfig.dwStackSize), t.tTaskConfig.pEntry);
        if (t.tTaskId == -1) {
            zv_printf("Create system task error in CreateAllTask()\n");
            return -1;
        }
        zv_printf("CreatSysTask: SNO %d, TaskId %d \r\n", i, t.tTaskId);
    }
    // Sent once all threads have been created. The process threads are still held at the gate, so
    // none can handle its start-up message while a neighbour's is missing.
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        if (g_aPcb[i].ucIsUse != 1)
            continue;
        if (SendStartupMsg(i) != 0) {
            zv_printf("Send StartMsg error in CreateAllTask()\n");
            return -1;
        }
    }
    return 0;
}

// Ends the current message: the entry returned or left with FAST_LEAVE.
void FinishMsg(T_PCB *pcb)
{
    T_MSG *m = pcb->ptCurMsg;
    pcb->ucRunStatus = PROC_STATE_READY;
    // The release needs the message, so it comes before the buffer is returned. ptCurMsg is
    // cleared in between, so GetCurrentMsg does not hand out a freed buffer.
    OSS_ReleaseSynSender(m);
    pcb->ptCurMsg = nullptr;
    OSS_RetUB(m);
}

} // namespace

T_ProcAttrib g_aPAT[OSS_MAX_PROC] = {
    kDefaultPAT[0], kDefaultPAT[1], kDefaultPAT[2], kDefaultPAT[3], kDefaultPAT[4],
    kDefaultPAT[5], kDefaultPAT[6], kDefaultPAT[7], kDefaultPAT[8], kDefaultPAT[9],
    kNull,          kNull,          kNull,          kNull,          kNull,
    kNull,          kNull,          kNull,          kNull,          kNull,
};
T_TaskConfig g_aSysTaskConfig[OSS_MAX_SYS_TASK] = {
    DefaultSysTask(0), DefaultSysTask(1), DefaultSysTask(2), DefaultSysTask(3), DefaultSysTask(4),
    DefaultSysTask(5), DefaultSysTask(6), DefaultSysTask(7), DefaultSysTask(8), DefaultSysTask(9),
};
T_PCB *g_aPcb = nullptr;

bool OSS_ScheReady()
{
    return g_aPcb != nullptr;
}

void OSS_ScheThreadStarted()
{
    std::lock_guard<std::mutex> g(s_liveLock);
    s_liveThreads++;
}

void OSS_ScheThreadEnded()
{
    std::lock_guard<std::mutex> g(s_liveLock);
    s_liveThreads--;
    s_liveCv.notify_all();
}

bool OSS_ScheWaitThreadsEnded(int timeoutMs)
{
    // Gives true once the count is 0, also when it was 0 from the start, and false when the time
    // runs out first.
    std::unique_lock<std::mutex> g(s_liveLock);
    return s_liveCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [] { return s_liveThreads == 0; });
}

WORD32 OSS_ScheFinished(WORD32 row)
{
    return row < OSS_MAX_PROC ? s_finished[row].load() : 0;
}

void OSS_ScheRestoreDefaults()
{
    SetupDefaults();
}

// Call it after the process threads have ended, since ScheTaskEntry keeps a pointer into the
// array. A second call finds g_aPcb null and does nothing. An acknowledgement still held by a
// block is returned to the buffer pool here.
void OSS_ScheFree()
{
    if (g_aPcb == nullptr)
        return;
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        T_PCB &b = g_aPcb[i];
        if (b.tSynWaitSem != nullptr)
            VOS_DeleteSem(b.tSynWaitSem);
        if (b.ptAckMsg != nullptr)
            OSS_RetUB(b.ptAckMsg);
    }
    delete[] g_aPcb;
    g_aPcb = nullptr;
    for (auto &t : s_aSysTCB)
        t = T_TaskTCB{};
}

// Stop request of the test reset: queued at the head, ends the loop.
void OSS_ScheSendStop(WORD32 row)
{
    if (g_aPcb == nullptr || row >= OSS_MAX_PROC || g_aPcb[row].tMsgQId == kNoQueue)
        return;
    auto *m = static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG)));
    if (m == nullptr)
        return;
    // The null sender is part of the stop signal: ScheTaskEntry ends only when both the type and
    // the null sender match.
    m->tSender = OSS_NullPID();
    m->tReceiver = g_aPcb[row].tSelfPID;
    m->ucMsgType = OSS_STOP_MSG;
    // A full queue keeps its room for the stop request: wait for space.
    while (SendZCopyMsg(g_aPcb[row].tMsgQId, m, 1) != 0)
        r_usleep(1000);
}

WORD32 InitScheOne()
{
    // The configuration is checked before anything is allocated, and each used row is completed by
    // InitPCB before the first thread is created.
    dwMsgSize = 32;
    for (auto &f : s_finished)
        f = 0;
    if (CheckSysConfig() != 0) {
        zv_printf("Config error in InitScheOne()\n");
        return OSS_ERR_SCHE;
    }
    if (LoadConfig() != 0) {
        zv_printf("Load Config error in InitScheOne()\n");
        return OSS_ERR_SCHE;
    }
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        if (g_aPcb[i].ucIsUse != 1)
            continue;
        if (InitPCB(i) != 0) {
            zv_printf("InitPCB Error in InitScheOne()\n");
            return OSS_ERR_SCHE;
        }
        if (g_aPcb[i].pEntry == nullptr)
            g_aPcb[i].ucIsUse = 0;
    }
    OpenStartGate(false);
    const int created = CreateAllTask();
    // Opened on failure too; threads created before the error would otherwise wait at the gate for
    // good and could not take a stop request.
    OpenStartGate(true);
    if (created != 0) {
        zv_printf("CreateAllTask Error in InitScheOne()\n");
        return OSS_ERR_SCHE;
    }
    zv_printf("ScheOne Initialized success!\n");
    return 0;
}

int ScheTaskEntry(int row, int, int, int, int, int, int, int, int, int)
{
    // CreateAllTask has already counted this thread, so even this early exit has to lower the
    // count or OSS_ScheWaitThreadsEnded would time out.
    if (row < 0 || row >= static_cast<int>(OSS_MAX_PROC) || g_aPcb == nullptr) {
        zv_printf("Invalid Parameter in ScheTaskEntry()\n");
        OSS_ScheThreadEnded();
        return 0;
    }
    // The row is stored in both places before the first message, so that every lookup made by the
    // entry finds this process.
    VOS_SetCurPCBIndex(static_cast<unsigned short>(row));
    t_procRow = row;
    WaitStartGate();
    T_PCB *pcb = &g_aPcb[row];
    for (;;) {
        // A message already queued is taken without waiting; only an empty
        // queue blocks the process.
        T_MSG *m = RecvZCopyMsg(pcb->tMsgQId, 0);
        if (m == nullptr) {
            pcb->ucRunStatus = PROC_STATE_BLOCK;
            pcb->ucBlockReason = BLOCK_NORMAL_WAIT;
            m = RecvZCopyMsg(pcb->tMsgQId, -1);
        }
        if (m == nullptr)
            continue;
        if (m->ucMsgType == OSS_STOP_MSG && OSS_IsNullPID(m->tSender)) {
            OSS_RetUB(m);
            break;
        }
        pcb->ptCurMsg = m;
        // A message addressed to another row is dropped without calling the entry, yet counted as
        // finished so that the totals still add up.
        if (m->tReceiver.pno != static_cast<WORD32>(row)) {
            pcb->ptCurMsg = nullptr;
            OSS_RetUB(m);
            s_finished[row]++;
            continue;
        }
        pcb->ucRunStatus = PROC_STATE_RUNNING;
        pcb->dwScheCounts++;
        pcb->dwRcvMsgCnt++;
        // Counts the head as well as the data: with dwMsgSize 32, a message of 100 bytes adds 132.
        pcb->dwRcvByteCnt += dwMsgSize + m->wMsgLen;
        tagProcParam param{};
        param.wState = pcb->wState;
        param.wEvent = m->wMsgId;
        // The entry gets null for an empty message, and likewise for the acknowledgement when the
        // sender asked for none, so it must test the pointers before using them.
        param.pMsgData = m->wMsgLen != 0 ? OSS_MsgData(m) : nullptr;
        param.wMsgLen = m->wMsgLen;
        param.pAckData = m->wAckLen != 0 ? m->pucAck : nullptr;
        param.wAckLen = m->wAckLen;
        param.pProcData = pcb->pucDataRegion;
        param.VirEntry = pcb->pEntry;
        try {
            // Only the private leave exception is caught here. It takes the same way out as a
            // normal return, so FinishMsg runs once per message in both cases.
            param.VirEntry(param.pMsgData, param.pAckData, param.pProcData);
        } catch (const OssLeave &) {
            // FAST_LEAVE: the state is already set.
        }
        FinishMsg(pcb);
        // Raised after FinishMsg, so whoever sees the new count knows that the message has already
        // been released.
        s_finished[row]++;
    }
    t_procRow = -1;
    OSS_ScheThreadEnded();
    return 0;
}

// Returns to the caller only if the state is 0xFFFF or no used process is handling a message.
// Otherwise it does not come back: the throw unwinds the entry, destroying its local objects, and
// the code after the call is skipped.
void OSS_SetNextState(WORD16 state)
{
    if (state == 0xFFFF)
        return;
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr || pcb->ptCurMsg == nullptr || pcb->ucIsUse != 1)
        return;
    pcb->wState = state;
    throw OssLeave{};
}

// ---- lookups ---------------------------------------------------------------

WORD16 GetTotalProcNum()
{
    return OSS_MAX_PROC;
}
WORD16 OSS_GetProcTypeByPNO(WORD32 pno)
{
    return static_cast<WORD16>(pno);
}
WORD16 OSS_ConstructPNO(WORD16 type)
{
    return type;
}
WORD16 OSS_GetInstanceNoByPNO(WORD32)
{
    return 1;
}

T_PCB *GetPCBPtrByPNO(WORD32 pno)
{
    if (g_aPcb == nullptr || pno >= OSS_MAX_PROC)
        return nullptr;
    return &g_aPcb[pno];
}

T_PCB *GetPCBPtrByIndex(WORD32 index)
{
    return GetPCBPtrByPNO(index);
}

T_PCB *GetSelfPCBPtr()
{
    if (g_aPcb == nullptr)
        return nullptr;
    // Fast path for the scheduler's own threads. Other threads fall back to the index kept by the
    // thread layer, and get null if that is outside the table.
    if (t_procRow >= 0)
        return &g_aPcb[t_procRow];
    const unsigned short idx = VOS_GetCurPCBIndex();
    if (idx >= OSS_MAX_PROC)
        return nullptr;
    return &g_aPcb[idx];
}

T_MSG *GetCurrentMsg()
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr) {
        zv_printf("GetCurrentMsg(): GetSelfPCBPtr fail!!!\r\n");
        return nullptr;
    }
    // Null as well between two messages, when the process exists but FinishMsg has cleared the
    // pointer.
    return pcb->ptCurMsg;
}

WORD16 GetPCBIndexByPtr(const T_PCB *pcb)
{
    if (pcb == nullptr || g_aPcb == nullptr)
        return 0xFFFF;
    // The pointer difference is the row, so the argument must point into g_aPcb; a block from
    // elsewhere gives a meaningless number.
    return static_cast<WORD16>(pcb - g_aPcb);
}

WORD16 OSS_GetCurState()
{
    T_PCB *pcb = GetSelfPCBPtr();
    // 0xFFFF cannot be confused with a real state, because OSS_SetNextState refuses to store it.
    return pcb != nullptr ? pcb->wState : 0xFFFF;
}

T_PID OSS_GetSelfPID()
{
    T_PCB *pcb = GetSelfPCBPtr();
    return pcb != nullptr ? pcb->tSelfPID : OSS_NullPID();
}

WORD32 OSS_GetCurPNO()
{
    T_PCB *pcb = GetSelfPCBPtr();
    return pcb != nullptr ? pcb->tSelfPID.pno : 0xFFFFFFFF;
}

const char *OSS_GetSelfName()
{
    T_PCB *pcb = GetSelfPCBPtr();
    return pcb != nullptr ? g_aPAT[GetPCBIndexByPtr(pcb)].aName : nullptr;
}

// Searches only rows in use, so a configured but disabled process such as FXOCallPro in the
// defaults yields the null id. With equal names the lowest row wins.
T_PID OSS_GetPIDByName(const char *name)
{
    if (name == nullptr || g_aPcb == nullptr)
        return OSS_NullPID();
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        if (g_aPAT[i].ucIsUse == 1 && g_aPAT[i].aName != nullptr && std::strcmp(g_aPAT[i].aName, name) == 0)
            return g_aPcb[i].tSelfPID;
    }
    return OSS_NullPID();
}

WORD32 OSS_GetPNOByName(const char *name)
{
    return OSS_GetPIDByName(name).pno;
}

T_PID OSS_GetPIDByPNO(WORD32 pno)
{
    if (pno >= OSS_MAX_PROC) {
        zv_printf("invalid pno in OSS_GetPIDByPNO()\n");
        return OSS_NullPID();
    }
    if (g_aPcb == nullptr)
        return OSS_NullPID();
    // InitPCB writes tSelfPID only for rows in use; an unused row returns the id its block was
    // created with.
    return g_aPcb[pno].tSelfPID;
}

const char *OSS_GetNameByProcType(WORD16 type)
{
    return type < OSS_MAX_PROC ? g_aPAT[type].aName : nullptr;
}

BYTE *OSS_GetPriDataPtr()
{
    return nullptr;
}

WORD16 GetTimerID(int n)
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr || n < 0 || n >= OSS_TIMER_SLOTS)
        return 0xFFFF;
    // The slots are atomic, so they are read and written here without a lock.
    return pcb->aTimerIdPool[n].load();
}

void SetTimerID(int n, WORD16 id)
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb != nullptr && n >= 0 && n < OSS_TIMER_SLOTS)
        pcb->aTimerIdPool[n].store(id);
}

void AddTimerCount()
{
    // A thread without a control block is not counted, and DecTimerCount skips it in the same way.
    if (T_PCB *pcb = GetSelfPCBPtr())
        pcb->dwTimerCounts++;
}

void DecTimerCount()
{
    if (T_PCB *pcb = GetSelfPCBPtr())
        pcb->dwTimerCounts--;
}

T_TaskTCB *GetSysTCBPtr(WORD32 sno)
{
    return sno < OSS_MAX_SYS_TASK ? &s_aSysTCB[sno] : nullptr;
}

// ---- process control -------------------------------------------------------

int OSS_CreateProcess()
{
    return 0;
}

namespace
{
// The caller must have checked pno and g_aPcb. The row is marked unused only if the thread layer
// confirms the deletion, so a failed attempt leaves the block as it was.
int DeleteRow(WORD32 pno)
{
    T_PCB &b = g_aPcb[pno];
    if (VOS_DeleteTask(b.dwTaskId) != VOS_OK)
        return -1;
    b.ucIsUse = 0;
    b.dwTaskId = -1;
    return 0;
}
} // namespace

int OSS_DeleteSelf()
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr)
        return -1;
    return DeleteRow(GetPCBIndexByPtr(pcb));
}

int OSS_DeleteProcess(WORD32 pno)
{
    if (pno == OSS_NULL_PNO) {
        zv_printf("Delete invalid process.\n");
        return -1;
    }
    // Outside a process OSS_GetCurPNO() gives 0xFFFFFFFF, which matches no row, so such callers go
    // on to the range check.
    if (pno == OSS_GetCurPNO())
        return OSS_DeleteSelf();
    if (pno >= OSS_MAX_PROC || g_aPcb == nullptr) {
        zv_printf("Delete invalid process\n");
        return -1;
    }
    return DeleteRow(pno);
}

int OSS_SuspendProcess(WORD32 pno)
{
    if (pno == OSS_NULL_PNO) {
        zv_printf("Suspend invalid process.\n");
        return -1;
    }
    T_PCB *pcb = GetPCBPtrByPNO(pno);
    if (pcb == nullptr) {
        zv_printf("Suspend invalid process\n");
        return -1;
    }
    return VOS_SuspendTask(pcb->dwTaskId) == VOS_OK ? 0 : -1;
}

int OSS_ResumeProcess(WORD32 pno)
{
    if (pno == OSS_NULL_PNO) {
        zv_printf("Resume invalid process.\n");
        return -1;
    }
    T_PCB *pcb = GetPCBPtrByPNO(pno);
    if (pcb == nullptr) {
        zv_printf("Resume invalid process\n");
        return -1;
    }
    return VOS_ResumeTask(pcb->dwTaskId) == VOS_OK ? 0 : -1;
}

int OSS_SuspendSelf()
{
    return VOS_SuspendSelf() == VOS_OK ? 0 : -1;
}

// Rejects 0 and 0xFFFFFFFF milliseconds. A caller without a control block is delayed all the same;
// only the status shown by OSS_ShowPCBInfo is left out.
int OSS_DelayProcess(WORD32 ms)
{
    if (ms == 0 || ms == 0xFFFFFFFF) {
        zv_printf("Invalid Parameter in OSS_DelayProcess()\n");
        return -1;
    }
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb != nullptr) {
        pcb->ucRunStatus = PROC_STATE_BLOCK;
        pcb->ucBlockReason = BLOCK_SYN_DELAY;
    }
    const VOS_STATUS rc = VOS_DelayTask(ms);
    if (pcb != nullptr) {
        pcb->ucRunStatus = PROC_STATE_READY;
        pcb->ucBlockReason = 0;
    }
    return rc == VOS_OK ? 0 : -1;
}

int OSS_SaveCurMsg()
{
    return 0;
}

// ---- show ------------------------------------------------------------------

void OSS_ShowPCBInfo()
{
    zv_printf("\n\n\nRuntime Process Info of Scheone:\n");
    zv_printf("PROCNAME        PNO         GET_STATE    SCHECOUNTS     STATUS\n");
    zv_printf("---------   ------------- ----------  ------------  --------\n");
    if (g_aPcb == nullptr)
        return;
    char text[1024];
    std::size_t used = 0;
    text[0] = '\0';
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        const T_PCB &b = g_aPcb[i];
        if (b.ucIsUse != 1)
            continue;
        char line[160];
        int n = std::snprintf(line, sizeof line, "%9s      %5d      %5d   %10d         %d\r\n",
                              g_aPAT[i].aName, static_cast<int>(i), b.wState,
                              static_cast<int>(b.dwScheCounts), b.ucRunStatus.load());
        // The comparison includes equality to keep a byte for the NUL: with 1000 bytes used, a
        // line of 23 still fits in 1024 and one of 24 does not.
        if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof text) {
            zv_printf("OSS_ShowPCBInfo: LITTLE STACK!\n");
            return;
        }
        std::memcpy(text + used, line, static_cast<std::size_t>(n) + 1);
        used += static_cast<std::size_t>(n);
    }
    // The headings go straight to zv_printf but the rows go through Trace, so with bit 0 of
    // s_bPrnMedia clear only the headings appear.
    Trace(U_PROCESSINFO, "%s", text);
}

void OSS_ShowTaskInfo()
{
    zv_printf("\n\n\nRuntime Task Info of Scheone:\n");
    zv_printf("TASK_NAME   TASK_PRIORITY STACK_SIZE MAX_MSG_NUM CUR_MSG_NUM \n");
    zv_printf("---------   ------------- ---------- ------------ ---------- \n");
    char text[1024];
    std::size_t used = 0;
    text[0] = '\0';
    for (const T_TaskTCB &t : s_aSysTCB) {
        if (t.tTaskConfig.ucIsUse != 1)
            continue;
        // 0xFFFFFFFF in place of a count is shown as 0 messages in the line below.
        const WORD32 waiting = GetZCopyMsgs(t.tMsgQId);
        char line[320];
        int n = std::snprintf(line, sizeof line, "%9s %10d %10d %10d %10d \r\n", t.tTaskConfig.aName,
                              static_cast<int>(t.tTaskConfig.dwPriority),
                              static_cast<int>(t.tTaskConfig.dwStackSize), 100,
                              static_cast<int>(waiting == 0xFFFFFFFF ? 0 : waiting));
        if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof text) {
            zv_printf("OSS_ShowTaskInfo: LITTLE STACK!\n");
            return;
        }
        std::memcpy(text + used, line, static_cast<std::size_t>(n) + 1);
        used += static_cast<std::size_t>(n);
    }
    Trace(U_TASKINFO, "%s", text);
}

void OSS_CheckProcessStack()
{
    zv_printf("\r\nRuntime Process Stack Infomation of scheone:\r\n");
    if (g_aPcb == nullptr)
        return;
    for (WORD32 i = 0; i < OSS_MAX_PROC; ++i) {
        // Rows not in use are passed over because LoadConfig left their dwTaskId at -1.
        if (g_aPcb[i].ucIsUse == 1)
            VOS_CheckStack(g_aPcb[i].dwTaskId);
    }
}
