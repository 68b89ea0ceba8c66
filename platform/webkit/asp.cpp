// ASP pages: text passes through; "<% fn(arg, "arg"); %>" calls the function
// registered under that name with its arguments as texts.
#include "webkit/webs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace
{

// Turns an ASP page into an answer. websAspRequest gets the whole page from memory or from the
// document's descriptor; websAspRun then writes its text as it stands and hands each script block
// to runScript. That parses one call at a time, looks the name up in gAspTab and runs the function
// before it reads on, so output keeps the page's order. Functions must be entered with
// websAspDefine before a page calls them.
constexpr long kMaxPage = 1024 * 1024;
constexpr int kMaxArgs = 32;
sym_fd_t gAspTab = -1;

// A cursor over one block. No NUL marks the end of the block, so p is checked against end before
// each read. err stays empty until a parse fails.
struct Script {
    const char *p;
    const char *end;
    std::string err;
};

void skipSpace(Script &s)
{
    while (s.p < s.end && isspace(static_cast<unsigned char>(*s.p)))
        s.p++;
}

bool isIdent(char c, bool first)
{
    return isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           (!first && isdigit(static_cast<unsigned char>(c)));
}

// Reads one quoted or bare argument as text: 12 and "12" give the same. At the end of the block it
// returns false with err empty, and runScript supplies the message.
bool readArg(Script &s, std::string &out)
{
    skipSpace(s);
    if (s.p >= s.end)
        return false;
    if (*s.p == '"' || *s.p == '\'') {
        char q = *s.p++;
        while (s.p < s.end && *s.p != q) {
            char c = *s.p++;
            if (c == '\\' && s.p < s.end) {
                c = *s.p++;
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'r')
                    c = '\r';
            }
            out += c;
        }
        if (s.p >= s.end) {
            s.err = "unterminated string";
            return false;
        }
        s.p++;
        return true;
    }
    while (s.p < s.end && (isalnum(static_cast<unsigned char>(*s.p)) || strchr("_.-+", *s.p)))
        out += *s.p++;
    if (out.empty()) {
        s.err = "bad argument";
        return false;
    }
    return true;
}

// Runs the statements of one script block: 0, -1 syntax error (s.err), -2 a
// function failed (and answered the request).
int runScript(webs_t wp, Script &s)
{
    // Each call runs as soon as it is parsed. In "a(); b(" the function a has already run when b
    // fails with "bad argument".
    for (;;) {
        skipSpace(s);
        while (s.p < s.end && *s.p == ';') {
            s.p++;
            skipSpace(s);
        }
        if (s.p >= s.end)
            return 0;
        std::string name;
        if (!isIdent(*s.p, true)) {
            s.err = "bad statement";
            return -1;
        }
        while (s.p < s.end && isIdent(*s.p, false))
            name += *s.p++;
        skipSpace(s);
        if (s.p >= s.end || *s.p != '(') {
            s.err = "expected ( after " + name;
            return -1;
        }
        s.p++;
        std::vector<std::string> args;
        skipSpace(s);
        if (s.p < s.end && *s.p == ')') {
            s.p++;
        } else {
            for (;;) {
                std::string a;
                if (!readArg(s, a)) {
                    if (s.err.empty())
                        s.err = "bad argument";
                    return -1;
                }
                if (args.size() >= kMaxArgs) {
                    s.err = "too many arguments";
                    return -1;
                }
                args.push_back(a);
                skipSpace(s);
                if (s.p < s.end && *s.p == ',') {
                    s.p++;
                    continue;
                }
                if (s.p < s.end && *s.p == ')') {
                    s.p++;
                    break;
                }
                s.err = "expected , or )";
                return -1;
            }
        }
        sym_t *sym = gAspTab >= 0 ? symLookup(gAspTab, name.c_str()) : nullptr;
        if (sym == nullptr || sym->content.value.integer == 0) {
            s.err = "undefined procedure " + name;
            return -1;
        }
        auto fn = reinterpret_cast<websAspProc_t>(sym->content.value.integer);
        // argv points into the strings of args, so args must not change from here on. The closing
        // null is not counted: f(1, 2) gives argc 2 and three pointers.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (fn(0, wp, static_cast<int>(args.size()), argv.data()) < 0)
            return -2;
    }
}

} // namespace

int websAspOpen(void)
{
    if (gAspTab < 0)
        gAspTab = symOpen(WEBS_SYM_INIT);
    return gAspTab >= 0 ? 0 : -1;
}

void websAspClose(void)
{
    if (gAspTab >= 0)
        symFreeTable(gAspTab);
    gAspTab = -1;
}

int websAspDefine(const char *name, websAspProc_t fn)
{
    if (name == nullptr || fn == nullptr || websAspOpen() < 0)
        return -1;
    sym_t *s = symEnter(gAspTab, name, valueInteger(0), 0);
    if (s == nullptr)
        return -1;
    s->content.value.integer = reinterpret_cast<long>(fn);
    return 0;
}

// For "Hi <% f(1); %>!" this writes "Hi ", runs " f(1); " and writes "!". It returns 0 with the
// request still open, or -1 once the request has been answered.
int websAspRun(webs_t wp, const char *page, int len)
{
    const char *p = page;
    const char *end = page + len;
    while (p < end) {
        const char *open = static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), "<%", 2));
        if (open == nullptr) {
            websWriteBlock(wp, p, static_cast<int>(end - p));
            break;
        }
        if (open > p)
            websWriteBlock(wp, p, static_cast<int>(open - p));
        const char *body = open + 2;
        const char *close = static_cast<const char *>(memmem(body, static_cast<size_t>(end - body), "%>", 2));
        Script s{body, close ? close : end, {}};
        if (close == nullptr)
            s.err = "unterminated script";
        int r = s.err.empty() ? runScript(wp, s) : -1;
        if (r == -2)
            return -1; // the function has answered
        // Text before the block may already have been written, so the error becomes a paragraph of
        // the page and the request ends here with 200.
        if (r < 0) {
            char *esc = websEscapeHtml(s.err.c_str());
            websWrite(wp, "<p>ASP Error: %s</p>\n", esc ? esc : "");
            bfree(B_L, esc);
            websDone(wp, 200);
            return -1;
        }
        p = close + 2;
    }
    return 0;
}

int websAspRequest(webs_t wp, char *lpath)
{
    if (wp->docBuf != nullptr) {
        std::string page(wp->docBuf, static_cast<size_t>(wp->docLen));
        websPageClose(wp);
        return websAspRun(wp, page.data(), static_cast<int>(page.size()));
    }
    if (wp->docfd < 0) {
        const websCoreFns *c = websCoreGet();
        if (c->pageOpen == nullptr || c->pageOpen(wp, lpath, wp->path, O_RDONLY, 0666) < 0) {
            websError(wp, 404, "%s", "Cannot open URL");
            return -1;
        }
        // pageOpen may supply the page in memory instead of a descriptor. The second call then
        // takes the docBuf branch, so the recursion is one level deep.
        if (wp->docBuf != nullptr)
            return websAspRequest(wp, lpath);
    }
    struct stat st {
    };
    if (fstat(wp->docfd, &st) < 0 || st.st_size > kMaxPage) {
        websError(wp, 500, "%s", "Cannot read ASP page");
        return -1;
    }
    std::string page(static_cast<size_t>(st.st_size), '\0');
    long got = 0;
    // A read may return less than asked, so it is repeated. An early end or an error leaves a page
    // of got bytes.
    while (got < st.st_size) {
        int n = websPageReadData(wp, page.data() + got, static_cast<int>(st.st_size - got));
        if (n <= 0)
            break;
        got += n;
    }
    page.resize(static_cast<size_t>(got));
    websPageClose(wp);
    return websAspRun(wp, page.data(), static_cast<int>(page.size()));
}

// Returns how many variables it filled: "%s %d" with one argument gives 1 and leaves the int
// untouched. %s stores the argv pointer itself, not a copy; %d gives 0 for text without a leading
// number.
int ejArgs(int argc, char **argv, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = 0;
    for (const char *f = fmt; *f && n < argc; f++) {
        if (*f != '%')
            continue;
        f++;
        if (*f == 's') {
            *va_arg(ap, char **) = argv[n++];
        } else if (*f == 'd') {
            *va_arg(ap, int *) = atoi(argv[n++]);
        } else if (*f == '\0') {
            // Leaving at a lone final % keeps the loop's f++ from stepping past the terminator.
            break;
        }
    }
    va_end(ap);
    return n;
}
