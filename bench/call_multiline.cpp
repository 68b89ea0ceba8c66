// The multi-line phone: the next-line choice over 16 lines, a line key press
// with four busy lines (hold one, resume another), and a five-line local
// conference built and released.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Call/CallCtlData.h"
#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/paths.h"

namespace
{

// Sets up a 16-line phone under the test scheduler and times three line operations on its call
// record. The constructor brings up the played neighbour processes and points rec at channel 0;
// the benchmarks then write line states straight into that record and call the multi-line
// functions themselves. These functions change the states, so each pass rebuilds them with the
// clock paused. Waiting for idle is timed too, so the messages a function sends are handled within
// its figure.
struct Phone {
    Phone()
    {
        host::set_root("/tmp/callmlbench-" + std::to_string(getpid()));
        OSS_TestReset();
        BuildProfileSetForTest({DEVICE_TYPE_PHONE_4LINE_A, 0, 1, 1, 1, 16, 4, {2, -1, -1, -1}});
        SetDefaultCfg(&CfgBuffer);
        SaveCfg2Flash(0);
        OSS_TestPlay("SIPPro");
        OSS_TestPlay("FXSCallPro");
        OSS_TestPlay("LCMEntry");
        OSS_TestStart();
        OSS_TestWaitIdle();
        GET_PID("SIPPro", &SIPProPID);
        GET_PID("FXSCallPro", &FXSCallPID);
        GET_PID("LCMEntry", &LcmPid);
        rec = &CallCtlData[0];
    }
    ~Phone()
    {
        OSS_TestReset();
        BuildProfileResetForTest();
        std::filesystem::remove_all(host::root());
        host::set_root("");
    }
    void Lines(uint16_t talk, std::initializer_list<uint16_t> held)
    {
        for (uint16_t l = 0; l < CALL_MAX_LINE; ++l)
            rec->LineCSState[l] = rec->SaveState[l] = CS_STATE_IDLE;
        rec->LineCSState[talk] = rec->SaveState[talk] = CALLS_STATE_TALK;
        for (const uint16_t l : held)
            rec->LineCSState[l] = rec->SaveState[l] = CALLS_STATE_HOLD;
        rec->CurLineIndex = rec->LcmLineIndex = talk;
        rec->CallState = CALLS_STATE_TALK;
    }
    CallCtlDataStruct *rec;
};

void BM_CallML_NextState16Lines(benchmark::State &state)
{
    Phone p;
    for (auto _ : state) {
        state.PauseTiming();
        // Even lines are on hold and odd ones ringing, so no line is idle when the choice is made.
        for (uint16_t l = 0; l < CALL_MAX_LINE; ++l)
            p.rec->LineCSState[l] = l % 2 == 0 ? CALLS_STATE_HOLD : CS_STATE_RING;
        state.ResumeTiming();
        benchmark::DoNotOptimize(XPhoneNextState(p.rec, 15));
        OSS_TestWaitIdle();
    }
}
BENCHMARK(BM_CallML_NextState16Lines)->UseRealTime();

void BM_CallML_LineSwitch4Busy(benchmark::State &state)
{
    Phone p;
    for (auto _ : state) {
        state.PauseTiming();
        p.Lines(0, {1, 2, 3});
        state.ResumeTiming();
        XPhoneLineSwitchPro(p.rec, EV_L2_KEY_LINE, 0, 2);
        OSS_TestWaitIdle();
    }
}
BENCHMARK(BM_CallML_LineSwitch4Busy)->UseRealTime();

void BM_CallML_Conference5Lines(benchmark::State &state)
{
    Phone p;
    for (auto _ : state) {
        state.PauseTiming();
        p.Lines(0, {1, 2, 3, 4});
        state.ResumeTiming();
        XPhoneConfPro(p.rec, 3);
        // Released within the timed part, so the figure covers building and taking down together.
        XPhoneReleaseConf(p.rec);
        OSS_TestWaitIdle();
    }
}
BENCHMARK(BM_CallML_Conference5Lines)->UseRealTime();

} // namespace
