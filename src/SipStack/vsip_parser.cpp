// SIP text into a message record: unfolding, start line, header lines,
// splitting of multi-valued headers and dispatch through the known-header
// table.
#include "SipStack/vsip_message.h"

#include <mutex>

namespace {

struct __vsip_message_config_t {
    const char *hname;
    int (*setheader)(vsip_message_t *, const char *);
};

constexpr __vsip_message_config_t pconfig[] = {
    {"accept", vsip_message_set_accept},
    {"accept-encoding", vsip_message_set_accept_encoding},
    {"accept-language", vsip_message_set_accept_language},
    {"alert-info", vsip_message_set_alert_info},
    {"allow", vsip_message_set_allow},
    {"authentication-info", vsip_message_set_authentication_info},
    {"authorization", vsip_message_set_authorization},
    {"c", vsip_message_set_content_type},
    {"call-id", vsip_message_set_call_id},
    {"call-info", vsip_message_set_call_info},
    {"contact", vsip_message_set_contact},
    {"content-encoding", vsip_message_set_content_encoding},
    {"content-length", vsip_message_set_content_length},
    {"content-type", vsip_message_set_content_type},
    {"cseq", vsip_message_set_cseq},
    {"e", vsip_message_set_content_encoding},
    {"error-info", vsip_message_set_error_info},
    {"f", vsip_message_set_from},
    {"from", vsip_message_set_from},
    {"i", vsip_message_set_call_id},
    {"l", vsip_message_set_content_length},
    {"m", vsip_message_set_contact},
    {"mime-version", vsip_message_set_mime_version},
    {"proxy-authenticate", vsip_message_set_proxy_authenticate},
    {"proxy-authentication-info", vsip_message_set_proxy_authentication_info},
    {"proxy-authorization", vsip_message_set_proxy_authorization},
    {"record-route", vsip_message_set_record_route},
    {"route", vsip_message_set_route},
    {"t", vsip_message_set_to},
    {"to", vsip_message_set_to},
    {"v", vsip_message_set_via},
    {"via", vsip_message_set_via},
    {"www-authenticate", vsip_message_set_www_authenticate},
};
static_assert(sizeof pconfig / sizeof pconfig[0] == 33);

constexpr int HDR_SLOTS = 150;
int hdr_ref_table[HDR_SLOTS];
int table_result = -1;
std::once_flag table_once;

int build_table()
{
    for (int &s : hdr_ref_table)
        s = -1;
    for (int i = 0; i < (int)(sizeof pconfig / sizeof pconfig[0]); ++i) {
        int slot = (int)(vsip_hash(pconfig[i].hname) % HDR_SLOTS);
        if (hdr_ref_table[slot] != -1) {
            VSIP_TRACE(VSIP_ERROR, "conflict with current hashtable size\n");
            return -1;
        }
        hdr_ref_table[slot] = i;
    }
    return 0;
}

void ensure_table()
{
    std::call_once(table_once, [] { table_result = build_table(); });
}

// Headers whose values hold commas of their own and are never split.
constexpr const char *unsplit_headers[] = {"date",
                                           "to",
                                           "from",
                                           "call-id",
                                           "cseq",
                                           "subject",
                                           "expires",
                                           "server",
                                           "user-agent",
                                           "www-authenticate",
                                           "authentication-info",
                                           "proxy-authenticate",
                                           "proxy-authorization",
                                           "proxy-authentication-info",
                                           "organization",
                                           "authorization",
                                           "supported",
                                           "history-info",
                                           "diversion"};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Length of the line end at p (CR LF, CR or LF), 0 when none.
size_t line_end_len(const char *p)
{
    if (p[0] == '\r' && p[1] == '\n')
        return 2;
    return is_line_end(p[0]) ? 1 : 0;
}

constexpr size_t REQ_URI_MAX = 255;

// "SIP/" digit "." digit, the only versions the 8-byte field holds whole.
bool valid_version(const char *b, const char *e)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return e - b == 7 && vsip_strncasecmp(b, "SIP/", 4) == 0 && digit(b[4]) && b[5] == '.' && digit(b[6]);
}

int startline_parsereq(vsip_message_t *sip, const char *buf, const char **headers)
{
    sip->status_code = 0;
    sip->reason_phrase[0] = '\0';
    const char *eol = std::strpbrk(buf, "\r\n");
    const char *line_end = eol ? eol : buf + std::strlen(buf);
    const char *sp1 = (const char *)std::memchr(buf, ' ', (size_t)(line_end - buf));
    if (sp1 == buf) {
        VSIP_TRACE(VSIP_ERROR, "No space allowed here\n");
        return -1;
    }
    if (!sp1 || line_end - sp1 < 3)
        return -1;
    // A method that does not fit is refused, not cut into another one.
    if ((size_t)(sp1 - buf) >= sizeof sip->sip_method)
        return -1;
    vsip_set(sip->sip_method, buf, (size_t)(sp1 - buf));

    auto fail = [sip](bool uri) {
        sip->sip_method[0] = '\0';
        if (uri) {
            vsip_uri_free(&sip->req_uri);
            vsip_uri_init(&sip->req_uri);
        }
        return -1;
    };
    const char *sp2 = (const char *)std::memchr(sp1 + 2, ' ', (size_t)(line_end - sp1 - 2));
    if (!sp2) {
        VSIP_TRACE(VSIP_ERROR, "Uncompliant request-uri\n");
        return fail(false);
    }
    const char *ub = sp1 + 1, *ue = sp2;
    while (ub < ue && (*ub == ' ' || *ub == '\t'))
        ++ub;
    while (ue > ub && (ue[-1] == ' ' || ue[-1] == '\t'))
        --ue;
    // A cut request-URI would be a different URI: refuse it.
    if ((size_t)(ue - ub) > REQ_URI_MAX)
        return fail(false);
    char uri[REQ_URI_MAX + 1];
    vsip_set(uri, ub, (size_t)(ue - ub));
    vsip_uri_init(&sip->req_uri);
    if (vsip_uri_parse(&sip->req_uri, uri) != 0)
        return fail(true);

    if (!eol) {
        VSIP_TRACE(VSIP_ERROR, "No crlf found\n");
        return fail(true);
    }
    if (!valid_version(sp2 + 1, eol))
        return fail(true);
    vsip_set(sip->sip_version, sp2 + 1, (size_t)(eol - sp2 - 1));
    if (vsip_strcasecmp(sip->sip_version, "SIP/2.0") != 0)
        VSIP_TRACE(VSIP_ERROR, "Wrong version number\n");
    *headers = eol + line_end_len(eol);
    return 0;
}

int startline_parseresp(vsip_message_t *sip, const char *buf, const char **headers)
{
    const char *eol = std::strpbrk(buf, "\r\n");
    const char *line_end = eol ? eol : buf + std::strlen(buf);
    const char *sp1 = (const char *)std::memchr(buf, ' ', (size_t)(line_end - buf));
    if (!sp1)
        return -1;
    const char *sp2 = (const char *)std::memchr(sp1 + 1, ' ', (size_t)(line_end - sp1 - 1));
    if (!sp2)
        return -1;
    // Exactly three digits, 100 to 699.
    if (sp2 - sp1 != 4)
        return -1;
    int code = 0;
    for (const char *p = sp1 + 1; p < sp2; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        code = code * 10 + (*p - '0');
    }
    if (code < 100 || code > 699)
        return -1;
    if (!eol) {
        VSIP_TRACE(VSIP_ERROR, "No crlf found\n");
        return -1;
    }
    if (!valid_version(buf, sp1))
        return -1;
    vsip_set(sip->sip_version, buf, (size_t)(sp1 - buf));
    sip->status_code = code;
    vsip_set(sip->reason_phrase, sp2 + 1, (size_t)(eol - sp2 - 1));
    *headers = eol + line_end_len(eol);
    return 0;
}

int startline_parse(vsip_message_t *sip, const char *buf, const char **headers)
{
    if (std::strncmp(buf, "SIP/", 4) == 0)
        return startline_parseresp(sip, buf, headers);
    return startline_parsereq(sip, buf, headers);
}

// Reads the header lines; *body gets the start of the empty line, or none
// when the text ends without one.
int msg_headers_parse(vsip_message_t *sip, const char *start, const char **body)
{
    const char *p = start;
    for (;;) {
        if (!*p) {
            VSIP_TRACE(VSIP_INFO1, "SIP message does not end with CRLFCRLF\n");
            *body = nullptr;
            return 0;
        }
        const char *next;
        if (__vsip_find_next_crlf(p, &next) != 0) {
            VSIP_TRACE(VSIP_ERROR, "End of header Not found\n");
            return -1;
        }
        if (*next == ' ' || *next == '\t') {
            VSIP_TRACE(VSIP_BUG, "Message that contains LWS must be processed with "
                                 "vsip_util_replace_all_lws(char *tmp) before being parsed.\n");
            return -1;
        }
        if (is_line_end(*p)) {
            *body = p;
            return 0;
        }
        const char *colon = std::strchr(p, ':');
        if (!colon) {
            VSIP_TRACE(VSIP_ERROR, "End of header Not found\n");
            return -1;
        }
        if (colon == p)
            return -1;
        if (colon >= next) {
            VSIP_TRACE(VSIP_ERROR, "Malformed message\n");
            return -1;
        }
        const char *vend = next;
        while (vend > colon + 1 && is_line_end(vend[-1]))
            --vend;
        char hname[64];
        char hvalue[1024];
        size_t nlen = (size_t)(colon - p);
        size_t vlen = (size_t)(vend - colon - 1);
        vsip_fixed_copy_trim(hname, sizeof hname, p, nlen);
        vsip_fixed_copy_trim(hvalue, sizeof hvalue, colon + 1, vlen);
        if (hvalue[0] && vsip_message_set_multiple_header(sip, hname, hvalue) != 0) {
            VSIP_TRACE(VSIP_ERROR, "End of header Not found\n");
            return -1;
        }
        p = next;
    }
}

int message_parse(vsip_message_t *sip, const char *buf, size_t length, int sipfrag)
{
    if (!sip || !buf)
        return -1;
    ensure_table();
    char *tmp = (char *)vsip_malloc(length + 2);
    if (!tmp) {
        VSIP_TRACE(VSIP_ERROR, "Could not allocate memory.\n");
        return -1;
    }
    std::memcpy(tmp, buf, length);
    tmp[length] = '\0';
    vsip_util_replace_all_lws(tmp);
    // The blocks of the message's elements come from one arena.
    vsip_arena_begin();

    int rc = -1;
    const char *headers = tmp;
    const char *body = nullptr;
    if (startline_parse(sip, tmp, &headers) != 0) {
        if (!sipfrag) {
            VSIP_TRACE(VSIP_ERROR, "Could not parse start line of message.\n");
            goto out;
        }
        headers = tmp;
    }
    if (msg_headers_parse(sip, headers, &body) != 0) {
        VSIP_TRACE(VSIP_ERROR, "error in msg_headers_parse()\n");
        goto out;
    }
    if (body && (size_t)(tmp + length - body) >= 3) {
        const char *next;
        if (msg_vsip_body_parse(sip, body, &next, (size_t)(tmp + length - body)) != 0) {
            VSIP_TRACE(VSIP_ERROR, "error in msg_vsip_body_parse()\n");
            goto out;
        }
    }
    if (!sip->content_length.value[0])
        vsip_set(sip->content_length.value, "0");
    rc = 0;
out:
    vsip_arena_end();
    vsip_free(tmp);
    return rc;
}

} // namespace

int parser_init()
{
    ensure_table();
    return table_result;
}

int __vsip_message_is_known_header(const char *hname)
{
    ensure_table();
    int slot = hdr_ref_table[vsip_hash(hname) % HDR_SLOTS];
    if (slot >= 0 && std::strcmp(pconfig[slot].hname, hname) == 0)
        return slot;
    return -1;
}

int __vsip_message_call_method(int i, vsip_message_t *sip, const char *value)
{
    return pconfig[i].setheader(sip, value);
}

int vsip_message_set__header(vsip_message_t *sip, const char *hname, const char *hvalue)
{
    if (!sip || !hname)
        return -1;
    int i = __vsip_message_is_known_header(hname);
    if (i >= 0) {
        if (__vsip_message_call_method(i, sip, hvalue) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Could not set header: \"%s\" %s\n", hname, hvalue);
            return -1;
        }
        return 0;
    }
    if (vsip_message_set_header(sip, hname, hvalue) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Could not set unknown header\n");
        return -1;
    }
    return 0;
}

static int split_elements(const char *hvalue, vsip_message_t *sip, const char *hname);

int vsip_message_set_multiple_header(vsip_message_t *sip, char *hname, const char *hvalue)
{
    if (!sip || !hname || !hvalue)
        return -1;
    vsip_tolower(hname);
    bool whole = !std::strchr(hvalue, ',');
    for (const char *n : unsplit_headers)
        if (!whole && std::strcmp(n, hname) == 0)
            whole = true;
    // An unknown header that does not split cleanly is kept whole: only a
    // known header's grammar can refuse it.
    if (!whole && __vsip_message_is_known_header(hname) < 0 && split_elements(hvalue, nullptr, nullptr) != 0)
        whole = true;
    if (whole)
        return vsip_message_set__header(sip, hname, hvalue);
    return split_elements(hvalue, sip, hname);
}

// Splits hvalue at the commas outside quotes and sets each element; with no
// message, only checks that it splits. 0, or -1 when it does not split or
// an element is refused.
static int split_elements(const char *hvalue, vsip_message_t *sip, const char *hname)
{
    const char *beg = hvalue;
    const char *p = hvalue;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        const char *quote = __vsip_quote_find(p);
        if (quote && (!comma || quote < comma)) {
            const char *close = __vsip_quote_find(quote + 1);
            if (!close)
                return -1;
            p = close + 1;
            continue;
        }
        if (!comma)
            break;
        if (comma == beg)
            return -1;
        if (!sip) {
            beg = p = comma + 1;
            continue;
        }
        char element[256];
        size_t n = (size_t)(comma - beg);
        vsip_fixed_copy_trim(element, sizeof element, beg, n);
        // A blank element is skipped like an empty header value.
        if (element[0] && vsip_message_set__header(sip, hname, element) != 0)
            return -1;
        beg = p = comma + 1;
    }
    if (std::strlen(beg) < 2 || !sip)
        return 0;
    size_t n = std::strlen(beg);
    char *last = (char *)vsip_malloc(n + 1);
    if (!last)
        return -1;
    vsip_fixed_copy_trim(last, n + 1, beg, n);
    int rc = vsip_message_set__header(sip, hname, last);
    vsip_free(last);
    return rc;
}

void vsip_util_replace_all_lws(char *text)
{
    if (!text)
        return;
    char *p = text;
    char *end = text + std::strlen(text);
    while (end - p >= 4) {
        p = std::strpbrk(p, "\r\n");
        if (!p || end - p < 4)
            return;
        if ((p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') || (p[0] == '\r' && p[1] == '\r') ||
            (p[0] == '\n' && p[1] == '\n'))
            return;
        size_t le = line_end_len(p);
        if (p[le] == ' ' || p[le] == '\t') {
            size_t n = le;
            while (p[n] == ' ' || p[n] == '\t')
                ++n;
            std::memset(p, ' ', n);
            p += n;
            continue;
        }
        ++p;
    }
}

int __vsip_find_next_crlf(const char *start, const char **end_of_header)
{
    const char *p = std::strpbrk(start, "\r\n");
    if (!p) {
        VSIP_TRACE(VSIP_ERROR, "Final CRLF is missing\n");
        *end_of_header = nullptr;
        return -1;
    }
    *end_of_header = p + line_end_len(p);
    return 0;
}

int __vsip_find_next_crlfcrlf(const char *start, const char **end_of_headers)
{
    const char *p = start;
    for (;;) {
        if (!*p)
            break;
        if (is_line_end(*p)) {
            *end_of_headers = p + line_end_len(p);
            return 0;
        }
        const char *next;
        if (__vsip_find_next_crlf(p, &next) != 0)
            return -1;
        p = next;
    }
    VSIP_TRACE(VSIP_ERROR, "Final CRLF is missing\n");
    *end_of_headers = nullptr;
    return -1;
}

int vsip_message_parse(vsip_message_t *sip, const char *buf, size_t length)
{
    return message_parse(sip, buf, length, 0);
}

int vsip_message_parse_sipfrag(vsip_message_t *sip, const char *buf, size_t length)
{
    return message_parse(sip, buf, length, 1);
}
