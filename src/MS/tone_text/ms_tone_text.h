// Call-progress tone texts: "f1=Hz[@-dB],f2=Hz[@-dB],c=on/off[-on/off[-on/off]];"
// parsed into the generator record the signal engine takes.
#pragma once

#include <cstdint>

#include "Media/tone/media_tone.h"

// 0, or -1 when the text is not a tone (tone is then partly written).
int ParseCallTone(const char *str, Tone_Generator_Config_Data_Struct *tone);
