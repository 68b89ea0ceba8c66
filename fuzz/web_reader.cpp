// The program's request reader, gates and handlers on arbitrary byte
// streams: each input is sent as one connection to the web core on
// loopback, which must answer or close it and keep no request behind.
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/midware/img_buf.h"
#include "webs/um.h"
#include "webs/webs_core.h"
#include "webs/webs_upload.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

int gPort = 0;

char *S(const char *s)
{
    return const_cast<char *>(s);
}

void setUp()
{
    if (gPort != 0)
        return;
    SetDefaultCfg(&CfgBuffer);
    websCoreRegisterProgram();
    umOpen();
    atexit([] { umClose(); }); // the store's tables are not leaks
    umAddGroup(S("adm"), 7, AM_DIGEST, 0, 0);
    umAddUser(S("admin"), S("vesko"), S("adm"), 0, 0);
    umAddAccessLimit(S("/"), AM_DIGEST, 0, S("adm"));
    websSetDefaultDir("/etc_ro/web");
    websSetDefaultPage("default.asp");
    websSetIpaddr("127.0.0.1");
    socketOpen();
    int base = 20000 + getpid() % 20000;
    if (websOpenServer(base, 40) < 0)
        abort();
    gPort = websGetPort();
    websUrlHandlerDefine("", nullptr, 0, websSecurityHandler, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine("/goform", nullptr, 0, websFormHandler, 0);
    websUrlHandlerDefine("", nullptr, 0, websDefaultHandler, WEBS_HANDLER_LAST);
    websUrlHandlerDefine("/", nullptr, 0, websHomePageHandler, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    setUp();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(gPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without waiting in connect: the fuzzer's timer signal would cut it
    // short on a loaded machine. The server only has to be listening.
    int err = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
    if (err == EINPROGRESS || err == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        for (int waited = 0; waited < 100 && poll(&p, 1, 100) <= 0; waited++) {
        }
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err == 0 && !(p.revents & POLLOUT))
            err = ETIMEDOUT;
    }
    if (err != 0) {
        fprintf(stderr, "connect to the web server: %s\n", strerror(err));
        abort();
    }
    size_t sent = 0;
    bool eof = false;
    for (int turn = 0; turn < 400 && !eof; turn++) {
        if (sent < size) {
            ssize_t w = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (w > 0)
                sent += static_cast<size_t>(w);
            if (sent == size)
                shutdown(fd, SHUT_WR);
        } else if (size == 0 && turn == 0) {
            shutdown(fd, SHUT_WR);
        }
        websLoopOnce(1);
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        eof = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    close(fd);
    // The closed connection takes its request with it.
    for (int turn = 0; turn < 400 && websAllocCount() > 0; turn++)
        websLoopOnce(1);
    if (websAllocCount() > 0)
        abort();
    FreeImgBuf();
    InitUpdateData();
    return 0;
}
