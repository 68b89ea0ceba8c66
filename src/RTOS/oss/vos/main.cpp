// Program entry: starts the thread layer and the 10 ms tick, then sleeps.
// SIGTERM ends the program.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "RTOS/oss/vos/vos.h"
#include "RTOS/oss/vos/vos_scan.h"

namespace {

vos_task_cb_t root_tcb;
// Per tick: the 10 ms scan, as far as its owner has filled it in.
void tick_hook()
{
    if (void (*scan)() = vos_scan_hook.load(std::memory_order_acquire))
        scan();
}

int root_task(int)
{
    prctl(PR_SET_NAME, "voip_root_task", 0, 0, 0);
    std::printf("root_task: pid %u tid %lu\n", static_cast<unsigned>(getpid()),
                static_cast<unsigned long>(pthread_self()));
    VOS_InitVOS();
    VOS_ConnectClk(tick_hook);
    for (;;)
        taskDelay(500);
}

}  // namespace

int main()
{
    std::puts("Start voip module ...");

    // Blocked here and so in every thread: SIGTERM is taken by sigwait below.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    std::printf("Starting System Root Task\r");
    taskInit(&root_tcb, "tUsrRoot", 0, 0, nullptr, 0, root_task, 0);
    std::printf("taskinit root task ok\r");
    taskActivate(root_tcb.taskid);
    std::fflush(stdout);

    int sig = 0;
    while (sigwait(&term, &sig) != 0 || sig != SIGTERM) {
    }
    std::puts("VOIP: ###### SIGTERM");
    std::fflush(stdout);
    // The other threads still run: leave without running destructors under them.
    _exit(0);
}
