// Call control's media hooks, filled from the media server (the start
// wiring calls this once).
#include "Call/CallPeers.h"
#include "MS/ms_conf.h"
#include "MS/ms_dsp.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "MS/ms_tone.h"
#include "Media/media_if.h"

void CallWireMedia()
{
    CallMediaServices &m = gCallMedia;
    m.MSTermIdGet = [](uint16_t chn, uint16_t line) { return MSTermIdGet(chn, line); };
    m.MSAddTermCallBack = MSAddTermCallBack;
    m.MSTermGetLocalMediaInfo = MSTermGetLocalMediaInfo;
    m.MSTermSetLocalMediaInfo = MSTermSetLocalMediaInfo;
    m.MSTermReqConnectDsp = [](uint16_t chn, uint32_t tid, const MEDIA_INFO *info) {
        return MSTermReqConnectDsp(chn, tid, info);
    };
    m.MSTermReqDisConnectDsp = MSTermReqDisConnectDsp;
    m.MSTermSetDefaultMedia = MSTermSetDefaultMedia;
    m.MSCreateNewSrtpKey = MSCreateNewSrtpKey;
    m.MSDspSetSendRev = [](uint16_t chn) { return MSDspSetSendRev(chn), 0; };
    m.MSDspStopSendRev = [](uint16_t chn) { return MSDspStopSendRev(chn), 0; };
    m.MSDspStartSend = [](uint16_t chn) { return MSDspStartSend(chn), 0; };
    m.MSDspStopSend = [](uint16_t chn) { return MSDspStopSend(chn), 0; };
    m.MSDspSetOnlyRev = [](uint16_t chn) { return MSDspSetOnlyRev(chn), 0; };
    m.MSDspSetOnlySend = [](uint16_t chn) { return MSDspSetOnlySend(chn), 0; };
    m.MSDspSetT38SendRev = [](uint16_t chn) { return MSDspSetT38SendRev(chn), 0; };
    m.MSDspDisableEC = [](uint16_t chn) { return MSDspDisableEC(chn), 0; };
    m.InitMediaCallData = [](uint16_t chn) { InitMediaCallData(chn); };
    m.ChnDeSwitch = [](uint16_t chn) { ChnDeSwitch(chn); };
    m._GetPeerChn = [](uint16_t chn) { return static_cast<uint16_t>(_GetPeerChn(chn)); };
    m.ReqTDMSwitch = [](uint16_t a, uint16_t b) { return ReqTDMSwitch(a, b), 0; };
    m.ReqTDMDeSwitch = [](uint16_t a, uint16_t b) { return ReqTDMDeSwitch(a, b), 0; };
    m.SetDetectDCNFlag = [](uint16_t chn, int on) { SetDetectDCNFlag(chn, on); };
    m.MSDspReqPlayTone = [](uint16_t chn, uint16_t tone) { return MSDspReqPlayTone(chn, tone), 0; };
    m.MSDspReqStopTone = [](uint16_t chn, uint16_t tone) { return MSDspReqStopTone(chn, tone), 0; };
    m.MSDspReqPlayDTAS = [](uint16_t chn) { return MSDspReqPlayDTAS(chn), 0; };
    m.MSDspReqPlayDTMFTone = [](uint16_t chn, uint16_t key, uint16_t d) {
        return MSDspReqPlayDTMFTone(chn, key, d);
    };
    m.MSDspReqPlayDTMFTone2Net = [](uint16_t chn, uint16_t key, uint16_t d) {
        return MSDspReqPlayDTMFTone2Net(chn, key, d), 0;
    };
    m.MSReqSend2833CallBack = MSReqSend2833CallBack;
    m.MSSending2833CallBack = [](uint32_t tid, uint16_t event, uint16_t duration, int flag) {
        return MSSending2833CallBack(MSTid2TermObj(tid), event, duration, flag);
    };
    m.MSDspReqDTMFDetect = [](uint16_t chn) { return MSDspReqDTMFDetect(chn), 0; };
    m.MSDspReqDTMFUnDetect = [](uint16_t chn) { return MSDspReqDTMFUnDetect(chn), 0; };
    m.MSDTMFReport2CallReq = MSDTMFReport2CallReq;
    m.MSDspReqFaxToneDetect = [](uint16_t chn) { return MSDspReqFaxToneDetect(chn), 0; };
    m.MSDspReqShowCID = [](uint16_t chn, const PlayFskReqStruct *req, int type) {
        return MSDspReqShowCID(chn, req, type);
    };
    m.MSConfGroupAddDspChn = [](uint16_t chn, uint16_t group) { MSConfGroupAddDspChn(chn, group); };
    m.MSModifyTermCallBack = MSModifyTermCallBack;
    m.MSPlayToneCallBack = MSPlayToneCallBack;
    m.MSReqPlayRingTone = MSReqPlayRingTone;
    m.MSReqStopRingTone = MSReqStopRingTone;
    m.MSGetMaxLoadedRingIndex = MSGetMaxLoadedRingIndex;
    m.MSReqPlayCfgTone = MSReqPlayCfgTone;
    m.MSReqStopCfgTone = MSReqStopCfgTone;
    m.MSConfGroupReq = MSConfGroupReq;
    m.SetConfGroupDspChn = [](uint16_t group, uint16_t chn) { SetConfGroupDspChn(group, chn); };
    m.MSConfGroupAddTermReq = [](const MSConfGroupAddTermReqStruct *req, int32_t *result) {
        MSConfGroupAddTermAckStruct ack{};
        MSConfGroupAddTermReq(req, &ack);
        if (result != nullptr)
            *result = req != nullptr ? ack.Result : 1;
    };
    m.MSConfGroupIdle = [](uint16_t group) { MSConfGroupIdle(group); };
}
