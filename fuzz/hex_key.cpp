// Hex key texts from the configuration: the decoding writes only within its
// output, leaves the NUL behind the bytes, and counts them right.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RTOS/midware/cfgfile/cfg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int outSize = data[0] % 24;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::uint8_t out[24 + 8];
    std::memset(out, 0xA5, sizeof out);
    const int n = SwitchChar_to_16bit(text.c_str(), out, outSize);
    if (n >= 0 && ((n > 0 && n + 2 > outSize) || out[n] != 0 ||
                   static_cast<size_t>(n) * 2 != std::strlen(text.c_str())))
        std::abort();
    for (size_t i = outSize > 0 ? static_cast<size_t>(outSize) : 0; i < sizeof out; i++)
        if (out[i] != 0xA5)
            std::abort();
    std::uint8_t key[16];
    if (CfgCommonKey(text.c_str(), key) == 0 && key[15] != 0)
        std::abort();
    return 0;
}
