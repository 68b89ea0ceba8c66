// The 3 s supervision of the WAN link: port debounce, relinking, address
// changes and the console terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "iNet/ip/net_ip.h"

// Starts as linked, so getIfIp does not refuse before the first check has run.
std::atomic<std::uint8_t> WanLinkStatus{1};
std::atomic<std::uint8_t> WanPortStatus{WAN_PORT_UNKNOWN};

namespace
{

constexpr int kCallsPerCheck = 300; // of the 10 ms scan: 3 s

// Unlinked checks in a row while the port state is still unknown.
uint16_t unlink_last = 0;
int daemon_calls = 0;
uint32_t LastWanIP = 0;
// Last result of check_file_last_time for the DHCP option file, error codes included.
long dhcpopt_time = 0;
std::atomic<int> WanLinkChanged{0};

} // namespace

void NetIpResetForTest()
{
    WanLinkStatus.store(1);
    WanPortStatus.store(WAN_PORT_UNKNOWN);
    unlink_last = 0;
    daemon_calls = 0;
    LastWanIP = 0;
    dhcpopt_time = 0;
    WanLinkChanged.store(0);
    InitNetIpTimes.store(0);
}

// Modification time in seconds, or a negative code: -1 for a null path, -2 when stat fails.
// NetIpDaemon relies on the sign to tell a time from a failure.
long check_file_last_time(const char *path)
{
    if (path == nullptr)
        return -1;
    struct stat st {
    };
    if (::stat(host::path(path).c_str(), &st) != 0)
        return -2;
    return static_cast<long>(st.st_mtime);
}

void retry_connect()
{
    // Mode 0 renews DHCP, and modes 0 and 1 also restart 802.1X if it is enabled. Mode 0 can thus
    // send two commands, DHCP first; mode 2 sends none.
    uint8_t mode = CfgGetDHCPFlag();
    if (mode == 0)
        write_msg_arg(DAEMON_CMD_WAN_RELINK_DHCP, getWanIfName());
    if ((mode == 0 || mode == 1) && CfgGet802_1x_md5Enable() != 0)
        write_msg_arg(DAEMON_CMD_WAN_RELINK_8021X, getWanIfName());
}

void ProWanPortLink()
{
    bool linked = (GetBSPLinkStatus() & 2) != 0;
    // The raw state is published at each check, ahead of the debounced WanPortStatus. getIfIp
    // depends on it, and so does SetPortForwarding later in the same round.
    WanLinkStatus.store(linked ? 1 : 0);
    switch (WanPortStatus.load()) {
    case WAN_PORT_UNKNOWN:
        if (linked) {
            unlink_last = 0;
            WanPortStatus.store(WAN_PORT_LINK);
            // From the unknown state a link counts at once, but no link must be seen twice
            // running, about 6 s at one check every 3 s. Once the port is known to be linked, a
            // single unlinked check is enough.
            zv_printf("WanLinkStatus = WAN_PORT_LINK!!!\n");
        } else if (++unlink_last >= 2) {
            unlink_last = 0;
            WanPortStatus.store(WAN_PORT_UNLINK);
            zv_printf("WanLinkStatus = WAN_PORT_UNLINK!!!\n");
        }
        break;
    case WAN_PORT_LINK:
        if (!linked) {
            WanPortStatus.store(WAN_PORT_UNLINK);
            zv_printf("Pull out network cable!!!\n");
        }
        break;
    default:
        // Only this step from unlinked to linked reconnects; the first link found after start does
        // not.
        if (linked) {
            retry_connect();
            zv_printf("Insert network cable!!!\n");
            GetWanInfo();
            WanPortStatus.store(WAN_PORT_LINK);
        }
        break;
    }
}

void SetPortForwarding()
{
    if (CfgGetLanMode() == 1)
        return;
    char addr[16] = {};
    if (getIfIp(getWanIfNamePPP(), addr) != 0) {
        zv_printf("%s:getIfIp fail !\n", "SetPortForwarding");
        return;
    }
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "sh  /etc/portmap.sh %s", addr);
    write_msg_arg(DAEMON_CMD_SHELL, cmd);
}

void scan_tty()
{
    int fd = host::open("/dev/ttyp0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fd = host::open("/dev/ttyp1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The three copies are what is kept; the opened one would leak each call.
    if (fd > 2)
        ::close(fd);
}

void NetIpDaemon()
{
    // 300 calls at 10 ms make one round of checks.
    if (++daemon_calls < kCallsPerCheck)
        return;
    daemon_calls = 0;

    ProWanPortLink();

    long t = check_file_last_time("/zvcfg/dhcpopt");
    // Any change of the result is remembered, even the file's disappearance, but only a real time
    // leads to a read. As the stored value starts at 0, a file already there is read in the first
    // round.
    if (t != dhcpopt_time) {
        if (t > 0)
            read_dhcp_opt_file();
        dhcpopt_time = t;
    }

    uint32_t ip = 0;
    if (CfgDottedToHost(CfgGetWanIPStr(), &ip) == 0 && ip != 0 && ip != 0xFFFFFFFFu && ip != LastWanIP) {
        GetWanInfo();
        CommProIpChangeProc();
        SetPortForwarding();
        LastWanIP = ip;
    }

    if (CfgGetDHCPFlag() != 2)
        scan_tty();
}

// Same source as GetWANLinkStatus, but an unlinked port is -1 here and 0 there.
int GetWanStatus()
{
    return BSPGetWanLinkStatus() == 1 ? 1 : -1;
}
int GetWANLinkStatus()
{
    return BSPGetWanLinkStatus();
}
void WanPortIPchange()
{
    WanLinkChanged.store(1);
}
int GetWanPortIPchanged()
{
    return WanLinkChanged.load();
}
