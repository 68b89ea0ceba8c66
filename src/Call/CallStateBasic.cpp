// Call states 96 idle, 97 initiate (dial tone, digits) and 98 off-hook (an
// INVITE on its way, or an answered call waiting for its ACK).
#include <cstring>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_line.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// True for an FXS port with polarity reversal configured. Answer uses it to set the polarity to 1
// when a call connects and back to 0 when it refuses the answer.
bool PolarityPort(uint16_t chn)
{
    return Fxs_or_Fxo[chn] == 1 && CfgGetPolarityReversal(chn) == 1;
}

// Gate for the messages to the FXO process: the channel must be a lifeline FXS port, have special
// feature 107 set, and have RegStatus 1.
bool LifeLineFeature(const CallCtlDataStruct *rec)
{
    return CallIsLifeLineFxsChn(rec->PhyInfo.Chn) && CfgGetSpecialFeature(rec->PhyInfo.Chn) == 107 &&
           rec->RegStatus == 1;
}

void SendFxoPhy(uint16_t event, uint16_t chn, uint16_t line)
{
    // No FXO line process runs in this system; the kernel refuses the send.
    const PHY_INFO phy{chn, line};
    CallSendMsg(event, &phy, sizeof phy, FXOCallPID);
}

// Starts an outgoing call from idle: it chooses line and account, plays the tone and enters the
// initiate state, where the number is awaited.
void IdleOffHook(const HookOffStruct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // The line comes from the message, and one outside the table falls back to 0 because it
    // indexes several arrays below.
    const uint16_t line = m->PhyInfo.Line < CALL_MAX_LINE ? m->PhyInfo.Line : 0;
    rec->OffHookType = m->Type;
    CallMedia::MSDspStopSendRev(chn);
    rec->R_Caller_Callee = 0;
    if (CallIsLifeLineFxsChn(chn)) {
        // In lifeline mode 1 with RegStatus 0 the port is joined to the FXO side at once. This
        // leaves before the dial timer and dial tone, and the call state is not changed here.
        if (CfgGetLifeLineMode() == 1 && rec->RegStatus == 0) {
            FxsDirct2FxoPro(rec);
            return;
        }
        if (LifeLineFeature(rec))
            SendFxoPhy(305, 1, 0);
    }
    CallArmWaitDial(rec, 16000);
    CallSetState(rec, line, CALLS_STATE_INITIATE);
    // The three line fields are set together. Later handlers read CurLineIndex to find the active
    // line, so they must agree from the start.
    rec->LcmLineIndex = line;
    rec->CurLineIndex = line;
    rec->PhyInfo.Line = line;
    // Left over from the previous call, a detected fax tone would make Answer switch the next call
    // to fax.
    rec->FaxStatus = rec->DetectedFaxTone = 0;
    int aid = m->aid;
    // -1 means the message names no account, and OffHookGetSetLineAid then supplies one. A given
    // account is stored both as the current choice and for the line.
    if (aid != -1) {
        rec->CurSelectAid = static_cast<uint16_t>(aid);
        rec->Line2Aid[line] = static_cast<uint16_t>(aid);
    } else {
        aid = OffHookGetSetLineAid(rec, chn, line);
    }
    CallSendInitiate(rec, line, 1);
    // Types 3 and 4 are the intercom and pickup starts, which get dial tone like a normal
    // off-hook. The remaining types get neither the tone nor the display event further down.
    if (m->Type <= 1 || m->Type == 3 || m->Type == 4)
        CallPlayDialTonePro(rec, aid, chn, 0);
    const uint16_t ev = m->Type == 3   ? EV_LCM_INTERCOM_OFFHOOK
                        : m->Type == 4 ? EV_LCM_PICKUP_OFFHOOK
                                       : EV_LCM_CALL_DIALLING;
    if (m->Type <= 1 || m->Type == 3 || m->Type == 4)
        CallSendEvent2Lcm(rec, line, ev);
    if (CallIsMultiLinePhone())
        CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
    // On a shared line with server type 1 the line is claimed by a subscription, subtype 0 for the
    // first one. The timer is kept in tid_ReSUB; the off-hook state renews the claim with subtype
    // 1.
    if (GetShareLineFlag(aid) != 0 && GetServerType(aid) == 1) {
        zv_printf("\r\n*************enter idle offhook leaf****send sub\n");
        SendSLSubEvent2SS(chn, rec, 0);
        rec->tid_ReSUB = CallSetTimer(15000, 8, PHY_INFO{chn, line});
    }
}

void DndKey(CallCtlDataStruct *rec)
{
    const char *code = nullptr;
    if (DNDFlag == 1) {
        CancelDND(1);
        SetDNDLedStatus(0);
        CallSendEvent2Lcm(rec, 0, EV_LCM_DND_OFF);
        code = CfgGetDNDDisableCode();
    } else {
        ReqDND(1);
        SetDNDLedStatus(1);
        CallSendEvent2Lcm(rec, 0, EV_LCM_DND_ON);
        code = CfgGetDNDEnableCode();
    }
    const int aid = GetFirstAvaliableAid();
    // The server is told just when a feature code is configured for this direction and an account
    // is available. Otherwise do-not-disturb stays a local matter.
    if (code != nullptr && code[0] != '\0' && aid >= 0)
        SendFeatureCode2SS(aid, code, nullptr);
}

// Rings this port for a call from another port of the same device, without any SIP exchange.
void SelfSetup(const BYTE *msg, CallCtlDataStruct *rec)
{
    PHY_INFO caller{};
    // The message holds two PHY_INFO records, and the second one is the caller. It is kept as
    // PeerPhyInfo, so the ringing port knows its partner.
    std::memcpy(&caller, msg + sizeof(PHY_INFO), sizeof caller);
    rec->R_Caller_Callee = 1;
    CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
    rec->PeerPhyInfo = caller;
    rec->CallState = CS_STATE_SELF_CALL_RING;
    RingStruct ring{};
    ring.PhyInfo = rec->PhyInfo;
    CallSendMsg(EV_L2_CALL_RING, &ring, sizeof ring, FXSCallPID);
    // The timer id is stored in the first call-waiting ring slot, although no second call is
    // involved here.
    rec->tid_CWRing[0] = CallSetTimer(9000, 3, PHY_INFO{rec->PhyInfo.Chn, 0});
}

void IdleIncoming(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const int aid = req->SipInfo.aid;
    rec->R_Caller_Callee = 1;
    rec->CurLineIndex = 0;
    rec->CurSelectAid = static_cast<uint16_t>(aid);
    rec->Line2Aid[0] = static_cast<uint16_t>(aid);
    // Made ahead of the auto-answer exit, so a call answered at once has a fresh key as well.
    CallMedia::MSCreateNewSrtpKey(rec->TermId[0]);
    // The auto-answer handler takes over the whole call, so nothing below, including the ring and
    // the ringing reply, happens for it.
    if (IsPhone == 1 && req->AutoAnswer != 0) {
        XPhoneAutoAnswerPro(req, rec, chn, 0);
        return;
    }
    CallMedia::MSDspStopSendRev(chn);
    CS_P_SETUP_Struct &cs = rec->CallSetup[0];
    // Stored before the port types part, so the line has the session data on the trunk path too.
    cs.SessionInfo = req->SessionInfo;
    rec->FaxStatus = rec->DetectedFaxTone = 0;
    if (Fxs_or_Fxo[chn] == 0) {
        IdleLeafTrkOutPro(req, rec, chn, aid);
        return;
    }
    // Past this point the port is an FXS port or a handset; a channel of any other kind ignores
    // the call.
    if (Fxs_or_Fxo[chn] != 1 && Fxs_or_Fxo[chn] != 2)
        return;
    CallSetState(rec, 0, CS_STATE_RING);
    rec->PhyInfo.Line = 0;
    cs.SipInfo = req->SipInfo;
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, req->PeerNumber, 40);
    CallCopyText(cs.PeerName, sizeof cs.PeerName, req->PeerName, 64);
    CallCopyText(cs.SelfName, sizeof cs.SelfName, req->SelfName, 41);
    // An INVITE may come without media. MediaValid is then cleared explicitly, since the line's
    // setup may still hold the value of an earlier call.
    if (req->MediaValid == 1) {
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[0], &req->MediaInfo);
        cs.MediaInfo = req->MediaInfo;
        cs.MediaValid = 1;
    } else {
        cs.MediaValid = 0;
    }
    if (IsPhone == 1) {
        SetLCDLedOn();
        XPhonePlayRingTone(rec, req, 0);
        CallSendEvent2Lcm(rec, 0, EV_LCM_CALL_INCOMING);
    } else {
        SendRingingEvent(rec, rec->TermId[0], chn, 0);
    }
    SetRingingTimer(rec, chn, 0, aid);
    const bool early = req->SessionInfo.NeedEarly != 0 || req->SessionInfo.Need100rel != 0;
    // 183 carries session progress and is chosen when the caller wants early media or reliable
    // provisional replies; a plain call gets 180 ringing.
    CallCtlSendSetupAck2Sip(rec, req, chn, 0, early ? 183 : 180);
    if (LifeLineFeature(rec))
        SendFxoPhy(305, 1, 0);
    // These two devices answer after a short timer instead of at once, so the ringing reply has
    // already gone out. The configuration flag or the caller's own request is enough to start it.
    if ((DeviceType == DEVICE_TYPE_RING_LED_PHONE_C || DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE) &&
        (CfgGetAutoAnswerFlag(0) == 1 || req->AutoAnswer != 0))
        rec->tid_TrkVoiceDelay = CallSetTimer(200, 1, PHY_INFO{0, 0});
}

} // namespace

// Dispatcher for a channel with no call. The first group of events can still arrive after a call
// has ended, or has no meaning here, and is dropped without a report; unknown events go to
// CallUnprocessed. msg is cast according to the event, so a case must match the layout its sender
// used.
void CallStateIdleLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const PHY_INFO *phy = reinterpret_cast<const PHY_INFO *>(msg);
    switch (event) {
    case EV_CALL_KEY_SCAN:
    case EV_CALL_RELEASE_DONE:
    case EV_P_CS_RELEASE:
    case EV_L2_KEY_ANSWER_ON:
    case EV_CALL_PICKUP:
    case EV_L2_KEY_PLAY:
        return;
    case EV_L2_OFFHOOK:
        IdleOffHook(reinterpret_cast<const HookOffStruct *>(msg), rec);
        return;
    case EV_L2_KEY_CONF:
        if (IsPhone == 1)
            XPhoneConfAccessPro(rec);
        return;
    case EV_L2_KEY_MSG:
        GetVoiceMailMsgPro(msg, rec);
        return;
    // On this phone type the cancel key doubles as the do-not-disturb key while idle. Other
    // devices ignore it.
    case EV_L2_KEY_CANCEL:
        if (DeviceType == DEVICE_TYPE_COMPACT_PHONE_B)
            DndKey(rec);
        return;
    case EV_L2_KEY_DND:
        DndKey(rec);
        return;
    case 352: // the PSTN lifeline rings
        rec->CallState = CALL_STATE_D_IN;
        return;
    case EV_CALL_PROG_KEY:
        if (IsPhone == 1)
            XPhoneIdleMultiKeyPro(rec, phy->Line);
        return;
    case 384: // an internal call rings this port
        SelfSetup(msg, rec);
        return;
    case EV_L2_DIRECT_IP_CALL:
        // The digits follow the leading PHY_INFO as text and must be terminated, because the
        // parser reads them as a string.
        DirectIPCallPro(reinterpret_cast<const char *>(msg + sizeof(PHY_INFO)), rec);
        return;
    // These key events share one handler, which tells them apart by the key number in phy->Line,
    // not by the event. They act on phones alone.
    case 433:
    case 436:
    case 437:
    case 438:
    case 440:
    case 457:
        if (IsPhone == 1)
            XPhoneIdleSpeedDialKeyPro(rec, phy->Line);
        return;
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
        if (IsPhone == 1)
            XPhoneIdleBLFKeyPro(rec, phy->Line);
        return;
    case 451:
        XPhoneDNDPro(rec);
        return;
    case EV_CALL_DND_ON:
        XPhoneDNDOnPro(rec);
        return;
    case EV_CALL_DND_OFF:
        XPhoneDNDOffPro(rec);
        return;
    case EV_CALL_SETUP:
        IdleIncoming(reinterpret_cast<const P_CS_SETUP_Struct *>(msg), rec);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_IDLE");
    }
}

// ---- 97 -------------------------------------------------------------------------

namespace
{

// Finishes a transfer begun by putting a call on hold and dialling: the held call on LastLineIndex
// is sent to the new number.
void BlindTransferByOnHook(const DTMFInfoStruct *m, CallCtlDataStruct *rec)
{
    if (IsPhone != 1 || CfgGetHoldCanTranFlag() == 0)
        return;
    const uint16_t line = rec->LastLineIndex < CALL_MAX_LINE ? rec->LastLineIndex : 0;
    // Stopped before PhoneTransfer is tested, so the dial wait ends even if no transfer follows.
    KillWaitDialTimer(rec);
    if (rec->PhoneTransfer != 1)
        return;
    zv_printf("CallCtl: Line %d, Hold then Blind Transfer by OnHook\n", line);
    CS_P_SETUP_Struct target{};
    // The first three ids are -1 as this setup belongs to no call of its own; it carries just the
    // account of the held line and the target number.
    target.SipInfo = {-1, -1, -1, GetCurSelectAid(rec, 0, line)};
    target.PhyInfo = {0, line};
    CallCopyText(target.PeerNumber, sizeof target.PeerNumber, m->Number, 40);
    rec->LcmLineIndex = line;
    SendBindTran2Sever(rec, &target);
    // The line now waits for the outcome of the transfer in its own state, set in both CallState
    // and the line's SaveState.
    rec->CallState = CS_STATE_NS_BTR;
    rec->SaveState[line] = CS_STATE_NS_BTR;
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_TRANSFER);
}

// The far end ended a call while the user was dialling. The line is found by its call id, and a
// release for an unknown call is ignored.
void InitiateRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    const int line = CallLineOfCid(rec, m->SipInfo.cid);
    if (line < 0)
        return;
    if (CallIsMultiLinePhone())
        XPhoneRelPro(rec, static_cast<uint16_t>(line));
    else if (CallIsSingleAccountPhone())
        CallSendEvent2Lcm(rec, static_cast<uint16_t>(line), EV_LCM_CALL_ENDED);
    // On a device without several lines the release counts for the line in use. A release for
    // another line must not disturb the dialling going on here.
    if (line == rec->CurLineIndex && !CallIsMultiLinePhone())
        CallSingleReleaseOrIdle(rec, static_cast<uint16_t>(line));
}

// Pressing a programmable key ends the dial tone. The LED of the line being left goes dark just
// when that line was still at dial tone; a line with a call in another state keeps its light, and
// so does the line whose own key was pressed.
void StopDialToneForKey(CallCtlDataStruct *rec, uint16_t key)
{
    CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 31);
    const uint16_t cur = rec->CurLineIndex;
    if (key != cur && rec->LineCSState[cur] == CALLS_STATE_INITIATE)
        CallMedia::SetLineLedStatus(cur, 0);
}

} // namespace

// Handles dial tone and digit entry. line and chn are read once at the top, so a case that changes
// CurLineIndex still finishes with the line it started on.
void CallStateInitiateLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const PHY_INFO *phy = reinterpret_cast<const PHY_INFO *>(msg);
    const uint16_t line = rec->CurLineIndex;
    const uint16_t chn = rec->PhyInfo.Chn;
    switch (event) {
    case EV_CALL_KEY_SCAN:
        return;
    case EV_L2_KEY_CONF:
        if (IsPhone == 1) {
            XPhoneConfAccessPro(rec);
            CallMedia::MSDspReqStopTone(chn, 31);
        }
        return;
    case EV_L2_KEY_MUTE_DEL:
    case EV_L2_KEY_CANCEL:
        CallSendEvent2Lcm(rec, line, EV_LCM_NS_CALL_CANCELLED);
        return;
    case EV_L2_KEY_MSG:
        GetVoiceMailMsgPro(msg, rec);
        return;
    case EV_CALL_TRANSFER_NUMBER:
        BlindTransferByOnHook(reinterpret_cast<const DTMFInfoStruct *>(msg), rec);
        return;
    case EV_L2_ONHOOK:
        KillWaitDialTimer(rec);
        CallSetState(rec, line, CS_STATE_IDLE);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, line);
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
        // CallDataInit comes last, after the messages that name this line have been sent.
        if (!CallIsMultiLinePhone())
            CallDataInit(&rec->PhyInfo);
        return;
    case EV_CALL_DIAL_NUMBER:
        InitiateLeafDTMFInfoPro(reinterpret_cast<const DTMFInfoStruct *>(msg), rec);
        return;
    case EV_CALL_PROG_KEY:
        if (IsPhone == 1) {
            CallMedia::MSDspReqStopTone(chn, 31);
            XPhoneInitiateMultiKeyPro(rec, phy->Line);
        }
        return;
    case EV_CALL_PICKUP:
        // This changes how the coming number is read: InitiateLeafDTMFInfoPro puts the configured
        // pickup code in front of it. The intercom key below works the same way with type 3.
        rec->OffHookType = 4;
        CallSendEvent2Lcm(rec, line, EV_LCM_PICKUP_OFFHOOK);
        return;
    case EV_CALL_INTERCOM:
        rec->OffHookType = 3;
        CallSendEvent2Lcm(rec, line, EV_LCM_INTERCOM_OFFHOOK);
        return;
    case 433:
        // The tone and the LED are dealt with first, while CurLineIndex still names the line being
        // left.
        StopDialToneForKey(rec, phy->Line);
        XPhoneIdleSpeedDialKeyPro(rec, phy->Line);
        return;
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
        StopDialToneForKey(rec, phy->Line);
        XPhoneInitiateBLFKeyPro(rec, phy->Line);
        return;
    case EV_P_CS_RELEASE:
        InitiateRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec);
        return;
    case EV_CALL_TIMER_STUTTER:
        rec->tid_StutterTone = CALL_NO_TIMER;
        // The normal tone follows the stutter tone if the user is still on the same line and has
        // not begun to dial. Otherwise it would sound over the digits.
        if (phy->Line == line && gCallPeers.HaveRevDTMF(chn, line) == 0)
            CallMedia::MSDspReqPlayTone(chn, 31);
        return;
    case EV_CALL_TIMER_WAIT_DIAL:
        rec->tid_WaitDial = CALL_NO_TIMER;
        // A single-account phone with this flag set is released directly, while the other devices
        // are told to go idle through the port event.
        if (CallIsSingleAccountPhone() && CfgGetOffSpeakerDisFlag(0) == 1)
            SPhone_FXS_RelPro(rec, line);
        else
            CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
        return;
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_INITIATE!");
    }
}

// ---- 98 -------------------------------------------------------------------------

namespace
{

// Joins the line's terminal to the channel's DSP and opens both directions. It reads the media
// data from CallSetup, so that must be up to date first, as Alerting and Answer see to.
void ConnectLine(CallCtlDataStruct *rec, uint16_t line)
{
    CallMedia::MSTermReqConnectDsp(rec->PhyInfo.Chn, rec->TermId[line], &rec->CallSetup[line].MediaInfo);
    CallMedia::MSDspSetSendRev(rec->PhyInfo.Chn);
}

// Completes a waiting call that was answered without media: the ACK brings it. An ACK for a line
// other than the current one is ignored, so the user's audio is not switched away.
void AckMedia(const CS_P_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const int line = CallLineOfCid(rec, m->SipInfo.cid);
    if (line < 0 || line != rec->CurLineIndex)
        return;
    const uint16_t l = static_cast<uint16_t>(line);
    Call200AckMediaPro(m, rec, l);
    ConnectLine(rec, l);
    CallSetState(rec, l, CALLS_STATE_TALK);
    rec->HoldFlag[l] = rec->RelOnHookFlag[l] = 0;
    // The session timer runs here for value 2, whereas Answer, where this side placed the call,
    // runs it for value 1.
    if (rec->CallSetup[l].SessionInfo.NeedFresh == 2)
        SetSessionTimer(rec, l);
    CallSendInitiate(rec, l, 2);
}

// Handles ringing at the far end, with or without early media. The SipInfo is renewed in either
// case.
void Alerting(const P_CS_ALERTING_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t line = rec->CurLineIndex;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.SipInfo = m->SipInfo;
    if (m->MediaValid == 1) {
        // The far end supplies the sound now, so the local ringback must stop before the stream is
        // connected.
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 32);
        // Address, port, interval, codec, audio type, direction and SRTP flag;
        // the line keeps its own SRTP profile and keys.
        MEDIA_INFO &mi = cs.MediaInfo;
        mi.wMediaIP = m->MediaInfo.wMediaIP;
        mi.MediaPort = m->MediaInfo.MediaPort;
        mi.Interval = m->MediaInfo.Interval;
        mi.CodecType = m->MediaInfo.CodecType;
        mi.AudioType = m->MediaInfo.AudioType;
        mi.Direct = m->MediaInfo.Direct;
        mi.is_srtp = m->MediaInfo.is_srtp;
        ConnectLine(rec, line);
        cs.MediaValid = 1;
        CallSendInitiate(rec, line, 2);
    } else if (cs.MediaValid == 0) {
        CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 32);
    }
    // Listening starts before the answer. A tone found now is remembered by EV_CALL_TONE_DETECTED
    // and used in Answer.
    CallMedia::MSDspReqFaxToneDetect(rec->PhyInfo.Chn);
}

// Brings the call to the talk state. The order matters: media data is stored, the SRTP rule is
// checked, and then the line is connected.
void Answer(const P_CS_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const int found = CallLineOfCid(rec, m->SipInfo.cid);
    // An answer for a call that is not on the current line is dropped.
    if (found < 0 || found != rec->CurLineIndex)
        return;
    const uint16_t line = static_cast<uint16_t>(found);
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.SipInfo = m->SipInfo;
    cs.SessionInfo = m->SessionInfo;
    // An answer without media leaves the data from Alerting in place, so an early stream carries
    // on unchanged.
    if (m->MediaValid == 1) {
        cs.MediaInfo = m->MediaInfo;
        cs.MediaValid = 1;
    }
    const int aid = GetCurSelectAid(rec, chn, line);
    // SRTP mode 2 accepts no call without SRTP. The call is released in place of entering the talk
    // state, and the line's terminal and session timer are cleaned up.
    if (cs.MediaInfo.is_srtp == 0 && CfgGetSRtpMode(aid) == 2) {
        CallCtlSendRel2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        if (!CallIsMultiLinePhone()) {
            CallSingleReleaseOrIdle(rec, line);
            if (PolarityPort(chn))
                CallMedia::CtrlPolority(chn, 0);
        }
        CallReleaseTerm(rec, line);
        KillSessionTimer(rec, line);
        if (DeviceType == DEVICE_TYPE_PHONE_2LINE_A)
            CallMedia::SRTPIconLight(0);
        return;
    }
    CallSetState(rec, line, CALLS_STATE_TALK);
    rec->HoldFlag[line] = rec->RelOnHookFlag[line] = 0;
    // Tone 32 may still be running from CallNumber or Alerting, and would otherwise mix with the
    // voice.
    CallMedia::MSDspReqStopTone(chn, 32);
    ConnectLine(rec, line);
    CallSendInitiate(rec, line, 2);
    if (cs.SessionInfo.NeedFresh == 1)
        SetSessionTimer(rec, line);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_CONNECTED);
    if (PolarityPort(chn))
        CallMedia::CtrlPolority(chn, 1);
    // A fax tone heard before the answer is acted on now, when the call is up. There is no message
    // behind it, so TalkFaxTonePro gets a null msg.
    if (IsPhone != 1 && rec->DetectedFaxTone == 1)
        TalkFaxTonePro(nullptr, rec);
    // This call was placed because another party asked for it with a REFER. Status 200 tells that
    // party, over the saved call's ids, that it succeeded; clearing the flag keeps the notice from
    // being sent twice.
    if (rec->ReferFlag[line] == 1) {
        CS_P_NOTIFY_Struct n{};
        n.PhyInfo = {chn, line};
        n.SipInfo = rec->SavedCall.SipInfo;
        n.Status = 200;
        CallSendMsg(EV_SIP_CALL_NOTIFY, &n, sizeof n, SIPProPID);
        rec->ReferFlag[line] = 0;
    }
    if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE) {
        StopRingLedFlash();
        SetChnLedOn(0);
    }
}

// The far end refused or ended the call before it was connected.
void OffHookRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    // -1 stands for no call, and would match a line whose setup holds no call id.
    if (m->SipInfo.cid == -1)
        return;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        // The current line is torn down in full: terminal, acknowledgement to SIP, line state,
        // then the port. Otherwise the loop goes on to the remaining lines.
        if (line == rec->CurLineIndex && !CallIsMultiLinePhone()) {
            CallReleaseTerm(rec, line);
            CallCtlSendRelAck2Sip(rec, line);
            rec->LineCSState[line] = CS_STATE_IDLE;
            CallSingleReleaseOrIdle(rec, line);
            return;
        }
    }
}

} // namespace

// Covers the time between sending the INVITE and talking. Most events concern the current line,
// read once at the top.
void CallStateOffHookLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t line = rec->CurLineIndex;
    const uint16_t chn = rec->PhyInfo.Chn;
    switch (event) {
    case EV_L2_DIGIT:
        // Digits can be sent as soon as early media exists, for instance to a menu that plays
        // before the call is answered. Without media there is no stream to carry them, and they
        // are dropped.
        if (rec->CallSetup[line].MediaValid == 1)
            CallCtlSendDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec);
        return;
    case EV_CALL_KEY_SCAN:
        if (IsPhone == 1 && DtmfSendingFlag != 0)
            PhoneSendingDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec, 0);
        return;
    case EV_L2_ONHOOK:
        // The INVITE has not been answered, so it is cancelled rather than released.
        CallCtlSendCancel2Sip(rec, line);
        // CallState goes to ONHOOK while the line's own state is already IDLE. The initiate state,
        // with no INVITE to withdraw, goes straight to idle instead.
        rec->CallState = CS_STATE_ONHOOK;
        rec->SaveState[line] = CS_STATE_ONHOOK;
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, line);
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
        CallReleaseTerm(rec, line);
        return;
    case EV_CALL_TONE_DETECTED:
        rec->DetectedFaxTone = 1;
        return;
    case EV_CALL_SETUP_SENT:
        // This gives the line the call id of the INVITE just sent. OffHookRelease compares against
        // it, so a later release finds its line.
        rec->CallSetup[line].SipInfo = reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg)->SipInfo;
        return;
    case EV_CALL_ACK_MEDIA:
        AckMedia(reinterpret_cast<const CS_P_ANSWER_Struct *>(msg), rec);
        return;
    case EV_CALL_ALERTING:
        Alerting(reinterpret_cast<const P_CS_ALERTING_Struct *>(msg), rec);
        return;
    case EV_CALL_ANSWER:
        Answer(reinterpret_cast<const P_CS_ANSWER_Struct *>(msg), rec);
        return;
    case EV_P_CS_RELEASE:
        OffHookRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec);
        return;
    case EV_CALL_TIMER_BUSY_RESUB:
        zv_printf("\r\n*************enter TIMER_RE_SUBSCRIBE_EVENT****send resub\n");
        // The old timer is dropped before the shared line's claim is renewed, and a new one is set
        // while the call is still off hook, so the renewal repeats until the state changes.
        KillReSUBTimer(rec);
        SendSLSubEvent2SS(chn, rec, 1);
        if (rec->CallState == CS_STATE_OFFHOOK)
            rec->tid_ReSUB = CallSetTimer(15000, 8, PHY_INFO{chn, line});
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_OFFHOOK");
    }
}
