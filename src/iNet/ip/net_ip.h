// Network interface: the device MAC, the WAN interface and its addresses as
// the system sees them, the expansion module's link address on "eth0", the
// WAN port state of the Ethernet switch and the reactions to its changes.
#pragma once

#include <atomic>
#include <cstdint>

// The device's Ethernet MAC, set before the network starts.
extern std::uint8_t LC_MAC[6];
// Reads LC_MAC from the board (host: <root>/host/mac, all zeros when
// missing) and gives it to the interface table's "eth0".
void InitLocalMac();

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

// MAC texts: 12 lower-case hex digits, and "xx:xx:xx:xx:xx:xx"; 0, -1 for null.
int GetCfgFileMacStr(char *out);
int GetNetIfEthaddr(char *out);

// The WAN interface: "eth0" (LAN mode 1), "eth0.1", or "eth0.<voice VLAN>";
// the PPP form gives "ppp0" in WAN mode 2. Each thread has its own copy.
const char *getWanIfName();
const char *getWanIfNamePPP();

// Dotted address / mask of an interface into a 16-byte buffer; 0 or -1.
// getIfIp fails while the WAN port was unlinked at the last check and gives
// "0.0.0.0" for an interface without address.
int getIfIp(const char *ifname, char *out);
int getIfNetmask(const char *ifname, char *out);
// The default gateway (network byte order) and its dotted text, or -1.
int getWanGateway(char *out);
// The n-th (1, 2) "nameserver" of "/etc/resolv.conf"; "" when fewer.
int iNetGetDns(int n, char *out);
void GetWanInfo();
// NetIfIsReady of the SIP process asks this (gSipAccountHooks.NetIfIsReady).
int WanIfIsReady();

// One "/proc/net/route" line; false when it does not hold all seven fields.
struct RouteLine {
    char ifname[16];
    unsigned long dest, gateway, mask;
    unsigned flags;
    int refcnt, use, metric;
};
bool ParseRouteLine(const char *line, RouteLine *out);

int GetPPPoE_PID();
int GetPPPStatus();
int SetPHYenable(int phy);
int SetPHYdisable(int phy);
int GetWanStatus();
int GetWANLinkStatus();
int GetWanPortIPchanged();
void WanPortIPchange();

// Every 10 ms from the scan; acts every 300th call (3 s).
void NetIpDaemon();
void ProWanPortLink();
void retry_connect();
void SetPortForwarding();
void scan_tty();
long check_file_last_time(const char *path);

// Link states (WanPortStatus).
enum : std::uint8_t { WAN_PORT_UNKNOWN = 0, WAN_PORT_UNLINK = 1, WAN_PORT_LINK = 2 };
extern std::atomic<std::uint8_t> WanLinkStatus;
extern std::atomic<std::uint8_t> WanPortStatus;

// Credential files of the PPPoE and 802.1X clients (0600), the DHCP server
// file, and the WAN access rules through the daemon.
void SetPPPoEConfig();
void Set802_1XConfig();
void SetUdhcpdConfig();
void protocol_ctl();
void protocol_ignore_all(int kind, int flag);
int config_get(const char *key, char *out, unsigned out_len);

// Test support: the supervision's state as at start.
void NetIpResetForTest();
void NetFilesResetForTest();
