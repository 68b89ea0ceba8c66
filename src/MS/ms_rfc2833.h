// RFC 2833 telephone events of the terminations: a queued string (phones),
// a digit heard or held, and received events regenerated as local tones.
#pragma once

#include <cstdint>

#include "Global/records/ms_records.h"
#include "RTOS/oss/vos/hook_slots.h"

struct MSTermStruct;

extern const uint8_t ZVDigit2DTMFCode[16];

void MSReqSend2833CallBack(const ReqSendDTMFStruct *ReqPtr, SendDTMFAckStruct *AckPtr);
int MSSend2833CallBack(MSTermStruct *TermPtr);
int MSSending2833CallBack(MSTermStruct *TermPtr, unsigned Digit, unsigned Duration, int Flag);
int RFC2833RecCallBack(MSTermStruct *TermPtr, char *UdpPayload, int Len, unsigned Chn);
int RFC2833Decode(MSTermStruct *TermPtr, const unsigned char *Packet, int PayloadLen, unsigned PT);
int MSDTMFReport2CallReq(uint32_t TermId);
int MSDTMFStopReport2CallReq(uint32_t TermId);
void MSDTMFReport2Call(MSTermStruct *TermPtr, unsigned Digit, unsigned Duration);

// What the events call of the signal part and the line process.
// clang-format off
#define MS_EVENT_HOOKS_SLOTS(X) \
    /* plays a digit (telephone-event numbering, 39321 silence) for ticks */ \
    X(MSDspReqPlayDTMFTone, int(unsigned Chn, unsigned key, unsigned ticks)) \
    /* message 19 with the digit to the line process (FXO process on FXO ports) */ \
    X(SendDtmfMsg2CallCallBack, void(uint16_t Chn, uint16_t digit, uint16_t duration))
HOOK_TABLE(MSEventHooks, MS_EVENT_HOOKS_SLOTS);
// clang-format on
extern MSEventHooks gMSEventHooks;
