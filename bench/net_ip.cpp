// The network supervision runs on every 10 ms scan under the global lock:
// its plain call (count only) and its 3 s step (port status, DHCP options
// file, WAN address, console terminal) with the link unchanged.
#include <benchmark/benchmark.h>

#include <fstream>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"
#include "host/netif.h"
#include "iNet/ip/net_ip.h"
#include "support/temp_dev_root.h"

namespace
{

struct Setup {
    Setup() : root("zni", {"/dev", "/zvcfg", "/tmp"})
    {
        zv_set_lcd_log_hook([](const char *) {});
        CfgStoreResetForTest();
        NetIpResetForTest();
        host::board_reset();
        host::netif_clear();
        gCfgNetworkHooks.getIfIp = getIfIp;
        gCfgNetworkHooks.getWanIfNamePPP = getWanIfNamePPP;
        CfgBuffer.LanDeviceMode = 0;
        CfgBuffer.DHCPSupportFlag = 1;
        std::ofstream(root.file("/dev/eth0.link")) << "2\n";
        std::ofstream(root.file("/zvcfg/dhcpopt")) << "ntpsrv 192.0.2.123\n";
        host::netif_set("eth0.1", "192.0.2.7", "255.255.255.0", nullptr);
        // Settle: linked, address and options taken.
        for (int i = 0; i < 600; ++i)
            NetIpDaemon();
    }
    ~Setup()
    {
        NetIpResetForTest();
        host::netif_clear();
        zv_set_lcd_log_hook(nullptr);
    }
    TempDevRoot root;
};

} // namespace

static void BM_NetIpDaemonCall(benchmark::State &state)
{
    Setup s;
    for (auto _ : state) {
        NetIpDaemon(); // 1 in 300 calls acts
    }
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NetIpDaemonCall)->Name("net_ip/daemon_call/every_10ms");

static void BM_NetIpDaemonStep(benchmark::State &state)
{
    Setup s;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 299; ++i)
            NetIpDaemon();
        state.ResumeTiming();
        NetIpDaemon(); // the 300th: the 3 s step
    }
}
BENCHMARK(BM_NetIpDaemonStep)->Name("net_ip/daemon_step/every_3s");
