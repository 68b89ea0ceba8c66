// Writing the whole configuration record as P-key text, as every save does.
#include <benchmark/benchmark.h>

#include <vector>

#include "Cfg/CfgDefault.h"
#include "Global/build_profile.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"

namespace
{

// Times the conversion of one configuration record to text, once with the build profile's isPhone
// at 0 and once at 1. The record is filled from the defaults plus four accounts before the loop,
// and only the conversion and the clearing of the buffer's first byte are timed. The profile is
// global, so it is set before the loop and reset after it.
void WriteRecord(benchmark::State &state, int phone)
{
    static CfgStructTg rec;
    SetDefaultCfg(&rec);
    // Some filled accounts, as on a configured device.
    for (int i = 0; i < 4; ++i) {
        CfgCopyText(rec.SIPServer[i], "sip.provider.example:5060");
        CfgCopyText(rec.SipUserID[i], "100200300");
        CfgCopyText(rec.AuthID[i], "100200300");
        CfgCopyText(rec.UserCallerName[i], "Front desk");
    }
    BuildProfile p = BuildProfileOfThisBuild();
    p.isPhone = phone;
    BuildProfileSetForTest(p);
    std::vector<char> buf(CFG_TEXT_SIZE);
    int len = 0;
    for (auto _ : state) {
        // Each pass starts from an empty string, not from the text of the pass before.
        buf[0] = '\0';
        len = Codec_CfgBuf_to_str(&rec, buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    BuildProfileResetForTest();
    // The length from the last pass; the byte rate multiplies it by the iterations, which holds
    // because the record does not change.
    state.counters["bytes"] = len;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_CfgWriteRecord(benchmark::State &state)
{
    WriteRecord(state, 0);
}
void BM_CfgWriteRecordPhone(benchmark::State &state)
{
    WriteRecord(state, 1);
}

} // namespace

BENCHMARK(BM_CfgWriteRecord);
BENCHMARK(BM_CfgWriteRecordPhone);
