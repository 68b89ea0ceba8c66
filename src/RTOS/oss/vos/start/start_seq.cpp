// The start sequence: one pass over a table of steps in a fixed order. Only
// the thread layer, the timer service and the process table can stop it;
// every other step's result is printed or ignored.
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/vos/start/start_trim.h"

#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"
#include "RTOS/oss/vos/vos.h"
#include "host/paths.h"
#include "host/sched.h"
#include "iNet/client/client.h"
#include "webs/webs_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// 21 bytes fit exactly: 11 for the date, a space, 8 for the time and the terminating null.
char zv_version_info[21] = __DATE__ " " __TIME__;
// Stays -1 until step_gui stores the task's id; restart_gui_task depends on it.
int task_id_gui = -1;
vos_task_cb_t root_tcb;

// Holds the defaults until OSS_InitSystem calls start_wire. A slot may stay null, so the steps
// test a hook before calling it.
start_hooks_t start_hooks = start_hooks_default();
HOOK_TABLE_REPORT(start_hooks);

namespace
{

// Set by step_started, tested by step_once and cleared by start_seq_reset.
std::atomic<bool> s_bInited{false};

// Stop ends the pass at once: the remaining steps do not run and OSS_InitSystem returns -1.
enum class Next { Go, Stop };

struct Step {
    const char *log_line; // printed before the step; null for none
    Next (*run)();
};

// Without an image head the release time is the build date.
int build_time_text(char *text, unsigned type)
{
    if (type != 1)
        return -1;
    zv_printf("Image file head maybe not exist!Use Time %s %s instand\n", __DATE__, __TIME__);
    // 32 is the size of the buffer step_clock passes in; the text takes 21 bytes with its null.
    std::snprintf(text, 32, "%s %s", __DATE__, __TIME__);
    return 0;
}

int thread_entry_syslog()
{
    syslog_guard();
    return 0;
}
int thread_entry_guard()
{
    perform_cmd_guard();
    return 0;
}

// A null entry, such as a hook that was not filled, creates no task and gives -1, the value
// task_id_gui also starts with.
int spawn(const char *name, int priority, int stack, FUNCPTR0 entry)
{
    return entry != nullptr ? VOS_CreateTask(name, priority, 0, stack, entry) : -1;
}

// The getter's result is not checked: if it writes nothing, text stays empty, does not parse, and
// the clock is left alone. This step stands before step_once, so a repeated OSS_InitSystem runs it
// again.
Next step_clock()
{
    char text[32] = {};
    char clock[32] = {};
    auto get = start_hooks.GetVerMakeTimeStr ? start_hooks.GetVerMakeTimeStr : build_time_text;
    get(text, 1);
    zv_printf("\nTime %s\n", text); // as it stands: an image time or the build date
    if (!start_clock_text(text, clock, sizeof clock))
        return Next::Go; // a text that does not parse never sets the clock
    if (start_hooks.SetSystemTime)
        start_hooks.SetSystemTime(clock);
    return Next::Go;
}

// Ends a repeated pass before any subsystem is initialised a second time; the caller then gets -1.
Next step_once()
{
    return s_bInited.load() ? Next::Stop : Next::Go;
}

Next step_name_root()
{
    OSS_SetThreadName("voip_root_task");
    // Stays 0 until step_started, so other code can tell that the start is still under way.
    voip_system_start.store(0);
    if (start_hooks.OSS_InitLocalNetAddr)
        start_hooks.OSS_InitLocalNetAddr();
    return Next::Go;
}

Next step_vos()
{
    if (VOS_InitVOS() != VOS_OK) {
        zv_printf("Init VOS subsystem failed in OSS InitSystem()\n");
        return Next::Stop;
    }
    return Next::Go;
}

Next step_syslog()
{
    // Prepares the guard whose loop step_syslog_task later starts in its own task, so this step
    // must come first.
    init_syslog_guard();
    return Next::Go;
}

Next step_net_ip()
{
    if (start_hooks.initNetIp)
        start_hooks.initNetIp();
    return Next::Go;
}

Next step_daemon()
{
    // Runs on the root thread, so the steps after it wait until it returns.
    client_main();
    return Next::Go;
}

Next step_cfg()
{
    if (start_hooks.CfgProc)
        start_hooks.CfgProc();
    if (start_hooks.CfgCodecSetting)
        start_hooks.CfgCodecSetting();
    // Both hooks must be filled and the mode must be exactly 1; otherwise the PHY is left as it
    // is.
    if (start_hooks.CfgGetLanMode && start_hooks.CfgGetLanMode() == 1 && start_hooks.SetPHYdisable)
        start_hooks.SetPHYdisable(1);
    return Next::Go;
}

Next step_pcm()
{
    // A missing hook counts as -1 and is logged as a failure, yet the start goes on.
    int r = start_hooks.init_pcm_slic ? start_hooks.init_pcm_slic() : -1;
    zv_printf(r != 0 ? "init pcm_slic fail!!!\n" : "init pcm_slic OK !!!\n");
    return Next::Go;
}

Next step_keypad()
{
    int r = start_hooks.init_keypad ? start_hooks.init_keypad() : -1;
    zv_printf(r != 0 ? "init keypad fail!!!\n" : "init keypad OK !!!\n");
    return Next::Go;
}

Next step_syslog_task()
{
    spawn("Syslog Task Start", 30, 50000, thread_entry_syslog);
    return Next::Go;
}

Next step_timer()
{
    // A missing hook is passed over; only a hook that runs and reports non-zero stops the start.
    if (start_hooks.InitTimer == nullptr)
        return Next::Go;
    if (start_hooks.InitTimer() != 0) {
        zv_printf("InitTimer Error in OSS InitSystem()\n");
        return Next::Stop;
    }
    return Next::Go;
}

Next step_product()
{
    if (start_hooks.GetProductTypeStr)
        start_hooks.GetProductTypeStr();
    char device[64] = {};
    // A missing hook adds an empty string, and a name longer than 63 characters is cut to fit.
    std::snprintf(device, sizeof device, "%s%s", start_hooks.DeviceTypeStr ? start_hooks.DeviceTypeStr() : "",
                  start_hooks.OEMTypeStr ? start_hooks.OEMTypeStr() : "");
    zv_printf("###### Device is %s ...\n", device);
    return Next::Go;
}

Next step_srtp()
{
    if (start_hooks.SRTPLibIni)
        start_hooks.SRTPLibIni();
    return Next::Go;
}

Next step_server_records()
{
    // Each flag keeps its hook's result, or -1 without a hook. GetPBSerInfoFlag is written only
    // when IsPhone is 1 and otherwise keeps its earlier value.
    GetFWSerInfoFlag = start_hooks.GetFWSerInfo ? start_hooks.GetFWSerInfo() : -1;
    zv_printf("GetCfgSerInfo ...\n");
    GetCfgSerInfoFlag = start_hooks.GetCfgSerInfo ? start_hooks.GetCfgSerInfo() : -1;
    if (IsPhone == 1) {
        zv_printf("GetPBSerInfo ...\n");
        GetPBSerInfoFlag = start_hooks.GetPBSerInfo ? start_hooks.GetPBSerInfo() : -1;
    }
    return Next::Go;
}

Next step_udp()
{
    if (start_hooks.WyxUdpInit)
        start_hooks.WyxUdpInit();
    return Next::Go;
}

Next step_terms()
{
    if (start_hooks.MSTermLibInit)
        start_hooks.MSTermLibInit();
    return Next::Go;
}

Next step_sche()
{
    // Same rule as step_timer: no hook passes, a non-zero result stops the start.
    if (start_hooks.InitScheOne && start_hooks.InitScheOne() != 0) {
        zv_printf("InitPCB Error in OSS InitSystem()\n");
        return Next::Stop;
    }
    return Next::Go;
}

Next step_started()
{
    // Reached only after every step that can return Stop has passed; the steps that follow all
    // return Go, so the flags hold even if a later task fails to start.
    s_bInited.store(true);
    voip_system_start.store(1);
    zv_printf("OSS system Initialized success!\n");
    return Next::Go;
}

Next step_guard()
{
    spawn("Guard_voip_Start", 30, 50000, thread_entry_guard);
    return Next::Go;
}

Next step_upgrade()
{
    spawn("upgrade_thread", 30, 10240, start_hooks.upgrade_thread);
    return Next::Go;
}

Next step_web()
{
    spawn("GoaheadTask", 52, 10240, start_hooks.GoaheadStart);
    return Next::Go;
}

Next step_exp_link()
{
    if (DeviceType == DEVICE_TYPE_EXPANSION_MODULE || IsPhone == 1) {
        if (start_hooks.InitCheckExpUdp)
            start_hooks.InitCheckExpUdp();
        if (start_hooks.InitExpTransUdp)
            start_hooks.InitExpTransUdp();
    }
    return Next::Go;
}

// Once the link's sockets are in, every hook that will be filled is.
Next step_report_hooks()
{
    start_report_unwired();
    return Next::Go;
}

Next step_gui()
{
    // Kept for restart_gui_task; it is -1 when the hook is empty.
    task_id_gui = spawn("MiniGUIMain_Start", 60, 50000, start_hooks.MiniGUIMain_Start);
    return Next::Go;
}

Next step_vlan()
{
    zv_printf("------[%s][%d]\n", "OSS_InitSystem", __LINE__);
    if (start_hooks.vlan_subsequenent)
        start_hooks.vlan_subsequenent();
    return Next::Go;
}

// The order carries dependencies: step_vos precedes the steps that create tasks, step_syslog
// precedes its task, and step_report_hooks follows step_exp_link so that slots filled there are
// not reported empty.
constexpr Step kSteps[] = {
    {nullptr, step_clock},
    {nullptr, step_once},
    {nullptr, step_name_root},
    {nullptr, step_vos},
    {"Prepare for syslog ...\n", step_syslog},
    {"iNet Start...\n", step_net_ip},
    {"Ready to connect to deamon server ...\n", step_daemon},
    {"CfgProc ...\n", step_cfg},
    {nullptr, step_pcm},
    {nullptr, step_keypad},
    {"Syslog Task Start...\n", step_syslog_task},
    {"RTOS Timer Start...\n", step_timer},
    {"RTOS Get Product Type...\n", step_product},
    {"SRTPLibIni ...\n", step_srtp},
    {"GetFWSerInfo ...\n", step_server_records},
    {"WyxUdpInit ...\n", step_udp},
    {"MSTermLibInit ...\n", step_terms},
    {"InitSche ...\n", step_sche},
    {nullptr, step_started},
    {nullptr, step_guard},
    {"upgrade_thread Task Start...\n", step_upgrade},
    {"Web server Task Start...\n", step_web},
    {"ZVGetDNS Task Start...\n", step_exp_link},
    {nullptr, step_report_hooks},
    {"MiniGui Task Start...\n", step_gui},
    {nullptr, step_vlan},
};

// Names as the compiler writes them in __DATE__; the index plus 1 is the month number.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// Accepts "2024-01-05 09:03:07" or the build-date form "Jan  5 2024 09:03:07" and writes the first
// form for both. Returns false on anything else. The result is 19 characters, so out needs at
// least 20 bytes.
bool start_clock_text(const char *in, char *out, unsigned out_len)
{
    int y, mo, d, h, mi, s;
    char tail;
    // The final %c detects trailing text: a clean match converts exactly 6 fields, while one more
    // character, even a newline, makes 7 and is refused.
    if (std::sscanf(in, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
        char mon[4] = {};
        if (std::sscanf(in, "%3s %d %4d %2d:%2d:%2d%c", mon, &d, &y, &h, &mi, &s, &tail) != 6)
            return false;
        // An unknown month name leaves 0, which the range check below refuses.
        mo = 0;
        for (int i = 0; i < 12; ++i)
            if (std::strcmp(mon, kMonths[i]) == 0)
                mo = i + 1;
    }
    // Each field is checked by itself, with days up to 31 in any month. The lower bounds matter
    // because %2d also reads a minus sign.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1970 || y > 9999 || h > 23 || mi > 59 || s > 59 ||
        h < 0 || mi < 0 || s < 0)
        return false;
    int n = std::snprintf(out, out_len, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return n > 0 && static_cast<unsigned>(n) < out_len;
}

int OSS_InitSystem(void)
{
    // Once: a later call would rewrite hooks that running threads read.
    static std::once_flag wired;
    // Only the wiring is limited to one run; the steps are walked on each call until step_once
    // stops them.
    std::call_once(wired, start_wire);
    for (const Step &step : kSteps) {
        if (step.log_line != nullptr)
            zv_printf("%s", step.log_line);
        if (step.run() == Next::Stop)
            return -1;
    }
    return 0;
}

// The result of OSS_InitSystem is dropped, so root_task goes on to its idle loop even when a step
// stopped the start.
void user_sysinit(void)
{
    zv_printf("------[%s][%d]\n", "user_sysinit", __LINE__);
    OSS_InitSystem();
    zv_printf("------[%s][%d]\n", "user_sysinit", __LINE__);
}

// Body of the root thread that main creates. It runs the whole start sequence on this thread, then
// sleeps in a loop and does not return.
int root_task(int)
{
    zv_printf("root_task: pid %u tid %lu\n", static_cast<unsigned>(::getpid()),
              static_cast<unsigned long>(::pthread_self()));
    user_sysinit();
    // What only the start needed need not stay resident while idle.
    start_trim_pages();
    for (;;)
        taskDelay(500);
}

void log_pid(void)
{
    // Opening for writing creates the file but not its directories, so these come first. If the
    // open fails, the start goes on without a pid file.
    host::make_parent_dirs("/var/run/voip.pid");
    FILE *fp = host::fopen("/var/run/voip.pid", "w");
    if (fp == nullptr)
        return;
    std::fprintf(fp, "%d\n", static_cast<int>(::getpid()));
    std::fclose(fp);
}

namespace
{
void write_text(const char *text)
{
    // Signal-safe, and a broken standard output raises no further SIGPIPE
    // (one would be delivered as the handler returns, for ever).
    zv_stdout_write(text, std::strlen(text));
}
} // namespace

// Logs the signal and returns, so SIGINT does not end the program. InstallSEGVHandler registers it
// for SIGINT and SIGPIPE only; the other cases run only if something else installs them.
void sig_handler(int sig)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back before returning.
    int saved = errno;
    switch (sig) {
    case SIGINT:
        write_text("VOIP: ###### SIGINT\n");
        break;
    case SIGSEGV:
        write_text("VOIP: ###### SIGSEGV\n");
        break;
    case SIGPIPE:
        handle_pipe(sig);
        write_text("VOIP: ###### SIGPIPE\n");
        WebsSigPipe(); // the web server's recovery runs in its loop
        break;
    case SIGTERM:
        write_text("VOIP: ###### SIGTERM\n");
        break;
    default:
        break;
    }
    errno = saved;
}

// SIGSEGV is not registered here and keeps the disposition it had.
int InstallSEGVHandler(void)
{
    struct sigaction act {
    };
    act.sa_handler = sig_handler;
    sigemptyset(&act.sa_mask);
    // Without SA_RESTART, a blocking call interrupted by these signals can return EINTR, and its
    // caller must cope with that.
    act.sa_flags = 0;
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGPIPE, &act, nullptr);
    return 0;
}

// Needs step_gui to have stored a valid id first.
void restart_gui_task(void)
{
    if (taskRestart(task_id_gui) != 0)
        zv_printf("###### restart gui fail!!!!!!\n");
    else
        zv_printf("###### restart gui success!!!!!!\n");
}

// Drives the timer list: one pass, then a delay of one tick, without end.
int exception_task(int)
{
    for (;;) {
        process_timer_list();
        taskDelay(1);
    }
}

int init_system(const void *)
{
    return 0;
}

// Changes only the flag; kernelTimeSlice also switches the policy of existing threads.
void enableRoundRobin(void)
{
    round_robin_enabled = 1;
}
void disableRoundRobin(void)
{
    round_robin_enabled = 0;
}

// Non-zero ticks select SCHED_RR for the listed tasks, 0 goes back to SCHED_FIFO. The number
// itself is not passed on, so 5 and 50 have the same effect. Returns 0 even if some threads could
// not be changed.
int kernelTimeSlice(int ticks)
{
    taskLock();
    int policy = ticks != 0 ? SCHED_RR : SCHED_FIFO;
    round_robin_enabled = ticks != 0 ? 1 : 0;
    // At most 64 tasks are handled in one call.
    int ids[64];
    int n = taskIdListGet(ids, 64);
    for (int i = 0; i < n; ++i) {
        vos_task_cb_t *tcb = taskTcb(ids[i]);
        // A task may have no control block or no thread yet; there is nothing to reschedule then.
        if (tcb == nullptr || tcb->pthrid == 0)
            continue;
        // The policy is stored in the attributes as well as applied to the live thread, so the two
        // agree; the priority is read back from there and stays as it was.
        pthread_attr_setschedpolicy(&tcb->attr, policy);
        sched_param param{};
        pthread_attr_getschedparam(&tcb->attr, &param);
        int err = host::apply_scheduling(tcb->pthrid, policy, param.sched_priority);
        if (err != 0)
            zv_printf("\r\nkernelTimeSlice pthread_setschedparam returned error: %s\n", std::strerror(err));
    }
    taskUnlock();
    return 0;
}

// Lets OSS_InitSystem pass step_once again. It stops no task and does not undo the wiring, whose
// once_flag stays set.
void start_seq_reset(void)
{
    s_bInited.store(false);
    voip_system_start.store(0);
}
