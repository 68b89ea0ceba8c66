// A fresh device root with the key board and the LCD controller's I2C node,
// the board record and flash tables cleared, and the program's log captured.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"
#include "phone/ext_board.h"
#include "support/temp_dev_root.h"

namespace screen_test
{
inline std::mutex g_lock;
inline std::string g_out;
inline void capture(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_out += text;
}
} // namespace screen_test

class ScreenBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>("zvs", std::initializer_list<const char *>{"dev", "tmp"});
        host::board_reset();
        BoardKeysResetForTest();
        ExtBoardResetForTest();
        write("/dev/expand", "");
        write("/dev/i2c-1", "");
        ASSERT_EQ(init_keypad(), 0);
        host::board_log_clear();
        zv_set_lcd_log_hook(screen_test::capture);
        Take();
    }
    void TearDown() override
    {
        zv_set_lcd_log_hook(nullptr);
        ExtBoardResetForTest();
        BoardKeysResetForTest();
        host::board_reset();
        root_.reset();
    }
    void write(const std::string &device_path, const std::string &text)
    {
        std::filesystem::create_directories(root_->file(device_path).parent_path());
        std::ofstream(root_->file(device_path), std::ios::binary) << text;
    }
    static std::string Take()
    {
        std::lock_guard<std::mutex> g(screen_test::g_lock);
        return std::exchange(screen_test::g_out, {});
    }
    static std::vector<std::string> Leds()
    {
        auto l = host::board_log(host::BoardLog::Leds);
        host::board_log_clear();
        return l;
    }

    std::unique_ptr<TempDevRoot> root_;
};
