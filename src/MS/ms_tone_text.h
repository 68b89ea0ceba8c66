// Call-progress tone texts: "f1=Hz[@-dB],f2=Hz[@-dB],c=on/off[-on/off[-on/off]];"
// parsed into the generator record the signal engine takes.
#pragma once

#include <cstdint>

// Frequencies in Hz, gains as attenuation in tenths of a dB, periods in 10 ms
// units. The same record serves tone detection.
struct Tone_Generator_Config_Data_Struct {
    uint16_t Frequency1;
    uint16_t Gain1;
    uint16_t Frequency2;
    uint16_t Gain2;
    int On_Period1;
    int Off_Period1;
    int On_Period2;
    int Off_Period2;
    int On_Period3;
    int Off_Period3;
};
static_assert(sizeof(Tone_Generator_Config_Data_Struct) == 32);

// 0, or -1 when the text is not a tone (tone is then partly written).
int ParseCallTone(const char *str, Tone_Generator_Config_Data_Struct *tone);
