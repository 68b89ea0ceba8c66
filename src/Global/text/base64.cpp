/*
 * Turns bytes into Base64 text and back. The encoder hands groups of three bytes to encodeblock,
 * which pads a short last group. The decoder settles the padding first, then shifts six bits per
 * character into an accumulator and takes a byte out whenever eight are there.
 */
#include "Global/text/base64.h"

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

void encodeblock(const unsigned char in[3], char out[4], int len)
{
    const unsigned b0 = in[0];
    // Missing bytes count as zero and are not read, so a short group stays within the input.
    const unsigned b1 = len > 1 ? in[1] : 0;
    const unsigned b2 = len > 2 ? in[2] : 0;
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

int Base64Decode(const char *in, std::size_t inLen, unsigned char *out, std::size_t outSize)
{
    if (in == nullptr || (out == nullptr && outSize != 0))
        return -1;
    std::size_t end = inLen;
    std::size_t pad = 0;
    while (end > 0 && in[end - 1] == '=' && pad < 2) {
        --end;
        ++pad;
    }
    // Padding only completes a group; one character alone carries no byte.
    if ((pad != 0 && inLen % 4 != 0) || end % 4 == 1)
        return -1;
    unsigned acc = 0;
    int bits = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = Sextet(in[i]);
        if (v < 0)
            return -1;
        // At most six bits are left over, so twelve hold them and the new six. "TWE=" starts with
        // 19 and 22: acc is 1238 with 12 bits, and 1238 >> 4 gives 77, "M".
        acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xfff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n >= outSize)
                return -1;
            out[n++] = static_cast<unsigned char>(acc >> bits);
        }
    }
    return static_cast<int>(n);
}
