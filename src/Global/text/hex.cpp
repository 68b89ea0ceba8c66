/*
 * Writes two digits per byte through HexDigitChar, which masks away the high half.
 */
#include "Global/text/hex.h"

void HexEncode(const unsigned char *in, std::size_t n, char *out, bool upper)
{
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = HexDigitChar(in[i] >> 4, upper);
        out[2 * i + 1] = HexDigitChar(in[i], upper);
    }
    out[2 * n] = '\0';
}
