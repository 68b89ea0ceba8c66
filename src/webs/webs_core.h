// The program's web core on the web server kit: the server thread and its
// set-up, the replaced kit functions, request admission and the login check.
#pragma once

#include "webkit/webs.h"
#include "webs/webs_start.h"

#include <atomic>
#include <cstdint>
#include <string>

// ---- server thread and start-up ---------------------------------------------
// The kit's stop flag for the event loop (nothing in the program sets it).
extern std::atomic<int> finished;
extern int webs_SSL_port;
extern int sslListenSock;
// The HTTP listening port tried first (then the next five).
extern int websHttpPort;

int initWebs(void);
int websSSLOpen(void);
int WebsSIGPIPEPro(void);
int websHomePageHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                        char *query);
void memLeaks(void);
void printMemStats(int handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void defaultErrorHandler(int etype, const char *msg);
void defaultTraceHandler(int level, const char *msg);
// Fills the kit's table with the functions below.
void websCoreRegisterProgram(void);
// One turn of the event loop (with the recovery after a broken pipe).
void websLoopOnce(int timeoutMs);

// ---- HTTP core ----------------------------------------------------------------
void websSetRealm(const char *realm);
char *websGetRealm(void);
// A whole plain-text answer: status line, Server, no-cache,
// "Content-Type: text/plain" and "Content-Length" lines, then exactly text.
void websPlainAnswer(webs_t wp, int code, const char *text);
// Body limits: a form (parsed with 16-bit lengths) and every other stored body.
inline constexpr int WEBS_FORM_BODY_MAX = 65535;
inline constexpr int WEBS_UPLOAD_BODY_MAX = 2162688;
// The bound for a POST body of known length to this URL and content type;
// 0 for the streamed firmware upload (bounded by its parser).
int websBodyLimit(webs_t wp);
// Gives back the download buffer and the parser record of a firmware upload
// whose request ended before its body did.
void websUploadSweep(void);

// ---- admission and login --------------------------------------------------------
extern uint32_t httpd_last;
extern uint32_t httpd_now;
extern uint32_t TimeOutTicks;
extern uint32_t LastFromIP;
int RequestPreHandleHook(webs_t wp);
int websSecurityDelete(void);
void websSetPassword(const char *password);
char *websGetPassword(void);
// Both gates for a request whose head is read; 1 admitted, 0 answered.
int websAdmitRequest(webs_t wp);
// Replaces every run of "/" by one "/" in place.
void websCollapseSlashes(char *text, bool pathOnly);
// The administrator's login name (the other login may not act as it).
void websSetAdminLogin(const char *name);
bool websIsAdminLogin(webs_t wp);
// Answers 403 and logs that this login may not do `what`.
void websRefuseNotAdmin(webs_t wp, const char *what);
// Forgets the login state (tests).
void websSecurityResetForTest(void);

// ---- device hooks -------------------------------------------------------------
// POST hook: 0 or less answers the request itself ("ok"; below 0 a refusal),
// above 0 sends it on to the URL handlers; ZV_POST_REFUSED_PAGE sends it on
// for the page that says why it was refused (answered 400).
inline constexpr int ZV_POST_REFUSED_PAGE = 2;
int ZVwebsPostHook(char **url, char *contentType, char *query, char **lpath, int clen);
// Whether a POST to this URL would change the administrator's password
// (or may: a restored XML configuration); nothing is applied.
bool ZVwebsPostSetsAdminLogin(const char *url, const char *contentType, const char *body, int clen);
// GET hook, under the global lock: the descriptor of the file to serve, or
// negative; may rewrite the local path and set download flags.
int ZVwebsGetHook(int fd, char **lpath, char *url, int *flags);
// The same, a rendered page handed over in mem (the result is then
// kWebsPageInMemory) instead of a file of its own.
inline constexpr int kWebsPageInMemory = 0x7fffffff;
int ZVwebsGetHookPage(int fd, char **lpath, char *url, int *flags, std::string *mem);
