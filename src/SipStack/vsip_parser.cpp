// SIP text into a message record: unfolding, start line, header lines,
// splitting of multi-valued headers and dispatch through the known-header
// table.
#include "SipStack/vsip_message.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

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

constexpr int HDR_SLOTS = 128;
constexpr int HDR_COUNT = (int)(sizeof pconfig / sizeof pconfig[0]);

// Slot hash of a lowered header name: its first and last bytes and its
// length tell the table's names apart (checked below) and cost no pass.
constexpr uint32_t name_hash(const char *s, size_t len)
{
    return len ? (unsigned char)s[0] + 14u * (unsigned char)s[len - 1] + 60u * (uint32_t)len : 0;
}
constexpr uint32_t name_hash(const char *s)
{
    return name_hash(s, std::char_traits<char>::length(s));
}

struct header_table {
    int slot[HDR_SLOTS];
    size_t len[HDR_COUNT];
    bool conflict;
};

constexpr header_table build_table()
{
    header_table t{};
    for (int &s : t.slot)
        s = -1;
    for (int i = 0; i < HDR_COUNT; ++i) {
        t.len[i] = std::char_traits<char>::length(pconfig[i].hname);
        int slot = (int)(name_hash(pconfig[i].hname) % HDR_SLOTS);
        if (t.slot[slot] != -1)
            t.conflict = true;
        t.slot[slot] = i;
    }
    return t;
}

constexpr header_table hdr_table = build_table();
static_assert(!hdr_table.conflict, "conflict with current hashtable size");

int known_header_hashed(const char *hname, uint32_t hash)
{
    int i = hdr_table.slot[hash % HDR_SLOTS];
    return i >= 0 && std::strcmp(pconfig[i].hname, hname) == 0 ? i : -1;
}

// As known_header_hashed, for a name of known length: the table's names
// are compared by length first.
int known_header_len(const char *hname, size_t len, uint32_t hash)
{
    int i = hdr_table.slot[hash % HDR_SLOTS];
    return i >= 0 && hdr_table.len[i] == len && std::memcmp(pconfig[i].hname, hname, len) == 0 ? i : -1;
}

int known_header(const char *hname)
{
    return known_header_hashed(hname, name_hash(hname));
}

struct lower_table {
    unsigned char c[256];
};
constexpr lower_table build_lower()
{
    lower_table t{};
    for (int i = 0; i < 256; ++i)
        t.c[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    return t;
}
constexpr lower_table lower_of = build_lower();

// Lowers a header name of len bytes in place and hashes it; by table, as
// names mix cases in no order a branch could learn.
uint32_t lower_and_hash(char *s, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        s[i] = (char)lower_of.c[(unsigned char)s[i]];
    return name_hash(s, len);
}

void ensure_table() {}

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
constexpr int UNSPLIT_COUNT = (int)(sizeof unsplit_headers / sizeof unsplit_headers[0]);
constexpr int UNSPLIT_SLOTS = 64;

// The unsplit names by hash, so that a header line costs one name compare
// at most.
struct unsplit_table {
    int slot[UNSPLIT_SLOTS];
    size_t len[UNSPLIT_COUNT];
    bool conflict;
};

constexpr unsplit_table build_unsplit()
{
    unsplit_table t{};
    for (int &s : t.slot)
        s = -1;
    for (int i = 0; i < UNSPLIT_COUNT; ++i) {
        t.len[i] = std::char_traits<char>::length(unsplit_headers[i]);
        int slot = (int)(name_hash(unsplit_headers[i]) % UNSPLIT_SLOTS);
        if (t.slot[slot] != -1)
            t.conflict = true;
        t.slot[slot] = i;
    }
    return t;
}

constexpr unsplit_table unsplit_table_ = build_unsplit();
static_assert(!unsplit_table_.conflict, "conflict in the unsplit-header table");

bool is_unsplit(const char *hname, size_t len, uint32_t hash)
{
    int i = unsplit_table_.slot[hash % UNSPLIT_SLOTS];
    return i >= 0 && unsplit_table_.len[i] == len && std::memcmp(unsplit_headers[i], hname, len) == 0;
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The parse copy ends with this many bytes after its NUL, so that the line
// scan may read whole words.
constexpr size_t SCAN_SLACK = 16;

// The first CR, LF or NUL from p, many bytes at a step: a line end is
// looked for in every header, and most are longer than a word.
char *find_eol(char *p)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (;; p += 16) {
        __m128i w = _mm_loadu_si128((const __m128i *)p);
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, cr), _mm_cmpeq_epi8(w, lf)), _mm_cmpeq_epi8(w, nul));
        if (int m = _mm_movemask_epi8(hit))
            return p + __builtin_ctz((unsigned)m);
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (;; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t cr = w ^ (ones * '\r'), lf = w ^ (ones * '\n');
        // The lowest flagged byte is exact: a false flag only ever sits
        // above a true one.
        uint64_t m = (((cr - ones) & ~cr) | ((lf - ones) & ~lf) | ((w - ones) & ~w)) & highs;
        if (m)
            return p + (__builtin_ctzll(m) >> 3);
    }
#else
    while (*p && *p != '\r' && *p != '\n')
        ++p;
    return p;
#endif
}

// Trims and cuts the len bytes at p (none of them NUL) in place, as
// vsip_fixed_copy_trim would into a field of cap bytes; returns the
// NUL-terminated start, its length in *out.
char *trim_in_place(char *p, size_t len, size_t cap, size_t *out)
{
    size_t n = len;
    size_t b = 0;
    while (b < n && is_blank(p[b]))
        ++b;
    while (n > b && is_blank(p[n - 1]))
        --n;
    char *s = p + b;
    n -= b;
    if (n > cap - 1) {
        n = cap - 1;
        while (n > 0 && is_blank(s[n - 1]))
            --n;
    }
    s[n] = '\0';
    *out = n;
    return s;
}

// A header line's name, lowered and trimmed, with its length and hash.
struct header_name {
    const char *text;
    size_t len;
    uint32_t hash;
    int known; // index in the known-header table, or -1
};

// Sets one element: value holds vlen bytes, trimmed, NUL-terminated.
// From, To, Call-ID and CSeq come once: a second one is refused (the
// setter would keep it in place of the first).
bool already_set(const vsip_message_t *sip, int known)
{
    auto set = pconfig[known].setheader;
    auto has_uri = [](const vsip_from_t &f) { return f.url.host[0] || f.url.string[0] || f.displayname[0]; };
    if (set == vsip_message_set_from)
        return has_uri(sip->from);
    if (set == vsip_message_set_to)
        return has_uri(sip->to);
    if (set == vsip_message_set_call_id)
        return sip->call_id.number[0] != '\0';
    if (set == vsip_message_set_cseq)
        return sip->cseq.number[0] != '\0';
    return false;
}

int set_known_or_generic(vsip_message_t *sip, const header_name &h, const char *value, size_t vlen)
{
    if (h.known >= 0) {
        if (already_set(sip, h.known)) {
            VSIP_TRACE(VSIP_ERROR, "A second \"%s\" header\n", h.text);
            return -1;
        }
        if (pconfig[h.known].setheader(sip, value) != 0) {
            VSIP_TRACE(VSIP_ERROR, "Could not set header: \"%s\" %s\n", h.text, value);
            return -1;
        }
        return 0;
    }
    if (vsip_message_add_parsed_header(sip, h.text, h.len, value, vlen) != 0) {
        VSIP_TRACE(VSIP_ERROR, "Could not set unknown header\n");
        return -1;
    }
    return 0;
}

// Bytes the element scan stops at: outside quotes a quote, a comma, a
// backslash or the end; inside only the quote, the backslash and the end.
struct stop_table {
    bool outside[256];
    bool inside[256];
};
constexpr stop_table build_stops()
{
    stop_table t{};
    for (unsigned char c : {'\0', '"', '\\'}) {
        t.outside[c] = true;
        t.inside[c] = true;
    }
    t.outside[(unsigned char)','] = true;
    return t;
}
constexpr stop_table stops = build_stops();

// The first quote that counts (not after an odd run of backslashes), or,
// with at_comma, comma, from p; the end when none.
template <bool at_comma> char *scan_to(char *p)
{
    const bool *stop = at_comma ? stops.outside : stops.inside;
    for (;;) {
        while (!stop[(unsigned char)*p])
            ++p;
        if (*p != '\\')
            return p;
        char *q = p;
        while (*q == '\\')
            ++q;
        // An escaped quote is skipped; any other byte after the run is
        // looked at again.
        p = *q == '"' && (q - p) % 2 == 1 ? q + 1 : q;
    }
}

// Splits v (vlen bytes) at the commas outside quotes and sets each
// element, cut in place to 255 characters. The value is scanned once: the
// commas are found first and nothing is set when it does not split, so an
// unknown header may then be kept whole. 0, 1 when it does not split (no
// element set), or -1 when an element is refused.
int split_elements(char *v, size_t vlen, vsip_message_t *sip, const header_name &h)
{
    constexpr int MAX_COMMAS = 512;
    char *commas_local[MAX_COMMAS];
    char **commas = commas_local;
    char **heap = nullptr;
    int cap = MAX_COMMAS, n = 0;
    char *beg = v;
    char *p = v;
    int rc = 0;
    for (;;) {
        char *hit = scan_to<true>(p);
        if (*hit == '"') {
            char *close = scan_to<false>(hit + 1);
            if (!*close) {
                rc = 1;
                goto out;
            }
            p = close + 1;
            continue;
        }
        if (!*hit)
            break;
        if (hit == beg) {
            rc = 1;
            goto out;
        }
        if (n == cap) {
            // Only a value handed in by a caller can be this long.
            auto **more = (char **)vsip_malloc_nozero(sizeof(char *) * (size_t)cap * 2);
            if (!more) {
                rc = -1;
                goto out;
            }
            std::memcpy(more, commas, sizeof(char *) * (size_t)n);
            vsip_free(heap);
            heap = commas = more;
            cap *= 2;
        }
        commas[n++] = hit;
        p = beg = hit + 1;
    }
    beg = v;
    for (int i = 0; i < n; ++i) {
        // A blank element is skipped like an empty header value.
        size_t len;
        char *element = trim_in_place(beg, (size_t)(commas[i] - beg), 256, &len);
        if (element[0] && set_known_or_generic(sip, h, element, len) != 0) {
            rc = -1;
            goto out;
        }
        beg = commas[i] + 1;
    }
    {
        size_t rest = (size_t)(v + vlen - beg);
        if (rest >= 2) {
            size_t len;
            char *element = trim_in_place(beg, rest, rest + 1, &len);
            rc = set_known_or_generic(sip, h, element, len);
        }
    }
out:
    vsip_free(heap);
    return rc;
}

// One header line: the value (vlen bytes) writable, elements are cut out
// of it in place.
int set_header_line(vsip_message_t *sip, const header_name &h, char *hvalue, size_t vlen)
{
    if (!std::memchr(hvalue, ',', vlen) || is_unsplit(h.text, h.len, h.hash))
        return set_known_or_generic(sip, h, hvalue, vlen);
    int rc = split_elements(hvalue, vlen, sip, h);
    // An unknown header that does not split cleanly is kept whole: only a
    // known header's grammar can refuse it.
    if (rc == 1)
        return h.known < 0 ? set_known_or_generic(sip, h, hvalue, vlen) : -1;
    return rc;
}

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

int startline_parsereq(vsip_message_t *sip, char *buf, const char **headers)
{
    sip->status_code = 0;
    sip->reason_phrase[0] = '\0';
    const char *line_end = find_eol(buf);
    const char *eol = *line_end ? line_end : nullptr;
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
    vsip_set_range(sip->sip_method, buf, (size_t)(sp1 - buf));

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
    if (!__vsip_uri_is_blank(&sip->req_uri))
        vsip_uri_init(&sip->req_uri);
    if (__vsip_uri_parse_range(&sip->req_uri, ub, (size_t)(ue - ub)) != 0)
        return fail(true);

    if (!eol) {
        VSIP_TRACE(VSIP_ERROR, "No crlf found\n");
        return fail(true);
    }
    if (!valid_version(sp2 + 1, eol))
        return fail(true);
    vsip_set_range(sip->sip_version, sp2 + 1, (size_t)(eol - sp2 - 1));
    if (vsip_strcasecmp(sip->sip_version, "SIP/2.0") != 0)
        VSIP_TRACE(VSIP_ERROR, "Wrong version number\n");
    *headers = eol + line_end_len(eol);
    return 0;
}

int startline_parseresp(vsip_message_t *sip, char *buf, const char **headers)
{
    const char *line_end = find_eol(buf);
    const char *eol = *line_end ? line_end : nullptr;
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
    vsip_set_range(sip->sip_version, buf, (size_t)(sp1 - buf));
    sip->status_code = code;
    vsip_set_range(sip->reason_phrase, sp2 + 1, (size_t)(eol - sp2 - 1));
    *headers = eol + line_end_len(eol);
    return 0;
}

int startline_parse(vsip_message_t *sip, char *buf, const char **headers)
{
    if (std::strncmp(buf, "SIP/", 4) == 0)
        return startline_parseresp(sip, buf, headers);
    return startline_parsereq(sip, buf, headers);
}

// vsip_util_replace_all_lws over the parse copy from a line start, with
// the word scan. It runs only once a folded line is met: up to there the
// text holds nothing it would change.
void unfold(char *text)
{
    char *p = text;
    char *end = text + std::strlen(text);
    while (end - p >= 4) {
        p = find_eol(p);
        if (!*p || end - p < 4)
            return;
        // A line end followed by another is the empty line that ends the
        // headers, as the header loop reads it; the body is left alone.
        size_t le = line_end_len(p);
        if (is_line_end(p[le]))
            return;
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

// Reads the header lines; *body gets the start of the empty line, or none
// when the text ends without one.
int msg_headers_parse(vsip_message_t *sip, char *start, const char **body, bool unfolded)
{
    char *p = start;
    for (;;) {
        if (!*p) {
            VSIP_TRACE(VSIP_INFO1, "SIP message does not end with CRLFCRLF\n");
            *body = nullptr;
            return 0;
        }
        char *next = find_eol(p);
        if (!*next) {
            VSIP_TRACE(VSIP_ERROR, "Final CRLF is missing\n");
            VSIP_TRACE(VSIP_ERROR, "End of header Not found\n");
            return -1;
        }
        // The empty line ends the headers whatever follows it: a body may
        // start with a blank.
        if (is_line_end(*p)) {
            *body = p;
            return 0;
        }
        next += line_end_len(next);
        if ((*next == ' ' || *next == '\t') && !unfolded) {
            unfold(p);
            unfolded = true;
            continue;
        }
        if (*next == ' ' || *next == '\t') {
            VSIP_TRACE(VSIP_BUG, "Message that contains LWS must be processed with "
                                 "vsip_util_replace_all_lws(char *tmp) before being parsed.\n");
            return -1;
        }
        char *colon = (char *)std::memchr(p, ':', (size_t)(next - p));
        if (!colon) {
            VSIP_TRACE(VSIP_ERROR,
                       std::strchr(next, ':') ? "Malformed message\n" : "End of header Not found\n");
            return -1;
        }
        if (colon == p)
            return -1;
        char *vend = next;
        while (vend > colon + 1 && is_line_end(vend[-1]))
            --vend;
        // Name and value are cut out of the text in place, to the sizes of
        // their work areas (63 and 1,023 characters).
        header_name h;
        char *hname = trim_in_place(p, (size_t)(colon - p), 64, &h.len);
        size_t vlen;
        char *hvalue = trim_in_place(colon + 1, (size_t)(vend - colon - 1), 1024, &vlen);
        h.text = hname;
        h.hash = lower_and_hash(hname, h.len);
        h.known = known_header_len(hname, h.len, h.hash);
        if (hvalue[0] && set_header_line(sip, h, hvalue, vlen) != 0) {
            VSIP_TRACE(VSIP_ERROR, "End of header Not found\n");
            return -1;
        }
        p = next;
    }
}

// The parse works on a copy of the text. A datagram fits the buffer each
// thread keeps for it; a larger text, or a parse within a parse, takes a
// pool block.
struct parse_buffer {
    char *text = nullptr;
    bool busy = false;
    ~parse_buffer() { std::free(text); }
};
thread_local parse_buffer thread_copy;

struct parse_copy {
    char *text = nullptr;
    bool own = false;
    explicit parse_copy(size_t size)
    {
        if (size <= VSIP_MAX_MESSAGE + 2 && !thread_copy.busy) {
            if (!thread_copy.text)
                thread_copy.text = (char *)std::malloc(VSIP_MAX_MESSAGE + 2 + SCAN_SLACK);
            if (thread_copy.text) {
                thread_copy.busy = true;
                text = thread_copy.text;
                return;
            }
        }
        text = (char *)vsip_malloc(size + SCAN_SLACK);
        own = true;
    }
    ~parse_copy()
    {
        if (own)
            vsip_free(text);
        else if (text)
            thread_copy.busy = false;
    }
    parse_copy(const parse_copy &) = delete;
    parse_copy &operator=(const parse_copy &) = delete;
};

int message_parse(vsip_message_t *sip, const char *buf, size_t length, int sipfrag)
{
    if (!sip || !buf)
        return -1;
    ensure_table();
    parse_copy copy(length + 2);
    char *tmp = copy.text;
    if (!tmp) {
        VSIP_TRACE(VSIP_ERROR, "Could not allocate memory.\n");
        return -1;
    }
    std::memcpy(tmp, buf, length);
    std::memset(tmp + length, 0, 2 + SCAN_SLACK);
    // A folded start line is unfolded before it is read; folded header
    // lines when the header loop meets the first.
    bool unfolded = false;
    if (const char *e = find_eol(tmp); *e && (e[line_end_len(e)] == ' ' || e[line_end_len(e)] == '\t')) {
        unfold(tmp);
        unfolded = true;
    }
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
    if (msg_headers_parse(sip, tmp + (headers - tmp), &body, unfolded) != 0) {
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
    return rc;
}

} // namespace

int parser_init()
{
    return 0;
}

int __vsip_message_is_known_header(const char *hname)
{
    return hname ? known_header(hname) : -1;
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

int vsip_message_set_multiple_header(vsip_message_t *sip, char *hname, const char *hvalue)
{
    if (!sip || !hname || !hvalue)
        return -1;
    vsip_tolower(hname);
    char *copy = vsip_strdup(hvalue);
    if (!copy)
        return -1;
    header_name h{hname, std::strlen(hname), name_hash(hname), known_header(hname)};
    int rc = set_header_line(sip, h, copy, std::strlen(copy));
    vsip_free(copy);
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
        // A line end followed by another is the empty line that ends the
        // headers, as the header loop reads it; the body is left alone.
        size_t le = line_end_len(p);
        if (is_line_end(p[le]))
            return;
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
