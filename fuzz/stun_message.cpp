// STUN messages: parsing keeps every value within its field, and what
// parses encodes again within the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/stun/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer runs once per process and replaces the log hook with one that drops
    // its text.
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    StunMessage m;
    if (!stunParseMessage(reinterpret_cast<const char *>(data), unsigned(size), m, false))
        return 0;
    // Sizes must stay strictly below the maximum, leaving room for a terminator, while the
    // attribute count may equal its limit.
    if (m.username.sizeValue >= STUN_MAX_STRING || m.password.sizeValue >= STUN_MAX_STRING ||
        m.serverName.sizeValue >= STUN_MAX_STRING || m.errorCode.sizeReason >= STUN_MAX_STRING ||
        m.unknownAttributes.numAttributes > STUN_MAX_UNKNOWN_ATTRIBUTES)
        std::abort();
    static char out[STUN_MAX_MESSAGE_SIZE];
    const unsigned n = stunEncodeMessage(m, out, sizeof out, stunpassword, false);
    // A STUN header alone takes 20 bytes, so a shorter result means that encoding failed.
    if (n < 20 || n > sizeof out)
        std::abort();
    return 0;
}
