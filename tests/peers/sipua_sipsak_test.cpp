// tools/sipua on the phone profile in a namespace of its own (192.0.2.20),
// sipsak in the peer namespace (192.0.2.10): the answers the device gives
// to requests outside calls, and the translator's log line for them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dev_root.h"
#include "support/child.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The result is the raw status from std::system, so callers can only compare it with 0 for
// success. The command's own output is thrown away.
int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Standard error is merged into the returned text and the exit status is dropped, so callers judge
// a command by what it printed. If popen fails, the result is an empty string.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Two network namespaces joined by a veth pair. The names carry the process id, so test processes
// running at the same time do not collide. Users must check ok before relying on the network.
struct Net {
    std::string dev, peer;
    bool ok = false;
    Net()
    {
        const std::string id = std::to_string(getpid());
        dev = "sipsk-d" + id;
        peer = "sipsk-p" + id;
        const std::string a = "ska" + id, b = "skb" + id;
        // The chain stops at the first failure, and its order matters: both namespaces must exist
        // before the veth ends move into them, and addresses are set after the move because
        // changing namespace drops them. The device end becomes eth0 only once inside, where it
        // cannot clash with an eth0 of the host.
        ok = sh("ip netns add " + dev) == 0 && sh("ip netns add " + peer) == 0 &&
             sh("ip link add " + a + " type veth peer name " + b) == 0 &&
             sh("ip link set " + a + " netns " + dev) == 0 &&
             sh("ip link set " + b + " netns " + peer) == 0 &&
             sh("ip -n " + dev + " link set " + a + " name eth0") == 0 &&
             sh("ip -n " + dev + " addr add 192.0.2.20/24 dev eth0") == 0 &&
             sh("ip -n " + dev + " link set eth0 up") == 0 && sh("ip -n " + dev + " link set lo up") == 0 &&
             sh("ip -n " + peer + " addr add 192.0.2.10/24 dev " + b) == 0 &&
             sh("ip -n " + peer + " link set " + b + " up") == 0 &&
             sh("ip -n " + peer + " link set lo up") == 0;
    }
    ~Net()
    {
        // Deleting a namespace also removes the veth end inside it, and its partner disappears
        // with it. This runs after a partly failed setup too, so the results are ignored.
        sh("ip netns del " + dev);
        sh("ip netns del " + peer);
    }
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The status line sipsak received for a request file, or "".
std::string status_of(const std::string &out)
{
    std::smatch m;
    // The first match wins. A printed request does not match, since its SIP/2.0 is followed by a
    // line end and the one in Via by a slash. "SIP/2.0 200 OK" gives "200 OK".
    return std::regex_search(out, m, std::regex("SIP/2\\.0 ([0-9]{3}[^\r\n]*)")) ? m[1].str() : "";
}

TEST(SipuaSipsak, AnswersOutsideCalls)
{
    if (geteuid() != 0 || sh("ip netns list") != 0 || sh("command -v sipsak") != 0)
        GTEST_SKIP() << "needs root, ip netns and sipsak";
    Net net;
    ASSERT_TRUE(net.ok) << "namespaces";
    TempDir root("sks");
    // Located from the running test binary, so the working directory does not matter.
    const std::string tool =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/../tools/sipua";
    const std::string out = root.str() + "/out.txt";
    // The child reads its standard input from this pipe, and the parent holds the write end open
    // so that no end of file arrives while requests are being sent. O_CLOEXEC keeps the write end
    // out of the tool; the dup2 copy on descriptor 0 does survive exec.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t test_pid = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ChildDiesWithTest(test_pid);
        dup2(in[0], 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both streams share one open file and therefore one offset, so neither overwrites the
        // other's text.
        dup2(o, 1);
        dup2(o, 2);
        const int fd = open(("/run/netns/" + net.dev).c_str(), O_RDONLY | O_CLOEXEC);
        // Only the network namespace changes, so the tool still sees the temporary directory under
        // the same path. Leaving by _exit keeps the child from running the test's destructors,
        // which would delete the namespaces.
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(126);
        execl(tool.c_str(), "sipua", "--root", root.str().c_str(), "--phone", "--set", "P8=1", "P9=192",
              "P10=0", "P11=2", "P12=20", "P13=255", "P14=255", "P15=255", "P16=0", "P271=1",
              "P47=192.0.2.10", "P35=100", "P40=5060", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    ASSERT_GT(pid, 0);

    // The timeout bounds the wait when no answer comes, as with ACK.
    const std::string sipsak = "ip netns exec " + net.peer + " timeout 3 sipsak -vv -H 192.0.2.10 ";
    // The name serves as file name, branch, From tag and Call-ID, so each row is its own
    // transaction. To has no tag, which places the request outside a dialog. Each header line in
    // extra must end in CRLF. The temporary stream closes at the end of its statement, so the file
    // is complete before sipsak reads it.
    auto send_file = [&](const std::string &name, const std::string &method, const std::string &extra,
                         const std::string &body) {
        const std::string path = root.str() + "/" + name;
        std::ofstream(path) << method << " sip:100@192.0.2.20 SIP/2.0\r\n"
                            << "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK" << name << "\r\n"
                            << "From: <sip:200@192.0.2.10>;tag=" << name << "\r\nTo: <sip:100@192.0.2.20>\r\n"
                            << "Call-ID: " << name << "@192.0.2.10\r\nCSeq: 1 " << method << "\r\n"
                            << "Contact: <sip:200@192.0.2.10:5070>\r\nMax-Forwards: 70\r\n"
                            << extra << "Content-Length: " << body.size() << "\r\n\r\n"
                            << body;
        return run(sipsak + "-l 5070 -s sip:100@192.0.2.20:5060 -f " + path);
    };

    // The account's socket exists from the first register start (12 s).
    std::string options;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        options = run(sipsak + "-s sip:100@192.0.2.20:5060");
        // True only when the status starts with 200; an empty status keeps the loop polling.
        if (status_of(options).rfind("200", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(status_of(options), "200 OK") << options;
    EXPECT_NE(
        options.find(
            "Allow: INVITE, ACK, UPDATE, INFO, CANCEL, BYE, OPTIONS, REFER, SUBSCRIBE, NOTIFY, MESSAGE, "
            "PRACK"),
        std::string::npos)
        << options;
    EXPECT_NE(options.find("User-Agent: "), std::string::npos);

    struct Row {
        const char *name, *method, *extra, *status, *body = "";
    } rows[] = {
        {"msg1", "MESSAGE", "Content-Type: text/plain\r\n", "200 OK", "hello"},
        {"sub1", "SUBSCRIBE", "Event: dialog\r\nExpires: 60\r\n", "603 Decline"},
        {"pub1", "PUBLISH", "Event: presence\r\n", "405 Method Not Allowed"},
        {"info1", "INFO", "", "481 Call/Transaction Does Not Exist"},
        {"bye1", "BYE", "", "481 Call/Transaction Does Not Exist"},
        {"ack1", "ACK", "", ""}, // nothing comes back
        {"ntf1", "NOTIFY", "Event: foo\r\nSubscription-State: active\r\n", "481 Subscription Does Not Exist"},
    };
    for (const Row &r : rows) {
        const std::string got = send_file(r.name, r.method, r.extra, r.body);
        EXPECT_EQ(status_of(got), r.status) << r.method << "\n" << got;
    }

    // The tool is stopped and reaped before its output is read, so the log is complete and no
    // process still occupies the namespace when Net is destroyed.
    close(in[1]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const std::string log = slurp(out);
    EXPECT_TRUE(std::regex_search(log, std::regex("SIP: aid 0, cid 0, tid [0-9]+, did 0,  REQUEST: OPTIONS")))
        << log.substr(0, 4000);
}

} // namespace
