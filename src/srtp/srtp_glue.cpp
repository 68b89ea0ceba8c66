/*
 * Builds libsrtp2 contexts, each from a policy for one direction of a media stream.
 * SrtpContextCreate lets SrtpPolicyFill write a policy on its own stack and hands it straight to
 * srtp_create. SrtpInitOnce has to succeed before that, because the library needs its ciphers
 * registered.
 */
#include "srtp/srtp_glue.h"

#include <cstring>
#include <mutex>

void SrtpPolicyFill(srtp_policy_t *policy, srtp_profile_t profile, srtp_ssrc_type_t type, uint32_t ssrc,
                    const uint8_t *key)
{
    std::memset(policy, 0, sizeof *policy);
    if (profile == srtp_profile_aes128_cm_sha1_32) {
        crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
        crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtcp);
    } else {
        crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
        crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
    }
    policy->ssrc.type = type;
    policy->ssrc.value = type == ssrc_specific ? ssrc : 0;
    // libsrtp2 takes the key as writable bytes but only reads them.
    policy->key = const_cast<unsigned char *>(key);
    policy->window_size = 128;
    // With repeats off, protecting the same packet index twice is refused as a replay.
    policy->allow_repeat_tx = 0;
    policy->next = nullptr;
}

err_status_t SrtpContextCreate(srtp_t *ctx, srtp_profile_t profile, srtp_ssrc_type_t type, uint32_t ssrc,
                               const uint8_t *key)
{
    srtp_policy_t p;
    SrtpPolicyFill(&p, profile, type, ssrc, key);
    *ctx = nullptr;
    return srtp_create(ctx, &p);
}

int SrtpTagLen(srtp_profile_t profile)
{
    return profile == srtp_profile_aes128_cm_sha1_32 ? 4 : 10;
}

err_status_t SrtpInitOnce()
{
    static std::once_flag once;
    static err_status_t result = err_status_ok;
    // Callers that arrive together wait here until the first one has stored result.
    std::call_once(once, [] { result = srtp_init(); });
    return result;
}
