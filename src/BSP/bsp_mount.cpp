// The SD card under "/tmp/sd" and the update folder "/tmp/zvfs"; folders are
// made in the device root, the mount goes through the mount seam.
#include "BSP/bsp_mount.h"

#include <sys/stat.h>

#include <cerrno>

#include "RTOS/midware/log/zv_log.h"
#include "host/mount.h"
#include "host/paths.h"

namespace
{

constexpr unsigned long kSynchronous = 16; // MS_SYNCHRONOUS

void make_dir(const char *device_path, const char *made, const char *exists)
{
    struct stat st;
    const std::string p = host::path(device_path);
    if (::stat(p.c_str(), &st) == 0) {
        zv_printf("%s", exists);
        return;
    }
    host::make_parent_dirs(device_path);
    ::mkdir(p.c_str(), 0755);
    zv_printf("%s", made);
}

void unmount()
{
    if (host::umount(host::path("/tmp/sd").c_str()) == 0)
        zv_printf("umount OK\n");
    else
        zv_printf("umount fail %d \n", errno);
}

} // namespace

int umount_sd()
{
    make_dir("/tmp/sd", "mkdir /tmp/sd\n", "/tmp/sd EXIST OK \n");
    unmount();
    return 0;
}

int mount_sd()
{
    umount_sd();
    if (host::mount("/dev/mmcblk0p1", host::path("/tmp/sd").c_str(), "vfat", kSynchronous) == 0)
        zv_printf("mount OK\n");
    else
        zv_printf("mount fail %d \n", errno);
    return 0;
}

int start_to_update()
{
    mount_sd();
    make_dir("/tmp/zvfs", "mkdir /tmp/zvfs\n", "/tmp/zvfs EXIST OK \n");
    return 0;
}
