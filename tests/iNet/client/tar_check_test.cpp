// The archive check in front of every unpack by the daemon.
#include "iNet/client/tar_check.h"
#include "support/temp_dev_root.h"
#include "tar_make.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

// Feeds small archives built in memory by tar_make to the check, which gives 0 for an accepted
// archive and -1 for a refused one. The helper passes the bytes with their length, since tar
// blocks are full of NUL bytes and no terminator could mark the end. The last test goes through
// files under a temporary root instead.
int check(const std::string &tar, std::uint64_t max = TAR_CHECK_MAX_TOTAL, const char **why = nullptr)
{
    return tar_check_buffer(reinterpret_cast<const std::uint8_t *>(tar.data()), tar.size(), max, why);
}

TEST(TarCheck, AcceptsRelativeFilesAndFolders)
{
    EXPECT_EQ(check(tar_make({{"res/", '5', ""}, {"res/a.png", '0', "abc"}, {"b.txt", '\0', "x"}})), 0);
    // The fourth field is the prefix of the name, so the path is res/icons/a.png.
    EXPECT_EQ(check(tar_make({{"a.png", '0', "abc", "res/icons"}})), 0);
    // Two dots are refused only as a whole path part; within a longer name they are plain
    // characters.
    EXPECT_EQ(check(tar_make({{"..a", '0', "x"}, {"a..b/c", '0', "y"}})), 0);
}

TEST(TarCheck, RefusesWhatCouldLeaveTheFolderOrIsNotPlain)
{
    struct Case {
        const char *what;
        std::string tar;
    } cases[] = {
        {"dot-dot", tar_make({{"../x", '0', "x"}})},
        {"inner dot-dot", tar_make({{"a/../../etc/passwd", '0', "x"}})},
        {"dot-dot in prefix", tar_make({{"x", '0', "x", "../up"}})},
        {"trailing dot-dot", tar_make({{"a/..", '5', ""}})},
        {"absolute", tar_make({{"/etc/passwd", '0', "x"}})},
        {"symlink", tar_make({{"l", '2', ""}})},
        {"hard link", tar_make({{"l", '1', ""}})},
        {"device", tar_make({{"d", '3', ""}})},
        {"long-name entry", tar_make({{"././@LongLink", 'L', "x"}})},
        {"pax entry", tar_make({{"p", 'x', "30 path=../../etc/passwd\n"}})},
        {"name with line break", tar_make({{"a\nb", '0', "x"}})},
        {"empty name", tar_make({{"", '0', "x"}})},
        {"no end", tar_make({{"a", '0', "x"}}, false)},
        {"empty archive", std::string(1024, '\0')},
        {"not a tar", std::string(2048, 'x')},
        {"short", std::string("abc")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.tar), -1) << c.what;

    std::string bad_sum = tar_make({{"a", '0', "x"}});
    // Changes the name after the header checksum was made, so the sum no longer fits.
    bad_sum[0] = 'b';
    EXPECT_EQ(check(bad_sum), -1);
    std::string cut = tar_make({{"a", '0', std::string(2000, 'x')}});
    // Leaves the 512-byte header and only 512 of the 2000 data bytes.
    cut.resize(1024);
    EXPECT_EQ(check(cut), -1);
}

TEST(TarCheck, BoundsTheTotalSize)
{
    std::string two = tar_make({{"a", '0', std::string(600, 'x')}, {"b", '0', std::string(600, 'y')}});
    // The limit is inclusive and counts file sizes, 600 + 600 = 1200; padded to 512-byte blocks
    // the data would take 2048 and be refused.
    EXPECT_EQ(check(two, 1200), 0);
    const char *why = nullptr;
    EXPECT_EQ(check(two, 1199, &why), -1);
    EXPECT_STREQ(why, "archive too large");
}

TEST(TarCheck, ChecksADeviceFile)
{
    TempDevRoot root("tck", {"/tmp"});
    std::ofstream(root.file("/tmp/good.tar"), std::ios::binary) << tar_make({{"a", '0', "x"}});
    std::ofstream(root.file("/tmp/bad.tar"), std::ios::binary) << tar_make({{"../a", '0', "x"}});
    EXPECT_EQ(tar_check_file("/tmp/good.tar"), 0);
    EXPECT_EQ(tar_check_file("/tmp/bad.tar"), -1);
    EXPECT_EQ(tar_check_file("/tmp/missing.tar"), -1);
    // A folder exists at this path but is no archive, so it is refused like the missing file.
    EXPECT_EQ(tar_check_file("/tmp"), -1);
}

} // namespace
