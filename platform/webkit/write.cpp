// Response writers and request helpers of the web server kit: writing, error
// and redirect pages, MIME types, dates, page files, URL validation and
// decoding, request variables and paths.
#include "webkit/webs.h"

#include "Global/text/hex.h"
#include "Global/text/html.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

struct CodeText {
    int code;
    const char *text;
};

// A code that is not listed gets an empty text from websErrorMsg, so a new status needs a row here
// to have its name on the error page.
constexpr CodeText kCodes[] = {
    {200, "OK"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

struct MimeType {
    const char *ext;
    const char *type;
};

// Extensions are compared whole, dot included, so the order of rows does not matter: ".htm" does
// not catch ".html". Only the last extension counts; "a.tar.gz" looks up ".gz", finds no row and
// becomes text/plain.
constexpr MimeType kMime[] = {
    {".htm", "text/html"},
    {".html", "text/html"},
    {".asp", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".txt", "text/plain"},
    {".xml", "text/xml"},
    {".csv", "text/csv"},
    {".json", "application/json"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".pem", "application/x-pem-file"},
    {".bin", "application/octet-stream"},
    {".pcap", "application/vnd.tcpdump.pcap"},
    {".zip", "application/zip"},
    {".tar", "application/x-tar"},
};

// plusIsSpace: query texts; paths keep "+".
int decode(char *decoded, const char *token, int len, bool plusIsSpace)
{
    // The output never outgrows the input, so decoded needs len + 1 bytes at most, the last for
    // the terminator.
    int o = 0;
    for (int i = 0; i < len; i++) {
        char c = token[i];
        if (c == '+' && plusIsSpace) {
            c = ' ';
        } else if (c == '%') {
            // A digit beyond len counts as missing, so a cut-off or malformed escape such as "%4"
            // or "%zz" is copied as it stands. "%2F" gives 2 * 16 + 15 = 47, a slash.
            int h = i + 1 < len ? HexDigitValue(static_cast<unsigned char>(token[i + 1])) : -1;
            int l = i + 2 < len ? HexDigitValue(static_cast<unsigned char>(token[i + 2])) : -1;
            if (h >= 0 && l >= 0) {
                c = static_cast<char>(h * 16 + l);
                if (c == '\0') {
                    decoded[o] = '\0';
                    return -1;
                }
                // Skips both digits; the loop's own step then moves on. The decoded character is
                // not looked at again, so "%2541" yields "%41" and not "A".
                i += 2;
            }
        }
        decoded[o++] = c;
    }
    decoded[o] = '\0';
    return o;
}

void sendResponse(webs_t wp, int code, const char *msg, const char *redirect)
{
    const websCoreFns *c = websCoreGet();
    if (c->response != nullptr) {
        c->response(wp, code, msg, redirect);
        return;
    }
    // Nothing has been sent to the client on this path, so the connection must not be kept for
    // another request.
    wp->flags &= ~WEBS_KEEP_ALIVE;
    websDone(wp, code);
}

} // namespace

// ---- writing --------------------------------------------------------------------

int websWriteBlock(webs_t wp, const char *buf, int nChars)
{
    if (wp == nullptr || buf == nullptr || nChars < 0)
        return -1;
    // Secure connections must go through the TLS writer; raw bytes on that socket would break the
    // encrypted stream.
    if (wp->flags & WEBS_SECURE)
        return websSSLWrite(wp, buf, nChars);
    return socketWrite(wp->sid, buf, nChars);
}

int websWriteDataNonBlock(webs_t wp, const char *buf, int nChars)
{
    if (wp == nullptr || buf == nullptr || nChars < 0)
        return -1;
    if (wp->flags & WEBS_SECURE) {
        // The limit is tested before the new data is added, so the buffer can pass 64 KB by one
        // write. If a flush does not bring it back under, 0 tells the caller that nothing was
        // taken and the same bytes must be offered again later.
        if (socketOutputBuffered(wp->sid) > 64 * 1024) {
            if (socketFlush(wp->sid) < 0)
                return -1;
            if (socketOutputBuffered(wp->sid) > 64 * 1024)
                return 0;
        }
        return websSSLWrite(wp, buf, nChars);
    }
    return socketWriteNow(wp->sid, buf, nChars);
}

int websWrite(webs_t wp, const char *fmt, ...)
{
    // Head lines and short texts are formatted on the stack.
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    // vsnprintf returns the length the full text needs, without the terminator: 511 characters
    // still fit the 512 bytes, 512 go to the heap.
    if (n < static_cast<int>(sizeof small))
        return websWriteBlock(wp, small, n);
    char *text = nullptr;
    // The first formatting used up the argument list, so it has to be started afresh before the
    // second pass.
    va_start(ap, fmt);
    n = fmtValloc(&text, 0, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    int r = websWriteBlock(wp, text, n);
    bfree(B_L, text);
    return r;
}

// Closes the html element only; a page begun with websMsgStart is ended by websMsgEnd, which
// closes the body as well.
void websFooter(webs_t wp)
{
    websWrite(wp, "%s", "</html>\n");
}

void websMsgStart(webs_t wp)
{
    websWrite(wp, "%s", "<html>\n<body>\n\n");
}

void websMsgEnd(webs_t wp)
{
    websWrite(wp, "%s", "\n</body>\n</html>\n");
}

// Returns static text that must not be freed, and never null.
const char *websErrorMsg(int code)
{
    for (const auto &c : kCodes) {
        if (c.code == code)
            return c.text;
    }
    return "";
}

// The caller releases the result with bfree.
char *websEscapeHtml(const char *s)
{
    return bstrdup(B_L, HtmlEscaped(s).c_str());
}

void websError(webs_t wp, int code, const char *fmt, ...)
{
    char *msg = nullptr;
    va_list ap;
    va_start(ap, fmt);
    fmtValloc(&msg, 4096, fmt, ap);
    va_end(ap);
    // The message may carry text from the request, so it is escaped before it becomes part of the
    // page. A failed allocation here or below falls back to an empty text, and the answer is still
    // sent.
    char *esc = websEscapeHtml(msg ? msg : "");
    char *page = nullptr;
    fmtAlloc(&page, 0,
             "<html><head><title>%d %s</title></head>\r\n"
             "<body><h2>%d %s</h2>\r\n<p>%s</p>\r\n</body></html>\r\n",
             code, websErrorMsg(code), code, websErrorMsg(code), esc ? esc : "");
    websStats.errors++;
    // Answering may end the request, so the lines after this touch only the local blocks and not
    // wp.
    sendResponse(wp, code, page ? page : "", nullptr);
    bfree(B_L, page);
    bfree(B_L, esc);
    bfree(B_L, msg);
}

void websRedirect(webs_t wp, const char *url)
{
    std::string target;
    if (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0) {
        target = url;
    } else {
        const char *host = websGetVar(wp, "HTTP_HOST", nullptr);
        if (host == nullptr || *host == '\0')
            host = websGetHostUrl();
        if (host == nullptr || *host == '\0')
            host = websGetIpaddrUrl();
        target = (wp->flags & WEBS_SECURE) ? "https://" : "http://";
        target += host;
        if (*url != '/')
            target += '/';
        target += url;
    }
    // The address goes into a header line: no line breaks or other controls.
    std::string clean;
    for (char c : target) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be dropped as controls.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    }
    // Two forms of the address are needed: the link in the page takes the escaped one, the
    // redirect header the plain one, where "&" must stay "&".
    char *esc = websEscapeHtml(clean.c_str());
    char *msg = nullptr;
    fmtAlloc(&msg, 0,
             "<html><head></head><body>\r\n"
             "This document has moved to a new <a href=\"%s\">location</a>.\r\n"
             "</body></html>\r\n",
             esc ? esc : "");
    websStats.redirects++;
    sendResponse(wp, 302, msg ? msg : "", clean.c_str());
    bfree(B_L, msg);
    bfree(B_L, esc);
}

// ---- MIME types, dates, page files ----------------------------------------------

char *websUrlType(const char *url, char *buf, int charCount)
{
    const char *type = "text/plain";
    std::string path(url ? url : "");
    // The query and fragment go first, so "/a.asp?f=x.png" is typed by ".asp".
    path = path.substr(0, path.find_first_of("?#"));
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: "/v1.2/readme" stays text/plain.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = path.substr(dot);
        for (const auto &m : kMime) {
            if (strcasecmp(m.ext, ext.c_str()) == 0) {
                type = m.type;
                break;
            }
        }
    }
    wkCopy(buf, static_cast<size_t>(charCount), type);
    return buf;
}

// A null sbuf means the current time. The caller frees the returned block.
char *websGetDateString(websStatType *sbuf)
{
    time_t t = sbuf ? sbuf->mtime : time(nullptr);
    tm g{};
    gmtime_r(&t, &g);
    char text[64];
    // HTTP dates use English day and month names, which %a and %b give in the C locale.
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return bstrdup(B_L, text);
}

// Only lpath is looked at. On -1 sbuf is left unchanged.
int websPageStat(webs_t, char *lpath, char *, websStatType *sbuf)
{
    char buf[512];
    struct stat st {
    };
    if (lpath == nullptr || stat(wkPath(lpath, buf, sizeof buf), &st) < 0)
        return -1;
    sbuf->size = static_cast<unsigned long>(st.st_size);
    sbuf->mtime = st.st_mtime;
    sbuf->isDir = S_ISDIR(st.st_mode) ? 1 : 0;
    return 0;
}

// Returns 0 for a path that cannot be read as well as for a plain file.
int websPageIsDirectory(char *lpath)
{
    char buf[512];
    struct stat st {
    };
    if (lpath == nullptr || stat(wkPath(lpath, buf, sizeof buf), &st) < 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

void websPageSetText(webs_t wp, const char *text, long len)
{
    // Frees any earlier page text first, so text must not point into wp's own docBuf.
    websPageClose(wp);
    // The extra byte keeps the block from being zero-sized, so an empty text is still a page in
    // memory and reads as 0 bytes. If the allocation fails no page is open, and websPageReadData
    // returns -1.
    wp->docBuf = static_cast<char *>(balloc(B_L, static_cast<size_t>(len) + 1));
    if (wp->docBuf == nullptr)
        return;
    memcpy(wp->docBuf, text, static_cast<size_t>(len));
    wp->docLen = len;
    wp->docPos = 0;
}

int websPageReadData(webs_t wp, char *buf, int nBytes)
{
    if (nBytes <= 0)
        return -1;
    if (wp->docBuf != nullptr) {
        // Gives what is left when that is less than asked: with docLen 1000 and docPos 900, a
        // request for 256 copies 100, and the next call returns 0, as read() does at the end of a
        // file.
        long n = wp->docLen - wp->docPos < nBytes ? wp->docLen - wp->docPos : nBytes;
        memcpy(buf, wp->docBuf + wp->docPos, static_cast<size_t>(n));
        wp->docPos += n;
        return static_cast<int>(n);
    }
    if (wp->docfd < 0)
        return -1;
    ssize_t n = read(wp->docfd, buf, static_cast<size_t>(nBytes));
    return static_cast<int>(n);
}

// The offset counts from the current position, not from the start: after 100 bytes read, -30 leads
// to 70. In memory the position is held within 0 and docLen, which websPageReadData relies on for
// its subtraction.
void websPageSeek(webs_t wp, long offset)
{
    if (wp->docBuf != nullptr) {
        long pos = wp->docPos + offset;
        wp->docPos = pos < 0 ? 0 : pos > wp->docLen ? wp->docLen : pos;
    } else if (wp->docfd >= 0) {
        lseek(wp->docfd, offset, SEEK_CUR);
    }
}

void websPageClose(webs_t wp)
{
    if (wp->docfd >= 0)
        close(wp->docfd);
    // Marks the descriptor as closed, so a second call cannot close a number that has since been
    // given to another file. Descriptor 0 counts as open, so a request without a page must hold
    // -1.
    wp->docfd = -1;
    bfree(B_L, wp->docBuf);
    wp->docBuf = nullptr;
    wp->docLen = 0;
    wp->docPos = 0;
}

// ---- URLs ------------------------------------------------------------------------

int websDecodeUrl(char *decoded, const char *token, int len)
{
    return decode(decoded, token, len, true);
}

int websValidateUrl(webs_t wp, char *path)
{
    if (path == nullptr)
        return -1;
    // Applies only to the stored path itself; websSetRequestPath clears pathChecked whenever it
    // stores another one.
    if (wp != nullptr && wp->pathChecked && wp->path != nullptr && strcmp(path, wp->path) == 0)
        return 0;
    int len = static_cast<int>(strlen(path));
    std::vector<char> dec(static_cast<size_t>(len) + 1);
    // Decoding comes before the split, so "%2e%2e" is treated as ".." and "%2f" as a separator.
    if (decode(dec.data(), path, len, false) < 0 || dec[0] != '/')
        return -1;
    std::vector<std::string> parts;
    std::string cur;
    std::string text(dec.data());
    bool trailing = text.size() > 1 && text.back() == '/';
    for (size_t i = 1; i <= text.size(); i++) {
        // The extra round at i == size closes the last segment. "/a/../b" pushes "a", drops it
        // again and ends as "/b"; "//a/./b" becomes "/a/b".
        if (i == text.size() || text[i] == '/') {
            if (cur == "..") {
                // "/a/../../b" fails here at its second "..", with nothing left to drop.
                if (parts.empty())
                    return -1; // above the page directory
                parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += text[i];
        }
    }
    std::string out;
    for (const auto &p : parts)
        out += "/" + p;
    if (out.empty())
        out = "/";
    if (trailing && out != "/")
        out += "/";
    if (wp != nullptr) {
        // The order matters: websSetRequestPath resets pathChecked, so the mark is set after it,
        // and only if the copy of the path succeeded. With a null wp the path is only checked.
        websSetRequestPath(wp, nullptr, out.c_str());
        wp->pathChecked = wp->path != nullptr;
    }
    return 0;
}

// All seven texts lie in the one block returned in *pbuf, so the caller frees that alone and the
// other pointers end with it. On -1 *pbuf is null and the other outputs are not set.
int websUrlParse(const char *url, char **pbuf, char **phost, char **ppath, char **pport, char **pquery,
                 char **pproto, char **ptag, char **pext)
{
    *pbuf = nullptr;
    if (url == nullptr)
        return -1;
    std::string u(url);
    std::string proto = "http", host, port = "80", path, query, tag, ext;
    size_t pos = 0;
    if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) {
        proto = u[4] == 's' ? "https" : "http";
        pos = u.find("://") + 3;
        size_t end = u.find_first_of("/?#", pos);
        std::string hp = u.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t colon = hp.rfind(':');
        host = colon == std::string::npos ? hp : hp.substr(0, colon);
        if (colon != std::string::npos)
            port = hp.substr(colon + 1);
        pos = end == std::string::npos ? u.size() : end;
        if (pos < u.size() && u[pos] != '/')
            return -1;
    }
    if (pos >= u.size()) {
        path = "/";
    } else {
        if (u[pos] != '/')
            return -1;
        // Whichever mark comes first decides: in "/a?x#t" the query is "x" and the tag "t", but in
        // "/a#t?x" the whole "t?x" is the tag.
        size_t q = u.find_first_of("?#", pos);
        path = u.substr(pos, q == std::string::npos ? std::string::npos : q - pos);
        if (q != std::string::npos && u[q] == '?') {
            size_t h = u.find('#', q);
            query = u.substr(q + 1, h == std::string::npos ? std::string::npos : h - q - 1);
            if (h != std::string::npos)
                tag = u.substr(h + 1);
        } else if (q != std::string::npos) {
            tag = u.substr(q + 1);
        }
    }
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > slash)
        ext = path.substr(dot);
    for (auto &c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // This order must match the out[] assignments below.
    const std::string *fields[] = {&host, &path, &port, &query, &proto, &tag, &ext};
    size_t total = 0;
    // One byte more for each terminator: "/a.asp?x=1" needs 1 + 7 + 3 + 4 + 5 + 1 + 5 = 26 bytes.
    for (auto *f : fields)
        total += f->size() + 1;
    char *buf = static_cast<char *>(balloc(B_L, total));
    if (buf == nullptr)
        return -1;
    char *out[7];
    char *p = buf;
    for (int i = 0; i < 7; i++) {
        memcpy(p, fields[i]->c_str(), fields[i]->size() + 1);
        out[i] = p;
        p += fields[i]->size() + 1;
    }
    *pbuf = buf;
    *phost = out[0];
    *ppath = out[1];
    *pport = out[2];
    *pquery = out[3];
    *pproto = out[4];
    *ptag = out[5];
    *pext = out[6];
    return 0;
}

// ---- request paths and variables ---------------------------------------------------

void websSetRequestPath(webs_t wp, const char *dir, const char *path)
{
    // A null dir or path leaves that part as it is. Each new text is copied before the old one is
    // freed, so a caller may pass wp's own string.
    if (dir != nullptr) {
        char *d = bstrdup(B_L, dir);
        bfree(B_L, wp->dir);
        wp->dir = d;
    }
    if (path != nullptr) {
        char *p = bstrdup(B_L, path);
        bfree(B_L, wp->path);
        wp->path = p;
        // A new path counts as unchecked until websValidateUrl marks it.
        wp->pathChecked = 0;
    }
    websSetRequestLpath(wp);
}

void websSetRequestLpath(webs_t wp)
{
    // The local path is built from the default folder; wp->dir plays no part. "/www" and "/a.asp"
    // need 4 + 6 + 1 = 11 bytes.
    const char *dir = websGetDefaultDir();
    const char *path = wp->path ? wp->path : "";
    int need = static_cast<int>(strlen(dir) + strlen(path)) + 1;
    if (websLpathRealloc(wp, need) < 0)
        return;
    snprintf(wp->lpath, static_cast<size_t>(wp->lpathSize), "%s%s", dir, path);
}

// The buffer only grows, and size includes the terminator. On -1 lpath and lpathSize keep their
// values.
int websLpathRealloc(webs_t wp, int size)
{
    if (size <= wp->lpathSize && wp->lpath != nullptr)
        return 0;
    auto *np = static_cast<char *>(brealloc(B_L, wp->lpath, static_cast<size_t>(size)));
    if (np == nullptr)
        return -1;
    // A first allocation has no earlier text, so it is made an empty string.
    if (wp->lpath == nullptr)
        np[0] = '\0';
    wp->lpath = np;
    wp->lpathSize = size;
    return 0;
}

// The result is the table's own text or def itself, so the caller must neither free nor change it.
// A variable set to "" returns "" and not def, which is why websRedirect tests for both.
char *websGetVar(webs_t wp, const char *var, const char *def)
{
    sym_t *sp = symLookup(wp->cgiVars, var);
    if (sp != nullptr && sp->content.type == VT_STRING && sp->content.value.string != nullptr) {
        return sp->content.value.string;
    }
    return const_cast<char *>(def);
}

// A null value is stored as "", so websTestVar finds the variable afterwards.
void websSetVar(webs_t wp, const char *var, const char *value)
{
    symEnter(wp->cgiVars, var, valueString(value ? value : "", VALUE_ALLOCATE), 0);
}

int websTestVar(webs_t wp, const char *var)
{
    return symLookup(wp->cgiVars, var) != nullptr ? 1 : 0;
}

// Only records the length; no header is written here.
void websSetRequestBytes(webs_t wp, long bytes)
{
    wp->numbytes = bytes;
}

void websSetRequestWritten(webs_t wp, long written)
{
    wp->written = written;
}

char *websGetRequestPath(webs_t wp)
{
    return wp->path;
}

// This is the request's own buffer, which websLpathRealloc may move, so fetch it again after any
// call that sets the path.
char *websGetRequestLpath(webs_t wp)
{
    return wp->lpath;
}

int websGetRequestFlags(webs_t wp)
{
    return wp->flags;
}

char *websGetRequestIpaddr(webs_t wp)
{
    return wp->ipaddr;
}

long websGetRequestBytes(webs_t wp)
{
    return wp->numbytes;
}

long websGetRequestWritten(webs_t wp)
{
    return wp->written;
}
