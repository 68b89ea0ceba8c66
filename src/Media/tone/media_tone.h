// The tone record the signal engine's generator and detector take.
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
