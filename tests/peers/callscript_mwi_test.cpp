// Call control with the real SIP process ("callscript -", phone profile): a
// message-summary NOTIFY from the account's server, taken by the SIP side,
// gives the stutter dial tone at the next off-hook; without one the dial
// tone is the plain one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "callscript_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace callscript_peer;

// A UDP socket on 127.0.0.1:port, the account's server.
struct Server {
    int fd = -1;
    explicit Server(uint16_t port)
    {
        // Callers must check fd after construction: it is -1 when the socket could not be made or
        // the port could not be bound.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        // The 200 ms receive timeout makes recv() in wait() return regularly, so the deadline
        // there is checked again. Without it a silent phone would block the test for good.
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Server()
    {
        if (fd >= 0)
            close(fd);
    }
    void send_to(uint16_t port, const std::string &text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This goes out from the bound socket, so the source address matches the Via that notify()
        // writes and the reply comes back to fd.
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // The first datagram that starts with `head`, within the limit.
    std::string wait(const std::string &head, Clock::duration limit) const
    {
        const Clock::time_point until = Clock::now() + limit;
        char buf[4096];
        // Datagrams with another start, such as the phone's own REGISTER, are read and dropped. An
        // empty result means the time ran out, which may be up to 200 ms late because of the
        // receive timeout.
        while (Clock::now() < until) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0 && std::string(buf, n).rfind(head, 0) == 0)
                return std::string(buf, n);
        }
        return "";
    }
};

std::string notify(uint16_t device, uint16_t server, const char *waiting)
{
    // The body length goes into Content-Length, so it is built first: 22 + 26 = 48 bytes for "no"
    // and 49 for "yes". The message counts are the same in both cases; only the Messages-Waiting
    // value differs.
    const std::string body = std::string("Messages-Waiting: ") + waiting + "\r\nVoice-Message: 2/8 (0/2)\r\n";
    const std::string d = "127.0.0.1:" + std::to_string(device), s = "127.0.0.1:" + std::to_string(server);
    // The branch, Call-ID and body carry the waiting value. Both requests have CSeq 1, so with
    // equal ids the second could be taken for a retransmission of the first.
    return "NOTIFY sip:100@" + d + " SIP/2.0\r\nVia: SIP/2.0/UDP " + s + ";branch=z9hG4bK-mwi" + waiting +
           "\r\nFrom: <sip:100@" + s + ">;tag=mwi\r\nTo: <sip:100@" + d + ">\r\nCall-ID: mwi-" + waiting +
           "@127.0.0.1\r\nCSeq: 1 NOTIFY\r\nContact: <sip:100@" + s +
           ">\r\nMax-Forwards: 70\r\nEvent: message-summary\r\nSubscription-State: active\r\n"
           "Content-Type: application/simple-message-summary\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CallscriptMwi, WaitingMessagesGiveTheStutterDialTone)
{
    TempDir dir("csm");
    const uint16_t sip = FreeLoopbackPort(), srv = FreeLoopbackPort(), rtp = FreeRtpBase();
    ASSERT_TRUE(sip && srv && rtp);
    Server server(srv);
    ASSERT_GE(server.fd, 0);
    Device phone(dir.str(), "profile phone1\nreal sip,media\n" + loopback_keys(sip, rtp, srv) + "start\n");
    ASSERT_TRUE(phone.started()) << phone.transcript();
    // Each NOTIFY is sent once over UDP, so it would be lost if it went out before the phone's SIP
    // socket exists.
    ASSERT_TRUE(phone.wait_for("Create Udp Socket: [^\\n]*SrcPort=" + std::to_string(sip), seconds(20)))
        << phone.transcript();
    struct {
        const char *waiting;
        const char *tone;
    } cases[] = {{"no", "MS MSDspReqPlayTone 0 31"}, {"yes", "MS MSDspReqPlayTone 0 38"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.waiting);
        server.send_to(sip, notify(sip, srv, c.waiting));
        ASSERT_FALSE(server.wait("SIP/2.0 200", seconds(5)).empty()) << phone.transcript();
        // The mark is taken before going off-hook, so the tone search sees only this pass and not
        // a tone left in the transcript by the one before.
        const size_t at = phone.mark();
        ASSERT_TRUE(phone.step("send 256 aid=-1", seconds(5)));
        EXPECT_TRUE(phone.wait_for(c.tone, seconds(5), at)) << phone.transcript().substr(at);
        ASSERT_TRUE(phone.step("send 290", seconds(5))); // on hook
        ASSERT_TRUE(phone.step("tick 20", seconds(5)));
    }
    phone.quit();
}

} // namespace
