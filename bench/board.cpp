// Board layer on the host back-end: one scan's key read and LED step with
// every LED flashing, and TI register writes with and without a page change.
#include <benchmark/benchmark.h>

#include <fstream>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/codec.h"
#include "host/board_dev.h"
#include "support/temp_dev_root.h"

// Times the board layer against device files made in a temporary root. Each benchmark writes the
// files its init call looks at, resets the host log and the driver state, and only then runs init;
// a failed init skips the run. The same resets follow the loop, so the next benchmark starts
// without this one's state.
static void BM_KeyReadAndLedStep(benchmark::State &state)
{
    TempDevRoot root("zvk", {"dev"});
    std::ofstream(root.file("/dev/expand")) << "";
    std::ofstream(root.file("/dev/expand.keys")) << "41 1000000000\n";
    host::board_reset();
    BoardKeysResetForTest();
    if (init_keypad() != 0) {
        state.SkipWithError("no key board");
        return;
    }
    // 20 key LEDs, 7 line LEDs and the message LED make the 28 of the benchmark's name.
    for (int key = 0; key < 20; ++key)
        ReqKeyLedFlash(key, 3, 1);
    for (int line = 0; line < 7; ++line)
        ReqLineLedFlash(line, 3, 1);
    ReqMsgLedFlash(3, 1);
    int keys = 0;
    for (auto _ : state) {
        // Adds 1 for each scan that returns 0x50; using the sum afterwards keeps the reads from
        // being optimized away.
        keys += GetKeyState() == 0x50;
        LedPro10ms();
    }
    benchmark::DoNotOptimize(keys);
    state.counters["led_requests"] =
        benchmark::Counter(static_cast<double>(host::board_log(host::BoardLog::Leds).size()));
    BoardKeysResetForTest();
    host::board_reset();
}
BENCHMARK(BM_KeyReadAndLedStep)->Name("board/key_read_led_step/28_leds_flashing");

static void TiWrites(benchmark::State &state, bool page_change)
{
    TempDevRoot root("zvt", {"dev"});
    std::ofstream(root.file("/dev/pcm0")) << "aic3100";
    host::board_reset();
    BoardAudioResetForTest();
    if (init_pcm_slic() != 0 || zv_snd_ops.detect_status != 1) {
        state.SkipWithError("no TI chip");
        return;
    }
    unsigned i = 0;
    for (auto _ : state) {
        // With page_change, even passes write register 5 on page 0 and odd ones 164, which is
        // register 36 on page 1 at 128 registers a page, so each write lands on a different page
        // from the one before.
        unsigned reg = page_change && (i & 1) ? 128 + 36 : 5;
        aic31xx_write(aic31xx, reg, static_cast<std::uint8_t>(i++));
    }
    BoardAudioResetForTest();
    host::board_reset();
}

static void BM_TiWriteSamePage(benchmark::State &state)
{
    TiWrites(state, false);
}
static void BM_TiWritePageChange(benchmark::State &state)
{
    TiWrites(state, true);
}
BENCHMARK(BM_TiWriteSamePage)->Name("board/ti_register_write/same_page");
BENCHMARK(BM_TiWritePageChange)->Name("board/ti_register_write/page_change");
