// Host only: the screen as a person sees the mounted panel, saved as a PNG on
// SIGUSR1. The handler only posts a semaphore; a thread of the kit's own
// saves, so the signal never ends the program, with or without a screen.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <png.h>
#include <semaphore.h>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "gui/gui_host.h"
#include "gui/gui_internal.h"

namespace
{

std::atomic<bool> g_save_wanted{false};
sem_t g_save_sem;
std::mutex g_install_lock;
std::atomic<bool> g_installed{false};

[[maybe_unused]] void on_usr1(int)
{
    int saved = errno;
    g_save_wanted.store(true);
    sem_post(&g_save_sem);
    errno = saved;
}

[[maybe_unused]] int saver_entry()
{
    for (;;) {
        while (sem_wait(&g_save_sem) != 0 && errno == EINTR) {
        }
        if (g_save_wanted.exchange(false))
            gui_save_screen();
    }
    return 0;
}

// The picture as the panel shows it, copied under the screen lock so that
// a drawing in progress never tears it; black before there is a screen.
std::vector<uint8_t> panel_rgb(int *pw, int *ph)
{
    std::lock_guard<std::mutex> lk(gui_detail::screen_lock());
    const gui_detail::surface *s = gui_detail::screen();
    const int w = s ? s->w : gui_config()->width, h = s ? s->h : gui_config()->height;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    *pw = w;
    *ph = h;
    if (!s)
        return rgb;
    // The panel hangs upside down: its pixel (x, y) is frame-buffer pixel
    // (w - 1 - x, h - 1 - y), which is the upright back-buffer pixel (x, y).
    for (int y = 0; y < h; ++y) {
        const uint32_t *src = s->px + size_t(h - 1 - y) * s->pitch;
        uint8_t *dst = &rgb[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            uint32_t p = src[w - 1 - x];
            dst[3 * x] = uint8_t(p >> 16);
            dst[3 * x + 1] = uint8_t(p >> 8);
            dst[3 * x + 2] = uint8_t(p);
        }
    }
    return rgb;
}

} // namespace

namespace gui_detail
{

void host_start()
{
    gui_screen_save_install();
}

} // namespace gui_detail

int gui_screen_save_install()
{
#ifdef VOIP_PLATFORM_DEVICE
    return -1;
#else
    std::lock_guard<std::mutex> lk(g_install_lock);
    if (g_installed.load())
        return 0;
    if (sem_init(&g_save_sem, 0, 0) != 0)
        return -1;
    if (taskSpawn("tGuiSave", 100, 0, 64 * 1024, saver_entry) == VOS_ERROR) {
        sem_destroy(&g_save_sem);
        return -1;
    }
    g_installed.store(true);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &sa, nullptr) == 0 ? 0 : -1;
#endif
}

void gui_request_screen_save()
{
    g_save_wanted.store(true);
    if (g_installed.load())
        sem_post(&g_save_sem);
}

int gui_save_screen_to(const char *host_path)
{
    if (!host_path)
        return -1;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = panel_rgb(&w, &h);
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(host_path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    std::string tmp = std::string(host_path) + ".tmp";
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = unsigned(w);
    img.height = unsigned(h);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, tmp.c_str(), 0, rgb.data(), w * 3, nullptr)) {
        std::remove(tmp.c_str());
        return -1;
    }
    if (std::rename(tmp.c_str(), host_path) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

int gui_save_screen()
{
    std::string path = gui_detail::map_path("/host/screen.png");
    int rc = gui_save_screen_to(path.c_str());
    if (rc == 0)
        zv_printf("GUI screen saved to %s\n", path.c_str());
    else
        zv_printf("GUI screen save to %s failed\n", path.c_str());
    return rc;
}
