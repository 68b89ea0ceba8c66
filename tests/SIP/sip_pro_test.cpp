// The SIP process in the kernel on the manual tick, call control and the
// screen bridge played by recorders.
#include "support/log_capture.h"
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_register.h"
#include "host/paths.h"
#include "support/temp_dev_root.h"

namespace
{

// The row of the harness transcript in which the tests look for reports to call control, such as
// EV_CALL_REG_FAIL.
constexpr WORD32 kCallRow = 5;

// One message taken by the SIP process. extra holds the first four payload bytes for events 0x1000
// to 0x1007, which for the per-account timers is the account index, and stays 0 for other events.
// tick is the manual clock; 100 ticks are one second.
struct Seen {
    WORD16 event;
    WORD32 extra;
    WORD32 tick;
};

// Guards gSeen and gSends, which the hooks fill while the processes run and the test bodies read
// or clear.
std::mutex gLock;
std::vector<Seen> gSeen;
std::vector<std::string> gSends;
int gRegStarts;

// Runs the real SIPPro against a clock that moves only when a test steps it. A test sets its
// doubles and, if needed, an account, then calls Start, then posts messages or steps ticks, and at
// last reads what EventTap and udp_send recorded. Doubles have to be set after SetUp, which puts
// the real functions back, and before Start if the start itself uses them.
class SipProTest : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>("sipr");
        OSS_TestReset();
        SipProResetForTest();
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        gSeen.clear();
        gSends.clear();
        gRegStarts = 0;
        // The store and the account view it derives as at start, whatever
        // an earlier test saved.
        CfgStoreResetForTest();
        // Defaults are loaded after the store reset, so every test begins from the same CfgBuffer;
        // PhoneAccount loads them once more under its own build profile.
        SetDefaultCfg(&CfgBuffer);
        std::memset(gSipCallBack, 0, sizeof gSipCallBack);
        LogCapture::Clear();
        gSipProHooks.EventTap = [](WORD16 ev, const BYTE *d, WORD16 len) {
            Seen s{ev, 0, OSS_TestTicks()};
            // A payload shorter than four bytes leaves extra at 0 instead of reading past its end.
            if (ev >= 0x1000 && ev <= 0x1007 && len >= 4)
                std::memcpy(&s.extra, d, 4);
            std::lock_guard<std::mutex> g(gLock);
            gSeen.push_back(s);
        };
        // Records each datagram as "source:port>destination:port " followed by its bytes,
        // addresses in hex. The longest prefix takes 8+1+5+1+8+1+5+1 = 30 characters, well within
        // head. The first space therefore always ends the prefix, which the scrambler test uses to
        // cut it off.
        gVuaHooks.udp_send = [](int, uint32_t sip, uint16_t sport, uint32_t dip, uint16_t dport,
                                const void *d, unsigned n) {
            char head[64];
            std::snprintf(head, sizeof head, "%08x:%u>%08x:%u ", sip, sport, dip, dport);
            std::lock_guard<std::mutex> g(gLock);
            gSends.push_back(head + std::string(static_cast<const char *>(d), n));
            return 0;
        };
        // No UDP service here: the account sockets count as made.
        for (int &f : IniAccountSipUdpFlag)
            f = 1;
    }
    void TearDown() override
    {
        // The processes are stopped first, since until then they could still call the hooks and
        // doubles that the next lines take away.
        OSS_TestReset();
        gOssProcHooks.SIPPro = nullptr;
        SipProResetForTest();
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        gSipProHooks.EventTap = nullptr;
        // The real sender goes back in, not null, because this hook has a default implementation.
        // The temporary root is released last, after everything that may have used it.
        gVuaHooks.udp_send = SipUdpSend;
        std::memset(IniAccountSipUdpFlag, 0, sizeof IniAccountSipUdpFlag);
        std::memset(gSipCallBack, 0, sizeof gSipCallBack);
        BuildProfileResetForTest();
        root_.reset();
    }

    // Phone profile, account 0 valid on 192.0.2.10 from 192.0.2.20.
    void PhoneAccount(const char *keepAlive)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        // The profile has to be in place before SetDefaultCfg, and the defaults before the keys,
        // since loading defaults afterwards would overwrite the account.
        BuildProfileSetForTest(p);
        SetDefaultCfg(&CfgBuffer);
        const std::pair<uint16_t, const char *> keys[] = {
            {8, "1"},    {9, "192"},  {10, "0"},       {11, "2"},   {12, "20"},         {13, "255"},
            {14, "255"}, {15, "255"}, {16, "0"},       {271, "1"},  {47, "192.0.2.10"}, {35, "100"},
            {31, "1"},   {52, "2"},   {84, keepAlive}, {40, "5060"}};
        // A failing ASSERT leaves only this helper, not the test that called it; the printed key
        // tells which setting was refused.
        for (auto [k, v] : keys)
            ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0) << k;
        // Saves once all keys are set. A test that changes another key afterwards, such as 130 in
        // the link test, saves again.
        SaveCfg2Flash(0);
    }

    void Start()
    {
        // The callbacks are registered before the process runs, so that a configuration change
        // made later can reach it.
        SipApi_CallBackFuncReg();
        gOssProcHooks.SIPPro = SIPPro;
        OSS_TestPlay("CallCtlPro");
        OSS_TestPlay("LCMEntry");
        ASSERT_EQ(OSS_TestStart(), 0u);
        // Returns only when the start messages have been worked off, so a test can check the start
        // lines and timers at once.
        ASSERT_TRUE(OSS_TestWaitIdle());
    }

    // Lists the ticks at which an event was taken, oldest first. An extra of ~0u matches any
    // value; Ticks(EV_SIP_TIMER_REG_START, 1) keeps account 1 alone.
    static std::vector<WORD32> Ticks(WORD16 ev, WORD32 extra = ~0u)
    {
        std::lock_guard<std::mutex> g(gLock);
        std::vector<WORD32> t;
        for (const Seen &s : gSeen)
            if (s.event == ev && (extra == ~0u || s.extra == extra))
                t.push_back(s.tick);
        return t;
    }
    static size_t Count(WORD16 ev) { return Ticks(ev).size(); }
    // Sends to the SIP process and waits until all is idle, so the effects are there when it
    // returns. It must not be called with gLock held, since the tap needs that lock while the
    // message is handled.
    static void Post(WORD16 ev, const void *data, WORD16 len)
    {
        ASSERT_EQ(TPMsg(ev, data, len, SIPProPID), ROS_OK);
        ASSERT_TRUE(OSS_TestWaitIdle());
    }
    static void PostAid(WORD16 ev, int32_t aid) { Post(ev, &aid, sizeof aid); }

    std::unique_ptr<TempDevRoot> root_;
};

TEST_F(SipProTest, ModuleStartsItsTimersAndNeverTheTick)
{
    // Static, so that the lambdas can count without a capture; they are zeroed by hand because
    // statics outlive one run of the test.
    static int tcpOpened, tlsOpened;
    tcpOpened = tlsOpened = 0;
    gSipProDouble.sip_tcp_lib_init = [] { return ++tcpOpened, 0; };
    gSipProDouble.SipsOpen = [] { return ++tlsOpened, 0; };
    Start();
    EXPECT_EQ(tcpOpened, 1) << "the TCP links opened at start, once";
    EXPECT_EQ(tlsOpened, 1) << "the TLS links opened at start, once";
    const std::vector<std::string> want = {"SIP Process Start...",         "SIP: sip trace init ...",
                                           "SIP: aid 0 RegTimer Start...", "SIP: aid 1 RegTimer Start...",
                                           "SIP: aid 2 RegTimer Start...", "SIP: aid 3 RegTimer Start..."};
    // Walks the log once and moves on to the next wanted line only after finding the current one.
    // Other lines may lie between, but a wanted line that comes too early is not counted and
    // leaves at short of six.
    size_t at = 0;
    for (const std::string &l : LogCapture::Lines())
        if (at < want.size() && l.find(want[at]) != std::string::npos)
            ++at;
    EXPECT_EQ(at, want.size()) << "start lines in order";

    OSS_TestStepTicks(1650);
    const std::vector<WORD32> sup = Ticks(EV_SIP_TIMER_SUPERVISE);
    // The supervision first fires at 50 and then every 25 ticks, so 1650 ticks give (1650 - 50) /
    // 25 + 1 = 65 entries; 60 is a loose lower bound.
    ASSERT_GE(sup.size(), 60u);
    EXPECT_EQ(sup[0], 50u);
    for (size_t i = 1; i < sup.size(); ++i)
        EXPECT_EQ(sup[i] - sup[i - 1], 25u) << i;
    // Account 0 first tries at 12 s and, being unable to register, again every 2 s. Account 1
    // starts 3 s later, which leaves just one try before tick 1650.
    EXPECT_EQ(Ticks(EV_SIP_TIMER_REG_START, 0), (std::vector<WORD32>{1200, 1400, 1600}));
    EXPECT_EQ(Ticks(EV_SIP_TIMER_REG_START, 1), (std::vector<WORD32>{1500}));
    EXPECT_EQ(Count(EV_SIP_TIMER_TICK), 0u);
}

// With no account registering, the first stack work starts the tick, once
// (every 60 ms after the first second); the transactions' timers need it.
TEST_F(SipProTest, FirstStackWorkStartsTheTickWithoutRegistration)
{
    Start();
    OSS_TestStepTicks(50);
    ASSERT_EQ(Count(EV_SIP_TIMER_TICK), 0u);
    const BYTE one = 1;
    // Posted twice on purpose: if the second message started another tick timer, the count and the
    // even spacing below would break.
    Post(SIPNeedExeEvent, &one, 1);
    Post(SIPNeedExeEvent, &one, 1);
    // The first tick comes 100 ticks after the stack work and ten more follow 6 apart, so 160
    // ticks give 11.
    OSS_TestStepTicks(100 + 6 * 10);
    const std::vector<WORD32> t = Ticks(EV_SIP_TIMER_TICK);
    ASSERT_EQ(t.size(), 11u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_EQ(t[i] - t[i - 1], 6u) << i;
}

TEST_F(SipProTest, UnknownIdsAndDatagramsThatDoNotParse)
{
    Start();
    Post(0x777, nullptr, 0);
    EXPECT_TRUE(LogCapture::InOneLine("SIPPro: state 1 rev unknown event 0x777"));

    // carried is the number of bytes behind the header and claimed is the length the header
    // states. 60 bytes are dropped silently and 61 are traced, so only longer datagrams are
    // reported. In the last row the header claims 200 bytes where 61 came, and the
    // unreadable-message trace stays away.
    struct Row {
        unsigned carried, claimed;
        bool traced;
    } rows[] = {{60, 60, false}, {61, 61, true}, {61, 200, false}};
    for (const Row &row : rows) {
        LogCapture::Clear();
        std::vector<BYTE> msg(sizeof(UdpAppInfoStruc) + row.carried, 'x');
        UdpAppInfoStruc head{};
        head.MsgLen = static_cast<uint16_t>(row.claimed);
        std::memcpy(msg.data(), &head, sizeof head);
        Post(ReceiveSIPMsgEvent, msg.data(), static_cast<WORD16>(msg.size()));
        EXPECT_EQ(LogCapture::InOneLine("that could not be read"), row.traced)
            << row.carried << "/" << row.claimed;
    }
}

TEST_F(SipProTest, ActivationWhileARegisterStartIsPendingArmsNothing)
{
    Start();
    // Both accounts still have their start timers running, due at ticks 1200 and 1500, so an
    // activation is logged but must not arm a further register start.
    for (int aid : {0, 1}) {
        PostAid(EV_SIP_ACCOUNT_ACTIVE, aid);
        EXPECT_TRUE(
            LogCapture::InOneLine("SIP: aid " + std::to_string(aid) + "========ReActive================"));
    }
    EXPECT_FALSE(LogCapture::InOneLine("will register again"));
    // Before the SIP tick runs a deactivation reports nothing.
    PostAid(EV_SIP_ACCOUNT_DEACTIVE, 0);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0=======DeActive============="));
    EXPECT_TRUE(OSS_TestTranscript(kCallRow).size() <= 1u);
}

TEST_F(SipProTest, WakeUpLeavesAtMostOneMessageWaiting)
{
    // The three wake-ups happen inside one message handler, when the process cannot yet take the
    // first of them from its queue. Without a pending mark, three SIPNeedExeEvent would be counted
    // below.
    gSipProDouble.CallSetup = [](CS_P_SETUP_Struct *) {
        for (int i = 0; i < 3; ++i)
            __vua_wakeup();
    };
    Start();
    CS_P_SETUP_Struct setup{};
    Post(EV_SIP_CALL_SETUP, &setup, sizeof setup);
    EXPECT_EQ(Count(SIPNeedExeEvent), 1u);
}

TEST_F(SipProTest, RegisteringAccountRunsTheTickAndOneKeepAliveStream)
{
    PhoneAccount("15");
    ASSERT_EQ(AccountInfo[0].valide, 1);
    // Counts the start and reports failure without sending anything, so the datagrams recorded in
    // gSends are the keep-alives alone.
    gSipProDouble.RegStart = [](int, int) {
        ++gRegStarts;
        return -1;
    };
    Start();
    OSS_TestStepTicks(1330);
    EXPECT_GE(gRegStarts, 1);
    const std::vector<WORD32> tick = Ticks(EV_SIP_TIMER_TICK);
    ASSERT_GE(tick.size(), 3u);
    // The register start fires at 1200 and the tick follows 100 later, then every 6, the same pace
    // as when stack work starts it.
    EXPECT_EQ(tick[0], 1300u);
    EXPECT_EQ(tick[1] - tick[0], 6u);

    OSS_TestStepTicks(1900); // to 3230: keep-alives at 1700 and 3200
    std::vector<WORD32> ka = Ticks(EV_SIP_TIMER_KEEPALIVE, 0);
    EXPECT_EQ(ka, (std::vector<WORD32>{1700, 3200}));
    {
        std::lock_guard<std::mutex> g(gLock);
        ASSERT_EQ(gSends.size(), 2u);
        EXPECT_EQ(gSends[0], "c0000214:5060>c000020a:5060 \r\n\r\n");
    }

    // Deactivation after the tick started: unregister, Action URL 2, 798.
    ASSERT_EQ(WebsSetCfgValue(271, "0", 0, 0), 0);
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_TRUE(LogCapture::InOneLine("Cfg: aid 0=======DeActive============="));
    EXPECT_TRUE(LogCapture::InOneLine("ActionURL: type - 2, ActionUrl Task NOT ACTIVE !!!!"));
    bool reported = false;
    for (const OssTestMsg &m : OSS_TestTranscript(kCallRow))
        if (m.event == EV_CALL_REG_FAIL) {
            RegReportStruct r{};
            std::memcpy(&r, m.data.data(), sizeof r);
            reported = r.SipInfo.aid == 0;
        }
    EXPECT_TRUE(reported);

    // Back on: a register start soon, and still one keep-alive stream.
    ASSERT_EQ(WebsSetCfgValue(271, "1", 0, 0), 0);
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_TRUE(LogCapture::InOneLine("Cfg: aid 0========ReActive================"));
    EXPECT_TRUE(LogCapture::InOneLine("SIP: =======aid 0========will register again============"));
    OSS_TestStepTicks(1500);
    ka = Ticks(EV_SIP_TIMER_KEEPALIVE, 0);
    // The clock goes from 3230 to 4730. The stream that was already running fires at 3200 + 1500 =
    // 4700; a second stream started by the activation would show up as a fourth entry.
    EXPECT_EQ(ka.back(), 4700u);
    EXPECT_EQ(ka.size(), 3u) << "a re-activation adds no second stream";
}

// An account on TCP or TLS starts registering once its own link is up
// (TCP 2, TLS 3), whatever the other link's state.
TEST_F(SipProTest, RegisterStartWaitsForTheAccountsLink)
{
    static int tcp, tls;
    // Each row names the account's own link, the other link and the state that counts as up for
    // the own one, so one body serves both transports.
    const struct {
        const char *transport;
        int *own, *other;
        int up;
    } rows[] = {{"1", &tcp, &tls, 2}, {"2", &tls, &tcp, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.transport);
        TearDown();
        SetUp();
        gSipProDouble.GetSipTcpConnectState = [](int) { return tcp; };
        gSipProDouble.GetTLSConnectState = [](int) { return tls; };
        gSipProDouble.RegStart = [](int, int) { return ++gRegStarts, -1; };
        PhoneAccount("15");
        ASSERT_EQ(WebsSetCfgValue(130, row.transport, 0, 0), 0);
        SaveCfg2Flash(0);
        *row.other = row.up == 2 ? 3 : 2; // up, had it been the account's link
        *row.own = row.up - 1;            // still connecting
        Start();
        // Goes past the register start at 1200 while the own link is one short of up: 1 for TCP, 2
        // for TLS. A 2 would be enough on TCP, so the TLS row also shows that the two scales are
        // kept apart.
        OSS_TestStepTicks(1250);
        EXPECT_EQ(gRegStarts, 0);
        EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 transport " + std::string(row.transport) + " state " +
                                          std::to_string(row.up - 1) + ", Wait SIP server Address"));
        *row.own = row.up;
        // The waiting account looks again within these 100 ticks, and exactly one start follows.
        OSS_TestStepTicks(100);
        EXPECT_EQ(gRegStarts, 1);
    }
}

TEST_F(SipProTest, KeepAliveIntervalOutsideItsRangeIsTwentySeconds)
{
    // One value below the range and one above it; both must fall back to the same interval.
    for (const char *v : {"3", "200"}) {
        SCOPED_TRACE(v);
        TearDown();
        SetUp();
        PhoneAccount(v);
        Start();
        OSS_TestStepTicks(3730);
        // The first keep-alive comes at 1700 as it does with 15 s, so the interval only shows in
        // the gap: 1700 + 2000 = 3700.
        EXPECT_EQ(Ticks(EV_SIP_TIMER_KEEPALIVE, 0), (std::vector<WORD32>{1700, 3700}));
    }
}

TEST_F(SipProTest, CallbackSlotsAndGetters)
{
    SipApi_CallBack(2, SipCallBackAccountActive);
    // An empty slot is allowed; registering the standard callbacks afterwards fills the two
    // account slots.
    SipApi_CallBack(0, nullptr);
    EXPECT_EQ(gSipCallBack[0], nullptr);
    EXPECT_EQ(SipApi_CallBackFuncReg(), 1);
    EXPECT_EQ(gSipCallBack[SIP_ACCOUNT_ACTIVE], &SipCallBackAccountActive);
    EXPECT_EQ(gSipCallBack[SIP_ACCOUNT_DEACTIVE], &SipCallBackAccountDeActive);
    // Before "SIPPro" exists a callback is only logged.
    SipCallBackAccountActive(0);
    EXPECT_TRUE(LogCapture::InOneLine("Cfg: aid 0========ReActive================"));

    AccountInfo[2].RegStatus = 1;
    AccountInfo[2].DND = 1;
    EXPECT_EQ(GetAccountRegStatus(2), 1);
    // An index outside the account table, here 8 and below -1, yields 0 and reads no entry.
    EXPECT_EQ(GetAccountRegStatus(8), 0);
    EXPECT_EQ(GetDNDStatus(-1), 0);
    EXPECT_EQ(GetDNDStatus(2), 1);

    char text[] = "Alpha BETA";
    // "Alpha " takes six characters, so the match lies at text + 6. The result points into the
    // caller's own buffer.
    EXPECT_EQ(StriStr(text, "beta"), text + 6);
    EXPECT_STREQ(text, "Alpha BETA") << "compares without writing";
    EXPECT_EQ(StriStr(text, "gamma"), nullptr);

    std::strcpy(AccountInfo[2].BUSY_CF_Number, "300");
    AccountInfo[2].CallForwardType = 0;
    char out[40] = "";
    // Type 2 copies the busy number out and also notes the type in the account. Type 3, for which
    // this test sets no number, is returned as well but leaves the noted type at 2.
    EXPECT_EQ(GetForwardInfo(2, out, 2), 2);
    EXPECT_STREQ(out, "300");
    EXPECT_EQ(AccountInfo[2].CallForwardType, 2);
    EXPECT_EQ(GetForwardInfo(2, out, 3), 3);
    EXPECT_EQ(AccountInfo[2].CallForwardType, 2);
}

// Every REGISTER refused at once (403): the supervision arms the
// re-register timer 20, 40, 80 and then 160 s after each failure.
TEST_F(SipProTest, FailedRegistrationsBackOff)
{
    PhoneAccount("15");
    // Stands in for the whole exchange: it builds the registrar's 403 and hands it to the real
    // policy before returning, so no REGISTER leaves and each failure falls on the tick of its
    // start.
    gSipProDouble.RegStart = [](int aid, int) {
        ++gRegStarts;
        vua_event_t *e = nullptr;
        vua_event_init(&e, VUA_REGISTRATION_FAILURE);
        e->aid = aid;
        const char text[] = "SIP/2.0 403 Forbidden\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
                            "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>;tag=b\r\n"
                            "Call-ID: r@192.0.2.20\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
        vsip_event_t *p = vsip_parse(text, sizeof text - 1);
        e->response = p->sip;
        // The parsed message now belongs to e. Clearing p->sip keeps vsip_event_free from
        // releasing it, and vua_event_free releases it later together with e; without this line it
        // would be freed twice.
        p->sip = nullptr;
        vsip_event_free(p);
        SipRegistrationPro(e);
        vua_event_free(e);
        return 0;
    };
    Start();
    // The sum of the first start, the waits of 20, 40, 80, 160 and 160 s, and 2 s to spare. The
    // repeated 160 s shows that the wait stops growing there.
    OSS_TestStepTicks(1200 + 2000 + 4000 + 8000 + 16000 + 16000 + 200);
    const std::vector<WORD32> rereg = Ticks(EV_SIP_TIMER_REREGISTER, 0);
    ASSERT_EQ(rereg.size(), 5u);
    const WORD32 want[] = {4000, 8000, 16000, 16000};
    for (size_t i = 1; i < rereg.size(); ++i) {
        const WORD32 gap = rereg[i] - rereg[i - 1];
        EXPECT_GE(gap, want[i - 1]) << i;
        // The timer is armed by the supervision, which runs every 25 ticks, so a wait may begin up
        // to 25 ticks after the failure. Five expiries plus the first start make the six RegStart
        // calls checked at the end.
        EXPECT_LE(gap, want[i - 1] + 25) << i << ": counted from the supervision tick";
    }
    EXPECT_GE(rereg[0], 1200u + 2000u);
    EXPECT_LE(rereg[0], 1200u + 2000u + 50u);
    EXPECT_EQ(gRegStarts, 6);
}

} // namespace

// With the scrambler selected, a scrambled request from the UDP service is
// answered scrambled; what a TCP or TLS link delivers (pos 0) is taken as
// it came.
TEST_F(SipProTest, ScrambledDatagramsOnlyFromTheUdpService)
{
    PhoneAccount("15");
    // Set after PhoneAccount, which loads the defaults into CfgBuffer and would undo it, and
    // before the process starts.
    std::memset(CfgBuffer.SpecialFeature, VOIP_SCRAMBLER_SELECTOR_1, sizeof CfgBuffer.SpecialFeature);
    Start();
    // The branch also forms the Call-ID, so each request is a new transaction and is not taken for
    // a repeat of the one before.
    auto options = [](const std::string &branch) {
        return "OPTIONS sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
               branch +
               "\r\nFrom: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: " + branch +
               "@192.0.2.10\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    };
    auto post = [](std::string text, int pos, bool scramble) {
        // Scrambles the text in place without changing its length, and before the header is added,
        // which itself stays plain.
        if (scramble)
            EncryptSipRtpPro(text.data(), static_cast<uint16_t>(text.size()), 0);
        std::vector<BYTE> msg(sizeof(UdpAppInfoStruc) + text.size());
        UdpAppInfoStruc head{};
        head.pos = pos;
        head.FromIpAddr = 0xC000020A;
        head.FromPort = 5060;
        head.MsgLen = static_cast<uint16_t>(text.size());
        std::memcpy(msg.data(), &head, sizeof head);
        std::memcpy(msg.data() + sizeof head, text.data(), text.size());
        {
            // The lock is held only for the clearing. Post waits for the process, and the process
            // needs gLock in both hooks, so holding it across Post would block both sides.
            std::lock_guard<std::mutex> g(gLock);
            gSends.clear();
        }
        Post(ReceiveSIPMsgEvent, msg.data(), static_cast<WORD16>(msg.size()));
        std::lock_guard<std::mutex> g(gLock);
        std::vector<std::string> out;
        for (std::string s : gSends) {
            s = s.substr(s.find(' ') + 1);
            // The same call that scrambles also restores the text, so a first line that reads
            // properly here left the phone scrambled. That holds for t2 as well, whose request
            // came in plain.
            EncryptSipRtpPro(s.data(), static_cast<uint16_t>(s.size()), 0);
            out.push_back(s.substr(0, s.find("\r\n")));
        }
        return out;
    };
    EXPECT_EQ(post(options("u1"), 1, true), std::vector<std::string>{"SIP/2.0 200 OK"});
    // Scrambled text on pos 0 is not restored, so it does not parse as a request and gets no
    // answer.
    EXPECT_TRUE(post(options("t1"), 0, true).empty());
    EXPECT_EQ(post(options("t2"), 0, false), std::vector<std::string>{"SIP/2.0 200 OK"});
}

// The wait after a do-not-disturb code is timer 7: the process takes other
// messages meanwhile and hands the expiry to the feature-code part 2 s on.
TEST_F(SipProTest, FeatureCodeWaitIsATimer)
{
    static std::vector<WORD32> fired;
    fired.clear();
    // Replaces the call set-up by the bare wait: 200 ticks on timer 7 with 3 as its extra, the
    // value the expiry must hand back.
    gSipProDouble.CallSetup = [](CS_P_SETUP_Struct *) { EXTRA_SET_TIMER(200, 7, 3); };
    gSipProDouble.FeatureCodeTimer = [](WORD32 extra) { fired.push_back(extra); };
    Start();
    CS_P_SETUP_Struct setup{};
    Post(EV_SIP_CALL_SETUP, &setup, sizeof setup);
    OSS_TestStepTicks(100);
    // Sent halfway through the wait. Its log line proves that the process is not blocked, and the
    // still empty fired that the wait is not cut short.
    PostAid(EV_SIP_ACCOUNT_ACTIVE, 1);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 1========ReActive================"));
    EXPECT_TRUE(fired.empty());
    OSS_TestStepTicks(100);
    EXPECT_EQ(fired, std::vector<WORD32>{3});
    EXPECT_EQ(Count(EV_SIP_TIMER_FEATURE), 1u);
}
