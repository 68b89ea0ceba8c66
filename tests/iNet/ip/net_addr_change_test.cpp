// A WAN address change re-opens the UDP service's sockets on the new address
// and re-applies port forwarding. Runs in a network namespace of its own
// (root), whose loopback carries the test's addresses.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>

#include <cstdlib>

#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_test_harness.h"
#include "support/loopback.h"

namespace
{

uint32_t BoundAddr(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohl(a.sin_addr.s_addr) : 0;
}

TEST_F(NetTest, AnAddressChangeReopensTheSocketsOnTheNewAddress)
{
    // The order matters: the addresses are added only once unshare has succeeded, so they never
    // land on the host's own loopback. Being static, the setup runs once per process.
    static bool own_net = geteuid() == 0 && unshare(CLONE_NEWNET) == 0 &&
                          std::system("ip link set lo up && ip addr add 192.0.2.6/32 dev lo && "
                                      "ip addr add 192.0.2.7/32 dev lo") == 0;
    if (!own_net)
        GTEST_SKIP() << "needs a network namespace of its own (root)";

    OSS_TestReset();
    WyxUdpResetForTest();
    gWyxUdpHooks = {};
    gWyxUdpHooks.CfgGetWanIP = [] { return static_cast<uint32_t>(CfgGetWanIP()); };
    ASSERT_EQ(WyxUdpInit(), 0);
    host::netif_set("eth0.1", "192.0.2.6", "255.255.255.0", nullptr);
    daemon();
    check_step();
    // Reading here also drains the channel, so the later check sees only what the second address
    // caused.
    EXPECT_EQ(sent(), "Send to Server:3050 arg:sh  /etc/portmap.sh 192.0.2.6 \r\n");

    NODE_INFO n{};
    n.SrcPort = FreeLoopbackPort();
    n.Event = 1;
    n.Pno = 4;
    n.bNetLayerID = 1;
    int pos = CreateUdpSocket(&n);
    ASSERT_GT(pos, 0);
    EXPECT_EQ(BoundAddr(WyxUdpRowCopy(pos).Socket), 0xC0000206u);
    NODE_INFO g{};
    g.SrcIpAddr = 0xE0000301u; // a group's receive socket keeps its socket and join
    g.SrcPort = FreeLoopbackPort();
    g.Event = 2;
    g.Pno = 0xFFFF;
    g.bNetLayerID = 1;
    int group = CreateUdpSocket(&g);
    ASSERT_GT(group, 0);
    int group_fd = WyxUdpRowCopy(group).Socket;

    host::netif_set("eth0.1", "192.0.2.7", "255.255.255.0", nullptr);
    ClearOut();
    check_step();
    EXPECT_NE(Out().find("IpChangeProc: POS " + std::to_string(pos) + " ReInit UDPSocket OK !!!\n"),
              std::string::npos)
        << Out();
    EXPECT_EQ(BoundAddr(WyxUdpRowCopy(pos).Socket), 0xC0000207u);
    EXPECT_EQ(WyxUdpRowCopy(group).Socket, group_fd);
    // The space after the number keeps position 1 from matching a line about position 12.
    EXPECT_EQ(Out().find("IpChangeProc: POS " + std::to_string(group) + " "), std::string::npos);
    EXPECT_EQ(sent(), "Send to Server:3050 arg:sh  /etc/portmap.sh 192.0.2.7 \r\n");
    WyxUdpResetForTest();
    OSS_TestReset();
}

} // namespace
