// netagent: one network agent in a process of its own.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/board.h"
#include "BSP/board_hooks.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "MS/ms_scan.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/vos/vos.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "iNet/client/client.h"
#include "iNet/lldp/lldp.h"
#include "iNet/snmpd/snmp.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: netagent snmp    runs snmp_init: the agent answers on the WAN address\n"
    "       netagent lldp    runs lldpc_main in a thread; only inside a network\n"
    "                        namespace that holds an \"eth0\" (it sets ALLMULTI there).\n"
    "                        Prints \"voice vlan %u priority %u\" whenever the voice\n"
    "                        VLAN or priority changes (checked each second) and\n"
    "                        \"DeviceRebootNote %d\" for each restart notice.\n"
    "\n"
    "One network agent in a process of its own, over ./devroot, with what the\n"
    "program's start gives it: the configuration, the product identity and the\n"
    "MAC, the kernel with its timers and 10 ms scan (delayed restarts), the\n"
    "daemon channel and the UDP socket service. Both run until SIGTERM; the\n"
    "program's log goes to standard output.\n";

namespace
{

int usage()
{
    return ToolUsage(kUsage);
}

int guard_task()
{
    perform_cmd_guard();
    return 0;
}

// The start's steps that an agent needs, in the start's order.
bool start()
{
    start_wire();
    if (VOS_InitVOS() != VOS_OK)
        return false;
    if (start_hooks.initNetIp)
        start_hooks.initNetIp();
    client_main();
    CfgProc();
    if (InitTimer() != 0)
        return false;
    GetProductTypeStr();
    WyxUdpInit();
    // Of the 10 ms scan only the delayed restart: no media, line or screen here.
    gScan10msSteps = Scan10msSteps{.PerformReboot = PerformReboot};
    // No call control runs here, so no call holds a restart back.
    gBoardHooks.AllChnIsIdle = nullptr;
    voip_system_start.store(1);
    VOS_CreateTask("Guard_voip_Start", 30, 0, 50000, guard_task);
    return true;
}

int lldp_task()
{
    lldpc_main();
}

// The machine's own interfaces are never touched: the agent's "eth0" (the
// first interface whose name begins so, as the agent picks it) must be a
// veth end, which only a test's namespace holds.
bool eth0_is_veth()
{
    for (unsigned i = 1; i <= 253; ++i) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(i, name) == nullptr || std::strncmp(name, "eth0", 4) != 0)
            continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        ifreq req{};
        std::memcpy(req.ifr_name, name, std::strlen(name));
        req.ifr_data = reinterpret_cast<char *>(&info);
        const bool veth =
            fd >= 0 && ::ioctl(fd, SIOCETHTOOL, &req) == 0 && std::strcmp(info.driver, "veth") == 0;
        if (fd >= 0)
            ::close(fd);
        return veth;
    }
    return false;
}

// Until SIGTERM: the voice VLAN and priority, printed when they change.
void watch_voice_vlan(const sigset_t &term)
{
    unsigned vlan = CfgGetVoipVlanId(), priority = CfgGetVoipL2Pri();
    const timespec second{1, 0};
    while (sigtimedwait(&term, nullptr, &second) < 0) {
        const unsigned v = CfgGetVoipVlanId(), p = CfgGetVoipL2Pri();
        if (v != vlan || p != priority)
            zv_printf("voice vlan %u priority %u\n", v, p);
        vlan = v;
        priority = p;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    if (argc != 2)
        return usage();
    const std::string mode = argv[1];
    if (mode != "snmp" && mode != "lldp")
        return usage();
    if (mode == "lldp" && !eth0_is_veth()) {
        std::fprintf(stderr, "netagent: lldp runs only where eth0 is a veth end (a test's namespace)\n");
        return 1;
    }
    // Every thread inherits the mask; the main thread alone takes SIGTERM.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!start()) {
        std::fprintf(stderr, "netagent: the kernel did not start\n");
        return 1;
    }
    if (mode == "snmp") {
        snmp_init();
        zv_printf("netagent: snmp ready\n");
        int sig = 0;
        sigwait(&term, &sig);
    } else {
        gLldpHooks.DeviceRebootNote = [](int value) {
            zv_printf("DeviceRebootNote %d\n", value);
            return value;
        };
        VOS_CreateTask("LLDP_Pro", 40, 0, 32768, lldp_task);
        zv_printf("netagent: lldp ready\n");
        watch_voice_vlan(term);
    }
    zv_printf("netagent: SIGTERM\n");
    std::fflush(stdout);
    std::_Exit(0);
}
