// The FTP client library: control connection, replies, commands, login
// and the data connections.
#include "RTOS/oss/vos/hook_slots.h"
#include "iNet/ftpc/ftpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/net_map.h"
#include "iNet/dnsc/resolv.h"

// Connects to an FTP server, logs in and prepares a transfer, then leaves the sockets and the
// reading of the data to the caller. ftpXfer runs the sequence: ftpHookup connects, ftpLogin
// authenticates, a data connection is made passively or else actively, and only then is the
// transfer command sent. Commands go out through CommandV, which reads the answer with
// ftpReplyGetEnhanced before it returns, so command and reply stay paired. The settings, ftpErrno
// and pasvReplyString are process-wide, so one transfer's values replace another's.
int ftplDebug = 7;
// Counts the repeats after a first 4xx reply, not the attempts: 1 allows two attempts in ftpXfer.
int ftplTransientMaxRetryCount = 1;
int ftplTransientRetryInterval = 0;
int ftplPasvModeDisable = 0;
// The library's own rule is the default, so ftpXfer has a judge for 4xx replies before anyone
// calls ftpTransientFatalInstall.
FtpcHooks gFtpcHooks{.ftpTransientFatal = ftpTransientFatal};
HOOK_TABLE_REPORT(gFtpcHooks);
char pasvReplyString[256];
int FtpWaitMs = 8000;
int ftpErrno = 0;

namespace
{

// Sets errno together with ftpErrno, so a caller that looks only at errno also finds the 0x88xxxx
// value.
void SetErr(int e)
{
    ftpErrno = e;
    errno = e;
}

// True as soon as poll reports anything on the socket, a hang-up or error included; the recv or
// accept that follows then finds out which. A signal restarts the wait with the full FtpWaitMs.
bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, FtpWaitMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

void printErr(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Splits the 4xx replies: these four end the transfer at once, while another such as 425 (no data
// connection) is worth a new attempt.
int ftpTransientFatal(int code)
{
    return code == 421 || code == 450 || code == 451 || code == 452 ? 1 : 0;
}

// Replaces the whole mask. With 0 the 5xx replies are no longer printed either, since
// ftpReplyGetEnhanced prints them for any non-zero mask.
int ftpLibDebugOptionsSet(int options)
{
    ftplDebug = options;
    return 0;
}

// Takes effect for transfers already running too, because ftpXfer reads both values at each 4xx
// reply. A count of 0 or less ends the transfer at the first one.
int ftpTransientConfigSet(int maxRetryCount, int retryInterval)
{
    ftplTransientMaxRetryCount = maxRetryCount;
    ftplTransientRetryInterval = retryInterval;
    return 0;
}

int ftpTransientConfigGet(int *maxRetryCount, int *retryInterval)
{
    if (maxRetryCount != nullptr)
        *maxRetryCount = ftplTransientMaxRetryCount;
    if (retryInterval != nullptr)
        *retryInterval = ftplTransientRetryInterval;
    return 0;
}

// The hook gets the full three-digit code and returns non-zero to give up. Null is refused and the
// present hook stays in place.
int ftpTransientFatalInstall(int (*hook)(int code))
{
    if (hook == nullptr)
        return -1;
    gFtpcHooks.ftpTransientFatal = hook;
    return 0;
}

// Returns the connected control socket, which the caller then owns, -66 when the connect itself
// fails, or -1 for a failure before it. Callers rely on -66 to tell an unreachable server from
// other errors.
int ftpHookup(const char *host, int port)
{
    in_addr a{};
    std::uint32_t addr = 0;
    if (host != nullptr && inet_pton(AF_INET, host, &a) == 1) {
        addr = ntohl(a.s_addr);
    } else {
        const std::uint32_t net = host != nullptr ? hostGetByName(host) : 0xFFFFFFFFu;
        if (net == 0xFFFFFFFFu || net == 0)
            return -1;
        addr = ntohl(net);
    }
    zv_printf("FtpHookup: server inetAddr 0x%x\n", addr);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        zv_printf("FtpHookup: error - failure to get socket. errno:0x%08x\n", errno);
        return -1;
    }
    zv_printf("FtpHookup: creat socket success\n");
    // Linger on with a time of 0 makes close drop unsent data and reset the connection, so the
    // local port does not stay behind in TIME_WAIT.
    const linger lg{1, 0};
    // SO_REUSEADDR lets an active transfer fall back to this connection's own port.
    const int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        zv_printf("FtpHookup: error in setsockopt SO_LINGER errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    zv_printf("FtpHookup: setsockopt success\n");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        zv_printf("FtpHookup: error - failure to bind socket. errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    zv_printf("FtpHookup: bind success\n");
    if (port == 0)
        port = 21;
    // Set before the connect because on Linux a send timeout also limits a blocking connect,
    // besides the later sends.
    const timeval tv{6, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (addr == 0xFFFFFFFFu || host::net_connect(s, addr, static_cast<std::uint16_t>(port)) != 0) {
        const int e = errno;
        zv_printf("FtpHookup: error - failure to connect 0x%x:%d. errno:0x%08x, %s\n", addr, port, e,
                  std::strerror(e));
        close(s);
        return -66;
    }
    zv_printf("FtpHookup: connect success\n");
    // The server's greeting has to be consumed here; left unread, it would be taken as the answer
    // to USER and each later reply would be off by one.
    ftpReplyGet(s, 0);
    return s;
}

// Reads one whole reply, which may span several lines, and returns its three-digit code. FtpWaitMs
// limits the wait for each byte, not for the reply as a whole. The caller's buffer ends up with
// the last line only, cut to replyLen - 1 characters and still carrying its carriage return.
int ftpReplyGetEnhanced(int ctrl, int expecteof, char *reply, int replyLen)
{
    char own[256];
    // Without a usable buffer the text goes to a local one, so the code below can store
    // unconditionally.
    if (reply == nullptr || replyLen <= 1) {
        reply = own;
        replyLen = sizeof own;
    }
    int code = -1;
    bool first = true, eof = false;
    for (;;) {
        // One line, a byte at a time; the buffer keeps the last line read.
        int len = 0;
        char line[4] = {};
        int got = 0;
        bool lineEnd = false;
        while (!lineEnd) {
            // Reading byte by byte keeps this call from swallowing the start of a following reply,
            // as there is no buffer that outlives the call.
            if (!Readable(ctrl)) {
                zv_printf("ftpReplyGet: error - no reply within %d ms\n", FtpWaitMs);
                SetErr(0x880000);
                return -1;
            }
            char c;
            const ssize_t n = recv(ctrl, &c, 1, 0);
            // A receive error is treated like the peer closing: what was read of the line so far
            // is still evaluated below.
            if (n <= 0) {
                eof = true;
                break;
            }
            // The first four characters are kept apart from the reply buffer, so the code and its
            // separator are known even when the caller's buffer is tiny.
            if (got < 4)
                line[got] = c;
            ++got;
            if (c == '\n') {
                if (len < replyLen - 1)
                    reply[len] = '\0';
                lineEnd = true;
                break;
            }
            if (len < replyLen - 1)
                reply[len++] = c;
            // Only text after the code and its separator is echoed, hence the test for more than
            // four characters.
            if ((ftplDebug & 1) != 0 && got > 4 && c != '\r')
                std::fputc(c, stderr);
        }
        reply[len < replyLen ? len : replyLen - 1] = '\0';
        if ((ftplDebug & 1) != 0 && got > 4)
            std::fputc('\n', stderr);
        const bool digits = got >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
                            line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
        // "227 Entering" gives 2 * 100 + 2 * 10 + 7 = 227; a line that does not begin with three
        // digits gives -1.
        const int lineCode = digits ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : -1;
        // The first line fixes the code of the reply; later lines are only compared with it.
        if (first) {
            first = false;
            code = lineCode;
            if (code / 100 == 5 && ftplDebug != 0)
                printErr("%s\n", reply);
        }
        if (eof)
            break;
        // A multi-line reply ends at the line that repeats the first code without a hyphen. With
        // "230-Welcome", "Read the rules", "230 Done" the first two lines keep the loop going and
        // the third ends it.
        if (digits && lineCode == code && !(got > 3 && line[3] == '-'))
            break;
    }
    // Recorded for successful replies too, so ftpErrno is not a sign of failure by itself: 550
    // gives 0x880226, and 226 gives 0x8800E2.
    SetErr(0x880000 + (code < 0 ? 0 : code));
    // With expecteof set, a close by the server is no error and the code read before it, if there
    // was one, is returned.
    if (eof && !expecteof) {
        zv_printf("ftpReplyGet: error - experienced eof - errno:0x%08x\n", ftpErrno);
        return -1;
    }
    return code;
}

int ftpReplyGet(int ctrl, int expecteof)
{
    const int code = ftpReplyGetEnhanced(ctrl, expecteof, nullptr, 0);
    // The class is the first digit, 226 giving 2. The negative case needs its own test because -1
    // / 100 would be 0.
    return code < 0 ? -1 : code / 100;
}

namespace
{

// Shared body of ftpCommand and ftpCommandEnhanced. It formats, checks, sends and waits for the
// reply; the va_list stays the caller's to end.
int CommandV(int ctrl, char *reply, int replyLen, const char *fmt, va_list ap)
{
    char line[128];
    // Two bytes stay reserved for the line end. The longest accepted text is 125 characters, which
    // with CR, LF and the terminator fills the 128 bytes exactly. A longer one is refused rather
    // than sent truncated, as a cut path would name another file.
    const int n = std::vsnprintf(line, sizeof line - 2, fmt, ap);
    if (n < 0 || n >= static_cast<int>(sizeof line) - 2) {
        zv_printf("ftpCommandEnhanced: error - command longer than %d bytes refused\n",
                  static_cast<int>(sizeof line) - 3);
        return -1;
    }
    // A line break inside a name would end the command early and make the server read the rest as
    // a second command.
    for (int i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) {
            zv_printf("ftpCommandEnhanced: error - control character in command refused\n");
            return -1;
        }
    }
    // Tested before the line end is appended, as the comparison is with the bare word. After QUIT
    // the server may close at once, so eof is then allowed.
    const bool quit = std::strcmp(line, "QUIT") == 0;
    // The password is kept out of the debug output; only the word PASS is shown.
    if ((ftplDebug & 2) != 0)
        printErr("---> %s\n", std::strncmp(line, "PASS ", 5) == 0 ? "PASS" : line);
    std::memcpy(line + n, "\r\n", 3);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t w = send(ctrl, line, static_cast<std::size_t>(n + 2), MSG_NOSIGNAL);
    if (w != n + 2) {
        zv_printf("ftpCommandEnhanced: error during write to control socket - errno:0x%08x\n", errno);
        return -1;
    }
    return ftpReplyGetEnhanced(ctrl, quit ? 1 : 0, reply, replyLen);
}

} // namespace

int ftpCommandEnhanced(int ctrl, char *reply, int replyLen, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = CommandV(ctrl, reply, replyLen, fmt, ap);
    va_end(ap);
    return r;
}

int ftpCommand(int ctrl, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = CommandV(ctrl, nullptr, 0, fmt, ap);
    va_end(ap);
    return r < 0 ? -1 : r / 100;
}

// Follows the server's lead: class 3 asks for the next item, class 2 means logged in. A server
// answering USER with 230 never gets the password, and ACCT is sent only if PASS is answered with
// class 3 as well.
int ftpLogin(int ctrl, const char *user, const char *passwd, const char *account)
{
    int r = ftpCommand(ctrl, "USER %s", user != nullptr ? user : "");
    if (r == 3)
        r = ftpCommand(ctrl, "PASS %s", passwd != nullptr ? passwd : "");
    if (r == 3)
        r = ftpCommand(ctrl, "ACCT %s", account != nullptr ? account : "");
    if (r == 2)
        return 0;
    zv_printf("ftpLogin: error - failure to get complete login. errno:0x%08x\n", ftpErrno);
    return -1;
}

// Takes the six numbers after the first '(' and writes them out only when they have all been read,
// so a malformed reply leaves the caller's variables untouched. Null pointers skip values that are
// not wanted.
int ftpPasvReplyParse(const char *reply, int *n1, int *n2, int *n3, int *n4, int *n5, int *n6)
{
    if (reply == nullptr || std::strstr(reply, "227") == nullptr) {
        zv_printf("ftpPasvReplyParse: error - '227' not part of PASV response\n");
        return -1;
    }
    const char *p = std::strchr(reply, '(');
    if (p == nullptr) {
        zv_printf("ftpPasvReplyParse: error - '(' not part of PASV response\n");
        return -1;
    }
    int v[6];
    ++p;
    for (int i = 0; i < 6; ++i) {
        if (*p < '0' || *p > '9')
            return -1;
        long x = 0;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + (*p - '0');
            // Checked after each digit, so a long run of digits is rejected before the sum can
            // overflow.
            if (x > 255)
                return -1;
            ++p;
        }
        v[i] = static_cast<int>(x);
        if (i < 5) {
            if (*p != ',')
                return -1;
            ++p;
        }
    }
    int *out[6] = {n1, n2, n3, n4, n5, n6};
    for (int i = 0; i < 6; ++i)
        if (out[i] != nullptr)
            *out[i] = v[i];
    return 0;
}

// Returns a data socket already connected to the port the server names, or -1, on which ftpXfer
// turns to ftpDataConnInit. The control connection stays open in either case.
int ftpDataConnInitPassiveMode(int ctrl)
{
    if (ftplPasvModeDisable != 0)
        return -1;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(ctrl, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
        zv_printf("ftpDataConnInitPassiveMode:  getsockname() failure. errno:0x%08x\n", errno);
        return -1;
    }
    // The exact code is needed here, not just the class, because the port is taken from the text
    // of a 227 reply.
    if (ftpCommandEnhanced(ctrl, pasvReplyString, 255, "PASV") != 227) {
        zv_printf(
            "ftpDataConnInitPassiveMode: host failed to respond correctly to PASV command. errno:0x%08x\n",
            ftpErrno);
        return -1;
    }
    int hi = 0, lo = 0;
    if (ftpPasvReplyParse(pasvReplyString, nullptr, nullptr, nullptr, nullptr, &hi, &lo) != 0)
        return -1;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        zv_printf("ftpDataConnInitPassiveMode: error - failure to get socket. errno:0x%08x\n", errno);
        return -1;
    }
    // The address in the reply is not used: the data go to the control
    // connection's own peer.
    sockaddr_in peer{};
    len = sizeof peer;
    if (getpeername(ctrl, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
        zv_printf("ftpDataConnInitPassiveMode:  getpeername() failure. errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    // The port comes as two bytes, high one first: "(192,168,1,10,19,137)" gives 19 * 256 + 137 =
    // 5001.
    peer.sin_port = htons(static_cast<std::uint16_t>(hi * 256 + lo));
    const timeval tv{6, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        zv_printf(
            "ftpDataConnInitPassiveMode: failure to connect. sock:%d sockMsb:%d sockLsb:%d errno:0x%08x\n", s,
            hi, lo, errno);
        close(s);
        return -1;
    }
    zv_printf("ftpDataConnInitPassiveMode: passive ftp connect established to host:%#x port:%d sock:%d\n",
              host::net_from_wire(ntohl(peer.sin_addr.s_addr)), hi * 256 + lo, s);
    return s;
}

// Returns a listening socket, not a connected one. The server connects only after it has been
// given the transfer command, so ftpDataConnGet has to accept later.
int ftpDataConnInit(int ctrl)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(ctrl, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
        zv_printf("ftpDataConnInit:  getsockname() failure. errno:0x%08x\n", errno);
        return -1;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        zv_printf("ftpDataConnInit:  socket() failure. errno:0x%08x\n", errno);
        return -1;
    }
    // Uses the local address of the control connection, the one by which this server is reached,
    // with port 0 so that the system picks a free port.
    sockaddr_in mine = local;
    mine.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&mine), sizeof mine) != 0) {
        zv_printf("ftpDataConnInit:  bind() failure. errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    // Listening has to start before PORT is sent, or the server could try to connect to a port
    // that still refuses.
    if (listen(s, 1) != 0) {
        zv_printf("ftpDataConnInit:  listen() failure. errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    // Reads back the port chosen by the system, which PORT has to announce as two bytes: 5001 goes
    // out as 19,137.
    len = sizeof mine;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&mine), &len) != 0) {
        zv_printf("ftpDataConnInit:  getsockname() failure. errno:0x%08x\n", errno);
        close(s);
        return -1;
    }
    const std::uint32_t a = host::net_from_wire(ntohl(mine.sin_addr.s_addr));
    const unsigned p = ntohs(mine.sin_port);
    const int r = ftpCommand(ctrl, "PORT %u,%u,%u,%u,%u,%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                             a & 0xFF, p >> 8, p & 0xFF);
    if (r == 2)
        return s;
    if (r == 1) {
        zv_printf("ftpDataConnInit:warning got FTP_PRELIM.\n");
        return s;
    }
    // The server did not accept the announced port, so this listener is of no use. Only a class 5
    // answer, PORT refused for good, leads on to the default port.
    close(s);
    if (r != 5) {
        zv_printf("ftpDataConnInit: error - reply was %d(decimal) - not FTP_COMPLETE or FTP_PRELIM.\n", r);
        return -1;
    }
    // The default data port: the control connection's own local port.
    s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        zv_printf("ftpDataConnInit: error - 2nd try to get port number failed on socket(). errno:0x%08x\n",
                  errno);
        return -1;
    }
    // The control connection still occupies this address and port; without the option on both
    // sockets the bind below would fail.
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        zv_printf("ftpDataConnInit: error -  bind failed on 2nd attempt  errno :0x%08x\n", errno);
        close(s);
        return -1;
    }
    if (listen(s, 1) != 0) {
        zv_printf("ftpDataConnInit: error -  listen failed on 2nd attempt  errno :0x%08x\n", errno);
        close(s);
        return -1;
    }
    return s;
}

// Takes over the listening socket and closes it whether or not a connection came, so the caller
// must not use or close it again. Returns the accepted socket, or -1 after FtpWaitMs without one.
int ftpDataConnGet(int sock)
{
    int c = -1;
    if (Readable(sock))
        c = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    close(sock);
    return c;
}

// Returns 0 with the sockets handed to the caller, -66 from ftpHookup, or -1. On failure the
// sockets opened here are closed. cmd is a format that may take the file name as its one %s, as in
// "RETR %s".
int ftpXfer(const char *host, int port, const char *user, const char *passwd, const char *account,
            const char *cmd, const char *dirname, const char *filename, int *pCtrlSock, int *pDataSock)
{
    if ((ftplDebug & 4) != 0)
        zv_printf("FtpXfer: host %s user %s account %s cmd %s dir %s\n", host != nullptr ? host : "",
                  user != nullptr ? user : "", account != nullptr ? account : "", cmd != nullptr ? cmd : "",
                  dirname != nullptr ? dirname : "");
    const int ctrl = ftpHookup(host, port);
    if (ctrl < 0)
        return ctrl;
    if (ftpLogin(ctrl, user, passwd, account) != 0 || ftpCommand(ctrl, "TYPE I") != 2 ||
        (dirname != nullptr && dirname[0] != '\0' && ftpCommand(ctrl, "CWD %s", dirname) != 2)) {
        zv_printf("FtpXfer: Detected an error during command establishment errno:0x%08x\n", ftpErrno);
        close(ctrl);
        return -1;
    }
    const char *name = filename != nullptr ? filename : "";
    // Without a place for a data socket the command is a plain one: it must complete with class 2,
    // and no data connection is made.
    if (pDataSock == nullptr) {
        if (ftpCommand(ctrl, cmd, name) != 2) {
            zv_printf("FtpXfer: error during command.  errno:0x%08x\n", ftpErrno);
            close(ctrl);
            return -1;
        }
        if (pCtrlSock != nullptr)
            *pCtrlSock = ctrl;
        else
            close(ctrl);
        return 0;
    }
    int retries = 0;
    // Each pass builds a new data connection, since the one of a refused attempt has been closed.
    for (;;) {
        bool passive = true;
        int data = ftpDataConnInitPassiveMode(ctrl);
        if (data < 0) {
            zv_printf("FtpXfer: notice - PASV mode failed. Now trying older PORT connect method\n");
            passive = false;
            data = ftpDataConnInit(ctrl);
            if (data < 0) {
                zv_printf("FtpXfer: ftpDataConnInit - error during trying of another port. errno:0x%08x\n",
                          ftpErrno);
                close(ctrl);
                return -1;
            }
        } else {
            zv_printf("FtpXfer: notice - mode succeeded.\n ");
        }
        const int code = ftpCommandEnhanced(ctrl, nullptr, 0, cmd, name);
        int klass = code < 0 ? -1 : code / 100;
        // Only a class 1 reply says that the data are about to flow. Class 4 may be tried again;
        // anything else ends the transfer.
        if (klass != 1) {
            close(data);
            if (klass == 5) {
                zv_printf("FtpXfer: response 0x%08x - aborting transfer.\n", code);
                close(ctrl);
                return -1;
            }
            if (klass != 4) {
                close(ctrl);
                return -1;
            }
            zv_printf(
                "FtpXfer: calling user-supplied applette to see if 0x%08x FTP_TRANSIENT is fatal for this "
                "command.\n",
                code);
            if (gFtpcHooks.ftpTransientFatal != nullptr && gFtpcHooks.ftpTransientFatal(code) != 0) {
                zv_printf(
                    "FtpXfer: user-supplied applette says 0x%08x FTP_TRANSIENT  ** IS ** fatal for this "
                    "command.\n",
                    code);
                close(ctrl);
                SetErr(0x880003);
                return -1;
            }
            zv_printf("FtpXfer:  user-supplied applette says 0x%08x is  ** NOT ** fatal for this command.\n",
                      code);
            // With the default limit of 1, the first 4xx passes (0 >= 1 is false) and raises
            // retries to 1; the second stops here.
            if (retries >= ftplTransientMaxRetryCount) {
                zv_printf(
                    "FtpXfer: error - reply was %d(decimal) - FTP_PRELIM - attempt limit (%d) exceeded.\n",
                    code, ftplTransientMaxRetryCount);
                close(ctrl);
                // Set after the close, so that an error from close cannot replace the value in
                // errno.
                SetErr(0x880002);
                return -1;
            }
            ++retries;
            zv_printf("FtpXfer: warning - reply was %d(decimal) - FTP_PRELIM - #%d attempt in %d ticks.\n",
                      code, retries, ftplTransientRetryInterval);
            if (ftplTransientRetryInterval != 0)
                taskDelay(ftplTransientRetryInterval);
            continue;
        }
        // A passive connection is ready by now. In active mode the server has still to connect,
        // and both sockets are watched because it may instead report a failure on the control
        // connection.
        if (!passive) {
            pollfd p[2] = {{ctrl, POLLIN, 0}, {data, POLLIN, 0}};
            const int r = poll(p, 2, FtpWaitMs);
            if (r <= 0) {
                zv_printf("FtpXfer: error - select()==ERROR. errno:0x%08x\n", r < 0 ? errno : ETIMEDOUT);
                close(data);
                close(ctrl);
                return -1;
            }
            // The data socket is looked at first: if both are ready, the connection is accepted
            // and the control reply stays unread for the caller.
            if ((p[1].revents & POLLIN) == 0) {
                close(data);
                zv_printf("FtpXfer: warning - control socket ready but data socket not ready\n");
                if (ftpReplyGet(ctrl, 0) == 4)
                    continue;
                zv_printf("FtpXfer: error - sending QUIT command to host. errno:0x%08x\n", ftpErrno);
                ftpCommand(ctrl, "QUIT");
                close(ctrl);
                return -1;
            }
            // From here data is the accepted connection; the listener it held before has been
            // closed by ftpDataConnGet.
            data = ftpDataConnGet(data);
            if (data < 0) {
                zv_printf("FtpXfer: error - ftpDataConnGet()==ERROR. errno:0x%08x\n", errno);
                close(ctrl);
                return -1;
            }
        }
        if (pCtrlSock != nullptr)
            *pCtrlSock = ctrl;
        *pDataSock = data;
        return 0;
    }
}
