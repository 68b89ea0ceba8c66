/*
 * Steers a packet capture that the daemon carries out on the WAN interface. The control thread
 * polls a shared status: 1 asks for a start, 2 means running, and other values leave it idle.
 * While running, it switches between two files whenever the current one reaches the limit, so at
 * most the two latest stretches are kept. An export stops the capture, joins both files in time
 * order and hands out the result as an open descriptor.
 */
#include "iNet/pcap/pcap_ctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos.h"
#include "host/paths.h"
#include "iNet/client/client.h"
#include "iNet/ip/net_ip.h"

pcap_ctrl_t pcap_ctrl;
// The rotation compares addresses, not text, so current_f must point at one of these two arrays.
// Each holds 18 characters and the terminator.
const char file_name0[19] = "/zvfs/target0.pcap";
const char file_name1[19] = "/zvfs/target1.pcap";

namespace
{

// Length of the global header that opens a pcap file.
constexpr int kPcapHead = 24;

void send_capture(unsigned code, const char *file)
{
    char arg[64];
    std::snprintf(arg, sizeof arg, "-i %s -w %s ", getWanIfNamePPP(), file);
    write_msg_arg(code, arg);
}

} // namespace

void running_capture()
{
    send_capture(DAEMON_CMD_CAPTURE_START, pcap_ctrl.current_f.load());
}
void restart_capture(const char *path)
{
    send_capture(DAEMON_CMD_CAPTURE_RESTART, path);
}

void monitoring_file(long limit)
{
    const char *cur = pcap_ctrl.current_f.load();
    if (cur == nullptr)
        return;
    struct stat st {
    };
    // The daemon may not have created the file yet; a failed stat just waits for the next poll.
    if (::stat(host::path(cur).c_str(), &st) != 0 || st.st_size < limit)
        return;
    const char *next = cur == file_name0 ? file_name1 : file_name0;
    pcap_ctrl.old_f.store(cur);
    pcap_ctrl.current_f.store(next);
    restart_capture(next);
}

// Performs one step and returns the delay before the next.
int cap_step()
{
    switch (pcap_ctrl.status.load()) {
    case 1:
        pcap_ctrl.current_f.store(file_name0);
        pcap_ctrl.old_f.store(nullptr);
        running_capture();
        pcap_ctrl.status.store(2);
        return 2000;
    case 2:
        monitoring_file(PCAP_FILE_LIMIT);
        return 1000;
    default:
        return 2000;
    }
}

void cap_main()
{
    OSS_SetThreadName("CapCtl");
    pcap_ctrl.status.store(0);
    pcap_ctrl.current_f.store(nullptr);
    pcap_ctrl.old_f.store(nullptr);
    for (;;)
        VOS_DelayTask(cap_step());
}

void start_capture()
{
    // Sends nothing itself: cap_step sees the 1 on its next turn and sends the request.
    pcap_ctrl.status.store(1);
}

void stop_capture()
{
    send_cmd2server(DAEMON_CMD_CAPTURE_STOP);
    pcap_ctrl.status.store(0);
}

// Appends src to dst, which must already exist. A null or unopenable src counts as nothing to
// append and returns 0.
int merge_file(const char *dst, const char *src, int kind)
{
    if (src == nullptr)
        return 0;
    int out = dst != nullptr ? host::open(dst, O_WRONLY | O_CLOEXEC) : -1;
    if (out < 0) {
        zv_printf("\n[%s] something error.\n", "merge_file");
        return -1;
    }
    int in = host::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ::close(out);
        return 0;
    }
    // With kind 1 the source's header is skipped, because a second one in the middle would break
    // the joined file.
    if (::lseek(out, 0, SEEK_END) < 0 || (kind == 1 && ::lseek(in, kPcapHead, SEEK_SET) < 0)) {
        zv_printf("\n[%s] something error.\n", "merge_file");
        ::close(in);
        ::close(out);
        return -1;
    }
    char block[128];
    ssize_t n;
    while ((n = ::read(in, block, sizeof block)) > 0)
        if (::write(out, block, static_cast<size_t>(n)) != n)
            zv_printf("\n[%s]write to %s fail.\n", "merge_file", dst);
    ::close(in);
    ::close(out);
    return 0;
}

int export_pcapfile(int, char *lpath, int)
{
    stop_capture();
    const char *cur = pcap_ctrl.current_f.load();
    const char *old = pcap_ctrl.old_f.load();
    if (cur != nullptr && old != nullptr) {
        // The old file holds the earlier packets, so the current one is appended to it. Storing
        // the result as current, with no old file, keeps a second export from joining them again.
        merge_file(old, cur, 1);
        pcap_ctrl.current_f.store(old);
        cur = old;
    }
    pcap_ctrl.old_f.store(nullptr);
    if (lpath == nullptr || cur == nullptr)
        return -1;
    zv_printf("export pcap file: lpath %s\n", lpath);
    // lpath must arrive as a terminated string in a buffer with room for the 19 bytes of the
    // file's path.
    std::memset(lpath, 0, std::strlen(lpath));
    std::memcpy(lpath, cur, std::strlen(cur) + 1);
    return host::open(cur, O_RDONLY | O_CLOEXEC);
}
