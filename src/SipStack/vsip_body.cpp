// Message bodies: the parser's body step (single, SDP without length,
// multipart), attaching, copying and printing one body.
#include "SipStack/vsip_message.h"

#include <cstdio>

// Overwrites the body without freeing what it held, so it is meant for a new block or one whose
// contents are already released.
int vsip_body_init(vsip_body_t *body)
{
    if (!body)
        return -1;
    *body = vsip_body_t{};
    return 0;
}

// Releases the data, the content type, the headers and finally the block itself, so the body must
// come from vsip_malloc. Pointers obtained from it are dead afterwards.
void vsip_body_free(vsip_body_t *body)
{
    if (!body)
        return;
    vsip_free(body->body);
    vsip_content_type_free(&body->content_type);
    vsip_list_special_free(&body->headers, [](void *h) { vsip_header_free((vsip_header_t *)h); });
    vsip_free(body);
}

// Takes a private copy of the bytes. The old data pointer is replaced without being freed, so the
// body must not hold data yet.
int vsip_body_parse(vsip_body_t *body, const char *buf, size_t length)
{
    if (!body || !buf)
        return -1;
    body->body = (char *)vsip_malloc(length + 1);
    if (!body->body)
        return -1;
    std::memcpy(body->body, buf, length);
    // The data may contain NULs, so this length and not a string scan tells where it ends.
    body->length = (uint32_t)length;
    return 0;
}

int vsip_body_set_contenttype(vsip_body_t *body, const char *value)
{
    if (!body || !value)
        return -1;
    // The parser adds parameters to the list it finds, so the old ones must go first or they would
    // mix with the new.
    vsip_content_type_free(&body->content_type);
    if (vsip_content_type_parse(&body->content_type, value) != 0) {
        // A failed parse can leave parameters behind. Clearing again leaves the body with no
        // content type instead of half of one.
        vsip_content_type_free(&body->content_type);
        return -1;
    }
    return 0;
}

// Adds a header without looking for one of the same name, so duplicates are kept in the list.
int vsip_body_set_header(vsip_body_t *body, const char *name, const char *value)
{
    if (!body || !name || !value)
        return -1;
    auto *h = (vsip_header_t *)vsip_malloc(sizeof(vsip_header_t));
    if (!h)
        return -1;
    vsip_set(h->hname, name);
    vsip_set(h->hvalue, value);
    if (vsip_list_add(&body->headers, h, -1) < 0) {
        vsip_free(h);
        return -1;
    }
    return 0;
}

// Reads "name: value" lines up to the blank line and leaves *next_body on that line's first break
// character. On failure *next_body is nullptr, while headers already stored stay in the body for
// the caller to release.
int vsip_body_parse_header(vsip_body_t *body, const char *start_of_header, const char **next_body)
{
    *next_body = nullptr;
    const char *p = start_of_header;
    // A line that starts with a break is the blank one. A part that begins with it simply has no
    // headers.
    while (*p != '\r' && *p != '\n') {
        const char *next;
        // The text ended before a blank line came.
        if (!*p || __vsip_find_next_crlf(p, &next) != 0)
            return -1;
        const char *colon = std::strchr(p, ':');
        // A colon at or beyond next belongs to a later line, and one at p would mean an empty
        // name.
        if (!colon || colon >= next || colon == p)
            return -1;
        const char *vend = next;
        // Drops the line break from the value. The bound at the colon keeps the length below from
        // going under zero.
        while (vend > colon + 1 && (vend[-1] == '\r' || vend[-1] == '\n'))
            --vend;
        char name[32], value[196];
        size_t nlen = (size_t)(colon - p), vlen = (size_t)(vend - colon - 1);
        vsip_fixed_copy_trim(name, sizeof name, p, nlen);
        vsip_fixed_copy_trim(value, sizeof value, colon + 1, vlen);
        if (!name[0] || !value[0])
            return -1;
        // Content-Type goes to its own field and not to the list, so the printer can put it first
        // and never prints it twice.
        int rc = vsip_strncasecmp(name, "content-type", 12) == 0 ? vsip_body_set_contenttype(body, value)
                                                                 : vsip_body_set_header(body, name, value);
        if (rc != 0)
            return -1;
        p = next;
    }
    *next_body = p;
    return 0;
}

int vsip_body_parse_mime(vsip_body_t *body, const char *buf, size_t length)
{
    if (!body || !buf)
        return -1;
    // The part is a range inside the message: read it from a terminated copy
    // so no scan can run past its end.
    char *part = (char *)vsip_malloc(length + 1);
    if (!part)
        return -1;
    std::memcpy(part, buf, length);
    int rc = -1;
    const char *p;
    if (vsip_body_parse_header(body, part, &p) == 0) {
        // Steps over the blank line, which is either CR LF or a single break character.
        if (p[0] == '\r' && p[1] == '\n')
            p += 2;
        else
            p += 1;
        size_t used = (size_t)(p - part);
        // At least one byte must follow the blank line; a part made of headers alone fails.
        if (used < length)
            rc = vsip_body_parse(body, p, length - used);
    }
    // vsip_body_parse made its own copy of the data, so the temporary one goes on success and
    // failure alike.
    vsip_free(part);
    return rc;
}

// dest must be a vsip_malloc block. Any failure after the null check releases it entirely, so the
// caller must not touch it again. A source without data counts as a failure.
int vsip_body_clone(const vsip_body_t *body, vsip_body_t *dest)
{
    if (!dest)
        return -1;
    // Must precede the first jump to fail, where vsip_body_free walks the pointers and lists of
    // dest.
    vsip_body_init(dest);
    if (!body || !body->body || body->length == 0)
        goto fail;
    if (vsip_body_parse(dest, body->body, body->length) != 0)
        goto fail;
    if (body->content_type.type[0] && vsip_content_type_clone(&body->content_type, &dest->content_type) != 0)
        goto fail;
    VSIP_LIST_FOR(node_, &body->headers)
    {
        auto *h = (const vsip_header_t *)node_->element;
        if (vsip_body_set_header(dest, h->hname, h->hvalue) != 0)
            goto fail;
    }
    return 0;
fail:
    vsip_body_free(dest);
    return -1;
}

// Prints the part headers, a blank line and the data. Without a content type or headers the blank
// line is left out too, so a simple body comes out as its bare bytes.
int vsip_body_to_str(const vsip_body_t *body, vsip_wbuf *w)
{
    if (!body || !w || !body->body || body->length == 0)
        return -1;
    size_t mark = w->len;
    bool heads = false;
    if (body->content_type.type[0]) {
        w->add("content-type: ");
        if (vsip_content_type_to_str(&body->content_type, w) != 0) {
            // Takes back what was already written, so a failure leaves the shared buffer as it was
            // found.
            w->truncate(mark);
            return -1;
        }
        w->add("\r\n");
        heads = true;
    }
    for (int i = 0; i < vsip_list_size(&body->headers); ++i) {
        if (vsip_header_to_str((const vsip_header_t *)vsip_list_get(&body->headers, i), w) != 0) {
            w->truncate(mark);
            return -1;
        }
        w->add("\r\n");
        heads = true;
    }
    // This break ends the header block: text/plain with the data hi gives the content-type line,
    // an empty line, then hi.
    if (heads)
        w->add("\r\n");
    w->add(body->body, body->length);
    return w->finish(mark);
}

int vsip_body_to_str(const vsip_body_t *body, char *dest, size_t size, size_t *length)
{
    // Cleared first so that a caller who ignores the result sees zero bytes on failure.
    if (length)
        *length = 0;
    vsip_wbuf w(dest, size);
    if (vsip_body_to_str(body, &w) != 0)
        return -1;
    if (length)
        *length = w.len;
    return 0;
}

static int add_body(vsip_message_t *sip, const char *buf, size_t length, bool mime)
{
    if (!sip || !buf)
        return -1;
    auto *b = (vsip_body_t *)vsip_malloc(sizeof(vsip_body_t));
    if (!b)
        return -1;
    int rc = mime ? vsip_body_parse_mime(b, buf, length) : vsip_body_parse(b, buf, length);
    // The list takes ownership only when the add succeeds. Otherwise vsip_body_free also releases
    // whatever a partly parsed body had collected.
    if (rc != 0 || vsip_list_add(&sip->bodies, b, -1) < 0) {
        vsip_body_free(b);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

int vsip_message_set_body(vsip_message_t *sip, const char *buf, size_t length)
{
    return add_body(sip, buf, length, false);
}

int vsip_message_set_body_mime(vsip_message_t *sip, const char *buf, size_t length)
{
    return add_body(sip, buf, length, true);
}

// Returns pos itself on success. The body still belongs to the message, so the caller must not
// free it.
int vsip_message_get_body(const vsip_message_t *sip, int pos, vsip_body_t **dest)
{
    *dest = nullptr;
    if (!sip || pos < 0 || pos >= vsip_list_size(&sip->bodies))
        return -1;
    *dest = (vsip_body_t *)vsip_list_get(&sip->bodies, pos);
    return pos;
}

// Searches a range that may contain NULs, one NUL-free stretch at a time. The buffer must be
// terminated at or after end_of_buf, because strstr and strlen do not know that limit.
int __vsip_find_next_occurence(const char *str, const char *buf, const char **index_of_str,
                               const char *end_of_buf)
{
    *index_of_str = nullptr;
    if (!str || !buf || !end_of_buf)
        return -1;
    size_t n = std::strlen(str);
    for (int steps = 0; steps < 1000; ++steps) {
        const char *hit = std::strstr(buf, str);
        // The match must lie completely before the end.
        if (hit && hit + n <= end_of_buf) {
            *index_of_str = hit;
            return 0;
        }
        // This first match already runs over the end, and a later one would lie further still.
        if (hit)
            return -1;
        // A NUL inside the text: go on after it.
        buf += std::strlen(buf) + 1;
        if (buf >= end_of_buf)
            return -1;
    }
    VSIP_TRACE(VSIP_BUG, "This was probably an infinite loop?\n");
    return -1;
}

// Adds one body per part, from one delimiter to the next. If a later part fails, the parts already
// added stay in the message.
static int multipart_parse(vsip_message_t *sip, const char *start, const char **next_body, size_t length)
{
    vsip_uri_param_t *b = nullptr;
    vsip_uri_param_get_byname(&sip->content_type.gen_params, "boundary", &b);
    if (!b || !b->gvalue[0])
        return -1;
    const char *bv = b->gvalue;
    size_t blen = std::strlen(bv);
    // A quoted boundary is used without its quotes: "abc" goes from five characters to three.
    if (blen >= 2 && bv[0] == '"' && bv[blen - 1] == '"') {
        ++bv;
        blen -= 2;
    }
    if (blen == 0)
        return -1;
    // Three characters of prefix, 252 of boundary and the NUL fill the 256 bytes exactly. A longer
    // boundary is compared by its first 252 characters.
    if (blen > 252)
        blen = 252;
    // Starting with the line feed alone matches both CR LF and bare LF line ends. It also means
    // the first delimiter needs a break in front of it.
    char delim[256] = "\n--";
    std::memcpy(delim + 3, bv, blen);
    delim[3 + blen] = '\0';
    size_t dlen = 3 + blen;

    const char *end = start + length;
    const char *d1;
    if (__vsip_find_next_occurence(delim, start, &d1, end) != 0)
        return -1;
    for (;;) {
        // Steps over the delimiter and one character of its line end. After CR LF that is the CR,
        // and the LF is taken below.
        const char *ps = d1 + dlen + 1;
        if (ps > end)
            return -1;
        if (ps < end && (*ps == '\r' || *ps == '\n'))
            ++ps;
        if (ps > end)
            return -1;
        const char *d2;
        if (__vsip_find_next_occurence(delim, ps, &d2, end) != 0)
            return -1;
        const char *pe = d2;
        // The delimiter pattern starts at the LF, so a CR just before it belongs to the line break
        // and not to the part.
        if (pe > ps && pe[-1] == '\r')
            --pe;
        if (pe < ps || vsip_message_set_body_mime(sip, ps, (size_t)(pe - ps)) != 0)
            return -1;
        const char *after = d2 + dlen;
        // Two dashes after the boundary mark the last delimiter. *next_body is set to the line
        // feed in front of it.
        if (end - after >= 2 && after[0] == '-' && after[1] == '-') {
            *next_body = d2;
            return 0;
        }
        // The delimiter that closed this part opens the next one.
        d1 = d2;
    }
}

// start_of_buf must point at the line break that ends the headers. A return of 0 with *next_body
// still nullptr means that there was no body to read.
int msg_vsip_body_parse(vsip_message_t *sip, const char *start_of_buf, const char **next_body, size_t length)
{
    *next_body = nullptr;
    if (!sip->content_type.type[0] || !sip->content_type.subtype[0])
        return 0;
    // Handed over before the break is skipped, since the first delimiter search may need it.
    if (vsip_strcasecmp(sip->content_type.type, "multipart") == 0)
        return multipart_parse(sip, start_of_buf, next_body, length);

    const char *end = start_of_buf + length;
    const char *p = start_of_buf;
    if (p[0] == '\r' && p[1] == '\n')
        p += 2;
    else if (p[0] == '\r' || p[0] == '\n')
        p += 1;
    else
        return -1;
    if (p >= end)
        return -1;
    size_t avail = (size_t)(end - p);

    int len;
    if (sip->content_length.value[0]) {
        len = vsip_atoi(sip->content_length.value);
    } else {
        // Only application/sdp may come without a Content-Length. It then runs to the first NUL or
        // to the end of the buffer.
        if (vsip_strcasecmp(sip->content_type.type, "application") != 0 ||
            vsip_strcasecmp(sip->content_type.subtype, "sdp") != 0)
            return -1;
        len = (int)strnlen(p, avail);
        // Records the length found, so the message has a Content-Length from here on.
        std::snprintf(sip->content_length.value, sizeof sip->content_length.value, "%d", len);
    }
    // The cast also catches a negative length: -1 becomes 4294967295 and is refused as larger than
    // the rest.
    if ((unsigned)len > avail) {
        VSIP_TRACE(VSIP_ERROR, "Message was not receieved enterely. length=%i vsip_body_len=%i\n", len,
                   (int)avail);
        return -1;
    }
    // Content-Length 0 means no body.
    if (len == 0)
        return 0;
    if (vsip_message_set_body(sip, p, (size_t)len) != 0)
        return -1;
    *next_body = p + len;
    return 0;
}
