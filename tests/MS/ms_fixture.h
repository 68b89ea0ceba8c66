// Media terminations on loopback: the adapter profile (one channel, four
// lines, account 0 with base port 5004 unless a test sets another), the
// UDP service started, the program's log captured, and a peer socket.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "MS/ms_dsp.h"
#include "MS/ms_term.h"
#include "Media/engine_double.h"
#include "Media/media_if.h"
#include "RTOS/midware/wyxudp.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace ms_test
{
inline constexpr uint32_t kLo = 0x7F000001;
} // namespace ms_test

class MediaTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        log_.emplace();
        saved_if_ = gCfgNetworkHooks.getIfIp;
        gWyxUdpHooks = WyxUdpHooks{};
        gWyxUdpHooks.CfgGetWanIP = [] { return ms_test::kLo; };
        gCfgNetworkHooks.getIfIp = [](const char *, char *out) {
            std::strcpy(out, "127.0.0.1");
            return 0;
        };
        MSTermResetForTest();
        MediaIfResetForTest();
        WyxUdpResetForTest();
        CfgBuffer.IPQoS = 0;
        ASSERT_EQ(0, WyxUdpInit());
        ASSERT_EQ(0, SRTPLibIni());
        // The receive thread's start lines come when it runs: wait for them so
        // that no test's captured log holds them.
        for (int i = 0; i < 10000 && Out().find("WyxUdpPro work...\n") == std::string::npos; ++i)
            usleep(1000);
        ASSERT_NE(Out().find("WyxUdpPro work...\n"), std::string::npos);
        ClearOut();
    }
    void TearDown() override
    {
        MSTermResetForTest();
        EngineDoubleRemove();
        MediaIfResetForTest();
        WyxUdpResetForTest();
        BuildProfileResetForTest();
        for (auto &a : AccountInfo)
            a.LocalRtpPort = 0;
        gCfgNetworkHooks.getIfIp = saved_if_;
        gWyxUdpHooks = WyxUdpHooks{};
        log_.reset();
        if (peer_ >= 0)
            close(peer_);
    }
    void Adapter(uint16_t base = 5004)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
        p.isPhone = 0;
        p.phyChnNums = 1;
        p.lineNums = 4;
        p.fxsOrFxo[0] = 1;
        BuildProfileSetForTest(p);
        AccountInfo[0].LocalRtpPort = base;
    }
    static std::string Out() { return LogCapture::Text(); }
    static void ClearOut() { LogCapture::Clear(); }
    static size_t Count(const std::string &hay, const std::string &needle)
    {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
            ++n;
        return n;
    }
    // A loopback socket the tests send from and receive on.
    uint16_t Peer()
    {
        peer_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ms_test::kLo);
        bind(peer_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(peer_, reinterpret_cast<sockaddr *>(&a), &l);
        return ntohs(a.sin_port);
    }
    // A datagram the peer got within a second; empty when none.
    std::vector<unsigned char> Receive()
    {
        pollfd p{peer_, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return {};
        std::vector<unsigned char> b(2048);
        ssize_t n = recv(peer_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    // Builds the terminations and connects line 0 to the peer as call
    // control would.
    MSTermStruct *Connect(uint16_t peerPort, uint16_t codec = 0, uint16_t interval = 2, int srtp = 0)
    {
        MSTermLibInit();
        MSAddTermStruct req{};
        req.PhyInfo = {0, 0};
        MSAddTermAckStruct ack{};
        MSAddTermCallBack(&req, &ack);
        MEDIA_INFO m{};
        m.wMediaIP = ms_test::kLo;
        m.MediaPort = peerPort;
        m.Interval = interval;
        m.CodecType = codec;
        m.Direct = 3;
        m.is_srtp = srtp != 0 ? 1 : 0;
        m.profile = srtp;
        std::memcpy(m.key_rcvr, kPeerKey, 30);
        MSTermStruct *t = MSTid2TermObj(ack.tid);
        if (t != nullptr && srtp != 0) {
            std::memcpy(t->key_sender, kOwnKey, 30);
            t->is_srtp = 1;
        }
        MSTermReqConnectDsp(0, ack.tid, &m);
        return t;
    }
    // Frames on the capture list of channel 0.
    static void Capture(int frames, int16_t value = 0)
    {
        PhyDspChnT *p = GetPhyDspChnObj(0);
        for (int i = 0; i < frames; ++i) {
            auto *n = reinterpret_cast<DspBufNodeStruct *>(MSlstGet(&p->DSPInIdleList));
            for (auto &s : n->buffer)
                s = value;
            MSlstAdd(&p->DSPInBusyList, &n->node);
        }
    }
    static constexpr unsigned char kOwnKey[31] = "0123456789abcdef0123456789abcd";
    static constexpr unsigned char kPeerKey[31] = "fedcba9876543210fedcba98765432";
    std::optional<LogCapture> log_;
    int peer_ = -1;
    int (*saved_if_)(const char *, char *) = nullptr;
};
