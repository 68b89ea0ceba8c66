// The font download's sink that the four download clients write into.
#include "iNet/httpc/font_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "support/temp_dev_root.h"
#include "support/log_capture.h"

namespace
{

class FontSinkTest : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        LogCapture::Clear();
        // The sink writes to /zvfs, which root_.file maps to a place below the temporary root; the
        // directory has to exist before the first write.
        std::filesystem::create_directories(root_.file("/zvfs"));
    }
    // Reads through a stream of its own, so it sees only what the sink has really passed to the
    // file system. A missing file reads as an empty string.
    std::string File() const
    {
        std::ifstream f(root_.file("/zvfs/unifont.ttf"), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The sink only points into buf_, which the fixture owns. A second call reuses or reallocates
    // that buffer, so a test must be done with one sink before it asks for the next.
    FontSink Sink(int part, long limit)
    {
        buf_.assign(static_cast<std::size_t>(part), '\0');
        FontSink s;
        s.tag = "TEST";
        s.buf = buf_.data();
        s.part = part;
        // 0 stands for a length that is not known; the sink then never reports the font as
        // complete by itself.
        s.limit = limit;
        return s;
    }
    TempDevRoot root_;
    std::vector<char> buf_;
};

// The 251-byte period does not line up with parts of 8 or 16 bytes, so parts that are swapped or
// repeated show up in the comparison.
std::string Bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

// Traces the first row: after 7 + 7 + 7 = 21 bytes one part of 16 is in the file and 5 are held.
// After 35 bytes 32 are written and 3 held. The last 5 bring the total to 40, the limit, so the
// remaining 8 are written as a short part and the result is 1.
TEST_F(FontSinkTest, WritesWholePartsAndStopsAtTheFontsLength)
{
    const struct {
        const char *what;
        int part;
        long limit;
        std::vector<int> pieces;
        int last;        // FontSinkPut's result for the last piece
        // In the row without a length, 40 bytes come in but only two parts of 16 are written. The
        // other 8 wait for FontSinkEnd, which this test does not call, so closing leaves 32.
        std::size_t len; // the file at the end
    } cases[] = {
        {"pieces smaller than a part", 16, 40, {7, 7, 7, 7, 7, 5}, 1, 40},
        {"a piece over several parts", 16, 40, {40}, 1, 40},
        {"a piece past the length", 16, 40, {30, 30}, 1, 40},
        {"the length on a part's end", 16, 32, {16, 16}, 1, 32},
        {"no length: the rest waits for the end", 16, 0, {20, 20}, 0, 32},
    };
    for (const auto &c : cases) {
        FontSink s = Sink(c.part, c.limit);
        const std::string in = Bytes(200);
        std::size_t at = 0;
        int r = 0;
        for (int n : c.pieces) {
            r = FontSinkPut(&s, in.data() + at, n);
            at += static_cast<std::size_t>(n);
            // What the file holds is always whole parts, or the whole font.
            const std::size_t written = File().size();
            // Checked after every piece: each byte counted in total is either in the file already
            // or still held in the buffer.
            EXPECT_EQ(written + static_cast<std::size_t>(s.held), static_cast<std::size_t>(s.total))
                << c.what;
            EXPECT_TRUE(written % static_cast<std::size_t>(c.part) == 0 || r == 1) << c.what;
        }
        EXPECT_EQ(r, c.last) << c.what;
        FontSinkClose(&s);
        EXPECT_EQ(File(), in.substr(0, c.len)) << c.what;
        // The success line must appear exactly when the length was reached; closing an unfinished
        // font logs none.
        EXPECT_EQ(LogCapture::Text().find("TEST: Write unifont.ttf Sucessed!!!\n") != std::string::npos,
                  c.last == 1)
            << c.what;
        // Otherwise the success line of one row would still be there for the last row, which
        // expects none.
        LogCapture::Clear();
    }
}

// 21 bytes into parts of 8 go in as 8, 8 and 5. Each full part is written as soon as it is
// reported, so 16 bytes are in the file before FontSinkEnd adds the last 5.
TEST_F(FontSinkTest, ReadsStraightIntoThePartAndEndsTheRest)
{
    // A client that reads into the room it is given (HTTP, TFTP).
    FontSink s = Sink(8, 0);
    const std::string in = Bytes(21);
    for (std::size_t at = 0; at < in.size();) {
        int room = 0;
        char *p = FontSinkRoom(&s, &room);
        // Room must never be 0 here: a full part has to be emptied by FontSinkTook before the next
        // request, or the reading loop could not advance.
        ASSERT_GT(room, 0);
        const int n = std::min<int>(room, static_cast<int>(in.size() - at));
        std::memcpy(p, in.data() + at, static_cast<std::size_t>(n));
        ASSERT_EQ(FontSinkTook(&s, n), 0);
        at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(File().size(), 16u);
    EXPECT_EQ(FontSinkEnd(&s), 0);
    FontSinkClose(&s);
    EXPECT_EQ(File(), in);

    // A stream that brought nothing still leaves its (empty) file.
    std::filesystem::remove(root_.file("/zvfs/unifont.ttf"));
    FontSink none = Sink(8, 0);
    EXPECT_EQ(FontSinkEnd(&none), 0);
    FontSinkClose(&none);
    EXPECT_TRUE(std::filesystem::exists(root_.file("/zvfs/unifont.ttf")));
}

TEST_F(FontSinkTest, FailuresAreReportedAndLogged)
{
    const auto font = root_.file("/zvfs/unifont.ttf");
    const struct {
        const char *what;
        // /dev/full can be opened but refuses every write for lack of space, which gives a write
        // failure. A directory under the font's name makes creating the file fail instead.
        bool full; // the file writes fail (a disk that is full); else it cannot be made
        long limit;
        const char *last_fail; // the client's word for its last part
        // With a part of 8, nine bytes overflow it and force a write in mid-stream, while six with
        // a limit of 6 force the last write. Four bytes fill nothing and still fail in the first
        // row, so the file is created on the first put already.
        int piece;
        const char *log;
    } cases[] = {
        {"no file", false, 0, "Fail", 4, "TEST: ######Cannot Create unifont.ttf!!!\n"},
        {"a part", true, 0, "Fail", 9, "TEST: Write unifont.ttf fail!!!\n"},
        {"the last part", true, 6, "Fail", 6, "TEST: Write unifont.ttf Fail!!!\n"},
        {"the last part, lower case", true, 6, "fail", 6, "TEST: Write unifont.ttf fail!!!\n"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(font);
        if (c.full)
            std::filesystem::create_symlink("/dev/full", font);
        else
            std::filesystem::create_directory(font);
        FontSink s = Sink(8, c.limit);
        // Only the message for the last part uses this word; a failed part in mid-stream logs
        // "fail" in the second row although "Fail" is set here.
        s.last_fail = c.last_fail;
        const std::string in = Bytes(static_cast<std::size_t>(c.piece));
        EXPECT_EQ(FontSinkPut(&s, in.data(), c.piece), -1) << c.what;
        FontSinkClose(&s);
        EXPECT_NE(LogCapture::Text().find(c.log), std::string::npos) << c.what << ": " << LogCapture::Text();
        // Closing after a failure must not report success.
        EXPECT_EQ(LogCapture::Text().find("Sucessed"), std::string::npos) << c.what;
        LogCapture::Clear();
    }
    std::filesystem::remove_all(font);
}

} // namespace
