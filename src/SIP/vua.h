// User-agent core: the one core record, the records of calls, dialogs,
// registrations, subscriptions, notifications and publications, their ids,
// the credential store, the event queue, and the core's UDP send. Only the
// SIP process's thread enters it; nothing here locks.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstdint>
#include <ctime>

#include "SipStack/vsip_dialog.h"
#include "SipStack/vsip_transaction.h"

// ---- records -------------------------------------------------------------------

struct vua_dialog_t {
    int d_id;
    int d_STATE;
    int aid;
    vsip_dialog_t *d_dialog; // none once the dialog is being closed
    time_t d_timer;          // next resend of d_200Ok
    vsip_message_t *d_200Ok;
    vsip_message_t *d_ack;
    int d_count;
    int d_retry;
    vsip_list_t d_inc_trs; // newest at position 0
    vsip_list_t d_out_trs;
    vua_dialog_t *next;
    // In all these records parent is the previous element of the same list, null at the head, as
    // vua_list_add sets it. It does not point to the call or subscription that owns the dialog.
    vua_dialog_t *parent;
};

struct vua_call_t {
    int c_id;
    // Head of a list linked through the dialogs' next; the call's own transactions are held beside
    // it, while those inside a dialog are in that dialog's two lists.
    vua_dialog_t *c_dialogs;
    vsip_transaction_t *c_inc_tr;
    vsip_transaction_t *c_out_tr;
    int aid;
    int c_retry;
    int c_redirects; // 3xx answers followed; -1 once one could not be
    int c_released;  // released by call control before any answer
    vsip_transaction_t *c_inc_options_tr;
    vsip_transaction_t *c_out_options_tr;
    void *external_reference;
    vsip_message_t *response_auth;
    vua_call_t *next;
    vua_call_t *parent;
};

// The records and events carry these as plain int, so the compiler does not check what is stored
// in them; the numbers are spelled out to keep them fixed.
typedef enum {
    VUA_SUBCRSTATE_UNKNOWN = 0,
    VUA_SUBCRSTATE_PENDING = 1,
    VUA_SUBCRSTATE_ACTIVE = 2,
    VUA_SUBCRSTATE_TERMINATED = 3,
} vua_ss;

// These enumerators have no prefix and land in the global scope of every file that includes this
// header, so a macro or another enumerator called TIMEOUT or REJECTED would collide. DEACTIVATED
// is 0, so a zeroed reason reads the same as that one and means something only together with a
// terminated state.
typedef enum {
    DEACTIVATED = 0,
    PROBATION = 1,
    REJECTED = 2,
    TIMEOUT = 3,
    GIVEUP = 4,
    NORESOURCE = 5,
} vua_ss_reason;

struct vua_subscribe_t {
    // The id that the key and account tables store. Users treat 0 and below as no subscription, so
    // a live record needs a positive one.
    int s_id;
    int s_ss_status;
    int s_ss_reason;
    // Refresh period of the core; 0 keeps the core from refreshing the subscription. The
    // line-seize code sets it to 0 after the send and again after the 2xx, because the answer's
    // Expires sets it anew.
    uint32_t s_reg_period;
    vua_dialog_t *s_dialogs;
    int s_retry;
    int aid;
    vsip_transaction_t *s_inc_tr;
    // Its original request is how a seize is recognised by its Event header, so this transaction
    // has to stay with the record for as long as that search must find it. It may be null.
    vsip_transaction_t *s_out_tr;
    vua_subscribe_t *next;
    vua_subscribe_t *parent;
};

struct vua_notify_t {
    int n_id;
    int aid;
    // Holds 95 characters and the terminator.
    char n_uri[96];
    int n_online_status;
    int n_ss_status;
    int n_ss_reason;
    time_t n_ss_expires;
    vua_dialog_t *n_dialogs;
    vsip_transaction_t *n_inc_tr;
    vsip_transaction_t *n_out_tr;
    vua_notify_t *next;
    vua_notify_t *parent;
};

struct vua_reg_t {
    int r_id;
    uint32_t r_reg_period;
    uint32_t cfg_reg_period;
    // This field and the two after it hold 127 characters each and the terminator.
    char r_aor[128];
    char r_registrar[128];
    char r_contact[128];
    vsip_transaction_t *r_last_tr;
    int r_retry;
    int aid;
    char transport[6];
    uint8_t addr[2];
    int len;
    int pad_1;
    vua_reg_t *next;
    vua_reg_t *parent;
};

struct vua_pub_t {
    int p_id;
    int aid;
    int p_expires;
    int p_period;
    char p_aor[128];
    // In SIP publication the server returns an entity tag that a later refresh or removal must
    // name, so it has to outlive the transaction that brought it.
    char p_sip_etag[64];
    vsip_transaction_t *p_last_tr;
    vua_pub_t *next;
    vua_pub_t *parent;
};

// Owner of a transaction (its instance pointer).
struct jinfo_t {
    // Plain pointers that keep nothing alive. A transaction must be parted from its owner, as
    // __vua_release_transaction does, before the owner is freed, or the pointer is left dangling.
    vua_dialog_t *jd;
    vua_call_t *jc;
    vua_subscribe_t *js;
    vua_notify_t *jn;
};

// Fields hold 63, 95, 63, 49 and 49 characters; longer texts are refused.
struct jauthinfo_t {
    char username[64];
    char userid[96];
    char passwd[64];
    // An MD5 digest written in hex is 32 characters, which fits the 49 available.
    char ha1[50];
    char realm[50];
    jauthinfo_t *parent;
    jauthinfo_t *next;
};

// The values run on from 0 without gaps and size vua_event_texts, so a new event goes in at the
// same place in both. One inserted in the middle shifts all that follow it.
typedef enum {
    VUA_REGISTRATION_NEW = 0,
    VUA_REGISTRATION_SUCCESS,
    VUA_REGISTRATION_FAILURE,
    VUA_REGISTRATION_REFRESHED,
    VUA_REGISTRATION_TERMINATED,
    VUA_CALL_INVITE,
    VUA_CALL_REINVITE,
    VUA_CALL_NOANSWER,
    VUA_CALL_PROCEEDING,
    VUA_CALL_RINGING,
    VUA_CALL_ANSWERED,
    VUA_CALL_REDIRECTED,
    VUA_CALL_REQUESTFAILURE,
    VUA_CALL_SERVERFAILURE,
    VUA_CALL_GLOBALFAILURE,
    VUA_CALL_ACK,
    VUA_CALL_CANCELLED,
    VUA_CALL_TIMEOUT,
    VUA_CALL_MESSAGE_NEW,
    VUA_CALL_MESSAGE_PROCEEDING,
    VUA_CALL_MESSAGE_ANSWERED,
    VUA_CALL_MESSAGE_REDIRECTED,
    VUA_CALL_MESSAGE_REQUESTFAILURE,
    VUA_CALL_MESSAGE_SERVERFAILURE,
    VUA_CALL_MESSAGE_GLOBALFAILURE,
    VUA_CALL_CLOSED,
    VUA_CALL_RELEASED,
    // Messages outside a call, 27 to 33, repeat the order of the seven in-call ones, 18 to 24, at
    // a distance of 9.
    VUA_MESSAGE_NEW,
    VUA_MESSAGE_PROCEEDING,
    VUA_MESSAGE_ANSWERED,
    VUA_MESSAGE_REDIRECTED,
    VUA_MESSAGE_REQUESTFAILURE,
    VUA_MESSAGE_SERVERFAILURE,
    VUA_MESSAGE_GLOBALFAILURE,
    VUA_SUBSCRIPTION_UPDATE,
    VUA_SUBSCRIPTION_CLOSED,
    VUA_SUBSCRIPTION_NOANSWER,
    VUA_SUBSCRIPTION_PROCEEDING,
    VUA_SUBSCRIPTION_ANSWERED,
    VUA_SUBSCRIPTION_REDIRECTED,
    VUA_SUBSCRIPTION_REQUESTFAILURE,
    VUA_SUBSCRIPTION_SERVERFAILURE,
    VUA_SUBSCRIPTION_GLOBALFAILURE,
    VUA_SUBSCRIPTION_NOTIFY,
    VUA_SUBSCRIPTION_RELEASED,
    VUA_IN_SUBSCRIPTION_NEW,
    VUA_IN_SUBSCRIPTION_RELEASED,
    VUA_NOTIFICATION_NOANSWER,
    VUA_NOTIFICATION_PROCEEDING,
    VUA_NOTIFICATION_ANSWERED,
    VUA_NOTIFICATION_REDIRECTED,
    VUA_NOTIFICATION_REQUESTFAILURE,
    VUA_NOTIFICATION_SERVERFAILURE,
    VUA_NOTIFICATION_GLOBALFAILURE,
    // Not an event but the number of them, 54, the last being 53; it must stay at the end.
    VUA_EVENT_COUNT
} vua_event_type_t;
// Pins one value in the call group, one in the subscription group and the total, so that inserting
// or removing an event stops the build. Swapping two events between the pinned ones would pass
// unnoticed.
static_assert(VUA_CALL_CLOSED == 25 && VUA_SUBSCRIPTION_NOTIFY == 43 && VUA_EVENT_COUNT == 54);

// An event owns copies of the messages it carries: it may be read after the
// transaction that raised it is gone.
struct vua_event_t {
    vua_event_type_t type;
    char textinfo[64];
    void *external_reference;
    // Not every event carries every message, so readers test the pointers before use, as
    // SipGet2xxMsgInfo4Sub does with request and response.
    vsip_message_t *request;
    vsip_message_t *response;
    vsip_message_t *ack;
    vsip_message_t *cancel;
    int tid;
    int did;
    int rid;
    int cid;
    // Compared with the id tables to find the key or account concerned. Below 0 there is none, and
    // readers must rule that out first because a free table slot is also -1.
    int sid;
    int nid;
    int aid;
    int ss_status;
    int ss_reason;
};

// Each option fixes what the untyped value pointer of vua_set_option has to point to, which the
// compiler cannot check. Numbering starts at 1, so 0 is no option.
typedef enum {
    VUA_OPT_UDP_KEEP_ALIVE = 1,
    VUA_OPT_UDP_LEARN_PORT = 2,
    VUA_OPT_SET_HTTP_TUNNEL_PORT = 3,
    VUA_OPT_SET_HTTP_TUNNEL_PROXY = 4,
    VUA_OPT_SET_HTTP_OUTBOUND_PROXY = 5,
    VUA_OPT_DONT_SEND_101 = 6,
    VUA_OPT_USE_RPORT = 7,
    VUA_OPT_SET_IPV4_FOR_GATEWAY = 8,
} vua_option;

struct vua_t {
    int forced_localip;
    // Holds 31 characters and the terminator.
    char user_agent[32];
    vua_call_t *j_calls;
    // Head of the live subscriptions. An id counts as valid exactly while a record here carries
    // it; is_valide_sid walks this list, and sip_subscribe.cpp also unlinks from it directly.
    vua_subscribe_t *j_subscribes;
    vua_notify_t *j_notifies;
    vsip_list_t j_transactions; // ownerless, waiting to be freed
    vua_reg_t *j_reg;
    vua_pub_t *j_pub;
    vsip_t *j_vsip;
    int j_stop_ua;
    // Filled by vua_event_add and read by vua_event_wait, so events are handled apart from the
    // code that raises them.
    vsip_fifo_t j_events;
    jauthinfo_t *authinfos;
    int32_t keep_alive;
    uint16_t learn_port;
    int dontsend_101;
    uint16_t use_rport;
    int remove_preloadedroute;
    int ipv6_enable;
};
// The single instance, open to the whole process. With no lock around it, touching its lists from
// another thread could break a walk in progress.
extern vua_t vua;

// Version text of the User-Agent header.
inline constexpr const char VUA_PROGRAM_VERSION[] = "1.0.3.60";
// Well inside a 32-bit int, whose largest value is 2147483647, so ids kept below it stay positive.
inline constexpr int VUA_ID_WRAP = 999000000;

// ---- list helpers (new elements go to the head) ----------------------------------

template <typename T> void vua_list_add(T *&head, T *el)
{
    // Overwrites both links, so an element must not be in a list when it is added. With A as head,
    // adding B gives B.next = A, A.parent = B and head = B.
    el->parent = nullptr;
    el->next = head;
    if (head)
        head->parent = el;
    // head is a reference: the caller's own list pointer moves, including from null when the list
    // was empty.
    head = el;
}

template <typename T> void vua_list_remove(T *&head, T *el)
{
    // A parent means the element is in the middle or at the end and is bypassed; without one it is
    // the head, which moves on. The comparison with head keeps an element that is in no list from
    // changing it.
    if (el->parent)
        el->parent->next = el->next;
    else if (head == el)
        head = el->next;
    if (el->next)
        el->next->parent = el->parent;
    // With the links cleared, a second removal of the same element does nothing. A loop that
    // removes must therefore save next beforehand. The element itself is not freed; that remains
    // with the caller.
    el->next = el->parent = nullptr;
}

// ---- start, options, wake-up -------------------------------------------------------

// The core's now: whole seconds of the stack's clock (tests set it).
time_t vua_now();
int vua_init();
// Frees every record, event, credential and the stack object (tests, tools).
void vua_release();
int vua_set_option(int opt, const void *value);
void vua_set_user_agent(const char *text);
int vua_force_masquerade_contact(const char *address);
void vua_enable_ipv6(int flag);
int vua_lock();
int vua_unlock();
void __vua_wakeup();
void __vua_wakeup_event();

// ---- transactions ---------------------------------------------------------------

int _vua_transaction_init(vsip_transaction_t **tr, vsip_fsm_type_t kind, vsip_t *stack, vsip_message_t *msg);
int vua_transaction_find(int tid, vsip_transaction_t **tr);
void vua_kill_transaction(vsip_list_t *list);
// Owner records of transactions.
jinfo_t *__vua_new_jinfo(vua_call_t *jc, vua_dialog_t *jd, vua_subscribe_t *js, vua_notify_t *jn);
void __vua_delete_jinfo(vsip_transaction_t *tr);
// Drops a transaction's owner and queues it for freeing.
void __vua_release_transaction(vsip_transaction_t *tr);

// ---- records --------------------------------------------------------------------

int vua_call_init(vua_call_t **call);
int vua_call_find(int cid, vua_call_t **call);
void vua_call_free(vua_call_t *call);
void __vua_call_remove_dialog_reference_in_call(vua_call_t *call, vua_dialog_t *dialog);

// A client's dialog needs just one message, while the server form below takes the request and the
// answer, since in SIP the server's own tag first appears in the answer.
int vua_dialog_init_as_uac(vua_dialog_t **dialog, vsip_message_t *message, int aid);
int vua_dialog_init_as_uas(vua_dialog_t **dialog, vsip_message_t *request, vsip_message_t *answer, int aid);
void vua_dialog_free(vua_dialog_t *dialog);
int vua_dialog_set_200ok(vua_dialog_t *dialog, vsip_message_t *answer);
void vua_dialog_set_state(vua_dialog_t *dialog, int state);
int vua_call_dialog_find(int did, vua_call_t **call, vua_dialog_t **dialog);
int vua_notify_dialog_find(int nid, vua_notify_t **notify, vua_dialog_t **dialog);
int vua_subscribe_dialog_find(int id, vua_subscribe_t **sub, vua_dialog_t **dialog);

int vua_subscribe_init(vua_subscribe_t **sub);
// sip_subscribe.cpp takes the record off j_subscribes with vua_list_remove before calling this;
// keep that order, as the links are part of the freed record.
void vua_subscribe_free(vua_subscribe_t *sub);
// Puts back a refresh period taken from the message, so a caller that wants none has to zero
// s_reg_period after the answer has been processed, not before.
int _vua_subscribe_set_refresh_interval(vua_subscribe_t *sub, vsip_message_t *msg);
int vua_subscribe_need_refresh(vua_subscribe_t *sub, vua_dialog_t *dialog, time_t now);

int vua_notify_init(vua_notify_t **notify, vsip_message_t *subscribe);
void vua_notify_free(vua_notify_t *notify);
int _vua_notify_set_refresh_interval(vua_notify_t *notify, vsip_message_t *subscribe);
void _vua_notify_add_expires_in_2XX_for_subscribe(vua_notify_t *notify, vsip_message_t *answer);

int vua_reg_init(vua_reg_t **reg, const char *from, const char *registrar, const char *contact);
void vua_reg_free(vua_reg_t *reg);
int _vua_reg_find(vua_reg_t **reg, vsip_transaction_t *tr);
int vua_reg_find_id(vua_reg_t **reg, int rid);

void vua_update();
// The id of a new registration.
int vua_next_reg_id();
// Tests: both id counters as at start.
void vua_ids_reset(int static_id, int reg_id);

// The searches take the call and the dialog because transactions sit in two places: single ones in
// the call record, further ones in the dialog's incoming and outgoing lists.
vsip_transaction_t *vua_find_last_inc_invite(vua_call_t *call, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_out_invite(vua_call_t *call, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_invite(vua_call_t *call, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_inc_transaction(vua_call_t *call, vua_dialog_t *dialog, const char *method);
vsip_transaction_t *vua_find_last_out_transaction(vua_call_t *call, vua_dialog_t *dialog, const char *method);
vsip_transaction_t *vua_find_last_transaction(vua_call_t *call, vua_dialog_t *dialog, const char *method);
vsip_transaction_t *vua_find_last_out_subscribe(vua_subscribe_t *sub, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_inc_notify(vua_subscribe_t *sub, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_inc_subscribe(vua_notify_t *notify, vua_dialog_t *dialog);
vsip_transaction_t *vua_find_last_out_notify(vua_notify_t *notify, vua_dialog_t *dialog);
int vua_remove_transaction_from_call(vsip_transaction_t *tr, vua_call_t *call);

// ---- events ---------------------------------------------------------------------

extern const char *const vua_event_texts[VUA_EVENT_COUNT];
int vua_event_init(vua_event_t **event, int type);
vua_event_t *vua_event_init_for_call(int type, vua_call_t *call, vua_dialog_t *dialog,
                                     vsip_transaction_t *tr);
vua_event_t *vua_event_init_for_subscribe(int type, vua_subscribe_t *sub, vua_dialog_t *dialog,
                                          vsip_transaction_t *tr);
vua_event_t *vua_event_init_for_notify(int type, vua_notify_t *notify, vua_dialog_t *dialog,
                                       vsip_transaction_t *tr);
vua_event_t *vua_event_init_for_reg(int type, vua_reg_t *reg, vsip_transaction_t *tr);
vua_event_t *vua_event_init_for_message(int type, vsip_transaction_t *tr);
// 0, or -1 when a message could not be copied (the event then lacks it).
int _vua_event_fill_messages(vua_event_t *event, vsip_transaction_t *tr);
void report_event(vua_event_t *event, vsip_message_t *message);
// Above 0 while the core reports an event: the core still holds its call.
extern int vua_reporting_depth;
// Calls the translator released while the core held them, freed once it
// no longer does (and by vua_release).
void vua_free_released_calls();
void report_call_event(int type, vua_call_t *call, vua_dialog_t *dialog, vsip_transaction_t *tr);
void report_options_event(int type, vsip_transaction_t *tr);
// Hands the event to the queue; whoever gets it from vua_event_wait ends its life with
// vua_event_free, which matters because the event owns copies of its messages.
int vua_event_add(vua_event_t *event);
vua_event_t *vua_event_wait(int seconds, int milliseconds);
void vua_event_free(vua_event_t *event);

// ---- credentials ----------------------------------------------------------------

int vua_add_authentication_info(const char *username, const char *userid, const char *password,
                                const char *ha1, const char *realm, jauthinfo_t **out);
// Looked up by user and realm together, because a digest challenge names the realm it wants
// credentials for, and one user may have different ones in several.
jauthinfo_t *vua_find_authentication_info(const char *username, const char *realm);

// ---- transport ------------------------------------------------------------------

// Every datagram of the core leaves through this (SipUdpSend; tests record).
using vua_udp_send_t = int (*)(int aid, uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort,
                               const void *data, unsigned length);
// clang-format off
#define VUA_HOOKS_SLOTS(X) \
    X(udp_send, std::remove_pointer_t<vua_udp_send_t>)
// A slot is declared by function type, as in int(char *out), so the slot list above strips the
// pointer from vua_udp_send_t.
HOOK_TABLE(VuaHooks, VUA_HOOKS_SLOTS);
// clang-format on
extern VuaHooks gVuaHooks;

// dest is a 32-bit address, so this path carries IPv4 only. aid goes along because the send hook
// takes the account as its first argument.
int _vua_sendto(char *data, int length, uint32_t dest, uint16_t port, int flags, int aid);
void _vua_send_keep_alive(int aid);
const char *_vua_transport_protocol(vsip_message_t *msg);
uint32_t vua_judge_addrinfo(const char *host);
int _vua_find_protocol(vsip_message_t *msg);
int vua_guess_ip_for_via(int family, char *out);
int _vua_get_srv_record(vsip_srv_record_t *record, const char *host, const char *proto);
int _vua_srv_lookup(vsip_transaction_t *tr, vsip_message_t *msg, vsip_srv_record_t *record);
// Pool text the caller frees with vsip_free.
char *strdup_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int setsockopt_ipv6only(int sock);
