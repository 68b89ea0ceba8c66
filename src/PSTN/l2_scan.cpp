/*
 * Samples the hook, ring and key inputs and turns them into events for the line process.
 * PSTNStatusScan is the periodic entry; it does nothing until PSTNCanScanFlag is 1, then chooses
 * by device type which channels and inputs to sample. ProLineState filters hook samples into
 * off-hook, on-hook and flash events, while ScanPulseDN counts loop interruptions as dialled
 * digits and hands an overlong one over to it. Both keep their counters per channel in
 * ZIfChnState, so durations are counted in samples of that channel. The shared line data and
 * process ids are defined here too.
 */
#include "PSTN/l2_scan.h"

#include "BSP/board.h"
#include "Cfg/cfg_network.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_scan_parts.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

ZIfChnST ZIfChnState[L2_CHANNELS];
ChnCallDataST ChnCallData[L2_CHANNELS];
// Pulse scanning runs on a channel only while its entry is 1; ReqPulseDnUnDetect stores 255.
WORD16 PulseDnFlag[L2_CHANNELS];
WORD16 FXOHookStatus[L2_CHANNELS], FxoCPCCounts[L2_CHANNELS], FxoLCDCounts[L2_CHANNELS];
WORD16 FXSLoopCurrentCounts[L2_CHANNELS];

std::atomic<int> PSTNCanScanFlag{0};
// Counts the scans; its lowest bit tells which half of a gateway's channels is due.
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

using namespace l2scan;

constexpr WORD16 kDialToneTone = 31;

// ---- hook --------------------------------------------------------------------------

void report_off_hook(WORD16 chn)
{
    // On a locked phone the line process hears nothing of the lifted handset. The process behind
    // CFGPID gets a speaker key instead, and the channel LED stays as it was.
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
    // Sent whether or not the phone is locked, unlike the off-hook report.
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
    // Atomic because the stable state may be read from another thread. The relaxed order covers
    // this value alone and publishes no other field of the record.
    std::atomic_ref<WORD16>(z.HookStableLineState).store(v, std::memory_order_relaxed);
}

// Channel 0 of the FXS gateways: behind a life-line relay on sub types 2 and 4.
void gateway_channel0()
{
    if (DevSubType == 2 || DevSubType == 4) {
        // The ring state is read in either case, but hook samples are taken only while the
        // life-line status is not 1.
        GetLineRingState(0);
        if (GetLifeLineStatus() != 1)
            ProLineState(0);
        return;
    }
    ProLineState(0);
}
} // namespace

// ---- the scan ---------------------------------------------------------------------------

void PSTNStatusScan()
{
    // The acquire pairs with the release in FXSCallPro, so the channel data is initialised before
    // the first sample is processed.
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
            // Pulses come before the hook, so an overlong opening found here is carried on by
            // ProLineState in the same scan.
            ScanPulseDN(0);
            ProLineState(0);
        }
        GetLineRingState(0);
        break;
    case DEVICE_TYPE_FXS_GATEWAY_4:
        // Half of the channels are due per scan, so each is sampled every second time and the same
        // sample count lasts twice as long.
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
    // Any change restarts the count, so contact bounce never reaches the limit. FlashCnt restarts
    // only when the loop opens and thus keeps the length of the last opening.
    if (sample != z.HookLastLineState) {
        z.CNT = 1;
        if (sample == 0)
            z.FlashCnt = 1;
        z.HookLastLineState = sample;
        return;
    }
    // A count of 0 means the level has settled and been judged; nothing happens until the next
    // change.
    if (z.CNT == 0)
        return;
    z.CNT++;
    if (sample == 0)
        z.FlashCnt++;
    // With a limit of 60 and a minimum of 10, an opening of 20 samples followed by 60 closed ones
    // is a flash, while 60 open samples in a row are an on-hook.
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
    // The line has settled back at its old state. Only an off-hook line can flash, and openings up
    // to the minimum count as bounce.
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
    // DniOnAcc counts samples with the loop open, DniOffAcc those with it closed. State 1 waits
    // for a digit, state 3 is inside an interruption, state 2 in the gap after one.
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
        // Four open samples in a row start a digit. DniOnAcc is not cleared on the way into state
        // 3, so the limit of 9 there counts from the first open sample.
        if (++z.DniOnAcc >= 4) {
            z.DniState = 3;
            z.DniPulse = 0;
            // The dial tone is stopped once, at the first interruption after ReqPulseDnDetect.
            if (z.FirstDT == 0) {
                z.FirstDT = 1;
                L2StopTone(Chn, kDialToneTone);
            }
        }
        break;
    case 2:
        if (closed) {
            z.DniOnAcc = 0;
            // The three samples that ended the pulse count towards these ten. A longer gap closes
            // the digit: three pulses give 3, ten pulses give 0.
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
                // Credits the hook filter with the open time already seen. With HookLastLineState
                // at 0 the next open sample is no change, so ProLineState counts on from here
                // instead of starting again at 1.
                z.CNT = L2ChannelCount() >= 4 ? 4 : 9;
                ReqPulseDnUnDetect(Chn);
            }
        }
        break;
    default:
        break;
    }
}

void ReqPulseDnDetect(WORD16 Chn)
{
    if (Chn >= L2_CHANNELS)
        return;
    // Begins in the waiting state and re-arms the dial-tone stop. Scanning then runs until
    // ReqPulseDnUnDetect, which an overlong opening or a call release triggers.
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
