// Call set-up latency through call control, from the message that starts a
// call to the request it sends the SIP process: an incoming INVITE (768) to
// its provisional answer (769), and off-hook plus a dialled number (256 and
// 295) to the INVITE request (512). Median and p99 of 1,000 calls each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/paths.h"

namespace
{

using Clock = std::chrono::steady_clock;
// Measures how long call control takes from a triggering message to the request it sends towards
// SIP. Kernel starts the scheduler with the real call-control process and played neighbours; the
// SIPPro player raises gArrived when the event in gWanted comes in. Each call arms these two,
// takes the time, sends its messages and waits in Await. It then tears the call down and lets the
// system go idle, outside the measured span, before the next one.
std::atomic<uint16_t> gWanted{0};
// Raised with release order and read with acquire in Await; it must be cleared before each call.
std::atomic<bool> gArrived{false};

struct Kernel {
    Kernel()
    {
        // The process id in the path keeps two runs at the same time out of each other's files.
        host::set_root("/tmp/callbench-" + std::to_string(getpid()));
        OSS_TestReset();
        BuildProfileSetForTest({DEVICE_TYPE_FXS_ADAPTER_1_A, 0, 0, 0, 1, 2, 1, {1, -1, -1, -1}});
        SetDefaultCfg(&CfgBuffer);
        SaveCfg2Flash(0);
        gOssProcHooks.CallCtlPro = CallCtlPro;
        OSS_TestPlay("SIPPro", [](const OssTestMsg &m) {
            if (m.event == gWanted.load())
                gArrived.store(true, std::memory_order_release);
        });
        OSS_TestPlay("FXSCallPro");
        OSS_TestPlay("LCMEntry");
        gOssProcHooks.CallCtlPro = CallCtlPro;
        OSS_TestStart();
        OSS_TestWaitIdle();
        // The process ids are looked up once the scheduler has started and settled, before a
        // benchmark sends its first message.
        GET_PID("SIPPro", &SIPProPID);
        GET_PID("FXSCallPro", &FXSCallPID);
    }
    ~Kernel()
    {
        // The scheduler is reset before its files are deleted, and the root is cleared last
        // because remove_all still asks for it.
        OSS_TestReset();
        BuildProfileResetForTest();
        std::filesystem::remove_all(host::root());
        host::set_root("");
    }
};

// The message length is the size of T, so the argument must have exactly the struct type that
// belongs to the event.
template <class T> void Send(uint16_t id, const T &data)
{
    TPMsg(id, &data, sizeof data, CallPID);
}

// Has no timeout: if the wanted event never comes, this spins for good. Yielding leaves the
// processor to the processes being timed.
double Await(Clock::time_point t0)
{
    while (!gArrived.load(std::memory_order_acquire))
        std::this_thread::yield();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Sorts in place and needs at least one sample; with 1000 it reads us[500] and us[990].
void Report(benchmark::State &state, std::vector<double> &us)
{
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_CallCtl_IncomingSetupToSetupAck(benchmark::State &state)
{
    Kernel k;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < 1000; ++i) {
            P_CS_SETUP_Struct in{};
            in.SipInfo = {i, 100 + i, -1, 0};
            gWanted = EV_SIP_CALL_SETUPACK;
            // Armed before the send: cleared afterwards, it could wipe out a quick answer and
            // leave Await waiting.
            gArrived = false;
            const auto t0 = Clock::now();
            Send(EV_CALL_SETUP, in);
            us.push_back(Await(t0));
            P_CS_RELEASE_Struct rel{};
            // The release carries the same SipInfo as the set-up, so it names the call just
            // opened.
            rel.SipInfo = in.SipInfo;
            Send(EV_P_CS_RELEASE, rel);
            OSS_TestWaitIdle();
        }
    }
    Report(state, us);
}
BENCHMARK(BM_CallCtl_IncomingSetupToSetupAck)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CallCtl_DialToInvite(benchmark::State &state)
{
    Kernel k;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < 1000; ++i) {
            HookOffStruct off{};
            off.aid = -1;
            DTMFInfoStruct dial{};
            std::strcpy(dial.Number, "1234");
            dial.len = 4;
            gWanted = EV_SIP_CALL_SETUP;
            gArrived = false;
            // Taken before the off-hook, so the figure covers both messages and not just the
            // dialling.
            const auto t0 = Clock::now();
            Send(EV_L2_OFFHOOK, off);
            Send(EV_CALL_DIAL_NUMBER, dial);
            us.push_back(Await(t0));
            P_CS_SETUPACK_Struct sent{};
            // Plays the SIP side's report for the INVITE, with a different second number for each
            // call; the same struct then goes out with the release-done message.
            sent.SipInfo = {-1, 100 + i, -1, 0};
            Send(EV_CALL_SETUP_SENT, sent);
            Send(EV_L2_ONHOOK, off.PhyInfo);
            Send(EV_CALL_RELEASE_DONE, sent);
            OSS_TestWaitIdle();
        }
    }
    Report(state, us);
}
BENCHMARK(BM_CallCtl_DialToInvite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
