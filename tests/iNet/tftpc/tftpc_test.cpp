// The TFTP client against scripted servers on loopback.
#include "iNet/tftpc/tftpc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

// Checks a TFTP client by running it in the test thread while a scripted server answers from a
// second thread through a UDP socket bound to loopback. The server records the request first and
// then each reply it waits for, so a test can compare the client's return value, the bytes it
// delivered, its log text and what it put on the wire. The record is shared between the two
// threads without a lock, so a test joins the server thread before reading it. The last test calls
// the packet builders directly and needs no server.
struct Udp {
    int fd;
    uint16_t port = 0;
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back. No fixed port can then collide with another process.
    Udp()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    // One datagram within `ms`, or empty.
    std::string Recv(sockaddr_in *from, int ms = 1000)
    {
        // The bounded wait keeps a script from blocking for good on a silent client, which would
        // also hang the join. A timeout, a receive error and a zero-length datagram all come back
        // as the empty string.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        char b[2048];
        socklen_t n = sizeof *from;
        const ssize_t r = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr *>(from), &n);
        return r > 0 ? std::string(b, static_cast<size_t>(r)) : std::string();
    }
    void Send(const std::string &d, const sockaddr_in &to)
    {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
};

// Builds a DATA packet: opcode 3, then the block number with its high byte first, so block 258
// becomes the bytes 1 and 2. The braced list keeps the leading zero byte, which a C string literal
// would end at.
std::string Data(int block, const std::string &payload)
{
    return std::string{'\0', '\3', static_cast<char>(block >> 8), static_cast<char>(block)} + payload;
}
std::string Ack(int block)
{
    return std::string{'\0', '\4', static_cast<char>(block >> 8), static_cast<char>(block)};
}

// Serves `file` in 512-byte blocks, each answered by its ACK; `extra` runs
// before each block is sent (to add stray datagrams).
struct Server {
    Udp udp;
    std::vector<std::string> got; // every datagram the client sent
    std::thread t;
    // Starts the thread and waits up to a second for the request, which becomes got[0]; without
    // one the script never runs and got stays empty. The function object is copied into the
    // thread, but whatever it captured by reference must live until the join.
    void Run(std::function<void(Server &, const sockaddr_in &)> script)
    {
        t = std::thread([this, script] {
            sockaddr_in client{};
            const std::string rrq = udp.Recv(&client);
            if (rrq.empty())
                return;
            got.push_back(rrq);
            script(*this, client);
        });
    }
    // Sends blocks numbered from 1 and waits for one reply after each, without checking what it
    // says. A payload under 512 bytes ends the transfer, so a file that is an exact multiple needs
    // an empty last block: 1024 bytes go out as 512, 512 and 0.
    void Serve(const std::string &file, const sockaddr_in &client,
               std::function<void(int block)> before = nullptr)
    {
        for (size_t off = 0, block = 1;; off += 512, ++block) {
            const std::string part = file.substr(std::min(off, file.size()), 512);
            if (before)
                before(static_cast<int>(block));
            udp.Send(Data(static_cast<int>(block), part), client);
            sockaddr_in from{};
            const std::string a = udp.Recv(&from);
            // A timeout is recorded too, as an empty string, so got then ends with an entry that
            // is no packet.
            got.push_back(a);
            if (a.empty() || part.size() < 512)
                return;
        }
    }
    // Joining in the destructor body keeps the socket and got alive until the script has finished,
    // since members are destroyed only afterwards. It also covers tests that leave without
    // joining.
    ~Server()
    {
        if (t.joinable())
            t.join();
    }
};

// Puts the client's global settings into a known state before each test, because they outlive the
// fixture object and some tests change them.
class Tftpc : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        LogCapture::Clear();
        // With both switches at 0 the first block is not judged by its content.
        // FirstBlockJudgement leaves them set, so they must be cleared here.
        NeedCmpFileHead = 0;
        NeedCmpFileName = 0;
        CurUpgradeFileName[0] = '\0';
        OldFileHeadPtr = nullptr;
        datasize = 512;
        // Shorter waits let the silent-server case finish quickly; TearDown puts the longer values
        // back.
        TftpcWaitMs[0] = 300;
        TftpcWaitMs[1] = 1000;
        BoardRebootResetForTest();
    }
    void TearDown() override
    {
        TftpcWaitMs[0] = 2000;
        TftpcWaitMs[1] = 18000;
    }
    // Downloads into ram_ with its full 200000 bytes as the limit. The result is the byte count,
    // or a negative number on failure.
    int Get(Server &s, const char *file = "MLO.bin")
    {
        return boot_tftp_url("127.0.0.1", s.udp.port, ram_.data(), file, ram_.size());
    }
    static std::string File(size_t n)
    {
        std::string f(n, '\0');
        // i * 13 alone repeats every 256 bytes, which would make all 512-byte blocks identical.
        // Adding i / 509 tells neighbours apart: byte 0 is 0 and byte 512 is 1, so a repeated or
        // misplaced block shows in the comparison.
        for (size_t i = 0; i < n; ++i)
            f[i] = static_cast<char>(i * 13 + i / 509);
        return f;
    }
    std::vector<char> ram_ = std::vector<char>(200000);
    TempDevRoot root_{"ztf", {"/tmp", "/zvfs"}};
};

// 1024 bytes fill two blocks exactly, so a third, empty one has to close the transfer. That gives
// four records: the request and three ACKs.
TEST_F(Tftpc, RequestBlocksAndTheFinalAck)
{
    const std::string file = File(1024);
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) { me.Serve(file, c); });
    EXPECT_EQ(Get(s), 1024);
    s.t.join();
    ASSERT_EQ(s.got.size(), 4u);
    // The explicit length is needed because the literal holds zero bytes: 2 for the opcode, 7 + 1
    // for the name and 5 + 1 for the mode make 16.
    EXPECT_EQ(s.got[0], std::string("\0\1MLO.bin\0octet\0", 16));
    EXPECT_EQ(s.got[1], Ack(1));
    EXPECT_EQ(s.got[2], Ack(2));
    EXPECT_EQ(s.got[3], Ack(3)); // the 4-byte DATA packet's final ACK
    EXPECT_EQ(std::string(ram_.data(), 1024), file);
}

// Disturbs a three-block transfer (512, 512 and 276 bytes) just before block 2. The download must
// still complete with the right content.
TEST_F(Tftpc, RepeatedForeignAndOversizedDatagrams)
{
    const std::string file = File(1300);
    Udp stranger;
    std::string strangerGot;
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) {
        me.Serve(file, c, [&](int block) {
            if (block == 2) {
                me.udp.Send(Data(1, file.substr(0, 512)), c); // resent after a "lost" ACK
                sockaddr_in f{};
                // The answer to the repeat is taken here and becomes got[2]. Left in the queue, it
                // would be read by Serve as the reply to block 2 and shift every later record by
                // one.
                me.got.push_back(me.udp.Recv(&f));
                // The number is the one the client waits for and the payload is short, so only the
                // sender's port gives it away. If taken, it would end the file after 513 bytes.
                stranger.Send(Data(2, "x"), c);                  // another transfer id
                me.udp.Send(Data(9, std::string(1100, 'z')), c); // no block of this transfer
            }
        });
        sockaddr_in f{};
        strangerGot = stranger.Recv(&f, 1000);
    });
    EXPECT_EQ(Get(s), 1300);
    s.t.join();
    EXPECT_EQ(std::string(ram_.data(), 1300), file);
    EXPECT_EQ(s.got[2], Ack(1)); // the repeat acknowledged again
    EXPECT_EQ(strangerGot, std::string("\0\5\0\5Bad/Unknown TID\0", 20));
    EXPECT_NE(LogCapture::Text().find("TFTPC: Error recieving file (data from invalid tid)\n"),
              std::string::npos);
}

// Tells the failure results apart: error code 1 gives -2, another error code or an unknown opcode
// gives -1, and silence gives -3. The inner scopes finish each server before the next one starts.
TEST_F(Tftpc, ErrorsAndSilence)
{
    {
        Server s;
        s.Run([](Server &me, const sockaddr_in &c) {
            me.udp.Send(std::string("\0\5\0\1File not found\0", 19), c);
        });
        EXPECT_EQ(Get(s), -2);
        EXPECT_NE(LogCapture::Text().find("TFTPC: No such File :MLO.bin\n"), std::string::npos);
    }
    {
        Server s;
        s.Run([](Server &me, const sockaddr_in &c) {
            me.udp.Send(std::string("\0\5\0\2Access violation\0", 21), c);
        });
        EXPECT_EQ(Get(s), -1);
    }
    {
        Server s;
        s.Run([](Server &me, const sockaddr_in &c) {
            // The escape is octal, so the opcode is 9, which TFTP does not define. The client has
            // to answer with error code 4 as well as give up.
            me.udp.Send(std::string("\0\11\0\0", 4), c);
            sockaddr_in f{};
            me.got.push_back(me.udp.Recv(&f));
        });
        EXPECT_EQ(Get(s), -1);
        s.t.join();
        EXPECT_EQ(s.got[1], std::string("\0\5\0\4Illegal operation\0", 22));
    }
    {
        Server s; // takes the request, says nothing
        s.Run([](Server &, const sockaddr_in &) {});
        EXPECT_EQ(Get(s), -3);
        EXPECT_NE(LogCapture::Text().find("TFTPC: Data recieve Timeout. Aborting transfer\n"),
                  std::string::npos);
    }
}

// Covers the two checks made on the first block: the name stored at offset 16 against
// CurUpgradeFileName, and the two bytes at offset 4 against CfgCheckSum. A rejected file gives -1,
// an accepted one its full length.
TEST_F(Tftpc, FirstBlockJudgement)
{
    std::string img(600, '\0');
    std::memcpy(&img[16], "img_744.bin", 11);
    // Read high byte first, these two bytes are 0x1234, so a CfgCheckSum of 0x1234 counts as the
    // same file and 0x1235 as a new one.
    img[4] = 0x12;
    img[5] = 0x34;
    const struct {
        int head, name;
        const char *expect;
        uint16_t sum;
        size_t len;
        int result;
        const char *log;
    } cases[] = {
        {0, 1, "MLO.bin", 0, 600, -1, "TFTPC Got img_744.bin wrong, will be MLO.bin\n"},
        {2, 0, "", 0x1234, 600, -1, "TFTPC Got cfg file is the same as old, need not upgrade\n"},
        {2, 0, "", 0x1235, 600, 600, "TFTPC Ready to UPdate Cfg file...\n"},
        // A file shorter than a block is judged as a whole.
        {2, 0, "", 0x1234, 23, -1, "TFTPC Got cfg file is the same as old, need not upgrade\n"},
        {0, 0, "", 0, 600, 600, ""},
    };
    for (const auto &c : cases) {
        LogCapture::Clear();
        NeedCmpFileHead = c.head;
        NeedCmpFileName = c.name;
        std::snprintf(CurUpgradeFileName, sizeof CurUpgradeFileName, "%s", c.expect);
        CfgCheckSum = c.sum;
        const std::string file = img.substr(0, c.len);
        Server s;
        s.Run([&](Server &me, const sockaddr_in &cl) { me.Serve(file, cl); });
        EXPECT_EQ(Get(s), c.result) << c.log;
        // The accepted plain download names no log line, and searching for an empty string would
        // succeed whatever was logged.
        if (c.log[0] != '\0') {
            EXPECT_NE(LogCapture::Text().find(c.log), std::string::npos) << LogCapture::Text();
        }
    }
}

// The lengths sit around the block size. An empty file is a single empty block 1, while 1536 bytes
// need three full blocks and an empty block 4, which is what len / 512 + 1 yields.
TEST_F(Tftpc, AFileOfAnyLengthIsTaken)
{
    for (const size_t len : {0u, 23u, 507u, 512u, 1536u}) {
        const std::string file = File(len);
        Server s;
        s.Run([&](Server &me, const sockaddr_in &c) { me.Serve(file, c); });
        EXPECT_EQ(Get(s), static_cast<int>(len));
        s.t.join();
        EXPECT_EQ(std::string(ram_.data(), len), file) << len;
        EXPECT_EQ(s.got.back(), Ack(static_cast<int>(len / 512 + 1))) << len; // the final ACK
    }
}

// Servers that lie about the file: only the expected block is taken, and only
// a short expected block ends the file.
TEST_F(Tftpc, MissingWrongAndOversizedBlocksFail)
{
    const std::string file = File(8192);
    // Block numbers start at 1, so part(4, 100) is the 100 bytes from offset 1536. Being short, it
    // would end the file if it were taken.
    const auto part = [&](int block, size_t n = 512) { return file.substr((block - 1) * 512u, n); };
    const struct {
        const char *what;
        std::vector<std::string> sent; // each answered by whatever the client sends
        std::string error;             // what the client says to the server at the end
    } cases[] = {
        {"block 2 skipped", {Data(1, part(1)), Data(3, part(3)), Data(4, part(4, 100))}, ""},
        {"a short packet with a wrong number", {Data(1, part(1)), Data(2, part(2)), Data(7, "end")}, ""},
        {"a first block over 512 bytes",
         {Data(1, file.substr(0, 1024))},
         std::string("\0\5\0\4Illegal operation\0", 22)},
        {"a later block over 512 bytes",
         {Data(1, part(1)), Data(2, file.substr(512, 600))},
         std::string("\0\5\0\4Illegal operation\0", 22)},
    };
    for (const auto &c : cases) {
        Server s;
        std::string last;
        s.Run([&](Server &me, const sockaddr_in &cl) {
            for (const std::string &d : c.sent) {
                me.udp.Send(d, cl);
                sockaddr_in f{};
                last = me.udp.Recv(&f, 200);
                // Silence is left out of the record, so got[i] lines up with Ack(i) in the final
                // loop.
                if (!last.empty())
                    me.got.push_back(last);
            }
        });
        const int r = Get(s);
        // Besides making got readable, this join is needed because last is declared after the
        // server and would be destroyed before the server's own join.
        s.t.join();
        EXPECT_LT(r, 0) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(s.got.back(), c.error) << c.what;
        }
        // No ACK ever went out for a block that was not taken.
        for (size_t i = 1; i < s.got.size(); ++i)
            EXPECT_TRUE(s.got[i] == Ack(static_cast<int>(i)) || s.got[i] == c.error) << c.what << " " << i;
    }
}

// Blocks that trickle (each well within the wait) are cut off at the
// download's bound.
TEST_F(Tftpc, ATricklingServerFailsAtTheBound)
{
    // The file takes sixteen full blocks and an empty one, so at 150 ms each it needs at least
    // 2550 ms, well past this bound. No single gap reaches the 300 ms wait, so only the overall
    // bound can stop it.
    DownloadBoundsSetForTest(800, 800);
    const std::string file = File(8192);
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) {
        me.Serve(file, c, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(s), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(LogCapture::Text().find("TFTPC: the file did not arrive within 0 s, transfer aborted\n"),
              std::string::npos);
    // TearDown does not touch the bounds, so they are set back here. The checks above are EXPECTs,
    // so this line is reached even when one fails.
    DownloadBoundsSetForTest(0, 0);
}

// Two blocks make 1024 bytes and fit, but the third would bring the total to 1536, above the limit
// of 1500. ram_ itself is larger than the limit passed in.
TEST_F(Tftpc, FileAboveTheBufferStopsBeforeItIsPassed)
{
    const std::string file = File(2000);
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) { me.Serve(file, c); });
    EXPECT_EQ(boot_tftp_url("127.0.0.1", s.udp.port, ram_.data(), "MLO.bin", 1500), -1);
}

// The font takes 22530 blocks, the last with 188 bytes, so the high byte of the block number is
// exercised too. The written file is compared, since that is where the font has to end up.
TEST_F(Tftpc, FontGoesToFlashInParts)
{
    const std::string font = File(11 * 1024 * 1024 + 700);
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) { me.Serve(font, c); });
    EXPECT_EQ(Unifont_tftp_url("127.0.0.1", s.udp.port, reinterpret_cast<char *>(ImageBuffer), "unifont.ttf"),
              static_cast<int>(font.size()));
    s.t.join();
    std::ifstream f(root_.file("/zvfs/unifont.ttf"), std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    // A plain boolean check keeps a mismatch from printing both 11 MB strings.
    EXPECT_TRUE(got.str() == font);
}

// On Linux /dev/full can be opened, but writes to it fail for lack of space. The transfer itself
// goes normally, so the -1 comes from storing the file.
TEST_F(Tftpc, FontThatCannotBeWrittenFails)
{
    // A full flash: the download is no success, whatever arrived.
    std::filesystem::create_symlink("/dev/full", root_.file("/zvfs/unifont.ttf"));
    const std::string font = File(1000);
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) { me.Serve(font, c); });
    EXPECT_EQ(Unifont_tftp_url("127.0.0.1", s.udp.port, reinterpret_cast<char *>(ImageBuffer), "unifont.ttf"),
              -1);
    s.t.join();
    EXPECT_NE(LogCapture::Text().find("TFTPC: Write unifont.ttf fail!!!\n"), std::string::npos)
        << LogCapture::Text();
}

// Here the client uploads: operation 2 sends a write request, and the script plays the receiving
// side and collects the payloads.
TEST_F(Tftpc, SendDirectionWritesTheLocalFile)
{
    const std::string file = File(1300);
    std::ofstream(root_.file("/tmp/up.bin"), std::ios::binary) << file;
    std::string received;
    Server s;
    s.Run([&](Server &me, const sockaddr_in &c) {
        // A write request is accepted with an ACK for block 0, after which the client may send
        // block 1.
        me.udp.Send(Ack(0), c);
        for (int block = 1;;) {
            sockaddr_in from{};
            const std::string d = me.udp.Recv(&from);
            if (d.size() < 4 || d[1] != 3)
                return;
            // A block the client sent again (its time-out ran out on a
            // loaded machine) is acknowledged again, not kept twice.
            const int n = (static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]);
            // The ACK goes out before the number is compared, so a repeat is answered and the last
            // block is confirmed before the script returns.
            me.udp.Send(Ack(n), c);
            if (n != block)
                continue;
            received += d.substr(4);
            // A full packet is 4 header bytes plus 512 of data. The 1300 bytes arrive as packets
            // of 516, 516 and 280, and the last one ends the loop.
            if (d.size() < 516)
                return;
            ++block;
        }
    });
    EXPECT_EQ(tftp_main("127.0.0.1", s.udp.port, nullptr, "/tmp/up.bin", 0, 2), 1300);
    s.t.join();
    EXPECT_EQ(s.got[0], std::string("\0\2/tmp/up.bin\0octet\0", 20));
    EXPECT_EQ(received, file);
}

// The builders return the packet length with the final zero byte counted. A 60-character name
// needs 2 + 61 + 6 = 69 bytes, more than the 64 available, and must give -1.
TEST(TftpPackets, RequestAndError)
{
    char b[64];
    EXPECT_EQ(req_packet(1, "a/b.bin", "octet", b, sizeof b), 16);
    EXPECT_EQ(std::string(b, 16), std::string("\0\1a/b.bin\0octet\0", 16));
    EXPECT_EQ(req_packet(1, std::string(60, 'x').c_str(), "octet", b, sizeof b), -1);
    EXPECT_EQ(err_packet(4, err_msg[4], b, sizeof b), 27);
    EXPECT_EQ(std::string(b, 27), std::string("\0\5\0\4Illegal TFTP operation\0", 27));
}

} // namespace
