// Minimal debug output until the syslog client and the screen log are in.
#include "RTOS/midware/zv_log.h"

#include <cstdarg>
#include <cstdio>

int zv_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    return n;
}

int zv_syslog(int, const char *, ...) { return 0; }
