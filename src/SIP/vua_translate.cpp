// The event translator and the small senders it uses.
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/vua_translate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_call.h"
#include "SIP/sip_call_parts.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_register.h"
#include "SIP/vua_call.h"
#include "SIP/vua_sdp.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_build.h"
#include "SIP/vua_incoming.h"
#include "SIP/vua_requests.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_notify.h"
#include "SIP/sip_subscribe.h"

// Pulls one queued event per call in vua_translate_one_event, logs it and passes it to act, whose
// switch on the event type sends records to call control, answers the request or calls the SipTu
// forwarders. Records leave through the Send slot below. The results of an outgoing call are first
// offered to the feature code handling, which can keep them from call control. The event is freed
// as soon as act returns. A call released while the core is still reporting is parked in
// s_released and freed on a later pass, once vua_reporting_depth is back to 0.
SipTuHooks gSipTuHooks{};
HOOK_TABLE_REPORT(gSipTuHooks);

// The process is looked up by name on each send. -1 covers both an unknown process and a message
// the kernel did not take.
int SipTuSendByKernel(const char *process, uint16_t id, const void *data, uint16_t len)
{
    PID pid{};
    if (GET_PID(process, &pid) != 0)
        return -1;
    return APMsg(id, data, len, pid) == ROS_OK ? 0 : -1;
}

namespace
{

// The result of Send is dropped, so a record that could not be queued is lost and the callers
// carry on as if it had gone.
void send_to(const char *process, WORD16 id, const void *data, WORD16 len)
{
    if (gSipTuHooks.Send)
        gSipTuHooks.Send(process, id, data, len);
}

// The length comes from the record's type. Nothing checks that id and type belong together, so
// each caller has to pair them correctly.
template <class R> void send_call(WORD16 id, R &rec)
{
    send_to("CallCtlPro", id, &rec, sizeof rec);
}

// 0 stands for "no response". It lies outside every range tested in this code, so such an event
// matches no status case and ReportStatus2LCM sends nothing for it.
int status_of(const vua_event_t *e)
{
    return e->response ? e->response->status_code : 0;
}
// Without a response this is an empty string, not null, so that callers can hand it to "%s" or
// strlen directly.
const char *reason_of(const vua_event_t *e)
{
    return e->response ? e->response->reason_phrase : "";
}

// Callers read a result above 0 as "handled" and stop there, so call control gets no record for
// that event.
int feature_code(vua_event_t *e)
{
    return SipTu::FeatureCodePro(e->aid, e->cid, e->type, e);
}

// The media of the message's SDP; 1 when usable. rejected: 1 for unusable
// media, 2 for an SDP the device cannot take at all.
int read_media(vua_event_t *e, vsip_message_t *m, MEDIA_INFO *media, int *rejected = nullptr)
{
    // A message without SDP returns 0 and leaves *rejected alone. That is how callers tell "no
    // media offered" from "media refused".
    sdp_message_t *sdp = vua_get_sdp_info(m);
    if (!sdp)
        return 0;
    // GetMediaInfoFromSdp frees sdp whatever it returns, so sdp must not be used or freed after
    // this call.
    const int r = SipTu::GetMediaInfoFromSdp(e->aid, sdp, media);
    // For example, -3 gives rejected 2 and a return of 0, -1 gives rejected 1 and a return of 0,
    // and 0 leaves rejected as it was and returns 1.
    if ((r == -1 || r == SDP_NOT_ACCEPTABLE) && rejected)
        *rejected = r == SDP_NOT_ACCEPTABLE ? 2 : 1;
    return r == 0 ? 1 : 0;
}

// Answers the call's last incoming re-INVITE itself (call control never
// hears of it); `unsupported`: the Unsupported header of a 420.
void refuse_reinvite(vua_event_t *e, int status, const char *unsupported)
{
    vua_call_t *call = nullptr;
    vsip_transaction_t *tr = nullptr;
    // If the call or its INVITE transaction is gone, tr stays null and no answer is sent from
    // here.
    if (vua_call_find(e->cid, &call) == 0 && call)
        tr = vua_find_last_inc_invite(call, nullptr);
    vsip_message_t *answer = nullptr;
    if (!tr || _vua_build_response_default(&answer, nullptr, status, tr->orig_request) != 0)
        return;
    // A 420 has to name the options that were not understood, so the header is added before the
    // answer is queued. The 488 path passes null and skips it.
    if (unsupported)
        vsip_message_set_header(answer, "Unsupported", unsupported);
    vua_answer_queue(tr, answer);
}

// Sends the Action URL report, then the release record. The call itself is not freed here: a
// caller that wants that also calls SipReleaseCallPro.
void release_report(vua_event_t *e)
{
    SipActionUrlCallPro(9, e->did, e->request);
    SipSendRelease2CallCtl(e);
}

// Drops the result. The redirected subscription in act calls vua_default_action directly because
// it has to know whether the redirect could be followed.
void default_action(vua_event_t *e)
{
    SipTu::vua_default_action(e);
}

// Sends a 200 for a request inside a call. The send step takes over the answer even when it fails,
// so there is nothing to free here and a failure is only logged.
void answer_in_call(vua_event_t *e, const char *method)
{
    vsip_message_t *answer = nullptr;
    if (SipTu::vua_call_build_answer(e->tid, 200, &answer) != 0) {
        zv_printf("SIP: sip_build_200OK for %s fail\n", method);
        return;
    }
    if (SipTu::vua_call_send_answer(e->tid, 200, answer) != 0)
        zv_printf("SIP: sip_send_200OK for %s fail\n", method);
}

// The counterpart of answer_in_call for requests outside a call. vua_message_send_answer frees the
// answer itself when the transaction is missing or already answered.
void answer_message(vua_event_t *e, int status)
{
    vsip_message_t *answer = nullptr;
    if (vua_message_build_answer(e->tid, status, &answer) != 0) {
        zv_printf("SIP: sip_msg_build_answer %d fail\n", status);
        return;
    }
    if (vua_message_send_answer(e->tid, status, answer) != 0)
        zv_printf("SIP: sip_msg_send_answer %d fail\n", status);
}

// Handles the 2xx of an outgoing call. An answer without SDP still counts as answered and is
// reported with MediaValid 0. Only SDP that was present and unusable (rejected 1 or 2) ends the
// call.
void on_call_answered(vua_event_t *e)
{
    if (feature_code(e) > 0)
        return;
    int rejected = 0;
    MEDIA_INFO media{};
    int valid = 0;
    if (e->response)
        valid = read_media(e, e->response, &media, &rejected);
    if (!rejected) {
        Answer2CallCtl(e->response, &media, e, valid);
        SipActionUrlCallPro(8, e->did, e->request);
    }
    // The ACK goes out on both paths: the peer repeats its 2xx until it is acknowledged, even if
    // the call is about to be ended. Terminating must therefore stay after this line.
    SipCallSendAckForInvite(e);
    if (rejected) {
        SipTu::vua_call_terminate(e->cid, e->did, e->aid);
        zv_printf("SIP: aid %d call fail for a not acceptable SDP\n", e->aid);
        zv_syslog(3, "SIP: aid %d call fail for a not acceptable SDP", e->aid);
        release_report(e);
    }
}

// Chooses by method for requests inside a call. A missing request gives "", which matches no
// branch, and a method not listed gets no answer from here.
void on_call_message(vua_event_t *e)
{
    const char *method = e->request ? e->request->sip_method : "";
    if (std::strcmp(method, "NOTIFY") == 0) {
        SipTu::SipGetNotifyMsgInfo(e);
    } else if (std::strcmp(method, "MESSAGE") == 0) {
        SipTu::SipGetMessageInfo(e);
    } else if (std::strcmp(method, "REFER") == 0) {
        SipTu::SipAcceptReferPro(e);
    } else if (std::strcmp(method, "OPTIONS") == 0 || std::strcmp(method, "INFO") == 0) {
        answer_in_call(e, method);
    } else if (std::strcmp(method, "UPDATE") == 0) {
        // An UPDATE with usable media is reported like a re-INVITE. In the other case read_media
        // returned 0 and the plain 200 is sent at once.
        MEDIA_INFO media{};
        if (read_media(e, e->request, &media) == 1)
            SipTu::SipReInvite2CallCtl(e, &media, 1);
        else
            answer_in_call(e, method);
    } else if (std::strcmp(method, "PRACK") == 0) {
        zv_printf("SIP: Event VUA_CALL_MESSAGE_NEW send UPDATE\r\n");
        SipTu::SipSendEarlyUpdate(e->aid, e->tid, e->did);
    }
}

void on_message_new(vua_event_t *e)
{
    const char *method = e->request ? e->request->sip_method : "";
    if (std::strcmp(method, "NOTIFY") == 0) {
        const int r = SipTu::SipGetNotifyMsgInfo(e);
        // A NOTIFY that was taken gets 200, a forbidden one 403, and any other result 481, which
        // tells the sender that no such subscription exists here.
        answer_message(e, r == 0 ? 200 : r == SIP_NOTIFY_FORBIDDEN ? 403 : 481);
    } else if (std::strcmp(method, "OPTIONS") == 0) {
        answer_message(e, 200);
    } else if (std::strcmp(method, "MESSAGE") == 0) {
        SipTu::SipGetMessageInfo(e);
        answer_message(e, 200);
    }
}

// The failure is handled before the free, so that the subscription behind e->sid still exists
// while SipSubscribeFailPro runs. With free_it false the subscription is not freed here.
void subscription_failed(vua_event_t *e, const char *text, bool free_it)
{
    if (text)
        zv_printf("%s", text);
    SipTu::SipSubscribeFailPro(e);
    if (free_it)
        SipTu::subscribe_free_pro(e->sid);
}

void act(vua_event_t *e)
{
    // An event that vua_call_finish_released claims ends here and must not reach the switch as
    // well.
    if (vua_call_finish_released(e))
        return;
    switch (e->type) {
    case VUA_REGISTRATION_SUCCESS:
    case VUA_REGISTRATION_FAILURE:
        SipTu::SipRegistrationPro(e);
        break;
    case VUA_CALL_INVITE:
        SipTu::SipIncomingCallPro(e);
        break;
    case VUA_CALL_REINVITE: {
        char option[64] = "";
        // Checked before the SDP is read: a re-INVITE that requires an unsupported option is
        // refused whatever media it offers. On -1, option holds the text for the Unsupported
        // header.
        if (CheckRequireHeader(e->request, option, sizeof option) == -1) {
            refuse_reinvite(e, 420, option);
            break;
        }
        MEDIA_INFO media{};
        int rejected = 0;
        const int valid = read_media(e, e->request, &media, &rejected);
        // A new offer the device cannot take leaves the call as it was.
        if (rejected == 2) {
            refuse_reinvite(e, 488, nullptr);
            break;
        }
        // Reached with valid 0 both for a re-INVITE without SDP and for rejected 1, so call
        // control must look at valid before using media.
        SipTu::SipReInvite2CallCtl(e, &media, valid);
        break;
    }
    case VUA_CALL_NOANSWER:
    case VUA_CALL_TIMEOUT:
        if (feature_code(e) > 0)
            break;
        release_report(e);
        SipReleaseCallPro(e);
        break;
    case VUA_CALL_RINGING: {
        if (feature_code(e) > 0)
            break;
        SipTu::SipGet18XWithIdentifyMsgInfo(e, e->tid);
        P_CS_ALERTING_Struct rec{};
        sipcall::fill_ids(rec, e);
        // A provisional response may carry SDP for early media. MediaValid tells call control
        // whether MediaInfo was filled.
        rec.MediaValid = static_cast<uint16_t>(read_media(e, e->response, &rec.MediaInfo));
        send_call(EV_CALL_ALERTING, rec);
        break;
    }
    case VUA_CALL_ANSWERED:
        on_call_answered(e);
        break;
    case VUA_CALL_REQUESTFAILURE: {
        const int status = status_of(e);
        // A 401 or 407 asks for credentials and is not yet a failure. The request is left to the
        // default action, and call control hears nothing.
        if (status == 401 || status == 407) {
            default_action(e);
            break;
        }
        if (feature_code(e) > 0)
            break;
        // A phone uses channel 0 for every account; other devices use the account number as
        // channel. With aid 2 on such a device, entry 2 decides between reorder and release, while
        // aid 5 fails the range test and is released. The range test must stay ahead of the table
        // read.
        const int chn = IsPhone ? 0 : e->aid;
        if (chn >= 0 && chn < 4 && Fxs_or_Fxo[chn] == 0)
            SipSendReorder2CallCtl(e);
        else
            release_report(e);
        ReportStatus2LCM(e);
        zv_printf("SIP: aid %d recv %d, %s\n", e->aid, status, reason_of(e));
        zv_syslog(3, "aid %d: %d, %s\n", e->aid, status, reason_of(e));
        default_action(e);
        break;
    }
    // Unlike a request failure, these lead to a release and never to a reorder, and no default
    // action follows.
    case VUA_CALL_SERVERFAILURE:
    case VUA_CALL_GLOBALFAILURE:
        if (feature_code(e) > 0)
            break;
        release_report(e);
        ReportStatus2LCM(e);
        zv_syslog(3, "aid %d: %d, %s\n", e->aid, status_of(e), reason_of(e));
        break;
    case VUA_CALL_ACK: {
        CS_P_ANSWER_Struct rec{};
        sipcall::fill_ids(rec, e);
        // The ACK carries SDP when the INVITE came without an offer and the 200 made one. For an
        // ordinary ACK, MediaValid is 0.
        rec.MediaValid = static_cast<uint16_t>(read_media(e, e->ack, &rec.MediaInfo));
        send_call(EV_CALL_ACK_MEDIA, rec);
        SipActionUrlCallPro(8, e->did, e->request);
        SipActionUrlCallPro(30, e->did, e->request);
        break;
    }
    case VUA_CALL_CANCELLED: {
        zv_printf("SIP: SIP_CALL_CANCELLED\n");
        P_CS_CANCEL_Struct rec{};
        sipcall::fill_ids(rec, e);
        // The result is turned round: 0 from the function means "completed elsewhere" and becomes
        // flag 1, while -1 becomes 0.
        rec.CancelFlag = SipGetCancelWithReasonMsgInfo(e) == 0 ? 1 : 0;
        send_call(EV_CALL_CANCEL, rec);
        SipActionUrlCallPro(25, e->did, e->request);
        SipActionUrlCallPro(9, e->did, e->request);
        break;
    }
    case VUA_CALL_MESSAGE_NEW:
        on_call_message(e);
        break;
    case VUA_CALL_CLOSED:
        zv_printf("SIP: SIP_CALL_CLOSED, cid %d, did %d\n", e->cid, e->did);
        // The Action URL report is sent only if the event names a dialog. The release record and
        // the freeing of the call do not depend on it.
        if (e->did > 0)
            SipActionUrlCallPro(9, e->did, e->request);
        SipSendRelease2CallCtl(e);
        SipReleaseCallPro(e);
        break;
    case VUA_CALL_RELEASED:
        SipSendRelease2CallCtl(e);
        break;
    case VUA_MESSAGE_NEW:
        on_message_new(e);
        break;
    case VUA_MESSAGE_REQUESTFAILURE:
        default_action(e);
        break;
    case VUA_SUBSCRIPTION_NOANSWER:
        subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_NOANSWER\r\n", false);
        break;
    case VUA_SUBSCRIPTION_ANSWERED:
        if (status_of(e) >= 200 && status_of(e) <= 299) {
            zv_printf("SIP: Event SIP_SUBSCRIPTION_ANSWERED\r\n");
            SipTu::SipGet2xxMsgInfo4Sub(e);
        }
        break;
    case VUA_SUBSCRIPTION_REQUESTFAILURE:
        // The subscription has only been challenged for credentials, so it is neither reported as
        // failed nor freed.
        if (status_of(e) == 401 || status_of(e) == 407)
            break;
        subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_REQUESTFAILURE\r\n", true);
        zv_printf("SIP: aid %d recv %d for Subscirbe, %s\n", e->aid, status_of(e), reason_of(e));
        break;
    case VUA_SUBSCRIPTION_REDIRECTED:
        // Followed to the Contact as a call is; one that cannot be followed
        // is dropped, so that the key or account subscribes again.
        if (SipTu::vua_default_action(e) != 0)
            subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_REDIRECTED\r\n", true);
        else
            zv_printf("SIP: aid %d subscription redirected (%d)\n", e->aid, status_of(e));
        break;
    case VUA_SUBSCRIPTION_SERVERFAILURE:
        subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_SERVERFAILURE\r\n", true);
        break;
    case VUA_SUBSCRIPTION_GLOBALFAILURE:
        subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_GLOBALFAILURE\r\n", true);
        break;
    case VUA_SUBSCRIPTION_NOTIFY:
        SipTu::SipGetNotifyMsgInfo(e);
        SipTu::SipSubscribeNotifyPro(e);
        break;
    case VUA_SUBSCRIPTION_RELEASED:
        subscription_failed(e, "SIP: Event SIP_SUBSCRIPTION_RELEASED\r\n", false);
        break;
    // Incoming subscriptions are declined with 603. They arrive outside a call, so the answer goes
    // through the vua_message_ functions by transaction id.
    case VUA_IN_SUBSCRIPTION_NEW: {
        vsip_message_t *answer = nullptr;
        if (vua_message_build_answer(e->tid, 603, &answer) != 0)
            zv_printf("SIP: IN SUBSCRIPTION build answer %d fail\n", 603);
        else if (vua_message_send_answer(e->tid, 603, answer) != 0)
            zv_printf("SIP: IN SUBSCRIPTION send answer %d fail\n", 603);
        break;
    }
    default:
        break;
    }
}

// Searches the core's list by id alone. Ids of 0 or below are turned away first and give null,
// like an id that is not found.
vsip_transaction_t *server_transaction(int tid)
{
    if (tid <= 0)
        return nullptr;
    VSIP_LIST_FOR(n, &vua.j_transactions)
    {
        auto *tr = static_cast<vsip_transaction_t *>(n->element);
        if (tr && tr->transactionid == tid)
            return tr;
    }
    return nullptr;
}

// The answer without dialog for a MESSAGE-like request; traces as given.
int build_message_answer(vsip_transaction_t *tr, int status, vsip_message_t **answer, const char *one_xx,
                         const char *wrong)
{
    // For example, 180 traces one_xx and fails, 200 and 603 are built, and 100, 300 and 700 trace
    // wrong and fail. On failure *answer is not written.
    if (status > 100 && status < 200) {
        VSIP_TRACE(VSIP_WARNING, "%s", one_xx);
        return -1;
    }
    if ((status >= 200 && status <= 299) || (status >= 301 && status <= 699))
        return _vua_build_response_default(answer, nullptr, status, tr->orig_request);
    VSIP_TRACE(VSIP_WARNING, "%s", wrong);
    return -1;
}

} // namespace

namespace
{
// SipReleaseCallPro takes a call out of vua.j_calls before adding it here, so a call is never on
// both lists.
vua_call_t *s_released; // unlinked calls waiting to be freed
} // namespace

// Each pass unlinks the head before freeing it, so the list never points at a freed call. Call
// this only when no function of the core further up the stack can still be using a call.
void vua_free_released_calls()
{
    while (s_released) {
        vua_call_t *c = s_released;
        vua_list_remove(s_released, c);
        vua_call_free(c);
    }
}

void vua_translate_one_event()
{
    // Done before the queue is read, so parked calls are freed even on a pass that finds no event.
    // A nested pass, with the depth above 0, leaves them alone.
    if (vua_reporting_depth == 0)
        vua_free_released_calls();
    vua_event_t *e = vua_event_wait(0, 0);
    if (!e)
        return;
    // An event with both messages is logged by its request, so the status of its response does not
    // appear in this line.
    if (e->request)
        zv_printf("SIP: aid %d, cid %d, tid %d, did %d,  REQUEST: %s\n", e->aid, e->cid, e->tid, e->did,
                  e->request->sip_method);
    else if (e->response)
        zv_printf("SIP: aid %d, cid %d, tid %d, did %d, RESPONSE: %d %s, %s\n", e->aid, e->cid, e->tid,
                  e->did, e->response->status_code, e->response->reason_phrase, e->textinfo);
    else
        zv_printf("SIP: aid %d, cid %d, tid %d, did %d, %s\n", e->aid, e->cid, e->tid, e->did, e->textinfo);
    if (e->request)
        zv_syslog(6, "SIP: aid %d, cid %d, tid %d, did %d,  REQUEST: %s\n", e->aid, e->cid, e->tid, e->did,
                  e->request->sip_method);
    else if (e->response)
        zv_syslog(6, "SIP: aid %d, cid %d, tid %d, did %d, RESPONSE: %d %s, %s\n", e->aid, e->cid, e->tid,
                  e->did, e->response->status_code, e->response->reason_phrase, e->textinfo);
    else
        zv_syslog(6, "SIP: aid %d, cid %d, tid %d, did %d, %s\n", e->aid, e->cid, e->tid, e->did,
                  e->textinfo);
    act(e);
    vua_event_free(e);
}

// Tells call control only. The call stays in the core's list until SipReleaseCallPro removes it.
void SipSendRelease2CallCtl(vua_event_t *e)
{
    P_CS_RELEASE_Struct rec{};
    sipcall::fill_ids(rec, e);
    send_call(EV_P_CS_RELEASE, rec);
}

void SipSendReorder2CallCtl(vua_event_t *e)
{
    P_CS_REORDER_Struct rec{};
    sipcall::fill_ids(rec, e);
    rec.PhyInfo.Chn = static_cast<WORD16>(e->aid);
    send_call(EV_CALL_REORDER, rec);
}

void SipCallSendAckForInvite(vua_event_t *e)
{
    vsip_message_t *ack = nullptr;
    if (SipTu::vua_call_build_ack(e->did, &ack) != 0) {
        zv_printf("SIP: sip_call_build_ack fail\n");
        zv_syslog(3, "SIP: sip_call_build_ack fail\n");
        // After a failed build the ACK is still owned here, and it may be null or partly built.
        // After a send it belongs to vua_call_send_ack, so the second failure path must not free
        // it.
        vsip_message_free(ack);
        return;
    }
    if (SipTu::vua_call_send_ack(e->did, ack) != 0) {
        zv_printf("SIP: sip_call_send_ack fail\n");
        zv_syslog(3, "SIP: sip_call_send_ack fail\n");
    }
}

// Only phones report, and the five types listed are left out. Of the statuses, only 400 to 699
// pass, which also drops the 0 of an event without response.
void ReportStatus2LCM(vua_event_t *e)
{
    if (!IsPhone)
        return;
    switch (DeviceType) {
    case DEVICE_TYPE_RING_LED_PHONE_A:
    case DEVICE_TYPE_COMPACT_PHONE_A:
    case DEVICE_TYPE_RING_LED_PHONE_B:
    case DEVICE_TYPE_AUTO_ANSWER_PHONE:
    case DEVICE_TYPE_RING_LED_PHONE_C:
        return;
    default:
        break;
    }
    const int status = status_of(e);
    if (status < 400 || status > 699)
        return;
    TLCMSipStatus rec{};
    rec.Account = static_cast<uint16_t>(e->aid);
    rec.status_code = static_cast<uint16_t>(status);
    const char *reason = reason_of(e);
    // rec starts zeroed and the field has 40 bytes, so the text stays terminated. A 50-character
    // reason is cut to 32 and followed by 8 zero bytes, while "Temporarily Unavailable" fits whole
    // with 23.
    std::memcpy(rec.reason_phrase, reason, std::min<size_t>(std::strlen(reason), 32)); // at most 32 shown
    send_to("LCMEntry", EV_LCM_CALL_FAILURE_REASON, &rec, sizeof rec);
    zv_printf("SIP: Send CALL_FAILURE (%d %s) to LCM\n", status, rec.reason_phrase);
}

void SipReleaseCallPro(vua_event_t *e)
{
    if (e->cid <= 0)
        return;
    vua_call_t *call = nullptr;
    if (vua_call_find(e->cid, &call) != 0 || !call)
        return;
    // Unlinked first in both cases, so that the core's list no longer holds a call that is freed
    // or parked below.
    vua_list_remove(vua.j_calls, call);
    // Reported from inside the core, the call may still be in use there.
    if (vua_reporting_depth > 0)
        vua_list_add(s_released, call);
    else
        vua_call_free(call);
    zv_printf("SIP: aid %d, cid %d, call free\n", e->aid, e->cid);
    zv_syslog(6, "SIP: aid %d, cid %d, call free\n", e->aid, e->cid);
}

// Builds the answer record. media is copied even when MediaValid is 0, so the receiver must go by
// the flag. If the answer has a To header, its name and number go to the screen bridge before the
// record is sent.
void Answer2CallCtl(vsip_message_t *answer, const MEDIA_INFO *media, vua_event_t *e, int MediaValid)
{
    P_CS_ANSWER_Struct rec{};
    sipcall::fill_ids(rec, e);
    if (media)
        rec.MediaInfo = *media;
    rec.MediaValid = static_cast<uint16_t>(MediaValid);
    ReadSessionTimer(answer, &rec.SessionInfo);
    if (answer) {
        if (vsip_to_t *to = vsip_message_get_to(answer))
            SendCalledIdentifyInfo2LCM(e->aid, to->displayname, to->url.username,
                                       static_cast<uint16_t>(GetCurrentLineId()));
    }
    send_call(EV_CALL_ANSWER, rec);
}

int SipGetCancelWithReasonMsgInfo(vua_event_t *e)
{
    // e->cancel is preferred. e->request may be another method, such as the INVITE, which is why
    // the method is checked next.
    vsip_message_t *cancel = e ? (e->cancel ? e->cancel : e->request) : nullptr;
    if (!cancel || std::strcmp(cancel->sip_method, "CANCEL") != 0)
        return -1;
    const char *reason = vsip_message_header_value(cancel, "Reason");
    if (!reason)
        return -1;
    zv_printf("SIP: Cancel Reason: %s\n", reason);
    // A plain, case-sensitive search: a Reason such as SIP;cause=200;text="Call completed
    // elsewhere" gives 0, and any other text gives -1.
    return std::strstr(reason, "Call completed elsewhere") ? 0 : -1;
}

int vua_message_build_answer(int tid, int status, vsip_message_t **answer)
{
    *answer = nullptr;
    vsip_transaction_t *tr = server_transaction(tid);
    if (!tr) {
        VSIP_TRACE(VSIP_WARNING, "Sip: No call here?\n");
        return -1;
    }
    return build_message_answer(tr, status, answer,
                                "Sip: status code 1xx for message not implemented (use 200<status<699)\n",
                                "Sip: wrong status code (200<status<=699)\n");
}

// Takes over answer: it is freed here if the transaction is missing or already answered, and
// otherwise goes to vua_answer_queue. With a null answer, the default one for status is built
// first.
int vua_message_send_answer(int tid, int status, vsip_message_t *answer)
{
    vsip_transaction_t *tr = server_transaction(tid);
    if (!tr) {
        VSIP_TRACE(VSIP_WARNING, "Sip: No MESSAGE transaction found\n");
        vsip_message_free(answer);
        return -1;
    }
    if (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) {
        VSIP_TRACE(VSIP_WARNING, "Sip: transaction already answered\n");
        vsip_message_free(answer);
        return -1;
    }
    if (!answer &&
        build_message_answer(tr, status, &answer,
                             "Sip: status code 1xx for message not implemented(use 200<status<699)\n",
                             "Sip: wrong status code(200<status<=699)\n") != 0)
        return -1;
    return vua_answer_queue(tr, answer);
}
