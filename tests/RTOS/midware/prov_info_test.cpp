// Provisioning server records, version texts, file URLs and the memory report.
#include "RTOS/midware/prov/prov_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "RTOS/midware/imgcheck/img_check.h"
#include "support/log_capture.h"
#include "support/temp_dev_root.h"

namespace
{

class ProvInfo : public ::testing::Test
{
  protected:
    void SetUp() override { log_.emplace(); }
    void TearDown() override { log_.reset(); }
    static std::string out() { return LogCapture::Text(); }
    std::optional<LogCapture> log_;
};

TEST_F(ProvInfo, ServerPaths)
{
    struct {
        const char *text;
        int type;
        const char *host;
        unsigned port;
        const char *path;
    } cases[] = {
        {"http://u:p@192.0.2.5:8080/fw/", 0, "192.0.2.5", 8080, "fw/"},
        {"192.0.2.5:8080", 1, "192.0.2.5:8080", 0, ""},
        {"192.0.2.5", 0, "192.0.2.5", 0, ""},
        {"0.0.0.0", 1, "0.0.0.0", 0, ""},
        {"255.255.255.255", 1, "255.255.255.255", 0, ""},
        {"tftp://prov.example.com/cfg/743", 1, "prov.example.com", 0, "cfg/743"},
        {"https://prov.example.com:/x", 1, "prov.example.com", 0, "x"},
        {"ftp://user@host.example/p", 1, "user@host.example", 0, "p"},
    };
    for (const auto &c : cases) {
        FWSerInfostruct r{};
        r.SerType = 3;
        EXPECT_EQ(ParseSerPathPtr(c.text, &r), 0);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_STREQ(c.type == 0 ? r.ipaddr : r.domain, c.host) << c.text;
        EXPECT_EQ(r.port, c.port) << c.text;
        EXPECT_STREQ(r.path, c.path) << c.text;
    }
    FWSerInfostruct r{};
    ParseSerPathPtr("http://192.0.2.5/fw", &r);
    EXPECT_EQ(r.dwIPAddr, 0xC0000205u);
    std::string longtext(700, 'a');
    EXPECT_EQ(ParseSerPathPtr(longtext.c_str(), &r), 0);
    // The 700-character host is cut to 63 characters, and the call still returns 0, so a caller
    // cannot tell from the result that text was lost.
    EXPECT_EQ(std::strlen(r.domain), 63u);
}

// The passes cast the stored server type (0..3) to the protocol and log its word.
TEST(ProvProto, StoredTypeOrderAndLogWords)
{
    const char *const words[] = {"TFTP", "HTTPC", "FTP", "HTTPS"};
    // The stored number is cast directly, so the order of the enumerators is part of the stored
    // format: reordering them would make a stored 1 mean something other than HTTPC.
    for (unsigned type = 0; type < 4; ++type)
        EXPECT_STREQ(ProvProtoWord(static_cast<ProvProto>(type)), words[type]) << type;
}

TEST_F(ProvInfo, AResolvedDomainGetsItsAddress)
{
    // The callback takes no record and writes to the global FWSerInfo, so the test has to parse
    // into that one and clear it first.
    FWSerInfo = FWSerInfostruct{};
    ParseSerPathPtr("http://fw.example/x", &FWSerInfo);
    EXPECT_EQ(GetFWSerAddrFlag, 0);
    ResolveFWSerDomainCallBack(0xC0000209u, "192.0.2.9");
    EXPECT_EQ(GetFWSerAddrFlag, 1);
    EXPECT_STREQ(FWSerInfo.ipaddr, "192.0.2.9");
    EXPECT_EQ(GetFWSerIP(), 0xC0000209u);
}

TEST_F(ProvInfo, VersionTextsOfStoredHeads)
{
    TempDevRoot root("zpi", {"/tmp/sd", "/zvfs", "/zvcfg"});
    char text[40];
    // No head file exists yet. Kind 0 still returns 0 with a default version, so success does not
    // prove that a head was found, whereas kind 3 returns -1.
    EXPECT_EQ(GetVersionStr(text, 0), 0);
    EXPECT_STREQ(text, "0.0.0.1");
    EXPECT_NE(out().find("Boot file head maybe not exist! Use Version 0.0.0.1 instand\n"), std::string::npos);
    EXPECT_EQ(GetVersionStr(text, 3), -1);
    EXPECT_EQ(GetVerMakeTimeStr(text, 5), -1);

    std::string head(512, '\0');
    head[6] = 1;
    head[7] = 0;
    head[8] = 4;
    head[9] = 7;
    // Bytes 10 and 11 are the year, high byte first (0x07E1 is 2017), followed by month, day, hour
    // and minute. No seconds are set here, and the text ends in ":00".
    head[10] = 0x07;
    head[11] = static_cast<char>(0xE1);
    head[12] = 2;
    head[13] = 23;
    head[14] = 19;
    head[15] = 35;
    // All three places get the same head, so the expected texts hold whichever file a kind reads.
    // Each stream is a temporary and is closed before the reads below.
    for (const char *p : {"/tmp/sd/head_boot", "/zvfs/head_voip", "/zvcfg/img_head.bin"})
        std::ofstream(root.file(p), std::ios::binary) << head;
    EXPECT_EQ(GetVersionStr(text, 0), 0);
    EXPECT_STREQ(text, "1.0.4.7");
    EXPECT_EQ(GetVerMakeTimeStr(text, 2), 0);
    EXPECT_STREQ(text, "2017-02-23 19:35:00");
    EXPECT_EQ(GetImageVersionStr(text, 9), 0);
    EXPECT_STREQ(text, "1.0.4.7");
    EXPECT_EQ(GetImageVersionTimeStr(text, 9), 0);
    EXPECT_STREQ(text, "2017-02-23 19:35:00");
}

TEST_F(ProvInfo, FileUrls)
{
    char url[512];
    EXPECT_EQ(GetImgFileUrl("fw", url), 0);
    // The slash is added between base and name. An empty or null base gives the bare name without
    // a leading slash.
    EXPECT_STREQ(url, "fw/img_743.bin");
    EXPECT_EQ(GetBootFileUrl("", url), 0);
    EXPECT_STREQ(url, "boot_743.bin");
    EXPECT_EQ(GetCommonCfgFileUrl(nullptr, url), 0);
    EXPECT_STREQ(url, "cfg_743.bin");
    EXPECT_EQ(GetImgFileUrl("fw", nullptr), -1);
}

TEST_F(ProvInfo, FreeMemoryIsTheSumOfThreeLines)
{
    // MemAvailable and SwapCached are there to be ignored; the latter even contains the text
    // "Cached:". The sum is 100000 + 20000 + 30000 = 150000.
    const char *text = "MemTotal:        2048000 kB\nMemFree:          100000 kB\nMemAvailable:  500000 kB\n"
                       "Buffers:           20000 kB\nCached:            30000 kB\nSwapCached:  99 kB\n";
    EXPECT_EQ(free_mem_text(text, 0), 150000);
    EXPECT_NE(out().find("==memfree:100000 KB ==buffers:20000 KB ==cached:30000 KB==\n"), std::string::npos);
    EXPECT_NE(out().find("==Total free memory:150000 KB\n\n\n\n"), std::string::npos);
    // The nine digits 123456789 are cut after seven, giving 1234567, so a larger amount is misread
    // without an error.
    EXPECT_EQ(GetMemFree("MemFree: 123456789 kB", "MemFree:"), 1234567); // at most 7 digits
    EXPECT_EQ(free_mem_text("", 1), 0);
    // This one reports on the machine running the test, so only a positive result can be expected.
    EXPECT_GT(free_mem(1), 0);
}

} // namespace
