// SIP over TCP and TLS on loopback: a REGISTER answered by a local peer until
// its 200 reaches "SIPPro", messages per second through one link, the TLS
// handshake in memory, and the stream framing per message.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/siptcp/sip_tcp.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/paths.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"
#include "tls/sips/sips.h"

namespace
{

// Counts the messages that reached the "SIPPro" row; Wait compares it with a running target. Being
// atomic, it needs no lock whichever thread runs the handler.
std::atomic<uint64_t> gDelivered{0};
// Has no body, so it holds exactly one blank line, at its end. Peer::Answer relies on that to
// count requests.
const std::string kRegister =
    "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:100@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: b1@127.0.0.1\r\n"
    "CSeq: 1 REGISTER\r\nContact: <sip:100@127.0.0.1:5060;transport=TCP>\r\n"
    "Expires: 3600\r\nContent-Length: 0\r\n\r\n";
const std::string kOk =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:100@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>;tag=2\r\nCall-ID: b1@127.0.0.1\r\n"
    "CSeq: 1 REGISTER\r\nContact: <sip:100@127.0.0.1:5060;transport=TCP>;expires=3600\r\n"
    "Content-Length: 0\r\n\r\n";

// Stands in the place of the SIP task. The arguments are ignored, and only the event for a
// received message counts, so other events sent to the row do not disturb the totals.
void CountingSip(BYTE *, BYTE *, BYTE *)
{
    if (GET_EVENT() == ReceiveSIPMsgEvent)
        ++gDelivered;
}

// Stays empty until a TLS benchmark calls Keys, then lives to the end of the process. TCP runs
// that come first work with an empty root.
std::optional<TempDevRoot> gRoot;

// Account 0 on a loopback server of transport 1 (TCP) or 2 (TLS).
uint16_t Setup(int transport)
{
    // Old state is cleared first, and the row is installed before the start, so the handler is in
    // place when the tasks begin to run.
    OSS_TestReset();
    CfgStoreResetForTest();
    OSS_TestSetRow(4, "SIPPro", CountingSip);
    OSS_TestStart();
    uint16_t port = FreeLoopbackPort(SOCK_STREAM);
    for (int i = 0; i < 8; ++i) {
        CfgBuffer.SipTransportType[i] = uint8_t(transport);
        GetSipServerAddrFlag[i] = 1;
    }
    AccountInfo[0].valide = 1;
    std::strcpy(AccountInfo[0].SIPServer, "127.0.0.1");
    std::strcpy(AccountInfo[0].SSIP, "127.0.0.1");
    // The returned port must also go to the Peer, as this is where the link will try to connect.
    AccountInfo[0].SSSipPort_Send = port;
    return port;
}

int Listen(uint16_t port)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets the port be bound even if an earlier connection on it is still in its closing wait.
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(ls, 1);
    return ls;
}

void Keys()
{
    // Generating an RSA key is slow, so it is done once and all TLS benchmarks share the result.
    if (gRoot)
        return;
    gRoot.emplace("bst", std::initializer_list<const char *>{"zvcfg", "etc_ro"});
    // The certificate is self-signed, so its copy in zvcfg can serve as the client's trust root.
    // Its alternative name is the address the client connects to, which the name check needs. The
    // key has no passphrase, matching the null passwords given when it is loaded.
    std::string cmd = "cd '" + gRoot->str() +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout etc_ro/key.pem -out etc_ro/cert.pem "
                      ">/dev/null 2>&1 && cp etc_ro/cert.pem zvcfg/sip.pem";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
}

// A peer that answers every REGISTER with 200, or (burst > 0) writes burst
// messages per byte it reads; over TLS on the program's TLS layer.
class Peer
{
  public:
    Peer(uint16_t port, bool tls, int burst) : tls_(tls), burst_(burst)
    {
        // Listening starts before the thread, so a client can connect as soon as the constructor
        // returns, even if accept has not been reached. The thread starts last because Run uses
        // the other members.
        ls_ = Listen(port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer()
    {
        // Run looks at the flag after each 10 ms poll, so the join ends soon. The socket is closed
        // only afterwards, since the thread may still be polling it.
        stop_ = true;
        thread_.join();
        close(ls_);
    }

  private:
    void Out(tlsSession_t *s, int fd, const std::string &text)
    {
        if (s == nullptr) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // the signal would end the program.
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            return;
        }
        unsigned char *w;
        tlsGetWritebuf(s, &w, uint32_t(text.size()));
        std::memcpy(w, text.data(), text.size());
        tlsEncodeWritebuf(s, uint32_t(text.size()));
        Flush(s, fd);
    }
    static void Flush(tlsSession_t *s, int fd)
    {
        unsigned char *p;
        // Sends until the session has no more output. Only the bytes really sent are reported
        // back, so the next turn offers the rest after a partial send.
        for (int n; (n = tlsGetOutdata(s, &p)) > 0;) {
            ssize_t k = send(fd, p, size_t(n), MSG_NOSIGNAL);
            if (k <= 0)
                return;
            tlsSentData(s, uint32_t(k));
        }
    }
    void Answer(tlsSession_t *s, int fd, std::string &in)
    {
        // Each blank line ends one request and gives one answer or one burst, however many reads
        // brought it. One and a half requests give one answer, and the half stays in the string
        // for the next read. The erase is the loop step, so it also runs after continue.
        for (size_t at; (at = in.find("\r\n\r\n")) != std::string::npos; in.erase(0, at + 4)) {
            if (burst_ == 0) {
                Out(s, fd, kOk);
                continue;
            }
            std::string many;
            for (int i = 0; i < burst_; ++i)
                many += kOk;
            Out(s, fd, many);
        }
    }
    void Run()
    {
        pollfd lp{ls_, POLLIN, 0};
        // Waiting in short steps lets the destructor end the thread even if no client ever
        // connects.
        while (!stop_ && poll(&lp, 1, 10) != 1) {
        }
        if (stop_)
            return;
        int fd = accept(ls_, nullptr, nullptr);
        tlsKeys_t *keys = nullptr;
        tlsSession_t *s = nullptr;
        if (tls_) {
            tlsNewKeys(&keys);
            // These are the files that Keys creates, so the caller must have run Keys and set the
            // host root before building a TLS peer.
            tlsLoadRsaKeys(keys, "/etc_ro/cert.pem", "/etc_ro/key.pem", nullptr, nullptr);
            tlsNewServerSession(&s, keys);
        }
        std::string in;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            char buf[16384];
            unsigned char *rb = reinterpret_cast<unsigned char *>(buf);
            // TLS input goes straight into the session's own buffer, while plain input goes into
            // buf.
            int room = s ? tlsGetReadbuf(s, &rb) : int(sizeof buf);
            ssize_t n = recv(fd, rb, size_t(room), 0);
            if (n <= 0)
                break;
            if (s == nullptr) {
                in.append(buf, size_t(n));
            } else {
                unsigned char *pt;
                uint32_t len;
                // One read may hold several records. Application data is copied out before
                // tlsProcessedData moves on to the next record; handshake results only need their
                // reply flushed, then the next read.
                for (int r = tlsReceivedData(s, int(n), &pt, &len);
                     r == TLS_APP_DATA || r == TLS_REQUEST_SEND || r == TLS_HANDSHAKE_COMPLETE;
                     r = tlsProcessedData(s, &pt, &len)) {
                    if (r == TLS_APP_DATA)
                        in.append(reinterpret_cast<char *>(pt), len);
                    Flush(s, fd);
                    if (r != TLS_APP_DATA)
                        break;
                }
            }
            Answer(s, fd, in);
        }
        tlsDeleteSession(s);
        tlsDeleteKeys(keys);
        close(fd);
    }
    bool tls_;
    int burst_;
    int ls_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Lets the same loops drive both transports. The two modules use different numbers for a finished
// connection, 2 for TCP and 3 for TLS, so the value travels with the functions.
struct Link {
    bool tls;
    int (*send)(int, const char *, int);
    int (*state)(int);
    void (*scan)();
    void (*pro)(int);
    int established;
};

Link MakeLink(bool tls)
{
    if (tls)
        return {true, SipsSendMsg, GetTLSConnectState, SipsScanOnce, SipsProOnce, 3};
    return {false, SipTcpSendMsg, GetSipTcpConnectState, SipTcpScanOnce, SipTcpProOnce, 2};
}

bool Connect(const Link &l)
{
    // The link advances only when it is driven from here: scan in state 0, then pro on each round.
    // The limit of 400 rounds makes a failed connection return false.
    for (int i = 0; i < 400 && l.state(0) != l.established; ++i) {
        if (l.state(0) == 0)
            l.scan();
        l.pro(5);
    }
    return l.state(0) == l.established;
}

void Teardown(bool tls)
{
    if (tls)
        SipsResetForTest();
    else
        SipTcpResetForTest();
    OSS_TestReset();
    CfgStoreResetForTest();
}

// The target is a running total since the last reset of gDelivered, not a number of new messages.
// The calls to pro are what bring the messages in.
void Wait(const Link &l, uint64_t until)
{
    while (gDelivered.load() < until)
        l.pro(0);
}

// REGISTER sent on the link until the peer's 200 has reached "SIPPro".
void RoundTrip(benchmark::State &state, bool tls)
{
    if (tls)
        Keys();
    // Comes after Keys, which may just have created the root.
    host::set_root(gRoot ? gRoot->str() : "");
    uint16_t port = Setup(tls ? 2 : 1);
    tls ? SipsStartForTest() : SipTcpStartForTest();
    {
        Peer peer(port, tls, 0);
        Link l = MakeLink(tls);
        if (!Connect(l)) {
            state.SkipWithError("no link");
        } else {
            // Reset once the link is up, so the count and the target both start at zero. The third
            // iteration then waits for a total of 3.
            gDelivered = 0;
            uint64_t want = 0;
            for (auto _ : state) {
                l.send(0, kRegister.data(), int(kRegister.size()));
                Wait(l, ++want);
            }
            state.counters["register_to_200_per_s"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        }
        // Done while the peer still exists, so the link closes first and the peer's thread is
        // stopped afterwards by its destructor.
        Teardown(tls);
    }
}

// Messages from the peer through one link to "SIPPro", 64 per request.
void Throughput(benchmark::State &state, bool tls)
{
    if (tls)
        Keys();
    host::set_root(gRoot ? gRoot->str() : "");
    uint16_t port = Setup(tls ? 2 : 1);
    tls ? SipsStartForTest() : SipTcpStartForTest();
    {
        Peer peer(port, tls, 64);
        Link l = MakeLink(tls);
        if (!Connect(l)) {
            state.SkipWithError("no link");
        } else {
            gDelivered = 0;
            uint64_t want = 0;
            for (auto _ : state) {
                l.send(0, kRegister.data(), int(kRegister.size()));
                // One request brings 64 answers, so the target goes 64, 128, 192. The cost of the
                // request is spread over the whole burst.
                Wait(l, want += 64);
            }
            state.counters["messages_per_s"] =
                benchmark::Counter(double(state.iterations() * 64), benchmark::Counter::kIsRate);
        }
        Teardown(tls);
    }
}

void BM_SipTcpRegisterTo200(benchmark::State &s)
{
    RoundTrip(s, false);
}
void BM_SipsRegisterTo200(benchmark::State &s)
{
    RoundTrip(s, true);
}
void BM_SipTcpMessagesThroughOneLink(benchmark::State &s)
{
    Throughput(s, false);
}
void BM_SipsMessagesThroughOneLink(benchmark::State &s)
{
    Throughput(s, true);
}

// A full TLS 1.2 AES128-SHA handshake with the server's name checked, both
// ends in memory.
void BM_SipsHandshake(benchmark::State &state)
{
    Keys();
    host::set_root(gRoot->str());
    tlsKeys_t *ck = nullptr, *sk = nullptr;
    tlsNewKeys(&ck);
    // The client side holds only the trusted certificate and the server side only its own
    // certificate and key. Both are loaded once, so reading the files is not timed.
    tlsLoadRsaKeys(ck, nullptr, nullptr, nullptr, "/zvcfg/sip.pem");
    tlsNewKeys(&sk);
    tlsLoadRsaKeys(sk, "/etc_ro/cert.pem", "/etc_ro/key.pem", nullptr, nullptr);
    auto move = [](tlsSession_t *from, tlsSession_t *to) {
        unsigned char *out, *in, *pt;
        uint32_t len;
        int r = 0;
        // Copies each piece of output before reporting it as sent, because that report lets the
        // session drop it. With nothing pending the loop does not run and the result is 0.
        for (int n; (n = tlsGetOutdata(from, &out)) > 0;) {
            tlsGetReadbuf(to, &in);
            std::memcpy(in, out, size_t(n));
            tlsSentData(from, uint32_t(n));
            r = tlsReceivedData(to, n, &pt, &len);
        }
        return r;
    };
    for (auto _ : state) {
        tlsSession_t *c = nullptr, *s = nullptr;
        tlsNewClientSessionNamed(&c, ck, nullptr, TLS_RSA_WITH_AES_128_CBC_SHA, nullptr, "127.0.0.1");
        tlsNewServerSession(&s, sk);
        // A full TLS 1.2 handshake needs two rounds: the hellos, then the key exchange and both
        // Finished messages. The limit of 8 ends a handshake that makes no progress.
        for (int i = 0; i < 8 && !(tlsHandshakeDone(c) && tlsHandshakeDone(s)); ++i) {
            move(c, s);
            move(s, c);
        }
        // The client is the one to test, since the server's Finished is the last message and
        // completes it.
        if (!tlsHandshakeDone(c))
            state.SkipWithError("handshake failed");
        tlsDeleteSession(c);
        tlsDeleteSession(s);
    }
    tlsDeleteKeys(ck);
    tlsDeleteKeys(sk);
}

// The framing of a stream that carries two messages per read.
void BM_SipFramePerMessage(benchmark::State &state)
{
    SipStreamFrame f{};
    // The empty line between the messages is legal on a SIP stream, so the framing also has to
    // step over it.
    std::string two = kOk + "\r\n" + kOk;
    for (auto _ : state) {
        SipFrameAppend(&f, two.data(), unsigned(two.size()));
        const char *m;
        unsigned len;
        // The message pointer is used before SipFrameConsume releases those bytes. The loop ends
        // when no complete message is left, so the frame is ready for the next append.
        while (SipFrameNext(&f, &m, &len) == SIP_FRAME_MESSAGE) {
            benchmark::DoNotOptimize(m);
            SipFrameConsume(&f, len);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// Much of the work happens in the peer's thread, which this thread's CPU time would miss. Real
// time also becomes the base of the rate counters.
BENCHMARK(BM_SipTcpRegisterTo200)->UseRealTime();
BENCHMARK(BM_SipsRegisterTo200)->UseRealTime();
BENCHMARK(BM_SipTcpMessagesThroughOneLink)->UseRealTime();
BENCHMARK(BM_SipsMessagesThroughOneLink)->UseRealTime();
BENCHMARK(BM_SipsHandshake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SipFramePerMessage);

} // namespace
