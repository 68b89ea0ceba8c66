// Program entry: banner, pid file, the root thread that runs the start
// sequence, the SIGINT/SIGPIPE handler; then the main thread only sleeps.
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "gui/gui_host.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>

int main()
{
    // Idle memory: a fixed threshold keeps large short-lived buffers (a
    // screen region's copy, a PNG) in maps of their own, given back when
    // freed, instead of growing the heap for good; two arenas serve the
    // program's threads, which mostly sleep.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 2);
    // Every line goes out as it is printed, and none of them raises SIGPIPE
    // when the reader of standard output has gone.
    zv_printf("Start voip module ...\n");
    zv_printf("version creat at: %s\n", zv_version_info);
    zv_printf("voip module include:\n");
    zv_printf("RTOS --- Real Time OS\n");
    zv_printf("PSTN --- L2 Call FSM\n");
    zv_printf("call --- Call Control\n");
    zv_printf("MS   --- Media Server\n");
    zv_printf("SIP  --- SIP\n");
    zv_printf("Media--- Vocodec\n");

    log_pid();

    zv_printf("Starting System Root Task\r\n");
    taskInit(&root_tcb, "tUsrRoot", 0, 0, nullptr, 0, root_task, 0);
    zv_printf("taskinit root task ok\r\n");

    int max = sched_get_priority_max(SCHED_FIFO);
    int min = sched_get_priority_min(SCHED_FIFO);
    zv_printf("###### sched_get_priority_max %d\n", max);
    zv_printf("###### sched_get_priority_min %d\n", min);
    sched_param param{};
    param.sched_priority = max;
    pthread_attr_setschedparam(&root_tcb.attr, &param);
    taskActivate(root_tcb.taskid);

    errno = 0;
    InstallSEGVHandler();
    // Until the screen process starts the GUI kit, SIGUSR1 still saves the screen.
    gui_screen_save_install();

    zv_printf("------[%s][%d]\n", "main", __LINE__);
    for (;;)
        taskDelay(100 * 100);
}
