// A scripted HTTP server on 127.0.0.1 for the client's tests: each
// connection reads one request head and answers with the next script, sent
// in the given pieces, then closes (or, with `hold`, waits for the client to
// close first).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

// Plays one Answer per connection, in order, on a thread of its own. The port is known and
// connections are accepted by the kernel once the constructor returns. The destructor stops
// waiting for further clients but lets a connection in progress play to its end.
class HttpPeer
{
  public:
    struct Answer {
        std::vector<std::string> pieces; // sent one after another
        int pauseMs = 0;                 // between pieces
    };

    explicit HttpPeer(std::vector<Answer> script) : script_(std::move(script))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Another process may take the port between the moment it is found free and the bind, so
        // up to 20 ports are tried. port_ stays 0 if none could be bound.
        for (int i = 0; i < 20 && port_ == 0; ++i) {
            const uint16_t p = FreeLoopbackPort(SOCK_STREAM);
            a.sin_port = htons(p);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                port_ = p;
        }
        listen(fd_, 8);
        // Started last, when the socket listens and every member that Run uses exists.
        thread_ = std::thread([this] { Run(); });
    }
    ~HttpPeer()
    {
        // Run looks at the flag between polls of 50 ms. The join must come before the close, since
        // Run still polls fd_ until then.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, because the thread may be adding a request at the same
    // time.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

  private:
    void Run()
    {
        for (const Answer &ans : script_) {
            int c = -1;
            while (!stop_ && c < 0) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                    c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            // Stopped while waiting: the answers left in the script are simply not played.
            if (c < 0)
                return;
            std::string req;
            char b[4096];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (req.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0)
                    break;
                req.append(b, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                // Recorded before the answer goes out, so a client that has its answer can rely on
                // finding its request in the list. A head that was cut short is recorded as far as
                // it came.
                requests_.push_back(req);
            }
            for (size_t i = 0; i < ans.pieces.size(); ++i) {
                if (i > 0 && ans.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(ans.pauseMs));
                send(c, ans.pieces[i].data(), ans.pieces[i].size(), MSG_NOSIGNAL);
            }
            // Ends the sending side only: the client reads all pieces and then the end of the
            // stream.
            shutdown(c, SHUT_WR);
            // Let the client read to the end before the socket goes.
            for (int i = 0; i < 100; ++i) {
                pollfd p{c, POLLIN, 0};
                // Reads and drops input for up to 100 * 20 ms = 2 s. A close with unread input
                // could reset the connection and cost the client bytes it has not read yet.
                if (poll(&p, 1, 20) > 0 && recv(c, b, sizeof b, 0) <= 0)
                    break;
            }
            close(c);
        }
    }

    std::vector<Answer> script_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// Takes the length from the body, so the two always agree; lengthName lets a test vary the
// header's spelling.
inline std::string Ok(const std::string &body, const char *lengthName = "Content-Length")
{
    return "HTTP/1.1 200 OK\r\n" + std::string(lengthName) + ": " + std::to_string(body.size()) +
           "\r\nServer: t\r\n\r\n" + body;
}
