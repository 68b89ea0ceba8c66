// Image heads and their integrity checks: length, 16-bit word sum and an
// MD5 digest taken over the file with two fixed constants in place; the
// comparison of a new head with the stored one, and the comparison context
// the download clients apply to the first block of a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct VerSubFileST {
    std::uint8_t dwStartAddr[4];
    std::uint8_t wSubFileLen[2];
    char SubFileName[14];
};
static_assert(sizeof(VerSubFileST) == 20, "sub-file entry is 20 bytes");

struct VerFileHeadST {
    std::uint8_t dwFileLen[4]; // words, head included, big-endian
    std::uint8_t wCheckSum[2];
    std::uint8_t dwVersion[4];
    std::uint8_t wYear[2];
    std::uint8_t Month, Day, Hour, Minute;
    char VersionName[16];
    VerSubFileST FileInfo[23];
    std::uint8_t wpad[4];
    std::uint8_t Digest[16];
};
static_assert(sizeof(VerFileHeadST) == 512, "image head is 512 bytes");
static_assert(offsetof(VerFileHeadST, VersionName) == 16 && offsetof(VerFileHeadST, FileInfo) == 32 &&
              offsetof(VerFileHeadST, wpad) == 492 && offsetof(VerFileHeadST, Digest) == 496);

struct WebFlashFileHeadST {
    std::uint8_t dwFileLen[4];
    std::uint8_t wCheckSum[2];
    std::uint8_t dwVersion[4];
    std::uint8_t wYear[2];
    std::uint8_t Month, Day, Hour, Minute;
    char VersionName[16];
    VerSubFileST FileInfo[48];
    std::uint8_t wpad[16];
    std::uint8_t Digest[16];
};
static_assert(sizeof(WebFlashFileHeadST) == 1024, "web archive head is 1,024 bytes");
static_assert(offsetof(WebFlashFileHeadST, FileInfo) == 32 && offsetof(WebFlashFileHeadST, wpad) == 992 &&
              offsetof(WebFlashFileHeadST, Digest) == 1008);

// Comparison context (one, not re-entrant).
extern std::uint8_t CurVerFileBuf[2048];
extern std::uint8_t *OldFileHeadPtr;
extern char CurUpgradeFileName[32];
extern int NeedCmpFileHead;
extern int NeedCmpFileName;

std::uint32_t ImgFileLenBytes(const std::uint8_t *head);
void versionCalcAddValue(const std::uint8_t *file, std::uint16_t *value);
// mode 0: the buffer may be altered during the check (restored when it
// passes); 1: never altered. `held` is the bytes the buffer holds: a head
// whose length exceeds them fails without reading past them.
int VersionFileCheck(std::uint8_t *file, std::uint16_t mode, std::size_t held);
int WebFileCheck(std::uint8_t *file, std::uint16_t mode, std::size_t held);
int BootImgFileCheck();
int CompareFileHeader(const std::uint8_t *head);
void SetCurUpgradeInfo(int VerType, const char *FileName);
// The kind SetCurUpgradeInfo was last given (0 when the context was set by hand).
extern int CurUpgradeVerType;
void fileSetHeaderCheck(std::uint8_t *file, unsigned position, const std::uint8_t *content, unsigned length);
void fileSetAllCheck(std::uint8_t *file, unsigned position, const std::uint8_t *content, unsigned length);

// Builds a valid image in place (the tools and tests): head fields already
// set except length, sum and digest; `len` even and at least 512.
void ImgSeal(std::uint8_t *file, std::uint32_t len);

// The first-block judgement of the download clients: the comparison context
// applied to the start of a fetched file, each client logging its own texts.
struct UpgradeJudgeTexts {
    const char *nameWrong;                                     // got, expected
    const char *imageGo, *imageSame, *imageInFlash, *imageOld; // the expected name
    const char *cfgSums;                                       // new, current
    const char *cfgSame, *cfgGo;
    const char *headSame, *headGo; // the expected name
};
// When set, any image head is taken as new; nothing sets it in this build.
extern int BootImgFileCheckFlag;
// 0 to keep the file, -1 to refuse it. `n` bytes of the file's start: the
// first 512 are judged (a shorter file padded with zeros).
int UpgradeJudgeBlock(const UpgradeJudgeTexts &texts, const std::uint8_t *data, std::size_t n);
// First blocks judged since start: a file refused as unchanged still came.
extern std::atomic<unsigned> UpgradeJudgedBlocks;

// The bound on one download as a whole, from its request to its last byte: a
// server that trickles must not hold the provisioning thread for ever. A
// configuration file (kind 7) or a phone book (kind 6) gets 120 s, anything
// else (images, fonts, archives) 600 s.
long DownloadBoundMs();
long DownloadTextBoundMs();
// Tests shorten both bounds; 0, 0 restores them.
void DownloadBoundsSetForTest(long textMs, long imageMs);

// One download's clock: started with its bound, asked before each wait.
class DownloadClock
{
  public:
    explicit DownloadClock(long boundMs);
    // Milliseconds left, 0 once the bound has passed.
    long LeftMs() const;
    bool Over() const { return LeftMs() == 0; }
    long BoundMs() const { return bound_; }
    // The shorter of `ms` and what is left.
    int Wait(int ms) const;

  private:
    long bound_;
    long long until_; // 64-bit: a 32-bit long of milliseconds overflows in 24 days
};
