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

#include "call_gateway_cases.inc"

// Plays two tables of scripted scenarios through Check, then calls the trunk routines directly.
// TrunkRules loads an adapter profile, default settings and two known PINs. FxoPort builds on it
// with a fixed reading from FXOConnectStatus and a tap that records sent messages, so a test calls
// one routine and then reads gSent and CallCtlData. These fixtures share global settings, hooks
// and channel records, so FxoPort sets up its base first and takes its own hooks out before the
// base resets the profile.
class CallGateway : public Scenario
{
};

TEST_P(CallGateway, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallGateway, ::testing::ValuesIn(kCases), CaseName);

#include "call_gateway_fxo.inc"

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
    // The PINs are written after the defaults so that loading the defaults cannot overwrite them.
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
    // A PIN matches as a prefix: "551" begins with "55" and gives 98, "661" begins with "66" and
    // gives 99. The same "551" gives 0 on channel 0, so the PIN counts on the FXO port only, and
    // "5" is too short to match.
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
    // Without a check for emptiness, a prefix compare of length zero would match every number. The
    // other PIN is left in place and still gives 99.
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
        // The marker shows whether the setup was touched: a refused string must leave both the
        // number and the zeroed name as they were.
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
// Read by the hook at each call, so a test can change the reading after SetUp.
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
        gCallCtlHooks.SendTap = [](uint16_t ev, const void *data, uint16_t len, PID) {
            Sent s{ev, {}};
            // A message shorter than a PHY_INFO keeps a zeroed phy, since copying the full size
            // would read past its data.
            if (len >= sizeof s.phy)
                std::memcpy(&s.phy, data, sizeof s.phy);
            gSent.push_back(s);
        };
        // Both channels are wiped of the previous test's state before CallDataInit gives them
        // their idle values, some of which are not zero.
        for (int chn = 0; chn < 2; ++chn) {
            std::memset(static_cast<void *>(&CallCtlData[chn]), 0, sizeof CallCtlData[chn]);
            PHY_INFO phy{static_cast<uint16_t>(chn), 0};
            CallDataInit(&phy);
        }
    }
    void TearDown() override
    {
        gCallCtlHooks.SendTap = nullptr;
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
    // The line reading is unchanged here, so the port is refused because of its call state alone.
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
    // The record still stands at CALL_STATE_TRK_DIAL from the first call. With a PIN configured
    // the routine moves it to the PIN state instead, and no SIP setup may go out before the PIN is
    // entered.
    std::strcpy(CfgBuffer.PinPstn2Voip[0], "55");
    gSent.clear();
    TrkRingLeafStartCallPro(&CallCtlData[1]);
    EXPECT_EQ(CallCtlData[1].CallState, CALL_STATE_TRK_PSTN_PIN);
    EXPECT_FALSE(SentTo(EV_SIP_CALL_SETUP));
}

} // namespace
