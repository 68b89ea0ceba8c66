// The page template engine over arbitrary pages: every key with every
// selector, scripts cut anywhere, NULs inside.
#include <cstdint>
#include <cstring>
#include <string>

#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        SetDefaultCfg(&CfgBuffer);
        return true;
    }();
    (void)once;
    std::string out;
    int n = File2Buffer(reinterpret_cast<const char *>(data), out, static_cast<int>(size));
    if (n != static_cast<int>(out.size()) || (n == 0 && !out.empty()))
        __builtin_trap();
    return 0;
}
