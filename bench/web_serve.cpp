// Requests per second of the program's own web core (the server thread body
// with its admission, login check, GET hook and page template engine) beside
// nginx with auth_basic, both serving the same files to 16 keep-alive
// clients in the same run: a 1 KB file, the status page index.htm (rendered
// by the core, a plain file for nginx) and the 401 of a request without
// credentials. The core runs in a child process of its own, its log lines to
// /dev/null, as nginx runs in its own.
//
// Metric names: BM_WebCoreConcurrent/<page>/<clients> with core_rps,
// nginx_rps and core_over_nginx (page 0: 1k.bin, 1: index.htm, 2: the 401).
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"
#include "webs/webs_core.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Starts the web core and nginx as two child processes on the same page files and loads them in
// turn with threads that each own a Client. A Page gives the path, whether to log in and the
// status that counts as success; Request turns it into the bytes sent. concurrentRate yields 0 on
// a failed request, and the benchmark keeps the best turn of each server. Servers is built on
// first use, and a port of 0 tells the benchmark that the server did not come up.
constexpr int kFileSize = 1024;
const char kAuth[] = "Authorization: Basic YWRtaW46dmVza28=\r\n"; // admin:vesko

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One keep-alive client: a GET, the answer read by its Content-Length (or
// to the close, after which it connects again). want: the status expected.
class Client
{
  public:
    Client(int port, std::string request, int want) : port_(port), req_(std::move(request)), want_(want) {}
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool get()
    {
        // Connects on the first call and again after drop(), otherwise the open connection is
        // reused.
        if (fd_ < 0 && (fd_ = connectTo(port_)) < 0)
            return false;
        if (send(fd_, req_.data(), req_.size(), MSG_NOSIGNAL) < 0)
            return drop();
        got_.clear();
        size_t need = std::string::npos, headEnd = std::string::npos;
        bool closes = false;
        char buf[16384];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // The server closed, or the 5 second limit of connectTo ran out; either way the
                // connection is not used again.
                closes = true;
                break;
            }
            got_.append(buf, static_cast<size_t>(n));
            // The head is parsed once, when its end first arrives. It is lowered in case because
            // header names may come in any case, while got_ keeps the answer as received.
            if (headEnd == std::string::npos && (headEnd = got_.find("\r\n\r\n")) != std::string::npos) {
                std::string head = got_.substr(0, headEnd);
                for (char &c : head)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                size_t cl = head.find("content-length:");
                // HTTP/1.0 closes after the answer unless keep-alive is stated; HTTP/1.1 stays
                // open unless close is stated.
                bool close10 = head.rfind("http/1.0", 0) == 0 && head.find("keep-alive") == std::string::npos;
                closes = close10 || head.find("connection: close") != std::string::npos;
                // 15 is the length of "content-length:", and stoul skips the space after it. A
                // head ending at offset 180 with a length of 1024 gives 180 + 4 + 1024 = 1208
                // bytes to wait for.
                if (cl != std::string::npos)
                    need = headEnd + 4 + std::stoul(head.substr(cl + 15));
            }
            if (need != std::string::npos && got_.size() >= need)
                break;
        }
        // The status digits follow the 9 characters of "HTTP/1.1 ". headEnd is tested first, as
        // compare throws when the answer is shorter than that. Without a Content-Length the answer
        // counts as whole once the connection has ended.
        bool ok = headEnd != std::string::npos && got_.compare(9, 3, std::to_string(want_)) == 0 &&
                  (need == std::string::npos || got_.size() >= need);
        if (closes || !ok)
            drop();
        return ok;
    }
    // Cleared once a request has been sent, so after a failed connect or send it still holds the
    // answer before.
    const std::string &last() const { return got_; }

  private:
    bool drop()
    {
        close(fd_);
        fd_ = -1;
        return false;
    }
    int port_;
    std::string req_;
    int want_;
    int fd_ = -1;
    std::string got_;
};

std::string Slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Answers(int port)
{
    // 250 tries, 20 ms apart, give a server about 5 seconds to start listening.
    for (int i = 0; i < 250; i++) {
        int fd = connectTo(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// root comes before dir, which is made from it, and is removed after the destructor's body has
// ended both children.
struct Servers {
    TempDevRoot root{"wcb", {"/etc_ro/web", "/tmp", "/www"}};
    std::string dir = root.str();
    int corePort = 0;
    int nginxPort = 0;
    pid_t core = -1;
    pid_t nginx = -1;

    Servers()
    {
        chmod(dir.c_str(), 0755);
        std::string index = Slurp(fs::path(VOIP_SOURCE_DIR) / "src/webs/pages/index.htm");
        // The same two files go to the core's web directory and to nginx's root, so both serve
        // equal bytes.
        for (const char *d : {"/etc_ro/web", "/www"}) {
            std::ofstream(dir + d + "/1k.bin") << std::string(kFileSize, 'k');
            std::ofstream(dir + d + "/index.htm") << index;
        }
        startCore();
        startNginx();
    }
    ~Servers()
    {
        for (pid_t p : {core, nginx}) {
            // A pid of -1 means no child; passed to kill it would address all processes this one
            // may signal.
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    }
    void startCore()
    {
        // Chosen before the fork, so that the child listens on the port the parent will connect
        // to.
        corePort = FreeLoopbackPort(SOCK_STREAM);
        core = fork();
        if (core == 0) {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, 1);
            dup2(null, 2);
            // The defaults are loaded first and the port for HTTPS is put over them afterwards.
            SetDefaultCfg(&CfgBuffer);
            websHttpPort = corePort;
            CfgBuffer.HTTPSPort = static_cast<uint16_t>(FreeLoopbackPort(SOCK_STREAM));
            GoaheadStart();
            // Should the server return, the child ends here and does not go on into the parent's
            // benchmark code.
            _exit(0);
        }
        if (!Answers(corePort))
            corePort = 0;
    }
    void startNginx()
    {
        if (access("/usr/sbin/nginx", X_OK) != 0)
            return;
        nginxPort = FreeLoopbackPort(SOCK_STREAM);
        // The {PLAIN} scheme stores the password as it is; it must match the credentials in kAuth,
        // or nginx answers 401 to the pages with login.
        std::ofstream(dir + "/htpasswd") << "admin:{PLAIN}vesko\n";
        std::ofstream(dir + "/nginx.conf")
            << "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\n"
            << "error_log " << dir << "/error.log;\nevents { worker_connections 256; }\n"
            << "http { access_log off; keepalive_requests 100000;\n"
            << " client_body_temp_path " << dir << "/b; proxy_temp_path " << dir << "/p;\n"
            << " fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir << "/u; scgi_temp_path " << dir
            << "/s;\n server { listen 127.0.0.1:" << nginxPort << "; root " << dir << "/www;\n"
            << "  auth_basic \"IP Phone\"; auth_basic_user_file " << dir << "/htpasswd; } }\n";
        nginx = fork();
        if (nginx == 0) {
            execl("/usr/sbin/nginx", "nginx", "-q", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        if (!Answers(nginxPort))
            nginxPort = 0;
    }
};

Servers &servers()
{
    static Servers s;
    return s;
}

struct Page {
    const char *path;
    bool login;
    int status;
};
// The benchmark's first argument indexes this table, so its order must follow the page numbers of
// the metric names. In the last entry a 401 is the success.
constexpr Page kPages[] = {{"/1k.bin", true, 200}, {"/index.htm", true, 200}, {"/index.htm", false, 401}};

std::string Request(const Page &p)
{
    // No Connection header is sent: an HTTP/1.1 connection stays open by default.
    return std::string("GET ") + p.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (p.login ? kAuth : "") +
           "\r\n";
}

// Requests per second of clients at once, each on a thread of its own, for
// the given time; 0 when a request failed (its answer in *failed).
double concurrentRate(int port, const Page &page, int clients, double seconds, std::string *failed)
{
    std::atomic<long> done{0};
    std::atomic<bool> bad{false};
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    std::vector<std::thread> ts;
    std::string first;
    // Lets just one failing thread write first; it is read after the joins, so it needs no lock.
    std::atomic_flag once = ATOMIC_FLAG_INIT;
    for (int i = 0; i < clients; i++) {
        ts.emplace_back([&] {
            Client c(port, Request(page), page.status);
            while (!bad && std::chrono::steady_clock::now() < end) {
                if (!c.get()) {
                    if (!once.test_and_set())
                        first = c.last();
                    bad = true;
                    break;
                }
                done++;
            }
        });
    }
    for (auto &t : ts)
        t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Cut to 200 characters, enough for the start of the head in the error message.
    if (bad && failed != nullptr)
        *failed = first.substr(0, 200);
    return bad ? 0 : done / s;
}

// The best of five turns of each server, taken in turns (the machine may be
// shared): core_over_nginx is
// the figure (goal: 0.8 for the 1 KB file, 0.5 for index.htm).
void BM_WebCoreConcurrent(benchmark::State &state)
{
    const Page &page = kPages[state.range(0)];
    int clients = static_cast<int>(state.range(1));
    Servers &s = servers();
    if (s.corePort == 0) {
        state.SkipWithError("the web core did not start");
        return;
    }
    if (s.nginxPort == 0) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    double core = 0, ngx = 0;
    std::string failed;
    for (auto _ : state) {
        for (int turn = 0; turn < 5; turn++) {
            // A turn with a failed request counts as 0 and loses to any good turn.
            core = std::max(core, concurrentRate(s.corePort, page, clients, 1.0, &failed));
            ngx = std::max(ngx, concurrentRate(s.nginxPort, page, clients, 1.0, &failed));
        }
    }
    // Zero here means that all five turns of a server failed; this also keeps the division below
    // from a zero divisor.
    if (core == 0 || ngx == 0) {
        state.SkipWithError(("a request failed: " + failed).c_str());
        return;
    }
    state.SetLabel(std::string(page.path) + (page.login ? "" : " without login"));
    state.counters["core_rps"] = core;
    state.counters["nginx_rps"] = ngx;
    state.counters["core_over_nginx"] = core / ngx;
}
// One iteration takes about 10 seconds: five turns of one second for each of the two servers.
BENCHMARK(BM_WebCoreConcurrent)
    ->ArgNames({"page", "clients"})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({2, 16})
    ->Iterations(1)
    ->UseRealTime();

} // namespace
