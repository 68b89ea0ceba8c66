// Do-not-disturb, the account's server kind and shared-line setting, and the
// release of a single-line device.
#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"

// Do-not-disturb lives in three places that SetDND writes together: this flag, the stored
// configuration and the DND field of at most the first eight accounts. ReqDND and CancelDND pass
// it on or off. At start, DNDIniPro reads the stored flag and replays it with phase 0, which skips
// the SIP feature events but still requests the action URL.
int DNDFlag = 0;

namespace
{

void SetDND(int on, int phase)
{
    DNDFlag = on;
    CfgSetDNDFlag(on);
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        AccountInfo[aid].DND = static_cast<uint16_t>(on);
    if (phase == 1)
        for (int aid = 0; aid < AidNums && aid < 8; ++aid)
            gCallPeers.SendFeatureCodeEvent2Sip(aid, 3);
    ActionURLReq(on == 1 ? 10 : 11, nullptr, nullptr, nullptr, nullptr, nullptr, -1);
}

} // namespace

void ReqDND(int phase)
{
    SetDND(1, phase);
}
void CancelDND(int phase)
{
    SetDND(0, phase);
}

void DNDIniPro()
{
    DNDFlag = CfgGetDNDFlag();
    // A stored value other than 1 counts as off and is written back as 0.
    if (DNDFlag == 1)
        ReqDND(0);
    else
        CancelDND(0);
}

int GetServerType(int aid)
{
    return aid >= 0 && aid < 4 ? CfgBuffer.SIPServerType[aid] : 0;
}
int GetShareLineFlag(int aid)
{
    return aid >= 0 && aid < 4 ? CfgBuffer.SharedLine[aid] : 0;
}

void SPhone_FXS_RelPro(CallCtlDataStruct *rec, uint16_t CurLine)
{
    // Goes out before CallDataInit, because it reads the channel and line from the same PhyInfo.
    CallSendPhy2L2(EV_L2_CALL_RELEASE, rec->PhyInfo.Chn, rec->PhyInfo.Line);
    CallDataInit(&rec->PhyInfo);
    rec->CallState = CS_STATE_IDLE;
    if (CurLine < CALL_MAX_LINE)
        rec->SaveState[CurLine] = CS_STATE_IDLE;
    if (CallIsSingleAccountPhone())
        CallSendEvent2Lcm(rec, CurLine, EV_LCM_CALL_RELEASED);
}
