// Network view: the addresses in use (static settings or what the DHCP
// client learnt), the own address of the device and of each account, the
// DHCP options intake and the expansion-link address.
#pragma once

#include <atomic>
#include <cstdint>

#include "Cfg/CfgRecord.h"
#include "RTOS/oss/vos/hook_slots.h"

// Numbers are IPv4 addresses in host order; texts are dotted with a NUL.
struct TERVALO_CONFIG_STRUCT {
    uint32_t dwBasicIPAddr;
    uint32_t dwBasicIPMask;
    uint32_t dwOtherIPAddr; // not used
    uint32_t dwOtherIPMask; // not used
    uint32_t dwDefaultNextHop;
    char BasicIPAddr[16];
    char BasicIPMask[16];
    char DefaultNextHop[16];
    uint32_t dwSpeDNSAddr; // put first in DHCP and PPPoE modes
    uint32_t dwDNSAddr1;
    uint32_t dwDNSAddr2;
    char DNSAddr1[16];
    char DNSAddr2[16];
    char SpeDNSAddr[16];
    uint32_t dwSNTPSAddr;
    char SNTPSAddr[16];
    char SNTPSDomain[64];
    uint32_t dwDHCP_TFTPSer; // not written by the store
    uint32_t dwDHCP_NTPSer;
    long dwTimeOffset;
    char DHCP_TFTPSerName[64];
    char DHCP_TFTPSer[16]; // not written by the store
    char DHCP_NTPSer[16];
};

// dwTimeOffset when DHCP gave no offset (the clock reads it as 0xFFFFFFFF
// and keeps the configured time zone).
inline constexpr long CFG_TIME_OFFSET_NONE = -1;

extern TERVALO_CONFIG_STRUCT TervaloCfg;

// 1 after the phone reported an address clash on the expansion link (set by
// the expansion link); the link address then moves to 10.20/16.
extern std::atomic<int> WanIpConflict;

// Network services this view relies on; the network supervision fills them
// when it starts. The defaults read the platform's interface table.
// clang-format off
#define CFG_NETWORK_HOOKS_SLOTS(X) \
    X(getIfIp, int(const char *ifname, char *if_addr)) \
    X(getIfNetmask, int(const char *ifname, char *if_netmask)) \
    X(getWanIfNamePPP, const char *()) /* default: "ppp0" in PPPoE mode, else "eth0" */ \
    X(get_vpn_addr, const char *()) /* default: the address of "tun0" */ \
    X(check_VPN_cnf_flag, int()) /* default: 0 (files not complete) */ \
    X(GetNetIfEthaddr, int(char *buf)) /* default: MAC of "eth0", "xx:xx:xx:xx:xx:xx" */ \
    /* Tells the time service that DHCP gave a time server (GetSNTPSAddrSuccess = 1). */ \
    X(SetSNTPSAddrSuccess, void())
HOOK_TABLE(CfgNetworkHooks, CFG_NETWORK_HOOKS_SLOTS);
// clang-format on
extern CfgNetworkHooks gCfgNetworkHooks;

void UpdateTervaloCfgST(CfgStruct *cfg, TERVALO_CONFIG_STRUCT *view);
void dhcpcSetIP2CfgCallBack(unsigned gwaddr, unsigned ipaddr, unsigned netmask, unsigned dns1, unsigned dns2);
int read_dhcp_opt_file();
void dhcpcOptionInfoSetCallBack(char *SerName, unsigned dwTFTPSerAddr, unsigned dwNTPSer, int dwTimeOffset);

unsigned CfgGetWanIP();
char *CfgGetWanIPStr();
char *iNetGetWanIPStr();
char *GetAccountWanIPStr(int aid);
unsigned GetAccountWanIP(int aid);
int CfgGetAidVpnIpMode(int aid);
int SetVPNEnable(int flags);

void CfgGetWanIPAddrInfo(int32_t *gwaddr, int32_t *ipaddr, int32_t *netmask);
void CfgGetLanIPAddrInfo(int32_t *gwaddr, int32_t *ipaddr, int32_t *netmask);
unsigned CfgGetLanBaseIP();
void CfgGetWanNetmask(char *netmask);
unsigned CfgGetWanIPMask();
unsigned CfgGetNextHopIP();
unsigned CfgGetDNSIP();
void CfgSetWanIP(unsigned addr);
void CfgSetWanIPMask(unsigned addr);
void CfgSetNextHopIP(unsigned addr);
void CfgSetDnsIP(unsigned addr);
unsigned CfgGetSyslogSerIP();
int CfgGetClonedWanMAC(char *ptr);
unsigned ASCII2NUM(unsigned a);

int SetIpAddr4Exp(CfgStruct *cfg);
unsigned GetIpAddrOfEth03682ForExp();

// Dotted text of an address given in network byte order into a 16-byte
// buffer, cleared first; returns the length written.
int inet_ntoa_b(unsigned inetAddress, char *pString);
void ShowIPInfo();

// A strict dotted IPv4 text ("a.b.c.d", decimal, no leading zeros) to host
// order; 0, or -1 when the text is not one. Shared by the account view.
int CfgDottedToHost(const char *text, uint32_t *addr);
// The same, refusing 0.0.0.0 and 255.255.255.255 as well.
int CfgUsableDotted(const char *text, uint32_t *addr);
