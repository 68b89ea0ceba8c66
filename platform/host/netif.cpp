/*
 * Answers address, mask and MAC queries from one of two back-ends chosen at build time. On the
 * device a query opens a short-lived socket, asks the kernel by ioctl and converts the reply. On
 * the host it reads a mutex-guarded map keyed by interface name, which netif_set fills and
 * netif_clear empties. Both deliver text through the same bounded copy, and the device MAC comes
 * from eth0 or from a file under the device root.
 */
#include "host/netif.h"

#include "host/paths.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#if defined(VOIP_PLATFORM_DEVICE)
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace host
{

namespace
{

int copy_out(const std::string &text, char *out, std::size_t len)
{
    if (text.empty() || out == nullptr || len <= text.size())
        return -1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

#if defined(VOIP_PLATFORM_DEVICE)

int ask_kernel(const char *ifname, unsigned long request, ifreq &ifr)
{
    if (ifname == nullptr || std::strlen(ifname) >= IFNAMSIZ)
        return -1;
    // The socket carries no traffic; the ioctl just needs a descriptor.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    // Zeroing supplies the terminator after the name, which the length check keeps below IFNAMSIZ.
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, ifname, std::strlen(ifname));
    int rc = ::ioctl(fd, request, &ifr);
    ::close(fd);
    return rc < 0 ? -1 : 0;
}

int ask_addr(const char *ifname, unsigned long request, char *out, std::size_t len)
{
    ifreq ifr;
    if (ask_kernel(ifname, request, ifr) != 0)
        return -1;
    char text[INET_ADDRSTRLEN];
    const auto *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr)
        return -1;
    return copy_out(text, out, len);
}

#else

struct Netif {
    std::string addr;
    std::string mask;
    bool has_mac = false;
    std::uint8_t mac[6] = {};
};

std::mutex g_lock;
std::map<std::string, Netif> g_netifs;

// The caller must hold g_lock for as long as it uses the result, which points into the map and
// dies with netif_clear.
const Netif *find(const char *ifname)
{
    if (ifname == nullptr)
        return nullptr;
    auto it = g_netifs.find(ifname);
    return it == g_netifs.end() ? nullptr : &it->second;
}

#endif

} // namespace

#if defined(VOIP_PLATFORM_DEVICE)

int netif_addr(const char *ifname, char *out, std::size_t len)
{
    return ask_addr(ifname, SIOCGIFADDR, out, len);
}

int netif_netmask(const char *ifname, char *out, std::size_t len)
{
    return ask_addr(ifname, SIOCGIFNETMASK, out, len);
}

int netif_hwaddr(const char *ifname, std::uint8_t mac[6])
{
    ifreq ifr;
    if (mac == nullptr || ask_kernel(ifname, SIOCGIFHWADDR, ifr) != 0)
        return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

void netif_set(const char *, const char *, const char *, const std::uint8_t *) {}
void netif_clear() {}

int device_mac(std::uint8_t mac[6])
{
    if (mac == nullptr)
        return -1;
    std::memset(mac, 0, 6);
    return netif_hwaddr("eth0", mac) == 0 ? 0 : -1;
}

#else

int netif_addr(const char *ifname, char *out, std::size_t len)
{
    std::lock_guard<std::mutex> g(g_lock);
    const Netif *n = find(ifname);
    return n ? copy_out(n->addr, out, len) : -1;
}

int netif_netmask(const char *ifname, char *out, std::size_t len)
{
    std::lock_guard<std::mutex> g(g_lock);
    const Netif *n = find(ifname);
    return n ? copy_out(n->mask, out, len) : -1;
}

int netif_hwaddr(const char *ifname, std::uint8_t mac[6])
{
    std::lock_guard<std::mutex> g(g_lock);
    const Netif *n = find(ifname);
    if (n == nullptr || !n->has_mac || mac == nullptr)
        return -1;
    std::memcpy(mac, n->mac, 6);
    return 0;
}

void netif_set(const char *ifname, const char *addr, const char *mask, const std::uint8_t *mac)
{
    if (ifname == nullptr)
        return;
    std::lock_guard<std::mutex> g(g_lock);
    Netif &n = g_netifs[ifname];
    n.addr = addr ? addr : "";
    n.mask = mask ? mask : "";
    // A call replaces the whole entry: without a mac, older bytes stay stored but has_mac hides
    // them.
    n.has_mac = mac != nullptr;
    if (mac)
        std::memcpy(n.mac, mac, 6);
}

void netif_clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_netifs.clear();
}

int device_mac(std::uint8_t mac[6])
{
    if (mac == nullptr)
        return -1;
    // Cleared first so that later failures leave zeros; the parsed bytes are copied in only once
    // all six are read.
    std::memset(mac, 0, 6);
    std::FILE *f = host::fopen("/host/mac", "r");
    if (f == nullptr)
        return -1;
    char line[64] = {};
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    unsigned b[6];
    char tail[2];
    // %1s skips the newline and catches anything after the sixth byte: a plain line converts 6
    // fields, while a trailing "x" makes 7 and is refused.
    if (!ok ||
        std::sscanf(line, "%2x:%2x:%2x:%2x:%2x:%2x%1s", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], tail) != 6)
        return -1;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(b[i]);
    return 0;
}

#endif

} // namespace host
