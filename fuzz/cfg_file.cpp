// Provisioned configuration files as a server may send them, device or
// common (the first byte): the checks and the decryption stay within the
// file and the output, and a text handed back lies inside one of them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RTOS/midware/cfgfile/cfg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int common = data[0] & 1;
    std::vector<std::uint8_t> file(data + 1, data + size);
    std::vector<std::uint8_t> out(file.size() + 1, 0);
    unsigned len = 0;
    const char *t = DecodeCfgFile(file.data(), out.data(), static_cast<unsigned>(file.size()), common, &len);
    if (t != nullptr) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(t);
        const bool inFile = p >= file.data() && p + len <= file.data() + file.size();
        const bool inOut = p >= out.data() && p + len < out.data() + out.size();
        if (!inFile && !inOut)
            std::abort();
    }
    return 0;
}
