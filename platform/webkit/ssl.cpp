// HTTPS connections: each accepted connection of a TLS listener gets a server
// session; received bytes are decoded into the socket's input before the
// request engine reads them, and every write is encoded on its way out.
#include "webkit/webs.h"

#include "tls/tls.h"

#include <cerrno>
#include <cstring>

namespace
{

// Owned here: websSSLSetKeys deletes the earlier set when a different one replaces it, and while
// this is null websSSLAccept refuses connections.
tlsKeys_t *gKeys = nullptr;
// Bounds the work of one read event, so a peer that keeps sending cannot hold websSSLReadEvent in
// its loop.
constexpr int kReadsPerEvent = 8;

// Moves the session's out data into the socket's output.
int flushTls(webs_t wp)
{
    unsigned char *out = nullptr;
    int n;
    while ((n = tlsGetOutdata(wp->tls, &out)) > 0) {
        if (socketWrite(wp->sid, reinterpret_cast<char *>(out), n) < 0)
            return -1;
        // Reports the bytes as taken, so the next tlsGetOutdata moves on instead of offering the
        // same ones again.
        if (tlsSentData(wp->tls, static_cast<uint32_t>(n)) < 0)
            return -1;
    }
    return n < 0 ? -1 : 0;
}

// Frees wp, so a caller must return at once and not touch the request afterwards.
void dropConnection(webs_t wp)
{
    // Copied first because wp is gone by the time the socket is told to close.
    int sid = wp->sid;
    wp->flags &= ~WEBS_KEEP_ALIVE;
    flushTls(wp); // a pending alert still goes out
    websFree(wp);
    socketCloseWhenSent(sid);
}

} // namespace

void websSSLSetKeys(tlsKeys_t *keys)
{
    // The comparison matters: setting the current keys again must not delete the set that is about
    // to be stored.
    if (gKeys != nullptr && gKeys != keys)
        tlsDeleteKeys(gKeys);
    gKeys = keys;
}

int websSSLAccept(int sid, char *ipaddr, int port, int listenSid)
{
    if (gKeys == nullptr)
        return -1;
    if (websAccept(sid, ipaddr, port, listenSid) < 0)
        return -1;
    socket_t *sp = socketPtr(sid);
    // websAccept has to run first, since the request is picked up from the socket's handler_data.
    auto wp = sp ? static_cast<webs_t>(sp->handler_data) : nullptr;
    if (wp == nullptr)
        return -1;
    wp->flags |= WEBS_SECURE;
    if (tlsNewServerSession(&wp->tls, gKeys) < 0) {
        websFree(wp);
        return -1;
    }
    return 0;
}

void websSSLReadEvent(webs_t wp)
{
    int sid = wp->sid;
    socket_t *sp = socketPtr(sid);
    const websCoreFns *core = websCoreGet();
    if (sp == nullptr || wp->tls == nullptr || core->socketGetInput == nullptr) {
        if (sp != nullptr)
            dropConnection(wp);
        return;
    }
    for (int i = 0; i < kReadsPerEvent && !(sp->flags & SOCKET_EOF) && (sp->saveMask & SOCKET_READABLE);
         i++) {
        unsigned char *rb = nullptr;
        int room = tlsGetReadbuf(wp->tls, &rb);
        int err = 0;
        int n = room > 0 ? core->socketGetInput(sid, reinterpret_cast<char *>(rb), room, &err) : -1;
        // The entry is looked up again after the read; if it changed, sp and wp may no longer be
        // valid, so neither is touched.
        if (socketPtr(sid) != sp)
            return;
        // A short read means the socket has been drained, and clearing the bit also ends the loop.
        // A full read leaves it set for another round.
        if (n < room)
            sp->saveMask &= ~SOCKET_READABLE;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
            break;
        if (n <= 0) {
            sp->flags |= SOCKET_EOF;
            break;
        }
        unsigned char *pt = nullptr;
        uint32_t plen = 0;
        // One read may hold several records. Application data keeps the inner loop going through
        // tlsProcessedData, which hands out the next result; the other cases end it.
        int r = tlsReceivedData(wp->tls, n, &pt, &plen);
        for (bool more = true; more;) {
            switch (r) {
            case TLS_REQUEST_SEND:
                if (flushTls(wp) < 0) {
                    dropConnection(wp);
                    return;
                }
                more = false;
                break;
            case TLS_APP_DATA:
                // An empty record gives 0 here, not an error. A negative result means the input
                // queue is at its limit or out of memory, and the connection is dropped.
                if (ringqPutBlk(&sp->inBuf, pt, static_cast<int>(plen)) < 0) {
                    dropConnection(wp);
                    return;
                }
                r = tlsProcessedData(wp->tls, &pt, &plen);
                break;
            case TLS_RECEIVED_ALERT:
                sp->flags |= SOCKET_EOF;
                more = false;
                break;
            case TLS_SUCCESS:
            case TLS_REQUEST_RECV:
            case TLS_HANDSHAKE_COMPLETE:
                flushTls(wp);
                more = false;
                break;
            default:
                // Not TLS, or broken: close without answering in the clear.
                dropConnection(wp);
                return;
            }
        }
    }
    // A round that only advanced the handshake leaves the queue empty and does not wake the
    // request engine. End of input does, so that it can finish the request.
    if (ringqLen(&sp->inBuf) > 0 || (sp->flags & SOCKET_EOF)) {
        if (core->readEvent != nullptr) {
            core->readEvent(wp);
        } else {
            dropConnection(wp);
        }
    }
}

int websSSLWrite(webs_t wp, const char *buf, int len)
{
    if (wp->tls == nullptr || len < 0)
        return -1;
    int done = 0;
    // The session decides how much fits per pass. With len 40000 and room for 16384, the chunks
    // are 16384, 16384 and 7232. A failure midway leaves earlier chunks already queued on the
    // socket.
    while (done < len && buf != nullptr) {
        unsigned char *wb = nullptr;
        int room = tlsGetWritebuf(wp->tls, &wb, static_cast<uint32_t>(len - done));
        if (room <= 0)
            return -1;
        int chunk = len - done < room ? len - done : room;
        memcpy(wb, buf + done, static_cast<size_t>(chunk));
        if (tlsEncodeWritebuf(wp->tls, static_cast<uint32_t>(chunk)) < 0)
            return -1;
        done += chunk;
        if (flushTls(wp) < 0)
            return -1;
    }
    if (flushTls(wp) < 0)
        return -1;
    return len;
}

void websSSLFree(webs_t wp)
{
    if (wp->tls != nullptr)
        tlsDeleteSession(wp->tls);
    // Cleared so that a second call does nothing and websSSLWrite returns -1.
    wp->tls = nullptr;
}

void websSSLClose(void)
{
    // Closes the TLS listeners but not accepted connections. socketMax is read once, so the bound
    // stays put while entries are closed.
    for (int i = socketMax - 1; i >= 0; i--) {
        socket_t *sp = socketPtr(i);
        if (sp != nullptr && (sp->flags & SOCKET_LISTENING) && (sp->flags & SOCKET_TLS))
            socketCloseConnection(i);
    }
    websSSLSetKeys(nullptr);
}
