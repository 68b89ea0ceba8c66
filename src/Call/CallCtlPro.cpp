// The call-control process: its entry, the channel records and their
// initialisation, and the dispatcher every message passes through.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "RTOS/oss/vos/hook_slots.h"
#include "BSP/board_hooks.h"
#include "Call/CallCtlData.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Call/CallLeaves.h"
#include "Call/DigitMap.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// Runs the call state machine for the channels in CallCtlData. CallCtlPro starts everything on the
// power-on event and from then on gives each message to CallCtlProFSM under the global lock. There
// GatewayRemap may move the message to another channel, ChannelWide handles what concerns the
// whole channel, and the rest goes to the handler that kStates names for the channel's CallState.
// Handlers change CallState in the record, and ActionUrlCallStatePro afterwards compares it with
// LastState to report a change. CallDataInit puts a record back to idle at start and after a
// forced release.
CallCtlDataStruct CallCtlData[CALL_MAX_CHN];
PID CallPID = {0, ROS_NULL_PNO};
// Stays null unless the device is a phone or an expansion module, the kinds for which CallCtlStart
// looks up the screen process.
PID LcmPid = {0, ROS_NULL_PNO};
int BusyToneLockFlag = 0;
int PhoneEnterMenuCfg = 0;
int SelectAidOffset = 1;
int DoorPhoneCallerCallee = 0;
CallCtlHooks gCallCtlHooks{};
HOOK_TABLE_REPORT(gCallCtlHooks);

// ---- Device kinds ---------------------------------------------------------------

bool CallIsMultiLinePhone()
{
    // The number of accounts decides, not the number of lines. A phone with AidNums 0 is neither
    // multi-line nor single-account.
    return IsPhone == 1 && AidNums > 1;
}
bool CallIsSingleAccountPhone()
{
    return IsPhone == 1 && AidNums == 1;
}

// On the mixed devices the low channels are FXS: 0 and 1 with four ports, 0 to 3 with eight. The
// pure FXS kinds accept whatever channel they are given, so the caller has to check the range.
bool CallIsFxsGatewayChn(uint16_t chn)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXS_GATEWAY_8:
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
        return true;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return chn <= 1;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return chn <= 3;
    default:
        return false;
    }
}

// Mirror of the FXS test on the mixed devices, where channel 2 of the four-port kind is the first
// FXO one. On a device in neither list both tests are false, and GatewayRemap leaves the channel
// alone.
bool CallIsFxoGatewayChn(uint16_t chn)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
        return true;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return chn >= 2;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return chn >= 4;
    default:
        return false;
    }
}

// Not the same set as CallIsFxsGatewayChn: channel 0 of the two FXS/FXO adapters is in, while the
// pure FXS gateways are out.
bool CallIsLifeLineFxsChn(uint16_t chn)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
        return chn == 0;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return chn <= 1;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return chn <= 3;
    default:
        return false;
    }
}

WORD32 CallSendMsg(uint16_t event, const void *data, uint16_t len, PID to)
{
    // The tap runs before the send, so it sees a message even when the kernel then refuses it.
    if (auto tap = gCallCtlHooks.SendTap)
        tap(event, data, len, to);
    return APMsg(event, data, len, to);
}

WORD32 CallPostMsg(uint16_t event, const void *data, uint16_t len, PID to)
{
    if (auto tap = gCallCtlHooks.SendTap)
        tap(event, data, len, to);
    return TPMsg(event, data, len, to);
}

// ---- Channel records ------------------------------------------------------------

void CallDataInit(PHY_INFO *phy)
{
    // Copied out first, because CallForceRelLeaf passes the record's own PhyInfo, which is
    // overwritten below.
    const uint16_t Chn = phy->Chn;
    if (Chn >= CALL_MAX_CHN)
        return;
    CallCtlDataStruct *rec = &CallCtlData[Chn];
    rec->CallState = CS_STATE_IDLE;
    // LastState stays: a call that ends here must still raise the idle Action URL.
    rec->PhyInfo = {Chn, 0};
    rec->CurLineIndex = 0;
    rec->LcmLineIndex = rec->LastLineIndex = rec->CurSelectAid = rec->NSAttr = rec->CWToneFlag = 0;
    rec->PhoneTransfer = 0;
    rec->PhoneConference = rec->TrkRingCounts = rec->PinTryCounts = rec->TrkHasRevFsk = 0;
    rec->TrkHasSendInvite = rec->POLI_Counts = rec->R_Caller_Callee = rec->C_Caller_Callee = 0;
    rec->OffHookType = rec->FaxStatus = rec->DetectedFaxTone = rec->CallerIdPerCall = rec->IsLcmSwitch = 0;

    // An FXO port that answers after the 200 OK keeps the number it dials out.
    const bool keepSelf = Fxs_or_Fxo[Chn] == 0 && CfgGetFxoAnswerAfter200OK(Chn) == 1;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        CS_P_SETUP_Struct &cs = rec->CallSetup[line];
        char self[sizeof cs.SelfNumber];
        if (line == 0 && keepSelf)
            std::memcpy(self, cs.SelfNumber, sizeof self);
        std::memset(&cs, 0, sizeof cs);
        if (line == 0 && keepSelf)
            std::memcpy(cs.SelfNumber, self, sizeof self);
        cs.PhyInfo = {Chn, line};
        // After the memset these would read 0, which is a valid account number. -1 marks that the
        // line has no call and no account.
        cs.SipInfo.cid = cs.SipInfo.did = cs.SipInfo.aid = -1;
        rec->MuteFlag[line] = rec->ReferFlag[line] = rec->HeldFlag[line] = rec->HoldFlag[line] = 0;
        rec->RelOnHookFlag[line] = rec->RecordFlag[line] = 0;
        // Stopped, not only forgotten: a timer left running fires into the next call.
        for (uint16_t *t : {&rec->tid_session[line], &rec->tid_refresh[line], &rec->tid_CWRing[line]})
            CallKillTimer(*t);
        rec->LineCSState[line] = rec->SaveState[line] = CS_STATE_IDLE;
        // Fills in again the media data that memset just cleared. During start TermId is still 0
        // here, since CallCtlStart calls CallTermInit only after this function.
        CallMedia::MSTermGetLocalMediaInfo(rec->TermId[line], &cs.MediaInfo, Chn);
        // On a phone the line's key decides the account. On other devices the channel number is
        // the account number for all its lines, so channel 2 uses account 2.
        rec->Line2Aid[line] = IsPhone == 1 ? static_cast<uint16_t>(GetDssKeyAid_Init(line)) : Chn;
    }
    // The busy tone's timer outlives the call (its end stops the tone and
    // unlocks the keypad), as does the waiting tone's: both are left running.
    for (uint16_t *t : {&rec->tid_WaitDial, &rec->tid_StutterTone, &rec->tid_CWTone, &rec->tid_TrkRingRel,
                        &rec->tid_TrkDelay, &rec->tid_TrkSendDtmf, &rec->tid_TrkRingThruDelay})
        CallKillTimer(*t);

    CallMedia::MSDspStopSendRev(Chn);
    if (Fxs_or_Fxo[Chn] == 1 && CfgGetPolarityReversal(Chn) == 1)
        CallMedia::CtrlPolority(Chn, 0);
    CallMedia::InitMediaCallData(Chn);
    // Has to come before the life-line release below, which sends to this peer channel.
    rec->PeerPhyInfo.Chn = CallMedia::_GetPeerChn(Chn);

    if (CallIsLifeLineFxsChn(Chn) && CfgGetSpecialFeature(Chn) == 107 && rec->RegStatus == 1) {
        // No FXO line process runs in this system; the kernel refuses the send.
        const PHY_INFO peer{rec->PeerPhyInfo.Chn, 0};
        CallSendMsg(EV_L2_CALL_RELEASE, &peer, sizeof peer, FXOCallPID);
    }
    CallMedia::ChnDeSwitch(Chn);
    SelectAidOffset = 1;
    if (DeviceType == DEVICE_TYPE_PHONE_2LINE_A)
        CallMedia::SRTPIconLight(0);
}

// Requests a media termination for each line in use and a conference group for the channel. The
// ids are cleared first, so lines from LineNums upwards keep 0 instead of an old id.
void CallTermInit(uint16_t Chn)
{
    if (Chn >= CALL_MAX_CHN)
        return;
    CallCtlDataStruct *rec = &CallCtlData[Chn];
    for (auto &t : rec->TermId)
        t = 0;
    for (uint16_t line = 0; line < LineNums && line < CALL_MAX_LINE; ++line) {
        MSAddTermStruct req{};
        req.DomainFlag = 0;
        req.Cookie = Chn;
        req.PhyInfo = {Chn, line};
        MSAddTermAckStruct ack{};
        CallMedia::MSAddTermCallBack(&req, &ack);
        rec->TermId[line] = ack.tid;
    }
    MSConfReqGroupAckStruct group{};
    CallMedia::MSConfGroupReq(&group);
    // On failure ConfGroup is left as it was, which during start means 0 from the cleared table.
    if (group.Result == 0) {
        rec->ConfGroup = group.Group;
        CallMedia::SetConfGroupDspChn(group.Group, Chn);
    }
}

// Reads back the ids the media side holds for all 16 lines and requests no new terminations,
// unlike CallTermInit. TermId is a Relaxed field, so threads without the global lock can read it
// meanwhile.
void CallChnTermUpdate(uint16_t Chn)
{
    if (Chn >= CALL_MAX_CHN)
        return;
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line)
        CallCtlData[Chn].TermId[line] = CallMedia::MSTermIdGet(Chn, line);
}

void UpdateCallTerm()
{
    for (uint16_t chn = 0; chn < PhyChnNums && chn < CALL_MAX_CHN; ++chn)
        CallChnTermUpdate(chn);
}

// Clears the channel without telling the SIP side anything itself. CallDataInit leaves LastState
// alone, so the Hook result in ChannelWide still reports the change to idle.
void CallForceRelLeaf(CallCtlDataStruct *rec)
{
    KillWaitDialTimer(rec);
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line)
        KillSessionTimer(rec, line);
    CallDataInit(&rec->PhyInfo);
}

// Raises one event per change: 27 when the channel has become idle, 26 for a change to another
// state. It runs after a message has been handled, so a state that was entered and left within one
// message is not reported. LastState moves on even if ActionURLReq refuses the request, so the
// event is not repeated.
void ActionUrlCallStatePro(CallCtlDataStruct *rec)
{
    const uint16_t state = rec->CallState;
    if (state == rec->LastState)
        return;
    ActionURLReq(state == CS_STATE_IDLE ? 27 : 26, nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    rec->LastState = state;
}

int CallCtlPreProEvent(BYTE *, uint16_t, PHY_INFO *)
{
    // -1 tells CallCtlProFSM to take channel and line from the start of the message, so that
    // happens for each event.
    return -1;
}

// ---- Dispatcher -----------------------------------------------------------------

namespace
{

struct StateRow {
    uint16_t state;
    CallStateLeaf leaf;
};

// One row per state, searched from the top. CALL_STATE_LINE_PARKED has no row, so LeafOf returns
// null for it and the dispatcher logs and drops the message. The trunk states share a handler that
// gets no state argument and has to read it from the record.
constexpr StateRow kStates[] = {
    {CS_STATE_IDLE, CallStateIdleLeaf},
    {CALLS_STATE_INITIATE, CallStateInitiateLeaf},
    {CS_STATE_OFFHOOK, CallStateOffHookLeaf},
    {CS_STATE_RING, CallStateRingLeaf},
    {CALLS_STATE_TALK, CallStateTalkLeaf},
    {CS_STATE_ONHOOK, CallStateOnHookLeaf},
    {CALL_STATE_WAIT_ONHOOK, CallStateWaitOnHookLeaf},
    {CALLS_STATE_NS_WAIT, CallStateNSWaitLeaf},
    {CALLS_STATE_NS_INITIATE, CallStateNSInitateLeaf},
    {CS_STATE_NS_TALK, CallStateNSTalkLeaf},
    {CS_STATE_NS_END, CallStateNSEndLeaf},
    {CALL_STATE_NS_CW, CallStateNSCWLeaf},
    {CS_STATE_NS_BTR, CallStateNSBTRLeaf},
    {CS_STATE_NS_REG, CallStateNSRegLeaf},
    {CALLS_STATE_HOLD, CallStateHoldLeaf},
    {CS_STATE_CONF, CallStateConferenceLeaf},
    {CALL_STATE_IVR_MENU, IVRCfgProFSM},
    {CALLS_STATE_CONF_HOLD, CallStateConfHoldLeaf},
    {CALLS_STATE_D_OUT, CallStateLifeOutLeaf},
    {CALL_STATE_D_IN, CallStateLifeInLeaf},
    {CS_STATE_SELF_CALL_OUT, CallStateSelfCallOutLeaf},
    {CS_STATE_SELF_CALL_RING, CallStateSelfCallRingLeaf},
    {CS_STATE_SELF_CALL_TALK, CallStateSelfCallTalkLeaf},
    {CALL_STATE_TRK_PSTN_PIN, CallStateTrunkLeaf},
    {CALL_STATE_TRK_DIAL, CallStateTrunkLeaf},
    {CALL_STATE_TRK_VOIP_PIN, CallStateTrunkLeaf},
    {CALL_STATE_TRK_TALK, CallStateTrunkLeaf},
    {CALL_STATE_TRK_CW_RING, CallStateTrunkLeaf},
    {CALL_STATE_TRK_CW_TALK, CallStateTrunkLeaf},
    {CALL_STATE_DIRECT_FXO, CallStateTrunkLeaf},
};

CallStateLeaf LeafOf(uint16_t state)
{
    for (const StateRow &r : kStates)
        if (r.state == state)
            return r.leaf;
    return nullptr;
}

// States in which the session timers run.
bool SessionState(uint16_t s)
{
    // ChannelWide drops a refresh or expiry that arrives in a state not listed here, so a late
    // timer cannot release a call on a channel that is already idle.
    switch (s) {
    case CALLS_STATE_TALK:
    case CALLS_STATE_NS_WAIT:
    case CALLS_STATE_NS_INITIATE:
    case CS_STATE_NS_TALK:
    case CS_STATE_NS_END:
    case CALL_STATE_NS_CW:
    case CALLS_STATE_HOLD:
    case CS_STATE_CONF:
    case CALL_STATE_TRK_TALK:
        return true;
    default:
        return false;
    }
}

bool LineSwitchable(uint16_t s)
{
    // Applied to the SaveState of the line the screen wants to show. An idle line is refused,
    // because there is no call to switch to.
    return s == CS_STATE_RING || s == CALLS_STATE_TALK || s == CALLS_STATE_NS_INITIATE ||
           s == CS_STATE_NS_TALK || s == CALLS_STATE_HOLD || s == CALLS_STATE_CONF_HOLD;
}

bool SipReport(uint16_t ev)
{
    // Both ends belong to the range, which is 0x301 to 0x328 as the log prints events.
    return ev >= 769 && ev <= 808;
}

// The channel search functions return int, and callers treat both a negative result and this value
// as no channel found.
constexpr int kNoChn = 0xFFFF;

void NoIdlePort(const BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *req = reinterpret_cast<const P_CS_SETUP_Struct *>(msg);
    // The account number comes from the message, so it is checked against 0 to 7 before it indexes
    // AccountInfo. The mask tests one bit: a CallForwardType of 2 or 3 moves the call, 1 does not
    // and leads to the reject below.
    const int aid = req->SipInfo.aid;
    if (aid >= 0 && aid < 8 && (AccountInfo[aid].CallForwardType & 2) != 0) {
        CallCtlSendMove2Sip(rec, &req->SipInfo, 2, 255);
        return;
    }
    zv_printf("CallCtl: aid %d, no idle FXS port\n", aid);
    CallSendMsg(EV_SIP_CALL_REJECT, req, sizeof *req, SIPProPID);
}

// Gateways: moves a SIP message to the channel that carries its call.
// False when the message is to be dropped.
bool GatewayRemap(BYTE *msg, uint16_t event, PHY_INFO *phy)
{
    const uint16_t chn = phy->Chn;
    // Returning true passes the message on unchanged. The range check in CallCtlProFSM then drops
    // it and, for a setup, also sends the refusal.
    if (chn >= CALL_MAX_CHN)
        return true;
    // Read before the kind of event is known. A short message gives zeros here, because msg is the
    // padded copy, and the value is used only in the branches that look up a running call.
    const int aid = reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg)->SipInfo.aid;
    if (CallIsFxoGatewayChn(chn)) {
        const int autoSel = CfgGetFxoAutoSelectIdlePort(chn) == 1 ? 1 : 0;
        if (event == EV_CALL_SETUP) {
            // This call deals with a new call on an FXO port completely, so false keeps the
            // dispatcher from handling it a second time.
            XFxoNewCallInPro(msg, chn);
            return false;
        }
        // Registration results stay on the channel they name; ChannelWide stores them in that
        // channel's RegStatus. Other SIP reports follow the call, which may have been placed on
        // another port.
        if (SipReport(event) && event != EV_CALL_REG_OK && event != EV_CALL_REG_FAIL) {
            const int found = CSUpdateTrkChn(msg, chn, aid, autoSel);
            if (found < 0 || found == kNoChn) {
                zv_printf("CallCtl: CSUpdateTrkChn chn %d aid %d fail, event 0x%x\n", chn, aid, event);
                return false;
            }
            phy->Chn = static_cast<uint16_t>(found);
        }
    } else if (CallIsFxsGatewayChn(chn)) {
        if (event == EV_CALL_SETUP) {
            // A new call may land on another port than the one addressed. If channel 0 is
            // addressed and the search returns 1, phy.Chn becomes 1 and the rest of the dispatch
            // works on record 1.
            const int found = XFxsNewCallInPrePro(msg);
            if (found < 0 || found == kNoChn) {
                // Every port of the account is busy: as a busy channel answers.
                NoIdlePort(msg, &CallCtlData[chn]);
                return false;
            }
            phy->Chn = static_cast<uint16_t>(found);
        } else if ((SipReport(event) && event != EV_CALL_REG_OK && event != EV_CALL_REG_FAIL &&
                    event != EV_CALL_SETUP_REPLACES) ||
                   event == EV_CALL_ACK_MEDIA) {
            // A replacing setup is excluded above and stays on its own channel, while the media
            // acknowledgement follows the call although it is tested separately from the SIP
            // range.
            const int found = CSUpdateFxsChn(msg, chn, aid);
            if (found < 0 || found == kNoChn) {
                zv_printf("CallCtl: CSUpdateFxsChn chn %d aid %d fail, event 0x%x\n", chn, aid, event);
                return false;
            }
            phy->Chn = static_cast<uint16_t>(found);
        }
    }
    // The handlers get the message and not phy, so the chosen channel must be written back into
    // its first bytes. Without this they could read the old channel from it.
    std::memcpy(msg, phy, sizeof *phy);
    return true;
}

void SessionRefresh(CallCtlDataStruct *rec, uint16_t line)
{
    CallCtlSendReSetup2Sip(rec, line);
    // The refresh timer has fired, so its id is marked none before KillSessionTimer runs;
    // otherwise a finished timer would be stopped. SetSessionTimer then starts the session timing
    // again from the full count.
    rec->tid_refresh[line] = CALL_NO_TIMER;
    KillSessionTimer(rec, line);
    SetSessionTimer(rec, line);
}

void SessionExpire(CallCtlDataStruct *rec, uint16_t line)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // Marked none first for the same reason: this timer has already run out.
    rec->tid_session[line] = CALL_NO_TIMER;
    KillSessionTimer(rec, line);
    // The voice path is shut down only if the expired call is on the line PhyInfo names. For
    // another line the media is left untouched, and just the release steps below follow.
    if (line == rec->PhyInfo.Line) {
        CallMedia::MSDspStopSendRev(chn);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
        CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
        // A single-account phone that has the off-speaker option set releases at once. Other
        // devices without multiple lines go to the wait-on-hook state, and the line process
        // handles the rest.
        if (!CallIsMultiLinePhone()) {
            if (CallIsSingleAccountPhone() && CfgGetOffSpeakerDisFlag(0) == 1) {
                SPhone_FXS_RelPro(rec, line);
            } else {
                rec->CallState = CALL_STATE_WAIT_ONHOOK;
                rec->SaveState[line] = CALL_STATE_WAIT_ONHOOK;
                CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
            }
        }
    }
    if (CallIsMultiLinePhone())
        XPhoneRelPro(rec, line);
    // Sent on every path, whichever line expired, so the far end learns that the call is over.
    CallCtlSendRel2Sip(rec, line);
}

void BusyToneEnd(CallCtlDataStruct *rec)
{
    zv_printf("Callctl:%d=============BUSY TONE TIME OUT==============\n", rec->PhyInfo.Chn);
    BusyToneLockFlag = 0;
    rec->tid_BusyTone = CALL_NO_TIMER;
    CallSendEvent2Lcm(rec, 0, EV_LCM_KEYPAD_UNLOCK);
    CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 33);
    CallSendPhy2L2(EV_L2_CALL_RELEASE, 0, 0);
}

void MuteKey(CallCtlDataStruct *rec)
{
    const uint16_t line = rec->CurLineIndex;
    // Unlike most events here, mute passes the call's did, so ActionURLReq can fill in duration,
    // direction and numbers.
    const int did = rec->CallSetup[line].SipInfo.did;
    if (rec->MuteFlag[line] == 0) {
        rec->MuteFlag[line] = 1;
        CallMedia::SetMuteLight(1);
        // Only sending stops, so the user still hears the far end. The flag belongs to the current
        // line, and CallDataInit clears it for the next call.
        CallMedia::MSDspStopSend(rec->PhyInfo.Chn);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_MUTED);
        ActionURLReq(23, nullptr, nullptr, nullptr, nullptr, nullptr, did);
    } else {
        rec->MuteFlag[line] = 0;
        CallMedia::SetMuteLight(0);
        CallMedia::MSDspStartSend(rec->PhyInfo.Chn);
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RESUMED);
        ActionURLReq(24, nullptr, nullptr, nullptr, nullptr, nullptr, did);
    }
}

void CmdCall(const BYTE *msg, CallCtlDataStruct *rec)
{
    const auto *req = reinterpret_cast<const CmdReqCallStruct *>(msg);
    int aid = req->aid;
    // 255 asks for the first available account. The check below then catches a failed search as
    // well as a number beyond the configured accounts, and both fall back to account 0.
    if (aid == 255)
        aid = GetFirstAvaliableAid();
    if (aid < 0 || aid >= AidNums)
        aid = 0;
    const int line = CmdReqCallLineSwitchPro(rec, aid, rec->CurLineIndex);
    // Without a usable line the command ends here and nothing is dialled.
    if (line < 0)
        return;
    DTMFInfoStruct dial{};
    dial.PhyInfo = {0, static_cast<uint16_t>(line)};
    // At most 39 characters are copied, which leaves room for the terminator, and len is taken
    // from the shortened text.
    std::snprintf(dial.Number, 40, "%.39s", req->PeerNumber);
    dial.len = static_cast<uint16_t>(std::strlen(dial.Number));
    // Sent to call control's own process, so the dialling arrives as a separate message and is
    // dispatched by the state that holds by then.
    CallSendMsg(EV_CALL_DIAL_NUMBER, &dial, sizeof dial, CallPID);
}

// 497: the screen shows another line.
void GuiLineSwitch(CallCtlDataStruct *rec, uint16_t target)
{
    zv_printf("CallCtl: LCM req Switch Line from %d to %d\n", rec->LcmLineIndex, target);
    if (target >= LineNums || target >= CALL_MAX_LINE || target == rec->LcmLineIndex)
        return;
    // SaveState keeps each line's own state while CallState follows the line that is active.
    // Switching copies the target's saved state into CallState, and later messages then go to that
    // state's handler.
    const uint16_t saved = rec->SaveState[target];
    if (!LineSwitchable(saved)) {
        zv_printf("CallCtl: Can't Switch Line, For State is 0x%x\n", saved);
        return;
    }
    rec->CallState = saved;
    rec->LcmLineIndex = target;
    rec->IsLcmSwitch = 1;
    // ChannelWide returns End for this event, which skips the usual check for a state change, so
    // it is made here.
    ActionUrlCallStatePro(rec);
}

void IncomingWhileBusy(BYTE *msg, CallCtlDataStruct *rec, bool *goOn)
{
    const auto *req = reinterpret_cast<const P_CS_SETUP_Struct *>(msg);
    const int aid = req->SipInfo.aid;
    if (aid >= 0 && aid < 8 && (AccountInfo[aid].CallForwardType & 2) != 0) {
        CallCtlSendMove2Sip(rec, &req->SipInfo, 2, 255);
        return;
    }
    if (req->SipInfo.tid == rec->CallSetup[0].SipInfo.tid) {
        *goOn = true;
        return;
    }
    zv_printf("CallCtl: Chn %d, not in talk or idle state\n", rec->PhyInfo.Chn);
    CallSendMsg(EV_SIP_CALL_REJECT, req, sizeof *req, SIPProPID);
}

// Leaf runs the handler of the current state and then the check for a state change. Hook means the
// event is done and only that check follows. End stops at once, without the check.
enum class After { Leaf, Hook, End };

// Messages for the whole channel, before its state's handler.
After ChannelWide(BYTE *msg, CallCtlDataStruct *rec, uint16_t event, const PHY_INFO &phy)
{
    // The kind of device decides much of what follows: multi-line phones handle keys, hook and
    // ring events in their own functions, while other devices leave many of them to the state
    // handlers.
    const bool multi = CallIsMultiLinePhone();
    const uint16_t state = rec->CallState;
    switch (event) {
    case EV_L2_OFFHOOK:
        ActionURLReq(4, nullptr, nullptr, nullptr, nullptr, nullptr, -1);
        if (multi)
            XPhoneOffHookPrePro(msg, rec);
        return After::Leaf;
    case EV_L2_KEY_LINE:
        if (!multi)
            return After::End;
        XPhoneLineSwitchPro(rec, EV_L2_KEY_LINE, rec->CurLineIndex, phy.Line);
        return After::Hook;
    case EV_L2_KEY_CONF:
        if (!multi)
            return After::Leaf;
        XPhoneConfPro(rec, 3);
        return After::Hook;
    case EV_L2_ONHOOK:
        ActionURLReq(5, nullptr, nullptr, nullptr, nullptr, nullptr, -1);
        if (!multi)
            return After::Leaf;
        XPhoneOnHookPro(msg, rec);
        return After::Hook;
    case EV_CALL_FORCE_RELEASE:
        CallForceRelLeaf(rec);
        return After::Hook;
    case EV_CALL_DIRECT_FXO_SETUP: {
        // An idle channel can take the direct call, so its handler gets the request. Otherwise it
        // is refused below.
        if (state == CS_STATE_IDLE)
            return After::Leaf;
        // The message starts with two channel records, and the dispatcher takes the first as its
        // target. Sending them in reverse order, so that A, B becomes B, A, addresses the busy
        // reply to the second channel.
        PHY_INFO swapped[2];
        std::memcpy(&swapped[1], msg, sizeof(PHY_INFO));
        std::memcpy(&swapped[0], msg + sizeof(PHY_INFO), sizeof(PHY_INFO));
        CallSendMsg(EV_CALL_DIRECT_FXO_BUSY, swapped, sizeof swapped, CallPID);
        return After::End;
    }
    case EV_CALL_PROG_KEY:
    case EV_L2_DSS_BLF:
    case EV_L2_DSS_BLFLIST:
        return IsPhone == 1 ? After::Leaf : After::End;
    case EV_L2_CMD_CALL:
        CmdCall(msg, rec);
        return After::Hook;
    case EV_L2_KEY_MUTE:
        if (IsPhone != 1)
            return After::Leaf;
        // Muting makes sense only while talking. In other states the light is put out and the key
        // still reaches the state's handler.
        if (state == CALLS_STATE_TALK || state == CS_STATE_NS_TALK) {
            MuteKey(rec);
            return After::End;
        }
        CallMedia::SetMuteLight(0);
        return After::Leaf;
    case EV_L2_DSS_SHARELINE:
        if (phy.Line < 216 && (MultiKeyState[phy.Line] == 60 || MultiKeyState[phy.Line] == 100))
            return After::End;
        if (!multi)
            return After::End;
        // The switch reads the appearance state of a shared-line key by its event.
        XPhoneLineSwitchPro(rec, EV_L2_DSS_SHARELINE, rec->CurLineIndex, phy.Line);
        return After::Hook;
    case EV_L2_DSS_URL:
        XPhoneURLKeyPro(msg, 2);
        return After::Hook;
    case EV_CALL_URL_KEY_ANSWER:
        XPhoneURLKeyAnswerPro(msg);
        return After::End;
    case EV_L2_GUI_LINE_SWITCH:
        GuiLineSwitch(rec, phy.Line);
        return After::End;
    case EV_CALL_SETUP: {
        if (multi) {
            XPhoneNewCallInPro(msg, rec);
            return After::Hook;
        }
        // Idle and talk handlers take a new call themselves, the latter while one is already
        // running. In the remaining states IncomingWhileBusy decides between moving, passing on
        // and rejecting it.
        if (state == CS_STATE_IDLE || state == CALLS_STATE_TALK)
            return After::Leaf;
        bool goOn = false;
        IncomingWhileBusy(msg, rec, &goOn);
        return goOn ? After::Leaf : After::End;
    }
    case EV_CALL_CANCEL:
        if (!multi)
            return After::Leaf;
        XPhoneRingCancelPro(msg, rec);
        return After::Hook;
    case EV_CALL_REG_OK:
    case EV_CALL_REG_FAIL: {
        const int aid = reinterpret_cast<const RegReportStruct *>(msg)->SipInfo.aid;
        const bool ok = event == EV_CALL_REG_OK;
        // The account number travels in the line argument, as a registration belongs to an account
        // and not to a line.
        CallSendEvent2Lcm(rec, static_cast<uint16_t>(aid),
                          ok ? EV_LCM_ACCOUNT_REGISTERED : EV_LCM_ACCOUNT_UNREGISTERED);
        // CallDataInit reads this later to decide whether a life-line port has to send its release
        // to the peer channel.
        if (IsPhone != 1)
            rec->RegStatus = ok ? 1 : 0;
        return After::End;
    }
    case EV_CALL_MENU_ENTER:
        PhoneEnterMenuCfg = 1;
        zv_printf("CallCtl: LCM Enter MenuCfg\n");
        return After::End;
    case EV_CALL_MENU_EXIT:
        PhoneEnterMenuCfg = 0;
        zv_printf("CallCtl: LCM Exit MenuCfg\n");
        return After::End;
    case EV_CALL_TIMER_RING:
        if (!multi)
            return After::Leaf;
        XPhoneRingTimeOutPro(msg, rec);
        return After::Hook;
    case EV_CALL_TIMER_SESSION_REFRESH:
    case EV_CALL_TIMER_SESSION_EXPIRE:
        if (!SessionState(state) || phy.Line >= CALL_MAX_LINE)
            return After::End;
        if (event == EV_CALL_TIMER_SESSION_REFRESH)
            SessionRefresh(rec, phy.Line);
        else
            SessionExpire(rec, phy.Line);
        return After::Hook;
    case EV_CALL_TIMER_BUSY_RESUB: {
        // Timer 8 serves two roles; the id in the expiry says which.
        const auto *t = reinterpret_cast<const TimerEventStruc *>(msg);
        // Both CALL_NO_TIMER and 0 mean that no timer is set. Testing for them first keeps an
        // expiry with id 0 from matching a record that never armed this timer.
        if (rec->tid_ReSUB != CALL_NO_TIMER && rec->tid_ReSUB != 0 && t->tmid == rec->tid_ReSUB)
            return After::Leaf;
        BusyToneEnd(rec);
        return After::End;
    }
    default:
        return After::Leaf;
    }
}

} // namespace

void CallCtlProFSM(BYTE *data, uint16_t event)
{
    // The handlers read whole records: give them a zero-filled copy, so a
    // short message reads as zeros instead of beyond its end.
    alignas(8) BYTE msg[1024] = {};
    const WORD16 len = GET_LENGTH();
    if (data != nullptr)
        std::memcpy(msg, data, len < sizeof msg ? len : sizeof msg);

    PHY_INFO phy{};
    if (CallCtlPreProEvent(msg, event, &phy) == -1)
        std::memcpy(&phy, msg, sizeof phy);
    // False means the message was handled in full or dropped with a log line, so neither a state
    // handler nor the state check runs.
    if (!GatewayRemap(msg, event, &phy))
        return;
    // Checked after the remap, so it covers the final channel as well. A refused setup still gets
    // an answer, because the SIP process would otherwise hear nothing about it; other events are
    // only logged.
    if (phy.Chn >= PhyChnNums || phy.Chn >= CALL_MAX_CHN || phy.Line >= CALL_MAX_LINE) {
        zv_printf("CallCtl: drop event 0x%x for Chn %d Line %d\n", event, phy.Chn, phy.Line);
        if (event == EV_CALL_SETUP)
            CallSendMsg(EV_SIP_CALL_REJECT_UNAVAILABLE, msg, sizeof(P_CS_SETUP_Struct), SIPProPID);
        return;
    }
    CallCtlDataStruct *rec = &CallCtlData[phy.Chn];
    switch (ChannelWide(msg, rec, event, phy)) {
    case After::End:
        return;
    case After::Hook:
        ActionUrlCallStatePro(rec);
        return;
    case After::Leaf:
        break;
    }
    // Read again at this point, since ChannelWide may have changed the state, as the off-hook
    // preparation of a multi-line phone can.
    const uint16_t state = rec->CallState;
    const CallStateLeaf leaf = LeafOf(state);
    if (leaf == nullptr) {
        zv_printf("CallCtl: Chn %d Line %d: Unkown State %d\n", phy.Chn, phy.Line, state);
        return;
    }
    leaf(msg, rec, event);
    ActionUrlCallStatePro(rec);
}

namespace
{

// Holds the global lock for a scope and releases it on every way out, early returns included.
// Copying is forbidden, because a copy would unlock a second time.
struct GlobalLock {
    GlobalLock() { taskLock(); }
    ~GlobalLock() { taskUnlock(); }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;
};

void CallCtlStart()
{
    prctl(PR_SET_NAME, "CallCtlPro", 0, 0, 0);
    zv_printf("CallCtl: Call Control Process Start...\n");
    GET_PID("CallCtlPro", &CallPID);
    if (IsPhone == 1 || DeviceType == DEVICE_TYPE_EXPANSION_MODULE)
        GET_PID("LCMEntry", &LcmPid);
    // The table must be zero before CallDataInit runs, since that function stops the timers it
    // finds in the record, and 0 counts as no timer.
    std::memset(static_cast<void *>(CallCtlData), 0, sizeof CallCtlData);
    for (uint16_t chn = 0; chn < PhyChnNums && chn < CALL_MAX_CHN; ++chn) {
        PHY_INFO phy{chn, 0};
        CallDataInit(&phy);
        // CallDataInit does not touch LastState. Left at 0 it would differ from the idle state,
        // and the first message would raise an idle event with no call behind it.
        CallCtlData[chn].LastState = CS_STATE_IDLE;
        CallTermInit(chn);
    }
    DNDIniPro();
}

} // namespace

void DigitMapRebuild()
{
    // Call control handles messages under the same lock, so the maps are not rebuilt in the middle
    // of one.
    GlobalLock lock;
    DigitMapLibInit(AidNums);
}

void CallCtlPro(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD16 event = GET_EVENT();
    const WORD16 state = GET_STATE();
    if (state == 0) {
        // Until power-on the records are not set up, so other events are logged and dropped, and
        // the process stays in state 0.
        if (event != DevicePowerOnEvent) {
            zv_printf("CallCtl: status 0 rev unknown event 0x%x\n", event);
            return;
        }
        {
            // The braces end the lock before FAST_LEAVE, so it is not held while the process state
            // changes.
            GlobalLock lock;
            CallCtlStart();
        }
        // Moves the process to state 1, in which later messages reach CallCtlProFSM.
        FAST_LEAVE(1);
        return;
    }
    if (state != 1)
        return;
    {
        // Held for the whole message, so a handler sees no half-finished change made by another
        // thread that takes the lock.
        GlobalLock lock;
        CallCtlProFSM(pMsg, event);
    }
    FAST_LEAVE(1);
}
