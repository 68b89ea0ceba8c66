// The growing text writer the printer and the builders write into.
#include "SipStack/vsip_port.h"

#include <cstring>

// A borrowed buffer belongs to the caller and is left alone.
vsip_wbuf::~vsip_wbuf()
{
    if (grow && !borrowed)
        vsip_free(buf);
}

void vsip_wbuf::growing(vsip_wbuf &w, size_t initial)
{
    w.grow = true;
    w.len = 0;
    w.buf = (char *)vsip_malloc_nozero(initial);
    // After a failed allocation buf is null, so reserve refuses and the first add_slow marks the
    // writer bad.
    w.cap = w.buf ? initial : 0;
    if (w.buf)
        w.buf[0] = '\0';
}

void vsip_wbuf::growing_from(vsip_wbuf &w, char *start, size_t size)
{
    w.grow = true;
    w.borrowed = true;
    w.len = 0;
    w.buf = start;
    w.cap = size;
    w.buf[0] = '\0';
}

void vsip_wbuf::growing_in(vsip_wbuf &w, char *block, size_t size)
{
    growing_from(w, block, size);
    w.borrowed = false; // the block is the writer's own: it may grow or keep it
}

int vsip_wbuf::reserve(size_t extra)
{
    if (!buf)
        return -1;
    if (len + extra + 1 <= cap)
        return 0;
    if (!grow)
        return -1;
    size_t want = cap * 2;
    // Doubling keeps repeated adds cheap, but one big piece can need more: cap 100, len 90 and
    // extra 300 give 391.
    if (want < len + extra + 1)
        want = len + extra + 1;
    if (want > VSIP_MAX_BLOCK && !large)
        want = VSIP_MAX_BLOCK;
    // The cap at VSIP_MAX_BLOCK may have made want too small again.
    if (want < len + extra + 1)
        return -1;
    char *n;
    // The first growth moves the text into a block of the writer's own; from then on it is
    // reallocated.
    if (borrowed) {
        n = (char *)(large ? vsip_malloc_large(want) : vsip_malloc_nozero(want));
        if (n)
            std::memcpy(n, buf, len + 1);
    } else {
        n = (char *)(large ? vsip_realloc_large(buf, want) : vsip_realloc(buf, want));
    }
    if (!n)
        return -1;
    borrowed = false;
    buf = n;
    cap = want;
    return 0;
}

vsip_wbuf &vsip_wbuf::add_slow(const char *s, size_t n)
{
    // Once bad is set, later pieces are dropped too, so callers can chain adds and check once at
    // the end.
    if (bad || reserve(n) != 0) {
        bad = true;
        return *this;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
    return *this;
}

vsip_wbuf &vsip_wbuf::addu(unsigned long v)
{
    char tmp[24];
    char *e = tmp + sizeof tmp, *p = e;
    // Digits are written backwards from the end; testing after the first one makes 0 print as "0".
    do
        *--p = (char)('0' + v % 10);
    while (v /= 10);
    return add(p, (size_t)(e - p));
}

char *vsip_wbuf::release()
{
    char *p = buf;
    if (borrowed) {
        p = buf ? (char *)vsip_malloc_nozero(len + 1) : nullptr;
        if (p)
            std::memcpy(p, buf, len + 1);
        borrowed = false;
    }
    // Clearing the fields keeps the destructor from freeing the block just handed over. cap is
    // lost here, so read it before the call.
    buf = nullptr;
    len = cap = 0;
    grow = false;
    return p;
}
