// Program entry: banner, pid file, the root thread that runs the start
// sequence, the SIGINT/SIGPIPE handler; then the main thread only sleeps.
#include "RTOS/oss/vos/start_seq.h"
#include "RTOS/oss/vos/vos.h"
#include "gui/gui_host.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>

int main()
{
    // Lines reach a log file or pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("Start voip module ...");
    std::printf("version creat at: %s\n", zv_version_info);
    std::puts("voip module include:");
    std::puts("RTOS --- Real Time OS");
    std::puts("PSTN --- L2 Call FSM");
    std::puts("call --- Call Control");
    std::puts("MS   --- Media Server");
    std::puts("SIP  --- SIP");
    std::puts("Media--- Vocodec");

    log_pid();

    std::puts("Starting System Root Task\r");
    taskInit(&root_tcb, "tUsrRoot", 0, 0, nullptr, 0, root_task, 0);
    std::puts("taskinit root task ok\r");

    int max = sched_get_priority_max(SCHED_FIFO);
    int min = sched_get_priority_min(SCHED_FIFO);
    std::printf("###### sched_get_priority_max %d\n", max);
    std::printf("###### sched_get_priority_min %d\n", min);
    sched_param param{};
    param.sched_priority = max;
    pthread_attr_setschedparam(&root_tcb.attr, &param);
    taskActivate(root_tcb.taskid);

    errno = 0;
    InstallSEGVHandler();
    // Until the screen process starts the GUI kit, SIGUSR1 still saves the screen.
    gui_screen_save_install();

    std::printf("------[%s][%d]\n", "main", __LINE__);
    std::fflush(stdout);
    for (;;)
        taskDelay(100 * 100);
}
