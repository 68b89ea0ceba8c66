// The translator's calls into the rest of the user agent. This file holds
// only these forwarders, so that a test program can link its own double of
// them in its place.
#include "SIP/vua_translate.h"

#include "SIP/sip_call.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_notify.h"
#include "SIP/sip_register.h"
#include "SIP/sip_subscribe.h"
#include "SIP/vua_build.h"
#include "SIP/vua_call.h"
#include "SIP/vua_incoming.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_sdp.h"

namespace SipTu
{
// clang-format off
void SipRegistrationPro(vua_event_t *event) { ::SipRegistrationPro(event); }
// A plain pass-through: the event pointer goes on unchanged, with no null check here, and the
// global function's result comes back as it is.
int vua_default_action(vua_event_t *event) { return ::vua_default_action(event); }
void SipIncomingCallPro(vua_event_t *event) { ::SipIncomingCallPro(event); }
void SipReInvite2CallCtl(vua_event_t *event, MEDIA_INFO *media, int MediaValid) { ::SipReInvite2CallCtl(event, media, MediaValid); }
// The media pointer is handed on, so the global function works directly on the caller's structure.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *media) { return ::GetMediaInfoFromSdp(aid, sdp, media); }
// The address of the caller's pointer is passed through, so a message stored there by the global
// function reaches the caller directly.
int vua_call_build_ack(int did, vsip_message_t **ack) { return ::vua_call_build_ack(did, ack); }
int vua_call_send_ack(int did, vsip_message_t *ack) { return ::vua_call_send_ack(did, ack); }
int vua_call_build_answer(int tid, int status, vsip_message_t **answer) { return ::vua_call_build_answer(tid, status, answer); }
int vua_call_send_answer(int tid, int status, vsip_message_t *answer) { return ::vua_call_send_answer(tid, status, answer); }
// With int arguments alone, an unqualified call would find this forwarder itself and recurse
// without end; the leading :: selects the global function. The order here is cid, did, aid.
int vua_call_terminate(int cid, int did, int aid) { return ::vua_call_terminate(cid, did, aid); }
int SipGet18XWithIdentifyMsgInfo(vua_event_t *event, int tid) { return ::SipGet18XWithIdentifyMsgInfo(event, tid); }
int SipAcceptReferPro(vua_event_t *event) { return ::SipAcceptReferPro(event); }
// The order is aid, tid, did, unlike vua_call_terminate. All are ints, so the compiler does not
// notice a swap.
int SipSendEarlyUpdate(int aid, int tid, int did) { return ::SipSendEarlyUpdate(aid, tid, did); }
void SipSubscribeFailPro(vua_event_t *event) { ::SipSubscribeFailPro(event); }
void SipGet2xxMsgInfo4Sub(vua_event_t *event) { ::SipGet2xxMsgInfo4Sub(event); }
void subscribe_free_pro(int sid) { ::subscribe_free_pro(sid); }
int SipGetNotifyMsgInfo(vua_event_t *event) { return ::SipGetNotifyMsgInfo(event); }
int SipGetMessageInfo(vua_event_t *event) { return ::SipGetMessageInfo(event); }
// Lands in sip_blf.cpp, which answers -1 for a null event or an event package it does not handle.
int SipSubscribeNotifyPro(vua_event_t *event) { return ::SipSubscribeNotifyPro(event); }
int FeatureCodePro(int aid, int cid, int type, vua_event_t *event) { return ::FeatureCodePro(aid, cid, type, event); }
void SipTrySubscribePro(int aid) { ::SipTrySubscribePro(aid); }
// clang-format on
} // namespace SipTu
