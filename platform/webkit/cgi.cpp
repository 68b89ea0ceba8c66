// CGI runner ("/cgi-bin/<program>"): starts the program through the web
// core's launcher with the request variables as its environment, and sends
// its output when it has ended.
#include "webkit/webs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// Runs CGI programs beside the server loop, with one record for each program in the handle table
// gCgiList. websCgiHandler checks the request, builds the arguments and environment, launches the
// program and returns while it still runs. Input and output pass through files, and websCgiCleanup
// has to be called again and again to send new output and to end the request once the program has
// ended. If the request goes first, websCgiForget cuts the link, and the record stays until the
// program ends.
struct cgiRec {
    webs_t wp; // null once the request has gone
    char *cgiPath;
    char **argp;
    char **envp;
    char *stdIn;
    char *stdOut;
    int handle;
    long placemark; // output bytes already sent
    bool headSent;
};

cgiRec **gCgiList = nullptr;
int gCgiMax = 0;

char **dupVector(const std::vector<std::string> &v)
{
    auto **out = static_cast<char **>(balloc(B_L, sizeof(char *) * (v.size() + 1)));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < v.size(); i++)
        out[i] = bstrdup(B_L, v[i].c_str());
    out[v.size()] = nullptr;
    return out;
}

void freeVector(char **v)
{
    if (v == nullptr)
        return;
    for (char **p = v; *p; p++)
        bfree(B_L, *p);
    bfree(B_L, v);
}

void removeFile(const char *name)
{
    char buf[512];
    if (name)
        unlink(wkPath(name, buf, sizeof buf));
}

// Also takes half-built records, as the helpers accept null. A request still set in cr->wp must be
// alive, because its cgiStdin decides who owns the input file.
void freeRec(int cid)
{
    cgiRec *cr = gCgiList[cid];
    removeFile(cr->stdOut);
    // The request's own body file goes with the request; only ours here.
    if (cr->wp == nullptr || cr->wp->cgiStdin != cr->stdIn) {
        removeFile(cr->stdIn);
        bfree(B_L, cr->stdIn);
    }
    bfree(B_L, cr->stdOut);
    bfree(B_L, cr->cgiPath);
    freeVector(cr->argp);
    freeVector(cr->envp);
    bfree(B_L, cr);
    gCgiList[cid] = nullptr;
    // The table's header lies H_OFFSET longs before the first slot, so the count and the final
    // bfree go through mp.
    long *mp = reinterpret_cast<long *>(gCgiList) - H_OFFSET;
    mp[H_USED]--;
    // Empty slots are cut from the end alone, since an index must stay valid while its record
    // lives. With slots 0 and 2 in use, freeing 2 lowers gCgiMax from 3 to 1.
    while (gCgiMax > 0 && gCgiList[gCgiMax - 1] == nullptr)
        gCgiMax--;
    if (gCgiMax == 0) {
        bfree(B_L, mp);
        gCgiList = nullptr;
    }
}

// Sends what the program wrote since the last look.
void gatherOutput(cgiRec *cr)
{
    webs_t wp = cr->wp;
    char buf[512];
    int fd = open(wkPath(cr->stdOut, buf, sizeof buf), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (lseek(fd, cr->placemark, SEEK_SET) == cr->placemark) {
        char data[4096];
        ssize_t n;
        while ((n = read(fd, data, sizeof data)) > 0) {
            // The status line is decided once, on the first bytes: output that starts with "HTTP/"
            // brings its own, other output gets the 200 line put before it.
            if (!cr->headSent) {
                cr->headSent = true;
                if (n < 5 || strncmp(data, "HTTP/", 5) != 0)
                    websWrite(wp, "%s", "HTTP/1.0 200 OK\r\n");
            }
            websWriteBlock(wp, data, static_cast<int>(n));
            cr->placemark += n;
        }
    }
    close(fd);
}

} // namespace

// Returns 1 on every path. A failure has been answered by then; after a launch the request stays
// open until websCgiCleanup ends it.
int websCgiHandler(webs_t wp, char *urlPrefix, char *, int, char *, char *path, char *query)
{
    const websCoreFns *core = websCoreGet();
    const char *p = path ? path : "";
    size_t plen = strlen(urlPrefix ? urlPrefix : "");
    // Drops the prefix by length. With "/cgi-bin", the path "/cgi-bin/test/x" becomes "/test/x",
    // then "test/x", and the program is "test".
    p += plen <= strlen(p) ? plen : strlen(p);
    while (*p == '/')
        p++;
    std::string prog(p);
    prog = prog.substr(0, prog.find('/'));
    // Only programs of the CGI folder itself run.
    if (prog.empty() || prog == "." || prog == "..") {
        websError(wp, 404, "%s", "CGI process file does not exist");
        return 1;
    }
    std::string cgiPath = std::string(websGetDefaultDir()) + "/cgi-bin/" + prog;
    char buf[512];
    struct stat st {
    };
    if (stat(wkPath(cgiPath.c_str(), buf, sizeof buf), &st) < 0 || !S_ISREG(st.st_mode)) {
        websError(wp, 404, "%s", "CGI process file does not exist");
        return 1;
    }
    if (core->launchCgiProc == nullptr || core->cgiCommName == nullptr || core->checkCgiProc == nullptr) {
        websError(wp, 500, "%s", "CGI is not available");
        return 1;
    }
    std::vector<std::string> args{cgiPath};
    // A query without "=" is an argument list, words joined by "+".
    if (query != nullptr && *query != '\0' && strchr(query, '=') == nullptr) {
        std::string q(query);
        size_t start = 0;
        // Words are split before decoding, so an encoded plus sign stays inside its word:
        // "a+b%2Bc" gives "a" and "b+c". The limit of 64 includes the program path.
        while (start <= q.size() && args.size() < 64) {
            size_t end = q.find('+', start);
            std::string word = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::vector<char> dec(word.size() + 1);
            if (websDecodeUrl(dec.data(), word.c_str(), static_cast<int>(word.size())) >= 0)
                args.emplace_back(dec.data());
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    std::vector<std::string> env;
    for (sym_t *s = symFirst(wp->cgiVars); s; s = symNext(wp->cgiVars)) {
        if (s->content.type == VT_STRING && s->content.value.string) {
            env.push_back(std::string(s->name.value.string) + "=" + s->content.value.string);
        }
    }
    const char *method = (wp->flags & WEBS_POST_REQUEST)   ? "POST"
                         : (wp->flags & WEBS_HEAD_REQUEST) ? "HEAD"
                                                           : "GET";
    env.push_back(std::string("REQUEST_METHOD=") + method);
    std::string hostPath = wkPath(cgiPath.c_str(), buf, sizeof buf);

    int cid = hAllocEntry(reinterpret_cast<void ***>(&gCgiList), &gCgiMax, sizeof(cgiRec));
    if (cid < 0) {
        websError(wp, 503, "%s", "Out of memory");
        return 1;
    }
    cgiRec *cr = gCgiList[cid];
    cr->wp = wp;
    cr->cgiPath = bstrdup(B_L, hostPath.c_str());
    cr->argp = dupVector(args);
    cr->envp = dupVector(env);
    // A request with a body lends its file name to the record; otherwise the record owns a new
    // name. freeRec tells the two apart by comparing pointers.
    cr->stdIn = wp->cgiStdin ? wp->cgiStdin : core->cgiCommName();
    cr->stdOut = core->cgiCommName();
    cr->handle = -1;
    if (cr->cgiPath == nullptr || cr->argp == nullptr || cr->envp == nullptr || cr->stdIn == nullptr ||
        cr->stdOut == nullptr) {
        freeRec(cid);
        websError(wp, 503, "%s", "Out of memory");
        return 1;
    }
    char inBuf[512], outBuf[512];
    std::string in = wkPath(cr->stdIn, inBuf, sizeof inBuf);
    std::string out = wkPath(cr->stdOut, outBuf, sizeof outBuf);
    cr->handle = core->launchCgiProc(cr->cgiPath, cr->argp, cr->envp, const_cast<char *>(in.c_str()),
                                     const_cast<char *>(out.c_str()));
    if (cr->handle < 0) {
        freeRec(cid);
        websError(wp, 500, "%s", "Failed to spawn CGI task");
        return 1;
    }
    // The output has no length: the connection ends with it.
    wp->flags &= ~WEBS_KEEP_ALIVE;
    return 1;
}

void websCgiCleanup(void)
{
    const websCoreFns *core = websCoreGet();
    // freeRec may lower gCgiMax and even free the table during this loop, so both are read afresh
    // on each turn.
    for (int cid = 0; cid < gCgiMax; cid++) {
        cgiRec *cr = gCgiList ? gCgiList[cid] : nullptr;
        if (cr == nullptr)
            continue;
        // The state is taken before the output is read. In the other order, bytes written between
        // the last read and the program's end would be lost with the file.
        int running = core->checkCgiProc ? core->checkCgiProc(cr->handle) : 0;
        if (cr->wp != nullptr) {
            websSetTimeMark(cr->wp);
            gatherOutput(cr);
        }
        if (running == 0) {
            // freeRec frees cr and still looks at the request, so wp is saved first and websDone
            // comes last.
            webs_t wp = cr->wp;
            freeRec(cid);
            if (wp != nullptr)
                websDone(wp, 200);
        }
    }
}

int websCgiCount(void)
{
    int n = 0;
    for (int i = 0; i < gCgiMax; i++)
        n += gCgiList[i] != nullptr;
    return n;
}

// Must run while wp is still valid. The program is not stopped; websCgiCleanup later frees its
// record without sending anything.
void websCgiForget(webs_t wp)
{
    for (int i = 0; i < gCgiMax; i++) {
        cgiRec *cr = gCgiList[i];
        if (cr == nullptr || cr->wp != wp)
            continue;
        if (cr->stdIn == wp->cgiStdin) {
            // The record keeps the body file; the request must not remove it now.
            wp->cgiStdin = nullptr;
        }
        cr->wp = nullptr;
    }
}
