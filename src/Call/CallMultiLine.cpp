// Multi-line phone: the line a call takes, line key presses, the line of a
// command call, the end of a line's call and the next current line.
#include <cstring>

#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

constexpr uint16_t kNoLine = 0xFFFF;

unsigned Lines()
{
    return LineNums < CALL_MAX_LINE ? LineNums : CALL_MAX_LINE;
}

bool OrdinaryLineKey(unsigned key)
{
    return !IsBLFKey(key) && !IsSCAKey(key);
}

void LedOff(uint16_t line)
{
    CallMedia::StopLineLedFlash(line);
    CallMedia::SetLineLedStatus(line, 0);
}

void LedOn(uint16_t line)
{
    CallMedia::StopLineLedFlash(line);
    CallMedia::SetLineLedStatus(line, 97);
}

// A key of the line kinds bound to aid (or to 255 with want255).
bool KeyFor(unsigned key, int aid, bool want255)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(key);
    if (k == nullptr || (k->DssType != DSS_Line && k->DssType != DSS_ShareLine))
        return false;
    return want255 ? k->aid == 255 : k->aid == aid;
}

// A dialling or calling-out line given up for another one.
void DropOutgoing(CallCtlDataStruct *rec, uint16_t line, uint16_t state)
{
    rec->Line2Aid[line] = static_cast<uint16_t>(CallGetValideAid(line));
    if (state == CS_STATE_OFFHOOK) {
        rec->LineCSState[line] = CS_STATE_IDLE;
        CallCtlSendCancel2Sip(rec, line);
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 32);
        CallMedia::SetLineLedStatus(line, 0);
    } else {
        CallMedia::SetLineLedStatus(line, 0);
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 31);
        rec->LineCSState[line] = CS_STATE_IDLE;
    }
    CallSendEvent2Lcm(rec, line, EV_LCM_LINE_SWITCH_IDLE);
}

void AnswerLine(CallCtlDataStruct *rec, uint16_t line)
{
    KillCallRingingTimer(rec, line);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    CallCtlSendAnswer2Sip(rec, rec->TermId[line], line);
    LedOn(line);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ANSWERED);
}

// The media a ringing line's termination is bound with: the caller's offer
// when the call came with one, else the termination's own.
MEDIA_INFO RingMedia(const CallCtlDataStruct *rec, uint16_t line)
{
    const CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    if (cs.MediaValid == 1)
        return cs.MediaInfo;
    return CallLocalMedia(rec->TermId[line], rec->Line2Aid[line]);
}

} // namespace

bool XPhoneKeyLineUsable(const CallCtlDataStruct *rec, unsigned Line)
{
    return Line < Lines() && rec->LineCSState[Line] == CS_STATE_IDLE;
}

int XPhoneCountLines(const CallCtlDataStruct *rec, uint16_t state)
{
    int n = 0;
    for (unsigned l = 0; l < Lines(); ++l)
        n += rec->LineCSState[l] == state ? 1 : 0;
    return n;
}

void XPhoneHoldLine(CallCtlDataStruct *rec, uint16_t Line)
{
    CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[Line]);
    rec->SaveState[Line] = rec->LineCSState[Line] = CALLS_STATE_HOLD;
    CallCtlSendHold2Sip(rec, rec->TermId[Line], Line, 11);
    CallMedia::ReqLineLedFlash(Line, 1, 5);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_HELD);
}

void XPhoneResumeLine(CallCtlDataStruct *rec, uint16_t Line)
{
    CallMedia::MSDspSetSendRev(rec->PhyInfo.Chn);
    CallSetState(rec, Line, CALLS_STATE_TALK);
    rec->HoldFlag[Line] = 0;
    CallCtlSendReSetup2Sip(rec, Line);
    LedOn(Line);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_RESUMED);
}

void XPhoneStartDial(CallCtlDataStruct *rec, uint16_t Line, int aid)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    rec->CurSelectAid = rec->Line2Aid[Line] = static_cast<uint16_t>(aid);
    rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = Line;
    CallPlayDialTonePro(rec, aid, chn, Line);
    CallMedia::MSDspStopSendRev(chn);
    KillWaitDialTimer(rec);
    rec->tid_WaitDial = CallSetTimer(16000, 5, PHY_INFO{chn, Line});
    CallSetState(rec, Line, CALLS_STATE_INITIATE);
    CallSendInitiate(rec, Line, 1);
    CallMedia::SetLineLedStatus(Line, 97);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_DIALLING);
}

void XPhoneStopLineRing(CallCtlDataStruct *rec, uint16_t Line)
{
    const CS_P_SETUP_Struct &cs = rec->CallSetup[Line];
    rec->RingId[Line] = static_cast<uint16_t>(CfgGetRingId(cs.SipInfo.aid, cs.PeerNumber));
    if (rec->RingId[Line] != 0 && rec->RingId[Line] <= CallMedia::MSGetMaxLoadedRingIndex())
        CallMedia::MSReqStopRingTone(rec->TermId[Line]);
    else
        CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 37);
}

int XPhonePlayLineRing(CallCtlDataStruct *rec, uint16_t Line, const char *PeerNumber)
{
    const uint16_t id = rec->RingId[Line];
    if (id != 0 && id <= CallMedia::MSGetMaxLoadedRingIndex()) {
        uint16_t cmd[18];
        for (auto &c : cmd)
            c = 0xFFFF;
        cmd[0] = static_cast<uint16_t>(id + 89);
        Number2RingToneId(id, PeerNumber, &cmd[1]);
        if (CallMedia::MSReqPlayRingTone(rec->TermId[Line], cmd) == 0)
            return 0;
    }
    CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 37);
    return -1;
}

uint16_t CSGetIdleLine(CallCtlDataStruct *rec, int aid)
{
    const unsigned n = Lines();
    if (aid >= 0 && static_cast<unsigned>(aid) < n && rec->LineCSState[aid] == CS_STATE_IDLE &&
        (KeyFor(static_cast<unsigned>(aid), aid, false) || KeyFor(static_cast<unsigned>(aid), aid, true)))
        return static_cast<uint16_t>(aid);
    for (const bool auto255 : {false, true})
        for (unsigned l = 0; l < n; ++l)
            if (rec->LineCSState[l] == CS_STATE_IDLE && KeyFor(l, aid, auto255)) {
                rec->Line2Aid[l] = static_cast<uint16_t>(aid);
                return static_cast<uint16_t>(l);
            }
    return kNoLine;
}

int GetIdleLineKey4Aid(int aid)
{
    const CallCtlDataStruct *rec = &CallCtlData[0];
    const uint16_t cur = rec->CurLineIndex;
    if (cur >= CALL_MAX_LINE || rec->LineCSState[cur] != CS_STATE_IDLE)
        return 0xFFFF;
    for (int pass = 0; pass < 3; ++pass)
        for (unsigned key = 0; key < Lines(); ++key) {
            if (IsLineKey(key) == 0)
                continue;
            const int a = DssKey2Aid(key);
            if ((pass == 0 && a == aid) || (pass == 1 && a == 255 && static_cast<int>(key) == aid) ||
                (pass == 2 && (a == 255 || a == aid)))
                return static_cast<int>(key);
        }
    return 0xFFFF;
}

void XPhoneLineSwitchPro(CallCtlDataStruct *rec, uint16_t event, uint16_t CurLine, uint16_t NewLine)
{
    if (CurLine >= Lines() || NewLine >= Lines())
        return;
    const uint16_t oldL = CurLine;
    const uint16_t newL = NewLine;
    const uint16_t oldS = rec->LineCSState[oldL];
    const uint16_t newS = rec->LineCSState[newL];
    const uint16_t chn = rec->PhyInfo.Chn;
    zv_printf("CallCtl: line switch form %d to %d\n", oldL, newL);
    zv_printf("CallCtl: OldLineState 0x%x, NewLineState 0x%x\n", oldS, newS);
    rec->IsLcmSwitch = 0;
    if (oldL != newL || oldS != CALLS_STATE_INITIATE)
        SelectAidOffset = 1;

    int flag = 1;
    int sca = 0;
    if (event == EV_L2_DSS_SHARELINE) {
        sca =
            newL < 216
                ? static_cast<int>(std::atomic_ref<int>(MultiKeyState[newL]).load(std::memory_order_relaxed))
                : 0;
        if (sca == 60 || sca == 100)
            return;
        flag = sca == 0 || sca == 180 ? 1 : 0;
    }

    if (rec->MuteFlag[newL] == 0)
        CallMedia::SetMuteLight(0);
    if (oldL != newL && rec->MuteFlag[oldL] != 0) {
        rec->MuteFlag[oldL] = 0;
        CallMedia::SetMuteLight(0);
    }

    switch (oldS) {
    case CS_STATE_IDLE:
        if (rec->CallState == CS_STATE_IDLE && oldL == newL && flag == 1)
            XPhoneStartDial(rec, oldL, CallGetValideAid(oldL));
        break;
    case CALLS_STATE_INITIATE:
        if (oldL != newL) {
            DropOutgoing(rec, oldL, oldS);
        } else if (flag == 1) {
            const int next = DeviceType == DEVICE_TYPE_LINE_UNIT_2
                                 ? CfgGetPhoneValideAid(rec->Line2Aid[oldL] + 1u)
                                 : CallGetNextValideAid(oldL);
            if (next != rec->CurSelectAid) {
                InitiateStruct init{};
                init.PhyInfo = rec->PhyInfo;
                init.InitiateFlag = 1;
                init.CurLine = oldL;
                init.CurAid = next;
                CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
                zv_printf("CallCtl: account switch from %d to %d\n", rec->CurSelectAid, next);
                rec->Line2Aid[oldL] = rec->CurSelectAid = static_cast<uint16_t>(next);
                CallSendEvent2Lcm(rec, oldL, EV_LCM_CALL_DIALLING);
            }
        }
        break;
    case CS_STATE_OFFHOOK:
        if (oldL != newL)
            DropOutgoing(rec, oldL, oldS);
        break;
    case CS_STATE_RING:
        XPhoneStopLineRing(rec, oldL);
        if (oldL == newL && flag == 1)
            AnswerLine(rec, oldL);
        break;
    case CALLS_STATE_TALK:
        if (oldL != newL) {
            XPhoneHoldLine(rec, oldL);
            if (CfgGetHoldCanTranFlag() != 0) {
                rec->LastLineIndex = oldL;
                rec->PhoneTransfer = 1;
            }
        }
        break;
    case CALLS_STATE_NS_WAIT:
        if (flag == 1) {
            rec->LineCSState[oldL] = CALLS_STATE_HOLD;
            rec->PhoneTransfer = 0;
            rec->PhoneConference = 0;
            CallSendEvent2Lcm(rec, oldL, EV_LCM_CALL_HELD);
        }
        break;
    case CALLS_STATE_HOLD:
        if (oldL == newL)
            XPhoneResumeLine(rec, oldL);
        break;
    case CS_STATE_CONF:
        if (oldL != newL) {
            rec->LcmLineIndex = rec->CurLineIndex = newL;
            if (newS == CS_STATE_CONF)
                return;
            XPhoneHoldConf(rec);
        }
        break;
    case CALL_STATE_LINE_PARKED:
        if (oldL != newL) {
            if (newS == CALLS_STATE_HOLD) {
                rec->LastLineIndex = newL;
                rec->LcmLineIndex = rec->CurLineIndex = oldL;
                XPhoneAttendTranPro(rec);
                return;
            }
            rec->LineCSState[oldL] = CALLS_STATE_HOLD;
        } else if (flag == 1) {
            XPhoneResumeLine(rec, oldL);
        }
        break;
    case CALLS_STATE_CONF_HOLD:
        if (oldL == newL) {
            XPhoneRestoreConf(rec);
        } else if (newS == CALLS_STATE_CONF_HOLD) {
            rec->LcmLineIndex = rec->CurLineIndex = newL;
            XPhoneRestoreConf(rec);
            return;
        }
        break;
    default:
        break;
    }

    if (event == EV_L2_DSS_SHARELINE && (sca == 70 || sca == 80 || sca == 200)) {
        XPhoneBCANewCallPro(rec, newL);
        return;
    }
    if (oldL == newL)
        return;

    switch (newS) {
    case CS_STATE_IDLE:
        XPhoneStartDial(rec, newL, CallGetValideAid(newL));
        break;
    case CS_STATE_RING:
        KillCallRingingTimer(rec, newL);
        XPhoneStopRingTone(rec, newL);
        CallSetState(rec, newL, CS_STATE_OFFHOOK);
        rec->PhyInfo.Line = rec->LcmLineIndex = rec->CurLineIndex = newL;
        CallCtlSendAnswer2Sip(rec, rec->TermId[newL], newL);
        CallMedia::SetLineLedStatus(newL, 97);
        CallSendEvent2Lcm(rec, newL, EV_LCM_CALL_ANSWERED);
        break;
    case CALLS_STATE_TALK:
    case CS_STATE_CONF:
        rec->LcmLineIndex = rec->CurLineIndex = newL;
        break;
    case CALLS_STATE_HOLD:
    case CALL_STATE_LINE_PARKED:
        XPhoneResumeLine(rec, newL);
        rec->PhyInfo.Line = rec->LcmLineIndex = rec->CurLineIndex = newL;
        break;
    case CALLS_STATE_CONF_HOLD:
        rec->LcmLineIndex = rec->CurLineIndex = newL;
        XPhoneRestoreConf(rec);
        break;
    default:
        break;
    }
    (void)chn;
}

int CmdReqCallLineSwitchPro(CallCtlDataStruct *rec, int aid, uint16_t CurLine)
{
    if (CurLine < Lines()) {
        const uint16_t s = rec->LineCSState[CurLine];
        switch (s) {
        case CS_STATE_IDLE:
            if (rec->CallState == CS_STATE_IDLE) {
                XPhoneStartDial(rec, CurLine, aid);
                return CurLine;
            }
            break;
        case CALLS_STATE_INITIATE: {
            InitiateStruct init{};
            init.PhyInfo = rec->PhyInfo;
            init.InitiateFlag = 1;
            init.CurLine = CurLine;
            init.CurAid = aid;
            CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
            rec->Line2Aid[CurLine] = rec->CurSelectAid = static_cast<uint16_t>(aid);
            return CurLine;
        }
        case CS_STATE_OFFHOOK:
            rec->Line2Aid[CurLine] = static_cast<uint16_t>(CallGetValideAid(CurLine));
            rec->LineCSState[CurLine] = CS_STATE_IDLE;
            CallCtlSendCancel2Sip(rec, CurLine);
            CallMedia::SetLineLedStatus(CurLine, 0);
            CallSendEvent2Lcm(rec, CurLine, EV_LCM_LINE_SWITCH_IDLE);
            break;
        case CS_STATE_RING:
            XPhoneStopLineRing(rec, CurLine);
            break;
        case CALLS_STATE_TALK:
            XPhoneHoldLine(rec, CurLine);
            break;
        case CALLS_STATE_NS_WAIT:
        case CALL_STATE_LINE_PARKED:
            rec->LineCSState[CurLine] = CALLS_STATE_HOLD;
            CallSendEvent2Lcm(rec, CurLine, EV_LCM_CALL_HELD);
            if (s == CALLS_STATE_NS_WAIT)
                rec->PhoneTransfer = rec->PhoneConference = 0;
            break;
        case CS_STATE_CONF:
            XPhoneHoldConf(rec);
            break;
        case CS_STATE_ONHOOK:
        case CALL_STATE_WAIT_ONHOOK:
        case CALLS_STATE_HOLD:
        case CALLS_STATE_CONF_HOLD:
            break;
        default:
            zv_printf("CallCtl: CMD Call, Line %d Unknow State %d\n", CurLine, s);
            break;
        }
    }
    const uint16_t line = CSGetIdleLine(rec, aid);
    if (line == kNoLine) {
        zv_printf("CallCtl: CMD Call, Can't Get Idle Line\n");
        return -1;
    }
    CallMedia::SetLineLedStatus(line, 97);
    zv_printf("CallCtl: CMD Call, Line Switch Form %d to %d\n", CurLine, line);
    zv_printf("CallCtl: OldLineState 0x%x\n", CurLine < CALL_MAX_LINE ? rec->LineCSState[CurLine] : 0);
    return line;
}

void XPhoneRelPro(CallCtlDataStruct *rec, uint16_t Line)
{
    if (Line >= Lines())
        return;
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t state = rec->LineCSState[Line];
    const int aid = rec->Line2Aid[Line];
    switch (state) {
    case CALLS_STATE_INITIATE:
    case CS_STATE_OFFHOOK:
    case CALLS_STATE_TALK:
        if (CfgGetOffSpeakerDisFlag(aid) == 0) {
            zv_printf("CallCtl:%d========Play Busy Tone and SET timer========\n", 1);
            BusyToneLockFlag = 1;
            rec->tid_BusyTone = CallSetTimer(400, 8, PHY_INFO{chn, Line});
            CallMedia::MSDspReqPlayTone(chn, 33);
            CallSendEvent2Lcm(rec, Line, EV_LCM_KEYPAD_LOCK);
        }
        break;
    case CS_STATE_RING:
        XPhoneStopRingTone(rec, Line);
        break;
    case CALLS_STATE_NS_WAIT:
    case CALL_STATE_LINE_PARKED:
        zv_printf("CallCtl: Line %d Exit New Service\n", Line);
        rec->PhoneTransfer = 0;
        rec->NSAttr &= static_cast<uint16_t>(~1u);
        rec->LineCSState[Line] = CS_STATE_IDLE;
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[Line]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[Line]);
        break;
    case CALLS_STATE_CONF_HOLD:
        zv_printf("line %d exit conf\n", Line);
        CallSendEvent2Lcm(rec, Line, EV_LCM_CONF_LINE_EXIT);
        rec->LineCSState[Line] = CS_STATE_IDLE;
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[Line]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[Line]);
        break;
    default:
        break;
    }
    if (OrdinaryLineKey(Line))
        LedOff(Line);
    if (state != CS_STATE_CONF) {
        CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_ENDED);
        CallMedia::InitMediaCallData(Line);
    }
    // The line's own account, not account 0.
    CfgSet_IfS2833_Flag(aid, 0);
    rec->LineCSState[Line] = CS_STATE_IDLE;
    XPhoneNextState(rec, Line);
}

int XPhoneNextState(CallCtlDataStruct *rec, uint16_t OldLine)
{
    zv_printf("CallCtl: _XPhoneNextState...\n");
    int dialling = 0, calling = 0, ringing = 0, talking = 0, waiting = 0, held = 0, parked = 0;
    uint16_t lDial = kNoLine, lCall = kNoLine, lRing = kNoLine, lTalk = kNoLine, lWait = kNoLine,
             lHeld = kNoLine, lPark = kNoLine;
    for (unsigned l = 0; l < Lines(); ++l) {
        const auto line = static_cast<uint16_t>(l);
        const uint16_t s = rec->LineCSState[l];
        if (s == CALLS_STATE_INITIATE) {
            ++dialling, lDial = line;
        } else if (s == CS_STATE_OFFHOOK) {
            ++calling, lCall = line;
        } else if (s == CS_STATE_RING) {
            ++ringing, lRing = line;
        } else if (s == CALLS_STATE_TALK || s == CS_STATE_CONF) {
            ++talking, lTalk = line;
            break;
        } else if (s == CALLS_STATE_NS_WAIT) {
            ++waiting, lWait = line;
        } else if (s == CALLS_STATE_HOLD || s == CALLS_STATE_CONF_HOLD) {
            ++held, lHeld = line;
        } else if (s == CALL_STATE_LINE_PARKED) {
            ++parked, lPark = line;
            break;
        }
    }
    const int busy = parked + ringing + held + talking + calling + waiting;
    uint16_t line = kNoLine;
    if (busy > 0) {
        for (const uint16_t l : {lPark, lTalk, lCall, lWait, lRing, lHeld})
            if (l != kNoLine) {
                line = l;
                break;
            }
    } else {
        line = lDial;
    }
    if (talking + parked + held == 1)
        rec->PhoneTransfer = rec->PhoneConference = rec->NSAttr = 0;

    const uint16_t chn = rec->PhyInfo.Chn;
    const int oldAid = OldLine < CALL_MAX_LINE ? rec->Line2Aid[OldLine] : 0;
    if (line < Lines()) {
        const PHY_INFO show{0, line};
        CallSendMsg(EV_L2_GUI_LINE_SWITCH, &show, sizeof show, LcmPid);
        rec->LcmLineIndex = rec->CurLineIndex = line;
        rec->CurSelectAid = rec->Line2Aid[line];
        zv_printf("CallCtl: Req LCM Switch to Line %d\n", line);
        uint16_t s = rec->LineCSState[line];
        switch (s) {
        case CALLS_STATE_INITIATE:
        case CS_STATE_OFFHOOK:
        case CALLS_STATE_NS_WAIT:
            rec->CallState = rec->SaveState[line] = s;
            break;
        case CS_STATE_RING: {
            const CS_P_SETUP_Struct &cs = rec->CallSetup[line];
            rec->RingId[line] = static_cast<uint16_t>(CfgGetRingId(cs.SipInfo.aid, cs.PeerNumber));
            rec->CallState = rec->SaveState[line] = s;
            rec->PhyInfo.Line = line;
            if (BusyToneLockFlag != 0 && CfgGetOffSpeakerDisFlag(oldAid) == 0)
                CallMedia::MSDspReqStopTone(0, 33);
            CallMedia::BSPOpenRingSpeaker();
            const MEDIA_INFO media = RingMedia(rec, line);
            CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &media);
            CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &media);
            zv_printf("CallCtl: Line %d Play RingTone %d\n", line, rec->RingId[line]);
            if (rec->RingId[line] != 0 && rec->RingId[line] <= CallMedia::MSGetMaxLoadedRingIndex())
                CallMedia::MSReqStopRingTone(rec->TermId[line]);
            else
                CallMedia::MSDspReqStopTone(chn, 37);
            XPhonePlayLineRing(rec, line, cs.PeerNumber);
            if (OrdinaryLineKey(line))
                CallMedia::ReqLineLedFlash(line, 2, 1);
            CallSendPhy2L2(EV_L2_LINE_IDLE, 0, 0);
            break;
        }
        case CALLS_STATE_TALK:
        case CS_STATE_CONF:
            rec->CallState = s;
            CallMedia::MSDspSetSendRev(chn);
            rec->PhyInfo.Line = line;
            break;
        case CALL_STATE_LINE_PARKED:
            rec->LineCSState[line] = s = CALLS_STATE_HOLD;
            [[fallthrough]];
        case CALLS_STATE_HOLD:
        case CALLS_STATE_CONF_HOLD:
            rec->CallState = rec->SaveState[line] = s;
            rec->PhyInfo.Line = line;
            break;
        default:
            zv_printf("CallCtl: _XPhoneNextState Line %d Unknow State %d\n", line, s);
            break;
        }
    }
    if (busy > 0) {
        if (parked + held + talking + calling > 0)
            CallSendPhy2L2(EV_L2_LINE_OFFHOOK, 0, 0);
        return busy;
    }
    zv_printf("CallCtl: There isn't any call, Release\n");
    CallSendEvent2Lcm(rec, 0, EV_LCM_NO_CALL);
    const uint16_t cs = rec->CallState;
    if (CfgGetOffSpeakerDisFlag(oldAid) != 0 ||
        (OldLine < CALL_MAX_LINE && rec->RelOnHookFlag[OldLine] == 1) || cs == CALLS_STATE_INITIATE ||
        cs == CS_STATE_NS_BTR || cs == CALLS_STATE_HOLD) {
        KillCallBusyToneTimer(rec);
        CallSendEvent2Lcm(rec, 0, EV_LCM_KEYPAD_UNLOCK);
        BusyToneLockFlag = 0;
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, 0);
    }
    rec->CallState = CS_STATE_IDLE;
    if (OldLine < CALL_MAX_LINE)
        rec->SaveState[OldLine] = CS_STATE_IDLE;
    for (unsigned l = 0; l < Lines(); ++l)
        if (OrdinaryLineKey(l))
            LedOff(static_cast<uint16_t>(l));
    CallMedia::SetMuteLight(0);
    CallMedia::InitMediaCallData(chn);
    PHY_INFO phy = rec->PhyInfo;
    CallDataInit(&phy);
    ReqPlayDigitDtmfTone();
    return 0;
}
