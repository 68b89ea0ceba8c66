// Opening, reading and closing one HTTP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "BSP/board.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/httpc/httpc.h"
#include "iNet/httpc/httpc_request.h"
#include "iNet/ip/net_ip.h"
#include "host/net_map.h"

int g_eUpgProtocol = UPD_PROTOCOL_HTTP;
int IsBSServiceEvent = 0;
int BSServiceId = 0;
HttpcHooks gHttpcHooks{};
HOOK_TABLE_REPORT(gHttpcHooks);

namespace
{

constexpr int kConnectSeconds = 4;
// Bounds one wait for body bytes, but the whole of the response head.
constexpr int kWaitMs = 8000;

// Maps the opaque value back to its block; 0, or a block without the cookie that Open sets and
// Release clears, gives null. Reading, asking the length and closing go through this check.
HTTP_CLIENT *Handle(HTTPC_HANDLE h)
{
    auto *c = reinterpret_cast<HTTP_CLIENT *>(h);
    return c != nullptr && c->dwMagicCookie == HTTPC_MAGIC ? c : nullptr;
}

// Serves HttpClientClose and the failing paths of Open, so it has to cope with a half-built block
// that has no socket or no kept body yet. Open does not set poContent beforehand, so this relies
// on GetMCB returning zeroed memory.
void Release(HTTP_CLIENT *c)
{
    if (c->nSocket > 0)
        close(c->nSocket);
    c->nSocket = -1;
    c->dwMagicCookie = 0;
    if (c->poContent != nullptr)
        RetMCB(c->poContent);
    c->poContent = nullptr;
    RetMCB(c);
}

// Setting the wall clock does not move this time, so a deadline computed at the start of a long
// download stays valid.
long long MonoMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000L;
}

// Waits for input until `deadline` (monotonic ms): 1 ready, 0 time-out, -1 error.
int WaitReadable(int fd, long long deadline)
{
    for (;;) {
        // Worked out anew on each pass, so a signal does not lengthen the wait: 8000 ms
        // interrupted after 3000 goes on for 5000.
        const long long left = deadline - MonoMs();
        if (left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A closed or broken connection also makes poll return a positive count, so it is reported
        // as ready and the recv that follows finds out.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

// Request texts go on the wire as they are: a line break, a control
// character or (in the path) a blank would make another request of them.
bool Clean(const char *s, bool blankOk)
{
    // A null text passes, as the host, the parameters and the extra text may be absent. The
    // unsigned cast lets bytes from 0x80 up through; as signed values they would be negative and
    // fall under the 0x20 test.
    for (; s != nullptr && *s != '\0'; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f || (!blankOk && c == ' '))
            return false;
    }
    return true;
}

// Picks the login by IsBSServiceEvent: 1 and 2 take the account numbered BSServiceId from their
// own tables, 0 takes the expansion module's pair or the general one. Another value sets `refuse`,
// which makes BuildRequest and then Open fail before a byte is sent.
void Credentials(const char **user, const char **pass, bool *refuse)
{
    *user = *pass = nullptr;
    *refuse = false;
    if (IsBSServiceEvent == 1) {
        *user = CfgGetBSPBUserName(static_cast<unsigned>(BSServiceId));
        *pass = CfgGetBSPBPassWord(static_cast<unsigned>(BSServiceId));
    } else if (IsBSServiceEvent == 2) {
        *user = CfgGetBSCLUserName(static_cast<unsigned>(BSServiceId));
        *pass = CfgGetBSCLPassWord(static_cast<unsigned>(BSServiceId));
    } else if (IsBSServiceEvent != 0) {
        *refuse = true;
    } else if (DeviceType == DEVICE_TYPE_EXPANSION_MODULE) {
        if (ExpM_Cfg.UserName[0] != '\0' && ExpM_Cfg.PassWord[0] != '\0') {
            *user = ExpM_Cfg.UserName;
            *pass = ExpM_Cfg.PassWord;
        }
    } else {
        *user = CfgGetHTTPCUserName();
        *pass = CfgGetHTTPCPassword();
    }
    // An empty text becomes null, so BuildRequest has one test to make, and it sends a login only
    // when both halves are there.
    if (*user != nullptr && (*user)[0] == '\0')
        *user = nullptr;
    if (*pass != nullptr && (*pass)[0] == '\0')
        *pass = nullptr;
}

// The request head; `shown` is the same without the credentials, for the log.
bool BuildRequest(const char *host, const char *path, const char *getParams, const char *extra,
                  std::string *req, std::string *shown)
{
    HttpRequestHead head(path, getParams);
    const char *h = host != nullptr ? host : "";
    // This device type names itself by its MAC and version texts and does not ask Credentials, so
    // its requests carry no login and the service selector has no effect on them.
    if (DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_A) {
        char mac[32] = "", boot[128] = "", img[128] = "";
        GetCfgFileMacStr(mac);
        GetVerShowStr(boot, 0, sizeof boot);
        GetVerShowStr(img, 1, sizeof img);
        head.Field("User-Agent", "Tervalo-Corvane Gateway")
            .Field("Host", h)
            .Field("Connection", "Keep-Alive")
            .Field("macaddr", mac)
            .Field("bootvar", boot)
            .Field("imgvar", img)
            .Field("stage", InBoot == 5768 ? "BOOT" : "IMG");
    } else {
        const char *user = nullptr, *pass = nullptr;
        bool refuse = false;
        Credentials(&user, &pass, &refuse);
        if (refuse)
            return false;
        head.Field("Host", h)
            .UserAgent()
            .Field("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8")
            .Field("Accept-Language", "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3")
            .Field("Accept-Encoding", "identity")
            .Field("Connection", "Keep-Alive");
        if (user != nullptr && pass != nullptr)
            head.BasicAuth(user, pass);
    }
    head.Text("\r\n");
    if (extra != nullptr && extra[0] != '\0')
        head.Text(extra).Text("\r\n");
    *req = head.text();
    *shown = head.shown();
    return true;
}

// One send may take only some of the bytes, so it loops until all are gone. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that could end the process. The send
// time-out set in Open makes a stuck send fail too.
bool SendAll(int fd, const std::string &s)
{
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Receives until the head's end is in the buffer, the buffer is full, the
// peer closes or the 8 s (or the download's bound) pass: the bytes held, or
// -1 (logged).
int ReceiveHead(int fd, char *buf, int bufSize, long long bound)
{
    // Fixed once before the loop, so many small receives share the 8 s. Where the download's bound
    // comes sooner, it wins: at 10000 with a bound of 12000 the wait ends at 12000.
    const long long deadline = std::min(MonoMs() + kWaitMs, bound);
    int got = 0;
    // One byte stays free for the terminator written after each receive.
    const int room = bufSize - 1;
    while (got < room) {
        const int w = WaitReadable(fd, deadline);
        if (w <= 0) {
            // A time-out or error after some bytes is not a failure here: the bytes are returned,
            // and Open refuses them if the head is incomplete.
            if (got > 0)
                break;
            zv_printf(w < 0 ? "HttpCRead: select error\n" : "HttpCRead: select timeout\n");
            return -1;
        }
        const ssize_t n = recv(fd, buf + got, static_cast<std::size_t>(room - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The blank line may be split between two receives, so the search starts three bytes back.
        // If 100 bytes ended in "\r\n\r" and the next receive begins with "\n", searching from 97
        // finds it.
        const int from = std::max(0, got - 3);
        got += static_cast<int>(n);
        buf[got] = '\0';
        if (std::string_view(buf + from, static_cast<std::size_t>(got - from)).find("\r\n\r\n") !=
            std::string_view::npos)
            break;
    }
    if (got <= 0) {
        zv_printf("HttpCOpen: send or recv fail\n");
        return -1;
    }
    zv_printf("HttpCOpen: recv %d bytes back\n", got);
    return got;
}

// Feeds log lines only; the value does not change how this client talks to the server, and an
// unknown one is shown as HTTP.
const char *ProtocolName()
{
    switch (g_eUpgProtocol) {
    case UPD_PROTOCOL_HTTPS:
        return "HTTPS";
    case UPD_PROTOCOL_TFTP:
        return "TFTP";
    default:
        return "HTTP";
    }
}

// A dotted address text, or 0.
std::uint32_t Dotted(const char *host)
{
    in_addr a{};
    if (host == nullptr || inet_pton(AF_INET, host, &a) != 1)
        return 0;
    // Host order, as the rest of the client passes addresses around: the first number of the text
    // is in the top byte.
    return ntohl(a.s_addr);
}

// Resolves `host` for the URL openers: the address, or 0 (logged with `who`).
std::uint32_t Resolve(const char *who, const char *host)
{
    std::uint32_t addr = Dotted(host);
    bool dotted = addr != 0 || (host != nullptr && std::strcmp(host, "0.0.0.0") == 0);
    if (!dotted) {
        if (gHttpcHooks.resolvGetHostByName == nullptr || gHttpcHooks.resolvGetHostByName(host, &addr) != 0) {
            zv_printf("%s: URL resolve %s fail\n", who, host);
            return 0;
        }
    }
    // Applies to looked-up and dotted addresses alike. As 0 means failure to the callers, the
    // all-zero address could not be returned as a result anyway.
    if (addr == 0 || addr == 0xFFFFFFFFu) {
        char text[INET_ADDRSTRLEN] = "";
        const in_addr a{htonl(addr)};
        inet_ntop(AF_INET, &a, text, sizeof text);
        zv_printf("%s: resolve %s fail -- %s\n", who, host, text);
        return 0;
    }
    return addr;
}

// Checks the texts, connects, sends the GET and reads the head, with `buf` as the working space
// for both request and answer. On failure it returns 0 and keeps neither block nor socket.
// `connect`, if given, becomes 0xFFFF only when the connection itself fails; other outcomes leave
// it untouched. `boundMs` counts from before the connect, so time spent there is missing later for
// the body.
HTTPC_HANDLE Open(char *buf, int bufSize, std::uint32_t addr, std::uint16_t port, const char *host,
                  const char *path, const char *getParams, const char *extra, int rcvWindow,
                  std::uint16_t *connect, long boundMs)
{
    if (buf == nullptr || bufSize < 64 || !Clean(host, false) || !Clean(path, false) ||
        !Clean(getParams, false) || !Clean(extra, true)) {
        zv_printf("HttpCOpen - bad request text\n");
        return 0;
    }
    auto *c = static_cast<HTTP_CLIENT *>(GetMCB(sizeof(HTTP_CLIENT)));
    if (c == nullptr) {
        zv_printf("HttpCOpen - calloc error\n");
        return 0;
    }
    c->dwMagicCookie = HTTPC_MAGIC;
    c->eState = STATE_HTTPCLIENT_INITIAL;
    c->deadline = MonoMs() + boundMs;
    c->nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->nSocket < 0) {
        zv_printf("HttpCOpen - socket open error\n");
        Release(c);
        return 0;
    }
    // Set before connecting, because on Linux the send time-out also bounds a blocking connect.
    // Afterwards it bounds each send in SendAll.
    timeval tv{kConnectSeconds, 0};
    setsockopt(c->nSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // No address (no host phone known yet) is no server: a connect to 0
    // would reach this machine itself.
    if (addr == 0 || addr == 0xFFFFFFFFu || host::net_connect(c->nSocket, addr, port) != 0) {
        zv_printf("HttpCOpen - connect error\n");
        if (connect != nullptr)
            *connect = 0xFFFF;
        Release(c);
        return 0;
    }
    if (rcvWindow > 0)
        setsockopt(c->nSocket, SOL_SOCKET, SO_RCVBUF, &rcvWindow, sizeof rcvWindow);
    std::string req, shown;
    // The request has to fit in the caller's buffer together with its terminator: a buffer of 4096
    // bytes takes at most 4095.
    if (!BuildRequest(host, path, getParams, extra, &req, &shown) ||
        req.size() >= static_cast<std::size_t>(bufSize)) {
        Release(c);
        return 0;
    }
    std::memcpy(buf, req.data(), req.size());
    buf[req.size()] = '\0';
    zv_printf("HttpCOpen: HTTP Command Size %ld bytes, Command:\r\n%s\n", static_cast<long>(req.size()),
              shown.c_str());
    const bool sent = SendAll(c->nSocket, req);
    // Both copies of the request may hold the login, so they are blanked before the result of the
    // send is looked at, which covers the failing case too. The fill keeps the string's length,
    // which the memset and the success line still use.
    std::fill(req.begin(), req.end(), '\0');
    std::memset(buf, 0, req.size());
    if (!sent) {
        zv_printf("HttpCOpen: send or recv fail\n");
        Release(c);
        return 0;
    }
    zv_printf("HttpCOpen: send %d bytes success\n", static_cast<int>(req.size()));
    const int got = ReceiveHead(c->nSocket, buf, bufSize, c->deadline);
    if (got < 0) {
        Release(c);
        return 0;
    }
    const HttpcHead h = HttpcParseHead(buf, static_cast<std::size_t>(got));
    // Also catches a head that did not fit in the buffer or was cut off by the time-out, since
    // ReceiveHead returns the bytes held in those cases.
    if (!h.complete || h.badLength) {
        zv_printf("HttpCOpen: AbnfDecode error\n");
        Release(c);
        return 0;
    }
    // The read path copies body bytes unchanged, so chunk size lines would end up inside the file.
    if (h.chunked) {
        zv_printf("HttpCOpen: the server's chunked answer is not supported\n");
        Release(c);
        return 0;
    }
    // Redirects are refused here too, as is the -1 of a head without a readable status.
    if (h.status < 200 || h.status > 299) {
        zv_printf("HttpCOpen receive error response %d\n", h.status);
        Release(c);
        return 0;
    }
    c->eState = STATE_HTTPCLIENT_GET_CONNECTED;
    c->nContentLen = h.contentLen;
    zv_printf("HttpCOpen Content Length %ld\n", static_cast<long>(h.contentLen));
    zv_printf("HttpCOpen rev response %d\n", h.status);
    // The receive that completes the head often brings the start of the body. With 1460 bytes
    // received and the body at 300, 1160 bytes are kept for the first reads; dropping them would
    // lose the file's beginning.
    const int piggy = got - static_cast<int>(h.bodyOffset);
    if (piggy > 0) {
        zv_printf("HttpCOpen piggy-back length %d\n", piggy);
        // The size goes through WORD16, so `bufSize` must not exceed 65536; the largest buffer in
        // httpc_get.cpp is 64512.
        c->poContent = static_cast<char *>(GetMCB(static_cast<WORD16>(piggy)));
        if (c->poContent == nullptr) {
            zv_printf("HttpCOpen: malloc error in piggy-back data parsing...");
            Release(c);
            return 0;
        }
        // A copy is needed because `buf` belongs to the caller, and HTTPCBSDirUrlProc reads the
        // body into that same buffer.
        std::memcpy(c->poContent, buf + h.bodyOffset, static_cast<std::size_t>(piggy));
        c->nContentRead = piggy;
    }
    zv_printf("HttpCOpen OK\n");
    return reinterpret_cast<HTTPC_HANDLE>(c);
}

} // namespace

HTTPC_HANDLE HttpClientOpen(int, char *buf, int bufSize, std::uint32_t addr, std::uint16_t port,
                            const char *host, const char *path, const char *getParams, const char *extra,
                            int rcvWindow, std::uint16_t *connect)
{
    return Open(buf, bufSize, addr, port, host, path, getParams, extra, rcvWindow, connect,
                DownloadBoundMs());
}

// Returns one block: first the body bytes that came with the head, then whatever a single recv
// brings, so fewer than `size` is normal and callers loop. 0 means that the peer closed or recv
// failed; -1 means a bad handle or argument, a time-out or the passed bound. It does not stop at
// Content-Length itself: the loops in httpc_get.cpp ask for no more than is still due.
int HttpClientRead(int, HTTPC_HANDLE handle, char *buf, int size)
{
    HTTP_CLIENT *c = Handle(handle);
    if (c == nullptr || c->eState != STATE_HTTPCLIENT_GET_CONNECTED || buf == nullptr || size <= 0)
        return -1;
    if (c->nContentRead > 0) {
        if (c->nContentRead <= size) {
            const int n = c->nContentRead;
            std::memcpy(buf, c->poContent, static_cast<std::size_t>(n));
            RetMCB(c->poContent);
            c->poContent = nullptr;
            c->nContentRead = 0;
            zv_printf("HttpCRead: Return all remaining piggy-backed data %d bytes\n", n);
            return n;
        }
        // With 1160 bytes kept and a `size` of 1024, 1024 are handed out and the last 136 move to
        // the front for the next call. The two ranges may overlap, hence memmove.
        std::memcpy(buf, c->poContent, static_cast<std::size_t>(size));
        std::memmove(c->poContent, c->poContent + size, static_cast<std::size_t>(c->nContentRead - size));
        c->nContentRead -= size;
        zv_printf("HttpCRead: Return partial piggy-backed data %d bytes\n", size);
        return size;
    }
    // The 8 s wait starts again with each read, so a peer that sends a few bytes at a time would
    // not run into it; this bound ends such a download. Kept bytes are handed out above without
    // this test.
    if (MonoMs() >= c->deadline) {
        zv_printf("HttpCRead: the download took longer than its bound, aborted\n");
        return -1;
    }
    const int w = WaitReadable(c->nSocket, std::min(MonoMs() + kWaitMs, c->deadline));
    if (w <= 0) {
        // Only the log line differs between the two time-outs: the whole download's bound or the 8
        // s of this read.
        if (w == 0 && MonoMs() >= c->deadline) {
            zv_printf("HttpCRead: the download took longer than its bound, aborted\n");
            return -1;
        }
        zv_printf(w < 0 ? "HttpCRead: select error\n" : "HttpCRead: select timeout\n");
        return -1;
    }
    ssize_t n;
    do
        n = recv(c->nSocket, buf, static_cast<std::size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<int>(n);
}

void HttpClientClose(HTTPC_HANDLE handle)
{
    HTTP_CLIENT *c = Handle(handle);
    zv_printf("HttpCClose(%lx)\n", static_cast<unsigned long>(handle));
    if (c != nullptr)
        Release(c);
}

// 0 stands alike for a bad handle, a missing Content-Length and an empty body, so a loop that runs
// up to this total reads nothing in all three cases.
std::uint32_t HttpGetTotalLen(HTTPC_HANDLE handle)
{
    HTTP_CLIENT *c = Handle(handle);
    const std::uint32_t n = c != nullptr ? c->nContentLen : 0;
    zv_printf("HttpC get file total len (%ld)\n", static_cast<long>(n));
    return n;
}

HTTPC_HANDLE ConfigUpgradeOpen(const char *host, std::uint32_t addr, std::uint16_t port, const char *path,
                               char *, char *buf, int size, std::uint16_t *connect)
{
    zv_printf("CfgUpgradeOpen(Protocol %s, Port %d, Filename %s)\n", ProtocolName(), port,
              path != nullptr ? path : "");
    // A window of 0 leaves the socket's receive buffer as the system set it.
    return HttpClientOpen(0, buf, size, addr, port, host, path, nullptr, nullptr, 0, connect);
}

int ConfigUpgradeRead(HTTPC_HANDLE handle, char *buf, int size)
{
    return HttpClientRead(0, handle, buf, size);
}

void ConfigUpgradeClose(HTTPC_HANDLE handle)
{
    HttpClientClose(handle);
}

// A nonzero `addr` is used as it is, and `host` then serves only for the request. The name is
// resolved only when `addr` is 0. With neither, Open refuses the zero address and reports a
// connect error.
HTTPC_HANDLE HttpcURLOpen(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *,
                          char *buf, int size)
{
    if (host != nullptr && host[0] != '\0' && addr == 0) {
        addr = Resolve("HTTPC", host);
        if (addr == 0)
            return 0;
    }
    zv_printf("HTTPC: URLOpen(Protocol %s, Port %d, URL %s)\n", ProtocolName(), port,
              path != nullptr ? path : "");
    std::uint16_t connect = 0;
    // Bounded by DownloadTextBoundMs, where HttpClientOpen uses DownloadBoundMs. The connect flag
    // stays in this function, so the caller cannot tell a refused connection from another failure.
    return Open(buf, size, addr, port, host, path, nullptr, nullptr, 0, &connect, DownloadTextBoundMs());
}

// Takes no address, so a host that is not empty goes through Resolve each time; an empty one
// leaves 0, which Open refuses.
HTTPC_HANDLE HttpcBSDirUrlOpen(const char *host, std::uint16_t port, const char *path, char *buf, int size)
{
    std::uint32_t addr = 0;
    if (host != nullptr && host[0] != '\0') {
        addr = Resolve("HttpcBSDirUrlOpen", host);
        if (addr == 0)
            return 0;
    }
    zv_printf("HTTPC: URLOpen(Protocol %s, Port %d, URL %s)\n", ProtocolName(), port,
              path != nullptr ? path : "");
    std::uint16_t connect = 0;
    return Open(buf, size, addr, port, host, path, nullptr, nullptr, 0, &connect, DownloadTextBoundMs());
}

int RecordURLRead(HTTPC_HANDLE handle, char *buf, int size)
{
    return HttpClientRead(0, handle, buf, size);
}
