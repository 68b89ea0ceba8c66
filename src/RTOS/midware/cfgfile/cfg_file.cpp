// Decoding of provisioned configuration files. The key assembly and the IV
// texts come from the build settings (generated/RTOS/cfg_keys.h), which the
// tool that writes such files reads as well; keys are never logged.
#include "RTOS/midware/cfgfile/cfg_file.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/cfg_keys.h"
#include "Global/text/hex.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"
#include "phone/ext_board.h"

std::uint16_t CfgCheckSum_New = 0;
int ShowUpgradeCfgInfo2LCM = 0;

namespace
{

constexpr unsigned kMaxText = 65535; // the configuration reader's lengths are 16-bit
constexpr char kEndTag[] = "</zv_provision>";
void (*gXmlLoader)(const char *) = nullptr;

bool StartsFlag(const std::uint8_t *p, unsigned len)
{
    return len >= 5 && std::memcmp(p, "Flag=", 5) == 0;
}

// Clear XML is recognised by the text Mac at offset 82. The three bytes end at offset 84, so a
// file needs at least 85 bytes to be looked at; anything else goes to DecodeXmlCfgFile.
bool ClearXml(const std::uint8_t *p, unsigned len)
{
    return len >= 85 && std::memcmp(p + 82, "Mac", 3) == 0;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing of a buffer that
// is not read again, which it may do with a plain memset.
void Wipe(std::uint8_t *p, std::size_t n)
{
    volatile std::uint8_t *v = p;
    while (n-- > 0)
        *v++ = 0;
}

// Shared by both file kinds. The IV is built for each call and wiped whether or not the decryption
// worked; the key stays with the caller, who wipes it.
int Decrypt(const std::uint8_t *key, const std::uint8_t *file, int blocks, std::uint8_t *out)
{
    std::uint8_t iv[16];
    CfgFileIv(iv);
    const int r = CfgAesCbc(false, key, iv, file, blocks, out);
    zv_printf(r == 0 ? "AesCfgDecode: aes_cbc_decrypt Success\n"
                     : "AesCfgDecode: aes_cbc_decrypt fail!!!!!!\n");
    Wipe(iv, sizeof iv);
    return r;
}

} // namespace

void CfgFileSetXmlLoaderForTest(void (*load)(const char *text))
{
    gXmlLoader = load;
}

// Adds the data as 16-bit words, high byte first, with a last odd byte taken as a high byte, and
// returns the negated sum. The bytes 12 34 hex give ED CC. A file that contains its own checksum
// at an even offset therefore gives 0, which is what DecodeCfgFile tests for.
void ZVfile_checksum(const std::uint8_t *data, unsigned len, std::uint8_t *out)
{
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < len; i += 2) {
        const unsigned lo = i + 1 < len ? data[i + 1] : 0;
        sum += (static_cast<unsigned>(data[i]) << 8) | lo;
    }
    const std::uint16_t v = static_cast<std::uint16_t>(0x10000u - (sum & 0xFFFFu));
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

// Turns pairs of hex digits into bytes and returns their number, or -1 on a bad digit, an odd
// count or too little room. Bytes decoded before an error stay in out, so CfgCommonKey clears its
// key again on failure.
int SwitchChar_to_16bit(const char *hex, std::uint8_t *out, int outSize)
{
    zv_printf("------[%s][%d]\n", __func__, __LINE__);
    if (hex == nullptr || out == nullptr || outSize <= 0)
        return -1;
    int n = 0;
    for (const char *p = hex; *p != '\0'; p += 2) {
        const int hi = HexDigitValue(p[0]);
        // A missing second digit counts as an error, which also ends the loop before its step of
        // two could jump past the terminator.
        const int lo = p[1] != '\0' ? HexDigitValue(p[1]) : -1;
        // Each byte must leave room for at least two more places.
        if (hi < 0 || lo < 0 || outSize - (n + 1) < 2)
            return -1;
        // With outSize 16 the check above lets through 14 bytes, or 28 hex digits; a fifteenth
        // byte is refused.
        out[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    out[n] = 0;
    return n;
}

// Collects 24 source bytes: the 16 header bytes, the 6 MAC bytes and a 2-byte remainder. The build
// settings then choose which source byte goes to each key position and what it is XORed with, so
// the tool that writes the files must use the same settings.
void CfgFileKey(const std::uint8_t *head, const std::uint8_t *mac, std::uint8_t *key)
{
    std::uint8_t src[24];
    std::memcpy(src, head, 16);
    std::memcpy(src + 16, mac, 6);
    const std::uint32_t macWord =
        (static_cast<std::uint32_t>(mac[2]) << 24) | (mac[3] << 16) | (mac[4] << 8) | mac[5];
    // The sum is taken in 64 bits so that a carry out of the 32-bit MAC word is kept before the
    // modulo. A configured modulus of 0 is replaced by 1, since dividing by zero is undefined.
    const std::uint32_t rem =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(macWord) + ((head[8] << 8) | head[9])) %
                                   (kCfgKeyMod != 0 ? kCfgKeyMod : 1));
    src[22] = static_cast<std::uint8_t>(rem >> 8);
    src[23] = static_cast<std::uint8_t>(rem);
    // The modulo keeps each map entry inside the 24 source bytes, whatever value the build
    // settings hold.
    for (int i = 0; i < 16; i++)
        key[i] = src[kCfgKeyMap[i] % sizeof src] ^ kCfgKeyMask[i];
    Wipe(src, sizeof src);
}

void CfgFileIv(std::uint8_t *iv)
{
    for (int i = 0; i < 16; i++)
        iv[i] = static_cast<std::uint8_t>(kCfgIvA[i] ^ kCfgIvB[i]);
}

int CfgCommonKey(const char *text, std::uint8_t *key)
{
    // Clearing the key first means that a short text is filled up with zero bytes at the end, and
    // that a refused text leaves an all-zero key.
    std::memset(key, 0, 16);
    if (text == nullptr || text[0] == '\0')
        return -1;
    char hex[40];
    // Texts of 38 characters or more are refused here, so that 37 characters, the added zero and
    // the terminator still fit in 40. The decoder then sets the tighter limit of 28 digits.
    const std::size_t n = strnlen(text, sizeof hex - 2);
    if (n >= sizeof hex - 2)
        return -1;
    std::memcpy(hex, text, n);
    hex[n] = '\0';
    // An odd number of digits gets a zero at the end, not at the front: ABC is read as ABC0 and
    // gives the bytes AB C0.
    if (n % 2 != 0) {
        hex[n] = '0';
        hex[n + 1] = '\0';
    }
    const int r = SwitchChar_to_16bit(hex, key, 16);
    Wipe(reinterpret_cast<std::uint8_t *>(hex), sizeof hex);
    if (r < 0) {
        std::memset(key, 0, 16);
        return -1;
    }
    key[r] = 0;
    return 0;
}

int CfgAesCbc(bool encrypt, const std::uint8_t *key, const std::uint8_t *iv, const std::uint8_t *in,
              int blocks, std::uint8_t *out)
{
    if (blocks < 0)
        return -1;
    if (blocks == 0)
        return 0;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(),
                                                                    EVP_CIPHER_CTX_free);
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return -1;
    // With padding on, OpenSSL would hold back the latest block when decrypting, and the check for
    // 16 bytes per update would fail. Without it, output and input have the same length, so any
    // filler stays in the text for the callers to cut.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Block by block: each plaintext block is the decryption XORed with the
    // previous ciphertext block (the IV for the first).
    for (int b = 0; b < blocks; b++) {
        int n = 0;
        if (EVP_CipherUpdate(ctx.get(), out + b * 16, &n, in + b * 16, 16) != 1 || n != 16)
            return -1;
    }
    return 0;
}

int CfgDeAesPro(const std::uint8_t *file, int blocks, std::uint8_t *out, const std::uint8_t *mac)
{
    zv_printf("------[%s][%d]\n", __func__, __LINE__);
    std::uint8_t key[16];
    CfgFileKey(file, mac, key);
    // The first 16 bytes are the clear header that helped to form the key, so the encrypted part
    // starts right after them.
    const int r = Decrypt(key, file + 16, blocks, out);
    Wipe(key, sizeof key);
    return r;
}

int CfgXmlDecodeAesCommonPro(const std::uint8_t *file, int blocks, std::uint8_t *out, const char *keyText)
{
    zv_printf("------[%s][%d]\n", __func__, __LINE__);
    std::uint8_t key[16];
    if (CfgCommonKey(keyText, key) != 0) {
        zv_printf("AES SET KEY IS ILLEGAL!!!\r\n");
        return -1;
    }
    // Unlike CfgDeAesPro there is no header to skip: decryption starts at the first byte of the
    // file, with the key made from the configured text.
    const int r = Decrypt(key, file, blocks, out);
    Wipe(key, sizeof key);
    return r;
}

// Returns a pointer into file for clear text or into out for decrypted text, so the caller must
// keep both buffers while it uses the result. Null means refused, with *textLen left at 0.
char *DecodeCfgFile(std::uint8_t *file, std::uint8_t *out, unsigned len, int common, unsigned *textLen)
{
    unsigned scratch = 0;
    if (textLen == nullptr)
        textLen = &scratch;
    *textLen = 0;
    if (file == nullptr || out == nullptr)
        return nullptr;
    // A common file has to be plain text starting with Flag=; it has no header to check, and this
    // path leaves CfgCheckSum_New as it was.
    if (common == 1) {
        if (!StartsFlag(file, len)) {
            zv_printf("AutoP: Decode_CfgFile - illegal common cfg file!!!\n");
            return nullptr;
        }
        *textLen = len;
        return reinterpret_cast<char *>(file);
    }
    if (StartsFlag(file, len)) {
        if (CfgGetAuthCfgFileFlag() == 1) {
            zv_printf("AutoP: Decode_CfgFile - web-download-type clear-txt cfg file, but setting need to "
                      "Authenticate Cfg File!!!\n");
            return nullptr;
        }
        CfgCheckSum_New = 0;
        *textLen = len;
        return reinterpret_cast<char *>(file);
    }
    std::uint8_t sum[2];
    ZVfile_checksum(file, len, sum);
    // The sum runs over the whole file, including the stored checksum. The length test here also
    // covers the header reads that follow, which go up to byte 15.
    if (len < 16 || sum[0] != 0 || sum[1] != 0) {
        zv_printf("AutoP: Decode_CfgFile - CheckSum Error!!!\n");
        return nullptr;
    }
    if (file[0] != 0 || file[1] != 0) {
        zv_printf("AutoP: Decode_CfgFile - File Length is larger than 128K!!!\n");
        return nullptr;
    }
    if (std::memcmp(file + 12, "\r\n\r\n", 4) != 0) {
        zv_printf("AutoP: Decode_CfgFile - there should have two 0x0d0a in first Line!!!\n");
        return nullptr;
    }
    char *text = nullptr;
    // Bytes 6 to 11 of the header tell the two kinds apart: if they equal LC_MAC the text after
    // the header is clear, otherwise it is decrypted with a key formed from LC_MAC.
    if (std::memcmp(file + 6, LC_MAC, 6) != 0) {
        zv_printf("AutoP: Decode_CfgFile - AES cfg file, Need Decode it\n");
        // Only whole blocks after the header are decoded: a file of 100 bytes leaves 84, which
        // gives 5 blocks, and the last 4 bytes are ignored.
        const int blocks = static_cast<int>((len - 16) / 16);
        if (CfgDeAesPro(file, blocks, out, LC_MAC) != 0)
            return nullptr;
        out[blocks * 16] = 0;
        text = reinterpret_cast<char *>(out);
        *textLen = static_cast<unsigned>(strnlen(text, static_cast<std::size_t>(blocks) * 16));
    } else {
        if (CfgGetAuthCfgFileFlag() == 1) {
            zv_printf(
                "AutoP: Decode_CfgFile - clear-txt cfg file, but setting need to Authenticate Cfg File!!!\n");
            return nullptr;
        }
        text = reinterpret_cast<char *>(file + 16);
        *textLen = len - 16;
    }
    // Bytes 4 and 5 hold the checksum stored in the file. It is taken over only here, after all
    // refusals, so a rejected file does not change CfgCheckSum_New.
    CfgCheckSum_New = static_cast<std::uint16_t>((file[4] << 8) | file[5]);
    return text;
}

char *DecodeXmlCfgFile(std::uint8_t *file, std::uint8_t *out, unsigned len)
{
    const char *key = CfgGetCommonAESkey();
    if (key == nullptr || key[0] == '\0') {
        zv_printf("AES SET KEY IS NULL!!!!!!!!!!!!!!!\r\n");
        return nullptr;
    }
    // Bytes beyond the last whole block are not decoded; UpdateConfigFile rounds its search length
    // down in the same way.
    const int blocks = static_cast<int>(len / 16);
    zv_printf("AutoP: Decode_CfgFile - AES cfg file, Need Decode it %d\n", blocks);
    if (CfgXmlDecodeAesCommonPro(file, blocks, out, key) != 0)
        return nullptr;
    out[blocks * 16] = 0;
    return reinterpret_cast<char *>(out);
}

// Expects the file at the start of ImageBuffer. Format 0 is the flag text, any other value is XML.
// Returns 0 once the settings are loaded and the save has been called, and -1 for a refusal, each
// of which comes before any setting is changed.
int UpdateConfigFile(unsigned len, int common, int format)
{
    // The decoded text goes behind the file in the same buffer.
    if (len > CFG_FILE_OUT_OFFSET) {
        zv_printf("AutoP: UpdateConfigFile - File Length %u is larger than 256K!!!\n", len);
        return -1;
    }
    std::uint8_t *file = ImageBuffer;
    std::uint8_t *out = ImageBuffer + CFG_FILE_OUT_OFFSET;
    std::memset(out, 0, len + 1);
    if (format == 0) {
        unsigned tlen = 0;
        char *text = DecodeCfgFile(file, out, len, common, &tlen);
        if (text == nullptr)
            return -1;
        // Cuts the length at the first zero byte, so the 64K limit and the reader see the text
        // itself and not what follows it.
        tlen = static_cast<unsigned>(strnlen(text, tlen));
        if (tlen > kMaxText) {
            zv_printf("AutoP: UpdateConfigFile - Text Length %u is larger than 64K!!!\n", tlen);
            return -1;
        }
        text[tlen] = '\0';
        CfgStoreGuard store; // the keys and their save, with no other save between
        CfgCheckSum = CfgCheckSum_New;
        GetPostCfg(text, static_cast<int>(tlen), 2, common);
        SaveCfg2Flash(1);
        return 0;
    }
    const char *xml = nullptr;
    unsigned xlen = len;
    if (ClearXml(file, len)) {
        xml = reinterpret_cast<const char *>(file);
    } else {
        xml = DecodeXmlCfgFile(file, out, len);
        // Matches the number of bytes DecodeXmlCfgFile wrote, so the search for the end tag does
        // not run past the decoded text.
        xlen = len / 16 * 16;
    }
    if (xml == nullptr)
        return -1;
    // The nothrow form returns null when memory is short, so this becomes an ordinary -1 instead
    // of an exception.
    std::unique_ptr<char[]> work(new (std::nothrow) char[CFG_XML_MAX + 1]);
    if (work == nullptr) {
        zv_printf("ERROR:UpdateConfigFilel==Malloc Fail==ine=%d\r\n", __LINE__);
        return -1;
    }
    // Searches by length because clear XML is used straight from the file and need not end with a
    // zero byte.
    const void *end = memmem(xml, xlen, kEndTag, sizeof kEndTag - 1);
    if (end == nullptr) {
        zv_printf("ERROR:UpdateConfigFilel==strend is NULL==ine=%d\r\n", __LINE__);
        return -1;
    }
    // Keeps the end tag and drops everything after it, such as filler from the last block. The tag
    // has 15 characters, so a tag found at offset 1000 gives 1015 bytes.
    const std::size_t n = static_cast<std::size_t>(static_cast<const char *>(end) - xml) + sizeof kEndTag - 1;
    if (n > CFG_XML_MAX) {
        zv_printf("ERROR:UpdateConfigFilel==Xml text %u is too long==ine=%d\r\n", static_cast<unsigned>(n),
                  __LINE__);
        return -1;
    }
    std::memcpy(work.get(), xml, n);
    // The copy has CFG_XML_MAX + 1 bytes, so the terminator fits even when the text has the full
    // permitted length.
    work[n] = '\0';
    zv_printf("UpdateConfigFilel==Start to load Xml config file==ine=%d\r\n", __LINE__);
    // Held until the function returns, so loading the XML and saving it form one step with no
    // other save between.
    CfgStoreGuard store;
    if (gXmlLoader != nullptr)
        gXmlLoader(work.get());
    else
        LoadCfgConfigFromXml(work.get());
    SaveCfg2Flash(1);
    return 0;
}
