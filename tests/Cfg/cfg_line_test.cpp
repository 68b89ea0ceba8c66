// Line, gateway and ring settings: FXO per-channel texts, hunting groups,
// PSTN-to-VoIP routing and ring cadences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"

namespace
{

// Every test starts from an all-zero record, so it sets just the fields it is about. The parsed
// tables, the channel maps and the DTMF gain are globals that outlive a test, which is why both
// ends of the fixture put state back.
class LineSettings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::memset(&CfgBuffer, 0, sizeof CfgBuffer);
        // Channel i maps to account i and every channel uses profile 0, so a changed entry after
        // an update call comes from that call.
        for (int i = 0; i < 8; i++)
            FxsChn2Aid[i] = FxoChn2Aid[i] = i, Chn2Pid[i] = 0;
    }
    void TearDown() override
    {
        // The profile goes back before the parse calls below, so they run under this build's own
        // profile and not the one a test chose through Use.
        BuildProfileResetForTest();
        for (int i = 0; i < 8; i++)
            FxsChn2Aid[i] = FxoChn2Aid[i] = i, Chn2Pid[i] = Aid2Pid[i] = 0;
        // The loop above cleared the profile maps, but channel 1 and account 1 must be left on
        // profile 1. Tests outside this fixture would otherwise find the all-zero maps that SetUp
        // makes.
        Chn2Pid[1] = Aid2Pid[1] = 1;
        CfgPraseFxoDelayBeforeDial();
        CfgPraseFxoDtmfDigitVol();
        CfgUpdatePstn2VoipInfo();
        DTMF_GEN_Gain = 32;
        CfgSetRingCadence();
    }
    // Starts from this build's profile and replaces the device type and port layout. In the port
    // kinds 0 is an FXO line, while 1 and 2 both appear here for FXS lines. The first value is for
    // channel 0 and the second for channels 1 to 3.
    static void Use(uint16_t type, uint16_t channels, int fxsOrFxo0, int fxsOrFxo1 = 0)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = type;
        p.isPhone = 0;
        p.phyChnNums = channels;
        p.aidNums = channels;
        p.fxsOrFxo[0] = fxsOrFxo0;
        for (int i = 1; i < 4; i++)
            p.fxsOrFxo[i] = fxsOrFxo1;
        BuildProfileSetForTest(p);
    }
    // The text must be parsed after it is copied, because the parse is what fills the per-channel
    // table FxoDelayBeforeDial.
    static void Delays(const char *text)
    {
        CfgCopyText(CfgBuffer.FxoDelayBeforeDial, text);
        CfgPraseFxoDelayBeforeDial();
    }
};

// Use is not called, so the build's own profile applies. The stored settings differ from the
// expected answers, so a getter that handed out the record's value would fail here: the text says
// 1000, for example, and the answer must be 800.
TEST_F(LineSettings, ExpansionModuleAnswersAsNoFxoPort)
{
    CfgCopyText(CfgBuffer.FxoDelayBeforeDial, "1000");
    CfgCopyText(CfgBuffer.Pstn2VoipUserId_1, "100");
    CfgBuffer.AutoSelectIdlePort[0] = 1;
    CfgBuffer.FxoSend200OkUntilPOLI[0] = 1;
    CfgBuffer.FxoVoiceDelaySecs[0] = 7;
    CfgBuffer.FxoDisconnectByPOLI = 1;
    CfgBuffer.LifeLineMode = 1;
    CfgPraseFxoDelayBeforeDial();
    CfgUpdatePstn2VoipInfo();
    for (uint16_t chn = 0; chn < 8; chn++) {
        EXPECT_EQ(CfgGetFxoDelayBeforeDial(chn), 800);
        EXPECT_EQ(CfgGetFxoAutoSelectIdlePort(chn), 0);
        EXPECT_EQ(CfgGetFxoSend200OkUntilPOLI(chn), 0);
        EXPECT_EQ(CfgGetFxoVoiceDelaySecs(chn), 0);
        EXPECT_EQ(CfgGetFxoDisconnectByPOLIFlag(chn), 0);
        EXPECT_EQ(CfgGetPstn2VoipUserId(chn), nullptr);
        EXPECT_EQ(CfgGetPstn2VoipSipSer(chn), nullptr);
        EXPECT_EQ(CfgGetPstn2VoipSipPort(chn), 5060u);
    }
    EXPECT_EQ(CfgGetLifeLineMode(), 0);
    // The tables are read directly too, which shows that the parse itself stored the defaults and
    // that the getters are not just hiding filled entries.
    EXPECT_EQ(FxoDelayBeforeDial[0], 800);
    EXPECT_STREQ(Pstn2VoipUserId[0], "");
}

TEST_F(LineSettings, FxoDelayTexts)
{
    Use(DEVICE_TYPE_FXO_GATEWAY_4, 4, 0);
    // Channel numbers in the text count from 1, the wanted values from channel 0, so "ch3-4:1200;"
    // sets want[2] and want[3]. A reversed range works like a forward one, ch0 lands on the first
    // channel and ch9 on the last of the four. Delays of 50 and 99999 are out of range and give
    // 800.
    struct Case {
        const char *text;
        int want[4];
    } cases[] = {
        {"1000", {1000, 1000, 1000, 1000}},
        {"50", {800, 800, 800, 800}},
        {"", {800, 800, 800, 800}},
        {"ch2:99999;", {800, 800, 800, 800}},
        {"ch2:1200;", {800, 1200, 800, 800}},
        {"ch1:900;ch3-4:1200;", {900, 800, 1200, 1200}},
        {"ch4-2:700;", {800, 700, 700, 700}},
        {"ch0:300;ch9:400;", {300, 800, 800, 400}},
        {"ch1:900;ch2:1000", {900, 800, 800, 800}}, // no ";": the rest is dropped
        {"ch1:;ch2:1000;", {800, 1000, 800, 800}},  // empty value skipped
        {"ch1900;", {800, 800, 800, 800}},          // no ":"
        {"ch", {800, 800, 800, 800}},
        {"ch1-", {800, 800, 800, 800}},
        {"ch1-3", {800, 800, 800, 800}},
    };
    // The cases share one table, so each parse also has to reset the channels its text does not
    // name. After "1000" has filled all four entries, "50" must bring all of them back to 800.
    for (const Case &c : cases) {
        Delays(c.text);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(CfgGetFxoDelayBeforeDial(uint16_t(i)), c.want[i]) << c.text << " chn " << i;
    }
    // The text is cut at its 63rd character.
    std::string longText = "ch1:900;" + std::string(51, 'x') + "ch2:1000;";
    // The second rule begins after 8 + 51 = 59 characters, so a cut after 63 leaves just "ch2:" of
    // it. With neither value nor ";" it sets nothing, and channel 1 stays at 800.
    ASSERT_EQ(longText.size(), 68u);
    CfgCopyText(CfgBuffer.FxoDelayBeforeDial, sizeof CfgBuffer.FxoDelayBeforeDial, longText.c_str());
    CfgPraseFxoDelayBeforeDial();
    EXPECT_EQ(FxoDelayBeforeDial[0], 900);
    EXPECT_EQ(FxoDelayBeforeDial[1], 800);
}

TEST_F(LineSettings, FxoDigitLevelAndGain)
{
    Use(DEVICE_TYPE_FXS_FXO_ADAPTER_A, 2, 2, 0);
    // A level of -40 is out of range and becomes -11, while -3 is kept. The -31 further down is
    // kept as well, so the lower limit lies between -40 and -31.
    CfgCopyText(CfgBuffer.FxoDtmfDigitVol, "ch1:-40;ch2:-3;");
    CfgPraseFxoDtmfDigitVol();
    EXPECT_EQ(CfgGetFxoDtmfDigitVol(0), -11);
    EXPECT_EQ(CfgGetFxoDtmfDigitVol(1), -3);
    // The gain is one global and not a value per channel, so it has to be set again for the
    // channel about to dial. Level -11 gives 32, -3 gives 38 and -31 gives 15.
    CfgSetFxoDtmfDigitVol(0);
    EXPECT_EQ(DTMF_GEN_Gain, 32);
    CfgSetFxoDtmfDigitVol(1);
    EXPECT_EQ(DTMF_GEN_Gain, 38);
    CfgCopyText(CfgBuffer.FxoDtmfDigitVol, "-31");
    CfgPraseFxoDtmfDigitVol();
    CfgSetFxoDtmfDigitVol(0);
    EXPECT_EQ(DTMF_GEN_Gain, 15);

    // Stage method 3 is not accepted and reads back as 1, while both digit lengths are kept as
    // given.
    CfgCopyText(CfgBuffer.FxoStageMethod, "3");
    CfgCopyText(CfgBuffer.FxoDtmfDigitLen, "ch1:6;ch2:200;");
    CfgPraseFxoStageMethod();
    CfgPraseFxoDtmfDigitLen();
    EXPECT_EQ(CfgGetFxoStageMethod(1), 1);
    EXPECT_EQ(CfgGetFxoDtmfDigitLen(0), 6);
    EXPECT_EQ(CfgGetFxoDtmfDigitLen(1), 200);
    // Channel 0 of this adapter is FXS; channel 1 is FXO with profile 1.
    Chn2Pid[1] = 1;
    CfgBuffer.FxoAnswerAfter200OK[1] = 1;
    // A stored 5 is no valid setting for voice detection and reads back as 0.
    CfgBuffer.FxoNeedDetectVoice[1] = 5;
    EXPECT_EQ(CfgGetFxoAnswerAfter200OK(0), 0);
    EXPECT_EQ(CfgGetFxoAnswerAfter200OK(1), 1);
    EXPECT_EQ(CfgGetFxoNeedDetectVoice(1), 0);
    // CfgUpdatePstn2VoipInfo is not called between these changes, yet the getter follows the text
    // at once on this adapter. Port 0 counts as not set and gives 5060.
    CfgCopyText(CfgBuffer.Pstn2VoipSipPort_1, "0");
    EXPECT_EQ(CfgGetPstn2VoipSipPort(1), 5060u);
    CfgCopyText(CfgBuffer.Pstn2VoipSipPort_1, "5070");
    EXPECT_EQ(CfgGetPstn2VoipSipPort(1), 5070u);
}

TEST_F(LineSettings, RingCadences)
{
    // The wanted values are on and off times in pairs, each a tenth of the number in the text:
    // 400/200-400/2000 becomes 40, 20, 40, 200. A text without "c=" or without "/" gives the
    // default pair 200, 400. An on time of 0 becomes 100, and an off time with no ";" after it is
    // stored as 0.
    struct Case {
        const char *text;
        RingCandenceStruct want;
    } cases[] = {
        {"c=2000/4000;", {200, 400, 0, 0, 0, 0}},
        {"c=1000/4000;", {100, 400, 0, 0, 0, 0}},
        {"c=400/200-400/2000;", {40, 20, 40, 200, 0, 0}},
        {"c=1000/2000-500/500;", {100, 200, 50, 50, 0, 0}},
        {"c=100/100-200/200-300/300;", {10, 10, 20, 20, 30, 30}},
        {"c=0/4000;", {100, 400, 0, 0, 0, 0}},
        {"c=1000/4000", {100, 0, 0, 0, 0, 0}},
        {"", {200, 400, 0, 0, 0, 0}},
        {"1000/4000;", {200, 400, 0, 0, 0, 0}},
        {"c=1000;", {200, 400, 0, 0, 0, 0}},
    };
    // RingTone[i] is stored in RingCfg[i + 1], because entry 0 belongs to the default ring. The
    // cadence numbers used below are therefore one higher than the case index.
    for (int i = 0; i < 10; i++)
        CfgCopyText(CfgBuffer.RingTone[i], cases[i].text);
    CfgSetRingCadence();
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(std::memcmp(&RingCfg[i + 1], &cases[i].want, sizeof(RingCandenceStruct)), 0)
            << cases[i].text;

    // c=1000/2000-500/500; has two steps: step 3 is the second pair.
    EXPECT_EQ(CfgGetRingCadence(4, 3, 1), 50);
    // The third argument picks the on time with 1 and the off time with 0. Steps wrap round the
    // number of pairs: with two pairs, step 2 is the first again, and with three pairs, step 5 is
    // the third.
    EXPECT_EQ(CfgGetRingCadence(4, 3, 0), 50);
    EXPECT_EQ(CfgGetRingCadence(4, 2, 1), 100);
    EXPECT_EQ(CfgGetRingCadence(5, 5, 0), 30);  // three steps
    EXPECT_EQ(CfgGetRingCadence(1, 1, 1), 200); // one step
    EXPECT_EQ(CfgGetRingCadence(7, 0, 0), 400); // off time missing: the default pair
    // The ten tones fill entries 1 to 10, so 11 is out of range and answers with the default on
    // time.
    EXPECT_EQ(CfgGetRingCadence(11, 0, 1), 200);
}

TEST_F(LineSettings, DefaultRingFromToneText)
{
    CfgCopyText(CfgBuffer.DefaultRingCadence, "f1=440@-13,f2=480@-13,c=1000/2000-500/500;");
    CfgSetRingCadence();
    EXPECT_EQ(RingCfg[0].On_Period1, 100);
    EXPECT_EQ(RingCfg[0].Off_Period2, 50);
    // The earlier cadence must not survive a text that is refused: the first on time goes from 100
    // back to 200.
    CfgCopyText(CfgBuffer.DefaultRingCadence, "c=1000/2000;"); // not a tone text
    CfgSetRingCadence();
    EXPECT_EQ(RingCfg[0].On_Period1, 200);
    EXPECT_EQ(RingCfg[0].Off_Period1, 400);
    // Phones keep the fixed default ring.
    IsPhone = 1;
    // On a device that is no phone the cadence in this text would give 100.
    CfgCopyText(CfgBuffer.DefaultRingCadence, "f1=440@-13,c=1000/2000;");
    CfgSetRingCadence();
    EXPECT_EQ(RingCfg[0].On_Period1, 200);
}

TEST_F(LineSettings, HuntingGroups)
{
    Use(DEVICE_TYPE_FXS_GATEWAY_4, 4, 2, 2);
    // Leader and member start with different profiles, so the copy to the member shows: channel 1
    // goes from profile 1 to 2.
    Chn2Pid[0] = 2;
    Chn2Pid[1] = 1;
    // Group numbers count from 1, and a channel leads when it names itself. Channel 0 leads and
    // channel 1 follows it, 0 means no group, and 8 points at channel 7, whose own entry is 0.
    CfgBuffer.HuntingGroup[0] = 1;
    CfgBuffer.HuntingGroup[1] = 1;
    CfgBuffer.HuntingGroup[2] = 0;
    CfgBuffer.HuntingGroup[3] = 8; // names a channel that does not lead itself
    FxsChn2Aid[3] = 5;
    CfgUpdateFxsChn2Aid();
    EXPECT_EQ(CfgGetFxsChn2Aid(0), 0);
    EXPECT_EQ(CfgGetFxsChn2Aid(1), 0);
    EXPECT_EQ(CfgGetChn2Pid(1), 2);
    EXPECT_EQ(CfgGetFxsChn2Aid(2), 2);
    EXPECT_EQ(CfgGetFxsChn2Aid(3), 5);

    // The leader names another channel: the member keeps its entry.
    SetUp();
    // SetUp cleared the record and the maps but not the profile, so this is still the four-port
    // FXS gateway.
    Chn2Pid[1] = 1;
    FxsChn2Aid[1] = 6;
    CfgBuffer.HuntingGroup[0] = 3;
    CfgBuffer.HuntingGroup[1] = 1;
    CfgUpdateFxsChn2Aid();
    EXPECT_EQ(CfgGetFxsChn2Aid(1), 6);
    EXPECT_EQ(CfgGetChn2Pid(1), 1);

    // Two-port adapter sharing the first account.
    Use(DEVICE_TYPE_FXS_ADAPTER_2_A, 2, 2, 2);
    // No map was reset here, so the entry for channel 1 is still 6 and the 0 below comes from this
    // update.
    CfgBuffer.AccountActive[1] = 2;
    CfgUpdateFxsChn2Aid();
    EXPECT_EQ(CfgGetFxsChn2Aid(1), 0);
}

TEST_F(LineSettings, FxoChannelMaps)
{
    Use(DEVICE_TYPE_FXO_GATEWAY_4, 4, 0);
    CfgBuffer.AccountActive[0] = 1;
    CfgBuffer.AccountActive[1] = 1;
    const uint8_t profiles[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++)
        CfgBuffer.UserProfileId[i] = profiles[i];
    // Channels 0 and 1 form one group and channels 2 and 3 another. Channel 1 moves to its
    // leader's account 0, while channel 3 keeps account 3 in the group whose profile has idle-port
    // selection on.
    CfgBuffer.HuntingGroup[0] = 1;
    CfgBuffer.HuntingGroup[1] = 1;
    CfgBuffer.HuntingGroup[2] = 3;
    CfgBuffer.HuntingGroup[3] = 3;
    CfgBuffer.AutoSelectIdlePort[1] = 1; // profile 1 takes any idle port
    CfgUpdateFxoChn2Aid();
    EXPECT_EQ(CfgGetFxoChn2Aid(1), 0);
    EXPECT_EQ(CfgGetFxoChn2Aid(3), 3);
    EXPECT_EQ(CfgGetFxoAutoSelectIdlePort(2), 0); // channel 2 uses profile 0 in Chn2Pid
    Chn2Pid[2] = 1;
    EXPECT_EQ(CfgGetFxoAutoSelectIdlePort(2), 1);
}

TEST_F(LineSettings, PstnRouting)
{
    Use(DEVICE_TYPE_FXO_GATEWAY_4, 4, 0);
    CfgCopyText(CfgBuffer.SIPServer[0], "pbx0.example.com");
    CfgCopyText(CfgBuffer.SIPServer[1], "pbx1.example.com");
    // A plain value applies to every channel, and channels not named get the default or an empty
    // text. "p2" is profile 1 counted from 0, while "p1x" and "p2x" both end as profile 0.
    struct Case {
        const char *user, *server, *port;
        // "++" counts up over a range, so ch1-4:200++ gives 200 to 203. It does not count for
        // "abc" or "0", which every channel of the range gets unchanged. With a single channel the
        // "++" stays in the text, as in "77++".
        const char *users[4];
        uint16_t profiles[4];
        uint16_t ports[4];
    } cases[] = {
        {"100", "p2", "5062", {"100", "100", "100", "100"}, {1, 1, 1, 1}, {5062, 5062, 5062, 5062}},
        {"ch1-4:200++;",
         "ch1-2:p1;ch3-4:p2;",
         "ch1:0;",
         {"200", "201", "202", "203"},
         {0, 0, 1, 1},
         {5060, 5060, 5060, 5060}},
        {"ch1-2:abc++;ch3:7 7++;",
         "p1x",
         "ch2-4:5070++;",
         {"abc", "abc", "77++", ""},
         {0, 0, 0, 0},
         {5060, 5070, 5071, 5072}},
        {"ch2-3:0++;", "p2x", "0", {"", "0", "0", ""}, {0, 0, 0, 0}, {5060, 5060, 5060, 5060}},
    };
    // One update call parses all three texts, so they are all copied first. Entries of the row
    // before must go: channel 3 has user 203 in the second row and none in the third.
    for (const Case &c : cases) {
        CfgCopyText(CfgBuffer.Pstn2VoipUserId_1, c.user);
        CfgCopyText(CfgBuffer.Pstn2VoipSipSer_1, c.server);
        CfgCopyText(CfgBuffer.Pstn2VoipSipPort_1, c.port);
        CfgUpdatePstn2VoipInfo();
        for (int i = 0; i < 4; i++) {
            EXPECT_STREQ(CfgGetPstn2VoipUserId(uint16_t(i)), c.users[i]) << c.user << " chn " << i;
            EXPECT_EQ(Pstn2VoipProfile[i], c.profiles[i]) << c.server << " chn " << i;
            EXPECT_EQ(CfgGetPstn2VoipSipPort(uint16_t(i)), c.ports[i]) << c.port << " chn " << i;
        }
    }
    // The texts lost their blanks and gained the ";".
    EXPECT_STREQ(CfgBuffer.Pstn2VoipSipPort_1, "0;");
    CfgCopyText(CfgBuffer.Pstn2VoipSipSer_1, "ch1-2:p1;ch3-4:p2;");
    CfgUpdatePstn2VoipInfo();
    EXPECT_STREQ(CfgGetPstn2VoipSipSer(2), "pbx1.example.com");
    EXPECT_STREQ(CfgGetPstn2VoipSipSer(0), "pbx0.example.com");
}

TEST_F(LineSettings, PlainGetters)
{
    // The threshold is moved to the nearer limit, 50 to 100 and 900 to 800. The others fall back
    // to a fixed value when out of range: pulse 9 gives 52, no rings give 1, and delays of 0 and
    // 11 give 4.
    struct Case {
        uint16_t threshold, expectThreshold;
        uint8_t pulse;
        int expectPulse;
        uint16_t rings;
        int expectRings;
        uint16_t thruDelay;
        int expectDelay;
    } cases[] = {
        {50, 100, 9, 52, 0, 1, 0, 4},
        {900, 800, 100, 100, 3, 3, 10, 10},
        {400, 400, 10, 10, 1, 1, 11, 4},
    };
    for (const Case &c : cases) {
        CfgBuffer.FXOCurrentDisThreshold = c.threshold;
        CfgBuffer.PulseCurrent = c.pulse;
        CfgBuffer.FxoRingCounts = c.rings;
        CfgBuffer.FxoRingThruDelay = c.thruDelay;
        EXPECT_EQ(CfgGetFXOCurrentDisThreshold(), c.expectThreshold);
        // The getter also writes the corrected threshold back to the record, so this check has to
        // follow the call above.
        EXPECT_EQ(CfgBuffer.FXOCurrentDisThreshold, c.expectThreshold);
        EXPECT_EQ(CfgGetPulseCurrent(), c.expectPulse);
        EXPECT_EQ(CfgGetFxoRingCounts(), c.expectRings);
        EXPECT_EQ(CfgGetFxoRingThruDelay(), c.expectDelay);
    }
    CfgBuffer.FxoCidMinRxLevel[0] = -60;
    EXPECT_EQ(CfgGetFxoCidMinRxLevel(0), -50);
    // The level is looked up through the channel's profile. Channel 2 now uses profile 5, where
    // this test stored nothing, and gets -30 and not the limited -50 of profile 0.
    Chn2Pid[2] = 5;
    EXPECT_EQ(CfgGetFxoCidMinRxLevel(2), -30);
    CfgBuffer.FxoRingThruFXSFlag = 1;
    EXPECT_EQ(CfgGetFxoRingThruFXSFlag(), 1);
    // The stored flag is still 1, but the eight-port FXO gateway answers 0 whatever the record
    // says.
    Use(DEVICE_TYPE_FXO_GATEWAY_8, 8, 0);
    EXPECT_EQ(CfgGetFxoRingThruFXSFlag(), 0);
}

// The hooks below capture nothing, so their calls are collected in this global list, in the order
// they arrive.
std::vector<std::string> g_gains;

void Gain(const char *to, unsigned chn, int gain)
{
    g_gains.push_back(std::string(to) + " " + std::to_string(chn) + " " + std::to_string(gain));
}

TEST_F(LineSettings, GainsGoToTheLineInterfaceOfAnFxoLineAndTheCodecOfAnFxsLine)
{
    Use(DEVICE_TYPE_FXS_FXO_GATEWAY_4, 4, 0, 1);
    Chn2Pid[0] = 0;
    Chn2Pid[1] = 1;
    // Stored gain 1 is +6 dB, 2 is +4, 3 is +2, 4 is -2.
    CfgBuffer.GainTx[0] = 1;
    CfgBuffer.GainTx[1] = 2;
    CfgBuffer.GainRx[0] = 3;
    CfgBuffer.GainRx[1] = 4;
    // The hooks are global and would stay in place for later tests, so the whole set is saved here
    // and put back once the calls are made.
    const CfgAccessServices saved = gCfgAccessServices;
    gCfgAccessServices.DaaSetTxGain = [](unsigned c, int g) { Gain("daa tx", c, g); };
    gCfgAccessServices.DaaSetRxGain = [](unsigned c, int g) { Gain("daa rx", c, g); };
    gCfgAccessServices.CodecSetTxGain = [](unsigned c, int g) { Gain("codec tx", c, g); };
    gCfgAccessServices.CodecSetRxGain = [](unsigned c, int g) { Gain("codec rx", c, g); };
    g_gains.clear();
    // Transmit comes before receive and channel 0 before channel 1, which fixes the order of the
    // four strings. Channel 1, for example, has stored receive gain 4 and so yields "codec rx 1
    // -2".
    for (unsigned chn : {0u, 1u}) {
        CfgSetCodecTxGain(chn);
        CfgSetCodecRxGain(chn);
    }
    gCfgAccessServices = saved;
    EXPECT_EQ(g_gains,
              (std::vector<std::string>{"daa tx 0 6", "daa rx 0 2", "codec tx 1 4", "codec rx 1 -2"}));
}

} // namespace
