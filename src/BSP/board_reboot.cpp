// Delayed restart and reboot, carried out at the end of the 10 ms scan.
#include "BSP/board.h"

#include <mutex>

#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"

int reboot_type = -1;
int reboot_counts = -1;
int CheckBeforeReboot = 1;

namespace
{

constexpr int kDelayScans = 160; // 1.6 s
constexpr int kRetryScans = 100; // 1 s
constexpr int kPendingMark = 5222;
constexpr unsigned kCmdRestartApp = 2000;
constexpr unsigned kCmdReboot = 2001;
constexpr int kFactoryReset = 7;

// Requests come from any thread, the count-down from the scan.
std::mutex g_lock;

bool reboots(int type)
{
    return type == 1 || type == 2 || type == kFactoryReset;
}
bool restarts(int type)
{
    return type >= 3 && type <= 6;
}

void reboot_by_wdt()
{
    zv_printf("############## Device will reboot by WDT ##############\n");
    BoardSendCmd2Server(kCmdReboot);
    taskDelay(300);
    zv_printf("############## Device reboot by WDT Fail !!!!\n");
}

// The scan's lock is given up so that every other thread (and the daemon
// channel) runs while the device goes down.
void leave_scan(int page)
{
    BoardReqLCMShowInfo(page);
    SetAllLedStatus(0);
    taskUnlock();
    taskDelay(100);
}

// Runs the count-down; the kind to carry out now, or -1.
int due()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (reboot_type < 0 || reboot_counts < 0)
        return -1;
    if (--reboot_counts > 0)
        return -1;
    return reboot_type;
}

void wait_a_second()
{
    std::lock_guard<std::mutex> g(g_lock);
    reboot_counts = kRetryScans;
}

} // namespace

void NEED_REBOOT(int type)
{
    zv_printf("############## Need reboot type %d ###########\n", type);
    std::lock_guard<std::mutex> g(g_lock);
    if (reboot_type == kFactoryReset)
        return;
    reboot_counts = kDelayScans;
    reboot_type = type;
    NeedReboot = kPendingMark;
}

void PerformReboot()
{
    int type = due();
    if (type < 0)
        return;
    if (type > 0 && CheckBeforeReboot == 1) {
        if (BoardAllChnIsIdle() != 1) {
            wait_a_second();
            zv_printf("Phone is calling, wait until it is idle\n");
            return;
        }
        if (BoardIsDoingProvision()) {
            wait_a_second();
            zv_printf("Phone is provisioning, wait...\n");
            return;
        }
    }
    if (type != kFactoryReset)
        BoardGuiRebootSave();
    if (reboots(type)) {
        leave_scan(1);
        reboot_by_wdt();
    } else if (restarts(type)) {
        leave_scan(0);
        zv_printf("voip will restart...\n");
        BoardSendCmd2Server(kCmdRestartApp);
        taskDelay(800);
        // Still running: the daemon did not restart the program.
        BoardReqLCMShowInfo(1);
        zv_printf("############## restart voip Fail !!!!\n");
        reboot_by_wdt();
    }
}

int reboot_byWDT()
{
    int r = host::dev_ioctl_value(pcm_fd, host::PCM_REBOOT_WDT, 0);
    host::dev_close(pcm_fd);
    pcm_fd = -1;
    return r;
}

void BoardRebootResetForTest()
{
    std::lock_guard<std::mutex> g(g_lock);
    reboot_type = -1;
    reboot_counts = -1;
    CheckBeforeReboot = 1;
    NeedReboot = 0;
}
