// The SIP process's calls that its tests play. This file holds only these
// forwarders, so that a test program can link its own double of them in
// their place.
#include "SIP/sip_pro.h"

#include "RTOS/oss/oss_msg.h"
#include "SIP/sip_call.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_register.h"
#include "SIP/vua_translate.h"

namespace SipPro
{
// clang-format off
WORD32 QueuedMessages() { return OSS_GetProcMsgNum(); }
void CallSetup(CS_P_SETUP_Struct *setup) { SipCallSetup(setup); }
void FeatureCodeTimer(WORD32 extra) { SipFeatureCodeTimer(extra); }
int RegStart(int aid, int flag) { return ::RegStart(aid, flag); }
void GetTUReportEvent() { vua_translate_one_event(); }
jauthinfo_t *FindPstnCaller(const char *username) { return ::FindPstnCaller(username); }
// clang-format on
} // namespace SipPro
