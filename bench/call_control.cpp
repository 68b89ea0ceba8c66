// Call control: a message through the process and its dispatcher (a session
// refresh that expired after the call ended, dropped without any send), the
// digit map per key, and the expansion of an Action URL with every variable.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/DigitMap.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"

namespace
{

// Three separate costs of call control are timed here. The dispatch case runs the real process
// under the test scheduler and sends it messages in batches, waiting for idle after each batch.
// The digit-map cases feed one key at a time into a map built on channel 0, and the Action URL
// case expands two configured URLs in turn. The last two call their functions directly, with no
// scheduler set up.
void BM_CallCtl_DispatchMessage(benchmark::State &state)
{
    OSS_TestReset();
    gOssProcHooks.CallCtlPro = CallCtlPro;
    OSS_TestPlay("SIPPro");
    OSS_TestPlay("FXSCallPro");
    OSS_TestPlay("LCMEntry");
    gOssProcHooks.CallCtlPro = CallCtlPro;
    OSS_TestStart();
    OSS_TestWaitIdle();
    const TimerEventStruc expiry{0, 300, 6, 1, 0xFFFF};
    // The wait for idle is inside the timed part; a batch spreads its cost over 64 messages, and
    // the item count is scaled to match.
    constexpr int kBatch = 64;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            TPMsg(EV_CALL_TIMER_SESSION_REFRESH, &expiry, sizeof expiry, CallPID);
        OSS_TestWaitIdle();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    OSS_TestReset();
}
// Wall time, since processor time of this thread would leave out the time it spends waiting for
// the process.
BENCHMARK(BM_CallCtl_DispatchMessage)->UseRealTime();

void DigitMapPerKey(benchmark::State &state, const char *map, const char *keys)
{
    // Static and writable, so the text is still there after the return; snprintf would cut a map
    // longer than 599 characters.
    static char text[600];
    std::snprintf(text, sizeof text, "%s", map);
    DeviceDigitmap.head.DefaultDigitmapStr = DefaultDialPlanStr;
    DeviceDigitmap.head.DigitmapObjNums = 1;
    DigitmapChnObjConstruct(0, text, DefaultDialPlanStr);
    const std::size_t len = std::strlen(keys);
    char number[DIGITMAP_NUMBER_SIZE] = {};
    std::size_t at = 0;
    for (auto _ : state) {
        const std::size_t n = std::strlen(number);
        // The number passed in already ends with the current key: on the third key of 139 it is
        // "139".
        number[n] = keys[at];
        number[n + 1] = '\0';
        const int r = DigitmapProReq(0, static_cast<uint8_t>(keys[at]), number);
        benchmark::DoNotOptimize(r);
        // A number ends when its keys run out or when the result is neither 0 nor 4. Starting over
        // here also bounds the text in number, to 12 characters for the keys used below.
        if (++at == len || (r != 0 && r != 4)) {
            at = 0;
            number[0] = '\0';
            // Stops the match on channel 0, so that the next key begins a new number and does not
            // continue the old one.
            DigitmapProStop(0);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DigitMap_ProReqPerKeyDefault(benchmark::State &state)
{
    DigitMapPerKey(state, "{[x*]+}", "13900002468T");
}
BENCHMARK(BM_DigitMap_ProReqPerKeyDefault);

void BM_DigitMap_ProReqPerKey16Alternatives(benchmark::State &state)
{
    // The first eleven keys fit the shape of the first alternative, a 1 and ten more digits, and
    // the sixteenth alternative is the whole map of the default case.
    DigitMapPerKey(state,
                   "{<=0086>1xxxxxxxxxx|^1900x.|[2-8]xxxxxx|*xx|<9=>xxxxxxx|<0=0044>x.|9,xxx|xxxT|"
                   "00x.|011x.|*7[0-9]|#x#|[1-5]xx|<8=>xxxx|6xxxxxxxxxxx|[x*]+}",
                   "13900002468T");
}
BENCHMARK(BM_DigitMap_ProReqPerKey16Alternatives);

void BM_ActionUrl_ParseAllVariables(benchmark::State &state)
{
    // The names of all variables do not fit one configured URL: two halves.
    std::snprintf(CfgBuffer.ActionURL[8], sizeof CfgBuffer.ActionURL[8], "%s",
                  "http://127.0.0.1/a?$mac$ip$model$firmware$active_url$active_user$active_host$local");
    std::snprintf(CfgBuffer.ActionURL[9], sizeof CfgBuffer.ActionURL[9], "%s",
                  "http://127.0.0.1/b?$remote$display_local$display_remote$call_id$duration$callDirection"
                  "$callerID$calledNumber");
    // Answers every query with the same fixed item, so the expansion does not depend on a live
    // call.
    gCallPeers.GetActionURLAddItem = [](int, TActionURLAddItem *item) {
        *item = TActionURLAddItem{12, 1, "Ann Lee", "100"};
        return 0;
    };
    char out[512];
    for (auto _ : state) {
        for (int type = 8; type <= 9; ++type) {
            const int r = ParseActionURL(type, out, "sip:100@example.org", "sip:100@example.org",
                                         "sip:200@example.org", "Own Name", "Peer & Name", 5);
            benchmark::DoNotOptimize(r);
        }
    }
    // Puts the default peers back, so the fixed answer does not reach later benchmarks.
    gCallPeers = CallPeerStandIns();
    // One item is the pair of URLs, not a single expansion.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActionUrl_ParseAllVariables);

} // namespace
