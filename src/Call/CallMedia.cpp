// Call control's calls into the media server and the board. Nothing else
// lives in this file: a test program that links a double of these functions
// (tests/support/call_media_double.cpp) leaves this file out of its link.
#include "Call/CallMedia.h"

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

namespace CallMedia
{

// The leading :: picks the media server's global function. Without it the name would find this
// namespace's own function first, and the call would recurse without end. The same holds for the
// other wrappers here that share a name with what they call.
uint32_t MSTermIdGet(uint16_t chn, uint16_t line)
{
    return ::MSTermIdGet(chn, line);
}
void MSAddTermCallBack(const MSAddTermStruct *req, MSAddTermAckStruct *ack)
{
    ::MSAddTermCallBack(req, ack);
}
int MSTermGetLocalMediaInfo(uint32_t tid, MEDIA_INFO *info, int aid)
{
    return ::MSTermGetLocalMediaInfo(tid, info, aid);
}
int MSTermSetLocalMediaInfo(uint32_t tid, const MEDIA_INFO *info)
{
    return ::MSTermSetLocalMediaInfo(tid, info);
}
int MSTermReqConnectDsp(uint16_t chn, uint32_t tid, const MEDIA_INFO *info)
{
    return ::MSTermReqConnectDsp(chn, tid, info);
}
int MSTermReqDisConnectDsp(uint32_t tid)
{
    return ::MSTermReqDisConnectDsp(tid);
}
int MSTermSetDefaultMedia(uint32_t tid)
{
    return ::MSTermSetDefaultMedia(tid);
}
int MSCreateNewSrtpKey(uint32_t tid)
{
    return ::MSCreateNewSrtpKey(tid);
}
// The DSP requests report nothing: call control reads 0.
int MSDspSetSendRev(uint16_t chn)
{
    // The comma operator makes the call, drops whatever it gives and returns 0. The 0 therefore
    // says that the request was made, not that the DSP carried it out.
    return ::MSDspSetSendRev(chn), 0;
}
int MSDspStopSendRev(uint16_t chn)
{
    return ::MSDspStopSendRev(chn), 0;
}
int MSDspStartSend(uint16_t chn)
{
    return ::MSDspStartSend(chn), 0;
}
int MSDspStopSend(uint16_t chn)
{
    return ::MSDspStopSend(chn), 0;
}
int MSDspSetOnlyRev(uint16_t chn)
{
    return ::MSDspSetOnlyRev(chn), 0;
}
int MSDspSetOnlySend(uint16_t chn)
{
    return ::MSDspSetOnlySend(chn), 0;
}
int MSDspSetT38SendRev(uint16_t chn)
{
    return ::MSDspSetT38SendRev(chn), 0;
}
int MSDspDisableEC(uint16_t chn)
{
    return ::MSDspDisableEC(chn), 0;
}
void InitMediaCallData(uint16_t chn)
{
    ::InitMediaCallData(chn);
}
void ChnDeSwitch(uint16_t chn)
{
    ::ChnDeSwitch(chn);
}
uint16_t _GetPeerChn(uint16_t chn)
{
    // The cast keeps the low 16 bits, so a peer of -1 would reach call control as 0xFFFF.
    return static_cast<uint16_t>(::_GetPeerChn(chn));
}
int ReqTDMSwitch(uint16_t chn1, uint16_t chn2)
{
    return ::ReqTDMSwitch(chn1, chn2), 0;
}
int ReqTDMDeSwitch(uint16_t chn1, uint16_t chn2)
{
    return ::ReqTDMDeSwitch(chn1, chn2), 0;
}
int MSDspReqPlayTone(uint16_t chn, uint16_t tone)
{
    return ::MSDspReqPlayTone(chn, tone), 0;
}
int MSDspReqStopTone(uint16_t chn, uint16_t tone)
{
    return ::MSDspReqStopTone(chn, tone), 0;
}
int MSDspReqPlayDTAS(uint16_t chn)
{
    return ::MSDspReqPlayDTAS(chn), 0;
}
int MSReqPlayRingTone(uint32_t tid, const uint16_t *cmd)
{
    // The result is passed on here because the caller acts on it: XPhonePlayLineRing falls back to
    // tone 37 when it is not 0.
    return ::MSReqPlayRingTone(tid, cmd);
}
int MSReqStopRingTone(uint32_t tid)
{
    return ::MSReqStopRingTone(tid);
}
int MSGetMaxLoadedRingIndex()
{
    // Ring ids from 1 up to this index are played as loaded rings. The callers in
    // CallMultiLine.cpp use tone 37 for id 0 or a higher id.
    return ::MSGetMaxLoadedRingIndex();
}
int MSReqPlayCfgTone(uint32_t tid, const uint16_t *prompts)
{
    return ::MSReqPlayCfgTone(tid, prompts);
}
int MSReqStopCfgTone(uint32_t tid)
{
    return ::MSReqStopCfgTone(tid);
}
int MSDspReqPlayDTMFTone(uint16_t chn, uint16_t key, uint16_t duration)
{
    // Passes the request's own result on, while the 2Net variant below reports a fixed 0.
    return ::MSDspReqPlayDTMFTone(chn, key, duration);
}
int MSDspReqPlayDTMFTone2Net(uint16_t chn, uint16_t key, uint16_t duration)
{
    return ::MSDspReqPlayDTMFTone2Net(chn, key, duration), 0;
}
void MSReqSend2833CallBack(const ReqSendDTMFStruct *req, SendDTMFAckStruct *ack)
{
    ::MSReqSend2833CallBack(req, ack);
}
int MSSending2833CallBack(uint32_t tid, uint16_t event, uint16_t duration, int flag)
{
    // Call control knows a termination by its id, while the server function takes the object, so
    // MSTid2TermObj looks it up first.
    return ::MSSending2833CallBack(MSTid2TermObj(tid), event, duration, flag);
}
int MSDspReqDTMFDetect(uint16_t chn)
{
    return ::MSDspReqDTMFDetect(chn), 0;
}
int MSDspReqDTMFUnDetect(uint16_t chn)
{
    return ::MSDspReqDTMFUnDetect(chn), 0;
}
int MSDTMFReport2CallReq(uint32_t tid)
{
    return ::MSDTMFReport2CallReq(tid);
}
int MSDspReqFaxToneDetect(uint16_t chn)
{
    return ::MSDspReqFaxToneDetect(chn), 0;
}
void SetDetectDCNFlag(uint16_t chn, int on)
{
    ::SetDetectDCNFlag(chn, on);
}
int MSDspReqShowCID(uint16_t chn, const PlayFskReqStruct *req, int type)
{
    return ::MSDspReqShowCID(chn, req, type);
}
void MSConfGroupReq(MSConfReqGroupAckStruct *ack)
{
    ::MSConfGroupReq(ack);
}
void SetConfGroupDspChn(uint16_t group, uint16_t chn)
{
    ::SetConfGroupDspChn(group, chn);
}
// The channel comes first here and the group first in SetConfGroupDspChn. Both are uint16_t, so
// the compiler accepts swapped arguments without a word.
void MSConfGroupAddDspChn(uint16_t chn, uint16_t group)
{
    ::MSConfGroupAddDspChn(chn, group);
}
// Call control reads the result alone (1 without a request).
void MSConfGroupAddTermReq(const MSConfGroupAddTermReqStruct *req, int32_t *result)
{
    // The braces zero the whole answer, so Result has a defined value even when the server leaves
    // it unwritten.
    MSConfGroupAddTermAckStruct ack{};
    ::MSConfGroupAddTermReq(req, &ack);
    // A null result pointer drops the answer, but the request has been made by then. A null req is
    // still handed to the server, and the caller then reads 1 whatever the answer holds.
    if (result != nullptr)
        *result = req != nullptr ? ack.Result : 1;
}
void MSConfGroupIdle(uint16_t group)
{
    ::MSConfGroupIdle(group);
}
void MSModifyTermCallBack(const MSModifyTermStruct *req, MSModifyTermAckStruct *ack)
{
    ::MSModifyTermCallBack(req, ack);
}
void MSPlayToneCallBack(const PLAYTONE *req, PLAYTONEACK *ack)
{
    ::MSPlayToneCallBack(req, ack);
}

void CtrlPolority(uint16_t chn, int reverse)
{
    ::CtrlPolority(chn, reverse);
}
void SetMuteLight(int on)
{
    ::SetMuteLight(on);
}
// CallMultiLine.cpp passes state 0 to turn a line LED off and 97 to turn it on.
void SetLineLedStatus(int line, int state)
{
    ::SetLineLedStatus(line, state);
}
// A held line is flashed with colour 1 and period 5, a ringing one with colour 2 and period 1.
// LedOn and LedOff end the flash through StopLineLedFlash before they set a steady state.
void ReqLineLedFlash(int key, int colour, int period)
{
    ::ReqLineLedFlash(key, colour, period);
}
void StopLineLedFlash(int key)
{
    ::StopLineLedFlash(key);
}
void BSPOpenSpeaker()
{
    ::BSPOpenSpeaker();
}
void BSPOpenRingSpeaker()
{
    ::BSPOpenRingSpeaker();
}
void SRTPIconLight(int on)
{
    ::SRTPIconLight(on);
}

} // namespace CallMedia
