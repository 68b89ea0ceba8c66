// The HTTP download client against a scripted server on loopback.
#include "iNet/httpc/httpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"
#include "iNet/httpc/http_peer.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

constexpr uint32_t kLoop = 0x7F000001;

class Httpc : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        LogCapture::Clear();
        // Login, comparison settings and hooks are globals that outlive a test. Each test starts
        // without a login, with the comparisons off and with no name service.
        std::memset(ExpM_Cfg.UserName, 0, sizeof ExpM_Cfg.UserName);
        std::memset(ExpM_Cfg.PassWord, 0, sizeof ExpM_Cfg.PassWord);
        NeedCmpFileHead = 0;
        NeedCmpFileName = 0;
        CurUpgradeFileName[0] = '\0';
        OldFileHeadPtr = nullptr;
        IsBSServiceEvent = 0;
        gHttpcHooks = {};
    }
    int Get(HttpPeer &peer, std::vector<char> &ram, const char *path = "extra/MLO.bin")
    {
        connect_ = 0;
        // The size of ram is passed as the limit, so a test sets the largest file allowed by the
        // size of its vector.
        return HTTPGetFile("127.0.0.1", kLoop, peer.port(), path, ram.data(), &connect_, ram.size());
    }

    TempDevRoot root_{"zhc", {"/tmp", "/zvfs", "/zvcfg", "/host"}};
    uint16_t connect_ = 0;
};

// Compares the whole request byte for byte, so a change in the order, spelling or spacing of any
// header fails here. The parts that depend on the build and the machine, the type string and the
// MAC address, are fetched the same way at run time.
TEST_F(Httpc, RequestHeadAndLoginOfTheHostPhone)
{
    char mac[32] = "";
    GetNetIfEthaddr(mac);
    const std::string common = std::string("GET /extra/MLO.bin HTTP/1.1\r\n"
                                           "Host: 127.0.0.1\r\n"
                                           "User-Agent: Corvane VY") +
                               OEMTypeStr + " 0.0.0.1 " + mac +
                               "\r\n"
                               "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                               "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\n"
                               "Accept-Encoding: identity\r\n"
                               "Connection: Keep-Alive\r\n";
    const struct {
        // auth is the complete header line expected after the common part, with the Base64 form of
        // user, colon and password. It is empty when no login is to be sent.
        const char *user, *pass, *auth;
    } cases[] = {
        {"", "", ""},
        {"admin", "", ""}, // an empty password sends no login
        {"admin", "s3cret", "Authorization: Basic YWRtaW46czNjcmV0\r\n"},
    };
    for (const auto &c : cases) {
        std::snprintf(ExpM_Cfg.UserName, sizeof ExpM_Cfg.UserName, "%s", c.user);
        std::snprintf(ExpM_Cfg.PassWord, sizeof ExpM_Cfg.PassWord, "%s", c.pass);
        // A new peer for each row, as a peer with one answer serves only one connection.
        HttpPeer peer({{{Ok("x")}}});
        std::vector<char> ram(64);
        EXPECT_EQ(Get(peer, ram), 1);
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(peer.requests()[0], common + c.auth + "\r\n") << c.pass;
    }
    // The log shows the request but never the login.
    EXPECT_EQ(LogCapture::Text().find("YWRtaW46czNjcmV0"), std::string::npos);
    EXPECT_EQ(LogCapture::Text().find("s3cret"), std::string::npos);
    // Shows that the request was logged at all; without it, an empty log would satisfy the two
    // checks above.
    EXPECT_NE(LogCapture::Text().find("HttpCOpen: HTTP Command Size"), std::string::npos);
}

TEST_F(Httpc, RequestHeadOfTheGateway)
{
    // The lifeline gateway names itself and its versions; it sends no login.
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_LIFELINE_ADAPTER_A;
    BuildProfileSetForTest(p);
    // A full login is configured here, so its absence from the request comes from the device type
    // and not from empty fields.
    std::snprintf(ExpM_Cfg.UserName, sizeof ExpM_Cfg.UserName, "%s", "admin");
    std::snprintf(ExpM_Cfg.PassWord, sizeof ExpM_Cfg.PassWord, "%s", "s3cret");
    char mac[32] = "", boot[128] = "", img[128] = "";
    GetCfgFileMacStr(mac);
    // The second argument selects the version: 0 for the one sent as bootvar, 1 for the one sent
    // as imgvar.
    GetVerShowStr(boot, 0, sizeof boot);
    GetVerShowStr(img, 1, sizeof img);
    HttpPeer peer({{{Ok("x")}}});
    std::vector<char> ram(64);
    EXPECT_EQ(Get(peer, ram), 1);
    // Put back before the first ASSERT, because a failing ASSERT leaves the function at once and
    // later tests would then run with the gateway's profile.
    BuildProfileResetForTest();
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], std::string("GET /extra/MLO.bin HTTP/1.1\r\n"
                                              "User-Agent: Tervalo-Corvane Gateway\r\n"
                                              "Host: 127.0.0.1\r\n"
                                              "Connection: Keep-Alive\r\n"
                                              "macaddr: ") +
                                      mac + "\r\nbootvar: " + boot + "\r\nimgvar: " + img +
                                      (InBoot == 5768 ? "\r\nstage: BOOT" : "\r\nstage: IMG") + "\r\n\r\n");
}

// Each row plays one answer and gives the result, the stored body and a log text. The pieces and
// pauses place the boundaries between receives: a head split inside "Content-Length", a body that
// starts with a single byte, or head and body together.
TEST_F(Httpc, FileOutcomes)
{
    const std::string body100(100, 'b');
    std::string big(100000, '\0');
    // The i / 251 term shifts the pattern as it goes on, so blocks stored in the wrong order do
    // not compare equal.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const struct {
        const char *what;
        HttpPeer::Answer answer;
        // The bytes stored, or -1. A missing length gives 0 and not an error, while a body that
        // ends at 50 of 100 bytes gives -1. A length of 100001 is refused against the buffer of
        // 100000, and 99999999999 already fails as a number, since it does not fit 32 bits.
        int result;
        // An empty log text is not looked for, and the body is compared only when the result is
        // above 0.
        std::string body, log;
    } cases[] = {
        {"head and body in one receive", {{Ok(body100)}}, 100, body100, "HttpCOpen piggy-back length 100\n"},
        {"lower-case length", {{Ok("abc", "Content-length")}}, 3, "abc", ""},
        {"head in two pieces", {{"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 3\r\n\r\nxyz"}, 30}, 3, "xyz", ""},
        {"body in many pieces",
         {{head, big.substr(0, 1), big.substr(1, 50000), big.substr(50001)}, 5},
         100000,
         big,
         ""},
        {"status 404",
         {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
         -1,
         "",
         "HttpCOpen receive error response 404\n"},
        {"status line of another version", {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, 2, "ok", ""},
        {"no length", {{"HTTP/1.1 200 OK\r\n\r\nwhatever"}}, 0, "", ""},
        {"closed after half",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body100.substr(0, 50)}},
         -1,
         "",
         ""},
        {"head never ends",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"}},
         -1,
         "",
         "HttpCOpen: AbnfDecode error\n"},
        {"length above the buffer",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n"}},
         -1,
         "",
         "is above the buffer"},
        {"length that is no number",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"}},
         -1,
         "",
         "HttpCOpen: AbnfDecode error\n"},
        {"a chunked answer",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
         -1,
         "",
         "HttpCOpen: the server's chunked answer is not supported\n"},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so a message from an earlier answer cannot satisfy a later one.
        LogCapture::Clear();
        HttpPeer peer({c.answer});
        std::vector<char> ram(100000);
        const int n = Get(peer, ram);
        EXPECT_EQ(n, c.result) << c.what;
        if (n > 0) {
            EXPECT_EQ(std::string(ram.data(), static_cast<size_t>(n)), c.body) << c.what;
        }
        if (!c.log.empty()) {
            EXPECT_NE(LogCapture::Text().find(c.log), std::string::npos) << c.what << "\n"
                                                                         << LogCapture::Text();
        }
        // Stays 0 even for the rows that fail: the server was reached, and only a failed
        // connection may set the flag.
        EXPECT_EQ(connect_, 0) << c.what;
    }
}

TEST_F(Httpc, RefusedConnectionSetsTheFlag)
{
    // Nothing listens on this port, so the connect is refused at once and no timeout is involved.
    const uint16_t port = FreeLoopbackPort(SOCK_STREAM);
    std::vector<char> ram(16);
    connect_ = 0;
    EXPECT_EQ(HTTPGetFile("127.0.0.1", kLoop, port, "x", ram.data(), &connect_, ram.size()), -1);
    EXPECT_EQ(connect_, 0xFFFF);
    EXPECT_NE(LogCapture::Text().find("HttpCOpen - connect error\n"), std::string::npos);
    // No address is no server (a connect to 0 would reach this machine).
    HttpPeer peer({{{Ok("x")}}});
    connect_ = 0;
    // The peer does listen on this port, so a client that tried address 0 would get an answer. The
    // empty request list shows that it gave up before connecting.
    EXPECT_EQ(HTTPGetFile("", 0, peer.port(), "x", ram.data(), &connect_, ram.size()), -1);
    EXPECT_EQ(connect_, 0xFFFF);
    EXPECT_TRUE(peer.requests().empty());
}

// A CR LF in the path would begin a header line of the caller's making, and a blank or tab would
// end the path early within the request line. The host is checked too, since it goes into the Host
// header.
TEST_F(Httpc, RequestTextsThatWouldSplitTheRequestAreRefused)
{
    HttpPeer peer({{{Ok("x")}}});
    std::vector<char> ram(16);
    for (const char *path : {"a\r\nX-Evil: 1", "a b", "a\tb"})
        EXPECT_EQ(Get(peer, ram, path), -1) << path;
    EXPECT_EQ(HTTPGetFile("127.0.0.1\r\nX: y", kLoop, peer.port(), "a", ram.data(), &connect_, ram.size()),
              -1);
    // One peer with one answer is enough for all four calls, because each must fail before it
    // connects.
    EXPECT_TRUE(peer.requests().empty());
}

// Checks the decision taken on the first block of an image. A file with the wrong name, or one
// that equals the kept head, gives -1. Otherwise all 1,024 bytes are stored.
TEST_F(Httpc, FirstBlockRefusesWrongNameAndUnchangedHead)
{
    std::string image(1024, '\0');
    image[3] = 2;
    image[6] = 1;
    image[7] = 0;
    image[8] = 3;
    // The name sits at offset 16 and is ended by the zero bytes already there; it is the name the
    // client quotes in its messages.
    std::memcpy(&image[16], "img_743.bin", 11);
    std::uint8_t stored[512] = {};
    // The kept head is an exact copy of the first 512 bytes, so every row that passes it to a
    // comparing mode must come out as unchanged.
    std::memcpy(stored, image.data(), 512);
    const struct {
        const char *what;
        // head goes to NeedCmpFileHead and name to NeedCmpFileName. Mode 1 compares the head of an
        // image, mode 4 the first 512 bytes and mode 3 the first 16; with mode 6 the equal head
        // does not stop the download.
        int head, name;
        const char *expect;
        // Null means that no old head is kept; there is nothing to compare with then, and the file
        // is accepted even in a comparing mode.
        const std::uint8_t *old;
        int result;
        const char *log;
    } cases[] = {
        {"name differs", 0, 1, "img_744.bin", nullptr, -1,
         "HTTPC Got img_743.bin wrong, will be img_744.bin\n"},
        {"name equal, no head kept", 1, 1, "img_743.bin", nullptr, 1024, ""},
        {"head unchanged", 1, 1, "img_743.bin", stored, -1,
         "HTTPC img_743.bin is the same as old, need not upgrade\n"},
        {"first 512 bytes unchanged", 4, 0, "exp_res.tar", stored, -1,
         "HTTPC: upgrade file exp_res.tar is the same as old, need not upgrade\n"},
        {"first 16 bytes unchanged", 3, 0, "ring", stored, -1, "is the same as old, need not upgrade\n"},
        {"no comparison", 6, 0, "", stored, 1024, ""},
    };
    for (const auto &c : cases) {
        LogCapture::Clear();
        NeedCmpFileHead = c.head;
        NeedCmpFileName = c.name;
        std::snprintf(CurUpgradeFileName, sizeof CurUpgradeFileName, "%s", c.expect);
        // The global is a pointer to non-const bytes, hence the cast.
        OldFileHeadPtr = const_cast<std::uint8_t *>(c.old);
        HttpPeer peer({{{Ok(image)}}});
        std::vector<char> ram(2048);
        EXPECT_EQ(Get(peer, ram), c.result) << c.what;
        if (c.log[0] != '\0') {
            EXPECT_NE(LogCapture::Text().find(c.log), std::string::npos) << c.what << "\n"
                                                                         << LogCapture::Text();
        }
    }
    // A changed first block of mode 4 is kept.
    stored[100] ^= 1;
    // Byte 100 was flipped just above. It lies inside the 512 bytes that mode 4 compares, so one
    // changed bit is enough for the file to be taken.
    NeedCmpFileHead = 4;
    NeedCmpFileName = 0;
    OldFileHeadPtr = stored;
    HttpPeer peer({{{Ok(image)}}});
    std::vector<char> ram(2048);
    EXPECT_EQ(Get(peer, ram), 1024);
}

// Covers the reader for short replies. It reports the bytes it stored and, unlike the file
// download, takes a body that ends early: 10 of 100 announced bytes give 10.
TEST_F(Httpc, ShortReplies)
{
    char buf[4098];
    const std::string five(5000, 'r');
    const struct {
        const char *what;
        HttpPeer::Answer answer;
        // A range, because TCP does not fix how much each read brings. The 5,000-byte reply does
        // not fit buf, so reading has to stop somewhere between 3,073 and 4,096.
        int least, most;
    } cases[] = {
        {"small", {{Ok("hello")}}, 5, 5},
        // stops after the read that passes 3,072 bytes (where the blocks
        // fall depends on how much came with the head)
        {"5,000 bytes", {{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", five}}, 3073, 4096},
        // fewer bytes than announced: the count stored
        {"short body", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}}, 10, 10},
    };
    for (const auto &c : cases) {
        HttpPeer peer({c.answer});
        const int n = HTTPCRecordURL("127.0.0.1", 0, peer.port(), "key?x=1", buf);
        EXPECT_GE(n, c.least) << c.what;
        EXPECT_LE(n, c.most) << c.what;
        ASSERT_EQ(peer.requests().size(), 1u);
        // The caller's text has no leading slash; the client puts it in front, and the query part
        // goes through unchanged. rfind with position 0 tests only the start of the request.
        EXPECT_EQ(peer.requests()[0].rfind("GET /key?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u);
    }
    // Names wait for the name service; without it they fail.
    EXPECT_EQ(HTTPCRecordURL("server.test", 0, 80, "k", buf), -1);
    EXPECT_NE(LogCapture::Text().find("HTTPC: URL resolve server.test fail\n"), std::string::npos);
    // This lookup reports success but delivers the address 0. The client must take that as a
    // failure too, with a message of its own.
    gHttpcHooks.resolvGetHostByName = [](const char *, uint32_t *addr) {
        *addr = 0;
        return 0;
    };
    EXPECT_EQ(HTTPCRecordURL("zero.test", 0, 80, "k", buf), -1);
    EXPECT_NE(LogCapture::Text().find("HTTPC: resolve zero.test fail -- 0.0.0.0\n"), std::string::npos);
}

TEST_F(Httpc, RepliesToAFileAndToText)
{
    std::string pb(20000, '\0');
    for (size_t i = 0; i < pb.size(); ++i)
        pb[i] = static_cast<char>('a' + i % 26);
    {
        HttpPeer peer({{{Ok(pb)}}});
        // The reply of 20,000 bytes is larger than this 8,192-byte buffer, so it can only reach
        // the file in several rounds.
        std::vector<char> ram(8192);
        EXPECT_EQ(HTTPCPhoneBookURL("127.0.0.1", 0, peer.port(), "pb.xml", ram.data(), "/tmp/pb.xml"), 20000);
        std::ifstream f(root_.file("/tmp/pb.xml"), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        EXPECT_EQ(s.str(), pb);
    }
    {
        HttpPeer peer({{{Ok("<dir/>")}}});
        char text[16] = "<a/>";
        // Appends to the text already there and returns the 6 bytes of the reply, not the new
        // length of 10.
        EXPECT_EQ(HTTPCBSDirUrlProc("127.0.0.1", peer.port(), "d", text, sizeof text), 6);
        EXPECT_STREQ(text, "<a/><dir/>");
        HttpPeer again({{{Ok("0123456789abcdef")}}});
        // Returns the full 16 bytes of the reply although fewer fit. text holds 10 characters and
        // has 16 bytes, which leaves room for 5 more and the terminator.
        EXPECT_EQ(HTTPCBSDirUrlProc("127.0.0.1", again.port(), "d", text, sizeof text), 16);
        EXPECT_STREQ(text, "<a/><dir/>01234"); // bounded by the caller's text
    }
    // A reply cut short keeps nothing: the previous phone book stays, no
    // directory text is added.
    {
        // Sends 9,000 of the 20,000 announced bytes, more than the buffer holds. The cut therefore
        // comes when part of the reply may already have been written out, and the phone book from
        // the first block must still be intact.
        HttpPeer peer({{{"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + pb.substr(0, 9000)}}});
        std::vector<char> ram(8192);
        EXPECT_EQ(HTTPCPhoneBookURL("127.0.0.1", 0, peer.port(), "pb.xml", ram.data(), "/tmp/pb.xml"), -1);
        std::ifstream f(root_.file("/tmp/pb.xml"), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        EXPECT_EQ(s.str(), pb);
        // The temporary file must be gone as well after a failure.
        EXPECT_FALSE(std::filesystem::exists(root_.file("/tmp/pb.xml.part")));
        HttpPeer dir({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<cut"}}});
        char text[16] = "<a/>";
        // A directory reply that is cut short gives 0, where the phone book gives -1; the caller's
        // text keeps its old content.
        EXPECT_EQ(HTTPCBSDirUrlProc("127.0.0.1", dir.port(), "d", text, sizeof text), 0);
        EXPECT_STREQ(text, "<a/>");
    }
}

// The font is more than twice the size of the buffer (300,000 against 139,264 bytes), so it has to
// be written while it is still being received. No length is compiled into this test: the
// Content-Length of the reply sets the end.
TEST_F(Httpc, FontIsWrittenInParts)
{
    std::string font(300000, '\0');
    for (size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<char>(i % 253);
    HttpPeer peer({{{Ok(font)}}});
    std::vector<char> ram(131072 + 8192);
    EXPECT_EQ(HTTPGetUnifontFile("127.0.0.1", kLoop, peer.port(), "unifont.ttf", ram.data(), &connect_),
              300000);
    std::ifstream f(root_.file("/zvfs/unifont.ttf"), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // Compared inside EXPECT_TRUE, so a failure does not print both fonts.
    EXPECT_TRUE(s.str() == font);
    EXPECT_NE(LogCapture::Text().find("HTTPC: Write unifont.ttf Sucessed!!!\n"), std::string::npos);
}

// A server that trickles (a byte each 150 ms, each read well within its own
// wait) is cut off at the download's bound.
TEST_F(Httpc, ATricklingServerFailsAtTheBound)
{
    DownloadBoundsSetForTest(800, 800);
    std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n"};
    // 40 pieces with 150 ms before each make 6 s in all, far beyond the 800 ms allowed.
    for (int i = 0; i < 40; ++i)
        pieces.push_back("x");
    HttpPeer peer({{pieces, 150}});
    std::vector<char> ram(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(peer, ram), -1);
    // Measured before the peer is destroyed. The peer plays its remaining pieces to the end even
    // after the client has gone, so its destructor takes longer than the call under test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(LogCapture::Text().find("HttpCRead: the download took longer than its bound, aborted\n"),
              std::string::npos);
    // The bounds are global; left at 800 ms they would also stop the downloads of later tests.
    DownloadBoundsSetForTest(0, 0);
}

// Feeds complete and broken heads straight to the parser, without a connection. A length counts
// only where the header name starts a line, so "X: Content-Length: 5" gives none, and the names
// are matched without regard to case.
TEST(HttpcHead, Parse)
{
    const struct {
        // A std::string because one row has a NUL byte inside a header. That row states its length
        // of 41, since building from the literal alone would stop at the NUL.
        std::string text;
        int status;
        // 32 bits wide: 4294967296 is 2 to the power of 32, one more than fits, so it is reported
        // as bad with a length of 0.
        uint32_t len;
        // The two are independent. A bad length leaves the head complete, while a head without its
        // final empty line is incomplete and gives length 0, even though a Content-Length of 3 was
        // there.
        bool complete, bad;
        size_t tail; // body bytes after the head
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, 12, true, false, 0},
        {"HTTP/1.1   204\r\n\r\n", 204, 0, true, false, 0},
        {"HTTP/1.0 404 Not Found\r\ncontent-length:7\r\n\r\nx", 404, 7, true, false, 1},
        {"ICY 200 OK\r\nX: Content-Length: 5\r\n\r\n", 200, 0, true, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", 200, 0, true, true, 0},
        // Two lengths: the same twice stands; a bad or another second one leaves none.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 200, 5, true, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: x5\r\n\r\n", 200, 0, true, true, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 200, 0, true, true, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: x5\r\nContent-Length: 5\r\n\r\n", 200, 0, true, true, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 200, 0, false, false, 0},
        {"garbage", -1, 0, false, false, 0},
        {"HTTP/1.1 abc\r\n\r\n", -1, 0, true, false, 0},
        {std::string("HTTP/1.1 200\r\nA: \0\r\nContent-Length: 1\r\n\r\n", 41), 200, 1, true, false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\ntransfer-encoding: Chunked\r\n\r\n", 200, 9, true, false,
         0},
    };
    for (const auto &c : cases) {
        const HttpcHead h = HttpcParseHead(c.text.data(), c.text.size());
        EXPECT_EQ(h.status, c.status) << c.text;
        EXPECT_EQ(h.contentLen, c.len) << c.text;
        EXPECT_EQ(h.complete, c.complete) << c.text;
        EXPECT_EQ(h.badLength, c.bad) << c.text;
        // The expected value comes from the row's own text. Searching for "hunked" matches both
        // spellings of the first letter, so the table needs no column for it.
        EXPECT_EQ(h.chunked, c.text.find("hunked") != std::string::npos) << c.text;
        if (c.complete) {
            // The body begins right after the empty line. In the 404 row one byte follows the
            // head, so the offset is the text's size less 1.
            EXPECT_EQ(h.bodyOffset, c.text.size() - c.tail) << c.text;
        }
    }
}

} // namespace
