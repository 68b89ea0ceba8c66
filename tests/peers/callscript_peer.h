// Peer tests of call control with the real SIP process and media server:
// "callscript -" run by the test (its script lines written one at a time,
// its transcript read from a file), kamailio as registrar and proxy, sipp,
// all on 127.0.0.1 with ports the kernel handed out. Every program is ended
// by its own id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/child.h"

namespace callscript_peer
{

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

inline bool have(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Polls text() until the pattern matches after `from` or the limit passes.
template <class F> bool wait_match(F text, const std::string &pattern, Clock::duration limit, size_t from = 0)
{
    const std::regex re(pattern);
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
        const std::string o = text();
        if (o.size() > from && std::regex_search(o.begin() + static_cast<long>(from), o.end(), re))
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A program with its output in a file; stdin a pipe when asked for.
class Proc
{
  public:
    Proc(const std::vector<std::string> &args, const std::string &out_file, const std::string &cwd,
         bool with_stdin = false)
        : out_(out_file)
    {
        int in[2] = {-1, -1};
        if (with_stdin && pipe2(in, O_CLOEXEC) != 0)
            return;
        const pid_t test_pid = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(test_pid);
            const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int z = with_stdin ? in[0] : open("/dev/null", O_RDONLY);
            dup2(z, 0);
            dup2(o, 1);
            dup2(o, 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (with_stdin) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~Proc() { stop(); }
    Proc(const Proc &) = delete;
    Proc &operator=(const Proc &) = delete;

    bool started() const { return pid_ > 0; }
    std::string output() const { return slurp(out_); }
    void write_line(const std::string &line)
    {
        const std::string l = line + "\n";
        if (in_ >= 0 && write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            std::perror("callscript_peer write");
    }
    // The exit status, or -1 when it had to be ended.
    int wait_exit(Clock::duration limit)
    {
        const Clock::time_point until = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < until) {
            int st = 0;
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

// A base of 16 loopback UDP ports free now (the media server takes two per
// line), below the kernel's ephemeral range so that other tests' free ports
// do not fall inside; 0 when none was found.
inline uint16_t FreeRtpBase()
{
    static unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u;
    for (int tries = 0; tries < 50; ++tries) {
        seed = seed * 1103515245u + 12345u;
        const uint16_t base = static_cast<uint16_t>(20000 + 2 * ((seed >> 8) % 6000));
        bool ok = true;
        for (uint16_t p = base; ok && p < base + 16; ++p) {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            if (s >= 0)
                close(s);
        }
        if (ok)
            return base;
    }
    return 0;
}

// The stored keys of a loopback phone: static 127.0.0.1, account 0 user
// 100 registering with the server at server_port (digest password "secret").
inline std::string loopback_keys(uint16_t sip_port, uint16_t rtp_base, uint16_t server_port)
{
    const std::string server = "127.0.0.1:" + std::to_string(server_port);
    return "set P8=1 P9=127 P10=0 P11=0 P12=1 P13=255 P14=0 P15=0 P16=0\n"
           "set P271=1 P31=1 P32=60 P34=secret P35=100 P36=100 P47=" +
           server + " P40=" + std::to_string(sip_port) + " P39=" + std::to_string(rtp_base) + "\n";
}

// callscript - with the real SIP process and media server; lines go in one
// at a time and each waits for its "OK" or "ERROR".
class Device
{
  public:
    Device(const std::string &dir, const std::string &head)
        : proc_({CALLSCRIPT, "-"}, dir + "/transcript.txt", dir, true)
    {
        std::istringstream in(head);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                ok_ = ok_ && step(l, seconds(10));
    }
    bool started() const { return proc_.started() && ok_; }
    std::string transcript() const { return proc_.output(); }
    size_t mark() const { return transcript().size(); }
    // One script line; true when it was answered "OK" in time.
    bool step(const std::string &line, Clock::duration limit)
    {
        proc_.write_line(line);
        ++answers_;
        const Clock::time_point until = Clock::now() + limit;
        for (;;) {
            const std::string t = transcript();
            size_t n = 0;
            bool error = false;
            std::istringstream in(t);
            for (std::string l; std::getline(in, l);) {
                if (l == "OK" || l.rfind("ERROR ", 0) == 0) {
                    ++n;
                    if (n == answers_)
                        error = l != "OK";
                }
            }
            if (n >= answers_)
                return !error;
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits for a transcript line matching the pattern after `from`.
    bool wait_for(const std::string &pattern, Clock::duration limit, size_t from = 0) const
    {
        return wait_match([this] { return transcript(); }, pattern, limit, from);
    }
    void quit()
    {
        proc_.write_line("quit");
        proc_.wait_exit(seconds(10));
    }

  private:
    Proc proc_;
    size_t answers_ = 0;
    bool ok_ = true;
};

// kamailio on 127.0.0.1:port: a registrar with digest (user 100 and any
// other, password "secret") that relays requests to registered users,
// requests to the users in `routes` to the loopback port given, and logs
// each request as "REQ <method> ruri=..|..". Other SUBSCRIBEs get 200.
class Proxy
{
  public:
    Proxy(const std::string &dir, uint16_t port, const std::map<std::string, uint16_t> &routes = {})
        : run_(dir + "/kam"), log_(dir + "/kam.log")
    {
        std::filesystem::create_directories(run_);
        std::string r;
        for (const auto &[user, to] : routes)
            r += "  if ($rU == \"" + user + "\") { $du = \"sip:127.0.0.1:" + std::to_string(to) +
                 "\"; t_relay(); exit; }\n";
        const std::string cfg = run_ + "/kamailio.cfg";
        std::ofstream(cfg)
            << "#!KAMAILIO\n"
               "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
               "listen=udp:127.0.0.1:" +
                   std::to_string(port) +
                   "\n"
                   "alias=\"127.0.0.1:" +
                   std::to_string(port) +
                   "\"\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                   "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule "
                   "\"xlog.so\"\n"
                   "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
                   "loadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
                   "modparam(\"usrloc\", \"db_mode\", 0)\n"
                   "modparam(\"ctl\", \"binrpc\", \"unix:" +
                   run_ +
                   "/ctl\")\n"
                   "request_route {\n"
                   "  xlog(\"L_ERR\", \"REQ $rm ruri=$ru|from=$fu|to=$tu|callid=$ci|expires=$hdr(Expires)|"
                   "event=$hdr(Event)|replaces=$hdr(Replaces)|referto=$hdr(Refer-To)|ct=$hdr(Content-Type)"
                   "\\n\");\n"
                   "  if (method == \"REGISTER\") {\n"
                   "    if (!pv_www_authenticate(\"$td\", \"secret\", \"0\")) {\n"
                   "      www_challenge(\"$td\", \"1\");\n"
                   "      exit;\n"
                   "    }\n"
                   "    if (!save(\"location\")) sl_reply_error();\n"
                   "    exit;\n"
                   "  }\n"
                   // Requests to this server, in a dialog too (sipp sends
                   // them all here): the route or the registered contact.
                   "  if (uri == myself) {\n" +
                   r +
                   "    if (method == \"SUBSCRIBE\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
                   "    if (!lookup(\"location\")) {\n"
                   "      if (method != \"ACK\") sl_send_reply(\"404\", \"Not Found\");\n"
                   "      exit;\n"
                   "    }\n"
                   "  }\n"
                   "  t_relay();\n"
                   "}\n";
        proc_ = std::make_unique<Proc>(
            std::vector<std::string>{"kamailio", "-f", cfg, "-DD", "-E", "-Y", run_, "-P", run_ + "/pid"},
            log_, run_);
    }
    std::string log() const { return slurp(log_); }
    bool wait_for(const std::string &pattern, Clock::duration limit, size_t from = 0) const
    {
        return wait_match([this] { return log(); }, pattern, limit, from);
    }

  private:
    std::string run_, log_;
    std::unique_ptr<Proc> proc_;
};

} // namespace callscript_peer
