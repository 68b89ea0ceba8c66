// SIP over TCP against a raw TCP server of the test on loopback; the scan and
// receive passes are stepped by the test, "SIPPro" is a recording process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/siptcp/sip_tcp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_test_harness.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace
{

// The transcript row from which the messages delivered to "SIPPro" are read.
constexpr WORD16 kSipRow = 4;

// Content-Length is computed from the body, so the text is always a well-formed message. Extra
// header lines go in front of it and must end in a line break of their own.
std::string Msg(const std::string &body, const std::string &extra = "")
{
    return "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SipTcpTest : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        OSS_TestReset();
        CfgStoreResetForTest();
        LogCapture::Clear();
        // The recording process is set up before the system starts, so it is in place for the
        // first message delivered.
        OSS_TestPlay("SIPPro");
        ASSERT_EQ(0u, OSS_TestStart());
        // Nothing listens on this port yet. The account below is pointed at it, and a test opens
        // the server side itself when it wants one.
        port_ = FreeLoopbackPort(SOCK_STREAM);
        for (int i = 0; i < 8; ++i) {
            CfgBuffer.SipTransportType[i] = 1;
            GetSipServerAddrFlag[i] = 1;
        }
        AccountInfo[0].valide = 1;
        // The server address is given twice, as text and as a number with the first octet on top;
        // the two must agree.
        std::strcpy(AccountInfo[0].SSIP, "127.0.0.1");
        AccountInfo[0].SSSipPort_Send = port_;
        AccountInfo[0].wSSIPAddr = 0x7F000001;
        ASSERT_EQ(0, SipTcpStartForTest());
    }
    void TearDown() override
    {
        SipTcpResetForTest();
        if (peer_ >= 0)
            close(peer_);
        if (listen_ >= 0)
            close(listen_);
        OSS_TestReset();
        CfgStoreResetForTest();
    }
    void Listen(int backlog = 4, int rcvbuf = 0)
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (rcvbuf)
            setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        ASSERT_EQ(0, bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a));
        ASSERT_EQ(0, listen(listen_, backlog));
    }
    // Scans until the link is connected and takes the server's end.
    void Connect()
    {
        Listen();
        for (int i = 0; i < 40 && GetSipTcpConnectState(0) != 2; ++i) {
            // State 0 is idle, 1 connecting and 2 connected. A scan is made only from idle, to
            // start an attempt; the receive passes then complete it.
            if (GetSipTcpConnectState(0) == 0)
                SipTcpScanOnce();
            SipTcpProOnce(50);
        }
        ASSERT_EQ(2, GetSipTcpConnectState(0));
        pollfd p{listen_, POLLIN, 0};
        // Waiting with a limit first turns a missing connection into a failure after 2 s instead
        // of a test blocked in accept.
        ASSERT_EQ(1, poll(&p, 1, 2000));
        peer_ = accept(listen_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void Pump(int passes = 5)
    {
        for (int i = 0; i < passes; ++i)
            SipTcpProOnce(20);
        // Delivery goes to another process of the system, so its queue must have drained before
        // the transcript is read.
        OSS_TestWaitIdle();
    }
    std::vector<std::string> Delivered()
    {
        std::vector<std::string> out;
        for (const OssTestMsg &m : OSS_TestTranscript(kSipRow)) {
            if (m.event != ReceiveSIPMsgEvent)
                continue;
            UdpAppInfoStruc h;
            // The record is raw bytes: a header with the text right behind it. The header is
            // copied out because the byte buffer need not be aligned for it, and its MsgLen gives
            // the length of the text.
            std::memcpy(&h, m.data.data(), sizeof h);
            out.emplace_back(reinterpret_cast<const char *>(m.data.data()) + sizeof h, h.MsgLen);
        }
        return out;
    }
    uint16_t port_ = 0;
    int listen_ = -1;
    int peer_ = -1;
};

TEST_F(SipTcpTest, StreamIsCutIntoMessagesByContentLength)
{
    const std::string a = Msg("v=0\r\n"), b = Msg("", "CSeq: 2 REGISTER\r\n");
    const std::string big(8001, 'x');
    // The cuts at 7 and 37 fall inside the status line and the Via line, so a message must be held
    // until its end arrives. Both invalid cases deliver nothing and drop the link, since the start
    // of the next message can no longer be found.
    struct Case {
        const char *name;
        std::vector<std::string> writes;
        std::vector<std::string> delivered;
        bool reset;
    } cases[] = {
        {"two in one write", {a + b}, {a, b}, false},
        {"one in three writes", {a.substr(0, 7), a.substr(7, 30), a.substr(37)}, {a}, false},
        {"keep-alive line ends", {"\r\n\r\n", "\r\n" + a}, {a}, false},
        {"no Content-Length", {"OPTIONS sip:x SIP/2.0\r\nVia: x\r\n\r\n"}, {}, true},
        {"over 8,000 bytes", {big}, {}, true},
        {"8,000 bytes whole", {Msg(std::string(8000 - Msg("").size() - 3, 'b'))}, {}, false},
    };
    // Msg("") is 65 bytes with a one-digit length, and the real length has four digits, hence the
    // 3 taken off. The body is 8000 - 65 - 3 = 7932 bytes, which makes the message exactly 8000.
    cases[5].delivered = cases[5].writes;
    ASSERT_EQ(8000u, cases[5].writes[0].size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new link and an empty log and transcript, so the fixture is cycled by
        // hand. The framework's own SetUp and TearDown still enclose the loop.
        TearDown();
        SetUp();
        Connect();
        for (const std::string &w : c.writes) {
            ASSERT_EQ(ssize_t(w.size()), send(peer_, w.data(), w.size(), MSG_NOSIGNAL));
            // Receiving after each write keeps the pieces apart; otherwise TCP could hand them
            // over as one.
            Pump(3);
        }
        std::vector<std::string> got = Delivered();
        EXPECT_EQ(c.delivered.size(), got.size());
        EXPECT_TRUE(c.delivered == got);
        EXPECT_EQ(c.reset, LogCapture::InOneLine("aid 0 sip_tcp received invalid data!!!"));
        EXPECT_EQ(c.reset ? 0 : 2, GetSipTcpConnectState(0));
    }
    UdpAppInfoStruc h;
    // Looks at the last message of the final case, whose header must name the server's address and
    // port and account 0.
    std::memcpy(&h, OSS_TestTranscript(kSipRow).back().data.data(), sizeof h);
    EXPECT_EQ(0x7F000001u, h.FromIpAddr);
    EXPECT_EQ(port_, h.FromPort);
    EXPECT_EQ(0, h.aid);
}

TEST_F(SipTcpTest, SendsWholeMessagesUpToTheLimitAndResetsAfterThreeFailures)
{
    Connect();
    std::string m3073(3073, 'a'), m3072(3072, 'b');
    // 3072 bytes is the largest message accepted. One byte more is refused, but the link stays
    // connected.
    EXPECT_EQ(-1, SipTcpSendMsg(0, m3073.data(), int(m3073.size())));
    EXPECT_EQ(2, GetSipTcpConnectState(0));
    EXPECT_EQ(0, SipTcpSendMsg(0, m3072.data(), int(m3072.size())));
    std::string got;
    char buf[4096];
    // TCP may deliver the message in several parts, so reading goes on until the full length has
    // arrived.
    while (got.size() < m3072.size()) {
        pollfd p{peer_, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 2000));
        ssize_t n = recv(peer_, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(m3072, got);
    // The server stops reading: the socket fills, then the output buffer.
    int sent = 0;
    // The comparison binds before the +=, so sent counts the calls that returned 0. The loop ends
    // at the logged reset, or after 2000 messages (about 6 MB) if none comes.
    for (int i = 0; i < 2000 && !LogCapture::InOneLine("send fail 3 times!!!"); ++i)
        sent += SipTcpSendMsg(0, m3072.data(), int(m3072.size())) == 0;
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(LogCapture::InOneLine("sip_tcp_write: need more buffer"));
    EXPECT_TRUE(LogCapture::InOneLine("aid 0 sip_tcp send fail 3 times!!!"));
    EXPECT_EQ(0, GetSipTcpConnectState(0));
    // A link that is not connected refuses at once.
    EXPECT_EQ(-1, SipTcpSendMsg(0, m3072.data(), 10));
}

TEST_F(SipTcpTest, PeerCloseResetsAndTheNextCheckConnectsAgain)
{
    Connect();
    // A connected link is looked at every 2 s once the scan has seen it.
    for (int i = 0; i < 16; ++i)
        SipTcpScanOnce();
    // Starting a connection sets the interval to 16, so sixteen passes are needed before the scan
    // looks at the link again and lowers it to 2.
    EXPECT_EQ(2, SACN_SIP_TCP_INTERVAL[0]);
    close(peer_);
    // Keeps TearDown from closing the same descriptor number a second time.
    peer_ = -1;
    Pump(3);
    EXPECT_TRUE(LogCapture::InOneLine("aid 0 sip_tcp recv null data!!!"));
    EXPECT_EQ(0, GetSipTcpConnectState(0));
    EXPECT_EQ(2, SACN_SIP_TCP_INTERVAL[0]);
    // Within two one-second passes a new connection is made.
    SipTcpScanOnce();
    SipTcpScanOnce();
    EXPECT_NE(0, GetSipTcpConnectState(0));
    // A new attempt puts the interval back to 16, which gives the connection time to complete
    // before the next check.
    EXPECT_EQ(16, SACN_SIP_TCP_INTERVAL[0]);
    Pump(3);
    EXPECT_EQ(2, GetSipTcpConnectState(0));
    EXPECT_TRUE(LogCapture::InOneLine("connect to sip tcp server success!!! LocalIP 127.0.0.1, LocalPort "));
    EXPECT_NE(0, AccountInfo[0].LocalSipPort);
}

TEST_F(SipTcpTest, SteppedScanIntervals)
{
    // Not resolved: looked at every 2 s, never connected.
    GetSipServerAddrFlag[0] = 0;
    for (int i = 0; i < 6; ++i)
        SipTcpScanOnce();
    EXPECT_EQ(0, GetSipTcpConnectState(0));
    EXPECT_EQ(2, SACN_SIP_TCP_INTERVAL[0]);
    GetSipServerAddrFlag[0] = 1;
    // A server whose accept queue is full never completes the connection.
    Listen(0);
    // Linux still queues a connection with a backlog of 0, so two are opened to use up the room.
    // They are non-blocking because the one that finds no room would otherwise hang in connect.
    int filler[2];
    for (int &f : filler) {
        f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Gives the kernel time to settle the filler connections before the link under test tries.
    usleep(50000);
    std::vector<int> intervals;
    // Each term is one interval running out: 2 left from the unresolved phase, then 16, 32 and 32.
    // The wait doubles once and then stays at 32.
    for (int s = 0; s < 2 + 16 + 32 + 32; ++s) {
        SipTcpScanOnce();
        SipTcpProOnce(0);
        // A count of 0 marks the pass in which a check was made, so one interval is recorded per
        // check.
        if (ScanSipTcpCounts[0] == 0)
            intervals.push_back(SACN_SIP_TCP_INTERVAL[0]);
    }
    EXPECT_EQ(1, GetSipTcpConnectState(0));
    EXPECT_EQ((std::vector<int>{16, 32, 32, 32}), intervals);
    for (int f : filler)
        close(f);
}

} // namespace
