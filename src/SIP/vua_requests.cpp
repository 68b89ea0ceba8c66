// Requests of the core outside INVITE sessions.
#include "SIP/vua_requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_digest.h"
#include "SIP/vua_refresh.h"

namespace
{

// Replaces the value of the first header of that name, or adds one.
void set_header_value(vsip_message_t *m, const char *name, const char *value)
{
    vsip_header_t *h = nullptr;
    vsip_message_header_get_byname(m, name, 0, &h);
    // Replacing in place matters for a copied REGISTER, which may already carry an Expires: adding
    // would put the new period beside the old one.
    if (h)
        vsip_set(h->hvalue, value);
    else
        vsip_message_set_header(m, name, value);
}

// A non-INVITE client transaction of the account with its owner; none
// when the stack refused it.
vsip_transaction_t *new_client(vsip_message_t *msg, int aid, jinfo_t *owner)
{
    vsip_transaction_t *tr = nullptr;
    // On failure the owner record is freed here but the message is not; callers free their own
    // message when they get null.
    if (_vua_transaction_init(&tr, NICT, vua.j_vsip, msg) != 0 || !tr) {
        vsip_free(owner);
        return nullptr;
    }
    vsip_transaction_set_aid(tr, aid);
    vsip_transaction_set_your_instance(tr, owner);
    return tr;
}

// New transactions are added at position 0 of d_out_trs, so the first match from the front is the
// newest request of that method. Without a dialog, or without a match in it, the fallback is
// returned, for example the s_out_tr of a subscription that has not been refreshed yet.
vsip_transaction_t *newest_out(vua_dialog_t *dialog, const char *method, vsip_transaction_t *fallback)
{
    if (dialog)
        VSIP_LIST_FOR(n, &dialog->d_out_trs)
        {
            auto *t = static_cast<vsip_transaction_t *>(n->element);
            if (t->orig_request && std::strcmp(t->orig_request->sip_method, method) == 0)
                return t;
        }
    return fallback;
}

// Counts both client and server end states, unlike vua_transaction_ended, which accepts only the
// client ones. A transaction in any other state holds back a refresh.
bool sub_ended(const vsip_transaction_t *t)
{
    return t->state == NICT_COMPLETED || t->state == NICT_TERMINATED || t->state == NIST_COMPLETED ||
           t->state == NIST_TERMINATED;
}

// Copy of the transaction's request with CSeq + 1, a new top Via and the
// credentials for its last answer's challenges.
vsip_message_t *credential_copy(vsip_transaction_t *tr, vua_dialog_t *dialog, int aid, bool fresh_to)
{
    // The result belongs to the caller, and null means nothing is left to free. The transaction
    // must have a last_response, which both callers check beforehand.
    vsip_message_t *copy = vua_resend_copy(tr);
    if (!copy)
        return nullptr;
    // Taking the answer's To brings along the tag the other side put there, which the original
    // request may not have had. To and From share the vsip_from_ helpers.
    if (fresh_to) {
        vsip_to_t *to = vsip_message_get_to(tr->last_response);
        if (to) {
            vsip_from_free(&copy->to);
            vsip_from_init(&copy->to);
        }
        if (!to || vsip_from_clone(to, &copy->to) != 0)
            VSIP_TRACE(VSIP_ERROR, "subscribe send: to clone fail\n");
    }
    // No free here, because vua_resend_renumber has already freed the copy when it fails.
    if (vua_resend_renumber(copy, dialog, aid) != 0)
        return nullptr;
    vua_add_authentication_information(copy, tr->last_response);
    return copy;
}

} // namespace

vsip_message_t *vua_message_copy(const vsip_message_t *m)
{
    auto *c = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
    if (!c)
        return nullptr;
    // A failed clone frees the block itself.
    return vsip_message_clone(m, c) == 0 ? c : nullptr;
}

// Ownership rule for the senders below: after 0 the message belongs to the stack, after -1 it is
// still the caller's to free.
int vua_transaction_queue(vsip_transaction_t *tr, vsip_message_t *msg)
{
    vsip_event_t *e = vsip_new_outgoing_sipmessage(msg);
    if (!e)
        return -1;
    // The event is made from the message alone, so the id that ties it to its transaction is
    // filled in by hand.
    e->transactionid = tr->transactionid;
    if (vsip_transaction_add_event(tr, e) != 0) {
        // The message goes back to the caller on failure, so it is detached before the event is
        // freed; otherwise it could be freed twice.
        e->sip = nullptr;
        vsip_event_free(e);
        return -1;
    }
    return 0;
}

// Takes over the answer whatever the result: it is queued or freed, and the caller must not touch
// it again.
int vua_answer_queue(vsip_transaction_t *tr, vsip_message_t *answer)
{
    if (vua_transaction_queue(tr, answer) != 0) {
        vsip_message_free(answer);
        return -1;
    }
    __vua_wakeup();
    return 0;
}

// Takes over the message in both outcomes. The transaction is put on its list before the message
// is queued and stays there if queuing fails, so the caller frees neither. Without a dialog it
// goes to the general list, j_transactions.
int vua_transaction_start(vsip_transaction_t *tr, vsip_message_t *msg, vua_dialog_t *dialog)
{
    vsip_list_add(dialog ? &dialog->d_out_trs : &vua.j_transactions, tr, 0);
    if (vua_transaction_queue(tr, msg) != 0) {
        vsip_message_free(msg);
        return -1;
    }
    __vua_wakeup();
    return 0;
}

void vua_drop_credentials(vsip_list_t *list)
{
    // Removing the front entry moves the next one to position 0, so the loop ends with an empty
    // list that can be filled again.
    while (vsip_list_size(list) > 0) {
        auto *a = static_cast<vsip_authorization_t *>(vsip_list_get(list, 0));
        vsip_list_remove(list, 0);
        vsip_authorization_free(a);
    }
}

vsip_message_t *vua_resend_copy(const vsip_transaction_t *tr)
{
    vsip_message_t *copy = vua_message_copy(tr->orig_request);
    if (!copy) {
        VSIP_TRACE(VSIP_ERROR, "Sip: could not clone msg for authentication\n");
        return nullptr;
    }
    // vua_resend_renumber reads the CSeq number and rewrites the top Via, so a request lacking
    // either is turned down here, before anything is changed.
    if (!vsip_list_get(&copy->vias, 0) || !copy->cseq.number[0]) {
        VSIP_TRACE(VSIP_ERROR, "Sip: missing via or cseq header\n");
        vsip_message_free(copy);
        return nullptr;
    }
    return copy;
}

// Points the copy at the first contact of the answer that has a host and names either no
// transport, udp or tcp. With contacts "transport=tls" and then "transport=udp", the first is
// skipped and the second is taken. The copy is not freed on failure; that is left to the caller.
int vua_resend_retarget(vsip_message_t *copy, const vsip_message_t *answer)
{
    const vsip_contact_t *target = nullptr;
    VSIP_LIST_FOR(n, &answer->contacts)
    {
        auto *c = static_cast<vsip_contact_t *>(n->element);
        if (!c || !c->url.host[0])
            continue;
        vsip_uri_param_t *t = nullptr;
        if (vsip_uri_param_get_byname(&c->url.url_params, "transport", &t) == 0 && t &&
            vsip_strcasecmp(t->gvalue, "udp") != 0 && vsip_strcasecmp(t->gvalue, "tcp") != 0)
            continue;
        target = c;
        break;
    }
    if (!target) {
        VSIP_TRACE(VSIP_ERROR, "Sip: contact header\n");
        return -1;
    }
    // The old address is released and reset first, since the clone fills an empty structure. If
    // the clone fails the copy has lost its request address and must not be sent.
    vsip_uri_free(&copy->req_uri);
    vsip_uri_init(&copy->req_uri);
    return vsip_uri_clone(&target->url, &copy->req_uri) == 0 ? 0 : -1;
}

// Frees the copy when it fails, so callers just return. This differs from vua_resend_retarget,
// which leaves the copy to them.
int vua_resend_renumber(vsip_message_t *copy, vua_dialog_t *dialog, int aid)
{
    char num[16];
    // A resent request needs a higher number than the refused one: "7" becomes "8". The dialog's
    // own counter moves along with it, so that later requests in the dialog do not fall behind.
    std::snprintf(num, sizeof num, "%d", vsip_atoi(copy->cseq.number) + 1);
    vsip_cseq_set_number(&copy->cseq, num);
    if (dialog && dialog->d_dialog)
        dialog->d_dialog->local_cseq++;
    if (vua_update_top_via(copy, aid) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: unsupported protocol\n");
        vsip_message_free(copy);
        return -1;
    }
    return 0;
}

// Decides where the new transaction lives. If the old one sits in the record's main slot, it loses
// its owner, moves to j_transactions, and the new one takes the slot. Otherwise the new one goes
// to the front of the dialog's list, where newest_out meets it first, or to j_transactions when
// there is no dialog. The copy is consumed either way.
int vua_resend_queue(vsip_transaction_t *tr, vsip_transaction_t *nt, vsip_message_t *copy,
                     vsip_transaction_t **main, vua_dialog_t *dialog)
{
    if (main && tr == *main) {
        __vua_delete_jinfo(tr);
        vsip_list_add(&vua.j_transactions, tr, 0);
        *main = nt;
    } else if (dialog) {
        vsip_list_add(&dialog->d_out_trs, nt, 0);
    } else {
        vsip_list_add(&vua.j_transactions, nt, 0);
    }
    if (vua_transaction_queue(nt, copy) != 0) {
        vsip_message_free(copy);
        return -1;
    }
    vua_update();
    __vua_wakeup();
    return 0;
}

// A null transaction counts as not ended, so callers for whom "none yet" is acceptable must test
// for null themselves.
bool vua_transaction_ended(const vsip_transaction_t *tr)
{
    return tr && (tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED);
}

const char *vua_account_transport(int aid)
{
    switch (CfgGetSipTransportType(aid)) {
    case 2:
        return "TLS";
    case 1:
        return "TCP";
    // Any other configured value, not just 0, ends up as UDP.
    default:
        return "UDP";
    }
}

// ---- registration ----------------------------------------------------------------------

vua_reg_t *vua_reg_find(int rid)
{
    vua_reg_t *r = nullptr;
    vua_reg_find_id(&r, rid);
    return r;
}

// Finds or creates the registration for this pair of address and registrar, both compared exactly,
// and returns its id for vua_register_send_register. For a record that already exists, contact and
// aid are not applied; only the transport and the period are renewed.
int vua_register_build_initial_register(const char *from, const char *registrar, const char *contact,
                                        int expires, vsip_message_t **reg, int aid)
{
    *reg = nullptr;
    vua_reg_t *r = vua.j_reg;
    for (; r; r = r->next)
        if (from && registrar && std::strcmp(r->r_aor, from) == 0 &&
            std::strcmp(r->r_registrar, registrar) == 0)
            break;
    if (!r) {
        const int err = vua_reg_init(&r, from, registrar, contact);
        if (err != 0 || !r) {
            VSIP_TRACE(VSIP_ERROR, "Sip: cannot register!");
            return err != 0 ? err : -1;
        }
        r->aid = aid;
        vua_list_add(vua.j_reg, r);
    }
    vsip_set(r->transport, vua_account_transport(aid));
    r->cfg_reg_period = r->r_reg_period = static_cast<uint32_t>(expires);
    const int err = _vua_register_build_register(r, reg);
    if (err != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot build REGISTER! ret %d\n", err);
        *reg = nullptr;
        return err;
    }
    return r->r_id;
}

// With no earlier transaction the REGISTER is generated from scratch. Otherwise the last request
// is copied, which keeps its other headers, and gets a higher CSeq, fresh Via, period and
// credentials. While the last one is still running the result is -1. Once the copies are made the
// record lets go of that transaction, so r_last_tr is null until the new REGISTER is sent.
int _vua_register_build_register(vua_reg_t *r, vsip_message_t **out)
{
    *out = nullptr;
    vsip_transaction_t *last = r->r_last_tr;
    if (!last) {
        if (generating_register(out, r->transport, r->r_aor, r->r_registrar, r->r_contact,
                                static_cast<int>(r->cfg_reg_period), r->aid) != 0)
            return -7;
        return 0;
    }
    if (!vua_transaction_ended(last))
        return -1;
    vsip_message_t *req = vua_message_copy(last->orig_request);
    if (!req)
        return last->orig_request ? -3 : -2;
    // The answer is copied before the old transaction is handed over, because its challenge is
    // still needed at the end and the clean-up may by then own the original.
    vsip_message_t *answer = nullptr;
    if (last->last_response) {
        answer = vua_message_copy(last->last_response);
        if (!answer) {
            vsip_message_free(req);
            return -5;
        }
    }
    // The old transaction is done with: ownerless until the clean-up.
    __vua_delete_jinfo(last);
    r->r_last_tr = nullptr;
    vsip_list_add(&vua.j_transactions, last, 0);

    // The copied credentials answered an earlier challenge. Left in place, they would travel
    // beside the ones added below.
    vua_drop_credentials(&req->authorizations);
    vua_drop_credentials(&req->proxy_authorizations);
    char ip[64] = "";
    uint16_t port = 0;
    CfgGetSipIPPort(r->aid, ip, &port);
    // Port 0 means none is known, and the contacts then keep the port they had. Otherwise each
    // contact follows the account's present port.
    if (port != 0) {
        VSIP_LIST_FOR(n, &req->contacts)
        {
            auto *c = static_cast<vsip_contact_t *>(n->element);
            std::snprintf(c->url.port, sizeof c->url.port, "%u", static_cast<unsigned>(port));
        }
    }
    if (vua_update_top_via(req, r->aid) != 0) {
        vsip_message_free(req);
        vsip_message_free(answer);
        return -6;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", vsip_atoi(req->cseq.number) + 1);
    vsip_cseq_set_number(&req->cseq, num);
    std::snprintf(num, sizeof num, "%d", static_cast<int>(r->cfg_reg_period));
    set_header_value(req, "expires", num);
    // After a 401 the credentials are computed from the copied answer; after a 200 the refresh
    // goes out without any.
    if (answer && answer->status_code >= 400 && answer->status_code <= 499)
        vua_add_authentication_information(req, answer);
    vsip_message_free(answer);
    *out = req;
    return 0;
}

// Consumes the message in every outcome. Passing null has it built here, in which case a build
// error is returned with the builder's own code.
int vua_register_send_register(int rid, vsip_message_t *reg)
{
    vua_reg_t *r = vua_reg_find(rid);
    // One REGISTER at a time for each registration: while the last transaction has not ended, a
    // new one is refused.
    if (!r || (r->r_last_tr && !vua_transaction_ended(r->r_last_tr))) {
        vsip_message_free(reg);
        return -1;
    }
    if (!reg) {
        const int err = _vua_register_build_register(r, &reg);
        if (err != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: cannot build REGISTER!");
            return err;
        }
    }
    // The record takes its transport from the message actually sent, so a REGISTER generated later
    // from the record uses the same one.
    vsip_via_t *via = static_cast<vsip_via_t *>(vsip_list_get(&reg->vias, 0));
    if (via)
        vsip_fixed_copy(r->transport, 5, via->protocol, std::strlen(via->protocol));
    // The owner record is empty because a registration is tied to its transaction through
    // r_last_tr, not through the owner.
    vsip_transaction_t *tr = new_client(reg, r->aid, __vua_new_jinfo(nullptr, nullptr, nullptr, nullptr));
    if (!tr) {
        vsip_message_free(reg);
        return -2;
    }
    // The transaction is on no list yet, so it is released directly. r_last_tr is set only after
    // queuing succeeded.
    if (vua_transaction_queue(tr, reg) != 0) {
        vsip_message_free(reg);
        __vua_release_transaction(tr);
        return -2;
    }
    r->r_last_tr = tr;
    // The credential retries are counted until a new registration record
    // or a 2xx (a counter cleared here would resend a refused one forever).
    if (r->aid >= 0 && r->aid < 8)
        regparam[r->aid].auth = 0;
    __vua_wakeup();
    return 0;
}

int vua_register_remove(int rid)
{
    vua_reg_t *r = vua_reg_find(rid);
    if (!r)
        return -1;
    // Nothing is sent and the record stays listed. The next REGISTER built from the last one
    // carries Expires 0, which in SIP removes the binding.
    r->cfg_reg_period = r->r_reg_period = 0;
    return 0;
}

int vua_register_set_aid(int rid, int aid)
{
    vua_reg_t *r = vua_reg_find(rid);
    if (!r)
        return -1;
    r->aid = aid;
    return 0;
}

// ---- subscriptions -----------------------------------------------------------------------

int vua_subscribe_build_initial_request(vsip_message_t **sub, const char *to, const char *from,
                                        const char *route, const char *event, int expires, int aid)
{
    *sub = nullptr;
    if (!to || !to[0] || !from || !from[0] || !event || !event[0])
        return -1;
    // A trial parse that only rejects a malformed target early; its result is thrown away and the
    // builder gets the original string.
    vsip_to_t probe;
    vsip_from_init(&probe);
    const bool parses = vsip_from_parse(&probe, to) == 0;
    vsip_from_free(&probe);
    if (!parses)
        return -1;
    if (generating_request_out_of_dialog(sub, "SUBSCRIBE", to, vua_account_transport(aid), from,
                                         route && route[0] ? route : nullptr, aid) != 0)
        return -1;
    // The notifier sends its NOTIFY requests to this Contact, so a SUBSCRIBE must have one.
    _vua_dialog_add_contact(*sub, nullptr, aid);
    char e[10];
    std::snprintf(e, sizeof e, "%d", expires);
    vsip_message_set_header(*sub, "Expires", e);
    vsip_message_set_header(*sub, "Event", event);
    return 0;
}

namespace
{

// The initial send; keep = false drops the record right after queuing.
int send_initial(vsip_message_t *msg, int aid, bool keep)
{
    vua_subscribe_t *s = nullptr;
    if (vua_subscribe_init(&s) != 0 || !s) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot subscribe.");
        vsip_message_free(msg);
        return -1;
    }
    s->aid = aid;
    vsip_transaction_t *tr = new_client(msg, aid, __vua_new_jinfo(nullptr, nullptr, s, nullptr));
    if (!tr) {
        vua_subscribe_free(s);
        vsip_message_free(msg);
        return -1;
    }
    // The interval is read from the message while it still belongs to this function; once queued
    // it is the stack's.
    if (keep)
        _vua_subscribe_set_refresh_interval(s, msg);
    s->s_out_tr = tr;
    if (vua_transaction_queue(tr, msg) != 0) {
        vsip_message_free(msg);
        vua_subscribe_free(s);
        return -1;
    }
    vua_list_add(vua.j_subscribes, s);
    vua_update();
    // The record is dropped although its request is already queued, so no later lookup or refresh
    // will find this subscription.
    if (!keep) {
        zv_printf("\r\n<<<enter delet transaction !!!!!!");
        vua_list_remove(vua.j_subscribes, s);
        vua_subscribe_free(s);
        __vua_wakeup();
        return 0;
    }
    __vua_wakeup();
    return s->s_id;
}

// The subscription dialog of an id above 0, traced when there is none.
bool subscribe_dialog(int did, vua_subscribe_t **s, vua_dialog_t **d, const char *trace)
{
    // A subscription that was found but has no dialog is treated like a missing one, so callers
    // may use both pointers after true.
    if (did <= 0 || vua_subscribe_dialog_find(did, s, d) != 0 || !*d) {
        VSIP_TRACE(VSIP_ERROR, "%s", trace);
        return false;
    }
    return true;
}

} // namespace

int vua_subscribe_send_initial_request(vsip_message_t *sub, int aid)
{
    return send_initial(sub, aid, true);
}

int vua_subscribe_send_request_without_interval(vsip_message_t *sub, int aid)
{
    zv_printf("\r\n****************enter func vua_subscribe_send_request_without_interval");
    return send_initial(sub, aid, false) < 0 ? -1 : 0;
}

int vua_subscribe_build_refresh_request(int did, vsip_message_t **sub)
{
    *sub = nullptr;
    vua_subscribe_t *s = nullptr;
    vua_dialog_t *d = nullptr;
    if (!subscribe_dialog(did, &s, &d, "Sip: No subscribe here?\n"))
        return -1;
    // After a first refresh the newest SUBSCRIBE is in the dialog's list; before that it is the
    // initial one in s_out_tr. A refresh is not built while that request is unfinished.
    vsip_transaction_t *last = newest_out(d, "SUBSCRIBE", s->s_out_tr);
    if (last && !sub_ended(last))
        return -1;
    // The refresh goes out over the transport named in the last request's Via, with UDP only when
    // there is none to read.
    const char *transport = "UDP";
    if (last && last->orig_request)
        if (auto *v = static_cast<vsip_via_t *>(vsip_list_get(&last->orig_request->vias, 0)))
            transport = v->protocol;
    if (!d->d_dialog || _vua_build_request_within_dialog(sub, "SUBSCRIBE", d->d_dialog, transport) != 0)
        return -2;
    char e[16];
    std::snprintf(e, sizeof e, "%u", static_cast<unsigned>(s->s_reg_period));
    vsip_message_set_header(*sub, "Expires", e);
    // The event package identifies the subscription within the dialog, so it is repeated from the
    // last SUBSCRIBE.
    if (const char *ev = last ? vsip_message_header_value(last->orig_request, "event") : nullptr)
        vsip_message_set_header(*sub, "Event", ev);
    return 0;
}

int vua_subscribe_send_refresh_request(int did, vsip_message_t *sub)
{
    vua_subscribe_t *s = nullptr;
    vua_dialog_t *d = nullptr;
    if (!subscribe_dialog(did, &s, &d, "Sip: No subscribe here?\n")) {
        vsip_message_free(sub);
        return -1;
    }
    vsip_transaction_t *last = newest_out(d, "SUBSCRIBE", s->s_out_tr);
    // Checked again although the builder did so, because another SUBSCRIBE may have started
    // between building and sending.
    if (last && !sub_ended(last)) {
        vsip_message_free(sub);
        return -1;
    }
    vsip_transaction_t *tr = new_client(sub, d->aid, __vua_new_jinfo(nullptr, d, s, nullptr));
    if (!tr) {
        vsip_message_free(sub);
        return -2;
    }
    // Must come before the start, which gives the message away and frees it on failure.
    _vua_subscribe_set_refresh_interval(s, sub);
    return vua_transaction_start(tr, sub, d) == 0 ? 0 : -2;
}

int _vua_subscribe_send_request_with_credential(vua_subscribe_t *s, vua_dialog_t *d, vsip_transaction_t *tr,
                                                int fresh)
{
    if (!s)
        return -1;
    // Without a given transaction the newest SUBSCRIBE is retried. It needs a last answer, since
    // the challenge is taken from there.
    if (!tr)
        tr = newest_out(d, "SUBSCRIBE", s->s_out_tr);
    if (!tr || !tr->orig_request || !tr->last_response)
        return -1;
    vsip_message_t *copy = credential_copy(tr, d, tr->aid, fresh == 1);
    if (!copy)
        return -1;
    vsip_transaction_t *nt = new_client(copy, s->aid, __vua_new_jinfo(nullptr, d, s, nullptr));
    if (!nt) {
        vsip_message_free(copy);
        return -1;
    }
    // Retrying the initial SUBSCRIBE replaces s_out_tr; retrying a refresh adds to the dialog's
    // list instead.
    return vua_resend_queue(tr, nt, copy, &s->s_out_tr, d);
}

int _vua_subscribe_redirect_request(vua_subscribe_t *s, vsip_transaction_t *tr)
{
    // Only the initial SUBSCRIBE is redirected, and only before a dialog exists. The request goes
    // on with s_retry at 0 or 1 and is refused at 2, which stops servers that redirect to each
    // other from looping forever.
    if (!s || !tr || tr != s->s_out_tr || s->s_dialogs || !tr->orig_request || !tr->last_response ||
        s->s_retry > 1)
        return -1;
    vsip_message_t *copy = vua_resend_copy(tr);
    if (!copy)
        return -1;
    if (vua_resend_retarget(copy, tr->last_response) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Sip: no contact to follow for the subscription\n");
        vsip_message_free(copy);
        return -1;
    }
    if (vua_resend_renumber(copy, nullptr, s->aid) != 0)
        return -1;
    vsip_message_force_update(copy);
    vsip_transaction_t *nt = new_client(copy, s->aid, __vua_new_jinfo(nullptr, nullptr, s, nullptr));
    if (!nt) {
        vsip_message_free(copy);
        return -1;
    }
    // Counted once the new transaction exists, so an answer with no usable contact does not use up
    // a try.
    ++s->s_retry;
    return vua_resend_queue(tr, nt, copy, &s->s_out_tr, nullptr);
}

int _vua_insubscription_send_request_with_credential(vua_notify_t *n, vua_dialog_t *d, vsip_transaction_t *tr)
{
    if (!n || !d)
        return -1;
    if (!tr)
        tr = newest_out(d, "NOTIFY", nullptr);
    if (!tr || !tr->orig_request || !tr->last_response)
        return -1;
    vsip_message_t *copy = credential_copy(tr, d, tr->aid, false);
    if (!copy)
        return -1;
    vsip_transaction_t *nt = new_client(copy, n->aid, __vua_new_jinfo(nullptr, d, nullptr, n));
    if (!nt) {
        vsip_message_free(copy);
        return -1;
    }
    // No main slot is passed, so the retried NOTIFY always joins the dialog's list and n_out_tr
    // stays as it is.
    return vua_resend_queue(tr, nt, copy, nullptr, d);
}

namespace
{

// Leaves the output untouched on a miss, so the null set by the finders below survives a failed
// search.
bool in_list(vsip_list_t *list, int tid, vsip_transaction_t **tr)
{
    VSIP_LIST_FOR(n, list)
    {
        auto *t = static_cast<vsip_transaction_t *>(n->element);
        if (t->transactionid == tid) {
            *tr = t;
            return true;
        }
    }
    return false;
}

} // namespace

int _vua_subscribe_transaction_find(int tid, vua_subscribe_t **sub, vua_dialog_t **dialog,
                                    vsip_transaction_t **tr)
{
    *sub = nullptr;
    *dialog = nullptr;
    *tr = nullptr;
    // The record's own two transactions are tried first; for them the dialog returned is the first
    // one, or null if there is none yet. A match in a dialog's lists returns exactly that dialog.
    // When nothing matches, all three outputs are null.
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next) {
        for (vsip_transaction_t *t : {s->s_inc_tr, s->s_out_tr})
            if (t && t->transactionid == tid) {
                *sub = s;
                *dialog = s->s_dialogs;
                *tr = t;
                return 0;
            }
        for (vua_dialog_t *d = s->s_dialogs; d; d = d->next)
            if (in_list(&d->d_inc_trs, tid, tr) || in_list(&d->d_out_trs, tid, tr)) {
                *sub = s;
                *dialog = d;
                return 0;
            }
    }
    return -1;
}

int _vua_insubscription_transaction_find(int tid, vua_notify_t **notify, vua_dialog_t **dialog,
                                         vsip_transaction_t **tr)
{
    *notify = nullptr;
    *dialog = nullptr;
    *tr = nullptr;
    // Same search order as for subscriptions, so here too the dialog may be null on success.
    for (vua_notify_t *n = vua.j_notifies; n; n = n->next) {
        for (vsip_transaction_t *t : {n->n_inc_tr, n->n_out_tr})
            if (t && t->transactionid == tid) {
                *notify = n;
                *dialog = n->n_dialogs;
                *tr = t;
                return 0;
            }
        for (vua_dialog_t *d = n->n_dialogs; d; d = d->next)
            if (in_list(&d->d_inc_trs, tid, tr) || in_list(&d->d_out_trs, tid, tr)) {
                *notify = n;
                *dialog = d;
                return 0;
            }
    }
    return -1;
}

int vua_subscribe_remove(int did)
{
    vua_subscribe_t *s = nullptr;
    vua_dialog_t *d = nullptr;
    if (!subscribe_dialog(did, &s, &d, "Sip: No outgoing subscription here?\n"))
        return -1;
    // Drops the whole subscription, not just the dialog with this id. No SUBSCRIBE with Expires 0
    // is built here to tell the other side.
    vua_list_remove(vua.j_subscribes, s);
    vua_subscribe_free(s);
    return 0;
}

// ---- MESSAGE and REFER ---------------------------------------------------------------------

int vua_message_build_request(vsip_message_t **req, const char *method, const char *to, const char *from,
                              const char *route, int aid)
{
    *req = nullptr;
    if (!method || !method[0] || !to || !to[0] || !from || !from[0])
        return -1;
    return generating_request_out_of_dialog(req, method, to, vua_account_transport(aid), from,
                                            route && route[0] ? route : nullptr, aid);
}

namespace
{

// For requests that belong to no call or subscription. The transaction is kept on j_transactions,
// and the request is consumed even on failure.
int send_ownerless(vsip_message_t *req, int aid)
{
    vsip_transaction_t *tr = new_client(req, aid, __vua_new_jinfo(nullptr, nullptr, nullptr, nullptr));
    if (!tr) {
        vsip_message_free(req);
        return -1;
    }
    return vua_transaction_start(tr, req, nullptr);
}

} // namespace

int vua_message_send_request(vsip_message_t *req, int aid)
{
    if (!req)
        return -1;
    return send_ownerless(req, aid);
}

// Note the order: from comes before to, the reverse of vua_message_build_request. Both are plain
// strings, so a swap would compile.
int vua_refer_build_request(vsip_message_t **refer, const char *refer_to, const char *from, const char *to,
                            const char *proxy, int aid)
{
    *refer = nullptr;
    if (generating_request_out_of_dialog(refer, "REFER", to, vua_account_transport(aid), from, proxy, aid) !=
        0)
        return -1;
    vsip_message_set_header(*refer, "Refer-to", refer_to ? refer_to : "");
    return 0;
}

int vua_refer_send_request(vsip_message_t *refer, int aid)
{
    if (!refer)
        return -1;
    return send_ownerless(refer, aid);
}

// ---- publications ----------------------------------------------------------------------------

int _vua_pub_init(vua_pub_t **pub, const char *aor, const char *expires)
{
    *pub = static_cast<vua_pub_t *>(vsip_malloc(sizeof(vua_pub_t)));
    if (!*pub)
        return -1;
    // The lifetime becomes an absolute time: at clock 1000 with expires "3600", p_expires is 4600.
    // Null expires gives a period of 0. Linking the record into j_pub is left to the caller.
    if (aor)
        vsip_set((*pub)->p_aor, aor);
    (*pub)->p_period = expires ? std::atoi(expires) : 0;
    (*pub)->p_expires = static_cast<int>(vua_now()) + (*pub)->p_period;
    return 0;
}

void _vua_pub_free(vua_pub_t *pub)
{
    if (!pub)
        return;
    // The last transaction may still be running, so it is not freed but left ownerless on
    // j_transactions. The publication must already be off j_pub, or the list would keep a pointer
    // to freed memory.
    if (pub->p_last_tr) {
        __vua_delete_jinfo(pub->p_last_tr);
        vsip_list_add(&vua.j_transactions, pub->p_last_tr, 0);
    }
    vsip_free(pub);
}

// Every lookup first clears out old publications, even with a null address, so a pointer kept from
// an earlier lookup may no longer be valid.
int _vua_pub_find_by_aor(vua_pub_t **pub, const char *aor)
{
    *pub = nullptr;
    const long now = static_cast<long>(vua_now());
    for (vua_pub_t *p = vua.j_pub, *next = nullptr; p; p = next) {
        // The successor is saved first because the record may be freed below.
        next = p->next;
        // A minute of grace after expiry: with p_expires 1000 the record is still kept at 1060 and
        // goes at 1061.
        if (p->p_expires < now - 60) {
            VSIP_TRACE(VSIP_INFO2, "Sip: removing expired publication!");
            vua_list_remove(vua.j_pub, p);
            _vua_pub_free(p);
        }
    }
    for (vua_pub_t *p = vua.j_pub; p; p = p->next)
        if (aor && vsip_strcasecmp(p->p_aor, aor) == 0) {
            *pub = p;
            return 0;
        }
    return -1;
}

int _vua_pub_find_by_tid(vua_pub_t **pub, int tid)
{
    *pub = nullptr;
    for (vua_pub_t *p = vua.j_pub; p; p = p->next)
        if (p->p_last_tr && p->p_last_tr->transactionid == tid) {
            *pub = p;
            return 0;
        }
    return -1;
}

int _vua_pub_update(vua_pub_t **pub, vsip_transaction_t *tr, vsip_message_t *answer)
{
    *pub = nullptr;
    // Matched by pointer, and a null transaction matches nothing, even a publication that has not
    // sent anything yet.
    for (vua_pub_t *p = vua.j_pub; p; p = p->next)
        if (tr && p->p_last_tr == tr) {
            *pub = p;
            // Only a 2xx brings a valid entity tag, which SIP uses to refer to the published state
            // later. A refusal, or a 2xx without the header, leaves the stored tag alone and still
            // returns 0.
            if (answer && answer->status_code >= 200 && answer->status_code <= 299)
                if (const char *etag = vsip_message_header_value(answer, "sip-etag"))
                    vsip_set(p->p_sip_etag, etag);
            return 0;
        }
    return -1;
}
