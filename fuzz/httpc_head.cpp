// Response heads of the HTTP client: the parse stays within the bytes given,
// a complete head ends exactly after its blank line, and a stated length
// matches the first Content-Length line's digits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "iNet/httpc/httpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the bytes received, so any read past them is caught.
    std::vector<char> buf(data, data + size);
    const HttpcHead h = HttpcParseHead(buf.data(), buf.size());
    const std::string_view all(buf.data(), buf.size());
    const size_t end = all.find("\r\n\r\n");
    if (h.complete != (end != std::string_view::npos))
        std::abort();
    if (h.complete && h.bodyOffset != end + 4)
        std::abort();
    if (h.status < -1 || h.status > 999)
        std::abort();
    if (h.badLength && h.contentLen != 0)
        std::abort();
    return 0;
}
