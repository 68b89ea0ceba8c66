// baresip as the far user agent of a peer test: it runs in a directory of
// the test's own (config and accounts written there, "-f DIR"), with a sine
// source and no sound device, G.711 only, driven through its control socket
// (ctrl_tcp, netstring JSON) and ended by its pid.
//
//   baresip_peer::Options o;             // 127.0.0.1, free ports, user "200"
//   o.netns = net.peer; o.addr = "192.0.2.10"; o.sip_port = 5060;  // or in a namespace
//   o.mediaenc = "srtp";                 // "", "srtp", "srtp-mand"
//   baresip_peer::Baresip b(dir, o);
//   ASSERT_TRUE(b.ready()) << b.log();   // "baresip is ready." and the socket connected
//   b.command("dial", "sip:100@192.0.2.20:5060");   // true when baresip says ok
//   std::string e = b.wait_event("CALL_ESTABLISHED"); // its JSON text, "" on time-out
//   b.command("accept") / ("hangup") / ("hold") / ("resume") / ("sndcode", "5")
//    / ("transfer", "sip:300@192.0.2.10")
//   b.events()   all events so far;  b.log()  its output, with the SIP trace
//   b.wait_log("a=sendonly", seconds(5), from)   a regex on that output
//   b.stop()     SIGTERM, then SIGKILL after 3 s; the destructor does it too.
// Options::max_seconds is passed as "-t", so it quits on its own as well.
// Call events: CALL_INCOMING, CALL_RINGING, CALL_PROGRESS, CALL_ESTABLISHED,
// CALL_CLOSED, CALL_TRANSFER, CALL_DTMF_START (field "param" the key), ...
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/child.h"

namespace baresip_peer
{

struct Options {
    std::string netns;              // network namespace to run in ("" = this one)
    std::string addr = "127.0.0.1"; // SIP listen address
    uint16_t sip_port = 0;          // 0 = a free loopback port
    std::string user = "200";
    std::string account;  // the whole accounts line ("" = "<sip:USER@ADDR:PORT>;regint=0")
    std::string mediaenc; // "", "srtp", "srtp-mand"
    bool auto_answer = false;
    std::string audio_file;   // a WAV file as the source instead of the sine (aufile)
    std::string contacts;     // lines of its contacts file: loads the contact module ("/message")
    int max_seconds = 60;     // "-t"
    std::string certificate;  // certificate and key in one PEM file: TLS on sip_port + 1
    std::string config_extra; // more lines of its config
};

// A string field of a flat JSON object ("type", "param", "peeruri", ...).
inline std::string json_field(const std::string &json, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + name + "\":\"((?:[^\"\\\\]|\\\\.)*)\"")))
        return "";
    std::string v = m[1].str(), out;
    for (size_t i = 0; i < v.size(); ++i)
        out += (v[i] == '\\' && i + 1 < v.size()) ? v[++i] : v[i];
    return out;
}

// True when a socket of the type binds to the loopback port now.
inline bool loopback_port_free(int type, uint16_t port)
{
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// baresip listens on UDP and TCP at the port and for TLS at the next one:
// a port free for UDP alone can be another program's TCP port (another
// baresip's control socket, say), and baresip then refuses to start.
inline uint16_t free_sip_port()
{
    for (int i = 0; i < 50; ++i) {
        const uint16_t p = FreeLoopbackPort(SOCK_DGRAM);
        if (p != 0 && p < 65535 && loopback_port_free(SOCK_STREAM, p) &&
            loopback_port_free(SOCK_STREAM, p + 1))
            return p;
    }
    return 0;
}

class Baresip
{
  public:
    Baresip(const std::string &dir, Options o) : o_(std::move(o)), dir_(dir), out_(dir + "/baresip.txt")
    {
        if (o_.sip_port == 0)
            o_.sip_port = free_sip_port();
        ctrl_port_ = FreeLoopbackPort(SOCK_STREAM);
        const std::string hostport = o_.addr + ":" + std::to_string(o_.sip_port);
        std::ofstream(dir + "/config")
            << "poll_method epoll\nsip_listen " << hostport << "\n"
            << "net_interface " << o_.addr << "\n"
            << "audio_player aubridge,nil\naudio_alert aubridge,nil\n"
            << (o_.audio_file.empty() ? "audio_source ausine,440\nausrc_srate 48000\nausrc_channels 2\n"
                                      : "audio_source aufile," + o_.audio_file + "\n")
            << "module_path /usr/lib/baresip/modules\n"
               "module g711.so\nmodule ausine.so\nmodule aufile.so\nmodule aubridge.so\nmodule srtp.so\n"
               "module_app account.so\nmodule_app menu.so\nmodule ctrl_tcp.so\n"
            << (o_.contacts.empty() ? "" : "module_app contact.so\n")
            << "ctrl_tcp_listen 127.0.0.1:" << ctrl_port_ << "\n"
            << (o_.certificate.empty() ? "" : "sip_certificate " + o_.certificate + "\n") << o_.config_extra;
        std::string acc = o_.account.empty() ? "<sip:" + o_.user + "@" + hostport + ">;regint=0" : o_.account;
        acc += o_.auto_answer ? ";answermode=auto" : ";answermode=manual";
        if (!o_.mediaenc.empty())
            acc += ";mediaenc=" + o_.mediaenc;
        std::ofstream(dir + "/accounts") << acc << "\n";
        if (!o_.contacts.empty())
            std::ofstream(dir + "/contacts") << o_.contacts << "\n";
        const pid_t test_pid = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(test_pid);
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int z = open("/dev/null", O_RDONLY);
            dup2(z, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (!enter_netns())
                _exit(126);
            const std::string t = std::to_string(o_.max_seconds);
            execlp("baresip", "baresip", "-4", "-s", "-f", dir_.c_str(), "-t", t.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Baresip() { stop(); }
    Baresip(const Baresip &) = delete;
    Baresip &operator=(const Baresip &) = delete;

    pid_t pid() const { return pid_; }
    uint16_t sip_port() const { return o_.sip_port; }
    std::string uri() const { return "sip:" + o_.user + "@" + o_.addr + ":" + std::to_string(o_.sip_port); }
    std::string log() const
    {
        std::ifstream f(out_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Waits until its output after `from` matches (the SIP trace included).
    bool wait_log(const std::string &pattern, std::chrono::seconds limit = std::chrono::seconds(5),
                  size_t from = 0) const
    {
        const std::regex re(pattern);
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string l = log();
            if (l.size() > from && std::regex_search(l.begin() + static_cast<long>(from), l.end(), re))
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits for "baresip is ready." and connects the control socket.
    bool ready(std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (log().find("baresip is ready.") == std::string::npos) {
            if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_ ||
                std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (fd_ < 0 && std::chrono::steady_clock::now() < until) {
            // The socket is made in the namespace by a thread of its own.
            std::thread([this] {
                if (!enter_netns())
                    return;
                const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(ctrl_port_);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                    fd_ = s;
                else if (s >= 0)
                    close(s);
            }).join();
            if (fd_ < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fd_ < 0)
            return false;
        reader_ = std::thread([this] { read_loop(); });
        return true;
    }

    // Sends a command and waits for its response: true when it is ok.
    // The response's "data" text goes to *data.
    bool command(const std::string &cmd, const std::string &params = "", std::string *data = nullptr,
                 std::chrono::seconds limit = std::chrono::seconds(5))
    {
        if (fd_ < 0)
            return false;
        const std::string token = "t" + std::to_string(++tokens_);
        const std::string body = "{\"command\":\"" + escape(cmd) + "\",\"params\":\"" + escape(params) +
                                 "\",\"token\":\"" + token + "\"}";
        const std::string ns = std::to_string(body.size()) + ":" + body + ",";
        if (send(fd_, ns.data(), ns.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ns.size()))
            return false;
        std::unique_lock<std::mutex> g(m_);
        std::string found;
        cv_.wait_for(g, limit, [&] {
            for (const std::string &r : responses_)
                if (json_field(r, "token") == token)
                    return !(found = r).empty();
            return false;
        });
        if (data)
            *data = json_field(found, "data");
        return found.find("\"ok\":true") != std::string::npos;
    }

    // The first event of this type after the `skip` first ones of that type.
    std::string wait_event(const std::string &type, std::chrono::seconds limit = std::chrono::seconds(10),
                           size_t skip = 0)
    {
        std::unique_lock<std::mutex> g(m_);
        std::string found;
        cv_.wait_for(g, limit, [&] {
            size_t n = 0;
            for (const std::string &e : events_)
                if (json_field(e, "type") == type && n++ == skip)
                    return !(found = e).empty();
            return false;
        });
        return found;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }

    void stop()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 60 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
                if (i == 59) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            pid_ = -1;
        }
    }

  private:
    bool enter_netns() const
    {
        if (o_.netns.empty())
            return true;
        const int fd = open(("/run/netns/" + o_.netns).c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    static std::string escape(const std::string &s)
    {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\')
                o += '\\';
            o += c;
        }
        return o;
    }
    void read_loop()
    {
        std::string buf;
        char chunk[4096];
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buf.append(chunk, static_cast<size_t>(n));
            for (;;) { // netstrings: "<len>:<json>,"
                const size_t colon = buf.find(':');
                if (colon == std::string::npos && buf.size() < 10)
                    break;
                if (colon == 0 || colon > 9 || buf.find_first_not_of("0123456789") != colon)
                    return; // not a netstring: stop reading
                const size_t len = std::stoul(buf.substr(0, colon));
                if (buf.size() < colon + 1 + len + 1)
                    break;
                const std::string msg = buf.substr(colon + 1, len);
                buf.erase(0, colon + 1 + len + 1);
                std::lock_guard<std::mutex> g(m_);
                (msg.find("\"event\":true") != std::string::npos ? events_ : responses_).push_back(msg);
                cv_.notify_all();
            }
        }
    }

    Options o_;
    std::string dir_, out_;
    uint16_t ctrl_port_ = 0;
    pid_t pid_ = -1;
    int fd_ = -1;
    unsigned tokens_ = 0;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_, responses_;
};

} // namespace baresip_peer
