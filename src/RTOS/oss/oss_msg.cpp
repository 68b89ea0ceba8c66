// Kernel messages: ids, the pool of ring queues, the sends and the accessors
// of the message being processed.
#include "RTOS/oss/oss_msg.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_print.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_sche_internal.h"
#include "RTOS/oss/vos/vos.h"

WORD32 dwMsgSize = 32;

namespace
{

// Address that marks a PID as local. IsValidPID refuses PIDs with any other, so the sends that
// look up a process through it reach local processes only.
WORD32 s_LocalNetAddr = 0;

// Ring of message pointers. pTail is the last slot, not one past it; pIn is the next slot to fill
// and pOut the next to read. The two are equal both when the ring is empty and when it is full, so
// only dwMsgNum tells these apart.
struct T_TaskMsgQue {
    T_MSG **pHead;
    T_MSG **pTail;
    T_MSG **pIn;
    T_MSG **pOut;
    WORD32 dwMaxNum;
    WORD32 dwMsgNum;
    SEM_ID tRcvSem; // counts the queued messages; the receiver waits on it
};

struct T_mqPool {
    T_TaskMsgQue tQueId;
    WORD32 dwIsUsed;
};

T_mqPool s_aQuePool[OSS_MAX_QUEUE];
// Messages accepted since the queue was created. Atomic because OSS_QueueTotalIn reads it without
// the queue lock.
std::atomic<WORD32> s_queIn[OSS_MAX_QUEUE];
// Each queue's ring and count. A plain mutex: a send and a receive each
// take it once, never waiting long, and it outlives the queue.
std::mutex s_queLock[OSS_MAX_QUEUE];
// Serialises claiming and releasing rows of the pool; the ring inside a row has its own lock in
// s_queLock.
SEM_ID s_tSemMutex = nullptr;

// Serialises synchronous answers against the sender giving up, so that an
// answer is written only while its sender still waits for that request.
std::mutex s_synLock;

// Head and data share one block, so a single OSS_RetUB frees both. The block arrives zeroed, or
// null when memory runs out.
T_MSG *NewMsg(WORD16 len)
{
    return static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG) + len));
}

// Fills a fresh head; the caller has allocated head and data.
void FillMsg(T_MSG *m, const T_PID &sender, const T_PID &receiver, BYTE type, WORD16 id, const void *data,
             WORD16 len)
{
    m->tSender = sender;
    m->tReceiver = receiver;
    m->wMsgId = id;
    m->ucMsgType = type;
    m->ucIsSave = 0;
    m->wMsgLen = len;
    m->wAckLen = 0;
    m->pucAck = nullptr;
    m->ptNext = nullptr;
    // Without data the pointer is null, and memcpy must not be given one.
    if (len != 0)
        std::memcpy(OSS_MsgData(m), data, len);
}

// Data and length must be given together or left out together; a null pointer with a length would
// be read by FillMsg.
bool DataAgrees(const void *data, WORD16 len)
{
    return (data == nullptr) == (len == 0);
}

T_TaskMsgQue *QueueOf(WORD16 index)
{
    if (index >= OSS_MAX_QUEUE || s_aQuePool[index].dwIsUsed == 0)
        return nullptr;
    return &s_aQuePool[index].tQueId;
}

T_PCB *ReceiverPCB(const T_PID *receiver)
{
    if (receiver == nullptr || IsValidPID(receiver) != 0)
        return nullptr;
    return GetPCBPtrByPNO(receiver->pno);
}

// Common body of the two asynchronous sends. The data is copied, so the caller may reuse its
// buffer at once; fn only names the caller in the log.
WORD32 SendAsyn(BYTE type, WORD32 prio, WORD16 id, const void *data, WORD16 len, const T_PID *receiver,
                const char *fn)
{
    T_PCB *pcb = ReceiverPCB(receiver);
    if (pcb == nullptr)
        return static_cast<WORD32>(-1);
    if (!DataAgrees(data, len)) {
        zv_printf("Invalid Param in %s()\n", fn);
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_MSG *m = NewMsg(len);
    if (m == nullptr) {
        zv_printf("out of memory in %s()\n", fn);
        return OSS_ERR_COMM_OUT_OF_MEMORY;
    }
    FillMsg(m, OSS_GetSelfPID(), *receiver, type, id, data, len);
    // From a successful send on, the message belongs to the queue and may already be freed by its
    // receiver. Only a failed send leaves it here to be freed.
    if (SendZCopyMsg(pcb->tMsgQId, m, prio) != 0) {
        zv_printf("call  SendTaskMsg failed in %s()\n", fn);
        OSS_RetUB(m);
        return OSS_ERR_COMM_SEND_INCPU_FAILED;
    }
    return 0;
}

} // namespace

// ---- ids -------------------------------------------------------------------

T_PID OSS_NullPID()
{
    return T_PID{OSS_NULL_PNO, 0};
}
T_PID OSS_LocalPIDByPNO(WORD32 pno)
{
    return T_PID{pno, s_LocalNetAddr};
}
WORD32 OSS_GetPNOByPID(const T_PID *pid)
{
    return pid != nullptr ? pid->pno : OSS_NULL_PNO;
}
bool OSS_IsNullPID(const T_PID &pid)
{
    return pid.pno == OSS_NULL_PNO;
}

int OSS_IsLocalPID(const T_PID *pid)
{
    OSS_ASSERT(pid != nullptr);
    return pid->dwLogicAddr == s_LocalNetAddr ? 1 : 0;
}

int OSS_IsSameCPU(const T_PID *a, const T_PID *b)
{
    OSS_ASSERT(a != nullptr && b != nullptr);
    return a->dwLogicAddr == b->dwLogicAddr ? 1 : 0;
}

WORD32 OSS_GetLocalLogicAddr()
{
    return s_LocalNetAddr;
}
void OSS_InitLocalNetAddr()
{
    s_LocalNetAddr = 0;
}
int OSS_SetOSSEnd()
{
    return 0;
}

// Returns 0 for a valid PID and -1 otherwise, so callers compare with 0 instead of testing for
// true. Valid means local, in range and held by a process in use.
int IsValidPID(const T_PID *pid)
{
    if (pid == nullptr || pid->dwLogicAddr != s_LocalNetAddr)
        return -1;
    if (pid->pno == OSS_NULL_PNO || pid->pno >= OSS_MAX_PROC)
        return -1;
    T_PCB *pcb = GetPCBPtrByPNO(pid->pno);
    return pcb != nullptr && pcb->ucIsUse == 1 ? 0 : -1;
}

T_LtoIP g_LtoIPTabl[2] = {{0, "127.0.0.1"}, {1, "127.0.0.2"}};

const char *OSS_GetIpAddrByLogicAddr(WORD32 logic)
{
    for (auto &row : g_LtoIPTabl) {
        if (row.logicAddress == logic)
            return row.IPAddress;
    }
    return nullptr;
}

int OSS_GetSockIndexFromAddr(const char *addr)
{
    if (addr == nullptr)
        return -1;
    for (int i = 0; i < 2; ++i) {
        if (std::strcmp(g_LtoIPTabl[i].IPAddress, addr) == 0)
            return i;
    }
    return -1;
}

// ---- queues ----------------------------------------------------------------

WORD16 CreateZCopyMsgQue(WORD32 slots, WORD32 options)
{
    // The first queue created brings the pool semaphore with it; later calls reuse it, whatever
    // options they pass.
    if (s_tSemMutex == nullptr) {
        s_tSemMutex = VOS_CreateBSem(static_cast<int>(options), VOS_SEM_FULL);
        if (s_tSemMutex == nullptr) {
            zv_printf("error of Create semaphore in VOS_InitMsgQue()\n");
            zv_printf("init MsgQue error in CreateZCopyMsgQue()\n");
            return 0xFFFF;
        }
    }
    if (slots == 0)
        return 0xFFFF;
    // Only the claim needs the semaphore. Once a row is marked used no other creator picks it, so
    // the ring can be built outside.
    VOS_TakeSem(s_tSemMutex, -1);
    WORD16 idx = 0xFFFF;
    for (WORD16 i = 0; i < OSS_MAX_QUEUE; ++i) {
        if (s_aQuePool[i].dwIsUsed == 0) {
            idx = i;
            s_aQuePool[i].dwIsUsed = 1;
            break;
        }
    }
    VOS_GiveSem(s_tSemMutex);
    if (idx == 0xFFFF) {
        zv_printf("No available idle msgque in CreateZCopyMsgQue()\n");
        return 0xFFFF;
    }
    T_TaskMsgQue &q = s_aQuePool[idx].tQueId;
    s_queIn[idx] = 0;
    // Undoes a half-built queue at whatever step it failed: free accepts the null head, and the
    // semaphore is deleted only if it exists. The row goes idle last, so the next claimant finds
    // it cleared.
    auto release = [&]() {
        std::free(q.pHead);
        if (q.tRcvSem != nullptr)
            VOS_DeleteSem(q.tRcvSem);
        q = T_TaskMsgQue{};
        VOS_TakeSem(s_tSemMutex, -1);
        s_aQuePool[idx].dwIsUsed = 0;
        VOS_GiveSem(s_tSemMutex);
        return WORD16{0xFFFF};
    };
    q = T_TaskMsgQue{};
    q.pHead = static_cast<T_MSG **>(std::calloc(slots, sizeof(T_MSG *)));
    if (q.pHead == nullptr) {
        zv_printf("out of memory when allocate for head in CreateZCopyMsgQue()\n");
        return release();
    }
    // With 4 slots the tail is pHead + 3, the last slot that may be written.
    q.pTail = q.pHead + (slots - 1);
    q.pIn = q.pOut = q.pHead;
    q.dwMaxNum = slots;
    q.dwMsgNum = 0;
    // Only the lowest option bit reaches the counting semaphore, which starts at 0 because the
    // ring is empty.
    const int order = static_cast<int>(options & 1);
    q.tRcvSem = VOS_CreateCSem(order, 0);
    if (q.tRcvSem == nullptr) {
        zv_printf("create tRcvSem of msgque in CreateZCopyMsgQue()\n");
        return release();
    }
    return idx;
}

WORD32 DeleteZCopyMsgQue(WORD16 index)
{
    if (index >= OSS_MAX_QUEUE) {
        zv_printf("MsgId is out of range in DeleteZCopyMsgQue()\n");
        return OSS_ERR_COMM;
    }
    if (s_aQuePool[index].dwIsUsed == 0) {
        zv_printf("Error of deleting unused msgque in DeleteZCopyMsgQue()\n");
        return OSS_ERR_COMM;
    }
    VOS_TakeSem(s_tSemMutex, -1);
    T_TaskMsgQue &q = s_aQuePool[index].tQueId;
    {
        // Messages still held are freed with the queue.
        std::lock_guard<std::mutex> g(s_queLock[index]);
        // Follows the reading order, wrapping as RecvZCopyMsg does: with 4 slots, pOut on slot 3
        // and two messages held, it frees slots 3 and 0.
        T_MSG **p = q.pOut;
        for (WORD32 n = 0; n < q.dwMsgNum; ++n) {
            OSS_RetUB(*p);
            p = (p == q.pTail) ? q.pHead : p + 1;
        }
        std::free(q.pHead);
        VOS_DeleteSem(q.tRcvSem);
        q = T_TaskMsgQue{};
    }
    // Released only after the ring is cleared, while the pool semaphore still keeps creators out.
    s_aQuePool[index].dwIsUsed = 0;
    VOS_GiveSem(s_tSemMutex);
    return 0;
}

// Queues the pointer itself without copying. On 0 the queue owns the message; on any other result
// it is still the caller's to free.
WORD32 SendZCopyMsg(WORD16 index, T_MSG *msg, WORD32 priority)
{
    T_TaskMsgQue *q = QueueOf(index);
    if (index >= OSS_MAX_QUEUE || msg == nullptr || q == nullptr) {
        zv_printf("Invalid parameter in SendZCopyMsg()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    std::unique_lock<std::mutex> g(s_queLock[index]);
    // Never waits for room. The test must come before the slot is written, because in a full ring
    // pIn points at a message not yet read.
    if (q->dwMsgNum >= q->dwMaxNum)
        return VOS_ERR_COMM_MSGQUE_FULL;
    // Stepping pOut back means that several urgent messages are read newest first: A then B, both
    // urgent, come out as B, A.
    if (priority == 1) {
        // Urgent: read next, before everything already queued.
        q->pOut = (q->pOut == q->pHead) ? q->pTail : q->pOut - 1;
        *q->pOut = msg;
    } else {
        *q->pIn = msg;
        q->pIn = (q->pIn == q->pTail) ? q->pHead : q->pIn + 1;
    }
    q->dwMsgNum++;
    s_queIn[index]++;
    g.unlock();
    // Given after the message is in place and the lock released, so a woken receiver finds it and
    // does not stop again on the same lock.
    VOS_GiveSem(q->tRcvSem);
    return 0;
}

// Takes one count of the semaphore per message and hands the message over to the caller, who must
// free it. Null means a bad or unused queue, a timeout or an empty ring.
T_MSG *RecvZCopyMsg(WORD16 index, int timeout)
{
    if (index >= OSS_MAX_QUEUE) {
        zv_printf("MsgId is out of range in RecvZCopyMsg()\n");
        return nullptr;
    }
    T_TaskMsgQue *q = QueueOf(index);
    if (q == nullptr)
        return nullptr;
    if (VOS_TakeSem(q->tRcvSem, timeout) != VOS_OK)
        return nullptr;
    std::lock_guard<std::mutex> g(s_queLock[index]);
    T_MSG *m = nullptr;
    // A take can succeed with nothing in the ring; the check keeps the count from wrapping below
    // zero.
    if (q->dwMsgNum != 0) {
        m = *q->pOut;
        *q->pOut = nullptr;
        q->pOut = (q->pOut == q->pTail) ? q->pHead : q->pOut + 1;
        q->dwMsgNum--;
    }
    return m;
}

// Counts urgent and normal sends alike and never falls when messages are read. An index out of
// range reads as 0.
WORD32 OSS_QueueTotalIn(WORD16 index)
{
    return index < OSS_MAX_QUEUE ? s_queIn[index].load() : 0;
}

// An unused queue gives 0xFFFFFFFF, to be told apart from an empty one, which gives 0.
WORD32 GetZCopyMsgs(WORD16 index)
{
    T_TaskMsgQue *q = QueueOf(index);
    if (q == nullptr)
        return 0xFFFFFFFF;
    std::lock_guard<std::mutex> g(s_queLock[index]);
    return q->dwMsgNum;
}

// Frees the messages still queued along with each queue. The pool semaphore stays for the next
// creation.
void OSS_ResetMsgQueues()
{
    for (WORD16 i = 0; i < OSS_MAX_QUEUE; ++i) {
        if (s_aQuePool[i].dwIsUsed != 0)
            DeleteZCopyMsgQue(i);
    }
}

// ---- sends -----------------------------------------------------------------

WORD32 OSS_SendAsynMsg(WORD16 id, const void *data, WORD16 len, const T_PID *receiver)
{
    return SendAsyn(ASYN_NOR_MSG, 0, id, data, len, receiver, "OSS_SendAsynMsg");
}

WORD32 OSS_SendUrgentAsynMsg(WORD16 id, const void *data, WORD16 len, const T_PID *receiver)
{
    return SendAsyn(ASYN_URG_MSG, 1, id, data, len, receiver, "OSS_SendUrgentAsynMsg");
}

// Sends a request and blocks the calling process until it is answered or the timeout ends. An
// answer comes in one of two ways: OSS_AckSynMsg writes straight into ack and OSS_ReleaseSynSender
// wakes the caller, or ProcessMsgSynAck leaves a message in ptAckMsg, which is copied at the end.
WORD32 OSS_SendSynMsg(WORD16 id, const void *data, WORD16 len, WORD32 timeout, void *ack, WORD16 acklen,
                      const T_PID *receiver)
{
    T_PCB *dst = ReceiverPCB(receiver);
    if (dst == nullptr)
        return static_cast<WORD32>(-1);
    if (!DataAgrees(data, len)) {
        zv_printf("Invalid Param in OSS_SendSynMsg()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    // An answer buffer and its length must come together; leaving out both means the sender only
    // waits for completion.
    if ((ack == nullptr) != (acklen == 0)) {
        zv_printf("Invalid Param in OSS_SendSynMsg()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    // Only a process waits for an answer.
    T_PCB *self = GetSelfPCBPtr();
    if (self == nullptr || self->ucIsUse != 1 || self->tSynWaitSem == nullptr)
        return OSS_ERR_COMM_SEND_SYN_FROM_TASK_FAILED;
    T_MSG *m = NewMsg(len);
    if (m == nullptr) {
        zv_printf("out of memory in OSS_SendAsynMsg()\n");
        return OSS_ERR_COMM_OUT_OF_MEMORY;
    }
    FillMsg(m, OSS_GetSelfPID(), *receiver, SYN_REQ_MSG, id, data, len);
    m->pucAck = static_cast<BYTE *>(ack);
    m->wAckLen = acklen;
    {
        // Recorded before the send, since the receiver may run and answer before SendZCopyMsg even
        // returns.
        std::lock_guard<std::mutex> g(s_synLock);
        self->ptSynReqMsg = m;
        self->bSynAnswered = false;
        self->dwSynMsgSeq++;
    }
    // Priority 1 puts the request ahead of everything queued, as a process is blocked on it.
    if (SendZCopyMsg(dst->tMsgQId, m, 1) != 0) {
        {
            // The record is withdrawn before the message is freed, so it never points at released
            // memory.
            std::lock_guard<std::mutex> g(s_synLock);
            self->ptSynReqMsg = nullptr;
        }
        zv_printf("call  SendTaskMsg failed in OSS_SendSynMsg()\n");
        OSS_RetUB(m);
        return OSS_ERR_COMM_SEND_INCPU_FAILED;
    }
    self->ucRunStatus = PROC_STATE_BLOCK;
    self->ucBlockReason = BLOCK_SYN_CALL;
    // The result alone does not decide the outcome: an answer may come between the timeout and the
    // lock below, so bSynAnswered is what counts.
    const int waited = VOS_TakeSem(self->tSynWaitSem, static_cast<int>(timeout));
    WORD32 rc = 0;
    {
        // Give up the request: an answer arriving after this point finds no
        // waiting sender and writes nothing.
        std::lock_guard<std::mutex> g(s_synLock);
        if (self->bSynAnswered) {
            // Answered just as the wait ran out: take the give so that it
            // cannot wake the next call.
            if (waited != VOS_OK)
                VOS_TakeSem(self->tSynWaitSem, 0);
        } else {
            rc = OSS_ERR_COMM_SYN_WAIT;
        }
        // Clearing this under s_synLock is what makes a late OSS_AckSynMsg or OSS_ReleaseSynSender
        // fail its comparison.
        self->ptSynReqMsg = nullptr;
        self->bSynAnswered = false;
    }
    self->ucRunStatus = PROC_STATE_RUNNING;
    self->ucBlockReason = BLOCK_NORMAL_WAIT;
    // An answer message is always detached and freed here, even if the request failed, so that it
    // cannot be taken for the next one's.
    if (self->ptAckMsg != nullptr) {
        T_MSG *a = self->ptAckMsg;
        self->ptAckMsg = nullptr;
        // The shorter length wins: a 10-byte answer to a 4-byte buffer copies 4 bytes. The return
        // value does not tell the caller how many were copied.
        WORD16 n = a->wMsgLen < acklen ? a->wMsgLen : acklen;
        if (n != 0 && rc == 0)
            std::memcpy(ack, OSS_MsgData(a), n);
        OSS_RetUB(a);
    }
    return rc;
}

// The receiver is done with a synchronous request: give its sender, when
// that sender still waits for this very message.
void OSS_ReleaseSynSender(T_MSG *msg)
{
    if (msg == nullptr || msg->ucMsgType != SYN_REQ_MSG)
        return;
    if (msg->tSender.dwLogicAddr != s_LocalNetAddr || msg->tSender.pno >= OSS_MAX_PROC)
        return;
    T_PCB *snd = GetPCBPtrByPNO(msg->tSender.pno);
    if (snd == nullptr)
        return;
    std::lock_guard<std::mutex> g(s_synLock);
    // Matches by message address, so finishing an old request does not wake a sender that has
    // moved on to another.
    if (snd->ptSynReqMsg != msg)
        return;
    // Set before the give, because the woken sender reads it to tell an answer from a timeout.
    // Clearing the request as well makes a second release of the same message do nothing.
    snd->bSynAnswered = true;
    snd->ptSynReqMsg = nullptr;
    VOS_GiveSem(snd->tSynWaitSem);
}

// Fills the waiting sender's buffer from within the handling of its request, but does not wake it;
// that is left to OSS_ReleaseSynSender. It may therefore be called again before the release, the
// later data overwriting the earlier.
WORD32 OSS_AckSynMsg(const void *data, WORD16 len)
{
    if (data == nullptr || len == 0) {
        zv_printf("Invalid Param in OSS_AckSynMsg()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_MSG *cur = GetCurrentMsg();
    if (cur == nullptr)
        return static_cast<WORD32>(-1);
    // pucAck is null for asynchronous messages and for requests sent without an answer buffer.
    if (cur->pucAck == nullptr || cur->ucMsgType != SYN_REQ_MSG) {
        zv_printf("Fill Syn Ack Data failed in OSS_AckSynMsg()\n");
        return static_cast<WORD32>(-1);
    }
    T_PCB *snd = cur->tSender.pno < OSS_MAX_PROC ? GetPCBPtrByPNO(cur->tSender.pno) : nullptr;
    // Held across the copy: the sender must take the same lock to give up, so it cannot return and
    // lose its buffer halfway through.
    std::lock_guard<std::mutex> g(s_synLock);
    if (snd == nullptr || snd->ptSynReqMsg != cur) {
        // The sender gave up waiting: its buffer is no longer ours to write.
        zv_printf("Fill Syn Ack Data failed in OSS_AckSynMsg()\n");
        return static_cast<WORD32>(-1);
    }
    // Cuts the answer to the room offered: 20 bytes for a buffer of 8 copy 8, and the call still
    // returns 0.
    WORD16 n = len < cur->wAckLen ? len : cur->wAckLen;
    std::memcpy(cur->pucAck, data, n);
    return 0;
}

// Delivers an answer that arrives as a message of its own; tReceiver names the process that waits.
// When it returns 0 the message has been kept or freed here, while on an error it remains the
// caller's.
WORD32 ProcessMsgSynAck(T_MSG *msg)
{
    if (msg == nullptr) {
        zv_printf("Invalid Parameter in ProcessMsgSynAck()\n");
        return OSS_ERR_COMM;
    }
    T_PCB *dst = GetPCBPtrByPNO(msg->tReceiver.pno);
    if (dst == nullptr || dst->ucIsUse != 1) {
        zv_printf("The DestPCB is Invalid in ProcessMsgSynAck()\n");
        return OSS_ERR_SCHE_PROC_NOUSE;
    }
    std::lock_guard<std::mutex> g(s_synLock);
    if (dst->ptSynReqMsg == nullptr) {
        // Nobody waits for it any more.
        OSS_RetUB(msg);
        return 0;
    }
    // An earlier answer that was never collected is freed, as there is room for one only.
    if (dst->ptAckMsg != nullptr)
        OSS_RetUB(dst->ptAckMsg);
    // The sender frees this message after copying from it, so the caller must not touch it any
    // more.
    dst->ptAckMsg = msg;
    dst->bSynAnswered = true;
    dst->ptSynReqMsg = nullptr;
    VOS_GiveSem(dst->tSynWaitSem);
    return 0;
}

// For callers that are not processes: the message carries the null PID as its sender, so the
// receiver has nobody to reply to.
WORD32 OSS_SendFromTask(WORD16 id, const void *data, WORD16 len, const T_PID *receiver)
{
    if (ReceiverPCB(receiver) == nullptr)
        return static_cast<WORD32>(-1);
    if (!DataAgrees(data, len)) {
        zv_printf("Invalid Param in OSS_SendFromTask()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_MSG *m = NewMsg(len);
    if (m == nullptr) {
        zv_printf("out of memory in OSS_SendFromTask()\n");
        return OSS_ERR_COMM_OUT_OF_MEMORY;
    }
    FillMsg(m, OSS_NullPID(), *receiver, ASYN_NOR_MSG, id, data, len);
    if (SendMsgFromTask(m) != 0) {
        OSS_RetUB(m);
        return static_cast<WORD32>(-1);
    }
    return 0;
}

// Reduces every failure to -1 and does not free the message, so each caller must do so. The
// receiver is taken from the message head and must already be filled in.
WORD32 SendMsgFromTask(T_MSG *msg)
{
    if (msg == nullptr)
        return static_cast<WORD32>(-1);
    T_PCB *pcb = GetPCBPtrByPNO(msg->tReceiver.pno);
    if (pcb == nullptr || QueueOf(pcb->tMsgQId) == nullptr)
        return static_cast<WORD32>(-1);
    return SendZCopyMsg(pcb->tMsgQId, msg, 0) == 0 ? 0 : static_cast<WORD32>(-1);
}

// Sends a message the caller has built itself, without a copy. After an error the buffer still
// belongs to the caller.
WORD32 OSS_SendMsgWithBuffer(T_MSG *msg)
{
    if (msg == nullptr) {
        zv_printf("current msg is NULL in OSS_SendMsgWithBuffer()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    if (IsValidPID(&msg->tReceiver) != 0) {
        zv_printf("Invalid Param in OSS_SendMsgWithBuffer()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    if (SendMsgFromTask(msg) != 0) {
        zv_printf("out of memory in OSS_SendMsgWithBuffer()\n");
        return OSS_ERR_COMM_SEND_FROM_TASK_FAILED;
    }
    return 0;
}

// Reaches a system task, whose queue hangs on its TCB and not on a process entry, so the receiver
// is checked here and not by ReceiverPCB.
WORD32 OSS_SendToTask(WORD16 task, WORD16 id, const void *data, WORD16 len)
{
    if (!DataAgrees(data, len)) {
        zv_printf("Invalid Param in OSS_SendToTask()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    if (task >= OSS_MAX_SYS_TASK) {
        zv_printf("invalid wTno in OSS_SendToTask()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_TaskTCB *tcb = GetSysTCBPtr(task);
    if (tcb == nullptr || tcb->tTaskConfig.ucIsUse != 1 || QueueOf(tcb->tMsgQId) == nullptr) {
        zv_printf("current TCB is no use in OSS_SendToTask()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_MSG *m = NewMsg(len);
    if (m == nullptr) {
        zv_printf("out of memory in OSS_SendToTask()\n");
        return OSS_ERR_COMM_OUT_OF_MEMORY;
    }
    // The pno field holds the task number here, which is not a process number; SYS_TASK_MSG marks
    // the difference.
    FillMsg(m, OSS_GetSelfPID(), T_PID{task, s_LocalNetAddr}, SYS_TASK_MSG, id, data, len);
    if (SendZCopyMsg(tcb->tMsgQId, m, 0) != 0) {
        OSS_RetUB(m);
        return OSS_ERR_COMM_SEND_TO_DRV_FAILED;
    }
    return 0;
}

// Queues a copy for each process in use, the calling one included. Before the scheduler is ready
// there are no receivers, and the call succeeds without sending.
WORD32 OSS_BroadcastMsgInCpu(BYTE /*type*/, WORD16 id, const void *data, WORD16 len)
{
    if (!DataAgrees(data, len)) {
        zv_printf("Invalid Param in OSS_BroadcastMsgInCpu()\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    if (!OSS_ScheReady())
        return 0;
    const T_PID self = OSS_GetSelfPID();
    for (WORD32 row = 0; row < OSS_MAX_PROC; ++row) {
        T_PCB *pcb = GetPCBPtrByPNO(row);
        if (pcb == nullptr || pcb->ucIsUse != 1)
            continue;
        // Each receiver frees its own message, so one block cannot be shared among them.
        T_MSG *m = NewMsg(len);
        if (m == nullptr) {
            zv_printf("BroadCastMsg: Ros_GetBuf return NULL!\n");
            return static_cast<WORD32>(-1);
        }
        FillMsg(m, self, pcb->tSelfPID, BROADCAST_MSG, id, data, len);
        // Stops at the first queue that refuses. Processes in earlier rows keep their copies, so
        // -1 does not mean that nobody was reached.
        if (SendZCopyMsg(pcb->tMsgQId, m, 0) != 0) {
            OSS_RetUB(m);
            return static_cast<WORD32>(-1);
        }
    }
    return 0;
}

// Forwards a copy of the current message at normal priority; the original stays with the present
// receiver.
WORD32 OSS_PassToReceiver(const T_PID *receiver)
{
    T_PCB *dst = ReceiverPCB(receiver);
    if (dst == nullptr)
        return static_cast<WORD32>(-1);
    T_MSG *cur = GetCurrentMsg();
    if (cur == nullptr) {
        zv_printf("Current Message is NULL in OSS_PassToReceiver()\r\n");
        return OSS_ERR_COMM_INVALID_PARAM;
    }
    T_MSG *m = NewMsg(cur->wMsgLen);
    if (m == nullptr) {
        zv_printf("Out of memory in OSS_PassToReceiver()\r\n");
        return OSS_ERR_COMM_OUT_OF_MEMORY;
    }
    // The whole head is copied, so the new receiver sees the original sender, type and id. A
    // forwarded synchronous request cannot be answered from the copy, since OSS_AckSynMsg compares
    // message addresses.
    std::memcpy(m, cur, sizeof(T_MSG) + cur->wMsgLen);
    m->tReceiver = *receiver;
    if (SendZCopyMsg(dst->tMsgQId, m, 0) != 0) {
        zv_printf("call SendTaskMsg failed in OSS_PassToReceiver()\n");
        OSS_RetUB(m);
        return OSS_ERR_COMM;
    }
    return 0;
}

WORD32 OSS_MulticastMsg(WORD32)
{
    return 0;
}
WORD32 PostMsgToRemote(T_MSG *)
{
    return 0;
}

// ---- current message -------------------------------------------------------

T_PID OSS_GetMsgSender()
{
    T_MSG *m = GetCurrentMsg();
    if (m == nullptr) {
        zv_printf("GET_SENDER(): GetCurrentMsg fail!!!\r\n");
        return OSS_NullPID();
    }
    return m->tSender;
}

// 0xFFFF stands for no current message, as it does in OSS_GetMsgDataLen.
WORD16 OSS_GetMsgId()
{
    T_MSG *m = GetCurrentMsg();
    if (m == nullptr) {
        zv_printf("GET_EVENT(): GetCurrentMsg fail!!!\r\n");
        return 0xFFFF;
    }
    return m->wMsgId;
}

WORD16 OSS_GetMsgDataLen()
{
    T_MSG *m = GetCurrentMsg();
    if (m == nullptr) {
        zv_printf("GET_LENGTH(): GetCurrentMsg fail!!!\r\n");
        return 0xFFFF;
    }
    return m->wMsgLen;
}

// Null means either no current message or one without data; OSS_GetMsgDataLen tells them apart.
BYTE *OSS_GetMsgDataPtr()
{
    T_MSG *m = GetCurrentMsg();
    if (m == nullptr || m->wMsgLen == 0)
        return nullptr;
    return OSS_MsgData(m);
}

BYTE OSS_GetMsgType()
{
    T_MSG *m = GetCurrentMsg();
    return m != nullptr ? m->ucMsgType : 255;
}

// Also null when there is a message but its sender offered no answer buffer.
BYTE *OSS_GetSynMsgAckPtr()
{
    T_MSG *m = GetCurrentMsg();
    return m != nullptr ? m->pucAck : nullptr;
}

// 0 means that the sender wants no answer data, 0xFFFF that no message is being processed.
WORD16 OSS_GetSynMsgAckDataLen()
{
    T_MSG *m = GetCurrentMsg();
    return m != nullptr ? m->wAckLen : 0xFFFF;
}

WORD32 OSS_GetProcMsgNum()
{
    T_PCB *pcb = GetSelfPCBPtr();
    if (pcb == nullptr)
        return 0xFFFFFFFF;
    // The message being processed has already left the ring, so only those still waiting are
    // counted.
    return GetZCopyMsgs(pcb->tMsgQId);
}
