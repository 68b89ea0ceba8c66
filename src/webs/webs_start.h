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
// clang-format off
#define WEBS_HOOKS_SLOTS(X) \
    /* The program's one signal handler: the web server installs it for */ \
    /* SIGPIPE as its thread starts (libraries opened at start set it aside). */ \
    X(sig_handler, void(int sig)) \
    X(ReqLCMShowInfo, void(int index)) /* screen notices */ \
    X(URIReqCall, int(char *account, const char *number, int IsWebDial)) \
    X(URIReqHangUp, int()) \
    X(URIReqKey, int(const char *name)) \
    /* The capture file handed over (its path into lpath), or -1. */ \
    X(export_pcapfile, int(int fd, char *lpath, int flags)) \
    /* Posts the text message to the SIP process. */ \
    X(ReqSendIMCallBack, void(const LCMSendIMStruct *msg)) \
    /* Screen subsystem. */ \
    X(SaveCfgMacXmlFileByCfgbuffer, const char *()) \
    X(SaveToCSVFile, int(const char *file)) \
    X(SaveHistoryToCSVFile, int(const char *file)) \
    X(CheckSettedWebLanguage, int()) \
    X(GetWebLanguageFile, const char *(int index)) \
    X(CheckUploadPhotoNum, int()) \
    X(LoadCfgConfigFromXml, void(const char *file)) \
    /* VPN and capture: the uploaded package checked and unpacked by the */ \
    /* daemon (0 sent, -1 refused); the capture started and stopped. */ \
    X(uncomp_VPN_cnf_pack_msg, int()) \
    X(start_capture, void()) \
    X(stop_capture, void())
HOOK_TABLE(WebsHooks, WEBS_HOOKS_SLOTS);
// clang-format on
extern WebsHooks gWebsHooks;
