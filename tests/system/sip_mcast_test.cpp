// SIP plug-and-play inside a network namespace of the test's own (loopback
// with a multicast route): the SUBSCRIBE to the group, the provisioning
// service's NOTIFY and the one response to it. Needs root; skips otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "SIP/sip_mcast.h"
#include "host/net_map.h"
#include "iNet/ip/net_ip.h"

namespace
{

constexpr uint32_t kGroup = 0xE000014B;

// Moves the calling thread into a new network namespace; threads and child processes started later
// inherit it, the ip commands here included. A new namespace starts with its loopback down and no
// routes, so both are set up before multicast can work. False if any step fails.
bool EnterPrivateNetwork()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up && ip link set lo multicast on && "
                       "ip route add 224.0.0.0/4 dev lo") == 0;
}

int Bound(uint32_t addr, bool join)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(5060);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (join)
        host::net_join_group(s, kGroup);
    return s;
}

// One datagram, cut at 2048 bytes, or "" when none comes within ms milliseconds or the read fails.
// Callers take "" as silence.
std::string Recv(int s, int ms)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "";
    char buf[2048];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

class SipMcast : public ::testing::Test
{
  protected:
    // Done once for the suite, as the process stays in the new namespace; the result is static so
    // that each test can see it.
    static void SetUpTestSuite() { inNamespace = EnterPrivateNetwork(); }
    void SetUp() override
    {
        if (!inNamespace)
            GTEST_SKIP() << "needs root and network namespaces";
        CfgStoreResetForTest();
        gCfgNetworkHooks.getIfIp = [](const char *, char *out) {
            std::strcpy(out, "127.0.0.1");
            return 0;
        };
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0xaa, 0xbb};
        std::memcpy(LC_MAC, mac, 6);
        // Device type and OEM type joined give the "ZV-EXP" of the User-Agent and model fields;
        // the company gives the vendor.
        std::strcpy(DeviceTypeStr, "ZV");
        std::strcpy(OEMTypeStr, "-EXP");
        std::strcpy(CompanyStr, "Acme");
        // Both sockets are open before a test sends anything, so the SUBSCRIBE waits in the
        // group's queue even if the reader starts late.
        group_ = Bound(kGroup, true);
        service_ = Bound(0x7F000002, false);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped, and then there are no sockets to close.
        if (!inNamespace)
            return;
        SipMcastResetForTest();
        close(group_);
        close(service_);
        CfgStoreResetForTest();
    }
    // Runs one discovery; the service answers the SUBSCRIBE with notify.
    // Returns the SUBSCRIBE and every datagram the group sees afterwards.
    std::vector<std::string> Exchange(const std::string &notify)
    {
        std::vector<std::string> seen;
        // The service needs a thread of its own because send_subscribe_mcast() runs in this one.
        // Only that thread touches seen until the join.
        std::thread service([&] {
            // Holds the reply back until the SUBSCRIBE is in, or 2 seconds have passed. A missing
            // SUBSCRIBE is stored as "", so seen has at least one entry.
            seen.push_back(Recv(group_, 2000));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(0x7F000001);
            to.sin_port = htons(5060);
            sendto(service_, notify.data(), notify.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            // Collects until the group is quiet for 700 ms, so that a second response would be
            // caught as well.
            for (std::string d; !(d = Recv(group_, 700)).empty();)
                seen.push_back(d);
        });
        send_subscribe_mcast();
        service.join();
        return seen;
    }
    // via is a whole header line without its line end. The MAC goes into both the request line and
    // To, and the default matches the one SetUp gives the device. Content-Length follows the body:
    // "x" gives 1.
    static std::string Notify(const std::string &via, const std::string &body,
                              const char *mac = "00112233aabb")
    {
        return "NOTIFY sip:MAC" + std::string(mac) + "@127.0.0.1:5060 SIP/2.0\r\n" + via +
               "\r\nFrom: <sip:prov@127.0.0.2>;tag=77\r\nTo: <sip:MAC" + mac +
               "@224.0.1.75>;tag=1969758766\r\nCall-ID: 1614498688@127.0.0.1\r\nCSeq: 3 NOTIFY\r\n"
               "Event: ua-profile\r\nContent-Type: application/url\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    int group_ = -1, service_ = -1;
    static inline bool inNamespace = false;
};

TEST_F(SipMcast, SubscribeIsTheExactFourteenLines)
{
    std::vector<std::string> seen = Exchange("OPTIONS sip:MAC00112233aabb@127.0.0.1 SIP/2.0\r\n\r\n");
    ASSERT_FALSE(seen.empty());
    // Compared as one string, so the order of the headers, the branch, the tag and the Call-ID all
    // count.
    EXPECT_EQ(
        "SUBSCRIBE sip:MAC00112233aabb@224.0.1.75 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1820698314\r\n"
        "From: <sip:MAC00112233aabb@224.0.1.75>;tag=1969758766\r\n"
        "To: <sip:MAC00112233aabb@224.0.1.75>\r\n"
        "Call-ID: 1614498688@127.0.0.1\r\n"
        "CSeq: 20 SUBSCRIBE\r\n"
        "Contact: <sip:MAC00112233aabb@127.0.0.1:5060>\r\n"
        "Max-Forwards: 70\r\n"
        "User-Agent: ZV-EXP 0.0.0.1\r\n"
        "Expires: 0\r\n"
        "Event: ua-profile;profile-type=\"device\";vendor=\"Acme\";model=\"ZV-EXP\";version=\"0.0.0.1\"\r\n"
        "Accept: application/url\r\n"
        "Content-Length: 0\r\n"
        "\r\n",
        seen[0]);
    // A reply that is neither SUBSCRIBE nor NOTIFY gets no response.
    EXPECT_EQ(1u, seen.size());
    EXPECT_EQ(nullptr, mcast_server_url);
}

TEST_F(SipMcast, NotifyIsAnsweredOnceAndSetsTheUrl)
{
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bKn1";
    struct Case {
        const char *name;
        std::string notify;
        const char *status;
        const char *url;
        // Null: the Via must come back just as it was sent.
        const char *viaSent;
    } cases[] = {
        {"URL", Notify(via, "http://192.0.2.10/cfg"), "SIP/2.0 200 OK", "http://192.0.2.10/cfg", nullptr},
        {"short body", Notify(via, "x"), "SIP/2.0 404 Not Found", nullptr, nullptr},
        {"no MAC", Notify(via, "http://192.0.2.10/cfg", "00aa00aa00aa"), "SIP/2.0 404 Not Found", nullptr,
         nullptr},
        {"bare rport", Notify(via + ";rport", "http://192.0.2.10/cfg"), "SIP/2.0 200 OK",
         "http://192.0.2.10/cfg", "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bKn1;rport=5060\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework's SetUp has already run, so each case first closes that state and then
        // opens its own; the framework's TearDown closes the last one.
        TearDown();
        SetUp();
        std::vector<std::string> seen = Exchange(c.notify);
        ASSERT_EQ(2u, seen.size()); // the SUBSCRIBE and one response
        const std::string &r = seen[1];
        // Found at 0: the response begins with the status line.
        EXPECT_EQ(0u, r.find(std::string(c.status) + "\r\n"));
        // A reply that names no device is answered before it is read.
        if (std::string(c.name) != "no MAC") {
            // The temporary string lives to the end of this statement, so its c_str() is still
            // valid inside find(). With a bare rport the expected Via has the service's source
            // port filled in, "rport=5060".
            EXPECT_NE(std::string::npos, r.find(c.viaSent ? c.viaSent : (via + "\r\n").c_str()));
            // The last entry spans CSeq to the blank line, so it also checks that these headers
            // follow one another and that no body is announced.
            for (const char *h :
                 {"From: <sip:prov@127.0.0.2>;tag=77\r\n", "Call-ID: 1614498688@127.0.0.1\r\n",
                  "CSeq: 3 NOTIFY\r\nUser-Agent: ZV-EXP 0.0.0.1\r\nContent-Length: 0\r\n\r\n"})
                EXPECT_NE(std::string::npos, r.find(h)) << h;
        }
        if (c.url) {
            ASSERT_NE(nullptr, mcast_server_url);
            EXPECT_STREQ(c.url, mcast_server_url);
        } else {
            EXPECT_EQ(nullptr, mcast_server_url);
        }
        // Must be null again after every case, the 404 ones included.
        EXPECT_EQ(nullptr, mcast_Via_Ptr);
    }
}

} // namespace
