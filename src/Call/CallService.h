// Dialling services of the call states: do-not-disturb keys, feature codes,
// the shared-line seize, voice mail, access codes, caller ID on an analogue
// port, the dial tone, fax switch-over, the call a REFER asks for, star codes
// and dialled numbers.
#pragma once

#include "Call/CallCtlData.h"

void XPhoneDNDPro(CallCtlDataStruct *rec);
void XPhoneDNDOnPro(CallCtlDataStruct *rec);
void XPhoneDNDOffPro(CallCtlDataStruct *rec);
void SendSLSubEvent2SS(uint16_t Chn, CallCtlDataStruct *rec, uint16_t SubType);
void GetVoiceMailMsgPro(BYTE *msg, CallCtlDataStruct *rec);
void SendAccessCode2SS(BYTE *msg, CallCtlDataStruct *rec, const char *code);
void CallReqCIDEventPro(CallCtlDataStruct *rec, const char *number, uint16_t Chn);
void CidSendDtmfTimerPro(CallCtlDataStruct *rec);
void TalkFaxTonePro(BYTE *msg, CallCtlDataStruct *rec);
void ReferCallPro(const P_CS_REFER_Struct *refer, CallCtlDataStruct *rec);

// Star codes and dialled numbers.
void InitiateLeafDTMFInfoPro(const DTMFInfoStruct *dial, CallCtlDataStruct *rec);
void DirectIPCallPro(const char *digits, CallCtlDataStruct *rec);
int IsIpPortString(const char *s);

// Hold state and received re-INVITEs.
void TalkReinvitePro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec);
