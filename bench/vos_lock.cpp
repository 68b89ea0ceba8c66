// Global lock and semaphore costs: uncontended take-and-release, the same
// with 4 threads contending, and a semaphore give/take round trip.
#include <benchmark/benchmark.h>

#include <thread>

#include "RTOS/oss/vos/vos.h"

// Times the lock and semaphore calls in tight loops, one pair or round trip per iteration. The
// lock runs share one process-wide lock and need no setup. The semaphore runs create their own
// semaphores, empty at first, and delete them at the end.
static void BM_GlobalLockUncontended(benchmark::State &state)
{
    for (auto _ : state) {
        taskLock();
        taskUnlock();
    }
}
BENCHMARK(BM_GlobalLockUncontended)->Name("vos/global_lock/uncontended");

static void BM_GlobalLockContended(benchmark::State &state)
{
    for (auto _ : state) {
        taskLock();
        benchmark::ClobberMemory();
        taskUnlock();
    }
}
BENCHMARK(BM_GlobalLockContended)->Name("vos/global_lock/contended")->Threads(4)->UseRealTime();

static void BM_SemGiveTake(benchmark::State &state)
{
    // One thread gives and then takes, so the take finds the semaphore already given.
    SEM_ID s = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    for (auto _ : state) {
        VOS_GiveSem(s);
        VOS_TakeSem(s, -1);
    }
    VOS_DeleteSem(s);
}
BENCHMARK(BM_SemGiveTake)->Name("vos/sem/give_take");

// Two threads hand a token back and forth through two semaphores.
static void BM_SemPingPong(benchmark::State &state)
{
    SEM_ID ping = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    SEM_ID pong = VOS_CreateBSem(0, VOS_SEM_EMPTY);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (;;) {
            VOS_TakeSem(ping, -1);
            if (stop.load())
                break;
            VOS_GiveSem(pong);
        }
    });
    for (auto _ : state) {
        VOS_GiveSem(ping);
        VOS_TakeSem(pong, -1);
    }
    // Set before the last give: otherwise the peer could wake, see false and wait on ping again,
    // and join would not return.
    stop = true;
    VOS_GiveSem(ping);
    peer.join();
    VOS_DeleteSem(ping);
    VOS_DeleteSem(pong);
}
BENCHMARK(BM_SemPingPong)->Name("vos/sem/round_trip_threads")->UseRealTime();
