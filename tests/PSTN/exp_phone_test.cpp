// The phone end in-process, under a phone profile: its link socket on
// 172.20.0.1:10025 and a test socket as module 2 on 172.20.3.4:10025.
#include <cstdio>
#include <filesystem>
#include <regex>

#include "Cfg/CfgStore.h"
#include "PSTN/exp_text.h"
#include "host/paths.h"
#include "link_fixture.h"

namespace
{

// The version answer as the program wires it, where the link's hooks carry
// it as a slot.
template <typename H>
auto WireVersionAnswer(H &h, int) -> decltype(h.PhoneCheckVersion = PhoneCheckVersionAnswer, void())
{
    // This overload takes part only if H has the PhoneCheckVersion slot, as its return type cannot
    // be formed otherwise. With the slot both overloads fit and the 0 passed by the caller is an
    // exact int, so this one wins over the long.
    h.PhoneCheckVersion = PhoneCheckVersionAnswer;
}
// Does nothing for hooks without the slot. The caller's 0 has to be converted to long, so this is
// taken only when the other is out.
template <typename H> void WireVersionAnswer(H &, long) {}

class PhoneLink : public LinkTest
{
  protected:
    // Put in before the threads run, so the receive thread never sees the slot change.
    void BeforeThreads() override { WireVersionAnswer(gExpLinkHooks, 0); }
    void SetUp() override
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        // The profile decides which end of the link is started, so it has to be set before
        // StartLink.
        BuildProfileSetForTest(p);
        StartLink(0, 1);
        ASSERT_TRUE(module.bound());
    }
    void Handshake()
    {
        // The phone takes a module on with this one datagram and its reply; the tests need no
        // announcement first.
        module.Send(Z("EXP_SYN_ACK\nEXP_NO:2"), kPhoneAddr);
        ASSERT_EQ(Z("EXP_SYN_ACK_OK\nEXP_NO:2"), module.Recv());
    }
    LinkSock module{kModuleAddr, EXP_LINK_PORT};
};

TEST_F(PhoneLink, HandshakeKeepAliveAndKeyEvent)
{
    Handshake();
    ASSERT_TRUE(OSS_TestWaitIdle());
    // Both the call process and the screen are told, with the module number as a 32-bit value.
    for (const char *to : {"FXSCallPro", "LCMEntry"}) {
        auto c = To(to, EXP_EVENT_CONNECT);
        ASSERT_EQ(1u, c.size()) << to;
        EXPECT_EQ(2, I32(c[0]));
    }
    // The module number is the index of its record, which now holds both addresses of the link.
    const EXPANSION_CFG &r = CfgBuffer.ExpansionKeyConfig[2];
    EXPECT_EQ(kModuleAddr, ExpLoad(r.ExpPhyInfo.PeerIpAddr));
    EXPECT_EQ(kPhoneAddr, ExpLoad(r.ExpPhyInfo.SelfIpAddr));
    EXPECT_EQ(1, ExpLoad(r.ExpPhyInfo.IsUsed));
    module.Send(Z("SOCKET_DETECT_EVENT\nEXP_IP:-1407974652\nEXP_PORT:10025\nEXP_NO:2\nEXP_PAGE:0\nEND\n"),
                kPhoneAddr);
    EXPECT_EQ(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:2\n"), module.Recv());
    module.Send(Z("EXP_KEYEVENT\nKEYEVENT_ID:77\nEXP_NO:2\nEXP_PAGE:1\nEXP_KEYNO:5\n"), kPhoneAddr);
    EXPECT_EQ(Z("EXP_KEYEVENT_ACK\n KEYEVENT_ID:77\nEXP_KEYNO:5"), module.Recv());
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto key = To("FXSCallPro", EXPENSION_EVENT_KEY_SYN);
    ASSERT_EQ(1u, key.size());
    // Three 16-bit numbers, module 2, page 1 and key 5, in the order in which the text names them.
    EXPECT_EQ(6u, key[0].len);
    EXPECT_EQ(2, U16(key[0], 0));
    EXPECT_EQ(1, U16(key[0], 1));
    EXPECT_EQ(5, U16(key[0], 2));
}

TEST_F(PhoneLink, DropsWhatIsNotForIt)
{
    Handshake();
    // A second socket on the phone's own address, for a datagram that seems to come from the phone
    // itself.
    LinkSock own(kPhoneAddr, 10030);
    // In turn: a module number with no record, no number at all, the phone's own address as
    // sender, an acknowledgement that has the keep-alive's name only further down, and a key event
    // without its page. The module is connected, so silence means that the text was dropped.
    const struct {
        LinkSock *from;
        std::string text;
    } cases[] = {
        {&module, Z("SOCKET_DETECT_EVENT\nEXP_NO:7\nEND\n")},
        {&module, Z("SOCKET_DETECT_EVENT\nEND\n")},
        {&own, Z("SOCKET_DETECT_EVENT\nEXP_NO:2\nEND\n")},
        {&module, Z("EXP_LINE_STATUS_ACK\nEVENT_ID:{5}\nEXP_NO:2\nSOCKET_DETECT_EVENT\n")},
        {&module, Z("EXP_KEYEVENT\nKEYEVENT_ID:1\nEXP_NO:2\nEXP_KEYNO:5\n")}, // no page
    };
    for (const auto &c : cases) {
        c.from->Send(c.text, kPhoneAddr);
        EXPECT_EQ("", module.Recv(150)) << c.text;
    }
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_TRUE(To("FXSCallPro", EXPENSION_EVENT_KEY_SYN).empty());
}

TEST_F(PhoneLink, ThreeSilentSecondsLoseTheModuleOnce)
{
    Handshake();
    // Each call stands for one second. Eight go well past the limit of three, to see that the loss
    // is not reported again.
    for (int s = 0; s < 8; ++s)
        PhoneCheckExpMConn();
    ASSERT_TRUE(OSS_TestWaitIdle());
    for (const char *to : {"FXSCallPro", "LCMEntry"}) {
        auto lost = To(to, EXP_EVENT_UNCONNECT);
        ASSERT_EQ(1u, lost.size()) << to;
        EXPECT_EQ(2, I32(lost[0]));
    }
    EXPECT_EQ(0, ExpLoad(CfgBuffer.ExpansionKeyConfig[2].ExpPhyInfo.IsUsed));
    // No module is in use any more, which is what -1 says.
    EXPECT_EQ(-1, CheckExpMUsed());
}

// The module's first keep-alive comes after the phone gave it up: from the
// module's own address it takes the module back (told once more to both
// processes) and the writers reach it again; from another address it does not.
TEST_F(PhoneLink, KeepAliveAfterTheModuleWasGivenUpTakesItBack)
{
    const std::string ka =
        Z("SOCKET_DETECT_EVENT\nEXP_IP:-1407974652\nEXP_PORT:10025\nEXP_NO:2\nEXP_PAGE:0\nEND\n");
    Handshake();
    for (int s = 0; s < 4; ++s)
        PhoneCheckExpMConn();
    // Key index 104 is module 2: 104 - 24 = 80, and 80 / 40 = 2 with nothing left over, so page 0
    // and key 0. The writer refuses as the module was given up.
    EXPECT_EQ(-1, SendLineStatusToExp(24 + 80, 1, 1));
    LinkSock stranger(kStranger, EXP_LINK_PORT);
    stranger.Send(ka, kPhoneAddr);
    // The answer goes to the module's known address even though the stranger asked, so it is read
    // on the module's socket.
    EXPECT_EQ(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:2\n"), module.Recv());
    EXPECT_EQ(0, ExpLoad(CfgBuffer.ExpansionKeyConfig[2].ExpPhyInfo.IsUsed));
    EXPECT_EQ(-1, SendLineStatusToExp(24 + 80, 1, 1));
    // With a keep-alive before each check the silence never adds up to three seconds, so ten
    // rounds bring no second loss.
    for (int s = 0; s < 10; ++s) {
        module.Send(ka, kPhoneAddr);
        EXPECT_EQ(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:2\n"), module.Recv()) << s;
        PhoneCheckExpMConn();
    }
    EXPECT_EQ(1, ExpLoad(CfgBuffer.ExpansionKeyConfig[2].ExpPhyInfo.IsUsed));
    EXPECT_EQ(0, SendLineStatusToExp(24 + 80, 1, 1));
    EXPECT_NE(std::string::npos, module.Recv().find("LINE_STATUS:1\n"));
    ASSERT_TRUE(OSS_TestWaitIdle());
    for (const char *to : {"FXSCallPro", "LCMEntry"}) {
        // Two connections, from the handshake and from the first keep-alive that took the module
        // back; the nine after it add none.
        EXPECT_EQ(2u, To(to, EXP_EVENT_CONNECT).size()) << to;
        EXPECT_EQ(1u, To(to, EXP_EVENT_UNCONNECT).size()) << to;
    }
}

TEST_F(PhoneLink, PageTextOfTwoFullPagesParsesBackWhole)
{
    EXPANSION_CFG &r = CfgBuffer.ExpansionKeyConfig[2];
    // The keys are filled in as part of the restart, so the link comes up with the whole
    // configuration in place.
    Restart([&r] {
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 20; ++k) {
                DssKeyAttrStruct &a = r.ExpKeyAttr[p][k];
                a.KeyNo = p * 20 + k;
                a.DssType = static_cast<DSS_TYPE>(1 + k % 5);
                // 255 characters, with a letter that changes from key to key, so swapped or
                // shortened values show up. After z it starts again: key 26 gets an a like key 0.
                std::string v(255, static_cast<char>('a' + (p * 20 + k) % 26));
                std::memcpy(a.Value, v.data(), v.size());
                a.aid = k % 4;
                std::snprintf(a.PickUpCode, sizeof a.PickUpCode, "*%d", k);
                std::snprintf(a.Label, sizeof a.Label, "Key %d/%d", p, k);
            }
        std::snprintf(CfgBuffer.LoginUser1, sizeof CfgBuffer.LoginUser1, "admin");
        std::snprintf(CfgBuffer.AdminPassword, sizeof CfgBuffer.AdminPassword, "pw");
    });
    Handshake();
    module.Send(Z("CFG_GET_EVENT\nEXP_NO:2\n"), kPhoneAddr);
    std::string text = module.Recv();
    // The values alone make 40 * 255 = 10200 bytes, and with the other fields the text goes beyond
    // 10240. It still arrives as one datagram.
    ASSERT_GT(text.size(), 10240u);
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^EXP_CFG_GET_ACK\nEXP_CFG_SAVE_EVENT\nEVENT_ID:\\{[0-9]+\\}\n"
                                           "EXP_NO:2\n<EXP_CFG_PAGE_1>\n<KEY_0>\nKeyNo:0\n")));
    EXPECT_NE(std::string::npos, text.find("\n<USER_NAME:admin>\n<PASS_WORD:pw>\n<END>"));
    EXPECT_EQ('\0', text.back());
    // The module end's own parser reads the phone's text into ExpM_Cfg, so the two ends are held
    // against each other without a fixed copy of the text.
    ASSERT_EQ(0, ParseRevExpCfg(text.c_str()));
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 20; ++k) {
            const DssKeyAttrStruct &a = r.ExpKeyAttr[p][k];
            const DssKeyAttrStruct &b = ExpM_Cfg.ExpKeyAttr[p][k];
            EXPECT_EQ(a.KeyNo, b.KeyNo);
            EXPECT_EQ(a.DssType, b.DssType);
            EXPECT_STREQ(a.Value, b.Value) << p << "/" << k;
            EXPECT_EQ(a.aid, b.aid);
            EXPECT_STREQ(a.PickUpCode, b.PickUpCode);
            EXPECT_STREQ(a.Label, b.Label);
        }
    EXPECT_STREQ("admin", ExpM_Cfg.UserName);
    EXPECT_STREQ("pw", ExpM_Cfg.PassWord);
}

} // namespace

namespace
{

TEST_F(PhoneLink, ExtendedKeyIndexGivesModulePageAndKey)
{
    // The phone's own keys take the indexes 0 to 23, so the modules begin at 24.
    ASSERT_EQ(24, LineKeyNums + MemoryKeyNums);
    // Each module has 40 indexes, 20 on each page. For 63 the offset is 39: module 0, page 39 / 20
    // = 1, key 39 % 20 = 19. Offset 40 begins module 1. The last valid index is 263 for module 5;
    // 23 and 264 lie just outside.
    const struct {
        int line, rc, no, page, key;
    } cases[] = {
        {23, -1, 0, 0, 0},
        {24, 0, 0, 0, 0},
        {63, 0, 0, 1, 19},
        {64, 0, 1, 0, 0},
        {24 + 5 * 40 + 39, 0, 5, 1, 19},
        {24 + 6 * 40, -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int no = 0, page = 0, key = 0;
        EXPECT_EQ(c.rc, GetDetailMessageInfo(c.line, &no, &page, &key)) << c.line;
        // The three results are compared only on success; after -1 they have no meaning here.
        if (c.rc == 0) {
            EXPECT_EQ(c.no, no) << c.line;
            EXPECT_EQ(c.page, page) << c.line;
            EXPECT_EQ(c.key, key) << c.line;
        }
    }
}

TEST_F(PhoneLink, StatusWritersAndTheVersionAnswer)
{
    // No module known yet: nothing goes out.
    EXPECT_EQ(-1, SendLineStatusToExp(24 + 80, 1, 1));
    Handshake();
    // The id differs from message to message, so any text without a closing brace is accepted.
    const std::string id = "EVENT_ID:\\{[^}\n]*\\}\n";
    auto matches = [&](const std::string &got, const std::string &re) {
        // Empty on a match and otherwise the text received, so that a failure prints what really
        // came.
        return std::regex_match(got, std::regex(re)) ? std::string() : got;
    };
    // Index 129 less 24 is 105: module 105 / 40 = 2 with 25 left over, which is page 1 and key 5.
    EXPECT_EQ(0, SendLineStatusToExp(24 + 80 + 25, 1, 2));
    EXPECT_EQ("", matches(module.Recv(),
                          "EXP_LINE_STATUS\n" + id +
                              "EXP_NO:2\nEXP_PAGE:1\nEXP_KEYNO:5\nLINE_STATUS:2\nLINE_AID:1\n\\x00"));
    // With an aid of 238 the text has no LINE_AID line at all.
    EXPECT_EQ(0, SendLineStatusToExp(24 + 80, 238, 0));
    EXPECT_EQ("", matches(module.Recv(), "EXP_LINE_STATUS\n" + id +
                                             "EXP_NO:2\nEXP_PAGE:0\nEXP_KEYNO:0\nLINE_STATUS:0\n\\x00"));
    // Module 2, page 0, key 7, then the values: 3 goes out as BLF_STATUS and 255 as
    // BLF_LED_STATUS, while the 0 between them does not appear in the text.
    ExpansionStatus st{{2, 0, 7}, 3, 0, 255};
    EXPECT_EQ(0, SendBlfStatusToExp(&st));
    EXPECT_EQ("", matches(module.Recv(),
                          "EXP_BLF_STATUS\n" + id +
                              "EXP_NO:2\nEXP_PAGE:0\nEXP_KEYNO:7\nBLF_STATUS:3\nBLF_LED_STATUS:255\n\\x00"));
    EXPECT_EQ(0, CheckExpMOffhook(24 + 80 + 1));
    EXPECT_EQ("", matches(module.Recv(), "EXP_OFFHOOK\n" + id + "EXP_NO:2\nEXP_PAGE:0\nEXP_KEYNO:1\n\\x00"));
    EXPECT_EQ(0, CheckExpMOnhook(24 + 80 + 1));
    EXPECT_EQ("", matches(module.Recv(), "EXP_ONHOOK\n" + id + "EXP_NO:2\nEXP_PAGE:0\nEXP_KEYNO:1\n\\x00"));
    EXPECT_EQ(2, GetValideExpM(kModuleAddr));
    // An address that belongs to no module gives 0 and not -1.
    EXPECT_EQ(0, GetValideExpM(kStranger));

    // The version answer: 1 only while the module program is there.
    std::string file = host::path("/zvfs/expand_voip");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // Removes what an earlier run may have left, as the first answer has to be 0.
    std::remove(file.c_str());
    module.Send(Z("CHECK_VERSION_EVENT\nEXP_NO:2\n"), kPhoneAddr);
    EXPECT_EQ(Z("CHECK_VERSION_EVENT_ACK\n HAS_VERSION:0\nEXP_NO:2"), module.Recv());
    // An empty file is enough: its being there decides the answer, not its content.
    std::fclose(std::fopen(file.c_str(), "w"));
    module.Send(Z("CHECK_VERSION_EVENT\nEXP_NO:2\n"), kPhoneAddr);
    EXPECT_EQ(Z("CHECK_VERSION_EVENT_ACK\n HAS_VERSION:1\nEXP_NO:2"), module.Recv());
    // Leaves the path as later tests expect it, without the program.
    std::remove(file.c_str());
}

} // namespace
