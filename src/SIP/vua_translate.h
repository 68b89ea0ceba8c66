// The event translator: each core event becomes the SIP process's reaction
// (a record to call control or the screen bridge, an answer, a step of the
// registration or subscription handling, an Action URL report, or nothing).
#pragma once

#include "Global/records/CallRecords.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/vua.h"
#include "SipStack/sdp_message.h"

// 2335 to the screen bridge: why a call failed (phones only).
inline constexpr uint16_t EV_LCM_CALL_FAILURE_REASON = 2335;
struct TLCMSipStatus {
    uint16_t Account;
    uint16_t status_code;
    char reason_phrase[40];
};
static_assert(sizeof(TLCMSipStatus) == 44);

// The actions owned by other parts of the user agent. The translator calls
// them through these forwarders (SIP/SipTu.cpp), which a test program may
// replace by its own double.
namespace SipTu
{
void SipRegistrationPro(vua_event_t *event); // VUA_REGISTRATION_SUCCESS and _FAILURE
int vua_default_action(vua_event_t *event);  // credential retry, redirect
void SipIncomingCallPro(vua_event_t *event); // the re-INVITE and UPDATE report 791
void SipReInvite2CallCtl(vua_event_t *event, MEDIA_INFO *media, int MediaValid);
// Reads and frees sdp; 0 with media filled.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *media);
int vua_call_build_ack(int did, vsip_message_t **ack);
int vua_call_send_ack(int did, vsip_message_t *ack); // takes ack
int vua_call_build_answer(int tid, int status, vsip_message_t **answer);
int vua_call_send_answer(int tid, int status, vsip_message_t *answer); // takes answer
int vua_call_terminate(int cid, int did, int aid);
int SipGet18XWithIdentifyMsgInfo(vua_event_t *event, int tid);
int SipAcceptReferPro(vua_event_t *event);
int SipSendEarlyUpdate(int aid, int tid, int did);
void SipSubscribeFailPro(vua_event_t *event);
void SipGet2xxMsgInfo4Sub(vua_event_t *event);
void subscribe_free_pro(int sid);
int SipGetNotifyMsgInfo(vua_event_t *event);
int SipGetMessageInfo(vua_event_t *event);
int SipSubscribeNotifyPro(vua_event_t *event);
int FeatureCodePro(int aid, int cid, int type, vua_event_t *event);
void SipTrySubscribePro(int aid); // the account's subscriptions, started when it registers
} // namespace SipTu

// Where the user agent's records to other processes go (0 when the record
// was queued): the kernel's queues (SipTuSendByKernel, set by the start
// wiring), a recorder in tests. Null drops the record.
// clang-format off
#define SIP_TU_HOOKS_SLOTS(X) \
    X(Send, int(const char *process, uint16_t id, const void *data, uint16_t len))
HOOK_TABLE(SipTuHooks, SIP_TU_HOOKS_SLOTS);
// clang-format on
extern SipTuHooks gSipTuHooks;
int SipTuSendByKernel(const char *process, uint16_t id, const void *data, uint16_t len);

// Translates at most one queued event and frees it.
void vua_translate_one_event();

void SipSendRelease2CallCtl(vua_event_t *event);
void SipSendReorder2CallCtl(vua_event_t *event);
void SipCallSendAckForInvite(vua_event_t *event);
void ReportStatus2LCM(vua_event_t *event);
void SipReleaseCallPro(vua_event_t *event);
void Answer2CallCtl(vsip_message_t *answer, const MEDIA_INFO *media, vua_event_t *event, int MediaValid);

// 0 when the CANCEL's Reason says the call was completed elsewhere, else -1.
int SipGetCancelWithReasonMsgInfo(vua_event_t *event);

// Answers to a request received outside calls, by its server transaction.
int vua_message_build_answer(int tid, int status, vsip_message_t **answer);
int vua_message_send_answer(int tid, int status, vsip_message_t *answer);
