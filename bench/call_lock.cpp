// Call control holds the global lock for each message it handles, and the
// 10 ms media scan waits for it meanwhile. This plays the call-control
// scenarios (calls, hold, second calls, transfers, conference, call waiting,
// gateways, the voice menu) with the hold timed at the process entry, and reports the
// longest hold per message id; the messages that save the configuration
// (star codes, the end of the voice menu) are reported apart, since a save
// writes the stored file. Round-robin port hunting over four ports as well.
#include <benchmark/benchmark.h>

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
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "RTOS/midware/proc_if.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

std::map<uint16_t, double> gLongest; // message id -> µs

// The hold, not the wait: the lock is taken first (the entry takes it again,
// recursively), the clock runs while it is held. The entry leaves by
// unwinding to the scheduler (FAST_LEAVE), so the end is a destructor.
struct Timing {
    uint16_t event = GET_EVENT();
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
        double &m = gLongest[event];
        m = std::max(m, us);
    }
};

void TimedEntry(BYTE *msg, BYTE *ack, BYTE *data)
{
    const Timing timing;
    CallCtlPro(msg, ack, data);
}

#define TALK                                                                                                 \
    "start\nsend 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\nsend 517 cid=3 did=4\n"
#define NS                                                                                                   \
    TALK "send 265\nsend 772 did=4\nsend 295 Number=\"55\" len=2\nsend 513 cid=9\nsend 772 cid=9 did=8\n"

const std::vector<std::string> kCalls = {
    "profile adapter\n" TALK "send 268\nsend 268\nsend 3 Number=5\nsend 290\nsend 519 cid=3\n",
    "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"1234\" len=4\nsend 513 cid=7\nsend 771 "
    "cid=7\n"
    "send 772 cid=7 did=2\nsend 774 cid=7\nsend 290\n",
    "profile adapter\nset P108=0\n" NS "send 265\nsend 265\nsend 774 cid=9\nsend 265\n",
    "profile adapter\nset P108=1\n" NS "send 265\nsend 774 cid=9\nsend 290\n",
    "profile adapter\n" TALK
    "send 265\nsend 772 did=4\nsend 295 Number=\"*8755\" len=5\nsend 800 cid=3\ntick 96\n",
    "profile adapter\nset P853=0\n" TALK
    "send 768 tid=6 cid=7 did=8 aid=0\ntick 1000\nsend 265\nsend 517 cid=7 did=8\n",
    "profile gw4\nset P4300=1 P4301=1 P4302=1\nstart\nsend 768 tid=1 cid=1 aid=0\nsend 768 tid=2 cid=2 "
    "aid=0\n"
    "send 776 cid=1 aid=0\nsend 768 tid=3 cid=3 aid=0\nsend 772 Chn=0 cid=3 did=1 aid=0\n",
    "profile gw4\nset P191=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"*482\" len=4\nsend 256 Chn=1 aid=-1\n"
    "send 290 Chn=1\n",
    "profile fxsfxoadapter\nset P4211=\"5551234\" FXOConnectStatus[1]=20\nstart\nsend 768 Chn=1 tid=5 cid=3 "
    "aid=1\n"
    "send 774 Chn=1 cid=3 aid=1\n",
    "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"***\" len=3\nsend 3 Number=0\nsend 3 "
    "Number=1\n"
    "send 3 Number=9\nsend 3 Number=10\n",
};

// The same kinds of message, where they save the configuration.
const std::vector<std::string> kSaves = {
    "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"*72\" len=3\nsend 295 Number=\"500\" len=3\n"
    "send 290\n",
    "profile adapter\nset P47=\"sip.test\"\nstart\nsend 256 aid=-1\nsend 295 Number=\"***\" len=3\n"
    "send 3 Number=0\nsend 3 Number=1\nsend 3 Number=9\nsend 290\n",
};

void Play(benchmark::State &state, const std::vector<std::string> &scripts)
{
    const std::string root = "/tmp/calllockbench-" + std::to_string(getpid());
    gLongest.clear();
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
}

void BM_CallCtl_LockHoldPerMessage(benchmark::State &state)
{
    Play(state, kCalls);
}
BENCHMARK(BM_CallCtl_LockHoldPerMessage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CallCtl_LockHoldSaves(benchmark::State &state)
{
    Play(state, kSaves);
}
BENCHMARK(BM_CallCtl_LockHoldSaves)->Unit(benchmark::kMillisecond)->Iterations(20);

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
