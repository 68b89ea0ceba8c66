// The "vpn.cnf" reader, line by line as the file is read: only the three
// flag bits are ever set, and reading stops at the first missing file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/openvpn/vpn_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    int flags = 0;
    size_t pos = 0;
    while (pos < size) {
        char line[256];
        size_t n = 0;
        while (pos < size && n < sizeof line - 1) {
            char c = static_cast<char>(data[pos++]);
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = '\0';
        if (vpn_cnf_line(line, &flags) != 0)
            break;
    }
    if ((flags & ~7) != 0)
        std::abort();
    return 0;
}
