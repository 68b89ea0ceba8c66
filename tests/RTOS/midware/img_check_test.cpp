// Image heads: length, word sum and digest checks, the head comparison and
// the comparison context.
#include "RTOS/midware/imgcheck/img_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BSP/bsp_files.h"
#include "support/log_capture.h"
#include "support/temp_dev_root.h"

namespace
{

// The captured log grows over a test and is not cleared between reads, so a test that needs just
// the newest lines has to search from an earlier length.
class ImgCheck : public ::testing::Test
{
  protected:
    void SetUp() override { log_.emplace(); }
    void TearDown() override { log_.reset(); }
    static std::string out() { return LogCapture::Text(); }
    std::optional<LogCapture> log_;
    // A sealed image of `len` bytes with version a.b.c.d and a filler.
    static std::vector<std::uint8_t> Image(std::size_t len, int a = 1, int b = 0, int c = 3, int d = 0,
                                           const char *name = "img_743.bin")
    {
        // The vector starts out zeroed, so head bytes not written below stay 0. The filler begins
        // at 512, right after the head, and a 512-byte image is a head with no filler at all.
        std::vector<std::uint8_t> f(len);
        // The pattern wraps at 256: byte 512 is 512 * 7 + 3 = 3587, stored as 3.
        for (std::size_t i = 512; i < len; ++i)
            f[i] = static_cast<std::uint8_t>(i * 7 + 3);
        f[6] = static_cast<std::uint8_t>(a);
        f[7] = static_cast<std::uint8_t>(b);
        f[8] = static_cast<std::uint8_t>(c);
        f[9] = static_cast<std::uint8_t>(d);
        // The year is stored high byte first: 0x07E1 is 2017. With the four bytes after it the
        // head reads 2017-02-23 19:35.
        f[10] = 0x07;
        f[11] = 0xE1;
        f[12] = 2;
        f[13] = 23;
        f[14] = 19;
        f[15] = 35;
        // The limit of 16 counts the closing zero, so at most 15 characters of a name are kept.
        std::snprintf(reinterpret_cast<char *>(f.data()) + 16, 16, "%s", name);
        // Sealing has to come last. Tests that change a byte afterwards rely on the stored sum and
        // digest no longer matching.
        ImgSeal(f.data(), static_cast<std::uint32_t>(len));
        return f;
    }
    // Passes the vector's own size as the number of bytes held. The bounds test calls
    // VersionFileCheck directly where the two must differ.
    static int Check(std::vector<std::uint8_t> &f, std::uint16_t mode = 0)
    {
        return VersionFileCheck(f.data(), mode, f.size());
    }
};

TEST_F(ImgCheck, SealedImagesPassAndModeZeroLeavesTheBufferAsItWas)
{
    for (std::size_t len : {512u, 1024u, 4096u, 100002u}) {
        auto f = Image(len);
        // The check takes a writable pointer, so a copy is needed to show that neither mode leaves
        // a change behind.
        auto copy = f;
        EXPECT_EQ(Check(f, 0), 0) << len;
        EXPECT_EQ(f, copy) << len;
        EXPECT_EQ(Check(f, 1), 0) << len;
        EXPECT_EQ(f, copy) << len;
    }
    EXPECT_NE(out().find("Digest check OK\n"), std::string::npos);
}

TEST_F(ImgCheck, ChangesAreCaughtBySumOrDigest)
{
    auto f = Image(4096);
    // Flipping a single bit always shifts the word sum, so this failure is reported by the sum.
    f[2000] ^= 0x01;
    EXPECT_EQ(Check(f), -1);
    EXPECT_NE(out().find(" AddSum err\n"), std::string::npos);

    // Two changes that keep the word sum: the digest catches them.
    for (std::uint16_t mode : {0, 1}) {
        auto g = Image(4096);
        // Both offsets are even, so they are the same half of their 16-bit words and +1 and -1
        // cancel out. Neither byte wraps: 179 becomes 180 and 193 becomes 192.
        g[2000] += 1;
        g[2002] -= 1;
        auto copy = g;
        EXPECT_EQ(Check(g, mode), -1);
        EXPECT_NE(out().find("Digest check Fail! Old MD5 Digest is\n"), std::string::npos);
        // On a digest failure only mode 1 is held to leaving the buffer unchanged; nothing is
        // asserted about the buffer in mode 0.
        if (mode == 1) {
            EXPECT_EQ(g, copy);
        }
    }
    auto z = Image(4096);
    std::memset(z.data(), 0, 4); // dwFileLen 0
    EXPECT_EQ(Check(z), -1);
}

TEST_F(ImgCheck, LengthBounds)
{
    // 8388608 bytes (8 MiB) is the largest accepted length. The bigger image is sealed as well, so
    // its length is the one thing that can make it fail.
    auto big = Image(8388608 + 2);
    big.resize(8388608 + 2);
    auto exact = Image(8388608);
    EXPECT_EQ(Check(exact, 1), 0);
    std::string before = out();
    EXPECT_EQ(Check(big, 1), -1);
    EXPECT_EQ(out().find("AddSum err", before.size()), std::string::npos); // silently
    EXPECT_EQ(out().find("Digest", before.size()), std::string::npos);

    // A head that claims more than is held fails without reading on.
    auto f = Image(4096);
    // The head says 4096 but only 4094 bytes are offered. The same buffer passes below once the
    // full size is given.
    EXPECT_EQ(VersionFileCheck(f.data(), 1, 4094), -1);
    EXPECT_EQ(VersionFileCheck(f.data(), 1, 4096), 0);
}

TEST_F(ImgCheck, HeadComparison)
{
    EXPECT_EQ(CompareFileHeader(nullptr), 3);
    SetCurUpgradeInfo(0, nullptr);
    struct {
        int a, b, c, d, want;
    } cases[] = {{1, 0, 2, 200, 2}, {0, 0, 0, 1, 2},  {1, 0, 3, 0, -1},
                 {0, 5, 0, 0, -1},  {1, 1, 0, 0, -1}, {2, 0, 0, 0, -1}};
    for (const auto &c : cases) {
        auto f = Image(512, c.a, c.b, c.c, c.d);
        EXPECT_EQ(CompareFileHeader(f.data()), c.want) << c.a << "." << c.b << "." << c.c << "." << c.d;
    }
    EXPECT_NE(out().find("CompareImgFileHeader: CANNOT DownGrade Img to 1.0.2.xx\n"), std::string::npos);

    auto f = Image(512);
    std::memcpy(CurVerFileBuf, f.data(), 16); // same first 16 bytes
    // Byte 100 lies past the 16 bytes copied above. The result is still 0, so a difference there
    // does not count.
    f[100] ^= 0xFF;
    EXPECT_EQ(CompareFileHeader(f.data()), 0);
}

TEST_F(ImgCheck, SameImageAlreadyStoredAsksForAReboot)
{
    TempDevRoot root("zic", {"/zvcfg", "/tmp/sd"});
    auto f = Image(512);
    // The stream is a temporary that closes at the end of this statement, so the head is on disk
    // before SetCurUpgradeInfo runs.
    std::ofstream(root.file("/zvcfg/img_head.bin"), std::ios::binary)
        .write(reinterpret_cast<const char *>(f.data()), 512);
    SetCurUpgradeInfo(2, "img_743.bin"); // no stored head under /tmp/sd
    EXPECT_NE(out().find("Need check Upgrade FileName img_743.bin\n"), std::string::npos);
    EXPECT_EQ(NeedCmpFileHead, 1);
    EXPECT_EQ(NeedCmpFileName, 1);
    EXPECT_EQ(CompareFileHeader(f.data()), 1);
    // The image bytes are the same as before and only the name differs, which is enough to turn
    // the result from 1 into -1.
    SetCurUpgradeInfo(2, "other.bin");
    EXPECT_EQ(CompareFileHeader(f.data()), -1);
}

TEST_F(ImgCheck, ComparisonContextByKind)
{
    // Kinds 6, 12 and 99 need no comparison and drop the name. Kind 7 drops it too although it has
    // a compare mode, so a mode other than 0 does not imply a kept name.
    struct {
        int type, mode, name;
        bool kept;
    } cases[] = {{1, 1, 1, true},  {2, 1, 1, true},  {3, 3, 0, true},   {7, 2, 0, false},
                 {9, 3, 1, true},  {11, 3, 0, true}, {14, 3, 0, true},  {19, 4, 0, true},
                 {20, 5, 0, true}, {6, 0, 0, false}, {12, 0, 0, false}, {99, 0, 0, false}};
    for (const auto &c : cases) {
        SetCurUpgradeInfo(c.type, "x.bin");
        EXPECT_EQ(NeedCmpFileHead, c.mode) << c.type;
        EXPECT_EQ(NeedCmpFileName, c.name) << c.type;
        EXPECT_EQ(std::string(CurUpgradeFileName), c.kept ? "x.bin" : "") << c.type;
        EXPECT_EQ(OldFileHeadPtr, CurVerFileBuf);
    }
}

} // namespace

namespace
{

TEST(MkImage, ImagesOfTheToolPassTheProgramsCheck)
{
    namespace fs = std::filesystem;
    // The tool is found from the running binary: two directories up, then tools/mkimage. Moving
    // either one in the build tree makes the test skip instead of fail.
    fs::path tool = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "mkimage";
    if (!fs::exists(tool))
        GTEST_SKIP() << "tools/mkimage not built";
    TempDir dir("zmk");
    struct {
        const char *args;
        std::size_t bytes;
        int check;
    } cases[] = {
        {"", 512, 0},
        {"--version 1.0.4.1 --time \"2017-02-23 19:35\" --name expand_voip --bytes 100000", 100000, 0},
        {"--bytes 1000 --version 1.0.2.200", 1000, 0},
    };
    for (const auto &c : cases) {
        fs::path out = dir.path() / "img.bin";
        std::string cmd = tool.string() + " " + c.args + " " + out.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(out, std::ios::binary);
        std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(f.size(), c.bytes) << c.args;
        EXPECT_EQ(VersionFileCheck(f.data(), 1, f.size()), c.check) << c.args;
        // One changed bit in the last byte proves that the check reads up to the very end of the
        // file.
        f.back() ^= 1;
        EXPECT_EQ(VersionFileCheck(f.data(), 1, f.size()), -1) << c.args;
    }
    // 511 bytes cannot hold the 512-byte head, so the tool must exit with an error; its message is
    // discarded.
    std::string bad = tool.string() + " --bytes 511 " + (dir.path() / "x").string() + " 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

} // namespace
