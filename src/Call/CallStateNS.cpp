// The second call beside a held one: states 128 (the hold is not confirmed
// yet), 129 (dialling and setting up the second call), 130 (talking on it)
// and 131 (one call left, on hold), and the two ways into them.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Flipping the lowest bit pairs neighbouring lines, so 0 gives 1, 1 gives 0 and 2 gives 3. The
// held call and the second call sit on such a pair, except where NSDial takes an idle line. The
// modulo keeps the result inside the line arrays.
uint16_t Pair(uint16_t line)
{
    return static_cast<uint16_t>((line ^ 1) % CALL_MAX_LINE);
}

// The line the new-service states work on: phones take the one on screen.
uint16_t WorkLine(const CallCtlDataStruct *rec)
{
    const uint16_t l = IsPhone == 1 ? rec->LcmLineIndex : rec->CurLineIndex;
    return l < CALL_MAX_LINE ? l : 0;
}

// True for devices that are not phones and for single-account phones. The release handlers use it
// to decide whether to change the state of the whole call themselves, after any XPhoneRelPro call.
bool OneAccountOrNone()
{
    return IsPhone != 1 || CallIsSingleAccountPhone();
}

void LedHeld(uint16_t line)
{
    if (CallIsMultiLinePhone())
        CallMedia::ReqLineLedFlash(line, 1, 5);
}

void LedTalk(uint16_t line)
{
    if (CallIsMultiLinePhone()) {
        CallMedia::StopLineLedFlash(line);
        CallMedia::SetLineLedStatus(line, CALLS_STATE_INITIATE);
    }
}

// The account is a parameter of its own because the line to dial on need not be the line that owns
// it: TalkLeafTranConfPro passes the paired line with the account of the held one.
void SendInitiateAid(CallCtlDataStruct *rec, uint16_t line, uint16_t flag, int aid)
{
    InitiateStruct init{};
    init.PhyInfo = rec->PhyInfo;
    init.InitiateFlag = flag;
    init.CurLine = line;
    init.CurAid = aid;
    CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
}

// Uses the media stored in CallSetup, so a new answer has to go through TakeAnswer first.
void ConnectLine(CallCtlDataStruct *rec, uint16_t line)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[line], &rec->CallSetup[line].MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
}

// The answer's ids, session and (valid) media go into the line's record.
void TakeAnswer(CallCtlDataStruct *rec, uint16_t line, const P_CS_ANSWER_Struct *m)
{
    CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    cs.SipInfo = m->SipInfo;
    cs.SessionInfo = m->SessionInfo;
    // An answer without valid media leaves the stored media and its MediaValid as they were, so a
    // later ConnectLine still has the earlier description to work with.
    if (m->MediaValid == 1) {
        cs.MediaInfo = m->MediaInfo;
        CallMedia::MSTermSetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo);
        cs.MediaValid = 1;
    }
}

// A muted phone line stays mute when its media comes back.
void MediaBack(CallCtlDataStruct *rec, uint16_t line)
{
    // The early return matters: ConnectLine ends with MSDspSetSendRev, which would open sending
    // again on a muted line.
    if (IsPhone == 1 && rec->MuteFlag[line] == 1) {
        CallMedia::MSDspStopSend(rec->PhyInfo.Chn);
        CallMedia::SetMuteLight(1);
        ActionURLReq(23, nullptr, nullptr, nullptr, nullptr, nullptr, rec->CallSetup[line].SipInfo.did);
        return;
    }
    ConnectLine(rec, line);
}

void DssKeyTransfer(CallCtlDataStruct *rec, uint16_t key)
{
    const int mode = CfgGetDssKeyTranMode();
    zv_printf("CallCtl: BLF or BLFList or SpeedDial DssKey, KeyNo %d, Transfer Mode %d\n", key, mode);
    if (mode == 1)
        XPhoneDssKeyBlindTranPro(rec, key);
    else if (mode == 2)
        XPhoneDssKeyNewCallPro(rec, key);
    else if (mode == 0)
        XPhoneDssKeyAttendTranPro(rec, key);
}

// Hands the target to the server and sets up no call of its own. The state is saved for the line
// in CurLineIndex, so callers that dial on the paired line switch the index before they come here.
void BlindTransfer(CallCtlDataStruct *rec, const CS_P_SETUP_Struct *target)
{
    rec->NSAttr = 1;
    SendBindTran2Sever(rec, target);
    const uint16_t line = rec->CurLineIndex;
    rec->CallState = CS_STATE_NS_BTR;
    rec->SaveState[line] = CS_STATE_NS_BTR;
}

// NSAttr records what the second call is for, and the flash and on-hook handlers branch on it
// later. It is 0 until a number has been dialled, 1 for an ordinary second call or a transfer, and
// 4 for a conference.
void StartSecond(CallCtlDataStruct *rec, uint16_t line, const CS_P_SETUP_Struct &cs, uint16_t attr)
{
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    rec->CallSetup[line] = cs;
    rec->NSAttr = attr;
}

// ---- 128 ------------------------------------------------------------------------

void NSWaitRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        const bool match =
            m->SipInfo.cid == -1 ? line == cur : rec->CallSetup[line].SipInfo.cid == m->SipInfo.cid;
        if (!match)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        if (line == cur && OneAccountOrNone()) {
            CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 33);
            rec->CallState = CALL_STATE_WAIT_ONHOOK;
            rec->SaveState[line] = CALL_STATE_WAIT_ONHOOK;
            rec->LineCSState[line] = CS_STATE_IDLE;
        }
        if (m->SipInfo.cid == -1)
            return;
    }
}

// ---- 129 ------------------------------------------------------------------------

void NSDial(const DTMFInfoStruct *dial, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const bool phoneTran = CallIsMultiLinePhone() && rec->PhoneTransfer == 1;
    // The second call normally goes on the paired line, so 0 becomes 1. A multi-line phone in a
    // transfer stays on its line, because an idle line is looked for further down.
    if (!phoneTran)
        rec->CurLineIndex = Pair(rec->CurLineIndex);
    KillWaitDialTimer(rec);
    const uint16_t cur = rec->CurLineIndex;
    const int aid = GetCurSelectAid(rec, chn, cur);
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, aid, true);
    // One byte more than the source field leaves room for the terminator when Number is filled to
    // its end, and the prefix tests below rely on a terminated string.
    char number[sizeof dial->Number + 1];
    CallCopyText(number, sizeof number, dial->Number, sizeof dial->Number);
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, number, 40);
    // ForTest_DirectIPCall takes a pointer it may write through, so it gets a copy and the message
    // stays unchanged.
    DTMFInfoStruct digits = *dial;
    ForTest_DirectIPCall(&digits, &cs, aid);

    if (IsPhone == 1 && rec->PhoneConference == 1) {
        StartSecond(rec, cur, cs, 4);
    } else if (std::strncmp(number, "*23", 3) == 0 || std::strncmp(number, "*30", 3) == 0) {
        // The source and target overlap, hence memmove, and the extra byte moves the terminator
        // along: "*23100" becomes "100". A *30 prefix stays in the number. PeerNumber is tested
        // again because ForTest_DirectIPCall had access to cs after the number was copied in.
        if (std::strncmp(number, "*23", 3) == 0 && std::strncmp(cs.PeerNumber, "*23", 3) == 0)
            std::memmove(cs.PeerNumber, cs.PeerNumber + 3, std::strlen(cs.PeerNumber + 3) + 1);
        StartSecond(rec, cur, cs, 4);
    } else if (std::strncmp(number, "*87", 3) == 0) {
        if (std::strncmp(cs.PeerNumber, "*87", 3) == 0)
            std::memmove(cs.PeerNumber, cs.PeerNumber + 3, std::strlen(cs.PeerNumber + 3) + 1);
        BlindTransfer(rec, &cs);
    } else {
        rec->NSAttr = 1;
        // Without a transfer in progress this is a plain second call. In a transfer the event
        // decides: EV_CALL_TRANSFER_NUMBER goes blind at once, and EV_CALL_DIAL_NUMBER tries an
        // attended transfer on an idle line.
        if (IsPhone != 1 || rec->PhoneTransfer != 1) {
            StartSecond(rec, cur, cs, 1);
        } else if (event == EV_CALL_TRANSFER_NUMBER) {
            BlindTransfer(rec, &cs);
        } else {
            const uint16_t free = CSGetIdleLine(rec, aid);
            // An index at or above either limit means that no line is free. The number is then
            // used for a blind transfer, and the early return skips the EV_L2_CALL_NEW at the end.
            if (free >= LineNums || free >= CALL_MAX_LINE) {
                zv_printf("CallCtl: Transfer: Can't Get Idle Line, Blind Transfer\n");
                BlindTransfer(rec, &cs);
                return;
            }
            zv_printf("CallCtl: Attended Transfer Get Idle Line %d (aid %d)\n", free, aid);
            // When another line is on screen, cur is disconnected and put on hold here before the
            // new line takes over.
            if (rec->LcmLineIndex != cur) {
                CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
                rec->LineCSState[cur] = CALLS_STATE_HOLD;
                CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, 11);
                LedHeld(cur);
                CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
            }
            CallMedia::MSCreateNewSrtpKey(rec->TermId[free]);
            // cs was filled in for the line that was current before, so its line number and local
            // media must be replaced with those of the free line before it is sent and stored.
            cs.PhyInfo.Line = free;
            cs.MediaInfo = CallLocalMedia(rec->TermId[free], aid);
            cs.MediaInfo.AudioType = 0;
            cs.MediaInfo.Direct = 3;
            CallMedia::SetLineLedStatus(free, CALLS_STATE_INITIATE);
            CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
            rec->CallSetup[free] = cs;
            rec->LineCSState[free] = CS_STATE_OFFHOOK;
            // Remembers the original call, which NSTalkOnHook goes back to when the transfer is
            // not allowed.
            rec->LastLineIndex = cur;
            rec->LcmLineIndex = free;
            rec->CurLineIndex = free;
            CallSendEvent2Lcm(rec, free, EV_LCM_TRANSFER_DONE);
        }
    }
    // CurLineIndex is read again rather than cur, because the attended branch may have moved it to
    // the free line.
    CallSendPhy2L2(EV_L2_CALL_NEW, chn, rec->CurLineIndex);
}

// Drops the second call attempt and goes back to the held one. If the channel is configured to
// send flash events, the flash is just passed on and no state changes.
void NSInitFlash(CallCtlDataStruct *rec, uint16_t cur)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    if (CfgGetSendFlashEventFlag(chn) == 1) {
        SendFlashEvent2Sip(rec);
        return;
    }
    CallMedia::MSDspReqStopTone(chn, 33);
    KillWaitDialTimer(rec);
    uint16_t held = cur;
    if (rec->NSAttr != 0) {
        CallCtlSendCancel2Sip(rec, cur);
        held = Pair(cur);
    }
    CallCtlSendReSetup2Sip(rec, held);
    rec->LcmLineIndex = held;
    rec->CurLineIndex = held;
    CallSetState(rec, held, CALLS_STATE_TALK);
    rec->HoldFlag[held] = rec->RelOnHookFlag[held] = 0;
    CallSendEvent2Lcm(rec, held, EV_LCM_CALL_RESUMED);
    CallSendEvent2Lcm(rec, Pair(held), EV_LCM_CALL_RELEASED);
}

void NSInitOnHook(CallCtlDataStruct *rec, uint16_t cur)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    SendRingingEvent(rec, rec->TermId[cur], chn, cur);
    CallMedia::MSDspStopSendRev(chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    uint16_t held = cur;
    if (rec->NSAttr != 0) {
        held = Pair(cur);
        // Hanging up before the second party answers completes a transfer on devices that are not
        // phones when NSAttr is 1, or on any device when semi-attended transfer is on. Otherwise
        // the new call is cancelled and the held one waits in CS_STATE_NS_END.
        if ((rec->NSAttr == 1 && IsPhone != 1) || CfgGetSemiTranMode() == 1) {
            if (!CallIsMultiLinePhone())
                rec->LastLineIndex = held;
            XPhoneAttendTranPro(rec);
            return;
        }
        if (IsPhone == 1 && rec->NSAttr == 1)
            zv_printf("CallCtl: Cannot Transfer the Call, Semi-Attended Transfer is Disable\n");
        CallCtlSendCancel2Sip(rec, cur);
        CallSendEvent2Lcm(rec, held, EV_LCM_CALL_HELD);
    }
    rec->CallState = CS_STATE_NS_END;
    rec->SaveState[held] = CS_STATE_NS_END;
    rec->LcmLineIndex = held;
    rec->CurLineIndex = held;
    if (CallIsSingleAccountPhone())
        CallSendEvent2Lcm(rec, held, EV_LCM_CALL_HELD);
}

// A programmed key transfers the held call blind to the key's user. It needs mode 0 or 1, an
// active and valid account 0 and a user id that is not empty. The checks come before the line
// switch, so a rejected key changes nothing.
void NSInitMultiKey(const PHY_INFO *phy, CallCtlDataStruct *rec)
{
    const int key = phy->Line;
    const uint8_t mode = CfgGetMultiKeyMode(key);
    const char *user = CfgGetMultiKeyUserId(key);
    if ((mode != 0 && mode != 1) || CfgGetAccountActive(0) != 1 || CfgGetAccountValide(0) != 1 ||
        user == nullptr || user[0] == '\0')
        return;
    rec->CurLineIndex = Pair(rec->CurLineIndex);
    KillWaitDialTimer(rec);
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, 0, false);
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, user, 40);
    CallCopyText(cs.PeerName, sizeof cs.PeerName, CfgGetMultiKeyName(key), 32);
    BlindTransfer(rec, &cs);
}

// Media fields are copied one by one, so the other members of the stored MediaInfo keep their
// values from the setup. They are marked valid only if the message says so.
void NSInitAlerting(const P_CS_ANSWER_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    CS_P_SETUP_Struct &cs = rec->CallSetup[cur];
    cs.SipInfo = m->SipInfo;
    cs.MediaInfo.wMediaIP = m->MediaInfo.wMediaIP;
    cs.MediaInfo.MediaPort = m->MediaInfo.MediaPort;
    cs.MediaInfo.Interval = m->MediaInfo.Interval;
    cs.MediaInfo.CodecType = m->MediaInfo.CodecType;
    cs.MediaInfo.AudioType = m->MediaInfo.AudioType;
    cs.MediaInfo.Direct = m->MediaInfo.Direct;
    cs.MediaInfo.is_srtp = m->MediaInfo.is_srtp;
    // Without media from the far end the tone is played locally. With media the tone is stopped
    // first, and then the line is connected so that the far end's own audio is heard.
    if (m->MediaValid != 1) {
        CallMedia::MSDspReqPlayTone(chn, 32);
        return;
    }
    CallMedia::MSDspReqStopTone(chn, 32);
    CallMedia::MSTermReqConnectDsp(chn, rec->TermId[cur], &cs.MediaInfo);
    CallMedia::MSDspSetSendRev(chn);
    cs.MediaValid = 1;
    SendInitiateAid(rec, cur, 2, rec->Line2Aid[cur]);
}

void NSInitAnswer(const P_CS_ANSWER_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    if (m->SipInfo.cid == -1 || rec->CallSetup[cur].SipInfo.cid != m->SipInfo.cid)
        return;
    // The answer has to be in the record before ConnectLine below, which reads the media from
    // there.
    TakeAnswer(rec, cur, m);
    CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 32);
    CallSetState(rec, cur, CS_STATE_NS_TALK);
    // The call as a whole is in CS_STATE_NS_TALK while the line's own state is CALLS_STATE_TALK.
    // The line was also passed to CallSetState, so its own state is written after that call.
    rec->LineCSState[cur] = CALLS_STATE_TALK;
    rec->HoldFlag[cur] = rec->RelOnHookFlag[cur] = 0;
    ConnectLine(rec, cur);
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_CONNECTED);
}

// Either call may end while the second is being set up. On phones with more than two accounts the
// handling stops after the first step, and the tones and states below are left out.
void NSInitRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        zv_printf("CallCtl: aid %d line %d will release!!!\n", rec->CallSetup[line].SipInfo.aid, line);
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        if (IsPhone == 1 && AidNums > 2)
            continue;
        // As in NSInitFlash, the held call is on the paired line once a number has been dialled.
        // If it ends, the call waits for on-hook. If the other one ends, the tone plays and
        // CallState stays, so a flash can still bring the held call back.
        const uint16_t held = rec->NSAttr != 0 ? Pair(cur) : cur;
        if (line == held) {
            if (OneAccountOrNone()) {
                CallMedia::MSDspReqPlayTone(chn, 33);
                rec->CallState = CALL_STATE_WAIT_ONHOOK;
                rec->SaveState[line] = CALL_STATE_WAIT_ONHOOK;
            }
            rec->LineCSState[cur] = CS_STATE_IDLE;
        } else if (OneAccountOrNone()) {
            CallMedia::MSDspReqPlayTone(chn, 33);
        }
    }
}

// ---- 130 ------------------------------------------------------------------------

void NSTalkReleaseCurrent(CallCtlDataStruct *rec, uint16_t cur)
{
    CallReleaseTerm(rec, cur);
    CallCtlSendRel2Sip(rec, cur);
    KillSessionTimer(rec, cur);
    CallSendPhy2L2(EV_L2_CALL_RELEASE, 0, cur);
    rec->LineCSState[cur] = CS_STATE_IDLE;
}

// With NSAttr 1 this joins the two other parties, on the transfer key as well as on hanging up. A
// phone that hangs up needs the on-hook transfer setting, and without it the second call is
// released and the first goes back to hold.
void NSTalkOnHook(CallCtlDataStruct *rec, uint16_t cur, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    if (rec->NSAttr == 1) {
        if (IsPhone != 1 || event == EV_L2_KEY_TRANSFER || CfgGetAttendedTranOnHookMode() == 1) {
            if (!CallIsMultiLinePhone())
                rec->LastLineIndex = Pair(cur);
            XPhoneAttendTranPro(rec);
            return;
        }
        zv_printf("CallCtl: Cannot Transfer the Call, Attended Transfer On Hook is Disable\n");
        NSTalkReleaseCurrent(rec, cur);
        const uint16_t last = rec->LastLineIndex < CALL_MAX_LINE ? rec->LastLineIndex : 0;
        rec->CurLineIndex = last;
        rec->CallState = CALLS_STATE_HOLD;
        rec->SaveState[last] = CALLS_STATE_HOLD;
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RELEASED);
        CallSendEvent2Lcm(rec, last, EV_LCM_CALL_HELD);
        return;
    }
    // Here the second call is dropped and the phone rings for the one still held, which becomes
    // the current line in CS_STATE_NS_END, where going off hook resumes it.
    if (rec->NSAttr == 2) {
        CallReleaseTerm(rec, cur);
        const uint16_t held = Pair(cur);
        SendRingingEvent(rec, rec->TermId[held], chn, held);
        CallCtlSendRel2Sip(rec, cur);
        rec->CurLineIndex = held;
        rec->CallState = CS_STATE_NS_END;
        rec->SaveState[held] = CS_STATE_NS_END;
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RELEASED);
        CallSendEvent2Lcm(rec, held, EV_LCM_CALL_HELD);
    }
}

// Joins both calls into a conference or swaps them. The conference key handler sets NSAttr to 4
// before calling, so that key always takes the conference branch.
void NSTalkFlash(CallCtlDataStruct *rec, uint16_t cur, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    if (event == EV_L2_FLASH && CfgGetSendFlashEventFlag(chn) == 1) {
        SendFlashEvent2Sip(rec);
        return;
    }
    const uint16_t other = Pair(cur);
    const bool conf =
        rec->NSAttr == 4 ||
        (event == EV_L2_FLASH && CfgGetBellStyleConference(chn) == 1 && rec->C_Caller_Callee != 1) ||
        DeviceType == DEVICE_TYPE_COMPACT_PHONE_A;
    if (conf) {
        // The other line is still on hold, so it is resumed towards its far end before both
        // terminals join the group.
        CallCtlSendReSetup2Sip(rec, other);
        CallMedia::MSConfGroupAddDspChn(chn, rec->ConfGroup);
        for (uint16_t l : {uint16_t{0}, uint16_t{1}}) {
            const MSConfGroupAddTermReqStruct req{rec->ConfGroup, rec->TermId[l], 2};
            int32_t result = 0;
            CallMedia::MSConfGroupAddTermReq(&req, &result);
        }
        rec->CallState = CS_STATE_CONF;
        for (uint16_t l : {uint16_t{0}, uint16_t{1}})
            rec->SaveState[l] = rec->LineCSState[l] = CS_STATE_CONF;
        for (auto &l : rec->ConfLine.Line)
            l = 0xFFFF;
        rec->ConfLine.Line[0] = 0;
        rec->ConfLine.Line[1] = 1;
        CallSendEvent2Lcm(rec, 0, EV_LCM_CONF_LINES);
        return;
    }
    if (event != EV_L2_FLASH)
        return;
    // A swap holds the current line first and then makes the other one current. The index has to
    // move before the other side replies, because CallStateNSTalkLeaf accepts the reply, and
    // connects the media, just for the current line.
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, 11);
    rec->LcmLineIndex = other;
    rec->CurLineIndex = other;
    CallCtlSendReSetup2Sip(rec, other);
    LedHeld(cur);
    LedTalk(other);
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
    CallSendEvent2Lcm(rec, other, EV_LCM_CALL_RESUMED);
}

// Toggles the local hold of the current line. It does nothing if the far end already holds that
// line, or if the device is not a phone.
void NSTalkHoldKey(CallCtlDataStruct *rec, uint16_t cur, uint16_t event)
{
    if (IsPhone != 1 || rec->HeldFlag[cur] == 1)
        return;
    const uint16_t chn = rec->PhyInfo.Chn;
    if (rec->HoldFlag[cur] == 1) {
        rec->HoldFlag[cur] = 0;
        CallMedia::MSDspSetSendRev(chn);
        CallSetState(rec, cur, CS_STATE_NS_TALK);
        rec->LineCSState[cur] = CALLS_STATE_TALK;
        CallCtlSendReSetup2Sip(rec, cur);
        LedTalk(cur);
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RESUMED);
        return;
    }
    uint16_t type = 11;
    // Event 460 asks for a private hold, which applies just to lines with an SCA key. On other
    // lines it falls back to the ordinary type 11.
    if (event == 460 && IsSCAKey(cur) == 1) {
        zv_printf("CallCtl: aid %d, Line %d, Private Hold\n", GetCurSelectAid(rec, chn, cur), cur);
        type = 12;
    }
    rec->HoldFlag[cur] = 1;
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, type);
    LedHeld(cur);
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
    CallSetState(rec, cur, CALLS_STATE_HOLD);
}

void NSTalkRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
        if (!OneAccountOrNone())
            continue;
        const uint16_t other = Pair(cur);
        if (line == cur) {
            CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 33);
            rec->CallState = CS_STATE_NS_END;
            rec->SaveState[other] = CS_STATE_NS_END;
            rec->CurLineIndex = other;
            return;
        }
        if (line == other) {
            CallSetState(rec, cur, CALLS_STATE_TALK);
            rec->HoldFlag[cur] = rec->RelOnHookFlag[cur] = 0;
            return;
        }
    }
}

// ---- 131 ------------------------------------------------------------------------

void NSEndResume(CallCtlDataStruct *rec, uint16_t cur, bool offHook)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    CallCtlSendReSetup2Sip(rec, cur);
    CallMedia::MSDspReqStopTone(chn, 33);
    if (offHook)
        SPhoneStopRingTone(rec);
    ConnectLine(rec, cur);
    CallSetState(rec, cur, CALLS_STATE_TALK);
    rec->HoldFlag[cur] = 0;
    // The paired line's call is over. With did -1 a late message for it no longer matches that
    // record.
    rec->CallSetup[Pair(cur)].SipInfo.did = -1;
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_RESUMED);
}

void NSEndRelease(const P_CS_RELEASE_Struct *m, CallCtlDataStruct *rec, uint16_t cur)
{
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        if (m->SipInfo.cid == -1 || rec->CallSetup[line].SipInfo.cid != m->SipInfo.cid)
            continue;
        if (CallIsMultiLinePhone())
            XPhoneRelPro(rec, line);
        else if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_ENDED);
        // Just the current line's release ends the whole call here. Other lines have had their
        // handling above, and the scan goes on.
        if (line != cur || !OneAccountOrNone())
            continue;
        CallReleaseTerm(rec, line);
        // On a single-account phone this setting hands the release to SPhone_FXS_RelPro. Otherwise
        // the call waits for on-hook and the lower layer is told that the line is idle.
        if (CallIsSingleAccountPhone() && CfgGetOffSpeakerDisFlag(0) == 1) {
            SPhone_FXS_RelPro(rec, line);
        } else {
            rec->CallState = CALL_STATE_WAIT_ONHOOK;
            rec->SaveState[line] = CALL_STATE_WAIT_ONHOOK;
            CallSendPhy2L2(EV_L2_CALL_IDLE, rec->PhyInfo.Chn, line);
        }
        rec->LineCSState[line] = CS_STATE_IDLE;
        return;
    }
}

} // namespace

// Puts the talking call on hold and asks for a second number. The call then waits in
// CALLS_STATE_NS_WAIT until the hold is answered, and CallStateNSWaitLeaf moves it on to dialling.
void TalkLeafTranConfPro(CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t cur = rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0;
    // Both flags are cleared before one is set, so a transfer and a conference are never marked
    // together. A plain flash leaves both at 0, and NSDial then treats the number as an ordinary
    // second call.
    rec->PhoneTransfer = 0;
    rec->PhoneConference = rec->NSAttr = 0;
    if (event == EV_L2_KEY_TRANSFER)
        rec->PhoneTransfer = 1;
    else if (event == EV_L2_KEY_CONF)
        rec->PhoneConference = 1;
    CallMedia::MSDspStopSendRev(chn);
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[cur]);
    CallMedia::MSDspReqPlayTone(chn, 31);
    CallCtlSendHold2Sip(rec, rec->TermId[cur], cur, 11);
    const bool own = CallIsMultiLinePhone() && (event == EV_L2_KEY_TRANSFER || event == EV_L2_FLASH);
    const uint16_t dial = own ? cur : Pair(cur);
    rec->tid_WaitDial = CallSetTimer(3000, 5, PHY_INFO{chn, dial});
    SendInitiateAid(rec, dial, 1, rec->Line2Aid[cur]);
    CallSetState(rec, cur, CALLS_STATE_NS_WAIT);
    LedHeld(cur);
    CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_HELD);
    if (IsPhone == 1 && event == EV_L2_KEY_TRANSFER) {
        CallSendEvent2Lcm(rec, cur, EV_LCM_CALL_TRANSFER);
        rec->LastLineIndex = cur;
    }
}

// The call is already on hold, so no hold is sent and there is nothing to wait for: the state goes
// straight to CALLS_STATE_NS_INITIATE.
void HoldLeafTranPro(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = WorkLine(rec);
    rec->PhoneConference = rec->NSAttr = 0;
    rec->PhoneTransfer = 1;
    // The voice path is touched only if the line on screen is also the current one, because
    // otherwise it may belong to another call.
    if (rec->CurLineIndex == rec->LcmLineIndex) {
        CallMedia::MSDspStopSendRev(chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        CallMedia::MSDspReqPlayTone(chn, 31);
    }
    rec->tid_WaitDial = CallSetTimer(3000, 5, PHY_INFO{chn, line});
    SendInitiateAid(rec, line, 1, rec->Line2Aid[line]);
    rec->CallState = CALLS_STATE_NS_INITIATE;
    rec->SaveState[line] = CALLS_STATE_NS_INITIATE;
    rec->LineCSState[line] = CALL_STATE_LINE_PARKED;
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_TRANSFER);
    rec->LastLineIndex = line;
}

void CallStateNSWaitLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = WorkLine(rec);
    switch (event) {
    case EV_CALL_ANSWER: {
        const auto *m = reinterpret_cast<const P_CS_ANSWER_Struct *>(msg);
        // Just the answer to this line's own hold request moves the call on. An answer with did -1
        // or with another line's did is dropped.
        if (m->SipInfo.did == -1 || rec->CallSetup[line].SipInfo.did != m->SipInfo.did)
            return;
        rec->CallState = CALLS_STATE_NS_INITIATE;
        rec->SaveState[line] = CALLS_STATE_NS_INITIATE;
        if (rec->PhoneTransfer == 1)
            rec->LineCSState[line] = CALL_STATE_LINE_PARKED;
        return;
    }
    case EV_L2_ONHOOK:
        SendRingingEvent(rec, rec->TermId[line], chn, line);
        CallMedia::MSDspStopSendRev(chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        rec->LineCSState[line] = CS_STATE_NS_END;
        rec->CallState = CS_STATE_NS_END;
        rec->SaveState[line] = CS_STATE_NS_END;
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_HELD);
        return;
    case EV_P_CS_RELEASE:
        NSWaitRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, line);
        return;
    case EV_CALL_TIMER_WAIT_DIAL:
        // The timer has fired, so its id is cleared to keep a later KillWaitDialTimer from acting
        // on a finished timer.
        rec->tid_WaitDial = CALL_NO_TIMER;
        CallMedia::MSDspReqPlayTone(chn, 33);
        rec->LineCSState[line] = CS_STATE_NS_END;
        rec->CallState = CS_STATE_NS_END;
        rec->SaveState[line] = CS_STATE_NS_END;
        return;
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_NS_WAIT!");
    }
}

void CallStateNSInitateLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = WorkLine(rec);
    switch (event) {
    case EV_CALL_DIAL_NUMBER:
    case EV_CALL_TRANSFER_NUMBER:
        NSDial(reinterpret_cast<const DTMFInfoStruct *>(msg), rec, event);
        return;
    case EV_L2_DIGIT:
        // Digits can be sent before the second party answers, but only once NSInitAlerting or an
        // earlier step has marked the media valid.
        if (rec->CallSetup[line].MediaValid == 1)
            CallCtlSendDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec);
        return;
    case EV_CALL_KEY_SCAN:
        if (IsPhone == 1 && DtmfSendingFlag != 0)
            PhoneSendingDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec, 0);
        return;
    case EV_L2_FLASH:
        NSInitFlash(rec, line);
        return;
    case EV_L2_KEY_TRANSFER:
        // The transfer key has nothing to complete until a number has been dialled as an ordinary
        // second call.
        if (rec->NSAttr != 1)
            return;
        if (CfgGetSemiTranMode() == 1)
            XPhoneAttendTranPro(rec);
        else
            zv_printf("CallCtl: Cannot Transfer the Call, Semi-Attended Transfer is Disable\n");
        return;
    case EV_L2_KEY_MUTE_DEL:
    case EV_L2_KEY_CANCEL:
        CallSendEvent2Lcm(rec, line, EV_LCM_NS_CALL_CANCELLED);
        return;
    case EV_L2_ONHOOK:
        NSInitOnHook(rec, line);
        return;
    case EV_CALL_PROG_KEY:
        NSInitMultiKey(reinterpret_cast<const PHY_INFO *>(msg), rec);
        return;
    case 433:
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
        DssKeyTransfer(rec, reinterpret_cast<const PHY_INFO *>(msg)->Line);
        return;
    case EV_CALL_SETUP_SENT:
        // Stores the ids of the new call. NSInitAnswer and NSInitRelease compare the cid, so they
        // would not recognise their messages without this.
        rec->CallSetup[line].SipInfo = reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg)->SipInfo;
        return;
    case EV_CALL_ALERTING:
        NSInitAlerting(reinterpret_cast<const P_CS_ANSWER_Struct *>(msg), rec, line);
        return;
    case EV_CALL_ANSWER:
        NSInitAnswer(reinterpret_cast<const P_CS_ANSWER_Struct *>(msg), rec, line);
        return;
    case EV_P_CS_RELEASE:
        NSInitRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, line);
        return;
    case EV_CALL_TIMER_WAIT_DIAL:
        // Unlike in the waiting state, the timeout just plays the tone here. The state stays, so a
        // number can still be dialled.
        rec->tid_WaitDial = CALL_NO_TIMER;
        CallMedia::MSDspReqPlayTone(chn, 33);
        return;
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_NS_INITIATE!");
    }
}

void CallStateNSTalkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    // Works on CurLineIndex rather than the line on screen, because that is the line whose voice
    // path is open.
    const uint16_t line = rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0;
    switch (event) {
    case EV_L2_DIGIT:
        CallCtlSendDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec);
        return;
    case EV_CALL_KEY_SCAN:
        if (IsPhone == 1 && DtmfSendingFlag != 0)
            PhoneSendingDTMF2NetPro(reinterpret_cast<const DTMFCodeStruct *>(msg), rec, 0);
        return;
    case EV_L2_KEY_TRANSFER:
        if (IsPhone == 1 && rec->NSAttr == 1)
            NSTalkOnHook(rec, line, event);
        return;
    case EV_L2_ONHOOK:
        NSTalkOnHook(rec, line, event);
        return;
    case EV_L2_KEY_CONF:
        rec->NSAttr = 4;
        NSTalkFlash(rec, line, event);
        return;
    case EV_L2_FLASH:
        NSTalkFlash(rec, line, event);
        return;
    case 493:
        // This event can end a hold but never start one: it is ignored unless the line is held,
        // and is then passed on as the hold key, which toggles back to talking.
        if (rec->HoldFlag[line] == 1)
            NSTalkHoldKey(rec, line, EV_L2_KEY_HOLD);
        return;
    case EV_L2_KEY_HOLD:
    case 459:
    case 460:
        NSTalkHoldKey(rec, line, event);
        return;
    case EV_CALL_SETUP_SENT: {
        const auto *m = reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg);
        const int l = CallLineOfDid(rec, m->SipInfo.did);
        // The acknowledgement is matched to its line by did, since the user may have swapped calls
        // in the meantime.
        if (rec->NSAttr == 1 && l >= 0)
            rec->CallSetup[l].SipInfo = m->SipInfo;
        return;
    }
    case EV_CALL_RESETUP_SENT:
    case EV_CALL_ANSWER: {
        const auto *m = reinterpret_cast<const P_CS_ANSWER_Struct *>(msg);
        if (m->SipInfo.did == -1 || rec->CallSetup[line].SipInfo.did != m->SipInfo.did)
            return;
        // A resetup confirmation carries no answer to store, so it goes straight to MediaBack,
        // which restores the voice path or keeps the mute.
        if (event == EV_CALL_ANSWER)
            TakeAnswer(rec, line, m);
        MediaBack(rec, line);
        return;
    }
    case EV_P_CS_RELEASE:
        NSTalkRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, line);
        return;
    case EV_CALL_RESETUP:
        TalkReinvitePro(reinterpret_cast<const P_CS_SETUP_Struct *>(msg), rec);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_NS_TALK!");
    }
}

void CallStateNSEndLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0;
    switch (event) {
    case EV_CALL_CID_PHASE:
        CallMedia::MSDspSetSendRev(chn);
        CallReqCIDEventPro(rec, rec->CallSetup[line].PeerNumber, chn);
        return;
    case EV_L2_FLASH:
        if (CfgGetSendFlashEventFlag(chn) == 1) {
            SendFlashEvent2Sip(rec);
            return;
        }
        NSEndResume(rec, line, false);
        return;
    case EV_L2_OFFHOOK:
        NSEndResume(rec, line, true);
        return;
    // Going on hook rings for the held call and keeps the state, so going off hook afterwards
    // still reaches NSEndResume.
    case EV_L2_ONHOOK:
        CallMedia::MSDspReqStopTone(chn, 33);
        SendRingingEvent(rec, rec->TermId[line], chn, line);
        CallReleaseTerm(rec, line);
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_HELD);
        return;
    case EV_CALL_RELEASE_DONE:
        return;
    case EV_P_CS_RELEASE:
        NSEndRelease(reinterpret_cast<const P_CS_RELEASE_Struct *>(msg), rec, line);
        return;
    case EV_CALL_TIMER_CID_DTMF:
        CidSendDtmfTimerPro(rec);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_NS_END!");
    }
}
