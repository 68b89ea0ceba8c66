// Multi-line phone: incoming calls on their own line, the ring, automatic
// answer, ring time-out and cancel, and the hook on the shown line.
#include <cstring>

#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"
#include "phone/ext_board.h"

namespace
{

// Takes an incoming call onto an idle line, answers it at once or lets it ring, and ends the ring
// by pick-up, cancel, time-out or hang-up. XPhoneNewCallInPro picks the line, fills its record in
// CallSetup and starts the timer that XPhoneRingTimeOutPro handles. The procedures share the
// CallCtlDataStruct: LineCSState holds the state per line, CurLineIndex and LcmLineIndex the line
// in front, LastLineIndex the other line of a transfer. Line loops stop at the smaller of LineNums
// and CALL_MAX_LINE, the limit computed here.
unsigned Lines()
{
    return LineNums < CALL_MAX_LINE ? LineNums : CALL_MAX_LINE;
}

// Line numbers serve as key numbers here. BLF and SCA keys are left out so that a call on the line
// of the same number does not overwrite the LED of such a key.
bool OrdinaryLineKey(unsigned key)
{
    return !IsBLFKey(key) && !IsSCAKey(key);
}

bool RingLedPhone()
{
    return DeviceType == DEVICE_TYPE_RING_LED_PHONE_A || DeviceType == DEVICE_TYPE_RING_LED_PHONE_B ||
           DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE || DeviceType == DEVICE_TYPE_RING_LED_PHONE_C;
}

void LedOn(uint16_t line)
{
    CallMedia::StopLineLedFlash(line);
    CallMedia::SetLineLedStatus(line, 97);
}

void Reject(const P_CS_SETUP_Struct *req)
{
    CallSendMsg(EV_SIP_CALL_REJECT, req, sizeof *req, SIPProPID);
}

// The result is a set of bits: 2 is tested when no line is free, 4 when the ring times out, so a
// value of 6 forwards in both cases. An account outside 0 to 7 yields 0, which means no forwarding
// and keeps the table from being read out of bounds.
int ForwardFlags(int aid)
{
    return aid >= 0 && aid < 8 ? AccountInfo[aid].CallForwardType : 0;
}

// The line's call record from an incoming request.
void FillIncoming(CallCtlDataStruct *rec, const P_CS_SETUP_Struct *req, uint16_t line, bool selfName)
{
    // Fields that are not assigned below keep their old content, so a caller that needs a fresh
    // record must zero it first, as XPhoneNewCallInPro does.
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.PhyInfo = {rec->PhyInfo.Chn, line};
    cs.SipInfo = req->SipInfo;
    cs.SessionInfo = req->SessionInfo;
    if (selfName)
        CallMedia::MSCreateNewSrtpKey(rec->TermId[line]);
    // Without valid media in the request the old MediaInfo stays in the record, and MediaValid 0
    // tells that it does not belong to this call.
    if (req->MediaValid == 1) {
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &req->MediaInfo);
        cs.MediaInfo = req->MediaInfo;
        cs.MediaValid = 1;
    } else {
        cs.MediaValid = 0;
    }
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, req->PeerNumber, 40);
    CallCopyText(cs.PeerName, sizeof cs.PeerName, req->PeerName, 64);
    if (selfName)
        CallCopyText(cs.SelfName, sizeof cs.SelfName, req->SelfName, 41);
}

bool ShareLineOnType1(int aid)
{
    return GetShareLineFlag(aid) != 0 && GetServerType(aid) == 1;
}

void ShareLineOnHookSub(CallCtlDataStruct *rec, int aid)
{
    if (!ShareLineOnType1(aid))
        return;
    zv_printf("CallCtl: send onhook sub for share line~~~\n");
    KillReSUBTimer(rec);
    SendSLSubEvent2SS(rec->PhyInfo.Chn, rec, 2);
}

void ResetTerm(CallCtlDataStruct *rec, uint16_t line)
{
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
}

// The semi-attended (98) or attended (100) transfer by on-hook; true when made.
bool OnHookTransfer(CallCtlDataStruct *rec, uint16_t line, uint16_t last, bool ringing)
{
    const int aid = rec->CallSetup[line].SipInfo.aid;
    // last may be out of range. The account is then -1 instead of a read past the array, and the
    // test against Lines() below refuses the transfer.
    const int lastAid = last < CALL_MAX_LINE ? rec->CallSetup[last].SipInfo.aid : -1;
    // A transfer joins two different lines of one account. With the lines on accounts 2 and 3 the
    // result is false, and the caller hangs up the current line as usual.
    if (line == last || last >= Lines() || AidNums <= 1 || aid != lastAid)
        return false;
    const uint16_t lastState = rec->LineCSState[last];
    const bool on = (ringing ? CfgGetSemiTranMode() : CfgGetAttendedTranOnHookMode()) != 0;
    if (!on) {
        zv_printf(ringing ? "CallCtl: Cannot Transfer the Call, Semi-Attended Transfer is Disable\n"
                          : "CallCtl: Cannot Transfer the Call, Attended Transfer On Hook is Disable\n");
        return false;
    }
    zv_printf("CallCtl: CurLine %d CurAid %d, LastLine %d LastAid %d LastLineState 0x%x\n", line, aid, last,
              lastAid, lastState);
    bool go = false;
    // A consultation parks the other line (transfer key) or holds it (DSS
    // or speed-dial key): either way the on-hook makes the transfer it began.
    if (rec->NSAttr == 1 && (lastState == CALL_STATE_LINE_PARKED || lastState == CALLS_STATE_HOLD)) {
        go = true;
    } else if (rec->NSAttr != 1 && CfgGetHoldCanTranFlag() == 1 && lastState == CALLS_STATE_HOLD) {
        // No transfer key began this one, so a held line becomes a transfer just when the
        // configuration allows it, and the event announces it before the lines are released.
        CallSendEvent2Lcm(rec, line, EV_LCM_TRANSFER_DONE);
        go = true;
    }
    if (!go)
        return false;
    zv_printf(ringing ? "CallCtl: OnHook Ringing Transfer: OldLine %d, CurLine %d\n"
                      : "CallCtl: OnHook Transfer: OldLine %d, CurLine %d\n",
              last, line);
    // XPhoneAttendTranPro reads CurLineIndex and LastLineIndex, not the arguments here; they agree
    // because XPhoneOnHookPro set the first and passes the second. It also releases both lines, so
    // the caller must return without its own cleanup.
    XPhoneAttendTranPro(rec);
    return true;
}

} // namespace

void XPhonePlayRingTone(CallCtlDataStruct *rec, const P_CS_SETUP_Struct *req, uint16_t Line)
{
    if (Line >= CALL_MAX_LINE)
        return;
    const int aid = req->SipInfo.aid;
    if (AidNums > 1 && OrdinaryLineKey(Line))
        CallMedia::ReqLineLedFlash(Line, 2, 1);
    rec->RingId[Line] = static_cast<uint16_t>(CfgGetRingId(aid, req->PeerNumber));
    zv_printf("CallCtl: Play RingTone %d\n", rec->RingId[Line]);
    CallMedia::BSPOpenRingSpeaker();
    if (RingLedPhone())
        ReqRingLedFlash();
    XPhonePlayLineRing(rec, Line, req->PeerNumber);
    ReqStopDigitDtmfTone();
}

void XPhoneAutoAnswerPro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line)
{
    if (Line >= CALL_MAX_LINE)
        return;
    const uint16_t old = rec->CurLineIndex;
    rec->PhyInfo.Chn = Chn;
    FillIncoming(rec, req, Line, false);
    if (GetServerType(rec->CurSelectAid) == 1) {
        if (old >= CALL_MAX_LINE || rec->LineCSState[old] != CALLS_STATE_TALK) {
            CallCtlSendSetupAck2Sip(rec, req, Chn, Line, 180);
        } else if (old != Line) {
            XPhoneHoldLine(rec, old);
            if (CfgGetHoldCanTranFlag() != 0) {
                rec->LastLineIndex = old;
                rec->PhoneTransfer = 1;
            }
        }
    }
    CallSetState(rec, Line, CS_STATE_OFFHOOK);
    // These indexes move together; hook and key handling read one or the other and would act on
    // different lines if they parted.
    rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = Line;
    rec->CurSelectAid = rec->Line2Aid[Line];
    CallCtlSendAnswer2Sip(rec, rec->TermId[Line], Line);
    if (AidNums > 1)
        LedOn(Line);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_INCOMING);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_ANSWERED);
    CallMedia::BSPOpenSpeaker();
    CallSendPhy2L2(EV_L2_LINE_OFFHOOK, 0, 0);
}

void NotifyAutoAnswerPro(const P_CS_SETUP_Struct *, CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line)
{
    if (Line >= CALL_MAX_LINE)
        return;
    // The timer has to go first: XPhoneRingTimeOutPro does not look at the line state and could
    // reject and release the answered call.
    KillCallRingingTimer(rec, Line);
    if (AidNums < 2)
        SPhoneStopRingTone(rec);
    else
        XPhoneStopRingTone(rec, Line);
    rec->CallSetup[Line].PhyInfo = {Chn, Line};
    rec->CallSetup[Line].MediaValid = 0;
    CallSetState(rec, Line, CS_STATE_OFFHOOK);
    rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = Line;
    rec->CurSelectAid = rec->Line2Aid[Line];
    CallCtlSendAnswer2Sip(rec, rec->TermId[Line], Line);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_INCOMING);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_ANSWERED);
    CallMedia::BSPOpenSpeaker();
    if (AidNums > 1)
        LedOn(Line);
}

void XPhoneNewCallInPro(BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *req = reinterpret_cast<const P_CS_SETUP_Struct *>(msg);
    const int aid = req->SipInfo.aid;
    const uint16_t chn = rec->PhyInfo.Chn;
    // Read before any index moves: further down this decides whether the new call comes to the
    // front or waits behind the line in use.
    const uint16_t old = rec->CurLineIndex;
    if (std::strcmp(CompanyStr, "NORVIK") == 0 &&
        (rec->LineCSState[0] != CS_STATE_IDLE || rec->LineCSState[1] != CS_STATE_IDLE)) {
        Reject(req);
        return;
    }
    uint16_t line = CSGetIdleLine(rec, aid);
    zv_printf("CallCtl: Get Idle Line %d (aid %d)\n", line == 0xFFFF ? -1 : line, aid);
    if (req->PeerNumber[0] != '\0') {
        CallReturnStruct info{};
        info.PhyInfo = {chn, static_cast<uint16_t>(line == 0xFFFF ? 0 : line)};
        info.aid = aid;
        CallCopyText(info.Number, sizeof info.Number, req->PeerNumber, 40);
        CallSendMsg(EV_L2_INCOMING_CALL_INFO, &info, sizeof info, FXSCallPID);
    }
    if (line == 0xFFFF) {
        // In use and no line left: bit 2 forwards the call, otherwise it is rejected. 255 takes
        // the place of a line number, since none was assigned.
        if (rec->CallState != CS_STATE_IDLE) {
            if ((ForwardFlags(aid) & 2) != 0)
                CallCtlSendMove2Sip(rec, &req->SipInfo, 2, 255);
            else
                Reject(req);
            return;
        }
        line = 0;
        rec->Line2Aid[0] = static_cast<uint16_t>(aid);
    }
    if (rec->CallState == CALLS_STATE_TALK && CfgGetCallWaitingToneFlag() == 1) {
        zv_printf("======Wating tone======\n");
        rec->tid_PhoneWaitTone = CallSetTimer(30, 4, PHY_INFO{chn, old});
        CallMedia::MSDspReqPlayTone(chn, 31);
    }
    // Must precede automatic answer, which takes CurSelectAid from this entry.
    rec->Line2Aid[line] = static_cast<uint16_t>(aid);
    if (rec->CallState == CS_STATE_IDLE) {
        if (req->AutoAnswer != 0) {
            XPhoneAutoAnswerPro(req, rec, chn, line);
            return;
        }
        rec->CallState = rec->SaveState[line] = CS_STATE_RING;
        rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = line;
        rec->CurSelectAid = static_cast<uint16_t>(aid);
    } else if (req->AutoAnswer != 0) {
        // On a phone in use, automatic answer is possible with server type 1, where a current talk
        // can be held; with other types the call is refused rather than left to ring.
        if (GetServerType(aid) == 1)
            XPhoneAutoAnswerPro(req, rec, chn, line);
        else
            Reject(req);
        return;
    }
    const uint16_t oldState = old < CALL_MAX_LINE ? rec->LineCSState[old] : uint16_t{CS_STATE_IDLE};
    if (oldState == CS_STATE_IDLE || oldState == CS_STATE_RING) {
        if (oldState == CS_STATE_RING && old != line)
            XPhoneStopLineRing(rec, old);
        rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = line;
        rec->CurSelectAid = static_cast<uint16_t>(aid);
        CheckStopGuiVolume(0);
        CallMedia::MSDspStopSendRev(chn);
        XPhonePlayRingTone(rec, req, line);
    }
    if (OrdinaryLineKey(line))
        CallMedia::ReqLineLedFlash(line, 2, 1);
    rec->LineCSState[line] = rec->SaveState[line] = CS_STATE_RING;
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    std::memset(&cs, 0, sizeof cs);
    FillIncoming(rec, req, line, true);
    CallCtlSendSetupAck2Sip(rec, req, chn, line, req->SessionInfo.Need100rel == 1 ? 183 : 180);
    SetRingingTimer(rec, chn, line, aid);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_INCOMING);
}

void XPhoneRingTimeOutPro(BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *t = reinterpret_cast<const TimerEventStruc *>(msg);
    PHY_INFO phy{};
    std::memcpy(&phy, &t->extra, sizeof phy);
    const uint16_t line = phy.Line;
    if (line >= Lines())
        return;
    // The timer has fired, so its id is dropped before anything can try to kill it again.
    rec->tid_CWRing[line] = CALL_NO_TIMER;
    XPhoneStopRingTone(rec, line);
    const int aid = rec->Line2Aid[line];
    if ((ForwardFlags(aid) & 4) != 0) {
        zv_printf("CallCtl: Line %d Req Delay Call Forward\n", line);
        // The forward uses the line's SipInfo and therefore goes out before the line is released.
        CallCtlSendMove2Sip(rec, &rec->CallSetup[line].SipInfo, 4, line);
        XPhoneRelPro(rec, line);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_FAILURE);
        return;
    }
    if (aid < 8 && AccountInfo[aid].RecordFlag == 1)
        return;
    P_CS_SETUP_Struct rej{};
    rej.PhyInfo = {rec->PhyInfo.Chn, line};
    rej.SipInfo = rec->CallSetup[line].SipInfo;
    Reject(&rej);
    XPhoneRelPro(rec, line);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_FAILURE);
}

void XPhoneRingCancelPro(BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *c = reinterpret_cast<const P_CS_CANCEL_Struct *>(msg);
    // A cid of -1 marks a record without a call, as on-hook leaves it. Letting it through would
    // match and release every such line.
    if (c->SipInfo.cid == -1)
        return;
    for (unsigned l = 0; l < Lines(); ++l) {
        if (rec->CallSetup[l].SipInfo.cid != c->SipInfo.cid)
            continue;
        if (c->CancelFlag != 0)
            SendNoMissCall2LCM(rec->Line2Aid[l], static_cast<uint16_t>(l));
        XPhoneRelPro(rec, static_cast<uint16_t>(l));
    }
}

void XPhoneOffHookPrePro(BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *h = reinterpret_cast<const HookOffStruct *>(msg);
    uint16_t line = rec->CurLineIndex;
    // While a call rings, the hook message names the line to answer and that line comes to the
    // front; otherwise the hook applies to the current line, whatever the message says.
    if (CallCtlInRingState(0) != 0) {
        line = h->PhyInfo.Line;
        if (line >= Lines())
            return;
        rec->LcmLineIndex = rec->CurLineIndex = line;
    }
    if (line >= Lines())
        return;
    if (rec->LineCSState[line] == CS_STATE_RING) {
        XPhoneStopRingTone(rec, line);
        CallMedia::SetLineLedStatus(line, 97);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ANSWERED);
    } else if (rec->LineCSState[line] == CALLS_STATE_HOLD) {
        LedOn(line);
    }
}

void XPhoneOnHookPro(BYTE *, CallCtlDataStruct *rec)
{
    uint16_t line = rec->LcmLineIndex;
    if (line >= Lines())
        return;
    // Brought in step with the shown line, because the transfer step reads CurLineIndex.
    rec->CurLineIndex = line;
    // old is the line that really ends. It starts as the shown line and changes just when another
    // one is hung up in its place, so the cleanup at the end must use it.
    uint16_t old = line;
    const uint16_t last = rec->LastLineIndex;
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t state = rec->LineCSState[line];
    zv_printf("CallCtl: CurLine %d, State 0x%x, OnHook!!!\n", line, state);
    switch (state) {
    case CALLS_STATE_INITIATE:
        ShareLineOnHookSub(rec, rec->CurSelectAid);
        KillWaitDialTimer(rec);
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, line);
        break;
    case CS_STATE_OFFHOOK:
        // The outgoing call is not answered yet. A semi-attended transfer is tried first, since
        // the cancel below would destroy the call it needs.
        if (OnHookTransfer(rec, line, last, true))
            return;
        CallCtlSendCancel2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, line);
        CallMedia::MSDspStopSendRev(chn);
        ResetTerm(rec, line);
        break;
    case CS_STATE_RING:
        for (unsigned l = 0; l < Lines(); ++l) {
            const auto other = static_cast<uint16_t>(l);
            const uint16_t s = rec->LineCSState[l];
            if (other == line)
                continue;
            if (s == CALLS_STATE_INITIATE) {
                zv_printf("CallCtl: Line %d dialing, OnHook, Ring Line %d\n", other, line);
                ShareLineOnHookSub(rec, rec->Line2Aid[other]);
                KillWaitDialTimer(rec);
            } else if (s == CS_STATE_OFFHOOK) {
                zv_printf("CallCtl: Line %d calling out, OnHook, Ring Line %d\n", other, line);
                CallCtlSendCancel2Sip(rec, other);
                ResetTerm(rec, other);
            } else if (s == CALLS_STATE_TALK) {
                zv_printf("CallCtl: Line %d Talking, OnHook, Ring Line %d\n", other, line);
                CallSendEvent2Lcm(rec, other, EV_LCM_CALL_RELEASED);
                CallCtlSendRel2Sip(rec, other);
                KillSessionTimer(rec, other);
                ResetTerm(rec, other);
            } else {
                continue;
            }
            rec->LineCSState[l] = CS_STATE_IDLE;
            old = other;
            break;
        }
        break;
    case CALLS_STATE_TALK:
        if (OnHookTransfer(rec, line, last, false))
            return;
        zv_printf("CallCtl: CurLine %d, OnHook, Send BYE to Peer!!!\n", line);
        CallCtlSendRel2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        KillSessionTimer(rec, line);
        ResetTerm(rec, line);
        break;
    case CALLS_STATE_NS_WAIT:
    case CALL_STATE_LINE_PARKED:
        // Hanging up during an unfinished service takes the waiting call back instead of ending
        // it. The return skips the cleanup at the end, which would erase the ids of the resumed
        // call.
        CallMedia::MSDspSetSendRev(chn);
        CallSetState(rec, line, CALLS_STATE_TALK);
        rec->HoldFlag[line] = 0;
        rec->PhyInfo.Line = rec->LcmLineIndex = rec->CurLineIndex = line;
        CallCtlSendReSetup2Sip(rec, line);
        LedOn(line);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RESUMED);
        zv_printf("CallCtl: User abandon new service\n");
        rec->RelOnHookFlag[line] = 1;
        XPhoneNextState(rec, line);
        return;
    case CALLS_STATE_HOLD:
        CallMedia::StopLineLedFlash(line);
        CallMedia::SetLineLedStatus(line, 0);
        CallCtlSendRel2Sip(rec, line);
        rec->LineCSState[line] = CS_STATE_IDLE;
        KillSessionTimer(rec, line);
        break;
    case CS_STATE_CONF:
        XPhoneReleaseConf(rec);
        break;
    case CALLS_STATE_CONF_HOLD:
        // A held conference survives the hang-up: the line is reported off hook again, and its
        // record and state stay as they are.
        CallSendPhy2L2(EV_L2_LINE_OFFHOOK, 0, 0);
        return;
    default:
        break;
    }
    if (OrdinaryLineKey(old)) {
        CallMedia::StopLineLedFlash(old);
        CallMedia::SetLineLedStatus(old, 0);
    }
    CallSendEvent2Lcm(rec, old, EV_LCM_CALL_RELEASED);
    zv_printf("CallCtl: line %d OnHook, CurLineState 0x%x\n", old, rec->LineCSState[old]);
    CS_P_SETUP_Struct &cs = rec->CallSetup[old];
    const int aid = rec->Line2Aid[old];
    // With cid at -1 a late cancel can no longer match this line. The account needed below was
    // read from Line2Aid, not from the record cleared here.
    cs.SipInfo.cid = cs.SipInfo.did = cs.SipInfo.aid = -1;
    CallMedia::MSDspReqStopTone(chn, 33);
    // The line's own account, not account 0.
    CfgSet_IfS2833_Flag(aid, 0);
    rec->RelOnHookFlag[old] = 1;
    XPhoneNextState(rec, old);
}
