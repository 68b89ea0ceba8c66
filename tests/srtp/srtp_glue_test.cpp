// The glue's policies against libsrtp2: both profiles protect and
// unprotect, an any-inbound receiver takes any SSRC, a changed byte or a
// replay is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "srtp/srtp_glue.h"

namespace
{

// Checks the SRTP glue by passing made-up RTP packets from a sending context to a receiving one
// that share this key. Packet() builds the clear packet, Pair owns both contexts, and the tests
// compare lengths, bytes and status codes after each step. The key is 30 characters, a 16-byte
// AES-128 master key followed by a 14-byte salt, plus the closing NUL.
const uint8_t kKey[31] = "0123456789abcdef0123456789abcd";

// 172 bytes are a 12-byte RTP header and 160 of payload; the 16 beyond them leave room for the tag
// that srtp_protect() appends in place. SSRC 5004 is 0x138C, so bytes 8 to 11 become 00 00 13 8C.
std::vector<unsigned char> Packet(uint16_t seq, uint32_t ssrc)
{
    std::vector<unsigned char> p(172 + 16, 0xFF);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    for (int i = 0; i < 4; ++i)
        p[8 + i] = static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    return p;
}

// Frees whichever contexts were created, even when an ASSERT leaves the test early.
struct Pair {
    srtp_t tx = nullptr, rx = nullptr;
    ~Pair()
    {
        if (tx)
            srtp_dealloc(tx);
        if (rx)
            srtp_dealloc(rx);
    }
};

} // namespace

TEST(SrtpGlue, ProfilesProtectAndUnprotect)
{
    ASSERT_EQ(SrtpInitOnce(), err_status_ok);
    ASSERT_EQ(SrtpInitOnce(), err_status_ok); // a second start is no failure
    struct {
        srtp_profile_t profile;
        // The 80-bit tag adds 10 bytes to 172, the 32-bit tag adds 4.
        int protectedLen;
    } table[] = {{srtp_profile_aes128_cm_sha1_80, 182}, {srtp_profile_aes128_cm_sha1_32, 176}};
    for (const auto &c : table) {
        Pair s;
        ASSERT_EQ(SrtpContextCreate(&s.tx, c.profile, ssrc_specific, 5004, kKey), err_status_ok);
        ASSERT_EQ(SrtpContextCreate(&s.rx, c.profile, ssrc_any_inbound, 0, kKey), err_status_ok);
        EXPECT_EQ(SrtpTagLen(c.profile), c.protectedLen - 172);
        for (uint16_t seq = 0; seq < 3; ++seq) {
            auto p = Packet(seq, 5004);
            auto plain = p;
            int len = 172;
            ASSERT_EQ(srtp_protect(s.tx, p.data(), &len), err_status_ok);
            EXPECT_EQ(len, c.protectedLen);
            EXPECT_NE(std::memcmp(p.data() + 12, plain.data() + 12, 160), 0);
            // Copied while still protected, because srtp_unprotect() decrypts p in place.
            auto replay = p;
            ASSERT_EQ(srtp_unprotect(s.rx, p.data(), &len), err_status_ok);
            EXPECT_EQ(len, 172);
            EXPECT_EQ(std::memcmp(p.data(), plain.data(), 172), 0);
            int rlen = c.protectedLen;
            EXPECT_NE(srtp_unprotect(s.rx, replay.data(), &rlen), err_status_ok) << "replay";
        }
        // Sequence 9 is new to the receiver, so the refusal comes from the changed payload byte
        // and not from the replay check.
        auto bad = Packet(9, 5004);
        int len = 172;
        ASSERT_EQ(srtp_protect(s.tx, bad.data(), &len), err_status_ok);
        bad[20] ^= 1;
        EXPECT_EQ(srtp_unprotect(s.rx, bad.data(), &len), srtp_err_status_auth_fail);
    }
}

TEST(SrtpGlue, AnyInboundTakesEverySsrcAndASpecificSenderOnlyItsOwn)
{
    ASSERT_EQ(SrtpInitOnce(), err_status_ok);
    Pair s;
    ASSERT_EQ(SrtpContextCreate(&s.tx, srtp_profile_aes128_cm_sha1_80, ssrc_specific, 1, kKey),
              err_status_ok);
    ASSERT_EQ(SrtpContextCreate(&s.rx, srtp_profile_aes128_cm_sha1_80, ssrc_any_inbound, 0, kKey),
              err_status_ok);
    auto own = Packet(1, 1);
    int len = 172;
    EXPECT_EQ(srtp_protect(s.tx, own.data(), &len), err_status_ok);
    EXPECT_EQ(srtp_unprotect(s.rx, own.data(), &len), err_status_ok);
    // The sender holds a stream for SSRC 1 alone and so finds none for 77.
    auto other = Packet(1, 77);
    len = 172;
    EXPECT_NE(srtp_protect(s.tx, other.data(), &len), err_status_ok);
}
