// Requests to the SIP process, messages to the line process, ring tones and
// digits to the network.
#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// ZVDigit2DTMFCode is the media server's (MS/ms_rfc2833.cpp).

int CallMediaAid(const CallCtlDataStruct *rec)
{
    // On devices other than multi-line phones the channel number doubles as the account number, so
    // channel 1 uses account 1.
    return CallIsMultiLinePhone() ? rec->CurSelectAid : rec->PhyInfo.Chn;
}

MEDIA_INFO CallLocalMedia(uint32_t tid, int aid)
{
    // Zeroed first, so a field the media server leaves alone goes out as 0 rather than stack
    // contents.
    MEDIA_INFO m{};
    CallMedia::MSTermGetLocalMediaInfo(tid, &m, aid);
    return m;
}

void CallSendPhy2L2(uint16_t event, uint16_t Chn, uint16_t Line)
{
    const PHY_INFO phy{Chn, Line};
    CallSendMsg(event, &phy, sizeof phy, FXSCallPID);
}

void CallCtlSendAnswer2Sip(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Line)
{
    // The dialog ids and the agreed audio type come from the line's stored setup, so
    // CallSetup[Line] must be filled before an answer is sent.
    const CS_P_SETUP_Struct &cs = rec->CallSetup[Line];
    CS_P_ANSWER_Struct req{};
    req.PhyInfo = rec->PhyInfo;
    req.SipInfo = cs.SipInfo;
    req.MediaInfo = CallLocalMedia(TermId, CallMediaAid(rec));
    // The local query replaces the whole media record, so the type agreed for the call is written
    // back after it. In the reverse order the agreed type would be lost.
    req.MediaInfo.AudioType = cs.MediaInfo.AudioType;
    req.MediaValid = cs.MediaValid;
    CallSendMsg(EV_SIP_CALL_ANSWER, &req, sizeof req, SIPProPID);
}

void CallCtlSendSetupAck2Sip(CallCtlDataStruct *rec, const P_CS_SETUP_Struct *in, uint16_t Chn, uint16_t Line,
                             uint16_t Status)
{
    CS_P_SETUPACK_Struct req{};
    req.PhyInfo = {Chn, Line};
    req.SipInfo = in->SipInfo;
    req.NeedEarly = in->SessionInfo.NeedEarly;
    req.Need100rel = in->SessionInfo.Need100rel;
    req.Status = Status;
    // Only status 183 carries media. With another status, such as 180, MediaInfo stays all zero
    // and TermId[Line] is not used.
    if (Status == 183) {
        req.MediaInfo = CallLocalMedia(rec->TermId[Line], CallMediaAid(rec));
        req.MediaInfo.AudioType = rec->CallSetup[Line].MediaInfo.AudioType;
    }
    CallSendMsg(EV_SIP_CALL_SETUPACK, &req, sizeof req, SIPProPID);
}

void CallCtlSendReSetup2Sip(CallCtlDataStruct *rec, uint16_t Line)
{
    // Works on a copy, so the fresh local media and the direction set below do not alter the
    // stored setup of the line.
    CS_P_SETUP_Struct req = rec->CallSetup[Line];
    // Saved before the next line overwrites the media record that holds it.
    const uint16_t audio = req.MediaInfo.AudioType;
    req.MediaInfo = CallLocalMedia(rec->TermId[Line], CallMediaAid(rec));
    req.MediaInfo.AudioType = audio;
    req.MediaInfo.Direct = 3;
    CallSendMsg(EV_SIP_CALL_RESETUP, &req, sizeof req, SIPProPID);
}

void CallCtlSendHold2Sip(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Line, uint16_t HoldType)
{
    const CS_P_SETUP_Struct &cs = rec->CallSetup[Line];
    CS_P_HOLD_Struct req{};
    req.PhyInfo = cs.PhyInfo;
    req.SipInfo = cs.SipInfo;
    req.MediaInfo = CallLocalMedia(TermId, CallIsMultiLinePhone() ? rec->CurSelectAid : 0);
    req.MediaInfo.AudioType = cs.MediaInfo.AudioType;
    // Hold sends direction 1, where CallCtlSendReSetup2Sip sends 3. Call200AckMediaPro takes a
    // direction of 3 in the stored media as the end of the held state.
    req.MediaInfo.Direct = 1;
    req.HoldType = HoldType;
    CallSendMsg(EV_SIP_CALL_HOLD, &req, sizeof req, SIPProPID);
}

namespace
{

// Release, its acknowledgement and cancel share one record layout and differ just in the event.
// The ids come from CallSetup[Line], so send before that setup is cleared or reused.
void SendIds(CallCtlDataStruct *rec, uint16_t Line, uint16_t event)
{
    CS_P_RELEASE_Struct req{};
    req.PhyInfo = rec->PhyInfo;
    req.SipInfo = rec->CallSetup[Line].SipInfo;
    CallSendMsg(event, &req, sizeof req, SIPProPID);
}

} // namespace

void CallCtlSendRel2Sip(CallCtlDataStruct *rec, uint16_t Line)
{
    SendIds(rec, Line, EV_SIP_CALL_RELEASE);
}
void CallCtlSendRelAck2Sip(CallCtlDataStruct *rec, uint16_t Line)
{
    SendIds(rec, Line, EV_SIP_CALL_RELEASE_ACK);
}
void CallCtlSendCancel2Sip(CallCtlDataStruct *rec, uint16_t Line)
{
    // A cid of -1 means the setup has no call id yet, so there is nothing to name in a cancel and
    // none is sent.
    if (rec->CallSetup[Line].SipInfo.cid != -1)
        SendIds(rec, Line, EV_SIP_CALL_CANCEL);
}

void CallCtlSendMove2Sip(CallCtlDataStruct *rec, const SIP_INFO *sip, uint16_t CFType, uint16_t Line)
{
    CS_P_MOVE_Struct req{};
    // Takes the line from the argument, since the forwarded call need not be on the line held in
    // rec->PhyInfo.
    req.PhyInfo = {rec->PhyInfo.Chn, Line};
    req.SipInfo = *sip;
    req.CallForwardType = CFType;
    CallSendMsg(EV_SIP_CALL_FORWARD, &req, sizeof req, SIPProPID);
}

void SendBindTran2Sever(CallCtlDataStruct *rec, const CS_P_SETUP_Struct *target)
{
    const uint16_t line = CallIsMultiLinePhone() ? rec->LcmLineIndex : (rec->CurLineIndex ^ 1);
    CS_P_REFER_Struct req{};
    req.PhyInfo = rec->PhyInfo;
    req.SipInfo = rec->CallSetup[line].SipInfo;
    req.Caller = rec->CallSetup[line];
    req.Callee = *target;
    CallSendMsg(EV_SIP_CALL_BLIND_TRANSFER, &req, sizeof req, SIPProPID);
    // Cleared once the request is out, so the record no longer counts as being in a transfer.
    rec->PhoneTransfer = 0;
}

void SendFlashEvent2Sip(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // Sent only by devices that are not phones and have SIP INFO enabled for the channel. In other
    // cases the flash is dropped without notice to the caller.
    if (IsPhone == 1 || CfgGetDTMFViaSipInfoFlag(chn) != 1)
        return;
    CS_P_DTMF_INFO_Struct req{};
    req.PhyInfo = rec->PhyInfo;
    req.SipInfo.did = rec->CallSetup[rec->CurLineIndex].SipInfo.did;
    req.SipInfo.aid = chn;
    // The number lies just past the sixteen DTMF keys, 0 to 15, so it cannot be mistaken for a
    // digit.
    req.Number = 16;
    req.Duration = 10;
    CallSendMsg(EV_SIP_CALL_DTMF_INFO, &req, sizeof req, SIPProPID);
}

namespace
{

uint8_t Rfc2833Code(uint16_t key)
{
    // The bound protects the table, which is indexed by keys 0 to 15. A larger key passes through
    // unchanged in its low eight bits, so 16 stays 16.
    return key < 16 ? ZVDigit2DTMFCode[key] : static_cast<uint8_t>(key);
}

bool Peer2833(int aid)
{
    // For server type 1 the account's own flag decides. With other types the peer is taken to
    // accept RFC 2833 events.
    return GetServerType(aid) != 1 || CfgGet_IfS2833_Flag(aid) == 1;
}

} // namespace

// Picks one path per digit: RFC 2833 events when the account asks for them and the peer takes
// them, otherwise a tone in the audio. The tone also stands in when 2833 is configured but the
// peer lacks it. With neither setting on, nothing is sent. Flag goes on to the media server, and a
// zero Flag also keeps the log line out.
void PhoneSendingDTMF2NetPro(const DTMFCodeStruct *dtmf, CallCtlDataStruct *rec, int Flag)
{
    const int aid = CallMediaAid(rec);
    const bool via2833 = CfgGetDTMFVia2833Flag(aid) == 1;
    if (via2833 && Peer2833(aid)) {
        CallMedia::MSSending2833CallBack(rec->TermId[rec->CurLineIndex], Rfc2833Code(dtmf->Number),
                                         dtmf->Duration, Flag);
        if (Flag != 0)
            zv_printf("CallCtl: DTMF %d, Duration %d, Send 2833 OK\n", Rfc2833Code(dtmf->Number),
                      dtmf->Duration);
    } else if (via2833 || CfgGetDTMFInAudioFlag(aid) == 1) {
        // The tone length grows with the key press and has a floor of 5: a Duration of 160 gives
        // 160 / 10 + 5 = 21, and 0 gives 5.
        CallMedia::MSDspReqPlayDTMFTone2Net(0, dtmf->Number, static_cast<uint16_t>(dtmf->Duration / 10 + 5));
    }
}

// Tries the paths in order: RFC 2833, tone in the audio, SIP INFO. On a phone with 2833 enabled
// the first block returns in every case, so SIP INFO is not used there even if it is enabled too.
// Other devices go straight to the SIP INFO test.
void CallCtlSendDTMF2NetPro(const DTMFCodeStruct *dtmf, CallCtlDataStruct *rec)
{
    const int aid = CallMediaAid(rec);
    const uint16_t line = rec->CurLineIndex;
    if (IsPhone == 1 && CfgGetDTMFVia2833Flag(aid) == 1) {
        if (Peer2833(aid)) {
            // With the line process's sending flag set, the digit goes through the call that takes
            // a Flag. The account is the same, so the same 2833 tests succeed there and no audio
            // tone results.
            if (DtmfSendingFlag != 0) {
                PhoneSendingDTMF2NetPro(dtmf, rec, 1);
                return;
            }
            // One key code a request, ended by a 0 byte.
            ReqSendDTMFStruct req{};
            req.tid = rec->TermId[line];
            req.sdn[0] = static_cast<uint8_t>(dtmf->Number);
            req.Duration = dtmf->Duration;
            // Preset to failure, so an acknowledgement the media server does not fill in is logged
            // as a failed send.
            SendDTMFAckStruct ack{-1};
            CallMedia::MSReqSend2833CallBack(&req, &ack);
            if (ack.Result == 0)
                zv_printf("CallCtl: DTMF %d, Duration %d, Send 2833 OK\n", Rfc2833Code(dtmf->Number),
                          dtmf->Duration);
            else
                zv_printf("CallCtl: DTMF %d, Send 2833 Fail\n", Rfc2833Code(dtmf->Number));
            return;
        }
        // While the sending flag is set the length follows the press, so a Duration of 200 gives
        // 25. Otherwise a fixed 20 is used.
        const uint16_t d = DtmfSendingFlag != 0 ? static_cast<uint16_t>(dtmf->Duration / 10 + 5) : 20;
        CallMedia::MSDspReqPlayDTMFTone2Net(0, dtmf->Number, d);
        return;
    }
    // While DtmfSendingFlag is set this path is skipped, and the digit goes out by SIP INFO if
    // that is enabled, or not at all.
    if (IsPhone == 1 && CfgGetDTMFInAudioFlag(aid) == 1 && DtmfSendingFlag == 0) {
        CallMedia::MSDspReqPlayDTMFTone2Net(0, dtmf->Number, static_cast<uint16_t>(dtmf->Duration / 10 + 5));
        return;
    }
    if (CfgGetDTMFViaSipInfoFlag(aid) == 1) {
        CS_P_DTMF_INFO_Struct req{};
        req.PhyInfo = {rec->PhyInfo.Chn, line};
        req.SipInfo.did = rec->CallSetup[line].SipInfo.did;
        req.SipInfo.aid = aid;
        req.Number = dtmf->Number;
        req.Duration = dtmf->Duration;
        CallSendMsg(EV_SIP_CALL_DTMF_INFO, &req, sizeof req, SIPProPID);
    }
}

void SendRingingEvent(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Chn, uint16_t Line)
{
    RingStruct ring{};
    ring.PhyInfo = rec->PhyInfo;
    // The ring is chosen by the caller's number, so PeerNumber must already be in the line's
    // setup.
    ring.RingId = static_cast<uint16_t>(CfgGetRingId(Chn, rec->CallSetup[Line].PeerNumber));
    ring.tid = TermId;
    CallSendMsg(EV_L2_CALL_RING, &ring, sizeof ring, FXSCallPID);
}

void SendRedialInfo2L2(const char *number, int aid, uint16_t Chn, uint16_t Line)
{
    RedialInfoStruct info{};
    info.DTMFInfo.PhyInfo = {Chn, Line};
    // Copies at most 40 characters plus the terminator. A null number leaves the zeroed text,
    // which gives length 0.
    if (number != nullptr)
        std::snprintf(info.DTMFInfo.Number, 41, "%.40s", number);
    // The length of what was copied: the line process must not read past it.
    info.DTMFInfo.len = static_cast<uint16_t>(std::strlen(info.DTMFInfo.Number));
    info.aid = aid;
    CallSendMsg(EV_L2_REDIAL_INFO, &info, sizeof info, FXSCallPID);
}

namespace
{

bool RingLedPhone()
{
    return DeviceType == DEVICE_TYPE_RING_LED_PHONE_A || DeviceType == DEVICE_TYPE_RING_LED_PHONE_B ||
           DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE || DeviceType == DEVICE_TYPE_RING_LED_PHONE_C;
}

} // namespace

// Applies to the one ring that reads out the caller's number. Each digit keeps its position, and
// other characters leave their slot as the caller set it: "12-3" gives 1, 2, untouched, 3. ToneCmd
// needs room for 16 entries, and longer numbers are cut there.
void Number2RingToneId(uint16_t RingId, const char *Number, uint16_t *ToneCmd)
{
    if (Number == nullptr || RingId != ReportCallId_RingIndex)
        return;
    for (int i = 0; i < 16 && Number[i] != '\0'; ++i)
        if (Number[i] >= '0' && Number[i] <= '9')
            ToneCmd[i] = static_cast<uint16_t>(Number[i] - '0');
}

// Plays a loaded ring file when RingId names one, and falls back to tone 37 when the id is 0, too
// high, the line is out of range or the media server refuses. The result is 0 either way, so it
// does not tell which one sounds.
int PlayRingToneReq(uint16_t Line, uint16_t RingId)
{
    zv_printf("CallCtl: Line %d Req Play RingTone\n", Line);
    CallMedia::BSPOpenRingSpeaker();
    if (RingLedPhone())
        ReqRingLedFlash();
    // Ends a fallback tone left from an earlier request, so it does not sound along with the ring
    // file.
    CallMedia::MSDspReqStopTone(0, 37);
    if (RingId != 0 && RingId <= CallMedia::MSGetMaxLoadedRingIndex() && Line < CALL_MAX_LINE) {
        // One slot for the ring, sixteen for digits and a last one that nothing writes after the
        // fill, so the list ends in 0xFFFF even with a full number.
        uint16_t cmd[18];
        for (auto &c : cmd)
            c = 0xFFFF;
        // Ring ids start at 1, so ring 1 becomes command 90.
        cmd[0] = static_cast<uint16_t>(RingId + 89);
        Number2RingToneId(RingId, CallCtlData[0].CallSetup[0].PeerNumber, &cmd[1]);
        if (CallMedia::MSReqPlayRingTone(CallCtlData[0].TermId[Line], cmd) == 0)
            return 0;
    }
    CallMedia::MSDspReqPlayTone(0, 37);
    return 0;
}

// Stops both the tone and the ring file, because PlayRingToneReq does not record which of the two
// it started. A line out of range stops just the tone, which protects the TermId index.
void StopRingToneReq(uint16_t Line)
{
    zv_printf("CallCtl: Line %d Req Stop RingTone\n", Line);
    CallMedia::MSDspReqStopTone(0, 37);
    if (Line < CALL_MAX_LINE)
        CallMedia::MSReqStopRingTone(CallCtlData[0].TermId[Line]);
    if (RingLedPhone())
        StopRingLedFlash();
}

namespace
{

void StopLineRing(CallCtlDataStruct *rec, uint16_t Line, int aid)
{
    // The ring is looked up again from the caller's number and decides which kind of sound to
    // stop. Call this before PeerNumber changes, or the lookup may pick the wrong kind.
    rec->RingId[Line] = static_cast<uint16_t>(CfgGetRingId(aid, rec->CallSetup[Line].PeerNumber));
    if (rec->RingId[Line] != 0 && rec->RingId[Line] <= CallMedia::MSGetMaxLoadedRingIndex())
        CallMedia::MSReqStopRingTone(rec->TermId[Line]);
    else
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 37);
    if (RingLedPhone())
        StopRingLedFlash();
}

} // namespace

void XPhoneStopRingTone(CallCtlDataStruct *rec, uint16_t Line)
{
    // Lamps of BLF and shared-line keys are left alone, and so are all lamps when there is no more
    // than one account.
    if (AidNums > 1 && !IsBLFKey(Line) && !IsSCAKey(Line)) {
        CallMedia::StopLineLedFlash(Line);
        CallMedia::SetLineLedStatus(Line, 0);
    }
    // Both the line and the call as a whole must be ringing. A line that rings while the record is
    // in another state keeps its sound untouched here, but its timer is still stopped below.
    if (rec->LineCSState[Line] == CS_STATE_RING && rec->CallState == CS_STATE_RING)
        StopLineRing(rec, Line, rec->Line2Aid[Line]);
    KillCallRingingTimer(rec, Line);
}

void SPhoneStopRingTone(CallCtlDataStruct *rec)
{
    StopLineRing(rec, 0, rec->Line2Aid[0]);
}

void Call200AckMediaPro(const CS_P_ANSWER_Struct *msg, CallCtlDataStruct *rec, uint16_t Line)
{
    CS_P_SETUP_Struct &cs = rec->CallSetup[Line];
    // An answer without valid media keeps the media stored earlier, and the held test below then
    // works on that.
    if (msg->MediaValid == 1) {
        cs.MediaInfo = msg->MediaInfo;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[Line], &cs.MediaInfo);
        cs.MediaValid = 1;
    }
    if (cs.MediaInfo.AudioType != 2 && cs.MediaInfo.Direct == 3) {
        // The flag is tested before it is cleared, so the screen hears of a resume only when the
        // line really was held. A repeated answer with direction 3 sends no second event.
        if (IsPhone == 1 && rec->HeldFlag[Line] == 1)
            CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_RESUMED);
        rec->HeldFlag[Line] = 0;
    }
}

void ReportDCNEvent2Call(uint16_t Chn)
{
    // The message goes to call control's own process, so the fax event is handled there rather
    // than in the caller's context. The line is given as 0.
    const PHY_INFO phy{Chn, 0};
    CallPostMsg(EV_CALL_FAX_DCN, &phy, sizeof phy, CallPID);
}
