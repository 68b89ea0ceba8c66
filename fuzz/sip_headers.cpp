// Fuzz target: every header type parses, prints, clones and compares fuzz
// bytes. The first byte picks the type; the rest is the header value.
#include "SipStack/vsip_message.h"

#include <cstdlib>
#include <string>

namespace
{

// Ends the run with a trap at once, so the text is not printed; it names the broken rule for
// whoever reads the stopped call.
[[noreturn]] void fault(const char *what)
{
    __builtin_trap();
    (void)what;
}

// Prints into a growing writer and into a small fixed area: the fixed one
// must either refuse or hold exactly what the growing one holds.
template <typename T, typename P> void print_both(const T *r, P print)
{
    // The growing writer starts at 32 bytes and serves as the reference. If a value prints as 120
    // characters, the 96-byte area cannot hold it, so that print has to fail.
    vsip_wbuf g;
    vsip_wbuf::growing(g, 32);
    int rc = print(r, &g);
    char small[96];
    vsip_wbuf f(small, sizeof small);
    int rc2 = print(r, &f);
    // A fixed print that succeeds requires the growing one to have succeeded too, with equal text.
    // The reverse is allowed: the fixed print may fail alone for lack of room.
    if (rc2 == 0 && (rc != 0 || std::string(small) != std::string(g.buf, g.len)))
        fault("fixed print differs");
    // Callers may read the area after a refusal, so it must then hold an empty string and no
    // half-written header.
    if (rc2 != 0 && small[0] != '\0')
        fault("refused print left text");
}

// Runs one name-and-address value through the From or the Contact parser, as the flag says. Both
// fill the same record type, so the printers, clone and comparisons below serve either source.
template <typename T> void name_addr(const char *v, bool contact)
{
    vsip_from_t a, c;
    vsip_from_init(&a);
    int rc = contact ? vsip_contact_parse(&a, v) : vsip_from_parse(&a, v);
    if (rc == 0) {
        // The Contact and Record-Route printers both take this record, so each parsed value goes
        // through both, whichever parser read it.
        print_both(&a, [](const vsip_from_t *x, vsip_wbuf *w) { return vsip_contact_to_str(x, w); });
        print_both(&a, [](const vsip_from_t *x, vsip_wbuf *w) { return vsip_record_route_to_str(x, w); });
        if (vsip_contact_clone(&a, &c) == 0) {
            // The results of the two comparisons are dropped: they run here for their memory
            // accesses, not for their verdict.
            vsip_from_compare(&a, &c);
            vsip_from_tag_match(&a, &c);
            vsip_to_free(&c);
        }
    }
    // Reached after a failed parse as well, to release what was stored before the error; the init
    // above makes that possible. The clone is released only when cloning succeeded.
    vsip_to_free(&a);
}

} // namespace

// Copies the value into a terminated string, then runs the one case picked by the first byte. Most
// cases parse into a fresh record, print it through print_both and, where a clone function is
// used, copy it. Rejected values are a normal outcome; only a broken print or clone rule traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // The parsers take C strings, so the copy supplies the terminator. A zero byte inside the
    // input ends the value early for them, and an input of one byte gives an empty value.
    std::string v((const char *)data + 1, size - 1);
    const char *s = v.c_str();
    // The remainder runs from 0 to 11: a first byte of 27 gives 3, the Via case, and 23 gives 11,
    // which has no case of its own and goes to default.
    switch (data[0] % 12) {
    case 0: {
        vsip_uri_t u, c;
        vsip_uri_init(&u);
        if (vsip_uri_parse(&u, s) == 0) {
            print_both(&u, [](const vsip_uri_t *x, vsip_wbuf *w) { return vsip_uri_to_str(x, w); });
            if (vsip_uri_clone(&u, &c) == 0)
                vsip_uri_free(&c);
        }
        vsip_uri_free(&u);
        break;
    }
    case 1:
        name_addr<vsip_from_t>(s, false);
        break;
    case 2:
        name_addr<vsip_contact_t>(s, true);
        break;
    case 3: {
        vsip_via_t a, c;
        vsip_via_init(&a);
        if (vsip_via_parse(&a, s) == 0) {
            print_both(&a, [](const vsip_via_t *x, vsip_wbuf *w) { return vsip_via_to_str(x, w); });
            if (vsip_via_clone(&a, &c) == 0) {
                // Zero means a match, so a fresh clone that does not match its source is a fault.
                if (vsip_via_match(&a, &c) != 0)
                    fault("clone differs");
                vsip_tr_via_free(&c);
            }
        }
        vsip_tr_via_free(&a);
        break;
    }
    case 4: {
        vsip_call_id_t a, c;
        vsip_call_id_init(&a);
        // The clone is tried only after a successful parse, and c is read only when both
        // succeeded.
        if (vsip_call_id_parse(&a, s) == 0 && vsip_call_id_clone(&a, &c) == 0) {
            print_both(&a, [](const vsip_call_id_t *x, vsip_wbuf *w) { return vsip_call_id_to_str(x, w); });
            if (vsip_call_id_match(&a, &c) != 0)
                fault("call-id clone differs");
        }
        // The same text is also tried as a CSeq value, whether or not it parsed as a Call-ID.
        vsip_cseq_t q, d;
        vsip_cseq_init(&q);
        if (vsip_cseq_parse(&q, s) == 0 && vsip_cseq_clone(&q, &d) == 0) {
            print_both(&q, [](const vsip_cseq_t *x, vsip_wbuf *w) { return vsip_cseq_to_str(x, w); });
            vsip_cseq_match(&q, &d);
        }
        break;
    }
    case 5: {
        vsip_content_type_t a, c;
        vsip_content_type_init(&a);
        if (vsip_content_type_parse(&a, s) == 0) {
            print_both(&a, [](const vsip_content_type_t *x, vsip_wbuf *w) {
                return vsip_content_type_to_str(x, w);
            });
            // Accept shares the content-type record, so its printer is tried on the same parsed
            // value.
            print_both(&a,
                       [](const vsip_content_type_t *x, vsip_wbuf *w) { return vsip_accept_to_str(x, w); });
            if (vsip_content_type_clone(&a, &c) == 0)
                vsip_content_type_free(&c);
        }
        vsip_content_type_free(&a);
        break;
    }
    case 6: {
        // On the heap, unlike the records above, because the matching free call releases the
        // record itself along with its contents.
        auto *a = (vsip_accept_encoding_t *)vsip_malloc(sizeof(vsip_accept_encoding_t));
        if (vsip_accept_encoding_parse(a, s) == 0) {
            print_both(a, [](const vsip_accept_encoding_t *x, vsip_wbuf *w) {
                return vsip_accept_encoding_to_str(x, w);
            });
            auto *c = (vsip_accept_encoding_t *)vsip_malloc(sizeof(vsip_accept_encoding_t));
            if (vsip_accept_encoding_clone(a, c) == 0) // a failed copy released c
                vsip_accept_encoding_free(c);
        }
        vsip_accept_encoding_free(a);
        break;
    }
    case 7: {
        auto *a = (vsip_call_info_t *)vsip_malloc(sizeof(vsip_call_info_t));
        if (vsip_call_info_parse(a, s) == 0) {
            print_both(a,
                       [](const vsip_call_info_t *x, vsip_wbuf *w) { return vsip_call_info_to_str(x, w); });
            auto *c = (vsip_call_info_t *)vsip_malloc(sizeof(vsip_call_info_t));
            if (vsip_call_info_clone(a, c) == 0) // a failed copy released c
                vsip_call_info_free(c);
        }
        vsip_call_info_free(a);
        // The disposition record uses the call-info init but lives on the stack, so only its
        // parameter list is released, whether or not the parse succeeded.
        vsip_content_disposition_t d;
        vsip_call_info_init(&d);
        vsip_content_disposition_parse(&d, s);
        vsip_uri_param_freelist(&d.gen_params);
        break;
    }
    case 8: {
        vsip_www_authenticate_t a;
        vsip_www_authenticate_init(&a);
        if (vsip_www_authenticate_parse(&a, s) == 0)
            print_both(&a, [](const vsip_www_authenticate_t *x, vsip_wbuf *w) {
                return vsip_www_authenticate_to_str(x, w);
            });
        break;
    }
    case 9: {
        vsip_authorization_t a;
        vsip_authorization_init(&a);
        if (vsip_authorization_parse(&a, s) == 0)
            print_both(&a, [](const vsip_authorization_t *x, vsip_wbuf *w) {
                return vsip_authorization_to_str(x, w);
            });
        break;
    }
    case 10: {
        vsip_authentication_info_t a;
        vsip_authentication_info_init(&a);
        if (vsip_authentication_info_parse(&a, s) == 0)
            print_both(&a, [](const vsip_authentication_info_t *x, vsip_wbuf *w) {
                return vsip_authentication_info_to_str(x, w);
            });
        break;
    }
    // Takes the text as a whole header line: "Foo: bar" gives the name "Foo" and the value " bar".
    // Without a colon the name is empty and the whole text is the value.
    default: {
        auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
        vsip_message_init(m);
        char name[64];
        vsip_set(name, s, v.find(':') == std::string::npos ? 0 : v.find(':'));
        const char *colon = std::strchr(s, ':');
        vsip_message_set_multiple_header(m, name, colon ? colon + 1 : s);
        char *text;
        size_t len;
        // A method and a request URI give the message a start line, so it can be printed whether
        // or not the header was accepted.
        vsip_message_set_method(m, "OPTIONS");
        vsip_uri_parse(&m->req_uri, "sip:h");
        // The printed text belongs to the caller, but only after a successful print.
        if (vsip_message_to_str(m, &text, &len) == 0)
            vsip_free(text);
        vsip_message_free(m);
        break;
    }
    }
    return 0;
}
