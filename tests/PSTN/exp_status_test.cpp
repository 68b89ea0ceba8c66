// The phone's status messages at the module end: a connected module 3 and a
// test socket as its phone.
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Cfg/CfgStore.h"
#include "PSTN/exp_text.h"
#include "support/temp_dev_root.h"

#include "link_fixture.h"

namespace
{

// Fixture for a link already past its handshake. Tests send text as the phone and check three
// results: the replies the phone receives, the notices posted to the row of "LCMEntry", and
// globals or hooks that the link's thread writes.
class StatusLink : public LinkTest
{
  protected:
    void SetUp() override
    {
        StartLink(3, 4);
        Connect();
    }
    void BeforeThreads() override
    {
        LCMRestartFinishflag = 1;
        CloseDownlinkDelay = 0;
        // A hook without captures cannot reach the fixture object, so the mode goes to a static.
        // It is atomic because the link's thread writes it while the test reads it.
        gExpLinkHooks.SetScreensaverMode = [](int mode) { s_mode = mode; };
        s_mode = -1;
        std::memset(AidName, 0, sizeof AidName);
        forward_status = Forward_Status{};
    }
    // The phone's answer to the announcement, then the handshake's end.
    void Connect()
    {
        // An ASSERT in a helper leaves only the helper. When SetUp calls Connect, the test body is
        // still skipped, because gtest does not run it after a fatal failure in SetUp.
        ASSERT_TRUE(phone.bound());
        phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\n"), kModuleAddr);
        ASSERT_EQ(Z("EXP_SYN_ACK\nEXP_NO:3"), phone.Recv());
        phone.Send(Z("EXP_SYN_ACK_OK\nEXP_NO:3"), kModuleAddr);
        // Each answer is read before the next step, so the phone's queue is empty when the test
        // begins and its first Recv belongs to its own message.
        ASSERT_EQ(Z("CFG_GET_EVENT\nEXP_NO:3\n"), phone.Recv());
        lcmshowflag = 1;
    }
    void TearDown() override
    {
        LinkTest::TearDown(); // the link's thread reads the hooks until it stops
        // The hooks are global, so they are put back to empty here, or the next fixture would
        // start with this one's lambdas.
        gExpLinkHooks = ExpLinkHooks{};
    }
    // Sends a message, then a register request as a marker: once its answer
    // is back, the message before it has been handled.
    void Handled(const std::string &text)
    {
        phone.Send(Z(text), kModuleAddr);
        phone.Send(Z("EXP_REGISTER_STATUS\nEXP_NO:3\n"), kModuleAddr);
        std::vector<std::string> got;
        // The first Recv has the default time-out and the later ones 200. The loop ends on the
        // marker's answer, and whatever came before it is a reply to the text itself.
        for (std::string s = phone.Recv(); !s.empty(); s = phone.Recv(200)) {
            got.push_back(s);
            if (s == Z("VOICEMAIL_GET_EVENT\nEXP_NO:3\n"))
                break;
        }
        // pop_back on an empty vector is undefined, so a silent module has to fail here first.
        ASSERT_FALSE(got.empty());
        got.pop_back();
        replies = got;
    }
    // Polls, since the notice may land after the phone's reply. It returns the first non-empty
    // list it sees, or an empty one at the time-out, so callers check the size before they index
    // it. To rule out a later duplicate, wait for idle and count again with To.
    static std::vector<OssTestMsg> Posted(WORD16 event)
    {
        std::vector<OssTestMsg> got;
        Eventually([&] { return !(got = To("LCMEntry", event)).empty(); }, 200);
        return got;
    }
    // Bound as the fixture is constructed, which is before SetUp starts the link.
    LinkSock phone{kPhoneAddr, EXP_LINK_PORT};
    std::vector<std::string> replies;
    static inline std::atomic<int> s_mode{-1};
};

TEST_F(StatusLink, RegistrationStatesThenTheVoiceMailRequest)
{
    phone.Send(Z("EXP_REGISTER_STATUS\nEXP_NO:3\nACCOUNT_NUM:2\nACCOUNT0_STATUS:1\nACCOUNT1_STATUS:0\n"),
               kModuleAddr);
    EXPECT_EQ(Z("VOICEMAIL_GET_EVENT\nEXP_NO:3\n"), phone.Recv());
    std::vector<OssTestMsg> got = Posted(EV_LCM_EXP_REGISTER_STATUS);
    ASSERT_EQ(1u, got.size());
    // The notice always has room for four accounts at four bytes each. Only two were reported
    // here, so the last two states are expected to be 0.
    ASSERT_EQ(16u, got[0].data.size());
    int32_t st[4];
    std::memcpy(st, got[0].data.data(), sizeof st);
    EXPECT_EQ(1, st[0]);
    EXPECT_EQ(0, st[1]);
    EXPECT_EQ(0, st[2]);
    EXPECT_EQ(0, st[3]);
    // Too many accounts, or a state missing: the request only.
    for (const char *bad : {"EXP_REGISTER_STATUS\nEXP_NO:3\nACCOUNT_NUM:5\nACCOUNT0_STATUS:1\n",
                            "EXP_REGISTER_STATUS\nEXP_NO:3\nACCOUNT_NUM:2\nACCOUNT0_STATUS:1\n"}) {
        phone.Send(Z(bad), kModuleAddr);
        EXPECT_EQ(Z("VOICEMAIL_GET_EVENT\nEXP_NO:3\n"), phone.Recv()) << bad;
    }
    // A wrongly posted notice could still be on its way. Once the kernel is idle, the count of one
    // can only be the notice of the valid message above.
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(1u, To("LCMEntry", EV_LCM_EXP_REGISTER_STATUS).size());
}

TEST_F(StatusLink, OneDigitFlagsArePostedAsTheyStand)
{
    // The values tell apart ways of reading the digit: RECORD_FLAG:2 must stay 2 and not become 1,
    // VOICEMAIL_STATUS:37 gives 3 because one digit is read, and the LINE_FLAG:0 after FLAG:1 must
    // not replace it.
    const struct {
        const char *text;
        WORD16 event;
        int32_t flag;
    } cases[] = {
        {"EXP_DND_STATUS\nEXP_NO:3\nDND_FLAG:1\n", EV_LCM_EXP_DND_STATUS, 1},
        {"EXP_RECORD_STATUS\nEXP_NO:3\nRECORD_FLAG:2\n", EV_LCM_EXP_RECORD_STATUS, 2},
        {"EXP_HOLD_STATUS\nEXP_NO:3\nFLAG:1\nLINE_FLAG:0\n", EV_LCM_EXP_HOLD_STATUS, 1},
        {"EXP_VOICEMAIL_STATUS\nEXP_NO:3\nVOICEMAIL_STATUS:37\n", EV_LCM_EXP_VOICEMAIL_STATUS, 3},
    };
    for (const auto &c : cases) {
        Handled(c.text);
        EXPECT_TRUE(replies.empty()) << c.text;
        std::vector<OssTestMsg> got = Posted(c.event);
        ASSERT_EQ(1u, got.size()) << c.text;
        EXPECT_EQ(4u, got[0].data.size());
        EXPECT_EQ(c.flag, I32(got[0])) << c.text;
    }
    // Without their keys: nothing.
    for (const char *bad : {"EXP_DND_STATUS\nEXP_NO:3\n", "EXP_RECORD_STATUS\nRECORD_FLAG:",
                            "EXP_HOLD_STATUS\n", "EXP_VOICEMAIL_STATUS\nEXP_NO:3\n"})
        Handled(bad);
    // One of the bad messages has RECORD_FLAG: with no digit behind it, which counts as missing
    // too. Each event must still stand at the single notice from the table.
    ASSERT_TRUE(OSS_TestWaitIdle());
    for (const auto &c : cases)
        EXPECT_EQ(1u, To("LCMEntry", c.event).size()) << c.text;
}

TEST_F(StatusLink, LineStatusPostsNamesTheAccountAndIsAcknowledged)
{
    Handled("EXP_LINE_STATUS\nEVENT_ID:{42}\nEXP_NO:3\nEXP_PAGE:0\nEXP_KEYNO:4\nLINE_STATUS:1\nLINE_AID:1\n"
            "LINE_AID_NAME:Alice");
    // The acknowledgement returns the event id with its braces, and it is the only reply.
    EXPECT_EQ(std::vector<std::string>{Z("EXP_LINE_STATUS_ACK\nEVENT_ID:{42}\n")}, replies);
    std::vector<OssTestMsg> got = Posted(EV_LCM_EXP_LINE_STATUS);
    ASSERT_EQ(1u, got.size());
    ASSERT_EQ(sizeof(ExpansionStatus), got[0].data.size());
    // The 16-bit fields run module, page, key, state, account, so index 4 holds LINE_AID.
    EXPECT_EQ(3, U16(got[0], 0));
    EXPECT_EQ(0, U16(got[0], 1));
    EXPECT_EQ(4, U16(got[0], 2));
    EXPECT_EQ(1, U16(got[0], 3));
    EXPECT_EQ(1, U16(got[0], 4));
    // LINE_AID:1 selects the entry. The name is the last thing in the message with no newline
    // after it, so it must also be taken when the text simply ends.
    EXPECT_STREQ("Alice", AidName[1]);

    // A page other than 0 and 1, a key beyond 19 or a missing key: nothing at all.
    for (const char *bad :
         {"EXP_LINE_STATUS\nEVENT_ID:{43}\nEXP_NO:3\nEXP_PAGE:2\nEXP_KEYNO:4\nLINE_STATUS:1\n",
          "EXP_LINE_STATUS\nEVENT_ID:{44}\nEXP_NO:3\nEXP_PAGE:1\nEXP_KEYNO:20\nLINE_STATUS:1\n",
          "EXP_LINE_STATUS\nEVENT_ID:{45}\nEXP_NO:3\nEXP_KEYNO:4\nLINE_STATUS:1\n",
          "EXP_LINE_STATUS\nEVENT_ID:{46}\nEXP_NO:3\nEXP_PAGE:1\nEXP_KEYNO:4\n"}) {
        // Page 2 and key 20 are the first values past their ranges. The last two messages lack the
        // page and the line state. A refused message gets no acknowledgement either.
        Handled(bad);
        EXPECT_TRUE(replies.empty()) << bad;
    }
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(1u, To("LCMEntry", EV_LCM_EXP_LINE_STATUS).size());
}

TEST_F(StatusLink, BlfStatusCarriesItsLedAndIsAcknowledged)
{
    // Page 1 and key 19 are the highest values accepted, so this covers the upper edge that the
    // line status test passes over.
    Handled("EXP_BLF_STATUS\nEVENT_ID:{7}\nEXP_NO:3\nEXP_PAGE:1\nEXP_KEYNO:19\nBLF_STATUS:2\nBLF_LED_STATUS:"
            "255\n");
    EXPECT_EQ(std::vector<std::string>{Z("EXP_BLF_STATUS_ACK\nEVENT_ID:{7}\n")}, replies);
    std::vector<OssTestMsg> got = Posted(EV_LCM_EXP_BLF_STATUS);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1, U16(got[0], 1));
    EXPECT_EQ(19, U16(got[0], 2));
    EXPECT_EQ(2, U16(got[0], 3));
    // The LED state is at index 5, behind the account's place at index 4, which this message does
    // not fill.
    EXPECT_EQ(255, U16(got[0], 5));
    // The same message without BLF_LED_STATUS is dropped whole, so no acknowledgement comes back.
    Handled("EXP_BLF_STATUS\nEVENT_ID:{8}\nEXP_NO:3\nEXP_PAGE:1\nEXP_KEYNO:19\nBLF_STATUS:2\n");
    EXPECT_TRUE(replies.empty());
}

TEST_F(StatusLink, ForwardNumberLedAndScreensaver)
{
    // A flag without a number is stored but posts no notice. The second message brings a number,
    // and only that one tells the screen.
    Handled("EXP_FORWARD_STATUS\nEXP_NO:3\nFORWARD_FLAG:1\n");
    EXPECT_EQ(1, ExpLoad(forward_status.ForwardFlag));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_TRUE(To("LCMEntry", EV_LCM_EXP_FORWARD_STATUS).empty());
    Handled("EXP_FORWARD_STATUS\nEXP_NO:3\nFORWARD_FLAG:0\nFORWARD_NUMBER:8001\n");
    EXPECT_EQ(0, ExpLoad(forward_status.ForwardFlag));
    // The number is the screen's to read once the notice is posted.
    EXPECT_EQ(1u, Posted(EV_LCM_EXP_FORWARD_STATUS).size());
    EXPECT_STREQ("8001", forward_status.number);

    Handled("EXP_LED_EVENT\nEXP_NO:3\nEXP_KEYNO:25\nLED_COLOR:2\nLED_EVENT:1\n");
    EXPECT_EQ(2, ExpLoad(xb_led_s.xb_led_color[25]));
    // The colour is stored as sent, but the event is not: LED_EVENT:1 is kept as 2.
    EXPECT_EQ(2, ExpLoad(xb_led_s.xb_led_event[25]));
    EXPECT_EQ(1u, Posted(EV_LCM_EXP_REDRAW).size());
    // Comparing the whole structure shows that key 40 changed no entry at all, not just that its
    // own values are absent.
    xb_led_status before = xb_led_s;
    Handled("EXP_LED_EVENT\nEXP_NO:3\nEXP_KEYNO:40\nLED_COLOR:2\nLED_EVENT:1\n");
    EXPECT_EQ(0, std::memcmp(&before, &xb_led_s, sizeof before));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(1u, To("LCMEntry", EV_LCM_EXP_REDRAW).size());

    Handled("EXP_SCREENSAVER\nEVENT_ID:{9}\n<ScreensaverMode:3>\n");
    EXPECT_EQ(3, s_mode.load());
    EXPECT_EQ(std::vector<std::string>{Z("EXP_SCREENSAVER_ACK\nEVENT_ID:{9}\n")}, replies);
}

} // namespace

namespace
{

TEST_F(StatusLink, RestartAndRebootFromTheLinkedPhoneOnly)
{
    const struct {
        const char *text;
        const char *want;
    } cases[] = {{"EXP_REBOOT\nEXP_NO:3\n", "reboot=1@"}, {"EXP_RESTART\nEXP_NO:3\n", "reboot=4@"}};
    for (const auto &c : cases) {
        // A handled restart closes the link's socket, so each case needs a new link. gtest has
        // already called SetUp once and calls TearDown again at the end, so both must bear a
        // repeated call.
        SetUp();
        // The stranger uses the phone's port from another address, so the address is all that
        // tells them apart.
        LinkSock stranger{kStranger, EXP_LINK_PORT};
        stranger.Send(Z(c.text), kModuleAddr);
        // Empty text makes this a plain barrier: when the marker is answered, the stranger's
        // earlier message has been dealt with.
        Handled("");
        EXPECT_TRUE(Events().empty()) << c.text;
        phone.Send(Z(c.text), kModuleAddr);
        ASSERT_TRUE(Eventually([] { return !Events().empty(); })) << c.text;
        // rfind from position 0 is a test for a prefix. What follows the "@" is not compared.
        EXPECT_EQ(0u, Events()[0].rfind(c.want, 0)) << Events()[0];
        // The socket is closed: nothing later is handled.
        phone.Send(Z("EXP_REGISTER_STATUS\nEXP_NO:3\n"), kModuleAddr);
        EXPECT_EQ("", phone.Recv(200)) << c.text;
        TearDown();
    }
}

TEST_F(StatusLink, CallTestFromTheLinkedPhoneStoresTheCommandAndSwitchesTelnet)
{
    TempDevRoot root("zvc", {"tmp"});
    // Starts at -1, which neither setting uses, so an uncalled hook can be told from one that
    // switched telnet off.
    static std::atomic<int> telnet{-1};
    Restart([] {
        CfgStoreResetForTest();
        gExpLinkHooks.SetTelnetFlag = [](int on) { telnet = on; };
    });
    // The restarted link needs a new handshake. Leftovers are thrown away first, or Connect would
    // read them as its answers.
    phone.Drain(20);
    Connect();
    // Reads the file anew on each call. A file that does not exist yet gives an empty string, in
    // which nothing is found.
    auto stored = [&] {
        std::ifstream f(root.file("/tmp/cfg.bin"), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    LinkSock stranger{kStranger, EXP_LINK_PORT};
    stranger.Send(Z("EXP_CALL_TEST\nTEST_CONTENT:enabletelnet"), kModuleAddr);
    Handled("");
    EXPECT_EQ(stored().find("enabletelnet"), std::string::npos);
    EXPECT_EQ(telnet.load(), -1);
    // The rows build on each other and must keep their order. "*99#" leaves telnet at the 1 of the
    // row before, and the two refused texts expect the command and the 0 left by "disabletelnet".
    const struct {
        const char *text, *want;
        int telnet;
    } cases[] = {
        {"EXP_CALL_TEST\nTEST_CONTENT:enabletelnet", "&P4210=enabletelnet", 1},
        {"EXP_CALL_TEST\nTEST_CONTENT:*99#", "&P4210=*99#", 1},
        {"EXP_CALL_TEST\nTEST_CONTENT:disabletelnet", "&P4210=disabletelnet", 0},
        {"EXP_CALL_TEST\nTEST_CONTENT:x&P1=2", "&P4210=disabletelnet", 0}, // refused: kept
        {"EXP_CALL_TEST\nTEST_CONTENT:a\rb", "&P4210=disabletelnet", 0},
    };
    for (const auto &c : cases) {
        Handled(c.text);
        EXPECT_NE(stored().find(c.want), std::string::npos) << c.text;
        EXPECT_EQ(telnet.load(), c.telnet) << c.text;
    }
    StopLink(); // its receive thread saves the store
    CfgStoreResetForTest();
}

} // namespace
