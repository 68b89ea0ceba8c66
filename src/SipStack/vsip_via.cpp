// Via, Call-ID, CSeq and the generic header.
#include "SipStack/vsip_message.h"

#include <cstdio>

// Turns the text of Via, Call-ID, CSeq and generic headers into structs of fixed-size text fields,
// and back. A parse splits the value, trims the pieces and refuses malformed input with -1; the
// matching to_str puts the fields back together in a vsip_wbuf. The message setters tie this
// together: Via and generic headers are allocated and handed to lists in the message, while
// Call-ID and CSeq live inside the message and are accepted once. There, a non-empty number field
// is what marks the header as present. Parsers do not clear fields that the text lacks, so their
// target must start out empty.
static const char *find_in(const char *b, const char *e, char c)
{
    // The range is half-open and b must not lie past e: a negative difference would turn into a
    // huge size_t.
    return (const char *)std::memchr(b, c, (size_t)(e - b));
}

// ---- Via ----------------------------------------------------------------------

int vsip_via_init(vsip_via_t *via)
{
    if (!via)
        return -1;
    *via = vsip_via_t{};
    return 0;
}

// Releases the parameter list and leaves the struct itself to its owner; vsip_via_free does both.
void vsip_tr_via_free(vsip_via_t *via)
{
    if (via)
        vsip_uri_param_freelist(&via->via_params);
}

// The via must be a block from vsip_malloc, because the struct itself is freed as well.
void vsip_via_free(vsip_via_t *via)
{
    if (!via)
        return;
    vsip_tr_via_free(via);
    vsip_free(via);
}

// For "SIP/2.0/UDP pc:5060;a=1 (lab)" this yields version "2.0", protocol "UDP", host "pc", port
// "5060", one parameter and comment "lab". Port, comment and parameters are untouched when absent,
// so via must come in initialised. A failure can leave some fields and parameters filled in; the
// caller still has to free them.
int vsip_via_parse(vsip_via_t *via, const char *value)
{
    if (!via || !value)
        return -1;
    const char *s1 = std::strchr(value, '/');
    const char *s2 = s1 ? std::strchr(s1 + 1, '/') : nullptr;
    if (!s2 || s2 == s1 + 1)
        return -1;
    vsip_set_range_trim(via->version, s1 + 1, (size_t)(s2 - s1 - 1));
    if (!via->version[0])
        return -1;

    const char *t = s2 + 1;
    const char *sp = std::strchr(t, ' ');
    if (!sp)
        return -1;
    // In "SIP/2.0/ UDP pc" the first blank stands before the protocol and would give an empty one,
    // so the blanks are skipped and the next one is taken as the separator before the host.
    if (*t == ' ') {
        while (*t == ' ')
            ++t;
        if (std::strlen(t) <= 1)
            return -1;
        sp = std::strchr(t, ' ');
        if (!sp)
            return -1;
    }
    vsip_set_range_trim(via->protocol, t, (size_t)(sp - t));
    if (!via->protocol[0])
        return -1;

    // The comment's "(" and the end of the value in one pass.
    const char *lp = strchrnul(sp, '(');
    // Without a "(" lp stands on the terminator, which is then also the end of the value; lp
    // becomes null below to say that there is no comment.
    const char *end = lp;
    if (*lp)
        end = lp + std::strlen(lp);
    else
        lp = nullptr;
    // An unclosed or empty comment is refused. Otherwise end moves back to the blank before the
    // "(", so that a ';' or ':' inside the comment is not mistaken for a parameter or a port.
    if (lp) {
        const char *rp = std::strchr(lp, ')');
        if (!rp || rp == lp + 1)
            return -1;
        vsip_set_range(via->comment, lp + 1, (size_t)(rp - lp - 1));
        end = lp - 1;
        if (end < sp)
            end = sp;
    }

    const char *params = find_in(sp, end, ';');
    if (params && !*end) {
        // They run to the end of the value: read in place.
        if (__vsip_generic_param_parseall(&via->via_params, params) != 0)
            return -1;
    } else if (params) {
        // A comment follows the parameters, and the parameter parser takes no length, so it gets a
        // copy that stops at end. No line here writes text[n]: the terminator depends on
        // vsip_malloc returning zeroed memory.
        size_t n = (size_t)(end - params);
        char *text = (char *)vsip_malloc(n + 1);
        if (!text)
            return -1;
        std::memcpy(text, params, n);
        int rc = __vsip_generic_param_parseall(&via->via_params, text);
        // Freed before rc is looked at, so that the failure path releases the copy too.
        vsip_free(text);
        if (rc != 0)
            return -1;
    }

    const char *hb = sp + 1;
    const char *he = params ? params : end;
    // In "SIP/2.0/UDP (x)" end falls on the blank before the "(", one short of hb. Refusing that
    // here also keeps the lengths passed to find_in from going negative.
    if (hb > he)
        return -1;
    const char *lb = find_in(hb, he, '[');
    const char *colon;
    // A bracketed host may contain colons, so the port's colon is sought after the "]".
    // "[a:b]:5060" gives host "a:b" and port "5060"; the brackets are not stored.
    if (lb) {
        const char *rb = find_in(lb, he, ']');
        if (!rb || rb == lb + 1)
            return -1;
        if (vsip_set_range_trim(via->host, lb + 1, (size_t)(rb - lb - 1)))
            return -1; // a cut host would be another one
        colon = find_in(rb, he, ':');
    } else {
        colon = find_in(hb, he, ':');
        if (vsip_set_range_trim(via->host, hb, (size_t)((colon ? colon : he) - hb)))
            return -1;
    }
    // A colon promises a port, so "pc:" is refused, whereas "pc" alone is accepted with the port
    // left as it was.
    if (colon) {
        vsip_set_range_trim(via->port, colon + 1, (size_t)(he - colon - 1));
        if (!via->port[0])
            return -1;
    }
    if (!via->host[0])
        return -1;
    return 0;
}

int vsip_via_to_str(const vsip_via_t *via, vsip_wbuf *w)
{
    if (!via || !w || !via->version[0] || !via->protocol[0] || !via->host[0])
        return -1;
    // The buffer may already hold earlier text, so mark remembers where this header begins.
    size_t mark = w->len;
    w->add("SIP/").add(via->version).addc('/').add(via->protocol).addc(' ');
    // The parse dropped the brackets; a colon in the host is the sign that they have to be put
    // back, or the port could not be told from the host.
    if (std::strchr(via->host, ':'))
        w->addc('[').add(via->host).addc(']');
    else
        w->add(via->host);
    if (via->port[0])
        w->addc(':').add(via->port);
    __vsip_generic_params_print(&via->via_params, w, ";");
    if (via->comment[0])
        w->add(" (").add(via->comment).addc(')');
    return w->finish(mark);
}

int vsip_via_to_str(const vsip_via_t *via, char *dest, size_t size)
{
    vsip_wbuf w(dest, size);
    return vsip_via_to_str(via, &w);
}

// Whatever dest held is overwritten by the init without a call to free its parameters, so pass a
// fresh struct. If cloning the parameters fails, dest keeps the text fields already copied.
int vsip_via_clone(const vsip_via_t *via, vsip_via_t *dest)
{
    if (!via || !dest || !via->version[0] || !via->protocol[0] || !via->host[0])
        return -1;
    vsip_via_init(dest);
    std::memcpy(dest->version, via->version, sizeof dest->version);
    std::memcpy(dest->protocol, via->protocol, sizeof dest->protocol);
    std::memcpy(dest->host, via->host, sizeof dest->host);
    std::memcpy(dest->port, via->port, sizeof dest->port);
    std::memcpy(dest->comment, via->comment, sizeof dest->comment);
    return vsip_uri_param_clonelist(&via->via_params, &dest->via_params);
}

// Compares the printed forms byte by byte, so hosts that differ in letter case do not match. A Via
// that cannot be printed, such as one with an empty host, matches nothing, not even itself.
int vsip_via_match(const vsip_via_t *a, const vsip_via_t *b)
{
    vsip_wbuf wa, wb;
    vsip_wbuf::growing(wa, 256);
    vsip_wbuf::growing(wb, 256);
    if (vsip_via_to_str(a, &wa) != 0 || vsip_via_to_str(b, &wb) != 0)
        return -1;
    return wa.len == wb.len && std::memcmp(wa.buf, wb.buf, wa.len) == 0 ? 0 : -1;
}

// The getters hand out a pointer into the struct, not a copy: writing through it changes the
// header, and it lasts as long as the struct does.
char *via_get_version(vsip_via_t *v)
{
    return v ? v->version : nullptr;
}
char *via_get_protocol(vsip_via_t *v)
{
    return v ? v->protocol : nullptr;
}
char *via_get_host(vsip_via_t *v)
{
    return v ? v->host : nullptr;
}
char *via_get_port(vsip_via_t *v)
{
    return v ? v->port : nullptr;
}
char *via_get_comment(vsip_via_t *v)
{
    return v ? v->comment : nullptr;
}
// A null text leaves the field as it was; to clear it, pass an empty string.
void via_set_version(vsip_via_t *v, const char *s)
{
    if (v && s)
        vsip_set(v->version, s);
}
void via_set_protocol(vsip_via_t *v, const char *s)
{
    if (v && s)
        vsip_set(v->protocol, s);
}
void via_set_host(vsip_via_t *v, const char *s)
{
    if (v && s)
        vsip_set(v->host, s);
}
void via_set_port(vsip_via_t *v, const char *s)
{
    if (v && s)
        vsip_set(v->port, s);
}
int via_set_comment(vsip_via_t *v, const char *s)
{
    if (!v || !s)
        return -1;
    vsip_set(v->comment, s);
    return 0;
}

// An empty value counts as success and adds nothing. Running out of memory gives -2, a bad value
// or a failed insertion -1.
int vsip_message_set_via(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    auto *via = (vsip_via_t *)vsip_malloc(sizeof(vsip_via_t));
    if (!via)
        return -2;
    // Parsing comes first so that a malformed Via does not reach the list. Once added, the list
    // owns via; until then it is freed here, together with any parameters the parse had collected.
    if (vsip_via_parse(via, v) != 0 || vsip_list_add(&sip->vias, via, -1) < 0) {
        vsip_via_free(via);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

// Success returns pos, not 0 as vsip_message_get_header does. The list keeps ownership of *dest.
int vsip_message_get_via(const vsip_message_t *sip, int pos, vsip_via_t **dest)
{
    *dest = (vsip_via_t *)vsip_list_get(&sip->vias, pos);
    return *dest ? pos : -1;
}

// ---- Call-ID --------------------------------------------------------------------

int vsip_call_id_init(vsip_call_id_t *c)
{
    if (!c)
        return -1;
    *c = vsip_call_id_t{};
    return 0;
}

// Clears the fields and frees no memory, since the message holds its Call-ID by value.
void vsip_call_id_free(vsip_call_id_t *c)
{
    if (c)
        *c = vsip_call_id_t{};
}

// Splits at the first '@': "abc@pc" gives number "abc" and host "pc". Without an '@' the host is
// not written, so a leftover one would survive.
int vsip_call_id_parse(vsip_call_id_t *c, const char *value)
{
    if (!c || !value)
        return -1;
    const char *at = std::strchr(value, '@');
    const char *nend = at ? at : value + std::strlen(value);
    // An overlong number is refused, because a cut one could equal the identifier of another call.
    if (vsip_set_range_trim(c->number, value, (size_t)(nend - value))) {
        VSIP_TRACE(VSIP_ERROR, "Call-ID too long\n");
        return -1;
    }
    if (!c->number[0])
        return -1;
    if (at) {
        // "abc@" has no host text, yet differs from "abc". Storing "@" as the host keeps the two
        // apart for vsip_call_id_match and lets vsip_call_id_to_str write the bare '@' again.
        if (!at[1]) {
            vsip_set(c->host, "@");
        } else if (vsip_set_range_trim(c->host, at + 1, std::strlen(at + 1))) {
            VSIP_TRACE(VSIP_ERROR, "Call-ID too long\n");
            return -1;
        }
    }
    return 0;
}

int vsip_call_id_to_str(const vsip_call_id_t *c, vsip_wbuf *w)
{
    if (!c || !w || !c->number[0])
        return -1;
    size_t mark = w->len;
    w->add(c->number);
    if (std::strcmp(c->host, "@") == 0)
        w->addc('@');
    else if (c->host[0])
        w->addc('@').add(c->host);
    return w->finish(mark);
}

int vsip_call_id_to_str(const vsip_call_id_t *c, char *dest, size_t size)
{
    vsip_wbuf w(dest, size);
    return vsip_call_id_to_str(c, &w);
}

int vsip_call_id_copy_to_str(const vsip_call_id_t *c, char *dest, size_t size)
{
    return vsip_call_id_to_str(c, dest, size);
}

int vsip_call_id_clone(const vsip_call_id_t *c, vsip_call_id_t *dest)
{
    if (!c || !dest || !c->number[0])
        return -1;
    *dest = *c;
    return 0;
}

// Both parts are compared with letter case. A host on one side alone is a mismatch, so "abc" does
// not match "abc@pc".
int vsip_call_id_match(const vsip_call_id_t *a, const vsip_call_id_t *b)
{
    if (!a || !b || !a->number[0] || !b->number[0] || std::strcmp(a->number, b->number) != 0)
        return -1;
    if (!a->host[0] && !b->host[0])
        return 0;
    if (!a->host[0] || !b->host[0])
        return -1;
    return std::strcmp(a->host, b->host) == 0 ? 0 : -1;
}

char *vsip_call_id_get_number(vsip_call_id_t *c)
{
    return c ? c->number : nullptr;
}
char *vsip_call_id_get_host(vsip_call_id_t *c)
{
    return c ? c->host : nullptr;
}
void vsip_call_id_set_number(vsip_call_id_t *c, const char *s)
{
    if (c && s)
        vsip_set(c->number, s);
}
void vsip_call_id_set_host(vsip_call_id_t *c, const char *s)
{
    if (c && s)
        vsip_set(c->host, s);
}

int vsip_message_set_call_id(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    // A second Call-ID is refused and the first stays as it was.
    if (sip->call_id.number[0])
        return -1;
    // The parse writes the number and, when there is one, the host.
    if (sip->call_id.host[0])
        vsip_call_id_init(&sip->call_id);
    // Set before the parse, so the message counts as changed even when the value is then refused.
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_call_id_parse(&sip->call_id, v) != 0) {
        // A failed parse may have stored the number already; left in place, it would make the next
        // attempt look like a duplicate.
        vsip_call_id_free(&sip->call_id);
        return -1;
    }
    return 0;
}

// The result is non-null even if no Call-ID was set; an empty number tells that case.
vsip_call_id_t *vsip_message_get_call_id(vsip_message_t *sip)
{
    return sip ? &sip->call_id : nullptr;
}

// ---- CSeq -----------------------------------------------------------------------

int vsip_cseq_init(vsip_cseq_t *c)
{
    if (!c)
        return -1;
    *c = vsip_cseq_t{};
    return 0;
}

void vsip_cseq_free(vsip_cseq_t *c)
{
    if (c)
        *c = vsip_cseq_t{};
}

int vsip_cseq_parse(vsip_cseq_t *c, const char *value)
{
    if (!c || !value)
        return -1;
    // The first blank ends the number, so a value that starts with a blank yields an empty number
    // and is refused below.
    const char *sp = std::strchr(value, ' ');
    if (!sp)
        return -1;
    // The number is 1*DIGIT below 2^31 (RFC 3261 8.1.1.5) and the method
    // must fit: either refused rather than cut or read as another value.
    if (vsip_set_range_trim(c->number, value, (size_t)(sp - value)) ||
        vsip_set_range_trim(c->method, sp + 1, std::strlen(sp + 1)))
        return -1;
    if (!c->number[0] || !c->method[0])
        return -1;
    unsigned long long n = 0;
    // The limit is tested after each digit, so n stays below 21474836480 before a refusal and
    // cannot overflow, however long the text. 2147483647 passes and 2147483648 does not. The value
    // serves for this check alone; the header keeps the digits as text.
    for (const char *p = c->number; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (unsigned)(*p - '0');
        if (n > 2147483647ull)
            return -1;
    }
    return 0;
}

int vsip_cseq_to_str(const vsip_cseq_t *c, vsip_wbuf *w)
{
    if (!c || !w || !c->number[0] || !c->method[0])
        return -1;
    size_t mark = w->len;
    w->add(c->number).addc(' ').add(c->method);
    return w->finish(mark);
}

int vsip_cseq_to_str(const vsip_cseq_t *c, char *dest, size_t size)
{
    vsip_wbuf w(dest, size);
    return vsip_cseq_to_str(c, &w);
}

int vsip_cseq_clone(const vsip_cseq_t *c, vsip_cseq_t *dest)
{
    if (!c || !dest || !c->number[0] || !c->method[0])
        return -1;
    *dest = *c;
    return 0;
}

static bool invite_or_ack(const char *m)
{
    return std::strcmp(m, "INVITE") == 0 || std::strcmp(m, "ACK") == 0;
}

// An ACK for an INVITE carries the same number, so the two methods count as equal: "1 ACK" matches
// "1 INVITE", but "1 CANCEL" does not. Numbers are compared as text, so "01" and "1" differ.
int vsip_cseq_match(const vsip_cseq_t *a, const vsip_cseq_t *b)
{
    if (!a || !b || !a->number[0] || !b->number[0] || !a->method[0] || !b->method[0])
        return -1;
    if (std::strcmp(a->number, b->number) != 0)
        return -1;
    if (invite_or_ack(b->method))
        return invite_or_ack(a->method) ? 0 : -1;
    return std::strcmp(a->method, b->method) == 0 ? 0 : -1;
}

char *vsip_cseq_get_number(vsip_cseq_t *c)
{
    return c ? c->number : nullptr;
}
char *vsip_cseq_get_method(vsip_cseq_t *c)
{
    return c ? c->method : nullptr;
}
// Stores the text as given; the digit and range checks belong to vsip_cseq_parse.
void vsip_cseq_set_number(vsip_cseq_t *c, const char *s)
{
    if (c && s)
        vsip_set(c->number, s);
}
void vsip_cseq_set_method(vsip_cseq_t *c, const char *s)
{
    if (c && s)
        vsip_set(c->method, s);
}

int vsip_message_set_cseq(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    if (sip->cseq.number[0])
        return -1;
    // The number is empty here, but a method could have been set alone; both start clean.
    vsip_cseq_init(&sip->cseq);
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_cseq_parse(&sip->cseq, v) != 0) {
        // Clearing the number after a failure keeps the message open for a later, valid CSeq.
        vsip_cseq_free(&sip->cseq);
        return -1;
    }
    return 0;
}

vsip_cseq_t *vsip_message_get_cseq(vsip_message_t *sip)
{
    return sip ? &sip->cseq : nullptr;
}

// ---- generic header ---------------------------------------------------------------

int vsip_header_init(vsip_header_t *h)
{
    if (!h)
        return -1;
    *h = vsip_header_t{};
    return 0;
}

// Frees the block itself, unlike the Call-ID and CSeq versions, so h must be a heap block and not
// a local or a member.
void vsip_header_free(vsip_header_t *h)
{
    vsip_free(h);
}

int vsip_header_to_str(const vsip_header_t *h, vsip_wbuf *w)
{
    if (!h || !w || !h->hname[0])
        return -1;
    size_t mark = w->len;
    w->add(h->hname).add(": ").add(h->hvalue);
    // The first letter is raised in the output and the stored name stays as it is: "subject"
    // prints as "Subject". The bad flag is tested first, since after a failed write there may be
    // no character at mark.
    if (!w->bad && w->buf[mark] >= 'a' && w->buf[mark] <= 'z')
        w->buf[mark] = (char)(w->buf[mark] - 'a' + 'A');
    return w->finish(mark);
}

int vsip_header_to_str(const vsip_header_t *h, char *dest, size_t size)
{
    vsip_wbuf w(dest, size);
    return vsip_header_to_str(h, &w);
}

int vsip_header_clone(const vsip_header_t *h, vsip_header_t *dest)
{
    if (!h || !dest)
        return -1;
    // A nameless source makes this release dest, so dest must be a heap block and must not be used
    // or freed again by the caller. A null argument returns the same -1 but leaves dest alone.
    if (!h->hname[0]) {
        vsip_free(dest);
        return -1;
    }
    *dest = *h;
    return 0;
}

char *vsip_header_get_name(vsip_header_t *h)
{
    return h ? h->hname : nullptr;
}
char *vsip_header_get_value(vsip_header_t *h)
{
    return h ? h->hvalue : nullptr;
}
void vsip_header_set_name(vsip_header_t *h, const char *s)
{
    if (h && s)
        vsip_set(h->hname, s);
}
void vsip_header_set_value(vsip_header_t *h, const char *s)
{
    if (h && s)
        vsip_set(h->hvalue, s);
}

static int add_generic(vsip_message_t *sip, const char *name, const char *value, bool top)
{
    if (!sip || !name)
        return -1;
    // Both fields are written here: the block need not be zeroed.
    auto *h = (vsip_header_t *)vsip_malloc_nozero(sizeof(vsip_header_t));
    if (!h)
        return -1;
    vsip_set_trim(h->hname, name, SIZE_MAX);
    // The block is not zeroed, so a null or empty value needs this terminator to read as an empty
    // string.
    h->hvalue[0] = '\0';
    if (value && value[0])
        vsip_set_trim(h->hvalue, value, SIZE_MAX);
    // Position 0 puts the header before the others, -1 after them. The list owns h once this
    // succeeds.
    if (vsip_list_add(&sip->headers, h, top ? 0 : -1) < 0) {
        vsip_free(h);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

// Trimmed texts of known length, as the parser has them: one copy each.
static void set_parsed(char *dst, size_t cap, const char *src, size_t len)
{
    // Overlong text is cut, not refused. The cut may land just behind a blank, hence the second
    // trim: with a cap of 8, "abcdef gh" is cut to "abcdef " and ends as "abcdef".
    if (len > cap - 1) {
        len = cap - 1;
        while (len > 0 &&
               (src[len - 1] == ' ' || src[len - 1] == '\t' || src[len - 1] == '\r' || src[len - 1] == '\n'))
            --len;
    }
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// Name and value need no terminator, as their lengths are given, and both must already be trimmed.
// The texts are copied, so the source buffer may go away afterwards.
int vsip_message_add_parsed_header(vsip_message_t *sip, const char *name, size_t nlen, const char *value,
                                   size_t vlen)
{
    auto *h = (vsip_header_t *)vsip_malloc_nozero(sizeof(vsip_header_t));
    if (!h)
        return -1;
    set_parsed(h->hname, sizeof h->hname, name, nlen);
    set_parsed(h->hvalue, sizeof h->hvalue, value, vlen);
    if (vsip_list_add(&sip->headers, h, -1) < 0) {
        vsip_free(h);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

int vsip_message_set_header(vsip_message_t *sip, const char *name, const char *value)
{
    return add_generic(sip, name, value, false);
}

int vsip_message_set_topheader(vsip_message_t *sip, const char *name, const char *value)
{
    return add_generic(sip, name, value, true);
}

int vsip_message_get_header(const vsip_message_t *sip, int pos, vsip_header_t **dest)
{
    *dest = (vsip_header_t *)vsip_list_get(&sip->headers, pos);
    return *dest ? 0 : -1;
}

// Names are compared without regard to case. Here pos is the list index to start from, not a count
// of matches: with headers A, B, A, searching A from 1 returns 2. To walk through repeated
// headers, continue from the returned index plus one.
int vsip_message_header_get_byname(const vsip_message_t *sip, const char *name, int pos, vsip_header_t **dest)
{
    *dest = nullptr;
    for (int i = pos < 0 ? 0 : pos; i < vsip_list_size(&sip->headers); ++i) {
        auto *h = (vsip_header_t *)vsip_list_get(&sip->headers, i);
        if (vsip_strcasecmp(h->hname, name) == 0) {
            *dest = h;
            return i;
        }
    }
    return -1;
}

// A null result means no such header or no message, while a header without text gives an empty
// string. The pointer leads into the stored header and is valid as long as that header exists.
const char *vsip_message_header_value(const vsip_message_t *sip, const char *name, int pos)
{
    vsip_header_t *h = nullptr;
    if (sip != nullptr)
        vsip_message_header_get_byname(sip, name, pos, &h);
    return h != nullptr ? h->hvalue : nullptr;
}
