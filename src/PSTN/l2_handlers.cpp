// The line state handlers: one table of rows per state. A row names the
// events, the action and the next state (kStay: the action decides or the
// state stays); an event without a row is logged and dropped.
#include <array>
#include <cstring>
#include <initializer_list>
#include <span>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

using namespace l2;

namespace
{

// Answers line events by table lookup. A leaf function wraps message, channel, line and event in
// an Ev and gives it to run() with the rows of its state; the first fitting row acts and then sets
// the next state. Actions report to call control through to_call, to_cc or off_hook, tell the
// screen which audio path is in use, and may set CallState themselves, in which case their row
// says kStay. L2_OFFHOOK and L2_SPK_OFFHOOK share a table. The test callbacks at the end just post
// the events 361 to 366, which the idle and test tables answer.
constexpr WORD16 kStay = 0;

// One event on its way through a table. data, chn and line are borrowed from the caller, so an
// action changes the real line and must not keep the Ev after it returns.
struct Ev {
    BYTE *data;
    ChnCallDataST &chn;
    LineCallDataST &line;
    WORD16 event;
    WORD16 Chn;
    WORD16 key; // the line field: a key, a line or a timer's line
};

// Unused slots in events are 0 and are skipped, so an event numbered 0 can never match. A next
// state must not be 0 either, as that is kStay. At most seven events fit in a row.
struct Row {
    std::array<WORD16, 7> events; // 0 ends the list
    void (*act)(Ev &);
    WORD16 next;
    WORD16 only = 0; // a row of the shared off-hook table that one of its two states has alone
};

// Rows are tried in order and the first hit ends the search, so an event listed twice for one
// state reaches just the earlier row. The action runs before next is stored: a nonzero next
// overrides whatever CallState the action has set. True comes back also for a row without an
// action, which swallows its event.
bool run(std::span<const Row> rows, Ev &e)
{
    for (const Row &r : rows) {
        // Tested before an action runs, so it sees the state in which the event arrived.
        if (r.only != 0 && r.only != e.line.CallState)
            continue;
        for (WORD16 ev : r.events)
            if (ev != 0 && ev == e.event) {
                if (r.act)
                    r.act(e);
                if (r.next != kStay)
                    e.line.CallState = r.next;
                return true;
            }
    }
    return false;
}

// Reads a PHY_INFO from the start of the message, so an event routed here must carry at least that
// much. The channel comes from chn; the message supplies the line field alone.
Ev make(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    PHY_INFO p{};
    std::memcpy(&p, data, sizeof p);
    return Ev{data, *chn, *line, event, chn->Chn, p.Line};
}

// The event's message as its struct.
template <class T> T payload(const Ev &e)
{
    // Copied with memcpy because a byte pointer gives no promise of alignment for T. T must be
    // trivially copyable and the message at least sizeof T long.
    T v{};
    std::memcpy(&v, e.data, sizeof v);
    return v;
}

void unprocessed(const Ev &e, const char *state, const char *verb = "unprocess")
{
    zv_printf("Chn %d rev %s event 0x%x in %s!\n", e.Chn, verb, e.event, state);
}

// ---- common pieces --------------------------------------------------------------

bool cc_ringing()
{
    return cc_state() == kCCRinging;
}

void speaker_type1(Ev &)
{
    BSPOpenSpeaker();
    SendOffHookType2LCM(1);
}

void to_cc(Ev &e, WORD16 event, WORD16 a, WORD16 b)
{
    PHY_INFO p{a, b};
    (void)e;
    to_call(event, &p, sizeof p);
}

// Type 0 is used for the handset, 1 for speaker and headset. SetHookOffAidLine fills in account
// and line, and moves CurActiveLine, before call control is told.
void chosen_off_hook(Ev &e, WORD16 type)
{
    HookOffStruct h{{e.Chn, 0}, -1, type};
    SetHookOffAidLine(&h, &e.chn);
    to_call(EV_L2_OFFHOOK, &h, sizeof h);
}

void move_off_hook(Ev &e)
{
    Move2OffHookState(&e.chn, &e.line);
}

void move_off_hook_tones(Ev &e)
{
    Move2OffHookState(&e.chn, &e.line);
    ReqPlayDigitDtmfTone();
}

void hook_on(Ev &e)
{
    OffHookLeafHookOnPro(e.data, &e.chn, &e.line);
}

void release(Ev &e)
{
    L2CallReleasePro(&e.chn, &e.line);
}

// Devices other than phones enter L2_RING here; on a phone the state stays as RingingReqPro leaves
// it.
void ringing_req(Ev &e)
{
    RingStruct r = payload<RingStruct>(e);
    RingingReqPro(&r, &e.chn, &e.line);
    if (IsPhone != 1)
        e.line.CallState = L2_RING;
}

void line_key(Ev &e)
{
    to_cc(e, EV_L2_KEY_LINE, 0, e.key);
    e.chn.CurActiveLine = e.key;
}

void volume_msg(WORD16 event, WORD16 value)
{
    to_lcm(event, &value, sizeof value);
}

bool one_of(WORD16 v, std::initializer_list<WORD16> set)
{
    for (WORD16 s : set)
        if (s == v)
            return true;
    return false;
}

// Off hook after a programmable key: on the handset when it is up, else hands-free.
void handset_or_speaker(Ev &e)
{
    if (handset_up()) {
        BSPOpenHandset();
        SendOffHookType2LCM(2);
        e.line.CallState = L2_OFFHOOK;
    } else {
        speaker_type1(e);
        e.line.CallState = L2_SPK_OFFHOOK;
    }
}

// CurBLFKey is the key whose lamp is in use, or -1 for none, so a second call does nothing. The
// auto-answer phone uses the lamp of channel 0 instead of one per key.
void led_off_blf_key()
{
    if (CurBLFKey < 0)
        return;
    if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE) {
        ReqLedStopRing(0);
        SetChnLedOff(0);
    } else {
        StopLineLedFlash(CurBLFKey);
        SetLineLedStatus(CurBLFKey, 0);
    }
    CurBLFKey = -1;
}

// ---- L2_IDLE ----------------------------------------------------------------------

void idle_digit(Ev &e)
{
    cc_ringing() ? ReqStopDigitDtmfTone() : ReqPlayDigitDtmfTone();
    // Just the phone without a screen goes on to collect on hook; the others report type 1 and
    // stay idle.
    if (IsPhone != 1 || IsLcdPhone == 1) {
        SendOffHookType2LCM(1);
        return;
    }
    const DTMFCodeStruct d = payload<DTMFCodeStruct>(e);
    clear_number(e.line.DTMFInfo);
    // '#' (11) as the very first key redials, where well_dial holds, instead of starting a number.
    if (d.Number == 11 && well_dial(e.Chn)) {
        OnHookReDialPro(&e.chn, &e.line);
        return;
    }
    // The digit number itself is stored, not its character: 5 is byte 5 and 0 is a zero byte. So
    // len, not a terminator, measures the number until OnHookSendDialPro replays it.
    e.line.DTMFInfo.Number[0] = static_cast<char>(d.Number);
    e.line.DTMFInfo.len = 1;
    e.line.First_DTMF = 1;
    BSPOpenSpeaker();
    SendOffHookType2LCM(1);
    if (WORD16 counts = GetDtmfTimeOut10ms(e.Chn))
        start_timer(e.line.tid_DTMF, counts, 5, e.Chn);
    e.line.CallState = L2_ONHOOK_DIAL;
}

// Call control is told of the off-hook first, because with no hotline delay OffHookAutoDialPro
// sends the number at once and it must not arrive ahead of the off-hook.
void idle_off_hook(Ev &e)
{
    chosen_off_hook(e, 0);
    SendOffHookType2LCM(2);
    FXSActive(e.Chn);
    L2DspChnActive(e.Chn);
    e.line.CallState = L2_OFFHOOK;
    OffHookAutoDialPro(&e.line, e.Chn);
    ReqPlayDigitDtmfTone();
}

// Keeps the handset's order: the off-hook goes out first and the auto dial comes after it.
void idle_speaker(Ev &e)
{
    chosen_off_hook(e, 1);
    SendOffHookType2LCM(1);
    BSPOpenSpeaker();
    e.line.CallState = L2_SPK_OFFHOOK;
    OffHookAutoDialPro(&e.line, e.Chn);
    ReqPlayDigitDtmfTone();
}

void idle_line_key(Ev &e)
{
    line_key(e);
    SetLineLedStatus(e.key, 97);
    ReqPlayDigitDtmfTone();
    speaker_type1(e);
}

// Without an access code the key does nothing and the line stays idle, which is why its row says
// kStay.
void idle_conf(Ev &e)
{
    const char *code = CfgGetConfAccessCode();
    if (code == nullptr || code[0] == '\0')
        return;
    ZIFSendConfEvent2Call(e.Chn);
    speaker_type1(e);
    e.line.CallState = L2_SPK_OFFHOOK;
}

// Looks at no more than four accounts for one with a mailbox user. The account found is not passed
// on; it merely lets the key through.
void idle_message(Ev &e)
{
    if (cc_ringing())
        return;
    for (int aid = 0; aid < 4 && aid < AidNums; ++aid) {
        const char *user = CfgGetVoiceMailUserID(aid);
        if (user && user[0]) {
            to_cc(e, EV_L2_KEY_MSG, e.Chn, 0);
            speaker_type1(e);
            e.line.CallState = L2_SPK_OFFHOOK;
            return;
        }
    }
}

void idle_redial(Ev &e)
{
    if (cc_ringing())
        return;
    OnHookReDialPro(&e.chn, &e.line);
    ReqPlayDigitDtmfTone();
}

void idle_code_key(Ev &e, const char *code, WORD16 type)
{
    e.chn.CurActiveLine = 0;
    off_hook(PHY_INFO{e.Chn, 0}, 0, type);
    BSPOpenSpeaker();
    (void)code;
}

// Without a code, event 282 goes to call control and the line stays idle; with one, the line goes
// off hook hands-free.
void idle_pickup(Ev &e)
{
    const char *code = CfgGetPickupCode(0);
    if (code == nullptr || code[0] == '\0') {
        to_cc(e, 282, e.Chn, e.chn.CurActiveLine);
        return;
    }
    idle_code_key(e, code, 4);
    SendOffHookType2LCM(1);
    e.line.CallState = L2_SPK_OFFHOOK;
}

// Its row moves to L2_SPK_OFFHOOK whichever branch runs, so both branches open the speaker.
void idle_intercom(Ev &e)
{
    const char *code = CfgGetIntercomCode(0);
    if (code && code[0]) {
        idle_code_key(e, code, 3);
    } else {
        to_cc(e, 286, e.Chn, 0);
        BSPOpenSpeaker();
        L2DspChnActive(e.Chn);
    }
    SendOffHookType2LCM(1);
}

void idle_release(Ev &)
{
    if (IsPhone == 1 && AidNums == 1)
        BSPMuteAll();
    if (is_door_phone())
        led_off_blf_key();
}

// InitiateFlag 1 opens collection first, since the collector drops digits while the flag is 0.
void idle_screen_number(Ev &e)
{
    e.line.InitiateFlag = 1;
    LcmDtmfInfoPro(e.data, &e.chn, &e.line);
}

// TestWhat tells later events which test is running: 361 stores 3, 363 stores 1 and 365 stores 2.
// The value 2 is the one codec_test looks for.
void idle_test(Ev &e, WORD16 what)
{
    e.line.TestWhat = what;
    if (e.event == 361)
        SetAllLedStatus(97);
    if (e.event == 365)
        BSPSpeakerLoopBack();
}

// The request is passed on as it came, so the message must hold a whole DirectIpCallReqStruct.
void idle_direct_ip(Ev &e)
{
    BSPOpenSpeaker();
    to_call(EV_L2_DIRECT_IP_CALL, e.data, sizeof(DirectIpCallReqStruct));
    SendOffHookType2LCM(1);
}

// On a key phone or expansion module, a 0 from XPhoneProKeyPro takes the line off hook. On a door
// phone the key's meaning follows call control: idle places a call, ringing answers it, and in
// other states the key hangs up if the auto-answer flag is set.
void idle_prog_key(Ev &e)
{
    if (is_key_phone() || DeviceType == DEVICE_TYPE_EXPANSION_MODULE) {
        zv_printf("----[%s][%d]----\n", "ZIfCallStateIdleLeaf", __LINE__);
        if (XPhoneProKeyPro(e.Chn, e.key) == 0)
            handset_or_speaker(e);
        return;
    }
    if (!is_door_phone())
        return;
    const int cc = cc_state();
    if (cc == kCCIdle) {
        if (XPhoneProKeyPro(e.Chn, e.key) != 0)
            return;
        BSPOpenSpeaker();
        if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C)
            ReqLineLedFlash(e.key, 1, 1);
        else
            ReqLedRinging(0);
        L2SetDoorPhoneCallerCallee(2);
    } else if (cc == kCCRinging) {
        to_cc(e, EV_CALL_PROG_KEY, 0, e.key);
        BSPOpenSpeaker();
        if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C)
            SetLineLedStatus(e.key, 97);
        else
            SetChnLedOn(0);
        L2SetDoorPhoneCallerCallee(1);
    } else {
        if (CfgGetAutoAnswerFlag(0) != 0) {
            BSPMuteAll();
            OffHookLeafHookOnPro(e.data, &e.chn, &e.line);
            // led_off_blf_key works on CurBLFKey, so the pressed key is stored first; the call
            // then resets it to -1.
            CurBLFKey = e.key;
            led_off_blf_key();
        }
        // Leaves before the assignments below, which would mark the line as hands-free after the
        // hang-up.
        return;
    }
    // Remembered so that a later release can turn this key's lamp off.
    CurBLFKey = e.key;
    e.line.CallState = L2_SPK_OFFHOOK;
}

// With no call ringing, the ring speaker is opened and the ringing volume reported; during ringing
// a phone reports the codec gain instead. The screen gets 2333 for up and 2334 for down.
void idle_volume(Ev &e)
{
    const bool up = e.event == EV_L2_KEY_VOL_UP;
    const WORD16 msg = up ? 2333 : 2334;
    if (!cc_ringing()) {
        BSPOpenRingSpeaker();
        up ? SpeakerVolumeUp() : SpeakerVolumeDown();
        volume_msg(msg, RingingVolume.load());
        return;
    }
    up ? SpeakerVolumeUp() : SpeakerVolumeDown();
    if (IsPhone == 1)
        volume_msg(msg, static_cast<WORD16>(CodecGetTxGain(e.Chn)));
}

// Used by both the idle and the on-hook table, so it sets the state itself. A headset counts as
// hands-free: the state is L2_SPK_OFFHOOK and HeadsetFlag marks the difference from the speaker.
void headset_off_hook(Ev &e)
{
    chosen_off_hook(e, 1);
    BSPOpenHeadset();
    SendOffHookType2LCM(3);
    e.line.HeadsetFlag = 1;
    e.line.CallState = L2_SPK_OFFHOOK;
    OffHookAutoDialPro(&e.line, e.Chn);
    ReqPlayDigitDtmfTone();
}

// A 0 from the key handler lets the line go off hook; on another result it stays idle.
void idle_speed_dial(Ev &e)
{
    if (L2IdleDSSSpeedDialKeyPro(&e.line, e.event, e.key) == 0)
        move_off_hook_tones(e);
}

// The active line moves to the key after the key has been accepted, so a refused key leaves it
// alone.
void idle_blf(Ev &e)
{
    if (L2DssBLFKeyPro(&e.line, e.key) == 0) {
        e.chn.CurActiveLine = e.key;
        move_off_hook_tones(e);
    }
}

void idle_sca(Ev &e)
{
    if (L2DssSCAKeyPro(e.key) == 0) {
        e.chn.CurActiveLine = e.key;
        move_off_hook_tones(e);
    }
}

// The row goes on to L2_ONHOOK_DIAL, where the number begun by the prefix can be finished and
// sent.
void idle_prefix(Ev &e)
{
    e.line.InitiateFlag = 1;
    L2DssPrefixKeyPro(&e.chn, &e.line, e.key);
    speaker_type1(e);
}

// The key acts on the ringing call, or takes its idle path when call control is idle; in the
// remaining states it does nothing.
void idle_forward(Ev &e)
{
    const int cc = cc_state();
    if (cc == kCCRinging)
        L2DssForwardKeyPro(e.data, &e.chn, &e.line);
    else if (cc == kCCIdle)
        L2IdleDssForwardKeyPro();
}

// CallReturnPro has already gone hands-free and dialled; move_off_hook_tones then settles audio
// and state anew by handset and headset, so a lifted handset ends in L2_OFFHOOK.
void idle_call_return(Ev &e)
{
    if (CallReturnPro(&e.chn, &e.line) == 0)
        move_off_hook_tones(e);
}

// A state named in a row is set whatever the action did, so an action that can decline or choose
// its own state needs kStay. A first digit, for one, may end in L2_ONHOOK_DIAL or in a redial.
const Row kIdleRows[] = {
    {{EV_L2_DIGIT}, idle_digit, kStay},
    {{EV_L2_CALL_IDLE},
     [](Ev &) {
         if (IsPhone == 1)
             tone(0, 33);
     },
     kStay},
    {{EV_L2_OFFHOOK}, idle_off_hook, L2_OFFHOOK},
    {{EV_L2_CALL_RING}, ringing_req, kStay},
    {{EV_L2_KEY_SPEAKER}, idle_speaker, L2_SPK_OFFHOOK},
    {{EV_L2_KEY_LINE, 432}, idle_line_key, L2_SPK_OFFHOOK},
    {{EV_L2_KEY_CONF, 447}, idle_conf, kStay},
    {{EV_L2_KEY_MSG}, idle_message, kStay},
    {{EV_L2_KEY_SEND, EV_L2_DSS_REDIAL}, idle_redial, kStay},
    {{282, 367}, idle_pickup, kStay},
    {{EV_L2_KEY_CANCEL},
     [](Ev &e) {
         if (DeviceType == DEVICE_TYPE_COMPACT_PHONE_B)
             to_cc(e, 284, e.Chn, e.chn.CurActiveLine);
     },
     kStay},
    {{286}, idle_intercom, L2_SPK_OFFHOOK},
    {{287}, [](Ev &e) { to_cc(e, 287, e.Chn, e.chn.CurActiveLine); }, kStay},
    {{EV_L2_CALL_RELEASE}, idle_release, kStay},
    {{EV_L2_UPDATE_DTMF_INFO}, idle_screen_number, L2_ONHOOK_DIAL},
    {{361}, [](Ev &e) { idle_test(e, 3); }, L2_PHONE_TEST},
    {{363}, [](Ev &e) { idle_test(e, 1); }, L2_PHONE_TEST},
    {{365}, [](Ev &e) { idle_test(e, 2); }, L2_PHONE_TEST},
    {{EV_L2_DIRECT_IP_CALL}, idle_direct_ip, L2_SPK_OFFHOOK},
    {{EV_L2_KEY_BLF}, idle_prog_key, kStay},
    {{390},
     [](Ev &) {
         if (cc_ringing() && DeviceType == DEVICE_TYPE_COMPACT_PHONE_A)
             SpeakerVolumeLoopChange();
     },
     kStay},
    {{EV_L2_KEY_VOL_UP, EV_L2_KEY_VOL_DOWN}, idle_volume, kStay},
    {{397},
     [](Ev &e) {
         // Just the state changes: nothing is sent and no audio path is opened.
         if (IsPhone == 1)
             e.line.CallState = L2_SPK_OFFHOOK;
     },
     kStay},
    {{EV_L2_KEY_HEADSET}, headset_off_hook, kStay},
    {{433, 436, 437, 438, 440, 457}, idle_speed_dial, kStay},
    {{434, 435}, idle_blf, kStay},
    {{439},
     [](Ev &e) {
         if (cc_ringing())
             L2DssCallParkKeyPro(e.data);
     },
     kStay},
    {{442}, idle_prefix, L2_ONHOOK_DIAL},
    {{448}, idle_forward, kStay},
    {{451, 494}, [](Ev &e) { to_cc(e, 451, e.Chn, e.chn.CurActiveLine); }, kStay},
    {{453}, idle_call_return, kStay},
    {{461}, idle_sca, kStay},
    {{487},
     [](Ev &e) {
         if (cc_ringing())
             L2SKForwardPro(e.data, &e.chn, &e.line);
     },
     kStay},
};

// ---- L2_ONHOOK_DIAL -------------------------------------------------------------

void dial_selected(Ev &e, int selected)
{
    // Set before dialling: the replay may meet a service code of type 100 and move the line to
    // L2_IVR_CFG, which a later assignment would overwrite.
    e.line.CallState = L2_SPK_OFFHOOK;
    OnHookSendDialPro(&e.chn, &e.line, selected);
    speaker_type1(e);
}

void onhook_dial_digit(Ev &e)
{
    // Phones with a screen and devices that are no phones ignore keypad digits in this state.
    if (IsPhone != 1 || IsLcdPhone != 0)
        return;
    const DTMFCodeStruct d = payload<DTMFCodeStruct>(e);
    stop_timer(e.line.tid_DTMF);
    DTMFInfoStruct &n = e.line.DTMFInfo;
    // '#' sends the number at once and is not added to it. The -1 leaves the line to
    // SetHookOffAidLine.
    if (d.Number == 11 && well_dial(e.Chn)) {
        e.line.CallState = L2_SPK_OFFHOOK;
        OnHookSendDialPro(&e.chn, &e.line, -1);
        BSPOpenSpeaker();
        return;
    }
    if (n.len < kMaxDigits)
        n.Number[n.len++] = static_cast<char>(d.Number);
    // Tested again after the append: the digit that brings len to kMaxDigits makes the number too
    // long, and it is thrown away with tone 33. The longest number kept is thus kMaxDigits - 1
    // digits.
    if (n.len < kMaxDigits) {
        if (WORD16 counts = GetDtmfTimeOut10ms(e.Chn))
            start_timer(e.line.tid_DTMF, counts, 5, WORD32(e.chn.CurActiveLine) << 16 | e.Chn);
        return;
    }
    tone(e.Chn, 33);
    clear_number(n);
    e.line.InitiateFlag = 0;
    StopSendDial2Lcm = 1;
}

// Ends on-hook dialling for a timeout, the send key, the speaker or a line key. A pending forward
// is served by the send key, 480 or the timeout, and sends nothing if the screen has no number;
// the other events leave ForwardFlag set and dial as usual.
void onhook_dial_send(Ev &e)
{
    const bool ends_forward = one_of(e.event, {EV_L2_KEY_SEND, 480, EV_OSS_TIMER5});
    if (e.event == EV_OSS_TIMER5) {
        zv_printf("L2Call: Wait Digit TimeOut\n");
        e.line.tid_DTMF = 0xFFFF;
    }
    if (e.line.ForwardFlag == 1 && ends_forward) {
        e.line.ForwardFlag = 0;
        if (e.line.LcmDTMFInfo.Number[0] != '\0')
            L2SendForwardMsg2Call(&e.line, &e.line.LcmDTMFInfo, 0);
        return;
    }
    // A line key dials on its own line, so key 3 gives selected 3. Other events pass -1 and the
    // line follows from the account.
    const bool keyed = one_of(e.event, {EV_L2_KEY_LINE, 432, 461});
    dial_selected(e, keyed ? e.key : -1);
}

const Row kOnHookDialRows[] = {
    {{EV_L2_DIGIT}, onhook_dial_digit, kStay},
    {{EV_L2_OFFHOOK},
     [](Ev &e) {
         BSPOpenHandset();
         // State first, as in dial_selected, so that a move to L2_IVR_CFG during the replay
         // survives.
         e.line.CallState = L2_OFFHOOK;
         OnHookSendDialPro(&e.chn, &e.line, -1);
         SendOffHookType2LCM(2);
         ReqPlayDigitDtmfTone();
     },
     kStay},
    {{EV_L2_KEY_MUTE_DEL, EV_L2_KEY_CANCEL, 481},
     [](Ev &e) {
         DelDialNumberPro(e.data, &e.chn, &e.line);
         L2SendOnHookDial2Lcm(0xFFFF);
     },
     kStay},
    {{EV_L2_CALL_RELEASE, 482},
     [](Ev &e) {
         if (IsPhone == 1)
             release(e);
     },
     kStay},
    {{EV_L2_UPDATE_DTMF_INFO}, [](Ev &e) { LcmDtmfInfoPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_DSS_REDIAL},
     [](Ev &e) {
         OnHookReDialPro(&e.chn, &e.line);
         e.line.CallState = L2_SPK_OFFHOOK;
     },
     kStay},
    {{EV_OSS_TIMER5, EV_L2_KEY_SPEAKER, EV_L2_KEY_LINE, EV_L2_KEY_SEND, 432, 461, 480},
     onhook_dial_send,
     kStay},
};

// ---- L2_OFFHOOK and L2_SPK_OFFHOOK ---------------------------------------------------

bool off_state(const Ev &e)
{
    // Tells the two states of the shared table apart. It reads the current CallState, so an action
    // must ask before changing it.
    return e.line.CallState == L2_OFFHOOK;
}

void headset_off(Ev &e)
{
    BSPCloseHeadset();
    e.line.HeadsetFlag = 0;
}

// A hang-up turns into a blind transfer on a phone with the mode set, a transfer under way and a
// number waiting from the screen. If one of these is lacking, the caller goes on to a plain
// hang-up.
bool blind_transfer_applies(const Ev &e)
{
    return IsPhone == 1 && CfgGetBlindTranOnHookMode() != 0 && L2PhoneIsTransfering() != 0 &&
           e.line.LcmDTMFInfo.Number[0] != '\0';
}

// MyDetect 1 marks the digit as keyed, so on an LCD phone the collector leaves it to the screen.
void off_pulse_digit(Ev &e)
{
    DTMFCodeStruct d = payload<DTMFCodeStruct>(e);
    OffHookLeafDTMFCodePro(&d, &e.chn, &e.line, 1);
}

// In the handset state a tone digit switches pulse detection off; OffHookLeafInitiatePro requests
// it again for the next number on devices that are no phones. Pulse digits go straight to
// off_pulse_digit and leave the detector as it is.
void off_digit(Ev &e)
{
    if (off_state(e))
        ReqPulseDnUnDetect(e.Chn);
    off_pulse_digit(e);
}

// A line in the handset state may get a break of the loop current in place of tone 33, if so
// configured. Either way collection ends, so digits keyed after the call are dropped.
void off_call_over(Ev &e)
{
    if (off_state(e) && CfgGetFxsCurrentDisconnect(e.Chn) == 1)
        FXSDisLoopCurrent(e.Chn);
    else
        tone(e.Chn, 33);
    OffHookLeafDeInitiatePro(e.data, &e.chn, &e.line);
    ReqPulseDnUnDetect(e.Chn);
}

void spk_handset(Ev &e)
{
    if (e.line.HeadsetFlag)
        headset_off(e);
    BSPOpenHandset();
    SendOffHookType2LCM(2);
    // Lifting the handset while a call rings has to be reported to call control; otherwise it is a
    // mere change of audio path.
    if (cc_ringing())
        off_hook(PHY_INFO{0, 0}, -1, 1);
    e.line.CallState = L2_OFFHOOK;
}

// Speaker state, leaving hands-free: to the handset when it is up, else
// hang up (or hand a blind transfer over).
void spk_leave(Ev &e, bool also_ringing)
{
    if (handset_up()) {
        BSPOpenHandset();
        SendOffHookType2LCM(2);
        e.line.CallState = L2_OFFHOOK;
        return;
    }
    const int cc = cc_state();
    // A held call outlives the key: nothing is hung up and the state stays. A ringing call is
    // spared too when also_ringing is set, as the headset key does.
    if (cc == kCCHold || (also_ringing && cc == kCCRinging))
        return;
    if (blind_transfer_applies(e)) {
        OnHookBlindTranPro(e.data, &e.chn, &e.line);
        return;
    }
    BSPMuteAll();
    hook_on(e);
}

// From the handset the key goes to the speaker. In the hands-free state it swaps an active headset
// for the speaker, and otherwise leaves hands-free through spk_leave.
void off_speaker(Ev &e)
{
    if (off_state(e)) {
        if (e.line.HeadsetFlag)
            headset_off(e);
        speaker_type1(e);
        e.line.CallState = L2_SPK_OFFHOOK;
        return;
    }
    if (e.line.HeadsetFlag) {
        headset_off(e);
        speaker_type1(e);
    } else {
        spk_leave(e, false);
    }
    ReqPlayDigitDtmfTone();
}

void off_line_key(Ev &e)
{
    e.chn.CurActiveLine = e.key;
    to_cc(e, EV_L2_KEY_LINE, 0, e.key);
    // With a single account on the handset the lamp is left alone; the other cases light it.
    if (!off_state(e) || AidNums > 1)
        SetLineLedStatus(e.key, 97);
}

// Putting the handset down does not end a hands-free call, except on a door phone. From the
// handset state the order of checks matters: an active headset takes the call over, then a held
// call on a phone is kept, then a waiting blind transfer is carried out, and a plain hang-up comes
// last.
void off_hang_up(Ev &e)
{
    if (!off_state(e)) {
        if (is_door_phone()) {
            BSPMuteAll();
            hook_on(e);
        }
        return;
    }
    if (e.line.HeadsetFlag) {
        BSPOpenHeadset();
        SendOffHookType2LCM(3);
        e.line.CallState = L2_SPK_OFFHOOK;
        return;
    }
    if (IsPhone == 1 && cc_state() == kCCHold)
        return;
    if (blind_transfer_applies(e)) {
        OnHookBlindTranPro(e.data, &e.chn, &e.line);
        return;
    }
    hook_on(e);
}

// In the handset state a device that is no phone takes no action on release and stays off hook
// until another event moves it.
void off_release(Ev &e)
{
    if (off_state(e)) {
        if (IsPhone == 1)
            release(e);
        return;
    }
    if (is_door_phone())
        led_off_blf_key();
    release(e);
}

// Hands-free on the auto-answer phone, pressing the key stored in CurBLFKey again hangs up and
// another key does nothing. Key phones pass the key on in both states.
void off_prog_key(Ev &e)
{
    if (off_state(e)) {
        if (is_key_phone() || is_door_phone() || DeviceType == DEVICE_TYPE_RING_LED_PHONE_A ||
            DeviceType == DEVICE_TYPE_RING_LED_PHONE_B)
            XPhoneProKeyPro(e.Chn, e.key);
        return;
    }
    if (is_key_phone()) {
        XPhoneProKeyPro(e.Chn, e.key);
    } else if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE && e.key == CurBLFKey) {
        BSPMuteAll();
        hook_on(e);
        CurBLFKey = -1;
        ReqLedStopRing(0);
        SetChnLedOff(0);
    }
}

// The headset flag is asked before the state, so with a headset on it is the headset's volume that
// changes, whichever off-hook state the line is in.
void off_volume(Ev &e)
{
    const bool up = e.event == EV_L2_KEY_VOL_UP;
    WORD16 value;
    if (e.line.HeadsetFlag)
        up ? HeadsetVolumeUp() : HeadsetVolumeDown();
    else if (off_state(e))
        up ? HandsetVolumeUp() : HandsetVolumeDown();
    else
        up ? SpeakerVolumeUp() : SpeakerVolumeDown();
    value = off_state(e) ? static_cast<WORD16>(CodecGetTxGain(e.Chn)) : SpeakerVolume.load();
    if (IsPhone == 1)
        volume_msg(up ? 2333 : 2334, value);
}

// The key toggles the headset. In the handset state, audio moves between handset and headset
// without a change of state. Hands-free with the headset already on, it leaves through spk_leave,
// where a ringing call is not hung up.
void off_headset(Ev &e)
{
    if (off_state(e)) {
        if (e.line.HeadsetFlag) {
            headset_off(e);
            BSPOpenHandset();
            SendOffHookType2LCM(2);
        } else {
            BSPOpenHeadset();
            e.line.HeadsetFlag = 1;
            SendOffHookType2LCM(3);
        }
    } else if (e.line.HeadsetFlag) {
        headset_off(e);
        spk_leave(e, true);
    } else {
        BSPOpenHeadset();
        e.line.HeadsetFlag = 1;
        SendOffHookType2LCM(3);
    }
    ReqPlayDigitDtmfTone();
}

void off_send(Ev &e, WORD16 event, const char *)
{
    to_cc(e, event, e.Chn, 0);
}

// Serves both off-hook states; the fourth field limits a row to one of them. Pulse digits have a
// row for L2_OFFHOOK alone and the off-hook event for L2_SPK_OFFHOOK alone, so a second off-hook
// on the handset is logged as unprocessed.
const Row kOffHookRows[] = {
    {{EV_L2_DIGIT}, off_digit, kStay},
    {{EV_L2_PULSE_DIGIT}, off_pulse_digit, kStay, L2_OFFHOOK},
    {{4}, [](Ev &e) { tone(e.Chn, 32); }, kStay},
    {{7}, [](Ev &e) { stop_tone(e.Chn, 32); }, kStay},
    {{EV_L2_CALL_IDLE}, off_call_over, kStay},
    {{EV_L2_CALL_NEW},
     [](Ev &e) {
         // A new call ends digit collection: the stored numbers are cleared and InitiateFlag goes
         // to 0, so keyed digits no longer build a number.
         OffHookLeafDeInitiatePro(e.data, &e.chn, &e.line);
         ReqPulseDnUnDetect(e.Chn);
     },
     kStay},
    {{EV_L2_OFFHOOK}, spk_handset, kStay, L2_SPK_OFFHOOK},
    {{EV_L2_CALL_INITIATE}, [](Ev &e) { OffHookLeafInitiatePro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_FLASH}, [](Ev &e) { OffHookLeafFlashPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_KEY_SPEAKER}, off_speaker, kStay},
    {{EV_L2_KEY_LINE, 432}, off_line_key, kStay},
    {{EV_L2_KEY_HOLD, 450, 459, 490},
     [](Ev &e) {
         to_call12(EV_L2_KEY_HOLD, PHY_INFO{e.Chn, 0});
     },
     kStay},
    {{EV_L2_KEY_TRANSFER, 484}, [](Ev &e) { OffHookTransferKeyPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_KEY_CONF, 447, 489}, [](Ev &e) { ZIFSendConfEvent2Call(e.Chn); }, kStay},
    {{EV_L2_KEY_MUTE_DEL, EV_L2_KEY_CANCEL, 481},
     [](Ev &e) { DelDialNumberPro(e.data, &e.chn, &e.line); },
     kStay},
    {{EV_L2_KEY_MSG},
     [](Ev &e) {
         stop_tone(e.Chn, 31);
         off_send(e, EV_L2_KEY_MSG, "");
     },
     kStay},
    {{280, 281}, [](Ev &e) { off_send(e, e.event, ""); }, kStay},
    {{EV_L2_KEY_SEND, 480}, [](Ev &e) { OffhookSendKeyPro(e.data, &e.chn, &e.line); }, kStay},
    {{282, 367}, [](Ev &e) { OffHookPickupPro(e.data, &e.chn, &e.line); }, kStay},
    {{286}, [](Ev &e) { OffHookIntercomPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_ONHOOK}, off_hang_up, kStay},
    {{EV_L2_CALL_RELEASE}, off_release, kStay},
    {{EV_L2_UPDATE_DTMF_INFO},
     [](Ev &e) {
         // With a call on hold, collection is opened here so that the collector does not drop a
         // number coming from the screen.
         if (cc_state() == kCCHold)
             e.line.InitiateFlag = 1;
         LcmDtmfInfoPro(e.data, &e.chn, &e.line);
     },
     kStay},
    {{EV_L2_LINE_IDLE}, [](Ev &e) { Move2IdleState(&e.line); }, kStay},
    {{EV_L2_KEY_BLF}, off_prog_key, kStay},
    {{390}, [](Ev &e) { off_state(e) ? HandsetVolumeLoopChange() : SpeakerVolumeLoopChange(); }, kStay},
    {{EV_L2_KEY_VOL_UP, EV_L2_KEY_VOL_DOWN}, off_volume, kStay},
    {{EV_L2_KEY_HEADSET}, off_headset, kStay},
    {{433, 436, 437, 438, 440, 457}, [](Ev &e) { L2IdleDSSSpeedDialKeyPro(&e.line, e.event, e.key); }, kStay},
    {{434, 435}, [](Ev &e) { L2DssBLFKeyPro(&e.line, e.key); }, kStay},
    {{439}, [](Ev &e) { L2DssCallParkKeyPro(e.data); }, kStay},
    {{441},
     [](Ev &e) {
         // The key starts its digits from the beginning; the timer row for EV_OSS_TIMER2 calls the
         // same function without resetting the index.
         e.chn.DssDTMFIndex = 0;
         L2DssDTMFKeyPro(&e.chn, &e.line, e.key);
     },
     kStay},
    {{442},
     [](Ev &e) {
         // After a 0 the dial tone is stopped, as it is for a first keyed digit.
         if (L2DssPrefixKeyPro(&e.chn, &e.line, e.key) == 0)
             stop_tone(e.Chn, 31);
     },
     kStay},
    {{448},
     [](Ev &e) {
         if (cc_ringing())
             L2DssForwardKeyPro(e.data, &e.chn, &e.line);
     },
     kStay},
    {{449}, [](Ev &e) { L2DssTransferKeyPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_L2_DSS_REDIAL}, [](Ev &e) { OffhookRedialKeyPro(e.data, &e.chn, &e.line); }, kStay},
    {{453}, [](Ev &e) { CallReturnPro(&e.chn, &e.line); }, kStay},
    {{455}, [](Ev &e) { L2DssRecordKeyPro(e.data); }, kStay},
    {{456}, [](Ev &e) { L2DssURLRecordKeyPro(e.data); }, kStay},
    {{458}, [](Ev &) { L2DssGroupListeningPro(); }, kStay},
    {{460}, [](Ev &e) { L2DssPrivateHoldKeyPro(e.data); }, kStay},
    {{461}, [](Ev &e) { L2DssSCAKeyPro(e.key); }, kStay},
    {{482},
     [](Ev &e) {
         // With a call on hold and the hold-transfer flag set, the key does not hang up.
         if (!(cc_state() == kCCHold && CfgGetHoldCanTranFlag() != 0))
             hook_on(e);
     },
     kStay},
    {{487},
     [](Ev &e) {
         if (cc_ringing())
             L2SKForwardPro(e.data, &e.chn, &e.line);
     },
     kStay},
    {{499}, [](Ev &e) { OffHookSKDirectPickupPro(e.data, &e.chn, &e.line); }, kStay},
    {{EV_OSS_TIMER1}, [](Ev &e) { HotlineTimerPro(e.Chn); }, kStay},
    {{EV_OSS_TIMER2},
     [](Ev &e) {
         // Timer events take their meaning from the state: here timer 2 belongs to tid_DssDTMF, in
         // L2_RING to tid_WaitCid.
         e.line.tid_DssDTMF = 0xFFFF;
         L2DssDTMFKeyPro(&e.chn, &e.line, e.key);
     },
     kStay},
    {{EV_OSS_TIMER5}, [](Ev &e) { OffHookLeafWaitDialTimeOut(e.data, &e.chn, &e.line); }, kStay},
};

// ---- L2_RING ------------------------------------------------------------------------

void ringing_stops(Ev &e)
{
    FXSStopRing(e.Chn);
    if (IsPhone == 1)
        L2StopRingTone(e.chn.RingTermId);
}

void ring_off_hook(Ev &e)
{
    // With this caller-ID scheme, off-hook is expected twice. The first, with RingC_No at 5 or
    // less, starts the exchange and sets it to 6, so that the next one fails this test and answers
    // the call. The state stays L2_RING in between.
    if (IsPhone != 1 && CfgGetCallerIDScheme(e.Chn) == 10 && e.line.RingC_No <= 5) {
        // picked up for the caller-ID exchange: still ringing
        e.line.RingC_No = 6;
        FXSCIDActive(e.Chn);
        stop_timer(e.line.tid_FSK);
        to_cc(e, EV_CALL_CID_PHASE, e.Chn, 0);
        // Timer 6 leads to RingCadenceStep after 200 counts, so the line does not wait for good if
        // the second off-hook fails to come.
        start_timer(e.line.tid_Ring, 200, 6, e.Chn);
        zv_printf("Chn %d can rev NTT FSK\n", e.Chn);
        return;
    }
    off_hook(PHY_INFO{e.Chn, 0}, -1, 0);
    ringing_stops(e);
    FXSActive(e.Chn);
    // Ring timers must not outlive this state: off hook, a late timer 2 would be taken for the
    // next step of a DSS digit key.
    RingLeafKillTimer(&e.line);
    SendOffHookType2LCM(2);
    e.line.CallState = L2_OFFHOOK;
}

void ring_volume(Ev &e)
{
    const bool up = e.event == EV_L2_KEY_VOL_UP;
    up ? SpeakerVolumeUp() : SpeakerVolumeDown();
    if (IsPhone == 1)
        volume_msg(up ? 2333 : 2334, SpeakerVolume.load());
}

const Row kRingRows[] = {
    {{EV_L2_OFFHOOK}, ring_off_hook, kStay},
    {{264},
     [](Ev &e) {
         // Ringing ends but the line stays in L2_RING until another event, such as release or
         // off-hook, moves it on.
         ringing_stops(e);
         RingLeafKillTimer(&e.line);
     },
     kStay},
    {{EV_L2_KEY_SPEAKER},
     [](Ev &e) {
         off_hook(PHY_INFO{e.Chn, 0}, -1, 1);
         ringing_stops(e);
         FXSActive(e.Chn);
         RingLeafKillTimer(&e.line);
         speaker_type1(e);
     },
     L2_SPK_OFFHOOK},
    {{EV_L2_KEY_LINE, 432},
     [](Ev &e) {
         line_key(e);
         SetLineLedStatus(e.key, 97);
         speaker_type1(e);
     },
     L2_SPK_OFFHOOK},
    {{EV_L2_CALL_RELEASE},
     [](Ev &e) {
         ringing_stops(e);
         RingLeafKillTimer(&e.line);
         release(e);
     },
     L2_IDLE},
    {{390},
     [](Ev &) {
         if (DeviceType == DEVICE_TYPE_COMPACT_PHONE_A)
             SpeakerVolumeLoopChange();
     },
     kStay},
    {{EV_L2_KEY_VOL_UP, EV_L2_KEY_VOL_DOWN}, ring_volume, kStay},
    {{EV_OSS_TIMER2},
     [](Ev &e) {
         e.line.tid_WaitCid = 0xFFFF;
         FXS_CID_Phase_Pro(&e.line, e.Chn);
     },
     kStay},
    {{EV_OSS_TIMER4},
     [](Ev &e) {
         // the caller gave up long ago: idle without a word to call control
         ringing_stops(e);
         // Stopped while the line still holds the timer's id, before LineDataInit sets the line
         // data up anew.
         stop_timer(e.line.tid_Ring);
         e.line.tid_Ring_Rel = 0xFFFF;
         LineDataInit(e.Chn, 0);
     },
     L2_IDLE},
    {{EV_OSS_TIMER6}, [](Ev &e) { RingCadenceStep(&e.line, e.Chn); }, kStay},
    {{EV_OSS_TIMER7},
     [](Ev &e) {
         FXSCIDActive(e.Chn);
         e.line.tid_FSK = 0xFFFF;
         to_cc(e, EV_CALL_CID_PHASE, e.Chn, 0);
         zv_printf("Chn %d can rev CID\n", e.Chn);
     },
     kStay},
};

// ---- L2_ONHOOK ---------------------------------------------------------------------

void onhook_off_hook(Ev &e, WORD16 type)
{
    // Left running, the release timer could expire during a later spell in L2_ONHOOK and set the
    // line idle too early.
    stop_timer(e.line.tid_WaitRel);
    chosen_off_hook(e, type);
}

// A 0 from XPhoneProKeyPro takes the line off hook again, with the state set by the handset;
// device types not named here ignore the key.
void onhook_prog_key(Ev &e)
{
    if (!(is_key_phone() || is_door_phone() || DeviceType == DEVICE_TYPE_RING_LED_PHONE_B))
        return;
    if (XPhoneProKeyPro(e.Chn, e.key) == 0)
        handset_or_speaker(e);
}

// The line has hung up but is not yet idle: release or EV_OSS_TIMER3 completes that, and keys may
// take it off hook again meanwhile. The transfer row has no action, so its events vanish without
// the unprocessed message.
const Row kOnHookRows[] = {
    {{EV_L2_OFFHOOK},
     [](Ev &e) {
         onhook_off_hook(e, 0);
         SendOffHookType2LCM(2);
     },
     L2_OFFHOOK},
    {{EV_L2_CALL_RING}, ringing_req, kStay},
    {{EV_L2_KEY_SPEAKER},
     [](Ev &e) {
         BSPOpenSpeaker();
         onhook_off_hook(e, 1);
         SendOffHookType2LCM(1);
     },
     L2_SPK_OFFHOOK},
    {{EV_L2_KEY_LINE, 432},
     [](Ev &e) {
         line_key(e);
         move_off_hook(e);
     },
     kStay},
    {{449}, move_off_hook, kStay},
    {{EV_L2_KEY_TRANSFER, 484}, nullptr, kStay},
    {{EV_L2_KEY_CONF, 447},
     [](Ev &e) {
         ZIFSendConfEvent2Call(e.Chn);
         move_off_hook(e);
     },
     kStay},
    {{EV_L2_CALL_RELEASE}, release, L2_IDLE},
    {{EV_L2_KEY_BLF}, onhook_prog_key, kStay},
    {{EV_L2_KEY_HEADSET}, headset_off_hook, kStay}, // the release timer keeps running
    {{434, 435},
     [](Ev &e) {
         if (L2DssBLFKeyPro(&e.line, e.key) == 0)
             move_off_hook(e);
     },
     kStay},
    {{461}, [](Ev &e) { L2DssSCAKeyPro(e.key); }, kStay},
    {{EV_OSS_TIMER3},
     [](Ev &e) {
         // The wait has run out without a release, so the line sends its on-hook and cleans up by
         // itself; the row then sets L2_IDLE.
         to_call12(EV_L2_ONHOOK, PHY_INFO{e.Chn, 0});
         BSPMuteAll();
         e.line.tid_WaitRel = 0xFFFF;
         LineDataInit(e.Chn, 0);
         ReqPulseDnUnDetect(e.Chn);
     },
     L2_IDLE},
};

// ---- L2_IVR_CFG ----------------------------------------------------------------------

void ivr_hang_up(Ev &e)
{
    // The state is left alone here; EV_L2_CALL_RELEASE is what brings the line to L2_IDLE.
    to_call12(EV_L2_ONHOOK, PHY_INFO{e.Chn, 0});
    BSPMuteAll();
}

const Row kIvrRows[] = {
    {{EV_L2_DIGIT},
     [](Ev &e) {
         DTMFCodeStruct d = payload<DTMFCodeStruct>(e);
         d.PhyInfo = PHY_INFO{e.Chn, 0};
         to_call(EV_L2_DIGIT, &d, sizeof d);
     },
     kStay},
    {{4}, [](Ev &e) { tone(e.Chn, 32); }, kStay},
    {{7}, [](Ev &e) { stop_tone(e.Chn, 32); }, kStay},
    {{EV_L2_CALL_IDLE}, [](Ev &e) { tone(e.Chn, 33); }, kStay},
    {{EV_L2_OFFHOOK},
     [](Ev &) {
         if (IsPhone == 1)
             off_hook(PHY_INFO{0, 0}, 0, 0);
     },
     kStay},
    {{EV_L2_CALL_INITIATE, EV_L2_CALL_NEW}, nullptr, kStay},
    {{EV_L2_CALL_RING}, ringing_req, kStay},
    {{EV_L2_KEY_SPEAKER}, [](Ev &e) { SpeakerStatus == 1 ? ivr_hang_up(e) : BSPOpenSpeaker(); }, kStay},
    {{EV_L2_ONHOOK}, ivr_hang_up, kStay},
    {{EV_L2_CALL_RELEASE}, release, L2_IDLE},
    {{390}, [](Ev &) { SpeakerStatus == 1 ? SpeakerVolumeLoopChange() : HandsetVolumeLoopChange(); }, kStay},
};

// ---- L2_PHONE_TEST ---------------------------------------------------------------------

bool codec_test(const Ev &e)
{
    // 2 is what event 365 stores. In the other tests the handset, speaker and headset events match
    // a row but have no effect.
    return e.line.TestWhat == 2;
}

void test_end(Ev &e)
{
    e.line.TestWhat = 0;
    RestoreAllLineLedStatus();
}

// The end events 362, 364 and 366 do not look at TestWhat, so each of them returns the line to
// L2_IDLE whichever test is running.
const Row kPhoneTestRows[] = {
    {{EV_L2_OFFHOOK},
     [](Ev &e) {
         if (codec_test(e))
             BSPHandsetLoopBack();
     },
     kStay},
    {{EV_L2_KEY_SPEAKER, EV_L2_ONHOOK},
     [](Ev &e) {
         if (codec_test(e))
             BSPSpeakerLoopBack();
     },
     kStay},
    {{EV_L2_KEY_HEADSET},
     [](Ev &e) {
         if (!codec_test(e))
             return;
         // HeadsetFlag makes the key a toggle: a first press moves the loopback to the headset,
         // the next one back to the speaker.
         if (e.line.HeadsetFlag) {
             BSPCloseHeadset();
             e.line.HeadsetFlag = 0;
             BSPSpeakerLoopBack();
         } else {
             BSPHeadsetLoopBack();
             e.line.HeadsetFlag = 1;
         }
     },
     kStay},
    {{362},
     [](Ev &e) {
         SetAllLedStatus(0);
         BSPMuteAll();
         RestoreAllLineLedStatus();
         e.line.TestWhat = 0;
         e.line.HeadsetFlag = 0;
     },
     L2_IDLE},
    {{366},
     [](Ev &e) {
         BSPUnLoopBack();
         test_end(e);
     },
     L2_IDLE},
    {{364}, test_end, L2_IDLE},
};

// The state text is for the log alone, while run() filters rows by line.CallState. The two agree
// as long as the caller picks the leaf by the current state.
void leaf(std::span<const Row> rows, const char *state, BYTE *data, ChnCallDataST *chn, LineCallDataST *line,
          WORD16 event, const char *verb = "unprocess")
{
    Ev e = make(data, chn, line, event);
    if (!run(rows, e))
        unprocessed(e, state, verb);
}

void post_test(WORD16 event)
{
    PHY_INFO p{0, 0};
    PID pid{};
    GET_PID("FXSCallPro", &pid);
    TPMsg(event, &p, sizeof p, pid);
}

} // namespace

// Traces an event before the lookup, so an idle line logs it whether or not a row fits.
void ZIfCallStateIdleLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    zv_printf("----[%s][%d]----\n", "ZIfCallStateIdleLeaf", __LINE__);
    leaf(kIdleRows, "L2_IDLE", data, chn, line, event);
}

void ZIfCallStateOnHookDialLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kOnHookDialRows, "L2_ONHOOK_DIAL", data, chn, line, event);
}

void ZIfCallStateOffHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kOffHookRows, "L2_OFFHOOK", data, chn, line, event);
}

// Uses the same rows as the handset state, and CallState must already be L2_SPK_OFFHOOK for the
// rows limited to it to fit.
void ZIfCallStateSpeakerOffHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kOffHookRows, "L2_SPK_OFFHOOK", data, chn, line, event);
}

void ZIfCallStateRingLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kRingRows, "L2_RING", data, chn, line, event, "unprocessed");
}

void ZIfCallStateOnHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kOnHookRows, "L2_ONHOOK", data, chn, line, event);
}

void ZIfCallStateIVRCfgLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    leaf(kIvrRows, "L2_IVR_CFG", data, chn, line, event);
}

void ZIfCallStatePhoneTestLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event)
{
    Ev e = make(data, chn, line, event);
    run(kPhoneTestRows, e); // the test state drops the rest silently
}

// Start events have rows in the idle table alone, so a test asked for while the line is in another
// state does not begin.
void PhoneEnterTestCB()
{
    post_test(361);
}
// End events have rows in the test table alone; with no test running they change nothing.
void PhoneExitTestCB()
{
    post_test(362);
}
// Leads to TestWhat 1, under which handset, speaker and headset events do nothing.
void PhoneNetTestStartCB()
{
    post_test(363);
}
void PhoneNetTestEndCB()
{
    post_test(364);
}
// Starts with the speaker loopback; handset and headset events then move the loop until 366 takes
// it down.
void PhoneCodecTestStartCB()
{
    post_test(365);
}
void PhoneCodecTestEndCB()
{
    post_test(366);
}
