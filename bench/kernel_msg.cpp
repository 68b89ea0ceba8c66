// Kernel message and timer costs: APMsg and TPMsg delivery latency and
// throughput by data length, the round trip of a request and its answer
// between two processes beside (and in turns with) a bare semaphore
// hand-off between two threads, a timer set plus kill beside 299 live timers, and one tick
// that expires 300 timers.
#include <benchmark/benchmark.h>

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos.h"

namespace
{

std::atomic<unsigned long> g_handled{0};

void CountingEntry(BYTE *, BYTE *, BYTE *)
{
    g_handled.fetch_add(1, std::memory_order_release);
}

// One receiving process in the SIPPro row.
struct Kernel {
    Kernel()
    {
        OSS_TestReset();
        OSS_TestSetRow(4, "SIPPro", CountingEntry, 1);
        OSS_TestStart();
        OSS_TestWaitIdle();
    }
    ~Kernel() { OSS_TestReset(); }
};

void WaitHandled(unsigned long n)
{
    while (g_handled.load(std::memory_order_acquire) < n)
        std::this_thread::yield();
}

using SendFn = WORD32 (*)(WORD16, const void *, WORD16, PID);

// The sends run in a task of the thread layer, as the program's own threads
// send; the bench thread hands it one batch per iteration and reads back the
// batch's own time.
struct Job {
    SendFn send = nullptr;
    const std::vector<BYTE> *data = nullptr;
    int count = 0;
    double seconds = 0;
    bool refused = false;
};
std::atomic<Job *> g_job{nullptr};
std::atomic<bool> g_quit{false};
std::atomic<bool> g_senderDone{false};

int SenderTask()
{
    while (!g_quit.load()) {
        Job *j = g_job.load(std::memory_order_acquire);
        if (j == nullptr) {
            std::this_thread::yield();
            continue;
        }
        const PID to{0, 4};
        const BYTE *d = j->data->empty() ? nullptr : j->data->data();
        const auto n = static_cast<WORD16>(j->data->size());
        const unsigned long want = g_handled.load() + static_cast<unsigned long>(j->count);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < j->count; ++i) {
            if (j->send(1, d, n, to) != ROS_OK)
                j->refused = true;
        }
        WaitHandled(want);
        j->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_job.store(nullptr, std::memory_order_release);
    }
    g_senderDone = true;
    return 0;
}

void Run(benchmark::State &state, SendFn send, int batch)
{
    Kernel k;
    g_quit = false;
    g_senderDone = false;
    if (VOS_CreateTask("BenchSend", 30, 0, 32768, SenderTask) == -1) {
        state.SkipWithError("no sender task");
        return;
    }
    std::vector<BYTE> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    Job job;
    for (auto _ : state) {
        job = Job{send, &data, batch, 0, false};
        g_job.store(&job, std::memory_order_release);
        while (g_job.load(std::memory_order_acquire) != nullptr)
            std::this_thread::yield();
        if (job.refused)
            state.SkipWithError("send refused");
        state.SetIterationTime(job.seconds);
    }
    g_quit = true;
    while (!g_senderDone.load())
        std::this_thread::yield();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * state.range(0));
}

// Latency: one message, sent and handled. Throughput: 100 messages (a full
// queue) sent back to back and all handled.
void Latency(benchmark::State &state, SendFn send)
{
    Run(state, send, 1);
}
void Throughput(benchmark::State &state, SendFn send)
{
    Run(state, send, 100);
}

void BM_APMsg_Latency(benchmark::State &s)
{
    Latency(s, APMsg);
}
void BM_TPMsg_Latency(benchmark::State &s)
{
    Latency(s, TPMsg);
}
void BM_APMsg_Throughput(benchmark::State &s)
{
    Throughput(s, APMsg);
}
void BM_TPMsg_Throughput(benchmark::State &s)
{
    Throughput(s, TPMsg);
}

#define KERNEL_SIZES Arg(0)->Arg(100)->Arg(1500)->Arg(16408)
BENCHMARK(BM_APMsg_Latency)->KERNEL_SIZES->UseManualTime();
BENCHMARK(BM_TPMsg_Latency)->KERNEL_SIZES->UseManualTime();
BENCHMARK(BM_APMsg_Throughput)->KERNEL_SIZES->UseManualTime();
BENCHMARK(BM_TPMsg_Throughput)->KERNEL_SIZES->UseManualTime();

// Round trip: "CallCtlPro" sends a request to "SIPPro", which answers it;
// the answer's arrival sends the next request. The bench thread only
// starts a batch; the batch's time is taken inside the requesting process
// and reported per round trip. The bench thread sleeps meanwhile (a
// spinning observer would take a core from the two processes under load).
constexpr WORD16 kKick = 1, kRequest = 2, kAnswer = 3;
constexpr int kTrips = 100;
std::atomic<int> g_tripsLeft{0};
std::atomic<double> g_tripSeconds{0};
std::atomic<bool> g_tripsDone{false};
sem_t g_tripsDoneSem;
const bool g_tripsDoneSemReady = sem_init(&g_tripsDoneSem, 0, 0) == 0;
std::chrono::steady_clock::time_point g_tripStart;

// Waits at most 10 s for the batch; false when it did not end.
bool WaitTrips()
{
    if (!g_tripsDoneSemReady)
        return false;
    struct timespec until {
    };
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    while (!g_tripsDone.load(std::memory_order_acquire)) {
        if (sem_timedwait(&g_tripsDoneSem, &until) != 0 && errno == ETIMEDOUT)
            return g_tripsDone.load(std::memory_order_acquire);
    }
    return true;
}

void AnswerEntry(BYTE *, BYTE *, BYTE *)
{
    if (GET_EVENT() == kRequest)
        APMsg(kAnswer, nullptr, 0, PID{0, 5});
}

void RequestEntry(BYTE *, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    if (ev == kKick) {
        g_tripStart = std::chrono::steady_clock::now();
        APMsg(kRequest, nullptr, 0, PID{0, 4});
    } else if (ev == kAnswer) {
        if (g_tripsLeft.fetch_sub(1) > 1) {
            APMsg(kRequest, nullptr, 0, PID{0, 4});
            return;
        }
        g_tripSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_tripStart).count();
        g_tripsDone.store(true, std::memory_order_release);
        sem_post(&g_tripsDoneSem);
    }
}

// Kicks come from a task of the thread layer, as the program's own sends do.
SEM_ID g_kickSem = nullptr;
int KickTask()
{
    for (;;) {
        VOS_TakeSem(g_kickSem, -1);
        if (g_quit.load())
            break;
        APMsg(kKick, nullptr, 0, PID{0, 5});
    }
    g_senderDone = true;
    return 0;
}

void BM_APMsg_RoundTrip(benchmark::State &state)
{
    OSS_TestReset();
    OSS_TestSetRow(4, "SIPPro", AnswerEntry, 1);
    OSS_TestSetRow(5, "CallCtlPro", RequestEntry, 1);
    OSS_TestStart();
    OSS_TestWaitIdle();
    g_quit = false;
    g_senderDone = false;
    g_kickSem = VOS_CreateCSem(0, 0);
    if (VOS_CreateTask("BenchKick", 30, 0, 32768, KickTask) == -1) {
        state.SkipWithError("no kick task");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        g_tripsLeft = kTrips;
        g_tripsDone = false;
        VOS_GiveSem(g_kickSem);
        if (!WaitTrips()) {
            state.SkipWithError("round trips did not end within 10 s");
            break;
        }
        state.SetIterationTime(g_tripSeconds.load());
        total += g_tripSeconds.load();
    }
    g_quit = true;
    VOS_GiveSem(g_kickSem);
    while (!g_senderDone.load())
        std::this_thread::yield();
    VOS_DeleteSem(g_kickSem);
    OSS_TestReset();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTrips);
    if (state.iterations() > 0)
        state.counters["trip_us"] = total * 1e6 / (static_cast<double>(state.iterations()) * kTrips);
}
BENCHMARK(BM_APMsg_RoundTrip)->UseManualTime();

// The floor for the round trip on this machine: two threads hand a turn to
// each other through two POSIX semaphores, the primitive the kernel's queues
// wait on.
struct SemPingPong {
    sem_t to_peer{}, to_me{};
    std::atomic<bool> quit{false};
    std::thread peer;
    SemPingPong()
    {
        sem_init(&to_peer, 0, 0);
        sem_init(&to_me, 0, 0);
        peer = std::thread([this] {
            for (;;) {
                while (sem_wait(&to_peer) != 0) {
                }
                if (quit.load())
                    return;
                sem_post(&to_me);
            }
        });
    }
    ~SemPingPong()
    {
        quit = true;
        sem_post(&to_peer);
        peer.join();
        sem_destroy(&to_peer);
        sem_destroy(&to_me);
    }
    // Seconds for `trips` round trips.
    double Trips(int trips)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < trips; ++i) {
            sem_post(&to_peer);
            while (sem_wait(&to_me) != 0) {
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_Semaphore_RoundTrip(benchmark::State &state)
{
    SemPingPong pp;
    double total = 0;
    for (auto _ : state) {
        const double took = pp.Trips(kTrips);
        state.SetIterationTime(took);
        total += took;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTrips);
    if (state.iterations() > 0)
        state.counters["trip_us"] = total * 1e6 / (static_cast<double>(state.iterations()) * kTrips);
}
BENCHMARK(BM_Semaphore_RoundTrip)->UseManualTime();

// The kernel's round trip and the semaphore floor in turns within one run,
// so both see the same load; apmsg_over_sem is the ratio of their times.
void BM_APMsg_vs_Semaphore_RoundTrip(benchmark::State &state)
{
    OSS_TestReset();
    OSS_TestSetRow(4, "SIPPro", AnswerEntry, 1);
    OSS_TestSetRow(5, "CallCtlPro", RequestEntry, 1);
    OSS_TestStart();
    OSS_TestWaitIdle();
    g_quit = false;
    g_senderDone = false;
    g_kickSem = VOS_CreateCSem(0, 0);
    if (VOS_CreateTask("BenchKick", 30, 0, 32768, KickTask) == -1) {
        state.SkipWithError("no kick task");
        return;
    }
    double apmsg = 0, sem = 0;
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(state.max_iterations));
    {
        SemPingPong pp;
        for (auto _ : state) {
            g_tripsLeft = kTrips;
            g_tripsDone = false;
            VOS_GiveSem(g_kickSem);
            if (!WaitTrips()) {
                state.SkipWithError("round trips did not end within 10 s");
                break;
            }
            state.SetIterationTime(g_tripSeconds.load());
            apmsg += g_tripSeconds.load();
            const double floor = pp.Trips(kTrips);
            sem += floor;
            ratios.push_back(g_tripSeconds.load() / floor);
        }
    }
    g_quit = true;
    VOS_GiveSem(g_kickSem);
    while (!g_senderDone.load())
        std::this_thread::yield();
    VOS_DeleteSem(g_kickSem);
    OSS_TestReset();
    const double trips = static_cast<double>(state.iterations()) * kTrips;
    if (trips > 0 && sem > 0) {
        state.counters["apmsg_trip_us"] = apmsg * 1e6 / trips;
        state.counters["sem_trip_us"] = sem * 1e6 / trips;
        state.counters["apmsg_over_sem"] = apmsg / sem;
        // One preempted batch of either kind moves the total's ratio; the
        // median of the batch pairs' ratios does not.
        std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
        state.counters["apmsg_over_sem_median"] = ratios[ratios.size() / 2];
    }
}
BENCHMARK(BM_APMsg_vs_Semaphore_RoundTrip)->UseManualTime()->Iterations(2000);

// Set plus kill of one timer while 299 others run (spread over the wheel).
void BM_Timer_SetKill_300Live(benchmark::State &state)
{
    OSS_TestReset();
    std::vector<WORD32> live;
    for (WORD32 i = 0; i < 299; ++i)
        live.push_back(EXTRA_SET_TIMER(1000 + i * 37, 1, i));
    for (auto _ : state) {
        const WORD32 id = EXTRA_SET_TIMER(5000, 2, 7);
        benchmark::DoNotOptimize(id);
        EXTRA_KILL_TIMER(id);
    }
    OSS_TestReset();
}
BENCHMARK(BM_Timer_SetKill_300Live);

// One tick that expires 300 timers (their owner is no process: each expiry
// is built, refused and freed, as for a full queue).
void BM_Timer_TickExpires300(benchmark::State &state)
{
    OSS_TestReset();
    for (auto _ : state) {
        state.PauseTiming();
        for (WORD32 i = 0; i < 300; ++i)
            EXTRA_SET_TIMER(1, 1, i);
        state.ResumeTiming();
        OSS_TimerTick(true);
    }
    if (OSS_RunningTimers() != 0)
        state.SkipWithError("timers left running");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 300);
    OSS_TestReset();
}
BENCHMARK(BM_Timer_TickExpires300);

} // namespace
