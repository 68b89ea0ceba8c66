// A whole configuration save (text, write, read-back, rebuild) and a load.
// The save also reports how long it held the global lock, which the 10 ms
// scan and every process wait for.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "support/temp_dev_root.h"

namespace
{

struct Root : TempDevRoot {
    Root() : TempDevRoot("cfgbench") { CfgProc(); }
};

void BM_CfgSave(benchmark::State &state)
{
    static Root root;
    uint64_t lockNs = 0, maxLockNs = 0;
    for (auto _ : state) {
        uint64_t before = gCfgSaveTimes.globalLockNs;
        benchmark::DoNotOptimize(SaveCfg2Flash(0));
        uint64_t held = gCfgSaveTimes.globalLockNs - before;
        lockNs += held;
        if (held > maxLockNs)
            maxLockNs = held;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["global_lock_us"] = benchmark::Counter(static_cast<double>(lockNs) / 1e3 / n);
    state.counters["global_lock_max_us"] = benchmark::Counter(static_cast<double>(maxLockNs) / 1e3);
}
BENCHMARK(BM_CfgSave)->Name("cfg2_store/save")->Unit(benchmark::kMicrosecond);

void BM_CfgLoad(benchmark::State &state)
{
    static Root root;
    static char buf[16384];
    for (auto _ : state) {
        SetDefaultCfg(&CfgBuffer);
        std::memset(buf, 0, sizeof buf);
        benchmark::DoNotOptimize(GetCfgFromFlash(buf));
    }
}
BENCHMARK(BM_CfgLoad)->Name("cfg2_store/load")->Unit(benchmark::kMicrosecond);

} // namespace
