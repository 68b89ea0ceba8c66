// netagent: one network agent in a process of its own, over ./devroot, with
// what the program's start gives it: the configuration, the product identity
// and the MAC, the kernel with its timers and 10 ms scan (delayed restarts),
// the daemon channel and the UDP socket service.
//
//   netagent snmp    runs snmp_init: the agent answers on the WAN address
//
// Both run until SIGTERM; the program's log goes to standard output.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/board.h"
#include "BSP/board_hooks.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "MS/ms_scan.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/start_seq.h"
#include "RTOS/oss/vos/start_wiring.h"
#include "RTOS/oss/vos/vos.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "iNet/client/client.h"
#include "iNet/snmpd/snmp.h"

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: netagent snmp\n");
    return 2;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    const std::string mode = argv[1];
    if (mode != "snmp")
        return usage();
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
    snmp_init();
    zv_printf("netagent: snmp ready\n");
    int sig = 0;
    sigwait(&term, &sig);
    zv_printf("netagent: SIGTERM\n");
    std::fflush(stdout);
    std::_Exit(0);
}
