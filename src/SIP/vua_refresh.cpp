// Periodic refresh, credential retries, redirects and the unacknowledged
// 200 of the user-agent core.
#include "SIP/vua_refresh.h"
#include "SIP/vua_call.h"

#include <cstdio>
#include <cstring>

#include "Cfg/cfg_account.h"
#include "SIP/sip_register.h"
#include "SIP/vua_callbacks.h"
#include "SIP/vua_digest.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"

// Keeps registrations and subscriptions alive, answers 401 and 407 with credentials, follows 3xx
// answers and resends a 200 until its ACK arrives. Work comes in by two ways:
// vua_automatic_refresh, vua_automatic_action and vua_retransmit_lost200ok walk the global lists
// on a timer, while vua_default_action reacts to a single event. Both ways use the retry counters
// kept in the records, so they draw on one budget. Call operations go through this hook table, and
// an empty entry makes the operation fail with -1.
VuaCallRetryHooks gVuaCallRetryHooks{_vua_call_send_request_with_credential, _vua_call_redirect_request,
                                     _vua_call_transaction_find};
HOOK_TABLE_REPORT(gVuaCallRetryHooks);

namespace
{

// The second in which each of the two passes last ran, kept apart so that one does not hold back
// the other. -1 means not yet.
time_t last_time_re = -1;
time_t last_time_act = -1;

long age_of(const vsip_transaction_t *tr, time_t now)
{
    return static_cast<long>(now - tr->birth_time);
}

// 0 stands for no response so far.
int status_of(const vsip_transaction_t *tr)
{
    return tr->last_response ? tr->last_response->status_code : 0;
}

// Tells whether a transaction has an answer that is still worth reacting to: request and response
// present, client side completed or terminated, and at most 119 seconds old. At 120 seconds an old
// challenge is left alone. With nict_only set, INVITE transactions are ruled out.
bool qualifies(const vsip_transaction_t *tr, time_t now, bool nict_only)
{
    if (!tr || !tr->orig_request || !tr->last_response || age_of(tr, now) > 119)
        return false;
    const state_t s = tr->state;
    if (s == NICT_COMPLETED || s == NICT_TERMINATED)
        return true;
    return !nict_only && (s == ICT_COMPLETED || s == ICT_TERMINATED);
}

bool challenged(const vsip_transaction_t *tr)
{
    return status_of(tr) == 401 || status_of(tr) == 407;
}

bool redirected(const vsip_transaction_t *tr)
{
    return status_of(tr) >= 300 && status_of(tr) <= 399;
}

// Index 0 holds the newest transaction. The fallback serves a dialog that has sent nothing of its
// own yet.
vsip_transaction_t *newest_out(vua_dialog_t *d, vsip_transaction_t *fallback)
{
    auto *t = static_cast<vsip_transaction_t *>(vsip_list_get(&d->d_out_trs, 0));
    return t ? t : fallback;
}

// Subscription refresh of one dialog when its reference transaction is
// older than the period less 10 s (a period under 10 s wraps: never).
void refresh_subscription(vua_subscribe_t *s, vua_dialog_t *d, time_t now)
{
    vsip_transaction_t *ref = newest_out(d, s->s_out_tr);
    if (s->s_reg_period == 0 || !ref)
        return;
    // With a period of 600 the refresh goes out once the age is above 590. A clock set back makes
    // the difference negative, which the cast turns into a huge number, so the refresh is then
    // sent at once.
    if (static_cast<uint32_t>(now - ref->birth_time) <= s->s_reg_period - 10)
        return;
    vsip_message_t *sub = nullptr;
    if (vua_subscribe_build_refresh_request(d->d_id, &sub) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: aid %d could not build subscribe request for refresh\n", d->aid);
        return;
    }
    if (vua_subscribe_send_refresh_request(d->d_id, sub) != 0)
        VSIP_TRACE(VSIP_ERROR, "Sip: send subscribe request for refresh fail\n");
}

// Rules 1 to 3 of the registration refresh; true when one acted. A period
// of 32 s or less is refreshed at half its length: the subtraction would
// wrap and leave it to lapse at the registrar (or, at exactly 32 s, resend
// it every second).
bool refresh_registration(vua_reg_t *r, int margin, time_t now)
{
    const long age = age_of(r->r_last_tr, now);
    const uint32_t period = r->r_reg_period;
    // A period of 3600 is due from an age of 3569, a period of 20 from an age of 10.
    const bool due =
        period > 32 ? static_cast<uint32_t>(age) > period - 32 : age >= static_cast<long>(period / 2);
    // 604800 seconds are seven days, so a registration with a longer period is still renewed
    // weekly.
    if (age > 604800 || due) {
        vua_register_send_register(r->r_id, nullptr);
        return true;
    }
    // Shortly before the refresh falls due, the account is offered a return to its primary server.
    // With a period of 3600 and a margin of 79 that is from age 3522 to 3568. With a period of 60
    // the margin is 59, so it starts at age 2. Returning true ends the work on this registration
    // for the pass.
    if (static_cast<uint32_t>(age) > period - static_cast<uint32_t>(margin)) {
        PreferPrimaryServer(r->aid);
        return true;
    }
    return false;
}

// The margin of the pass for this registration: 79, or the period less 1
// for a period of 3 to 90 s; a period of 1 or 2 keeps the previous one.
int margin_for(const vua_reg_t *r, int margin)
{
    if (r->r_reg_period > 90)
        return 79;
    if (r->r_reg_period > 2)
        return static_cast<int>(r->r_reg_period) - 1;
    // With a period of 2 and a kept margin of 79, the unsigned 2 - 79 in refresh_registration
    // becomes 4294967219, so an ordinary age does not trigger its last rule.
    return margin;
}

int retry_call(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr)
{
    // Read from the table at each use, so a replaced entry takes effect at once.
    const auto f = gVuaCallRetryHooks._vua_call_send_request_with_credential;
    return f ? f(c, d, tr) : -1;
}

int redirect_call(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr)
{
    const auto f = gVuaCallRetryHooks._vua_call_redirect_request;
    return f ? f(c, d, tr) : -1;
}

// The results are cleared before the hook is tried, so they are null rather than undefined when
// the entry is empty.
int find_call(int tid, vua_call_t **c, vua_dialog_t **d, vsip_transaction_t **tr)
{
    *c = nullptr;
    *d = nullptr;
    *tr = nullptr;
    const auto f = gVuaCallRetryHooks._vua_call_transaction_find;
    return f ? f(tid, c, d, tr) : -1;
}

// A call follows at most this many redirections: a server that sends the
// call back to itself would otherwise get a new INVITE every second.
constexpr int kMaxRedirects = 5;

// Follows the 3xx of a call, or, past the limit or without a usable Contact,
// gives the call up once and tells call control that it failed.
void follow_redirect(vua_call_t *c, vua_dialog_t *d, vsip_transaction_t *tr)
{
    // A negative count marks a call already given up. The 3xx stays the newest answer for up to
    // 119 seconds and each pass comes back here, so without this test the failure would be
    // reported again every second.
    if (c->c_redirects < 0)
        return;
    // Counts 0 to 4 let a redirection through, so the sixth 3xx fails the call. Only a redirection
    // that was really sent is counted.
    if (c->c_redirects < kMaxRedirects && redirect_call(c, d, tr) == 0) {
        ++c->c_redirects;
        return;
    }
    VSIP_TRACE(VSIP_ERROR, "Sip: call %d, redirection (%d) not followed after %d, the call fails\n", c->c_id,
               status_of(tr), c->c_redirects);
    c->c_redirects = -1;
    vua_event_t *e = vua_event_init_for_call(VUA_CALL_GLOBALFAILURE, c, d, tr);
    // The event needs a response of its own, because last_response stays the property of the
    // transaction.
    if (e && !e->response) {
        auto *m = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
        if (m && vsip_message_clone(tr->last_response, m) == 0)
            e->response = m; // a failed clone frees its block itself
    }
    report_event(e, nullptr);
}

void action_calls(time_t now)
{
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        // Calls that have no number yet are left alone.
        if (c->c_id <= 0)
            continue;
        // Without a SIP dialog the challenge concerns the request that opens the call, so the
        // transaction and the retry counter are those of the call.
        if (!c->c_dialogs || !c->c_dialogs->d_dialog) {
            vsip_transaction_t *tr = c->c_out_tr;
            if (qualifies(tr, now, false) && challenged(tr) && c->c_retry <= 2) {
                if (retry_call(c, nullptr, tr) != 0)
                    VSIP_TRACE(VSIP_ERROR, "Sip: could not clone msg for authentication\n");
                // Counted even when the send failed. Values 0, 1 and 2 pass the test, so a request
                // that can never be built is given up after three tries instead of being repeated
                // each second.
                ++c->c_retry;
            } else if (qualifies(tr, now, false) && redirected(tr)) {
                follow_redirect(c, nullptr, tr);
            }
        }
        for (vua_dialog_t *d = c->c_dialogs; d; d = d->next) {
            if (!d->d_dialog)
                continue;
            vsip_transaction_t *tr = newest_out(d, c->c_out_tr);
            // Once a dialog exists, its own counter applies, so a challenge to a later request
            // does not use up the tries of the call.
            if (qualifies(tr, now, false) && challenged(tr)) {
                if (d->d_retry <= 2) {
                    if (retry_call(c, d, tr) != 0)
                        VSIP_TRACE(VSIP_ERROR, "Sip: could not clone msg for authentication\n");
                    ++d->d_retry;
                }
            } else if (qualifies(tr, now, false) && redirected(tr)) {
                follow_redirect(c, d, tr);
            }
        }
    }
}

void action_subscriptions(time_t now)
{
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
        // Before any dialog exists only a challenge is handled, and the periodic refresh starts
        // with the first dialog.
        if (s->s_id > 0 && !s->s_dialogs) {
            vsip_transaction_t *tr = s->s_out_tr;
            if (qualifies(tr, now, true) && challenged(tr) && s->s_retry <= 2) {
                _vua_subscribe_send_request_with_credential(s, nullptr, tr, 0);
                ++s->s_retry;
            }
        }
        for (vua_dialog_t *d = s->s_dialogs; d; d = d->next) {
            if (!d->d_dialog || d->d_id <= 0)
                continue;
            vsip_transaction_t *tr = newest_out(d, s->s_out_tr);
            if (qualifies(tr, now, true) && challenged(tr)) {
                if (d->d_retry <= 2) {
                    if (_vua_subscribe_send_request_with_credential(s, d, tr, 0) != 0)
                        VSIP_TRACE(VSIP_ERROR, "Sip: could not clone suscbribe for authentication\n");
                    ++d->d_retry;
                }
            } else {
                // Only reached when there is no fresh challenge, so a credential retry and a
                // refresh do not go out together.
                refresh_subscription(s, d, now);
            }
        }
    }
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next)
        for (vua_dialog_t *d = n->n_dialogs; d; d = d->next) {
            if (!d->d_dialog || d->d_id <= 0)
                continue;
            // No fallback here: a notification dialog that has sent nothing has nothing to retry.
            // Notifications are only retried, not refreshed, since renewing is up to the
            // subscriber.
            vsip_transaction_t *tr = newest_out(d, nullptr);
            if (qualifies(tr, now, true) && challenged(tr) && d->d_retry <= 2) {
                if (_vua_insubscription_send_request_with_credential(n, d, tr) != 0)
                    VSIP_TRACE(VSIP_ERROR, "Sip: could not clone notify for authentication\n");
                ++d->d_retry;
            }
        }
}

void action_registrations(time_t now)
{
    int margin = 79;
    for (vua_reg_t *r = vua.j_reg, *next = nullptr; r; r = next) {
        next = r->next;
        if (r->r_id <= 0 || !r->r_last_tr)
            continue;
        margin = margin_for(r, margin);
        // With a period of 0 the refresh rules are skipped, but a challenge is still answered
        // below.
        if (r->r_reg_period != 0 && refresh_registration(r, margin, now))
            continue;
        vsip_transaction_t *last = r->r_last_tr;
        if (!last)
            continue;
        const long age = age_of(last, now);
        const int st = status_of(last);
        const bool ok = st >= 200 && st <= 299;
        // This branch waits, except for a fresh 401 or 407, which is answered while r_retry is at
        // most 5. The other one tries again after 120 seconds without success. So a 401 aged 40 is
        // retried now, a 403 is sent again from age 121, and a 200 aged 500 is left in peace.
        if (r->r_reg_period == 0 || age < 121 || ok) {
            if (age <= 119 && last->orig_request && (st == 401 || st == 407) && r->r_retry <= 5 &&
                vua_register_send_register(r->r_id, nullptr) == 0)
                ++r->r_retry;
        } else {
            vua_register_send_register(r->r_id, nullptr);
        }
    }
}

} // namespace

void vua_refresh_reset()
{
    // No real time equals -1, so the next call of either pass runs even within the same second.
    last_time_re = last_time_act = -1;
}

void vua_automatic_refresh()
{
    const time_t now = vua_now();
    // At most one pass per second however often this is called. The test is for equality, so a
    // clock set back does not stop the passes.
    if (now == last_time_re)
        return;
    last_time_re = now;
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next)
        for (vua_dialog_t *d = s->s_dialogs; d; d = d->next)
            if (d->d_dialog && d->d_id > 0)
                refresh_subscription(s, d, now);
    int margin = 79;
    for (vua_reg_t *r = vua.j_reg, *next = nullptr; r; r = next) {
        next = r->next; // a return to the primary may free this record
        if (r->r_id <= 0 || !r->r_last_tr)
            continue;
        margin = margin_for(r, margin);
        if (r->r_reg_period == 0)
            continue;
        if (refresh_registration(r, margin, now))
            continue;
        vsip_transaction_t *last = r->r_last_tr;
        const long age = age_of(last, now);
        const int st = status_of(last);
        // Any failure is tried again after 120 seconds. No answer yet, or 423 (interval too
        // brief), is tried again from age 2: waiting would not help there. Challenges are left to
        // vua_automatic_action.
        if ((age > 120 && !(st >= 200 && st <= 299)) || (age > 1 && (st == 0 || st == 423)))
            vua_register_send_register(r->r_id, nullptr);
    }
}

void vua_automatic_action()
{
    const time_t now = vua_now();
    if (now == last_time_act)
        return;
    last_time_act = now;
    // Calls, then subscriptions, then registrations, all judged against the same now.
    action_calls(now);
    action_subscriptions(now);
    action_registrations(now);
}

void vua_retransmit_lost200ok()
{
    const time_t now = vua_now();
    // The next call is fetched first, because dropping this one may free it.
    for (vua_call_t *c = vua.j_calls, *cn = nullptr; c; c = cn) {
        cn = c->next;
        if (c->c_id <= 0)
            continue;
        for (vua_dialog_t *d = c->c_dialogs; d; d = d->next) {
            // The timer must lie strictly in the past: a 200 stored at 100 has d_timer 101 and is
            // first resent at 102.
            if (d->d_id <= 0 || !d->d_dialog || !d->d_200Ok || d->d_timer >= now)
                continue;
            // After 16 resends without an ACK the call is ended. The 200 is freed and cleared
            // before that, because the dialog may not outlive the termination, and if it does it
            // must not be resent.
            if (d->d_count >= 16) {
                VSIP_TRACE(VSIP_WARNING, "Sip: no ACK received during 20s: dropping call\n");
                d->d_count = 0;
                vsip_message_free(d->d_200Ok);
                d->d_200Ok = nullptr;
                SipTu::vua_call_terminate(c->c_id, d->d_id, d->aid);
                break; // the call may be gone
            }
            // The wait is 1 second after the first resend, 3 after the following ones and 4 after
            // the last. As the test above is strict, a check each second spaces them one second
            // wider: 102, 104, 108.
            d->d_timer = now + (d->d_count == 0 ? 1 : d->d_count == 15 ? 4 : 3);
            ++d->d_count;
            // Sent without a transaction: in SIP the repetition of a 2xx to an INVITE is the task
            // of the user-agent core, not of the server transaction.
            cb_snd_message(nullptr, d->d_200Ok, nullptr, 0, -1, d->aid);
        }
    }
}

// ---- retries and redirects -------------------------------------------------------------

int vua_default_action(vua_event_t *e)
{
    if (!e || !e->response)
        return -1;
    const int st = e->response->status_code;
    if (st == 401 || st == 407)
        return vua_retry_with_auth(e);
    if (st >= 300 && st <= 399)
        return _vua_redirect(e);
    // 1 means there was nothing to do by default, as against -1 for an attempt that failed.
    return 1;
}

// The first positive id decides who retries: registration, call, subscription, notification.
// Without one, a PUBLISH is found by its transaction, and anything else is looked up as a
// transaction without owner.
int vua_retry_with_auth(vua_event_t *e)
{
    if (!e || !e->request || !e->response)
        return -1;
    if (e->rid > 0) {
        vua_reg_t *r = vua_reg_find(e->rid);
        if (!r) {
            VSIP_TRACE(VSIP_ERROR, "Sip: registration not found\n");
            return -1;
        }
        if (r->r_retry > 5)
            return -1;
        // Counted before the send here, so a failed attempt also uses up a try.
        ++r->r_retry;
        return vua_register_send_register(e->rid, nullptr);
    }
    if (e->cid > 0) {
        vua_call_t *c = nullptr;
        vua_dialog_t *d = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (find_call(e->tid, &c, &d, &tr) != 0 || !c) {
            VSIP_TRACE(VSIP_ERROR, "Sip: call dialog not found\n");
            return -1;
        }
        // The reference picks one counter for both the test and the increment: the dialog's when
        // it has a SIP dialog, otherwise the call's. A count of 3 ends the retries.
        int &counter = d && d->d_dialog ? d->d_retry : c->c_retry;
        if (counter > 2)
            return -1;
        ++counter;
        return retry_call(c, d && d->d_dialog ? d : nullptr, tr);
    }
    if (e->sid > 0) {
        vua_subscribe_t *s = nullptr;
        vua_dialog_t *d = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (_vua_subscribe_transaction_find(e->tid, &s, &d, &tr) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: subscribe dialog not found\n");
            return -1;
        }
        int &counter = d && d->d_dialog ? d->d_retry : s->s_retry;
        if (counter > 2)
            return -1;
        ++counter;
        return _vua_subscribe_send_request_with_credential(s, d, tr, 0);
    }
    if (e->nid > 0) {
        vua_notify_t *n = nullptr;
        vua_dialog_t *d = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (_vua_insubscription_transaction_find(e->tid, &n, &d, &tr) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: notify dialog not found\n");
            return -1;
        }
        return _vua_insubscription_send_request_with_credential(n, d, tr);
    }
    if (std::strcmp(e->request->sip_method, "PUBLISH") == 0) {
        vua_pub_t *p = nullptr;
        if (_vua_pub_find_by_tid(&p, e->tid) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: publish transaction not found\n");
            return -1;
        }
        // The address of the record's own field is passed, so that the publication points to the
        // new transaction afterwards.
        return _vua_retry_with_auth(nullptr, &p->p_last_tr, nullptr);
    }
    vsip_transaction_t *tr = nullptr;
    if (vua_transaction_find(e->tid, &tr) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: Can't retry event %d with auth\n", e->type);
        return -1;
    }
    return _vua_retry_with_auth(nullptr, &tr, nullptr);
}

// Sends the request of *slot again as a new transaction with credentials for its last response. It
// needs both a request and a response. A null retry means no limit; otherwise a count of 3
// refuses.
int _vua_retry_with_auth(vua_dialog_t *dialog, vsip_transaction_t **slot, int *retry)
{
    vsip_transaction_t *tr = slot ? *slot : nullptr;
    if (!tr || !tr->orig_request || !tr->last_response || (retry && *retry >= 3))
        return -1;
    vsip_message_t *copy = vua_resend_copy(tr);
    if (!copy || vua_resend_renumber(copy, dialog, tr->aid) != 0)
        return -1;
    if (vua_add_authentication_information(copy, tr->last_response) != 0) {
        vsip_message_free(copy);
        return -1;
    }
    const bool invite = std::strcmp(copy->sip_method, "INVITE") == 0;
    vsip_transaction_t *nt = nullptr;
    // An INVITE needs the INVITE client machine, any other method the non-INVITE one.
    if (_vua_transaction_init(&nt, invite ? ICT : NICT, vua.j_vsip, copy) != 0 || !nt) {
        vsip_message_free(copy);
        return -1;
    }
    vsip_transaction_set_aid(nt, tr->aid);
    // For PUBLISH the new transaction takes over the slot and the old one moves to the ownerless
    // list. For other methods the slot stays as it is and the new one goes on that list.
    if (std::strcmp(copy->sip_method, "PUBLISH") == 0) {
        vsip_list_add(&vua.j_transactions, tr, 0);
        *slot = nt;
    } else {
        vsip_list_add(&vua.j_transactions, nt, 0);
    }
    // The attached data moves to the new transaction. The old one is cleared so that the two do
    // not share the same pointer.
    vsip_transaction_set_your_instance(nt, vsip_transaction_get_your_instance(tr));
    vsip_transaction_set_your_instance(tr, nullptr);
    vsip_event_t *out = vsip_new_outgoing_sipmessage(copy);
    if (!out) {
        vsip_message_free(copy);
        return -1;
    }
    out->transactionid = nt->transactionid;
    vsip_transaction_add_event(nt, out);
    // Raised only once the request has been handed over, so the failures above do not cost a try.
    if (retry)
        ++*retry;
    vua_update();
    __vua_wakeup();
    return 0;
}

int _vua_redirect(vua_event_t *e)
{
    if (!e)
        return -1;
    switch (e->type) {
    case VUA_CALL_REDIRECTED: {
        vua_call_t *c = nullptr;
        vua_dialog_t *d = nullptr;
        vsip_transaction_t *tr = nullptr;
        // The event carries only ids, so the call is looked up afresh and may have ended in the
        // meantime.
        if (find_call(e->tid, &c, &d, &tr) != 0 || !c) {
            VSIP_TRACE(VSIP_ERROR, "Sip: call dialog not found\n");
            return -1;
        }
        return redirect_call(c, d, tr);
    }
    case VUA_SUBSCRIPTION_REDIRECTED: {
        vua_subscribe_t *s = nullptr;
        vua_dialog_t *d = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (_vua_subscribe_transaction_find(e->tid, &s, &d, &tr) != 0 || !s) {
            VSIP_TRACE(VSIP_ERROR, "Sip: subscribe dialog not found\n");
            return -1;
        }
        return _vua_subscribe_redirect_request(s, tr);
    }
    case VUA_CALL_MESSAGE_REDIRECTED:
    case VUA_MESSAGE_REDIRECTED:
        VSIP_TRACE(VSIP_WARNING, "Sip: not implemented\n");
        return -1;
    // Other event types have no redirection and end in -1, including a 3xx to a registration.
    default:
        VSIP_TRACE(VSIP_WARNING, "Sip: Can't redirect event %d\n", e->type);
        return -1;
    }
}

// Makes a copied request fit for sending anew by giving its top Via a fresh branch and the present
// address of the account. Without a Via or a branch the message is left unchanged and -1 is
// returned.
int vua_update_top_via(vsip_message_t *msg, int aid)
{
    auto *via = msg ? static_cast<vsip_via_t *>(vsip_list_get(&msg->vias, 0)) : nullptr;
    if (!via) {
        VSIP_TRACE(VSIP_ERROR, "missing via in SIP message\n");
        return -1;
    }
    vsip_uri_param_t *branch = nullptr;
    vsip_uri_param_get_byname(&via->via_params, "branch", &branch);
    if (!branch) {
        VSIP_TRACE(VSIP_ERROR, "missing branch parameter via in SIP message\n");
        return -1;
    }
    const uint32_t r = vsip_build_random_number();
    // Mixes the low half of the random number into the high half, in arithmetic that wraps at 32
    // bits. For r = 0x00010002 the shifted part is 0xDD8B0000, the sum 0xDD8C889B, and the branch
    // becomes z9hG4bKdd8c889b. The prefix is the one SIP requires of a branch, and a new value
    // keeps answers from matching the earlier transaction.
    const uint32_t n = (((r & 0xFFFFu) ^ 0xDD89u) << 16) + r + 0x8899u;
    std::snprintf(branch->gvalue, sizeof branch->gvalue, "z9hG4bK%x", n);
    char ip[64] = "";
    uint16_t port = 0;
    CfgGetSipIPPort(aid, ip, &port);
    vsip_set(via->host, ip);
    std::snprintf(via->port, sizeof via->port, "%u", static_cast<unsigned>(port));
    // Fields changed in place: the text kept from the copied message is stale.
    msg->message_property = VSIP_MSG_CHANGED;
    return 0;
}
