// Provisioned configuration files: the AES step against the published
// vectors, the hex key, the checks of a device file, decryption with the
// build's key assembly, and what reaches the store.
#include "RTOS/midware/cfgfile/cfg_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/cfgpass/cfg_pass.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/httpc/http_peer.h"
#include "iNet/ip/net_ip.h"
#include "support/cfg_two_writers.h"
#include "support/log_capture.h"
#include "support/temp_dev_root.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Builds provisioned files in memory and checks what the decoder returns, what the log says and
// what ends up in the configuration. DeviceFile makes a file image; CfgFile::Decode hands it
// straight to DecodeCfgFile, while CfgFile::Apply puts it in ImageBuffer for UpdateConfigFile. The
// code under test works on process-wide state (LC_MAC, the checksums, the store), so the fixture
// resets the store and sets the device's address before each of its tests. XML text goes to a
// replacement loader that leaves it in g_xml and counts its calls in g_xmlCalls.
std::string g_xml;
int g_xmlCalls = 0;

// Reads two digits per byte, so "00ff" gives 0x00, 0xFF; an odd last digit is dropped without
// notice, so literals must have an even length.
Bytes Hex(const char *h)
{
    Bytes b;
    for (; h[0] != '\0' && h[1] != '\0'; h += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    return b;
}

// Serves both as the device's own address (SetUp copies it to LC_MAC) and as the default address
// in a built file, so files match the device unless a test passes another one.
const std::uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// A device file as the provisioning tool writes it.
Bytes DeviceFile(const std::string &text, bool encrypt, const std::uint8_t *mac = kMac)
{
    Bytes body(text.begin(), text.end());
    // The cipher takes whole 16-byte blocks, so the text is filled up with zeros: 29 characters
    // become 32. A clear body keeps its exact length.
    if (encrypt)
        body.resize((body.size() + 15) / 16 * 16, 0);
    // The header takes 16 bytes: length in 0..3, checksum in 4..5, device address in 6..11 and two
    // line ends in 12..15. The body starts at 16.
    Bytes f(16 + body.size(), 0);
    // The length counts 16-bit words, rounded up and stored high byte first: a 45-byte file gives
    // 23.
    const std::uint32_t words = static_cast<std::uint32_t>((f.size() + 1) / 2);
    f[0] = static_cast<std::uint8_t>(words >> 24);
    f[1] = static_cast<std::uint8_t>(words >> 16);
    f[2] = static_cast<std::uint8_t>(words >> 8);
    f[3] = static_cast<std::uint8_t>(words);
    // An encrypted file carries its address XORed with 0x5A, so 0x11 is stored as 0x4B; a clear
    // file carries it as it is.
    for (int i = 0; i < 6; i++)
        f[6 + i] = encrypt ? static_cast<std::uint8_t>(mac[i] ^ 0x5A) : mac[i];
    std::memcpy(&f[12], "\r\n\r\n", 4);
    if (encrypt) {
        std::uint8_t key[16], iv[16];
        // The key is made from the header as it stands here: length, masked address and line ends
        // are set, the checksum bytes are still zero.
        CfgFileKey(f.data(), mac, key);
        CfgFileIv(iv);
        // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(CfgAesCbc(true, key, iv, body.data(), static_cast<int>(body.size() / 16), &f[16]), 0);
    } else {
        std::memcpy(&f[16], body.data(), body.size());
    }
    // Must come last: the sum covers the header and the body as stored, with bytes 4..5 still
    // zero. A test that alters the file later has to sum it again or have it refused.
    ZVfile_checksum(f.data(), static_cast<unsigned>(f.size()), &f[4]);
    return f;
}

class CfgFile : public ::testing::Test
{
  protected:
    TempDevRoot root{"vcf", {"tmp", "zvcfg"}};
    LogCapture log_;
    void SetUp() override
    {
        // The store is reset before the defaults are loaded, and the log is cleared after both so
        // that tests see just their own lines.
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        std::memcpy(LC_MAC, kMac, 6);
        LogCapture::Clear();
        g_xml.clear();
        g_xmlCalls = 0;
        CfgFileSetXmlLoaderForTest([](const char *t) {
            g_xml = t;
            g_xmlCalls++;
        });
    }
    void TearDown() override
    {
        // The loader is process-wide, so the replacement must not outlive the test.
        CfgFileSetXmlLoaderForTest(nullptr);
        CfgStoreResetForTest();
    }
    static void Set(std::string text)
    {
        // The terminator is added for the parser but left out of the length passed. The text is
        // taken by value, which gives the parser a writable copy.
        text.push_back('\0');
        GetPostCfg(text.data(), static_cast<int>(text.size() - 1), CFG_FROM_WEB, 0);
    }
    // Decodes `f` as a device file (0) or common file (1); "null" when refused.
    static std::string Decode(Bytes f, int common = 0)
    {
        Bytes out(f.size() + 1, 0);
        unsigned len = 0;
        // The result is cut at the first zero or at len, whichever comes first, which drops the
        // zero padding of an encrypted body. It is copied to a string while both buffers still
        // exist.
        const char *t = DecodeCfgFile(f.data(), out.data(), static_cast<unsigned>(f.size()), common, &len);
        return t == nullptr ? "null" : std::string(t, strnlen(t, len));
    }
    static int Apply(const Bytes &f, int common, int format)
    {
        // UpdateConfigFile is given just a size and finds the file in ImageBuffer, so f must fit
        // there.
        std::memcpy(ImageBuffer, f.data(), f.size());
        return UpdateConfigFile(static_cast<unsigned>(f.size()), common, format);
    }
    // Reads the file anew on each call; a missing file gives an empty string.
    std::string Stored()
    {
        std::ifstream in(root.file("/tmp/cfg.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST(CfgAes, MatchesThePublishedVectors)
{
    struct Case {
        const char *key, *iv, *plain, *cipher;
    } cases[] = {
        // FIPS-197 appendix C.1 (one block; a zero IV makes CBC the bare cipher).
        {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // SP 800-38A F.2.1, CBC-AES128, four blocks.
        {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
         "f69f2445df4f9b17ad2b417be66c3710",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
         "3ff1caa1681fac09120eca307586e1a7"},
    };
    for (const Case &c : cases) {
        const Bytes key = Hex(c.key), iv = Hex(c.iv), plain = Hex(c.plain), cipher = Hex(c.cipher);
        // The cipher takes its length in blocks, not bytes: the 64-byte vector passes 4.
        const int blocks = static_cast<int>(plain.size() / 16);
        Bytes out(plain.size());
        ASSERT_EQ(CfgAesCbc(false, key.data(), iv.data(), cipher.data(), blocks, out.data()), 0);
        EXPECT_EQ(out, plain) << c.cipher;
        // The same IV serves both directions, as the call takes it as const data and can't advance
        // it.
        ASSERT_EQ(CfgAesCbc(true, key.data(), iv.data(), plain.data(), blocks, out.data()), 0);
        EXPECT_EQ(out, cipher) << c.plain;
    }
}

TEST(CfgAes, HexKeyDecoding)
{
    std::uint8_t out[16];
    struct Case {
        const char *hex;
        int size, result;
    } cases[] = {
        {"00ff7A", 16, 3},
        {"0g", 16, -1},
        {"abc", 16, -1},
        {"", 16, 0},
        {"0102030405060708090a0b0c0d0e", 16, 14}, // the most a 16-byte key takes
        {"0102030405060708090a0b0c0d0e0f", 16, -1},
        {"01", 0, -1},
    };
    // The result is the number of bytes decoded, or -1 for a non-hex digit, an odd digit count or
    // too small a buffer. The size must exceed the decoded bytes by two: 14 fit in 16, 15 don't.
    for (const Case &c : cases)
        EXPECT_EQ(SwitchChar_to_16bit(c.hex, out, c.size), c.result) << c.hex;
    EXPECT_EQ(SwitchChar_to_16bit(nullptr, out, 16), -1);
    ASSERT_EQ(SwitchChar_to_16bit("00ff7A", out, 16), 3);
    // The fourth byte checks that a zero follows the three decoded ones.
    EXPECT_EQ(Bytes(out, out + 4), Hex("00ff7a00"));

    // Five digits are taken as six ending in "0": three bytes, then zeros.
    std::uint8_t key[16];
    ASSERT_EQ(CfgCommonKey("abcde", key), 0);
    EXPECT_EQ(Bytes(key, key + 16), Hex("abcde000000000000000000000000000"));
    // An empty key is an error here, although the hex decoder above takes an empty string as zero
    // bytes.
    EXPECT_EQ(CfgCommonKey("", key), -1);
}

TEST(CfgAes, WordSumOfOddAndEvenLengths)
{
    const Bytes even = Hex("0001fffe"), odd = Hex("0102ff");
    std::uint8_t s[2];
    ZVfile_checksum(even.data(), 4, s);
    EXPECT_EQ(Bytes(s, s + 2), Hex("0001")); // 65,536 - 0xFFFF
    ZVfile_checksum(odd.data(), 3, s);       // 0x0102 + 0xFF00
    // The sum is negated modulo 65,536 and its carry is dropped: 0x10002 becomes 0x0002, then
    // 0xFFFE. An odd last byte counts as the high half of a word.
    EXPECT_EQ(Bytes(s, s + 2), Hex("fffe"));
}

TEST_F(CfgFile, DeviceFileChecks)
{
    const std::string text = "Flag=1&P1360=alice&P271=Hello";
    EXPECT_EQ(Decode(DeviceFile(text, false)), text);
    EXPECT_EQ(Decode(DeviceFile(text, true)), text);
    EXPECT_NE(LogCapture::Text().find("AutoP: Decode_CfgFile - AES cfg file, Need Decode it\n"),
              std::string::npos);
    EXPECT_NE(LogCapture::Text().find("AesCfgDecode: aes_cbc_decrypt Success\n"), std::string::npos);

    Bytes f = DeviceFile(text, false);
    EXPECT_EQ(Decode(f), text);
    // Decoding leaves the file's own checksum, high byte first, in CfgCheckSum_New.
    EXPECT_EQ(CfgCheckSum_New, (f[4] << 8) | f[5]);

    struct Case {
        const char *what;
        Bytes file;
        int common;
        const char *log;
    } refused[] = {
        {"sum",
         [] {
             Bytes b = DeviceFile("Flag=1&P271=x", false);
             // Byte 20 is the "=" of "Flag=1"; changing it without a new sum leaves the header
             // intact but the checksum wrong.
             b[20] ^= 1;
             return b;
         }(),
         0, "AutoP: Decode_CfgFile - CheckSum Error!!!\n"},
        {"128K",
         [] {
             // With its header the file is exactly 131,072 bytes, so the limit itself is already
             // refused.
             Bytes b = DeviceFile(std::string(131072 - 16, 'a'), false);
             return b;
         }(),
         0, "AutoP: Decode_CfgFile - File Length is larger than 128K!!!\n"},
        {"crlf",
         [] {
             Bytes b = DeviceFile("Flag=1&P271=x", false);
             b[13] = ' ';
             ZVfile_checksum(b.data(), 0, &b[4]);
             // The old sum has to be zeroed before summing again, or it would be counted in. With
             // a valid sum the file gets past that check and fails on the line ends.
             b[4] = b[5] = 0;
             ZVfile_checksum(b.data(), static_cast<unsigned>(b.size()), &b[4]);
             return b;
         }(),
         0, "AutoP: Decode_CfgFile - there should have two 0x0d0a in first Line!!!\n"},
        {"common", DeviceFile("Flag=1&P271=x", false), 1,
         "AutoP: Decode_CfgFile - illegal common cfg file!!!\n"},
    };
    for (Case &c : refused) {
        LogCapture::Clear();
        EXPECT_TRUE(Decode(c.file, c.common) == "null") << c.what;
        // Each refusal returns the same null, so the log line is what tells which check made it.
        EXPECT_NE(LogCapture::Text().find(c.log), std::string::npos) << c.what << ": " << LogCapture::Text();
    }
    ASSERT_EQ(refused[1].file.size(), 131072u);

    // A plain text is a common file and, unless files must be authenticated, a device file.
    const Bytes plain(text.begin(), text.end());
    EXPECT_EQ(Decode(plain, 1), text);
    EXPECT_EQ(Decode(plain, 0), text);
    // A plain text has no header and so no checksum; the value of the file before it must not
    // remain.
    EXPECT_EQ(CfgCheckSum_New, 0);
    Set("P240=1");
    ASSERT_EQ(CfgGetAuthCfgFileFlag(), 1);
    LogCapture::Clear();
    EXPECT_EQ(Decode(plain, 0), "null");
    EXPECT_EQ(Decode(DeviceFile(text, false)), "null");
    EXPECT_NE(LogCapture::Text().find("clear-txt cfg file, but setting need to Authenticate Cfg File!!!\n"),
              std::string::npos);
    EXPECT_EQ(Decode(DeviceFile(text, true)), text); // an encrypted one still passes

    // Another device's encrypted file decrypts to nothing usable.
    const std::uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    // Claims just that the text isn't recovered, not that the file is refused.
    EXPECT_NE(Decode(DeviceFile(text, true, other)), text);
}

TEST_F(CfgFile, AppliedDeviceFileReachesTheStore)
{
    // A known starting value shows whether the call changed the checksum: an applied file replaces
    // it with its own, a refused one leaves it.
    CfgCheckSum = 0x1234;
    const Bytes f = DeviceFile("Flag=1&P1360=alice&P271=Hello", true);
    ASSERT_EQ(Apply(f, 0, 0), 0);
    EXPECT_EQ(CfgCheckSum, (f[4] << 8) | f[5]);
    EXPECT_STREQ(CfgGetHTTPCUserName(), "alice");
    EXPECT_NE(Stored().find("&P1360=alice"), std::string::npos);

    // Refused files change nothing.
    CfgCheckSum = 0x1234;
    Bytes bad = DeviceFile("Flag=1&P1360=bob", true);
    // Alters the encrypted body without a new sum, so the file is refused before "bob" can reach
    // the configuration.
    bad[30] ^= 1;
    EXPECT_EQ(Apply(bad, 0, 0), -1);
    EXPECT_EQ(CfgCheckSum, 0x1234);
    EXPECT_STREQ(CfgGetHTTPCUserName(), "alice");
    // Above 256 KB the file would overlap its own output.
    const Bytes big(CFG_FILE_OUT_OFFSET + 1, 'F');
    LogCapture::Clear();
    // The size alone causes the refusal, so big is never copied into ImageBuffer.
    EXPECT_EQ(UpdateConfigFile(static_cast<unsigned>(big.size()), 1, 0), -1);
    EXPECT_NE(LogCapture::Text().find("larger than 256K"), std::string::npos);
}

// The factory file over HTTP: stored only once it was applied; one its
// judgement refuses (here the framing of a chunked body taken as the file)
// leaves the stored one as it was.
TEST_F(CfgFile, FactoryFileIsStoredOnlyWhenApplied)
{
    const std::string before = "Flag=1&P271=before";
    std::ofstream(root.file("/zvcfg/factory_cfg.bin"), std::ios::binary) << before;
    const auto stored = [&] {
        std::ifstream in(root.file("/zvcfg/factory_cfg.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const struct {
        const char *what;
        std::string body, after;
    } cases[] = {
        {"refused", "12\r\nFlag=1&P271=cut\r\n0\r\n\r\n", before},
        {"applied", "Flag=1&P271=factory", "Flag=1&P271=factory"},
    };
    // The refused case must run first, as it expects the text written above to be still in the
    // file.
    for (const auto &c : cases) {
        HttpPeer peer({{{Ok(c.body)}}});
        std::uint16_t connect = 0;
        // The call returns 0 in both cases, so just the stored file shows whether the body was
        // accepted.
        EXPECT_EQ(GetFactoryCfgFileByHTTP("127.0.0.1", 0x7F000001, peer.port(), "", &connect), 0);
        EXPECT_EQ(stored(), c.after) << c.what << "\n" << LogCapture::Text();
    }
}

TEST_F(CfgFile, XmlFiles)
{
    // The tool's text puts "Mac" at bytes 82..84 of a clear file.
    std::string clear = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zv_provision version=\"1\">\n<config ";
    // The text so far is 74 characters; eight spaces bring "Mac" to byte 82.
    clear.resize(82, ' ');
    clear += "Mac=\"001122334455\" P271=\"Hi\"/>\n</zv_provision>\ntrailing";
    // 15 is the length of the end tag. The loader gets the text up to and including it, without
    // what trails.
    const std::string loaded = clear.substr(0, clear.find("</zv_provision>") + 15);
    ASSERT_EQ(Apply(Bytes(clear.begin(), clear.end()), 0, 1), 0);
    EXPECT_EQ(g_xml, loaded);

    // Without the end tag nothing is loaded.
    std::string open = clear.substr(0, clear.find("</zv_provision>"));
    g_xmlCalls = 0;
    EXPECT_EQ(Apply(Bytes(open.begin(), open.end()), 0, 1), -1);
    EXPECT_EQ(g_xmlCalls, 0);
    EXPECT_NE(LogCapture::Text().find("ERROR:UpdateConfigFilel==strend is NULL=="), std::string::npos);

    // Encrypted with the common key: nothing without a key, the text with it.
    std::string text = "<zv_provision><config P271=\"Enc\"/></zv_provision>";
    Bytes body(text.begin(), text.end());
    // The 49 characters are padded to 64, four blocks. This file is bare cipher text without the
    // 16-byte header of a device file.
    body.resize((body.size() + 15) / 16 * 16, 0);
    std::uint8_t key[16], iv[16];
    ASSERT_EQ(CfgCommonKey("0a1b2c3d4e", key), 0);
    CfgFileIv(iv);
    Bytes enc(body.size());
    ASSERT_EQ(CfgAesCbc(true, key, iv, body.data(), static_cast<int>(body.size() / 16), enc.data()), 0);
    g_xmlCalls = 0;
    EXPECT_EQ(Apply(enc, 0, 1), -1);
    EXPECT_EQ(g_xmlCalls, 0);
    EXPECT_NE(LogCapture::Text().find("AES SET KEY IS NULL!!!!!!!!!!!!!!!\r\n"), std::string::npos);
    Set("P8631=0a1b2c3d4e");
    LogCapture::Clear();
    ASSERT_EQ(Apply(enc, 0, 1), 0);
    // The 15 padding zeros must not reach the loader.
    EXPECT_EQ(g_xml, text);
    EXPECT_EQ(LogCapture::Text().find("0a1b2c3d4e"), std::string::npos); // the key is never logged
}

// A provisioned file and a web request set the same key at once: the
// provisioned keys and their save are one step, so no stored file holds a
// mix of the two values.
TEST_F(CfgFile, ProvisionedKeysAndARequestNeverStoreAMix)
{
    CfgProc();
    CfgWriter provision = [](const std::string &v) { Apply(DeviceFile("P3=" + v, false), 0, 0); };
    CfgWriter request = [](const std::string &v) {
        std::string t = "P3=" + v;
        CfgPostAndSave(t.data(), static_cast<int>(t.size()), CFG_FROM_WEB, 0);
    };
    zv_set_lcd_log_hook(nullptr);
    // Output of the many writes is captured and thrown away; the capture has to be ended below, or
    // it would swallow the output of later tests.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, CfgTwoWriterStrays(provision, request, 3, 1500));
    testing::internal::GetCapturedStdout();
}

} // namespace
