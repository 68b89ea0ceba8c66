// The core record, start, options, wake-up, ids and the owner records of
// transactions.
#include "SIP/vua_answered.h"
#include "SIP/vua.h"

#include <cstdio>
#include <cstring>

#include "Cfg/CfgProduct.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_callbacks.h"

// Shared by all the code here and handed to the stack as its application context. vua_init() and
// vua_release() both wipe it completely, so options set earlier are lost and have to be set again.
vua_t vua;

namespace
{
int static_id = 1; // calls, subscriptions, notifications, dialogs
int reg_id = 1;    // registrations: a new one takes reg_id + 1
// True only after a complete vua_init(), so a failed start is not released by the next attempt.
bool vua_started = false;

int next_static_id()
{
    return static_id++;
}

// For owners whose dialog list is named s_dialogs; calls and notifications go through
// number_dialog_list() instead. A positive id is never changed while d_dialog is there, so ids
// already handed out stay valid.
template <typename T> void number_dialogs(T *owner)
{
    for (vua_dialog_t *d = owner->s_dialogs; d; d = d->next) {
        if (!d->d_dialog)
            d->d_id = -1;
        else if (d->d_id <= 0)
            d->d_id = next_static_id();
    }
}

void number_dialog_list(vua_dialog_t *list)
{
    for (vua_dialog_t *d = list; d; d = d->next) {
        // Without d_dialog the record is marked -1, which makes the clean-up remove it from a
        // call. Should d_dialog appear later, the id is still below 1 and a new number is given.
        if (!d->d_dialog)
            d->d_id = -1;
        else if (d->d_id <= 0)
            d->d_id = next_static_id();
    }
}
} // namespace

time_t vua_now()
{
    timeval tv{};
    vsip_gettime(&tv);
    return tv.tv_sec;
}

// The two counters are used differently: after (10, 20) the next dialog gets 10, but the next
// registration gets 21.
void vua_ids_reset(int s, int r)
{
    static_id = s;
    reg_id = r;
}

int vua_init()
{
    // Has to come before the memset, which would otherwise wipe the only pointers to the old
    // calls, transactions and stack.
    if (vua_started)
        vua_release();
    std::memset(&vua, 0, sizeof vua);
    char ua[128]; // the header keeps 31 characters of it
    std::snprintf(ua, sizeof ua, "%s %s%s V%s", CompanyStr, DeviceTypeStr, OEMTypeStr, VUA_PROGRAM_VERSION);
    // Must follow the memset, as the text is stored in the record itself.
    vua_set_user_agent(ua);
    vua.j_calls = nullptr;
    vua.j_reg = nullptr;
    vua.j_stop_ua = 0;
    vsip_list_init(&vua.j_transactions);
    if (vsip_init(&vua.j_vsip) != 0) {
        // Cleared so that a later vua_release() skips the stack part.
        vua.j_vsip = nullptr;
        VSIP_TRACE(VSIP_ERROR, "Sip: Cannot initialize vsip!\n");
        return -1;
    }
    vsip_set_application_context(vua.j_vsip, &vua);
    vua_set_callbacks(vua.j_vsip);
    vsip_fifo_init(&vua.j_events);
    vua.use_rport = 0;
    vua.remove_preloadedroute = 1;
    vua_started = true;
    return 0;
}

// Owners go first, then queued events, then transactions and finally the stack. Each list is
// emptied from its head, unlinking an element before freeing it.
void vua_release()
{
    vua_answered_clear();
    vua_free_released_calls();
    while (vua.j_calls) {
        vua_call_t *c = vua.j_calls;
        vua_list_remove(vua.j_calls, c);
        vua_call_free(c);
    }
    while (vua.j_subscribes) {
        vua_subscribe_t *s = vua.j_subscribes;
        vua_list_remove(vua.j_subscribes, s);
        vua_subscribe_free(s);
    }
    while (vua.j_notifies) {
        vua_notify_t *n = vua.j_notifies;
        vua_list_remove(vua.j_notifies, n);
        vua_notify_free(n);
    }
    while (vua.j_reg) {
        vua_reg_t *r = vua.j_reg;
        vua_list_remove(vua.j_reg, r);
        vua_reg_free(r);
    }
    while (vua.j_pub) {
        vua_pub_t *p = vua.j_pub;
        vua_list_remove(vua.j_pub, p);
        vsip_free(p);
    }
    while (vua.authinfos) {
        jauthinfo_t *a = vua.authinfos;
        vua_list_remove(vua.authinfos, a);
        vsip_free(a);
    }
    while (vua_event_t *e = static_cast<vua_event_t *>(vsip_fifo_tryget(&vua.j_events)))
        vua_event_free(e);
    // Queued transactions first, then whatever the stack still lists.
    while (vsip_list_size(&vua.j_transactions) > 0) {
        auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(&vua.j_transactions, 0));
        vsip_list_remove(&vua.j_transactions, 0);
        __vua_delete_jinfo(tr);
        vsip_transaction_free(tr);
    }
    if (vua.j_vsip) {
        // Picks up transactions the stack still lists, one list per state machine. The stack has
        // to outlive them, since freeing a transaction unlinks it from these lists.
        vsip_list_t *lists[] = {&vua.j_vsip->vsip_ict_transactions, &vua.j_vsip->vsip_ist_transactions,
                                &vua.j_vsip->vsip_nict_transactions, &vua.j_vsip->vsip_nist_transactions};
        for (vsip_list_t *l : lists) {
            while (vsip_list_size(l) > 0) {
                auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(l, 0));
                __vua_delete_jinfo(tr);
                vsip_transaction_free(tr); // takes it out of the list
            }
        }
        vsip_release(vua.j_vsip);
    }
    std::memset(&vua, 0, sizeof vua);
    vua_started = false;
    static_id = 1;
    reg_id = 1;
}

// value points to an int, not to the setting's own type. Null and unknown options change nothing
// and still return 0.
int vua_set_option(int opt, const void *value)
{
    if (!value)
        return 0;
    switch (opt) {
    case VUA_OPT_UDP_KEEP_ALIVE:
        vua.keep_alive = *static_cast<const int32_t *>(value);
        break;
    case VUA_OPT_UDP_LEARN_PORT:
        // Only the low 16 bits are kept, as for VUA_OPT_USE_RPORT.
        vua.learn_port = static_cast<uint16_t>(*static_cast<const int *>(value));
        break;
    case VUA_OPT_DONT_SEND_101:
        vua.dontsend_101 = *static_cast<const int *>(value);
        break;
    case VUA_OPT_USE_RPORT:
        vua.use_rport = static_cast<uint16_t>(*static_cast<const int *>(value));
        break;
    default:
        break;
    }
    return 0;
}

void vua_set_user_agent(const char *text)
{
    if (text)
        vsip_set(vua.user_agent, text);
}

int vua_force_masquerade_contact(const char *)
{
    return 0;
}
void vua_enable_ipv6(int flag)
{
    vua.ipv6_enable = flag;
}
// Takes no lock, so calling it doesn't keep another task out.
int vua_lock()
{
    return 0;
}
int vua_unlock()
{
    return 0;
}
void __vua_wakeup_event() {}

void __vua_wakeup()
{
    // A non-zero count means a wake-up is already on its way, so this one is only counted. No
    // further message is sent until the count is back at 0.
    if (HasSendNeedExeEventFlag != 0) {
        ++HasSendNeedExeEventFlag;
        return;
    }
    const BYTE one = 1;
    if (APMsg(SIPNeedExeEvent, &one, 1, SIPProPID) != ROS_OK) {
        zv_printf("APMsg SIPNeedExeEvent fail!\n");
        // The count stays 0 after a failed send, so the next call tries again.
        return;
    }
    ++HasSendNeedExeEventFlag;
}

// ---- transactions -------------------------------------------------------------

int _vua_transaction_init(vsip_transaction_t **tr, vsip_fsm_type_t kind, vsip_t *stack, vsip_message_t *msg)
{
    return vsip_transaction_init(tr, kind, stack, msg);
}

// Searches the ownerless list only; a transaction still held by a call or dialog is not found. On
// a miss *tr is null and the result is -1.
int vua_transaction_find(int tid, vsip_transaction_t **tr)
{
    *tr = nullptr;
    VSIP_LIST_FOR(n, &vua.j_transactions)
    {
        auto *t = static_cast<vsip_transaction_t *>(n->element);
        if (t->transactionid == tid) {
            *tr = t;
            return 0;
        }
    }
    return -1;
}

// Returns null when memory runs out. All four owners are written because the memory does not come
// zeroed.
jinfo_t *__vua_new_jinfo(vua_call_t *jc, vua_dialog_t *jd, vua_subscribe_t *js, vua_notify_t *jn)
{
    auto *j = static_cast<jinfo_t *>(vsip_malloc(sizeof(jinfo_t)));
    if (!j)
        return nullptr;
    j->jc = jc;
    j->jd = jd;
    j->js = js;
    j->jn = jn;
    return j;
}

void __vua_delete_jinfo(vsip_transaction_t *tr)
{
    if (!tr)
        return;
    void *j = vsip_transaction_get_your_instance(tr);
    // Detached before the free, so the transaction never points at a freed record.
    vsip_transaction_set_your_instance(tr, nullptr);
    vsip_free(j);
}

// Hands the transaction to the ownerless list, where vua_release_terminated_calls() frees it
// later. It must be out of its former list by then.
void __vua_release_transaction(vsip_transaction_t *tr)
{
    if (!tr)
        return;
    __vua_delete_jinfo(tr);
    vsip_list_add(&vua.j_transactions, tr, 0);
}

// For lists their owners should already have emptied. Leftovers are logged and freed at once
// instead of joining the ownerless list.
void vua_kill_transaction(vsip_list_t *list)
{
    if (!list)
        return;
    if (vsip_list_size(list) > 0)
        VSIP_TRACE(VSIP_BUG, "module sfp: sip_kill_transaction transaction should be released by modules!\n");
    while (vsip_list_size(list) > 0) {
        auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(list, 0));
        vsip_list_remove(list, 0);
        __vua_delete_jinfo(tr);
        vsip_transaction_free(tr);
    }
}

// ---- numbering ------------------------------------------------------------------

void vua_update()
{
    // Tested once per pass, so the ids given below may run somewhat past VUA_ID_WRAP.
    if (static_id > VUA_ID_WRAP)
        static_id = 1;
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        // 0 or less marks a record as not yet numbered; until this pass, out-of-transaction
        // responses are not matched to such a call.
        if (c->c_id <= 0)
            c->c_id = next_static_id();
        number_dialog_list(c->c_dialogs);
    }
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
        if (s->s_id <= 0)
            s->s_id = next_static_id();
        number_dialogs(s);
    }
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next) {
        if (n->n_id <= 0)
            n->n_id = next_static_id();
        number_dialog_list(n->n_dialogs);
    }
}

int vua_next_reg_id()
{
    if (reg_id > VUA_ID_WRAP)
        reg_id = 1;
    // Incremented before use: both after a start and after a wrap the first id is 2.
    return ++reg_id;
}
