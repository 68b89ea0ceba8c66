// Ringing with the caller-ID phases of analogue ports, and release.
#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

using namespace l2;

namespace
{

// The steps of the ring cadence. kFirstRing differs from kRinging only at its end, where some
// schemes also start the caller-ID timer.
enum : WORD16 { kFirstRing = 96, kRinging = 97, kSilent = 98 };

// Scheme 10 rings in 0.5 s steps until the line is picked up for caller ID.
WORD32 cadence(const LineCallDataST &line, WORD16 Chn, bool on)
{
    // Times are in units of 10 ms, so 50 is half a second. RingC_No grows once per ring and pause,
    // so the values 0 to 5 give six pairs, or 6 seconds, before the configured cadence takes over.
    if (IsPhone != 1 && CfgGetCallerIDScheme(Chn) == 10 && line.RingC_No <= 5)
        return 50;
    int c = CfgGetRingCadence(line.RingId, line.RingC_No, on ? 1 : 0);
    // A missing or zero cadence entry still becomes one tick; the cadence depends on each timer to
    // start the next step.
    return c > 0 ? static_cast<WORD32>(c) : 1;
}

void open_window(LineCallDataST &line, WORD16 Chn)
{
    // Gives the caller-ID transfer 1.3 seconds. Call control is told through EV_CALL_CID_PHASE
    // that it may send now.
    start_timer(line.tid_WaitCid, 130, 2, Chn);
    FXSCIDActive(Chn);
    PHY_INFO p{Chn, 0};
    to_call(EV_CALL_CID_PHASE, &p, sizeof p);
    zv_printf("Chn %d can rev CID\n", Chn);
}

} // namespace

void RingingReqPro(RingStruct *ring, ChnCallDataST *chn, LineCallDataST *line)
{
    BSPOpenRingSpeaker();
    const WORD16 Chn = chn->Chn;
    if (IsPhone == 1) {
        tone(Chn, 37);
        if (AidNums > 1)
            ReqLineLedFlash(ring->PhyInfo.Line, 2, 1);
        if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C) {
            ReqLineLedFlash(0, 2, 1);
            ReqLineLedFlash(1, 2, 1);
        } else if (DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE) {
            ReqLedRinging(Chn);
        }
        // A phone plays its ring as a tone and runs no cadence timer, so the id is marked as
        // unused.
        line->tid_Ring = 0xFFFF;
    } else {
        FXS_CID_StartPro(line, ring, Chn);
    }
    start_timer(line->tid_Ring_Rel, 12000, 4, WORD32(ring->PhyInfo.Line) << 16 | Chn);
}

void FXS_CID_StartPro(LineCallDataST *line, const RingStruct *ring, WORD16 Chn)
{
    const int scheme = CfgGetCallerIDScheme(Chn);
    zv_printf("FXS %d Req CID(Type %d) Show\n", Chn, scheme);
    // RingId has to be stored before the default branch below, where cadence() reads it to choose
    // the ring pattern.
    line->RingId = ring->RingId;
    line->CallState = L2_RING;
    // Schemes with a caller ID ahead of the ring begin with a signal and phase 1; the rest ring at
    // once. Until the first full ring, schemes 3, 7 and 9 take 15 + 20 + 130 ticks (1.65 s), 4 and
    // 8 take 50 + 50 + 130 (2.3 s), and 2 and 6 take 20 + 130 (1.5 s).
    switch (scheme) {
    case 3:
    case 7:
    case 9:
        line->CidPhase = 1;
        CtrlPolority(Chn, 1);
        start_timer(line->tid_WaitCid, 15, 2, Chn);
        break;
    case 4:
    case 8:
        line->CidPhase = 1;
        FXSRing(Chn);
        start_timer(line->tid_WaitCid, 50, 2, Chn);
        break;
    case 2:
    case 6:
        line->CidPhase = 1;
        L2PlayDTAS(Chn);
        start_timer(line->tid_WaitCid, 20, 2, Chn);
        break;
    default:
        line->RingC_No = 0;
        start_timer(line->tid_Ring, cadence(*line, Chn, true), 6, Chn);
        FXSRing(Chn);
        line->RingState = kFirstRing;
        break;
    }
}

void CID_StartFirstRing(LineCallDataST *line, WORD16 Chn)
{
    // Reset before cadence() is called, since the index selects the duration of this very ring.
    line->RingC_No = 0;
    start_timer(line->tid_Ring, cadence(*line, Chn, true), 6, Chn);
    line->RingState = kFirstRing;
    FXSRing(Chn);
}

void FXS_CID_Phase_Pro(LineCallDataST *line, WORD16 Chn)
{
    const int scheme = CfgGetCallerIDScheme(Chn);
    // Each call moves the line one phase on. Every step but the last restarts tid_WaitCid; the
    // last sets the phase back to 0 and begins the ring, so a late call finds no matching phase
    // and changes nothing.
    const WORD16 phase = line->CidPhase;
    switch (scheme) {
    case 3:
    case 7:
    case 9:
        if (phase == 1) {
            L2PlayDTAS(Chn);
            start_timer(line->tid_WaitCid, 20, 2, Chn);
            line->CidPhase = 2;
        } else if (phase == 2) {
            line->CidPhase = 3;
            open_window(*line, Chn);
        } else if (phase == 3) {
            line->CidPhase = 0;
            // Undoes the polarity change made by FXS_CID_StartPro, before the ring voltage is
            // applied.
            CtrlPolority(Chn, 0);
            CID_StartFirstRing(line, Chn);
        }
        break;
    case 4:
    case 8:
        if (phase == 1) {
            FXSStopRing(Chn);
            start_timer(line->tid_WaitCid, 50, 2, Chn);
            line->CidPhase = 2;
        } else if (phase == 2) {
            line->CidPhase = 3;
            open_window(*line, Chn);
        } else if (phase == 3) {
            line->CidPhase = 0;
            CID_StartFirstRing(line, Chn);
        }
        break;
    case 2:
    case 6:
        if (phase == 1) {
            line->CidPhase = 2;
            open_window(*line, Chn);
        } else if (phase == 2) {
            line->CidPhase = 0;
            CID_StartFirstRing(line, Chn);
        }
        break;
    default:
        break;
    }
}

void RingCadenceStep(LineCallDataST *line, WORD16 Chn)
{
    // The old id is dropped first. If RingState matches no case, as after a forced release, which
    // sets it to 0, no timer is started and the cadence ends.
    line->tid_Ring = 0xFFFF;
    switch (line->RingState) {
    case kRinging:
        start_timer(line->tid_Ring, cadence(*line, Chn, false), 6, Chn);
        FXSStopRing(Chn);
        line->RingState = kSilent;
        break;
    case kSilent:
        // Counted at the end of the pause, so a ring and the pause after it use the same cadence
        // index.
        line->RingC_No += 1;
        start_timer(line->tid_Ring, cadence(*line, Chn, true), 6, Chn);
        BSPOpenRingSpeaker();
        FXSRing(Chn);
        line->RingState = kRinging;
        break;
    case kFirstRing: {
        start_timer(line->tid_Ring, cadence(*line, Chn, false), 6, Chn);
        const int scheme = CfgGetCallerIDScheme(Chn);
        // These schemes send the caller ID between the first and second ring, 0.9 seconds into the
        // pause. The schemes that opened a window before ringing are left out, so it is not sent
        // twice.
        if (IsPhone != 1 && (scheme == 0 || scheme == 1 || scheme == 5))
            start_timer(line->tid_FSK, 90, 7, Chn); // caller ID in the first pause
        FXSStopRing(Chn);
        line->RingState = kSilent;
        break;
    }
    default:
        break;
    }
}

void RingLeafKillTimer(LineCallDataST *line)
{
    stop_timer(line->tid_Ring);
    stop_timer(line->tid_FSK);
    stop_timer(line->tid_WaitCid);
    stop_timer(line->tid_Ring_Rel);
}

void L2CallReleasePro(ChnCallDataST *chn, LineCallDataST *line)
{
    // Stopped ahead of LineDataInit, while the record still holds the ids of the running timers.
    // The ring timers are not among them; RingLeafKillTimer stops those.
    stop_timer(line->tid_WaitRel);
    stop_timer(line->tid_DTMF);
    stop_timer(line->tid_Hotline);
    BSPMuteAll();
    LineDataInit(chn->Chn, 0);
    ReqPulseDnUnDetect(chn->Chn);
    line->CallState = L2_IDLE;
    chn->DTMFLine = 0;
    chn->CurAid = 0;
    chn->CurActiveLine = 0;
    chn->DssDTMFIndex = 0;
    zv_printf("L2Call receive NormalReleaseEvent, release\n");
    zv_syslog(kSyslogInfo, "L2Call receive NormalReleaseEvent, release\n");
}

void ZIfCallForceRelLeaf(ChnCallDataST *chn, LineCallDataST *line)
{
    const WORD16 Chn = chn->Chn;
    FXSStopRing(Chn);
    if (IsPhone == 1) {
        L2StopRingTone(chn->RingTermId);
        chn->RingTermId = 0xFFFF;
    }
    stop_tone(Chn, 32);
    line->CallState = L2_IDLE;
    line->RingState = 0;
    // A forced release can arrive in any call state, so all timers of the line are stopped, those
    // of ringing and of dialling alike.
    for (WORD16 *t : {&line->tid_DTMF, &line->tid_Hotline, &line->tid_WaitRel, &line->tid_Ring,
                      &line->tid_Ring_Rel, &line->tid_FSK, &line->tid_WaitCid})
        stop_timer(*t);
    line->First_DTMF = 0;
    line->ForwardFlag = 0;
    line->TranFlag = 0;
    clear_numbers(*line);
    ReqPlayDigitDtmfTone();
}
