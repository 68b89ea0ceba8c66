// Resolver against a scripted name server on loopback: what is asked, what
// is accepted, how answers fill the result, and the status codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iNet/dnsc/dns_peer.h"
#include "iNet/dnsc/resolv.h"

using namespace dnspeer;

namespace
{

// Index i must be below Count. The four bytes are already in network order, as inet_ntoa wants
// them, and its static buffer is copied into the returned string.
std::string Addr(const dnsc::hostent *h, int i)
{
    in_addr a;
    std::memcpy(&a, h->h_addr_list[i], 4);
    return inet_ntoa(a);
}

int Count(char **list)
{
    int n = 0;
    while (list[n] != nullptr)
        n++;
    return n;
}

// Each test starts its own peer with a handler and then calls the resolver directly. Port, hooks
// and server settings are global, so TearDown puts back neutral values for the next test. The
// handler runs on the peer's thread, which is why locals that change during a test are atomic.
class Resolver : public ::testing::Test
{
  protected:
    void Start(Handler h)
    {
        peer_ = std::make_unique<Server>(std::move(h));
        // The peer reports port 0 when it found no port free for both UDP and TCP.
        ASSERT_NE(peer_->port(), 0);
        resolvSetPortForTest(peer_->port());
        // The host table's DNS lookups, as the program wires them.
        gResolvHooks = ResolvHooks{
            .hostLibDnsGetByName = resolvHostLibGetByName,
            .hostLibDnsGetByAddr = resolvHostLibGetByAddr,
        };
        ASSERT_EQ(resolvInit("127.0.0.1", "", nullptr), 0);
        dnsc::_res.retrans = 1; // failing lookups end after a second
        dnsc::_res.retry = 1;
    }
    void TearDown() override
    {
        // The server first: its handler may name the test's own locals.
        peer_.reset();
        resolvSetPortForTest(0);
        resolvInit("", "", nullptr); // no server
        gResolvHooks = ResolvHooks{};
    }
    // Every call gets the same buffer, so a result must be read before the next lookup.
    dnsc::hostent *Get(const char *name) { return resolvGetHostByName(name, buf_, sizeof buf_); }

    std::unique_ptr<Server> peer_;
    alignas(dnsc::hostent) char buf_[RESOLV_HOST_BUF];
};

// The list is copied into the handler, so it outlives the argument. The same records come back
// whatever name or type is asked.
Handler Records(std::vector<Record> records)
{
    return [records](const Query &q) { return std::vector<Reply>{{Answer(q, records)}}; };
}

TEST_F(Resolver, DottedAddressIsConvertedWithoutQueryButTrailingDotAsks)
{
    Start(Records({A("192.0.2.10", "192.0.2.77")}));
    const dnsc::hostent *h = Get("192.0.2.10");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Addr(h, 0), "192.0.2.10");
    // A converted address gets a fixed lifetime of two days, 2 * 86400 seconds.
    EXPECT_EQ(h->h_ttl, 172800u);
    EXPECT_TRUE(peer_->queries().empty());

    // The trailing dot makes it a name; the peer sees it without the dot.
    h = Get("192.0.2.10.");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Addr(h, 0), "192.0.2.77");
    ASSERT_EQ(peer_->queries().size(), 1u);
    EXPECT_EQ(peer_->queries()[0].name, "192.0.2.10");

    // Cleared first, so that the code below can only come from this call. 300 is no valid byte,
    // and the failure costs no query: the count stays at 1.
    errno = 0;
    EXPECT_EQ(Get("300.1.2.3"), nullptr);
    EXPECT_EQ(errno, 0x6B0003);
    EXPECT_EQ(peer_->queries().size(), 1u);
}

TEST_F(Resolver, AnswerCodesGiveTheirStatus)
{
    struct Case {
        int rcode;
        bool records;
        int status;
    } cases[] = {
        {3, false, 0x6B0003}, // name error
        {0, false, 0x6B0004}, // no data
        {2, false, 0x6B0002}, // server failure
        {5, false, 0x6B0001}, // refused: no recovery
    };
    std::atomic<int> current{0}; // read by the server's thread
    Start([&current, &cases](const Query &q) {
        return std::vector<Reply>{{Answer(q, {}, cases[current].rcode)}};
    });
    // The loop counts in the atomic itself, so handler and checks use the same row.
    for (current = 0; current < int(std::size(cases)); current++) {
        errno = 0;
        EXPECT_EQ(Get("x.test"), nullptr) << current;
        EXPECT_EQ(errno, cases[current].status) << current;
    }
}

TEST_F(Resolver, ForgedAnswersAreIgnoredAndTheWaitGoesOn)
{
    std::atomic<bool> answerLate{true}; // read by the server's thread
    Start([&answerLate](const Query &q) {
        std::vector<Reply> r = {
            {Answer(q, {A(q.name, "203.0.113.1")}, 0, false, 1)}, // wrong id
            {Answer(q, {A(q.name, "203.0.113.2")}), true},        // other port
        };
        if (answerLate)
            r.push_back({Answer(q, {A(q.name, "192.0.2.5")}), false, 300});
        return r;
    });
    const dnsc::hostent *h = Get("host.test");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Addr(h, 0), "192.0.2.5");
    // One address shows that nothing from the forged answers was mixed in.
    EXPECT_EQ(Count(h->h_addr_list), 1);

    // Now only forged answers arrive, so the lookup has to run out of time and end with the same
    // code as a server failure.
    answerLate = false;
    errno = 0;
    EXPECT_EQ(Get("host.test"), nullptr);
    EXPECT_EQ(errno, 0x6B0002);
}

TEST_F(Resolver, QueryIdsAreNotASequence)
{
    Start(Records({A("host.test", "192.0.2.5")}));
    for (int i = 0; i < 20; i++)
        ASSERT_NE(Get("host.test"), nullptr);
    const std::vector<Query> q = peer_->queries();
    ASSERT_EQ(q.size(), 20u);
    std::set<unsigned> ids;
    int steps = 0;
    for (std::size_t i = 0; i < q.size(); i++) {
        ids.insert(q[i].id);
        if (i > 0 && q[i].id == ((q[i - 1].id + 1) & 0xFFFF))
            steps++;
    }
    // Ids in sequence would give 19 steps for 20 queries. The limits leave room for chance, as
    // random ids may now and then repeat or follow each other.
    EXPECT_LT(steps, 3);
    EXPECT_GT(ids.size(), 15u);
}

TEST_F(Resolver, TruncatedAnswerIsAskedAgainOverTcpAndListsStopAtTheirRoom)
{
    Start([](const Query &q) {
        std::vector<Record> many;
        for (int i = 1; i <= 30; i++)
            many.push_back(A(q.name, ("192.0.2." + std::to_string(i)).c_str(), 1000u - unsigned(i)));
        // The datagram holds one record and the truncation flag, the TCP answer all 30, so the
        // count of 20 below can only come from TCP.
        if (!q.tcp)
            return std::vector<Reply>{{Answer(q, {many[0]}, 0, true)}};
        return std::vector<Reply>{{Answer(q, many)}};
    });
    const dnsc::hostent *h = Get("many.test");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Count(h->h_addr_list), 20);
    EXPECT_EQ(Addr(h, 0), "192.0.2.1");
    EXPECT_EQ(Addr(h, 19), "192.0.2.20");
    // The TTL falls with i: record 20, the last one kept, has 1000 - 20 = 980. Counting the
    // dropped records as well would give 970.
    EXPECT_EQ(h->h_ttl, 980u); // the smallest of the records kept
    const std::vector<Query> q = peer_->queries();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FALSE(q[0].tcp);
    EXPECT_TRUE(q[1].tcp);
    EXPECT_EQ(q[1].name, "many.test");
}

TEST_F(Resolver, SrvAndNaptrKeepThreeRecordsInAnswerOrder)
{
    Start([](const Query &q) {
        if (q.type == 33)
            return std::vector<Reply>{{Answer(
                q, {Srv(q.name, 10, 20, 5061, "a.test", 900), Srv(q.name, 20, 30, 5062, "b.test", 300),
                    Srv(q.name, 30, 40, 5063, "c.test"), Srv(q.name, 40, 50, 5064, "d.test")})}};
        if (q.type == 35) {
            std::vector<Record> r;
            for (int i = 1; i <= 5; i++)
                r.push_back(
                    Naptr(q.name, i * 10, 5, "s", "SIP+D2U", "_sip._udp.n" + std::to_string(i) + ".test"));
            return std::vector<Reply>{{Answer(q, r)}};
        }
        return std::vector<Reply>{{Answer(q, {A(q.name, "192.0.2.9")})}};
    });
    const dnsc::hostent *h = resolvGetSRVByName("_sip._udp.sip.test", buf_, sizeof buf_);
    ASSERT_NE(h, nullptr);
    const char *targets[] = {"a.test", "b.test", "c.test"};
    // Values rise with the index, so a swapped or skipped record shows: i = 1 must be b.test with
    // port 5062, priority 20 and weight 30.
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(h->srvdns[i].Target, targets[i]);
        EXPECT_EQ(h->srvdns[i].Port, 5061 + i);
        EXPECT_EQ(h->srvdns[i].Priority, 10 * (i + 1));
        EXPECT_EQ(h->srvdns[i].Weight, 10 * (i + 2));
    }
    // The lowest TTL among the three kept records, 900, 300 and 3600, wins.
    EXPECT_EQ(h->h_ttl, 300u);

    h = resolvGetNAPTRByName("n.test", buf_, sizeof buf_);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(h->naptr[i].Order, 10 * (i + 1));
        EXPECT_STREQ(h->naptr[i].Flag, "s");
        EXPECT_STREQ(h->naptr[i].Services, "SIP+D2U");
        EXPECT_EQ(h->naptr[i].Replacement, "_sip._udp.n" + std::to_string(i + 1) + ".test");
    }
    // The selector is back to address lookups.
    ASSERT_NE(Get("host.test"), nullptr);
    const std::vector<Query> q = peer_->queries();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].type, 33);
    EXPECT_EQ(q[1].type, 35);
    // Type 1 for the last query shows that the SRV and NAPTR lookups left no trace in the next
    // one.
    EXPECT_EQ(q[2].type, 1);
}

// The switch comes at 100 ms and the answer at 300 ms, so the resolver is still waiting when the
// other thread calls resolvInit. The lookup must end with the answer of the server it asked.
TEST_F(Resolver, ServerSwitchWaitsForTheRunningLookup)
{
    Start([](const Query &q) {
        return std::vector<Reply>{{Answer(q, {A(q.name, "192.0.2.5")}), false, 300}};
    });
    // A switch to another server while the answer is on its way.
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        resolvInit("127.0.0.2", "", nullptr);
    });
    const dnsc::hostent *h = Get("host.test");
    // Joined before the assertion: leaving the test with a thread still joinable would terminate
    // the program.
    other.join();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Addr(h, 0), "192.0.2.5");
}

TEST_F(Resolver, WithoutAValidServerEveryNameFailsAtOnce)
{
    Start(Records({A("host.test", "192.0.2.5")}));
    // A name in place of an address is refused, and the valid server set by Start does not stay in
    // use: the lookups below fail and the peer sees no query. Dotted addresses still work, as they
    // need no server.
    EXPECT_EQ(resolvInit("dns.example", "", nullptr), -1);
    EXPECT_EQ(Get("host.test"), nullptr);
    EXPECT_EQ(hostGetByName("host.test"), std::uint32_t(-1));
    EXPECT_TRUE(peer_->queries().empty());
    ASSERT_NE(Get("192.0.2.1"), nullptr);
}

TEST_F(Resolver, HostGetByNameGivesTheFirstAddressInNetworkOrder)
{
    Start(Records({A("host.test", "192.0.2.5"), A("host.test", "192.0.2.6")}));
    // Compared with inet_addr directly, without ntohl: the value is in network order. Of the two
    // records, the first counts.
    EXPECT_EQ(hostGetByName("host.test"), inet_addr("192.0.2.5"));
    EXPECT_EQ(hostGetByName(nullptr), std::uint32_t(-1));
    // Too small for a result, which has its own code, distinct from those of a failed lookup.
    char small[64];
    errno = 0;
    EXPECT_EQ(resolvGetHostByName("host.test", small, sizeof small), nullptr);
    EXPECT_EQ(errno, 0x6B0005);
}

TEST_F(Resolver, MalformedAnswerKeepsWhatCameBeforeTheBadRecord)
{
    Start([](const Query &q) {
        Bytes b = Answer(q, {A(q.name, "192.0.2.5"), A(q.name, "192.0.2.6")});
        // Byte 7 is the low byte of the answer count. The third record is just the first byte of a
        // two-byte pointer, so reading it must stop at the end of the message and still keep both
        // addresses.
        b[7] = 3;                // three answers claimed
        b.insert(b.end(), 0xC0); // a pointer cut short
        return std::vector<Reply>{{b}};
    });
    const dnsc::hostent *h = Get("host.test");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Count(h->h_addr_list), 2);
    EXPECT_STREQ(h->h_name, "host.test");
}

} // namespace

namespace
{

TEST_F(Resolver, AddressGivesItsNameByAPointerQuery)
{
    Start([](const Query &q) {
        // The data of a pointer record is itself an encoded name. The owner repeats the question,
        // in which the address bytes stand in reverse order.
        Record ptr{q.name, 12, 600, Name("host.test")};
        return std::vector<Reply>{{Answer(q, {ptr})}};
    });
    char name[256] = {};
    ASSERT_EQ(resolvHostLibGetByAddr(inet_addr("192.0.2.5"), name), 0);
    EXPECT_STREQ(name, "host.test");
    ASSERT_EQ(peer_->queries().size(), 1u);
    EXPECT_EQ(peer_->queries()[0].name, "5.2.0.192.in-addr.arpa");
    EXPECT_EQ(peer_->queries()[0].type, 12);
}

TEST_F(Resolver, ParamsAreTakenWholeOrNotAtAll)
{
    Start(Records({A("host.test", "192.0.2.5")}));
    dnsc::RESOLV_PARAMS_S p{};
    resolvParamsGet(&p);
    EXPECT_EQ(p.queryOrder, 3);
    EXPECT_STREQ(p.nameServersAddr[0], "127.0.0.1");
    dnsc::RESOLV_PARAMS_S bad = p;
    std::strcpy(bad.nameServersAddr[1], "dns.example");
    EXPECT_EQ(resolvParamsSet(&bad), -1);
    // Starting again from the good copy leaves one fault at a time, here an order outside the
    // accepted values.
    bad = p;
    bad.queryOrder = 4;
    EXPECT_EQ(resolvParamsSet(&bad), -1);
    // Read back after both refusals: neither the second server nor the order of the bad sets may
    // have been stored.
    dnsc::RESOLV_PARAMS_S now{};
    resolvParamsGet(&now);
    EXPECT_STREQ(now.nameServersAddr[1], "");
    EXPECT_EQ(now.queryOrder, 3);
    p.queryOrder = 2;
    ASSERT_EQ(resolvParamsSet(&p), 0);
    ASSERT_NE(Get("host.test"), nullptr);
}

// The start wiring fills the host table's DNS slots before anything starts
// the resolver; until it starts, a name the table lacks stays unknown (a
// dotted one too), as with the slots empty. Exits 0 when nothing is found.
[[noreturn]] void LookUpWithTheSlotsFilled()
{
    gResolvHooks = ResolvHooks{
        .hostLibDnsGetByName = resolvHostLibGetByName,
        .hostLibDnsGetByAddr = resolvHostLibGetByAddr,
    };
    char name[256] = {};
    const bool none = hostGetByName("192.0.2.1") == std::uint32_t(-1) &&
                      resolvHostLibGetByAddr(inet_addr("192.0.2.5"), name) == -1;
    // The exit code is all the parent process sees, so both results are folded into it.
    std::exit(none ? 0 : 1);
}

// The check needs a fresh copy of this program; under a user-mode emulator
// without a binary handler the copy cannot be started.
bool AFreshCopyStarts()
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The filter excludes every test and the run only lists, so the copy starts and ends
        // without testing anything.
        execl("/proc/self/exe", "probe", "--gtest_list_tests", "--gtest_filter=-*",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers, which belong to the parent's
        // copy of the program.
        _exit(127);
    }
    int status = 0;
    // A failed fork gives -1, which must be caught before waitpid, where it would mean any child.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ResolverSlots, BeforeTheFirstStartNoNameGoesToTheResolver)
{
    if (!AFreshCopyStarts())
        GTEST_SKIP() << "a fresh copy of the program cannot be started here";
    // The default style forks the running program, and the child would inherit a resolver that
    // earlier tests had already started.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing started the resolver
    EXPECT_EXIT(LookUpWithTheSlotsFilled(), ::testing::ExitedWithCode(0), "");
}

} // namespace
