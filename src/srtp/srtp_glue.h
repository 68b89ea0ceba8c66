// The SRTP calls the media server makes, in the shape of the 1.4 interface,
// on libsrtp2: srtp_init, srtp_create, srtp_dealloc, srtp_protect and
// srtp_unprotect keep their names and arguments there; what changed (the
// error type, the policy setters, the policy record) is mapped here.
#pragma once

#include <srtp2/srtp.h>

#include <cstdint>

typedef srtp_err_status_t err_status_t;
inline constexpr err_status_t err_status_ok = srtp_err_status_ok;

// The two crypto policies of the 1.4 interface.
inline void crypto_policy_set_aes_cm_128_hmac_sha1_80(srtp_crypto_policy_t *p)
{
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
}
inline void crypto_policy_set_aes_cm_128_hmac_sha1_32(srtp_crypto_policy_t *p)
{
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p);
}

// srtp_init once per process: libsrtp2 refuses a second initialisation
// (its debug module is already loaded), so later calls return the first
// call's result.
err_status_t SrtpInitOnce();

// Master key and salt: 16 + 14 bytes.
inline constexpr int SRTP_MASTER_LEN = 30;

// Fills a policy for one direction: RTP and RTCP crypto from the profile
// (srtp_profile_aes128_cm_sha1_80 or _32; anything else counts as _80),
// SSRC type ssrc_specific with ssrc, or ssrc_any_inbound. The key is kept
// by pointer and must live until srtp_create returns.
void SrtpPolicyFill(srtp_policy_t *policy, srtp_profile_t profile, srtp_ssrc_type_t type, uint32_t ssrc,
                    const uint8_t *key);

// srtp_create with such a policy; the result of srtp_create.
err_status_t SrtpContextCreate(srtp_t *ctx, srtp_profile_t profile, srtp_ssrc_type_t type, uint32_t ssrc,
                               const uint8_t *key);

// Bytes the profile's tag adds to a packet: 10 or 4.
int SrtpTagLen(srtp_profile_t profile);
