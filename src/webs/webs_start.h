// What the start sequence and the configuration store need of the web
// server: its thread body, whether it runs, its part of the signal handler.
#pragma once

#include <atomic>

#include "RTOS/oss/vos/hook_slots.h"

// 1 while the event loop runs.
extern std::atomic<int> WebsWorking;
// Set by the signal handler on SIGPIPE; the loop runs the recovery.
extern std::atomic<int> WebsNeedHandleSig;

// Thread body of "GoaheadTask": -1 when the set-up fails, else returns only
// once the loop is told to stop.
int GoaheadStart(void);
int IsWebsWorking(void);
// The web server's part of the program's signal handler (signal-safe).
void WebsSigPipe(void);

struct LCMSendIMStruct;

// The calls the web server makes into the start sequence and into
// subsystems above it. A null entry: the step is skipped (a conversion
// counts as done, a call request as refused).
struct WebsHooks {
    // The program's one signal handler: the web server installs it for
    // SIGPIPE as its thread starts (libraries opened at start set it aside).
    void (*sig_handler)(int sig);
    void (*ReqLCMShowInfo)(int index); // screen notices
    int (*URIReqCall)(char *account, const char *number, int IsWebDial);
    int (*URIReqHangUp)();
    int (*URIReqKey)(const char *name);
    // The capture file handed over (its path into lpath), or -1.
    int (*export_pcapfile)(int fd, char *lpath, int flags);
    // Posts the text message to the SIP process.
    void (*ReqSendIMCallBack)(const LCMSendIMStruct *msg);
    // Screen subsystem.
    const char *(*SaveCfgMacXmlFileByCfgbuffer)();
    int (*SaveToCSVFile)(const char *file);
    int (*SaveHistoryToCSVFile)(const char *file);
    int (*CheckSettedWebLanguage)();
    const char *(*GetWebLanguageFile)(int index);
    int (*CheckUploadPhotoNum)();
    void (*LoadCfgConfigFromXml)(const char *file);
    // VPN and capture: the uploaded package checked and unpacked by the
    // daemon (0 sent, -1 refused); the capture started and stopped.
    int (*uncomp_VPN_cnf_pack_msg)();
    void (*start_capture)();
    void (*stop_capture)();
};
// clang-format off
#define WEBS_HOOKS_SLOTS(X) X(sig_handler) X(ReqLCMShowInfo) X(URIReqCall) X(URIReqHangUp) X(URIReqKey) \
    X(export_pcapfile) X(ReqSendIMCallBack) X(SaveCfgMacXmlFileByCfgbuffer) X(SaveToCSVFile) \
    X(SaveHistoryToCSVFile) X(CheckSettedWebLanguage) X(GetWebLanguageFile) X(CheckUploadPhotoNum) \
    X(LoadCfgConfigFromXml) X(uncomp_VPN_cnf_pack_msg) X(start_capture) X(stop_capture)
HOOK_TABLE_CHECK(WebsHooks, WEBS_HOOKS_SLOTS);
// clang-format on
extern WebsHooks gWebsHooks;
