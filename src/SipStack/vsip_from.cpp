// Name-address headers: From, To, Contact, Route and Record-Route share one
// record and one grammar.
#include "SipStack/vsip_message.h"

// Overwrites the record without releasing anything, so it suits new memory only. A record that
// already owns parameter lists must go through vsip_to_free.
int vsip_from_init(vsip_from_t *from)
{
    if (!from)
        return -1;
    *from = vsip_from_t{};
    return 0;
}

// Clears an embedded record: lists released, fields zeroed.
void vsip_to_free(vsip_to_t *to)
{
    if (!to)
        return;
    vsip_uri_free(&to->url);
    vsip_uri_param_freelist(&to->gen_params);
    *to = vsip_to_t{};
}

void vsip_from_free(vsip_from_t *from)
{
    vsip_to_free(from);
}

// Only zeroes the fields and frees no lists, unlike vsip_to_free.
void vsip_contact_clear(vsip_contact_t *c)
{
    if (c)
        *c = vsip_contact_t{};
}

// For records allocated on their own, such as the elements of a message's contact and route lists:
// it releases the contents and then the block itself. Records embedded in a message or dialog must
// use vsip_to_free.
void vsip_contact_free(vsip_contact_t *c)
{
    if (!c)
        return;
    vsip_to_free(c);
    vsip_free(c);
}
void vsip_route_free(vsip_route_t *r)
{
    vsip_contact_free(r);
}
void vsip_record_route_free(vsip_record_route_t *r)
{
    vsip_contact_free(r);
}

// Longest URI text taken from a name-address value; a longer one is refused
// rather than cut into a different address.
constexpr size_t URI_TEXT_MAX = 255;

// Copies a quoted display name [q1, q2] into the field. When it does not
// fit, the closing quote is kept so the printed header stays well-formed.
static void set_quoted_display(vsip_from_t *from, const char *q1, const char *q2)
{
    // The length counts both quotes, since the display name is stored with them and printed back
    // unchanged.
    size_t n = (size_t)(q2 - q1 + 1);
    constexpr size_t cap = sizeof from->displayname - 1;
    if (n <= cap) {
        vsip_set_range(from->displayname, q1, n);
        return;
    }
    // Leaves room for the closing quote and the terminator. With an 8-byte field, cap is 7 and
    // keep is 6: six characters are copied, the quote goes to index 6 and the terminator to index
    // 7.
    size_t keep = cap - 1;
    // Do not leave a lone backslash that would escape the closing quote.
    size_t bs = 0;
    // Counts the backslashes at the end of the kept text. The bound stops the scan before index 0,
    // which holds the opening quote.
    while (bs < keep - 1 && q1[keep - 1 - bs] == '\\')
        ++bs;
    // Backslashes pair up as escapes, so an odd run ends in one that would escape the added quote.
    // Of three, one is dropped and a complete pair remains; two are left alone.
    if (bs % 2)
        --keep;
    std::memcpy(from->displayname, q1, keep);
    from->displayname[keep] = '"';
    from->displayname[keep + 1] = '\0';
}

// Reads three shapes: a quoted name with a bracketed URI, an unquoted name or none with a
// bracketed URI, and a bare URI, each optionally followed by parameters. On failure the record may
// already hold a display name or parameters, so the caller has to release it.
int vsip_from_parse(vsip_from_t *from, const char *value)
{
    if (!from || !value)
        return -1;
    // Only a quote before the "<" counts, and only when there is one.
    const char *lt = std::strchr(value, '<');
    const char *quote =
        lt && lt > value ? (const char *)std::memchr(value, '"', (size_t)(lt - value)) : nullptr;
    const char *gt = nullptr;
    if (lt) {
        gt = std::strchr(lt + 1, '>');
        if (!gt)
            return -1;
    }
    const char *uri_start;
    if (lt && !quote) {
        // Unquoted text before the bracket becomes the display name, trimmed and limited to 63
        // characters: "Bob <sip:bob@host>" stores "Bob". With nothing before the bracket the field
        // is left alone.
        if (lt != value)
            vsip_set_range_trim(from->displayname, value,
                                (size_t)(lt - value) < 63 ? (size_t)(lt - value) : 63);
        uri_start = lt + 1;
    } else if (lt) {
        const char *q1 = __vsip_quote_find(value);
        if (!q1 || q1 > lt)
            return -1;
        const char *q2 = __vsip_quote_find(q1 + 1);
        if (!q2)
            return -1;
        set_quoted_display(from, q1, q2);
        // The first "<" may have been inside the quotes, as in "a<b" <sip:x@host>, so the bracket
        // is searched again after the closing quote. The same holds for the ">" found earlier.
        lt = std::strchr(q2 + 1, '<');
        if (!lt)
            return -1;
        gt = std::strchr(lt + 1, '>');
        if (!gt)
            return -1;
        uri_start = lt + 1;
    } else {
        // An address without brackets cannot hold a closing one: printed in
        // brackets it would read back as a different address.
        if (std::strchr(value, '>'))
            return -1;
        uri_start = value;
    }

    const char *params = nullptr;
    const char *uri_end;
    if (gt) {
        uri_end = gt;
        // Searching from the closing bracket leaves semicolons inside the brackets to the URI;
        // only what follows belongs to the header.
        params = std::strchr(gt, ';');
    } else {
        // Without brackets, parameters belong to the header, but the user part may itself contain
        // a semicolon, so the search starts at the "@". In sip:a;b@host;tag=1 the URI is
        // sip:a;b@host and the parameters start at ;tag=1.
        const char *at = std::strchr(uri_start, '@');
        params = std::strchr(at ? at : uri_start, ';');
        uri_end = params ? params : uri_start + std::strlen(uri_start);
    }
    if (params && __vsip_generic_param_parseall(&from->gen_params, params) != 0)
        return -1;
    size_t ulen = (size_t)(uri_end - uri_start);
    // A bare URI without parameters may be one character shorter: "sip:a" is 5 long and goes on to
    // the URI parser, while "<sip:a>" has the same 5 characters inside the brackets and is
    // refused.
    size_t min = (!gt && !params) ? 5 : 6;
    if (ulen < min || ulen > URI_TEXT_MAX)
        return -1;
    // The URI is followed by a bracket or parameters in most shapes rather than by a terminator,
    // so its length is passed along.
    return __vsip_uri_parse_range(&from->url, uri_start, ulen);
}

int vsip_contact_init(vsip_contact_t *c)
{
    return vsip_from_init(c);
}

int vsip_contact_parse(vsip_contact_t *c, const char *value)
{
    if (!c || !value)
        return -1;
    // A "*" Contact has no URI, so the text is kept in displayname. The printer and the clone test
    // that field first, because the general code would refuse a record without an address.
    if (value[0] == '*') {
        vsip_set(c->displayname, value);
        return 0;
    }
    return vsip_from_parse(c, value);
}

static int name_addr_print(const vsip_from_t *from, vsip_wbuf *w, bool need_scheme)
{
    // A record with neither host nor plain URI text is refused before anything is written.
    if (!from || !w || (!from->url.host[0] && !from->url.string[0]))
        return -1;
    if (need_scheme && !from->url.scheme[0])
        return -1;
    size_t mark = w->len;
    if (from->displayname[0])
        w->add(from->displayname).addc(' ');
    // Brackets are written even if the parsed value had none; they keep the URI's own parameters
    // apart from the header parameters that follow.
    w->addc('<');
    if (vsip_uri_to_str(&from->url, w) != 0) {
        // Cuts the buffer back to where this header began, so a display name or bracket already
        // written does not stay behind.
        w->truncate(mark);
        return -1;
    }
    w->addc('>');
    __vsip_generic_params_print(&from->gen_params, w, ";");
    return w->finish(mark);
}

int vsip_from_to_str(const vsip_from_t *from, vsip_wbuf *w)
{
    return name_addr_print(from, w, false);
}
int vsip_to_to_str(const vsip_to_t *to, vsip_wbuf *w)
{
    return name_addr_print(to, w, false);
}
int vsip_record_route_to_str(const vsip_record_route_t *r, vsip_wbuf *w)
{
    return name_addr_print(r, w, true);
}
int vsip_route_to_str(const vsip_route_t *r, vsip_wbuf *w)
{
    return name_addr_print(r, w, true);
}

int vsip_contact_to_str(const vsip_contact_t *c, vsip_wbuf *w)
{
    if (c && w && c->displayname[0] == '*') {
        size_t mark = w->len;
        w->addc('*');
        return w->finish(mark);
    }
    return name_addr_print(c, w, false);
}

// Adds an overload of each printer that writes to a plain buffer. It wraps the buffer in a
// vsip_wbuf and calls the two-argument version of the same name, so there is no recursion.
#define VSIP_FIXED_PRINTER(T, F)                                                                             \
    int F(const T *r, char *dest, size_t size)                                                               \
    {                                                                                                        \
        vsip_wbuf w(dest, size);                                                                             \
        return F(r, &w);                                                                                     \
    }
VSIP_FIXED_PRINTER(vsip_from_t, vsip_from_to_str)
VSIP_FIXED_PRINTER(vsip_to_t, vsip_to_to_str)
VSIP_FIXED_PRINTER(vsip_contact_t, vsip_contact_to_str)
VSIP_FIXED_PRINTER(vsip_record_route_t, vsip_record_route_to_str)
VSIP_FIXED_PRINTER(vsip_route_t, vsip_route_to_str)

int vsip_from_clone(const vsip_from_t *from, vsip_from_t *dest)
{
    // A source without an address cannot be cloned, which is why vsip_contact_clone handles "*" on
    // its own.
    if (!from || !dest || (!from->url.host[0] && !from->url.string[0]))
        return -1;
    // Whatever dest held before is overwritten, not freed; a caller reusing a filled record must
    // release it first.
    vsip_from_init(dest);
    std::memcpy(dest->displayname, from->displayname, sizeof dest->displayname);
    if (vsip_uri_clone(&from->url, &dest->url) != 0)
        return -1;
    if (vsip_uri_param_clonelist(&from->gen_params, &dest->gen_params) != 0) {
        // The URI has already been copied at this point, so it is released to leave dest empty
        // rather than half filled.
        vsip_to_free(dest);
        return -1;
    }
    return 0;
}

int vsip_contact_clone(const vsip_contact_t *c, vsip_contact_t *dest)
{
    if (c && dest && c->displayname[0] == '*') {
        vsip_from_init(dest);
        std::memcpy(dest->displayname, c->displayname, sizeof dest->displayname);
        return 0;
    }
    return vsip_from_clone(c, dest);
}

static const char *tag_prefixed(const vsip_from_t *f)
{
    VSIP_LIST_FOR(node_, &f->gen_params)
    {
        auto *p = (const vsip_uri_param_t *)node_->element;
        if (std::strncmp(p->gname, "tag", 3) == 0)
            return p->gvalue;
    }
    return nullptr;
}

// A loose comparison that returns 0 on agreement: hosts must be equal, while user names and tags
// count only when both sides have them. Thus sip:bob@host agrees with sip:host, but not with
// sip:amy@host. Display names are ignored.
int vsip_from_compare(const vsip_from_t *a, const vsip_from_t *b)
{
    if (!a || !b)
        return -1;
    // Without a host on either side the plain URI texts are compared. If they differ, control
    // falls through to the host check below, which returns -1 because the hosts are empty.
    if (!a->url.host[0] && !b->url.host[0]) {
        if (!a->url.string[0] || !b->url.string[0])
            return -1;
        if (std::strcmp(a->url.string, b->url.string) == 0)
            return 0;
    }
    if (!a->url.host[0] || !b->url.host[0] || std::strcmp(a->url.host, b->url.host) != 0)
        return -1;
    if (a->url.username[0] && b->url.username[0] && std::strcmp(a->url.username, b->url.username) != 0)
        return -1;
    const char *ta = tag_prefixed(a);
    const char *tb = tag_prefixed(b);
    if (ta && tb && std::strcmp(ta, tb) != 0)
        return -1;
    return 0;
}

// Stricter than vsip_from_compare: two records without a tag match, but a tag on one side only, or
// an empty one, is a mismatch. Both pointers must be non-null.
int vsip_from_tag_match(const vsip_from_t *a, const vsip_from_t *b)
{
    vsip_uri_param_t *ta = nullptr, *tb = nullptr;
    vsip_uri_param_get_byname(&a->gen_params, "tag", &ta);
    vsip_uri_param_get_byname(&b->gen_params, "tag", &tb);
    if (!ta && !tb)
        return 0;
    if (!ta || !tb || !ta->gvalue[0] || !tb->gvalue[0])
        return -1;
    return std::strcmp(ta->gvalue, tb->gvalue) == 0 ? 0 : -1;
}

int vsip_from_set_url(vsip_from_t *from, const vsip_uri_t *url)
{
    if (!from || !url)
        return -1;
    // The old URI is released before the copy, so url must not be the record's own. Display name
    // and header parameters are kept.
    vsip_uri_free(&from->url);
    return vsip_uri_clone(url, &from->url);
}

// Returns the position on success, or -1 with *param set to null. The parameter still belongs to
// the header's list.
int vsip_from_param_get(const vsip_from_t *from, int pos, vsip_generic_param_t **param)
{
    *param = (vsip_generic_param_t *)vsip_list_get(&from->gen_params, pos);
    return *param ? pos : -1;
}

char *vsip_from_get_displayname(vsip_from_t *from)
{
    return from ? from->displayname : nullptr;
}
// The text is printed as it stands in front of the address, so a name that needs quotes must be
// passed with them.
void vsip_from_set_displayname(vsip_from_t *from, const char *s)
{
    if (from && s)
        vsip_set(from->displayname, s);
}
vsip_uri_t *vsip_from_get_url(vsip_from_t *from)
{
    return from ? &from->url : nullptr;
}

// ---- message level ----------------------------------------------------------

// A name-address record that reads as a fresh one is parsed into as it is.
static bool name_addr_blank(const vsip_from_t *f)
{
    return !f->displayname[0] && __vsip_uri_is_blank(&f->url) && !f->gen_params.nb_elt && !f->gen_params.node;
}

// An empty value is ignored and returns 0. A second From replaces the first, whereas
// vsip_message_set_to refuses a second To.
int vsip_message_set_from(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    if (!name_addr_blank(&sip->from))
        vsip_to_free(&sip->from);
    // Set before parsing, so the message counts as changed even if the value is refused, since the
    // old From is gone by then.
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_from_parse(&sip->from, v) != 0) {
        vsip_to_free(&sip->from);
        return -1;
    }
    return 0;
}

int vsip_message_set_to(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    // A scheme shows that a To has already been parsed; that one is kept and the new value is
    // refused.
    if (sip->to.url.scheme[0])
        return -1;
    if (!name_addr_blank(&sip->to))
        vsip_to_free(&sip->to);
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_from_parse(&sip->to, v) != 0) {
        vsip_to_free(&sip->to);
        return -1;
    }
    return 0;
}

// Common path for the headers that may occur several times. The list takes over the new block on
// success, and the message is marked changed only then.
static int add_name_addr(vsip_list_t *list, vsip_message_t *sip, const char *v, bool contact)
{
    if (!v || !v[0])
        return 0;
    auto *r = (vsip_from_t *)vsip_malloc(sizeof(vsip_from_t));
    if (!r)
        return -1;
    int rc = contact ? vsip_contact_parse(r, v) : vsip_from_parse(r, v);
    // Position -1 appends, so the list keeps the order in which the headers were added. If parsing
    // or insertion fails, the block is still ours and is freed with whatever was parsed.
    if (rc != 0 || vsip_list_add(list, r, -1) < 0) {
        vsip_contact_free(r);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

int vsip_message_set_contact(vsip_message_t *sip, const char *v)
{
    return add_name_addr(&sip->contacts, sip, v, true);
}
int vsip_message_set_route(vsip_message_t *sip, const char *v)
{
    return add_name_addr(&sip->routes, sip, v, false);
}
int vsip_message_set_record_route(vsip_message_t *sip, const char *v)
{
    return add_name_addr(&sip->record_routes, sip, v, false);
}

// Writes *dest in either case, null when pos holds no element. The record remains owned by the
// message and must not be freed by the caller.
template <typename T> static int list_get(const vsip_list_t *list, int pos, T **dest)
{
    *dest = (T *)vsip_list_get(list, pos);
    return *dest ? pos : -1;
}

int vsip_message_get_contact(const vsip_message_t *sip, int pos, vsip_contact_t **dest)
{
    return list_get(&sip->contacts, pos, dest);
}
int vsip_message_get_route(const vsip_message_t *sip, int pos, vsip_route_t **dest)
{
    return list_get(&sip->routes, pos, dest);
}
int vsip_message_get_record_route(const vsip_message_t *sip, int pos, vsip_record_route_t **dest)
{
    return list_get(&sip->record_routes, pos, dest);
}
// Points to the record embedded in the message, so it is valid only as long as the message and
// must never go to vsip_contact_free.
vsip_from_t *vsip_message_get_from(vsip_message_t *sip)
{
    return sip ? &sip->from : nullptr;
}
vsip_to_t *vsip_message_get_to(vsip_message_t *sip)
{
    return sip ? &sip->to : nullptr;
}
