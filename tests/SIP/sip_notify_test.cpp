// NOTIFYs by their Event, received and sent MESSAGEs, message waiting:
// requests fed to the core as the SIP process does, answers and records
// to call control and the screen as they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "PSTN/l2_hooks.h"
#include "SIP/sip_notify.h"
#include "SIP/sip_pro.h"
#include "sip_sub_fixture.h"

namespace
{

// Counts calls of the provisioning hook. It sits at namespace level so that the hook's lambda can
// reach it without a capture; SetUp and the row loop set it back to zero.
int gProvisions;
constexpr uint32_t kServer = 0xC000020A;   // 192.0.2.10, the account's server
constexpr uint32_t kStranger = 0xC000021E; // 192.0.2.30

// Adds to the base fixture the traces a NOTIFY can leave outside the SIP core: provisioning
// requests, the reboot kind and the board keys. A test feeds a request with NotifyFrom or Feed,
// then compares the status line it returns with recs, the log and the globals.
class Notify : public SipSubFixture
{
  protected:
    void SetUp() override
    {
        SipSubFixture::SetUp();
        gProvisions = 0;
        gL2Hooks.AutoProvisionRightNow = [] { ++gProvisions; };
        BoardRebootResetForTest();
        BoardKeysResetForTest();
    }
    void TearDown() override
    {
        // The hook goes before the base class tears down, so no later test counts into gProvisions
        // by accident.
        gL2Hooks.AutoProvisionRightNow = nullptr;
        BoardRebootResetForTest();
        SipSubFixture::TearDown();
    }
    // Returns the four-byte value of the first 340 record sent to LCMEntry, or -1 if there is
    // none. The first match wins, so a test must clear recs between two steps or it reads the
    // older value again.
    static int Flag340()
    {
        for (const Rec &r : recs)
            if (r.to == "LCMEntry" && r.id == 340 && r.data.size() == 4) {
                int32_t f;
                std::memcpy(&f, r.data.data(), 4);
                return f;
            }
        return -1;
    }
};

TEST_F(Notify, MessageWaitingSetsAndClearsTheFlagAndLamp)
{
    const std::string yes = "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\n";
    // Message summaries stay open to any sender.
    EXPECT_EQ(NotifyFrom(kStranger, "message-summary", yes, "application/simple-message-summary"),
              "SIP/2.0 200 OK");
    EXPECT_EQ(MWIFlag[0], 1);
    // rfind with position 0 is a prefix test: the stored text must start with the counts, and
    // whatever follows them is left open.
    EXPECT_EQ(std::string(MWIInfoStr[0]).rfind("2/8 (0/2)", 0), 0u);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 has new msg\n"));
    EXPECT_EQ(MsgColorNeedFlash.load(), 1);
    EXPECT_EQ(MsgLedNeedFlash.load(), 5);
    EXPECT_EQ(Flag340(), 1);
    // With account 0 flagged the result is 0, and once the flag is cleared it is -1, so 0 here
    // does not mean "no mail".
    EXPECT_EQ(HaveVoiceMail(), 0);

    recs.clear();
    EXPECT_EQ(NotifyFrom(kServer, "message-summary", "Messages-Waiting: no\r\n",
                         "application/simple-message-summary"),
              "SIP/2.0 200 OK");
    EXPECT_EQ(MWIFlag[0], 0);
    EXPECT_EQ(Flag340(), 0);
    EXPECT_EQ(MsgLedNeedFlash.load(), 0);
    EXPECT_EQ(HaveVoiceMail(), -1);

    // Without the marker nothing changes and the NOTIFY is not understood.
    recs.clear();
    // The body has a count but no Messages-Waiting line. The empty recs afterwards show that
    // neither the screen nor call control was told anything.
    EXPECT_EQ(NotifyFrom(kServer, "message-summary", "Voice-Message: 1/1\r\n",
                         "application/simple-message-summary"),
              "SIP/2.0 481 Subscription Does Not Exist");
    EXPECT_TRUE(recs.empty());
}

TEST_F(Notify, ServerEventsActOnlyForTheAccountsServer)
{
    struct Row {
        const char *event, *body, *type;
        // -1 is also what reboot_type holds after BoardRebootResetForTest, so a row with -1 checks
        // that the event left it alone.
        int reboot;     // kind, -1 none
        int provisions; // requests of provisioning
        const char *log;
    } rows[] = {
        {"check-sync", "", "", 2, 1, "############## Need reboot type 2 ###########"},
        {"check-sync;reboot=false", "", "", -1, 1, "SIP: Need Auto Provisioning Right Now!!!"},
        {"check-sync;reboot=true", "", "", 4, 1, "############## Need reboot type 4 ###########"},
        {"reboot", "", "", 4, 1, "FreePBX End Point Configuration Manager NOTIFY reboot"},
        {"as-feature-event",
         "<?xml version=\"1.0\"?><ForwardingEvent><forwardingType>forwardImmediate</forwardingType>"
         "<forwardStatus>true</forwardStatus><forwardTo>300</forwardTo></ForwardingEvent>",
         "application/x-as-feature-event+xml", -1, 0, "SIP: NOTIFY Event: as-feature-event"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.event);
        // Each event comes from the stranger first and then from the server. The refused pass must
        // leave no trace, and the accepted one starts from the same reset state.
        for (uint32_t from : {kStranger, kServer}) {
            BoardRebootResetForTest();
            gProvisions = 0;
            LogCapture::Clear();
            // Forward-all is switched off before every pass. The forward event is the last row and
            // the server the last sender, so its 1 survives the loop for the check below; a row
            // added after it would wipe that out.
            CfgBuffer.StFeatruesAttr.STForward_Attr.STAlways.RadioValue = 0;
            const std::string got = NotifyFrom(from, r.event, r.body, r.type);
            if (from == kStranger) {
                EXPECT_EQ(got, "SIP/2.0 403 Forbidden");
                EXPECT_EQ(reboot_type, -1);
                EXPECT_EQ(gProvisions, 0);
                EXPECT_EQ(CfgBuffer.StFeatruesAttr.STForward_Attr.STAlways.RadioValue, 0);
                continue;
            }
            EXPECT_EQ(got, "SIP/2.0 200 OK");
            EXPECT_EQ(reboot_type, r.reboot);
            EXPECT_EQ(gProvisions, r.provisions);
            EXPECT_TRUE(LogCapture::InOneLine(r.log));
        }
    }
    // The forward event set forward-all on.
    EXPECT_EQ(CfgBuffer.StFeatruesAttr.STForward_Attr.STAlways.RadioValue, 1);
    // The failover server counts as the account's server.
    AccountInfo[0].wSSIPAddr_Fail = kStranger;
    // The same address that got 403 in the loop is accepted once it is stored as the account's
    // failover address.
    EXPECT_EQ(NotifyFrom(kStranger, "check-sync;reboot=false"), "SIP/2.0 200 OK");
    EXPECT_EQ(NotifyFrom(kServer, "no-such-event"), "SIP/2.0 481 Subscription Does Not Exist");
}

TEST_F(Notify, ReferProgressAndRemoteControlReachCallControl)
{
    // The sipfrag status picks the record: 100 and 180 give 799, 200 gives 800, 404 gives 801,
    // while 603 is answered 200 OK but yields no record at all.
    struct Row {
        const char *event, *body;
        std::vector<std::string> ids;
    } rows[] = {
        {"refer", "SIP/2.0 180 Ringing\r\n", {"CC 799"}},
        {"refer", "SIP/2.0 100 Trying\r\n", {"CC 799"}},
        {"refer", "SIP/2.0 200 OK\r\n", {"CC 800"}},
        {"refer", "SIP/2.0 404 Not Found\r\n", {"CC 801"}},
        {"refer", "SIP/2.0 603 Declined\r\n", {}},
        {"talk", "", {"CC 806"}},
        {"hold", "", {"CC 807"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        recs.clear();
        EXPECT_EQ(NotifyFrom(kServer, r.event, r.body, r.body[0] ? "message/sipfrag" : ""), "SIP/2.0 200 OK");
        EXPECT_EQ(Ids(), r.ids);
    }
    // Looks at the record left by the last row, hold with 807, so the order of the rows matters
    // here.
    EXPECT_EQ(recs.back().data.size(), sizeof(P_CS_SETUPACK_Struct));
}

TEST_F(Notify, ReceivedAndSentMessages)
{
    // Content-Length must equal the length of the text after the blank line, 5 for "hello"; change
    // both together.
    const std::string msg =
        "MESSAGE sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKm1"
        "\r\nFrom: \"Ann\" <sip:200@192.0.2.10>;tag=a1\r\nTo: <sip:100@192.0.2.20>\r\n"
        "Call-ID: m1@192.0.2.10\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
        "Content-Length: 5\r\n\r\nhello";
    EXPECT_EQ(Feed(msg), Lines{"SIP/2.0 200 OK"});
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 Receive MESSAGE: hello\n"));

    LCMSendIMStruct im{};
    im.aid = 0;
    std::strcpy(im.PhoneNumber, "200");
    std::strcpy(im.msg, "hi");
    // Drops what went out earlier, so the count of one below concerns this message alone.
    sent.clear();
    ASSERT_EQ(SipSendIM(&im), 0);
    const std::vector<std::string> out = Sent("MESSAGE");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Header(out[0], "To").rfind("<sip:200@192.0.2.10:5060>", 0), 0u);
    EXPECT_EQ(Header(out[0], "Content-Type"), "text/plain");
    // The last six characters are the blank line's four plus the two of "hi", which shows that
    // nothing is added after the text.
    EXPECT_EQ(out[0].substr(out[0].size() - 6), "\r\n\r\nhi");
    // No usable account: nothing is sent.
    im.aid = 7;
    EXPECT_EQ(SipSendIM(&im), -1);
}

} // namespace
