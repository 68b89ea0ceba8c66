// The line state machine process "FXSCallPro" (thread "L2CallPro"): start,
// the dispatcher with its pre-processing and channel-wide events, and the
// request functions through which the web server, action URLs and the
// screen reach it.
#pragma once

#include "PSTN/l2_data.h"

void FXSCallPro(BYTE *pMsg, BYTE *answer, BYTE *data);
// The dispatcher; data holds at least `length` bytes of the message.
void FXSCallProFSM(BYTE *data, WORD16 length, WORD16 event);
// 1 when the event was consumed.
int FXSCallPreProEvent(BYTE *data, ChnCallDataST *chn, WORD16 event, PHY_INFO *phy);
WORD16 GetL2CallState(WORD16 Chn);
// 0 when the phone is locked, -1 otherwise.
int L2CallPhoneKeyLockPro();
// Command call while the line is busy: passed on to call control.
void L2BusyCmdReqCallPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);

// What call control asks of the line: `First_DTMF` of the channel's line,
// and the forward flag to the screen.
WORD16 HaveRevDTMF(WORD16 Chn, WORD16 line);
void SendForwardFlag2LCM(int flag);

// Requests (any thread; they only post messages).
int URIReqCall(char *account, const char *number, int IsWebDial);
int URIReqHangUp();
int URIReqKey(const char *name);
void LcmReqCallReturn(const TLCMCallData *call);
void LcmReqUpdateDtmfInfo(const TLCMCallData *call);
void LcmReqDirectIpCall(const char *address);
