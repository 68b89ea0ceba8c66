// The shared download buffer's reservation.
#include "RTOS/midware/img_buf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "support/log_capture.h"

namespace
{

// Checks that AllocImgBuf gives ImageBuffer to one holder at a time and that FreeImgBuf releases
// both the reservation and the memory behind it. The reservation is process-wide, so SetUp and
// TearDown free it around each test; two of the tests end while still holding it. SetUp clears the
// log after freeing, since the first test compares the whole log text.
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
    // Takes the log hook out before the threads start, as they make 8,000 attempts between them.
    zv_set_lcd_log_hook(nullptr);
    std::atomic<int> holders{0}, overlap{0}, taken{0};
    auto run = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (!AllocImgBuf())
                continue;
            // fetch_add returns the count before the addition: 0 for a sole holder, 1 or more if
            // another thread is inside too.
            if (holders.fetch_add(1) != 0)
                overlap.fetch_add(1);
            taken.fetch_add(1);
            // The count must drop before the buffer is freed. The other way round, the next holder
            // could still find 1 and be counted as an overlap.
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
    // Without a single successful reservation, the zero overlap would prove nothing.
    EXPECT_GT(taken.load(), 0);
}

// Resident pages of [p, p + len), p page-aligned.
std::size_t Resident(void *p, std::size_t len)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> v((len + page - 1) / page);
    if (mincore(p, len, v.data()) != 0)
        return static_cast<std::size_t>(-1);
    std::size_t n = 0;
    for (unsigned char c : v)
        n += c & 1;
    return n;
}

// A download's pages go back to the kernel when the buffer is freed, and the
// next holder gets a buffer that works (read as zeros, written as before).
TEST_F(ImgBuf, FreeHandsBackTheTouchedPagesAndTheBufferStillWorks)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // mincore refuses an address that isn't on a page boundary.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(ImageBuffer) % page, 0u);
    // An emulator (qemu-user) may accept the advice and keep the pages.
    void *probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    // An anonymous page becomes resident when it is first touched; volatile keeps the compiler
    // from dropping the write.
    static_cast<volatile char *>(probe)[0] = 1;
    madvise(probe, page, MADV_DONTNEED);
    const bool dropped = Resident(probe, page) == 0;
    munmap(probe, page);
    if (!dropped)
        GTEST_SKIP() << "this system keeps advised pages";
    const std::size_t span = 64 * page;
    std::uint8_t *buf = AllocImgBuf();
    ASSERT_EQ(buf, ImageBuffer);
    std::memset(buf, 0x5a, span);
    // Touches the last page as well, so the check after the free covers the far end of the buffer.
    buf[IMAGE_BUFFER_SIZE - 1] = 0x5a;
    ASSERT_EQ(Resident(buf, span), span / page);
    FreeImgBuf();
    EXPECT_EQ(Resident(buf, span), 0u);
    EXPECT_EQ(Resident(buf + IMAGE_BUFFER_SIZE - page, page), 0u);

    buf = AllocImgBuf();
    ASSERT_EQ(buf, ImageBuffer);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[span - 1], 0);
    // The six bytes straddle the first page boundary, "ima" before it and "ge" with the terminator
    // after it, so two returned pages are written again.
    std::memcpy(buf + page - 3, "image", 6);
    EXPECT_STREQ(reinterpret_cast<const char *>(buf + page - 3), "image");
}

} // namespace
