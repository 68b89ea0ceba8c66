// Screen bridge costs: one message through the ring (put and take), the GUI
// kit's poll of the hook on an empty ring, and a contact photo look-up in a
// phone book of 500 KB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lcmcfg/lcm_bridge.h"
#include "phone/ext_board.h"
#include "support/temp_dev_root.h"

namespace
{

void BM_LcmRingPutTake(benchmark::State &state)
{
    LcmResetForTest();
    unsigned char rec[216] = {};
    for (auto _ : state) {
        LCMSendMessage(2261, rec, sizeof rec, MiniGuiPid);
        int event;
        void *data;
        getdmlcdmsg(&event, &data);
        std::free(data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LcmRingPutTake);

void BM_LcmHookPollEmpty(benchmark::State &state)
{
    LcmResetForTest();
    GUI_LW_EVENT ev{};
    for (auto _ : state)
        benchmark::DoNotOptimize(ZV_GetLWEvent(&ev));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LcmHookPollEmpty);

void BM_ScreenPhotoPath500K(benchmark::State &state)
{
    TempDevRoot root("zvb", {"tmp", "tmp/exp_res"});
    std::string book = "<PhoneBook>\n";
    for (int i = 0; book.size() < 500000 - 200; ++i)
        book += "<Contact name=\"N" + std::to_string(i) + "\" number=\"" + std::to_string(100000 + i) +
                "\" photoSelect=\"p" + std::to_string(i) + ".png\"/>\n";
    book += "<Contact name=\"Last\" number=\"999999\" photoSelect=\"last.png\"/>\n";
    std::ofstream(root.file("/tmp/phonebook.xml")) << book;
    std::ofstream(root.file("/tmp/exp_res/last.png")) << "png";
    char path[PHOTO_PATH_LEN];
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPhotoPath("999999", path));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(book.size()));
}
BENCHMARK(BM_ScreenPhotoPath500K);

} // namespace
