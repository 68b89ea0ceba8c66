// SNTP answers: the check takes any bytes, and an accepted answer has a
// supported version and a transmit time.
#include <cstdint>
#include <cstdlib>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/sntp/sntpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const bool listening = (data[0] & 1) != 0;
    timespec t{};
    const int rc = sntpcCheckAnswer(data + 1, int(size - 1), listening, &t);
    if (rc != 0)
        return 0;
    const unsigned version = size > 1 ? (data[1] >> 3) & 7 : 0;
    if (version < 1 || version > 3 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000)
        std::abort();
    return 0;
}
