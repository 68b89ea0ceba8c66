// One "/proc/net/route" line: a parsed line has a short interface name
// without blanks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iNet/ip/net_ip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char line[256];
    const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    std::memcpy(line, data, n);
    line[n] = '\0';
    RouteLine r;
    if (ParseRouteLine(line, &r)) {
        size_t len = strnlen(r.ifname, sizeof r.ifname);
        if (len == 0 || len >= sizeof r.ifname || std::strpbrk(r.ifname, " \t") != nullptr)
            std::abort();
    }
    return 0;
}
