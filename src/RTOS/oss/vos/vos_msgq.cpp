// Message queues: a ring of (capacity + 1) slots of 4 length bytes and the
// message; urgent messages go in front of the head.
#include "RTOS/oss/vos/vos_msgq.h"
#include "RTOS/oss/vos/vos_task_internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "RTOS/oss/vos/vos_task.h"

namespace
{

// Queues live in one linked list, and a handle is the address of its queue, looked up in that list
// on every call. Senders and receivers work under the queue's own lock: a sender waits on
// queue_space until there is room, put fills a slot and signals queue_send, and a receiver empties
// the slot and signals queue_space. Deletion unlinks the queue, marks it with send_type 2 and
// frees it once the last waiter has left. The lock order is list lock, then queue lock. Failures
// return -1, or a null handle, with the cause in errno.
vos_mqueue *mqueue_list = nullptr;
pthread_mutex_t mqueue_list_lock = PTHREAD_MUTEX_INITIALIZER;

int fail(int code)
{
    errno = code;
    return -1;
}

// Slots are vmsg_len bytes apart, not sizeof(q_msg_t), so plain pointer arithmetic on q_msg_t
// would land inside a message.
q_msg_t *slot_at(vos_mqueue *q, q_msg_t *base, long step)
{
    char *p = reinterpret_cast<char *>(base) + step * static_cast<long>(q->vmsg_len);
    return reinterpret_cast<q_msg_t *>(p);
}

q_msg_t *next_slot(vos_mqueue *q, q_msg_t *s)
{
    return s == q->last_msg_in_queue ? q->first_msg_in_queue : slot_at(q, s, 1);
}

q_msg_t *prev_slot(vos_mqueue *q, q_msg_t *s)
{
    return s == q->first_msg_in_queue ? q->last_msg_in_queue : slot_at(q, s, -1);
}

// Finds a queue of the list and takes its lock (under the list lock, so a
// deletion cannot free it in between). NULL when it is not in the list.
vos_mqueue *lock_queue(MSG_Q_ID id)
{
    // The handle is only compared, not dereferenced, until it is found in the list. On success the
    // caller holds queue_lock and must release it on every path.
    pthread_mutex_lock(&mqueue_list_lock);
    vos_mqueue *q = mqueue_list;
    while (q && q != id)
        q = q->nxt_queue;
    if (q)
        pthread_mutex_lock(&q->queue_lock);
    pthread_mutex_unlock(&mqueue_list_lock);
    return q;
}

void init_cond(pthread_cond_t *c)
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // Timed waits on these conditions read their deadline on the monotonic clock, so setting the
    // wall clock neither shortens nor stretches them.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
}

// The caller holds queue_lock and has checked that there is room and that send_type is not 2; the
// write to send_type below would otherwise wipe out the deletion mark.
void put(vos_mqueue *q, const char *buffer, unsigned int n, bool urgent)
{
    q_msg_t *s;
    if (urgent) {
        // With capacity 3 the slots are 0 to 3. If the head is at 0, an urgent message steps it
        // back to slot 3 and is the next one received, so several urgent messages come out last
        // in, first out.
        q->queue_head = prev_slot(q, q->queue_head);
        s = q->queue_head;
    } else {
        s = q->queue_tail;
        q->queue_tail = next_slot(q, q->queue_tail);
    }
    s->len = n;
    if (n)
        std::memcpy(s->data, buffer, n);
    q->msg_count++;
    q->send_type = urgent ? 1 : 0;
    pthread_cond_broadcast(&q->queue_send);
}

// Leaves a wait; the last waiter of a queue being deleted lets the deleter on.
void leave_wait(vos_mqueue *q, vos_task_cb_t **list, vos_task_cb_t *self)
{
    if (self)
        unlink_susp_tcb(list, self);
    // The count drops under queue_lock, so the deleter cannot miss the last waiter between its
    // test and its wait.
    if (--q->nwaiters == 0 && q->send_type == 2)
        pthread_cond_broadcast(&q->qdlet_cmplt);
}

bool my_turn(vos_task_cb_t **list, vos_task_cb_t *self, int order)
{
    // A thread without a task block has no place in the order and goes ahead as soon as the queue
    // allows it.
    return !self || signal_for_my_task(list, order);
}

} // namespace

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options)
{
    if (maxMsgs < 0 || maxMsgLength < 0) {
        errno = VOS_ENOTHREAD;
        return nullptr;
    }
    void *mem = ts_malloc(sizeof(vos_mqueue));
    std::size_t vlen = static_cast<std::size_t>(maxMsgLength) + 4;
    // Each slot is rounded up so that the length field of the next one stays aligned: with 4-byte
    // alignment, 10 message bytes plus 4 make 14, rounded to 16. The extra slot is the spare one
    // for urgent messages, so capacity 3 takes 4 slots, 64 bytes.
    vlen = (vlen + alignof(q_msg_t) - 1) / alignof(q_msg_t) * alignof(q_msg_t);
    void *area = mem ? ts_malloc(vlen * (static_cast<std::size_t>(maxMsgs) + 1)) : nullptr;
    if (!area) {
        ts_free(mem);
        errno = VOS_ENOTHREAD;
        return nullptr;
    }
    std::memset(area, 0, vlen * (static_cast<std::size_t>(maxMsgs) + 1));
    // The parentheses zero all fields, so the counts, waiter lists, link and send_type need no
    // lines of their own below.
    vos_mqueue *q = new (mem) vos_mqueue();
    pthread_mutex_init(&q->queue_lock, nullptr);
    init_cond(&q->queue_send);
    pthread_mutex_init(&q->qdlet_lock, nullptr);
    init_cond(&q->qdlet_cmplt);
    pthread_mutex_init(&q->qfull_lock, nullptr);
    init_cond(&q->queue_space);
    q->msg_len = static_cast<unsigned>(maxMsgLength);
    q->vmsg_len = vlen;
    q->msgs_per_queue = maxMsgs;
    q->first_msg_in_queue = static_cast<q_msg_t *>(area);
    q->last_msg_in_queue = slot_at(q, q->first_msg_in_queue, maxMsgs);
    // Head and tail are equal when the queue is empty and also when the spare slot is in use, so
    // only msg_count tells the two apart.
    q->queue_head = q->queue_tail = q->first_msg_in_queue;
    q->order = options & 1;

    pthread_mutex_lock(&mqueue_list_lock);
    vos_mqueue **pp = &mqueue_list;
    while (*pp)
        pp = &(*pp)->nxt_queue;
    *pp = q;
    pthread_mutex_unlock(&mqueue_list_lock);
    return q;
}

int msgQSend(MSG_Q_ID id, const char *buffer, unsigned int nBytes, int timeout, int priority)
{
    vos_mqueue *q = lock_queue(id);
    if (!q)
        return fail(VOS_ENOTASK);
    // An overlong message is refused, not cut. A length of 0 is valid: it takes a slot and the
    // buffer is not read.
    if (nBytes > q->msg_len) {
        pthread_mutex_unlock(&q->queue_lock);
        return fail(VOS_EMSGLEN);
    }
    if (q->send_type == 2) {
        pthread_mutex_unlock(&q->queue_lock);
        return fail(VOS_EDELETED);
    }
    bool urgent = priority == MSG_PRI_URGENT;
    // With capacity 3, any message fits at count 2, only an urgent one at count 3, and none at
    // count 4. With capacity 0, a normal message needs a receiver already waiting.
    auto room = [&] {
        if (q->msg_count < q->msgs_per_queue)
            return true;
        if (q->msg_count > q->msgs_per_queue)
            return false;
        // Full: a rendezvous queue hands over to a waiting receiver; an
        // urgent message may take the spare slot.
        return urgent || (q->msgs_per_queue == 0 && q->nreceivers > 0);
    };
    if (!room()) {
        if (timeout == 0) {
            pthread_mutex_unlock(&q->queue_lock);
            return fail(VOS_EUNAVAIL);
        }
        vos_task_cb_t *self = my_tcb();
        link_susp_tcb(&q->first_write_susp, self);
        q->nwaiters++;
        vos_internal::TickLimit limit(timeout > 0 ? timeout : 0);
        int err = 0;
        for (;;) {
            if (q->send_type == 2) {
                err = VOS_EDELETED;
                break;
            }
            if (room()) {
                if (my_turn(&q->first_write_susp, self, q->order))
                    break;
                // There is room, but another task is ahead. The lock must be let go so that this
                // task can get in, and the loop polls because no further signal is sure to come.
                pthread_mutex_unlock(&q->queue_lock);
                r_usleep(10000);
                pthread_mutex_lock(&q->queue_lock);
                continue;
            }
            // Room is tested before the limit, so a slot freed just as time runs out is still
            // used. A negative timeout waits without limit.
            if (timeout > 0) {
                if (limit.passed()) {
                    err = VOS_ETIMEOUT;
                    break;
                }
                timespec wake = limit.wake();
                pthread_cond_timedwait(&q->queue_space, &q->queue_lock, &wake);
            } else {
                pthread_cond_wait(&q->queue_space, &q->queue_lock);
            }
        }
        // The lock stays held from here through put, so the deleter, though it may now be woken,
        // cannot free the queue under the copy.
        leave_wait(q, &q->first_write_susp, self);
        if (err) {
            pthread_mutex_unlock(&q->queue_lock);
            return fail(err);
        }
    }
    put(q, buffer, nBytes, urgent);
    pthread_mutex_unlock(&q->queue_lock);
    return 0;
}

int msgQReceive(MSG_Q_ID id, char *buffer, unsigned int maxNBytes, int timeout)
{
    vos_mqueue *q = lock_queue(id);
    if (!q) {
        if (buffer)
            buffer[0] = 0;
        return fail(VOS_ENOTASK);
    }
    // The buffer must hold the longest message the queue allows, whatever is waiting: a 10-byte
    // queue refuses an 8-byte buffer even for a 4-byte message.
    if (maxNBytes < q->msg_len) {
        pthread_mutex_unlock(&q->queue_lock);
        return fail(VOS_EMSGLEN);
    }
    vos_task_cb_t *self = my_tcb();
    link_susp_tcb(&q->first_susp, self);
    q->nwaiters++;
    q->nreceivers++;
    // A sender on a queue of capacity 0 waits for nreceivers to rise, so the receiver counts
    // itself first and then wakes it; the sender runs on once the wait below releases the lock.
    if (q->msgs_per_queue == 0)
        pthread_cond_broadcast(&q->queue_space);
    vos_internal::TickLimit limit(timeout > 0 ? timeout : 0);
    int err = 0;
    for (;;) {
        if (q->send_type == 2) {
            err = VOS_EDELETED;
            break;
        }
        if (q->msg_count > 0) {
            if (my_turn(&q->first_susp, self, q->order))
                break;
            pthread_mutex_unlock(&q->queue_lock);
            r_usleep(10000);
            pthread_mutex_lock(&q->queue_lock);
            continue;
        }
        if (timeout == 0) {
            err = VOS_EUNAVAIL;
            break;
        }
        if (timeout > 0) {
            if (limit.passed()) {
                err = VOS_ETIMEOUT;
                break;
            }
            timespec wake = limit.wake();
            pthread_cond_timedwait(&q->queue_send, &q->queue_lock, &wake);
        } else {
            pthread_cond_wait(&q->queue_send, &q->queue_lock);
        }
    }
    q->nreceivers--;
    leave_wait(q, &q->first_susp, self);
    if (err) {
        if (buffer)
            buffer[0] = 0;
        pthread_mutex_unlock(&q->queue_lock);
        return fail(err);
    }
    q_msg_t *s = q->queue_head;
    unsigned int n = s->len;
    if (n)
        std::memcpy(buffer, s->data, n);
    s->len = 0;
    s->data[0] = 0;
    q->queue_head = next_slot(q, q->queue_head);
    q->msg_count--;
    // nwaiters counts receivers too, so this may wake nobody or a sender still without room;
    // senders test again after each wake.
    if (q->first_write_susp || q->nwaiters > 0)
        pthread_cond_broadcast(&q->queue_space);
    pthread_mutex_unlock(&q->queue_lock);
    return static_cast<int>(n);
}

int msgQNumMsgs(MSG_Q_ID id)
{
    vos_mqueue *q = lock_queue(id);
    if (!q)
        return fail(VOS_ENOTASK);
    int n = q->msg_count;
    pthread_mutex_unlock(&q->queue_lock);
    return n;
}

int msgQDelete(MSG_Q_ID id)
{
    pthread_mutex_lock(&mqueue_list_lock);
    vos_mqueue **pp = &mqueue_list;
    while (*pp && *pp != id)
        pp = &(*pp)->nxt_queue;
    vos_mqueue *q = *pp;
    if (!q) {
        pthread_mutex_unlock(&mqueue_list_lock);
        return fail(VOS_ENOTASK);
    }
    // Taken while the list lock is still held, as in lock_queue, so no caller can have found the
    // queue without yet holding its lock.
    pthread_mutex_lock(&q->queue_lock);
    if (q->send_type == 2) { // another deleter has it
        pthread_mutex_unlock(&q->queue_lock);
        pthread_mutex_unlock(&mqueue_list_lock);
        return fail(VOS_ENOTASK);
    }
    *pp = q->nxt_queue; // no new caller finds it from here on
    pthread_mutex_unlock(&mqueue_list_lock);
    // The mark is set before the broadcasts, so each woken waiter finds it and leaves with
    // VOS_EDELETED.
    q->send_type = 2;
    pthread_cond_broadcast(&q->queue_send);
    pthread_cond_broadcast(&q->queue_space);
    // The wait releases queue_lock, which the waiters need in order to leave; freeing earlier
    // would pull the queue from under them.
    while (q->nwaiters > 0)
        pthread_cond_wait(&q->qdlet_cmplt, &q->queue_lock);
    pthread_mutex_unlock(&q->queue_lock);

    pthread_mutex_destroy(&q->queue_lock);
    pthread_cond_destroy(&q->queue_send);
    pthread_mutex_destroy(&q->qdlet_lock);
    pthread_cond_destroy(&q->qdlet_cmplt);
    pthread_mutex_destroy(&q->qfull_lock);
    pthread_cond_destroy(&q->queue_space);
    ts_free(q->first_msg_in_queue);
    q->~vos_mqueue();
    ts_free(q);
    return 0;
}

MSG_Q_ID VOS_CreateMsgQue(unsigned dwMaxMsgNum, unsigned dwMaxMsgLength, unsigned char ucOptions)
{
    // A number above INT_MAX turns negative in the cast and is refused by msgQCreate.
    return msgQCreate(static_cast<int>(dwMaxMsgNum), static_cast<int>(dwMaxMsgLength), ucOptions);
}

VOS_STATUS VOS_DeleteMsgQue(MSG_Q_ID wMsgId)
{
    return msgQDelete(wMsgId) == 0 ? VOS_OK : VOS_ERROR;
}

VOS_STATUS VOS_SendMsg(MSG_Q_ID wMsgId, const char *pcMsgData, unsigned dwlen, int dwtimeout,
                       unsigned ucPrior)
{
    // Only the low byte of the priority counts, and only the value 1 there is urgent: 0x101 is
    // urgent, 2 is normal.
    return msgQSend(wMsgId, pcMsgData, dwlen, dwtimeout, static_cast<int>(ucPrior & 0xFF)) == 0 ? VOS_OK
                                                                                                : VOS_ERROR;
}

int VOS_ReceiveMsg(MSG_Q_ID wMsgId, char *pcMsgDataBuffer, unsigned dwlen, int iTimeout)
{
    // Returns the message length, which may be 0, or -1 on failure, not a VOS_STATUS.
    return msgQReceive(wMsgId, pcMsgDataBuffer, dwlen, iTimeout);
}

int VOS_GetCurMsgs(MSG_Q_ID wMsgId)
{
    return msgQNumMsgs(wMsgId);
}
