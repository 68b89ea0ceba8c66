// Small steps every call state uses.
#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// A line out of range still moves CallState; only the per-line copies are left alone. Callers can
// therefore pass an invalid line without writing past the arrays.
void CallSetState(CallCtlDataStruct *rec, uint16_t line, uint16_t state)
{
    rec->CallState = state;
    if (line < CALL_MAX_LINE)
        rec->SaveState[line] = rec->LineCSState[line] = state;
}

void CallReleaseTerm(CallCtlDataStruct *rec, uint16_t line)
{
    // The DSP is stopped by channel, so this step runs even for an invalid line; the two
    // termination steps need a valid index into TermId.
    CallMedia::MSDspStopSendRev(rec->PhyInfo.Chn);
    if (line >= CALL_MAX_LINE)
        return;
    CallMedia::MSTermReqDisConnectDsp(rec->TermId[line]);
    CallMedia::MSTermSetDefaultMedia(rec->TermId[line]);
}

// Sets CallState and SaveState but leaves LineCSState as it was, unlike CallSetState, then tells
// the L2 side that the line is idle.
void CallLineIdle(CallCtlDataStruct *rec, uint16_t line)
{
    rec->CallState = CALL_STATE_WAIT_ONHOOK;
    if (line < CALL_MAX_LINE)
        rec->SaveState[line] = CALL_STATE_WAIT_ONHOOK;
    CallSendPhy2L2(EV_L2_CALL_IDLE, rec->PhyInfo.Chn, line);
}

void CallSingleReleaseOrIdle(CallCtlDataStruct *rec, uint16_t line)
{
    if (CallIsSingleAccountPhone() && CfgGetOffSpeakerDisFlag(0) == 1)
        SPhone_FXS_RelPro(rec, line);
    else
        CallLineIdle(rec, line);
}

// Returns the lowest matching line. CallStartSetup fills SipInfo fields with -1 when there is no
// call, so -1 is refused first; otherwise it could match an unused line.
int CallLineOfCid(const CallCtlDataStruct *rec, int32_t cid)
{
    if (cid == -1)
        return -1;
    for (int line = 0; line < CALL_MAX_LINE; ++line)
        if (rec->CallSetup[line].SipInfo.cid == cid)
            return line;
    return -1;
}

int CallLineOfDid(const CallCtlDataStruct *rec, int32_t did)
{
    if (did == -1)
        return -1;
    for (int line = 0; line < CALL_MAX_LINE; ++line)
        if (rec->CallSetup[line].SipInfo.did == did)
            return line;
    return -1;
}

void CallSendInitiate(CallCtlDataStruct *rec, uint16_t line, uint16_t flag)
{
    InitiateStruct init{};
    init.PhyInfo = rec->PhyInfo;
    init.InitiateFlag = flag;
    init.CurLine = line;
    init.CurAid = line < CALL_MAX_LINE ? rec->Line2Aid[line] : 0;
    CallSendMsg(EV_L2_CALL_INITIATE, &init, sizeof init, FXSCallPID);
}

// CurLineIndex must be below CALL_MAX_LINE, since TermId is indexed without a check. A new SRTP
// key is made before the local media is read, so keep that order.
void CallStartSetup(CallCtlDataStruct *rec, CS_P_SETUP_Struct *cs, int aid, bool newKey)
{
    const uint16_t line = rec->CurLineIndex;
    std::memset(cs, 0, sizeof *cs);
    cs->PhyInfo = {rec->PhyInfo.Chn, line};
    cs->SipInfo = {-1, -1, -1, aid};
    if (newKey)
        CallMedia::MSCreateNewSrtpKey(rec->TermId[line]);
    cs->MediaInfo = CallLocalMedia(rec->TermId[line], aid);
    cs->MediaInfo.AudioType = 0;
    cs->MediaInfo.Direct = 3;
}

void CallUnprocessed(const CallCtlDataStruct *rec, uint16_t event, const char *what)
{
    zv_printf("CallCtl: Chn %d Line %d rev unprocess event 0x%x in %s\n", rec->PhyInfo.Chn,
              static_cast<int>(rec->CurLineIndex), event, what);
}

void CallUnprocessedEd(const CallCtlDataStruct *rec, uint16_t event, const char *what)
{
    zv_printf("CallCtl: Chn %d Line %d rev unprocessed event 0x%x in %s\n", rec->PhyInfo.Chn,
              static_cast<int>(rec->CurLineIndex), event, what);
}

// Copies at most the smaller of cap - 1 and max characters and always terminates when dst has
// room: cap 8 and max 4 turn "12345" into "1234". A null src gives an empty text.
void CallCopyText(char *dst, std::size_t cap, const char *src, std::size_t max)
{
    if (dst == nullptr || cap == 0)
        return;
    dst[0] = '\0';
    if (src == nullptr)
        return;
    std::size_t n = strnlen(src, cap - 1);
    if (n > max)
        n = max;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Overwrites tid_WaitDial without killing the timer it named; KillWaitDialTimer must come first if
// one is running.
void CallArmWaitDial(CallCtlDataStruct *rec, uint32_t counts)
{
    rec->tid_WaitDial = CallSetTimer(counts, 5, PHY_INFO{rec->PhyInfo.Chn, rec->CurLineIndex});
}
