// Support layer of the web server kit: byte queues, handle lists, the block
// allocator, error and trace output, text helpers and device paths.
#include "webkit/uemf.h"
#include "webkit/webs.h"

#include "host/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- byte queues ------------------------------------------------------------

int ringqOpen(ringq_t *rq, int initSize, int maxsize)
{
    if (initSize <= 0)
        initSize = SOCKET_BUFSIZ;
    rq->buf = static_cast<unsigned char *>(balloc(B_L, static_cast<size_t>(initSize)));
    if (rq->buf == nullptr) {
        *rq = ringq_t{};
        return -1;
    }
    rq->buflen = initSize;
    rq->maxsize = maxsize;
    // Unread data lies from servp up to endp; equal pointers mean an empty queue.
    rq->servp = rq->endp = rq->buf;
    rq->endbuf = rq->buf + initSize;
    return 0;
}

void ringqClose(ringq_t *rq)
{
    if (rq == nullptr)
        return;
    bfree(B_L, rq->buf);
    *rq = ringq_t{};
}

int ringqLen(const ringq_t *rq)
{
    return rq->buf ? static_cast<int>(rq->endp - rq->servp) : 0;
}

// Makes room for len more bytes (plus a terminator), moving data to the front.
static int ringqRoom(ringq_t *rq, int len)
{
    // A closed or zeroed queue opens itself on first use, with no size limit.
    if (rq->buf == nullptr && ringqOpen(rq, SOCKET_BUFSIZ, 0) < 0)
        return -1;
    int used = ringqLen(rq);
    // The limit counts unread bytes, not the buffer size. Filling up to exactly maxsize is
    // allowed, and a maxsize of 0 means no limit.
    if (rq->maxsize > 0 && used + len > rq->maxsize)
        return -1;
    // The extra byte is kept free for the terminator that ringqText writes at endp.
    if (rq->endp + len + 1 <= rq->endbuf)
        return 0;
    // Space already read at the front is reclaimed before growing. The two ranges can overlap,
    // hence memmove.
    if (rq->servp != rq->buf) {
        memmove(rq->buf, rq->servp, static_cast<size_t>(used));
        rq->servp = rq->buf;
        rq->endp = rq->buf + used;
        if (rq->endp + len + 1 <= rq->endbuf)
            return 0;
    }
    int want = rq->buflen;
    // Doubles until data and terminator fit: with 512 bytes, 500 used and 600 to add, 1101 are
    // needed, so it goes through 1024 to 2048.
    while (want < used + len + 1)
        want *= 2;
    auto *nb = static_cast<unsigned char *>(brealloc(B_L, rq->buf, static_cast<size_t>(want)));
    if (nb == nullptr)
        return -1;
    // Unread data is at the front by now, so servp can restart at the new block. If brealloc
    // failed, the old buffer and its contents are still in place.
    rq->buf = rq->servp = nb;
    rq->endp = nb + used;
    rq->buflen = want;
    rq->endbuf = nb + want;
    return 0;
}

int ringqPutBlk(ringq_t *rq, const void *buf, int len)
{
    if (len <= 0)
        return 0;
    // All or nothing: a block that does not fit leaves the unread data as it was.
    if (ringqRoom(rq, len) < 0)
        return -1;
    memcpy(rq->endp, buf, static_cast<size_t>(len));
    rq->endp += len;
    return len;
}

int ringqPutStr(ringq_t *rq, const char *str)
{
    return ringqPutBlk(rq, str, static_cast<int>(strlen(str)));
}

int ringqPutc(ringq_t *rq, char c)
{
    return ringqPutBlk(rq, &c, 1) == 1 ? 0 : -1;
}

int ringqGetBlk(ringq_t *rq, void *buf, int len)
{
    int n = ringqLen(rq);
    if (len < n)
        n = len;
    if (n <= 0)
        return 0;
    memcpy(buf, rq->servp, static_cast<size_t>(n));
    ringqGetBlkAdj(rq, n);
    return n;
}

void ringqGetBlkAdj(ringq_t *rq, int len)
{
    rq->servp += len;
    // Once empty, both pointers return to the front, so the next put has the whole buffer without
    // moving data. Skipping more than is held also ends up here.
    if (rq->servp >= rq->endp)
        rq->servp = rq->endp = rq->buf;
}

void ringqFlush(ringq_t *rq)
{
    if (rq->buf)
        rq->servp = rq->endp = rq->buf;
}

char *ringqText(ringq_t *rq)
{
    // Asking for 0 bytes still secures the terminator's place. endp does not move, so the length
    // is unchanged, and the text is valid only until the queue is next changed.
    if (ringqRoom(rq, 0) < 0)
        return nullptr;
    *rq->endp = '\0';
    return reinterpret_cast<char *>(rq->servp);
}

// ---- handle lists -------------------------------------------------------------

int hAlloc(void ***map)
{
    long *mp;
    int len;
    if (*map == nullptr) {
        len = H_INCR;
        size_t sz = (H_INCR + H_OFFSET) * sizeof(void *);
        mp = static_cast<long *>(balloc(B_L, sz));
        if (mp == nullptr)
            return -1;
        memset(mp, 0, sz);
        mp[H_LEN] = len;
        mp[H_USED] = 0;
        *map = reinterpret_cast<void **>(&mp[H_OFFSET]);
    } else {
        // The map pointer addresses the first slot, and the length and used counters sit H_OFFSET
        // places before it in the same block.
        mp = reinterpret_cast<long *>(*map) - H_OFFSET;
    }
    len = static_cast<int>(mp[H_LEN]);
    int handle = 0;
    // The counter saves a scan when the list is full. Otherwise the lowest zero slot is taken.
    if (mp[H_USED] < mp[H_LEN]) {
        for (handle = 0; handle < len; handle++) {
            if (mp[handle + H_OFFSET] == 0)
                break;
        }
    } else {
        handle = len;
    }
    if (handle >= len) {
        int newLen = len + H_INCR;
        size_t sz = static_cast<size_t>(newLen + H_OFFSET) * sizeof(void *);
        auto *nm = static_cast<long *>(brealloc(B_L, mp, sz));
        if (nm == nullptr)
            return -1;
        mp = nm;
        // brealloc does not clear what it adds, and a slot counts as free only when it is zero.
        memset(&mp[H_OFFSET + len], 0, H_INCR * sizeof(void *));
        mp[H_LEN] = newLen;
        *map = reinterpret_cast<void **>(&mp[H_OFFSET]);
    }
    // The slot itself is still zero. The caller must store a non-null pointer in it, or the next
    // scan can return the same handle.
    mp[H_USED]++;
    return handle;
}

int hAllocEntry(void ***map, int *max, int size)
{
    int handle = hAlloc(map);
    if (handle < 0)
        return -1;
    void *p = balloc(B_L, static_cast<size_t>(size));
    if (p == nullptr) {
        // Undo the slot taken above; the list itself stays.
        long *mp = reinterpret_cast<long *>(*map) - H_OFFSET;
        (*map)[handle] = nullptr;
        mp[H_USED]--;
        return -1;
    }
    memset(p, 0, static_cast<size_t>(size));
    (*map)[handle] = p;
    // Kept at one past the highest handle, so loops can use it as their bound: handle 3 with *max
    // at 3 makes it 4.
    if (handle >= *max)
        *max = handle + 1;
    return handle;
}

// ---- block allocator ------------------------------------------------------------
// Each block carries its size in front so the counts stay exact.

namespace
{
bStats_t gStats;
// Requests left until one is made to fail; 0 or less switches this off.
long gFailAfter = 0;
struct BlockHead {
    size_t size;
    // Makes the head two size_t long, 16 bytes on a 64-bit platform, which keeps the caller's
    // memory aligned as malloc had it.
    size_t pad;
};
} // namespace

int bopen(void *, int, int)
{
    return 0;
}

void bclose(void) {}

void bFailAfter(long n)
{
    gFailAfter = n;
}

static bool bShouldFail()
{
    if (gFailAfter <= 0)
        return false;
    // Fails once and then switches itself off. After bFailAfter(3), two requests pass, the third
    // fails and later ones pass again.
    if (--gFailAfter == 0) {
        gStats.failures++;
        return true;
    }
    return false;
}

void *balloc(const char *, int, size_t size)
{
    if (bShouldFail())
        return nullptr;
    auto *h = static_cast<BlockHead *>(malloc(sizeof(BlockHead) + size));
    if (h == nullptr) {
        gStats.failures++;
        return nullptr;
    }
    h->size = size;
    gStats.allocs++;
    gStats.inUse++;
    gStats.bytesInUse += static_cast<long>(size);
    if (gStats.bytesInUse > gStats.peakBytes)
        gStats.peakBytes = gStats.bytesInUse;
    // The caller gets the memory just behind the head, so such a pointer must go back through
    // bfreeSafe or brealloc and not to plain free.
    return h + 1;
}

void bfreeSafe(const char *, int, void *ptr)
{
    if (ptr == nullptr)
        return;
    BlockHead *h = static_cast<BlockHead *>(ptr) - 1;
    gStats.frees++;
    gStats.inUse--;
    gStats.bytesInUse -= static_cast<long>(h->size);
    free(h);
}

void *brealloc(const char *file, int line, void *ptr, size_t size)
{
    // Handed over before the failure check, because balloc makes that check itself and the request
    // would otherwise count twice.
    if (ptr == nullptr)
        return balloc(file, line, size);
    if (bShouldFail())
        return nullptr;
    BlockHead *h = static_cast<BlockHead *>(ptr) - 1;
    // Read before realloc, which may release the old head.
    size_t old = h->size;
    auto *nh = static_cast<BlockHead *>(realloc(h, sizeof(BlockHead) + size));
    if (nh == nullptr) {
        gStats.failures++;
        return nullptr;
    }
    nh->size = size;
    // Only the difference is booked, so 100 bytes resized to 160 add 60. It is still one block, so
    // allocs and inUse stay as they are.
    gStats.bytesInUse += static_cast<long>(size) - static_cast<long>(old);
    if (gStats.bytesInUse > gStats.peakBytes)
        gStats.peakBytes = gStats.bytesInUse;
    return nh + 1;
}

char *bstrdup(const char *file, int line, const char *s)
{
    // Null is copied as an empty string, so a null result means that memory ran out.
    if (s == nullptr)
        s = "";
    size_t n = strlen(s) + 1;
    auto *p = static_cast<char *>(balloc(file, line, n));
    if (p)
        memcpy(p, s, n);
    return p;
}

void bstatsGet(bStats_t *out)
{
    *out = gStats;
}

void bstats(int handle, void (*writefn)(int handle, const char *fmt, ...))
{
    if (writefn == nullptr)
        return;
    writefn(handle, "Memory usage\n");
    writefn(handle, "  blocks allocated: %ld\n", gStats.allocs);
    writefn(handle, "  blocks freed:     %ld\n", gStats.frees);
    writefn(handle, "  blocks in use:    %ld\n", gStats.inUse);
    writefn(handle, "  bytes in use:     %ld\n", gStats.bytesInUse);
    writefn(handle, "  peak bytes:       %ld\n", gStats.peakBytes);
    writefn(handle, "  failed requests:  %ld\n", gStats.failures);
}

// ---- error and trace ------------------------------------------------------------

namespace
{
emfErrorHandler_t gErrorHandler = nullptr;
emfTraceHandler_t gTraceHandler = nullptr;
} // namespace

emfErrorHandler_t errorSetHandler(emfErrorHandler_t h)
{
    emfErrorHandler_t old = gErrorHandler;
    // Null turns error output off. The old handler is returned so that the caller can put it back
    // later.
    gErrorHandler = h;
    return old;
}

emfTraceHandler_t traceSetHandler(emfTraceHandler_t h)
{
    emfTraceHandler_t old = gTraceHandler;
    gTraceHandler = h;
    return old;
}

void error(const char *, int, int etype, const char *fmt, ...)
{
    if (gErrorHandler == nullptr)
        return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 511 characters. The handler gets a stack buffer and must copy
    // text it wants to keep.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    gErrorHandler(etype, buf);
}

void trace(int lev, const char *fmt, ...)
{
    if (gTraceHandler == nullptr)
        return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    gTraceHandler(lev, buf);
}

// ---- text helpers -----------------------------------------------------------------

int fmtValloc(char **s, int n, const char *fmt, va_list arg)
{
    *s = nullptr;
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves arg for the real
    // formatting below.
    va_copy(copy, arg);
    int len = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (len < 0)
        return -1;
    // n is the largest block size, terminator included: a text of 25 characters with n at 10 is
    // cut to 9. With n at 0 or below there is no cap.
    if (n > 0 && len >= n)
        len = n - 1;
    char *p = static_cast<char *>(balloc(B_L, static_cast<size_t>(len) + 1));
    if (p == nullptr)
        return -1;
    vsnprintf(p, static_cast<size_t>(len) + 1, fmt, arg);
    *s = p;
    return len;
}

int fmtAlloc(char **s, int n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = fmtValloc(s, n, fmt, ap);
    va_end(ap);
    return r;
}

int wkCopy(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || size == 0)
        return 0;
    if (src == nullptr)
        src = "";
    // Looks at no more than size - 1 bytes of src. With size 8, "index.html" becomes "index.h" and
    // the result is 7, the length copied and not that of the source.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

// ---- device paths ----------------------------------------------------------------

const char *wkPath(const char *devicePath, char *out, int outSize)
{
    if (devicePath == nullptr || out == nullptr || outSize <= 0)
        return nullptr;
    // A path that cannot be mapped gives an empty string, while null is kept for bad arguments, so
    // callers need to tell the two apart.
    if (host::path_into(devicePath, out, static_cast<size_t>(outSize)) < 0)
        out[0] = '\0';
    return out;
}
