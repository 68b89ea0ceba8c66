// The scan's channel and line records: set up, reset, and read by the web
// pages and the line process.
#include "PSTN/l2_scan.h"

#include <cstring>

#include "BSP/board.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan_parts.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

using namespace l2scan;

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
    // Both ends count, and the test relies on the phone types having consecutive numbers between
    // these two constants. A type matched neither here nor in the switch gets 0 channels.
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

int L2ChannelCount()
{
    return channels_of(DeviceType);
}

void IniZIfChnState(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    ZIfChnST &z = ZIfChnState[Chn];
    // The whole record is cleared first, so the fields with a start value other than zero must be
    // set after this line.
    z = ZIfChnST{};
    z.Chn = Chn;
    z.CurKeyValue = kNoKey;
    z.ScanHookOrDN = 50;
    // Channels of the larger devices are scanned every second tick.
    const int divisor = L2ChannelCount() < 4 ? 10 : 20;
    // Turns milliseconds into scans, dropping the remainder: a limit of 500 ms becomes 50 scans
    // with divisor 10, and 25 with divisor 20.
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

// Resets only the fields named below in the first line record, and unlike ChnCallDataInit does not
// wipe the whole record, so everything else in it keeps its value. The second argument is ignored.
void LineDataInit(WORD16 Chn, WORD16)
{
    if (Chn >= L2_CHANNELS)
        return;
    // Arms dial_pad_down again, so the next dial-pad key on an idle line opens the speaker.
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
    // Inside the loop each table is only a pointer, so the size has to come from L2_CHANNELS;
    // sizeof on the pointed-to value would clear a single entry.
    for (auto *t : {FXOHookStatus, FxoCPCCounts, FxoLCDCounts, FXSLoopCurrentCounts})
        std::memset(t, 0, sizeof(WORD16) * L2_CHANNELS);
    // Key tones start switched on; dial_pad_down reads this flag before it plays one.
    ReqPlayDigitDtmfTone();
    const int n = L2ChannelCount();
    // Both limits are needed: a device type can report 8 channels while the tables hold
    // L2_CHANNELS, which is 4.
    for (int c = 0; c < n && c < L2_CHANNELS; ++c) {
        IniZIfChnState(static_cast<WORD16>(c));
        ChnCallDataInit(static_cast<WORD16>(c));
        SetChnLedOff(c);
    }
}

WORD16 GetDtmfTimeOut10ms(WORD16 Chn)
{
    // Seconds become 10 ms ticks. A setting of 64 gives 6400 ticks, while 65 or more falls back to
    // 4 seconds, or 400 ticks. Zero is passed through as 0.
    unsigned s = CfgGetNoKeyEntryTimeout(Chn);
    if (s > 64)
        s = 4;
    return static_cast<WORD16>(s * 100);
}

void FXSDisLoopCurrent(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    // The count starts the cut that ScanFXSLoopCurrent ends. A duration of 500 ms gives 500 / 10 +
    // 1 = 51 counts. The added one keeps a duration below 10 ms from giving 0, which that function
    // reads as no cut running, so the current would never be restored.
    FXSLoopCurrentCounts[Chn] = static_cast<WORD16>(CfgBuffer.FXSCurrentDuration[Chn] / 10 + 1);
    BSPDisconnectCurrent(Chn);
}

void ScanFXSLoopCurrent()
{
    if (IsPhone == 1 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_8)
        return;
    for (int c = 0; c < PhyChnNums && c < L2_CHANNELS; ++c) {
        // Channels that are not FXS, and those with no cut in progress, are left alone. Skipping 0
        // also keeps the unsigned count from wrapping round on the decrement below.
        if (Fxs_or_Fxo[c] != 1 || FXSLoopCurrentCounts[c] == 0)
            continue;
        // Restores the current once, on the call where the count reaches 0; later calls skip the
        // channel until FXSDisLoopCurrent loads a new count.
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
    // The web pages read while the scan may be writing, so the value is loaded atomically. Relaxed
    // order is enough for one independent value, but says nothing about the other fields of the
    // record.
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
    // The configured lock flag counts only while the keypad lock state is not 0. locked() then
    // treats the values 1 and 4 as locked, so other values pass through here without blocking
    // keys.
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
