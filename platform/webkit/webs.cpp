// Request engine of the web server kit: connection accept, the input
// reader, request-line and header parsing, time-outs, request end and reuse,
// server open and close.
#include "webkit/webs.h"

#include "Global/text/base64.h"
#include "tls/tls.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Values the web core relies on.
static_assert(SOCKET_CONNRESET == 0x400 && SOCKET_TLS == 2048, "socket flags");
static_assert(WEBS_BEGIN == 1 && WEBS_HEADER == 2 && WEBS_POST == 4 && WEBS_POST_CLEN == 8 &&
                  WEBS_PROCESSING == 16,
              "request states");
static_assert(WEBS_KEEP_ALIVE == 0x2 && WEBS_HEAD_REQUEST == 0x200 && WEBS_POST_DATA == 0x2000 &&
                  WEBS_CGI_REQUEST == 0x4000 && WEBS_SECURE == 0x8000 && WEBS_AUTH_BASIC == 0x10000 &&
                  WEBS_AUTH_DIGEST == 0x20000 && WEBS_HEADER_DONE == 0x40000,
              "request flags");
static_assert(WEBS_HANDLER_FIRST == 1 && WEBS_HANDLER_LAST == 2, "handler flags");

// The table has gaps: a slot is null once its request is freed, and websMax is the highest used
// index plus one. Loops over it must test each entry for null.
webs_t *webs = nullptr;
int websMax = 0;
websStatsType websStats{};

namespace
{

// Hooks start out null. A null hFree or symClose falls back to the local version, a null readEvent
// ends the connection, and a null urlHandlerRequest answers 500.
websCoreFns gCore{};
int gRequestTimeout = WEBS_TIMEOUT;
int gHeadTimeout = WEBS_HEAD_TIMEOUT;
// A head that has taken this long may be closed for a newcomer.
constexpr long kStalledHeadMs = 1000;
// How long a refused newcomer may take to send its request before the 503.
constexpr int kRefuseWaitMs = 500;
int gListenSid = -1;
int gPort = 0;
char gIpaddr[64] = "";
char gHost[128] = "";
char gHostUrl[160] = "";
char gIpaddrUrl[96] = "";
char gDefaultDir[256] = "";
char gDefaultPage[64] = "default.asp";

// The monotonic clock keeps deadlines right when the wall clock is set; its values are good for
// differences, not for dates.
long long monoMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000L;
}

// Takes the address of the field so that it can be cleared. websReset runs many times on one
// record, and a pointer left behind would be freed twice.
void bfreeNull(char **p)
{
    bfree(B_L, *p);
    *p = nullptr;
}

void updateUrls()
{
    // The default web port is left out of the text, as is 0, the value before a listener is open.
    // With host "box" and port 8080 the result is "box:8080".
    if (gPort == 80 || gPort == 0) {
        wkCopy(gHostUrl, sizeof gHostUrl, gHost);
        wkCopy(gIpaddrUrl, sizeof gIpaddrUrl, gIpaddr);
    } else {
        char port[16];
        snprintf(port, sizeof port, ":%d", gPort);
        wkCopy(gHostUrl, sizeof gHostUrl, gHost);
        // The size given to strncat is the room left after the text and its NUL, so a long host
        // cuts the port short instead of overrunning the field.
        strncat(gHostUrl, port, sizeof gHostUrl - strlen(gHostUrl) - 1);
        wkCopy(gIpaddrUrl, sizeof gIpaddrUrl, gIpaddr);
        strncat(gIpaddrUrl, port, sizeof gIpaddrUrl - strlen(gIpaddrUrl) - 1);
    }
}

int freeHandle(void ***map, int handle)
{
    if (gCore.hFree != nullptr)
        return gCore.hFree(map, handle);
    // The list pointer points past two leading longs, so stepping back by H_OFFSET reaches the
    // length and use counts.
    long *mp = reinterpret_cast<long *>(*map) - H_OFFSET;
    if ((*map)[handle] != nullptr) {
        (*map)[handle] = nullptr;
        mp[H_USED]--;
    }
    // The new limit is found by scanning the whole allocated length. With entries 0 and 3 in use,
    // freeing 3 returns 1, and freeing 0 instead returns 4.
    int max = 0;
    for (int i = 0; i < static_cast<int>(mp[H_LEN]); i++) {
        if ((*map)[i] != nullptr)
            max = i + 1;
    }
    return max;
}

void closeSym(sym_fd_t sd)
{
    if (sd < 0)
        return;
    if (gCore.symClose != nullptr) {
        gCore.symClose(sd);
    } else {
        symFreeTable(sd);
    }
}

int headTimeout()
{
    // The smaller of the two wins, so lowering the request time-out also shortens the wait for a
    // head.
    return gHeadTimeout < gRequestTimeout ? gHeadTimeout : gRequestTimeout;
}

// An answer being sent counts from its last progress; every other phase
// from its start, whatever trickles in.
long long dueMs(webs_t wp)
{
    // sinceMs moves with each websSetTimeMark while the scheduled event stays where it is;
    // websTimeout notices the later due time when it fires.
    if (wp->state == WEBS_PROCESSING)
        return wp->sinceMs + gRequestTimeout;
    return wp->deadlineMs;
}

// The event may fire before the request is due, because progress does not reschedule it. With a
// time-out of 60000 ms and a mark set 20000 ms after the event was scheduled, the first firing
// finds 20000 ms left and goes back to sleep for that long.
void websTimeout(void *arg, int id)
{
    auto wp = static_cast<webs_t>(arg);
    long long left = dueMs(wp) - monoMs();
    if (left <= 0) {
        websStats.timeouts++;
        // The running event is forgotten first, so that websFree does not try to cancel it.
        // Clearing keep-alive makes websDone close the connection rather than wait for another
        // request.
        wp->timeout = -1;
        wp->flags &= ~WEBS_KEEP_ALIVE;
        websDone(wp, 0);
        return;
    }
    emfReschedCallback(id, static_cast<int>(left));
}

// Each request has one event, which is moved when it exists and created otherwise. A due time
// already past becomes a delay of 0, so the time-out still runs from the scheduler and not inside
// the caller.
void setDeadline(webs_t wp, int ms)
{
    wp->deadlineMs = monoMs() + ms;
    if (wp->timeout >= 0) {
        long long left = dueMs(wp) - monoMs();
        emfReschedCallback(wp->timeout, static_cast<int>(left > 0 ? left : 0));
    } else {
        wp->timeout = emfSchedCallback(ms, websTimeout, wp);
    }
}

void startHead(webs_t wp)
{
    wp->waiting = 0;
    // evictOne measures a stalled head from this moment, so later bytes of the same head do not
    // make it look younger.
    wp->startMs = monoMs();
    setDeadline(wp, headTimeout());
}

// Request fields that a kept-alive connection starts afresh.
void websReset(webs_t wp)
{
    bfreeNull(&wp->url);
    bfreeNull(&wp->path);
    bfreeNull(&wp->query);
    bfreeNull(&wp->decodedQuery);
    bfreeNull(&wp->dir);
    bfreeNull(&wp->protocol);
    bfreeNull(&wp->protoVersion);
    bfreeNull(&wp->authType);
    bfreeNull(&wp->userName);
    bfreeNull(&wp->password);
    bfreeNull(&wp->host);
    bfreeNull(&wp->userAgent);
    bfreeNull(&wp->origin);
    bfreeNull(&wp->referer);
    bfreeNull(&wp->fetchSite);
    // cgiStdin names a file on disk. It must be removed while the name is still held, or the file
    // would outlive its request.
    if (wp->cgiStdin != nullptr) {
        char buf[512];
        unlink(wkPath(wp->cgiStdin, buf, sizeof buf));
        bfreeNull(&wp->cgiStdin);
    }
    // The buffer is emptied but kept for the next request; websFree releases it.
    if (wp->lpath)
        wp->lpath[0] = '\0';
    if (wp->docfd >= 0 || wp->docBuf != nullptr)
        websPageClose(wp);
    ringqFlush(&wp->header);
    // A new table keeps one request's variables out of the next. It also means that a reset record
    // holds an open table again, which websFree has to close.
    closeSym(wp->cgiVars);
    wp->cgiVars = symOpen(WEBS_SYM_INIT);
    wp->state = WEBS_BEGIN;
    // These two flags describe the connection and stay. Everything else, keep-alive and "close"
    // included, is decided anew by the next head.
    wp->flags &= WEBS_SECURE | WEBS_LOCAL_REQUEST;
    wp->code = 0;
    wp->answerCode = 0;
    wp->clen = 0;
    wp->headerCount = 0;
    wp->numbytes = 0;
    wp->written = 0;
    // Without this a late writable event would call the finished request's sender.
    wp->writeSocket = nullptr;
    wp->type[0] = '\0';
    wp->posted_len = 0;
    wp->FindBoundaryFlag = 0;
    wp->UploadCtlPtr = nullptr;
}

void websSocketEvent(int sid, int mask, void *iwp)
{
    auto wp = static_cast<webs_t>(iwp);
    // A read may end the request and free wp. This check compares the pointer with the socket's
    // handler data and does not look inside wp, so it works after the record is gone.
    auto alive = [&]() {
        socket_t *sp = socketPtr(sid);
        return sp != nullptr && sp->handler_data == wp;
    };
    if (mask & (SOCKET_READABLE | SOCKET_EXCEPTION)) {
        if (wp->flags & WEBS_SECURE) {
            websSSLReadEvent(wp);
        } else if (gCore.readEvent != nullptr) {
            gCore.readEvent(wp);
        } else {
            wp->flags &= ~WEBS_KEEP_ALIVE;
            websDone(wp, 0);
            return;
        }
        // The writable part below uses wp, so it may run only while the socket still belongs to
        // it.
        if (!alive())
            return;
    }
    if ((mask & SOCKET_WRITABLE) && wp->writeSocket != nullptr) {
        wp->writeSocket(wp);
    }
}

// Strict decimal: digits only, no sign, fits an int.
bool parseLength(const char *s, int *out)
{
    while (*s == ' ' || *s == '\t')
        s++;
    // At least one digit is required here, which turns away an empty value as well as "-1" and
    // "+5".
    if (!isdigit(static_cast<unsigned char>(*s)))
        return false;
    long v = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); s++) {
        v = v * 10 + (*s - '0');
        if (v > INT_MAX)
            return false;
    }
    while (*s == ' ' || *s == '\t')
        s++;
    // Anything left after the trailing blanks fails the whole value: " 12 " gives 12, while "12a"
    // and "1 2" are refused.
    if (*s != '\0')
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Ends the request with an answer and the connection after it.
void refuse(webs_t wp, int code, const char *text)
{
    // Callers return at once after this and leave wp alone, since the answer may already have
    // ended the request.
    wp->flags &= ~WEBS_KEEP_ALIVE;
    websError(wp, code, "%s", text);
}

// Closes the connection a newcomer may have: the longest-waiting kept-alive
// one, else the oldest head that has stalled; only the client's own ones
// when `client` is given.
bool evictOne(const char *client = nullptr)
{
    long long now = monoMs();
    webs_t idle = nullptr, stalled = nullptr;
    for (int i = 0; i < websMax; i++) {
        webs_t wp = webs[i];
        // Requests past their head, whether taking in a body or being answered, are not
        // candidates.
        if (wp == nullptr || (wp->state != WEBS_BEGIN && wp->state != WEBS_HEADER))
            continue;
        if (client != nullptr && strcmp(wp->ipaddr, client) != 0)
            continue;
        socket_t *sp = socketPtr(wp->sid);
        // Buffered input means that the next request has begun to arrive, even if the waiting mark
        // has not been cleared yet.
        bool input = sp != nullptr && (ringqLen(&sp->inBuf) > 0 || ringqLen(&sp->lineBuf) > 0);
        if (wp->waiting && !input) {
            // Waiting connections get their deadline when the last answer ends, so under one
            // time-out setting the earliest deadline belongs to the longest wait.
            if (idle == nullptr || wp->deadlineMs < idle->deadlineMs)
                idle = wp;
        } else if (now - wp->startMs >= kStalledHeadMs) {
            // At now = 10000 a head begun at 8500 has taken 1500 ms and qualifies; one begun at
            // 9200 has taken 800 ms and is left alone.
            if (stalled == nullptr || wp->startMs < stalled->startMs)
                stalled = wp;
        }
    }
    // An idle connection goes first because closing it interrupts no request.
    webs_t victim = idle ? idle : stalled;
    if (victim == nullptr)
        return false;
    websStats.evicted++;
    victim->flags &= ~WEBS_KEEP_ALIVE;
    // The slot is free when this returns, which lets websAccept allocate straight after a
    // successful eviction.
    websDone(victim, 0);
    return true;
}

// A macro, so that the assertion below can measure it: 58 visible characters plus CR and LF make
// 60. A changed text needs a new Content-Length in the answer too.
#define FULL_BODY "<html><body><h2>503 Service Unavailable</h2></body></html>\r\n"
const char kFullAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 60\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n" FULL_BODY;
static_assert(sizeof FULL_BODY - 1 == 60, "503 body length");
#undef FULL_BODY

// Declared ahead because answerFull recognises a waiting refusal by this handler, while the
// handler itself calls answerFull.
void fullEvent(int sid, int, void *);

// The 503 goes after the newcomer's request (or its wait), so that the close
// cannot reset the connection before the client has read it.
void answerFull(int sid)
{
    // Reached from the first input or from the deadline, whichever comes first. The handler test
    // drops the call when the socket is no longer a waiting refusal.
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr || sp->handler != fullEvent)
        return;
    if (sp->closeEvent >= 0) {
        // closeEvent also serves the closing deadline, so the refusal's event has to be gone
        // before socketCloseWhenSent runs.
        emfUnschedCallback(sp->closeEvent); // the wait is over
        sp->closeEvent = -1;
    }
    socketDeleteHandler(sid);
    socketWrite(sid, kFullAnswer, sizeof kFullAnswer - 1);
    socketCloseWhenSent(sid);
}

void fullEvent(int sid, int, void *)
{
    // The request is not read here; its arrival is enough, and the closing phase takes in the
    // bytes.
    answerFull(sid);
}

void fullDeadline(void *data, int)
{
    // The data is a packed number, not a pointer: the socket id in the low 16 bits and the slot's
    // generation above. A generation that differs means the slot has been reused, and the event is
    // ignored.
    auto v = reinterpret_cast<uintptr_t>(data);
    int sid = static_cast<int>(v & 0xffff);
    socket_t *sp = socketPtr(sid);
    if (sp != nullptr && (sp->gen & 0xffffu) == static_cast<unsigned>(v >> 16)) {
        sp->closeEvent = -1; // the event ends with this call
        answerFull(sid);
    }
}

int refuseFull(int sid)
{
    // Returns 0 when the socket now waits for its 503, and -1 when it gets no answer at all.
    socket_t *sp = socketPtr(sid);
    if (sp == nullptr)
        return -1;
    // Refusals hold no request slot; bound them all the same.
    int waiting = 0;
    // Waiting refusals are counted by their handler. The newcomer is not among them yet, so at
    // most 64 wait at once.
    for (int i = 0; i < socketMax; i++) {
        socket_t *p = socketPtr(i);
        waiting += p != nullptr && p->handler == fullEvent;
    }
    if (waiting >= WEBS_MAX_CONNECTIONS)
        return -1;
    socketCreateHandler(sid, SOCKET_READABLE, fullEvent, nullptr);
    // Generation 3 and socket 5 pack to 0x30005; fullDeadline takes them apart as 0x30005 & 0xffff
    // = 5 and 0x30005 >> 16 = 3.
    uintptr_t key = (static_cast<uintptr_t>(sp->gen & 0xffffu) << 16) | static_cast<uintptr_t>(sid);
    // The socket's deadline event: it goes with the socket.
    sp->closeEvent = emfSchedCallback(kRefuseWaitMs, fullDeadline, reinterpret_cast<void *>(key));
    return 0;
}

} // namespace

void websCoreRegister(const websCoreFns *fns)
{
    // The table is copied, so the caller's need not stay alive. Null clears all hooks and brings
    // back the fallbacks.
    gCore = fns ? *fns : websCoreFns{};
}

const websCoreFns *websCoreGet(void)
{
    // The result is never null, but its members may be; test each before calling it.
    return &gCore;
}

void websSetRequestTimeout(int ms)
{
    // Zero or less restores the default. Deadlines already set stay as they are, while an answer
    // being sent is measured against the new value at its next check.
    gRequestTimeout = ms > 0 ? ms : WEBS_TIMEOUT;
}

void websSetHeadTimeout(int ms)
{
    // Takes effect with the next head that starts.
    gHeadTimeout = ms > 0 ? ms : WEBS_HEAD_TIMEOUT;
}

int websGetRequestTimeout(void)
{
    return gRequestTimeout;
}

int websAllocCount(void)
{
    int n = 0;
    for (int i = 0; i < websMax; i++)
        n += webs[i] != nullptr;
    return n;
}

int websAlloc(int sid)
{
    // The call may replace the list, so the record is looked up in webs afterwards.
    int wid = hAllocEntry(reinterpret_cast<void ***>(&webs), &websMax, sizeof(websRec));
    if (wid < 0)
        return -1;
    webs_t wp = webs[wid];
    wp->wid = wid;
    wp->sid = sid;
    wp->listenSid = -1;
    wp->state = WEBS_BEGIN;
    // Zero is a valid descriptor and event id, so "none" has to be -1; websReset and
    // websTimeoutCancel test for values of zero and up.
    wp->docfd = -1;
    wp->timeout = -1;
    wp->cgiVars = symOpen(WEBS_SYM_INIT);
    // The ring has no size limit of its own. The head is bounded by websGetInput instead, with 64
    // header lines of up to 4096 bytes each.
    ringqOpen(&wp->header, 512, 0);
    websSetTimeMark(wp);
    return wid;
}

// Releases the record and all it holds but leaves the socket open; callers close it themselves,
// using a sid saved beforehand.
void websFree(webs_t wp)
{
    if (wp == nullptr)
        return;
    // Goes first, since an event left behind would fire with a pointer to freed memory.
    websTimeoutCancel(wp);
    websCgiForget(wp);
    websReset(wp);
    // Closes the empty table that websReset has just opened.
    closeSym(wp->cgiVars);
    bfreeNull(&wp->lpath);
    ringqClose(&wp->header);
    websSSLFree(wp);
    int wid = wp->wid;
    bfree(B_L, wp);
    // wp has been freed by now: its address is compared but not followed, which is why wid was
    // saved.
    if (wid >= 0 && wid < websMax && webs[wid] == wp) {
        websMax = freeHandle(reinterpret_cast<void ***>(&webs), wid);
        if (websMax == 0 && webs != nullptr) {
            // The list goes with its last entry (the web core's hFree may have
            // done so already).
            bfree(B_L, reinterpret_cast<long *>(webs) - H_OFFSET);
            webs = nullptr;
        }
    }
}

void websSetTimeMark(webs_t wp)
{
    wp->sinceMs = monoMs();
    // Seconds on the monotonic clock, so 12345 ms gives 12. It is not a calendar time.
    wp->since = static_cast<time_t>(wp->sinceMs / 1000);
}

void websTimeoutCancel(webs_t wp)
{
    if (wp->timeout >= 0) {
        emfUnschedCallback(wp->timeout);
        wp->timeout = -1;
    }
}

// Returns 0 when the socket has an owner, either a new request or a waiting refusal, and -1 when
// it has none.
int websAccept(int sid, char *ipaddr, int port, int listenSid)
{
    (void)port;
    // One client address holds at most a quarter of the table, so that its
    // reconnecting slow connections leave room for everyone else.
    int own = 0;
    for (int i = 0; i < websMax; i++)
        own += webs[i] != nullptr && strcmp(webs[i]->ipaddr, ipaddr) == 0;
    // A client that already holds 16 connections must give up one of its own. If none is idle or
    // stalled, the newcomer is refused even though the table has room.
    bool refused = own >= WEBS_MAX_PER_CLIENT && !evictOne(ipaddr);
    // A refusal already decided skips the second test, so nobody else's connection is closed for a
    // newcomer that will not be let in.
    if (refused || (websAllocCount() >= WEBS_MAX_CONNECTIONS && !evictOne())) {
        websStats.refused++;
        socket_t *lp = socketPtr(listenSid);
        if (lp != nullptr && (lp->flags & SOCKET_TLS))
            return -1; // no answer without a session
        return refuseFull(sid);
    }
    int wid = websAlloc(sid);
    if (wid < 0)
        return -1;
    webs_t wp = webs[wid];
    wp->listenSid = listenSid;
    // This is the server's port, taken from the listener; the peer's port is not kept.
    wp->port = socketGetPort(listenSid);
    wkCopy(wp->ipaddr, sizeof wp->ipaddr, ipaddr);
    socket_t *sp = socketPtr(sid);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Asks the system which local address the client reached, which matters when the listener is
    // bound to all of them.
    if (sp && getsockname(sp->sock, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
        inet_ntop(AF_INET, &local.sin_addr, wp->ifaddr, sizeof wp->ifaddr);
    }
    if (strncmp(wp->ipaddr, "127.", 4) == 0) {
        // The flag survives websReset, so it holds for all requests on this connection.
        wp->flags |= WEBS_LOCAL_REQUEST;
        websStats.localHits++;
    } else {
        websStats.remoteHits++;
    }
    socketCreateHandler(sid, SOCKET_READABLE, websSocketEvent, wp);
    // The head deadline runs from the accept, so a client that connects and stays silent is closed
    // too.
    startHead(wp);
    return 0;
}

void websStopReading(webs_t wp)
{
    // Events stop but the deadline stays armed, so the request can still time out.
    socketDeleteHandler(wp->sid);
}

void websSetRequestSocketHandler(webs_t wp, int mask, void (*fn)(webs_t wp))
{
    // fn runs through websSocketEvent, and only when the mask includes SOCKET_WRITABLE.
    wp->writeSocket = fn;
    socketCreateHandler(wp->sid, mask, websSocketEvent, wp);
}

// Returns 1 with a text block that passes to the caller, 0 when the caller should ask again, and
// -1 when it should stop. After -1 the request may have been answered or freed, so wp must not be
// used unchecked.
int websGetInput(webs_t wp, char **ptext, int *pnbytes)
{
    *ptext = nullptr;
    *pnbytes = 0;
    int sid = wp->sid;
    if (wp->state == WEBS_POST_CLEN) {
        // clen counts the body bytes still due and is not lowered here. With 600 due, one call
        // asks for 256.
        int len = wp->clen < WEBS_MAX_PIECE ? wp->clen : WEBS_MAX_PIECE;
        if (len <= 0)
            return -1;
        char *text = static_cast<char *>(balloc(B_L, static_cast<size_t>(len) + 1));
        if (text == nullptr)
            return -1;
        int n = socketRead(sid, text, len);
        // Zero bytes without an end of input means that nothing has arrived yet; the request stays
        // and waits for the next event.
        if (n <= 0) {
            bfree(B_L, text);
            if (n < 0 || socketEof(sid)) {
                // The body ended early: nothing more will come for this request.
                wp->flags &= ~WEBS_KEEP_ALIVE;
                websDone(wp, 0);
            }
            return -1;
        }
        // The NUL is a convenience. A body may contain zero bytes itself, so the count is what
        // tells its length.
        text[n] = '\0';
        *ptext = text;
        *pnbytes = n;
        return 1;
    }

    char *text = nullptr;
    int n = socketGets(sid, &text);
    if (wp->waiting && wp->state == WEBS_BEGIN) {
        // The next request's first bytes start its head deadline.
        socket_t *sp = socketPtr(sid);
        // A finished line has already left the buffers, so the result is tested as well as what is
        // still buffered.
        if (n != -1 || (sp != nullptr && (ringqLen(&sp->lineBuf) > 0 || ringqLen(&sp->inBuf) > 0)))
            startHead(wp);
    }
    if (n == -2) {
        refuse(wp, 413, "Request line or header line too long");
        return -1;
    }
    if (n < 0) {
        if (socketEof(sid)) {
            if (wp->state == WEBS_POST) {
                // A body without length ends with the connection.
                wp->flags &= ~WEBS_KEEP_ALIVE;
                // The end of input completes this kind of body, so the request goes to its handler
                // now instead of being dropped.
                if (gCore.urlHandlerRequest != nullptr) {
                    gCore.urlHandlerRequest(wp);
                } else {
                    websError(wp, 500, "%s", "No request handler");
                }
            } else {
                wp->flags &= ~WEBS_KEEP_ALIVE;
                websDone(wp, 0);
            }
        }
        return -1;
    }
    if (wp->state == WEBS_BEGIN && n == 0) {
        bfree(B_L, text); // blank lines before a request
        return 0;
    }
    if (wp->state == WEBS_HEADER) {
        if (n == 0) {
            bfree(B_L, text);
            // On failure the refusal has been sent already, so there is nothing more to do here.
            if (websParseRequest(wp) < 0)
                return -1;
            setDeadline(wp, gRequestTimeout); // the body's, or the answer's start
            // An announced length of 0 has no body to wait for and goes straight on to the
            // handler.
            if ((wp->flags & WEBS_CLEN) && wp->clen > 0) {
                wp->state = WEBS_POST_CLEN;
                return 0;
            }
            // An HTTP/1.0 body without length ends with the connection; an
            // HTTP/1.1 request without length has none.
            if ((wp->flags & WEBS_POST_REQUEST) && !(wp->flags & WEBS_CLEN) &&
                strcmp(wp->protoVersion, "1.1") != 0) {
                // Lines are now handed out as body text until the end of input, where the branch
                // above starts the handler.
                wp->state = WEBS_POST;
                return 0;
            }
            // Starts the clock for the answer, which dueMs measures from this mark once the
            // request is being processed.
            websSetTimeMark(wp);
            if (gCore.urlHandlerRequest != nullptr) {
                gCore.urlHandlerRequest(wp);
            } else {
                websError(wp, 500, "%s", "No request handler");
            }
            // The handler may have finished the request, so the caller must not go on reading for
            // it.
            return -1;
        }
        // The count goes up before the test, so 64 lines pass and the 65th is refused.
        if (++wp->headerCount > WEBS_MAX_HEADERS) {
            bfree(B_L, text);
            refuse(wp, 400, "Too many header lines");
            return -1;
        }
    }
    *ptext = text;
    *pnbytes = n;
    return 1;
}

// Cuts the line up in place, fills in the request's fields and flags, and returns 0. On -1 the
// refusal has been sent.
int websParseFirst(webs_t wp, char *text)
{
    char *save = nullptr;
    char *method = strtok_r(text, " \t", &save);
    char *url = method ? strtok_r(nullptr, " \t", &save) : nullptr;
    char *proto = url ? strtok_r(nullptr, " \t", &save) : nullptr;
    // Two or three words are accepted. "GET /a b HTTP/1.1" has four and is refused; "GET /a" is
    // taken as HTTP/1.0.
    if (method == nullptr || url == nullptr || (proto && strtok_r(nullptr, " \t", &save) != nullptr)) {
        refuse(wp, 400, "Bad HTTP request");
        return -1;
    }
    if (strcmp(method, "POST") == 0) {
        wp->flags |= WEBS_POST_REQUEST;
    } else if (strcmp(method, "HEAD") == 0) {
        // Methods are compared with case, so "get" ends in the refusal below.
        wp->flags |= WEBS_HEAD_REQUEST;
    } else if (strcmp(method, "GET") != 0) {
        refuse(wp, 400, "Unsupported method");
        return -1;
    }
    const char *version = "1.0";
    if (proto != nullptr) {
        if (strcmp(proto, "HTTP/1.1") == 0) {
            version = "1.1";
            wp->flags |= WEBS_KEEP_ALIVE; // persistent unless the head says "close"
        } else if (strcmp(proto, "HTTP/1.0") != 0) {
            refuse(wp, 400, "Unsupported protocol");
            return -1;
        }
    }
    char *buf = nullptr, *host, *path, *port, *query, *pr, *tag, *ext;
    if (websUrlParse(url, &buf, &host, &path, &port, &query, &pr, &tag, &ext) < 0) {
        refuse(wp, 400, "Bad URL format");
        return -1;
    }
    // The parsed parts may lie in buf, which is freed below, so whatever is kept has to be copied.
    wp->url = bstrdup(B_L, url);
    wp->query = bstrdup(B_L, query);
    int qlen = static_cast<int>(strlen(query));
    wp->decodedQuery = static_cast<char *>(balloc(B_L, static_cast<size_t>(qlen) + 1));
    // A query that cannot be decoded leaves an empty decoded text; the request itself goes on.
    if (wp->decodedQuery && websDecodeUrl(wp->decodedQuery, query, qlen) < 0)
        wp->decodedQuery[0] = '\0';
    wp->protocol = bstrdup(B_L, "HTTP");
    wp->protoVersion = bstrdup(B_L, version);
    websSetRequestPath(wp, websGetDefaultDir(), nullptr);
    // The path that names the file decides everything: "/page.%61sp" is an
    // ASP page and "/%63gi-bin/x" a program, as they are once opened.
    int valid = websValidateUrl(wp, path);
    // Freed before the checks, so that the refusals below need no clean-up of their own.
    bfree(B_L, buf);
    // websGetInput compares protoVersion without a null test, so a failed copy has to end the
    // request here.
    if (wp->url == nullptr || wp->query == nullptr || wp->protoVersion == nullptr) {
        refuse(wp, 503, "Out of memory");
        return -1;
    }
    if (valid < 0 || wp->path == nullptr) {
        refuse(wp, 400, "Bad URL");
        return -1;
    }
    if (strncmp(wp->path, "/cgi-bin/", 9) == 0)
        wp->flags |= WEBS_CGI_REQUEST;
    // The last name counts, trailing slashes or not ("/page.asp/" may open
    // the page).
    size_t end = strlen(wp->path);
    // For "/page.asp/" end drops from 10 to 9. The scan then walks back to dot = 6, just behind
    // the point, and the three characters left are "asp". In "/a.asp/file" it stops at the last
    // slash and finds no extension.
    while (end > 1 && wp->path[end - 1] == '/')
        end--;
    size_t dot = end;
    while (dot > 0 && wp->path[dot - 1] != '/' && wp->path[dot - 1] != '.')
        dot--;
    if (dot > 0 && wp->path[dot - 1] == '.' && end - dot == 3 && strncasecmp(wp->path + dot, "asp", 3) == 0) {
        wp->flags |= WEBS_ASP;
    }
    return 0;
}

// Works through the collected head, one header per line, cutting names and values out of the
// ring's own text. Lines without a colon are skipped.
int websParseRequest(webs_t wp)
{
    char *all = ringqText(&wp->header);
    if (all == nullptr)
        return 0;
    bool haveLength = false;
    char *save = nullptr;
    for (char *line = strtok_r(all, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char *colon = strchr(line, ':');
        if (colon == nullptr)
            continue;
        if (colon > line && (colon[-1] == ' ' || colon[-1] == '\t')) {
            // Blanks before the colon: a proxy may read another header
            // than this server (RFC 9112, 5.1).
            refuse(wp, 400, "Bad header line");
            return -1;
        }
        *colon = '\0';
        char *value = colon + 1;
        while (*value == ' ' || *value == '\t')
            value++;
        // Blanks go from both ends, so "Host:  a " gives the value "a".
        for (char *e = value + strlen(value); e > value && (e[-1] == ' ' || e[-1] == '\t');)
            *--e = '\0';
        const char *name = line;
        if (strcasecmp(name, "authorization") == 0) {
            char *sp = strchr(value, ' ');
            if (sp == nullptr)
                continue;
            *sp = '\0';
            char *cred = sp + 1;
            while (*cred == ' ')
                cred++;
            bfreeNull(&wp->authType);
            // The scheme is kept whatever it is; name and password are filled in for "basic"
            // alone.
            wp->authType = bstrdup(B_L, value);
            if (strcasecmp(value, "basic") == 0) {
                char decoded[256];
                const int got = Base64Decode(cred, strlen(cred), reinterpret_cast<unsigned char *>(decoded),
                                             sizeof decoded - 1);
                if (got < 0)
                    continue;
                decoded[got] = '\0';
                // The first colon separates, so a password may contain more: "admin:a:b" gives
                // "admin" and "a:b".
                char *sep = strchr(decoded, ':');
                if (sep == nullptr)
                    continue;
                *sep = '\0';
                bfreeNull(&wp->userName);
                bfreeNull(&wp->password);
                wp->userName = bstrdup(B_L, decoded);
                wp->password = bstrdup(B_L, sep + 1);
                memset(decoded, 0, sizeof decoded);
                wp->flags |= WEBS_AUTH_BASIC;
            }
        } else if (strcasecmp(name, "content-length") == 0) {
            int len = 0;
            // A repeated header passes if it says the same. Lengths of 5 and 6 are refused,
            // because the end of the body, and so the start of the next request, would be in
            // doubt.
            if (!parseLength(value, &len) || (haveLength && len != wp->clen)) {
                refuse(wp, 400, "Bad Content-Length");
                return -1;
            }
            haveLength = true;
            wp->clen = len;
            wp->flags |= WEBS_CLEN;
            char num[16];
            // Written from the number rather than copied, so "007" reaches the variable as "7".
            snprintf(num, sizeof num, "%d", len);
            websSetVar(wp, "CONTENT_LENGTH", num);
        } else if (strcasecmp(name, "content-type") == 0) {
            websSetVar(wp, "CONTENT_TYPE", value);
        } else if (strcasecmp(name, "host") == 0) {
            bfreeNull(&wp->host);
            wp->host = bstrdup(B_L, value);
            websSetVar(wp, "HTTP_HOST", value);
        } else if (strcasecmp(name, "transfer-encoding") == 0) {
            // No page takes a coded body: say so now rather than wait for it.
            if (strcasestr(value, "chunked") != nullptr) {
                refuse(wp, 411, "A request body needs a Content-Length");
            } else {
                refuse(wp, 501, "Transfer-Encoding is not supported");
            }
            return -1;
        } else if (strcasecmp(name, "connection") == 0) {
            char *tsave = nullptr;
            // The value is a list. "close" wins in either order: it clears keep-alive and leaves a
            // flag that stops a later "keep-alive", even one in another Connection header.
            for (char *t = strtok_r(value, ", \t", &tsave); t; t = strtok_r(nullptr, ", \t", &tsave)) {
                if (strcasecmp(t, "close") == 0) {
                    wp->flags &= ~WEBS_KEEP_ALIVE;
                    wp->flags |= WEBS_CONN_CLOSE;
                } else if (strcasecmp(t, "keep-alive") == 0 && !(wp->flags & WEBS_CONN_CLOSE)) {
                    wp->flags |= WEBS_KEEP_ALIVE;
                }
            }
        } else if (strcasecmp(name, "user-agent") == 0) {
            bfreeNull(&wp->userAgent);
            wp->userAgent = bstrdup(B_L, value);
        } else if (strcasecmp(name, "origin") == 0) {
            bfreeNull(&wp->origin);
            wp->origin = bstrdup(B_L, value);
        } else if (strcasecmp(name, "referer") == 0) {
            bfreeNull(&wp->referer);
            wp->referer = bstrdup(B_L, value);
        } else if (strcasecmp(name, "sec-fetch-site") == 0) {
            bfreeNull(&wp->fetchSite);
            wp->fetchSite = bstrdup(B_L, value);
        } else if (strcasecmp(name, "expect") == 0) {
            if (strcasecmp(value, "100-continue") == 0)
                wp->flags |= WEBS_EXPECT_100;
        }
    }
    return 0;
}

// Ends the request. Afterwards wp is either reset and waiting for the next one or freed, so
// callers must not rely on it.
void websDone(webs_t wp, int code)
{
    wp->code = code;
    int sid = wp->sid;
    socket_t *sp = socketPtr(sid);
    if (sp != nullptr && sp->handler_data != wp)
        sp = nullptr; // slot reused
    // A connection is kept only after an answer whose length was announced
    // (websSetRequestBytes); any other answer ends with the connection.
    if (sp != nullptr && (wp->flags & WEBS_KEEP_ALIVE) && wp->numbytes > 0 &&
        !(sp->flags & (SOCKET_EOF | SOCKET_CONNRESET))) {
        // The reset also clears numbytes and keep-alive, so the next request must earn its reuse
        // again.
        websReset(wp);
        // Sending may have changed the event mask; this puts the connection back to reading.
        socketCreateHandler(sid, SOCKET_READABLE, websSocketEvent, wp);
        websSetTimeMark(wp);
        // Marks the connection as idle for evictOne. The longer request time-out applies until the
        // first bytes arrive, when startHead takes over.
        wp->waiting = 1;
        setDeadline(wp, gRequestTimeout);
        return;
    }
    if (wp->tls != nullptr && sp != nullptr && tlsHandshakeDone(wp->tls)) {
        // The session ends with websFree, so the closing alert has to be written before that.
        tlsEncodeClosureAlert(wp->tls);
        websSSLWrite(wp, nullptr, 0);
    }
    // The record goes before the socket, which may stay a while to send its output; from here on
    // the saved sid is used.
    websFree(wp);
    if (sp != nullptr)
        socketCloseWhenSent(sid);
}

// ---- server ----------------------------------------------------------------------

int websOpenListen(int port, int retries)
{
    // Port 8080 with 2 retries tries 8080, 8081 and 8082. The return value is the port that was
    // opened, which may not be the one asked for.
    if (retries < 0)
        retries = 0;
    for (int i = 0; i <= retries; i++) {
        gListenSid = socketOpenConnection(nullptr, port + i, websAccept, 0);
        if (gListenSid >= 0) {
            gPort = port + i;
            updateUrls();
            return gPort;
        }
    }
    error(E_L, E_USER, "Unable to open the web server on port %d", port);
    return -1;
}

void websCloseListen(void)
{
    if (gListenSid >= 0) {
        socketCloseConnection(gListenSid);
        gListenSid = -1;
    }
}

int websOpenServer(int port, int retries)
{
    // The handlers are set up before the listener, so that the first request finds them ready.
    websUrlHandlerOpen();
    websFormOpen();
    websAspOpen();
    return websOpenListen(port, retries) < 0 ? -1 : 0;
}

void websCloseServer(void)
{
    // The listener goes first, so that no connection can arrive while the table is being emptied.
    websCloseListen();
    // Runs downwards because websFree shrinks websMax and releases the list with its last entry;
    // this is also why webs is tested on each turn.
    for (int i = websMax - 1; i >= 0; i--) {
        if (webs != nullptr && webs[i] != nullptr) {
            int sid = webs[i]->sid;
            websFree(webs[i]);
            socketCloseConnection(sid);
        }
    }
    websAspClose();
    websFormClose();
    websUrlHandlerClose();
}

void websSetIpaddr(const char *ipaddr)
{
    wkCopy(gIpaddr, sizeof gIpaddr, ipaddr);
    // The address stands in for the host until one is set; a host already there is kept.
    if (gHost[0] == '\0')
        wkCopy(gHost, sizeof gHost, ipaddr);
    updateUrls();
}

void websSetHost(const char *host)
{
    wkCopy(gHost, sizeof gHost, host);
    updateUrls();
}

void websSetDefaultDir(const char *dir)
{
    wkCopy(gDefaultDir, sizeof gDefaultDir, dir);
}

void websSetDefaultPage(const char *page)
{
    wkCopy(gDefaultPage, sizeof gDefaultPage, page);
}

char *websGetDefaultDir(void)
{
    // Hands out the buffer itself, as the other text getters do: the caller must not free it, and
    // its content changes with the next set.
    return gDefaultDir;
}

char *websGetDefaultPage(void)
{
    return gDefaultPage;
}

char *websGetHost(void)
{
    return gHost;
}

char *websGetHostUrl(void)
{
    // Host and port without a scheme, rebuilt by updateUrls whenever the host, address or port
    // changes.
    return gHostUrl;
}

char *websGetIpaddr(void)
{
    return gIpaddr;
}

char *websGetIpaddrUrl(void)
{
    return gIpaddrUrl;
}

int websGetPort(void)
{
    // Zero until a listener has opened; the last port stays after websCloseListen.
    return gPort;
}
