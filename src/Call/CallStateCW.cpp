// State 132: a second call waits while the channel talks. The user takes it
// with flash, refuses it by hanging up (and is rung for it), or lets it
// time out; the call-waiting tone cadence with caller ID type II.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

uint16_t Cur(const CallCtlDataStruct *rec)
{
    return rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0;
}

// Lines work in pairs, and the XOR picks the partner: current 0 gives 1, current 1 gives 0. The
// modulo keeps the result inside the line table. The answer follows CurLineIndex, so callers take
// it before they move that index.
uint16_t Waiting(const CallCtlDataStruct *rec)
{
    return static_cast<uint16_t>((Cur(rec) ^ 1) % CALL_MAX_LINE);
}

// Caller ID type II goes with the FSK schemes only.
bool CasScheme(uint16_t chn)
{
    switch (CfgGetCallerIDScheme(chn)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 9:
    case 10:
        return true;
    default:
        return false;
    }
}

// Silences the tone and cancels both timers of the waiting call, the cadence and the ring
// time-out. Flash and on-hook call it before anything else, or a later expiry would hit a call
// that has already been taken or refused.
void StopWaiting(CallCtlDataStruct *rec, uint16_t waiting)
{
    CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 34);
    KillCallWaitToneTimer(rec);
    KillCallRingingTimer(rec, waiting);
}

// Second half of the caller ID exchange: the tone cadence sends the CAS, the phone answers with
// digit 15, and only then is the FSK data sent. Other digits are ignored here.
void CwDigit(const DTMFCodeStruct *d, CallCtlDataStruct *rec)
{
    if (d->Number != 15)
        return;
    const uint16_t chn = rec->PhyInfo.Chn;
    zv_printf("CallCtl: Chn %d rev DTMF D ACK for CIDII\n", chn);
    if (!CasScheme(chn))
        return;
    CallMedia::MSDspSetSendRev(chn);
    const CS_P_SETUP_Struct &cs = rec->CallSetup[Waiting(rec)];
    PlayFskReqStruct fsk{};
    fsk.Chn = chn;
    CallCopyText(fsk.CallerNo, sizeof fsk.CallerNo, cs.PeerNumber);
    // Measured on the copy, not on the source, so the length still matches when the text was cut
    // to fit the buffer.
    fsk.CallerNoLen = static_cast<uint16_t>(std::strlen(fsk.CallerNo));
    CallCopyText(fsk.CallerName, sizeof fsk.CallerName, cs.PeerName, 50);
    fsk.CallerNameLen = static_cast<uint16_t>(std::strlen(fsk.CallerName));
    CallMedia::MSDspReqShowCID(chn, &fsk, 2);
}

// Takes the waiting call. There are three outcomes: the flash is passed on to SIP, a PSTN call
// replaces the SIP leg, or the current SIP call is held and the waiting one answered.
void CwFlash(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = Cur(rec);
    const uint16_t waiting = Waiting(rec);
    // When the flash is forwarded, nothing changes locally: state, tone and timers carry on as
    // before.
    if (CfgGetSendFlashEventFlag(chn) == 1 && rec->CallWaitFrom == 0) {
        SendFlashEvent2Sip(rec);
        return;
    }
    StopWaiting(rec, waiting);
    CallMedia::MSDspStopSendRev(chn);
    CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, 11);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    // With CallWaitFrom at 1 the waiting party is not a SIP line. The SIP leg is released after
    // the hold, and message 314 hands CallPID both ends, the peer first and this channel second.
    if (rec->CallWaitFrom == 1) {
        CallMedia::MSTermSetDefaultMedia(rec->TermId[cur]);
        CallCtlSendRel2Sip(rec, cur);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, cur);
        KillSessionTimer(rec, cur);
        PHY_INFO both[2] = {rec->PeerPhyInfo, rec->PhyInfo};
        CallSendMsg(314, both, sizeof both, CallPID);
        rec->CallState = CALL_STATE_TRK_CW_TALK;
        return;
    }
    // Only the answer goes out here. CallState and CurLineIndex stay as they are until CwAck runs,
    // so Waiting() still names the same line when the media arrives.
    CallCtlSendAnswer2Sip(rec, rec->TermId[waiting], waiting);
    if (CallIsMultiLinePhone()) {
        CallMedia::ReqLineLedFlash(cur, 1, 5);
        CallMedia::StopLineLedFlash(waiting);
        CallMedia::SetLineLedStatus(waiting, CALLS_STATE_INITIATE);
    }
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
    CallSendEvent2Lcm(rec, waiting, EV_LCM_CALL_RESUMED);
}

// Hanging up ends the current call and makes the waiting one ring the phone. Both line numbers are
// read first, because the code below overwrites CurLineIndex.
void CwOnHook(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = Cur(rec);
    const uint16_t waiting = Waiting(rec);
    StopWaiting(rec, waiting);
    CallMedia::MSDspStopSendRev(chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[waiting]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[waiting]);
    if (rec->CallWaitFrom == 1) {
        if (rec->CallSetup[0].SipInfo.cid != -1)
            CallCtlSendRel2Sip(rec, 0);
        SendRingingEvent(rec, rec->TermId[0], chn, 0);
        SetNSRingingTimer(rec, chn, 0);
        rec->CurLineIndex = 0;
        rec->CallState = CALL_STATE_TRK_CW_RING;
        return;
    }
    CallCtlSendRel2Sip(rec, cur);
    SendRingingEvent(rec, rec->TermId[waiting], chn, waiting);
    SetNSRingingTimer(rec, chn, waiting);
    // The waiting line becomes current before the new state is served, so the ringing state works
    // on the right call. The events below still use the old numbers held in the locals.
    rec->LcmLineIndex = waiting;
    rec->CurLineIndex = waiting;
    rec->CallState = CS_STATE_RING;
    rec->SaveState[waiting] = CS_STATE_RING;
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RELEASED);
    CallSendEvent2Lcm(rec, waiting, EV_LCM_CALL_HELD);
}

// 310: caller ID of a waiting PSTN call.
struct TrkCidStruct {
    // The message bytes are cast straight to this struct, so field order and sizes must match what
    // the sender fills in.
    PHY_INFO PhyInfo;
    char cCIDNo[30];
    char Name[50];
};

// Stores the late caller ID in the waiting line's setup, which is where CwDigit reads it for the
// FSK data.
void CwTrunkCid(const TrkCidStruct *m, CallCtlDataStruct *rec)
{
    CS_P_SETUP_Struct &cs = rec->CallSetup[Waiting(rec)];
    std::memset(cs.PeerNumber, 0, sizeof cs.PeerNumber);
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, m->cCIDNo, 29);
    std::memset(cs.PeerName, 0, sizeof cs.PeerName);
    // An empty name leaves the field cleared, so no name from an earlier call remains.
    if (m->Name[0] != '\0')
        CallCopyText(cs.PeerName, sizeof cs.PeerName, m->Name, 49);
    rec->TrkHasRevFsk = 1;
}

// Completes the SIP flash begun in CwFlash: once the media of the answered call is known, it is
// connected and the waiting line becomes the current one.
void CwAck(const CS_P_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t waiting = Waiting(rec);
    Call200AckMediaPro(m, rec, waiting);
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[waiting], &rec->CallSetup[waiting].MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
    rec->C_Caller_Callee = 1;
    rec->LcmLineIndex = waiting;
    rec->CurLineIndex = waiting;
    rec->NSAttr = 2;
    rec->CallState = CS_STATE_NS_TALK;
    rec->SaveState[waiting] = CS_STATE_NS_TALK;
}

// Sorts the release by cid: the current party left, the waiting caller gave up, or neither matches
// and nothing more happens. The tone stops in each case.
void CwRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = Cur(rec);
    const uint16_t waiting = Waiting(rec);
    CallMedia::MSDspReqStopTone(chn, 34);
    // Unused calls also carry -1, so without this test an empty id would match an idle line.
    if (m->SipInfo.cid == -1)
        return;
    if (rec->CallSetup[cur].SipInfo.cid == m->SipInfo.cid) {
        // Only the ids are cleared. The state stays, so the user can still take the PSTN call by
        // flash or hang up and be rung for it.
        if (rec->CallWaitFrom == 1) {
            rec->CallSetup[0].SipInfo.did = rec->CallSetup[0].SipInfo.cid = -1;
            return;
        }
        // The talking party is gone but the waiting one is not: the user hears tone 33 and the
        // waiting line becomes current in the end state.
        CallMedia::MSDspReqPlayTone(chn, 33);
        rec->NSAttr = 2;
        CallReleaseTerm(rec, cur);
        rec->LcmLineIndex = waiting;
        rec->CurLineIndex = waiting;
        rec->CallState = CS_STATE_NS_END;
        rec->SaveState[waiting] = CS_STATE_NS_END;
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_ENDED);
        return;
    }
    // The waiting caller gave up, so the talk goes on and both of that call's timers are
    // cancelled.
    if (rec->CallSetup[waiting].SipInfo.cid == m->SipInfo.cid) {
        rec->CallState = CALLS_STATE_TALK;
        rec->SaveState[cur] = CALLS_STATE_TALK;
        rec->CallSetup[waiting].SipInfo.did = rec->CallSetup[waiting].SipInfo.cid = -1;
        KillCallRingingTimer(rec, waiting);
        KillCallWaitToneTimer(rec);
        CallSendEvent2Lcm(rec, waiting, EV_LCM_CALL_ENDED);
    }
}

void CwTimeOut(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t waiting = Waiting(rec);
    CallMedia::MSDspReqStopTone(chn, 34);
    KillCallWaitToneTimer(rec);
    // This timer has just fired, so its handle is only forgotten, not killed.
    rec->tid_CWRing[waiting] = CALL_NO_TIMER;
    // The waiting caller would ring on for ever: refuse the call, as the
    // ring time-out of an idle line does.
    if (rec->CallWaitFrom == 0 && rec->CallSetup[waiting].SipInfo.cid != -1) {
        P_CS_SETUP_Struct rej{};
        rej.PhyInfo = {chn, waiting};
        // The ids are copied before the cid is cleared below; the reject needs them to name the
        // call.
        rej.SipInfo = rec->CallSetup[waiting].SipInfo;
        CallSendMsg(EV_SIP_CALL_REJECT_TIMEOUT, &rej, sizeof rej, SIPProPID);
        rec->CallSetup[waiting].SipInfo.cid = -1;
    }
    rec->CallSetup[waiting].SipInfo.did = -1;
    rec->CallState = CALLS_STATE_TALK;
    rec->SaveState[waiting] = CALLS_STATE_TALK;
}

} // namespace

// Steps the cadence by one on each expiry and rearms itself. From 17 the flag runs 34, 51, 1 with
// delays 3, 8 and 260, then alternates: tone on for 90, off for 500, until the timer is killed.
void CallWaitToneTimerPro(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const PHY_INFO user{chn, Cur(rec)};
    uint32_t next = 0;
    switch (rec->CWToneFlag) {
    case 17:
        CallMedia::MSDspReqStopTone(chn, 39);
        rec->CWToneFlag = 34;
        next = 3;
        break;
    case 34:
        // Without an FSK scheme the step sends nothing but still takes its 8 units, so the cadence
        // stays the same. DTMF detection is started for the digit that CwDigit waits for.
        if (CasScheme(chn)) {
            zv_printf("CallCtl: Chn %d, Send CAS for CIDII\n", chn);
            CallMedia::MSDspSetSendRev(chn);
            CallMedia::MSDspReqPlayDTAS(chn);
            CallMedia::MSDspReqDTMFDetect(chn);
        }
        rec->CWToneFlag = 51;
        next = 8;
        break;
    case 51:
        CallMedia::MSDspReqStopTone(chn, 37);
        rec->CWToneFlag = 1;
        next = 260;
        break;
    case 1:
        CallMedia::MSDspReqPlayTone(chn, 34);
        rec->CWToneFlag = 0;
        next = 90;
        break;
    case 0:
        CallMedia::MSDspReqStopTone(chn, 34);
        rec->CWToneFlag = 1;
        next = 500;
        break;
    default:
        // An unknown flag ends the cadence: no new timer is set and the handle is marked free.
        rec->tid_CWTone = CALL_NO_TIMER;
        return;
    }
    rec->tid_CWTone = CallSetTimer(next, 4, user);
}

// The event decides which struct msg is read as, so each event must come with its own message
// layout. Flash, on-hook and the timers use only the record.
void CallStateNSCWLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    switch (event) {
    case EV_L2_DIGIT:
        CwDigit(reinterpret_cast<const DTMFCodeStruct *>(msg), rec);
        return;
    case EV_L2_FLASH:
        CwFlash(rec);
        return;
    case EV_L2_ONHOOK:
        CwOnHook(rec);
        return;
    case 310:
        CwTrunkCid(reinterpret_cast<const TrkCidStruct *>(msg), rec);
        return;
    // Drops the waiting call and returns to the talk. No SIP release or reject is sent, and the
    // setup ids stay untouched.
    case EV_CALL_DIRECT_FXO_BUSY: {
        const uint16_t waiting = Waiting(rec);
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 34);
        KillCallRingingTimer(rec, waiting);
        KillCallWaitToneTimer(rec);
        rec->tid_CWRing[waiting] = CALL_NO_TIMER;
        rec->CallState = CALLS_STATE_TALK;
        return;
    }
    case EV_CALL_ACK_MEDIA:
        CwAck(reinterpret_cast<const CS_P_ANSWER_Struct *>(msg), rec);
        return;
    case EV_P_CS_RELEASE:
        CwRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec);
        return;
    case EV_CALL_TIMER_RING:
        CwTimeOut(rec);
        return;
    case EV_CALL_TIMER_CW_TONE:
        CallWaitToneTimerPro(rec);
        return;
    default:
        CallUnprocessed(rec, event, "CALL_STATE_NS_CW");
    }
}
