// Kernel messages: ids, user buffers, the pool of ring queues, the sends and
// the accessors of the message being processed.
#pragma once

#include "RTOS/oss/oss_types.h"

// Head size counted in the receive statistics (the device's head).
extern WORD32 dwMsgSize;

// Ids.
T_PID OSS_NullPID();
T_PID OSS_LocalPIDByPNO(WORD32 pno);
WORD32 OSS_GetPNOByPID(const T_PID *pid);
int OSS_IsLocalPID(const T_PID *pid);
int OSS_IsSameCPU(const T_PID *a, const T_PID *b);
WORD32 OSS_GetLocalLogicAddr();
void OSS_InitLocalNetAddr();
int OSS_SetOSSEnd();
int IsValidPID(const T_PID *pid);
bool OSS_IsNullPID(const T_PID &pid);

// Logic address table (one CPU in this program).
struct T_LtoIP {
    WORD32 logicAddress;
    char IPAddress[20];
};
extern T_LtoIP g_LtoIPTabl[2];
const char *OSS_GetIpAddrByLogicAddr(WORD32 logic);
int OSS_GetSockIndexFromAddr(const char *addr);

// User buffers: zero-filled, of the next size class strictly above the
// request (16 .. 8192); 8192 and more get size + size % 64.
std::size_t OSS_UBSizeClass(std::size_t size);
void *OSS_GetUB(std::size_t size);
int OSS_RetUB(void *buf);
// Buffers given out and not yet returned (leak checks in tests).
long OSS_UBOutstanding();
// Tests: the allocation after n more succeeds fails (n < 0: none fails).
void OSS_UBFailAfter(long n);
void *OSS_CopyMemory(void *dest, const void *src, std::size_t n);
char *UpperString(char *text);

// Queues of the pool; a queue is named by its pool index 0..31.
WORD16 CreateZCopyMsgQue(WORD32 slots, WORD32 options);
WORD32 DeleteZCopyMsgQue(WORD16 index);
WORD32 SendZCopyMsg(WORD16 index, T_MSG *msg, WORD32 priority);
T_MSG *RecvZCopyMsg(WORD16 index, int timeout);
WORD32 GetZCopyMsgs(WORD16 index);

// Sends.
WORD32 OSS_SendAsynMsg(WORD16 id, const void *data, WORD16 len, const T_PID *receiver);
WORD32 OSS_SendUrgentAsynMsg(WORD16 id, const void *data, WORD16 len, const T_PID *receiver);
WORD32 OSS_SendSynMsg(WORD16 id, const void *data, WORD16 len, WORD32 timeout, void *ack, WORD16 acklen,
                      const T_PID *receiver);
WORD32 OSS_AckSynMsg(const void *data, WORD16 len);
WORD32 OSS_SendFromTask(WORD16 id, const void *data, WORD16 len, const T_PID *receiver);
WORD32 OSS_SendMsgWithBuffer(T_MSG *msg);
WORD32 SendMsgFromTask(T_MSG *msg);
WORD32 OSS_SendToTask(WORD16 task, WORD16 id, const void *data, WORD16 len);
WORD32 OSS_BroadcastMsgInCpu(BYTE type, WORD16 id, const void *data, WORD16 len);
WORD32 OSS_PassToReceiver(const T_PID *receiver);
WORD32 OSS_MulticastMsg(WORD32 pno);
WORD32 PostMsgToRemote(T_MSG *msg);
WORD32 ProcessMsgSynAck(T_MSG *msg);

// The calling process's current message.
T_PID OSS_GetMsgSender();
WORD16 OSS_GetMsgId();
WORD16 OSS_GetMsgDataLen();
BYTE *OSS_GetMsgDataPtr();
BYTE OSS_GetMsgType();
BYTE *OSS_GetSynMsgAckPtr();
WORD16 OSS_GetSynMsgAckDataLen();
WORD32 OSS_GetProcMsgNum();

// Scheduler side of synchronous sends: gives the waiting sender of a finished
// request, once and only while it still waits for that very request.
void OSS_ReleaseSynSender(T_MSG *msg);
// Frees every message still queued and releases every queue (test reset).
void OSS_ResetMsgQueues();
