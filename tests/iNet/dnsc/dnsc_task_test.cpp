// The name-service task against a scripted name server: which lookups each
// slot kind makes, where the results go, the fall-backs, the choice of DNS
// server, the TTL count-down, and the clock it sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "iNet/dnsc/dns_peer.h"
#include "iNet/dnsc/task/dnsc_task.h"
#include "iNet/dnsc/resolv.h"
#include "support/log_capture.h"

using namespace dnspeer;

namespace
{

int gClockSets = 0;

// Runs the task's code in the test's own thread, either a whole cycle at a time or one slot
// through Fsm, while the peer answers from its thread. SetUp leaves one active account with the
// server name sip.test and the first DNS server on loopback. A test calls Serve before any lookup,
// since that creates the peer and points the resolver at its port.
class NameTask : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        CfgStoreResetForTest();
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_2LINE_A;
        p.isPhone = 1;
        p.aidNums = 2;
        p.phyChnNums = 1;
        BuildProfileSetForTest(p);
        CfgBuffer.AccountActive[0] = 1;
        CfgCopyText(CfgBuffer.SipUserID[0], "100");
        CfgCopyText(CfgBuffer.SIPServer[0], "sip.test");
        UpdateAccountInfo();
        std::memset(&TervaloCfg, 0, sizeof TervaloCfg);
        SetDns(1, "127.0.0.1");
        DNSC_Mem_Ini();
        LogCapture::Clear();
        // The hooks are global: the old ones are kept for TearDown, and all are cleared so that
        // only the one set below can run.
        saved_ = g_OssTimeHooks;
        g_OssTimeHooks = {};
        gClockSets = 0;
        // The clock service's first question: counts the settings, sets none.
        g_OssTimeHooks.dateSetByHand = [] {
            gClockSets++;
            return 1;
        };
    }
    void TearDown() override
    {
        // The task stops first, while the hooks, the port and the peer it works with are still in
        // place.
        DnscTaskStop();
        g_OssTimeHooks = saved_;
        resolvSetPortForTest(0);
        resolvInit("", "", nullptr);
        peer_.reset();
        std::memset(&TervaloCfg, 0, sizeof TervaloCfg);
        BuildProfileResetForTest();
        CfgStoreResetForTest();
    }
    void Serve(Handler h)
    {
        peer_ = std::make_unique<Server>(std::move(h));
        resolvSetPortForTest(peer_->port());
    }
    static void SetDns(int n, const char *dotted)
    {
        std::uint32_t a = 0;
        if (dotted[0] != '\0')
            a = ntohl(inet_addr(dotted));
        if (n == 1) {
            TervaloCfg.dwDNSAddr1 = a;
            CfgCopyText(TervaloCfg.DNSAddr1, dotted);
        } else {
            TervaloCfg.dwDNSAddr2 = a;
            CfgCopyText(TervaloCfg.DNSAddr2, dotted);
        }
    }
    std::vector<std::string> Asked()
    {
        std::vector<std::string> out;
        // Any type other than 35 and 33 is shown as "a". The peer must exist, so Serve comes
        // first.
        for (const Query &q : peer_->queries())
            out.push_back(std::string(q.type == 35 ? "naptr " : q.type == 33 ? "srv " : "a ") + q.name);
        return out;
    }
    int Fsm(int slot) { return DNSC_FSM_Pro(slot, buf_, sizeof buf_); }
    static int Logged(const char *text) { return static_cast<int>(LogCapture::Count(text)); }

    std::unique_ptr<Server> peer_;
    OssTimeHooks saved_{};
    alignas(dnsc::hostent) char buf_[RESOLV_HOST_BUF];
};

// A single reply, without a pause and from the port that was asked.
std::vector<Reply> One(const Query &q, std::vector<Record> r, int rcode = 0)
{
    return {{Answer(q, r, rcode)}};
}

TEST_F(NameTask, SipServerWithSrvSettingTakesTheFirstTargetAndItsPort)
{
    CfgBuffer.UseDnsSrvFlag[0] = 1;
    Serve([](const Query &q) {
        // The priorities decide the roles checked below: 10 makes a.test the main server, 20 makes
        // b.test the one to fail over to.
        if (q.type == 33)
            return One(q, {Srv(q.name, 10, 1, 5061, "a.test"), Srv(q.name, 20, 1, 5062, "b.test")});
        return One(q, {A(q.name, q.name == "a.test" ? "192.0.2.21" : "192.0.2.22", 300)});
    });
    char name[] = "sip.test";
    ReqResolveSSDomain(0, name);
    ASSERT_EQ(DnscTaskStart(), 0);
    DnscTaskCycle();
    EXPECT_EQ(Asked(), (std::vector<std::string>{"srv _sip._udp.sip.test", "a a.test", "a b.test"}));
    const AccountInfoStruct &a = AccountInfo[0];
    EXPECT_EQ(a.wSSIPAddr, 0xC0000215u);
    EXPECT_STREQ(a.SSIP, "192.0.2.21");
    EXPECT_EQ(a.SSSipPort_Send, 5061);
    EXPECT_EQ(a.wSSIPAddr_Fail, 0xC0000216u);
    EXPECT_EQ(a.SSSipPort_Send_fail, 5062);
    EXPECT_EQ(GetSipServerAddrFlag[0].load(), 1);
    // The 300 comes from the address records; the SRV records carry the default of 3600.
    EXPECT_EQ(DnsTTL[3], 300u);
    EXPECT_STREQ(DNS_SRV_HOSTAB[0], "a.test");
}

TEST_F(NameTask, NaptrPicksTheLowestOrderThenTheLowestPreference)
{
    // The first two cases list the winner second, so taking the first record would fail: order 10
    // beats 20, then preference 3 beats 7. In the third, flag "a" leads straight to an address
    // lookup without SRV. The services map to transports: SIP+D2U to 0, SIP+D2T to 1, SIPS+D2T to
    // 2.
    struct Case {
        std::vector<Record> records;
        const char *next; // the lookup that follows
        int transport;
    } cases[] = {
        {{Naptr("sip.test", 20, 5, "s", "SIP+D2T", "_sip._tcp.t20.test"),
          Naptr("sip.test", 10, 5, "s", "SIP+D2U", "_sip._udp.t10.test")},
         "srv _sip._udp.t10.test",
         0},
        {{Naptr("sip.test", 10, 7, "s", "SIP+D2U", "_sip._udp.p7.test"),
          Naptr("sip.test", 10, 3, "s", "SIPS+D2T", "_sips._tcp.p3.test")},
         "srv _sips._tcp.p3.test",
         2},
        {{Naptr("sip.test", 10, 1, "a", "SIP+D2T", "host.test")}, "a host.test", 1},
    };
    CfgBuffer.UseDnsSrvFlag[0] = 2;
    // The handler reads this through a reference, so one peer serves all the cases. It is changed
    // between lookups, when no query is waiting.
    const Case *current = nullptr;
    Serve([&current](const Query &q) {
        if (q.type == 35)
            return One(q, current->records);
        if (q.type == 33)
            return One(q, {Srv(q.name, 1, 1, 5070, "host.test")});
        return One(q, {A(q.name, "192.0.2.30")});
    });
    ASSERT_EQ(DnscTaskStart(), 0);
    for (const Case &c : cases) {
        current = &c;
        // The peer's list grows over all the cases, so each one looks only at what was added after
        // this mark.
        const std::size_t before = peer_->queries().size();
        char name[] = "sip.test";
        ReqResolveSSDomain(0, name);
        ASSERT_EQ(Fsm(3), 0) << c.next;
        const std::vector<std::string> asked = Asked();
        ASSERT_GE(asked.size(), before + 2) << c.next;
        EXPECT_EQ(asked[before], "naptr sip.test");
        EXPECT_EQ(asked[before + 1], c.next);
        EXPECT_EQ(AccountInfo[0].TransportType, c.transport) << c.next;
        EXPECT_EQ(AccountInfo[0].wSSIPAddr, 0xC000021Eu);
        // Resolved for good, until a new request.
        EXPECT_EQ(Fsm(3), 0);
        EXPECT_EQ(peer_->queries().size(), asked.size());
    }
}

TEST_F(NameTask, SixFailuresInARowFallBackToTheNextStageWithThePlainName)
{
    CfgBuffer.UseDnsSrvFlag[0] = 2;
    // Both servers are the same loopback address, so every switch still reaches the peer.
    SetDns(2, "127.0.0.1");
    Serve([](const Query &q) {
        if (q.type == 1)
            return One(q, {A(q.name, "192.0.2.31")});
        return One(q, {}, 3);
    });
    char name[] = "sip.test";
    ReqResolveSSDomain(0, name);
    ASSERT_EQ(DnscTaskStart(), 0);
    // Each call asks for NAPTR once and fails. The sixth goes on to SRV within the same call,
    // which makes seven queries from six calls, the last for the plain name without a service
    // prefix.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(Fsm(3), -1) << i;
    std::vector<std::string> expect(6, "naptr sip.test");
    expect.push_back("srv sip.test");
    EXPECT_EQ(Asked(), expect);
    EXPECT_EQ(Logged("DNSC: switch to DNS_2!\n") + Logged("DNSC: switch to DNS_1!\n"), 6);
    // SRV failed once in the loop above, so these four calls bring it to five, and the next call
    // makes the sixth.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Fsm(3), -1) << i;
    EXPECT_EQ(Fsm(3), 0); // sixth SRV failure: the address of the plain name
    EXPECT_EQ(Asked().back(), "a sip.test");
    EXPECT_EQ(AccountInfo[0].wSSIPAddr, 0xC000021Fu);
    // A new request starts again with NAPTR.
    ReqResolveSSDomain(0, name);
    Fsm(3);
    EXPECT_EQ(Asked().back(), "naptr sip.test");
}

TEST_F(NameTask, OnlyTheSecondDnsServerIsChosenAndKept)
{
    SetDns(1, "");
    SetDns(2, "127.0.0.1");
    // Every lookup fails, which would bring a switch if there were another server. With the first
    // one empty, the choice must stay at 2 and no switch may be logged.
    Serve([](const Query &q) { return One(q, {}, 3); });
    char name[] = "fo.test";
    ReqResolveFailOverSSDomain(0, name);
    ASSERT_EQ(DnscTaskStart(), 0);
    EXPECT_EQ(CurrentDNSNo, 2);
    EXPECT_STREQ(CurrentDNSAddr, "127.0.0.1");
    EXPECT_EQ(Fsm(7), -1);
    EXPECT_EQ(CurrentDNSNo, 2);
    EXPECT_EQ(Logged("DNSC: resolv(Domain fo.test, DNS 127.0.0.1) fail\n"), 1);
    EXPECT_EQ(Logged("switch to"), 0);
}

TEST_F(NameTask, ATtlOf300IsResolvedAgainAtThe59thPass)
{
    Serve([](const Query &q) { return One(q, {A(q.name, "192.0.2.32", 300)}); });
    char name[] = "fo.test";
    ReqResolveFailOverSSDomain(0, name);
    ASSERT_EQ(DnscTaskStart(), 0);
    DnscTaskCycle(); // the first cycle passes the slots
    ASSERT_EQ(peer_->queries().size(), 1u);
    EXPECT_EQ(GetFailoverSSAddrFlag[0].load(), 1);
    EXPECT_EQ(wFailOverSSIPAddr[0], 0xC0000220u);
    // A pass is five cycles and takes 5 off the TTL: 58 passes turn 300 into 10. The query count
    // shows that nothing was asked meanwhile; the next pass brings the second query.
    for (int pass = 1; pass <= 58; pass++)
        for (int c = 0; c < 5; c++)
            DnscTaskCycle();
    EXPECT_EQ(DnsTTL[7], 10u);
    EXPECT_EQ(peer_->queries().size(), 1u);
    for (int c = 0; c < 5; c++)
        DnscTaskCycle();
    EXPECT_EQ(peer_->queries().size(), 2u);
}

TEST_F(NameTask, ClockIsSetAtStartOnZoneChangeAndOnRequestOnceTheServerIsKnown)
{
    // Gives each zone index its own value, 600 for 0 and 780 for 3, so the change of TimeZone
    // below makes a real difference.
    gCfgAccessServices.IndexTransTimeZone = [](uint32_t i) { return uint16_t(600 + i * 60); };
    CfgCopyText(TervaloCfg.SNTPSDomain, "ntp.test");
    Serve([](const Query &q) { return One(q, {A(q.name, "192.0.2.40")}); });
    ASSERT_EQ(DnscTaskStart(), 0);
    // Starting the task does not resolve the time server; that takes the first cycle.
    EXPECT_EQ(GetSNTPSAddrSuccess.load(), 0);
    DnscTaskCycle(); // slot 2 resolves, and the clock follows in the same cycle
    EXPECT_EQ(TervaloCfg.dwSNTPSAddr, 0xC0000228u);
    EXPECT_STREQ(TervaloCfg.SNTPSAddr, "192.0.2.40");
    EXPECT_EQ(gClockSets, 1);
    DnscTaskCycle();
    EXPECT_EQ(gClockSets, 1);
    CfgBuffer.TimeZone = 3;
    DnscTaskCycle();
    EXPECT_EQ(gClockSets, 2);
    // The request gets two cycles to take effect, and the count must rise by exactly one.
    ReqReFreshNTPTime();
    DnscTaskCycle();
    DnscTaskCycle();
    EXPECT_EQ(gClockSets, 3);
    // With no change and no request, the clock is still set once more within these 119 cycles.
    for (int c = 0; c < 119; c++)
        DnscTaskCycle();
    EXPECT_EQ(gClockSets, 4);
    // The hook is global, so it is cleared here to keep later tests from seeing this zone table.
    gCfgAccessServices.IndexTransTimeZone = nullptr;
}

} // namespace
