// Pool memory of the SIP stack: the message arena, the record cache and the
// allocators.
#include "SipStack/vsip_port.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_msg.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

struct arena_lane {
    arena_chunk *chunk = nullptr;
    char *cur = nullptr, *end = nullptr;
    char *clean = nullptr; // zero from here on
    long given = 0;
};
// Two chunks are cut at once: one for list nodes (and any other block of
// 16 bytes or less), one for the rest. A long list's nodes then lie one
// after another, and a walk along it reads two to a cache line instead of
// one line each, between the records.
constexpr size_t NODE_NEED = 32;
struct arena_state {
    int depth = 0;
    arena_lane lane[2]; // records, nodes
};
thread_local arena_state arena;

// Spent chunks are kept for the next parse of this thread, up to what a
// 64 KB message with many headers needs (2 MB): fresh memory each time
// would cost page faults and zero-filling on every large message.
constexpr int CHUNK_CACHE = 128;
struct chunk_cache {
    arena_chunk *c[CHUNK_CACHE];
    int n = 0;
    // Frees of blocks of the same two chunks in a row (a message freed
    // whole: a node, its record, the next node...) are counted here and
    // taken off each chunk in one step.
    arena_chunk *pending[2] = {};
    long pending_n[2] = {};
    int last = 0; // the slot freed from last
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

void flush_pending_slot(int i)
{
    if (spare.pending[i]) {
        arena_chunk *c = spare.pending[i];
        long n = spare.pending_n[i];
        spare.pending[i] = nullptr;
        spare.pending_n[i] = 0;
        chunk_unref(c, n);
    }
}

void flush_pending()
{
    flush_pending_slot(0);
    flush_pending_slot(1);
}

chunk_cache::~chunk_cache()
{
    for (int i = 0; i < 2; ++i) {
        if (pending[i] && pending[i]->refs.fetch_sub(pending_n[i]) == pending_n[i])
            chunk_release(pending[i]);
        pending[i] = nullptr;
    }
    while (n > 0)
        chunk_release(c[--n]);
}

void arena_block_free(arena_chunk *c)
{
    int i = spare.pending[0] == c ? 0 : spare.pending[1] == c ? 1 : -1;
    if (i < 0) {
        // The chunk met longer ago makes room.
        i = 1 - spare.last;
        flush_pending_slot(i);
        spare.pending[i] = c;
    }
    spare.last = i;
    ++spare.pending_n[i];
}

void lane_retire(arena_lane &l)
{
    if (!l.chunk)
        return;
    arena_chunk *c = l.chunk;
    char *dirty = l.cur > l.clean ? l.cur : l.clean;
    c->used = dirty - (char *)(c + 1);
    l.chunk = nullptr;
    l.cur = l.end = nullptr;
    chunk_unref(c, ARENA_HOLD - l.given);
    l.given = 0;
}

void arena_retire()
{
    lane_retire(arena.lane[0]);
    lane_retire(arena.lane[1]);
}

__attribute__((always_inline)) inline void *arena_take(size_t size, bool zero)
{
    size_t need = sizeof(block_head) + ((size + 15) & ~(size_t)15);
    if (need > ARENA_LARGEST)
        return nullptr;
    arena_lane &l = arena.lane[need <= NODE_NEED];
    if (!l.chunk || (size_t)(l.end - l.cur) < need) {
        lane_retire(l);
        arena_chunk *c = chunk_get();
        if (!c)
            return nullptr;
        new (&c->refs) std::atomic<int64_t>(ARENA_HOLD);
        l.chunk = c;
        l.cur = (char *)(c + 1);
        l.end = (char *)c + CHUNK_SIZE;
        l.clean = l.cur + c->used;
        c->used = 0;
    }
    auto *h = (block_head *)l.cur;
    VSIP_UNPOISON(h, need);
    if (zero && l.cur < l.clean)
        std::memset(h, 0, (size_t)((l.clean < l.cur + need ? l.clean : l.cur + need) - l.cur));
    l.cur += need;
    ++l.given;
    h->size = (uint32_t)size;
    h->kind = KIND_ARENA;
    h->chunk = l.chunk;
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
        return _vsip_malloc_large(size, file, line);
    count_call(size);
    void *p = injected_failure() ? nullptr : record_take(size, false);
    if (!p) {
        zv_printf("vsip_malloc size %d fail\n", (int)size);
        return nullptr;
    }
    count_live(1);
    return p;
}

// Sizes past this stay clear of the head's 32-bit size and the kernel's
// size class arithmetic.
constexpr size_t LARGEST_TEXT = UINT32_MAX / 2;

void *_vsip_malloc_large(size_t size, const char *file, int line)
{
    if (size <= VSIP_MAX_BLOCK)
        return _vsip_malloc_nozero(size, file, line);
    count_call(size);
    void *p = size > LARGEST_TEXT || injected_failure() ? nullptr : pool_take(size);
    if (!p) {
        zv_printf("vsip_malloc size %d fail\n", (int)(size > INT_MAX ? INT_MAX : size));
        return nullptr;
    }
    count_live(1);
    return p;
}

static void *resize(void *ptr, size_t size);

void *_vsip_realloc(void *ptr, size_t size, const char *file, int line)
{
    if (!ptr)
        return _vsip_malloc(size, file, line);
    count_call(size);
    if (size == 0 || size > VSIP_MAX_BLOCK || injected_failure())
        return nullptr;
    return resize(ptr, size);
}

void *_vsip_realloc_large(void *ptr, size_t size, const char *file, int line)
{
    if (!ptr)
        return _vsip_malloc_large(size, file, line);
    if (size <= VSIP_MAX_BLOCK)
        return _vsip_realloc(ptr, size, file, line);
    count_call(size);
    if (size > LARGEST_TEXT || injected_failure())
        return nullptr;
    return resize(ptr, size);
}

// A block to size bytes, the caller having checked the size: a record
// block within its room and a pool block grow in place, others move.
static void *resize(void *ptr, size_t size)
{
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
