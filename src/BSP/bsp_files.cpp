/*
 * Stores and reads back the files that provisioning handles, using ordinary paths. The readers go
 * through ReadSome, which reports how many bytes it got, while heads are written through WriteHead
 * and larger files through WriteWhole. CheckVersionFromFlash puts a saved head in front of the
 * body in the caller's buffer and passes both to the CheckImage hook, so that hook has to be
 * filled before a check can succeed. cp_file2flash hands the copying to the system daemon and
 * watches the size of the target. The version record is a global in memory, and the functions at
 * the end return fixed values.
 */
#include "BSP/bsp_files.h"
#include "RTOS/oss/vos/hook_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/cfgfile/BspCfgFile.h"
#include "BSP/codec.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos.h"
#include "host/paths.h"
#include "host/shell.h"
#include "iNet/client/client.h"

// Filled by set_version_header_default and shown by the two print functions; the load and save
// functions below leave it as it is.
VerManageHeader_t VerManageHeader;
std::uint32_t gDspPatchVersion = 0;

namespace
{

// Size of a file head in bytes. GetRingFileHeader and GetFileHeader read up to this much without
// asking for the buffer's size, so their callers must provide 512 bytes.
constexpr int kHead = 512;
// The saved head of a fetched boot file. The stored boot head (kind 2) stays
// the card's: the boot body is never written here, so the card still holds
// the boot loader that head names.
constexpr const char *kBootHeadFile = "/zvcfg/boot_head.bin";
// Upper limit on the polls in cp_file2flash; the length of one poll grows with the file.
constexpr unsigned kCpWaitSteps = 10;

void WaitSeconds(unsigned s)
{
    // The cast widens the value before the multiplication, so a large number of seconds does not
    // wrap in 32 bits.
    VOS_DelayTask(static_cast<long long>(s) * 1000);
}

// Maps a file kind to its path. The label serves the log texts alone, which is why kinds 3 and 6
// can share one.
struct Stored {
    int kind;
    const char *path;
    const char *label;
};
constexpr Stored kStored[] = {
    {2, "/tmp/sd/head_boot", "boot"},
    {3, "/tmp/sd/head_imge", "Image_1"},
    {5, "/tmp/cfg.bin", "cfg"},
    {6, "/zvfs/head_voip", "Image_1"},
};

// Linear search by kind; a kind without a row gives null, which the caller must test before using
// the path.
const Stored *FindKind(int kind)
{
    for (const Stored &s : kStored)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

// Reads up to `length` bytes of a device file; -1 when it cannot be opened.
int ReadSome(const char *path, char *buf, int length)
{
    int fd = host::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A read may return fewer bytes than asked, so the loop goes on until the buffer is full, the
    // file ends or an error comes. An error after the open yields the bytes read so far, possibly
    // 0, and not -1.
    int got = 0;
    while (got < length) {
        ssize_t n = ::read(fd, buf + got, static_cast<size_t>(length - got));
        // A signal that interrupts the read is no failure; the same position is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    ::close(fd);
    return got;
}

// Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty one of
// size 0.
long FileSize(const char *path)
{
    struct stat st {
    };
    return ::stat(host::path(path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Reads the first four bytes as a big-endian number, so the head must hold at least four. The
// unsigned view prevents sign extension of bytes from 0x80 up. Bytes 00 00 14 00 give 5120 words,
// which the version check doubles to 10240 bytes.
unsigned HeadLenWords(const char *head)
{
    const auto *p = reinterpret_cast<const unsigned char *>(head);
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

// Shared by the three head writers. The success text is logged only once BspReplaceFile has
// returned 0; a null buffer or negative length is refused before the stored file is touched.
int WriteHead(const char *path, const char *buf, int length, const char *ok_log)
{
    if (buf == nullptr || length < 0 || BspReplaceFile(path, buf, static_cast<size_t>(length)) != 0)
        return -1;
    zv_printf("%s", ok_log);
    return 0;
}

} // namespace

// Only the wait is set here. While CheckImage is empty, CheckVersionFromFlash reports failure even
// for a head it could read.
BspFilesHooks gBspFilesHooks{.WaitSeconds = WaitSeconds};
HOOK_TABLE_REPORT(gBspFilesHooks);

void set_version_header_default()
{
    // Clearing the whole record first gives 0 to the fields not named below, such as the bad-image
    // marks and the fail count.
    VerManageHeader = VerManageHeader_t{};
    VerManageHeader.WriteFlag = 0xAA;
    VerManageHeader.NewUpdateVer = 1;
    VerManageHeader.BootVerCur = 1;
    VerManageHeader.BootCnt = 0;
    VerManageHeader.FirstBootStatus = 1;
}

// ---- reading ---------------------------------------------------------------

int GetMTDFileHead(char *buf, int kind, int length)
{
    // The result is the number of bytes read, which can be below the requested length, so a caller
    // that needs a full head must compare the two.
    const Stored *s = FindKind(kind);
    if (s == nullptr) {
        zv_printf("Bad type Num %d\n", kind);
        return -1;
    }
    if (buf == nullptr || length < 0)
        return -1;
    // This first open only tells a missing file from a short one in the log; ReadSome opens the
    // path again for the data.
    int fd = host::open(s->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zv_printf("No such file %s head!\n", s->label);
        zv_printf("GetMTDFileHead: fail (fd %d)< 0\n", fd);
        return -1;
    }
    ::close(fd);
    int got = ReadSome(s->path, buf, length);
    if (got < length)
        zv_printf("%s (Head)Read Fail with Read len %d(real ) != %d (need write) !!!\n", s->label, got,
                  length);
    else
        zv_printf("%s Read Head: len = %d \n", s->label, got);
    return got;
}

// The kind is ignored: the head always comes from the file that WriteImageHeader stores. The
// result is a byte count.
int GetImageVersionHead(char *buf, int, int length)
{
    return buf != nullptr && length >= 0 ? ReadSome("/zvcfg/img_head.bin", buf, length) : -1;
}

// Same file as GetImageVersionHead, but the result is a status: 0 for a complete read, -1 for a
// short one too.
int GetOtherImageHeader(char *buf, int length)
{
    return buf != nullptr && length >= 0 && ReadSome("/zvcfg/img_head.bin", buf, length) == length ? 0 : -1;
}

namespace
{

// Rings 1..3 come with the system, 4..8 are downloaded.
void RingPath(char (&path)[32], unsigned n)
{
    // The array is passed by reference, so sizeof gives 32 and not the size of a pointer. Callers
    // refuse numbers above 8 first, which keeps the name to one digit: 3 gives /etc_ro/ring3.bin
    // and 4 gives /zvfs/ring4.bin.
    std::snprintf(path, sizeof path, n <= 3 ? "/etc_ro/ring%u.bin" : "/zvfs/ring%u.bin", n);
}

} // namespace

// A number above 8 gives -1, but a null buffer or a file that cannot be opened gives 0, the same
// as an empty file.
int GetRingFileAddr(char *buf, unsigned n, int length)
{
    if (n > 8)
        return -1;
    if (buf == nullptr || length < 0)
        return 0;
    char path[32];
    RingPath(path, n);
    int got = ReadSome(path, buf, length);
    if (got < 0) {
        zv_printf("Read Ring File: Open ring file %s fail! fd %d \n", path, got);
        return 0;
    }
    zv_printf("######### Read Ring%d file len %d\n", n, got);
    return got;
}

// Follows the result rules of GetRingFileAddr, but stops at one head and logs nothing.
int GetRingFileHeader(char *buf, unsigned n)
{
    if (n > 8)
        return -1;
    if (buf == nullptr)
        return 0;
    char path[32];
    RingPath(path, n);
    int got = ReadSome(path, buf, kHead);
    return got < 0 ? 0 : got;
}

// A missing file and an empty one both give 0, so the result cannot tell them apart.
int GetFileHeader(char *buf, const char *path)
{
    if (buf == nullptr || path == nullptr)
        return 0;
    int got = ReadSome(path, buf, kHead);
    return got < 0 ? 0 : got;
}

int read_file(char *buf, const char *path, int size)
{
    // Paths are limited to 31 characters, the same limit as in WriteTarFile2Flash.
    if (buf == nullptr || path == nullptr || std::strlen(path) > 31 || size < 0)
        return -1;
    int got = ReadSome(path, buf, size);
    if (got < 0) {
        zv_printf("======>>>Read File Header: Open %s file fail!<<<=====\n", path);
        return -1;
    }
    if (got == size)
        zv_printf("Read %s file len %d OK\n", path, got);
    else
        zv_printf("======>>> Read %s file len %d Fail\n", path, got);
    // A short read is logged as a failure but still returns its count; -1 is kept for bad
    // arguments and a failed open.
    return got;
}

// Leaves the buffer alone and returns 0, which CheckVersionFromFlash takes as success. For the
// boot type the check therefore runs on the body the caller already has behind the first 512
// bytes.
int GetBootFileFromFlash(char *, int)
{
    return 0;
}

int GetImageFileFromFlash(char *, int)
{
    zv_printf("BSP: Read Image File From MTD...\n");
    return -1;
}

int GetFileFromFlash(char *buf, int type, int length)
{
    if (type == 0)
        return GetBootFileFromFlash(buf, length);
    if (type == 1)
        return GetImageFileFromFlash(buf, length);
    return -1;
}

// The buffer must have room for the full length named in the head, up to 6275072 bytes, because no
// size is passed in. The result is 0 only when CheckImage accepts the data.
int CheckVersionFromFlash(int type, char *buf)
{
    int kind;
    const char *label;
    if (type == 0) {
        kind = 2;
        label = "boot";
    } else if (type == 1) {
        kind = 3;
        label = "Image_1";
    } else if (type == 17) {
        kind = 18;
        label = "Image_2";
    } else {
        zv_printf("Check_Version_Flash Got Nonrecognition Type :%X\n", static_cast<unsigned>(type));
        return -1;
    }
    if (buf == nullptr)
        return -1;
    char head[kHead];
    // The boot check reads back the head the boot writer saved.
    const int got = type == 0 ? ReadSome(kBootHeadFile, head, kHead) : GetMTDFileHead(head, kind, kHead);
    if (got != kHead) {
        zv_printf("Check_Version_Flash Open File Header Fail, Maybe %s Header does not exist...\n", label);
        return -1;
    }
    // The head counts 16-bit words, while the limits, the body read and the image check work in
    // bytes.
    const unsigned len = HeadLenWords(head) * 2u;
    // Both limits are themselves accepted. The lower one also keeps the body length positive:
    // 10240 - 512 leaves 9728 bytes.
    if (len > 6275072u || len < 10240u) {
        zv_printf("######### illegal file length 0x%x !!!\n", len);
        return -1;
    }
    zv_printf("Check_Version_Flash need read: 0x%X WORD16, 0x%X bytes from flash for %s\n", len / 2, len,
              label);
    // Copied only after the length has passed, so a refused head leaves the caller's buffer
    // unchanged.
    std::memcpy(buf, head, kHead);
    if (GetFileFromFlash(buf + kHead, type, static_cast<int>(len) - kHead) < 0) {
        zv_printf("Check_Version_Flash read %s flash file fail\n", label);
        return -1;
    }
    zv_printf("Check_Version_Flash Real read :0x%X bytes from flash for %s\n", len, label);
    // An empty hook counts as a failed check, never as a pass.
    if (gBspFilesHooks.CheckImage != nullptr &&
        gBspFilesHooks.CheckImage(reinterpret_cast<std::uint8_t *>(buf), len) == 0) {
        zv_printf("Check_Version_Flash check %s OK\n", label);
        return 0;
    }
    zv_printf("Check_Version_Flash check %s fail\n", label);
    return -1;
}

int ZvCheckVersionFromFlash(int, char *)
{
    zv_printf("BSP: Version sFrom MTD...\n");
    return -1;
}

// ---- writing ---------------------------------------------------------------

int save_file(const char *buf, const char *path, int length)
{
    // The result is a byte count and not a status: callers compare it with the length, since 0 is
    // also what an empty file gives.
    if (buf == nullptr || path == nullptr || length < 0)
        return -1;
    host::make_parent_dirs(path);
    // Creates or empties the file once before the real write, so that a path that cannot be
    // created gets its own log line.
    int fd = host::open(path, O_RDWR | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        zv_printf("======>>[%s][%d] Creat file [%s] fail!!!!!<<======\n", "save_file", __LINE__, path);
        return -1;
    }
    ::close(fd);
    zv_printf("[%s][%d] Ready save file [%s]\n", "save_file", __LINE__, path);
    int put = WriteWhole(path, buf, length, O_SYNC);
    if (put == length)
        zv_printf("[%s][%d] save file [%s] OK!\n", "save_file", __LINE__, path);
    else
        zv_printf("======>>[%s][%d] !!!!!save file [%s] fail write %d bytes should be %d!!!!!<<======\n",
                  "save_file", __LINE__, path, put, length);
    return put;
}

// Blocks the calling thread until the copy is complete, too large or out of time. On success the
// source is deleted; on failure it stays.
int cp_file2flash(const char *src, const char *dst, unsigned length)
{
    if (src == nullptr || dst == nullptr || FileSize(src) < 0)
        return -1;
    // Two seconds plus one for each full 512 KiB. A 3 MiB file gives 6 + 2 = 8 seconds a poll, so
    // at most 80 seconds in total. The byte can hold the result for lengths below 127 MiB.
    const auto wait = static_cast<std::uint8_t>(length / 524288u + 2u);
    char cmd[DAEMON_ARG_MAX + 1];
    int n = std::snprintf(cmd, sizeof cmd, "cp %s %s & ", src, dst);
    // A command cut short could name a different target, so it is not sent at all.
    if (n < 0 || n >= static_cast<int>(sizeof cmd))
        return -1;
    write_msg_arg(DAEMON_CMD_SHELL, cmd);
    for (unsigned step = 0; step < kCpWaitSteps; ++step) {
        zv_printf("=====Ready wait  %d sec \n", wait);
        if (gBspFilesHooks.WaitSeconds != nullptr)
            gBspFilesHooks.WaitSeconds(wait);
        // The copy runs in the background and reports nothing back, so the size is the sign of
        // progress. While the target is absent this is -1, which matches neither test below and
        // leads to another wait.
        long size = FileSize(dst);
        if (size == static_cast<long>(length)) {
            ::unlink(host::path(src).c_str());
            zv_printf("------Save  %s Ok \n", dst);
            return 0;
        }
        // A target larger than expected cannot become right by waiting, so it is removed at once.
        if (size > static_cast<long>(length)) {
            zv_printf("------Error   %s  \n", dst);
            ::unlink(host::path(dst).c_str());
            return -1;
        }
    }
    // A copy that never completes must not hold the provisioning thread.
    zv_printf("------Timeout %s after %u waits\n", dst, kCpWaitSteps);
    return -1;
}

// CheckVersionFromFlash reads this file back for type 0, whereas GetMTDFileHead with kind 2 reads
// the head on the card.
int WriteBootHeader(const char *buf, int length)
{
    return WriteHead(kBootHeadFile, buf, length, "write boot header sucessed !\n");
}

int WriteImageHeader(const char *buf, int length)
{
    return WriteHead("/zvcfg/img_head.bin", buf, length, "WriteImageHeader:write image header sucessed !\n");
}

int WriteZvcfgFile(const char *buf, int length)
{
    return WriteHead("/tmp/cfg.bin", buf, length, "WriteZvcfgFile:write zvcfg file sucessed !\n");
}

// Accepts kinds 2, 3 and 5. Kind 6 can be read through GetMTDFileHead but is refused here.
int WriteImgFileHead(const char *buf, int length, int kind)
{
    int rc;
    switch (kind) {
    case 2:
        rc = WriteBootHeader(buf, length);
        break;
    case 3:
        rc = WriteImageHeader(buf, length);
        break;
    case 5:
        rc = WriteZvcfgFile(buf, length);
        break;
    default:
        rc = -1;
        break;
    }
    if (rc == -1)
        zv_printf("WriteImgFileHead: write file failure!!\n");
    return rc;
}

int WritePBXmlFile2Flash(const char *buf, int length)
{
    const char *path = "/tmp/phonebook.xml";
    // Bad arguments become -1 and so share the log line and result of a failed open.
    int put = buf != nullptr && length >= 0 ? WriteWhole(path, buf, length) : -1;
    if (put < 0) {
        zv_printf("Save Phone Book of Provisioning: open %s Fail!!!\n", path);
        return -1;
    }
    zv_printf("Save Phone Book of Provisioning: Success Write %s %d bytes\n", path, put);
    // A short write is a failure too: its caller then sends no notice.
    return put == length ? 0 : -1;
}

int WriteTarFile2Flash(const char *buf, int length, const char *path)
{
    if (buf == nullptr || path == nullptr || std::strlen(path) > 31 || length < 0)
        return -1;
    int put = WriteWhole(path, buf, length);
    if (put < 0) {
        zv_printf("WriteIconFile: open %s Fail!!!\n", path);
        return -1;
    }
    zv_printf("WriteIconFile: Success Write %d bytes\n", put);
    // A short write is passed on as its count, so the caller has to compare it with the length.
    return put;
}

int WriteBroadSoftCallInfo2Flash(const char *buf, int length, int group, int log, int file_kind)
{
    if (buf == nullptr || length < 0)
        return -1;
    char path[32];
    const char *what;
    // Only the index that belongs to the file kind is checked; the other one is ignored. Indexes
    // start at 0 and file names at 1, so group 6 goes to /tmp/BS_Group7.xml.
    if (file_kind == 0 && group >= 0 && group <= 6) {
        std::snprintf(path, sizeof path, "/tmp/BS_Group%d.xml", group + 1);
        what = "Write BsPhoneBook";
    } else if (file_kind == 1 && log >= 0 && log <= 5) { // the six call-log servers
        std::snprintf(path, sizeof path, "/tmp/BS_CallLog%d.xml", log + 1);
        what = "Write BsCallLog";
    } else {
        return -1;
    }
    int put = WriteWhole(path, buf, length);
    if (put < 0) {
        zv_printf("%s: open %s Fail!!!\n", what, path);
        return -1;
    }
    zv_printf("%s: Success Write %d bytes\n", what, put);
    return put;
}

// The data is not used. An unknown type gives -3, which differs from the -1 of a failed update
// start.
int WriteImage2Flash(const char *, int, int type)
{
    if (type == 0)
        return 0;
    if (type == 1) {
        PreProcessImageHeader();
        if (start_update_image() != 0) {
            zv_printf("uncomplete image update!!!\n");
            return -1;
        }
        return 0;
    }
    zv_printf("Bad type Num %d\n", type);
    return -3;
}

// ---- texts -----------------------------------------------------------------

void GetDspVerShowStr(char *text)
{
    // The text is appended, so the caller's buffer must already hold a terminated string and have
    // room for up to 35 more characters and the terminator.
    if (text == nullptr)
        return;
    // Each number takes one byte and the top byte is masked off: 0x010203 is shown as 1.2.3.
    const std::uint32_t v = gDspVersion, p = gDspPatchVersion;
    char add[64];
    std::snprintf(add, sizeof add, "DSP--%u.%u.%u(Patch %u.%u.%u)", (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                  v & 0xFF, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    std::strcat(text, add);
}

void printfVerManageHeader()
{
    zv_printf("VerManageHeader.NewUpdateVer = %d\n", VerManageHeader.NewUpdateVer);
    zv_printf("VerManageHeader.BootVerCur   = %d\n", VerManageHeader.BootVerCur);
}

// Prints the record as it stands in memory; the write flag is in hex, so the default shows as
// 0xaa.
void printfImageHeader()
{
    const VerManageHeader_t &h = VerManageHeader;
    zv_printf("--------------------------------------------\n");
    zv_printf("WriteFlag          = 0x%x\n", h.WriteFlag);
    zv_printf("PreRunImageId      = %d\n", h.PreRunImageId);
    zv_printf("NewUpdateVer       = %d\n", h.NewUpdateVer);
    zv_printf("isImage2Bad        = %d\n", h.isImage2Bad);
    zv_printf("isImage1Bad        = %d\n", h.isImage1Bad);
    zv_printf("ImageRunSucessFlag = %d\n", h.ImageRunSucessFlag);
    zv_printf("ImageRunFailCnt    = %d\n", h.ImageRunFailCnt);
    zv_printf("FirstBootStatus    = %d\n", h.FirstBootStatus);
    zv_printf("BootVerCur         = %d\n", h.BootVerCur);
    zv_printf("BootCnt            = %d\n", h.BootCnt);
    zv_printf("--------------------------------------------\n");
}

// ---- empty on this board ---------------------------------------------------

int WriteBoot2Flash(const char *, int)
{
    return 0;
}
int WriteIVRTone2Flash(const char *, int)
{
    return 0;
}
int WriteNMMIB2Flash(const char *, int)
{
    return 0;
}
int WriteWeb2Flash(const char *, int)
{
    return 0;
}
int WriteCall2Flash(const char *, int)
{
    return 0;
}
int WriteRingFile2Flash(const char *, int, int n)
{
    // Hands the ring number back, unlike its neighbours, which return 0.
    return n;
}
int start_update_boot()
{
    return 0;
}
// WriteImage2Flash takes this 0 as a started update and returns success for type 1.
int start_update_image()
{
    return 0;
}
int Get_Version_Manage_Header()
{
    return 0;
}
int Save_Version_Manage_Header()
{
    zv_printf("save_version_manage_header: open mtd 0 fail!!!\n");
    return 0;
}
int UpdateVerManageHeader()
{
    zv_printf("================ UpdateVerManageHeader ================\n");
    return 0;
}
void PreProcessImageHeader() {}
void RestoreImageManageHeader() {}
void SetRunSucessedDefault() {}
void SetRunSucessedTag() {}
void ClearBadImageTag() {}
void NeedStartLoadImg() {}
void end_to_update() {}
int GetCurImageVer()
{
    return -1;
}
int UpgradeUnifontFile()
{
    return 0;
}
unsigned GetStartFileAddr()
{
    return 0;
}
unsigned GetBootFileAddr()
{
    return 0;
}
unsigned GetPBXmlFileAddr()
{
    return 0;
}
unsigned GetWebFlashAddr()
{
    return 0;
}
unsigned GetIVRToneFlashAddr()
{
    return 0;
}
unsigned GetNMMIBFlashAddr()
{
    return 0;
}
unsigned GetCfgFileAddr()
{
    return 0;
}
unsigned GetCallFileAddr()
{
    return 0;
}
