// Calls, dialogs, subscriptions, notifications and registrations: their
// life, finders and the lookups of their newest transactions.
#include "SIP/vua.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{

// Creates, frees and searches the records that hang off the lists in the global vua. A call,
// subscription or notification owns a chain of dialogs, and a dialog owns one list of incoming and
// one of outgoing transactions. Freeing an owner frees its dialogs but passes the transactions on
// to __vua_release_transaction. It does not unlink the owner from its global list, so the caller
// does that first. Lookups that take an owner look in the dialog first and then fall back to the
// transaction slot of the owner. Records come from vsip_malloc without a constructor, and the init
// functions leave the fields they do not set as the allocator delivers them.
template <typename T> T *alloc_record()
{
    return static_cast<T *>(vsip_malloc(sizeof(T)));
}

// Moves every transaction of a list to the ownerless list.
void release_list(vsip_list_t *list)
{
    // Index 0 is taken each time because a removal shifts the rest down. The transaction leaves
    // the list before it is released, so the dialog no longer refers to it by then.
    while (vsip_list_size(list) > 0) {
        auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(list, 0));
        vsip_list_remove(list, 0);
        __vua_release_transaction(tr);
    }
}

// head is a reference, so unlinking updates the owner's own field. Each dialog is unlinked before
// it is freed, because its next pointer dies with it.
void free_dialogs(vua_dialog_t *&head)
{
    while (head) {
        vua_dialog_t *d = head;
        vua_list_remove(head, d);
        vua_dialog_free(d);
    }
}

// Compares the method of the CSeq stored in the transaction. A null transaction matches nothing.
bool method_is(const vsip_transaction_t *tr, const char *method, bool ignore_case)
{
    if (!tr)
        return false;
    const char *m = tr->cseq.method;
    return ignore_case ? vsip_strcasecmp(m, method) == 0 : std::strcmp(m, method) == 0;
}

// Stops at the first match, so the result is the newest only while new transactions are put at the
// front of the list. Returns null when none matches.
vsip_transaction_t *newest_in(const vsip_list_t *list, const char *method, bool ignore_case)
{
    VSIP_LIST_FOR(n, list)
    {
        auto *tr = static_cast<vsip_transaction_t *>(n->element);
        if (method_is(tr, method, ignore_case))
            return tr;
    }
    return nullptr;
}

// The incoming one when strictly younger than the outgoing one, or alone.
vsip_transaction_t *younger(vsip_transaction_t *inc, vsip_transaction_t *out)
{
    // On equal birth times the outgoing transaction wins: 100 against 100 gives out, 101 against
    // 100 gives inc. With both null the result is null.
    if (inc && (!out || inc->birth_time > out->birth_time))
        return inc;
    return out;
}

// Finds the element by address and counts positions along the way, since vsip_list_remove wants an
// index. It returns right after the removal, because the node the loop stands on is no longer in
// the list.
bool list_remove_element(vsip_list_t *list, const void *el)
{
    int pos = 0;
    VSIP_LIST_FOR(n, list)
    {
        if (n->element == el) {
            vsip_list_remove(list, pos);
            return true;
        }
        ++pos;
    }
    return false;
}

// Both lists are initialised here so that vua_dialog_free can walk them even on a dialog that
// never got a transaction. The id stays -1 until one is assigned, and the caller attaches
// d_dialog.
vua_dialog_t *new_dialog(int aid)
{
    auto *d = alloc_record<vua_dialog_t>();
    if (!d)
        return nullptr;
    d->d_id = -1;
    d->d_STATE = 0;
    d->d_timer = vua_now();
    d->d_count = 0;
    d->aid = aid;
    vsip_list_init(&d->d_inc_trs);
    vsip_list_init(&d->d_out_trs);
    return d;
}

} // namespace

// ---- calls ------------------------------------------------------------------------

int vua_call_init(vua_call_t **call)
{
    *call = alloc_record<vua_call_t>();
    if (!*call)
        return -1;
    (*call)->c_id = -1;
    return 0;
}

// Linear search by id. On a miss *call is set to null, so an old pointer of the caller does not
// survive.
int vua_call_find(int cid, vua_call_t **call)
{
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        if (c->c_id == cid) {
            *call = c;
            return 0;
        }
    }
    *call = nullptr;
    return -1;
}

// The call must already be out of vua.j_calls, or the list would keep a dangling entry.
// Transactions kept in the dialogs go with free_dialogs, and the four slots of the call itself are
// released one by one.
void vua_call_free(vua_call_t *call)
{
    if (!call)
        return;
    vsip_message_free(call->response_auth);
    free_dialogs(call->c_dialogs);
    __vua_release_transaction(call->c_inc_tr);
    __vua_release_transaction(call->c_out_tr);
    __vua_release_transaction(call->c_inc_options_tr);
    __vua_release_transaction(call->c_out_options_tr);
    vsip_free(call);
}

// To be used when a dialog goes away while its call lives on: the jinfo_t of the call's two main
// transactions would otherwise still point to it. The jinfo_t itself stays attached. Transactions
// in the dialog's own lists are not visited.
void __vua_call_remove_dialog_reference_in_call(vua_call_t *call, vua_dialog_t *dialog)
{
    if (!call)
        return;
    for (vsip_transaction_t *tr : {call->c_inc_tr, call->c_out_tr}) {
        if (!tr)
            continue;
        auto *j = static_cast<jinfo_t *>(vsip_transaction_get_your_instance(tr));
        if (j && j->jd == dialog)
            j->jd = nullptr;
    }
}

// ---- dialogs ------------------------------------------------------------------------

int vua_dialog_init_as_uac(vua_dialog_t **dialog, vsip_message_t *message, int aid)
{
    *dialog = nullptr;
    if (!message)
        return -1;
    vsip_dialog_t *sd = nullptr;
    // A response opens the dialog in the usual way. A request from the peer can open it too, such
    // as a NOTIFY that overtakes the answer to our SUBSCRIBE.
    int r = MSG_IS_RESPONSE(message)
                ? vsip_dialog_init_as_uac(&sd, message)
                : vsip_dialog_init_as_uac_with_remote_request(&sd, message, (uint32_t)-1);
    if (r != 0)
        return -1;
    // Until it is stored in d_dialog, sd belongs to this function and has to be freed on the way
    // out.
    vua_dialog_t *d = new_dialog(aid);
    if (!d) {
        vsip_dialog_free(sd);
        return -1;
    }
    sd->aid = aid;
    d->d_dialog = sd;
    *dialog = d;
    return 0;
}

int vua_dialog_init_as_uas(vua_dialog_t **dialog, vsip_message_t *request, vsip_message_t *answer, int aid)
{
    *dialog = nullptr;
    vsip_dialog_t *sd = nullptr;
    // The tests run left to right, so a null request or answer never reaches the library. After
    // any failure *dialog is null.
    if (!request || !answer || vsip_dialog_init_as_uas(&sd, request, answer) != 0)
        return -1;
    vua_dialog_t *d = new_dialog(aid);
    if (!d) {
        vsip_dialog_free(sd);
        return -1;
    }
    sd->aid = aid;
    d->d_dialog = sd;
    *dialog = d;
    return 0;
}

// The caller unlinks the dialog from its owner first, as free_dialogs does. The transactions
// outlive the dialog on the ownerless list, while the stored 200 and ACK belong to it and are
// freed here.
void vua_dialog_free(vua_dialog_t *dialog)
{
    if (!dialog)
        return;
    release_list(&dialog->d_inc_trs);
    release_list(&dialog->d_out_trs);
    vsip_message_free(dialog->d_200Ok);
    vsip_message_free(dialog->d_ack);
    vsip_dialog_free(dialog->d_dialog);
    vsip_free(dialog);
    vua_update();
}

// Keeps a private copy of the 200 for vua_retransmit_lost200ok and restarts its timer and count.
// The answer itself stays with the caller.
int vua_dialog_set_200ok(vua_dialog_t *dialog, vsip_message_t *answer)
{
    if (!dialog || !answer)
        return -1;
    vsip_message_free(dialog->d_200Ok);
    // Cleared before the clone is tried, so a failure leaves null rather than a pointer to the
    // freed message, and the resend pass then skips this dialog.
    dialog->d_200Ok = nullptr;
    dialog->d_timer = vua_now() + 1;
    dialog->d_count = 0;
    auto *copy = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
    if (!copy || vsip_message_clone(answer, copy) != 0)
        return -1; // the clone freed copy on failure
    dialog->d_200Ok = copy;
    return 0;
}

void vua_dialog_set_state(vua_dialog_t *dialog, int state)
{
    if (dialog)
        dialog->d_STATE = state;
}

int vua_call_dialog_find(int did, vua_call_t **call, vua_dialog_t **dialog)
{
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        for (vua_dialog_t *d = c->c_dialogs; d; d = d->next) {
            if (d->d_id == did) {
                *call = c;
                *dialog = d;
                return 0;
            }
        }
    }
    *call = nullptr;
    *dialog = nullptr;
    return -1;
}

// The number is compared with the ids of the dialogs, not with n_id of the notification.
int vua_notify_dialog_find(int nid, vua_notify_t **notify, vua_dialog_t **dialog)
{
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next) {
        for (vua_dialog_t *d = n->n_dialogs; d; d = d->next) {
            if (d->d_id == nid) {
                *notify = n;
                *dialog = d;
                return 0;
            }
        }
    }
    *notify = nullptr;
    *dialog = nullptr;
    return -1;
}

// The id may name a subscription or one of its dialogs. When it names the subscription the result
// is 0 with *dialog null, so callers must test the dialog even on success.
int vua_subscribe_dialog_find(int id, vua_subscribe_t **sub, vua_dialog_t **dialog)
{
    *sub = nullptr;
    *dialog = nullptr;
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
        if (s->s_id == id) {
            *sub = s;
            return 0;
        }
        for (vua_dialog_t *d = s->s_dialogs; d; d = d->next) {
            if (d->d_id == id) {
                *sub = s;
                *dialog = d;
                return 0;
            }
        }
    }
    return -1;
}

// ---- subscriptions and notifications --------------------------------------------------

int vua_subscribe_init(vua_subscribe_t **sub)
{
    *sub = alloc_record<vua_subscribe_t>();
    if (!*sub)
        return -1;
    (*sub)->s_id = -1;
    return 0;
}

void vua_subscribe_free(vua_subscribe_t *sub)
{
    if (!sub)
        return;
    free_dialogs(sub->s_dialogs);
    __vua_release_transaction(sub->s_inc_tr);
    __vua_release_transaction(sub->s_out_tr);
    vsip_free(sub);
}

// Turns the Expires header into s_reg_period: no header gives 3600, "7200" gives 7200, "4000000"
// is cut to 3888000, and a value without a leading digit gives 0, which refresh_subscription takes
// as no refresh.
int _vua_subscribe_set_refresh_interval(vua_subscribe_t *sub, vsip_message_t *msg)
{
    if (!sub || !msg)
        return -1;
    vsip_header_t *exp = nullptr;
    vsip_message_header_get_byname(msg, "expires", 0, &exp);
    if (!exp) {
        sub->s_reg_period = 3600;
        return 0;
    }
    constexpr uint32_t cap = 3888000; // 45 days
    const char *v = exp->hvalue;
    while (*v == ' ' || *v == '\t')
        ++v;
    // A negative number counts as the longest period, not as zero.
    if (*v == '-') {
        sub->s_reg_period = cap;
        return 0;
    }
    unsigned long long n = 0;
    bool digits = false;
    for (; *v >= '0' && *v <= '9'; ++v) {
        digits = true;
        // Accumulation stops once n is past 32 bits, though the remaining digits are still read.
        // The largest n can get is 42949672959, so a very long number cannot overflow and still
        // ends at the cap.
        if (n <= 0xFFFFFFFFull)
            n = n * 10 + static_cast<unsigned>(*v - '0');
    }
    if (!digits)
        sub->s_reg_period = 0;
    else
        sub->s_reg_period = n > cap ? cap : static_cast<uint32_t>(n);
    return 0;
}

// Returns 0 when a refresh is due and -1 when it is not or nothing was ever sent. The age is that
// of the dialog's newest outgoing transaction, or of s_out_tr when the dialog has none. With a
// period of 3600, an age of 3599 is not yet due and 3600 is.
int vua_subscribe_need_refresh(vua_subscribe_t *sub, vua_dialog_t *dialog, time_t now)
{
    if (!sub)
        return -1;
    vsip_transaction_t *tr =
        dialog ? static_cast<vsip_transaction_t *>(vsip_list_get(&dialog->d_out_trs, 0)) : nullptr;
    if (!tr)
        tr = sub->s_out_tr;
    if (!tr)
        return -1;
    const long age = static_cast<long>(now - tr->birth_time);
    return age > static_cast<long>(sub->s_reg_period - 1u) ? 0 : -1;
}

int vua_notify_init(vua_notify_t **notify, vsip_message_t *subscribe)
{
    *notify = nullptr;
    // Without a host in both To and Contact the SUBSCRIBE is refused, since n_uri is built from
    // that Contact.
    if (!subscribe || !subscribe->to.url.host[0])
        return -1;
    auto *c = static_cast<vsip_contact_t *>(vsip_list_get(&subscribe->contacts, 0));
    if (!c || !c->url.host[0])
        return -1;
    auto *n = alloc_record<vua_notify_t>();
    if (!n)
        return -1;
    char uri[256];
    // The record already exists at this point, so a URI that cannot be written out has to give it
    // back.
    if (vsip_uri_to_str(&c->url, uri, sizeof uri) != 0) {
        vsip_free(n);
        return -1;
    }
    n->n_id = -1;
    vsip_set(n->n_uri, uri);
    *notify = n;
    return 0;
}

void vua_notify_free(vua_notify_t *notify)
{
    if (!notify)
        return;
    free_dialogs(notify->n_dialogs);
    __vua_release_transaction(notify->n_inc_tr);
    __vua_release_transaction(notify->n_out_tr);
    vsip_free(notify);
}

// Stores an absolute end time, not a duration: at time 1000 an Expires of 300 gives 1300. A
// missing header and a value of -1 both mean 600 seconds, here 1600.
int _vua_notify_set_refresh_interval(vua_notify_t *notify, vsip_message_t *subscribe)
{
    if (!notify || !subscribe)
        return -1;
    const time_t now = vua_now();
    vsip_header_t *exp = nullptr;
    vsip_message_header_get_byname(subscribe, "expires", 0, &exp);
    const int v = exp ? vsip_atoi(exp->hvalue) : -1;
    notify->n_ss_expires = now + (v == -1 ? 600 : v);
    return 0;
}

void _vua_notify_add_expires_in_2XX_for_subscribe(vua_notify_t *notify, vsip_message_t *answer)
{
    if (!notify || !answer)
        return;
    // The answer carries the time that is left, not the time asked for: an end of 1300 seen at
    // 1010 gives "290". Once the end has passed, the prepared "0" goes out.
    const time_t left = notify->n_ss_expires - vua_now();
    char text[24] = "0";
    if (left > 0)
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(left));
    vsip_message_set_header(answer, "Expires", text);
}

// ---- registrations ----------------------------------------------------------------------

int vua_reg_init(vua_reg_t **reg, const char *from, const char *registrar, const char *contact)
{
    *reg = alloc_record<vua_reg_t>();
    if (!*reg)
        return -1;
    vua_reg_t *r = *reg;
    // A registration gets its id at once, while the other records start at -1 and are numbered
    // later.
    r->r_id = vua_next_reg_id();
    r->r_reg_period = 3600;
    if (from)
        vsip_set(r->r_aor, from);
    if (registrar)
        vsip_set(r->r_registrar, registrar);
    if (contact)
        vsip_set(r->r_contact, contact);
    return 0;
}

void vua_reg_free(vua_reg_t *reg)
{
    if (!reg)
        return;
    if (vsip_transaction_t *tr = reg->r_last_tr) {
        // The state only chooses the trace text. The transaction is released either way.
        const state_t s = tr->state;
        if (s == ICT_TERMINATED || s == IST_TERMINATED || s == NICT_TERMINATED || s == NIST_TERMINATED)
            VSIP_TRACE(VSIP_INFO2, "Release a terminated transaction\n");
        else
            VSIP_TRACE(VSIP_INFO2, "Release a non-terminated transaction\n");
        __vua_release_transaction(tr);
    }
    vsip_free(reg);
}

int _vua_reg_find(vua_reg_t **reg, vsip_transaction_t *tr)
{
    for (vua_reg_t *r = vua.j_reg; r; r = r->next) {
        // Only the latest transaction of a registration is known here, so an older one is not
        // found. The test of tr keeps a null argument from matching a registration that has sent
        // nothing yet.
        if (tr && r->r_last_tr == tr) {
            *reg = r;
            return 0;
        }
    }
    *reg = nullptr;
    return -1;
}

int vua_reg_find_id(vua_reg_t **reg, int rid)
{
    *reg = nullptr;
    // Zero and negative numbers are not valid registration ids and are refused without a search.
    if (rid <= 0)
        return -1;
    for (vua_reg_t *r = vua.j_reg; r; r = r->next) {
        if (r->r_id == rid) {
            *reg = r;
            return 0;
        }
    }
    return -1;
}

// ---- transaction lookups ------------------------------------------------------------------

vsip_transaction_t *vua_find_last_inc_invite(vua_call_t *call, vua_dialog_t *dialog)
{
    // An INVITE inside the dialog comes before the one kept in the call. The method is compared
    // with case, as SIP defines it.
    if (dialog)
        if (vsip_transaction_t *tr = newest_in(&dialog->d_inc_trs, "INVITE", false))
            return tr;
    return call ? call->c_inc_tr : nullptr;
}

vsip_transaction_t *vua_find_last_out_invite(vua_call_t *call, vua_dialog_t *dialog)
{
    if (!call && !dialog)
        return nullptr;
    if (dialog)
        if (vsip_transaction_t *tr = newest_in(&dialog->d_out_trs, "INVITE", false))
            return tr;
    return call ? call->c_out_tr : nullptr;
}

vsip_transaction_t *vua_find_last_invite(vua_call_t *call, vua_dialog_t *dialog)
{
    // When both directions have an INVITE the later one counts, and the outgoing one on a tie.
    return younger(vua_find_last_inc_invite(call, dialog), vua_find_last_out_invite(call, dialog));
}

vsip_transaction_t *vua_find_last_inc_transaction(vua_call_t *, vua_dialog_t *dialog, const char *method)
{
    if (!dialog || !method)
        return nullptr;
    // The call is not consulted: without a dialog there is no result, unlike with the INVITE
    // lookups. The case of the method is ignored here.
    return newest_in(&dialog->d_inc_trs, method, true);
}

vsip_transaction_t *vua_find_last_out_transaction(vua_call_t *, vua_dialog_t *dialog, const char *method)
{
    if (!dialog || !method)
        return nullptr;
    return newest_in(&dialog->d_out_trs, method, true);
}

vsip_transaction_t *vua_find_last_transaction(vua_call_t *call, vua_dialog_t *dialog, const char *method)
{
    return younger(vua_find_last_inc_transaction(call, dialog, method),
                   vua_find_last_out_transaction(call, dialog, method));
}

vsip_transaction_t *vua_find_last_out_subscribe(vua_subscribe_t *sub, vua_dialog_t *dialog)
{
    if (dialog)
        if (vsip_transaction_t *tr = newest_in(&dialog->d_out_trs, "SUBSCRIBE", false))
            return tr;
    return sub ? sub->s_out_tr : nullptr;
}

vsip_transaction_t *vua_find_last_inc_notify(vua_subscribe_t *, vua_dialog_t *dialog)
{
    // There is no slot to fall back on for a NOTIFY, so a null dialog gives null.
    return dialog ? newest_in(&dialog->d_inc_trs, "NOTIFY", false) : nullptr;
}

vsip_transaction_t *vua_find_last_inc_subscribe(vua_notify_t *notify, vua_dialog_t *dialog)
{
    if (dialog)
        if (vsip_transaction_t *tr = newest_in(&dialog->d_inc_trs, "SUBSCRIBE", false))
            return tr;
    return notify ? notify->n_inc_tr : nullptr;
}

vsip_transaction_t *vua_find_last_out_notify(vua_notify_t *, vua_dialog_t *dialog)
{
    return dialog ? newest_in(&dialog->d_out_trs, "NOTIFY", false) : nullptr;
}

// Unlinks the transaction from the first place that holds it: incoming slot, incoming lists,
// outgoing slot, outgoing lists. It is not freed, so the caller is left to dispose of it. A null
// argument ends in the same trace and -1 as a transaction that is not found.
int vua_remove_transaction_from_call(vsip_transaction_t *tr, vua_call_t *call)
{
    if (call && tr) {
        if (call->c_inc_tr == tr) {
            call->c_inc_tr = nullptr;
            return 0;
        }
        for (vua_dialog_t *d = call->c_dialogs; d; d = d->next)
            if (list_remove_element(&d->d_inc_trs, tr))
                return 0;
        if (call->c_out_tr == tr) {
            call->c_out_tr = nullptr;
            return 0;
        }
        for (vua_dialog_t *d = call->c_dialogs; d; d = d->next)
            if (list_remove_element(&d->d_out_trs, tr))
                return 0;
    }
    VSIP_TRACE(VSIP_BUG, "Sip: No information.\n");
    return -1;
}
