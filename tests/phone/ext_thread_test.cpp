// The screen thread: kit start, board, window and message loop, and the
// fonts' fallback when the primary family has no file.
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "gui/gui_host.h"
#include "host/mount.h"
#include "phone/ext_screen.h"
#include "screen_fixture.h"

namespace
{

bool thread_named(const char *name)
{
    DIR *d = opendir("/proc/self/task");
    bool found = false;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        found = found || comm == name;
    }
    if (d)
        closedir(d);
    return found;
}

TEST_F(ScreenBoard, ScreenThreadStartsTheKitAndDrawsWithTheFallbackFont)
{
    GUI_CONFIG *cfg = gui_config();
    const GUI_CONFIG saved = *cfg;
    static const GUI_FAMILY_FILES families[] = {
        {"SZunifont", "/nonexistent/primary.ttf", nullptr},
        {"arial", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    };
    cfg->families = families;
    cfg->family_count = 2;
    ExtScreenResetForTest();
    host::mount_log_clear();
    SendMulticastFlag = 1;
    bool seen_name = false;
    std::thread screen([] { MiniGUIMain_Start(); });
    // The screen thread sets the window and the back DC before it draws
    // text; the trace's lock orders the reads here after those writes.
    auto drew_text = [] {
        for (auto &t : gui_trace_entries())
            if (t.kind == GUI_TRACE_TEXT)
                return true;
        return false;
    };
    for (int i = 0; i < 700 && !drew_text(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(hMainWnd, 0);
    EXPECT_NE(back_hdc, GUI_HDC_INVALID);
    seen_name = thread_named("ZV_GUI");
    gui_post_message(hMainWnd, MSG_CLOSE, 0, 0);
    screen.join();
    *cfg = saved;
    const std::string log = Take();
    EXPECT_TRUE(seen_name);
    const auto start = log.find("**********InitGUI start...!!!\n");
    EXPECT_NE(start, std::string::npos);
    EXPECT_LT(start, log.find("InitGUI Success!!!\n"));
    EXPECT_NE(log.find("=========InitExtBoard End========\n"), std::string::npos);
    EXPECT_NE(log.find("mkdir /tmp/zvfs\n"), std::string::npos);
    // The SD card is unmounted and mounted through the seam, never for real here.
    const auto mounts = host::mount_log();
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0], "umount " + root_->str() + "/tmp/sd");
    EXPECT_EQ(mounts[1], "mount /dev/mmcblk0p1 " + root_->str() + "/tmp/sd vfat 16");
    EXPECT_TRUE(std::filesystem::is_directory(root_->file("/tmp/sd")));
    EXPECT_NE(ExtBoard.NameFont, nullptr);
    bool fallback = false;
    for (auto &t : gui_trace_entries())
        if (t.kind == GUI_TRACE_TEXT && t.bytes == "1")
            fallback = t.font.rfind("arial", 0) == 0;
    EXPECT_TRUE(fallback);
    gui_destroy_font(ExtBoard.NameFont);
    gui_destroy_font(ExtBoard.ScreenSaverFont);
    ExtScreenResetForTest();
}

} // namespace
