// The image check over bytes of any length: it never reads past the bytes
// held (ASan), and mode 1 never alters them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    std::vector<std::uint8_t> buf(data, data + size);
    VersionFileCheck(buf.data(), 1, buf.size());
    if (size != 0 && std::memcmp(buf.data(), data, size) != 0)
        std::abort();
    VersionFileCheck(buf.data(), 0, buf.size());
    return 0;
}
