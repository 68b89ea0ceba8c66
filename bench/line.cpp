// The line unit on the module: one PSTNStatusScan tick idle and with a key
// held (host back-end of the key board), and one message through the line
// process's dispatcher (its log goes to /dev/null while measured).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "BSP/board.h"
#include "Cfg/CfgRecord.h"
#include "Global/build_profile.h"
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

static void BM_DigitCollection(benchmark::State &state)
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    p.isPhone = 0;
    p.phyChnNums = 1;
    p.fxsOrFxo[0] = 1;
    BuildProfileSetForTest(p);
    L2ScanResetForTest();
    gL2Hooks = L2Hooks{};
    gL2Hooks.DigitmapProReq = [](WORD16, BYTE, char *) { return 0; };
    std::memset(CfgBuffer.NoKeyEntryTimeout, 0, sizeof CfgBuffer.NoKeyEntryTimeout);
    FXSDataInit();
    LineCallDataST &line = ChnCallData[0].LineData[0];
    line.CallState = L2_OFFHOOK;
    line.InitiateFlag = 1;
    line.First_DTMF = 1;
    // An off-hook digit: dispatcher, the off-hook handler's row, the digit map and the number.
    DTMFCodeStruct digit{{0, 0}, 5, 100};
    Quiet quiet;
    for (auto _ : state) {
        FXSCallProFSM(reinterpret_cast<BYTE *>(&digit), sizeof digit, EV_L2_DIGIT);
        if (line.DTMFInfo.len >= 20) {
            line.DTMFInfo.len = 0;
            line.DTMFInfo.Number[0] = '\0';
        }
    }
    state.counters["digits_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
    L2ScanResetForTest();
    gL2Hooks = L2Hooks{};
    BuildProfileResetForTest();
}
BENCHMARK(BM_DigitCollection)->Name("line/digit_collection/off_hook_digit");
