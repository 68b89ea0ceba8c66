// Response headers of the HTTPS client in pieces as TLS records bring them:
// the first byte chooses where the rest is cut. The parse stays within each
// piece, never carries more than it may, and a complete header leaves the
// body's start inside the last piece.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tls/httpsc/httpsc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 64;
    httpConn_t cp{};
    cp.font_fd = -1;
    int r = 0;
    for (size_t off = 1; off < size && r == 0; off += step) {
        const size_t n = off + step <= size ? step : size - off;
        std::vector<unsigned char> piece(data + off, data + off + n);
        unsigned at = 0xFFFFFFFFu;
        r = httpBasicParse(&cp, piece.data(), static_cast<unsigned>(n), &at);
        if (r == 1 && (at > n || cp.state != 1 || cp.parsebuf != nullptr))
            std::abort();
        if (r != 0 && r != 1 && r != -12)
            std::abort();
        if (cp.parsebuflen > 8192 || cp.content_len < 0)
            std::abort();
    }
    std::free(cp.parsebuf);
    return 0;
}
