/*
 * Converts IPv4 addresses between numbers and text: DottedQuadBytes builds a host-order value
 * first, so formatting happens only in DottedQuadText, while parsing goes through inet_pton.
 */
#include "Global/text/dotted_quad.h"

#include <arpa/inet.h>
#include <cstdio>

int DottedQuadText(std::uint32_t host_order, char *out)
{
    const int n = std::snprintf(out, kDottedQuadSize, "%u.%u.%u.%u", (host_order >> 24) & 0xFF,
                                (host_order >> 16) & 0xFF, (host_order >> 8) & 0xFF, host_order & 0xFF);
    return n < 0 ? 0 : n;
}

int DottedQuadBytes(const void *four_bytes, char *out)
{
    const auto *b = static_cast<const unsigned char *>(four_bytes);
    return DottedQuadText(
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3], out);
}

int DottedQuadParse(const char *text, std::uint32_t *host_order)
{
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1)
        return -1;
    // With a null host_order the text is only checked; on failure the number stays unchanged.
    if (host_order != nullptr)
        *host_order = ntohl(a.s_addr);
    return 0;
}
