// Request and response builders.
#include "SIP/vua_build.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/text/ascii.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_requests.h"

// Both globals are read while generating_request_out_of_dialog runs, so they must be set before
// the call: this one picks the Accept type of a SUBSCRIBE, and LineSeizeEvent at 1 lets a request
// take over a stored From tag.
int CurSubMode;
int LineSeizeEvent;

namespace
{

// Goes out through _vua_set_allow in the default answers as well as in several requests, so a
// method added or removed here changes what the device advertises in both directions.
constexpr const char *kAllow[] = {"INVITE",  "ACK",   "UPDATE",    "INFO",   "CANCEL",  "BYE",
                                  "OPTIONS", "REFER", "SUBSCRIBE", "NOTIFY", "MESSAGE", "PRACK"};

// The low half of r, XORed with a, is moved to the high half, then r and b are added, wrapping at
// 32 bits. With r = 1, a = 0xE168 and b = 0x6688 this gives 0xE1690000 + 1 + 0x6688 = 0xE1696689.
uint32_t mix(uint32_t r, uint32_t a, uint32_t b)
{
    return (((r & 0xFFFFu) ^ a) << 16) + r + b;
}

struct Own {
    char ip[64] = "";
    uint16_t port = 0;
};

// An account index outside 0 to 7 is not looked up and yields an empty ip with port 0. There is no
// error return, so callers that depend on the address test ip[0].
Own own_address(int aid)
{
    Own o;
    if (aid >= 0 && aid < 8)
        CfgGetSipIPPort(aid, o.ip, &o.port);
    return o;
}

vsip_message_t *new_message()
{
    auto *m = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
    if (m)
        vsip_message_init(m);
    return m;
}

// Shared exit of the builders: it releases the half-built message and nulls the caller's pointer,
// so after a -1 the caller has nothing to free.
int fail(vsip_message_t **dest, vsip_message_t *m)
{
    vsip_message_free(m);
    if (dest)
        *dest = nullptr;
    return -1;
}

// The lr parameter marks a loose router (RFC 3261). It decides whether the request URI stays the
// final target or becomes the first hop, which both routing steps below depend on.
bool has_lr(const vsip_from_t *route)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(&route->url.url_params, "lr", &p) == 0;
}

const char *tag_of(const vsip_from_t *f)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(&f->gen_params, "tag", &p) == 0 ? p->gvalue : nullptr;
}

// Used for strict routing, where the real target has to travel as a Route entry. The angle
// brackets keep the URI's own parameters from being read as parameters of the Route header.
int add_uri_text_route(vsip_message_t *m, const vsip_uri_t *uri)
{
    char text[300];
    if (vsip_uri_to_str(uri, text, sizeof text) != 0)
        return -1;
    return vsip_message_set_route(m, ("<" + std::string(text) + ">").c_str()) == 0 ? 0 : -1;
}

// Gives the target list an element of its own, so source and target message can be freed
// independently. A failed clone is released with the type's own freer, since it may already hold
// some of its parts.
template <typename T, typename Clone>
int copy_element(vsip_list_t *to, const T *src, Clone clone, void (*freer)(T *))
{
    auto *c = static_cast<T *>(vsip_malloc(sizeof(T)));
    if (!c)
        return -1;
    if (clone(src, c) != 0) {
        freer(c);
        return -1;
    }
    return vsip_list_add(to, c, -1) < 0 ? -1 : 0;
}

void from_free(vsip_from_t *f)
{
    vsip_route_free(f);
}
void via_free(vsip_via_t *v)
{
    vsip_via_free(v);
}

// Types other than 1 and 2 are announced as UDP, so an unexpected setting still yields a complete
// Contact.
const char *transport_param(int aid)
{
    switch (CfgGetSipTransportType(aid)) {
    case 2:
        return "transport=TLS";
    case 1:
        return "transport=TCP";
    default:
        return "transport=UDP";
    }
}

} // namespace

// ---- random values ------------------------------------------------------------------

void vua_random_text15(char out[16])
{
    uint32_t a = mix(vsip_build_random_number(), 0xE168, 0x6688);
    uint32_t b = mix(vsip_build_random_number(), 0xE199, 0x5679);
    // A value below 0x10000000 would print with fewer than eight hex digits. Setting a bit in the
    // top digit makes both halves exactly eight long, so the text has 16 digits and the 15 bytes
    // copied below are all filled.
    if ((a >> 28) == 0)
        a |= 1u << 28;
    if ((b >> 28) == 0)
        b |= 1u << 29;
    char text[20];
    std::snprintf(text, sizeof text, "%x%x", a, b);
    std::memcpy(out, text, 15);
    out[15] = '\0';
}

// The low 16 bits, XORed with a constant, are added to the high half, while the low half stays as
// drawn. _vua_request_add_via prints the result in decimal behind the magic cookie to form the
// branch that identifies the transaction.
uint32_t via_branch_new_random()
{
    const uint32_t r = vsip_build_random_number();
    return r + (((r & 0xFFFFu) ^ 0xD668u) << 16);
}

// Unlike vua_random_text15 the length is not fixed: leading zeros are not printed, and the text is
// cut to size - 1 characters. A size of 9 gives at most 8 hex digits, a size of 1 an empty string.
int vua_generate_random(char *buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    char text[20];
    std::snprintf(text, sizeof text, "%x%x", mix(vsip_build_random_number(), 0xE168, 0x6688),
                  mix(vsip_build_random_number(), 0xE199, 0x5679));
    std::snprintf(buf, static_cast<size_t>(size), "%s", text);
    return 0;
}

// ---- common parts -------------------------------------------------------------------

void _vua_set_allow(vsip_message_t *msg)
{
    for (const char *m : kAllow)
        vsip_message_set_allow(msg, m);
}

// The Call-ID must be set before this is called: without its number the Via is refused, and its
// host stands in when no address is passed. A missing transport becomes UDP.
int _vua_request_add_via(vsip_message_t *req, const char *transport, const char *addr, uint16_t port)
{
    if (!req || !req->call_id.number[0] || ((!addr || !addr[0]) && !req->call_id.host[0]))
        return -1;
    const char *a = addr && addr[0] ? addr : req->call_id.host;
    const char *t = transport && transport[0] ? transport : "UDP";
    char v[200];
    const int n = std::snprintf(v, sizeof v,
                                vua.use_rport ? "SIP/2.0/%s %s:%u;rport;branch=z9hG4bK%u"
                                              : "SIP/2.0/%s %s:%u;branch=z9hG4bK%u",
                                t, a, static_cast<unsigned>(port), via_branch_new_random());
    // snprintf returns the length it wanted to write, so a result of 200 or more means the text
    // was cut. Such a Via would carry a damaged branch and is refused.
    if (n < 0 || n >= static_cast<int>(sizeof v))
        return -1;
    return vsip_message_set_via(req, v) == 0 ? 0 : -1;
}

// A missing contact setting is not an error: the request then goes on without a Contact, and -1 is
// returned just for a null request.
int _vua_dialog_add_contact(vsip_message_t *req, vsip_message_t *, int aid)
{
    if (!req)
        return -1;
    if (const char *c = CfgGetContactInfo(aid))
        vsip_message_set_contact(req, c);
    return 0;
}

// ---- requests outside a dialog --------------------------------------------------------

int generating_request_out_of_dialog(vsip_message_t **dest, const char *method, const char *to,
                                     const char *transport, const char *from, const char *proxy, int aid)
{
    *dest = nullptr;
    // Read once so that the Call-ID host and the Via name the same address. An empty address ends
    // the build further down, before either is written.
    const Own own = own_address(aid);
    vsip_message_t *m = new_message();
    if (!m || !method) {
        zv_printf("aid %d vsip_message_init fail\n", aid);
        return fail(dest, m);
    }
    vsip_message_set_method(m, method);
    vsip_message_set_version(m, "SIP/2.0");
    // REGISTER swaps the roles of the arguments: proxy is the registrar and becomes the request
    // URI, from also fills the To header because a device registers itself, and to is not looked
    // at.
    const bool reg = std::strcmp(method, "REGISTER") == 0;
    if (!reg) {
        if (!to || vsip_message_set_to(m, to) != 0 || !m->to.url.host[0]) {
            VSIP_TRACE(VSIP_ERROR, "ERROR: callee address does not seems to be a sipurl: %s\n", to ? to : "");
            return fail(dest, m);
        }
        // With a loose proxy P and a target T, the request URI is T and the Route is P. With a
        // strict proxy the two change places: the request URI is P's URI and T goes into the
        // Route, so that P can restore it.
        if (proxy && proxy[0]) {
            vsip_route_t route;
            vsip_route_init(&route);
            const bool parsed = vsip_route_parse(&route, proxy) == 0;
            const bool lr = parsed && has_lr(&route);
            int r = -1;
            if (parsed && lr)
                r = vsip_uri_clone(&m->to.url, &m->req_uri) == 0 && vsip_message_set_route(m, proxy) == 0
                        ? 0
                        : -1;
            else if (parsed)
                r = vsip_uri_clone(&route.url, &m->req_uri) == 0 && vsip_message_set_route(m, to) == 0 ? 0
                                                                                                       : -1;
            // Released on success and failure alike, which is possible because the request URI got
            // a clone and the Route header was set from the text, not from this struct.
            vsip_from_free(&route);
            if (r != 0)
                return fail(dest, m);
        } else if (vsip_uri_clone(&m->to.url, &m->req_uri) != 0) {
            return fail(dest, m);
        }
    } else {
        if (!proxy || vsip_uri_parse(&m->req_uri, proxy) != 0 || !from || vsip_message_set_to(m, from) != 0)
            return fail(dest, m);
    }
    if (!own.ip[0])
        return fail(dest, m);
    if (!from || vsip_message_set_from(m, from) != 0 || !m->from.url.host[0])
        return fail(dest, m);
    char tag[16];
    // A stored tag lets this request continue an earlier subscription's From identity. It is
    // cleared once taken, so the next request draws a random tag instead of repeating it.
    const char *stored = LineSeizeEvent == 1 ? CfgGetSubFromTag(aid) : nullptr;
    std::string useTag;
    if (stored && stored[0]) {
        useTag = stored;
        CfgClearSubFromTag(aid);
    } else {
        vua_random_text15(tag);
        useTag = tag;
    }
    if (vsip_uri_param_add(&m->from.gen_params, "tag", useTag.c_str()) != 0)
        return fail(dest, m);
    char cid[16];
    vua_random_text15(cid);
    // Has to come before the Via, because _vua_request_add_via refuses a message whose Call-ID
    // number is still empty.
    if (vsip_message_set_call_id(m, (std::string(cid) + "@" + own.ip).c_str()) != 0)
        return fail(dest, m);
    // Gives "1 REGISTER", but for example "20 INVITE" for other methods.
    if (vsip_message_set_cseq(m, ((reg ? "1 " : "20 ") + std::string(method)).c_str()) != 0)
        return fail(dest, m);
    if (_vua_request_add_via(m, transport, own.ip, own.port) != 0)
        return fail(dest, m);
    vsip_message_set_header(m, "Max-Forwards", "70");
    const bool sub = std::strcmp(method, "SUBSCRIBE") == 0;
    if (std::strcmp(method, "INVITE") == 0 || sub || reg)
        _vua_set_allow(m);
    if (reg) {
        vsip_message_set_header(m, "Supported", "path");
    } else if (std::strcmp(method, "OPTIONS") == 0) {
        vsip_message_set_accept(m, "application/sdp");
    } else if (sub) {
        // The Accept type has to match the event package being subscribed to. For a mode not
        // listed here no Accept header is written, and the request still goes out.
        const char *accept = CurSubMode == 6                      ? "application/simple-message-summary"
                             : CurSubMode == 1 || CurSubMode == 3 ? "application/dialog-info+xml"
                             : CurSubMode == 2                    ? "application/pidf+xml"
                             : CurSubMode == 7                    ? "application/x-as-feature-event+xml"
                                                                  : nullptr;
        if (accept)
            vsip_message_set_accept(m, accept);
        vsip_message_set_header(m, "Supported", "eventlist, path");
    }
    vsip_message_set_header(m, "User-Agent", vua.user_agent);
    *dest = m;
    return 0;
}

// Builds on the general out-of-dialog request, with the registrar passed as proxy, and adds the
// binding. An expires value of 0 asks the registrar to remove the binding instead of refreshing
// it.
int generating_register(vsip_message_t **dest, const char *transport, const char *from, const char *registrar,
                        const char *contact, int expires, int aid)
{
    vsip_message_t *m = nullptr;
    if (generating_request_out_of_dialog(&m, "REGISTER", nullptr, transport, from, registrar, aid) != 0) {
        zv_printf("aid %d generating_request_out_of_dialog fail\r\n", aid);
        return fail(dest, m);
    }
    const Own own = own_address(aid);
    if (!own.ip[0]) {
        VSIP_TRACE(VSIP_ERROR, "Sip: no default interface defined\n");
        return fail(dest, m);
    }
    // A contact from the caller wins, otherwise one is made from the From user and the own
    // address. When the From has no user either, no Contact is added, and such a REGISTER only
    // queries the present bindings.
    if (contact && contact[0]) {
        vsip_message_set_contact(m, contact);
    } else if (m->from.url.username[0]) {
        char c[196];
        std::snprintf(c, sizeof c, "<sip:%s@%s:%u>", m->from.url.username, own.ip,
                      static_cast<unsigned>(own.port));
        vsip_message_set_contact(m, c);
    }
    char e[10];
    std::snprintf(e, sizeof e, "%d", expires);
    vsip_message_set_header(m, "Expires", e);
    vsip_message_set_content_length(m, "0");
    *dest = m;
    return 0;
}

// The target is required, the route is optional: an empty route is passed on as null, and the
// request URI is then the target itself. The transport comes from the account, not from the
// caller.
int generating_publish(vsip_message_t **dest, const char *to, const char *from, const char *route, int aid)
{
    *dest = nullptr;
    if (!to || !to[0])
        return -1;
    return generating_request_out_of_dialog(dest, "PUBLISH", to, vua_account_transport(aid), from,
                                            route && route[0] ? route : nullptr, aid);
}

// ---- requests inside a dialog -----------------------------------------------------------

int dialog_fill_route_set(vsip_dialog_t *dialog, vsip_message_t *req)
{
    // An empty route set is an error here; _vua_build_request_within_dialog checks for it first
    // and then uses the remote contact as request URI directly.
    auto *first = static_cast<vsip_record_route_t *>(vsip_list_get(&dialog->route_set, 0));
    if (!first)
        return -1;
    // Take a route set A, B and a remote contact C. If A is loose, the request URI is C and the
    // Routes are A, B. If A is strict, the request URI is A and the Routes are B, C.
    const bool lr = has_lr(first);
    if (lr) {
        if (vsip_uri_clone(&dialog->remote_contact_uri.url, &req->req_uri) != 0)
            return -1;
    } else if (vsip_uri_clone(&first->url, &req->req_uri) != 0) {
        return -1;
    }
    int pos = 0;
    VSIP_LIST_FOR(n, &dialog->route_set)
    {
        // A strict first hop is left out of the Routes because it already stands in the request
        // URI; listing it again would send the request through it twice.
        if (lr || pos > 0)
            if (copy_element<vsip_from_t>(&req->routes, static_cast<vsip_from_t *>(n->element),
                                          vsip_from_clone, from_free) != 0)
                return -1;
        ++pos;
    }
    if (!lr)
        return add_uri_text_route(req, &dialog->remote_contact_uri.url);
    return 0;
}

// Needs a remote contact with a host, since that is where requests inside the dialog are aimed.
// Apart from an ACK, a call that gets as far as the CSeq also advances the dialog's local_cseq, so
// it must not be called just to look at a message.
int _vua_build_request_within_dialog(vsip_message_t **dest, const char *method, vsip_dialog_t *dialog,
                                     const char *transport)
{
    *dest = nullptr;
    if (!dialog || !method || !dialog->remote_contact_uri.url.host[0])
        return -1;
    const int aid = dialog->aid;
    const Own own = own_address(aid);
    if (!own.ip[0]) {
        VSIP_TRACE(VSIP_ERROR, "Sip: no default interface defined\n");
        return -1;
    }
    vsip_message_t *m = new_message();
    if (!m)
        return -1;
    char meth[16];
    vsip_set(meth, method);
    vsip_message_set_method(m, meth);
    vsip_message_set_version(m, "SIP/2.0");
    if (vsip_list_size(&dialog->route_set) == 0) {
        if (vsip_uri_clone(&dialog->remote_contact_uri.url, &m->req_uri) != 0)
            return fail(dest, m);
    } else if (dialog_fill_route_set(dialog, m) != 0) {
        return fail(dest, m);
    }
    if (vsip_to_clone(&dialog->remote_uri, &m->to) != 0 ||
        vsip_from_clone(&dialog->local_uri, &m->from) != 0 ||
        vsip_message_set_call_id(m, dialog->call_id) != 0)
        return fail(dest, m);
    // An ACK carries the number of the INVITE it confirms, while other requests need a higher one.
    // With local_cseq at 20, a BYE goes out as "21 BYE" and leaves 21 behind, but an ACK goes out
    // as "20 ACK".
    if (std::strcmp(meth, "ACK") != 0)
        ++dialog->local_cseq;
    char cseq[40];
    std::snprintf(cseq, sizeof cseq, "%d %s", static_cast<int>(dialog->local_cseq), meth);
    if (vsip_message_set_cseq(m, cseq) != 0)
        return fail(dest, m);
    vsip_message_set_header(m, "Max-Forwards", "70");
    if (_vua_request_add_via(m, transport, own.ip, own.port) != 0)
        return fail(dest, m);
    _vua_dialog_add_contact(m, nullptr, aid);
    if (std::strcmp(meth, "INVITE") == 0) {
        // The session timer is offered just when the account yields its settings. An interval of
        // 1800 with refresher 1 gives "1800;refresher=uac"; for values other than 1 and 2 the
        // parameter is left out and the answering side picks the refresher.
        SessionExpirationStruct se{};
        if (CfgGetSessionExpiration(aid, 1, &se) == 0) {
            char v[32];
            if (se.UACSpecifyRefresher == 1)
                std::snprintf(v, sizeof v, "%u;refresher=uac", static_cast<unsigned>(se.SessionExpiration));
            else if (se.UACSpecifyRefresher == 2)
                std::snprintf(v, sizeof v, "%u;refresher=uas", static_cast<unsigned>(se.SessionExpiration));
            else
                std::snprintf(v, sizeof v, "%u", static_cast<unsigned>(se.SessionExpiration));
            vsip_message_set_header(m, "Session-Expires", v);
            std::snprintf(v, sizeof v, "%u", static_cast<unsigned>(se.MinSE));
            vsip_message_set_header(m, "Min-SE", v);
        }
    } else if (std::strcmp(meth, "OPTIONS") == 0) {
        vsip_message_set_accept(m, "application/sdp");
    }
    if (std::strcmp(meth, "INVITE") == 0 || std::strcmp(meth, "SUBSCRIBE") == 0 ||
        std::strcmp(meth, "REGISTER") == 0)
        _vua_set_allow(m);
    vsip_message_set_header(m, "User-Agent", vua.user_agent);
    *dest = m;
    return 0;
}

int generating_bye(vsip_message_t **dest, vsip_dialog_t *dialog, const char *transport)
{
    return _vua_build_request_within_dialog(dest, "BYE", dialog, transport);
}

// A CANCEL is matched to the request it stops by what the two have in common, so request URI, To,
// From, Call-ID and CSeq number are cloned from that request. A fresh tag or branch would match no
// pending transaction.
int generating_cancel(vsip_message_t **dest, vsip_message_t *request)
{
    *dest = nullptr;
    if (!request)
        return -1;
    vsip_message_t *m = new_message();
    if (!m)
        return -1;
    vsip_message_set_method(m, "CANCEL");
    vsip_message_set_version(m, "SIP/2.0");
    if (vsip_uri_clone(&request->req_uri, &m->req_uri) != 0 || vsip_to_clone(&request->to, &m->to) != 0 ||
        vsip_from_clone(&request->from, &m->from) != 0 ||
        vsip_call_id_clone(&request->call_id, &m->call_id) != 0)
        return fail(dest, m);
    // The number stays that of the cancelled request and only the method changes: "20 INVITE" is
    // cancelled by "20 CANCEL".
    vsip_cseq_set_number(&m->cseq, request->cseq.number);
    vsip_cseq_set_method(&m->cseq, "CANCEL");
    // Only the topmost Via is taken, with its branch, as RFC 3261 demands a single Via in a
    // CANCEL. A request without a Via was not fully built and cannot be cancelled.
    auto *via = static_cast<vsip_via_t *>(vsip_list_get(&request->vias, 0));
    if (!via || copy_element<vsip_via_t>(&m->vias, via, vsip_via_clone, via_free) != 0)
        return fail(dest, m);
    // The same Routes make the CANCEL pass the same proxies as the request it follows.
    VSIP_LIST_FOR(n, &request->routes)
    {
        if (copy_element<vsip_from_t>(&m->routes, static_cast<vsip_from_t *>(n->element), vsip_from_clone,
                                      from_free) != 0)
            return fail(dest, m);
    }
    vsip_message_set_header(m, "Max-Forwards", "70");
    vsip_message_set_header(m, "User-Agent", vua.user_agent);
    *dest = m;
    return 0;
}

// ---- responses ----------------------------------------------------------------------------

namespace
{

// Adds the timer headers to a 2xx answer to an INVITE. Without Session-Expires in the request, the
// account settings are offered if the peer supports timers; with it, the peer's interval is
// accepted and echoed.
void add_session_timer(vsip_message_t *m, vsip_message_t *req, vsip_dialog_t *dialog)
{
    unsigned expiry = 180, minimum = 90;
    uint16_t refresher = 0;
    const char *se = vsip_message_header_value(req, "session-expires");
    if (!se) {
        // Lowercased first because the search for the option name is case sensitive. On this path
        // the device names itself as refresher (uas), since the peer did not ask for a timer and
        // may not refresh.
        const std::string s = AsciiLower(vsip_message_header_value(req, "supported"));
        SessionExpirationStruct cfg{};
        if (s.find("timer") != std::string::npos && dialog &&
            CfgGetSessionExpiration(dialog->aid, 0, &cfg) == 0) {
            char v[32];
            std::snprintf(v, sizeof v, "%u;refresher=uas", static_cast<unsigned>(cfg.SessionExpiration));
            vsip_message_set_header(m, "Session-Expires", v);
            std::snprintf(v, sizeof v, "%u", static_cast<unsigned>(cfg.MinSE));
            vsip_message_set_header(m, "Min-SE", v);
            vsip_message_set_header(m, "Require", "timer");
            vsip_message_set_header(m, "Supported", "replaces, timer");
        }
        return;
    }
    uint16_t secs = 0;
    if (ParseSE(se, &secs, &refresher) != 0)
        return;
    expiry = secs == 0 ? 180 : secs;
    const unsigned refresh = expiry / 2;
    uint16_t minse = 0;
    const char *ms = vsip_message_header_value(req, "min-se");
    // Without a Min-SE the minimum is half the interval: 1800 gives 900. A minimum above the
    // interval would contradict it and is replaced by half too: an interval of 100 with a Min-SE
    // of 120 is answered with 50.
    minimum = ms && ParseMinSE(ms, &minse) == 0 ? minse : refresh;
    if (expiry < minimum)
        minimum = expiry / 2;
    // For this server type an account without timer settings drops the refresher, so the test
    // below leaves the timer headers out.
    if (dialog && GetServerType(dialog->aid) == 1) {
        SessionExpirationStruct cfg{};
        if (CfgGetSessionExpiration(dialog->aid, 0, &cfg) != 0)
            refresher = 0;
    }
    // When the peer named no refresher, the answer carries no timer headers and so does not agree
    // to a timer.
    if (refresher != 1 && refresher != 2)
        return;
    char v[40];
    std::snprintf(v, sizeof v, refresher == 1 ? "%u; refresher=uac" : "%u; refresher=uas", expiry);
    vsip_message_set_header(m, "Session-Expires", v);
    std::snprintf(v, sizeof v, "%u", minimum);
    vsip_message_set_header(m, "Min-SE", v);
    vsip_message_set_header(m, "Require", "timer");
    vsip_message_set_header(m, "Supported", "replaces, timer");
}

} // namespace

// To, From, Call-ID, CSeq and the Vias are cloned from the request, because the peer matches the
// answer by them. The request is only read and stays with the caller, who also owns the finished
// message.
int _vua_build_response_default(vsip_message_t **dest, vsip_dialog_t *dialog, int status,
                                vsip_message_t *request)
{
    *dest = nullptr;
    if (!request)
        return -1;
    vsip_message_t *m = new_message();
    if (!m)
        return -1;
    vsip_message_set_version(m, "SIP/2.0");
    vsip_message_set_status_code(m, status);
    const char *method = request->sip_method;
    const char *reason = nullptr;
    if (status == 481 && std::strcmp(method, "NOTIFY") == 0)
        reason = "Subscription Does Not Exist";
    else if (status == 202 && std::strcmp(method, "SUBSCRIBE") == 0)
        reason = "Accepted subscription";
    else
        reason = vsip_message_get_reason(status);
    // The status line needs some phrase even for a code the stack has no text for.
    if (!reason)
        reason = status == 101 ? "Dialog Establishement" : "Unknown code";
    char phrase[50];
    vsip_set(phrase, reason);
    vsip_message_set_reason_phrase(m, phrase);

    if (vsip_to_clone(&request->to, &m->to) != 0)
        return fail(dest, m);
    // A tag already in the request's To is kept, since the request then belongs to an existing
    // dialog. Otherwise the dialog's own tag is used, so that a 180 and the later 200 name the
    // same dialog. A random tag is the last resort, and a 100 gets none because it creates no
    // dialog.
    if (!tag_of(&m->to)) {
        if (dialog && dialog->local_tag[0]) {
            if (vsip_uri_param_add(&m->to.gen_params, "tag", dialog->local_tag) != 0)
                return fail(dest, m);
        } else if (status != 100) {
            char tag[16];
            vua_random_text15(tag);
            if (vsip_uri_param_add(&m->to.gen_params, "tag", tag) != 0)
                return fail(dest, m);
        }
    }
    if (vsip_from_clone(&request->from, &m->from) != 0 ||
        vsip_call_id_clone(&request->call_id, &m->call_id) != 0 ||
        vsip_cseq_clone(&request->cseq, &m->cseq) != 0)
        return fail(dest, m);
    // All Vias are needed, in their order: each proxy removes its own and sends the answer on to
    // the next, so a lost entry would break the way back.
    VSIP_LIST_FOR(n, &request->vias)
    {
        if (copy_element<vsip_via_t>(&m->vias, static_cast<vsip_via_t *>(n->element), vsip_via_clone,
                                     via_free) != 0)
            return fail(dest, m);
    }
    const bool ok2xx = status >= 200 && status < 300;
    if (std::strcmp(method, "SUBSCRIBE") == 0) {
        const char *ev = vsip_message_header_value(request, "event");
        vsip_message_set_header(m, "Event", ev ? ev : "presence");
        // The request's Expires is repeated whatever the status is; without one in the request the
        // answer has none.
        vsip_header_t *exp = nullptr;
        vsip_message_header_get_byname(request, "expires", 0, &exp);
        if (exp)
            vsip_message_set_topheader(m, exp->hname, exp->hvalue);
    } else if (std::strcmp(method, "NOTIFY") == 0 && ok2xx) {
        const char *ev = vsip_message_header_value(request, "event");
        vsip_message_set_header(m, "Event", ev ? ev : "presence");
        if (ev && std::strcmp(ev, "line-seize") == 0) {
            char ci[128];
            // The host comes from the From of the NOTIFY, and the appearance index is fixed at 1.
            std::snprintf(ci, sizeof ci, "<sip:%s>;appearance-index=1", request->from.url.host);
            vsip_message_set_call_info(m, ci);
        }
    }
    if (dialog) {
        if (status > 100 && status < 200 && GetServerType(dialog->aid) == 1)
            vsip_message_set_header(m, "Allow-Events", "talk,hold,conference,refer");
        if (ok2xx && std::strcmp(method, "PRACK") == 0)
            vsip_message_set_header(m, "Supported", "timer,replaces,path,early-session");
    }
    if (ok2xx && std::strcmp(method, "INVITE") == 0)
        add_session_timer(m, request, dialog);
    _vua_set_allow(m);
    vsip_message_set_header(m, "User-Agent", vua.user_agent);
    *dest = m;
    return 0;
}

// Record-Route entries are copied so that both sides derive the same route set, and the Contact
// tells the peer where to send later requests in the dialog. On -1 the response may be partly
// filled; it still belongs to the caller, who frees it.
int complete_answer_that_establish_a_dialog(vsip_message_t *response, vsip_message_t *request, int aid)
{
    if (!response || !request)
        return -1;
    VSIP_LIST_FOR(n, &request->record_routes)
    {
        if (copy_element<vsip_from_t>(&response->record_routes, static_cast<vsip_from_t *>(n->element),
                                      vsip_from_clone, from_free) != 0)
            return -1;
    }
    const Own own = own_address(aid);
    char c[256];
    if (request->to.url.username[0])
        std::snprintf(c, sizeof c, "<sip:%s@%s:%u;%s>", request->to.url.username, own.ip,
                      static_cast<unsigned>(own.port), transport_param(aid));
    else
        std::snprintf(c, sizeof c, "<sip:%s:%u;%s>", own.ip, static_cast<unsigned>(own.port),
                      transport_param(aid));
    return vsip_message_set_contact(response, c) == 0 ? 0 : -1;
}

// ---- answers to an INVITE and to an incoming SUBSCRIBE -------------------------------------------

namespace
{

// Common entry check of the INVITE answers. A transaction that already has its final answer must
// not get another, so its completed, confirmed and terminated states are treated like a missing
// transaction.
vsip_transaction_t *open_invite(vua_call_t *call, vua_dialog_t *dialog)
{
    vsip_transaction_t *tr = vua_find_last_inc_invite(call, dialog);
    if (!tr) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot find transaction to answer");
        return nullptr;
    }
    if (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED) {
        VSIP_TRACE(VSIP_ERROR, "Sip: transaction already answered\n");
        return nullptr;
    }
    return tr;
}

// Lets the builders pass on a null dialog, which is normal before the first provisional answer has
// created one.
vsip_dialog_t *stack_dialog(vua_dialog_t *d)
{
    return d ? d->d_dialog : nullptr;
}

} // namespace

// On 0 the caller owns the message. A failed build returns -2, other failures -1, and
// _vua_default_answer_invite_1xx hands the difference on. Without a call the Contact is built from
// account 0.
int _vua_answer_invite_1xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer)
{
    *answer = nullptr;
    vsip_transaction_t *tr = open_invite(call, dialog);
    if (!tr)
        return -1;
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0) {
        VSIP_TRACE(VSIP_ERROR, "ERROR: Could not create response for invite\n");
        return -2;
    }
    vsip_message_set_content_length(m, "0");
    // A 100 only stops the peer's retransmissions and creates no dialog, so it needs neither
    // Record-Route nor Contact.
    if (status > 100 &&
        complete_answer_that_establish_a_dialog(m, tr->orig_request, call ? call->aid : 0) != 0) {
        vsip_message_free(m);
        return -1;
    }
    *answer = m;
    return 0;
}

int _vua_answer_invite_2xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer)
{
    *answer = nullptr;
    vsip_transaction_t *tr = open_invite(call, dialog);
    if (!tr)
        return -1;
    // A dialog entry without its stack dialog has no local tag left to answer with. A null dialog
    // is still accepted, for a call answered without an earlier provisional.
    if (dialog && !dialog->d_dialog) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot answer this closed transaction\n");
        return -1;
    }
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0)
        return -1;
    if (complete_answer_that_establish_a_dialog(m, tr->orig_request, call ? call->aid : 0) != 0) {
        vsip_message_free(m);
        return -1;
    }
    *answer = m;
    return 0;
}

int _vua_answer_invite_3456xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer)
{
    *answer = nullptr;
    vsip_transaction_t *tr = open_invite(call, dialog);
    if (!tr)
        return -1;
    // Unlike the 1xx and 2xx builders this one refuses a null call, because the account number
    // indexes AccountInfo below.
    const int aid = call ? call->aid : -1;
    if (aid < 0 || aid >= 8)
        return -1;
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0)
        return -1;
    if (status >= 300 && status < 400) {
        const AccountInfoStruct &a = AccountInfo[aid];
        // A redirect's Contact is the forwarding number, chosen by the active forwarding type: 4
        // takes the delay number, 8 the temporary one, 2 the busy one, and other values the
        // unconditional one. A server port of 0 is written as 5060.
        const char *num = a.CurCFType == 4   ? a.DELAY_CF_Number
                          : a.CurCFType == 8 ? a.TEMP_CF_Number
                          : a.CurCFType == 2 ? a.BUSY_CF_Number
                                             : a.ALL_CF_Number;
        char c[256];
        std::snprintf(c, sizeof c, "<sip:%s@%s:%d>", num, a.SIPServer, a.SSSipPort_P ? a.SSSipPort_P : 5060);
        vsip_message_set_contact(m, c);
    }
    vsip_message_set_content_length(m, "0");
    *answer = m;
    return 0;
}

int _vua_default_answer_invite_1xx(vua_call_t *call, vua_dialog_t *dialog, int status)
{
    // The transaction is looked up here as well as inside the builder, because its original
    // request is needed again for the new dialog and the answer is queued on it.
    vsip_transaction_t *tr = open_invite(call, dialog);
    if (!tr)
        return -1;
    vsip_message_t *m = nullptr;
    const int r = _vua_answer_invite_1xx(call, dialog, status, &m);
    if (r != 0)
        return r;
    // The first provisional answer above 100 creates the dialog, so that later answers find it and
    // reuse its tag. This happens before the message is handed to the queue, since the dialog is
    // set up from it. If it fails, the answer is still sent.
    if (status > 100 && !dialog && call) {
        vua_dialog_t *d = nullptr;
        if (vua_dialog_init_as_uas(&d, tr->orig_request, m, call->aid) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Sip: cannot create dialog!\n");
        } else {
            vua_list_add(call->c_dialogs, d);
            vua_update();
        }
    }
    return vua_answer_queue(tr, m);
}

// Sends a final refusal at once. Unlike _vua_answer_invite_3456xx it accepts a null call and
// writes no forwarding Contact, so a 3xx sent this way names no target.
int _vua_default_answer_invite_3456xx(vua_call_t *call, vua_dialog_t *dialog, int status)
{
    vsip_transaction_t *tr = open_invite(call, dialog);
    if (!tr)
        return -1;
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0)
        return -1;
    vsip_message_set_content_length(m, "0");
    return vua_answer_queue(tr, m);
}

int _vua_insubscription_answer_1xx(vua_notify_t *notify, vua_dialog_t *dialog, int status)
{
    vsip_transaction_t *tr = vua_find_last_inc_subscribe(notify, dialog);
    if (!tr) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot find transaction to answer");
        return -1;
    }
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0) {
        VSIP_TRACE(VSIP_ERROR, "ERROR: Could not create response for subscribe\n");
        return -1;
    }
    // As for an INVITE, an answer above 100 gets Record-Route and Contact, and a new dialog is set
    // up from the finished message before it is queued. A dialog that cannot be created does not
    // hold the answer back.
    if (status > 100) {
        if (complete_answer_that_establish_a_dialog(m, tr->orig_request, notify ? notify->aid : 0) != 0) {
            vsip_message_free(m);
            return -1;
        }
        vua_dialog_t *d = nullptr;
        if (!dialog && notify && vua_dialog_init_as_uas(&d, tr->orig_request, m, notify->aid) == 0) {
            vua_list_add(notify->n_dialogs, d);
            vua_update();
        }
    }
    return vua_answer_queue(tr, m);
}

// Sends the refusal without Contact or Record-Route and without creating a dialog entry, as a
// refused subscription needs no later requests.
int _vua_insubscription_answer_3456xx(vua_notify_t *notify, vua_dialog_t *dialog, int status)
{
    vsip_transaction_t *tr = vua_find_last_inc_subscribe(notify, dialog);
    if (!tr) {
        VSIP_TRACE(VSIP_ERROR, "Sip: cannot find transaction to answer");
        return -1;
    }
    vsip_message_t *m = nullptr;
    if (_vua_build_response_default(&m, stack_dialog(dialog), status, tr->orig_request) != 0) {
        VSIP_TRACE(VSIP_ERROR, "ERROR: Could not create response for subscribe\n");
        return -1;
    }
    return vua_answer_queue(tr, m);
}

// ---- session timer values ---------------------------------------------------------------------------

int ParseSE(const char *text, uint16_t *seconds, uint16_t *refresher)
{
    if (!text || !seconds || !refresher || text[0] == ';')
        return -1;
    const char *semi = std::strchr(text, ';');
    // A bare value such as "1800" names no refresher, which is reported as 0. At most eight
    // characters are read, and the zeroed ninth byte ends the text for atoi.
    if (!semi) {
        char n[9] = {};
        std::strncpy(n, text, 8);
        *seconds = static_cast<uint16_t>(std::atoi(n));
        *refresher = 0;
        return 0;
    }
    const size_t len = static_cast<size_t>(semi - text);
    if (len > 15)
        return -1;
    char n[16] = {};
    std::memcpy(n, text, len);
    *seconds = static_cast<uint16_t>(std::atoi(n));
    // The first equals sign after the semicolon is used, whatever the parameter before it is
    // called. "1800;refresher=UAC" gives 1800 seconds and refresher 1, as the three letters are
    // lowercased before the comparison.
    const char *eq = std::strchr(semi, '=');
    if (!eq) {
        *refresher = 0;
        return 0;
    }
    char who[4] = {};
    for (int i = 0; i < 3 && eq[1 + i]; ++i)
        who[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(eq[1 + i])));
    // Another word leaves *refresher as it was and still returns 0, so callers set it to 0
    // beforehand.
    if (std::strcmp(who, "uac") == 0)
        *refresher = 1;
    else if (std::strcmp(who, "uas") == 0)
        *refresher = 2;
    return 0;
}

// The return value is 0 in each case, so it tells nothing about the text: one without leading
// digits gives 0 seconds, and a null argument leaves *seconds untouched.
int ParseMinSE(const char *text, uint16_t *seconds)
{
    if (text && seconds)
        *seconds = static_cast<uint16_t>(std::atoi(text));
    return 0;
}

// info is written only after the header has parsed; on false it keeps its old contents.
bool ReadSessionTimer(const vsip_message_t *m, SESSION_INFO *info)
{
    uint16_t seconds = 0, refresher = 0;
    const char *se = vsip_message_header_value(m, "Session-Expires");
    if (!se || ParseSE(se, &seconds, &refresher) != 0)
        return false;
    if (seconds == 0)
        seconds = 180;
    info->NeedFresh = refresher == 1 ? 1 : refresher == 2 ? 2 : 0;
    info->ExpireTime = seconds;
    // Refreshing at half the interval leaves time to retry before the session expires. An interval
    // of 1800 gives a FreshTime of 900 and also a MinSE of 900, until a Min-SE header in the
    // message replaces the latter.
    info->FreshTime = static_cast<uint16_t>(seconds / 2);
    info->MinSE = static_cast<uint16_t>(seconds / 2);
    if (const char *ms = vsip_message_header_value(m, "Min-SE")) {
        uint16_t v = 0;
        if (ParseMinSE(ms, &v) == 0)
            info->MinSE = v;
    }
    return true;
}

// Returns the first body that parses as SDP, so other parts of a multipart message are passed
// over. The result is a new object that the caller frees with sdp_message_free; null means there
// was none or memory ran out.
sdp_message_t *vua_get_sdp_info(vsip_message_t *msg)
{
    if (!msg)
        return nullptr;
    vsip_body_t *body = nullptr;
    for (int pos = 0; vsip_message_get_body(msg, pos, &body) >= 0; ++pos) {
        if (!body || !body->body)
            continue;
        auto *sdp = static_cast<sdp_message_t *>(vsip_malloc(sizeof(sdp_message_t)));
        if (!sdp || sdp_message_init(sdp) != 0) {
            vsip_free(sdp);
            return nullptr;
        }
        // The body buffer may hold a NUL before its length: parse exactly its bytes.
        const std::string text(body->body, body->length);
        if (sdp_message_parse(sdp, text.c_str()) == 0)
            return sdp;
        // A body of another type is no error: its partly filled object is released and the next
        // body gets a fresh one.
        sdp_message_free(sdp);
    }
    return nullptr;
}

namespace
{

// Finds the first media line of that name, ignoring case. The index and not the element is
// returned, because the connection lookup below needs the position.
int media_index(sdp_message_t *sdp, const char *name)
{
    if (!sdp)
        return -1;
    for (int i = 0; i < vsip_list_size(&sdp->m_medias); ++i) {
        auto *m = static_cast<sdp_media_t *>(vsip_list_get(&sdp->m_medias, i));
        if (m && vsip_strcasecmp(m->m_media, name) == 0)
            return i;
    }
    return -1;
}

// A connection line of the media itself overrides the one for the whole session, which serves as
// fallback. Null means that the media is absent or that neither level has a connection.
sdp_connection_t *media_connection(sdp_message_t *sdp, const char *name)
{
    const int i = media_index(sdp, name);
    if (i < 0)
        return nullptr;
    if (sdp_connection_t *c = sdp_message_connection_get(sdp, i, 0))
        return c;
    return sdp->c_connection;
}

} // namespace

// The result points into sdp and is not a copy, so it must not be freed on its own or used once
// sdp is gone. Null when sdp is null or has no audio line.
sdp_media_t *vua_get_audio_media(sdp_message_t *sdp)
{
    const int i = media_index(sdp, "audio");
    return i < 0 ? nullptr : static_cast<sdp_media_t *>(vsip_list_get(&sdp->m_medias, i));
}

sdp_media_t *vua_get_video_media(sdp_message_t *sdp)
{
    const int i = media_index(sdp, "video");
    return i < 0 ? nullptr : static_cast<sdp_media_t *>(vsip_list_get(&sdp->m_medias, i));
}

sdp_connection_t *vua_get_audio_connection(sdp_message_t *sdp)
{
    return media_connection(sdp, "audio");
}

sdp_connection_t *vua_get_video_connection(sdp_message_t *sdp)
{
    return media_connection(sdp, "video");
}
