// Multi-line phone: the line a call takes, line key presses, the line of a
// command call, the end of a line's call and the next current line.
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Stands for no line. CSGetIdleLine returns it when its search fails, and TallyLines fills its
// table with it before the scan.
constexpr uint16_t kNoLine = 0xFFFF;

// The bound for loops and index checks over the per-line fields. A LineNums above CALL_MAX_LINE is
// cut down to it, so a large setting cannot lead a loop past the last line.
unsigned Lines()
{
    return LineNums < CALL_MAX_LINE ? LineNums : CALL_MAX_LINE;
}

// CurrentRings, XPhoneRelPro and NoCallLeft ask this before they touch a line's LED, which leaves
// the LEDs of BLF and SCA keys alone.
bool OrdinaryLineKey(unsigned key)
{
    return !IsBLFKey(key) && !IsSCAKey(key);
}

void LedOff(uint16_t line)
{
    // The line may still be flashing from a hold or a ring, so the flash is ended before the
    // steady state is written.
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
    // A key without attributes gives null and fits no account.
    const DssKeyAttrStruct *k = GetDssKeyAttr(key);
    if (k == nullptr || (k->DssType != DSS_Line && k->DssType != DSS_ShareLine))
        return false;
    // With want255 the aid argument plays no part: a key bound to 255 fits whatever account is
    // asked for.
    return want255 ? k->aid == 255 : k->aid == aid;
}

// A dialling or calling-out line given up for another one.
void DropOutgoing(CallCtlDataStruct *rec, uint16_t line, uint16_t state)
{
    // NextAccount or a command call may have put another account on the line, so it gets its valid
    // account back before it goes idle.
    rec->Line2Aid[line] = static_cast<uint16_t>(CallGetValideAid(line));
    // The state comes from the switch's snapshot. An off-hook line has a call under way, which
    // needs a SIP cancel and the stop of tone 32. A line still dialling has nothing to cancel and
    // stops tone 31.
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
    // The ringing timer goes first, so that it cannot run out on a call that has been answered.
    // The ring itself is not stopped here; AnswerOwnRing does that before it calls.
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

// ---- the line switch: the old line is left, then the new line is taken

struct LineSwitch {
    // The states are read once, before anything is changed. The actions write LineCSState but not
    // oldS or newS, so the rows for the new line are matched against the state it had when the key
    // was pressed.
    CallCtlDataStruct *rec;
    uint16_t oldL, newL, oldS, newS;
    bool keyFree; // a line key, or a shared-line key whose appearance lets the line be taken
};

// Go lets XPhoneLineSwitchPro carry on with the new line. The result counts for the leave rows;
// that of the take rows is not looked at, as nothing follows them.
enum class Then { Go, Done };

// Whose key was pressed: the old line's own, or another line's.
enum Which : uint8_t { kSame = 1, kOther = 2, kAny = 3 };

// A row: the line states, whose key, whether it needs the key free, the action
// (Done ends the switch). The first row that fits runs.
struct SwitchRow {
    std::array<uint16_t, 2> states; // 0 ends the list
    uint8_t which;
    bool needsFree;
    Then (*act)(LineSwitch &);
};

Then RunSwitch(std::span<const SwitchRow> rows, uint16_t state, LineSwitch &s)
{
    const uint8_t which = s.oldL == s.newL ? kSame : kOther;
    for (const SwitchRow &r : rows)
        for (const uint16_t st : r.states)
            if (st != 0 && st == state && (r.which & which) != 0 && (!r.needsFree || s.keyFree))
                return r.act(s);
    return Then::Go;
}

// The appearance state of a shared-line key.
int SharedLineState(uint16_t key)
{
    // The atomic read gives a whole value even while another thread writes the entry. Relaxed
    // order promises nothing about other data written with it. A key from 216 up lies outside the
    // range read here and gives 0, which the switch treats as free.
    return key < 216
               ? static_cast<int>(std::atomic_ref<int>(MultiKeyState[key]).load(std::memory_order_relaxed))
               : 0;
}

Then DialOnIdle(LineSwitch &s)
{
    // The line being idle is not enough: the channel's CallState must be idle as well, or no
    // dialling starts.
    if (s.rec->CallState == CS_STATE_IDLE)
        XPhoneStartDial(s.rec, s.oldL, CallGetValideAid(s.oldL));
    return Then::Go;
}

Then GiveUpOutgoing(LineSwitch &s)
{
    DropOutgoing(s.rec, s.oldL, s.oldS);
    return Then::Go;
}

// The dialling line's own key steps to the next usable account.
Then NextAccount(LineSwitch &s)
{
    CallCtlDataStruct *rec = s.rec;
    // On this device type the search starts one above the line's present account; on others it
    // goes by the line.
    const int next = DeviceType == DEVICE_TYPE_LINE_UNIT_2 ? CfgGetPhoneValideAid(rec->Line2Aid[s.oldL] + 1u)
                                                           : CallGetNextValideAid(s.oldL);
    // When the search comes back to the selected account there is nothing to switch to, and the
    // dialling goes on untouched.
    if (next == rec->CurSelectAid)
        return Then::Go;
    InitiateStruct init{};
    init.PhyInfo = rec->PhyInfo;
    init.InitiateFlag = 1;
    init.CurLine = s.oldL;
    init.CurAid = next;
    CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
    // Logged before the next statement, which overwrites CurSelectAid, the old account shown here.
    zv_printf("CallCtl: account switch from %d to %d\n", rec->CurSelectAid, next);
    rec->Line2Aid[s.oldL] = rec->CurSelectAid = static_cast<uint16_t>(next);
    CallSendEvent2Lcm(rec, s.oldL, EV_LCM_CALL_DIALLING);
    return Then::Go;
}

Then AnswerOwnRing(LineSwitch &s)
{
    XPhoneStopLineRing(s.rec, s.oldL);
    AnswerLine(s.rec, s.oldL);
    return Then::Go;
}

Then StopOwnRing(LineSwitch &s)
{
    // Just the sound stops. The line stays in CS_STATE_RING, so TallyLines can still find it and
    // let it ring again later.
    XPhoneStopLineRing(s.rec, s.oldL);
    return Then::Go;
}

Then HoldTalk(LineSwitch &s)
{
    XPhoneHoldLine(s.rec, s.oldL);
    // With this setting the line just held is remembered as the other party of a possible
    // transfer. XPhoneNextState clears PhoneTransfer again once a single answered line is left.
    if (CfgGetHoldCanTranFlag() != 0) {
        s.rec->LastLineIndex = s.oldL;
        s.rec->PhoneTransfer = 1;
    }
    return Then::Go;
}

// A line waiting in a new service (transfer or conference) is put on hold.
Then HoldWaiting(LineSwitch &s)
{
    // Just the state and the service flags change. Unlike XPhoneHoldLine, no hold goes to SIP and
    // the DSP is not touched.
    s.rec->LineCSState[s.oldL] = CALLS_STATE_HOLD;
    s.rec->PhoneTransfer = 0;
    s.rec->PhoneConference = 0;
    CallSendEvent2Lcm(s.rec, s.oldL, EV_LCM_CALL_HELD);
    return Then::Go;
}

Then ResumeOwn(LineSwitch &s)
{
    XPhoneResumeLine(s.rec, s.oldL);
    return Then::Go;
}

// Another line's key in a conference: a line of the same conference only
// becomes current; any other holds the conference.
Then LeaveConf(LineSwitch &s)
{
    s.rec->LcmLineIndex = s.rec->CurLineIndex = s.newL;
    if (s.newS == CS_STATE_CONF)
        return Then::Done;
    XPhoneHoldConf(s.rec);
    return Then::Go;
}

// A parked line and a held one are joined by attended transfer; else the
// parked line is held.
Then LeaveParked(LineSwitch &s)
{
    if (s.newS == CALLS_STATE_HOLD) {
        // XPhoneAttendTranPro is given the record alone, so both lines have to be in place before
        // the call: the held one as the last line, the parked one as the current line.
        s.rec->LastLineIndex = s.newL;
        s.rec->LcmLineIndex = s.rec->CurLineIndex = s.oldL;
        XPhoneAttendTranPro(s.rec);
        return Then::Done;
    }
    s.rec->LineCSState[s.oldL] = CALLS_STATE_HOLD;
    return Then::Go;
}

Then RestoreOwnConf(LineSwitch &s)
{
    XPhoneRestoreConf(s.rec);
    return Then::Go;
}

// A line of the same held conference: it becomes current and the conference comes back.
Then RestoreConfFrom(LineSwitch &s)
{
    // For a line outside the held conference the conference stays held, and the take rows deal
    // with the new line.
    if (s.newS != CALLS_STATE_CONF_HOLD)
        return Then::Go;
    s.rec->LcmLineIndex = s.rec->CurLineIndex = s.newL;
    XPhoneRestoreConf(s.rec);
    return Then::Done;
}

// The order of rows matters where two share a state. On a ringing line its own key answers if the
// key is free. If it is not, that row is passed over and the kAny row below stops the ring. With
// the two swapped, the kAny row would fit first and the call could no longer be answered by its
// key.
constexpr SwitchRow kLeaveRows[] = {
    {{CS_STATE_IDLE}, kSame, true, DialOnIdle},
    {{CALLS_STATE_INITIATE, CS_STATE_OFFHOOK}, kOther, false, GiveUpOutgoing},
    {{CALLS_STATE_INITIATE}, kSame, true, NextAccount},
    {{CS_STATE_RING}, kSame, true, AnswerOwnRing},
    {{CS_STATE_RING}, kAny, false, StopOwnRing},
    {{CALLS_STATE_TALK}, kOther, false, HoldTalk},
    {{CALLS_STATE_NS_WAIT}, kAny, true, HoldWaiting},
    {{CALLS_STATE_HOLD}, kSame, false, ResumeOwn},
    {{CS_STATE_CONF}, kOther, false, LeaveConf},
    {{CALL_STATE_LINE_PARKED}, kOther, false, LeaveParked},
    {{CALL_STATE_LINE_PARKED}, kSame, true, ResumeOwn},
    {{CALLS_STATE_CONF_HOLD}, kSame, false, RestoreOwnConf},
    {{CALLS_STATE_CONF_HOLD}, kOther, false, RestoreConfFrom},
};

Then TakeIdle(LineSwitch &s)
{
    // XPhoneStartDial makes the new line current itself, so no index is set here.
    XPhoneStartDial(s.rec, s.newL, CallGetValideAid(s.newL));
    return Then::Go;
}

Then TakeRinging(LineSwitch &s)
{
    CallCtlDataStruct *rec = s.rec;
    const uint16_t line = s.newL;
    // Timer and ring are ended before the state changes and the answer is sent, as the line must
    // not ring on or time out once it is answered.
    KillCallRingingTimer(rec, line);
    XPhoneStopRingTone(rec, line);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    rec->PhyInfo.Line = rec->LcmLineIndex = rec->CurLineIndex = line;
    CallCtlSendAnswer2Sip(rec, rec->TermId[line], line);
    CallMedia::SetLineLedStatus(line, 97);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ANSWERED);
    return Then::Go;
}

Then TakeTalking(LineSwitch &s)
{
    // The line has its call already, so the change of current line is enough and the media stays
    // as it is.
    s.rec->LcmLineIndex = s.rec->CurLineIndex = s.newL;
    return Then::Go;
}

Then TakeHeld(LineSwitch &s)
{
    XPhoneResumeLine(s.rec, s.newL);
    // XPhoneResumeLine leaves the line indices alone, so they are moved here.
    s.rec->PhyInfo.Line = s.rec->LcmLineIndex = s.rec->CurLineIndex = s.newL;
    return Then::Go;
}

Then TakeHeldConf(LineSwitch &s)
{
    // Set first, because XPhoneRestoreConf is given the record and no line.
    s.rec->LcmLineIndex = s.rec->CurLineIndex = s.newL;
    XPhoneRestoreConf(s.rec);
    return Then::Go;
}

// Rows by the new line's state; they run only when the key is another line's.
constexpr SwitchRow kTakeRows[] = {
    {{CS_STATE_IDLE}, kOther, false, TakeIdle},
    {{CS_STATE_RING}, kOther, false, TakeRinging},
    {{CALLS_STATE_TALK, CS_STATE_CONF}, kOther, false, TakeTalking},
    {{CALLS_STATE_HOLD, CALL_STATE_LINE_PARKED}, kOther, false, TakeHeld},
    {{CALLS_STATE_CONF_HOLD}, kOther, false, TakeHeldConf},
};

// ---- the next current line once a line's call ended

struct NextLine {
    // Filled by XPhoneNextState and handed to the current function of the chosen kind. The state
    // is a copy, which CurrentParked changes together with the record.
    CallCtlDataStruct *rec;
    uint16_t line;
    uint16_t state;
    int oldAid; // the account of the line that ended
};

// What a kind of line counts for.
enum : unsigned {
    // The values are single bits, so a kind can combine them: a talking line carries 1 + 2 + 4 + 8
    // = 15.
    kBusy = 1,     // a call on it (a dialling line is not)
    kOffHook = 2,  // keeps the line process off hook
    kAnswered = 4, // talking, held or parked: a lone one ends transfer and conference
    kEndsScan = 8, // the first such line is taken; later lines are not looked at
};

void CurrentKeeps(NextLine &n)
{
    n.rec->CallState = n.rec->SaveState[n.line] = n.state;
}

void CurrentRings(NextLine &n)
{
    CallCtlDataStruct *rec = n.rec;
    const uint16_t line = n.line, chn = rec->PhyInfo.Chn;
    const CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    // The ring is looked up again from the caller's account and number, as it decides below
    // between a loaded ring and tone 37.
    rec->RingId[line] = static_cast<uint16_t>(CfgGetRingId(cs.SipInfo.aid, cs.PeerNumber));
    rec->CallState = rec->SaveState[line] = n.state;
    rec->PhyInfo.Line = line;
    // XPhoneRelPro may have started the busy tone for the line that ended. It is stopped before
    // this line rings.
    if (BusyToneLockFlag != 0 && CfgGetOffSpeakerDisFlag(n.oldAid) == 0)
        CallMedia::MSDspReqStopTone(0, 33);
    CallMedia::BSPOpenRingSpeaker();
    // Kept in a local variable because both calls below take its address. The media is set on the
    // termination before the DSP is connected with it.
    const MEDIA_INFO media = RingMedia(rec, line);
    CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &media);
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &media);
    zv_printf("CallCtl: Line %d Play RingTone %d\n", line, rec->RingId[line]);
    // Stops a ring that may already be playing, by the same test XPhonePlayLineRing uses, before
    // the ring is started anew.
    if (rec->RingId[line] != 0 && rec->RingId[line] <= CallMedia::MSGetMaxLoadedRingIndex())
        CallMedia::MSReqStopRingTone(rec->TermId[line]);
    else
        CallMedia::MSDspReqStopTone(chn, 37);
    XPhonePlayLineRing(rec, line, cs.PeerNumber);
    if (OrdinaryLineKey(line))
        CallMedia::ReqLineLedFlash(line, 2, 1);
    // A ringing line does not count as off hook. If another line is held at the same time,
    // XPhoneNextState sends EV_L2_LINE_OFFHOOK after this event, so the off-hook report comes
    // last.
    CallSendPhy2L2(EV_L2_LINE_IDLE, 0, 0);
}

void CurrentTalks(NextLine &n)
{
    n.rec->CallState = n.state;
    // The channel may have been stopped by a hold, so it is set to send and receive again for the
    // talking line.
    CallMedia::MSDspSetSendRev(n.rec->PhyInfo.Chn);
    n.rec->PhyInfo.Line = n.line;
}

void CurrentHeld(NextLine &n)
{
    n.rec->CallState = n.rec->SaveState[n.line] = n.state;
    n.rec->PhyInfo.Line = n.line;
}

// A parked line that becomes current is held.
void CurrentParked(NextLine &n)
{
    // Record and copy are changed before CurrentHeld runs, as that writes n.state into CallState
    // and SaveState.
    n.rec->LineCSState[n.line] = n.state = CALLS_STATE_HOLD;
    CurrentHeld(n);
}

// One row of the table below. Its place gives its rank, its bits say what its lines count for, and
// its function makes the chosen line current.
struct LineKind {
    std::array<uint16_t, 2> states; // 0 ends the list
    unsigned is;
    void (*current)(NextLine &); // the chosen line becomes current
};

// In the order the next current line is chosen: the last line of the first kind that has one.
constexpr LineKind kLineKinds[] = {
    {{CALL_STATE_LINE_PARKED}, kBusy | kOffHook | kAnswered | kEndsScan, CurrentParked},
    {{CALLS_STATE_TALK, CS_STATE_CONF}, kBusy | kOffHook | kAnswered | kEndsScan, CurrentTalks},
    {{CS_STATE_OFFHOOK}, kBusy | kOffHook, CurrentKeeps},
    {{CALLS_STATE_NS_WAIT}, kBusy, CurrentKeeps},
    {{CS_STATE_RING}, kBusy, CurrentRings},
    {{CALLS_STATE_HOLD, CALLS_STATE_CONF_HOLD}, kBusy | kOffHook | kAnswered, CurrentHeld},
    {{CALLS_STATE_INITIATE}, 0, CurrentKeeps},
};

std::size_t KindOf(uint16_t state)
{
    for (std::size_t k = 0; k < std::size(kLineKinds); ++k)
        for (const uint16_t st : kLineKinds[k].states)
            if (st != 0 && st == state)
                return k;
    // Past the last row means no kind. Idle lines end up here, and TallyLines passes over them.
    return std::size(kLineKinds);
}

// The lines by kind: what they count for and the line of the first kind that has one.
struct Tally {
    int busy = 0, offHook = 0, answered = 0;
    std::size_t pick = std::size(kLineKinds); // none
    uint16_t line = kNoLine;
};

Tally TallyLines(const CallCtlDataStruct *rec)
{
    std::array<int, std::size(kLineKinds)> count{};
    std::array<uint16_t, std::size(kLineKinds)> last;
    last.fill(kNoLine);
    for (unsigned l = 0; l < Lines(); ++l) {
        const std::size_t k = KindOf(rec->LineCSState[l]);
        if (k == std::size(kLineKinds))
            continue;
        ++count[k];
        // Overwritten by each later line of the kind, so the highest line number wins.
        last[k] = static_cast<uint16_t>(l);
        if ((kLineKinds[k].is & kEndsScan) != 0)
            break;
    }
    Tally t;
    for (std::size_t k = 0; k < std::size(kLineKinds); ++k) {
        const unsigned is = kLineKinds[k].is;
        t.busy += (is & kBusy) != 0 ? count[k] : 0;
        t.offHook += (is & kOffHook) != 0 ? count[k] : 0;
        t.answered += (is & kAnswered) != 0 ? count[k] : 0;
        if (t.pick == std::size(kLineKinds) && last[k] != kNoLine) {
            t.pick = k;
            t.line = last[k];
        }
    }
    return t;
}

// No call is left on the channel: the release, the LEDs, the channel's data.
void NoCallLeft(CallCtlDataStruct *rec, uint16_t OldLine, int oldAid)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    zv_printf("CallCtl: There isn't any call, Release\n");
    CallSendEvent2Lcm(rec, 0, EV_LCM_NO_CALL);
    // Read before CallState is set to idle below, since the state decides about the release.
    const uint16_t cs = rec->CallState;
    // When none of these holds, the busy tone and the timer that XPhoneRelPro started are left
    // running, the keypad stays locked and no release is sent from here.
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
    // CallDataInit gets a copy, so its argument does not point into the record's own data.
    PHY_INFO phy = rec->PhyInfo;
    CallDataInit(&phy);
    ReqPlayDigitDtmfTone();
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
    // Speech stops and the termination is taken off the DSP before the hold goes to SIP. SaveState
    // and LineCSState are kept equal. The current line does not change here, so callers may go on
    // to take another line.
    CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[Line]);
    rec->SaveState[Line] = rec->LineCSState[Line] = CALLS_STATE_HOLD;
    CallCtlSendHold2Sip(rec, rec->TermId[Line], Line, 11);
    CallMedia::ReqLineLedFlash(Line, 1, 5);
    CallSendEvent2Lcm(rec, Line, EV_LCM_CALL_HELD);
}

void XPhoneResumeLine(CallCtlDataStruct *rec, uint16_t Line)
{
    // Undoes the hold: the channel sends and receives again, the flag is cleared and a new setup
    // goes to SIP. The line does not become current here; TakeHeld sees to that.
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
    // The three line indices move together. A change to one of them alone would leave the display,
    // call control and the channel on different lines.
    rec->LcmLineIndex = rec->CurLineIndex = rec->PhyInfo.Line = Line;
    CallPlayDialTonePro(rec, aid, chn, Line);
    CallMedia::MSDspStopSendRev(chn);
    // The old timer must go before its id is overwritten in the next line, or it would run on with
    // no id left to stop it.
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
    // The id is worked out again and stored. It has to match the one the ring was started with,
    // because it decides what is stopped. With a highest loaded index of 8, id 3 stops a loaded
    // ring, while id 0 or 9 stops tone 37.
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
        // Entries that Number2RingToneId does not write stay 0xFFFF.
        for (auto &c : cmd)
            c = 0xFFFF;
        // Ring id 3 gives 92 here. The caller's number follows from cmd[1] on, where 17 entries
        // are left. Number2RingToneId is given no length, so its output has to fit in them.
        cmd[0] = static_cast<uint16_t>(id + 89);
        Number2RingToneId(id, PeerNumber, &cmd[1]);
        if (CallMedia::MSReqPlayRingTone(rec->TermId[Line], cmd) == 0)
            return 0;
    }
    // Reached for id 0, for an id above the loaded rings and when the loaded ring could not be
    // started. The -1 tells the caller that tone 37 was asked for instead.
    CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 37);
    return -1;
}

uint16_t CSGetIdleLine(CallCtlDataStruct *rec, int aid)
{
    const unsigned n = Lines();
    // The line with the account's own number is tried first, if it is idle and its key is bound to
    // aid or 255. The sign is tested before the cast, as a negative aid would turn into a large
    // unsigned number.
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
    // A key is looked for while the current line of the first record is idle; in a call the answer
    // is 0xFFFF, the same as for no key found.
    if (cur >= CALL_MAX_LINE || rec->LineCSState[cur] != CS_STATE_IDLE)
        return 0xFFFF;
    // Three passes, from the closest fit to the loosest: a key bound to aid, a 255 key whose
    // number equals aid, then whichever fits either way. For aid 1 with keys 0 and 1 both on 255,
    // the second pass gives key 1 and not key 0.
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
    LineSwitch s{rec, CurLine, NewLine, rec->LineCSState[CurLine], rec->LineCSState[NewLine], true};
    zv_printf("CallCtl: line switch form %d to %d\n", s.oldL, s.newL);
    zv_printf("CallCtl: OldLineState 0x%x, NewLineState 0x%x\n", s.oldS, s.newS);
    rec->IsLcmSwitch = 0;
    // Left as it is just when the dialling line's own key is pressed again, the press that
    // NextAccount handles.
    if (s.oldL != s.newL || s.oldS != CALLS_STATE_INITIATE)
        SelectAidOffset = 1;
    const int sca = event == EV_L2_DSS_SHARELINE ? SharedLineState(s.newL) : 0;
    // These two appearance states end the switch before a line, a tone or a mute flag is touched.
    if (sca == 60 || sca == 100)
        return;
    // Any other state leaves the key not free, which shuts out the rows marked needsFree, such as
    // answering a ringing line by its own key.
    s.keyFree = sca == 0 || sca == 180;

    if (rec->MuteFlag[s.newL] == 0)
        CallMedia::SetMuteLight(0);
    // Mute does not outlive the switch: a muted line that is left loses its flag and the light
    // goes out. Pressing the muted line's own key changes neither.
    if (s.oldL != s.newL && rec->MuteFlag[s.oldL] != 0) {
        rec->MuteFlag[s.oldL] = 0;
        CallMedia::SetMuteLight(0);
    }
    if (RunSwitch(kLeaveRows, s.oldS, s) == Then::Done)
        return;
    if (sca == 70 || sca == 80 || sca == 200) {
        XPhoneBCANewCallPro(rec, s.newL);
        return;
    }
    // With the same line on both sides, the leave rows have done what its key asks for.
    if (s.oldL != s.newL)
        RunSwitch(kTakeRows, s.newS, s);
}

int CmdReqCallLineSwitchPro(CallCtlDataStruct *rec, int aid, uint16_t CurLine)
{
    // Without a valid current line there is nothing to leave, and the search for an idle line
    // starts at once.
    if (CurLine < Lines()) {
        const uint16_t s = rec->LineCSState[CurLine];
        switch (s) {
        case CS_STATE_IDLE:
            if (rec->CallState == CS_STATE_IDLE) {
                XPhoneStartDial(rec, CurLine, aid);
                return CurLine;
            }
            break;
        // A line that is already dialling is kept. The call process is told the new account, and
        // no other line is looked for.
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
            // The line given up is idle from here on, so the search below may hand the same line
            // back.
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
            // Tests the copy taken before the switch, as the record already says HOLD here.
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
    // The current line has been left by now. The line found is lit and returned, but dialling on
    // it is not started here, unlike the idle case above.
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
    // State and account are read before the clean-up, which sets the line idle and may end in
    // CallDataInit resetting the record's data.
    const uint16_t state = rec->LineCSState[Line];
    const int aid = rec->Line2Aid[Line];
    switch (state) {
    case CALLS_STATE_INITIATE:
    case CS_STATE_OFFHOOK:
    case CALLS_STATE_TALK:
        if (CfgGetOffSpeakerDisFlag(aid) == 0) {
            zv_printf("CallCtl:%d========Play Busy Tone and SET timer========\n", 1);
            // Set before XPhoneNextState runs: CurrentRings reads the flag to stop the busy tone
            // when another line is ringing, and NoCallLeft clears it on release.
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
        // Clears the lowest bit and keeps the rest: 7 becomes 6.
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
    // The line has to be idle before XPhoneNextState counts the lines, or the call that just ended
    // would be counted and could be picked again.
    rec->LineCSState[Line] = CS_STATE_IDLE;
    XPhoneNextState(rec, Line);
}

int XPhoneNextState(CallCtlDataStruct *rec, uint16_t OldLine)
{
    zv_printf("CallCtl: _XPhoneNextState...\n");
    const Tally t = TallyLines(rec);
    // Transfer and conference need two answered lines, so a single one ends both.
    if (t.answered == 1)
        rec->PhoneTransfer = rec->PhoneConference = rec->NSAttr = 0;

    // An OldLine out of range has no entry to read, and account 0 stands in for it.
    const int oldAid = OldLine < CALL_MAX_LINE ? rec->Line2Aid[OldLine] : 0;
    if (t.pick != std::size(kLineKinds)) {
        const uint16_t line = t.line;
        const PHY_INFO show{0, line};
        CallSendMsg(EV_L2_GUI_LINE_SWITCH, &show, sizeof show, LcmPid);
        rec->LcmLineIndex = rec->CurLineIndex = line;
        rec->CurSelectAid = rec->Line2Aid[line];
        zv_printf("CallCtl: Req LCM Switch to Line %d\n", line);
        NextLine n{rec, line, rec->LineCSState[line], oldAid};
        // Runs with the line indices already moved to the chosen line. It sets CallState and
        // whatever tones or media the kind needs.
        kLineKinds[t.pick].current(n);
    }
    // A lone dialling line is picked but does not count as busy. CurrentKeeps has then set
    // CallState to CALLS_STATE_INITIATE, busy is 0, and NoCallLeft sends the release because of
    // that state. Otherwise the number of busy lines is returned, and 0 means that the channel's
    // call data was reset.
    if (t.busy > 0) {
        if (t.offHook > 0)
            CallSendPhy2L2(EV_L2_LINE_OFFHOOK, 0, 0);
        return t.busy;
    }
    NoCallLeft(rec, OldLine, oldAid);
    return 0;
}
