// Gateways and adapters: which FXS or FXO port takes a call (hunting) and
// carries its later messages, calls to the PSTN through an FXO port, the
// PIN tests, the FXS port switched to its FXO line, the lifeline states,
// internal calls between two FXS ports and the trunk states.
#include <cstdio>
#include <cstring>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Call/DigitMap.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// Indexed by account 0 to 7, this holds the FXS port the round robin last gave out. 0xFFFF means
// none was chosen yet, so the next search takes the first idle port of the group.
uint16_t GroupLastSelChn[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
// The same memory for FXO ports, kept apart so that hunting on the FXO side does not move the FXS
// rotation.
uint16_t FxoGroupLastSelChn[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

namespace
{

// Means "no channel" in the searches below. It must be tested before the value is used as an index
// into a per-channel table.
constexpr uint16_t kNone = 0xFFFF;

// Upper bound for the channel loops. Taking the smaller of the two keeps a loop over CallCtlData
// within CALL_MAX_CHN even when PhyChnNums is larger.
uint16_t Chns()
{
    return static_cast<uint16_t>(PhyChnNums < CALL_MAX_CHN ? PhyChnNums : CALL_MAX_CHN);
}

bool IdleChn(uint16_t chn)
{
    return CallCtlData[chn].CallState == CS_STATE_IDLE;
}

bool FxsOfAid(uint16_t chn, int aid)
{
    return CfgGetFxsChn2Aid(chn) == aid;
}

// The status is read as a line voltage: 0 means no landline, 1 to 15 means a parallel phone holds
// the line, and from 16 up the line can be taken. IdleLeafTrkOutPro and FxsDirct2FxoPro apply the
// same limit.
bool FxoLineFree(uint16_t chn)
{
    return gCallPeers.FXOConnectStatus(chn) > 15;
}

// On the two pure FXO gateways the FXO ports start at channel 0. Elsewhere they are the upper
// half, so with PhyChnNums at 8 the search starts at channel 4.
uint16_t FirstFxoChn()
{
    if (DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_8)
        return 0;
    return static_cast<uint16_t>(PhyChnNums / 2);
}

// Three conditions must hold together: a usable line, the right account and no call on the
// channel. RoundRobinScan takes this function as its take test, hence the (chn, aid) signature.
bool FxoCandidate(uint16_t chn, int aid)
{
    return FxoLineFree(chn) && CfgGetFxoChn2Aid(chn) == aid && IdleChn(chn);
}

// Step 1 of round robin: the first idle port of the group, or the first one
// above the last chosen.
uint16_t RoundRobinScan(uint16_t from, uint16_t last, bool (*take)(uint16_t, int), int aid)
{
    const uint16_t n = Chns();
    // Remembers the lowest matching port as the wrap-around choice while the scan goes on for one
    // above last. With ports 1, 3 and 5 idle and last at 3, found becomes 1 and the scan returns
    // 5; with last at 5 it returns 1.
    uint16_t found = kNone;
    for (uint16_t chn = from; chn < n; ++chn) {
        if (!take(chn, aid))
            continue;
        if (found == kNone) {
            found = chn;
            // Returns at once when the first match is already the answer: nothing was chosen
            // before, last was the top channel so nothing lies above it, or this port is itself
            // above last.
            if (last == kNone || last == PhyChnNums - 1 || chn > last)
                return found;
        } else if (chn > last) {
            return chn;
        }
    }
    return found;
}

bool IdleFxsOfAid(uint16_t chn, int aid)
{
    return FxsOfAid(chn, aid) && IdleChn(chn);
}

// Reads the account through the setup-ack layout whatever the message is, so callers may only pass
// messages that carry SipInfo at that same position.
int AidOf(const BYTE *msg)
{
    return reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg)->SipInfo.aid;
}

int32_t CidOf(const BYTE *msg)
{
    return reinterpret_cast<const P_CS_SETUPACK_Struct *>(msg)->SipInfo.cid;
}

// The request itself goes back as the body of the refusal, so the SIP process gets the identifiers
// it sent.
void RejectUnavailable(const P_CS_SETUP_Struct *req)
{
    CallSendMsg(EV_SIP_CALL_REJECT_UNAVAILABLE, req, sizeof *req, SIPProPID);
}

void SendFxo(uint16_t event, const void *data, uint16_t len)
{
    // No FXO line process runs in this system; the kernel refuses the send.
    CallSendMsg(event, data, len, FXOCallPID);
}

void SendFxoPhy(uint16_t event, uint16_t chn)
{
    const PHY_INFO phy{chn, 0};
    SendFxo(event, &phy, sizeof phy);
}

// Builds the initiate message for the FXO line process; flag is passed on unchanged. The callers
// here use 1 while digits from the caller are still awaited and 2 otherwise.
void SendInitiateFxo(uint16_t chn, uint16_t flag, int aid)
{
    InitiateStruct init{};
    init.PhyInfo = {chn, 0};
    init.InitiateFlag = flag;
    init.CurLine = 0;
    init.CurAid = aid;
    SendFxo(EV_L2_CALL_INITIATE, &init, sizeof init);
}

struct PairMsg {
    PHY_INFO PhyInfo_1; // the channel the message is for
    PHY_INFO PhyInfo_2; // the channel that sends it
};
// Both ends read this message as raw bytes, so the build stops if padding or a larger PHY_INFO
// changes its size.
static_assert(sizeof(PairMsg) == 8);

// Carries the messages between the two channels of an internal or direct call. The receiver comes
// first and the sender second; swapping them would address the message to the sending channel.
void SendPair(uint16_t event, uint16_t to, uint16_t from)
{
    const PairMsg m{{to, 0}, {from, 0}};
    CallSendMsg(event, &m, sizeof m, CallPID);
}

// The release is sent before CallDataInit because it needs the channel and line from the record.
// Timers are not touched here, so callers stop theirs first, as TrunkEnd does.
void EndChannel(CallCtlDataStruct *rec)
{
    rec->CallState = CS_STATE_IDLE;
    CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
    CallDataInit(&rec->PhyInfo);
}

} // namespace

// ---- Hunting and remapping -----------------------------------------------------

uint16_t CSGetIdleFxsChn_Linear(int aid)
{
    for (uint16_t chn = 0; chn < Chns(); ++chn)
        if (IdleFxsOfAid(chn, aid)) {
            zv_printf("CallCtl: GetIdleFxsChn_L: aid %d Chn%d\n", aid, chn);
            return chn;
        }
    return kNone;
}

// Unlike the linear search, this one still names a port when the whole group is busy, so that the
// call can be offered there. An account outside 0 to 7 has no slot in GroupLastSelChn, and the
// source channel is handed back unchanged.
uint16_t CSGetIdleFxsChn_RoundRobin(int aid, uint16_t SrcChn)
{
    if (aid < 0 || aid >= 8)
        return SrcChn;
    const uint16_t last = GroupLastSelChn[aid];
    uint16_t chn = RoundRobinScan(0, last, IdleFxsOfAid, aid);
    if (chn != kNone) {
        zv_printf("CallCtl: GetIdleFxsChn_rr: aid %d Chn%d\n", aid, chn);
        GroupLastSelChn[aid] = chn;
        return chn;
    }
    // Every port of the group is busy: the call is offered to one of them.
    const uint16_t from = last == kNone || last == PhyChnNums - 1 ? 0 : last;
    // There is no early exit, so the highest matching port from the starting channel up is kept.
    // With group ports 0, 2 and 5 all busy and last at 2, the result is 5.
    for (uint16_t c = from; c < Chns(); ++c)
        if (FxsOfAid(c, aid))
            chn = c;
    // Needed when the group has no port at or above the starting channel; the search then runs
    // over all channels.
    if (chn == kNone)
        for (uint16_t c = 0; c < Chns(); ++c)
            if (FxsOfAid(c, aid))
                chn = c;
    // No port belongs to the account at all, so the call stays on the channel it came in on.
    if (chn == kNone)
        chn = SrcChn;
    GroupLastSelChn[aid] = chn;
    return chn;
}

// Picks the FXS port for a new call by the hunting mode: nonzero is linear, zero is round robin.
// Linear returns 0xFFFF when all ports are busy, while round robin falls back to a busy port or
// the source channel. The message has to begin with PHY_INFO, as its first bytes are read as one.
int XFxsNewCallInPrePro(BYTE *msg)
{
    const int aid = AidOf(msg);
    const uint16_t src = reinterpret_cast<const PHY_INFO *>(msg)->Chn;
    if (CfgGetHuntingGroupMode() != 0)
        return CSGetIdleFxsChn_Linear(aid);
    return CSGetIdleFxsChn_RoundRobin(aid, src);
}

// Finds the port that already carries the call, so later messages follow it after hunting moved
// it. Both setup records are compared because the call may be the second one on the port.
int CSUpdateFxsChn(BYTE *msg, uint16_t, int aid)
{
    const int32_t cid = CidOf(msg);
    // -1 stands for no call id. Searching for it could match a channel whose setup holds no call.
    if (cid == -1)
        return kNone;
    for (uint16_t chn = 0; chn < Chns(); ++chn) {
        const CallCtlDataStruct &rec = CallCtlData[chn];
        if (FxsOfAid(chn, aid) &&
            (rec.CallSetup[0].SipInfo.cid == cid || rec.CallSetup[1].SipInfo.cid == cid))
            return chn;
    }
    return kNone;
}

void XFxoNewCallInPro(BYTE *msg, uint16_t)
{
    // Nothing here takes the call: refuse it instead of letting it ring on.
    RejectUnavailable(reinterpret_cast<const P_CS_SETUP_Struct *>(msg));
}

// Trunk counterpart of CSUpdateFxsChn, which looks at the first setup record only. With autoSelect
// nonzero the match also needs the same profile as Chn; otherwise the port must belong to account
// aid.
int CSUpdateTrkChn(BYTE *msg, uint16_t Chn, int aid, int autoSelect)
{
    const int32_t cid = CidOf(msg);
    if (cid == -1)
        return kNone;
    for (uint16_t chn = 0; chn < Chns(); ++chn) {
        if (CallCtlData[chn].CallSetup[0].SipInfo.cid != cid)
            continue;
        if (autoSelect != 0 ? CfgGetChn2Pid(chn) == CfgGetChn2Pid(Chn) : CfgGetFxoChn2Aid(chn) == aid)
            return chn;
    }
    return kNone;
}

uint16_t CSGetIdleFxoChn_Linear(int aid)
{
    for (uint16_t chn = FirstFxoChn(); chn < Chns(); ++chn)
        if (FxoCandidate(chn, aid)) {
            zv_printf("CallCtl: GetIdleFxsChn_L: aid %d Chn%d\n", aid, chn);
            return chn;
        }
    return kNone;
}

// Returns 0xFFFF when no port qualifies and leaves the remembered port as it was, so the rotation
// resumes from the same place. There is no busy-port fallback as on the FXS side.
uint16_t CSGetIdleFxoChn_RoundRobin(int aid, uint16_t)
{
    if (aid < 0 || aid >= 8)
        return kNone;
    const uint16_t chn = RoundRobinScan(FirstFxoChn(), FxoGroupLastSelChn[aid], FxoCandidate, aid);
    if (chn == kNone)
        return kNone;
    zv_printf("CallCtl: GetIdleFxoChn_rr: aid %d Chn%d\n", aid, chn);
    FxoGroupLastSelChn[aid] = chn;
    return chn;
}

uint16_t CSGetIdleFxoChn(int aid, int Type)
{
    // The two adapters have a fixed layout: account 1 goes with channel 1. Any other account, or a
    // busy channel 1, gives no port, and the line voltage is not looked at here.
    if (DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_A || DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_B)
        return aid == 1 && Chns() > 1 && IdleChn(1) ? 1 : kNone;
    // For a nonzero Type, aid is used as a channel number: its profile is looked up and a free
    // port with the same profile is wanted.
    const int wanted = CfgGetChn2Pid(static_cast<uint16_t>(aid));
    for (uint16_t chn = FirstFxoChn(); chn < Chns(); ++chn) {
        if (!FxoLineFree(chn))
            continue;
        // The first usable line is only a sign that hunting is worthwhile. The search then starts
        // over by account and may still return 0xFFFF.
        if (Type == 0)
            return CfgGetHuntingGroupMode() != 0 ? CSGetIdleFxoChn_Linear(aid)
                                                 : CSGetIdleFxoChn_RoundRobin(aid, chn);
        if (CfgGetChn2Pid(chn) == wanted && IdleChn(chn)) {
            zv_printf("CallCtl: GetIdleFxoChn: aid %d Chn%d\n", aid, chn);
            return chn;
        }
    }
    return kNone;
}

// ---- Trunk ------------------------------------------------------------------------

void PlayCfgTone2Net(CallCtlDataStruct *rec, uint32_t TermId, uint16_t ToneId)
{
    const MEDIA_INFO &m = rec->CallSetup[0].MediaInfo;
    const MSModifyTermStruct mod{TermId, m.wMediaIP, m.MediaPort};
    MSModifyTermAckStruct ack{};
    CallMedia::MSModifyTermCallBack(&mod, &ack);
    PLAYTONE tone{};
    tone.tid = TermId;
    tone.audioId[0] = ToneId;
    tone.playTime = 0xFFFF;
    tone.times = 1;
    tone.Direct = 1;
    tone.SendCodecType = m.CodecType;
    PLAYTONEACK played{};
    CallMedia::MSPlayToneCallBack(&tone, &played);
}

// Takes a SIP call out to the PSTN on channel Chn. It checks the line, connects the media, works
// out the number to dial, answers or sends 183, and then chooses between dialling by timer, asking
// for a PIN and leaving the caller to dial.
void IdleLeafTrkOutPro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t Chn, int aid)
{
    rec->CurLineIndex = 0;
    CallMedia::MSDspStopSendRev(Chn);
    CS_P_SETUP_Struct &cs = rec->CallSetup[0];
    cs.SessionInfo = req->SessionInfo;
    const int volt = gCallPeers.FXOConnectStatus(Chn);
    // Both kinds of unusable line are refused before timers are started or the call state changes.
    if (volt <= 15) {
        zv_printf(volt == 0 ? "CallCtl: Landline not connect\n" : "CallCtl: Parallel Phone In use\n");
        RejectUnavailable(req);
        return;
    }
    const uint32_t tid = rec->TermId[0];
    CallMedia::MSCreateNewSrtpKey(tid);
    rec->FXS2FXODirectFlag = 0;
    cs.SipInfo = req->SipInfo;
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, req->PeerNumber, 40);
    // The local media data is set before the DSP is connected, as the connect request uses the
    // same record. Without valid media the call goes on and MediaValid stays 0.
    if (req->MediaValid == 1) {
        cs.MediaInfo = req->MediaInfo;
        CallMedia::MSTermSetLocalMediaInfo(tid, &cs.MediaInfo);
        CallMedia::MSTermReqConnectDsp(Chn, tid, &cs.MediaInfo);
        cs.MediaValid = 1;
    } else {
        cs.MediaValid = 0;
    }
    rec->Forward2PSTNType = 0;

    // The extra byte leaves room for a terminator even when SelfNumber fills its whole field.
    char called[sizeof req->SelfNumber + 1];
    CallCopyText(called, sizeof called, req->SelfNumber, sizeof req->SelfNumber);
    char dial[DIGITMAP_NUMBER_SIZE] = {};
    // One-stage dialling. A configured auto-dial number wins over whatever was called. Failing
    // that, the called number goes through the dial plan, unless it is the account's own user ID:
    // then dial stays empty and the two-stage branch below takes over.
    if (CfgGetFxoStageMethod(Chn) == 1) {
        const char *autoDial = CfgGetOffhookAutoDial(Chn);
        const char *own = CfgGetAccountUserID(aid);
        if (autoDial != nullptr && autoDial[0] != '\0') {
            CallCopyText(dial, sizeof dial, autoDial);
            rec->Forward2PSTNType = 2;
            zv_printf("CallCtl: FXO Chn %d Unconditional Call Forward to PSTN %s\n", Chn, dial);
        } else if (own == nullptr || std::strcmp(called, own) != 0) {
            // Two more bytes hold the '#' added to the number and the terminator; a called number
            // of 123 becomes 123# for the dial plan.
            char in[sizeof called + 2];
            std::snprintf(in, sizeof in, "%s#", called);
            if (FxoPstnCallDialPlanPro(Chn, in, dial, static_cast<int>(std::strlen(in))) != 0) {
                zv_printf("CallCtl: FXO %d Outgoing calls, Dial Plan pro fail\n", Chn);
                RejectUnavailable(req);
                return;
            }
            zv_printf("CallCtl: FXO Chn %d, Dial Plan result: %s\n", Chn, dial);
            // The local dial buffer is gone when this method returns, while the digits are sent
            // later from a timer. The dial plan result is therefore kept in the setup record, with
            // type 1 marking it; for auto-dial only type 2 is recorded.
            CallCopyText(cs.SelfNumber, sizeof cs.SelfNumber, dial);
            rec->Forward2PSTNType = 1;
        }
    }

    const int poli = CfgGetFxoSend200OkUntilPOLI(Chn);
    const int voice = CfgGetFxoNeedDetectVoice(Chn);
    // With either option set, the SIP side gets 183 now and the 200 is held back. Without them the
    // call is answered at once, before the PSTN number is dialled.
    if (poli == 1 || voice == 1) {
        CallCtlSendSetupAck2Sip(rec, req, Chn, 0, 183);
        if (poli == 1)
            zv_printf("CallCtl: Chn %d send 183, Send200OkAfterPOLI\n", Chn);
        if (voice == 1) {
            // Timer values are in units of 10 ms, as the log text with its added 0 shows. A
            // setting of 3 seconds gives 300, printed as 3000ms.
            const int delay = CfgGetFxoVoiceDelaySecs(Chn) * 100;
            KillTrkVoiceDelayTimer(rec);
            rec->tid_TrkVoiceDelay = CallSetTimer(static_cast<uint32_t>(delay), 1, PHY_INFO{Chn, 0});
            zv_printf("CallCtl: Chn %d send 183, Send200Ok_VoiceDetect_or_%d0ms\n", Chn, delay);
        }
    } else {
        CallCtlSendAnswer2Sip(rec, tid, 0);
    }
    CfgSetFxoDtmfDigitVol(Chn);

    uint16_t flag = 2;
    if (dial[0] != '\0') {
        // Converts milliseconds to timer units of 10 ms: a setting of 800 gives 80, and a
        // remainder below 10 ms is dropped.
        const int delay = CfgGetFxoDelayBeforeDial(Chn) / 10;
        rec->CallState = CALL_STATE_TRK_TALK;
        SendFxoPhy(305, Chn);
        CallMedia::MSDspSetSendRev(Chn);
        CallMedia::MSDspStopSend(Chn);
        ReqLedStopRing(Chn);
        KillTrkSendDtmfTimer(rec);
        // The old timer is stopped before its id is overwritten here; otherwise it would keep
        // running with no id left to stop it.
        rec->tid_TrkSendDtmf = CallSetTimer(static_cast<uint32_t>(delay), 2, PHY_INFO{Chn, 0});
        rec->SendDtmfPos = 128;
        zv_printf("CallCtl: Chn %d Delay %d0 ms before send DTMF %s\n", Chn, delay, dial);
    } else {
        zv_printf("CallCtl: Chn %d, DTMF Dialing: 2 Stage Method\n", Chn);
        const char *pin = CfgGetPinVoip2Pstn(Chn);
        if (pin != nullptr && pin[0] != '\0') {
            rec->CallState = CALL_STATE_TRK_VOIP_PIN;
            KillWaitDialTimer(rec);
            // 2000 units give the caller 20 seconds to enter the PIN. DTMF reporting is requested
            // before the prompt is played, so digits keyed during the prompt can be reported too.
            rec->tid_WaitDial = CallSetTimer(2000, 5, PHY_INFO{Chn, 0});
            CallMedia::MSDspSetSendRev(Chn);
            CallMedia::MSDspSetOnlyRev(Chn);
            CallMedia::MSDTMFReport2CallReq(tid);
            PlayCfgTone2Net(rec, tid, 77);
            // Only the PIN branch changes flag to 1; the other two keep the 2 set above.
            flag = 1;
        } else {
            rec->CallState = CALL_STATE_TRK_TALK;
            SendFxoPhy(305, Chn);
            CallMedia::MSDspSetSendRev(Chn);
        }
    }
    SendInitiateFxo(Chn, flag, aid);
    KillTrkDelayTimer(rec);
    rec->tid_TrkDelay = CallSetTimer(860, 4, PHY_INFO{Chn, 0});
    CallMedia::MSDspReqDTMFUnDetect(Chn);
}

// Starts the VoIP side of a call coming in from the PSTN. With a target number and a usable
// account it sends the SIP setup itself; otherwise it takes the line and collects a PIN or a
// number from the caller.
void TrkRingLeafStartCallPro(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // On the two adapters the channel number serves as the account; other devices look it up.
    int aid = chn;
    if (DeviceType != DEVICE_TYPE_FXS_FXO_ADAPTER_A && DeviceType != DEVICE_TYPE_FXS_FXO_ADAPTER_B) {
        aid = CfgGetFxoChn2Aid(chn);
        zv_printf("CallCtl: Chn %d, aid %d\n", chn, aid);
    }
    const char *target = CfgGetPstn2VoipUserId(chn);
    if (target != nullptr && target[0] != '\0' && CfgGetAccountActive(aid) == 1 &&
        CfgGetAccountValide(aid) == 1) {
        // When the line is to be answered only after the 200 OK, event 301 is left out here.
        // Otherwise it goes out before the SIP setup.
        if (CfgGetFxoAnswerAfter200OK(chn) != 1)
            SendFxoPhy(301, chn);
        CS_P_SETUP_Struct cs = rec->CallSetup[0];
        // The three identifiers start at -1 because the call has no SIP identity yet; only the
        // account is known.
        cs.SipInfo = {-1, -1, -1, aid};
        cs.PhyInfo = {chn, 0};
        CallMedia::MSCreateNewSrtpKey(rec->TermId[0]);
        cs.MediaInfo = CallLocalMedia(rec->TermId[0], aid);
        cs.MediaInfo.AudioType = 0;
        cs.MediaInfo.Direct = 3;
        CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, target, 40);
        if (rec->CallSetup[0].SelfNumber[0] != '\0')
            CallCopyText(cs.SelfNumber, sizeof cs.SelfNumber, rec->CallSetup[0].SelfNumber, 40);
        CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
        // The finished setup is stored back, so later messages for this call are handled with the
        // data that was sent.
        rec->CallSetup[0] = cs;
        rec->TrkHasSendInvite = 1;
        return;
    }
    SendFxoPhy(301, chn);
    rec->CallState = CALL_STATE_TRK_TALK;
    CallMedia::MSDspReqDTMFDetect(chn);
    ReqLedStopRing(chn);
    KillWaitDialTimer(rec);
    rec->tid_WaitDial = CallSetTimer(2000, 5, PHY_INFO{chn, 0});
    rec->PinTryCounts = 0;
    const char *pin = CfgGetPinPstn2Voip(chn);
    // A configured PIN has to be entered first, so no dial tone is requested in that case. Without
    // a PIN the caller hears the tone and may dial; either way the 20 second wait set above
    // applies.
    if (pin != nullptr && pin[0] != '\0') {
        rec->CallState = CALL_STATE_TRK_PSTN_PIN;
    } else {
        rec->CallState = CALL_STATE_TRK_DIAL;
        CallMedia::MSDspReqPlayTone(chn, 31);
    }
    SendInitiateFxo(chn, 1, aid);
}

namespace
{

// Compares only the length of the PIN, so PIN 12 accepts 1234. The test for an empty PIN is
// essential: a comparison over zero characters would match every number.
bool StartsWithPin(const char *number, const char *pin)
{
    return number != nullptr && pin != nullptr && pin[0] != '\0' &&
           std::strncmp(number, pin, std::strlen(pin)) == 0;
}

} // namespace

int FxoJudgePSTN2VoipPin(const char *number, uint16_t Chn)
{
    // The range test must come first, as Chn indexes Fxs_or_Fxo next. A nonzero entry there means
    // the channel is not an FXO port and has no trunk PIN.
    if (Chn >= CALL_MAX_CHN || Fxs_or_Fxo[Chn] != 0)
        return 0;
    return StartsWithPin(number, CfgGetPinPstn2Voip(Chn)) ? 98 : 0;
}

int FxoJudgeVoip2PSTNPin(const char *number, uint16_t Chn)
{
    if (Chn >= CALL_MAX_CHN || Fxs_or_Fxo[Chn] != 0)
        return 0;
    return StartsWithPin(number, CfgGetPinVoip2Pstn(Chn)) ? 99 : 0;
}

// The order decides when several rules fit. A PIN beginning with *** still returns 98 or 99 rather
// than 100, and a PIN configured for both directions returns 98.
int FxoServicePrePro(const char *number, uint16_t Chn)
{
    if (number == nullptr)
        return 0;
    if (const int r = FxoJudgePSTN2VoipPin(number, Chn))
        return r;
    if (const int r = FxoJudgeVoip2PSTNPin(number, Chn))
        return r;
    if (std::strncmp(number, "***", 3) == 0)
        return 100;
    if (std::strncmp(number, "**1", 3) == 0)
        return 97;
    return 0;
}

// ---- Direct switch, lifeline, internal calls ------------------------------------

void FxsDirct2FxoPro(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t peer = CallMedia::_GetPeerChn(chn);
    // A missing peer is treated like a line without voltage, which keeps 0xFFFF from being passed
    // as a channel number.
    const int volt = peer == kNone ? 0 : gCallPeers.FXOConnectStatus(peer);
    if (volt == 0) {
        zv_printf("CallCtl: Landline not connect\n");
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, 0);
        return;
    }
    zv_printf("CallCtl: Line Voltage %d\n", volt);
    if (volt <= 15) {
        zv_printf("CallCtl: Parallel Phone In use, Line Voltage %d\n", volt);
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, 0);
        return;
    }
    // The peer is told first, then this channel records it and changes state. From here on
    // PeerPhyInfo is the link to the FXO side.
    SendPair(EV_CALL_DIRECT_FXO_SETUP, peer, chn);
    rec->PeerPhyInfo = {peer, 0};
    rec->CallState = CALL_STATE_DIRECT_FXO;
    CallSendPhy2L2(EV_L2_CALL_NEW, chn, 0);
}

void LifeRingReq(uint16_t Chn)
{
    const PHY_INFO phy{Chn, 0};
    CallPostMsg(352, &phy, sizeof phy, CallPID);
}

void LifeInFinishReq(uint16_t Chn)
{
    const PHY_INFO phy{Chn, 0};
    CallPostMsg(319, &phy, sizeof phy, CallPID);
}

void LifeOutFinishReq(uint16_t Chn)
{
    const PHY_INFO phy{Chn, 0};
    CallPostMsg(318, &phy, sizeof phy, CallPID);
}

// Going on hook releases the line but leaves the state alone; only event 318, posted by
// LifeOutFinishReq, returns the channel to idle.
void CallStateLifeOutLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    switch (event) {
    case EV_L2_ONHOOK:
        KillWaitDialTimer(rec);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
        return;
    case 318:
        CallSetState(rec, rec->CurLineIndex, CS_STATE_IDLE);
        return;
    default:
        CallUnprocessed(rec, event, "CALLS_STATE_D_OUT!");
    }
}

// Waits for event 319 from LifeInFinishReq. Hook events do not end this state; they are reported
// as unprocessed.
void CallStateLifeInLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    if (event == 319) {
        CallSetState(rec, rec->CurLineIndex, CS_STATE_IDLE);
        return;
    }
    CallUnprocessed(rec, event, "CALLS_STATE_D_OUT!");
}

// Starts a call between two FXS ports of the device. The two channels then talk through three
// events: 384 offers the call, 385 reports the answer and 386 ends it. A refused call returns the
// caller's line to idle.
void CallCtlSelfCallOutPro(CallCtlDataStruct *rec, uint16_t port)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // The range test protects the two lookups after it, and port != chn keeps a phone from calling
    // itself.
    if (port < Chns() && port != chn && Fxs_or_Fxo[port] == 1 && IdleChn(port)) {
        SendPair(384, port, chn);
        rec->PeerPhyInfo = {port, 0};
        rec->CallState = CS_STATE_SELF_CALL_OUT;
        CallMedia::MSDspReqPlayTone(chn, 32);
        CallSendPhy2L2(EV_L2_CALL_NEW, chn, 0);
        return;
    }
    CallSendPhy2L2(EV_L2_CALL_IDLE, chn, 0);
}

void CallStateSelfCallOutLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t peer = rec->PeerPhyInfo.Chn;
    switch (event) {
    case 385:
        // Stops the same tone 32 that CallCtlSelfCallOutPro started, before the voice path is
        // switched.
        CallMedia::MSDspReqStopTone(chn, 32);
        rec->CallState = CS_STATE_SELF_CALL_TALK;
        CallMedia::ReqTDMSwitch(chn, peer);
        return;
    case 386:
        CallMedia::MSDspReqStopTone(chn, 32);
        CallMedia::ReqTDMDeSwitch(chn, peer);
        // The other side ended the call but this handset is still off the hook, so the channel
        // waits for on-hook instead of going idle.
        rec->CallState = CALL_STATE_WAIT_ONHOOK;
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, 0);
        return;
    case EV_L2_ONHOOK:
        CallMedia::ReqTDMDeSwitch(chn, peer);
        // The peer is told before CallDataInit resets the record. Without this message the other
        // phone would ring on until its own timer ends the call.
        SendPair(386, peer, chn);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, rec->PhyInfo.Line);
        rec->CallState = CS_STATE_IDLE;
        CallDataInit(&rec->PhyInfo);
        return;
    default:
        zv_printf("CallCtl: Chn %d rev unprocess event 0x%x in CS_STATE_SELF_CALL_OUT\n", chn, event);
    }
}

void CallStateSelfCallRingLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t peer = rec->PeerPhyInfo.Chn;
    switch (event) {
    case EV_CALL_CID_PHASE: {
        // Caller ID shown for an internal call is one digit made from the calling channel: channel
        // 0 shows 1, channel 8 shows 9 and channel 9 shows 1 again.
        const char number[2] = {static_cast<char>('1' + peer % 9), '\0'};
        CallReqCIDEventPro(rec, number, chn);
        return;
    }
    case EV_L2_OFFHOOK:
        // The ringing timer is stopped first, so that it cannot expire during the conversation.
        // The caller then learns of the answer, and ringing and the DSP connection are cleared
        // before the two channels are switched together.
        KillCallRingingTimer(rec, 0);
        SendPair(385, peer, chn);
        CallMedia::MSDspStopSendRev(chn);
        CallMedia::MSDspReqStopTone(chn, 0);
        CallMedia::MSTermReqDisConnectDsp(rec->TermId[0]);
        CallMedia::ReqTDMSwitch(chn, peer);
        rec->CallState = CS_STATE_SELF_CALL_TALK;
        return;
    // The caller gave up before the answer. The timer has to go before EndChannel resets the
    // record that holds its id.
    case 386:
        CallMedia::ReqTDMDeSwitch(chn, peer);
        KillCallRingingTimer(rec, 0);
        EndChannel(rec);
        return;
    case EV_CALL_TIMER_CID_DTMF:
        CidSendDtmfTimerPro(rec);
        return;
    case EV_CALL_TIMER_RING:
        SendPair(386, peer, chn);
        // This timer has just expired, so its id is only cleared, not killed.
        rec->tid_CWRing[0] = CALL_NO_TIMER;
        EndChannel(rec);
        return;
    default:
        zv_printf("CallCtl: Chn %d rev unprocess event 0x%x in CS_STATE_SELF_CALL_RING\n", chn, event);
    }
}

// Either side can end the call. The one that hangs up sends 386 and is reset; the one that
// receives it waits for its own on-hook and sends nothing back, so the two do not answer each
// other endlessly.
void CallStateSelfCallTalkLeaf(BYTE *, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t peer = rec->PeerPhyInfo.Chn;
    switch (event) {
    case EV_L2_ONHOOK:
        CallMedia::ReqTDMDeSwitch(chn, peer);
        SendPair(386, peer, chn);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, rec->PhyInfo.Line);
        rec->CallState = CS_STATE_IDLE;
        CallDataInit(&rec->PhyInfo);
        return;
    case 386:
        CallMedia::ReqTDMDeSwitch(chn, peer);
        rec->CallState = CALL_STATE_WAIT_ONHOOK;
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, 0);
        return;
    default:
        zv_printf("CallCtl: Chn %d rev unprocess event 0x%x in CS_STATE_SELF_CALL_TALK\n", chn, event);
    }
}

// ---- Trunk states -------------------------------------------------------------------

namespace
{

// Ends a trunk call from whatever state it is in. The timer ids live in the record, so the timers
// are stopped before EndChannel resets it; one left running could fire into the next call on this
// channel.
void TrunkEnd(CallCtlDataStruct *rec)
{
    KillWaitDialTimer(rec);
    KillTrkDelayTimer(rec);
    KillTrkSendDtmfTimer(rec);
    KillTrkVoiceDelayTimer(rec);
    KillTrkRingRelTimer(rec);
    KillTrkRingThruDelayTimer(rec);
    KillCallWaitToneTimer(rec);
    for (uint16_t line = 0; line < CALL_MAX_LINE; ++line) {
        KillCallRingingTimer(rec, line);
        KillSessionTimer(rec, line);
    }
    EndChannel(rec);
}

} // namespace

// The PSTN side of these states has no process here; what the user and the
// SIP side can still do is end the call, so the channel is never stuck.
void CallStateTrunkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t state = rec->CallState;
    if (event == EV_L2_ONHOOK) {
        // A release is sent only when a SIP call exists; -1 means none was set up.
        if (rec->CallSetup[0].SipInfo.cid != -1)
            CallCtlSendRel2Sip(rec, 0);
        TrunkEnd(rec);
        return;
    }
    if (event == EV_P_CS_RELEASE) {
        const int32_t cid = reinterpret_cast<const P_CS_RELEASE_Struct *>(msg)->SipInfo.cid;
        // Only the release of this very call counts. One with another id, or with none, falls
        // through to the log line and leaves the channel as it is.
        if (cid != -1 && rec->CallSetup[0].SipInfo.cid == cid) {
            // The acknowledgement is built from the record, so it has to go out before TrunkEnd
            // clears it.
            CallCtlSendRelAck2Sip(rec, 0);
            TrunkEnd(rec);
            return;
        }
    }
    zv_printf("CallCtl: Chn %d Line %d: Unkown State %d\n", rec->PhyInfo.Chn, rec->PhyInfo.Line, state);
}

// ---- Single-line release is in CallDND.cpp; the direct-IP target of a second call.

void ForTest_DirectIPCall(const DTMFInfoStruct *digits, CS_P_SETUP_Struct *setup, int aid)
{
    if (digits == nullptr || setup == nullptr || CfgGetEnableCallFeaturesFlag(aid) != 1)
        return;
    char number[sizeof digits->Number + 1];
    CallCopyText(number, sizeof number, digits->Number, sizeof digits->Number);
    const std::size_t len = std::strlen(number);
    const char *target = nullptr;
    // The longer codes skip 6 characters and the plain *47 skips 3. A code with nothing behind it
    // gives no target.
    if (std::strncmp(number, "*23*47", 6) == 0 || std::strncmp(number, "*87*47", 6) == 0) {
        if (len > 6)
            target = number + 6;
    } else if (std::strncmp(number, "*47", 3) == 0 && len > 3) {
        target = number + 3;
    }
    if (target == nullptr)
        return;
    // The address and port only show whether the target can be parsed; they are not stored. The
    // setup receives the target as dialled.
    char ip[16];
    uint16_t port = 0;
    if (GetDirectIPCallPeerInfo(target, ip, &port, aid) != 0)
        return;
    CallCopyText(setup->PeerNumber, sizeof setup->PeerNumber, target, 40);
    CallCopyText(setup->PeerName, sizeof setup->PeerName, "DirectIPCall");
}
