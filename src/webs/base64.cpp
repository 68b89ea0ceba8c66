/*
 * Turns bytes into padded Base64 text: Base64Encode steps through the input three bytes at a time
 * and encodeblock maps each group to four characters.
 */
#include "webs/base64.h"

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void encodeblock(const unsigned char in[3], char out[4], int len)
{
    const unsigned b0 = in[0];
    const unsigned b1 = len > 1 ? in[1] : 0;
    const unsigned b2 = len > 2 ? in[2] : 0;
    // Only the first len bytes are read. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = len > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
    out[3] = len > 2 ? kAlphabet[b2 & 0x3f] : '=';
}

void Base64Encode(const unsigned char *in, std::uint16_t inLen, char *out, std::uint16_t *outLen)
{
    unsigned n = 0;
    for (unsigned i = 0; i < inLen; i += 3, n += 4) {
        const unsigned left = inLen - i;
        encodeblock(in + i, out + n, left >= 3 ? 3 : static_cast<int>(left));
    }
    if (outLen)
        *outLen = static_cast<std::uint16_t>(n);
}
