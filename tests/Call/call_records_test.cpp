// Record layouts, the request builders, screen events, timer counts and the
// queries.
#include "call_fixture.h"

#include "Call/DigitMap.h"
#include "Cfg/cfg_account.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"

namespace
{

using Records = CallFixture;

// Checks the sizes of message records, then calls the builders, timer calculations and queries
// directly and compares what they send, store, log or return. In the Records tests a builder's
// message passes through the fixture's tap into gSent, and As copies the bytes back into the
// struct the receiver would read. The fixture zeroes CallCtlData and loads default settings before
// each of these tests, so a test sets only the fields its case depends on. The layout and
// session-count tests touch no shared state and run without the fixture.
TEST(CallRecords, LayoutsTheSipProcessReliesOn)
{
    EXPECT_EQ(sizeof(P_CS_SETUP_Struct), 344u);
    EXPECT_EQ(sizeof(TLCMCallData), 216u);
    EXPECT_EQ(sizeof(CS_P_ANSWER_Struct), 112u);
    EXPECT_EQ(sizeof(CS_P_SETUPACK_Struct), 116u);
    EXPECT_EQ(sizeof(P_CS_ANSWER_Struct), 124u);
    EXPECT_EQ(sizeof(P_CS_REFER_Struct), 532u);
    EXPECT_EQ(sizeof(RegReportStruct), 20u);
    // With 8-byte pointers the records that hold them grow; senders pass sizeof.
    EXPECT_EQ(offsetof(CS_P_REFER_Struct, Caller), 24u - 4 * (sizeof(void *) == 4));
}

TEST_F(Records, ProvisionalAnswerCarriesMediaOnlyFor183)
{
    P_CS_SETUP_Struct in{};
    in.SipInfo = {7, 3, -1, 0};
    in.SessionInfo.NeedEarly = 1;
    // Both calls get the same input, so the status alone decides about the media: 180 leaves the
    // port at 0, while 183 fills it in. NeedEarly and the call's ids are passed on with 180 too.
    CallCtlSendSetupAck2Sip(&CallCtlData[0], &in, 0, 1, 180);
    CallCtlSendSetupAck2Sip(&CallCtlData[0], &in, 0, 1, 183);
    ASSERT_EQ(gSent.size(), 2u);
    const auto ringing = gSent[0].As<CS_P_SETUPACK_Struct>();
    const auto early = gSent[1].As<CS_P_SETUPACK_Struct>();
    EXPECT_EQ(gSent[0].event, EV_SIP_CALL_SETUPACK);
    EXPECT_EQ(ringing.Status, 180);
    EXPECT_EQ(ringing.MediaInfo.MediaPort, 0);
    EXPECT_EQ(ringing.NeedEarly, 1);
    EXPECT_EQ(ringing.SipInfo.tid, 7);
    EXPECT_EQ(early.MediaInfo.MediaPort, 10002); // line 1's local port
    EXPECT_EQ(early.PhyInfo.Line, 1);
}

TEST_F(Records, HoldOffersSendOnlyAndReInviteSendRecv)
{
    // The stored direction is neither of the two expected values, so the 1 in the hold and the 3
    // in the re-INVITE must be set by the builders. The audio type, in contrast, is taken over
    // from the stored setup.
    CallCtlData[0].CallSetup[0].MediaInfo.Direct = 2;
    CallCtlData[0].CallSetup[0].MediaInfo.AudioType = 1;
    CallCtlSendHold2Sip(&CallCtlData[0], CallCtlData[0].TermId[0], 0, 11);
    CallCtlSendReSetup2Sip(&CallCtlData[0], 0);
    ASSERT_EQ(gSent.size(), 2u);
    const auto hold = gSent[0].As<CS_P_HOLD_Struct>();
    EXPECT_EQ(gSent[0].event, EV_SIP_CALL_HOLD);
    EXPECT_EQ(hold.MediaInfo.Direct, 1);
    EXPECT_EQ(hold.HoldType, 11);
    EXPECT_EQ(hold.MediaInfo.AudioType, 1);
    EXPECT_EQ(gSent[1].event, EV_SIP_CALL_RESETUP);
    EXPECT_EQ(gSent[1].data.size(), sizeof(CS_P_SETUP_Struct));
    EXPECT_EQ(gSent[1].As<CS_P_SETUP_Struct>().MediaInfo.Direct, 3);
}

TEST_F(Records, FlashGoesAsInfoOnlyOffPhonesWithInfoConfigured)
{
    struct Row {
        uint16_t type;
        int phone;
        uint8_t info;
        // Both conditions are needed: the second row has the setting off on the adapter, the third
        // has it on but on a phone, and neither sends anything.
        bool sent;
    } rows[] = {
        {DEVICE_TYPE_FXS_ADAPTER_1_A, 0, 1, true},
        {DEVICE_TYPE_FXS_ADAPTER_1_A, 0, 0, false},
        {DEVICE_TYPE_COMPACT_PHONE_A, 1, 1, false},
    };
    for (const Row &r : rows) {
        Profile(r.type, r.phone, 1, 2, 1, r.phone ? 2 : 1);
        CfgBuffer.DTMFViaSipInfo[0] = r.info;
        // Each row counts its own messages, so those of the row before have to go.
        gSent.clear();
        CallCtlData[0].CallSetup[0].SipInfo.did = 9;
        SendFlashEvent2Sip(&CallCtlData[0]);
        ASSERT_EQ(gSent.size(), r.sent ? 1u : 0u) << r.type << " " << int(r.info);
        if (r.sent) {
            const auto m = gSent[0].As<CS_P_DTMF_INFO_Struct>();
            EXPECT_EQ(m.Number, 16);
            EXPECT_EQ(m.Duration, 10);
            EXPECT_EQ(m.SipInfo.did, 9);
        }
    }
}

TEST_F(Records, ReleaseOfAFreshLineCarriesEmptyIds)
{
    PHY_INFO phy{0, 0};
    // Initialisation sets the transaction id to 0 and the other ids to -1. The release goes out
    // with these empty ids, while the cancel for the same line sends nothing.
    CallDataInit(&phy);
    gSent.clear();
    CallCtlSendRel2Sip(&CallCtlData[0], 2);
    CallCtlSendCancel2Sip(&CallCtlData[0], 2); // nothing was sent for the line
    ASSERT_EQ(gSent.size(), 1u);
    const auto rel = gSent[0].As<CS_P_RELEASE_Struct>();
    EXPECT_EQ(rel.SipInfo.tid, 0);
    EXPECT_EQ(rel.SipInfo.cid, -1);
    EXPECT_EQ(rel.SipInfo.did, -1);
    EXPECT_EQ(rel.SipInfo.aid, -1);
}

// A channel made idle stops the timers of the call it forgets, so none fires
// into the next call; the busy tone's own timer runs on to its end.
TEST_F(Records, ChannelInitStopsTheTimersItsRecordNames)
{
    OSS_TestReset();
    for (const char *n : {"SIPPro", "CallCtlPro", "FXSCallPro", "LCMEntry", "ExpMPro"})
        OSS_TestPlay(n); // the timers' kernel, with no process touching the records
    ASSERT_EQ(0u, OSS_TestStart());
    ASSERT_TRUE(OSS_TestWaitIdle());
    PHY_INFO phy{0, 0};
    CallDataInit(&phy);
    CallCtlDataStruct *rec = &CallCtlData[0];
    // Timer counts are compared with this starting value, so timers that are already running do
    // not matter.
    const WORD32 before = OSS_RunningTimers();
    for (uint16_t *t : {&rec->tid_WaitDial, &rec->tid_StutterTone, &rec->tid_session[1], &rec->tid_refresh[1],
                        &rec->tid_CWRing[0], &rec->tid_BusyTone}) {
        *t = CallSetTimer(6000, 8, phy);
        ASSERT_NE(CALL_NO_TIMER, *t);
    }
    ASSERT_EQ(before + 6, OSS_RunningTimers());
    // Kept because the handle must survive: of the six timers five are stopped, and the count
    // falls from before + 6 to before + 1.
    const uint16_t busy = rec->tid_BusyTone;
    CallDataInit(&phy);
    EXPECT_EQ(before + 1, OSS_RunningTimers());
    EXPECT_EQ(CALL_NO_TIMER, rec->tid_WaitDial);
    EXPECT_EQ(CALL_NO_TIMER, rec->tid_session[1]);
    EXPECT_EQ(busy, rec->tid_BusyTone);
    EXPECT_FALSE(Logged("check Tmid Error"));
    // Stops the timer kernel again, so that it does not run on into the next test.
    OSS_TestReset();
}

TEST_F(Records, RedialInfoSendsTheCopiedLength)
{
    // Of the 45 digits 40 are copied, and the length sent is that of the copy. A receiver that
    // trusted a length of 45 would read past the text.
    const std::string number(45, '7');
    SendRedialInfo2L2(number.c_str(), 1, 0, 0);
    ASSERT_EQ(gSent.size(), 1u);
    const auto r = gSent[0].As<RedialInfoStruct>();
    EXPECT_EQ(r.DTMFInfo.len, 40);
    EXPECT_EQ(std::strlen(r.DTMFInfo.Number), 40u);
    EXPECT_EQ(r.aid, 1);
}

TEST_F(Records, ScreenEventUsesAccountZeroBeyondTheTable)
{
    CallCtlData[0].Line2Aid[3] = 5;
    // The 36 digits are cut to 31, and the text still ends with a terminator.
    std::strcpy(CallCtlData[0].CallSetup[3].PeerNumber, "123456789012345678901234567890123456");
    CallCtlData[0].CallSetup[3].SipInfo.did = 4;
    CallSendEvent2Lcm(&CallCtlData[0], 3, EV_LCM_CALL_INCOMING);
    ASSERT_EQ(gSent.size(), 1u);
    const auto d = gSent[0].As<TLCMCallData>();
    EXPECT_EQ(d.Account, 0);
    EXPECT_EQ(d.Index, 3);
    EXPECT_EQ(d.did, 4);
    EXPECT_EQ(std::strlen(d.PeerNumber), 31u);
    // The log keeps the account as stored, 5, although the screen is sent 0.
    EXPECT_TRUE(Logged("CallCtl: SendEvent2Lcm: aid 5, Line: 3, event 0x8d5"));
}

TEST_F(Records, ConferenceListsOnlyWithLinesInConference)
{
    // With no line in conference nothing is sent, not even an empty list.
    CallSendEvent2Lcm(&CallCtlData[0], 0, EV_LCM_CONF_LINES);
    EXPECT_TRUE(gSent.empty());
    CallCtlData[0].LineCSState[1] = CS_STATE_CONF;
    CallCtlData[0].LineCSState[3] = CS_STATE_CONF;
    CallCtlData[0].LineCSState[2] = CALLS_STATE_CONF_HOLD;
    CallSendEvent2Lcm(&CallCtlData[0], 0, EV_LCM_CONF_LINES);
    CallSendEvent2Lcm(&CallCtlData[0], 0, EV_LCM_CONF_HOLD_LINES);
    ASSERT_EQ(gSent.size(), 2u);
    const auto conf = gSent[0].As<TLCMConfLines>();
    EXPECT_EQ(gSent[0].data.size(), 16u);
    EXPECT_EQ(conf.Line[0], 1);
    EXPECT_EQ(conf.Line[1], 3);
    EXPECT_EQ(conf.Line[2], 0xFFFF);
    EXPECT_EQ(gSent[1].As<TLCMConfLines>().Line[0], 2);
}

TEST_F(Records, DialledDigitsBecomeText)
{
    // Keys 10 and 11 stand for the star and the hash, so these four keys become "1*0#".
    const uint8_t keys[] = {1, 10, 0, 11};
    SendDial2Lcm(keys, 4, 0, 6); // beyond the accounts, bit 3 clear
    SendDial2Lcm(keys, 4, 0, 9); // bit 3 set
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_STREQ(gSent[0].As<TLCMCallData>().PeerNumber, "1*0#");
    EXPECT_EQ(gSent[0].As<TLCMCallData>().Account, 0);
    EXPECT_EQ(gSent[1].As<TLCMCallData>().Account, 0);
}

TEST_F(Records, ShowInfoOnlyForItsPages)
{
    ReqLCMShowInfo(8);
    // Page 8 is the last one accepted here; 9 and -1 are dropped without a message.
    ReqLCMShowInfo(9);
    ReqLCMShowInfo(-1);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].event, EV_LCM_SHOW_INFO);
    EXPECT_EQ(gSent[0].As<int32_t>(), 8);
}

TEST(CallTimers, SessionCounts)
{
    struct Row {
        uint16_t expire, fresh;
        uint32_t wantExpire, wantFresh;
    } rows[] = {{656, 10, 65500, 3000},
                {80, 30, 9000, 3000},
                {655, 656, 65500, 60000},
                {120, 60, 12000, 6000},
                {0, 0, 9000, 3000}};
    for (const Row &r : rows) {
        SESSION_INFO s{};
        s.ExpireTime = r.expire;
        s.FreshTime = r.fresh;
        // Starting at zero shows up an output the call never wrote, since no row expects zero.
        uint32_t e = 0, f = 0;
        CallSessionCounts(s, &e, &f);
        EXPECT_EQ(e, r.wantExpire) << r.expire;
        EXPECT_EQ(f, r.wantFresh) << r.fresh;
    }
}

TEST_F(Records, RingingCounts)
{
    struct Row {
        uint16_t ringTimeOut;
        uint16_t forward; // CallForwardType
        uint16_t delay;   // DELAY_CF_Rings
        uint16_t record;
        uint32_t want;
    } rows[] = {
        {10, 0, 0, 0, 1000},  {5, 0, 0, 0, 6000},    {301, 0, 0, 0, 6000},
        {700, 0, 0, 0, 6000}, {300, 0, 0, 0, 30000}, {10, 4, 3, 0, 600},
        {10, 4, 70, 0, 6000}, {10, 4, 20, 1, 2000}, // the forward delay wins over RecordFlag
        {60, 0, 0, 1, 2000},
    };
    for (const Row &r : rows) {
        CfgBuffer.RingTimeOut[0] = r.ringTimeOut;
        AccountInfo[0].CallForwardType = r.forward;
        AccountInfo[0].DELAY_CF_Rings = r.delay;
        AccountInfo[0].DELAY_CF_RingTime = 1; // never written by the store; not read
        AccountInfo[0].RecordFlag = r.record;
        EXPECT_EQ(CallRingingCounts(0), r.want) << r.ringTimeOut << " " << r.forward << " " << r.delay;
    }
    // The rows change the shared account record, so it is emptied before the next test.
    AccountInfo[0] = AccountInfoStruct{};
}

TEST_F(Records, CallerIdBlocking)
{
    // The per-call value goes first: 11 blocks even with the general setting off, and 5 shows the
    // number even with it on. With 0 the general setting decides.
    struct Row {
        uint16_t all, perCall;
        int want;
    } rows[] = {{1, 5, 0}, {0, 11, 1}, {1, 0, 1}, {1, 11, 1}, {0, 5, 0}, {0, 0, 0}};
    for (const Row &r : rows) {
        CallCtlData[0].BlockCallerIdAll = r.all;
        CallCtlData[0].CallerIdPerCall = r.perCall;
        EXPECT_EQ(GetBlockCallerIdFlag(&CallCtlData[0]), r.want) << r.all << " " << r.perCall;
    }
}

TEST_F(Records, QueriesReadTheTable)
{
    Profile(DEVICE_TYPE_FXS_GATEWAY_4, 0, 2, 2, 2, 1);
    CallCtlData[0].CallState = CS_STATE_IDLE;
    CallCtlData[1].CallState = CS_STATE_IDLE;
    // Only the two channels of the profile count, so this talking channel must not keep the device
    // from being idle.
    CallCtlData[2].CallState = CALLS_STATE_TALK; // beyond PhyChnNums
    EXPECT_EQ(AllChnIsIdle(), 1);
    CallCtlData[1].CallState = CS_STATE_RING;
    EXPECT_EQ(AllChnIsIdle(), -1);
    // Here 0 means ringing and -1 means not ringing, so the result cannot be used directly as a
    // condition.
    EXPECT_EQ(CallCtlInRingState(1), 0);
    EXPECT_EQ(CallCtlInRingState(0), -1);
    // Channel 9 does not exist in this profile and is answered with -1.
    EXPECT_EQ(GetCallCtlState(9), -1);
    CallCtlData[1].CurLineIndex = 1;
    EXPECT_EQ(GetTermIdFromCall(1), (1u << 16) | 10002u);
}

TEST_F(Records, LifeLineFxsChannelsOfTheCombinedDevices)
{
    struct Row {
        uint16_t type;
        uint16_t chn;
        bool want;
    };
    // The limit depends on the type: channel 0 on the adapters, up to channel 1 on the 4-port
    // gateway and up to channel 3 on the 8-port one. A gateway with FXS ports only has no such
    // channel.
    const Row rows[] = {
        {DEVICE_TYPE_FXS_FXO_ADAPTER_A, 0, true},  {DEVICE_TYPE_FXS_FXO_ADAPTER_A, 1, false},
        {DEVICE_TYPE_FXS_FXO_ADAPTER_B, 0, true},  {DEVICE_TYPE_FXS_FXO_ADAPTER_B, 1, false},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_4, 1, true},  {DEVICE_TYPE_FXS_FXO_GATEWAY_4, 2, false},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_8, 0, true},  {DEVICE_TYPE_FXS_FXO_GATEWAY_8, 3, true},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_8, 4, false}, {DEVICE_TYPE_FXS_GATEWAY_8, 0, false},
    };
    for (const Row &r : rows) {
        // Every type gets the same eight channels, so a different answer can only come from the
        // type.
        Profile(r.type, 0, 8, 1, 8, 1);
        EXPECT_EQ(CallIsLifeLineFxsChn(r.chn), r.want) << r.type << " chn " << r.chn;
    }
}

TEST_F(Records, DoNotDisturbStartFollowsTheSetting)
{
    CfgBuffer.DNDFlag = 1;
    // The stored setting is spread to the global flag and to the account records, account 3 among
    // them.
    DNDIniPro();
    EXPECT_EQ(DNDFlag, 1);
    EXPECT_EQ(AccountInfo[3].DND, 1);
    EXPECT_TRUE(Logged("ActionURL: type - 10, ActionUrl Task NOT ACTIVE !!!!"));
    // Empties the log so that the next check sees only what the cancellation wrote.
    LogCapture::Clear();
    CancelDND(1); // phase 1 also asks for the feature code of each account
    EXPECT_EQ(CfgBuffer.DNDFlag, 0);
    EXPECT_EQ(AccountInfo[0].DND, 0);
    EXPECT_TRUE(Logged("ActionURL: type - 11"));
}

} // namespace

namespace
{

TEST_F(Records, DigitMapRebuildCleansTheSettingInPlace)
{
    std::snprintf(CfgBuffer.Digitmap[0], sizeof CfgBuffer.Digitmap[0], "%s", "{1 x | 2 }");
    // The second map has an empty alternative between its two bars and is refused. The result is
    // -1 even though the first map is fine, so -1 does not mean that no map can be used.
    std::snprintf(CfgBuffer.Digitmap[1], sizeof CfgBuffer.Digitmap[1], "%s", "{x.||2}");
    EXPECT_EQ(DigitMapLibInit(2), -1); // the second falls back to the default
    // The setting itself is rewritten without its spaces; the braces stay.
    EXPECT_STREQ(CfgBuffer.Digitmap[0], "{1x|2}");
    char number[DIGITMAP_NUMBER_SIZE] = "2";
    EXPECT_EQ(DigitmapProReq(0, '2', number), 1);
    EXPECT_TRUE(Logged("Chn 1 use default digitmap: {[x*]+}"));
}

} // namespace

#include "Call/CallService.h"
#include "Call/CallLeaves.h"

namespace
{

TEST_F(Records, DirectIpStrings)
{
    struct Row {
        const char *text;
        int isIp;          // IsIpPortString
        const char *phone; // PhoneDirectIPCallPeerInfo: "ip:port" or "" when refused
        const char *stars; // GetDirectIPCallPeerInfo without an own address
    } rows[] = {
        {"192.168.1.20:5070", 0, "192.168.1.20:5070", ""},
        {"192.168.1.20", 0, "192.168.1.20:5060", ""},
        {"10*0*0*5", 0, "", "10.0.0.5:5060"},
        {"1*2*3*4*5080", 0, "", "1.2.3.4:5080"},
        {"1*2*5080", -1, "", ""}, // two stars
        {"0.1.2.3", -1, "", ""},  // first octet 0
        {"1.2.3.256", -1, "", ""},
        {"1.2.3.4:0", -1, "", ""},
        {"1*2*3*4*0", 0, "", ""},   // port 0
        {"1234*2*3*4", -1, "", ""}, // an octet of 4 digits
        {"25", -1, "", ""},         // needs the own address
        {"1.2.3.4:50701234567890123456789012345", -1, "", ""},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(IsIpPortString(r.text), r.isIp) << r.text;
        // Room for the longest dotted address, 15 characters, and its terminator.
        char ip[16] = {};
        uint16_t port = 0;
        // The address is put together only on success, because on a refusal ip and port may still
        // hold the values of an earlier parse.
        const std::string phone = PhoneDirectIPCallPeerInfo(r.text, ip, &port) == 0
                                      ? std::string(ip) + ":" + std::to_string(port)
                                      : "";
        EXPECT_EQ(phone, r.phone) << r.text;
        const std::string stars = GetDirectIPCallPeerInfo(r.text, ip, &port, 0) == 0
                                      ? std::string(ip) + ":" + std::to_string(port)
                                      : "";
        EXPECT_EQ(stars, r.stars) << r.text;
    }
}

TEST_F(Records, StarCodes)
{
    CfgBuffer.EnableCallFeatures[0] = 1;
    EXPECT_EQ(ServicePrePro("*72555", 0), 9); // the code counts as a prefix
    EXPECT_EQ(ServicePrePro("*79", 0), 16);
    EXPECT_EQ(ServicePrePro("*00123", 0), 255);
    EXPECT_EQ(ServicePrePro("***", 0), 100);
    EXPECT_EQ(ServicePrePro("1234", 0), 0);
    // With the features off the star codes give 0, but "***" still gives 100, so the menu does not
    // depend on this setting.
    CfgBuffer.EnableCallFeatures[0] = 0;
    EXPECT_EQ(ServicePrePro("*72555", 0), 0);
    EXPECT_EQ(ServicePrePro("***", 0), 100);
}

} // namespace

namespace
{

TEST_F(Records, ServerFeatureStates)
{
    ST_FEATURE busy{1, TYPE_FEATURE_CFB, "2000"};
    // The stored target already equals the one reported, so the switch going to 1 is the change to
    // look for.
    std::snprintf(CfgBuffer.StFeatruesAttr.STForward_Attr.STBusy.Target,
                  sizeof CfgBuffer.StFeatruesAttr.STForward_Attr.STBusy.Target, "%s", "2000");
    SetNotifyMsgFeatureInfo2Cfg(&busy, 0);
    EXPECT_EQ(CfgBuffer.StFeatruesAttr.STForward_Attr.STBusy.RadioValue, 1);
    // The type is a set of bits, so only the busy bit is tested.
    EXPECT_NE(AccountInfo[0].CallForwardType & 2, 0) << "the forward records were rebuilt";
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.back().event, EV_LCM_FORWARD_INFO);
    ST_FEATURE dnd{1, TYPE_FEATURE_DND, ""};
    // The notice is for account 1, yet it also switches on the global flag and the stored setting,
    // not just that account's record.
    SetNotifyMsgFeatureInfo2Cfg(&dnd, 1);
    EXPECT_EQ(DNDFlag, 1);
    EXPECT_EQ(CfgBuffer.DNDFlag, 1);
    EXPECT_EQ(AccountInfo[1].DND, 1);
    // A null notice must be ignored; the test passes if the call simply returns.
    SetNotifyMsgFeatureInfo2Cfg(nullptr, 0);
}

TEST_F(Records, FaxToneSwitchOver)
{
    CallCtlDataStruct *rec = &CallCtlData[0];
    CfgBuffer.FAXMode[0] = 0; // T.38: one re-INVITE per report until T.38 runs
    rec->FaxStatus = 0;
    TalkFaxTonePro(nullptr, rec);
    TalkFaxTonePro(nullptr, rec);
    // The first two reports each sent a re-INVITE. With the status at 2 the third sends none, so
    // the total stays at two.
    rec->FaxStatus = 2;
    TalkFaxTonePro(nullptr, rec);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[0].event, EV_SIP_CALL_T38_REINVITE);
    EXPECT_EQ(gSent[0].As<CS_P_SETUP_Struct>().MediaInfo.AudioType, 2);
    gSent.clear();
    CfgBuffer.FAXMode[0] = 1; // pass-through: only the first report
    // The T.38 part left the status at 2, so it has to go back to 0. The first report then sends a
    // re-INVITE and sets the status to 1, which keeps the second report silent.
    rec->FaxStatus = 0;
    TalkFaxTonePro(nullptr, rec);
    TalkFaxTonePro(nullptr, rec);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].event, EV_SIP_CALL_FAX_REINVITE);
    EXPECT_EQ(gSent[0].As<CS_P_SETUP_Struct>().MediaInfo.AudioType, 1);
    EXPECT_EQ(rec->FaxStatus, 1);
}

} // namespace
