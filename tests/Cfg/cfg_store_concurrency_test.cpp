// The store against the outside: two writers at once, the global lock left
// free while the file is written, and saves killed at random moments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"
#include "support/cfg_two_writers.h"

namespace fs = std::filesystem;

namespace
{

class CfgStoreOutside : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cfgraceXXXXXX";
        root_ = mkdtemp(tmpl);
        host::set_root(root_);
        CfgStoreResetForTest();
        testing::internal::CaptureStdout();
        CfgProc();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        fs::remove_all(root_);
        host::set_root("");
        CfgStoreResetForTest();
    }
    std::string root_;
};

std::string FileText()
{
    std::ifstream in(host::path("/tmp/cfg.bin"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of key `key` in a stored text ("<absent>" when missing).
std::string ValueIn(const std::string &f, int key)
{
    std::string tag = "&P" + std::to_string(key) + "=";
    size_t at = f.find(tag);
    if (at == std::string::npos)
        return "<absent>";
    size_t v = at + tag.size();
    return f.substr(v, f.find('&', v) - v);
}

void Set(int key, const std::string &value)
{
    std::string t = "P" + std::to_string(key) + "=" + value;
    GetPostCfg(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
}

// Each thread owns one key; after each of its saves the file must hold its
// latest value, whatever the other thread saved in between.
TEST_F(CfgStoreOutside, TwoWritersNeverLoseALaterValue)
{
    constexpr int kRounds = 1000;
    std::atomic<int> lost{0};
    auto writer = [&](int key, bool request) {
        for (int i = 0; i < kRounds; ++i) {
            std::string v = "v" + std::to_string(i);
            int rc;
            if (request) {
                std::string t = "P" + std::to_string(key) + "=" + v;
                rc = CfgPostAndSave(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
            } else {
                CfgStoreGuard store; // a caller's own set and save
                Set(key, v);
                rc = SaveCfg2Flash(0);
            }
            CfgStoreGuard store; // no save writes while the file is read
            if (rc != 0 || ValueIn(FileText(), key) != v)
                ++lost;
        }
    };
    testing::internal::CaptureStdout(); // two lines per save
    std::thread a(writer, 3, false), b(writer, 47, true);
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, lost.load());
    std::string f = FileText();
    EXPECT_EQ("v999", ValueIn(f, 3));
    EXPECT_EQ("v999", ValueIn(f, 47));
    EXPECT_STREQ("v999", CfgBuffer.UserCallerName[0]);
    EXPECT_STREQ("v999", CfgBuffer.SIPServer[0]);
}

// The same key from two callers at once (a request, and a caller that sets
// and saves under its own guard): no stored file holds a mix of the two.
TEST_F(CfgStoreOutside, TwoWritersOfOneKeyNeverStoreAMix)
{
    CfgWriter request = [](const std::string &v) {
        std::string t = "P3=" + v;
        CfgPostAndSave(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
    };
    CfgWriter guarded = [](const std::string &v) {
        CfgStoreGuard store;
        Set(3, v);
        SaveCfg2Flash(0);
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, CfgTwoWriterStrays(request, guarded, 3, 1500));
    testing::internal::GetCapturedStdout();
}

// The key-default save shares the file buffer with every save: run side by
// side, every file written is whole.
TEST_F(CfgStoreOutside, KeyDefaultSaveAndSaveShareTheBuffer)
{
    constexpr int kRounds = 200;
    std::atomic<int> broken{0};
    auto check = [&] {
        CfgStoreGuard store;
        std::string f = FileText();
        size_t end = f.find('\0');
        if (f.size() != 16384u || f.compare(0, 9, "Flag=5678") != 0 || end == std::string::npos ||
            f.compare(end - 4, 4, "&end") != 0)
            ++broken;
    };
    testing::internal::CaptureStdout();
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            CfgStoreGuard store;
            Set(3, "v" + std::to_string(i));
            if (SaveCfg2Flash(0) != 0)
                ++broken; // the file did not read back as written
            check();
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            SaveProgKeyDefaut2Flash();
            check();
        }
    });
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, broken.load());
}

// A save whose caller holds the global lock (the screen bridge) meets a
// request that holds the store's lock and then needs the global lock for its
// own save: both finish.
TEST_F(CfgStoreOutside, SaveUnderTheGlobalLockMeetsARequest)
{
    std::atomic<int> step{0};
    std::atomic<int> done{0};
    std::thread request([&] {
        CfgStoreGuard store;
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the other waits for the store
        SaveCfg2Flash(0);
        ++done;
    });
    std::thread bridge([&] {
        while (step != 1)
            std::this_thread::yield();
        taskLock();
        step = 2;
        SaveCfg2Flash(0);
        bool still = taskLockOwned() == 1;
        taskUnlock();
        done += still ? 1 : 100;
    });
    for (int i = 0; i < 500 && done < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done < 2) {
        ADD_FAILURE() << "the two saves wait for each other";
        std::abort(); // the threads cannot be joined
    }
    request.join();
    bridge.join();
    EXPECT_EQ(2, done.load()); // the bridge holds the global lock again after its save
}

// The file is written with the global lock free, also when the caller held
// it (a process or the screen saves under it): a FIFO with a one-page buffer
// stands in for the temporary file, so the save blocks in its write while
// another thread takes the lock. The caller has the lock back afterwards.
TEST_F(CfgStoreOutside, GlobalLockIsFreeWhileTheFileIsWritten)
{
    for (int held : {0, 2}) {
        SCOPED_TRACE(held);
        std::string tmp = host::path("/tmp/cfg.bin") + ".new";
        ASSERT_EQ(0, mkfifo(tmp.c_str(), 0600));
        int fd = ::open(tmp.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
        std::atomic<bool> heldAfter{false};
        std::thread saver([&] {
            for (int i = 0; i < held; ++i)
                taskLock();
            SaveCfg2Flash(0);
            heldAfter = taskLockOwned() == 1;
            for (int i = 0; i < held; ++i)
                taskUnlock();
            heldAfter = heldAfter && (held == 0 || taskLockOwned() == 0);
        });
        auto within = [](auto done) {
            for (int i = 0; i < 500 && !done(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        // The save has filled the buffer: it waits inside its write.
        EXPECT_TRUE(within([&] {
            int n = 0;
            return ioctl(fd, FIONREAD, &n) == 0 && n >= 4096;
        }));
        std::atomic<bool> locked{false};
        std::thread locker([&] {
            taskLock();
            locked = true;
            taskUnlock();
        });
        EXPECT_TRUE(within([&] { return locked.load(); }));
        size_t drained = 0;
        within([&] {
            char buf[4096];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0)
                drained += static_cast<size_t>(r);
            return drained >= 16384;
        });
        ::close(fd);
        saver.join();
        locker.join();
        EXPECT_EQ(16384u, drained);
        EXPECT_EQ(held != 0, heldAfter.load());
        ::unlink(tmp.c_str());
    }
}

// A child saves in a loop and is killed at random moments: the file always
// loads whole and holds one save (two keys set together agree), and no save
// is lost behind an older one.
TEST_F(CfgStoreOutside, KilledSavesLeaveOneWholeSave)
{
    constexpr int kKills = 200;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    long last = -1;
    // The kill comes later while the children save nothing before it (a slow
    // or emulated machine starts the store more slowly).
    int base_us = 500;
    for (int k = 0; k < kKills; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            CfgProc();
            long n = std::atol(CfgBuffer.UserCallerName[0]);
            for (;;) {
                std::string v = std::to_string(++n);
                Set(3, v);
                Set(47, v);
                SaveCfg2Flash(0);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(base_us + delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        std::string f = FileText();
        ASSERT_EQ(16384u, f.size()) << "kill " << k;
        size_t end = f.find('\0');
        ASSERT_NE(std::string::npos, end);
        ASSERT_EQ(0, f.compare(0, 5, "Flag=")) << "kill " << k;
        ASSERT_EQ(0, f.compare(end - 4, 4, "&end")) << "kill " << k;
        std::string a = ValueIn(f, 3), b = ValueIn(f, 47);
        ASSERT_EQ(a, b) << "kill " << k;
        long n = a.empty() ? 0 : std::atol(a.c_str());
        ASSERT_GE(n, last) << "kill " << k;
        if (n <= 0 && base_us < 256000)
            base_us *= 2;
        last = n;
    }
    EXPECT_GT(last, 0); // the children did save
}

} // namespace
