// What the download benchmarks share: the file every server sends, a quiet
// standard output, the timed loop over the device's client and the one over
// curl.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RTOS/midware/img_check.h"
#include "RTOS/midware/zv_log.h"

extern char **environ;

namespace download_bench
{

constexpr std::size_t kFile = 6291456;

// kFile bytes of a fixed pattern.
inline std::string FileBody()
{
    std::string body(kFile, '\0');
    for (std::size_t i = 0; i < kFile; ++i)
        body[i] = static_cast<char>(i * 7 + 3);
    return body;
}

// The clients' log lines would swamp the report: standard output is quiet
// while the loop runs.
struct Quiet {
    int saved;
    Quiet()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

inline void CountBytes(benchmark::State &state, int bad)
{
    if (bad != 0)
        state.SkipWithError("a download failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFile));
}

// One download a turn, quiet and without the image checks; `get` is true
// for a whole file.
template <class Get> void Downloads(benchmark::State &state, Get get)
{
    zv_set_lcd_log_hook([](const char *) {});
    NeedCmpFileHead = 0;
    NeedCmpFileName = 0;
    int bad = 0;
    {
        Quiet q;
        for (auto _ : state)
            bad += !get();
    }
    zv_set_lcd_log_hook(nullptr);
    CountBytes(state, bad);
}

// curl with these arguments once a turn; its figure includes starting the
// program.
inline void CurlDownloads(benchmark::State &state, std::vector<std::string> args)
{
    args.insert(args.begin(), "curl");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int bad = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl is missing");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CountBytes(state, bad);
}

} // namespace download_bench
