// The downloads over one connection each: whole files with the first-block
// checks, the font written to flash in parts, short replies, replies to a
// file, and directory-service replies.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/httpc/font_sink.h"
#include "iNet/httpc/httpc.h"

namespace
{

constexpr int kFileBlock = 8188;
// HTTPGetUnifontFile gathers this much in the caller's `ram` before each write, so that buffer
// must hold it, or the whole font if that is shorter.
constexpr int kFontPart = 131072;
// Compared after a block has been counted, so a reply can pass it by up to one block before the
// loop stops.
constexpr std::uint32_t kMaxReplyFile = 1048576;

// Frees the pool buffer and closes the connection on every way out.
struct Transfer {
    char *buf = nullptr;
    HTTPC_HANDLE h = 0;
    ~Transfer()
    {
        if (h != 0)
            HttpClientClose(h);
        if (buf != nullptr)
            RetMCB(buf);
    }
};

} // namespace

// Supplies only the wording; the verdict is UpgradeJudgeBlock's. The texts are matched to the
// fields of UpgradeJudgeTexts by position and some are format strings, so neither their order nor
// their conversions can change on their own.
int HttpcJudgeFirstBlock(const std::uint8_t *data, std::size_t n)
{
    static const UpgradeJudgeTexts texts{
        "HTTPC Got %s wrong, will be %s\n",
        "HTTPC Ready to Update the %s!!!\n",
        "HTTPC %s is the same as old, need not upgrade\n",
        "HTTPC: There is a same version in the flash, reboot to run it\n",
        "the version obtained is too old...\n",
        "AutoP: NewCfgCheckSum: 0x%x CurCfgCheckSum: 0x%x\n",
        "AutoP: HTTP Got cfg file is the same as old, need not upgrade\n",
        "AutoP: HTTP Ready to UPdate Cfg file... \n",
        "HTTPC: upgrade file %s is the same as old, need not upgrade\n",
        "HTTPC Ready to Update the %s !!!\n",
    };
    return UpgradeJudgeBlock(texts, data, n);
}

// Reads the body straight into `ram`; the pool buffer serves only the request and the head. A
// length above `ramSize` is refused before any of the body is stored. On a later failure `ram`
// holds what had arrived, and a total of 0 returns 0 without a judgement.
int HTTPGetFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                std::uint16_t *connect, std::size_t ramSize)
{
    Transfer t;
    t.buf = static_cast<char *>(GetMCB(kFileBlock + 2));
    if (t.buf == nullptr) {
        zv_printf("HTTPC GetFile: GetMCB fail!!!\n");
        return -1;
    }
    t.h = ConfigUpgradeOpen(host, addr, port, path, ram, t.buf, kFileBlock, connect);
    if (t.h == 0) {
        zv_printf("HTTPC GetFile: Fail!!!\n");
        return -1;
    }
    const std::uint32_t total = HttpGetTotalLen(t.h);
    zv_printf("HTTPC GetFile: Will Get Total Len: %ld \n", static_cast<long>(total));
    if (ram == nullptr || total > ramSize) {
        zv_printf("HTTPC GetFile: Total Len %ld is above the buffer of %ld\n", static_cast<long>(total),
                  static_cast<long>(ramSize));
        return -1;
    }
    std::uint32_t got = 0;
    bool judged = false;
    while (got < total) {
        const int want = static_cast<int>(std::min<std::uint32_t>(kFileBlock, total - got));
        const int n = ConfigUpgradeRead(t.h, ram + got, want);
        if (n <= 0)
            break;
        got += static_cast<std::uint32_t>(n);
        // Judged once, as soon as enough is there. Reads of 300 and 1460 bytes lead to a judgement
        // at 1760, with all 1760 passed on; a file of 200 bytes is judged when it is whole. A
        // refusal stops the download there.
        if (!judged && (got >= 512 || got == total)) {
            judged = true;
            if (HttpcJudgeFirstBlock(reinterpret_cast<const std::uint8_t *>(ram), got) != 0)
                return -1;
        }
    }
    return got == total ? static_cast<int>(total) : -1;
}

// Writes the whole of `data`, going on after a write that took only part of it, and returns `len`
// or -1, so callers compare the result with the length they passed. HTTPCPhoneBookURL uses it as
// well, so it must stay free of anything particular to the font.
int Unifont2Flash(const char *data, int len, int fd)
{
    if (fd <= 0 || data == nullptr || len < 0)
        return -1;
    int off = 0;
    while (off < len) {
        const ssize_t n = write(fd, data + off, static_cast<std::size_t>(len - off));
        if (n <= 0)
            return -1;
        off += static_cast<int>(n);
    }
    return len;
}

int HTTPGetUnifontFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                       std::uint16_t *connect)
{
    Transfer t;
    t.buf = static_cast<char *>(GetMCB(kFileBlock + 2));
    if (t.buf == nullptr) {
        zv_printf("HTTPC Get Unifont: GetMCB fail!!!\n");
        return -1;
    }
    t.h = ConfigUpgradeOpen(host, addr, port, path, ram, t.buf, kFileBlock, connect);
    if (t.h == 0) {
        zv_printf("HTTPC Get Unifont: Fail!!!\n");
        return -1;
    }
    const std::uint32_t total = HttpGetTotalLen(t.h);
    zv_printf("HTTPC: Get unifont -- Will Get Total Len: %ld \n", static_cast<long>(total));
    // Left before the sink sees any bytes, so the font file is not opened and the one in flash is
    // not emptied.
    if (total == 0 || ram == nullptr)
        return 0;
    // The blocks are read straight into the part being gathered.
    FontSink sink;
    sink.tag = "HTTPC";
    sink.buf = ram;
    sink.part = kFontPart;
    sink.limit = total;
    sink.last_fail = "fail";
    int r = 0;
    // Ends with 1 when the last part is written, with -1 on a file error, or with r still 0 when
    // the stream stops early. The room is not 0 in here: a full part has just been written and
    // emptied, and a full font has ended the loop.
    while (r == 0) {
        int room = 0;
        char *at = FontSinkRoom(&sink, &room);
        const int n = ConfigUpgradeRead(t.h, at, std::min(room, kFileBlock));
        if (n <= 0)
            break;
        r = FontSinkTook(&sink, n);
    }
    FontSinkClose(&sink);
    if (r < 0)
        return -1;
    // Counts bytes received, not bytes written. The two agree when it equals the total, because
    // the last part was then written or r was negative and has already returned.
    const auto got = static_cast<std::uint32_t>(sink.total);
    if (got == total) {
        zv_printf("HTTPC Get Unifont: Len: %ld \n", static_cast<long>(got));
        return static_cast<int>(got);
    }
    zv_printf(
        "HTTPC Get Unifont: ERROR -- The unifont.ttf file Len: %ld, don't Equal with the total Length!!!\n",
        static_cast<long>(got));
    return -1;
}

int HTTPCRecordURL(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram)
{
    Transfer t;
    t.buf = static_cast<char *>(GetMCB(4098));
    if (t.buf == nullptr) {
        zv_printf("HTTPC: RecordURL GetMCB fail!!!\n");
        return -1;
    }
    t.h = HttpcURLOpen(host, addr, port, path, ram, t.buf, 4096);
    if (t.h == 0 || ram == nullptr)
        return -1;
    const std::uint32_t total = HttpGetTotalLen(t.h);
    zv_printf("HTTPC: RecordURL Will Get Total Len: %ld \n", static_cast<long>(total));
    std::uint32_t got = 0;
    while (got < total) {
        const int want = static_cast<int>(std::min<std::uint32_t>(1024, total - got));
        const int n = RecordURLRead(t.h, ram + got, want);
        if (n <= 0)
            break;
        got += static_cast<std::uint32_t>(n);
        // A read of at most 1024 bytes starts only while 3072 or fewer are held, so at most 4096
        // are stored and `ram` must hold that many. A longer reply is cut here and its first bytes
        // count as a success. A reply that stops early also returns its count.
        if (got > 3072)
            return static_cast<int>(got);
    }
    zv_printf("HTTPC: RecordURL Got Len=%ld\n", static_cast<long>(got));
    return static_cast<int>(got);
}

// `ram` is a block buffer used again for each read and must hold 8192 bytes. An empty reply
// returns 0 and leaves the previous file alone, since no part file is even created.
int HTTPCPhoneBookURL(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                      const char *file)
{
    Transfer t;
    t.buf = static_cast<char *>(GetMCB(8200));
    if (t.buf == nullptr) {
        zv_printf("HTTPC: PhoneBookURL GetMCB fail!!!\n");
        return -1;
    }
    t.h = HttpcURLOpen(host, addr, port, path, ram, t.buf, 8192);
    if (t.h == 0 || ram == nullptr || file == nullptr)
        return -1;
    const std::uint32_t total = HttpGetTotalLen(t.h);
    zv_printf("HTTPC: PhoneBookURL Will Get Total Len: %ld \n", static_cast<long>(total));
    std::uint32_t got = 0;
    if (total > 0) {
        // Written beside the file and put in its place only when whole: a
        // reply cut short leaves the previous file.
        const std::string part = std::string(file) + ".part";
        const int fd = host::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            zv_printf("HTTPC: PhoneBookURL, Cannot Creat File %s !!!\n", file);
            return -1;
        }
        bool ok = true;
        while (got < total) {
            const int want = static_cast<int>(std::min<std::uint32_t>(8192, total - got));
            const int n = RecordURLRead(t.h, ram, want);
            // A stream that ends before the total counts as a failure just like a failed write, so
            // the part file is dropped below.
            if (n <= 0 || Unifont2Flash(ram, n, fd) != n) {
                ok = false;
                break;
            }
            zv_printf("Write to File %s %d\n", file, n);
            got += static_cast<std::uint32_t>(n);
            // `ok` stays true here, so a reply over the limit is put in place in its cut form and
            // its length returned, unlike one that the peer broke off.
            if (got > kMaxReplyFile) {
                zv_printf("HTTPC: PhoneBook too big, We Only Get 1M Bytes\n");
                break;
            }
        }
        close(fd);
        // The part file lies in the same directory as the target, so the rename replaces the old
        // file in one step and a reader sees either the old or the new one.
        if (!ok || std::rename(host::path(part.c_str()).c_str(), host::path(file).c_str()) != 0) {
            unlink(host::path(part.c_str()).c_str());
            zv_printf("HTTPC: PhoneBookURL Got Len %ld of %ld, %s kept as it was\n", static_cast<long>(got),
                      static_cast<long>(total), file);
            return -1;
        }
    }
    zv_printf("HTTPC: PhoneBookURL Got Len %ld\n", static_cast<long>(got));
    return static_cast<int>(got);
}

int RemotePhoneBookURLPro(const char *url, char *name)
{
    static constexpr char kFile[] = "/tmp/rpb.ram";
    if (url == nullptr)
        return -1;
    char *ram = static_cast<char *>(GetMCB(8192));
    if (ram == nullptr) {
        zv_printf("HTTPC: Get RemotePhoneBook -- GetMCB fail!!!\n");
        return -1;
    }
    FWSerInfostruct ser{};
    ser.SerType = 3;
    int len = -1;
    if (ParseSerPathPtr(url, &ser) != 0) {
        zv_printf("HTTPC: Parse Remote_Phone_Book_URL Fail!!!\n");
    } else {
        const std::uint16_t port = ser.port != 0 ? ser.port : 80;
        // The name is preferred and the address text is the fallback. If the parser filled in
        // `dwIPAddr`, HttpcURLOpen connects to it without a lookup.
        const char *host = ser.domain[0] != '\0' ? ser.domain : ser.ipaddr;
        len = HTTPCPhoneBookURL(host, ser.dwIPAddr, port, ser.path, ram, kFile);
        // An empty reply is turned into -1 as well, so `name` is filled in only when a new file is
        // in place.
        if (len <= 0)
            len = -1;
        else if (name != nullptr)
            std::memcpy(name, kFile, sizeof kFile);
    }
    RetMCB(ram);
    return len;
}

// Failure is 0 here, not -1. The result counts the bytes received, which can be more than the
// bytes that fitted into `text`.
int HTTPCBSDirUrlProc(const char *host, std::uint16_t port, const char *path, char *text,
                      std::size_t textSize)
{
    constexpr int kBlock = 64512;
    Transfer t;
    t.buf = static_cast<char *>(GetMCB(kBlock));
    if (t.buf == nullptr) {
        zv_printf("HTTPC: BSDirUrl GetMCB fail!!!\n");
        return 0;
    }
    t.h = HttpcBSDirUrlOpen(host, port, path, t.buf, kBlock);
    if (t.h == 0 || text == nullptr || textSize == 0)
        return 0;
    const std::uint32_t total = HttpGetTotalLen(t.h);
    zv_printf("HTTPC: BSDirUrl Will Get Total Len: %ld \n", static_cast<long>(total));
    // The search stops at textSize - 1, so the room computed in the loop cannot go below zero and
    // the terminator has its place.
    std::size_t used = strnlen(text, textSize - 1);
    const std::size_t kept0 = used;
    std::uint32_t got = 0;
    while (got < total) {
        const int want = static_cast<int>(std::min<std::uint32_t>(kBlock, total - got));
        const int n = RecordURLRead(t.h, t.buf, want);
        if (n <= 0)
            break;
        // With a `textSize` of 1000 and 900 characters present, a block of 200 adds 99. Reading
        // goes on after `text` is full, so `got` can still reach the total and the reply counts as
        // whole.
        const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), textSize - 1 - used);
        std::memcpy(text + used, t.buf, keep);
        used += keep;
        text[used] = '\0';
        got += static_cast<std::uint32_t>(n);
        if (got == total)
            zv_printf("HTTPC: SUCCESS to read package, Total lenth is %d\n", static_cast<int>(got));
        // Leaves before the check for a short reply, so the text gathered so far is kept.
        if (got > kMaxReplyFile) {
            zv_printf("HTTPC: BSDir too big, We Only Get 1M Bytes\n");
            return static_cast<int>(got);
        }
    }
    zv_printf("HTTPC: BSDirUrl Got Len %ld\n", static_cast<long>(got));
    // A reply cut short is no directory: nothing of it is kept.
    if (got < total) {
        text[kept0] = '\0';
        return 0;
    }
    return static_cast<int>(got);
}
