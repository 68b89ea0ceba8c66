// Pool memory, string helpers, trace and random numbers of the SIP stack.
#include "RTOS/oss/vos/hook_slots.h"
#include "SipStack/vsip_port.h"

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/midware/log/zv_log.h"

#include <sys/random.h>
#include <sys/select.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

// ---- memory -------------------------------------------------------------

// Under AddressSanitizer the arena marks its block heads, the padding and
// the freed blocks unaddressable, so an overrun into the next block or a
// use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define VSIP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VSIP_ASAN 1
#endif
#endif
#ifdef VSIP_ASAN
#include <sanitizer/asan_interface.h>
#define VSIP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VSIP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VSIP_POISON(p, n) ((void)(p), (void)(n))
#define VSIP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{
// Stack blocks are kernel pool blocks (a block with its head may pass the
// 16-bit size of GetMCB); the pool's blocks are C-allocator blocks, so
// realloc may grow them.
void *port_block_get(size_t size)
{
    return OSS_GetUB(size);
}
void port_block_ret(void *p)
{
    OSS_RetUB(p);
}

std::atomic<long> live_blocks{0};
std::atomic<long> fail_countdown{-1};
std::atomic<unsigned long> alloc_calls{0};
std::atomic<unsigned long> alloc_bytes{0};

bool injected_failure()
{
    long n = fail_countdown.load(std::memory_order_relaxed);
    if (n < 0)
        return false;
    if (n == 0)
        return true;
    fail_countdown.store(n - 1);
    return false;
}

// Test and benchmark counters: the stack runs in one thread, so a plain
// add does.
void count_call(size_t size)
{
    alloc_calls.store(alloc_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    alloc_bytes.store(alloc_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
}

void count_live(long d)
{
    live_blocks.store(live_blocks.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
}

// Every block starts with this head: a block of its own in the pool, or a
// part of an arena chunk.
struct arena_chunk;
struct block_head {
    uint32_t size;
    uint32_t kind;
    union {
        arena_chunk *chunk;
        uint64_t wide; // 16 bytes with 32-bit pointers too
    };
};
static_assert(sizeof(block_head) == 16, "blocks stay 16-byte aligned");
constexpr uint32_t KIND_POOL = 0x6c6f6f70, KIND_ARENA = 0x616e6572, KIND_FREED = 0x64656164,
                   KIND_RECORD = 0x72656364;

// An arena chunk is one C-allocator block, zero-filled, cut into the blocks
// of one message parse. It is given back when its last block is freed,
// whoever holds that block then. Chunks are not kernel buffers (a few are
// kept between parses); the stack's live-block count counts every block.
struct arena_chunk {
    std::atomic<int64_t> refs;
    // Bytes handed out when it was retired: a chunk from the pool comes
    // zero-filled, a reused one is zero beyond these only.
    int64_t used;
};
static_assert(sizeof(arena_chunk) == 16);
// Held by the arena while it hands out blocks, so that frees during the
// parse never bring the count to zero.
constexpr int64_t ARENA_HOLD = int64_t{1} << 40;
constexpr size_t CHUNK_SIZE = 16384, ARENA_LARGEST = 2048;

struct arena_state {
    int depth = 0;
    arena_chunk *chunk = nullptr;
    char *cur = nullptr, *end = nullptr;
    char *clean = nullptr; // zero from here on
    long given = 0;
};
thread_local arena_state arena;

// Spent chunks are kept for the next parse of this thread, up to what a
// 64 KB message with many headers needs (2 MB): fresh memory each time
// would cost page faults and zero-filling on every large message.
constexpr int CHUNK_CACHE = 128;
struct chunk_cache {
    arena_chunk *c[CHUNK_CACHE];
    int n = 0;
    // Frees of blocks of one chunk in a row (a message freed whole) are
    // counted here and taken off the chunk in one step.
    arena_chunk *pending = nullptr;
    long pending_n = 0;
    ~chunk_cache();
};
thread_local chunk_cache spare;

void chunk_release(arena_chunk *c)
{
    VSIP_UNPOISON(c, CHUNK_SIZE);
    std::free(c);
}

void chunk_unref(arena_chunk *c, int64_t n)
{
    if (c->refs.fetch_sub(n, std::memory_order_acq_rel) != n)
        return;
    if (spare.n < CHUNK_CACHE)
        spare.c[spare.n++] = c;
    else
        chunk_release(c);
}

arena_chunk *chunk_get()
{
    arena_chunk *c = spare.n > 0 ? spare.c[--spare.n] : (arena_chunk *)std::calloc(1, CHUNK_SIZE);
    if (c)
        VSIP_POISON(c + 1, CHUNK_SIZE - sizeof *c);
    return c;
}

void flush_pending()
{
    if (spare.pending) {
        arena_chunk *c = spare.pending;
        long n = spare.pending_n;
        spare.pending = nullptr;
        spare.pending_n = 0;
        chunk_unref(c, n);
    }
}

chunk_cache::~chunk_cache()
{
    if (pending && pending->refs.fetch_sub(pending_n) == pending_n)
        chunk_release(pending);
    pending = nullptr;
    while (n > 0)
        chunk_release(c[--n]);
}

void arena_block_free(arena_chunk *c)
{
    if (spare.pending != c) {
        flush_pending();
        spare.pending = c;
    }
    ++spare.pending_n;
}

void arena_retire()
{
    if (!arena.chunk)
        return;
    arena_chunk *c = arena.chunk;
    char *dirty = arena.cur > arena.clean ? arena.cur : arena.clean;
    c->used = dirty - (char *)(c + 1);
    arena.chunk = nullptr;
    arena.cur = arena.end = nullptr;
    chunk_unref(c, ARENA_HOLD - arena.given);
    arena.given = 0;
}

__attribute__((always_inline)) inline void *arena_take(size_t size, bool zero)
{
    size_t need = sizeof(block_head) + ((size + 15) & ~(size_t)15);
    if (need > ARENA_LARGEST)
        return nullptr;
    if (!arena.chunk || (size_t)(arena.end - arena.cur) < need) {
        arena_retire();
        arena_chunk *c = chunk_get();
        if (!c)
            return nullptr;
        new (&c->refs) std::atomic<int64_t>(ARENA_HOLD);
        arena.chunk = c;
        arena.cur = (char *)(c + 1);
        arena.end = (char *)c + CHUNK_SIZE;
        arena.clean = arena.cur + c->used;
        c->used = 0;
    }
    auto *h = (block_head *)arena.cur;
    VSIP_UNPOISON(h, need);
    if (zero && arena.cur < arena.clean)
        std::memset(h, 0,
                    (size_t)((arena.clean < arena.cur + need ? arena.clean : arena.cur + need) - arena.cur));
    arena.cur += need;
    ++arena.given;
    h->size = (uint32_t)size;
    h->kind = KIND_ARENA;
    h->chunk = arena.chunk;
    VSIP_POISON(h, sizeof *h);
    VSIP_POISON((char *)(h + 1) + size, need - sizeof *h - size);
    return h + 1;
}

// Blocks the size of a message record (beyond the arena's largest, within
// a page) are taken and freed for every message: a few freed ones are kept
// for the next take of this thread, so that each message costs no C
// allocator round trip. They are C-allocator blocks, like arena chunks.
constexpr size_t RECORD_BLOCK = 4096;
constexpr int RECORD_CACHE = 8;
struct record_cache {
    block_head *b[RECORD_CACHE];
    int n = 0;
    ~record_cache()
    {
        while (n > 0) {
            block_head *h = b[--n];
            VSIP_UNPOISON(h, RECORD_BLOCK);
            std::free(h);
        }
    }
};
thread_local record_cache records;

bool record_sized(size_t size)
{
    size_t need = sizeof(block_head) + size;
    return need > ARENA_LARGEST && need <= RECORD_BLOCK;
}

void *record_take(size_t size, bool zero)
{
    block_head *h;
    if (records.n > 0) {
        h = records.b[--records.n];
        VSIP_UNPOISON(h, sizeof *h + size);
        if (zero)
            std::memset(h + 1, 0, size);
    } else {
        h = (block_head *)(zero ? std::calloc(1, RECORD_BLOCK) : std::malloc(RECORD_BLOCK));
        if (!h)
            return nullptr;
    }
    h->size = (uint32_t)size;
    h->kind = KIND_RECORD;
    h->chunk = nullptr;
    VSIP_POISON(h, sizeof *h);
    VSIP_POISON((char *)(h + 1) + size, RECORD_BLOCK - sizeof *h - size);
    return h + 1;
}

void record_ret(block_head *h)
{
    h->kind = KIND_FREED;
    if (records.n < RECORD_CACHE) {
        VSIP_POISON(h, RECORD_BLOCK);
        records.b[records.n++] = h;
        return;
    }
    std::free(h);
}

void *pool_take(size_t size)
{
    auto *h = (block_head *)port_block_get(size + sizeof(block_head));
    if (!h)
        return nullptr;
    h->size = (uint32_t)size;
    h->kind = KIND_POOL;
    h->chunk = nullptr;
    return h + 1;
}

block_head *head_of(void *ptr)
{
    auto *h = (block_head *)ptr - 1;
    VSIP_UNPOISON(h, sizeof *h);
    if (h->kind != KIND_POOL && h->kind != KIND_ARENA && h->kind != KIND_RECORD) {
        // A block freed twice or not ours: memory is already corrupt.
        zv_printf("vsip_free: bad block %p\n", ptr);
        __builtin_trap();
    }
    return h;
}

vsip_malloc_func_t *recorded_malloc;
vsip_realloc_func_t *recorded_realloc;
vsip_free_func_t *recorded_free;
} // namespace

long vsip_port_live_blocks()
{
    return live_blocks.load();
}
unsigned long vsip_port_alloc_calls()
{
    return alloc_calls.load(std::memory_order_relaxed);
}
unsigned long vsip_port_alloc_bytes()
{
    return alloc_bytes.load(std::memory_order_relaxed);
}
void vsip_port_fail_after(long n)
{
    fail_countdown.store(n);
}

void vsip_arena_begin()
{
    flush_pending();
    ++arena.depth;
}

void vsip_arena_end()
{
    if (arena.depth > 0 && --arena.depth == 0) {
        flush_pending();
        arena_retire();
    }
}

// Inlined into both callers, so that each knows whether it zeroes.
__attribute__((always_inline)) static inline void *take(size_t size, bool zero)
{
    count_call(size);
    void *p = nullptr;
    if (size > 0 && size <= VSIP_MAX_BLOCK && !injected_failure()) {
        if (arena.depth > 0)
            p = arena_take(size, zero);
        else if (record_sized(size))
            p = record_take(size, zero);
        if (!p)
            p = pool_take(size);
    }
    if (!p) {
        zv_printf("vsip_malloc size %d fail\n", (int)size);
        return nullptr;
    }
    count_live(1);
    return p;
}

void *_vsip_malloc(size_t size, const char *, int)
{
    return take(size, true);
}
void *_vsip_malloc_nozero(size_t size, const char *, int)
{
    return take(size, false);
}

void *_vsip_malloc_brief(size_t size, const char *file, int line)
{
    if (size == 0 || sizeof(block_head) + size > RECORD_BLOCK)
        return _vsip_malloc_nozero(size, file, line);
    count_call(size);
    void *p = injected_failure() ? nullptr : record_take(size, false);
    if (!p) {
        zv_printf("vsip_malloc size %d fail\n", (int)size);
        return nullptr;
    }
    count_live(1);
    return p;
}

void *_vsip_realloc(void *ptr, size_t size, const char *file, int line)
{
    if (!ptr)
        return _vsip_malloc(size, file, line);
    count_call(size);
    if (size == 0 || size > VSIP_MAX_BLOCK || injected_failure())
        return nullptr;
    block_head *h = head_of(ptr);
    if (h->kind == KIND_RECORD && sizeof *h + size <= RECORD_BLOCK) {
        VSIP_UNPOISON(h + 1, size);
        h->size = (uint32_t)size;
        VSIP_POISON(h, sizeof *h);
        VSIP_POISON((char *)(h + 1) + size, RECORD_BLOCK - sizeof *h - size);
        return ptr;
    }
    if (h->kind == KIND_POOL) {
        auto *n = (block_head *)std::realloc(h, size + sizeof(block_head));
        if (!n)
            return nullptr;
        n->size = (uint32_t)size;
        return n + 1;
    }
    // An arena or record block moves to a pool block of its own.
    void *n = pool_take(size);
    if (!n)
        return nullptr;
    std::memcpy(n, ptr, h->size < size ? h->size : size);
    if (h->kind == KIND_RECORD) {
        record_ret(h);
        return n;
    }
    h->kind = KIND_FREED;
    arena_chunk *c = h->chunk;
    VSIP_POISON(h, sizeof *h + h->size);
    arena_block_free(c);
    return n;
}

void _vsip_free(void *ptr, const char *, int)
{
    if (!ptr)
        return;
    block_head *h = head_of(ptr);
    count_live(-1);
    if (h->kind == KIND_POOL) {
        h->kind = KIND_FREED;
        port_block_ret(h);
        return;
    }
    if (h->kind == KIND_RECORD) {
        record_ret(h);
        return;
    }
    h->kind = KIND_FREED;
    arena_chunk *c = h->chunk;
    VSIP_POISON(h, sizeof *h + h->size);
    arena_block_free(c);
}

void vsip_set_allocators(vsip_malloc_func_t *m, vsip_realloc_func_t *r, vsip_free_func_t *f)
{
    recorded_malloc = m;
    recorded_realloc = r;
    recorded_free = f;
}

void *vsip_sys_malloc(size_t size)
{
    return std::calloc(1, size ? size : 1);
}
void *vsip_sys_realloc(void *ptr, size_t size)
{
    return std::realloc(ptr, size);
}
void vsip_sys_free(void *ptr)
{
    std::free(ptr);
}

// ---- text writer ----------------------------------------------------------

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

int vsip_wbuf::reserve(size_t extra)
{
    if (!buf)
        return -1;
    if (len + extra + 1 <= cap)
        return 0;
    if (!grow)
        return -1;
    size_t want = cap * 2;
    if (want < len + extra + 1)
        want = len + extra + 1;
    if (want > VSIP_MAX_BLOCK)
        want = VSIP_MAX_BLOCK;
    if (want < len + extra + 1)
        return -1;
    char *n;
    if (borrowed) {
        n = (char *)vsip_malloc_nozero(want);
        if (n)
            std::memcpy(n, buf, len + 1);
    } else {
        n = (char *)vsip_realloc(buf, want);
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
    buf = nullptr;
    len = cap = 0;
    grow = false;
    return p;
}

// ---- strings ------------------------------------------------------------

static bool is_blank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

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
    std::memmove(s, s + 1, n);
    --n;
    if (n > 0 && s[n - 1] == '"')
        s[--n] = '\0';
    char *w = s;
    for (char *r = s; *r; ++r) {
        if (*r == '\\' && r[1])
            ++r;
        *w++ = *r;
    }
    *w = '\0';
}

uint32_t vsip_hash(const char *s)
{
    uint32_t h = 5381;
    for (const unsigned char *p = (const unsigned char *)s; *p; ++p)
        h = h * 33 + *p;
    return h;
}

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

// ---- trace --------------------------------------------------------------

namespace
{
std::atomic<int> tracing_table[END_TRACE_LEVEL];
void *logfile;
int use_syslog;
vsip_trace_func_t *trace_func;

constexpr int level_priority[END_TRACE_LEVEL] = {0, 6, 3, 4, 7, 7, 7, 6};

void set_until(int level)
{
    for (int i = 0; i < END_TRACE_LEVEL; ++i)
        tracing_table[i].store(i < level ? 1 : 0);
}
} // namespace

VsipPortHooks gVsipPortHooks{};
HOOK_TABLE_REPORT(gVsipPortHooks);

int vsip_trace_priority(int level)
{
    if (level < 0 || level >= END_TRACE_LEVEL)
        return -1;
    return level_priority[level];
}

int vsip_trace(const char *, int, vsip_trace_level_t level, void *, const char *format, ...)
{
    if ((int)level < 0 || level >= END_TRACE_LEVEL)
        return 0;
    bool on = tracing_table[level].load() != 0;
    if (!on && !gVsipPortHooks.trace_sink)
        return 0;
    char raw[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(raw, sizeof raw - 1, format, ap);
    va_end(ap);
    // Peer text ends up here: control bytes other than line ends are shown
    // as \xNN so a hostile message cannot drive the console or the log.
    char out[1024];
    size_t o = 0;
    out[o++] = '\r';
    for (const unsigned char *p = (const unsigned char *)raw; *p && o < sizeof out - 5; ++p) {
        if ((*p < 0x20 && *p != '\n' && *p != '\t') || *p == 0x7F) {
            o += (size_t)std::snprintf(out + o, 5, "\\x%02X", *p);
        } else {
            out[o++] = (char)*p;
        }
    }
    out[o] = '\0';
    if (on) {
        zv_printf("%s", out);
        zv_syslog(level_priority[level], "%s", out);
    }
    if (gVsipPortHooks.trace_sink)
        gVsipPortHooks.trace_sink(level, out + 1);
    return 0;
}

void vsip_trace_initialize(vsip_trace_level_t level, void *file)
{
    set_until(level);
    logfile = file ? file : (void *)stdout;
}

void vsip_trace_initialize_syslog(vsip_trace_level_t level, const char *)
{
    set_until(level);
    use_syslog = 1;
}

void vsip_trace_initialize_func(vsip_trace_level_t level, vsip_trace_func_t *func)
{
    set_until(level);
    trace_func = func;
}

void vsip_trace_enable_until_level(vsip_trace_level_t level)
{
    set_until(level);
}

void vsip_trace_enable_level(vsip_trace_level_t level)
{
    if ((int)level >= 0 && level < END_TRACE_LEVEL)
        tracing_table[level].store(1);
}

void vsip_trace_disable_level(vsip_trace_level_t level)
{
    if ((int)level >= 0 && level < END_TRACE_LEVEL)
        tracing_table[level].store(0);
}

int vsip_is_trace_level_activate(vsip_trace_level_t level)
{
    if ((int)level < 0 || level >= END_TRACE_LEVEL)
        return 0;
    return tracing_table[level].load();
}

// ---- random -------------------------------------------------------------

// Tags, branches, Call-IDs and SRTP master keys come from here: every value
// is drawn from the kernel's generator.
uint32_t vsip_build_random_number()
{
    uint32_t v = 0;
    unsigned char *p = (unsigned char *)&v;
    size_t got = 0;
    while (got < sizeof v) {
        ssize_t n = getrandom(p + got, sizeof v - got, 0);
        if (n > 0)
            got += (size_t)n;
        else if (errno != EINTR)
            break;
    }
    return v;
}
