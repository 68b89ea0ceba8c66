// Feature-code synchronisation (the sequence of code calls and its
// triggers) and the datagram scrambler.
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Call/CallCtlData.h"
#include "SIP/sip_call.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_subscribe.h"
#include "sip_sub_fixture.h"

namespace
{

// A feature-code call as it reached call control: the number to dial and the feature information
// sent along with it.
struct Code {
    std::string dial;
    ST_FEATURE feature;
};
std::vector<Code> gCodes;
// Ids of the calls that were terminated, in order.
std::vector<int> gEnded;

class FeatureCodes : public SipSubFixture
{
  protected:
    void SetUp() override
    {
        SipSubFixture::SetUp();
        gCodes.clear();
        gEnded.clear();
        // Records the feature-code calls and ignores other events and messages too short for the
        // structure. The bytes are copied into a local structure, so the raw buffer needs no
        // particular alignment.
        gCallCtlHooks.SendTap = [](uint16_t ev, const void *d, uint16_t n, PID) {
            if (ev != EV_SIP_FEATURE_CODE_CALL || n < sizeof(CS_P_SETUP_Struct))
                return;
            CS_P_SETUP_Struct s;
            std::memcpy(&s, d, sizeof s);
            gCodes.push_back({s.PeerNumber, s.stFeatureInfo});
        };
        gSipTuDouble.vua_call_terminate = [](int cid, int, int) {
            gEnded.push_back(cid);
            return 0;
        };
        // Builds no message and returns -1, so an answered call in these tests gets no ACK from
        // here.
        gSipTuDouble.vua_call_build_ack = [](int, vsip_message_t **) { return -1; };
        FeaturesAttrStruct &f = CfgBuffer.StFeatruesAttr;
        // The configuration is shared by all tests, so the feature settings are emptied and each
        // test fills in what it needs.
        f = FeaturesAttrStruct{};
        CfgBuffer.DNDFlag = 0;
    }
    void TearDown() override
    {
        // The hooks are globals that outlive the fixture. One test replaces SendNewInvite, so the
        // function itself is put back here.
        gCallCtlHooks.SendTap = nullptr;
        gSipFeatureHooks.SendNewInvite = SendNewInvite;
        SipSubFixture::TearDown();
    }
    // Gives the forwarding settings behind a phase: 0 is always, 1 is busy and other values give
    // no answer. Phase 3 is do-not-disturb, which is kept elsewhere.
    static SubForwardStruct &Fw(int phase)
    {
        ForwardStruct &f = CfgBuffer.StFeatruesAttr.STForward_Attr;
        return phase == 0 ? f.STAlways : phase == 1 ? f.STBusy : f.STNo_Answer;
    }
    // Returns the numbers dialled since the record was last cleared and clears it again, so each
    // check sees new calls alone.
    static std::vector<std::string> Dialled()
    {
        std::vector<std::string> out;
        for (const Code &c : gCodes)
            out.push_back(c.dial);
        gCodes.clear();
        return out;
    }
    // The tests tell calls apart by cid, so the other two ids stay the same.
    static vua_event_t Event(int type, int cid)
    {
        vua_event_t e{};
        e.type = static_cast<vua_event_type_t>(type);
        e.cid = cid;
        e.did = 40;
        e.aid = 0;
        return e;
    }
};

TEST_F(FeatureCodes, RegistrationDialsEachConfiguredCodeInTurn)
{
    // When the first field is 1, the third is dialled with the target behind it: "*72" and "100"
    // give "*72100". When it is 0, the fourth is dialled alone, as "*91" shows for the busy phase.
    Fw(0) = SubForwardStruct{1, "100", "*72", "*73", 0};
    Fw(1) = SubForwardStruct{0, "", "*90", "*91", 0};
    Fw(2) = SubForwardStruct{0, "", "", "", 0}; // nothing to send
    std::strcpy(CfgBuffer.StFeatruesAttr.STDND_Attr.DND_OffCode, "*79");

    // -1 means that the event was not claimed, even though it started the sequence. The recorded
    // call is the proof that it did.
    EXPECT_EQ(FeatureCodePro(0, -1, FEATURE_CODE_REGISTERED, nullptr), -1);
    ASSERT_EQ(gCodes.size(), 1u);
    EXPECT_EQ(gCodes[0].dial, "*72100");
    EXPECT_EQ(gCodes[0].feature.Feturekey, 1);
    EXPECT_EQ(gCodes[0].feature.featureType, TYPE_FEATURE_CFA);
    EXPECT_STREQ(gCodes[0].feature.Target, "100");
    gCodes.clear();
    // Ties the sequence to call 5, whose events are claimed with 1 from here on.
    EXPECT_EQ(FeatureCodePro(0, 5, FEATURE_CODE_INVITE_SENT, nullptr), 1);

    // The call's own events are claimed; another call's are not; triggers
    // during the call start nothing.
    vua_event_t ring = Event(VUA_CALL_RINGING, 5), other = Event(VUA_CALL_RINGING, 6);
    EXPECT_EQ(FeatureCodePro(0, 5, ring.type, &ring), 1);
    EXPECT_EQ(FeatureCodePro(0, 6, other.type, &other), -1);
    EXPECT_EQ(FeatureCodePro(0, -1, FEATURE_CODE_REGISTERED, nullptr), -1);
    CfgChangeFeatureCodePro();
    EXPECT_TRUE(gCodes.empty());

    // Answered: ended at once, and the next phase (busy, off code) dialled.
    vua_event_t ok = Event(VUA_CALL_ANSWERED, 5);
    EXPECT_EQ(FeatureCodePro(0, 5, ok.type, &ok), 1);
    EXPECT_EQ(gEnded, std::vector<int>{5});
    EXPECT_EQ(Dialled(), std::vector<std::string>{"*91"});
    EXPECT_EQ(FeatureCodeCtl[0].phase, 1);
    // Refused: phase 2 has nothing, so do-not-disturb's off code follows.
    EXPECT_EQ(FeatureCodePro(0, 7, FEATURE_CODE_INVITE_SENT, nullptr), 1);
    vua_event_t refused = Event(VUA_CALL_REQUESTFAILURE, 7);
    // A refusal moves the sequence on just as an answer does. DNDFlag is 0, so the off code is the
    // one dialled.
    EXPECT_EQ(FeatureCodePro(0, 7, refused.type, &refused), 1);
    EXPECT_EQ(Dialled(), std::vector<std::string>{"*79"});
    EXPECT_EQ(FeatureCodeCtl[0].phase, 3);
    // Not sent: the sequence ends idle in phase 0.
    EXPECT_EQ(FeatureCodePro(0, -1, FEATURE_CODE_INVITE_NOT_SENT, nullptr), 1);
    // Phase 3 is the last one, so there is nothing left to try and both fields go back to their
    // start values.
    EXPECT_EQ(FeatureCodeCtl[0].state, 0);
    EXPECT_EQ(FeatureCodeCtl[0].phase, 0);
    EXPECT_TRUE(gCodes.empty());
}

TEST_F(FeatureCodes, NothingConfiguredOrAnEmptyTargetSkips)
{
    Fw(0) = SubForwardStruct{1, "", "*72", "", 0}; // on without a target
    // Without a target there is nothing to put behind "*72", and the code is not dialled alone.
    EXPECT_EQ(SendFeatureCodeEvent2Sip(0, 0), -1);
    EXPECT_EQ(FeatureCodePro(0, -1, FEATURE_CODE_REGISTERED, nullptr), -1);
    EXPECT_TRUE(gCodes.empty());
    EXPECT_EQ(FeatureCodeCtl[0].state, 0);
    EXPECT_EQ(FeatureCodeCtl[0].phase, 0);
    // Phase 4 lies one past do-not-disturb, the last phase.
    EXPECT_EQ(SendFeatureCodeEvent2Sip(0, 4), -1);
    EXPECT_EQ(SendFeatureCodeEvent2Sip(8, 0), -1);
}

TEST_F(FeatureCodes, DoNotDisturbCodeEndsItsCallOnlyAfterTheWait)
{
    // With the flag at 1 the on code is dialled, where the test above got the off code.
    CfgBuffer.DNDFlag = 1;
    std::strcpy(CfgBuffer.StFeatruesAttr.STDND_Attr.DND_OnCode, "*78");
    // Starts phase 3 directly, without the phases before it. 1 means that a code was sent, and -1
    // that there was none to send.
    EXPECT_EQ(SendFeatureCodeEvent2Sip(0, 3), 1);
    ASSERT_EQ(gCodes.size(), 1u);
    EXPECT_EQ(gCodes[0].dial, "*78");
    EXPECT_EQ(gCodes[0].feature.featureType, TYPE_FEATURE_DND);
    EXPECT_EQ(FeatureCodePro(0, 9, FEATURE_CODE_INVITE_SENT, nullptr), 1);
    vua_event_t ok = Event(VUA_CALL_ANSWERED, 9);
    EXPECT_EQ(FeatureCodePro(0, 9, ok.type, &ok), 1);
    EXPECT_TRUE(LogCapture::InOneLine(
        "DND Feature Code: For Asterisk, when DND enable or disable, need 2 seconds delay\n"));
    // The answer was claimed, but call 9 stays up and the state stays 1 until the timer runs. A
    // forwarding call would have been ended at this point.
    EXPECT_TRUE(gEnded.empty());
    EXPECT_EQ(FeatureCodeCtl[0].state, 1);
    // Called directly as the expiry of the wait, so the test does not spend the two seconds.
    SipFeatureCodeTimer(0);
    EXPECT_EQ(gEnded, std::vector<int>{9});
    EXPECT_EQ(FeatureCodeCtl[0].state, 0);
    // A second expiry does nothing.
    SipFeatureCodeTimer(0);
    EXPECT_EQ(gEnded.size(), 1u);
}

TEST_F(FeatureCodes, TheCallOfServerTypeOneSubscribesFirst)
{
    CfgBuffer.SIPServerType[0] = 1;
    CfgBuffer.FeatureKeySyn[0] = 1;
    // Reports call id 12 without placing a call. The sequence must then store this id.
    gSipFeatureHooks.SendNewInvite = [](CS_P_SETUP_Struct *) { return 12; };
    CS_P_SETUP_Struct setup{};
    setup.SipInfo.aid = 0;
    std::strcpy(setup.PeerNumber, "*72100");
    setup.stFeatureInfo = ST_FEATURE{1, TYPE_FEATURE_CFA, "100"};
    SipFeatureCodeCall(&setup);
    const std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(Header(subs[0], "Event"), "as-feature-event");
    EXPECT_EQ(Header(subs[0], "Content-Type"), "application/x-as-feature-event+xml");
    // The body carries the bare target 100 and not the dialled string "*72100".
    EXPECT_NE(subs[0].find("<forwardDN>100</forwardDN></SetForwarding>"), std::string::npos);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 Send FeatureCode Success\n"));
    EXPECT_EQ(FeatureCodeCtl[0].state, 1);
    EXPECT_EQ(FeatureCodeCtl[0].cid, 12);

    // Without a call the sequence moves on.
    FeatureCodeCtl[0] = FeatureCodeCtlStruct{-1, -1, 0, 0};
    // With no hook there is no call id. The log line then names the number that could not be
    // dialled.
    gSipFeatureHooks.SendNewInvite = nullptr;
    SipFeatureCodeCall(&setup);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 Send FeatureCode *72100 Fail\n"));
    EXPECT_EQ(FeatureCodeCtl[0].state, 0);
}

class Scrambler : public SipSubFixture
{
  protected:
    void SetUp() override
    {
        SipSubFixture::SetUp();
        // Fills the whole array, so the first variant is selected whichever account a test uses.
        std::memset(CfgBuffer.SpecialFeature, VOIP_SCRAMBLER_SELECTOR_1, sizeof CfgBuffer.SpecialFeature);
    }
    static constexpr unsigned char kM[] = {VOIP_SCRAMBLER_MASKS_1};
};

TEST_F(Scrambler, PairsAndTheOddByte)
{
    char two[2] = {'a', 'b'};
    // A buffer of two bytes is left as it is.
    EncryptSipRtpPro(two, 2, 0);
    EXPECT_EQ(std::string(two, 2), "ab");
    char five[5] = {'S', 'I', 'P', '/', '2'};
    EncryptSipRtpPro(five, 5, 0);
    // The two masks alternate: bytes 0 and 2 use the first, and bytes 1 and 3 the second. The
    // fifth byte has no partner and gets the mask for the odd one.
    const unsigned char want[5] = {
        static_cast<unsigned char>('S' ^ kM[0]), static_cast<unsigned char>('I' ^ kM[1]),
        static_cast<unsigned char>('P' ^ kM[0]), static_cast<unsigned char>('/' ^ kM[1]),
        static_cast<unsigned char>('2' ^ VOIP_SCRAMBLER_ODD)};
    EXPECT_EQ(std::memcmp(five, want, 5), 0);
    // XOR with the same masks undoes itself, so the one function works in both directions.
    EncryptSipRtpPro(five, 5, 0);
    EXPECT_EQ(std::string(five, 5), "SIP/2");
    // The second variant has its own masks; an unselected setting leaves it.
    std::memset(CfgBuffer.SpecialFeature, VOIP_SCRAMBLER_SELECTOR_2, sizeof CfgBuffer.SpecialFeature);
    char three[3] = {'x', 'y', 'z'};
    EncryptSipRtpPro(three, 3, 0);
    const unsigned char m2[] = {VOIP_SCRAMBLER_MASKS_2};
    EXPECT_EQ(static_cast<unsigned char>(three[0]), 'x' ^ m2[0]);
    std::memset(CfgBuffer.SpecialFeature, 100, sizeof CfgBuffer.SpecialFeature);
    EncryptRtpPro(five, 5, 0);
    EXPECT_EQ(std::string(five, 5), "SIP/2");
    char rev[4] = {'1', '2', '3', '4'};
    // Reverses the order of the bytes in place and uses no mask.
    DecryptSipTSN(rev, 4);
    EXPECT_EQ(std::string(rev, 4), "4321");
}

TEST_F(Scrambler, EveryDatagramOfTheAccountButTheKeepAlive)
{
    // Drops what was captured earlier, so the first entry is the datagram of the subscription.
    sent.clear();
    SipTrySubscribePro(0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    ASSERT_FALSE(sent.empty());
    std::string clear = sent[0];
    // Running the scrambler over the captured datagram must bring back clear text, which shows
    // that it went out with the same masks. The check on the untouched copy shows that it was not
    // sent clear.
    EncryptSipPro(0, clear.data(), static_cast<int>(clear.size()));
    EXPECT_EQ(clear.rfind("SUBSCRIBE sip:", 0), 0u);
    EXPECT_NE(sent[0].rfind("SUBSCRIBE", 0), 0u);
    sent.clear();
    _vua_send_keep_alive(0);
    ASSERT_EQ(sent.size(), 1u);
    // At four bytes it is long enough to be scrambled, so finding the plain line ends proves that
    // it was left out.
    EXPECT_EQ(sent[0], "\r\n\r\n");
}

} // namespace
