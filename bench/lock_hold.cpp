// How long the global lock is held, at the lock itself: each hold from its
// first take to its last release. Stored-file saves (a request's and the
// screen's), the device's own pages rendered under the lock as the GET hook
// does, and the call-control scenarios (their tones among them) run side by
// side; the 99.9th percentile and the longest hold of all of them are the
// figures (the 10 ms scan waits for this lock). Last, tone cadences on a
// ticking timer thread: many tone timers expire on one tick, and each
// expiry is handled under the lock and re-arms its timer, as call control
// does for a tone's next step.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallScript.h"
#include "Call/scenario_case.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos_task.h"
#include "lcmcfg/lcm_bridge.h"
#include "support/temp_dev_root.h"

namespace
{

namespace fs = std::filesystem;

std::mutex gHoldsMutex;
std::vector<unsigned long long> gHolds;

void Observe(unsigned long long ns)
{
    std::lock_guard<std::mutex> g(gHoldsMutex);
    gHolds.push_back(ns);
}

namespace basic
{
#include "Call/call_basic_cases.inc"
#undef TALK
} // namespace basic
namespace multiline
{
#include "Call/call_multiline_cases.inc"
#undef PHONE
#undef TALK0
#undef TALK1
#undef TALK2
} // namespace multiline

std::vector<std::string> Pages()
{
    std::vector<std::string> pages;
    const fs::path dir = fs::path(VOIP_SOURCE_DIR) / "src" / "webs" / "pages";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".htm") {
            std::ifstream in(e.path(), std::ios::binary);
            pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return pages;
}

// Renders every page once under the lock, as the GET hook does.
void RenderPages(const std::vector<std::string> &pages)
{
    std::string out;
    for (const std::string &p : pages) {
        taskLock();
        benchmark::DoNotOptimize(File2Buffer(p.data(), out, static_cast<int>(p.size())));
        taskUnlock();
    }
}

// Tones of many channels, each a timer re-armed under the lock when it
// expires; the timer thread ticks every millisecond meanwhile.
void ToneCadences()
{
    constexpr WORD32 kChannels = 48, kTicks = 2000;
    OSS_TestReset();
    auto cadence = [](const OssTestMsg &m) {
        if (m.event < EV_OSS_TIMER1 || m.event > EV_OSS_TIMER8)
            return;
        TimerEventStruc t{};
        std::memcpy(&t, m.data.data(), sizeof t);
        taskLock();
        EXTRA_KILL_TIMER(t.tmid); // already expired: as a tone's stop does
        EXTRA_SET_TIMER(1 + t.extra % 3, t.timer, t.extra);
        taskUnlock();
    };
    OSS_TestPlay("CallCtlPro", cadence);
    OSS_TestPlay("FXSCallPro", cadence);
    if (OSS_TestStart() != 0)
        return;
    // A first expiry sent by hand starts each cadence in its process.
    for (const char *name : {"CallCtlPro", "FXSCallPro"}) {
        PID pid{};
        GET_PID(name, &pid);
        for (WORD32 c = 0; c < kChannels; ++c) {
            TimerEventStruc t{c, 0, static_cast<BYTE>(1 + c % 8), 1, 0xFFFF};
            APMsg(static_cast<WORD16>(EV_OSS_TIMER1 + t.timer - 1), &t, sizeof t, pid);
        }
    }
    OSS_TestWaitIdle();
    auto next = std::chrono::steady_clock::now();
    for (WORD32 i = 0; i < kTicks; ++i) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        OSS_TimerTick(true);
    }
    OSS_TestWaitIdle();
    OSS_TestReset();
}

double Percentile(std::vector<unsigned long long> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    return static_cast<double>(v[i]) / 1000.0;
}

void BM_GlobalLockHold(benchmark::State &state)
{
    const std::vector<std::string> pages = Pages();
    std::vector<std::string> calls;
    for (const Case &c : basic::kCases)
        calls.emplace_back(c.script);
    for (const Case &c : multiline::kCases)
        calls.emplace_back(c.script);
    const std::string callRoot = "/tmp/lockholdcalls-" + std::to_string(getpid());
    size_t savesHolds = 0, callsHolds = 0;
    {
        std::lock_guard<std::mutex> g(gHoldsMutex);
        gHolds.clear();
    }
    taskLockSetHoldObserver(Observe);
    for (auto _ : state) {
        // Saves, screen saves and pages together, in one device root.
        {
            TempDevRoot root("lkh", {"/tmp", "/zvcfg"});
            CfgStoreResetForTest();
            CfgProc();
            std::atomic<bool> stop{false};
            std::thread request([&] {
                for (int i = 0; i < 150; ++i) {
                    std::string t = "P3=" + std::string(31, static_cast<char>('A' + i % 26));
                    CfgPostAndSave(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
                }
            });
            std::thread screen([&] {
                for (int i = 0; i < 150; ++i) {
                    taskLock(); // the screen changes the record under the lock, then saves
                    CfgBuffer.UserCallerName[1][0] = static_cast<char>('a' + i % 26);
                    CfgBuffer.UserCallerName[1][1] = '\0';
                    taskUnlock();
                    GuiSaveCfgData();
                }
            });
            std::thread web([&] {
                while (!stop)
                    RenderPages(pages);
            });
            request.join();
            screen.join();
            stop = true;
            web.join();
            CfgStoreResetForTest();
        }
        {
            std::lock_guard<std::mutex> g(gHoldsMutex);
            savesHolds = gHolds.size();
        }
        // Calls (and their tones) with the pages rendered meanwhile; the
        // scenarios own the store and the device root while they run.
        std::atomic<bool> stop{false};
        std::thread web([&] {
            while (!stop)
                RenderPages(pages);
        });
        for (const std::string &s : calls)
            benchmark::DoNotOptimize(CallScriptRun(s, callRoot).size());
        stop = true;
        web.join();
        {
            std::lock_guard<std::mutex> g(gHoldsMutex);
            callsHolds = gHolds.size();
        }
        ToneCadences();
    }
    taskLockSetHoldObserver(nullptr);
    std::error_code ec;
    fs::remove_all(callRoot, ec);
    std::vector<unsigned long long> all;
    {
        std::lock_guard<std::mutex> g(gHoldsMutex);
        all = gHolds;
    }
    std::vector<unsigned long long> saves(all.begin(),
                                          all.begin() + static_cast<long>(std::min(savesHolds, all.size())));
    std::vector<unsigned long long> callHolds(
        all.begin() + static_cast<long>(std::min(savesHolds, all.size())),
        all.begin() + static_cast<long>(std::min(callsHolds, all.size())));
    std::vector<unsigned long long> tones(all.begin() + static_cast<long>(std::min(callsHolds, all.size())),
                                          all.end());
    state.counters["holds"] = static_cast<double>(all.size());
    state.counters["p50_us"] = Percentile(all, 0.5);
    state.counters["p99_us"] = Percentile(all, 0.99);
    state.counters["p999_us"] = Percentile(all, 0.999);
    state.counters["max_us"] = Percentile(all, 1.0);
    state.counters["saves_phase_p999_us"] = Percentile(saves, 0.999);
    state.counters["saves_phase_max_us"] = Percentile(saves, 1.0);
    state.counters["calls_phase_p999_us"] = Percentile(callHolds, 0.999);
    state.counters["calls_phase_max_us"] = Percentile(callHolds, 1.0);
    state.counters["tones_phase_p99_us"] = Percentile(tones, 0.99);
    state.counters["tones_phase_p999_us"] = Percentile(tones, 0.999);
    state.counters["tones_phase_max_us"] = Percentile(tones, 1.0);
}
BENCHMARK(BM_GlobalLockHold)
    ->Name("vos/global_lock/hold_under_load")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
