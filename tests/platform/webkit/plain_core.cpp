// Plain versions of the functions the web core gives the kit, just enough
// to serve a folder: they live only in the kit's test program (and its
// benchmark), never in the program.
#include "plain_core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace
{

std::atomic<int> gCommSeq{0};
std::string gTmpDir = "/tmp";

void appendQuery(webs_t wp, const char *text, int len)
{
    size_t old = wp->query ? strlen(wp->query) : 0;
    bool sep = old > 0 && !(wp->flags & WEBS_POST_DATA);
    auto *q =
        static_cast<char *>(brealloc(B_L, wp->query, old + (sep ? 1 : 0) + static_cast<size_t>(len) + 1));
    if (q == nullptr)
        return;
    if (old == 0)
        q[0] = '\0';
    if (sep)
        q[old++] = '&';
    memcpy(q + old, text, static_cast<size_t>(len));
    q[old + static_cast<size_t>(len)] = '\0';
    wp->query = q;
}

void writeCgiStdin(webs_t wp, const char *text, int len)
{
    if (wp->cgiStdin == nullptr)
        wp->cgiStdin = websCoreGet()->cgiCommName();
    char buf[512];
    int fd = open(wkPath(wp->cgiStdin, buf, sizeof buf), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t w = write(fd, text, static_cast<size_t>(len));
    (void)w;
    close(fd);
}

} // namespace

void plainCoreSetTmpDir(const char *dir)
{
    gTmpDir = dir;
}

// The kit reaches these only through its table, so they keep out of the
// global names (the program's web core defines those).
namespace plain
{

int websUrlHandlerRequest(webs_t wp);
void websDefaultWriteEvent(webs_t wp);

void websReadEvent(webs_t wp)
{
    websSetTimeMark(wp);
    char *text = nullptr;
    int nbytes = 0;
    for (;;) {
        bfree(B_L, text);
        text = nullptr;
        int r = websGetInput(wp, &text, &nbytes);
        if (r == 0)
            continue;
        if (r < 0)
            break; // wp may be gone
        if (wp->state == WEBS_BEGIN) {
            if (websParseFirst(wp, text) < 0)
                break;
            wp->state = WEBS_HEADER;
            wp->posted_len = 0;
            wp->FindBoundaryFlag = 0;
            wp->UploadCtlPtr = nullptr;
        } else if (wp->state == WEBS_HEADER) {
            if (ringqLen(&wp->header) > 0)
                ringqPutStr(&wp->header, "\n");
            ringqPutStr(&wp->header, text);
        } else if (wp->state == WEBS_POST) {
            if (wp->flags & WEBS_CGI_REQUEST) {
                writeCgiStdin(wp, text, nbytes);
                writeCgiStdin(wp, "\n", 1);
            } else {
                appendQuery(wp, text, nbytes);
            }
            wp->flags |= WEBS_POST_DATA;
            break;
        } else if (wp->state == WEBS_POST_CLEN) {
            if (wp->flags & WEBS_CGI_REQUEST) {
                writeCgiStdin(wp, text, nbytes);
            } else {
                appendQuery(wp, text, nbytes);
            }
            wp->flags |= WEBS_POST_DATA;
            wp->clen -= nbytes;
            if (wp->clen > 0)
                continue;
            plain::websUrlHandlerRequest(wp);
            break;
        } else {
            websError(wp, 404, "%s", "Bad state");
            break;
        }
    }
    bfree(B_L, text);
}

void websSetEnv(webs_t wp)
{
    websSetVar(wp, "QUERY_STRING", wp->query);
    websSetVar(wp, "GATEWAY_INTERFACE", "CGI/1.1");
    websSetVar(wp, "REMOTE_ADDR", wp->ipaddr);
    websSetVar(wp, "PATH_INFO", wp->path);
    char port[16];
    snprintf(port, sizeof port, "%d", wp->port);
    websSetVar(wp, "SERVER_PORT", port);
    std::string q = wp->query ? wp->query : "";
    size_t start = 0;
    while (start < q.size()) {
        size_t end = q.find('&', start);
        std::string part = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = part.find('=');
        std::string name = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
        std::string dn(name.size() + 1, '\0'), dv(value.size() + 1, '\0');
        if (websDecodeUrl(dn.data(), name.c_str(), static_cast<int>(name.size())) > 0 &&
            websDecodeUrl(dv.data(), value.c_str(), static_cast<int>(value.size())) >= 0) {
            websSetVar(wp, dn.c_str(), dv.c_str());
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void websResponse(webs_t wp, int code, const char *msg, const char *redirect)
{
    wp->flags &= ~WEBS_KEEP_ALIVE;
    if (!(wp->flags & WEBS_HEADER_DONE)) {
        wp->flags |= WEBS_HEADER_DONE;
        websWrite(wp, "HTTP/1.1 %d %s\r\nServer: kit-test\r\nContent-Type: text/html\r\n", code,
                  websErrorMsg(code));
        if (redirect)
            websWrite(wp, "Location: %s\r\n", redirect);
        websWrite(wp, "%s", "\r\n");
    }
    if (!(wp->flags & WEBS_HEAD_REQUEST) && msg && *msg)
        websWrite(wp, "%s\r\n", msg);
    websDone(wp, code);
}

void websHeader(webs_t wp)
{
    websWrite(wp, "%s", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>\n");
}

int websPageOpen(webs_t wp, char *lpath, char *, int mode, int)
{
    char buf[512];
    wp->docfd = open(wkPath(lpath, buf, sizeof buf), mode | O_CLOEXEC);
    return wp->docfd;
}

int websUrlHandlerRequest(webs_t wp)
{
    websStopReading(wp);
    wp->state = WEBS_PROCESSING;
    websStats.handlerHits++;
    websSetRequestLpath(wp);
    bool envSet = false;
    for (int i = 0; i < websUrlHandlerMax; i++) {
        websUrlHandlerType *h = &websUrlHandler[i];
        if (h->len > 0 && strncmp(wp->path, h->urlPrefix, static_cast<size_t>(h->len)) != 0)
            continue;
        if (!envSet) {
            plain::websSetEnv(wp);
            envSet = true;
        }
        if (h->handler(wp, h->urlPrefix, h->webDir, h->arg, wp->url, wp->path, wp->query))
            return 1;
    }
    websError(wp, 200, "%s", "No handler for this URL");
    return 0;
}

int websSecurityHandler(webs_t, char *, char *, int, char *, char *, char *)
{
    return 0;
}

int websDefaultHandler(webs_t wp, char *, char *, int, char *, char *path, char *)
{
    if (websValidateUrl(wp, path) < 0) {
        websError(wp, 500, "%s", "Invalid URL");
        return 1;
    }
    char *lpath = websGetRequestLpath(wp);
    // One open and one look at what it opened.
    if (plain::websPageOpen(wp, lpath, wp->path, O_RDONLY, 0) < 0) {
        websError(wp, 404, "%s", "Cannot open URL");
        return 1;
    }
    struct stat st {
    };
    if (fstat(wp->docfd, &st) < 0) {
        websError(wp, 400, "%s", "Cannot stat page for URL");
        return 1;
    }
    if (S_ISDIR(st.st_mode)) {
        websPageClose(wp);
        std::string to =
            std::string(wp->path) + (wp->path[strlen(wp->path) - 1] == '/' ? "" : "/") + websGetDefaultPage();
        websRedirect(wp, to.c_str());
        return 1;
    }
    websStatType sb{static_cast<unsigned long>(st.st_size), st.st_mtime, 0};
    bool asp = (wp->flags & WEBS_ASP) != 0;
    if (asp)
        wp->flags &= ~WEBS_KEEP_ALIVE; // no length: the close ends the page
    char *date = websGetDateString(nullptr);
    websWrite(wp, "HTTP/1.0 200 OK\r\nDate: %s\r\nServer: kit-test\r\n", date ? date : "");
    bfree(B_L, date);
    if (!asp) {
        websWrite(wp, "Content-length: %lu\r\n", sb.size);
        websSetRequestBytes(wp, static_cast<long>(sb.size));
    }
    char type[64];
    websWrite(wp, "Content-type: %s\r\n", websUrlType(wp->path, type, sizeof type));
    if (wp->flags & WEBS_KEEP_ALIVE)
        websWrite(wp, "%s", "Connection: keep-alive\r\n");
    websWrite(wp, "%s", "\r\n");
    if (wp->flags & WEBS_HEAD_REQUEST) {
        websDone(wp, 200);
    } else if (asp) {
        if (websAspRequest(wp, lpath) == 0)
            websDone(wp, 200);
    } else {
        websSetRequestSocketHandler(wp, SOCKET_WRITABLE, plain::websDefaultWriteEvent);
    }
    return 1;
}

void websDefaultWriteEvent(webs_t wp)
{
    websSetTimeMark(wp);
    char buf[4096];
    for (;;) {
        if (wp->written >= wp->numbytes) {
            websDone(wp, 200);
            return;
        }
        int len = websPageReadData(wp, buf, sizeof buf);
        if (len <= 0) {
            websDone(wp, 200);
            return;
        }
        int w = websWriteDataNonBlock(wp, buf, len);
        if (w < 0) {
            wp->flags &= ~WEBS_KEEP_ALIVE;
            websDone(wp, 200);
            return;
        }
        wp->written += w;
        if (w < len) {
            websPageSeek(wp, -(len - w));
            return; // next writable event
        }
    }
}

int socketGetInput(int sid, char *buf, int toRead, int *errCode)
{
    socket_t *sp = socketPtr(sid);
    *errCode = 0;
    if (sp == nullptr || (sp->flags & SOCKET_EOF))
        return 0;
    ssize_t n = recv(sp->sock, buf, static_cast<size_t>(toRead), MSG_DONTWAIT);
    if (n < 0) {
        *errCode = errno;
        if (errno == ECONNRESET || errno == EPIPE) {
            sp->flags |= SOCKET_CONNRESET;
            return 0;
        }
        return -1;
    }
    return static_cast<int>(n);
}

int socketReady(int sid)
{
    int lo = sid < 0 ? 0 : sid, hi = sid < 0 ? socketMax - 1 : sid;
    for (int i = lo; i <= hi; i++) {
        socket_t *sp = socketPtr(i);
        if (sp == nullptr)
            continue;
        if (sp->flags & SOCKET_CONNRESET) {
            // The connection record goes with it.
            if (sp->handler_data != nullptr && !(sp->flags & SOCKET_LISTENING)) {
                auto wp = static_cast<webs_t>(sp->handler_data);
                if (wp->sid == i)
                    websFree(wp);
            }
            socketCloseConnection(i);
            return 0;
        }
        if (sp->currentEvents & sp->interestEvents)
            return 1;
        if ((sp->handlerMask & SOCKET_READABLE) && ringqLen(&sp->inBuf) > 0)
            return 1;
    }
    return 0;
}

int socketSelect(int sid, int timeout)
{
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    int maxFd = -1;
    int lo = sid < 0 ? 0 : sid, hi = sid < 0 ? socketMax - 1 : sid;
    for (int i = lo; i <= hi; i++) {
        socket_t *sp = socketPtr(i);
        if (sp == nullptr || sp->sock < 0 || sp->sock >= FD_SETSIZE)
            continue;
        if (sp->interestEvents & SOCKET_READABLE) {
            FD_SET(sp->sock, &rd);
            if (ringqLen(&sp->inBuf) > 0)
                timeout = 0;
        }
        if (sp->interestEvents & SOCKET_WRITABLE)
            FD_SET(sp->sock, &wr);
        FD_SET(sp->sock, &ex);
        if (sp->sock > maxFd)
            maxFd = sp->sock;
    }
    if (maxFd < 0) {
        usleep(static_cast<useconds_t>(timeout) * 1000);
        return 0;
    }
    timeval tv{timeout / 1000, (timeout % 1000) * 1000};
    int n = select(maxFd + 1, &rd, &wr, &ex, &tv);
    if (n <= 0)
        return 0;
    int events = 0;
    for (int i = lo; i <= hi; i++) {
        socket_t *sp = socketPtr(i);
        if (sp == nullptr || sp->sock < 0 || sp->sock >= FD_SETSIZE)
            continue;
        int ev = 0;
        if (FD_ISSET(sp->sock, &rd))
            ev |= SOCKET_READABLE;
        if (FD_ISSET(sp->sock, &wr))
            ev |= SOCKET_WRITABLE;
        if (FD_ISSET(sp->sock, &ex))
            ev |= SOCKET_EXCEPTION;
        sp->currentEvents = ev;
        if (ev)
            events++;
    }
    return events;
}

int hFree(void ***map, int handle)
{
    if (map == nullptr || *map == nullptr)
        return 0;
    long *mp = reinterpret_cast<long *>(*map) - H_OFFSET;
    if (handle < 0 || handle >= mp[H_LEN])
        return 0;
    if ((*map)[handle] != nullptr) {
        (*map)[handle] = nullptr;
        mp[H_USED]--;
    }
    int max = 0;
    for (int i = 0; i < mp[H_LEN]; i++) {
        if ((*map)[i] != nullptr)
            max = i + 1;
    }
    if (mp[H_USED] == 0) {
        bfree(B_L, mp);
        *map = nullptr;
    }
    return max;
}

void symClose(sym_fd_t sd)
{
    if (sd < 0 || sd >= symTableCount())
        return;
    symFreeTable(sd);
}

char *websGetCgiCommName(void)
{
    char *name = nullptr;
    fmtAlloc(&name, 0, "%s/cgi%d-%d", gTmpDir.c_str(), static_cast<int>(getpid()), gCommSeq++);
    return name;
}

int websLaunchCgiProc(char *cgiPath, char **argp, char **envp, char *stdIn, char *stdOut)
{
    int in = open(stdIn, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    int out = open(stdOut, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        execve(cgiPath, argp, envp);
        static const char kFail[] = "content-type: text/html\n\nExecution of cgi process failed";
        ssize_t w = write(1, kFail, sizeof kFail - 1);
        (void)w;
        _exit(0);
    }
    close(in);
    close(out);
    return pid > 0 ? static_cast<int>(pid) : -1;
}

int websCheckCgiProc(int handle)
{
    int status = 0;
    pid_t r = waitpid(handle, &status, WNOHANG);
    return r == 0 ? 1 : 0;
}

} // namespace plain

void plainCoreRegister(void)
{
    static const websCoreFns fns = {plain::websReadEvent,
                                    plain::websSetEnv,
                                    plain::websResponse,
                                    plain::websHeader,
                                    plain::websPageOpen,
                                    plain::websUrlHandlerRequest,
                                    plain::websDefaultWriteEvent,
                                    plain::socketGetInput,
                                    plain::socketReady,
                                    plain::socketSelect,
                                    plain::hFree,
                                    plain::symClose,
                                    plain::websGetCgiCommName,
                                    plain::websLaunchCgiProc,
                                    plain::websCheckCgiProc};
    websCoreRegister(&fns);
    signal(SIGPIPE, SIG_IGN);
}

void plainHeader(webs_t wp)
{
    plain::websHeader(wp);
}

int plainSecurityHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                         char *query)
{
    return plain::websSecurityHandler(wp, urlPrefix, webDir, arg, url, path, query);
}

int plainDefaultHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path, char *query)
{
    return plain::websDefaultHandler(wp, urlPrefix, webDir, arg, url, path, query);
}

void plainCoreLoopOnce(int timeoutMs)
{
    if (plain::socketReady(-1) || plain::socketSelect(-1, timeoutMs))
        socketProcess(-1);
    websCgiCleanup();
    emfSchedProcess();
}
