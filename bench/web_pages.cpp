// The largest page of the device's set through the template engine: its size
// and render time bound how long the GET hook holds the global lock.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"

namespace
{

namespace fs = std::filesystem;

// The largest ".htm" page under src/webs/pages.
std::string LargestPage(std::string &name)
{
    const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "src" / "webs" / "pages";
    fs::path best;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".htm" && (best.empty() || e.file_size() > fs::file_size(best)))
            best = e.path();
    name = best.filename().string();
    std::ifstream in(best, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_WebLargestPage(benchmark::State &state)
{
    SetDefaultCfg(&CfgBuffer);
    std::string name;
    const std::string page = LargestPage(name);
    if (page.empty()) {
        state.SkipWithError("no page found");
        return;
    }
    std::string out;
    out.reserve(page.size() + 1024);
    int n = 0;
    for (auto _ : state) {
        n = File2Buffer(page.data(), out, static_cast<int>(page.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(name);
    state.SetBytesProcessed(state.iterations() * page.size());
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["rendered_bytes"] = n;
}
BENCHMARK(BM_WebLargestPage);

} // namespace
