// Web server kit: request engine, writers and helpers, handler, form, CGI
// and ASP tables, server open and close, HTTPS connections.
#pragma once

#include "webkit/uemf.h"

#include <sys/types.h>

struct tlsSession_t;
struct tlsKeys_t;

// Request states.
#define WEBS_BEGIN 0x1
#define WEBS_HEADER 0x2
#define WEBS_POST 0x4      // body without Content-Length
#define WEBS_POST_CLEN 0x8 // body of known length
#define WEBS_PROCESSING 0x10

// Request flags. 0x80000 .. 0x8000000 belong to the web core (downloads).
#define WEBS_LOCAL_PAGE 0x1
#define WEBS_KEEP_ALIVE 0x2
#define WEBS_DONT_USE_CACHE 0x4
#define WEBS_COOKIE 0x8
#define WEBS_IF_MODIFIED 0x10
#define WEBS_POST_REQUEST 0x20
#define WEBS_LOCAL_REQUEST 0x40
#define WEBS_HOME_PAGE 0x80
#define WEBS_ASP 0x100
#define WEBS_HEAD_REQUEST 0x200
#define WEBS_CLEN 0x400
#define WEBS_FORM 0x800
#define WEBS_REQUEST_DONE 0x1000
#define WEBS_POST_DATA 0x2000
#define WEBS_CGI_REQUEST 0x4000
#define WEBS_SECURE 0x8000
#define WEBS_AUTH_BASIC 0x10000
#define WEBS_AUTH_DIGEST 0x20000
#define WEBS_HEADER_DONE 0x40000
#define WEBS_CONN_CLOSE 0x10000000 // the head said "Connection: close"
#define WEBS_ADMITTED 0x20000000   // passed both gates at its head
#define WEBS_EXPECT_100 0x40000000 // the head said "Expect: 100-continue"

// Handler table flags.
#define WEBS_HANDLER_FIRST 0x1
#define WEBS_HANDLER_LAST 0x2

#define WEBS_TIMEOUT 60000     // request time-out, milliseconds
#define WEBS_HEAD_TIMEOUT 5000 // request line and header lines, from their first byte
#define WEBS_SYM_INIT 64

struct websRec;
typedef websRec *webs_t;

struct websStatType {
    unsigned long size;
    time_t mtime;
    int isDir;
};

struct websRec {
    ringq_t header;    // header lines as read, "\n" between them
    time_t since;      // last activity (monotonic seconds)
    long long sinceMs; // the same in milliseconds
    sym_fd_t cgiVars;  // request variables
    int sid;
    int listenSid;
    int wid; // slot in webs[]
    int state;
    int flags;
    int code;
    int clen;
    int docfd;   // page descriptor
    int port;    // listening port
    int timeout; // scheduler id of the request time-out
    int headerCount;
    char *url; // request target as received
    char *path;
    char *lpath; // local path, growable (websLpathRealloc)
    int lpathSize;
    char *query;
    char *decodedQuery;
    char *dir;
    char *protocol;     // "HTTP"
    char *protoVersion; // "1.0", "1.1"
    char *authType;
    char *userName;
    char *password;
    char *cgiStdin; // file holding a CGI request's body
    char *host;     // Host header
    char *userAgent;
    // Where a browser says the request comes from (null when not said).
    char *origin;
    char *referer;
    char *fetchSite; // Sec-Fetch-Site
    char ipaddr[64]; // client address
    char ifaddr[64]; // local address of the connection
    char type[64];   // MIME type of the page
    long numbytes;   // bytes to send
    long written;
    void (*writeSocket)(webs_t wp);
    tlsSession_t *tls;
    // Added by the web core.
    int posted_len;
    int FindBoundaryFlag;
    void *UploadCtlPtr;
    // Kit bookkeeping.
    long long startMs;    // first byte of the request (or the accept)
    long long deadlineMs; // end of the head, of the body, or of the keep-alive wait
    int waiting;          // kept alive, nothing of the next request yet
    int pathChecked;      // path is websValidateUrl's result
    int answerCode;       // status of a page answer; 0 for 200
    // A page held in memory (instead of docfd), sent from docPos.
    char *docBuf;
    long docLen;
    long docPos;
};

extern webs_t *webs; // request slots; null until first used
extern int websMax;  // highest used slot plus one

typedef int (*websUrlHandlerProc_t)(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                                    char *query);
struct websUrlHandlerType {
    websUrlHandlerProc_t handler;
    char *webDir;
    char *urlPrefix;
    int len;
    int arg;
    int flags;
};
extern websUrlHandlerType *websUrlHandler; // sorted: first, by prefix, last
extern int websUrlHandlerMax;

struct websStatsType {
    long localHits;
    long remoteHits;
    long handlerHits;
    long errors;
    long redirects;
    long timeouts;
    long refused; // connections over the limit
    long evicted; // idle or stalled connections closed for a new one
};
extern websStatsType websStats;

// ---- functions the web core defines -------------------------------------------
void websReadEvent(webs_t wp);
void websSetEnv(webs_t wp);
void websResponse(webs_t wp, int code, const char *msg, const char *redirect);
void websHeader(webs_t wp);
int websPageOpen(webs_t wp, char *lpath, char *path, int mode, int perm);
int websUrlHandlerRequest(webs_t wp);
int websSecurityHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                        char *query);
int websDefaultHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path, char *query);
void websDefaultWriteEvent(webs_t wp);
char *websGetCgiCommName(void);
int websLaunchCgiProc(char *cgiPath, char **argp, char **envp, char *stdIn, char *stdOut);
int websCheckCgiProc(int handle);

// The kit reaches them only through this table, which the web core (or a
// test) fills at start. A missing entry makes the kit answer 500 or skip.
struct websCoreFns {
    void (*readEvent)(webs_t wp);
    void (*setEnv)(webs_t wp);
    void (*response)(webs_t wp, int code, const char *msg, const char *redirect);
    void (*header)(webs_t wp);
    int (*pageOpen)(webs_t wp, char *lpath, char *path, int mode, int perm);
    int (*urlHandlerRequest)(webs_t wp);
    void (*defaultWriteEvent)(webs_t wp);
    int (*socketGetInput)(int sid, char *buf, int toRead, int *errCode);
    int (*socketReady)(int sid);
    int (*socketSelect)(int sid, int timeout);
    int (*hFree)(void ***map, int handle);
    void (*symClose)(sym_fd_t sd);
    char *(*cgiCommName)(void);
    int (*launchCgiProc)(char *cgiPath, char **argp, char **envp, char *stdIn, char *stdOut);
    int (*checkCgiProc)(int handle);
};
void websCoreRegister(const websCoreFns *fns);
// The table of the functions above by their names, for the one place that
// defines them all: static const websCoreFns t = WEBS_CORE_FNS;
#define WEBS_CORE_FNS                                                                                        \
    {                                                                                                        \
        websReadEvent, websSetEnv, websResponse, websHeader, websPageOpen, websUrlHandlerRequest,            \
            websDefaultWriteEvent, socketGetInput, socketReady, socketSelect, hFree, symClose,               \
            websGetCgiCommName, websLaunchCgiProc, websCheckCgiProc                                          \
    }
const websCoreFns *websCoreGet(void);

// ---- request engine -----------------------------------------------------------
// A full table first closes the longest-waiting kept-alive connection, then
// the oldest request whose head has taken over a second; failing both the
// newcomer is answered 503 (closed, on a TLS listener).
int websAccept(int sid, char *ipaddr, int port, int listenSid);
// Input reader: 1 and a piece in *ptext/*pnbytes (one line, or at most 256
// bytes of a known-length body), 0 call again, -1 no more for this event.
int websGetInput(webs_t wp, char **ptext, int *pnbytes);
// Request-line parser: 0 or -1 (answered). The path is decoded and
// normalised first; the CGI and ASP flags, like every handler choice, come
// from that path.
int websParseFirst(webs_t wp, char *text);
// Parses the collected header lines (done by websGetInput at the empty line);
// -1 when it answered a bad header: 400 for conflicting lengths, 411 or 501
// for a coded (chunked) body. HTTP/1.1 stays open unless "close" is asked.
int websParseRequest(webs_t wp);
void websStopReading(webs_t wp);
// Ends the request: a keep-alive connection whose answer announced its
// length (websSetRequestBytes) waits for the next request, any other closes
// once its output is sent.
void websDone(webs_t wp, int code);
void websFree(webs_t wp);
int websAlloc(int sid);
void websSetTimeMark(webs_t wp);
void websTimeoutCancel(webs_t wp);
// The request time-out runs from the start of each phase: the head (at most
// the head time-out), the body, the keep-alive wait; an answer being sent
// runs it from its last progress.
void websSetRequestTimeout(int ms);
int websGetRequestTimeout(void);
void websSetHeadTimeout(int ms);
int websAllocCount(void);

// ---- writers and helpers ------------------------------------------------------
int websWrite(webs_t wp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int websWriteBlock(webs_t wp, const char *buf, int nChars);
int websWriteDataNonBlock(webs_t wp, const char *buf, int nChars);
void websFooter(webs_t wp);
void websMsgStart(webs_t wp);
void websMsgEnd(webs_t wp);
void websError(webs_t wp, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void websRedirect(webs_t wp, const char *url);
const char *websErrorMsg(int code);
// HTML-escapes s into a new block.
char *websEscapeHtml(const char *s);
char *websUrlType(const char *url, char *buf, int charCount);
char *websGetDateString(websStatType *sbuf);
int websPageStat(webs_t wp, char *lpath, char *path, websStatType *sbuf);
int websPageIsDirectory(char *lpath);
// The page of the request: docfd, or the text handed over (the request
// owns it from here; websPageClose frees it).
void websPageSetText(webs_t wp, const char *text, long len);
int websPageReadData(webs_t wp, char *buf, int nBytes);
void websPageSeek(webs_t wp, long offset);
void websPageClose(webs_t wp);
// Decodes and normalises path into wp's path; -1 for %00 or a climb above
// the page folder. wp's own checked path is taken as it is (never decoded
// twice).
int websValidateUrl(webs_t wp, char *path);
char *websGetVar(webs_t wp, const char *var, const char *def);
void websSetVar(webs_t wp, const char *var, const char *value);
int websTestVar(webs_t wp, const char *var);
// Decodes %xx and "+" of token (len bytes) into decoded; returns the length,
// -1 when a %00 would end the text early.
int websDecodeUrl(char *decoded, const char *token, int len);
int websUrlParse(const char *url, char **pbuf, char **phost, char **ppath, char **pport, char **pquery,
                 char **pproto, char **ptag, char **pext);
void websSetRequestPath(webs_t wp, const char *dir, const char *path);
void websSetRequestLpath(webs_t wp);
int websLpathRealloc(webs_t wp, int size);
void websSetRequestBytes(webs_t wp, long bytes);
void websSetRequestWritten(webs_t wp, long written);
void websSetRequestSocketHandler(webs_t wp, int mask, void (*fn)(webs_t wp));
char *websGetRequestPath(webs_t wp);
char *websGetRequestLpath(webs_t wp);
int websGetRequestFlags(webs_t wp);
char *websGetRequestIpaddr(webs_t wp);
long websGetRequestBytes(webs_t wp);
long websGetRequestWritten(webs_t wp);

// ---- handler table, forms, CGI, ASP ---------------------------------------------
int websUrlHandlerOpen(void);
void websUrlHandlerClose(void);
int websUrlHandlerDefine(const char *urlPrefix, const char *webDir, int arg, websUrlHandlerProc_t handler,
                         int flags);
int websUrlHandlerDelete(websUrlHandlerProc_t handler);

typedef void (*websFormProc_t)(webs_t wp, char *path, char *query);
int websFormDefine(const char *name, websFormProc_t fn);
void websFormOpen(void);
void websFormClose(void);
int websFormHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path, char *query);

int websCgiHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path, char *query);
void websCgiCleanup(void);
int websCgiCount(void);
// Detaches a request that ends while its CGI program runs.
void websCgiForget(webs_t wp);

typedef int (*websAspProc_t)(int eid, webs_t wp, int argc, char **argv);
int websAspOpen(void);
void websAspClose(void);
int websAspDefine(const char *name, websAspProc_t fn);
// Runs the page open in wp (or lpath): 0, or -1 after answering the failure.
int websAspRequest(webs_t wp, char *lpath);
// Reads ASP arguments: "%s" (char **) and "%d" (int *) items; returns the count.
int ejArgs(int argc, char **argv, const char *fmt, ...);
// Runs an ASP page held in memory, writing to wp (test and bench seam).
int websAspRun(webs_t wp, const char *page, int len);

// ---- server -----------------------------------------------------------------
int websOpenServer(int port, int retries);
void websCloseServer(void);
int websOpenListen(int port, int retries);
void websCloseListen(void);
void websSetIpaddr(const char *ipaddr);
void websSetHost(const char *host);
void websSetDefaultDir(const char *dir);
void websSetDefaultPage(const char *page);
char *websGetDefaultDir(void);
char *websGetDefaultPage(void);
char *websGetHost(void);
char *websGetHostUrl(void);
char *websGetIpaddr(void);
char *websGetIpaddrUrl(void);
int websGetPort(void);

// ---- HTTPS --------------------------------------------------------------------
// The key set for new HTTPS connections; the kit owns it from here on.
void websSSLSetKeys(tlsKeys_t *keys);
int websSSLAccept(int sid, char *ipaddr, int port, int listenSid);
// Decodes what the connection received, then hands it to websReadEvent.
void websSSLReadEvent(webs_t wp);
int websSSLWrite(webs_t wp, const char *buf, int len);
void websSSLFree(webs_t wp);
void websSSLClose(void);
