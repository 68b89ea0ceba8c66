// The LLDP agent builds its frame at each (re)initialisation and walks every
// frame the switch sends: both measured with a frame like lldpd's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "iNet/lldp/lldp.h"

namespace
{

lldp_port make_port()
{
    lldp_port port{};
    port.mtu = 1500;
    port.rx.frame = static_cast<uint8_t *>(std::calloc(1, 1500));
    port.tx.frame = static_cast<uint8_t *>(std::calloc(1, 1498));
    port.tx.txTTL = 120;
    return port;
}

void BM_LldpBuildFrame(benchmark::State &state)
{
    lldp_port port = make_port();
    for (auto _ : state) {
        mibConstrInfoLLDPDU(&port);
        benchmark::DoNotOptimize(port.tx.frame);
    }
    state.counters["frame_bytes"] = static_cast<double>(port.tx.sendsize);
    lldp_port_release(&port);
}
BENCHMARK(BM_LldpBuildFrame);

void BM_LldpReceiveFrame(benchmark::State &state)
{
    lldp_port port = make_port();
    mibConstrInfoLLDPDU(&port); // the agent's own frame stands in for a switch's
    std::memcpy(port.rx.frame, port.tx.frame, port.tx.sendsize);
    for (auto _ : state) {
        port.rx.recvsize = port.tx.sendsize;
        benchmark::DoNotOptimize(rxProcessFrame(&port));
    }
    lldp_port_release(&port);
}
BENCHMARK(BM_LldpReceiveFrame);

} // namespace
