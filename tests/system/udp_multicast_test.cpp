// The expansion link's multicast sockets inside a network namespace of the
// test's own (loopback with a multicast route): the discovery announce and
// the acknowledgement group. Needs root for the namespace; skips otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "RTOS/midware/wyxudp.h"
#include "host/net_map.h"

namespace
{

// Checks the multicast side of the expansion link by exchanging real datagrams over loopback. The
// suite moves into its own network namespace once, and a test is skipped if that failed. The
// fixture then resets the UDP layer, fills its hooks with fixed addresses and initialises it. One
// test listens on the announce group while send_exp_mcast() runs, one checks that a pending reboot
// stops the announce, and one sends to the check group and waits for the handler.
bool EnterPrivateNetwork()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up && ip link set lo multicast on && "
                       "ip route add 224.0.0.0/4 dev lo") == 0;
}

int GroupReceiver(uint32_t group, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Binding to the group's address, not to any address, keeps datagrams for other destinations
    // on the same port out of this socket.
    a.sin_addr.s_addr = htonl(group);
    a.sin_port = htons(port);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    host::net_join_group(s, group);
    // Without a timeout a missing announce would block the receive forever; after 10 s it fails
    // and the length check reports it.
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

class UdpMulticast : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { inNamespace = EnterPrivateNetwork(); }
    void SetUp() override
    {
        if (!inNamespace)
            GTEST_SKIP() << "needs root and network namespaces";
        WyxUdpResetForTest();
        gWyxUdpHooks = {};
        gWyxUdpHooks.CfgGetWanIP = [] { return 0x7F000001u; };
        gWyxUdpHooks.GetIpAddrOfEth03682ForExp = [] { return 0xAC140304u; }; // 172.20.3.4
        ASSERT_EQ(0, WyxUdpInit());
    }
    void TearDown() override { WyxUdpResetForTest(); }
    static inline bool inNamespace = false;
};

TEST_F(UdpMulticast, AnnounceIsOneDatagramWithTheExactText)
{
    static std::atomic<int> sent{0};
    sent = 0;
    // This 1 stands for one second of delay: 1000 ms plus the 300 ms wait gives the 1300 ms lower
    // bound below.
    gWyxUdpHooks.ExpTakeCloseDownlinkDelay = [] { return 1; };
    gWyxUdpHooks.ExpAnnounceSent = [] { ++sent; };
    // The group is joined before the send, since a multicast datagram is not kept for a receiver
    // that joins later.
    int rx = GroupReceiver(0xE0000201u, 10024);
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, send_exp_mcast());
    std::string out = testing::internal::GetCapturedStdout();
    auto took = std::chrono::steady_clock::now() - start;
    char buf[512];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    ssize_t n = host::net_recvfrom(rx, buf, sizeof buf, 0, &from, &fromPort);
    close(rx);
    ASSERT_GT(n, 0);
    const std::string want =
        "EXP_NOTIFY\nVersion:v3.0\nFrom:<0xac140304> port:<10024>\nTo:<0xe0000201> port:<10024>\n\r\n";
    EXPECT_EQ(want, std::string(buf, static_cast<size_t>(n))); // no terminating zero
    EXPECT_EQ(0xAC140304u, from);
    EXPECT_EQ(10024, fromPort);
    EXPECT_EQ(1, sent.load());
    EXPECT_GE(took, std::chrono::milliseconds(1300)); // the delay and the 300 ms wait
    EXPECT_NE(std::string::npos, out.find("Exp_M MCast Send :" + want));
}

TEST_F(UdpMulticast, RebootPendingSendsNothing)
{
    gWyxUdpHooks.ExpRebootPending = [] { return 1; };
    EXPECT_EQ(-1, send_exp_mcast());
}

TEST_F(UdpMulticast, CheckGroupReachesTheHandler)
{
    static std::atomic<bool> got{false};
    // Static because a lambda without captures cannot reach a local variable. The text is written
    // before `got` is set, so once the test sees true the text is complete.
    static char text[64];
    got = false;
    gWyxUdpHooks.ExpAckCheck = [](char *t, uint32_t, uint16_t) {
        std::snprintf(text, sizeof text, "%s", t);
        got = true;
    };
    ASSERT_GE(InitCheckExpUdp(), 0);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    host::net_prepare_socket(tx);
    const char msg[] = "EXP_CHECK_ACK";
    host::net_sendto(tx, msg, sizeof msg - 1, 0, 0xE0000301u, 10026);
    // Waits at most about a second, 500 rounds of 2 ms, and leaves as soon as the handler has run.
    for (int i = 0; i < 500 && !got; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    close(tx);
    ASSERT_TRUE(got.load());
    EXPECT_STREQ("EXP_CHECK_ACK", text);
}

} // namespace
