// Pool memory, string helpers, trace and random numbers of the SIP stack.
#include "SipStack/vsip_port.h"

#include "RTOS/midware/proc_if.h"
#include "RTOS/midware/zv_log.h"

#include <sys/random.h>
#include <sys/select.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

// ---- memory -------------------------------------------------------------

namespace {
// Stack blocks are kernel pool blocks; the pool's blocks are C-allocator
// blocks, so realloc may grow them.
void *port_block_get(size_t size) { return GetMCB((WORD16)size); }
void port_block_ret(void *p) { RetMCB(p); }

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

vsip_malloc_func_t *recorded_malloc;
vsip_realloc_func_t *recorded_realloc;
vsip_free_func_t *recorded_free;
} // namespace

long vsip_port_live_blocks() { return live_blocks.load(); }
unsigned long vsip_port_alloc_calls() { return alloc_calls.load(std::memory_order_relaxed); }
unsigned long vsip_port_alloc_bytes() { return alloc_bytes.load(std::memory_order_relaxed); }
void vsip_port_fail_after(long n) { fail_countdown.store(n); }

void *_vsip_malloc(size_t size, const char *, int)
{
    alloc_calls.fetch_add(1, std::memory_order_relaxed);
    alloc_bytes.fetch_add(size, std::memory_order_relaxed);
    void *p = nullptr;
    if (size > 0 && size <= VSIP_MAX_BLOCK && !injected_failure())
        p = port_block_get(size);
    if (!p) {
        zv_printf("vsip_malloc size %d fail\n", (int)size);
        return nullptr;
    }
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *_vsip_realloc(void *ptr, size_t size, const char *file, int line)
{
    if (!ptr)
        return _vsip_malloc(size, file, line);
    alloc_calls.fetch_add(1, std::memory_order_relaxed);
    alloc_bytes.fetch_add(size, std::memory_order_relaxed);
    if (size == 0 || size > VSIP_MAX_BLOCK || injected_failure())
        return nullptr;
    return std::realloc(ptr, size);
}

void _vsip_free(void *ptr, const char *, int)
{
    if (!ptr)
        return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    port_block_ret(ptr);
}

void vsip_set_allocators(vsip_malloc_func_t *m, vsip_realloc_func_t *r, vsip_free_func_t *f)
{
    recorded_malloc = m;
    recorded_realloc = r;
    recorded_free = f;
}

void *vsip_sys_malloc(size_t size) { return std::calloc(1, size ? size : 1); }
void *vsip_sys_realloc(void *ptr, size_t size) { return std::realloc(ptr, size); }
void vsip_sys_free(void *ptr) { std::free(ptr); }

// ---- text writer ----------------------------------------------------------

vsip_wbuf::~vsip_wbuf()
{
    if (grow)
        vsip_free(buf);
}

void vsip_wbuf::growing(vsip_wbuf &w, size_t initial)
{
    w.grow = true;
    w.len = 0;
    w.buf = (char *)vsip_malloc(initial);
    w.cap = w.buf ? initial : 0;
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
    char *n = (char *)vsip_realloc(buf, want);
    if (!n)
        return -1;
    std::memset(n + cap, 0, want - cap);
    buf = n;
    cap = want;
    return 0;
}

vsip_wbuf &vsip_wbuf::add(const char *s, size_t n)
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
    int n = std::snprintf(tmp, sizeof tmp, "%lu", v);
    return add(tmp, (size_t)n);
}

char *vsip_wbuf::release()
{
    char *p = buf;
    buf = nullptr;
    len = cap = 0;
    grow = false;
    return p;
}

// ---- strings ------------------------------------------------------------

static bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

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

long vsip_atol(const char *s) { return std::atol(s); }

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

int vsip_strcasecmp(const char *a, const char *b) { return ::strcasecmp(a, b); }
int vsip_strncasecmp(const char *a, const char *b, size_t n) { return ::strncasecmp(a, b, n); }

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
    size_t n = src ? strnlen(src, len) : 0;
    size_t b = 0;
    while (b < n && is_blank(src[b]))
        ++b;
    while (n > b && is_blank(src[n - 1]))
        --n;
    int cut = vsip_fixed_copy(dst, dst_size, src ? src + b : src, n - b);
    // A cut can leave blanks at the new end; the field never keeps them.
    if (cut) {
        size_t e = std::strlen(dst);
        while (e > 0 && is_blank(dst[e - 1]))
            dst[--e] = '\0';
    }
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

namespace {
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

void (*vsip_trace_sink)(int level, const char *text);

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
    if (!on && !vsip_trace_sink)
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
    if (vsip_trace_sink)
        vsip_trace_sink(level, out + 1);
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

void vsip_trace_enable_until_level(vsip_trace_level_t level) { set_until(level); }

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
