// The transaction layer: the stack object with its four transaction lists,
// transactions, stack events, matching of received messages, the execute
// loops, timers, destinations and the 2xx/ACK retransmission service.
// Everything runs in the SIP process's thread; nothing here locks.
#pragma once

#include "SipStack/vsip_message.h"

#include <sys/time.h>

#include <cstdint>
#include <ctime>

// Describes a SIP transaction layer built around one stack object, vsip_t, which holds a
// transaction list per kind, a list of 2xx and ACK resends, and the callback tables. Work reaches
// a transaction as a vsip_event_t made from a parsed message, an outgoing message or a due timer.
// The event type and the transaction's state pick a transition from the kind's state machine.
// Messages leave through the send callback, and reports go through tables sized by the report
// enums. The order of the enum values matters, since range tests and offsets are computed from
// them.
struct vsip_dialog;
typedef struct vsip_dialog vsip_dialog_t;

// ---- kinds, states, event types ------------------------------------------

typedef enum {
    // Reports run in four blocks by kind: ICT 0 to 11, IST 12 to 23, NICT 24 to 40 and NIST 41 to
    // 57, followed by two timeouts. The message callback table has one slot per value, so the
    // values must start at 0 and leave no gaps.
    VSIP_ICT_INVITE_SENT = 0,
    VSIP_ICT_INVITE_SENT_AGAIN,
    VSIP_ICT_ACK_SENT,
    VSIP_ICT_ACK_SENT_AGAIN,
    VSIP_ICT_STATUS_1XX_RECEIVED,
    VSIP_ICT_STATUS_2XX_RECEIVED,
    VSIP_ICT_STATUS_2XX_RECEIVED_AGAIN,
    // 3XX to 6XX must stay adjacent and in this order in each block, because
    // __vsip_report_by_status adds 0 to 3 to the block's 3XX value. A 486 received by an ICT gives
    // 7 + 1 = 8, which is VSIP_ICT_STATUS_4XX_RECEIVED.
    VSIP_ICT_STATUS_3XX_RECEIVED,
    VSIP_ICT_STATUS_4XX_RECEIVED,
    VSIP_ICT_STATUS_5XX_RECEIVED,
    VSIP_ICT_STATUS_6XX_RECEIVED,
    VSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN,
    VSIP_IST_INVITE_RECEIVED,
    VSIP_IST_INVITE_RECEIVED_AGAIN,
    VSIP_IST_ACK_RECEIVED,
    VSIP_IST_ACK_RECEIVED_AGAIN,
    VSIP_IST_STATUS_1XX_SENT,
    VSIP_IST_STATUS_2XX_SENT,
    VSIP_IST_STATUS_2XX_SENT_AGAIN,
    VSIP_IST_STATUS_3XX_SENT,
    VSIP_IST_STATUS_4XX_SENT,
    VSIP_IST_STATUS_5XX_SENT,
    VSIP_IST_STATUS_6XX_SENT,
    VSIP_IST_STATUS_3456XX_SENT_AGAIN,
    VSIP_NICT_REGISTER_SENT,
    VSIP_NICT_BYE_SENT,
    VSIP_NICT_OPTIONS_SENT,
    VSIP_NICT_INFO_SENT,
    VSIP_NICT_CANCEL_SENT,
    VSIP_NICT_NOTIFY_SENT,
    VSIP_NICT_SUBSCRIBE_SENT,
    VSIP_NICT_UNKNOWN_REQUEST_SENT,
    VSIP_NICT_REQUEST_SENT_AGAIN,
    VSIP_NICT_STATUS_1XX_RECEIVED,
    VSIP_NICT_STATUS_2XX_RECEIVED,
    VSIP_NICT_STATUS_2XX_RECEIVED_AGAIN,
    VSIP_NICT_STATUS_3XX_RECEIVED,
    VSIP_NICT_STATUS_4XX_RECEIVED,
    VSIP_NICT_STATUS_5XX_RECEIVED,
    VSIP_NICT_STATUS_6XX_RECEIVED,
    VSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN,
    VSIP_NIST_REGISTER_RECEIVED,
    VSIP_NIST_BYE_RECEIVED,
    VSIP_NIST_OPTIONS_RECEIVED,
    VSIP_NIST_INFO_RECEIVED,
    VSIP_NIST_CANCEL_RECEIVED,
    VSIP_NIST_NOTIFY_RECEIVED,
    VSIP_NIST_SUBSCRIBE_RECEIVED,
    VSIP_NIST_UNKNOWN_REQUEST_RECEIVED,
    VSIP_NIST_REQUEST_RECEIVED_AGAIN,
    VSIP_NIST_STATUS_1XX_SENT,
    VSIP_NIST_STATUS_2XX_SENT,
    VSIP_NIST_STATUS_2XX_SENT_AGAIN,
    VSIP_NIST_STATUS_3XX_SENT,
    VSIP_NIST_STATUS_4XX_SENT,
    VSIP_NIST_STATUS_5XX_SENT,
    VSIP_NIST_STATUS_6XX_SENT,
    VSIP_NIST_STATUS_3456XX_SENT_AGAIN,
    // Only the client kinds have a timeout report. The two stand at 58 and 59, after the blocks,
    // so a kind's reports are not one closed range.
    VSIP_ICT_STATUS_TIMEOUT,
    VSIP_NICT_STATUS_TIMEOUT,
    VSIP_MESSAGE_CALLBACK_COUNT
} vsip_message_callback_type;
// Pins the first value of the later blocks. A report inserted in an earlier block shifts them and
// stops the build here instead of silently renumbering the reports.
static_assert(VSIP_IST_INVITE_RECEIVED == 12 && VSIP_NICT_REGISTER_SENT == 24 &&
              VSIP_NIST_REGISTER_RECEIVED == 41 && VSIP_ICT_STATUS_TIMEOUT == 58 &&
              VSIP_MESSAGE_CALLBACK_COUNT == 60);

// Same order as vsip_fsm_type_t, so the kill report of a kind has the kind's own value, for
// example NICT 2 and VSIP_NICT_KILL_TRANSACTION 2.
typedef enum {
    VSIP_ICT_KILL_TRANSACTION = 0,
    VSIP_IST_KILL_TRANSACTION,
    VSIP_NICT_KILL_TRANSACTION,
    VSIP_NIST_KILL_TRANSACTION,
    VSIP_KILL_CALLBACK_COUNT
} vsip_kill_callback_type;

// Also in the order of vsip_fsm_type_t, with one slot per kind in tp_error_callbacks.
typedef enum {
    VSIP_ICT_TRANSPORT_ERROR = 0,
    VSIP_IST_TRANSPORT_ERROR,
    VSIP_NICT_TRANSPORT_ERROR,
    VSIP_NIST_TRANSPORT_ERROR,
    VSIP_TRANSPORT_ERROR_CALLBACK_COUNT
} vsip_transport_error_callback_type;

// Tells which of the four contexts in a transaction is in use, and which machine and list it
// belongs to.
typedef enum { ICT = 0, IST = 1, NICT = 2, NIST = 3 } vsip_fsm_type_t;

// All four machines share one enum with five states each, so a state value alone tells the kind: 3
// is ICT_COMPLETED and 13 is NICT_COMPLETED. A transition lookup can therefore never mix up
// equally named states of two kinds.
typedef enum {
    ICT_PRE_CALLING = 0,
    ICT_CALLING,
    ICT_PROCEEDING,
    ICT_COMPLETED,
    ICT_TERMINATED,
    IST_PRE_PROCEEDING,
    IST_PROCEEDING,
    IST_COMPLETED,
    IST_CONFIRMED,
    IST_TERMINATED,
    NICT_PRE_TRYING,
    NICT_TRYING,
    NICT_PROCEEDING,
    NICT_COMPLETED,
    NICT_TERMINATED,
    NIST_PRE_TRYING,
    NIST_TRYING,
    NIST_PROCEEDING,
    NIST_COMPLETED,
    NIST_TERMINATED,
    // The last three values belong to dialogs. No transaction kind has them among its five states.
    DIALOG_EARLY,
    DIALOG_CONFIRMED,
    DIALOG_CLOSE
} state_t;
// Four kinds of five states end at 19, and the three dialog states bring the last value to 22.
static_assert(NIST_TERMINATED == 19 && DIALOG_CLOSE == 22);

// The EVT_IS_ macros test ranges of these values: timers 0 to 9, received messages 10 to 15, sent
// messages 16 to 21. A new type has to be placed inside its own group or the macros will sort it
// wrongly.
typedef enum {
    TIMEOUT_A = 0,
    TIMEOUT_B,
    TIMEOUT_D,
    TIMEOUT_E,
    TIMEOUT_F,
    TIMEOUT_K,
    // The client timers A, B, D, E, F and K come first and the server timers G to J follow, so
    // TIMEOUT_A and TIMEOUT_J are the ends that EVT_IS_TIMER relies on.
    TIMEOUT_G,
    TIMEOUT_H,
    TIMEOUT_I,
    TIMEOUT_J,
    RCV_REQINVITE,
    RCV_REQACK,
    RCV_REQUEST,
    RCV_STATUS_1XX,
    RCV_STATUS_2XX,
    // One event stands for every final status from 300 up. The machines react alike to them, and
    // the class is told apart only when the report is chosen from the status code.
    RCV_STATUS_3456XX,
    SND_REQINVITE,
    SND_REQACK,
    SND_REQUEST,
    SND_STATUS_1XX,
    SND_STATUS_2XX,
    SND_STATUS_3456XX,
    // This value and UNKNOWN_EVT lie outside all the macro ranges, so neither counts as a timer or
    // a message.
    KILL_TRANSACTION,
    UNKNOWN_EVT
} type_t;
static_assert(RCV_REQINVITE == 10 && SND_REQINVITE == 16 && UNKNOWN_EVT == 23);

// These macros evaluate their argument twice, so pass a plain value and not an expression with
// side effects.
#define EVT_IS_TIMER(t) ((t) >= TIMEOUT_A && (t) <= TIMEOUT_J)
#define EVT_IS_INCOMING(t) ((t) >= RCV_REQINVITE && (t) <= RCV_STATUS_3456XX)
#define EVT_IS_OUTGOING(t) ((t) >= SND_REQINVITE && (t) <= SND_STATUS_3456XX)
// Covers 10 to 21 in one test, which works only because the SND group directly follows the RCV
// group.
#define EVT_IS_MESSAGE(t) ((t) >= RCV_REQINVITE && (t) <= SND_STATUS_3456XX)

// ---- records ---------------------------------------------------------------

typedef struct vsip_transaction vsip_transaction_t;
typedef struct vsip vsip_t;

typedef struct vsip_event {
    type_t type;
    // Events refer to a transaction by number and hold no pointer to it.
    int transactionid;
    // Ownership can move out of the event: __vsip_keep_response stores this pointer in the
    // transaction without copying it, so the message must not be freed along with the event
    // afterwards.
    vsip_message_t *sip;
    int aid;
} vsip_event_t;

typedef void (*vsip_message_cb_t)(int type, vsip_transaction_t *tr, vsip_message_t *sip);
typedef void (*vsip_kill_transaction_cb_t)(int type, vsip_transaction_t *tr);
typedef void (*vsip_transport_error_cb_t)(int type, vsip_transaction_t *tr, int error);
// 0 when the message went out. Host none or empty lets the transport choose.
typedef int (*vsip_send_message_cb_t)(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port,
                                      int out_socket, int aid);

// Timer starts hold the time the timer is due; seconds -1: not running.
typedef struct vsip_ict {
    int valide;
    int reserve;
    // Milliseconds, the unit __vsip_timer_start passes on to add_gettimeofday. A stopped timer has
    // -1 here as well as in the seconds of its due time.
    int timer_a_length;
    // Despite the name this is the end of the wait: a 500 ms timer started at 10.000 s holds
    // 10.500 s, and it is due only once the clock has passed that.
    struct timeval timer_a_start;
    int timer_b_length;
    struct timeval timer_b_start;
    int timer_d_length;
    struct timeval timer_d_start;
    // Room for 95 characters and the terminator. Requests need a stored destination, because they
    // have no Via to follow back as responses do.
    char destination[96];
    uint16_t port;
} vsip_ict_t;

// Has no destination field: __vsip_send_response works out the address from the response's top Via
// at each send.
typedef struct vsip_ist {
    int valide;
    int reserve;
    int timer_g_length;
    struct timeval timer_g_start;
    int timer_h_length;
    struct timeval timer_h_start;
    int timer_i_length;
    struct timeval timer_i_start;
} vsip_ist_t;

// The client context for requests other than INVITE. It has the shape of vsip_ict_t, but with
// timers E, F and K.
typedef struct vsip_nict {
    int valide;
    int reserve;
    int timer_e_length;
    struct timeval timer_e_start;
    int timer_f_length;
    struct timeval timer_f_start;
    int timer_k_length;
    struct timeval timer_k_start;
    char destination[96];
    uint16_t port;
} vsip_nict_t;

// Needs a single timer and, like vsip_ist_t, no destination.
typedef struct vsip_nist {
    int valide;
    int reserve;
    int timer_j_length;
    struct timeval timer_j_start;
} vsip_nist_t;

typedef struct vsip_srv_entry {
    char srv[128];
    // In DNS SRV a lower priority is tried first, and weight shares the load among entries of
    // equal priority.
    int priority;
    int weight;
    int rweight;
    uint16_t port;
} vsip_srv_entry_t;

// Holds no pointers, so plain assignment copies the whole record and nothing in it has to be
// freed.
typedef struct vsip_srv_record {
    char name[128];
    char protocol[32];
    vsip_srv_entry_t srventry[6];
} vsip_srv_record_t;

// Carries all four contexts by value, whatever its kind. Only the one named by ctx_type has
// meaning, so check the kind before reading a timer or a destination.
struct vsip_transaction {
    void *your_instance;
    int transactionid;
    // Events wait here until they are executed. The queue is bounded, so adding one can fail and
    // leave the event with the caller.
    vsip_fifo_t transactionff;
    // This and the next four fields are values of the transaction's own, not pointers into
    // orig_request.
    vsip_via_t topvia;
    vsip_from_t from;
    vsip_to_t to;
    vsip_call_id_t callid;
    vsip_cseq_t cseq;
    vsip_message_t *orig_request;
    // Owned by the transaction. Storing a newer response through __vsip_keep_response frees the
    // one held before, so do not keep a pointer to it across an event.
    vsip_message_t *last_response;
    vsip_message_t *ack;
    vsip_message_t *cancel; // the user agent's; never read nor freed here
    state_t state;
    time_t birth_time;
    time_t completed_time;
    int in_socket;
    int out_socket;
    // Back pointer to the stack object. The send helpers reach the send callback through it and
    // return -1 when it is null.
    vsip_t *config;
    vsip_fsm_type_t ctx_type;
    vsip_ict_t ict_context;
    vsip_ist_t ist_context;
    vsip_nict_t nict_context;
    vsip_nist_t nist_context;
    vsip_srv_record_t record;
    char PeerIPStr[16];
    uint32_t wPeerIP;
    uint16_t PeerPort;
    // Passed unchanged as the last argument of the send callback, next to out_socket.
    int aid;
    int retry;
    // The stack's branch index: next in the bucket, the key's hash, and
    // whether the transaction is in the index at all.
    vsip_transaction_t *index_next;
    uint32_t index_hash;
    int indexed;
};

// One pending resend. The start functions fill either msg2xx or ack with a copy that the record
// owns and ixt_free releases.
typedef struct ixt {
    // Borrowed and never freed here, but read at each resend for its aid. Stop the dialog's
    // retransmissions before freeing the dialog, or the next pass reads freed memory.
    vsip_dialog_t *dialog;
    vsip_message_t *msg2xx;
    vsip_message_t *ack;
    // When the next resend is due, not when the last one went out.
    struct timeval start;
    // Milliseconds, doubled at each resend up to 4000.
    int interval;
    char dest[96];
    uint16_t port;
    int sock;
    // Resends left. The record is removed and freed when this reaches 0.
    int counter;
} ixt_t;

// Transactions with a magic-cookie branch, by kind, branch and method
// (ACK counted as INVITE), so a received message is matched without walking
// its list. Buckets keep the order transactions joined in; the others of a
// kind (no branch, or an RFC 2543 one) are only counted, and while any is
// live the kind's messages are matched by walking the list.
typedef struct vsip_tr_index {
    vsip_transaction_t **bucket;
    // A power of two lets a hash be cut down to a bucket with a mask: hash 43 with 16 buckets
    // gives 43 & 15 = 11.
    uint32_t size; // a power of two, or 0 before the first transaction
    int count;
    // One counter per vsip_fsm_type_t value. It has to drop again when such a transaction leaves,
    // or that kind would keep walking its list.
    int unindexed[4];
} vsip_tr_index_t;

struct vsip {
    void *application_context;
    vsip_list_t vsip_ict_transactions;
    vsip_list_t vsip_ist_transactions;
    vsip_list_t vsip_nict_transactions;
    vsip_list_t vsip_nist_transactions;
    // Holds ixt_t records that belong to no transaction, so removing a transaction does not stop
    // them.
    vsip_list_t ixt_retransmissions;
    vsip_message_cb_t msg_callbacks[VSIP_MESSAGE_CALLBACK_COUNT];
    vsip_kill_transaction_cb_t kill_callbacks[VSIP_KILL_CALLBACK_COUNT];
    vsip_transport_error_cb_t tp_error_callbacks[VSIP_TRANSPORT_ERROR_CALLBACK_COUNT];
    // The transaction argument is null when a 2xx or ACK is resent from ixt_retransmissions, so a
    // callback must test it before use.
    vsip_send_message_cb_t cb_send_message;
    vsip_tr_index_t tr_index;
};

// ---- clock -------------------------------------------------------------------

// Every transaction timer reads this clock: monotonic, so a step of the
// time of day neither fires nor freezes timers. Tests install their own.
typedef void vsip_clock_func_t(struct timeval *now);
void vsip_set_clock(vsip_clock_func_t *f); // none: the monotonic clock
void vsip_gettime(struct timeval *now);
// Whole seconds of that clock: the ages of transactions.
time_t vsip_now_seconds();

// Changes the time in place, which lets a caller move a due time forward without reading the clock
// again.
void add_gettimeofday(struct timeval *atv, int ms);
void min_timercmp(struct timeval *tv1, const struct timeval *tv2);
// 1 when now is strictly later than a running timer's due time.
int vsip_timer_due(const struct timeval *start, const struct timeval *now);

// ---- stack object and callbacks -------------------------------------------

int vsip_init(vsip_t **vsip);
void vsip_release(vsip_t *vsip);
void vsip_set_application_context(vsip_t *vsip, void *ctx);
void *vsip_get_application_context(vsip_t *vsip);
void vsip_set_cb_send_message(vsip_t *vsip, vsip_send_message_cb_t cb);
int vsip_set_message_callback(vsip_t *vsip, int type, vsip_message_cb_t cb);
int vsip_set_kill_transaction_callback(vsip_t *vsip, int type, vsip_kill_transaction_cb_t cb);
int vsip_set_transport_error_callback(vsip_t *vsip, int type, vsip_transport_error_cb_t cb);
// Takes no vsip_t, so the callback table has to be reached through the transaction's config.
void __vsip_message_callback(int type, vsip_transaction_t *tr, vsip_message_t *sip);
void __vsip_kill_transaction_callback(int type, vsip_transaction_t *tr);
void __vsip_transport_error_callback(int type, vsip_transaction_t *tr, int error);

// ---- transactions ----------------------------------------------------------

// Test seam: the id the next transaction gets.
void vsip_transaction_set_next_id(int id);
int vsip_transaction_init(vsip_transaction_t **transaction, vsip_fsm_type_t ctx_type, vsip_t *vsip,
                          vsip_message_t *request);
int vsip_transaction_free(vsip_transaction_t *transaction);
int vsip_transaction_free2(vsip_transaction_t *transaction);
// -1 also when the queue is full: the event (and its message) stay the caller's.
int vsip_transaction_add_event(vsip_transaction_t *transaction, vsip_event_t *evt);
int vsip_transaction_execute(vsip_transaction_t *transaction, vsip_event_t *evt);
int __vsip_transaction_set_state(vsip_transaction_t *transaction, state_t state);
int vsip_transaction_set_your_instance(vsip_transaction_t *transaction, void *instance);
void *vsip_transaction_get_your_instance(vsip_transaction_t *transaction);
int vsip_transaction_set_aid(vsip_transaction_t *transaction, int aid);
int vsip_transaction_get_aid(vsip_transaction_t *transaction);
int vsip_transaction_set_in_socket(vsip_transaction_t *transaction, int sock);
int vsip_transaction_set_out_socket(vsip_transaction_t *transaction, int sock);
int vsip_transaction_set_srv_record(vsip_transaction_t *transaction, const vsip_srv_record_t *record);
int vsip_transaction_get_destination(vsip_transaction_t *transaction, char **ip, int *port);
int __vsip_transaction_set_topvia(vsip_transaction_t *transaction, const vsip_via_t *topvia);
int __vsip_transaction_set_from(vsip_transaction_t *transaction, const vsip_from_t *from);
int __vsip_transaction_set_to(vsip_transaction_t *transaction, const vsip_to_t *to);
int __vsip_transaction_set_call_id(vsip_transaction_t *transaction, const vsip_call_id_t *call_id);
int __vsip_transaction_set_cseq(vsip_transaction_t *transaction, const vsip_cseq_t *cseq);
int __vsip_add_ict(vsip_t *vsip, vsip_transaction_t *ict);
int __vsip_add_ist(vsip_t *vsip, vsip_transaction_t *ist);
int __vsip_add_nict(vsip_t *vsip, vsip_transaction_t *nict);
int __vsip_add_nist(vsip_t *vsip, vsip_transaction_t *nist);
int vsip_remove_transaction(vsip_t *vsip, vsip_transaction_t *tr);
int __vsip_remove_ict_transaction(vsip_t *vsip, vsip_transaction_t *ict);
int __vsip_remove_ist_transaction(vsip_t *vsip, vsip_transaction_t *ist);
int __vsip_remove_nict_transaction(vsip_t *vsip, vsip_transaction_t *nict);
int __vsip_remove_nist_transaction(vsip_t *vsip, vsip_transaction_t *nist);

// ---- events ------------------------------------------------------------------

vsip_event_t *vsip_parse(const char *buf, size_t length);
vsip_event_t *vsip_new_outgoing_sipmessage(vsip_message_t *sip);
vsip_event_t *__vsip_event_new(type_t type, int transactionid);
type_t evt_set_type_incoming_sipmessage(const vsip_message_t *sip);
type_t evt_set_type_outgoing_sipmessage(const vsip_message_t *sip);
void vsip_event_free(vsip_event_t *event);

// ---- finding transactions -------------------------------------------------

vsip_transaction_t *vsip_get_transaction_and_add_event(vsip_t *vsip, vsip_event_t *evt);
vsip_transaction_t *vsip_find_transaction(vsip_t *vsip, vsip_event_t *evt);
int vsip_find_transaction_and_add_event(vsip_t *vsip, vsip_event_t *evt);
vsip_transaction_t *__vsip_find_transaction(vsip_t *vsip, vsip_event_t *evt, int consume);
vsip_transaction_t *vsip_transaction_find(vsip_list_t *transactions, vsip_event_t *evt);
// The number in the name is the RFC 3261 section on matching responses to client transactions.
int __vsip_transaction_matching_response_vsip_to_xict_17_1_3(vsip_transaction_t *tr,
                                                             vsip_message_t *response);
// Named after the RFC 3261 section on matching requests to server transactions, where an ACK has
// to find the INVITE it answers although its method differs.
int __vsip_transaction_matching_request_vsip_to_xist_17_2_3(vsip_transaction_t *tr, vsip_message_t *request);
// Kept where transactions join and leave the four lists.
void __vsip_index_add(vsip_t *vsip, vsip_transaction_t *tr);
void __vsip_index_remove(vsip_t *vsip, vsip_transaction_t *tr);
void __vsip_index_free(vsip_t *vsip);

// ---- running the stack ------------------------------------------------------

// Most transactions an execute pass keeps in its stack snapshot; a longer
// list is still executed whole, the rest snapshot in pool blocks of
// VSIP_EXECUTE_CHUNK each.
constexpr int VSIP_EXECUTE_SNAPSHOT = 128;
// With 3000 transactions, 128 fit the stack snapshot and the other 2872 take three blocks: two
// full ones and one with 824.
constexpr int VSIP_EXECUTE_CHUNK = 1024;

int vsip_ict_execute(vsip_t *vsip);
int vsip_ist_execute(vsip_t *vsip);
int vsip_nict_execute(vsip_t *vsip);
int vsip_nist_execute(vsip_t *vsip);
void vsip_timers_ict_execute(vsip_t *vsip);
void vsip_timers_ist_execute(vsip_t *vsip);
void vsip_timers_nict_execute(vsip_t *vsip);
void vsip_timers_nist_execute(vsip_t *vsip);
void vsip_timers_gettimeout(vsip_t *vsip, struct timeval *lower_tv);

// Destination of a request: first Route with "lr", else the Request-URI.
// host gets at most size - 1 characters; 5060 when the URI has no port.
int vsip_request_destination(const vsip_message_t *request, char *host, size_t size, uint16_t *port);
// Gets no buffer size. The callers in the transaction code pass arrays of 96 bytes, and a new
// caller should offer no less.
void vsip_response_copy_destination(const vsip_message_t *response, char *address, uint16_t *portnum);

// ---- 2xx and ACK retransmission -----------------------------------------------

int ixt_init(ixt_t **ixt);
void ixt_free(ixt_t *ixt);
void ixt_retransmit(vsip_t *vsip, ixt_t *ixt, const struct timeval *current);
void vsip_add_ixt(vsip_t *vsip, ixt_t *ixt);
// Only unlinks the record; the caller still has to free it with ixt_free.
void vsip_remove_ixt(vsip_t *vsip, ixt_t *ixt);
// Works on its own copy, so the caller keeps msg200ok and may free it at once.
void vsip_start_200ok_retransmissions(vsip_t *vsip, vsip_dialog_t *dialog, vsip_message_t *msg200ok,
                                      int sock);
// Copies the ACK too. The destination is given by the caller, since an ACK is a request and cannot
// be routed by its Via.
void vsip_start_ack_retransmissions(vsip_t *vsip, vsip_dialog_t *dialog, vsip_message_t *ack,
                                    const char *dest, int port, int sock);
// Returns the dialog whose 2xx the ACK confirms, or null when no pending resend matches.
vsip_dialog_t *vsip_stop_200ok_retransmissions(vsip_t *vsip, vsip_message_t *ack);
void vsip_stop_retransmissions_from_dialog(vsip_t *vsip, vsip_dialog_t *dialog);
void vsip_retransmissions_execute(vsip_t *vsip);

// ---- classic lock interface (nothing to lock: one thread) ------------------

int vsip_ict_lock(vsip_t *vsip);
int vsip_ict_unlock(vsip_t *vsip);
int vsip_ist_lock(vsip_t *vsip);
int vsip_ist_unlock(vsip_t *vsip);
int vsip_nict_lock(vsip_t *vsip);
int vsip_nict_unlock(vsip_t *vsip);
int vsip_nist_lock(vsip_t *vsip);
int vsip_nist_unlock(vsip_t *vsip);
int vsip_ixt_lock(vsip_t *vsip);
int vsip_ixt_unlock(vsip_t *vsip);

// ---- state machines ---------------------------------------------------------

typedef struct transition_t {
    state_t state;
    type_t type;
    // May be null, in which case fsm_callmethod returns -1 just as it does when there is no
    // transition.
    void (*method)(vsip_transaction_t *, vsip_event_t *);
    struct transition_t *next;
    // The neighbour nearer the head of the list, null for the head itself. Lookup follows only
    // next.
    struct transition_t *parent;
} transition_t;

typedef struct vsip_statemachine {
    transition_t *transitions;
} vsip_statemachine_t;

// Event and transaction are both void pointers and come in the reverse order of the method's own
// parameters. The compiler cannot catch a swap, so check the order at each call.
int fsm_callmethod(type_t type, state_t state, vsip_statemachine_t *machine, void *sipevent,
                   void *transaction);
transition_t *fsm_findmethod(type_t type, state_t state, vsip_statemachine_t *machine);

// A machine without transitions answers -1 to every event, so each one must be loaded before its
// transactions run.
void __ict_load_fsm();
void __ist_load_fsm();
void __nict_load_fsm();
void __nist_load_fsm();
void __ict_unload_fsm();
void __ist_unload_fsm();
void __nict_unload_fsm();
void __nist_unload_fsm();
vsip_statemachine_t *__ict_get_fsm();
vsip_statemachine_t *__ist_get_fsm();
vsip_statemachine_t *__nict_get_fsm();
vsip_statemachine_t *__nist_get_fsm();

int __vsip_ict_init(vsip_ict_t *ict, vsip_t *vsip, vsip_message_t *invite);
int __vsip_ist_init(vsip_ist_t *ist, vsip_t *vsip, vsip_message_t *invite);
int __vsip_nict_init(vsip_nict_t *nict, vsip_t *vsip, vsip_message_t *request);
int __vsip_nist_init(vsip_nist_t *nist, vsip_t *vsip, vsip_message_t *request);
int __vsip_ict_free(vsip_ict_t *ict);
int __vsip_ist_free(vsip_ist_t *ist);
int __vsip_nict_free(vsip_nict_t *nict);
int __vsip_nist_free(vsip_nist_t *nist);
int vsip_ict_set_destination(vsip_ict_t *ict, const char *destination, int port);
int vsip_nict_set_destination(vsip_nict_t *nict, const char *destination, int port);
int vsip_nict_copy_destination(vsip_nict_t *nict, const char *destination, int port);

// The need_timer functions see only the kind's context, so the caller has to hand in the state and
// the id the new event will carry.
vsip_event_t *__vsip_ict_need_timer_a_event(vsip_ict_t *ict, state_t state, int transactionid);
vsip_event_t *__vsip_ict_need_timer_b_event(vsip_ict_t *ict, state_t state, int transactionid);
vsip_event_t *__vsip_ict_need_timer_d_event(vsip_ict_t *ict, state_t state, int transactionid);
vsip_event_t *__vsip_nict_need_timer_e_event(vsip_nict_t *nict, state_t state, int transactionid);
vsip_event_t *__vsip_nict_need_timer_f_event(vsip_nict_t *nict, state_t state, int transactionid);
vsip_event_t *__vsip_nict_need_timer_k_event(vsip_nict_t *nict, state_t state, int transactionid);
vsip_event_t *__vsip_ist_need_timer_g_event(vsip_ist_t *ist, state_t state, int transactionid);
vsip_event_t *__vsip_ist_need_timer_h_event(vsip_ist_t *ist, state_t state, int transactionid);
vsip_event_t *__vsip_ist_need_timer_i_event(vsip_ist_t *ist, state_t state, int transactionid);
vsip_event_t *__vsip_nist_need_timer_j_event(vsip_nist_t *nist, state_t state, int transactionid);

// Meant for final responses other than 2xx. In SIP the ACK of a 2xx comes from the user agent, and
// its resends go through the ixt list.
vsip_message_t *ict_create_ack(vsip_transaction_t *ict, vsip_message_t *response);
vsip_message_t *ist_create_resp_100(vsip_transaction_t *ist, vsip_message_t *request);
void ict_handle_transport_error(vsip_transaction_t *ict, int err);
void ist_handle_transport_error(vsip_transaction_t *ist, int err);
void nict_handle_transport_error(vsip_transaction_t *nict, int err);
void nist_handle_transport_error(vsip_transaction_t *nist, int err);

// Shared by the four machines (vsip_transaction_fsm.cpp).
int __vsip_transport_reliable(const vsip_message_t *request);
// Writes the due time, now plus length milliseconds, so calling it again restarts the wait from
// the present.
void __vsip_timer_start(struct timeval *start, int length);
void __vsip_timer_stop(int *length, struct timeval *start);
// Frees the kept response and keeps the event's message in its place.
void __vsip_keep_response(vsip_transaction_t *tr, vsip_event_t *evt);
// Sends a response to its top Via's destination; -1 when it has no Via.
int __vsip_send_response(vsip_transaction_t *tr, vsip_message_t *response);
int __vsip_send_to(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port);
// The terminated state, then the kind's kill callback.
void __vsip_transaction_terminate(vsip_transaction_t *tr, state_t terminated, int kill_type);
