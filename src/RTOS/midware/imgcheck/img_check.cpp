/*
 * Decides whether an upgrade file is intact and whether it is worth taking. The integrity side
 * takes the word count from the head, requires the 16-bit word sum to be zero and compares an MD5
 * made with constants over bytes 4 to 7 and the digest field. The comparison side keeps state:
 * SetCurUpgradeInfo loads the stored head and picks the mode, which UpgradeJudgeBlock later
 * applies to the first block; DownloadBoundMs reads the kind set there. These globals and the
 * static head copies have no lock, so checks and upgrades must not overlap.
 */
#include "RTOS/midware/imgcheck/img_check.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BSP/board.h"
#include "BSP/bsp_files.h"
#include "Cfg/CfgRecord.h"
#include "Global/build_profile.h"
#include "RTOS/img_keys.h"
#include "RTOS/midware/log/zv_log.h"
#include "SipStack/md5.h"

// CompareFileHeader reuses the first 512 bytes for the other image's head, so the stored head is
// gone after that.
std::uint8_t CurVerFileBuf[2048];
std::uint8_t *OldFileHeadPtr = nullptr;
char CurUpgradeFileName[32];
// 0 compares nothing, 1 applies the image rules, 2 the configuration sum, 3 the first 16 bytes, 4
// and 5 the full 512.
int NeedCmpFileHead = 0;
int NeedCmpFileName = 0;
int CurUpgradeVerType = 0;

namespace
{

constexpr std::uint32_t kMaxWords = 8388608; // the sum's bound, in words
constexpr std::uint32_t kMaxBytes = 8388608; // the image check's bound
constexpr std::uint32_t kMaxWebBytes = 262144;

VerFileHeadST NewFileHead;
WebFlashFileHeadST NewWebFileHead, SaveWebFileHead;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter.
std::uint32_t Be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Big-endian words added modulo 65536: bytes 12 34 FF FF give 0x1234 + 0xFFFF = 0x11233, cut to
// 0x1233. A wrap of the 32-bit total does not change the low 16 bits.
std::uint16_t WordSum(const std::uint8_t *p, std::uint32_t words)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < words; ++i)
        sum += (std::uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
    return static_cast<std::uint16_t>(sum);
}

void PrintDigest(const std::uint8_t *d)
{
    char line[64] = {};
    std::size_t n = 0;
    // Each byte takes at most three characters, so 16 need 48 of the 64.
    for (int i = 0; i < 16; ++i)
        n += static_cast<std::size_t>(std::snprintf(line + n, sizeof line - n, "%x ", d[i]));
    zv_printf("%s\n", line);
}

// The check of a file whose head is `head_len` bytes with its digest at
// `digest_at`; `bound` the largest length accepted.
int Check(std::uint8_t *file, std::uint16_t mode, std::size_t held, std::size_t head_len,
          std::size_t digest_at, std::uint32_t bound, std::uint8_t *work, std::uint8_t *saved)
{
    // The length field alone needs four bytes.
    if (file == nullptr || held < 4)
        return -1;
    const std::uint32_t words = Be32(file);
    // Doubled in 64 bits: 0x80000000 words become 0x100000000 bytes, where 32 bits would wrap to 0
    // and pass the held test.
    const std::uint64_t len = std::uint64_t(words) * 2;
    // Nothing is read beyond the bytes the caller holds.
    if (len > held || len < head_len) {
        // A length above the bound is refused without a log line, here as well as after the sum.
        if (len > bound)
            return -1;
        if (words == 0) {
            zv_printf("File 0x%lx AddSum err\n", reinterpret_cast<unsigned long>(file));
            return -1;
        }
        zv_printf("File 0x%lx length 0x%llx exceeds the 0x%zx bytes held\n",
                  reinterpret_cast<unsigned long>(file), static_cast<unsigned long long>(len), held);
        return -1;
    }
    std::uint16_t sum = 0xFFFF;
    // Reads as many words as the head claims, so it must follow the test against held.
    versionCalcAddValue(file, &sum);
    if (len > bound)
        return -1;
    if (sum != 0) {
        zv_printf("File 0x%lx AddSum err\n", reinterpret_cast<unsigned long>(file));
        return -1;
    }
    std::memcpy(saved, file, head_len);
    std::memcpy(work, file, head_len);
    std::uint8_t stored[16];
    // Taken before the constants go in, since in mode 0 they overwrite this very field.
    std::memcpy(stored, file + digest_at, 16);
    std::uint8_t *target = mode == 0 ? file : work;
    // Four bytes from offset 4 cover the sum and the first two version bytes; ImgSeal masks the
    // same span, and both must stay alike for digests to match.
    fileSetHeaderCheck(target, 4, kFileHeadCheck, 4);
    fileSetAllCheck(target, static_cast<unsigned>(digest_at), kFileCheck, 16);

    MD5_CTX ctx;
    MD5Init(&ctx);
    std::uint8_t block[1024];
    for (std::uint64_t off = 0; off < len;) {
        std::uint32_t n = static_cast<std::uint32_t>(len - off < 1024 ? len - off : 1024);
        if (mode != 0 && off == 0) {
            // len is at least head_len and no head exceeds 1024 bytes, so the patched head fits
            // whole into this first block; the rest comes from the untouched file.
            std::size_t from_work = n < head_len ? n : head_len;
            std::memcpy(block, work, from_work);
            std::memcpy(block + from_work, file + from_work, n - from_work);
            MD5Update(&ctx, block, n);
        } else {
            MD5Update(&ctx, file + off, n);
        }
        off += n;
    }
    std::uint8_t digest[16];
    MD5Final(digest, &ctx);
    const unsigned long addr = reinterpret_cast<unsigned long>(file);
    // In mode 0 only a match puts the original head back; after a mismatch the buffer still
    // carries the constants.
    if (std::memcmp(digest, stored, 16) == 0) {
        zv_printf("File 0x%lx Digest check OK\n", addr);
        if (mode == 0)
            std::memcpy(file, saved, head_len);
        return 0;
    }
    zv_printf("File 0x%lx Digest check Fail! Old MD5 Digest is\n", addr);
    PrintDigest(stored);
    zv_printf("File 0x%lx New Digest is\n", addr);
    PrintDigest(digest);
    return -1;
}

} // namespace

std::uint32_t ImgFileLenBytes(const std::uint8_t *head)
{
    return head == nullptr ? 0 : Be32(head) * 2;
}

// Trusts the head's word count, so the caller must first make sure that the file is held that far.
// A valid file yields 0, because its sum field balances all other words.
void versionCalcAddValue(const std::uint8_t *file, std::uint16_t *value)
{
    if (file == nullptr || value == nullptr)
        return;
    const std::uint32_t words = Be32(file);
    // A count outside the range gives 0xFFFF, which fails the caller's test for zero.
    if (words < 1 || words > kMaxWords) {
        *value = 0xFFFF;
        return;
    }
    *value = WordSum(file, words);
    zv_printf("FileLen %d, acc 0x%x\n", static_cast<int>(words), *value);
}

// No range check: position + length must lie within the caller's buffer.
void fileSetHeaderCheck(std::uint8_t *file, unsigned position, const std::uint8_t *content, unsigned length)
{
    std::memcpy(file + position, content, length);
}

void fileSetAllCheck(std::uint8_t *file, unsigned position, const std::uint8_t *content, unsigned length)
{
    std::memcpy(file + position, content, length);
}

// The head is 512 bytes with its digest in the last 16, from 496. The static copies make this
// unfit for two threads at once.
int VersionFileCheck(std::uint8_t *file, std::uint16_t mode, std::size_t held)
{
    static std::uint8_t saved[512];
    return Check(file, mode, held, 512, 496, kMaxBytes, reinterpret_cast<std::uint8_t *>(&NewFileHead),
                 saved);
}

int WebFileCheck(std::uint8_t *file, std::uint16_t mode, std::size_t held)
{
    return Check(file, mode, held, 1024, 1008, kMaxWebBytes,
                 reinterpret_cast<std::uint8_t *>(&NewWebFileHead),
                 reinterpret_cast<std::uint8_t *>(&SaveWebFileHead));
}

int BootImgFileCheck()
{
    // Heads alone: their lengths describe whole files, which are not held.
    static std::uint8_t buf[512];
    std::memset(buf, 0, sizeof buf);
    if (GetMTDFileHead(reinterpret_cast<char *>(buf), 2, 512) != 512 ||
        VersionFileCheck(buf, 1, sizeof buf) != 0)
        return -1;
    std::memset(buf, 0, sizeof buf);
    if (GetMTDFileHead(reinterpret_cast<char *>(buf), 3, 512) != 512 ||
        VersionFileCheck(buf, 1, sizeof buf) != 0)
        return -1;
    return 0;
}

// Returns -1 for a new image, 0 for the stored one, 1 when the other image already matches and the
// management header was updated, 2 for a version too old, 3 for a null head or a failed update.
int CompareFileHeader(const std::uint8_t *head)
{
    if (head == nullptr) {
        zv_printf("CompareImgFileHeader: pFileHead is NULL!!!\n");
        return 3;
    }
    zv_printf("--------------------------------------------------------------\n");
    if (head[6] <= 1 && head[7] == 0 && head[8] <= 2) {
        zv_printf("CompareImgFileHeader: CANNOT DownGrade Img to 1.0.2.xx\n");
        return 2;
    }
    // The first 16 bytes hold length, sum, version and build time, enough to tell two builds apart
    // without the sub-file table.
    if (OldFileHeadPtr != nullptr && std::memcmp(head, OldFileHeadPtr, 16) == 0)
        return 0;
    // Only the file named ImgFileName is looked up in the other image; a different name counts as
    // new here.
    if (std::strcmp(CurUpgradeFileName, ImgFileName) != 0)
        return -1;
    std::memset(CurVerFileBuf, 0, 512);
    if (GetOtherImageHeader(reinterpret_cast<char *>(CurVerFileBuf), 512) == 0 &&
        std::memcmp(CurVerFileBuf, head, 16) == 0)
        return UpdateVerManageHeader() != 0 ? 3 : 1;
    return -1;
}

// Prepares the context for one file. The buffer is zeroed first, so kinds that load no head
// compare against zeros; unlisted kinds get no comparison at all.
void SetCurUpgradeInfo(int VerType, const char *FileName)
{
    CurUpgradeFileName[0] = '\0';
    OldFileHeadPtr = CurVerFileBuf;
    std::memset(CurVerFileBuf, 0, 512);
    char *buf = reinterpret_cast<char *>(CurVerFileBuf);
    // A null name leaves CurUpgradeFileName empty, which also switches off the name test in
    // UpgradeJudgeBlock. Longer names are cut to 31 characters.
    auto keep = [FileName](bool log) {
        if (FileName == nullptr)
            return;
        std::snprintf(CurUpgradeFileName, sizeof CurUpgradeFileName, "%s", FileName);
        if (log)
            zv_printf("Need check Upgrade FileName %s\n", CurUpgradeFileName);
    };
    int mode = 0, name = 0;
    switch (VerType) {
    case 1:
    case 2:
        mode = 1;
        name = 1;
        GetMTDFileHead(buf, VerType == 1 ? 2 : 3, 512);
        keep(true);
        break;
    case 3:
    case 4:
    case 5:
        mode = 3;
        // Kinds 3 to 5 ask for ring headers 1 to 3; kinds 14 to 18 further down continue with 4 to
        // 8.
        GetRingFileHeader(buf, static_cast<unsigned>(VerType - 2));
        keep(false);
        break;
    case 7:
        mode = 2;
        break;
    case 9:
        mode = 3;
        name = 1;
        keep(true);
        break;
    case 10:
    case 11:
        mode = 3;
        keep(false);
        break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        mode = 3;
        GetRingFileHeader(buf, static_cast<unsigned>(VerType - 10));
        keep(false);
        break;
    case 19:
    case 20:
        mode = VerType == 19 ? 4 : 5;
        GetFileHeader(buf, VerType == 19 ? "/zvfs/zvpres.tar" : "/zvfs/Language.tar");
        keep(false);
        break;
    default:
        break;
    }
    NeedCmpFileHead = mode;
    NeedCmpFileName = name;
    CurUpgradeVerType = VerType;
}

namespace
{

constexpr long kTextBoundMs = 120000;
constexpr long kImageBoundMs = 600000;
std::atomic<long> gTextBoundMs{kTextBoundMs}, gImageBoundMs{kImageBoundMs};

long long MonoMs()
{
    // Monotonic time, so setting the wall clock neither stretches nor cuts a running download.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

} // namespace

long DownloadTextBoundMs()
{
    return gTextBoundMs.load();
}

// Depends on the kind last given to SetCurUpgradeInfo, so ask after that call.
long DownloadBoundMs()
{
    return CurUpgradeVerType == 6 || CurUpgradeVerType == 7 ? gTextBoundMs.load() : gImageBoundMs.load();
}

void DownloadBoundsSetForTest(long textMs, long imageMs)
{
    gTextBoundMs = textMs > 0 ? textMs : kTextBoundMs;
    gImageBoundMs = imageMs > 0 ? imageMs : kImageBoundMs;
}

DownloadClock::DownloadClock(long boundMs) : bound_(boundMs), until_(MonoMs() + boundMs) {}

long DownloadClock::LeftMs() const
{
    const long long left = until_ - MonoMs();
    return left > 0 ? static_cast<long>(left) : 0;
}

// With 300 ms left, a wait of 1000 becomes 300; once the bound has passed it is 0.
int DownloadClock::Wait(int ms) const
{
    const long left = LeftMs();
    return left < ms ? static_cast<int>(left) : ms;
}

// The order is forced: the digest covers the length, and the sum covers the digest, so the length
// goes in first and the sum last.
void ImgSeal(std::uint8_t *file, std::uint32_t len)
{
    const std::uint32_t words = len / 2;
    file[0] = static_cast<std::uint8_t>(words >> 24);
    file[1] = static_cast<std::uint8_t>(words >> 16);
    file[2] = static_cast<std::uint8_t>(words >> 8);
    file[3] = static_cast<std::uint8_t>(words);
    // The constants hide these bytes from the digest, so the sum can be filled in later without
    // spoiling it.
    std::uint8_t keep[4];
    std::memcpy(keep, file + 4, 4);
    std::memcpy(file + 4, kFileHeadCheck, 4);
    std::memcpy(file + 496, kFileCheck, 16);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, file, len);
    std::uint8_t digest[16];
    MD5Final(digest, &ctx);
    std::memcpy(file + 4, keep, 4);
    std::memcpy(file + 496, digest, 16);
    // Zeroed so that the old sum does not count in the new one.
    file[4] = file[5] = 0;
    const std::uint16_t rest = WordSum(file, words);
    // The complement brings the total to zero: a rest of 0x1234 gives 0xEDCC, a rest of 0 gives 0.
    const std::uint16_t fix = static_cast<std::uint16_t>(0x10000u - rest);
    file[4] = static_cast<std::uint8_t>(fix >> 8);
    file[5] = static_cast<std::uint8_t>(fix);
}

int BootImgFileCheckFlag = 0;
std::atomic<unsigned> UpgradeJudgedBlocks{0};

int UpgradeJudgeBlock(const UpgradeJudgeTexts &t, const std::uint8_t *data, std::size_t n)
{
    ++UpgradeJudgedBlocks;
    std::uint8_t head[512] = {};
    std::memcpy(head, data, n < sizeof head ? n : sizeof head);
    if (NeedCmpFileName == 1 && CurUpgradeFileName[0] != '\0') {
        // The name field may fill all 16 bytes without a terminator; the 17th byte supplies it.
        char got[17] = {};
        std::memcpy(got, head + 16, 16);
        const std::size_t want = std::strlen(CurUpgradeFileName);
        // An expected name is compared up to 16 characters, as the head holds no more: of a
        // 20-character name the first 16 must match.
        if (std::strlen(got) != (want < 16 ? want : 16) ||
            std::memcmp(got, CurUpgradeFileName, std::strlen(got)) != 0) {
            zv_printf(t.nameWrong, got, CurUpgradeFileName);
            return -1;
        }
    }
    switch (NeedCmpFileHead) {
    case 1: {
        if (OldFileHeadPtr == nullptr)
            return 0;
        // Runs before the flag is looked at, so its update of the management header can happen
        // even when the flag accepts the file.
        const int r = CompareFileHeader(head);
        if (r == -1 || BootImgFileCheckFlag != 0) {
            zv_printf(t.imageGo, CurUpgradeFileName);
            return 0;
        }
        if (r == 0) {
            zv_printf(t.imageSame, CurUpgradeFileName);
        } else if (r == 1) {
            // The image is already in flash and its header updated, so the download is refused and
            // NEED_REBOOT called instead.
            zv_printf(t.imageInFlash, CurUpgradeFileName);
            NEED_REBOOT(2);
        } else if (r == 2) {
            zv_printf(t.imageOld, CurUpgradeFileName);
        }
        return -1;
    }
    case 2: {
        // Bytes 4 and 5 are the file's own sum, high byte first: 0x12 0x34 reads 0x1234. Equal
        // sums count as an unchanged configuration.
        const unsigned now = (static_cast<unsigned>(head[4]) << 8) | head[5];
        zv_printf(t.cfgSums, now, static_cast<unsigned>(CfgCheckSum));
        if (now != CfgCheckSum) {
            zv_printf(t.cfgGo, CurUpgradeFileName);
            return 0;
        }
        zv_printf(t.cfgSame, CurUpgradeFileName);
        return -1;
    }
    case 3:
    case 4:
    case 5: {
        const std::size_t cmp = NeedCmpFileHead == 3 ? 16 : 512;
        // For kinds without a stored head the old bytes are zeros, so a file is taken unless its
        // first 16 bytes are zero too.
        if (OldFileHeadPtr == nullptr || std::memcmp(head, OldFileHeadPtr, cmp) != 0) {
            zv_printf(t.headGo, CurUpgradeFileName);
            return 0;
        }
        zv_printf(t.headSame, CurUpgradeFileName);
        return -1;
    }
    default:
        return 0;
    }
}
