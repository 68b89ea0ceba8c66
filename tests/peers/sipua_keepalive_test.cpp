// tools/sipua on the phone profile in a network namespace of its own
// ("eth0" 192.0.2.20/24, the device end of a veth pair), its server a UDP
// socket in a second namespace (192.0.2.10): the NAT keep-alive arrives as
// exactly CR LF CR LF from 192.0.2.20:5060 every 15 s, and a re-activation
// of the account adds no second stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dev_root.h"
#include "support/child.h"

namespace
{

using Clock = std::chrono::steady_clock;

std::string self_dir()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Two namespaces joined by a veth pair; removed with everything in them.
struct Net {
    std::string dev, peer;
    bool ok = false;
    Net()
    {
        const std::string id = std::to_string(getpid());
        dev = "sipua-d" + id;
        peer = "sipua-p" + id;
        const std::string a = "sva" + id, b = "svb" + id;
        ok = sh("ip netns add " + dev) == 0 && sh("ip netns add " + peer) == 0 &&
             sh("ip link add " + a + " type veth peer name " + b) == 0 &&
             sh("ip link set " + a + " netns " + dev) == 0 &&
             sh("ip link set " + b + " netns " + peer) == 0 &&
             sh("ip -n " + dev + " link set " + a + " name eth0") == 0 &&
             sh("ip -n " + dev + " addr add 192.0.2.20/24 dev eth0") == 0 &&
             sh("ip -n " + dev + " link set eth0 up") == 0 && sh("ip -n " + dev + " link set lo up") == 0 &&
             sh("ip -n " + peer + " addr add 192.0.2.10/24 dev " + b) == 0 &&
             sh("ip -n " + peer + " link set " + b + " up") == 0;
    }
    ~Net()
    {
        sh("ip netns del " + dev);
        sh("ip netns del " + peer);
    }
};

bool enter(const std::string &ns)
{
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

struct Datagram {
    double at; // seconds since sipua started
    std::string from;
    std::string data;
};

TEST(SipuaPeer, KeepAliveEveryFifteenSecondsOneStream)
{
    if (geteuid() != 0 || sh("ip netns list") != 0)
        GTEST_SKIP() << "needs root and ip netns";
    Net net;
    ASSERT_TRUE(net.ok) << "namespaces";
    TempDir root("sua");

    // The server end, bound before sipua starts.
    int sock = -1;
    std::thread([&] {
        if (!enter(net.peer))
            return;
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5060);
        inet_pton(AF_INET, "192.0.2.10", &a.sin_addr);
        if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(sock);
            sock = -1;
        }
    }).join();
    ASSERT_GE(sock, 0);

    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const std::string tool = self_dir() + "/../tools/sipua";
    const std::string out = root.str() + "/out.txt";
    const Clock::time_point start = Clock::now();
    const pid_t test_pid = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ChildDiesWithTest(test_pid);
        dup2(in[0], 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(o, 2);
        if (!enter(net.dev))
            _exit(126);
        execl(tool.c_str(), "sipua", "--root", root.str().c_str(), "--phone", "--set", "P8=1", "P9=192",
              "P10=0", "P11=2", "P12=20", "P13=255", "P14=255", "P15=255", "P16=0", "P271=1",
              "P47=192.0.2.10", "P35=100", "P31=1", "P52=2", "P84=15", "P40=5060",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    ASSERT_GT(pid, 0);

    // First keep-alive 5 s after the register start (12 s), then every 15 s.
    // A re-activation right after the first would start a second stream 5 s
    // later; until 35 s only the two of the one stream may arrive.
    std::vector<Datagram> got;
    bool reactivated = false;
    while (Clock::now() - start < std::chrono::seconds(35)) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[256];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        // The account registers too; nobody answers its REGISTERs here.
        if (n < 0 || std::string(buf, n).rfind("REGISTER ", 0) == 0)
            continue;
        char ip[16];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        got.push_back(
            {at, std::string(ip) + ":" + std::to_string(ntohs(from.sin_port)), std::string(buf, n)});
        if (!reactivated) {
            reactivated = true;
            const char cmd[] = "send 53 aid=0\n";
            ASSERT_EQ(write(in[1], cmd, sizeof cmd - 1), static_cast<ssize_t>(sizeof cmd - 1));
        }
    }
    close(in[1]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(sock);

    ASSERT_EQ(got.size(), 2u);
    for (const Datagram &d : got) {
        EXPECT_EQ(d.data, "\r\n\r\n");
        EXPECT_EQ(d.from, "192.0.2.20:5060");
    }
    EXPECT_NEAR(got[0].at, 17.0, 1.5);
    EXPECT_NEAR(got[1].at - got[0].at, 15.0, 0.5);
}

} // namespace
