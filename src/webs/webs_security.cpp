// The two gates of every request: the device's admission (server mode,
// idle time-out, logout) and the Basic login against the web user store;
// then the kit's URL handlers in table order.
#include "webs/webs_core.h"

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgStore.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "webs/um.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <memory>
#include <string>

// Decides whether a request may go on, then hands it to the URL handlers. websUrlHandlerRequest
// tidies the slashes, runs RequestPreHandleHook and walks the handler table, where
// websSecurityHandler checks the login; websAdmitRequest makes the same two checks at the
// request's head, and a request flagged as admitted skips them later. The idle clock is shared by
// all clients, while failed logins are counted per address in gLogins. A check that refuses a
// request has already sent the answer, so the caller must not send another.
uint32_t httpd_last = 0;
uint32_t httpd_now = 0;
// At 100 ticks a second, the rate implied by kLoginWindow, this is 360 s without a request.
uint32_t TimeOutTicks = 36000;
// In host byte order; 0 stands for no earlier request or an address that could not be parsed.
uint32_t LastFromIP = 0;

namespace
{

char websPassword[32] = "";

// The host part of the Host header, when it is a plain name or address.
std::string RequestHost(webs_t wp)
{
    // Only the host is kept: "phone:8080" gives "phone", and "[::1]:8080" gives "[::1]" with its
    // brackets, since the colons inside them do not start a port. An absent, malformed or
    // unacceptable header falls back to the server's own host name.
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
    // The lengths go into the result too: 3 against 4 gives 7, which no later step can clear
    // because bits are only added. The loop runs over the longer text and reads 0 past the end of
    // the shorter one.
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

// True when more than TimeOutTicks lie between the two ticks. Equal ticks are not expired, so
// several requests within one tick pass.
bool Expired(uint32_t now, uint32_t last)
{
    if (now > last)
        return now - last > TimeOutTicks;
    // Adds the stretch before the wrap to the one after it: last 0xFFFFFFF0 and now 0x10 give 15 +
    // 16 = 31, well inside the limit.
    if (now < last)
        return ~last + now > TimeOutTicks; // the tick counter wrapped
    return false;
}

// ---- requests from other sites -------------------------------------------------

// What a request changes: every POST, and the pages and commands that act
// when they are fetched.
bool ChangesState(webs_t wp)
{
    // Prefixes are tried on both the URL and the path, while the pages must equal the path
    // exactly. A new page or command that acts on a plain GET has to be added to one of the lists,
    // or the check for other sites passes it by.
    if (wp->flags & WEBS_POST_REQUEST)
        return true;
    static const char *const kUrlPrefixes[] = {
        "/Phone_ActionURL", "/zv_web/cgi_command=", "/ZVCFG",         "/logout.htm",
        "/goform/",         "/upgrade_upload",      "/download_pcap", "/send_msg.ht"};
    static const char *const kPages[] = {"/rb_phone.htm",
                                         "/reboot_phone.htm",
                                         "/rs.htm",
                                         "/rs_dsskey.htm",
                                         "/rs_network.htm",
                                         "/rs_phone.htm",
                                         "/rs_status.htm",
                                         "/rsf.htm",
                                         "/reset_programkey.htm",
                                         "/DeleteCA.htm",
                                         "/zv_web/screen_photo_upload"};
    const char *url = wp->url ? wp->url : "";
    const char *path = wp->path ? wp->path : "";
    for (const char *p : kUrlPrefixes) {
        size_t n = strlen(p);
        if (strncmp(url, p, n) == 0 || strncmp(path, p, n) == 0)
            return true;
    }
    for (const char *p : kPages) {
        if (strcmp(path, p) == 0)
            return true;
    }
    return false;
}

// "host" and port of an authority ("h", "h:p", "[v6]:p"), the port the
// scheme's default when none is given.
bool SplitAuthority(const std::string &auth, bool https, std::string *host, int *port)
{
    // "Phone:8080" gives "phone" and 8080; "[::1]:8443" gives "[::1]" and 8443; "phone:" keeps the
    // scheme's default port. The host is lowered so that two spellings of one name compare equal.
    // False means the text is unusable, and the outputs are then not to be relied on.
    std::string h = auth;
    *port = https ? 443 : 80;
    size_t colon = std::string::npos;
    if (!h.empty() && h[0] == '[') {
        size_t end = h.find(']');
        if (end == std::string::npos)
            return false;
        if (end + 1 < h.size()) {
            if (h[end + 1] != ':')
                return false;
            colon = end + 1;
        }
    } else {
        colon = h.find(':');
    }
    if (colon != std::string::npos) {
        std::string p = h.substr(colon + 1);
        h = h.substr(0, colon);
        if (!p.empty()) {
            // At most five digits, so atoi cannot overflow.
            if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
                return false;
            *port = atoi(p.c_str());
        }
    }
    for (char &c : h)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    *host = h;
    return !h.empty();
}

// The authority of an absolute URL and whether its scheme is https.
bool UrlAuthority(const char *url, std::string *host, int *port)
{
    std::string u = url;
    size_t sep = u.find("://");
    if (sep == std::string::npos)
        return false;
    std::string scheme = u.substr(0, sep);
    for (char &c : scheme)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return false;
    std::string rest = u.substr(sep + 3);
    std::string auth = rest.substr(0, rest.find_first_of("/?#"));
    // Text before an '@' is a user name, not a host, and would be mistaken for one by
    // SplitAuthority.
    if (auth.find('@') != std::string::npos)
        return false;
    return SplitAuthority(auth, scheme == "https", host, port);
}

// The site the browser says the request comes from differs from this one.
// A request that says nothing (curl, provisioning tools) is not from
// another site.
bool FromAnotherSite(webs_t wp, const char **why)
{
    // Only these two values decide at once. Others, such as "same-origin", still go through the
    // comparison of addresses below.
    if (wp->fetchSite != nullptr &&
        (strcasecmp(wp->fetchSite, "cross-site") == 0 || strcasecmp(wp->fetchSite, "same-site") == 0)) {
        *why = "Sec-Fetch-Site";
        return true;
    }
    const char *from = wp->origin;
    *why = "Origin";
    // Referer is consulted only when Origin is absent. An Origin that is present but unusable
    // counts as another site and does not fall back.
    if (from == nullptr) {
        from = wp->referer;
        *why = "Referer";
    }
    if (from == nullptr)
        return false;
    std::string fromHost, toHost;
    int fromPort = 0, toPort = 0;
    if (!UrlAuthority(from, &fromHost, &fromPort))
        return true; // "null" or nothing usable: not this site
    bool secure = (wp->flags & WEBS_SECURE) != 0;
    std::string to;
    if (wp->host != nullptr && *wp->host != '\0')
        to = wp->host;
    else
        to = std::string(wp->ifaddr) + ":" + std::to_string(wp->port);
    if (!SplitAuthority(to, secure, &toHost, &toPort))
        return true;
    return fromHost != toHost || fromPort != toPort;
}

// ---- failed logins --------------------------------------------------------------

constexpr int kLoginTries = 5;
constexpr uint32_t kLoginWindow = 6000; // ticks: 60 s
constexpr int kLoginClients = 64;

// One record per client address. The count and the lock-out concern the address, whichever user
// names were tried.
struct LoginRecord {
    char addr[64];
    uint32_t first; // tick of the first failure in the window
    uint32_t until; // locked out before this tick
    int fails;
    bool locked;
    bool used;
};
LoginRecord gLogins[kLoginClients];

// Without create the result may be null; with create it is never null, as a record is reused when
// the table is full. The pointer leads into gLogins and the caller changes the record in place.
LoginRecord *FindLogin(const char *addr, bool create)
{
    LoginRecord *spare = nullptr;
    uint32_t now = tickGet();
    for (LoginRecord &r : gLogins) {
        if (r.used && strcmp(r.addr, addr) == 0)
            return &r;
        if (!create)
            continue;
        // A record is free for reuse when it was never used, its window has passed or its lock-out
        // is over. The search still goes on after a spare is found, because the address may have a
        // record further down.
        bool stale = !r.used || (!r.locked && now - r.first > kLoginWindow) ||
                     (r.locked && static_cast<int32_t>(now - r.until) >= 0);
        if (spare == nullptr && stale)
            spare = &r;
    }
    if (!create)
        return nullptr;
    if (spare == nullptr) {
        // Every record is busy: the one whose window started first goes.
        spare = &gLogins[0];
        for (LoginRecord &r : gLogins) {
            if (!r.locked && static_cast<int32_t>(r.first - spare->first) < 0)
                spare = &r;
        }
    }
    *spare = LoginRecord{};
    wkCopy(spare->addr, sizeof spare->addr, addr);
    spare->used = true;
    spare->first = now;
    return spare;
}

bool LockedOut(const char *addr)
{
    LoginRecord *r = FindLogin(addr, false);
    if (r == nullptr || !r->locked)
        return false;
    // The signed difference stays right when the tick counter wraps. With until at 10000, tick
    // 9999 gives -1 and is still locked; tick 10000 gives 0 and ends the lock-out.
    if (static_cast<int32_t>(tickGet() - r->until) < 0)
        return true;
    *r = LoginRecord{}; // the lock-out is over: a fresh start
    return false;
}

// A user name as it may go into a log line.
std::string Printable(const char *text)
{
    std::string out;
    // Control and non-ASCII bytes become escapes, so a line feed shows as \x0a and cannot start a
    // new log line. The length is tested before each character, and a last escape may bring the
    // text to 67.
    for (const char *p = text; *p && out.size() < 64; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void LoginFailed(webs_t wp, const char *user)
{
    zv_printf("WEBS: failed login from %s as user %s\n", wp->ipaddr, Printable(user).c_str());
    LoginRecord *r = FindLogin(wp->ipaddr, true);
    uint32_t now = tickGet();
    // FindLogin returns an existing record even when its window has passed, so the count is
    // restarted here. Failures spread more widely than the window therefore do not add up from its
    // start.
    if (now - r->first > kLoginWindow) {
        r->first = now;
        r->fails = 0;
    }
    // With a first failure at tick 1000 and the fifth at 4000, the address is locked until tick
    // 10000. The time counts from the last failure, not from the first.
    if (++r->fails >= kLoginTries) {
        r->locked = true;
        r->until = now + kLoginWindow;
        zv_printf("WEBS: %d failed logins from %s within 60 s, its logins are refused for 60 s\n", r->fails,
                  wp->ipaddr);
    }
}

void LoginSucceeded(webs_t wp)
{
    // A correct login forgets earlier failures, so occasional typing errors do not build up to a
    // lock-out.
    if (LoginRecord *r = FindLogin(wp->ipaddr, false))
        *r = LoginRecord{};
}

std::string gAdminLogin;

// For use after a handler that may have freed wp: the slot is compared with the pointer first, and
// wp is read only when the list still holds it.
bool StillProcessing(webs_t wp, int wid)
{
    return wid >= 0 && wid < websMax && webs[wid] == wp && wp->state == WEBS_PROCESSING;
}

} // namespace

// Works in place, as the result is never longer than the text. With pathOnly "//a///b?x=//c"
// becomes "/a/b?x=//c"; without it the query is collapsed as well, to "/a/b?x=/c".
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

// Returns 1 to let the request go on, 0 when it has been answered. Mode 0 turns the server off, 2
// allows only HTTP and 3 only HTTPS; other values accept both.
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
    const char *why = nullptr;
    // Stands before the idle clock is touched, so a refused request from another site does not
    // prolong a session.
    if (ChangesState(wp) && FromAnotherSite(wp, &why)) {
        zv_printf("WEBS: refused a request from another site (%s) from %s for %s\n", why, wp->ipaddr,
                  Printable(wp->path ? wp->path : "").c_str());
        // Has to be cleared before the answer, because websError ends the request.
        wp->flags &= ~WEBS_KEEP_ALIVE;
        websError(wp, 403, "%s", "Access Denied\nRequest from another site");
        return 0;
    }
    httpd_now = tickGet();
    if (Expired(httpd_now, httpd_last)) {
        // The clock restarts although the request is refused. Otherwise the browser's repeat with
        // fresh credentials would be found expired as well, and nobody could get back in.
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
        // Makes the idle time of the next request equal to the tick count itself. Once that
        // exceeds TimeOutTicks the request is answered with 401, which makes the browser ask for
        // the login again.
        httpd_last = 0;
        zv_printf("Webserver Request: Logout From IP %s\n", wp->ipaddr);
        websRedirect(wp, "/index.htm");
        return 0;
    }
    return 1;
}

// Returns 0 to let the request go on and 1 when it has been answered with an error. A path without
// an access limit passes without a login.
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
    // Comes before the user and password checks, so that during a lock-out even the right password
    // is refused.
    if (am != AM_FULL && LockedOut(wp->ipaddr)) {
        websError(wp, 401, "%s", "Access Denied\nToo many failed logins, try again later");
        return 1;
    }
    // A missing name is not counted as a failed login: browsers send a first request without
    // credentials and add them after the 401.
    if (user == nullptr || *user == '\0') {
        if (am == AM_FULL)
            return 0;
        websError(wp, 401, "%s", "Access to this document requires a User ID");
        return 1;
    }
    if (!umUserExists(user)) {
        trace(3, "SEC: Unknown user <%s> attempted to access <%s>\n", user, path);
        LoginFailed(wp, user);
        websError(wp, 401, "%s", "Access Denied\nUnknown User");
        return 1;
    }
    if (!umUserCanAccessURL(user, limit)) {
        websError(wp, 403, "%s", "Access Denied\nProhibited User");
        return 1;
    }
    const char *given = wp->password ? wp->password : "";
    if (*given == '\0') {
        LoginFailed(wp, user);
        websError(wp, 401, "%s", "Access to this document requires a password");
        return 1;
    }
    char *stored = umGetUserPassword(user);
    bool ok = stored != nullptr && SameSecret(stored, given);
    if (stored != nullptr) {
        // The store's password comes as an allocated copy; it is overwritten before the memory is
        // given back, and on success and failure alike.
        memset(stored, 0, strlen(stored));
        free(stored);
    }
    if (!ok) {
        trace(3, "SEC: Password fail for user <%s>attempt to access <%s>\n", user, path);
        LoginFailed(wp, user);
        websError(wp, 401, "%s", "Access Denied\nWrong Password");
        return 1;
    }
    LoginSucceeded(wp);
    return 0;
}

void websSetAdminLogin(const char *name)
{
    gAdminLogin = name ? name : "";
}

bool websIsAdminLogin(webs_t wp)
{
    // False for everyone until websSetAdminLogin has stored a name, so an unset name cannot match
    // an empty user name.
    return !gAdminLogin.empty() && wp->userName != nullptr && gAdminLogin == wp->userName;
}

void websRefuseNotAdmin(webs_t wp, const char *what)
{
    zv_printf("WEBS: user %s from %s may not %s\n", Printable(wp->userName ? wp->userName : "").c_str(),
              wp->ipaddr, what);
    websError(wp, 403, "%s", "Access Denied\nOnly the administrator may do this");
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
    // The copy belongs to the caller, who frees it with bfree.
    return bstrdup(B_L, websPassword);
}

// Returns 1 for an admitted request, the reverse of websSecurityHandler's result. Slashes are
// collapsed first so that "//logout.htm" meets the same comparisons as "/logout.htm"; the URL's
// query is left as it was sent.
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
    // A request admitted at its head (before its body) is not asked again.
    bool admitted = (wp->flags & WEBS_ADMITTED) != 0;
    if (!admitted && !RequestPreHandleHook(wp))
        return 0;
    // Saved now because wp may be gone after a handler returns, and its number could then no
    // longer be read.
    int wid = wp->wid;
    bool envSet = false;
    for (int i = 0; i < websUrlHandlerMax; i++) {
        websUrlHandlerType *h = &websUrlHandler[i];
        // An admitted request has already passed the login check, so that handler is skipped and
        // the others run as usual.
        if (h->handler == nullptr || (admitted && h->handler == websSecurityHandler))
            continue;
        if (h->len > 0 && strncmp(wp->path, h->urlPrefix, static_cast<size_t>(h->len)) != 0)
            continue;
        // The variables are set once, and only when some handler matches.
        if (!envSet) {
            websSetEnv(wp);
            envSet = true;
        }
        if (h->handler(wp, h->urlPrefix, h->webDir, h->arg, wp->url, wp->path, wp->query))
            return 1;
        // A handler that finished the request but returned 0 would otherwise have the next one
        // work on a request that no longer exists.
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
    for (LoginRecord &r : gLogins)
        r = LoginRecord{};
}
