/*
 * Routes each SipTu:: call through gSipTuDouble, a table of function pointers that starts with the
 * real functions. A wrapper looks its entry up through D() on each call, so a test can swap one
 * between two events. Where an entry is null, a wrapper with a result returns a fixed value, and
 * those handed an SDP body or a message to send free it first. Nothing here restores the table: a
 * test that changed it assigns SipTuReal() again.
 */
#include "support/sip_tu_double.h"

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
#include "SipStack/sdp_message.h"
#include "SipStack/vsip_message.h"

SipTuDouble SipTuReal()
{
    SipTuDouble d{};
    // The :: picks the global function. The SipTu:: wrapper of the same name reads this table, so
    // storing it here would make it call itself without end.
    d.SipRegistrationPro = ::SipRegistrationPro;
    d.vua_default_action = ::vua_default_action;
    d.SipIncomingCallPro = ::SipIncomingCallPro;
    d.SipReInvite2CallCtl = ::SipReInvite2CallCtl;
    d.GetMediaInfoFromSdp = ::GetMediaInfoFromSdp;
    d.vua_call_build_ack = ::vua_call_build_ack;
    d.vua_call_send_ack = ::vua_call_send_ack;
    d.vua_call_build_answer = ::vua_call_build_answer;
    d.vua_call_send_answer = ::vua_call_send_answer;
    d.vua_call_terminate = ::vua_call_terminate;
    d.SipGet18XWithIdentifyMsgInfo = ::SipGet18XWithIdentifyMsgInfo;
    d.SipAcceptReferPro = ::SipAcceptReferPro;
    d.SipSendEarlyUpdate = ::SipSendEarlyUpdate;
    d.SipSubscribeFailPro = ::SipSubscribeFailPro;
    d.SipGet2xxMsgInfo4Sub = ::SipGet2xxMsgInfo4Sub;
    d.subscribe_free_pro = ::subscribe_free_pro;
    d.SipGetNotifyMsgInfo = ::SipGetNotifyMsgInfo;
    d.SipGetMessageInfo = ::SipGetMessageInfo;
    d.SipSubscribeNotifyPro = ::SipSubscribeNotifyPro;
    d.FeatureCodePro = ::FeatureCodePro;
    d.SipTrySubscribePro = ::SipTrySubscribePro;
    return d;
}

// One table for the whole program, with no lock: set the entries before another thread can call
// through them.
SipTuDouble gSipTuDouble = SipTuReal();

namespace SipTu
{
namespace
{
const SipTuDouble &D()
{
    return gSipTuDouble;
}
} // namespace

void SipRegistrationPro(vua_event_t *event)
{
    if (D().SipRegistrationPro)
        D().SipRegistrationPro(event);
}
int vua_default_action(vua_event_t *event)
{
    return D().vua_default_action ? D().vua_default_action(event) : 1;
}
void SipIncomingCallPro(vua_event_t *event)
{
    if (D().SipIncomingCallPro)
        D().SipIncomingCallPro(event);
}
void SipReInvite2CallCtl(vua_event_t *event, MEDIA_INFO *media, int MediaValid)
{
    if (D().SipReInvite2CallCtl)
        D().SipReInvite2CallCtl(event, media, MediaValid);
}
// sdp belongs to the callee: the null path frees it, so an entry that a test plays has to dispose
// of it as well. media is not written on the null path.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *media)
{
    if (D().GetMediaInfoFromSdp)
        return D().GetMediaInfoFromSdp(aid, sdp, media);
    sdp_message_free(sdp);
    return -2; // neither 0 (usable) nor a refusal
}
// With a null entry *ack is not written, so the caller has only the -1 to go by.
int vua_call_build_ack(int did, vsip_message_t **ack)
{
    return D().vua_call_build_ack ? D().vua_call_build_ack(did, ack) : -1;
}
// The caller gives up ack whatever the result: the null path frees it and still returns -1, so
// freeing it again on failure would be a double free.
int vua_call_send_ack(int did, vsip_message_t *ack)
{
    if (D().vua_call_send_ack)
        return D().vua_call_send_ack(did, ack);
    vsip_message_free(ack);
    return -1;
}
int vua_call_build_answer(int tid, int status, vsip_message_t **answer)
{
    return D().vua_call_build_answer ? D().vua_call_build_answer(tid, status, answer) : -1;
}
int vua_call_send_answer(int tid, int status, vsip_message_t *answer)
{
    if (D().vua_call_send_answer)
        return D().vua_call_send_answer(tid, status, answer);
    // The same hand-over as for the ACK: freed although nothing was sent.
    vsip_message_free(answer);
    return -1;
}
int vua_call_terminate(int cid, int did, int aid)
{
    return D().vua_call_terminate ? D().vua_call_terminate(cid, did, aid) : -1;
}
int SipGet18XWithIdentifyMsgInfo(vua_event_t *event, int tid)
{
    return D().SipGet18XWithIdentifyMsgInfo ? D().SipGet18XWithIdentifyMsgInfo(event, tid) : -1;
}
int SipAcceptReferPro(vua_event_t *event)
{
    return D().SipAcceptReferPro ? D().SipAcceptReferPro(event) : -1;
}
int SipSendEarlyUpdate(int aid, int tid, int did)
{
    return D().SipSendEarlyUpdate ? D().SipSendEarlyUpdate(aid, tid, did) : -1;
}
void SipSubscribeFailPro(vua_event_t *event)
{
    if (D().SipSubscribeFailPro)
        D().SipSubscribeFailPro(event);
}
void SipGet2xxMsgInfo4Sub(vua_event_t *event)
{
    if (D().SipGet2xxMsgInfo4Sub)
        D().SipGet2xxMsgInfo4Sub(event);
}
void subscribe_free_pro(int sid)
{
    if (D().subscribe_free_pro)
        D().subscribe_free_pro(sid);
}
int SipGetNotifyMsgInfo(vua_event_t *event)
{
    return D().SipGetNotifyMsgInfo ? D().SipGetNotifyMsgInfo(event) : -1;
}
int SipGetMessageInfo(vua_event_t *event)
{
    return D().SipGetMessageInfo ? D().SipGetMessageInfo(event) : -1;
}
int SipSubscribeNotifyPro(vua_event_t *event)
{
    return D().SipSubscribeNotifyPro ? D().SipSubscribeNotifyPro(event) : -1;
}
int FeatureCodePro(int aid, int cid, int type, vua_event_t *event)
{
    // A null entry answers 0, not the -1 of the handlers above.
    return D().FeatureCodePro ? D().FeatureCodePro(aid, cid, type, event) : 0;
}
void SipTrySubscribePro(int aid)
{
    if (D().SipTrySubscribePro)
        D().SipTrySubscribePro(aid);
}
} // namespace SipTu
