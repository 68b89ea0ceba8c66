// SNTP client against a scripted server on loopback: the request, the
// checks of the answer, the time conversion, and the clock it sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "host/clock.h"
#include "iNet/sntp/sntpc.h"
#include "support/loopback.h"
#include "support/log_capture.h"

namespace
{

// Answers one request with the packet the test gives (first byte and
// transmit time), and keeps the request.
class SntpPeer
{
  public:
    // The socket is bound before the thread and the client start, so a request can't come too
    // early. The port is left to the system and read back with getsockname; it stays in network
    // byte order, as sntpcInit takes it.
    SntpPeer(std::uint8_t leapVerMode, std::uint32_t txSec, std::uint32_t txFrac)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = a.sin_port;
        thread_ = std::thread([=, this] {
            pollfd p{fd_, POLLIN, 0};
            // The wait is limited, so that the join in the destructor returns even when the client
            // never sends.
            if (poll(&p, 1, 3000) <= 0)
                return;
            unsigned char buf[128];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            request_.assign(buf, buf + (n > 0 ? n : 0));
            SNTP_PACKET ans{};
            ans.leapVerMode = leapVerMode;
            ans.stratum = 8;
            ans.transmitTimestampSec = htonl(txSec);
            ans.transmitTimestampFrac = htonl(txFrac);
            sendto(fd_, &ans, sizeof ans, 0, reinterpret_cast<sockaddr *>(&from), fl);
        });
        sntpcInit(port_);
    }
    ~SntpPeer()
    {
        // The thread uses the socket, so it must end before the close. The standard port is then
        // restored for the tests that follow.
        thread_.join();
        close(fd_);
        sntpcInit(htons(123));
    }
    std::vector<unsigned char> request()
    {
        // The join makes request_ complete before it is read. An empty thread takes the place of
        // the finished one, because the destructor joins again and a join on a thread that is not
        // joinable throws.
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<unsigned char> request_;
};

class Sntpc : public ::testing::Test
{
  protected:
    LogCapture log_;
    // The client reports only -1 to its caller; the reason is a status number that is found in the
    // log.
    static bool Logged(const char *status)
    {
        return LogCapture::Has(std::string("errnoSet: new status ") + status);
    }
};

// NTP counts seconds from 1900 and Unix from 1970: 25567 days of 86400 seconds lie between.
constexpr std::uint32_t k1970 = 2208988800U;

TEST_F(Sntpc, RequestIsVersionOneClientAndTheAnswerGivesTheTime)
{
    const std::uint32_t now = std::uint32_t(std::time(nullptr));
    // 0x1C is 00 011 100 in bits: leap 0, version 3, mode 4. The fraction 0x80000000 is half of
    // 2^32 and must come out near 500000000 ns.
    SntpPeer peer(0x1C, now + k1970, 0x80000000U); // version 3, server
    timespec t{};
    ASSERT_EQ(sntpcTimeGet("127.0.0.1", 100, &t), 0);
    EXPECT_EQ(std::uint32_t(t.tv_sec), now);
    EXPECT_NEAR(double(t.tv_nsec), 5e8, 120.0);
    const std::vector<unsigned char> req = peer.request();
    ASSERT_EQ(req.size(), 48u);
    // 0x0B is 00 001 011 in bits: version 1, mode 3 for a client.
    EXPECT_EQ(req[0], 0x0B);
    for (std::size_t i = 1; i < req.size(); i++)
        EXPECT_EQ(req[i], 0) << i;
}

TEST_F(Sntpc, RefusedAnswersGiveTheirStatus)
{
    struct Case {
        std::uint8_t first;
        std::uint32_t sec;
        const char *status;
    } cases[] = {
        {0x24, 3900000000U, "0x710004"}, // version 4
        {0x04, 3900000000U, "0x710004"}, // version 0
        {0x1C, 0, "0x710005"},           // no transmit time
    };
    for (const Case &c : cases) {
        // Two rows expect the same status, so without this the second could pass on the log line
        // of the first.
        LogCapture::Clear();
        SntpPeer peer(c.first, c.sec, 0);
        timespec t{};
        EXPECT_EQ(sntpcTimeGet("127.0.0.1", 100, &t), -1) << c.status;
        EXPECT_TRUE(Logged(c.status)) << c.status << LogCapture::Text();
    }
    // The leap indicator of a server answer is not looked at.
    SntpPeer peer(0xDC, 3900000000U, 0);
    timespec t{};
    // The first byte 0xDC carries leap 3, which marks an unsynchronised clock, with the same
    // version 3 and mode 4 as before, and the time is still taken.
    EXPECT_EQ(sntpcTimeGet("127.0.0.1", 100, &t), 0);
}

TEST_F(Sntpc, ParameterAndTimeOutStatus)
{
    // Each failure has its own status: a null result pointer, then a name that doesn't resolve,
    // then a server that stays silent.
    EXPECT_EQ(sntpcTimeGet("127.0.0.1", 10, nullptr), -1);
    EXPECT_TRUE(Logged("0x710001"));
    timespec t{};
    EXPECT_EQ(sntpcTimeGet("no.such.name", 10, &t), -1);
    EXPECT_TRUE(Logged("0x710002"));
    sntpcInit(htons(FreeLoopbackPort()));
    EXPECT_EQ(sntpcTimeGet("127.0.0.1", 10, &t), -1); // nobody answers within 100 ms
    EXPECT_TRUE(Logged("0x710003"));
    sntpcInit(htons(123));
}

// Each digit's share is cut on its own, and large fractions lose their last
// digit: never above the exact value, at most about a tenth of a microsecond below.
TEST(SntpcFraction, ThirtyTwoBitConversionStaysJustBelowTheExactValue)
{
    // 0x0FFFFFFF and 0x10000000 lie on both sides of a carry into the top hex digit, and the ends
    // of the range are included.
    for (std::uint32_t f : {0U, 1U, 0x0FFFFFFFU, 0x10000000U, 0x40000000U, 0x80000000U, 0xFFFFFFFFU}) {
        const double exact = double(f) * 1e9 / 4294967296.0;
        const double got = double(sntpcFractionToNsec(f));
        EXPECT_LE(got, exact) << f;
        EXPECT_GE(got, exact - 120.0) << f;
    }
}

TEST_F(Sntpc, ClockServiceSetsTheSystemClockFromTheServer)
{
    const std::uint32_t now = std::uint32_t(std::time(nullptr));
    SntpPeer peer(0x1C, now + k1970, 0);
    // The hooks are global. They are put back before the assertions, because a failed ASSERT
    // leaves the test at once and would skip the restore.
    const OssTimeHooks saved = g_OssTimeHooks;
    g_OssTimeHooks = {};
    g_OssTimeHooks.sntpServer = [] { return WORD32(inet_addr("127.0.0.1")); };
    g_OssTimeHooks.sntpcTimeGet = sntpcTimeGetAddr;
    g_OssTimeHooks.setSystemTime = [](WORD32 s) { return host::set_system_time(std::time_t(s)); };
    // The list of clock settings is shared, so it is emptied first; the size of 1 then shows that
    // one synchronisation sets the clock once.
    host::clock_settings_clear();
    RTOSSynNTPTime();
    g_OssTimeHooks = saved;
    ASSERT_EQ(host::clock_settings().size(), 1u);
    EXPECT_EQ(host::clock_settings()[0], std::time_t(now));
    host::clock_settings_clear();
}

} // namespace
