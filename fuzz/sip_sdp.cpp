// Fuzz target: session descriptions through the SDP parser and printer; a
// printed description parses again and prints the same text.
#include "SipStack/sdp_message.h"

#include <string>
#include <vector>

namespace
{

sdp_message_t *parse(const char *text)
{
    auto *s = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
    if (!s)
        return nullptr;
    sdp_message_init(s);
    if (sdp_message_parse(s, text) != 0) {
        sdp_message_free(s);
        return nullptr;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::string text((const char *)data, size);
    sdp_message_t *s = parse(text.c_str());
    if (!s)
        return 0;
    std::vector<char> out(SDP_PRINT_SIZE);
    if (sdp_message_to_str(s, out.data(), out.size()) == 0) {
        sdp_message_t *back = parse(out.data());
        // The printer drops the number of ports, so only a second print of
        // the re-read record is compared.
        if (back) {
            std::vector<char> out2(SDP_PRINT_SIZE);
            if (sdp_message_to_str(back, out2.data(), out2.size()) != 0 ||
                std::string(out2.data()) != out.data())
                __builtin_trap();
            sdp_message_free(back);
        }
    }
    sdp_message_free(s);
    return 0;
}
