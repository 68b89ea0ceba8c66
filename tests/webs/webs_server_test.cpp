// The web server thread from outside: login answers, server modes, the idle
// time-out, ports, body bounds, CGI, the recovery after a broken pipe and
// hostile requests.
#include "webs_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/oss/vos/vos_task.h"
#include "platform/webkit/test_server.h"
#include "support/loopback.h"
#include "webs/um.h"
#include "webs/webs_core.h"

namespace
{

// Runs the web server on its own thread and talks to it as clients do, with curl for ordinary
// requests and plain sockets where a request must stop halfway or be malformed. Tests steer time
// by setting the tick counter, which drives both the idle time-out and the lock-out, and change
// settings through WhileStopped or before Start. Settings read at start, such as the port or the
// certificate, must be in place before that call. The answer's status line is the main evidence,
// backed by body text, log lines and the server's own flags.
bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Connects to the loopback address and gives the descriptor to the caller, who must close it. On
// failure the socket is closed here and -1 comes back.
int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Send(int fd, const std::string &s)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it the
    // process would get a SIGPIPE of its own, which would end it or set off the recovery that the
    // broken pipe test triggers on purpose. Failed or short writes show up later as a missing
    // answer.
    ssize_t w = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    (void)w;
}

// Reads until the peer closes or ms pass; closed tells which.
std::string ReadAll(int fd, int ms, bool *closed)
{
    std::string got;
    *closed = false;
    // The end is fixed once and the remaining time worked out again on each turn, so a peer that
    // sends a few bytes at a time cannot stretch the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count());
        pollfd p{fd, POLLIN, 0};
        // Time-out and poll error both leave "closed" false; only the read below can set it.
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result a reset connection. Both count as closed
        // by the peer.
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Carries its own line end, so it can stand between other header lines, and one more "\r\n" after
// it ends the head.
const char kAuth[] = "Authorization: Basic YWRtaW46dmVza28=\r\n"; // admin:vesko

TEST_F(WebServerTest, LoginAnswers)
{
    Start();
    std::string none = Curl("'" + Url("/index.htm") + "'");
    EXPECT_EQ(StatusLine(none), "HTTP/1.1 401 Unauthorized");
    for (const char *want :
         {"Server: CorVane\r\n", "WWW-Authenticate: Basic realm=\"IP Phone\"\r\n", "Pragma: no-cache\r\n",
          "Cache-Control: no-cache\r\n", "Access to this document requires a User ID"}) {
        EXPECT_TRUE(Has(none, want)) << want << "\n" << none;
    }
    // "text" is a printf format: the first row's %d takes the port, and the others have no
    // conversion and ignore the argument. A new row must not contain a stray "%".
    struct Row {
        const char *user, *path, *status, *text;
    } rows[] = {
        {"admin:vesko", "/", "HTTP/1.0 302 Found", "Location: http://127.0.0.1:%d/index.htm\r\n"},
        {"admin:x", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access Denied\nWrong Password"},
        {"admin:vesk", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access Denied\nWrong Password"},
        {"admin:veskoo", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access Denied\nWrong Password"},
        // Same length and last letter.
        {"admin:xesko", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access Denied\nWrong Password"},
        {"nobody:x", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access Denied\nUnknown User"},
        {"admin:", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access to this document requires a password"},
        // The end user has no password by default: never admitted.
        {"user:", "/index.htm", "HTTP/1.1 401 Unauthorized", "Access to this document requires a password"},
        {"admin:vesko", "//goform//DisplayUser?user=admin&ok=ok", "HTTP/1.0 200 OK",
         "<h2>User ID: <b>admin</b></h2>"},
        {"admin:vesko", "/index.htm", "HTTP/1.0 200 OK", "\r\n\r\nindex page\n"},
        {"admin:vesko", "/none.txt", "HTTP/1.1 404 Not Found", "Cannot open URL"},
    };
    for (const Row &r : rows) {
        // The five rows from "admin:x" to "nobody:x" would otherwise fill the failure count, and
        // the rows after them would get the lock-out answer instead of their own.
        tickSet(tickGet() + 6001); // each row past the last one's failed-login window
        std::string got = Curl(std::string("-u '") + r.user + "' '" + Url(r.path) + "'");
        // A text cut short here would still match as a prefix, so a new row should stay below 128
        // characters to be checked whole.
        char text[128];
        snprintf(text, sizeof text, r.text, port_);
        EXPECT_EQ(StatusLine(got), r.status) << r.user << " " << r.path;
        EXPECT_TRUE(Has(got, text)) << r.user << " " << r.path << "\n" << got;
    }
}

TEST_F(WebServerTest, FailedLoginsLockTheAddressOutForAMinute)
{
    Start();
    auto get = [&](const char *login) {
        return StatusLine(Curl(std::string("-u ") + login + " '" + Url("/") + "'"));
    };
    // A wrong password and a locked address give the same status line. Where the difference
    // matters, the test looks for the lock-out text in the body.
    const char *kLocked = "HTTP/1.1 401 Unauthorized", *kIn = "HTTP/1.0 302 Found";
    tickSet(1000);
    // Four failures, then the window ends: the count starts again.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(get("admin:x"), kLocked);
    // The counter runs at 100 ticks a second, so 6001 ticks is just over a minute after the
    // failures at tick 1000. The fifth failure then opens a new count and the right login still
    // gets in.
    tickSet(1000 + 6001);
    EXPECT_EQ(get("admin:x"), kLocked);
    EXPECT_EQ(get("admin:vesko"), kIn); // five in all, not within 60 s
    // Unknown users count as well, and the lock holds for the address: the right administrator
    // login is refused straight after.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(get("nobody:x"), kLocked);
    uint32_t locked = tickGet();
    EXPECT_EQ(get("admin:vesko"), kLocked);
    // Pins the edge: 5999 ticks after the last failure the address is still locked, and at 6000 it
    // is free.
    tickSet(locked + 5999);
    std::string still = Curl("-u admin:vesko '" + Url("/") + "'");
    EXPECT_TRUE(still.find("Too many failed logins") != std::string::npos) << still;
    tickSet(locked + 6000);
    EXPECT_EQ(get("admin:vesko"), kIn);
    EXPECT_EQ(get("admin:x"), kLocked);
    EXPECT_EQ(get("admin:vesko"), kIn); // one failure after the lock-out is not a lock-out
}

TEST_F(WebServerTest, RewrittenFilesAreServedAnew)
{
    // Kept copies of page files never outlive a change, however quick.
    Start();
    for (const char *path : {"/etc_ro/web/a.css", "/etc_ro/web/b.htm"}) {
        // The three texts are all 6 bytes long and written in quick succession, so neither the
        // file's size nor a time stamp in whole seconds would give the change away.
        for (const char *text : {"first\n", "other\n", "third\n"}) {
            WriteFile(path, text);
            // Drops the 11 characters of "/etc_ro/web", leaving the path the server knows, such as
            // "/a.css".
            std::string got = Curl("-u admin:vesko '" + Url(std::string(path).substr(11)) + "'");
            // The size is tested first because on a shorter answer the subtraction would wrap and
            // compare would throw.
            EXPECT_TRUE(got.size() >= 6 && got.compare(got.size() - 6, 6, text) == 0) << path << "\n" << got;
        }
    }
}

TEST_F(WebServerTest, EmptyAdministratorPasswordStillAsksForTheLogin)
{
    CfgBuffer.AdminPassword[0] = '\0';
    testing::internal::CaptureStdout();
    Start();
    std::string none = Curl("'" + Url("/index.htm") + "'");
    std::string factory = Curl("-u admin:vesko '" + Url("/") + "'");
    // Stops the server before the capture is read, so that the log holds its output up to the end.
    Stop();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(StatusLine(none), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(factory), "HTTP/1.0 302 Found") << factory << log;
    EXPECT_TRUE(Has(log, "WEBS: empty administrator account or password, the factory one is used\n"));
    // The warning may say that the factory password is in use but must not print it.
    EXPECT_FALSE(Has(log, "vesko"));
}

TEST_F(WebServerTest, ServerModes)
{
    // Must come before Start: without a certificate the server opens no TLS socket, as the test of
    // the missing certificate shows.
    MakeCertificate();
    // With type 0 even the right login gets the "OFF" page, whatever the path, form handlers
    // included.
    CfgBuffer.WebServerType = 0;
    Start();
    for (const char *path : {"/", "/index.htm", "/goform/DisplayUser"}) {
        std::string got = Curl("-u admin:vesko '" + Url(path) + "'");
        EXPECT_EQ(StatusLine(got), "HTTP/1.1 404 Not Found") << path;
        EXPECT_TRUE(Has(got, "Web Server OFF, Please Check the Setting!!!")) << path;
    }
    std::string https = "https://127.0.0.1:" + std::to_string(sslPort_);
    // Type 3 sends plain requests over to TLS. The Host header's port 8888 must give way to the
    // TLS port, and the path asked for to /index.htm.
    WhileStopped([] { CfgBuffer.WebServerType = 3; });
    std::string toTls = Curl("-u admin:vesko -H 'Host: 127.0.0.1:8888' '" + Url("/x.htm") + "'");
    EXPECT_EQ(StatusLine(toTls), "HTTP/1.0 302 Found");
    EXPECT_TRUE(Has(toTls, "Location: " + https + "/index.htm\r\n")) << toTls;
    // With -k curl accepts the test's own certificate, which no authority vouches for.
    std::string overTls = Curl("-k -u admin:vesko '" + https + "/'");
    EXPECT_EQ(StatusLine(overTls), "HTTP/1.0 302 Found") << overTls;
    EXPECT_TRUE(Has(overTls, "Location: https://127.0.0.1:" + std::to_string(sslPort_) + "/index.htm"));

    // Type 2 is the reverse and sends TLS requests to plain HTTP. With port 0 the Location has no
    // port at all, and the 9 from the Host header must not show up; with 8080 the port is written
    // out.
    WhileStopped([] {
        CfgBuffer.WebServerType = 2;
        CfgBuffer.WebsPort = 0;
    });
    std::string toPlain = Curl("-k -u admin:vesko -H 'Host: 127.0.0.1:9' '" + https + "/'");
    EXPECT_TRUE(Has(toPlain, "Location: http://127.0.0.1/index.htm\r\n")) << toPlain;
    WhileStopped([] { CfgBuffer.WebsPort = 8080; });
    toPlain = Curl("-k -u admin:vesko '" + https + "/'");
    EXPECT_TRUE(Has(toPlain, "Location: http://127.0.0.1:8080/index.htm\r\n")) << toPlain;
    // Nothing but a host name goes into the Location line.
    toPlain = Curl("-k -u admin:vesko -H $'Host: a\\rSet-Cookie: x' '" + https + "/'");
    // The shell's $'...' turns \r into a bare carriage return inside the Host value. Copied as it
    // stands, it could start a header line of the client's choosing.
    EXPECT_FALSE(Has(toPlain, "Set-Cookie")) << toPlain;
    EXPECT_TRUE(Has(toPlain, "Location: http://")) << toPlain;
    EXPECT_EQ(StatusLine(Curl("-u admin:vesko '" + Url("/") + "'")), "HTTP/1.0 302 Found");
}

TEST_F(WebServerTest, IdleTimeOutAndLogout)
{
    Start();
    auto get = [&](const char *path) { return Curl("-u admin:vesko '" + Url(path) + "'"); };
    // httpd_last is 0 at start: the first request after 6 minutes of uptime is timed out.
    tickSet(50000);
    // 50000 ticks since 0 is more than the 36000 allowed. The refusal itself restarts the idle
    // clock, so the same login passes on the next request.
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.0 302 Found");
    // Exactly 36000 ticks, six minutes, is still in time; the step of 36001 below is the first
    // that is too long.
    tickSet(50000 + 36000);
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.0 302 Found");
    tickSet(50000 + 36000 + 36001);
    std::string late = get("/");
    EXPECT_EQ(StatusLine(late), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(Has(late, "TimeOut, Need ReLogin"));
    EXPECT_TRUE(Has(late, "WWW-Authenticate: Basic realm=\"IP Phone\""));
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.0 302 Found");
    // The wrapped counter counts on.
    tickSet(0xFFFFFF00u);
    get("/");
    // 0xFFFFFF00 is 256 ticks before the wrap, so this sum comes out as 35744. Only an unsigned
    // difference still gives 36000; comparing the two values directly would go wrong here.
    tickSet(0xFFFFFF00u + 36000);
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.0 302 Found");
    tickSet(0xFFFFFF00u + 36000 + 36001);
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.1 401 Unauthorized");

    // The jump from 71745 is itself over the idle limit, so the request right after it uses up
    // that refusal, and the logout below then runs as a logged-in client.
    tickSet(200000);
    get("/");
    std::string out = get("/logout.htm");
    EXPECT_EQ(StatusLine(out), "HTTP/1.0 302 Found");
    EXPECT_TRUE(Has(out, "Location: http://127.0.0.1:" + std::to_string(port_) + "/index.htm"));
    // No time has passed since the logout, so this refusal can only come from the logout. Like a
    // time-out it is given once, and the next request gets in.
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.1 401 Unauthorized"); // logged out after 6 minutes of uptime
    EXPECT_EQ(StatusLine(get("/")), "HTTP/1.0 302 Found");
}

TEST_F(WebServerTest, TakenPortAndMissingCertificate)
{
    // The first port taken: the next one answers; no certificate: HTTP still works.
    // The blocker takes the kernel's choice and holds it: no other program
    // can take the port between a look-up and the bind.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, which lets the kernel choose; getsockname then tells which one it
    // took.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    websHttpPort = ntohs(a.sin_port);
    int first = websHttpPort;
    Start();
    // Closed only after Start, since the port must be taken while the server looks for one.
    close(blocker);
    // The next one, or a later one when another program holds that.
    EXPECT_GT(port_, first);
    EXPECT_LE(port_, first + 5);
    EXPECT_EQ(StatusLine(Curl("-u admin:vesko '" + Url("/") + "'")), "HTTP/1.0 302 Found");
    // This test makes no certificate, so the TLS socket stays unopened while plain HTTP answers.
    EXPECT_EQ(sslListenSock, -1);
}

TEST_F(WebServerTest, WorkingFlagFollowsTheLoopAndPasswordChangesReachTheStore)
{
    EXPECT_EQ(IsWebsWorking(), 0);
    // Hooks the setter up to the running server's state before the password is changed through it.
    gCfgSetterServices.IsWebsWorking = IsWebsWorking;
    Start();
    EXPECT_EQ(IsWebsWorking(), 1);
    // Key 2 is the administrator password. The server is not restarted, so the two logins below
    // show that the change takes effect at once: the old password fails and the new one passes.
    WebsSetCfgValue(2, "n3w", 1, 0);
    EXPECT_EQ(StatusLine(Curl("-u admin:vesko '" + Url("/") + "'")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(Curl("-u admin:n3w '" + Url("/") + "'")), "HTTP/1.0 302 Found");
    Stop();
    EXPECT_EQ(IsWebsWorking(), 0);
}

TEST_F(WebServerTest, BodiesPassTheGatesBeforeAByteIsKept)
{
    Start();
    std::string big = Host("/tmp/big");
    // 1 MiB is far above the form limit, yet the answer must be 401 and not 413: the login is
    // judged before the size.
    WriteFile("/tmp/big", std::string(1 << 20, 'a'));
    // Refused at its head: nothing of the body is read into the query.
    std::string refused = Curl("--data-binary @" + big + " '" + Url("/save_phone.htm") + "'");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized");
    std::string up = Curl("-F 'file=@" + big + ";filename=img_743.bin' '" + Url("/upgrade_upload") + "'");
    EXPECT_EQ(StatusLine(up), "HTTP/1.1 401 Unauthorized");
    // An upload without a login must not take the image buffer, or anyone could block a real
    // upgrade.
    EXPECT_EQ(AllocImgFlag.load(), 0);
    // Logged in: a form over 65,535 bytes and a stored body over 2,162,688 bytes are too large.
    WriteFile("/tmp/form", std::string(65536, 'a'));
    std::string form =
        Curl("-u admin:vesko --data-binary @" + Host("/tmp/form") + " '" + Url("/save_phone.htm") + "'");
    EXPECT_EQ(StatusLine(form), "HTTP/1.1 413 Payload Too Large");
    WriteFile("/tmp/form", std::string(65535, 'a'));
    form = Curl("-u admin:vesko --data-binary @" + Host("/tmp/form") + " '" + Url("/save_phone.htm") + "'");
    EXPECT_EQ(StatusLine(form), "HTTP/1.0 200 OK"); // handed on to the pages
    WriteFile("/tmp/big", std::string(2162689, 'a'));
    std::string raw =
        Curl("-u admin:vesko --data-binary @" + big + " '" + Url("/zv_web/contact_upload") + "'");
    EXPECT_EQ(StatusLine(raw), "HTTP/1.1 413 Payload Too Large");
    WriteFile("/tmp/big", std::string(2162688, 'a'));
    raw = Curl("-u admin:vesko --data-binary @" + big + " '" + Url("/zv_web/contact_upload") + "'");
    // A 404 in place of the 413 shows that a body of exactly the limit gets past the size check
    // and is turned down by a later step.
    EXPECT_EQ(StatusLine(raw), "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, CgiProgramSeesTheServerAndTheQuery)
{
    // The mode 0755 makes the script executable. It prints its own header, a blank line, and then
    // what it finds in its environment and on standard input.
    WriteFile("/etc_ro/web/cgi-bin/t.sh",
              "#!/bin/sh\necho 'Content-Type: text/plain'\necho\n"
              "echo \"sw=$SERVER_SOFTWARE a=$a b=$b in=$(cat)\"\n",
              0755);
    Start();
    // The repeated key "a" arrives as one variable with the values joined by a space, and %20 is
    // decoded. "in=" is empty because standard input ends at once; otherwise cat would wait for
    // ever.
    std::string got = Curl("-u admin:vesko '" + Url("/cgi-bin/t.sh?a=1&b=x%20y&a=2") + "'");
    EXPECT_TRUE(Has(got, "sw=CorVane/2.1.8 a=1 2 b=x y in=\n")) << got;
    // A posted body goes to standard input untouched and is not spread into variables, so "b"
    // stays empty.
    got = Curl("-u admin:vesko --data 'b=posted' '" + Url("/cgi-bin/t.sh?a=3") + "'");
    EXPECT_TRUE(Has(got, "sw=CorVane/2.1.8 a=3 b= in=b=posted\n")) << got;
}

// The handler only passes the signal on. The recovery runs later, on a turn of the server loop,
// which is why the test waits for the flag and then sends more bytes.
void OnPipe(int)
{
    WebsSigPipe();
}

TEST_F(WebServerTest, BrokenPipeEndsBodiesAndKeepsHeads)
{
    struct sigaction act {
    }, old{};
    act.sa_handler = OnPipe;
    sigemptyset(&act.sa_mask);
    sigaction(SIGPIPE, &act, &old);
    Start();
    testing::internal::CaptureStdout();
    // Two connections are held in different states: one in the middle of a body, with 100000 bytes
    // announced and only a few sent, the other with its head unfinished.
    int upload = Connect(port_);
    int head = Connect(port_);
    ASSERT_GE(upload, 0);
    ASSERT_GE(head, 0);
    Send(upload,
         std::string("POST /upgrade_upload HTTP/1.1\r\nHost: x\r\n") + kAuth +
             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n");
    Send(head, "GET / HTTP/1.1\r\nHost: x\r\n");
    bool closed = false;
    // Gives the server 200 ms to read what was sent, and shows that the upload is still open
    // before the signal comes.
    ReadAll(upload, 200, &closed);
    ASSERT_FALSE(closed);
    kill(getpid(), SIGPIPE);
    // Waits at most 100 times 10 ms, one second in all.
    for (int i = 0; i < 100 && WebsNeedHandleSig.load() == 0; i++)
        usleep(10000);   // another thread may take the signal
    Send(upload, "abc"); // a turn with socket events runs the recovery
    ReadAll(upload, 3000, &closed);
    EXPECT_TRUE(closed);
    // Finishes the head begun before the signal. The redirect shows that the first half was kept,
    // while the connection with the body was closed.
    Send(head, std::string(kAuth) + "\r\n");
    std::string answer = ReadAll(head, 3000, &closed);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 302 Found");
    EXPECT_TRUE(Has(log, "WEBS: ###### SIGPIPE\n"));
    EXPECT_TRUE(Has(log, "WEBS: ================= WEBS_POST_CLEN\n"));
    EXPECT_TRUE(Has(log, "WEBS: ================= WEBS_HEADER\n"));
    close(upload);
    close(head);
    // Puts the earlier handler back, since signal handling belongs to the whole process.
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WebServerTest, HostileRequests)
{
    Start();
    // The rows cover an escaped "..", an escaped zero byte, surplus slashes that must still reach
    // the form handler, a chunked body without a length, and a bare carriage return that must not
    // end a header line.
    struct Row {
        const char *request, *status;
    } rows[] = {
        {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.0\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a%00b HTTP/1.0\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET //%2Fgoform//DisplayUser?user=admin&ok=ok HTTP/1.0\r\n", "HTTP/1.0 200 OK"},
        {"POST /save_phone.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 411 Length Required"},
        {"GET / HTTP/1.0\r\nX: a\rb\r\n", "HTTP/1.0 302 Found"},
    };
    for (const Row &r : rows) {
        bool closed = false;
        // Each request stops after a full line, so the login line and the blank line can follow
        // directly.
        std::string got = rawExchange(port_, std::string(r.request) + kAuth + "\r\n", 3000, &closed);
        EXPECT_EQ(StatusLine(got), r.status) << r.request;
    }
    // Slow clients do not hold the others up.
    int slow[8];
    // Eight connections stay open with half a request line while a ninth client must still be
    // answered.
    for (int &fd : slow) {
        fd = Connect(port_);
        Send(fd, "GET / HT");
    }
    EXPECT_EQ(StatusLine(Curl("-u admin:vesko '" + Url("/") + "'")), "HTTP/1.0 302 Found");
    for (int fd : slow)
        close(fd);
}

} // namespace
