// The keypad scan: a key held, released or repeated becomes the message of
// its row in the key table; "555#" restores the factory configuration.
#include "PSTN/l2_scan.h"

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgStore.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan_parts.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

using namespace l2scan;

// Empty scans needed before a press ends. The fifth one reports the key, so a brief empty reading
// does not split one press into two.
constexpr WORD16 kReleaseScans = 5;
constexpr int kLightHold = 1000; // 10 s

// Module key index to module key number: 0..9 the even, 10..19 the odd numbers.
constexpr WORD16 kIdxTrans2[20] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};

// One row (or run of rows) of the key table.
struct KeyRow {
    WORD16 first, last;
    const char *text; // "%d" takes text_base + offset in the run
    int text_base;
    WORD16 event;
    bool event_steps; // the event counts up along the run
    int line;
    bool line_steps;
    bool plus_lines; // Line is LineNums + line
};

constexpr KeyRow kKeyRows[] = {
    {12, 12, "Dial DOWN\n", 0, 279, false, 5, false, true},
    {13, 13, "Dial UP\n", 0, 278, false, 4, false, true},
    {15, 15, "Dial MSG\n", 0, 273, false, 0, false, false},
    {16, 16, "Dial Transfer\n", 0, 269, false, 13, false, true},
    {17, 17, "Dial Flash\n", 0, 265, false, 0, false, false},
    {18, 18, "Dial SEND\n", 0, 274, false, 0, false, false},
    {20, 20, "Dial HOLD\n", 0, 268, false, 11, false, true},
    {21, 21, "Dial CONF\n", 0, 270, false, 10, false, true},
    {22, 22, "Dial MUTE_DEL\n", 0, 272, false, 9, false, true},
    {23, 23, "Dial Speaker\n", 0, 266, false, 0, false, false},
    {24, 24, "Dial MENU\n", 0, 277, false, 0, false, false},
    {25, 28, "Dial LINE_%d\n", 1, 267, false, 0, true, false},
    {29, 29, "Dial DND\n", 0, 287, false, 0, false, false},
    {30, 30, "Dial PLAY\n", 0, 286, false, 0, false, false},
    {32, 32, "Dial OK\n", 0, 285, false, 8, false, true},
    {33, 33, "Dial CANCEL\n", 0, 284, false, 0, false, false},
    {34, 34, "Dial PHONEBOOK\n", 0, 283, false, 0, false, false},
    {35, 35, "Dial ANSWER_ON\n", 0, 282, false, 0, false, false},
    {37, 37, "Dial RIGHT\n", 0, 281, false, 7, false, true},
    {38, 38, "Dial LEFT\n", 0, 280, false, 6, false, true},
    {39, 48, "Dial BLF_%d\n", 1, 389, false, 0, true, false},
    {49, 52, "Dial M%d\n", 1, 389, false, 0, true, false},
    {53, 53, "Dial +/- \n", 0, 390, false, 0, false, false},
    {54, 54, "Dial MUTE\n", 0, 416, false, 12, false, true},
    {55, 55, "Dial Redial\n", 0, 274, false, 0, false, false},
    {56, 56, "Dial VOL_UP\n", 0, 395, false, 0, false, false},
    {57, 57, "Dial VOL_DOWN\n", 0, 396, false, 0, false, false},
    {58, 58, "Dial MSG_DOWN\n", 0, 394, false, 0, false, false},
    {59, 59, "Dial MSG_UP\n", 0, 393, false, 0, false, false},
    {60, 60, "Dial ALARM\n", 0, 392, false, 0, false, false},
    {61, 61, "Dial SET\n", 0, 391, false, 0, false, false},
    {62, 65, "Dial SOFTKEY%d\n", 1, 410, true, 0, true, true},
    {66, 66, "Dial HeadSet\n", 0, 417, false, 0, false, false},
    {67, 67, "Dial INFO\n", 0, 288, false, 0, false, false},
    {80, 89, "Dial BLF_%d\n", 11, 389, false, 10, true, false},
    {100, 109, "Mult Press %02d\n", 1, 512, true, 0, false, false},
};

// Returns the first row whose range holds the code, or null for codes in the gaps, such as 14, 31
// or 90, which report_key then drops silently.
const KeyRow *key_row(WORD16 code)
{
    for (const KeyRow &r : kKeyRows)
        if (between(code, r.first, r.last))
            return &r;
    return nullptr;
}

// DTMF code of a dial-pad key: 0 is sent as 10, "*" 11, "#" 12.
WORD16 dtmf_code(WORD16 key)
{
    return key == 0 ? 10 : (key <= 9 ? key : static_cast<WORD16>(key + 1));
}

// Picks the receiver by device type first, then by call state, then by event. Phones with one line
// always inform the line process and, on some types, CFGPID too. On the multi-line phones and the
// module one branch takes the key, and the order of the branches decides which.
void route_key(WORD16 event, PHY_INFO p, const ZIfChnST &z)
{
    if (!is_multi_line_phone() && !is_module()) {
        send(event, p, FXSCallPID);
        bool copy = IsPhone == 1 && DeviceType != DEVICE_TYPE_RING_LED_PHONE_A &&
                    DeviceType != DEVICE_TYPE_COMPACT_PHONE_A &&
                    DeviceType != DEVICE_TYPE_AUTO_ANSWER_PHONE && DeviceType != DEVICE_TYPE_RING_LED_PHONE_C;
        if (copy) {
            PHY_INFO c = p;
            // For this type the copy carries the number of scans the key was held in place of the
            // line number; the message to the line process keeps the real line.
            if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_B)
                c.Line = z.Digit_cnt;
            send(event, c, CFGPID);
        }
    } else if (GetL2CallState(0) == L2_PHONE_TEST) {
        // The phone test is checked before the translations below, so in that state the line
        // process receives the key as pressed, with its untranslated line number.
        send(event, p, FXSCallPID);
    } else if (event == EV_L2_KEY_BLF && is_module()) {
        // The scan index is changed to the key number of the module: index 2 becomes 4 and index
        // 12 becomes 5. Indexes from 20 up lie outside the table and go through unchanged.
        PHY_INFO m{p.Chn, p.Line < 20 ? kIdxTrans2[p.Line] : p.Line};
        // In test mode the key is acknowledged straight to CFGPID and nothing goes to the
        // expansion link.
        if (L2TestMode() != 0)
            post(EV_LCM_KEY_ACKED, m, CFGPID);
        else
            post(EXPENSION_EVENT_KEY_SYN, m, ExpMPID);
    } else if (event == EV_L2_KEY_BLF) {
        L2DssKeyTranslate(1, p.Line);
    } else if (event == EV_L2_KEY_LINE) {
        L2DssKeyTranslate(2, p.Line);
    } else if ((event == EV_L2_KEY_LEFT || event == EV_L2_KEY_RIGHT) && is_module()) {
        post(event, p, ExpMPID);
    } else {
        send(event, p, FXSCallPID);
    }
    if ((event == EV_L2_KEY_SPEAKER || event == EV_L2_KEY_BLF || event == EV_L2_KEY_LINE) && locked()) {
        zv_printf("------[%s][%d]------\n", "ProKeyState", 1354);
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, CFGPID);
    }
}

void report_digit(WORD16 chn, const ZIfChnST &z)
{
    // The number is the raw key, 0 to 11, and not the code dtmf_code gives. The duration is the
    // scans held times 10 ms, so 12 scans are reported as 120.
    DTMFCodeStruct d{{chn, 0}, z.CurKeyValue, static_cast<WORD16>(z.Digit_cnt * 10)};
    // The lock holds digits back from the line process only; the copy to CFGPID and the log lines
    // below are made either way.
    if (!locked())
        send(EV_L2_DIGIT, d, FXSCallPID);
    if (IsPhone == 1 && DeviceType != DEVICE_TYPE_RING_LED_PHONE_A &&
        DeviceType != DEVICE_TYPE_COMPACT_PHONE_A)
        send(EV_L2_DIGIT, d, CFGPID);
    zv_printf("Dial Number-%d, Duration %d\n", d.Number, d.Duration);
    zv_syslog(kSyslogInfo, "Dial Number-%d, Duration %d\n", d.Number, d.Duration);
}

void report_key(WORD16 chn, const ZIfChnST &z)
{
    WORD16 code = z.CurKeyValue;
    if (code <= 11) {
        report_digit(chn, z);
        return;
    }
    const KeyRow *r = key_row(code);
    if (r == nullptr)
        return;
    const int offset = code - r->first;
    zv_printf(r->text, r->text_base + offset);
    WORD16 event = static_cast<WORD16>(r->event + (r->event_steps ? offset : 0));
    int line = r->line + (r->line_steps ? offset : 0) + (r->plus_lines ? LineNums : 0);
    // The first two multi-press codes send an extra message without data, EV_L2_KEY_COMBO1 or the
    // event after it, and then still go through route_key with their table event.
    if (code == 100 || code == 101)
        APMsg(static_cast<WORD16>(EV_L2_KEY_COMBO1 + (code - 100)), nullptr, 0, CFGPID);
    route_key(event, PHY_INFO{chn, static_cast<WORD16>(line)}, z);
}

void key_reset(ZIfChnST &z)
{
    z.CurKeyState = 0;
    z.CurKeyValue = kNoKey;
    z.Key_interval_cnt = 0;
    z.Digit_cnt = 0;
}

// Digits held down: the speaker opens on the first, tones play while held.
// False when call control's busy tone locks the dial pad.
bool dial_pad_down(WORD16 chn, WORD16 key)
{
    // Only the first digit on an idle line opens the speaker. Since this runs on every scan while
    // a digit is down, the flag keeps it from being opened again each time.
    if (PhoneFirstKey == 1 && GetL2CallState(0) == L2_IDLE) {
        PhoneFirstKey = 0;
        BSPOpenSpeaker();
    }
    // Puts the flag back so that a digit pressed after the lock ends can open the speaker. The
    // false result makes ProKeyState return before it records or counts the key.
    if (L2BusyToneLock()) {
        PhoneFirstKey = 1;
        return false;
    }
    if (CfgGetKeyPadDtmfToneOff() != 1 && PlayDigitDtmfToneFlag.load(std::memory_order_relaxed) != 0 &&
        !locked())
        L2PlayDtmfTone(chn, key, 4);
    return true;
}

void backlight()
{
    // A countdown in scans despite its name: ProKeyState loads it with kLightHold when a key is
    // released, and the light goes off on the first scan that finds it at 0.
    if (LcdLedOffFlag != 0) {
        SetLcdLightStatus(1);
        LcdLedOffFlag--;
    } else {
        SetLcdLightStatus(0);
    }
}
} // namespace

void ProKeyState(WORD16 Chn)
{
    ZIfChnST &z = ZIfChnState[Chn < L2_CHANNELS ? Chn : 0];
    backlight();
    const auto key = static_cast<WORD16>(GetKeyState());
    // Digits pass through here on every scan, before the press is tracked. kNoKey is 0xFFFF, so an
    // empty scan never enters the dial-pad branch.
    if (key <= 11 && !dial_pad_down(Chn, key))
        return;
    // A press is accepted on the first scan that shows a key, and that scan already counts as one
    // in Digit_cnt. Nothing is reported until release.
    if (z.CurKeyState == 0) {
        if (key != kNoKey) {
            z.CurKeyValue = key;
            z.Key_interval_cnt = 0;
            z.Digit_cnt++;
            z.CurKeyState = 1;
        }
        return;
    }
    if (key == kNoKey) {
        if (++z.Key_interval_cnt < kReleaseScans)
            return;
        // The reset check and the report both read the key value and the held count, so they must
        // run before key_reset wipes them.
        KeyFactoryResetPro(z.CurKeyValue, z.Digit_cnt);
        report_key(Chn, z);
        key_reset(z);
        SetLcdLightStatus(1);
        LcdLedOffFlag = kLightHold;
        return;
    }
    // If the second key is still down on the next scan, it starts a fresh press of its own with
    // its count back at one.
    if (key != z.CurKeyValue) {
        key_reset(z); // a second key cancels the held one unreported
        return;
    }
    z.Digit_cnt++;
    // While DtmfSendingFlag is set, call control hears about a held digit from its second scan on,
    // one message per scan, each with a duration of 10. This does not replace the digit report
    // made on release.
    if (DtmfSendingFlag != 0 && key <= 11 && !locked())
        send(EV_CALL_KEY_SCAN, DTMFCodeStruct{{0, 0}, dtmf_code(key), 10}, L2CallCtlPID);
}

// Called once per finished press, so the restore happens when # is released and not while it is
// held. Another key before the third 5 puts the count back to 0. After the third 5 the very next
// key decides: anything but a long # ends the attempt, including a fourth 5.
void KeyFactoryResetPro(WORD16 key, WORD16 held)
{
    // "555#": three presses of 5, then # held for more than 8 s.
    constexpr WORD16 kFirst = 5, kLast = 11;
    // The comparison is strict: 800 scans are not enough, 801 are.
    constexpr WORD16 kHoldScans = 800;
    static int state = 0, presses = 0;
    if (state == 0) {
        if (key == kFirst) {
            if (++presses >= 3)
                state = 1;
        } else {
            presses = 0;
        }
        return;
    }
    if (key == kLast && held > kHoldScans) {
        zv_printf("\n############## Restore factory configuration by keypad ##############\n");
        RestoreFactoryCfg();
    }
    state = 0;
    presses = 0;
}
