// The two gates of every request: the device's admission (server mode,
// idle time-out, logout) and the Basic login against the web user store;
// then the kit's URL handlers in table order.
#include "webs/webs_core.h"

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "webkit/um.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <string>

uint32_t httpd_last = 0;
uint32_t httpd_now = 0;
uint32_t TimeOutTicks = 36000;
uint32_t LastFromIP = 0;

namespace
{

char websPassword[32] = "";

// The host part of the Host header, when it is a plain name or address.
std::string RequestHost(webs_t wp)
{
    const char *h = websGetVar(wp, "HTTP_HOST", nullptr);
    std::string host;
    if (h != nullptr) {
        host = h;
        if (!host.empty() && host[0] == '[') {
            size_t end = host.find(']');
            host = end == std::string::npos ? "" : host.substr(0, end + 1);
        } else {
            host = host.substr(0, host.find(':'));
        }
        for (char c : host) {
            if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '[' && c != ']' &&
                c != ':') {
                host.clear(); // nothing else goes into the Location line
                break;
            }
        }
    }
    if (host.empty())
        host = websGetHost();
    return host;
}

// The other scheme's address: the Host header's host, the scheme's port
// unless it is its default.
void RedirectScheme(webs_t wp, bool https, const char *logFmt)
{
    int port = https ? webs_SSL_port : CfgGetWebsPort();
    if (port == 0)
        port = https ? 443 : 80;
    std::string url = std::string(https ? "https://" : "http://") + RequestHost(wp);
    if (port != (https ? 443 : 80))
        url += ":" + std::to_string(port);
    url += "/index.htm";
    zv_printf(logFmt, url.c_str());
    websRedirect(wp, url.c_str());
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

bool Expired(uint32_t now, uint32_t last)
{
    if (now > last)
        return now - last > TimeOutTicks;
    if (now < last)
        return ~last + now > TimeOutTicks; // the tick counter wrapped
    return false;
}

bool StillProcessing(webs_t wp, int wid)
{
    return wid >= 0 && wid < websMax && webs[wid] == wp && wp->state == WEBS_PROCESSING;
}

} // namespace

void websCollapseSlashes(char *text, bool pathOnly)
{
    if (text == nullptr)
        return;
    char *out = text;
    bool inPath = true;
    for (const char *p = text; *p; p++) {
        if (*p == '?')
            inPath = false;
        if (*p == '/' && out > text && out[-1] == '/' && (inPath || !pathOnly))
            continue;
        *out++ = *p;
    }
    *out = '\0';
}

int RequestPreHandleHook(webs_t wp)
{
    in_addr a{};
    uint32_t from = inet_aton(wp->ipaddr, &a) ? ntohl(a.s_addr) : 0;
    int mode = CfgGetWebsType();
    bool secure = (wp->flags & WEBS_SECURE) != 0;
    if (mode == 0) {
        zv_printf("Webserver OFF: from %s\n", wp->ipaddr); // the answer ends the request
        websError(wp, 404, "%s", "Web Server OFF, Please Check the Setting!!!");
        return 0;
    }
    if (mode == 2 && secure) {
        RedirectScheme(wp, false, "Webserver only support HTTP, redirect to %s\n");
        return 0;
    }
    if (mode == 3 && !secure) {
        RedirectScheme(wp, true, "Webserver only support HTTPS, redirect to %s\n");
        return 0;
    }
    httpd_now = tickGet();
    if (Expired(httpd_now, httpd_last)) {
        httpd_last = httpd_now;
        zv_printf("Webserver Request: from %s, TimeOut or Logout, need ReLogin\n", wp->ipaddr);
        websError(wp, 401, "%s", "TimeOut, Need ReLogin");
        return 0;
    }
    httpd_last = httpd_now;
    if (LastFromIP != 0 && LastFromIP != from)
        zv_printf("Webserver Request: Access From another IP %s, Need ReLogin\n", wp->ipaddr);
    LastFromIP = from;
    if (wp->url != nullptr && strncmp(wp->url, "/logout.htm", 11) == 0) {
        httpd_last = 0;
        zv_printf("Webserver Request: Logout From IP %s\n", wp->ipaddr);
        websRedirect(wp, "/index.htm");
        return 0;
    }
    return 1;
}

int websSecurityHandler(webs_t wp, char *, char *, int, char *, char *path, char *)
{
    // The store hands out a copy.
    std::unique_ptr<char, decltype(&free)> held(umGetAccessLimit(path), &free);
    char *limit = held.get();
    if (limit == nullptr)
        return 0;
    if (umGetAccessLimitSecure(limit) && !(wp->flags & WEBS_SECURE)) {
        trace(3, "SEC: Non-secure access attempted on <%s>\n", path);
        websError(wp, 405, "%s", "Access Denied\nSecure access is required.");
        return 1;
    }
    accessMeth_t am = umGetAccessMethodForURL(limit);
    if (am == AM_NONE) {
        websError(wp, 404, "%s", "Page Not Found");
        return 1;
    }
    char *user = wp->userName;
    if (user == nullptr || *user == '\0') {
        if (am == AM_FULL)
            return 0;
        websError(wp, 401, "%s", "Access to this document requires a User ID");
        return 1;
    }
    if (!umUserExists(user)) {
        trace(3, "SEC: Unknown user <%s> attempted to access <%s>\n", user, path);
        websError(wp, 401, "%s", "Access Denied\nUnknown User");
        return 1;
    }
    if (!umUserCanAccessURL(user, limit)) {
        websError(wp, 403, "%s", "Access Denied\nProhibited User");
        return 1;
    }
    const char *given = wp->password ? wp->password : "";
    if (*given == '\0') {
        websError(wp, 401, "%s", "Access to this document requires a password");
        return 1;
    }
    char *stored = umGetUserPassword(user);
    bool ok = stored != nullptr && SameSecret(stored, given);
    if (stored != nullptr) {
        memset(stored, 0, strlen(stored));
        free(stored);
    }
    if (!ok) {
        trace(3, "SEC: Password fail for user <%s>attempt to access <%s>\n", user, path);
        websError(wp, 401, "%s", "Access Denied\nWrong Password");
        return 1;
    }
    return 0;
}

int websSecurityDelete(void)
{
    return websUrlHandlerDelete(websSecurityHandler);
}

void websSetPassword(const char *password)
{
    wkCopy(websPassword, sizeof websPassword, password ? password : "");
}

char *websGetPassword(void)
{
    return bstrdup(B_L, websPassword);
}

int websAdmitRequest(webs_t wp)
{
    websCollapseSlashes(wp->path, false);
    websCollapseSlashes(wp->url, true);
    if (!RequestPreHandleHook(wp))
        return 0;
    return websSecurityHandler(wp, const_cast<char *>(""), nullptr, 0, wp->url, wp->path, wp->query) ? 0 : 1;
}

int websUrlHandlerRequest(webs_t wp)
{
    websStopReading(wp);
    wp->state = WEBS_PROCESSING;
    websStats.handlerHits++;
    websSetRequestLpath(wp);
    websCollapseSlashes(wp->path, false);
    websCollapseSlashes(wp->url, true);
    websSetRequestLpath(wp);
    if (!RequestPreHandleHook(wp))
        return 0;
    int wid = wp->wid;
    bool envSet = false;
    for (int i = 0; i < websUrlHandlerMax; i++) {
        websUrlHandlerType *h = &websUrlHandler[i];
        if (h->handler == nullptr)
            continue;
        if (h->len > 0 && strncmp(wp->path, h->urlPrefix, static_cast<size_t>(h->len)) != 0)
            continue;
        if (!envSet) {
            websSetEnv(wp);
            envSet = true;
        }
        if (h->handler(wp, h->urlPrefix, h->webDir, h->arg, wp->url, wp->path, wp->query))
            return 1;
        if (!StillProcessing(wp, wid)) {
            trace(0, "webs: handler %s called websDone, but didn't return 1\n", h->urlPrefix);
            return 1;
        }
    }
    websError(wp, 200, "%s", "No handler for this URL");
    return 0;
}

void websSecurityResetForTest(void)
{
    httpd_last = 0;
    httpd_now = 0;
    LastFromIP = 0;
}
