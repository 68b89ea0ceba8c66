// The on-screen log as a ring: what a full log keeps, and four threads
// printing at once (this program also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "phone/ext_test.h"

namespace
{

std::string Log()
{
    // One byte more than the log can hold, so a full log still comes back whole; the count
    // LcdLogCopy returns then trims the string to what was really there.
    std::string s(LCD_LOG_SIZE + 1, '\0');
    s.resize(LcdLogCopy(s.data(), s.size()));
    return s;
}

class LcdLog : public ::testing::Test
{
  protected:
    void SetUp() override { LcdLogResetForTest(); }
    void TearDown() override { LcdLogResetForTest(); }
};

TEST_F(LcdLog, AFullLogKeepsExactlyItsLastMegabyte)
{
    std::string all;
    char line[256];
    for (int i = 0; all.size() < LCD_LOG_SIZE; ++i) {
        // Lengths run from 14 bytes (i % 200 = 0) to 213, which fits line[256], and the changing
        // length moves the point where the ring wraps within a line.
        std::snprintf(line, sizeof line, "line %07d %.*s\n", i, i % 200,
                      std::string(200, 'a' + i % 26).c_str());
        ModifyLCDLog(line);
        all += line;
    }
    // The log is already full here, so these ten lines of 8 bytes push out at least 80 of the
    // oldest bytes; what is kept may begin in the middle of a line.
    for (int i = 0; i < 10; ++i) {
        std::snprintf(line, sizeof line, "after %d\n", i);
        ModifyLCDLog(line);
        all += line;
    }
    const std::string kept = Log();
    ASSERT_EQ(kept.size(), LCD_LOG_SIZE);
    EXPECT_EQ(kept, all.substr(all.size() - LCD_LOG_SIZE));
    // Empty and missing texts add nothing.
    ModifyLCDLog("");
    ModifyLCDLog(nullptr);
    EXPECT_EQ(Log(), kept);
}

TEST_F(LcdLog, FourThreadsPrintingAtOnceLoseAndTearNoLine)
{
    // A line is 31 bytes, so 4 x 2000 of them make 248000 bytes. That stays below the log's
    // megabyte, so none may be dropped.
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> t;
    for (int n = 0; n < kThreads; ++n)
        t.emplace_back([n] {
            char line[64];
            for (int i = 0; i < kLines; ++i) {
                std::snprintf(line, sizeof line, "thread %d line %05d ----------\n", n, i);
                ModifyLCDLog(line);
            }
        });
    // The screen pages through the log meanwhile.
    for (int i = 0; i < 200; ++i) {
        SyslogPageUp();
        LcdLogPage(nullptr, nullptr);
    }
    for (auto &th : t)
        th.join();
    const std::string kept = Log();
    // Lines of different threads may mix freely, but each thread's own numbers must rise one by
    // one from 0; next[n] is the number due from thread n.
    std::vector<int> next(kThreads, 0);
    std::size_t at = 0;
    while (at < kept.size()) {
        const std::size_t end = kept.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        int n = -1, i = -1;
        ASSERT_EQ(std::sscanf(kept.c_str() + at, "thread %d line %d ----------\n", &n, &i), 2) << at;
        ASSERT_TRUE(n >= 0 && n < kThreads);
        EXPECT_EQ(i, next[n]++);
        at = end + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

} // namespace
