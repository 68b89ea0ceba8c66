// Host only: the screen as a person sees the mounted panel, saved as a PNG on
// SIGUSR1 by the event thread (the handler only sets a flag).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "RTOS/midware/zv_log.h"
#include "gui/gui_host.h"
#include "gui/gui_internal.h"

namespace {

std::atomic<bool> g_save_wanted{false};
struct sigaction g_old_usr1;
bool g_handler_set = false;

[[maybe_unused]] void on_usr1(int)
{
    g_save_wanted.store(true);
}

} // namespace

namespace gui_detail {

void host_start()
{
#ifndef VOIP_PLATFORM_DEVICE
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_handler_set = sigaction(SIGUSR1, &sa, &g_old_usr1) == 0;
#endif
}

void host_stop()
{
    if (g_handler_set)
        sigaction(SIGUSR1, &g_old_usr1, nullptr);
    g_handler_set = false;
}

void host_poll()
{
    if (g_save_wanted.exchange(false))
        gui_save_screen();
}

} // namespace gui_detail

void gui_request_screen_save()
{
    g_save_wanted.store(true);
}

int gui_save_screen_to(const char *host_path)
{
    const gui_detail::surface *s = gui_detail::screen();
    if (!s || !host_path)
        return -1;
    const int w = s->w, h = s->h;
    // The panel hangs upside down: its pixel (x, y) is frame-buffer pixel
    // (w - 1 - x, h - 1 - y), which is the upright back-buffer pixel (x, y).
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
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
