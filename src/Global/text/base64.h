// Standard Base64 (RFC 4648 alphabet, "=" padding) both ways: HTTP Basic
// credentials and SDP keys. Neither way writes a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

// Four characters per started group of three bytes; the output length is
// stored through outLen. Keep inLen at or below 49,149 so that it fits.
void Base64Encode(const unsigned char *in, std::uint16_t inLen, char *out, std::uint16_t *outLen);
// One group: `len` (1..3) valid bytes of `in` give four characters.
void encodeblock(const unsigned char in[3], char out[4], int len);
// Decodes inLen characters into out: the byte count, or -1 for a character
// outside the alphabet, a "=" that does not end the last group, a lone
// character in the last group, or more than outSize bytes. A last group
// without its padding is taken as if it had it.
int Base64Decode(const char *in, std::size_t inLen, unsigned char *out, std::size_t outSize);
