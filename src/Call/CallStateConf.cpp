// States 133 (a blind transfer: the REFER is out, its NOTIFYs follow), 136
// (the local conference the media server mixes) and 141 (that conference
// on hold).
#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

constexpr uint16_t kNoLine = 0xFFFF;

// Partner of a line: 0 and 1 belong together, 2 and 3 likewise where the table has them. The
// modulo bounds the result.
uint16_t Pair(uint16_t line)
{
    return static_cast<uint16_t>((line ^ 1) % CALL_MAX_LINE);
}

uint16_t Cur(const CallCtlDataStruct *rec)
{
    return rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0;
}

// Working line and transferred line of a blind transfer.
uint16_t WorkLine(const CallCtlDataStruct *rec)
{
    // A multi-line phone follows the line selected in LcmLineIndex; the others follow the line the
    // channel is talking on.
    if (CallIsMultiLinePhone())
        return rec->LcmLineIndex < CALL_MAX_LINE ? rec->LcmLineIndex : 0;
    return Cur(rec);
}

uint16_t TransferredLine(const CallCtlDataStruct *rec)
{
    return CallIsMultiLinePhone() ? WorkLine(rec) : Pair(Cur(rec));
}

// Clears up one line completely: terminal, SIP call, state, the L2 side and the session timer. It
// serves both the end of the tone and an on-hook during the transfer.
void EndTransferred(CallCtlDataStruct *rec, uint16_t line)
{
    CallReleaseTerm(rec, line);
    CallCtlSendRel2Sip(rec, line);
    CallSetState(rec, line, CS_STATE_IDLE);
    CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, line);
    KillSessionTimer(rec, line);
}

void ReleasedBoth(CallCtlDataStruct *rec)
{
    if (!CallIsSingleAccountPhone())
        return;
    CallSendEvent2Lcm(rec, 0, EV_LCM_CALL_RELEASED);
    CallSendEvent2Lcm(rec, 1, EV_LCM_CALL_RELEASED);
}

// 800 and 774: the transferred call is over.
void BtrDone(const P_CS_SETUPACK_Struct *m, CallCtlDataStruct *rec, bool accepted)
{
    // The call is found by its cid, not by the current line; a negative result means no line has
    // it, and the message is dropped.
    const int found = CallLineOfCid(rec, m->SipInfo.cid);
    if (found < 0)
        return;
    const auto line = static_cast<uint16_t>(found);
    const uint16_t chn = rec->PhyInfo.Chn;
    if (IsPhone == 1 && rec->LcmLineIndex == rec->CurLineIndex) {
        CallMedia::MSDspReqStopTone(chn, 32);
        CallMedia::MSDspStopSendRev(chn);
    }
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
    // A release is sent only after the 200 NOTIFY. In the other case the message was itself a
    // release, so the peer has already ended the call.
    if (accepted) {
        CallCtlSendRel2Sip(rec, line);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
    }
    // A multi-line phone finishes here, without the closing tone or its timer.
    if (CallIsMultiLinePhone()) {
        XPhoneRelPro(rec, WorkLine(rec));
        return;
    }
    CallMedia::MSDspReqPlayTone(chn, 34);
    // The closing tone shares tid_CWTone with the call-waiting cadence. Any running timer is
    // killed first, or its handle would be lost. The new expiry after 95 units leads to
    // BtrToneEnd.
    KillCallWaitToneTimer(rec);
    rec->tid_CWTone = CallSetTimer(95, 4, PHY_INFO{chn, line});
}

// The transfer was refused, so the user gets the party back: the line becomes current, a new setup
// is sent for it, and its state and hold flag return to an ordinary talk.
void BtrFailed(const P_CS_SETUPACK_Struct *m, CallCtlDataStruct *rec)
{
    const int found = CallLineOfCid(rec, m->SipInfo.cid);
    if (found < 0)
        return;
    const auto line = static_cast<uint16_t>(found);
    rec->LcmLineIndex = line;
    rec->CurLineIndex = line;
    CallCtlSendReSetup2Sip(rec, line);
    if (CallIsMultiLinePhone()) {
        CallMedia::StopLineLedFlash(line);
        CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
    }
    CallSetState(rec, line, CALLS_STATE_TALK);
    rec->HoldFlag[line] = 0;
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RESUMED);
}

// Runs when the closing tone has played. A phone goes idle; any other channel gets tone 31 and a
// fresh call on its working line, as if the user had just lifted the handset.
void BtrToneEnd(CallCtlDataStruct *rec)
{
    if (IsPhone == 1) {
        EndTransferred(rec, TransferredLine(rec));
        CallSendEvent2Lcm(rec, 0, EV_LCM_CALL_RELEASED);
        CallSendEvent2Lcm(rec, 1, EV_LCM_CALL_RELEASED);
        rec->CallState = CS_STATE_IDLE;
        return;
    }
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t work = WorkLine(rec);
    CallMedia::MSDspReqPlayTone(chn, 31);
    rec->tid_CWTone = CALL_NO_TIMER;
    // Limits the wait for a first digit to 3000 timer units. The old tone handle above is only
    // cleared, as that timer has just expired.
    rec->tid_WaitDial = CallSetTimer(3000, 5, PHY_INFO{chn, work});
    rec->CallState = CALLS_STATE_INITIATE;
    rec->SaveState[work] = CALLS_STATE_INITIATE;
    InitiateStruct init{};
    init.PhyInfo = rec->PhyInfo;
    init.InitiateFlag = 1;
    init.CurLine = work;
    init.CurAid = chn;
    CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
}

// ---- 136 ------------------------------------------------------------------------

void ConfTakeMedia(const P_CS_ANSWER_Struct *m, CallCtlDataStruct *rec)
{
    const int found = CallLineOfDid(rec, m->SipInfo.did);
    if (found < 0)
        return;
    const auto line = static_cast<uint16_t>(found);
    const uint16_t chn = rec->PhyInfo.Chn;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.SipInfo = m->SipInfo;
    cs.SessionInfo = m->SessionInfo;
    // Without valid media the stored MediaInfo is kept, and the connect below uses that earlier
    // data.
    if (m->MediaValid == 1) {
        cs.MediaInfo = m->MediaInfo;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo);
        cs.MediaValid = 1;
    }
    // A muted line leaves before the connect, because MSDspSetSendRev would turn sending on again
    // and undo the mute.
    if (IsPhone == 1 && rec->MuteFlag[line] == 1) {
        CallMedia::MSDspStopSend(chn);
        CallMedia::SetMuteLight(1);
        ActionURLReq(23, nullptr, nullptr, nullptr, nullptr, nullptr, cs.SipInfo.did);
        return;
    }
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &cs.MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
}

void ConfDropCurrent(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = Cur(rec);
    CallCtlSendRel2Sip(rec, cur);
    KillSessionTimer(rec, cur);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[cur]);
    rec->LineCSState[cur] = CS_STATE_IDLE;
    // The mixing group is given up before the remaining line is connected directly to the channel.
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    // Pair() needs the old index, so it is taken before both indices are moved.
    const uint16_t other = Pair(cur);
    rec->LcmLineIndex = other;
    rec->CurLineIndex = other;
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[other], &rec->CallSetup[other].MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
    zv_printf("CallCtl: conf end\n");
    CallSetState(rec, other, CALLS_STATE_TALK);
    rec->HoldFlag[other] = 0;
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    CallSendEvent2Lcm(rec, other, EV_LCM_CONF_LINE_EXIT);
}

void ConfOnHook(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    CallMedia::MSDspStopSendRev(chn);
    for (uint16_t l : {uint16_t{0}, uint16_t{1}}) {
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[l]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[l]);
    }
    for (uint16_t l : {uint16_t{0}, uint16_t{1}})
        CallCtlSendRel2Sip(rec, l);
    rec->CallState = CS_STATE_ONHOOK;
    rec->SaveState[0] = rec->SaveState[1] = CS_STATE_ONHOOK;
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, Cur(rec));
    ReleasedBoth(rec);
}

// The members still in a state; returns how many.
int ListMembers(CallCtlDataStruct *rec, uint16_t state, uint16_t *last)
{
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    int n = 0;
    // Both limits apply: the table size protects the arrays, and LineNums leaves out lines that
    // are not in use.
    for (uint16_t l = 0; l < CALL_MAX_LINE && l < LineNums; ++l) {
        if (rec->LineCSState[l] != state)
            continue;
        if (n < 8)
            rec->ConfLine.Line[n] = l;
        ++n;
        *last = l;
    }
    return n;
}

// Removes the member that hung up, then looks at who is left. The conference goes on unless
// exactly one member remains, who is switched to a direct talk.
void ConfRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    // Idle lines may carry -1 too, and the loop below would then release each of them.
    if (m->SipInfo.cid == -1)
        return;
    bool any = false;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        any = true;
        zv_printf("CallCtl: line %d exit conf\n", line);
        CallSendEvent2Lcm(rec, line, EV_LCM_CONF_LINE_EXIT);
        // Must be set before the count below, or the leaver would still be listed as a member.
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallCtlSendRelAck2Sip(rec, line);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        KillSessionTimer(rec, line);
    }
    if (!any)
        return;
    uint16_t left = 0;
    // Only a count of one ends the conference, and last then names that single line. With two or
    // more, ListMembers has already rebuilt the list and nothing else has to change.
    if (ListMembers(rec, CS_STATE_CONF, &left) != 1)
        return;
    const uint16_t chn = rec->PhyInfo.Chn;
    // The survivor was just put into the list, but is no longer in a conference, so the slots are
    // emptied again.
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    rec->LcmLineIndex = left;
    rec->CurLineIndex = left;
    CallSetState(rec, left, CALLS_STATE_TALK);
    rec->HoldFlag[left] = 0;
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    // The survivor was heard through the mixing group, which is now idle; without this direct
    // connection the talk would be silent.
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[left], &rec->CallSetup[left].MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
    CallSendEvent2Lcm(rec, left, EV_LCM_CONF_CONNECTED);
    zv_printf("CallCtl: Conference END, switch to talk with line %d\n", left);
}

// Same search as in ConfRelease, but for a conference on hold: a last remaining member stays on
// hold and is not connected to the channel.
void ConfHoldRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec)
{
    if (m->SipInfo.cid == -1)
        return;
    bool any = false;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        any = true;
        // A matching line in another state gets no acknowledgement or conference exit event here;
        // it only goes through XPhoneRelPro below.
        if (rec->LineCSState[line] == CALLS_STATE_CONF_HOLD) {
            zv_printf("CallCtl: line %d exit conf\n", line);
            CallSendEvent2Lcm(rec, line, EV_LCM_CONF_LINE_EXIT);
            CallCtlSendRelAck2Sip(rec, line);
            rec->LineCSState[line] = CS_STATE_IDLE;
            CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
            CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
        }
        XPhoneRelPro(rec, line);
    }
    if (!any)
        return;
    uint16_t left = 0;
    if (ListMembers(rec, CALLS_STATE_CONF_HOLD, &left) != 1)
        return;
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    // The survivor becomes an ordinary held call. Its terminal is disconnected and reset, so no
    // media flows until the user resumes it.
    CallSetState(rec, left, CALLS_STATE_HOLD);
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[left]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[left]);
    zv_printf("CallCtl: conf end, line %d back to hold state\n", left);
}

} // namespace

// msg is cast for each event, but only the transfer results read it; hook, tone and progress
// events use the record alone.
void CallStateNSBTRLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const auto *m = reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg);
    switch (event) {
    case EV_L2_ONHOOK:
        // The line is closed and the release events sent while the record still describes the
        // call, so CallDataInit comes last.
        EndTransferred(rec, TransferredLine(rec));
        ReleasedBoth(rec);
        CallDataInit(&rec->PhyInfo);
        return;
    case EV_CALL_RELEASE_DONE:
        return;
    case EV_CALL_NOTIFY_100:
        // Progress is made audible only on a phone whose selected line is the transferring one;
        // otherwise tone 32 would disturb another line.
        if (IsPhone == 1 && rec->LcmLineIndex == WorkLine(rec))
            CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 32);
        return;
    case NOTIFY_200:
        BtrDone(m, rec, true);
        return;
    // The peer may release the call without a final NOTIFY. That also ends the transfer, but with
    // no release sent back.
    case EV_P_CS_RELEASE:
        BtrDone(m, rec, false);
        return;
    case EV_CALL_NOTIFY_FAIL:
        BtrFailed(m, rec);
        return;
    case EV_CALL_TIMER_CW_TONE:
        BtrToneEnd(rec);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_NS_BTR!");
    }
}

// Handles the running conference. Single-line and multi-line phones part ways here: flash drops a
// party on the former, while hold and split exist only on the latter.
void CallStateConferenceLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    switch (event) {
    case EV_L2_DIGIT:
        CallCtlSendDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec);
        return;
    case EV_CALL_KEY_SCAN:
        // Key scans count only while a digit is being sent; at other times they are swallowed
        // without a log entry.
        if (IsPhone == 1 && DtmfSendingFlag != 0)
            PhoneSendingDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec, 0);
        return;
    case EV_L2_FLASH:
        if (!CallIsMultiLinePhone())
            ConfDropCurrent(rec);
        return;
    case EV_L2_KEY_HOLD:
        if (CallIsMultiLinePhone())
            XPhoneHoldConf(rec);
        return;
    case EV_L2_ONHOOK:
        ConfOnHook(rec);
        return;
    case 495:
        if (CallIsMultiLinePhone())
            XPhoneSplitConf(rec);
        return;
    // A new setup and an answer both bring session data for one member, so they share the same
    // handler.
    case EV_CALL_RESETUP_SENT:
    case EV_CALL_ANSWER:
        ConfTakeMedia(reinterpret_cast<const P_CS_ANSWER_Struct *>(msg), rec);
        return;
    case EV_P_CS_RELEASE:
        ConfRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_CONF");
    }
}

void CallStateConfHoldLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    switch (event) {
    // Digits and hook changes are dropped on purpose: a held conference outlives the handset being
    // put down, and these events must not reach CallUnprocessed.
    case EV_L2_DIGIT:
    case EV_CALL_KEY_SCAN:
    case EV_L2_OFFHOOK:
    case EV_L2_ONHOOK:
        return;
    // Any of these three events brings the whole conference back; there is no way here to resume a
    // single member.
    case EV_L2_KEY_HOLD:
    case 459:
    case 493:
        XPhoneRestoreConf(rec);
        return;
    case EV_P_CS_RELEASE:
        ConfHoldRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec);
        return;
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_CONF_HOLD!");
    }
}
