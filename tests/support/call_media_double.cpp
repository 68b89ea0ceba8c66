#include "support/call_media_double.h"

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "MS/ms_conf.h"
#include "MS/ms_dsp.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "MS/ms_tone.h"
#include "Media/media_if.h"
#include "phone/ext_board.h"

namespace
{

// Answers 0 for every channel and line, the same tid that NoTerm() hands out.
uint32_t NoTid(uint16_t, uint16_t)
{
    return 0;
}
// Fills both fields, so the caller never reads an ack left unset. ack must not be null.
void NoTerm(const MSAddTermStruct *, MSAddTermAckStruct *ack)
{
    ack->Result = 1;
    ack->tid = 0;
}
// Leaves the MEDIA_INFO as the caller passed it; only the -1 tells that nothing was filled in.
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
// Shared by the entries that take just a tid, from MSTermReqDisConnectDsp to MSDTMFReport2CallReq.
// A test that must tell them apart has to replace the entry it watches.
int NoTidOp(uint32_t)
{
    return 0;
}
// Answers 0 for the entries that take a channel and return a status, which is also what
// CallMediaReal() returns for them.
int NoChnOp(uint16_t)
{
    return 0;
}
void NoChnVoid(uint16_t) {}
// 0xFFFF is the largest uint16_t, whereas channel 0 could be taken for a real peer.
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
// Serves both ring tones and configured tones: each takes a tid and a list of uint16_t, and each
// gets -1, while the matching stop calls get 0 from NoTidOp().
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
// Reports -1 through the ack, since the call itself returns nothing; NoSending2833() gives the
// same -1 as its return value.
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
// Group 0 comes with Result -1, so a caller has to look at Result before it uses the group number.
void NoGroup(MSConfReqGroupAckStruct *ack)
{
    ack->Group = 0;
    ack->Result = -1;
}
// Stands for two entries whose arguments come in opposite order, which works because it ignores
// both.
void NoGroupChn(uint16_t, uint16_t) {}
// Writes -1 straight through result, so result must not be null here.
void NoGroupTerm(const MSConfGroupAddTermReqStruct *, int32_t *result)
{
    *result = -1;
}
void NoGroupIdle(uint16_t) {}
void NoPolarity(uint16_t, int) {}
// Fits any entry that takes one int, whether that is an on/off state, as for SetMuteLight, or a
// key, as for StopLineLedFlash.
void NoFlag(int) {}
void NoLed(int, int) {}
void NoLedFlash(int, int, int) {}
void NoVoid() {}

} // namespace

// Returns a fresh table by value, so a test can assign it to gCallMediaDouble again to drop the
// entries it replaced.
CallMediaDouble CallMediaStandIns()
{
    return CallMediaDouble{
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

// The program's calls as Call/CallMedia.cpp makes them.
CallMediaDouble CallMediaReal()
{
    // Starts from an empty table, so an entry that gets no assignment below stays empty and the
    // forwarder of that name would have nothing to call. The names on the right are the global
    // functions, because this function lies outside namespace CallMedia; inside it they would name
    // the forwarders, and each call would come back to the table without end.
    CallMediaDouble r{};
    // Wrapped in a lambda so that arguments and result convert at the call; entries assigned by
    // bare name need a function that already fits.
    r.MSTermIdGet = [](uint16_t chn, uint16_t line) { return MSTermIdGet(chn, line); };
    r.MSAddTermCallBack = MSAddTermCallBack;
    r.MSTermGetLocalMediaInfo = MSTermGetLocalMediaInfo;
    r.MSTermSetLocalMediaInfo = MSTermSetLocalMediaInfo;
    r.MSTermReqConnectDsp = [](uint16_t chn, uint32_t tid, const MEDIA_INFO *info) {
        return MSTermReqConnectDsp(chn, tid, info);
    };
    r.MSTermReqDisConnectDsp = MSTermReqDisConnectDsp;
    r.MSTermSetDefaultMedia = MSTermSetDefaultMedia;
    r.MSCreateNewSrtpKey = MSCreateNewSrtpKey;
    // The comma drops whatever the real function gives back and returns 0, here and in the other
    // entries of this shape. A test on the real table therefore cannot learn from the return value
    // whether the DSP request worked.
    r.MSDspSetSendRev = [](uint16_t chn) { return MSDspSetSendRev(chn), 0; };
    r.MSDspStopSendRev = [](uint16_t chn) { return MSDspStopSendRev(chn), 0; };
    r.MSDspStartSend = [](uint16_t chn) { return MSDspStartSend(chn), 0; };
    r.MSDspStopSend = [](uint16_t chn) { return MSDspStopSend(chn), 0; };
    r.MSDspSetOnlyRev = [](uint16_t chn) { return MSDspSetOnlyRev(chn), 0; };
    r.MSDspSetOnlySend = [](uint16_t chn) { return MSDspSetOnlySend(chn), 0; };
    r.MSDspSetT38SendRev = [](uint16_t chn) { return MSDspSetT38SendRev(chn), 0; };
    r.MSDspDisableEC = [](uint16_t chn) { return MSDspDisableEC(chn), 0; };
    r.InitMediaCallData = [](uint16_t chn) { InitMediaCallData(chn); };
    r.ChnDeSwitch = [](uint16_t chn) { ChnDeSwitch(chn); };
    // The cast keeps the low 16 bits: a result of -1 would arrive as 0xFFFF, the value NoPeerChn()
    // gives.
    r._GetPeerChn = [](uint16_t chn) { return static_cast<uint16_t>(_GetPeerChn(chn)); };
    r.ReqTDMSwitch = [](uint16_t a, uint16_t b) { return ReqTDMSwitch(a, b), 0; };
    r.ReqTDMDeSwitch = [](uint16_t a, uint16_t b) { return ReqTDMDeSwitch(a, b), 0; };
    r.SetDetectDCNFlag = [](uint16_t chn, int on) { SetDetectDCNFlag(chn, on); };
    r.MSDspReqPlayTone = [](uint16_t chn, uint16_t tone) { return MSDspReqPlayTone(chn, tone), 0; };
    r.MSDspReqStopTone = [](uint16_t chn, uint16_t tone) { return MSDspReqStopTone(chn, tone), 0; };
    r.MSDspReqPlayDTAS = [](uint16_t chn) { return MSDspReqPlayDTAS(chn), 0; };
    // Passes the real result on, unlike the 2Net entry below, which returns 0 whatever happened.
    r.MSDspReqPlayDTMFTone = [](uint16_t chn, uint16_t key, uint16_t d) {
        return MSDspReqPlayDTMFTone(chn, key, d);
    };
    r.MSDspReqPlayDTMFTone2Net = [](uint16_t chn, uint16_t key, uint16_t d) {
        return MSDspReqPlayDTMFTone2Net(chn, key, d), 0;
    };
    r.MSReqSend2833CallBack = MSReqSend2833CallBack;
    // Callers know a terminal by its tid, but the real function wants the terminal object, so the
    // tid is looked up afresh on each call.
    r.MSSending2833CallBack = [](uint32_t tid, uint16_t event, uint16_t duration, int flag) {
        return MSSending2833CallBack(MSTid2TermObj(tid), event, duration, flag);
    };
    r.MSDspReqDTMFDetect = [](uint16_t chn) { return MSDspReqDTMFDetect(chn), 0; };
    r.MSDspReqDTMFUnDetect = [](uint16_t chn) { return MSDspReqDTMFUnDetect(chn), 0; };
    r.MSDTMFReport2CallReq = MSDTMFReport2CallReq;
    r.MSDspReqFaxToneDetect = [](uint16_t chn) { return MSDspReqFaxToneDetect(chn), 0; };
    r.MSDspReqShowCID = [](uint16_t chn, const PlayFskReqStruct *req, int type) {
        return MSDspReqShowCID(chn, req, type);
    };
    // Channel first, then group, while SetConfGroupDspChn below takes the group first. Both are
    // uint16_t, so the compiler accepts them swapped.
    r.MSConfGroupAddDspChn = [](uint16_t chn, uint16_t group) { MSConfGroupAddDspChn(chn, group); };
    r.MSModifyTermCallBack = MSModifyTermCallBack;
    r.MSPlayToneCallBack = MSPlayToneCallBack;
    r.MSReqPlayRingTone = MSReqPlayRingTone;
    r.MSReqStopRingTone = MSReqStopRingTone;
    r.MSGetMaxLoadedRingIndex = MSGetMaxLoadedRingIndex;
    r.MSReqPlayCfgTone = MSReqPlayCfgTone;
    r.MSReqStopCfgTone = MSReqStopCfgTone;
    r.MSConfGroupReq = MSConfGroupReq;
    r.SetConfGroupDspChn = [](uint16_t group, uint16_t chn) { SetConfGroupDspChn(group, chn); };
    // The real function answers in an ack struct, the table entry through a plain int32_t. The
    // local ack starts zeroed, and its Result is copied out only when the caller gave somewhere to
    // put it; a null req is reported as 1 whatever the ack holds.
    r.MSConfGroupAddTermReq = [](const MSConfGroupAddTermReqStruct *req, int32_t *result) {
        MSConfGroupAddTermAckStruct ack{};
        MSConfGroupAddTermReq(req, &ack);
        if (result != nullptr)
            *result = req != nullptr ? ack.Result : 1;
    };
    r.MSConfGroupIdle = [](uint16_t group) { MSConfGroupIdle(group); };
    r.CtrlPolority = [](uint16_t chn, int reverse) { CtrlPolority(chn, reverse); };
    r.SetMuteLight = SetMuteLight;
    r.SetLineLedStatus = SetLineLedStatus;
    r.ReqLineLedFlash = ReqLineLedFlash;
    r.StopLineLedFlash = StopLineLedFlash;
    r.BSPOpenSpeaker = BSPOpenSpeaker;
    r.BSPOpenRingSpeaker = BSPOpenRingSpeaker;
    r.SRTPIconLight = SRTPIconLight;
    return r;
}

CallMediaDouble gCallMediaDouble = CallMediaStandIns();

namespace CallMedia
{

// Like the forwarders after it, adds no check or default of its own: arguments go on unchanged,
// the entry's answer comes back as it is, and the entry must be set.
uint32_t MSTermIdGet(uint16_t chn, uint16_t line)
{
    return gCallMediaDouble.MSTermIdGet(chn, line);
}
void MSAddTermCallBack(const MSAddTermStruct *req, MSAddTermAckStruct *ack)
{
    gCallMediaDouble.MSAddTermCallBack(req, ack);
}
int MSTermGetLocalMediaInfo(uint32_t tid, MEDIA_INFO *info, int aid)
{
    return gCallMediaDouble.MSTermGetLocalMediaInfo(tid, info, aid);
}
int MSTermSetLocalMediaInfo(uint32_t tid, const MEDIA_INFO *info)
{
    return gCallMediaDouble.MSTermSetLocalMediaInfo(tid, info);
}
// Takes the channel before the tid, while the other term calls with a tid put it first.
int MSTermReqConnectDsp(uint16_t chn, uint32_t tid, const MEDIA_INFO *info)
{
    return gCallMediaDouble.MSTermReqConnectDsp(chn, tid, info);
}
int MSTermReqDisConnectDsp(uint32_t tid)
{
    return gCallMediaDouble.MSTermReqDisConnectDsp(tid);
}
int MSTermSetDefaultMedia(uint32_t tid)
{
    return gCallMediaDouble.MSTermSetDefaultMedia(tid);
}
int MSCreateNewSrtpKey(uint32_t tid)
{
    return gCallMediaDouble.MSCreateNewSrtpKey(tid);
}
int MSDspSetSendRev(uint16_t chn)
{
    return gCallMediaDouble.MSDspSetSendRev(chn);
}
int MSDspStopSendRev(uint16_t chn)
{
    return gCallMediaDouble.MSDspStopSendRev(chn);
}
int MSDspStartSend(uint16_t chn)
{
    return gCallMediaDouble.MSDspStartSend(chn);
}
int MSDspStopSend(uint16_t chn)
{
    return gCallMediaDouble.MSDspStopSend(chn);
}
int MSDspSetOnlyRev(uint16_t chn)
{
    return gCallMediaDouble.MSDspSetOnlyRev(chn);
}
int MSDspSetOnlySend(uint16_t chn)
{
    return gCallMediaDouble.MSDspSetOnlySend(chn);
}
int MSDspSetT38SendRev(uint16_t chn)
{
    return gCallMediaDouble.MSDspSetT38SendRev(chn);
}
int MSDspDisableEC(uint16_t chn)
{
    return gCallMediaDouble.MSDspDisableEC(chn);
}
void InitMediaCallData(uint16_t chn)
{
    gCallMediaDouble.InitMediaCallData(chn);
}
void ChnDeSwitch(uint16_t chn)
{
    gCallMediaDouble.ChnDeSwitch(chn);
}
uint16_t _GetPeerChn(uint16_t chn)
{
    return gCallMediaDouble._GetPeerChn(chn);
}
int ReqTDMSwitch(uint16_t chn1, uint16_t chn2)
{
    return gCallMediaDouble.ReqTDMSwitch(chn1, chn2);
}
int ReqTDMDeSwitch(uint16_t chn1, uint16_t chn2)
{
    return gCallMediaDouble.ReqTDMDeSwitch(chn1, chn2);
}
int MSDspReqPlayTone(uint16_t chn, uint16_t tone)
{
    return gCallMediaDouble.MSDspReqPlayTone(chn, tone);
}
int MSDspReqStopTone(uint16_t chn, uint16_t tone)
{
    return gCallMediaDouble.MSDspReqStopTone(chn, tone);
}
int MSDspReqPlayDTAS(uint16_t chn)
{
    return gCallMediaDouble.MSDspReqPlayDTAS(chn);
}
// cmd is handed on as a bare pointer with no length, so a replacement entry must know from the
// data itself where the list ends.
int MSReqPlayRingTone(uint32_t tid, const uint16_t *cmd)
{
    return gCallMediaDouble.MSReqPlayRingTone(tid, cmd);
}
int MSReqStopRingTone(uint32_t tid)
{
    return gCallMediaDouble.MSReqStopRingTone(tid);
}
int MSGetMaxLoadedRingIndex()
{
    return gCallMediaDouble.MSGetMaxLoadedRingIndex();
}
int MSReqPlayCfgTone(uint32_t tid, const uint16_t *prompts)
{
    return gCallMediaDouble.MSReqPlayCfgTone(tid, prompts);
}
int MSReqStopCfgTone(uint32_t tid)
{
    return gCallMediaDouble.MSReqStopCfgTone(tid);
}
int MSDspReqPlayDTMFTone(uint16_t chn, uint16_t key, uint16_t duration)
{
    return gCallMediaDouble.MSDspReqPlayDTMFTone(chn, key, duration);
}
int MSDspReqPlayDTMFTone2Net(uint16_t chn, uint16_t key, uint16_t duration)
{
    return gCallMediaDouble.MSDspReqPlayDTMFTone2Net(chn, key, duration);
}
void MSReqSend2833CallBack(const ReqSendDTMFStruct *req, SendDTMFAckStruct *ack)
{
    gCallMediaDouble.MSReqSend2833CallBack(req, ack);
}
// Keeps the tid in its signature, so a test entry can record it without building a terminal
// object.
int MSSending2833CallBack(uint32_t tid, uint16_t event, uint16_t duration, int flag)
{
    return gCallMediaDouble.MSSending2833CallBack(tid, event, duration, flag);
}
int MSDspReqDTMFDetect(uint16_t chn)
{
    return gCallMediaDouble.MSDspReqDTMFDetect(chn);
}
int MSDspReqDTMFUnDetect(uint16_t chn)
{
    return gCallMediaDouble.MSDspReqDTMFUnDetect(chn);
}
int MSDTMFReport2CallReq(uint32_t tid)
{
    return gCallMediaDouble.MSDTMFReport2CallReq(tid);
}
int MSDspReqFaxToneDetect(uint16_t chn)
{
    return gCallMediaDouble.MSDspReqFaxToneDetect(chn);
}
void SetDetectDCNFlag(uint16_t chn, int on)
{
    gCallMediaDouble.SetDetectDCNFlag(chn, on);
}
int MSDspReqShowCID(uint16_t chn, const PlayFskReqStruct *req, int type)
{
    return gCallMediaDouble.MSDspReqShowCID(chn, req, type);
}
void MSConfGroupReq(MSConfReqGroupAckStruct *ack)
{
    gCallMediaDouble.MSConfGroupReq(ack);
}
// Group first, then channel, the reverse of MSConfGroupAddDspChn(); a replacement entry must keep
// the same order.
void SetConfGroupDspChn(uint16_t group, uint16_t chn)
{
    gCallMediaDouble.SetConfGroupDspChn(group, chn);
}
void MSConfGroupAddDspChn(uint16_t chn, uint16_t group)
{
    gCallMediaDouble.MSConfGroupAddDspChn(chn, group);
}
void MSConfGroupAddTermReq(const MSConfGroupAddTermReqStruct *req, int32_t *result)
{
    gCallMediaDouble.MSConfGroupAddTermReq(req, result);
}
void MSConfGroupIdle(uint16_t group)
{
    gCallMediaDouble.MSConfGroupIdle(group);
}
// The answer lies in ack alone, so an entry that a test puts here has to set Result itself.
void MSModifyTermCallBack(const MSModifyTermStruct *req, MSModifyTermAckStruct *ack)
{
    gCallMediaDouble.MSModifyTermCallBack(req, ack);
}
void MSPlayToneCallBack(const PLAYTONE *req, PLAYTONEACK *ack)
{
    gCallMediaDouble.MSPlayToneCallBack(req, ack);
}
void CtrlPolority(uint16_t chn, int reverse)
{
    gCallMediaDouble.CtrlPolority(chn, reverse);
}
void SetMuteLight(int on)
{
    gCallMediaDouble.SetMuteLight(on);
}
void SetLineLedStatus(int line, int state)
{
    gCallMediaDouble.SetLineLedStatus(line, state);
}
// Its first argument is a key, as in StopLineLedFlash(), whereas SetLineLedStatus() names a line.
void ReqLineLedFlash(int key, int colour, int period)
{
    gCallMediaDouble.ReqLineLedFlash(key, colour, period);
}
void StopLineLedFlash(int key)
{
    gCallMediaDouble.StopLineLedFlash(key);
}
void BSPOpenSpeaker()
{
    gCallMediaDouble.BSPOpenSpeaker();
}
void BSPOpenRingSpeaker()
{
    gCallMediaDouble.BSPOpenRingSpeaker();
}
// Returns nothing, as the other lamp and speaker calls do, so a test sees it only by putting in an
// entry that records on.
void SRTPIconLight(int on)
{
    gCallMediaDouble.SRTPIconLight(on);
}

} // namespace CallMedia
