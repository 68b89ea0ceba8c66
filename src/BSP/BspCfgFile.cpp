/*
 * Puts configuration bytes into two device files, the working configuration and the factory copy,
 * and can restore the first from the second. The two writers and the restore all go through
 * AtomicWrite, which fills a temporary file and renames it over the target. Device paths are
 * mapped by host::path before use. No state is kept between calls.
 */
#include "BSP/BspCfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "RTOS/midware/zv_log.h"
#include "host/paths.h"

namespace {

const char kCfgFile[] = "/tmp/cfg.bin";
const char kFactoryFile[] = "/zvcfg/factory_cfg.bin";

// write may take fewer bytes than asked, so the loop moves p on and shrinks n until nothing is
// left. A result of 0 counts as failure, otherwise the loop could spin.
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

// Replaces a device file whole: a crash or a full disk leaves the old file.
int AtomicWrite(const char *device_path, const char *buf, size_t n)
{
    host::make_parent_dirs(device_path);
    std::string target = host::path(device_path);
    // Same directory as the target, so the rename stays within one file system. O_TRUNC below
    // clears a leftover from an interrupted run.
    std::string tmp = target + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The data is flushed before the rename, so the target name is not switched to bytes that have
    // yet to reach storage.
    bool ok = WriteAll(fd, buf, n) && ::fsync(fd) == 0;
    // close stands on the left so that the descriptor is released even after a failed write; its
    // own error counts too.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int WriteCfg2Flash(const char *buffer, unsigned length)
{
    if (buffer == nullptr)
        return -1;
    if (AtomicWrite(kCfgFile, buffer, length) != 0)
        return -1;
    zv_printf("WriteZvcfgFile:write zvcfg file sucessed !\n");
    return 0;
}

int SaveFactoryCfgFile(const char *buffer, unsigned length)
{
    if (buffer == nullptr || AtomicWrite(kFactoryFile, buffer, length) != 0)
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
    std::string data;
    char block[2048];
    for (;;) {
        ssize_t r = ::read(in, block, sizeof block);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        data.append(block, static_cast<size_t>(r));
    }
    ::close(in);
    if (AtomicWrite(kCfgFile, data.data(), data.size()) != 0) {
        zv_printf("CopyFactoryCfg2CfgFile: copy from factory_cfg.bin to cfg.bin Fail! file length %d, write length\n",
                  static_cast<int>(data.size()));
        return -1;
    }
    zv_printf("CopyFactoryCfg2CfgFile: copy from factory_cfg.bin to cfg.bin sucessed! file length %d\n",
              static_cast<int>(data.size()));
    return 0;
}
