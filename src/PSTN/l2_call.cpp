// Flash, hang-up, transfer, forward, pickup and intercom, the numbers typed
// on the screen, the screen notices and the helpers the operations share.
#include <cstring>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

// ---- shared helpers ---------------------------------------------------------

namespace l2
{

void to_call(WORD16 event, const void *data, WORD16 len)
{
    APMsg(event, data, len, L2CallCtlPID);
}

// Sends a fixed 12-byte record with p at its start and zeros after it, so no stray stack bytes go
// out.
void to_call12(WORD16 event, PHY_INFO p)
{
    BYTE r[12] = {};
    std::memcpy(r, &p, sizeof p);
    to_call(event, r, sizeof r);
}

void to_lcm(WORD16 event, const void *data, WORD16 len)
{
    APMsg(event, data, len, CFGPID);
}

void off_hook(PHY_INFO p, int32_t aid, WORD16 type)
{
    HookOffStruct h{p, aid, type};
    to_call(EV_L2_OFFHOOK, &h, sizeof h);
}

void tone(WORD16 Chn, WORD16 n)
{
    L2PlayTone(Chn, n);
}

void stop_tone(WORD16 Chn, WORD16 n)
{
    L2StopTone(Chn, n);
}

// Works on a copy, so the terminator forced into the last byte does not change the caller's
// number.
void dial_number(const DTMFInfoStruct &number)
{
    DTMFInfoStruct n = number;
    n.Number[sizeof n.Number - 1] = '\0';
    to_call(EV_CALL_DIAL_NUMBER, &n, sizeof n);
}

// Leaves the other fields, such as PhyInfo, as they were.
void clear_number(DTMFInfoStruct &n)
{
    std::memset(n.Number, 0, sizeof n.Number);
    n.len = 0;
}

void clear_numbers(LineCallDataST &line)
{
    clear_number(line.DTMFInfo);
    clear_number(line.LcmDTMFInfo);
}

// in need not be terminated within max and may be null, which gives an empty string. out_len must
// be at least 1, because out_len - 1 would wrap at 0.
void copy_text(char *out, std::size_t out_len, const char *in, std::size_t max)
{
    std::size_t n = in ? strnlen(in, max) : 0;
    if (n >= out_len)
        n = out_len - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

void start_timer(WORD16 &tid, WORD32 counts, BYTE no, WORD32 user)
{
    // Stops the running timer before its id is overwritten; without this it could no longer be
    // killed and would still fire.
    stop_timer(tid);
    tid = static_cast<WORD16>(EXTRA_SET_TIMER(counts, no, user));
}

void stop_timer(WORD16 &tid)
{
    // Both 0 and 0xFFFF mean that no timer is set. Leaving 0xFFFF behind makes a second stop
    // harmless, even if the id has since been given to another timer.
    if (tid != 0xFFFF && tid != 0)
        EXTRA_KILL_TIMER(tid);
    tid = 0xFFFF;
}

bool handset_up()
{
    return WebGetHookStatus(0) != 0;
}

int cc_state()
{
    return L2GetCallCtlState(0);
}

bool is_key_phone()
{
    switch (DeviceType) {
    case DEVICE_TYPE_PHONE_4LINE_A:
    case DEVICE_TYPE_PHONE_4LINE_B:
    case DEVICE_TYPE_PHONE_4LINE_C:
    case DEVICE_TYPE_PHONE_4LINE_D:
    case DEVICE_TYPE_PHONE_2LINE_A:
    case DEVICE_TYPE_PHONE_2LINE_B:
    case DEVICE_TYPE_COMPACT_PHONE_A:
    case DEVICE_TYPE_COMPACT_PHONE_B:
        return true;
    default:
        return false;
    }
}

bool is_door_phone()
{
    return DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE || DeviceType == DEVICE_TYPE_RING_LED_PHONE_C;
}

bool well_dial(WORD16 Chn)
{
    return CfgGetUseWellDialKey(Chn) != 0;
}

} // namespace l2

using namespace l2;

// ---- flash, hang-up, transfer -------------------------------------------------

void OffHookLeafFlashPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    to_call12(EV_L2_FLASH, PHY_INFO{chn->Chn, chn->CurActiveLine});
    clear_numbers(*line);
}

void OffHookLeafHookOnPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    to_call12(EV_L2_ONHOOK, PHY_INFO{chn->Chn, chn->CurActiveLine});
    clear_numbers(*line);
    stop_timer(line->tid_DTMF);
    start_timer(line->tid_WaitRel, 6000, 3, WORD32(chn->CurActiveLine) << 16 | chn->Chn);
    // Set by OffHookTransferKeyPro and good for one hang-up. The on-hook event and the release
    // timer happen either way; only the change of CallState is skipped.
    if (line->TranFlag) {
        line->TranFlag = 0; // the transfer goes on: the line stays
        return;
    }
    line->CallState = L2_ONHOOK;
}

void OnHookBlindTranPro(BYTE *, ChnCallDataST *, LineCallDataST *line)
{
    if (line->LcmDTMFInfo.Number[0] == '\0')
        return;
    DTMFInfoStruct n = line->LcmDTMFInfo;
    // The copy goes out with an all-zero PhyInfo; the line's own record keeps its value.
    n.PhyInfo = PHY_INFO{};
    to_call(EV_CALL_TRANSFER_NUMBER, &n, sizeof n);
    clear_number(line->LcmDTMFInfo);
}

void OffHookTransferKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    // A number already typed means a blind transfer at once. Without one, the key only announces
    // the transfer, and TranFlag keeps the line state through the coming hang-up.
    if (line->LcmDTMFInfo.Number[0] != '\0') {
        OnHookBlindTranPro(data, chn, line);
        return;
    }
    to_call12(EV_L2_KEY_TRANSFER, PHY_INFO{0, chn->CurActiveLine});
    line->TranFlag = 1;
}

// ---- pickup, intercom, conference ---------------------------------------------

void OffHookSKDirectPickupPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    // The pickup code belongs to the account now in use on the channel, so it is read on each
    // press.
    const char *code = CfgGetPickupCode(chn->CurAid);
    const char *ext = line->LcmDTMFInfo.Number;
    if (ext[0] == '\0' || code == nullptr || code[0] == '\0')
        return;
    DTMFInfoStruct n{};
    // Code and extension are joined into one number: "*8" and "201" give "*8201" with len 5. The
    // record starts zeroed, which terminates the result.
    const std::size_t lc = strnlen(code, 15), le = strnlen(ext, 39);
    if (lc + le > kMaxDigits)
        return; // a cut number would call someone else
    std::memcpy(n.Number, code, lc);
    std::memcpy(n.Number + lc, ext, le);
    n.len = static_cast<WORD16>(lc + le);
    dial_number(n);
    clear_number(line->LcmDTMFInfo);
}

namespace
{
void code_call(ChnCallDataST *chn, LineCallDataST *line, const char *code, WORD16 event)
{
    // Works only before the first digit, and setting First_DTMF makes a second press do nothing.
    // The code is tested just for being configured; the event carries only channel and line.
    if (line->First_DTMF != 0 || code == nullptr || code[0] == '\0')
        return;
    line->First_DTMF = 1;
    stop_tone(chn->Chn, 31);
    to_call12(event, PHY_INFO{chn->Chn, chn->CurActiveLine});
}
} // namespace

void OffHookPickupPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    code_call(chn, line, CfgGetPickupCode(chn->CurAid), 367);
}

void OffHookIntercomPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    code_call(chn, line, CfgGetIntercomCode(chn->CurAid), EV_CALL_INTERCOM);
}

void ZIFSendConfEvent2Call(WORD16 Chn)
{
    to_call12(EV_L2_KEY_CONF, PHY_INFO{Chn, 0});
}

// ---- forward ------------------------------------------------------------------

void L2SendForwardMsg2Call(LineCallDataST *line, const DTMFInfoStruct *target, WORD16 lineNo)
{
    CallForwardStruct r{};
    r.PhyInfo = PHY_INFO{0, lineNo};
    copy_text(r.Number, sizeof r.Number, target->Number, kMaxDigits);
    // An empty target sends nothing, yet InitiateFlag still becomes 2 below. That ends the number
    // entry, since LcmDtmfInfoPro takes typed digits at 1 or in a permitted hold.
    if (r.Number[0] != '\0') {
        to_call(487, &r, sizeof r);
        ReqPlayDigitDtmfTone();
        zv_printf("L2Call: The Call Will be Forwarded to %s\n", r.Number);
        zv_syslog(kSyslogInfo, "L2Call: The Call Will be Forwarded to %s\n", r.Number);
    }
    line->InitiateFlag = 2;
}

namespace
{
// Handles both presses of a forward key. The first opens the entry of a target with ForwardFlag
// and InitiateFlag at 1; the next sends the typed target. A press with nothing typed leaves the
// entry open.
void forward_entry(ChnCallDataST *chn, LineCallDataST *line, bool dss)
{
    if (line->ForwardFlag == 1) {
        if (line->LcmDTMFInfo.Number[0] != '\0') {
            // Cleared before sending, so the next press starts a new entry.
            line->ForwardFlag = 0;
            L2SendForwardMsg2Call(line, &line->LcmDTMFInfo, chn->CurActiveLine);
        }
        return;
    }
    line->ForwardFlag = 1;
    // Digits left from earlier typing would otherwise be taken as the forward target.
    clear_number(line->LcmDTMFInfo);
    if (dss) {
        PHY_INFO p{chn->Chn, chn->CurActiveLine};
        to_lcm(448, &p, sizeof p);
    }
    ReqStopDigitDtmfTone();
    line->InitiateFlag = 1;
    zv_printf("L2Call: Need Forward the call\n");
    zv_syslog(kSyslogInfo, "L2Call: Need Forward the call\n");
}
} // namespace

void L2DssForwardKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    PHY_INFO p{};
    std::memcpy(&p, data, sizeof p);
    // A key with a value of its own needs no typed target: the event goes straight to call control
    // and no entry is opened.
    if (const DssKeyAttrStruct *k = L2GetDssKeyAttr(p.Line); k && k->Value[0] != '\0') {
        to_call(448, &p, sizeof p);
        return;
    }
    forward_entry(chn, line, true);
}

void L2SKForwardPro(BYTE *, ChnCallDataST *chn, LineCallDataST *line)
{
    forward_entry(chn, line, false);
}

void L2IdleDssForwardKeyPro()
{
    // Toggled in memory only: the next save writes it.
    SubForwardStruct &always = GetCfgPtr()->StFeatruesAttr.STForward_Attr.STAlways;
    // With no target there is nothing to switch on: the setting stays as it is and the screen gets
    // 255 in place of 0 or 1.
    if (always.Target[0] == '\0') {
        SendForwardFlag2LCM(255);
        return;
    }
    always.RadioValue = always.RadioValue ? 0 : 1;
    // AllForwardFlag mirrors the setting and must change with it, as the log text and the screen
    // notice below are taken from it.
    AllForwardFlag = always.RadioValue;
    const char *text = AllForwardFlag ? "###### Enable All Forward\n" : "###### Disable All Forward\n";
    zv_printf("%s", text);
    zv_syslog(kSyslogInfo, "%s", text);
    SendForwardFlag2LCM(AllForwardFlag);
    UpdateCallForwardInfo_Global();
}

// ---- a number typed on the screen ---------------------------------------------

void LcmDtmfInfoPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    // Outside a number entry, digits count only during a hold, and only where the configuration
    // allows a transfer from hold.
    const bool holding = cc_state() == kCCHold && CfgGetHoldCanTranFlag() != 0;
    if (line->InitiateFlag != 1 && !holding)
        return;
    LcmDtmfInfoStruct r{};
    std::memcpy(&r, data, sizeof r);
    DTMFInfoStruct &n = line->LcmDTMFInfo;
    // The received number replaces the stored one rather than being added to it, so the screen
    // must send everything typed so far.
    copy_text(n.Number, sizeof n.Number, r.PeerNumber, 39);
    n.len = static_cast<WORD16>(std::strlen(n.Number));
    zv_printf("L2Call: Lcm Dtmf Info: %s\n", n.Number);
    // A closing '#' means "send now" when that option is on: "201#" becomes "201" with len 3. A
    // lone '#' has length 1 and goes on as an ordinary digit.
    if (n.len > 1 && n.Number[n.len - 1] == '#' && well_dial(0)) {
        n.Number[--n.len] = '\0';
        // A pending forward comes first, so the number becomes its target and is not dialled as a
        // call.
        if (line->ForwardFlag == 1) {
            line->ForwardFlag = 0;
            L2SendForwardMsg2Call(line, &n, chn->CurActiveLine);
        } else if (line->CallState == L2_ONHOOK_DIAL) {
            // The line leaves the on-hook dialling state before the number is sent, so a further
            // '#' does not take this branch again.
            line->CallState = L2_SPK_OFFHOOK;
            OnHookSendDialPro(chn, line, -1);
        } else {
            LcmDialPro(chn, line, chn->CurActiveLine);
        }
        return;
    }
    if (n.len == 0)
        return;
    // Only the last character is handled as a new key press; those before it were part of earlier
    // messages. '5' becomes 5, '*' 10 and '#' 11, and other characters stay in the number but send
    // no digit.
    const char c = n.Number[n.len - 1];
    WORD16 d = c == '*' ? 10 : c == '#' ? 11 : static_cast<WORD16>(c - '0');
    if (c != '*' && c != '#' && (c < '0' || c > '9'))
        return;
    DTMFCodeStruct digit{{0, chn->CurActiveLine}, d, 100};
    OffHookLeafDTMFCodePro(&digit, chn, line, 0);
}

// ---- screen notices -----------------------------------------------------------

void SendOffHookType2LCM(int type)
{
    // The copy fixes the message at four bytes whatever the size of int.
    int32_t t = type;
    to_lcm(EV_LCM_OFFHOOK_TYPE, &t, sizeof t);
}

void SendForwardFlag2LCM(int flag)
{
    int32_t f = flag;
    to_lcm(EV_LCM_FORWARD_FLAG, &f, sizeof f);
}
