// The store as a whole: text in through the reader and setter, saves,
// loads, factory reset, product identity and the accessors with logic.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"
#include "BSP/cfgfile/BspCfgFile.h"
#include "Global/build_profile.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace fs = std::filesystem;

namespace
{

// Gives each test a private directory tree as the device's root and a record filled with defaults,
// then drives configuration text through the store. Post sends text the way a form or provisioned
// file arrives, SaveCfg2Flash writes the record to /tmp/cfg.bin, and File and Saved read that file
// back, so a test can compare the record in memory with what was stored. The record, the service
// tables and the product strings are process-wide globals, so SetUp and TearDown reset shared
// state around each test, and a test that changes other globals restores them itself.
class CfgStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the template must be a
        // writable array and not a string literal. root_ keeps its own copy, because the array
        // ends with this function.
        char tmpl[] = "/tmp/cfgstoreXXXXXX";
        root_ = mkdtemp(tmpl);
        host::set_root(root_);
        // Empty service tables drop the functions an earlier test installed; those lambdas write
        // to that test's statics and would keep counting there.
        gCfgStoreServices = {};
        gCfgSetterServices = {};
        std::memset(gSipCallBack, 0, sizeof gSipCallBack);
        // The record gets its defaults directly, not through CfgProc, so no configuration file
        // exists until a test writes one or calls CfgProc itself.
        SetDefaultCfg(&CfgBuffer);
        CfgCheckSum = 0;
    }
    void TearDown() override
    {
        fs::remove_all(root_);
        host::set_root("");
        CfgStoreResetForTest();
    }
    // Device paths are mapped below the test's root by host::path. A file that cannot be opened
    // yields an empty string, just as an empty file does, so a test that must tell the two apart
    // needs another check.
    std::string File(const char *dev) const
    {
        std::ifstream in(host::path(dev), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Post(std::string text, int IEFlag = CFG_FROM_WEB, int common = 0)
    {
        // GetPostCfg gets a writable, NUL-terminated copy, and the length passed to it leaves the
        // terminator out. The text is taken by value, so a caller's string stays unchanged.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        GetPostCfg(buf.data(), static_cast<int>(text.size()), IEFlag, common);
    }
    // The value a saved file holds for a key ("" when the key is absent).
    std::string Saved(int key)
    {
        std::string f = File("/tmp/cfg.bin");
        // The leading "&" and the closing "=" make the match exact: for key 3 the tag is "&P3=",
        // which finds neither P35 nor P53.
        std::string tag = "&P" + std::to_string(key) + "=";
        size_t at = f.find(tag);
        if (at == std::string::npos)
            return "<absent>";
        size_t v = at + tag.size();
        // The value ends at the next "&", so a saved value that itself contains "&" would come
        // back shortened. If no "&" follows, the count becomes very large and substr stops at the
        // end of the file.
        return f.substr(v, f.find('&', v) - v);
    }
    std::string root_;
};

// Records every pair the reader hands to the setter: P-keys outside the
// table are reported as unsupported, so they make a clean probe.
TEST_F(CfgStoreTest, ReaderCutsPairsByTheBreakRule)
{
    // flag goes to GetPostCfg as IEFlag. The cases fix its effect: with 1, "+" becomes a blank and
    // %41 becomes A; with 2, "+" stays; with 0, percent codes stay as typed.
    struct Case {
        const char *text;
        int flag;
        std::map<std::string, std::string> expect; // member name -> value
    };
    // P3 is UserCallerName[0] (31 characters), P47 SIPServer[0].
    const Case cases[] = {
        {"Flag=5678&CheckSum=0&P3=x", 0, {{"3", "x"}}},
        {"P3=a&b&P47=c", 0, {{"3", "a&b"}, {"47", "c"}}},
        {"P3=abc&end", 0, {{"3", "abc"}}},
        {"P3=abc&Update=Save", 0, {{"3", "abc"}}},
        {"P3=a+b", 1, {{"3", "a b"}}},
        {"P3=a+b", 2, {{"3", "a+b"}}},
        {"P3=%41%42", 1, {{"3", "AB"}}},
        {"P3=%41%42", 0, {{"3", "%41%42"}}},
        {"P=1&Pxyz=1&P3=q", 0, {{"3", "q"}}},
    };
    for (const auto &c : cases) {
        // Defaults are restored for each case, otherwise a value left by the case before, such as
        // the repeated "abc", could satisfy the check without being read.
        SetDefaultCfg(&CfgBuffer);
        Post(c.text, c.flag);
        for (const auto &[key, value] : c.expect) {
            // The map's keys are P numbers without the P. Only 3 and 47 are known here: a case
            // that expects another key would be compared with SIPServer[0], so it needs its own
            // branch.
            const char *m = key == "3" ? CfgBuffer.UserCallerName[0] : CfgBuffer.SIPServer[0];
            EXPECT_EQ(value, m) << c.text;
        }
    }
    // A value of 300 characters hands its first 256; the next pair still counts.
    SetDefaultCfg(&CfgBuffer);
    // Two limits act one after the other: the reader passes on 256 of the 300 characters, then the
    // field keeps 31 of those. P47 arriving as "x" shows that the 44 characters left over were
    // skipped and not taken as a new pair.
    Post("P3=" + std::string(300, 'a') + "&P47=x", 0);
    EXPECT_EQ(std::string(31, 'a'), CfgBuffer.UserCallerName[0]);
    EXPECT_STREQ("x", CfgBuffer.SIPServer[0]);
    // A text ending in "P" (no terminator) stops without reading past it.
    char tail[] = {'P', '3', '=', 'z', '&', 'P'};
    // sizeof counts six bytes and there is no NUL behind them, so the length alone must stop the
    // reader. The last "P" has no digits after it, so "&P" starts no pair and stays in the value,
    // giving "z&P".
    GetPostCfg(tail, sizeof tail, 0, 0);
    EXPECT_STREQ("z&P", CfgBuffer.UserCallerName[0]);
}

// Key numbers no key has, above 16 bits or below zero, from a form or a
// stored file: refused as unknown, never taken for the key they wrap to
// (65539 is 3 in 16 bits, -65533 too).
TEST_F(CfgStoreTest, KeyNumbersBeyondSixteenBitsAreUnknown)
{
    // The third number is two wraps above a real key: 131119 - 2 * 65536 = 47. The valid P47 comes
    // last, so its arrival shows that the refused pairs before it do not end the reading.
    const std::string pairs = "P65539=x&P-65533=y&P131119=z&P47=c";
    for (bool stored : {false, true}) {
        SetDefaultCfg(&CfgBuffer);
        // Copies, not pointers: the record is changed in place, so a pointer into it would compare
        // the new value with itself.
        const std::string p3 = CfgBuffer.UserCallerName[0], p47 = CfgBuffer.SIPServer[1];
        testing::internal::CaptureStdout();
        if (stored) {
            host::make_parent_dirs("/tmp/cfg.bin");
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before GetCfgFromFlash opens it.
            std::ofstream(host::path("/tmp/cfg.bin"), std::ios::binary | std::ios::trunc)
                << "Flag=5678&CheckSum=0&" << pairs << "&end";
            // GetCfgFromFlash is given no length, so the buffer has to match the 16384 bytes of a
            // saved configuration file.
            char buf[16384] = {};
            EXPECT_EQ(0, GetCfgFromFlash(buf));
        } else {
            Post(pairs);
        }
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(p3, CfgBuffer.UserCallerName[0]) << stored;
        EXPECT_EQ(p47, CfgBuffer.SIPServer[1]) << stored; // P131119 is P47 in 16 bits
        EXPECT_STREQ("c", CfgBuffer.SIPServer[0]) << stored;
        EXPECT_NE(std::string::npos, log.find("Unsupport P65539!")) << stored;
        EXPECT_NE(std::string::npos, log.find("Unsupport P-65533!")) << stored;
    }
}

TEST_F(CfgStoreTest, CheckSumFromTheHead)
{
    EXPECT_EQ(907, GetCfgCheckSum("Flag=5678&CheckSum=907&P2=1"));
    EXPECT_EQ(0, GetCfgCheckSum("Flag=5678&CheckSum=&P2=1"));
    // The number is kept in 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(4464, GetCfgCheckSum("Flag=5678&CheckSum=70000&P2=1"));
    // CheckSum is looked for at the head of the text only. Pushed back by another field it counts
    // as absent and gives 0, although the text does contain CheckSum=5.
    EXPECT_EQ(0, GetCfgCheckSum("Flag=5678&XXXXXXXXXXXXXXXXXX&CheckSum=5&P2=1"));
    // IsBreak gets the text behind an "&" and decides whether a new pair starts there. A P or U
    // with a number, Update and end all do; "b" and a P without a number do not, so their "&"
    // remains part of the value.
    EXPECT_EQ(1, IsBreak("P12=x"));
    EXPECT_EQ(1, IsBreak("U3=x"));
    EXPECT_EQ(1, IsBreak("Update=Save"));
    EXPECT_EQ(0, IsBreak("b"));
    EXPECT_EQ(0, IsBreak("P=x"));
    EXPECT_EQ(1, IsBreak("end"));
}

TEST_F(CfgStoreTest, FirstStartWritesDefaultsAndSavesCarryTheFlag)
{
    testing::internal::CaptureStdout();
    CfgProc();
    std::string f = File("/tmp/cfg.bin");
    ASSERT_EQ(16384u, f.size());
    EXPECT_EQ(0, f.compare(0, 5, "Flag="));
    // Characters 5 to 8 are the four digits behind "Flag=". The defaults written at first start
    // must not carry 5678, while the explicit save further down must, so the flag tells the two
    // kinds of file apart.
    EXPECT_NE("5678", f.substr(5, 4));
    EXPECT_EQ(0, f.compare(9, 13, "&CheckSum=0&P"));
    // Each key is written as "&P" and a number, so counting "&P" counts the keys. Flag and
    // CheckSum do not match and stay out of the 856. Adding a key to the saved text, or removing
    // one, changes this number.
    size_t items = 0;
    for (size_t at = f.find("&P"); at != std::string::npos; at = f.find("&P", at + 2))
        ++items;
    EXPECT_EQ(856u, items);
    struct stat st;
    ASSERT_EQ(0, stat(host::path("/tmp/cfg.bin").c_str(), &st));
    // Only the permission bits are compared: the owner may read and write, while group and others
    // get nothing.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    EXPECT_EQ(0, SaveCfg2Flash(0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("SaveCfg2Flash:save Cfg file to Flash Sucessed!"));
    EXPECT_EQ(0, File("/tmp/cfg.bin").compare(0, 20, "Flag=5678&CheckSum=0"));
    EXPECT_EQ("VY", std::string(DeviceTypeStr));
    EXPECT_STREQ("743", OEMTypeStr);
}

TEST_F(CfgStoreTest, SetterConversionsAsSaved)
{
    CfgProc();
    struct Case {
        const char *post;
        int key;
        const char *saved;
    } const cases[] = {
        {"P32=0", 32, "6"},      {"P32=", 32, "6"},        {"P32=abc", 32, "6"},   {"P8=10", 8, "1"},
        {"P8=2", 8, "2"},        {"P8=3", 8, "0"},         {"P4300=9", 4300, "0"}, {"P4300=8", 4300, "8"},
        {"P8500=15", 8500, "8"}, {"P8500=14", 8500, "14"}, {"P104=20", 104, "2"},  {"P104=9", 104, "0"},
        {"P3=%41%42", 3, "AB"},  {"P35=+a+b+", 35, "ab"},  {"P34=ab?", 34, "ab?"}, {"P34=????", 34, "ab?"},
        {"P34=", 34, "ab?"},
    };
    for (const auto &c : cases) {
        Post(c.post);
        // Saving after each post means the comparison covers both the setter's conversion and the
        // writer. For P35, "+a+b+" is decoded to blanks, the blanks are dropped, and "ab" reaches
        // the file.
        ASSERT_EQ(0, SaveCfg2Flash(0));
        EXPECT_EQ(c.saved, Saved(c.key)) << c.post;
    }
    testing::internal::CaptureStdout();
    Post("P60000=1");
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("WebsSetCfgValue:Unsupport P60000!"));
}

TEST_F(CfgStoreTest, SetterRefusesInjectedKeysAndControlBytes)
{
    CfgProc();
    std::string admin = CfgBuffer.AdminPassword;
    testing::internal::CaptureStdout();
    // %26 decodes to "&" and %3D to "=", so the value would be "x&P2=evil". Written to the file as
    // it stands, it would read back as two pairs and replace the administrator password, so the
    // whole value is refused.
    Post("P3=x%26P2%3Devil");
    Post("P47=a%0D%0Ab");
    // Keys that only appear once blanks are removed, or that the written
    // text's next "&P" would complete.
    Post("P47=a%26P+++++++++2%3Devil");
    // U1 and Update also start a new pair for IsBreak, so an "&" in front of them is refused in
    // the same way as one in front of a P key.
    Post("P3=x%26U1&P76=y%26Update");
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ("", CfgBuffer.UserCallerName[0]);
    EXPECT_STREQ("", CfgBuffer.SIPServer[0]);
    EXPECT_STREQ("", CfgBuffer.STUNServer);
    ASSERT_EQ(0, SaveCfg2Flash(0));
    // The password is compared after a save, so a key smuggled into the written text and applied
    // along the way would show up here as well.
    EXPECT_EQ(admin, CfgBuffer.AdminPassword);
    // An "&" that starts no key is an ordinary character.
    Post("P3=a%26b");
    EXPECT_STREQ("a&b", CfgBuffer.UserCallerName[0]);
}

TEST_F(CfgStoreTest, SharedFilesCannotSetDeviceKeys)
{
    // The last argument marks the text as shared between devices. P35, the user ID of one device,
    // is skipped, while P47 from the same text is applied.
    Post("P35=bob&P47=sip.example.org", CFG_FROM_FILE, 1);
    EXPECT_STREQ("", CfgBuffer.SipUserID[0]);
    EXPECT_STREQ("sip.example.org", CfgBuffer.SIPServer[0]);
}

TEST_F(CfgStoreTest, PasswordsKeepTwentyNineCharactersAndEmptyKeeps)
{
    std::string before = CfgBuffer.AdminPassword;
    Post("P2=");
    EXPECT_EQ(before, CfgBuffer.AdminPassword);
    // A password that is too long is cut, not refused: of 40 characters the first 29 are kept.
    Post("P2=" + std::string(40, 'k'));
    EXPECT_EQ(std::string(29, 'k'), CfgBuffer.AdminPassword);
}

TEST_F(CfgStoreTest, AccountActiveCallsTheSipCallbacks)
{
    // The callbacks are plain function pointers, so the lambdas cannot capture a local variable.
    // The list is static for that reason and is cleared because it outlives the test.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    gSipCallBack[SIP_ACCOUNT_ACTIVE] = [](int pid) { calls.push_back({1, pid}); };
    gSipCallBack[SIP_ACCOUNT_DEACTIVE] = [](int pid) { calls.push_back({0, pid}); };
    // The account starts inactive, so the first P401=1 is a real change. Of the five pairs only
    // that one and P401=0 cause a call; the repeated 1, the 2 and the empty value cause none.
    CfgBuffer.AccountActive[1] = 0;
    Post("P401=1&P401=1&P401=2&P401=0&P401=");
    ASSERT_EQ(2u, calls.size());
    // Each pair holds 1 for activation or 0 for deactivation, then the index passed to the
    // callback. P401 belongs to account index 1.
    EXPECT_EQ(std::make_pair(1, 1), calls[0]);
    EXPECT_EQ(std::make_pair(0, 1), calls[1]);
    EXPECT_EQ(0, CfgBuffer.AccountActive[1]);
}

TEST_F(CfgStoreTest, FailedWriteIsReportedAndTheRecordKeepsTheChange)
{
    CfgProc();
    Post("P47=kept.example");
    // A file where the folder should be fails every write, even for root.
    fs::remove_all(root_ + "/tmp");
    std::ofstream(root_ + "/tmp") << "not a folder";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, SaveCfg2Flash(0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("SaveCfg2Flash:save Cfg file to Flash Fail!"));
    EXPECT_NE(std::string::npos, out.find("Not a directory")); // the errno
    EXPECT_STREQ("kept.example", CfgBuffer.SIPServer[0]);
}

// A file that reads back other than written (a failing flash) is a failed
// save, though the write itself succeeded.
TEST_F(CfgStoreTest, SaveWhoseFileReadsBackOtherwiseFails)
{
    CfgProc();
    Post("P47=kept.example");
    // The hook runs after the file is written and before it is read back. Opening for both input
    // and output keeps the content, so one byte at offset 40 changes while the length stays the
    // same; a check of the size alone would miss it.
    BspCfgWrittenForTest([](const char *path) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.put('~');
    });
    testing::internal::CaptureStdout();
    const int rc = SaveCfg2Flash(0);
    std::string out = testing::internal::GetCapturedStdout();
    // The hook is removed before the second save, which would otherwise be damaged in the same way
    // and fail too.
    BspCfgWrittenForTest(nullptr);
    EXPECT_EQ(-1, rc);
    EXPECT_NE(std::string::npos, out.find("SaveCfg2Flash: read-back differs from the saved text"));
    EXPECT_STREQ("kept.example", CfgBuffer.SIPServer[0]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, SaveCfg2Flash(0)); // the next save is whole again
    testing::internal::GetCapturedStdout();
}

// The derived state is rebuilt after a save with the global lock held (the
// processes read it under that lock).
TEST_F(CfgStoreTest, RebuildAfterASaveRunsUnderTheGlobalLock)
{
    CfgProc();
    static int owned;
    // -1 means the rebuild step never ran, which keeps that failure apart from 0, a step that ran
    // without the lock.
    owned = -1;
    CfgRebuildSteps.UpdateCustomKeySeting = [] { owned = taskLockOwned(); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, SaveCfg2Flash(0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, owned);
}

// Hand-made and provisioned texts: CRLF line ends, a final line break, a
// provisioned last pair without a closing "&". The values survive the next
// save too.
TEST_F(CfgStoreTest, StoredAndProvisionedTextEnds)
{
    // The three texts place the line break differently: as raw CRLF after values and after the end
    // mark, as a lone line feed after the last pair, and as %0D%0A, which is a line break only
    // once decoded. Each is expected to be trimmed from the end of the value.
    struct Case {
        const char *text;
        bool stored; // the configuration file, else a provisioned text
    } const cases[] = {
        {"Flag=5678&CheckSum=0&P3=Front desk\r\n&P76=stun.example\r\n&end\r\n", true},
        {"P76=stun.example&P3=Front desk\n", false},
        {"P76=stun.example\r\n&P3=Front%20desk%0D%0A", false},
    };
    for (const auto &c : cases) {
        // Each case starts from a reset store and default values, so a text cannot pass on what
        // the case before it stored.
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        testing::internal::CaptureStdout();
        if (c.stored) {
            host::make_parent_dirs("/tmp/cfg.bin");
            std::ofstream(host::path("/tmp/cfg.bin"), std::ios::binary | std::ios::trunc) << c.text;
            char buf[16384] = {};
            EXPECT_EQ(0, GetCfgFromFlash(buf));
        } else {
            Post(c.text, CFG_FROM_FILE);
        }
        EXPECT_EQ(0, SaveCfg2Flash(0));
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ("Front desk", CfgBuffer.UserCallerName[0]) << c.text;
        EXPECT_STREQ("stun.example", CfgBuffer.STUNServer) << c.text;
        EXPECT_EQ("Front desk", Saved(3)) << c.text;
        EXPECT_EQ("stun.example", Saved(76)) << c.text;
    }
    // A line break inside a value is still refused (header injection).
    Post("P3=a%0D%0AVia: x");
    // The value is still the one the last case of the loop set, which shows that a refused value
    // leaves the old one in place instead of clearing the field.
    EXPECT_STREQ("Front desk", CfgBuffer.UserCallerName[0]);
}

// A stored file cut short (no end mark): the pairs before the cut are
// applied, the cut pair is dropped and keeps its default, and the next save
// writes nothing of it.
TEST_F(CfgStoreTest, CutStoredFileDropsItsCutPair)
{
    SetDefaultCfg(&CfgBuffer);
    const std::string p3 = CfgBuffer.UserCallerName[0], p76 = CfgBuffer.STUNServer;
    // keepsP3 says which pair the cut hits: true when P3 is complete and P76 is dropped, false the
    // other way round. In the second text P76 looks complete, but without a following pair or end
    // mark nothing proves that, so it is dropped as well.
    struct Case {
        const char *text;
        bool keepsP3;
    } const cases[] = {
        {"Flag=5678&CheckSum=0&P3=Front desk&P76=stun.e", true},
        {"Flag=5678&CheckSum=0&P3=Front desk&P76=stun.example", true},
        {"Flag=5678&CheckSum=0&P76=stun.example&P3=Front desk&P7", false}, // P3's value runs into the cut
        {"Flag=5678&CheckSum=0&P76=stun.example&P3=Front desk&", false},
        {"Flag=5678&CheckSum=0&P76=stun.example&P3=Front desk&e", false},
    };
    // The endings "&P7", "&" and "&e" are neither complete keys nor the end mark. They cannot
    // close the P3 value in front of them, so that pair counts as cut.
    for (const auto &c : cases) {
        SetDefaultCfg(&CfgBuffer);
        host::make_parent_dirs("/tmp/cfg.bin");
        std::ofstream(host::path("/tmp/cfg.bin"), std::ios::binary | std::ios::trunc) << c.text;
        testing::internal::CaptureStdout();
        char buf[16384] = {};
        EXPECT_EQ(0, GetCfgFromFlash(buf));
        EXPECT_EQ(0, SaveCfg2Flash(0));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("stored configuration is cut")) << c.text;
        if (c.keepsP3) {
            EXPECT_EQ("Front desk", Saved(3)) << c.text;
            EXPECT_EQ(p76, CfgBuffer.STUNServer) << c.text;
            // The file is checked as well as the record: the dropped key must be saved with its
            // default, not with the fragment.
            EXPECT_EQ(p76, Saved(76)) << c.text;
        } else {
            EXPECT_EQ(p3, CfgBuffer.UserCallerName[0]) << c.text;
            EXPECT_EQ(p3, Saved(3)) << c.text;
            EXPECT_EQ("stun.example", Saved(76)) << c.text;
        }
    }
}

// Long text keys filled to their limits: the key that would not fit is
// refused when it is set (logged by number, never by value), and every
// later change still saves.
TEST_F(CfgStoreTest, TextThatWouldNotFitIsRefusedWhenSet)
{
    CfgProc();
    testing::internal::CaptureStdout();
    std::vector<int> refused;
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        // Only plain text keys with a position in the record are filled. Keys with a handler are
        // left out because setting them may do more than store the text.
        if (e.set != CFG_SET_T || e.pos == 0 || e.handler != CFG_HANDLER_NONE)
            continue;
        // The length is the key's own bound where it has one, else the field size less the
        // terminator: a size of 32 without a bound gives 31 characters.
        std::string v(e.bound ? e.bound : e.size - 1u, 'q');
        if (WebsSetCfgValue(e.key, v.c_str(), CFG_FROM_FILE, 0) != 0)
            refused.push_back(e.key);
    }
    // Strictly less, so at least one byte of the text buffer stays free for the terminator.
    EXPECT_LT(CfgTextLength(&CfgBuffer), static_cast<size_t>(CFG_TEXT_SIZE));
    EXPECT_EQ(0, SaveCfg2Flash(0));
    // A small change made while the text is almost full must still be saved, which would fail if
    // the limit were noticed only at save time.
    Post("P8=2");
    EXPECT_EQ(0, SaveCfg2Flash(0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("2", Saved(8));
    // This must end the test on failure, because the next line reads refused[0].
    ASSERT_FALSE(refused.empty());
    std::string line = "P" + std::to_string(refused[0]) + " refused, the configuration text would not fit";
    EXPECT_NE(std::string::npos, out.find(line));
    // All values were made of the letter q, so a run of it in the output would mean that a value
    // had been logged.
    EXPECT_EQ(std::string::npos, out.find("qqqq"));
    // A shorter value of a refused key fits again.
    EXPECT_EQ(0, WebsSetCfgValue(static_cast<uint16_t>(refused[0]), "", CFG_FROM_FILE, 0));
}

TEST_F(CfgStoreTest, NeverSettableKeyIsReported)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, WebsSetCfgValue(8673, "1", CFG_FROM_WEB, 0));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("WebsSetCfgValue:Unsupport P8673!"));
}

TEST_F(CfgStoreTest, FactoryResetWithoutFactoryFile)
{
    static int rebootKind;
    rebootKind = 0;
    gCfgStoreServices.NeedReboot = [](int k) { rebootKind = k; };
    host::make_parent_dirs("/zvcfg/vpn/vpn.cnf");
    std::ofstream(host::path("/zvcfg/vpn/vpn.cnf")) << "x";
    testing::internal::CaptureStdout();
    RestoreFactoryCfg();
    std::string out = testing::internal::GetCapturedStdout();
    size_t a = out.find("Restore factory setting");
    size_t b = out.find("Ready Remove the file[/zvcfg/vpn/vpn.cnf]");
    size_t c = out.find("Removed file:[/zvcfg/vpn/vpn.cnf] successfully");
    // These checks must come before the comparisons of order: npos is the largest size_t, so a
    // missing later line would otherwise pass as coming last.
    ASSERT_NE(std::string::npos, a);
    ASSERT_NE(std::string::npos, b);
    ASSERT_NE(std::string::npos, c);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(7, rebootKind);
    EXPECT_FALSE(fs::exists(host::path("/zvcfg/vpn/vpn.cnf")));
}

TEST_F(CfgStoreTest, FactoryFileIsCopied)
{
    host::make_parent_dirs("/zvcfg/factory_cfg.bin");
    std::ofstream(host::path("/zvcfg/factory_cfg.bin")) << "Flag=5678&CheckSum=3&P3=fac&end";
    testing::internal::CaptureStdout();
    RestoreFactoryCfg();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Restore factory_cfg setting"));
    // The factory text must arrive byte for byte. It keeps its CheckSum of 3 and its short length,
    // where a save from the record would have written a file of 16384 bytes.
    EXPECT_EQ("Flag=5678&CheckSum=3&P3=fac&end", File("/tmp/cfg.bin"));
}

TEST_F(CfgStoreTest, PasswordCommand)
{
    CfgCopyText(CfgBuffer.AdminPassword, "old");
    char cmd[32];
    CopyToCommandStr(cmd, "setSecurityPassword(admin,old,new)");
    EXPECT_STREQ("setSecurityPassword", cmd);
    // The old password must match before anything changes; 1 reports refusal and 0 success.
    EXPECT_EQ(1, ProcessSecurityParas("(admin,bad,new)"));
    EXPECT_STREQ("old", CfgBuffer.AdminPassword);
    // Thirty characters are one more than a password holds. Here the new password is refused, not
    // cut as a posted P2 is, and the next command still succeeding with "old" shows that nothing
    // was stored.
    EXPECT_EQ(1, ProcessSecurityParas(("(admin,old," + std::string(30, 'n') + ")").c_str()));
    EXPECT_EQ(0, ProcessSecurityParas("(admin,old,new)"));
    EXPECT_STREQ("new", CfgBuffer.AdminPassword);
    CfgCopyText(CfgBuffer.EndUserPassword, "u1");
    EXPECT_EQ(0, ProcessSecurityParas("(user,u1,u2)"));
    EXPECT_STREQ("u2", CfgBuffer.EndUserPassword);
}

TEST_F(CfgStoreTest, VersionTextWithoutHeads)
{
    char buf[256] = "x:";
    // The version is appended to what the buffer already holds, and the result is the length of
    // the whole text, "x:" included.
    uint16_t n = GetVerShowStr(buf, 2, sizeof buf);
    // __DATE__ is filled in when this file is compiled, so the comparison needs the code that
    // builds the version text to have been compiled on the same day.
    std::string want = std::string("x:VOIP--0.0.0.1(") + __DATE__ + " ";
    EXPECT_EQ(0, std::string(buf).compare(0, want.size(), want));
    EXPECT_EQ(std::strlen(buf), n);
    EXPECT_EQ(0, GetVerShowStr(buf, 3, sizeof buf));
    char small[12] = "";
    GetVerShowStr(small, 2, sizeof small); // does not fit: untouched
    EXPECT_STREQ("", small);
}

TEST_F(CfgStoreTest, AccessorsWithLogic)
{
    // The six choices 8, 8, 0, 8, 18, 0 contain repeats. Each codec is reported once, at its first
    // place, which leaves 8, 0, 18 and a count of 3.
    CfgBuffer.FirstCodec[0] = 8;
    CfgBuffer.SecondCodec[0] = 8;
    CfgBuffer.ThirdCodec[0] = 0;
    CfgBuffer.ForthCodec[0] = 8;
    CfgBuffer.FifthCodec[0] = 18;
    CfgBuffer.SixthCodec[0] = 0;
    CFG_VOCODER_INFO v;
    ASSERT_EQ(0, CfgGetVocoderInfo(&v, 0));
    ASSERT_EQ(3, v.VocoderNums);
    EXPECT_EQ(8, v.CodecType[0]);
    EXPECT_EQ(0, v.CodecType[1]);
    EXPECT_EQ(18, v.CodecType[2]);

    CfgBuffer.SessionExpiration[0] = 0;
    SessionExpirationStruct se{};
    CfgGetSessionExpiration(0, 1, &se);
    EXPECT_EQ(180, se.SessionExpiration);
    // The getter also repairs the record: a stored 0 is replaced by 180 there, not just in the
    // result. The hot line delay further down behaves the same way, with 500 becoming 180.
    EXPECT_EQ(180, CfgBuffer.SessionExpiration[0]);

    // 0, 95 and 200 are not accepted as payload types and give 97, while 100 is returned as
    // stored.
    for (auto [stored, want] : std::vector<std::pair<int, int>>{{0, 97}, {95, 97}, {200, 97}, {100, 100}}) {
        CfgBuffer.iLBCPayloadType[0] = static_cast<uint8_t>(stored);
        EXPECT_EQ(want, CfgGetiLBCPayloadType(0));
    }
    CfgBuffer.PSTNAccessCode[0] = '\0';
    EXPECT_STREQ("*00", CfgGetPSTNAccessCode());
    EXPECT_STREQ("*00", CfgBuffer.PSTNAccessCode);
    // The auto-dial text doubles as a command. "testing" starts with "test", which gives flag 1,
    // and the accessor then returns only the rest, "ing", as the number to dial.
    CfgCopyText(CfgBuffer.OffhookAutoDial[0], "testing");
    EXPECT_EQ(1, CfgGetDoCallTestFlag(0));
    EXPECT_STREQ("ing", CfgGetOffhookAutoDial(0));
    CfgCopyText(CfgBuffer.OffhookAutoDial[0], "disableftp");
    EXPECT_EQ(9, CfgGetDoCallTestFlag(0));
    for (auto [lvl, sev] : std::vector<std::pair<int, int>>{{1, 7}, {2, 6}, {3, 4}, {4, 3}, {5, 0}}) {
        CfgBuffer.SyslogLevel = static_cast<uint8_t>(lvl);
        EXPECT_EQ(sev, CfgGetSyslogLevel());
    }
    EXPECT_EQ(10, CfgGain2SetGain(7));
    EXPECT_EQ(0, CfgGain2SetGain(11));
    CfgBuffer.JitterBufLen[0] = 2;
    EXPECT_EQ(15, CfgGetJitterBufLen(0));
    CfgBuffer.HookFlashMaxMs[0] = 5000;
    EXPECT_EQ(2000, CfgHookFlashMaxMs(0));
    CfgBuffer.HotLineDelay[0] = 500;
    EXPECT_EQ(180, CfgGetHotLineDelay(0));
    EXPECT_EQ(180, CfgBuffer.HotLineDelay[0]);
    CfgCopyText(CfgBuffer.UseNatIP[0], "255.255.255.255");
    // The all-ones address counts as no address and gives 0.
    EXPECT_EQ(0u, CfgGetUseNATIP(0));
    CfgCopyText(CfgBuffer.UseNatIP[0], "192.0.2.7");
    // The first octet ends up in the highest byte: 192 is C0, 0 is 00, 2 is 02 and 7 is 07.
    EXPECT_EQ(0xC0000207u, CfgGetUseNATIP(0));
    EXPECT_EQ(nullptr, CfgGetAccountUserID(9)); // beyond the table
}

// Side effects of the setter keys and of a save.
struct Calls {
    std::vector<std::string> log;
    std::string webPassword = "old";
};
// Global because the service functions are plain pointers and cannot capture. Tests start with
// gCalls = {}, which empties the log and also sets webPassword back to "old".
Calls gCalls;

TEST_F(CfgStoreTest, ForwardChangePushesFeatureCodesOnce)
{
    CfgProc();
    static int pushes;
    pushes = 0;
    gCfgStoreServices.CfgChangeFeatureCodePro = [] { ++pushes; };
    // pushes is the number expected for this step alone. The steps build on each other: the second
    // repeats the first one's number and expects 0 because the record already holds it.
    struct Step {
        const char *post;
        int pushes;
    } const steps[] = {
        {"P53101=5551234", 1}, // forward-always target
        {"P53101=5551234", 0}, // unchanged
        {"P53200=*78", 0},     // do-not-disturb code only
        {"P53124=30", 1},      // no-answer time
    };
    for (const auto &st : steps) {
        // Cleared before the post, so a call made while the text is set counts as well as one made
        // by the save.
        pushes = 0;
        Post(st.post);
        ASSERT_EQ(0, SaveCfg2Flash(0));
        EXPECT_EQ(st.pushes, pushes) << st.post;
    }
}

TEST_F(CfgStoreTest, WebPasswordFollowsTheRecord)
{
    gCalls = {};
    CfgCopyText(CfgBuffer.AdminPassword, "old");
    CfgCopyText(CfgBuffer.EndUserPassword, "old");
    gCfgSetterServices.IsWebsWorking = [] { return 1; };
    // strdup hands out a new heap copy on each call, so the caller can free the result without
    // touching gCalls.webPassword.
    gCfgSetterServices.umGetUserPassword = [](const char *) { return strdup(gCalls.webPassword.c_str()); };
    gCfgSetterServices.umSetUserPassword = [](const char *user, const char *pw) {
        gCalls.log.push_back(std::string(user) + ":" + pw);
        return 0;
    };
    Post("P2=secret1&P196=secret2&P2=secret1&P4=aux");
    std::vector<std::string> want = {std::string(CfgGetLoginUserName(0)) + ":secret1",
                                     std::string(CfgGetLoginUserName(1)) + ":secret2"};
    EXPECT_EQ(want, gCalls.log); // the repeated P2 changes nothing; P4 has no web user
    EXPECT_STREQ("secret1", CfgBuffer.AdminPassword);
    EXPECT_STREQ("aux", CfgBuffer.AuxPassword);
    // The web user already has the new password: not set again.
    gCalls = {};
    // The web user is now ahead of the record, which still holds "secret1". Posting "third" must
    // therefore update the record without another call to umSetUserPassword.
    gCalls.webPassword = "third";
    Post("P2=third");
    EXPECT_TRUE(gCalls.log.empty());
    EXPECT_STREQ("third", CfgBuffer.AdminPassword);
}

TEST_F(CfgStoreTest, FontSnmpVpnAndTextMessageKeys)
{
    gCalls = {};
    gCfgSetterServices.UpdateFontSize = [] { gCalls.log.push_back("font"); };
    gCfgSetterServices.SetSnmpLongValue = [](int i, const char *v) {
        gCalls.log.push_back("snmp" + std::to_string(i) + "=" + v);
    };
    gCfgSetterServices.SetVPNEnable = [](uint8_t on) { gCalls.log.push_back("vpn" + std::to_string(on)); };
    // The starting values decide which calls are expected. The font size goes from 1 to 3, and the
    // repeated 3 makes no second call; VPN is already 1, yet P8629=1 still calls SetVPNEnable.
    CfgBuffer.LogFontSize = 1;
    CfgBuffer.VPNActive = 1;
    Post("P8678=3&P8678=3&P8171=public&P8175=&P58100=2&P58101=5551234&P58102=hello+there&P8629=1");
    // The index passed on is the key less 8170, so P8171 gives 1 and P8175 gives 5. An empty value
    // is handed on too, as "snmp5=" shows.
    EXPECT_EQ((std::vector<std::string>{"font", "snmp1=public", "snmp5=", "vpn1"}), gCalls.log);
    EXPECT_EQ(3, CfgBuffer.LogFontSize);
    EXPECT_EQ(2, StSmsSendMessage.aid);
    EXPECT_STREQ("5551234", StSmsSendMessage.PhoneNumber);
    EXPECT_STREQ("hello there", StSmsSendMessage.msg);
    // An empty font size stores the device's default without the call.
    gCalls = {};
    Post("P8678=&P8629=");
    EXPECT_EQ(1, CfgBuffer.LogFontSize);
    EXPECT_EQ(0, CfgBuffer.VPNActive);
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_PHONE_2LINE_B;
    // The default font size depends on the device type: 1 with this build's own profile, 2 with
    // the one set here. The profile is global, so it is reset right after the post.
    BuildProfileSetForTest(p);
    Post("P8678=");
    BuildProfileResetForTest();
    EXPECT_EQ(2, CfgBuffer.LogFontSize);
    // Covers both empty posts: neither the font size nor the cleared VPN setting may reach its
    // service function.
    EXPECT_TRUE(gCalls.log.empty());
}

TEST_F(CfgStoreTest, EmptyStoredFileKeepsDefaultsAndIsNotRewritten)
{
    host::make_parent_dirs("/tmp/cfg.bin");
    std::ofstream(host::path("/tmp/cfg.bin"), std::ios::binary | std::ios::trunc).flush();
    // Dirties the record, so the check below proves that CfgProc loaded the defaults and did not
    // merely leave the record alone.
    CfgBuffer.SIPServer[0][0] = 'x';
    CfgProc();
    EXPECT_STREQ("", CfgBuffer.SIPServer[0]);
    // An empty file is not treated like a missing one, for which CfgProc writes a full file of
    // defaults.
    EXPECT_EQ(0u, File("/tmp/cfg.bin").size());
}

TEST_F(CfgStoreTest, ProductIdentityOfTheCustomerBuilds)
{
    // company, type, hw and tag are the inputs; the other three are the strings expected
    // afterwards. GetProductTypeStr may rewrite the company name itself, so that is compared after
    // the call too.
    struct Case {
        const char *company;
        uint16_t type;
        uint16_t hw;
        const char *tag;
        const char *oem;
        const char *company_after;
        const char *prefix_after;
    } const cases[] = {
        {"Corvane", DEVICE_TYPE_EXPANSION_MODULE, 0, "CORVANE", "743", "Corvane", "VY"},
        {" ", DEVICE_TYPE_EXPANSION_MODULE, 0, "CORVANE", "  1", " ", "VY"},
        {" ", DEVICE_TYPE_PHONE_4LINE_A, 0, "CORVANE", "  f", " ", "VY"},
        {" ", DEVICE_TYPE_FXO_GATEWAY_4, 0, "CORVANE", "017", " ", "VY"},
        {"Tamrisko", DEVICE_TYPE_FXS_GATEWAY_8, 0, "CORVANE", "TG8", "Tamrisko", "VY"},
        {"Tamrisko", DEVICE_TYPE_EXPANSION_MODULE, 0, "CORVANE", "743", "Tamrisko", "VY"},
        {"Murenne", DEVICE_TYPE_RING_LED_PHONE_A, 3, "CORVANE", "M3", "Murenne", "VY"},
        {"Murenne", DEVICE_TYPE_RING_LED_PHONE_A, 0, "CORVANE", "743", "Murenne", "VY"},
        {"QVIM", DEVICE_TYPE_EXPANSION_MODULE, 0, "CORVANE", "Q1", "QVIM", "VY"},
        {"Corvane", DEVICE_TYPE_PHONE_4LINE_A, 0, "FENDRA", "F4", "FENDRA", "F"},
        {"Corvane", DEVICE_TYPE_EXPANSION_MODULE, 0, "FENDRA", "743", "FENDRA", "F"},
        {"PALIX", DEVICE_TYPE_EXPANSION_MODULE, 0, "FENDRA", "743", "PALIX", "VY"},
    };
    for (const auto &c : cases) {
        // GetProductTypeStr writes to global strings, so each case starts from a reset store.
        // Without it a prefix changed by one case could carry over into the next.
        CfgStoreResetForTest();
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = c.type;
        p.devSubType = 2;
        BuildProfileSetForTest(p);
        HwSubType = c.hw;
        CfgCopyText(CompanyStr, c.company);
        CfgCopyText(CfgBuffer.OEMTag, c.tag);
        GetProductTypeStr();
        EXPECT_STREQ(c.oem, OEMTypeStr) << c.company << " " << c.type;
        EXPECT_STREQ(c.company_after, CompanyStr) << c.company << " " << c.type;
        EXPECT_STREQ(c.prefix_after, DeviceTypeStr) << c.company << " " << c.type;
    }
    // HwSubType is set directly by the loop, outside the build profile, so it has to be put back
    // separately.
    HwSubType = 0;
    BuildProfileResetForTest();
}

// A self-signed certificate in PEM form.
std::string TestCertificate()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // Valid from now for 3600 seconds. Making the certificate at run time means there is no stored
    // one that could expire.
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("test ca"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-issued. The subject
    // must be complete before it is copied, and signing comes last because the signature covers
    // all fields set before it.
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_sign(x, key, EVP_sha256());
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // BIO_get_mem_data returns a pointer into the BIO's own memory, so the text must be copied
    // before BIO_free.
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(b);
    X509_free(x);
    EVP_PKEY_free(key);
    return pem;
}

TEST_F(CfgStoreTest, CaFileIsCheckedAndARefusedUploadKeepsTheOldOne)
{
    const std::string good = TestCertificate();
    std::string body = good.substr(good.find('\n') + 1);
    // Both marker lines are intact but half of the encoded body is missing, so looking for the
    // markers is not enough to reject it; the certificate has to be parsed.
    const std::string cut =
        "-----BEGIN CERTIFICATE-----\n" + body.substr(0, body.size() / 2) + "-----END CERTIFICATE-----\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(static_cast<int>(good.size()), CAcertFileSave(good.data(), static_cast<unsigned>(good.size())));
    EXPECT_EQ(good, File("/zvcfg/sip.pem"));
    // The last entry is a good certificate followed by a broken one: a single bad certificate
    // makes the whole upload fail.
    const std::string bad[] = {std::string(600, 'x'), cut, good + cut};
    for (const auto &b : bad) {
        EXPECT_EQ(-1, CAcertFileSave(b.data(), static_cast<unsigned>(b.size())));
        EXPECT_EQ(good, File("/zvcfg/sip.pem"));
    }
    std::string two = good + good;
    // The lambda lets the save run first and then returns the number of certificates
    // CfgCheckCAfile finds, 2 for the doubled text.
    EXPECT_EQ(2, [&] {
        CAcertFileSave(two.data(), static_cast<unsigned>(two.size()));
        return CfgCheckCAfile(host::path("/zvcfg/sip.pem").c_str());
    }());
    EXPECT_EQ(0, DelCAcertFile());
    EXPECT_EQ("", File("/zvcfg/sip.pem"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("CFG: Import and check SIPS Certificate file OK"));
    EXPECT_NE(std::string::npos, out.find("CFG: Check SIPS Certificate file fail!!!"));
    EXPECT_NE(std::string::npos, out.find("CFG: Del CAcertFile Success!!!"));
}

TEST_F(CfgStoreTest, FactoryFileThatIsNotAConfigurationIsNotCopied)
{
    CfgProc();
    Post("P47=current.example");
    ASSERT_EQ(0, SaveCfg2Flash(0));
    // Taken after a successful save, so each refused copy can be compared byte for byte with a
    // real configuration.
    const std::string before = File("/tmp/cfg.bin");
    host::make_parent_dirs("/zvcfg/factory_cfg.bin");
    const std::string factory = host::path("/zvcfg/factory_cfg.bin");
    struct Case {
        const char *what;
        std::string content; // empty: a folder, which cannot be read
    } const cases[] = {
        {"too long", "Flag=5678&CheckSum=0&P3=" + std::string(16400, 'a') + "&end"},
        {"no head", "P3=fac&end"},
        {"cut", "Flag=5678&CheckSum=0&P3=fac&P76=stun.e"},
        {"read error", ""},
    };
    for (const auto &c : cases) {
        // The path may hold a file or a folder from the case before; remove_all clears either, so
        // the next one can be created.
        fs::remove_all(factory);
        // A folder stands in for a read error: on Linux it can be opened for reading, but the read
        // itself fails, even for root.
        if (c.content.empty())
            fs::create_directory(factory);
        else
            std::ofstream(factory, std::ios::binary) << c.content;
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, CopyFactoryCfg2CfgFile()) << c.what;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("cfg.bin Fail!")) << c.what;
        // The factory text has to be checked in full before the current file is touched; a copy
        // that failed halfway would already have destroyed the working configuration.
        EXPECT_EQ(before, File("/tmp/cfg.bin")) << c.what;
    }
}

} // namespace
