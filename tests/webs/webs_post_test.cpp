// The device's POST side through the server: form saves, the firmware
// verdict, CA, contacts and photo uploads, and the command list.
#include "webs_fixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Cfg/AspShow.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "platform/webkit/test_server.h"
#include "support/cfg_two_writers.h"
#include "webs/webs_core.h"
#include "webs/webs_dev.h"
#include "webs/webs_post.h"

namespace
{

// Drives the device's POST handling and checks what comes back over HTTP, what lands on disk and
// what global state is left. Tests go through curl to the running server, except the last two,
// which call the store and hook functions directly. Helpers build the curl arguments, wrap data as
// a multipart file and cut the body out of an answer. Image buffer flag, upgrade flag, return-page
// buffer and CA message are process-wide, so set-up and tear-down or the test itself must put them
// back.
bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Cuts at the first blank line, so a blank line inside the page stays in the body. An answer with
// no end of head gives an empty string, which makes a comparison fail instead of throwing.
std::string BodyOf(const std::string &answer)
{
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Stands at file level because the hook lambda captures nothing and hands out a bare pointer to
// it, so the array must outlive the server's use of the hook.
char gCaInfo[512];

class WebPost : public WebServerTest
{
  protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        for (const char *d : {"/zvcfg/photo", "/zvcfg/sysphoto"})
            std::filesystem::create_directories(Host(d));
        // Each page holds its own name, so the body of an answer tells which page the server
        // chose: an upload that is refused reads "page update_fail.htm".
        for (const char *page :
             {"update_phone.htm", "update_fail.htm", "save_phone.htm", "save_management.htm"})
            WriteFile(std::string("/etc_ro/web/") + page, std::string("page ") + page + "\n");
        gAspStatusHooks.SipCAfileInfo = [] { return gCaInfo; };
        gCaInfo[0] = '\0';
        // Left over from an earlier form save, a return page here would be taken for this test's.
        UrLBuffer[0] = '\0';
    }
    void TearDown() override
    {
        WebServerTest::TearDown();
        gAspStatusHooks.SipCAfileInfo = nullptr;
        // An accepted image sets this to 1, and without the reset the next test would start with
        // an upgrade already pending.
        WebUpGradeFlag = 0;
    }
    // The arguments go onto the command line as they are, so callers bring their own quotes. The
    // URL is quoted here, which keeps "?" and "&" away from the shell.
    std::string Post(const std::string &path, const std::string &args)
    {
        return Curl("-u admin:vesko " + args + " '" + Url(path) + "'");
    }
    // The data is always written to the same file. The name the server sees comes from
    // "filename=", so a test can send names such as "../a.jpg" that the disk file does not have.
    std::string Upload(const std::string &path, const std::string &data, const std::string &name)
    {
        WriteFile("/tmp/up", data);
        return Post(path, "-F 'file=@" + Host("/tmp/up") + ";filename=" + name + "'");
    }
    std::string Image(size_t n)
    {
        std::string s(n, 'i');
        // Copies 12 bytes, the 11 characters and the closing zero, to offsets 16 to 27. An image
        // must therefore have at least 28 bytes.
        memcpy(s.data() + 16, "img_743.bin", 12);
        return s;
    }
};

TEST_F(WebPost, FirmwareVerdict)
{
    Start();
    // Googletest allows one stdout capture at a time, so each one has to be fetched before the
    // next begins.
    testing::internal::CaptureStdout();
    // 5242880 bytes is 0x500000, the length the log line must print. The name is right, so the
    // size alone decides; 6291456 bytes below is accepted.
    std::string small = Upload("/upgrade_upload", Image(5242880), "img_743.bin");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(BodyOf(small), "page update_fail.htm\n");
    EXPECT_TRUE(Has(small, "\r\nContent-type: text/html\r\n")) << small; // the page's type, not the URL's
    EXPECT_TRUE(Has(log, "RTOS_Upgrade: ###### Image file error! Name img_743.bin, Len = 0x500000\n")) << log;
    EXPECT_EQ(AllocImgFlag.load(), 0);
    testing::internal::CaptureStdout();
    std::string good = Upload("/upgrade_upload", Image(6291456), "img_743.bin");
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(BodyOf(good), "page update_phone.htm\n");
    EXPECT_TRUE(Has(good, "\r\nContent-type: text/html\r\n")) << good;
    EXPECT_TRUE(Has(log, "Set the web update flag...\n"));
    EXPECT_EQ(WebUpGradeFlag.load(), 1);
    EXPECT_EQ(AllocImgFlag.load(), 1); // the upgrade thread's now
    // The accepted image waits for the upgrade thread: another upload can
    // neither take the buffer nor undo the hand-over.
    std::string again = Upload("/upgrade_upload", Image(6291456), "img_743.bin");
    EXPECT_EQ(BodyOf(again), "page update_fail.htm\n");
    EXPECT_EQ(AllocImgFlag.load(), 1);
    EXPECT_EQ(WebUpGradeFlag.load(), 1);
    // Nothing in this test consumes the accepted image, so the buffer is still held. Without this
    // call the following upload tests would find it taken.
    FreeImgBuf();
}

TEST_F(WebPost, FormSaveAndReturnPage)
{
    Start();
    std::string got = Post("/save_phone.htm?phone.htm", "--data 'P3=abc'");
    EXPECT_EQ(BodyOf(got), "page save_phone.htm\n");
    EXPECT_TRUE(Has(readFile(Host("/tmp/cfg.bin")), "&P3=abc"));
    WhileStopped([] { EXPECT_STREQ(UrLBuffer, "phone.htm"); });
    // The earlier post left "phone.htm" in the buffer. Finding it empty shows that the refused
    // target clears the old value and does not just leave it standing.
    Post("/save_phone.htm?javascript:x", "--data 'P3=abd'");
    WhileStopped([] { EXPECT_STREQ(UrLBuffer, ""); });
}

TEST_F(WebPost, CaAndContactsUploads)
{
    // The pages that show the results through their template keys.
    WriteFile("/etc_ro/web/save_management.htm", "[<% 9160 %>][<% 43415 %>]\n");
    WriteFile("/etc_ro/web/contacts_preview.htm", "[<% 60001 %>]\n");
    Start();
    testing::internal::CaptureStdout();
    // A file of 511 bytes is refused for its length. The text reaches the page through key 9160,
    // while key 43415 names the page to go back to.
    std::string ca = Upload("/ZVCA", std::string(511, 'c'), "ca.pem");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(log, "WEBS: TLS CAcertFile Length 511, illegal, Upload Fail!!!\n"));
    EXPECT_EQ(StatusLine(ca), "HTTP/1.0 400 Bad Request"); // the refusal's page, as an error
    EXPECT_EQ(BodyOf(ca),
              "[<B>TLS Certificate File Length 511, Illegal, Import Fail !!!</B>][tls_certs.htm]\n");
    // Shown once.
    EXPECT_EQ(BodyOf(Curl("-u admin:vesko '" + Url("/save_management.htm") + "'")), "[][tls_certs.htm]\n");

    std::string preview = Upload("/contacts_preview.htm", "x,y\n", "c.CSV");
    // The preview turns "x,y" into fields that each end in U+00FE, with U+00FF closing the row;
    // the bytes here are their UTF-8 forms. The upper-case ".CSV" is accepted too.
    EXPECT_EQ(BodyOf(preview), "[x\xC3\xBEy\xC3\xBE\xC3\xBF]\n");

    // A null "stored" marks a refusal. The rows pin the size limit (204800 bytes pass, 204801 do
    // not), the extension put into lower case (A.JPG becomes A.jpg), a name with a path in it, and
    // a name of 61 + 4 = 65 characters.
    struct Row {
        const char *url;
        size_t size;
        std::string name;
        const char *status, *stored;
    } rows[] = {
        {"/zv_web/contact_upload", 204800, "A.JPG", "HTTP/1.1 200 OK", "/zvcfg/photo/A.jpg"},
        {"/zv_web/contact_upload", 204801, "B.jpg", "HTTP/1.1 400 Bad Request", nullptr},
        {"/zv_web/contact_upload", 10, "../a.jpg", "HTTP/1.1 400 Bad Request", nullptr},
        {"/zv_web/screen_photo_upload", 10, std::string(61, 's') + ".jpg", "HTTP/1.1 400 Bad Request",
         nullptr},
    };
    for (const Row &r : rows) {
        std::string got = Upload(r.url, std::string(r.size, 'p'), r.name);
        EXPECT_EQ(StatusLine(got), r.status) << r.name;
        if (r.stored) {
            EXPECT_EQ(BodyOf(got), "ok");
            EXPECT_EQ(readFile(Host(r.stored)).size(), r.size) << r.stored;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Host("/zvcfg/photo/B.jpg")));
    // This is where "../a.jpg" would land if it were joined to the photo directory unchecked.
    EXPECT_FALSE(std::filesystem::exists(Host("/zvcfg/a.jpg")));
    // A default-made directory_iterator is the end iterator, so equality means the directory is
    // empty.
    EXPECT_EQ(std::filesystem::directory_iterator(Host("/zvcfg/sysphoto")),
              std::filesystem::directory_iterator());
}

TEST_F(WebPost, CommandList)
{
    WriteFile("/zvcfg/photo/a.jpg", "photo");
    WriteFile("/zvcfg/keep", "keep");
    Start();
    // One body carries two commands parted by ";", each a name, a colon and its argument. Both
    // must take effect: the photo goes and the phone book file gets the text "<x/>".
    std::string got =
        Post("/zv_web/contact_post", "--data-binary 'delete_photo:/zvcfg/photo/a.jpg;phonebook_update:<x/>'");
    EXPECT_EQ(BodyOf(got), "ok");
    EXPECT_FALSE(std::filesystem::exists(Host("/zvcfg/photo/a.jpg")));
    EXPECT_EQ(readFile(Host("/zvcfg/phonebook.xml")), "<x/>");
    testing::internal::CaptureStdout();
    // Three ways out of the photo directory: a path elsewhere, one that begins rightly but climbs
    // out with "..", and a file one level above. The last two name the same file, whose content is
    // checked at the end.
    for (const char *path : {"/etc/passwd", "/zvcfg/photo/../keep", "/zvcfg/keep"})
        Post("/zv_web/contact_post", std::string("--data-binary 'delete_photo:") + path + "'");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(log, "fail to delete photo file !!!\n"));
    EXPECT_EQ(readFile(Host("/zvcfg/keep")), "keep");
}

TEST_F(WebPost, StoredContactsTellTheScreen)
{
    OSS_TestReset();
    // The message row has to be set up before the start, because the save below posts to it and
    // the test then reads its transcript.
    OSS_TestPlay("LCMEntry");
    ASSERT_EQ(0u, OSS_TestStart());
    // The 4 is the length of "<x/>". The name given is book.xml, yet the text is stored as
    // phonebook.xml.
    ZvSaveContactFile("<x/>", "book.xml", 4, 0);
    const WORD32 row = OSS_GetPIDByName("LCMEntry").pno;
    // Delivery runs on another thread, so the transcript is read only after two messages have
    // arrived. Index 0 is the power-on event and index 1 the one under test.
    ASSERT_TRUE(OSS_TestWaitMessages(row, 2)); // the power-on event, then ours
    std::vector<OssTestMsg> got = OSS_TestTranscript(row);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, 49);
    EXPECT_EQ(readFile(Host("/zvcfg/phonebook.xml")), "<x/>");
    OSS_TestReset();
}

// A form save and an uploaded configuration text, each against another
// request setting the same key at once: the page's keys and their save are
// one step, so no stored file holds a mix of the two values.
TEST_F(WebPost, ASaveAndAnotherRequestNeverStoreAMix)
{
    // The hook takes writable buffers and the address of the URL pointer. It therefore gets the
    // data of local strings and a separate pointer, which it may move without touching the string
    // that owns the memory.
    const CfgWriter form = [](const std::string &v) {
        std::string body = "P3=" + v, url = "/save_phone.htm";
        char *u = url.data();
        ZVwebsPostHook(&u, const_cast<char *>("application/x-www-form-urlencoded"), body.data(), nullptr,
                       static_cast<int>(body.size()));
    };
    // Builds the multipart body by hand: the text between the blank line and "\r\n--XyZ--" is the
    // configuration, so the hook must cut out exactly "P3=" and the value.
    const CfgWriter upload = [](const std::string &v) {
        std::string body =
                        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c.bin\"\r\n\r\nP3=" +
                        v + "\r\n--XyZ--\r\n",
                    url = "/ZVCFG_BIN";
        char *u = url.data();
        ZVwebsPostHook(&u, const_cast<char *>("multipart/form-data; boundary=XyZ"), body.data(), nullptr,
                       static_cast<int>(body.size()));
    };
    const CfgWriter request = [](const std::string &v) {
        std::string t = "P3=" + v;
        CfgPostAndSave(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
    };
    testing::internal::CaptureStdout();
    CfgProc();
    for (const CfgWriter *w : {&form, &upload}) {
        // Empties the key first; otherwise the second writer's check would pass on the value the
        // first one had stored.
        std::string t = "P3=";
        CfgPostAndSave(t.data(), 3, CFG_FROM_WEB, 0);
        (*w)(std::string(31, 'B'));
        EXPECT_EQ(std::string(31, 'B'), CfgStoredValue(3)) << "the request sets the key";
        EXPECT_EQ(0, CfgTwoWriterStrays(*w, request, 3, 1500));
    }
    testing::internal::GetCapturedStdout();
}

} // namespace
