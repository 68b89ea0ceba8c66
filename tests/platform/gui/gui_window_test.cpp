// The main window, its message loop, the event thread with its low-level
// event source, and the screen save on SIGUSR1.
#include "gui_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace
{

std::mutex g_lock;
std::vector<GUI_MSG> g_seen;
std::vector<std::string> g_data;
bool g_painted_before_create = false;

int recording_proc(GUI_HWND hwnd, int message, uintptr_t w, intptr_t l)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_seen.push_back(GUI_MSG{hwnd, message, w, l, 0, 0});
    if (message >= 2000 && w)
        g_data.emplace_back(reinterpret_cast<const char *>(w));
    if (message == MSG_PAINT && g_seen.front().message != MSG_CREATE)
        g_painted_before_create = true;
    return gui_default_main_win_proc(hwnd, message, w, l);
}

GUI_CREATE_INFO module_window()
{
    GUI_CREATE_INFO ci{};
    ci.style = GUI_WS_VISIBLE | GUI_WS_SYSMENU;
    ci.caption = "";
    ci.hosting = GUI_HWND_DESKTOP;
    ci.proc = recording_proc;
    ci.lx = 0, ci.ty = 0, ci.rx = 540, ci.by = 960;
    ci.bk_color = rgb(192, 192, 192);
    return ci;
}

// Runs the loop until the window procedure saw `count` messages or 5 s pass.
void pump(size_t count)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lk(g_lock);
            if (g_seen.size() >= count)
                return;
        }
        gui_post_message(GUI_HWND_DESKTOP, 9999, 0, 0); // wakes the loop
        GUI_MSG m;
        if (!gui_get_message(&m, 0))
            return;
        gui_translate_message(&m);
        if (m.message != 9999)
            gui_dispatch_message(&m);
    }
}

class GuiWindow : public GuiKit
{
  protected:
    void SetUp() override
    {
        GuiKit::SetUp();
        std::lock_guard<std::mutex> lk(g_lock);
        g_seen.clear();
        g_data.clear();
        g_painted_before_create = false;
    }
};

} // namespace

TEST_F(GuiWindow, CreateThenShowPaintsTheBackgroundAndOnePaint)
{
    GUI_CREATE_INFO ci = module_window();
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].message, MSG_CREATE);
    }
    EXPECT_EQ(gui_create_main_window(&ci), 0); // only one main window
    ASSERT_EQ(gui_show_window(w, GUI_SW_SHOWNORMAL), 0);
    const uint32_t *fb = gui_framebuffer();
    for (size_t i : {size_t(0), size_t(540 * 480 + 270), size_t(540 * 960 - 1)})
        EXPECT_EQ(fb[i], rgb(192, 192, 192));
    gui_post_quit_message(w);
    GUI_MSG m;
    int paints = 0;
    while (gui_get_message(&m, w)) {
        gui_dispatch_message(&m);
        paints += m.message == MSG_PAINT;
    }
    EXPECT_EQ(paints, 1);
    EXPECT_FALSE(g_painted_before_create);
    gui_destroy_main_window(w);
    gui_main_window_thread_cleanup(w);
}

TEST_F(GuiWindow, MessagesPostedFromAnotherThreadArriveInOrder)
{
    GUI_CREATE_INFO ci = module_window();
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    std::thread poster([w] {
        for (int i = 0; i < 200; ++i)
            while (gui_post_message(w, 3000 + i, 0, i) != 0)
                std::this_thread::yield();
        gui_post_quit_message(w);
    });
    GUI_MSG m;
    std::vector<int> got;
    const auto me = std::this_thread::get_id();
    while (gui_get_message(&m, w)) {
        gui_dispatch_message(&m);
        EXPECT_EQ(std::this_thread::get_id(), me);
    }
    poster.join();
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto &s : g_seen)
        if (s.message >= 3000)
            got.push_back(s.message - 3000);
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(got[size_t(i)], i);
    gui_destroy_main_window(w);
    gui_main_window_thread_cleanup(w);
}

namespace
{
std::atomic<int> g_polls{0};
std::atomic<int> g_given{0};
constexpr int kEvents = 5;

// Gives one event with a C-allocated copy every other poll, then a timeout.
// An empty poll with more to come wakes the loop again, as a source does
// when it fills a slot.
int test_source(GUI_LW_EVENT *ev)
{
    int p = g_polls++;
    if (g_given >= kEvents + 1)
        return 0;
    if (p % 2 == 1) {
        gui_lw_event_wake();
        return 0;
    }
    int n = g_given++;
    if (n == kEvents) {
        ev->type = 0;
        ev->count = 42;
        return 1;
    }
    char *data = static_cast<char *>(std::malloc(16));
    std::snprintf(data, 16, "event %d", n);
    ev->type = 1;
    ev->key.event = 2085 + n;
    ev->key.scancode = reinterpret_cast<uintptr_t>(data);
    return 1;
}
} // namespace

TEST_F(GuiWindow, LowLevelEventsArriveAsMessagesAndTheirDataIsFreed)
{
    GUI_CREATE_INFO ci = module_window();
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    g_polls = 0;
    g_given = 0;
    gui_set_lw_event_source(test_source);
    gui_lw_event_wake(); // the source has something now
    pump(1 + kEvents + 1);
    gui_set_lw_event_source(nullptr);
    std::lock_guard<std::mutex> lk(g_lock);
    ASSERT_EQ(g_seen.size(), size_t(1 + kEvents + 1));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(g_seen[size_t(1 + i)].message, 2085 + i);
        EXPECT_EQ(g_data[size_t(i)], "event " + std::to_string(i));
    }
    EXPECT_EQ(g_seen.back().message, MSG_TIMEOUT);
    EXPECT_EQ(g_seen.back().wParam, 42u);
    // Each poll asked once and took at most one event.
    EXPECT_GE(g_polls.load(), 2 * kEvents + 1);
    gui_destroy_main_window(w);
    gui_main_window_thread_cleanup(w);
}

TEST_F(GuiWindow, EventDataLeftInTheQueueIsFreedAtCleanup)
{
    GUI_CREATE_INFO ci = module_window();
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    GUI_LW_EVENT ev{};
    ev.type = 1;
    ev.key.event = 2499;
    ev.key.scancode = reinterpret_cast<uintptr_t>(std::malloc(8));
    gui_parse_lw_event(&ev);
    gui_destroy_main_window(w);
    // No window now: the parser frees what it cannot deliver.
    ev.key.scancode = reinterpret_cast<uintptr_t>(std::malloc(8));
    gui_parse_lw_event(&ev);
    gui_main_window_thread_cleanup(w);
}

TEST_F(GuiWindow, Sigusr1SavesTheScreenAsThePanelShowsIt)
{
    GUI_CREATE_INFO ci = module_window();
    GUI_HWND w = gui_create_main_window(&ci);
    ASSERT_NE(w, 0);
    gui_show_window(w, GUI_SW_SHOWNORMAL);
    GUI_HDC back = gui_create_memory_dc(screen, 540, 960);
    gui_set_brush_color(back, rgb(192, 192, 192));
    gui_fill_box(back, 0, 0, 540, 960);
    gui_set_brush_color(back, rgb(255, 0, 0));
    gui_fill_box(back, 10, 10, 1, 1);
    GUI_BITMAP all;
    ASSERT_EQ(gui_get_bitmap_from_dc(back, 0, 0, 540, 960, &all), 0);
    GUI_HDC win = gui_get_client_dc(w);
    gui_pivot_bitmap(win, &all, 0, 0, 540, 960, 11520);
    gui_release_dc(win);
    gui_unload_bitmap(&all);
    gui_delete_memory_dc(back);

    const std::string file = dev_file("/host/screen.png");
    ASSERT_EQ(raise(SIGUSR1), 0);
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    GUI_BITMAP shot;
    ASSERT_EQ(gui_load_bitmap_file(&shot, "/host/screen.png"), 0);
    EXPECT_EQ(shot.width, 540);
    EXPECT_EQ(shot.height, 960);
    EXPECT_EQ(shot.bits[10 * 540 + 10], rgb(255, 0, 0));
    EXPECT_EQ(shot.bits[10 * 540 + 11], rgb(192, 192, 192));
    EXPECT_EQ(shot.bits[949 * 540 + 529], rgb(192, 192, 192));
    gui_unload_bitmap(&shot);
    gui_destroy_main_window(w);
    gui_main_window_thread_cleanup(w);
}

TEST_F(GuiKit, SavedScreenIsNeverHalfDrawn)
{
    // The screen thread repaints the whole screen in one colour after the
    // other while saves are taken: each picture holds one colour only.
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        const gui_pixel colours[] = {rgb(255, 0, 0), rgb(0, 0, 255)};
        for (int i = 0; !stop; ++i) {
            gui_set_brush_color(screen, colours[i & 1]);
            gui_fill_box(screen, 0, 0, 540, 960);
        }
    });
    const std::string file = dev_file("/host/shot.png");
    int torn = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(gui_save_screen_to(file.c_str()), 0);
        GUI_BITMAP shot;
        ASSERT_EQ(gui_load_bitmap_file(&shot, "/host/shot.png"), 0);
        const uint32_t first = shot.bits[0];
        for (int p = 0; p < shot.width * shot.height; ++p)
            if (shot.bits[p] != first) {
                ++torn;
                break;
            }
        gui_unload_bitmap(&shot);
    }
    stop = true;
    painter.join();
    EXPECT_EQ(torn, 0);
}

TEST(GuiScreenSave, WithoutScreenOrFolderSavesBlackAndMakesTheFolder)
{
    TempDevRoot root("guis");
    ASSERT_FALSE(std::filesystem::exists(root.file("/host")));
    ASSERT_EQ(gui_save_screen(), 0);
    GUI_BITMAP shot;
    ASSERT_EQ(gui_load_bitmap_file(&shot, "/host/screen.png"), 0);
    EXPECT_EQ(shot.width, 540);
    EXPECT_EQ(shot.height, 960);
    EXPECT_EQ(shot.bits[0], rgb(0, 0, 0));
    EXPECT_EQ(shot.bits[540 * 960 - 1], rgb(0, 0, 0));
    gui_unload_bitmap(&shot);
}
