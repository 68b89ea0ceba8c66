// Registration policy and the core's periodic work on the stack's clock:
// REGISTERs are recorded as the core sends them and answered from the
// test as a registrar would.
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_register.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"
#include "support/log_capture.h"

namespace
{

// A registration report to call control, cut down to the message id and the account it concerns.
struct CcRec {
    uint16_t id;
    int aid;
};
std::vector<CcRec> gCc;

// Plays the registrar. RegStart makes the core write a REGISTER into sent, Registers collects it,
// Answer or Challenge builds the reply from its headers and feeds it back, and the policy's
// reports to call control end up in gCc.
class Registration : public VuaFixture
{
  protected:
    LogCapture log_;
    // The keys are read during the base class SetUp, so a derived class must fill extra_ before
    // calling it. extra_ comes last in the list, after the account's common keys.
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override
    {
        std::vector<std::pair<uint16_t, const char *>> k = {
            {31, "1"}, {32, "60"}, {34, "secret"}, {36, "100"}, {40, "5060"}};
        for (const auto &e : extra_)
            k.push_back(e);
        return k;
    }
    void SetUp() override
    {
        VuaFixture::SetUp();
        gCc.clear();
        gSipTuHooks.Send = [](const char *to, uint16_t id, const void *d, uint16_t n) {
            // Messages to other receivers, and those too short to hold a RegReportStruct, are
            // passed over, so the copy below never reads beyond the data.
            if (std::strcmp(to, "CallCtlPro") == 0 && n >= sizeof(RegReportStruct)) {
                RegReportStruct r{};
                std::memcpy(&r, d, sizeof r);
                gCc.push_back({id, r.SipInfo.aid});
            }
            return 0;
        };
        LogCapture::Clear();
    }
    void TearDown() override
    {
        gSipTuHooks.Send = nullptr;
        VuaFixture::TearDown();
    }
    // The REGISTERs sent since the last call.
    std::vector<std::string> Registers()
    {
        // Runs the stack several times so that work queued by one pass can still go out in the
        // next. Everything in sent is thrown away afterwards, including requests other than
        // REGISTER.
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        std::vector<std::string> out;
        for (const std::string &s : sent)
            if (s.rfind("REGISTER ", 0) == 0)
                out.push_back(s);
        sent.clear();
        return out;
    }
    // The registrar's answer to a REGISTER.
    void Answer(const std::string &reg, int status, const std::string &reason, const std::string &extra = "")
    {
        std::string a = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        // Via, Call-ID and CSeq come back unchanged so that the stack can match the answer to its
        // transaction. To gains the tag a registrar adds.
        for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
            a += std::string(h) + ": " + Header(reg, h) + (std::strcmp(h, "To") == 0 ? ";tag=reg1" : "") +
                 "\r\n";
        a += extra + "Content-Length: 0\r\n\r\n";
        Feed(a, 3);
    }
    // Each challenge carries a new nonce, n1, n2 and so on, so a test can tell which one the
    // credentials answer.
    void Challenge(const std::string &reg)
    {
        Answer(reg, 401, "Unauthorized",
               "WWW-Authenticate: Digest realm=\"192.0.2.10\", nonce=\"n" + std::to_string(nonce_++) +
                   "\", qop=\"auth\"\r\n");
    }
    // Counts reports by id for all accounts together.
    int Count(uint16_t id) const
    {
        return static_cast<int>(
            std::count_if(gCc.begin(), gCc.end(), [&](const CcRec &r) { return r.id == id; }));
    }
    std::vector<std::pair<uint16_t, const char *>> extra_;
    int nonce_ = 1;
};

TEST_F(Registration, ChallengeAnswerAndUnregister)
{
    ASSERT_EQ(RegStart(0, 0), 0);
    std::vector<std::string> r = Registers();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, r[0].find("\r\n")), "REGISTER sip:192.0.2.10:5060 SIP/2.0");
    EXPECT_EQ(Header(r[0], "CSeq"), "1 REGISTER");
    EXPECT_EQ(Header(r[0], "Expires"), "3600");
    EXPECT_EQ(Header(r[0], "Authorization"), "");
    Challenge(r[0]);
    std::vector<std::string> r2 = Registers();
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(Header(r2[0], "CSeq"), "2 REGISTER");
    // The same Call-ID and From with a higher CSeq mark the second REGISTER as part of the same
    // registration, not a new one.
    EXPECT_EQ(Header(r2[0], "Call-ID"), Header(r[0], "Call-ID"));
    EXPECT_EQ(Header(r2[0], "From"), Header(r[0], "From"));
    EXPECT_NE(Header(r2[0], "Authorization").find("nonce=\"n1\""), std::string::npos);
    Answer(r2[0], 200, "OK", "Contact: <sip:100@192.0.2.20:5060;transport=UDP>;expires=3600\r\n");
    EXPECT_EQ(Count(EV_CALL_REG_OK), 1);
    RegSupervise(0);
    EXPECT_EQ(Count(EV_CALL_REG_OK), 2) << "the success rule and the supervision";
    EXPECT_TRUE(LogCapture::InOneLine("SIP: account 0 reg success\n"));

    // Unregister: the same REGISTER with Expires 0 and CSeq one higher.
    ASSERT_EQ(vua_register_remove(regparam[0].regid), 0);
    ASSERT_EQ(vua_register_send_register(regparam[0].regid, nullptr), 0);
    std::vector<std::string> u = Registers();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(Header(u[0], "Expires"), "0");
    EXPECT_EQ(Header(u[0], "CSeq"), "3 REGISTER");
    EXPECT_EQ(Header(u[0], "Contact"), Header(r[0], "Contact"));
    EXPECT_EQ(Header(u[0], "Authorization"), "") << "only the new challenge's credentials";
}

// Registered at second 5000 (the second REGISTER's transaction) with a
// period of 3600 s.
class Registered : public Registration
{
  protected:
    // Brings account 0 to the registered state with two REGISTERs, CSeq 1 and 2, so the next one
    // sent is 3. With policy false the registration policy is taken out and the function stops
    // after the first REGISTER, which the test then answers itself.
    void Register(bool policy = true)
    {
        if (!policy)
            gSipTuDouble.SipRegistrationPro = nullptr;
        ASSERT_EQ(RegStart(0, 0), 0);
        std::vector<std::string> r = Registers();
        ASSERT_EQ(r.size(), 1u);
        first_ = r[0];
        if (!policy)
            return;
        Challenge(r[0]);
        r = Registers();
        ASSERT_EQ(r.size(), 1u);
        Answer(r[0], 200, "OK", "Contact: <sip:100@192.0.2.20:5060;transport=UDP>;expires=3600\r\n");
        sent.clear();
    }
    // REGISTERs sent when the clock is at base + age (one stack pass each).
    std::vector<std::string> At(long age)
    {
        // Sets the clock outright instead of moving it on, so ages are always counted from second
        // 5000. Registers makes three passes, but the periodic action works once a second, so they
        // count as one.
        now.tv_sec = 5000 + age;
        return Registers();
    }
    // Looks the record up anew each time, since a new register start can replace it and leave an
    // older pointer dangling.
    vua_reg_t *Reg() { return vua_reg_find(regparam[0].regid); }
    std::string first_;
};

TEST_F(Registered, RefreshAndRetryAges)
{
    // Period 3600: resent once the last transaction is more than 3568 s old.
    Register();
    // 3568 is 3600 - 32, the last silent age. 3521 is the edge of the prefer-primary window, which
    // must have no effect while the account is on its primary server.
    for (long age : {60L, 1800L, 3521L, 3568L})
        EXPECT_TRUE(At(age).empty()) << age;
    std::vector<std::string> r = At(3569);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Header(r[0], "CSeq"), "3 REGISTER");
    EXPECT_EQ(Header(r[0], "Call-ID"), Header(first_, "Call-ID"));
}

TEST_F(Registered, ShortPeriodRefreshedAtHalfItsLength)
{
    Register();
    // Shortened directly in the record. Taking 32 s off 20 would give a negative age, so half the
    // period counts instead: nothing at 9, a resend at 10.
    Reg()->r_reg_period = 20;
    EXPECT_TRUE(At(9).empty());
    std::vector<std::string> r = At(10);
    ASSERT_EQ(r.size(), 1u);
    Answer(r[0], 200, "OK");
    // The age restarts with the REGISTER sent at 10, so the next one is due at 20 and not at 19.
    EXPECT_TRUE(At(19).empty());
    EXPECT_EQ(At(20).size(), 1u) << "every 10 s";
}

TEST_F(Registered, ChallengeRetriedOnlyWithin119Seconds)
{
    // The policy left out: only the core's periodic action resends.
    Register(false);
    Challenge(first_);
    EXPECT_TRUE(At(0).empty()) << "a second run within the same second does nothing";
    std::vector<std::string> r = At(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(Header(r[0], "Authorization"), "");
    // Challenged again: r_retry stops the resends after six.
    int resends = 1;
    for (long t = 2; t < 30; ++t) {
        Challenge(r.back());
        std::vector<std::string> more = At(t);
        if (more.empty())
            break;
        r = more;
        ++resends;
    }
    EXPECT_EQ(resends, 6);
    // A non-2xx older than 120 s is resent plainly.
    const long last = static_cast<long>(Reg()->r_last_tr->birth_time) - 5000;
    EXPECT_TRUE(At(last + 120).empty());
    EXPECT_EQ(At(last + 121).size(), 1u);
}

TEST_F(Registered, PreferPrimaryWindowOnAFailoverServer)
{
    Register();
    // Puts the account on its failover server by setting the flags directly, without playing a
    // switch, and asks for the primary to be preferred.
    AccountInfo[0].PrimaryOrFailover = 1;
    GetFailoverSSAddrFlag[0] = 1;
    CfgBuffer.PreferPrimaryServer[0] = 1;
    // With a period of 3600 s the window opens after 3600 - 79 = 3521, so 3521 is still silent and
    // 3522 starts over, well before the ordinary refresh at 3569.
    EXPECT_TRUE(At(3521).empty());
    LogCapture::Clear();
    std::vector<std::string> r = At(3522);
    ASSERT_EQ(r.size(), 1u) << "back to the primary at period - 79";
    EXPECT_EQ(r[0].substr(0, r[0].find("\r\n")), "REGISTER sip:192.0.2.10:5060 SIP/2.0");
    EXPECT_EQ(Header(r[0], "CSeq"), "1 REGISTER") << "a new registration record";
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0 Reg Start..."));
    EXPECT_EQ(AccountInfo[0].PrimaryOrFailover, 0);
    // The flag is a global, so it is put back for the tests that follow.
    GetFailoverSSAddrFlag[0] = 0;
}

TEST_F(Registered, RegisterStartsKeepOneCredentialRecord)
{
    Register();
    // Every start supplies the account's credentials again. They must replace the stored record,
    // or the list counted below would grow by one with each start.
    for (int i = 0; i < 100; ++i)
        RegStart(0, 0);
    int n = 0;
    for (jauthinfo_t *a = vua.authinfos; a; a = a->next)
        ++n;
    EXPECT_EQ(n, 1);
}

TEST_F(Registration, AnswersOfTheRegistrar)
{
    struct Row {
        const char *name;
        int status;
        const char *reason, *extra;
        // resends counts REGISTERs that leave at once after the answer. All rows expect 0, because
        // a later try belongs to the supervision or the periodic refresh.
        int resends, failures; // REGISTERs after it, 798s
    } rows[] = {
        {"forbidden", 403, "Forbidden", "", 0, 1},
        {"server error", 503, "Service Unavailable", "", 0, 1},
        {"interval too brief", 423, "Interval Too Brief", "Min-Expires: 7200\r\n", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        gCc.clear();
        // Drops the registration of the row before, so each row starts with a single new REGISTER.
        // The 423 row has to stay last: the check after the loop works on the record it leaves
        // behind.
        ReleaseRegister(0);
        ASSERT_EQ(RegStart(0, 0), 0);
        std::vector<std::string> r = Registers();
        ASSERT_EQ(r.size(), 1u);
        Answer(r[0], row.status, row.reason, row.extra);
        EXPECT_EQ(Registers().size(), static_cast<size_t>(row.resends));
        EXPECT_EQ(Count(EV_CALL_REG_FAIL), row.failures);
    }
    // The 423: the next REGISTER (the core's refresh, 2 s on) asks for 7200.
    EXPECT_TRUE(LogCapture::InOneLine("SIP: update reg period to 7200\n"));
    // Two seconds let the periodic action run again; it sends the REGISTER with the raised period,
    // without any failure having been reported.
    now.tv_sec += 2;
    std::vector<std::string> r = Registers();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Header(r[0], "Expires"), "7200");
}

TEST_F(Registration, WrongPasswordFailsOnceAfterOneCredentialResend)
{
    regparam[0].FailCount = 1; // as at start
    ASSERT_EQ(RegStart(0, 0), 0);
    std::vector<std::string> r = Registers();
    Challenge(r[0]);
    r = Registers();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(Header(r[0], "Authorization"), "");
    // A second challenge to a request that already carried credentials means they were refused.
    // The policy must give up here, with one failure report, and not answer nonce after nonce.
    Challenge(r[0]);
    EXPECT_TRUE(Registers().empty());
    EXPECT_EQ(Count(EV_CALL_REG_FAIL), 1);
    // The count goes from 1 to 2. Together with the interval it shows that one refused password
    // counts as one failure, although two challenges came in.
    EXPECT_EQ(regparam[0].FailCount, 2);
    EXPECT_EQ(regparam[0].ReRegInterval, 1);
    EXPECT_EQ(vua.j_reg, nullptr) << "the failed registration is released";
    EXPECT_EQ(vua.authinfos, nullptr);
}

// The same account with one more key and a very long period. Key 32 appears twice in the list, and
// the later entry is the one that counts.
class SpecialAccount : public Registration
{
  protected:
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override
    {
        auto k = Registration::ExtraKeys();
        k.push_back({198, "102"});
        k.push_back({32, "65000"});
        return k;
    }
};

TEST_F(SpecialAccount, MacHeaderAndLongestPeriod)
{
    // Mixed case and colons on purpose: the header must carry the twelve digits in lower case
    // without separators.
    gCfgNetworkHooks.GetNetIfEthaddr = [](char *b) {
        std::strcpy(b, "0A:1b:2C:3d:4E:5f");
        return 0;
    };
    ASSERT_EQ(RegStart(0, 0), 0);
    std::vector<std::string> r = Registers();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Header(r[0], "Mac"), "0a1b2c3d4e5f");
    // 60 in key 32 gives 3600 s, so 65000 would come to 3900000 s. The test expects 3888000, which
    // is 45 days.
    EXPECT_EQ(Header(r[0], "Expires"), "3888000");
    gCfgNetworkHooks.GetNetIfEthaddr = nullptr;
}

TEST_F(Registration, FailoverCycleWhenTheRegistrarNeverAnswers)
{
    std::strcpy(CfgBuffer.FailoverServer[0], "192.0.2.11");
    GetFailoverSSAddrFlag[0] = 1; // as the resolver leaves it
    ASSERT_EQ(RegStart(0, 0), 0);
    ASSERT_EQ(Registers().size(), 1u);
    // No answer: the stack's time-out (64 T1) ends the transaction.
    for (int s = 0; s < 70 && sent.empty(); ++s) {
        now.tv_sec += 1;
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        for (auto it = sent.begin(); it != sent.end();)
            it = Header(*it, "CSeq") == "1 REGISTER" && it->find("192.0.2.11") == std::string::npos
                     ? sent.erase(it)
                     : it + 1; // retransmissions of the first
    }
    std::string log;
    for (const std::string &l : LogCapture::Lines())
        log += l;
    ASSERT_EQ(sent.size(), 1u) << log;
    EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\n")), "REGISTER sip:192.0.2.11:5060 SIP/2.0");
    EXPECT_TRUE(LogCapture::InOneLine("SipProc:0===enter SIP_REGISTRATION_FAILURE ========\r\n"));
    const std::vector<std::string> lines = LogCapture::Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        // The log line holds a number that changes with the source, hence a pattern instead of a
        // plain text search.
        return std::regex_search(l, std::regex("^SIP:[0-9]+==aid:0==Switch To FailOver Server 1===\r\n"));
    }));
    EXPECT_EQ(AccountInfo[0].PrimaryOrFailover, 1);
    EXPECT_EQ(regparam[0].NeedReReg, 0) << "no back-off for a switch";
    GetFailoverSSAddrFlag[0] = 0;
}

// A TCP account registered on its link: the link rebuilt (a new local
// port, or the same one after a check saw it down) registers again at
// once, on the new link; a link that stays up or stays down does not.
class OverTcp : public Registered
{
  protected:
    static inline int state = 2;
    void SetUp() override
    {
        // Filled before the base SetUp, which reads the keys; set later, the account would stay on
        // UDP.
        extra_ = {{130, "1"}};
        Registered::SetUp();
        state = 2;
        gSipProDouble.GetSipTcpConnectState = [](int) { return state; };
        // Puts what goes out on the link into the same sent list as the datagrams, so Registers
        // and Answer work unchanged.
        gSipProDouble.SipTcpSendMsg = [](int, const char *text, int len) {
            sent.emplace_back(text, static_cast<size_t>(len));
            return 0;
        };
        // The port the first registration goes out from. Each case below is measured against the
        // port left by the one before.
        AccountInfo[0].LocalSipPort = 40000;
    }
    // One supervision tick, then the REGISTERs it sent.
    std::vector<std::string> Tick()
    {
        RegSupervise(0);
        return Registers();
    }
};

TEST_F(OverTcp, RebuiltLinkRegistersAgainAtOnce)
{
    Register();
    EXPECT_TRUE(Tick().empty()) << "the link the registration went out on";
    // The cases build on each other: the port goes from 40000 to 40002, stays at 40002 while the
    // link drops, then moves to 40004. Changing their order would turn the second case into a
    // plain port change.
    const struct {
        const char *name;
        std::vector<int> states; // of the checks while the link is rebuilt
        uint16_t port;
    } cases[] = {
        {"a new local port", {}, 40002},
        {"down, then up on the same port", {0}, 40002},
        {"connecting, then up on a new port", {0, 1}, 40004},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int s : c.states) {
            state = s;
            // This tick also lets the supervision see the link down. With an unchanged port that
            // is the only sign of a rebuild.
            EXPECT_TRUE(Tick().empty()) << "nothing while the link is down";
        }
        state = 2;
        AccountInfo[0].LocalSipPort = c.port;
        std::vector<std::string> r = Tick();
        ASSERT_EQ(r.size(), 1u);
        const std::string port = ":" + std::to_string(c.port);
        // Via and Contact must both name the new port, since the registrar would otherwise keep
        // sending to the link that is gone.
        EXPECT_NE(Header(r[0], "Via").find("TCP 192.0.2.20" + port), std::string::npos)
            << Header(r[0], "Via");
        EXPECT_NE(Header(r[0], "Contact").find(port + ";transport=TCP"), std::string::npos)
            << Header(r[0], "Contact");
        EXPECT_TRUE(LogCapture::InOneLine("link rebuilt (local port " + std::to_string(c.port) +
                                          "), register again"));
        // Completes the registration over the new link, so that the next case again starts from a
        // registered account.
        Challenge(r[0]);
        r = Registers();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(Header(r[0], "Authorization").find("Digest username=\"100\""), std::string::npos);
        Answer(r[0], 200, "OK", "Contact: <sip:100@192.0.2.20" + port + ";transport=TCP>;expires=3600\r\n");
        EXPECT_TRUE(Tick().empty()) << "once per rebuilt link";
    }
}

} // namespace
