// Calls in the SIP process: admission of incoming INVITEs, the call-control
// requests turned into SIP requests and answers, transfers and reliable
// provisional answers. Everything runs in the SIP process's thread.
#pragma once

#include "Global/records/CallRecords.h"
#include "SIP/vua.h"

// Admission of a new INVITE (the translator's VUA_CALL_INVITE).
void SipIncomingCallPro(vua_event_t *event);
// The re-INVITE or UPDATE with SDP: 791.
void SipReInvite2CallCtl(vua_event_t *event, MEDIA_INFO *media, int MediaValid);
// 768, 791 or 803 built from the request and its dialog (or a 404).
void CallInvite_Setup2CallCtl(vsip_message_t *request, MEDIA_INFO *media, vua_event_t *event,
                              int reinviteflag, int MediaValid);
int AnonymousCallRejectPro(vua_event_t *event);
int BlackListCallRejectPro(vua_event_t *event);
int IsDNDAuthNumber(vua_event_t *event);

int SendNewInvite(CS_P_SETUP_Struct *CallSetup);
int SendReInvite(vsip_message_t **request, int did, int aid, MEDIA_INFO *MInfoPtr, int AudioType,
                 int HoldType);
int Send_183_200_SDP(int tid, int aid, MEDIA_INFO *MInfoPtr, int AudioType, int Status, int SupportEarly,
                     int Support100rel);
int SIPCallSendAnswer(int tid, int aid, int rc, const char *hvalue);
vsip_message_t *SipAnswerUpdateWithSdp(int aid, int tid, vua_dialog_t *jd, vsip_message_t *Update,
                                       vsip_message_t *answer);
jauthinfo_t *FindPstnCaller(const char *username);

int SendReferTo(CS_P_REFER_Struct *CallRefer, int aid, vsip_message_t **request);
int SendBlindReferTo(CS_P_REFER_Struct *CallRefer, int aid, vsip_message_t **request);
int SipAcceptReferPro(vua_event_t *event);
void ProReplaceStr(const char *OldReplace, char *NewReplace);
int SipSend100RelPrack(int aid, int tid, int EarlyFlag);
int SipGet18XWithIdentifyMsgInfo(vua_event_t *event, int tid);
int SipSendEarlyUpdate(int aid, int tid, int did);

// The call-control request handlers (the SIP process's hooks).
void SipCallSetup(CS_P_SETUP_Struct *setup);
void SipCallAnswer(CS_P_ANSWER_Struct *answer);
void SipCallRelease(CS_P_RELEASE_Struct *rel, WORD16 event);
void SipCallHold(CS_P_HOLD_Struct *hold);
void SipCallReSetup(CS_P_SETUP_Struct *setup);
void SipCallTransfer(CS_P_REFER_Struct *refer, WORD16 event);
void SipCallReject(P_CS_SETUP_Struct *setup, WORD16 event);
void SipCallFaxReInvite(CS_P_SETUP_Struct *setup, WORD16 event);
void SipCallForward(CS_P_MOVE_Struct *move);
void SipCallDtmfInfo(CS_P_DTMF_INFO_Struct *info);
void SipCallNotify(CS_P_NOTIFY_Struct *notify);
void SipCallRecordInfo(CS_P_RECORD_INFO_Struct *info);
void SipCallSetupAck(CS_P_SETUPACK_Struct *ack);
void SipCallReInviteAnswer(CS_P_ANSWER_Struct *answer);

// 1 when the text holds a control character (CR, LF, NUL excluded: below
// 0x20, or DEL): such dialled texts never reach a header.
int SipTextHasControl(const char *text);
