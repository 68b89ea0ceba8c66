// Multi-line phone: calls placed by DSS keys, transfers by key, the shared
// line, the conference key, and the local conference and its line lists.
#include <cstdio>
#include <cstring>

#include "BSP/board_audio.h"
#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Places calls from keys, runs transfers between two lines and keeps the local conference. A key
// call checks account and target, takes a line with KeyLine, builds a record with NewCallRecord
// and sends it; a second call first holds the current line and notes it in LastLineIndex, where
// XPhoneAttendTranPro finds it. A line belongs to the conference while its LineCSState is
// CS_STATE_CONF, or CALLS_STATE_CONF_HOLD when held. 0xFFFF is what CSGetIdleLine returns for no
// line, and it also ends the ConfLine list.
constexpr uint16_t kNoLine = 0xFFFF;

unsigned Lines()
{
    return LineNums < CALL_MAX_LINE ? LineNums : CALL_MAX_LINE;
}

bool OrdinaryLineKey(unsigned key)
{
    return !IsBLFKey(key) && !IsSCAKey(key);
}

// Read atomically, as another thread may write the state; no other memory is ordered by it, and
// concurrent accesses elsewhere must be atomic too. A key from 216 up reads as 0, for which a
// plain call is placed.
int KeyState(unsigned key)
{
    return key < 216 ? std::atomic_ref<int>(MultiKeyState[key]).load(std::memory_order_relaxed) : 0;
}

bool AccountUsable(int aid)
{
    return aid >= 0 && CfgGetAccountActive(aid) == 1 && CfgGetAccountValide(aid) == 1;
}

void Refuse(CallCtlDataStruct *rec)
{
    CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 33);
}

// BLF, BLF-list and shared-line keys: 255 binds the key to account 0.
int BindKeyAccount(DssKeyAttrStruct *k)
{
    // The 0 is written into the key itself, so later readers of the same key, such as
    // SecondCallAid, see the bound account and not 255.
    if (k->aid == 255)
        k->aid = 0;
    return k->aid;
}

// A target that does not fit the call record whole would call another number.
bool Fits(const char *target)
{
    // 40 matches the limit given to CallCopyText for PeerNumber: 40 characters pass, 41 are
    // refused instead of cut.
    return std::strlen(target) <= 40;
}

// The line a key takes: a free one of the account, else the key's own when
// it is a usable idle line (a busy one holds a call that must stay releasable).
uint16_t KeyLine(CallCtlDataStruct *rec, int aid, unsigned key)
{
    const uint16_t line = CSGetIdleLine(rec, aid);
    if (line != kNoLine) {
        // The LED is lit as soon as the line is found, so callers make their other checks before
        // they ask for a line.
        CallMedia::SetLineLedStatus(line, 97);
        return line;
    }
    return XPhoneKeyLineUsable(rec, key) ? static_cast<uint16_t>(key) : kNoLine;
}

CS_P_SETUP_Struct NewCallRecord(CallCtlDataStruct *rec, uint16_t line, int aid, uint16_t audio,
                                uint16_t direct, const char *target)
{
    CS_P_SETUP_Struct cs{};
    cs.PhyInfo = {rec->PhyInfo.Chn, line};
    cs.SipInfo = {-1, -1, -1, aid};
    // The SRTP key is renewed before CallLocalMedia reads the terminal; in the reverse order the
    // record could describe the terminal with its old key.
    CallMedia::MSCreateNewSrtpKey(rec->TermId[line]);
    cs.MediaInfo = CallLocalMedia(rec->TermId[line], aid);
    cs.MediaInfo.AudioType = audio;
    cs.MediaInfo.Direct = direct;
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, target, 40);
    return cs;
}

// The caller has already moved CurLineIndex and LcmLineIndex to the line. The record must be
// complete when it comes here, as later changes would miss the SIP request.
void PlaceCall(CallCtlDataStruct *rec, uint16_t line, const CS_P_SETUP_Struct &cs)
{
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    rec->CallSetup[line] = cs;
    CallSendMsg(EV_L2_CALL_NEW, &rec->PhyInfo, sizeof rec->PhyInfo, FXSCallPID);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
}

// Line, account and target of a key call while idle or dialling.
void IdleKeyCall(CallCtlDataStruct *rec, unsigned key, int aid, const char *target, uint16_t autoAnswer,
                 const char *peerName)
{
    if (!Fits(target)) {
        Refuse(rec);
        return;
    }
    const uint16_t line = KeyLine(rec, aid, key);
    if (line == kNoLine) {
        Refuse(rec);
        return;
    }
    // Dialling is given up just when the call has a line; a key refused above leaves the dial
    // timer running.
    KillWaitDialTimer(rec);
    rec->Line2Aid[line] = static_cast<uint16_t>(aid);
    rec->LcmLineIndex = rec->CurLineIndex = line;
    CS_P_SETUP_Struct cs = NewCallRecord(rec, line, aid, rec->CallSetup[line].MediaInfo.AudioType, 3, target);
    cs.AutoAnswer = autoAnswer;
    if (peerName != nullptr)
        CallCopyText(cs.PeerName, sizeof cs.PeerName, peerName);
    SendRedialInfo2L2(target, aid, rec->PhyInfo.Chn, line);
    PlaceCall(rec, line, cs);
}

// The checks of the transfer and second-call keys; the key's target or null.
const char *TranTarget(CallCtlDataStruct *rec, unsigned key, const char *what, uint16_t curLine)
{
    DssKeyAttrStruct *k = GetDssKeyAttr(key);
    if (k == nullptr || curLine >= CALL_MAX_LINE)
        return nullptr;
    // The account of the call in progress. BLF, list and bound speed-dial keys must fit it: with
    // the call on account 1, a BLF key of account 2 gives null and a log line.
    const int cur = rec->CallSetup[curLine].SipInfo.aid;
    const char *target = k->Value;
    auto mismatch = [&](int keyAid) {
        zv_printf("CallCtl: %s: Current aid is %d, but DssKey aid is %d\n", what, cur, keyAid);
        return nullptr;
    };
    switch (k->DssType) {
    case DSS_BLFList: {
        const int a = BindKeyAccount(k);
        if (a < 0 || a >= AidNums)
            return nullptr;
        if (a != cur)
            return mismatch(a);
        target = gCallPeers.GetBLFListKeyValue(static_cast<int>(key));
        if (target == nullptr || !AccountUsable(cur))
            return nullptr;
        break;
    }
    case DSS_SpeedDial:
        // 255 leaves a speed-dial key open to any account, so it passes the comparison with the
        // current one and is not bound.
        if (k->aid != 255 && (k->aid < 0 || k->aid >= AidNums))
            return nullptr;
        if (k->aid != 255 && k->aid != cur)
            return mismatch(k->aid);
        if (!AccountUsable(cur))
            return nullptr;
        break;
    case DSS_BLF: {
        const int a = BindKeyAccount(k);
        if (a < 0 || a >= AidNums)
            return nullptr;
        if (a != cur)
            return mismatch(a);
        if (!AccountUsable(cur))
            return nullptr;
        break;
    }
    default:
        break;
    }
    if (target == nullptr || target[0] == '\0' || !Fits(target))
        return nullptr;
    return target;
}

// The account of a second call by key; -1 when it cannot call.
int SecondCallAid(CallCtlDataStruct *rec, unsigned key, uint16_t curLine)
{
    // Needs TranTarget to have accepted the same key: the pointer is not tested again, and a BLF
    // key's 255 has become 0 by then.
    const DssKeyAttrStruct *k = GetDssKeyAttr(key);
    int aid = rec->CallSetup[curLine].SipInfo.aid;
    if (k->DssType == DSS_BLF || k->DssType == DSS_BLFList) {
        aid = k->aid;
    } else if (k->DssType == DSS_SpeedDial) {
        aid = k->aid == 255 ? GetFirstAvaliableAid() : k->aid;
        if (aid < 0)
            return -1;
    } else {
        return aid;
    }
    return AccountUsable(aid) ? aid : -1;
}

// Holds the current line and places a second call by key; the new line or none.
uint16_t KeySecondCall(CallCtlDataStruct *rec, unsigned key, const char *target, int aid)
{
    const uint16_t old = rec->CurLineIndex;
    // The line is found before the current call is held. In the reverse order a key with no free
    // line would leave the user's call on hold for nothing.
    const uint16_t line = KeyLine(rec, aid, key);
    if (line == kNoLine) {
        Refuse(rec);
        return kNoLine;
    }
    XPhoneHoldLine(rec, old);
    KillWaitDialTimer(rec);
    const CS_P_SETUP_Struct cs = NewCallRecord(rec, line, aid, 0, 3, target);
    rec->Line2Aid[line] = static_cast<uint16_t>(aid);
    // Just the line state is set. CallState and SaveState are left to the callers, because a
    // transfer sets CALLS_STATE_NS_INITIATE and a plain second call CS_STATE_OFFHOOK.
    rec->LineCSState[line] = CS_STATE_OFFHOOK;
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    rec->CallSetup[line] = cs;
    CallSendMsg(EV_L2_CALL_NEW, &rec->PhyInfo, sizeof rec->PhyInfo, FXSCallPID);
    rec->LastLineIndex = old;
    rec->LcmLineIndex = rec->CurLineIndex = line;
    return line;
}

void FillConfList(CallCtlDataStruct *rec, uint16_t state)
{
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    unsigned n = 0;
    for (unsigned l = 0; l < Lines() && n < 8; ++l)
        if (rec->LineCSState[l] == state)
            rec->ConfLine.Line[n++] = static_cast<uint16_t>(l);
}

} // namespace

void XPhoneIdleSpeedDialKeyPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    const DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr) {
        Refuse(rec);
        return;
    }
    // Unlike BindKeyAccount, this does not store the account, so the key stays open and each press
    // chooses again.
    const int aid = k->aid == 255 ? GetFirstAvaliableAid() : k->aid;
    if (aid < 0 || aid >= AidNums || !AccountUsable(aid) || k->Value[0] == '\0') {
        Refuse(rec);
        return;
    }
    char target[300];
    if (k->DssType == DSS_PickUp) {
        // For a pick-up key the code goes in front of the number: code *8 and value 201 give
        // *8201. The buffer is larger than the 40 characters allowed, so that Fits sees an
        // overlong text and refuses it rather than a cut number being called.
        const char *code = CfgGetPickupCode(aid);
        std::snprintf(target, sizeof target, "%s%s", code != nullptr ? code : "", k->Value);
    } else {
        CallCopyText(target, sizeof target, k->Value);
    }
    const uint16_t autoAnswer = k->DssType == DSS_Intercom || k->DssType == DSS_Paging ? 1 : 0;
    char ip[16] = {};
    uint16_t port = 0;
    // Both tests must pass: the text has the form of an address, and it can be taken apart. The
    // address and port themselves are not used here; the result shows in the peer name alone.
    const bool direct = IsIpPortString(target) != -1 && PhoneDirectIPCallPeerInfo(target, ip, &port) == 0;
    IdleKeyCall(rec, KeyNo, aid, target, autoAnswer, direct ? "DirectIPCall" : nullptr);
}

void XPhoneIdleBLFKeyPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr || (k->DssType != DSS_BLF && k->DssType != DSS_BLFList)) {
        Refuse(rec);
        return;
    }
    const int aid = BindKeyAccount(k);
    const char *value = k->DssType == DSS_BLF ? k->Value : gCallPeers.GetBLFListKeyValue(KeyNo);
    if (aid < 0 || aid >= AidNums || !AccountUsable(aid) || value == nullptr || value[0] == '\0') {
        Refuse(rec);
        return;
    }
    char target[300];
    // State 1 turns the call into a pick-up. With code *97 and value 201 it dials *97201. Without
    // a code the format has one place, takes the first argument, then 201 as well, and gives
    // **201, while the extra argument is ignored.
    if (KeyState(KeyNo) == 1)
        std::snprintf(target, sizeof target, k->PickUpCode[0] != '\0' ? "%s%s" : "**%s",
                      k->PickUpCode[0] != '\0' ? k->PickUpCode : value, value);
    else
        CallCopyText(target, sizeof target, value);
    IdleKeyCall(rec, KeyNo, aid, target, 0, nullptr);
}

// The idle path serves while dialling too, because IdleKeyCall stops the dial timer itself.
void XPhoneInitiateBLFKeyPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    XPhoneIdleBLFKeyPro(rec, KeyNo);
}

namespace
{

void MultiKeyCall(CallCtlDataStruct *rec, uint16_t KeyNo, bool idle)
{
    const int aid = CfgGetMultiKeyAid(KeyNo);
    const char *user = CfgGetMultiKeyUserId(KeyNo);
    if (!AccountUsable(aid) || user == nullptr || user[0] == '\0') {
        Refuse(rec);
        return;
    }
    KillWaitDialTimer(rec);
    const char *pickup = CfgGetPickupCode(aid);
    const bool hasPickup = pickup != nullptr && pickup[0] != '\0';
    char target[300];
    if (idle) {
        // On an idle phone, state 1 in mode 1 picks up, state 0 calls, and anything else does
        // nothing. Mode 0 with state 1 therefore places no call.
        if (CfgGetMultiKeyMode(KeyNo) == 1 && KeyState(KeyNo) == 1)
            std::snprintf(target, sizeof target, "%s%s", hasPickup ? pickup : "**", user);
        else if (KeyState(KeyNo) != 0)
            return;
        else
            CallCopyText(target, sizeof target, user);
    } else if (rec->OffHookType == 4) {
        // While dialling, OffHookType decides instead of the key state. Type 4 puts the pick-up
        // code or ** in front, type 3 the intercom code or *80: user 201 with no intercom code
        // gives *80201.
        std::snprintf(target, sizeof target, "%s%s", hasPickup ? pickup : "**", user);
    } else if (rec->OffHookType == 3) {
        const char *ic = CfgGetIntercomCode(aid);
        std::snprintf(target, sizeof target, "%s%s", ic != nullptr && ic[0] != '\0' ? ic : "*80", user);
    } else {
        CallCopyText(target, sizeof target, user);
    }
    if (!Fits(target)) {
        Refuse(rec);
        return;
    }
    rec->LcmLineIndex = rec->CurLineIndex = 0;
    CS_P_SETUP_Struct cs = NewCallRecord(rec, 0, aid, rec->CallSetup[0].MediaInfo.AudioType, 3, target);
    const char *name = CfgGetMultiKeyName(KeyNo);
    if (name != nullptr && name[0] != '\0')
        CallCopyText(cs.PeerName, sizeof cs.PeerName, name, 32);
    PlaceCall(rec, 0, cs);
}

} // namespace

void XPhoneIdleMultiKeyPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    MultiKeyCall(rec, KeyNo, true);
}
void XPhoneInitiateMultiKeyPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    MultiKeyCall(rec, KeyNo, false);
}

void XPhoneBCANewCallPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    DssKeyAttrStruct *k = GetDssKeyAttr(KeyNo);
    if (k == nullptr) {
        Refuse(rec);
        return;
    }
    const int aid = BindKeyAccount(k);
    // The key's own line must be free: a live call record there could never be released.
    if (aid < 0 || aid >= AidNums || !AccountUsable(aid) || k->Value[0] == '\0' || !Fits(k->Value) ||
        !XPhoneKeyLineUsable(rec, KeyNo)) {
        Refuse(rec);
        return;
    }
    KillWaitDialTimer(rec);
    // The key number is the line number here. XPhoneKeyLineUsable has shown it to be below
    // LineNums and idle, so it may serve as the index of a new call.
    rec->Line2Aid[KeyNo] = static_cast<uint16_t>(aid);
    rec->LcmLineIndex = rec->CurLineIndex = KeyNo;
    const CS_P_SETUP_Struct cs =
        NewCallRecord(rec, KeyNo, aid, rec->CallSetup[KeyNo].MediaInfo.AudioType, 3, k->Value);
    PlaceCall(rec, KeyNo, cs);
}

void XPhoneHoldNewCallPro(BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *dial = reinterpret_cast<const DTMFInfoStruct *>(msg);
    // The current line is expected to be on hold already; nothing here holds it.
    const uint16_t held = rec->CurLineIndex;
    const int aid = rec->Line2Aid[held];
    const uint16_t line = CSGetIdleLine(rec, aid);
    if (line == kNoLine)
        return;
    CallMedia::SetLineLedStatus(line, 97);
    KillWaitDialTimer(rec);
    char number[41];
    CallCopyText(number, sizeof number, dial->Number, 40);
    const CS_P_SETUP_Struct cs = NewCallRecord(rec, line, aid, 0, 3, number);
    // 0 marks an ordinary second call: on hook, OnHookTransfer then joins the lines just if held
    // calls may be transferred.
    rec->NSAttr = 0;
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    rec->CallSetup[line] = cs;
    CallSendMsg(EV_L2_CALL_NEW, &rec->PhyInfo, sizeof rec->PhyInfo, FXSCallPID);
    rec->LastLineIndex = held;
    rec->LcmLineIndex = rec->CurLineIndex = line;
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
    zv_printf("CallCtl: Hold State, New Call: OldLine %d, CurLine %d\n", held, line);
}

void XPhoneDssKeyBlindTranPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    const uint16_t line = rec->LcmLineIndex;
    const char *target = TranTarget(rec, KeyNo, "DssKeyBlindTran", line);
    if (target == nullptr)
        return;
    KillWaitDialTimer(rec);
    // A temporary record carries the target to the server. The line's own record is kept, since it
    // still describes the call being transferred.
    CS_P_SETUP_Struct cs{};
    cs.PhyInfo = {rec->PhyInfo.Chn, line};
    cs.SipInfo = {-1, -1, -1, rec->CallSetup[line].SipInfo.aid};
    cs.MediaInfo = CallLocalMedia(rec->TermId[line], rec->CallSetup[line].SipInfo.aid);
    cs.MediaInfo.AudioType = 0;
    cs.MediaInfo.Direct = 0;
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, target, 40);
    rec->NSAttr = 1;
    SendBindTran2Sever(rec, &cs);
    rec->CallState = rec->SaveState[line] = CS_STATE_NS_BTR;
    CallSendEvent2Lcm(rec, line, EV_LCM_DSS_TRANSFER);
}

void XPhoneDssKeyAttendTranPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    const char *target = TranTarget(rec, KeyNo, "DssKeyAttendTran", rec->LcmLineIndex);
    if (target == nullptr)
        return;
    const int aid = SecondCallAid(rec, KeyNo, rec->CurLineIndex);
    if (aid < 0)
        return;
    const uint16_t old = rec->CurLineIndex;
    const uint16_t line = KeySecondCall(rec, KeyNo, target, aid);
    if (line == kNoLine)
        return;
    // 1 lets OnHookTransfer complete this transfer without the setting for held calls. The line
    // state stays CS_STATE_OFFHOOK from KeySecondCall, so hanging up before the target answers
    // takes the semi-attended path.
    rec->NSAttr = 1;
    rec->CallState = rec->SaveState[line] = CALLS_STATE_NS_INITIATE;
    CallSendEvent2Lcm(rec, line, EV_LCM_DSS_TRANSFER);
    zv_printf("CallCtl: DssBLFAttendTran: OldLine %d, CurLine %d\n", old, line);
}

void XPhoneDssKeyNewCallPro(CallCtlDataStruct *rec, uint16_t KeyNo)
{
    const char *target = TranTarget(rec, KeyNo, "DssKeyAttendTran", rec->CurLineIndex);
    if (target == nullptr)
        return;
    const int aid = SecondCallAid(rec, KeyNo, rec->CurLineIndex);
    if (aid < 0)
        return;
    const uint16_t old = rec->CurLineIndex;
    const uint16_t line = KeySecondCall(rec, KeyNo, target, aid);
    if (line == kNoLine)
        return;
    // The steps are those of the attended transfer, but with 0 here and a plain outgoing state the
    // second call stands on its own.
    rec->NSAttr = 0;
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
    zv_printf("CallCtl: DssBLF New Call: OldLine %d, CurLine %d\n", old, line);
}

void XPhoneAttendTranPro(CallCtlDataStruct *rec)
{
    const uint16_t cur = rec->CurLineIndex;
    const uint16_t last = rec->LastLineIndex;
    if (cur >= Lines() || last >= Lines())
        return;
    zv_printf("CallCtl: Attended Tranfer: line_%d => line_%d\n", last, cur);
    CS_P_REFER_Struct req{};
    req.PhyInfo = rec->PhyInfo;
    req.SipInfo = rec->CallSetup[cur].SipInfo;
    req.Caller = rec->CallSetup[cur];
    req.Callee = rec->CallSetup[last];
    CallSendMsg(EV_SIP_CALL_ATTENDED_TRANSFER, &req, sizeof req, SIPProPID);
    rec->CallState = CS_STATE_ONHOOK;
    rec->SaveState[cur] = rec->SaveState[last] = CS_STATE_ONHOOK;
    // The front line is free at once; the other stays parked for the transfer's end.
    rec->LineCSState[cur] = CS_STATE_IDLE;
    rec->LineCSState[last] = CALL_STATE_LINE_PARKED;
    CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 0); // any tone: the number is not read
    // A single-line port hung up: it waits in on-hook for the transfer's end
    // instead of taking the parked line back as a held call.
    if (!CallIsMultiLinePhone() || XPhoneNextState(rec, cur) == 0) {
        // XPhoneNextState is not called at all for a single-line port. On a multi-line phone a
        // nonzero result skips this block and leaves channel and terminal as they are.
        CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[cur]);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, cur);
    }
    for (const uint16_t l : {cur, last})
        if (OrdinaryLineKey(l)) {
            CallMedia::StopLineLedFlash(l);
            CallMedia::SetLineLedStatus(l, 0);
        }
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RELEASED);
    CallSendEvent2Lcm(rec, last, EV_LCM_CALL_RELEASED);
    rec->PhoneTransfer = 0;
}

void XPhoneConfAccessPro(CallCtlDataStruct *rec)
{
    const char *code = CfgGetConfAccessCode();
    if (code == nullptr || code[0] == '\0')
        return;
    SendAccessCode2SS(nullptr, rec, code);
    const uint16_t line = rec->CurLineIndex;
    CallSendInitiate(rec, line, 2);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
}

void XPhoneConfPro(CallCtlDataStruct *rec, int Flag)
{
    // Flag 2 takes held conference lines alone, 3 adds them to the talking, held and parked ones,
    // other values leave them out. With one line each in talk, hold and conference hold, flag 2
    // counts 1, flag 3 counts 3 and flag 1 counts 2.
    auto member = [Flag](uint16_t s) {
        if (Flag == 2)
            return s == CALLS_STATE_CONF_HOLD;
        const bool talkOrHold = s == CALLS_STATE_TALK || s == CALLS_STATE_HOLD || s == CALL_STATE_LINE_PARKED;
        return talkOrHold || (Flag == 3 && s == CALLS_STATE_CONF_HOLD);
    };
    int count = 0;
    for (unsigned l = 0; l < Lines(); ++l)
        count += member(rec->LineCSState[l]) ? 1 : 0;
    // Counting comes first so that a conference too small or too large is dropped before any line
    // or media changes.
    if (count < 2 || count > MaxConfLineNums)
        return;
    for (auto &l : rec->ConfLine.Line)
        l = kNoLine;
    const uint16_t chn = rec->PhyInfo.Chn;
    CallMedia::MSConfGroupAddDspChn(chn, rec->ConfGroup);
    unsigned n = 0;
    for (unsigned i = 0; i < Lines(); ++i) {
        const auto l = static_cast<uint16_t>(i);
        const uint16_t s = rec->LineCSState[l];
        if (!member(s))
            continue;
        // A talking line already has its media running. The others need a re-INVITE and a steady
        // LED before they join.
        if (s != CALLS_STATE_TALK) {
            CallCtlSendReSetup2Sip(rec, l);
            CallMedia::StopLineLedFlash(l);
            CallMedia::SetLineLedStatus(l, 97);
        }
        const MSConfGroupAddTermReqStruct req{rec->ConfGroup, rec->TermId[l], 2};
        int32_t result = 0;
        CallMedia::MSConfGroupAddTermReq(&req, &result);
        rec->LineCSState[l] = rec->SaveState[l] = CS_STATE_CONF;
        if (n < 8)
            rec->ConfLine.Line[n++] = l;
    }
    rec->CallState = CS_STATE_CONF;
    CallSendEvent2Lcm(rec, rec->CurLineIndex, Flag == 2 ? EV_LCM_CONF_CREATED_LINES : EV_LCM_CONF_LINES);
    rec->PhoneTransfer = 0;
    char text[80] = "CallCtl: Conference Line: ";
    for (const uint16_t l : rec->ConfLine.Line) {
        if (l == kNoLine)
            break;
        const std::size_t len = std::strlen(text);
        std::snprintf(text + len, sizeof text - len, "%d; ", l);
    }
    zv_printf("%s\n", text);
}

void XPhoneReleaseConf(CallCtlDataStruct *rec)
{
    CallSendEvent2Lcm(rec, 0, EV_LCM_CONF_RELEASED_LINES);
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    CallMedia::MSDspStopSendRev(0);
    for (unsigned i = 0; i < Lines(); ++i) {
        const auto l = static_cast<uint16_t>(i);
        if (rec->LineCSState[l] != CS_STATE_CONF)
            continue;
        rec->LineCSState[l] = CS_STATE_IDLE;
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[l]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[l]);
        CallCtlSendRel2Sip(rec, l);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, 0, l);
        CallMedia::StopLineLedFlash(l);
        CallMedia::SetLineLedStatus(l, 0);
    }
}

void XPhoneSplitConf(CallCtlDataStruct *rec)
{
    rec->CallState = CALLS_STATE_HOLD;
    bool any = false;
    for (unsigned i = 0; i < Lines(); ++i) {
        const auto l = static_cast<uint16_t>(i);
        if (rec->LineCSState[l] != CS_STATE_CONF)
            continue;
        any = true;
        // The lines become ordinary held calls, unlike those in CALLS_STATE_CONF_HOLD, which
        // XPhoneRestoreConf gathers again.
        rec->LineCSState[l] = rec->SaveState[l] = CALLS_STATE_HOLD;
        CallMedia::MSDspStopSendRev(0);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[l]);
        CallCtlSendHold2Sip(rec, rec->TermId[l], l, 11);
        CallMedia::ReqLineLedFlash(l, 1, 5);
        CallSendEvent2Lcm(rec, l, EV_LCM_CALL_HELD);
    }
    // The group is freed after the last line has left it, and not at all if no line was in it.
    if (any) {
        CallMedia::MSConfGroupIdle(rec->ConfGroup);
        CallMedia::MSDspStopSendRev(0);
    }
}

void XPhoneHoldConf(CallCtlDataStruct *rec)
{
    rec->CallState = CALLS_STATE_CONF_HOLD;
    uint16_t highest = kNoLine;
    for (unsigned i = 0; i < Lines(); ++i) {
        const auto l = static_cast<uint16_t>(i);
        if (rec->LineCSState[l] != CS_STATE_CONF)
            continue;
        highest = l;
        rec->LineCSState[l] = rec->SaveState[l] = CALLS_STATE_CONF_HOLD;
        CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[l]);
        CallCtlSendHold2Sip(rec, rec->TermId[l], l, 11);
        CallMedia::ReqLineLedFlash(l, 1, 5);
    }
    if (highest == kNoLine)
        return;
    // The list is built by state, so it must follow the loop, and it is ready before the event
    // announces it.
    FillConfList(rec, CALLS_STATE_CONF_HOLD);
    CallSendEvent2Lcm(rec, highest, EV_LCM_CONF_HOLD_LINES);
    CallMedia::MSConfGroupIdle(rec->ConfGroup);
    CallMedia::MSDspStopSendRev(0);
}

void XPhoneRestoreConf(CallCtlDataStruct *rec)
{
    // Flag 2 selects the lines that XPhoneHoldConf left; with fewer than two of them XPhoneConfPro
    // changes nothing.
    XPhoneConfPro(rec, 2);
}

void SpkMicVolumAdjust(uint16_t Digit)
{
    // The digits adjust the volume just on this device type and while the first entry of
    // CallCtlData is in talk; otherwise they have no effect here.
    if (DeviceType != DEVICE_TYPE_AUTO_ANSWER_PHONE || CallCtlData[0].CallState != CALLS_STATE_TALK)
        return;
    switch (Digit) {
    case 4:
        MicVolumeDown();
        break;
    case 6:
        MicVolumeUp();
        break;
    case 7:
        SpeakerVolumeDown();
        break;
    case 9:
        SpeakerVolumeUp();
        break;
    default:
        break;
    }
}
