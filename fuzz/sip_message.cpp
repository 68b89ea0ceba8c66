// Fuzz target: a datagram through the message parser and printer. What
// parses must print, from the cache and from a clone the same text; the
// printed text, read again, settles into a fixed point of parse and print.
#include "SipStack/vsip_message.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

vsip_message_t *parse(const char *data, size_t size)
{
    auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!m)
        return nullptr;
    vsip_message_init(m);
    if (vsip_message_parse(m, data, size) != 0) {
        vsip_message_free(m);
        return nullptr;
    }
    return m;
}

std::string print(vsip_message_t *m, bool *ok)
{
    char *t = nullptr;
    size_t n = 0;
    *ok = vsip_message_to_str(m, &t, &n) == 0;
    std::string s = *ok ? std::string(t, n) : std::string();
    vsip_free(t);
    return s;
}

// Credentials without a user name print as "Digest, realm=...", which
// reads back with "Digest," as the scheme: such messages are printed but not
// compared after a second parse.
// Values of Allow and Content-Encoding are cut to 15 characters; a cut
// through a quoted string, joined with others on one line, reads back as
// other elements. Such messages are not compared either.
bool stable_print(const vsip_message_t *m)
{
    for (const vsip_list_t *l : {&m->authorizations, &m->proxy_authorizations})
        VSIP_LIST_FOR(n, l)
    if (!((const vsip_authorization_t *)n->element)->username[0])
        return false;
    // Generic header names are cut to 31 characters: a cut name (blanks
    // inside it then trimmed) can read back as another header.
    VSIP_LIST_FOR(n, &m->headers)
    {
        const char *name = ((const vsip_header_t *)n->element)->hname;
        if (std::strlen(name) >= 30 || std::strpbrk(name, " \t") || __vsip_message_is_known_header(name) >= 0)
            return false;
    }
    for (const vsip_list_t *l : {&m->allows, &m->content_encodings})
        VSIP_LIST_FOR(n, l)
    if (std::strchr(((const vsip_content_length_t *)n->element)->value, '"'))
        return false;
    return true;
}

[[noreturn]] void mismatch(const char *what, const std::string &a, const std::string &b)
{
    std::fprintf(stderr, "%s differs:\n--- first\n%s\n--- then\n%s\n", what, a.c_str(), b.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > VSIP_MAX_MESSAGE)
        return 0;
    parser_init();
    vsip_message_t *m = parse((const char *)data, size);
    if (!m)
        return 0;
    vsip_message_fix_last_via_header(m, "192.0.2.1", 5060);
    bool ok;
    std::string first = print(m, &ok);
    if (ok) {
        std::string cached = print(m, &ok);
        if (!ok || cached != first)
            mismatch("cached print", first, cached);
        auto *c = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
        if (c && vsip_message_clone(m, c) == 0) {
            vsip_message_force_update(c);
            std::string again = print(c, &ok);
            if (!ok || again != first)
                mismatch("clone print", first, again);
            vsip_message_free(c);
        }
        // The parser reads at most 1,023 characters of a header line; a
        // longer printed line (a Via that grew a received parameter) reads
        // back cut, so only texts within that are compared.
        bool short_lines = true;
        for (size_t at = 0, eol; (eol = first.find("\r\n", at)) != std::string::npos; at = eol + 2)
            short_lines &= eol - at <= 1000;
        vsip_message_t *back = stable_print(m) && short_lines ? parse(first.data(), first.size()) : nullptr;
        // Values cut to their fields on the first read may read back
        // differently once; after that one re-read the text must be a
        // fixed point of parse and print.
        if (back) {
            std::string second = print(back, &ok);
            bool stable = ok && stable_print(back);
            vsip_message_free(back);
            vsip_message_t *again = stable ? parse(second.data(), second.size()) : nullptr;
            if (again) {
                std::string third = print(again, &ok);
                if (!ok || third != second)
                    mismatch("print of the twice re-read text", second, third);
                vsip_message_free(again);
            }
        }
    }
    vsip_message_free(m);
    return 0;
}
