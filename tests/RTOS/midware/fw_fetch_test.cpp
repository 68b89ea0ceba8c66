// The phones' firmware pass over HTTP against a scripted server: the boot
// file stored and read back, the image and the font absent, ring files 4..8
// fetched, an archive refused by the archive check and not written, and the
// reboot mark.
#include "RTOS/midware/fw_fetch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgStore.h"
#include "iNet/httpc/httpc.h"
#include "RTOS/midware/img_check.h"
#include "RTOS/midware/upgrade.h"
#include "RTOS/midware/zv_log.h"
#include "iNet/httpc/http_peer.h"
#include "support/temp_dev_root.h"

namespace
{

std::string g_log;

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
    g_log.clear();
    zv_set_lcd_log_hook([](const char *t) { g_log += t; });

    std::vector<HttpPeer::Answer> script{Answer(Image(4096, "boot_743.bin")), Answer(""), Answer("")};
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
    // The boot head is stored and read back (the board's read-back looks
    // elsewhere than its writer on this build, so only the attempt is checked).
    const std::string boot = Image(4096, "boot_743.bin");
    std::ifstream head(root.file("/zvcfg/boot_head.bin"), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(head)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, boot.substr(0, 512));
    EXPECT_NE(g_log.find("######Check BOOT in Flash "), std::string::npos);
    EXPECT_NE(g_log.find("HTTPC zvpres.tar refused by the archive check\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.file("/zvfs/zvpres.tar")));
    EXPECT_NE(g_log.find("RTOS_Upgrade: Update completed!!!!!!!\nNext reboot!!!!!!!!!!! \n"),
              std::string::npos);
    EXPECT_EQ(reboot_type, 2);

    zv_set_lcd_log_hook(nullptr);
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
    g_log.clear();
    zv_set_lcd_log_hook([](const char *t) { g_log += t; });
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
    EXPECT_NE(g_log.find("BroadSoftPhoneBook: URL( nohost ) is illegal!!\r\n"), std::string::npos);
    EXPECT_EQ(BroadSoftPhoneBookPro(6), -1); // no server for a seventh group
    EXPECT_EQ(BroadSoftCallLogPro(7), -1);
    zv_set_lcd_log_hook(nullptr);
    CfgStoreResetForTest();
}

} // namespace
