// tools/sipua in a network namespace of its own (192.0.2.20 on "eth0")
// and a peer namespace (192.0.2.10, with more addresses on request) joined
// by a veth pair; both namespaces go when the test ends. The device's
// stdout (its "CC" and "LCM" lines and its log) goes to a file the test
// reads; stdin takes the tool's commands.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/child.h"

namespace sipua_peer
{

using Clock = std::chrono::steady_clock;

// Returns the raw wait status of std::system, so callers compare it with 0 and nothing else.
inline int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Collects stdout and stderr in one string and drops the exit status; when popen fails the result
// is "".
inline std::string run(const std::string &cmd)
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

// A file that is missing or empty gives "", so callers can poll a path before its writer has made
// it.
inline std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool usable(std::initializer_list<const char *> programs, std::string &why)
{
    // The list command also fails when ip itself is not installed, so one check covers both. The
    // reason is filled in only on a false return.
    if (geteuid() != 0 || sh("ip netns list") != 0) {
        why = "needs root and ip netns";
        return false;
    }
    for (const char *p : programs)
        if (sh(std::string("command -v ") + p) != 0) {
            why = std::string("needs ") + p;
            return false;
        }
    return true;
}

struct Net {
    std::string dev, peer;
    bool ok = false;
    // tag: a few letters that keep parallel tests' names apart.
    explicit Net(const std::string &tag, std::initializer_list<const char *> more_peer_addrs = {})
    {
        // The process id keeps two running tests with one tag apart. Linux allows 15 characters in
        // an interface name: tag "spk", the letter a and a 7-digit id make 11.
        const std::string id = std::to_string(getpid());
        dev = tag + "-d" + id;
        peer = tag + "-p" + id;
        const std::string a = tag + "a" + id, b = tag + "b" + id;
        // The chain stops at the first failed step, and its order matters: the namespaces must
        // exist before the veth ends move in, and the device's end becomes eth0 only after the
        // move, so it cannot clash with an eth0 of the host.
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
        for (const char *addr : more_peer_addrs)
            ok = ok && sh("ip -n " + peer + " addr add " + addr + "/24 dev " + b) == 0;
    }
    // Runs after a partly failed setup too, where sh hides the complaints about missing names. A
    // veth end is destroyed with its namespace, and the other end goes with it.
    ~Net()
    {
        sh("ip netns del " + dev);
        sh("ip netns del " + peer);
    }
    std::string in_peer(const std::string &cmd) const { return "ip netns exec " + peer + " " + cmd; }
};

// A program started in the peer namespace, ended by its id.
class PeerProcess
{
  public:
    PeerProcess(const Net &net, const std::vector<std::string> &args, const std::string &out_file,
                const std::string &cwd = "")
    {
        // Taken before the fork, because getpid() in the child would give the child's own id.
        const pid_t test_pid = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(test_pid);
            // Opened before the chdir below, so a relative out_file is resolved against the test's
            // directory and not against cwd.
            const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int z = open("/dev/null", O_RDONLY);
            dup2(z, 0);
            dup2(o, 1);
            dup2(o, 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            // Only the network namespace changes; the file system stays the test's, so paths in
            // args remain valid. O_CLOEXEC keeps the handle out of the started program.
            const int fd = open(("/run/netns/" + net.peer).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(126);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            // execvp returns only on failure. _exit then leaves without flushing stdio buffers
            // copied from the test or running its exit handlers.
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when it had to be ended.
    int wait_for(std::chrono::seconds limit)
    {
        const Clock::time_point until = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < until) {
            int st = 0;
            // A reaped id is forgotten at once, so a later stop() cannot signal another process
            // that was given the same number. Death by a signal also yields -1.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return -1;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// tools/sipua --phone in the device namespace with account 0 (user 100 on
// 192.0.2.10:5060) and the extra keys given.
class Device
{
  public:
    Device(const Net &net, const std::string &root, const std::vector<std::string> &extra_keys = {})
        : out_(root + "/device.txt")
    {
        // The tool is found relative to the test binary, not to the working directory.
        const std::string tool =
            std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/../tools/sipua";
        std::vector<std::string> args = {
            tool,      "--root", root,     "--phone",        "--set",   "P8=1",
            "P9=192",  "P10=0",  "P11=2",  "P12=20",         "P13=255", "P14=255",
            "P15=255", "P16=0",  "P271=1", "P47=192.0.2.10", "P35=100", "P40=5060"};
        for (const std::string &k : extra_keys)
            args.push_back(k);
        // Emptied here, not in the child: a reader must never see an earlier
        // device's output on the same root as this one's.
        std::ofstream(out_, std::ios::trunc).flush();
        int in[2];
        // With O_CLOEXEC the device does not inherit the writing end, which would keep its stdin
        // from ever reaching end of file; dup2 clears the flag on descriptor 0. On failure pid_
        // stays -1 and started() is false.
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        const pid_t test_pid = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(test_pid);
            dup2(in[0], 0);
            const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            const int fd = open(("/run/netns/" + net.dev).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(126);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        in_ = in[1];
    }
    ~Device() { stop(); }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool started() const { return pid_ > 0; }
    void command(const std::string &line)
    {
        const std::string l = line + "\n";
        if (in_ >= 0 && write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            std::perror("sipua command");
    }
    std::string output() const { return slurp(out_); }
    // Waits until the output matches the pattern (searching from `from`).
    bool wait_for(const std::string &pattern, std::chrono::seconds limit, size_t from = 0) const
    {
        const std::regex re(pattern);
        const Clock::time_point until = Clock::now() + limit;
        for (;;) {
            const std::string o = output();
            // The output is checked before the clock, so a zero limit still gets one look. The
            // size test keeps the start iterator inside the string when from lies past the end.
            if (o.size() > from && std::regex_search(o.begin() + static_cast<long>(from), o.end(), re))
                return true;
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Closing stdin gives the device end of file before the SIGTERM and the blocking wait. Both
    // members are reset, so a second call does nothing.
    void stop()
    {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    std::string out_;
    pid_t pid_ = -1;
    int in_ = -1;
};

} // namespace sipua_peer
