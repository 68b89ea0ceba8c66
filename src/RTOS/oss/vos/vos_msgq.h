// Message queues of fixed-size slots between tasks, with normal and urgent
// sends and waits in ticks (0 no wait, -1 no limit).
#pragma once

#include <pthread.h>

#include <cstddef>

#include "RTOS/oss/vos/vos_task.h"
#include "RTOS/oss/vos/vos_types.h"

enum : int { MSG_PRI_NORMAL = 0, MSG_PRI_URGENT = 1 };
enum : int { MSG_Q_FIFO = 0, MSG_Q_PRIORITY = 1 };

struct q_msg {
    unsigned int len;
    char data[1]; // msg_len bytes in the slot area
};
using q_msg_t = q_msg;

struct vos_mqueue {
    pthread_mutex_t queue_lock;
    pthread_cond_t queue_send;
    pthread_mutex_t qdlet_lock;
    pthread_cond_t qdlet_cmplt;
    pthread_mutex_t qfull_lock;
    pthread_cond_t queue_space;
    q_msg_t *queue_head;
    q_msg_t *queue_tail;
    int send_type; // 0 normal, 1 urgent, 2 being deleted
    q_msg_t *first_msg_in_queue;
    q_msg_t *last_msg_in_queue;
    vos_mqueue *nxt_queue;
    vos_task_cb_t *first_susp;
    vos_task_cb_t *first_write_susp;
    int msg_count;
    int msgs_per_queue;
    unsigned int msg_len;
    std::size_t vmsg_len;
    int order;
    int nwaiters;   // callers inside a wait on this queue (deletion waits for them)
    int nreceivers; // of them, receivers
};
using vos_mqueue_t = vos_mqueue;

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
int msgQSend(MSG_Q_ID q, const char *buffer, unsigned int nBytes, int timeout, int priority);
int msgQReceive(MSG_Q_ID q, char *buffer, unsigned int maxNBytes, int timeout);
int msgQNumMsgs(MSG_Q_ID q);
int msgQDelete(MSG_Q_ID q);

MSG_Q_ID VOS_CreateMsgQue(unsigned dwMaxMsgNum, unsigned dwMaxMsgLength, unsigned char ucOptions);
VOS_STATUS VOS_DeleteMsgQue(MSG_Q_ID wMsgId);
VOS_STATUS VOS_SendMsg(MSG_Q_ID wMsgId, const char *pcMsgData, unsigned dwlen, int dwtimeout,
                       unsigned ucPrior);
int VOS_ReceiveMsg(MSG_Q_ID wMsgId, char *pcMsgDataBuffer, unsigned dwlen, int iTimeout);
int VOS_GetCurMsgs(MSG_Q_ID wMsgId);
