// What call control uses of its neighbours: the media server and the board
// (called directly, Call/CallMedia.h), the SIP process, the line process, the
// HTTP client and the screen's call list. Each of the last is a hook with its
// neighbour's contract, filled by the start wiring; the defaults in
// CallPeers.cpp do nothing and report failure or "none", for tests that run
// call control alone and put recording doubles in.
#pragma once

#include <cstdint>

#include "Call/CallMedia.h"
#include "Global/records/CallRecords.h"
#include "MS/ms_term.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/oss/vos/hook_slots.h"

// ---- Media server records ------------------------------------------------------

// MSAddTermStruct, MSAddTermAckStruct and the conference records:
// MS/ms_records.h.
// ReqSendDTMFStruct, SendDTMFAckStruct and PlayFskReqStruct: MS/ms_records.h.
// PLAYTONE and PLAYTONEACK: MS/ms_term.h.

// Media server verbs and board functions, as call control calls them:
// Call/CallMedia.h.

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
