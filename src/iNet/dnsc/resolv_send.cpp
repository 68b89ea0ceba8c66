// Queries: building one, sending it to the name server over UDP (TCP when
// the answer is truncated or the query is long), and the search rules.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "iNet/dnsc/resolv_internal.h"

using namespace dnsc;

namespace
{

// Query ids come from the system's random source: a predictable id lets a
// forged answer set a server's address.
std::uint16_t NextQueryId()
{
    std::uint16_t id = 0;
    // Without a full random value the low 16 bits of the steady clock's count serve as the id, so
    // this call has no failure result.
    if (getrandom(&id, sizeof id, 0) != sizeof id)
        id = static_cast<std::uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return id;
}

long long NowMs()
{
    using namespace std::chrono;
    // The steady clock is used so that setting the system time neither stretches nor cuts a
    // running wait.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SameServer(const sockaddr_in &a, const sockaddr_in &b)
{
    // The fields are compared one by one because the padding of a sockaddr_in need not be equal.
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Reads exactly len bytes; false on error or end of stream.
bool ReadFull(int fd, unsigned char *p, std::size_t len)
{
    while (len > 0) {
        // A stream may deliver fewer bytes than asked for, so the loop goes on from where the last
        // read ended.
        const ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // read leaves errno alone at the end of the stream. Setting it here makes an orderly
            // close look like a reset to SendTcp.
            if (n == 0)
                errno = ECONNRESET;
            return false;
        }
        p += n;
        len -= std::size_t(n);
    }
    return true;
}

int StayOpenFd = -1; // the kept TCP connection (option 0x100)
// Has a meaning only while StayOpenFd is not negative.
sockaddr_in StayOpenPeer{};

void CloseStayOpen()
{
    if (StayOpenFd >= 0)
        close(StayOpenFd);
    // The number must be forgotten after the close, as the system may give it to another file.
    StayOpenFd = -1;
}

// One query over TCP: 16-bit length, query; answer length, answer. The
// answer's length or -1 with errno; *reset tells a reset before the answer.
int SendTcp(const sockaddr_in &ns, int waitSeconds, const unsigned char *buf, int buflen,
            unsigned char *answer, int anslen, bool *reset)
{
    *reset = false;
    int fd = -1;
    if (StayOpenFd >= 0 && SameServer(StayOpenPeer, ns)) {
        // The connection is taken out of StayOpenFd while in use. The error paths can then simply
        // close fd, and a repeated call opens a new connection.
        fd = StayOpenFd;
        StayOpenFd = -1;
    } else {
        // At most one connection is kept, so one to a different server is closed first.
        CloseStayOpen();
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // A server that accepts and never answers must not hold the lookup.
        timeval tv{waitSeconds, 0};
        // The limits belong to the socket: a kept connection goes on with the wait of the call
        // that opened it. A value of 0 would mean no limit, which is why resolvSend passes at
        // least 1.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&ns), sizeof ns) != 0) {
            // close may change errno, so the reason of the failure is saved around it.
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    unsigned char len[2];
    __putshort(unsigned(buflen), len);
    // The length and the query go out in one call. The cast is needed because iov_base is not
    // const; writev just reads from it.
    iovec iov[2] = {{len, 2}, {const_cast<unsigned char *>(buf), std::size_t(buflen)}};
    if (writev(fd, iov, 2) != buflen + 2) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // A loss at this point is typical of a kept connection that the server closed while it was
    // idle. The caller learns of it through reset and may repeat the query.
    if (!ReadFull(fd, len, 2)) {
        const int e = errno;
        *reset = e == ECONNRESET;
        close(fd);
        errno = e;
        return -1;
    }
    int resplen = int(_getshort(len));
    int keep = resplen;
    bool truncated = false;
    // An answer too long for the buffer is cut, not refused: with 2000 bytes and room for 1024,
    // keep is 1024 and 976 bytes remain on the stream.
    if (resplen > anslen) {
        keep = anslen;
        truncated = true;
    }
    // 12 bytes is the DNS header, which callers read without a further length test.
    if (keep < 12 || !ReadFull(fd, answer, std::size_t(keep))) {
        const int e = keep < 12 ? EMSGSIZE : errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (truncated) {
        answer[2] |= 0x02; // TC
        unsigned char junk[512];
        // The rest has to be read off, or the next answer on a kept connection would not start at
        // its length field. 976 bytes take two reads, 512 and 464.
        for (int left = resplen - keep; left > 0;) {
            const int n = left > int(sizeof junk) ? int(sizeof junk) : left;
            if (!ReadFull(fd, junk, std::size_t(n)))
                break;
            left -= n;
        }
    }
    // With the option set, StayOpenFd becomes the owner of the socket, until the next SendTcp
    // takes it or resolvCloseKept closes it.
    if ((_res.options & RES_STAYOPEN) != 0) {
        StayOpenFd = fd;
        StayOpenPeer = ns;
    } else {
        close(fd);
    }
    return keep;
}

// Waits up to waitMs for the answer of the query id from ns on fd. The
// answer's length, 0 on time-out, -1 on error. *gotsomething tells whether
// any datagram arrived.
int WaitUdp(int fd, const sockaddr_in &ns, unsigned id, long long waitMs, unsigned char *answer, int anslen,
            bool *gotsomething)
{
    // The deadline is fixed once, so datagrams that are discarded or signals do not start the wait
    // again.
    const long long until = NowMs() + waitMs;
    for (;;) {
        const long long left = until - NowMs();
        if (left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, int(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        // Each datagram lands in answer before it is checked, so after a result of 0 the buffer
        // may hold a discarded one.
        const ssize_t n =
            recvfrom(fd, answer, std::size_t(anslen), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // An ICMP error of an earlier send; keep waiting.
            continue;
        }
        *gotsomething = true;
        // Only the server's own answer to this query counts.
        if (n < 12 || !SameServer(from, ns) || _getshort(answer) != id)
            continue;
        return int(n);
    }
}

} // namespace

// Writes the 12-byte header and one question (op 0) or one answer record (op 1), and returns the
// message length or -1. The name a.bc takes 6 bytes, which makes a query of 12 + 6 + 4 = 22.
int resolvMkQuery(int op, const char *dname, int cls, int type, const unsigned char *data, int datalen,
                  const unsigned char *, unsigned char *buf, int buflen)
{
    if (buf == nullptr || buflen < 12)
        return -1;
    // The zeros also serve as the four record counts; the cases below set the one they need.
    std::memset(buf, 0, 12);
    _res.id = NextQueryId();
    __putshort(_res.id, buf);
    // The operation sits in bits 3 to 6 of this byte and the wish for recursion in bit 0: op 1
    // with recursion gives 0x09.
    buf[2] = static_cast<unsigned char>((op & 0xF) << 3 | ((_res.options & RES_RECURSE) != 0 ? 1 : 0));
    unsigned char *cp = buf + 12;
    int left = buflen - 12;
    unsigned char *dnptrs[10];
    // The table starts with the message and no names, since the question's name is the first one.
    // Ten entries leave resolvDNComp room for eight name positions and the final null.
    dnptrs[0] = buf;
    dnptrs[1] = nullptr;
    switch (op) {
    case 0: { // standard query
        if (dname == nullptr || left < 4)
            return -1;
        // Four bytes are held back for the type and class behind the name.
        const int n = resolvDNComp(dname, cp, left - 4, dnptrs, dnptrs + 10);
        if (n < 0)
            return -1;
        cp += n;
        __putshort(unsigned(type), cp);
        __putshort(unsigned(cls), cp + 2);
        cp += 4;
        __putshort(1, buf + 4);
        break;
    }
    case 1: // inverse query: the data as one answer record of an empty name
        // 11 bytes come before the data: 1 for the empty name, 2 each for type and class, 4 for
        // the TTL and 2 for the data length.
        if (datalen < 0 || left < 11 + datalen || (datalen > 0 && data == nullptr))
            return -1;
        *cp++ = 0;
        __putshort(unsigned(type), cp);
        __putshort(unsigned(cls), cp + 2);
        __putlong(0, cp + 4);
        __putshort(unsigned(datalen), cp + 8);
        cp += 10;
        if (datalen > 0)
            std::memcpy(cp, data, std::size_t(datalen));
        cp += datalen;
        __putshort(1, buf + 6);
        break;
    default:
        return -1;
    }
    return int(cp - buf);
}

// Asks the servers in turn, for up to _res.retry rounds, and returns the length of the first
// accepted answer. Its response code is not looked at here; resolvQuery does that.
int resolvSend(const unsigned char *buf, int buflen, unsigned char *answer, int anslen)
{
    if (buf == nullptr || answer == nullptr || buflen < 12 || anslen < 12 || _res.nscount <= 0) {
        errno = ECONNREFUSED;
        return -1;
    }
    bool vc = (_res.options & RES_USEVC) != 0 || buflen > PACKETSZ;
    bool gotsomething = false;
    int terrno = ETIMEDOUT;
    int udp = -1;
    // The id comes from the message itself, so it fits whatever query the caller passes in.
    const unsigned id = _getshort(buf);
    const int nscount = _res.nscount > MAXNS ? MAXNS : _res.nscount;
    int first = 0;
    // The last of the first four servers marked 'a' is asked first; without a mark it is server 0.
    for (int i = 0; i < 4 && i < nscount; i++)
        if (_res.lookups[i] == 'a')
            first = i;
    int result = -1;
    for (int t = 0; t < _res.retry && result < 0; t++) {
        for (int k = 0; k < nscount && result < 0; k++) {
            const int ns = (first + k) % nscount;
            if (k > 0 && ns < 4)
                _res.lookups[ns] = 'd'; // asked as fallback: not again for its own position
            const sockaddr_in &addr = _res.nsaddr_list[ns];
            // The wait doubles per round, and after the first round it is shared among the
            // servers. With retrans 4 and two servers, each gets 4, then 8 / 2 = 4, then 16 / 2 =
            // 8 seconds.
            int wait = _res.retrans << t;
            if (t > 0)
                wait /= nscount;
            if (wait <= 0)
                wait = 1;
            if (vc) {
                bool reset = false;
                int n = SendTcp(addr, wait, buf, buflen, answer, anslen, &reset);
                // One repeat only, for a connection lost before any answer; SendTcp opens a new
                // one for it.
                if (n < 0 && reset)
                    n = SendTcp(addr, wait, buf, buflen, answer, anslen, &reset);
                if (n < 0) {
                    terrno = errno;
                    continue;
                }
                result = n;
                break;
            }
            // One socket serves all servers and rounds. It is not connected, so WaitUdp has to
            // check the sender.
            if (udp < 0) {
                udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (udp < 0) {
                    terrno = errno;
                    break;
                }
            }
            if (sendto(udp, buf, std::size_t(buflen), 0, reinterpret_cast<const sockaddr *>(&addr),
                       sizeof addr) != buflen)
                continue;
            const int n = WaitUdp(udp, addr, id, wait * 1000LL, answer, anslen, &gotsomething);
            if (n <= 0)
                continue;
            if ((answer[2] & 0x02) != 0 && (_res.options & RES_IGNTC) == 0) {
                // Truncated: the same server again over TCP.
                vc = true;
                // Undoes the k++ of the loop, so the same server comes up again, and vc now sends
                // it down the TCP branch.
                k--;
                continue;
            }
            result = n;
        }
        if (vc && result < 0)
            break; // once on TCP, no further try
    }
    if (udp >= 0)
        close(udp);
    if (result >= 0)
        return result;
    // Over UDP the error tells whether any datagram came at all; over TCP the last socket error
    // stands.
    if (!vc)
        terrno = gotsomething ? ETIMEDOUT : ECONNREFUSED;
    errno = terrno;
    return -1;
}

// Turns the outcome into an answer length or -1 with one of the S_resolvLib codes in errno. The
// query buffer has PACKETSZ bytes, so a query from here is never long enough to force TCP.
int resolvQuery(const char *name, int cls, int type, unsigned char *answer, int anslen)
{
    unsigned char buf[PACKETSZ];
    int n = resolvMkQuery(0, name, cls, type, nullptr, 0, nullptr, buf, sizeof buf);
    if (n <= 0) {
        errno = S_resolvLib_NO_RECOVERY;
        return -1;
    }
    resolvTrace("resolvQuery: %s type %d\n", name, type);
    n = resolvSend(buf, n, answer, anslen);
    if (n < 0) {
        errno = S_resolvLib_TRY_AGAIN;
        return -1;
    }
    const int rcode = answer[3] & 0x0F;
    // The low four bits of byte 3 are the response code and bytes 6 and 7 the answer count. Code 0
    // with no answers means the name exists without data of this type.
    if (rcode != 0 || _getshort(answer + 6) == 0) {
        errno = rcode == 3   ? S_resolvLib_HOST_NOT_FOUND
                : rcode == 2 ? S_resolvLib_TRY_AGAIN
                : rcode == 0 ? S_resolvLib_NO_DATA
                             : S_resolvLib_NO_RECOVERY;
        return -1;
    }
    return n;
}

int res_querydomain(const char *name, const char *domain, int cls, int type, unsigned char *answer,
                    int anslen)
{
    char nbuf[MAXDNAME + 1];
    if (name == nullptr)
        return -1;
    if (domain != nullptr) {
        // Both parts are limited to 512 characters, and snprintf cuts the joined name to the
        // buffer.
        std::snprintf(nbuf, sizeof nbuf, "%.*s.%.*s", 512, name, 512, domain);
    } else {
        std::size_t n = std::strlen(name);
        if (n > MAXDNAME - 1) {
            errno = S_resolvLib_NO_RECOVERY;
            return -1;
        }
        std::memcpy(nbuf, name, n);
        // One trailing dot is dropped, so a.b. is asked as a.b.
        if (n > 0 && nbuf[n - 1] == '.')
            n--;
        nbuf[n] = '\0';
    }
    return resolvQuery(nbuf, cls, type, answer, anslen);
}

// With ndots 1, host is tried as host.domain and then as host, while a.b is tried as it stands and
// then, if RES_DNSRCH is set, as a.b.domain. The first success ends the search; otherwise errno is
// that of the last query.
int resSearch(const char *name, int cls, int type, unsigned char *answer, int anslen)
{
    if (name == nullptr)
        return -1;
    int dots = 0;
    for (const char *p = name; *p != '\0'; p++)
        dots += *p == '.';
    const std::size_t len = std::strlen(name);
    // A trailing dot marks a complete name, to which no domain is added.
    const bool trailing = len > 0 && name[len - 1] == '.';
    if (dots >= int(_res.ndots)) {
        const int n = res_querydomain(name, nullptr, cls, type, answer, anslen);
        if (n > 0)
            return n;
    }
    if ((dots == 0 && (_res.options & RES_DEFNAMES) != 0) ||
        (dots > 0 && !trailing && (_res.options & RES_DNSRCH) != 0)) {
        // An empty domain would ask for the same name once more.
        const char *domain = _res.dnsrch[0];
        if (domain != nullptr && domain[0] != '\0') {
            const int n = res_querydomain(name, domain, cls, type, answer, anslen);
            if (n > 0)
                return n;
        }
    }
    if (dots == 0) {
        const int n = res_querydomain(name, nullptr, cls, type, answer, anslen);
        if (n > 0)
            return n;
    }
    return -1;
}

// Lets code outside this file drop the kept connection, for which StayOpenFd is not visible.
void resolvCloseKept()
{
    CloseStayOpen();
}
