// The image check of a 6 MB update file (the whole download buffer), in both
// modes.
#include <benchmark/benchmark.h>

#include <vector>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"

// Builds and seals one 6 MB image, then times repeated checks of it in the mode given by the
// argument, 0 or 1. Log output is silenced until the end, and failures are counted in the loop but
// reported after it.
static void BM_VersionFileCheck(benchmark::State &state)
{
    zv_set_lcd_log_hook([](const char *) {});
    const std::size_t len = 6291456;
    std::vector<std::uint8_t> f(len);
    for (std::size_t i = 512; i < len; ++i)
        f[i] = static_cast<std::uint8_t>(i * 7 + 3);
    f[6] = 1;
    f[8] = 3;
    // Sealing follows the other writes to the buffer, so the check sees the contents as sealed.
    ImgSeal(f.data(), static_cast<std::uint32_t>(len));
    const auto mode = static_cast<std::uint16_t>(state.range(0));
    int bad = 0;
    for (auto _ : state)
        bad += VersionFileCheck(f.data(), mode, f.size()) != 0;
    if (bad != 0)
        state.SkipWithError("the image failed its check");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(len));
    zv_set_lcd_log_hook(nullptr);
}
BENCHMARK(BM_VersionFileCheck)
    ->Name("img_check/version_file_check/6MB")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
