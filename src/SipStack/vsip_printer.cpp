// Message record into SIP text: start line, headers in their fixed order,
// the computed Content-Length, bodies with MIME delimiters, and the print
// cache that lets a retransmission copy the text instead of printing it.
#include "SipStack/vsip_message.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

constexpr size_t FIRST_BLOCK = 4000;

using printer_t = int (*)(const void *, vsip_wbuf *);

template <typename T, int (*F)(const T *, vsip_wbuf *)> int as_void(const void *r, vsip_wbuf *w)
{
    return F((const T *)r, w);
}

enum class Mode { each, one_line, when_set, generic };

struct row {
    Mode mode;
    const char *name;
    size_t name_len;
    printer_t print;
    size_t offset; // of the list or the embedded record
};

#define LIST(M, NAME, T, F, FIELD)                                                                           \
    {                                                                                                        \
        Mode::M, NAME, sizeof(NAME) - 1, as_void<T, F>, offsetof(vsip_message_t, FIELD)                      \
    }

const row header_table[] = {
    LIST(each, "Via: ", vsip_via_t, vsip_via_to_str, vias),
    LIST(each, "Record-Route: ", vsip_record_route_t, vsip_record_route_to_str, record_routes),
    LIST(each, "Route: ", vsip_route_t, vsip_route_to_str, routes),
    LIST(when_set, "From: ", vsip_from_t, vsip_from_to_str, from),
    LIST(when_set, "To: ", vsip_to_t, vsip_to_to_str, to),
    LIST(when_set, "Call-ID: ", vsip_call_id_t, vsip_call_id_to_str, call_id),
    LIST(when_set, "CSeq: ", vsip_cseq_t, vsip_cseq_to_str, cseq),
    LIST(each, "Contact: ", vsip_contact_t, vsip_contact_to_str, contacts),
    LIST(each, "Authorization: ", vsip_authorization_t, vsip_authorization_to_str, authorizations),
    LIST(each, "WWW-Authenticate: ", vsip_www_authenticate_t, vsip_www_authenticate_to_str,
         www_authenticates),
    LIST(each, "Proxy-Authenticate: ", vsip_www_authenticate_t, vsip_www_authenticate_to_str,
         proxy_authenticates),
    LIST(each, "Proxy-Authorization: ", vsip_authorization_t, vsip_authorization_to_str,
         proxy_authorizations),
    LIST(generic, "", vsip_header_t, vsip_header_to_str, headers),
    LIST(one_line, "Allow: ", vsip_content_length_t, vsip_content_length_to_str, allows),
    LIST(when_set, "Content-Type: ", vsip_content_type_t, vsip_content_type_to_str, content_type),
    LIST(one_line, "Content-Encoding: ", vsip_content_length_t, vsip_content_length_to_str,
         content_encodings),
    LIST(when_set, "Mime-Version: ", vsip_content_length_t, vsip_content_length_to_str, mime_version),
    LIST(each, "Call-Info: ", vsip_call_info_t, vsip_call_info_to_str, call_infos),
    LIST(each, "Alert-Info: ", vsip_call_info_t, vsip_call_info_to_str, alert_infos),
    LIST(each, "Error-Info: ", vsip_call_info_t, vsip_call_info_to_str, error_infos),
    LIST(one_line, "Accept: ", vsip_accept_t, vsip_accept_to_str, accepts),
    LIST(one_line, "Accept-Encoding: ", vsip_accept_encoding_t, vsip_accept_encoding_to_str,
         accept_encodings),
    LIST(one_line, "Accept-Language: ", vsip_accept_encoding_t, vsip_accept_encoding_to_str,
         accept_languages),
    LIST(each, "Authentication-Info: ", vsip_authentication_info_t, vsip_authentication_info_to_str,
         authentication_infos),
    LIST(each, "Proxy-Authentication-Info: ", vsip_authentication_info_t, vsip_authentication_info_to_str,
         proxy_authentication_infos),
};
#undef LIST

bool is_set(const vsip_message_t *sip, const row &r)
{
    const void *p = (const char *)sip + r.offset;
    if (p == &sip->from)
        return sip->from.url.scheme[0] != '\0';
    if (p == &sip->to)
        return sip->to.url.scheme[0] != '\0';
    if (p == &sip->call_id)
        return sip->call_id.number[0] != '\0';
    if (p == &sip->cseq)
        return sip->cseq.number[0] != '\0';
    if (p == &sip->content_type)
        return sip->content_type.type[0] != '\0';
    if (p == &sip->mime_version)
        return sip->mime_version.value[0] != '\0';
    return false;
}

// Index of the first NUL among the eight bytes of v as they lie in memory,
// 8 for none. The test has no carry between bytes, so bytes after a NUL
// (old ones in a field) cannot move it.
inline size_t nul_in(uint64_t v)
{
    constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    uint64_t zero = ~(((v & low7) + low7) | v | low7); // 0x80 in each NUL byte
    if constexpr (std::endian::native == std::endian::little)
        return (size_t)std::countr_zero(zero) / 8;
    else
        return (size_t)std::countl_zero(zero) / 8;
}

// Length of the text in a fixed field of N bytes (N >= 16), read eight
// bytes at a time and every read inside the field; a text of fewer than
// 16 bytes (nearly all) takes no branch.
template <size_t N> inline size_t field_len(const char (&f)[N])
{
    static_assert(N >= 16);
    uint64_t v0, v1;
    std::memcpy(&v0, f, 8);
    std::memcpy(&v1, f + 8, 8);
    size_t n0 = nul_in(v0), n1 = nul_in(v1);
    size_t n = n0 + (n0 == 8 ? n1 : 0);
    if (n < 16) [[likely]]
        return n;
    size_t i = 16;
    for (; i + 8 <= N; i += 8) {
        uint64_t v;
        std::memcpy(&v, f + i, 8);
        if (size_t k = nul_in(v); k < 8)
            return i + k;
    }
    while (i < N - 1 && f[i])
        ++i;
    return i;
}

// Generic headers, one line each: as vsip_header_to_str prints one, in a
// loop of its own, since an unknown list split at its commas makes them
// most of a long message's lines. Each line is sized from its two fields,
// checked for room once, and written in fixed-size moves: the whole name
// field, then the value's first 32 bytes (each move stays inside its
// field; what lands past the text is written over by the next part).
int print_generic(const vsip_list_t *list, vsip_wbuf *w)
{
    constexpr size_t NAME = sizeof(vsip_header_t::hname), HEAD = 32;
    static_assert(NAME == 32 && sizeof(vsip_header_t::hvalue) >= HEAD);
    if (!list->node)
        return 0;
    // The writer's place is kept in locals: the text's bytes could alias
    // its fields, which would otherwise be stored and read again per line.
    char *buf = w->buf;
    size_t len = w->len, cap = w->cap;
    uint64_t last0 = 0, last1 = 0;
    size_t last_len = 16;
    for (const __node_t *node = list->node; node; node = node->next) {
        const auto *h = (const vsip_header_t *)node->element;
        if (!h || !h->hname[0]) {
            w->truncate(len);
            return -1;
        }
        // The pieces of one split value come in a row under one name: its
        // length is known once its first 16 bytes match the last one's.
        uint64_t n0, n1;
        std::memcpy(&n0, h->hname, 8);
        std::memcpy(&n1, h->hname + 8, 8);
        if (n0 != last0 || n1 != last1 || last_len >= 16) {
            last0 = n0;
            last1 = n1;
            last_len = field_len(h->hname);
        }
        size_t nl = last_len, vl = field_len(h->hvalue);
        size_t line = nl + vl + 4;
        if (len + line >= cap) {
            w->len = len;
            if (w->reserve(line) != 0) {
                w->truncate(len);
                w->bad = true;
                return -1;
            }
            buf = w->buf;
            cap = w->cap;
        }
        char first = h->hname[0];
        char *out = buf + len;
        // Room for the widest move as well (the name's 32 bytes, or the
        // value's first 32 after the name); the block's last lines, which
        // may lack it, are copied byte-exact.
        if (len + line + HEAD < cap) [[likely]] {
            // Most names and values are under 16 bytes: one move each.
            std::memcpy(out, h->hname, 16);
            if (nl >= 16)
                std::memcpy(out + 16, h->hname + 16, NAME - 16);
            std::memcpy(out + nl + 2, h->hvalue, 16);
            if (vl >= 16)
                std::memcpy(out + nl + 2 + 16, h->hvalue + 16, HEAD - 16);
        } else {
            vsip_wbuf::copy_short(out, h->hname, nl);
            vsip_wbuf::copy_short(out + nl + 2, h->hvalue, vl < HEAD ? vl : HEAD);
        }
        if (first >= 'a' && first <= 'z')
            out[0] = (char)(first - 'a' + 'A');
        std::memcpy(out + nl, ": ", 2);
        if (vl > HEAD)
            std::memcpy(out + nl + 2 + HEAD, h->hvalue + HEAD, vl - HEAD);
        std::memcpy(out + nl + 2 + vl, "\r\n", 2);
        len += line;
    }
    w->truncate(len);
    return 0;
}

int print_headers(const vsip_message_t *sip, vsip_wbuf *w)
{
    for (const row &r : header_table) {
        const void *field = (const char *)sip + r.offset;
        if (r.mode == Mode::generic) {
            if (print_generic((const vsip_list_t *)field, w) != 0)
                return -1;
            continue;
        }
        if (r.mode == Mode::when_set) {
            if (!is_set(sip, r))
                continue;
            w->add(r.name, r.name_len);
            if (r.print(field, w) != 0)
                return -1;
            w->add("\r\n", 2);
            continue;
        }
        const auto *list = (const vsip_list_t *)field;
        if (!list->node)
            continue;
        if (r.mode == Mode::one_line)
            w->add(r.name, r.name_len);
        int i = 0;
        for (__node_t *node = list->node; node; node = node->next, ++i) {
            const void *el = node->element;
            if (r.mode == Mode::each)
                w->add(r.name, r.name_len);
            else if (r.mode == Mode::one_line && i > 0)
                w->add(", ", 2);
            if (r.print(el, w) != 0)
                return -1;
            if (r.mode != Mode::one_line)
                w->add("\r\n", 2);
        }
        if (r.mode == Mode::one_line)
            w->add("\r\n", 2);
    }
    return w->bad ? -1 : 0;
}

int startline_to_str(const vsip_message_t *sip, vsip_wbuf *w)
{
    const char *version = sip->sip_version[0] ? sip->sip_version : "SIP/2.0";
    size_t mark = w->len;
    if (sip->sip_method[0]) {
        if (!sip->req_uri.scheme[0])
            return -1;
        w->add(sip->sip_method).addc(' ');
        if (vsip_uri_to_str(&sip->req_uri, w) != 0) {
            w->truncate(mark);
            return -1;
        }
        w->addc(' ').add(version);
        return w->finish(mark);
    }
    if (sip->status_code != 0) {
        // The reason phrase may be empty (RFC 3261 25.1): "SIP/2.0 200 ".
        if (sip->status_code < 100 || sip->status_code > 699)
            return -1;
        w->add(version).addc(' ').addu((unsigned long)sip->status_code).addc(' ').add(sip->reason_phrase);
        return w->finish(mark);
    }
    VSIP_TRACE(VSIP_BUG, "ERROR method has no value or status code is 0!\n");
    return -1;
}

// The MIME delimiter of a multipart message ("\r\n--boundary"), empty when
// the bodies go without one; -1 for a boundary over 70 characters. The
// parser splits every multipart body at its boundary, Mime-Version or not,
// so the printer puts the boundaries back on the same condition.
int delimiter_of(const vsip_message_t *sip, char (&delim)[96])
{
    delim[0] = '\0';
    if (vsip_strcasecmp(sip->content_type.type, "multipart") != 0)
        return 0;
    vsip_uri_param_t *b = nullptr;
    vsip_uri_param_get_byname(&sip->content_type.gen_params, "boundary", &b);
    if (!b || !b->gvalue[0])
        return 0;
    const char *bv = b->gvalue;
    size_t n = std::strlen(bv);
    if (n >= 2 && bv[0] == '"' && bv[n - 1] == '"') {
        ++bv;
        n -= 2;
    }
    if (n > 70)
        return -1;
    std::memcpy(delim, "\r\n--", 4);
    std::memcpy(delim + 4, bv, n);
    delim[4 + n] = '\0';
    return 0;
}

// The whole text into w; 0, or -1 when a part does not print.
int print_text(const vsip_message_t *sip, vsip_wbuf &w, int sipfrag)
{
    if (startline_to_str(sip, &w) == 0)
        w.add("\r\n", 2);
    else if (!sipfrag)
        return -1;
    if (print_headers(sip, &w) != 0)
        return -1;

    int nbodies = vsip_list_size(&sip->bodies);
    size_t placeholder = 0;
    if (sipfrag && nbodies == 0) {
        w.add("\r\n", 2);
    } else {
        w.add("Content-Length: ");
        placeholder = w.len;
        w.add(nbodies ? "     " : "0").add("\r\n\r\n", 4);
    }
    if (nbodies > 0) {
        char delim[96];
        if (delimiter_of(sip, delim) != 0)
            return -1;
        size_t body_start = w.len;
        VSIP_LIST_FOR(node_, &sip->bodies)
        {
            auto *b = (const vsip_body_t *)node_->element;
            if (delim[0]) {
                w.add(delim).add("\r\n", 2);
                // A MIME part without headers still needs its empty line, or
                // its first line would be read as a header.
                if (!b->content_type.type[0] && vsip_list_size(&b->headers) == 0)
                    w.add("\r\n", 2);
            }
            if (vsip_body_to_str(b, &w) != 0)
                return -1;
        }
        if (delim[0])
            w.add(delim).add("--\r\n");
        if (w.bad)
            return -1;
        // The length, right-aligned in the five places held for it.
        size_t body_len = w.len - body_start;
        if (body_len > 99999)
            return -1;
        char *digit = w.buf + placeholder + 5;
        do
            *--digit = (char)('0' + body_len % 10);
        while (body_len /= 10);
    }
    // No limit of its own: a parsed message prints again, split values one
    // line each (a datagram's text can grow past the receive size, and a
    // larger text past the pool's largest block, that way).
    return w.bad ? -1 : 0;
}

int message_to_str(vsip_message_t *sip, char **dest, size_t *length, int sipfrag)
{
    if (dest)
        *dest = nullptr;
    if (length)
        *length = 0;
    if (!sip || !dest)
        return -1;
    if (sip->message_property == VSIP_MSG_VALID && sip->message) {
        char *copy = (char *)vsip_malloc_brief(sip->message_length + 1);
        if (!copy)
            return -1;
        std::memcpy(copy, sip->message, sip->message_length);
        copy[sip->message_length] = '\0';
        *dest = copy;
        if (length)
            *length = sip->message_length;
        return 0;
    }
    // The old text is out of date; its block holds message_length + 1
    // bytes and takes the new text when that fits.
    char *old = sip->message;
    size_t old_room = old ? sip->message_length + 1 : 0;
    sip->message = nullptr;
    sip->message_length = 0;

    // Most messages fit the first block on the stack: the text then costs
    // its two copies (the caller's and the cache). A longer one that was
    // printed before is printed straight into its old block, which stays
    // the cache: one copy, and no growing on the way.
    char first[FIRST_BLOCK];
    vsip_wbuf w;
    if (old_room > FIRST_BLOCK) {
        vsip_wbuf::growing_in(w, old, old_room);
        old = nullptr;
    } else {
        vsip_wbuf::growing_from(w, first, sizeof first);
    }
    // A message parsed whole prints again, however far its split values
    // take it past the pool's largest block.
    w.large = true;
    if (print_text(sip, w, sipfrag) != 0) {
        vsip_free(old);
        return -1;
    }
    size_t len = w.len;
    char *text = (char *)vsip_malloc_brief(len + 1);
    if (!text) {
        vsip_free(old);
        return -1;
    }
    std::memcpy(text, w.buf, len + 1);
    // Keep a copy for retransmissions; without one the next print builds
    // the text again.
    char *cache;
    if (!w.borrowed) {
        vsip_free(old);
        size_t room = w.cap;
        cache = w.release();
        // A block grown by doubling gives back what the text left over.
        if (room - len > FIRST_BLOCK)
            if (char *fit = (char *)vsip_realloc_large(cache, len + 1))
                cache = fit;
    } else {
        if (old && len + 1 > old_room) {
            vsip_free(old);
            old = nullptr;
        }
        cache = old ? old : (char *)vsip_malloc_large(len + 1);
        if (cache)
            std::memcpy(cache, text, len + 1);
    }
    if (cache) {
        sip->message = cache;
        sip->message_length = (uint32_t)len;
        sip->message_property = VSIP_MSG_VALID;
    }
    *dest = text;
    if (length)
        *length = len;
    return 0;
}

} // namespace

int vsip_message_to_str(vsip_message_t *sip, char **dest, size_t *length)
{
    return message_to_str(sip, dest, length, 0);
}

int vsip_message_to_str_sipfrag(vsip_message_t *sip, char **dest, size_t *length)
{
    return message_to_str(sip, dest, length, 1);
}

int vsip_message_force_update(vsip_message_t *sip)
{
    if (!sip)
        return -1;
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

int vsip_message_get__property(const vsip_message_t *sip)
{
    return sip ? sip->message_property : -1;
}
