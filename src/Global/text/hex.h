// Hex digits both ways, for %-escapes, digests and keys.
#pragma once

#include <cstddef>

// The value of one hex digit ("0".."9", "a".."f", "A".."F"), or -1.
constexpr int HexDigitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digit of the low four bits of v.
constexpr char HexDigitChar(unsigned v, bool upper = false)
{
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// Two digits a byte, the high half first, and a terminator: out holds 2n + 1.
void HexEncode(const unsigned char *in, std::size_t n, char *out, bool upper = false);
