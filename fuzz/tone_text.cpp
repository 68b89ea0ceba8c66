// The call-progress tone text parser, as texts arrive from the web and from
// provisioning: a text either fails or gives frequencies, gains and cadence
// steps in their ranges.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "MS/tone_text/ms_tone_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    Tone_Generator_Config_Data_Struct t{};
    if (ParseCallTone(text.data(), &t) != 0)
        return 0;
    auto gain = [](uint16_t g) { return g <= 320 && g % 10 == 0; };
    if (t.Frequency1 < 1 || t.Frequency1 > 4000 || t.Frequency2 < 1 || t.Frequency2 > 4000 ||
        !gain(t.Gain1) || !gain(t.Gain2) || t.On_Period1 == 0)
        abort();
    for (int v : {t.On_Period1, t.Off_Period1, t.On_Period2, t.Off_Period2, t.On_Period3, t.Off_Period3})
        if (v < 0 || v > 9999)
            abort();
    return 0;
}
