// Call timers, the queries other subsystems make on the channel table, and
// the account and caller-ID choices of a line.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/DigitMap.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

uint16_t CallSetTimer(uint32_t counts, uint8_t timerNo, PHY_INFO user)
{
    const WORD32 extra = static_cast<WORD32>(user.Chn) | (static_cast<WORD32>(user.Line) << 16);
    const WORD32 id = EXTRA_SET_TIMER(counts, timerNo, extra);
    // The check is made on the wide id, before it is narrowed. An id of 0x10005 would otherwise be
    // stored as 5 and a later kill could stop a different timer.
    if (id == 0 || id > 0xFFFE) {
        zv_printf("CallCtl: Chn %d Line %d set timer %d fail\n", user.Chn, user.Line, timerNo);
        return CALL_NO_TIMER;
    }
    return static_cast<uint16_t>(id);
}

// Takes the stored id by reference and resets it, so a second kill does nothing. Zero is skipped
// as well, which covers a record that was only cleared to zeros.
void CallKillTimer(uint16_t &id)
{
    if (id != CALL_NO_TIMER && id != 0)
        EXTRA_KILL_TIMER(id);
    id = CALL_NO_TIMER;
}

namespace
{

void Kill(uint16_t &id)
{
    CallKillTimer(id);
}

} // namespace

void KillWaitDialTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_WaitDial);
}
void KillReSUBTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_ReSUB);
}
void KillStutterToneTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_StutterTone);
}
void KillCallWaitToneTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_CWTone);
}
void KillTrkRingRelTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_TrkRingRel);
}
void KillTrkRingThruDelayTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_TrkRingThruDelay);
}
void KillTrkDelayTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_TrkDelay);
}
void KillTrkSendDtmfTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_TrkSendDtmf);
}
void KillTrkVoiceDelayTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_TrkVoiceDelay);
}
void KillCallBusyToneTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_BusyTone);
}
void KillCallWaitingToneTimer(CallCtlDataStruct *rec)
{
    Kill(rec->tid_PhoneWaitTone);
}

void KillCallRingingTimer(CallCtlDataStruct *rec, uint16_t Line)
{
    if (Line < CALL_MAX_LINE)
        Kill(rec->tid_CWRing[Line]);
}

void KillSessionTimer(CallCtlDataStruct *rec, uint16_t Line)
{
    if (Line >= CALL_MAX_LINE)
        return;
    Kill(rec->tid_session[Line]);
    Kill(rec->tid_refresh[Line]);
}

// Turns seconds into counts of 10 ms with upper and lower limits. An expiry of 1800 s and a
// refresh of 900 s give 65500 and 60000, so the refresh still comes first; an expiry of 60 s is
// 6000 and is raised to 9000. Testing against 655 before multiplying keeps large settings from
// overflowing.
void CallSessionCounts(const SESSION_INFO &s, uint32_t *expire, uint32_t *refresh)
{
    uint32_t e = s.ExpireTime > 655 ? 65500u : s.ExpireTime * 100u;
    uint32_t r = s.FreshTime > 655 ? 60000u : s.FreshTime * 100u;
    *expire = e < 9000 ? 9000 : e;
    *refresh = r < 3000 ? 3000 : r;
}

void SetSessionTimer(CallCtlDataStruct *rec, uint16_t Line)
{
    if (Line >= CALL_MAX_LINE)
        return;
    uint32_t expire = 0;
    uint32_t refresh = 0;
    CallSessionCounts(rec->CallSetup[Line].SessionInfo, &expire, &refresh);
    // The old pair has to go before the new ids are stored, or it would run on with nothing left
    // to kill it by.
    KillSessionTimer(rec, Line);
    const PHY_INFO user{rec->PhyInfo.Chn, Line};
    rec->tid_session[Line] = CallSetTimer(expire, 7, user);
    rec->tid_refresh[Line] = CallSetTimer(refresh, 6, user);
}

uint32_t CallRingingCounts(int aid)
{
    // An account out of range falls back to account 0, so the table lookup below stays in bounds.
    if (aid < 0 || aid >= 8)
        aid = 0;
    // 32 bits: a 700 s setting must not wrap into the valid range.
    uint32_t ring = static_cast<uint32_t>(CfgGetRingTimeOut(aid)) * 100u;
    // Settings outside 10 to 300 s are replaced by 60 s, not moved to the nearest limit.
    if (ring < 1000 || ring > 30000)
        ring = 6000;
    const AccountInfoStruct &a = AccountInfo[aid];
    // This forward bit wins over both the ring time and RecordFlag. The delay is held between 6
    // and 60 s: a setting of 5 gives 500 and becomes 600.
    if ((a.CallForwardType & 4) != 0) {
        uint32_t delay = static_cast<uint32_t>(a.DELAY_CF_Rings) * 100u;
        return delay < 600 ? 600 : delay > 6000 ? 6000 : delay;
    }
    return a.RecordFlag != 0 ? 2000 : ring;
}

void SetRingingTimer(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line, int aid)
{
    if (Line >= CALL_MAX_LINE)
        return;
    rec->tid_CWRing[Line] = CallSetTimer(CallRingingCounts(aid), 3, PHY_INFO{Chn, Line});
}

void SetNSRingingTimer(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line)
{
    // A fixed 30 s, with no account setting consulted.
    if (Line < CALL_MAX_LINE)
        rec->tid_CWRing[Line] = CallSetTimer(3000, 3, PHY_INFO{Chn, Line});
}

// ---- Queries (other threads, no lock) ---------------------------------------------

int GetCallCtlState(uint16_t Chn)
{
    // The -1 for a bad channel equals no state the queries below look for, so they answer "no" for
    // it.
    return Chn < CALL_MAX_CHN ? CallCtlData[Chn].CallState : -1;
}

int CallCtlInRingState(uint16_t Chn)
{
    // Zero means ringing and -1 means not ringing, so the result can't be used as a truth value.
    return GetCallCtlState(Chn) == CS_STATE_RING ? 0 : -1;
}

int AllChnIsIdle()
{
    // Bounded by both the channels present and the table size. The answers are 1 and -1, both
    // non-zero, so callers must compare them.
    for (uint16_t chn = 0; chn < PhyChnNums && chn < CALL_MAX_CHN; ++chn)
        if (CallCtlData[chn].CallState != CS_STATE_IDLE)
            return -1;
    return 1;
}

int NeedDetectLifeLine(uint16_t Chn)
{
    const int s = GetCallCtlState(Chn);
    return s == CS_STATE_IDLE || s == CALLS_STATE_D_OUT || s == CALL_STATE_D_IN ? 1 : -1;
}

int PhoneIsTransfering()
{
    return CallCtlData[0].PhoneTransfer != 0 ? 1 : 0;
}

uint32_t GetTermIdFromCall(uint16_t Chn)
{
    if (Chn >= CALL_MAX_CHN)
        return 0;
    const uint16_t line = CallCtlData[Chn].CurLineIndex;
    return line < CALL_MAX_LINE ? static_cast<uint32_t>(CallCtlData[Chn].TermId[line]) : 0;
}

uint16_t L2GetIdleLine(int aid)
{
    return CSGetIdleLine(&CallCtlData[0], aid);
}

int GetCurrentLineId()
{
    return CallCtlData[0].CurLineIndex;
}

// ---- Account and caller-ID choice --------------------------------------------------

int OffHookGetSetLineAid(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line)
{
    // The channel number serves as the account unless the device is a multi-line phone or a
    // gateway channel. The choice is stored in the record, which GetCurSelectAid later reads for
    // phones.
    int aid = Chn;
    if (CallIsMultiLinePhone())
        aid = CallGetValideAid(Line);
    else if (CallIsFxsGatewayChn(Chn))
        aid = CfgGetFxsChn2Aid(Chn);
    rec->CurSelectAid = static_cast<uint16_t>(aid);
    if (Line < CALL_MAX_LINE)
        rec->Line2Aid[Line] = static_cast<uint16_t>(aid);
    return aid;
}

int GetCurSelectAid(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line)
{
    if (IsPhone == 1 && AidNums != 1)
        return Line < CALL_MAX_LINE ? rec->Line2Aid[Line] : 0;
    if (CallIsFxsGatewayChn(Chn))
        return CfgGetFxsChn2Aid(Chn);
    return Chn;
}

int GetBlockCallerIdFlag(CallCtlDataStruct *rec)
{
    // A per-call choice overrides the general setting in either direction: 5 lifts the block for
    // one call, 11 sets it for one call.
    if (rec->BlockCallerIdAll != 0)
        return rec->CallerIdPerCall == 5 ? 0 : 1;
    return rec->CallerIdPerCall == 11 ? 1 : 0;
}

// Feeds the number to the digit map one digit at a time, as if it were being dialled. The out
// buffer must hold DIGITMAP_NUMBER_SIZE bytes, since all of them are cleared.
int FxoPstnCallDialPlanPro(uint16_t Chn, const char *in, char *out, int len)
{
    if (in == nullptr || out == nullptr)
        return -1;
    std::memset(out, 0, DIGITMAP_NUMBER_SIZE);
    int result = 0;
    for (int i = 0; i < len && i < DIGITMAP_NUMBER_SIZE - 1 && in[i] != '\0'; ++i) {
        // The end is looked up anew each round, so the next digit still lands correctly if
        // DigitmapProReq has altered the text.
        const std::size_t n = std::strlen(out);
        out[n] = in[i];
        out[n + 1] = '\0';
        result = DigitmapProReq(Chn, static_cast<uint8_t>(in[i]), out);
        if (result == 1 || result == 3 || result == 254 || result == -1)
            break;
    }
    DigitmapProStop(Chn);
    // Results 3, 254 and -1 end the loop and count as failure; 1 ends it as success. If the digits
    // run out, 0 and 4 are accepted too, so an empty number returns 0 with an empty out.
    return result == 0 || result == 1 || result == 4 ? 0 : -1;
}
