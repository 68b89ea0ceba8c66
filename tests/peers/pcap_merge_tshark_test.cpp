// The capture export's join of two capture files, checked with the capture
// tools from Debian: tshark writes both files in a network namespace of the
// test's own, capinfos reads the joined one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "iNet/pcap/pcap_ctl.h"
#include "support/temp_dev_root.h"

namespace fs = std::filesystem;

namespace
{

// Captures `count` datagrams on the namespace's loopback into `out`.
bool Capture(const fs::path &out, int count)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string c = std::to_string(count);
        // -F pcap asks for the classic format instead of tshark's default pcapng. -c makes tshark
        // exit by itself after count matching packets, which tells the parent that the file is
        // complete.
        execlp("tshark", "tshark", "-q", "-F", "pcap", "-i", "lo", "-f", "udp port 9", "-c", c.c_str(), "-w",
               out.c_str(), (char *)nullptr);
        _exit(127);
    }
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Probes sent before tshark has begun to capture are missed, so they go out about every 50 ms,
    // at most some 400 in 20 s, until tshark has its count and exits.
    while (std::chrono::steady_clock::now() < until) {
        ::sendto(s, "probe", 5, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
    }
    ::close(s);
    // A child already reaped in the loop makes this call return -1, not 0, and status keeps the
    // value stored there. 0 means that tshark still runs after the deadline.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // SIGTERM first, so that tshark ends its capture child too.
        kill(pid, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the count capinfos prints, or -1 when popen fails or no line matches. -M asks for the
// exact number; a shortened "12 k" would be read as 12.
long Packets(const fs::path &file)
{
    std::string cmd = "capinfos -c -M " + file.string() + " 2>/dev/null";
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    char line[256];
    long n = -1;
    while (std::fgets(line, sizeof line, p) != nullptr)
        std::sscanf(line, "Number of packets: %ld", &n);
    pclose(p);
    return n;
}

TEST(PcapMergeTshark, JoinedFileHoldsBothCaptures)
{
    if (std::system("command -v tshark >/dev/null && command -v capinfos >/dev/null") != 0)
        GTEST_SKIP() << "tshark and capinfos are not installed";
    // A new namespace starts with its loopback down. Processes forked later inherit the namespace,
    // so tshark and the probes share this lo.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    TempDevRoot root("zpc", {"/zvfs"});
    ASSERT_TRUE(Capture(root.file(file_name0), 3));
    ASSERT_TRUE(Capture(root.file(file_name1), 4));
    ASSERT_EQ(Packets(root.file(file_name0)), 3);
    ASSERT_EQ(Packets(root.file(file_name1)), 4);
    ASSERT_EQ(merge_file(file_name0, file_name1, 1), 0);
    // The join's result is read from the first file, whose 3 packets have become 3 + 4 = 7.
    EXPECT_EQ(Packets(root.file(file_name0)), 7);
}

} // namespace
