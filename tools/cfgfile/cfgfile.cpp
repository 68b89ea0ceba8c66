// cfgfile: provisioned configuration files made and read with the program's own keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Cfg/CfgStore.h"
#include "Cfg/CfgProduct.h"
#include "RTOS/midware/cfgfile/cfg_file.h"
#include "RTOS/midware/cfgpass/cfg_pass.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/img_buf.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "iNet/ip/net_ip.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: cfgfile make --mac MAC [--encrypt] IN OUT   a device file from the P-key text IN\n"
    "       cfgfile xml --key HEX IN OUT                an encrypted XML file\n"
    "       cfgfile decode FILE                         DecodeCfgFile over FILE with ./devroot's\n"
    "                                                   configuration and MAC: the log, then the\n"
    "                                                   text or \"null\"\n"
    "       cfgfile pass [--bounds TEXT_MS IMAGE_MS]    the configuration pass with ./devroot's\n"
    "                                                   configuration server and protocol (the\n"
    "                                                   whole-download bounds shortened for tests)\n"
    "\n"
    "Writes and reads provisioned configuration files with the program's own\n"
    "key assembly and IV texts (the same build settings).\n";

namespace
{

int usage()
{
    return ToolUsage(kUsage);
}

// Replaces what out held. False means the file could not be opened; an empty file is a success
// with an empty vector.
bool Read(const char *path, std::vector<std::uint8_t> *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Replaces an existing file. If the open fails, the write does nothing and the stream stays in its
// failed state, so the one test at the end covers both steps.
bool Write(const char *path, const std::vector<std::uint8_t> &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// Accepts "02:00:00:00:00:01" and "020000000001", and writes mac only on success. The extra %c
// catches trailing text: with an "x" at the end sscanf returns 7 instead of 6, and the text is
// refused. In the colon form a pair may be a single digit.
bool ParseMac(const char *text, std::uint8_t *mac)
{
    unsigned v[6];
    char tail = 0;
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) !=
            6 &&
        std::sscanf(text, "%2x%2x%2x%2x%2x%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<std::uint8_t>(v[i]);
    return true;
}

// Rounds up to whole 16-byte cipher blocks with zero bytes: 17 becomes 32, while 16 and 0 stay as
// they are. The original length is not stored anywhere.
void PadBlocks(std::vector<std::uint8_t> *body)
{
    body->resize((body->size() + 15) / 16 * 16, 0);
}

// Lays out a 16-byte header before the body: bytes 0 to 3 hold the size, 4 and 5 the checksum, 6
// to 11 the MAC field and 12 to 15 two line ends. When encrypting, each MAC byte is changed by
// XOR, so 0x02 becomes 0xA7. If the cipher fails the result is -1 and out is left alone.
int Make(const std::uint8_t *mac, bool encrypt, const std::vector<std::uint8_t> &text,
         std::vector<std::uint8_t> *out)
{
    std::vector<std::uint8_t> body = text;
    if (encrypt)
        PadBlocks(&body);
    std::vector<std::uint8_t> file(16 + body.size(), 0);
    // The size counts 16-bit words of the whole file, rounded up, high byte first. A plain text of
    // 5 bytes makes a file of 21, so 11 words; 20 bytes padded for encryption make 48, so 24
    // words.
    const std::uint32_t words = static_cast<std::uint32_t>((file.size() + 1) / 2);
    file[0] = static_cast<std::uint8_t>(words >> 24);
    file[1] = static_cast<std::uint8_t>(words >> 16);
    file[2] = static_cast<std::uint8_t>(words >> 8);
    file[3] = static_cast<std::uint8_t>(words);
    // Anything but the device's MAC marks an encrypted body.
    for (int i = 0; i < 6; i++)
        file[6 + i] = encrypt ? static_cast<std::uint8_t>(mac[i] ^ 0xA5) : mac[i];
    std::memcpy(&file[12], "\r\n\r\n", 4);
    if (encrypt) {
        std::uint8_t key[16], iv[16];
        // The key assembly is given the header, so the size and MAC fields are filled in before
        // this call. The checksum field is still zero here.
        CfgFileKey(file.data(), mac, key);
        CfgFileIv(iv);
        const int r = CfgAesCbc(true, key, iv, body.data(), static_cast<int>(body.size() / 16), &file[16]);
        // Clearing comes before the test of r, so the failure path passes through it as well.
        std::memset(key, 0, sizeof key);
        if (r != 0)
            return -1;
    } else {
        std::memcpy(&file[16], body.data(), body.size());
    }
    // This must be the last change to the file: it runs over the header and the body as stored,
    // encrypted or not, with its own field still zero.
    ZVfile_checksum(file.data(), static_cast<unsigned>(file.size()), &file[4]);
    *out = std::move(file);
    return 0;
}

// The output is ciphertext only, with no header, so neither the length nor the padding is marked
// in it. A key text that CfgCommonKey refuses gives -1 before out is touched; otherwise the
// cipher's own result is returned.
int Xml(const char *keyText, const std::vector<std::uint8_t> &text, std::vector<std::uint8_t> *out)
{
    std::uint8_t key[16], iv[16];
    if (CfgCommonKey(keyText, key) != 0)
        return -1;
    CfgFileIv(iv);
    std::vector<std::uint8_t> body = text;
    PadBlocks(&body);
    // The cipher writes through a raw pointer, so the space has to exist beforehand.
    out->assign(body.size(), 0);
    const int r = CfgAesCbc(true, key, iv, body.data(), static_cast<int>(body.size() / 16), out->data());
    std::memset(key, 0, sizeof key);
    return r;
}

// Returns 1 only when the file cannot be read or is too large. A decode that yields null is a
// result to be printed, and still returns 0.
int Decode(const char *path)
{
    std::vector<std::uint8_t> file;
    if (!Read(path, &file)) {
        std::fprintf(stderr, "cfgfile: cannot read %s\n", path);
        return 1;
    }
    // Input and output share ImageBuffer: the file lies at its start and the text at
    // CFG_FILE_OUT_OFFSET, so a longer file would run into the output area.
    if (file.size() > CFG_FILE_OUT_OFFSET) {
        std::fprintf(stderr, "cfgfile: %s is above %u bytes\n", path, CFG_FILE_OUT_OFFSET);
        return 1;
    }
    // The stored configuration and the device's MAC take part in decoding, so both are loaded
    // before the call.
    CfgProc();
    InitLocalMac();
    std::memcpy(ImageBuffer, file.data(), file.size());
    std::uint8_t *out = ImageBuffer + CFG_FILE_OUT_OFFSET;
    // One byte more than the file is cleared, so a text as long as the file itself still ends in a
    // zero.
    std::memset(out, 0, file.size() + 1);
    unsigned len = 0;
    const char *text = DecodeCfgFile(ImageBuffer, out, static_cast<unsigned>(file.size()), 0, &len);
    std::fflush(stdout);
    // The text is printed up to its first zero byte, and never beyond len. With len 32 and zero
    // padding from byte 20 on, 20 characters come out.
    if (text == nullptr)
        std::printf("null\n");
    else
        std::printf("%.*s\n", static_cast<int>(strnlen(text, len)), text);
    return 0;
}

} // namespace

// Picks the work by the first argument. A verb with the wrong number or form of arguments gets the
// usage text, and work that fails gives 1.
int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    std::vector<std::uint8_t> in, out;
    if (verb == "make") {
        std::uint8_t mac[6];
        bool encrypt = false;
        int i = 2;
        bool haveMac = false;
        for (; i < argc && argv[i][0] == '-'; i++) {
            // A MAC that does not parse makes this condition false, and the option then falls
            // through to the usage text. On success the extra step skips the value, so the loop
            // does not take it for the first file name.
            if (std::strcmp(argv[i], "--mac") == 0 && i + 1 < argc && ParseMac(argv[i + 1], mac)) {
                haveMac = true;
                i++;
            } else if (std::strcmp(argv[i], "--encrypt") == 0) {
                encrypt = true;
            } else {
                return usage();
            }
        }
        // mac holds a value only when haveMac is set, so this test must come before Make. Exactly
        // two arguments, IN and OUT, have to remain.
        if (!haveMac || argc - i != 2)
            return usage();
        // The steps run left to right and stop at the first failure, so an existing OUT is not
        // overwritten unless the input was read and the new content is complete.
        if (!Read(argv[i], &in) || Make(mac, encrypt, in, &out) != 0 || !Write(argv[i + 1], out)) {
            std::fprintf(stderr, "cfgfile: cannot make %s\n", argv[i + 1]);
            return 1;
        }
        return 0;
    }
    if (verb == "xml") {
        // The option has a fixed place here: program, verb, --key, HEX, IN and OUT make six.
        if (argc != 6 || std::strcmp(argv[2], "--key") != 0)
            return usage();
        if (!Read(argv[4], &in) || Xml(argv[3], in, &out) != 0 || !Write(argv[5], out)) {
            std::fprintf(stderr, "cfgfile: cannot make %s (a key of at most 28 hex digits?)\n", argv[5]);
            return 1;
        }
        return 0;
    }
    if (verb == "decode" && argc == 3)
        return Decode(argv[2]);
    if (verb == "pass" && (argc == 2 || (argc == 5 && std::strcmp(argv[2], "--bounds") == 0))) {
        // The bounds have to be in place before the pass starts its download. atol turns text that
        // is not a number into 0.
        if (argc == 5)
            DownloadBoundsSetForTest(std::atol(argv[3]), std::atol(argv[4]));
        // The configuration is loaded first, as the steps after it work for the device it
        // describes.
        CfgProc();
        GetProductTypeStr();
        InitLocalMac();
        initNetIp();
        GetCfgSerInfoFlag = GetCfgSerInfo();
        // The image buffer is held for the length of the pass and given back by FreeImgBuf.
        // Without it the run ends with 1, and "pass done" is not printed.
        if (AllocImgBuf() == nullptr)
            return 1;
        UpgradeCfgFile();
        FreeImgBuf();
        // Says that the pass returned, not that a file was found or applied.
        std::printf("pass done\n");
        return 0;
    }
    return usage();
}
