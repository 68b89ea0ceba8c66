// The download itself: the request, the socket, the TLS session driven
// under the buffer model, and the end of a download.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/net_map.h"
#include "iNet/httpc/httpc_request.h"
#include "iNet/ip/net_ip.h"
#include "tls/httpsc/httpsc.h"

// One request buffer for the whole process: SetHttpReqHdr fills it, httpWriteRequest sends it and
// HttpsGetFile wipes it afterwards. No lock guards it, so downloads must not overlap.
char g_httpRequestHdr[512];

namespace
{

constexpr int kReadWaitMs = 8000; // each read waits at most this long
constexpr int kBufSize = 65536;

// Resets pointer and length together, so a second call does nothing and a later carry starts from
// an empty line.
void FreeCarry(httpConn_t *cp)
{
    std::free(cp->parsebuf);
    cp->parsebuf = nullptr;
    cp->parsebuflen = 0;
}

void CloseFont(httpConn_t *cp)
{
    if (cp->font_fd >= 0)
        close(cp->font_fd);
    // The -1 makes repeated calls harmless; several exit paths call this more than once for the
    // same record.
    cp->font_fd = -1;
}

// Ends the download with the body's length when all of it arrived.
int BodyLength(const httpConn_t &cp)
{
    // Tests for inequality rather than "less than", so a body that ran past the announced length
    // is refused as well.
    if (cp.content_offset != cp.content_len) {
        zv_printf("HTTPS: Body came short, content offset %d of %d\n", cp.content_offset, cp.content_len);
        return -1;
    }
    zv_printf("HTTPS: Get Success, content len %d\n", cp.content_len);
    return cp.content_len;
}

int WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // Returns poll's own result: positive when there is something to read, 0 on timeout,
        // negative on error. A signal restarts the wait with the full ms.
        const int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// What the connection loop does next: flush pending output, wait for input, or leave it with a
// complete body (Done) or without one (Fail).
enum class Step { Send, Recv, Done, Fail };

// State of one download, shared between the connection loop and the record handlers. buf and len
// belong to the caller; the font descriptor and the carried header line in cp are released by
// httpsClientConnection or AppData.
struct Download {
    httpConn_t cp{};
    char *buf;
    std::size_t bufSize;
    int fontFlag;
    int *len;
    bool closed = false; // the session and the socket are gone
    DownloadClock clock{DownloadBoundMs()};
};

// The bytes of one decrypted record in body state.
int TakeBody(Download &d, const unsigned char *data, unsigned n)
{
    httpConn_t &cp = d.cp;
    if (d.fontFlag)
        return HttpsGetFontFile(&cp, d.buf, data, static_cast<int>(n)) < 0 ? -1 : 0;
    // A file may fill the whole buffer; the zero byte behind it only when there is room.
    if (static_cast<std::size_t>(cp.content_offset) + n > d.bufSize ||
        cp.content_offset + static_cast<long>(n) > cp.content_len)
        return -1;
    // The piece fits both the buffer and the announced length by now. With content_offset 1000 and
    // content_len 1500, a 600-byte piece would reach 1600 and has already been refused.
    std::memcpy(d.buf + cp.content_offset, data, n);
    cp.content_offset += static_cast<int>(n);
    if (static_cast<std::size_t>(cp.content_offset) < d.bufSize)
        d.buf[cp.content_offset] = '\0';
    cp.block++;
    // Runs after content_offset has moved on, because the judgement uses it as the number of bytes
    // available in buf. A negative answer makes AppData abort the download.
    return UpgradeJudge(&cp, d.buf);
}

// One decrypted record.
Step AppData(Download &d, tlsSession_t *ssl, int fd, const unsigned char *data, unsigned n)
{
    // Header and body share this entry, chosen by cp.state. Whenever it returns Done or Fail, the
    // session and socket are already gone and d.closed is set, so the caller must not touch ssl,
    // fd or the record's data again.
    httpConn_t &cp = d.cp;
    if (cp.state == 0) {
        unsigned at = n;
        const int r = httpBasicParse(&cp, data, n, &at);
        if (r < 0) {
            closeConn(ssl, fd);
            d.closed = true;
            // The carried line has to be freed before cp is overwritten, or its pointer would be
            // lost. *d.len stays untouched here, so a refused header yields 0 and not -1.
            FreeCarry(&cp);
            CloseFont(&cp);
            cp = httpConn_t{};
            cp.font_fd = -1;
            return Step::Fail;
        }
        if (r == 0)
            return Step::Recv;
        // The body's first bytes may share the record with the header's end.
        data += at;
        // For a 300-byte record whose header ends at 180, at is 180: data moves on by 180 and 120
        // body bytes remain.
        n -= at;
        // A header that ends exactly with the record waits for the body, but an announced length
        // of 0 goes on and finishes at once with an empty body.
        if (n == 0 && cp.content_len > 0)
            return Step::Recv;
    }
    if (n > 0 && TakeBody(d, data, n) < 0) {
        zv_printf("HTTPS: Abort, content offset %d\n", cp.content_offset);
        *d.len = -1;
        closeConn(ssl, fd);
        d.closed = true;
        CloseFont(&cp);
        cp = httpConn_t{};
        // A fresh httpConn_t has font_fd 0, which is a valid descriptor; without the -1 the
        // caller's final CloseFont would close it.
        cp.font_fd = -1;
        return Step::Fail;
    }
    if (cp.content_offset >= cp.content_len) {
        // The whole body is here; a keep-alive server would hold the line open.
        *d.len = BodyLength(cp);
        closeConn(ssl, fd);
        d.closed = true;
        CloseFont(&cp);
        return Step::Done;
    }
    return Step::Recv;
}

} // namespace

// Returns a connected socket or -1. On -1, *err is 0 when no socket could be created and nonzero
// when the address or the connection failed; httpsClientConnection tells the two cases apart by
// this.
int socketConnect(const char *addr, int port, int *err)
{
    *err = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        zv_printf("Error creating socket\n");
        return -1;
    }
    // The buffer sizes are set before connecting because TCP settles its window scaling during the
    // handshake. A refusal is only logged.
    int size = kBufSize;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        zv_printf("HTTPSC: fail to setsockopt SO_SNDBUF!!!\n");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        zv_printf("HTTPSC: fail to setsockopt SO_RCVBUF!!!\n");
    // Limits a blocking send to five seconds; the send loop treats the timeout as a failure.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    in_addr a{};
    // Text that is no IPv4 address leaves errno alone, so EINVAL stands in when errno is 0. The
    // error is saved before close can change errno.
    if (addr == nullptr || inet_pton(AF_INET, addr, &a) != 1 ||
        host::net_connect(fd, ntohl(a.s_addr), static_cast<std::uint16_t>(port)) != 0) {
        *err = errno != 0 ? errno : EINVAL;
        close(fd);
        return -1;
    }
    return fd;
}

int SetHttpReqHdr(const char *host, const char *path, char *req)
{
    HttpRequestHead head(path);
    head.UserAgent().Field("Host", host).Field("Connection", "Keep-Alive");
    const char *user = CfgGetHTTPCUserName();
    const char *pass = CfgGetHTTPCPassword();
    if (user != nullptr && pass != nullptr && user[0] != '\0' && pass[0] != '\0')
        head.BasicAuth(user, pass, 31);
    head.Field("Content-Length", "0").Text("\r\n");
    const std::string &text = head.text();
    // At most 511 characters fit, leaving room for the terminator. The failure path clears 512
    // bytes, so req must be that large even for a short request.
    if (text.size() >= sizeof g_httpRequestHdr) {
        std::memset(req, 0, sizeof g_httpRequestHdr);
        return -1;
    }
    std::memcpy(req, text.c_str(), text.size() + 1);
    return 0;
}

int httpWriteRequest(tlsSession_t *ssl)
{
    const std::size_t n = std::strlen(g_httpRequestHdr);
    unsigned char *wb = nullptr;
    // Only places the request in the session's output buffer and encrypts it there; the bytes
    // leave when the send loop next calls tlsGetOutdata.
    const int room = tlsGetWritebuf(ssl, &wb, static_cast<std::uint32_t>(n + 1));
    if (room <= 0)
        return -8;
    const std::size_t len = n < static_cast<std::size_t>(room) ? n : static_cast<std::size_t>(room);
    std::memcpy(wb, g_httpRequestHdr, len);
    // The trace leaves the credentials out.
    char shown[sizeof g_httpRequestHdr];
    std::size_t s = 0;
    // Copies line by line, each with its "\r\n", and skips the Authorization line. The result
    // can't outgrow shown, since it is never longer than the request itself.
    for (const char *p = g_httpRequestHdr; *p != '\0';) {
        const char *e = std::strstr(p, "\r\n");
        const std::size_t l = e != nullptr ? static_cast<std::size_t>(e - p) + 2 : std::strlen(p);
        if (std::strncmp(p, "Authorization:", 14) != 0) {
            std::memcpy(shown + s, p, l);
            s += l;
        }
        p += l;
    }
    shown[s] = '\0';
    zv_printf("SEND:\n[%s]\n", shown);
    if (tlsEncodeWritebuf(ssl, static_cast<std::uint32_t>(len)) < 0)
        return -8;
    return 1;
}

// Ends session and socket for good; both handles are invalid afterwards. The closing alert is
// attempted once.
void closeConn(tlsSession_t *ssl, int fd)
{
    // Non-blocking mode keeps a peer that has stopped reading from holding up the close.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    if (tlsEncodeClosureAlert(ssl) >= 0) {
        unsigned char *out = nullptr;
        const int n = tlsGetOutdata(ssl, &out);
        if (n > 0 && send(fd, out, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
            tlsSentData(ssl, static_cast<std::uint32_t>(n));
    }
    tlsDeleteSession(ssl);
    close(fd);
}

int httpsClientConnection(const char *host, int port, tlsKeys_t *keys, tlsSessionId_t *sid, char *buf,
                          int *len, std::uint16_t *connect, int fontFlag, std::size_t bufSize)
{
    int err = 0;
    const int fd = socketConnect(host, port, &err);
    if (fd < 0) {
        if (err == 0)
            return -1;
        zv_printf("Connect failed: %d.  Exiting\n", err);
        *connect = 0xFFFF;
        return -7;
    }
    // The certificate must name the server connected to.
    tlsSession_t *ssl = nullptr;
    const int rc = tlsNewClientSessionNamed(&ssl, keys, sid, 0, certCb, host);
    if (rc != TLS_REQUEST_SEND) {
        zv_printf("New Client Session Failed: %d.  Exiting\n", rc);
        close(fd);
        return -6;
    }
    Download d;
    // Must be set before any exit path runs CloseFont, because 0 would count as an open
    // descriptor.
    d.cp.font_fd = -1;
    d.buf = buf;
    d.bufSize = bufSize;
    d.fontFlag = fontFlag;
    d.len = len;
    Step step = Step::Send;
    int r = 0;
    while (step == Step::Send || step == Step::Recv) {
        if (step == Step::Send) {
            unsigned char *out = nullptr;
            int n = 0;
            // Repeats until the session has no output left. A short send is reported with its real
            // size, so the next round gets the rest; a request queued below is picked up by the
            // same loop.
            while (step == Step::Send && (n = tlsGetOutdata(ssl, &out)) > 0) {
                const ssize_t s = send(fd, out, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                if (s <= 0) {
                    step = Step::Fail;
                    break;
                }
                r = tlsSentData(ssl, static_cast<std::uint32_t>(s));
                if (r == TLS_REQUEST_CLOSE) {
                    closeConn(ssl, fd);
                    CloseFont(&d.cp);
                    FreeCarry(&d.cp);
                    return 0;
                }
                // The handshake may finish with our own last message, here, or with one received,
                // in the switch below. Either way the request is queued at that moment.
                if (r == TLS_HANDSHAKE_COMPLETE && httpWriteRequest(ssl) < 0)
                    step = Step::Fail;
            }
            if (step == Step::Send)
                step = Step::Recv;
            continue;
        }
        unsigned char *rb = nullptr;
        const int room = tlsGetReadbuf(ssl, &rb);
        if (room <= 0 || WaitReadable(fd, d.clock.Wait(kReadWaitMs)) <= 0) {
            if (d.clock.Over())
                zv_printf("HTTPS: the download took longer than %ld s, aborted\n", d.clock.BoundMs() / 1000);
            step = Step::Fail;
            break;
        }
        const ssize_t got = recv(fd, rb, static_cast<std::size_t>(room), 0);
        unsigned char *pt = nullptr;
        std::uint32_t ptlen = 0;
        // A recv of 0 means the peer closed the connection; it is turned into -1 and ends the loop
        // like an error.
        r = got > 0 ? tlsReceivedData(ssl, static_cast<int>(got), &pt, &ptlen) : -1;
        if (r < 0) {
            step = Step::Fail;
            break;
        }
        step = Step::Recv;
        // One recv can bring several records. After each one tlsProcessedData releases it and
        // returns the code for the next, which goes through the switch again.
        for (bool more = true; more;) {
            more = false;
            switch (r) {
            case TLS_REQUEST_SEND:
                step = Step::Send;
                break;
            case TLS_REQUEST_RECV:
            case TLS_SUCCESS:
                break;
            case TLS_APP_DATA:
                step = AppData(d, ssl, fd, pt, ptlen);
                if (step == Step::Recv) {
                    r = tlsProcessedData(ssl, &pt, &ptlen);
                    more = true;
                }
                break;
            case TLS_HANDSHAKE_COMPLETE:
                step = httpWriteRequest(ssl) < 0 ? Step::Fail : Step::Send;
                break;
            case TLS_RECEIVED_ALERT:
                // The alert's two bytes are its level and its description. A fatal one fails,
                // other warnings are logged and passed over, and a close notice ends the session.
                if (ptlen >= 2 && pt[0] == TLS_ALERT_LEVEL_FATAL) {
                    zv_printf("Fatal alert: %d, closing connection.\n", pt[1]);
                    step = Step::Fail;
                } else if (ptlen >= 2 && pt[1] != TLS_ALERT_CLOSE_NOTIFY) {
                    zv_printf("Warning alert: %d\n", pt[1]);
                    r = tlsProcessedData(ssl, &pt, &ptlen);
                    more = true;
                } else {
                    // A body still open at this point is short, since AppData ends a complete one
                    // with Done; *len therefore becomes -1. Without a complete header it stays 0.
                    if (d.cp.state == 1)
                        *len = BodyLength(d.cp);
                    closeConn(ssl, fd);
                    CloseFont(&d.cp);
                    FreeCarry(&d.cp);
                    return 0;
                }
                break;
            default:
                step = Step::Fail;
                break;
            }
        }
    }
    if (step == Step::Done) {
        FreeCarry(&d.cp);
        return 0;
    }
    // Skipped when AppData has already closed everything, as a second tlsDeleteSession or close
    // would hit released handles. No closing alert is sent from here.
    if (!d.closed) {
        if (d.cp.state == 1)
            *len = BodyLength(d.cp);
        else
            zv_printf("FAIL: No HTTP Response\n");
        tlsDeleteSession(ssl);
        close(fd);
    }
    CloseFont(&d.cp);
    FreeCarry(&d.cp);
    return -12;
}

int HttpsGetFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *buf,
                 std::uint16_t *connect, std::size_t bufSize)
{
    (void)addr;
    std::uint16_t scratch = 0;
    if (connect == nullptr)
        connect = &scratch;
    *connect = 0;
    const int o = tlsOpen();
    if (o < 0) {
        zv_printf("MatrixSSL library init failure.  Exiting\n");
        return o;
    }
    tlsKeys_t *keys = nullptr;
    if (tlsNewKeys(&keys) < 0) {
        zv_printf("MatrixSSL library key init failure.  Exiting\n");
        return -1;
    }
    // Only the SIP TLS trust file: never the system's store.
    tlsLoadRsaKeys(keys, nullptr, nullptr, nullptr, SipCAfileName);
    // The path alone decides whether the body goes through HttpsGetFontFile or is gathered in buf
    // and judged.
    const int font = path != nullptr && std::strstr(path, "unifont.ttf") != nullptr;
    int len = 0;
    // The null checks come first, so SetHttpReqHdr and the session never see a missing host or
    // path.
    if (host == nullptr || path == nullptr || buf == nullptr ||
        SetHttpReqHdr(host, path, g_httpRequestHdr) != 0) {
        zv_printf("HTTPS: request for /%s does not fit\n", path != nullptr ? path : "");
        tlsDeleteKeys(keys);
        return -1;
    }
    tlsSessionId_t sid{};
    zv_printf("HTTPS: === INITIAL CLIENT SESSION, Will Get /%s ===\n", path);
    // The return value is dropped on purpose of the interface: the outcome travels through len and
    // connect. len stays 0 if the connection or handshake fails.
    httpsClientConnection(host, port, keys, &sid, buf, &len, connect, font, bufSize);
    tlsFreeSessionId(&sid);
    // The keys go only after the connection routine has returned, because its session uses them
    // until it is deleted.
    tlsDeleteKeys(keys);
    // The header may hold the user's credentials, so it doesn't stay in memory after the download.
    std::memset(g_httpRequestHdr, 0, sizeof g_httpRequestHdr);
    return len;
}
