// The HTTPS download client against a scripted TLS server on loopback (the
// TLS layer's own server side, so each answer's records are laid out as the
// case needs), with certificates from a test CA made here.
#include "tls/httpsc/httpsc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/httpc/httpc.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

// ---- certificates -------------------------------------------------------

EVP_PKEY *NewKey()
{
    // The caller owns the key and frees it with EVP_PKEY_free. It has to be RSA because the server
    // loads it through tlsLoadRsaKeys.
    return EVP_RSA_gen(2048);
}

// A certificate valid from `fromDays` to `toDays` (relative to now), with
// an IP address entry when `ip` is given; signed by `ca` (self when null).
X509 *NewCert(EVP_PKEY *key, const char *cn, const char *ip, long fromDays, long toDays, X509 *ca,
              EVP_PKEY *caKey)
{
    X509 *x = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows the extensions
    // added below.
    X509_set_version(x, 2);
    // Counts up across calls, so two certificates from the same issuer never share a serial number
    // within a run.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Days become seconds relative to now: -10 gives -864000, a start ten days ago.
    X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1,
                               0);
    // The issuer name is copied, so the common name must already be in place: a self-signed
    // certificate takes its own subject here.
    X509_set_issuer_name(x, ca != nullptr ? X509_get_subject_name(ca) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, ca != nullptr ? ca : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string &v) {
        X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, v.c_str());
        // The certificate keeps its own copy of the extension, which is why this one is freed
        // right after.
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    // A certificate made without an issuer is marked as a CA; without the mark the test CA would
    // not be accepted as the signer of the server certificates.
    if (ca == nullptr)
        add(NID_basic_constraints, "critical,CA:TRUE");
    if (ip != nullptr)
        add(NID_subject_alt_name, std::string("IP:") + ip);
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the certificate invalid.
    X509_sign(x, caKey != nullptr ? caKey : key, EVP_sha256());
    return x;
}

// Certificate and key go into one file because the server passes the same path for both. Either
// may be null, as for the CA file, which holds just the certificate.
void WritePem(const std::string &path, X509 *x, EVP_PKEY *k)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (x != nullptr)
        PEM_write_X509(f, x);
    if (k != nullptr)
        PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// ---- the scripted server -----------------------------------------------

struct Answer {
    std::vector<std::string> records; // each written as one TLS record
    bool closeNotify = true;          // else the socket just closes
    int pauseMs = 0;                  // between records
};

// Serves a single connection on its own thread. A test builds it, runs the client against port(),
// and may then read request(). The thread is joined before anything it uses is released, so the
// socket and the keys outlive Run().
class Server
{
  public:
    Server(const char *certFile, const Answer &a) : answer_(a)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one, and getsockname then reads
        // which.
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t l = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &l);
        port_ = ntohs(sa.sin_port);
        // Listening starts before the constructor returns, so a client that connects at once is
        // queued even if the thread has not reached accept().
        listen(fd_, 1);
        tlsNewKeys(&keys_);
        tlsLoadRsaKeys(keys_, certFile, certFile, nullptr, nullptr);
        // Started last, since Run() uses the socket and keys prepared above.
        t_ = std::thread([this] { Run(); });
    }
    ~Server()
    {
        Join();
        close(fd_);
        tlsDeleteKeys(keys_);
    }
    std::uint16_t port() const { return port_; }
    // The request the server read, once it has answered.
    std::string request()
    {
        // Run() fills request_ without a lock, so the thread must have ended before the string is
        // read.
        Join();
        return request_;
    }

  private:
    void Join()
    {
        if (t_.joinable()) {
            // Wakes a thread still waiting for a client, which would otherwise hold the join for
            // up to 10 s. A connection already accepted has its own socket and is not cut. A
            // second call finds nothing to join and does nothing.
            shutdown(fd_, SHUT_RDWR);
            t_.join();
        }
    }
    // Sends what the TLS layer has queued. send() may take only part, so the layer is told the
    // count really sent and asked again until nothing is left. MSG_NOSIGNAL matters because the
    // client closes early in several tests, and SIGPIPE would end the whole test program.
    static bool Flush(tlsSession_t *s, int c)
    {
        unsigned char *out = nullptr;
        int n;
        while ((n = tlsGetOutdata(s, &out)) > 0) {
            const ssize_t w = send(c, out, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            tlsSentData(s, static_cast<std::uint32_t>(w));
        }
        return true;
    }
    void Run()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        tlsSession_t *s = nullptr;
        tlsNewServerSession(&s, keys_);
        const std::time_t until = std::time(nullptr) + 10;
        // Handshake and request share this loop: handshake input yields no application data but
        // leaves replies for Flush() to send. It ends at the empty line that closes the request
        // header, on an error, or after about 10 s.
        while (request_.find("\r\n\r\n") == std::string::npos && std::time(nullptr) < until) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 1000) <= 0)
                continue;
            unsigned char *rb = nullptr;
            const int room = tlsGetReadbuf(s, &rb);
            const ssize_t n = recv(c, rb, static_cast<std::size_t>(room), 0);
            if (n <= 0)
                break;
            unsigned char *pt = nullptr;
            std::uint32_t len = 0;
            int r = tlsReceivedData(s, static_cast<int>(n), &pt, &len);
            // One receive can hold several records, so the loop releases each piece of plaintext
            // and takes the next until there is none.
            while (r == TLS_APP_DATA) {
                request_.append(reinterpret_cast<char *>(pt), len);
                r = tlsProcessedData(s, &pt, &len);
            }
            if (r < 0 || !Flush(s, c))
                break;
        }
        for (const std::string &rec : answer_.records) {
            // The first record is recognised by its address, not its content, so a list of equal
            // records still pauses between them.
            if (answer_.pauseMs > 0 && &rec != &answer_.records.front())
                std::this_thread::sleep_for(std::chrono::milliseconds(answer_.pauseMs));
            unsigned char *wb = nullptr;
            if (tlsGetWritebuf(s, &wb, static_cast<std::uint32_t>(rec.size())) < 0)
                break;
            std::memcpy(wb, rec.data(), rec.size());
            // Each string is encoded and flushed by itself. That keeps the record borders where
            // the case put them, even if TCP joins the bytes on the way.
            tlsEncodeWritebuf(s, static_cast<std::uint32_t>(rec.size()));
            if (!Flush(s, c))
                break;
        }
        // Without the alert the client sees a bare end of the connection, which is how the cases
        // imitate a transfer that breaks off.
        if (answer_.closeNotify) {
            tlsEncodeClosureAlert(s);
            Flush(s, c);
        }
        tlsDeleteSession(s);
        close(c);
    }

    Answer answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    tlsKeys_t *keys_ = nullptr;
    std::string request_;
    std::thread t_;
};

// The length is what the header claims and is not tied to the bytes sent, so a case can announce
// 1000 and deliver 500.
std::string Head(int len, const char *status = "HTTP/1.1 200 OK")
{
    return std::string(status) + "\r\nServer: test\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n";
}

std::string Body(std::size_t n)
{
    std::string b(n, '\0');
    // The bytes run 7, 38, 69 and so on, and repeat after 256, so a lost or shifted piece shows
    // up. Byte 231 is zero (231 * 31 + 7 = 7168 = 28 * 256), so a body handled as zero-terminated
    // text would be caught too.
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<char>(i * 31 + 7);
    return b;
}

class Https : public ::testing::Test
{
  protected:
    LogCapture log_;
    TempDevRoot root{"vhs", {"zvcfg", "etc_ro", "zvfs", "tmp"}};
    // Shared by the whole suite because generating RSA keys is slow; the server certificates made
    // by Leaf() use the same `key`.
    static inline EVP_PKEY *caKey = nullptr, *key = nullptr;
    static inline X509 *ca = nullptr;

    static void SetUpTestSuite()
    {
        caKey = NewKey();
        key = NewKey();
        ca = NewCert(caKey, "Test CA", nullptr, -10, 3650, nullptr, nullptr);
    }
    static void TearDownTestSuite()
    {
        X509_free(ca);
        EVP_PKEY_free(key);
        EVP_PKEY_free(caKey);
    }
    void SetUp() override
    {
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        SetCurUpgradeInfo(0, nullptr);
        HttpsSetCheckDateForTest(0);
        // Puts the test CA where the client looks for its trusted issuers; without it even
        // good.pem would be refused.
        WritePem(root.file(SipCAfileName).string(), ca, nullptr);
        Leaf("/etc_ro/good.pem", "127.0.0.1", "127.0.0.1", -1, 30);
        // Clears what the preparation logged, so that the log searches in a test see its own
        // lines.
        LogCapture::Clear();
        buf.assign(IMAGE_BUFFER_SIZE, '\0');
    }
    void TearDown() override
    {
        HttpsSetCheckDateForTest(0);
        SetCurUpgradeInfo(0, nullptr);
        CfgStoreResetForTest();
    }
    // Writes a certificate signed by the test CA, with its key, to a path below the temporary
    // root. An existing file is replaced, so a test can reuse one name for several certificates.
    void Leaf(const char *dev, const char *cn, const char *ip, long from, long to)
    {
        X509 *x = NewCert(key, cn, ip, from, to, ca, caKey);
        WritePem(root.file(dev).string(), x, key);
        X509_free(x);
    }
    int Get(const char *cert, const Answer &a)
    {
        Server s(cert, a);
        // Starts at 7 so that the check for 0 proves the client wrote it. It must be 0 even when
        // the certificate is refused, since the TCP connection itself succeeded.
        std::uint16_t connect = 7;
        const int r = HttpsGetFile("127.0.0.1", 0, s.port(), "f.bin", buf.data(), &connect);
        EXPECT_EQ(connect, 0);
        return r;
    }
    std::vector<char> buf;
};

TEST_F(Https, BodiesAndStatus)
{
    const std::string b1000 = Body(1000), b100 = Body(100);
    // A positive result is the body's length. 0 means no usable answer header was accepted, as
    // with a 404 or a missing header end. -1 means the header was accepted but the body did not
    // arrive whole: 1000 bytes announced, 500 sent.
    struct Case {
        const char *what;
        Answer answer;
        int result;
        std::string body;
    } cases[] = {
        {"1000 bytes after the header's record",
         {{Head(1000), b1000.substr(0, 600), b1000.substr(600)}},
         1000,
         b1000},
        {"100 bytes in the header's record", {{Head(100) + b100}}, 100, b100},
        {"the header in pieces, a line across two",
         {{"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n\r", "\nhello"}},
         5,
         "hello"},
        {"404 over HTTP/1.1", {{Head(9, "HTTP/1.1 404 Not Found") + "not found"}}, 0, ""},
        {"404 over HTTP/1.0", {{Head(9, "HTTP/1.0 404 Not Found") + "not found"}}, 0, ""},
        {"closed halfway", {{Head(1000), b1000.substr(0, 500)}, false}, -1, ""},
        {"close-notify halfway", {{Head(1000), b1000.substr(0, 500)}, true}, -1, ""},
        {"a header line above 256 bytes in the second piece",
         {{"HTTP/1.1 200 OK\r\nX-Long: a", std::string(300, 'b') + "\r\nContent-Length: 1\r\n\r\nx"}},
         0,
         ""},
        {"no header end", {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"}, false}, 0, ""},
        // Only "HTTP/1.x 200" is the file; any other answer is an error page.
        {"HTTP/2 404", {{Head(9, "HTTP/2 404") + "not found"}}, 0, ""},
        {"HTTP/2 200", {{Head(2, "HTTP/2 200") + "ok"}}, 0, ""},
        {"a lowercase status line", {{Head(9, "http/1.1 404 Not Found") + "not found"}}, 0, ""},
        {"a blank before the status line", {{Head(9, " HTTP/1.1 404 Not Found") + "not found"}}, 0, ""},
        {"a garbage status line", {{Head(9, "garbage 200") + "not found"}}, 0, ""},
        {"no status line", {{"Content-Length: 2\r\n\r\nok"}}, 0, ""},
        {"206 partial content", {{Head(2, "HTTP/1.1 206 Partial Content") + "ok"}}, 0, ""},
        {"a length past 31 bits", {{"HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nhello"}}, 0, ""},
        {"lowercase header names", {{"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello"}}, 5, "hello"},
        {"a chunked answer",
         {{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
         0,
         ""},
    };
    for (const Case &c : cases) {
        // Wipes the previous case's body, the longest being 1000 bytes, so it cannot pass for this
        // one's.
        std::fill(buf.begin(), buf.begin() + 2048, '\0');
        LogCapture::Clear();
        EXPECT_EQ(Get("/etc_ro/good.pem", c.answer), c.result) << c.what << "\n" << LogCapture::Text();
        if (c.result > 0) {
            EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(c.result)), c.body) << c.what;
        }
    }
}

TEST_F(Https, AFileMayFillTheBufferButNotPassIt)
{
    const std::string body = Body(1000);
    // The announced 1000 bytes fit a room of 1000 exactly and are taken; with 999 the download
    // fails.
    for (std::size_t room : {1000u, 999u}) {
        Server s("/etc_ro/good.pem", Answer{{Head(1000), body}});
        const int r = HttpsGetFile("127.0.0.1", 0, s.port(), "f.bin", buf.data(), nullptr, room);
        EXPECT_EQ(r, room == 1000 ? 1000 : -1) << room;
    }
    EXPECT_EQ(std::string(buf.data(), 1000), body);
}

TEST_F(Https, FontGoesToFlashInPartsAndStopsAtItsLength)
{
    // The font is taken to be 23,275,812 bytes: what comes after is counted, not written.
    constexpr long kFont = 23275812;
    // The piece size does not divide the font's length: after 1420 pieces 14792 bytes are still
    // wanted, so piece 1421 crosses the end with 1589 bytes to spare. The loop goes on to piece
    // 1423, so whole pieces past the end are covered as well.
    std::string piece(16381, '\0');
    httpConn_t cp{};
    // Zeroing the structure leaves 0 here, which is a valid descriptor, so -1 has to say that no
    // file is open yet.
    cp.font_fd = -1;
    long fed = 0;
    while (fed < kFont + 20000) {
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>((fed + static_cast<long>(i)) % 251);
        // The whole piece counts as consumed even when part or all of it lies beyond the font's
        // end.
        ASSERT_EQ(HttpsGetFontFile(&cp, buf.data(), reinterpret_cast<const unsigned char *>(piece.data()),
                                   static_cast<int>(piece.size())),
                  static_cast<int>(piece.size()));
        fed += static_cast<long>(piece.size());
    }
    ASSERT_GE(cp.font_fd, 0);
    close(cp.font_fd);
    // The offset covers everything fed, 23310163 bytes, while the file stops at the font's length.
    EXPECT_EQ(cp.content_offset, fed);
    EXPECT_EQ(std::filesystem::file_size(root.file("/zvfs/unifont.ttf")), static_cast<std::uintmax_t>(kFont));
    std::FILE *f = std::fopen(root.file("/zvfs/unifont.ttf").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    long wrong = -1;
    // Stops at the first difference. End of file gives -1, which never equals a value from 0 to
    // 250, so a short file fails as well.
    for (long at = 0; at < kFont && wrong < 0; ++at)
        if (std::fgetc(f) != static_cast<int>(at % 251))
            wrong = at;
    EXPECT_EQ(wrong, -1) << "the file's bytes";
    std::fclose(f);
    const std::string done = "HTTPS: Write unifont.ttf Sucessed!!!\n";
    EXPECT_NE(LogCapture::Text().find(done), std::string::npos);
    EXPECT_EQ(LogCapture::Text().find(done), LogCapture::Text().rfind(done)) << "logged once";
}

TEST_F(Https, RequestCarriesTheLoginButTheTraceDoesNot)
{
    std::string set = "P1360=alice&P1361=s3cret";
    // Adds a zero inside the string's own storage, for a parser that gets a writable pointer; the
    // length passed on leaves it out.
    set.push_back('\0');
    GetPostCfg(set.data(), static_cast<int>(set.size() - 1), CFG_FROM_WEB, 0);
    Server s("/etc_ro/good.pem", Answer{{Head(2) + "ok"}});
    ASSERT_EQ(HttpsGetFile("127.0.0.1", 0, s.port(), "dir/f.bin", buf.data(), nullptr), 2);
    const std::string req = s.request();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(req.rfind("GET /dir/f.bin HTTP/1.1\r\nUser-Agent: Corvane ", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\nContent-Length: 0\r\n\r\n"),
              std::string::npos)
        << req;
    // The searched text is 17 characters plus two line ends, 21 bytes, so the request stops there
    // and carries no body.
    EXPECT_EQ(req.size() - req.find("Content-Length: 0\r\n\r\n"), 21u);
    EXPECT_NE(LogCapture::Text().find("SEND:\n[GET /dir/f.bin HTTP/1.1\r\n"), std::string::npos);
    EXPECT_EQ(LogCapture::Text().find("Authorization"), std::string::npos);
    // The encoded login is searched for as well as the header's name, so it cannot slip into the
    // trace on a line of its own.
    EXPECT_EQ(LogCapture::Text().find("YWxpY2U6czNjcmV0"), std::string::npos);
}

TEST_F(Https, ServerCertificateChecks)
{
    const Answer ok{{Head(2) + "ok"}};
    // The accepted certificate comes first, so the refusals that follow can be put down to what
    // differs in each certificate.
    ASSERT_EQ(Get("/etc_ro/good.pem", ok), 2);
    EXPECT_NE(LogCapture::Text().find("Validated cert for: 127.0.0.1.\n"), std::string::npos);
    struct Case {
        const char *what, *cn, *ip;
        long from, to;
    } refused[] = {
        {"another address", "127.0.0.2", "127.0.0.2", -1, 30},
        {"a name, not the address", "files.example", nullptr, -1, 30},
        {"expired", "127.0.0.1", "127.0.0.1", -30, -1},
        {"not yet valid", "127.0.0.1", "127.0.0.1", 2, 30},
        // With an address entry present the common name is not looked at.
        {"its common name, but an entry for another address", "127.0.0.1", "127.0.0.2", -1, 30},
        // An address is only ever named by an address entry.
        {"the common name alone", "127.0.0.1", nullptr, -1, 30},
    };
    for (const Case &c : refused) {
        // Must be written before Get(), whose server loads the file in its constructor.
        Leaf("/etc_ro/bad.pem", c.cn, c.ip, c.from, c.to);
        LogCapture::Clear();
        EXPECT_EQ(Get("/etc_ro/bad.pem", ok), 0) << c.what;
        EXPECT_NE(LogCapture::Text().find("FAIL: No HTTP Response\n"), std::string::npos)
            << c.what << "\n"
            << LogCapture::Text();
    }
    // The client's own date check, beyond the library's.
    HttpsSetCheckDateForTest(20991231);
    EXPECT_EQ(Get("/etc_ro/good.pem", ok), 0);
    EXPECT_NE(LogCapture::Text().find("HTTPS: certificate not valid today"), std::string::npos);
    // A server from a CA the trust file does not hold.
    HttpsSetCheckDateForTest(0);
    EVP_PKEY *k2 = NewKey();
    // Address and dates are right, which leaves the unknown issuer as the reason for the refusal.
    X509 *self = NewCert(k2, "127.0.0.1", "127.0.0.1", -1, 30, nullptr, nullptr);
    WritePem(root.file("/etc_ro/self.pem").string(), self, k2);
    X509_free(self);
    EVP_PKEY_free(k2);
    EXPECT_EQ(Get("/etc_ro/self.pem", ok), 0);
}

// Records that trickle, each well within the read wait, are cut off at the
// download's bound.
TEST_F(Https, ATricklingServerFailsAtTheBound)
{
    // The bound is 800 ms, while the answer would need 40 pauses of 150 ms, 6 s in all. Finishing
    // in under 4 s shows that the client gave up by itself.
    DownloadBoundsSetForTest(800, 800);
    Answer a{{Head(40)}, false, 150};
    for (int i = 0; i < 40; i++)
        a.records.push_back("x");
    Server srv("/etc_ro/good.pem", a);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpsGetFile("127.0.0.1", 0, srv.port(), "f.bin", buf.data(), nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The log gives whole seconds, so 800 ms appears as 0.
    EXPECT_NE(LogCapture::Text().find("HTTPS: the download took longer than 0 s, aborted\n"),
              std::string::npos)
        << LogCapture::Text();
    // Clears the test's bounds, which would otherwise cut off slower downloads in later tests.
    DownloadBoundsSetForTest(0, 0);
}

TEST_F(Https, FirstBlockJudgement)
{
    // A configuration whose version mark equals the stored checksum.
    std::string cfg = Body(600);
    // Bytes 4 and 5 hold the version mark, high byte first: 0x12 and 0x34 match the checksum
    // 0x1234. Both lie in the first 100-byte record, so the client can decide before the rest
    // arrives.
    cfg[4] = 0x12;
    cfg[5] = 0x34;
    SetCurUpgradeInfo(7, nullptr);
    NeedCmpFileHead = 2;
    CfgCheckSum = 0x1234;
    EXPECT_EQ(Get("/etc_ro/good.pem", Answer{{Head(600), cfg.substr(0, 100), cfg.substr(100)}}), -1);
    EXPECT_NE(LogCapture::Text().find("HTTPS Got cfg file is the same as old, need not upgrade\n"),
              std::string::npos);
    // One off from the mark, so the same file now counts as new and all 600 bytes are taken.
    CfgCheckSum = 0x1235;
    EXPECT_EQ(Get("/etc_ro/good.pem", Answer{{Head(600), cfg}}), 600);

    // A firmware image named otherwise stops on its first piece.
    std::string img = Body(4096);
    // The image's name sits at offset 16. Zeroing 16 bytes first ends the 9-character name cleanly
    // instead of running on into the pattern.
    std::memset(&img[16], 0, 16);
    std::memcpy(&img[16], "other.bin", 9);
    NeedCmpFileHead = 0;
    NeedCmpFileName = 1;
    std::snprintf(CurUpgradeFileName, sizeof CurUpgradeFileName, "%s", "img_expand.bin");
    LogCapture::Clear();
    EXPECT_EQ(Get("/etc_ro/good.pem", Answer{{Head(4096), img.substr(0, 1024), img.substr(1024)}, false}),
              -1);
    EXPECT_NE(LogCapture::Text().find("HTTPS Got other.bin wrong, will be img_expand.bin\n"),
              std::string::npos);
    // An offset of 1024 out of 4096 shows that the download stopped after the first record.
    EXPECT_NE(LogCapture::Text().find("HTTPS: Abort, content offset 1024\n"), std::string::npos)
        << LogCapture::Text();
}

TEST(HttpsParse, HeaderPieces)
{
    // The parser returns 1 when the header is complete, 0 when it needs more and -12 when it
    // refuses. `body` counts within the last piece: "00 OK", its line end and the empty line make
    // 9, whatever came before. A line continued from an earlier piece may take up to 256 bytes to
    // complete: 254 letters and the line end pass, one more letter is refused.
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
        int last;      // result of the last piece
        int len;       // Content-Length taken
        unsigned body; // where the body starts in the last piece
    } cases[] = {
        {"one piece", {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nbody"}, 1, 12, 39},
        {"split in the status line", {"HTTP/1.1 2", "00 OK\r\n\r\n"}, 1, 0, 9},
        {"split before the empty line", {"HTTP/1.1 200 OK\r\n", "\r\nxy"}, 1, 0, 2},
        {"split in the line end", {"HTTP/1.1 200 OK\r", "\n\r\n"}, 1, 0, 3},
        {"completion of 256 bytes", {"HTTP/1.1 200 OK\r\nX: ", std::string(254, 'a') + "\r\n"}, 0, 0, 0},
        {"completion of 257 bytes", {"HTTP/1.1 200 OK\r\nX: ", std::string(255, 'a') + "\r\n"}, -12, 0, 0},
        {"a line without CR", {"HTTP/1.1 200 OK\nContent-Length: 1\r\n\r\n"}, -12, 0, 0},
        {"HTTP/1.0 500", {"HTTP/1.0 500 Oops\r\n\r\n"}, -12, 0, 0},
        {"HTTP/1.1 301", {"HTTP/1.1 301 Moved\r\n\r\n"}, -12, 0, 0},
        {"HTTP/1.0 200", {"HTTP/1.0 200 OK\r\n\r\n"}, 1, 0, 19},
        {"a bad length", {"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n"}, -12, 0, 0},
        {"a lowercase length", {"HTTP/1.1 200 OK\r\nCONTENT-length:7\r\n\r\n"}, 1, 7, 37},
        {"a length inside another header", {"HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\n\r\n"}, 1, 0, 40},
        {"HTTP/1.1 204", {"HTTP/1.1 204 No Content\r\n\r\n"}, -12, 0, 0},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"}, -12, 0, 0},
    };
    for (const Case &c : cases) {
        // One structure serves all pieces of a case, because an unfinished line is kept in it
        // between calls.
        httpConn_t cp{};
        cp.font_fd = -1;
        int r = 0;
        unsigned at = 0;
        for (const std::string &p : c.pieces)
            r = httpBasicParse(&cp, reinterpret_cast<const unsigned char *>(p.data()),
                               static_cast<unsigned>(p.size()), &at);
        EXPECT_EQ(r, c.last) << c.what;
        // Length and body position are compared only once the header is complete.
        if (r == 1) {
            EXPECT_EQ(cp.content_len, c.len) << c.what;
            EXPECT_EQ(at, c.body) << c.what;
            EXPECT_EQ(cp.state, 1);
        }
        // The test releases the kept line itself, as it never closes a connection; free() accepts
        // null for cases that kept nothing.
        std::free(cp.parsebuf);
    }
    EXPECT_EQ(ParseReponseCode("HTTP/1.1   404 Not Found"), 404);
    EXPECT_EQ(ParseReponseCode("HTTP/1.0 503 Busy"), 503);
}

TEST(HttpsParse, CertificateDates)
{
    long d = 0;
    // Type 23 carries a two-digit year, so "260102" becomes 20260102; type 24 below carries all
    // four digits. The time of day is dropped in both.
    EXPECT_EQ(HttpsCertDate("260102120000Z", 23, &d), 1);
    EXPECT_EQ(d, 20260102);
    EXPECT_EQ(HttpsCertDate("20491231235959Z", 24, &d), 1);
    EXPECT_EQ(d, 20491231);
    EXPECT_EQ(HttpsCertDate("2601021", 23, &d), 0); // 7 characters or fewer
    EXPECT_EQ(HttpsCertDate("26x1021200Z", 23, &d), 0);
}

} // namespace
