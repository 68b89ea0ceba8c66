// NOTIFYs by their Event (message waiting, REFER progress, remote talk and
// hold, provisioning and restart, feature events), received MESSAGEs and
// the instant messages the device sends.
#pragma once

#include "Cfg/CfgSetter.h"
#include "SIP/vua.h"

// SipGetNotifyMsgInfo's result for a server-only Event from another sender
// outside any dialog: answered 403, nothing done.
inline constexpr int SIP_NOTIFY_FORBIDDEN = -403;

int SipGetNotifyMsgInfo(vua_event_t *event);
void SipSendNotify2CallCtl(vua_event_t *event, int statuscode);
int GetNotifyAFEBodyType(char *pcBody);
int SipGetMessageInfo(vua_event_t *event);
int SipSendIM(LCMSendIMStruct *IMPtr);
// Any thread: posts the message to the SIP process (550).
void ReqSendIMCallBack(const LCMSendIMStruct *Message);

void SetMWIFlag(int aid, int flag);
int GetMWIFlag(int aid);
int HaveVoiceMail();
void SetVoiceMessageInfoStr(int aid, const char *text);
const char *GetVoiceMessageInfoStr(int aid);
void SendVoiceMailFlag2LCM(int flag);

inline constexpr uint16_t EV_LCM_VOICEMAIL_FLAG = 340;
