#include "iNet/ip/net_ip.h"

#include <cstdio>
#include <cstring>

#include "Cfg/cfg_network.h"
#include "RTOS/midware/proc_if.h"
#include "RTOS/midware/zv_log.h"
#include "BSP/switch_vlan.h"
#include "host/board_dev.h"
#include "host/netif.h"
#include "host/shell.h"

std::atomic<int> InitNetIpTimes{0};

namespace {

bool MacBytes(int &x, int &y)
{
    x = y = 0;
    char mac[32] = {};
    if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(mac) != 0)
        return false;
    unsigned b[6];
    char tail;
    if (std::sscanf(mac, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    x = static_cast<int>(b[4]);
    y = static_cast<int>(b[5]);
    return true;
}

}  // namespace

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
    initExpGateway();
    if (InitNetIpTimes.fetch_add(1) + 1 == 50 && gOssHooks.NEED_REBOOT)
        gOssHooks.NEED_REBOOT(1);
    return 0;
}

int GetBSPLinkStatus()
{
    uint32_t status = 0;
    int rc = host::switch_request(host::SwitchRequest{RTL8367_IOCTL_WAN_LINK, 0, 0, 0, &status});
    if (rc == host::SWITCH_NO_SOCKET) {
        zv_printf("GetBSPLinkStatus open socket error");
        return 0;
    }
    return rc == 0 ? static_cast<int>(status) : 0;
}

int BSPGetWanLinkStatus() { return (GetBSPLinkStatus() & 2) != 0 ? 1 : 0; }
