// Stack object, transactions, events and the execute loops.
#include "SipStack/vsip_transaction.h"

#include <ctime>

// ---- clock -------------------------------------------------------------------

namespace
{
// Null selects the monotonic system clock in vsip_gettime.
vsip_clock_func_t *clock_func;
// The id the next transaction gets; vsip_transaction_init moves it on.
int transaction_counter = 1;
// Number of stacks alive. It is a plain int with no lock, so vsip_init and vsip_release must not
// run at the same time.
int ref_count;
} // namespace

// Replaces the time source for every stack in the process; passing null brings the monotonic clock
// back.
void vsip_set_clock(vsip_clock_func_t *f)
{
    clock_func = f;
}

// Times from here are for comparing and subtracting: the monotonic clock does not follow changes
// to the calendar date. Stored timer starts and the current time must come from the same source,
// so switching clocks while timers run makes them incomparable.
void vsip_gettime(struct timeval *now)
{
    if (clock_func) {
        clock_func(now);
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    now->tv_sec = ts.tv_sec;
    now->tv_usec = ts.tv_nsec / 1000;
}

time_t vsip_now_seconds()
{
    struct timeval now;
    vsip_gettime(&now);
    return now.tv_sec;
}

// Moves a time forward by ms milliseconds, carrying whole seconds out of the microseconds: 700000
// us plus 500 ms gives 1200000, so one second is added and 200000 us stay.
void add_gettimeofday(struct timeval *atv, int ms)
{
    // Long delays are kept to whole seconds, which also keeps ms * 1000 below out of the range
    // where a 32-bit long would overflow. For 1000500 ms, 1000 seconds are added and the
    // microseconds become 0.
    if (ms >= 1000000) {
        atv->tv_usec = 0;
        atv->tv_sec += ms / 1000;
        return;
    }
    long usec = atv->tv_usec + (long)ms * 1000;
    atv->tv_sec += usec / 1000000;
    atv->tv_usec = usec % 1000000;
}

// Strict comparison: two equal times are not earlier than each other. Both tv_usec values must lie
// within 0 to 999999 for the order to hold.
static bool earlier(const struct timeval *a, const struct timeval *b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec);
}

// Lowers tv1 to tv2 if tv2 comes first. A tv_sec of -1 marks a timer that is not running and is
// skipped, as it would otherwise win over every real time.
void min_timercmp(struct timeval *tv1, const struct timeval *tv2)
{
    if (tv2->tv_sec != -1 && earlier(tv2, tv1))
        *tv1 = *tv2;
}

// A timer is due only once now has passed start, not at the very same microsecond; one that is not
// running is never due.
int vsip_timer_due(const struct timeval *start, const struct timeval *now)
{
    return start->tv_sec != -1 && earlier(start, now) ? 1 : 0;
}

// ---- stack object and callbacks -------------------------------------------

static void __vsip_global_init()
{
    // The four state machines are shared by all stacks, so increase_ref_count runs this for the
    // first stack only. They must be loaded before machine_of hands one to fsm_callmethod.
    __ict_load_fsm();
    __ist_load_fsm();
    __nict_load_fsm();
    __nist_load_fsm();
    parser_init();
}

// Runs when the last stack goes; after it no transaction of any stack may be executed.
static void __vsip_global_free()
{
    __ict_unload_fsm();
    __ist_unload_fsm();
    __nict_unload_fsm();
    __nist_unload_fsm();
}

static void increase_ref_count()
{
    // The old value is tested, so only the step from 0 to 1 loads the shared tables.
    if (ref_count++ == 0)
        __vsip_global_init();
}

static void decrease_ref_count()
{
    // The test for a positive count keeps an unmatched call from driving it below zero, which
    // would stop the next vsip_init from loading the tables.
    if (ref_count > 0 && --ref_count == 0)
        __vsip_global_free();
}

// On success the caller owns the stack and gives it back with vsip_release. A failed allocation
// returns -1 with *vsip null.
int vsip_init(vsip_t **vsip)
{
    if (!vsip)
        return -1;
    *vsip = (vsip_t *)vsip_malloc(sizeof(vsip_t));
    if (!*vsip)
        return -1;
    // Counted only after the allocation has succeeded, so a failed call leaves no reference behind
    // that vsip_release would never drop.
    increase_ref_count();
    vsip_list_init(&(*vsip)->vsip_ict_transactions);
    vsip_list_init(&(*vsip)->vsip_ist_transactions);
    vsip_list_init(&(*vsip)->vsip_nict_transactions);
    vsip_list_init(&(*vsip)->vsip_nist_transactions);
    vsip_list_init(&(*vsip)->ixt_retransmissions);
    return 0;
}

// Frees the index and the stack object but does not walk the transaction lists. Transactions must
// be freed beforehand, because each one keeps a config pointer to this stack and
// vsip_transaction_free follows it.
void vsip_release(vsip_t *vsip)
{
    if (!vsip)
        return;
    __vsip_index_free(vsip);
    vsip_free(vsip);
    decrease_ref_count();
}

void vsip_set_application_context(vsip_t *vsip, void *ctx)
{
    if (vsip)
        vsip->application_context = ctx;
}
void *vsip_get_application_context(vsip_t *vsip)
{
    return vsip ? vsip->application_context : nullptr;
}
void vsip_set_cb_send_message(vsip_t *vsip, vsip_send_message_cb_t cb)
{
    if (vsip)
        vsip->cb_send_message = cb;
}

// N is deduced from the table itself, so the range check follows the array's declared size.
// Storing null clears a slot, since the callers test the pointer before using it.
template <typename CB, size_t N> static int set_callback(CB (&table)[N], int type, CB cb)
{
    if (type < 0 || (size_t)type >= N) {
        VSIP_TRACE(VSIP_ERROR, "invalid callback type %d\n", type);
        return -1;
    }
    table[type] = cb;
    return 0;
}

int vsip_set_message_callback(vsip_t *vsip, int type, vsip_message_cb_t cb)
{
    return vsip ? set_callback(vsip->msg_callbacks, type, cb) : -1;
}
int vsip_set_kill_transaction_callback(vsip_t *vsip, int type, vsip_kill_transaction_cb_t cb)
{
    return vsip ? set_callback(vsip->kill_callbacks, type, cb) : -1;
}
int vsip_set_transport_error_callback(vsip_t *vsip, int type, vsip_transport_error_cb_t cb)
{
    return vsip ? set_callback(vsip->tp_error_callbacks, type, cb) : -1;
}

// Null means either an empty slot or a type out of range; the three callers treat both as nothing
// to call.
template <typename CB, size_t N> static CB get_callback(CB (&table)[N], int type)
{
    if (type < 0 || (size_t)type >= N) {
        VSIP_TRACE(VSIP_BUG, "invalid callback type %d\n", type);
        return nullptr;
    }
    return table[type];
}

// The stack is reached through tr->config, so a transaction without one reports nothing. The
// callback runs synchronously, inside the caller's step, with the message pointer passed straight
// through.
void __vsip_message_callback(int type, vsip_transaction_t *tr, vsip_message_t *sip)
{
    if (!tr || !tr->config)
        return;
    if (auto cb = get_callback(tr->config->msg_callbacks, type))
        cb(type, tr, sip);
}
// The callback may unlink the transaction but must not free it when reached from an execute pass,
// because drain still reads the transaction's queue afterwards.
void __vsip_kill_transaction_callback(int type, vsip_transaction_t *tr)
{
    if (!tr || !tr->config)
        return;
    if (auto cb = get_callback(tr->config->kill_callbacks, type))
        cb(type, tr);
}
void __vsip_transport_error_callback(int type, vsip_transaction_t *tr, int error)
{
    if (!tr || !tr->config)
        return;
    if (auto cb = get_callback(tr->config->tp_error_callbacks, type))
        cb(type, tr, error);
}

// ---- transactions ----------------------------------------------------------

static void clear_copies(vsip_transaction_t *tr)
{
    // Also called when vsip_transaction_init stopped halfway through the copies, so each of these
    // fields has to be freeable even if its clone never ran.
    vsip_tr_via_free(&tr->topvia);
    vsip_via_init(&tr->topvia);
    vsip_from_free(&tr->from);
    vsip_to_free(&tr->to);
    vsip_call_id_free(&tr->callid);
    vsip_cseq_free(&tr->cseq);
}

static int init_context(vsip_transaction_t *tr, vsip_fsm_type_t kind, vsip_t *vsip, vsip_message_t *request)
{
    // Sets up only the context that goes with the kind; anything other than the first three counts
    // as NIST, the same default as in free_context and machine_of.
    switch (kind) {
    case ICT:
        return __vsip_ict_init(&tr->ict_context, vsip, request);
    case IST:
        return __vsip_ist_init(&tr->ist_context, vsip, request);
    case NICT:
        return __vsip_nict_init(&tr->nict_context, vsip, request);
    default:
        return __vsip_nist_init(&tr->nist_context, vsip, request);
    }
}

static void free_context(vsip_transaction_t *tr)
{
    // Must choose the same context that init_context set up, so ctx_type may not change during a
    // transaction's life.
    switch (tr->ctx_type) {
    case ICT:
        __vsip_ict_free(&tr->ict_context);
        break;
    case IST:
        __vsip_ist_free(&tr->ist_context);
        break;
    case NICT:
        __vsip_nict_free(&tr->nict_context);
        break;
    default:
        __vsip_nist_free(&tr->nist_context);
        break;
    }
}

// The value is used as given by the next vsip_transaction_init. Setting it back can repeat ids
// that are still in use, which matters to remove_from, where the id is the second means of finding
// a transaction.
void vsip_transaction_set_next_id(int id)
{
    transaction_counter = id;
}

// Builds a transaction in the order header copies, queue, type and state, context, lists. Each
// failure undoes only the steps before it and leaves *transaction null. The request needs a
// Call-ID number and at least one Via.
int vsip_transaction_init(vsip_transaction_t **transaction, vsip_fsm_type_t ctx_type, vsip_t *vsip,
                          vsip_message_t *request)
{
    if (!transaction)
        return -1;
    *transaction = nullptr;
    if (!request || !request->call_id.number[0])
        return -1;
    VSIP_TRACE(VSIP_INFO2, "allocating transaction ressource %i %s\n", transaction_counter,
               request->call_id.number);
    auto *tr = (vsip_transaction_t *)vsip_malloc(sizeof(vsip_transaction_t));
    if (!tr)
        return -1;
    tr->birth_time = vsip_now_seconds();
    tr->transactionid = transaction_counter;
    // Ids run from 1 to 999000000 and then start again at 1. The id is used up even if a later
    // step here fails.
    if (++transaction_counter > 999000000)
        transaction_counter = 1;

    vsip_via_t *topvia = (vsip_via_t *)vsip_list_get(&request->vias, 0);
    // The chain stops at the first copy that fails, so the headers after it are still untouched
    // when clear_copies runs.
    if (!topvia || __vsip_transaction_set_topvia(tr, topvia) != 0 ||
        __vsip_transaction_set_from(tr, &request->from) != 0 ||
        __vsip_transaction_set_to(tr, &request->to) != 0 ||
        __vsip_transaction_set_call_id(tr, &request->call_id) != 0 ||
        __vsip_transaction_set_cseq(tr, &request->cseq) != 0) {
        clear_copies(tr);
        vsip_free(tr);
        return -1;
    }
    // The request is only read here; this function does not store it in the transaction.
    tr->orig_request = nullptr;
    tr->config = vsip;
    vsip_fifo_init(&tr->transactionff);
    // Besides the first state, this settles ctx_type on one of the four known kinds. Later
    // switches use tr->ctx_type, not the argument, so an odd value is treated as NIST throughout.
    switch (ctx_type) {
    case ICT:
        tr->ctx_type = ICT;
        tr->state = ICT_PRE_CALLING;
        break;
    case IST:
        tr->ctx_type = IST;
        tr->state = IST_PRE_PROCEEDING;
        break;
    case NICT:
        tr->ctx_type = NICT;
        tr->state = NICT_PRE_TRYING;
        break;
    default:
        tr->ctx_type = NIST;
        tr->state = NIST_PRE_TRYING;
        break;
    }
    if (init_context(tr, tr->ctx_type, vsip, request) != 0) {
        vsip_fifo_free(&tr->transactionff);
        clear_copies(tr);
        vsip_free(tr);
        return -1;
    }
    // Linking comes last, so no failure path above has to take a half-built transaction out of a
    // list or the index.
    switch (tr->ctx_type) {
    case ICT:
        __vsip_add_ict(vsip, tr);
        break;
    case IST:
        __vsip_add_ist(vsip, tr);
        break;
    case NICT:
        __vsip_add_nict(vsip, tr);
        break;
    default:
        __vsip_add_nist(vsip, tr);
        break;
    }
    *transaction = tr;
    return 0;
}

// Unlinks and then frees. Not finding the transaction in its list is only traced, because a
// callback may have unlinked it earlier. Must not be called from inside an execute pass, whose
// snapshot would keep the pointer.
int vsip_transaction_free(vsip_transaction_t *transaction)
{
    if (!transaction)
        return -1;
    if (vsip_remove_transaction(transaction->config, transaction) != 0)
        VSIP_TRACE(VSIP_INFO4, "transaction already removed from list %i!\n", transaction->transactionid);
    return vsip_transaction_free2(transaction);
}

// Frees without unlinking, so the transaction must already be out of its list and the index, or
// both would keep a pointer to freed memory.
int vsip_transaction_free2(vsip_transaction_t *transaction)
{
    if (!transaction)
        return -1;
    if (transaction->orig_request && transaction->orig_request->call_id.number[0])
        VSIP_TRACE(VSIP_INFO2, "free transaction ressource %i %s\n", transaction->transactionid,
                   transaction->orig_request->call_id.number);
    free_context(transaction);
    // Events never run still own their messages, so vsip_event_free releases both; this has to
    // happen before the queue itself is freed.
    while (auto *evt = (vsip_event_t *)vsip_fifo_tryget(&transaction->transactionff))
        vsip_event_free(evt);
    vsip_fifo_free(&transaction->transactionff);
    vsip_message_free(transaction->orig_request);
    vsip_message_free(transaction->last_response);
    vsip_message_free(transaction->ack);
    clear_copies(transaction);
    vsip_free(transaction);
    return 0;
}

// On success the queue holds the event and a later execute pass consumes it. On -1 the caller
// still owns it and has to free it, as queue_timer does.
int vsip_transaction_add_event(vsip_transaction_t *transaction, vsip_event_t *evt)
{
    if (!evt || !transaction)
        return -1;
    // Events are made with id 0 by vsip_parse and vsip_new_outgoing_sipmessage; the real id is
    // known only here.
    evt->transactionid = transaction->transactionid;
    if (vsip_fifo_add(&transaction->transactionff, evt) != 0) {
        VSIP_TRACE(VSIP_WARNING, "transaction %i refused an event: queue full\n", transaction->transactionid);
        return -1;
    }
    return 0;
}

static vsip_statemachine_t *machine_of(const vsip_transaction_t *tr)
{
    switch (tr->ctx_type) {
    case ICT:
        return __ict_get_fsm();
    case IST:
        return __ist_get_fsm();
    case NICT:
        return __nict_get_fsm();
    default:
        return __nist_get_fsm();
    }
}

// Consumes the event in every case, so the caller must not touch it afterwards. Returns 0 for
// KILL_TRANSACTION and 1 for all others, including events the current state has no use for.
int vsip_transaction_execute(vsip_transaction_t *transaction, vsip_event_t *evt)
{
    if (evt->type == KILL_TRANSACTION) {
        vsip_free(evt);
        return 0;
    }
    VSIP_TRACE(VSIP_INFO4, "sipevent tr->transactionid: %d\n", transaction->transactionid);
    VSIP_TRACE(VSIP_INFO4, "sipevent tr->state: %i\n", transaction->state);
    VSIP_TRACE(VSIP_INFO4, "sipevent evt->type: %i\n", evt->type);
    VSIP_TRACE(VSIP_INFO4, "sipevent evt->sip: %p\n", (void *)evt->sip);
    // The event type and the current state together pick the handler. A nonzero result is handled
    // as an event that nothing took.
    if (fsm_callmethod(evt->type, transaction->state, machine_of(transaction), evt, transaction) != 0) {
        VSIP_TRACE(VSIP_INFO3, "USELESS event!\n");
        // With no handler to take the message, it is freed here. When a handler did run, the
        // message is left to it and only the event shell is freed below.
        if (evt->sip && EVT_IS_MESSAGE(evt->type))
            vsip_message_free(evt->sip);
    } else {
        VSIP_TRACE(VSIP_INFO4, "sipevent evt: method called!\n");
    }
    vsip_free(evt);
    return 1;
}

// Entering any of the four terminated states also stamps completed_time; entering one again stamps
// it anew. Other states leave the stamp alone.
int __vsip_transaction_set_state(vsip_transaction_t *transaction, state_t state)
{
    if (!transaction)
        return -1;
    if (state == ICT_TERMINATED || state == IST_TERMINATED || state == NICT_TERMINATED ||
        state == NIST_TERMINATED)
        transaction->completed_time = vsip_now_seconds();
    transaction->state = state;
    return 0;
}

int vsip_transaction_set_your_instance(vsip_transaction_t *transaction, void *instance)
{
    if (!transaction)
        return -1;
    transaction->your_instance = instance;
    return 0;
}
void *vsip_transaction_get_your_instance(vsip_transaction_t *transaction)
{
    return transaction ? transaction->your_instance : nullptr;
}
int vsip_transaction_set_aid(vsip_transaction_t *transaction, int aid)
{
    if (!transaction)
        return -1;
    transaction->aid = aid;
    return 0;
}
int vsip_transaction_get_aid(vsip_transaction_t *transaction)
{
    return transaction ? transaction->aid : -1;
}
int vsip_transaction_set_in_socket(vsip_transaction_t *transaction, int sock)
{
    if (!transaction)
        return -1;
    transaction->in_socket = sock;
    return 0;
}
int vsip_transaction_set_out_socket(vsip_transaction_t *transaction, int sock)
{
    if (!transaction)
        return -1;
    transaction->out_socket = sock;
    return 0;
}
// The record is assigned as a whole struct, so the caller's own record object need not outlive the
// call.
int vsip_transaction_set_srv_record(vsip_transaction_t *transaction, const vsip_srv_record_t *record)
{
    if (!transaction || !record)
        return -1;
    transaction->record = *record;
    return 0;
}

// Gives the address set in a client context, trying ICT before NICT; with neither marked valide
// the result is -1. The outputs are cleared before the null check, so ip and port must not be
// null.
int vsip_transaction_get_destination(vsip_transaction_t *transaction, char **ip, int *port)
{
    *ip = nullptr;
    *port = 0;
    if (!transaction)
        return -1;
    // *ip points to the text the context holds, not to a new copy: the caller must not free it or
    // use it once the transaction is gone.
    if (transaction->ict_context.valide) {
        *ip = transaction->ict_context.destination;
        *port = transaction->ict_context.port;
        return 0;
    }
    if (transaction->nict_context.valide) {
        *ip = transaction->nict_context.destination;
        *port = transaction->nict_context.port;
        return 0;
    }
    return -1;
}

// This setter and the four after it return the clone's own result, which vsip_transaction_init
// tests; a null transaction gives -1. The fields they fill are released together in clear_copies.
int __vsip_transaction_set_topvia(vsip_transaction_t *transaction, const vsip_via_t *topvia)
{
    return transaction ? vsip_via_clone(topvia, &transaction->topvia) : -1;
}
int __vsip_transaction_set_from(vsip_transaction_t *transaction, const vsip_from_t *from)
{
    return transaction ? vsip_from_clone(from, &transaction->from) : -1;
}
int __vsip_transaction_set_to(vsip_transaction_t *transaction, const vsip_to_t *to)
{
    return transaction ? vsip_to_clone(to, &transaction->to) : -1;
}
int __vsip_transaction_set_call_id(vsip_transaction_t *transaction, const vsip_call_id_t *call_id)
{
    return transaction ? vsip_call_id_clone(call_id, &transaction->callid) : -1;
}
int __vsip_transaction_set_cseq(vsip_transaction_t *transaction, const vsip_cseq_t *cseq)
{
    return transaction ? vsip_cseq_clone(cseq, &transaction->cseq) : -1;
}

// The list serves the execute and timer passes and the index is kept beside it. Both have to
// change together, here and in the three adders below; remove_from undoes both.
int __vsip_add_ict(vsip_t *vsip, vsip_transaction_t *ict)
{
    vsip_list_add(&vsip->vsip_ict_transactions, ict, -1);
    __vsip_index_add(vsip, ict);
    return 0;
}
int __vsip_add_ist(vsip_t *vsip, vsip_transaction_t *ist)
{
    vsip_list_add(&vsip->vsip_ist_transactions, ist, -1);
    __vsip_index_add(vsip, ist);
    return 0;
}
int __vsip_add_nict(vsip_t *vsip, vsip_transaction_t *nict)
{
    vsip_list_add(&vsip->vsip_nict_transactions, nict, -1);
    __vsip_index_add(vsip, nict);
    return 0;
}
int __vsip_add_nist(vsip_t *vsip, vsip_transaction_t *nist)
{
    vsip_list_add(&vsip->vsip_nist_transactions, nist, -1);
    __vsip_index_add(vsip, nist);
    return 0;
}

// Returns 0 once one entry is unlinked from both list and index, or -1 if none matches. Each loop
// returns straight after the removal, so the iterator is not used on a changed list.
static int remove_from(vsip_t *vsip, vsip_list_t *list, const vsip_transaction_t *tr)
{
    vsip_list_iterator_t it;
    // The transaction itself first: the walk reads no transaction.
    for (auto *t = (vsip_transaction_t *)vsip_list_get_first(list, &it); t;
         t = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (t == tr) {
            vsip_list_iterator_remove(&it);
            __vsip_index_remove(vsip, t);
            return 0;
        }
    }
    // The second try goes by id. It comes after the pointer search because ids can repeat once the
    // counter wraps, and the exact object must win over another with the same number. The entry
    // found, t, is the one taken out of the index, not tr.
    for (auto *t = (vsip_transaction_t *)vsip_list_get_first(list, &it); t;
         t = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (t->transactionid == tr->transactionid) {
            vsip_list_iterator_remove(&it);
            __vsip_index_remove(vsip, t);
            return 0;
        }
    }
    return -1;
}

int __vsip_remove_ict_transaction(vsip_t *vsip, vsip_transaction_t *ict)
{
    return remove_from(vsip, &vsip->vsip_ict_transactions, ict);
}
int __vsip_remove_ist_transaction(vsip_t *vsip, vsip_transaction_t *ist)
{
    return remove_from(vsip, &vsip->vsip_ist_transactions, ist);
}
int __vsip_remove_nict_transaction(vsip_t *vsip, vsip_transaction_t *nict)
{
    return remove_from(vsip, &vsip->vsip_nict_transactions, nict);
}
int __vsip_remove_nist_transaction(vsip_t *vsip, vsip_transaction_t *nist)
{
    return remove_from(vsip, &vsip->vsip_nist_transactions, nist);
}

// Unlinks without freeing: the caller still owns the transaction and ends it with
// vsip_transaction_free2 or vsip_transaction_free. ctx_type picks the list to search, so it must
// be the value under which the transaction was added.
int vsip_remove_transaction(vsip_t *vsip, vsip_transaction_t *tr)
{
    if (!vsip || !tr)
        return -1;
    switch (tr->ctx_type) {
    case ICT:
        return __vsip_remove_ict_transaction(vsip, tr);
    case IST:
        return __vsip_remove_ist_transaction(vsip, tr);
    case NICT:
        return __vsip_remove_nict_transaction(vsip, tr);
    case NIST:
        return __vsip_remove_nist_transaction(vsip, tr);
    }
    return -1;
}

// ---- events ------------------------------------------------------------------

static type_t event_type(const vsip_message_t *sip, type_t base)
{
    // base is RCV_REQINVITE or SND_REQINVITE; the six types keep one order.
    int off;
    // The status is tested before the method, as 0 marks a request. With any base, 183 gives base
    // + 3, 200 gives base + 4 and 486 gives base + 5, while a BYE request gives base + 2.
    if (sip->status_code >= 100 && sip->status_code <= 199)
        off = 3;
    else if (sip->status_code >= 200 && sip->status_code <= 299)
        off = 4;
    else if (sip->status_code != 0)
        off = 5;
    else if (std::strcmp(sip->sip_method, "INVITE") == 0)
        off = 0;
    else if (std::strcmp(sip->sip_method, "ACK") == 0)
        off = 1;
    else
        off = 2;
    return (type_t)(base + off);
}

type_t evt_set_type_incoming_sipmessage(const vsip_message_t *sip)
{
    return event_type(sip, RCV_REQINVITE);
}
type_t evt_set_type_outgoing_sipmessage(const vsip_message_t *sip)
{
    return event_type(sip, SND_REQINVITE);
}

// Null if memory runs out. The event carries no message until the caller sets sip.
vsip_event_t *__vsip_event_new(type_t type, int transactionid)
{
    auto *evt = (vsip_event_t *)vsip_malloc(sizeof(vsip_event_t));
    if (!evt)
        return nullptr;
    evt->type = type;
    evt->transactionid = transactionid;
    return evt;
}

// Frees the message along with the event. Use it for events that were never executed; after a
// handler has taken the message, only the shell may be freed, as vsip_transaction_execute does.
void vsip_event_free(vsip_event_t *event)
{
    if (!event)
        return;
    vsip_message_free(event->sip);
    vsip_free(event);
}

// Turns received text into an event that owns its message, or returns null with everything freed.
// The event belongs to no transaction until vsip_transaction_add_event stamps it.
vsip_event_t *vsip_parse(const char *buf, size_t length)
{
    // The type can be chosen only after parsing, since it depends on the status code and method.
    vsip_event_t *evt = __vsip_event_new(UNKNOWN_EVT, 0);
    if (!evt)
        return nullptr;
    auto *sip = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!sip) {
        vsip_free(evt);
        return nullptr;
    }
    vsip_message_init(sip);
    // Attached before parsing so that vsip_event_free releases message and event together on the
    // failure paths below.
    evt->sip = sip;
    if (vsip_message_parse(sip, buf, length) != 0) {
        VSIP_TRACE(VSIP_ERROR, "could not parse message\n");
        vsip_event_free(evt);
        return nullptr;
    }
    if (sip->call_id.number[0])
        VSIP_TRACE(VSIP_INFO3, "MESSAGE REC. CALLID:%s\n", sip->call_id.number);
    // A request must have both a method and a URI scheme to pass; a response needs neither. Text
    // that parses but fails this test gives null as well.
    if (MSG_IS_RESPONSE(sip) || (sip->sip_method[0] && sip->req_uri.scheme[0])) {
        evt->type = evt_set_type_incoming_sipmessage(sip);
        return evt;
    }
    vsip_event_free(evt);
    return nullptr;
}

// On null the message still belongs to the caller. On success it hangs on the event, and
// vsip_event_free would free it too. Requests are held to the same method and scheme test as in
// vsip_parse.
vsip_event_t *vsip_new_outgoing_sipmessage(vsip_message_t *sip)
{
    if (!sip)
        return nullptr;
    if (MSG_IS_REQUEST(sip) && (!sip->sip_method[0] || !sip->req_uri.scheme[0]))
        return nullptr;
    vsip_event_t *evt = __vsip_event_new(evt_set_type_outgoing_sipmessage(sip), 0);
    if (!evt)
        return nullptr;
    evt->sip = sip;
    return evt;
}

// ---- running the stack ------------------------------------------------------

static void drain(vsip_transaction_t *tr)
{
    // Runs until the queue is empty, so events that a handler adds to this transaction are handled
    // in the same pass. The queue is read again after each event, which is why callbacks may not
    // free the transaction.
    while (auto *evt = (vsip_event_t *)vsip_fifo_tryget(&tr->transactionff))
        vsip_transaction_execute(tr, evt);
}

// Runs every listed transaction from a snapshot, so callbacks may unlink
// transactions (never free them) while the pass goes on. A long list is
// snapshot in a chain of bounded blocks, never one block over the pool's
// largest.
namespace
{
// One block of the snapshot beyond the local array: n counts the slots of tr in use, and next
// keeps the blocks in list order.
struct snap_chunk {
    snap_chunk *next;
    int n;
    vsip_transaction_t *tr[VSIP_EXECUTE_CHUNK];
};
} // namespace

// Works in two phases, first copying the pointers and then running them. Were the local array 4
// long and a chunk 3, nine transactions would be split 4, 3 and 2 and run in list order.
// Transactions added by callbacks meanwhile wait for the next pass.
static int execute_list(vsip_list_t *list)
{
    int n = vsip_list_size(list);
    if (n <= 0)
        return 0;
    vsip_transaction_t *local[VSIP_EXECUTE_SNAPSHOT];
    // tail points at the link to fill next, first the head and later the last block's next, so
    // appending needs no special case for the first block.
    snap_chunk *first = nullptr, **tail = &first, *cur = nullptr;
    vsip_list_iterator_t it;
    int k = 0, taken = 0;
    for (auto *t = (vsip_transaction_t *)vsip_list_get_first(list, &it); t && taken < n;
         t = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (k < VSIP_EXECUTE_SNAPSHOT) {
            local[k++] = t;
        } else {
            // A block is made only when there is none yet or the last one is full, so short lists
            // take nothing from the pool.
            if (!cur || cur->n == VSIP_EXECUTE_CHUNK) {
                cur = (snap_chunk *)vsip_malloc_nozero(sizeof(snap_chunk));
                if (!cur) {
                    // No room left in the pool: the rest run on the passes
                    // that follow, as the first ones end.
                    VSIP_TRACE(VSIP_WARNING, "execute: %d transactions, this pass runs %d\n", n, taken);
                    break;
                }
                // The block comes without being zeroed, so both fields must be set before it is
                // linked; the loops below rely on them.
                cur->next = nullptr;
                cur->n = 0;
                *tail = cur;
                tail = &cur->next;
            }
            cur->tr[cur->n++] = t;
        }
        ++taken;
    }
    // Nothing runs until the walk above is over, because handlers may change the list and would
    // upset its iterator.
    for (int i = 0; i < k; ++i)
        drain(local[i]);
    while (first) {
        for (int i = 0; i < first->n; ++i)
            drain(first->tr[i]);
        // The link is read before the block that holds it is freed.
        snap_chunk *next = first->next;
        vsip_free(first);
        first = next;
    }
    return 0;
}

// Runs the queued events of this kind and returns 0, even if memory allowed only part of the list.
// vsip must not be null here or in the three calls below. Timers are not looked at: the matching
// timers call has to queue their events beforehand.
int vsip_ict_execute(vsip_t *vsip)
{
    return execute_list(&vsip->vsip_ict_transactions);
}
int vsip_ist_execute(vsip_t *vsip)
{
    return execute_list(&vsip->vsip_ist_transactions);
}
int vsip_nict_execute(vsip_t *vsip)
{
    return execute_list(&vsip->vsip_nict_transactions);
}
int vsip_nist_execute(vsip_t *vsip)
{
    return execute_list(&vsip->vsip_nist_transactions);
}

// Queues a timer event; a full queue drops it (the timer fires again at
// the next scan, since it stays due).
static void queue_timer(vsip_transaction_t *tr, vsip_event_t *evt)
{
    // A refused event was not taken over by the queue, so it is freed here.
    if (vsip_transaction_add_event(tr, evt) != 0)
        vsip_event_free(evt);
}

// Asks need for at most one event for each transaction and queues it without running it. No
// handler runs during the walk, so the list stays unchanged under the iterator.
template <typename F> static void scan(vsip_list_t *list, F need)
{
    vsip_list_iterator_t it;
    for (auto *tr = (vsip_transaction_t *)vsip_list_get_first(list, &it); tr;
         tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (vsip_event_t *evt = need(tr))
            queue_timer(tr, evt);
    }
}

void vsip_timers_ict_execute(vsip_t *vsip)
{
    scan(&vsip->vsip_ict_transactions, [](vsip_transaction_t *tr) -> vsip_event_t * {
        // An INVITE client with work still queued gets no timer event in this scan; what is
        // waiting may change its state first. The other three scans have no such test.
        if (vsip_fifo_size(&tr->transactionff) > 0) {
            VSIP_TRACE(VSIP_INFO4, "1 Pending event already in transaction !\n");
            return nullptr;
        }
        vsip_ict_t *c = &tr->ict_context;
        // The first timer to answer wins. B, which ends the attempt, is asked before A, which
        // sends again, so when both are due the transaction gives up and does not retransmit once
        // more.
        vsip_event_t *evt = __vsip_ict_need_timer_b_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_ict_need_timer_a_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_ict_need_timer_d_event(c, tr->state, tr->transactionid);
        return evt;
    });
}

// Asks I, then H, then G. H ends the wait for an ACK and so goes before G, which repeats the
// response.
void vsip_timers_ist_execute(vsip_t *vsip)
{
    scan(&vsip->vsip_ist_transactions, [](vsip_transaction_t *tr) -> vsip_event_t * {
        vsip_ist_t *c = &tr->ist_context;
        vsip_event_t *evt = __vsip_ist_need_timer_i_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_ist_need_timer_h_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_ist_need_timer_g_event(c, tr->state, tr->transactionid);
        return evt;
    });
}

// Asks K, then F, then E. F gives up on the request and so goes before E, which repeats it.
void vsip_timers_nict_execute(vsip_t *vsip)
{
    scan(&vsip->vsip_nict_transactions, [](vsip_transaction_t *tr) -> vsip_event_t * {
        vsip_nict_t *c = &tr->nict_context;
        vsip_event_t *evt = __vsip_nict_need_timer_k_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_nict_need_timer_f_event(c, tr->state, tr->transactionid);
        if (!evt)
            evt = __vsip_nict_need_timer_e_event(c, tr->state, tr->transactionid);
        return evt;
    });
}

// Only timer J exists for this kind, so there is no order to keep.
void vsip_timers_nist_execute(vsip_t *vsip)
{
    scan(&vsip->vsip_nist_transactions, [](vsip_transaction_t *tr) -> vsip_event_t * {
        return __vsip_nist_need_timer_j_event(&tr->nist_context, tr->state, tr->transactionid);
    });
}

// Works out how long the caller may sleep before a timer needs attention. lower_tv holds an
// absolute time while the lists are walked and becomes a span only at the end; zero means run the
// stack now.
void vsip_timers_gettimeout(vsip_t *vsip, struct timeval *lower_tv)
{
    struct timeval now;
    vsip_gettime(&now);
    *lower_tv = now;
    // Starts 365 days ahead, so with no timer running that is the wait returned, and any nearer
    // timer lowers it.
    lower_tv->tv_sec += 31536000;
    // Once a time already past is found the answer is zero, and no later entry could lower it
    // further, so each loop leaves early on this test.
    auto past = [&]() { return earlier(lower_tv, &now); };
    auto zero = [&]() { lower_tv->tv_sec = lower_tv->tv_usec = 0; };
    vsip_list_iterator_t it;
    for (auto *tr = (vsip_transaction_t *)vsip_list_get_first(&vsip->vsip_ict_transactions, &it); tr;
         tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        // Queued work needs no timer to wait for, so the wait is zero at once. Only the INVITE
        // client list is checked for this.
        if (vsip_fifo_size(&tr->transactionff) > 0) {
            VSIP_TRACE(VSIP_INFO4, "1 Pending event already in transaction !\n");
            zero();
            return;
        }
        // Only timers that belong to the current state count. A start left over from an earlier
        // state would otherwise wake the caller for nothing.
        if (tr->state == ICT_CALLING) {
            min_timercmp(lower_tv, &tr->ict_context.timer_b_start);
            min_timercmp(lower_tv, &tr->ict_context.timer_a_start);
        } else if (tr->state == ICT_COMPLETED) {
            min_timercmp(lower_tv, &tr->ict_context.timer_d_start);
        }
        if (past())
            return zero();
    }
    for (auto *tr = (vsip_transaction_t *)vsip_list_get_first(&vsip->vsip_ist_transactions, &it); tr;
         tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (tr->state == IST_CONFIRMED) {
            min_timercmp(lower_tv, &tr->ist_context.timer_i_start);
        } else if (tr->state == IST_COMPLETED) {
            min_timercmp(lower_tv, &tr->ist_context.timer_h_start);
            min_timercmp(lower_tv, &tr->ist_context.timer_g_start);
        }
        if (past())
            return zero();
    }
    for (auto *tr = (vsip_transaction_t *)vsip_list_get_first(&vsip->vsip_nict_transactions, &it); tr;
         tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        // The states pair with the timers as in the scan for this kind: K once completed, F and E
        // while an answer is still awaited.
        if (tr->state == NICT_COMPLETED) {
            min_timercmp(lower_tv, &tr->nict_context.timer_k_start);
        } else if (tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING) {
            min_timercmp(lower_tv, &tr->nict_context.timer_f_start);
            min_timercmp(lower_tv, &tr->nict_context.timer_e_start);
        }
        if (past())
            return zero();
    }
    for (auto *tr = (vsip_transaction_t *)vsip_list_get_first(&vsip->vsip_nist_transactions, &it); tr;
         tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        if (tr->state == NIST_COMPLETED)
            min_timercmp(lower_tv, &tr->nist_context.timer_j_start);
        if (past())
            return zero();
    }
    // These entries are not transactions and have no state to test; start alone tells when each
    // one needs attention.
    for (auto *ixt = (ixt_t *)vsip_list_get_first(&vsip->ixt_retransmissions, &it); ixt;
         ixt = (ixt_t *)vsip_list_get_next(&it)) {
        min_timercmp(lower_tv, &ixt->start);
        if (past())
            return zero();
    }
    // Turns the absolute time into a span, borrowing a second if needed: 12 s 100000 us less 10 s
    // 900000 us gives 2 s and -800000 us, which becomes 1 s 200000 us.
    lower_tv->tv_sec -= now.tv_sec;
    lower_tv->tv_usec -= now.tv_usec;
    if (lower_tv->tv_usec < 0) {
        lower_tv->tv_usec += 1000000;
        lower_tv->tv_sec -= 1;
    }
    if (lower_tv->tv_sec < 0)
        zero();
}

// ---- destinations -------------------------------------------------------------

static uint16_t port_of(const char *text)
{
    // A missing or empty port means 5060, the default for SIP.
    return text && text[0] ? (uint16_t)vsip_atoi(text) : 5060;
}

// Picks the next hop of a request: the first Route if it carries lr, otherwise the request URI. A
// host longer than the buffer is cut, not refused, and the result is still 0; -1 is only for bad
// arguments.
int vsip_request_destination(const vsip_message_t *request, char *host, size_t size, uint16_t *port)
{
    if (!request || !host || !size || !port)
        return -1;
    const vsip_uri_t *uri = &request->req_uri;
    auto *route = (vsip_route_t *)vsip_list_get(&request->routes, 0);
    vsip_uri_param_t *lr = nullptr;
    // Without lr the Route entry is passed over, even though it is present, and both host and port
    // come from the request URI. With it, both come from the Route, never one from each.
    if (route && vsip_uri_param_get_byname(&route->url.url_params, "lr", &lr) == 0)
        uri = &route->url;
    // Never more than 95 characters, whatever the caller's buffer.
    vsip_fixed_copy(host, size < 96 ? size : 96, uri->host, std::strlen(uri->host));
    *port = port_of(uri->port);
    return 0;
}

// Finds where a response goes from its top Via. The address buffer must hold 96 bytes, as its size
// is not passed in. With no Via, the address stays empty and the port 0, which the caller has to
// check.
void vsip_response_copy_destination(const vsip_message_t *response, char *address, uint16_t *portnum)
{
    address[0] = '\0';
    *portnum = 0;
    auto *via = (vsip_via_t *)vsip_list_get(&response->vias, 0);
    if (!via)
        return;
    vsip_uri_param_t *maddr = nullptr, *received = nullptr, *rport = nullptr;
    vsip_uri_param_get_byname(&via->via_params, "maddr", &maddr);
    vsip_uri_param_get_byname(&via->via_params, "received", &received);
    vsip_uri_param_get_byname(&via->via_params, "rport", &rport);
    // maddr goes before received, and received before the host written in the Via. With host h1,
    // port 5070, received=h2 and rport=40000, the response goes to h2 at port 40000. A bare rport
    // has no value, so the port would then be 5070.
    const char *host = maddr ? maddr->gvalue : received ? received->gvalue : via->host;
    vsip_fixed_copy(address, 96, host, std::strlen(host));
    *portnum = port_of(rport && rport->gvalue[0] ? rport->gvalue : via->port);
}

// ---- locks ----------------------------------------------------------------------

int vsip_ict_lock(vsip_t *)
{
    // No lock is taken by this call or by the others below; 0 only tells the caller to go on.
    // Threads sharing one stack must be kept apart by the caller, as the lists, queues and
    // counters here have no guard of their own.
    return 0;
}
int vsip_ict_unlock(vsip_t *)
{
    return 0;
}
int vsip_ist_lock(vsip_t *)
{
    return 0;
}
int vsip_ist_unlock(vsip_t *)
{
    return 0;
}
int vsip_nict_lock(vsip_t *)
{
    return 0;
}
int vsip_nict_unlock(vsip_t *)
{
    return 0;
}
int vsip_nist_lock(vsip_t *)
{
    return 0;
}
int vsip_nist_unlock(vsip_t *)
{
    return 0;
}
int vsip_ixt_lock(vsip_t *)
{
    // The retransmission list read by vsip_timers_gettimeout is likewise unguarded, so it must not
    // change during that walk.
    return 0;
}
int vsip_ixt_unlock(vsip_t *)
{
    return 0;
}
