// SRTP terminations against a libsrtp2 peer on loopback: keys, both
// profiles, bad tags, and hold and resume across a sequence wrap.
#include "MS/ms_fixture.h"

#include <algorithm>

#include "Cfg/CfgAccess.h"
#include "MS/ms_scan.h"
#include "SipStack/vsip_port.h"

namespace
{

// Pairs a termination with libsrtp2 contexts that play the peer, so each side must accept what the
// other protects. Outgoing voice is read from the peer socket and unprotected there; incoming
// packets are protected by the peer context, handed to the receive hook and drained at once. Both
// directions depend on the fixture's two fixed keys and on sequence numbers that move on from
// packet to packet, because the contexts keep replay and rollover state. A voice hook counts the
// packets that got through.
uint16_t Base()
{
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

int g_voice = 0;
int Voice(MSTermStruct *, char *, int)
{
    return ++g_voice, 0;
}

class SrtpTermTest : public MediaTest
{
  protected:
    // The peer contexts belong to the test and are freed here. The base version has to be called
    // explicitly, as this one replaces it.
    void TearDown() override
    {
        if (peer_tx_)
            srtp_dealloc(peer_tx_);
        if (peer_rx_)
            srtp_dealloc(peer_rx_);
        CfgSetSRTPMode(0, 0);
        MediaTest::TearDown();
    }
    // The peer's contexts: it receives with our key and sends with its own.
    void PeerContexts(srtp_profile_t profile, const uint8_t *ourKey, uint32_t peerSsrc)
    {
        // The receiving context takes whatever SSRC arrives, so the termination's own need not be
        // known. The sending context is tied to one SSRC, and its key is the one the fixture gives
        // the termination for receiving.
        ASSERT_EQ(SrtpContextCreate(&peer_rx_, profile, ssrc_any_inbound, 0, ourKey), err_status_ok);
        ASSERT_EQ(SrtpContextCreate(&peer_tx_, profile, ssrc_specific, peerSsrc, kPeerKey), err_status_ok);
    }
    // Sends n packets and has the peer unprotect each; failures counted.
    int SendAndCheck(MSTermStruct *t, int n, size_t *len = nullptr)
    {
        int failures = 0;
        for (int i = 0; i < n; ++i) {
            Capture(2);
            EXPECT_EQ(MSTermSendPCM(t), 0);
            auto p = Receive();
            // Taken before unprotecting, so the caller sees the size on the wire including the
            // tag.
            if (len != nullptr)
                *len = p.size();
            // The library shortens this length in place: a good packet ends at 172, the header
            // plus 160 bytes of audio.
            int l = static_cast<int>(p.size());
            if (p.empty() || srtp_unprotect(peer_rx_, p.data(), &l) != err_status_ok || l != 172)
                ++failures;
        }
        return failures;
    }
    // The peer's packet to our port, protected, through the receive hook.
    void PeerSends(uint16_t base, uint16_t peerPort, uint16_t seq, bool spoil = false)
    {
        // The hook gets a pointer 8 bytes into the buffer. The 200 bytes behind it leave room for
        // the tag that protecting appends to the 172-byte packet.
        std::vector<char> b(8 + 200, 0);
        auto *p = reinterpret_cast<unsigned char *>(b.data() + 8);
        p[0] = 0x80;
        p[2] = static_cast<unsigned char>(seq >> 8);
        p[3] = static_cast<unsigned char>(seq);
        // Sets the SSRC to 9, which must match the one given to PeerContexts.
        p[11] = 9;
        int len = 172;
        ASSERT_EQ(srtp_protect(peer_tx_, p, &len), err_status_ok);
        if (spoil)
            p[len - 1] ^= 1;
        // The hook only queues the packet; the scan step after it unprotects and delivers it, so
        // the counter is current on return.
        MSRecUdpCallBack(b.data() + 8, len, ms_test::kLo, base, ms_test::kLo, peerPort);
        MSTermProUdp_10ms();
    }
    srtp_t peer_tx_ = nullptr, peer_rx_ = nullptr;
};

} // namespace

TEST_F(SrtpTermTest, FreshKeysAreThirtyRandomBytes)
{
    Adapter(Base());
    MSTermLibInit();
    uint32_t tid = MSTermIdGet(0, 0);
    // Success is returned even with SRTP off; only the flag shows that the termination stays in
    // plain RTP.
    EXPECT_EQ(MSCreateNewSrtpKey(tid), 0);
    EXPECT_EQ(MSTid2TermObj(tid)->is_srtp, 0); // the account's SRTP mode is off
    CfgSetSRTPMode(0, 1);
    MSTermStruct *t = MSTid2TermObj(tid);
    // Over a few hundred keys every byte value turns up, far beyond the 22
    // of hexadecimal text.
    bool seen[256] = {};
    std::string first;
    // 300 keys give 9000 bytes, about 35 for each byte value, so a missing value by chance is
    // practically excluded.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(MSCreateNewSrtpKey(tid), 0);
        if (i == 0)
            first.assign(reinterpret_cast<char *>(t->key_sender), 30);
        for (int b = 0; b < 30; ++b)
            seen[t->key_sender[b]] = true;
    }
    EXPECT_EQ(std::count(std::begin(seen), std::end(seen), true), 256);
    EXPECT_EQ(t->is_srtp, 1);
    EXPECT_EQ(t->profile, srtp_profile_aes128_cm_sha1_80);
    // The key is 30 bytes; the two after it must stay 0.
    EXPECT_EQ(t->key_sender[30], 0);
    EXPECT_EQ(t->key_sender[31], 0);
    EXPECT_NE(std::string(reinterpret_cast<char *>(t->key_sender), 30), first);
    MEDIA_INFO m{};
    ASSERT_EQ(MSTermGetLocalMediaInfo(tid, &m, 0), 0);
    EXPECT_EQ(std::memcmp(m.key_sender, t->key_sender, 30), 0);
}

TEST_F(SrtpTermTest, BothProfilesReachThePeerAndThePeersPacketsAreTaken)
{
    // Profile 1 adds a 10-byte tag to the 172 bytes and profile 2 a 4-byte one.
    struct {
        int profile;
        size_t bytes;
    } table[] = {{1, 182}, {2, 176}};
    for (const auto &c : table) {
        MSTermResetForTest();
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
        if (peer_tx_)
            srtp_dealloc(peer_tx_);
        if (peer_rx_)
            srtp_dealloc(peer_rx_);
        // Cleared after freeing so that TearDown does not free the old contexts again if an
        // assertion ends the test before new ones exist.
        peer_tx_ = peer_rx_ = nullptr;
        uint16_t base = Base();
        Adapter(base);
        if (peer_ >= 0)
            close(peer_);
        uint16_t peer = Peer();
        MSTermStruct *t = Connect(peer, 0, 2, c.profile);
        ClearOut();
        MSDspSetSendRev(0);
        EXPECT_NE(Out().find("srtp create ok\n"), std::string::npos);
        PeerContexts(static_cast<srtp_profile_t>(c.profile), kOwnKey, 9);
        size_t len = 0;
        EXPECT_EQ(SendAndCheck(t, 3, &len), 0);
        EXPECT_EQ(len, c.bytes);
        gMSHooks.MSDspChnUdpCallBack = Voice;
        g_voice = 0;
        PeerSends(base, peer, 1);
        PeerSends(base, peer, 2);
        EXPECT_EQ(g_voice, 2);
        ClearOut();
        PeerSends(base, peer, 3, true);
        EXPECT_EQ(g_voice, 2);
        EXPECT_NE(Out().find("aid 0 srtp_unprotect err code "), std::string::npos);
        // The next good packet must pass, so a bad tag may not spoil the receiving context.
        PeerSends(base, peer, 4);
        EXPECT_EQ(g_voice, 3);
    }
}

TEST_F(SrtpTermTest, HoldAndResumeAfterASequenceWrapKeepBothDirections)
{
    uint16_t base = Base();
    Adapter(base);
    uint16_t peer = Peer();
    MSTermStruct *t = Connect(peer, 0, 2, 1);
    MSDspSetSendRev(0);
    PeerContexts(srtp_profile_aes128_cm_sha1_80, kOwnKey, 9);
    gMSHooks.MSDspChnUdpCallBack = Voice;
    g_voice = 0;
    // Ten packets from here use 65530 to 65535 and then 0 to 3, so the sender passes the wrap
    // before the hold.
    t->SeqNum = 65530;
    EXPECT_EQ(SendAndCheck(t, 10), 0);
    // The 16-bit counter wraps by itself, which makes this ten packets ending at 3.
    for (uint16_t s = 65530; s != 4; ++s)
        PeerSends(base, peer, s);
    srtp_t sender = t->srtp_sender;
    // hold, then resume: the same key and SSRC keep the contexts
    MSDspSetOnlyRev(0);
    MSDspSetSendRev(0);
    // The contexts hold the rollover count, which is 1 after the wrap. A fresh context would start
    // at 0, and the peer would then reject the packets.
    EXPECT_EQ(t->srtp_sender, sender);
    EXPECT_EQ(SendAndCheck(t, 10), 0);
    for (uint16_t s = 4; s < 14; ++s)
        PeerSends(base, peer, s);
    EXPECT_EQ(g_voice, 20);
    EXPECT_EQ(Out().find("srtp_unprotect err"), std::string::npos);
    // a new own key makes a new sender context
    t->key_sender[0] ^= 1;
    MSDspSetSendRev(0);
    EXPECT_NE(t->srtp_sender, nullptr);
    // The key remembered for the context must have moved on from the old one, which shows that the
    // context was made anew.
    EXPECT_NE(std::memcmp(t->srtp_sender_made, kOwnKey, 30), 0);
}
