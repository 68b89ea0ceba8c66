// Rendering a 64 KB page with 500 scripts, and one key lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"

namespace
{

// Builds a synthetic page for timing whole-page rendering, while a second benchmark times a single
// key lookup with no page around it. Both load the default configuration into CfgBuffer first, so
// the values looked up are the same on every run, and both reserve their output before the loop
// starts.
std::string Page()
{
    static const char *const scripts[] = {"<% 3 %>",    "<% 271 1 %>", "<% 47 %>", "<% 853 B %>",
                                          "<% 57 1 %>", "<% 64 A %>",  "<% 34 %>", "<% 8674 %>"};
    std::string page;
    std::string filler(120, 'x');
    for (int i = 0; i < 500; ++i)
        page += filler + scripts[i % 8];
    // The 500 pieces come to 64687 bytes, 60000 of filler and 4687 of scripts, so this pads with
    // 849 spaces and cuts no script.
    page.resize(65536, ' ');
    return page;
}

void BM_AspRenderPage64K(benchmark::State &state)
{
    SetDefaultCfg(&CfgBuffer);
    const std::string page = Page();
    std::string out;
    out.reserve(page.size() + 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(File2Buffer(page.data(), out, static_cast<int>(page.size())));
    state.SetBytesProcessed(state.iterations() * page.size());
    state.counters["pages_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AspRenderPage64K);

void BM_AspShowLookup(benchmark::State &state)
{
    SetDefaultCfg(&CfgBuffer);
    std::string out;
    out.reserve(64);
    for (auto _ : state) {
        // Emptied for each lookup, so the text cannot pile up over the iterations.
        out.clear();
        benchmark::DoNotOptimize(AspShow(out, 853, 'B'));
    }
    state.counters["lookups_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AspShowLookup);

} // namespace
