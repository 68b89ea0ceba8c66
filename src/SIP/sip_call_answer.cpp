// Answers to INVITEs and UPDATEs.
#include "SIP/sip_call.h"

#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_call_parts.h"
#include "SIP/vua_build.h"
#include "SIP/vua_call.h"
#include "SIP/vua_sdp.h"

using namespace sipcall;

// Builds and sends the responses to incoming INVITEs, and prepares the 200 to an UPDATE. Plain
// statuses take a default answer from the stack plus at most one extra header, while 183 and 200
// with media also get an SDP body made from the caller's media record. The UPDATE answer is
// returned to the caller unsent. The PSTN caller lookup at the end relies on FxoCaller, which
// SendNewInvite fills when an FXO call goes out under the caller's own number.
int SIPCallSendAnswer(int tid, int aid, int rc, const char *hvalue)
{
    (void)aid;
    vsip_message_t *answer = nullptr;
    // When no answer can be built the status is still sent with a null message, so a failed build
    // does not by itself end the attempt.
    if (vua_call_build_answer(tid, rc, &answer) != 0 || !answer)
        return vua_call_send_answer(tid, rc, nullptr) == 0 ? 0 : -1;
    // hvalue is used with 420 alone, where it lists the extensions not supported; for other
    // statuses it is ignored.
    if (rc == 420 && hvalue)
        vsip_message_set_header(answer, "Unsupported", hvalue);
    if (rc == 503)
        vsip_message_set_header(answer, "Retry-After", "5");
    return vua_call_send_answer(tid, rc, answer) == 0 ? 0 : -1;
}

int Send_183_200_SDP(int tid, int aid, MEDIA_INFO *MInfoPtr, int AudioType, int Status, int SupportEarly,
                     int Support100rel)
{
    vsip_message_t *answer = nullptr;
    if (vua_call_build_answer(tid, Status, &answer) != 0 || !answer) {
        zv_printf("SIP: aid %d tid %d send status %d build answer fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d build answer fail\n", aid, tid, Status);
        return -1;
    }
    // An offer marked inactive is answered inactive, whatever the media.
    MEDIA_INFO media{};
    // The media is copied so that forcing it inactive leaves the caller's record unchanged. The
    // original request is not checked for SDP_KIND_OFFER, because there our side makes the offer.
    if (MInfoPtr) {
        media = *MInfoPtr;
        vua_call_t *jc = nullptr;
        vua_dialog_t *jd = nullptr;
        vsip_transaction_t *tr = nullptr;
        if (AudioType != SDP_KIND_OFFER && _vua_call_transaction_find(tid, &jc, &jd, &tr) == 0 && tr &&
            SdpOfferIsInactive(tr->orig_request))
            media.Direct = SDP_DIRECT_INACTIVE;
    }
    if (!MInfoPtr || set_sdp_body(answer, &media, aid, AudioType) != 0) {
        zv_printf("SIP: aid %d tid %d send status %d build sdp_message fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d build sdp_message fail\n", aid, tid, Status);
        // The answer has not been handed to the stack yet, so it is freed here; after the send
        // below this function no longer touches it.
        vsip_message_free(answer);
        return -1;
    }
    if (Status != 200)
        vsip_message_set_header(answer, "RSeq", "1");
    // Early session counts only together with 100rel: SupportEarly 1 with Support100rel 0 gives no
    // tokens at all, while 1 and 1 give both.
    const char *tokens = SupportEarly == 1 && Support100rel == 1 ? "100rel, early-session"
                         : Support100rel == 1                    ? "100rel"
                                                                 : nullptr;
    if (tokens) {
        add_tokens(answer, "Supported", tokens);
        add_tokens(answer, "Require", tokens);
        vsip_message_set_header(answer, "Session", "media");
    }
    if (vua_call_send_answer(tid, Status, answer) != 0) {
        zv_printf("SIP: aid %d tid %d send status %d answer fail\n", aid, tid, Status);
        zv_syslog(3, "SIP: aid %d tid %d send status %d answer fail\n", aid, tid, Status);
        return -1;
    }
    zv_printf("SIP: aid %d tid %d send status %d answer success\n", aid, tid, Status);
    zv_syslog(6, "SIP: aid %d tid %d send status %d answer success\n", aid, tid, Status);
    return 0;
}

vsip_message_t *SipAnswerUpdateWithSdp(int aid, int tid, vua_dialog_t *jd, vsip_message_t *Update,
                                       vsip_message_t *answer)
{
    (void)tid;
    (void)answer;
    MEDIA_INFO peer{};
    sdp_message_t *sdp = vua_get_sdp_info(Update);
    if (!sdp || GetMediaInfoFromSdp(aid, sdp, &peer) != 0) {
        zv_printf("***SipAnswerUpdateWithSdp: ERR, Answer is NULL!..Line = %d\r\n", __LINE__);
        return nullptr;
    }
    vsip_message_t *ok = nullptr;
    // A null jd is allowed: the response is then built from the UPDATE alone.
    if (_vua_build_response_default(&ok, jd ? jd->d_dialog : nullptr, 200, Update) != 0 || !ok) {
        zv_printf("***SipAnswerUpdateWithSdp: ERR, Answer is NULL!..Line = %d\r\n", __LINE__);
        return nullptr;
    }
    // Our answer names our own address and port with the codec taken.
    MEDIA_INFO mine{};
    if (!local_media(aid, &mine))
        mine = peer;
    mine.CodecType = peer.CodecType;
    set_sdp_body(ok, &mine, aid, SDP_KIND_ANSWER);
    return ok;
}

jauthinfo_t *FindPstnCaller(const char *username)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        break;
    default:
        return nullptr;
    }
    if (!username)
        return nullptr;
    // Only caller-ID type 0 puts the PSTN number into From as the user, so other ports are
    // skipped. If FxoCaller[2] is "2001" and AccountInfo[2].UserName is "802", a lookup of "2001"
    // returns the credentials stored for "802".
    for (int n = 0; n < 4; ++n) {
        if (Fxs_or_Fxo[n] == 1 || CfgGetFXOCIDTransferType(static_cast<unsigned>(n)) != 0 ||
            std::strcmp(FxoCaller[n], username) != 0)
            continue;
        for (jauthinfo_t *a = vua.authinfos; a; a = a->next)
            if (std::strcmp(a->username, AccountInfo[n].UserName) == 0)
                return a;
    }
    return nullptr;
}
