// Admission of incoming INVITEs and re-INVITEs handed to call control.
#include "SIP/sip_call.h"

#include <cstring>
#include <string>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "BSP/board.h"
#include "Global/build_profile.h"
#include "Global/text/ascii.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_call_parts.h"
#include "SIP/vua_build.h"
#include "SIP/vua_incoming.h"
#include "SIP/vua_sdp.h"
#include "phone/ext_board.h"

using namespace sipcall;

// Returns 0 when the call was refused and already answered, and -1 when admission should go on.
// The caller must stop on 0. The match ignores case and accepts "anonymous" anywhere in the user
// name.
int AnonymousCallRejectPro(vua_event_t *e)
{
    if (!e->request || CfgGetAnonymousCallReject(e->aid) != 1)
        return -1;
    if (AsciiLower(e->request->from.url.username).find("anonymous") == std::string::npos)
        return -1;
    refuse(e, 433);
    return 0;
}

// Follows the return convention of AnonymousCallRejectPro: 0 means 433 was sent, -1 means carry
// on.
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
    // An empty caller must be turned away here, since strstr finds an empty text at the start of
    // any list.
    if (!list || !*caller || std::strlen(list) < std::strlen(caller))
        return 0;
    const char *at = std::strstr(list, caller);
    if (!at)
        return 0;
    // The number has to end where the list entry ends. With caller 201 and list "2015;300" the
    // next character is '5', so the caller isn't authorised.
    const char next = at[std::strlen(caller)];
    if (next != ',' && next != ';' && next != ' ' && next != '\r' && next != '\n' && next != '\0')
        return 0;
    zv_printf("SIP: Caller Number %s is DND Authorized Numbers\n", caller);
    zv_syslog(6, "SIP: Caller Number %s is DND Authorized Numbers\n", caller);
    return 1;
}

// Runs the admission checks in order, and the first that fails ends the call, so at most one final
// answer is sent. Only a call that passes them all reaches CallInvite_Setup2CallCtl.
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
    // The first refusal short-circuits the second check, which keeps the same INVITE from being
    // answered twice.
    if (AnonymousCallRejectPro(e) == 0 || BlackListCallRejectPro(e) == 0)
        return;
    // An Alert-Info header lets the call past both do-not-disturb and forward-all below.
    const bool alert = has_alert_info(e->request);
    bool inhibited = false;
    for (const char *name : {"History-Info", "Diversion"}) {
        // The stack's lookup gives the index it found: go on after it, so each header counts once.
        vsip_header_t *h = nullptr;
        for (int pos = 0; (pos = vsip_message_header_get_byname(e->request, name, pos, &h)) >= 0; ++pos) {
            const char *v = h->hvalue;
            if (!v)
                continue;
            zv_printf("--------enter history-info = %s\r\n", v);
            // Once set, the mark stays set: one header value with this text is enough to switch
            // off forward-all for the call.
            inhibited = inhibited || AsciiLower(v).find("diversion-inhibited") != std::string::npos;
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
    // Refused as busy only when bit 2 of the forward type is clear, the state isn't 96 and call
    // waiting is off. A forward type of 3 gets here only if Alert-Info or the inhibit mark held
    // back the 302 above.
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
    // An INVITE without SDP isn't an error: it goes on with valid at 0. Only SDP that is present
    // but can't be used leads to a refusal.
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
    // The flag 1 skips the steps meant for new calls: the user id check, auto answer, Replaces and
    // the 503 for a full queue.
    if (e)
        CallInvite_Setup2CallCtl(e->request, media, e, 1, MediaValid);
}

// Builds one record from the dialog, the request and the account settings, then queues it for call
// control. Without a usable leg the names and numbers stay empty, but the record is still sent.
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
        // The peer's number is the first of these that isn't empty: the user part, the host, or
        // for a tel URI its printed text.
        if (ru.username[0]) {
            copy(rec.PeerNumber, ru.username);
        } else {
            host_and_port(rec.PeerNumber, sizeof rec.PeerNumber, ru);
            if (!rec.PeerNumber[0] && vsip_strcasecmp(ru.scheme, "tel") == 0) {
                char text[256] = "";
                vsip_uri_to_str(&ru, text, sizeof text);
                // Text with a phone-context is cut at its first ';', which drops that parameter
                // and any others. Without phone-context the text is kept whole.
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
            // Fxs_or_Fxo is read only for aid 0 to 3, and not at all on a phone.
            const bool line = IsPhone == 1 || (aid < 4 && Fxs_or_Fxo[aid] == 1);
            if (CfgGetCheckInviteUserId(aid) == 1 && line) {
                const char *want = CfgGetAccountUserID(aid);
                const char *got = request->req_uri.username;
                // With "201" configured, a request for "202" or for no user gets 404. With nothing
                // configured, only a request without a user passes.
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
    SessionExpirationStruct cfg{};
    // The account's own timer is used only if the request carried none but lists "timer" as
    // supported. The refresh time is half the expiry, so 1800 gives 900.
    if (!ReadSessionTimer(request, &rec.SessionInfo) &&
        AsciiLower(vsip_message_header_value(request, "Supported")).find("timer") != std::string::npos &&
        CfgGetSessionExpiration(aid, 1, &cfg) == 0) {
        rec.SessionInfo.NeedFresh = 2;
        rec.SessionInfo.ExpireTime = cfg.SessionExpiration;
        rec.SessionInfo.FreshTime = static_cast<uint16_t>(cfg.SessionExpiration / 2);
        rec.SessionInfo.MinSE = cfg.MinSE;
    }
    if (vsip_message_header_value(request, "Supported")) {
        // Both values come from the account settings; the request only has to carry a Supported
        // header.
        rec.SessionInfo.Need100rel = CfgGet100RelFlag(aid, 1) ? 1 : 0;
        rec.SessionInfo.NeedEarly = CfgGetEarlySessionFlag(aid, 1) ? 1 : 0;
    }
    if (IsPhone && !reinviteflag) {
        // The two ways of auto answer exclude each other: while the Call-Info setting is 1, the
        // plain auto-answer flag isn't looked at.
        if (CfgGetAnswerViaCallInfoFlag(aid) == 1) {
            vsip_call_info_t *ci = nullptr;
            for (int pos = 0; vsip_message_get_call_info(request, pos, &ci) >= 0 && ci; ++pos) {
                VSIP_LIST_FOR(n, &ci->gen_params)
                {
                    auto *p = static_cast<vsip_generic_param_t *>(n->element);
                    const std::string name = AsciiLower(p->gname), value = AsciiLower(p->gvalue);
                    zv_printf("SIP: aid %d, Call-Info: %s=%s\n", aid, name.c_str(), value.c_str());
                    // Searching backwards from position 0 tests only the first character, so
                    // "answer-after=0" sets auto answer and "answer-after=5" doesn't.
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
        const char *replaces = vsip_message_header_value(request, "Replaces");
        // A call that replaces another goes out as its own event and returns here, so it never
        // gets a ring type or a second setup record.
        if (replaces) {
            const char *by = vsip_message_header_value(request, "Referred-By");
            zv_printf("SIP: Referred-By: %s\n", by ? by : "");
            zv_printf("SIP: Replaces: %s\n", replaces);
            if (send_call(EV_CALL_SETUP_REPLACES, rec) != 0)
                refuse_unqueued(e);
            return;
        }
    }
    if (GetServerType(aid) == 1 && has_alert_info(request)) {
        // A ring type other than "bellcore-dr5" rings with the default.
        if (AsciiLower(alert_info_text(request).c_str()).find("bellcore-dr5") != std::string::npos) {
            zv_printf("Alert Info is BELLCORE_DR5 !!!\r\n");
            rec.RingType = 4;
        } else {
            zv_printf("Alert Info is Not BELLCORE_DR5 !!!\r\n");
        }
    }
    // If the record of a new call can't be queued, call control will never answer it, so the 503
    // is sent from here.
    if (send_call(reinviteflag ? EV_CALL_RESETUP : EV_CALL_SETUP, rec) != 0 && !reinviteflag)
        refuse_unqueued(e);
}
