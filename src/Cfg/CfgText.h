// The one checked copy into fixed-size text fields of the record.
#pragma once

#include <cstddef>
#include <cstring>

// Clears `dst` (capacity `cap`) and copies at most `limit` characters of
// `src`, never more than cap - 1, so the field always ends in NUL. Returns
// the number of characters copied. A null `src` leaves the field empty.
inline size_t CfgCopyText(char *dst, size_t cap, const char *src, size_t limit = static_cast<size_t>(-1))
{
    if (dst == nullptr || cap == 0)
        return 0;
    std::memset(dst, 0, cap);
    if (src == nullptr)
        return 0;
    size_t n = strnlen(src, cap - 1 < limit ? cap - 1 : limit);
    std::memcpy(dst, src, n);
    return n;
}

template <size_t N> size_t CfgCopyText(char (&dst)[N], const char *src)
{
    return CfgCopyText(dst, N, src);
}
