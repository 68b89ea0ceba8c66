// tools/sipua on the phone profile with the datagram scrambler selected for
// account 0, against a server of this test's own in the peer namespace that
// speaks the scrambled datagrams (no packaged program does): the device's
// REGISTER decodes to SIP text, its scrambled 200 registers the account,
// the keep-alive stays plain, a scrambled OPTIONS is answered scrambled and
// a plain one is not understood.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <thread>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using std::chrono::seconds;

// The shared key of the device family (build settings), applied as the
// peer does: byte pairs XORed with the first variant's masks, an odd last
// byte with the shared constant, nothing below 3 bytes.
std::string scramble(std::string b)
{
    static const unsigned char masks[] = {VOIP_SCRAMBLER_MASKS_1};
    if (b.size() < 3)
        return b;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        b[i] = static_cast<char>(b[i] ^ masks[0]);
        b[i + 1] = static_cast<char>(b[i + 1] ^ masks[1]);
    }
    if (b.size() % 2)
        b.back() = static_cast<char>(b.back() ^ VOIP_SCRAMBLER_ODD);
    return b;
}

std::string header(const std::string &msg, const std::string &name)
{
    std::smatch m;
    return std::regex_search(msg, m, std::regex("\r\n" + name + ": ([^\r\n]*)")) ? m[1].str() : "";
}

// A UDP socket on 192.0.2.10:5060 in the peer namespace (made by a thread
// that enters it; the socket stays there).
int peer_socket(const Net &net)
{
    int fd = -1;
    std::thread([&] {
        const int ns = open(("/run/netns/" + net.peer).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
            return;
        close(ns);
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5060);
        inet_pton(AF_INET, "192.0.2.10", &a.sin_addr);
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            fd = s;
        else if (s >= 0)
            close(s);
    }).join();
    return fd;
}

// One datagram within the limit ("" when none came).
std::string receive(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return "";
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

void send_to_device(int fd, const std::string &d)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, "192.0.2.20", &a.sin_addr);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

std::string ok_for(const std::string &req)
{
    std::string a = "SIP/2.0 200 OK\r\n";
    for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
        a += std::string(h) + ": " + header(req, h) + (std::string(h) == "To" ? ";tag=scr1" : "") + "\r\n";
    return a + "Contact: " + header(req, "Contact") +
           ";expires=3600\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
}

std::string options(int n)
{
    return "OPTIONS sip:100@192.0.2.20:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKscr" +
           std::to_string(n) + "\r\nFrom: <sip:srv@192.0.2.10>;tag=o" + std::to_string(n) +
           "\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: scr" + std::to_string(n) +
           "@192.0.2.10\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

TEST(SipuaScrambler, ScrambledServerRegistersTheAccount)
{
    std::string why;
    if (!usable({}, why))
        GTEST_SKIP() << why;
    Net net("ssc");
    ASSERT_TRUE(net.ok);
    TempDir root("ssc");
    const int fd = peer_socket(net);
    ASSERT_GE(fd, 0);
    Device dev(net, root.str(),
               {"P31=1", "P32=60", "P36=100", "P198=" + std::to_string(VOIP_SCRAMBLER_SELECTOR_1), "P52=2",
                "P84=15"});
    ASSERT_TRUE(dev.started());

    // Until the account is registered and a keep-alive came: each datagram
    // is plain CR LF CR LF or scrambled SIP text.
    std::vector<std::string> requests;
    bool keepalive = false;
    const Clock::time_point until = Clock::now() + seconds(40);
    while (Clock::now() < until &&
           !(keepalive && dev.output().find("SIP: account 0 reg success") != std::string::npos)) {
        const std::string d = receive(fd, 200);
        if (d.empty())
            continue;
        if (d == "\r\n\r\n") {
            keepalive = true;
            continue;
        }
        EXPECT_EQ(d.find("SIP/2.0"), std::string::npos) << "sent plain: " << d;
        const std::string text = scramble(d);
        ASSERT_TRUE(std::regex_search(text, std::regex("^[A-Z]+ sip:[^ ]+ SIP/2.0\r\n"))) << text;
        EXPECT_EQ(std::stoul(header(text, "Content-Length")), text.size() - text.find("\r\n\r\n") - 4);
        requests.push_back(text.substr(0, text.find(' ')));
        if (text.rfind("REGISTER ", 0) == 0)
            send_to_device(fd, scramble(ok_for(text)));
    }
    EXPECT_TRUE(keepalive);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "REGISTER");
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(1))) << dev.output();

    // A scrambled OPTIONS is answered, scrambled; a plain one is noise.
    // Keep-alives may come first; the answer is due within 3 s all the same.
    send_to_device(fd, scramble(options(1)));
    std::string d;
    const Clock::time_point answer_by = Clock::now() + seconds(3);
    while ((d.empty() || d == "\r\n\r\n") && Clock::now() < answer_by)
        d = receive(fd, 200);
    EXPECT_EQ(scramble(d).rfind("SIP/2.0 200 OK\r\n", 0), 0u) << scramble(d);
    EXPECT_EQ(header(scramble(d), "Call-ID"), "scr1@192.0.2.10");
    send_to_device(fd, options(2));
    const Clock::time_point quiet = Clock::now() + seconds(2);
    while (Clock::now() < quiet) {
        d = receive(fd, 200);
        if (!d.empty() && d != "\r\n\r\n")
            ADD_FAILURE() << "answered a plain request: " << scramble(d);
    }
    close(fd);
}

} // namespace
