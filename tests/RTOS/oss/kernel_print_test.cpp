// Kernel print levels, the trace path, the UDP print destinations and the
// assertion.
#include "kernel_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "RTOS/oss/oss_print.h"

namespace
{

// A refused level leaves the old one in force: after 4 is rejected the system level is still 2.
// That level is the lowest that prints, so OSS_LvlPrint refuses 1 and accepts 2. Process number 20
// is just past the table.
TEST_F(KernelTest, PrintLevelsStayInRange)
{
    ASSERT_EQ(OSS_TestStart(), 0u);
    EXPECT_EQ(OSS_SetSysPrintLevel(2), 0);
    {
        StdoutCapture out;
        EXPECT_EQ(OSS_SetSysPrintLevel(4), -1);
        EXPECT_NE(out.Take().find("The input level is not within the indicated range(0-33)\n"),
                  std::string::npos);
    }
    EXPECT_EQ(OSS_GetSysPrintLevel(), 2);
    EXPECT_EQ(OSS_LvlPrint(1, "x"), OSS_PRINT_ERR_LEVEL);
    EXPECT_EQ(OSS_LvlPrint(2, "x"), 0u);
    EXPECT_EQ(OSS_SetProcPrintLevel(4, 3), 0u);
    EXPECT_EQ(OSS_GetProcPrintLevel(4), 3);
    EXPECT_EQ(OSS_SetProcPrintLevel(4, 9), static_cast<WORD32>(-1));
    EXPECT_EQ(OSS_SetProcPrintLevel(20, 1), OSS_ERR_INVALID_PARAM);
    EXPECT_EQ(OSS_GetProcPrintLevel(20), 255);
    EXPECT_EQ(OSS_Trace("x"), OSS_ERR_INVALID_PARAM); // not a process
    // The level is global to the kernel, so it is set back for the tests that follow.
    OSS_SetSysPrintLevel(0);
}

// The length limit is on the format string and not on the expanded text: 512 characters pass as an
// argument but are refused as the format.
TEST(KernelPrint, TracePrintsOnlyWithTheConsoleBit)
{
    const std::string longFormat(512, 'a');
    EXPECT_EQ(Trace(U_TRACEMSG, "%s", longFormat.c_str()), 0u);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_EQ(Trace(U_TRACEMSG, longFormat.c_str()), OSS_PRINT_LENGTH_TOO_LONG);
#pragma GCC diagnostic pop
    StdoutCapture out;
    s_bPrnMedia = 0;
    // With the console bit clear the call still reports success, so the return value does not tell
    // whether anything was printed.
    EXPECT_EQ(Trace(U_TRACEMSG, "quiet %d\n", 1), 0u);
    s_bPrnMedia = 1;
    EXPECT_EQ(Trace(U_TRACEMSG, "loud %d\n", 2), 0u);
    s_bPrnMedia = 0;
    const std::string text = out.Take();
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    EXPECT_NE(text.find("loud 2\n"), std::string::npos);
}

// Slot 10 is out of range for both calls. A valid slot without an address accepts the text and
// returns 0, so callers need not check whether printing was set up.
TEST(KernelPrint, UdpPrintGoesOnlyToASetDestination)
{
    EXPECT_EQ(udpSend(0, "nothing"), 0); // no address yet
    EXPECT_EQ(udpSend(10, "x"), -1);
    EXPECT_EQ(InitPrintByUdp(10, 1, 1), -1);
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // The socket was bound to port 0, so the system chose a free port, which is read back here.
    // InitPrintByUdp takes address and port in host byte order.
    getsockname(rx, reinterpret_cast<sockaddr *>(&a), &len);
    // Limits the receive to two seconds, so a lost datagram fails the comparison with an empty
    // string instead of hanging the test.
    timeval tv{2, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(InitPrintByUdp(3, INADDR_LOOPBACK, ntohs(a.sin_port)), 0);
    EXPECT_EQ(printByUdp(3, "line %d", 7), 0);
    char buf[64] = {};
    const ssize_t n = recv(rx, buf, sizeof buf - 1, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "line 7");
    // A zero address and port clear the slot, so later prints do not go to a closed socket.
    InitPrintByUdp(3, 0, 0);
    close(rx);
}

} // namespace

namespace
{

std::atomic<pthread_t> g_asserter{};
std::atomic<bool> g_asserting{false};

void assert_now()
{
    // Stored before g_asserting, so whoever sees the flag set can rely on the thread id.
    g_asserter = pthread_self();
    g_asserting = true;
    DbgAssert("here.c", 42, 0);
    g_asserting = false; // never reached
}

// Takes the lock twice because it nests: an assertion that gave back only one level would leave
// every other task shut out.
int asserting_task_holding_the_lock()
{
    taskLock();
    taskLock();
    assert_now();
    return 0;
}

bool within(int ms, const std::function<bool()> &pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Tried once more after the deadline, so a condition met during the last sleep still counts.
    return pred();
}

// Processor time used by the given thread in microseconds, or -1 if its clock cannot be read. The
// thread must still exist, which holds for one stopped by an assertion.
long long thread_cpu_us(pthread_t t)
{
    clockid_t cid;
    timespec ts{};
    if (pthread_getcpuclockid(t, &cid) != 0 || clock_gettime(cid, &ts) != 0)
        return -1;
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

} // namespace

TEST(KernelPrint, AFailedAssertStopsItsThreadForGoodAndEveryOtherGoesOn)
{
    struct Case {
        const char *what;
        void (*start)();
    };
    const Case cases[] = {
        {"a thread without a task block", [] { std::thread(assert_now).detach(); }},
        {"a task holding the global lock",
         [] { ASSERT_GT(taskSpawn("asserter", 30, 0, 0, asserting_task_holding_the_lock), 0); }},
    };
    for (const Case &c : cases) {
        g_asserting = false;
        StdoutCapture out;
        c.start();
        ASSERT_TRUE(within(2000, [] { return g_asserting.load(); })) << c.what;
        // Gives the thread time to print its message and come to rest before its processor time is
        // measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long long before = thread_cpu_us(g_asserter.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long used = thread_cpu_us(g_asserter.load()) - before;
        // A thread that spins would use close to 100000 us during the 100 ms sleep; one that is
        // blocked uses next to nothing.
        EXPECT_LT(used, 20000) << c.what << ": the stopped thread spins";
        EXPECT_TRUE(g_asserting.load()) << c.what;
        EXPECT_NE(out.Take().find("Assert Fail in file here.c line 42\n"), std::string::npos) << c.what;

        // The global lock is free for the others (the 10 ms scan takes it).
        std::atomic<bool> locked{false};
        // A detached helper tries the lock, because joining it, or locking from the test itself,
        // would hang for good if the lock were still held.
        std::thread([&locked] {
            taskLock();
            locked = true;
            taskUnlock();
        }).detach();
        EXPECT_TRUE(within(2000, [&] { return locked.load(); })) << c.what;
        if (!locked.load())
            std::abort(); // the helper above still refers to this frame
    }
}
