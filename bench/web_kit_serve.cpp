// Requests per second of the web server kit alone (its plain test core)
// serving a 1 KB file, with and without keep-alive, beside nginx serving the
// same file to the same clients (one, and 16 at once); and the memory of 64
// idle connections. The program's own web core: web_serve.cpp.
//
// Metric names: BM_WebServe/<server>/<keepalive> (items_per_second),
// BM_WebServeRatio/<keepalive> (kit_rps, nginx_rps, kit_over_nginx),
// BM_WebServeConcurrent/<keepalive>/<clients> (the same, 16 clients at once),
// BM_WebIdleConnections (kit_bytes_per_conn, rss_bytes_per_conn).
#include "../tests/platform/webkit/plain_core.cpp"

#include "host/paths.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace
{

// Runs the web server kit on a thread of this process and nginx as a child process, then times the
// same client code against both. Servers is built once, on the first call of servers(), and shared
// by the benchmarks; a port of 0 marks an nginx that cannot be used. Client performs single
// requests, rate and concurrentRate turn them into requests per second, and the benchmarks publish
// these as counters. The kit is driven by one thread at a time: the loop thread normally, or the
// benchmark's own thread while the idle connection run has the loop stopped.
constexpr int kFileSize = 1024;

// from: the client's loopback address (one address holds a quarter of the
// server's table at most).
int connectTo(int port, uint32_t from = INADDR_LOOPBACK)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    // Port 0 in src lets the kernel choose the client port; the bind is there to fix the source
    // address.
    bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A silent server makes recv fail after 5 seconds, so a request ends as failed instead of
    // blocking the run.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same client for both servers: one GET, the answer read by its length
// (keep-alive) or to the close.
class Client
{
  public:
    explicit Client(int port, bool keepAlive) : port_(port), keep_(keepAlive) {}
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Connects when no connection is open, so the first call with keep-alive pays for the connect
    // and later ones reuse it. Without keep-alive each call connects anew. False means no whole
    // answer came; the connection is then closed and the next call starts afresh.
    bool get()
    {
        if (fd_ < 0 && (fd_ = connectTo(port_)) < 0)
            return false;
        const char *req = keep_ ? "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"
                                : "GET /1k.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, req, strlen(req), MSG_NOSIGNAL) < 0)
            return reconnect();
        std::string got;
        char buf[8192];
        size_t want = std::string::npos;
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            // The expected total is the head, its 4-byte end and the fixed file size: a head
            // ending at offset 200 gives 200 + 4 + 1024 = 1228. Content-Length is not read, so the
            // client fits only answers with a body of kFileSize bytes.
            if (want == std::string::npos) {
                size_t end = got.find("\r\n\r\n");
                if (end != std::string::npos)
                    want = end + 4 + kFileSize;
            }
            // Without keep-alive the loop goes on until the server closes, even when the whole
            // file is there.
            if (keep_ && want != std::string::npos && got.size() >= want)
                break;
        }
        bool ok = want != std::string::npos && got.size() >= want;
        // The first letter is left out so that both "Connection" and "connection" match. A server
        // that announces the close must not be sent another request on this connection.
        if (!keep_ || !ok || got.find("onnection: close") != std::string::npos) {
            close(fd_);
            fd_ = -1;
        }
        return ok;
    }

  private:
    bool reconnect()
    {
        close(fd_);
        fd_ = -1;
        return false;
    }
    int port_;
    bool keep_;
    int fd_ = -1;
};

// root is declared first because dir is made from it, and because members are destroyed in reverse
// order: the directory outlives the other members.
struct Servers {
    TempDevRoot root{"wkb", {"/www"}};
    std::string dir = root.str();
    int kitPort = 0;
    int nginxPort = 0;
    pid_t nginx = -1;
    std::atomic<bool> run{false};
    std::thread loop;

    Servers()
    {
        chmod(dir.c_str(), 0755);
        std::ofstream(dir + "/www/1k.bin") << std::string(kFileSize, 'k');
        plainCoreRegister();
        websSetDefaultDir("/www");
        websSetIpaddr("127.0.0.1");
        socketOpen();
        websOpenServer(FreeLoopbackPort(SOCK_STREAM), 5);
        // The port is read back from the server, not assumed to be the one asked for.
        kitPort = websGetPort();
        websUrlHandlerDefine("", nullptr, 0, plainDefaultHandler, WEBS_HANDLER_LAST);
        // Started after the kit is set up, so the setup calls above do not run beside the loop.
        startLoop();
        startNginx();
    }
    ~Servers()
    {
        // The loop must have ended before the kit is closed below, since its thread works on the
        // same sockets.
        stopLoop();
        // The test keeps -1, the value for no child, away from kill, where it would address all
        // processes this one may signal.
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
        websCloseServer();
        socketClose();
    }
    void startLoop()
    {
        // Set before the thread starts, or the thread could read false and leave at once.
        run = true;
        loop = std::thread([this] {
            pthread_setname_np(pthread_self(), "kitloop"); // for profiles
            while (run)
                plainCoreLoopOnce(20);
        });
    }
    void stopLoop()
    {
        run = false;
        // Joinable is checked because the loop may already be stopped when this is called.
        if (loop.joinable())
            loop.join();
    }
    void startNginx()
    {
        if (access("/usr/sbin/nginx", X_OK) != 0)
            return;
        nginxPort = FreeLoopbackPort(SOCK_STREAM);
        // With the daemon and master process off, the forked pid is the process that serves, so
        // the destructor's signal reaches it. The temp paths lie in the test directory, so no
        // system directory is needed. The high keepalive_requests keeps nginx from closing
        // connections during a run.
        std::ofstream(dir + "/nginx.conf")
            << "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\n"
            << "error_log " << dir << "/error.log;\nevents { worker_connections 256; }\n"
            << "http { access_log off; keepalive_requests 100000;\n"
            << " client_body_temp_path " << dir << "/b; proxy_temp_path " << dir << "/p;\n"
            << " fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir << "/u; scgi_temp_path " << dir
            << "/s;\n server { listen 127.0.0.1:" << nginxPort << "; root " << dir << "/www; } }\n";
        nginx = fork();
        if (nginx == 0) {
            execl("/usr/sbin/nginx", "nginx", "-q", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(),
                  static_cast<char *>(nullptr));
            // Reached only when exec fails; _exit leaves without running the parent's exit
            // handlers in the child.
            _exit(127);
        }
        // Up to 100 tries with 20 ms between them, about 2 seconds. If none connects, the port
        // goes back to 0 and the benchmarks skip nginx; the pid is kept, so the destructor still
        // ends the process.
        for (int i = 0; i < 100; i++) {
            int fd = connectTo(nginxPort);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        nginxPort = 0;
    }
};

Servers &servers()
{
    static Servers s;
    return s;
}

void BM_WebServe(benchmark::State &state)
{
    bool nginx = state.range(0) == 1;
    bool keep = state.range(1) == 1;
    int port = nginx ? servers().nginxPort : servers().kitPort;
    if (port == 0) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    Client c(port, keep);
    for (auto _ : state) {
        if (!c.get()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebServe)->ArgNames({"nginx", "keepalive"})->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

// Sends n requests one after another and divides by the time taken: 2000 in half a second give
// 4000. A single failed request makes the result 0.
double rate(int port, bool keep, int n)
{
    Client c(port, keep);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        if (!c.get())
            return 0;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return n / s;
}

void BM_WebServeRatio(benchmark::State &state)
{
    bool keep = state.range(0) == 1;
    if (servers().nginxPort == 0) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    double kit = 0, ngx = 0;
    for (auto _ : state) {
        kit = rate(servers().kitPort, keep, 2000);
        ngx = rate(servers().nginxPort, keep, 2000);
    }
    state.counters["kit_rps"] = kit;
    state.counters["nginx_rps"] = ngx;
    state.counters["kit_over_nginx"] = ngx > 0 ? kit / ngx : 0;
}
// One iteration already holds 2000 requests to each server, so the library is told not to repeat
// it.
BENCHMARK(BM_WebServeRatio)->ArgName("keepalive")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

// Requests per second of clients at once, each on a thread of its own, for
// the given time; 0 when a request failed.
double concurrentRate(int port, bool keep, int clients, double seconds)
{
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    std::vector<std::thread> ts;
    for (int i = 0; i < clients; i++) {
        ts.emplace_back([&] {
            Client c(port, keep);
            // The deadline is looked at between requests, so a thread may finish one after it. The
            // rate therefore uses the time measured after the joins, not the seconds asked for.
            while (!failed && std::chrono::steady_clock::now() < end) {
                if (!c.get()) {
                    failed = true;
                    break;
                }
                done++;
            }
        });
    }
    for (auto &t : ts)
        t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return failed ? 0 : done / s;
}

// 16 clients at once against both servers in the same run, in turns, the
// best turn of each: kit_over_nginx is the figure to keep at 0.8 or more
// with keep-alive.
void BM_WebServeConcurrent(benchmark::State &state)
{
    bool keep = state.range(0) == 1;
    int clients = static_cast<int>(state.range(1));
    if (servers().nginxPort == 0) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    double kit = 0, ngx = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; turn++) {
            // A failed turn counts as 0, so it cannot lower the best turn; the result is 0 only if
            // all three fail.
            kit = std::max(kit, concurrentRate(servers().kitPort, keep, clients, 1.0));
            ngx = std::max(ngx, concurrentRate(servers().nginxPort, keep, clients, 1.0));
        }
    }
    state.counters["kit_rps"] = kit;
    state.counters["nginx_rps"] = ngx;
    state.counters["kit_over_nginx"] = ngx > 0 ? kit / ngx : 0;
}
BENCHMARK(BM_WebServeConcurrent)
    ->ArgNames({"keepalive", "clients"})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Iterations(1)
    ->UseRealTime();

long rssBytes()
{
    long pages = 0, rss = 0;
    std::ifstream in("/proc/self/statm");
    in >> pages >> rss;
    // The second number in statm is the resident size in pages: 500 pages of 4096 bytes are
    // 2,048,000 bytes.
    return rss * sysconf(_SC_PAGESIZE);
}

void BM_WebIdleConnections(benchmark::State &state)
{
    Servers &s = servers();
    for (auto _ : state) {
        // From here this thread runs the core's loop itself, so the loop thread must be gone
        // first.
        s.stopLoop();
        bStats_t before{};
        bstatsGet(&before);
        long rss0 = rssBytes();
        std::vector<int> fds;
        for (int i = 0; i < 64; i++)
            fds.push_back(connectTo(s.kitPort, INADDR_LOOPBACK + static_cast<uint32_t>(i % 4)));
        // Runs the loop until all 64 connections are in the table, or gives up after 200 passes;
        // the connections counter shows how many there were.
        for (int i = 0; i < 200 && websAllocCount() < 64; i++)
            plainCoreLoopOnce(10);
        bStats_t after{};
        bstatsGet(&after);
        long rss1 = rssBytes();
        state.counters["connections"] = websAllocCount();
        state.counters["kit_bytes_per_conn"] = static_cast<double>(after.bytesInUse - before.bytesInUse) / 64;
        state.counters["rss_bytes_per_conn"] = static_cast<double>(rss1 - rss0) / 64;
        for (int fd : fds)
            close(fd);
        // Lets the core notice the closes and free its entries before the loop thread takes over
        // again.
        for (int i = 0; i < 200 && websAllocCount() > 0; i++)
            plainCoreLoopOnce(10);
        s.startLoop();
    }
}
BENCHMARK(BM_WebIdleConnections)->Iterations(1)->UseRealTime();

} // namespace
