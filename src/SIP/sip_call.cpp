// Calls in the SIP process.
#include "SIP/sip_call.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "BSP/board.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_call.h"
#include "SIP/vua_incoming.h"
#include "SIP/vua_sdp.h"
#include "SIP/vua_translate.h"
#include "phone/ext_board.h"

namespace
{

const char *header_value(const vsip_message_t *m, const char *name, int pos = 0)
{
    vsip_header_t *h = nullptr;
    if (m && vsip_message_header_get_byname(m, name, pos, &h) >= 0 && h)
        return h->hvalue;
    return nullptr;
}

std::string lower(const char *s)
{
    std::string r = s ? s : "";
    for (char &c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Cut to the field.
void cut(char *dst, size_t size, const char *src)
{
    const size_t n = src ? std::min(std::strlen(src), size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}
template <size_t N> void copy(char (&dst)[N], const char *src)
{
    cut(dst, N, src);
}

bool aid_ok(int aid)
{
    return aid >= 0 && aid < 8;
}

template <class R> void fill_ids(R &rec, const vua_event_t *e)
{
    rec.PhyInfo.Chn = static_cast<WORD16>(IsPhone ? 0 : e->aid);
    rec.PhyInfo.Line = 0;
    rec.SipInfo.tid = e->tid;
    rec.SipInfo.cid = e->cid;
    rec.SipInfo.did = e->did;
    rec.SipInfo.aid = e->aid;
}

// 0 when call control has the record.
template <class R> int send_call(WORD16 id, const R &rec)
{
    return SipTuSend ? SipTuSend("CallCtlPro", id, &rec, sizeof rec) : -1;
}

// A new call call control never heard of (its queue is full) is refused
// at once, never left ringing without an answer.
void refuse_unqueued(vua_event_t *e, const char *process = "CallCtlPro")
{
    zv_printf("SIP: aid %d the queue of %s is short: INVITE answered 503\n", e->aid, process);
    zv_syslog(3, "SIP: aid %d the queue of %s is short: INVITE answered 503\n", e->aid, process);
    SIPCallSendAnswer(e->tid, e->aid, 503, nullptr);
}

// Whether less than a quarter of our own queue is free (an unknown count,
// outside the process, is not short).
bool queue_short()
{
    const WORD32 n = gSipProHooks.QueuedMessages ? gSipProHooks.QueuedMessages() : 0;
    return n != 0xFFFFFFFF && n >= OSS_QUEUE_LEN - OSS_QUEUE_LEN / 4;
}

void refuse(vua_event_t *e, int status, const char *hvalue = nullptr, bool report = true)
{
    SIPCallSendAnswer(e->tid, e->aid, status, hvalue);
    if (report)
        SipActionUrlCallPro(29, e->did, e->request);
}

bool has_alert_info(const vsip_message_t *m)
{
    vsip_alert_info_t *a = nullptr;
    return (m && vsip_message_get_alert_info(m, 0, &a) >= 0 && a) || header_value(m, "Alert-Info");
}

std::string alert_info_text(const vsip_message_t *m)
{
    vsip_alert_info_t *a = nullptr;
    if (m && vsip_message_get_alert_info(m, 0, &a) >= 0 && a)
        return a->element;
    const char *v = header_value(m, "Alert-Info");
    return v ? v : "";
}

// The call, its stack dialog and the last INVITE with its request.
struct Leg {
    vua_call_t *jc = nullptr;
    vua_dialog_t *jd = nullptr;
    vsip_dialog_t *d = nullptr;
    vsip_transaction_t *inv = nullptr;
};
bool leg_of(int did, Leg *l)
{
    if (did <= 0 || vua_call_dialog_find(did, &l->jc, &l->jd) != 0 || !l->jc || !l->jd || !l->jd->d_dialog)
        return false;
    l->d = l->jd->d_dialog;
    l->inv = vua_find_last_invite(l->jc, l->jd);
    return l->inv && l->inv->orig_request;
}

// "host" followed directly by the port digits unless the port is none, 0 or 5060.
void host_and_port(char *out, size_t size, const vsip_uri_t &u)
{
    const int port = u.port[0] ? vsip_atoi(u.port) : 0;
    std::string t = u.host;
    if (port > 0 && port != 5060)
        t += u.port;
    cut(out, size, t.c_str());
}

void unquoted(char *out, size_t size, const char *name)
{
    std::string s = name ? name : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    cut(out, size, s.c_str());
}

int chn_of(int aid)
{
    return IsPhone ? 0 : aid;
}

// The local media of the account's current termination, for SDP.
bool local_media(int aid, MEDIA_INFO *m)
{
    *m = MEDIA_INFO{};
    const uint32_t term = GetTermIdFromCall(static_cast<uint16_t>(chn_of(aid)));
    return CallMedia::MSTermGetLocalMediaInfo(term, m, aid) == 0;
}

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

// Adds the tokens to the first header of that name, or a new header.
void add_tokens(vsip_message_t *m, const char *name, const char *tokens)
{
    vsip_header_t *h = nullptr;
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
    P_CS_SETUPACK_Struct r{};
    r.PhyInfo = phy;
    r.SipInfo = sip;
    send_call(id, r);
}

} // namespace

int SipTextHasControl(const char *text)
{
    for (const char *p = text; p && *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return 1;
    return 0;
}

// ---- admission ----------------------------------------------------------------------------

int AnonymousCallRejectPro(vua_event_t *e)
{
    if (!e->request || CfgGetAnonymousCallReject(e->aid) != 1)
        return -1;
    if (lower(e->request->from.url.username).find("anonymous") == std::string::npos)
        return -1;
    refuse(e, 433);
    return 0;
}

int BlackListCallRejectPro(vua_event_t *e)
{
    if (!e->request || IsBlackListUser(e->request->from.url.username) != 1)
        return -1;
    refuse(e, 433);
    return 0;
}

int IsDNDAuthNumber(vua_event_t *e)
{
    Leg l;
    if (!leg_of(e->did, &l))
        return 0;
    const char *list = CfgGetDNDAuthNumber();
    const char *caller = l.d->remote_uri.url.username;
    if (!list || !*caller || std::strlen(list) < std::strlen(caller))
        return 0;
    const char *at = std::strstr(list, caller);
    if (!at)
        return 0;
    const char next = at[std::strlen(caller)];
    if (next != ',' && next != ';' && next != ' ' && next != '\r' && next != '\n' && next != '\0')
        return 0;
    zv_printf("SIP: Caller Number %s is DND Authorized Numbers\n", caller);
    zv_syslog(6, "SIP: Caller Number %s is DND Authorized Numbers\n", caller);
    return 1;
}

void SipIncomingCallPro(vua_event_t *e)
{
    if (!e || !e->request || !aid_ok(e->aid))
        return;
    const int aid = e->aid;
    const int state = GetCallCtlState(0);
    char option[64] = "";
    if (CheckRequireHeader(e->request, option, sizeof option) == -1) {
        refuse(e, 420, option);
        return;
    }
    AccountInfoStruct &acct = AccountInfo[aid];
    if (acct.valide == 0 && CfgGetAllowOutCallWithoutReg(aid) != 1)
        return;
    if (AnonymousCallRejectPro(e) == 0 || BlackListCallRejectPro(e) == 0)
        return;
    const bool alert = has_alert_info(e->request);
    bool inhibited = false;
    for (const char *name : {"History-Info", "Diversion"}) {
        for (int pos = 0;; ++pos) {
            const char *v = header_value(e->request, name, pos);
            if (!v)
                break;
            zv_printf("--------enter history-info = %s\r\n", v);
            inhibited = inhibited || lower(v).find("diversion-inhibited") != std::string::npos;
        }
    }
    if (acct.DND == 1 && !IsDNDAuthNumber(e) && !alert) {
        refuse(e, 408);
        return;
    }
    if ((acct.CallForwardType & 1) && !alert && !inhibited) {
        acct.CurCFType = 1; // the Contact of the 302 names the forward-all number
        SIPCallSendAnswer(e->tid, aid, 302, nullptr);
        SendForwardInfo2LCM(aid, 1, 255);
        SipActionUrlCallPro(28, e->did, e->request);
        return;
    }
    if (!((acct.CallForwardType & 2) || state == 96 || CfgGetCallWaitingFlag())) {
        refuse(e, 486);
        return;
    }
    // Call control's answer must find room in our queue: with less than a
    // quarter of it free the call is refused now rather than lost later.
    if (queue_short()) {
        refuse_unqueued(e, "SIPPro");
        return;
    }
    MEDIA_INFO media{};
    int valid = 0;
    if (sdp_message_t *sdp = vua_get_sdp_info(e->request)) {
        if (const int r = GetMediaInfoFromSdp(aid, sdp, &media); r != 0) {
            refuse(e, r == SDP_NOT_ACCEPTABLE ? 488 : 486);
            return;
        }
        valid = 1;
    }
    CallInvite_Setup2CallCtl(e->request, &media, e, 0, valid);
}

void SipReInvite2CallCtl(vua_event_t *e, MEDIA_INFO *media, int MediaValid)
{
    if (e)
        CallInvite_Setup2CallCtl(e->request, media, e, 1, MediaValid);
}

void CallInvite_Setup2CallCtl(vsip_message_t *request, MEDIA_INFO *media, vua_event_t *e, int reinviteflag,
                              int MediaValid)
{
    if (!e || !request || !aid_ok(e->aid))
        return;
    const int aid = e->aid;
    P_CS_SETUP_Struct rec{};
    fill_ids(rec, e);
    Leg l;
    if (leg_of(e->did, &l)) {
        const vsip_uri_t &ru = l.d->remote_uri.url;
        if (ru.username[0]) {
            copy(rec.PeerNumber, ru.username);
        } else {
            host_and_port(rec.PeerNumber, sizeof rec.PeerNumber, ru);
            if (!rec.PeerNumber[0] && vsip_strcasecmp(ru.scheme, "tel") == 0) {
                char text[256] = "";
                vsip_uri_to_str(&ru, text, sizeof text);
                if (std::strstr(text, "phone-context="))
                    if (char *semi = std::strchr(text, ';'))
                        *semi = '\0';
                copy(rec.PeerNumber, text);
            }
        }
        unquoted(rec.PeerName, sizeof rec.PeerName, l.d->remote_uri.displayname);
        unquoted(rec.SelfName, sizeof rec.SelfName, l.d->local_uri.displayname);
        if (l.d->local_uri.url.username[0])
            copy(rec.SelfNumber, l.d->local_uri.url.username);
        else
            host_and_port(rec.SelfNumber, sizeof rec.SelfNumber, request->to.url);
        zv_printf("SIP: Invite From %s %s To %s(ReqUriUserId %s)\n", rec.PeerName, rec.PeerNumber,
                  rec.SelfNumber, request->req_uri.username);
        zv_syslog(6, "SIP: Invite From %s %s To %s(ReqUriUserId %s)\n", rec.PeerName, rec.PeerNumber,
                  rec.SelfNumber, request->req_uri.username);
        if (!reinviteflag) {
            SipActionUrlCallPro(6, e->did, request);
            const bool line = IsPhone == 1 || (aid < 4 && Fxs_or_Fxo[aid] == 1);
            if (CfgGetCheckInviteUserId(aid) == 1 && line) {
                const char *want = CfgGetAccountUserID(aid);
                const char *got = request->req_uri.username;
                if ((got[0] && std::strcmp(got, want ? want : "") != 0) || (!got[0] && want && want[0])) {
                    SIPCallSendAnswer(e->tid, aid, 404, nullptr);
                    return;
                }
            }
        }
    }
    if (media)
        rec.MediaInfo = *media;
    rec.MediaValid = static_cast<uint16_t>(MediaValid);
    uint16_t seconds = 0, refresher = 0;
    const char *se = header_value(request, "Session-Expires");
    SessionExpirationStruct cfg{};
    if (se && ParseSE(se, &seconds, &refresher) == 0) {
        if (seconds == 0)
            seconds = 180;
        rec.SessionInfo.NeedFresh = refresher == 1 ? 1 : refresher == 2 ? 2 : 0;
        rec.SessionInfo.ExpireTime = seconds;
        rec.SessionInfo.FreshTime = static_cast<uint16_t>(seconds / 2);
        rec.SessionInfo.MinSE = static_cast<uint16_t>(seconds / 2);
        if (const char *ms = header_value(request, "Min-SE")) {
            uint16_t v = 0;
            if (ParseMinSE(ms, &v) == 0)
                rec.SessionInfo.MinSE = v;
        }
    } else if (lower(header_value(request, "Supported")).find("timer") != std::string::npos &&
               CfgGetSessionExpiration(aid, 1, &cfg) == 0) {
        rec.SessionInfo.NeedFresh = 2;
        rec.SessionInfo.ExpireTime = cfg.SessionExpiration;
        rec.SessionInfo.FreshTime = static_cast<uint16_t>(cfg.SessionExpiration / 2);
        rec.SessionInfo.MinSE = cfg.MinSE;
    }
    if (header_value(request, "Supported")) {
        rec.SessionInfo.Need100rel = CfgGet100RelFlag(aid, 1) ? 1 : 0;
        rec.SessionInfo.NeedEarly = CfgGetEarlySessionFlag(aid, 1) ? 1 : 0;
    }
    if (IsPhone && !reinviteflag) {
        if (CfgGetAnswerViaCallInfoFlag(aid) == 1) {
            vsip_call_info_t *ci = nullptr;
            for (int pos = 0; vsip_message_get_call_info(request, pos, &ci) >= 0 && ci; ++pos) {
                VSIP_LIST_FOR(n, &ci->gen_params)
                {
                    auto *p = static_cast<vsip_generic_param_t *>(n->element);
                    const std::string name = lower(p->gname), value = lower(p->gvalue);
                    zv_printf("SIP: aid %d, Call-Info: %s=%s\n", aid, name.c_str(), value.c_str());
                    if (name == "answer-after" && value.rfind('0', 0) == 0) {
                        rec.AutoAnswer = 2;
                        zv_printf("SIP: aid %d, need AutoAnswer\n", aid);
                    }
                }
            }
        } else if (CfgGetAutoAnswerFlag(aid) == 1) {
            rec.AutoAnswer = 1;
            if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE)
                recv_call_flags = 1;
        }
    }
    if (!reinviteflag) {
        const char *replaces = header_value(request, "Replaces");
        if (replaces) {
            const char *by = header_value(request, "Referred-By");
            zv_printf("SIP: Referred-By: %s\n", by ? by : "");
            zv_printf("SIP: Replaces: %s\n", replaces);
            if (send_call(EV_CALL_SETUP_REPLACES, rec) != 0)
                refuse_unqueued(e);
            return;
        }
    }
    if (GetServerType(aid) == 1 && has_alert_info(request)) {
        // A ring type other than "bellcore-dr5" rings with the default.
        if (lower(alert_info_text(request).c_str()).find("bellcore-dr5") != std::string::npos) {
            zv_printf("Alert Info is BELLCORE_DR5 !!!\r\n");
            rec.RingType = 4;
        } else {
            zv_printf("Alert Info is Not BELLCORE_DR5 !!!\r\n");
        }
    }
    if (send_call(reinviteflag ? EV_CALL_RESETUP : EV_CALL_SETUP, rec) != 0 && !reinviteflag)
        refuse_unqueued(e);
}

// ---- answers --------------------------------------------------------------------------------

int SIPCallSendAnswer(int tid, int aid, int rc, const char *hvalue)
{
    (void)aid;
    vsip_message_t *answer = nullptr;
    if (vua_call_build_answer(tid, rc, &answer) != 0 || !answer)
        return vua_call_send_answer(tid, rc, nullptr) == 0 ? 0 : -1;
    if (rc == 420 && hvalue)
        vsip_message_set_header(answer, "Unsupported", hvalue);
    if (rc == 503)
        vsip_message_set_header(answer, "Retry-After", "5");
    return vua_call_send_answer(tid, rc, answer) == 0 ? 0 : -1;
}

int Send_183_200_SDP(int tid, int aid, MEDIA_INFO *MInfoPtr, int AudioType, int Status, int SupportEarly,
                     int Support100rel)
{
    vsip_message_t *answer = nullptr;
    if (vua_call_build_answer(tid, Status, &answer) != 0 || !answer) {
        zv_printf("SIP: aid %d tid %d send status %d build answer fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d build answer fail\n", aid, tid, Status);
        return -1;
    }
    // An offer marked inactive is answered inactive, whatever the media.
    MEDIA_INFO media{};
    if (MInfoPtr) {
        media = *MInfoPtr;
        vua_call_t *jc = nullptr;
        vua_dialog_t *jd = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (AudioType != SDP_KIND_OFFER && _vua_call_transaction_find(tid, &jc, &jd, &tr) == 0 && tr &&
            SdpOfferIsInactive(tr->orig_request))
            media.Direct = SDP_DIRECT_INACTIVE;
    }
    if (!MInfoPtr || set_sdp_body(answer, &media, aid, AudioType) != 0) {
        zv_printf("SIP: aid %d tid %d send status %d build sdp_message fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d build sdp_message fail\n", aid, tid, Status);
        vsip_message_free(answer);
        return -1;
    }
    if (Status != 200)
        vsip_message_set_header(answer, "RSeq", "1");
    const char *tokens = SupportEarly == 1 && Support100rel == 1 ? "100rel, early-session"
                         : Support100rel == 1                    ? "100rel"
                                                                 : nullptr;
    if (tokens) {
        add_tokens(answer, "Supported", tokens);
        add_tokens(answer, "Require", tokens);
        vsip_message_set_header(answer, "Session", "media");
    }
    if (vua_call_send_answer(tid, Status, answer) != 0) {
        zv_printf("SIP: aid %d tid %d send status %d answer fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d answer fail\n", aid, tid, Status);
        return -1;
    }
    zv_printf("SIP: aid %d tid %d send status %d answer success\n", aid, tid, Status);
    zv_syslog(6, "SIP: aid %d tid %d send status %d answer success\n", aid, tid, Status);
    return 0;
}

vsip_message_t *SipAnswerUpdateWithSdp(int aid, int tid, vua_dialog_t *jd, vsip_message_t *Update,
                                       vsip_message_t *answer)
{
    (void)tid;
    (void)answer;
    MEDIA_INFO peer{};
    sdp_message_t *sdp = vua_get_sdp_info(Update);
    if (!sdp || GetMediaInfoFromSdp(aid, sdp, &peer) != 0) {
        zv_printf("***SipAnswerUpdateWithSdp: ERR, Answer is NULL!..Line = %d\r\n", __LINE__);
        return nullptr;
    }
    vsip_message_t *ok = nullptr;
    if (_vua_build_response_default(&ok, jd ? jd->d_dialog : nullptr, 200, Update) != 0 || !ok) {
        zv_printf("***SipAnswerUpdateWithSdp: ERR, Answer is NULL!..Line = %d\r\n", __LINE__);
        return nullptr;
    }
    // Our answer names our own address and port with the codec taken.
    MEDIA_INFO mine{};
    if (!local_media(aid, &mine))
        mine = peer;
    mine.CodecType = peer.CodecType;
    set_sdp_body(ok, &mine, aid, SDP_KIND_ANSWER);
    return ok;
}

jauthinfo_t *FindPstnCaller(const char *username)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        break;
    default:
        return nullptr;
    }
    if (!username)
        return nullptr;
    for (int n = 0; n < 4; ++n) {
        if (Fxs_or_Fxo[n] == 1 || CfgGetFXOCIDTransferType(static_cast<unsigned>(n)) != 0 ||
            std::strcmp(FxoCaller[n], username) != 0)
            continue;
        for (jauthinfo_t *a = vua.authinfos; a; a = a->next)
            if (std::strcmp(a->username, AccountInfo[n].UserName) == 0)
                return a;
    }
    return nullptr;
}

// ---- new calls and re-INVITEs -----------------------------------------------------------------

int SendNewInvite(CS_P_SETUP_Struct *cs)
{
    if (!cs || !aid_ok(cs->SipInfo.aid))
        return -1;
    const int aid = cs->SipInfo.aid;
    AccountInfoStruct &a = AccountInfo[aid];
    a.To[0] = '\0';
    if (SipTextHasControl(cs->PeerNumber) || SipTextHasControl(cs->PeerName) ||
        SipTextHasControl(cs->SelfNumber)) {
        zv_printf("SIP: aid %d dialled text refused\n", aid);
        return -1;
    }
    char to[256] = "", from[256] = "", identity[160] = "";
    std::snprintf(from, sizeof from, "%s", a.From);
    const unsigned port = a.SSSipPort_P ? a.SSSipPort_P : 5060;
    const int chn = cs->PhyInfo.Chn;
    const bool fxo = !IsPhone && chn >= 0 && chn < 4 && Fxs_or_Fxo[chn] == 0;
    const bool phone_user = CfgGetUserIsPhone(aid) == 1;
    int cid_type = -1;
    if (std::strcmp(cs->PeerName, "DirectIPCall") == 0) {
        char ip[64] = "";
        uint16_t pport = 0;
        if (GetDirectIPCallPeerInfo(cs->PeerNumber, ip, &pport, aid) != 0 &&
            PhoneDirectIPCallPeerInfo(cs->PeerNumber, ip, &pport) != 0)
            return -1;
        std::snprintf(to, sizeof to, "<sip:%s:%u>", ip, pport);
        if (IsPhone || !a.UserName[0])
            std::snprintf(from, sizeof from, "<sip:%s:%u>", a.WanIP, a.LocalSipPort);
        else
            std::snprintf(from, sizeof from, "<sip:%s@%s:%u>", a.UserName, a.WanIP, a.LocalSipPort);
        zv_printf("SIP: IPCall from %s:%u to %s:%u\n", a.WanIP, a.LocalSipPort, ip, pport);
        zv_syslog(6, "SIP: IPCall from %s:%u to %s:%u\n", a.WanIP, a.LocalSipPort, ip, pport);
    } else if (std::strcmp(cs->PeerName, "ReferToCall") == 0) {
        std::snprintf(to, sizeof to, "<sip:%s>", cs->PeerNumber);
        zv_printf("SIP: Call Refer to %s\n", cs->PeerNumber);
        zv_syslog(6, "SIP: Call Refer to %s\n", cs->PeerNumber);
    } else if (!fxo) {
        const char *up = phone_user ? ";user=phone" : "";
        if (cs->PeerName[0])
            std::snprintf(to, sizeof to, "\"%s\"<sip:%s@%s:%u%s>", cs->PeerName, cs->PeerNumber, a.SIPServer,
                          port, up);
        else
            std::snprintf(to, sizeof to, "<sip:%s@%s:%u%s>", cs->PeerNumber, a.SIPServer, port, up);
    } else {
        const uint16_t c = static_cast<uint16_t>(chn);
        const char *user = CfgGetPstn2VoipUserId(c);
        const char *up = phone_user ? ";user=phone" : "";
        if (user && user[0]) {
            char ser[96] = "";
            std::snprintf(ser, sizeof ser, "%s", CfgGetPstn2VoipSipSer(c) ? CfgGetPstn2VoipSipSer(c) : "");
            if (char *colon = std::strchr(ser, ':'))
                *colon = '\0';
            const unsigned sport = CfgGetPstn2VoipSipPort(c) ? CfgGetPstn2VoipSipPort(c) : 5060;
            if (ser[0])
                std::snprintf(to, sizeof to, "<sip:%s@%s:%u%s>", cs->PeerNumber, ser, sport, up);
            zv_printf("SIP: FXO %d From %s Unconditional Forward to VOIP %s@%s:%u\n", chn, cs->SelfNumber,
                      cs->PeerNumber, ser, sport);
        } else {
            std::snprintf(to, sizeof to, "<sip:%s@%s:%u%s>", cs->PeerNumber, a.SIPServer, port, up);
        }
        if (cs->SelfNumber[0])
            std::snprintf(identity, sizeof identity, "<sip:%s@%s>", cs->SelfNumber, a.SIPServer);
        cid_type = CfgGetFXOCIDTransferType(static_cast<unsigned>(chn));
        if (cid_type == 1 && cs->SelfNumber[0])
            std::snprintf(from, sizeof from, "\"%s\"<sip:%s@%s>", cs->SelfNumber, CfgGetAccountUserID(aid),
                          a.SIPServer);
        else if (cid_type == 2)
            std::snprintf(from, sizeof from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
        else if (cid_type == 0 && cs->SelfNumber[0]) {
            std::snprintf(from, sizeof from, "%s", identity);
            if (aid < 4)
                std::snprintf(FxoCaller[aid], sizeof FxoCaller[aid], "%.40s", cs->SelfNumber);
        }
    }
    if (cs->BlockCallerId)
        std::snprintf(from, sizeof from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    vsip_message_t *inv = nullptr;
    if (vua_call_build_initial_invite(&inv, to, from, nullptr, "SIP Call", aid, &cs->MediaInfo) != 0 ||
        !inv) {
        zv_printf("SIP: aid %d build_initial_invite fail\n", aid);
        zv_syslog(3, "SIP: aid %d build_initial_invite fail\n", aid);
        return -1;
    }
    if (cs->BlockCallerId) {
        vsip_message_set_header(inv, "Privacy", "id");
        vsip_message_set_header(inv, "P-Asserted-Identity", a.From);
    }
    if (fxo && (cid_type == 1 || cid_type == 2)) {
        vsip_message_set_header(inv, "Privacy", "id");
        vsip_message_set_header(inv, "P-Asserted-Identity", identity[0] ? identity : from);
    }
    const int st = GetServerType(aid);
    if (st == 1 && CfgGet100RelFlag(aid, 1) == 1)
        vsip_message_set_header(inv, "Require", "100rel");
    if (std::strstr(from, "Anonymous") && st == 1) {
        vsip_message_set_header(inv, "Privacy", "id");
        vsip_message_set_header(inv, "P-Preferred-Identity",
                                "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    }
    if (IsPhone && cs->AutoAnswer == 1)
        vsip_message_set_header(inv, "Call-Info", "<http://127.0.0.1>;answer-after=0");
    if (cs->ReferredByPtr && cs->ReferredByPtr[0] && !SipTextHasControl(cs->ReferredByPtr))
        vsip_message_set_header(inv, "Referred-By", cs->ReferredByPtr);
    if (cs->ReplacesPtr && cs->ReplacesPtr[0] && !SipTextHasControl(cs->ReplacesPtr))
        vsip_message_set_header(inv, "Replaces", cs->ReplacesPtr);
    const char *pr = CfgGetProxyRequire(aid);
    if (pr && pr[0])
        vsip_message_set_header(inv, "Proxy-Require", pr);
    if (IsShareAccount(aid) == 1) {
        char ci[160];
        std::snprintf(ci, sizeof ci, "<sip:%s>;appearance-index=1", a.SIPServer);
        vsip_message_set_header(inv, "Call-Info", ci);
    }
    std::snprintf(a.To, sizeof a.To, "%.*s", static_cast<int>(sizeof a.To - 1), to); // cut as it always was
    const int cid = vua_call_send_initial_invite(inv, aid);
    return cid > 0 ? cid : -1;
}

int SendReInvite(vsip_message_t **request, int did, int aid, MEDIA_INFO *MInfoPtr, int AudioType,
                 int HoldType)
{
    if (request)
        *request = nullptr;
    vsip_message_t *m = nullptr;
    if (vua_call_build_request(did, "INVITE", &m) != 0 || !m)
        return -1;
    if (!MInfoPtr || set_sdp_body(m, MInfoPtr, aid, AudioType) != 0) {
        vsip_message_free(m);
        return -1;
    }
    if (HoldType == 12 && aid_ok(aid)) {
        char ci[160];
        std::snprintf(ci, sizeof ci, "<sip:%s>;appearance-state=held-private", AccountInfo[aid].SIPServer);
        vsip_message_set_header(m, "Call-Info", ci);
    }
    if (vua_call_send_request(did, m, aid) != 0)
        return -1;
    if (request)
        *request = m;
    return 0;
}

// ---- call-control requests ---------------------------------------------------------------------

void SipCallSetup(CS_P_SETUP_Struct *cs)
{
    const int aid = cs->SipInfo.aid;
    int cid = -1;
    if (aid_ok(aid) &&
        ((CfgGetAccountActive(aid) && AccountInfo[aid].valide) || CfgGetAllowOutCallWithoutReg(aid) == 1)) {
        cid = SendNewInvite(cs);
        // A refused number may hold line breaks: it is not logged.
        if (cid > 0)
            zv_printf("SIP: SendInvite to %s, cid %d, wIP 0x%0x, port %u, Interval %d, Codec %d, Audio %d\n",
                      cs->PeerNumber, cid, cs->MediaInfo.wMediaIP, cs->MediaInfo.MediaPort,
                      cs->MediaInfo.Interval, cs->MediaInfo.CodecType, cs->MediaInfo.AudioType);
    }
    if (cs->ReferredByPtr)
        RetMCB(cs->ReferredByPtr);
    if (cs->ReplacesPtr)
        RetMCB(cs->ReplacesPtr);
    cs->ReferredByPtr = cs->ReplacesPtr = nullptr;
    if (cid > 0) {
        reply_ids(EV_CALL_SETUP_SENT, cs->PhyInfo, SIP_INFO{-1, cid, -1, aid});
        return;
    }
    zv_printf("SIP: aid %d SendInvite fail\n", aid);
    PHY_INFO phy{static_cast<WORD16>(IsPhone ? 0 : aid), cs->PhyInfo.Line};
    reply_ids(EV_P_CS_RELEASE, phy, SIP_INFO{-1, -1, -1, aid});
}

void SipCallAnswer(CS_P_ANSWER_Struct *an)
{
    const int aid = an->SipInfo.aid;
    if (an->SipInfo.tid <= 0)
        return;
    if (an->MediaValid) {
        if (an->MediaInfo.is_srtp != 1 && CfgGetSRtpMode(aid) == 2)
            SIPCallSendAnswer(an->SipInfo.tid, aid, 488, nullptr);
        else
            Send_183_200_SDP(an->SipInfo.tid, aid, &an->MediaInfo, SDP_KIND_ANSWER, 200, 0, 0);
    } else {
        Send_183_200_SDP(an->SipInfo.tid, aid, &an->MediaInfo, SDP_KIND_OFFER, 200, 0, 0);
    }
}

void SipCallRelease(CS_P_RELEASE_Struct *rel, WORD16)
{
    SipActionUrlCallPro(9, rel->SipInfo.did, nullptr);
    vua_call_terminate(rel->SipInfo.cid, rel->SipInfo.did, rel->SipInfo.aid);
    reply_ids(EV_CALL_RELEASE_DONE, rel->PhyInfo, rel->SipInfo);
}

void SipCallHold(CS_P_HOLD_Struct *h)
{
    vsip_message_t *req = nullptr;
    if (SendReInvite(&req, h->SipInfo.did, h->SipInfo.aid, &h->MediaInfo, SDP_KIND_HOLD, h->HoldType) != 0) {
        zv_printf("SIP: SendHoldInvite fail\n");
        return;
    }
    SipActionUrlCallPro(21, h->SipInfo.did, req);
}

void SipCallReSetup(CS_P_SETUP_Struct *s)
{
    vsip_message_t *req = nullptr;
    if (SendReInvite(&req, s->SipInfo.did, s->SipInfo.aid, &s->MediaInfo, SDP_KIND_ANSWER, 1) != 0)
        zv_printf("SIP: Send ReInvite fail, aid %d, cid %d, did %d\n", s->SipInfo.aid, s->SipInfo.cid,
                  s->SipInfo.did);
    reply_ids(EV_CALL_RESETUP_SENT, s->PhyInfo, s->SipInfo);
    SipActionUrlCallPro(22, s->SipInfo.did, req);
}

void SipCallTransfer(CS_P_REFER_Struct *r, WORD16 event)
{
    vsip_message_t *req = nullptr;
    const bool attended = event == EV_SIP_CALL_ATTENDED_TRANSFER;
    const int aid = r->SipInfo.aid;
    const int rc = attended ? SendReferTo(r, aid, &req) : SendBlindReferTo(r, aid, &req);
    const int did = attended ? r->Callee.SipInfo.did : r->Caller.SipInfo.did;
    if (rc != 0) {
        zv_printf(attended ? "SIP: Send ReferTo fail\n" : "SIP: Send BlindReferTo fail\n");
        SipActionUrlCallPro(32, did, req);
        return;
    }
    SipActionUrlCallPro(attended ? 20 : 19, did, req);
    SipActionUrlCallPro(18, did, req);
    SipActionUrlCallPro(31, did, req);
}

void SipCallReject(P_CS_SETUP_Struct *s, WORD16 event)
{
    int status = 486;
    if (event == EV_SIP_CALL_REJECT_UNAVAILABLE)
        status = 480;
    else if (event == EV_SIP_CALL_REJECT_TIMEOUT)
        status = 408;
    else
        switch (CfgGetRefuseReturnCode(s->SipInfo.aid)) {
        case 1:
            status = 404;
            break;
        case 2:
            status = 603;
            break;
        default:
            status = 486;
            break;
        }
    if (SIPCallSendAnswer(s->SipInfo.tid, s->SipInfo.aid, status, nullptr) != 0)
        zv_printf("SIP: sip_call_send_answer %u fail\n", static_cast<unsigned>(status));
}

void SipCallFaxReInvite(CS_P_SETUP_Struct *s, WORD16 event)
{
    const bool t38 = event == EV_SIP_CALL_T38_REINVITE;
    vsip_message_t *req = nullptr;
    if (SendReInvite(&req, s->SipInfo.did, s->SipInfo.aid, &s->MediaInfo, t38 ? SDP_KIND_T38 : SDP_KIND_FAX,
                     0) != 0)
        zv_printf("SIP: Send ReInvite fail\n");
    reply_ids(t38 ? EV_CALL_T38_REINVITE_SENT : EV_CALL_FAX_REINVITE_SENT, s->PhyInfo, s->SipInfo);
}

void SipCallForward(CS_P_MOVE_Struct *m)
{
    const int aid = m->SipInfo.aid;
    zv_printf("SIP: aid %d, tid %d Call Forward\n", aid, m->SipInfo.tid);
    if (m->SipInfo.tid > 0 && aid_ok(aid)) {
        AccountInfo[aid].CurCFType = m->CallForwardType;
        SIPCallSendAnswer(m->SipInfo.tid, aid, 302, nullptr);
        SendForwardInfo2LCM(aid, m->CallForwardType, m->PhyInfo.Line);
    }
    SipActionUrlCallPro(28, m->SipInfo.did, nullptr);
}

void SipCallDtmfInfo(CS_P_DTMF_INFO_Struct *d)
{
    vsip_message_t *info = nullptr;
    if (vua_call_build_info(d->SipInfo.did, &info) != 0 || !info) {
        zv_printf("SIP: Build Dtmf SipInfo fail\n");
        return;
    }
    char body[64];
    if (d->Number == 16) {
        std::snprintf(body, sizeof body, "Signal=hf\r\n");
    } else {
        const int ev = d->Number <= 15 ? ZVDigit2DTMFCode[d->Number] : d->Number;
        if (ev == 10)
            std::snprintf(body, sizeof body, "Signal=*\r\nDuration=%d\r\n", d->Duration);
        else if (ev == 11)
            std::snprintf(body, sizeof body, "Signal=#\r\nDuration=%d\r\n", d->Duration);
        else
            std::snprintf(body, sizeof body, "Signal=%d\r\nDuration=%d\r\n", ev, d->Duration);
    }
    vsip_message_set_body(info, body, std::strlen(body));
    vsip_message_set_content_type(info, "application/dtmf-relay");
    if (vua_call_send_request(d->SipInfo.did, info, d->SipInfo.aid) != 0) {
        zv_printf("SIP: Send Dtmf SipInfo fail\n");
        return;
    }
    zv_printf("SIP: Send DtmfSipInfo Number %d, Duration %d\n", d->Number, d->Duration);
}

void SipCallNotify(CS_P_NOTIFY_Struct *n)
{
    vsip_message_t *req = nullptr;
    if (vua_call_build_notify(n->SipInfo.did, n->Status, &req) != 0 || !req) {
        zv_printf("SIP: build notify %d (aid %d did %d) fail\n", n->Status, n->SipInfo.aid, n->SipInfo.did);
        return;
    }
    if (vua_call_send_request(n->SipInfo.did, req, n->SipInfo.aid) != 0)
        zv_printf("SIP: Send notify %d fail\n", n->Status);
}

void SipCallRecordInfo(CS_P_RECORD_INFO_Struct *r)
{
    const char *state = r->on_off ? "on" : "off";
    vsip_message_t *info = nullptr;
    if (vua_call_build_info(r->SipInfo.did, &info) != 0 || !info) {
        zv_printf("SIP: Build (Record: %s) SipInfo Fail\n", state);
        zv_syslog(3, "SIP: Build (Record: %s) SipInfo Fail\n", state);
        return;
    }
    vsip_message_set_header(info, "Record", state);
    if (vua_call_send_request(r->SipInfo.did, info, r->SipInfo.aid) != 0) {
        zv_printf("SIP: Send (Record: %s) SipInfo Fail\n", state);
        zv_syslog(3, "SIP: Send (Record: %s) SipInfo Fail\n", state);
        return;
    }
    zv_printf("SIP: Send (Record: %s) SipInfo Success\n", state);
    zv_syslog(6, "SIP: Send (Record: %s) SipInfo Success\n", state);
    const int line = r->PhyInfo.Line;
    if (r->on_off) {
        CallMedia::ReqLineLedFlash(line, 1, 3);
    } else {
        CallMedia::StopLineLedFlash(line);
        CallMedia::SetLineLedStatus(line, 0);
    }
}

void SipCallSetupAck(CS_P_SETUPACK_Struct *a)
{
    int r;
    if (a->Status == 183)
        r = Send_183_200_SDP(a->SipInfo.tid, a->SipInfo.aid, &a->MediaInfo, SDP_KIND_ANSWER, 183,
                             a->NeedEarly, a->Need100rel);
    else
        r = SIPCallSendAnswer(a->SipInfo.tid, a->SipInfo.aid, a->Status, nullptr);
    if (r != 0)
        zv_printf("SIP: SipCallSendAnswer status %d Ringing fail\n", a->Status);
}

void SipCallReInviteAnswer(CS_P_ANSWER_Struct *a)
{
    if (a->SipInfo.tid < 0 || a->MediaInfo.AudioType > 3)
        return;
    const int aid = a->SipInfo.aid;
    int kind;
    if (a->MediaInfo.AudioType == 1)
        kind = SDP_KIND_FAX;
    else if (a->MediaInfo.AudioType == 2)
        kind = SDP_KIND_T38;
    else if (a->MediaValid)
        kind = a->MediaInfo.IsHoldSdp == 1 && GetServerType(aid) == 1 ? SDP_KIND_HOLD : SDP_KIND_ANSWER;
    else
        kind = SDP_KIND_OFFER;
    Send_183_200_SDP(a->SipInfo.tid, aid, &a->MediaInfo, kind, 200, 0, 0);
}

// ---- transfer, PRACK, early UPDATE -------------------------------------------------------------

namespace
{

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
    const int bad = vsip_uri_to_str(&uri, text, sizeof text);
    vsip_uri_free(&uri);
    if (bad != 0)
        return -1;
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

int SendBlindReferTo(CS_P_REFER_Struct *r, int aid, vsip_message_t **request)
{
    *request = nullptr;
    if (!aid_ok(aid) || SipTextHasControl(r->Callee.PeerNumber) || !r->Callee.PeerNumber[0])
        return -1;
    const AccountInfoStruct &a = AccountInfo[aid];
    char refer_to[256];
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

void ProReplaceStr(const char *in, char *out)
{
    static const struct {
        const char *esc;
        char c;
    } map[] = {{"40", '@'}, {"3b", ';'}, {"3d", '='}, {"2d", '-'}, {"2e", '.'}};
    while (*in) {
        bool done = false;
        if (in[0] == '%' && in[1] && in[2]) {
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

int SipAcceptReferPro(vua_event_t *e)
{
    if (!e || !e->request)
        return -1;
    const char *refer_to = header_value(e->request, "Refer-To");
    const char *by = header_value(e->request, "Referred-By");
    zv_printf("Refer-To: %s\n", refer_to ? refer_to : "");
    zv_syslog(6, "Refer-To: %s\n", refer_to ? refer_to : "");
    zv_printf("Referred-By: %s\n", by ? by : "");
    zv_syslog(6, "Referred-By: %s\n", by ? by : "");
    char text[196];
    vsip_strncpy(text, refer_to ? refer_to : "", sizeof text - 1);
    char *colon = std::strchr(text, ':');
    if (!colon)
        return -1;
    std::string target = colon + 1;
    target = target.substr(0, target.find('>'));
    std::string headers;
    if (size_t q = target.find('?'); q != std::string::npos) {
        headers = target.substr(q + 1);
        target = target.substr(0, q);
    }
    if (size_t semi = target.find(';'); semi != std::string::npos)
        target = target.substr(0, semi);
    P_CS_REFER_Struct rec{};
    fill_ids(rec, e);
    copy(rec.ReferTo, target.c_str());
    size_t at = lower(headers.c_str()).find("replaces");
    if (at != std::string::npos) {
        std::string v = headers.substr(at + 8);
        if (!v.empty() && v[0] == '=')
            v = v.substr(1);
        if (size_t amp = v.find('&'); amp != std::string::npos)
            v = v.substr(0, amp);
        char dec[256];
        ProReplaceStr(v.substr(0, 255).c_str(), dec);
        copy(rec.Replaces, dec);
    }
    copy(rec.ReferredBy, by ? by : "");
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
    vsip_from_init(&pai);
    const char *p = header_value(e->response, "P-Asserted-Identity");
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
    const std::string require = lower(header_value(e->response, "Require"));
    if (require.find("100rel") != std::string::npos) {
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
