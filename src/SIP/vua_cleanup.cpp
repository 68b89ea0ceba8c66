// Answers without a transaction (2xx retransmissions and second branches)
// and the clean-up of finished transactions, dialogs, calls and
// registrations.
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_answered.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_callbacks.h"
#include "SIP/vua_incoming.h"

namespace
{

// Whole seconds since the transaction was created. The result is signed, so a birth_time ahead of
// the clock gives a negative age, which counts as young in every timeout test below.
long age(const vsip_transaction_t *tr)
{
    return static_cast<long>(vua_now() - tr->birth_time);
}

// Returns a pointer into the header's own parameter list: don't free it or use it after the
// message is freed. A header with no tag gives nullptr, so callers test before comparing.
const char *tag_of(const vsip_from_t *f)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(&f->gen_params, "tag", &p) == 0 ? p->gvalue : nullptr;
}

// Looks at the topmost Via only. A null message, a missing Via and an empty protocol all give
// "UDP", which lets the BYE code below pass an INVITE that may be null.
const char *via_transport(const vsip_message_t *m)
{
    auto *v = m ? static_cast<vsip_via_t *>(vsip_list_get(&m->vias, 0)) : nullptr;
    return v && v->protocol[0] ? v->protocol : "UDP";
}

// Sends without a transaction, so nothing here repeats the message if it gets lost. The caller
// still owns m afterwards; the stored ACK is sent again and again this way.
void send_out(vsip_message_t *m, int aid)
{
    cb_snd_message(nullptr, m, nullptr, 0, -1, aid);
}

// Out of the stack and the list, onto the ownerless list.
void release_from(vsip_list_t *list, int pos, vsip_transaction_t *tr)
{
    // pos must be the index of tr in list, since the list removal goes by position alone. The node
    // is gone afterwards, so a caller walking the list has to stop. The transaction itself lives
    // on until the last walk of vua_release_terminated_calls() frees it.
    vsip_remove_transaction(vua.j_vsip, tr);
    vsip_list_remove(list, pos);
    __vua_release_transaction(tr);
}

// The event is reported after unlinking but before the free, because it still needs the call and
// its dialog. d may be null for a call that has no dialog left. Callers must not touch c
// afterwards.
void release_call(vua_call_t *c, vua_dialog_t *d)
{
    vua_list_remove(vua.j_calls, c);
    report_call_event(VUA_CALL_RELEASED, c, d, nullptr);
    vua_call_free(c);
    __vua_wakeup();
}

// The call's own reference to the dialog goes first, so that it never points at freed memory. The
// call stays in the list even when this was its last dialog; the second loop of
// vua_release_terminated_calls() decides on it.
void remove_dialog(vua_call_t *c, vua_dialog_t *d)
{
    __vua_call_remove_dialog_reference_in_call(c, d);
    vua_list_remove(c->c_dialogs, d);
    vua_dialog_free(d);
}

// done -1: any state counts as unfinished.
bool unfinished(const vsip_transaction_t *t, int done)
{
    return t && static_cast<int>(t->state) != done;
}

// 0 when the dialog still has a pending transaction.
int pending_exists(vua_call_t *c, vua_dialog_t *d)
{
    // Each probe pairs the latest transaction of a kind with the state that ends it. An incoming
    // REFER has -1, so even a terminated one holds the dialog until it is older than 180 s.
    struct Probe {
        vsip_transaction_t *tr;
        int done;
        bool stale_release; // BYE and REFER: taken out when older than 180 s
    } probes[] = {
        {vua_find_last_inc_transaction(c, d, "BYE"), NIST_TERMINATED, true},
        {vua_find_last_out_transaction(c, d, "BYE"), NICT_TERMINATED, true},
        {vua_find_last_inc_invite(c, d), IST_TERMINATED, false},
        {vua_find_last_out_invite(c, d), ICT_TERMINATED, false},
        {vua_find_last_inc_transaction(c, d, "REFER"), -1, true},
        {vua_find_last_out_transaction(c, d, "REFER"), NICT_TERMINATED, true},
    };
    // The first unfinished transaction aged 180 s or less ends the search and keeps the dialog.
    // From 181 s on it no longer counts: a BYE or REFER is handed over for freeing, while an
    // INVITE stays in place for release_aborted_calls() to judge.
    for (const Probe &p : probes) {
        if (!unfinished(p.tr, p.done))
            continue;
        if (age(p.tr) <= 180)
            return 0;
        if (p.stale_release) {
            // Taken out of the stack and the call before the release, which links the transaction
            // into the ownerless list.
            vsip_remove_transaction(vua.j_vsip, p.tr);
            vua_remove_transaction_from_call(p.tr, c);
            __vua_release_transaction(p.tr);
        }
    }
    return -1;
}

// Releases at most one transaction and returns 0, or -1 if none qualified. It has to stop there
// because the node under the iterator has been removed. The end state depends on direction and
// method: IST or ICT for INVITE, NIST or NICT for the rest.
int release_one(vsip_list_t *list, vsip_transaction_t *keep, bool incoming, int did)
{
    int pos = 0;
    VSIP_LIST_FOR(n, list)
    {
        auto *t = static_cast<vsip_transaction_t *>(n->element);
        const bool invite = std::strcmp(t->cseq.method, "INVITE") == 0;
        const bool done = invite ? t->state == (incoming ? IST_TERMINATED : ICT_TERMINATED)
                                 : t->state == (incoming ? NIST_TERMINATED : NICT_TERMINATED);
        // The head of the list and the latest INVITE are kept whatever their state. For example, a
        // terminated OPTIONS at position 1 stays at an age of 10 s and goes at 11 s.
        if (pos > 0 && t != keep && done && age(t) > 10) {
            VSIP_TRACE(VSIP_INFO2,
                       incoming ? (invite ? "Sip: release INVITE server transaction (did=%i)\n"
                                          : "Sip: releaase non-INVITE server transaction (did=%i)\n")
                                : (invite ? "Sip: release INVITE client transaction (did=%i)\n"
                                          : "Sip: release non INVITE client transaction (did=%i)\n"),
                       did);
            release_from(list, pos, t);
            return 0;
        }
        // Has to advance with the iterator for every node kept, or release_from() would unlink the
        // wrong one.
        ++pos;
    }
    return -1;
}

// Both lists are tried even if the first gave something up, so one pass can release two
// transactions. A 0 makes the caller leave this dialog alone until the next pass.
int release_finished_transactions(vua_call_t *c, vua_dialog_t *d)
{
    const int a = release_one(&d->d_inc_trs, vua_find_last_inc_invite(c, d), true, d->d_id);
    const int b = release_one(&d->d_out_trs, vua_find_last_out_invite(c, d), false, d->d_id);
    return a == 0 || b == 0 ? 0 : -1;
}

// An incoming BYE takes precedence; an outgoing one is looked up only when there is none. Only the
// dialog is removed here, and the call follows once it has no dialogs and its INVITE transactions
// allow it.
int release_finished_calls(vua_call_t *c, vua_dialog_t *d)
{
    vsip_transaction_t *bye = vua_find_last_inc_transaction(c, d, "BYE");
    if (!bye)
        bye = vua_find_last_out_transaction(c, d, "BYE");
    if (!bye || (bye->state != NIST_TERMINATED && bye->state != NICT_TERMINATED))
        return -1;
    VSIP_TRACE(VSIP_INFO2, "Sip: vua_release_finished_calls remove a dialog (cid=%d did=%d)\n", c->c_id,
               d->d_id);
    remove_dialog(c, d);
    return 0;
}

// 0 when it removed the dialog or the whole call (then *gone is set).
int release_aborted_calls(vua_call_t *c, vua_dialog_t *d, bool *gone)
{
    // The verdict rests on the call's INVITE rather than on the dialog, and the incoming INVITE
    // wins if both are set.
    vsip_transaction_t *tr = c->c_inc_tr ? c->c_inc_tr : c->c_out_tr;
    const bool incoming = c->c_inc_tr != nullptr;
    if (!tr) {
        VSIP_TRACE(VSIP_INFO2, "Sip: Sip_release_aborted_calls remove an empty dialog\n");
        remove_dialog(c, d);
        return 0;
    }
    // An INVITE still running gets 180 s. After that the application hears of no answer and the
    // dialog goes; if it was the last one, the second loop of the same pass releases the call as
    // well, since the INVITE is then too old there too.
    if (tr->state != IST_TERMINATED && tr->state != ICT_TERMINATED) {
        if (age(tr) <= 180)
            return -1;
        report_call_event(VUA_CALL_NOANSWER, c, d, tr);
        remove_dialog(c, d);
        __vua_wakeup();
        return 0;
    }
    // 0 stands for no response at all and is handled apart from the real status codes below.
    const int st = tr->last_response ? tr->last_response->status_code : 0;
    static const char *const kAnswered[] = {"Sip: Sip_release_aborted_calls answered with a 3xx\n",
                                            "Sip: Sip_release_aborted_calls answered with a 4xx\n",
                                            "Sip: Sip_release_aborted_calls answered with a 5xx\n",
                                            "Sip: Sip_release_aborted_calls answered with a 6xx\n"};
    static const char *const kCompleted[] = {"Sip: Sip_release_aborted_calls completed answered with 3xx\n",
                                             "Sip: Sip_release_aborted_calls completed answered with 4xx\n",
                                             "Sip: Sip_release_aborted_calls completed answered with 5xx\n",
                                             "Sip: Sip_release_aborted_calls completed answered with 6xx\n"};
    if (st >= 300 && st < 700) {
        // The range test keeps the index within the four texts: 486 / 100 - 3 is 1, the 4xx line.
        VSIP_TRACE(VSIP_INFO2, "%s", (incoming ? kAnswered : kCompleted)[st / 100 - 3]);
        release_call(c, d);
        *gone = true;
        return 0;
    }
    if (st == 0) {
        // A terminated INVITE without a response ends the call only when it was outgoing. An
        // incoming one is left for the later checks.
        if (incoming) {
            VSIP_TRACE(VSIP_INFO2, "Sip: Sip_release_aborted_calls transaction with no answer\n");
            return -1;
        }
        VSIP_TRACE(VSIP_INFO2, "Sip: Sip_release_aborted_calls completed with no answer\n");
        release_call(c, d);
        *gone = true;
        return 0;
    }
    // Reached with a 1xx or 2xx as last response. An answered call outlives its INVITE
    // transaction, so the dialog must stay until a BYE ends it.
    return -1;
}

// A missing transaction counts as finished, here and in out_unfinished(), so a call with neither
// INVITE can be released.
bool inc_unfinished(const vsip_transaction_t *t)
{
    return t && t->state != IST_TERMINATED;
}
bool out_unfinished(const vsip_transaction_t *t)
{
    return t && t->state != ICT_TERMINATED;
}

} // namespace

// Owns evt and frees it on every path. The response is matched in two ways: a To tag equal to a
// dialog's remote tag means a repeated 2xx for a known dialog, while a From tag equal to that of
// our INVITE means another branch answered the same call.
void vua_process_response_out_of_transaction(vsip_event_t *evt)
{
    vsip_message_t *r = evt ? evt->sip : nullptr;
    if (!r || !r->cseq.number[0] || !r->to.url.host[0] || !r->from.url.host[0]) {
        vsip_event_free(evt);
        return;
    }
    const char *rto = tag_of(&r->to), *rfrom = tag_of(&r->from);
    vua_call_t *call = nullptr;
    vua_dialog_t *dialog = nullptr;
    for (vua_call_t *c = vua.j_calls; c && !call; c = c->next) {
        // Only numbered calls with an outgoing INVITE qualify, as a 2xx answers a request we sent.
        // A call that vua_update() has not yet numbered is passed over.
        if (c->c_id <= 0 || !c->c_dialogs || !c->c_out_tr)
            continue;
        for (vua_dialog_t *d = c->c_dialogs; d; d = d->next)
            if (d->d_id > 0 && d->d_dialog && d->d_dialog->remote_tag[0] && rto &&
                std::strcmp(rto, d->d_dialog->remote_tag) == 0) {
                call = c;
                dialog = d;
                break;
            }
        // A response carries back the From tag of its request, so this finds the call even when
        // the To tag is new. dialog stays null, which selects the branch that builds a temporary
        // one.
        if (!call && c->c_out_tr->orig_request && rfrom && rfrom[0]) {
            const char *mine = tag_of(&c->c_out_tr->orig_request->from);
            if (mine && mine[0] && std::strcmp(mine, rfrom) == 0)
                call = c;
        }
    }
    if (!call) {
        VSIP_TRACE(VSIP_INFO2, "Incoming 2xx has no relations with current calls: Message discarded.\r\n");
    } else if (dialog) {
        VSIP_TRACE(VSIP_INFO2, "2xx restransmission receveid.\r\n");
        // The stored ACK answers only the INVITE with the same CSeq number, and only for a limited
        // time: 63 s after completion it is sent again, at 64 s it is not.
        if (dialog->d_ack && vsip_strcasecmp(dialog->d_ack->cseq.number, r->cseq.number) == 0 &&
            vua_now() - call->c_out_tr->completed_time < 64) {
            send_out(dialog->d_ack, evt->aid);
            VSIP_TRACE(VSIP_INFO2, "ACK restransmission sent.\r\n");
        }
    } else {
        // A forked INVITE can be accepted by more than one phone. The extra branch is acknowledged
        // and then hung up at once, using a dialog that is never linked to the call and is freed
        // below.
        vsip_dialog_t *tmp = nullptr;
        if (vsip_dialog_init_as_uac(&tmp, r) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Cannot build dialog for 200ok.\r\n");
        } else {
            tmp->aid = evt->aid;
            VSIP_TRACE(VSIP_INFO2, "sending ACK for 2xx out of transaction.\r\n");
            vsip_message_t *ack = nullptr;
            if (_vua_build_request_within_dialog(&ack, "ACK", tmp, via_transport(r)) == 0) {
                vsip_message_t *inv = call->c_out_tr->orig_request;
                if (inv) {
                    // The ACK for a 2xx has to carry the same credentials as the INVITE, or a
                    // proxy that asked for them may reject it. The clones belong to the ACK and
                    // are freed with it. If a clone fails, the ACK goes out with those copied so
                    // far.
                    VSIP_LIST_FOR(n, &inv->proxy_authorizations)
                    {
                        auto *c =
                            static_cast<vsip_authorization_t *>(vsip_malloc(sizeof(vsip_authorization_t)));
                        if (!c || vsip_authorization_clone(static_cast<vsip_authorization_t *>(n->element),
                                                           c) != 0) {
                            vsip_free(c);
                            VSIP_TRACE(VSIP_ERROR, "Error in credential from INVITE\n");
                            break;
                        }
                        vsip_list_add(&ack->proxy_authorizations, c, -1);
                    }
                }
                send_out(ack, evt->aid);
                vsip_message_free(ack);
                // The BYE must follow the ACK, which completes the INVITE handshake. It takes its
                // transport from the INVITE's Via, whereas the ACK took it from the response.
                vsip_message_t *bye = nullptr;
                if (generating_bye(&bye, tmp, via_transport(inv)) == 0) {
                    send_out(bye, evt->aid);
                    vsip_message_free(bye);
                }
            }
            vsip_dialog_free(tmp);
        }
    }
    // Must come last: r and the tag pointers all point into the event.
    vsip_event_free(evt);
}

// Three walks whose order matters: the first strips dialogs, the second releases calls left
// without any, and the third frees ownerless transactions, including those the first has just
// handed over.
void vua_release_terminated_calls()
{
    for (vua_call_t *c = vua.j_calls, *cn = nullptr; c; c = cn) {
        // Read before the body runs, since c may be freed in it. The same holds for dn below.
        cn = c->next;
        bool gone = false;
        for (vua_dialog_t *d = c->c_dialogs, *dn = nullptr; d && !gone; d = dn) {
            dn = d->next;
            // Each step runs only if the one before it found nothing to do. A 0 from
            // release_finished_calls() means d has been freed, so the loop may go on only through
            // dn.
            if (pending_exists(c, d) == 0)
                continue;
            if (release_finished_transactions(c, d) == 0)
                continue;
            if (release_finished_calls(c, d) == 0)
                continue;
            if (release_aborted_calls(c, d, &gone) == 0)
                break; // the remaining dialogs wait for the next pass
            // vua_update() gives -1 to a dialog record whose d_dialog is missing.
            if (d->d_id == -1) {
                VSIP_TRACE(VSIP_INFO2,
                           "Sip: Sip_release_terminated_calls delete a removed dialog (cid=%d did=%d)\n",
                           c->c_id, d->d_id);
                remove_dialog(c, d);
            }
        }
    }
    for (vua_call_t *c = vua.j_calls, *cn = nullptr; c; c = cn) {
        cn = c->next;
        if (c->c_dialogs)
            continue;
        // A null reason keeps the call. The later branches release it when both INVITE
        // transactions are finished or absent, or when an unfinished one is older than 180 s.
        const char *why = nullptr;
        if (c->c_inc_options_tr &&
            (c->c_inc_options_tr->state == NIST_TERMINATED || age(c->c_inc_options_tr) > 180))
            why = "Sip: remove an incoming OPTIONS with no final answer\n";
        else if (c->c_out_options_tr &&
                 (c->c_out_options_tr->state == NICT_TERMINATED || age(c->c_out_options_tr) > 180))
            why = "Sip: remove an outgoing OPTIONS with no final answer\n";
        else if (inc_unfinished(c->c_inc_tr) && age(c->c_inc_tr) > 180)
            why = "Sip: remove an incoming call with no final answer\n";
        else if (out_unfinished(c->c_out_tr) && age(c->c_out_tr) > 180)
            why = "Sip: remove an outgoing call with no final answer\n";
        else if (!inc_unfinished(c->c_inc_tr) && !out_unfinished(c->c_out_tr))
            why = "Sip: remove a call\n";
        if (why) {
            VSIP_TRACE(VSIP_INFO2, "%s", why);
            release_call(c, nullptr);
        }
    }
    // One walk: this runs after every stack pass, and a flood leaves
    // thousands of ownerless transactions here.
    vua_answered_expire();
    vsip_list_iterator_t it;
    for (auto *t = static_cast<vsip_transaction_t *>(vsip_list_get_first(&vua.j_transactions, &it)); t;) {
        // Answered: only its key and answer stay, for retransmissions.
        if (t->state == NIST_COMPLETED && vsip_fifo_size(&t->transactionff) == 0 &&
            vua_answered_keep(t) == 0) {
            // Removing through the iterator yields the next element, so the walk goes on without
            // starting over. The owner record is deleted first, because it is reachable only
            // through the transaction.
            auto *next = static_cast<vsip_transaction_t *>(vsip_list_iterator_remove(&it));
            __vua_delete_jinfo(t);
            vsip_transaction_free(t);
            t = next;
            continue;
        }
        const bool term = t->state == IST_TERMINATED || t->state == ICT_TERMINATED ||
                          t->state == NICT_TERMINATED || t->state == NIST_TERMINATED;
        // The age limit also clears transactions that never reach an end state: one still
        // unfinished at 181 s is freed without a log line.
        if (term || age(t) > 180) {
            if (term)
                VSIP_TRACE(VSIP_INFO2, "Release a terminated transaction\n");
            auto *next = static_cast<vsip_transaction_t *>(vsip_list_iterator_remove(&it));
            __vua_delete_jinfo(t);
            vsip_transaction_free(t);
            t = next;
            continue;
        }
        t = static_cast<vsip_transaction_t *>(vsip_list_get_next(&it));
    }
}

// Considers only registrations with a period of 0 that have sent something. A 2xx releases one at
// once; after a 401, or with no answer, it stays until its last transaction is 61 s old.
void vua_release_terminated_registrations()
{
    for (vua_reg_t *r = vua.j_reg, *rn = nullptr; r; r = rn) {
        rn = r->next;
        if (r->r_reg_period != 0 || !r->r_last_tr)
            continue;
        const vsip_message_t *last = r->r_last_tr->last_response;
        const bool ok2xx = last && last->status_code >= 200 && last->status_code < 300;
        if (age(r->r_last_tr) > 60 || ok2xx) {
            VSIP_TRACE(VSIP_INFO2, ok2xx ? "Release a terminated registration with 2xx\n"
                                         : "Release a terminated registration\n");
            vua_list_remove(vua.j_reg, r);
            vua_reg_free(r);
        }
    }
}

namespace
{

// Releases at most one transaction, for the same reason as release_one(). INVITEs may go at any
// position, other methods only behind the first SUBSCRIBE or NOTIFY. With two terminated NOTIFYs
// aged 4 s, the first stays and the second goes.
int release_for_subscription(vsip_list_t *list, bool incoming, int did)
{
    bool passed = false;
    int pos = 0;
    VSIP_LIST_FOR(n, list)
    {
        auto *t = static_cast<vsip_transaction_t *>(n->element);
        const bool invite = std::strcmp(t->cseq.method, "INVITE") == 0;
        const bool subOrNotify =
            std::strcmp(t->cseq.method, "SUBSCRIBE") == 0 || std::strcmp(t->cseq.method, "NOTIFY") == 0;
        bool release = false;
        if (invite)
            release = t->state == (incoming ? IST_TERMINATED : ICT_TERMINATED) && age(t) > 3;
        else
            release = passed && t->state == (incoming ? NIST_TERMINATED : NICT_TERMINATED) && age(t) > 3;
        if (release) {
            VSIP_TRACE(VSIP_INFO2,
                       incoming ? "Sip: releaase non-INVITE server transaction (did=%i)\n"
                                : "Sip: release non INVITE client transaction (did=%i)\n",
                       did);
            release_from(list, pos, t);
            return 0;
        }
        // Set after the release test, so the first SUBSCRIBE or NOTIFY doesn't qualify itself.
        if (subOrNotify)
            passed = true;
        ++pos;
    }
    return -1;
}

} // namespace

// Takes at most one transaction from each list per call, so a long list drains only over repeated
// calls. The subscriptions, notifications and their dialogs stay.
void vua_release_unused_transactions()
{
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next)
        for (vua_dialog_t *d = s->s_dialogs; d; d = d->next) {
            release_for_subscription(&d->d_inc_trs, true, d->d_id);
            release_for_subscription(&d->d_out_trs, false, d->d_id);
        }
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next)
        for (vua_dialog_t *d = n->n_dialogs; d; d = d->next) {
            release_for_subscription(&d->d_inc_trs, true, d->d_id);
            release_for_subscription(&d->d_out_trs, false, d->d_id);
        }
}
