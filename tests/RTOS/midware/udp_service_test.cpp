// The UDP socket service on loopback, with a test process playing "SIPPro".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/net_map.h"
#include "support/loopback.h"

namespace
{

// Drives the UDP socket table with real sockets on loopback. CreateUdpSocket makes a row from a
// NODE_INFO, and the service's receive thread passes each datagram on by the row's owner and
// event, to a process queue or to a hook in gWyxUdpHooks. SetUp resets the OSS layer and the
// table, installs the hooks and then starts the service. As reception runs beside the test,
// results are awaited in bounded polls and read from transcripts, atomics set by hooks, or row
// copies. The last test covers only the address mapping of the host build.
constexpr uint32_t kLo = 0x7F000001;
constexpr WORD16 kSipRow = 4;

class UdpServiceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        OSS_TestReset();
        WyxUdpResetForTest();
        gWyxUdpHooks = {};
        gWyxUdpHooks.CfgGetWanIP = [] { return kLo; };
        gWyxUdpHooks.CfgGetIPQoS = [] { return uint8_t{0xB8}; };
        ASSERT_EQ(0, WyxUdpInit());
    }
    void TearDown() override
    {
        // Comes before the resets: the flood test's handler spins until this is set, and a failed
        // assertion there would otherwise leave its process spinning.
        release = true;
        WyxUdpResetForTest();
        OSS_TestReset();
        if (peer_ >= 0)
            close(peer_);
    }
    // A row owned by the recording "SIPPro", on a free loopback port.
    int SipRow(uint16_t *port)
    {
        *port = FreeLoopbackPort();
        // Pno ties the row to the process whose messages are recorded. The result is the row's
        // position, with 0 meaning that no socket was made.
        NODE_INFO n{};
        n.SrcIpAddr = kLo;
        n.SrcPort = *port;
        n.Event = ReceiveSIPMsgEvent;
        n.Pno = kSipRow;
        n.bNetLayerID = 1;
        return CreateUdpSocket(&n);
    }
    void SendTo(uint16_t port, size_t len)
    {
        // Opened on first use and kept, so all datagrams of one test come from the same source
        // socket.
        if (peer_ < 0)
            peer_ = socket(AF_INET, SOCK_DGRAM, 0);
        std::vector<char> d(len, 'x');
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLo);
        a.sin_port = htons(port);
        sendto(peer_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    int peer_ = -1;
    std::atomic<bool> release{false};
};

TEST_F(UdpServiceTest, SipDatagramsBecomeMessagesOfTheOwner)
{
    OSS_TestPlay("SIPPro");
    ASSERT_EQ(0u, OSS_TestStart());
    uint16_t port;
    int pos = SipRow(&port);
    ASSERT_GT(pos, 0);
    SendTo(port, 35); // dropped
    SendTo(port, 36);
    SendTo(port, 20000);
    ASSERT_TRUE(OSS_TestWaitMessages(kSipRow, 3)); // power-on + two datagrams
    auto t = OSS_TestTranscript(kSipRow);
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(ReceiveSIPMsgEvent, t[1].event);
    // The 24 bytes of UdpAppInfoStruc and the 36 of payload make 60.
    ASSERT_EQ(60u, t[1].data.size());
    UdpAppInfoStruc h;
    std::memcpy(&h, t[1].data.data(), sizeof h);
    EXPECT_EQ(36, h.MsgLen);
    EXPECT_EQ(pos, h.pos);
    EXPECT_EQ(kLo, h.FromIpAddr);
    EXPECT_EQ(port, h.LocalPort);
    std::memcpy(&h, t[2].data.data(), sizeof h);
    // The datagram of 20000 bytes is cut to the 16384 byte limit and still delivered, not dropped
    // like the short one.
    EXPECT_EQ(16384, h.MsgLen);
    EXPECT_EQ(24u + 16384u, t[2].data.size());
}

TEST_F(UdpServiceTest, TextHandlersAlwaysFindATerminator)
{
    // Static, so that the lambda can use it without a capture; it therefore outlives the test and
    // is cleared by hand.
    static std::atomic<size_t> seen{0};
    seen = 0;
    gWyxUdpHooks.ExpMRecvPhone = [](char *text, uint32_t, uint16_t) { seen = std::strlen(text); };
    uint16_t port = FreeLoopbackPort();
    NODE_INFO n{};
    n.SrcIpAddr = kLo;
    n.SrcPort = port;
    n.Event = UDP_EVENT_EXP_LINK;
    // With this Pno no process queue gets the datagram; the hook that belongs to the event does.
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    ASSERT_GT(CreateUdpSocket(&n), 0);
    SendTo(port, 20000);
    for (int i = 0; i < 500 && seen == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // strlen stops at 16384 only if a zero byte follows the text, so even a datagram cut to the
    // full size needs room for one byte more.
    EXPECT_EQ(16384u, seen.load());
}

TEST_F(UdpServiceTest, SendChecks)
{
    uint16_t port;
    int pos = SipRow(&port);
    ASSERT_GT(pos, 0);
    int tos = 0;
    socklen_t tl = sizeof tos;
    // Reads the option back from the kernel, which shows that the value of the CfgGetIPQoS hook
    // reached the socket itself.
    ASSERT_EQ(0, getsockopt(WYX_UDP_Table[pos].Socket, IPPROTO_IP, IP_TOS, &tos, &tl));
    EXPECT_EQ(0xB8, tos);

    char d[16] = "hello";
    // One above the limit. The array holds only 16 bytes, so the length has to be refused before
    // the data is read.
    EXPECT_EQ(-1, WyxUdpSend(d, 16385, kLo, port, pos));
    // 65541 cut to 16 bits is 5, so narrowing the length before the check would let this call
    // through.
    EXPECT_EQ(-1, WyxUdpSend(d, 65536 + 5, kLo, port, pos)); // not taken as 5 bytes
    // Usable rows run from 1 to 59. Position 0 is also what a failed creation returns, so such a
    // result cannot be used for sending.
    EXPECT_EQ(-1, WyxUdpSend(d, 5, kLo, port, 0));
    EXPECT_EQ(-1, WyxUdpSend(d, 5, kLo, port, 60));
    EXPECT_EQ(0, WyxUdpSend(d, 5, kLo, port, pos));
    // Each of these three calls spoils one argument: a port of 0, an address of 0, then a 9 in the
    // place before the row.
    EXPECT_EQ(-1, RtpFastSend(kLo, port, kLo, 0, d, 5, 0, pos));
    EXPECT_EQ(-1, RtpFastSend(kLo, port, 0, port, d, 5, 0, pos));
    EXPECT_EQ(-1, RtpFastSend(kLo, port, kLo, port, d, 5, 9, pos));

    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, SipUdpSend(8, kLo, port, kLo, port, d, 5));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("SipUdpSend: aid 8 illegal"));
    EXPECT_EQ(-1, SipUdpSend(3, kLo, port, kLo, port, d, 5)); // no socket for it

    // A send from another source re-binds the row and loses only that datagram.
    uint16_t other = FreeLoopbackPort();
    EXPECT_EQ(-1, UdpFastSend(kLo, other, kLo, port, d, 5, pos));
    EXPECT_EQ(other, WYX_UDP_Table[pos].LocalPort);
    EXPECT_EQ(0, UdpFastSend(kLo, other, kLo, port, d, 5, pos));
}

TEST_F(UdpServiceTest, TableLimitsAndClose)
{
    std::vector<int> rows;
    // Positions are handed out in order from 1, so 59 requests fill the table and the next one
    // gets 0.
    for (int i = 0; i < 59; ++i) {
        NODE_INFO n{};
        n.SrcPort = static_cast<uint16_t>(40000 + i);
        n.Event = 77;
        n.Pno = 0xFFFF;
        n.bNetLayerID = 1;
        int pos = GetValideUdpPos(&n);
        ASSERT_EQ(i + 1, pos);
    }
    NODE_INFO n{};
    n.SrcPort = 1;
    n.bNetLayerID = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, GetValideUdpPos(&n));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("is overflow!"));
    EXPECT_EQ(0, CloseUdpSocket(5));
    // Closing a row twice gives -1, whereas any close on a service that is not started gives 0, as
    // the last line shows.
    EXPECT_EQ(-1, CloseUdpSocket(5));
    EXPECT_EQ(-1, CloseUdpSocket(60));
    WyxUdpResetForTest();
    EXPECT_EQ(0, CloseUdpSocket(1)); // not started
}

TEST_F(UdpServiceTest, BindFailureRunsTheLinkRecovery)
{
    static std::atomic<int> err{0}, errPort{0};
    gWyxUdpHooks.ExpSocketErrorCheck = [](uint16_t port, int e) {
        errPort = port;
        err = e;
    };
    NODE_INFO n{};
    n.SrcIpAddr = 0xC0000201; // 192.0.2.1: not an address of this machine
    n.SrcPort = 10025;
    n.Event = UDP_EVENT_EXP_LINK;
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, CreateUdpSocket(&n));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("]:Can't assign requested address."));
    EXPECT_NE(std::string::npos,
              out.find("Init UDPSocket: bind socket fail, pos[1]locip[c0000201]port[10025]!"));
    // 99 is EADDRNOTAVAIL on Linux, the error bind gives for an address that no interface has.
    EXPECT_EQ(99, err.load());
    EXPECT_EQ(10025, errPort.load());
}

// An account's socket that could not be made (its address not yet there) is
// made on the next pass, not only after an address change or a restart.
TEST_F(UdpServiceTest, AFailedAccountSocketIsTriedAgain)
{
    static std::atomic<uint32_t> addr{0};
    static std::atomic<uint16_t> port{0};
    addr = 0xC0000201; // 192.0.2.1: not an address of this machine
    port = FreeLoopbackPort();
    gWyxUdpHooks.GetAccountWanIP = [](int) { return addr.load(); };
    gWyxUdpHooks.AccountLocalSipPort = [](int) { return port.load(); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, IniAccountSipUdp(0));
    addr = kLo;
    EXPECT_EQ(0, IniAccountSipUdp(0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("IniSipUdp: aid 0 Create UdpSocket Fail!!!"));
    const int pos = Aid2Pos[0];
    ASSERT_GT(pos, 0);
    EXPECT_EQ(port.load(), WyxUdpRowCopy(pos).LocalPort);
    EXPECT_EQ(0, IniAccountSipUdp(0)); // made once
    EXPECT_EQ(pos, Aid2Pos[0]);
}

TEST_F(UdpServiceTest, FloodFillsTheQueueAndCountsTheRest)
{
    // Holds the process inside the first message it takes, so nothing drains its queue and the
    // datagrams beyond its length have to be counted as failed.
    OSS_TestPlay("SIPPro", [this](const OssTestMsg &) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    ASSERT_EQ(0u, OSS_TestStart());
    uint16_t port;
    int pos = SipRow(&port);
    ASSERT_GT(pos, 0);
    const unsigned sent = 3 * OSS_QUEUE_LEN;
    for (unsigned i = 0; i < sent; ++i) {
        SendTo(port, 40);
        // The pauses give the receive thread time to empty the socket buffer; a datagram lost
        // there would show up in neither counter.
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends as soon as both counters add up to what was sent, or after about 2 seconds. Running out
    // of time is no failure by itself, since the checks below do not need the full sum.
    for (int i = 0; i < 1000 && WyxUdpRowCopy(pos).recvPktSucc + WyxUdpRowCopy(pos).recvPktFail < sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LE(WyxUdpRowCopy(pos).recvPktSucc, OSS_QUEUE_LEN);
    EXPECT_GT(WyxUdpRowCopy(pos).recvPktFail, 0u);
    release = true;
}

// Counts this process's threads by the name Linux keeps in comm. A thread that ends between the
// listing and the open yields no line and is not counted.
int UdpProThreads()
{
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "UdpPro")
            n++;
    }
    return n;
}

TEST_F(UdpServiceTest, AResetEndsTheReceiveThreadEvenBeforeItRan)
{
    // The next reset follows the start at once, so it often meets a thread that has not been
    // scheduled yet and must still end it.
    for (int i = 0; i < 20; ++i) {
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
    }
    // The last one runs and the earlier ones end, each when it is scheduled
    // (under the sanitizers on a loaded machine that can take seconds).
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (UdpProThreads() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(UdpProThreads(), 1);
    WyxUdpResetForTest();
    end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (UdpProThreads() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(UdpProThreads(), 0);
    ASSERT_EQ(0, WyxUdpInit());
}

// The last letter is the payload and the first word the hook that got it. A count in g_snmpGotB or
// g_checkGotA is a datagram handed to the wrong row.
std::atomic<int> g_snmpGotA{0}, g_snmpGotB{0}, g_checkGotA{0}, g_checkGotB{0};

// Datagrams "A" go to one row and "B" to another while both rows are closed
// and opened again (their descriptors trade numbers): each must reach its
// own row's handler.
TEST_F(UdpServiceTest, ADatagramNeverReachesTheRowOfAReusedDescriptor)
{
    // The two rows use different events, so the hook that runs tells which row a datagram was
    // assigned to.
    gWyxUdpHooks.snmp_recv = [](char *buf, int, uint32_t, uint16_t) {
        (buf[0] == 'A' ? g_snmpGotA : g_snmpGotB)++;
    };
    gWyxUdpHooks.ExpAckCheck = [](char *buf, uint32_t, uint16_t) {
        (buf[0] == 'A' ? g_checkGotA : g_checkGotB)++;
    };
    const uint16_t portA = FreeLoopbackPort(), portB = FreeLoopbackPort();
    auto open = [](uint16_t port, uint16_t event) {
        NODE_INFO n{};
        n.SrcIpAddr = kLo;
        n.SrcPort = port;
        n.Event = event;
        n.Pno = 0xFFFF;
        n.bNetLayerID = 1;
        return CreateUdpSocket(&n);
    };
    int posA = open(portA, UDP_EVENT_SNMP), posB = open(portB, UDP_EVENT_EXP_CHECK);
    ASSERT_GT(posA, 0);
    ASSERT_GT(posB, 0);
    std::atomic<bool> done{false};
    // Sends without pause, also while the ports are closed. The socket is not connected, so a
    // refused datagram does not disturb the following ones.
    std::thread sender([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLo);
        while (!done.load()) {
            a.sin_port = htons(portA);
            sendto(fd, "A", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
            a.sin_port = htons(portB);
            sendto(fd, "B", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        close(fd);
    });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3000; ++i) {
        // The kernel gives out the lowest free descriptor. If A held 10 and B 11, then after both
        // closes B gets 10 and A gets 11, and a readiness result from before the change would
        // point at the other row's socket.
        CloseUdpSocket(posA);
        CloseUdpSocket(posB);
        // Opened the other way round: B's socket takes A's old number.
        posB = open(portB, UDP_EVENT_EXP_CHECK);
        posA = open(portA, UDP_EVENT_SNMP);
        std::this_thread::yield();
    }
    done = true;
    sender.join();
    testing::internal::GetCapturedStdout();
    // Without these two checks the test would also pass if no datagram had arrived at all.
    EXPECT_GT(g_snmpGotA.load(), 0);
    EXPECT_GT(g_checkGotB.load(), 0);
    EXPECT_EQ(g_snmpGotB.load(), 0);
    EXPECT_EQ(g_checkGotA.load(), 0);
}

TEST(UdpHostMap, LinkSubnetsTravelOnLoopback)
{
    // Only the upper half changes: 0xAC14 becomes 0x7F14 and 0x0A14 becomes 0x7F15. The different
    // second bytes are what lets the way back tell the two subnets apart.
    EXPECT_EQ(0x7F140304u, host::net_to_wire(0xAC140304u));
    EXPECT_EQ(0x7F150304u, host::net_to_wire(0x0A140304u));
    EXPECT_EQ(0xAC140304u, host::net_from_wire(0x7F140304u));
    EXPECT_EQ(0x0A140304u, host::net_from_wire(0x7F150304u));
    // Addresses outside the two subnets pass unchanged, here a multicast one and then plain
    // loopback.
    EXPECT_EQ(0xE0000201u, host::net_to_wire(0xE0000201u));
    EXPECT_EQ(0x7F000001u, host::net_from_wire(0x7F000001u));
}

} // namespace
