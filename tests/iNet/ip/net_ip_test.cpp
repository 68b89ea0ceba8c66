// The network supervision: MAC texts, link address, WAN interface names,
// routes and name servers, the link debounce with its relinking, the WAN
// address change and the console terminal.
#include "net_fixture.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

#include "BSP/board.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_hooks.h"

namespace
{

TEST_F(NetTest, MacTextsAndTheLinkAddressComeFromTheMacFile)
{
    mac("00:11:22:33:44:55\n");
    char text[32];
    ASSERT_EQ(GetCfgFileMacStr(text), 0);
    EXPECT_STREQ(text, "001122334455");
    ASSERT_EQ(GetNetIfEthaddr(text), 0);
    EXPECT_STREQ(text, "00:11:22:33:44:55");
    EXPECT_EQ(GetCfgFileMacStr(nullptr), -1);
    EXPECT_EQ(GetNetIfEthaddr(nullptr), -1);

    EXPECT_EQ(initNetIp(), 0);
    auto cmds = host::shell_commands();
    ASSERT_FALSE(cmds.empty());
    // The last two address bytes are the last two MAC bytes: 0x44 = 68 and 0x55 = 85.
    EXPECT_EQ(cmds[0], "ifconfig eth0 172.20.68.85 netmask 255.255.0.0  hw ether 00:11:22:33:44:55");
    EXPECT_NE(read("/tmp/host_shell.log").find(cmds[0]), std::string::npos);
    EXPECT_NE(Out().find("#####################initNetIp(0 times) IpAddr = 172.20.68.85\n"),
              std::string::npos);
    // With the conflict flag set, the address starts with 10 instead of 172 and keeps the rest.
    // The flag is a global, so it is put back before the check.
    WanIpConflict.store(1);
    GetInitNetIp(text);
    WanIpConflict.store(0);
    EXPECT_STREQ(text, "10.20.68.85");
}

TEST_F(NetTest, AMissingOrBrokenMacFileGivesZeros)
{
    // Nothing, five groups, seven groups and a group that is not hex: each has to be refused as a
    // whole, with no partial address kept.
    for (const char *content : {"", "00:11:22:33:44\n", "00:11:22:33:44:55:66\n", "zz:11:22:33:44:55\n"}) {
        // A non-zero byte goes in first, so the zeros must come from this load and not from an
        // earlier state.
        LC_MAC[0] = 0x99;
        mac(content);
        char text[32];
        GetNetIfEthaddr(text);
        EXPECT_STREQ(text, "00:00:00:00:00:00") << content;
    }
}

TEST_F(NetTest, TheFiftiethFallbackAsksForRebootKindOne)
{
    gOssHooks.NEED_REBOOT = NEED_REBOOT;
    // 49 calls must stay silent; the next one reaches the limit. The count starts at zero because
    // the fixture resets the supervision.
    for (int i = 0; i < 49; ++i)
        initNetIp();
    EXPECT_EQ(Out().find("Need reboot"), std::string::npos);
    initNetIp();
    EXPECT_NE(Out().find("############## Need reboot type 1 ###########"), std::string::npos);
    gOssHooks.NEED_REBOOT = nullptr;
}

TEST_F(NetTest, WanInterfaceNames)
{
    // A VLAN tag names the interface in both LAN modes. Without one, mode 0 gives eth0.1 and mode
    // 1 plain eth0. WAN mode 2 changes only the PPP name, to ppp0, while the underlying name still
    // follows the VLAN.
    struct {
        uint8_t lan_mode;
        uint16_t vlan;
        uint8_t wan_mode;
        const char *name, *ppp;
    } cases[] = {
        {0, 0, 0, "eth0.1", "eth0.1"},
        {1, 0, 0, "eth0", "eth0"},
        {1, 100, 1, "eth0.100", "eth0.100"},
        {0, 100, 0, "eth0.100", "eth0.100"},
        {0, 4094, 0, "eth0.4094", "eth0.4094"},
        {0, 0, 2, "eth0.1", "ppp0"},
        {1, 7, 2, "eth0.7", "ppp0"},
    };
    for (const auto &c : cases) {
        CfgBuffer.LanDeviceMode = c.lan_mode;
        CfgBuffer.VOIP_L2_8021Q_VLANTag = c.vlan;
        CfgBuffer.DHCPSupportFlag = c.wan_mode;
        EXPECT_STREQ(getWanIfName(), c.name) << int(c.lan_mode) << " " << c.vlan;
        EXPECT_STREQ(getWanIfNamePPP(), c.ppp) << int(c.wan_mode);
    }
}

TEST_F(NetTest, InterfaceAddressesFollowTheLinkState)
{
    char addr[16];
    ASSERT_EQ(getIfIp("eth0.1", addr), 0);
    EXPECT_STREQ(addr, "0.0.0.0"); // no address yet
    host::netif_set("eth0.1", "192.0.2.9", "255.255.255.0", nullptr);
    ASSERT_EQ(getIfIp("eth0.1", addr), 0);
    EXPECT_STREQ(addr, "192.0.2.9");
    ASSERT_EQ(getIfNetmask("eth0.1", addr), 0);
    EXPECT_STREQ(addr, "255.255.255.0");
    EXPECT_EQ(getIfNetmask("tun0", addr), -1);
    EXPECT_EQ(WanIfIsReady(), 1);

    // The interface keeps its address here; only the link goes down, and after one check that
    // alone makes the query fail.
    write("/dev/eth0.link", "0\n");
    check_step();
    EXPECT_EQ(getIfIp("eth0.1", addr), -1);
}

TEST_F(NetTest, RouteLines)
{
    RouteLine r;
    ASSERT_TRUE(ParseRouteLine("eth0.1\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", &r));
    EXPECT_STREQ(r.ifname, "eth0.1");
    // The route table prints the address as a little-endian number, so 010200C0 holds the bytes C0
    // 00 02 01, which is 192.0.2.1.
    EXPECT_EQ(r.gateway, 0x010200C0ul);
    EXPECT_EQ(r.flags, 3u);
    EXPECT_FALSE(ParseRouteLine("eth0\t00000000\t010200C0\t0003\t0\t0\n", &r)); // six fields
    EXPECT_FALSE(ParseRouteLine("", &r));
    // This line has eight fields, more than the six refused above, and its 21-character name is
    // longer than a Linux interface name can be.
    EXPECT_FALSE(ParseRouteLine("averyveryverylongname 0 0 3 0 0 0 0\n", &r));

    const std::string head =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    char gw[16];
    // The network route comes first, so the search has to pass over it to reach the line with
    // destination 0.
    write("/proc/net/route", head + "eth0.1\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
                                 "eth0.1\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_EQ(getWanGateway(gw), 0x010200C0);
    EXPECT_STREQ(gw, "192.0.2.1");
    // A default route cut off after six fields counts as no route.
    write("/proc/net/route", head + "eth0.1\t00000000\t010200C0\t0003\t0\t0\n");
    EXPECT_EQ(getWanGateway(gw), -1);
    write("/proc/net/route", head + "eth0.1\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(getWanGateway(gw), -1); // no default route
    std::filesystem::remove(file("/proc/net/route"));
    EXPECT_EQ(getWanGateway(gw), -1);
}

TEST_F(NetTest, NameServers)
{
    char dns[16];
    EXPECT_EQ(iNetGetDns(1, dns), -1); // no file
    write("/etc/resolv.conf", "# x\nnameserver 192.0.2.53\n");
    ASSERT_EQ(iNetGetDns(1, dns), 0);
    EXPECT_STREQ(dns, "192.0.2.53");
    // A missing second server is not an error: the call succeeds and gives an empty text. Only an
    // index such as 3, a null buffer or a missing file gives -1.
    ASSERT_EQ(iNetGetDns(2, dns), 0);
    EXPECT_STREQ(dns, "");
    EXPECT_EQ(iNetGetDns(3, dns), -1);
    EXPECT_EQ(iNetGetDns(1, nullptr), -1);
    write("/etc/resolv.conf", "nameserver 192.0.2.53\nnameserver 192.0.2.54\n");
    ASSERT_EQ(iNetGetDns(2, dns), 0);
    EXPECT_STREQ(dns, "192.0.2.54");
}

TEST_F(NetTest, CablePulledAndInsertedAgain)
{
    daemon();
    // The link has to be seen as up first; a pull is reported as a change from that state.
    check_step();
    EXPECT_NE(Out().find("WanLinkStatus = WAN_PORT_LINK!!!\n"), std::string::npos);
    write("/dev/eth0.link", "0\n");
    ClearOut();
    // One call short of a full check, so the pull must not be reported yet. The single call after
    // the loop completes the 300.
    for (int i = 0; i < 299; ++i)
        NetIpDaemon();
    EXPECT_EQ(Out().find("Pull out"), std::string::npos);
    NetIpDaemon(); // within 3 s
    EXPECT_NE(Out().find("Pull out network cable!!!\n"), std::string::npos);
    write("/dev/eth0.link", "2\n");
    ClearOut();
    check_step();
    EXPECT_NE(Out().find("Insert network cable!!!\n"), std::string::npos);
    EXPECT_EQ(sent(), "Send to Server:3019 arg:eth0.1 \r\n");

    // With 802.1x on, a relink sends 3020 after 3019, in that order.
    CfgBuffer.L_802_1x_Status = 1;
    write("/dev/eth0.link", "0\n");
    check_step();
    write("/dev/eth0.link", "2\n");
    check_step();
    EXPECT_EQ(sent(), "Send to Server:3019 arg:eth0.1 \r\nSend to Server:3020 arg:eth0.1 \r\n");

    CfgBuffer.DHCPSupportFlag = 2; // PPPoE relinks by itself
    write("/dev/eth0.link", "0\n");
    check_step();
    write("/dev/eth0.link", "2\n");
    check_step();
    EXPECT_EQ(sent(), "");
}

// A link that was never seen up stays unknown after the first check and is called unlinked only
// after the second.
TEST_F(NetTest, UnpluggedAtStartIsReportedAtTheSecondCheck)
{
    write("/dev/eth0.link", "0\n");
    check_step();
    EXPECT_EQ(Out().find("WAN_PORT_UNLINK"), std::string::npos);
    EXPECT_EQ(WanPortStatus.load(), WAN_PORT_UNKNOWN);
    check_step();
    EXPECT_NE(Out().find("WanLinkStatus = WAN_PORT_UNLINK!!!\n"), std::string::npos);
    EXPECT_EQ(WanPortStatus.load(), WAN_PORT_UNLINK);
    // The test's own switch still wins over the file.
    write("/dev/eth0.link", "2\n");
    // The file now says plugged in, so a status that remains unlinked can only come from the
    // switch.
    host::board_set_wan_link(false);
    check_step();
    EXPECT_EQ(WanPortStatus.load(), WAN_PORT_UNLINK);
}

TEST_F(NetTest, PortForwardingAfterAnAddressChange)
{
    daemon();
    host::netif_set("eth0.1", "192.0.2.7", "255.255.255.0", nullptr);
    check_step();
    EXPECT_EQ(sent(), "Send to Server:3050 arg:sh  /etc/portmap.sh 192.0.2.7 \r\n");
    check_step(); // same address: nothing again
    EXPECT_EQ(sent(), "");
    for (const char *ignored : {"0.0.0.0", "255.255.255.255"}) {
        host::netif_set("eth0.1", ignored, "255.255.255.0", nullptr);
        check_step();
        EXPECT_EQ(sent(), "") << ignored;
    }
    host::netif_set("eth0.1", "192.0.2.7", "255.255.255.0", nullptr);
    check_step(); // LastWanIP kept its value through the ignored ones
    EXPECT_EQ(sent(), "");
    CfgBuffer.LanDeviceMode = 1;
    // The address goes on eth0 because LAN mode 1 without a VLAN uses that name; on eth0.1 the
    // test would pass without trying anything.
    host::netif_set("eth0", "192.0.2.8", "255.255.255.0", nullptr);
    check_step();
    EXPECT_EQ(sent(), ""); // no forwarding in LAN mode 1
}

TEST_F(NetTest, DhcpOptionsAreReadWhenTheFileChanges)
{
    CfgBuffer.DHCPOverrideNTP = 1;
    write("/zvcfg/dhcpopt", "ntpsrv 192.0.2.123\n");
    EXPECT_GT(check_file_last_time("/zvcfg/dhcpopt"), 0);
    EXPECT_EQ(check_file_last_time("/zvcfg/none"), -2);
    EXPECT_EQ(check_file_last_time(nullptr), -1);
    check_step();
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, 0xC000027Bu);
    // Clearing the value makes a second read visible, since reading the same file again would put
    // the address back.
    TervaloCfg.dwDHCP_NTPSer = 0;
    check_step(); // unchanged file: not read again
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, 0u);
}

// The count includes the two dot entries and the descriptor opendir itself holds. That excess is
// the same in every call, so only differences between two counts mean anything.
int OpenFds()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

TEST_F(NetTest, ConsoleTerminalIsTakenWithoutLeakingDescriptors)
{
    // The three copies are made before the first count and closed after the second, so both counts
    // include them. The standard descriptors are restored before the check, so that a failure is
    // printed to the original output.
    int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
    write("/dev/ttyp0", "");
    int before = OpenFds();
    for (int i = 0; i < 5; ++i)
        scan_tty();
    int after = OpenFds();
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    EXPECT_EQ(after, before);
    std::printf("%s", "");
}

// No pid file gives -1, an empty one gives 0, and each logs its own line; a readable number is
// returned as it is.
TEST_F(NetTest, PppoeDaemonPid)
{
    EXPECT_EQ(GetPPPoE_PID(), -1);
    EXPECT_NE(Out().find("PPPoE progress Maybe Down!\n"), std::string::npos);
    write("/var/run/ppp0.pid", "");
    EXPECT_EQ(GetPPPoE_PID(), 0);
    EXPECT_NE(Out().find("PPPoE Read PID failed!\n"), std::string::npos);
    write("/var/run/ppp0.pid", "1234\n");
    EXPECT_EQ(GetPPPoE_PID(), 1234);
    EXPECT_EQ(GetPPPStatus(), 1);
}

} // namespace
