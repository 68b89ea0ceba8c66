// Interface addresses ("eth0", "ppp0", "tun0") as the network services read
// them. The device asks its kernel. The host never asks the machine's own
// interfaces (the device's "eth0" is not the machine's): a small table that
// tests and the network supervision fill stands in for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host
{

// Dotted IPv4 address of the interface into out; 0, or -1 when the interface
// is unknown or has no address (out is then left as it was).
int netif_addr(const char *ifname, char *out, std::size_t len);
// Its dotted net mask; 0 or -1 as above.
int netif_netmask(const char *ifname, char *out, std::size_t len);
// Its six MAC address bytes; 0 or -1.
int netif_hwaddr(const char *ifname, std::uint8_t mac[6]);

// Host: gives an interface its address, mask and MAC address (null or empty
// texts leave the interface without them, a null mac without one). Ignored on
// the device.
void netif_set(const char *ifname, const char *addr, const char *mask, const std::uint8_t *mac);
// The device's MAC address. Host: <root>/host/mac ("xx:xx:xx:xx:xx:xx");
// 0, or -1 with all zeros when the file is missing or not one.
int device_mac(std::uint8_t mac[6]);

// Host: forgets every interface.
void netif_clear();

} // namespace host
