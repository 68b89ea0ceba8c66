// What the system knows of the WAN: its routes and name servers.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "host/paths.h"
#include "iNet/ip/net_ip.h"

namespace
{

// Text that is not an address becomes 0, so GetWanInfo passes on a missing gateway or name server
// as 0.
uint32_t DottedToHost(const char *text)
{
    uint32_t a = 0;
    return CfgDottedToHost(text, &a) == 0 ? a : 0;
}

} // namespace

bool ParseRouteLine(const char *line, RouteLine *out)
{
    if (line == nullptr || out == nullptr)
        return false;
    // The name ends at the first blank. It must be non-empty, leave room for its NUL in 16 bytes
    // and have more text behind it.
    std::size_t n = std::strcspn(line, " \t");
    if (n == 0 || n >= sizeof out->ifname || line[n] == '\0')
        return false;
    std::memcpy(out->ifname, line, n);
    out->ifname[n] = '\0';
    // Destination, gateway, flags and mask are hexadecimal, the three counters between them
    // decimal. Columns after the mask are ignored.
    return std::sscanf(line + n, "%lx%lx%X%d%d%d%lx", &out->dest, &out->gateway, &out->flags, &out->refcnt,
                       &out->use, &out->metric, &out->mask) == 7;
}

int getWanGateway(char *out)
{
    std::FILE *f = host::fopen("/proc/net/route", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    if (std::fgets(line, sizeof line, f) == nullptr) { // the header
        std::fclose(f);
        return -1;
    }
    int result = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        RouteLine r;
        if (!ParseRouteLine(line, &r)) {
            // One malformed line ends the search with -1, even if a default route would follow.
            result = -1;
            break;
        }
        // Bit 0 is the kernel's "route is up" flag; other routes are passed over.
        if ((r.flags & 1u) == 0)
            continue;
        if (out != nullptr) {
            // Rewritten for each route that is up, and left empty if it has no gateway. The loop
            // stops at the default route, so on success the text is that route's.
            out[0] = '\0';
            if (r.gateway != 0) {
                in_addr a{};
                // The kernel prints the address as it lies in memory, so no htonl: on a
                // little-endian machine 0101A8C0 is 192.168.1.1.
                a.s_addr = static_cast<in_addr_t>(r.gateway);
                ::inet_ntop(AF_INET, &a, out, 16);
            }
        }
        // Destination 0 marks the default route.
        if (r.dest == 0) {
            result = static_cast<int>(r.gateway);
            break;
        }
    }
    std::fclose(f);
    return result;
}

int iNetGetDns(int n, char *out)
{
    if ((n != 1 && n != 2) || out == nullptr)
        return -1;
    std::FILE *f = host::fopen("/etc/resolv.conf", "r");
    if (f == nullptr)
        return -1;
    out[0] = '\0';
    char line[256];
    int seen = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char word[16], addr[16];
        // The width 15 leaves room for the NUL in both 16-byte arrays. Comments and other keywords
        // do not count towards n.
        if (std::sscanf(line, "%15s %15s", word, addr) != 2 || std::strcmp(word, "nameserver") != 0)
            continue;
        if (++seen == n) {
            std::snprintf(out, 16, "%s", addr);
            break;
        }
    }
    std::fclose(f);
    // Also 0 when there are fewer than n servers; the empty text is what tells the caller.
    return 0;
}

void GetWanInfo()
{
    // Only in mode 0 are the values the system learned copied into the settings; other modes just
    // show what is there. Gateway and name servers come from the system's files, address and mask
    // from the settings functions.
    if (CfgGetDHCPFlag() == 0) {
        char mask[16] = {}, gw[16] = {}, dns1[16] = {}, dns2[16] = {};
        CfgGetWanNetmask(mask);
        getWanGateway(gw);
        iNetGetDns(1, dns1);
        iNetGetDns(2, dns2);
        dhcpcSetIP2CfgCallBack(DottedToHost(gw), CfgGetWanIP(), DottedToHost(mask), DottedToHost(dns1),
                               DottedToHost(dns2));
    }
    ShowIPInfo();
}
