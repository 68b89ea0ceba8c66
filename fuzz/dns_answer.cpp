// DNS answers: parsing keeps every list within its room and every text
// within its field, and names expand within their buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/dnsc/resolv.h"

// The input's first byte supplies the iquery flag and the rest is the message, expanded first as a
// lone name and then parsed as a whole answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const int iquery = data[0] & 1;
    const unsigned char *msg = data + 1;
    const int len = int(size - 1);

    char name[256];
    // A DNS header takes 12 bytes, so a longer message has at least one byte where the first name
    // starts.
    if (len > 12 && resolvDNExpand(msg, msg + len, msg + 12, name, sizeof name) >= 0 &&
        std::strlen(name) >= sizeof name)
        std::abort();

    alignas(dnsc::hostent) static char buf[RESOLV_HOST_BUF];
    // The buffer is static, so clearing it keeps pointers and texts of the previous input out of
    // the checks below.
    std::memset(buf, 0, sizeof buf);
    auto *h = reinterpret_cast<dnsc::hostent *>(buf);
    h->h_aliases = reinterpret_cast<char **>(buf + sizeof(dnsc::hostent));
    // Each pointer list has one slot beyond its maximum for the closing null; what follows both
    // lists is room for the data.
    h->h_addr_list = h->h_aliases + dnsc::MAXALIASES + 1;
    char *room = reinterpret_cast<char *>(h->h_addr_list + dnsc::MAXADDRS + 1);
    const int roomLen = int(buf + sizeof buf - room);
    if (getanswer(msg, len, iquery, h, room, roomLen) == nullptr)
        return 0;
    int n = 0;
    while (h->h_addr_list[n] != nullptr) {
        // An address may end exactly at the end of the room.
        if (h->h_addr_list[n] < room || h->h_addr_list[n] + h->h_length > room + roomLen)
            std::abort();
        n++;
    }
    int a = 0;
    while (h->h_aliases[a] != nullptr)
        a++;
    if (n > dnsc::MAXADDRS || a > dnsc::MAXALIASES)
        std::abort();
    // Unfilled entries are still zero and pass as empty texts.
    for (const dnsc::TSRVDNS &s : h->srvdns)
        if (strnlen(s.Target, sizeof s.Target) == sizeof s.Target)
            std::abort();
    for (const dnsc::NAPTRDNS &r : h->naptr)
        if (strnlen(r.Flag, sizeof r.Flag) == sizeof r.Flag ||
            strnlen(r.Services, sizeof r.Services) == sizeof r.Services ||
            strnlen(r.Replacement, sizeof r.Replacement) == sizeof r.Replacement)
            std::abort();
    return 0;
}
