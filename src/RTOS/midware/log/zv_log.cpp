// Debug output: standard output first, then the same text (cut to 255
// characters) to the screen's log page.
#include "RTOS/midware/log/zv_log.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
std::atomic<void (*)(const char *)> g_lcd_log{nullptr};
// Set once standard output is a pipe nobody reads: it stays broken.
std::atomic<bool> g_stdout_broken{false};
} // namespace

void zv_set_lcd_log_hook(void (*modify_lcd_log)(const char *text))
{
    g_lcd_log.store(modify_lcd_log);
}

int zv_lcd_log_hook_set(void)
{
    return g_lcd_log.load() != nullptr ? 1 : 0;
}

int zv_stdout_broken(void)
{
    return g_stdout_broken.load(std::memory_order_relaxed) ? 1 : 0;
}

namespace
{

// flush_stdio: whatever stdio holds goes first, so lines keep their order
// (never in a signal handler).
// Only a pipe or a socket can raise SIGPIPE; a file, a terminal or
// /dev/null is written without the signal guard (three system calls less a
// line). Asked once: the program's standard output stays what it started as.
std::atomic<int> g_stdout_kind{0}; // 0 not asked yet, 1 may break, 2 cannot

bool stdout_may_break()
{
    int kind = g_stdout_kind.load(std::memory_order_relaxed);
    if (kind == 0) {
        struct stat st {
        }; // fstat is safe in a signal handler
        bool may = fstat(STDOUT_FILENO, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
        kind = may ? 1 : 2;
        g_stdout_kind.store(kind, std::memory_order_relaxed);
    }
    return kind == 1;
}

void write_out(const char *text, size_t len, bool flush_stdio)
{
    if (g_stdout_broken.load(std::memory_order_relaxed))
        return;
    if (!stdout_may_break()) {
        int saved = errno;
        if (flush_stdio)
            std::fflush(stdout);
        while (len > 0) {
            ssize_t n = ::write(STDOUT_FILENO, text, len);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text += n;
            len -= static_cast<size_t>(n);
        }
        errno = saved;
        return;
    }
    // A write to a pipe without reader raises SIGPIPE at this thread: block
    // it for the write and take back the one the write raised, so that it
    // never reaches the handler (whose own log line would raise the next).
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    int saved = errno;
    bool hit = false;
    if (flush_stdio && std::fflush(stdout) != 0 && errno == EPIPE)
        hit = true;
    while (!hit && len > 0) {
        ssize_t n = ::write(STDOUT_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE)
            hit = true;
        if (n <= 0)
            break;
        text += n;
        len -= static_cast<size_t>(n);
    }
    if (hit) {
        g_stdout_broken.store(true);
        if (!was_pending) {
            timespec zero{0, 0};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    errno = saved;
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

} // namespace

void zv_stdout_write(const char *text, size_t len)
{
    write_out(text, len, false);
}

int zv_printf(const char *fmt, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    char *text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
        if (text != nullptr) {
            va_start(ap, fmt);
            std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap);
            va_end(ap);
        } else {
            text = small;
            n = sizeof small - 1;
        }
    }
    write_out(text, static_cast<size_t>(n), true);

    void (*lcd)(const char *) = g_lcd_log.load();
    if (lcd != nullptr) {
        char line[256];
        size_t cut = std::strlen(text) < sizeof line ? std::strlen(text) : sizeof line - 1;
        std::memcpy(line, text, cut);
        line[cut] = '\0';
        lcd(line);
    }
    if (text != small)
        std::free(text);
    return 0;
}
