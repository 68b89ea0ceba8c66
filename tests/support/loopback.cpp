#include "support/loopback.h"

#include <netinet/in.h>
#include <unistd.h>

uint16_t FreeLoopbackPort(int type)
{
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Stays 0 if bind or getsockname fails.
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}
