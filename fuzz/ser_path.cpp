// Server paths: every parsed field stays within its record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"

// The parser's result is not looked at: whatever the text, each string field must hold a
// terminator inside its own array and type must be 0 or 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Zeroed first, so a field the parser leaves alone passes as an empty string.
    FWSerInfostruct r{};
    r.SerType = 3;
    ParseSerPathPtr(text.c_str(), &r);
    if (strnlen(r.ipaddr, sizeof r.ipaddr) == sizeof r.ipaddr ||
        strnlen(r.domain, sizeof r.domain) == sizeof r.domain ||
        strnlen(r.path, sizeof r.path) == sizeof r.path || (r.type != 0 && r.type != 1))
        std::abort();
    return 0;
}
