// The upgrade thread's pass and the update check against a scripted host
// phone on loopback.
#include "RTOS/midware/upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_hooks.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/httpc/http_peer.h"
#include "support/log_capture.h"
#include "support/temp_dev_root.h"

namespace
{

// Runs the upgrade code against a scripted HTTP peer and checks the files it leaves under a
// temporary device root, its log text and reboot_type. get_extra_source, called from another
// thread, only leaves a request; UpgradePass later carries it out, asking for the names in kRows
// one after another and storing what differs from the installed heads. The image buffer is a
// single shared resource, so tests that call UpdateCheckRun or UpgradeFirmWare directly take it
// with AllocImgBuf first and free it afterwards. The state is global, which is why SetUp resets it
// before each test.
constexpr uint32_t kLoop = 0x7F000001;

// This is the order of the requests. The peer's answers are matched to them by position, so every
// file list in the tests has to keep it.
const char *const kRows[] = {"MLO.bin",     "u-boot.bin",  "img_expand.bin", "expand_msg",
                             "expand_voip", "exp_res.tar", "phonebook.xml"};

// Builds a sealed image: a header of 512 bytes, then a patterned body. The name in the header has
// to match the requested row, and c goes into the version, where 2 gives the 1.0.2 that the check
// refuses as too old.
std::string Image(std::size_t len, const char *name, int c = 3)
{
    std::string f(len, '\0');
    for (std::size_t i = 512; i < len; ++i)
        f[i] = static_cast<char>(i * 7 + len);
    f[6] = 1;
    f[8] = static_cast<char>(c);
    f[10] = 0x07;
    f[11] = static_cast<char>(0xE1);
    f[12] = 2;
    f[13] = 23;
    // The field takes 16 bytes with the terminator, so a name of more than 15 characters would be
    // cut and no longer match its row.
    std::snprintf(&f[16], 16, "%s", name);
    // Sealing comes last because it covers the finished content; a byte changed afterwards makes
    // the image fail its check.
    ImgSeal(reinterpret_cast<std::uint8_t *>(f.data()), static_cast<std::uint32_t>(len));
    return f;
}

class Upgrade : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        CfgStoreResetForTest();
        UpgradeResetForTest();
        BoardRebootResetForTest();
        // Makes the waits return at once, so that a pass does not sleep during the tests.
        gBspFilesHooks.WaitSeconds = [](unsigned) {};
        LogCapture::Clear();
    }
    void TearDown() override
    {
        UpgradeResetForTest();
        BoardRebootResetForTest();
    }
    std::string File(const char *device_path)
    {
        std::ifstream f(root_.file(device_path), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void Put(const char *device_path, const std::string &data)
    {
        std::filesystem::create_directories(root_.file(device_path).parent_path());
        std::ofstream(root_.file(device_path), std::ios::binary) << data;
    }
    // Turns a list of files into one answer per request; an empty string stands for a 404 without
    // a body.
    static std::vector<HttpPeer::Answer> Serve(const std::vector<std::string> &files)
    {
        std::vector<HttpPeer::Answer> s;
        for (const auto &f : files)
            s.push_back({{f.empty() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : Ok(f)}});
        return s;
    }

    TempDevRoot root_{"zup", {"/tmp", "/tmp/sd", "/zvfs", "/zvcfg", "/dev", "/host"}};
};

TEST_F(Upgrade, TheLinksCheckRunsInTheNextPassAndStoresWhatChanged)
{
    std::vector<std::string> files;
    // The first five rows are images with a header, each under its own name and with its own
    // length. The last two are plain files without one.
    for (int i = 0; i < 5; ++i)
        files.push_back(Image(2048 + 512 * i, kRows[i]));
    files.push_back(std::string(3000, 't'));
    files.push_back("<phonebook/>");
    {
        HttpPeer peer(Serve(files));
        // From another thread: only a request, run by the thread's pass.
        std::thread([&] { EXPECT_EQ(get_extra_source("127.0.0.1", kLoop, peer.port(), "extra"), 0); }).join();
        EXPECT_TRUE(peer.requests().empty());
        UpgradePass();
        const auto req = peer.requests();
        ASSERT_EQ(req.size(), 7u);
        // Searching backwards from position 0 can match only at the very start, so this compares
        // the whole request line.
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(req[i].rfind(std::string("GET /extra/") + kRows[i] + " HTTP/1.1\r\n", 0), 0u) << i;
    }
    // An image is split at byte 512: the body goes to the target file and the header to a head
    // file, which later checks compare with a new download.
    EXPECT_EQ(File("/tmp/sd/MLO"), files[0].substr(512));
    EXPECT_EQ(File("/tmp/sd/head_MLO"), files[0].substr(0, 512));
    EXPECT_EQ(File("/tmp/sd/u-boot.img"), files[1].substr(512));
    EXPECT_EQ(File("/tmp/sd/uImage"), files[2].substr(512));
    // No daemon copies here: the heads of the flash rows stay under /tmp.
    EXPECT_EQ(File("/tmp/startmsg_t"), files[3].substr(512));
    EXPECT_EQ(File("/tmp/head_msg"), files[3].substr(0, 512));
    EXPECT_EQ(File("/tmp/head_voip"), files[4].substr(0, 512));
    EXPECT_EQ(File("/tmp/exp_res.tar"), files[5]);
    EXPECT_EQ(File("/tmp/phonebook.xml"), files[6]);
    EXPECT_EQ(LogCapture::Count("======>>Save file /tmp/head_exp_res fail\n"), 1u);
    EXPECT_EQ(LogCapture::Count("======>>Save file /tmp/head_phonebook fail\n"), 1u);
    EXPECT_EQ(reboot_type, 2);
    EXPECT_EQ(AllocImgFlag.load(), 0);
    EXPECT_EQ(update_status(), 0);

    // Once installed (the daemon's copies), the same files change nothing.
    Put("/zvfs/head_msg", files[3].substr(0, 512));
    Put("/zvfs/head_voip", files[4].substr(0, 512));
    BoardRebootResetForTest();
    LogCapture::Clear();
    HttpPeer again(Serve(files));
    ASSERT_NE(AllocImgBuf(), nullptr);
    UpdateCheckRun("127.0.0.1", kLoop, again.port(), "extra");
    FreeImgBuf();
    EXPECT_EQ(again.requests().size(), 7u);
    EXPECT_EQ(LogCapture::Count("HTTPC expand_voip is the same as old, need not upgrade\n"), 1u);
    // Only the five images have a header to compare, so the tar and the XML file are not reported
    // as unchanged although they were fetched again.
    EXPECT_EQ(LogCapture::Count("is the same as old, need not upgrade\n"), 5u);
    EXPECT_EQ(reboot_type, -1);
}

TEST_F(Upgrade, RowsThatAreSkippedOrRefused)
{
    std::string bad = Image(4096, "expand_msg");
    // Offset 1000 lies behind the 512 byte header, so name and version still fit and only the
    // content check can refuse the file.
    bad[1000] ^= 0x55;
    bad[1001] ^= 0x55; // the word sum may hold, the digest does not
    const std::vector<std::string> files = {
        Image(1048576, "MLO.bin"),     // exactly file_size: skipped without a word
        Image(1048578, "u-boot.bin"),  // above it
        Image(2048, "img_743.bin"),    // wrong name
        bad,                           // fails its check
        Image(2048, "expand_voip", 2), // 1.0.2.x: too old
        "",                            // 404
        "",
    };
    HttpPeer peer(Serve(files));
    ASSERT_NE(AllocImgBuf(), nullptr);
    // The result tells whether any file arrived, not whether one was accepted: it is 0 here
    // although no image is stored, and -1 in the next test, where every connection fails.
    EXPECT_EQ(UpdateCheckRun("127.0.0.1", kLoop, peer.port(), "extra"), 0); // files came
    FreeImgBuf();
    const std::string o = LogCapture::Text();
    EXPECT_EQ(o.find("MLO.bin:"), std::string::npos) << o;
    // 1048578 is 0x100002, two bytes above the row's limit of 0x100000.
    EXPECT_NE(o.find("======>>u-boot.bin:The file get from server is too big Gotlen 0x100002<<======\n"),
              std::string::npos);
    EXPECT_NE(o.find("HTTPC Got img_743.bin wrong, will be img_expand.bin\n"), std::string::npos);
    EXPECT_NE(o.find("======>>get_extra_source:Fail to get img_expand.bin<<======\n"), std::string::npos);
    EXPECT_NE(o.find("======>>expand_msg VersionFileCheck fail\n"), std::string::npos);
    EXPECT_NE(o.find("CompareImgFileHeader: CANNOT DownGrade Img to 1.0.2.xx\n"), std::string::npos);
    EXPECT_NE(o.find("======>>get_extra_source:Fail to get exp_res.tar<<======\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_.file("/tmp/sd/MLO")));
    EXPECT_FALSE(std::filesystem::exists(root_.file("/tmp/startmsg_t")));
    EXPECT_EQ(reboot_type, -1);
}

TEST_F(Upgrade, AFailedConnectionEndsEveryRowOfTheCheck)
{
    // A free port with nobody listening, so each connection is refused.
    const uint16_t port = FreeLoopbackPort(SOCK_STREAM);
    ASSERT_NE(AllocImgBuf(), nullptr);
    EXPECT_EQ(UpdateCheckRun("127.0.0.1", kLoop, port, "extra"), -1); // no file came
    FreeImgBuf();
    // Seven messages, one for each row: a failed connection does not keep the later rows from
    // being tried.
    EXPECT_EQ(LogCapture::Count("======>>get_extra_source :"), 7u);
    EXPECT_NE(LogCapture::Text().find(" GET extra/MLO.bin fail!\n"), std::string::npos);
    EXPECT_NE(LogCapture::Text().find(" GET extra/phonebook.xml fail!\n"), std::string::npos);
    EXPECT_EQ(update_status(), 0);
}

// The first pass's notices: a check that reached no file (no host address
// here) ends with the failure, not "Check Firmware Success!".
TEST_F(Upgrade, FirstPassShowsTheFailureOfACheckThatGotNothing)
{
    static std::vector<int> pages;
    pages.clear();
    gBoardHooks.ReqLCMShowInfo = [](int page) { pages.push_back(page); };
    GetFWSerInfoFlag = 0;
    FWSerInfo.type = 0;
    ExpM_Cfg.SelfHost = 0;
    ExpM_Cfg.HostAddr[0] = '\0';
    ShowUpgradeFMInfo2LCM = 1;
    ASSERT_NE(AllocImgBuf(), nullptr);
    UpgradeFirmWare();
    FreeImgBuf();
    EXPECT_EQ(pages, (std::vector<int>{2, 6}));
    gBoardHooks.ReqLCMShowInfo = nullptr;
    GetFWSerInfoFlag = -1;
}

TEST_F(Upgrade, PeriodicFirmwareChecks)
{
    // startSets is the flag after the start call, minutesSet the number of the three minute calls
    // that set it. A period of 0 acts like 1 and sets it each minute, while 2 sets it once in
    // three. Without autoMode only the start sets it, and with check at 2 nothing does.
    const struct {
        uint8_t check, autoMode;
        uint16_t period;
        int startSets, minutesSet; // of 3 minutes
    } cases[] = {
        {0, 1, 0, 1, 3}, {0, 1, 1, 1, 3}, {0, 1, 2, 1, 1}, {0, 0, 1, 1, 0}, {2, 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        UpgradeResetForTest();
        CfgBuffer.CheckFirmwareMode = c.check;
        CfgBuffer.AutoUpgradeMode = c.autoMode;
        CfgBuffer.CheckNewFWPeriodMinute = c.period;
        CheckFwCallBack(0);
        EXPECT_EQ(NeedUpGradeFlag.load(), c.startSets) << int(c.check) << int(c.autoMode) << c.period;
        int sets = 0;
        for (int m = 0; m < 3; ++m) {
            // Cleared before each call, since a flag left at 1 would count a minute that did not
            // set it.
            NeedUpGradeFlag.store(0);
            CheckFwCallBack(1);
            sets += NeedUpGradeFlag.load();
        }
        EXPECT_EQ(sets, c.minutesSet) << int(c.check) << int(c.autoMode) << c.period;
    }
}

TEST_F(Upgrade, PassWaitsForTheBufferAndServesTheWebUpload)
{
    // The first provisioning pass that runs tells the start, once, after the
    // buffer is free.
    static int firstPassDone;
    static bool freeBefore;
    firstPassDone = 0;
    gUpgradeHooks.FirstPassDone = [] {
        ++firstPassDone;
        freeBefore = AllocImgFlag.load() == 0;
    };
    // A pass while the web upload holds the buffer is put off.
    NeedUpGradeFlag.store(1);
    ASSERT_NE(AllocImgBuf(), nullptr);
    UpgradePass();
    // The flag stays at 1, so the request is not lost and the pass after FreeImgBuf carries it
    // out.
    EXPECT_EQ(NeedUpGradeFlag.load(), 1);
    EXPECT_EQ(LogCapture::Text().find("Device Will Update"), std::string::npos);
    EXPECT_EQ(firstPassDone, 0);
    FreeImgBuf();
    UpgradePass();
    EXPECT_EQ(NeedUpGradeFlag.load(), 0);
    EXPECT_EQ(AllocImgFlag.load(), 0);
    EXPECT_EQ(firstPassDone, 1);
    EXPECT_TRUE(freeBefore);
    NeedUpGradeFlag.store(1);
    UpgradePass();
    EXPECT_EQ(NeedUpGradeFlag.load(), 0);
    EXPECT_EQ(firstPassDone, 1);

    // A valid uploaded image: this board stores no image, so it ends in the
    // failure notice, with the upload state cleared and the buffer free.
    LogCapture::Clear();
    const std::string img = Image(8192, "img_743.bin");
    // This buffer is handed over to the pass: there is no FreeImgBuf in this part, and
    // AllocImgFlag at the end shows that the pass released it.
    ASSERT_NE(AllocImgBuf(), nullptr);
    std::copy(img.begin(), img.end(), ImageBuffer);
    ImageFileLen.store(static_cast<int>(img.size()));
    // Set after the content and the length, because this flag is what makes the pass use both.
    WebUpGradeFlag.store(1);
    UpgradePass();
    const std::string o = LogCapture::Text();
    const size_t a = o.find("RTOS_Upgrade: Upgrade FirmWare from Web ...\n");
    const size_t b = o.find("RTOS Upgrade: Fail to Upgrade FirmWare from Web\n");
    const size_t c = o.find("RTOS_Upgrade: ======================== Free ImgBuf\n");
    // A missing message gives npos, the largest value. The chain a < b < c already rules that out
    // for a and b, so only c needs its own test.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << o;
    EXPECT_EQ(ImageFileLen.load(), 0);
    EXPECT_EQ(WebUpGradeFlag.load(), 0);
    EXPECT_EQ(AllocImgFlag.load(), 0);
    EXPECT_EQ(IsDoingProvision(), 0);
    EXPECT_EQ(reboot_type, -1);
}

} // namespace
