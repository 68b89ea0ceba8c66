// SRTP of the terminations, through the glue over libsrtp2.
#include <cstring>

#include "MS/ms_term.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Releases a context and nulls the caller's pointer, so a second call does nothing and the null
// tests in the encode and decode functions see that there is no context.
void Free(srtp_t *ctx)
{
    if (*ctx != nullptr)
        srtp_dealloc(*ctx);
    *ctx = nullptr;
}

// Only the 32-bit tag profile is kept as given; whatever else the field holds becomes the 80-bit
// one.
srtp_profile_t ProfileOf(const MSTermStruct *t)
{
    return t->profile == srtp_profile_aes128_cm_sha1_32 ? srtp_profile_aes128_cm_sha1_32
                                                        : srtp_profile_aes128_cm_sha1_80;
}

} // namespace

int SRTPLibIni()
{
    zv_printf("srtp_init...\n");
    // libsrtp needs its global set-up before a context can be made, so this has to succeed before
    // MSSRtpCreate is called.
    err_status_t e = SrtpInitOnce();
    if (e != err_status_ok) {
        zv_printf("error: srtp init failed with error code %d\n", static_cast<int>(e));
        return -1;
    }
    zv_printf("SRTPLibIni OK!!!\n");
    return 0;
}

// A context is made again only when its key, profile or SSRC changed: a new
// sender context with the same key would restart the roll-over counter, and
// after a sequence wrap the peer would see indices again under that key.
int MSSRtpCreate(MSTermStruct *t)
{
    if (t == nullptr || t->is_srtp == 0)
        return -1;
    srtp_profile_t profile = ProfileOf(t);
    // Profile and SSRC count for both directions: a changed LocalSSRC also remakes the receiver,
    // though that one accepts any inbound SSRC.
    bool same = t->srtp_profile_made == profile && t->srtp_ssrc_made == t->LocalSSRC;
    bool keepSender = same && t->srtp_sender != nullptr &&
                      std::memcmp(t->srtp_sender_made, t->key_sender, SRTP_MASTER_LEN) == 0;
    bool keepRcvr =
        same && t->srtp_rcvr != nullptr && std::memcmp(t->srtp_rcvr_made, t->key_rcvr, SRTP_MASTER_LEN) == 0;
    if (!keepSender) {
        Free(&t->srtp_sender);
        if (SrtpContextCreate(&t->srtp_sender, profile, ssrc_specific, t->LocalSSRC, t->key_sender) !=
            err_status_ok) {
            t->srtp_sender = nullptr;
            // A failure on either side drops both contexts. With both pointers null, the next
            // attempt builds the pair anew whatever the made fields still hold.
            Free(&t->srtp_rcvr);
            zv_printf("srtp sender create fail\n");
            t->is_srtp = 0;
            return -1;
        }
        // The copy is taken only after success. It records the key inside the live context,
        // because key_sender may be rewritten by signalling before the next call.
        std::memcpy(t->srtp_sender_made, t->key_sender, SRTP_MASTER_LEN);
    }
    if (!keepRcvr) {
        Free(&t->srtp_rcvr);
        if (SrtpContextCreate(&t->srtp_rcvr, profile, ssrc_any_inbound, 0, t->key_rcvr) != err_status_ok) {
            t->srtp_rcvr = nullptr;
            Free(&t->srtp_sender);
            zv_printf("srtp receiver create fail\n");
            t->is_srtp = 0;
            return -1;
        }
        std::memcpy(t->srtp_rcvr_made, t->key_rcvr, SRTP_MASTER_LEN);
    }
    t->srtp_profile_made = profile;
    t->srtp_ssrc_made = t->LocalSSRC;
    zv_printf("srtp create ok\n");
    return 0;
}

// Returns the protected length or -1. MSRtpEncode must come first, since srtp_protect reads the
// RTP header and authenticates it with the payload. len counts the header too, and buf needs spare
// room for the tag: 172 bytes become 182 with the 80-bit tag, 176 with the 32-bit one.
int MSSRtpEncode(MSTermStruct *t, unsigned char *buf, unsigned CodecType, int len)
{
    if (t == nullptr || t->srtp_sender == nullptr)
        return -1;
    MSRtpEncode(t, buf, CodecType);
    err_status_t e = srtp_protect(t->srtp_sender, buf, &len);
    if (e != err_status_ok) {
        zv_printf("aid %d srtp_protect err code %d\n", t->aid, static_cast<int>(e));
        return -1;
    }
    return len;
}

// Expects a complete RTP packet in buf, as no header is written here. It shares the sender context
// with the voice packets, and so their replay and roll-over state.
int MSRfc2833SRtpEncode(MSTermStruct *t, unsigned char *buf, int len)
{
    if (t == nullptr || t->srtp_sender == nullptr)
        return -1;
    err_status_t e = srtp_protect(t->srtp_sender, buf, &len);
    if (e != err_status_ok) {
        zv_printf("aid %d srtp_protect RFC2833 err code %d\n", t->aid, static_cast<int>(e));
        return -1;
    }
    return len;
}

// Checks and decrypts in place and returns the length without the tag, for example 182 down to
// 172. A bad tag or a replayed index gives -1, and the packet must then be dropped.
int MSSRtpDecode(MSTermStruct *t, unsigned char *buf, int len)
{
    if (t == nullptr || t->srtp_rcvr == nullptr)
        return -1;
    err_status_t e = srtp_unprotect(t->srtp_rcvr, buf, &len);
    if (e != err_status_ok) {
        zv_printf("aid %d srtp_unprotect err code %d\n", t->aid, static_cast<int>(e));
        return -1;
    }
    return len;
}
