// The SIP process's calls that its tests play. This file holds only these
// forwarders, so that a test program can link its own double of them in
// their place.
#include "SIP/sip_pro.h"

#include "RTOS/midware/siptcp/sip_tcp.h"
#include "RTOS/oss/oss_msg.h"
#include "SIP/sip_call.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_register.h"
#include "SIP/vua_translate.h"
#include "tls/sips/sips.h"

namespace SipPro
{
// clang-format off
WORD32 QueuedMessages() { return OSS_GetProcMsgNum(); }
void CallSetup(CS_P_SETUP_Struct *setup) { SipCallSetup(setup); }
void FeatureCodeTimer(WORD32 extra) { SipFeatureCodeTimer(extra); }
int RegStart(int aid, int flag) { return ::RegStart(aid, flag); }
void GetTUReportEvent() { vua_translate_one_event(); }
jauthinfo_t *FindPstnCaller(const char *username) { return ::FindPstnCaller(username); }
int sip_tcp_lib_init() { return ::sip_tcp_lib_init(); }
int SipsOpen() { return ::SipsOpen(); }
int GetSipTcpConnectState(int aid) { return ::GetSipTcpConnectState(aid); }
int GetTLSConnectState(int aid) { return ::GetTLSConnectState(aid); }
int SipTcpSendMsg(int aid, const char *text, int length) { return ::SipTcpSendMsg(aid, text, length); }
int SipsSendMsg(int aid, const char *text, int length) { return ::SipsSendMsg(aid, text, length); }
// clang-format on
} // namespace SipPro
