// The line state handlers and their operations, driven through the real
// "FXSCallPro" with call control's and the media server's services as doubles.
#include "l2_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "PSTN/l2_ops.h"

using namespace l2_test;

namespace
{

// Messages are addressed by the row number of the process, so kLine reaches "FXSCallPro".
PID pid(WORD32 row)
{
    return PID{0, static_cast<WORD16>(row)};
}

// Media and call-control doubles.
std::vector<std::string> g_calls;
int g_map_mode = 0; // 0: never complete; 1: complete on "#"; 4 / 254: that answer on the 2nd digit
// What the service lookup answers for "*99"; 0 means no service.
int g_service = 0;
// The state reported for call control: 96 unless a test changes it, 99 for a ringing call.
int g_cc = 96;
DssKeyAttrStruct g_keys[4];

// The number passed in already holds the digit being asked about, so a length of 2 means the
// second digit has just come.
int map_req(WORD16, BYTE digit, char *number)
{
    std::size_t n = std::strlen(number);
    if (g_map_mode == 1)
        return digit == '#' ? 1 : 0;
    if ((g_map_mode == 4 || g_map_mode == 254) && n == 2)
        return g_map_mode;
    return 0;
}

// An entry counts only if its KeyNo equals its index. SetUp sets KeyNo to -1, so a key is unknown
// until a test fills it in with its own number.
DssKeyAttrStruct *key_attr(unsigned key)
{
    return key < 4 && g_keys[key].KeyNo == static_cast<int>(key) ? &g_keys[key] : nullptr;
}

// Copies no more than the message holds, leaves the rest zero and ends the text by force, so a
// short or unterminated message still gives a valid string.
std::string number_of(const OssTestMsg &m)
{
    DTMFInfoStruct n{};
    std::memcpy(&n, m.data.data(), std::min(m.data.size(), sizeof n));
    n.Number[sizeof n.Number - 1] = '\0';
    return n.Number;
}

} // namespace

class LineHandlerTest : public LineUnitTest
{
  protected:
    void SetUp() override
    {
        LineUnitTest::SetUp();
        g_calls.clear();
        g_map_mode = 0;
        g_service = 0;
        g_cc = 96;
        for (int k = 0; k < 4; ++k)
            g_keys[k] = DssKeyAttrStruct{-1};
        // The configuration is global and outlives a test, so the settings that tests change are
        // cleared here.
        std::memset(CfgBuffer.UseWellDialKey, 0, sizeof CfgBuffer.UseWellDialKey);
        std::memset(CfgBuffer.NoKeyEntryTimeout, 0, sizeof CfgBuffer.NoKeyEntryTimeout);
        std::memset(CfgBuffer.OffhookAutoDial, 0, sizeof CfgBuffer.OffhookAutoDial);
        std::memset(CfgBuffer.HotLineDelay, 0, sizeof CfgBuffer.HotLineDelay);
        std::memset(CfgBuffer.CallerIDScheme, 0, sizeof CfgBuffer.CallerIDScheme);
    }
    // Called before Start, so the doubles are in place when the line process begins. Hooks without
    // captures can only use globals, hence g_calls and the g_ settings.
    void Wire()
    {
        gL2Hooks.MSDspReqPlayTone = [](WORD16 c, WORD16 t) {
            g_calls.push_back("MSDspReqPlayTone " + std::to_string(c) + " " + std::to_string(t));
        };
        gL2Hooks.MSDspReqStopTone = [](WORD16 c, WORD16 t) {
            g_calls.push_back("MSDspReqStopTone " + std::to_string(c) + " " + std::to_string(t));
        };
        gL2Hooks.MSDspReqPlayDTAS = [](WORD16 c) {
            g_calls.push_back("MSDspReqPlayDTAS " + std::to_string(c));
        };
        gL2Hooks.MSDspChnActive = [](WORD16 c) { g_calls.push_back("MSDspChnActive " + std::to_string(c)); };
        gL2Hooks.DigitmapProReq = map_req;
        // Both conditions must hold: a service is set and the number so far is exactly "*99".
        // Anything else answers 0 and collection goes on.
        gL2Hooks.ServicePrePro = [](const char *number, int) {
            return static_cast<WORD16>(g_service && std::strcmp(number, "*99") == 0 ? g_service : 0);
        };
        gL2Hooks.GetCallCtlState = [](WORD16) { return g_cc; };
        gL2Hooks.GetDssKeyAttr = key_attr;
        gL2Hooks.GetFirstAvaliableAid = [] { return 1; };
        gL2Hooks.L2GetIdleLine = [](int aid) { return static_cast<WORD16>(aid + 1); };
    }
    void Adapter()
    {
        Profile(DEVICE_TYPE_FXS_ADAPTER_1_A, 1);
        Wire();
        Start();
    }
    void Phone(int lcd)
    {
        // Fills the profile itself because Profile() sets neither the LCD flag nor the number of
        // accounts.
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.isLcdPhone = lcd;
        p.phyChnNums = 1;
        p.aidNums = 4;
        for (int &f : p.fxsOrFxo)
            f = 1;
        BuildProfileSetForTest(p);
        Wire();
        Start();
    }
    // Sends the bytes of the structure as they lie in memory, so T must be plain data. Waiting for
    // idle means the handler has finished before the test reads the line's data.
    template <typename T> void Send(WORD16 event, const T &data)
    {
        APMsg(event, &data, sizeof data, pid(kLine));
        ASSERT_TRUE(OSS_TestWaitIdle());
    }
    void Event(WORD16 event, WORD16 line = 0) { Send(event, PHY_INFO{0, line}); }
    void Digit(WORD16 d) { Send(EV_L2_DIGIT, DTMFCodeStruct{{0, 0}, d, 100}); }
    // Flag 1 collects digits into a number to dial. Flag 2 makes each digit go to call control as
    // a DTMF code.
    void Collect(WORD16 flag = 1)
    {
        Event(EV_L2_OFFHOOK);
        Send(EV_L2_CALL_INITIATE, InitiateStruct{{0, 0}, flag, 0, 0});
    }
    // A tick is 10 ms, so 100 ticks are one second.
    void Step(WORD32 n)
    {
        Ticks(n);
        ASSERT_TRUE(OSS_TestWaitIdle());
    }
    // Only what arrives after the mark counts.
    void Mark()
    {
        // Only these two rows are marked. Recent on any other row returns everything since the
        // start.
        for (WORD32 row : {kCallCtl, kLcm})
            mark_[row] = Got(row).size();
    }
    std::vector<OssTestMsg> Recent(WORD32 row)
    {
        auto all = Got(row);
        // The minimum keeps the start inside the list if the transcript is shorter than the mark.
        return {all.begin() + std::min(all.size(), mark_[row]), all.end()};
    }
    std::size_t mark_[16] = {};
    // The live data of the line, not a copy. Tests write CallState through it to enter a state
    // without playing the events that lead there.
    static LineCallDataST &L() { return ChnCallData[0].LineData[0]; }
    static WORD16 State() { return L().CallState; }
    // The numbers sent as 295, in order.
    std::vector<std::string> Dialled()
    {
        std::vector<std::string> out;
        for (const auto &m : Recent(kCallCtl))
            if (m.event == EV_CALL_DIAL_NUMBER)
                out.push_back(number_of(m));
        return out;
    }
    std::vector<OssTestMsg> Events(WORD32 row, WORD16 event)
    {
        std::vector<OssTestMsg> out;
        for (const auto &m : Recent(row))
            if (m.event == event)
                out.push_back(m);
        return out;
    }
    static bool Called(const std::string &c)
    {
        return std::find(g_calls.begin(), g_calls.end(), c) != g_calls.end();
    }
};

TEST_F(LineHandlerTest, DigitCollectionAgainstTheDigitMap)
{
    // In the last row the digits 10, 9, 9 become "*99", the service lookup answers 100, and the
    // line goes to the voice menu. In the first row 11 is "#", which ends the number and is not
    // part of it.
    struct Case {
        const char *name;
        int map, well, timeout, service;
        std::vector<WORD16> digits; // 0xFFFF: the inter-digit timer expires
        std::vector<std::string> dialled;
        const char *tone, *log;
        WORD16 state;
    } table[] = {
        {"well-dial key ends it", 1, 1, 0, 0, {1, 2, 11}, {"12"}, nullptr, nullptr, L2_OFFHOOK},
        {"time-out sends what was dialled",
         0,
         0,
         1,
         0,
         {1, 2, 0xFFFF},
         {"12"},
         nullptr,
         "L2Call: Wait Digit TimeOut\n",
         L2_OFFHOOK},
        {"second dial tone", 4, 0, 0, 0, {1, 2}, {}, "MSDspReqPlayTone 0 31", nullptr, L2_OFFHOOK},
        {"no match",
         254,
         0,
         0,
         0,
         {1, 2},
         {},
         "MSDspReqPlayTone 0 33",
         "Dial Plan fail, digit \n",
         L2_OFFHOOK},
        {"voice menu code", 0, 0, 0, 100, {10, 9, 9}, {"*99"}, nullptr, nullptr, L2_IVR_CFG},
    };
    Adapter();
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        g_map_mode = c.map;
        g_service = c.service;
        CfgBuffer.UseWellDialKey[0] = static_cast<uint8_t>(c.well);
        CfgBuffer.NoKeyEntryTimeout[0] = static_cast<uint8_t>(c.timeout);
        Mark();
        g_calls.clear();
        ClearOut();
        Collect();
        // With the time-out set to 1, a step of 100 ticks is the one second after which the number
        // is sent.
        for (WORD16 d : c.digits)
            d == 0xFFFF ? Step(100) : Digit(d);
        EXPECT_EQ(Dialled(), c.dialled);
        if (c.tone) {
            EXPECT_TRUE(Called(c.tone));
        }
        if (c.log) {
            EXPECT_NE(Out().find(c.log), std::string::npos) << Out();
        }
        EXPECT_EQ(State(), c.state);
        Event(EV_L2_CALL_RELEASE);
        // On an adapter a release leaves L2_OFFHOOK as it is, so the state is set by hand, or the
        // next row would not begin in idle.
        L().CallState = L2_IDLE;
    }
}

TEST_F(LineHandlerTest, CollectionEdges)
{
    Adapter();
    // A time-out with nothing dialled sends an empty number.
    Collect();
    WORD32 expiry[3] = {0, 0, 0};
    // The time-out is sent as a message because no digit time-out is configured in this test.
    Send(EV_OSS_TIMER5, expiry);
    EXPECT_EQ(Dialled(), std::vector<std::string>{""});
    // Forty digits: busy tone, the number dropped.
    L().InitiateFlag = 1;
    // The time-out above ended the collection, so the flag was set again for these digits. The
    // mark hides the empty number already sent.
    Mark();
    for (int i = 0; i < 40; ++i)
        Digit(5);
    EXPECT_TRUE(Called("MSDspReqPlayTone 0 33"));
    EXPECT_EQ(L().DTMFInfo.len, 0);
    EXPECT_EQ(L().InitiateFlag, 0);
    EXPECT_TRUE(Dialled().empty());
    // In-call digits go as DTMF codes: 0 as 10, "*" 11, "#" 12, the end marker never.
    Send(EV_L2_CALL_INITIATE, InitiateStruct{{0, 0}, 2, 0, 0});
    Mark();
    for (WORD16 d : {0, 10, 11, 238, 7})
        Digit(d);
    std::vector<WORD16> codes;
    // The code follows the four bytes of channel and line, low byte first.
    for (const auto &m : Events(kCallCtl, EV_L2_DIGIT))
        codes.push_back(static_cast<WORD16>(m.data[4] | m.data[5] << 8));
    EXPECT_EQ(codes, (std::vector<WORD16>{10, 11, 12, 7}));
}

TEST_F(LineHandlerTest, AdapterHookOffOnAndTheRelease)
{
    Adapter();
    std::strcpy(CfgBuffer.OffhookAutoDial[0], "1000");
    Event(EV_L2_OFFHOOK);
    auto hook = Events(kCallCtl, EV_L2_OFFHOOK);
    ASSERT_EQ(hook.size(), 1u);
    // Channel and line are 0, the account is -1 for none chosen, and the type is 0.
    EXPECT_EQ(hook[0].data, (std::vector<BYTE>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(Events(kLcm, EV_LCM_OFFHOOK_TYPE).at(0).data, (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_TRUE(Called("MSDspChnActive 0"));
    // The hot-line delay is 0, so the number goes out with the off-hook itself.
    EXPECT_EQ(Dialled(), std::vector<std::string>{"1000"});
    EXPECT_EQ(State(), L2_OFFHOOK);

    // Hung up: 290, then a lift within 60 s goes back to the call.
    Mark();
    Event(EV_L2_ONHOOK);
    ASSERT_EQ(Events(kCallCtl, EV_L2_ONHOOK).size(), 1u);
    EXPECT_EQ(Events(kCallCtl, EV_L2_ONHOOK)[0].data.size(), 12u);
    EXPECT_EQ(State(), L2_ONHOOK);
    // 3,000 ticks are 30 s, half of the time allowed for going back to the call.
    Step(3000);
    Event(EV_L2_OFFHOOK);
    EXPECT_EQ(State(), L2_OFFHOOK);
    // Hung up for good: after 6,000 counts the line releases itself.
    Event(EV_L2_ONHOOK);
    Mark();
    Step(5999);
    EXPECT_EQ(State(), L2_ONHOOK);
    Step(1);
    // The mark was set after the hang-up, so this on-hook is a second one, sent by the line when
    // its time ran out.
    EXPECT_EQ(Events(kCallCtl, EV_L2_ONHOOK).size(), 1u);
    EXPECT_EQ(State(), L2_IDLE);

    // Release: in L2_ONHOOK it logs and idles; off-hook on an adapter it changes nothing.
    L().CallState = L2_ONHOOK;
    ClearOut();
    Event(EV_L2_CALL_RELEASE);
    EXPECT_NE(Out().find("L2Call receive NormalReleaseEvent, release\n"), std::string::npos);
    EXPECT_EQ(State(), L2_IDLE);
    L().CallState = L2_OFFHOOK;
    Event(EV_L2_CALL_RELEASE);
    EXPECT_EQ(State(), L2_OFFHOOK);
}

TEST_F(LineHandlerTest, HotLineWaitsItsDelay)
{
    Adapter();
    std::strcpy(CfgBuffer.OffhookAutoDial[0], "1000");
    CfgBuffer.HotLineDelay[0] = 3;
    Event(EV_L2_OFFHOOK);
    EXPECT_TRUE(Dialled().empty());
    // A delay of 3 is 300 ticks. Stopping at 299 shows that the number does not leave early, and
    // one more tick sends it.
    Step(299);
    EXPECT_TRUE(Dialled().empty());
    Step(1);
    EXPECT_EQ(Dialled(), std::vector<std::string>{"1000"});
}

TEST_F(LineHandlerTest, PhoneSpeakerKeyAndOnHookDialling)
{
    Phone(0);
    // Pressing the speaker key while on the speaker ends speaker use, and the handset decides the
    // state: on its cradle (0) the line goes on-hook, lifted (1) the call stays off-hook.
    struct {
        WORD16 hook;
        WORD16 state;
    } table[] = {{0, L2_ONHOOK}, {1, L2_OFFHOOK}};
    for (const auto &c : table) {
        L().CallState = L2_SPK_OFFHOOK;
        ZIfChnState[0].HookStableLineState = c.hook;
        Event(EV_L2_KEY_SPEAKER);
        EXPECT_EQ(State(), c.state) << c.hook;
        Event(EV_L2_CALL_RELEASE);
    }
    ZIfChnState[0].HookStableLineState = 0;
    L().CallState = L2_IDLE;
    Digit(5);
    // On a phone a digit in idle starts dialling on-hook and is stored. On an adapter the same
    // digit leaves the line idle.
    EXPECT_EQ(State(), L2_ONHOOK_DIAL);
    Digit(1);
    EXPECT_EQ(L().DTMFInfo.len, 2);
    // Send: off-hook to call control and the digits replayed through collection.
    Mark();
    Event(EV_L2_KEY_SEND);
    EXPECT_EQ(State(), L2_SPK_OFFHOOK);
    EXPECT_EQ(Dialled(), std::vector<std::string>{"51"});
}

TEST_F(LineHandlerTest, AdapterDigitInIdleOnlyTellsTheScreen)
{
    Adapter();
    Digit(5);
    EXPECT_EQ(State(), L2_IDLE);
    EXPECT_TRUE(Events(kCallCtl, EV_L2_DIGIT).empty());
    // The screen is told type 1 here, where a lifted handset gives 2.
    EXPECT_EQ(Events(kLcm, EV_LCM_OFFHOOK_TYPE).at(0).data, (std::vector<BYTE>{1, 0, 0, 0}));
}

// The transfer key protects the line from one on-hook only. Call control is told of that on-hook,
// but the state changes only at the next one.
TEST_F(LineHandlerTest, TransferKeyKeepsTheLineThroughTheOnHook)
{
    Adapter();
    Collect();
    Mark();
    Event(EV_L2_KEY_TRANSFER); // no number dialled: call control transfers
    EXPECT_EQ(Events(kCallCtl, EV_L2_KEY_TRANSFER).size(), 1u);
    Event(EV_L2_ONHOOK);
    EXPECT_EQ(Events(kCallCtl, EV_L2_ONHOOK).size(), 1u);
    EXPECT_EQ(State(), L2_OFFHOOK); // the transfer goes on: the line stays
    Event(EV_L2_ONHOOK);
    EXPECT_EQ(State(), L2_ONHOOK); // the next on-hook is a plain one
}

// A ringing call flashes its line key in the ringing colour (2; held is 1).
TEST_F(LineHandlerTest, RingingLineKeysFlashInTheRingingColour)
{
    struct {
        WORD16 device;
        WORD16 line;
        std::vector<int> keys;
    } table[] = {
        {DEVICE_TYPE_PHONE_4LINE_A, 2, {2}},       // the ringing line's own key
        {DEVICE_TYPE_RING_LED_PHONE_C, 1, {0, 1}}, // both line keys
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.device);
        // The profile must be set before Start, so each device needs a fresh harness. gtest's own
        // SetUp comes before the first TearDown and its TearDown after the last SetUp, so the
        // pairs stay balanced.
        TearDown();
        SetUp();
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = c.device;
        p.isPhone = 1;
        p.phyChnNums = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        Wire();
        Start();
        Send(EV_L2_CALL_RING, RingStruct{{0, c.line}, 11, 0, 0});
        for (int k : c.keys)
            EXPECT_EQ(LineColorNeedFlash[k].load(), 2) << "key " << k;
    }
}

TEST_F(LineHandlerTest, RingingCadenceAndCallerIdPhases)
{
    Adapter();
    const RingStruct ring{{0, 0}, 11, 0, 0}; // an unset cadence: 2 s on, 4 s off
    Send(EV_L2_CALL_RING, ring);
    EXPECT_EQ(State(), L2_RING);
    // RingState is 96 in the first ring, 98 in a pause and 97 in a later ring.
    EXPECT_EQ(L().RingState, 96);
    Step(200);
    EXPECT_EQ(L().RingState, 98);
    ClearOut();
    // 90 ticks into the pause the caller-ID window opens, once.
    Step(90);
    EXPECT_EQ(Events(kCallCtl, EV_CALL_CID_PHASE).size(), 1u);
    EXPECT_NE(Out().find("Chn 0 can rev CID\n"), std::string::npos);
    // 200 + 90 + 310 makes 600 ticks, the full 6 s of ring and pause, so the second ring starts
    // here and ends 200 ticks later.
    Step(310);
    EXPECT_EQ(L().RingState, 97);
    Step(200);
    EXPECT_EQ(L().RingState, 98);
    // Picked up: off-hook type 0, ringing over.
    Mark();
    Event(EV_L2_OFFHOOK);
    EXPECT_EQ(Events(kCallCtl, EV_L2_OFFHOOK).at(0).data,
              (std::vector<BYTE>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(State(), L2_OFFHOOK);
    // 12,000 ticks are the 120 s after which an unanswered ring goes idle. A timer left running
    // would end the answered call here.
    Step(12000);
    EXPECT_EQ(State(), L2_OFFHOOK); // its timers went with it

    // Nobody answers: idle after 120 s, nothing to call control.
    L().CallState = L2_IDLE;
    Send(EV_L2_CALL_RING, ring);
    Mark();
    Step(12000);
    EXPECT_EQ(State(), L2_IDLE);
    EXPECT_TRUE(Recent(kCallCtl).size() <= 1u); // at most the caller-ID window of the first pause
    for (const auto &m : Recent(kCallCtl))
        EXPECT_EQ(m.event, EV_CALL_CID_PHASE);
}

TEST_F(LineHandlerTest, CallerIdSchemesBeforeTheFirstRing)
{
    struct {
        int scheme;
        WORD32 alert_at, window_at; // ticks after the request
    } table[] = {{3, 15, 35}, {2, 0, 20}};
    Adapter();
    const RingStruct ring{{0, 0}, 11, 0, 0};
    for (const auto &c : table) {
        SCOPED_TRACE(c.scheme);
        CfgBuffer.CallerIDScheme[0] = static_cast<uint8_t>(c.scheme);
        L().CallState = L2_IDLE;
        g_calls.clear();
        Mark();
        Send(EV_L2_CALL_RING, ring);
        if (c.alert_at)
            Step(c.alert_at);
        EXPECT_TRUE(Called("MSDspReqPlayDTAS 0"));
        // In both schemes the window opens 20 ticks after the alert: 35 - 15 and 20 - 0.
        Step(c.window_at - c.alert_at);
        EXPECT_EQ(Events(kCallCtl, EV_CALL_CID_PHASE).size(), 1u);
        // Still 0: the alert and the window come before any ring.
        EXPECT_EQ(L().RingState, 0);
        Step(130);
        EXPECT_EQ(L().RingState, 96); // the first ring after the window
        Event(EV_L2_CALL_RELEASE);
    }
    // Scheme 10 picked up early: the caller-ID exchange, still ringing.
    CfgBuffer.CallerIDScheme[0] = 10;
    L().CallState = L2_IDLE;
    Send(EV_L2_CALL_RING, ring);
    Mark();
    ClearOut();
    // With this scheme the first pick-up does not answer the call. It opens the caller-ID window,
    // and the line remains in L2_RING.
    Event(EV_L2_OFFHOOK);
    EXPECT_EQ(Events(kCallCtl, EV_CALL_CID_PHASE).size(), 1u);
    EXPECT_NE(Out().find("Chn 0 can rev NTT FSK\n"), std::string::npos);
    EXPECT_EQ(State(), L2_RING);
}

TEST_F(LineHandlerTest, ProgrammableKeys)
{
    Phone(1);
    g_keys[1] = DssKeyAttrStruct{1, DSS_DTMF};
    std::strcpy(g_keys[1].Value, "12#");
    L().CallState = L2_OFFHOOK;
    // For the key events the line field carries the key number, so this presses key 1.
    Event(441, 1);
    // The digits of "12#" leave 20 ticks apart: the first at once, the others after each step.
    Step(20);
    Step(20);
    std::vector<std::pair<WORD16, WORD32>> sent;
    for (const auto &m : Events(kCallCtl, EV_L2_DIGIT))
        sent.emplace_back(static_cast<WORD16>(m.data[4]), m.tick);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, 1);
    EXPECT_EQ(sent[1].first, 2);
    EXPECT_EQ(sent[2].first, 12);
    EXPECT_EQ(sent[1].second - sent[0].second, 20u);
    std::strcpy(g_keys[1].Value, "1a");
    ClearOut();
    // The 1 is sent at once. The "a" comes up 20 ticks later and is reported as no DTMF digit.
    Event(441, 1);
    Step(20);
    EXPECT_NE(Out().find("DssDTMFKey: error DTMF digit a, please check setting!!!\n"), std::string::npos);

    // Forward while call control rings: press, type 471 on the screen, press again.
    g_cc = 99;
    g_keys[2] = DssKeyAttrStruct{2, DSS_Forward};
    Mark();
    ClearOut();
    Event(448, 2);
    // The first press only arms the forward. The number typed afterwards is used by the second
    // press.
    EXPECT_EQ(L().ForwardFlag, 1);
    CmdReqCallStruct typed{};
    std::strcpy(typed.PeerNumber, "471");
    Send(EV_L2_UPDATE_DTMF_INFO, typed);
    Event(448, 2);
    auto fw = Events(kCallCtl, 487);
    ASSERT_EQ(fw.size(), 1u);
    // The number starts behind the four bytes of channel and line.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(fw[0].data.data()) + 4), "471");
    EXPECT_NE(Out().find("L2Call: The Call Will be Forwarded to 471\n"), std::string::npos);
    EXPECT_EQ(L().InitiateFlag, 2);

    // A BLF key on an inactive account, a URL key without value, a 41-digit prefix.
    g_cc = 96;
    L().CallState = L2_IDLE;
    g_keys[3] = DssKeyAttrStruct{3, DSS_BLF};
    std::strcpy(g_keys[3].Value, "200");
    g_keys[3].aid = 3;
    Mark();
    Event(434, 3);
    EXPECT_TRUE(Events(kCallCtl, 434).empty());
    EXPECT_EQ(State(), L2_IDLE);
    g_keys[0] = DssKeyAttrStruct{0, DSS_URL};
    ClearOut();
    Event(EV_L2_DSS_URL, 0);
    EXPECT_NE(Out().find("DssURLKey: There isn't any URL, please check the setting!!!\n"), std::string::npos);
    g_keys[0] = DssKeyAttrStruct{0, DSS_Prefix};
    std::memset(g_keys[0].Value, '7', 41);
    L().CallState = L2_OFFHOOK;
    // A copy of the whole structure, so that a refused prefix is shown to change neither the
    // digits nor the length.
    const DTMFInfoStruct before = L().DTMFInfo;
    Event(442, 0);
    EXPECT_EQ(std::memcmp(&before, &L().DTMFInfo, sizeof before), 0); // refused, nothing stored
    // Without clearing, the 41st digit would remain and the prefix would be refused again. Forty
    // digits are the most that is accepted.
    std::memset(g_keys[0].Value, 0, sizeof g_keys[0].Value);
    std::memset(g_keys[0].Value, '7', 40);
    Event(442, 0);
    EXPECT_EQ(L().DTMFInfo.len, 40);
}

TEST_F(LineHandlerTest, IdleCommandCallTakesTheFirstRegisteredAccount)
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    p.isPhone = 0;
    p.phyChnNums = 1;
    p.aidNums = 2;
    BuildProfileSetForTest(p);
    Wire();
    Start();
    CmdReqCallStruct r{};
    std::strcpy(r.PeerNumber, "1000");
    // 255 names no account, so the first available one is used, which the double gives as 1.
    r.aid = 255;
    Send(EV_L2_CMD_CALL, r);
    auto got = Got(kCallCtl);
    // The off-hook must come before the number, and nothing else may be sent.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, EV_L2_OFFHOOK);
    HookOffStruct h{};
    std::memcpy(&h, got[0].data.data(), sizeof h);
    EXPECT_EQ(h.aid, 0);          // the channel's account on an adapter
    EXPECT_EQ(h.PhyInfo.Line, 2); // the idle line of account 1
    EXPECT_EQ(h.Type, 1);
    EXPECT_EQ(number_of(got[1]), "1000");
    EXPECT_EQ(ChnCallData[0].CurAid, 1);
    EXPECT_EQ(State(), L2_SPK_OFFHOOK);
}

// Every event in every state under each profile: handled or logged, never a fault.
TEST_F(LineHandlerTest, EveryEventInEveryState)
{
    const WORD16 profiles[] = {DEVICE_TYPE_FXS_ADAPTER_1_A, DEVICE_TYPE_FXS_GATEWAY_4,
                               DEVICE_TYPE_PHONE_4LINE_A, DEVICE_TYPE_AUTO_ANSWER_PHONE,
                               DEVICE_TYPE_RING_LED_PHONE_C};
    // Indexed by state minus L2_IDLE, so the order must follow the state values.
    const char *names[8] = {"L2_IDLE",   "L2_OFFHOOK", "L2_SPK_OFFHOOK", "L2_RING",
                            "L2_ONHOOK", "L2_IVR_CFG", "L2_ONHOOK_DIAL", "L2_PHONE_TEST"};
    for (WORD16 dev : profiles) {
        SCOPED_TRACE(dev);
        TearDown();
        SetUp();
        Profile(dev, 1);
        Wire();
        Start();
        for (WORD16 s = L2_IDLE; s <= L2_PHONE_TEST; ++s) {
            for (WORD16 ev = 1; ev < 600; ++ev) {
                if (ev == 291 || ev == 356)
                    continue; // channel-wide, before the states
                // Set again before every event, since the event before may have moved the line to
                // another state.
                L().CallState = s;
                ClearOut();
                Event(ev, 1);
                // The handlers' effects are not checked here, only that the line ends in a valid
                // state.
                ASSERT_GE(State(), L2_IDLE);
                ASSERT_LE(State(), L2_PHONE_TEST);
            }
            // An event no state has a row for.
            L().CallState = s;
            ClearOut();
            // 599 is 0x257, the number expected in the log. L2_RING words its message differently,
            // and L2_PHONE_TEST logs nothing for an event it does not know.
            Event(599);
            const std::string verb = s == L2_RING ? "unprocessed" : "unprocess";
            const std::string want = "Chn 0 rev " + verb + " event 0x257 in " + names[s - L2_IDLE] + "!\n";
            if (s == L2_PHONE_TEST)
                EXPECT_EQ(Out().find("rev unprocess"), std::string::npos);
            else
                EXPECT_NE(Out().find(want), std::string::npos) << names[s - L2_IDLE] << Out();
        }
    }
}
