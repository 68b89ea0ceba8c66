/*
 * Routes each SipPro:: call through gSipProDouble, a table of function pointers that a test may
 * change at run time. Each wrapper reads the table anew through D(), so a changed entry counts
 * from the next call on. With a null entry the wrapper falls back to a fixed result or a step of
 * its own. Assigning SipProReal() to the table undoes a test's changes.
 */
#include "support/sip_pro_double.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_msg.h"
#include "SIP/sip_call.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_register.h"
#include "SIP/vua_translate.h"

SipProDouble SipProReal()
{
    // Value-initialised, so the TCP and TLS entries, which are not set below, are null.
    SipProDouble d{};
    d.QueuedMessages = OSS_GetProcMsgNum;
    d.CallSetup = SipCallSetup;
    d.FeatureCodeTimer = SipFeatureCodeTimer;
    d.RegStart = ::RegStart;
    d.GetTUReportEvent = vua_translate_one_event;
    d.FindPstnCaller = ::FindPstnCaller;
    return d;
}

SipProDouble gSipProDouble = SipProReal();

namespace SipPro
{
namespace
{
const SipProDouble &D()
{
    return gSipProDouble;
}
} // namespace

WORD32 QueuedMessages()
{
    return D().QueuedMessages ? D().QueuedMessages() : 0;
}
void CallSetup(CS_P_SETUP_Struct *setup)
{
    if (D().CallSetup)
        D().CallSetup(setup);
    else
        zv_printf("SIPPro: event 0x%x has no handler yet\n", GET_EVENT());
}
void FeatureCodeTimer(WORD32 extra)
{
    if (D().FeatureCodeTimer)
        D().FeatureCodeTimer(extra);
}
int RegStart(int aid, int flag)
{
    return D().RegStart ? D().RegStart(aid, flag) : -1;
}
void GetTUReportEvent()
{
    if (D().GetTUReportEvent) {
        D().GetTUReportEvent();
        // Returns here so that the fallback below does not take a further event after the entry
        // has run.
        return;
    }
    // Without a translator the event is taken and dropped, one per run.
    vua_event_free(vua_event_wait(0, 0));
}
jauthinfo_t *FindPstnCaller(const char *username)
{
    return D().FindPstnCaller ? D().FindPstnCaller(username) : nullptr;
}
int sip_tcp_lib_init()
{
    return D().sip_tcp_lib_init ? D().sip_tcp_lib_init() : -1;
}
int SipsOpen()
{
    return D().SipsOpen ? D().SipsOpen() : -1;
}
// With a null entry the link looks like one that never came up.
int GetSipTcpConnectState(int aid)
{
    return D().GetSipTcpConnectState ? D().GetSipTcpConnectState(aid) : 0;
}
int GetTLSConnectState(int aid)
{
    return D().GetTLSConnectState ? D().GetTLSConnectState(aid) : 0;
}
int SipTcpSendMsg(int aid, const char *text, int length)
{
    return D().SipTcpSendMsg ? D().SipTcpSendMsg(aid, text, length) : -1;
}
int SipsSendMsg(int aid, const char *text, int length)
{
    return D().SipsSendMsg ? D().SipsSendMsg(aid, text, length) : -1;
}
} // namespace SipPro
