/*
 * Keeps the device's network view, TervaloCfg, which holds addresses both as host-order numbers
 * and as dotted text, and answers questions about the device's own addresses. UpdateTervaloCfgST
 * fills the view from the stored settings and dhcpcSetIP2CfgCallBack fills it from a lease, while
 * read_dhcp_opt_file parses further lease options and hands them to dhcpcOptionInfoSetCallBack.
 * The WAN address getters ask the interface through gCfgNetworkHooks first and fall back on the
 * text last stored in the view. While CfgBuffer.VPNActive is 1, iNetGetWanIPStr and its callers
 * report the tunnel address instead. The view and the static text buffers are shared and used here
 * without a lock.
 */
#include "Cfg/cfg_network.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/netif.h"
#include "host/paths.h"

// Everything starts at zero except the time offset, because an offset of 0 would be a real value
// and not "none given".
TERVALO_CONFIG_STRUCT TervaloCfg{.dwTimeOffset = CFG_TIME_OFFSET_NONE};
std::atomic<int> WanIpConflict{0};

namespace
{

constexpr char kDhcpOptFile[] = "/zvcfg/dhcpopt";
// Longest option line that is kept, without its newline; the read buffer is two bytes larger to
// hold the newline and the NUL.
constexpr int kOptLineMax = 320;

int DefaultGetIfIp(const char *ifname, char *if_addr)
{
    return host::netif_addr(ifname, if_addr, 16);
}

int DefaultGetIfNetmask(const char *ifname, char *if_netmask)
{
    return host::netif_netmask(ifname, if_netmask, 16);
}

const char *DefaultWanIfName()
{
    return CfgBuffer.DHCPSupportFlag == 2 ? "ppp0" : "eth0";
}

const char *DefaultVpnAddr()
{
    // The returned pointer refers to this one buffer, so the next call overwrites the text. It is
    // emptied when tun0 reports no address, so an old tunnel address does not linger.
    static char addr[16];
    if (host::netif_addr("tun0", addr, sizeof addr) != 0)
        addr[0] = '\0';
    return addr;
}

int DefaultVpnFilesComplete()
{
    return 0;
}

int DefaultMacText(char *buf)
{
    if (buf == nullptr)
        return -1;
    // Zeroed first so that the text is well formed even if the lookup fills nothing in. The
    // caller's buffer needs 18 bytes: 17 characters and the NUL.
    uint8_t mac[6] = {};
    host::netif_hwaddr("eth0", mac);
    std::snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

// Host-order address to its dotted text in a 16-byte field.
void HostToText(uint32_t addr, char *text)
{
    // inet_ntoa_b expects network byte order, hence the swap.
    inet_ntoa_b(htonl(addr), text);
}

uint32_t FourBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // Each byte is widened before its shift, since a promoted int would overflow for a first byte
    // of 128 or more. Example: 192, 168, 0, 166 gives 0xC0A800A6.
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

void SetFourBytes(uint32_t addr, uint8_t &a, uint8_t &b, uint8_t &c, uint8_t &d)
{
    // The inverse of FourBytes; each cast keeps just the low eight bits of the shifted value.
    a = uint8_t(addr >> 24);
    b = uint8_t(addr >> 16);
    c = uint8_t(addr >> 8);
    d = uint8_t(addr);
}

// The interface's address when it reports one; "0.0.0.0" counts as none.
bool InterfaceAddr(const char *ifname, char *out16)
{
    if (gCfgNetworkHooks.getIfIp == nullptr || ifname == nullptr)
        return false;
    char addr[16] = {};
    if (gCfgNetworkHooks.getIfIp(ifname, addr) != 0)
        return false;
    addr[15] = '\0';
    uint32_t a = 0;
    if (CfgDottedToHost(addr, &a) != 0 || a == 0)
        return false;
    // The output is written on success only, so a caller's earlier text survives a failed lookup.
    CfgCopyText(out16, 16, addr);
    return true;
}

const char *WanIfName()
{
    // The slot may be empty or may return null; both cases fall back to the built-in choice by
    // connection mode.
    const char *name = gCfgNetworkHooks.getWanIfNamePPP ? gCfgNetworkHooks.getWanIfNamePPP() : nullptr;
    return name ? name : DefaultWanIfName();
}

const char *VpnAddr()
{
    const char *addr = gCfgNetworkHooks.get_vpn_addr ? gCfgNetworkHooks.get_vpn_addr() : nullptr;
    return addr ? addr : "";
}

// The last two bytes of the MAC address text ("00:0a:1b:2c:3d:4e"); 0 and 0
// when the text is not one.
void MacLastTwo(int &x, int &y)
{
    x = y = 0;
    char mac[32] = {};
    if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(mac) != 0)
        return;
    mac[sizeof mac - 1] = '\0';
    unsigned b[6];
    char tail;
    // The extra %c detects trailing text: a seventh conversion makes the count 7 and the address
    // is refused, as is a short one with fewer than 6. Example: "00:0a:1b:2c:3d:4e" gives x = 61
    // and y = 78.
    if (std::sscanf(mac, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return;
    x = int(b[4]);
    y = int(b[5]);
}

// Stores the DNS pair and rewrites the three DNS texts from the numbers. With special set and a
// non-zero dwSpeDNSAddr, that server goes first, dns1 moves to second place and dns2 is dropped,
// as the view has room for two.
void SetDnsServers(uint32_t dns1, uint32_t dns2, TERVALO_CONFIG_STRUCT *view, bool special)
{
    view->dwDNSAddr1 = dns1;
    view->dwDNSAddr2 = dns2;
    if (special && view->dwSpeDNSAddr != 0) {
        view->dwDNSAddr1 = view->dwSpeDNSAddr;
        view->dwDNSAddr2 = dns1;
    }
    HostToText(view->dwDNSAddr1, view->DNSAddr1);
    HostToText(view->dwDNSAddr2, view->DNSAddr2);
    HostToText(view->dwSpeDNSAddr, view->SpeDNSAddr);
}

// The value of an options line: the word after the keyword and its blanks,
// at most 63 characters. False for a line without one.
bool OptValue(const char *line, char (&value)[64])
{
    value[0] = '\0';
    const char *p = line;
    // The cast matters: isspace is undefined for negative char values, which bytes above 127 can
    // be. Example: "timezone 3600" skips the first word and the blank and yields "3600".
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        p++;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        p++;
    size_t n = 0;
    while (p[n] && !std::isspace(static_cast<unsigned char>(p[n])))
        n++;
    if (n == 0)
        return false;
    CfgCopyText(value, sizeof value, p, n < 63 ? n : 63);
    return true;
}

bool LineHas(const char *line, const char *keyword)
{
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

} // namespace

// SetSNTPSAddrSuccess has no default, so its caller has to test the slot before using it.
CfgNetworkHooks gCfgNetworkHooks = {
    .getIfIp = DefaultGetIfIp,
    .getIfNetmask = DefaultGetIfNetmask,
    .getWanIfNamePPP = DefaultWanIfName,
    .get_vpn_addr = DefaultVpnAddr,
    .check_VPN_cnf_flag = DefaultVpnFilesComplete,
    .GetNetIfEthaddr = DefaultMacText,
    .SetSNTPSAddrSuccess = nullptr,
};
HOOK_TABLE_REPORT(gCfgNetworkHooks);

int CfgDottedToHost(const char *text, uint32_t *addr)
{
    if (text == nullptr)
        return -1;
    return DottedQuadParse(text, addr);
}

int CfgUsableDotted(const char *text, uint32_t *addr)
{
    uint32_t a = 0;
    // On refusal *addr stays untouched; addr may also be null when just the verdict is wanted.
    if (CfgDottedToHost(text, &a) != 0 || a == 0 || a == 0xFFFFFFFFu)
        return -1;
    if (addr)
        *addr = a;
    return 0;
}

int inet_ntoa_b(unsigned inetAddress, char *pString)
{
    if (pString == nullptr)
        return 0;
    // All 16 bytes are cleared whatever the length of the text, so pString must have room for 16.
    std::memset(pString, 0, 16);
    // The bytes are taken as they lie in memory, which for network order puts the first part of
    // the address first.
    return DottedQuadBytes(&inetAddress, pString);
}

// Rebuilds the view from the settings record. Address, mask and gateway are replaced in fixed mode
// only (DHCPSupportFlag 1); in the other modes the values learnt from the lease stay in place.
void UpdateTervaloCfgST(CfgStruct *cfg, TERVALO_CONFIG_STRUCT *view)
{
    if (cfg == nullptr || view == nullptr)
        return;
    const bool fixed = cfg->DHCPSupportFlag == 1;
    if (fixed) {
        view->dwBasicIPAddr = FourBytes(cfg->WanIP_A, cfg->WanIP_B, cfg->WanIP_C, cfg->WanIP_D);
        view->dwBasicIPMask =
            FourBytes(cfg->WanSubnetMask_A, cfg->WanSubnetMask_B, cfg->WanSubnetMask_C, cfg->WanSubnetMask_D);
        view->dwDefaultNextHop =
            FourBytes(cfg->NextHopIP_A, cfg->NextHopIP_B, cfg->NextHopIP_C, cfg->NextHopIP_D);
        HostToText(view->dwBasicIPAddr, view->BasicIPAddr);
        HostToText(view->dwBasicIPMask, view->BasicIPMask);
        HostToText(view->dwDefaultNextHop, view->DefaultNextHop);
    }
    const uint32_t dns1 = FourBytes(cfg->DNS_1_A, cfg->DNS_1_B, cfg->DNS_1_C, cfg->DNS_1_D);
    const uint32_t dns2 = FourBytes(cfg->DNS_2_A, cfg->DNS_2_B, cfg->DNS_2_C, cfg->DNS_2_D);
    // The special server is loaded outside fixed mode only, and must be in the view before
    // SetDnsServers runs. It also stays there for dhcpcSetIP2CfgCallBack, which reads it when a
    // lease arrives.
    if (!fixed)
        view->dwSpeDNSAddr =
            FourBytes(cfg->SpecialDNS_A, cfg->SpecialDNS_B, cfg->SpecialDNS_C, cfg->SpecialDNS_D);
    SetDnsServers(dns1, dns2, view, !fixed);

    char ntp[64];
    CfgCopyText(ntp, sizeof ntp, cfg->NTPServer);
    uint32_t ntpAddr = 0;
    if (ntp[0] == '\0') {
        view->dwSNTPSAddr = 0;
        std::memset(view->SNTPSDomain, 0, sizeof view->SNTPSDomain);
    } else if (CfgUsableDotted(ntp, &ntpAddr) == 0) {
        view->dwSNTPSAddr = ntpAddr;
        HostToText(ntpAddr, view->SNTPSAddr);
        std::memset(view->SNTPSDomain, 0, sizeof view->SNTPSDomain);
    } else {
        CfgCopyText(view->SNTPSDomain, sizeof view->SNTPSDomain, ntp, 63);
    }
}

// Takes over a lease; all arguments are in host order. The view is filled first because the
// account loop copies its address text, and UpdateAccountInfo runs after each account has its new
// address.
void dhcpcSetIP2CfgCallBack(unsigned gwaddr, unsigned ipaddr, unsigned netmask, unsigned dns1, unsigned dns2)
{
    TERVALO_CONFIG_STRUCT *view = &TervaloCfg;
    view->dwBasicIPAddr = ipaddr;
    view->dwBasicIPMask = netmask;
    view->dwDefaultNextHop = gwaddr;
    HostToText(ipaddr, view->BasicIPAddr);
    HostToText(netmask, view->BasicIPMask);
    HostToText(gwaddr, view->DefaultNextHop);
    SetDnsServers(dns1, dns2, view, true);

    // The cap of 8 agrees with the account bounds used by the getters below.
    const int n = AidNums < 8 ? AidNums : 8;
    for (int aid = 0; aid < n; aid++) {
        CfgCopyText(AccountInfo[aid].WanIP, view->BasicIPAddr);
        AccountInfo[aid].wLocalIPAddr = ipaddr;
        CfgGetContactInfo(aid);
    }
    MenuCfgSetIP2CfgCallBack(view->DefaultNextHop);
    UpdateAccountInfo();
    ShowIPInfo();
}

// Returns -1 and leaves the view alone when the options file cannot be opened. Otherwise the
// values are gathered first and passed on in one call; if a keyword occurs twice, the later line
// wins.
int read_dhcp_opt_file()
{
    std::FILE *f = host::fopen(kDhcpOptFile, "r");
    if (f == nullptr)
        return -1;
    char timezone[16] = {};
    char ntpsrv[64] = {};
    char tftp[64] = {};
    char opt128[64] = {};
    char opt150[64] = {};

    char line[kOptLineMax + 2];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !std::feof(f)) {
            // Longer than a line may be: drop its rest, so that it is not
            // read as a line of its own.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        // A line of exactly 320 characters arrives as 321 with its newline; the cut removes just
        // that newline.
        if (len > kOptLineMax)
            line[kOptLineMax] = '\0';
        char value[64];
        if (!OptValue(line, value))
            continue;
        if (LineHas(line, "timezone"))
            CfgCopyText(timezone, sizeof timezone, value, 15);
        if (LineHas(line, "ntpsrv"))
            CfgCopyText(ntpsrv, sizeof ntpsrv, value);
        if (LineHas(line, "tftp"))
            CfgCopyText(tftp, sizeof tftp, value);
        if (LineHas(line, "zv_use_128"))
            CfgCopyText(opt128, sizeof opt128, value);
        if (LineHas(line, "zv_use_150"))
            CfgCopyText(opt150, sizeof opt150, value);
    }
    std::fclose(f);

    // A selected option without its line gives an empty name.
    char *name = nullptr;
    switch (CfgBuffer.DHCPFWSerOption) {
    case 66:
        name = tftp;
        break;
    case 128:
        name = opt128;
        break;
    case 150:
        name = opt150;
        break;
    // Any other option number leaves name null, which makes dhcpcOptionInfoSetCallBack keep the
    // server name it has; an empty name would overwrite it.
    default:
        break;
    }

    // An unreadable time server is no time server: an address of all ones
    // would be taken as known.
    uint32_t ntp = 0;
    if (ntpsrv[0] != '\0' && CfgUsableDotted(ntpsrv, &ntp) != 0)
        ntp = 0;
    // No readable offset is no offset: 0 would put the clock on UTC. 64-bit
    // on every board: a 32-bit long would stop an over-long value at its own
    // largest, which passes for an offset.
    char *end = nullptr;
    long long offset = std::strtoll(timezone, &end, 10);
    // end == timezone means that no digits were found. Example: "3600" passes, while "99999999999"
    // exceeds INT_MAX and becomes -1, which the callback reads as no offset.
    if (end == timezone || offset < INT_MIN || offset > INT_MAX)
        offset = -1;
    dhcpcOptionInfoSetCallBack(name, 0, ntp, int(offset));
    return 0;
}

// Each option reaches the view only if its own override setting is 1. The second parameter, a
// server address, is ignored.
void dhcpcOptionInfoSetCallBack(char *SerName, unsigned, unsigned dwNTPSer, int dwTimeOffset)
{
    TERVALO_CONFIG_STRUCT *view = &TervaloCfg;
    if (CfgBuffer.DHCPOverrideFWServer == 1 && SerName != nullptr)
        CfgCopyText(view->DHCP_TFTPSerName, sizeof view->DHCP_TFTPSerName, SerName, 63);
    if (CfgBuffer.DHCPOverrideNTP == 1) {
        // Stored even when 0, so a lease without a time server clears the previous one; the time
        // service is told about non-zero addresses only.
        view->dwDHCP_NTPSer = dwNTPSer;
        HostToText(dwNTPSer, view->DHCP_NTPSer);
        if (dwNTPSer != 0 && gCfgNetworkHooks.SetSNTPSAddrSuccess)
            gCfgNetworkHooks.SetSNTPSAddrSuccess();
    }
    // A lease without an offset leaves none (not the last lease's).
    if (CfgBuffer.DHCPOverrideTimeZone == 1)
        view->dwTimeOffset = dwTimeOffset == -1 ? CFG_TIME_OFFSET_NONE : dwTimeOffset;
}

// Refreshes the stored text from the interface, or returns the last stored text if the interface
// has no address. The pointer leads into the shared view, so later updates change what it shows.
char *CfgGetWanIPStr()
{
    char addr[16];
    if (InterfaceAddr(WanIfName(), addr)) {
        CfgCopyText(TervaloCfg.BasicIPAddr, addr);
    }
    return TervaloCfg.BasicIPAddr;
}

char *iNetGetWanIPStr()
{
    if (CfgBuffer.VPNActive == 1) {
        // A copy of its own gives callers a writable text apart from the hook's buffer; it is
        // overwritten by the next call. Without a tunnel address the text is empty.
        static char vpn[16];
        CfgCopyText(vpn, VpnAddr());
        return vpn;
    }
    return CfgGetWanIPStr();
}

unsigned CfgGetWanIP()
{
    uint32_t a = 0;
    if (CfgDottedToHost(iNetGetWanIPStr(), &a) != 0)
        a = 0;
    // The number follows iNetGetWanIPStr, so while the VPN is active it is the tunnel's address,
    // or 0 when the text cannot be read.
    TervaloCfg.dwBasicIPAddr = a;
    return a;
}

char *GetAccountWanIPStr(int aid)
{
    if (CfgBuffer.VPNActive != 1)
        return iNetGetWanIPStr();
    // With the VPN active, ConnectMode 0 selects the tunnel address; other modes, and an aid
    // outside 0..7, get the WAN address.
    if (aid >= 0 && aid < 8 && CfgBuffer.ConnectMode[aid] == 0)
        return iNetGetWanIPStr();
    return CfgGetWanIPStr();
}

unsigned GetAccountWanIP(int aid)
{
    uint32_t a = 0;
    if (CfgDottedToHost(GetAccountWanIPStr(aid), &a) != 0)
        return 0;
    return a;
}

// Without an active VPN the answer is 1 whatever the aid; otherwise it is the account's
// ConnectMode, read after the bounds check.
int CfgGetAidVpnIpMode(int aid)
{
    if (CfgBuffer.VPNActive != 1)
        return 1;
    if (aid < 0 || aid >= AidNums || aid >= 8)
        return 0;
    return CfgBuffer.ConnectMode[aid];
}

int SetVPNEnable(int flags)
{
    if (flags == 1) {
        // The hook's answer is returned unchanged, but only exactly 1 switches the VPN on. The
        // default hook answers 0, so the VPN stays off until the slot is filled.
        int complete = gCfgNetworkHooks.check_VPN_cnf_flag ? gCfgNetworkHooks.check_VPN_cnf_flag() : 0;
        CfgBuffer.VPNActive = complete == 1 ? 1 : 0;
        return complete;
    }
    CfgBuffer.VPNActive = 0;
    return 0;
}

void CfgGetWanIPAddrInfo(int32_t *gwaddr, int32_t *ipaddr, int32_t *netmask)
{
    if (gwaddr == nullptr || ipaddr == nullptr || netmask == nullptr)
        return;
    // This call also refreshes dwBasicIPAddr, which is read below; mask and gateway come from the
    // view as last stored.
    uint32_t ip = CfgGetWanIP();
    if (ip == 0) {
        // With no address, all three values are replaced together so that address and gateway
        // share one subnet. They are written to the view, so later getters see them too.
        TervaloCfg.dwBasicIPAddr = FourBytes(192, 168, 0, 166);
        TervaloCfg.dwBasicIPMask = FourBytes(255, 255, 255, 0);
        TervaloCfg.dwDefaultNextHop = FourBytes(192, 168, 0, 1);
        HostToText(TervaloCfg.dwBasicIPAddr, TervaloCfg.BasicIPAddr);
        HostToText(TervaloCfg.dwBasicIPMask, TervaloCfg.BasicIPMask);
        HostToText(TervaloCfg.dwDefaultNextHop, TervaloCfg.DefaultNextHop);
    }
    *ipaddr = int32_t(TervaloCfg.dwBasicIPAddr);
    *netmask = int32_t(TervaloCfg.dwBasicIPMask);
    *gwaddr = int32_t(TervaloCfg.dwDefaultNextHop);
}

void CfgGetLanIPAddrInfo(int32_t *gwaddr, int32_t *ipaddr, int32_t *netmask)
{
    if (gwaddr == nullptr || ipaddr == nullptr || netmask == nullptr)
        return;
    // The device is itself the gateway of its LAN, so the base address serves as both. An
    // unreadable address or mask text gives 0.
    const uint32_t base = CfgGetLanBaseIP();
    uint32_t mask = 0;
    char text[16];
    CfgCopyText(text, CfgBuffer.LanSubnetMask);
    if (CfgDottedToHost(text, &mask) != 0)
        mask = 0;
    *gwaddr = int32_t(base);
    *ipaddr = int32_t(base);
    *netmask = int32_t(mask);
}

unsigned CfgGetLanBaseIP()
{
    char text[16];
    CfgCopyText(text, CfgBuffer.LanBaseIP);
    uint32_t a = 0;
    return CfgDottedToHost(text, &a) == 0 ? a : 0;
}

// The buffer keeps its content when the slot is empty; the default hook needs 16 bytes.
void CfgGetWanNetmask(char *netmask)
{
    if (netmask && gCfgNetworkHooks.getIfNetmask)
        gCfgNetworkHooks.getIfNetmask(WanIfName(), netmask);
}

// This getter and the next two return what was last stored, without asking the interface as
// CfgGetWanIP does.
unsigned CfgGetWanIPMask()
{
    return TervaloCfg.dwBasicIPMask;
}
unsigned CfgGetNextHopIP()
{
    return TervaloCfg.dwDefaultNextHop;
}
unsigned CfgGetDNSIP()
{
    return TervaloCfg.dwDNSAddr1;
}

// Like the three setters after it, this changes both the view's number and the four bytes in
// CfgBuffer, so a later UpdateTervaloCfgST in fixed mode arrives at the same address. The dotted
// text is not rewritten here.
void CfgSetWanIP(unsigned addr)
{
    TervaloCfg.dwBasicIPAddr = addr;
    SetFourBytes(addr, CfgBuffer.WanIP_A, CfgBuffer.WanIP_B, CfgBuffer.WanIP_C, CfgBuffer.WanIP_D);
}

void CfgSetWanIPMask(unsigned addr)
{
    TervaloCfg.dwBasicIPMask = addr;
    SetFourBytes(addr, CfgBuffer.WanSubnetMask_A, CfgBuffer.WanSubnetMask_B, CfgBuffer.WanSubnetMask_C,
                 CfgBuffer.WanSubnetMask_D);
}

void CfgSetNextHopIP(unsigned addr)
{
    TervaloCfg.dwDefaultNextHop = addr;
    SetFourBytes(addr, CfgBuffer.NextHopIP_A, CfgBuffer.NextHopIP_B, CfgBuffer.NextHopIP_C,
                 CfgBuffer.NextHopIP_D);
}

void CfgSetDnsIP(unsigned addr)
{
    TervaloCfg.dwDNSAddr1 = addr;
    SetFourBytes(addr, CfgBuffer.DNS_1_A, CfgBuffer.DNS_1_B, CfgBuffer.DNS_1_C, CfgBuffer.DNS_1_D);
}

// Only a dotted address gives a result; a server entered by name returns 0.
unsigned CfgGetSyslogSerIP()
{
    char text[64];
    CfgCopyText(text, CfgBuffer.SyslogServer);
    uint32_t a = 0;
    return CfgDottedToHost(text, &a) == 0 ? a : 0;
}

// Letters are not limited to hex: 'F' gives 15 and 'Z' gives 35. Any other character gives 0, the
// same as '0'.
unsigned ASCII2NUM(unsigned a)
{
    if (a >= '0' && a <= '9')
        return a - '0';
    if (a >= 'A' && a <= 'Z')
        return a - 'A' + 10;
    if (a >= 'a' && a <= 'z')
        return a - 'a' + 10;
    return 0;
}

int CfgGetClonedWanMAC(char *ptr)
{
    if (ptr == nullptr)
        return -1;
    const char *fields[6] = {CfgBuffer.ClonedWanMAC_A, CfgBuffer.ClonedWanMAC_B, CfgBuffer.ClonedWanMAC_C,
                             CfgBuffer.ClonedWanMAC_D, CfgBuffer.ClonedWanMAC_E, CfgBuffer.ClonedWanMAC_F};
    // All six fields are checked before the first byte is written, so a partly filled address
    // leaves ptr untouched.
    for (const char *f : fields)
        if (f[0] == '\0')
            return -1;
    // Writes six raw bytes, not text and without a NUL. Example: "3d" becomes 3 * 16 + 13 = 61.
    // The uint8_t casts prevent sign extension on the way to unsigned.
    for (int i = 0; i < 6; i++)
        ptr[i] = char(ASCII2NUM(uint8_t(fields[i][0])) * 16 + ASCII2NUM(uint8_t(fields[i][1])));
    return 0;
}

// Puts fixed-mode settings into the record: 172.20.x.y with a /16 mask, where x and y are the last
// two MAC bytes, so a MAC ending in 3d:4e gives 172.20.61.78. Only cfg changes; the view follows
// when UpdateTervaloCfgST is run on it.
int SetIpAddr4Exp(CfgStruct *cfg)
{
    if (cfg == nullptr)
        return 0;
    int x, y;
    MacLastTwo(x, y);
    cfg->DHCPSupportFlag = 1;
    cfg->WanIP_A = 172;
    cfg->WanIP_B = 20;
    cfg->WanIP_C = uint8_t(x);
    cfg->WanIP_D = uint8_t(y);
    cfg->WanSubnetMask_A = 255;
    cfg->WanSubnetMask_B = 255;
    cfg->WanSubnetMask_C = 0;
    cfg->WanSubnetMask_D = 0;
    cfg->NextHopIP_A = 172;
    cfg->NextHopIP_B = 20;
    cfg->NextHopIP_C = 0;
    cfg->NextHopIP_D = 1;
    cfg->DNS_1_A = 8;
    cfg->DNS_1_B = 8;
    cfg->DNS_1_C = 8;
    cfg->DNS_1_D = 8;
    return 0;
}

unsigned GetIpAddrOfEth03682ForExp()
{
    int x, y;
    MacLastTwo(x, y);
    char text[16];
    std::snprintf(text, sizeof text, WanIpConflict.load() == 1 ? "10.20.%d.%d" : "172.20.%d.%d", x, y);
    uint32_t a = 0;
    CfgDottedToHost(text, &a);
    return a;
}

void ShowIPInfo()
{
    // Prints the stored texts without refreshing them from the interface; an offset of -1 means
    // that DHCP gave none.
    const TERVALO_CONFIG_STRUCT &v = TervaloCfg;
    zv_printf("IP      : %s\n", v.BasicIPAddr);
    zv_printf("Mask    : %s\n", v.BasicIPMask);
    zv_printf("Gateway : %s\n", v.DefaultNextHop);
    zv_printf("DNS1    : %s\n", v.DNSAddr1);
    zv_printf("DNS2    : %s\n", v.DNSAddr2);
    zv_printf("SpeDNS  : %s\n", v.SpeDNSAddr);
    zv_printf("SNTP    : %s %s\n", v.SNTPSAddr, v.SNTPSDomain);
    zv_printf("DHCP NTP: %s, offset %ld, server %s\n", v.DHCP_NTPSer, v.dwTimeOffset, v.DHCP_TFTPSerName);
}
