// What the start sequence and the configuration store need of the web
// server: its thread body, whether it runs, its part of the signal handler.
#pragma once

#include <atomic>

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

// The start sequence's calls the web server makes.
struct WebsHooks {
    // The program's one signal handler: the web server installs it for
    // SIGPIPE as its thread starts (libraries opened at start set it aside).
    void (*sig_handler)(int sig);
};
extern WebsHooks gWebsHooks;
