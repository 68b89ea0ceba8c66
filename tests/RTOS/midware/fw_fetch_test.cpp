// The phones' firmware pass over HTTP against a scripted server: the boot
// file stored and read back, the image and the font absent, ring files 4..8
// fetched, an archive refused by the archive check and not written, and the
// reboot mark.
#include "RTOS/midware/fwfetch/fw_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BSP/board.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgStore.h"
#include "PSTN/exp_link.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/vos.h"
#include "host/tick_source.h"
#include "iNet/httpc/httpc.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/upgrade/upgrade.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/httpc/http_peer.h"
#include "support/log_capture.h"
#include "support/temp_dev_root.h"

namespace
{

std::string Image(std::size_t len, const char *name)
{
    std::string f(len, '\0');
    for (std::size_t i = 512; i < len; ++i)
        f[i] = static_cast<char>(i * 7 + len);
    f[6] = 1;
    f[8] = 3;
    f[10] = 0x07;
    f[11] = static_cast<char>(0xE1);
    f[12] = 2;
    f[13] = 23;
    std::snprintf(&f[16], 16, "%s", name);
    ImgSeal(reinterpret_cast<std::uint8_t *>(f.data()), static_cast<std::uint32_t>(len));
    return f;
}

HttpPeer::Answer Answer(const std::string &body)
{
    if (body.empty())
        return {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}};
    return {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body}};
}

TEST(FirmWare, PassOverHttp)
{
    TempDevRoot root{"zfw", {"/tmp", "/zvfs", "/zvcfg", "/dev", "/host"}};
    CfgStoreResetForTest();
    UpgradeResetForTest();
    BoardRebootResetForTest();
    LogCapture log;

    // The read-back runs the image check as the start wiring sets it.
    gBspFilesHooks.CheckImage = [](std::uint8_t *buf, unsigned len) { return VersionFileCheck(buf, 1, len); };
    const std::string boot = Image(12288, "boot_743.bin");
    std::vector<HttpPeer::Answer> script{Answer(boot), Answer(""), Answer("")};
    for (int n = 4; n <= 8; n++)
        script.push_back(Answer(std::string(600, static_cast<char>('a' + n))));
    script.push_back(Answer(std::string(200000, 't')));
    script.push_back(Answer(""));
    HttpPeer peer(script);
    EXPECT_EQ(GetFirmWareByHTTP("127.0.0.1", 0x7F000001, peer.port(), "fw"), 0);

    std::vector<std::string> asked;
    for (const std::string &r : peer.requests())
        asked.push_back(r.substr(0, r.find(' ', 4)));
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "GET /fw/boot_743.bin", "GET /fw/img_743.bin", "GET /fw/unifont.ttf",
                         "GET /fw/ring4.bin", "GET /fw/ring5.bin", "GET /fw/ring6.bin", "GET /fw/ring7.bin",
                         "GET /fw/ring8.bin", "GET /fw/zvpres.tar", "GET /fw/Language.tar"}));
    // The boot head is stored and read back.
    std::ifstream head(root.file("/zvcfg/boot_head.bin"), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(head)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, boot.substr(0, 512));
    EXPECT_NE(LogCapture::Text().find("######Check BOOT in Flash OK!!! Upgrade BOOT Success!!!\n"),
              std::string::npos);
    gBspFilesHooks.CheckImage = nullptr;
    EXPECT_NE(LogCapture::Text().find("HTTPC zvpres.tar refused by the archive check\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.file("/zvfs/zvpres.tar")));
    EXPECT_NE(LogCapture::Text().find("RTOS_Upgrade: Update completed!!!!!!!\nNext reboot!!!!!!!!!!! \n"),
              std::string::npos);
    EXPECT_EQ(reboot_type, 2);

    UpgradeResetForTest();
    BoardRebootResetForTest();
    CfgStoreResetForTest();
}

} // namespace

namespace
{

TEST(FirmWare, DirectoryGroupIntoItsFile)
{
    TempDevRoot root{"zbs", {"/tmp", "/zvcfg", "/host"}};
    CfgStoreResetForTest();
    LogCapture log;
    const std::string xml = "<Group><entry>Ann</entry></Group>";
    HttpPeer peer({Answer(xml)});
    std::string set =
        "P8521=http://127.0.0.1/pb/group.xml&P8522=" + std::to_string(peer.port()) + "&P8531=nohost";
    set.push_back('\0');
    GetPostCfg(set.data(), static_cast<int>(set.size() - 1), CFG_FROM_WEB, 0);
    EXPECT_EQ(BroadSoftPhoneBookPro(0), static_cast<int>(xml.size()));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].rfind("GET /pb/group.xml HTTP/1.1\r\n", 0), 0u);
    std::ifstream f(root.file("/tmp/BS_Group1.xml"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), xml);
    EXPECT_EQ(IsBSServiceEvent, 0);
    EXPECT_EQ(BroadSoftPhoneBookPro(1), -1);
    EXPECT_NE(LogCapture::Text().find("BroadSoftPhoneBook: URL( nohost ) is illegal!!\r\n"),
              std::string::npos);
    EXPECT_EQ(BroadSoftPhoneBookPro(6), -1); // no server for a seventh group
    EXPECT_EQ(BroadSoftCallLogPro(7), -1);
    CfgStoreResetForTest();
}

} // namespace

namespace
{

// The upgrade notice to the screen, on the manual tick: the notices and
// their spacing as "LCMEntry" receives them, the answer that stops them and
// the reboot of a screen that never answers or never lets go.
std::atomic<bool> g_waitDone{false};
int WaitTask()
{
    upgrade_notify_wait_lcm();
    g_waitDone = true;
    return 0;
}

class LcmUpgradeWait : public ::testing::Test
{
  protected:
    LogCapture log_;
    static constexpr WORD32 kLcmRow = 8;
    void SetUp() override
    {
        host::tick_set_mode(host::TickMode::Manual);
        VOS_ConnectClk(nullptr);
        // A tick of the interval source still under way would land in the
        // scenario: one stepped tick through the tick thread flushes it.
        ASSERT_TRUE(host::tick_step(1));
        OSS_TestReset();
        BoardRebootResetForTest();
        LcmUpgradeWaitFlag = 0;
        LogCapture::Clear();
    }
    void TearDown() override
    {
        OSS_TestReset();
        BoardRebootResetForTest();
        LCMRestartFinishflag = 0;
        // Later tests of this program sleep in real time.
        host::tick_set_mode(host::TickMode::Interval);
    }
    // What "LCMEntry" received after its start.
    static std::vector<OssTestMsg> Notices()
    {
        std::vector<OssTestMsg> n;
        for (const OssTestMsg &m : OSS_TestTranscript(kLcmRow))
            if (m.event != DevicePowerOnEvent)
                n.push_back(m);
        return n;
    }
};

TEST_F(LcmUpgradeWait, NoticesUntilTheScreenAnswersOrTheRebootTakesOver)
{
    const std::string received = "RTOS_Upgrade: Wait GUI Receive DeviceUpgradeEvent Timeout!!!!\n";
    const std::string released = "RTOS_Upgrade: Wait GUI Release Resource Timeout!!!!\n";
    struct {
        const char *what;
        int started;                 // the screen's start mark
        std::size_t answerAt;        // the screen answers while waiting after this notice (0: never)
        WORD32 releaseAt;            // the tick at which it lets go (0: never)
        std::vector<WORD32> notices; // the ticks they arrive at
        WORD32 steps;                // 100-tick steps slept before the end or the reboot
        const std::string *timeout;
    } const table[] = {
        {"screen not started", 0, 0, 0, {}, 0, nullptr},
        {"never answers", 1, 0, 0, {0, 100, 200, 300, 400, 500, 600}, 7, &received},
        {"answers the third, lets go", 1, 3, 350, {0, 100, 200}, 4, nullptr},
        {"answers the last notice", 1, 7, 750, {0, 100, 200, 300, 400, 500, 600}, 8, nullptr},
        {"answers, never lets go", 1, 1, 0, {0}, 6, &released},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        OSS_TestReset();
        BoardRebootResetForTest();
        LogCapture::Clear();
        LCMRestartFinishflag = c.started;
        OSS_TestPlay("LCMEntry");
        ASSERT_EQ(OSS_TestStart(), 0u);
        g_waitDone = false;
        // In a task of its own, as in the upgrade thread.
        ASSERT_GT(taskSpawn("UpgradeTask", 60, 0, 65536, WaitTask), 0);
        for (WORD32 step = 1; step <= c.steps; step++) {
            ASSERT_TRUE(OSS_TestWaitTickSleeps(step));
            ASSERT_TRUE(OSS_TestWaitIdle());
            if (c.answerAt != 0 && Notices().size() == c.answerAt)
                LcmUpgradeWaitFlag = 1;
            for (int t = 0; t < 100; t++) {
                OSS_TestStepTicks(1);
                if (OSS_TestTicks() == c.releaseAt)
                    LcmUpgradeWaitFlag = 2;
            }
        }
        if (c.timeout != nullptr) {
            // The reboot is asked for, then the thread sleeps 9,000 ticks.
            ASSERT_TRUE(OSS_TestWaitTickSleeps(c.steps + 1));
            EXPECT_EQ(reboot_type, 1);
            OSS_TestStepTicks(8999);
            EXPECT_FALSE(g_waitDone.load());
            OSS_TestStepTicks(1);
        }
        for (int i = 0; i < 5000 && !g_waitDone.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(g_waitDone.load());
        ASSERT_TRUE(OSS_TestWaitIdle());
        EXPECT_FALSE(OSS_TestWaitTickSleeps(c.steps + (c.timeout ? 2 : 1), 0)) << "slept once more";

        std::vector<WORD32> at;
        for (const OssTestMsg &m : Notices()) {
            at.push_back(m.tick);
            std::int32_t v = 0;
            EXPECT_EQ(m.event, 50);
            ASSERT_EQ(m.data.size(), sizeof v);
            std::memcpy(&v, m.data.data(), sizeof v);
            EXPECT_EQ(v, 1);
        }
        EXPECT_EQ(at, c.notices);
        for (const std::string *line : {&received, &released})
            EXPECT_EQ(LogCapture::Text().find(*line) != std::string::npos, line == c.timeout) << *line;
        if (c.timeout == nullptr) {
            EXPECT_EQ(reboot_type, -1);
        }
    }
}

} // namespace
