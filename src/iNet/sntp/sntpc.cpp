// SNTP client: one request and its answer, or one broadcast packet.
#include "iNet/sntp/sntpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Global/text/dotted_quad.h"
#include "iNet/dnsc/resolv.h"

// Gets the time by SNTP over UDP. sntpcTimeGet either asks a named server or, without one, waits
// for a broadcast; both ways pass the packet to sntpcCheckAnswer, which checks it and converts its
// transmit time to a timespec. Failures are recorded through errnoSet and returned as -1. The
// port, in network order, serves as destination for requests and as local port for listening, so
// sntpcInit has to come before the calls it should affect.
std::uint16_t sntpcPort = htons(123);

namespace
{

// 70 years with 17 leap days: 25567 days of 86400 seconds.
constexpr std::uint32_t kSecs1900To1970 = 2208988800U;

int Fail(int code)
{
    errnoSet(code);
    return -1;
}

// Waits for the socket to become readable: 1 ready, 0 time-out, -1 error.
int WaitReadable(int fd, int timeoutTicks)
{
    // Any negative time-out becomes -1, which poll takes as no limit. A signal restarts the wait
    // with the full time.
    const int ms = timeoutTicks < 0 ? -1 : timeoutTicks * 10;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

int sntpcFetch(in_addr server, int timeout, timespec *pCurrTime)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(S_sntpcLib_TIMEOUT);
    int on = 1;
    // Without this option the system refuses to send to a broadcast address, which the caller may
    // give as the server.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on); // result not needed
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = sntpcPort;
    to.sin_addr = server;
    // Connected: only the asked server's datagrams reach the socket.
    unsigned char req[sizeof(SNTP_PACKET)] = {};
    req[0] = 0x0B; // leap 0, version 1, client
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 ||
        send(fd, req, sizeof req, 0) != ssize_t(sizeof req)) {
        close(fd);
        return Fail(S_sntpcLib_TIMEOUT);
    }
    if (WaitReadable(fd, timeout) <= 0) {
        close(fd);
        return Fail(S_sntpcLib_TIMEOUT);
    }
    unsigned char ans[sizeof(SNTP_PACKET)] = {};
    const ssize_t n = recv(fd, ans, sizeof ans, 0);
    close(fd);
    if (n < 0)
        return Fail(S_sntpcLib_TIMEOUT);
    // The full size is passed even for a short datagram. The buffer was zeroed, so an answer of 40
    // bytes or fewer shows a zero transmit time and is refused.
    const int rc = sntpcCheckAnswer(ans, int(sizeof ans), false, pCurrTime);
    return rc == 0 ? 0 : Fail(rc);
}

int sntpcListen(int timeout, timespec *pCurrTime)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(S_sntpcLib_TIMEOUT);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = sntpcPort;
    me.sin_addr.s_addr = htonl(INADDR_ANY);
    // The socket has to be bound before the wait, since only then can broadcasts to this port
    // reach it.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof me) != 0 || WaitReadable(fd, timeout) <= 0) {
        close(fd);
        return Fail(S_sntpcLib_TIMEOUT);
    }
    unsigned char pkt[sizeof(SNTP_PACKET)] = {};
    const ssize_t n = recv(fd, pkt, sizeof pkt, 0);
    close(fd);
    if (n < 0)
        return Fail(S_sntpcLib_TIMEOUT);
    const int rc = sntpcCheckAnswer(pkt, int(sizeof pkt), true, pCurrTime);
    return rc == 0 ? 0 : Fail(rc);
}

} // namespace

int sntpcInit(std::uint16_t port)
{
    // Stored as given, so the caller passes network order, such as htons(123).
    sntpcPort = port;
    return 0;
}

std::uint32_t sntpcFractionToNsec(std::uint32_t sntpFraction)
{
    // 10^9 / 2^32 = 0.2328306437: each digit's share taken separately, so
    // that no product leaves 32 bits.
    static const std::uint32_t digits[10] = {2, 3, 2, 8, 3, 0, 6, 4, 3, 7};
    // The largest digit is 8, and 8 times a fraction below 0x10000000 fits 32 bits. Larger
    // fractions are divided by 10 first and the sum multiplied back. Half a second, 0x80000000,
    // gives 499999940: the divisions round down, so the result stays below 10^9.
    bool scaled = sntpFraction >= 0x10000000U;
    const std::uint32_t f = scaled ? sntpFraction / 10 : sntpFraction;
    std::uint32_t div = 1;
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < 10; k++) {
        div = k < 9 ? div * 10 : div;
        // 10^10 does not fit: the last term divides by 10^9 and then by 10.
        sum += k < 9 ? digits[k] * f / div : digits[k] * f / div / 10;
    }
    return scaled ? sum * 10 : sum;
}

int sntpcCheckAnswer(const unsigned char *data, int len, bool listening, timespec *pCurrTime)
{
    // Copied into a zeroed structure, which avoids unaligned reads and leaves the fields beyond
    // len at zero.
    SNTP_PACKET p{};
    std::memcpy(&p, data, std::size_t(len) < sizeof p ? std::size_t(len) : sizeof p);
    const unsigned leap = p.leapVerMode >> 6;
    const unsigned version = (p.leapVerMode >> 3) & 7;
    const std::uint32_t secs = ntohl(p.transmitTimestampSec);
    const std::uint32_t frac = ntohl(p.transmitTimestampFrac);
    if ((listening && leap == 3) || (secs == 0 && frac == 0))
        return S_sntpcLib_SERVER_UNSYNC;
    if (version < 1 || version > 3)
        return S_sntpcLib_VERSION_UNSUPPORTED;
    if (pCurrTime != nullptr) {
        // The sum wraps modulo 2^32: 2208988800 becomes 0, the start of 1970. Timestamps after the
        // NTP counter's wrap in 2036 also work: 100 becomes 2085978596.
        pCurrTime->tv_sec = std::time_t(std::uint32_t(secs + 2085978496U)); // - 2,208,988,800 in 32 bits
        pCurrTime->tv_nsec = long(sntpcFractionToNsec(frac));
    }
    static_assert(std::uint32_t(0U - kSecs1900To1970) == 2085978496U);
    return 0;
}

int sntpcTimeGet(const char *pServerAddr, int timeout, timespec *pCurrTime)
{
    if (pCurrTime == nullptr)
        return Fail(S_sntpcLib_INVALID_PARAMETER);
    if (pServerAddr == nullptr)
        return sntpcListen(timeout, pCurrTime);
    in_addr server{};
    const std::uint32_t a = hostGetByName(pServerAddr);
    if (a != std::uint32_t(-1))
        server.s_addr = a;
    else if (inet_pton(AF_INET, pServerAddr, &server) != 1)
        return Fail(S_sntpcLib_INVALID_ADDRESS);
    return sntpcFetch(server, timeout, pCurrTime);
}

int sntpcTimeGetAddr(std::uint32_t server, int timeoutTicks, std::uint32_t *secs1970)
{
    // The address is turned into text because sntpcTimeGet takes only a string.
    char dotted[kDottedQuadSize];
    DottedQuadBytes(&server, dotted);
    timespec t{};
    if (sntpcTimeGet(dotted, timeoutTicks, &t) != 0)
        return -1;
    // The conversion loses nothing, as sntpcCheckAnswer produces seconds of 32 bits. A null
    // secs1970 just drops the result.
    if (secs1970 != nullptr)
        *secs1970 = std::uint32_t(t.tv_sec);
    return 0;
}
