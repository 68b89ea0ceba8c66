// Calls in the SIP process: the shared helpers, transfers, PRACK and the early
// UPDATE.
#include "SIP/sip_call.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "Global/text/ascii.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_call_parts.h"
#include "SIP/vua_call.h"
#include "SIP/vua_sdp.h"

namespace sipcall
{

// Copies at most size - 1 bytes and always ends the text, so a long source is shortened: size 4
// and "abcdef" leave "abc". A null source gives an empty text. The size must be at least 1, since
// size - 1 is unsigned and would wrap at 0.
void cut(char *dst, size_t size, const char *src)
{
    const size_t n = src ? std::min(std::strlen(src), size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Accepts 0 to 7. Callers check this before they index AccountInfo with the aid.
bool aid_ok(int aid)
{
    return aid >= 0 && aid < 8;
}

// Answers the INVITE straight through the stack, so the short queue isn't needed for the refusal.
// The process name only goes into the log lines.
void refuse_unqueued(vua_event_t *e, const char *process)
{
    zv_printf("SIP: aid %d the queue of %s is short: INVITE answered 503\n", e->aid, process);
    zv_syslog(3, "SIP: aid %d the queue of %s is short: INVITE answered 503\n", e->aid, process);
    SIPCallSendAnswer(e->tid, e->aid, 503, nullptr);
}

bool queue_short()
{
    const WORD32 n = SipPro::QueuedMessages();
    // A count of 0xFFFFFFFF never counts as short. Otherwise the limit is the length less a
    // quarter, rounded by integer division: a length of 10 gives 10 - 2, so 8 waiting messages are
    // already too many.
    return n != 0xFFFFFFFF && n >= OSS_QUEUE_LEN - OSS_QUEUE_LEN / 4;
}

// Sends the final answer and, when report is set, raises action URL event 29 for the dialog. It
// doesn't stop the caller, which has to return by itself after the refusal.
void refuse(vua_event_t *e, int status, const char *hvalue, bool report)
{
    SIPCallSendAnswer(e->tid, e->aid, status, hvalue);
    if (report)
        SipActionUrlCallPro(29, e->did, e->request);
}

bool has_alert_info(const vsip_message_t *m)
{
    vsip_alert_info_t *a = nullptr;
    // The parsed Alert-Info list is tried first and the plain header lookup second, so a header
    // found by either way counts. alert_info_text reads in the same order.
    return (m && vsip_message_get_alert_info(m, 0, &a) >= 0 && a) ||
           vsip_message_header_value(m, "Alert-Info");
}

std::string alert_info_text(const vsip_message_t *m)
{
    vsip_alert_info_t *a = nullptr;
    if (m && vsip_message_get_alert_info(m, 0, &a) >= 0 && a)
        return a->element;
    const char *v = vsip_message_header_value(m, "Alert-Info");
    return v ? v : "";
}

// Fills the leg step by step and returns true only when the call, its dialog and the last INVITE
// with its original request were all found. On false some fields may already be set, so the leg
// must not be used.
bool leg_of(int did, Leg *l)
{
    if (did <= 0 || vua_call_dialog_find(did, &l->jc, &l->jd) != 0 || !l->jc || !l->jd || !l->jd->d_dialog)
        return false;
    l->d = l->jd->d_dialog;
    l->inv = vua_find_last_invite(l->jc, l->jd);
    return l->inv && l->inv->orig_request;
}

void host_and_port(char *out, size_t size, const vsip_uri_t &u)
{
    // An empty port counts as 0. Both 0 and the default 5060 leave the host alone in the output.
    const int port = u.port[0] ? vsip_atoi(u.port) : 0;
    std::string t = u.host;
    if (port > 0 && port != 5060)
        t += u.port;
    cut(out, size, t.c_str());
}

void unquoted(char *out, size_t size, const char *name)
{
    std::string s = name ? name : "";
    // Only a pair of quotes around the whole name is dropped, so "Bob" in quotes becomes Bob. The
    // length test keeps a name that is one single quote from matching as both its first and last
    // character.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    cut(out, size, s.c_str());
}

int chn_of(int aid)
{
    // A phone uses channel 0 for every account; other devices use the account's number as the
    // channel.
    return IsPhone ? 0 : aid;
}

bool local_media(int aid, MEDIA_INFO *m)
{
    *m = MEDIA_INFO{};
    const uint32_t term = GetTermIdFromCall(static_cast<uint16_t>(chn_of(aid)));
    return CallMedia::MSTermGetLocalMediaInfo(term, m, aid) == 0;
}

// Prints the SDP into a local buffer first and touches the message only when that worked, so after
// -1 the message has neither a new body nor a new content type.
int set_sdp_body(vsip_message_t *m, MEDIA_INFO *media, int aid, int kind)
{
    char body[SDP_PRINT_SIZE] = {};
    int len = 0;
    if (eX_sdp_message_pro(body, &len, media, aid, kind, sizeof body) != 0)
        return -1;
    vsip_message_set_body(m, body, static_cast<size_t>(len));
    vsip_message_set_content_type(m, "application/sdp");
    return 0;
}

void add_tokens(vsip_message_t *m, const char *name, const char *tokens)
{
    vsip_header_t *h = nullptr;
    // An existing header of this name is extended instead of adding a second one: "timer" and the
    // tokens "100rel" give "timer, 100rel". The value is edited in place, so the message must then
    // be marked as changed.
    if (vsip_message_header_get_byname(m, name, 0, &h) >= 0 && h) {
        std::string v = std::string(h->hvalue) + ", " + tokens;
        vsip_set(h->hvalue, v.c_str());
        vsip_message_force_update(m);
    } else {
        vsip_message_set_header(m, name, tokens);
    }
}

void reply_ids(WORD16 id, const PHY_INFO &phy, const SIP_INFO &sip)
{
    // Only the two id blocks are filled; the rest of the record stays zero.
    P_CS_SETUPACK_Struct r{};
    r.PhyInfo = phy;
    r.SipInfo = sip;
    send_call(id, r);
}

} // namespace sipcall

using namespace sipcall;

int SipTextHasControl(const char *text)
{
    for (const char *p = text; p && *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return 1;
    return 0;
}

// ---- transfer, PRACK, early UPDATE -------------------------------------------------------------

namespace
{

// Escapes the characters that would otherwise be read as URI syntax inside Refer-To:
// "a@b;to-tag=1" becomes "a%40b%3Bto-tag%3D1". ProReplaceStr turns these escapes back on the
// receiving side.
std::string escaped_replaces(const char *v)
{
    std::string out;
    for (const char *p = v; *p; ++p) {
        switch (*p) {
        case '@':
            out += "%40";
            break;
        case ';':
            out += "%3B";
            break;
        case '=':
            out += "%3D";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

} // namespace

int SendReferTo(CS_P_REFER_Struct *r, int aid, vsip_message_t **request)
{
    *request = nullptr;
    // Two dialogs take part: cons supplies the Replaces value and the address to refer to, while
    // the REFER itself is sent on target.
    const int cons = r->Caller.SipInfo.did, target = r->Callee.SipInfo.did;
    Leg l;
    if (cons <= 0 || target < 0 || !aid_ok(aid) || !leg_of(cons, &l))
        return -1;
    char callid[64];
    vsip_strncpy(callid, l.d->call_id, sizeof callid - 1);
    const char *from_tag = l.d->type == CALLER ? l.d->local_tag : l.d->remote_tag;
    const char *to_tag = l.d->type == CALLER ? l.d->remote_tag : l.d->local_tag;
    char value[600];
    if (char *at = std::strchr(callid, '@')) {
        *at = '\0';
        std::snprintf(value, sizeof value, "%s@%s;from-tag=%s;to-tag=%s", callid, at + 1, from_tag, to_tag);
    } else {
        std::snprintf(value, sizeof value, "%s;from-tag=%s;to-tag=%s", callid, from_tag, to_tag);
    }
    vsip_uri_t uri{};
    vsip_uri_init(&uri);
    if (vsip_uri_clone(&l.d->remote_uri.url, &uri) != 0)
        return -1;
    char text[300] = "";
    // The result is kept and tested only after the clone is freed, so the failing path releases it
    // too.
    const int bad = vsip_uri_to_str(&uri, text, sizeof text);
    vsip_uri_free(&uri);
    if (bad != 0)
        return -1;
    // The angle brackets keep the Replaces part inside the URI. Its value is escaped here, after
    // it has been put together, so that its own separators survive.
    const std::string refer_to = std::string("<") + text + "?Replaces=" + escaped_replaces(value) + ">";
    vsip_message_t *m = nullptr;
    if (vua_call_build_refer(target, refer_to.c_str(), &m) != 0 || !m)
        return -1;
    vsip_message_set_header(m, "Referred-By", AccountInfo[aid].From);
    vsip_message_set_header(m, "Supported", "replaces");
    vsip_message_set_header(m, "Event", "refer");
    if (vua_call_send_request(target, m, aid) != 0)
        return -1;
    *request = m;
    return 0;
}

// Refers the peer to a dialled number at the account's server. Unlike SendReferTo, the REFER goes
// out on the Caller's dialog, and no second call is needed. *request is set only once the REFER
// was sent.
int SendBlindReferTo(CS_P_REFER_Struct *r, int aid, vsip_message_t **request)
{
    *request = nullptr;
    // The number is written into a header as it stands, so a line break in it could end that
    // header early. An empty number would leave a URI without a user.
    if (!aid_ok(aid) || SipTextHasControl(r->Callee.PeerNumber) || !r->Callee.PeerNumber[0])
        return -1;
    const AccountInfoStruct &a = AccountInfo[aid];
    char refer_to[256];
    // A port of 0 falls back to 5060: number 201 and server "pbx" give <sip:201@pbx:5060>.
    std::snprintf(refer_to, sizeof refer_to, "<sip:%s@%s:%u>", r->Callee.PeerNumber, a.SIPServer,
                  a.SSSipPort_P ? a.SSSipPort_P : 5060u);
    vsip_message_t *m = nullptr;
    const int did = r->Caller.SipInfo.did;
    if (vua_call_build_refer(did, refer_to, &m) != 0 || !m)
        return -1;
    vsip_message_set_header(m, "Referred-By", a.From);
    vsip_message_set_header(m, "Event", "refer");
    if (vua_call_send_request(did, m, aid) != 0)
        return -1;
    *request = m;
    return 0;
}

// Decodes just the five escapes in the map and copies everything else as it is: "a%40b%20c"
// becomes "a@b%20c". The output is never longer than the input, so out needs room for the input's
// length plus 1.
void ProReplaceStr(const char *in, char *out)
{
    static const struct {
        const char *esc;
        char c;
    } map[] = {{"40", '@'}, {"3b", ';'}, {"3d", '='}, {"2d", '-'}, {"2e", '.'}};
    while (*in) {
        bool done = false;
        // The tests run from left to right, so a "%" near the end of the text never causes a read
        // past the terminator.
        if (in[0] == '%' && in[1] && in[2]) {
            // Lowering both digits lets "%3B" and "%3b" match the same entry.
            const char two[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(in[1]))),
                                 static_cast<char>(std::tolower(static_cast<unsigned char>(in[2]))), 0};
            for (const auto &e : map)
                if (std::strcmp(two, e.esc) == 0) {
                    *out++ = e.c;
                    in += 3;
                    done = true;
                    break;
                }
        }
        if (!done)
            *out++ = *in++;
    }
    *out = '\0';
}

// Turns a REFER into a record for call control and then answers 202. Every -1 return comes before
// both steps.
int SipAcceptReferPro(vua_event_t *e)
{
    if (!e || !e->request)
        return -1;
    const char *refer_to = vsip_message_header_value(e->request, "Refer-To");
    const char *by = vsip_message_header_value(e->request, "Referred-By");
    zv_printf("Refer-To: %s\n", refer_to ? refer_to : "");
    zv_syslog(6, "Refer-To: %s\n", refer_to ? refer_to : "");
    zv_printf("Referred-By: %s\n", by ? by : "");
    zv_syslog(6, "Referred-By: %s\n", by ? by : "");
    char text[196];
    vsip_strncpy(text, refer_to ? refer_to : "", sizeof text - 1);
    char *colon = std::strchr(text, ':');
    if (!colon)
        return -1;
    // The scheme goes with the first colon: "<sip:201@host;user=phone?Replaces=x>" is reduced to
    // "201@host" by the cuts below.
    std::string target = colon + 1;
    target = target.substr(0, target.find('>'));
    std::string headers;
    // The headers must be split off before the cut at ';', which would otherwise remove them
    // together with the URI parameters.
    if (size_t q = target.find('?'); q != std::string::npos) {
        headers = target.substr(q + 1);
        target = target.substr(0, q);
    }
    if (size_t semi = target.find(';'); semi != std::string::npos)
        target = target.substr(0, semi);
    P_CS_REFER_Struct rec{};
    fill_ids(rec, e);
    copy(rec.ReferTo, target.c_str());
    size_t at = AsciiLower(headers.c_str()).find("replaces");
    if (at != std::string::npos) {
        // Lowering keeps the length, so the position found also fits the original text. The 8 is
        // the length of "replaces".
        std::string v = headers.substr(at + 8);
        if (!v.empty() && v[0] == '=')
            v = v.substr(1);
        if (size_t amp = v.find('&'); amp != std::string::npos)
            v = v.substr(0, amp);
        char dec[256];
        // At most 255 characters go in and decoding never lengthens them, so the 256 bytes of dec
        // also hold the terminator.
        ProReplaceStr(v.substr(0, 255).c_str(), dec);
        copy(rec.Replaces, dec);
    }
    copy(rec.ReferredBy, by ? by : "");
    // Checked on the finished fields, after decoding and before call control receives them.
    if (SipTextHasControl(rec.ReferTo) || SipTextHasControl(rec.Replaces))
        return -1;
    send_call(EV_CALL_REFER, rec);
    vsip_message_t *answer = nullptr;
    if (vua_call_build_answer(e->tid, 202, &answer) == 0 && answer)
        vua_call_send_answer(e->tid, 202, answer);
    return 0;
}

int SipSend100RelPrack(int aid, int tid, int EarlyFlag)
{
    vsip_message_t *prack = nullptr;
    int r = vua_call_build_prack(tid, &prack);
    if (r == 0) {
        // The header must be added between building and sending. If the build fails, nothing is
        // sent and its error is returned.
        if (EarlyFlag)
            vsip_message_set_header(prack, "Content-Disposition", "early-session");
        r = vua_call_send_prack(tid, prack, aid);
    }
    zv_printf(r == 0 ? "SIP: aid %d SipSend100RelPrack ok\n" : "SIP: aid %d SipSend100RelPrack fail\n", aid);
    return r;
}

int SipGet18XWithIdentifyMsgInfo(vua_event_t *e, int tid)
{
    if (!e || !e->response)
        return -1;
    const int aid = e->aid;
    vsip_from_t pai{};
    // Initialised before the parse, so the free at the end is valid whether or not the header was
    // present.
    vsip_from_init(&pai);
    const char *p = vsip_message_header_value(e->response, "P-Asserted-Identity");
    // The asserted identity is used only if it parses and has a display name; otherwise name and
    // number both come from the To header.
    if (p && vsip_from_parse(&pai, p) == 0 && pai.displayname[0]) {
        char name[64];
        unquoted(name, sizeof name, pai.displayname);
        SendCalledIdentifyInfo2LCM(aid, name, pai.url.username, 0);
    } else {
        char name[64];
        unquoted(name, sizeof name, e->response->to.displayname);
        SendCalledIdentifyInfo2LCM(aid, name, e->response->to.url.username,
                                   static_cast<uint16_t>(GetCurrentLineId()));
    }
    vsip_from_free(&pai);
    const std::string require = AsciiLower(vsip_message_header_value(e->response, "Require"));
    if (require.find("100rel") != std::string::npos) {
        // PRACK is sent only when the response requires 100rel and the account allows it. If
        // early-session is required as well, the early-session setting must also be on.
        if (require.find("early-session") != std::string::npos) {
            if (CfgGet100RelFlag(aid, 1) && CfgGetEarlySessionFlag(aid, 1))
                SipSend100RelPrack(aid, tid, 1);
        } else if (CfgGet100RelFlag(aid, 1)) {
            SipSend100RelPrack(aid, tid, 0);
        }
    }
    return 0;
}

int SipSendEarlyUpdate(int aid, int tid, int did)
{
    (void)tid;
    MEDIA_INFO m{};
    local_media(aid, &m);
    // Set after local_media, because that call resets the whole structure and would wipe both
    // values.
    m.AudioType = 0;
    m.Direct = 3;
    vsip_message_t *up = nullptr;
    if (vua_call_build_update(did, &up) != 0 || !up) {
        zv_printf("SIP: vua_call_build_update fail\n");
        zv_printf("SIP: aid %d SipSendEarlyUpdate fail\n", aid);
        zv_syslog(3, "SIP: aid %d SipSendEarlyUpdate fail\n", aid);
        return -1;
    }
    set_sdp_body(up, &m, aid, SDP_KIND_OFFER);
    const int r = vua_call_send_request(did, up, aid);
    if (r == 0) {
        zv_printf("SIP: aid %d SipSendEarlyUpdate ok\n", aid);
    } else {
        zv_printf("SIP: aid %d SipSendEarlyUpdate fail\n", aid);
        zv_syslog(3, "SIP: aid %d SipSendEarlyUpdate fail\n", aid);
    }
    return r;
}
