// What the device subscribes to (busy lamp field, BLF list, shared line,
// message waiting, line seize, feature events), which key or account each
// subscription belongs to, and the readers of the key NOTIFYs they bring.
#pragma once

#include "Global/records/CallRecords.h"
#include "SIP/vua.h"

// Subscriptions of an account.
void SipTrySubscribePro(int aid);
void SipDssKeySubscribePro(int aid, unsigned KeyNo);
void SipSendDssBLFSubscribe(int aid, unsigned KeyNoFlag);
void SipSendDssBCASubscribe(int aid, unsigned KeyNoFlag);
void SipSendDssBLFListSubscribe(int aid);
int SipSendMwiSubscribe(int aid);
int SipSendSLSubscriber(int aid, int SubType);
int SipSendFeatureSubscriber(const CS_P_SETUP_Struct *CallSetup);
int SipSendMpkSubscribe(int KeyNo);
// 551 from call control.
void SipLineSeizeSubscribe(CS_P_SUBSCRIBE_Struct *sub);

// Answers and ends.
void SipGet2xxMsgInfo4Sub(vua_event_t *event);
void SipSubscribeFailPro(vua_event_t *event);
void subscribe_free_pro(int sid);
unsigned SipSubscribeGetKeyNo(const vua_event_t *event);
int IsBLFListSubscribe(const vua_event_t *event);
int IsMWISubscribe(const vua_event_t *event);
int is_valide_sid(int sid);
vua_subscribe_t *get_js_from_sid(int sid);

// The feature-event XML of a feature record; the length written, at most
// size - 1 (0: empty body).
int SipFeatureEventBody(const ST_FEATURE *feature, char *out, int size);

// Key tables.
const char *GetBLFListKeyValue(unsigned KeyNo);
void SetBLFListKeyValue(unsigned KeyNo, const char *value);
int GetMultiKeyState(unsigned KeyNo);

// Key NOTIFYs (phones only).
int SipSubscribeNotifyPro(vua_event_t *event);
int BLFNotifyPro(vua_event_t *event, vsip_message_t *request, int NotifyMode);
int BroadSoftBLFListNotifyPro(vua_event_t *event, vsip_message_t *request);
int BLFListNotifyPro(vua_event_t *event, vsip_message_t *request);
int BCANotifyPro(vua_event_t *event, vsip_message_t *request);

// The phone types that have key subscriptions.
bool SipIsKeyPhone();
