// URL handler table and the form dispatcher ("/goform/<name>").
#include "webkit/webs.h"

#include <algorithm>
#include <cstring>

using webkit::value_t;

// Keeps the URL handlers in one sorted array and sends form requests to functions registered by
// name. websUrlHandlerDefine adds an entry and sorts again, so the array's order is the order of
// precedence. Defining, deleting or closing can move or free entries, so no pointer into the array
// may be kept across them. Forms have a symbol table of their own, which websFormDefine opens when
// needed and websFormHandler searches.
websUrlHandlerType *websUrlHandler = nullptr;
int websUrlHandlerMax = 0;

namespace
{

sym_fd_t gFormTab = -1;

int rank(const websUrlHandlerType &h)
{
    if (h.flags & WEBS_HANDLER_FIRST)
        return 0;
    if (h.flags & WEBS_HANDLER_LAST)
        return 2;
    return 1;
}

// First, then by prefix in descending order (so that a longer prefix comes
// before any prefix of it), then last.
void sortHandlers()
{
    // "/", "/cgi-bin" and "/goform" end up as "/goform", "/cgi-bin", "/". Entries flagged first or
    // last compare equal within their group, and the stable sort keeps them in the order they were
    // defined.
    std::stable_sort(websUrlHandler, websUrlHandler + websUrlHandlerMax,
                     [](const websUrlHandlerType &a, const websUrlHandlerType &b) {
                         if (rank(a) != rank(b))
                             return rank(a) < rank(b);
                         if (rank(a) != 1)
                             return false;
                         return strcmp(a.urlPrefix, b.urlPrefix) > 0;
                     });
}

void freeEntry(websUrlHandlerType &h)
{
    bfree(B_L, h.urlPrefix);
    bfree(B_L, h.webDir);
    h = websUrlHandlerType{};
}

} // namespace

int websUrlHandlerOpen(void)
{
    return 0;
}

void websUrlHandlerClose(void)
{
    for (int i = 0; i < websUrlHandlerMax; i++)
        freeEntry(websUrlHandler[i]);
    bfree(B_L, websUrlHandler);
    websUrlHandler = nullptr;
    websUrlHandlerMax = 0;
}

int websUrlHandlerDefine(const char *urlPrefix, const char *webDir, int arg, websUrlHandlerProc_t handler,
                         int flags)
{
    if (handler == nullptr)
        return -1;
    auto *nt = static_cast<websUrlHandlerType *>(brealloc(
        B_L, websUrlHandler, sizeof(websUrlHandlerType) * static_cast<size_t>(websUrlHandlerMax + 1)));
    if (nt == nullptr)
        return -1;
    // The global is replaced after the check, so a failed brealloc leaves the old pointer and
    // count in place.
    websUrlHandler = nt;
    websUrlHandlerType &h = websUrlHandler[websUrlHandlerMax];
    h.handler = handler;
    h.urlPrefix = bstrdup(B_L, urlPrefix ? urlPrefix : "");
    h.webDir = bstrdup(B_L, webDir ? webDir : "");
    h.len = static_cast<int>(strlen(h.urlPrefix));
    h.arg = arg;
    h.flags = flags;
    websUrlHandlerMax++;
    sortHandlers();
    return 0;
}

int websUrlHandlerDelete(websUrlHandlerProc_t handler)
{
    int found = -1;
    for (int i = 0; i < websUrlHandlerMax;) {
        if (websUrlHandler[i].handler == handler) {
            freeEntry(websUrlHandler[i]);
            // The move hands the later entries' strings to their new slots without copying them.
            // Then i stays put, because the next entry now lies in slot i.
            memmove(&websUrlHandler[i], &websUrlHandler[i + 1],
                    sizeof(websUrlHandlerType) * static_cast<size_t>(websUrlHandlerMax - i - 1));
            websUrlHandlerMax--;
            found = 0;
        } else {
            i++;
        }
    }
    return found;
}

// ---- forms ------------------------------------------------------------------------

void websFormOpen(void)
{
    if (gFormTab < 0)
        gFormTab = symOpen(WEBS_SYM_INIT);
}

void websFormClose(void)
{
    if (gFormTab >= 0)
        symFreeTable(gFormTab);
    gFormTab = -1;
}

int websFormDefine(const char *name, websFormProc_t fn)
{
    if (name == nullptr || fn == nullptr)
        return -1;
    websFormOpen();
    value_t v{};
    v.type = VT_INTEGER;
    // Zero marks a name without a procedure, which websFormHandler answers with 404; the real
    // value is stored below.
    v.value.integer = 0;
    sym_t *s = symEnter(gFormTab, name, v, 0);
    if (s == nullptr)
        return -1;
    // The procedure is kept beside the entry, not in its value.
    static_assert(sizeof(long) >= sizeof(void *), "a procedure fits a long");
    s->content.value.integer = reinterpret_cast<long>(fn);
    return 0;
}

// For "/goform/setLan/x" with prefix "/goform" the form is "setLan". The form function must answer
// the request itself, since nothing is sent after it returns, and name lives on this stack frame,
// so it must be copied to be kept.
int websFormHandler(webs_t wp, char *urlPrefix, char *, int, char *, char *path, char *query)
{
    const char *p = path ? path : "";
    size_t plen = strlen(urlPrefix ? urlPrefix : "");
    p += plen <= strlen(p) ? plen : strlen(p);
    while (*p == '/')
        p++;
    char name[128];
    wkCopy(name, sizeof name, p);
    if (char *slash = strchr(name, '/'))
        *slash = '\0';
    sym_t *s = gFormTab >= 0 ? symLookup(gFormTab, name) : nullptr;
    if (s == nullptr || s->content.value.integer == 0) {
        websError(wp, 404, "Form %s is not defined", name);
        return 1;
    }
    auto fn = reinterpret_cast<websFormProc_t>(s->content.value.integer);
    fn(wp, name, query);
    return 1;
}
