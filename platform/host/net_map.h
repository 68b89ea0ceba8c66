// Socket addresses between the program and the machine. The expansion link
// lives on 172.20/16 (10.20/16 after an address clash); on the host those
// subnets are carried on loopback (127.20/16 and 127.21/16) so the program's
// logic, texts and files keep the device's addresses while nothing leaves
// the machine. Multicast never uses the machine's own interfaces: every
// socket sends multicast on loopback with TTL 0 and joins groups there only.
// On the device every function is the identity or the plain socket call.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace host
{

// Addresses in host byte order.
std::uint32_t net_to_wire(std::uint32_t addr);
std::uint32_t net_from_wire(std::uint32_t addr);

// Prepares a new UDP socket (host: multicast interface loopback, TTL 0).
int net_prepare_socket(int fd);
// A new prepared UDP socket (close-on-exec), or -1.
int net_udp_socket();
// Joins a multicast group (host: on loopback only; device: any interface).
int net_join_group(int fd, std::uint32_t group);

// bind/sendto/recvfrom with the address mapping applied.
int net_bind(int fd, std::uint32_t addr, std::uint16_t port);
int net_connect(int fd, std::uint32_t addr, std::uint16_t port);
ssize_t net_sendto(int fd, const void *data, std::size_t len, int flags, std::uint32_t addr,
                   std::uint16_t port);
ssize_t net_recvfrom(int fd, void *buf, std::size_t len, int flags, std::uint32_t *addr, std::uint16_t *port);

} // namespace host
