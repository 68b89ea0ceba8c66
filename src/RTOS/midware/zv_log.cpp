// Debug output: standard output first, then the same text (cut to 255
// characters) to the screen's log page.
#include "RTOS/midware/zv_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<void (*)(const char *)> g_lcd_log{nullptr};
}

void zv_set_lcd_log_hook(void (*modify_lcd_log)(const char *text))
{
    g_lcd_log.store(modify_lcd_log);
}

int zv_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);

    void (*lcd)(const char *) = g_lcd_log.load();
    if (lcd != nullptr) {
        char line[256] = {};
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        lcd(line);
    }
    return 0;
}
