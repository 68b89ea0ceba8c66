// The web server thread: set-up of accounts, handlers and listeners, the
// event loop with its recovery after a broken pipe, the home page and the
// CGI program runner.
#include "webs/webs_core.h"

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/netif.h"
#include "tls/tls.h"
#include "webs/um.h"
#include "webs/umui.h"
#include "webs/webs_upload.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

// Runs the web server thread from start to shutdown. GoaheadStart opens the allocator, installs
// the broken-pipe handler, calls initWebs and websSSLOpen, then repeats websLoopOnce until
// finished is non-zero and closes everything down again. The signal handler only raises
// WebsNeedHandleSig; the loop picks that flag up and lets WebsSIGPIPEPro end the requests in
// progress. CGI programs work through temporary files: websGetCgiCommName makes a name,
// websLaunchCgiProc starts the program and websCheckCgiProc asks whether it still runs.
std::atomic<int> WebsWorking{0};
// Set from a signal handler that may interrupt any thread and taken by the server loop, hence
// atomic.
std::atomic<int> WebsNeedHandleSig{0};
std::atomic<int> finished{0};
int webs_SSL_port = 443;
int sslListenSock = -1;
int websHttpPort = 8888;
WebsHooks gWebsHooks{};
HOOK_TABLE_REPORT(gWebsHooks);

namespace
{

const char rootWeb[] = "/etc_ro/web";
const char kCertFile[] = "/etc_ro/certSrv.pem";
const char kKeyFile[] = "/etc_ro/privkeySrv.pem";
constexpr int retries = 5;
// Counts up for each CGI file name, so that two names made by the same process differ.
std::atomic<int> gCgiSeq{0};
int gLeakFd = -1;

// For kit functions that take char * but are given literals or c_str(). The text stays read-only:
// writing through the result would be undefined behaviour.
char *S(const char *s)
{
    return const_cast<char *>(s);
}

// A stored login name or password, or the factory one when it is empty.
std::string OrDefault(const char *value, const char *factory, bool *defaulted)
{
    // Null counts as empty. The flag is only ever raised, not cleared, so one variable can collect
    // the outcome of several calls.
    if (value != nullptr && *value != '\0')
        return value;
    *defaulted = true;
    return factory;
}

bool AddUser(const std::string &name, const std::string &pass)
{
    if (umAddUser(S(name.c_str()), S(pass.c_str()), S("adm"), 0, 0) != 0) {
        zv_printf("WEBS: Unable to add user %s\n", name.c_str());
        return false;
    }
    zv_printf("WEBS: Add user %s success\n", name.c_str());
    return true;
}

// The group comes first because the users and the access limit refer to it by name. The first
// account gets a factory value for whatever is empty; the second is optional and is left out when
// it has no name.
void SetUpAccounts()
{
    umOpen();
    umAddGroup(S("adm"), PRIV_READ | PRIV_WRITE | PRIV_ADMIN, AM_DIGEST, 0, 0);
    // Without an account every page would be served without a login: an
    // empty name or password falls back to the factory one.
    auto factory = std::make_unique<CfgStructTg>();
    SetDefaultCfg(factory.get());
    bool defaulted = false;
    std::string admin = OrDefault(CfgGetLoginUserName(0), factory->LoginUser1, &defaulted);
    std::string pass = OrDefault(CfgGetAdminPassword(), factory->AdminPassword, &defaulted);
    // OrDefault returned copies, so pass keeps its value when the factory password is wiped here.
    std::memset(factory->AdminPassword, 0, sizeof factory->AdminPassword);
    if (defaulted)
        zv_printf("WEBS: empty administrator account or password, the factory one is used\n");
    AddUser(admin, pass);
    // Both accounts join the group "adm", so the group cannot tell them apart. websIsAdminLogin
    // compares the login with the name stored here.
    websSetAdminLogin(admin.c_str());
    umAddAccessLimit(S("/"), AM_DIGEST, 0, S("adm"));
    const char *user = CfgGetLoginUserName(1);
    const char *upass = CfgGetUserPassword();
    // A null password becomes an empty one. websSecurityHandler turns down a login with an empty
    // password, so such an account cannot log in until a password is set.
    if (user != nullptr && *user != '\0' && AddUser(user, upass ? upass : ""))
        umAddAccessLimit(S("/"), AM_DIGEST, 0, S("adm")); // refused as a duplicate
}

int aspTest(int, webs_t wp, int argc, char **argv)
{
    char *name = nullptr, *address = nullptr;
    if (ejArgs(argc, argv, "%s %s", &name, &address) < 2) {
        websError(wp, 400, "%s", "Insufficient args\n");
        return -1;
    }
    // The escaped copies belong to this function and are freed below. A null result prints as
    // empty text.
    char *n = websEscapeHtml(name), *a = websEscapeHtml(address);
    int r = websWrite(wp, "Name: %s, Address %s", n ? n : "", a ? a : "");
    bfree(B_L, n);
    bfree(B_L, a);
    return r;
}

void formTest(webs_t wp, char *, char *)
{
    char *n = websEscapeHtml(websGetVar(wp, "name", "Joe Smith"));
    char *a = websEscapeHtml(websGetVar(wp, "address", "1212 Milky Way Ave."));
    websHeader(wp);
    websWrite(wp, "<body><h2>Name: %s, Address: %s</h2>\n", n ? n : "", a ? a : "");
    websFooter(wp);
    websDone(wp, 200);
    bfree(B_L, n);
    bfree(B_L, a);
}

void EndRequest(webs_t wp)
{
    websDone(wp, 0);
}

} // namespace

int IsWebsWorking(void)
{
    return WebsWorking.load();
}

void defaultErrorHandler(int, const char *) {}

void defaultTraceHandler(int, const char *) {}

// Does as little as possible, because it runs in signal context: ending requests takes a lock and
// frees memory, which has to wait for websLoopOnce.
void WebsSigPipe(void)
{
    WebsNeedHandleSig = 1;
    static const char kLine[] = "WEBS: ###### SIGPIPE\n";
    zv_stdout_write(kLine, sizeof kLine - 1);
}

void websCoreRegisterProgram(void)
{
    // Static, because its address is handed to websCoreRegister and must stay valid after this
    // function returns.
    static const websCoreFns t = WEBS_CORE_FNS;
    websCoreRegister(&t);
}

int initWebs(void)
{
    socketOpen();
    SetUpAccounts();

    char ip[64] = "127.0.0.1";
    // An errno of 0 is replaced by ENODEV, so that a failure is not logged with the text for
    // success.
    if (host::netif_addr("eth0", ip, sizeof ip) != 0)
        zv_printf("ioctl in initwebs(): %s\n", strerror(errno ? errno : ENODEV));
    zv_printf("WEBS: eth0 address %s\n", ip);
    websSetIpaddr(ip);
    websSetDefaultDir(rootWeb);
    websSetHost(ip);
    websSetDefaultPage("default.asp");
    websSetPassword("");

    int cfgPort = CfgGetWebsPort();
    if (cfgPort == 0)
        cfgPort = 80;
    (void)cfgPort; // the redirects' and the firewall's port; HTTP listens below
    websOpenServer(websHttpPort, retries);

    // websUrlHandlerRequest walks the table in order and stops at the handler that answers, so the
    // login check has to stand first and the default handler last. An empty prefix matches every
    // path.
    websUrlHandlerDefine("", nullptr, 0, websSecurityHandler, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine("/goform", nullptr, 0, websFormHandler, 0);
    websUrlHandlerDefine("/cgi-bin", nullptr, 0, websCgiHandler, 0);
    websUrlHandlerDefine("", nullptr, 0, websDefaultHandler, WEBS_HANDLER_LAST);
    websAspDefine("aspTest", aspTest);
    websFormDefine("formTest", formTest);
    formDefineUserMgmt();
    websUrlHandlerDefine("/", nullptr, 0, websHomePageHandler, 0);
    return 0;
}

namespace
{

// The trace hook is empty: this one reason reaches the log.
int HttpsFailed(const char *why)
{
    zv_printf("WEBS: HTTPS could not start: %s%s\n", why,
              CfgGetWebsType() == 3 ? " (the server is in HTTPS-only mode: HTTP requests are sent to it)"
                                    : "");
    return -1;
}

} // namespace

// Returns 0 when listening and -1 otherwise, with the reason logged by HttpsFailed. The socket
// number is reset first, so an early failure leaves -1 and not the number of an earlier listener.
int websSSLOpen(void)
{
    sslListenSock = -1;
    if (tlsOpen() < 0)
        return HttpsFailed("the TLS library did not open");
    tlsKeys_t *keys = nullptr;
    if (tlsNewKeys(&keys) < 0) {
        trace(0, "Failed to allocate keys in websSSLOpen\n");
        return HttpsFailed("no memory for the keys");
    }
    if (tlsLoadRsaKeys(keys, kCertFile, kKeyFile, nullptr, nullptr) < 0) {
        trace(0, "Failed to read certificate %s in websSSLOpen\n", kCertFile);
        trace(0, "SSL support is disabled\n");
        // Until websSSLSetKeys is called the keys belong to this function, so a failed load has to
        // free them here. After that call they are no longer freed here, even when the port cannot
        // be opened.
        tlsDeleteKeys(keys);
        std::string why = std::string("no usable certificate and key in ") + kCertFile + " and " + kKeyFile;
        return HttpsFailed(why.c_str());
    }
    websSSLSetKeys(keys);
    webs_SSL_port = CfgGetHTTPSPort();
    if (webs_SSL_port == 0)
        webs_SSL_port = 443;
    sslListenSock = socketOpenConnection(nullptr, webs_SSL_port, websSSLAccept, SOCKET_TLS);
    if (sslListenSock < 0) {
        trace(0, "SSL: Unable to open SSL socket on port %d.\n", webs_SSL_port);
        std::string why = "port " + std::to_string(webs_SSL_port) + " cannot be opened";
        return HttpsFailed(why.c_str());
    }
    trace(0, "webs: Listening for HTTPS requests at port %d\n", webs_SSL_port);
    return 0;
}

// Ends the requests that are receiving a body or being processed; those still at the request line
// or in the headers are left alone. The flag does not say which connection broke, so every entry
// of the list is looked at.
int WebsSIGPIPEPro(void)
{
    if (webs == nullptr || websMax == 0)
        return 0;
    taskLock();
    for (int i = websMax - 1; i >= 0; i--) {
        // Ending a request can shrink or drop the list, so both are read again on each turn. If
        // websMax falls from 3 to 1 after entry 2 has ended, entry 1 is skipped because 1 >= 1.
        // Going downwards keeps the lower indexes valid.
        if (webs == nullptr || i >= websMax)
            continue; // the list went with its last request
        webs_t wp = webs[i];
        if (wp == nullptr)
            continue;
        switch (wp->state) {
        case WEBS_BEGIN:
            break;
        case WEBS_HEADER:
            zv_printf("WEBS: ================= WEBS_HEADER\n");
            break;
        case WEBS_POST:
            zv_printf("WEBS: ================= WEBS_POST\n");
            EndRequest(wp);
            break;
        case WEBS_POST_CLEN:
            zv_printf("WEBS: ================= WEBS_POST_CLEN\n");
            EndRequest(wp);
            break;
        case WEBS_PROCESSING:
            if (wp->flags == WEBS_AUTH_BASIC || wp->flags == WEBS_AUTH_DIGEST)
                zv_printf("WEBS: ================= wp is 0x%x\n", static_cast<unsigned>(wp->wid));
            else
                zv_printf("WEBS: ================= WEBS_PROCESSING, flags 0x%x\n",
                          static_cast<unsigned>(wp->flags));
            EndRequest(wp);
            break;
        default:
            zv_printf("WEBS: ================= Bad state 0x%x\n", static_cast<unsigned>(wp->state));
            break;
        }
    }
    taskUnlock();
    return 0;
}

void websLoopOnce(int timeoutMs)
{
    // Data already buffered is handled at once; only without it does the call wait, for up to
    // timeoutMs.
    if (socketReady(-1) || socketSelect(-1, timeoutMs)) {
        socketProcess(-1);
        // Exchange reads and clears in one step, so a signal arriving just afterwards raises the
        // flag anew and is seen on a later turn. Separate read and clear steps could lose it.
        if (WebsNeedHandleSig.exchange(0) != 0)
            WebsSIGPIPEPro();
    }
    // These run on every turn, with or without socket activity, so uploads, finished CGI programs
    // and timers do not depend on new requests coming in.
    websUploadSweep();
    websCgiCleanup();
    emfSchedProcess();
}

// The order matters at both ends: bopen precedes the kit's allocations, and memLeaks reads the
// allocator's statistics before bclose shuts it. Returns -1 when initWebs fails, 0 after a regular
// stop.
int GoaheadStart(void)
{
    OSS_SetThreadName("WebServer");
    bopen(nullptr, 60 * 1024, B_USE_MALLOC);
    // Dispositions belong to the process: from here a broken pipe in any
    // thread reaches the program's handler, which sets WebsNeedHandleSig.
    if (gWebsHooks.sig_handler != nullptr) {
        // The structure starts uninitialised, so handler, mask and flags are all set before
        // sigaction reads it. Without SA_RESTART in the flags, a blocking call hit by the signal
        // may return EINTR.
        struct sigaction act {
        };
        act.sa_handler = gWebsHooks.sig_handler;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        sigaction(SIGPIPE, &act, nullptr);
    }
    errorSetHandler(defaultErrorHandler);
    traceSetHandler(defaultTraceHandler);
    websCoreRegisterProgram();
    if (initWebs() < 0)
        return -1;
    // The result is ignored on purpose of keeping HTTP up: a missing certificate or a busy HTTPS
    // port does not stop the server.
    websSSLOpen();
    zv_printf("\n\nwebsSSLOpen()....\n");
    WebsWorking = 1;
    // A stop request is noticed between turns, so an idle server may take about 260 ms to react.
    while (finished.load() == 0)
        websLoopOnce(260);
    websSSLClose();
    sslListenSock = -1;
    umClose();
    websCloseServer();
    socketClose();
    WebsWorking = 0;
    memLeaks();
    bclose();
    return 0;
}

// Returning 1 tells websUrlHandlerRequest that the request was answered; 0 passes it on to the
// next handler.
int websHomePageHandler(webs_t wp, char *, char *, int, char *url, char *, char *)
{
    if (url == nullptr || *url == '\0' || strcmp(url, "/") == 0) {
        websRedirect(wp, "index.htm");
        return 1;
    }
    return 0;
}

char *websGetCgiCommName(void)
{
    char *name = nullptr;
    // With process 812 the first names are "/tmp/cgi812-0" and "/tmp/cgi812-1". The text is
    // allocated by fmtAlloc and passes to the caller.
    fmtAlloc(&name, 0, "/tmp/cgi%d-%d", static_cast<int>(getpid()), gCgiSeq++);
    return name;
}

// Returns the child's process id, or -1 when a file cannot be opened or the program cannot be
// started. O_CREAT on the input gives a request without a body an empty file instead of an error.
int websLaunchCgiProc(char *cgiPath, char **argp, char **envp, char *stdIn, char *stdOut)
{
    // Bodies and answers may carry secrets: files of this user only.
    int in = open(stdIn, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    int out = open(stdOut, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int pid = -1;
    if (in >= 0 && out >= 0) {
        // Only the child's standard input and output are redirected.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // dup2 clears close-on-exec on the copies 0 and 1, while the original descriptors carry
        // O_CLOEXEC and vanish in the new program.
        posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        pid_t child = -1;
        if (posix_spawn(&child, cgiPath, &fa, nullptr, argp, envp) == 0) {
            pid = static_cast<int>(child);
        } else {
            // The message starts with its own header and blank line, like a program's answer, so
            // the output file can be read as one.
            static const char kFail[] = "content-type: text/html\n\nExecution of cgi process failed";
            ssize_t w = write(out, kFail, sizeof kFail - 1);
            (void)w;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return pid;
}

int websCheckCgiProc(int handle)
{
    int status = 0;
    // With WNOHANG, 0 means the child is still running. Its process id (ended, and now reaped) or
    // -1 (no such child) both give 0 here, so polling stops in either case.
    return waitpid(handle, &status, WNOHANG) == 0 ? 1 : 0;
}

void printMemStats(int handle, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0 && handle >= 0) {
        // vsnprintf returns the length the full text would have had. For 300 characters the buffer
        // holds 255 and a terminator, so 255 bytes are written rather than 300.
        ssize_t w =
            write(handle, buf, static_cast<size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
        (void)w;
    }
}

void memLeaks(void)
{
    char buf[512];
    gLeakFd = open(wkPath("/leak.txt", buf, sizeof buf), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    if (gLeakFd < 0)
        return;
    // bstats calls printMemStats for its lines and passes this descriptor along as the handle.
    bstats(gLeakFd, printMemStats);
    close(gLeakFd);
    gLeakFd = -1;
}
