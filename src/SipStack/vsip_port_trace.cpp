// The SIP stack's trace levels and where its trace goes.
#include "RTOS/oss/vos/hook_slots.h"
#include "SipStack/vsip_port.h"

#include "RTOS/midware/log/zv_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
std::atomic<int> tracing_table[END_TRACE_LEVEL];
void *logfile;
int use_syslog;
vsip_trace_func_t *trace_func;

// Indexed by trace level and passed to zv_syslog. A level added without an entry here would
// silently get 0.
constexpr int level_priority[END_TRACE_LEVEL] = {0, 6, 3, 4, 7, 7, 7, 6};

// The bound is exclusive: 3 turns on levels 0 to 2 and turns off the rest, and 0 turns off all of
// them. Earlier settings of single levels are overwritten.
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
    // An installed sink receives every valid level, even those switched off; the table only
    // governs the console and the log. With neither wanted, the formatting is skipped.
    bool on = tracing_table[level].load() != 0;
    if (!on && !gVsipPortHooks.trace_sink)
        return 0;
    char raw[1024];
    va_list ap;
    va_start(ap, format);
    // Keeps at most 1022 characters; longer text is cut without notice.
    std::vsnprintf(raw, sizeof raw - 1, format, ap);
    va_end(ap);
    // Peer text ends up here: control bytes other than line ends are shown
    // as \xNN so a hostile message cannot drive the console or the log.
    char out[1024];
    size_t o = 0;
    out[o++] = '\r';
    // An escape takes four characters and a NUL, so the loop stops while five bytes are still
    // free. Byte 0x1B becomes \x1B; a carriage return is escaped as well, while newline and tab
    // pass.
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
    // The sink gets the text without the leading carriage return.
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

// Unlike the initialize calls, this changes one level and leaves the others as they are.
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
