// Stored files, heads and flash writers.
#include "BSP/bsp_files.h"
#include "BSP/bsp_mount.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "BSP/codec.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/shell.h"
#include "iNet/client/client.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace
{

// Fixture for the stored-file tests: device paths resolve under a private root, log lines are
// captured, and the wait hook returns at once while recording what was asked. Tests place files
// with write(), call the function under test, then check its result, the log and the files left
// behind. SetUp and TearDown both reset the client, so no connection state passes from one test to
// the next.
class BspFiles : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        LogCapture::Clear();
        waits_ = 0;
        // Without this hook a copy that never completes would really sleep through its waits. The
        // lambda captures nothing, so it can reach only the static members.
        gBspFilesHooks.WaitSeconds = [](unsigned s) {
            ++waits_;
            last_wait_ = s;
        };
        client_reset();
    }
    void TearDown() override
    {
        client_reset();
        // The hook table is global and outlives the fixture. Of its entries only this one is
        // cleared here; a test that sets another must clear it itself.
        gBspFilesHooks.WaitSeconds = nullptr;
    }
    // Parent folders are created first, so a test may write below /tmp/sd although the root starts
    // with /tmp alone.
    void write(const char *device_path, const std::string &text)
    {
        fs::create_directories(root_.file(device_path).parent_path());
        std::ofstream(root_.file(device_path), std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    std::string read(const char *device_path)
    {
        std::ifstream in(root_.file(device_path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TempDevRoot root_{"zbf", {"/tmp", "/zvcfg", "/zvfs", "/etc_ro"}};
    // Zeroed for each test by SetUp. last_wait_ is not, so it means something only after a wait in
    // the same test.
    static inline int waits_ = 0;
    static inline unsigned last_wait_ = 0;
};

TEST_F(BspFiles, HeadsOfStoredFiles)
{
    char buf[600];
    for (int kind : {4, 7, 18}) {
        EXPECT_EQ(GetMTDFileHead(buf, kind, 512), -1);
        EXPECT_TRUE(LogCapture::Has("Bad type Num " + std::to_string(kind) + "\n"));
    }
    EXPECT_EQ(GetMTDFileHead(buf, 2, 512), -1);
    EXPECT_TRUE(LogCapture::Has("No such file boot head!\n"));
    write("/zvfs/head_voip", std::string(100, 'v'));
    // A short file is no failure to the caller: the result is the 100 bytes really read, and only
    // the log tells that 512 were asked for.
    EXPECT_EQ(GetMTDFileHead(buf, 6, 512), 100);
    EXPECT_TRUE(
        LogCapture::Has("Image_1 (Head)Read Fail with Read len 100(real ) != 512 (need write) !!!\n"));
    write("/tmp/sd/head_imge", std::string(600, 'i'));
    // The file holds 600 bytes, but the read stops at the requested 512.
    EXPECT_EQ(GetMTDFileHead(buf, 3, 512), 512);
    EXPECT_TRUE(LogCapture::Has("Image_1 Read Head: len = 512 \n"));
}

TEST_F(BspFiles, RingFiles)
{
    char buf[512];
    write("/etc_ro/ring3.bin", "three");
    write("/zvfs/ring4.bin", "four");
    write("/etc_ro/ring4.bin", "wrong place");
    // Ring 3 comes from /etc_ro and ring 4 from /zvfs. The decoy ring4.bin in /etc_ro would give
    // 11 bytes if the wrong folder were used.
    EXPECT_EQ(GetRingFileAddr(buf, 3, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "three");
    EXPECT_EQ(GetRingFileHeader(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "four");
    // Two different misses: ring 5, which has no file here, gives 0, while number 9 gives -1.
    EXPECT_EQ(GetRingFileHeader(buf, 5), 0);
    EXPECT_EQ(GetRingFileHeader(buf, 9), -1);
}

TEST_F(BspFiles, ReadBackCheckOfAStoredImage)
{
    char buf[16384] = {};
    std::string head(512, '\0');
    // Bytes 2 and 3 hold the length in 16-bit words, high byte first: 0x13FF is 5,119 words,
    // doubled to 10,238 bytes, the 0x27fe in the log.
    head[2] = 0x13;
    head[3] = static_cast<char>(0xFF); // 5,119 words: 10,238 bytes
    write("/zvcfg/boot_head.bin", head);
    EXPECT_EQ(CheckVersionFromFlash(0, buf), -1);
    EXPECT_TRUE(LogCapture::Has("######### illegal file length 0x27fe !!!\n"));
    EXPECT_EQ(CheckVersionFromFlash(5, buf), -1);
    EXPECT_TRUE(LogCapture::Has("Check_Version_Flash Got Nonrecognition Type :5\n"));
    EXPECT_EQ(CheckVersionFromFlash(17, buf), -1);
    EXPECT_TRUE(LogCapture::Has(
        "Check_Version_Flash Open File Header Fail, Maybe Image_2 Header does not exist...\n"));
    // 0x1400 is 5,120 words, or 10,240 bytes. This length passes the check, so the next call gets
    // as far as the missing image body.
    head[2] = 0x14;
    head[3] = 0x00; // 10,240 bytes
    write("/tmp/sd/head_imge", head);
    EXPECT_EQ(CheckVersionFromFlash(1, buf), -1);
    EXPECT_TRUE(LogCapture::Has("Check_Version_Flash read Image_1 flash file fail\n"));
    // The boot check reads back what the boot writer saved, not the card's
    // stored boot head (kind 2), which names the boot loader on the card.
    ASSERT_EQ(WriteImgFileHead(head.data(), 512, 2), 0);
    write("/tmp/sd/head_boot", std::string(512, '\0'));
    EXPECT_EQ(CheckVersionFromFlash(0, buf), -1); // no image check wired
    EXPECT_TRUE(LogCapture::Has("Check_Version_Flash check boot fail\n"));
    // Accepts only 10,240 bytes, which proves that the length handed to the check is the one
    // worked out from the head.
    gBspFilesHooks.CheckImage = [](std::uint8_t *, unsigned len) { return len == 10240 ? 0 : -1; };
    EXPECT_EQ(CheckVersionFromFlash(0, buf), 0);
    gBspFilesHooks.CheckImage = nullptr;
    EXPECT_TRUE(LogCapture::Has("Check_Version_Flash check boot OK\n"));
    // The head stays at the front of the caller's buffer after a successful check.
    EXPECT_EQ(std::string(buf, 512), head);
    fs::remove(root_.file("/zvcfg/boot_head.bin"));
    EXPECT_EQ(CheckVersionFromFlash(0, buf), -1);
    EXPECT_TRUE(
        LogCapture::Has("Check_Version_Flash Open File Header Fail, Maybe boot Header does not exist...\n"));
}

TEST_F(BspFiles, CopyIntoFlashWaitsByTheSizeAndGivesUp)
{
    write("/tmp/voip_t", std::string(1000, 'x'));
    // A missing source fails before the first wait.
    EXPECT_EQ(cp_file2flash("/tmp/missing", "/zvfs/voip_t", 1000), -1);
    EXPECT_EQ(waits_, 0);
    // Never copied: ten waits, then -1 with the source kept.
    EXPECT_EQ(cp_file2flash("/tmp/voip_t", "/zvfs/voip_t", 6291456), -1);
    // The wait length follows from the requested 6,291,456 bytes, not from the 1,000 in the source
    // file; ten waits of 14 seconds would otherwise take 140 seconds.
    EXPECT_EQ(waits_, 10);
    EXPECT_EQ(last_wait_, 14u);
    EXPECT_TRUE(LogCapture::Has("=====Ready wait  14 sec \n"));
    EXPECT_TRUE(fs::exists(root_.file("/tmp/voip_t")));
    // Larger than asked: the destination goes.
    write("/zvfs/voip_t", std::string(1001, 'x'));
    EXPECT_EQ(cp_file2flash("/tmp/voip_t", "/zvfs/voip_t", 1000), -1);
    EXPECT_TRUE(LogCapture::Has("------Error   /zvfs/voip_t  \n"));
    // A destination of 1,001 bytes against 1,000 requested is removed, while the source stays for
    // another try.
    EXPECT_FALSE(fs::exists(root_.file("/zvfs/voip_t")));
    EXPECT_TRUE(fs::exists(root_.file("/tmp/voip_t")));
}

TEST_F(BspFiles, CopyIntoFlashByTheStandInDaemon)
{
    fs::path daemon =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fake_deamon";
    if (!fs::exists(daemon))
        GTEST_SKIP() << "tools/fake_deamon not built";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string r = root_.str();
        execl(daemon.c_str(), "fake_deamon", "--root", r.c_str(), "--max-seconds", "20", (char *)nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and buffered output that
        // the child inherited from the test process.
        _exit(127);
    }
    // Up to two seconds (200 times 10 ms) for the daemon to create its node; the client is started
    // only after that.
    for (int i = 0; i < 200 && !fs::exists(root_.file("/tmp/deamon")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(client_main(), 0);
    // Here another process does the copying, so the hook must let real time pass; 100 ms stands
    // for each 14-second wait.
    gBspFilesHooks.WaitSeconds = [](unsigned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    write("/tmp/voip_t", std::string(6291456, 'x'));
    EXPECT_EQ(cp_file2flash("/tmp/voip_t", "/zvfs/voip_t", 6291456), 0);
    EXPECT_TRUE(LogCapture::Has("=====Ready wait  14 sec \n"));
    EXPECT_TRUE(LogCapture::Has("------Save  /zvfs/voip_t Ok \n"));
    EXPECT_FALSE(fs::exists(root_.file("/tmp/voip_t")));
    EXPECT_EQ(fs::file_size(root_.file("/zvfs/voip_t")), 6291456u);
    kill(pid, SIGTERM);
    // Reaps the child, so it has ended before the test returns.
    waitpid(pid, nullptr, 0);
}

TEST_F(BspFiles, Writers)
{
    EXPECT_EQ(WriteImgFileHead("abc", 3, 2), 0);
    EXPECT_EQ(read("/zvcfg/boot_head.bin"), "abc");
    EXPECT_EQ(WriteImgFileHead("img", 3, 3), 0);
    EXPECT_EQ(read("/zvcfg/img_head.bin"), "img");
    char head[8] = {};
    EXPECT_EQ(GetOtherImageHeader(head, 3), 0);
    EXPECT_EQ(GetOtherImageHeader(head, 4), -1);
    EXPECT_EQ(WriteImgFileHead("x", 1, 4), -1);
    EXPECT_TRUE(LogCapture::Has("WriteImgFileHead: write file failure!!\n"));

    EXPECT_EQ(WritePBXmlFile2Flash("<pb/>", 5), 0);
    EXPECT_EQ(read("/tmp/phonebook.xml"), "<pb/>");
    fs::remove(root_.file("/tmp/phonebook.xml"));
    // A directory in the file's place makes the open fail whatever rights the test runs with. The
    // file had to be removed first, as both need the same name.
    fs::create_directory(root_.file("/tmp/phonebook.xml"));
    EXPECT_EQ(WritePBXmlFile2Flash("<pb/>", 5), -1); // its caller then sends no notice
    EXPECT_TRUE(LogCapture::Has("Save Phone Book of Provisioning: open /tmp/phonebook.xml Fail!!!\n"));

    // File names count from one: group index 6 becomes BS_Group7.xml. The last argument picks the
    // call log, whose index is the fourth argument.
    EXPECT_EQ(WriteBroadSoftCallInfo2Flash("g", 1, 6, 0, 0), 1);
    EXPECT_EQ(read("/tmp/BS_Group7.xml"), "g");
    EXPECT_EQ(WriteBroadSoftCallInfo2Flash("l", 1, 0, 3, 1), 1);
    EXPECT_EQ(read("/tmp/BS_CallLog4.xml"), "l");
    EXPECT_EQ(WriteBroadSoftCallInfo2Flash("m", 1, 0, 5, 1), 1); // the sixth call-log server
    EXPECT_EQ(read("/tmp/BS_CallLog6.xml"), "m");
    // One past the highest index accepted above for each kind: 7 for groups, 6 for call logs.
    EXPECT_EQ(WriteBroadSoftCallInfo2Flash("g", 1, 7, 0, 0), -1);
    EXPECT_EQ(WriteBroadSoftCallInfo2Flash("l", 1, 0, 6, 1), -1);
    EXPECT_EQ(WriteTarFile2Flash("tar", 3, "/tmp/exp_res.tar"), 3);
    // This path has 36 characters and is refused; the 16 of the path before it fit.
    EXPECT_EQ(WriteTarFile2Flash("tar", 3, "/tmp/a_name_longer_than_31_chars.tar"), -1);

    EXPECT_EQ(save_file("data", "/tmp/head_voip", 4), 4);
    EXPECT_EQ(read("/tmp/head_voip"), "data");
    char buf[8] = {};
    EXPECT_EQ(read_file(buf, "/tmp/head_voip", 4), 4);
    // Asking for 8 bytes of a 4-byte file still returns 4; the shortfall shows only in the log.
    EXPECT_EQ(read_file(buf, "/tmp/head_voip", 8), 4);
    EXPECT_TRUE(LogCapture::Has("======>>> Read /tmp/head_voip file len 4 Fail\n"));
    EXPECT_EQ(read_file(buf, "/tmp/none", 4), -1);
    EXPECT_EQ(save_file("x", "/none/x/y", 1) >= 0, true); // folders are made

    EXPECT_EQ(WriteImage2Flash(nullptr, 0, 0), 0);
    EXPECT_EQ(WriteImage2Flash(nullptr, 0, 1), 0);
    EXPECT_EQ(WriteImage2Flash(nullptr, 0, 2), -3);
    EXPECT_EQ(GetFileFromFlash(buf, 1, 4), -1);
    EXPECT_TRUE(LogCapture::Has("BSP: Read Image File From MTD...\n"));
    EXPECT_EQ(WriteRingFile2Flash(nullptr, 0, 5), 5);
}

TEST_F(BspFiles, SdCardAndTexts)
{
    start_to_update();
    EXPECT_TRUE(fs::is_directory(root_.file("/tmp/sd")));
    EXPECT_TRUE(fs::is_directory(root_.file("/tmp/zvfs")));

    // Each version part takes one byte, high to low: 0x010203 prints as 1.2.3 and 0x000405 as
    // 0.4.5. The text is appended, so "V1 " stays in front.
    gDspVersion = 0x010203;
    gDspPatchVersion = 0x000405;
    char text[64] = "V1 ";
    GetDspVerShowStr(text);
    EXPECT_STREQ(text, "V1 DSP--1.2.3(Patch 0.4.5)");
    // Both versions are globals, cleared so that later tests do not see them.
    gDspVersion = 0;
    gDspPatchVersion = 0;

    set_version_header_default();
    EXPECT_EQ(VerManageHeader.WriteFlag, 0xAAu);
    printfImageHeader();
    EXPECT_TRUE(LogCapture::Has("WriteFlag          = 0xaa\n"));
}

} // namespace
