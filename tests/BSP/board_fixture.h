// A fresh device root with the board's nodes, the board layer closed, and
// the program's log captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"
#include "host/paths.h"
#include "support/temp_dev_root.h"

namespace board_test
{

inline std::mutex g_out_lock;
inline std::string g_out;

inline void capture(const char *text)
{
    std::lock_guard<std::mutex> g(g_out_lock);
    g_out += text;
}

} // namespace board_test

class BoardTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dev_root_ = std::make_unique<TempDevRoot>("zvb", std::initializer_list<const char *>{"dev"});
        root_ = dev_root_->path();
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
        dev_root_.reset();
    }

    // Creates a node of <root>/dev with its text.
    void node(const char *name, const char *text = "") { std::ofstream(root_ / "dev" / name) << text; }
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

    std::unique_ptr<TempDevRoot> dev_root_;
    std::filesystem::path root_;
};
