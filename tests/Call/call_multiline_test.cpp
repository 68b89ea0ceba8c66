// The multi-line phone: line keys, incoming calls on their own lines, the
// hook on the shown line, DSS-key calls and transfers, the local conference.
#include "call_fixture.h"
#include "scenario.h"

#include "Call/CallMultiLine.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_account.h"
#include "RTOS/oss/vos/vos_task.h"

#include <atomic>

namespace
{

#include "call_multiline_cases.inc"

// Plays the multi-line scenarios through Check, then calls the line and key routines directly on
// the record of channel 0. Lines starts with idle lines and four automatic line keys; a test
// changes some keys or states, calls a routine and reads the record or the captured messages.
// UrlKey adds a fake HTTP request that runs on a worker thread. Its tap therefore counts answers
// in an atomic instead of filling gSent, and Press waits for that count before it runs the answer
// step itself.
class MultiLine : public Scenario
{
};
TEST_P(MultiLine, Runs)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Phone4, MultiLine, ::testing::ValuesIn(kCases), CaseName);

class Lines : public CallFixture
{
  protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        Profile(DEVICE_TYPE_PHONE_4LINE_A, 1, 1, 8, 4, 2);
        rec = &CallCtlData[0];
        // The base fixture leaves the table zeroed, so idle is written explicitly to the line
        // states, the saved states and the channel state.
        for (uint16_t l = 0; l < CALL_MAX_LINE; ++l)
            rec->LineCSState[l] = rec->SaveState[l] = CS_STATE_IDLE;
        rec->CallState = CS_STATE_IDLE;
        for (int k = 0; k < 4; ++k) {
            CfgBuffer.Line_DssKeyAttr[k].DssType = DSS_Line;
            // Account 255 makes a key automatic: it can serve whichever account asks. A test binds
            // a key by giving it a real account number.
            CfgBuffer.Line_DssKeyAttr[k].aid = 255;
        }
    }
    CallCtlDataStruct *rec = nullptr;
};

TEST_F(Lines, IdleLineChoice)
{
    CfgBuffer.Line_DssKeyAttr[2].aid = 1;
    EXPECT_EQ(CSGetIdleLine(rec, 1), 1); // key 1 is automatic and idle
    rec->LineCSState[1] = CALLS_STATE_TALK;
    EXPECT_EQ(CSGetIdleLine(rec, 1), 2); // the first key bound to account 1
    rec->LineCSState[2] = CALLS_STATE_HOLD;
    EXPECT_EQ(CSGetIdleLine(rec, 1), 0); // then the first automatic key
    // The choice also books the line: key 0 is automatic, yet its line now belongs to account 1.
    EXPECT_EQ(rec->Line2Aid[0], 1);
    rec->LineCSState[0] = rec->LineCSState[3] = CS_STATE_RING;
    EXPECT_EQ(CSGetIdleLine(rec, 1), 0xFFFF);
    EXPECT_EQ(CSGetIdleLine(rec, 200), 0xFFFF); // an account beyond the keys
}

TEST_F(Lines, IdleKeyForTheLineProcess)
{
    // A bound key goes before an automatic one: for account 2, key 3 wins although key 2 is
    // automatic and idle.
    CfgBuffer.Line_DssKeyAttr[3].aid = 2;
    EXPECT_EQ(GetIdleLineKey4Aid(2), 3);
    EXPECT_EQ(GetIdleLineKey4Aid(1), 1); // automatic key numbered as the account
    CfgBuffer.Line_DssKeyAttr[1].DssType = DSS_SpeedDial;
    EXPECT_EQ(GetIdleLineKey4Aid(1), 0); // the first automatic line key
    // Key 3 is still bound to account 2 and idle, but no key is offered while the current line is
    // in a call.
    rec->LineCSState[rec->CurLineIndex] = CALLS_STATE_TALK;
    EXPECT_EQ(GetIdleLineKey4Aid(2), 0xFFFF);
}

TEST_F(Lines, NextLinePreference)
{
    struct Row {
        std::vector<std::pair<uint16_t, uint16_t>> lines; // line, state
        int busy;
        uint16_t current;
        uint16_t state;
    };
    const Row rows[] = {
        {{{0, 135}, {1, 99}, {2, 98}}, 3, 2, 98},
        {{{0, 135}, {3, 135}, {1, 99}}, 3, 1, 99},
        {{{0, 135}, {3, 135}}, 2, 3, 135},
        {{{0, 100}, {1, 140}}, 1, 0, 100}, // the scan stops at the first talking line
        {{{1, 140}, {2, 100}}, 1, 1, 135}, // or parked one, which is then held
        {{{2, 97}}, 0, 0, 96},             // dialling is not busy
    };
    for (const Row &r : rows) {
        SetUp();
        for (const auto &[l, s] : r.lines)
            rec->LineCSState[l] = rec->SaveState[l] = s;
        EXPECT_EQ(XPhoneNextState(rec, 0), r.busy);
        EXPECT_EQ(rec->CurLineIndex, r.current);
        EXPECT_EQ(rec->CallState, r.state);
    }
}

TEST_F(Lines, AKeyNeverTakesABusyLineAsItsOwn)
{
    // The account is made active, valid and registered so that only the state of the line can hold
    // the call back.
    CfgBuffer.AccountActive[0] = 1;
    AccountInfo[0].valide = 1;
    AccountInfo[0].RegStatus = 1;
    // Keys are numbered on from the four line keys, so key 4 reads entry 0 and key 8 reads entry
    // 4.
    CfgBuffer.Memory_DssKeyAttr[0].DssType = DSS_SpeedDial;
    CfgBuffer.Memory_DssKeyAttr[0].aid = 0;
    std::strcpy(CfgBuffer.Memory_DssKeyAttr[0].Value, "400");
    CfgBuffer.Memory_DssKeyAttr[4].DssType = DSS_SpeedDial; // key 8: beyond the lines
    CfgBuffer.Memory_DssKeyAttr[4].aid = 0;
    std::strcpy(CfgBuffer.Memory_DssKeyAttr[4].Value, "401");
    for (uint16_t l = 0; l < 8; ++l)
        rec->LineCSState[l] = CALLS_STATE_HOLD;
    const CS_P_SETUP_Struct held = rec->CallSetup[4];
    XPhoneIdleSpeedDialKeyPro(rec, 4);
    XPhoneIdleSpeedDialKeyPro(rec, 8);
    EXPECT_EQ(std::memcmp(&held, &rec->CallSetup[4], sizeof held), 0);
    for (const SentMsg &m : gSent)
        EXPECT_NE(m.event, EV_SIP_CALL_SETUP);
    rec->LineCSState[4] = CS_STATE_IDLE; // the key's own line, free: taken
    XPhoneIdleSpeedDialKeyPro(rec, 4);
    // Must stop the test here on an empty list, because back() on an empty vector is undefined.
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.back().event, EV_LCM_CALL_OUTGOING);
    EXPECT_EQ(rec->CurLineIndex, 4);
}

TEST_F(Lines, CustomerBuildRefusesWhileLine0Or1IsBusy)
{
    char saved[sizeof CompanyStr];
    // The name is global, so the whole buffer is saved. It is put back before the first ASSERT,
    // which would leave the test early and pass the changed name on to later tests.
    std::memcpy(saved, CompanyStr, sizeof saved);
    std::strcpy(CompanyStr, "NORVIK");
    rec->LineCSState[1] = CALLS_STATE_HOLD;
    P_CS_SETUP_Struct req{};
    req.SipInfo = {5, 3, 4, 0};
    XPhoneNewCallInPro(reinterpret_cast<BYTE *>(&req), rec);
    std::memcpy(CompanyStr, saved, sizeof saved);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].event, EV_SIP_CALL_REJECT);
    EXPECT_EQ(rec->LineCSState[2], CS_STATE_IDLE);
}

TEST_F(Lines, ABindingKeyOfAccount255IsStoredAsAccount0)
{
    CfgBuffer.AccountActive[0] = 1;
    AccountInfo[0].valide = 1;
    CfgBuffer.Memory_DssKeyAttr[0].DssType = DSS_BLF;
    CfgBuffer.Memory_DssKeyAttr[0].aid = 255;
    std::strcpy(CfgBuffer.Memory_DssKeyAttr[0].Value, "300");
    XPhoneIdleBLFKeyPro(rec, 4);
    // The 0 is written into the setting itself, not just used for this one press.
    EXPECT_EQ(CfgBuffer.Memory_DssKeyAttr[0].aid, 0);
}

} // namespace

namespace
{

// The URL key: the request runs off the call-control thread, without the
// global lock; its answer comes back as a message for the LED step.
struct UrlSeen {
    std::atomic<int> calls{0};
    // Stays at -1 until the request has run, so that "not called" differs from "called without the
    // lock", which is 0.
    std::atomic<int> lockHeld{-1};
    // These plain members are written by the worker before its answer is posted and read after
    // Press has seen gAnswers change, so they need no lock.
    std::string host, path;
    uint16_t port = 0;
    const char *answer = "";
};
UrlSeen gUrl;

class UrlKey : public Lines
{
  protected:
    void SetUp() override
    {
        Lines::SetUp();
        gUrl.calls = 0;
        gUrl.lockHeld = -1;
        gCallPeers.HTTPCRecordURL = [](const char *host, uint32_t, uint16_t port, const char *path,
                                       char *buf) {
            gUrl.host = host;
            gUrl.path = path;
            gUrl.port = port;
            gUrl.lockHeld = taskLockOwned();
            std::strcpy(buf, gUrl.answer);
            ++gUrl.calls;
            return static_cast<int>(std::strlen(buf));
        };
        gCallMediaDouble.ReqLineLedFlash = [](int k, int c, int p) { gLeds.push_back({k, c, p}); };
        // Both LED calls share one list; a colour of -1 marks an entry that came from
        // SetLineLedStatus.
        gCallMediaDouble.SetLineLedStatus = [](int k, int s) { gLeds.push_back({k, -1, s}); };
        gLeds.clear();
        // The answer is posted from the worker's thread: only an atomic here.
        gCallCtlHooks.SendTap = [](uint16_t ev, const void *, uint16_t, PID) {
            if (ev == EV_CALL_URL_KEY_ANSWER)
                ++gAnswers;
        };
        CfgBuffer.Memory_DssKeyAttr[1].DssType = DSS_URLRecord;
        std::strcpy(CfgBuffer.Memory_DssKeyAttr[1].Value, "http://rec.example.test/record?start");
    }
    // Presses key 5 and waits (bounded) for the worker's answer message.
    bool Press(int type)
    {
        const int before = gUrl.calls;
        // Both counts are taken before the key is handled, because the worker may answer before
        // the wait begins.
        const int answers = gAnswers;
        PHY_INFO phy{0, 5};
        // The lock is held only while the key is handled. The worker reports separately whether it
        // holds the lock during its request.
        taskLock();
        XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), type);
        taskUnlock();
        // Waits at most 400 times 5 ms, about two seconds.
        for (int i = 0; i < 400 && gAnswers == answers; ++i)
            usleep(5000);
        if (gAnswers == answers)
            return false;
        // The answer step is run here by hand, so its LED calls are recorded on the test's own
        // thread.
        XPhoneURLKeyAnswerPro(nullptr);
        return gUrl.calls == before + 1;
    }
    struct Led {
        int key, colour, value;
    };
    static inline std::vector<Led> gLeds;
    static inline std::atomic<int> gAnswers{0};
};

TEST_F(UrlKey, RecordStartedFlashesTheKeyWithoutTheLockHeld)
{
    gUrl.answer = "HTTP/1.0 200 OK\r\n\r\nrecording successfully started";
    ASSERT_TRUE(Press(1));
    EXPECT_EQ(gUrl.lockHeld, 0);
    EXPECT_EQ(gUrl.host, "rec.example.test");
    // The stored address names no port, so the request goes to 80, the HTTP default.
    EXPECT_EQ(gUrl.port, 80);
    ASSERT_EQ(gLeds.size(), 1u);
    EXPECT_EQ(gLeds[0].key, 5);
    EXPECT_EQ(gLeds[0].colour, 1);
    EXPECT_EQ(gLeds[0].value, 3);
    EXPECT_TRUE(Logged("CallCtl: RecordURL response:"));
}

TEST_F(UrlKey, StoppedSwitchesOffAndThePlainKindOnlyLogs)
{
    // This answer has no status line or headers: the text alone is enough to switch the LED off.
    gUrl.answer = "recording successfully stopped";
    ASSERT_TRUE(Press(1));
    ASSERT_EQ(gLeds.size(), 1u);
    EXPECT_EQ(gLeds[0].value, 0);
    gLeds.clear();
    gUrl.answer = "recording successfully started";
    // The second kind still sends its request, as Press confirms, but leaves the LEDs alone.
    ASSERT_TRUE(Press(2));
    EXPECT_TRUE(gLeds.empty());
}

TEST_F(UrlKey, AnUnparsableValueIsLoggedAndNothingIsAsked)
{
    // The base fixture's TearDown replaces the whole of gCallPeers, so this stub does not outlast
    // the test.
    gCallPeers.ParseSerPathPtr = [](const char *, FWSerInfostruct *) { return -1; };
    PHY_INFO phy{0, 5};
    XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), 1);
    EXPECT_TRUE(Logged("CallCtl: Parse RecordURL fail!!!"));
    CfgBuffer.Memory_DssKeyAttr[1].Value[0] = '\0';
    XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), 1);
    // Gives a worker started by mistake time to make its request; checked at once, the count could
    // be zero too early.
    usleep(20000);
    EXPECT_EQ(gUrl.calls, 0);
}

} // namespace

namespace
{

TEST_F(Lines, ASharedLineKeyCallsOnItsOwnLineOnlyWhenItIsFree)
{
    CfgBuffer.AccountActive[0] = 1;
    AccountInfo[0].valide = 1;
    CfgBuffer.Line_DssKeyAttr[2].DssType = DSS_ShareLine;
    CfgBuffer.Line_DssKeyAttr[2].aid = 0;
    std::strcpy(CfgBuffer.Line_DssKeyAttr[2].Value, "500");
    MultiKeyState[2] = 80; // held on another phone
    rec->LineCSState[2] = CALLS_STATE_TALK;
    rec->CallSetup[2].SipInfo = {1, 2, 3, 0};
    XPhoneBCANewCallPro(rec, 2);
    EXPECT_EQ(rec->CallSetup[2].SipInfo.cid, 2);
    for (const SentMsg &m : gSent)
        EXPECT_NE(m.event, EV_SIP_CALL_SETUP);
    rec->LineCSState[2] = CS_STATE_IDLE;
    XPhoneLineSwitchPro(rec, EV_L2_DSS_SHARELINE, 0, 2);
    // This table lies outside the records the fixture clears, so it is put back before an ASSERT
    // can end the test.
    MultiKeyState[2] = 0;
    ASSERT_FALSE(gSent.empty());
    // The setup need not be the last message. The flag is needed because the loop's checks would
    // also pass if no setup had been sent at all.
    bool setup = false;
    for (const SentMsg &m : gSent)
        if (m.event == EV_SIP_CALL_SETUP) {
            setup = true;
            EXPECT_EQ(m.As<CS_P_SETUP_Struct>().PhyInfo.Line, 2);
            EXPECT_STREQ(m.As<CS_P_SETUP_Struct>().PeerNumber, "500");
        }
    EXPECT_TRUE(setup);
    EXPECT_EQ(rec->CurLineIndex, 2);
}

} // namespace
