/*
 * Supplies placeholder bodies for call states and call steps, so that code which refers to them
 * links and leaves a trace in the log when it runs. The state handlers come from one macro: they
 * print the channel, the current line and the event, and leave the call record unchanged. The
 * plain step functions print their own name, and those with a result return -1.
 * ReportDCNEvent2Call is different, as it does real work by posting a fax event to the call task.
 */
#include "Call/CallStubs.h"

#include <cstdio>
#include <cstring>

#include "Call/CallPeers.h"
#include "Global/build_profile.h"
#include "RTOS/midware/zv_log.h"

namespace
{

// The log line is the only effect, so a caller of a void stub gets no sign that nothing was done.
void Unbuilt(const char *name)
{
    zv_printf("CallCtl: %s is not built yet\n", name);
}

void Unprocessed(const CallCtlDataStruct *rec, uint16_t event, const char *state)
{
    zv_printf("CallCtl: Chn %d Line %d rev unprocess event 0x%x in %s\n", rec->PhyInfo.Chn,
              static_cast<int>(rec->CurLineIndex), event, state);
}

} // namespace

// The message pointer is left unnamed because no handler reads it. The state text is used for the
// log alone and need not match the function name.
#define CALL_STATE_STUB(fn, state)                                                                           \
    void fn(BYTE *, CallCtlDataStruct *rec, uint16_t event)                                                  \
    {                                                                                                        \
        Unprocessed(rec, event, state);                                                                      \
    }

CALL_STATE_STUB(CallStateNSWaitLeaf, "CALLS_STATE_NS_WAIT")
CALL_STATE_STUB(CallStateNSInitateLeaf, "CALLS_STATE_NS_INITIATE")
CALL_STATE_STUB(CallStateNSTalkLeaf, "CS_STATE_NS_TALK")
CALL_STATE_STUB(CallStateNSEndLeaf, "CS_STATE_NS_END")
CALL_STATE_STUB(CallStateNSCWLeaf, "CALL_STATE_NS_CW")
CALL_STATE_STUB(CallStateNSBTRLeaf, "CS_STATE_NS_BTR")
CALL_STATE_STUB(CallStateConferenceLeaf, "CS_STATE_CONF")
CALL_STATE_STUB(IVRCfgProFSM, "CALL_STATE_IVR_MENU")
CALL_STATE_STUB(CallStateConfHoldLeaf, "CALLS_STATE_CONF_HOLD")
CALL_STATE_STUB(CallStateLifeOutLeaf, "CALLS_STATE_D_OUT")
CALL_STATE_STUB(CallStateLifeInLeaf, "CALL_STATE_D_IN")
CALL_STATE_STUB(CallStateSelfCallOutLeaf, "CS_STATE_SELF_CALL_OUT")
CALL_STATE_STUB(CallStateSelfCallRingLeaf, "CS_STATE_SELF_CALL_RING")
CALL_STATE_STUB(CallStateSelfCallTalkLeaf, "CS_STATE_SELF_CALL_TALK")

void XFxoNewCallInPro(BYTE *, uint16_t)
{
    Unbuilt("XFxoNewCallInPro");
}
int CSUpdateTrkChn(BYTE *, uint16_t, int, int)
{
    Unbuilt("CSUpdateTrkChn");
    return -1;
}
int XFxsNewCallInPrePro(BYTE *)
{
    Unbuilt("XFxsNewCallInPrePro");
    return -1;
}
int CSUpdateFxsChn(BYTE *, uint16_t, int)
{
    Unbuilt("CSUpdateFxsChn");
    return -1;
}

void TalkLeafTranConfPro(CallCtlDataStruct *, uint16_t)
{
    Unbuilt("TalkLeafTranConfPro");
}
void HoldLeafTranPro(CallCtlDataStruct *)
{
    Unbuilt("HoldLeafTranPro");
}
void CallWaitToneTimerPro(CallCtlDataStruct *)
{
    Unbuilt("CallWaitToneTimerPro");
}
void IdleLeafTrkOutPro(const P_CS_SETUP_Struct *, CallCtlDataStruct *, uint16_t, int)
{
    Unbuilt("IdleLeafTrkOutPro");
}
void FxsDirct2FxoPro(CallCtlDataStruct *)
{
    Unbuilt("FxsDirct2FxoPro");
}
void CallCtlSelfCallOutPro(CallCtlDataStruct *, uint16_t)
{
    Unbuilt("CallCtlSelfCallOutPro");
}
void ReqEnterIVRCfg(CallCtlDataStruct *)
{
    Unbuilt("ReqEnterIVRCfg");
}

void ReportDCNEvent2Call(uint16_t Chn)
{
    // The caller knows just the channel, so the line is always given as 0.
    const PHY_INFO phy{Chn, 0};
    CallPostMsg(EV_CALL_FAX_DCN, &phy, sizeof phy, CallPID);
}
