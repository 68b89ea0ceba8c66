// STUN client: sockets, the NAT-type tests, single bindings and the entry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/AspShow.h"
#include "Cfg/cfg_network.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "iNet/dnsc/resolv.h"
#include "iNet/stun/stun.h"

// Sends binding requests to a STUN server and works out from the answers how a local UDP port
// looks from outside. ZVStunClient resolves the server and runs the chosen test once per usable
// interface address. For the classification and the single bindings, openPort supplies the socket,
// NewId the transaction id and stunSendTest the request; the answer is then matched on its whole
// id, in AwaitAnswer or in the loop of stunNatType. An address passed in as the local interface is
// often overwritten with the mapped one, so callers must read it as input before the call and as
// result after it.
std::atomic<std::uint32_t> dwStunDetectInetIP{0};
StunAtrString stunusername;
StunAtrString stunpassword;
std::atomic<std::uint32_t> StunHookAddr{0};
std::atomic<std::uint16_t> StunHookPort{0};

namespace
{

constexpr int kAnswerWaitMs = 500; // a single binding's answer
constexpr int kNatWaitMs = 150;    // between rounds of NAT-type tests
// Polls without any datagram before the classification ends. The first poll does not wait, so a
// silent server costs 6 x 150 = 900 ms of polling, plus the sleeps in stunSendTest.
constexpr int kNatIdleRounds = 7;

// A steady clock, so setting the system time neither cuts a wait short nor stretches it.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for a datagram whose transaction id is tid; the parsed message and
// true, or false at the end of the wait.
bool AwaitAnswer(int fd, const std::uint8_t *tid, int waitMs, StunMessage &resp, const char *timeoutText,
                 const char *selectText, const char *readText)
{
    // The deadline is fixed once. Foreign datagrams and interrupted polls only use up the
    // remaining time, so a stream of them cannot keep the caller here.
    const long long until = NowMs() + waitMs;
    for (;;) {
        const long long left = until - NowMs();
        pollfd p{fd, POLLIN, 0};
        // Once the time is used up, poll is skipped and 0 stands for the timeout. A negative wait
        // passed to poll would block without limit.
        const int r = left > 0 ? poll(&p, 1, int(left)) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            if (timeoutText)
                zv_printf("%s", timeoutText);
            return false;
        }
        if (r < 0) {
            if (selectText)
                zv_printf("%s", selectText);
            return false;
        }
        char msg[STUN_MAX_MESSAGE_SIZE];
        int len = sizeof msg;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // A failed read ends the wait at once, unlike a datagram that merely does not parse or
        // match, after which the loop goes on listening.
        if (!getMessage(fd, msg, &len, &ip, &port, false)) {
            if (readText)
                zv_printf("%s", readText);
            return false;
        }
        // Only the answer to this request counts: the whole id must match.
        if (stunParseMessage(msg, unsigned(len), resp, false) && std::memcmp(resp.msgHdr.id, tid, 16) == 0)
            return true;
    }
}

// Builds a whole request just to take its id: testNum in the first byte, unless it is 0, and
// random bytes in the rest. Having the id before sending lets the caller recognise the answer and
// reuse the id for resends.
void NewId(std::uint8_t (&id)[16], int testNum)
{
    StunMessage m;
    stunBuildReqSimple(&m, stunusername, false, false, unsigned(testNum));
    std::memcpy(id, m.msgHdr.id, 16);
}

// Resets the descriptor to -1, which makes a second call harmless and lets cleanup code pass
// sockets that were never opened.
void CloseFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

std::uint32_t stunRand()
{
    // The system's random source: a guessed transaction id must not be able
    // to set a mapped address.
    std::uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r)
        r = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return r;
}

int stunRandomPort()
{
    // The mask keeps 15 bits and the OR sets bit 14, giving ports 16384 to 32767. A random 0x12345
    // becomes 0x2345, then 0x6345, port 25413. The ports just above it, which some tests also
    // open, still fit in 16 bits.
    return int((stunRand() & 0x7FFF) | 0x4000);
}

// Returns a bound UDP socket owned by the caller, or -1 with nothing left open. The address and
// port come in host order.
int openPort(std::uint16_t port, std::uint32_t interfaceIp, bool)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        zv_printf("Could not create a UDP socket:%d\r\n", errno);
        return -1;
    }
    int on = 1;
    // Has to be set before bind to have an effect on it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        zv_printf("openPort: init setsocketopt SO_REUSEADDR fail ! \n");
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr =
        interfaceIp != 0 && interfaceIp != 0x7F000001 ? htonl(interfaceIp) : htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved at once, because the logging calls below may change errno. EADDRNOTAVAIL, an
        // address this host does not have, fails without a log line.
        const int e = errno;
        if (e == EADDRINUSE)
            zv_printf("Port %d for receiving UDP is in use\r\n", port);
        else if (e == 0)
            zv_printf("Could not bind socket\r\n");
        else if (e != EADDRNOTAVAIL)
            zv_printf("Could not bind UDP receive port, Error=%d\r\n", e);
        close(fd);
        return -1;
    }
    return fd;
}

// len is the buffer size on entry and the number of bytes received on return, 0 after an error.
// The source address and port are set only when a datagram with content arrived.
bool getMessage(int fd, char *buf, int *len, std::uint32_t *srcIp, std::uint16_t *srcPort, bool)
{
    const int original = *len;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(fd, buf, std::size_t(original), 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0) {
        *len = 0;
        if (errno == ENOTSOCK)
            zv_printf("Error fd not a socket");
        else if (errno == ECONNRESET)
            zv_printf("Error connection reset - host not reachable");
        else
            zv_printf("Socket Error=%d\r\n", errno);
        return false;
    }
    *len = int(n);
    // UDP allows empty datagrams, but none can be a STUN message, so one counts as a failed read.
    if (n == 0) {
        zv_printf("socket closed? zero len");
        return false;
    }
    *srcPort = ntohs(from.sin_port);
    *srcIp = ntohl(from.sin_addr.s_addr);
    // recvfrom silently cuts a datagram that is too long. One that exactly fills the buffer may
    // have been cut, so it is refused: with 2048 bytes of room, 2047 pass and 2048 do not.
    return n < original;
}

bool sendMessage(int fd, char *buf, int len, std::uint32_t dstIp, std::uint16_t dstPort, bool)
{
    ssize_t s;
    // Port 0 means that the socket is already connected, so the destination given here is ignored.
    if (dstPort == 0) {
        s = send(fd, buf, std::size_t(len), 0);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(dstPort);
        to.sin_addr.s_addr = htonl(dstIp);
        s = sendto(fd, buf, std::size_t(len), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    if (s < 0) {
        // An unreachable or refusing peer is an ordinary outcome of a test and stays out of the
        // log, but the caller still gets false.
        switch (errno) {
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            break;
        case EAFNOSUPPORT:
            zv_printf("err EAFNOSUPPORT in send\r\n");
            break;
        default:
            zv_printf("err  %d in send\r\n", errno);
        }
        return false;
    }
    if (s == 0) {
        zv_printf("no data sent in send\r\n");
        return false;
    }
    return s == len;
}

// Tests 2 and 4 ask the server to answer from its other address, test 3 from its other port; the
// remaining numbers send a plain request. The number also becomes the first id byte unless tid
// replaces the id.
void stunSendTest(int fd, StunAddress4 &dest, const StunAtrString &username, const StunAtrString &password,
                  int testNum, bool verbose, const std::uint8_t *tid)
{
    const bool changeIp = testNum == 2 || testNum == 4;
    const bool changePort = testNum == 3;
    StunMessage req;
    stunBuildReqSimple(&req, username, changePort, changeIp, unsigned(testNum));
    if (tid != nullptr)
        std::memcpy(req.msgHdr.id, tid, 16);
    // The buffer is needed only until the datagram is sent, and past this check it goes back
    // through RetMCB on the single path out.
    auto *buf = static_cast<char *>(GetMCB(STUN_MAX_MESSAGE_SIZE));
    if (buf == nullptr) {
        zv_printf("stunSendTest stunGetMCB fail\n");
        return;
    }
    const unsigned len = stunEncodeMessage(req, buf, STUN_MAX_MESSAGE_SIZE, password, verbose);
    // The result is not used: a request that could not be sent looks to the caller like one that
    // got no answer, and ends in a resend or a timeout.
    sendMessage(fd, buf, int(len), dest.addr, dest.port, verbose);
    RetMCB(buf);
    r_usleep(10 * 1000);
}

// Accepts "host" or "host:port" and resolves it to an IPv4 address in host order. With default
// 3478, "host:5000" gives port 5000 and plain "host" gives 3478. On false the outputs may already
// be partly written.
bool stunParseHostName(const char *peerName, std::uint32_t &ip, std::uint16_t &portVal,
                       std::uint16_t defaultPort)
{
    if (peerName == nullptr)
        return false;
    char host[512];
    std::snprintf(host, sizeof host, "%s", peerName);
    long port = defaultPort;
    if (char *colon = std::strchr(host, ':'); colon != nullptr) {
        *colon = '\0';
        const char *digits = colon + 1;
        bool all = *digits != '\0';
        for (const char *p = digits; *p != '\0'; p++)
            all = all && *p >= '0' && *p <= '9';
        // Six digits at most keep strtol far from overflow; 999999 gets through here and is
        // refused by the range check below. An empty, non-numeric or longer port text leaves the
        // default in force.
        if (all && std::strlen(digits) <= 6)
            port = std::strtol(digits, nullptr, 10);
    }
    // Accepts 1024 to 65534. Port 65535 stays free because stunParseServerName stores 0xFFFF as
    // its mark for a failed lookup.
    if (port < 1024 || port >= 65535)
        return false;
    portVal = static_cast<std::uint16_t>(port);
    // The host entry is laid out inside this buffer, hence the alignment; the address has to be
    // copied out before the function returns.
    alignas(dnsc::hostent) char buf[RESOLV_HOST_BUF];
    const dnsc::hostent *h = resolvGetHostByName(host, buf, sizeof buf);
    if (h == nullptr || h->h_addr_list[0] == nullptr) {
        ip = 0x7F000001;
        return false;
    }
    std::uint32_t a;
    // Copied bytewise, since the list entry is a char pointer with no promise of alignment for a
    // 32-bit read. The bytes are in network order until ntohl.
    std::memcpy(&a, h->h_addr_list[0], 4);
    ip = ntohl(a);
    return true;
}

bool stunParseServerName(const char *name, StunAddress4 &addr)
{
    if (stunParseHostName(name, addr.addr, addr.port, 3478))
        return true;
    addr.port = 0xFFFF;
    return false;
}

// Runs all tests side by side over two sockets and resends the unanswered ones in each silent
// round. sAddr gives the interface on entry and receives the mapped address from test 1;
// preservePort, hairpin and sAddr may be null.
NatType stunNatType(StunAddress4 &dest, bool verbose, bool *preservePort, bool *hairpin, int port,
                    StunAddress4 *sAddr)
{
    if (hairpin)
        *hairpin = false;
    if (port == 0)
        port = stunRandomPort();
    const std::uint32_t interfaceIp = sAddr != nullptr ? sAddr->addr : 0;
    int fd1 = openPort(std::uint16_t(port), interfaceIp, verbose);
    // Tests 2 and 3 need a socket of their own. fd1 later sends test 10 to the server's changed
    // address, which would open a NAT filter for that address and let the answer to test 2 through
    // on fd1 whatever the filter type.
    int fd2 = openPort(std::uint16_t(port + 1), interfaceIp, verbose);
    if (fd1 < 0 || fd2 < 0) {
        zv_printf("Some problem opening port/interface to send on\n");
        CloseFd(fd1);
        CloseFd(fd2);
        return StunTypeFailure;
    }
    // One id per test, kept over its resends.
    std::uint8_t id1[16], id2[16], id3[16], id10[16], id11[16];
    NewId(id1, 1);
    NewId(id2, 2);
    NewId(id3, 3);
    NewId(id10, 10);
    NewId(id11, 11);
    bool respTestI = false, respTestI2 = false, respTestII = false, respTestIII = false,
         respTestHairpin = false;
    bool mappedIpSame = true, respTestPreservePort = false;
    StunAddress4 testImappedAddr{};
    // Only the address is replaced by the changed one from the first answer; the port stays that
    // of dest.
    StunAddress4 testI2dest = dest;
    NatType result = StunTypeUnknown;
    int count = 0;
    // The first poll returns at once, so the first requests leave without a delay. Later polls
    // wait kNatWaitMs.
    int waitMs = 0;
    // Only silent polls count, so the loop runs on through them even when all tests are answered;
    // this leaves time for late datagrams.
    while (count < kNatIdleRounds) {
        pollfd p[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
        const int r = poll(p, 2, waitMs);
        waitMs = kNatWaitMs;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            zv_printf("Error  %d in select\r\n", errno);
            result = StunTypeFailure;
            break;
        }
        if (r == 0) {
            count++;
            if (!respTestI)
                stunSendTest(fd1, dest, stunusername, stunpassword, 1, verbose, id1);
            // Can start only after test 1, whose answer names the changed address and gives the
            // mapping to compare with.
            if (!respTestI2 && respTestI && testI2dest.addr != 0 && testI2dest.port != 0)
                stunSendTest(fd1, testI2dest, stunusername, stunpassword, 10, verbose, id10);
            if (!respTestII)
                stunSendTest(fd2, dest, stunusername, stunpassword, 2, verbose, id2);
            if (!respTestIII)
                stunSendTest(fd2, dest, stunusername, stunpassword, 3, verbose, id3);
            // Sends to our own mapped address. If the NAT turns the datagram around, it comes back
            // to fd1.
            if (respTestI && !respTestHairpin && testImappedAddr.addr != 0 && testImappedAddr.port != 0)
                stunSendTest(fd1, testImappedAddr, stunusername, stunpassword, 11, verbose, id11);
            continue;
        }
        bool failed = false;
        for (const pollfd &q : p) {
            if ((q.revents & POLLIN) == 0)
                continue;
            auto *msg = static_cast<char *>(GetMCB(STUN_MAX_MESSAGE_SIZE));
            // Running out of buffers ends the whole classification: the flag leaves this loop, and
            // the check after it leaves the outer one.
            if (msg == nullptr) {
                zv_printf("stunNatType stunGetMCB fail\n");
                failed = true;
                break;
            }
            int len = STUN_MAX_MESSAGE_SIZE;
            std::uint32_t ip = 0;
            std::uint16_t from = 0;
            StunMessage resp;
            const bool ok = getMessage(q.fd, msg, &len, &ip, &from, verbose) &&
                            stunParseMessage(msg, unsigned(len), resp, verbose);
            // The parsed message is a copy, so the buffer can go back before the result is
            // checked, and no path below has to return it.
            RetMCB(msg);
            if (!ok)
                continue;
            auto is = [&resp](const std::uint8_t *id) { return std::memcmp(resp.msgHdr.id, id, 16) == 0; };
            // The first byte is the test number set by NewId and picks the case; comparing all 16
            // bytes then rules out datagrams that merely start with the same number.
            switch (resp.msgHdr.id[0]) {
            case 1:
                if (!is(id1))
                    break;
                // Resends can bring several answers to the same test. Only the first one sets the
                // mapping, so the later comparisons keep a fixed reference.
                if (!respTestI) {
                    testImappedAddr = resp.mappedAddress.ipv4;
                    // True when the NAT kept the local port: bound to 20000 and mapped to 20000,
                    // but not when mapped to 40000.
                    respTestPreservePort = testImappedAddr.port == port;
                    if (resp.hasChangedAddress)
                        testI2dest.addr = resp.changedAddress.ipv4.addr;
                    if (sAddr != nullptr)
                        *sAddr = testImappedAddr;
                    // Tests 10 and 11 become possible only now, so they get a full set of silent
                    // rounds of their own.
                    count = 0;
                }
                respTestI = true;
                break;
            case 2:
                respTestII = respTestII || is(id2);
                break;
            case 3:
                respTestIII = respTestIII || is(id3);
                break;
            case 10:
                if (!is(id10))
                    break;
                if (!respTestI2) {
                    const StunAddress4 m = resp.mappedAddress.ipv4;
                    // Both requests left from the same socket, so a different address or port
                    // means that the NAT picks a mapping per destination.
                    mappedIpSame = m.addr == testImappedAddr.addr && m.port == testImappedAddr.port;
                }
                respTestI2 = true;
                break;
            case 11:
                // What arrives here is our own request, not a server's answer. It passes because
                // stunParseMessage does not look at the message type.
                respTestHairpin = respTestHairpin || is(id11);
                break;
            default:
                break;
            }
        }
        if (failed) {
            result = StunTypeFailure;
            break;
        }
    }
    CloseFd(fd1);
    CloseFd(fd2);
    if (preservePort)
        *preservePort = respTestPreservePort;
    if (hairpin)
        *hairpin = respTestHairpin;
    // The two flags above are written for a failure as well, with what was known by then.
    if (result == StunTypeFailure)
        return result;
    // Test 1 asks for nothing special, so without its answer the other tests say nothing about the
    // kind of NAT.
    if (!respTestI)
        return StunTypeBlocked;
    // A mapped address equal to the configured one means that no translation took place. sAddr
    // cannot serve for this, as it already holds the mapped address.
    const bool isNat = testImappedAddr.addr != TervaloCfg.dwBasicIPAddr;
    if (isNat) {
        // Mapping comes before filtering: if the mapping changes with the destination, the filter
        // results do not matter. After that the widest filter is tried first: an answer from
        // another address, then one from another port only.
        if (respTestI2 && !mappedIpSame)
            return StunTypeDependentMapping;
        if (respTestII)
            return StunTypeIndependentFilter;
        if (respTestIII)
            return StunTypeDependentFilter;
        return StunTypePortDependedFilter;
    }
    // Without translation, test 2 shows whether datagrams from an address never contacted get in;
    // if not, something filters them.
    return respTestII ? StunTypeOpen : StunTypeFirewall;
}

// Sends one request and waits for its answer. sAddr gives the local interface and port on entry
// and receives the mapped pair; without an answer it stays unchanged.
void stunTest(StunAddress4 &dest, int testNum, bool verbose, StunAddress4 *sAddr)
{
    const int port = sAddr != nullptr && sAddr->port != 0 ? sAddr->port : stunRandomPort();
    const std::uint32_t interfaceIp = sAddr != nullptr ? sAddr->addr : 0;
    int fd = openPort(std::uint16_t(port), interfaceIp, verbose);
    if (fd < 0)
        return;
    // Set before the request leaves, so that StunPackgeHook already knows the server when the
    // answer comes in. Both are cleared below whether or not an answer arrived.
    StunHookAddr = dest.addr;
    StunHookPort = dest.port;
    std::uint8_t id[16];
    NewId(id, testNum);
    stunSendTest(fd, dest, stunusername, stunpassword, testNum, verbose, id);
    StunMessage resp;
    if (AwaitAnswer(fd, id, kAnswerWaitMs, resp, "timer out in stunTest \r\n", "socket error in select \r\n",
                    "received package error in getmessage \r\n") &&
        sAddr != nullptr) {
        sAddr->port = resp.mappedAddress.ipv4.port;
        sAddr->addr = resp.mappedAddress.ipv4.addr;
    }
    StunHookAddr = 0;
    StunHookPort = 0;
    CloseFd(fd);
}

int stunOpenSocket(StunAddress4 &dest, StunAddress4 *mapAddr, int port, StunAddress4 *srcAddr, bool verbose)
{
    if (port == 0)
        port = stunRandomPort();
    const std::uint32_t interfaceIp = srcAddr != nullptr ? srcAddr->addr : 0;
    int fd = openPort(std::uint16_t(port), interfaceIp, verbose);
    if (fd < 0)
        return -1;
    std::uint8_t id[16];
    NewId(id, 1);
    stunSendTest(fd, dest, stunusername, stunpassword, 1, verbose, id);
    StunMessage resp;
    if (!AwaitAnswer(fd, id, kAnswerWaitMs, resp, nullptr, nullptr, nullptr)) {
        CloseFd(fd);
        return -1;
    }
    // The mapping holds for this socket, which is why it is handed over open instead of being
    // closed and opened again by the caller.
    if (mapAddr != nullptr)
        *mapAddr = resp.mappedAddress.ipv4;
    return fd;
}

// Finds two sockets whose mapped ports are an even number and the next one up. On success the
// caller owns both descriptors; on failure both are -1 and nothing stays open.
bool stunOpenSocketPair(StunAddress4 &dest, StunAddress4 *mapAddr, int *fd1, int *fd2, int port,
                        StunAddress4 *srcAddr, bool verbose)
{
    // Three neighbouring ports are needed because the first may be mapped to an odd port; the pair
    // then starts at the second.
    constexpr int NUM = 3;
    if (port == 0)
        port = stunRandomPort();
    *fd1 = *fd2 = -1;
    const std::uint32_t interfaceIp = srcAddr != nullptr ? srcAddr->addr : 0;
    int fd[NUM];
    for (int i = 0; i < NUM; i++) {
        fd[i] = openPort(std::uint16_t(port + i), interfaceIp, verbose);
        if (fd[i] < 0) {
            for (int j = 0; j < i; j++)
                CloseFd(fd[j]);
            return false;
        }
    }
    std::uint8_t id[NUM][16];
    // All requests go out before the first wait, so the answers travel at the same time and
    // collect in their own sockets.
    for (int i = 0; i < NUM; i++) {
        NewId(id[i], 1);
        stunSendTest(fd[i], dest, stunusername, stunpassword, 1, verbose, id[i]);
    }
    StunAddress4 mapped[NUM]{};
    for (int i = 0; i < NUM; i++) {
        StunMessage resp;
        // One missing answer gives up all three sockets, even if the other two would have made a
        // pair.
        if (!AwaitAnswer(fd[i], id[i], kAnswerWaitMs, resp, nullptr, nullptr, nullptr)) {
            for (int &f : fd)
                CloseFd(f);
            return false;
        }
        mapped[i] = resp.mappedAddress.ipv4;
    }
    int first = -1;
    // Mapped ports 40000 and 40001 give first = 0. With 40001, 40002 and 40003 the first is odd,
    // so the pair starts at the second and first = 1. Anything else is a failure.
    if (mapped[0].port % 2 == 0 && mapped[1].port == mapped[0].port + 1)
        first = 0;
    else if (mapped[0].port % 2 == 1 && mapped[1].port % 2 == 0 && mapped[2].port == mapped[1].port + 1)
        first = 1;
    if (first < 0) {
        for (int &f : fd)
            CloseFd(f);
        return false;
    }
    if (mapAddr != nullptr)
        *mapAddr = mapped[first];
    *fd1 = fd[first];
    *fd2 = fd[first + 1];
    // Closes the socket outside the pair: the third when the pair starts at 0, the first when it
    // starts at 1.
    CloseFd(fd[first == 0 ? 2 : 0]);
    return true;
}

const char *stunNatTypeText(NatType type)
{
    switch (type) {
    case StunTypeUnknown:
        return "Some unknown type error detetecting NAT type";
    case StunTypeFailure:
        return "Some stun error detetecting NAT type";
    case StunTypeOpen:
        return "Open";
    case StunTypeBlocked:
        return "Blocked or could not reach STUN server";
    case StunTypeIndependentFilter:
        return "Independent Mapping, Independent Filter";
    case StunTypeDependentFilter:
        return "Independent Mapping, Address Dependendent Filter";
    case StunTypePortDependedFilter:
        return "Independent Mapping, Port Dependent Filter";
    case StunTypeDependentMapping:
        return "Dependent Mapping";
    case StunTypeFirewall:
        return "Firewall";
    }
    return "Unkown NAT type";
}

// Returns 1 when address and port, in host order, are those of the server a stunTest is waiting
// for. Between tests the stored address is 0 and the result is 0.
int StunPackgeHook(std::uint16_t port, std::uint32_t addr)
{
    return StunHookAddr != 0 && StunHookAddr == addr && StunHookPort == port ? 1 : 0;
}

// Empties the NAT type text, which then stays empty until the next test 0 writes it.
void stunMemini()
{
    std::memset(NATTypeStr, 0, sizeof NATTypeStr);
}

// testNum 0 classifies the NAT, 100 only sends, -1 looks for a port pair, -2 opens five ports, and
// other values run stunTest with that number. Blocks until the test has run for each usable
// interface in turn.
void ZVStunClient(char *stunServerName, int testNum, int verbose, char *nicaddr1, char *nicaddr2,
                  char *nicaddr3, unsigned srcPort, short *MapPort)
{
    StunAddress4 dest{};
    if (!stunParseServerName(stunServerName, dest)) {
        zv_printf(" stunServerName:%s is not a valid host name \r\n", stunServerName ? stunServerName : "");
        return;
    }
    StunAddress4 sAddr[3]{};
    int numNic = 0;
    for (const char *nic : {nicaddr1, nicaddr2, nicaddr3}) {
        if (nic == nullptr)
            continue;
        // An empty address ends the whole call before any test has run, whereas a null or
        // unreadable one is just passed over.
        if (nic[0] == '\0')
            return;
        in_addr a{};
        if (inet_pton(AF_INET, nic, &a) != 1)
            continue;
        sAddr[numNic].addr = ntohl(a.s_addr);
        sAddr[numNic].port = std::uint16_t(srcPort);
        numNic++;
    }
    // With no address given, one round runs with interface 0, which openPort binds to all
    // interfaces.
    if (numNic == 0) {
        sAddr[0].port = std::uint16_t(srcPort);
        numNic = 1;
    }
    const bool v = verbose != 0;
    for (int i = 0; i < numNic; i++) {
        StunAddress4 &nic = sAddr[i];
        switch (testNum) {
        case 0: {
            bool presPort = false, hairpin = false;
            const NatType t = stunNatType(dest, v, &presPort, &hairpin, int(srcPort), &nic);
            // nic now holds the mapped address if test 1 was answered. With several interfaces the
            // last one to run sets the shared result.
            dwStunDetectInetIP = nic.addr;
            if (t >= StunTypeIndependentFilter && t <= StunTypeDependentMapping) {
                zv_printf("%s", presPort ? ", preserves ports" : ", random port");
                zv_printf("%s", hairpin ? ", will hairpin" : ", no hairpin");
            }
            std::snprintf(NATTypeStr, sizeof NATTypeStr, "Type: %s", stunNatTypeText(t));
            zv_printf("%s", NATTypeStr);
            zv_printf("\r\n");
            break;
        }
        case 100: {
            const int fd = openPort(std::uint16_t(srcPort), nic.addr, v);
            if (fd >= 0) {
                // Sends the same kind of plain request twice and reads no answer. No id is passed
                // in, so each of the two gets a fresh one.
                stunSendTest(fd, dest, stunusername, stunpassword, 12, v);
                stunSendTest(fd, dest, stunusername, stunpassword, 12, v);
                close(fd);
            }
            taskDelay(500);
            break;
        }
        case -1: {
            int fd1 = -1, fd2 = -1;
            StunAddress4 mapAddr{};
            if (stunOpenSocketPair(dest, &mapAddr, &fd1, &fd2, int(srcPort), &nic, v)) {
                zv_printf("Got port pair at %d \r\n", mapAddr.port);
                CloseFd(fd1);
                CloseFd(fd2);
            } else {
                zv_printf("Opened a stun socket pair FAILED\r\n");
            }
            break;
        }
        case -2: {
            int fds[5];
            for (int k = 0; k < 5; k++) {
                StunAddress4 mapAddr{};
                // A failed port leaves -1 in the list and 0 in the log line, and the remaining
                // ports are still tried.
                fds[k] = stunOpenSocket(dest, &mapAddr, int(srcPort) + k, &nic, v);
                zv_printf("Got port at %d\r\n", mapAddr.port);
            }
            // Closed only after the last one was opened, so the five mappings exist at the same
            // time.
            for (int &f : fds)
                CloseFd(f);
            break;
        }
        default:
            stunTest(dest, testNum, v, &nic);
            dwStunDetectInetIP = nic.addr;
            // Ports above 32767 turn negative in a short: 40000 arrives as -25536. The caller has
            // to convert back to an unsigned 16-bit value.
            if (MapPort != nullptr)
                *MapPort = short(nic.port);
            break;
        }
    }
}
