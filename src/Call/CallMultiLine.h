// Multi-line phone: the steps that the line choice, the key procedures and
// the hook handling share (hold, resume and start dialling on a line, the
// ring of a line, the new-call record of a key).
#pragma once

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"

// Stops voice, disconnects the line, 135, hold re-INVITE, LED flashing, 2265.
void XPhoneHoldLine(CallCtlDataStruct *rec, uint16_t Line);
// Voice on, 100 on the channel and the line, resume re-INVITE, LED on, 2267.
void XPhoneResumeLine(CallCtlDataStruct *rec, uint16_t Line);
// Dialling on a line with an account: timer, state 97, indexes, 258, dial tone, 2269.
void XPhoneStartDial(CallCtlDataStruct *rec, uint16_t Line, int aid);
// Stops the ring of a line (file or tone 37) after refreshing its ring index.
void XPhoneStopLineRing(CallCtlDataStruct *rec, uint16_t Line);
// Builds and plays a line's ring (file, else tone 37); 0 when the file played.
int XPhonePlayLineRing(CallCtlDataStruct *rec, uint16_t Line, const char *PeerNumber);
// A line a key may take as its own: below LineNums and idle.
bool XPhoneKeyLineUsable(const CallCtlDataStruct *rec, unsigned Line);
// Number of lines in a state.
int XPhoneCountLines(const CallCtlDataStruct *rec, uint16_t state);
void XPhoneHoldConf(CallCtlDataStruct *rec);
void XPhoneRestoreConf(CallCtlDataStruct *rec);
void XPhoneReleaseConf(CallCtlDataStruct *rec);
void XPhoneSplitConf(CallCtlDataStruct *rec);
void XPhoneAttendTranPro(CallCtlDataStruct *rec);
void XPhoneBCANewCallPro(CallCtlDataStruct *rec, uint16_t KeyNo);
// The URL key's answer, posted back to call control by the request worker
// (the answer itself waits in the worker's queue).
inline constexpr uint16_t EV_CALL_URL_KEY_ANSWER = 4200;
struct UrlKeyAnswerStruct {
    PHY_INFO PhyInfo;
    uint16_t key;
};
void XPhoneURLKeyAnswerPro(BYTE *msg);
void SpkMicVolumAdjust(uint16_t Digit);
