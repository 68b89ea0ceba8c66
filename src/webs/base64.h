// Standard Base64 (RFC 4648 alphabet, "=" padding), for HTTP Basic
// credentials and SDP keys. No terminator is written.
#pragma once

#include <cstdint>

// Four characters per started group of three bytes; the output length is
// stored through outLen. Keep inLen at or below 49,149 so that it fits.
void Base64Encode(const unsigned char *in, std::uint16_t inLen, char *out, std::uint16_t *outLen);
// One group: `len` (1..3) valid bytes of `in` give four characters.
void encodeblock(const unsigned char in[3], char out[4], int len);
