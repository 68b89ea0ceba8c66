// STUN client: message rules, the request on the wire, server names, and
// the binding, socket-pair and NAT-type tests against a scripted server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/AspShow.h"
#include "Cfg/cfg_network.h"
#include "iNet/stun/stun.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Writes the high byte first, as STUN fields are sent, and drops bits above the lowest 16.
void Put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// A message of the given type with raw attributes (type, value).
Bytes Message(unsigned type, const std::vector<std::pair<unsigned, Bytes>> &attrs, int lengthDelta = 0)
{
    Bytes body;
    for (const auto &[t, v] : attrs) {
        Put16(body, t);
        Put16(body, unsigned(v.size()));
        body.insert(body.end(), v.begin(), v.end());
    }
    Bytes m;
    Put16(m, type);
    // The length field covers the attributes without the 20-byte header. lengthDelta falsifies
    // just this field and leaves the bytes as they are.
    Put16(m, unsigned(int(body.size()) + lengthDelta));
    // A fixed id of 1 to 16 fills bytes 4 to 19; a peer that answers a request writes the real id
    // over it.
    for (int i = 0; i < 16; i++)
        m.push_back(static_cast<unsigned char>(i + 1));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Lays out a zero byte, the family, the port and the address, both numbers given in host order. A
// len other than 8 pads the value with zeros or cuts it, to make an attribute of the wrong size.
Bytes Address(unsigned family, unsigned port, std::uint32_t addr, std::size_t len = 8)
{
    Bytes v = {0, static_cast<unsigned char>(family)};
    Put16(v, port);
    Put16(v, addr >> 16);
    Put16(v, addr & 0xFFFF);
    v.resize(len);
    return v;
}

TEST(StunMessageRules, AttributesAreCheckedByTheirRules)
{
    // Unknown types from 0x8000 up are skipped, lower ones refuse the message. An address
    // attribute takes 4 + 8 = 12 bytes: a delta of 4 announces 16, more than was received, and -4
    // announces 8, so the value runs past the end. A user name needs a length divisible by 4,
    // which 5 isn't, and 256 is refused although it divides. The last row is one byte short of a
    // header.
    struct Case {
        const char *what;
        Bytes msg;
        bool ok;
    } cases[] = {
        {"mapped address", Message(0x0101, {{0x0001, Address(1, 40000, 0xC0000201)}}), true},
        {"optional unknown 0x8001", Message(0x0101, {{0x8001, Bytes(4)}}), true},
        {"mandatory unknown 0x0030", Message(0x0101, {{0x0030, Bytes(4)}}), false},
        {"header length too long", Message(0x0101, {{0x0001, Address(1, 1, 1)}}, 4), false},
        {"attribute past the end", Message(0x0101, {{0x0001, Address(1, 1, 1)}}, -4), false},
        {"address of 12 bytes", Message(0x0101, {{0x0001, Address(1, 1, 1, 12)}}), false},
        {"address family 2", Message(0x0101, {{0x0005, Address(2, 1, 1)}}), false},
        {"username of 5", Message(0x0101, {{0x0006, Bytes(5, 'a')}}), false},
        {"username of 256", Message(0x0101, {{0x0006, Bytes(256, 'a')}}), false},
        {"username of 8", Message(0x0101, {{0x0006, Bytes(8, 'a')}}), true},
        {"change request of 8", Message(0x0001, {{0x0003, Bytes(8)}}), false},
        {"integrity of 16", Message(0x0101, {{0x0008, Bytes(16)}}), false},
        {"error code of 300", Message(0x0111, {{0x0009, Bytes(300)}}), false},
        {"unknown attributes of 6", Message(0x0111, {{0x000A, Bytes(6)}}), false},
        {"xor-only", Message(0x0101, {{0x0021, {}}}), true},
        {"xor-mapped 0x0020", Message(0x0101, {{0x0020, Address(1, 1, 1)}}), true},
        {"short", Bytes(19), false},
    };
    for (const Case &c : cases) {
        StunMessage m;
        EXPECT_EQ(
            stunParseMessage(reinterpret_cast<const char *>(c.msg.data()), unsigned(c.msg.size()), m, false),
            c.ok)
            << c.what;
    }
    StunMessage m;
    const Bytes ok =
        Message(0x0101, {{0x0001, Address(1, 40000, 0xC0000201)}, {0x0005, Address(1, 3479, 0x7F000002)}});
    ASSERT_TRUE(stunParseMessage(reinterpret_cast<const char *>(ok.data()), unsigned(ok.size()), m, false));
    // The parser returns port and address in host order, so 0xC0000201 is 192.0.2.1.
    EXPECT_EQ(m.mappedAddress.ipv4.port, 40000);
    EXPECT_EQ(m.mappedAddress.ipv4.addr, 0xC0000201u);
    EXPECT_TRUE(m.hasChangedAddress);
    EXPECT_EQ(m.changedAddress.ipv4.port, 3479);
}

TEST(StunMessageRules, RequestIsTwentyEightBytesWithTheTestNumberFirst)
{
    // In the change request, 0x04 asks for an answer from another address and 0x02 for one from
    // another port.
    struct Case {
        int test;
        bool changePort, changeIp;
        unsigned char flag;
    } cases[] = {{1, false, false, 0x00}, {2, false, true, 0x04}, {3, true, false, 0x02}};
    for (const Case &c : cases) {
        StunMessage req;
        stunBuildReqSimple(&req, stunusername, c.changePort, c.changeIp, unsigned(c.test));
        char buf[STUN_MAX_MESSAGE_SIZE];
        const unsigned len = stunEncodeMessage(req, buf, sizeof buf, stunpassword, false);
        // 20 bytes of header and 8 of change request, so the header's length field reads 8.
        ASSERT_EQ(len, 28u);
        const auto *b = reinterpret_cast<const unsigned char *>(buf);
        // Bytes 4 to 19 are the id and are left out of both parts; only the first of them, the
        // test number, is predictable.
        const Bytes head(b, b + 4), tail(b + 20, b + 28);
        EXPECT_EQ(head, (Bytes{0x00, 0x01, 0x00, 0x08}));
        EXPECT_EQ(b[4], c.test);
        EXPECT_EQ(tail, (Bytes{0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, c.flag}));
    }
    // The rest of the id is random.
    StunMessage a, b;
    stunBuildReqSimple(&a, stunusername, false, false, 1);
    stunBuildReqSimple(&b, stunusername, false, false, 1);
    EXPECT_NE(std::memcmp(a.msgHdr.id, b.msgHdr.id, 16), 0);
}

TEST(StunServerNames, PortPartRules)
{
    // A port that is absent or isn't a plain number falls back to 3478, and the name is still
    // accepted. A number outside the accepted range, such as 80 or 65535, refuses the name and
    // leaves 0xFFFF in the port.
    struct Case {
        const char *text;
        bool ok;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1", true, 3478},       {"127.0.0.1:34a", true, 3478},      {"127.0.0.1:5000", true, 5000},
        {"127.0.0.1:80", false, 0xFFFF}, {"127.0.0.1:65535", false, 0xFFFF}, {"", false, 0xFFFF},
    };
    for (const Case &c : cases) {
        StunAddress4 a{};
        EXPECT_EQ(stunParseServerName(c.text, a), c.ok) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.addr, 0x7F000001u) << c.text;
        }
    }
}

// A scripted STUN server on loopback: each request goes to the handler,
// which may answer (to the request's source) or not.
class StunPeer
{
  public:
    struct Request {
        StunMessage msg;
        std::uint32_t ip;
        std::uint16_t port;
        Bytes raw;
    };
    using Handler = std::function<bool(const Request &, int index, Bytes *answer)>;

    // The thread starts last, when the socket and port are set, because Run uses them at once.
    explicit StunPeer(Handler h) : handler_(std::move(h))
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~StunPeer()
    {
        // Run looks at the flag at least every 20 ms while it is idle, so the join is short. The
        // socket is closed only when the thread no longer uses it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<Request> requests()
    {
        // Returns a copy made under the lock, since Run may be appending at the same moment.
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    // An answer with a mapped address and the changed address of this peer.
    Bytes Answer(const StunMessage &req, std::uint32_t ip, std::uint16_t port, bool matchId = true) const
    {
        // The changed address names this same peer, so tests that go to the server's other address
        // arrive here as well.
        Bytes m = Message(0x0101, {{0x0001, Address(1, port, ip)}, {0x0005, Address(1, port_, 0x7F000001)}});
        // The client matches an answer to its request by the id, which therefore has to be copied
        // from the request.
        std::memcpy(&m[4], req.msgHdr.id, 16);
        if (!matchId)
            m[19] ^= 0xFF;
        return m;
    }

  private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[STUN_MAX_MESSAGE_SIZE];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            Request r{};
            // Packets that don't parse are dropped before they are counted, so the index numbers
            // valid requests only.
            if (n <= 0 || !stunParseMessage(buf, unsigned(n), r.msg, false))
                continue;
            r.ip = ntohl(from.sin_addr.s_addr);
            r.port = ntohs(from.sin_port);
            r.raw.assign(buf, buf + n);
            int index;
            {
                // The lock covers just the list and is released before the handler runs, so a slow
                // handler doesn't hold up requests().
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(r);
                index = int(requests_.size()) - 1;
            }
            Bytes answer;
            if (handler_(r, index, &answer))
                sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }
    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// Asks the system which port the socket really has, in host order.
std::uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

TEST(StunBindings, SocketPairKeepsTheSecondAndThirdWhenTheFirstMappedPortIsOdd)
{
    // Set after the peer's thread starts; read by that thread.
    std::atomic<StunPeer *> self{nullptr};
    // The mapped ports are 40001, 40002 and 40003 for the first, second and third request, so the
    // first is odd.
    StunPeer peer([&self](const StunPeer::Request &r, int i, Bytes *out) {
        *out = self.load()->Answer(r.msg, 0xC0000201, std::uint16_t(40001 + i));
        return true;
    });
    // The handler needs the peer's address, which exists only now. It has to be stored before the
    // client runs, or the first request would find a null pointer.
    self = &peer;
    StunAddress4 dest{peer.port(), 0x7F000001};
    StunAddress4 mapped{};
    int fd1 = -1, fd2 = -1;
    const int base = stunRandomPort();
    ASSERT_TRUE(stunOpenSocketPair(dest, &mapped, &fd1, &fd2, base, nullptr, false));
    // The socket mapped to 40001 is given up, so that the pair starts at an even port: 40002 on
    // base + 1 and 40003 on base + 2.
    EXPECT_EQ(mapped.port, 40002);
    EXPECT_EQ(mapped.addr, 0xC0000201u);
    EXPECT_EQ(LocalPort(fd1), base + 1);
    EXPECT_EQ(LocalPort(fd2), base + 2);
    close(fd1);
    close(fd2);
    ASSERT_EQ(peer.requests().size(), 3u);
    for (const StunPeer::Request &r : peer.requests())
        EXPECT_EQ(r.msg.msgHdr.id[0], 1);
}

TEST(StunBindings, SingleBindingTakesOnlyTheAnswerToItsOwnId)
{
    std::atomic<StunPeer *> self{nullptr};
    std::atomic<int> hookSeen{0};
    // Runs on the peer's thread while the client is still waiting, so the hook is asked in the
    // middle of a binding.
    StunPeer peer([&](const StunPeer::Request &r, int, Bytes *out) {
        hookSeen = StunPackgeHook(self.load()->port(), 0x7F000001);
        // A forged answer first, then the real one.
        const Bytes forged = self.load()->Answer(r.msg, 0xC0000299, 1111, false);
        // The false answer leaves from a second socket before the handler returns, so it is sent
        // ahead of the real one. Its id differs in the last byte, and its port 1111 would show up
        // in the result if it were taken.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(r.port);
        to.sin_addr.s_addr = htonl(r.ip);
        sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        close(fd);
        *out = self.load()->Answer(r.msg, 0xC0000201, 40010);
        return true;
    });
    self = &peer;
    std::string server = peer.server();
    char own[] = "127.0.0.1";
    short mapPort = 0;
    ZVStunClient(server.data(), 200, 0, own, nullptr, nullptr, unsigned(stunRandomPort()), &mapPort);
    // 40010 doesn't fit in a signed short and is held as -25526; the cast brings the port back.
    EXPECT_EQ(static_cast<std::uint16_t>(mapPort), 40010);
    EXPECT_EQ(dwStunDetectInetIP.load(), 0xC0000201u);
    // The hook recognises the server's port and address only during the binding: 1 inside the
    // handler, 0 after the client has returned.
    EXPECT_EQ(hookSeen.load(), 1);
    EXPECT_EQ(StunPackgeHook(peer.port(), 0x7F000001), 0);
    // The false answer neither ended the binding nor caused a second request.
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].raw.size(), 28u);
    // The third argument position aside, the test number 200 given to the client is what appears
    // as the first byte of the id.
    EXPECT_EQ(peer.requests()[0].msg.msgHdr.id[0], 200);
}

TEST(StunNatType, TypeFollowsWhichTestsAreAnswered)
{
    struct Case {
        const char *own;    // the device's own address
        bool answerChanges; // tests II and III answered
        bool answerAtAll;
        const char *text;
    } cases[] = {
        {"127.0.0.1", true, true, "Type: Open"},
        {"127.0.0.1", false, true, "Type: Firewall"},
        {"192.0.2.99", false, true, "Type: Independent Mapping, Port Dependent Filter"},
        {"192.0.2.99", true, true, "Type: Independent Mapping, Independent Filter"},
        {"127.0.0.1", true, false, "Type: Blocked or could not reach STUN server"},
    };
    for (const Case &c : cases) {
        std::atomic<StunPeer *> self{nullptr};
        StunPeer peer([&](const StunPeer::Request &r, int, Bytes *out) {
            if (!c.answerAtAll || (r.msg.changeRequest.value != 0 && !c.answerChanges))
                return false;
            *out = self.load()->Answer(r.msg, r.ip, r.port);
            return true;
        });
        self = &peer;
        in_addr a{};
        inet_pton(AF_INET, c.own, &a);
        // The own address is kept in host order, the form in which the mapped address is compared
        // with it.
        TervaloCfg.dwBasicIPAddr = ntohl(a.s_addr);
        std::string server = peer.server();
        char nic[] = "127.0.0.1";
        // Cleared so that the result of the row before can't satisfy the check below.
        dwStunDetectInetIP = 0;
        ZVStunClient(server.data(), 0, 0, nic, nullptr, nullptr, 0, nullptr);
        EXPECT_STREQ(NATTypeStr, c.text) << c.text;
        // The mapped address, or the interface's own one when nothing answered.
        EXPECT_EQ(dwStunDetectInetIP.load(), 0x7F000001u) << c.text;
    }
    // Both the address and the type text are global; they are emptied so that later tests don't
    // start with this one's result.
    TervaloCfg.dwBasicIPAddr = 0;
    stunMemini();
    EXPECT_STREQ(NATTypeStr, "");
}

} // namespace
