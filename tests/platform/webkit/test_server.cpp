/*
 * Runs the web server that the tests talk to, with helpers that probe it from outside. The
 * constructor binds a free port and fills the handler table, start() and stop() run and join the
 * loop thread, and the destructor ends that thread before it closes the server's sockets.
 * openTls() adds a second listener, whose key files it makes through runCommand().
 */
#include "test_server.h"

#include "tls/tls.h"

#include "support/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Reads to end of file before pclose(), so the child cannot stall on a full pipe. Gives -1 with
// out untouched when popen() fails, and -1 when the shell does not exit normally.
int runCommand(const std::string &cmd, std::string *out)
{
    std::string full = cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// timeoutMs bounds the reading as a whole: with 500, data arriving after 200 ms leaves the next
// poll() at most 300. closed turns true when recv() returns zero or an error; a timeout or a
// failed connect leaves it false.
std::string rawExchange(int port, const std::string &req, int timeoutMs, bool *closed, bool halfClose)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (closed)
        *closed = false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return got;
    }
    if (!req.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t w = send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        (void)w;
    }
    if (halfClose)
        shutdown(fd, SHUT_WR);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// With descriptors 0, 1 and 2 open, the listing also shows the one opendir() holds, so n reaches 4
// and the result is 3.
int openFdCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1; // the directory itself
}

KitTestServer::KitTestServer()
{
    plainCoreRegister();
    plainCoreSetTmpDir("/tmp");
    websSetDefaultDir("/www");
    websSetDefaultPage("index.htm");
    websSetIpaddr("127.0.0.1");
    socketOpen();
    // Another process can take the port between the search and the bind, so each try asks for a
    // new one.
    for (int tries = 0; tries < 5; tries++) {
        int p = FreeLoopbackPort(SOCK_STREAM);
        if (websOpenServer(p, 0) == 0) {
            port_ = websGetPort();
            break;
        }
    }
    if (port_ == 0)
        throw std::runtime_error("no port");
    websUrlHandlerDefine("", nullptr, 0, plainSecurityHandler, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine("/goform", nullptr, 0, websFormHandler, 0);
    websUrlHandlerDefine("/cgi-bin", nullptr, 0, websCgiHandler, 0);
    websUrlHandlerDefine("", nullptr, 0, plainDefaultHandler, WEBS_HANDLER_LAST);
}

KitTestServer::~KitTestServer()
{
    // The loop thread must be joined before the sockets it polls are closed.
    stop();
    websSSLClose();
    websCloseServer();
    socketClose();
    websSetRequestTimeout(WEBS_TIMEOUT);
}

void KitTestServer::start()
{
    // Set before the thread exists, or its loop could see false and end at once.
    run_ = true;
    thread_ = std::thread([this] {
        while (run_)
            plainCoreLoopOnce(20);
    });
}

void KitTestServer::stop()
{
    run_ = false;
    if (thread_.joinable())
        thread_.join();
}

std::string KitTestServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void KitTestServer::writeFile(const std::string &rel, const std::string &data, int mode)
{
    std::string path = www() + "/" + rel;
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

int KitTestServer::openTls()
{
    std::string out;
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      dir() + "/etc_ro/privkeySrv.pem' -out '" + certFile() + "'";
    if (runCommand(cmd, &out) != 0)
        throw std::runtime_error("openssl: " + out);
    tlsOpen();
    tlsKeys_t *keys = nullptr;
    if (tlsNewKeys(&keys) < 0 ||
        tlsLoadRsaKeys(keys, "/etc_ro/certSrv.pem", "/etc_ro/privkeySrv.pem", nullptr, nullptr) < 0) {
        throw std::runtime_error("keys");
    }
    websSSLSetKeys(keys);
    for (int tries = 0; tries < 5; tries++) {
        int p = FreeLoopbackPort(SOCK_STREAM);
        if (socketOpenConnection(nullptr, p, websSSLAccept, SOCKET_TLS) >= 0)
            return p;
    }
    throw std::runtime_error("no tls port");
}
