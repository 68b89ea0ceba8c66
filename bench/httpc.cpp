// The HTTP client's file download of 6 MB over loopback (HTTPGetFile into the
// download buffer) beside curl fetching the same file from the same server.
// The server is a small in-process one that sends the file from memory, so
// both clients see the same peer. The two run in turns in one benchmark;
// curl's figure is the transfer time it reports itself, without its start.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "RTOS/midware/img_buf.h"
#include "download_bench.h"
#include "iNet/httpc/httpc.h"

namespace
{

using namespace download_bench;

class FileServer
{
  public:
    FileServer() : body_(FileBody())
    {
        head_ = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFile) + "\r\n\r\n";
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        listen(fd_, 8);
        t_ = std::thread([this] { Run(); });
    }
    ~FileServer()
    {
        stop_ = true;
        t_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string req;
            char b[2048];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t r = recv(c, b, sizeof b, 0);
                if (r <= 0)
                    break;
                req.append(b, static_cast<std::size_t>(r));
            }
            const std::string all = head_ + body_;
            std::size_t off = 0;
            while (off < all.size()) {
                const ssize_t w = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += static_cast<std::size_t>(w);
            }
            close(c);
        }
    }

    std::string body_, head_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread t_;
};

// Ours and curl in turns; curl's figure is its own transfer time.
void BM_HttpGetFile(benchmark::State &state)
{
    FileServer srv;
    const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/f.bin";
    CompareWithCurl(state,
                    [&] {
                        std::uint16_t connect = 0;
                        return HTTPGetFile("127.0.0.1", 0x7F000001, srv.port(), "f.bin",
                                           reinterpret_cast<char *>(ImageBuffer),
                                           &connect) == static_cast<int>(kFile);
                    },
                    {url});
}
BENCHMARK(BM_HttpGetFile)
    ->Name("httpc_vs_curl/get_file/6MB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

} // namespace
