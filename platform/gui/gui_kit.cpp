// Kit life: configuration, start and end, the screen surface, the event thread
// and its body, ticks and the device-path mapping.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/select.h>

#include "RTOS/oss/vos/hook_slots.h"
#include "RTOS/oss/vos/vos_task.h"
#include "gui/gui_internal.h"
#include "host/paths.h"

using namespace gui_detail;

static int (*gui_lw_event_source)(GUI_LW_EVENT *ev) = nullptr; // under g_wake_lock
HOOK_LOOSE_REPORT(gui_lw_event_source);

namespace
{

// Both logical families the screen asks for; on the host they are DejaVu Sans.
// DejaVu has no CJK: the device's own font file, where the run script or a
// test put one, draws those characters.
const GUI_FAMILY_FILES kFamilies[] = {
    {"SZunifont", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/zvfs/unifont.ttf"},
    {"arial", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
};

GUI_CONFIG g_config{540, 960, "/dev/fb0", kFamilies, int(sizeof kFamilies / sizeof kFamilies[0])};

std::vector<uint32_t> g_fb;
surface g_screen;
bool g_started = false;
std::atomic<bool> g_quitting{false};
std::chrono::steady_clock::time_point g_t0 = std::chrono::steady_clock::now();
bool g_event_running = false; // under g_start_lock

// The event thread's start semaphore.
std::mutex g_start_lock;
std::condition_variable g_start_cv;
bool g_start_posted = false;

// The event thread sleeps here while its source is empty, until the source
// says it has filled something (gui_lw_event_wake) or the kit ends.
std::mutex g_wake_lock;
std::condition_variable g_wake_cv;
bool g_wake_pending = false; // under g_wake_lock

void wake_event_thread()
{
    {
        std::lock_guard<std::mutex> lk(g_wake_lock);
        g_wake_pending = true;
    }
    g_wake_cv.notify_one();
}

void start_post()
{
    std::lock_guard<std::mutex> lk(g_start_lock);
    g_start_posted = true;
    g_start_cv.notify_all();
}

int event_thread_entry()
{
    EventLoop();
    std::lock_guard<std::mutex> lk(g_start_lock);
    g_event_running = false;
    g_start_cv.notify_all();
    return 0;
}

// Ends the event thread's loop and waits until it has left it.
void stop_event_thread()
{
    g_quitting = true;
    wake_event_thread();
    std::unique_lock<std::mutex> lk(g_start_lock);
    g_start_cv.wait(lk, [] { return !g_event_running; });
}

} // namespace

namespace gui_detail
{

surface *screen()
{
    return g_screen.px ? &g_screen : nullptr;
}

std::mutex &screen_lock()
{
    static std::mutex m;
    return m;
}

void screen_changed(const GUI_RECT &rc)
{
    if (g_screen.px)
        display_update(g_screen, rc);
}

std::string map_path(const char *device_path)
{
    return host::path(device_path);
}

} // namespace gui_detail

GUI_CONFIG *gui_config()
{
    return &g_config;
}

unsigned gui_tick_count()
{
    auto d = std::chrono::steady_clock::now() - g_t0;
    return unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 10);
}

bool gui_quitting()
{
    return g_quitting.load();
}

int zv_usleep(unsigned long usec)
{
    int rc;
    do {
        timeval tv;
        tv.tv_sec = long(usec / 1000000);
        tv.tv_usec = long(usec % 1000000);
        rc = select(0, nullptr, nullptr, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

void gui_delay_ms(unsigned ms)
{
    // Slightly short of the full time, so that a loop of delays keeps its pace.
    if (ms > 0)
        zv_usleep(ms * 1000ul - 10);
}

void gui_lw_event_wake()
{
    wake_event_thread();
}

void gui_set_lw_event_source(int (*source)(GUI_LW_EVENT *ev))
{
    std::lock_guard<std::mutex> lk(g_wake_lock);
    gui_lw_event_source = source;
}

// One event a poll, polls 10 ms apart while events come; with none to take,
// the thread sleeps until the source wakes it.
void EventLoop()
{
    start_post();
    while (!gui_quitting()) {
        GUI_LW_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        int (*source)(GUI_LW_EVENT *) = nullptr;
        {
            // A wake before this poll is answered by the poll itself.
            std::lock_guard<std::mutex> lk(g_wake_lock);
            g_wake_pending = false;
            source = gui_lw_event_source;
        }
        if (source != nullptr && source(&ev)) {
            gui_parse_lw_event(&ev);
            zv_usleep(10000);
            continue;
        }
        std::unique_lock<std::mutex> lk(g_wake_lock);
        g_wake_cv.wait(lk, [] { return g_wake_pending || gui_quitting(); });
    }
}

int gui_init()
{
    if (g_started)
        return -1;
    const int w = g_config.width, h = g_config.height;
    if (w <= 0 || h <= 0 || w > GUI_IMAGE_MAX_SIDE || h > GUI_IMAGE_MAX_SIDE)
        return -2;
    if (display_open(w, h) != 0)
        return -3;
    {
        std::lock_guard<std::mutex> lk(screen_lock());
        g_fb.assign(size_t(w) * size_t(h), 0xFF000000u);
        g_screen = surface{g_fb.data(), w, h, w};
    }
    g_t0 = std::chrono::steady_clock::now();
    make_default_font();
    trace_open_log();
    host_start();
    g_quitting = false;
    {
        std::lock_guard<std::mutex> lk(g_start_lock);
        g_start_posted = false;
        g_event_running = true;
    }
    if (taskSpawn("tGuiEvent", 100, 0, 64 * 1024, event_thread_entry) == VOS_ERROR) {
        {
            std::lock_guard<std::mutex> lk(g_start_lock);
            g_event_running = false;
        }
        trace_close_log();
        fonts_term();
        display_close();
        std::lock_guard<std::mutex> lk(screen_lock());
        g_screen = surface{};
        return -4;
    }
    std::unique_lock<std::mutex> lk(g_start_lock);
    g_start_cv.wait(lk, [] { return g_start_posted; });
    g_started = true;
    return 0;
}

void gui_term()
{
    if (!g_started)
        return;
    stop_event_thread();
    trace_close_log();
    gui_main_window_thread_cleanup(0);
    dc_reset_all();
    fonts_term();
    display_close();
    {
        std::lock_guard<std::mutex> lk(screen_lock());
        g_screen = surface{};
        g_fb.clear();
        g_fb.shrink_to_fit();
    }
    g_started = false;
}

const uint32_t *gui_framebuffer()
{
    return g_screen.px;
}

namespace
{

// A program that ends without gui_term: stop the event thread before the
// kit's state goes away.
struct event_thread_stop {
    ~event_thread_stop()
    {
        if (g_started)
            stop_event_thread();
    }
} g_stop_at_exit;

} // namespace
