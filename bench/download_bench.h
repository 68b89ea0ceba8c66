// What the download benchmarks share: the file every server sends, a quiet
// standard output, the timed loop over the device's client and the one that
// runs it in turns with curl.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"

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

// One curl download with these arguments: the seconds curl itself reports
// for the transfer (`-w %{time_total}`: from its first look-up to the last
// byte, without starting the program), or a negative figure if it failed.
inline double CurlSeconds(std::vector<std::string> args)
{
    args.insert(args.begin(), {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}"});
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string said;
    char b[64];
    for (ssize_t r; spawned == 0 && (r = read(out[0], b, sizeof b)) > 0;)
        said.append(b, static_cast<std::size_t>(r));
    close(out[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return -1;
    // time_total is printed in the C locale's form ("0.012345").
    return std::strtod(said.c_str(), nullptr);
}

// Our client and curl fetch the same file from the same server, in turns
// within one run, so both see the same load. The reported time is ours;
// the counters give both per download and our time over curl's transfer.
template <class Get>
void CompareWithCurl(benchmark::State &state, Get get, const std::vector<std::string> &curlArgs)
{
    // The server may still be starting: a few tries, bounded.
    bool fetched = false;
    for (int i = 0; i < 30 && !fetched; ++i) {
        fetched = CurlSeconds(curlArgs) >= 0;
        if (!fetched)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!fetched) {
        state.SkipWithError("curl does not fetch the file from the server (is curl installed?)");
        return;
    }
    zv_set_lcd_log_hook([](const char *) {});
    NeedCmpFileHead = 0;
    NeedCmpFileName = 0;
    int bad = 0;
    double ours = 0, curl = 0;
    {
        Quiet q;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            bad += !get();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(took);
            ours += took;
            const double c = CurlSeconds(curlArgs);
            bad += c < 0;
            curl += c < 0 ? 0 : c;
        }
    }
    zv_set_lcd_log_hook(nullptr);
    CountBytes(state, bad);
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && curl > 0) {
        state.counters["ours_ms"] = ours * 1e3 / n;
        state.counters["curl_ms"] = curl * 1e3 / n;
        state.counters["ours_over_curl"] = ours / curl;
    }
}

} // namespace download_bench
