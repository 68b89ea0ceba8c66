// Gateways and adapters: port hunting and the remapping of later messages,
// internal calls, calls to an FXO port, the trunk states.
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Global/build_profile.h"
#include "scenario.h"

namespace
{

// gw4: ports 0 to 2 share account 0, port 3 has its own.
#define GW4 "profile gw4\nset P4300=1 P4301=1 P4302=1\n"

const Case kCases[] = {
    {"round robin: port 1 chosen last, the next calls go to ports 2 and 0",
     GW4 "start\n"
         "send 768 tid=1 cid=1 aid=0\nsend 768 tid=2 cid=2 aid=0\n"
         "send 776 cid=1 aid=0\nsend 776 cid=2 aid=0\n"
         "send 768 tid=3 cid=3 aid=0\nsend 768 tid=4 cid=4 aid=0\n",
     {"LOG CallCtl: GetIdleFxsChn_rr: aid 0 Chn0", "LOG CallCtl: GetIdleFxsChn_rr: aid 0 Chn1",
      "SIPPro 777&&Chn=0&&cid=1", "SIPPro 777&&Chn=1&&cid=2", "LOG CallCtl: GetIdleFxsChn_rr: aid 0 Chn2",
      "SIPPro 769&&Chn=2&&cid=3", "LOG CallCtl: GetIdleFxsChn_rr: aid 0 Chn0", "SIPPro 769&&Chn=0&&cid=4"},
     {}},
    {"round robin with every port busy offers the call to the highest from the last",
     GW4 "start\nsend 768 tid=1 cid=1 aid=0\nsend 768 tid=2 cid=2 aid=0\nsend 768 tid=3 cid=3 aid=0\n"
         "send 768 tid=4 cid=4 aid=0\n",
     {"Chn2", "SIPPro 547&&cid=4"},
     {"SIPPro 769&&cid=4"}},
    {"linear hunting takes the lowest idle port; all busy is refused",
     GW4 "set P4400=1\nstart\nsend 768 tid=1 cid=1 aid=0\nsend 776 cid=1 aid=0\nsend 768 tid=2 cid=2 aid=0\n"
         "send 768 tid=3 cid=3 aid=0\nsend 768 tid=4 cid=4 aid=0\nsend 768 tid=5 cid=5 aid=0\n",
     {"LOG CallCtl: GetIdleFxsChn_L: aid 0 Chn0", "LOG CallCtl: GetIdleFxsChn_L: aid 0 Chn0",
      "LOG CallCtl: GetIdleFxsChn_L: aid 0 Chn1", "LOG CallCtl: GetIdleFxsChn_L: aid 0 Chn2",
      "SIPPro 547&&cid=5"},
     {"SIPPro 769&&cid=5", "drop event"}},
    {"linear hunting, all busy, with busy forwarding",
     GW4 "set P4400=1 P53110=1 P53111=\"77\"\nstart\nsend 768 tid=1 cid=1 aid=0\nsend 768 tid=2 cid=2 aid=0\n"
         "send 768 tid=3 cid=3 aid=0\nsend 768 tid=4 cid=4 aid=0\n",
     {"SIPPro 543&&cid=4&&CallForwardType=2"},
     {"SIPPro 547"}},
    {"an answer naming port 0 reaches the port whose call it is",
     GW4 "start\nsend 256 Chn=3 aid=-1\nsend 295 Chn=3 Number=\"1234\" len=4\nsend 513 Chn=3 cid=7 aid=3\n"
         "send 772 Chn=0 cid=7 did=2 aid=3\nsend 772 Chn=0 cid=99 aid=0\n",
     {"SIPPro 512&&Chn=3", "STATE 3 98", "STATE 3 100",
      "LOG CallCtl: CSUpdateFxsChn chn 0 aid 0 fail, event 0x304"},
     {"STATE 0 100"}},
    {"an internal call between two ports",
     "profile gw4\nset P191=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"*482\" len=4\nsend 256 Chn=1 "
     "aid=-1\n"
     "tick 1\nsend 290 Chn=1\n",
     {"CallCtlPro 384 len=8 Chn=1 Line=0", "MS MSDspReqPlayTone 0 32", "FXSCallPro 263 len=12 Chn=1",
      "STATE 0 162", "STATE 1 163", "MS ReqTDMSwitch 1 0", "MS ReqTDMSwitch 0 1", "STATE 0 164",
      "STATE 1 164", "MS ReqTDMDeSwitch 1 0", "MS ReqTDMDeSwitch 0 1", "STATE 0 102", "STATE 1 96"},
     {}},
    {"an internal call to the caller's own port is refused",
     "profile gw4\nset P191=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"*481\" len=4\n",
     {"FXSCallPro 11 len=4 Chn=0"},
     {"CallCtlPro 384"}},
    {"an unanswered internal call ends after 90 s",
     "profile gw4\nset P191=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"*482\" len=4\ntick 9001\n",
     {"STATE 1 163", "@9000 CallCtlPro 386", "@9000 STATE 0 102", "@9000 STATE 1 96"},
     {"@8999 CallCtlPro 386"}},
};

class CallGateway : public Scenario
{
};

TEST_P(CallGateway, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallGateway, ::testing::ValuesIn(kCases), CaseName);

// The FXO port of an adapter, and FXO ports of a gateway.
const Case kFxo[] = {
    {"a parallel phone in use refuses the call",
     "profile fxsfxoadapter\nset FXOConnectStatus[1]=10\nstart\nsend 768 Chn=1 tid=5 cid=3 aid=1\n",
     {"LOG CallCtl: Parallel Phone In use", "SIPPro 538&&cid=3"},
     {"SIPPro 516"}},
    {"no line connected refuses the call",
     "profile fxsfxoadapter\nset FXOConnectStatus[1]=0\nstart\nsend 768 Chn=1 tid=5 cid=3 aid=1\n",
     {"LOG CallCtl: Landline not connect", "SIPPro 538&&cid=3"},
     {}},
    {"an auto-dial number forwards every call to the PSTN",
     "profile fxsfxoadapter\nset P4211=\"5551234\" FXOConnectStatus[1]=20\nstart\n"
     "send 768 Chn=1 tid=5 cid=3 aid=1 SelfNumber=\"99\"\n",
     {"LOG CallCtl: FXO Chn 1 Unconditional Call Forward to PSTN 5551234", "SIPPro 516&&Chn=1&&cid=3",
      "pno0 305", "LOG CallCtl: Chn 1 Delay 800 ms before send DTMF 5551234", "STATE 1 148"},
     {"SIPPro 538"}},
    {"on-hook on a port switched to its FXO line ends it",
     "profile fxsfxoadapter\nstart\nstate 0 0 151\nsend 290\n",
     {"FXSCallPro 292 len=4 Chn=0", "STATE 0 96"},
     {"Unkown State"}},
    {"a trunk call released by the far end is acknowledged and ends",
     "profile fxsfxoadapter\nset P4211=\"5551234\" FXOConnectStatus[1]=20\nstart\n"
     "send 768 Chn=1 tid=5 cid=3 aid=1\nsend 774 Chn=1 cid=3 aid=1\nsend 21 Chn=1\n",
     {"STATE 1 148", "SIPPro 775&&Chn=1&&cid=3", "STATE 1 96"},
     {}},
    {"a trunk state logs what it does not handle",
     "profile fxsfxoadapter\nstart\nstate 0 0 146\nsend 3 Number=5\n",
     {"LOG CallCtl: Chn 0 Line 0: Unkown State 146"},
     {}},
    {"two-stage dialling with a PIN: the caller hears tone 77 from the network side",
     "profile fxsfxoadapter\nset P3304=\"2\" P794=\"1234\" FXOConnectStatus[1]=20\nstart\n"
     "send 768 Chn=1 tid=5 cid=3 aid=1 MediaValid=1 MediaPort=4000\n",
     {"SIPPro 516&&Chn=1", "LOG CallCtl: Chn 1, DTMF Dialing: 2 Stage Method", "MS MSDspSetOnlyRev 1",
      "MS MSDTMFReport2CallReq 75536", "MS MSModifyTermCallBack 75536 4000",
      "MS MSPlayToneCallBack 75536 77 1", "STATE 1 147"},
     {"pno0 305"}},
    {"an INVITE for a gateway's FXO port is refused",
     "profile fxsfxo4\nstart\nsend 768 Chn=2 tid=5 cid=3 aid=2\n",
     {"SIPPro 538&&cid=3"},
     {"SIPPro 769"}},
};

class CallFxo : public Scenario
{
};

TEST_P(CallFxo, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallFxo, ::testing::ValuesIn(kFxo), CaseName);

// The PIN and service tests and the direct-IP target have no caller in this
// program: called directly on an adapter with an FXS port 0 and an FXO port 1.
class TrunkRules : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CallScriptProfile("fxsfxoadapter");
        SetDefaultCfg(&CfgBuffer);
        std::strcpy(CfgBuffer.PinPstn2Voip[0], "55");
        std::strcpy(CfgBuffer.PinVoip2Pstn[0], "66");
    }
    void TearDown() override { BuildProfileResetForTest(); }
};

TEST_F(TrunkRules, ServiceCodes)
{
    const struct {
        const char *number;
        uint16_t chn;
        int want;
    } cases[] = {
        {"551", 1, 98},  {"661", 1, 99}, {"***5", 1, 100}, {"***5", 0, 100},
        {"**12", 0, 97}, {"551", 0, 0},  {"123", 1, 0},    {"5", 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FxoServicePrePro(c.number, c.chn), c.want) << c.number << " on " << c.chn;
    CfgBuffer.PinPstn2Voip[0][0] = '\0';
    EXPECT_EQ(FxoJudgePSTN2VoipPin("551", 1), 0); // an empty PIN matches nothing
    EXPECT_EQ(FxoJudgeVoip2PSTNPin("661", 1), 99);
}

TEST_F(TrunkRules, DirectIpTargetOfASecondCall)
{
    const struct {
        const char *dialled;
        int features;
        const char *number; // the setup's number afterwards
        const char *name;
    } cases[] = {
        {"*47127*0*0*1", 1, "127*0*0*1", "DirectIPCall"},
        {"*87*47127*0*0*1", 1, "127*0*0*1", "DirectIPCall"},
        {"*23*47127*0*0*1", 1, "127*0*0*1", "DirectIPCall"},
        {"*47127*0*0*1", 0, "keep", ""},
        {"*47", 1, "keep", ""},
        {"*87*47", 1, "keep", ""},
        {"*47abc", 1, "keep", ""},
    };
    for (const auto &c : cases) {
        CfgBuffer.EnableCallFeatures[0] = static_cast<uint8_t>(c.features);
        DTMFInfoStruct dial{};
        std::strcpy(dial.Number, c.dialled);
        CS_P_SETUP_Struct cs{};
        std::strcpy(cs.PeerNumber, "keep");
        ForTest_DirectIPCall(&dial, &cs, 0);
        EXPECT_STREQ(cs.PeerNumber, c.number) << c.dialled;
        EXPECT_STREQ(cs.PeerName, c.name) << c.dialled;
    }
}

// FXO hunting and the start of a PSTN call on the adapter's FXO port 1.
struct Sent {
    uint16_t event;
    PHY_INFO phy;
};
std::vector<Sent> gSent;
int gVolts = 0;

class FxoPort : public TrunkRules
{
  protected:
    void SetUp() override
    {
        TrunkRules::SetUp();
        gSent.clear();
        gVolts = 20;
        saved_ = gCallPeers;
        gCallPeers.FXOConnectStatus = [](int) { return gVolts; };
        CallCtlSendTap = [](uint16_t ev, const void *data, uint16_t len, PID) {
            Sent s{ev, {}};
            if (len >= sizeof s.phy)
                std::memcpy(&s.phy, data, sizeof s.phy);
            gSent.push_back(s);
        };
        for (int chn = 0; chn < 2; ++chn) {
            std::memset(static_cast<void *>(&CallCtlData[chn]), 0, sizeof CallCtlData[chn]);
            PHY_INFO phy{static_cast<uint16_t>(chn), 0};
            CallDataInit(&phy);
        }
    }
    void TearDown() override
    {
        CallCtlSendTap = nullptr;
        gCallPeers = saved_;
        TrunkRules::TearDown();
    }
    static bool SentTo(uint16_t event)
    {
        for (const Sent &s : gSent)
            if (s.event == event)
                return true;
        return false;
    }
    CallPeerServices saved_{};
};

TEST_F(FxoPort, IdlePortNeedsAFreeLine)
{
    EXPECT_EQ(CSGetIdleFxoChn(1, 0), 1);
    EXPECT_EQ(CSGetIdleFxoChn(0, 0), 0xFFFF); // the adapter's FXO port serves account 1
    CallCtlData[1].CallState = CALL_STATE_TRK_TALK;
    EXPECT_EQ(CSGetIdleFxoChn(1, 0), 0xFFFF);
}

TEST_F(FxoPort, APstnCallWithoutTargetAnswersTheLineAndDialsTone)
{
    CfgBuffer.PinPstn2Voip[0][0] = '\0';
    TrkRingLeafStartCallPro(&CallCtlData[1]);
    EXPECT_TRUE(SentTo(301));
    EXPECT_TRUE(SentTo(EV_L2_CALL_INITIATE));
    EXPECT_EQ(CallCtlData[1].CallState, CALL_STATE_TRK_DIAL);
    std::strcpy(CfgBuffer.PinPstn2Voip[0], "55");
    gSent.clear();
    TrkRingLeafStartCallPro(&CallCtlData[1]);
    EXPECT_EQ(CallCtlData[1].CallState, CALL_STATE_TRK_PSTN_PIN);
    EXPECT_FALSE(SentTo(EV_SIP_CALL_SETUP));
}

} // namespace
