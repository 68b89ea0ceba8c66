// The kit serving a folder on loopback to curl, raw sockets and a crowd of
// Python clients.
#include "test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace
{

std::string randomBytes(size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

void echoForm(webs_t wp, char *, char *)
{
    plainHeader(wp);
    websWrite(wp, "a=%s b=%s", websGetVar(wp, "a", "-"), websGetVar(wp, "b", "-"));
    websFooter(wp);
    websDone(wp, 200);
}

int greet(int, webs_t wp, int argc, char **argv)
{
    char *who = nullptr;
    int n = 0;
    if (ejArgs(argc, argv, "%s %d", &who, &n) < 2)
        return -1;
    return websWrite(wp, "Hello %s %d", who, n) < 0 ? -1 : 0;
}

class KitServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        big_ = randomBytes(100 * 1024);
        srv_.writeFile("big.bin", big_);
        srv_.writeFile("index.htm", "<html>home</html>");
        mkdir((srv_.www() + "/sub").c_str(), 0755);
        srv_.writeFile("sub/index.htm", "sub home");
        websFormDefine("echo", echoForm);
        websAspDefine("greet", greet);
    }
    KitTestServer srv_;
    std::string big_;
};

TEST_F(KitServer, GetServesFileWithLengthAndIdenticalBytes)
{
    srv_.start();
    std::string out, file = srv_.dir() + "/got.bin";
    int rc = runCommand("curl -s --max-time 10 -D - -o '" + file + "' " + srv_.url("/big.bin"), &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-length: 102400"), std::string::npos) << out;
    EXPECT_TRUE(readFile(file) == big_);
}

TEST_F(KitServer, HeadGivesTheHeadOnly)
{
    srv_.start();
    bool closed = false;
    std::string got = rawExchange(srv_.port(), "HEAD /big.bin HTTP/1.0\r\n\r\n", 5000, &closed);
    EXPECT_TRUE(closed);
    ASSERT_NE(got.find("Content-length: 102400\r\n"), std::string::npos) << got;
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(got.size(), end + 4); // nothing behind the head
}

TEST_F(KitServer, KeepAliveReusesTheConnection)
{
    srv_.start();
    std::string out;
    int rc = runCommand("curl -sv --max-time 10 -H 'Connection: keep-alive' -o /dev/null -o /dev/null " +
                            srv_.url("/big.bin") + " " + srv_.url("/index.htm"),
                        &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
}

TEST_F(KitServer, HalfRequestLineIsClosedAtTheTimeout)
{
    websSetRequestTimeout(300);
    srv_.start();
    auto t0 = std::chrono::steady_clock::now();
    bool closed = false;
    std::string got = rawExchange(srv_.port(), "GET /ind", 5000, &closed);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(got.empty()) << got;
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 4000);
}

// Sends head at once, then trickle one byte every 100 ms; the milliseconds
// until the server closed (or 4000).
long trickleUntilClosed(int port, const std::string &head, const std::string &trickle)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto t0 = std::chrono::steady_clock::now();
    auto ms = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count());
    };
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    if (!head.empty())
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (size_t i = 0; ms() < 4000; i++) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            if (recv(fd, buf, sizeof buf, 0) <= 0)
                break;
        }
        if (send(fd, &trickle[i % trickle.size()], 1, MSG_NOSIGNAL) < 0)
            break;
    }
    long took = ms();
    close(fd);
    return took;
}

TEST_F(KitServer, TrickledHeadAndBodyEndAtTheirDeadline)
{
    websSetHeadTimeout(500);
    websSetRequestTimeout(800);
    srv_.start();
    struct Case {
        const char *head;
        const char *trickle;
        long limit; // ms
    } cases[] = {
        {"", "GET /index.htm HTTP/1.0\r\nX-Slow: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", 1500},
        {"POST /goform/echo HTTP/1.0\r\nContent-Length: 1000\r\n\r\n", "b", 1800},
    };
    for (const auto &c : cases) {
        long took = trickleUntilClosed(srv_.port(), c.head, c.trickle);
        EXPECT_GE(took, 400) << c.head;
        EXPECT_LT(took, c.limit) << c.head;
    }
}

TEST_F(KitServer, FormSeesQueryAndBodyVariables)
{
    srv_.start();
    std::string out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 -d b=2 '" + srv_.url("/goform/echo?a=1") + "'", &out), 0);
    EXPECT_NE(out.find("a=1 b=2"), std::string::npos) << out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 '" + srv_.url("/goform/nothere") + "'", &out), 0);
    EXPECT_NE(out.find("Form nothere is not defined"), std::string::npos) << out;
    // A body without length ends with the connection.
    std::string got =
        rawExchange(srv_.port(), "POST /goform/echo?a=3 HTTP/1.0\r\n\r\nb=4", 5000, nullptr, true);
    EXPECT_NE(got.find("a=3 b=4"), std::string::npos) << got;
    // In HTTP/1.1 such a request has no body: answered at once.
    auto t0 = std::chrono::steady_clock::now();
    got = rawExchange(srv_.port(), "POST /goform/echo?a=5 HTTP/1.1\r\n\r\n", 5000);
    EXPECT_NE(got.find("a=5 b=-"), std::string::npos) << got;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(KitServer, PipelinedRequestsOnOneConnectionAreAllAnswered)
{
    srv_.start();
    std::string one = "GET /index.htm HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    bool closed = false;
    std::string got = rawExchange(srv_.port(), one + one + "GET /index.htm HTTP/1.0\r\n\r\n", 5000, &closed);
    size_t n = 0;
    for (size_t p = got.find("<html>home</html>"); p != std::string::npos;
         p = got.find("<html>home</html>", p + 1))
        n++;
    EXPECT_EQ(n, 3u) << got;
    EXPECT_TRUE(closed); // the last one asked for no keep-alive
}

TEST_F(KitServer, CgiProgramOutputIsReturned)
{
    srv_.writeFile("cgi-bin/prog",
                   "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\n"
                   "echo \"cgi query=$QUERY_STRING method=$REQUEST_METHOD\"\n"
                   "if [ \"$REQUEST_METHOD\" = POST ]; then echo \"body=$(cat)\"; fi\n",
                   0755);
    srv_.start();
    std::string out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 '" + srv_.url("/cgi-bin/prog?x=1") + "'", &out), 0);
    EXPECT_NE(out.find("cgi query=x=1 method=GET"), std::string::npos) << out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 -d q=5 '" + srv_.url("/cgi-bin/prog") + "'", &out), 0);
    EXPECT_NE(out.find("body=q=5"), std::string::npos) << out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 '" + srv_.url("/cgi-bin/missing") + "'", &out), 0);
    EXPECT_NE(out.find("CGI process file does not exist"), std::string::npos) << out;
    // Only programs of the CGI folder run: "/cgi-bin/.." is the home folder.
    std::string got = rawExchange(srv_.port(), "GET /cgi-bin/.. HTTP/1.0\r\n\r\n", 5000);
    EXPECT_EQ(got.rfind("HTTP/1.1 302", 0), 0u) << got;
}

TEST_F(KitServer, AspPageCallsRegisteredFunctions)
{
    srv_.writeFile("page.asp", "<p><% greet(\"world\", 42); %></p><% nope(); %>tail");
    srv_.start();
    std::string out;
    ASSERT_EQ(runCommand("curl -s --max-time 10 '" + srv_.url("/page.asp") + "'", &out), 0);
    EXPECT_NE(out.find("<p>Hello world 42</p>"), std::string::npos) << out;
    EXPECT_NE(out.find("ASP Error: undefined procedure nope"), std::string::npos) << out;
    EXPECT_EQ(out.find("tail"), std::string::npos) << out;
}

TEST_F(KitServer, EncodedPathsAreDecodedBeforeEveryDecision)
{
    srv_.writeFile("page.asp", "<p><% greet(\"world\", 42); %></p>");
    srv_.writeFile("cgi-bin/prog",
                   "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\necho ran-the-program\n", 0755);
    srv_.start();
    struct Case {
        const char *path;
        const char *want; // in the answer
    } cases[] = {
        {"/page.%61sp", "Hello world 42"},
        {"/page%2E%61sp", "Hello world 42"},
        {"/sub/..%2fpage.asp", "Hello world 42"},
        {"/%63gi-bin/prog", "ran-the-program"},
        {"/cgi-bin/./prog", "ran-the-program"},
        {"/%67oform/echo?a=5", "a=5 b=-"},
        {"/page.%2561sp", "404"},    // decoded once only
        {"/page.asp%2f", "HTTP/1."}, // run or not found, never shown
    };
    for (const auto &c : cases) {
        std::string got = rawExchange(srv_.port(), std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n", 5000);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.path << " -> " << got;
        EXPECT_EQ(got.find("<%"), std::string::npos) << c.path << " -> " << got;
        EXPECT_EQ(got.find("#!/bin/sh"), std::string::npos) << c.path << " -> " << got;
    }
}

TEST_F(KitServer, Http11IsPersistentUnlessCloseIsAsked)
{
    srv_.start();
    struct Case {
        const char *head;
        bool open;
    } cases[] = {
        {"GET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET /index.htm HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
        {"GET /index.htm HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"GET /index.htm HTTP/1.0\r\n\r\n", false},
        {"GET /index.htm HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        bool closed = false;
        std::string got = rawExchange(srv_.port(), c.head, 400, &closed);
        EXPECT_NE(got.find("<html>home</html>"), std::string::npos) << c.head << got;
        EXPECT_EQ(closed, !c.open) << c.head;
    }
    std::string out;
    ASSERT_EQ(runCommand("curl -sv --max-time 10 -o /dev/null -o /dev/null " + srv_.url("/big.bin") + " " +
                             srv_.url("/index.htm"),
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
}

TEST_F(KitServer, DirectoryRedirectIsAbsoluteFromTheHostHeader)
{
    srv_.start();
    std::string got = rawExchange(srv_.port(), "GET /sub HTTP/1.0\r\nHost: dev.example:8888\r\n\r\n", 5000);
    EXPECT_NE(got.find("302"), std::string::npos) << got;
    EXPECT_NE(got.find("Location: http://dev.example:8888/sub/index.htm\r\n"), std::string::npos) << got;
    got = rawExchange(srv_.port(), "GET /sub HTTP/1.0\r\n\r\n", 5000);
    EXPECT_NE(got.find("Location: http://127.0.0.1:" + std::to_string(srv_.port()) + "/sub/index.htm"),
              std::string::npos)
        << got;
}

TEST_F(KitServer, OverLimitRequestsAreRefusedAndClosed)
{
    srv_.start();
    struct Case {
        std::string req;
        const char *code;
    } cases[] = {
        {"GET /" + std::string(5000, 'a') + " HTTP/1.0\r\n\r\n", "413"},
        {"GET / HTTP/1.0\r\nX: " + std::string(5000, 'b') + "\r\n\r\n", "413"},
        {[] {
             std::string r = "GET / HTTP/1.0\r\n";
             for (int i = 0; i < 70; i++)
                 r += "X" + std::to_string(i) + ": y\r\n";
             return r + "\r\n";
         }(),
         "400"},
        {"BREW /pot HTTP/1.0\r\n\r\n", "400"},
        {"GET nopath HTTP/1.0\r\n\r\n", "400"},
        {"POST /goform/echo HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "400"},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "400"},
        {"GET /%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", "400"},
        {"GET /x%00.htm HTTP/1.0\r\n\r\n", "400"},
        {"POST /goform/echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nb=1", "400"},
        {"POST /goform/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nb=1\r\n", "411"},
        {"POST /goform/echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nb=1", "501"},
    };
    for (const auto &c : cases) {
        bool closed = false;
        auto t0 = std::chrono::steady_clock::now();
        std::string got = rawExchange(srv_.port(), c.req, 5000, &closed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.req.substr(0, 60);
        EXPECT_EQ(got.rfind(std::string("HTTP/1.1 ") + c.code, 0), 0u)
            << c.req.substr(0, 60) << " -> " << got;
        EXPECT_TRUE(closed);
    }
}

// Sends head and body as a blocking client does, then reads: the answer, and
// broken when a send failed or the connection ended with a reset (a client
// such as curl gives up at a failed send, answer or not).
std::string sendAllThenRead(int port, const std::string &head, size_t bodyBytes, bool *broken)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    *broken = false;
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return got;
    }
    std::string out = head + std::string(bodyBytes, 'b');
    for (size_t off = 0; off < out.size();) {
        ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            *broken = true;
            break; // what came back is read all the same
        }
        off += static_cast<size_t>(n);
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            *broken = true;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// A request refused at its head while its body is still coming: the answer
// must reach a client that sends all of the body before it reads, every time
// (the server takes in what follows before it closes).
TEST_F(KitServer, RefusalAtTheHeadReachesAClientStillSendingItsBody)
{
    srv_.start();
    const size_t body = 3 << 20;
    std::string head =
        "POST /goform/echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: " + std::to_string(body) +
        "\r\n\r\n";
    int lost = 0;
    std::string last;
    for (int round = 0; round < 40; round++) {
        bool broken = false;
        std::string got = sendAllThenRead(srv_.port(), head, body, &broken);
        if (got.rfind("HTTP/1.1 501", 0) != 0 || broken) {
            lost++;
            last = got.substr(0, 80) + (broken ? " (send failed or reset)" : "");
        }
    }
    EXPECT_EQ(lost, 0) << last;
}

// Clients that stop sending halfway through a refused body, or never stop,
// are let go after a bounded time or amount, and never hold up the others.
TEST_F(KitServer, LingeringAfterARefusalIsBounded)
{
    srv_.start();
    std::string head =
        "POST /goform/echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 100000000\r\n\r\n";
    auto t0 = std::chrono::steady_clock::now();
    auto ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    // Stalled ones: head and a piece of body, then silence with the
    // connection open.
    int before = openFdCount();
    std::vector<int> stalled;
    for (int i = 0; i < 40; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // From four addresses: one address alone holds a quarter of the table.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(i % 4));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(srv_.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        std::string req = head + std::string(5000, 'b');
        ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        stalled.push_back(fd);
    }
    // A flood: sends as fast as it can, far more than the server takes in.
    long flooded = -1;
    bool cut = false;
    std::thread flood([&] {
        sendAllThenRead(srv_.port(), head, 32 << 20, &cut);
        flooded = ms();
    });
    // Meanwhile others are served at once.
    std::string got = rawExchange(srv_.port(), "GET /index.htm HTTP/1.0\r\n\r\n", 5000);
    EXPECT_NE(got.find("<html>home</html>"), std::string::npos) << got;
    EXPECT_LT(ms(), 1000);
    // Each stalled one has its answer and the end of the server's sending.
    int answered = 0;
    for (int fd : stalled) {
        std::string in;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                break;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
        }
        answered += in.rfind("HTTP/1.1 501", 0) == 0;
    }
    flood.join();
    EXPECT_EQ(answered, 40);
    EXPECT_TRUE(cut); // let go at the byte bound
    EXPECT_GE(flooded, 0);
    EXPECT_LT(flooded, 4000);
    // The server lets go of them while the clients still hold theirs.
    int now = 0;
    for (int i = 0; i < 80 && (now = openFdCount()) != before + 40; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(now, before + 40);
    EXPECT_LT(ms(), 5000);
    for (int fd : stalled)
        close(fd);
}

TEST_F(KitServer, HttpsServesTheSameFileAndDropsPlainRequests)
{
    int tport = srv_.openTls();
    srv_.start();
    std::string out, file = srv_.dir() + "/tls.bin";
    std::string turl = "https://127.0.0.1:" + std::to_string(tport);
    ASSERT_EQ(runCommand("curl -s --max-time 10 --cacert '" + srv_.certFile() + "' -o '" + file + "' " +
                             turl + "/big.bin",
                         &out),
              0)
        << out;
    EXPECT_TRUE(readFile(file) == big_);
    // Plain HTTP to the TLS port: closed, nothing answered in the clear.
    bool closed = false;
    std::string got = rawExchange(tport, "GET /big.bin HTTP/1.0\r\n\r\n", 5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.find("HTTP/"), std::string::npos);
    // The listener still works, and keep-alive holds over TLS.
    ASSERT_EQ(runCommand("curl -sv --max-time 10 --cacert '" + srv_.certFile() +
                             "' -H 'Connection: keep-alive' -o /dev/null -o /dev/null " + turl +
                             "/index.htm " + turl + "/goform/echo?a=7",
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
}

TEST_F(KitServer, TwoHundredClientsAreServedOrRefused)
{
    srv_.writeFile("small.txt", std::string(1024, 's'));
    int before = openFdCount();
    srv_.start();
    std::string script = srv_.dir() + "/crowd.py";
    std::ofstream(script) << R"(import socket, sys, threading
port = int(sys.argv[1]); res = []; lock = threading.Lock()
def one():
    r = 'refused'
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=10)
        s.settimeout(10)
        s.sendall(b'GET /small.txt HTTP/1.0\r\n\r\n')
        data = b''
        while True:
            d = s.recv(65536)
            if not d: break
            data += d
        s.close()
        if b' 200 OK' in data and data.endswith(b's' * 1024): r = 'served'
        elif data.startswith(b'HTTP/1.1 503 '): r = 'refused'
        elif data: r = 'bad'
    except OSError:
        pass
    with lock: res.append(r)
ts = [threading.Thread(target=one) for _ in range(200)]
[t.start() for t in ts]; [t.join(30) for t in ts]
print('served', res.count('served'), 'refused', res.count('refused'), 'bad', res.count('bad'))
)";
    std::string out;
    ASSERT_EQ(runCommand("timeout 60 python3 '" + script + "' " + std::to_string(srv_.port()), &out), 0)
        << out;
    int served = 0, refused = 0, bad = 0;
    ASSERT_EQ(sscanf(out.c_str(), "served %d refused %d bad %d", &served, &refused, &bad), 3) << out;
    EXPECT_EQ(served + refused, 200) << out;
    EXPECT_EQ(bad, 0) << out;
    EXPECT_GT(served, 0);
    int now = 0;
    for (int i = 0; i < 100 && (now = openFdCount()) != before; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(now, before);
    srv_.stop();
    EXPECT_EQ(websAllocCount(), 0);
    // Still serving afterwards.
    srv_.start();
    std::string got = rawExchange(srv_.port(), "GET /small.txt HTTP/1.0\r\n\r\n", 5000);
    EXPECT_NE(got.find("200 OK"), std::string::npos);
}

// 48 clients trickling a request line and 16 that sent 3 bytes to the TLS
// port fill the table; a fresh curl is still served at once, the stalled
// heads are closed at their deadline, and a table of fresh connections
// answers 503 while one of kept-alive ones makes room.
TEST_F(KitServer, SlowClientsDoNotLockOthersOut)
{
    int tport = srv_.openTls();
    websSetHeadTimeout(2000);
    srv_.start();
    std::string script = srv_.dir() + "/slow.py";
    std::ofstream(script) << R"(import socket, subprocess, sys, threading, time
port, tport = int(sys.argv[1]), int(sys.argv[2])
seq = [0]
def conn(p, own=None):
    # Four addresses share the table (one holds a quarter at most); own: a fifth.
    seq[0] += 1
    src = own or '127.0.0.%d' % (1 + seq[0] % 4)
    s = socket.create_connection(('127.0.0.1', p), timeout=10, source_address=(src, 0)); s.settimeout(10); return s
t0 = time.monotonic(); closed = []; lock = threading.Lock()
def trickle(s, tls):
    if tls: s.sendall(b'\x16\x03\x01')
    text = b'GET /index.htm HTTP/1.0\r\n\r\n'
    try:
        for i in range(len(text)):
            if not tls: s.sendall(text[i:i + 1])
            s.settimeout(2)
            try:
                if s.recv(100) == b'': break
            except socket.timeout:
                continue
            break
    except OSError:
        pass
    with lock: closed.append(time.monotonic() - t0)
ss = [(conn(port), False) for _ in range(48)] + [(conn(tport), True) for _ in range(16)]
ts = [threading.Thread(target=trickle, args=x) for x in ss]
[t.start() for t in ts]
time.sleep(1.2)
c0 = time.monotonic()
out = subprocess.run(['curl', '-s', '--max-time', '5', 'http://127.0.0.1:%d/index.htm' % port],
                     capture_output=True).stdout
took = time.monotonic() - c0
end = time.monotonic() + 8
[t.join(max(0, end - time.monotonic())) for t in ts]
served = out == b'<html>home</html>'
late = max(closed) if len(closed) == 64 else 99
[s.close() for s, _ in ss]
# Fresh connections fill the table: the next one is answered 503.
fresh = [conn(port) for _ in range(64)]
time.sleep(0.3)
n = conn(port, '127.0.0.5'); n.sendall(b'GET /index.htm HTTP/1.0\r\n\r\n'); full = n.recv(4096); n.close()
# Each ended by the server before the kept-alive ones come.
for s in fresh:
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096): pass
    s.close()
# Kept-alive ones: the longest-waiting one makes room.
kept = []
for _ in range(64):
    s = conn(port); s.sendall(b'GET /index.htm HTTP/1.1\r\n\r\n'); s.recv(4096); kept.append(s)
n = conn(port, '127.0.0.5'); n.sendall(b'GET /index.htm HTTP/1.0\r\n\r\n'); again = n.recv(4096); n.close()
time.sleep(0.3)
for s in kept: s.setblocking(False)
def ended(s):
    try: return s.recv(100) == b''
    except BlockingIOError: return False
made_room = sum(1 for s in kept if ended(s))
[s.close() for s in kept]
print('served', int(served), 'took %.2f' % took, 'closed', len(closed), 'late %.2f' % late,
      'full', int(full.startswith(b'HTTP/1.1 503 ') and b'Retry-After:' in full),
      'again', int(b'home' in again), 'room', made_room)
)";
    std::string out;
    ASSERT_EQ(runCommand("timeout 60 python3 '" + script + "' " + std::to_string(srv_.port()) + " " +
                             std::to_string(tport),
                         &out),
              0)
        << out;
    int served = 0, closed = 0, full = 0, again = 0, first = 0;
    double took = 0, late = 0;
    ASSERT_EQ(sscanf(out.c_str(), "served %d took %lf closed %d late %lf full %d again %d room %d", &served,
                     &took, &closed, &late, &full, &again, &first),
              7)
        << out;
    EXPECT_EQ(served, 1) << out;
    EXPECT_LT(took, 5.0) << out;
    EXPECT_EQ(closed, 64) << out;
    EXPECT_LT(late, 4.5) << out; // head deadline 2 s after a trickler's start
    EXPECT_EQ(full, 1) << out;
    EXPECT_EQ(again, 1) << out;
    EXPECT_EQ(first, 1) << out; // one kept-alive connection made room
}

} // namespace
