// The call API of the user-agent core.
#include "SIP/vua_call.h"

#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "SIP/vua_build.h"
#include "SIP/vua_callbacks.h"
#include "SIP/vua_digest.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_sdp.h"
#include "SIP/vua_translate.h"

namespace
{

// A null transaction counts as finished, so a caller whose search found no earlier one may go
// ahead. IST_COMPLETED is left out of the list: there a final failure has been sent to an incoming
// INVITE but its ACK is still awaited.
bool finished(const vsip_transaction_t *t)
{
    if (!t)
        return true;
    switch (t->state) {
    case ICT_COMPLETED:
    case ICT_TERMINATED:
    case IST_CONFIRMED:
    case IST_TERMINATED:
    case NICT_COMPLETED:
    case NICT_TERMINATED:
    case NIST_COMPLETED:
    case NIST_TERMINATED:
        return true;
    default:
        return false;
    }
}

// The result is never null: without a transaction, a request in it or a protocol found there, it
// is "UDP". Callers can therefore pass in the result of a search without testing it.
const char *transport_of(const vsip_transaction_t *tr)
{
    const char *p = tr && tr->orig_request ? _vua_transport_protocol(tr->orig_request) : nullptr;
    return p && *p ? p : "UDP";
}

// A client transaction of the kind the method needs, stamped with the
// account and its owner; none when the stack refused it.
vsip_transaction_t *new_client(vsip_message_t *msg, int aid, vua_call_t *jc, vua_dialog_t *jd,
                               bool owner = true)
{
    // INVITE has its own client state machine in SIP; other methods share the non-INVITE one. The
    // comparison is case-sensitive, as SIP methods are.
    const vsip_fsm_type_t kind = std::strcmp(msg->sip_method, "INVITE") == 0 ? ICT : NICT;
    vsip_transaction_t *tr = nullptr;
    // On null the message still belongs to the caller, and the callers free it themselves.
    if (_vua_transaction_init(&tr, kind, vua.j_vsip, msg) != 0 || !tr)
        return nullptr;
    vsip_transaction_set_aid(tr, aid);
    // The owner record ties the transaction to its call and dialog. Only the CANCEL path passes
    // owner as false.
    if (owner)
        vsip_transaction_set_your_instance(tr, __vua_new_jinfo(jc, jd, nullptr, nullptr));
    return tr;
}

// Leaves *tr untouched when the id is not in the list, so one search can try several lists in turn
// with the same output pointer.
bool in_list(vsip_list_t *list, int tid, vsip_transaction_t **tr)
{
    VSIP_LIST_FOR(n, list)
    {
        auto *t = static_cast<vsip_transaction_t *>(n->element);
        if (t && t->transactionid == tid) {
            *tr = t;
            return true;
        }
    }
    return false;
}

// True means that both the call and the dialog are set, so callers use them untested. The dialog's
// d_dialog can still be null, because vua_call_terminate frees it and keeps the vua_dialog_t;
// whoever needs it has to test it.
bool lookup_dialog(int did, vua_call_t **jc, vua_dialog_t **jd)
{
    *jc = nullptr;
    *jd = nullptr;
    if (did <= 0 || vua_call_dialog_find(did, jc, jd) != 0 || !*jc || !*jd) {
        VSIP_TRACE(VSIP_ERROR, "Sip: No call here?\n");
        return false;
    }
    return true;
}

// The retried copy of a request: a new CSeq, top Via and credentials.
vsip_message_t *retry_copy(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *tr, bool redirect)
{
    vsip_message_t *copy = vua_resend_copy(tr);
    if (!copy)
        return nullptr;
    // The two kinds of retry part here. A redirect gets a new target from the last response, while
    // a retry after a challenge keeps its target and loses its old credentials, which would
    // otherwise stand beside the new ones.
    if (redirect) {
        if (vua_resend_retarget(copy, tr->last_response) != 0) {
            vsip_message_free(copy);
            return nullptr;
        }
    } else {
        vua_drop_credentials(&copy->authorizations);
        vua_drop_credentials(&copy->proxy_authorizations);
    }
    // A retry is a new transaction in SIP. With the old CSeq and Via branch the far side would
    // take it for a retransmission of the first request and repeat its old answer.
    if (vua_resend_renumber(copy, jd, jc->aid) != 0)
        return nullptr;
    // A plain retry exists to answer a challenge, so it goes through here each time. A redirect
    // does so only if its response carries a challenge as well: a 302 with both lists empty skips
    // this step.
    if (!redirect || vsip_list_size(&tr->last_response->www_authenticates) > 0 ||
        vsip_list_size(&tr->last_response->proxy_authenticates) > 0)
        vua_add_authentication_information(copy, tr->last_response);
    vsip_message_force_update(copy);
    return copy;
}

int resend(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *tr, bool redirect)
{
    // The last response is required because retry_copy reads the new target or the challenge from
    // it without testing it.
    if (!jc || !tr || !tr->orig_request || !tr->last_response)
        return -1;
    vsip_message_t *copy = retry_copy(jc, jd, tr, redirect);
    if (!copy)
        return -1;
    // Tells the call's own outgoing INVITE from a later request inside the dialog. When that
    // INVITE is redirected, its new transaction is stamped with no dialog, since the present one
    // is freed a few lines below.
    const bool main_tr = tr == jc->c_out_tr;
    vsip_transaction_t *nt = new_client(copy, jc->aid, jc, main_tr && redirect ? nullptr : jd);
    if (!nt) {
        vsip_message_free(copy);
        return -1;
    }
    if (main_tr && redirect && jd) {
        // The redirected INVITE makes a dialog of its own.
        __vua_call_remove_dialog_reference_in_call(jc, jd);
        // Freed only once the new transaction exists, so a failure above leaves the dialog in
        // place. It is unlinked from the call first, and jd is cleared so that the queueing call
        // below gets no pointer to freed memory.
        vua_dialog_free(jd);
        jd = nullptr;
    }
    return vua_resend_queue(tr, nt, copy, &jc->c_out_tr, jd);
}

} // namespace

// ---- initial INVITE -----------------------------------------------------------------------

int vua_call_build_initial_invite(vsip_message_t **invite, const char *to, const char *from,
                                  const char *route, const char *subject, int aid, MEDIA_INFO *MInfoPtr)
{
    *invite = nullptr;
    // Empty texts are turned into null here, so the code below has just one form of "not given" to
    // deal with.
    if (route && !*route)
        route = nullptr;
    if (subject && !*subject)
        subject = nullptr;
    if (!to || !*to)
        return -1;
    // This parse is only a check, and its result is dropped at once. A bad address is refused
    // before anything is built, and the builder then receives the original text.
    vsip_to_t parsed{};
    vsip_to_init(&parsed);
    const int bad = vsip_to_parse(&parsed, to);
    vsip_to_free(&parsed);
    if (bad != 0)
        return -1;
    vsip_message_t *m = nullptr;
    if (generating_request_out_of_dialog(&m, "INVITE", to, vua_account_transport(aid), from, route, aid) !=
            0 ||
        !m)
        return -1;
    // 100rel and early-session are offered as a pair or not at all: rel needs both flags. The
    // timer part depends only on whether the session settings could be read.
    SessionExpirationStruct se{};
    const bool timer = CfgGetSessionExpiration(aid, 1, &se) == 0;
    const bool rel = CfgGet100RelFlag(aid, 1) && CfgGetEarlySessionFlag(aid, 1);
    if (timer) {
        char v[24];
        // With SessionExpiration 1800, a UACSpecifyRefresher of 1 gives "1800;refresher=uac" and 2
        // gives "1800;refresher=uas". Other values give plain "1800", which leaves the choice of
        // refresher to the answering side (RFC 4028).
        if (se.UACSpecifyRefresher == 1)
            std::snprintf(v, sizeof v, "%d;refresher=uac", se.SessionExpiration);
        else if (se.UACSpecifyRefresher == 2)
            std::snprintf(v, sizeof v, "%d;refresher=uas", se.SessionExpiration);
        else
            std::snprintf(v, sizeof v, "%d", se.SessionExpiration);
        vsip_message_set_header(m, "Session-Expires", v);
        char ms[8];
        std::snprintf(ms, sizeof ms, "%u", static_cast<unsigned>(se.MinSE));
        vsip_message_set_header(m, "Min-SE", ms);
        // The "timer" tag is listed only together with a Session-Expires header. "replaces" is
        // listed in each of the four combinations.
        vsip_message_set_header(m, "Supported",
                                rel ? "100rel, early-session, replaces, timer" : "replaces, timer");
    } else {
        vsip_message_set_header(m, "Supported", rel ? "100rel, early-session, replaces" : "replaces");
    }
    _vua_dialog_add_contact(m, nullptr, aid);
    if (subject)
        vsip_message_set_header(m, "Subject", subject);
    // In an INVITE, Expires limits how long the invitation itself is valid, here 120 seconds; it
    // says nothing about the length of an answered call.
    if (GetServerType(aid) != 1)
        vsip_message_set_header(m, "Expires", "120");
    // Without MInfoPtr the INVITE carries no SDP. In SIP the offer then comes from the called side
    // and the answer to it travels in the ACK.
    if (MInfoPtr) {
        char body[SDP_PRINT_SIZE] = {};
        int len = 0;
        if (eX_sdp_message_pro(body, &len, MInfoPtr, aid, SDP_KIND_OFFER, sizeof body) == 0) {
            vsip_message_set_body(m, body, static_cast<size_t>(len));
            vsip_message_set_content_type(m, "application/sdp");
        }
    }
    *invite = m;
    return 0;
}

// Takes over the invite: whenever -1 comes back for a non-null message it has been freed already,
// and the caller must not touch it again. On success the result is the id of the new call, which
// vua_call_terminate accepts as cid.
int vua_call_send_initial_invite(vsip_message_t *invite, int aid)
{
    if (!invite)
        return -1;
    vua_call_t *jc = nullptr;
    if (vua_call_init(&jc) != 0 || !jc) {
        vsip_message_free(invite);
        return -1;
    }
    jc->aid = aid;
    // No dialog is given, as none exists before the far side has answered.
    vsip_transaction_t *tr = new_client(invite, aid, jc, nullptr);
    if (!tr) {
        vua_call_free(jc);
        vsip_message_free(invite);
        return -1;
    }
    // The call gets its transaction and enters the list before the INVITE is queued, so a search
    // by transaction id can find it as soon as the stack starts work on it.
    jc->c_out_tr = tr;
    vua_list_add(vua.j_calls, jc);
    if (vua_transaction_queue(tr, invite) != 0) {
        vsip_message_free(invite);
        return -1;
    }
    vua_update();
    __vua_wakeup();
    return jc->c_id;
}

// ---- ACK ---------------------------------------------------------------------------------

int vua_call_build_ack(int did, vsip_message_t **_ack)
{
    *_ack = nullptr;
    vua_call_t *jc;
    vua_dialog_t *jd;
    if (!lookup_dialog(did, &jc, &jd))
        return -1;
    vsip_transaction_t *tr = vua_find_last_invite(jc, jd);
    if (!tr || !tr->orig_request || std::strcmp(tr->orig_request->sip_method, "INVITE") != 0 || !jd->d_dialog)
        return -1;
    vsip_message_t *ack = nullptr;
    if (_vua_build_request_within_dialog(&ack, "ACK", jd->d_dialog, transport_of(tr)) != 0 || !ack)
        return -1;
    // The ACK shows the same Contact as the INVITE it confirms. The result is ignored: an INVITE
    // without a usable Contact leaves the ACK as it was built.
    _vua_call_reuse_contact(tr->orig_request, ack);
    char num[36];
    // The ACK for a 2xx must carry the CSeq number of its INVITE, with ACK as the method (RFC
    // 3261). An INVITE with "2 INVITE" is thus confirmed by "2 ACK", whatever number the dialog
    // builder put in.
    vsip_set(num, tr->orig_request->cseq.number);
    vsip_cseq_set_number(&ack->cseq, num);
    // An ACK gets no response, so it cannot be challenged and sent again. The proxy credentials
    // that got the INVITE through are therefore repeated in advance.
    VSIP_LIST_FOR(n, &tr->orig_request->proxy_authorizations)
    {
        auto *src = static_cast<vsip_authorization_t *>(n->element);
        auto *dst = static_cast<vsip_authorization_t *>(vsip_malloc(sizeof(vsip_authorization_t)));
        // A credential that cannot be copied ends the loop but not the ACK, which still goes out
        // with those copied before it. The failed record is not in the list yet, so it has to be
        // freed here.
        if (!dst || vsip_authorization_init(dst) != 0 || vsip_authorization_clone(src, dst) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Error in credential from INVITE\n");
            if (dst)
                vsip_authorization_free(dst);
            break;
        }
        vsip_list_add(&ack->proxy_authorizations, dst, -1);
    }
    vsip_message_force_update(ack);
    *_ack = ack;
    return 0;
}

// Takes over the ack, or builds one when given null. After a failure it is already freed; after a
// successful send it stays with the dialog in d_ack.
int vua_call_send_ack(int did, vsip_message_t *ack)
{
    vua_call_t *jc;
    vua_dialog_t *jd;
    if (!lookup_dialog(did, &jc, &jd)) {
        vsip_message_free(ack);
        return -1;
    }
    if (!ack && vua_call_build_ack(did, &ack) != 0)
        return -1;
    char host[64];
    int port = 5060;
    // An ACK for a 2xx has no transaction of its own, so the next hop is worked out here. A first
    // Route marked "lr" (loose routing) receives the message; otherwise it goes to the host in the
    // request URI.
    auto *route = static_cast<vsip_route_t *>(vsip_list_get(&ack->routes, 0));
    vsip_uri_param_t *lr = nullptr;
    const vsip_uri_t *dest = &ack->req_uri;
    if (route && vsip_uri_param_get_byname(&route->url.url_params, "lr", &lr) == 0)
        dest = &route->url;
    vsip_set(host, dest->host);
    // A port text of "5070" gives 5070. An empty text, or one that yields zero or less, ends up as
    // the SIP default 5060.
    if (dest->port[0])
        port = vsip_atoi(dest->port);
    if (port <= 0)
        port = 5060;
    if (cb_snd_message(nullptr, ack, host, static_cast<uint16_t>(port), -1, jd->aid) != 0) {
        vsip_message_free(ack);
        return -1;
    }
    // Replaced only after the send succeeded, so a failed attempt leaves the previously stored ACK
    // in place.
    vsip_message_free(jd->d_ack);
    jd->d_ack = ack;
    return 0;
}

// ---- in-dialog requests --------------------------------------------------------------------

int vua_call_build_request(int jid, const char *method, vsip_message_t **request)
{
    *request = nullptr;
    if (!method || !*method)
        return -1;
    vua_call_t *jc;
    vua_dialog_t *jd;
    if (!lookup_dialog(jid, &jc, &jd) || !jd->d_dialog)
        return -1;
    const bool invite = std::strcmp(method, "INVITE") == 0;
    // Refuses a second request while the last one found for the same method is unfinished: a
    // pending INFO blocks another INFO. For INVITE this also keeps two offers from overlapping
    // within the dialog.
    vsip_transaction_t *last =
        invite ? vua_find_last_invite(jc, jd) : vua_find_last_transaction(jc, jd, method);
    if (last && !finished(last))
        return -1;
    // The request follows the transport of the latest INVITE, whatever its own method, so it
    // travels the way the call was set up.
    vsip_transaction_t *inv = vua_find_last_invite(jc, jd);
    if (_vua_build_request_within_dialog(request, method, jd->d_dialog, transport_of(inv)) != 0 || !*request)
        return -2;
    // A challenge kept with the call is answered in advance, which can save a round of refusal and
    // retry.
    if (jc->response_auth)
        vua_add_authentication_information(*request, jc->response_auth);
    return 0;
}

// Takes over the request; it is freed when the call lookup, the busy check or the transaction
// setup fails. The busy check of vua_call_build_request is repeated because another request may
// have started between building and sending.
int vua_call_send_request(int jid, vsip_message_t *request, int aid)
{
    if (!request)
        return -1;
    vua_call_t *jc;
    vua_dialog_t *jd;
    if (!lookup_dialog(jid, &jc, &jd)) {
        vsip_message_free(request);
        return -1;
    }
    const bool invite = std::strcmp(request->sip_method, "INVITE") == 0;
    vsip_transaction_t *last =
        invite ? vua_find_last_invite(jc, jd) : vua_find_last_transaction(jc, jd, request->sip_method);
    if (last && !finished(last)) {
        vsip_message_free(request);
        return -1;
    }
    vsip_transaction_t *tr = new_client(request, aid, jc, jd);
    if (!tr) {
        vsip_message_free(request);
        return -2;
    }
    // Callers of vua_transaction_start free nothing when it fails, whereas callers of
    // vua_transaction_queue free the message themselves. Keep the two apart when changing error
    // paths.
    if (vua_transaction_start(tr, request, jd) != 0)
        return -2;
    if (invite)
        vua_update();
    return 0;
}

int vua_call_build_refer(int did, const char *refer_to, vsip_message_t **request)
{
    // Both failure codes of vua_call_build_request, -1 for refused and -2 for not built, become -1
    // here and in the INFO, UPDATE, OPTIONS and NOTIFY builders.
    if (vua_call_build_request(did, "REFER", request) != 0)
        return -1;
    if (refer_to && *refer_to)
        vsip_message_set_header(*request, "Refer-To", refer_to);
    return 0;
}

int vua_call_build_info(int did, vsip_message_t **request)
{
    return vua_call_build_request(did, "INFO", request) == 0 ? 0 : -1;
}

int vua_call_build_update(int did, vsip_message_t **request)
{
    return vua_call_build_request(did, "UPDATE", request) == 0 ? 0 : -1;
}

int vua_call_build_options(int did, vsip_message_t **request)
{
    return vua_call_build_request(did, "OPTIONS", request) == 0 ? 0 : -1;
}

int vua_call_build_notify(int did, int subscription_status, vsip_message_t **request)
{
    if (vua_call_build_request(did, "NOTIFY", request) != 0)
        return -1;
    vsip_message_set_header(*request, "Event", "refer");
    // The final status ends the REFER's implicit subscription (RFC 3515),
    // and a refusal says what it was, never "100 Trying".
    const bool final = subscription_status >= 200;
    vsip_message_set_header(*request, "Subscription-State",
                            final ? "terminated;reason=noresource" : "active");
    char body[64];
    // A status of 180 is reported as "100 Trying" in an active subscription. A status of 486 gives
    // "SIP/2.0 486 " and its reason text, in a terminated one.
    if (!final)
        std::snprintf(body, sizeof body, "SIP/2.0 100 Trying\r\n");
    else if (subscription_status == 200)
        std::snprintf(body, sizeof body, "SIP/2.0 200 Ok\r\n");
    else
        std::snprintf(body, sizeof body, "SIP/2.0 %d %s\r\n", subscription_status,
                      vsip_message_get_reason(subscription_status));
    vsip_message_set_body(*request, body, std::strlen(body));
    // The body is a fragment of a SIP message, just the status line, and RFC 3515 has the NOTIFY
    // for a REFER carry it under this type.
    vsip_message_set_content_type(*request, "message/sipfrag;version=2.0");
    return 0;
}

// ---- answers ----------------------------------------------------------------------------

int _vua_call_transaction_find(int tid, vua_call_t **jc, vua_dialog_t **jd, vsip_transaction_t **tr)
{
    *jc = nullptr;
    *jd = nullptr;
    *tr = nullptr;
    if (tid <= 0)
        return -1;
    for (vua_call_t *c = vua.j_calls; c; c = c->next) {
        // A match on the call's own INVITE gives the first dialog of the call, which is null as
        // long as none was made. A result of 0 therefore does not promise a dialog, and callers
        // must test *jd.
        for (vsip_transaction_t *t : {c->c_inc_tr, c->c_out_tr}) {
            if (t && t->transactionid == tid) {
                *jc = c;
                *jd = c->c_dialogs;
                *tr = t;
                return 0;
            }
        }
        for (vua_dialog_t *d = c->c_dialogs; d; d = d->next) {
            if (in_list(&d->d_inc_trs, tid, tr) || in_list(&d->d_out_trs, tid, tr)) {
                *jc = c;
                *jd = d;
                return 0;
            }
        }
    }
    return -1;
}

namespace
{

// True guarantees a transaction with its original request, which is what lets is_invite read the
// method untested. The dialog may still be null.
bool find_for_answer(int tid, vua_call_t **jc, vua_dialog_t **jd, vsip_transaction_t **tr)
{
    if (_vua_call_transaction_find(tid, jc, jd, tr) != 0 || !*tr || !(*tr)->orig_request) {
        VSIP_TRACE(VSIP_ERROR, "Sip: No call here or no transaction for call\n");
        return false;
    }
    return true;
}

bool is_invite(const vsip_transaction_t *tr)
{
    return std::strcmp(tr->orig_request->sip_method, "INVITE") == 0;
}

} // namespace

int vua_call_build_answer(int tid, int status, vsip_message_t **answer)
{
    *answer = nullptr;
    vua_call_t *jc;
    vua_dialog_t *jd;
    vsip_transaction_t *tr;
    if (!find_for_answer(tid, &jc, &jd, &tr))
        return -1;
    if (is_invite(tr)) {
        if (status > 100 && status < 200)
            return _vua_answer_invite_1xx(jc, jd, status, answer);
        if (status >= 200 && status <= 299)
            return _vua_answer_invite_2xx(jc, jd, status, answer);
        if (status > 300 && status <= 699)
            return _vua_answer_invite_3456xx(jc, jd, status, answer);
        VSIP_TRACE(VSIP_ERROR, "Sip: wrong status code (101<status<=699)\n");
        return -1;
    }
    // Other methods share one builder, with a null dialog when the transaction has none.
    if (_vua_build_response_default(answer, jd ? jd->d_dialog : nullptr, status, tr->orig_request) != 0)
        return -1;
    // A 200 is completed with what a dialog needs, while a 100 or a 486 is left as built. If
    // completing fails, the answer is freed and cleared so that the caller never holds half a
    // message.
    if (status > 100 && status < 300 &&
        complete_answer_that_establish_a_dialog(*answer, tr->orig_request, tr->aid) != 0) {
        vsip_message_free(*answer);
        *answer = nullptr;
        return -1;
    }
    return 0;
}

int vua_call_send_answer(int tid, int status, vsip_message_t *answer)
{
    vua_call_t *jc;
    vua_dialog_t *jd;
    vsip_transaction_t *tr;
    if (!find_for_answer(tid, &jc, &jd, &tr)) {
        vsip_message_free(answer);
        return -1;
    }
    // These states mean that a final answer has gone out already, and a transaction may have only
    // one. While just 1xx answers have been sent, more of them and one final answer still pass.
    if (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED ||
        tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) {
        VSIP_TRACE(VSIP_ERROR, "Sip: transaction already answered\n");
        vsip_message_free(answer);
        return -1;
    }
    // Without a message only an INVITE can be answered, and only by 1xx or a failure;
    // vua_call_terminate declines with 603 this way. A 2xx keeps r at -1, so it must be built
    // first and passed in.
    if (!answer) {
        if (!is_invite(tr))
            return -1;
        int r = -1;
        if (status > 100 && status < 200)
            r = _vua_default_answer_invite_1xx(jc, jd, status);
        else if (status > 300 && status <= 699)
            r = _vua_default_answer_invite_3456xx(jc, jd, status);
        if (r == 0)
            vua_update();
        return r == 0 ? 0 : -1;
    }
    if (is_invite(tr)) {
        const int code = answer->status_code;
        // An answer above 100 and below 300 sets up a dialog, and the first such answer creates it
        // here. The code is read from the message itself; the status argument matters only when no
        // message is given.
        if (code > 100 && code < 300 && !jd) {
            vua_dialog_t *d = nullptr;
            if (vua_dialog_init_as_uas(&d, tr->orig_request, answer, jc->aid) != 0) {
                VSIP_TRACE(VSIP_ERROR, "Sip: cannot create dialog!\n");
                // A 1xx is sent even without a dialog, and the next answer tries again because jd
                // is still null. A 2xx is given up instead: without a dialog the call could not be
                // ended with a BYE.
                if (code >= 200) {
                    vsip_message_free(answer);
                    return -1;
                }
            } else {
                vua_list_add(jc->c_dialogs, d);
                jd = d;
            }
        }
        // The 200 is recorded and the dialog confirmed before queueing, while the answer still
        // belongs to this function.
        if (code >= 200 && code < 300 && jd) {
            vua_dialog_set_200ok(jd, answer);
            if (jd->d_dialog)
                vsip_dialog_set_state(jd->d_dialog, DIALOG_CONFIRMED);
        }
    }
    if (vua_transaction_queue(tr, answer) != 0) {
        vsip_message_free(answer);
        return -1;
    }
    vua_update();
    __vua_wakeup();
    return 0;
}

// ---- ending a call ------------------------------------------------------------------------

int vua_create_transaction(vua_call_t *jc, vua_dialog_t *jd, vsip_message_t *request, int aid)
{
    vsip_transaction_t *tr = request ? new_client(request, aid, jc, jd) : nullptr;
    if (!tr) {
        vsip_message_free(request);
        return -1;
    }
    return vua_transaction_start(tr, request, jd);
}

int vua_create_cancel_transaction(vua_call_t *jc, vua_dialog_t *jd, vsip_message_t *request, int aid)
{
    // The CANCEL is given neither an owner record nor a dialog. Its own response says little about
    // the call; the INVITE it cancels still gets a final response, normally 487, and that one ends
    // the attempt.
    vsip_transaction_t *tr = request ? new_client(request, aid, jc, jd, false) : nullptr;
    if (!tr) {
        vsip_message_free(request);
        return -2;
    }
    return vua_transaction_start(tr, request, nullptr) == 0 ? 0 : -2;
}

// Chooses the ending by how far the INVITE got: CANCEL after a 1xx to an outgoing one, a postponed
// end when nothing has come back, 603 for an incoming one still at 1xx, BYE otherwise. A did above
// 0 takes precedence over cid; by cid alone there is no dialog, so only the first two can succeed.
int vua_call_terminate(int cid, int did, int aid)
{
    vua_call_t *jc = nullptr;
    vua_dialog_t *jd = nullptr;
    if (did > 0) {
        if (!lookup_dialog(did, &jc, &jd))
            return -1;
    } else if (cid <= 0 || vua_call_find(cid, &jc) != 0 || !jc) {
        VSIP_TRACE(VSIP_ERROR, "Sip: No call here?\n");
        return -1;
    }
    vsip_transaction_t *out = vua_find_last_out_invite(jc, jd);
    const int out_status = out && out->last_response ? out->last_response->status_code : 0;
    // SIP allows a CANCEL only after a provisional response, for example a 180. A status of 0
    // means none has arrived.
    if (out && out_status >= 100 && out_status < 200) {
        vsip_message_t *cancel = nullptr;
        if (generating_cancel(&cancel, out->orig_request) != 0 ||
            vua_create_cancel_transaction(jc, jd, cancel, aid) != 0)
            return -1;
        jc->c_released = 0;
        // The call was found by cid, so there is no dialog to release, and the code at the end
        // would read through a null jd.
        if (!jd)
            return 0;
    } else if (out && out_status == 0 && !finished(out) && !jd) {
        // Nothing to cancel yet: the first answer is cancelled or ended
        // when it comes.
        jc->c_released = 1;
        return 0;
    } else {
        if (!jd || !jd->d_dialog) {
            VSIP_TRACE(VSIP_ERROR, "Sip: No established dialog!\n");
            return -1;
        }
        // An incoming call that has only been given a 1xx is declined, as a BYE is not allowed
        // before the callee has accepted. The outcome is that of vua_call_send_answer, and the
        // dialog is not released here.
        vsip_transaction_t *inc = vua_find_last_inc_invite(jc, jd);
        if (!out && inc && inc->last_response && inc->last_response->status_code < 200 &&
            inc->last_response->status_code >= 100)
            return vua_call_send_answer(inc->transactionid, 603, nullptr);
        vsip_transaction_t *inv = vua_find_last_invite(jc, jd);
        vsip_message_t *bye = nullptr;
        if (generating_bye(&bye, jd->d_dialog, transport_of(inv)) != 0 || !bye) {
            VSIP_TRACE(VSIP_ERROR, "Sip: cannot terminate this call!\n");
            return -2;
        }
        if (jc->response_auth)
            vua_add_authentication_information(bye, jc->response_auth);
        if (vua_create_transaction(jc, jd, bye, aid) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: cannot initiate SIP transaction!\n");
            return -2;
        }
    }
    // Comes last because the BYE is built from this dialog. The null pointer also marks the call
    // leg as ended: a later terminate for it stops at "No established dialog", and the request
    // builders refuse it.
    vsip_dialog_free(jd->d_dialog);
    jd->d_dialog = nullptr;
    vua_update();
    return 0;
}

// Completes a vua_call_terminate that had to wait for the first response. A result of 1 means the
// event was used up for this; 0 means it is not for a call waiting to end, or is a final failure.
int vua_call_finish_released(vua_event_t *e)
{
    if (!e || e->cid <= 0 || !e->response)
        return 0;
    vua_call_t *jc = nullptr;
    if (vua_call_find(e->cid, &jc) != 0 || !jc || !jc->c_released)
        return 0;
    const int status = e->response->status_code;
    if (status >= 100 && status < 200) {
        // The first 1xx makes a CANCEL possible. Passing -1 as did finds the call by its cid, and
        // the CANCEL branch of vua_call_terminate then clears c_released.
        vua_call_terminate(e->cid, -1, e->aid);
        return 1;
    }
    if (status >= 200 && status < 300) {
        jc->c_released = 0;
        vsip_message_t *ack = nullptr;
        // The far side accepted before it could be cancelled. SIP still requires the ACK, so that
        // goes out first and the BYE from vua_call_terminate follows.
        if (e->did > 0 && vua_call_build_ack(e->did, &ack) == 0)
            vua_call_send_ack(e->did, ack);
        vua_call_terminate(e->cid, e->did, e->aid);
        return 1;
    }
    jc->c_released = 0; // a final failure ends it by itself
    return 0;
}

// ---- PRACK -----------------------------------------------------------------------------

int vua_call_build_prack(int tid, vsip_message_t **prack)
{
    *prack = nullptr;
    vua_call_t *jc;
    vua_dialog_t *jd;
    vsip_transaction_t *tr;
    if (_vua_call_transaction_find(tid, &jc, &jd, &tr) != 0 || !tr || !tr->orig_request) {
        VSIP_TRACE(VSIP_ERROR, "Sip: No call here or no transaction for call\n");
        return -1;
    }
    // The first 1xx is reported while the stack still has the transaction calling.
    const bool proceeding = tr->state == ICT_PROCEEDING || (tr->state == ICT_CALLING && tr->last_response &&
                                                            tr->last_response->status_code < 200);
    // Only an outgoing INVITE still waiting for its final answer can have a 1xx to confirm. The
    // dialog created by that 1xx is needed too, since the PRACK is sent inside it.
    if (tr->ctx_type != ICT || !proceeding || !tr->orig_request->cseq.number[0] ||
        !tr->orig_request->cseq.method[0] || !jd || !jd->d_dialog)
        return -1;
    if (_vua_build_request_within_dialog(prack, "PRACK", jd->d_dialog, transport_of(tr)) != 0 || !*prack)
        return -1;
    // RAck names the confirmed response: RSeq 1 to an INVITE with CSeq "20 INVITE" gives "1 20
    // INVITE". When the response has no RSeq, the PRACK is returned without this header.
    if (const char *rseq = vsip_message_header_value(tr->last_response, "RSeq")) {
        char rack[300]; // the RSeq value and the CSeq fields in full
        std::snprintf(rack, sizeof rack, "%s %s %s", rseq, tr->orig_request->cseq.number,
                      tr->orig_request->cseq.method);
        vsip_message_set_header(*prack, "RAck", rack);
    }
    return 0;
}

int vua_call_send_prack(int tid, vsip_message_t *prack, int aid)
{
    vua_call_t *jc;
    vua_dialog_t *jd;
    vsip_transaction_t *tr;
    if (!prack)
        return -1;
    // The tid is that of the INVITE being confirmed. The PRACK gets a transaction of its own while
    // the INVITE stays pending.
    if (_vua_call_transaction_find(tid, &jc, &jd, &tr) != 0 || !jd) {
        vsip_message_free(prack);
        return -1;
    }
    vsip_transaction_t *nt = new_client(prack, aid, jc, jd);
    if (!nt) {
        vsip_message_free(prack);
        return -2;
    }
    return vua_transaction_start(nt, prack, jd) == 0 ? 0 : -2;
}

// ---- Refer-To, Contact reuse, retries ----------------------------------------------------

int vua_call_get_referto(int did, char *refer_to, size_t refer_to_len)
{
    vua_call_t *jc;
    vua_dialog_t *jd;
    if (!refer_to || refer_to_len == 0 || !lookup_dialog(did, &jc, &jd) || !jd->d_dialog)
        return -1;
    vsip_dialog_t *d = jd->d_dialog;
    vsip_uri_t uri{};
    vsip_uri_init(&uri);
    // Works on a copy, because the Replaces header added below must not end up in the dialog's own
    // remote URI.
    if (vsip_uri_clone(&d->remote_uri.url, &uri) != 0)
        return -1;
    char value[700];
    // In both cases to-tag is the tag of the called side and from-tag that of the calling side.
    // Which of the two is local depends on who placed the call.
    if (d->type == CALLEE)
        std::snprintf(value, sizeof value, "%s;to-tag=%s;from-tag=%s", d->call_id, d->local_tag,
                      d->remote_tag);
    else
        std::snprintf(value, sizeof value, "%s;to-tag=%s;from-tag=%s", d->call_id, d->remote_tag,
                      d->local_tag);
    // Added as a URI header, so it follows a "?" in the text, and the party that gets the
    // reference puts it into its new INVITE.
    vsip_uri_param_add(&uri.url_headers, "Replaces", value);
    char text[513];
    const int r = vsip_uri_to_str(&uri, text, sizeof text);
    vsip_uri_free(&uri);
    if (r != 0)
        return -1;
    vsip_strncpy(refer_to, text, refer_to_len - 1);
    return 0;
}

int _vua_call_reuse_contact(vsip_message_t *invite, vsip_message_t *msg)
{
    // A Contact without a host is no use as a return address and is refused like a missing one.
    auto *src = invite ? static_cast<vsip_contact_t *>(vsip_list_get(&invite->contacts, 0)) : nullptr;
    if (!src || !src->url.host[0] || !msg)
        return -1;
    auto *copy = static_cast<vsip_contact_t *>(vsip_malloc(sizeof(vsip_contact_t)));
    if (!copy || vsip_from_init(copy) != 0 || vsip_contact_clone(src, copy) != 0) {
        if (copy)
            vsip_contact_free(copy);
        return -1;
    }
    // The old Contact is removed only after the copy is complete, so a failure above leaves the
    // message as it was. The copy takes the first place in the list.
    if (auto *old = static_cast<vsip_contact_t *>(vsip_list_get(&msg->contacts, 0))) {
        vsip_list_remove(&msg->contacts, 0);
        vsip_contact_free(old);
    }
    vsip_list_add(&msg->contacts, copy, 0);
    return 0;
}

// The new target is read from out_tr's last response, so call this while that still holds the
// redirect. A redirected first INVITE also frees jd, and the caller must not use it afterwards.
int _vua_call_redirect_request(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *out_tr)
{
    return resend(jc, jd, out_tr, true);
}

// Sends the request again to the same target with credentials for the challenge in the last
// response. The dialog is kept, unlike in a redirect of the first INVITE.
int _vua_call_send_request_with_credential(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *out_tr)
{
    return resend(jc, jd, out_tr, false);
}
