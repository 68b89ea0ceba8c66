// A fresh device root with the board's nodes, the board layer closed, and
// the program's log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "RTOS/midware/zv_log.h"
#include "host/board_dev.h"
#include "host/paths.h"

namespace board_test {

inline std::mutex g_out_lock;
inline std::string g_out;

inline void capture(const char *text)
{
    std::lock_guard<std::mutex> g(g_out_lock);
    g_out += text;
}

}  // namespace board_test

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zvbXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ / "dev");
        host::set_root(root_.string());
        host::board_reset();
        BoardKeysResetForTest();
        BoardAudioResetForTest();
        BoardRebootResetForTest();
        gBoardHooks = BoardHooks{};
        zv_set_lcd_log_hook(board_test::capture);
        clear_out();
    }
    void TearDown() override
    {
        zv_set_lcd_log_hook(nullptr);
        BoardKeysResetForTest();
        BoardAudioResetForTest();
        gBoardHooks = BoardHooks{};
        host::board_reset();
        host::set_root("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Creates a node of <root>/dev with its text.
    void node(const char *name, const char *text = "")
    {
        std::ofstream(root_ / "dev" / name) << text;
    }
    std::string out()
    {
        std::lock_guard<std::mutex> g(board_test::g_out_lock);
        return board_test::g_out;
    }
    void clear_out()
    {
        std::lock_guard<std::mutex> g(board_test::g_out_lock);
        board_test::g_out.clear();
    }
    static std::vector<std::string> log(host::BoardLog which) { return host::board_log(which); }

    std::filesystem::path root_;
};
