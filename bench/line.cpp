// The line unit on the module: one PSTNStatusScan tick idle and with a key
// held (host back-end of the key board), and one message through the line
// process's dispatcher (its log goes to /dev/null while measured).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "BSP/board.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan.h"
#include "host/board_dev.h"
#include "support/temp_dev_root.h"

namespace
{

// Standard output to /dev/null for a scope.
struct Quiet {
    int saved = ::dup(1);
    Quiet()
    {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet()
    {
        ::dup2(saved, 1);
        ::close(saved);
    }
};

void scan_setup(TempDevRoot &root)
{
    std::ofstream(root.file("/dev/expand")) << "";
    host::board_reset();
    BoardKeysResetForTest();
    L2ScanResetForTest();
    init_keypad();
    FXSDataInit();
    PSTNCanScanFlag = 1;
}

void scan_teardown()
{
    L2ScanResetForTest();
    BoardKeysResetForTest();
    host::board_reset();
}

} // namespace

static void BM_ScanIdle(benchmark::State &state)
{
    TempDevRoot root("zvs", {"dev"});
    scan_setup(root);
    for (auto _ : state)
        PSTNStatusScan();
    scan_teardown();
}
BENCHMARK(BM_ScanIdle)->Name("line/pstn_status_scan/idle");

static void BM_ScanKeyHeld(benchmark::State &state)
{
    TempDevRoot root("zvs", {"dev"});
    scan_setup(root);
    host::board_keys_push(0x210, 1u << 30);
    for (auto _ : state)
        PSTNStatusScan();
    scan_teardown();
}
BENCHMARK(BM_ScanKeyHeld)->Name("line/pstn_status_scan/key_held");

static void BM_Dispatcher(benchmark::State &state)
{
    L2ScanResetForTest();
    gL2Hooks = L2Hooks{};
    // A key event on the module: pre-processing, channel-wide check, trace and state dispatch.
    PHY_INFO key{0, 11};
    Quiet quiet;
    for (auto _ : state)
        FXSCallProFSM(reinterpret_cast<BYTE *>(&key), sizeof key, 281);
    L2ScanResetForTest();
}
BENCHMARK(BM_Dispatcher)->Name("line/dispatcher/one_message");
