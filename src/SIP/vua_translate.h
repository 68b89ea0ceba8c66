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

// The actions owned by other parts of the user agent, which its tests play.
// A null entry: the step is skipped; where a result is read, the value in
// brackets stands.
// clang-format off
#define SIP_TU_HOOKS_SLOTS(X) \
    X(SipRegistrationPro, void(vua_event_t *event)) /* Registration policy: VUA_REGISTRATION_SUCCESS and _FAILURE. */ \
    X(vua_default_action, int(vua_event_t *event)) /* The core's default action (credential retry, redirect) [1]. */ \
    X(SipIncomingCallPro, void(vua_event_t *event)) /* Incoming call admission; the re-INVITE and UPDATE report 791. */ \
    X(SipReInvite2CallCtl, void(vua_event_t *event, MEDIA_INFO *media, int MediaValid)) \
    X(GetMediaInfoFromSdp, int(int aid, sdp_message_t *sdp, MEDIA_INFO *media)) /* Reads and frees sdp; 0 with media filled [-1: no usable media]. */ \
    X(vua_call_build_ack, int(int did, vsip_message_t **ack)) /* The call API [-1]. */ \
    X(vua_call_send_ack, int(int did, vsip_message_t *ack)) \
    X(vua_call_build_answer, int(int tid, int status, vsip_message_t **answer)) \
    X(vua_call_send_answer, int(int tid, int status, vsip_message_t *answer)) \
    X(vua_call_terminate, int(int cid, int did, int aid)) \
    X(SipGet18XWithIdentifyMsgInfo, int(vua_event_t *event, int tid)) /* Transfer, reliable provisional answers and the early UPDATE. */ \
    X(SipAcceptReferPro, int(vua_event_t *event)) \
    X(SipSendEarlyUpdate, int(int aid, int tid, int did)) \
    X(SipSubscribeFailPro, void(vua_event_t *event)) /* Subscriptions, NOTIFY and MESSAGE readers, feature codes. */ \
    X(SipGet2xxMsgInfo4Sub, void(vua_event_t *event)) \
    X(subscribe_free_pro, void(int sid)) \
    X(SipGetNotifyMsgInfo, int(vua_event_t *event)) /* [-1] */ \
    X(SipGetMessageInfo, int(vua_event_t *event)) /* [-1] */ \
    X(SipSubscribeNotifyPro, int(vua_event_t *event)) /* [-1] */ \
    X(FeatureCodePro, int(int aid, int cid, int type, vua_event_t *event)) /* [0] */ \
    X(SipTrySubscribePro, void(int aid)) /* The account's subscriptions, started when it registers. */
HOOK_TABLE(SipTuHooks, SIP_TU_HOOKS_SLOTS);
// clang-format on
extern SipTuHooks gSipTuHooks;
// The entries the user agent fills itself (registration policy, the core's
// default action).
SipTuHooks SipTuHooksDefault();

// Where the translator's records go; tests put a recorder here.
// 0 when the record was queued to the process.
extern int (*SipTuSend)(const char *process, uint16_t id, const void *data, uint16_t len);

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
