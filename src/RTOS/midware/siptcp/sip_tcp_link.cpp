// The socket side of the SIP stream links, shared by TCP and TLS.
#include "RTOS/midware/siptcp/sip_tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Cfg/cfg_account.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "host/net_map.h"

// Opens and tunes non-blocking IPv4 sockets, keeps the select sets for them, and turns received
// bytes into messages for "SIPPro". A link is opened, watched for writing until its connect ends,
// then watched for reading. Bytes read go into a SipStreamFrame, from which whole messages are cut
// and delivered one after another. Failures are logged with texts from the caller or returned as
// codes; retrying is left to the caller.
SipTransportHooks gSipTransportHooks;
HOOK_TABLE_REPORT(gSipTransportHooks);

int SipTransportNetReady()
{
    // An empty hook slot answers 1, the one value SipLinkScanLoop accepts as ready.
    return gSipTransportHooks.NetIfIsReady ? gSipTransportHooks.NetIfIsReady() : 1;
}

void SipLinkSockets::clear()
{
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    maxFd = 0;
}

void SipLinkSockets::watch_connect(int fd)
{
    // A non-blocking connect reports its end, good or bad, by making the socket writable.
    FD_SET(fd, &wr);
    if (maxFd < fd + 1)
        maxFd = fd + 1;
}

void SipLinkSockets::watch_connected(int fd)
{
    // An open connection is writable nearly all the time, so leaving it in wr would make select
    // return at once on each wait.
    FD_CLR(fd, &wr);
    FD_SET(fd, &rd);
    FD_SET(fd, &ex);
    if (maxFd < fd + 1)
        maxFd = fd + 1;
}

void SipLinkSockets::unwatch(int fd)
{
    // maxFd stays as it was, which costs select only some extra checking; recount lowers it.
    FD_CLR(fd, &rd);
    FD_CLR(fd, &wr);
    FD_CLR(fd, &ex);
}

int SipLinkNonBlocking(int fd)
{
    // The present flags are read first so that setting O_NONBLOCK keeps the others.
    const int fl = fcntl(fd, F_GETFL, 0);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int SipLinkOpen(int aid, const char *addr, unsigned port, const SipLinkTexts &texts, int *fd)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        zv_printf(texts.create, aid);
        return -1;
    }
    // Must come before the connect, which would otherwise block the calling task until the server
    // answers.
    SipLinkNonBlocking(s);
    const int size = 65536;
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) {
        zv_printf(texts.sndbuf, aid);
        close(s);
        return -1;
    }
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) {
        zv_printf(texts.rcvbuf, aid);
        close(s);
        return -1;
    }
    in_addr ia{};
    // Only a dotted IPv4 address is taken; a host name is not looked up and ends in the refused
    // text and -1.
    if (inet_pton(AF_INET, addr, &ia) == 1) {
        const int rc = host::net_connect(s, ntohl(ia.s_addr), uint16_t(port));
        if (rc == 0 || errno == EINPROGRESS) {
            *fd = s;
            return rc == 0 ? 0 : 1;
        }
    }
    zv_printf(texts.refused, aid);
    close(s);
    return -1;
}

// The socket stays open on failure, so closing it remains the caller's task.
int SipLinkConfigSocket(int fd, long timeoutUs, const char *failText)
{
    const int on = 1, off = 0;
    // With linger on, close may wait up to 2 seconds for unsent data.
    const linger lg{1, 2};
    // Splits microseconds into seconds and the rest: 1500000 becomes 1 s and 500000 us.
    const timeval t{timeoutUs / 1000000, timeoutUs % 1000000};
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_DEBUG, &off, sizeof off) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 || SipLinkNonBlocking(fd) < 0) {
        zv_printf("%s", failText);
        return -1;
    }
    return 0;
}

// Call it once select has shown the socket writable: SO_ERROR is also 0 while the connect is still
// running, and reading it clears the error.
bool SipLinkConnectDone(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool SipLinkLocalAddress(int fd, char (&ip)[INET_ADDRSTRLEN], unsigned *port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET)
        return false;
    *port = ntohs(a.sin_port);
    // net_from_wire works in host byte order, hence the conversion on both sides of it.
    const in_addr shown{htonl(host::net_from_wire(ntohl(a.sin_addr.s_addr)))};
    ip[0] = '\0';
    inet_ntop(AF_INET, &shown, ip, sizeof ip);
    return true;
}

// room must be above 0, because recv with no room also returns 0 and would look like a close by
// the peer.
int SipLinkRead(int fd, void *buf, size_t room, ssize_t *n)
{
    *n = recv(fd, buf, room, 0);
    if (*n > 0)
        return SIP_LINK_DATA;
    if (*n == 0)
        return SIP_LINK_CLOSED;
    return errno == EAGAIN || errno == EWOULDBLOCK ? SIP_LINK_AGAIN : SIP_LINK_ERROR;
}

const char *SipLinkReadFailure(int result)
{
    return result == SIP_LINK_CLOSED ? "recv null data!!!\n" : "fail to recv from socket!!!\n";
}

int SipStreamDeliver(UdpAppStruc *buf, int aid, const char *text, unsigned len, const char *failFmt)
{
    if (buf == nullptr || len > UDP_RECV_BUF_SIZE)
        return -1;
    // aid indexes AccountInfo unchecked, so the caller must pass a valid account.
    const AccountInfoStruct &a = AccountInfo[aid];
    buf->head = {};
    buf->head.pos = 0;
    buf->head.aid = aid;
    buf->head.FromIpAddr = a.wSSIPAddr;
    buf->head.FromPort = a.SSSipPort_Send;
    buf->head.LocalIpAddr = a.wLocalIPAddr;
    buf->head.LocalPort = a.LocalSipPort;
    buf->head.MsgLen = static_cast<uint16_t>(len);
    // text may already lie in buf->Buffer, even overlapping the target, so memmove is used and
    // skipped when both are the same.
    if (text != buf->Buffer)
        std::memmove(buf->Buffer, text, len);
    buf->Buffer[len] = '\0';
    PID sip{};
    // The size sent counts the head, the text and its closing zero; MsgLen counts the text alone.
    if (GET_PID("SIPPro", &sip) != 0 ||
        TPMsg(ReceiveSIPMsgEvent, buf, static_cast<WORD16>(sizeof(UdpAppInfoStruc) + len + 1), sip) != 0) {
        zv_printf(failFmt, aid);
        return -1;
    }
    return 0;
}

int SipLinkDeliverAll(SipStreamFrame *f, UdpAppStruc *buf, int aid, const char *failFmt)
{
    const char *msg;
    unsigned len;
    int r;
    while ((r = SipFrameNext(f, &msg, &len)) == SIP_FRAME_MESSAGE) {
        // The result is not looked at: a message that could not be delivered is consumed too, so
        // it cannot hold up those behind it.
        SipStreamDeliver(buf, aid, msg, len, failFmt);
        SipFrameConsume(f, len);
    }
    // The loop ends with SIP_FRAME_MORE or SIP_FRAME_INVALID, never SIP_FRAME_MESSAGE. Two and a
    // half messages held give two deliveries and SIP_FRAME_MORE.
    return r;
}

void SipLinkScanLoop(const char *thread, void (*pass)())
{
    OSS_SetThreadName(thread);
    for (;;) {
        // The network is asked again before each pass, so passes pause while it is down.
        while (SipTransportNetReady() != 1)
            taskDelay(10);
        pass();
        taskDelay(100);
    }
}
