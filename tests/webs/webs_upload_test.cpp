// The streamed firmware upload: the parser on bodies cut into pieces of
// every size, and whole uploads through the server with images of mkimage.
#include "webs_fixture.h"

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Global/build_profile.h"
#include "RTOS/midware/img_buf.h"
#include "platform/webkit/test_server.h"
#include "webs/webs_core.h"
#include "webs/webs_upload.h"

namespace
{

// Checks that a firmware image sent as a multipart body reaches the shared image buffer byte for
// byte, or is refused without leaving the buffer held. The parser tests cut a built body into
// pieces and feed them straight to the parser, then compare the buffer with the image. The server
// tests send images made by the mkimage tool, or raw requests where the head must be wrong or the
// body incomplete. Buffer, length and held flag are global, so a test that ends with the buffer
// taken by hand must free it.
std::string Image(size_t n, const char *name = "img_743.bin", char last = 'z')
{
    std::mt19937 rng(5);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    memcpy(s.data() + 16, name, strlen(name) + 1);
    s[n - 1] = last;
    return s;
}

// A second part follows the image, so a parser that misses the delimiter would add "second part"
// to the image and the length check would fail.
std::string Body(const std::string &image, const std::string &bound,
                 const std::string &filename = "img_743.bin")
{
    return "--" + bound + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + image + "\r\n--" + bound +
           "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nsecond part\r\n--" + bound + "--\r\n";
}

// Feeds the body in pieces of `piece` bytes; the last result that was not 0
// (pieces without image bytes give 0).
int Feed(const std::string &body, const std::string &ctype, size_t piece)
{
    InitUpdateData();
    ZVUploadStruct *up = GetQueryDataBoundary(ctype.c_str());
    // -2 keeps a refused content type apart from the parser's own -1.
    if (up == nullptr)
        return -2;
    int r = 0;
    for (size_t at = 0; at < body.size() && r >= 0; at += piece) {
        // Copies the piece because the parser takes a writable pointer. At the end substr gives
        // the shorter rest.
        std::string p = body.substr(at, piece);
        int now = ProcessWebUpgradePost(up, p.data(), boundary, static_cast<int>(p.size()));
        // The result is the image length so far, so the last one that is not 0 is the total. The
        // pieces of the second part give 0 and must not overwrite it.
        if (now != 0)
            r = now;
    }
    ReleaseUploadRecord(up);
    return r;
}

std::string Held()
{
    // The length is passed along because the image holds zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char *>(ImageBuffer), static_cast<size_t>(ImageFileLen.load()));
}

TEST(UploadParser, ImageArrivesWholeWhateverThePieces)
{
    const std::string ct = "multipart/form-data; boundary=XyZ";
    // The third image holds "\r\n--Xy", six of the seven characters of the delimiter "\r\n--XyZ",
    // so bytes held back as a possible match must return to the data. The fourth has a file name
    // of 304 characters, which makes its header longer than a 256-byte piece.
    struct Case {
        const char *what;
        std::string image;
        std::string filename;
    } cases[] = {
        {"plain", Image(3000), "img_743.bin"},
        {"a CR before the closing boundary", Image(3000, "img_743.bin", '\r'), "img_743.bin"},
        {"a boundary's start inside the data", Image(3000) + "\r\n--Xy\r\n-" + Image(40), "img_743.bin"},
        {"a part header longer than a piece", Image(3000), std::string(300, 'n') + ".bin"},
    };
    for (const Case &c : cases) {
        // Pieces of one byte split the delimiter at each position, while 100000 is more than the
        // whole body and delivers it in one call.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{256}, size_t{100000}}) {
            int r = Feed(Body(c.image, "XyZ", c.filename), ct, piece);
            EXPECT_EQ(r, static_cast<int>(c.image.size())) << c.what << ", pieces of " << piece;
            EXPECT_TRUE(Held() == c.image) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(UploadParser, RefusalsAndBoundaries)
{
    testing::internal::CaptureStdout();
    // Only the name inside the image is wrong; the part header still says img_743.bin. The log
    // names img_999.bin, so the check reads the image and not the header.
    EXPECT_EQ(Feed(Body(Image(3000, "img_999.bin"), "b"), "multipart/form-data; boundary=b", 256), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("RTOS_Upgrade: FileName img_999.bin Error, Should be img_743.bin\n"),
              std::string::npos)
        << log;
    // One byte more than the buffer holds is refused, and an image that fills it exactly is
    // accepted.
    EXPECT_EQ(Feed(Body(Image(IMAGE_BUFFER_SIZE + 1), "b"), "multipart/form-data; boundary=b", 4096), -1);
    EXPECT_EQ(Feed(Body(Image(IMAGE_BUFFER_SIZE), "b"), "multipart/form-data; boundary=b", 4096),
              static_cast<int>(IMAGE_BUFFER_SIZE));

    // "line" is the delimiter expected in the global. With "\r\n--" in front, 123 characters make
    // 127 and pass, while 124 are refused. Quotes and later parameters are dropped. A form type
    // gets a record but an empty delimiter.
    struct Row {
        std::string ctype;
        bool record;
        std::string line;
    } rows[] = {
        {"multipart/form-data; boundary=abc", true, "\r\n--abc"},
        {"multipart/form-data; boundary=\"q r\"; charset=x", true, "\r\n--q r"},
        {"multipart/form-data; boundary=" + std::string(123, 'b'), true, "\r\n--" + std::string(123, 'b')},
        {"multipart/form-data; boundary=" + std::string(124, 'b'), false, ""},
        {"multipart/form-data", false, ""},
        {"application/x-www-form-urlencoded", true, ""},
    };
    for (const Row &r : rows) {
        InitUpdateData();
        ZVUploadStruct *up = GetQueryDataBoundary(r.ctype.c_str());
        EXPECT_EQ(up != nullptr, r.record) << r.ctype;
        EXPECT_EQ(std::string(boundary), r.line) << r.ctype;
        char piece[] = "--abc\r\n\r\nimg";
        if (up != nullptr && r.line.empty()) {
            // The piece is 12 bytes: 5 for "--abc", 4 for the line ends and 3 for "img". With no
            // delimiter known it must be refused rather than stored.
            EXPECT_EQ(ProcessWebUpgradePost(up, piece, boundary, 12), -1) << r.ctype;
        }
        ReleaseUploadRecord(up);
    }
    InitUpdateData();
    EXPECT_EQ(ImageFileLen.load(), 0);
}

class UploadThroughServer : public WebServerTest
{
  protected:
    std::string MkImage(const std::string &args, const std::string &dev)
    {
        char exe[512] = {};
        // readlink adds no closing zero, so the array starts zeroed and one byte is kept back. The
        // test for n > 0 stops a failure's -1 from becoming a huge length.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir = std::string(exe, n > 0 ? static_cast<size_t>(n) : 0);
        dir = dir.substr(0, dir.rfind('/'));
        std::string out;
        // Finds the tool relative to the test program, not the working directory. EXPECT is used
        // because googletest's ASSERT cannot return from a function that has a value to give.
        EXPECT_EQ(runCommand(dir + "/../tools/mkimage " + args + " '" + Host(dev) + "'", &out), 0) << out;
        return readFile(Host(dev));
    }
    std::string Upload(const std::string &dev, const std::string &extra = "")
    {
        // The file name sent is always img_743.bin, so a refusal for a wrong name has to come from
        // the name inside the image.
        return Curl("-u admin:vesko " + extra + " -F 'file=@" + Host(dev) + ";filename=img_743.bin' '" +
                    Url("/upgrade_upload") + "'");
    }
};

TEST_F(UploadThroughServer, SixMegabyteImageLandsInTheBuffer)
{
    std::string image = MkImage("--bytes 6291456", "/tmp/img.bin");
    // Must stop the test on failure, since the comparison below reads image.size() bytes from the
    // buffer.
    ASSERT_EQ(image.size(), 6291456u);
    Start();
    std::string answer = Upload("/tmp/img.bin");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
    EXPECT_EQ(ImageFileLen.load(), 6291456);
    EXPECT_TRUE(memcmp(ImageBuffer, image.data(), image.size()) == 0);
    EXPECT_EQ(AllocImgFlag.load(), 1); // kept for the verdict of the pages
    // Held: the next upload cannot take it and changes nothing.
    MkImage("--bytes 600000", "/tmp/small.bin");
    Upload("/tmp/small.bin");
    EXPECT_EQ(ImageFileLen.load(), 6291456);
    EXPECT_EQ(AllocImgFlag.load(), 1);
}

TEST_F(UploadThroughServer, WrongNameNoBoundaryAndABufferHeldElsewhere)
{
    MkImage("--name img_744.bin --bytes 600000", "/tmp/other.bin");
    MkImage("--bytes 600000", "/tmp/img.bin");
    Start();
    testing::internal::CaptureStdout();
    Upload("/tmp/other.bin");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("RTOS_Upgrade: FileName img_744.bin Error, Should be img_743.bin\n"),
              std::string::npos);
    EXPECT_EQ(AllocImgFlag.load(), 0);

    std::string body = Body(readFile(Host("/tmp/img.bin")), "b");
    // Sent by hand because curl would name the boundary itself. The body is well formed; only the
    // head fails to say what parts it.
    std::string noBoundary =
        rawExchange(port_,
                    "POST /upgrade_upload HTTP/1.0\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n"
                    "Content-Type: multipart/form-data\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    5000);
    EXPECT_EQ(StatusLine(noBoundary), "HTTP/1.0 200 OK");
    EXPECT_EQ(AllocImgFlag.load(), 0);

    // Plays the other holder of the buffer. The marker byte and the saved length then show whether
    // the upload wrote anything.
    ASSERT_NE(AllocImgBuf(), nullptr); // the upgrade thread's
    ImageBuffer[0] = 0x5a;
    int before = ImageFileLen.load();
    Upload("/tmp/img.bin");
    EXPECT_EQ(AllocImgFlag.load(), 1);
    EXPECT_EQ(ImageFileLen.load(), before);
    EXPECT_EQ(ImageBuffer[0], 0x5a);
    FreeImgBuf();
}

TEST_F(UploadThroughServer, AnUploadCutOffGivesTheBufferBack)
{
    std::string image = MkImage("--bytes 600000", "/tmp/img.bin");
    Start();
    std::string head = "POST /upgrade_upload HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46dmVza28=\r\n"
                       "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 700000\r\n\r\n";
    // Sends about 100000 of the 700000 bytes announced, so the server is still waiting for the
    // body when the client goes away.
    std::string part = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + image.substr(0, 100000);
    rawExchange(port_, head + part, 300);
    // The server thread notices the close in its own time, so the test polls for up to two
    // seconds, 200 times 10 ms.
    for (int i = 0; i < 200 && AllocImgFlag.load() != 0; i++)
        usleep(10000);
    EXPECT_EQ(AllocImgFlag.load(), 0);
    WhileStopped([] { EXPECT_EQ(UploadCtlDataPtr, nullptr); });
    // The next upload starts afresh and is judged whole (too small for an image).
    testing::internal::CaptureStdout();
    Upload("/tmp/img.bin");
    std::string log = testing::internal::GetCapturedStdout();
    // 0x927c0 is 600000, the size of this image alone. Bytes left from the upload that was cut off
    // would make the number larger.
    EXPECT_NE(log.find("RTOS_Upgrade: ###### Image file error! Name img_743.bin, Len = 0x927c0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(AllocImgFlag.load(), 0);
    EXPECT_EQ(ImageFileLen.load(), 0);
}

} // namespace
