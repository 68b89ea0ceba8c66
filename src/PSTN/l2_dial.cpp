// Digit collection against the digit map and the dialling of collected,
// redialled, returned, automatic and commanded numbers.
#include <cstring>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

using namespace l2;

namespace
{

// Turns key presses and stored numbers into numbers for dial_number. Keypad digits, replayed
// on-hook digits and screen text meet in OffHookLeafDTMFCodePro, which appends one character at a
// time to line.DTMFInfo and asks the digit map whether the number is complete. InitiateFlag gates
// it: 1 collects, 2 passes digits on to call control, 0 drops them. A timeout or the send key
// feeds the end marker to close a number. Redial, call return, auto dial and commanded calls
// already hold a whole number and go round the collector.
constexpr WORD16 kEndMarker = 238;

bool combined_fxs_channel(WORD16 Chn)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
        return Chn == 0;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return Chn <= 1;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return Chn <= 3;
    default:
        return false;
    }
}

// Devices on which the voice-menu code hands the line to call control.
bool ivr_device()
{
    return IsPhone != 1 || DeviceType == DEVICE_TYPE_RING_LED_PHONE_A ||
           DeviceType == DEVICE_TYPE_RING_LED_PHONE_B || DeviceType == DEVICE_TYPE_COMPACT_PHONE_A ||
           DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE;
}

// Gives the text form the digit map works on. Values without a case of their own keep their last
// decimal digit, so 7 gives '7' and 12 gives '2'.
char digit_char(WORD16 d)
{
    switch (d) {
    case 10:
        return '*';
    case 11:
        return '#';
    case kEndMarker:
        return 'T';
    default:
        return static_cast<char>('0' + d % 10);
    }
}

// A character of a typed number as its digit number; -1 for others.
int digit_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    return -1;
}

// Once InitiateFlag is 0 the collector ignores digits, so whatever a replay loop still feeds after
// the match has no effect.
void collection_done(LineCallDataST &line, WORD16 Chn)
{
    dial_number(line.DTMFInfo);
    stop_timer(line.tid_DTMF);
    line.InitiateFlag = 0;
    L2DigitmapStop(Chn);
}

void number_full(LineCallDataST &line, WORD16 Chn)
{
    tone(Chn, 33);
    stop_timer(line.tid_DTMF);
    clear_number(line.DTMFInfo);
    line.InitiateFlag = 0;
}

// Looks at no more than sizeof Number - 1 characters, so a missing terminator cannot carry the
// length past the array. It suits text only: a raw digit 0 would end the count.
void set_len(DTMFInfoStruct &n)
{
    n.len = static_cast<WORD16>(strnlen(n.Number, sizeof n.Number - 1));
}

// Puts a digit through the collector with MyDetect 0, so the LCD phone's early return for keypad
// digits does not stop it.
void feed(ChnCallDataST &chn, LineCallDataST &line, WORD16 lineNo, WORD16 digit)
{
    DTMFCodeStruct d{{chn.Chn, lineNo}, digit, 100};
    OffHookLeafDTMFCodePro(&d, &chn, &line, 0);
}

void lifeline_dial(LineCallDataST &line, WORD16 Chn)
{
    DTMFInfoStruct &n = line.DTMFInfo;
    set_len(n);
    // A closing '#' is not part of the number: "123#" leaves as "123". A lone '#' stays, since len
    // must exceed 1.
    if (n.len > 1 && n.Number[n.len - 1] == '#')
        n.Number[--n.len] = '\0';
    zv_printf("LifeOut: %s, len %d\n", n.Number, n.len);
    L2DigitmapStop(Chn);
    FXSLifeOutStruct r{};
    r.PhyInfo = PHY_INFO{Chn, 0};
    r.PeerPhyInfo = PHY_INFO{1, 0};
    std::memcpy(r.Number, n.Number, n.len);
    r.len = n.len;
    to_call(EV_CALL_LIFELINE_DIAL, &r, sizeof r);
    stop_timer(line.tid_DTMF);
    line.InitiateFlag = 0;
}

} // namespace

void OffHookLeafInitiatePro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    InitiateStruct r{};
    std::memcpy(&r, data, sizeof r);
    stop_timer(line->tid_DTMF);
    if (IsPhone != 1)
        L2DtmfDetect(chn->Chn, true);
    line->First_DTMF = 0;
    if (r.InitiateFlag == 1) {
        clear_numbers(*line);
        line->InitiateFlag = 1;
        if (IsPhone != 1)
            ReqPulseDnDetect(chn->Chn);
    } else {
        line->InitiateFlag = 2;
    }
}

void OffHookLeafDeInitiatePro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    clear_numbers(*line);
    stop_timer(line->tid_DTMF);
    if (IsPhone != 1)
        L2DtmfDetect(chn->Chn, false);
    line->InitiateFlag = 0;
}

void OffHookLeafDTMFCodePro(DTMFCodeStruct *digit, ChnCallDataST *chn, LineCallDataST *line, int MyDetect)
{
    const WORD16 d = digit->Number;
    const WORD16 Chn = digit->PhyInfo.Chn;
    if (line->InitiateFlag == 2) {
        if (d == kEndMarker)
            return;
        DTMFCodeStruct r = *digit;
        // Digits 1 to 9 pass unchanged, while 0 goes out as 10, 10 as 11 and 11 as 12.
        r.Number = d == 0 ? 10 : d == 10 ? 11 : d == 11 ? 12 : d;
        to_call(EV_L2_DIGIT, &r, sizeof r);
        return;
    }
    if (line->InitiateFlag != 1)
        return;
    if (line->First_DTMF == 0) {
        stop_tone(Chn, 31);
        line->First_DTMF = 1;
    }
    if (IsPhone == 1 && IsLcdPhone == 1 && MyDetect == 1)
        return; // the screen collects what the keypad gives
    const int account = IsPhone == 1 ? chn->CurAid : Chn;
    DTMFInfoStruct &n = line->DTMFInfo;
    n.PhyInfo = PHY_INFO{Chn, chn->CurActiveLine};
    stop_timer(line->tid_DTMF);
    set_len(n);
    // Checked before writing: with len below kMaxDigits the character lands at len and the
    // terminator at len + 1, at most index kMaxDigits.
    if (n.len >= kMaxDigits) {
        number_full(*line, Chn);
        return;
    }
    const char c = digit_char(d);
    n.Number[n.len] = c;
    n.Number[n.len + 1] = '\0';
    switch (L2DigitmapReq(static_cast<WORD16>(account), static_cast<BYTE>(c), n.Number)) {
    case 1: {
        // n.len still predates the new character, so it is measured again. With "123#" where
        // well_dial holds, len becomes 4 and the '#' is dropped, leaving "123"; a closing 'T' goes
        // the same way.
        set_len(n);
        const char last = n.len > 0 ? n.Number[n.len - 1] : '\0';
        if (n.len > 1 && ((last == '#' && well_dial(Chn)) || last == 'T'))
            n.Number[--n.len] = '\0';
        collection_done(*line, Chn);
        return;
    }
    case 3:
        // Elsewhere than on a combined FXS channel, answer 3 is treated like an unfinished number
        // and goes on to the checks below.
        if (combined_fxs_channel(Chn)) {
            lifeline_dial(*line, Chn);
            return;
        }
        break;
    case 4:
        tone(Chn, 31); // second dial tone at a "," of the map
        // Back to 0 so that the next digit stops this tone too.
        line->First_DTMF = 0;
        break;
    case 254:
    case -1:
        L2DigitmapStop(Chn);
        tone(Chn, 33);
        stop_timer(line->tid_DTMF);
        clear_number(n);
        line->InitiateFlag = 0;
        zv_printf("Dial Plan fail, digit %s\n", n.Number);
        zv_syslog(kSyslogErr, "Dial Plan fail, digit %s\n", n.Number);
        return;
    default:
        break;
    }
    set_len(n);
    // A service code needs no map match: a nonzero type ends collection at once. Type 100 also
    // moves an IVR device to L2_IVR_CFG, so callers that replay a number set their own CallState
    // first.
    if (WORD16 type = L2ServicePrePro(n.Number, account); type != 0 && n.len > 0) {
        collection_done(*line, Chn);
        if (type == 100 && ivr_device())
            line->CallState = L2_IVR_CFG;
        return;
    }
    // The map has not matched, but the user has closed the number. '#' must follow at least one
    // character, so "12#" dials "12" while a lone "#" stays collected.
    if ((d == 11 && well_dial(Chn) && n.len > 1) || d == kEndMarker) {
        if (n.len > 0)
            n.Number[--n.len] = '\0';
        collection_done(*line, Chn);
        return;
    }
    if (n.len < kMaxDigits) {
        if (WORD16 counts = GetDtmfTimeOut10ms(Chn))
            start_timer(line->tid_DTMF, counts, 5, WORD32(chn->CurActiveLine) << 16 | Chn);
    } else {
        number_full(*line, Chn);
    }
}

void DelDialNumberPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    if (IsPhone == 1 && IsLcdPhone == 1)
        return;
    DTMFInfoStruct &n = line->DTMFInfo;
    if (n.len == 0)
        return;
    // Works on len, not on the text, so it suits the raw digits of on-hook dialling as well as the
    // collector's characters. The timer restarts even when the last digit goes.
    n.len--;
    n.Number[n.len] = '\0';
    stop_timer(line->tid_DTMF);
    if (WORD16 counts = GetDtmfTimeOut10ms(0))
        start_timer(line->tid_DTMF, counts, 5, WORD32(chn->CurActiveLine) << 16);
}

void OffHookLeafSendKeyPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    stop_timer(line->tid_DTMF);
    const DTMFInfoStruct &n = line->DTMFInfo;
    if (n.len == 0) {
        if (chn->RedialInfo.DTMFInfo.Number[0] != '\0')
            dial_number(chn->RedialInfo.DTMFInfo);
        return;
    }
    if (n.len >= kMaxDigits) {
        number_full(*line, chn->Chn);
        StopSendDial2Lcm = 1;
        return;
    }
    feed(*chn, *line, chn->CurActiveLine, kEndMarker);
}

void OffHookLeafWaitDialTimeOut(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    zv_printf("L2Call: Wait Digit TimeOut\n");
    // The timer has fired, so its id is forgotten before the end marker leads to stop_timer.
    line->tid_DTMF = 0xFFFF;
    feed(*chn, *line, chn->CurActiveLine, kEndMarker);
}

// Chooses what the send key means off hook. Without an LCD and with one account it acts as flash,
// except while call control collects digits; with more accounts it does nothing during a talk.
// With an LCD a pending forward comes first, then the typed number, then redial.
void OffhookSendKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    stop_timer(line->tid_Hotline);
    if (!(IsPhone == 1 && IsLcdPhone == 1)) {
        if (AidNums < 2) {
            if (cc_state() != kCCCollect)
                OffHookLeafFlashPro(data, chn, line);
            else
                OffHookLeafSendKeyPro(data, chn, line);
        } else if (cc_state() != kCCTalk) {
            OffHookLeafSendKeyPro(data, chn, line);
        }
        return;
    }
    if (line->ForwardFlag == 1) {
        line->ForwardFlag = 0;
        if (line->LcmDTMFInfo.Number[0] != '\0')
            L2SendForwardMsg2Call(line, &line->LcmDTMFInfo, chn->CurActiveLine);
    } else if (line->LcmDTMFInfo.Number[0] != '\0') {
        LcmDialPro(chn, line, chn->CurActiveLine);
    } else if (chn->RedialInfo.DTMFInfo.Number[0] != '\0') {
        dial_number(chn->RedialInfo.DTMFInfo);
    }
}

void OffhookRedialKeyPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    if (cc_state() == kCCTalk)
        return;
    stop_timer(line->tid_DTMF);
    dial_number(chn->RedialInfo.DTMFInfo);
}

void SetHookOffAidLine(HookOffStruct *hook, ChnCallDataST *chn)
{
    if (IsPhone == 1 && AidNums > 1 && chn->LcmAid >= 0 && chn->LcmAid < AidNums) {
        hook->aid = chn->LcmAid;
        hook->PhyInfo.Line = L2GetIdleLineKey4Aid(chn->LcmAid); // 0xFFFF: none
        chn->CurActiveLine = hook->PhyInfo.Line;
    } else {
        hook->aid = -1;
        hook->PhyInfo.Line = 0;
        chn->CurActiveLine = 0;
    }
}

void OnHookSendDialPro(ChnCallDataST *chn, LineCallDataST *line, int selected)
{
    HookOffStruct h{{chn->Chn, static_cast<WORD16>(selected)}, -1, 1};
    if (selected == -1)
        SetHookOffAidLine(&h, chn);
    to_call(EV_L2_OFFHOOK, &h, sizeof h);
    const WORD16 lineNo = h.PhyInfo.Line;
    if (IsPhone == 1 && IsLcdPhone == 1) {
        LcmDialPro(chn, line, lineNo);
    } else {
        line->InitiateFlag = 1;
        // The buffer holds raw digit numbers here and feed builds the text in that same buffer,
        // hence the copy. len bounds the loop because a digit 0 is a zero byte.
        DTMFInfoStruct saved = line->DTMFInfo;
        clear_number(line->DTMFInfo);
        for (WORD16 i = 0; i < saved.len && i < kMaxDigits; ++i)
            feed(*chn, *line, lineNo, static_cast<BYTE>(saved.Number[i]));
        // Closes a number the map left open; after a match InitiateFlag is 0 and the marker is
        // ignored.
        feed(*chn, *line, lineNo, kEndMarker);
    }
    if (IsPhone == 1 && AidNums > 1)
        SetLineLedStatus(lineNo, 97);
}

// Replays the screen's text as digit numbers, leaving out characters that have none: "12-3*" feeds
// 1, 2, 3, 10 and then the end marker.
void LcmDialPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 lineNo)
{
    line->InitiateFlag = 1;
    zv_printf("L2Call: Line %d, Lcm Dial %s\n", lineNo, line->LcmDTMFInfo.Number);
    zv_syslog(kSyslogInfo, "L2Call: Line %d, Lcm Dial %s\n", lineNo, line->LcmDTMFInfo.Number);
    clear_number(line->DTMFInfo);
    DTMFInfoStruct typed = line->LcmDTMFInfo;
    for (std::size_t i = 0; i < kMaxDigits && typed.Number[i] != '\0'; ++i)
        if (int d = digit_of(typed.Number[i]); d >= 0)
            feed(*chn, *line, lineNo, static_cast<WORD16>(d));
    feed(*chn, *line, lineNo, kEndMarker);
    clear_number(line->LcmDTMFInfo);
}

void CmdSendDialPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 lineNo)
{
    const int account = IsPhone == 1 ? chn->CurAid : chn->Chn;
    off_hook(PHY_INFO{chn->Chn, lineNo}, account, 1);
    SendOffHookType2LCM(1);
    DTMFInfoStruct &n = line->DTMFInfo;
    n.PhyInfo = PHY_INFO{chn->Chn, lineNo};
    // The number is complete, so the digit map is not asked; the service check still decides
    // whether the line goes to L2_IVR_CFG.
    const WORD16 type = L2ServicePrePro(n.Number, account);
    dial_number(n);
    stop_timer(line->tid_DTMF);
    line->InitiateFlag = 0;
    if (type != 0) {
        if (type == 100 && ivr_device())
            line->CallState = L2_IVR_CFG;
    } else if (IsPhone == 1 && AidNums > 1) {
        SetLineLedStatus(lineNo, 97);
    }
}

void L2IdleCmdReqCallPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    CmdReqCallStruct r{};
    std::memcpy(&r, data, sizeof r);
    // 255 asks for the first available account. One out of range becomes 0: with AidNums 2, aid 5
    // calls from account 0.
    int aid = r.aid == 255 ? L2GetFirstAvaliableAid() : r.aid;
    if (aid < 0 || aid >= AidNums)
        aid = 0;
    chn->CurAid = aid;
    copy_text(line->DTMFInfo.Number, sizeof line->DTMFInfo.Number, r.PeerNumber, 39);
    set_len(line->DTMFInfo);
    // Set before CmdSendDialPro, which may replace it with L2_IVR_CFG.
    line->CallState = L2_SPK_OFFHOOK;
    CmdSendDialPro(chn, line, L2IdleLine(aid));
    BSPOpenSpeaker();
    SendOffHookType2LCM(1);
}

void OnHookReDialPro(ChnCallDataST *chn, LineCallDataST *line)
{
    const RedialInfoStruct &r = chn->RedialInfo;
    if (r.DTMFInfo.Number[0] == '\0')
        return;
    off_hook(r.DTMFInfo.PhyInfo, r.aid, 1);
    line->CallState = L2_SPK_OFFHOOK;
    BSPOpenSpeaker();
    SendOffHookType2LCM(1);
    dial_number(r.DTMFInfo);
}

// Returns -1 with nothing changed when no number is stored; the idle handler goes on only after 0.
int CallReturnPro(ChnCallDataST *chn, LineCallDataST *line)
{
    const CallReturnStruct &c = chn->CallReturn;
    if (c.Number[0] == '\0')
        return -1;
    off_hook(c.PhyInfo, c.aid, 1);
    SendOffHookType2LCM(1);
    line->CallState = L2_SPK_OFFHOOK;
    BSPOpenSpeaker();
    DTMFInfoStruct n{};
    n.PhyInfo = c.PhyInfo;
    copy_text(n.Number, sizeof n.Number, c.Number, kMaxDigits);
    set_len(n);
    dial_number(n);
    return 0;
}

namespace
{
const char *auto_dial_number(WORD16 Chn)
{
    const char *n = CfgGetOffhookAutoDial(Chn); // without its leading "test"
    return n ? n : "";
}

void send_auto_dial(WORD16 Chn, const char *number)
{
    DTMFInfoStruct n{};
    n.PhyInfo = PHY_INFO{Chn, 0};
    copy_text(n.Number, sizeof n.Number, number, kMaxDigits);
    set_len(n);
    dial_number(n);
}
} // namespace

int OffHookAutoDialPro(LineCallDataST *line, WORD16 Chn)
{
    const char *number = auto_dial_number(Chn);
    if (number[0] == '\0')
        return -1;
    // A delay of 0 dials at once; 3 gives 300 counts, after which HotlineTimerPro reads the number
    // from the configuration afresh.
    if (WORD16 delay = CfgGetHotLineDelay(Chn))
        start_timer(line->tid_Hotline, WORD32(delay) * 100, 1, Chn);
    else
        send_auto_dial(Chn, number);
    return 0;
}

int HotlineTimerPro(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return -1;
    ChnCallData[Chn].LineData[0].tid_Hotline = 0xFFFF;
    const char *number = auto_dial_number(Chn);
    if (number[0] == '\0')
        return -1;
    send_auto_dial(Chn, number);
    return 0;
}

// The headset flag picks the audio path and the handset picks the state: headset on with the
// handset down opens the headset, reports type 3 and enters L2_SPK_OFFHOOK. Types 1 and 2 stand
// for speaker and handset.
void Move2OffHookState(ChnCallDataST *, LineCallDataST *line)
{
    const bool headset = line->HeadsetFlag != 0;
    if (handset_up()) {
        headset ? BSPOpenHeadset() : BSPOpenHandset();
        SendOffHookType2LCM(headset ? 3 : 2);
        line->CallState = L2_OFFHOOK;
    } else {
        headset ? BSPOpenHeadset() : BSPOpenSpeaker();
        SendOffHookType2LCM(headset ? 3 : 1);
        line->CallState = L2_SPK_OFFHOOK;
    }
}

void Move2IdleState(LineCallDataST *line)
{
    line->CallState = L2_IDLE;
}

// Nonzero once a digit has stopped the dial tone; a channel out of range gives 0.
WORD16 HaveRevDTMF(WORD16 Chn, WORD16)
{
    return Chn < L2_CHANNELS ? ChnCallData[Chn].LineData[0].First_DTMF : 0;
}
