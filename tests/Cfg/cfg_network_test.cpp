// Network view: static and DHCP addresses, DNS order, the DHCP options file,
// the own address with and without VPN, and the expansion-link address.
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_line.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Cfg/CfgAccess.h"
#include "RTOS/oss/oss_timer.h"
#include "Global/build_profile.h"
#include "host/netif.h"
#include "host/paths.h"

namespace
{

// The store's services as the program has them (other tests clear them).
const CfgStoreServices gWiredStoreServices = gCfgStoreServices;

// Counts how often the options reader reports a usable time server.
int gSntpKnown;
void MarkSntp()
{
    gSntpKnown++;
}

// Builds an address in host byte order with the first part on top, so Ip(172, 20, 10, 31) is
// 0xAC140A1F. The parts are widened before the shift, because a first part of 128 or more shifted
// by 24 would not fit a signed int.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// Each test gets its own file root, zeroed record and views, and an eth0 that has a MAC address
// but no IP address. Hooks and interfaces are global, so TearDown puts them back.
class NetworkView : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id in the name keeps test programs that run side by side out of each other's
        // files.
        root_ = std::filesystem::temp_directory_path() / ("cfgnet" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        host::set_root(root_.string());
        std::memset(&CfgBuffer, 0, sizeof CfgBuffer);
        std::memset(&TervaloCfg, 0, sizeof TervaloCfg);
        CfgZeroAccountView();
        WanIpConflict = 0;
        gSntpKnown = 0;
        gCfgNetworkHooks.SetSNTPSAddrSuccess = MarkSntp;
        host::netif_clear();
        // The last two bytes, 0x0a and 0x1f, are 10 and 31. They return as the end of the link
        // address 172.20.10.31.
        const uint8_t mac[6] = {0x00, 0x0a, 0x1b, 0x2c, 0x0a, 0x1f};
        host::netif_set("eth0", nullptr, nullptr, mac);
    }
    void TearDown() override
    {
        BuildProfileResetForTest();
        gCfgNetworkHooks.SetSNTPSAddrSuccess = nullptr;
        gCfgNetworkHooks.check_VPN_cnf_flag = saved_vpn_check_;
        host::netif_clear();
        WanIpConflict = 0;
        // The root is reset before the directory is removed, so no path resolves into a deleted
        // tree.
        host::set_root("");
        std::filesystem::remove_all(root_);
    }
    // Opening with "w" empties the file, so each call stands for a new lease and not an addition
    // to the last. A failed ASSERT leaves just this helper, and the calling test goes on.
    void WriteOptions(const std::string &text)
    {
        ASSERT_EQ(host::make_parent_dirs("/zvcfg/dhcpopt"), 0);
        std::FILE *f = host::fopen("/zvcfg/dhcpopt", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::filesystem::path root_;
    // Initialised when the fixture object is built, before the test body runs, so it holds the
    // hook as it was before a test replaced it.
    int (*saved_vpn_check_)() = gCfgNetworkHooks.check_VPN_cnf_flag;
};

TEST_F(NetworkView, ExpansionLinkAddressFromMac)
{
    EXPECT_EQ(GetIpAddrOfEth03682ForExp(), Ip(172, 20, 10, 31));
    // With an address conflict flagged, only the first part changes, from 172 to 10. The other
    // three stay, so the device keeps its place within the link network.
    WanIpConflict = 1;
    EXPECT_EQ(GetIpAddrOfEth03682ForExp(), Ip(10, 20, 10, 31));
    WanIpConflict = 0;

    // The static defaults and the view agree with the link address.
    SetIpAddr4Exp(&CfgBuffer);
    // 1 is the static mode and 0 is DHCP, as the later tests use them. SetIpAddr4Exp fills the
    // record alone, so UpdateTervaloCfgST has to follow before the view shows the address.
    EXPECT_EQ(CfgBuffer.DHCPSupportFlag, 1);
    UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg);
    EXPECT_EQ(TervaloCfg.dwBasicIPAddr, GetIpAddrOfEth03682ForExp());
    EXPECT_STREQ(TervaloCfg.BasicIPAddr, "172.20.10.31");
    EXPECT_STREQ(TervaloCfg.BasicIPMask, "255.255.0.0");
    EXPECT_STREQ(TervaloCfg.DefaultNextHop, "172.20.0.1");
    EXPECT_STREQ(TervaloCfg.DNSAddr1, "8.8.8.8");

    // No MAC address known: the last two bytes count as 0.
    host::netif_clear();
    EXPECT_EQ(GetIpAddrOfEth03682ForExp(), Ip(172, 20, 0, 0));
}

TEST_F(NetworkView, SpecialDnsOnlyInDhcpAndPppoe)
{
    CfgBuffer.SpecialDNS_A = 8, CfgBuffer.SpecialDNS_B = 8, CfgBuffer.SpecialDNS_C = 4,
    CfgBuffer.SpecialDNS_D = 4;
    CfgBuffer.DNS_1_A = 192, CfgBuffer.DNS_1_B = 0, CfgBuffer.DNS_1_C = 2, CfgBuffer.DNS_1_D = 53;
    CfgBuffer.DNS_2_A = 192, CfgBuffer.DNS_2_B = 0, CfgBuffer.DNS_2_C = 2, CfgBuffer.DNS_2_D = 54;
    // In static mode the special server is ignored and the two configured servers keep their
    // order.
    CfgBuffer.DHCPSupportFlag = 1;
    UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg);
    EXPECT_STREQ(TervaloCfg.DNSAddr1, "192.0.2.53");
    EXPECT_STREQ(TervaloCfg.DNSAddr2, "192.0.2.54");

    CfgBuffer.DHCPSupportFlag = 0;
    UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg);
    EXPECT_STREQ(TervaloCfg.DNSAddr1, "8.8.4.4");
    EXPECT_STREQ(TervaloCfg.DNSAddr2, "192.0.2.53");

    // A lease with servers A and B: the special one first, B dropped.
    dhcpcSetIP2CfgCallBack(Ip(192, 0, 2, 1), Ip(192, 0, 2, 77), Ip(255, 255, 255, 0), Ip(192, 0, 2, 61),
                           Ip(192, 0, 2, 62));
    // The callback takes gateway, own address, mask and the two DNS servers, in that order, as the
    // checks below show.
    EXPECT_EQ(TervaloCfg.dwDNSAddr1, Ip(8, 8, 4, 4));
    EXPECT_EQ(TervaloCfg.dwDNSAddr2, Ip(192, 0, 2, 61));
    EXPECT_STREQ(TervaloCfg.BasicIPAddr, "192.0.2.77");
    EXPECT_STREQ(TervaloCfg.DefaultNextHop, "192.0.2.1");
    // The lease address stays through a rebuild in DHCP mode.
    UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg);
    // The record holds no static address here, so a rebuild that took the address from it would
    // lose the lease.
    EXPECT_EQ(TervaloCfg.dwBasicIPAddr, Ip(192, 0, 2, 77));
}

TEST_F(NetworkView, LeaseRebuildsAccounts)
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_PHONE_2LINE_A;
    p.isPhone = 1;
    p.aidNums = 2;
    BuildProfileSetForTest(p);
    CfgBuffer.AccountActive[0] = 1;
    CfgCopyText(CfgBuffer.SipUserID[0], "1001");
    CfgCopyText(CfgBuffer.SIPServer[0], "192.0.2.1");
    CfgBuffer.LocalSIPPort[0] = 5060;
    // Interface and lease carry the same address, so this test does not tell which of the two the
    // accounts take it from.
    host::netif_set("eth0", "192.0.2.77", "255.255.255.0", nullptr);
    dhcpcSetIP2CfgCallBack(Ip(192, 0, 2, 1), Ip(192, 0, 2, 77), Ip(255, 255, 255, 0), 0, 0);
    // UpdateAccountInfo is not called here: the lease callback rebuilds the accounts itself. That
    // matters because the contact text contains the device's own address. Account 1 is inactive
    // and still gets the new address.
    EXPECT_EQ(AccountInfo[0].valide, 1);
    EXPECT_STREQ(AccountInfo[0].WanIP, "192.0.2.77");
    EXPECT_EQ(AccountInfo[0].wLocalIPAddr, Ip(192, 0, 2, 77));
    EXPECT_STREQ(AccountInfo[0].ContactInfo, "<sip:1001@192.0.2.77:5060;transport=UDP>");
    EXPECT_STREQ(AccountInfo[1].WanIP, "192.0.2.77");
}

TEST_F(NetworkView, OptionsFile)
{
    EXPECT_EQ(read_dhcp_opt_file(), -1); // no file yet

    // Each flag admits one kind of line: the time zone, the time server or the firmware server.
    // The option number then picks the server line: 66 takes "tftp", while 128 and 150 take
    // "zv_use_128" and "zv_use_150".
    CfgBuffer.DHCPOverrideTimeZone = 1;
    CfgBuffer.DHCPOverrideNTP = 1;
    CfgBuffer.DHCPOverrideFWServer = 1;
    CfgBuffer.DHCPFWSerOption = 66;
    WriteOptions("timezone 3600\nntpsrv 192.0.2.123\ntftp tftp.example.com\nzv_use_128 other.example.com\n");
    // The "zv_use_128" line comes last but must not win, since option 66 is selected.
    EXPECT_EQ(read_dhcp_opt_file(), 0);
    EXPECT_EQ(TervaloCfg.dwTimeOffset, 3600);
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, Ip(192, 0, 2, 123));
    EXPECT_STREQ(TervaloCfg.DHCP_NTPSer, "192.0.2.123");
    EXPECT_STREQ(TervaloCfg.DHCP_TFTPSerName, "tftp.example.com");
    EXPECT_EQ(gSntpKnown, 1);

    // Option 128 selected but only a "tftp" line; no timezone line.
    CfgBuffer.DHCPFWSerOption = 128;
    WriteOptions("tftp tftp.example.com\n");
    EXPECT_EQ(read_dhcp_opt_file(), 0);
    // The name from the file before is cleared and not kept, just like the offset and the time
    // server below.
    EXPECT_STREQ(TervaloCfg.DHCP_TFTPSerName, "");
    EXPECT_EQ(TervaloCfg.dwTimeOffset, CFG_TIME_OFFSET_NONE); // not the last lease's
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, 0u);

    // Later lines win; -1 reads as none; an unreadable server is none.
    CfgBuffer.DHCPFWSerOption = 150;
    WriteOptions("timezone 100\ntimezone -1\nntpsrv not-an-address\nzv_use_150 a\nzv_use_150 b\n");
    // Set back to 0 so that the check below proves the hook was not called for the unreadable
    // server.
    gSntpKnown = 0;
    EXPECT_EQ(read_dhcp_opt_file(), 0);
    EXPECT_EQ(TervaloCfg.dwTimeOffset, CFG_TIME_OFFSET_NONE);
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, 0u);
    EXPECT_EQ(gSntpKnown, 0);
    EXPECT_STREQ(TervaloCfg.DHCP_TFTPSerName, "b");

    // Overrides off: nothing changes.
    CfgBuffer.DHCPOverrideTimeZone = CfgBuffer.DHCPOverrideNTP = CfgBuffer.DHCPOverrideFWServer = 0;
    // All three lines are valid and differ from what is held, so an override that leaked through
    // would show.
    WriteOptions("timezone 7200\nntpsrv 192.0.2.9\nzv_use_150 c\n");
    EXPECT_EQ(read_dhcp_opt_file(), 0);
    EXPECT_EQ(TervaloCfg.dwTimeOffset, CFG_TIME_OFFSET_NONE);
    EXPECT_EQ(TervaloCfg.dwDHCP_NTPSer, 0u);
    EXPECT_STREQ(TervaloCfg.DHCP_TFTPSerName, "b");
}

// DHCP may set the clock's offset (P143=1); a device that got none from it,
// at start or from its last lease, keeps its configured time zone.
TEST_F(NetworkView, NoOffsetFromDhcpKeepsTheConfiguredZone)
{
    const OssTimeHooks saved = g_OssTimeHooks;
    // As the start sequence wires the clock.
    g_OssTimeHooks.dhcpOverrideTimeZone = [] { return int(CfgDHCPOverrideTimeZone()); };
    // Reads the view at every call, so a new lease changes the clock without the hooks being wired
    // again.
    g_OssTimeHooks.dhcpTimeOffset = [] { return WORD32(TervaloCfg.dwTimeOffset); };
    g_OssTimeHooks.timeZone = [] { return 840; }; // the configured zone, UTC+2
    g_OssTimeHooks.daylightSaving = nullptr;
    // The flag is set after this call because the start writes to the record.
    CfgProc();
    CfgBuffer.DHCPOverrideTimeZone = 1;
    const WORD32 utc = 1000000, zoned = utc + 7200;
    // No lease has been read yet, so the offset must already be the "none" value. A plain 0 would
    // count as a real offset, and the result would be utc without the two hours.
    EXPECT_EQ(zoned, AdjustTimeThruZone(utc)) << "at start";
    // The order matters: each lease that gives no usable offset follows one that did, so an offset
    // left over would show. "timezone 0" is a real offset and yields utc itself, while "junk"
    // counts as none.
    struct Lease {
        const char *options;
        WORD32 want;
    } const leases[] = {
        {"timezone 3600\n", utc + 3600},
        {"ntpsrv 192.0.2.123\n", zoned}, // the next lease gives none
        {"timezone 0\n", utc},
        {"timezone junk\n", zoned},
    };
    for (const Lease &l : leases) {
        WriteOptions(l.options);
        EXPECT_EQ(read_dhcp_opt_file(), 0);
        EXPECT_EQ(l.want, AdjustTimeThruZone(utc)) << l.options;
    }
    g_OssTimeHooks = saved;
}

TEST_F(NetworkView, OptionsFileLongLines)
{
    CfgBuffer.DHCPOverrideFWServer = 1;
    CfgBuffer.DHCPOverrideTimeZone = 1;
    CfgBuffer.DHCPFWSerOption = 66;
    // The rest of an over-long line is not a line of its own, and long
    // values are cut to their fields.
    std::string text = "timezone " + std::string(400, '1') + "\n";
    // The padding puts the "tftp" text more than 330 characters into the line, where a reader with
    // a shorter buffer would start its next piece.
    text += "x" + std::string(330, ' ') + "tftp evil.example.com\n";
    text += "tftp " + std::string(200, 's') + "\n";
    WriteOptions(text);
    EXPECT_EQ(read_dhcp_opt_file(), 0);
    // Of the 200 characters 63 are kept.
    EXPECT_EQ(std::string(TervaloCfg.DHCP_TFTPSerName), std::string(63, 's'));
    EXPECT_EQ(TervaloCfg.dwTimeOffset, CFG_TIME_OFFSET_NONE); // beyond any offset: unreadable
}

TEST_F(NetworkView, TimeServerSetting)
{
    struct Case {
        const char *ntp;
        uint32_t addr;
        const char *domain;
    } cases[] = {
        {"192.0.2.123", Ip(192, 0, 2, 123), ""},
        {"pool.example.org", Ip(192, 0, 2, 123), "pool.example.org"}, // address kept
        {"255.255.255.255", Ip(192, 0, 2, 123), "255.255.255.255"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        CfgCopyText(CfgBuffer.NTPServer, c.ntp);
        UpdateTervaloCfgST(&CfgBuffer, &TervaloCfg);
        EXPECT_EQ(TervaloCfg.dwSNTPSAddr, c.addr) << c.ntp;
        EXPECT_STREQ(TervaloCfg.SNTPSDomain, c.domain) << c.ntp;
    }
}

TEST_F(NetworkView, OwnAddressWanAndVpn)
{
    host::netif_set("eth0", "192.0.2.10", "255.255.255.0", nullptr);
    host::netif_set("tun0", "198.51.100.9", "255.255.255.255", nullptr);
    EXPECT_STREQ(CfgGetWanIPStr(), "192.0.2.10");
    EXPECT_EQ(CfgGetWanIP(), Ip(192, 0, 2, 10));
    // 16 bytes hold the longest dotted text, 15 characters, and its terminating zero.
    char mask[16] = {};
    CfgGetWanNetmask(mask);
    EXPECT_STREQ(mask, "255.255.255.0");
    EXPECT_EQ(CfgGetAidVpnIpMode(0), 1);

    // The VPN is switched on only if this check finds a usable configuration. Otherwise
    // SetVPNEnable returns 0 and leaves the stored flag at 0.
    gCfgNetworkHooks.check_VPN_cnf_flag = [] { return 0; };
    EXPECT_EQ(SetVPNEnable(1), 0);
    EXPECT_EQ(CfgBuffer.VPNActive, 0);
    gCfgNetworkHooks.check_VPN_cnf_flag = [] { return 1; };
    EXPECT_EQ(SetVPNEnable(1), 1);
    EXPECT_EQ(CfgBuffer.VPNActive, 1);
    // Takes account 1 out of the tunnel: it keeps the eth0 address while account 0 uses that of
    // tun0. CfgGetAidVpnIpMode is 1 for an account on the plain address and 0 for one in the
    // tunnel.
    CfgBuffer.ConnectMode[1] = 1;
    EXPECT_STREQ(iNetGetWanIPStr(), "198.51.100.9");
    EXPECT_STREQ(GetAccountWanIPStr(0), "198.51.100.9");
    EXPECT_STREQ(GetAccountWanIPStr(1), "192.0.2.10");
    EXPECT_EQ(GetAccountWanIP(1), Ip(192, 0, 2, 10));
    EXPECT_EQ(CfgGetAidVpnIpMode(1), 1);
    EXPECT_EQ(CfgGetAidVpnIpMode(0), 0);
    // AidNums is one past the last account number, and the answer for it is 0.
    EXPECT_EQ(CfgGetAidVpnIpMode(AidNums), 0);
    EXPECT_EQ(SetVPNEnable(0), 0);
    EXPECT_EQ(CfgBuffer.VPNActive, 0);

    // The interface loses its address: the last text stays.
    host::netif_set("eth0", "0.0.0.0", nullptr, nullptr);
    EXPECT_STREQ(CfgGetWanIPStr(), "192.0.2.10");
}

TEST_F(NetworkView, AddressInfoFallbackAndSetters)
{
    int32_t gw = 0, ip = 0, mask = 0;
    CfgGetWanIPAddrInfo(&gw, &ip, &mask);
    EXPECT_EQ(uint32_t(ip), Ip(192, 168, 0, 166));
    EXPECT_EQ(uint32_t(mask), Ip(255, 255, 255, 0));
    EXPECT_EQ(uint32_t(gw), Ip(192, 168, 0, 1));
    EXPECT_STREQ(TervaloCfg.BasicIPAddr, "192.168.0.166");

    CfgCopyText(CfgBuffer.LanBaseIP, "192.0.2.254");
    CfgCopyText(CfgBuffer.LanSubnetMask, "255.255.255.0");
    CfgGetLanIPAddrInfo(&gw, &ip, &mask);
    EXPECT_EQ(uint32_t(ip), Ip(192, 0, 2, 254));
    // On the LAN side the device is its own gateway, so both values are the LAN address.
    EXPECT_EQ(uint32_t(gw), Ip(192, 0, 2, 254));
    EXPECT_EQ(uint32_t(mask), Ip(255, 255, 255, 0));

    // The setters split the number into its four record fields, A being the first part and D the
    // last.
    CfgSetWanIP(Ip(192, 0, 2, 5));
    CfgSetDnsIP(Ip(192, 0, 2, 53));
    EXPECT_EQ(CfgBuffer.WanIP_A, 192);
    EXPECT_EQ(CfgBuffer.WanIP_D, 5);
    EXPECT_EQ(CfgBuffer.DNS_1_D, 53);
    EXPECT_EQ(CfgGetDNSIP(), Ip(192, 0, 2, 53));

    // 514 does not fit one part of an address, so the whole text is refused and gives 0.
    CfgCopyText(CfgBuffer.SyslogServer, "192.0.2.514");
    EXPECT_EQ(CfgGetSyslogSerIP(), 0u);
    CfgCopyText(CfgBuffer.SyslogServer, "192.0.2.51");
    EXPECT_EQ(CfgGetSyslogSerIP(), Ip(192, 0, 2, 51));
}

TEST_F(NetworkView, HexDigitsAndClonedMac)
{
    EXPECT_EQ(ASCII2NUM('f'), 15u);
    EXPECT_EQ(ASCII2NUM('F'), 15u);
    EXPECT_EQ(ASCII2NUM('9'), 9u);
    // The conversion has no upper limit at f: letters go on counting from a = 10, so z is 35. A
    // caller that needs a hex digit has to check the range itself.
    EXPECT_EQ(ASCII2NUM('z'), 35u);
    char mac[6];
    // The record is still zeroed, so there is no cloned address to return. A null buffer gives -1
    // too.
    EXPECT_EQ(CfgGetClonedWanMAC(mac), -1);
    EXPECT_EQ(CfgGetClonedWanMAC(nullptr), -1);
    const char *pairs[6] = {"00", "0A", "1b", "2C", "3d", "4E"};
    char *fields[6] = {CfgBuffer.ClonedWanMAC_A, CfgBuffer.ClonedWanMAC_B, CfgBuffer.ClonedWanMAC_C,
                       CfgBuffer.ClonedWanMAC_D, CfgBuffer.ClonedWanMAC_E, CfgBuffer.ClonedWanMAC_F};
    // Two characters are copied without a terminating zero, and what is left of each field is
    // still zero from SetUp. The pairs mix upper and lower case, and both must be read.
    for (int i = 0; i < 6; i++)
        std::memcpy(fields[i], pairs[i], 2);
    ASSERT_EQ(CfgGetClonedWanMAC(mac), 0);
    const unsigned char want[6] = {0x00, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);

    char text[16];
    EXPECT_EQ(inet_ntoa_b(htonl(Ip(203, 0, 113, 255)), text), 13);
    EXPECT_STREQ(text, "203.0.113.255");
}

TEST_F(NetworkView, StoreStartBuildsTheViews)
{
    gCfgStoreServices = gWiredStoreServices;
    CfgCopyText(CfgBuffer.RingTone[0], "c=1000/2000-500/500;");
    TervaloCfg.dwDNSAddr2 = 1; // zeroed at start
    // The start fills the record's defaults and then the views from them, so the view shows the
    // link address without a separate call to SetIpAddr4Exp or UpdateTervaloCfgST.
    CfgProc();
    // A new device: the link address is the static default.
    EXPECT_EQ(CfgBuffer.DHCPSupportFlag, 1);
    EXPECT_STREQ(TervaloCfg.BasicIPAddr, "172.20.10.31");
    EXPECT_EQ(TervaloCfg.dwBasicIPAddr, GetIpAddrOfEth03682ForExp());
    EXPECT_EQ(TervaloCfg.dwDNSAddr2, 0u);
    EXPECT_EQ(AccountInfo[0].valide, 0);
    // After the start the rebuild steps must be in place, since a null entry would mean that a
    // view has no rebuild function.
    EXPECT_NE(CfgRebuildSteps.CfgSetRingCadence, nullptr);
    EXPECT_NE(CfgRebuildSteps.UpdateTervaloCfgST, nullptr);
    EXPECT_NE(CfgRebuildSteps.UpdateAccountInfo, nullptr);
    EXPECT_NE(CfgRebuildSteps.UpdateCallForwardInfo_Global, nullptr);
}

} // namespace
