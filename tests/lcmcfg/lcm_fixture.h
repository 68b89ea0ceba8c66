// The bridge with a fresh ring and tables in a fresh device root, the log
// captured, and the ring read as the kit's event thread reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/log/zv_log.h"
#include "lcmcfg/lcm_bridge.h"
#include "phone/lcm_tables.h"
#include "support/temp_dev_root.h"

namespace lcm_test
{
inline std::mutex g_lock;
inline std::string g_out;
inline void capture(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_out += text;
}
} // namespace lcm_test

// One GUI message as taken from the ring: its number and a copy of its data.
struct Taken {
    int event;
    bool has_data;
    std::vector<unsigned char> data; // the first `peek` bytes (at most its length)
};

class BridgeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>("zvl", std::initializer_list<const char *>{"tmp"});
        LcmResetForTest();
        CfgStoreResetForTest();
        BoardRebootResetForTest();
        zv_set_lcd_log_hook(lcm_test::capture);
        Log();
    }
    void TearDown() override
    {
        zv_set_lcd_log_hook(nullptr);
        Drain();
        LcmResetForTest();
        BoardRebootResetForTest();
        CfgStoreResetForTest();
        root_.reset();
    }
    static std::string Log()
    {
        std::lock_guard<std::mutex> g(lcm_test::g_lock);
        return std::exchange(lcm_test::g_out, {});
    }
    // Takes everything queued; each copy is read up to peek bytes and freed.
    static std::vector<Taken> Drain(std::size_t peek = 0)
    {
        std::vector<Taken> out;
        int event;
        void *data;
        for (int guard = 0; guard < 1000; ++guard) {
            const std::size_t len = static_cast<std::size_t>(getmsgptr.load()->msg.len);
            if (getdmlcdmsg(&event, &data) == 0) {
                if (getmsgptr.load() == setmsgptr.load() && getmsgptr.load()->usedflag.load() == 0)
                    break;
                continue;
            }
            Taken t{event, data != nullptr, {}};
            if (data != nullptr) {
                auto *p = static_cast<unsigned char *>(data);
                t.data.assign(p, p + (peek < len ? peek : len));
                std::free(data);
            }
            out.push_back(std::move(t));
        }
        return out;
    }

    std::unique_ptr<TempDevRoot> root_;
};
