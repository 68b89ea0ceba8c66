/*
 * Replaces and copies the configuration files so that a reader finds either the old content or the
 * complete new one. WriteCfg2Flash, SaveFactoryCfgFile and CopyFactoryCfg2CfgFile all end in
 * BspReplaceFile, which fills a sibling file, syncs it, lets an optional check look at it and
 * renames it over the target. WriteWhole is the plain alternative: it truncates the target in
 * place and reports how far it got. The only shared state is the test hook pointer, called after a
 * successful configuration write.
 */
#include "BSP/cfgfile/BspCfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"

namespace
{

const char kCfgFile[] = "/tmp/cfg.bin";
const char kFactoryFile[] = "/zvcfg/factory_cfg.bin";
constexpr size_t kCfgFileMax = 16384;
void (*s_cfgWritten)(const char *path) = nullptr;

// write may take fewer bytes than asked, so the loop moves on by what was taken and retries after
// a signal. With n of 0 it returns true without touching fd.
bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes a rename durable: without it a power loss can bring the old file back.
void SyncFolder(const std::string &file)
{
    std::string dir = file.substr(0, file.find_last_of('/') + 1);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is only logged: the rename has already happened, so BspReplaceFile still
    // returns 0.
    if (fd < 0 || ::fsync(fd) != 0)
        zv_printf("BSP: sync folder of %s failed: %s\n", file.c_str(), std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int WriteWhole(const char *path, const char *buf, int length, int extra_flags)
{
    host::make_parent_dirs(path);
    int fd = host::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0644);
    if (fd < 0)
        return -1;
    int put = 0;
    while (put < length) {
        ssize_t n = ::write(fd, buf + put, static_cast<size_t>(length - put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<int>(n);
    }
    ::close(fd);
    // A value below length tells the caller that the file on disk is cut short.
    return put;
}

int BspReplaceFile(const char *device_path, const char *buf, size_t n, bool (*check)(const char *path))
{
    host::make_parent_dirs(device_path);
    std::string target = host::path(device_path);
    // The temporary file shares the target's folder because rename cannot cross filesystems.
    std::string tmp = target + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        zv_printf("BSP: create %s failed: %s\n", tmp.c_str(), std::strerror(errno));
        return -1;
    }
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete content.
    bool ok = WriteAll(fd, buf, n) && ::fsync(fd) == 0;
    // Kept now because close may overwrite errno before the message is printed.
    int err = errno;
    // close stands on the left so that it runs even after a failed write; its own failure counts
    // too.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        zv_printf("BSP: write %s failed: %s\n", tmp.c_str(), std::strerror(err ? err : errno));
        ::unlink(tmp.c_str());
        return -1;
    }
    // The check gets the temporary file's path, while the target still holds the old content.
    if (check != nullptr && !check(tmp.c_str())) {
        ::unlink(tmp.c_str());
        return -2;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        zv_printf("BSP: rename to %s failed: %s\n", target.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return -1;
    }
    SyncFolder(target);
    return 0;
}

int WriteCfg2Flash(const char *buffer, unsigned length)
{
    if (buffer == nullptr)
        return -1;
    if (BspReplaceFile(kCfgFile, buffer, length) != 0)
        return -1;
    if (s_cfgWritten != nullptr)
        s_cfgWritten(host::path(kCfgFile).c_str());
    zv_printf("WriteZvcfgFile:write zvcfg file sucessed !\n");
    return 0;
}

void BspCfgWrittenForTest(void (*written)(const char *path))
{
    s_cfgWritten = written;
}

int SaveFactoryCfgFile(const char *buffer, unsigned length)
{
    if (buffer == nullptr || BspReplaceFile(kFactoryFile, buffer, length) != 0)
        return -1;
    zv_printf("SaveFactoryCfgFile2Flash: write factory_cfg.bin sucessed !\n");
    return 0;
}

int CopyFactoryCfg2CfgFile()
{
    std::string src = host::path(kFactoryFile);
    struct stat st;
    if (::stat(src.c_str(), &st) != 0) {
        zv_printf("There is not factory_cfg.bin file!!!\n");
        return -1;
    }
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // One byte more than a configuration file may hold, to see an overlong one.
    std::string data(kCfgFileMax + 1, '\0');
    size_t got = 0;
    bool readError = false;
    while (got < data.size()) {
        ssize_t r = ::read(in, &data[got], data.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            zv_printf("CopyFactoryCfg2CfgFile: read factory_cfg.bin failed: %s\n", std::strerror(errno));
            readError = true;
        }
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    ::close(in);
    data.resize(got);
    // The copy replaces the configuration only when it is one: whole, not
    // too long, with the head and the end mark of a configuration text (a
    // cut file would be applied with its cut value and saved for good).
    size_t text = strnlen(data.data(), data.size());
    // Line ends after the mark are ignored: "Flag=1\n&end\r\n" has 13 bytes, text drops to 11, and
    // the compare starts at 7.
    while (text > 0 && (data[text - 1] == '\r' || data[text - 1] == '\n'))
        --text;
    const bool ended = text >= 4 && data.compare(text - 4, 4, "&end") == 0;
    if (!readError && !ended)
        zv_printf("CopyFactoryCfg2CfgFile: factory_cfg.bin has no end mark\n");
    // The replacement comes last in the chain, so it runs only once every test on the content has
    // passed.
    bool ok = !readError && got <= kCfgFileMax && data.compare(0, 5, "Flag=") == 0 && ended &&
              BspReplaceFile(kCfgFile, data.data(), data.size()) == 0;
    if (!ok) {
        zv_printf("CopyFactoryCfg2CfgFile: copy from factory_cfg.bin to cfg.bin Fail! file length %d, write "
                  "length\n",
                  static_cast<int>(got));
        return -1;
    }
    zv_printf("CopyFactoryCfg2CfgFile: copy from factory_cfg.bin to cfg.bin sucessed! file length %d\n",
              static_cast<int>(data.size()));
    return 0;
}
