// What call control uses of its neighbours: the media server, the board
// functions, the SIP process, the line process, the HTTP client and the
// screen's call list. Each is a hook with its neighbour's contract, filled by
// the start wiring; the defaults in CallPeers.cpp do nothing and report
// failure or "none", for tests that run call control alone and put recording
// doubles in.
#pragma once

#include <cstdint>

#include "Call/CallRecords.h"
#include "MS/ms_term.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/oss/vos/hook_slots.h"

// ---- Media server records ------------------------------------------------------

// MSAddTermStruct, MSAddTermAckStruct and the conference records:
// MS/ms_records.h.
// ReqSendDTMFStruct, SendDTMFAckStruct and PlayFskReqStruct: MS/ms_records.h.
// PLAYTONE and PLAYTONEACK: MS/ms_term.h.

// Media server verbs and board functions, as call control calls them.
struct CallMediaServices {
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
// clang-format off
#define CALL_MEDIA_SERVICES_SLOTS(X) X(MSTermIdGet) X(MSAddTermCallBack) X(MSTermGetLocalMediaInfo) \
    X(MSTermSetLocalMediaInfo) X(MSTermReqConnectDsp) X(MSTermReqDisConnectDsp) X(MSTermSetDefaultMedia) \
    X(MSCreateNewSrtpKey) X(MSDspSetSendRev) X(MSDspStopSendRev) X(MSDspStartSend) X(MSDspStopSend) \
    X(MSDspSetOnlyRev) X(MSDspSetOnlySend) X(MSDspSetT38SendRev) X(MSDspDisableEC) X(InitMediaCallData) \
    X(ChnDeSwitch) X(_GetPeerChn) X(ReqTDMSwitch) X(ReqTDMDeSwitch) X(MSDspReqPlayTone) X(MSDspReqStopTone) \
    X(MSDspReqPlayDTAS) X(MSReqPlayRingTone) X(MSReqStopRingTone) X(MSGetMaxLoadedRingIndex) X(MSReqPlayCfgTone) \
    X(MSReqStopCfgTone) X(MSDspReqPlayDTMFTone) X(MSDspReqPlayDTMFTone2Net) X(MSReqSend2833CallBack) \
    X(MSSending2833CallBack) X(MSDspReqDTMFDetect) X(MSDspReqDTMFUnDetect) X(MSDTMFReport2CallReq) \
    X(MSDspReqFaxToneDetect) X(SetDetectDCNFlag) X(MSDspReqShowCID) X(MSConfGroupReq) X(SetConfGroupDspChn) \
    X(MSConfGroupAddDspChn) X(MSConfGroupAddTermReq) X(MSConfGroupIdle) X(MSModifyTermCallBack) \
    X(MSPlayToneCallBack) X(CtrlPolority) X(SetMuteLight) X(SetLineLedStatus) X(ReqLineLedFlash) \
    X(StopLineLedFlash) X(BSPOpenSpeaker) X(BSPOpenRingSpeaker) X(SRTPIconLight)
HOOK_TABLE_CHECK(CallMediaServices, CALL_MEDIA_SERVICES_SLOTS);
// clang-format on
extern CallMediaServices gCallMedia;
// The stand-ins, for a test that puts them back.
CallMediaServices CallMediaStandIns();

// ---- SIP process, line process, HTTP client, screen ----------------------------

// Set by the SIP and line processes when they start; pno 255 until then.
// The line unit's own (FXSCallPID, DtmfSendingFlag, CurBLFKey) live in
// PSTN/l2_scan.cpp.
extern PID SIPProPID;
extern PID FXSCallPID;

// Line process state read by call control.
extern int DtmfSendingFlag;
extern int CurBLFKey;
extern int ReportCallId_RingIndex;

// Key states written by the SIP process (BLF and shared-line NOTIFYs).
extern int MultiKeyState[216];

// FWSerInfostruct: the parsed server record of the provisioning records.

// Call details of the screen's call list for a dialog.
struct TActionURLAddItem {
    int32_t duration;      // seconds
    int32_t callDirection; // 1 in, 2 out
    char callID[64];
    char calledNumber[40];
};

// clang-format off
#define CALL_PEER_SERVICES_SLOTS(X) \
    X(GetAccountRegStatus, int(int aid)) \
    X(GetMWIFlag, int(int aid)) \
    X(HaveVoiceMail, int()) \
    X(SendFeatureCodeEvent2Sip, int(int aid, int phase)) /* 1 sent, -1 no code */ \
    X(GetBLFListKeyValue, const char *(int key)) \
    X(ParseSerPathPtr, int(const char *text, FWSerInfostruct *out)) \
    X(HTTPCRecordURL, int(const char *host, uint32_t addr, uint16_t port, const char *path, char *buf)) \
    X(GetActionURLAddItem, int(int did, TActionURLAddItem *item)) /* 0 ok */ \
    X(FXOConnectStatus, int(int chn)) /* the FXO engine's line voltage */ \
    X(FXOLoopCurrent, int(int chn)) \
    X(HaveRevDTMF, int(uint16_t chn, uint16_t line)) /* line process: digits came on the call */ \
    X(SendForwardFlag2LCM, void(int flag)) /* line process: forward flag to the screen */
HOOK_TABLE(CallPeerServices, CALL_PEER_SERVICES_SLOTS);
// clang-format on
extern CallPeerServices gCallPeers;
CallPeerServices CallPeerStandIns();
