#include "PSTN/l2_scan.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/codec.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_process.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"

ZIfChnST ZIfChnState[L2_CHANNELS];
ChnCallDataST ChnCallData[L2_CHANNELS];
WORD16 PulseDnFlag[L2_CHANNELS];
WORD16 FXOHookStatus[L2_CHANNELS], FxoCPCCounts[L2_CHANNELS], FxoLCDCounts[L2_CHANNELS];
WORD16 FXSLoopCurrentCounts[L2_CHANNELS];

std::atomic<int> PSTNCanScanFlag{0};
WORD32 FxsScanFlag = 0;
int LcdLedOffFlag = 0;
int PhoneFirstKey = 1;
std::atomic<int> PlayDigitDtmfToneFlag{1};
int DtmfSendingFlag = 1;
int StopSendDial2Lcm = 0;

int CurBLFKey = -1;
PID FXSCallPID{0, ROS_NULL_PNO}, CFGPID{}, ExpMPID{}, L2CallCtlPID{};
int call_test_10ms = 0, call_test_1s = 0, start_call_test = 0, call_test_state = 0, call_test_time = 0,
    call_test_counts = 0;

namespace
{

constexpr WORD16 kNoKey = 0xFFFF;
constexpr WORD16 kReleaseScans = 5;
constexpr int kLightHold = 1000; // 10 s
constexpr int kSyslogInfo = 6;
constexpr WORD16 kDialToneTone = 31;
constexpr int kPhoneBookUrls = 5;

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

bool between(WORD16 v, WORD16 lo, WORD16 hi)
{
    return v >= lo && v <= hi;
}
bool is_module()
{
    return DeviceType == DEVICE_TYPE_EXPANSION_MODULE;
}
bool is_multi_line_phone()
{
    return between(DeviceType, DEVICE_TYPE_PHONE_2LINE_A, DEVICE_TYPE_PHONE_4LINE_D);
}
bool locked()
{
    int f = CallGetPhoneLockFlag();
    return f == 1 || f == 4;
}

template <typename T> void send(WORD16 event, const T &data, PID to)
{
    TPMsg(event, &data, sizeof data, to);
}
template <typename T> void post(WORD16 event, const T &data, PID to)
{
    APMsg(event, &data, sizeof data, to);
}

// ---- hook --------------------------------------------------------------------------

void report_off_hook(WORD16 chn)
{
    if (IsPhone == 1 && locked()) {
        send(EV_L2_KEY_SPEAKER, PHY_INFO{chn, 0}, CFGPID);
        return;
    }
    send(EV_L2_OFFHOOK, PHY_INFO{chn, 0}, FXSCallPID);
    zv_printf("FXS Chn %d  Off Hook, tick %lu\n", chn, static_cast<unsigned long>(tickGet()));
    zv_syslog(kSyslogInfo, "Chn %d Off Hook", chn);
    SetChnLedOn(chn);
}

void report_on_hook(WORD16 chn)
{
    send(EV_L2_ONHOOK, PHY_INFO{chn, 0}, FXSCallPID);
    bool gateway = DeviceType == DEVICE_TYPE_FXS_GATEWAY_8 || DeviceType == DEVICE_TYPE_FXS_GATEWAY_4;
    if (DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_A || DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_B ||
        (chn == 0 && gateway && (DevSubType == 2 || DevSubType == 4)))
        ReqDetectLifeLine(chn);
    zv_printf("FXS Chn %d On Hook, tick %lu\n", chn, static_cast<unsigned long>(tickGet()));
    zv_syslog(kSyslogInfo, "Chn %d On Hook", chn);
    SetChnLedOff(chn);
}

void set_stable(ZIfChnST &z, WORD16 v)
{
    std::atomic_ref<WORD16>(z.HookStableLineState).store(v, std::memory_order_relaxed);
}

// Channel 0 of the FXS gateways: behind a life-line relay on sub types 2 and 4.
void gateway_channel0()
{
    if (DevSubType == 2 || DevSubType == 4) {
        GetLineRingState(0);
        if (GetLifeLineStatus() != 1)
            ProLineState(0);
        return;
    }
    ProLineState(0);
}

// ---- keys ------------------------------------------------------------------------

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

void route_key(WORD16 event, PHY_INFO p, const ZIfChnST &z)
{
    if (!is_multi_line_phone() && !is_module()) {
        send(event, p, FXSCallPID);
        bool copy = IsPhone == 1 && DeviceType != DEVICE_TYPE_RING_LED_PHONE_A &&
                    DeviceType != DEVICE_TYPE_COMPACT_PHONE_A &&
                    DeviceType != DEVICE_TYPE_AUTO_ANSWER_PHONE && DeviceType != DEVICE_TYPE_RING_LED_PHONE_C;
        if (copy) {
            PHY_INFO c = p;
            if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_B)
                c.Line = z.Digit_cnt;
            send(event, c, CFGPID);
        }
    } else if (GetL2CallState(0) == L2_PHONE_TEST) {
        send(event, p, FXSCallPID);
    } else if (event == EV_L2_KEY_BLF && is_module()) {
        PHY_INFO m{p.Chn, p.Line < 20 ? kIdxTrans2[p.Line] : p.Line};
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
    DTMFCodeStruct d{{chn, 0}, z.CurKeyValue, static_cast<WORD16>(z.Digit_cnt * 10)};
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
    if (PhoneFirstKey == 1 && GetL2CallState(0) == L2_IDLE) {
        PhoneFirstKey = 0;
        BSPOpenSpeaker();
    }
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
    if (LcdLedOffFlag != 0) {
        SetLcdLightStatus(1);
        LcdLedOffFlag--;
    } else {
        SetLcdLightStatus(0);
    }
}

// ---- maintenance ---------------------------------------------------------------------

void call_test_step()
{
    switch (call_test_state) {
    case 0:
        call_test_state = 1;
        break;
    case 1:
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, FXSCallPID);
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, CFGPID);
        call_test_state = 2;
        break;
    default:
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, FXSCallPID);
        send(EV_L2_KEY_SPEAKER, PHY_INFO{0, 0}, CFGPID);
        ++call_test_counts;
        zv_printf("######### It has done call test %d\n", call_test_counts);
        zv_syslog(kSyslogInfo, "######### It has done call test %d\n", call_test_counts);
        call_test_state = 0;
        break;
    }
}

void print_file(const char *path)
{
    std::FILE *f = host::fopen(path, "r");
    if (f == nullptr)
        return;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        zv_printf("%s", buf);
    std::fclose(f);
}

void phone_book_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int i = 0; i < kPhoneBookUrls; ++i) {
        const char *url = CfgGetPhoneBookURL(i);
        if (url == nullptr || url[0] == '\0')
            continue;
        char buffer[1024] = {};
        if (L2RemotePhoneBook(url, buffer) > 0) {
            print_file("/tmp/rpb.ram");
            zv_printf("\r\nRemotePhoneBookURL %d Success!!!!!!\n", i);
        }
    }
}

int channels_of(std::uint16_t type)
{
    switch (type) {
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
        return 2;
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return 4;
    case DEVICE_TYPE_FXS_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return 8;
    case DEVICE_TYPE_CHANNEL_UNIT_A:
    case DEVICE_TYPE_FXS_ADAPTER_1_A:
    case DEVICE_TYPE_FXS_ADAPTER_1_B:
    case DEVICE_TYPE_LIFELINE_ADAPTER_A:
    case DEVICE_TYPE_LIFELINE_ADAPTER_B:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_LINE_UNIT_2:
    case DEVICE_TYPE_LINE_UNIT_4:
        return 1;
    default:
        break;
    }
    if (between(type, DEVICE_TYPE_AUTO_ANSWER_PHONE, DEVICE_TYPE_PHONE_4LINE_D))
        return 1; // every phone, compact-phone and ring-LED-phone type
    return 0;
}

void clear_number(DTMFInfoStruct &n)
{
    n = DTMFInfoStruct{};
}

// Stopped, not only forgotten: a caller-ID or ring timer left running fires
// later into an idle line.
void line_timers_off(LineCallDataST &l)
{
    for (WORD16 *t : {&l.tid_Ring, &l.tid_DTMF, &l.tid_FSK, &l.tid_Ring_Rel, &l.tid_WaitRel, &l.tid_WaitCid,
                      &l.tid_DssDTMF, &l.tid_Hotline})
        l2::stop_timer(*t);
}

} // namespace

// ---- the scan ---------------------------------------------------------------------------

void PSTNStatusScan()
{
    if (PSTNCanScanFlag.load(std::memory_order_acquire) != 1)
        return;
    if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE && CfgGetWanIP() == 0)
        jct_flash_fast();
    FxsScanFlag++;
    LedPro10ms();
    ScanFXSLoopCurrent();
    const bool odd = (FxsScanFlag & 1u) != 0;
    switch (DeviceType) {
    case DEVICE_TYPE_EXPANSION_MODULE:
    case DEVICE_TYPE_AUTO_ANSWER_PHONE:
    case DEVICE_TYPE_RING_LED_PHONE_C:
        ProKeyState(0);
        break;
    case DEVICE_TYPE_CHANNEL_UNIT_B:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
        ProLineState(0);
        GetLineRingState(1);
        ScanFXOHookStatus_10ms(1);
        break;
    case DEVICE_TYPE_FXS_ADAPTER_1_A:
    case DEVICE_TYPE_FXS_ADAPTER_1_B:
        ScanPulseDN(0);
        ProLineState(0);
        break;
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
        ScanPulseDN(0);
        ScanPulseDN(1);
        ProLineState(0);
        ProLineState(1);
        break;
    case DEVICE_TYPE_LIFELINE_ADAPTER_A:
    case DEVICE_TYPE_LIFELINE_ADAPTER_B:
        if (GetLifeLineStatus() != 1) {
            ScanPulseDN(0);
            ProLineState(0);
        }
        GetLineRingState(0);
        break;
    case DEVICE_TYPE_FXS_GATEWAY_4:
        if (odd) {
            gateway_channel0();
            ProLineState(1);
        } else {
            ProLineState(2);
            ProLineState(3);
        }
        break;
    case DEVICE_TYPE_FXS_GATEWAY_8:
        // Only four channel records exist: channels 4..7 are skipped by the line scan.
        if (odd) {
            gateway_channel0();
            for (WORD16 c = 1; c <= 3; ++c)
                ProLineState(c);
        } else {
            for (WORD16 c = 4; c <= 7; ++c)
                ProLineState(c);
        }
        break;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        ProLineState(0);
        ProLineState(1);
        for (int c = 2; c <= 3; ++c) {
            GetLineRingState(c);
            ScanFXOHookStatus_10ms(static_cast<WORD16>(c));
        }
        break;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8: {
        WORD16 base = odd ? 0 : 2;
        ProLineState(base);
        ProLineState(static_cast<WORD16>(base + 1));
        for (int c = base + 4; c <= base + 5; ++c) {
            GetLineRingState(c);
            ScanFXOHookStatus_10ms(static_cast<WORD16>(c));
        }
        break;
    }
    default:
        if (is_multi_line_phone() || DeviceType == DEVICE_TYPE_CHANNEL_UNIT_A ||
            between(DeviceType, DEVICE_TYPE_LINE_UNIT_1_A, DEVICE_TYPE_LINE_UNIT_2) ||
            between(DeviceType, DEVICE_TYPE_COMPACT_PHONE_A, DEVICE_TYPE_COMPACT_PHONE_D) ||
            DeviceType == DEVICE_TYPE_LINE_UNIT_5 || DeviceType == DEVICE_TYPE_RING_LED_PHONE_A ||
            DeviceType == DEVICE_TYPE_RING_LED_PHONE_B) {
            ProLineState(0);
            ProKeyState(0);
        }
        break;
    }
}

void ProLineState(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ZIfChnST &z = ZIfChnState[Chn];
    // Only 0 and 1 are hook states: a failed read (255 in the low byte) skips the channel.
    const int s = GetLineHookStatus(Chn);
    if (s != 0 && s != 1)
        return;
    const auto sample = static_cast<WORD16>(s);
    if (sample != z.HookLastLineState) {
        z.CNT = 1;
        if (sample == 0)
            z.FlashCnt = 1;
        z.HookLastLineState = sample;
        return;
    }
    if (z.CNT == 0)
        return;
    z.CNT++;
    if (sample == 0)
        z.FlashCnt++;
    if (z.CNT != z.HookFlashMax10Ms)
        return;
    z.CNT = 0;
    if (sample != z.HookStableLineState) {
        z.FlashCnt = 0;
        set_stable(z, sample);
        if (sample == 1)
            report_off_hook(Chn);
        else
            report_on_hook(Chn);
        return;
    }
    if (z.HookStableLineState == 1 && z.FlashCnt > z.HookFlashMin10Ms) {
        send(EV_L2_FLASH, PHY_INFO{Chn, 0}, FXSCallPID);
        zv_printf("FXS Chn %d Flash\n", Chn);
        zv_syslog(kSyslogInfo, "Chn %d Flash", Chn);
        z.FlashCnt = 0;
    }
}

void ScanPulseDN(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS || PulseDnFlag[Chn] != 1)
        return;
    ZIfChnST &z = ZIfChnState[Chn];
    const int s = GetLinePulseStatus(Chn);
    if (s != 0 && s != 1)
        return;
    const bool closed = s == 1;
    switch (z.DniState) {
    case 1:
        if (closed) {
            z.DniOnAcc = 0;
            break;
        }
        z.DniOffAcc = 0;
        if (++z.DniOnAcc >= 4) {
            z.DniState = 3;
            z.DniPulse = 0;
            if (z.FirstDT == 0) {
                z.FirstDT = 1;
                L2StopTone(Chn, kDialToneTone);
            }
        }
        break;
    case 2:
        if (closed) {
            z.DniOnAcc = 0;
            if (++z.DniOffAcc >= 10) {
                z.DniState = 1;
                WORD16 digit = z.DniPulse == 10 ? 0 : z.DniPulse;
                send(EV_L2_PULSE_DIGIT, DTMFCodeStruct{{Chn, 0}, digit, 100}, FXSCallPID);
                zv_printf("Pulse Number-%d\n", digit);
            }
        } else {
            z.DniOffAcc = 0;
            if (++z.DniOnAcc >= 4)
                z.DniState = 3;
        }
        break;
    case 3:
        if (closed) {
            z.DniOnAcc = 0;
            if (++z.DniOffAcc >= 3) {
                z.DniPulse++;
                z.DniState = 2;
            }
        } else {
            z.DniOffAcc = 0;
            if (++z.DniOnAcc >= 9) {
                // Too long for a pulse: the start of an on-hook or a flash.
                z.HookLastLineState = 0;
                z.CNT = L2ChannelCount() >= 4 ? 4 : 9;
                ReqPulseDnUnDetect(Chn);
            }
        }
        break;
    default:
        break;
    }
}

void ProKeyState(WORD16 Chn)
{
    ZIfChnST &z = ZIfChnState[Chn < L2_CHANNELS ? Chn : 0];
    backlight();
    const auto key = static_cast<WORD16>(GetKeyState());
    if (key <= 11 && !dial_pad_down(Chn, key))
        return;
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
        KeyFactoryResetPro(z.CurKeyValue, z.Digit_cnt);
        report_key(Chn, z);
        key_reset(z);
        SetLcdLightStatus(1);
        LcdLedOffFlag = kLightHold;
        return;
    }
    if (key != z.CurKeyValue) {
        key_reset(z); // a second key cancels the held one unreported
        return;
    }
    z.Digit_cnt++;
    if (DtmfSendingFlag != 0 && key <= 11 && !locked())
        send(EV_CALL_KEY_SCAN, DTMFCodeStruct{{0, 0}, dtmf_code(key), 10}, L2CallCtlPID);
}

void KeyFactoryResetPro(WORD16 key, WORD16 held)
{
    // "555#": three presses of 5, then # held for more than 8 s.
    constexpr WORD16 kFirst = 5, kLast = 11;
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

void do_call_test()
{
    if (++call_test_10ms < 100)
        return;
    call_test_10ms = 0;
    if (++call_test_1s > 30)
        start_call_test = 1;
    if (start_call_test != 1)
        return;
    const int flag = CfgGetDoCallTestFlag(0);
    if (flag == 0)
        return;
    zv_printf("do_call_test: Flag:%d\n", flag);
    switch (flag) {
    case 1:
        call_test_step();
        return;
    case 2:
        phone_book_once();
        return;
    case 3:
        ReOpenPCM();
        break;
    case 4:
        restart_pcm_only();
        break;
    case 5:
        restart_20709();
        break;
    case 6:
        CfgSetTelnetEnable(1);
        break;
    case 7:
        CfgSetTelnetEnable(0);
        break;
    case 8:
        CfgSetFtpEnable(1);
        break;
    case 9:
        CfgSetFtpEnable(0);
        break;
    default:
        return;
    }
    CfgClearTestFlag(0);
}

void ReqPulseDnDetect(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ZIfChnState[Chn].ScanHookOrDN = 51;
    ZIfChnState[Chn].DniState = 1;
    ZIfChnState[Chn].FirstDT = 0;
    PulseDnFlag[Chn] = 1;
}

void ReqPulseDnUnDetect(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ZIfChnState[Chn].ScanHookOrDN = 50;
    ZIfChnState[Chn].FirstDT = 0;
    PulseDnFlag[Chn] = 255;
}

// ---- data ---------------------------------------------------------------------------------

int L2ChannelCount()
{
    return channels_of(DeviceType);
}

void IniZIfChnState(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ZIfChnST &z = ZIfChnState[Chn];
    z = ZIfChnST{};
    z.Chn = Chn;
    z.CurKeyValue = kNoKey;
    z.ScanHookOrDN = 50;
    // Channels of the larger devices are scanned every second tick.
    const int divisor = L2ChannelCount() < 4 ? 10 : 20;
    z.HookFlashMax10Ms = static_cast<WORD16>(CfgHookFlashMaxMs(Chn) / divisor);
    z.HookFlashMin10Ms = static_cast<WORD16>(CfgHookFlashMinMs(Chn) / divisor);
    PulseDnFlag[Chn] = 255;
}

void ChnCallDataInit(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ChnCallDataST &c = ChnCallData[Chn];
    c = ChnCallDataST{};
    c.Chn = Chn;
    c.LcmAid = -1;
    c.RingTermId = 0xFFFF;
    LineCallDataST &l = c.LineData[0];
    l.PhyInfo = PHY_INFO{Chn, 0};
    l.CallState = L2_IDLE;
    line_timers_off(l);
    PulseDnFlag[Chn] = 255;
}

void LineDataInit(WORD16 Chn, WORD16)
{
    if (Chn >= L2_CHANNELS)
        return;
    PhoneFirstKey = 1;
    L2DigitmapStop(Chn);
    L2StopTone(Chn, 32);
    LineCallDataST &l = ChnCallData[Chn].LineData[0];
    l.CallState = L2_IDLE;
    l.RingState = 0;
    l.ForwardFlag = 0;
    l.TranFlag = 0;
    l.First_DTMF = 0;
    l.HeadsetFlag = 0;
    line_timers_off(l);
    clear_number(l.DTMFInfo);
    clear_number(l.LcmDTMFInfo);
}

void FXSDataInit()
{
    for (auto &z : ZIfChnState)
        z = ZIfChnST{};
    for (auto &c : ChnCallData)
        c = ChnCallDataST{};
    for (auto *t : {FXOHookStatus, FxoCPCCounts, FxoLCDCounts, FXSLoopCurrentCounts})
        std::memset(t, 0, sizeof(WORD16) * L2_CHANNELS);
    ReqPlayDigitDtmfTone();
    const int n = L2ChannelCount();
    for (int c = 0; c < n && c < L2_CHANNELS; ++c) {
        IniZIfChnState(static_cast<WORD16>(c));
        ChnCallDataInit(static_cast<WORD16>(c));
        SetChnLedOff(c);
    }
}

WORD16 GetDtmfTimeOut10ms(WORD16 Chn)
{
    unsigned s = CfgGetNoKeyEntryTimeout(Chn);
    if (s > 64)
        s = 4;
    return static_cast<WORD16>(s * 100);
}

void FXSDisLoopCurrent(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    FXSLoopCurrentCounts[Chn] = static_cast<WORD16>(CfgBuffer.FXSCurrentDuration[Chn] / 10 + 1);
    BSPDisconnectCurrent(Chn);
}

void ScanFXSLoopCurrent()
{
    if (IsPhone == 1 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_8)
        return;
    for (int c = 0; c < PhyChnNums && c < L2_CHANNELS; ++c) {
        if (Fxs_or_Fxo[c] != 1 || FXSLoopCurrentCounts[c] == 0)
            continue;
        if (--FXSLoopCurrentCounts[c] == 0)
            BSPRestoreCurrent(c);
    }
}

void SendDtmfMsg2CallCallBack(WORD16 Chn, WORD16 digit, WORD16 duration)
{
    if (Chn >= L2_CHANNELS || Fxs_or_Fxo[Chn] != 1)
        return; // the FXO line process does not run in this build
    send(EV_L2_NET_DIGIT, DTMFCodeStruct{{Chn, 0}, digit, duration}, FXSCallPID);
}

WORD16 WebGetHookStatus(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return 0;
    if (Fxs_or_Fxo[Chn] == 1)
        return std::atomic_ref<WORD16>(ZIfChnState[Chn].HookStableLineState).load(std::memory_order_relaxed);
    return std::atomic_ref<WORD16>(FXOHookStatus[Chn]).load(std::memory_order_relaxed);
}

void ReqPlayDigitDtmfTone()
{
    PlayDigitDtmfToneFlag.store(1, std::memory_order_relaxed);
}
void ReqStopDigitDtmfTone()
{
    PlayDigitDtmfToneFlag.store(0, std::memory_order_relaxed);
}

int CallGetPhoneLockFlag()
{
    return L2KeyPadLockState() == 0 ? 0 : CfgGetPhoneLockFlag();
}

void ReportHookOnCallBack(WORD16 Chn)
{
    send(EV_L2_ONHOOK, PHY_INFO{Chn, 0}, FXSCallPID);
}

void ScanFXOHookStatus_10ms(WORD16) {}

void L2ScanResetForTest()
{
    PSTNCanScanFlag = 0;
    for (auto &z : ZIfChnState)
        z = ZIfChnST{};
    for (auto &c : ChnCallData)
        c = ChnCallDataST{};
    FxsScanFlag = 0;
    LcdLedOffFlag = 0;
    PhoneFirstKey = 1;
    PlayDigitDtmfToneFlag = 1;
    StopSendDial2Lcm = 0;
    call_test_10ms = call_test_1s = start_call_test = call_test_state = call_test_time = call_test_counts = 0;
}
