// The SIP stack's floor: pool memory, lists, the event FIFO, string helpers,
// trace output and random numbers. No threads, no locks: everything runs in
// the caller's thread (the SIP process).
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- memory -------------------------------------------------------------

// Largest single pool block (the pool's sizes are 16-bit).
constexpr size_t VSIP_MAX_BLOCK = 65535;

void *_vsip_malloc(size_t size, const char *file, int line);
void *_vsip_realloc(void *ptr, size_t size, const char *file, int line);
void _vsip_free(void *ptr, const char *file, int line);

#define vsip_malloc(S) _vsip_malloc((S), __FILE__, __LINE__)
// As vsip_malloc, for a caller that writes every field itself: the block
// may hold old bytes.
void *_vsip_malloc_nozero(size_t size, const char *file, int line);
#define vsip_malloc_nozero(S) _vsip_malloc_nozero((S), __FILE__, __LINE__)
// As vsip_malloc_nozero, for a block freed soon after (a printed text
// on its way to the socket): one that fits a record block comes from the
// thread's cache of freed ones.
void *_vsip_malloc_brief(size_t size, const char *file, int line);
#define vsip_malloc_brief(S) _vsip_malloc_brief((S), __FILE__, __LINE__)
// For a text that may pass the pool's largest block (a print of a long
// parsed message): up to it as vsip_malloc_nozero and vsip_realloc, past it
// a kernel pool block of its own size. Freed with vsip_free.
void *_vsip_malloc_large(size_t size, const char *file, int line);
void *_vsip_realloc_large(void *ptr, size_t size, const char *file, int line);
#define vsip_malloc_large(S) _vsip_malloc_large((S), __FILE__, __LINE__)
#define vsip_realloc_large(P, S) _vsip_realloc_large((P), (S), __FILE__, __LINE__)
#define vsip_realloc(P, S) _vsip_realloc((P), (S), __FILE__, __LINE__)
#define vsip_free(P) _vsip_free((P), __FILE__, __LINE__)

typedef void *vsip_malloc_func_t(size_t size);
typedef void *vsip_realloc_func_t(void *ptr, size_t size);
typedef void vsip_free_func_t(void *ptr);
void vsip_set_allocators(vsip_malloc_func_t *m, vsip_realloc_func_t *r, vsip_free_func_t *f);
void *vsip_sys_malloc(size_t size);
void *vsip_sys_realloc(void *ptr, size_t size);
void vsip_sys_free(void *ptr);

// Test seams: live block count, and a countdown after which allocations fail
// (-1 = never), so error paths can be walked one allocation at a time.
long vsip_port_live_blocks();
// Allocation calls and bytes asked for since start (benchmarks report them
// per message).
unsigned long vsip_port_alloc_calls();
unsigned long vsip_port_alloc_bytes();
void vsip_port_fail_after(long n);

// Between begin and end (they nest), small blocks of this thread come from
// an arena: chunks of the pool cut in order, each chunk given back when its
// last block is freed. A message parse runs inside one, so its many small
// blocks cost no pool call each; any block may still be freed, kept or
// handed on by itself.
void vsip_arena_begin();
void vsip_arena_end();

// ---- lists --------------------------------------------------------------

struct __node_t {
    __node_t *next;
    void *element;
};

typedef struct vsip_list {
    int nb_elt;
    __node_t *node;
    // Last node, kept by the list functions so that appends take constant
    // time (a message can carry thousands of headers); none in a zeroed head.
    __node_t *tail;
} vsip_list_t;

// Walks a list in order without position lookups.
#define VSIP_LIST_FOR(NODE, LIST) for (__node_t *NODE = (LIST)->node; NODE; NODE = NODE->next)

typedef struct {
    __node_t *actual;
    __node_t **prev;
    vsip_list_t *li;
    int pos;
} vsip_list_iterator_t;

int vsip_list_init(vsip_list_t *li);
int vsip_list_size(const vsip_list_t *li);
int vsip_list_eol(const vsip_list_t *li, int i);
int vsip_list_add(vsip_list_t *li, void *element, int pos);
void *vsip_list_get(const vsip_list_t *li, int pos);
int vsip_list_remove(vsip_list_t *li, int pos);
void vsip_list_special_free(vsip_list_t *li, void (*free_func)(void *));
void vsip_list_ofchar_free(vsip_list_t *li);
void *vsip_list_get_first(vsip_list_t *li, vsip_list_iterator_t *it);
void *vsip_list_get_next(vsip_list_iterator_t *it);
void *vsip_list_iterator_remove(vsip_list_iterator_t *it);

// ---- event FIFO ---------------------------------------------------------

constexpr int VSIP_FIFO_MAX = 1000;

typedef enum { ok = 0, plein = 1, vide = 2 } vsip_fifo_etat;

typedef struct vsip_fifo {
    vsip_list_t queue;
    int nb_elt;
    vsip_fifo_etat etat;
} vsip_fifo_t;

int vsip_fifo_init(vsip_fifo_t *ff);
int vsip_fifo_add(vsip_fifo_t *ff, void *el);
int vsip_fifo_insert(vsip_fifo_t *ff, void *el);
int vsip_fifo_size(vsip_fifo_t *ff);
void *vsip_fifo_tryget(vsip_fifo_t *ff);
void *vsip_fifo_get(vsip_fifo_t *ff);
void vsip_fifo_free(vsip_fifo_t *ff);

// ---- strings ------------------------------------------------------------

int vsip_atoi(const char *s);
long vsip_atol(const char *s);
char *vsip_strncpy(char *dest, const char *src, size_t n);
char *vsip_strdup(const char *s);
char *vsip_strdup_without_quote(const char *s);
char *vsip_strcpy_without_quote(char *dest, const char *s, size_t limit);
int vsip_tolower(char *s);
int vsip_strcasecmp(const char *a, const char *b);
int vsip_strncasecmp(const char *a, const char *b, size_t n);
int vsip_clrspace(char *s);
char *vsip_clrncpy(char *dst, const char *src, size_t len);
int __vsip_set_next_token(char *dest, const char *buf, int sep, const char **next, size_t limit);
const char *__vsip_quote_find(const char *s);
char *vsip_enquote(const char *s);
void vsip_dequote(char *s);
uint32_t vsip_hash(const char *s);
char *vsip_str_append(char *dst, const char *src);
char *vsip_strn_append(char *dst, const char *src, size_t len);
// Appends text at cur inside buf of size bytes; returns the new end, or none
// when the text and its NUL would pass the end (nothing is written then).
char *__vsip_sdp_append_string(char *buf, size_t size, char *cur, const char *text);
void vsip_usleep(long us);

// Checked copy into a fixed text field: at most N - 1 bytes of the len bytes
// at src (stopping at a NUL), always terminated. Returns 1 when it cut, else 0.
int vsip_fixed_copy(char *dst, size_t dst_size, const char *src, size_t len);
template <size_t N> inline int vsip_set(char (&dst)[N], const char *src, size_t len)
{
    return vsip_fixed_copy(dst, N, src, len);
}
template <size_t N> inline int vsip_set(char (&dst)[N], const char *src)
{
    return vsip_fixed_copy(dst, N, src, SIZE_MAX);
}
// As vsip_set, with blanks (space, TAB, CR, LF) trimmed from both ends first
// (and again after a cut), so that a printed field reads back the same.
int vsip_fixed_copy_trim(char *dst, size_t dst_size, const char *src, size_t len);
template <size_t N> inline int vsip_set_trim(char (&dst)[N], const char *src, size_t len)
{
    return vsip_fixed_copy_trim(dst, N, src, len);
}

// As vsip_fixed_copy and vsip_fixed_copy_trim, for len bytes that hold no
// NUL (a range found within one text): the end is not looked for again.
inline int vsip_range_copy(char *dst, size_t dst_size, const char *src, size_t len)
{
    size_t n = len < dst_size - 1 ? len : dst_size - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
    return n < len;
}
inline bool vsip_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline int vsip_range_copy_trim(char *dst, size_t dst_size, const char *src, size_t len)
{
    size_t b = 0, n = len;
    while (b < n && vsip_is_blank(src[b]))
        ++b;
    while (n > b && vsip_is_blank(src[n - 1]))
        --n;
    size_t k = n - b;
    int cut = k > dst_size - 1;
    if (cut) {
        k = dst_size - 1;
        while (k > 0 && vsip_is_blank(src[b + k - 1]))
            --k;
    }
    if (k)
        std::memcpy(dst, src + b, k);
    dst[k] = '\0';
    return cut;
}
template <size_t N> inline int vsip_set_range(char (&dst)[N], const char *src, size_t len)
{
    return vsip_range_copy(dst, N, src, len);
}
template <size_t N> inline int vsip_set_range_trim(char (&dst)[N], const char *src, size_t len)
{
    return vsip_range_copy_trim(dst, N, src, len);
}

// ---- text writer ----------------------------------------------------------

// The printers write through this: over caller storage it refuses (-1) what
// does not fit and leaves the text as it was; a growing one (pool memory)
// never cuts. The text is always NUL-terminated.
struct vsip_wbuf {
    char *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool grow = false;
    bool borrowed = false; // a growing writer still in its caller's storage
    bool bad = false;      // an append did not fit; later appends do nothing
    bool large = false;    // a growing writer that may pass the pool's largest block

    vsip_wbuf() = default;
    vsip_wbuf(char *dest, size_t size) : buf(dest), cap(size)
    {
        if (buf && cap)
            buf[0] = '\0';
    }
    vsip_wbuf(const vsip_wbuf &) = delete;
    vsip_wbuf &operator=(const vsip_wbuf &) = delete;
    ~vsip_wbuf();

    static void growing(vsip_wbuf &w, size_t initial);
    // A growing writer that starts in the caller's storage and moves to a
    // pool block only when the text outgrows it.
    static void growing_from(vsip_wbuf &w, char *start, size_t size);
    // A growing writer over a pool block of size bytes that it now owns.
    static void growing_in(vsip_wbuf &w, char *block, size_t size);
    int reserve(size_t extra);
    // Appends fit the block most of the time: that case stays inline.
    vsip_wbuf &add(const char *s, size_t n)
    {
        if (bad || len + n >= cap)
            return add_slow(s, n);
        copy_short(buf + len, s, n);
        len += n;
        buf[len] = '\0';
        return *this;
    }
    vsip_wbuf &add(const char *s) { return add(s, std::strlen(s)); }
    vsip_wbuf &addc(char c)
    {
        if (bad || len + 1 >= cap)
            return add_slow(&c, 1);
        buf[len++] = c;
        buf[len] = '\0';
        return *this;
    }
    vsip_wbuf &addu(unsigned long v);
    vsip_wbuf &add_slow(const char *s, size_t n);
    // Most appends are a few bytes: two overlapping fixed-size moves cost
    // less than a call; neither reads or writes outside the n bytes.
    static void copy_short(char *d, const char *s, size_t n)
    {
        if (n >= 8 && n <= 16) {
            std::memcpy(d, s, 8);
            std::memcpy(d + n - 8, s + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(d, s, 4);
            std::memcpy(d + n - 4, s + n - 4, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; ++i)
                d[i] = s[i];
        } else {
            std::memcpy(d, s, n);
        }
    }
    // Ends a printer: on failure drops what it wrote since mark and clears
    // the failure; returns 0 or -1.
    int finish(size_t mark)
    {
        if (!bad)
            return 0;
        bad = false;
        truncate(mark);
        return -1;
    }
    // Hands the pool block to the caller (growing writers only; one still
    // in its caller's storage hands out a pool copy).
    char *release();
    void truncate(size_t n)
    {
        len = n;
        if (buf)
            buf[len] = '\0';
    }
};

// ---- trace --------------------------------------------------------------

typedef enum _trace_level {
    VSIP_FATAL = 0,
    VSIP_BUG = 1,
    VSIP_ERROR = 2,
    VSIP_WARNING = 3,
    VSIP_INFO1 = 4,
    VSIP_INFO2 = 5,
    VSIP_INFO3 = 6,
    VSIP_INFO4 = 7,
    END_TRACE_LEVEL = 8
} vsip_trace_level_t;

typedef void vsip_trace_func_t(const char *fi, int li, vsip_trace_level_t level, const char *chfr,
                               va_list ap);

int vsip_trace(const char *file, int line, vsip_trace_level_t level, void *f, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void vsip_trace_initialize(vsip_trace_level_t level, void *file);
void vsip_trace_initialize_syslog(vsip_trace_level_t level, const char *ident);
void vsip_trace_initialize_func(vsip_trace_level_t level, vsip_trace_func_t *func);
void vsip_trace_enable_until_level(vsip_trace_level_t level);
void vsip_trace_enable_level(vsip_trace_level_t level);
void vsip_trace_disable_level(vsip_trace_level_t level);
int vsip_is_trace_level_activate(vsip_trace_level_t level);
// Syslog priority of a trace level (-1 outside 0..7).
int vsip_trace_priority(int level);

// Test and tool seam: when set, every trace text is handed here, enabled
// level or not (output to the console and syslog still needs the level).
// clang-format off
#define VSIP_PORT_HOOKS_SLOTS(X) \
    X(trace_sink, void(int level, const char *text))
HOOK_TABLE(VsipPortHooks, VSIP_PORT_HOOKS_SLOTS);
// clang-format on
extern VsipPortHooks gVsipPortHooks;

#define VSIP_TRACE(LEVEL, ...) vsip_trace(__FILE__, __LINE__, (LEVEL), nullptr, __VA_ARGS__)

// ---- random -------------------------------------------------------------

uint32_t vsip_build_random_number();
