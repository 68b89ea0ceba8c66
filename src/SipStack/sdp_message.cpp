// SDP record, line parsers in their fixed order, and the printer.
#include "SipStack/sdp_message.h"

namespace
{

// Hands out one raw block from vsip_malloc without running a constructor. The callers use the text
// fields, lists and pointers of T straight away, so this relies on vsip_malloc returning zeroed
// memory; a new field whose empty state is not all zero bytes would need setting here.
template <typename T> int new_block(T **out)
{
    *out = (T *)vsip_malloc(sizeof(T));
    return *out ? 0 : -1;
}

// Copies the range [b, e) into a string of its own, which the caller must free or hand to a list.
// Returns null when the allocation fails.
char *dup_range(const char *b, const char *e)
{
    // The one extra byte is the terminator. Nothing below writes it, so it too depends on the
    // block arriving zeroed.
    char *s = (char *)vsip_malloc((size_t)(e - b) + 1);
    if (s)
        std::memcpy(s, b, (size_t)(e - b));
    return s;
}

// One line "X=value": the value range and the start of the next line.
struct line {
    // The value is the half-open range [vb, ve) inside the caller's text. It is not terminated, so
    // it must be handled by length and stays valid only as long as that text does.
    const char *vb;
    const char *ve;
};

// Decides whether the line at buf belongs to letter: 1 fills l and next, 0 means another letter,
// -1 means broken text. For "t=0 0\r\n" and letter 'v' the character before '=' is 't', so the
// result is 0 and the next parser can try the same line. On 0 and -1 neither l nor next is
// written.
int line_of(char letter, const char *buf, line *l, const char **next)
{
    const char *eq = std::strchr(buf, '=');
    // Text with no '=' left is an error, not a mismatch. That is why the message parser has to
    // test for the end of the text before it tries another optional line.
    if (!eq)
        return -1;
    if (eq == buf || eq[-1] != letter)
        return 0;
    const char *e = std::strpbrk(eq + 1, "\r\n");
    // A value must have at least one character and a line ending after it, so "s=\r\n" and a last
    // line without CR or LF are both refused.
    if (!e || e == eq + 1)
        return -1;
    l->vb = eq + 1;
    l->ve = e;
    const char *n = e + 1;
    // Steps over the second half of a CR LF pair, so that next points at the following letter.
    if (*n == '\n')
        ++n;
    *next = n;
    return 1;
}

// A token up to sep inside [p, ve): not empty, cut to the field.
int tok(const char *&p, const char *ve, char sep, char *dest, size_t cap)
{
    // The search stops at ve, so a separator on a later line is not found. p moves past the
    // separator only on success, and two separators in a row give an empty token, which is an
    // error.
    const char *s = (const char *)std::memchr(p, sep, (size_t)(ve - p));
    if (!s || s == p)
        return -1;
    vsip_fixed_copy(dest, cap, p, (size_t)(s - p));
    p = s + 1;
    return 0;
}

// The rest of the line: not empty, cut to the field.
int rest(const char *p, const char *ve, char *dest, size_t cap)
{
    if (p >= ve)
        return -1;
    vsip_fixed_copy(dest, cap, p, (size_t)(ve - p));
    return 0;
}

// Returns the media section opened latest, or null while the session part is still being read. The
// parsers for i=, c=, b=, k= and a= use it to choose between the session and a media section, so
// the same line lands in different places before and after the first m=.
sdp_media_t *last_media(sdp_message_t *sdp)
{
    int n = vsip_list_size(&sdp->m_medias);
    return n > 0 ? (sdp_media_t *)vsip_list_get(&sdp->m_medias, n - 1) : nullptr;
}

// Stores a whole value in a fixed field whose size N is deduced from the array. A repeated line
// overwrites the earlier value, and the field stays untouched unless line_of returns 1.
template <size_t N> int simple_line(char letter, char (&field)[N], const char *buf, const char **next)
{
    line l;
    int r = line_of(letter, buf, &l, next);
    if (r == 1)
        vsip_fixed_copy(field, N, l.vb, (size_t)(l.ve - l.vb));
    return r;
}

// Adds a copy of the whole value to a list of strings, so repeated lines pile up in their order of
// arrival. Once added, the copy belongs to the list.
int string_line(char letter, vsip_list_t *list, const char *buf, const char **next)
{
    line l;
    int r = line_of(letter, buf, &l, next);
    if (r != 1)
        return r;
    char *s = dup_range(l.vb, l.ve);
    if (!s || vsip_list_add(list, s, -1) < 0) {
        vsip_free(s);
        return -1;
    }
    return 1;
}

// Takes over el in either case: the list owns it on success, and f has destroyed it on failure, so
// the caller must not touch it after a -1. Success is 1 to match the line parsers; the add
// functions further down turn that into 0.
template <typename T> int append_or_free(vsip_list_t *list, T *el, void (*f)(T *))
{
    // Position -1 puts the element at the end. last_media and sdp_message_parse_r count on the
    // newest entry having the highest index.
    if (vsip_list_add(list, el, -1) < 0) {
        f(el);
        return -1;
    }
    return 1;
}

} // namespace

// ---- parts -------------------------------------------------------------------

int sdp_connection_init(sdp_connection_t **c)
{
    return new_block(c);
}
int sdp_bandwidth_init(sdp_bandwidth_t **b)
{
    return new_block(b);
}
int sdp_key_init(sdp_key_t **k)
{
    return new_block(k);
}
int sdp_attribute_init(sdp_attribute_t **a)
{
    return new_block(a);
}
int sdp_time_descr_init(sdp_time_descr_t **t)
{
    return new_block(t);
}
int sdp_media_init(sdp_media_t **m)
{
    return new_block(m);
}
void sdp_connection_free(sdp_connection_t *c)
{
    vsip_free(c);
}
void sdp_bandwidth_free(sdp_bandwidth_t *b)
{
    vsip_free(b);
}
void sdp_key_free(sdp_key_t *k)
{
    vsip_free(k);
}
void sdp_attribute_free(sdp_attribute_t *a)
{
    vsip_free(a);
}

// The repeat strings are separate blocks and go first, since the list that leads to them lies
// inside t.
void sdp_time_descr_free(sdp_time_descr_t *t)
{
    if (!t)
        return;
    vsip_list_ofchar_free(&t->r_repeats);
    vsip_free(t);
}

// Releases everything the section owns before the section itself. The parser also calls this on a
// half-built section, so it must cope with lists that are still empty and a k_key that was never
// set.
void sdp_media_free(sdp_media_t *m)
{
    if (!m)
        return;
    vsip_list_ofchar_free(&m->m_payloads);
    // The list holds untyped pointers, so each kind of element needs a small adapter that casts
    // back to its type. Pairing a list with the wrong adapter would still compile.
    vsip_list_special_free(&m->c_connections, [](void *p) { sdp_connection_free((sdp_connection_t *)p); });
    vsip_list_special_free(&m->b_bandwidths, [](void *p) { sdp_bandwidth_free((sdp_bandwidth_t *)p); });
    vsip_list_special_free(&m->a_attributes, [](void *p) { sdp_attribute_free((sdp_attribute_t *)p); });
    sdp_key_free(m->k_key);
    vsip_free(m);
}

// Resets a record the caller has already allocated. It frees nothing, so running it on a filled
// record would lose the lists and blocks that record still points to.
int sdp_message_init(sdp_message_t *sdp)
{
    if (!sdp)
        return -1;
    *sdp = sdp_message_t{};
    return 0;
}

// Frees the contents and then the record itself, although sdp_message_init does not allocate it.
// The record must therefore come from vsip_malloc, not from the stack or from inside another
// object, and the pointer is dead afterwards.
void sdp_message_free(sdp_message_t *sdp)
{
    if (!sdp)
        return;
    vsip_list_ofchar_free(&sdp->e_emails);
    vsip_list_ofchar_free(&sdp->p_phones);
    sdp_connection_free(sdp->c_connection);
    vsip_list_special_free(&sdp->b_bandwidths, [](void *p) { sdp_bandwidth_free((sdp_bandwidth_t *)p); });
    vsip_list_special_free(&sdp->t_descrs, [](void *p) { sdp_time_descr_free((sdp_time_descr_t *)p); });
    sdp_key_free(sdp->k_key);
    vsip_list_special_free(&sdp->a_attributes, [](void *p) { sdp_attribute_free((sdp_attribute_t *)p); });
    vsip_list_special_free(&sdp->m_medias, [](void *p) { sdp_media_free((sdp_media_t *)p); });
    vsip_free(sdp);
}

// ---- line parsers ------------------------------------------------------------

int sdp_message_parse_v(sdp_message_t *sdp, const char *buf, const char **next)
{
    if (*buf == '=')
        return 0;
    return simple_line('v', sdp->v_version, buf, next);
}

// Splits the value at the first five spaces. "alice 1 2 IN IP4 host" gives username alice, session
// id 1, version 2, IN, IP4 and address host. With fewer parts the result is -1, and the fields
// filled up to that point keep their new text.
int sdp_message_parse_o(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('o', buf, &l, next);
    if (r != 1)
        return r;
    const char *p = l.vb;
    if (tok(p, l.ve, ' ', sdp->o_username, sizeof sdp->o_username) ||
        tok(p, l.ve, ' ', sdp->o_sess_id, sizeof sdp->o_sess_id) ||
        tok(p, l.ve, ' ', sdp->o_sess_version, sizeof sdp->o_sess_version) ||
        tok(p, l.ve, ' ', sdp->o_nettype, sizeof sdp->o_nettype) ||
        tok(p, l.ve, ' ', sdp->o_addrtype, sizeof sdp->o_addrtype) ||
        rest(p, l.ve, sdp->o_addr, sizeof sdp->o_addr))
        return -1;
    return 1;
}

int sdp_message_parse_s(sdp_message_t *sdp, const char *buf, const char **next)
{
    return simple_line('s', sdp->s_name, buf, next);
}

// Before the first m= this is the session's information line; after it, the line describes the
// latest media section.
int sdp_message_parse_i(sdp_message_t *sdp, const char *buf, const char **next)
{
    sdp_media_t *m = last_media(sdp);
    return m ? simple_line('i', m->i_info, buf, next) : simple_line('i', sdp->i_info, buf, next);
}

int sdp_message_parse_u(sdp_message_t *sdp, const char *buf, const char **next)
{
    return simple_line('u', sdp->u_uri, buf, next);
}

int sdp_message_parse_e(sdp_message_t *sdp, const char *buf, const char **next)
{
    return string_line('e', &sdp->e_emails, buf, next);
}

int sdp_message_parse_p(sdp_message_t *sdp, const char *buf, const char **next)
{
    return string_line('p', &sdp->p_phones, buf, next);
}

// Reads network type, address type and address, the last with up to two parts after slashes. "IN
// IP4 host/127/3" gives address host, ttl 127 and count 3; "IN IP4 host/127" gives only the ttl.
// The connection is built completely before it is attached, so a bad line leaves the record
// unchanged.
int sdp_message_parse_c(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('c', buf, &l, next);
    if (r != 1)
        return r;
    sdp_connection_t *c;
    if (sdp_connection_init(&c) != 0)
        return -1;
    const char *p = l.vb;
    bool ok = tok(p, l.ve, ' ', c->c_nettype, sizeof c->c_nettype) == 0 &&
              tok(p, l.ve, ' ', c->c_addrtype, sizeof c->c_addrtype) == 0;
    if (ok) {
        // Looks for a slash only in what follows the two type tokens. Without one the rest of the
        // line is the address.
        const char *s1 = (const char *)std::memchr(p, '/', (size_t)(l.ve - p));
        if (!s1) {
            ok = rest(p, l.ve, c->c_addr, sizeof c->c_addr) == 0;
        } else {
            ok = tok(p, l.ve, '/', c->c_addr, sizeof c->c_addr) == 0;
            // p now stands just after the first slash, so this finds a second one. It decides
            // whether the ttl ends at a slash or runs to the end of the line.
            const char *s2 = ok ? (const char *)std::memchr(p, '/', (size_t)(l.ve - p)) : nullptr;
            if (ok && s2)
                ok = tok(p, l.ve, '/', c->c_addr_multicast_ttl, sizeof c->c_addr_multicast_ttl) == 0 &&
                     rest(p, l.ve, c->c_addr_multicast_int, sizeof c->c_addr_multicast_int) == 0;
            else if (ok)
                ok = rest(p, l.ve, c->c_addr_multicast_ttl, sizeof c->c_addr_multicast_ttl) == 0;
        }
    }
    if (!ok) {
        sdp_connection_free(c);
        return -1;
    }
    // A media section keeps a list of connections, while the session has a single slot.
    if (sdp_media_t *m = last_media(sdp))
        return append_or_free(&m->c_connections, c, sdp_connection_free);
    // A second session c= line replaces the first.
    sdp_connection_free(sdp->c_connection);
    sdp->c_connection = c;
    return 1;
}

// Splits at the first colon: "AS:64" gives type AS and bandwidth 64. The colon is required, and
// both sides must have text.
int sdp_message_parse_b(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('b', buf, &l, next);
    if (r != 1)
        return r;
    sdp_bandwidth_t *b;
    if (sdp_bandwidth_init(&b) != 0)
        return -1;
    const char *p = l.vb;
    if (tok(p, l.ve, ':', b->b_bwtype, sizeof b->b_bwtype) ||
        rest(p, l.ve, b->b_bandwidth, sizeof b->b_bandwidth)) {
        sdp_bandwidth_free(b);
        return -1;
    }
    sdp_media_t *m = last_media(sdp);
    return append_or_free(m ? &m->b_bandwidths : &sdp->b_bandwidths, b, sdp_bandwidth_free);
}

// Takes a start and a stop time parted by a space and keeps both as text, so "0 0" is stored as
// two strings. The entry goes to the session's list even if a media section is already open.
int sdp_message_parse_t(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('t', buf, &l, next);
    if (r != 1)
        return r;
    sdp_time_descr_t *t;
    if (sdp_time_descr_init(&t) != 0)
        return -1;
    const char *p = l.vb;
    if (tok(p, l.ve, ' ', t->t_start_time, sizeof t->t_start_time) ||
        rest(p, l.ve, t->t_stop_time, sizeof t->t_stop_time)) {
        sdp_time_descr_free(t);
        return -1;
    }
    return append_or_free(&sdp->t_descrs, t, sdp_time_descr_free);
}

// Attaches a repeat line to the latest t= entry, so it depends on that entry having been parsed
// before.
int sdp_message_parse_r(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    const char *n;
    // This first pass only checks the letter and uses its own n, so the caller's next stays unset
    // if the line is refused below. string_line then reads the same line again and sets next.
    int r = line_of('r', buf, &l, &n);
    if (r != 1)
        return r;
    int nt = vsip_list_size(&sdp->t_descrs);
    // A repeat line with no t= before it has nothing to belong to and is an error. The letter was
    // checked first, so a line of another kind still returns 0 here.
    if (nt <= 0)
        return -1;
    auto *t = (sdp_time_descr_t *)vsip_list_get(&sdp->t_descrs, nt - 1);
    r = string_line('r', &t->r_repeats, buf, next);
    return r;
}

int sdp_message_parse_z(sdp_message_t *sdp, const char *buf, const char **next)
{
    return simple_line('z', sdp->z_adjustments, buf, next);
}

// The part after the colon is optional: "prompt" fills only the type, "clear:abc" fills type and
// data. A colon with nothing after it, as in "clear:", is refused.
int sdp_message_parse_k(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('k', buf, &l, next);
    if (r != 1)
        return r;
    sdp_key_t *k;
    if (sdp_key_init(&k) != 0)
        return -1;
    const char *p = l.vb;
    bool ok;
    if (std::memchr(p, ':', (size_t)(l.ve - p)))
        ok = tok(p, l.ve, ':', k->k_keytype, sizeof k->k_keytype) == 0 &&
             rest(p, l.ve, k->k_keydata, sizeof k->k_keydata) == 0;
    else
        ok = rest(p, l.ve, k->k_keytype, sizeof k->k_keytype) == 0;
    if (!ok) {
        sdp_key_free(k);
        return -1;
    }
    // Picks the slot in the latest media section or in the session. The old key is freed only now,
    // when the new one is complete, so a bad line keeps the earlier key.
    sdp_key_t **slot = last_media(sdp) ? &last_media(sdp)->k_key : &sdp->k_key;
    sdp_key_free(*slot);
    *slot = k;
    return 1;
}

// Splits at the first colon only. "rtpmap:0 PCMU/8000" gives field rtpmap and value "0 PCMU/8000",
// and later colons stay in the value. "sendrecv" has no colon and leaves the value empty.
int sdp_message_parse_a(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('a', buf, &l, next);
    if (r != 1)
        return r;
    sdp_attribute_t *a;
    if (sdp_attribute_init(&a) != 0)
        return -1;
    const char *p = l.vb;
    bool ok;
    if (std::memchr(p, ':', (size_t)(l.ve - p)))
        ok = tok(p, l.ve, ':', a->a_att_field, sizeof a->a_att_field) == 0 &&
             rest(p, l.ve, a->a_att_value, sizeof a->a_att_value) == 0;
    else
        ok = rest(p, l.ve, a->a_att_field, sizeof a->a_att_field) == 0;
    if (!ok) {
        sdp_attribute_free(a);
        return -1;
    }
    sdp_media_t *m = last_media(sdp);
    return append_or_free(m ? &m->a_attributes : &sdp->a_attributes, a, sdp_attribute_free);
}

// Reads media, port with an optional count, protocol and payloads. "audio 5004/2 RTP/AVP 0 8"
// gives audio, 5004, 2, RTP/AVP and the payload strings 0 and 8. The section joins the record only
// once all of it has parsed; from then on last_media returns it and the lines that follow go into
// it.
int sdp_message_parse_m(sdp_message_t *sdp, const char *buf, const char **next)
{
    line l;
    int r = line_of('m', buf, &l, next);
    if (r != 1)
        return r;
    sdp_media_t *m;
    if (sdp_media_init(&m) != 0)
        return -1;
    const char *p = l.vb;
    bool ok = tok(p, l.ve, ' ', m->m_media, sizeof m->m_media) == 0;
    if (ok) {
        const char *sp = (const char *)std::memchr(p, ' ', (size_t)(l.ve - p));
        // The slash is sought only before the next space. Otherwise "5004 RTP/AVP" would match the
        // slash of the protocol and spoil the port.
        const char *sl = (const char *)std::memchr(p, '/', (size_t)((sp ? sp : l.ve) - p));
        if (sl && sp)
            ok = tok(p, l.ve, '/', m->m_port, sizeof m->m_port) == 0 &&
                 tok(p, l.ve, ' ', m->m_number_of_port, sizeof m->m_number_of_port) == 0;
        else
            ok = tok(p, l.ve, ' ', m->m_port, sizeof m->m_port) == 0;
    }
    if (ok) {
        // Payloads are optional. With no further space the protocol takes the rest of the line,
        // and p is moved to the end so that the loop below does not run.
        const char *sp = (const char *)std::memchr(p, ' ', (size_t)(l.ve - p));
        if (sp)
            ok = tok(p, l.ve, ' ', m->m_proto, sizeof m->m_proto) == 0;
        else
            ok = rest(p, l.ve, m->m_proto, sizeof m->m_proto) == 0, p = l.ve;
    }
    // Cuts the rest at single spaces, one string per payload. For "0 8" the first round stores 0
    // and moves p to the 8, and the second finds no space, stores 8 and ends.
    while (ok && p < l.ve) {
        const char *sp = (const char *)std::memchr(p, ' ', (size_t)(l.ve - p));
        const char *e = sp ? sp : l.ve;
        // Two spaces in a row leave an empty payload, which fails the line. One space at the very
        // end passes, because p then equals l.ve and the loop stops.
        if (e == p) {
            ok = false;
            break;
        }
        char *f = (char *)vsip_malloc(SDP_PAYLOAD_BLOCK);
        if (!f) {
            ok = false;
            break;
        }
        vsip_fixed_copy(f, SDP_PAYLOAD_BLOCK, p, (size_t)(e - p));
        if (vsip_list_add(&m->m_payloads, f, -1) < 0) {
            vsip_free(f);
            ok = false;
            break;
        }
        p = sp ? sp + 1 : l.ve;
    }
    if (!ok) {
        // Also frees the payloads collected so far, since they already hang on m.
        sdp_media_free(m);
        return -1;
    }
    return append_or_free(&sdp->m_medias, m, sdp_media_free);
}

// ---- message parser ------------------------------------------------------------

namespace
{

// An empty line counts as the end just like the terminator, so text after a blank line is not
// read.
bool at_end(const char *p)
{
    return *p == '\0' || *p == '\r' || *p == '\n';
}

using line_parser = int (*)(sdp_message_t *, const char *, const char **);

// Runs one optional step; -1 on error, else whether it took a line.
int opt(line_parser f, sdp_message_t *sdp, const char *&p)
{
    const char *next;
    int r = f(sdp, p, &next);
    if (r == 1)
        p = next;
    return r;
}

// Repeats a step while it takes lines, with the end check after each
// when asked; 2 reports that the end was reached.
int repeat(line_parser f, sdp_message_t *sdp, const char *&p, bool check_end)
{
    for (;;) {
        if (check_end && at_end(p))
            return 2;
        int r = opt(f, sdp, p);
        if (r <= 0)
            return r;
        if (check_end && at_end(p))
            return 2;
    }
}

} // namespace

// Walks the text once in a fixed order, each step either taking its line or leaving it for the
// next. The record should be freshly initialised: lists are added to, and a media section left
// from an earlier run would draw in session lines. On -1 the parts read so far stay in sdp, and
// the caller still has to free them.
int sdp_message_parse(sdp_message_t *sdp, const char *buf)
{
    if (!sdp || !buf)
        return -1;
    const char *p = buf;
    if (opt(sdp_message_parse_v, sdp, p) != 1)
        return -1;
    // The session name is accepted on either side of o=, so it is tried here and again after the
    // origin.
    if (opt(sdp_message_parse_s, sdp, p) < 0)
        return -1;
    if (opt(sdp_message_parse_o, sdp, p) != 1)
        return -1;
    int r = opt(sdp_message_parse_s, sdp, p);
    if (r < 0)
        return -1;
    if (r == 0)
        VSIP_TRACE(VSIP_INFO4,
                   "The \"s\" parameter is mandatory, but this packet does not contain any! - anyway, "
                   "we don't mind about it.\n");
    if (opt(sdp_message_parse_i, sdp, p) < 0 || opt(sdp_message_parse_u, sdp, p) < 0)
        return -1;
    // No end checks are needed up to the t= step. That line is mandatory, so text that ends
    // earlier is an error anyway.
    if (repeat(sdp_message_parse_e, sdp, p, false) < 0 || repeat(sdp_message_parse_p, sdp, p, false) < 0)
        return -1;
    if (vsip_list_size(&sdp->e_emails) == 0 && vsip_list_size(&sdp->p_phones) == 0)
        VSIP_TRACE(VSIP_INFO4,
                   "The rfc2327 says there should be at least an email or a phone header!- anyway, we "
                   "don't mind about it.\n");
    if (opt(sdp_message_parse_c, sdp, p) < 0 || repeat(sdp_message_parse_b, sdp, p, false) < 0)
        return -1;
    // The first t= must be present; from here on the text may end after any line.
    if (opt(sdp_message_parse_t, sdp, p) != 1)
        return -1;
    if (at_end(p))
        return 0;
    // Takes r= and t= lines in any mix, trying r= first so that repeats attach to the t= before
    // them. The loop ends at the end of the text or when neither letter matches.
    for (;;) {
        int rr = opt(sdp_message_parse_r, sdp, p);
        if (rr < 0)
            return -1;
        if (rr == 0) {
            rr = opt(sdp_message_parse_t, sdp, p);
            if (rr < 0)
                return -1;
        }
        if (at_end(p))
            return 0;
        if (rr == 0)
            break;
    }
    // z= and k= may each appear once, in this order. These are plain optional steps, so a missing
    // one just passes the line on.
    const line_parser single[] = {sdp_message_parse_z, sdp_message_parse_k};
    for (line_parser f : single) {
        if (opt(f, sdp, p) < 0)
            return -1;
        if (at_end(p))
            return 0;
    }
    r = repeat(sdp_message_parse_a, sdp, p, true);
    if (r < 0)
        return -1;
    if (r == 2)
        return 0;
    // Each round reads one media section: m=, then i=, c= lines, b= lines, k= and a= lines. A
    // round that returns to the top has taken an m= line, so the loop keeps moving forward.
    for (;;) {
        int found = opt(sdp_message_parse_m, sdp, p);
        if (found < 0)
            return -1;
        if (at_end(p))
            return 0;
        if (opt(sdp_message_parse_i, sdp, p) < 0)
            return -1;
        if (at_end(p))
            return 0;
        r = repeat(sdp_message_parse_c, sdp, p, true);
        // repeat gives 2 when the text ended and -1 on error, and both leave the function here.
        // Only 0, a line of another letter, goes on to the next step.
        if (r != 0)
            return r < 0 ? -1 : 0;
        r = repeat(sdp_message_parse_b, sdp, p, true);
        if (r != 0)
            return r < 0 ? -1 : 0;
        if (opt(sdp_message_parse_k, sdp, p) < 0)
            return -1;
        if (at_end(p))
            return 0;
        r = repeat(sdp_message_parse_a, sdp, p, true);
        if (r != 0)
            return r < 0 ? -1 : 0;
        // No m= was taken this round, so parsing stops. Whatever follows, such as a line with an
        // unknown letter, is left unread and the result is still success.
        if (found == 0)
            return 0;
    }
}

// ---- printer ---------------------------------------------------------------------

namespace
{

// A cursor over the output buffer with a sticky error flag. After the first failed append the
// later ones do nothing, so a chain of add calls needs just one check at its end.
struct out {
    char *buf;
    size_t size;
    char *cur;
    bool bad = false;
    out &add(const char *s)
    {
        // cur stays at the last good position after a failure, and no further text is written past
        // the gap.
        if (bad)
            return *this;
        char *n = __vsip_sdp_append_string(buf, size, cur, s);
        if (!n)
            bad = true;
        else
            cur = n;
        return *this;
    }
};

// Turns the flag into the 0 or -1 of the sdp_append functions. next is written only on success,
// which lets callers pass the address of their own cursor.
int finish(out &o, char **next)
{
    if (o.bad)
        return -1;
    *next = o.cur;
    return 0;
}

} // namespace

// Prints one c= line, or -1 if a type or the address is empty. With ttl 127 and count 3 the
// address is followed by "/127/3"; empty parts leave out their slash too. size is that of the
// whole buffer from buf, not the room left after cur.
int sdp_append_connection(char *buf, size_t size, char *cur, const sdp_connection_t *c, char **next)
{
    if (!c->c_nettype[0] || !c->c_addrtype[0] || !c->c_addr[0])
        return -1;
    out o{buf, size, cur};
    o.add("c=").add(c->c_nettype).add(" ").add(c->c_addrtype).add(" ").add(c->c_addr);
    if (c->c_addr_multicast_ttl[0])
        o.add("/").add(c->c_addr_multicast_ttl);
    if (c->c_addr_multicast_int[0])
        o.add("/").add(c->c_addr_multicast_int);
    o.add("\r\n");
    return finish(o, next);
}

int sdp_append_bandwidth(char *buf, size_t size, char *cur, const sdp_bandwidth_t *b, char **next)
{
    if (!b->b_bwtype[0] || !b->b_bandwidth[0])
        return -1;
    out o{buf, size, cur};
    o.add("b=").add(b->b_bwtype).add(":").add(b->b_bandwidth).add("\r\n");
    return finish(o, next);
}

// Prints the r= lines right after their t=, which is where the parser needs them to attach them to
// the same entry.
int sdp_append_time_descr(char *buf, size_t size, char *cur, const sdp_time_descr_t *t, char **next)
{
    if (!t->t_start_time[0] || !t->t_stop_time[0])
        return -1;
    out o{buf, size, cur};
    o.add("t=").add(t->t_start_time).add(" ").add(t->t_stop_time).add("\r\n");
    for (int i = 0; i < vsip_list_size(&t->r_repeats); ++i)
        o.add("r=").add((const char *)vsip_list_get(&t->r_repeats, i)).add("\r\n");
    return finish(o, next);
}

// The colon is written only when there is key data, since the parser refuses a colon with nothing
// after it.
int sdp_append_key(char *buf, size_t size, char *cur, const sdp_key_t *k, char **next)
{
    if (!k->k_keytype[0])
        return -1;
    out o{buf, size, cur};
    o.add("k=").add(k->k_keytype);
    if (k->k_keydata[0])
        o.add(":").add(k->k_keydata);
    o.add("\r\n");
    return finish(o, next);
}

// Prints "a=field:value", or just "a=field" for a flag such as sendrecv. An empty field name fails
// the whole print.
int sdp_append_attribute(char *buf, size_t size, char *cur, const sdp_attribute_t *a, char **next)
{
    if (!a->a_att_field[0])
        return -1;
    out o{buf, size, cur};
    o.add("a=").add(a->a_att_field);
    if (a->a_att_value[0])
        o.add(":").add(a->a_att_value);
    o.add("\r\n");
    return finish(o, next);
}

// Runs one printer over a list and carries the cursor from element to element. f gets cur by value
// and its address as next, so the cursor moves only when an element printed completely. The first
// failure stops the run.
template <typename T>
static int append_all(char *buf, size_t size, char *&cur, const vsip_list_t *l,
                      int (*f)(char *, size_t, char *, const T *, char **))
{
    for (int i = 0; i < vsip_list_size(l); ++i)
        if (f(buf, size, cur, (const T *)vsip_list_get(l, i), &cur) != 0)
            return -1;
    return 0;
}

// Prints the section in the order the parser expects: m=, i=, c=, b=, k=, a=. Media, port and
// protocol must be set; payloads are optional.
int sdp_append_media(char *buf, size_t size, char *cur, const sdp_media_t *m, char **next)
{
    if (!m->m_media[0] || !m->m_port[0] || !m->m_proto[0])
        return -1;
    out o{buf, size, cur};
    o.add("m=").add(m->m_media).add(" ").add(m->m_port).add(" ").add(m->m_proto);
    for (int i = 0; i < vsip_list_size(&m->m_payloads); ++i)
        o.add(" ").add((const char *)vsip_list_get(&m->m_payloads, i));
    o.add("\r\n");
    if (m->i_info[0])
        o.add("i=").add(m->i_info).add("\r\n");
    // The helpers below take a plain cursor and know nothing of the flag in o, so a failure has to
    // be caught before the cursor is handed over.
    if (o.bad)
        return -1;
    cur = o.cur;
    if (append_all<sdp_connection_t>(buf, size, cur, &m->c_connections, sdp_append_connection) ||
        append_all<sdp_bandwidth_t>(buf, size, cur, &m->b_bandwidths, sdp_append_bandwidth))
        return -1;
    if (m->k_key && sdp_append_key(buf, size, cur, m->k_key, &cur) != 0)
        return -1;
    if (append_all<sdp_attribute_t>(buf, size, cur, &m->a_attributes, sdp_append_attribute))
        return -1;
    *next = cur;
    return 0;
}

// Prints the session part and then each media section, in the parser's order. Returns 0, not a
// length. The version and all six origin fields are required, while an empty name, information or
// URI just drops its line.
int sdp_message_to_str(const sdp_message_t *sdp, char *buf, size_t size)
{
    if (!sdp || !buf || size == 0)
        return -1;
    // Leaves an empty string when a required field is missing. A failure further on can leave part
    // of the text in buf, so the result has to be checked before buf is used.
    buf[0] = '\0';
    if (!sdp->v_version[0] || !sdp->o_username[0] || !sdp->o_sess_id[0] || !sdp->o_sess_version[0] ||
        !sdp->o_nettype[0] || !sdp->o_addrtype[0] || !sdp->o_addr[0])
        return -1;
    out o{buf, size, buf};
    o.add("v=").add(sdp->v_version).add("\r\n");
    o.add("o=").add(sdp->o_username).add(" ").add(sdp->o_sess_id).add(" ").add(sdp->o_sess_version).add(" ");
    o.add(sdp->o_nettype).add(" ").add(sdp->o_addrtype).add(" ").add(sdp->o_addr).add("\r\n");
    if (sdp->s_name[0])
        o.add("s=").add(sdp->s_name).add("\r\n");
    if (sdp->i_info[0])
        o.add("i=").add(sdp->i_info).add("\r\n");
    if (sdp->u_uri[0])
        o.add("u=").add(sdp->u_uri).add("\r\n");
    for (int i = 0; i < vsip_list_size(&sdp->e_emails); ++i)
        o.add("e=").add((const char *)vsip_list_get(&sdp->e_emails, i)).add("\r\n");
    for (int i = 0; i < vsip_list_size(&sdp->p_phones); ++i)
        o.add("p=").add((const char *)vsip_list_get(&sdp->p_phones, i)).add("\r\n");
    if (o.bad)
        return -1;
    char *cur = o.cur;
    if (sdp->c_connection && sdp_append_connection(buf, size, cur, sdp->c_connection, &cur) != 0)
        return -1;
    if (append_all<sdp_bandwidth_t>(buf, size, cur, &sdp->b_bandwidths, sdp_append_bandwidth) ||
        append_all<sdp_time_descr_t>(buf, size, cur, &sdp->t_descrs, sdp_append_time_descr))
        return -1;
    // The cursor has moved on through the helpers since o was last used, so a new writer starts
    // from cur.
    if (sdp->z_adjustments[0]) {
        out z{buf, size, cur};
        z.add("z=").add(sdp->z_adjustments).add("\r\n");
        if (finish(z, &cur) != 0)
            return -1;
    }
    if (sdp->k_key && sdp_append_key(buf, size, cur, sdp->k_key, &cur) != 0)
        return -1;
    if (append_all<sdp_attribute_t>(buf, size, cur, &sdp->a_attributes, sdp_append_attribute) ||
        append_all<sdp_media_t>(buf, size, cur, &sdp->m_medias, sdp_append_media))
        return -1;
    return 0;
}

// ---- accessors ---------------------------------------------------------------------

int sdp_message_v_version_set(sdp_message_t *sdp, const char *v)
{
    if (!sdp)
        return -1;
    if (v)
        vsip_set(sdp->v_version, v);
    return 0;
}

// Null arguments leave their fields as they are, so single parts of the origin can be changed. The
// printer needs all six set.
int sdp_message_o_origin_set(sdp_message_t *sdp, const char *username, const char *sess_id,
                             const char *sess_version, const char *nettype, const char *addrtype,
                             const char *addr)
{
    if (!sdp)
        return -1;
    if (username)
        vsip_set(sdp->o_username, username);
    if (sess_id)
        vsip_set(sdp->o_sess_id, sess_id);
    if (sess_version)
        vsip_set(sdp->o_sess_version, sess_version);
    if (nettype)
        vsip_set(sdp->o_nettype, nettype);
    if (addrtype)
        vsip_set(sdp->o_addrtype, addrtype);
    if (addr)
        vsip_set(sdp->o_addr, addr);
    return 0;
}

int sdp_message_s_name_set(sdp_message_t *sdp, const char *name)
{
    if (!sdp)
        return -1;
    if (name)
        vsip_set(sdp->s_name, name);
    return 0;
}

char *sdp_message_e_email_get(sdp_message_t *sdp, int pos)
{
    return sdp ? (char *)vsip_list_get(&sdp->e_emails, pos) : nullptr;
}

// The callers below read a null result as no such section.
static sdp_media_t *media_at(sdp_message_t *sdp, int pos)
{
    return (sdp_media_t *)vsip_list_get(&sdp->m_medias, pos);
}

// Position -1 means the session, other values name a media section. For the session the new
// connection replaces and frees the old one, so pointers got earlier from
// sdp_message_connection_get go stale; for a section it is added to the list.
int sdp_message_c_connection_add(sdp_message_t *sdp, int pos_media, const char *nettype, const char *addrtype,
                                 const char *addr, const char *ttl, const char *count)
{
    if (!sdp)
        return -1;
    sdp_media_t *m = nullptr;
    // The section is looked up before anything is allocated, so a bad position leaves nothing to
    // clean up.
    if (pos_media != -1 && !(m = media_at(sdp, pos_media)))
        return -1;
    sdp_connection_t *c;
    if (sdp_connection_init(&c) != 0)
        return -1;
    if (nettype)
        vsip_set(c->c_nettype, nettype);
    if (addrtype)
        vsip_set(c->c_addrtype, addrtype);
    if (addr)
        vsip_set(c->c_addr, addr);
    if (ttl)
        vsip_set(c->c_addr_multicast_ttl, ttl);
    if (count)
        vsip_set(c->c_addr_multicast_int, count);
    if (!m) {
        sdp_connection_free(sdp->c_connection);
        sdp->c_connection = c;
        return 0;
    }
    return append_or_free(&m->c_connections, c, sdp_connection_free) == 1 ? 0 : -1;
}

// The result still belongs to the record and must not be freed by the caller. pos counts only
// within a media section and is ignored for the session, which has one connection.
sdp_connection_t *sdp_message_connection_get(sdp_message_t *sdp, int pos_media, int pos)
{
    if (!sdp)
        return nullptr;
    if (pos_media == -1)
        return sdp->c_connection;
    sdp_media_t *m = media_at(sdp, pos_media);
    return m ? (sdp_connection_t *)vsip_list_get(&m->c_connections, pos) : nullptr;
}

// Adds an entry after the existing ones. sdp_message_parse insists on at least one t= line, so
// text meant for it needs such an entry with both times set.
int sdp_message_t_time_descr_add(sdp_message_t *sdp, const char *start, const char *stop)
{
    if (!sdp)
        return -1;
    sdp_time_descr_t *t;
    if (sdp_time_descr_init(&t) != 0)
        return -1;
    if (start)
        vsip_set(t->t_start_time, start);
    if (stop)
        vsip_set(t->t_stop_time, stop);
    return append_or_free(&sdp->t_descrs, t, sdp_time_descr_free) == 1 ? 0 : -1;
}

// Here too -1 selects the session. Attributes are always added, never replaced, so setting the
// same field twice prints two a= lines.
int sdp_message_a_attribute_add(sdp_message_t *sdp, int pos_media, const char *field, const char *value)
{
    if (!sdp)
        return -1;
    sdp_media_t *m = nullptr;
    if (pos_media != -1 && !(m = media_at(sdp, pos_media)))
        return -1;
    sdp_attribute_t *a;
    if (sdp_attribute_init(&a) != 0)
        return -1;
    if (field)
        vsip_set(a->a_att_field, field);
    if (value)
        vsip_set(a->a_att_value, value);
    return append_or_free(m ? &m->a_attributes : &sdp->a_attributes, a, sdp_attribute_free) == 1 ? 0 : -1;
}

sdp_attribute_t *sdp_message_attribute_get(sdp_message_t *sdp, int pos_media, int pos)
{
    if (!sdp)
        return nullptr;
    if (pos_media == -1)
        return (sdp_attribute_t *)vsip_list_get(&sdp->a_attributes, pos);
    sdp_media_t *m = media_at(sdp, pos_media);
    return m ? (sdp_attribute_t *)vsip_list_get(&m->a_attributes, pos) : nullptr;
}

// The new section goes last, so its position for the other calls is the number of sections there
// were before. Null arguments leave fields empty, and the printer refuses a section without media,
// port or protocol.
int sdp_message_m_media_add(sdp_message_t *sdp, const char *media, const char *port,
                            const char *number_of_port, const char *proto)
{
    if (!sdp)
        return -1;
    sdp_media_t *m;
    if (sdp_media_init(&m) != 0)
        return -1;
    if (media)
        vsip_set(m->m_media, media);
    if (port)
        vsip_set(m->m_port, port);
    if (number_of_port)
        vsip_set(m->m_number_of_port, number_of_port);
    if (proto)
        vsip_set(m->m_proto, proto);
    return append_or_free(&sdp->m_medias, m, sdp_media_free) == 1 ? 0 : -1;
}

// The list stores the pointer itself, so on success the string belongs to the record and is freed
// with it; it should come from vsip_malloc like the parser's own payloads. On -1 it still belongs
// to the caller. Position -1 has no session meaning here.
int sdp_message_m_payload_add(sdp_message_t *sdp, int pos_media, char *payload)
{
    sdp_media_t *m = sdp ? media_at(sdp, pos_media) : nullptr;
    if (!m)
        return -1;
    return vsip_list_add(&m->m_payloads, payload, -1) < 0 ? -1 : 0;
}

char *sdp_message_m_payload_get(sdp_message_t *sdp, int pos_media, int pos)
{
    sdp_media_t *m = sdp ? media_at(sdp, pos_media) : nullptr;
    return m ? (char *)vsip_list_get(&m->m_payloads, pos) : nullptr;
}
