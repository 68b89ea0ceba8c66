// The shared download buffer's reservation.
#include "RTOS/midware/img_buf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "support/log_capture.h"

namespace
{

class ImgBuf : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        FreeImgBuf();
        LogCapture::Clear();
    }
    void TearDown() override { FreeImgBuf(); }
};

TEST_F(ImgBuf, OneHolderAtATimeAndFreeOnlyWhenHeld)
{
    EXPECT_EQ(AllocImgBuf(), ImageBuffer);
    EXPECT_EQ(AllocImgBuf(), nullptr);
    FreeImgBuf();
    FreeImgBuf(); // not held: no second line
    EXPECT_EQ(AllocImgBuf(), ImageBuffer);
    EXPECT_EQ(LogCapture::Text(), "RTOS_Upgrade: ======================== Alloc ImgBuf\n"
                                  "RTOS_Upgrade: ======================== Alloc ImgBuf Fail!!!\n"
                                  "RTOS_Upgrade: ======================== Free ImgBuf\n"
                                  "RTOS_Upgrade: ======================== Alloc ImgBuf\n");
    EXPECT_EQ(sizeof ImageBuffer, 6291456u);
}

TEST_F(ImgBuf, RacingThreadsNeverHoldItTogether)
{
    zv_set_lcd_log_hook(nullptr);
    std::atomic<int> holders{0}, overlap{0}, taken{0};
    auto run = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (!AllocImgBuf())
                continue;
            if (holders.fetch_add(1) != 0)
                overlap.fetch_add(1);
            taken.fetch_add(1);
            holders.fetch_sub(1);
            FreeImgBuf();
        }
    };
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i)
        t.emplace_back(run);
    for (auto &th : t)
        th.join();
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_GT(taken.load(), 0);
}

} // namespace
