// The device's GET side through the server: downloads, page actions, the
// password and Action URL commands, and pages rendered for two slow readers.
#include "webs_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <mutex>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "platform/webkit/test_server.h"
#include "webs/webs_core.h"
#include "webs/webs_dev.h"

namespace
{

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string BodyOf(const std::string &answer)
{
    // The blank line ends the headers, and the 4 skips its "\r\n\r\n". An answer without one gives
    // an empty body.
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Recorded by the web thread, read by the test.
std::mutex gRecordsLock;
std::vector<int> gReboots;
std::vector<std::string> gCalls;

// Hands back a copy made under the lock, so the test can compare it while the web thread goes on
// recording.
template <typename T> T Recorded(const T &v)
{
    std::lock_guard<std::mutex> g(gRecordsLock);
    return v;
}
template <typename T> void Clear(T &v)
{
    std::lock_guard<std::mutex> g(gRecordsLock);
    v.clear();
}
template <typename T, typename V> void Record(T &v, V &&item)
{
    std::lock_guard<std::mutex> g(gRecordsLock);
    v.push_back(std::forward<V>(item));
}

// Swaps the phone's call, key, hang-up and reboot actions for recorders, so a request's effect can
// be read back as a list.
class WebGet : public WebServerTest
{
  protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        // The fixture's device root isn't asked for this directory, and the photo downloads need
        // it.
        std::filesystem::create_directories(Host("/zvcfg/photo"));
        // The records are globals and would carry over from the test before.
        Clear(gReboots);
        Clear(gCalls);
        gCfgStoreServices.NeedReboot = [](int kind) { Record(gReboots, kind); };
        saved_ = gWebsHooks;
        gWebsHooks.URIReqHangUp = [] {
            Record(gCalls, "hangup");
            return 0;
        };
        gWebsHooks.URIReqKey = [](const char *key) {
            Record(gCalls, std::string("key ") + key);
            return 0;
        };
        gWebsHooks.URIReqCall = [](char *acct, const char *num, int web) {
            Record(gCalls, "call " + std::string(acct) + " " + num + " " + std::to_string(web));
            return 0;
        };
        // The pages hold their own names, so a body tells which page was served.
        for (const char *page : {"rs.htm", "rs_phone.htm", "rb_phone.htm", "upgrade.htm", "save_phone.htm"})
            WriteFile(std::string("/etc_ro/web/") + page, std::string("page ") + page + "\n");
    }
    void TearDown() override
    {
        // Stops the web thread first, so the hooks aren't swapped while it may still call them.
        WebServerTest::TearDown();
        gWebsHooks = saved_;
        gCfgStoreServices.NeedReboot = nullptr;
    }
    std::string Get(const std::string &path, const std::string &user = "admin:vesko")
    {
        // Without --path-as-is curl would fold "/../" itself and the server would not see it.
        return Curl("--path-as-is -u '" + user + "' '" + Url(path) + "'");
    }
    WebsHooks saved_{};
};

TEST_F(WebGet, Downloads)
{
    // The text differs from a real configuration on purpose: the download starts with "Flag=", so
    // it isn't this file that is sent, and the file is still "stored" afterwards.
    WriteFile("/tmp/cfg.bin", "stored");
    WriteFile("/zvcfg/message01", "log line\n");
    Start();
    // The capture covers the whole process, so it also catches what the web thread prints.
    testing::internal::CaptureStdout();
    std::string bin = Get("/download_bin_cfg");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(StatusLine(bin), "HTTP/1.0 200 OK");
    EXPECT_TRUE(Has(bin, "Content-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(Has(bin, "Content-Disposition: attachment; filename=\"cfg.bin\"\r\n"));
    // rfind with position 0 matches at the start of the body and nowhere else.
    EXPECT_EQ(BodyOf(bin).rfind("Flag=", 0), 0u) << bin.substr(0, 400);
    EXPECT_TRUE(Has(log, "===== download BIN config =====\r"));
    EXPECT_EQ(readFile(Host("/tmp/cfg.bin")), "stored");

    // A query after the name doesn't change the download. "/download_pcap" answers with the
    // upgrade page, and a path that climbs out of the photo directory is treated as not found.
    struct Row {
        const char *path, *status, *part;
    } rows[] = {
        {"/download_xml_cfg", "HTTP/1.1 404 Not Found", "Cannot open URL"},
        {"/download_pcap", "HTTP/1.0 200 OK", "\r\n\r\npage upgrade.htm\n"},
        {"/download_log?x", "HTTP/1.0 200 OK",
         "Content-Disposition: attachment; filename=\"syslog.txt\"\r\n"},
        {"/download_log", "HTTP/1.0 200 OK", "\r\n\r\nlog line\n"},
        {"/zvcfg/photo/../x", "HTTP/1.1 404 Not Found", "Cannot open URL"},
        {"/download_phonebook.xml", "HTTP/1.1 404 Not Found", "Cannot open URL"},
    };
    for (const Row &r : rows) {
        std::string got = Get(r.path);
        EXPECT_EQ(StatusLine(got), r.status) << r.path;
        EXPECT_TRUE(Has(got, r.part)) << r.path << "\n" << got;
    }
    // Written while the server runs: the file is looked up when it is asked for.
    WriteFile("/zvcfg/photo/a.jpg", "jpeg");
    EXPECT_EQ(BodyOf(Get("/zvcfg/photo/a.jpg")), "jpeg");
    // An empty file says its length: a kept-alive client would wait for more.
    WriteFile("/etc_ro/web/empty.txt", "");
    EXPECT_TRUE(Has(Get("/empty.txt"), "Content-length: 0\r\n"));
}

TEST_F(WebGet, PageActions)
{
    Start();
    // The page served need not be the one named: "/ZVCFGx" has no file here, yet gives
    // rb_phone.htm and the same reboot kind 1. Saving asks for no reboot.
    struct Row {
        const char *path, *body;
        std::vector<int> reboots;
    } rows[] = {
        {"/rs.htm", "page rs.htm\n", {3}},
        {"/rb_phone.htm", "page rb_phone.htm\n", {1}},
        {"/ZVCFGx", "page rb_phone.htm\n", {1}},
        {"/save_phone.htm?x", "page save_phone.htm\n", {}},
    };
    for (const Row &r : rows) {
        // Cleared for each row, so a reboot is counted for the request that caused it.
        Clear(gReboots);
        EXPECT_EQ(BodyOf(Get(r.path)), r.body) << r.path;
        EXPECT_EQ(Recorded(gReboots), r.reboots) << r.path;
    }
    testing::internal::CaptureStdout();
    // There is no rsf.htm among the files; the request is answered with rs_phone.htm, and the
    // printed line shows that the factory reset was taken up.
    std::string rsf = Get("/rsf.htm");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(BodyOf(rsf), "page rs_phone.htm\n");
    EXPECT_TRUE(Has(log, "Restore factory setting\n"));
}

TEST_F(WebGet, PasswordCommand)
{
    Start();
    // The arguments are user, old password and new password. A wrong old one changes nothing,
    // which the next request shows by succeeding with "vesko".
    EXPECT_EQ(BodyOf(Get("/zv_web/cgi_command=setSecurityPassword(admin,wrong,new1)")), "Operate error!");
    std::string ok = Get("/zv_web/cgi_command=setSecurityPassword(admin,vesko,new1)");
    EXPECT_EQ(StatusLine(ok), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Has(ok, "Content-Type: text/plain\r\nContent-Length: 2\r\n"));
    EXPECT_EQ(BodyOf(ok), "ok");
    EXPECT_TRUE(Has(readFile(Host("/tmp/cfg.bin")), "&P2=new1")) << "stored";
    // The new password counts at once, without a restart: the change reaches the user store
    // through the service wired in Start. A good login to "/" is redirected, and the old password
    // gets 401.
    EXPECT_EQ(StatusLine(Get("/", "admin:new1")), "HTTP/1.0 302 Found");
    EXPECT_EQ(StatusLine(Get("/", "admin:vesko")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(Get("/zv_web/cgi_command=foo", "admin:new1")), "HTTP/1.1 404 Not Found");
}

TEST_F(WebGet, ActionUrl)
{
    Start();
    // A null body marks a refused query, checked by its error text instead. Command 0 places a
    // call with a last argument of 1, command 1 with 0. With no Account the name is empty, hence
    // the two spaces after "call". Of 60 digits 41 arrive, still more than the 39 passed on whole.
    struct Row {
        std::string query;
        const char *status, *body;
        std::vector<std::string> calls;
    } rows[] = {
        {"?Command=9", "HTTP/1.1 404 Not Found", nullptr, {}},
        {"?Command=1234", "HTTP/1.1 404 Not Found", nullptr, {}},
        {"?Command=2", "HTTP/1.1 200 OK", "Operate Success!", {"hangup"}},
        {"?Account=1&key=OK", "HTTP/1.1 200 OK", "Operate Success!", {"key OK"}},
        {"?Command=0&Number=123&Account=auto", "HTTP/1.1 200 OK", "Operate Success!", {"call auto 123 1"}},
        {"?nothing", "HTTP/1.1 404 Not Found", nullptr, {}},
        // Long numbers reach call control whole, or too long to call: never cut to a shorter one.
        {"?Command=1&Number=" + std::string(39, '7'),
         "HTTP/1.1 200 OK",
         "Operate Success!",
         {"call  " + std::string(39, '7') + " 0"}},
        {"?Command=1&Number=" + std::string(60, '7'),
         "HTTP/1.1 200 OK",
         "Operate Success!",
         {"call  " + std::string(41, '7') + " 0"}},
    };
    for (const Row &r : rows) {
        // A refused row expects an empty list, so calls of the row before must be gone.
        Clear(gCalls);
        std::string got = Get(std::string("/Phone_ActionURL") + r.query);
        EXPECT_EQ(StatusLine(got), r.status) << r.query;
        if (r.body)
            EXPECT_EQ(BodyOf(got), r.body) << r.query;
        else
            EXPECT_TRUE(Has(got, "The URL is wrong!")) << r.query;
        EXPECT_EQ(Recorded(gCalls), r.calls) << r.query;
    }
}

int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int small = 4096;
    // The small receive buffer is set before connecting, since the window offered to the server
    // depends on it. It fills soon, so the server can't hand over a large page in one go.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(WebGet, TwoRenderedPagesAtOnceArriveWhole)
{
    // Pages with a template: each is rendered into a file of its own.
    std::string big = "<% 3 %>" + std::string(300000, 'a') + "\n";
    // The template mark is 7 characters long, which is why the checks below compare from substr(7)
    // on.
    std::string other = "<% 3 %>" + std::string(1000, 'b') + "\n";
    WriteFile("/etc_ro/web/big.htm", big);
    WriteFile("/etc_ro/web/other.htm", other);
    // Gives value 3 the text the pages show. It is set before Start because the web thread reads
    // the configuration without a lock.
    WebsSetCfgValue(3, "Ann", 1, 0);
    Start();
    int slow = Connect(port_);
    ASSERT_GE(slow, 0);
    // The credentials are those Get uses by default. HTTP/1.0 without keep-alive lets the server's
    // close mark the end of the page.
    std::string req = "GET /big.htm HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n\r\n";
    send(slow, req.data(), req.size(), 0);
    char buf[1024];
    std::string first;
    pollfd p{slow, POLLIN, 0};
    // Waiting for the first bytes makes sure the big page is rendered and on its way before the
    // second is asked for.
    ASSERT_GT(poll(&p, 1, 3000), 0);
    ssize_t n = recv(slow, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    first.append(buf, static_cast<size_t>(n));
    // The second page renders while the first is still being sent.
    std::string fast = Get("/other.htm");
    std::string fastBody = BodyOf(fast);
    // "Ann" replaces the mark, so this body is 3 + 1000 + 1 = 1004 bytes. If both pages shared one
    // rendered file, one could show the other's text or length.
    EXPECT_EQ(fastBody, "Ann" + other.substr(7)) << fast.substr(0, 300);
    EXPECT_TRUE(Has(fast, "Content-length: " + std::to_string(fastBody.size()) + "\r\n"));
    for (;;) {
        // Five seconds of silence end the loop, so a stalled transfer fails in the checks below
        // instead of hanging.
        if (poll(&p, 1, 5000) <= 0)
            break;
        n = recv(slow, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        first.append(buf, static_cast<size_t>(n));
        // The pause keeps this reader slow.
        usleep(200);
    }
    close(slow);
    std::string body = BodyOf(first);
    // The length must be that of the rendered page, 3 + 300000 + 1 = 300004, not the 300008 of its
    // source.
    EXPECT_TRUE(Has(first, "Content-length: " + std::to_string(body.size()) + "\r\n"))
        << first.substr(0, 300);
    // Compared as a bool so that a failure prints the size and not 300000 characters.
    EXPECT_TRUE(body == "Ann" + big.substr(7)) << body.size();
}

} // namespace
