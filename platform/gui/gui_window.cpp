// The main window, its message queue and loop, the paint and window DCs.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "gui/gui_internal.h"

using namespace gui_detail;

namespace
{

constexpr GUI_HWND kMainWindow = 2;
// Limit for ordinary messages; gui_post_quit_message does not apply it, so a full queue can still
// be ended.
constexpr size_t kQueueMax = 1024;

// A default-built value means no window. After a destroy only alive is false, and the other fields
// keep their old values until the cleanup.
struct main_window {
    bool alive = false;
    GUI_WNDPROC proc = nullptr;
    GUI_RECT rc{};
    gui_pixel bk = 0;
};

// Kept for the life of the process: the event thread may still post while
// the program's statics are destroyed.
struct window_state {
    std::mutex lock;
    std::condition_variable cv;
    main_window win;
    std::deque<GUI_MSG> queue;
};
window_state &S()
{
    static window_state *s = new window_state;
    return *s;
}

// With the flag set, wParam is a pointer to a malloc block that belongs to the message.
void free_owned(const GUI_MSG &m)
{
    if (m.flags & GUI_MSGF_OWNS_WPARAM)
        std::free(reinterpret_cast<void *>(m.wParam));
}

// On -1 nothing was queued and ownership of wParam stays with the caller, who must free it if it
// is a heap block. A desktop handle is turned into the main window first.
int post(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam, unsigned flags)
{
    std::lock_guard<std::mutex> lk(S().lock);
    if (hwnd == GUI_HWND_DESKTOP)
        hwnd = kMainWindow;
    if (hwnd != kMainWindow || !S().win.alive || S().queue.size() >= kQueueMax)
        return -1;
    S().queue.push_back(GUI_MSG{hwnd, message, wParam, lParam, gui_tick_count(), flags});
    S().cv.notify_one();
    return 0;
}

} // namespace

GUI_HWND gui_create_main_window(const GUI_CREATE_INFO *info)
{
    if (!info || !info->proc || !screen())
        return 0;
    {
        std::lock_guard<std::mutex> lk(S().lock);
        if (S().win.alive)
            return 0;
        S().win.alive = true;
        S().win.proc = info->proc;
        S().win.rc = GUI_RECT{info->lx, info->ty, info->rx, info->by};
        S().win.bk = info->bk_color | 0xFF000000u;
    }
    // The lock is released before this call because the procedure may post messages, which takes
    // the same non-recursive lock. The window is already alive here, so such posts are accepted; a
    // nonzero answer takes the window back.
    if (info->proc(kMainWindow, MSG_CREATE, 0, reinterpret_cast<intptr_t>(info)) != 0) {
        std::lock_guard<std::mutex> lk(S().lock);
        S().win = main_window{};
        return 0;
    }
    return kMainWindow;
}

int gui_show_window(GUI_HWND hwnd, int)
{
    GUI_RECT rc;
    gui_pixel bk;
    {
        std::lock_guard<std::mutex> lk(S().lock);
        if (hwnd != kMainWindow || !S().win.alive)
            return -1;
        // Copied under the lock, so the fill below runs without holding it.
        rc = S().win.rc;
        bk = S().win.bk;
    }
    surface *s = screen();
    if (s && clip_to(rc, s->w, s->h)) {
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                s->px[size_t(y) * s->pitch + x] = bk;
        screen_changed(rc);
    }
    return post(hwnd, MSG_PAINT, 0, 0, 0);
}

int gui_destroy_main_window(GUI_HWND hwnd)
{
    std::lock_guard<std::mutex> lk(S().lock);
    if (hwnd != kMainWindow || !S().win.alive)
        return -1;
    // Queued messages stay: dispatch answers them with -1 but still frees their data. The message
    // loop runs on until a quit message arrives.
    S().win.alive = false;
    return 0;
}

void gui_post_quit_message(GUI_HWND hwnd)
{
    std::lock_guard<std::mutex> lk(S().lock);
    if (hwnd != kMainWindow && hwnd != GUI_HWND_DESKTOP)
        return;
    // Quit goes in even after destroy: it ends the loop of a closed window.
    S().queue.push_back(GUI_MSG{kMainWindow, MSG_QUIT, 0, 0, gui_tick_count(), 0});
    S().cv.notify_one();
}

void gui_main_window_thread_cleanup(GUI_HWND)
{
    std::deque<GUI_MSG> left;
    {
        std::lock_guard<std::mutex> lk(S().lock);
        // Swapping the queue out keeps the lock short and lets the owned blocks be freed outside
        // it.
        left.swap(S().queue);
        S().win = main_window{};
    }
    for (const GUI_MSG &m : left)
        free_owned(m);
}

int gui_get_message(GUI_MSG *msg, GUI_HWND)
{
    std::unique_lock<std::mutex> lk(S().lock);
    // Waits without a timeout. A quit message gives 0, which ends a loop of the form while
    // (gui_get_message(...)); ownership of any wParam block passes to *msg, and
    // gui_dispatch_message frees it.
    S().cv.wait(lk, [] { return !S().queue.empty(); });
    *msg = S().queue.front();
    S().queue.pop_front();
    return msg->message == MSG_QUIT ? 0 : 1;
}

int gui_translate_message(GUI_MSG *)
{
    return 0;
}

int gui_dispatch_message(GUI_MSG *msg)
{
    if (!msg)
        return -1;
    GUI_WNDPROC proc;
    {
        std::lock_guard<std::mutex> lk(S().lock);
        proc = (msg->hwnd == kMainWindow && S().win.alive) ? S().win.proc : nullptr;
    }
    int rc = proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : -1;
    // The data copy of a low-level event lives as long as its handling.
    free_owned(*msg);
    // Without the flag, dispatching the same message again cannot free the block twice.
    msg->flags &= ~GUI_MSGF_OWNS_WPARAM;
    return rc;
}

int gui_post_message(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam)
{
    return post(hwnd, message, wParam, lParam, 0);
}

// Runs the procedure directly on the caller's thread, ahead of anything queued. Unlike a post, it
// does not accept the desktop handle.
int gui_send_message(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam)
{
    GUI_WNDPROC proc;
    {
        std::lock_guard<std::mutex> lk(S().lock);
        proc = (hwnd == kMainWindow && S().win.alive) ? S().win.proc : nullptr;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : -1;
}

int gui_default_main_win_proc(GUI_HWND, int, uintptr_t, intptr_t)
{
    return 0;
}

void gui_parse_lw_event(const GUI_LW_EVENT *ev)
{
    if (!ev)
        return;
    if (ev->type == 1) {
        // The scancode field carries a heap pointer. A queued message takes it over; if the post
        // is refused, it is freed here.
        if (post(GUI_HWND_DESKTOP, ev->key.event, ev->key.scancode, intptr_t(ev->key.status),
                 GUI_MSGF_OWNS_WPARAM) != 0)
            std::free(reinterpret_cast<void *>(ev->key.scancode));
    } else if (ev->type == 0) {
        post(GUI_HWND_DESKTOP, MSG_TIMEOUT, uintptr_t(ev->count), 0, 0);
    }
}

GUI_HDC gui_begin_paint(GUI_HWND hwnd)
{
    return hwnd == kMainWindow ? dc_new_screen() : GUI_HDC_INVALID;
}

void gui_end_paint(GUI_HWND, GUI_HDC hdc)
{
    gui_release_dc(hdc);
}

GUI_HDC gui_get_dc(GUI_HWND hwnd)
{
    return (hwnd == kMainWindow || hwnd == GUI_HWND_DESKTOP) ? dc_new_screen() : GUI_HDC_INVALID;
}

GUI_HDC gui_get_client_dc(GUI_HWND hwnd)
{
    return gui_get_dc(hwnd);
}
