// Program entry and start sequence: main writes the pid file and starts the
// root thread, which runs OSS_InitSystem once and then idles.
#pragma once

#include "RTOS/midware/prov/prov_info.h" // GetFWSerInfoFlag and the others
#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "RTOS/oss/vos/vos_task.h"

#include <atomic>

// Build date and time, "Feb 23 2017 19:35:20".
extern char zv_version_info[21];
extern int task_id_gui;
extern vos_task_cb_t root_tcb;

void log_pid(void);
int InstallSEGVHandler(void);
void sig_handler(int sig);
int root_task(int);
void user_sysinit(void);
int OSS_InitSystem(void);
void restart_gui_task(void);
int exception_task(int);
int init_system(const void *);
int kernelTimeSlice(int ticks);
void enableRoundRobin(void);
void disableRoundRobin(void);

// The steps' calls into subsystems that plug in later. A null entry leaves
// the step to its log line (a missing codec or keypad device counts as
// failed). Owners add their function to start_hooks_default(); tests
// replace entries.
struct start_hooks_t {
    int (*GetVerMakeTimeStr)(char *text, unsigned type); // image heads
    void (*SetSystemTime)(char *text);                   // screen side
    void (*OSS_InitLocalNetAddr)(void);                  // kernel messages
    int (*initNetIp)(void);                              // network supervision
    int (*CfgProc)(void);                                // configuration store
    void (*CfgCodecSetting)(void);
    int (*CfgGetLanMode)(void);
    int (*SetPHYdisable)(int phy);
    int (*init_pcm_slic)(void); // board layer
    int (*init_keypad)(void);
    int (*InitTimer)(void);          // timer service
    void (*GetProductTypeStr)(void); // product identity
    const char *(*DeviceTypeStr)(void);
    const char *(*OEMTypeStr)(void);
    int (*SRTPLibIni)(void);   // media terminations
    int (*GetFWSerInfo)(void); // provisioning records
    int (*GetCfgSerInfo)(void);
    int (*GetPBSerInfo)(void);
    int (*WyxUdpInit)(void); // UDP socket service
    int (*MSTermLibInit)(void);
    WORD32 (*InitScheOne)(void); // process table
    int (*upgrade_thread)(void); // thread bodies
    int (*GoaheadStart)(void);
    int (*InitCheckExpUdp)(void); // expansion link
    int (*InitExpTransUdp)(void);
    int (*MiniGUIMain_Start)(void);
    void (*vlan_subsequenent)(void); // switch
};
// clang-format off
#define START_HOOKS_SLOTS(X) X(GetVerMakeTimeStr) X(SetSystemTime) X(OSS_InitLocalNetAddr) X(initNetIp) X(CfgProc) \
    X(CfgCodecSetting) X(CfgGetLanMode) X(SetPHYdisable) X(init_pcm_slic) X(init_keypad) X(InitTimer) \
    X(GetProductTypeStr) X(DeviceTypeStr) X(OEMTypeStr) X(SRTPLibIni) X(GetFWSerInfo) X(GetCfgSerInfo) \
    X(GetPBSerInfo) X(WyxUdpInit) X(MSTermLibInit) X(InitScheOne) X(upgrade_thread) X(GoaheadStart) \
    X(InitCheckExpUdp) X(InitExpTransUdp) X(MiniGUIMain_Start) X(vlan_subsequenent)
HOOK_TABLE_CHECK(start_hooks_t, START_HOOKS_SLOTS);
// clang-format on
extern start_hooks_t start_hooks;
// The subsystems that are in, as start_hooks holds them at start.
start_hooks_t start_hooks_default(void);

// The clock text for SetSystemTime: a "YYYY-MM-DD hh:mm:ss" text is kept, a
// build date "Mmm dd yyyy hh:mm:ss" is turned into that form. False for
// anything else (the clock is then left alone).
bool start_clock_text(const char *in, char *out, unsigned out_len);
// Forgets that the sequence ran (tests run it more than once).
void start_seq_reset(void);
