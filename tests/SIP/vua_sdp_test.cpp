// SDP bodies written from local media and read into the peer's media.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MS/ms_term.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_build.h"
#include "SIP/vua_sdp.h"
#include "vua_fixture.h"
#include "Global/text/base64.h"
#include "support/log_capture.h"

namespace
{

class SdpTest : public VuaFixture
{
  protected:
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override
    {
        // PCMU, PCMA, G.729 (VAD off), 2 frames, RFC 2833 on payload 101.
        return {{57, "0"},  {58, "8"}, {59, "18"}, {60, "18"}, {61, "18"},
                {62, "18"}, {50, "0"}, {37, "2"},  {851, "1"}, {79, "101"}};
    }
    void SetUp() override
    {
        VuaFixture::SetUp();
        SdpResetForTest();
    }
    static MEDIA_INFO Local(int srtp = 0)
    {
        MEDIA_INFO m{};
        m.wMediaIP = 0xC0000214; // 192.0.2.20
        m.MediaPort = 11780;
        m.CodecType = 18;
        m.Direct = 2;
        m.is_srtp = static_cast<uint16_t>(srtp);
        m.profile = 1;
        for (int i = 0; i < 30; ++i)
            m.key_sender[i] = static_cast<uint8_t>(0xA0 + i);
        return m;
    }
    static std::string Build(MEDIA_INFO m, int kind)
    {
        char body[SDP_PRINT_SIZE] = {};
        int len = 0;
        EXPECT_EQ(eX_sdp_message_pro(body, &len, &m, 0, kind), 0);
        EXPECT_EQ(len, static_cast<int>(std::strlen(body)));
        return body;
    }
    // Reads a body as the process does; the result and the media.
    static int Read(const std::string &body, MEDIA_INFO *m, int aid = 0)
    {
        auto *sdp = static_cast<sdp_message_t *>(vsip_malloc(sizeof(sdp_message_t)));
        sdp_message_init(sdp);
        if (sdp_message_parse(sdp, body.c_str()) != 0) {
            sdp_message_free(sdp);
            return -9;
        }
        return GetMediaInfoFromSdp(aid, sdp, m);
    }
    static std::string Offer(const std::string &m_line, const std::string &attrs,
                             const std::string &c = "192.0.2.30")
    {
        return "v=0\r\no=- 1 1 IN IP4 " + c + "\r\ns=-\r\nc=IN IP4 " + c + "\r\nt=0 0\r\n" + m_line + "\r\n" +
               attrs;
    }
};

TEST_F(SdpTest, OfferListsTheAccountsCodecsInOrder)
{
    MEDIA_INFO m = Local();
    const std::string sdp = Build(m, SDP_KIND_OFFER);
    EXPECT_EQ(sdp, "v=0\r\n"
                   "o=- 6666 1 IN IP4 192.0.2.20\r\n"
                   "s=SIP Call\r\n"
                   "c=IN IP4 192.0.2.20\r\n"
                   "t=0 0\r\n"
                   "m=audio 11780 RTP/AVP 0 8 18 101\r\n"
                   "a=sendrecv\r\n"
                   "a=rtpmap:0 PCMU/8000\r\n"
                   "a=ptime:20\r\n"
                   "a=rtpmap:8 PCMA/8000\r\n"
                   "a=rtpmap:18 G729/8000\r\n"
                   "a=fmtp:18 annexb=no\r\n"
                   "a=rtpmap:101 telephone-event/8000\r\n"
                   "a=fmtp:101 0-11,16\r\n");
    // The session version moves with every body.
    EXPECT_NE(Build(m, SDP_KIND_OFFER).find("o=- 6666 2 IN IP4"), std::string::npos);
}

TEST_F(SdpTest, KindsOfAnswerHoldFaxAndT38)
{
    struct Case {
        int kind;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    } cases[] = {
        {SDP_KIND_ANSWER,
         {"c=IN IP4 192.0.2.20", "m=audio 11780 RTP/SAVP 18 101", "a=recvonly", "a=fmtp:18 annexb=no",
          "a=ptime:20"},
         {"PCMU"}},
        {SDP_KIND_HOLD, {"c=IN IP4 0.0.0.0", "a=sendonly", "a=rtpmap:18 G729/8000"}, {"recvonly"}},
        {SDP_KIND_FAX,
         {"m=audio 11780 RTP/SAVP 8\r\n", "a=rtpmap:8 PCMA/8000", "a=ptime:20", "a=silenceSupp:off",
          "a=fax\r\n"},
         {"telephone-event"}},
        {SDP_KIND_T38,
         {"m=image 11780 udptl t38", "a=T38FaxVersion:0", "a=T38MaxBitRate:9600",
          "a=T38FaxRateManagement:transferredTCF", "a=T38FaxUdpEC:t38UDPRedundancy"},
         {"sendrecv", "recvonly", "crypto"}},
    };
    for (const Case &c : cases) {
        const std::string sdp = Build(Local(1), c.kind);
        for (const std::string &h : c.has)
            EXPECT_NE(sdp.find(h), std::string::npos) << c.kind << " lacks " << h << "\n" << sdp;
        for (const std::string &l : c.lacks)
            EXPECT_EQ(sdp.find(l), std::string::npos) << c.kind << " has " << l;
    }
    MEDIA_INFO g723 = Local();
    g723.CodecType = 4;
    EXPECT_NE(Build(g723, SDP_KIND_ANSWER).find("a=ptime:30"), std::string::npos);
}

TEST_F(SdpTest, SrtpKeyGoesOutAsLastAttributeAndComesBack)
{
    ASSERT_EQ(WebsSetCfgValue(183, "1", 0, 0), 0); // SRTP optional
    MEDIA_INFO m = Local(1);
    const std::string sdp = Build(m, SDP_KIND_OFFER);
    EXPECT_NE(sdp.find("m=audio 11780 RTP/SAVP 0 8 18 101"), std::string::npos);
    const std::string lead = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
    const size_t at = sdp.find(lead);
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + lead.size();
    const std::string key = sdp.substr(from, sdp.find("\r\n", at) - from);
    EXPECT_EQ(key.size(), 40u);
    EXPECT_EQ(sdp.find("\r\n", at) + 2, sdp.size()) << "crypto is not last";

    MEDIA_INFO peer{};
    std::vector<std::string> logged;
    {
        LogCapture log;
        EXPECT_EQ(Read(sdp, &peer), 0);
        logged = LogCapture::Lines();
    }
    EXPECT_EQ(peer.is_srtp, 1);
    EXPECT_EQ(peer.profile, 1);
    EXPECT_EQ(std::memcmp(peer.key_rcvr, m.key_sender, 30), 0);
    EXPECT_EQ(peer.key_rcvr[30] | peer.key_rcvr[31], 0);
    ASSERT_FALSE(logged.empty());
    for (const std::string &l : logged)
        EXPECT_EQ(l.find(key.substr(0, 12)), std::string::npos) << l;

    // SRTP off: the crypto line is not read.
    ASSERT_EQ(WebsSetCfgValue(183, "0", 0, 0), 0);
    MEDIA_INFO plain{};
    EXPECT_EQ(Read(sdp, &plain), 0);
    EXPECT_EQ(plain.is_srtp, 0);
}

TEST_F(SdpTest, KeysMadeForCallsGoOutAsBase64OfRandomBytes)
{
    ASSERT_EQ(WebsSetCfgValue(183, "1", 0, 0), 0);
    ASSERT_EQ(MSTermLibInit(), 0);
    const uint32_t tid = MSTermIdGet(0, 0);
    ASSERT_NE(MSTid2TermObj(tid), nullptr);
    const std::string lead = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
    // Hexadecimal text as key would give only 22 byte values.
    bool seen[256] = {};
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(MSCreateNewSrtpKey(tid), 0);
        MEDIA_INFO m{};
        ASSERT_EQ(MSTermGetLocalMediaInfo(tid, &m, 0), 0);
        const std::string sdp = Build(m, SDP_KIND_OFFER);
        const size_t at = sdp.find(lead);
        ASSERT_NE(at, std::string::npos) << sdp;
        uint8_t key[48];
        ASSERT_EQ(SdesKeyDecode(sdp.c_str() + at + lead.size(), key, sizeof key), 30);
        for (int b = 0; b < 30; ++b)
            seen[key[b]] = true;
    }
    int values = 0;
    for (bool v : seen)
        values += v ? 1 : 0;
    EXPECT_EQ(values, 256);
    MSTermResetForTest();
}

TEST_F(SdpTest, ReceivedKeysOfWrongLengthStayPlain)
{
    ASSERT_EQ(WebsSetCfgValue(183, "1", 0, 0), 0);
    uint8_t raw[33];
    for (int i = 0; i < 33; ++i)
        raw[i] = static_cast<uint8_t>(i * 7);
    auto b64 = [&](int n) {
        char out[48];
        uint16_t len = 0;
        Base64Encode(raw, static_cast<uint16_t>(n), out, &len);
        return std::string(out, len);
    };
    struct Case {
        std::string key;
        int srtp;
    } cases[] = {
        {b64(30), 1},
        {b64(30) + "|2^20|1:32", 1},
        {b64(29), 0},           // 40 characters with padding
        {b64(30) + "AAAA", 0},  // 44 characters, 33 bytes
        {b64(30) + "AAAAA", 0}, // over 44 characters
        {b64(30).substr(0, 36), 0},
        {std::string(40, '!'), 0},
    };
    for (const Case &c : cases) {
        MEDIA_INFO peer{};
        const std::string sdp =
            Offer("m=audio 4000 RTP/SAVP 0", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + c.key + "\r\n");
        EXPECT_EQ(Read(sdp, &peer), 0) << c.key;
        EXPECT_EQ(peer.is_srtp, c.srtp) << c.key;
    }
    uint8_t out[40];
    EXPECT_EQ(SdesKeyDecode(b64(29).c_str(), out, sizeof out), 29);
    EXPECT_EQ(SdesKeyDecode(b64(30).c_str(), out, 29), -1); // does not fit
    EXPECT_EQ(SdesKeyDecode((b64(30) + "AAAAA").c_str(), out, sizeof out), -1);
    EXPECT_EQ(SdesKeyDecode("", out, sizeof out), -1);
}

TEST_F(SdpTest, CodecWalkAndAttributes)
{
    struct Case {
        const char *first; // the account's first codec
        std::string m_line;
        std::string attrs;
        int codec, interval, direct, audio;
    } cases[] = {
        {"18", "m=audio 4000 RTP/AVP 8 0 18", "", 18, 2, 3, 0},
        {"18", "m=audio 4000 RTP/AVP 8 0", "", 0, 2, 3, 0},
        {"0", "m=audio 4000 RTP/AVP 18 4 8", "", 8, 2, 3, 0},
        {"0", "m=audio 4000 RTP/AVP 3 2", "a=ptime:30\r\n", 2, 3, 3, 0},
        {"0", "m=audio 4000 RTP/AVP 3", "a=ptime:30\r\n", 3, 2, 3, 0},
        {"0", "m=audio 4000 RTP/AVP 4", "a=ptime:20\r\n", 4, 3, 3, 0},
        {"0", "m=audio 4000 RTP/AVP 96 0", "a=sendonly\r\n", 0, 2, 1, 0},
        {"0", "m=audio 4000 RTP/AVP 8", "a=inactive\r\n", 8, 2, 0, 0},
        {"0", "m=audio 4000 RTP/AVP 8", "a=SENDONLY\r\na=ptime:70\r\n", 8, 2, 1, 0},
        {"0", "m=audio 4000 RTP/AVP 8", "a=recvonly\r\na=ptime:40\r\na=X-fax\r\n", 8, 4, 2, 1},
        {"0", "m=image 5000 udptl t38", "", 138, 2, 3, 2},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(WebsSetCfgValue(57, c.first, 0, 0), 0);
        MEDIA_INFO peer{};
        ASSERT_EQ(Read(Offer(c.m_line, c.attrs), &peer), 0) << c.m_line;
        EXPECT_EQ(peer.CodecType, c.codec) << c.m_line;
        EXPECT_EQ(peer.Interval, c.interval) << c.m_line;
        EXPECT_EQ(peer.Direct, c.direct) << c.m_line;
        EXPECT_EQ(peer.AudioType, c.audio) << c.m_line;
        EXPECT_EQ(peer.wMediaIP, 0xC000021Eu) << c.m_line;
        EXPECT_EQ(peer.MediaPort, c.audio == 2 ? 5000 : 4000) << c.m_line;
    }
}

// Offers refused 488: nothing the device could answer with.
TEST_F(SdpTest, OffersTheDeviceCannotTake)
{
    const std::string no_media =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n";
    for (const std::string &body :
         {Offer("m=audio 4000 RTP/AVP 96 97", "a=rtpmap:96 opus/48000/2\r\n"),
          Offer("m=audio 4000 RTP/AVP 34", ""), no_media, Offer("m=audio 103527 RTP/AVP 0", ""),
          Offer("m=audio 65536 RTP/AVP 0", "")}) {
        MEDIA_INFO peer{};
        EXPECT_EQ(Read(body, &peer), SDP_NOT_ACCEPTABLE) << body;
    }
    MEDIA_INFO peer{};
    EXPECT_EQ(Read(Offer("m=audio 65535 RTP/AVP 0", ""), &peer), 0);
    EXPECT_EQ(peer.MediaPort, 65535);
}

// The answer to an offer marked inactive says so; a hold answer too.
TEST_F(SdpTest, AnswerDirections)
{
    struct Case {
        uint16_t direct;
        int kind;
        const char *want;
    } cases[] = {
        {SDP_DIRECT_INACTIVE, SDP_KIND_ANSWER, "a=inactive\r\n"},
        {SDP_DIRECT_INACTIVE, SDP_KIND_HOLD, "a=inactive\r\n"},
        {1, SDP_KIND_ANSWER, "a=sendonly\r\n"},
        {2, SDP_KIND_ANSWER, "a=recvonly\r\n"},
        {2, SDP_KIND_HOLD, "a=sendonly\r\n"},
    };
    for (const Case &c : cases) {
        MEDIA_INFO m = Local();
        m.Direct = c.direct;
        const std::string sdp = Build(m, c.kind);
        EXPECT_NE(sdp.find(c.want), std::string::npos) << c.direct << " " << c.kind << "\n" << sdp;
    }
}

TEST_F(SdpTest, PortZeroAndHoldAddress)
{
    MEDIA_INFO peer{};
    EXPECT_EQ(Read(Offer("m=audio 0 RTP/AVP 0", ""), &peer), -1);
    ASSERT_EQ(WebsSetCfgValue(8791, "2", 0, 0), 0); // server type 2 keeps it
    EXPECT_EQ(Read(Offer("m=audio 0 RTP/AVP 0", ""), &peer), 0);
    EXPECT_EQ(peer.MediaPort, 0);
    EXPECT_EQ(Read(Offer("m=audio 4000 RTP/AVP 0", "a=sendonly\r\n", "0.0.0.0"), &peer), 0);
    EXPECT_EQ(peer.IsHoldSdp, 1);
    EXPECT_EQ(peer.wMediaIP, 0u);
    // "a=inactive" holds as the address 0.0.0.0 does.
    MEDIA_INFO idle{};
    EXPECT_EQ(Read(Offer("m=audio 4000 RTP/AVP 0", "a=inactive\r\n"), &idle), 0);
    EXPECT_EQ(idle.IsHoldSdp, 1);
    EXPECT_EQ(idle.Direct, 0);
    EXPECT_EQ(GetMediaInfoFromSdp(0, nullptr, nullptr), -2);
}

} // namespace
