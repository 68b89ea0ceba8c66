/*
 * Derives the device's link address on "eth0" from its MAC, and answers questions about the WAN
 * interface from the settings, the switch and the interface table. InitLocalMac has to fill LC_MAC
 * before the MAC text functions give a real value. initNetIp takes the address from GetInitNetIp,
 * applies it through the shell and the interface table, then adds the route. The WAN name is
 * worked out afresh at each call, so it follows a changed setting.
 */
#include "iNet/ip/net_ip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "BSP/switch_vlan.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"
#include "host/netif.h"
#include "host/paths.h"
#include "host/shell.h"

std::uint8_t LC_MAC[6];
std::atomic<int> InitNetIpTimes{0};

namespace
{

// The last two bytes of the MAC, from the settings hook. Both are set to 0 first, so a caller that
// ignores the result, as GetInitNetIp does, still has defined values.
bool MacBytes(int &x, int &y)
{
    x = y = 0;
    char mac[32] = {};
    if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(mac) != 0)
        return false;
    unsigned b[6];
    char tail;
    // The closing %c catches trailing text: exactly 6 conversions means six bytes and nothing
    // after them. "00:11:22:33:0a:ff" gives x = 10 and y = 255.
    if (std::sscanf(mac, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    x = static_cast<int>(b[4]);
    y = static_cast<int>(b[5]);
    return true;
}

// The dotted text of a dotted text, formatted anew (four decimal numbers);
// false when it is not an address.
bool Redotted(const char *text, char *out16)
{
    in_addr a{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1)
        return false;
    return ::inet_ntop(AF_INET, &a, out16, 16) != nullptr;
}

} // namespace

void InitLocalMac()
{
    host::device_mac(LC_MAC);
    // The present address and mask are read back so that they can be handed over again together
    // with the new MAC.
    char ip[16] = {}, mask[16] = {};
    host::netif_addr("eth0", ip, sizeof ip);
    host::netif_netmask("eth0", mask, sizeof mask);
    host::netif_set("eth0", ip, mask, LC_MAC);
}

int GetCfgFileMacStr(char *out)
{
    if (out == nullptr)
        return -1;
    // 12 digits and the NUL: the caller's buffer needs at least 13 bytes.
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", LC_MAC[0], LC_MAC[1], LC_MAC[2], LC_MAC[3], LC_MAC[4],
                  LC_MAC[5]);
    return 0;
}

int GetNetIfEthaddr(char *out)
{
    if (out == nullptr)
        return -1;
    // 17 characters and the NUL: the caller's buffer needs at least 18 bytes.
    std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", LC_MAC[0], LC_MAC[1], LC_MAC[2], LC_MAC[3],
                  LC_MAC[4], LC_MAC[5]);
    return 0;
}

void GetInitNetIp(char *out)
{
    if (out == nullptr)
        return;
    int x, y;
    MacBytes(x, y);
    std::snprintf(out, 16, WanIpConflict.load() == 1 ? "10.20.%d.%d" : "172.20.%d.%d", x, y);
}

void initExpGateway()
{
    // The gateway must lie in the same /16 network as the address from GetInitNetIp, so both
    // choose by WanIpConflict. The '&' lets the shell return without waiting for the command.
    host::shell(WanIpConflict.load() == 1 ? "route add default gateway 10.20.0.1 eth0 &\r\n"
                                          : "route add default gateway 172.20.0.1 eth0 &\r\n");
}

int initNetIp()
{
    char ip[16];
    GetInitNetIp(ip);
    char mac[32] = {};
    if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(mac) != 0)
        mac[0] = '\0';
    zv_printf("#####################initNetIp(%d times) IpAddr = %s\n", InitNetIpTimes.load(), ip);
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "ifconfig eth0 %s netmask 255.255.0.0  hw ether %s", ip, mac);
    host::shell(cmd);
    // The host's interface table stands in for the device's "eth0".
    std::uint8_t hw[6];
    bool haveHw = host::netif_hwaddr("eth0", hw) == 0;
    host::netif_set("eth0", ip, "255.255.0.0", haveHw ? hw : nullptr);
    // Comes after the address is set: the gateway can be reached only once "eth0" is in its
    // network.
    initExpGateway();
    // fetch_add returns the count before this call, hence the + 1. The test is for equality, so
    // call 51 and later ones do not ask again unless the counter has been cleared in between.
    if (InitNetIpTimes.fetch_add(1) + 1 == 50 && gOssHooks.NEED_REBOOT)
        gOssHooks.NEED_REBOOT(1);
    return 0;
}

int GetBSPLinkStatus()
{
    uint32_t status = 0;
    int rc = host::switch_request(host::SwitchRequest{RTL8367_IOCTL_WAN_LINK, 0, 0, 0, &status});
    // Either kind of failure yields 0, which callers read as an unlinked port; only a missing
    // socket is logged.
    if (rc == host::SWITCH_NO_SOCKET) {
        zv_printf("GetBSPLinkStatus open socket error");
        return 0;
    }
    return rc == 0 ? static_cast<int>(status) : 0;
}

int BSPGetWanLinkStatus()
{
    return (GetBSPLinkStatus() & 2) != 0 ? 1 : 0;
}

// The pointer stays valid, but the next call in the same thread overwrites the text. Copy it if it
// must outlast a change of settings.
const char *getWanIfName()
{
    // "eth0.4095" and its NUL do not fit the 8 bytes a device build kept.
    thread_local char wan_if[16];
    unsigned vlan = CfgGetVoipVlanId();
    if (vlan == 0)
        std::snprintf(wan_if, sizeof wan_if, "%s", CfgGetLanMode() == 1 ? "eth0" : "eth0.1");
    else
        std::snprintf(wan_if, sizeof wan_if, "eth0.%u", vlan);
    return wan_if;
}

const char *getWanIfNamePPP()
{
    return CfgGetDHCPFlag() == 2 ? "ppp0" : getWanIfName();
}

int getIfIp(const char *ifname, char *out)
{
    if (ifname == nullptr || out == nullptr || WanLinkStatus.load() == 0)
        return -1;
    char addr[16] = {};
    if (host::netif_addr(ifname, addr, sizeof addr) != 0 || !Redotted(addr, out))
        std::snprintf(out, 16, "0.0.0.0");
    return 0;
}

int getIfNetmask(const char *ifname, char *out)
{
    if (ifname == nullptr || out == nullptr)
        return -1;
    char mask[16] = {};
    // Unlike getIfIp, there is no substitute text here: without a valid mask the call fails.
    if (host::netif_netmask(ifname, mask, sizeof mask) != 0 || !Redotted(mask, out))
        return -1;
    return 0;
}

int WanIfIsReady()
{
    uint32_t a = 0;
    if (CfgDottedToHost(CfgGetWanIPStr(), &a) != 0)
        return 0;
    return a != 0 && a != 0xFFFFFFFFu ? 1 : 0;
}

// The process ID from the PPP daemon's file: -1 when the file cannot be opened, 0 when it holds no
// number.
int GetPPPoE_PID()
{
    std::FILE *f = host::fopen("/var/run/ppp0.pid", "r");
    if (f == nullptr) {
        zv_printf("PPPoE progress Maybe Down!\n");
        return -1;
    }
    int pid = 0;
    if (std::fscanf(f, "%d", &pid) != 1) {
        std::fclose(f);
        zv_printf("PPPoE Read PID failed!\n");
        return 0;
    }
    std::fclose(f);
    zv_printf("PPPoE Read PID [%d]\n", pid);
    return pid;
}

int GetPPPStatus()
{
    // Above 1 rules out both failure values and process 1. The file alone decides; the process
    // itself is not looked up.
    return GetPPPoE_PID() > 1 ? 1 : 0;
}

int SetPHYenable(int phy)
{
    return bsp_set_phy_status(phy, 1);
}
int SetPHYdisable(int phy)
{
    return bsp_set_phy_status(phy, 0);
}
