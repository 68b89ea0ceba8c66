// Socket layer of the web server kit: socket records, listeners, buffered
// non-blocking input and output, and the event dispatch of the server loop.
#include "webkit/uemf.h"
#include "webkit/webs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

socket_t **socketList = nullptr;
int socketMax = 0;
int socketHighestFd = -1;

namespace
{

constexpr int kCloseGraceMs = 5000;
// After an answer the connection still takes in what the client sends, for
// this long and this much at most, this much in one turn of the loop, and
// for this many connections at once (more are closed at once).
constexpr int kLingerMs = 2000;
constexpr long kLingerBytes = 8L << 20;
constexpr int kLingerTurn = 64 * 1024;
constexpr int kLingerMax = 64;
constexpr int kAcceptBurst = 64;
constexpr int kFlushAt = 16 * 1024;
unsigned gGen = 0;

long long monoMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000L;
}

int freeHandle(void ***map, int handle)
{
    if (const websCoreFns *c = websCoreGet(); c->hFree != nullptr)
        return c->hFree(map, handle);
    // Without the web core's version the slot is still given back.
    long *mp = reinterpret_cast<long *>(*map) - H_OFFSET;
    if ((*map)[handle] != nullptr) {
        (*map)[handle] = nullptr;
        mp[H_USED]--;
    }
    return 0;
}

void updateInterest(socket_t *sp)
{
    int mask = sp->handlerMask;
    if (ringqLen(&sp->outBuf) > 0)
        mask |= SOCKET_WRITABLE;
    sp->interestEvents = mask;
}

int socketAlloc(int fd, int flags, int port)
{
    int sid = hAllocEntry(reinterpret_cast<void ***>(&socketList), &socketMax, sizeof(socket_t));
    if (sid < 0)
        return -1;
    socket_t *sp = socketList[sid];
    sp->sid = sid;
    sp->sock = fd;
    sp->flags = flags;
    sp->port = port;
    sp->gen = ++gGen;
    sp->closeEvent = -1;
    if (fd > socketHighestFd)
        socketHighestFd = fd;
    return sid;
}

void socketFree(int sid)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return;
    if (sp->closeEvent >= 0)
        emfUnschedCallback(sp->closeEvent); // no deadline outlives its socket
    if (sp->sock >= 0)
        close(sp->sock);
    ringqClose(&sp->inBuf);
    ringqClose(&sp->outBuf);
    ringqClose(&sp->lineBuf);
    bfree(B_L, sp);
    int max = freeHandle(reinterpret_cast<void ***>(&socketList), sid);
    (void)max;
    while (socketMax > 0 && (socketList == nullptr || socketList[socketMax - 1] == nullptr))
        socketMax--;
    socketHighestFd = -1;
    for (int i = 0; i < socketMax; i++) {
        if (socketList[i] && socketList[i]->sock > socketHighestFd)
            socketHighestFd = socketList[i]->sock;
    }
}

void closeDeadline(void *data, int)
{
    auto v = reinterpret_cast<uintptr_t>(data);
    int sid = static_cast<int>(v & 0xffff);
    unsigned gen = static_cast<unsigned>(v >> 16);
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr || (sp->gen & 0xffffu) != gen)
        return;
    sp->closeEvent = -1; // the event ends with this call
    if (sp->flags & SOCKET_CLOSING)
        socketCloseConnection(sid);
}

void scheduleClose(socket_t *sp, int ms)
{
    sp->closeDeadline = monoMs() + ms;
    if (sp->closeEvent >= 0) {
        emfReschedCallback(sp->closeEvent, ms);
        return;
    }
    uintptr_t key = (static_cast<uintptr_t>(sp->gen & 0xffffu) << 16) | static_cast<uintptr_t>(sp->sid);
    sp->closeEvent = emfSchedCallback(ms, closeDeadline, reinterpret_cast<void *>(key));
}

// Takes in (and drops) what a lingering socket's client sends, up to one
// turn's share; closes it at the client's end, an error or the byte bound.
void lingerDrain(socket_t *sp)
{
    char tmp[4096];
    for (int taken = 0; taken < kLingerTurn;) {
        ssize_t n = recv(sp->sock, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0 || (sp->lingerLeft -= n) <= 0) {
            socketCloseConnection(sp->sid);
            return;
        }
        taken += static_cast<int>(n);
    }
}

// The answer is with the system. Closing now, with input unread or still
// coming, would reset the connection, and a client still sending its body
// (one refused at its head) fails its send and loses the answer. So the
// sending side ends, and what the client still sends is taken in for a
// bounded time and amount before the close.
void lingerThenClose(socket_t *sp)
{
    int lingering = 0;
    for (int i = 0; i < socketMax; i++) {
        socket_t *p = socketList[i];
        lingering += p != nullptr && (p->flags & SOCKET_LINGER);
    }
    shutdown(sp->sock, SHUT_WR);
    if ((sp->flags & (SOCKET_EOF | SOCKET_CONNRESET)) || lingering >= kLingerMax) {
        socketCloseConnection(sp->sid);
        return;
    }
    ringqFlush(&sp->inBuf);
    ringqFlush(&sp->lineBuf);
    sp->flags |= SOCKET_CLOSING | SOCKET_LINGER;
    sp->handler = nullptr;
    sp->handler_data = nullptr;
    sp->handlerMask = SOCKET_READABLE;
    sp->lingerLeft = kLingerBytes;
    updateInterest(sp);
    scheduleClose(sp, kLingerMs);
    lingerDrain(sp);
}

void socketAccept(socket_t *lp)
{
    for (int i = 0; i < kAcceptBurst; i++) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(lp->sock, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int nid = socketAlloc(fd, lp->flags & SOCKET_TLS, ntohs(addr.sin_port));
        if (nid < 0) {
            close(fd);
            continue;
        }
        char ip[64];
        if (inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip) == nullptr)
            wkCopy(ip, sizeof ip, "0.0.0.0");
        int lsid = lp->sid;
        socketAccept_t cb = lp->accept;
        if (cb == nullptr || cb(nid, ip, ntohs(addr.sin_port), lsid) < 0) {
            if (socketPtr(nid) != nullptr)
                socketCloseConnection(nid);
        }
        if (socketPtr(lsid) != lp)
            return; // the listener went away meanwhile
    }
}

} // namespace

socket_t *socketPtr(int sid)
{
    if (sid < 0 || sid >= socketMax || socketList == nullptr)
        return nullptr;
    return socketList[sid];
}

int socketOpen(void)
{
    return 0;
}

void socketClose(void)
{
    for (int i = socketMax - 1; i >= 0; i--) {
        if (socketPtr(i))
            socketCloseConnection(i);
    }
}

int socketOpenCount(void)
{
    int n = 0;
    for (int i = 0; i < socketMax; i++)
        n += socketList[i] != nullptr;
    return n;
}

int socketOpenConnection(const char *host, int port, socketAccept_t accept, int flags)
{
    if (host != nullptr || port <= 0 || port > 65535)
        return -1; // the kit only listens
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
#ifdef VOIP_PLATFORM_DEVICE
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
#else
    // The host profile never listens beyond this machine.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#endif
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, SOMAXCONN) < 0) {
        close(fd);
        return -1;
    }
    int sid = socketAlloc(fd, SOCKET_LISTENING | (flags & SOCKET_TLS), port);
    if (sid < 0) {
        close(fd);
        return -1;
    }
    socket_t *sp = socketList[sid];
    sp->accept = accept;
    sp->handlerMask = SOCKET_READABLE;
    updateInterest(sp);
    return sid;
}

void socketCloseConnection(int sid)
{
    socketFree(sid);
}

void socketCloseWhenSent(int sid)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return;
    if (ringqLen(&sp->outBuf) > 0 && !(sp->flags & SOCKET_CONNRESET))
        socketFlush(sid);
    if (sp->flags & SOCKET_LINGER)
        return;
    if (sp->flags & SOCKET_CONNRESET) {
        socketCloseConnection(sid);
        return;
    }
    if (ringqLen(&sp->outBuf) == 0) {
        lingerThenClose(sp);
        return;
    }
    sp->flags |= SOCKET_CLOSING;
    sp->handler = nullptr;
    sp->handler_data = nullptr;
    sp->handlerMask = 0;
    updateInterest(sp);
    scheduleClose(sp, kCloseGraceMs);
}

void socketCreateHandler(int sid, int mask, socketHandler_t handler, void *data)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return;
    sp->handler = handler;
    sp->handler_data = data;
    socketRegisterInterest(sp, mask);
}

void socketDeleteHandler(int sid)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return;
    sp->handler = nullptr;
    socketRegisterInterest(sp, 0);
}

void socketRegisterInterest(socket_t *sp, int handlerMask)
{
    // A fresh wish to write is tried at once rather than after another select:
    // a connection's send buffer is nearly always free, and a full one only
    // makes the send come short.
    if ((handlerMask & SOCKET_WRITABLE) && !(sp->handlerMask & SOCKET_WRITABLE) &&
        !(sp->flags & SOCKET_LISTENING)) {
        sp->currentEvents |= SOCKET_WRITABLE;
    }
    sp->handlerMask = handlerMask;
    updateInterest(sp);
}

int socketGetPort(int sid)
{
    socket_t *sp = socketPtr(sid);
    return sp ? sp->port : -1;
}

int socketFlush(int sid)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return -1;
    while (ringqLen(&sp->outBuf) > 0) {
        ssize_t n = send(sp->sock, sp->outBuf.servp, static_cast<size_t>(ringqLen(&sp->outBuf)),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            sp->error = errno;
            sp->flags |= SOCKET_CONNRESET | SOCKET_EOF;
            ringqFlush(&sp->outBuf);
            updateInterest(sp);
            return -1;
        }
        ringqGetBlkAdj(&sp->outBuf, static_cast<int>(n));
    }
    updateInterest(sp);
    return ringqLen(&sp->outBuf);
}

int socketOutputBuffered(int sid)
{
    socket_t *sp = socketPtr(sid);
    return sp ? ringqLen(&sp->outBuf) : 0;
}

int socketWrite(int sid, const char *buf, int len)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr || len < 0 || (sp->flags & SOCKET_CONNRESET))
        return -1;
    if (len == 0)
        return 0;
    if (ringqLen(&sp->outBuf) + len > SOCKET_OUT_MAX) {
        socketFlush(sid);
        if (ringqLen(&sp->outBuf) + len > SOCKET_OUT_MAX)
            return -1;
    }
    if (ringqPutBlk(&sp->outBuf, buf, len) < 0)
        return -1;
    // Small pieces (head lines) wait for the loop's next writable turn, or
    // for the next direct send, so that an answer leaves in few packets.
    if (ringqLen(&sp->outBuf) >= kFlushAt && socketFlush(sid) < 0)
        return -1;
    updateInterest(sp);
    return len;
}

int socketWriteString(int sid, const char *buf)
{
    return socketWrite(sid, buf, static_cast<int>(strlen(buf)));
}

int socketWriteNow(int sid, const char *buf, int len)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr || len < 0 || (sp->flags & SOCKET_CONNRESET))
        return -1;
    // Small pieces leave together, with the head lines before them, once the
    // event ends (or at the loop's next writable turn): one send per answer.
    if (ringqLen(&sp->outBuf) + len <= kFlushAt) {
        if (ringqPutBlk(&sp->outBuf, buf, len) < 0)
            return -1;
        updateInterest(sp);
        return len;
    }
    if (ringqLen(&sp->outBuf) > 0) {
        if (socketFlush(sid) < 0)
            return -1;
        if (ringqLen(&sp->outBuf) > 0)
            return 0;
    }
    for (;;) {
        ssize_t n = send(sp->sock, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        sp->error = errno;
        sp->flags |= SOCKET_CONNRESET | SOCKET_EOF;
        return -1;
    }
}

int socketRead(int sid, char *buf, int len)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr || len <= 0)
        return -1;
    if (ringqLen(&sp->inBuf) > 0)
        return ringqGetBlk(&sp->inBuf, buf, len);
    if ((sp->flags & (SOCKET_TLS | SOCKET_EOF)) || sp->sock < 0)
        return 0;
    // Read only what the last select reported, so that a drained socket is
    // not asked again (the web core logs every failed read).
    if (!(sp->saveMask & SOCKET_READABLE))
        return 0;
    const websCoreFns *c = websCoreGet();
    if (c->socketGetInput == nullptr)
        return -1;
    int err = 0;
    int n = c->socketGetInput(sid, buf, len, &err);
    if (socketPtr(sid) != sp)
        return -1;
    if (n < len)
        sp->saveMask &= ~SOCKET_READABLE;
    if (n > 0)
        return n;
    if (n == 0) {
        sp->flags |= SOCKET_EOF;
        return 0;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
        return 0;
    sp->flags |= SOCKET_EOF;
    return -1;
}

int socketGets(int sid, char **buf)
{
    socket_t *sp = socketPtr(sid);
    *buf = nullptr;
    if (sp == nullptr)
        return -1;
    for (int pass = 0; pass < 2; pass++) {
        int avail = ringqLen(&sp->inBuf);
        if (avail > 0) {
            auto *nl =
                static_cast<unsigned char *>(memchr(sp->inBuf.servp, '\n', static_cast<size_t>(avail)));
            int take = nl ? static_cast<int>(nl - sp->inBuf.servp) + 1 : avail;
            if (ringqLen(&sp->lineBuf) + take > WEBS_MAX_LINE + 2)
                return -2;
            ringqPutBlk(&sp->lineBuf, sp->inBuf.servp, take);
            ringqGetBlkAdj(&sp->inBuf, take);
            if (nl != nullptr) {
                int len = ringqLen(&sp->lineBuf) - 1;
                char *text = reinterpret_cast<char *>(sp->lineBuf.servp);
                if (len > 0 && text[len - 1] == '\r')
                    len--;
                if (len > WEBS_MAX_LINE)
                    return -2;
                char *line = static_cast<char *>(balloc(B_L, static_cast<size_t>(len) + 1));
                if (line == nullptr)
                    return -1;
                memcpy(line, text, static_cast<size_t>(len));
                line[len] = '\0';
                ringqFlush(&sp->lineBuf);
                *buf = line;
                return len;
            }
        }
        if (ringqLen(&sp->lineBuf) > WEBS_MAX_LINE + 1)
            return -2;
        if ((sp->flags & SOCKET_EOF) && ringqLen(&sp->inBuf) == 0 && ringqLen(&sp->lineBuf) > 0) {
            // The last line of a connection may lack its end.
            int len = ringqLen(&sp->lineBuf);
            char *line = static_cast<char *>(balloc(B_L, static_cast<size_t>(len) + 1));
            if (line == nullptr)
                return -1;
            memcpy(line, sp->lineBuf.servp, static_cast<size_t>(len));
            line[len] = '\0';
            ringqFlush(&sp->lineBuf);
            *buf = line;
            return len;
        }
        if (pass == 1)
            break;
        // One read per call, so one busy client cannot hold the loop.
        char tmp[SOCKET_BUFSIZ];
        int n = socketRead(sid, tmp, sizeof tmp);
        if (socketPtr(sid) != sp)
            return -1;
        if (n <= 0) {
            if (!(sp->flags & SOCKET_EOF))
                return -1;
            continue; // the end: a line without its end may be left
        }
        ringqPutBlk(&sp->inBuf, tmp, n);
    }
    return -1;
}

int socketEof(int sid)
{
    socket_t *sp = socketPtr(sid);
    return sp == nullptr || (sp->flags & SOCKET_EOF) ? 1 : 0;
}

int socketInputBuffered(int sid)
{
    socket_t *sp = socketPtr(sid);
    return sp ? ringqLen(&sp->inBuf) : -1;
}

int socketSetBlock(int sid, int on)
{
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return -1;
    int old = (sp->flags & SOCKET_BLOCK) ? 1 : 0;
    int fl = fcntl(sp->sock, F_GETFL);
    if (on) {
        sp->flags |= SOCKET_BLOCK;
        fcntl(sp->sock, F_SETFL, fl & ~O_NONBLOCK);
    } else {
        sp->flags &= ~SOCKET_BLOCK;
        fcntl(sp->sock, F_SETFL, fl | O_NONBLOCK);
    }
    return old;
}

void socketDoEvent(socket_t *sp)
{
    int sid = sp->sid;
    if (sp->currentEvents & (SOCKET_READABLE | SOCKET_EXCEPTION))
        sp->saveMask |= SOCKET_READABLE;
    if (sp->currentEvents & SOCKET_READABLE) {
        if (sp->flags & SOCKET_LISTENING) {
            sp->currentEvents = 0;
            socketAccept(sp);
            return;
        }
    } else if ((sp->handlerMask & SOCKET_READABLE) && ringqLen(&sp->inBuf) > 0) {
        sp->currentEvents |= SOCKET_READABLE;
    }
    if (sp->currentEvents & SOCKET_WRITABLE) {
        if (ringqLen(&sp->outBuf) > 0)
            socketFlush(sid);
        if (socketPtr(sid) != sp)
            return;
        if (sp->flags & SOCKET_CLOSING) {
            sp->currentEvents = 0;
            if (ringqLen(&sp->outBuf) == 0 || (sp->flags & SOCKET_CONNRESET))
                socketCloseWhenSent(sid);
            return;
        }
    }
    if ((sp->flags & SOCKET_LINGER) && (sp->currentEvents & (SOCKET_READABLE | SOCKET_EXCEPTION))) {
        sp->currentEvents = 0;
        lingerDrain(sp);
        return;
    }
    if ((sp->flags & SOCKET_CLOSING) && (sp->currentEvents & (SOCKET_READABLE | SOCKET_EXCEPTION))) {
        // A closing socket only drains what the peer still sends.
        char tmp[SOCKET_BUFSIZ];
        if (recv(sp->sock, tmp, sizeof tmp, MSG_DONTWAIT) == 0)
            sp->flags |= SOCKET_EOF;
        sp->currentEvents = 0;
        return;
    }
    int events = sp->currentEvents & (sp->handlerMask | SOCKET_EXCEPTION);
    sp->currentEvents = 0;
    for (int turn = 0; sp->handler != nullptr && events != 0 && turn < 2; turn++) {
        sp->handler(sid, events, sp->handler_data);
        if (socketPtr(sid) != sp)
            return;
        // A write the handler has just asked for runs in the same turn.
        events = sp->currentEvents & sp->handlerMask & SOCKET_WRITABLE;
        sp->currentEvents &= ~events;
    }
    // What the handlers wrote leaves in one send.
    if (ringqLen(&sp->outBuf) > 0 && !(sp->flags & (SOCKET_CLOSING | SOCKET_CONNRESET)))
        socketFlush(sid);
}

int socketProcess(int sid)
{
    const websCoreFns *c = websCoreGet();
    if (c->socketReady == nullptr)
        return 0;
    int lo = sid < 0 ? 0 : sid;
    int hi = sid < 0 ? socketMax - 1 : sid;
    for (int i = lo; i <= hi; i++) {
        socket_t *sp = socketPtr(i);
        if (sp == nullptr)
            continue;
        if (c->socketReady(i)) {
            sp = socketPtr(i);
            if (sp != nullptr)
                socketDoEvent(sp);
        }
    }
    return 0;
}
