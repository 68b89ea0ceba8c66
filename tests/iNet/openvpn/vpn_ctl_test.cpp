// VPN files, start and package unpack requests, the VPN address.
#include "iNet/openvpn/vpn_ctl.h"

#include "iNet/client/tar_make.h"
#include "iNet/ip/net_fixture.h"

namespace
{

// Starts every test with the three certificate files in place and no vpn.cnf, so a test decides by
// its own vpn.cnf whether the set is complete.
class Vpn : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        std::filesystem::create_directories(file("/zvcfg/vpn"));
        // The flags are a global that outlives a test, and ConfigurationFlags leaves it at 7.
        vpn_cnf_flags = 0;
        write("/zvcfg/vpn/ca.crt", "c");
        write("/zvcfg/vpn/client.crt", "c");
        write("/zvcfg/vpn/client.key", "k");
    }
};

TEST_F(Vpn, ConfigurationFlags)
{
    // ca adds 1, cert adds 2 and key adds 4, so 7 is complete and ca with cert gives 3. In the
    // third row the key file exists, yet the result is 1 and not 5: the scan ends at the first
    // missing file.
    struct {
        const char *cnf;
        int flags, complete;
    } cases[] = {
        {"client\nca /zvcfg/vpn/ca.crt\ncert /zvcfg/vpn/client.crt\nkey /zvcfg/vpn/client.key\n", 7, 1},
        {"ca /zvcfg/vpn/ca.crt\ncert /zvcfg/vpn/client.crt\nremote 192.0.2.1\n", 3, 0},
        {"ca /zvcfg/vpn/ca.crt\ncert /zvcfg/vpn/missing.crt\nkey /zvcfg/vpn/client.key\n", 1, 0},
        {"ca\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        write("/zvcfg/vpn/vpn.cnf", c.cnf);
        EXPECT_EQ(check_VPN_cnf_flag(), c.complete) << c.cnf;
        EXPECT_EQ(vpn_cnf_flags, c.flags) << c.cnf;
    }
    EXPECT_NE(Out().find("openvpn need file[/zvcfg/vpn/missing.crt]\n"), std::string::npos);
    // Without a "vpn.cnf" the flags keep their value.
    std::filesystem::remove(file("/zvcfg/vpn/vpn.cnf"));
    // Set by hand because the last row left 0; completeness is then read from the old 7.
    vpn_cnf_flags = 7;
    EXPECT_EQ(check_VPN_cnf_flag(), 1);
}

TEST_F(Vpn, StartedAtLoadOnlyWhenOnAndComplete)
{
    daemon();
    write("/zvcfg/vpn/vpn.cnf",
          "ca /zvcfg/vpn/ca.crt\ncert /zvcfg/vpn/client.crt\nkey /zvcfg/vpn/client.key\n");
    CfgBuffer.VPNActive = 0;
    startup_VPN();
    EXPECT_EQ(sent(), "");
    CfgBuffer.VPNActive = 1;
    startup_VPN();
    EXPECT_EQ(sent(), "Send to Server:3008\r\n");
    // VPNActive is still 1, so only the reduced file, worth flag 1, holds the start message back.
    write("/zvcfg/vpn/vpn.cnf", "ca /zvcfg/vpn/ca.crt\n");
    startup_VPN();
    EXPECT_EQ(sent(), "");
}

TEST_F(Vpn, PackageIsCheckedBeforeTheDaemonUnpacksIt)
{
    daemon();
    EXPECT_EQ(uncomp_VPN_cnf_pack_msg(), -1); // none uploaded
    // The first member is acceptable; the second climbs out of the directory, and that alone
    // refuses the whole archive before message 3010 goes out.
    write("/zvcfg/vpn/client.tar", tar_make({{"vpn.cnf", '0', "ca ca.crt\n"}, {"../x", '0', "x"}}));
    EXPECT_EQ(uncomp_VPN_cnf_pack_msg(), -1);
    EXPECT_EQ(sent(), "");
    write("/zvcfg/vpn/client.tar", tar_make({{"vpn.cnf", '0', "ca ca.crt\n"}, {"ca.crt", '0', "c"}}));
    EXPECT_EQ(uncomp_VPN_cnf_pack_msg(), 0);
    EXPECT_EQ(sent(), "Send to Server:3010\r\n");
}

TEST_F(Vpn, AddressOfTheTunnel)
{
    EXPECT_STREQ(get_vpn_addr(), "0.0.0.0");
    host::netif_set("tun0", "192.0.2.77", "255.255.255.255", nullptr);
    EXPECT_STREQ(get_vpn_addr(), "192.0.2.77");
    write("/dev/eth0.link", "0");
    for (int i = 0; i < 300; ++i)
        NetIpDaemon();
    EXPECT_STREQ(get_vpn_addr(), "");
}

} // namespace
