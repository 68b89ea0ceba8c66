// Account view: which device types have accounts, the server and port
// derivation, the identity texts and the name-service answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "host/netif.h"

namespace
{

struct Resolve {
    int pid;
    std::string host;
};
// Both name-service hooks append here, so a test sees the account index, the name and the number
// of requests, but not which of the two hooks was called.
std::vector<Resolve> gResolved;
std::vector<int> gActionUrl;

void RecordResolve(int pid, char *host)
{
    gResolved.push_back({pid, host});
}
int RecordActionUrl(int type, char *, char *, char *, char *, char *, int)
{
    // Only the type code is kept, in call order, so the call-forward test can compare a plain list
    // of numbers.
    gActionUrl.push_back(type);
    return 0;
}

class AccountView : public ::testing::Test
{
  protected:
    // Tests that loop over a case table call this again at the top of each pass, so it must be
    // repeatable and must clear both the account state and the recorded requests of the pass
    // before.
    void SetUp() override
    {
        CfgStoreResetForTest();
        gResolved.clear();
        gActionUrl.clear();
        gCfgAccountHooks.ReqResolveSSDomain = RecordResolve;
        gCfgAccountHooks.ReqResolveFailOverSSDomain = RecordResolve;
        gCfgAccountHooks.ActionURLReq = RecordActionUrl;
        host::netif_clear();
        const uint8_t mac[6] = {0x00, 0x0a, 0x1b, 0x2c, 0x0a, 0x1f};
        host::netif_set("eth0", "192.0.2.10", "255.255.255.0", mac);
        UsePhone(DEVICE_TYPE_PHONE_2LINE_A, 2);
    }
    // The build profile, the store and the interface list are shared by the whole process, so they
    // are put back for the next test. The hooks stay set, and each SetUp installs them again.
    void TearDown() override
    {
        BuildProfileResetForTest();
        CfgStoreResetForTest();
        host::netif_clear();
    }
    // Starts from the build's own profile and overrides four fields. isPhone is 1 here whatever
    // the type, which is why the gateway test clears IsPhone after calling this.
    static void UsePhone(uint16_t type, uint16_t accounts, uint16_t channels = 1)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = type;
        p.isPhone = 1;
        p.aidNums = accounts;
        p.phyChnNums = channels;
        BuildProfileSetForTest(p);
    }
    // Account `aid` on its own profile, active, with a user id.
    static void Account(int aid, const char *user, const char *server, const char *name = "")
    {
        CfgBuffer.AccountActive[aid] = 1;
        CfgCopyText(CfgBuffer.SipUserID[aid], user);
        CfgCopyText(CfgBuffer.UserCallerName[aid], name);
        // The server argument is dropped without notice for an account index of 4 or more.
        if (aid < 4)
            CfgCopyText(CfgBuffer.SIPServer[aid], server);
        CfgBuffer.LocalSIPPort[aid] = 5062;
        CfgBuffer.LocalRTPPort[aid] = 10000;
    }
};

TEST_F(AccountView, ExpansionModuleHasNoValidAccount)
{
    // Drops the phone profile that SetUp installed, so the build's own device type applies. The
    // account filled in next is otherwise complete, which leaves the device type as the reason for
    // the refusal.
    BuildProfileResetForTest();
    Account(0, "1001", "192.0.2.1");
    UpdateAccountInfo();
    for (int aid = 0; aid < 8; aid++)
        EXPECT_EQ(CfgGetAccountValide(aid), 0) << aid;
    // With no valid account the lookup still answers 0, not an error value. A caller that must
    // tell account 0 from no account has to ask CfgGetAccountValide as well.
    EXPECT_EQ(CfgGetPhoneValideAid(0), 0);
    EXPECT_EQ(CfgGetPhoneValideAid(3), 0);
    EXPECT_TRUE(gResolved.empty());
}

TEST_F(AccountView, PhoneAccountTexts)
{
    Account(0, "1001", "sip.example.com:5070", "Alice");
    CfgBuffer.LocalSIPPort[0] = 5062;
    UpdateAccountInfo();
    const AccountInfoStruct &a = AccountInfo[0];
    EXPECT_EQ(a.valide, 1);
    // The identity keeps the server text as typed, port included, while the entry splits the same
    // text: the name goes to SIPServer and 5070 to both port members.
    EXPECT_STREQ(a.RegFrom, "\"Alice\"<sip:1001@sip.example.com:5070>");
    EXPECT_STREQ(a.From, a.RegFrom);
    // The contact names this device, not the server: the interface address, LocalSIPPort and the
    // transport, where setting 0 reads as UDP.
    EXPECT_STREQ(a.ContactInfo, "<sip:1001@192.0.2.10:5062;transport=UDP>");
    EXPECT_STREQ(a.SIPServer, "sip.example.com");
    EXPECT_EQ(a.SSSipPort_P, 5070);
    EXPECT_EQ(a.SSSipPort_Send, 5070);
    EXPECT_STREQ(a.WanIP, "192.0.2.10");
    EXPECT_EQ(a.wLocalIPAddr, 0xC000020Au);
    // A name goes to the name service; the address is not known yet.
    ASSERT_EQ(gResolved.size(), 1u);
    EXPECT_EQ(gResolved[0].pid, 0);
    EXPECT_EQ(gResolved[0].host, "sip.example.com");
    EXPECT_EQ(HasSipServerAddr(0), 0);
    // Account 1 has no user id.
    EXPECT_EQ(AccountInfo[1].valide, 0);
    // The requested account is not usable, so the lookup falls back to account 0, which is.
    EXPECT_EQ(CfgGetPhoneValideAid(1), 0);
}

TEST_F(AccountView, IdentityVariants)
{
    // The rows separate the effects. An empty name drops the quoted part; anonymity changes From
    // but leaves the real identity in RegFrom; the phone-number flag adds user=phone to From and
    // to the contact but not to RegFrom. Transport values 1, 2 and 0 give TCP, TLS and UDP.
    struct Case {
        const char *name;
        uint8_t anonymous, phoneNumber, transport;
        const char *from, *regFrom, *contact;
    } cases[] = {
        {"", 0, 0, 1, "<sip:1001@192.0.2.1>", "<sip:1001@192.0.2.1>",
         "<sip:1001@192.0.2.10:5062;transport=TCP>"},
        {"Bob", 1, 0, 2, "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "\"Bob\"<sip:1001@192.0.2.1>",
         "<sip:1001@192.0.2.10:5062;transport=TLS>"},
        {"Bob", 0, 1, 0, "\"Bob\"<sip:1001@192.0.2.1;user=phone>", "\"Bob\"<sip:1001@192.0.2.1>",
         "<sip:1001@192.0.2.10:5062;user=phone;transport=UDP>"},
    };
    for (const Case &c : cases) {
        SetUp();
        Account(0, "1001", "192.0.2.1", c.name);
        CfgBuffer.SendAnonymous[0] = c.anonymous;
        CfgBuffer.UserIDIsPhoneNumber[0] = c.phoneNumber;
        CfgBuffer.SipTransportType[0] = c.transport;
        UpdateAccountInfo();
        const AccountInfoStruct &a = AccountInfo[0];
        EXPECT_EQ(a.valide, 1);
        EXPECT_STREQ(a.From, c.from);
        EXPECT_STREQ(a.RegFrom, c.regFrom);
        EXPECT_STREQ(a.ContactInfo, c.contact);
        // A literal server needs no name service.
        EXPECT_EQ(a.wSSIPAddr, 0xC0000201u);
        EXPECT_STREQ(a.SSIP, "192.0.2.1");
        EXPECT_EQ(HasSipServerAddr(0), 1);
        EXPECT_TRUE(gResolved.empty());
    }
}

TEST_F(AccountView, OverlongIdentityIsRefused)
{
    // The three texts make 31 + 63 + 95 = 189 characters, and the quotes, "<sip:", "@" and ">" add
    // nine more. The composed identity is what does not fit, so the whole account is refused
    // rather than given a shortened address.
    const std::string name(31, 'n'), user(63, 'u'), server(95, 's');
    Account(0, user.c_str(), server.c_str(), name.c_str());
    UpdateAccountInfo();
    EXPECT_EQ(AccountInfo[0].valide, 0);
    EXPECT_EQ(CfgGetAccountValide(0), 0);
    // Nothing cut was left in the entry.
    EXPECT_EQ(AccountInfo[0].RegFrom[0], '\0');
    EXPECT_EQ(AccountInfo[0].From[0], '\0');
}

TEST_F(AccountView, ServerPortRules)
{
    // Without DNS SRV the typed port counts, a missing or zero port gives 5060, and a learnt port
    // is ignored (4000 becomes 5060). With DNS SRV the typed 5070 is ignored, the learnt port is
    // kept, and 5060 applies only while nothing has been learnt.
    struct Case {
        const char *server;
        uint8_t dnsSrv;
        uint16_t learnt;
        uint16_t port;
    } cases[] = {
        {"pbx.example.com:5070", 0, 0, 5070},
        {"pbx.example.com:0", 0, 0, 5060},
        {"pbx.example.com", 0, 4000, 5060},
        {"pbx.example.com:5070", 1, 4000, 4000}, // the name service's port stays
        {"pbx.example.com:5070", 1, 0, 5060},
    };
    for (const Case &c : cases) {
        SetUp();
        Account(0, "1001", c.server);
        CfgBuffer.UseDnsSrvFlag[0] = c.dnsSrv;
        // Plays the part of a port left by an earlier answer. It has to be set after SetUp and
        // before the update, which reads the old value to decide whether to keep it.
        AccountInfo[0].SSSipPort_P = c.learnt;
        UpdateAccountInfo();
        // The port is cut from the name even where its value is not used, as with ":0" or under
        // DNS SRV.
        EXPECT_STREQ(AccountInfo[0].SIPServer, "pbx.example.com") << c.server;
        EXPECT_EQ(AccountInfo[0].SSSipPort_P, c.port) << c.server << " " << int(c.dnsSrv);
    }
}

TEST_F(AccountView, OutboundProxyCarriesRequestsAndExcludesFailover)
{
    Account(0, "1001", "pbx.example.com");
    CfgCopyText(CfgBuffer.OutboundProxy[0], "192.0.2.7:5080");
    CfgCopyText(CfgBuffer.FailoverServer[0], "192.0.2.8");
    UpdateAccountInfo();
    const AccountInfoStruct &a = AccountInfo[0];
    EXPECT_STREQ(a.OutBoundProxy, "192.0.2.7");
    // The proxy's port goes to the sending side only; the server's own port stays at the default
    // 5060.
    EXPECT_EQ(a.SSSipPort_Send, 5080);
    EXPECT_EQ(a.SSSipPort_P, 5060);
    EXPECT_EQ(a.wSSIPAddr, 0xC0000207u);
    // The failover text is a literal address that could be used at once, yet the flag stays 0
    // because a proxy is set.
    EXPECT_EQ(GetFailoverSSAddrFlag[0].load(), 0);
    EXPECT_TRUE(gResolved.empty());
    // The refusal must leave the entry untouched, so the server name is checked again afterwards.
    EXPECT_EQ(CfgUpdateFailOverAcctInfo(0, &AccountInfo[0], 0), -1);
    EXPECT_STREQ(a.SIPServer, "pbx.example.com");
}

TEST_F(AccountView, FailoverServerSwitch)
{
    Account(0, "1001", "pbx.example.com", "Al");
    CfgCopyText(CfgBuffer.FailoverServer[0], "192.0.2.8:5090");
    CfgBuffer.SendAnonymous[0] = 1;
    UpdateAccountInfo();
    EXPECT_EQ(GetFailoverSSAddrFlag[0].load(), 1);
    EXPECT_EQ(wFailOverSSIPAddr[0], 0xC0000208u);

    // The last argument picks the failover text: 0 the first, 1 the second, and 2 is out of range.
    // The refusals are tried first because a successful switch rewrites the entry.
    EXPECT_EQ(CfgUpdateFailOverAcctInfo(0, &AccountInfo[0], 2), -1);
    EXPECT_EQ(CfgUpdateFailOverAcctInfo(0, &AccountInfo[0], 1), -1); // no second failover text
    ASSERT_EQ(CfgUpdateFailOverAcctInfo(0, &AccountInfo[0], 0), 0);
    const AccountInfoStruct &a = AccountInfo[0];
    EXPECT_STREQ(a.SIPServer, "192.0.2.8");
    EXPECT_EQ(a.SSSipPort_P, 5090);
    EXPECT_EQ(a.SSSipPort_Send, 5090);
    EXPECT_EQ(a.wSSIPAddr, 0xC0000208u);
    // Both identities are rebuilt for the new server. Here the address stands without its port
    // 5090, unlike the identity UpdateAccountInfo builds, which keeps a typed port.
    EXPECT_STREQ(a.RegFrom, "\"Al\"<sip:1001@192.0.2.8>");
    EXPECT_STREQ(a.From, "\"Anonymous\"<sip:anonymous@anonymous.invalid>");
}

TEST_F(AccountView, GatewayPortsPerSharedProfile)
{
    UsePhone(DEVICE_TYPE_FXS_GATEWAY_8, 8, 8);
    // UsePhone has just installed a phone profile, so this must follow it and come before
    // UpdateAccountInfo.
    IsPhone = 0;
    // Two lines share each profile and so the same configured ports, which means the update has to
    // spread them.
    const uint8_t profiles[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int i = 0; i < 8; i++) {
        CfgBuffer.UserProfileId[i] = profiles[i];
        CfgCopyText(CfgBuffer.SipUserID[i], "20");
    }
    for (int p = 0; p < 4; p++) {
        CfgBuffer.AccountActive[p] = 1;
        CfgBuffer.LocalSIPPort[p] = uint16_t(5060 + 100 * p);
        CfgBuffer.LocalRTPPort[p] = uint16_t(20000 + 1000 * p);
        CfgCopyText(CfgBuffer.SIPServer[p], "192.0.2.1");
    }
    UpdateAccountInfo();
    EXPECT_EQ(AccountInfo[0].LocalSipPort, 5060);
    EXPECT_EQ(AccountInfo[0].LocalRtpPort, 20000);
    EXPECT_EQ(AccountInfo[1].LocalSipPort, 5062);
    EXPECT_EQ(AccountInfo[1].LocalRtpPort, 20004);
    EXPECT_EQ(AccountInfo[2].LocalSipPort, 5160);
    EXPECT_EQ(AccountInfo[3].LocalRtpPort, 21004);
    EXPECT_EQ(Aid2Pid[7], 3);
    EXPECT_EQ(CfgGetMSBasePort(1), 20004u);
    // The media range starts at the line's RTP port and holds 2 * LineNums ports. The end is
    // inclusive, hence the minus one.
    EXPECT_EQ(CfgGetMSEndPort(1), 20004u + 2 * LineNums - 1);
    // All eight lines have the user id "20"; equal ids do not make an account invalid.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(AccountInfo[i].valide, 1) << i;
}

TEST_F(AccountView, RandomPortOffsetFromMac)
{
    Account(0, "1001", "192.0.2.1");
    CfgBuffer.UseRandomPortFlag[0] = 1;
    UpdateAccountInfo();
    // The offset is 50 times the last MAC byte: 50 * 31 = 1550, so 5062 becomes 6612.
    EXPECT_EQ(AccountInfo[0].LocalSipPort, 5062 + 50 * 0x1f);
    // The last argument is added on top, giving 6613. The count starts again from the configured
    // port; otherwise the 1550 would be added twice.
    CfgSetIpPortInfo(0, &AccountInfo[0], 1);
    EXPECT_EQ(AccountInfo[0].LocalSipPort, 5062 + 50 * 0x1f + 1);
}

TEST_F(AccountView, SetSipServerPort)
{
    Account(0, "1001", "pbx.example.com:5070");
    // 5060 is the default, so it is expressed by removing the old ":5070" instead of writing a
    // port.
    EXPECT_EQ(CfgSetSipServerPort(0, 5060), 0);
    EXPECT_STREQ(CfgBuffer.SIPServer[0], "pbx.example.com");
    EXPECT_EQ(CfgSetSipServerPort(0, 5080), 0);
    EXPECT_STREQ(CfgBuffer.SIPServer[0], "pbx.example.com:5080");
    // A colon near the end of the field: the old port leaves no rest.
    std::string host(88, 'h');
    CfgCopyText(CfgBuffer.SIPServer[0], (host + ":123456").c_str());
    // The field holds 95 characters before the call. Without a fresh end mark after ":99", the
    // digits "3456" of the old port would remain.
    EXPECT_EQ(CfgSetSipServerPort(0, 99), 0);
    EXPECT_EQ(std::string(CfgBuffer.SIPServer[0]), host + ":99");
    // No room for the port: the text stays whole.
    std::string full(92, 'h');
    CfgCopyText(CfgBuffer.SIPServer[0], (full + ":1").c_str());
    // 92 letters plus ":5070" would need 97 characters. The room has to be checked before the old
    // port is cut off, or a failure would lose it.
    EXPECT_EQ(CfgSetSipServerPort(0, 5070), -1);
    EXPECT_EQ(std::string(CfgBuffer.SIPServer[0]), full + ":1");
    // The proxy text is rewritten when there is one.
    CfgCopyText(CfgBuffer.OutboundProxy[0], "proxy.example.com");
    // The proxy text takes precedence, so the call succeeds although the server text still has no
    // room for this port.
    EXPECT_EQ(CfgSetSipServerPort(0, 5070), 0);
    EXPECT_STREQ(CfgBuffer.OutboundProxy[0], "proxy.example.com:5070");
    // With both texts empty there is nothing to attach a port to, and the call fails.
    CfgBuffer.SIPServer[0][0] = CfgBuffer.OutboundProxy[0][0] = '\0';
    EXPECT_EQ(CfgSetSipServerPort(0, 5070), -1);
}

TEST_F(AccountView, NameServiceAnswers)
{
    Account(0, "1001", "pbx.example.com");
    CfgBuffer.UseDnsSrvFlag[0] = 1;
    UpdateAccountInfo();
    // UpdateAccountInfo has already filled this in; clearing it shows that the answer supplies
    // 5060 when no sending port is known.
    AccountInfo[0].SSSipPort_Send = 0;
    // A dotted IPv4 text has at most 15 characters, 16 bytes with its end mark. The last text has
    // 16 characters and so is one too long.
    char first[] = "192.0.2.20", second[] = "192.0.2.21", tooLong[] = "192.0.2.200.1234";
    ResolveSSDomainCallBack(0, 0xC0000214u, first, 0xC0000215u, second);
    EXPECT_STREQ(AccountInfo[0].SSIP, "192.0.2.20");
    EXPECT_STREQ(AccountInfo[0].SSIP_Second, "192.0.2.21");
    EXPECT_EQ(AccountInfo[0].wSSIPAddr_Fail, 0xC0000215u);
    EXPECT_EQ(AccountInfo[0].SSSipPort_Send, 5060);
    EXPECT_EQ(HasSipServerAddr(0), 1);
    ResolveSSDomainCallBack(0, 0xC0000216u, tooLong, 0, nullptr);
    EXPECT_STREQ(AccountInfo[0].SSIP, "192.0.2.20"); // an over-long text is not stored
    // The number and the text are stored independently: the number moves on to the new answer
    // while the text still holds the previous one.
    EXPECT_EQ(CfgGet_dwSSIP(0), 0xC0000216u);

    // The last argument selects the port: 0 sets the main one, which also reaches the account
    // entry, and 1 the fallback one.
    SetSipSerPortReq(0, 5999, 0);
    SetSipSerPortReq(0, 6000, 1);
    EXPECT_EQ(CfgGet_SSPort(0), 5999u);
    EXPECT_EQ(AccountInfo[0].SSSipPort_P, 5999);
    EXPECT_EQ(CfgGet_SSPort_Fail(0), 6000u);
    NAPTRSetSipTransportType(0, 2);
    EXPECT_EQ(AccountInfo[0].TransportType, 2);
    EXPECT_EQ(AccountInfo[1].TransportType, 0);

    // Failover entries run from 0 to 3, so index 4 is dropped and 3 in the next call is the last
    // one accepted.
    ResolveFailOverDomainCallBack(4, 1, first); // ignored
    ResolveSecondFailOverDomainCallBack(3, 0xC0000217u, second);
    EXPECT_EQ(GetSecondFailoverSSAddrFlag[3].load(), 1);
    EXPECT_STREQ(SecondFailOverSSAddrStr[3], "192.0.2.21");
    EXPECT_EQ(CfgSetStunSipPort(8, 1, 1), -1);
}

TEST_F(AccountView, StunAndNatAddressInContact)
{
    Account(0, "1001", "192.0.2.1");
    CfgCopyText(CfgBuffer.UseNatIP[0], "198.51.100.4");
    UpdateAccountInfo();
    EXPECT_STREQ(AccountInfo[0].ContactInfo, "<sip:1001@198.51.100.4:5062;transport=UDP>");
    // The flag is set after the update, yet CfgGetSipIPPort answers with the STUN pair without
    // another one. That pair also wins over the NAT address configured above: 0xCB007105 is
    // 203.0.113.5.
    CfgBuffer.NATTraversalFlag[0] = 1;
    CfgSetStunSipPort(0, 0xCB007105u, 7000);
    char ip[16];
    uint16_t port = 0;
    EXPECT_EQ(CfgGetSipIPPort(0, ip, &port), 0);
    EXPECT_STREQ(ip, "203.0.113.5");
    EXPECT_EQ(port, 7000);
}

TEST_F(AccountView, PhoneValideAidFallsBack)
{
    UsePhone(DEVICE_TYPE_PHONE_3LINE_A, 3);
    Account(1, "1002", "192.0.2.1");
    Account(2, "1003", "192.0.2.1");
    UpdateAccountInfo();
    EXPECT_EQ(CfgGetPhoneValideAid(2), 2);
    // Account 0 was given no user id, so the search moves on to the first valid account, 1.
    EXPECT_EQ(CfgGetPhoneValideAid(0), 1);
    EXPECT_EQ(CfgGetPhoneValideAid(3), 1); // past AidNums: from account 0
    CfgBuffer.AccountActive[1] = 0;
    // This query also brings the entry up to date: the setting was changed without a new
    // UpdateAccountInfo, and valide is 0 afterwards. The next lookup then skips to account 2.
    EXPECT_EQ(CfgGetAccountActive(1), 0);
    EXPECT_EQ(AccountInfo[1].valide, 0);
    EXPECT_EQ(CfgGetPhoneValideAid(0), 2);
}

TEST_F(AccountView, CallForwardSpreadAndEvents)
{
    ForwardStruct &fw = CfgBuffer.StFeatruesAttr.STForward_Attr;
    fw.STAlways.RadioValue = 1;
    CfgCopyText(fw.STAlways.Target, "2000");
    fw.STBusy.RadioValue = 1; // no target: off
    fw.STNo_Answer.RadioValue = 1;
    CfgCopyText(fw.STNo_Answer.Target, "3000");
    // A time of zero is raised to one ring; the 20 used further down passes unchanged.
    fw.STNo_Answer.NoAnswerTime = 0;
    UpdateCallForwardInfo_Global();
    for (int i = 0; i < 8; i++) {
        // The type is a sum: unconditional forwarding adds 1 and no-answer adds 4, giving 5. Busy
        // has no target and adds nothing, and with no-answer alone the value is 4.
        EXPECT_EQ(AccountInfo[i].CallForwardType, 5) << i;
        EXPECT_STREQ(AccountInfo[i].ALL_CF_Number, "2000");
        EXPECT_STREQ(AccountInfo[i].BUSY_CF_Number, "");
        EXPECT_STREQ(AccountInfo[i].DELAY_CF_Number, "3000");
        EXPECT_EQ(AccountInfo[i].DELAY_CF_Rings, 1);
    }
    EXPECT_EQ(AllForwardFlag, 1);
    // One event per kind, in the order always, busy, no-answer. Switching the first off turns 12
    // into 13, while 15 and 16 are sent again although their state is unchanged.
    EXPECT_EQ(gActionUrl, (std::vector<int>{12, 15, 16}));

    fw.STAlways.RadioValue = 0;
    fw.STNo_Answer.NoAnswerTime = 20;
    gActionUrl.clear();
    UpdateCallForwardInfo_Global();
    EXPECT_EQ(AccountInfo[3].CallForwardType, 4);
    EXPECT_EQ(AccountInfo[3].DELAY_CF_Rings, 20);
    EXPECT_EQ(AllForwardFlag, 0);
    EXPECT_EQ(gActionUrl, (std::vector<int>{13, 15, 16}));
}

TEST_F(AccountView, ForwardKeysReachTheTable)
{
    WebsSetCfgValue(30012, "5555", 1, 0);
    WebsSetCfgValue(30013, "", 1, 0);
    EXPECT_STREQ(AccountInfo[1].DELAY_CF_Number, "5555");
    // An empty ring text gives 5, not the single ring that a zero time gives in the global
    // settings.
    EXPECT_EQ(AccountInfo[1].DELAY_CF_Rings, 5);
    WebsSetCfgValue(30070, "12345678901234567890123456789012345678901234", 1, 0);
    // The 44 digits are cut to 39. A forward number is shortened to fit, whereas an overlong
    // identity is refused.
    EXPECT_EQ(std::string(AccountInfo[7].ALL_CF_Number),
              std::string("123456789012345678901234567890123456789"));
}

} // namespace
