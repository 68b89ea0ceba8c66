// Dialled strings: the direct IP parsers and the star-code classifier. A
// parsed address is a dotted quad of octets with a port that is not 0, and
// the classifier gives only its known service types.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Call/CallService.h"
#include "Call/CallLeaves.h"

namespace
{

void CheckAddress(const char *ip, uint16_t port)
{
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(ip, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a == 0 || a > 255 || b > 255 ||
        c > 255 || d > 255 || port == 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char text[64];
    const size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    std::memcpy(text, data, n);
    text[n] = '\0';
    (void)IsIpPortString(text);
    char ip[16];
    std::memset(ip, 'Z', sizeof ip);
    uint16_t port = 0;
    if (PhoneDirectIPCallPeerInfo(text, ip, &port) == 0)
        CheckAddress(ip, port);
    // Account 0 has no own address here, so only full addresses parse.
    if (GetDirectIPCallPeerInfo(text, ip, &port, 0) == 0)
        CheckAddress(ip, port);
    const uint16_t type = ServicePrePro(text, 0);
    if (type > 16 && type != 100 && type != 255)
        std::abort();
    return 0;
}
