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

// Line 0 talks in dialog 4, call 3; accounts 0 and 1 can call.
#define PHONE(keys)                                                                                          \
    "profile phone4\nset P271=1 P401=1 P299=0 " keys "\nstart\n"                                             \
    "set Valide[0]=1 Valide[1]=1 RegStatus[0]=1 RegStatus[1]=1\n"
#define TALK0 "send 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\nsend 517 cid=3 did=4\n"
// A second call answered by its line key: line 1 talks (cid 7), line 0 held.
#define TALK1 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\nsend 267 Line=1\nsend 517 cid=7 did=8\n"
#define TALK2                                                                                                \
    "send 768 tid=10 cid=9 did=11 aid=0 PeerNumber=\"300\"\nsend 267 Line=2\nsend 517 cid=9 did=11\n"

const Case kCases[] = {
    {"a line key of an idle line while line 0 talks",
     PHONE("") TALK0 "send 267 Line=1\n",
     {"SIPPro 527&&Line=0&&cid=3&&HoldType=11", "MS ReqLineLedFlash 0 1 5", "LCMEntry 2265&&Index=0",
      "MS MSDspReqPlayTone 0 31", "FXSCallPro 258&&InitiateFlag=1 CurLine=1", "LCMEntry 2269&&Index=1",
      "STATE 0 97"},
     {}},
    {"the key of a held line resumes it; the dialling line goes idle",
     PHONE("") TALK0 "send 267 Line=1\nsend 267 Line=0\n",
     {"STATE 0 97", "MS MSDspReqStopTone 0 31", "LCMEntry 2268&&Index=1", "SIPPro 532&&Line=0&&cid=3",
      "LCMEntry 2267&&Index=0", "STATE 0 100"},
     {}},
    {"the key of the dialling line steps to the next account",
     PHONE("") "send 267 Line=0\nsend 267 Line=0\n",
     {"FXSCallPro 258&&CurLine=0 CurAid=0", "FXSCallPro 258&&CurLine=0 CurAid=1",
      "LOG CallCtl: account switch from 0 to 1", "LCMEntry 2269&&Account=1"},
     {}},
    {"the key of the dialling line with one usable account sends nothing",
     "profile phone4\nset P271=1 P401=0\nstart\nset Valide[0]=1 RegStatus[0]=1\nsend 267 Line=0\n"
     "send 267 Line=0\n",
     {"FXSCallPro 258&&CurAid=0", "STATE 0 97"},
     {"account switch", "CurAid=1"}},
    {"a second call rings on its own line; line 0 stays current",
     PHONE("") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\n",
     {"LOG CallCtl: Get Idle Line 1 (aid 0)", "MS ReqLineLedFlash 1 2 1",
      "SIPPro 769&&Line=1&&cid=7&&Status=180", "LCMEntry 2261&&Index=1"},
     {"Status=183", "Wating tone", "Req LCM Switch"}},
    {"a second call with 100rel and the waiting tone",
     PHONE("P8850=1") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\" Need100rel=1\ntick 30\n",
     {"LOG ======Wating tone======", "MS MSDspReqPlayTone 0 31", "SIPPro 769&&Line=1&&Status=183",
      "@30 MS MSDspReqStopTone 0 31"},
     {}},
    {"the far end releases the talking line: busy tone, then idle",
     PHONE("") TALK0 "send 774 cid=3 did=4\ntick 400\n",
     {"LOG CallCtl:1========Play Busy Tone and SET timer========", "MS MSDspReqPlayTone 0 33",
      "LCMEntry 2367", "LCMEntry 2295", "STATE 0 96",
      "@400 LOG Callctl:0=============BUSY TONE TIME OUT==============", "@400 LCMEntry 2368",
      "@400 FXSCallPro 292"},
     {"@399"}},
    {"off-speaker-disconnect: no busy tone, the line process releases",
     "profile phone4\nset P299=1\nstart\n" TALK0 "send 774 cid=3 did=4\n",
     {"LCMEntry 2295", "FXSCallPro 292", "STATE 0 96"},
     {"Play Busy Tone", "LCMEntry 2367"}},
    {"on-hook while one line talks and another rings",
     PHONE("") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\nsend 290\n",
     {"LOG CallCtl: CurLine 0, State 0x64, OnHook!!!", "LOG CallCtl: CurLine 0, OnHook, Send BYE to Peer!!!",
      "SIPPro 518&&Line=0&&cid=3", "LCMEntry 2270&&Index=0", "LCMEntry 497",
      "LOG CallCtl: Req LCM Switch to Line 1", "MS MSTermReqConnectDsp 0 10002", "MS MSDspReqPlayTone 0 37",
      "FXSCallPro 342", "STATE 0 99"},
     {"SIPPro 518&&cid=7"}},
    {"ring time-out of a second line with no-answer forwarding",
     PHONE("P53120=1 P53121=2000 P53124=3") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\n"
                                                  "tick 600\n",
     {"@600 LOG CallCtl: Line 1 Req Delay Call Forward", "@600 SIPPro 543&&Line=1&&cid=7&&CallForwardType=4",
      "@600 LCMEntry 2273&&Index=1", "@600 LOG CallCtl: Req LCM Switch to Line 0", "@600 LCMEntry 2336"},
     {"SIPPro 518", "SIPPro 527", "SIPPro 547", "@600 STATE"}},
    {"ring time-out without forwarding rejects the call",
     PHONE("") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\ntick 6000\n",
     {"SIPPro 547&&Line=1&&cid=7", "LCMEntry 2336"},
     {"SIPPro 543"}},
    {"a cancel answered elsewhere is no missed call",
     PHONE("") TALK0 "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\nsend 776 cid=7 CancelFlag=1\n",
     {"LCMEntry 2294&&Index=1", "LCMEntry 2273&&Index=1", "LOG CallCtl: Req LCM Switch to Line 0"},
     {}},
    {"conference key: line 2 talks, lines 0 and 1 held",
     PHONE("") TALK0 TALK1 TALK2 "send 270\n",
     {"MS MSConfGroupAddDspChn 0 1", "SIPPro 532&&Line=0", "MS MSConfGroupAddTermReq 1 10000 2",
      "SIPPro 532&&Line=1", "MS MSConfGroupAddTermReq 1 10002 2", "MS MSConfGroupAddTermReq 1 10004 2",
      "LCMEntry 2276 len=16 Line0=0 Line=1 Line=2 Line=65535", "LOG CallCtl: Conference Line: 0; 1; 2; ",
      "STATE 0 136"},
     {"SIPPro 532&&Line=2"}},
    {"six lines in talk or hold: no conference",
     PHONE("") TALK0 "state 0 1 135\nstate 0 2 135\nstate 0 3 135\nstate 0 4 135\nstate 0 5 135\nsend 270\n",
     {"STATE 0 100"},
     {"MSConfGroupAddDspChn", "LCMEntry 2276"}},
    {"the conference held by another line's key and restored by a member's",
     PHONE("") TALK0 TALK1 TALK2 "send 270\nsend 267 Line=3\nsend 267 Line=0\n",
     {"STATE 0 136", "SIPPro 527&&Line=0", "SIPPro 527&&Line=1", "SIPPro 527&&Line=2",
      "LCMEntry 2278 len=16 Line0=0 Line=1 Line=2 Line=65535", "MS MSConfGroupIdle 1", "STATE 0 97",
      "LCMEntry 2268&&Index=3", "MS MSConfGroupAddTermReq 1 10000 2", "MS MSConfGroupAddTermReq 1 10004 2",
      "LCMEntry 2279 len=16 Line0=0 Line=1 Line=2 Line=65535", "STATE 0 136"},
     {}},
    {"on-hook in the conference releases every member",
     PHONE("") TALK0 TALK1 TALK2 "send 270\nsend 290\n",
     {"STATE 0 136", "LCMEntry 2277", "MS MSConfGroupIdle 1", "SIPPro 518&&cid=3", "SIPPro 518&&cid=7",
      "SIPPro 518&&cid=9", "LCMEntry 2295", "STATE 0 96"},
     {}},
    {"BLF key of a ringing party without a pickup code",
     PHONE("P42200=3 P42300=\"300\" P42400=255") "set MultiKeyState[4]=1\nsend 434 Line=4\n",
     {"FXSCallPro 324&&Number=\"**300\"", "SIPPro 512&&Line=0&&aid=0&&PeerNumber=\"**300\"", "FXSCallPro 262",
      "LCMEntry 2263", "STATE 0 98"},
     {}},
    {"BLF key of a ringing party with the key's pickup code",
     PHONE("P42200=3 P42300=\"300\" P42400=255 P42500=\"*8\"") "set MultiKeyState[4]=1\nsend 434 Line=4\n",
     {"SIPPro 512&&PeerNumber=\"*8300\""},
     {}},
    {"BLF key of an idle party calls it",
     PHONE("P42200=3 P42300=\"300\" P42400=1") "send 434 Line=4\n",
     {"SIPPro 512&&aid=1&&PeerNumber=\"300\""},
     {}},
    {"a BLF key whose account cannot call plays the busy tone",
     PHONE("P42200=3 P42300=\"300\" P42400=2") "send 434 Line=4\n",
     {"MS MSDspReqPlayTone 0 33"},
     {"SIPPro 512"}},
    {"a speed-dial number longer than the call record is refused",
     PHONE("P42200=2 P42300=\"12345678901234567890123456789012345678901\" P42400=0") "send 433 Line=4\n",
     {"MS MSDspReqPlayTone 0 33"},
     {"SIPPro 512", "FXSCallPro 324"}},
    {"a speed-dial key to an address is a direct IP call",
     PHONE("P42200=2 P42300=\"127.0.0.1\" P42400=0") "send 433 Line=4\n",
     {"SIPPro 512&&PeerNumber=\"127.0.0.1\"&&PeerName=\"DirectIPCall\""},
     {}},
    {"an intercom key asks for automatic answer",
     PHONE("P42200=9 P42300=\"301\" P42400=0") "send 440 Line=4\n",
     {"SIPPro 512&&PeerNumber=\"301\"&&AutoAnswer=1"},
     {}},
    {"transfer mode 1: a BLF key of another account is refused",
     PHONE("P3205=1 P42200=3 P42300=\"300\" P42400=1") TALK0 "send 434 Line=4\n",
     {"LOG CallCtl: DssKeyBlindTran: Current aid is 0, but DssKey aid is 1"},
     {"SIPPro 536", "SIPPro 512", "SIPPro 527"}},
    {"transfer mode 1: a BLF key of the same account transfers blind",
     PHONE("P3205=1 P42200=3 P42300=\"300\" P42400=0") TALK0 "send 434 Line=4\n",
     {"SIPPro 536&&Line=0&&cid=3", "LCMEntry 2292", "STATE 0 133"},
     {"SIPPro 512"}},
    {"transfer mode 0: a speed-dial key holds line 0 and calls on a free line",
     PHONE("P3205=0 P42200=2 P42300=\"400\" P42400=255") TALK0 "send 433 Line=4\n",
     {"SIPPro 527&&Line=0&&HoldType=11", "SIPPro 512&&Line=1&&PeerNumber=\"400\"", "FXSCallPro 262",
      "LCMEntry 2292&&Index=1", "LOG CallCtl: DssBLFAttendTran: OldLine 0, CurLine 1", "STATE 0 129"},
     {}},
    {"transfer mode 2: a new call by key",
     PHONE("P3205=2 P42200=2 P42300=\"400\" P42400=255") TALK0 "send 433 Line=4\n",
     {"SIPPro 527&&Line=0", "SIPPro 512&&Line=1", "LCMEntry 2263&&Index=1",
      "LOG CallCtl: DssBLF New Call: OldLine 0, CurLine 1", "STATE 0 98"},
     {}},
    {"a parked current line and the key of a held line: attended transfer",
     PHONE("") TALK0 TALK1 "state 0 1 140\nsend 267 Line=0\n",
     {"LOG CallCtl: Attended Tranfer: line_0 => line_1",
      "SIPPro 534&&Line=1&&cid=7&&CallerNumber=\"200\" CalleeNumber=\"100\"", "LCMEntry 2270&&Index=1",
      "LCMEntry 2270&&Index=0", "STATE 0 135"},
     {}},
    {"on-hook while a line calls out and the last line is held: semi-attended transfer",
     PHONE("P3207=1 P3202=1") TALK0
     "send 267 Line=1\nsend 295 Number=\"55\" len=2\nsend 513 cid=12\nsend 290\n",
     {"STATE 0 98", "LOG CallCtl: OnHook Ringing Transfer: OldLine 0, CurLine 1", "SIPPro 534&&Line=1"},
     {"SIPPro 520"}},
};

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
        for (uint16_t l = 0; l < CALL_MAX_LINE; ++l)
            rec->LineCSState[l] = rec->SaveState[l] = CS_STATE_IDLE;
        rec->CallState = CS_STATE_IDLE;
        for (int k = 0; k < 4; ++k) {
            CfgBuffer.Line_DssKeyAttr[k].DssType = DSS_Line;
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
    EXPECT_EQ(rec->Line2Aid[0], 1);
    rec->LineCSState[0] = rec->LineCSState[3] = CS_STATE_RING;
    EXPECT_EQ(CSGetIdleLine(rec, 1), 0xFFFF);
    EXPECT_EQ(CSGetIdleLine(rec, 200), 0xFFFF); // an account beyond the keys
}

TEST_F(Lines, IdleKeyForTheLineProcess)
{
    CfgBuffer.Line_DssKeyAttr[3].aid = 2;
    EXPECT_EQ(GetIdleLineKey4Aid(2), 3);
    EXPECT_EQ(GetIdleLineKey4Aid(1), 1); // automatic key numbered as the account
    CfgBuffer.Line_DssKeyAttr[1].DssType = DSS_SpeedDial;
    EXPECT_EQ(GetIdleLineKey4Aid(1), 0); // the first automatic line key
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
    CfgBuffer.AccountActive[0] = 1;
    AccountInfo[0].valide = 1;
    AccountInfo[0].RegStatus = 1;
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
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.back().event, EV_LCM_CALL_OUTGOING);
    EXPECT_EQ(rec->CurLineIndex, 4);
}

TEST_F(Lines, CustomerBuildRefusesWhileLine0Or1IsBusy)
{
    char saved[sizeof CompanyStr];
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
    EXPECT_EQ(CfgBuffer.Memory_DssKeyAttr[0].aid, 0);
}

} // namespace

namespace
{

// The URL key: the request runs off the call-control thread, without the
// global lock; its answer comes back as a message for the LED step.
struct UrlSeen {
    std::atomic<int> calls{0};
    std::atomic<int> lockHeld{-1};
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
        gCallMedia.ReqLineLedFlash = [](int k, int c, int p) { gLeds.push_back({k, c, p}); };
        gCallMedia.SetLineLedStatus = [](int k, int s) { gLeds.push_back({k, -1, s}); };
        gLeds.clear();
        // The answer is posted from the worker's thread: only an atomic here.
        CallCtlSendTap = [](uint16_t ev, const void *, uint16_t, PID) {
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
        const int answers = gAnswers;
        PHY_INFO phy{0, 5};
        taskLock();
        XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), type);
        taskUnlock();
        for (int i = 0; i < 400 && gAnswers == answers; ++i)
            usleep(5000);
        if (gAnswers == answers)
            return false;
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
    EXPECT_EQ(gUrl.port, 80);
    ASSERT_EQ(gLeds.size(), 1u);
    EXPECT_EQ(gLeds[0].key, 5);
    EXPECT_EQ(gLeds[0].colour, 1);
    EXPECT_EQ(gLeds[0].value, 3);
    EXPECT_TRUE(Logged("CallCtl: RecordURL response:"));
}

TEST_F(UrlKey, StoppedSwitchesOffAndThePlainKindOnlyLogs)
{
    gUrl.answer = "recording successfully stopped";
    ASSERT_TRUE(Press(1));
    ASSERT_EQ(gLeds.size(), 1u);
    EXPECT_EQ(gLeds[0].value, 0);
    gLeds.clear();
    gUrl.answer = "recording successfully started";
    ASSERT_TRUE(Press(2));
    EXPECT_TRUE(gLeds.empty());
}

TEST_F(UrlKey, AnUnparsableValueIsLoggedAndNothingIsAsked)
{
    gCallPeers.ParseSerPathPtr = [](const char *, FWSerInfostruct *) { return -1; };
    PHY_INFO phy{0, 5};
    XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), 1);
    EXPECT_TRUE(Logged("CallCtl: Parse RecordURL fail!!!"));
    CfgBuffer.Memory_DssKeyAttr[1].Value[0] = '\0';
    XPhoneURLKeyPro(reinterpret_cast<BYTE *>(&phy), 1);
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
    MultiKeyState[2] = 0;
    ASSERT_FALSE(gSent.empty());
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
