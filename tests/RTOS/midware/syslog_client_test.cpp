// Remote syslog against a UDP receiver on loopback port 514.
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>

namespace
{

// Nets of this test program only; the system and peer tests use others.
constexpr uint32_t kServers = 0x7F003300;     // 127.0.51.0/24
// 0x7F14 is 127.20.
constexpr uint32_t kLinkServers = 0x7F143300; // 127.20.51.0/24 carries 172.20.51.0/24

// The hooks take no arguments that could carry state, so the tests steer them through these
// globals.
std::atomic<uint32_t> g_server{0};
std::atomic<int> g_level{0};
std::string g_oem = "743";

uint32_t server_ip()
{
    return g_server.load();
}
int level()
{
    return g_level.load();
}
const char *device_type()
{
    return "VY";
}
const char *oem_type()
{
    return g_oem.c_str();
}
int mac(char *buf)
{
    // The 18 bytes are 17 characters and the closing zero; the caller's buffer must have room for
    // them.
    std::snprintf(buf, 18, "00:0a:1b:2c:3d:4e");
    return 0;
}

class Receiver
{
  public:
    // The port on a free address of net (a /24), from a start taken from the
    // process id and without SO_REUSEADDR: runs of this program in other
    // build trees at the same time each hold addresses of their own.
    explicit Receiver(uint32_t net)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        unsigned start = static_cast<unsigned>(::getpid());
        for (unsigned i = 0; i < 254 && !ok_; ++i) {
            // The last octet runs from 1 to 254 and so avoids .0 and .255. A process id of 1000
            // starts at 1 + 1000 % 254 = 239, and an address in use leads on to the next one.
            ip_ = net | (1 + (start + i) % 254);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(ZV_SYSLOG_PORT);
            a.sin_addr.s_addr = htonl(ip_);
            // The loop stops at the first address that binds. If none does, for instance because
            // the user may not open a port below 1024, ok() stays false.
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
    }
    ~Receiver() { ::close(fd_); }
    bool ok() const { return ok_; }
    uint32_t ip() const { return ip_; }
    // One datagram, or nullopt-like empty with got=false after the wait.
    bool recv(std::string &out, int wait_ms = 2000)
    {
        // The wait is split into seconds and microseconds: 300 ms becomes 0 and 300000.
        timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            return false;
        // Assigning by length keeps the zero byte that closes each datagram, which the tests
        // check.
        out.assign(buf, static_cast<size_t>(n));
        return true;
    }

  private:
    int fd_ = -1;
    uint32_t ip_ = 0;
    bool ok_ = false;
};

class SyslogClient : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zv_syslog_reset();
        // The hooks and their values must be in place before process_log2server, which reads the
        // server address and builds the tag from them.
        zv_syslog_set_hooks({server_ip, level, device_type, oem_type, mac, nullptr});
        g_server = rx_.ip();
        g_level = 7;
        g_oem = "743";
        ASSERT_TRUE(rx_.ok()) << "cannot bind port 514 on 127.0.51.0/24";
        process_log2server();
        ASSERT_TRUE(zv_syslog_enabled());
    }
    void TearDown() override { zv_syslog_reset(); }

    // A member, so it is bound before SetUp asks for its address and is closed only after TearDown
    // has reset the client.
    Receiver rx_{kServers};
};

TEST_F(SyslogClient, LineIsOneDatagramWithPriorityTimeTagAndZero)
{
    zv_syslog(3, "Chn %d Off Hook", 0);
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    ASSERT_EQ(d.back(), '\0');
    // The closing zero is taken off first, so the search that follows proves there is no other
    // zero in the line.
    d.pop_back();
    EXPECT_EQ(d.find('\0'), std::string::npos);
    // The priority is 8 plus the severity, so severity 3 gives 11. A day below 10 is padded with a
    // space, not a zero.
    std::regex line(R"(<11>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] )"
                    R"(\[VY743\]\[00:0a:1b:2c:3d:4e\] : Chn 0 Off Hook)");
    EXPECT_TRUE(std::regex_match(d, line)) << d;
}

TEST_F(SyslogClient, OutsideTextIsNeverTheFormat)
{
    // The percent signs arrive as plain text because the string is an argument; "%n" in a format
    // would write to memory.
    zv_syslog(3, "%s", "INVITE sip:%s%n@x");
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    EXPECT_NE(d.find("] : INVITE sip:%s%n@x"), std::string::npos) << d;
}

// The configured level admits severities up to it; the next datagram shows
// which of the two went out.
TEST_F(SyslogClient, LevelFiltersSeverities)
{
    struct Case {
        int level, denied, admitted;
    };
    // The pairs sit right at the border: level 6 drops 7 and admits 6. The last one shows that
    // severity 8, outside the range 0 to 7, is dropped even at the highest level.
    for (Case c : {Case{6, 7, 6}, Case{0, 1, 0}, Case{3, 4, 3}, Case{7, 8, 7}}) {
        g_level = c.level;
        zv_syslog(c.denied, "denied");
        zv_syslog(c.admitted, "admitted");
        std::string d;
        ASSERT_TRUE(rx_.recv(d)) << "level " << c.level;
        EXPECT_NE(d.find("admitted"), std::string::npos) << "level " << c.level << ": " << d;
        EXPECT_EQ(d.rfind("<", 0), 0u);
        // The number between the brackets is 8 plus the severity, for example 14 for severity 6.
        EXPECT_EQ(d.substr(1, d.find('>') - 1), std::to_string(8 + c.admitted));
    }
}

TEST_F(SyslogClient, MaskDropsSeverity)
{
    // Bit n stands for severity n, so this mask, 0xF7, blocks 3 alone. The call returns the
    // previous mask.
    int old = pre_setlogmask(0xFF & ~(1 << 3));
    EXPECT_EQ(old, 0xFF);
    zv_syslog(3, "masked");
    zv_syslog(2, "open");
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    EXPECT_NE(d.find("open"), std::string::npos) << d;
    pre_setlogmask(0xFF);
}

TEST_F(SyslogClient, OverlongTextIsCutAndMarked)
{
    std::string text(5000, 'x');
    zv_syslog(3, "%s", text.c_str());
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    // A datagram holds at most 4094 characters and the closing zero.
    ASSERT_EQ(d.size(), 4095u);
    EXPECT_EQ(d.back(), '\0');
    size_t sep = d.find("] : ");
    ASSERT_NE(sep, std::string::npos);
    EXPECT_EQ(d.compare(sep + 4, 12, "[truncated] "), 0) << d.substr(0, 80);
    // The marker takes 12 characters after the 4 of the separator, so the text starts at sep + 16.
    // The first byte that is not an x must be the closing zero, with nothing after it.
    EXPECT_EQ(d.find_first_not_of('x', sep + 16), d.size() - 1);
}

TEST_F(SyslogClient, LongestTextThatFitsIsNotMarked)
{
    zv_syslog(3, "probe");
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    size_t head = d.find("] : ") + 4; // same header length for every line of this second
    // Fills the line to exactly 4094 characters. The header here is 49 long, which leaves 4045 for
    // the text.
    std::string text(4094 - head, 'y');
    zv_syslog(3, "%s", text.c_str());
    ASSERT_TRUE(rx_.recv(d));
    EXPECT_EQ(d.size(), 4095u);
    EXPECT_EQ(d.find("[truncated]"), std::string::npos);

    zv_syslog(3, "%sz", text.c_str()); // one more: cut and marked
    ASSERT_TRUE(rx_.recv(d));
    EXPECT_EQ(d.size(), 4095u);
    EXPECT_EQ(d.compare(head, 12, "[truncated] "), 0);
    // The z was the last character, so its absence shows that the cut is made at the end of the
    // text.
    EXPECT_EQ(d.find('z'), std::string::npos);
}

TEST_F(SyslogClient, ClearingTheServerStopsAndANewServerGetsAFreshTag)
{
    // Changing the value has no effect by itself; the client picks it up when process_log2server
    // runs.
    g_server = 0;
    process_log2server();
    EXPECT_FALSE(zv_syslog_enabled());
    zv_syslog(0, "after clear");
    std::string d;
    EXPECT_FALSE(rx_.recv(d, 300)) << d;

    // The first receiver still holds its address, so this one binds another in the same net.
    Receiver rx_b(kServers);
    ASSERT_TRUE(rx_b.ok());
    g_server = rx_b.ip();
    g_oem = "744";
    process_log2server();
    zv_syslog(0, "moved");
    ASSERT_TRUE(rx_b.recv(d));
    EXPECT_NE(d.find("[VY744][00:0a:1b:2c:3d:4e] : moved"), std::string::npos) << d;
    // The old server must get nothing more once the client has moved on.
    EXPECT_FALSE(rx_.recv(d, 200));
}

TEST_F(SyslogClient, SameServerAgainKeepsTheSocket)
{
    // The tag is built when the server changes, so a new OEM type alone does not show up and the
    // old 743 is still sent.
    g_oem = "999";
    process_log2server(); // unchanged server: no new tag
    zv_syslog(0, "same");
    std::string d;
    ASSERT_TRUE(rx_.recv(d));
    EXPECT_NE(d.find("[VY743]"), std::string::npos) << d;
}

TEST_F(SyslogClient, AServerOnTheLinkSubnetIsReachedThroughTheHostMapping)
{
    Receiver rx_link(kLinkServers);
    ASSERT_TRUE(rx_link.ok());
    // 0xAC14 is 172.20. The low 16 bits are taken from the receiver, so the client is given a
    // 172.20.51.n address while the datagram must arrive at 127.20.51.n.
    g_server = 0xAC140000 | (rx_link.ip() & 0xFFFF); // 127.20.51.n carries 172.20.51.n
    process_log2server();
    zv_syslog(0, "mapped");
    std::string d;
    ASSERT_TRUE(rx_link.recv(d));
    EXPECT_NE(d.find(" : mapped"), std::string::npos) << d;
}

std::string g_lcd_text;
void lcd_log(const char *text)
{
    g_lcd_text = text;
}

TEST(DebugOutput, PrintsWholeTextAndHandsTheScreenAtMost255)
{
    zv_set_lcd_log_hook(lcd_log);
    std::string text(300, 'a');
    testing::internal::CaptureStdout();
    // The result is 0 on success and not the number of characters, as printf would return.
    EXPECT_EQ(zv_printf("%s\n", text.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The hook is shared by the whole process, so it is taken out before the checks.
    zv_set_lcd_log_hook(nullptr);
    EXPECT_EQ(out, text + "\n");
    // The line is 301 characters with its line break. Standard output gets all of it, the screen
    // only the first 255.
    EXPECT_EQ(g_lcd_text, std::string(255, 'a'));
}

} // namespace
