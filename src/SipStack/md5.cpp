// MD5 after RFC 1321: 64-byte blocks, little-endian words, standard padding.
#include "SipStack/md5.h"

#include <cstring>

namespace
{

// Computes an MD5 digest piece by piece: MD5Init, then MD5Update as often as needed, then
// MD5Final, all sharing one MD5_CTX. Update collects input into 64-byte blocks and transform mixes
// each one into the state; Final pads by calling Update itself. Bytes and words are converted by
// shifts, so the host's byte order does not matter. The count must n stay within 1 to 31 in the
// rotation, which the shift table does.
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr int S[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                       14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                       4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void transform(uint32_t st[4], const unsigned char blk[64])
{
    uint32_t x[16];
    // The bytes 01 02 03 04 become 0x04030201. The casts keep the shift by 24 out of signed int.
    for (int i = 0; i < 16; ++i)
        x[i] = (uint32_t)blk[i * 4] | (uint32_t)blk[i * 4 + 1] << 8 | (uint32_t)blk[i * 4 + 2] << 16 |
               (uint32_t)blk[i * 4 + 3] << 24;
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order: here step 16 reads word 1 and step
            // 17 word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + x[g], S[i]);
        a = t;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

} // namespace

void MD5Init(MD5_CTX *ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX *ctx, const unsigned char *input, uint32_t len)
{
    uint32_t idx = (ctx->count[0] >> 3) & 0x3F;
    // The shift loses the top three bits of len, which len >> 29 adds to the high word below. A
    // sum smaller than bits means the low word wrapped.
    uint32_t bits = len << 3;
    ctx->count[0] += bits;
    if (ctx->count[0] < bits)
        ctx->count[1]++;
    ctx->count[1] += len >> 29;
    uint32_t part = 64 - idx;
    uint32_t i = 0;
    if (len >= part) {
        std::memcpy(ctx->buffer + idx, input, part);
        transform(ctx->state, ctx->buffer);
        // With 60 bytes buffered and 100 new ones, 4 complete the buffer, 64 are hashed straight
        // from input and 32 are kept.
        for (i = part; i + 63 < len; i += 64)
            transform(ctx->state, input + i);
        idx = 0;
    }
    if (len > i)
        std::memcpy(ctx->buffer + idx, input + i, len - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX *ctx)
{
    unsigned char bits[8];
    // The length is saved before padding, because the Update calls below change count.
    for (int i = 0; i < 8; ++i)
        bits[i] = (unsigned char)(ctx->count[i / 4] >> ((i % 4) * 8));
    static const unsigned char pad[64] = {0x80};
    uint32_t idx = (ctx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length: 3 buffered bytes take 53, 60 take 60,
    // and 56 take the maximum of 64.
    uint32_t padlen = idx < 56 ? 56 - idx : 120 - idx;
    MD5Update(ctx, pad, padlen);
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 16; ++i)
        digest[i] = (unsigned char)(ctx->state[i / 4] >> ((i % 4) * 8));
    std::memset(ctx, 0, sizeof *ctx);
}
