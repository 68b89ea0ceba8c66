/*
 * Translates addresses at the socket boundary, so callers work in host byte order with the
 * device's subnets. Outgoing calls build their address in one helper, which maps it and then swaps
 * bytes; received senders take the reverse path. The build picks either identity mappings or
 * loopback ones, and the wrappers at the end are shared by both.
 */
#include "host/net_map.h"

#include <arpa/inet.h>

namespace host
{

namespace
{

sockaddr_in Make(std::uint32_t addr, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Mapping works on host-order values, so it comes before htonl; the other way round, the
    // subnet masks would test the wrong bytes on a little-endian machine.
    sa.sin_addr.s_addr = htonl(net_to_wire(addr));
    sa.sin_port = htons(port);
    return sa;
}

} // namespace

#if defined(VOIP_PLATFORM_DEVICE)

std::uint32_t net_to_wire(std::uint32_t addr)
{
    return addr;
}
std::uint32_t net_from_wire(std::uint32_t addr)
{
    return addr;
}
int net_prepare_socket(int)
{
    return 0;
}

int net_join_group(int fd, std::uint32_t group)
{
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

#else

std::uint32_t net_to_wire(std::uint32_t addr)
{
    if ((addr & 0xFFFF0000u) == 0xAC140000u) // 172.20/16
        return 0x7F140000u | (addr & 0xFFFFu);
    if ((addr & 0xFFFF0000u) == 0x0A140000u) // 10.20/16
        return 0x7F150000u | (addr & 0xFFFFu);
    return addr;
}

std::uint32_t net_from_wire(std::uint32_t addr)
{
    if ((addr & 0xFFFF0000u) == 0x7F140000u)
        return 0xAC140000u | (addr & 0xFFFFu);
    if ((addr & 0xFFFF0000u) == 0x7F150000u)
        return 0x0A140000u | (addr & 0xFFFFu);
    return addr;
}

int net_prepare_socket(int fd)
{
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char ttl = 0;
    int a = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    int b = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Both options are tried even if the first fails; either failure gives -1.
    return a == 0 && b == 0 ? 0 : -1;
}

int net_join_group(int fd, std::uint32_t group)
{
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK); // never INADDR_ANY here
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

#endif

int net_bind(int fd, std::uint32_t addr, std::uint16_t port)
{
    sockaddr_in sa = Make(addr, port);
    return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

int net_connect(int fd, std::uint32_t addr, std::uint16_t port)
{
    sockaddr_in sa = Make(addr, port);
    return connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

int net_udp_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        net_prepare_socket(fd);
    return fd;
}

ssize_t net_sendto(int fd, const void *data, std::size_t len, int flags, std::uint32_t addr,
                   std::uint16_t port)
{
    sockaddr_in sa = Make(addr, port);
    return sendto(fd, data, len, flags, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

ssize_t net_recvfrom(int fd, void *buf, std::size_t len, int flags, std::uint32_t *addr, std::uint16_t *port)
{
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    ssize_t n = recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&sa), &sl);
    // Zero can be an empty datagram with a valid sender; on failure both outputs keep their old
    // values.
    if (n >= 0) {
        if (addr)
            *addr = net_from_wire(ntohl(sa.sin_addr.s_addr));
        if (port)
            *port = ntohs(sa.sin_port);
    }
    return n;
}

} // namespace host
