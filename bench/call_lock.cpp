// Call control holds the global lock for each message it handles, and the
// 10 ms media scan waits for it meanwhile. This plays every scenario of the
// call-control tests with the hold timed at the process entry, and reports
// the longest hold per message id; the messages that wrote the stored file
// (star codes, the end of the voice menu) are reported apart. Round-robin
// port hunting over four ports as well.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "CallScript.h"
#include "Call/scenario_case.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

std::map<uint16_t, double> gLongest;     // message id -> µs
std::map<uint16_t, double> gLongestSave; // the same, for messages that wrote the stored file
std::string gStored;                     // the stored file of the scripts' device root

struct FileStamp {
    bool ok = false;
    struct stat st {
    };
    explicit FileStamp(const std::string &path) { ok = stat(path.c_str(), &st) == 0; }
    bool operator!=(const FileStamp &o) const
    {
        return ok != o.ok || st.st_ino != o.st.st_ino || st.st_size != o.st.st_size ||
               st.st_mtim.tv_sec != o.st.st_mtim.tv_sec || st.st_mtim.tv_nsec != o.st.st_mtim.tv_nsec;
    }
};

// The hold, not the wait: the lock is taken first (the entry takes it again,
// recursively), the clock runs while it is held. The entry leaves by
// unwinding to the scheduler (FAST_LEAVE), so the end is a destructor.
struct Timing {
    uint16_t event = GET_EVENT();
    FileStamp before{gStored};
    std::chrono::steady_clock::time_point t0;
    Timing()
    {
        taskLock();
        t0 = std::chrono::steady_clock::now();
    }
    ~Timing()
    {
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        taskUnlock();
        double &m = (FileStamp(gStored) != before ? gLongestSave : gLongest)[event];
        m = std::max(m, us);
    }
};

void TimedEntry(BYTE *msg, BYTE *ack, BYTE *data)
{
    const Timing timing;
    CallCtlPro(msg, ack, data);
}

// Every scenario table of the call-control tests, each in a namespace of
// its own (their script macros differ from table to table).
namespace basic
{
#include "Call/call_basic_cases.inc"
#undef TALK
} // namespace basic
namespace dispatch
{
#include "Call/call_dispatch_cases.inc"
} // namespace dispatch
namespace gateway
{
#include "Call/call_gateway_cases.inc"
#include "Call/call_gateway_fxo.inc"
#undef GW4
} // namespace gateway
namespace menu
{
#include "Call/call_menu_cases.inc"
#undef MENU
#undef KEY
} // namespace menu
namespace multiline
{
#include "Call/call_multiline_cases.inc"
#undef PHONE
#undef TALK0
#undef TALK1
#undef TALK2
} // namespace multiline
namespace second
{
#include "Call/call_second_cases.inc"
#include "Call/call_second_waiting.inc"
#include "Call/call_second_phone.inc"
#undef TALK
#undef SECOND
#undef NS_TALK
#undef PHONE
#undef PTALK0
#undef PTALK
} // namespace second

template <std::size_t N> void Add(std::vector<std::string> &to, const Case (&table)[N])
{
    for (const Case &c : table)
        to.emplace_back(c.script);
}

std::vector<std::string> AllScenarios()
{
    std::vector<std::string> all;
    Add(all, basic::kCases);
    Add(all, dispatch::kCases);
    Add(all, gateway::kCases);
    Add(all, gateway::kFxo);
    Add(all, menu::kCases);
    Add(all, multiline::kCases);
    Add(all, second::kCases);
    Add(all, second::kWaiting);
    Add(all, second::kPhone);
    return all;
}

void BM_CallCtl_LockHoldPerMessage(benchmark::State &state)
{
    static const std::vector<std::string> scripts = AllScenarios();
    const std::string root = "/tmp/calllockbench-" + std::to_string(getpid());
    gStored = root + "/tmp/cfg.bin";
    gLongest.clear();
    gLongestSave.clear();
    CallScriptEntry = TimedEntry;
    for (auto _ : state)
        for (const std::string &s : scripts)
            benchmark::DoNotOptimize(CallScriptRun(s, root).size());
    CallScriptEntry = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    double worst = 0;
    for (const auto &[id, us] : gLongest) {
        state.counters["max_us_" + std::to_string(id)] = us;
        worst = std::max(worst, us);
    }
    state.counters["max_us_any"] = worst;
    for (const auto &[id, us] : gLongestSave)
        state.counters["save_max_us_" + std::to_string(id)] = us;
    state.counters["scenarios"] = static_cast<double>(scripts.size());
}
BENCHMARK(BM_CallCtl_LockHoldPerMessage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CallCtl_HuntRoundRobin4(benchmark::State &state)
{
    BuildProfileSetForTest({DEVICE_TYPE_FXS_GATEWAY_4, 0, 0, 0, 4, 2, 4, {1, 1, 1, 1}});
    SetDefaultCfg(&CfgBuffer);
    for (int chn = 0; chn < 4; ++chn)
        CfgBuffer.HuntingGroup[chn] = 1;
    CfgUpdateFxsChn2Aid();
    for (int chn = 0; chn < 4; ++chn)
        CallCtlData[chn].CallState = CS_STATE_IDLE;
    for (auto _ : state)
        benchmark::DoNotOptimize(CSGetIdleFxsChn_RoundRobin(0, 0));
    state.SetItemsProcessed(state.iterations());
    BuildProfileResetForTest();
}
BENCHMARK(BM_CallCtl_HuntRoundRobin4);

} // namespace
