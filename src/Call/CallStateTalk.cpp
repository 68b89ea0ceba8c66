// Call states 99 ring, 100 talk, 101 on-hook (the release awaits its
// confirmation) and 102 wait-on-hook (the call is over, the user has not
// hung up yet).
#include <array>
#include <cstring>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

bool PolarityPort(uint16_t chn)
{
    // Both tests must pass: the port is marked 1 in Fxs_or_Fxo and reversal is configured for it.
    // TalkRelease uses the result to decide whether the port's polarity is set to 0 when the far
    // end releases the call.
    return Fxs_or_Fxo[chn] == 1 && CfgGetPolarityReversal(chn) == 1;
}

bool LifeLineDevice(uint16_t chn)
{
    // The two adapter types qualify on every channel. The gateway qualifies only on channel 0 and
    // only with DevSubType 2, so its channel 1 gives false.
    return DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_A || DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_B ||
           (chn == 0 && DeviceType == DEVICE_TYPE_FXS_GATEWAY_8 && DevSubType == 2);
}

uint16_t RingLine(const CallCtlDataStruct *rec)
{
    // On a phone the ringing line can differ from the line in use, so ring events act on
    // LcmLineIndex there and on CurLineIndex elsewhere.
    return IsPhone == 1 ? rec->LcmLineIndex : rec->CurLineIndex;
}

// Releases the channel after a call that never connected.
void BackToIdle(CallCtlDataStruct *rec, uint16_t line)
{
    CallSetState(rec, line, CS_STATE_IDLE);
    KillTrkSendDtmfTimer(rec);
    CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
    // Runs last, after the state change, the timer kill and the release message have taken what
    // they need from the record and its PhyInfo.
    CallDataInit(&rec->PhyInfo);
}

// Common answer path for off-hook, the program key and the auto-answer delay. The ring timer must
// die here, otherwise its expiry would run RingTimeOut and forward or reject a call that has been
// answered. The line moves to CS_STATE_OFFHOOK, not straight to the talk state.
void RingAnswer(CallCtlDataStruct *rec, uint16_t line)
{
    KillTrkSendDtmfTimer(rec);
    KillCallRingingTimer(rec, line);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    CallCtlSendAnswer2Sip(rec, rec->TermId[line], line);
    if (CallIsSingleAccountPhone()) {
        SPhoneStopRingTone(rec);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ANSWERED);
    }
    if (CallIsMultiLinePhone())
        CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
}

// Forwards the ringing call by writing the target into the account's TEMP_CF_Number and then
// sending the move with type 8; the number is not an argument of that move. An empty number, an
// account index outside 0 to 7 or a target that leaves no room for its terminator returns early,
// and the call goes on ringing.
void RingForward(CallCtlDataStruct *rec, uint16_t line, const char *number, bool fromLine)
{
    if (number == nullptr || number[0] == '\0')
        return;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    const int aid = cs.SipInfo.aid;
    if (aid < 0 || aid >= 8)
        return;
    AccountInfoStruct &a = AccountInfo[aid];
    // A target that does not fit the forward field would call another number.
    if (strnlen(number, sizeof a.TEMP_CF_Number) >= sizeof a.TEMP_CF_Number)
        return;
    // Clearing the whole field first keeps the tail of a longer earlier target from surviving
    // behind a shorter new one.
    std::memset(a.TEMP_CF_Number, 0, sizeof a.TEMP_CF_Number);
    CallCopyText(a.TEMP_CF_Number, sizeof a.TEMP_CF_Number, number);
    CallCtlSendMove2Sip(rec, &cs.SipInfo, 8, line);
    // Set for EV_CALL_FORWARD_NUMBER; the DSS key events pass false and keep the caller's number
    // in the record.
    if (fromLine)
        std::memset(cs.PeerNumber, 0, sizeof cs.PeerNumber);
    if (rec->CurLineIndex == rec->LcmLineIndex)
        XPhoneStopRingTone(rec, line);
    // The line is marked idle before XPhoneNextState is asked, so it no longer counts as ringing
    // there. Only a result of 0 releases the channel.
    rec->LineCSState[line] = CS_STATE_IDLE;
    if (XPhoneNextState(rec, line) == 0) {
        CallDataInit(&rec->PhyInfo);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
    }
}

// Looks for the released call by cid on every line, because the call that ended need not be the
// ringing one. A multi-line phone leaves the teardown to XPhoneRelPro for each match. Elsewhere
// only a match on the ringing line returns the channel to idle; a match on another line of a
// single-account phone just informs the LCM.
void RingRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t ringLine)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        // A message cid of -1 matches nothing, not even a line record that also holds -1.
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        if (line != ringLine || CallIsMultiLinePhone())
            continue;
        if (IsPhone == 1)
            SPhoneStopRingTone(rec);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
        KillCallRingingTimer(rec, line);
        // The acknowledgement is built from the line's record, so it has to go out before
        // BackToIdle resets the channel.
        CallCtlSendRelAck2Sip(rec, line);
        BackToIdle(rec, line);
        return;
    }
}

// Matches lines as RingRelease does, but the answer is a cancel acknowledgement that carries the
// SipInfo of the cancel message instead of the line's own, and the terminal's media is left alone.
void RingCancel(const P_CS_CANCEL_Struct *m, CallCtlDataStruct *rec, uint16_t ringLine)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsSingleAccountPhone())
            SPhoneStopRingTone(rec);
        else if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        if (line != ringLine || CallIsMultiLinePhone())
            continue;
        KillCallRingingTimer(rec, line);
        P_CS_SETUPACK_Struct ack{};
        ack.PhyInfo = rec->PhyInfo;
        ack.SipInfo = m->SipInfo;
        // Only the leading part of the structure is sent. PhyInfo and SipInfo must therefore stay
        // its first two members with no gap between them, or the receiver gets a truncated
        // SipInfo.
        CallSendMsg(EV_SIP_CALL_CANCEL_ACK, &ack, sizeof(PHY_INFO) + sizeof(SIP_INFO), SIPProPID);
        BackToIdle(rec, line);
        return;
    }
}

// The new INVITE takes the line's call record; the old call is released.
void Replace(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t line, bool answer)
{
    // The old call is saved before its record is overwritten below; the release message takes its
    // SipInfo from this copy, so it ends the old dialog and not the new one.
    rec->SavedCall = rec->CallSetup[line];
    CallReleaseTerm(rec, line);
    {
        CS_P_RELEASE_Struct rel{};
        rel.PhyInfo = rec->PhyInfo;
        rel.SipInfo = rec->SavedCall.SipInfo;
        CallSendMsg(EV_SIP_CALL_RELEASE, &rel, sizeof rel, SIPProPID);
    }
    // The fax state belongs to the old call. A leftover FaxStatus of 2 would make
    // TalkMediaConfirmed return before it connects the new call's voice path.
    rec->FaxStatus = rec->DetectedFaxTone = 0;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.SessionInfo = req->SessionInfo;
    cs.SipInfo = req->SipInfo;
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, req->PeerNumber, 40);
    // A request without media leaves the old call's MediaInfo in the record, and MediaValid 0
    // marks it as not coming from this request.
    if (req->MediaValid == 1) {
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &req->MediaInfo);
        cs.MediaInfo = req->MediaInfo;
        cs.MediaValid = 1;
    } else {
        cs.MediaValid = 0;
    }
    if (IsPhone == 1)
        CallCopyText(cs.PeerName, sizeof cs.PeerName, req->PeerName, 64);
    // The talk state passes true and the new call is answered at once. The ring state passes
    // false: the caller gets a 180 and the LCM shows an incoming call that the user still has to
    // answer.
    if (answer) {
        CallCtlSendAnswer2Sip(rec, rec->TermId[line], line);
        return;
    }
    CallCtlSendSetupAck2Sip(rec, req, rec->PhyInfo.Chn, line, 180);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_INCOMING);
}

// Silences the DSP in both directions and disconnects the terminal before the hold request goes
// out, so no voice is sent while the far end is being told. holdType is handed on unchanged;
// TalkHold chooses between 11 and 12.
void HoldLine(CallCtlDataStruct *rec, uint16_t line, uint16_t holdType)
{
    CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
    CallSetState(rec, line, CALLS_STATE_HOLD);
    CallCtlSendHold2Sip(rec, rec->TermId[line], line, holdType);
    if (CallIsMultiLinePhone())
        CallMedia::ReqLineLedFlash(line, 1, 5);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_HELD);
}

void NotifyTalkRing(const P_CS_SETUP_Struct *m, CallCtlDataStruct *rec)
{
    if (IsPhone != 1)
        return;
    const uint16_t cur = rec->CurLineIndex;
    if (rec->LineCSState[cur] == CALLS_STATE_TALK && rec->HeldFlag[cur] != 1) {
        CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
        // The line's state is written directly instead of through HoldLine; this branch neither
        // disconnects the terminal nor writes CallState, because the channel is still ringing for
        // the other line.
        rec->SaveState[cur] = rec->LineCSState[cur] = CALLS_STATE_HOLD;
        CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, 11);
        if (CallIsMultiLinePhone())
            CallMedia::ReqLineLedFlash(cur, 1, 5);
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
    }
    NotifyAutoAnswerPro(m, rec, rec->PhyInfo.Chn, RingLine(rec));
}

void RingTimeOut(const PHY_INFO &phy, CallCtlDataStruct *rec)
{
    const uint16_t line = phy.Line < CALL_MAX_LINE ? phy.Line : 0;
    const uint16_t chn = rec->PhyInfo.Chn;
    const int aid = GetCurSelectAid(rec, chn, line);
    // The timer has already expired, so its id is dropped and there is nothing to kill.
    rec->tid_CWRing[line] = CALL_NO_TIMER;
    if (IsPhone == 1)
        SPhoneStopRingTone(rec);
    // An account index outside 0 to 7, such as -1, uses the settings of account 0.
    const AccountInfoStruct &a = AccountInfo[aid >= 0 && aid < 8 ? aid : 0];
    // CallForwardType is a bit mask and the same value 4 is passed on as the move type. A mask of
    // 6 passes this test and also the test for 2 in TalkNewInvite.
    if ((a.CallForwardType & 4) != 0) {
        CallSetState(rec, line, CS_STATE_IDLE);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, rec->PhyInfo.Line);
        CallCtlSendMove2Sip(rec, &rec->CallSetup[line].SipInfo, 4, line);
        CallDataInit(&rec->PhyInfo);
        return;
    }
    // Here the call is neither rejected nor released: only the ring tone and the timer id have
    // changed, and the line keeps its state.
    if (a.RecordFlag == 1)
        return;
    CallSetState(rec, line, CS_STATE_IDLE);
    CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, rec->PhyInfo.Line);
    P_CS_SETUP_Struct rej{};
    rej.PhyInfo = rec->PhyInfo;
    // The reject copies the identity of the call on the timed-out line, and it is sent before
    // CallDataInit resets the channel.
    rej.SipInfo = rec->CallSetup[line].SipInfo;
    CallSendMsg(EV_SIP_CALL_REJECT_TIMEOUT, &rej, sizeof rej, SIPProPID);
    if (IsPhone == 1)
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
    CallDataInit(&rec->PhyInfo);
}

void AutoAnswerDelay(CallCtlDataStruct *rec, uint16_t line)
{
    rec->tid_TrkVoiceDelay = CALL_NO_TIMER;
    // Either setting of channel 0 is enough to answer. With neither set the expiry has no effect
    // beyond clearing the timer id, and the call goes on ringing.
    if (CfgGetAutoAnswerFlag(0) != 1 && CfgGetAnswerViaCallInfoFlag(0) != 1)
        return;
    CallMedia::BSPOpenSpeaker();
    if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE)
        SetChnLedOn(0);
    if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C) {
        CurBLFKey = 0;
        CallMedia::StopLineLedFlash(0);
        CallMedia::SetLineLedStatus(0, CALLS_STATE_INITIATE);
    }
    RingAnswer(rec, line);
}

bool DoorPhone()
{
    return DeviceType == DEVICE_TYPE_RING_LED_PHONE_C || DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE;
}

} // namespace

// Handles one event for a ringing channel. The layout behind msg depends on the event, so each
// case casts it for itself and a new case must use the structure its sender fills in. Events
// without a case are reported through CallUnprocessedEd.
void CallStateRingLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const PHY_INFO *phy = reinterpret_cast<const PHY_INFO *>(msg);
    const uint16_t line = RingLine(rec);
    switch (event) {
    case EV_CALL_CID_PHASE:
        CallReqCIDEventPro(rec, rec->CallSetup[line].PeerNumber, rec->PhyInfo.Chn);
        return;
    // Taken without action so that key scans during ringing do not end up in the unprocessed
    // report.
    case EV_CALL_KEY_SCAN:
        return;
    case EV_L2_OFFHOOK:
        RingAnswer(rec, line);
        return;
    case EV_L2_KEY_MUTE_DEL:
    case EV_L2_KEY_CANCEL:
        // Only a phone can refuse the call this way. The branch sends the reject for the ringing
        // line but changes no line state and kills no ring timer.
        if (IsPhone == 1) {
            P_CS_SETUP_Struct rej{};
            rej.PhyInfo = rec->PhyInfo;
            rej.SipInfo = rec->CallSetup[line].SipInfo;
            CallSendMsg(EV_SIP_CALL_REJECT, &rej, sizeof rej, SIPProPID);
            if (CallIsSingleAccountPhone())
                SPhoneStopRingTone(rec);
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RING_UPDATE);
        }
        return;
    case EV_CALL_PROG_KEY:
        if (!DoorPhone())
            return;
        // The delay timer leads to AutoAnswerDelay, which would answer a second time after the key
        // has already answered the call.
        if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C)
            KillTrkVoiceDelayTimer(rec);
        RingAnswer(rec, line);
        return;
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
    case 439:
    case 448: {
        // For these events Line holds the number of the pressed key, not a call line. A key
        // without attributes gives a null number, which RingForward ignores.
        const DssKeyAttrStruct *key = GetDssKeyAttr(phy->Line);
        RingForward(rec, line, key != nullptr ? key->Value : nullptr, false);
        return;
    }
    case 486:
        XPhoneLineSwitchPro(rec, 486, rec->CurLineIndex, rec->LcmLineIndex);
        return;
    case EV_CALL_FORWARD_NUMBER: {
        const auto *fwd = reinterpret_cast<const CallForwardStruct *>(msg);
        // The message field may be filled to its last byte without a terminator, so the local
        // buffer is one byte longer than the field.
        char number[sizeof fwd->Number + 1];
        CallCopyText(number, sizeof number, fwd->Number, sizeof fwd->Number);
        RingForward(rec, line, number, true);
        return;
    }
    case 488:
        // Both the line and the channel must still be ringing; otherwise the tone being stopped
        // could belong to something else.
        if (rec->LineCSState[line] == CS_STATE_RING && rec->CallState == CS_STATE_RING) {
            rec->RingId[line] =
                static_cast<uint16_t>(CfgGetRingId(rec->Line2Aid[line], rec->CallSetup[line].PeerNumber));
            // The ring id is worked out again from the account and the caller's number to know
            // which tone to stop. An id from 1 up to the highest loaded index is a loaded ring
            // tone; 0 or a higher id means DSP tone 37 is the one to stop.
            if (rec->RingId[line] != 0 && rec->RingId[line] <= CallMedia::MSGetMaxLoadedRingIndex())
                CallMedia::MSReqStopRingTone(rec->TermId[line]);
            else
                CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 37);
        }
        return;
    case EV_P_CS_RELEASE:
        RingRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, line);
        return;
    case EV_CALL_CANCEL:
        RingCancel(reinterpret_cast<const P_CS_CANCEL_Struct *>(msg), rec, line);
        return;
    case EV_CALL_SETUP_REPLACES:
        Replace(reinterpret_cast<const P_CS_SETUP_Struct *>(msg), rec, line, false);
        return;
    case EV_CALL_NOTIFY_TALK:
        NotifyTalkRing(reinterpret_cast<const P_CS_SETUP_Struct *>(msg), rec);
        return;
    case EV_CALL_TIMER_STUTTER:
        // On other devices this timer event is dropped without a report.
        if (DoorPhone())
            AutoAnswerDelay(rec, line);
        return;
    case EV_CALL_TIMER_CID_DTMF:
        CidSendDtmfTimerPro(rec);
        return;
    case EV_CALL_TIMER_RING:
        RingTimeOut(*phy, rec);
        return;
    case EV_CALL_TIMER_CW_TONE:
        zv_printf("Callctl:%d=============WAITING TONE TIME OUT==============\n", rec->PhyInfo.Chn);
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 31);
        KillCallWaitingToneTimer(rec);
        return;
    default:
        CallUnprocessedEd(rec, event, "CS_STATE_RING!");
    }
}

// ---- 100 ------------------------------------------------------------------------

namespace
{

// Applies the confirmed media to lines whose did matches the message. A match on another line only
// updates that line and the scan goes on; the DSP is touched only when the current line matches.
void TalkMediaConfirmed(const CS_P_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t cur = rec->CurLineIndex;
    bool matched = false;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (rec->CallSetup[line].SipInfo.did != m->SipInfo.did)
            continue;
        Call200AckMediaPro(m, rec, line);
        if (line == cur) {
            matched = true;
            break;
        }
    }
    if (!matched)
        return;
    const uint16_t chn = rec->PhyInfo.Chn;
    // Returning here keeps the direction calls below from switching sending back on for a muted
    // line.
    if (IsPhone == 1 && rec->MuteFlag[cur] == 1) {
        CallMedia::MSDspStopSend(chn);
        ActionURLReq(23, nullptr, nullptr, nullptr, nullptr, nullptr, rec->CallSetup[cur].SipInfo.did);
        return;
    }
    // FaxStatus 2 is the T.38 state set in TalkReInviteAnswer. Reconnecting voice here would undo
    // the T.38 send and receive mode.
    if (rec->FaxStatus == 2)
        return;
    // For AudioType 0, Direct 1 means receive only and Direct 2 means send only. Other Direct
    // values and other audio types run in both directions.
    const MEDIA_INFO &media = rec->CallSetup[cur].MediaInfo;
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[cur], &media);
    // The ACK of a far end's hold must not start sending to it again: voice
    // keeps the direction its last offer asked for.
    if (media.AudioType == 0 && media.Direct == 1)
        CallMedia::MSDspSetOnlyRev(chn);
    else if (media.AudioType == 0 && media.Direct == 2)
        CallMedia::MSDspSetOnlySend(chn);
    else
        CallMedia::MSDspSetSendRev(chn);
}

// Decides in a fixed order what a new INVITE during a call means: a repeat for the current dialog
// is answered again, an account with forwarding bit 2 redirects it, a free other line takes it as
// a waiting call, and what remains is rejected. The current call goes on in each case.
void TalkNewInvite(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = rec->CurLineIndex;
    const uint16_t other = static_cast<uint16_t>((cur ^ 1) & 1);
    CS_P_SETUP_Struct &cs = rec->CallSetup[cur];
    // The same did means a new offer within the running call, so the record keeps its SipInfo and
    // only media and session data are replaced before the answer.
    if (req->SipInfo.did == cs.SipInfo.did) {
        cs.MediaInfo = req->MediaInfo;
        cs.SessionInfo = req->SessionInfo;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[cur], &cs.MediaInfo);
        CallCtlSendAnswer2Sip(rec, rec->TermId[cur], cur);
        return;
    }
    const int aid = req->SipInfo.aid;
    // Tested before call waiting, so an account with this bit set never gets a waiting call. No
    // line has taken the call, and 255 stands in the move where a line index would otherwise be.
    if (aid >= 0 && aid < 8 && (AccountInfo[aid].CallForwardType & 2) != 0) {
        CallCtlSendMove2Sip(rec, &req->SipInfo, 2, 255);
        return;
    }
    CS_P_SETUP_Struct &o = rec->CallSetup[other];
    const bool autoAnswer = IsPhone == 1 && req->AutoAnswer != 0;
    // The other line can take the call when it is free, with did -1, or when it already holds this
    // same did, as with a repeated INVITE. A request for auto-answer on a phone does not wait and
    // is rejected below.
    if (CfgGetDisbleCallWait(chn) != 1 && !autoAnswer &&
        (req->SipInfo.did == o.SipInfo.did || o.SipInfo.did == -1)) {
        CallMedia::MSCreateNewSrtpKey(rec->TermId[other]);
        o.SipInfo = req->SipInfo;
        o.SessionInfo = req->SessionInfo;
        CallCopyText(o.PeerNumber, sizeof o.PeerNumber, req->PeerNumber, 40);
        if (req->PeerName[0] != '\0')
            CallCopyText(o.PeerName, sizeof o.PeerName, req->PeerName, 40);
        if (req->MediaValid == 1) {
            CallMedia::MSTermSetLocalMediaInfo(rec->TermId[other], &req->MediaInfo);
            o.MediaInfo = req->MediaInfo;
            o.MediaValid = 1;
        } else {
            o.MediaValid = 0;
        }
        // The tone, its timer and the waiting call's ring timer all depend on this setting, while
        // the 180 below is sent either way.
        if (CfgGetDisbleCallWaitTone(chn) != 1) {
            CallMedia::MSDspSetSendRev(chn);
            CallMedia::MSDspReqPlayTone(chn, 39);
            // The tone timer carries the current line, whose user hears the tone. The ring timer
            // below carries the other line, so that its expiry identifies the waiting call.
            rec->tid_CWTone = CallSetTimer(40, 4, PHY_INFO{chn, cur});
            rec->CWToneFlag = 17;
            rec->tid_CWRing[other] = CallSetTimer(9000, 3, PHY_INFO{chn, other});
        }
        CallCtlSendSetupAck2Sip(rec, req, chn, other, 180);
        // 0 marks a waiting call that came in over SIP; TalkPstnCallWaiting sets 1 for one from
        // the PSTN.
        rec->CallWaitFrom = 0;
        rec->CallState = CALL_STATE_NS_CW;
        rec->SaveState[cur] = CALL_STATE_NS_CW;
        return;
    }
    zv_printf("CallCtl: Chn %d, can not call-waiting\n", chn);
    // The request itself is sent back as the reject, so it carries the new caller's identity and
    // not that of the running call.
    CallSendMsg(EV_SIP_CALL_REJECT, req, sizeof *req, SIPProPID);
}

void TalkReInviteAnswer(const P_CS_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    if (cs.SipInfo.did != m->SipInfo.did)
        return;
    cs.SipInfo = m->SipInfo;
    cs.SessionInfo = m->SessionInfo;
    if (m->MediaValid == 1) {
        cs.MediaInfo = m->MediaInfo;
        // FaxStatus 1 means the call already runs as T.30, so the audio type is put back to 1
        // before the media reaches the terminal; a plain copy of the answer would lose it.
        if (rec->FaxStatus == 1)
            cs.MediaInfo.AudioType = 1;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo);
        cs.MediaValid = 1;
    }
    // Also runs when the answer brought no valid media, and then uses the MediaInfo already in the
    // record.
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &cs.MediaInfo);
    if (m->MediaInfo.CodecType == 138) {
        // For codec type 138 the fax mode decides the path. A nonzero mode keeps the fax in the
        // audio stream as T.30, with codec type 8 set locally and FaxStatus 1; zero switches the
        // DSP to T.38 with FaxStatus 2.
        if (CfgGetFaxMode(chn) != 0) {
            MEDIA_INFO local = CallLocalMedia(rec->TermId[line], chn);
            local.AudioType = 1;
            local.Interval = 2;
            local.CodecType = 8;
            CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &local);
            cs.MediaInfo.AudioType = 1;
            CallMedia::MSDspDisableEC(chn);
            CallMedia::MSDspSetSendRev(chn);
            rec->FaxStatus = 1;
            zv_printf("CallCtl: Chn %d Enter T.30 status\n", chn);
        } else {
            // The test above reads the message, whose media is copied only when MediaValid is 1,
            // so the codec type is written here to have the record agree in both cases.
            cs.MediaInfo.CodecType = 138;
            rec->FaxStatus = 2;
            CallMedia::MSDspSetT38SendRev(chn);
            // Detection is switched on here and off again in FaxEnd, which brings the call back to
            // voice when the DCN is reported.
            CallMedia::SetDetectDCNFlag(chn, 1);
            zv_printf("CallCtl: Chn %d Enter T.38 status\n", chn);
        }
    } else {
        CallMedia::MSDspSetSendRev(chn);
    }
    if (cs.SessionInfo.NeedFresh == 1)
        SetSessionTimer(rec, line);
}

// Matches the far end's release by cid, as RingRelease does. On a multi-line phone XPhoneRelPro
// does the work; elsewhere only a match on the current line ends the call, and a waiting or held
// call on another line leaves it running.
void TalkRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    zv_printf("CallCtl:%d=======CallStateTalkLeaf:EV_P_CS_RELEASE=======\n", chn);
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        if (line != rec->CurLineIndex || CallIsMultiLinePhone())
            continue;
        CallCtlSendRelAck2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        // A nonzero port type takes the release path for a local user. For zero the call's other
        // side is handled by the FXO task, which is told with message 307.
        if (Fxs_or_Fxo[chn] != 0) {
            CallSingleReleaseOrIdle(rec, line);
            if (PolarityPort(chn))
                CallMedia::CtrlPolority(chn, 0);
        } else {
            const PHY_INFO phy{chn, line};
            CallSendMsg(307, &phy, sizeof phy, FXOCallPID);
        }
        // Follows both branches, so the terminal and the session timer are freed for either port
        // type.
        CallReleaseTerm(rec, line);
        KillSessionTimer(rec, line);
        return;
    }
}

// Mode 0 is an attended transfer, 1 a blind transfer and 2 a new call; any other mode is only
// logged. The text in what is used as a format string and must take exactly two integers, the key
// and then the mode.
void TalkKeyTransfer(CallCtlDataStruct *rec, uint16_t key, const char *what)
{
    const int mode = CfgGetDssKeyTranMode();
    zv_printf(what, key, mode);
    if (mode == 0)
        XPhoneDssKeyAttendTranPro(rec, key);
    else if (mode == 1)
        XPhoneDssKeyBlindTranPro(rec, key);
    else if (mode == 2)
        XPhoneDssKeyNewCallPro(rec, key);
}

// The limit is 41 characters: a target of 41 is followed and one of 42 is refused. On acceptance
// the old call is saved before its terminal is released, and ReferCallPro runs last.
void TalkRefer(const P_CS_REFER_Struct *refer, CallCtlDataStruct *rec)
{
    const uint16_t line = rec->CurLineIndex;
    // A target that does not fit the call record would call another number:
    // refuse the REFER and keep the call.
    if (strnlen(refer->ReferTo, sizeof refer->ReferTo) > 41) {
        CS_P_NOTIFY_Struct n{};
        n.PhyInfo = {rec->PhyInfo.Chn, line};
        n.SipInfo = refer->SipInfo;
        // 503 reports the transfer as failed to the party that sent the REFER.
        n.Status = 503;
        CallSendMsg(EV_SIP_CALL_NOTIFY, &n, sizeof n, SIPProPID);
        return;
    }
    rec->SavedCall = rec->CallSetup[line];
    CallReleaseTerm(rec, line);
    ReferCallPro(refer, rec);
}

void RecordKey(const PHY_INFO *phy, CallCtlDataStruct *rec)
{
    const uint16_t cur = rec->CurLineIndex;
    // Each press toggles the flag: from 0 it becomes 1 and on_off asks for recording, from 1 it
    // goes back to 0 and asks to stop. The flag changes with the request, without waiting for an
    // answer.
    const bool on = rec->RecordFlag[cur] == 0;
    rec->RecordFlag[cur] = on ? 1 : 0;
    CS_P_RECORD_INFO_Struct req{};
    // Line is the key number here; the call is identified by the did of the current line.
    req.PhyInfo = {0, phy->Line};
    req.SipInfo.did = rec->CallSetup[cur].SipInfo.did;
    req.SipInfo.aid = GetCurSelectAid(rec, rec->PhyInfo.Chn, cur);
    req.on_off = on ? 1 : 0;
    CallSendMsg(EV_SIP_CALL_RECORD_INFO, &req, sizeof req, SIPProPID);
}

void FaxEnd(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    CallMedia::SetDetectDCNFlag(chn, 0);
    CallCtlSendReSetup2Sip(rec, 0);
    CallMedia::MSDspSetSendRev(chn);
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[0], &rec->CallSetup[0].MediaInfo);
    zv_printf("CallCtl: Chn %d Detect DCN, out of FAX status\n", chn);
    rec->FaxStatus = 0;
}

} // namespace

namespace
{

// One event of the talk state: the message, the call and its current line.
struct TalkEv {
    BYTE *msg;
    CallCtlDataStruct *rec;
    uint16_t event;
    // chn and line are copied when the event is dispatched; a handler that switches lines still
    // sees the old line here.
    uint16_t chn;
    uint16_t line;
};

// One row of the talk state: its events and what they do (no action: the
// event is taken and dropped). An event without a row is unprocessed.
struct TalkRow {
    // A row holds at most four events, and the slots not filled in are 0. The lookup skips zeros,
    // so event 0 can never match a row.
    std::array<uint16_t, 4> events; // 0 ends the list
    void (*act)(TalkEv &);
};

const PHY_INFO *PhyOf(const TalkEv &e)
{
    return reinterpret_cast<const PHY_INFO *>(e.msg);
}

void TalkDigit(TalkEv &e)
{
    CallCtlSendDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(e.msg), e.rec);
}

void TalkKeyScan(TalkEv &e)
{
    // Outside this condition a key scan is dropped without a report.
    if (IsPhone == 1 && DtmfSendingFlag != 0)
        PhoneSendingDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(e.msg), e.rec, 0);
}

// The order matters: a waiting lifeline ring swallows the flash first, then a channel set to
// report flashes sends it to SIP even when the line is held. Only after that does a held line
// ignore it, and otherwise the flash acts as the transfer key.
void TalkFlash(TalkEv &e)
{
    if (LifeLineDevice(e.chn) && LifeLineRing_waitting == 1)
        return;
    if (CfgGetSendFlashEventFlag(e.chn) == 1) {
        SendFlashEvent2Sip(e.rec);
        return;
    }
    if (e.rec->HeldFlag[e.line] == 1)
        return;
    e.rec->C_Caller_Callee = 0;
    TalkLeafTranConfPro(e.rec, EV_L2_KEY_TRANSFER);
}

void TalkHold(TalkEv &e)
{
    if (e.rec->HeldFlag[e.line] == 1)
        return;
    uint16_t holdType = 11;
    // Only event 460 on an SCA key asks for the private hold, type 12; the other hold events in
    // this row use 11.
    if (e.event == 460 && IsSCAKey(e.line) == 1) {
        zv_printf("CallCtl: aid %d, Line %d, Private Hold\n", GetCurSelectAid(e.rec, e.chn, e.line), e.line);
        holdType = 12;
    }
    HoldLine(e.rec, e.line, holdType);
}

void TalkTransferOrConf(TalkEv &e)
{
    if (e.rec->HeldFlag[e.line] != 1)
        TalkLeafTranConfPro(e.rec, e.event);
}

void TalkOnHook(TalkEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t line = e.line;
    CallReleaseTerm(rec, line);
    CallCtlSendRel2Sip(rec, line);
    // The channel waits in the on-hook state for the release to be confirmed, which
    // CallStateOnHookLeaf handles, while the line itself is already idle.
    rec->CallState = CS_STATE_ONHOOK;
    rec->SaveState[line] = CS_STATE_ONHOOK;
    rec->LineCSState[line] = CS_STATE_IDLE;
    CallSendPhy2L2(EV_L2_CALL_RELEASE, e.chn, line);
    KillSessionTimer(rec, line);
    if (CallIsSingleAccountPhone())
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
}

void TalkPstnCallWaiting(TalkEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t chn = e.chn, line = e.line;
    // The call is ignored when call waiting is off, when special feature 107 is set, or when fewer
    // than 3 rings are configured.
    if (CfgGetDisbleCallWait(chn) == 1 || CfgGetSpecialFeature(chn) == 107 || CfgGetFxoRingCounts() < 3)
        return;
    zv_printf("CallCtl: Chn %d, call from PSTN, call-wait\n", chn);
    CallMedia::MSDspSetSendRev(chn);
    CallMedia::MSDspReqPlayTone(chn, 39);
    rec->tid_CWTone = CallSetTimer(40, 4, PHY_INFO{chn, line});
    rec->tid_CWRing[(line ^ 1) & 1] =
        CallSetTimer(9000, 3, PHY_INFO{chn, static_cast<uint16_t>((line ^ 1) & 1)});
    rec->CWToneFlag = 17;
    rec->CallWaitFrom = 1;
    rec->CallState = CALL_STATE_NS_CW;
}

void TalkLifeLineRingEnd(TalkEv &e)
{
    // These events mean something in the talk state only on a lifeline device; elsewhere they are
    // reported as unprocessed.
    if (!LifeLineDevice(e.chn)) {
        CallUnprocessed(e.rec, e.event, "CALLS_STATE_TALK!");
        return;
    }
    CallMedia::MSDspReqStopTone(e.chn, 34);
    KillCallWaitToneTimer(e.rec);
    e.rec->tid_CWRing[0] = CALL_NO_TIMER;
}

void TalkFaxEnd(TalkEv &e)
{
    FaxEnd(e.rec);
}

void TalkLifeLineRing(TalkEv &e)
{
    if (!LifeLineDevice(e.chn))
        return;
    CallMedia::MSDspReqPlayTone(e.chn, 34);
    e.rec->tid_CWTone = CallSetTimer(90, 4, PHY_INFO{e.chn, e.line});
    e.rec->CWToneFlag = 0;
    // The lifeline ring is tracked in slot 0 whatever the current line is, and TalkLifeLineRingEnd
    // clears the same slot.
    e.rec->tid_CWRing[0] = CallSetTimer(9000, 3, PHY_INFO{e.chn, 0});
}

void TalkToneDetected(TalkEv &e)
{
    TalkFaxTonePro(e.msg, e.rec);
}

void TalkBlfKey(TalkEv &e)
{
    TalkKeyTransfer(e.rec, PhyOf(e)->Line,
                    "CallCtl: BLF or BLFList or SpeedDial DssKey, KeyNo %d, Transfer Mode %d\n");
}

void TalkBlindTransferKey(TalkEv &e)
{
    XPhoneDssKeyBlindTranPro(e.rec, PhyOf(e)->Line);
}

void TalkTransferKey(TalkEv &e)
{
    TalkKeyTransfer(e.rec, PhyOf(e)->Line,
                    "CallCtl: receive DSS_Transfer_KeyEvent, KeyNo %d, Transfer Mode %d\n");
}

void TalkRecordKey(TalkEv &e)
{
    RecordKey(PhyOf(e), e.rec);
}

void TalkUrlRecordKey(TalkEv &e)
{
    XPhoneURLKeyPro(e.msg, 1);
}

void TalkMediaAck(TalkEv &e)
{
    TalkMediaConfirmed(reinterpret_cast<const CS_P_ANSWER_Struct *>(e.msg), e.rec);
}

void TalkSetup(TalkEv &e)
{
    TalkNewInvite(reinterpret_cast<const P_CS_SETUP_Struct *>(e.msg), e.rec);
}

void TalkAnswer(TalkEv &e)
{
    TalkReInviteAnswer(reinterpret_cast<const P_CS_ANSWER_Struct *>(e.msg), e.rec);
}

void TalkReleaseMsg(TalkEv &e)
{
    TalkRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(e.msg), e.rec);
}

void TalkReSetup(TalkEv &e)
{
    // The re-INVITE of the far end is handled in TalkReinvitePro; TalkAnswer takes the answers to
    // our own.
    TalkReinvitePro(reinterpret_cast<const P_CS_SETUP_Struct *>(e.msg), e.rec);
}

void TalkReferMsg(TalkEv &e)
{
    TalkRefer(reinterpret_cast<const P_CS_REFER_Struct *>(e.msg), e.rec);
}

void TalkReplaces(TalkEv &e)
{
    Replace(reinterpret_cast<const P_CS_SETUP_Struct *>(e.msg), e.rec, e.line, true);
}

void TalkNotifyTalk(TalkEv &e)
{
    const auto *m = reinterpret_cast<const P_CS_SETUP_Struct *>(e.msg);
    if (m->SipInfo.cid == -1 || IsPhone != 1)
        return;
    // Without a matching cid the target stays the current line. If several lines match, the last
    // one wins.
    uint16_t target = e.line;
    for (uint16_t l = 0; l < CALL_MAX_LINE; ++l)
        if (e.rec->CallSetup[l].SipInfo.cid == m->SipInfo.cid)
            target = l;
    XPhoneLineSwitchPro(e.rec, EV_CALL_NOTIFY_TALK, e.line, target);
}

void TalkCallWaitingToneOver(TalkEv &e)
{
    // A multi-line phone stops tone 31 and its timer, and a lifeline device goes through
    // CallWaitToneTimerPro. Other devices drop the event.
    if (CallIsMultiLinePhone()) {
        zv_printf("Callctl:%d=============WAITING TONE TIME OUT==============\n", e.chn);
        CallMedia::MSDspReqStopTone(e.chn, 31);
        KillCallWaitingToneTimer(e.rec);
    } else if (LifeLineDevice(e.chn)) {
        CallWaitToneTimerPro(e.rec);
    }
}

// The first row that lists an event wins, so an event belongs in one row only. Add events that are
// expected but need no action to the row with nullptr, or they are reported as unprocessed.
constexpr TalkRow kTalkRows[] = {
    {{EV_L2_DIGIT}, TalkDigit},
    {{EV_CALL_KEY_SCAN}, TalkKeyScan},
    {{EV_L2_FLASH}, TalkFlash},
    {{EV_L2_KEY_HOLD, 459, 460, EV_CALL_NOTIFY_HOLD}, TalkHold},
    {{EV_L2_KEY_TRANSFER, EV_L2_KEY_CONF}, TalkTransferOrConf},
    {{EV_L2_ONHOOK}, TalkOnHook},
    {{311}, TalkPstnCallWaiting},
    {{319, EV_CALL_TIMER_RING}, TalkLifeLineRingEnd},
    {{EV_CALL_FAX_DCN}, TalkFaxEnd},
    {{352}, TalkLifeLineRing},
    {{EV_CALL_TONE_DETECTED}, TalkToneDetected},
    {{EV_CALL_PROG_KEY, EV_CALL_FAX_REINVITE_SENT, EV_CALL_T38_REINVITE_SENT}, nullptr},
    {{433, EV_L2_DSS_BLF, EV_L2_DSS_BLFLIST}, TalkBlfKey},
    {{439}, TalkBlindTransferKey},
    {{449}, TalkTransferKey},
    {{455}, TalkRecordKey},
    {{EV_L2_DSS_URLRECORD}, TalkUrlRecordKey},
    {{EV_CALL_ACK_MEDIA, EV_CALL_RESETUP_SENT}, TalkMediaAck},
    {{EV_CALL_SETUP}, TalkSetup},
    {{EV_CALL_ANSWER}, TalkAnswer},
    {{EV_P_CS_RELEASE}, TalkReleaseMsg},
    {{EV_CALL_RESETUP}, TalkReSetup},
    {{EV_CALL_REFER}, TalkReferMsg},
    {{EV_CALL_SETUP_REPLACES}, TalkReplaces},
    {{EV_CALL_NOTIFY_TALK}, TalkNotifyTalk},
    {{EV_CALL_TIMER_CW_TONE}, TalkCallWaitingToneOver},
};

} // namespace

void CallStateTalkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    TalkEv e{msg, rec, event, rec->PhyInfo.Chn, rec->CurLineIndex};
    for (const TalkRow &r : kTalkRows)
        for (uint16_t ev : r.events)
            if (ev != 0 && ev == event) {
                // A row without an action still ends the search, which keeps its events out of the
                // report below.
                if (r.act)
                    r.act(e);
                return;
            }
    CallUnprocessed(rec, event, "CALLS_STATE_TALK!");
}

// ---- 101, 102 -------------------------------------------------------------------

void CallStateOnHookLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = rec->CurLineIndex;
    switch (event) {
    case EV_L2_ONHOOK:
        // The user hung up with no confirmation in yet: the call is cancelled towards SIP and the
        // channel freed at once.
        CallCtlSendCancel2Sip(rec, cur);
        CallSetState(rec, cur, CS_STATE_IDLE);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, cur);
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RELEASED);
        return;
    case EV_CALL_RELEASE_DONE:
    case EV_CALL_ONHOOK_REL:
    case EV_P_CS_RELEASE: {
        // The three events share the P_CS_RELEASE_Struct layout. A cid that belongs to no line
        // gives a negative result and the message is dropped.
        const int found = CallLineOfCid(rec, reinterpret_cast<const P_CS_RELEASE_Struct *>(msg)->SipInfo.cid);
        if (found < 0)
            return;
        const uint16_t l = static_cast<uint16_t>(found);
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, l);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, l, EV_LCM_CALL_ENDED);
        // The end of a call on another line has been reported above, but the current line still
        // waits for its own confirmation.
        if (l != cur)
            return;
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[l]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[l]);
        if (l != 0) {
            CallCtlSendRel2Sip(rec, static_cast<uint16_t>(l - 1));
            if (CallIsMultiLinePhone())
                XPhoneRelPro(rec, static_cast<uint16_t>(l - 1));
        }
        CallDataInit(&rec->PhyInfo);
        CallSetState(rec, l, CS_STATE_IDLE);
        return;
    }
    case NOTIFY_200: {
        const auto *m = reinterpret_cast<const P_CS_NOTIFY_Struct *>(msg);
        if (IsPhone == 1) {
            zv_printf("CallCtl: Rev NOTIFY_200!!!\n");
            // No return after a match: each line with this cid gets a BYE and is released.
            for (uint16_t l = 0; l < CALL_MAX_LINE; ++l) {
                if (m->SipInfo.cid == -1 || rec->CallSetup[l].SipInfo.cid != m->SipInfo.cid)
                    continue;
                zv_printf("CallCtl: Line %d Transfer Success, Send BYE to Peer!!!\n", l);
                CallSendEvent2Lcm(rec, l, EV_LCM_CALL_RELEASED);
                CallCtlSendRel2Sip(rec, l);
                XPhoneRelPro(rec, l);
            }
        } else {
            CallCtlSendRel2Sip(rec, cur);
            CallCtlSendRel2Sip(rec, static_cast<uint16_t>((cur ^ 1) & 1));
        }
        return;
    }
    default:
        CallUnprocessed(rec, event, "CS_STATE_ONHOOK!");
    }
}

void CallStateWaitOnHookLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    switch (event) {
    case EV_L2_ONHOOK:
        SPhone_FXS_RelPro(rec, rec->CurLineIndex);
        return;
    case 304:
    case 308:
        // The channel and line are read from PhyInfo before CallDataInit is given it.
        CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
        CallDataInit(&rec->PhyInfo);
        // Set after CallDataInit, so the channel ends up idle whatever state the reset leaves.
        rec->CallState = CS_STATE_IDLE;
        return;
    default:
        CallUnprocessed(rec, event, "CALL_STATE_WAIT_ONHOOK");
    }
}
