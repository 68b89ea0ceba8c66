// Credential files of the link's client programs and the WAN access rules.
#include "net_fixture.h"

#include <sys/stat.h>

namespace
{

void set(char *field, std::size_t size, const char *text)
{
    std::snprintf(field, size, "%s", text);
}
// The size comes from sizeof, so f has to be a real array; a pointer would cut the text to the
// size of a pointer.
#define SET(f, t) set(f, sizeof f, t)

// The mask drops the file type bits, so a regular file compares directly with 0600. A missing file
// gives 0.
unsigned Mode(const std::filesystem::path &p)
{
    struct stat st {
    };
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

TEST_F(NetTest, PppoeSecretsAreWrittenPrivatelyAndRefuseQuotesAndLineBreaks)
{
    SetPPPoEConfig(); // neither set: nothing
    EXPECT_FALSE(std::filesystem::exists(file("/zvcfg/chap-secrets")));
    SET(CfgBuffer.PPPoEUserID, "u");
    SET(CfgBuffer.PPPoEPassword, "p");
    SetPPPoEConfig();
    EXPECT_EQ(read("/zvcfg/chap-secrets"), "\"u\" * \"p\"\n");
    EXPECT_EQ(Mode(file("/zvcfg/chap-secrets")), 0600u);
    // Each pair has one bad character in one field, so both fields are tested for quotes and line
    // breaks. The file from the good pair must survive every attempt.
    for (auto [user, pass] : {std::pair{"u\"x", "p"}, {"u", "p\"q"}, {"u\nx", "p"}, {"u", "p\r"}}) {
        SET(CfgBuffer.PPPoEUserID, user);
        SET(CfgBuffer.PPPoEPassword, pass);
        SetPPPoEConfig();
        EXPECT_EQ(read("/zvcfg/chap-secrets"), "\"u\" * \"p\"\n") << user << " " << pass;
    }
    // A user without a password is no reason to rewrite or empty the file.
    SET(CfgBuffer.PPPoEUserID, "u");
    SET(CfgBuffer.PPPoEPassword, "");
    SetPPPoEConfig();
    EXPECT_EQ(read("/zvcfg/chap-secrets"), "\"u\" * \"p\"\n");
}

TEST_F(NetTest, Dot1xFile)
{
    SET(CfgBuffer.L_802_1x_ID, "dev1");
    SET(CfgBuffer.L_802_1x_MD5_PWD, "s3");
    Set802_1XConfig();
    const std::string want = "network_list = all \r\ndefault_netname = default \r\n"
                             "logfile = /var/log/xsupplicant.log \r\ndefault \r\n{\r\n type = wired \r\n"
                             " allow_types = eap_md5 \r\n identity = \"dev1\" \r\n eap-md5 { \r\n"
                             " username = \"dev1\" \r\n password = \"s3\" \r\n }\r\n}\r\n";
    EXPECT_EQ(read("/zvcfg/xsupplicant.conf"), want);
    EXPECT_EQ(Mode(file("/zvcfg/xsupplicant.conf")), 0600u);
    EXPECT_NE(Out().find("802.1x Write to file len[" + std::to_string(want.size()) + "]\n"),
              std::string::npos);
    // Written as it stands, this password would close its quotes and add a second identity line to
    // the file.
    SET(CfgBuffer.L_802_1x_MD5_PWD, "a\"\nidentity = \"x");
    Set802_1XConfig();
    EXPECT_EQ(read("/zvcfg/xsupplicant.conf"), want);
}

TEST_F(NetTest, AccessRulesAreSentOnlyWhenASettingChanges)
{
    daemon();
    CfgBuffer.WANIcmpReplay = 0;
    CfgBuffer.WANSideHttpAccess = 1;
    CfgBuffer.WebsPort = 80;
    protocol_ctl();
    // Here ICMP setting 0 gives 3011 and HTTP access 1 gives 3014 with the port; further down, 1
    // and 0 give 3012 and 3013.
    EXPECT_EQ(sent(),
              "Send to Server:3011 arg:eth0.1 \r\nSend to Server:3014 arg:eth0.1 -p TCP --dport 80  \r\n");
    protocol_ctl();
    EXPECT_EQ(sent(), "");
    CfgBuffer.WANIcmpReplay = 2; // not a rule: remembered, nothing sent
    protocol_ctl();
    EXPECT_EQ(sent(), "");
    CfgBuffer.WANIcmpReplay = 1;
    CfgBuffer.WANSideHttpAccess = 0;
    CfgBuffer.WebsPort = 8080;
    protocol_ctl();
    EXPECT_EQ(sent(),
              "Send to Server:3012 arg:eth0.1 \r\nSend to Server:3013 arg:eth0.1 -p TCP --dport 8080  \r\n");
    CfgBuffer.WANSideHttpAccess = 1;
    // HTTP access changes from 0 to 1 here, so a rule is due, but port 0 stops it with a log line
    // instead of a message.
    CfgBuffer.WebsPort = 0;
    protocol_ctl();
    EXPECT_EQ(sent(), "");
    EXPECT_NE(Out().find("[protocol_ignore_all] got port erro \n"), std::string::npos);
    protocol_ignore_all(4, 0);
    protocol_ignore_all(8, 1);
    EXPECT_EQ(sent(), "Send to Server:3015 arg:eth0.1 -p TCP --dport 23  \r\n"
                      "Send to Server:3018 arg:eth0.1 -p TCP --dport 21  \r\n");
}

// The first call has no channel to send on, yet it still stores the settings. The second call
// finds nothing changed, so connecting later does not replay the rules.
TEST_F(NetTest, AccessRulesAreRememberedWhileTheDaemonIsDown)
{
    CfgBuffer.WANIcmpReplay = 0;
    CfgBuffer.WANSideHttpAccess = 1;
    CfgBuffer.WebsPort = 80;
    protocol_ctl();
    daemon();
    protocol_ctl();
    EXPECT_EQ(sent(), "");
}

TEST_F(NetTest, StoredKeyValues)
{
    // P312 stands before P12 and ends in the same characters, so a plain text search for "12="
    // would return abc. P3 is present but empty, which is a success, unlike the absent P99.
    write("/tmp/cfg.bin", "Flag=1&P312=abc&P12=x y&P3=");
    char v[16];
    ASSERT_EQ(config_get("P12", v, sizeof v), 0);
    EXPECT_STREQ(v, "x y");
    ASSERT_EQ(config_get("P3", v, sizeof v), 0);
    EXPECT_STREQ(v, "");
    EXPECT_EQ(config_get("P99", v, sizeof v), -1);
    EXPECT_NE(Out().find("WRONG PNO\n"), std::string::npos);
}

TEST_F(NetTest, DhcpServerFile)
{
    SET(CfgBuffer.LanBaseIP, "192.0.2.4");
    SET(CfgBuffer.LanSubnetMask, "255.255.255.0");
    // The lease of 2 comes out as 7200, a factor of 3600.
    CfgBuffer.DHCPIPLeaseTime = 2;
    SetUdhcpdConfig();
    EXPECT_EQ(read("/zvcfg/udhcpd.conf"),
              "start 192.0.2.4 \n end 192.0.2.254 \n interface br0 \n opt dns 8.8.8.8 8.8.4.4 \n"
              " option subnet 255.255.255.0\n opt router 192.0.2.4 \n opt wins 192.0.2.4 \n"
              " option domain local \n option lease 7200 \n");
}

} // namespace
