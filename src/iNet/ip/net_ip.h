// Network interface: the expansion module's link address on "eth0" and the
// WAN port state of the Ethernet switch.
#pragma once

#include <atomic>
#include <cstdint>

// Calls of initNetIp since the link last confirmed its address (the link
// clears it on every "EXP_NOTIFY_ACK"); the 50th asks for a reboot.
extern std::atomic<int> InitNetIpTimes;

// The link address text: "172.20.x.y", or "10.20.x.y" after an address clash.
void GetInitNetIp(char *out);
// Puts the link address on "eth0" and its default route; counts the call.
int initNetIp();
void initExpGateway();
// Raw port status of the switch (request 2300); bit 1: WAN port linked.
int GetBSPLinkStatus();
int BSPGetWanLinkStatus();
