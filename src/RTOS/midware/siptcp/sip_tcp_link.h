// What SIP over TCP and SIP over TLS share about their client links: the
// socket (opening, connecting, options, completion, local address, reads),
// the socket sets their receive task waits on, the framed delivery to
// "SIPPro" and the tasks' loops. Each kind keeps its own records, texts
// and semaphore.
#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/types.h>

#include <cstddef>

#include "RTOS/midware/siptcp/sip_tcp_frame.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "RTOS/oss/vos/vos_sem.h"

// Services of neighbours; null: the network counts as ready.
// clang-format off
#define SIP_TRANSPORT_HOOKS_SLOTS(X) \
    X(NetIfIsReady, int())
HOOK_TABLE(SipTransportHooks, SIP_TRANSPORT_HOOKS_SLOTS);
// clang-format on
extern SipTransportHooks gSipTransportHooks;
int SipTransportNetReady();

// Holds a link kind's semaphore for a scope.
class SipLinkLock
{
  public:
    explicit SipLinkLock(SEM_ID sem) : sem_(sem) { VOS_TakeSem(sem_, -1); }
    ~SipLinkLock() { VOS_GiveSem(sem_); }
    SipLinkLock(const SipLinkLock &) = delete;
    SipLinkLock &operator=(const SipLinkLock &) = delete;

  private:
    SEM_ID sem_;
};

// The sockets a receive task waits on: a connect under way for writing, a
// connected link for reading and exceptions. maxFd is one more than the
// highest socket watched (select's first argument).
struct SipLinkSockets {
    fd_set rd, wr, ex;
    int maxFd;

    void clear();
    void watch_connect(int fd);
    void watch_connected(int fd); // also ends the watch for writing
    void unwatch(int fd);
    // maxFd anew from the links that have a socket and a state other than 0.
    template <class Link, size_t N> void recount(const Link (&links)[N])
    {
        maxFd = 0;
        for (const Link &l : links)
            if (l.fd >= 1 && l.state != 0 && l.fd + 1 > maxFd)
                maxFd = l.fd + 1;
    }
};

// The log lines of one kind of link; each takes the account as "%d" (the
// TCP texts do not show it).
struct SipLinkTexts {
    const char *create, *sndbuf, *rcvbuf, *refused;
};

// A non-blocking TCP socket with 64 KB buffers, connecting to addr:port.
// 1: the connect is under way; 0: connected at once; -1: failed, logged,
// nothing left open. *fd is the socket for 0 and 1.
int SipLinkOpen(int aid, const char *addr, unsigned port, const SipLinkTexts &texts, int *fd);
// The connected socket's options; the receive and send time-outs are
// timeoutUs. -1 (logged with failText) when one cannot be set.
int SipLinkConfigSocket(int fd, long timeoutUs, const char *failText);
int SipLinkNonBlocking(int fd);
// Whether the connect under way on fd has completed without error.
bool SipLinkConnectDone(int fd);
// The socket's local IPv4 address as the device shows it, and its port.
bool SipLinkLocalAddress(int fd, char (&ip)[INET_ADDRSTRLEN], unsigned *port);

enum SipLinkReadResult {
    SIP_LINK_DATA,   // bytes read
    SIP_LINK_AGAIN,  // nothing there yet
    SIP_LINK_CLOSED, // the peer closed ("recv null data!!!\n")
    SIP_LINK_ERROR,  // ("fail to recv from socket!!!\n")
};
int SipLinkRead(int fd, void *buf, size_t room, ssize_t *n);
// The reset reason of a closed or failed read.
const char *SipLinkReadFailure(int result);

// Hands one framed message to "SIPPro" with its head. buf is a receive
// buffer of the caller's.
int SipStreamDeliver(UdpAppStruc *buf, int aid, const char *text, unsigned len, const char *failFmt);
// Every whole message the frame holds goes up in turn; SIP_FRAME_INVALID
// when the stream cannot be framed.
int SipLinkDeliverAll(SipStreamFrame *f, UdpAppStruc *buf, int aid, const char *failFmt);

// A scan task: named thread; forever: wait for the network, one pass, 1 s.
[[noreturn]] void SipLinkScanLoop(const char *thread, void (*pass)());

// One wait of a receive task: the sets are copied under the semaphore, the
// wait runs without it, events and the flush under it.
template <class Events, class Flush>
void SipLinkWait(SEM_ID sem, const SipLinkSockets &s, int waitMs, Events events, Flush flush)
{
    fd_set rd, wr, ex;
    int maxfd;
    {
        SipLinkLock lock(sem);
        rd = s.rd;
        wr = s.wr;
        ex = s.ex;
        maxfd = s.maxFd;
    }
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    const int n = select(maxfd, &rd, &wr, &ex, &tv);
    SipLinkLock lock(sem);
    if (n > 0)
        events(&rd, &wr, &ex);
    flush();
}
