// The URL key of a multi-line phone against a real HTTP server on loopback
// (python3 -m http.server, started and ended here): the request goes out
// through the program's HTTP client on its worker, and the answer "recording
// successfully started" makes the key's LED flash.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "CallScript.h"
#include "iNet/httpc/httpc.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

bool Accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// python3's HTTP server on 127.0.0.1, serving a folder; ended by its pid.
class HttpServer
{
  public:
    HttpServer(const std::string &dir, uint16_t port) : port_(port)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string p = std::to_string(port);
            execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                   dir.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~HttpServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Bounded: 5 s for the server to listen.
    bool Ready() const
    {
        for (int i = 0; i < 100; ++i) {
            if (Accepts(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    uint16_t port_;
    pid_t pid_ = -1;
};

TEST(UrlKeyHttp, RecordStartedFromARealServerFlashesTheKey)
{
    TempDir www("www");
    std::ofstream(www.path() / "record") << "recording successfully started";
    const uint16_t port = FreeLoopbackPort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    HttpServer server(www.str(), port);
    ASSERT_TRUE(server.Ready());

    CallScriptHTTPCRecordURL = HTTPCRecordURL;
    TempDir root("uk");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/record";
    const std::vector<std::string> lines = CallScriptRun(
        "profile phone4\nset P271=1 P401=1 P299=0 P42201=26 P42301=\"" + url +
            "\"\nstart\nset Valide[0]=1 RegStatus[0]=1\n"
            "send 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\nsend 517 cid=3 did=4\n"
            "send 456 Line=5\nawait 5000 MS ReqLineLedFlash 5 1 3\n",
        root.str() + "/dev");
    CallScriptHTTPCRecordURL = nullptr;
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    EXPECT_EQ(all.find("ERROR"), std::string::npos) << all;
    EXPECT_FALSE(CallScriptGrep(lines, "LOG CallCtl: RecordURL response:").empty()) << all;
    EXPECT_FALSE(CallScriptGrep(lines, "MS ReqLineLedFlash 5 1 3").empty()) << all;
}

} // namespace
