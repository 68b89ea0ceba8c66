// The FTP client against scripted servers on loopback.
#include "iNet/ftpc/ftpc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

// Binds to port 0, so the kernel picks a free port and getsockname reads it back into *port. No
// test depends on a fixed port number. The caller owns the returned descriptor and must close it.
int Listen(uint16_t *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // Once this returns, the kernel completes connections by itself, so the client may connect
    // before the server side reaches Accept.
    listen(fd, 2);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// Bounded by ms, so a client that never connects gives -1 instead of blocking the server thread,
// and with it the join in ~Server.
int Accept(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0 ? accept(fd, nullptr, nullptr) : -1;
}

// One control connection, driven by the test's script.
struct Session {
    int fd;
    std::vector<std::string> commands;
    // MSG_NOSIGNAL because the client may already have closed: the send then fails quietly instead
    // of raising SIGPIPE, which would end the whole test program.
    void Say(const std::string &text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // The next command line without its CR LF ("" when the client is gone).
    std::string Next()
    {
        std::string line;
        char c;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // A timeout, a close or an error hands back whatever was gathered so far. Such an
            // unfinished line is not added to commands, so the recorded list holds only lines that
            // ended in LF.
            if (poll(&p, 1, 2000) <= 0 || recv(fd, &c, 1, 0) <= 0)
                return line;
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        commands.push_back(line);
        return line;
    }
    // Answers the login and TYPE I, then PASV with a data listener: its fd.
    int Pasv(const char *address = "192,0,2,5")
    {
        uint16_t port = 0;
        const int l = Listen(&port);
        // Consumes one command without looking at it; the script has to call this when PASV is
        // due.
        Next();
        // The port goes out as two decimal bytes, high one first: 5001 becomes 19,137, since 19 *
        // 256 + 137 = 5001. The listener is on loopback whatever address is announced, so with the
        // default 192,0,2,5 a client that believed the address would not reach it.
        Say("227 Entering Passive Mode (" + std::string(address) + "," + std::to_string(port >> 8) + "," +
            std::to_string(port & 0xFF) + ")\r\n");
        return l;
    }
    // Answers three commands in a row, the 331 being what makes the client send a password as its
    // second. The script must have sent its 220 greeting first.
    void Login()
    {
        Next();
        Say("331 password please\r\n");
        Next();
        Say("230 in\r\n");
        Next();
        Say("200 binary\r\n");
    }
};

// Runs one script on its own thread for one control connection. The thread uses this object
// through its captured pointer, so the object must stay in place until the join. A test that reads
// commands must join t first.
struct Server {
    int listener;
    uint16_t port = 0;
    std::thread t;
    std::vector<std::string> commands;
    explicit Server(std::function<void(Session &)> script)
    {
        // Listening starts before the thread does, so port is valid as soon as the constructor
        // returns.
        listener = Listen(&port);
        t = std::thread([this, script] {
            const int c = Accept(listener);
            if (c < 0)
                return;
            Session s{c, {}};
            script(s);
            // Copied only after the script has ended; the join is what makes the list visible to
            // the test's thread.
            commands = s.commands;
            close(c);
        });
    }
    ~Server()
    {
        // Some tests have joined already to read the commands, and joining a second time would
        // throw.
        if (t.joinable())
            t.join();
        close(listener);
    }
};

// Takes over the listener and closes it even when nobody connects. Closing the data connection is
// how the client learns that the file has ended, as no length is sent on it.
void SendData(int listener, const std::string &data)
{
    const int d = Accept(listener);
    if (d >= 0) {
        send(d, data.data(), data.size(), MSG_NOSIGNAL);
        close(d);
    }
    close(listener);
}

class Ftpc : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        CfgStoreResetForTest();
        // Set after the configuration reset. The first test expects this name back as "USER
        // anonymous".
        std::snprintf(CfgBuffer.HTTPCUserName, sizeof CfgBuffer.HTTPCUserName, "anonymous");
        LogCapture::Clear();
        // These globals outlive a test. With the comparisons off, a payload such as 3,000 times
        // 'q' is not judged as an upgrade image.
        NeedCmpFileHead = 0;
        NeedCmpFileName = 0;
        CurUpgradeFileName[0] = '\0';
        OldFileHeadPtr = nullptr;
        ftplDebug = 0;
        FtpWaitMs = 2000;
    }
    void TearDown() override
    {
        // Both are process-wide too, so the short wait and the silent log level must not leak into
        // the tests that run next.
        ftplDebug = 7;
        FtpWaitMs = 8000;
    }
    int Get(Server &s, const char *dir = "")
    {
        // Zeroed first, so that a nonzero value afterwards can only come from this call.
        connect_ = 0;
        return FTPGetFile("127.0.0.1", 0, s.port, dir, "f.bin", buf_.data(), &connect_, buf_.size());
    }
    std::vector<char> buf_ = std::vector<char>(100000);
    uint16_t connect_ = 0;
};

TEST_F(Ftpc, PassiveDownloadGoesToTheControlPeerAndQuits)
{
    const std::string file(3000, 'q');
    Server s([&](Session &c) {
        // One greeting in three lines: "220-" continues and "220 " ends it. A client that took
        // each line for a reply of its own would be out of step for every later command.
        c.Say("220-first\r\n220-second\r\n220 b\r\n");
        c.Next();
        // A 230 straight after USER means that no password is wanted, which is why the expected
        // list has no PASS.
        c.Say("230 welcome, no password needed\r\n");
        c.Next();
        c.Say("200 binary\r\n");
        c.Next();
        c.Say("250 here\r\n");
        const int l = c.Pasv("192,0,2,5");
        c.Next();
        c.Say("150 sending\r\n");
        SendData(l, file);
        c.Say("226 done\r\n");
        c.Next();
        c.Say("221 bye\r\n");
    });
    EXPECT_EQ(Get(s, "fw"), 3000);
    s.t.join();
    EXPECT_EQ(std::string(buf_.data(), 3000), file);
    const std::vector<std::string> want = {"USER anonymous", "TYPE I",     "CWD fw",
                                           "PASV",           "RETR f.bin", "QUIT"};
    EXPECT_EQ(s.commands, want);
}

// Each row gives the replies to successive RETR commands, and their number is also the number of
// RETRs expected. 425 is tried once more and then given up, while 421 and 550 end the transfer at
// the first reply.
TEST_F(Ftpc, TransientRepliesAndRefusals)
{
    const struct {
        const char *what;
        std::vector<std::string> replies; // to each RETR
        // 0 means that ftpErrno is not checked for the row.
        int err;
        // The log prints the code in hexadecimal: 0x226 is 550.
        const char *log;
    } cases[] = {
        {"425 twice", {"425 no data\r\n", "425 no data\r\n"}, 0x880002, "attempt limit (1) exceeded"},
        {"421 at once", {"421 going down\r\n"}, 0x880003, "** IS ** fatal"},
        {"550", {"550 no such file\r\n"}, 0, "FtpXfer: response 0x00000226 - aborting transfer.\n"},
    };
    for (const auto &k : cases) {
        int retrs = 0;
        Server s([&](Session &c) {
            c.Say("220 hi\r\n");
            c.Login();
            for (const auto &r : k.replies) {
                // Every attempt starts with a new PASV, so each reply needs its own data listener.
                const int l = c.Pasv();
                c.Next();
                ++retrs;
                c.Say(r);
                close(l);
            }
        });
        ftpErrno = 0;
        EXPECT_EQ(Get(s), -1) << k.what;
        s.t.join();
        EXPECT_EQ(retrs, static_cast<int>(k.replies.size())) << k.what;
        if (k.err != 0) {
            EXPECT_EQ(ftpErrno, k.err) << k.what;
        }
        EXPECT_NE(LogCapture::Text().find(k.log), std::string::npos) << k.what << "\n" << LogCapture::Text();
    }
}

// All 700 bytes arrive before the 426, and the result must still be -1: a complete-looking data
// stream does not count without a good closing reply.
TEST_F(Ftpc, FinalReplyDecides)
{
    Server s([&](Session &c) {
        c.Say("220 hi\r\n");
        c.Login();
        const int l = c.Pasv();
        c.Next();
        c.Say("150 sending\r\n");
        SendData(l, std::string(700, 'x'));
        c.Say("426 connection closed; transfer aborted\r\n");
        c.Next();
    });
    EXPECT_EQ(Get(s), -1);
    EXPECT_NE(LogCapture::Text().find("RTOS_Upgrade: FTP Get File f.bin, Get Replay Fail!!!\n"),
              std::string::npos);
}

// With PASV refused by 502 and PORT by 500, the one data address left is the default, the client's
// own control port. The client must therefore accept a connection there while its control
// connection is still in use.
TEST_F(Ftpc, ActiveModeFallsBackToTheControlPort)
{
    const std::string file(2000, 'a');
    uint16_t clientCtrlPort = 0, dataFrom = 0;
    Server s([&](Session &c) {
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        getpeername(c.fd, reinterpret_cast<sockaddr *>(&peer), &n);
        // The client's port as the server sees it, noted now because the data connection below is
        // made to it.
        clientCtrlPort = ntohs(peer.sin_port);
        c.Say("220 hi\r\n");
        c.Login();
        c.Next();
        c.Say("502 no passive here\r\n");
        c.Next(); // PORT
        c.Say("500 not understood\r\n");
        c.Next(); // RETR
        c.Say("150 sending\r\n");
        // The data connection to the client's control port (RFC 959's default).
        const int d = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(clientCtrlPort);
        if (connect(d, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            // Set only when the connect succeeds; otherwise it stays 0 and the comparison with
            // clientCtrlPort fails.
            dataFrom = clientCtrlPort;
            send(d, file.data(), file.size(), MSG_NOSIGNAL);
        }
        close(d);
        c.Say("226 done\r\n");
        c.Next();
        c.Say("221 bye\r\n");
    });
    EXPECT_EQ(Get(s), 2000);
    s.t.join();
    EXPECT_EQ(dataFrom, clientCtrlPort);
    ASSERT_GE(s.commands.size(), 5u);
    EXPECT_EQ(s.commands[4].rfind("PORT 127,0,0,1,", 0), 0u) << s.commands[4];
}

TEST_F(Ftpc, SilentPeerAndUnsafeCommands)
{
    FtpWaitMs = 300;
    {
        Server s([&](Session &c) {
            c.Say("220 hi\r\n");
            c.Next(); // and says nothing more
            // Keeps the connection open for 800 ms, well past the 300 ms wait, so the client meets
            // silence and not a close. Its own timeout has to end the call.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Get(s), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    }
    {
        Server s([&](Session &c) {
            c.Say("220 hi\r\n");
            c.Login();
            c.Next();
        });
        // The CR LF in the file name would end the RETR line and turn "DELE x" into a second
        // command. The call must fail, and the server must not have recorded any such line.
        connect_ = 0;
        EXPECT_EQ(
            FTPGetFile("127.0.0.1", 0, s.port, "", "f.bin\r\nDELE x", buf_.data(), &connect_, buf_.size()),
            -1);
        s.t.join();
        for (const auto &cmd : s.commands)
            EXPECT_EQ(cmd.find("DELE"), std::string::npos);
    }
    // "RETR " and 130 characters make 135 bytes, over the limit of 125. A send on descriptor -1
    // would fail as well, so the log line is what proves that the length caused the refusal.
    EXPECT_EQ(ftpCommand(-1, "RETR %s", std::string(130, 'x').c_str()), -1);
    EXPECT_NE(LogCapture::Text().find("command longer than 125 bytes refused"), std::string::npos);
}

TEST_F(Ftpc, FontStopsAtItsLength)
{
    // The font is taken to be 23,275,812 bytes: what comes after is not read.
    constexpr size_t kFont = 23275812;
    std::string font(kFont + 5000, '\0');
    // A period of 251 fits no power-of-two block size, so a block lost or written at the wrong
    // place changes the content.
    for (size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<char>(i % 251);
    TempDevRoot root("zfu", {"/zvfs"});
    Server s([&](Session &c) {
        c.Say("220 hi\r\n");
        c.Login();
        const int l = c.Pasv();
        c.Next();
        c.Say("150 sending\r\n");
        SendData(l, font);
        c.Say("226 done\r\n");
        c.Next();
        c.Say("221 bye\r\n");
    });
    connect_ = 0;
    EXPECT_EQ(FTPGetUnifontFile("127.0.0.1", 0, s.port, "", "unifont.ttf",
                                reinterpret_cast<char *>(ImageBuffer), &connect_),
              static_cast<int>(kFont));
    EXPECT_EQ(std::filesystem::file_size(root.file("/zvfs/unifont.ttf")), kFont);
    std::ifstream f(root.file("/zvfs/unifont.ttf"), std::ios::binary);
    std::string head(300000, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Compares with == inside EXPECT_TRUE, since EXPECT_EQ would print both 300,000-byte strings
    // on a failure.
    EXPECT_TRUE(head == font.substr(0, head.size()));
    EXPECT_NE(LogCapture::Text().find("FTP: Write unifont.ttf Sucessed!!!\n"), std::string::npos);
}

TEST_F(Ftpc, NoServerSetsTheConnectFlag)
{
    uint16_t port = 0;
    // Opens and closes a listener to get a port on which nothing listens, so the connect is
    // refused at once.
    close(Listen(&port));
    connect_ = 0;
    EXPECT_EQ(FTPGetFile("127.0.0.1", 0, port, "", "f.bin", buf_.data(), &connect_, buf_.size()), -1);
    // The -1 alone is shared with other failures; 0xFFFF tells the caller that no connection was
    // made.
    EXPECT_EQ(connect_, 0xFFFF);
    EXPECT_NE(LogCapture::Text().find("RTOS_Upgrade: FTP Get File f.bin, CONNECT ERROR!!!\n"),
              std::string::npos);
}

// A data connection that trickles (a byte each 150 ms) is cut off at the
// download's bound.
TEST_F(Ftpc, ATricklingServerFailsAtTheBound)
{
    DownloadBoundsSetForTest(800, 800);
    Server s([&](Session &c) {
        c.Say("220 ready\r\n");
        c.Login();
        const int l = c.Pasv("127,0,0,1");
        c.Next();
        c.Say("150 sending\r\n");
        const int d = Accept(l);
        // 40 bytes at 150 ms make 6 s, while each gap is far below the 2,000 ms wait. Only the
        // bound on the whole download can stop this. When the client gives up, send fails and the
        // loop ends early.
        for (int i = 0; i < 40 && d >= 0; ++i) {
            if (send(d, "x", 1, MSG_NOSIGNAL) <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        if (d >= 0)
            close(d);
        close(l);
        c.Say("226 done\r\n");
        c.Next();
        c.Say("221 bye\r\n");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(s), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    // The bound is logged in whole seconds, so 800 ms shows as 0 s.
    EXPECT_NE(LogCapture::Text().find("FTP: the download took longer than 0 s, aborted\n"), std::string::npos)
        << LogCapture::Text();
    // The bounds are global; left at 800 ms they would cut later downloads short.
    DownloadBoundsSetForTest(0, 0);
}

// Accepted are a 227 code and six numbers, with or without words before the bracket. Refused are
// another code, five numbers, and 256, which does not fit a byte.
TEST(FtpPasv, Parse)
{
    const struct {
        const char *text;
        int result, n5, n6;
    } cases[] = {
        {"227 Entering Passive Mode (192,0,2,5,19,137)", 0, 19, 137},
        {"227 =(1,2,3,4,0,21).", 0, 0, 21},
        {"227 no numbers", -1, 0, 0},
        {"229 (1,2,3,4,5,6)", -1, 0, 0},
        {"227 (1,2,3,4,5)", -1, 0, 0},
        {"227 (1,2,3,4,5,256)", -1, 0, 0},
    };
    for (const auto &c : cases) {
        int n5 = 0, n6 = 0;
        // The four address outputs are null: a caller that wants only the port may leave them out.
        EXPECT_EQ(ftpPasvReplyParse(c.text, nullptr, nullptr, nullptr, nullptr, &n5, &n6), c.result)
            << c.text;
        if (c.result == 0) {
            // Outputs are compared only on success, as the port they form: 19 and 137 give 5001.
            EXPECT_EQ(n5 * 256 + n6, c.n5 * 256 + c.n6) << c.text;
        }
    }
}

} // namespace
