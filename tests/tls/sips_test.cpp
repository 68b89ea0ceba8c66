// SIP over TLS against openssl s_server on loopback with certificates from a
// CA the test makes; the scan and receive passes are stepped by the test,
// "SIPPro" is a recording process.
#include "tls/sips/sips.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/siptcp/sip_tcp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/paths.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

// Transcript row that Delivered() reads; the row can hold other events too, which it skips.
constexpr WORD16 kSipRow = 4;
// Filled in SetUpTestSuite() and reset in TearDownTestSuite(), so Key() may be called only between
// the two: it dereferences this without a check.
std::optional<TempDir> gKeys;

std::string Key(const char *name)
{
    return (gKeys->path() / name).string();
}

std::string Read(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The zero Content-Length and the blank line mark the end of the message, so a receiver can tell
// where the next one begins in a stream that has no message borders.
std::string Msg(const std::string &first)
{
    return first + "\r\nVia: SIP/2.0/TLS 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
}

// openssl s_server for one connection; what it receives lands in a file.
class Server
{
  public:
    // Returns once s_server has printed ACCEPT, so that a client does not connect too early. The
    // wait is at most 100 sleeps of 20 ms, about 2 s, after which the constructor returns all the
    // same and the test's own checks fail.
    Server(uint16_t port, const char *cert, const char *key) : out_(Key("server.out"))
    {
        // An output file left by an earlier server would already hold ACCEPT and end the wait at
        // once.
        std::remove(out_.c_str());
        // exec puts openssl in the place of the shell that popen starts, so the pipe is its
        // standard input and pclose() waits for openssl itself.
        std::string cmd = "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                          Key(cert) + " -key " + Key(key) +
                          " -tls1_2 -cipher AES128-SHA:@SECLEVEL=1 -naccept 1 > " + out_ + " 2>&1";
        in_ = popen(cmd.c_str(), "w");
        for (int i = 0; i < 100 && Output().find("ACCEPT") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Server() { Close(); }
    void Send(const std::string &s)
    {
        fwrite(s.data(), 1, s.size(), in_);
        // The stream is buffered; without the flush the text would stay in this process until the
        // pipe is closed.
        fflush(in_);
    }
    // End of input: the server sends its close-notify and ends.
    void Close()
    {
        if (in_)
            pclose(in_);
        // Cleared so that the destructor, after an explicit Close(), does not call pclose() on the
        // same stream again.
        in_ = nullptr;
    }
    std::string Output() const { return Read(out_); }

  private:
    std::string out_;
    FILE *in_ = nullptr;
};

// A TLS server on the program's own TLS layer, for what s_server cannot be
// told to do: send records on request and end with a close-notify.
class TlsPeer
{
  public:
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns, even if Run() has not reached accept() yet. The certificate and key are
    // named by device paths, so the files must already lie under the test's root.
    TlsPeer(uint16_t port, const std::string &cert, const std::string &key)
    {
        ls_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(ls_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bind(ls_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(ls_, 1);
        tlsNewKeys(&keys_);
        tlsLoadRsaKeys(keys_, cert.c_str(), key.c_str(), nullptr, nullptr);
        thread_ = std::thread([this] { Run(); });
    }
    ~TlsPeer()
    {
        // The order matters: Run() uses the keys and the listening socket, so the thread has to be
        // joined before either is released. Its polls time out after 3 s or 10 ms, which is how it
        // gets to see the flag.
        stop_ = true;
        thread_.join();
        tlsDeleteKeys(keys_);
        close(ls_);
    }
    // Only queues the text. Run() encodes each queued string with a call of its own, so the
    // session is touched by one thread only and the test decides where one record ends and the
    // next begins.
    void Send(const std::string &record)
    {
        std::lock_guard<std::mutex> g(mu_);
        out_.push_back(record);
    }
    void CloseNotify() { closeNotify_ = true; }
    std::string Received()
    {
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }

  private:
    void Flush(tlsSession_t *s)
    {
        unsigned char *p;
        for (int n; (n = tlsGetOutdata(s, &p)) > 0;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the whole test process.
            ssize_t k = send(fd_, p, size_t(n), MSG_NOSIGNAL);
            if (k <= 0)
                return;
            // Reports only the bytes the socket took; after a short send the next turn of the loop
            // gets the rest from tlsGetOutdata().
            tlsSentData(s, uint32_t(k));
        }
    }
    // Serves one connection. Each turn encodes what the test queued, adds the closing alert if
    // asked, flushes, then waits up to 10 ms for input; the short wait keeps Send(), CloseNotify()
    // and the stop flag from going unnoticed while the client is silent.
    void Run()
    {
        pollfd lp{ls_, POLLIN, 0};
        if (poll(&lp, 1, 3000) != 1)
            return;
        fd_ = accept(ls_, nullptr, nullptr);
        tlsSession_t *s = nullptr;
        tlsNewServerSession(&s, keys_);
        bool sentClose = false;
        while (!stop_) {
            {
                // Application data can be encoded only after the handshake, so the test calls
                // Send() once the link is up. The lock is held until the queue is cleared, so a
                // record pushed meanwhile is not lost.
                std::lock_guard<std::mutex> g(mu_);
                for (const std::string &r : out_) {
                    unsigned char *w;
                    tlsGetWritebuf(s, &w, uint32_t(r.size()));
                    std::memcpy(w, r.data(), r.size());
                    tlsEncodeWritebuf(s, uint32_t(r.size()));
                }
                out_.clear();
            }
            if (closeNotify_ && !sentClose) {
                tlsEncodeClosureAlert(s);
                // closeNotify_ stays set, so this flag keeps the alert from being encoded again on
                // each turn.
                sentClose = true;
            }
            Flush(s);
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            unsigned char *rb;
            int room = tlsGetReadbuf(s, &rb);
            ssize_t n = recv(fd_, rb, size_t(room), 0);
            if (n <= 0)
                break;
            unsigned char *pt;
            uint32_t len;
            // One recv() can bring several records: tlsReceivedData() handles the first and
            // tlsProcessedData() moves on to the next, until the layer wants more bytes or has
            // none left. A break in here leaves only this loop, and the connection goes on being
            // polled.
            for (int r = tlsReceivedData(s, int(n), &pt, &len); r != TLS_REQUEST_RECV && r != TLS_SUCCESS;
                 r = tlsProcessedData(s, &pt, &len)) {
                if (r == TLS_APP_DATA) {
                    std::lock_guard<std::mutex> g(mu_);
                    got_.append(reinterpret_cast<char *>(pt), len);
                } else if (r != TLS_REQUEST_SEND && r != TLS_HANDSHAKE_COMPLETE) {
                    break;
                }
                // Handshake steps leave an answer in the output buffer, which the client must get
                // before it can go on.
                Flush(s);
                if (r == TLS_HANDSHAKE_COMPLETE || r == TLS_REQUEST_SEND)
                    break;
            }
        }
        tlsDeleteSession(s);
        close(fd_);
    }
    // fd_ stays -1 when no client connects within the 3 s that Run() waits.
    int ls_ = -1, fd_ = -1;
    tlsKeys_t *keys_ = nullptr;
    std::thread thread_;
    // Set by the test thread and read by Run() without the mutex, hence atomic.
    std::atomic<bool> stop_{false}, closeNotify_{false};
    // Guards out_ and got_, the two members that both threads read and write.
    std::mutex mu_;
    std::vector<std::string> out_;
    std::string got_;
};

// Each test gets a fresh device root, cleared stores and one valid account, number 0, aimed at a
// free loopback port. SIPS itself is not started by SetUp(): a test puts its trust file in place
// first and then calls SipsStartForTest().
class SipsTest : public ::testing::Test
{
  protected:
    LogCapture log_;
    static void SetUpTestSuite()
    {
        gKeys.emplace("sips");
        // ca: the device's trust; other: a CA the device does not know;
        // odd: a CA whose organization is markup.
        std::string cmd =
            "cd '" + gKeys->str() +
            "' && ca() { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 -subj \"$2\" -keyout "
            "$1.key "
            "-out $1.pem; } && srv() { openssl req -newkey rsa:2048 -nodes -subj \"${4:-/CN=srv}\" -keyout "
            "$1.key -out "
            "$1.csr && printf 'subjectAltName=%s\\n' \"$3\" > $1.ext && openssl x509 -req -in $1.csr -CA "
            "$2.pem "
            "-CAkey $2.key -CAcreateserial -days 2 -sha256 -extfile $1.ext -out $1.pem; } && "
            "(ca ca '/C=US/O=Test Org/CN=Test CA' && ca other /CN=Other && ca odd '/O=<script>/CN=Odd' && "
            "srv good ca 'IP:127.0.0.1,DNS:sip.test' && srv wrongip ca IP:127.0.0.99 && "
            "srv stranger other IP:127.0.0.1 && srv cnip ca IP:127.0.0.2 /CN=127.0.0.1) >/dev/null 2>&1";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    static void TearDownTestSuite() { gKeys.reset(); }
    void SetUp() override
    {
        OSS_TestReset();
        CfgStoreResetForTest();
        root_.emplace("sr", std::initializer_list<const char *>{"zvcfg"});
        LogCapture::Clear();
        OSS_TestPlay("SIPPro");
        ASSERT_EQ(0u, OSS_TestStart());
        // A new port for each test, so that a socket left over from the previous one cannot get in
        // the way.
        port_ = FreeLoopbackPort(SOCK_STREAM);
        for (int i = 0; i < 8; ++i) {
            CfgBuffer.SipTransportType[i] = 2;
            GetSipServerAddrFlag[i] = 1;
        }
        AccountInfo[0].valide = 1;
        std::strcpy(AccountInfo[0].SIPServer, "127.0.0.1");
        std::strcpy(AccountInfo[0].SSIP, "127.0.0.1");
        AccountInfo[0].SSSipPort_Send = port_;
        // The same address as the strings above in numeric form: 0x7F is 127 and the lowest byte
        // is 1.
        AccountInfo[0].wSSIPAddr = 0x7F000001;
    }
    // Also called by hand between the cases of UntrustedOrMisnamedServersAreRefused, so it must
    // leave a state from which SetUp() can run again.
    void TearDown() override
    {
        SipsResetForTest();
        OSS_TestReset();
        CfgStoreResetForTest();
        root_.reset();
    }
    // Only replaces the file. A test that swaps it after the start calls CheckCAfile() to have the
    // new one looked at.
    void Trust(const char *ca)
    {
        std::filesystem::copy_file(Key(ca), root_->file("/zvcfg/sip.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Scans once and runs the receive pass until the link settles.
    void Link()
    {
        SipsScanOnce();
        // State 3 is an established link and 0 none; anything else is still on its way. A link
        // that has not settled after 100 passes is left as it is for the caller's check to catch.
        for (int i = 0; i < 100 && GetTLSConnectState(0) != 3 && GetTLSConnectState(0) != 0; ++i)
            SipsProOnce(20);
    }
    void Pump(int passes = 10)
    {
        for (int i = 0; i < passes; ++i)
            SipsProOnce(20);
        // What the passes post is handled by the recording process, so wait for it before
        // Delivered() reads the transcript.
        OSS_TestWaitIdle();
    }
    // Each recorded message is a UdpAppInfoStruc followed by the SIP text, whose length is in
    // MsgLen. The header is copied out because the byte buffer need not be aligned for the struct.
    std::vector<std::string> Delivered()
    {
        std::vector<std::string> out;
        for (const OssTestMsg &m : OSS_TestTranscript(kSipRow)) {
            if (m.event != ReceiveSIPMsgEvent)
                continue;
            UdpAppInfoStruc h;
            std::memcpy(&h, m.data.data(), sizeof h);
            out.emplace_back(reinterpret_cast<const char *>(m.data.data()) + sizeof h, h.MsgLen);
        }
        return out;
    }
    std::optional<TempDevRoot> root_;
    uint16_t port_ = 0;
};

TEST_F(SipsTest, CheckCAfileSummaryIsEscapedAndBounded)
{
    Trust("ca.pem");
    EXPECT_EQ(1, CheckCAfile("/zvcfg/sip.pem"));
    EXPECT_EQ(1, SipCAfileCheckOk);
    std::string info = SipCAfileInfo;
    // Position 0 means the summary starts with this text. The certificate is self-signed with
    // C=US, O=Test Org, CN=Test CA, so "Issued To" shows the common name and "Issued By" the
    // organization.
    EXPECT_EQ(0u, info.find("<B>TLS Certificates Information:</B><br><br>"
                            "<B>Issued To:</B> &nbsp;&nbsp;&nbsp; Test CA<br><br>"
                            "<B>Issued By:</B> &nbsp;&nbsp;&nbsp; Test Org<br><br>"
                            "<B>Expiration:</B> &nbsp;&nbsp; "));
    EXPECT_NE(std::string::npos,
              info.find(" GMT<br><br><br><tr><td width=180> &nbsp; </td><td><input "
                        "name=\"DeleteCA\" value=\"Delete TLS Certificates File\" "
                        "onclick=\"document.location='DeleteCA.htm'\" type=\"button\"></td></tr>"));
    EXPECT_TRUE(LogCapture::InOneLine("issuer commonName:      Test CA"));
    EXPECT_TRUE(LogCapture::InOneLine("subject country:        US"));
    // The store passes the path already mapped under the device root.
    Trust("odd.pem");
    EXPECT_EQ(1, CheckCAfile(host::path("/zvcfg/sip.pem").c_str()));
    info = SipCAfileInfo;
    // The organization of this CA is a script tag; its angle brackets must come out as entities,
    // since the summary is put into a web page.
    EXPECT_NE(std::string::npos, info.find("Issued By:</B> &nbsp;&nbsp;&nbsp; &lt;script&gt;<br>"));
    EXPECT_EQ(std::string::npos, info.find("<script>"));
    // The string was read up to the first zero byte, so a size below that of the array shows the
    // terminator lies inside it.
    EXPECT_LT(info.size(), sizeof SipCAfileInfo);
    // No certificate at all.
    std::ofstream(root_->file("/zvcfg/sip.pem")) << "";
    EXPECT_LT(CheckCAfile("/zvcfg/sip.pem"), 0);
    EXPECT_EQ(0, SipCAfileCheckOk);
    EXPECT_STREQ("", SipCAfileInfo);
    EXPECT_TRUE(LogCapture::InOneLine("Check SipsCAfile: No certificate material loaded !!!"));
}

// Two-digit years turn at 50: 49 is 2049 and 50 is 1950. Month 13 and a text of only 8 digits are
// refused with 0 and the fixed error text. In the four-digit form a fraction such as .25 is kept,
// missing seconds print as 00, and without the final Z no GMT is added.
TEST_F(SipsTest, TimePrinters)
{
    struct Case {
        bool utc;
        const char *in, *out;
        int rc;
    } cases[] = {
        {true, "491231235959Z", "Dec 31 23:59:59 2049 GMT", 1},
        {true, "500101000000Z", "Jan  1 00:00:00 1950 GMT", 1},
        {true, "5013010000Z", "Bad time value", 0},
        {true, "49123123", "Bad time value", 0},
        {false, "20491231235959.25Z", "Dec 31 23:59:59.25 2049 GMT", 1},
        {false, "205012310000", "Dec 31 00:00:00 2050", 1},
        {false, "20491331235959Z", "Bad time value", 0},
    };
    for (const Case &c : cases) {
        char out[64];
        int rc = c.utc ? sips::ASN1_UTCTIME_print(out, c.in) : sips::ASN1_GENERALIZEDTIME_print(out, c.in);
        EXPECT_EQ(c.rc, rc) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST_F(SipsTest, EstablishedLinkFramesMessagesSendsAndEndsOnCloseNotify)
{
    Trust("ca.pem");
    std::filesystem::create_directories(root_->file("/etc_ro"));
    // TlsPeer loads its files through the TLS layer by device path, so they have to be copied
    // under the test root.
    for (const char *f : {"good.pem", "good.key"})
        std::filesystem::copy_file(Key(f), root_->file(std::string("/etc_ro/") + f));
    ASSERT_EQ(0, SipsStartForTest());
    TlsPeer srv(port_, "/etc_ro/good.pem", "/etc_ro/good.key");
    Link();
    ASSERT_EQ(3, GetTLSConnectState(0));
    EXPECT_TRUE(
        LogCapture::InOneLine("sips: aid 0, connect to server success! LocalIP 127.0.0.1, LocalPort "));
    EXPECT_NE(0, SipsGetAidLocalSipPort(0));
    EXPECT_EQ(SipsGetAidLocalSipPort(0), AccountInfo[0].LocalSipPort);
    // Two messages in one record, then one split over two records.
    const std::string a = Msg("OPTIONS sip:100@127.0.0.1 SIP/2.0"),
                      b = Msg("NOTIFY sip:100@127.0.0.1 SIP/2.0");
    // The extra line break between the two messages belongs to neither and must not show up in
    // what is delivered.
    srv.Send(a + "\r\n" + b);
    // The first 20 bytes end inside the request line, at "OPTIONS sip:100@127.", so the link has
    // to hold them until the next record brings the rest.
    srv.Send(a.substr(0, 20));
    srv.Send(a.substr(20));
    for (int i = 0; i < 50 && Delivered().size() < 3; ++i)
        Pump(1);
    EXPECT_EQ((std::vector<std::string>{a, b, a}), Delivered());
    // One byte over the largest message that is accepted, 8192.
    std::string big(8193, 'x');
    EXPECT_EQ(-1, SipsSendMsg(0, big.data(), int(big.size())));
    EXPECT_TRUE(LogCapture::InOneLine("sips: aid 0, !!!!!!SipsSendMsg fail: len 8193 !!!!!!"));
    // The request line with its line break is 32 bytes and the ending 4, so 8156 filler bytes
    // bring the total to exactly 8192.
    std::string ok = "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + std::string(8192 - 32 - 4, 'y') + "\r\n\r\n";
    ASSERT_EQ(8192u, ok.size());
    EXPECT_EQ(0, SipsSendMsg(0, ok.data(), int(ok.size())));
    // The peer decodes on its own thread, so the text may arrive over several passes.
    for (int i = 0; i < 100 && srv.Received().size() < ok.size(); ++i)
        Pump(1);
    EXPECT_EQ(ok, srv.Received());
    srv.CloseNotify();
    for (int i = 0; i < 50 && GetTLSConnectState(0) != 0; ++i)
        Pump(1);
    EXPECT_TRUE(LogCapture::InOneLine("sips: aid 0, !!!!!!receive SSL_ALERT_CLOSE_NOTIFY!!!!!!!!"));
    EXPECT_EQ(0, GetTLSConnectState(0));
    EXPECT_EQ(0, SipsGetAidLocalSipPort(0));
    // 100 bytes is well within the limit, so the refusal comes from the link being down and not
    // from the length.
    EXPECT_EQ(-1, SipsSendMsg(0, ok.data(), 100));
}

TEST_F(SipsTest, UntrustedOrMisnamedServersAreRefused)
{
    struct Case {
        const char *name, *trust, *cert, *server;
        bool ok;
    } cases[] = {
        {"no trust file", nullptr, "good", "127.0.0.1", false},
        {"another CA", "other.pem", "good", "127.0.0.1", false},
        {"server of another CA", "ca.pem", "stranger", "127.0.0.1", false},
        {"certificate for another address", "ca.pem", "wrongip", "127.0.0.1", false},
        // The address entry counts, not the common name.
        {"common name the address, entry another", "ca.pem", "cnip", "127.0.0.1", false},
        {"DNS name in the certificate", "ca.pem", "good", "sip.test", true},
        {"another DNS name", "ca.pem", "good", "other.test", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A full restart for each case gives a new port, an empty log and a root with no trust
        // file; otherwise the certificate or log lines of one case would decide the next.
        TearDown();
        SetUp();
        std::strcpy(AccountInfo[0].SIPServer, c.server);
        if (c.trust)
            Trust(c.trust);
        ASSERT_EQ(0, SipsStartForTest());
        Server srv(port_, (std::string(c.cert) + ".pem").c_str(), (std::string(c.cert) + ".key").c_str());
        Link();
        EXPECT_EQ(c.ok ? 3 : 0, GetTLSConnectState(0));
        EXPECT_EQ(c.ok, LogCapture::InOneLine("connect to server success!"));
        if (!c.ok) {
            EXPECT_TRUE(LogCapture::InOneLine("sips: aid 0, received invalid data!!!"));
        }
    }
    // Storing the right file lets the next connect succeed.
    Trust("ca.pem");
    std::strcpy(AccountInfo[0].SIPServer, "127.0.0.1");
    CheckCAfile("/zvcfg/sip.pem");
    Server srv(port_, "good.pem", "good.key");
    // With the link down, Link() may do no more than its single scan, and a reconnect waits for
    // the scan interval to run out; 16 calls cover an interval of 16 scans.
    for (int i = 0; i < 16 && GetTLSConnectState(0) != 3; ++i)
        Link();
    EXPECT_EQ(3, GetTLSConnectState(0));
}

TEST_F(SipsTest, SteppedScanRebuildsAStalledHandshake)
{
    ASSERT_EQ(0, SipsStartForTest());
    // A server that accepts and never answers the ClientHello.
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a));
    // The kernel completes connections to a listening socket by itself, so the client gets as far
    // as sending its ClientHello even before accept() is called.
    ASSERT_EQ(0, listen(ls, 4));
    struct Step {
        int state, interval;
    };
    std::vector<Step> checks;
    std::vector<int> accepted;
    // The sum follows the expected intervals: checks fall on scans 1, 17, 49, 81 and 97, and the
    // last 1 is a spare scan that must not add a sixth check.
    for (int s = 0; s < 1 + 16 + 32 + 32 + 16 + 1; ++s) {
        SipsScanOnce();
        // A few short passes let the new connection come up, so that the state noted below is
        // already the handshake.
        for (int i = 0; i < 3; ++i)
            SipsProOnce(5);
        // The counter is back at 0 just after a scan that did a check, so only those scans are
        // noted, each with the interval chosen for the next one.
        if (ScanSipsCounts[0] == 0)
            checks.push_back({GetTLSConnectState(0), SACN_SIPS_INTERVAL[0]});
        pollfd p{ls, POLLIN, 0};
        // Polled without waiting, so accept() is called only when a connection is ready. The
        // sockets stay open until the loop ends: closing one would show the client a dropped link
        // instead of a silent server.
        if (poll(&p, 1, 0) == 1)
            accepted.push_back(accept(ls, nullptr, nullptr));
    }
    for (int fd : accepted)
        close(fd);
    close(ls);
    // Connect (16), two checks in the handshake left alone (32, 32), then
    // marked connecting (16) and rebuilt at the next check.
    ASSERT_EQ(5u, checks.size());
    EXPECT_EQ(2, checks[0].state);
    EXPECT_EQ(16, checks[0].interval);
    EXPECT_EQ(32, checks[1].interval);
    EXPECT_EQ(32, checks[2].interval);
    EXPECT_EQ(1, checks[3].state);
    EXPECT_EQ(16, checks[3].interval);
    EXPECT_EQ(2, checks[4].state);
    // One connection from the first check and one from the rebuild; the checks between them must
    // not have opened another.
    EXPECT_EQ(2u, accepted.size());
}

} // namespace
