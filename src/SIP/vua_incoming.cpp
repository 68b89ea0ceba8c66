// Incoming messages that match no transaction, and the clean-up.
#include "SIP/vua_incoming.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Call/CallCtlData.h"
#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"
#include "SIP/sip_call.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_callbacks.h"
#include "SIP/vua_requests.h"

namespace
{

// The old owner record is deleted before the new one is attached, so a transaction can change
// owner without leaking a record. Null arguments mean that it has no owner of that kind.
void set_owner(vsip_transaction_t *tr, vua_call_t *c, vua_dialog_t *d, vua_subscribe_t *s, vua_notify_t *n)
{
    __vua_delete_jinfo(tr);
    vsip_transaction_set_your_instance(tr, __vua_new_jinfo(c, d, s, n));
}

// Used where no call, dialog or subscription keeps the transaction: after errors, before answers
// the core gives alone, and for requests such as OPTIONS or MESSAGE outside a dialog.
void to_ownerless(vsip_transaction_t *tr)
{
    __vua_release_transaction(tr);
}

// Added at position 0, so the newest incoming request stands first in the dialog's list.
void into_dialog(vua_dialog_t *d, vsip_transaction_t *tr)
{
    vsip_list_add(&d->d_inc_trs, tr, 0);
}

// Null when there is no tag, but the tag can also be present and empty, so callers test both. The
// text belongs to the message and lasts only as long as it does.
const char *tag_of(const vsip_from_t *f)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(&f->gen_params, "tag", &p) == 0 ? p->gvalue : nullptr;
}

// A response without a body, hence the zero length. A null dialog gives a response outside any
// dialog; null comes back when none could be built, and otherwise the caller owns the message
// until it is queued.
vsip_message_t *build(vua_dialog_t *d, int status, vsip_message_t *req)
{
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, d ? d->d_dialog : nullptr, status, req) != 0)
        return nullptr;
    vsip_message_set_content_length(m, "0");
    return m;
}

// The answer the core gives alone: the transaction goes ownerless first.
void answer(vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt, int status,
            const char *reason = nullptr, const char *warning = nullptr)
{
    to_ownerless(tr);
    vua_send_default_answer(d, tr, evt, status, reason, warning);
}

vsip_message_t *request_of(vsip_event_t *evt)
{
    return evt->sip;
}

// ---- in a call dialog ----------------------------------------------------------------

void process_reinvite(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr)
{
    // Owner and dialog are set before the state machine runs, and it runs before the report: the
    // transaction takes in the queued INVITE there, and the event copies its messages from the
    // transaction. No final answer is given here.
    set_owner(tr, c, d, nullptr, nullptr);
    into_dialog(d, tr);
    vsip_ist_execute(vua.j_vsip);
    report_call_event(VUA_CALL_REINVITE, c, d, tr);
}

void process_bye(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    set_owner(tr, c, nullptr, nullptr, nullptr);
    vsip_message_t *req = request_of(evt);
    // As the called side, a BYE numbered below the last request seen from the peer is out of order
    // and gets 500: with remote_cseq 5, a BYE numbered 4 is refused and 5 passes.
    if (d->d_dialog && d->d_dialog->type == CALLEE &&
        static_cast<uint32_t>(vsip_atol(req->cseq.number)) < d->d_dialog->remote_cseq) {
        answer(d, tr, evt, 500, "Internal Server Error");
        return;
    }
    // Built before the stack dialog is freed, because the response takes its data from it.
    vsip_message_t *ok = build(d, 200, req);
    if (!ok) {
        to_ownerless(tr);
        return;
    }
    into_dialog(d, tr);
    // With d_dialog null, matching_dialog skips this dialog, so later requests no longer reach it.
    // The surrounding vua_dialog_t stays for the events below.
    vsip_dialog_free(d->d_dialog);
    d->d_dialog = nullptr;
    vua_answer_queue(tr, ok);
    vsip_nist_execute(vua.j_vsip);
    // The state machine has run, so both events can copy the BYE. The request is reported before
    // the closing of the call that it causes.
    report_call_event(VUA_CALL_MESSAGE_NEW, c, d, tr);
    report_call_event(VUA_CALL_CLOSED, c, d, tr);
    vua_update();
    __vua_wakeup();
}

void process_ack(vua_call_t *c, vua_dialog_t *d, vsip_event_t *evt)
{
    // The peer has the 200 OK, so the stored copy and its counter are no longer needed for
    // retransmission.
    d->d_count = 0;
    vsip_message_free(d->d_200Ok);
    d->d_200Ok = nullptr;
    vua_event_t *e = vua_event_init_for_call(VUA_CALL_ACK, c, d, nullptr);
    if (e) {
        // This ACK has no transaction for the event to copy from, so the message is cloned by
        // hand. If that fails, the event still goes out without it.
        auto *m = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
        if (m && vsip_message_clone(evt->sip, m) == 0)
            e->ack = m;
    }
    report_event(e, evt->sip);
    // No transaction took this event, so it is freed here, after the last use of its message.
    vsip_event_free(evt);
}

// Leaves the request unanswered in the dialog and only wakes the core; the answer must come from
// elsewhere.
void file_in_dialog(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr)
{
    set_owner(tr, c, d, nullptr, nullptr);
    into_dialog(d, tr);
    __vua_wakeup();
}

void process_refer(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    const char *to = vsip_message_header_value(request_of(evt), "refer-to");
    if (!to) {
        answer(d, tr, evt, 400, "Missing Refer-To header");
        return;
    }
    // The parsed contact serves only to check the header and is dropped at once, whatever the
    // outcome. A valid REFER is then filed unanswered.
    vsip_contact_t contact;
    vsip_contact_init(&contact);
    const bool ok = vsip_contact_parse(&contact, to) == 0;
    vsip_from_free(&contact);
    if (!ok) {
        answer(d, tr, evt, 400, "Non valid Refer-To header");
        return;
    }
    file_in_dialog(c, d, tr);
}

void process_notify_for_refer(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    vsip_message_t *req = request_of(evt);
    const char *ev = vsip_message_header_value(req, "event");
    if (!ev) {
        answer(d, tr, evt, 400, "Missing Event header in Notify");
        return;
    }
    // Event packages "talk" and "hold" are confirmed at once, before the checks on state and body
    // that only a REFER's progress report has to pass.
    if (std::strstr(ev, "talk") || std::strstr(ev, "hold")) {
        set_owner(tr, c, d, nullptr, nullptr);
        vsip_message_t *ok = build(d, 200, req);
        if (!ok) {
            to_ownerless(tr);
            return;
        }
        into_dialog(d, tr);
        vua_answer_queue(tr, ok);
        return;
    }
    if (!std::strstr(ev, "refer")) {
        answer(d, tr, evt, 501, "Unsupported Event header");
        return;
    }
    if (!vsip_message_header_value(req, "subscription-state") || !req->content_type.type[0]) {
        answer(d, tr, evt, 400, "Missing Header");
        return;
    }
    // Progress of a REFER comes as a message/sipfrag body; another type gets 501, while a missing
    // type or body gets 400.
    if (vsip_strcasecmp(req->content_type.type, "message") != 0 ||
        vsip_strcasecmp(req->content_type.subtype, "sipfrag") != 0) {
        answer(d, tr, evt, 501, "Unsupported body type");
        return;
    }
    if (vsip_list_size(&req->bodies) == 0) {
        answer(d, tr, evt, 400, "Missing Body");
        return;
    }
    // Such a NOTIFY makes sense only if this dialog has sent a REFER; otherwise it belongs to no
    // subscription and gets 481.
    if (!vua_find_last_out_transaction(c, d, "REFER")) {
        answer(d, tr, evt, 481);
        return;
    }
    set_owner(tr, c, d, nullptr, nullptr);
    vsip_message_t *ok = build(d, 200, req);
    // The response is not queued yet, so on failure it is still owned here and must be freed.
    if (!ok || complete_answer_that_establish_a_dialog(ok, req, c->aid) != 0) {
        vsip_message_free(ok);
        to_ownerless(tr);
        return;
    }
    into_dialog(d, tr);
    vua_answer_queue(tr, ok);
}

void process_prack(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    set_owner(tr, c, d, nullptr, nullptr);
    // Built before the report, so a PRACK that cannot be answered is not announced to the
    // application either.
    vsip_message_t *ok = build(d, 200, request_of(evt));
    if (!ok) {
        to_ownerless(tr);
        return;
    }
    report_call_event(VUA_CALL_MESSAGE_NEW, c, d, tr);
    into_dialog(d, tr);
    vua_answer_queue(tr, ok);
}

void process_update(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    // The whole answer, with its SDP, is made by the call. Null means that there is none, and the
    // transaction is released without a response from here.
    vsip_message_t *ans = SipAnswerUpdateWithSdp(c->aid, tr->transactionid, d, evt->sip, nullptr);
    if (!ans) {
        zv_printf("vua_process_update: Answer fail...line = %d\r\n", __LINE__);
        to_ownerless(tr);
        return;
    }
    set_owner(tr, c, d, nullptr, nullptr);
    into_dialog(d, tr);
    vua_answer_queue(tr, ans);
}

void in_call_dialog(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr, vsip_event_t *evt)
{
    const char *m = request_of(evt)->sip_method;
    const bool bye = std::strcmp(m, "BYE") == 0, ack = std::strcmp(m, "ACK") == 0;
    // Once a BYE has gone either way the dialog is ending, and other requests get 481. ACK must be
    // let through because it has no transaction to answer on; a repeated BYE gets its own answer
    // below.
    if (!bye && !ack &&
        (vua_find_last_inc_transaction(c, d, "BYE") || vua_find_last_out_transaction(c, d, "BYE"))) {
        answer(d, tr, evt, 481);
        return;
    }
    if (std::strcmp(m, "INVITE") == 0) {
        // Sent before the checks, so the peer stops repeating the INVITE while it is handled. A
        // failure to build it is harmless to the rest.
        if (vsip_message_t *trying = build(d, 100, request_of(evt)))
            vua_answer_queue(tr, trying);
        vsip_transaction_t *inc = vua_find_last_inc_invite(c, d);
        vsip_transaction_t *out = vua_find_last_out_invite(c, d);
        // Another incoming INVITE still open gives 500; the test against tr keeps the request from
        // blocking itself. An outgoing one still open means that both sides sent an INVITE, which
        // gives 491.
        if (inc && inc != tr && inc->state != IST_TERMINATED) {
            answer(d, tr, evt, 500, "Retry Later");
        } else if (out && out->state != ICT_TERMINATED) {
            answer(d, tr, evt, 491);
        } else {
            if (d->d_dialog) {
                // Done only for an INVITE that is accepted for handling, so refused ones leave the
                // dialog's sequence number and route unchanged. process_bye later compares against
                // that number.
                vsip_dialog_update_vsip_cseq_as_uas(d->d_dialog, request_of(evt));
                vsip_dialog_update_route_set_as_uas(d->d_dialog, request_of(evt));
            }
            process_reinvite(c, d, tr);
        }
        return;
    }
    if (bye) {
        char option[64];
        // A required extension is refused before anything is torn down, and a second BYE is
        // refused because the first has already closed the call.
        if (CheckRequireHeader(request_of(evt), option, sizeof option) != 0)
            answer(d, tr, evt, 420, "Bad Extension", option);
        else if (vua_find_last_inc_transaction(c, d, "BYE"))
            answer(d, tr, evt, 500, "Call Already Terminated");
        else
            process_bye(c, d, tr, evt);
        return;
    }
    if (ack) {
        process_ack(c, d, evt);
        return;
    }
    // SUBSCRIBE inside a call is refused with 489. UPDATE is answered here only when the account's
    // server type is 1; with other types, as with methods not named, it is filed unanswered in the
    // dialog.
    if (std::strcmp(m, "REFER") == 0)
        process_refer(c, d, tr, evt);
    else if (std::strcmp(m, "NOTIFY") == 0)
        process_notify_for_refer(c, d, tr, evt);
    else if (std::strcmp(m, "PRACK") == 0)
        process_prack(c, d, tr, evt);
    else if (std::strcmp(m, "SUBSCRIBE") == 0)
        answer(d, tr, evt, 489);
    else if (std::strcmp(m, "UPDATE") == 0 && GetServerType(c->aid) == 1)
        process_update(c, d, tr, evt);
    else
        file_in_dialog(c, d, tr);
}

// ---- subscriptions and notifications ---------------------------------------------------------

void process_notify_within_dialog(vua_subscribe_t *s, vua_dialog_t *d, vsip_transaction_t *tr,
                                  vsip_event_t *evt)
{
    zv_printf("SIP: process_notify_within_dialog aid %d, did %d, sid %d !!!\n", s->aid, d ? d->d_id : 0,
              s->s_id);
    // The state and the owner below need a dialog, so without one the NOTIFY is refused before the
    // subscription is touched.
    if (!d) {
        answer(d, tr, evt, 500, "Internal SIP Error");
        return;
    }
    const char *state = vsip_message_header_value(request_of(evt), "subscription-state");
    if (!state) {
        answer(d, tr, evt, 400);
        return;
    }
    vsip_message_t *ok = build(d, 200, request_of(evt));
    if (!ok) {
        answer(d, tr, evt, 500, "Internal SIP Error");
        return;
    }
    // Only the start is compared, because parameters can follow: "active;expires=600" matches on
    // its first six characters. An unknown state leaves the status as it was and still gets the
    // 200.
    if (vsip_strncasecmp(state, "active", 6) == 0)
        s->s_ss_status = VUA_SUBCRSTATE_ACTIVE;
    else if (vsip_strncasecmp(state, "pending", 7) == 0)
        s->s_ss_status = VUA_SUBCRSTATE_PENDING;
    if (vsip_strncasecmp(state, "terminated", 10) != 0) {
        set_owner(tr, nullptr, d, s, nullptr);
        into_dialog(d, tr);
        vua_answer_queue(tr, ok);
        return;
    }
    // Set before the event is made, because the event copies the status.
    s->s_ss_status = VUA_SUBCRSTATE_TERMINATED;
    vua_event_t *e = vua_event_init_for_subscribe(VUA_SUBSCRIPTION_NOTIFY, s, d, tr);
    // The transaction has not taken the request yet: without a copy the
    // readers would never see the NOTIFY that ends the subscription.
    if (e && !e->request)
        e->request = vua_message_copy(request_of(evt));
    if (e && vua_event_add(e) != 0)
        vua_event_free(e);
    // The answer is queued while the transaction is still at hand. The subscription is unlinked
    // before it is freed, so no list leads to released memory. Callers must not use s or its
    // dialogs after this function returns.
    vua_answer_queue(tr, ok);
    to_ownerless(tr);
    vua_list_remove(vua.j_subscribes, s);
    vua_subscribe_free(s);
}

void process_subscribe_within_call(vua_notify_t *n, vua_dialog_t *d, vsip_transaction_t *tr,
                                   vsip_event_t *evt)
{
    _vua_notify_set_refresh_interval(n, request_of(evt));
    set_owner(tr, nullptr, d, nullptr, n);
    // Expiry is an absolute time: if it equals the present time, the difference is 0 and the
    // subscription ends with TIMEOUT; with 60 seconds left it goes on. The request is filed
    // unanswered either way.
    if (n->n_ss_expires - vua_now() <= 0) {
        n->n_ss_status = VUA_SUBCRSTATE_TERMINATED;
        n->n_ss_reason = TIMEOUT;
    }
    into_dialog(d, tr);
    __vua_wakeup();
}

// Returns the first dialog that the request fits, or null. Dialogs whose stack part is gone, as
// after a BYE, are passed over. Owner only shows at the call whose list is searched; the match
// does not use it.
template <typename Owner> vua_dialog_t *matching_dialog(vua_dialog_t *list, vsip_message_t *req)
{
    for (vua_dialog_t *d = list; d; d = d->next)
        if (d->d_dialog && vsip_dialog_match_as_uas(d->d_dialog, req) == 0)
            return d;
    return nullptr;
}

// True when an earlier request of the same kind is still being handled. The new transaction may
// itself be the last one found, so it does not count. The states are those of non-INVITE server
// transactions.
bool open_before(vsip_transaction_t *last, vsip_transaction_t *tr)
{
    return last && last != tr && last->state != NIST_COMPLETED && last->state != NIST_TERMINATED;
}

// ---- CANCEL -------------------------------------------------------------------------------------

void process_cancel(vsip_transaction_t *tr, vsip_event_t *evt)
{
    vua_call_t *call = nullptr;
    vua_dialog_t *dialog = nullptr;
    vsip_transaction_t *target = nullptr;
    // A call's first INVITE is kept in c_inc_tr, not in a dialog's list, so it is tried first; the
    // dialogs' lists then cover later INVITEs. The inner break leaves only the list loop, and the
    // tests on target end the others.
    for (vua_call_t *c = vua.j_calls; c && !target; c = c->next) {
        if (c->c_inc_tr && cancel_match_invite(c->c_inc_tr, evt->sip) == 0) {
            call = c;
            target = c->c_inc_tr;
            dialog = c->c_dialogs;
            break;
        }
        for (vua_dialog_t *d = c->c_dialogs; d && !target; d = d->next) {
            VSIP_LIST_FOR(n, &d->d_inc_trs)
            {
                auto *t = static_cast<vsip_transaction_t *>(n->element);
                if (cancel_match_invite(t, evt->sip) == 0) {
                    call = c;
                    dialog = d;
                    target = t;
                    break;
                }
            }
        }
    }
    set_owner(tr, nullptr, nullptr, nullptr, nullptr);
    __vua_delete_jinfo(tr);
    // Puts the CANCEL's transaction with the dialog it concerns, or in the general list when the
    // call has no dialog.
    auto file = [&] {
        if (dialog)
            into_dialog(dialog, tr);
        else
            vsip_list_add(&vua.j_transactions, tr, 0);
    };
    // No INVITE matches, so there is nothing to stop and the CANCEL gets 481.
    if (!target) {
        vsip_list_add(&vua.j_transactions, tr, 0);
        vua_send_default_answer(nullptr, tr, evt, 481, nullptr, nullptr);
        __vua_wakeup();
        return;
    }
    // In these states the INVITE already has its final answer, so it can no longer be cancelled
    // and no 487 is sent.
    if (target->state == IST_COMPLETED || target->state == IST_CONFIRMED || target->state == IST_TERMINATED) {
        file();
        vua_send_default_answer(dialog, tr, evt, 481, nullptr, nullptr);
        __vua_wakeup();
        return;
    }
    // Two transactions need an answer: the CANCEL gets this 200, and the INVITE gets its own 487
    // at the end. If the 200 cannot be built, the INVITE is left running.
    vsip_message_t *ok = build(dialog, 200, evt->sip);
    if (!ok) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot cancel transaction.\n");
        vsip_list_add(&vua.j_transactions, tr, 0);
        return;
    }
    vua_answer_queue(tr, ok);
    vsip_ist_execute(vua.j_vsip);
    // tr->cancel was set by the caller, so this event carries a copy of the CANCEL.
    report_call_event(VUA_CALL_CANCELLED, call, dialog, tr);
    vua_update();
    __vua_wakeup();
    file();
    // Built from the INVITE rather than the CANCEL, because the response must repeat the headers
    // of the request it answers, such as the method in CSeq.
    if (vsip_message_t *terminated487 = build(dialog, 487, target->orig_request))
        vua_answer_queue(target, terminated487);
    else
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot cancel transaction.\n");
}

// ---- a new INVITE ----------------------------------------------------------------------------------

void process_new_invite(vsip_transaction_t *tr, vsip_event_t *evt)
{
    vua_call_t *c = nullptr;
    if (vua_call_init(&c) != 0) {
        to_ownerless(tr);
        return;
    }
    // The account decides how the answer is completed and how the dialog is set up, so it is
    // stored before both.
    c->aid = evt->aid;
    vua_list_add(vua.j_calls, c);
    // Despite the variable's name this is a 101, not a 180: it serves to set up the dialog, while
    // ringing is not yet signalled.
    vsip_message_t *ringing = build(nullptr, 101, evt->sip);
    if (!ringing) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot create dialog\n");
        VSIP_TRACE(VSIP_ERROR, "ERROR: Could not create response for invite\n");
        to_ownerless(tr);
        return;
    }
    // Must come before the dialog is made, since that is built from the request and this completed
    // response. Until it is queued, the response must be freed on each failing path.
    if (complete_answer_that_establish_a_dialog(ringing, evt->sip, c->aid) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot complete answer\n");
        vsip_message_free(ringing);
        to_ownerless(tr);
        return;
    }
    vua_dialog_t *d = nullptr;
    if (vua_dialog_init_as_uas(&d, evt->sip, ringing, c->aid) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot create dialog\n");
        vsip_message_free(ringing);
        to_ownerless(tr);
        return;
    }
    vua_list_add(c->c_dialogs, d);
    set_owner(tr, c, d, nullptr, nullptr);
    vua_update();
    // The INVITE is remembered here and not in the dialog's list; process_cancel looks for it in
    // this field. It is set before the report, so the application finds a complete call.
    c->c_inc_tr = tr;
    vua_answer_queue(tr, ringing);
    vsip_ist_execute(vua.j_vsip);
    // The event copies the INVITE from the transaction, so it is sent only if the state machine
    // has taken the request in.
    if (tr->orig_request)
        report_call_event(VUA_CALL_INVITE, c, d, tr);
    __vua_wakeup();
}

void new_call(vsip_transaction_t *tr, vsip_event_t *evt)
{
    // A To tag names a dialog; none matched it.
    const char *tag = tag_of(&evt->sip->to);
    // An empty tag is treated like none, so such an INVITE opens a new call.
    if (tag && tag[0]) {
        vsip_message_t *m = build(nullptr, 481, evt->sip);
        if (!m) {
            // The transaction is in no list yet and no answer can be made, so it is freed outright
            // together with its owner record.
            __vua_delete_jinfo(tr);
            vsip_transaction_free(tr);
            return;
        }
        vsip_list_add(&vua.j_transactions, tr, 0);
        vua_answer_queue(tr, m);
        return;
    }
    vsip_message_t *trying = build(nullptr, 100, evt->sip);
    if (!trying) {
        __vua_delete_jinfo(tr);
        vsip_transaction_free(tr);
        return;
    }
    // Queued before the call is set up, so the caller learns early that the INVITE has arrived.
    vua_answer_queue(tr, trying);
    process_new_invite(tr, evt);
}

// Option tags a request may require of the device: those it lists in its
// own Supported headers.
bool supported_option(std::string_view tag)
{
    static constexpr std::string_view known[] = {"replaces", "timer", "path", "eventlist"};
    // The lengths are compared first because a tag is a slice without terminator: "time" does not
    // pass for "timer". Letter case is ignored.
    for (std::string_view k : known)
        if (k.size() == tag.size() && vsip_strncasecmp(k.data(), tag.data(), k.size()) == 0)
            return true;
    return false;
}

// The Require tags the device does not know, comma separated; false when
// none (or when they do not fit, which refuses all the same).
bool unknown_requires(const vsip_message_t *req, char *out, size_t size)
{
    std::string list;
    // Goes through every Require header by searching on from the position after the last hit, and
    // collects the unknown tags in one list. "timer, foo , bar" yields "foo, bar".
    for (int pos = 0;;) {
        vsip_header_t *h = nullptr;
        const int at = vsip_message_header_get_byname(req, "require", pos, &h);
        if (at < 0 || !h)
            break;
        pos = at + 1;
        std::string_view v = h->hvalue;
        while (!v.empty()) {
            const size_t comma = v.find(',');
            std::string_view tag = v.substr(0, comma);
            // Spaces and tabs around a tag are cut, and an empty piece, as between two commas, is
            // skipped.
            while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
                tag.remove_prefix(1);
            while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
                tag.remove_suffix(1);
            if (!tag.empty() && !supported_option(tag)) {
                if (!list.empty())
                    list += ", ";
                list.append(tag);
            }
            // Without a comma the whole rest was the tag, and emptying v ends the loop.
            v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
        }
    }
    if (list.empty())
        return false;
    // The buffer is optional; the result is true even when the caller takes no list.
    if (out && size)
        vsip_fixed_copy(out, size, list.c_str(), list.size());
    return true;
}

bool scheme_is_token(const char *s)
{
    // A URI scheme starts with a letter and goes on with letters, digits, "+", "-" or ".". An
    // empty scheme fails here, since the terminator is not a letter. The casts matter because the
    // ctype functions need non-negative values.
    if (!std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '+' && *s != '-' && *s != '.')
            return false;
    return true;
}

} // namespace

// ---- public ------------------------------------------------------------------------------------------

int vua_request_refusal(const vsip_message_t *req, char *unsupported, size_t unsupported_size)
{
    // Returns the status to refuse with, or 0 to go on. An ACK is never answered, so it gives 0
    // whatever it holds.
    if (!req || std::strcmp(req->sip_method, "ACK") == 0)
        return 0;
    if (vsip_strcasecmp(req->sip_version, "SIP/2.0") != 0)
        return 505;
    const char *scheme = req->req_uri.scheme;
    if (!scheme_is_token(scheme))
        return 400; // "<sip:...>" and the like: not a URI
    // Comes after the token test, so a well-formed but unsupported scheme such as "http" gets 416
    // and a malformed one 400.
    if (vsip_strcasecmp(scheme, "sip") != 0 && vsip_strcasecmp(scheme, "sips") != 0 &&
        vsip_strcasecmp(scheme, "tel") != 0)
        return 416;
    // The method in CSeq must repeat that of the request line, with the same letter case.
    if (!req->cseq.method[0] || std::strcmp(req->cseq.method, req->sip_method) != 0)
        return 400;
    const bool invite = std::strcmp(req->sip_method, "INVITE") == 0;
    // The Contact of an INVITE is where later requests of the dialog are sent, so a call cannot be
    // set up without one.
    if (invite && vsip_list_size(&req->contacts) <= 0)
        return 400;
    // An INVITE without a content type passes, as does SDP and multipart of any subtype;
    // "text/plain", for example, gets 415.
    if (invite && req->content_type.type[0] &&
        !(vsip_strcasecmp(req->content_type.type, "application") == 0 &&
          vsip_strcasecmp(req->content_type.subtype, "sdp") == 0) &&
        vsip_strcasecmp(req->content_type.type, "multipart") != 0)
        return 415;
    // Require is not applied to CANCEL, which must be able to stop its INVITE regardless. With 420
    // the caller's buffer holds the tags for the Unsupported header.
    if (std::strcmp(req->sip_method, "CANCEL") != 0 && unknown_requires(req, unsupported, unsupported_size))
        return 420;
    return 0;
}

// Tests just the start of the value and, on refusal, copies all of it to option. The tag-by-tag
// check of requests is done by unknown_requires before dialog handling begins.
int CheckRequireHeader(vsip_message_t *request, char *option, int option_len)
{
    const char *v = vsip_message_header_value(request, "require");
    if (!v)
        return 0;
    zv_printf("%s: %s\n", "Require", v);
    zv_syslog(6, "%s: %s\n", "Require", v);
    if (std::strncmp(v, "unsupported", 11) == 0 || std::strncmp(v, "100rel", 6) == 0) {
        if (option && option_len > 0)
            vsip_fixed_copy(option, static_cast<size_t>(option_len), v, std::strlen(v));
        return -1;
    }
    return 0;
}

// Builds and queues a response without a body. Without an event the request is taken from the
// transaction. If no response can be built, none is sent and the caller is not told.
void vua_send_default_answer(vua_dialog_t *dialog, vsip_transaction_t *tr, vsip_event_t *evt, int status,
                             const char *reason, const char *warning)
{
    __vua_delete_jinfo(tr);
    vsip_message_t *req = evt ? evt->sip : tr->orig_request;
    // Answers from 101 to 298 to an INVITE belong to a dialog and need more than this plain
    // response holds, so they are not sent from here; 100 and refusals are.
    if (status >= 101 && status <= 298 && req && std::strcmp(req->sip_method, "INVITE") == 0)
        return;
    vsip_message_t *m = build(dialog, status, req);
    if (!m)
        return;
    if (reason) {
        // Room for 49 characters and the terminator; keep reason texts within that.
        char r[50];
        vsip_set(r, reason);
        vsip_message_set_reason_phrase(m, r);
    }
    if (status == 500)
        vsip_message_set_header(m, "Retry-After", "10");
    // The warning text is used for 420 alone, as the list of refused option tags; with another
    // status it has no effect.
    if (status == 420 && warning)
        vsip_message_set_header(m, "Unsupported", warning);
    if (status == 415)
        vsip_message_set_header(m, "Accept", "application/sdp");
    vua_answer_queue(tr, m);
}

// Returns 0 on a match, like strcmp. A CANCEL carries the same top Via branch as the INVITE it
// stops, so the branch decides alone when both have one.
int cancel_match_invite(vsip_transaction_t *invite, vsip_message_t *cancel)
{
    if (!invite || !invite->orig_request || !cancel)
        return -1;
    auto *cv = static_cast<vsip_via_t *>(vsip_list_get(&cancel->vias, 0));
    if (!cv)
        return -1;
    vsip_uri_param_t *ib = nullptr, *cb = nullptr;
    vsip_uri_param_get_byname(&invite->topvia.via_params, "branch", &ib);
    vsip_uri_param_get_byname(&cv->via_params, "branch", &cb);
    // A branch on one side only is no match; without this test cb could be null in the comparison
    // below.
    if ((ib == nullptr) != (cb == nullptr))
        return -1;
    if (ib)
        return ib->gvalue[0] && cb->gvalue[0] && std::strcmp(ib->gvalue, cb->gvalue) == 0 ? 0 : -1;
    // Neither side has a branch, as with older peers, so Call-ID, both tags and the top Via must
    // agree instead.
    vsip_message_t *inv = invite->orig_request;
    return vsip_call_id_match(&inv->call_id, &cancel->call_id) == 0 &&
                   vsip_to_tag_match(&inv->to, &cancel->to) == 0 &&
                   vsip_from_tag_match(&inv->from, &cancel->from) == 0 &&
                   vsip_via_match(&invite->topvia, cv) == 0
               ? 0
               : -1;
}

// Finds the subscription of a NOTIFY for which no dialog exists yet, by comparing it with the last
// SUBSCRIBE sent. Returns 0 on a match.
int vua_match_notify_for_subscribe(vua_subscribe_t *sub, vsip_message_t *notify)
{
    vsip_transaction_t *out = vua_find_last_out_subscribe(sub, nullptr);
    if (!out || !out->orig_request || !notify || !notify->cseq.method[0] || !notify->to.url.host[0])
        return -1;
    if (vsip_call_id_match(&out->orig_request->call_id, &notify->call_id) != 0)
        return -1;
    // The directions are mirrored: the peer's NOTIFY names us in To, so its tag must equal the
    // From tag of our SUBSCRIBE.
    const char *nt = tag_of(&notify->to), *sf = tag_of(&out->orig_request->from);
    if (!nt || !nt[0] || !sf || !sf[0]) {
        VSIP_TRACE(VSIP_INFO2, "Remote UA is not compliant: missing a tag in NOTIFY or SUBSCRIBE!\n");
        return -1;
    }
    return std::strcmp(nt, sf) == 0 ? 0 : -1;
}

// Takes over evt in every case: it is freed here, by process_ack or through the transaction. Calls
// are searched before subscriptions, and those before notifications; what fits no dialog is sorted
// by method.
void vua_process_newrequest(vsip_event_t *evt, int, uint32_t peer, uint16_t port)
{
    if (!evt || !evt->sip || MSG_IS_RESPONSE(evt->sip)) {
        vsip_event_free(evt);
        return;
    }
    vsip_message_t *req = evt->sip;
    const char *m = req->sip_method;
    const bool ack = std::strcmp(m, "ACK") == 0;
    vsip_transaction_t *tr = nullptr;
    if (!ack) {
        // INVITE and the other methods run different state machines. An ACK gets no transaction,
        // so tr stays null for it and must not be used on its path.
        const vsip_fsm_type_t kind = std::strcmp(m, "INVITE") == 0 ? IST : NIST;
        if (_vua_transaction_init(&tr, kind, vua.j_vsip, req) != 0) {
            vsip_event_free(evt);
            return;
        }
        tr->aid = evt->aid;
        tr->wPeerIP = peer;
        tr->PeerPort = port;
        char ip[kDottedQuadSize] = {};
        DottedQuadText(peer, ip);
        std::memcpy(tr->PeerIPStr, ip, sizeof ip);
        // The id and the peer's address are stored before the event is handed to the transaction.
        evt->transactionid = tr->transactionid;
        vsip_transaction_set_your_instance(tr, nullptr);
        vsip_transaction_add_event(tr, evt); // the transaction owns the event now
    }
    if (!ack) {
        char unsupported[128] = "";
        if (const int status = vua_request_refusal(req, unsupported, sizeof unsupported)) {
            zv_printf("SIP: %s refused %d before call control\n", m, status);
            answer(nullptr, tr, evt, status, nullptr, status == 420 ? unsupported : nullptr);
            return;
        }
    }
    if (std::strcmp(m, "CANCEL") == 0) {
        // The transaction points to the event's own message here, not a copy; this lets the cancel
        // event pick it up for its own clone.
        tr->cancel = evt->sip;
        process_cancel(tr, evt);
        return;
    }
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        if (vua_dialog_t *d = matching_dialog<vua_call_t>(c->c_dialogs, req)) {
            if (ack) {
                process_ack(c, d, evt);
                return;
            }
            in_call_dialog(c, d, tr, evt);
            return;
        }
    }
    // No call knows this ACK, and an ACK gets no answer, so it is dropped.
    if (ack) {
        vsip_event_free(evt);
        return;
    }
    // These two have a meaning only within a dialog, and no call dialog matched.
    if (std::strcmp(m, "INFO") == 0 || std::strcmp(m, "BYE") == 0) {
        answer(nullptr, tr, evt, 481);
        return;
    }
    // Not answered here; the transaction is released and the core woken to deal with it, as for
    // MESSAGE and REFER below.
    if (std::strcmp(m, "OPTIONS") == 0) {
        to_ownerless(tr);
        __vua_wakeup();
        return;
    }
    if (std::strcmp(m, "INVITE") == 0) {
        new_call(tr, evt);
        return;
    }
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
        if (vua_dialog_t *d = matching_dialog<vua_subscribe_t>(s->s_dialogs, req)) {
            // A subscription's dialog takes nothing but NOTIFY, one at a time: while an earlier
            // one is open, the next gets 500 and leaves the dialog's sequence number alone.
            if (std::strcmp(m, "NOTIFY") != 0) {
                answer(d, tr, evt, 501);
            } else if (open_before(vua_find_last_inc_notify(s, d), tr)) {
                answer(d, tr, evt, 500, "Retry Later");
            } else {
                vsip_dialog_update_vsip_cseq_as_uas(d->d_dialog, req);
                vsip_dialog_update_route_set_as_uas(d->d_dialog, req);
                process_notify_within_dialog(s, d, tr, evt);
            }
            return;
        }
    }
    if (std::strcmp(m, "NOTIFY") == 0) {
        // A NOTIFY can arrive before a response has set up the subscription's dialog. It is then
        // matched against the SUBSCRIBE, and the dialog is made from the NOTIFY itself.
        for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
            if (vua_match_notify_for_subscribe(s, req) != 0)
                continue;
            vua_dialog_t *d = nullptr;
            if (vua_dialog_init_as_uac(&d, req, s->aid) != 0) {
                VSIP_TRACE(VSIP_ERROR, "Sip: cannot establish a dialog\n");
                to_ownerless(tr);
                return;
            }
            // The dialog was made from the peer's request, so our own sequence number is taken
            // from the SUBSCRIBE: if that was 20, the dialog's local count starts at 20.
            if (s->s_out_tr && s->s_out_tr->cseq.number[0])
                d->d_dialog->local_cseq = static_cast<uint32_t>(vsip_atol(s->s_out_tr->cseq.number));
            // Linked before the NOTIFY is processed, because a "terminated" one frees the
            // subscription, and s and d must not be touched afterwards.
            vua_list_add(s->s_dialogs, d);
            vua_update();
            process_notify_within_dialog(s, d, tr, evt);
            return;
        }
        to_ownerless(tr);
        return;
    }
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next) {
        if (vua_dialog_t *d = matching_dialog<vua_notify_t>(n->n_dialogs, req)) {
            // The mirrored case: here the peer subscribed to us, so only a refreshing SUBSCRIBE is
            // accepted in the dialog.
            if (std::strcmp(m, "SUBSCRIBE") != 0) {
                answer(d, tr, evt, 501);
            } else if (open_before(vua_find_last_inc_subscribe(n, d), tr)) {
                answer(d, tr, evt, 500, "Retry Later");
            } else {
                vsip_dialog_update_vsip_cseq_as_uas(d->d_dialog, req);
                vsip_dialog_update_route_set_as_uas(d->d_dialog, req);
                process_subscribe_within_call(n, d, tr, evt);
            }
            return;
        }
    }
    if (std::strcmp(m, "MESSAGE") == 0 || std::strcmp(m, "REFER") == 0) {
        to_ownerless(tr);
        __vua_wakeup();
    } else if (std::strcmp(m, "SUBSCRIBE") == 0) {
        // A SUBSCRIBE that fits no dialog would open a new subscription, which is declined;
        // methods left over, such as UPDATE outside a call, get 405.
        answer(nullptr, tr, evt, 603);
    } else {
        answer(nullptr, tr, evt, 405);
    }
}
