// Digest headers: challenges, credentials and Authentication-Info.
#include "SipStack/vsip_message.h"

namespace
{

// Reader results: next == nullptr reports the end of the parameter list;
// next == pos means the reader did not take the parameter there.
enum class Fit { cut, refuse };

// Separators a reader may step over before a name. The comma is included because read_params and
// the quoted reader both leave the position on it.
bool skip_char(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}
// Characters dropped after a value. Line breaks count here, but the comma does not: it stays for
// the next reader's skip_char.
bool after_char(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stores a quoted value [q1, q2] with its quotes. A value that does not fit
// is refused when it must be echoed, else cut keeping its closing quote.
int store_quoted(char *field, size_t size, const char *q1, const char *q2, Fit fit)
{
    // The count includes both quotes, so "abc" in quotes needs five bytes plus the NUL.
    size_t n = (size_t)(q2 - q1 + 1);
    if (n <= size - 1) {
        vsip_range_copy(field, size, q1, n);
        return 0;
    }
    if (fit == Fit::refuse) {
        VSIP_TRACE(VSIP_ERROR, "digest value too long (%u bytes)\n", (unsigned)n);
        return -1;
    }
    // The last two bytes are reserved for the closing quote and the NUL.
    size_t keep = size - 2;
    size_t bs = 0;
    while (bs + 1 < keep && q1[keep - 1 - bs] == '\\')
        ++bs;
    if (bs % 2)
        --keep;
    std::memcpy(field, q1, keep);
    field[keep] = '"';
    field[keep + 1] = '\0';
    return 0;
}

// Whether s starts with the parameter name (nlen lower-case letters) in
// any case; stops at the first byte that differs, a NUL included.
bool name_at(const char *s, const char *name, size_t nlen)
{
    for (size_t i = 0; i < nlen; ++i) {
        char c = s[i];
        // Only the input is folded, so the names in the reader tables must be lower-case.
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// Returns -1 when the whole header must be refused. On 0, *next tells what happened: unchanged
// means not taken, nullptr means the value ended the list, anything else is where the next reader
// starts.
int quoted_string_set(const char *name, size_t nlen, const char *pos, char *field, size_t size, Fit fit,
                      const char **next)
{
    *next = pos;
    // A filled field also means "already read": the first value stands, and a repeated parameter
    // is left for read_params to skip.
    if (field[0])
        return 0;
    const char *s = pos;
    while (skip_char(*s))
        ++s;
    // Only whether the rest is longer than the name: the value may be long.
    if (strnlen(s, nlen + 1) <= nlen)
        return -1;
    if (!name_at(s, name, nlen))
        return 0;
    const char *eq = std::strchr(s, '=');
    if (!eq)
        return -1;
    // Only blanks may stand between the name and its "=". Anything else means a longer name:
    // looking for nonce, the text noncecount=1 is left untaken for another reader.
    for (const char *p = s + nlen; p < eq; ++p)
        if (*p != ' ' && *p != '\t')
            return 0;
    const char *q1 = __vsip_quote_find(eq);
    if (!q1)
        return -1;
    const char *q2 = __vsip_quote_find(q1 + 1);
    if (!q2)
        return -1;
    // A value refused by store_quoted fails the whole header rather than being left out.
    if (store_quoted(field, size, q1, q2, fit) != 0)
        return -1;
    // Stops at the comma, if there is one, without passing it. Reaching the NUL turns into
    // nullptr, which ends read_params.
    const char *n = q2 + 1;
    while (after_char(*n))
        ++n;
    *next = *n ? n : nullptr;
    return 0;
}

// The unquoted counterpart of quoted_string_set, with the same meaning of the result and of *next.
int token_set(const char *name, size_t nlen, const char *pos, char *field, size_t size, const char **next)
{
    *next = pos;
    if (field[0])
        return 0;
    // The blanks and commas skipped below hold no "=": this is the first
    // one after the name as well.
    const char *eq = std::strchr(pos, '=');
    if (!eq)
        return -1;
    if (strnlen(pos, 6) <= 5) {
        *next = nullptr;
        return 0;
    }
    const char *s = pos;
    while (skip_char(*s))
        ++s;
    if (!name_at(s, name, nlen))
        return 0;
    // strchrnul yields the terminator when there is no comma, so the length below is right in both
    // cases: for algorithm=MD5, qop=auth it covers MD5, and for a final qop=auth it covers auth.
    const char *end = strchrnul(eq + 1, ',');
    const char *comma = *end ? end : nullptr;
    vsip_range_copy_trim(field, size, eq + 1, (size_t)(end - eq - 1));
    // A name with nothing but blanks after its "=" refuses the header.
    if (!field[0])
        return -1;
    if (!comma) {
        *next = nullptr;
        return 0;
    }
    // Unlike the quoted reader this one passes the comma itself. The next reader accepts either
    // position.
    const char *n = comma + 1;
    while (after_char(*n))
        ++n;
    *next = *n ? n : nullptr;
    return 0;
}

// One row of a parse table: which parameter to look for, how its value is written and where it
// goes.
struct Reader {
    const char *name;
    size_t nlen;
    bool quoted;
    // Must hold an empty string before parsing, since a reader declines a field that already has
    // content.
    char *field;
    size_t size;
    // Used by the quoted reader only; token_set takes no such choice.
    Fit fit;
};

// Runs passes of the readers over a comma-separated parameter list; an
// unknown parameter is skipped whole (quoted commas included).
int read_params(const char *pos, const Reader *readers, size_t count)
{
    while (pos) {
        const char *start = pos;
        // One pass offers the current position to each reader in table order, and the position may
        // advance several times. With realm="a", nonce="b" the realm reader takes the first value,
        // the domain reader declines and the nonce reader takes the second, all in one pass.
        for (size_t i = 0; i < count && pos; ++i) {
            const Reader &r = readers[i];
            const char *next;
            int rc = r.quoted ? quoted_string_set(r.name, r.nlen, pos, r.field, r.size, r.fit, &next)
                              : token_set(r.name, r.nlen, pos, r.field, r.size, &next);
            if (rc != 0)
                return -1;
            if (!next)
                return 0;
            pos = next;
        }
        // Something was taken, so start again with the first reader. This is what lets parameters
        // come in another order than the table's.
        if (pos != start)
            continue;
        // The position may still be on the comma before this parameter. Without stepping over it
        // the search below would find that same comma again and the loop would never advance.
        const char *s = pos;
        while (skip_char(*s))
            ++s;
        if (!*s)
            return 0;
        const char *comma = std::strchr(s, ',');
        const char *quote = std::strchr(s, '"');
        // A quote before the first comma means the value may contain commas. For x="a,b",
        // nonce="n" the search resumes after the closing quote and finds the comma in front of
        // nonce.
        if (quote && (!comma || quote < comma)) {
            const char *close = __vsip_quote_find(quote + 1);
            if (!close)
                return -1;
            comma = std::strchr(close + 1, ',');
        }
        // An unknown parameter at the end of the list is no error.
        if (!comma)
            return 0;
        pos = comma;
    }
    return 0;
}

// Splits off the scheme, which is everything before the first blank. A value without a blank, or
// one starting with a blank, is refused. *rest is left on the blank, which the readers skip.
int read_scheme(char (&auth_type)[16], const char *value, const char **rest)
{
    const char *sp = value ? std::strchr(value, ' ') : nullptr;
    if (!sp || sp == value)
        return -1;
    vsip_set_range(auth_type, value, (size_t)(sp - value));
    *rest = sp;
    return 0;
}

// Builds a row for a quoted parameter. It expects a record pointer named r in the calling
// function, and F must be an array member: on a pointer, sizeof would give the size of the
// pointer. The -1 drops the literal's NUL, so "realm" counts 5.
#define Q(NAME, F, FIT)                                                                                      \
    {                                                                                                        \
        NAME, sizeof NAME - 1, true, r->F, sizeof r->F, Fit::FIT                                             \
    }
// The same for an unquoted parameter. The Fit value only fills the slot.
#define T(NAME, F)                                                                                           \
    {                                                                                                        \
        NAME, sizeof NAME - 1, false, r->F, sizeof r->F, Fit::cut                                            \
    }

} // namespace

// ---- challenges -------------------------------------------------------------------

int vsip_www_authenticate_init(vsip_www_authenticate_t *w)
{
    if (!w)
        return -1;
    *w = vsip_www_authenticate_t{};
    return 0;
}

void vsip_www_authenticate_free(vsip_www_authenticate_t *w)
{
    // Releases the block itself, so the record must come from vsip_malloc and not be a local or a
    // member.
    vsip_free(w);
}

// Expects an empty record. On failure the fields read so far remain set, and the caller disposes
// of the record, as add_digest does.
int vsip_www_authenticate_parse(vsip_www_authenticate_t *r, const char *value)
{
    const char *rest;
    if (!r || read_scheme(r->auth_type, value, &rest) != 0)
        return -1;
    // A client has to send realm, nonce and opaque back unchanged, so a shortened one would be
    // useless and refuses the header. The others may be cut.
    const Reader readers[] = {Q("realm", realm, refuse), Q("domain", domain, cut),
                              Q("nonce", nonce, refuse), Q("opaque", opaque, refuse),
                              T("stale", stale),         T("algorithm", algorithm),
                              Q("qop", qop_options, cut)};
    return read_params(rest, readers, sizeof readers / sizeof readers[0]);
}

// Needs only a scheme; empty fields are left out. Quoted values were stored with their quotes, so
// the labels bring none.
int vsip_www_authenticate_to_str(const vsip_www_authenticate_t *a, vsip_wbuf *w)
{
    if (!a || !w || !a->auth_type[0])
        return -1;
    // Start of this header in a buffer that may already hold text, handed to finish at the end.
    size_t mark = w->len;
    w->add(a->auth_type);
    bool first = true;
    if (a->realm[0]) {
        w->add(" realm=").add(a->realm);
        first = false;
    }
    const struct {
        const char *label;
        const char *v;
    } rest[] = {{", domain=", a->domain}, {", nonce=", a->nonce},         {", opaque=", a->opaque},
                {", stale=", a->stale},   {", algorithm=", a->algorithm}, {", qop=", a->qop_options}};
    for (auto &f : rest) {
        if (!f.v[0])
            continue;
        // Without a realm the comma after the scheme becomes a blank.
        if (first) {
            // Skips the label's comma and keeps its blank. With only a nonce set, the scheme is
            // followed by two blanks and then nonce=.
            w->addc(' ').add(f.label + 1);
            first = false;
        } else {
            w->add(f.label);
        }
        w->add(f.v);
    }
    return w->finish(mark);
}

// A source without a scheme cannot be copied, and in that case dest is released here: the caller
// must not use or free it after that failure.
int vsip_www_authenticate_clone(const vsip_www_authenticate_t *a, vsip_www_authenticate_t *dest)
{
    if (!a || !dest)
        return -1;
    if (!a->auth_type[0]) {
        vsip_free(dest);
        return -1;
    }
    *dest = *a;
    dest->auth_param[0] = '\0';
    return 0;
}

// ---- credentials --------------------------------------------------------------------

int vsip_authorization_init(vsip_authorization_t *a)
{
    if (!a)
        return -1;
    *a = vsip_authorization_t{};
    return 0;
}

void vsip_authorization_free(vsip_authorization_t *a)
{
    // As for challenges, this gives back the block itself.
    vsip_free(a);
}

int vsip_authorization_parse(vsip_authorization_t *r, const char *value)
{
    const char *rest;
    if (!r || read_scheme(r->auth_type, value, &rest) != 0)
        return -1;
    // Values that belong to the challenge or enter the digest calculation must be whole: realm,
    // nonce, uri, cnonce and opaque. The username, response and digest fields are cut if too long.
    const Reader readers[] = {
        Q("username", username, cut), Q("realm", realm, refuse),    Q("nonce", nonce, refuse),
        Q("uri", uri, refuse),        Q("response", response, cut), Q("digest", digest, cut),
        T("algorithm", algorithm),    Q("cnonce", cnonce, refuse),  Q("opaque", opaque, refuse),
        T("qop", message_qop),        T("nc", nonce_count)};
    return read_params(rest, readers, sizeof readers / sizeof readers[0]);
}

// Stricter than the challenge printer: realm and nonce are required besides the scheme. The table
// gives the order of output, whatever order was parsed.
int vsip_authorization_to_str(const vsip_authorization_t *a, vsip_wbuf *w)
{
    if (!a || !w || !a->auth_type[0] || !a->realm[0] || !a->nonce[0])
        return -1;
    size_t mark = w->len;
    w->add(a->auth_type);
    if (a->username[0])
        w->add(" username=").add(a->username);
    const struct {
        const char *label;
        const char *v;
    } rest[] = {{", realm=", a->realm},       {", nonce=", a->nonce},   {", uri=", a->uri},
                {", response=", a->response}, {", digest=", a->digest}, {", algorithm=", a->algorithm},
                {", cnonce=", a->cnonce},     {", opaque=", a->opaque}, {", qop=", a->message_qop},
                {", nc=", a->nonce_count}};
    for (auto &f : rest)
        if (f.v[0])
            w->add(f.label).add(f.v);
    return w->finish(mark);
}

// Plain copy without auth_param. Unlike the challenge copy it does not release dest on failure.
int vsip_authorization_clone(const vsip_authorization_t *a, vsip_authorization_t *dest)
{
    if (!a || !dest)
        return -1;
    *dest = *a;
    dest->auth_param[0] = '\0';
    return 0;
}

// ---- Authentication-Info --------------------------------------------------------------

int vsip_authentication_info_init(vsip_authentication_info_t *a)
{
    if (!a)
        return -1;
    *a = vsip_authentication_info_t{};
    return 0;
}

void vsip_authentication_info_free(vsip_authentication_info_t *a)
{
    vsip_free(a);
}

// This header has no scheme, so the parameter list starts at the first character of the value.
int vsip_authentication_info_parse(vsip_authentication_info_t *r, const char *value)
{
    if (!r || !value)
        return -1;
    const Reader readers[] = {Q("nextnonce", nextnonce, refuse), Q("cnonce", cnonce, refuse),
                              Q("rspauth", rspauth, cut), T("nc", nonce_count), T("qop", qop_options)};
    return read_params(value, readers, sizeof readers / sizeof readers[0]);
}

int vsip_authentication_info_to_str(const vsip_authentication_info_t *a, vsip_wbuf *w)
{
    if (!a || !w)
        return -1;
    const struct {
        const char *label;
        const char *v;
    } fields[] = {{"qop=", a->qop_options},
                  {"nextnonce=", a->nextnonce},
                  {"rspauth=", a->rspauth},
                  {"cnonce=", a->cnonce},
                  {"nc=", a->nonce_count}};
    size_t mark = w->len;
    // Set once a field is printed, so that commas only come between fields: with qop and nc alone
    // the result is qop=auth, nc=00000001.
    bool any = false;
    for (auto &f : fields) {
        if (!f.v[0])
            continue;
        if (any)
            w->add(", ");
        w->add(f.label).add(f.v);
        any = true;
    }
    // Nothing has been written at this point, so the buffer needs no rollback.
    if (!any)
        return -1;
    return w->finish(mark);
}

int vsip_authentication_info_clone(const vsip_authentication_info_t *a, vsip_authentication_info_t *dest)
{
    if (!a || !dest)
        return -1;
    *dest = *a;
    return 0;
}

// Defines an overload that prints into a plain character array. The inner call passes a vsip_wbuf
// pointer and therefore selects the other overload of the same name, not itself.
#define VSIP_FIXED_PRINTER(TY, F)                                                                            \
    int F(const TY *r, char *dest, size_t size)                                                              \
    {                                                                                                        \
        vsip_wbuf w(dest, size);                                                                             \
        return F(r, &w);                                                                                     \
    }
VSIP_FIXED_PRINTER(vsip_www_authenticate_t, vsip_www_authenticate_to_str)
VSIP_FIXED_PRINTER(vsip_authorization_t, vsip_authorization_to_str)
VSIP_FIXED_PRINTER(vsip_authentication_info_t, vsip_authentication_info_to_str)

// ---- message level ------------------------------------------------------------------

template <typename R>
static int add_digest(vsip_message_t *sip, vsip_list_t *list, const char *v, int (*parse)(R *, const char *))
{
    // A missing or empty value is accepted and adds nothing.
    if (!v || !v[0])
        return 0;
    auto *r = (R *)vsip_malloc(sizeof(R));
    if (!r)
        return -1;
    // The record belongs to the list once it is added. Until then a failure must free it here.
    if (parse(r, v) != 0 || vsip_list_add(list, r, -1) < 0) {
        vsip_free(r);
        return -1;
    }
    // Reached only when a record was really added; a refused value leaves the mark as it was.
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

// Each call adds another record, so a message can carry several challenges. The proxy variants
// below differ only in the list they fill.
int vsip_message_set_www_authenticate(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->www_authenticates, v, vsip_www_authenticate_parse);
}
int vsip_message_set_proxy_authenticate(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->proxy_authenticates, v, vsip_www_authenticate_parse);
}
int vsip_message_set_authorization(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->authorizations, v, vsip_authorization_parse);
}
int vsip_message_set_proxy_authorization(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->proxy_authorizations, v, vsip_authorization_parse);
}
int vsip_message_set_authentication_info(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->authentication_infos, v, vsip_authentication_info_parse);
}
int vsip_message_set_proxy_authentication_info(vsip_message_t *sip, const char *v)
{
    return add_digest(sip, &sip->proxy_authentication_infos, v, vsip_authentication_info_parse);
}
