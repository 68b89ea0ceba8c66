#include "Call/CallPeers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "Cfg/cfg_account.h"
#include "Global/absent_engines.h"

PID SIPProPID = {0, ROS_NULL_PNO};
int MultiKeyState[216];

namespace
{

uint32_t NoTid(uint16_t, uint16_t)
{
    return 0;
}
void NoTerm(const MSAddTermStruct *, MSAddTermAckStruct *ack)
{
    ack->Result = 1;
    ack->tid = 0;
}
int NoMediaOut(uint32_t, MEDIA_INFO *, int)
{
    return -1;
}
int NoMediaIn(uint32_t, const MEDIA_INFO *)
{
    return -1;
}
int NoConnect(uint16_t, uint32_t, const MEDIA_INFO *)
{
    return -1;
}
int NoTidOp(uint32_t)
{
    return 0;
}
int NoChnOp(uint16_t)
{
    return 0;
}
void NoChnVoid(uint16_t) {}
uint16_t NoPeerChn(uint16_t)
{
    return 0xFFFF;
}
int NoChnPair(uint16_t, uint16_t)
{
    return 0;
}
int NoTone(uint16_t, uint16_t)
{
    return 0;
}
int NoRing(uint32_t, const uint16_t *)
{
    return -1;
}
int NoRingIndex()
{
    return 0;
}
int NoDigit(uint16_t, uint16_t, uint16_t)
{
    return 0;
}
void No2833(const ReqSendDTMFStruct *, SendDTMFAckStruct *ack)
{
    ack->Result = -1;
}
int NoSending2833(uint32_t, uint16_t, uint16_t, int)
{
    return -1;
}
void NoDcn(uint16_t, int) {}
int NoCid(uint16_t, const PlayFskReqStruct *, int)
{
    return 0;
}
void NoGroup(MSConfReqGroupAckStruct *ack)
{
    ack->Group = 0;
    ack->Result = -1;
}
void NoGroupChn(uint16_t, uint16_t) {}
void NoGroupTerm(const MSConfGroupAddTermReqStruct *, int32_t *result)
{
    *result = -1;
}
void NoGroupIdle(uint16_t) {}
void NoPolarity(uint16_t, int) {}
void NoFlag(int) {}
void NoLed(int, int) {}
void NoLedFlash(int, int, int) {}
void NoVoid() {}

int RegStatusOfAccount(int aid)
{
    return aid >= 0 && aid < 8 ? AccountInfo[aid].RegStatus : 0;
}
int NoMwi(int)
{
    return 0;
}
int NoVoiceMail()
{
    return -1;
}
int NoFeatureCode(int, int)
{
    return -1;
}
const char *NoBlfList(int)
{
    return nullptr;
}
int NoHttp(const char *, uint32_t, uint16_t, const char *, char *)
{
    return -1;
}
int NoCallItem(int, TActionURLAddItem *)
{
    return -1;
}

} // namespace

CallMediaServices CallMediaStandIns()
{
    return CallMediaServices{
        .MSTermIdGet = NoTid,
        .MSAddTermCallBack = NoTerm,
        .MSTermGetLocalMediaInfo = NoMediaOut,
        .MSTermSetLocalMediaInfo = NoMediaIn,
        .MSTermReqConnectDsp = NoConnect,
        .MSTermReqDisConnectDsp = NoTidOp,
        .MSTermSetDefaultMedia = NoTidOp,
        .MSCreateNewSrtpKey = NoTidOp,
        .MSDspSetSendRev = NoChnOp,
        .MSDspStopSendRev = NoChnOp,
        .MSDspStartSend = NoChnOp,
        .MSDspStopSend = NoChnOp,
        .MSDspSetOnlyRev = NoChnOp,
        .MSDspSetOnlySend = NoChnOp,
        .MSDspSetT38SendRev = NoChnOp,
        .MSDspDisableEC = NoChnOp,
        .InitMediaCallData = NoChnVoid,
        .ChnDeSwitch = NoChnVoid,
        ._GetPeerChn = NoPeerChn,
        .ReqTDMSwitch = NoChnPair,
        .ReqTDMDeSwitch = NoChnPair,
        .MSDspReqPlayTone = NoTone,
        .MSDspReqStopTone = NoTone,
        .MSDspReqPlayDTAS = NoChnOp,
        .MSReqPlayRingTone = NoRing,
        .MSReqStopRingTone = NoTidOp,
        .MSGetMaxLoadedRingIndex = NoRingIndex,
        .MSReqPlayCfgTone = NoRing,
        .MSReqStopCfgTone = NoTidOp,
        .MSDspReqPlayDTMFTone = NoDigit,
        .MSDspReqPlayDTMFTone2Net = NoDigit,
        .MSReqSend2833CallBack = No2833,
        .MSSending2833CallBack = NoSending2833,
        .MSDspReqDTMFDetect = NoChnOp,
        .MSDspReqDTMFUnDetect = NoChnOp,
        .MSDTMFReport2CallReq = NoTidOp,
        .MSDspReqFaxToneDetect = NoChnOp,
        .SetDetectDCNFlag = NoDcn,
        .MSDspReqShowCID = NoCid,
        .MSConfGroupReq = NoGroup,
        .SetConfGroupDspChn = NoGroupChn,
        .MSConfGroupAddDspChn = NoGroupChn,
        .MSConfGroupAddTermReq = NoGroupTerm,
        .MSConfGroupIdle = NoGroupIdle,
        .MSModifyTermCallBack = [](const MSModifyTermStruct *, MSModifyTermAckStruct *a) { a->Result = 1; },
        .MSPlayToneCallBack = [](const PLAYTONE *, PLAYTONEACK *a) { a->Result = 1; },
        .CtrlPolority = NoPolarity,
        .SetMuteLight = NoFlag,
        .SetLineLedStatus = NoLed,
        .ReqLineLedFlash = NoLedFlash,
        .StopLineLedFlash = NoFlag,
        .BSPOpenSpeaker = NoVoid,
        .BSPOpenRingSpeaker = NoVoid,
        .SRTPIconLight = NoFlag,
    };
}

CallPeerServices CallPeerStandIns()
{
    return CallPeerServices{
        .GetAccountRegStatus = RegStatusOfAccount,
        .GetMWIFlag = NoMwi,
        .HaveVoiceMail = NoVoiceMail,
        .SendFeatureCodeEvent2Sip = NoFeatureCode,
        .GetBLFListKeyValue = NoBlfList,
        .ParseSerPathPtr = ::ParseSerPathPtr,
        .HTTPCRecordURL = NoHttp,
        .GetActionURLAddItem = NoCallItem,
        .FXOConnectStatus = ::FXOConnectStatus,
        .FXOLoopCurrent = ::FXOLoopCurrent,
        .HaveRevDTMF = [](uint16_t, uint16_t) { return 0; },
        .SendForwardFlag2LCM = [](int) {},
    };
}

CallMediaServices gCallMedia = CallMediaStandIns();
HOOK_TABLE_REPORT(gCallMedia, CALL_MEDIA_SERVICES_SLOTS);
CallPeerServices gCallPeers = CallPeerStandIns();
HOOK_TABLE_REPORT(gCallPeers);
