// Log files in a temporary device root.
#include "RTOS/midware/zv_logfile.h"
#include "RTOS/midware/zv_syslog.h"
#include "support/temp_dev_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Exercises the log upkeep on real files under a temporary root: init_print2file opens a RAM file
// and one of two flash files, print2file grows the RAM file, and process_log2file then moves its
// content to flash, drops it or leaves it. The fixture's last hook reports g_idle, so a test picks
// the idle or the busy behaviour by setting that value before the upkeep runs. Results are read
// from the sizes on disk, the counters in log_info and the messages on stdout, which is captured
// before the first call.
std::atomic<int> g_idle{1};
int all_chn_idle()
{
    return g_idle.load();
}

class LogFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zv_syslog_set_hooks({nullptr, nullptr, nullptr, nullptr, nullptr, all_chn_idle});
        // The value is shared by the whole process and the busy test leaves it at -1, so it is set
        // again for every test.
        g_idle = 1;
    }
    void TearDown() override { zv_logfile_reset(); }
    fs::path file(const char *device_path) const { return root_.file(device_path); }
    void fill(const char *device_path, size_t bytes, char c) const
    {
        fs::create_directories(file(device_path).parent_path());
        std::ofstream(file(device_path), std::ios::binary) << std::string(bytes, c);
    }
    // Writes into the RAM file through the program's own path.
    void grow_ram(size_t bytes) const
    {
        // 99 characters and the newline make 100 bytes of text a call, hence the step of 100; an
        // amount in between is rounded up to a whole line.
        std::string chunk(99, 'r');
        for (size_t n = 0; n < bytes; n += 100)
            print2file("%s\n", chunk.c_str());
    }

    TempDevRoot root_{"zvlog"};
};

TEST_F(LogFiles, StartCreatesEmptyRamFileAndFlashFile)
{
    fill(temp_log_file_1, 10, 'o'); // left over from an earlier run
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_print2file(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(file(flash_log_file_1)));
    EXPECT_EQ(fs::file_size(file(temp_log_file_1)), 0u);
    EXPECT_NE(out.find("SYSLOG: use flash----------------------------------------index 1\n"),
              std::string::npos);
    EXPECT_NE(out.find("SYSLOG: use ram temp--------------------------------------------index 1, mode w+\n"),
              std::string::npos);
    EXPECT_EQ(log_info.curFlashNum, 1);
}

TEST_F(LogFiles, FullFirstFlashFileAtStartSelectsTheSecond)
{
    // One byte above ZV_LOG_FLASH_MAX makes the first file count as full.
    fill(flash_log_file_1, ZV_LOG_FLASH_MAX + 1, 'f');
    fill(flash_log_file_2, 7, 's');
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_print2file(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log_info.curFlashNum, 2);
    EXPECT_EQ(log_info.curFlashFileSize, 7u); // appended to, not truncated
}

TEST_F(LogFiles, IdleUpkeepMovesRamFileFromItsThreshold)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_print2file(), 0);
    // Rounding adds less than 100 bytes, so this text ends short of ZV_LOG_RAM_MOVE and the 300
    // bytes further down carry it over.
    grow_ram(ZV_LOG_RAM_MOVE - 200);
    process_log2file(); // below the threshold: stays
    EXPECT_EQ(fs::file_size(file(flash_log_file_1)), 0u);
    grow_ram(300);
    // Read before the upkeep, because a move sets curTempFileSize back to 0.
    uint32_t moved = log_info.curTempFileSize;
    process_log2file();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(file(flash_log_file_1)), moved);
    EXPECT_EQ(log_info.curFlashFileSize, moved);
    EXPECT_EQ(fs::file_size(file(temp_log_file_1)), 0u);
    EXPECT_EQ(log_info.curTempFileSize, 0u);
}

TEST_F(LogFiles, DuringACallRamFileStaysUntilItsLimitAndIsThenDropped)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_print2file(), 0);
    g_idle = -1;
    grow_ram(ZV_LOG_RAM_MOVE + 1000);
    process_log2file();
    EXPECT_GT(fs::file_size(file(temp_log_file_1)), ZV_LOG_RAM_MOVE);
    grow_ram(ZV_LOG_RAM_BUSY_MAX);
    process_log2file();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(file(temp_log_file_1)), 0u);
    EXPECT_EQ(fs::file_size(file(flash_log_file_1)), 0u); // nothing copied
    EXPECT_NE(out.find("SYSLOG: Clean up the ram file instead of writing to flash"), std::string::npos);
}

TEST_F(LogFiles, FullFlashFileIsSwappedForTheOtherTruncated)
{
    // Ten bytes of room keep file 1 selected at start. The first move may overshoot the limit; the
    // change to file 2 comes only with the next move.
    fill(flash_log_file_1, ZV_LOG_FLASH_MAX - 10, 'f');
    fill(flash_log_file_2, 500, 'o');
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_print2file(), 0);
    grow_ram(ZV_LOG_RAM_MOVE);
    process_log2file(); // file 1 goes past the limit
    EXPECT_GT(fs::file_size(file(flash_log_file_1)), ZV_LOG_FLASH_MAX);
    grow_ram(ZV_LOG_RAM_MOVE);
    uint32_t moved = log_info.curTempFileSize;
    process_log2file();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SYSLOG: Flash Flie 1--------------------->2\n"), std::string::npos);
    EXPECT_EQ(log_info.curFlashNum, 2);
    // The size equals the moved bytes alone, so the 500 old bytes were cut and not appended to.
    EXPECT_EQ(fs::file_size(file(flash_log_file_2)), moved);
}

TEST_F(LogFiles, UnopenableFlashFileFailsStartAndCopiesNothing)
{
    fs::create_directories(file(flash_log_file_1)); // a folder where the file should be
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_print2file(), -1);
    EXPECT_EQ(save_log2flash(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SYSLOG: Flash File is not writable...\n"), std::string::npos);
    process_log2file(); // no files at all: nothing to do, no crash
}

} // namespace
