// A whole configuration save (text, write, read-back, rebuild) and a load.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "support/temp_dev_root.h"

namespace {

struct Root : TempDevRoot {
    Root() : TempDevRoot("cfgbench") { CfgProc(); }
};

void BM_CfgSave(benchmark::State &state)
{
    static Root root;
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveCfg2Flash(0));
}
BENCHMARK(BM_CfgSave)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_CfgLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
