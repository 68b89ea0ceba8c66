// Process interface: current message, leaving a message, sends and buffers,
// lookups by name.
#include "RTOS/oss/proc_if.h"

#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"

// Gives process code a 16-bit view of the kernel: the getters read the current message and running
// process through OSS calls, and PIDs are converted on the way in and out. Sends report ROS result
// codes and refuse a receiver whose module differs from CurModule. APMsg and SSEND pass the
// caller's data straight to the kernel, while TPMsg builds a msg_t that SendOSmsg copies into a
// T_MSG. Buffers come from one kernel pool, so whoever holds one must return it or hand it on.
WORD16 CurModule = 0;

// A null kernel PID changes only pno, so the module passed in through ros survives; callers
// therefore pass their old value. Otherwise both words keep their low 16 bits, so a dwLogicAddr of
// 0x10002 becomes module 2.
PID ConvertToRosPID(const T_PID &pid, PID ros)
{
    if (OSS_IsNullPID(pid)) {
        ros.pno = ROS_NULL_PNO;
        return ros;
    }
    ros.pno = static_cast<WORD16>(pid.pno & 0xFFFF);
    ros.module = static_cast<WORD16>(pid.dwLogicAddr & 0xFFFF);
    return ros;
}

T_PID ConvertToOssPID(PID pid)
{
    return T_PID{pid.pno, pid.module};
}

// ---- current message -------------------------------------------------------

void FAST_LEAVE(WORD16 state)
{
    OSS_SetNextState(state);
}
WORD16 GET_STATE()
{
    return OSS_GetCurState();
}
WORD16 GET_EVENT()
{
    return OSS_GetMsgId();
}
WORD16 GET_LENGTH()
{
    return OSS_GetMsgDataLen();
}

void GET_SENDER(PID *sender)
{
    if (sender == nullptr)
        return;
    *sender = ConvertToRosPID(OSS_GetMsgSender(), *sender);
}

int IS_SYN_EVENT()
{
    return OSS_GetMsgType() == SYN_REQ_MSG ? 1 : 0;
}

void GET_MY_PID(PID *pid)
{
    if (pid == nullptr)
        return;
    *pid = ConvertToRosPID(OSS_GetSelfPID(), *pid);
}

// The result is 0 whether or not pid was filled, so it tells the caller nothing about the lookup.
int GET_PID(const char *name, PID *pid)
{
    if (pid == nullptr)
        return 0;
    *pid = ConvertToRosPID(OSS_GetPIDByName(name), *pid);
    return 0;
}

WORD16 CUR_MODULE()
{
    return CurModule;
}

// ---- sends and buffers -----------------------------------------------------

WORD32 APMsg(WORD16 event, const void *data, WORD16 length, PID receiver)
{
    if (receiver.module != CurModule)
        return ROS_ERR_MODULE;
    if (data == nullptr && length != 0)
        return ROS_ERR_SEND;
    if (length > ROS_MAX_MSG_LEN)
        return ROS_ERR_SEND;
    const T_PID to = ConvertToOssPID(receiver);
    return OSS_SendAsynMsg(event, data, length, &to) == 0 ? ROS_OK : ROS_ERR_SEND;
}

// Takes ownership of msg only on ROS_OK, when it has been returned to the pool. After an error the
// caller still owns it and must release it, as TPMsg does.
WORD32 SendOSmsg(msg_t *msg)
{
    if (msg == nullptr)
        return ROS_ERR_SEND;
    if (msg->receiver.module != CurModule)
        return ROS_ERR_MODULE;
    // 16-bit sizes: a longer message would wrap its buffer size.
    if (msg->len > ROS_MAX_MSG_LEN)
        return ROS_ERR_SEND;
    auto *m = static_cast<T_MSG *>(OSS_GetUB(sizeof(T_MSG) + msg->len + 1u));
    if (m == nullptr)
        return ROS_ERR_SEND;
    // The sender comes from msg, not from the running process, so the caller must have set it.
    m->tSender = ConvertToOssPID(msg->sender);
    m->tReceiver = ConvertToOssPID(msg->receiver);
    m->wMsgId = msg->event;
    m->wMsgLen = msg->len;
    m->ucMsgType = ASYN_NOR_MSG;
    if (msg->len != 0)
        std::memcpy(OSS_MsgData(m), msg_t_data(msg), msg->len);
    if (OSS_SendMsgWithBuffer(m) != 0) {
        // A refused send leaves the kernel buffer here, so it goes back before the error is
        // reported.
        OSS_RetUB(m);
        return ROS_ERR_SEND;
    }
    RetMCB(msg);
    return ROS_OK;
}

WORD32 TPMsg(WORD16 event, const void *data, WORD16 length, PID receiver)
{
    if (data == nullptr && length != 0)
        return ROS_ERR_SEND;
    // Must stay ahead of the WORD16 cast below: a length of 65535 would wrap the size to
    // sizeof(msg_t) - 1, and the copy would overrun the buffer.
    if (length > ROS_MAX_MSG_LEN)
        return ROS_ERR_SEND;
    auto *m = static_cast<msg_t *>(GetMCB(static_cast<WORD16>(sizeof(msg_t) + length)));
    if (m == nullptr) {
        zv_printf("TPMsg: GetMCB error!\r\n");
        return ROS_ERR_SEND;
    }
    if (length != 0)
        std::memcpy(msg_t_data(m), data, length);
    m->len = length;
    m->event = event;
    GET_MY_PID(&m->sender);
    m->receiver = receiver;
    if (SendOSmsg(m) != ROS_OK) {
        zv_printf("TPMsg: send osmsg fail!\n");
        RetMCB(m);
        return ROS_ERR_SEND;
    }
    return ROS_OK;
}

WORD32 SSEND(WORD16 event, const void *data, WORD16 length, void *ack, WORD16 acklen, PID receiver)
{
    if (receiver.module != CurModule)
        return ROS_ERR_MODULE;
    if (data == nullptr && length != 0)
        return ROS_ERR_SEND;
    const T_PID to = ConvertToOssPID(receiver);
    return OSS_SendSynMsg(event, data, length, 100000, ack, acklen, &to) == 0 ? ROS_OK : ROS_ERR_SEND;
}

void *GetMCB(WORD16 size)
{
    return OSS_GetUB(size);
}

WORD32 RetMCB(void *buf)
{
    return OSS_RetUB(buf) == 0 ? ROS_OK : ROS_ERR_SEND;
}
