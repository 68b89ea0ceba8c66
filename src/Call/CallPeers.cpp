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
        .ParseSerPathPtr = CallParseSerPath,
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
HOOK_TABLE_REPORT(gCallPeers, CALL_PEER_SERVICES_SLOTS);

int CallParseSerPath(const char *text, FWSerInfostruct *out)
{
    if (text == nullptr || out == nullptr)
        return -1;
    std::memset(out, 0, sizeof *out);
    const char *p = text;
    if (const char *s = std::strstr(p, "://"))
        p = s + 3;
    const char *slash = std::strchr(p, '/');
    const char *end = slash != nullptr ? slash : p + std::strlen(p);
    // user[:password]@ before the host
    for (const char *q = end; q > p; --q)
        if (q[-1] == '@') {
            p = q;
            break;
        }
    const char *colon = static_cast<const char *>(std::memchr(p, ':', end - p));
    const char *hostEnd = colon != nullptr ? colon : end;
    const std::size_t hostLen = hostEnd - p;
    if (hostLen == 0 || hostLen >= sizeof out->domain)
        return -1;
    for (const char *c = p; c < hostEnd; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '.' && *c != '_')
            return -1;
    char host[sizeof out->domain];
    std::memcpy(host, p, hostLen);
    host[hostLen] = '\0';
    if (colon != nullptr) {
        char *stop = nullptr;
        const long port = std::strtol(colon + 1, &stop, 10);
        if (stop != end || port <= 0 || port > 65535)
            return -1;
        out->port = static_cast<uint16_t>(port);
    }
    in_addr a{};
    if (hostLen < sizeof out->ipaddr && inet_pton(AF_INET, host, &a) == 1) {
        std::memcpy(out->ipaddr, host, hostLen + 1);
        out->dwIPAddr = ntohl(a.s_addr);
    } else {
        std::memcpy(out->domain, host, hostLen + 1);
    }
    std::snprintf(out->path, sizeof out->path, "%s", slash != nullptr ? slash : "/");
    return 0;
}
