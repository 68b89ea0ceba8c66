// The program idle beside its floor, in turns in one run: voip (with the
// stand-in daemon, in a fresh device root and a network namespace of its
// own) against a program of three threads that wake at 100 Hz, the idle
// program's own wake pattern (the 10 ms tick, its timer loop and the scan).
// Measuring starts once the start's provisioning pass is over. Each turn
// measures both for one second: CPU time, wake-ups (context switches of all
// threads); then voip's RSS and private memory from /proc/PID/smaps_rollup. Needs root for the namespace,
// else it skips.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dev_root.h"

extern char **environ;

namespace
{

namespace fs = std::filesystem;

fs::path BuildDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

pid_t Spawn(const std::vector<std::string> &args, const std::string &out, const fs::path &cwd)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(o, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

double CpuSeconds(pid_t pid)
{
    clockid_t c;
    timespec ts{};
    if (clock_getcpuclockid(pid, &c) != 0 || clock_gettime(c, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Context switches of every thread: each sleep that ends is one.
long Wakes(pid_t pid)
{
    long n = 0;
    std::error_code ec;
    for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream st(t.path() / "status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::strtol(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    }
    return n;
}

// kB of one field of smaps_rollup.
long Rollup(pid_t pid, const std::string &field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.substr(field.size() + 1).c_str(), nullptr, 10);
    return -1;
}

// The floor: three threads, each waking every 10 ms on an absolute clock.
pid_t StartFloor()
{
    const pid_t pid = fork();
    if (pid == 0) {
        auto beat = [] {
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (;;) {
                next.tv_nsec += 10000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        };
        std::thread a(beat), b(beat);
        beat();
    }
    return pid;
}

bool WaitFor(const std::function<bool()> &ok, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string Text(const fs::path &p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Window {
    double cpu = 0;
    long wakes = 0;
};

Window Measure(pid_t pid, std::chrono::milliseconds span)
{
    const double c0 = CpuSeconds(pid);
    const long w0 = Wakes(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Window{(CpuSeconds(pid) - c0) / secs,
                  static_cast<long>(static_cast<double>(Wakes(pid) - w0) / secs)};
}

void BM_IdleAgainstFloor(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root for a network namespace of its own");
        return;
    }
    static const bool inNamespace = unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    if (!inNamespace) {
        state.SkipWithError("no network namespace (unshare or ip failed)");
        return;
    }
    const fs::path build = BuildDir();
    const fs::path voip = build / "voip", daemon = build / "tools" / "fake_deamon";
    if (access(voip.c_str(), X_OK) != 0 || access(daemon.c_str(), X_OK) != 0) {
        state.SkipWithError("build voip and fake_deamon beside the benchmarks");
        return;
    }
    // A freshly linked program's pages are dirty in the page cache and would
    // count as private until written back.
    if (const int fd = open(voip.c_str(), O_RDONLY); fd >= 0) {
        fsync(fd);
        close(fd);
    }
    TempDir dir{"zvidle"};
    const fs::path root = dir.path() / "devroot";
    for (const char *d : {"tmp", "host", "dev"})
        fs::create_directories(root / d);
    std::ofstream(root / "host" / "mac") << "00:11:22:33:44:55\n";
    std::ofstream(root / "dev" / "pcm0") << "nochip\n";
    std::ofstream(root / "dev" / "expand");
    const pid_t d = Spawn({daemon.string(), "--root", root.string(), "--log",
                           (dir.path() / "daemon.log").string(), "--max-seconds", "300"},
                          "/dev/null", {});
    if (!WaitFor([&] { return fs::exists(root / "tmp" / "deamon"); }, std::chrono::seconds(5))) {
        Stop(d);
        state.SkipWithError("the stand-in daemon does not start");
        return;
    }
    const fs::path out = dir.path() / "voip.out";
    const pid_t v = Spawn({voip.string()}, out.string(), dir.path());
    // Started when the screen is up; then a few seconds for the start's own work.
    const bool up = WaitFor([&] { return Text(out).find("InitGUI Success") != std::string::npos; },
                            std::chrono::seconds(30));
    const pid_t f = StartFloor();
    if (!up || waitpid(v, nullptr, WNOHANG) != 0) {
        Stop(v);
        Stop(f);
        Stop(d);
        state.SkipWithError("voip does not start");
        return;
    }
    // The start ends with the first provisioning pass (its download buffer
    // freed), some seconds after the screen; idle is measured after it.
    const bool settled = WaitFor(
        [&] {
            return Text(out).find("RTOS_Upgrade: ======================== Free ImgBuf") != std::string::npos;
        },
        std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    Window ours{}, floor{};
    for (auto _ : state) {
        const Window o = Measure(v, std::chrono::seconds(1));
        const Window l = Measure(f, std::chrono::seconds(1));
        ours.cpu += o.cpu;
        ours.wakes += o.wakes;
        floor.cpu += l.cpu;
        floor.wakes += l.wakes;
        state.SetIterationTime(1.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["voip_cpu_pct"] = 100 * ours.cpu / n;
    state.counters["floor_cpu_pct"] = 100 * floor.cpu / n;
    state.counters["cpu_over_floor"] = floor.cpu > 0 ? ours.cpu / floor.cpu : 0;
    state.counters["voip_wakes_per_s"] = static_cast<double>(ours.wakes) / n;
    state.counters["floor_wakes_per_s"] = static_cast<double>(floor.wakes) / n;
    state.counters["wakes_over_floor"] =
        floor.wakes > 0 ? static_cast<double>(ours.wakes) / static_cast<double>(floor.wakes) : 0;
    state.counters["voip_rss_kB"] = static_cast<double>(Rollup(v, "Rss"));
    state.counters["voip_private_kB"] =
        static_cast<double>(Rollup(v, "Private_Clean") + Rollup(v, "Private_Dirty"));
    state.counters["voip_private_dirty_kB"] = static_cast<double>(Rollup(v, "Private_Dirty"));
    state.counters["provisioning_pass_done"] = settled ? 1 : 0;
    state.counters["floor_private_kB"] =
        static_cast<double>(Rollup(f, "Private_Clean") + Rollup(f, "Private_Dirty"));
    Stop(v);
    Stop(f);
    Stop(d);
}
BENCHMARK(BM_IdleAgainstFloor)
    ->Name("idle/voip_vs_floor")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

} // namespace
