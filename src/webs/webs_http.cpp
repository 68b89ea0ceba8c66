// The program's versions of the kit's request reader, request variables,
// response heads and page open, and of its socket-layer input, readiness
// and wait.
#include "webs/webs_core.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "webs/webs_post.h"
#include "webs/webs_upload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace
{

const char kServer[] = "CorVane";
const char kVersion[] = "2.1.8";
char websRealm[64] = "IP Phone";

// The CGI standard-input file of the request being read, open for the event.
struct CgiIn {
    int fd = -1;
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void write(webs_t wp, const char *data, int len)
    {
        if (fd < 0) {
            if (wp->cgiStdin == nullptr)
                wp->cgiStdin = websGetCgiCommName();
            char buf[512];
            if (wp->cgiStdin == nullptr)
                return;
            // The body may carry secrets: this user's file only.
            fd = open(wkPath(wp->cgiStdin, buf, sizeof buf), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
        }
        while (len > 0) {
            ssize_t w = ::write(fd, data, static_cast<size_t>(len));
            if (w <= 0)
                return;
            data += w;
            len -= static_cast<int>(w);
        }
    }
};

bool IsRawUrl(const char *url)
{
    return strcmp(url, "/zv_web/contact_upload") == 0 || strcmp(url, "/contacts_preview.htm") == 0 ||
           strcmp(url, "/zv_web/screen_photo_upload") == 0;
}

// Appends text to the query; "&" first when sep. False when memory runs out.
bool AppendQuery(webs_t wp, bool sep, const char *text, int len)
{
    size_t old = wp->query ? strlen(wp->query) : 0;
    auto *q =
        static_cast<char *>(brealloc(B_L, wp->query, old + (sep ? 1 : 0) + static_cast<size_t>(len) + 1));
    if (q == nullptr)
        return false;
    if (wp->query == nullptr)
        q[0] = '\0';
    if (sep)
        q[old++] = '&';
    memcpy(q + old, text, static_cast<size_t>(len));
    q[old + static_cast<size_t>(len)] = '\0';
    wp->query = q;
    return true;
}

// Raw body bytes at posted_len, any values; one byte more for the hooks
// that read the body as text. The first piece makes room for the whole
// body (its length is known and within its limit, clen counting what is
// still to come): a copy of all so far at each piece made a 2 MB body slow.
bool AppendRaw(webs_t wp, const char *data, int len)
{
    if (wp->posted_len == 0 || wp->query == nullptr || len > wp->clen) {
        const size_t room =
            static_cast<size_t>(wp->posted_len) + static_cast<size_t>(len > wp->clen ? len : wp->clen) + 1;
        auto *q = static_cast<char *>(brealloc(B_L, wp->query, room));
        if (q == nullptr)
            return false;
        wp->query = q;
    }
    memcpy(wp->query + wp->posted_len, data, static_cast<size_t>(len));
    wp->query[wp->posted_len + len] = '\0';
    wp->posted_len += len;
    return true;
}

// The one firmware upload in flight holds UploadCtlDataPtr (and, once
// gUploadHeld, the download buffer).
bool gUploadHeld = false;

void FreeUpload(webs_t wp)
{
    if (wp->UploadCtlPtr != nullptr) {
        ReleaseUploadRecord(static_cast<ZVUploadStruct *>(wp->UploadCtlPtr));
        wp->UploadCtlPtr = nullptr;
    }
}

// One piece of the streamed firmware upload.
void UploadPiece(webs_t wp, const char *text, int nbytes)
{
    if (wp->FindBoundaryFlag == 0 && wp->posted_len <= 4095) {
        // One upload at a time: the boundary line is one for all.
        if (wp->UploadCtlPtr == nullptr && UploadCtlDataPtr == nullptr)
            wp->UploadCtlPtr = GetQueryDataBoundary(websGetVar(wp, "CONTENT_TYPE", ""));
        if (wp->UploadCtlPtr != nullptr && AllocImgBuf() != nullptr) {
            wp->FindBoundaryFlag = 1;
            gUploadHeld = true;
            ImageFileLen = 0; // whatever an earlier upload left
        }
    }
    if (wp->FindBoundaryFlag == 0 && wp->posted_len > 4095)
        FreeUpload(wp); // never held the buffer
    if (wp->UploadCtlPtr != nullptr && wp->FindBoundaryFlag == 1) {
        auto *up = static_cast<ZVUploadStruct *>(wp->UploadCtlPtr);
        if (ProcessWebUpgradePost(up, const_cast<char *>(text), boundary, nbytes) < 0) {
            FreeUpload(wp);
            wp->FindBoundaryFlag = -1; // refused: the rest is only counted
            gUploadHeld = false;
            FreeImgBuf();
        }
    }
    wp->posted_len += nbytes;
}

// The body of known length is complete: the POST hook, then the answer. A
// body on another method is read and dropped: only a POST saves.
void BodyDone(webs_t wp)
{
    if (!(wp->flags & WEBS_POST_REQUEST)) {
        wp->posted_len = 0;
        websUrlHandlerRequest(wp);
        return;
    }
    char *ctype = websGetVar(wp, "CONTENT_TYPE", "");
    int clen = atoi(websGetVar(wp, "CONTENT_LENGTH", "0"));
    wp->posted_len = 0;
    WebUploadHeld = wp->FindBoundaryFlag == 1 ? 1 : 0;
    wp->FindBoundaryFlag = 0;
    gUploadHeld = false; // the buffer now waits for the GET hook's verdict
    FreeUpload(wp);
    char *query = wp->query ? wp->query : const_cast<char *>("");
    if (!websIsAdminLogin(wp) && ZVwebsPostSetsAdminLogin(wp->url, ctype, query, clen)) {
        zv_printf("WEBS: user %s from %s may not change the administrator login\n", wp->userName, wp->ipaddr);
        websPlainAnswer(wp, 403, "Forbidden");
        return;
    }
    int r = ZVwebsPostHook(&wp->url, ctype, query, &wp->lpath, clen);
    if (r == 0) {
        websPlainAnswer(wp, 200, "ok");
    } else if (r < 0) {
        websPlainAnswer(wp, 400, "Request refused");
    } else {
        if (r == ZV_POST_REFUSED_PAGE)
            wp->answerCode = 400; // the page tells why
        websUrlHandlerRequest(wp);
    }
}

// Both gates, once, when the head of a request with a body is complete:
// nothing of the body is kept or acted on before. False when answered.
bool BodyGate(webs_t wp)
{
    if (wp->flags & WEBS_ADMITTED)
        return true;
    if (!websAdmitRequest(wp))
        return false;
    wp->flags |= WEBS_ADMITTED;
    int limit = websBodyLimit(wp);
    if (limit > 0 && wp->clen > limit) {
        wp->flags &= ~WEBS_KEEP_ALIVE;
        websError(wp, 413, "%s", "Request body too large");
        return false;
    }
    if ((wp->flags & WEBS_EXPECT_100) && strcmp(wp->protoVersion ? wp->protoVersion : "", "1.1") == 0) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        websWriteBlock(wp, kContinue, sizeof kContinue - 1);
        socketFlush(wp->sid);
    }
    return true;
}

// State 8: one piece of a body of known length. False ends the event.
bool ClenPiece(webs_t wp, CgiIn &cgi, const char *text, int nbytes)
{
    if (!BodyGate(wp))
        return false;
    bool ok = true;
    if (!(wp->flags & WEBS_POST_REQUEST)) {
        // counted, never kept
    } else if (wp->flags & WEBS_CGI_REQUEST) {
        cgi.write(wp, text, nbytes);
    } else if (wp->query == nullptr) {
        zv_printf("POST: wp->query is NULL, malloc it\n");
        ok = IsRawUrl(wp->url) ? AppendRaw(wp, text, nbytes) : AppendQuery(wp, false, text, nbytes);
    } else if (wp->query[0] != '\0' && !(wp->flags & WEBS_POST_DATA)) {
        zv_printf("Goahead Post CLEN,this should not be printed!!!\n");
        ok = AppendQuery(wp, true, text, nbytes);
    } else if (IsRawUrl(wp->url)) {
        ok = AppendRaw(wp, text, nbytes);
    } else if (strcmp(wp->url, "/upgrade_upload") == 0) {
        UploadPiece(wp, text, nbytes);
    } else {
        ok = AppendQuery(wp, false, text, nbytes);
    }
    if (!ok) {
        wp->flags &= ~WEBS_KEEP_ALIVE;
        FreeUpload(wp);
        websError(wp, 500, "%s", "Out of memory");
        return false;
    }
    wp->flags |= WEBS_POST_DATA;
    wp->clen -= nbytes;
    if (wp->clen > 0)
        return nbytes > 0;
    cgi.close();
    BodyDone(wp);
    return false;
}

// State 4: one line of a body that ends with the connection. False when
// the request has been answered.
bool PostLine(webs_t wp, CgiIn &cgi, const char *text, int nbytes)
{
    if (wp->flags & WEBS_CGI_REQUEST) {
        cgi.write(wp, text, nbytes);
        cgi.write(wp, "\n", 1);
        wp->flags |= WEBS_POST_DATA;
        return true;
    }
    size_t old = wp->query ? strlen(wp->query) : 0;
    if (old + static_cast<size_t>(nbytes) + 1 > WEBS_FORM_BODY_MAX) {
        wp->flags &= ~WEBS_KEEP_ALIVE;
        websError(wp, 413, "%s", "Request body too large");
        return false;
    }
    bool sep = old > 0 && !(wp->flags & WEBS_POST_DATA);
    if (!AppendQuery(wp, sep, text, nbytes)) {
        wp->flags &= ~WEBS_KEEP_ALIVE;
        websError(wp, 500, "%s", "Out of memory");
        return false;
    }
    wp->flags |= WEBS_POST_DATA;
    return true;
}

} // namespace

void websUploadSweep(void)
{
    ZVUploadStruct *up = UploadCtlDataPtr;
    if (up == nullptr)
        return;
    for (int i = 0; i < websMax; i++) {
        if (webs[i] != nullptr && webs[i]->UploadCtlPtr == up)
            return;
    }
    ReleaseUploadRecord(up);
    if (gUploadHeld) {
        gUploadHeld = false;
        InitUpdateData();
        FreeImgBuf();
    }
}

int websBodyLimit(webs_t wp)
{
    const char *url = wp->url ? wp->url : "";
    if (strcmp(url, "/upgrade_upload") == 0 || (wp->flags & WEBS_CGI_REQUEST))
        return 0;
    const char *ctype = websGetVar(wp, "CONTENT_TYPE", "");
    if (IsRawUrl(url) || strcmp(url, "/zv_web/contact_post") == 0 ||
        strncmp(ctype, "multipart/form-data", 19) == 0)
        return WEBS_UPLOAD_BODY_MAX;
    return WEBS_FORM_BODY_MAX;
}

void websReadEvent(webs_t wp)
{
    websSetTimeMark(wp);
    CgiIn cgi;
    char *text = nullptr;
    int nbytes = 0;
    for (bool more = true; more;) {
        bfree(B_L, text);
        text = nullptr;
        int r = websGetInput(wp, &text, &nbytes);
        if (r < 0)
            break; // the request may be gone
        if (r == 0) {
            // The head just ended: a body waits for the gates (and a client
            // that asked for it, for the 100).
            if (wp->state == WEBS_POST_CLEN && !BodyGate(wp))
                break;
            continue;
        }
        switch (wp->state) {
        case WEBS_BEGIN:
            if (websParseFirst(wp, text) < 0) {
                more = false;
                break;
            }
            wp->state = WEBS_HEADER;
            wp->posted_len = 0;
            wp->FindBoundaryFlag = 0;
            wp->UploadCtlPtr = nullptr;
            break;
        case WEBS_HEADER:
            if (ringqLen(&wp->header) > 0)
                ringqPutStr(&wp->header, "\n");
            ringqPutStr(&wp->header, text);
            break;
        case WEBS_POST:
            // Every line already here, not one a turn: a body of many short
            // lines would keep its request long after the client left.
            more = PostLine(wp, cgi, text, nbytes);
            break;
        case WEBS_POST_CLEN:
            more = ClenPiece(wp, cgi, text, nbytes);
            break;
        default:
            websError(wp, 404, "%s", "Bad state");
            more = false;
            break;
        }
    }
    cgi.close();
    bfree(B_L, text);
}

void websSetEnv(webs_t wp)
{
    websSetVar(wp, "QUERY_STRING", wp->query);
    websSetVar(wp, "GATEWAY_INTERFACE", "CGI/1.1");
    websSetVar(wp, "SERVER_HOST", websGetHost());
    websSetVar(wp, "SERVER_NAME", websGetHost());
    websSetVar(wp, "SERVER_URL", websGetHostUrl());
    websSetVar(wp, "REMOTE_HOST", wp->ipaddr);
    websSetVar(wp, "REMOTE_ADDR", wp->ipaddr);
    websSetVar(wp, "PATH_INFO", wp->path);
    char num[16];
    snprintf(num, sizeof num, "%d", websGetPort());
    websSetVar(wp, "SERVER_PORT", num);
    websSetVar(wp, "SERVER_ADDR", websGetIpaddr());
    char soft[32];
    snprintf(soft, sizeof soft, "%s/%s", kServer, kVersion);
    websSetVar(wp, "SERVER_SOFTWARE", soft);
    websSetVar(wp, "SERVER_PROTOCOL", wp->protoVersion);

    if (wp->query == nullptr)
        return;
    std::string q(wp->query);
    size_t start = 0;
    while (start < q.size()) {
        size_t end = q.find('&', start);
        std::string part = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = part.find('=');
        std::string name = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
        std::string dn(name.size() + 1, '\0'), dv(value.size() + 1, '\0');
        if (websDecodeUrl(dn.data(), name.c_str(), static_cast<int>(name.size())) > 0 &&
            websDecodeUrl(dv.data(), value.c_str(), static_cast<int>(value.size())) >= 0) {
            const char *old = websGetVar(wp, dn.c_str(), nullptr);
            if (old != nullptr && websTestVar(wp, dn.c_str())) {
                std::string both = std::string(old) + " " + dv.c_str();
                if (both.size() > 256)
                    both.resize(256);
                websSetVar(wp, dn.c_str(), both.c_str());
            } else {
                websSetVar(wp, dn.c_str(), dv.c_str());
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void websResponse(webs_t wp, int code, const char *msg, const char *redirect)
{
    // An error page of a request read whole keeps its connection (a browser
    // asks again with its login right away); one answered before its body
    // was read, or a redirect, ends it.
    bool keep = (wp->flags & WEBS_KEEP_ALIVE) && redirect == nullptr && wp->state == WEBS_PROCESSING &&
                !(wp->flags & WEBS_HEADER_DONE);
    size_t len = msg != nullptr && *msg != '\0' ? strlen(msg) + 2 : 0;
    if (!keep || len == 0)
        wp->flags &= ~WEBS_KEEP_ALIVE;
    if (!(wp->flags & WEBS_HEADER_DONE)) {
        wp->flags |= WEBS_HEADER_DONE;
        websWrite(wp, redirect ? "HTTP/1.0 %d %s\r\n" : "HTTP/1.1 %d %s\r\n", code, websErrorMsg(code));
        websWrite(wp, "Server: %s\r\n", kServer);
        if (char *date = websGetDateString(nullptr)) {
            websWrite(wp, "Date: %s\r\n", date);
            bfree(B_L, date);
        }
        if (code == 401 && !(wp->flags & WEBS_AUTH_DIGEST))
            websWrite(wp, "WWW-Authenticate: Basic realm=\"%s\"\r\n", websRealm);
        if (wp->flags & WEBS_KEEP_ALIVE)
            websWrite(wp, "%s", "Connection: keep-alive\r\n");
        websWrite(wp, "%s", "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
        websWrite(wp, "%s", "Content-Type: text/html\r\n");
        if (redirect != nullptr)
            websWrite(wp, "Location: %s\r\n", redirect);
        if (wp->flags & WEBS_KEEP_ALIVE) {
            websWrite(wp, "Content-Length: %zu\r\n", len);
            websSetRequestBytes(wp, static_cast<long>(len));
        }
        websWrite(wp, "%s", "\r\n");
    }
    if (!(wp->flags & WEBS_HEAD_REQUEST) && msg != nullptr && *msg != '\0')
        websWrite(wp, "%s\r\n", msg);
    websDone(wp, code);
}

void websPlainAnswer(webs_t wp, int code, const char *text)
{
    size_t len = strlen(text);
    websWrite(wp, "HTTP/1.1 %d %s\r\n", code, websErrorMsg(code));
    websWrite(wp, "Server: %s\r\n", kServer);
    websWrite(wp, "%s", "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    websWrite(wp, "Content-Type: text/plain\r\nContent-Length: %zu\r\n", len);
    if (wp->flags & WEBS_KEEP_ALIVE)
        websWrite(wp, "%s", "Connection: keep-alive\r\n");
    websWrite(wp, "%s", "\r\n");
    if (!(wp->flags & WEBS_HEAD_REQUEST))
        websWriteBlock(wp, text, static_cast<int>(len));
    wp->flags |= WEBS_HEADER_DONE;
    // The length is announced: a kept-alive connection may go on.
    websSetRequestBytes(wp, static_cast<long>(len));
    websDone(wp, code);
}

void websHeader(webs_t wp)
{
    // Line ends as the pages have always had them.
    websWrite(wp, "%s", "HTTP/1.0 200 OK\n");
    websWrite(wp, "Server: %s\r\n", kServer);
    websWrite(wp, "%s", "Pragma: no-cache\nCache-control: no-cache\nContent-Type: text/html\n\n<html>\n");
}

void websSetRealm(const char *realm)
{
    wkCopy(websRealm, sizeof websRealm, realm ? realm : "");
}

char *websGetRealm(void)
{
    return websRealm;
}

int websPageOpen(webs_t wp, char *, char *, int, int)
{
    // The hook decides which file is served and may rewrite the local path.
    std::string page;
    taskLock();
    int fd = ZVwebsGetHookPage(wp->docfd, &wp->lpath, wp->url, &wp->flags, &page);
    // The hook may have put another block there: at least this much is held.
    if (wp->lpath != nullptr)
        wp->lpathSize = static_cast<int>(strlen(wp->lpath)) + 1;
    taskUnlock();
    if (fd == kWebsPageInMemory) {
        // A rendered page is sent from memory.
        websPageSetText(wp, page.data(), static_cast<long>(page.size()));
        return wp->docBuf != nullptr ? 0 : -1;
    }
    wp->docfd = fd;
    return fd;
}

// ---- socket layer -----------------------------------------------------------------

int socketGetInput(int sid, char *buf, int toRead, int *errCode)
{
    socket_t *sp = socketPtr(sid);
    *errCode = 0;
    if (sp == nullptr || (sp->flags & SOCKET_EOF))
        return 0;
    ssize_t n;
    if (sp->flags & SOCKET_DATAGRAM) {
        n = recvfrom(sp->sock, buf, static_cast<size_t>(toRead), MSG_DONTWAIT, nullptr, nullptr);
    } else {
        n = recv(sp->sock, buf, static_cast<size_t>(toRead), MSG_DONTWAIT);
    }
    if (n >= 0)
        return static_cast<int>(n);
    *errCode = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return -1; // nothing yet; not worth a line
    zv_printf("WEBS: ====================================recv fail!!!\n");
    if (*errCode == ECONNRESET || *errCode == EPIPE) {
        zv_printf("WEBS: ====================================ECONNRESET or EPIPE!!!\n");
        sp->flags |= SOCKET_CONNRESET;
        return 0;
    }
    return -1;
}

int socketReady(int sid)
{
    int lo = sid < 0 ? 0 : sid, hi = sid < 0 ? socketMax - 1 : sid;
    for (int i = lo; i <= hi; i++) {
        socket_t *sp = socketPtr(i);
        if (sp == nullptr)
            continue;
        if (sp->flags & SOCKET_CONNRESET) {
            // The request record goes with its connection.
            if (sp->handler_data != nullptr && !(sp->flags & SOCKET_LISTENING)) {
                auto wp = static_cast<webs_t>(sp->handler_data);
                for (int w = 0; w < websMax; w++) {
                    if (webs[w] == wp && wp->sid == i) {
                        websFree(wp);
                        break;
                    }
                }
            }
            socketCloseConnection(i);
            zv_printf("WEBS:==================SOCKET_CONNRESET\n");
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
        if (FD_ISSET(sp->sock, &ex)) {
            ev |= SOCKET_EXCEPTION;
            zv_printf("WEBS:==================SOCKET_EXCEPTION\n");
        }
        sp->currentEvents = ev;
        if (ev)
            events++;
    }
    return events;
}

// ---- kit list and table guards ------------------------------------------------------

int hFree(void ***map, int handle)
{
    if (map == nullptr || *map == nullptr)
        return 0;
    long *mp = reinterpret_cast<long *>(*map) - H_OFFSET;
    if (mp[H_LEN] < H_INCR || handle < 0 || handle >= mp[H_LEN])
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
    if (mp[H_USED] <= 0) {
        bfree(B_L, mp);
        *map = nullptr;
    }
    return max;
}

void symClose(sym_fd_t sd)
{
    if (sd < 0 || sd >= symTableCount()) {
        zv_printf("WEBS: =======================_symClose, sd illegal!!!\n");
        return;
    }
    symFreeTable(sd);
}
