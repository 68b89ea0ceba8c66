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
// clang-format off
#define START_HOOKS_SLOTS(X) \
    X(GetVerMakeTimeStr, int(char *text, unsigned type)) /* image heads */ \
    X(SetSystemTime, void(char *text)) /* screen side */ \
    X(OSS_InitLocalNetAddr, void(void)) /* kernel messages */ \
    X(initNetIp, int(void)) /* network supervision */ \
    X(CfgProc, int(void)) /* configuration store */ \
    X(CfgCodecSetting, void(void)) \
    X(CfgGetLanMode, int(void)) \
    X(SetPHYdisable, int(int phy)) \
    X(init_pcm_slic, int(void)) /* board layer */ \
    X(init_keypad, int(void)) \
    X(InitTimer, int(void)) /* timer service */ \
    X(GetProductTypeStr, void(void)) /* product identity */ \
    X(DeviceTypeStr, const char *(void)) \
    X(OEMTypeStr, const char *(void)) \
    X(SRTPLibIni, int(void)) /* media terminations */ \
    X(GetFWSerInfo, int(void)) /* provisioning records */ \
    X(GetCfgSerInfo, int(void)) \
    X(GetPBSerInfo, int(void)) \
    X(WyxUdpInit, int(void)) /* UDP socket service */ \
    X(MSTermLibInit, int(void)) \
    X(InitScheOne, WORD32(void)) /* process table */ \
    X(upgrade_thread, int(void)) /* thread bodies */ \
    X(GoaheadStart, int(void)) \
    X(InitCheckExpUdp, int(void)) /* expansion link */ \
    X(InitExpTransUdp, int(void)) \
    X(MiniGUIMain_Start, int(void)) \
    X(vlan_subsequenent, void(void)) /* switch */
HOOK_TABLE(start_hooks_t, START_HOOKS_SLOTS);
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
