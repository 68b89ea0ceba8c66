// Call control's requests: new calls and re-INVITEs, and what each call-control
// message becomes in SIP.
#include "SIP/sip_call.h"

#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_call_parts.h"
#include "SIP/vua_call.h"
#include "SIP/vua_sdp.h"

using namespace sipcall;

// ---- new calls and re-INVITEs -----------------------------------------------------------------

int SendNewInvite(CS_P_SETUP_Struct *cs)
{
    // The account number is checked before it indexes AccountInfo. The result is the new call's
    // cid, above 0, or -1 for any failure.
    if (!cs || !aid_ok(cs->SipInfo.aid))
        return -1;
    const int aid = cs->SipInfo.aid;
    AccountInfoStruct &a = AccountInfo[aid];
    // To is emptied first and filled again only once the INVITE is built, so an attempt that fails
    // earlier does not leave the previous call's target behind.
    a.To[0] = '\0';
    // These texts are copied into SIP header lines, where a line break would end the header and
    // start another. The call is refused before anything is built from them.
    if (SipTextHasControl(cs->PeerNumber) || SipTextHasControl(cs->PeerName) ||
        SipTextHasControl(cs->SelfNumber)) {
        zv_printf("SIP: aid %d dialled text refused\n", aid);
        return -1;
    }
    // From starts as the account's own identity; the branches below replace it only where the kind
    // of call needs another one.
    char to[256] = "", from[256] = "", identity[160] = "";
    std::snprintf(from, sizeof from, "%s", a.From);
    const unsigned port = a.SSSipPort_P ? a.SSSipPort_P : 5060;
    const int chn = cs->PhyInfo.Chn;
    // An FXO call is one placed for a PSTN line on ports 0 to 3. The range test comes before the
    // array access, so a channel outside it counts as an ordinary call.
    const bool fxo = !IsPhone && chn >= 0 && chn < 4 && Fxs_or_Fxo[chn] == 0;
    const bool phone_user = CfgGetUserIsPhone(aid) == 1;
    // -1 stands for "not an FXO call", so the later tests for types 1 and 2 cannot match by
    // accident.
    int cid_type = -1;
    // PeerName doubles as a marker: two fixed texts select a direct IP call or a transfer target,
    // and any other text is a display name.
    if (std::strcmp(cs->PeerName, "DirectIPCall") == 0) {
        char ip[64] = "";
        uint16_t pport = 0;
        // The second parser is tried only when the first fails; the call is given up when neither
        // can read a peer from the number.
        if (GetDirectIPCallPeerInfo(cs->PeerNumber, ip, &pport, aid) != 0 &&
            PhoneDirectIPCallPeerInfo(cs->PeerNumber, ip, &pport) != 0)
            return -1;
        std::snprintf(to, sizeof to, "<sip:%s:%u>", ip, pport);
        // No registrar is involved here, so From names our own address and local port. The user
        // part is left out on a phone or when the account has no user name.
        if (IsPhone || !a.UserName[0])
            std::snprintf(from, sizeof from, "<sip:%s:%u>", a.WanIP, a.LocalSipPort);
        else
            std::snprintf(from, sizeof from, "<sip:%s@%s:%u>", a.UserName, a.WanIP, a.LocalSipPort);
        zv_printf("SIP: IPCall from %s:%u to %s:%u\n", a.WanIP, a.LocalSipPort, ip, pport);
        zv_syslog(6, "SIP: IPCall from %s:%u to %s:%u\n", a.WanIP, a.LocalSipPort, ip, pport);
    } else if (std::strcmp(cs->PeerName, "ReferToCall") == 0) {
        // PeerNumber is already the whole target of the transfer, so neither the account's server
        // nor its port is added.
        std::snprintf(to, sizeof to, "<sip:%s>", cs->PeerNumber);
        zv_printf("SIP: Call Refer to %s\n", cs->PeerNumber);
        zv_syslog(6, "SIP: Call Refer to %s\n", cs->PeerNumber);
    } else if (!fxo) {
        // An ordinary call goes to the account's server. With SSSipPort_P at 0 the port becomes
        // 5060, and an empty PeerName drops the quoted display name.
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
        // The configured user only switches the forward on; the user part of To is still
        // PeerNumber.
        if (user && user[0]) {
            char ser[96] = "";
            std::snprintf(ser, sizeof ser, "%s", CfgGetPstn2VoipSipSer(c) ? CfgGetPstn2VoipSipSer(c) : "");
            // The port has its own setting, so one written after the host is cut off. "pbx:5080"
            // with a port setting of 0 gives host "pbx" and port 5060.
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
        // The PSTN caller's number is kept apart from From, so that it can still be asserted to
        // the server when From does not carry it as the user.
        if (cs->SelfNumber[0])
            std::snprintf(identity, sizeof identity, "<sip:%s@%s>", cs->SelfNumber, a.SIPServer);
        // Type 1 shows the PSTN number as display name over the account's user ID, type 2 hides
        // it, and type 0 makes it the user of From. With an empty SelfNumber, types 0 and 1 leave
        // the account's From in place.
        cid_type = CfgGetFXOCIDTransferType(static_cast<unsigned>(chn));
        if (cid_type == 1 && cs->SelfNumber[0])
            std::snprintf(from, sizeof from, "\"%s\"<sip:%s@%s>", cs->SelfNumber, CfgGetAccountUserID(aid),
                          a.SIPServer);
        else if (cid_type == 2)
            std::snprintf(from, sizeof from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
        else if (cid_type == 0 && cs->SelfNumber[0]) {
            std::snprintf(from, sizeof from, "%s", identity);
            // The number is remembered because From now holds a user that has no credentials of
            // its own; FindPstnCaller leads from it back to the account. It looks at four entries,
            // hence the bound.
            if (aid < 4)
                std::snprintf(FxoCaller[aid], sizeof FxoCaller[aid], "%.40s", cs->SelfNumber);
        }
    }
    // This comes after all the branches, so a blocked caller ID wins over whatever From they
    // chose.
    if (cs->BlockCallerId)
        std::snprintf(from, sizeof from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    vsip_message_t *inv = nullptr;
    if (vua_call_build_initial_invite(&inv, to, from, nullptr, "SIP Call", aid, &cs->MediaInfo) != 0 ||
        !inv) {
        zv_printf("SIP: aid %d build_initial_invite fail\n", aid);
        zv_syslog(3, "SIP: aid %d build_initial_invite fail\n", aid);
        return -1;
    }
    // From is anonymous by now, so the account's real identity travels in P-Asserted-Identity, and
    // Privacy asks that it not be passed on to the callee.
    if (cs->BlockCallerId) {
        vsip_message_set_header(inv, "Privacy", "id");
        vsip_message_set_header(inv, "P-Asserted-Identity", a.From);
    }
    if (fxo && (cid_type == 1 || cid_type == 2)) {
        vsip_message_set_header(inv, "Privacy", "id");
        // Without a PSTN number there is no identity to assert, and the current From takes its
        // place.
        vsip_message_set_header(inv, "P-Asserted-Identity", identity[0] ? identity : from);
    }
    const int st = GetServerType(aid);
    if (st == 1 && CfgGet100RelFlag(aid, 1) == 1)
        vsip_message_set_header(inv, "Require", "100rel");
    // Both ways of hiding the caller, BlockCallerId and caller-ID type 2, write the display name
    // "Anonymous", so one text match covers them. The match is case-sensitive.
    if (std::strstr(from, "Anonymous") && st == 1) {
        vsip_message_set_header(inv, "Privacy", "id");
        vsip_message_set_header(inv, "P-Preferred-Identity",
                                "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    }
    // answer-after=0 asks the called phone to pick up at once, as for an intercom call.
    if (IsPhone && cs->AutoAnswer == 1)
        vsip_message_set_header(inv, "Call-Info", "<http://127.0.0.1>;answer-after=0");
    // A bad optional text costs only its own header, here and for Replaces; the call itself still
    // goes out, unlike with a bad number above.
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
    // Zero and negative results are folded into -1, so callers can test for a cid above 0.
    return cid > 0 ? cid : -1;
}

int SendReInvite(vsip_message_t **request, int did, int aid, MEDIA_INFO *MInfoPtr, int AudioType,
                 int HoldType)
{
    // The output is cleared before the first possible failure, so a caller that passes the pointer
    // on sees null unless the re-INVITE was sent.
    if (request)
        *request = nullptr;
    vsip_message_t *m = nullptr;
    if (vua_call_build_request(did, "INVITE", &m) != 0 || !m)
        return -1;
    if (!MInfoPtr || set_sdp_body(m, MInfoPtr, aid, AudioType) != 0) {
        // The request is still ours until it is sent, so it is released here.
        vsip_message_free(m);
        return -1;
    }
    // Hold type 12 is the private hold of a shared line: Call-Info tells the server that the
    // appearance is held privately. Other types change nothing in the request here.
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
    // aid_ok must come first because the rest indexes by account. An account that is not active or
    // not valid may still call out when its setting allows calls without registration.
    if (aid_ok(aid) &&
        ((CfgGetAccountActive(aid) && AccountInfo[aid].valide) || CfgGetAllowOutCallWithoutReg(aid) == 1)) {
        cid = SendNewInvite(cs);
        // A refused number may hold line breaks: it is not logged.
        if (cid > 0)
            zv_printf("SIP: SendInvite to %s, cid %d, wIP 0x%0x, port %u, Interval %d, Codec %d, Audio %d\n",
                      cs->PeerNumber, cid, cs->MediaInfo.wMediaIP, cs->MediaInfo.MediaPort,
                      cs->MediaInfo.Interval, cs->MediaInfo.CodecType, cs->MediaInfo.AudioType);
    }
    // The two texts belong to this record and are given back whether or not the call went out.
    // SendNewInvite reads them, so this must stay after it, and clearing the pointers keeps the
    // record from naming released blocks.
    if (cs->ReferredByPtr)
        RetMCB(cs->ReferredByPtr);
    if (cs->ReplacesPtr)
        RetMCB(cs->ReplacesPtr);
    cs->ReferredByPtr = cs->ReplacesPtr = nullptr;
    if (cid > 0) {
        // Only the cid is known at this point; the tid and did stay -1.
        reply_ids(EV_CALL_SETUP_SENT, cs->PhyInfo, SIP_INFO{-1, cid, -1, aid});
        return;
    }
    zv_printf("SIP: aid %d SendInvite fail\n", aid);
    // Call control gets a release in place of the sent report, so each setup request is answered
    // one way or the other.
    PHY_INFO phy{static_cast<WORD16>(IsPhone ? 0 : aid), cs->PhyInfo.Line};
    reply_ids(EV_P_CS_RELEASE, phy, SIP_INFO{-1, -1, -1, aid});
}

void SipCallAnswer(CS_P_ANSWER_Struct *an)
{
    const int aid = an->SipInfo.aid;
    // Without a valid transaction there is no INVITE to answer.
    if (an->SipInfo.tid <= 0)
        return;
    if (an->MediaValid) {
        // SRTP mode 2 makes encryption mandatory: media without it is refused with 488 rather than
        // answered in the clear.
        if (an->MediaInfo.is_srtp != 1 && CfgGetSRtpMode(aid) == 2)
            SIPCallSendAnswer(an->SipInfo.tid, aid, 488, nullptr);
        else
            Send_183_200_SDP(an->SipInfo.tid, aid, &an->MediaInfo, SDP_KIND_ANSWER, 200, 0, 0);
    } else {
        // No valid media means there is no offer to answer, so the 200 carries our own offer.
        Send_183_200_SDP(an->SipInfo.tid, aid, &an->MediaInfo, SDP_KIND_OFFER, 200, 0, 0);
    }
}

void SipCallRelease(CS_P_RELEASE_Struct *rel, WORD16)
{
    // The action runs first, before the call behind this did is terminated.
    SipActionUrlCallPro(9, rel->SipInfo.did, nullptr);
    vua_call_terminate(rel->SipInfo.cid, rel->SipInfo.did, rel->SipInfo.aid);
    reply_ids(EV_CALL_RELEASE_DONE, rel->PhyInfo, rel->SipInfo);
}

void SipCallHold(CS_P_HOLD_Struct *h)
{
    vsip_message_t *req = nullptr;
    // HoldType is passed through because SendReInvite adds the private-hold header for type 12.
    // Without a sent request no hold action follows.
    if (SendReInvite(&req, h->SipInfo.did, h->SipInfo.aid, &h->MediaInfo, SDP_KIND_HOLD, h->HoldType) != 0) {
        zv_printf("SIP: SendHoldInvite fail\n");
        return;
    }
    SipActionUrlCallPro(21, h->SipInfo.did, req);
}

void SipCallReSetup(CS_P_SETUP_Struct *s)
{
    vsip_message_t *req = nullptr;
    // The kind is SDP_KIND_ANSWER although this is a new request: the body describes the media
    // given in the record. The 1 is a hold type that adds no header. After a failed send req is
    // null, and the action below gets that.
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
    // The two kinds of transfer keep the dialog in different places: an attended one is reported
    // on the callee's leg, a blind one on the caller's.
    const int did = attended ? r->Callee.SipInfo.did : r->Caller.SipInfo.did;
    if (rc != 0) {
        zv_printf(attended ? "SIP: Send ReferTo fail\n" : "SIP: Send BlindReferTo fail\n");
        // A failed transfer reports action 32 alone. A sent one reports 20 or 19 by its kind, then
        // 18 and 31, in that order.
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
    // Unavailable and timeout have fixed codes, 480 and 408. Only a plain reject consults the
    // account's setting, where 1 gives 404, 2 gives 603 and anything else 486.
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
    // Any event other than the T.38 one is treated as fax over the voice codec, in the SDP kind as
    // well as in the reply.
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
    // With no transaction, or an account out of range, there is nothing to redirect and only the
    // action at the end runs. The account check also protects the AccountInfo index.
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
    // 16 is the hook flash, sent as "hf" without a duration.
    if (d->Number == 16) {
        std::snprintf(body, sizeof body, "Signal=hf\r\n");
    } else {
        // Numbers up to 15 go through the digit table, larger ones are taken as the event itself.
        // Events 10 and 11 are written as * and #, the rest in decimal: event 5 with duration 160
        // gives "Signal=5" and "Duration=160" on separate lines.
        const int ev = d->Number <= 15 ? ZVDigit2DTMFCode[d->Number] : d->Number;
        if (ev == 10)
            std::snprintf(body, sizeof body, "Signal=*\r\nDuration=%d\r\n", d->Duration);
        else if (ev == 11)
            std::snprintf(body, sizeof body, "Signal=#\r\nDuration=%d\r\n", d->Duration);
        else
            std::snprintf(body, sizeof body, "Signal=%d\r\nDuration=%d\r\n", ev, d->Duration);
    }
    // The length is measured from the finished text, which stays well below the 64 bytes even with
    // the widest numbers.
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
    // Status is handed to the builder, which makes the NOTIFY for this dialog; building and
    // sending are logged apart so that the failing step can be told.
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
    // The lamp follows the request: it changes only after the INFO was sent, so a failed send
    // leaves it as it was. Sent does not mean that the peer has agreed.
    const int line = r->PhyInfo.Line;
    if (r->on_off) {
        CallMedia::ReqLineLedFlash(line, 1, 3);
    } else {
        // Flashing is stopped before the steady state is set to off.
        CallMedia::StopLineLedFlash(line);
        CallMedia::SetLineLedStatus(line, 0);
    }
}

void SipCallSetupAck(CS_P_SETUPACK_Struct *a)
{
    int r;
    // Only 183 brings early media and so needs an SDP body. Another status, such as 180, goes out
    // as a plain answer, and NeedEarly and Need100rel are then not used.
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
    // A transaction number of 0 passes here, unlike in SipCallAnswer. Audio types above 3 are
    // dropped without an answer.
    if (a->SipInfo.tid < 0 || a->MediaInfo.AudioType > 3)
        return;
    const int aid = a->SipInfo.aid;
    int kind;
    // Fax and T.38 are decided by the audio type alone, before MediaValid is looked at. The hold
    // kind needs both a hold SDP and server type 1; on other servers a hold is answered with
    // SDP_KIND_ANSWER. With no valid media we make the offer.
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
