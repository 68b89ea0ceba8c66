// String helpers of the SIP stack, and its sleep.
#include "SipStack/vsip_port.h"

#include <sys/select.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

static bool is_blank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Returns -1 for null and for values at or beyond the int limits, so a parsed "-1" looks the same
// as a failure; text without digits gives 0.
int vsip_atoi(const char *s)
{
    if (!s)
        return -1;
    errno = 0;
    long v = std::strtol(s, nullptr, 10);
    if (v >= INT_MAX || v <= INT_MIN)
        return -1;
    return (int)v;
}

long vsip_atol(const char *s)
{
    return std::atol(s);
}

// dest needs n + 1 bytes: copying stops after n characters, and the memset zeroes everything left,
// byte n included.
char *vsip_strncpy(char *dest, const char *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dest[i] = src[i];
    std::memset(dest + i, 0, n - i + 1);
    return dest;
}

char *vsip_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s);
    char *d = (char *)vsip_malloc(n + 1);
    if (d)
        std::memcpy(d, s, n + 1);
    return d;
}

char *vsip_strdup_without_quote(const char *s)
{
    char *d = vsip_strdup(s);
    if (!d || d[0] != '"')
        return d;
    size_t n = std::strlen(d);
    // A lone quote has nothing after it to keep, and n - 2 would wrap to a huge size in the
    // memmove below.
    if (n < 2) {
        d[0] = '\0';
        return d;
    }
    std::memmove(d, d + 1, n - 2);
    d[n - 2] = '\0';
    return d;
}

char *vsip_strcpy_without_quote(char *dest, const char *s, size_t limit)
{
    if (s[0] != '"') {
        vsip_strncpy(dest, s, limit);
        return dest;
    }
    vsip_strncpy(dest, s + 1, limit);
    size_t n = std::strlen(dest);
    if (n > 0)
        dest[n - 1] = '\0';
    return dest;
}

int vsip_tolower(char *s)
{
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z')
            *s = (char)(*s - 'A' + 'a');
    return 0;
}

int vsip_strcasecmp(const char *a, const char *b)
{
    return ::strcasecmp(a, b);
}
int vsip_strncasecmp(const char *a, const char *b, size_t n)
{
    return ::strncasecmp(a, b, n);
}

int vsip_clrspace(char *s)
{
    if (!s)
        return -1;
    size_t n = std::strlen(s);
    size_t b = 0;
    while (b < n && is_blank(s[b]))
        ++b;
    while (n > b && is_blank(s[n - 1]))
        --n;
    std::memmove(s, s + b, n - b);
    s[n - b] = '\0';
    return 0;
}

// Writes exactly len + 1 bytes: " ab  " with len 5 gives two characters and four zeros. src needs
// len readable bytes, because trimming also starts from its far end.
char *vsip_clrncpy(char *dst, const char *src, size_t len)
{
    if (!src)
        return nullptr;
    size_t b = 0, e = len;
    while (b < e && is_blank(src[b]))
        ++b;
    while (e > b && is_blank(src[e - 1]))
        --e;
    std::memcpy(dst, src + b, e - b);
    std::memset(dst + (e - b), 0, len - (e - b) + 1);
    return dst;
}

int vsip_fixed_copy(char *dst, size_t dst_size, const char *src, size_t len)
{
    if (!dst || dst_size == 0)
        return 1;
    if (!src) {
        dst[0] = '\0';
        return 0;
    }
    // Never scans further than the field can hold.
    size_t limit = len < dst_size - 1 ? len : dst_size - 1;
    size_t n = strnlen(src, limit);
    // src[limit] is read only when len reaches past it. With dst_size 4 and "abcde" at len 5,
    // three characters fit and src[3] is 'd', so the result is 1.
    int cut = n == limit && limit < len && src[limit] != '\0';
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
    return cut;
}

int vsip_fixed_copy_trim(char *dst, size_t dst_size, const char *src, size_t len)
{
    if (!dst || dst_size == 0)
        return 1;
    size_t n = src ? strnlen(src, len) : 0;
    size_t b = 0;
    while (b < n && is_blank(src[b]))
        ++b;
    while (n > b && is_blank(src[n - 1]))
        --n;
    // src[b, n) holds no NUL: one copy, cut to the field.
    size_t k = n - b;
    // With dst_size 4, "ab cd" is cut to "ab " and then trimmed to "ab"; the result is still 1.
    int cut = k > dst_size - 1;
    if (cut) {
        k = dst_size - 1;
        // A cut can leave blanks at the new end; the field never keeps them.
        while (k > 0 && is_blank(src[b + k - 1]))
            --k;
    }
    if (k)
        std::memcpy(dst, src + b, k);
    dst[k] = '\0';
    return cut;
}

// dest needs limit + 1 bytes. sep is tested before the line ends, so it may be one itself. An
// empty token, or a line that ends before sep, gives -1 and leaves next null. A token over limit
// is cut, yet next still points past the separator.
int __vsip_set_next_token(char *dest, const char *buf, int sep, const char **next, size_t limit)
{
    *next = nullptr;
    const char *p = buf;
    while (*p != (char)sep) {
        if (*p == '\0' || *p == '\r' || *p == '\n')
            return -1;
        ++p;
    }
    if (p == buf)
        return -1;
    size_t n = (size_t)(p - buf);
    if (n > limit)
        n = limit;
    std::memcpy(dest, buf, n);
    dest[n] = '\0';
    *next = p + 1;
    return 0;
}

const char *__vsip_quote_find(const char *s)
{
    if (*s == '"')
        return s;
    if (*s == '\0')
        return nullptr;
    const char *q = std::strchr(s + 1, '"');
    while (q) {
        int bs = 0;
        // An odd run of backslashes escapes the quote, an even run only escapes itself. In a\"b"
        // the first quote follows one backslash and is skipped, so the last one is returned. The
        // scan stops at s, which may be a backslash too.
        for (const char *b = q - 1; b >= s && *b == '\\'; --b)
            ++bs;
        if (bs % 2 == 0)
            return q;
        q = std::strchr(q + 1, '"');
    }
    return nullptr;
}

char *vsip_enquote(const char *s)
{
    size_t n = std::strlen(s);
    // Worst case: every character gains a backslash, plus two quotes and the NUL. Line breaks
    // become spaces below, so the quoted text stays on one line.
    char *d = (char *)vsip_malloc(n * 2 + 3);
    if (!d)
        return nullptr;
    char *p = d;
    *p++ = '"';
    for (; *s; ++s) {
        char c = *s;
        if (c == '\r' || c == '\n')
            c = ' ';
        else if (c == '"' || c == '\\' || c == 0x7F)
            *p++ = '\\';
        *p++ = c;
    }
    *p++ = '"';
    *p = '\0';
    return d;
}

void vsip_dequote(char *s)
{
    if (*s != '"')
        return;
    size_t n = std::strlen(s);
    // Moving n bytes from s + 1 brings the NUL along.
    std::memmove(s, s + 1, n);
    --n;
    if (n > 0 && s[n - 1] == '"')
        s[--n] = '\0';
    char *w = s;
    // Unescapes in place, which works because w never gets ahead of r. A backslash right before
    // the NUL has nothing to escape and is kept.
    for (char *r = s; *r; ++r) {
        if (*r == '\\' && r[1])
            ++r;
        *w++ = *r;
    }
    *w = '\0';
}

// Bytes are read as unsigned so that the result does not depend on whether char is signed, and
// overflow wraps at 32 bits. "a" gives 5381 * 33 + 97 = 177670.
uint32_t vsip_hash(const char *s)
{
    uint32_t h = 5381;
    for (const unsigned char *p = (const unsigned char *)s; *p; ++p)
        h = h * 33 + *p;
    return h;
}

// Returns the address of the new NUL, so calls can be chained without measuring dst again; the
// caller must provide the room.
char *vsip_str_append(char *dst, const char *src)
{
    size_t n = std::strlen(src);
    std::memmove(dst, src, n + 1);
    return dst + n;
}

char *vsip_strn_append(char *dst, const char *src, size_t len)
{
    std::memmove(dst, src, len);
    dst[len] = '\0';
    return dst + len;
}

char *__vsip_sdp_append_string(char *buf, size_t size, char *cur, const char *text)
{
    size_t used = (size_t)(cur - buf);
    size_t n = std::strlen(text);
    // The NUL counts: with 6 bytes used and 3 to add, size 10 is just enough. On refusal the
    // buffer keeps its earlier text.
    if (used + n + 1 > size)
        return nullptr;
    std::memcpy(cur, text, n + 1);
    return cur + n;
}

void vsip_usleep(long us)
{
    struct timeval tv;
    if (us >= 1000000) {
        tv.tv_sec = us / 1000000;
        tv.tv_usec = 0;
    } else {
        tv.tv_sec = 0;
        tv.tv_usec = us;
    }
    select(0, nullptr, nullptr, nullptr, &tv);
}
