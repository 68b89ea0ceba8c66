// SIP URI and URI parameters: parse, print (escaped), clone.
#include "SipStack/vsip_headers.h"

#include "Global/text/hex.h"

#include <cctype>
#include <cstdio>
#include <string_view>

// ---- parameters -----------------------------------------------------------

int vsip_uri_param_init(vsip_uri_param_t *p)
{
    if (!p)
        return -1;
    *p = vsip_uri_param_t{};
    return 0;
}

void vsip_uri_param_free(vsip_uri_param_t *p)
{
    vsip_free(p);
}

int vsip_uri_param_set(vsip_uri_param_t *p, const char *name, const char *value)
{
    if (!p)
        return -1;
    // A null name or value is passed with length 0, so strlen never sees it.
    vsip_set_trim(p->gname, name, name ? std::strlen(name) : 0);
    vsip_set_trim(p->gvalue, value, value ? std::strlen(value) : 0);
    return 0;
}

int vsip_uri_param_add(vsip_list_t *list, const char *name, const char *value)
{
    if (!list || !name || !value)
        return -1;
    // The name is trimmed into a local first, so a blank one is refused before any block is taken.
    char n[sizeof(vsip_uri_param_t::gname)];
    vsip_set_trim(n, name, std::strlen(name));
    if (!n[0]) // a blank name is no name
        return -1;
    auto *p = (vsip_uri_param_t *)vsip_malloc(sizeof(vsip_uri_param_t));
    if (!p)
        return -1;
    vsip_uri_param_set(p, name, value);
    // From a successful add on, the list owns the parameter; after a failed one it is still ours
    // to free.
    if (vsip_list_add(list, p, -1) < 0) {
        vsip_free(p);
        return -1;
    }
    return 0;
}

// Name and value are arrays inside the struct, so one assignment copies everything. On failure
// *dest is nullptr; a parameter without a name counts as a failure.
int vsip_uri_param_clone(const vsip_uri_param_t *p, vsip_uri_param_t **dest)
{
    *dest = nullptr;
    if (!p || !p->gname[0])
        return -1;
    auto *d = (vsip_uri_param_t *)vsip_malloc(sizeof(vsip_uri_param_t));
    if (!d)
        return -1;
    *d = *p;
    *dest = d;
    return 0;
}

void vsip_uri_param_freelist(vsip_list_t *list)
{
    if (!list)
        return;
    // One walk, node and parameter freed together.
    __node_t *n = list->nb_elt > 0 ? list->node : nullptr;
    // The list is emptied before its nodes are freed, so it can be used or freed again afterwards.
    // The list struct itself is not released.
    list->nb_elt = 0;
    list->node = list->tail = nullptr;
    while (n) {
        __node_t *next = n->next;
        void *el = n->element;
        vsip_free(n);
        vsip_free(el);
        n = next;
    }
}

// Appends copies in the same order. On failure the copies made so far stay in dest, and the caller
// has to free them, as vsip_uri_clone does.
int vsip_uri_param_clonelist(const vsip_list_t *src, vsip_list_t *dest)
{
    VSIP_LIST_FOR(node, src)
    {
        vsip_uri_param_t *d;
        if (vsip_uri_param_clone((const vsip_uri_param_t *)node->element, &d) != 0)
            return -1;
        if (vsip_list_add(dest, d, -1) < 0) {
            vsip_free(d);
            return -1;
        }
    }
    return 0;
}

// Folds ASCII letters only, whatever the locale; bytes above 127 pass unchanged.
static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Whether a is the n bytes of b (no NUL among them) in any case, and ends
// there.
static bool same_name(const char *a, const char *b, size_t n)
{
    // If a is shorter, its NUL differs from the byte in b and ends the loop, so nothing past a is
    // read. The last test refuses a longer a, such as "tags" for "tag".
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return a[n] == '\0';
}

// The first of several parameters with the same name wins. *param points into the list, not at a
// copy, and is valid only as long as that parameter is.
int vsip_uri_param_get_byname(const vsip_list_t *list, const char *name, vsip_uri_param_t **param)
{
    *param = nullptr;
    if (!list || !name || !name[0])
        return -1;
    size_t n = std::strlen(name);
    VSIP_LIST_FOR(node_, list)
    {
        auto *p = (vsip_uri_param_t *)node_->element;
        if (same_name(p->gname, name, n)) {
            *param = p;
            return 0;
        }
    }
    return -1;
}

char *vsip_generic_param_get_name(vsip_generic_param_t *p)
{
    return p ? p->gname : nullptr;
}
// A parameter with a name but no value gives "", while one without a name gives nullptr.
char *vsip_generic_param_get_value(vsip_generic_param_t *p)
{
    return p && p->gname[0] ? p->gvalue : nullptr;
}
void vsip_generic_param_set_name(vsip_generic_param_t *p, const char *s)
{
    if (p && s)
        vsip_set(p->gname, s);
}
void vsip_generic_param_set_value(vsip_generic_param_t *p, const char *s)
{
    if (p && s)
        vsip_set(p->gvalue, s);
}

// ---- escaping -------------------------------------------------------------

// Unescapes len bytes of src into a field of dst_size bytes. The field
// holds the unescaped form, so the cut comes after decoding: an escaped
// name reads back whole whenever its bytes fit. Only "%" HEX HEX is an
// escape; any other "%" is kept as it stands. Returns -1 when an escape
// decodes to NUL (the field then ends there), else 0.
static int unescape_into(char *dst, size_t dst_size, const char *src, size_t len)
{
    size_t o = 0;
    int rc = 0;
    const char *end = src + len;
    const char *r = src;
    // One byte is held back for the NUL, so dst_size must be at least 1.
    for (; r < end && *r && o + 1 < dst_size; ++r) {
        if (*r != '%' || end - r < 3 || HexDigitValue(r[1]) < 0 || HexDigitValue(r[2]) < 0) {
            dst[o++] = *r;
            continue;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". Skipping two here and one in the loop
        // passes all three characters.
        int v = HexDigitValue(r[1]) * 16 + HexDigitValue(r[2]);
        r += 2;
        if (v == 0) {
            rc = -1;
            break;
        }
        dst[o++] = (char)v;
    }
    dst[o] = '\0';
    // Text left over did not fit: 1, which the user and password parsers
    // refuse (a cut name is another one).
    if (rc == 0 && r < end && *r)
        rc = 1;
    return rc;
}

void __vsip_uri_unescape(char *s)
{
    // Decoding in place works because each step reads one or three bytes and writes at most one,
    // so writing never overtakes reading. The result is dropped: "a%00b" simply becomes "a".
    unescape_into(s, std::strlen(s) + 1, s, std::strlen(s));
}

// The bytes a URI part keeps as they are: letters, digits and the part's
// own marks.
struct keep_set {
    bool keep[256];
};

constexpr keep_set make_keep(const char *marks)
{
    // The entry for NUL stays false, since the marks loop stops before it. escape_into relies on
    // this to stop at the end of its text.
    keep_set k{};
    for (int c = 0; c < 256; ++c)
        k.keep[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    for (const char *m = marks; *m; ++m)
        k.keep[(unsigned char)*m] = true;
    return k;
}

static void escape_into(vsip_wbuf *w, const char *s, const keep_set &k)
{
    // Read as unsigned so that bytes above 127 index the table correctly; no set keeps them, so
    // they come out escaped.
    const unsigned char *p = (const unsigned char *)s;
    for (;;) {
        // Runs of kept bytes go in one append.
        const unsigned char *run = p;
        while (k.keep[*p])
            ++p;
        if (p > run)
            w->add((const char *)run, (size_t)(p - run));
        if (!*p)
            return;
        // A "%" that reads back as an escape is escaped itself; any other
        // stays as it came.
        if (*p == '%' && !(HexDigitValue((char)p[1]) >= 0 && HexDigitValue((char)p[2]) >= 0)) {
            // "100%" stays as it is, while the text "%41" is written "%2541" and so reads back as
            // "%41", not "A". The second digit is looked at only after the first proved to be one,
            // so the test never runs past the NUL.
            w->addc('%');
        } else {
            const char tmp[3] = {'%', HexDigitChar(*p >> 4, true), HexDigitChar(*p, true)};
            w->add(tmp, 3);
        }
        ++p;
    }
}

// Each set leaves out the marks that would end its part when parsed again: ":" and "@" for user
// and password, ";", "=" and "?" for parameters, "&", "=" and ";" for headers. A user "a:b" is
// therefore written "a%3Ab" and not taken for a user with a password.
static constexpr keep_set USER_KEEP = make_keep("-_.!~*#'()&=+$,;?/");
static constexpr keep_set PASS_KEEP = make_keep("-_.!~*'()&=+$,");
static constexpr keep_set PARAM_KEEP = make_keep("-_.!~*'()[]/:&+$");
static constexpr keep_set HEADER_KEEP = make_keep("-_.!~*'()[]/?:+$");

// ---- parse ----------------------------------------------------------------

int vsip_uri_init(vsip_uri_t *url)
{
    if (!url)
        return -1;
    *url = vsip_uri_t{};
    return 0;
}

// Releases the two lists but not url itself, and may be called again, since the lists are left
// empty.
void vsip_uri_free(vsip_uri_t *url)
{
    if (!url)
        return;
    vsip_uri_param_freelist(&url->url_params);
    vsip_uri_param_freelist(&url->url_headers);
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

static int add_unescaped(vsip_list_t *list, const char *name, size_t nlen, const char *value, size_t vlen)
{
    char n[32], v[196];
    // The results are ignored, so an overlong parameter is cut, not refused: a 40-byte name keeps
    // 31 bytes. The user and password are treated more strictly.
    unescape_into(n, sizeof n, name, nlen);
    unescape_into(v, sizeof v, value, vlen);
    return vsip_uri_param_add(list, n, v);
}

// An empty range gives nullptr, so callers can search right up to the end without a check.
static const char *find_in(const char *b, const char *e, char c)
{
    return b < e ? (const char *)std::memchr(b, c, (size_t)(e - b)) : nullptr;
}

// The parameters ";name[=value]..." of [p, e).
static int parse_params_range(vsip_uri_t *url, const char *p, const char *e)
{
    // semi is null after the last parameter, which ends the loop. On an error, the parameters
    // already added stay in url.
    while (p && p < e && *p == ';') {
        const char *name = p + 1;
        const char *semi = find_in(name, e, ';');
        const char *end = semi ? semi : e;
        const char *eq = find_in(name, end, '=');
        const char *nend = eq ? eq : end;
        // Refuses a missing name, as in ";;" or ";=x".
        if (nend == name)
            return -1;
        // ";lr=" is refused, but ";lr" is fine and gets an empty value, as val then equals end.
        if (eq && eq + 1 == end)
            return -1;
        const char *val = eq ? eq + 1 : end;
        if (add_unescaped(&url->url_params, name, (size_t)(nend - name), val, (size_t)(end - val)) != 0)
            return -1;
        p = semi;
    }
    return 0;
}

// The headers "?name=value&..." of [p, e).
static int parse_headers_range(vsip_uri_t *url, const char *p, const char *e)
{
    if (!find_in(p, e, '='))
        return -1;
    while (p && p < e && (*p == '?' || *p == '&')) {
        const char *name = p + 1;
        const char *amp = find_in(name, e, '&');
        const char *end = amp ? amp : e;
        const char *eq = find_in(name, end, '=');
        if (!eq || eq == name)
            return -1;
        // An empty value passes only in the last header: "?a=" is accepted, "?a=&b=1" is not.
        if (eq + 1 == end && amp)
            return -1;
        if (add_unescaped(&url->url_headers, name, (size_t)(eq - name), eq + 1, (size_t)(end - eq - 1)) != 0)
            return -1;
        p = amp;
    }
    return 0;
}

int vsip_uri_parse_params(vsip_uri_t *url, const char *text)
{
    return parse_params_range(url, text, text + std::strlen(text));
}

int vsip_uri_parse_headers(vsip_uri_t *url, const char *text)
{
    return parse_headers_range(url, text, text + std::strlen(text));
}

// The text needs no NUL at its end. url must be initialised beforehand, since parts absent from
// the text are not written and parameters are appended. After a failure it may be partly filled,
// so its lists still need vsip_uri_free.
int __vsip_uri_parse_range(vsip_uri_t *url, const char *text, size_t len)
{
    if (!url || !text || !len)
        return -1;
    const char *e = text + len;
    const char *colon = find_in(text, e, ':');
    if (!colon || colon - text < 2)
        return -1;
    vsip_set_range(url->scheme, text, (size_t)(colon - text));
    // "sip" in any case begins the scheme (a shorter one holds a NUL there).
    if (ascii_lower(url->scheme[0]) != 's' || ascii_lower(url->scheme[1]) != 'i' ||
        ascii_lower(url->scheme[2]) != 'p') {
        // For other schemes the rest is kept unparsed in string: "tel:123" stores "123". It must
        // be at least two bytes long, so "tel:1" is refused.
        if (e - colon - 1 <= 1)
            return -1;
        return vsip_set_range(url->string, colon + 1, (size_t)(e - colon - 1)) ? -1 : 0;
    }

    const char *host_start = colon + 1;
    const char *at = find_in(text, e, '@');
    if (at && at > colon) {
        // An empty user part, as in "sip:@host", is skipped and only the host is used.
        // "sip::pw@host" is refused further down, because a password needs a user.
        if (colon[1] != '@') {
            const char *pc = find_in(colon + 1, at, ':');
            const char *uend = pc ? pc : at;
            if (pc) {
                if (pc + 1 == at)
                    return -1;
                // Any non-zero result refuses the URI, so a password that is too long is an error
                // here and not a cut.
                if (unescape_into(url->password, sizeof url->password, pc + 1, (size_t)(at - pc - 1)) != 0)
                    return -1;
            }
            if (uend == colon + 1)
                return -1;
            // A NUL cannot be held in the user part: refused, not cut.
            if (unescape_into(url->username, sizeof url->username, colon + 1, (size_t)(uend - colon - 1)) !=
                0)
                return -1;
        }
        host_start = at + 1;
    }

    // The search starts after the "@", because the user part may itself hold "?" and ";".
    const char *q = find_in(host_start, e, '?');
    const char *semi = find_in(host_start, e, ';');
    const char *headers_end = q ? q : e;
    // The result is dropped on purpose: broken headers do not refuse the URI, and those read
    // before the error stay. The parameters below are handled the same way.
    if (q)
        (void)parse_headers_range(url, q, e);

    // Parameters come before headers, so a first ";" that lies after the "?" refuses the URI.
    if (semi && q && semi > q)
        return -1;
    const char *host_end = headers_end;
    if (semi) {
        host_end = semi;
        (void)parse_params_range(url, semi, headers_end);
    }

    // The port follows the last ":" of the host, unless a "]" comes after it.
    const char *port_colon = nullptr;
    if (host_end > host_start) {
        // In "[::1]:5060" the last ":" starts the port; in "[::1]" a "]" follows it, so there is
        // none.
        auto *c = (const char *)memrchr(host_start, ':', (size_t)(host_end - host_start));
        if (c && c != host_start && !find_in(c + 1, host_end, ']'))
            port_colon = c;
    }
    if (port_colon) {
        size_t plen = (size_t)(host_end - port_colon - 1);
        // The length is taken before trimming and leaves room for blanks around the number;
        // whether these are digits is not checked.
        if (plen < 1 || plen > 7)
            return -1;
        vsip_set_range_trim(url->port, port_colon + 1, plen);
    }
    const char *hend = port_colon ? port_colon : host_end;
    // Only a whole host is bracketed (an IPv6 reference, which holds ":");
    // any other bracket, or a ":" outside brackets, refuses the URI.
    const char *hb = host_start, *he = hend;
    while (hb < he && (*hb == ' ' || *hb == '\t'))
        ++hb;
    while (he > hb && (he[-1] == ' ' || he[-1] == '\t'))
        --he;
    bool bracketed = he - hb >= 2 && hb[0] == '[' && he[-1] == ']';
    // The host is stored without its brackets, "[::1]" as "::1"; vsip_uri_to_str puts them back
    // when it sees a ":" in it.
    if (bracketed) {
        ++hb;
        --he;
    }
    if (find_in(hb, he, '[') || find_in(hb, he, ']'))
        return -1;
    // Brackets and ":" must come together: "[abc]" is refused, and so is "a:b:5060", where "a:b"
    // remains once the port is taken off.
    if ((find_in(hb, he, ':') != nullptr) != bracketed)
        return -1;
    // A host over the field is refused, never cut into another host.
    if (vsip_set_range_trim(url->host, hb, (size_t)(he - hb)))
        return -1;
    if (!url->host[0])
        return -1;
    // "sip:@a@h": a host holding "@" without a user part would print as a
    // user part.
    if (!url->username[0] && std::strchr(url->host, '@'))
        return -1;
    return 0;
}

int vsip_uri_parse(vsip_uri_t *url, const char *text)
{
    if (!url || !text)
        return -1;
    return __vsip_uri_parse_range(url, text, std::strlen(text));
}

// ---- print ------------------------------------------------------------------

int vsip_uri_to_str(const vsip_uri_t *url, vsip_wbuf *w)
{
    if (!url || !w || (!url->host[0] && !url->string[0]))
        return -1;
    // Without its scheme, an unparsed string would be printed as a "sip" URI, which it is not.
    if (!url->scheme[0] && url->string[0])
        return -1;
    size_t mark = w->len;
    w->add(url->scheme[0] ? url->scheme : "sip").addc(':');
    if (url->string[0]) {
        w->add(url->string);
        return w->finish(mark);
    }
    if (url->username[0]) {
        escape_into(w, url->username, USER_KEEP);
        // The password is written only along with a user, as the parser takes no password alone.
        if (url->password[0]) {
            w->addc(':');
            escape_into(w, url->password, PASS_KEEP);
        }
        w->addc('@');
    }
    if (std::strchr(url->host, ':'))
        w->addc('[').add(url->host).addc(']');
    else
        w->add(url->host);
    if (url->port[0])
        w->addc(':').add(url->port);
    VSIP_LIST_FOR(node_, &url->url_params)
    {
        auto *p = (const vsip_uri_param_t *)node_->element;
        w->addc(';');
        escape_into(w, p->gname, PARAM_KEEP);
        // An empty value prints the bare name, since the parser refuses ";name=".
        if (p->gvalue[0]) {
            w->addc('=');
            escape_into(w, p->gvalue, PARAM_KEEP);
        }
    }
    VSIP_LIST_FOR(node_, &url->url_headers)
    {
        auto *p = (const vsip_uri_param_t *)node_->element;
        // The first header follows "?", the later ones "&". The "=" is written even before an
        // empty value, because the parser takes no header without one.
        w->addc(node_ == url->url_headers.node ? '?' : '&');
        escape_into(w, p->gname, HEADER_KEEP);
        w->addc('=');
        escape_into(w, p->gvalue, HEADER_KEEP);
    }
    return w->finish(mark);
}

int vsip_uri_to_str(const vsip_uri_t *url, char *dest, size_t size)
{
    vsip_wbuf w(dest, size);
    return vsip_uri_to_str(url, &w);
}

// Prints, then decodes the whole text in place: a user "a b" is written "a%20b" and ends as "a b".
// dest must have room for the longer, escaped form. The result suits comparing or showing but not
// parsing, as a decoded "@" looks like the separator.
int vsip_uri_to_str_canonical(const vsip_uri_t *url, char *dest, size_t size)
{
    if (vsip_uri_to_str(url, dest, size) != 0)
        return -1;
    __vsip_uri_unescape(dest);
    return 0;
}

int vsip_uri_clone(const vsip_uri_t *url, vsip_uri_t *dest)
{
    if (!url || !dest || (!url->host[0] && !url->string[0]))
        return -1;
    // Whatever dest held is overwritten, not freed, so lists it still owns must be released before
    // the call.
    vsip_uri_init(dest);
    std::memcpy(dest->scheme, url->scheme, sizeof dest->scheme);
    std::memcpy(dest->username, url->username, sizeof dest->username);
    std::memcpy(dest->password, url->password, sizeof dest->password);
    std::memcpy(dest->host, url->host, sizeof dest->host);
    std::memcpy(dest->port, url->port, sizeof dest->port);
    std::memcpy(dest->string, url->string, sizeof dest->string);
    // The lists are copied node by node, so that the two URIs never share a parameter that both
    // would free. If either copy fails, dest is released and left with empty lists.
    if (vsip_uri_param_clonelist(&url->url_params, &dest->url_params) != 0 ||
        vsip_uri_param_clonelist(&url->url_headers, &dest->url_headers) != 0) {
        vsip_uri_free(dest);
        return -1;
    }
    return 0;
}

// The getters return the field itself, not a copy: an absent part reads as "", and nullptr comes
// back only for a null URI.
char *vsip_uri_get_scheme(vsip_uri_t *u)
{
    return u ? u->scheme : nullptr;
}
char *vsip_uri_get_username(vsip_uri_t *u)
{
    return u ? u->username : nullptr;
}
char *vsip_uri_get_password(vsip_uri_t *u)
{
    return u ? u->password : nullptr;
}
char *vsip_uri_get_host(vsip_uri_t *u)
{
    return u ? u->host : nullptr;
}
char *vsip_uri_get_port(vsip_uri_t *u)
{
    return u ? u->port : nullptr;
}
void vsip_uri_set_scheme(vsip_uri_t *u, const char *s)
{
    if (u && s)
        vsip_set(u->scheme, s);
}
// Takes the plain, unescaped form, since vsip_uri_to_str does the escaping; text that is already
// escaped would be escaped twice.
void vsip_uri_set_username(vsip_uri_t *u, const char *s)
{
    if (u && s)
        vsip_set(u->username, s);
}
void vsip_uri_set_password(vsip_uri_t *u, const char *s)
{
    if (u && s)
        vsip_set(u->password, s);
}
// Pass an IPv6 address without brackets, as the printer adds them. The host is not checked here
// and is printed without escaping.
void vsip_uri_set_host(vsip_uri_t *u, const char *s)
{
    if (u && s)
        vsip_set(u->host, s);
}
void vsip_uri_set_port(vsip_uri_t *u, const char *s)
{
    if (u && s)
        vsip_set(u->port, s);
}

// ---- generic parameters -----------------------------------------------------

int __vsip_generic_param_parseall(vsip_list_t *list, const char *text)
{
    const char *p = text;
    // Unlike the URI parameters, these are not unescaped. On an error the parameters already added
    // stay in the list, for the caller to free.
    while (p && *p == ';') {
        const char *name = p + 1;
        const char *end = strchrnul(name, ';');
        const char *semi = *end ? end : nullptr;
        const char *eq = (const char *)std::memchr(name, '=', (size_t)(end - name));
        const char *nend = eq ? eq : end;
        const char *vbeg = nullptr;
        if (eq) {
            const char *s = eq + 1;
            // With nothing but blanks up to a "," or the end of the text, the value counts as
            // absent: ";tag=" at the end is accepted with an empty value, while ";tag=;x" is
            // refused.
            while (*s == ' ' || *s == '\t')
                ++s;
            if (*s != ',' && *s != '\0') {
                if (eq + 1 == end)
                    return -1;
                vbeg = eq + 1;
            }
        }
        // Straight into the parameter's fields: the name trimmed and cut to
        // its field (blanks a cut leaves go too), the value cut to its
        // field, then trimmed. A blank name is refused before any block.
        const char *nb = name, *ne = nend;
        while (nb < ne && is_blank(*nb))
            ++nb;
        while (ne > nb && is_blank(ne[-1]))
            --ne;
        if (nb == ne)
            return -1;
        size_t nk = (size_t)(ne - nb);
        if (nk > sizeof(vsip_uri_param_t::gname) - 1) {
            nk = sizeof(vsip_uri_param_t::gname) - 1;
            // Cannot run past the start, because nb[0] is known not to be blank.
            while (is_blank(nb[nk - 1]))
                --nk;
        }
        // The block is not zeroed, so both fields must get their NUL below; gvalue is emptied
        // first for a parameter without a value.
        auto *prm = (vsip_uri_param_t *)vsip_malloc_nozero(sizeof(vsip_uri_param_t));
        if (!prm)
            return -1;
        std::memcpy(prm->gname, nb, nk);
        prm->gname[nk] = '\0';
        prm->gvalue[0] = '\0';
        if (vbeg) {
            // As a copy cut to the field and then trimmed, in one copy.
            size_t k = (size_t)(end - vbeg);
            // The cut comes before the trim, so leading blanks use up room in the field.
            if (k > sizeof prm->gvalue - 1)
                k = sizeof prm->gvalue - 1;
            size_t b = 0;
            while (b < k && is_blank(vbeg[b]))
                ++b;
            while (k > b && is_blank(vbeg[k - 1]))
                --k;
            std::memcpy(prm->gvalue, vbeg + b, k - b);
            prm->gvalue[k - b] = '\0';
        }
        // The list owns the parameter only once the add succeeds.
        if (vsip_list_add(list, prm, -1) < 0) {
            vsip_free(prm);
            return -1;
        }
        p = semi;
    }
    return 0;
}

// Writes names and values as they are stored, without escaping, and puts sep before each
// parameter, including the first.
int __vsip_generic_params_print(const vsip_list_t *list, vsip_wbuf *w, const char *sep)
{
    const size_t sep_len = std::strlen(sep);
    VSIP_LIST_FOR(node_, list)
    {
        auto *p = (const vsip_uri_param_t *)node_->element;
        w->add(sep, sep_len).add(p->gname);
        if (p->gvalue[0])
            w->addc('=').add(p->gvalue);
    }
    // A failed append is remembered in bad, so one check after the loop covers them all.
    return w->bad ? -1 : 0;
}
