// A double of call control's calls into the media server and the board
// (Call/CallMedia.h). A test program that links it leaves the program's own
// Call/CallMedia.cpp out of its link: each call goes to the entry of
// gCallMediaDouble, which starts as stand-ins that do nothing and report
// failure or "none". A test sets the entries it plays; CallMediaReal() passes
// each call on to the real media server and board.
#pragma once

#include "Call/CallMedia.h"

struct CallMediaDouble {
    uint32_t (*MSTermIdGet)(uint16_t chn, uint16_t line);
    void (*MSAddTermCallBack)(const MSAddTermStruct *req, MSAddTermAckStruct *ack);
    int (*MSTermGetLocalMediaInfo)(uint32_t tid, MEDIA_INFO *info, int aid);
    int (*MSTermSetLocalMediaInfo)(uint32_t tid, const MEDIA_INFO *info);
    int (*MSTermReqConnectDsp)(uint16_t chn, uint32_t tid, const MEDIA_INFO *info);
    int (*MSTermReqDisConnectDsp)(uint32_t tid);
    int (*MSTermSetDefaultMedia)(uint32_t tid);
    int (*MSCreateNewSrtpKey)(uint32_t tid);
    int (*MSDspSetSendRev)(uint16_t chn);
    int (*MSDspStopSendRev)(uint16_t chn);
    int (*MSDspStartSend)(uint16_t chn);
    int (*MSDspStopSend)(uint16_t chn);
    int (*MSDspSetOnlyRev)(uint16_t chn);
    int (*MSDspSetOnlySend)(uint16_t chn);
    int (*MSDspSetT38SendRev)(uint16_t chn);
    int (*MSDspDisableEC)(uint16_t chn);
    void (*InitMediaCallData)(uint16_t chn);
    void (*ChnDeSwitch)(uint16_t chn);
    uint16_t (*_GetPeerChn)(uint16_t chn); // 0xFFFF: none
    int (*ReqTDMSwitch)(uint16_t chn1, uint16_t chn2);
    int (*ReqTDMDeSwitch)(uint16_t chn1, uint16_t chn2);
    int (*MSDspReqPlayTone)(uint16_t chn, uint16_t tone);
    int (*MSDspReqStopTone)(uint16_t chn, uint16_t tone);
    int (*MSDspReqPlayDTAS)(uint16_t chn);
    int (*MSReqPlayRingTone)(uint32_t tid, const uint16_t *cmd); // 18 entries
    int (*MSReqStopRingTone)(uint32_t tid);
    int (*MSGetMaxLoadedRingIndex)();
    int (*MSReqPlayCfgTone)(uint32_t tid, const uint16_t *prompts);
    int (*MSReqStopCfgTone)(uint32_t tid);
    int (*MSDspReqPlayDTMFTone)(uint16_t chn, uint16_t key, uint16_t duration);
    int (*MSDspReqPlayDTMFTone2Net)(uint16_t chn, uint16_t key, uint16_t duration);
    void (*MSReqSend2833CallBack)(const ReqSendDTMFStruct *req, SendDTMFAckStruct *ack);
    int (*MSSending2833CallBack)(uint32_t tid, uint16_t event, uint16_t duration, int flag);
    int (*MSDspReqDTMFDetect)(uint16_t chn);
    int (*MSDspReqDTMFUnDetect)(uint16_t chn);
    int (*MSDTMFReport2CallReq)(uint32_t tid);
    int (*MSDspReqFaxToneDetect)(uint16_t chn);
    void (*SetDetectDCNFlag)(uint16_t chn, int on);
    int (*MSDspReqShowCID)(uint16_t chn, const PlayFskReqStruct *req, int type);
    void (*MSConfGroupReq)(MSConfReqGroupAckStruct *ack);
    void (*SetConfGroupDspChn)(uint16_t group, uint16_t chn);
    void (*MSConfGroupAddDspChn)(uint16_t chn, uint16_t group);
    void (*MSConfGroupAddTermReq)(const MSConfGroupAddTermReqStruct *req, int32_t *result);
    void (*MSConfGroupIdle)(uint16_t group);
    void (*MSModifyTermCallBack)(const MSModifyTermStruct *req, MSModifyTermAckStruct *ack);
    void (*MSPlayToneCallBack)(const PLAYTONE *req, PLAYTONEACK *ack);
    // Board.
    void (*CtrlPolority)(uint16_t chn, int reverse);
    void (*SetMuteLight)(int on);
    void (*SetLineLedStatus)(int line, int state);
    void (*ReqLineLedFlash)(int key, int colour, int period);
    void (*StopLineLedFlash)(int key);
    void (*BSPOpenSpeaker)();
    void (*BSPOpenRingSpeaker)();
    void (*SRTPIconLight)(int on);
};
extern CallMediaDouble gCallMediaDouble;
CallMediaDouble CallMediaStandIns();
CallMediaDouble CallMediaReal();
