/*
 * Runs the call state machine of the lines as a message process. FXSCallPro waits for the power-on
 * event, looks up its peers, prepares the line data and lets the scanner start; later messages go
 * to FXSCallProFSM. There each passes a fixed chain: key translation, pre-processing, the key
 * lock, channel-wide events and finally the handler of the line's call state, where every stage
 * before the last can end it. All stages share one zero-padded copy of the message and the
 * ChnCallData entry named by its header, using line record 0. Requests to call control leave as
 * messages to L2CallCtlPID.
 */
#include "PSTN/l2_process.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

constexpr int kSyslogInfo = 6;
constexpr int kCallCtlRinging = 99;
constexpr std::size_t kMaxData = 256; // larger than every record of the unit

// 12-byte records of which only the PHY_INFO is filled.
struct Phy12 {
    PHY_INFO PhyInfo;
    BYTE rest[8];
};
static_assert(sizeof(Phy12) == 12);

void to_call(WORD16 event, const void *data, WORD16 len)
{
    APMsg(event, data, len, L2CallCtlPID);
}
void to_call12(WORD16 event, PHY_INFO p)
{
    // The empty braces zero the eight trailing bytes, so no leftover stack contents are sent
    // along.
    Phy12 r{p, {}};
    to_call(event, &r, sizeof r);
}

void stop_hotline(LineCallDataST &line)
{
    // Both 0xFFFF and 0 stand for "no timer": the first is stored here after a kill, the second is
    // what a zeroed record holds. Neither may be handed to the kill call.
    if (line.tid_Hotline != 0xFFFF && line.tid_Hotline != 0)
        EXTRA_KILL_TIMER(line.tid_Hotline);
    line.tid_Hotline = 0xFFFF;
}

void log_exp_key(const BYTE *data)
{
    ExpansionKeyMessage k{};
    std::memcpy(&k, data, sizeof k);
    zv_printf("==FXSCALL===EXPENSION_EVENT_KEY_SYN=====\n");
    zv_printf("====Exp_KeyMessage->ExpNo:%d\n", k.ExpNo);
    zv_printf("====Exp_KeyMessage->ExpPage:%d\n", k.ExpPage);
    zv_printf("====Exp_KeyMessage->ExpKeyNo:%d\n", k.ExpKeyNo);
}

template <typename T> T record(const BYTE *data)
{
    // Copied instead of cast, because a byte buffer promises no alignment for T. The full
    // sizeof(T) is read whatever the message length was, so the caller must supply a buffer that
    // large; FXSCallProFSM pads its own with zeros.
    T r{};
    std::memcpy(&r, data, sizeof r);
    return r;
}

// The channel-wide events; true when the event goes on to the state.
bool channel_wide(BYTE *data, ChnCallDataST &chn, LineCallDataST &line, WORD16 ev, PHY_INFO phy)
{
    switch (ev) {
    case 18:
        return false;
    case EV_L2_CALL_INITIATE: {
        auto r = record<InitiateStruct>(data);
        chn.DTMFLine = r.CurLine;
        chn.CurAid = r.CurAid;
        return true;
    }
    case EV_L2_KEY_MUTE_DEL:
    case EV_L2_KEY_CANCEL:
    case 496:
        // With ForwardFlag at 1 only EV_L2_KEY_MUTE_DEL is dropped. The two other events still go
        // out, and call control receives them as EV_L2_KEY_MUTE_DEL as well.
        if (ev == EV_L2_KEY_MUTE_DEL && line.ForwardFlag == 1)
            return false;
        to_call12(EV_L2_KEY_MUTE_DEL, PHY_INFO{chn.Chn, 0});
        return true;
    case EV_L2_FORCE_RELEASE:
        zv_printf("FXSCall: Chn %d ForceRelease!\n", chn.Chn);
        zv_syslog(kSyslogInfo, "FXSCall: Chn %d ForceRelease!\n", chn.Chn);
        ZIfCallForceRelLeaf(&chn, &line);
        L2DspChnDeActive(chn.Chn);
        return false;
    case EV_L2_INCOMING_CALL_INFO:
        chn.CallReturn = record<CallReturnStruct>(data);
        // The number came from a message and may fill its array; the forced terminator bounds the
        // %s below and later readers.
        chn.CallReturn.Number[sizeof chn.CallReturn.Number - 1] = '\0';
        zv_printf("IncomingCall: aid %d, line %d, CID %s\n", chn.CallReturn.aid, chn.CallReturn.PhyInfo.Line,
                  chn.CallReturn.Number);
        return false;
    case EV_L2_REDIAL_INFO:
        chn.RedialInfo = record<RedialInfoStruct>(data);
        chn.RedialInfo.DTMFInfo.Number[sizeof chn.RedialInfo.DTMFInfo.Number - 1] = '\0';
        zv_printf("ReDialInfo: aid %d, line %d, Number %s\n", chn.RedialInfo.aid,
                  chn.RedialInfo.DTMFInfo.PhyInfo.Line, chn.RedialInfo.DTMFInfo.Number);
        return false;
    case EV_L2_LINE_OFFHOOK:
        Move2OffHookState(&chn, &line);
        return false;
    case EV_L2_LINE_ONHOOK_WAIT:
        if (phy.Line == chn.CurActiveLine)
            line.CallState = L2_ONHOOK;
        return false;
    case EV_L2_CMD_CALL:
        // Checked before the line's own state, so a command call is dropped while call control
        // reports 99, even if this line is idle.
        if (L2GetCallCtlState(0) == kCallCtlRinging)
            return false;
        if (line.CallState == L2_IDLE) {
            L2IdleCmdReqCallPro(data, &chn, &line);
        } else {
            L2BusyCmdReqCallPro(data, &chn, &line);
        }
        return false;
    case EV_L2_KEY_MUTE:
    case 491:
        to_call12(EV_L2_KEY_MUTE, PHY_INFO{chn.Chn, 0});
        return true;
    case EV_L2_DSS_URL:
        L2DssURLKeyPro(data);
        return false;
    case 482:
        if (line.ForwardFlag == 1) {
            // The flag is cleared but the event goes on, so the state handler already finds
            // ForwardFlag at 0.
            line.ForwardFlag = 0;
            ReqPlayDigitDtmfTone();
            zv_printf("L2Call: Cancel Forward the call\n");
            zv_syslog(kSyslogInfo, "L2Call: Cancel Forward the call\n");
        }
        return true;
    case 483:
        // The Line field of the header serves as the account number here. A result of 0xFFFF means
        // no line key to press, and the event ends without a message.
        if (WORD16 key = L2GetIdleLineKey4Aid(phy.Line); key != 0xFFFF) {
            PHY_INFO p{0, key};
            to_call(EV_L2_KEY_LINE, &p, sizeof p);
        }
        return false;
    case 486:
    case 493: {
        PHY_INFO p{0, phy.Line};
        to_call(EV_L2_KEY_LINE, &p, sizeof p);
        chn.CurActiveLine = phy.Line;
        Move2OffHookState(&chn, &line);
        SetLineLedStatus(phy.Line, 97);
        return false;
    }
    case 488:
    case 495:
    case 497:
        to_call(ev, data, sizeof(PHY_INFO));
        return false;
    case 502: {
        int32_t aid = 0;
        // The account number lies directly behind the header, at an offset without guaranteed
        // alignment for an int.
        std::memcpy(&aid, data + sizeof(PHY_INFO), sizeof aid);
        // The account changes only on an idle phone and only within 0 to AidNums - 1; a call in
        // progress keeps its account.
        if (IsPhone == 1 && line.CallState == L2_IDLE && aid >= 0 && aid < AidNums) {
            chn.CurAid = chn.LcmAid = aid;
            zv_printf("L2Call: LCM set aid %d\n", aid);
        }
        return false;
    }
    default:
        return true;
    }
}

void dispatch(BYTE *data, ChnCallDataST &chn, LineCallDataST &line, WORD16 event, WORD16 NewEvent)
{
    const WORD16 state = line.CallState;
    // Guards the table index below: a state outside L2_IDLE to L2_PHONE_TEST would call through a
    // pointer beyond the eight handlers.
    if (state < L2_IDLE || state > L2_PHONE_TEST) {
        zv_printf("FXSCall:Chn %d Event %d, Unkown CallState 0x%x\n", chn.Chn, event, state);
        return;
    }
    // FXSCallPreProEvent swallows digits while this is 1. It runs earlier, so it takes an event
    // other than a digit, arriving in one of these two states, to let digits through again.
    if (state == L2_IDLE || state == L2_ONHOOK)
        StopSendDial2Lcm = 0;
    // Only the idle handler gets the translated event; the other states receive the event as it
    // was sent.
    const WORD16 ev = state == L2_IDLE ? NewEvent : event;
    using Handler = void (*)(BYTE *, ChnCallDataST *, LineCallDataST *, WORD16);
    // Indexed by state minus L2_IDLE, so the order must follow the state values: L2_IDLE takes
    // entry 0 and L2_PHONE_TEST the last.
    static constexpr Handler kHandlers[8] = {ZIfCallStateIdleLeaf,           ZIfCallStateOffHookLeaf,
                                             ZIfCallStateSpeakerOffHookLeaf, ZIfCallStateRingLeaf,
                                             ZIfCallStateOnHookLeaf,         ZIfCallStateIVRCfgLeaf,
                                             ZIfCallStateOnHookDialLeaf,     ZIfCallStatePhoneTestLeaf};
    kHandlers[state - L2_IDLE](data, &chn, &line, ev);
}

} // namespace

WORD16 GetL2CallState(WORD16 Chn)
{
    return Chn < L2_CHANNELS ? ChnCallData[Chn].LineData[0].CallState : 0;
}

int L2CallPhoneKeyLockPro()
{
    int f = CallGetPhoneLockFlag();
    return f == 1 || f == 4 ? 0 : -1;
}

int FXSCallPreProEvent(BYTE *data, ChnCallDataST *chn, WORD16 event, PHY_INFO *)
{
    LineCallDataST &line = chn->LineData[0];
    switch (event) {
    case EV_L2_DIGIT: {
        // Dialling or hanging up cancels a pending hotline call, even when the digit itself is
        // swallowed below.
        stop_hotline(line);
        if (StopSendDial2Lcm == 1)
            return 1;
        if (IsPhone != 1)
            return 0;
        auto d = record<DTMFCodeStruct>(data);
        if (line.CallState == L2_PHONE_TEST)
            return 1;
        // Digits dialled on hook go out without line or account. Otherwise the digit is sent as a
        // one-byte value, not as a character, with the line and account that EV_L2_CALL_INITIATE
        // stored.
        if (line.CallState == L2_IDLE || line.CallState == L2_ONHOOK_DIAL) {
            L2SendOnHookDial2Lcm(d.Number);
        } else {
            char digit = static_cast<char>(d.Number);
            L2SendDial2Lcm(&digit, 1, chn->DTMFLine, chn->CurAid);
        }
        return 0;
    }
    case EV_L2_OFFHOOK:
        if (IsPhone == 1)
            BSPOpenHandset();
        else
            L2DtmfDetect(chn->Chn, true);
        return 0;
    case EV_L2_KEY_SPEAKER:
        // L2PhoneEnterMenuCfg is asked on this one device type only; elsewhere the comparison
        // stops first and the key passes on.
        return DeviceType == DEVICE_TYPE_RING_LED_PHONE_B && L2PhoneEnterMenuCfg() == 1 ? 1 : 0;
    case EV_L2_ONHOOK:
        stop_hotline(line);
        if (IsPhone != 1)
            L2DtmfDetect(chn->Chn, false);
        return 0;
    default:
        return 0;
    }
}

void FXSCallProFSM(BYTE *msg, WORD16 length, WORD16 event)
{
    // A message shorter than its record reads as zeros beyond its end.
    BYTE data[kMaxData] = {};
    // At most 256 bytes are taken, so an overlong message is cut rather than written past the
    // buffer.
    if (msg != nullptr)
        std::memcpy(data, msg, std::min<std::size_t>(length, sizeof data));
    if (event == EXPENSION_EVENT_KEY_SYN) {
        log_exp_key(data);
        return;
    }
    if (event == EXP_EVENT_UNCONNECT) {
        zv_printf("==FXSCALL===EXP_EVENT_UNCONNECT=====\n");
        return;
    }
    PHY_INFO phy = record<PHY_INFO>(data);
    // Must precede the indexing of ChnCallData, since the channel number comes straight from the
    // message.
    if (phy.Chn >= L2_CHANNELS) {
        zv_printf("FXSCall:Chn %d illegl,event 0x%0x\n", phy.Chn, event);
        return;
    }
    ChnCallDataST &chn = ChnCallData[phy.Chn];
    LineCallDataST &line = chn.LineData[0];
    WORD16 NewEvent = event;
    // A result of 0 means the translation dealt with the key. Otherwise NewEvent may differ from
    // event: pre-processing still sees the original, the channel-wide stage the translated one.
    if (L2ProgramKeyTranslate(data, event, &NewEvent, line.CallState) == 0)
        return;
    if (FXSCallPreProEvent(data, &chn, event, &phy) == 1)
        return;
    // The lock is tested after pre-processing, so hook events still switch the handset or tone
    // detection on a locked phone, while nothing reaches the later stages.
    if (L2CallPhoneKeyLockPro() == 0)
        return;
    if (!channel_wide(data, chn, line, NewEvent, phy))
        return;
    zv_printf("----[%s][%d]----\n", "FXSCallProFSM", 6689);
    dispatch(data, chn, line, event, NewEvent);
}

void FXSCallPro(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    if (GET_STATE() == 0) {
        if (ev != DevicePowerOnEvent)
            return;
        prctl(PR_SET_NAME, "L2CallPro", 0, 0, 0);
        zv_printf("FXS Call Control Process Start...\r\n");
        GET_PID("FXSCallPro", &FXSCallPID);
        GET_PID("LCMEntry", &CFGPID);
        GET_PID("CallCtlPro", &L2CallCtlPID);
        if (DeviceType == DEVICE_TYPE_EXPANSION_MODULE)
            GET_PID("ExpMPro", &ExpMPID);
        FXSDataInit();
        L2DigitMapInit(AidNums);
        // Released last, after the data and digit maps are set up. PSTNStatusScan loads the flag
        // with acquire, so a scan that sees 1 also sees that set-up.
        PSTNCanScanFlag.store(1, std::memory_order_release);
        ReOpenPCM();
        FAST_LEAVE(1);
    }
    if (GET_STATE() != 1)
        return;
    // FXSCallProFSM leaves by many early returns; keeping the lock pair out here makes each of
    // them reach taskUnlock.
    taskLock();
    FXSCallProFSM(pMsg, GET_LENGTH(), ev);
    taskUnlock();
    FAST_LEAVE(1);
}

void L2BusyCmdReqCallPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *)
{
    auto r = record<CmdReqCallStruct>(data);
    // The line named by the request is replaced by the active one; number and account are passed
    // on unchanged.
    r.PhyInfo.Line = chn->CurActiveLine;
    to_call(EV_L2_CMD_CALL, &r, sizeof r);
}
