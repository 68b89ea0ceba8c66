// The stack's callbacks into the core: where and over which transport each
// message goes, and what the stack's observations do to dialogs,
// registrations and subscriptions, told to the translator as core events.
#include "SIP/vua_callbacks.h"

#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_requests.h"

namespace
{

// Gives the record of dialog, call, subscription or notification that the core hung on the
// transaction, or null when there is no transaction or no such record. Handlers test for null
// first, because a transaction can outlive its record.
jinfo_t *owner_of(vsip_transaction_t *tr)
{
    return tr ? static_cast<jinfo_t *>(vsip_transaction_get_your_instance(tr)) : nullptr;
}

int tid_of(vsip_transaction_t *tr)
{
    return tr ? tr->transactionid : 0;
}

// An empty string stands in for a missing transaction or request, so is() can compare without a
// null check and simply matches no method.
const char *method_of(vsip_transaction_t *tr)
{
    return tr && tr->orig_request ? tr->orig_request->sip_method : "";
}

bool is(vsip_transaction_t *tr, const char *m)
{
    return std::strcmp(method_of(tr), m) == 0;
}

// Null means the header has no tag parameter, which callers treat differently from an empty tag.
// The string belongs to the header, so it must not be freed or kept beyond the message.
const char *tag_of(const vsip_from_t *f)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(&f->gen_params, "tag", &p) == 0 ? p->gvalue : nullptr;
}

// Reports with the transaction's messages, the answer in place of the last.
vua_event_t *with_answer(vua_event_t *e, vsip_message_t *answer)
{
    // An answer the event already carries is kept. Otherwise the event gets its own clone, so it
    // does not point into the message the stack passed to the callback. A failed clone still lets
    // the event through, just without a response.
    if (e && answer && !e->response) {
        auto *m = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
        if (m && vsip_message_clone(answer, m) == 0)
            e->response = m;
    }
    return e;
}

// The answer travels twice: as a clone inside the event, and as the stack's own message in the
// second argument of report_event. A null answer is allowed, as for incoming requests, where the
// transaction already holds the message.
void call_event(int type, jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *answer)
{
    report_event(with_answer(vua_event_init_for_call(type, j->jc, j->jd, tr), answer), answer);
}

void sub_event(int type, jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *answer)
{
    report_event(with_answer(vua_event_init_for_subscribe(type, j->js, j->jd, tr), answer), answer);
}

void notify_event(int type, jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *answer)
{
    report_event(with_answer(vua_event_init_for_notify(type, j->jn, j->jd, tr), answer), answer);
}

void message_event(int type, vsip_transaction_t *tr, vsip_message_t *answer, bool report)
{
    // With report set, the event goes through report_event like the call and subscription ones.
    // Without it, the event goes straight to the core's queue, and must be freed here when the
    // queue refuses it, since nobody else then owns it.
    vua_event_t *e = with_answer(vua_event_init_for_message(type, tr), answer);
    if (report)
        report_event(e, answer);
    else if (e && vua_event_add(e) != 0)
        vua_event_free(e);
}

// A dialog of the subscription whose remote tag is the answer's To tag.
vua_dialog_t *subscription_dialog(vua_subscribe_t *s, vsip_message_t *answer)
{
    // Without a To tag no dialog can be told apart from the others, so the caller gets null and
    // builds a new one.
    const char *tag = tag_of(&answer->to);
    if (!s || !tag)
        return nullptr;
    // Records whose stack dialog is already gone (d_dialog null) are skipped, as they have no
    // remote tag to compare.
    for (vua_dialog_t *d = s->s_dialogs; d; d = d->next)
        if (d->d_dialog && std::strcmp(d->d_dialog->remote_tag, tag) == 0) {
            VSIP_TRACE(VSIP_INFO1, "Sip: found established early dialog for this subscribe\n");
            return d;
        }
    return nullptr;
}

// A new client dialog, linked at its owner's head; none on failure.
vua_dialog_t *new_client_dialog(jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *answer)
{
    vua_dialog_t *d = nullptr;
    if (vua_dialog_init_as_uac(&d, answer, tr->aid) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot establish a dialog\n");
        return nullptr;
    }
    // A record can hold more than one owner; the call takes precedence over the subscription, and
    // that over the notification. The dialog ends up in exactly one list.
    if (j->jc)
        vua_list_add(j->jc->c_dialogs, d);
    else if (j->js)
        vua_list_add(j->js->s_dialogs, d);
    else if (j->jn)
        vua_list_add(j->jn->n_dialogs, d);
    else {
        // With no owner to link it to, nothing would ever reach the dialog again, so it is freed
        // before returning.
        zv_printf("SIP: Rcv 1xx ERROR, jd jc js jn all are NULL!!!!!!\n");
        vua_dialog_free(d);
        return nullptr;
    }
    // Storing it in the record lets later answers of the same transaction find this dialog instead
    // of building a second one.
    j->jd = d;
    vua_update();
    return d;
}

// Unlinks before freeing, so that the core's global list never holds a freed entry. The pointer
// must not be used after this call; remove_subscribe follows the same order.
void remove_notify(vua_notify_t *n)
{
    vua_list_remove(vua.j_notifies, n);
    vua_notify_free(n);
}

void remove_subscribe(vua_subscribe_t *s)
{
    vua_list_remove(vua.j_subscribes, s);
    vua_subscribe_free(s);
}

// ---- sends ---------------------------------------------------------------------------

int cb_tcp_tls(vsip_message_t *sip, int aid, bool tls)
{
    // Shared body of the TCP and TLS senders, which differ in the send call and the log text. The
    // text buffer is allocated by the serialiser and released here on every path; -1 means the
    // message could not be written out, -2 that the send failed.
    char *text = nullptr;
    size_t len = 0;
    if (vsip_message_to_str(sip, &text, &len) != 0 || len == 0) {
        vsip_free(text);
        zv_printf(tls ? "sip_tls_send_message: sip_message_to_str fail\n"
                      : "sip_tcp_send_message: sip_message_to_str fail\n");
        return -1;
    }
    const int r = tls ? SipPro::SipsSendMsg(aid, text, static_cast<int>(len))
                      : SipPro::SipTcpSendMsg(aid, text, static_cast<int>(len));
    vsip_free(text);
    if (r < 0) {
        zv_printf(tls ? "sip_tls_send_message: SipsSendMsg() fail\n"
                      : "sip_tcp_send_message: SipTcpSendMsg() fail\n");
        return -2;
    }
    return 0;
}

} // namespace

// Host, port and socket are left unnamed because they play no part here: the account id alone
// tells the TCP layer where to send. The TLS sender below works the same way.
int cb_tcp_snd_message(vsip_transaction_t *, vsip_message_t *sip, char *, uint16_t, int, int aid)
{
    return cb_tcp_tls(sip, aid, false);
}

int cb_tls_snd_message(vsip_transaction_t *, vsip_message_t *sip, char *, uint16_t, int, int aid)
{
    return cb_tcp_tls(sip, aid, true);
}

// Picks the address in a fixed order: the transaction's SRV record, then the host itself, then the
// account's configured servers. The host argument may be null or empty, in which case the request
// URI supplies host and port. Returns -1 without a message, -2 when it cannot be serialised, and 0
// once the text was handed to _vua_sendto.
int cb_udp_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int, int aid)
{
    if (!sip)
        return -1;
    char h[128];
    if (!host || !host[0]) {
        vsip_set(h, sip->req_uri.host);
        // A URI without a port takes the account's configured server port. Any port passed in by
        // the caller is overwritten here, because it belonged to the missing host.
        port = sip->req_uri.port[0] ? static_cast<uint16_t>(vsip_atoi(sip->req_uri.port))
                                    : static_cast<uint16_t>(CfgGet_SSPort(aid));
    } else {
        vsip_set(h, host);
    }
    // Messages can be sent without a transaction; they count as a first attempt and so never
    // trigger the switch to the fallback server by themselves.
    const int retry = tr ? tr->retry : 0;
    uint32_t addr = 0;
    uint16_t dport = port;
    // Only the first SRV entry is used. If its name does not resolve, address and port both go
    // back to the configured server, so that an SRV port is never paired with another machine's
    // address.
    if (tr && tr->record.name[0] && tr->record.srventry[0].srv[0]) {
        addr = vua_judge_addrinfo(tr->record.srventry[0].srv);
        dport = tr->record.srventry[0].port;
        if (addr == 0) {
            addr = CfgGet_dwSSIP(aid);
            dport = static_cast<uint16_t>(CfgGet_SSPort(aid));
        }
    } else if ((addr = vua_judge_addrinfo(h)) != 0) {
        dport = port;
    } else if (GetServerType(aid) != 1) {
        addr = CfgGet_dwSSIP(aid);
        dport = static_cast<uint16_t>(CfgGet_SSPort(aid));
    } else if (retry >= 3) {
        // From here on the host did not resolve and the server type is 1. The third retry moves to
        // the fallback server and sets the switch flag. Example: an INVITE with retry 3 goes to
        // the fallback and sets the flag to 1; an OPTIONS with retry 0 then follows it there; the
        // next INVITE with retry 0 goes to the primary and clears the flag.
        addr = CfgGet_dwSSIP_Fail(aid);
        dport = static_cast<uint16_t>(CfgGet_SSPort_Fail(aid));
        CfgSet_Dns_Switch_Flag(aid, 1);
    } else if (MSG_IS_REQUEST(sip) &&
               (std::strcmp(sip->sip_method, "REGISTER") == 0 || std::strcmp(sip->sip_method, "BYE") == 0 ||
                std::strcmp(sip->sip_method, "INVITE") == 0)) {
        // These three methods try the primary server again on their early attempts, whatever the
        // flag says, and clear it so that other messages follow them back.
        addr = CfgGet_dwSSIP(aid);
        dport = static_cast<uint16_t>(CfgGet_SSPort(aid));
        CfgSet_Dns_Switch_Flag(aid, 0);
    } else if (CfgGet_Dns_Switch_Flag(aid) == 1) {
        // Other messages do not choose a server themselves: they go where the flag, left by the
        // latest switch, points.
        addr = CfgGet_dwSSIP_Fail(aid);
        dport = static_cast<uint16_t>(CfgGet_SSPort_Fail(aid));
    } else {
        addr = CfgGet_dwSSIP(aid);
        dport = static_cast<uint16_t>(CfgGet_SSPort(aid));
        CfgSet_Dns_Switch_Flag(aid, 0);
    }
    char *text = nullptr;
    size_t len = 0;
    const int r = vsip_message_to_str(sip, &text, &len);
    if (r != 0 || len == 0) {
        vsip_free(text);
        zv_printf("aid %d udp_snd_message: sip_message_to_str fail, ret %d\n", aid, r);
        return -2;
    }
    _vua_sendto(text, static_cast<int>(len), addr, dport, 0, aid);
    // Records the address really chosen above, which may differ from the host and port the caller
    // passed in.
    CfgSetPeerIpPort(aid, addr, dport);
    vsip_free(text);
    return 0;
}

// The stack's single send entry: works out the destination, then hands over to the sender for the
// account's transport. Whatever error code that sender returns, the stack sees -1.
int cb_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock, int aid)
{
    if (!sip)
        return -1;
    // Returning 0 makes the suppressed 101 count as sent, so the stack does not handle it as a
    // transport error.
    if (sip->status_code == 101 && vua.dontsend_101)
        return 0;
    // A message needs a topmost Via with a protocol before it goes out. The protocol is also
    // printed in the failure log further down, so this check protects that line too.
    auto *via = static_cast<vsip_via_t *>(vsip_list_get(&sip->vias, 0));
    if (!via || !via->protocol[0]) {
        zv_printf("aid %d cb_snd_message fail, via NULL\n", aid);
        return -1;
    }
    char dest[128];
    uint16_t dport = port;
    // A host from the stack wins. Otherwise a response goes where its own headers lead, with the
    // SIP default port 5060 if none is given, and a request where vsip_request_destination says.
    if (host && host[0]) {
        vsip_set(dest, host);
    } else if (MSG_IS_RESPONSE(sip)) {
        vsip_response_copy_destination(sip, dest, &dport);
        if (dport == 0)
            dport = 5060;
    } else if (vsip_request_destination(sip, dest, sizeof dest, &dport) != 0) {
        // An empty destination is not an error: the UDP sender then falls back to the request URI,
        // and the TCP and TLS senders do not look at it.
        dest[0] = '\0';
    }
    int r = -1;
    // The account's configuration decides the transport, not the protocol named in the Via. A
    // value other than 0, 1 or 2 leaves r at -1 and so ends as a failed send.
    switch (CfgGetSipTransportType(aid)) {
    case 0:
        r = cb_udp_snd_message(tr, sip, dest, dport, sock, aid);
        break;
    case 1:
        r = cb_tcp_snd_message(tr, sip, dest, dport, sock, aid);
        break;
    case 2:
        r = cb_tls_snd_message(tr, sip, dest, dport, sock, aid);
        break;
    default:
        break;
    }
    if (r != 0) {
        zv_printf("aid %d send sip message via %s fail\n", aid, via->protocol);
        return -1;
    }
    return 0;
}

// ---- dialogs --------------------------------------------------------------------------

void vua_delete_early_dialog(vua_dialog_t *dialog)
{
    // Only an early dialog is dropped. A confirmed one stays, so a refused re-INVITE does not tear
    // down a running call.
    if (!dialog || !dialog->d_dialog || dialog->d_dialog->state != DIALOG_EARLY)
        return;
    vsip_dialog_free(dialog->d_dialog);
    // The record itself stays in its owner's list with a null d_dialog, which is why other
    // handlers test that pointer before using it. Callers that want a more exact d_STATE than 11
    // must write it after this call.
    dialog->d_dialog = nullptr;
    vua_update();
    dialog->d_STATE = 11;
}

// Shortens the registration period to the expires parameter the server put on our own contact.
// Returns 0 when the period was changed or the request did not carry exactly one contact, and -1
// when an argument is missing or no contact fits.
int _vua_update_expires_according_to_contact(vua_reg_t *reg, vsip_transaction_t *tr, vsip_message_t *answer)
{
    if (!reg || !tr || !tr->orig_request || !answer)
        return -1;
    if (vsip_list_size(&tr->orig_request->contacts) != 1)
        return 0;
    auto *mine = static_cast<vsip_contact_t *>(vsip_list_get(&tr->orig_request->contacts, 0));
    VSIP_LIST_FOR(n, &answer->contacts)
    {
        auto *c = static_cast<vsip_contact_t *>(n->element);
        vsip_uri_param_t *exp = nullptr;
        // Our contact is recognised by host alone; user and port are not compared. A contact
        // without its own expires is passed over.
        if (vsip_uri_param_get_byname(&c->gen_params, "expires", &exp) != 0 ||
            std::strcmp(c->url.host, mine->url.host) != 0)
            continue;
        const long v = vsip_atoi(exp->gvalue);
        // The period can only shrink, and not below 60. With a period of 3600, a value of 3579 is
        // taken, while 3580 is too close to matter and 30 is too short; in both of those cases the
        // search goes on to the next contact.
        if (v >= 60 && v < static_cast<long>(reg->r_reg_period) - 20) {
            reg->r_reg_period = static_cast<uint32_t>(v);
            zv_printf("update expires(according to contact) to %ld\n", v);
            return 0;
        }
    }
    return -1;
}

// ---- answers received -----------------------------------------------------------------------

namespace
{

// Provisional answers to INVITE and SUBSCRIBE build or update the early dialog before the event is
// reported, so that the event carries it. Provisional answers to other methods end here, apart
// from OPTIONS.
void cb_rcv1xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    jinfo_t *j = owner_of(tr);
    if (!j)
        return;
    if (is(tr, "OPTIONS")) {
        if (j->jc) {
            call_event(VUA_CALL_MESSAGE_PROCEEDING, j, tr, sip);
        } else {
            VSIP_TRACE(VSIP_INFO3, "cb_rcv1xx (id=%d) OPTIONS outside of any call\r\n", tid_of(tr));
            message_event(VUA_MESSAGE_PROCEEDING, tr, sip, false);
        }
        return;
    }
    const bool invite = is(tr, "INVITE"), subscribe = is(tr, "SUBSCRIBE");
    // A 100 is reported but creates no dialog: it only says the request is being worked on and
    // does not speak for the far end.
    if (sip->status_code == 100 && invite) {
        call_event(VUA_CALL_PROCEEDING, j, tr, sip);
        return;
    }
    if (!invite && !subscribe)
        return;
    // Several answers can belong to one subscription; a dialog built earlier for the same remote
    // tag is reused instead of being duplicated.
    if (subscribe && !j->jd)
        j->jd = subscription_dialog(j->js, sip);
    vua_dialog_t *d = j->jd;
    // A dialog that knows its remote tag accepts a new route set only from an answer with that
    // same tag, so another branch of a forked call cannot redirect it. A dialog without a tag yet
    // takes both route set and tag from this answer.
    if (d && d->d_dialog && d->d_dialog->remote_tag[0]) {
        const char *tag = tag_of(&sip->to);
        if (tag && std::strcmp(tag, d->d_dialog->remote_tag) == 0)
            vsip_dialog_update_route_set_as_uac(d->d_dialog, sip);
    } else if (d && d->d_dialog) {
        vsip_dialog_update_route_set_as_uac(d->d_dialog, sip);
        vsip_dialog_update_tag_as_uac(d->d_dialog, sip);
    } else if (!d) {
        d = new_client_dialog(j, tr, sip);
        if (!d)
            return;
    }
    // State 2 holds while the event is reported; the finer states for 180 and 183 are set only
    // afterwards. Example: a 183 to an INVITE is reported as ringing with d_STATE 2, and the
    // dialog then moves to 3, while a 181 is also reported as ringing but stays at 2.
    d->d_STATE = 2;
    if (invite)
        call_event(sip->status_code < 180 ? VUA_CALL_PROCEEDING : VUA_CALL_RINGING, j, tr, sip);
    else
        sub_event(VUA_SUBSCRIPTION_PROCEEDING, j, tr, sip);
    if (sip->status_code == 180)
        d->d_STATE = 4;
    else if (sip->status_code == 183)
        d->d_STATE = 3;
}

// Brings the dialog to confirmed before reporting the answer, by one of four ways: fill in a
// missing tag, confirm a matching one, replace a dialog of another tag, or build one when no
// provisional answer did.
void rcv2xx_4invite(jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *sip)
{
    vua_dialog_t *d = j->jd;
    if (d && !d->d_dialog)
        return; // a closing dialog: nothing to confirm
    if (d) {
        const char *tag = tag_of(&sip->to);
        vsip_dialog_t *sd = d->d_dialog;
        if (!sd->remote_tag[0]) {
            // Built from a provisional answer without To tag: the 2xx
            // confirms it with its own tag.
            vsip_dialog_update_tag_as_uac(sd, sip);
            vsip_dialog_update_route_set_as_uac(sd, sip);
            vsip_dialog_set_state(sd, DIALOG_CONFIRMED);
        } else if (tag && (!tag[0] || std::strcmp(tag, sd->remote_tag) == 0)) {
            vsip_dialog_update_route_set_as_uac(sd, sip);
            vsip_dialog_set_state(sd, DIALOG_CONFIRMED);
        } else {
            // The 2xx comes from another branch than the early dialog. Example: a 180 with tag a,
            // then a 200 with tag b. The new dialog is built before the old one is freed, so a
            // failure leaves the record with a usable pointer; the account id is carried over by
            // hand because the constructor gets only the answer.
            vsip_dialog_t *fresh = nullptr;
            if (vsip_dialog_init_as_uac(&fresh, sip) == 0) {
                fresh->aid = sd->aid;
                vsip_dialog_free(sd);
                d->d_dialog = fresh;
                vsip_dialog_set_state(fresh, DIALOG_CONFIRMED);
                VSIP_TRACE(VSIP_INFO1, "The dialog has been replaced with the new one fro 200ok.\r\n");
            } else {
                VSIP_TRACE(VSIP_ERROR, "Cannot replace the dialog.\r\n");
            }
        }
    } else {
        d = new_client_dialog(j, tr, sip);
        if (!d)
            return;
        vsip_dialog_set_state(d->d_dialog, DIALOG_CONFIRMED);
    }
    d->d_STATE = 5;
    call_event(VUA_CALL_ANSWERED, j, tr, sip);
}

// Takes the refresh interval from the answer first, then finds or builds the dialog, so that the
// event is reported with both in place.
void rcv2xx_4subscribe(jinfo_t *j, vsip_transaction_t *tr, vsip_message_t *sip)
{
    _vua_subscribe_set_refresh_interval(j->js, sip);
    if (!j->jd)
        j->jd = subscription_dialog(j->js, sip);
    vua_dialog_t *d = j->jd;
    if (!d) {
        d = new_client_dialog(j, tr, sip);
        if (!d)
            return;
    } else if (d->d_dialog) {
        vsip_dialog_update_route_set_as_uac(d->d_dialog, sip);
        vsip_dialog_update_tag_as_uac(d->d_dialog, sip);
    }
    if (d->d_dialog)
        vsip_dialog_set_state(d->d_dialog, DIALOG_CONFIRMED);
    d->d_STATE = 5;
    sub_event(VUA_SUBSCRIPTION_ANSWERED, j, tr, sip);
}

// Sorts a success by the method of its request. PUBLISH and REGISTER come first because their
// records are looked up through the transaction and not through its owner, which may be null for
// them.
void cb_rcv2xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    if (is(tr, "PUBLISH")) {
        if (vua_pub_t *pub = nullptr; _vua_pub_update(&pub, tr, sip) != 0)
            VSIP_TRACE(VSIP_INFO1, "cb_rcv2xx (id=%d) publish state not updated\r\n", tid_of(tr));
        message_event(VUA_MESSAGE_ANSWERED, tr, sip, true);
        return;
    }
    if (is(tr, "REGISTER")) {
        vua_reg_t *reg = nullptr;
        if (_vua_reg_find(&reg, tr) != 0)
            return;
        if (const char *e = vsip_message_header_value(sip, "expires")) {
            const int v = vsip_atoi(e);
            // Only a clearly shorter interval is taken, with a floor of 60. With a period of 3600,
            // an Expires of 1800 sets 1800, 30 sets 60, and 3540 changes nothing.
            if (v > 0 && v < static_cast<int>(reg->r_reg_period) - 60) {
                reg->r_reg_period = static_cast<uint32_t>(v < 60 ? 60 : v);
                zv_printf("update registration interval(according to 200OK-%ds) to %ds\n", v,
                          static_cast<int>(reg->r_reg_period));
            }
        }
        // Runs after the header check and compares with the period as already shortened there.
        // Example: 3600 becomes 1800 by the header, and a contact with expires=600 then brings it
        // to 600.
        _vua_update_expires_according_to_contact(reg, tr, sip);
        report_event(with_answer(vua_event_init_for_reg(VUA_REGISTRATION_SUCCESS, reg, tr), sip), sip);
        // Cleared after the report, so the old retry count is still in the record while the event
        // is handled.
        reg->r_retry = 0;
        return;
    }
    jinfo_t *j = owner_of(tr);
    if (!j)
        return;
    // A success ends the run of retries on the dialog, the call and the subscription alike, so
    // that a later challenge starts counting from zero.
    if (j->jd)
        j->jd->d_retry = 0;
    if (j->jc)
        j->jc->c_retry = 0;
    if (j->js)
        j->js->s_retry = 0;
    if (is(tr, "INVITE") && j->jc) {
        rcv2xx_4invite(j, tr, sip);
    } else if (is(tr, "SUBSCRIBE") && j->js) {
        rcv2xx_4subscribe(j, tr, sip);
    } else if (is(tr, "BYE")) {
        // No event is raised for an answered BYE; only the dialog's state changes.
        if (j->jd)
            j->jd->d_STATE = 11;
    } else if (is(tr, "NOTIFY") && j->jn) {
        notify_event(VUA_NOTIFICATION_REQUESTFAILURE, j, tr, sip);
        const char *state = vsip_message_header_value(tr->orig_request, "subscription-state");
        // Compares just the first ten characters and ignores case, so a value with parameters,
        // such as "terminated;reason=timeout", also ends the notification record.
        if (state && vsip_strncasecmp(state, "terminated", 10) == 0)
            remove_notify(j->jn);
    } else if (j->jc) {
        call_event(VUA_CALL_MESSAGE_ANSWERED, j, tr, sip);
    } else if (!j->js && !j->jn) {
        message_event(VUA_MESSAGE_ANSWERED, tr, sip, true);
    }
}

// 3xx .. 6xx: class 3, 4, 5 or 6.
void rcv_failure(vsip_transaction_t *tr, vsip_message_t *sip, int cls)
{
    // The class selects the same column in each table. Example: a 486 has class 4, so k is 1 and a
    // call gets VUA_CALL_REQUESTFAILURE. A class outside 3 to 6 would read past the tables.
    const int k = cls - 3;
    static const int kMessage[] = {VUA_MESSAGE_REDIRECTED, VUA_MESSAGE_REQUESTFAILURE,
                                   VUA_MESSAGE_SERVERFAILURE, VUA_MESSAGE_GLOBALFAILURE};
    static const int kCall[] = {VUA_CALL_REDIRECTED, VUA_CALL_REQUESTFAILURE, VUA_CALL_SERVERFAILURE,
                                VUA_CALL_GLOBALFAILURE};
    static const int kSub[] = {VUA_SUBSCRIPTION_REDIRECTED, VUA_SUBSCRIPTION_REQUESTFAILURE,
                               VUA_SUBSCRIPTION_SERVERFAILURE, VUA_SUBSCRIPTION_GLOBALFAILURE};
    static const int kInCall[] = {VUA_CALL_MESSAGE_REDIRECTED, VUA_CALL_MESSAGE_REQUESTFAILURE,
                                  VUA_CALL_MESSAGE_SERVERFAILURE, VUA_CALL_MESSAGE_GLOBALFAILURE};
    if (is(tr, "PUBLISH")) {
        vua_pub_t *pub = nullptr;
        _vua_pub_update(&pub, tr, sip);
        message_event(kMessage[k], tr, sip, true);
        return;
    }
    if (is(tr, "REGISTER")) {
        vua_reg_t *reg = nullptr;
        if (_vua_reg_find(&reg, tr) == 0)
            report_event(with_answer(vua_event_init_for_reg(VUA_REGISTRATION_FAILURE, reg, tr), sip), sip);
        return;
    }
    jinfo_t *j = owner_of(tr);
    if (!j)
        return;
    const bool invite = is(tr, "INVITE"), subscribe = is(tr, "SUBSCRIBE");
    if (invite && j->jc) {
        const int st = sip->status_code;
        if ((st == 401 || st == 407) && j->jc) {
            // The latest challenge is kept on the call, and before the event is reported, so that
            // it is there for whoever handles it. The pointer is cleared right after the free, so
            // a failed copy leaves null and not a stale message.
            vsip_message_free(j->jc->response_auth);
            j->jc->response_auth = nullptr;
            auto *copy = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
            if (copy && vsip_message_clone(sip, copy) == 0)
                j->jc->response_auth = copy;
        }
        call_event(kCall[k], j, tr, sip);
    } else if (is(tr, "NOTIFY") && j->jn) {
        notify_event(VUA_NOTIFICATION_REQUESTFAILURE, j, tr, sip);
    } else if (subscribe && j->js) {
        sub_event(kSub[k], j, tr, sip);
    } else if (j->jc) {
        call_event(kInCall[k], j, tr, sip);
    } else if (!j->js && !j->jn) {
        message_event(kMessage[k], tr, sip, true);
    }
    // Reporting may already have dropped the record (a refused subscription
    // is freed with its transaction's owner at once).
    j = owner_of(tr);
    if (!j)
        return;
    if ((invite || subscribe) && j->jd) {
        // This sets d_STATE to 11 when it drops an early dialog, so the state for the answer's
        // class has to be written after it. Example: a 407 ends in 7 and a 486 in 8; for a
        // redirect, 6 is set only if no stack dialog remains.
        vua_delete_early_dialog(j->jd);
        const int st = sip->status_code;
        if (cls == 3 && !j->jd->d_dialog)
            j->jd->d_STATE = 6;
        else if (cls == 4)
            j->jd->d_STATE = st == 401 || st == 407 ? 7 : 8;
        else if (cls == 5)
            j->jd->d_STATE = 9;
        else if (cls == 6)
            j->jd->d_STATE = 10;
    }
}

void cb_rcv3xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    rcv_failure(tr, sip, 3);
}
void cb_rcv4xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    rcv_failure(tr, sip, 4);
}
void cb_rcv5xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    rcv_failure(tr, sip, 5);
}
void cb_rcv6xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    rcv_failure(tr, sip, 6);
}

// ---- answers sent ----------------------------------------------------------------------------

void snd_answer(vsip_transaction_t *tr, vsip_message_t *sip, int cls)
{
    // Keeps the dialog's state in step with the answers we send ourselves. Without a dialog there
    // is no state to keep, and a call refused at that point raises no event here.
    jinfo_t *j = owner_of(tr);
    if (!j || !j->jd)
        return;
    if (cls == 1) {
        j->jd->d_STATE = 2;
        return;
    }
    if (cls == 2) {
        j->jd->d_STATE = 5;
        return;
    }
    if (is(tr, "INVITE") || is(tr, "SUBSCRIBE"))
        vua_delete_early_dialog(j->jd);
    // Indexed by class less 3, so a 486 we send gives 8. Unlike for received answers, a 401 or 407
    // has no state of its own.
    static const int kState[] = {6, 8, 9, 10};
    j->jd->d_STATE = kState[cls - 3];
    // Only a refusal on the transaction the call holds in c_inc_tr closes the call. Refusing
    // another request within it, such as an INFO, changes the dialog's state but raises no closing
    // event.
    if (j->jc && j->jc->c_inc_tr == tr)
        call_event(VUA_CALL_CLOSED, j, tr, sip);
}

void cb_snd1xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 1);
}
void cb_snd2xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 2);
}
void cb_snd3xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 3);
}
void cb_snd4xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 4);
}
void cb_snd5xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 5);
}
void cb_snd6xx(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    snd_answer(tr, sip, 6);
}

// ---- requests received ---------------------------------------------------------------------------

void cb_rcvregister(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    message_event(VUA_MESSAGE_NEW, tr, sip, false);
}

// Routes an incoming request by its owner, the call before the notification and that before the
// subscription. Within each of them, requests that do not fit are dropped without an event: a BYE
// in a call, or anything but SUBSCRIBE and NOTIFY for the other two.
void cb_rcvrequest(int, vsip_transaction_t *tr, vsip_message_t *sip)
{
    jinfo_t *j = owner_of(tr);
    const char *m = sip ? sip->sip_method : "";
    if (j && j->jc) {
        if (std::strcmp(m, "BYE") != 0)
            call_event(VUA_CALL_MESSAGE_NEW, j, tr, nullptr);
    } else if (j && j->jn) {
        if (std::strcmp(m, "SUBSCRIBE") == 0)
            notify_event(VUA_IN_SUBSCRIPTION_NEW, j, tr, nullptr);
    } else if (j && j->js) {
        if (std::strcmp(m, "NOTIFY") == 0)
            sub_event(VUA_SUBSCRIPTION_NOTIFY, j, tr, nullptr);
    } else {
        // A request that belongs to no record is queued directly and not passed through
        // report_event.
        message_event(VUA_MESSAGE_NEW, tr, nullptr, false);
    }
}

// ---- traces only -----------------------------------------------------------------------------------

#define TRACE_CB(NAME, LEVEL)                                                                                \
    void NAME(int, vsip_transaction_t *tr, vsip_message_t *)                                                 \
    {                                                                                                        \
        VSIP_TRACE(LEVEL, #NAME " (id=%d)\r\n", tid_of(tr));                                                 \
    }
// These events change nothing in the core and just leave a trace. Retransmissions are traced at
// VSIP_INFO1, the rest at VSIP_INFO3.
TRACE_CB(cb_sndinvite, VSIP_INFO3)
TRACE_CB(cb_sndack, VSIP_INFO3)
TRACE_CB(cb_sndregister, VSIP_INFO3)
TRACE_CB(cb_sndbye, VSIP_INFO3)
TRACE_CB(cb_sndoptions, VSIP_INFO3)
TRACE_CB(cb_sndinfo, VSIP_INFO3)
TRACE_CB(cb_sndcancel, VSIP_INFO3)
TRACE_CB(cb_sndnotify, VSIP_INFO3)
TRACE_CB(cb_sndsubscribe, VSIP_INFO3)
TRACE_CB(cb_sndunkrequest, VSIP_INFO3)
TRACE_CB(cb_rcvinvite, VSIP_INFO3)
TRACE_CB(cb_rcvack, VSIP_INFO3)
TRACE_CB(cb_rcvack2, VSIP_INFO3)
TRACE_CB(cb_rcvcancel, VSIP_INFO3)
TRACE_CB(cb_rcvresp_retransmission, VSIP_INFO1)
TRACE_CB(cb_sndreq_retransmission, VSIP_INFO1)
TRACE_CB(cb_sndresp_retransmission, VSIP_INFO1)
TRACE_CB(cb_rcvreq_retransmission, VSIP_INFO1)
#undef TRACE_CB

// ---- transaction ends -------------------------------------------------------------------------------

void kill_common(vsip_transaction_t *tr, const char *name)
{
    // Takes the transaction off the stack but does not free it: cb_nict_kill_transaction goes on
    // reading its request, last response and owner after this call.
    VSIP_TRACE(VSIP_INFO3, "%s (id=%d)\r\n", name, tid_of(tr));
    if (vsip_remove_transaction(vua.j_vsip, tr) != 0)
        VSIP_TRACE(VSIP_BUG, "%s Error: Could not remove transaction from the SIP stack? (id=%d)\r\n", name,
                   tid_of(tr));
}

void cb_ict_kill_transaction(int, vsip_transaction_t *tr)
{
    kill_common(tr, "cb_ict_kill_transaction");
}
void cb_ist_kill_transaction(int, vsip_transaction_t *tr)
{
    kill_common(tr, "cb_ist_kill_transaction");
}
void cb_nist_kill_transaction(int, vsip_transaction_t *tr)
{
    kill_common(tr, "cb_nist_kill_transaction");
}

// The end of a client request other than INVITE is where a missing answer shows. Registrations,
// notifications and subscriptions that got no response are reported or removed here; those that
// were answered had their event when the answer came in.
void cb_nict_kill_transaction(int, vsip_transaction_t *tr)
{
    kill_common(tr, "cb_nict_kill_transaction");
    const int st = tr->last_response ? tr->last_response->status_code : 0;
    if (is(tr, "REGISTER")) {
        vua_reg_t *reg = nullptr;
        if (!tr->last_response && _vua_reg_find(&reg, tr) == 0)
            report_event(vua_event_init_for_reg(VUA_REGISTRATION_FAILURE, reg, tr), nullptr);
        return;
    }
    jinfo_t *j = owner_of(tr);
    if (!j || (!j->jn && !j->js))
        return;
    if (is(tr, "NOTIFY") && j->jn) {
        // The record goes when nothing was answered, when the NOTIFY was refused, or when it was
        // accepted and the subscription is terminated. Example: a 481 removes it, while a 407
        // keeps it because the request can be repeated with credentials.
        if (!tr->last_response || (st >= 300 && st != 401 && st != 407) ||
            (st >= 200 && st < 300 && j->jn->n_ss_status == VUA_SUBCRSTATE_TERMINATED))
            remove_notify(j->jn);
        return;
    }
    if (is(tr, "SUBSCRIBE") && j->js) {
        vua_subscribe_t *s = j->js;
        if (!tr->last_response) {
            sub_event(VUA_SUBSCRIPTION_NOANSWER, j, tr, nullptr);
            remove_subscribe(s);
            return;
        }
        // An Expires of 0 is how a subscription is ended, so the record goes together with the
        // transaction that asked for it. The comparison is on the exact text "0".
        const char *e = vsip_message_header_value(tr->orig_request, "expires");
        if (e && std::strcmp(e, "0") == 0)
            remove_subscribe(s);
    }
}

void cb_transport_error(int type, vsip_transaction_t *tr, int)
{
    VSIP_TRACE(VSIP_INFO3, "cb_transport_error (id=%d)\r\n", tid_of(tr));
    jinfo_t *j = owner_of(tr);
    // Acts only on client requests other than INVITE that have an owner; for the other transaction
    // kinds the trace is all that happens.
    if (type != VSIP_NICT_TRANSPORT_ERROR || !j)
        return;
    if (is(tr, "NOTIFY") && j->jn) {
        // A NOTIFY that cannot be sent drops its record without an event, whereas a failed
        // SUBSCRIBE is first reported as unanswered.
        remove_notify(j->jn);
    } else if (is(tr, "SUBSCRIBE") && j->js) {
        vua_subscribe_t *s = j->js;
        sub_event(VUA_SUBSCRIPTION_NOANSWER, j, tr, nullptr);
        remove_subscribe(s);
    } else if (is(tr, "OPTIONS") && j->jc && !j->jc->c_dialogs && (j->jn || j->js)) {
        vua_call_t *c = j->jc;
        vua_list_remove(vua.j_calls, c);
        vua_call_free(c);
    }
}

} // namespace

// Connects the handlers above to a stack instance. It has to run before that stack processes
// messages, or sends and answers would find no handler of the core.
int vua_set_callbacks(vsip_t *st)
{
    vsip_set_cb_send_message(st, cb_snd_message);
    vsip_set_kill_transaction_callback(st, VSIP_ICT_KILL_TRANSACTION, cb_ict_kill_transaction);
    vsip_set_kill_transaction_callback(st, VSIP_IST_KILL_TRANSACTION, cb_ist_kill_transaction);
    vsip_set_kill_transaction_callback(st, VSIP_NICT_KILL_TRANSACTION, cb_nict_kill_transaction);
    vsip_set_kill_transaction_callback(st, VSIP_NIST_KILL_TRANSACTION, cb_nist_kill_transaction);
    // Relies on the transport error types being numbered without gaps from the first up to the
    // count. All share one handler, which sorts them by type.
    for (int k = VSIP_ICT_TRANSPORT_ERROR; k < VSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++k)
        vsip_set_transport_error_callback(st, k, cb_transport_error);
    // INVITE and other transactions share the same handlers for received and for sent answers,
    // which is why those handlers look at the request's method. An event type without a row gets
    // no message callback from here.
    const struct {
        int type;
        vsip_message_cb_t cb;
    } table[] = {
        {VSIP_ICT_INVITE_SENT, cb_sndinvite},
        {VSIP_ICT_ACK_SENT, cb_sndack},
        {VSIP_NICT_REGISTER_SENT, cb_sndregister},
        {VSIP_NICT_BYE_SENT, cb_sndbye},
        {VSIP_NICT_OPTIONS_SENT, cb_sndoptions},
        {VSIP_NICT_INFO_SENT, cb_sndinfo},
        {VSIP_NICT_CANCEL_SENT, cb_sndcancel},
        {VSIP_NICT_NOTIFY_SENT, cb_sndnotify},
        {VSIP_NICT_SUBSCRIBE_SENT, cb_sndsubscribe},
        {VSIP_NICT_UNKNOWN_REQUEST_SENT, cb_sndunkrequest},
        {VSIP_ICT_STATUS_1XX_RECEIVED, cb_rcv1xx},
        {VSIP_ICT_STATUS_2XX_RECEIVED, cb_rcv2xx},
        {VSIP_ICT_STATUS_3XX_RECEIVED, cb_rcv3xx},
        {VSIP_ICT_STATUS_4XX_RECEIVED, cb_rcv4xx},
        {VSIP_ICT_STATUS_5XX_RECEIVED, cb_rcv5xx},
        {VSIP_ICT_STATUS_6XX_RECEIVED, cb_rcv6xx},
        {VSIP_NICT_STATUS_1XX_RECEIVED, cb_rcv1xx},
        {VSIP_NICT_STATUS_2XX_RECEIVED, cb_rcv2xx},
        {VSIP_NICT_STATUS_3XX_RECEIVED, cb_rcv3xx},
        {VSIP_NICT_STATUS_4XX_RECEIVED, cb_rcv4xx},
        {VSIP_NICT_STATUS_5XX_RECEIVED, cb_rcv5xx},
        {VSIP_NICT_STATUS_6XX_RECEIVED, cb_rcv6xx},
        {VSIP_IST_STATUS_1XX_SENT, cb_snd1xx},
        {VSIP_IST_STATUS_2XX_SENT, cb_snd2xx},
        {VSIP_IST_STATUS_3XX_SENT, cb_snd3xx},
        {VSIP_IST_STATUS_4XX_SENT, cb_snd4xx},
        {VSIP_IST_STATUS_5XX_SENT, cb_snd5xx},
        {VSIP_IST_STATUS_6XX_SENT, cb_snd6xx},
        {VSIP_NIST_STATUS_1XX_SENT, cb_snd1xx},
        {VSIP_NIST_STATUS_2XX_SENT, cb_snd2xx},
        {VSIP_NIST_STATUS_3XX_SENT, cb_snd3xx},
        {VSIP_NIST_STATUS_4XX_SENT, cb_snd4xx},
        {VSIP_NIST_STATUS_5XX_SENT, cb_snd5xx},
        {VSIP_NIST_STATUS_6XX_SENT, cb_snd6xx},
        {VSIP_IST_INVITE_RECEIVED, cb_rcvinvite},
        {VSIP_IST_ACK_RECEIVED, cb_rcvack},
        {VSIP_IST_ACK_RECEIVED_AGAIN, cb_rcvack2},
        {VSIP_NIST_REGISTER_RECEIVED, cb_rcvregister},
        {VSIP_NIST_CANCEL_RECEIVED, cb_rcvcancel},
        {VSIP_NIST_BYE_RECEIVED, cb_rcvrequest},
        {VSIP_NIST_OPTIONS_RECEIVED, cb_rcvrequest},
        {VSIP_NIST_INFO_RECEIVED, cb_rcvrequest},
        {VSIP_NIST_NOTIFY_RECEIVED, cb_rcvrequest},
        {VSIP_NIST_SUBSCRIBE_RECEIVED, cb_rcvrequest},
        {VSIP_NIST_UNKNOWN_REQUEST_RECEIVED, cb_rcvrequest},
        {VSIP_ICT_STATUS_2XX_RECEIVED_AGAIN, cb_rcvresp_retransmission},
        {VSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN, cb_rcvresp_retransmission},
        {VSIP_NICT_STATUS_2XX_RECEIVED_AGAIN, cb_rcvresp_retransmission},
        {VSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN, cb_rcvresp_retransmission},
        {VSIP_ICT_INVITE_SENT_AGAIN, cb_sndreq_retransmission},
        {VSIP_NICT_REQUEST_SENT_AGAIN, cb_sndreq_retransmission},
        {VSIP_IST_STATUS_2XX_SENT_AGAIN, cb_sndresp_retransmission},
        {VSIP_IST_STATUS_3456XX_SENT_AGAIN, cb_sndresp_retransmission},
        {VSIP_NIST_STATUS_2XX_SENT_AGAIN, cb_sndresp_retransmission},
        {VSIP_NIST_STATUS_3456XX_SENT_AGAIN, cb_sndresp_retransmission},
        {VSIP_IST_INVITE_RECEIVED_AGAIN, cb_rcvreq_retransmission},
        {VSIP_NIST_REQUEST_RECEIVED_AGAIN, cb_rcvreq_retransmission},
    };
    for (const auto &row : table)
        vsip_set_message_callback(st, row.type, row.cb);
    return 0;
}
