// URI, name-address headers, Via, Call-ID, CSeq and the generic header.
#include "sip_fixture.h"

namespace
{

using Headers = SipTest;

// The buffer starts at 64 bytes and grows, so long URIs are compared whole. A failed print gives
// "<fail>", which matches none of the expected texts and so shows up in the test output.
std::string uri_print(const vsip_uri_t *u)
{
    vsip_wbuf w;
    vsip_wbuf::growing(w, 64);
    if (vsip_uri_to_str(u, &w) != 0)
        return "<fail>";
    return std::string(w.buf, w.len);
}

// Parsing unescapes and printing escapes again just where needed: "%41lice" comes back as "Alice",
// while the space in "a%20b" returns as %20. The user ends at the first "@", so "a@b@c" has host
// "b@c". An empty user is dropped, but an empty password is refused. A tel URI keeps everything
// after the scheme in one string, parameters included.
TEST_F(Headers, UriTable)
{
    // Fields left out of a row default to empty, so a refused URI needs no more than its text and
    // -1.
    struct row {
        const char *in;
        int rc;
        const char *scheme = "", *user = "", *password = "", *host = "", *port = "", *string = "";
        const char *printed = nullptr; // nullptr: the input itself
    } rows[] = {
        {"sip:alice@atlanta.com", 0, "sip", "alice", "", "atlanta.com", "", "", nullptr},
        {"sips:bob:pw@h.example.com:5061;transport=tls", 0, "sips", "bob", "pw", "h.example.com", "5061", "",
         nullptr},
        {"tel:+1-212-555-0101;phone-context=x", 0, "tel", "", "", "", "", "+1-212-555-0101;phone-context=x",
         nullptr},
        {"sip:[2001:db8::1]:5060", 0, "sip", "", "", "2001:db8::1", "5060", "", nullptr},
        {"sip:[::1]", 0, "sip", "", "", "::1", "", "", nullptr},
        {"sip:h:1234567", 0, "sip", "", "", "h", "1234567", "", nullptr},
        {"sip:h:12345678", -1},
        {"sip:u:@h", -1},
        {"sip::pw@h", -1},
        {"sip:%41lice@h", 0, "sip", "Alice", "", "h", "", "", "sip:Alice@h"},
        {"sip:a%20b@h", 0, "sip", "a b", "", "h", "", "", "sip:a%20b@h"},
        {"sip:h;lr;maddr=%41", 0, "sip", "", "", "h", "", "", "sip:h;lr;maddr=A"},
        {"sip:h?x=1;p", -1},
        {"sip:@h", 0, "sip", "", "", "h", "", "", "sip:h"},
        {"s:x", -1},
        {"sip", -1},
        {"sip:", -1},
        {"x-foo:a", -1},
        {"sip:a@b@c", 0, "sip", "a", "", "b@c", "", "", "sip:a@b@c"},
        {"sip:@b@c", -1},
        {"sip:h?Subject=hi&Priority=urgent", 0, "sip", "", "", "h", "", "", nullptr},
    };
    for (auto &r : rows) {
        vsip_uri_t u;
        vsip_uri_init(&u);
        int rc = vsip_uri_parse(&u, r.in);
        EXPECT_EQ(rc, r.rc) << r.in;
        // Fields are compared just when the parse succeeded as expected. A wrong result code is
        // already reported above, and the fields of a failed parse mean nothing.
        if (rc == 0 && r.rc == 0) {
            EXPECT_STREQ(u.scheme, r.scheme) << r.in;
            EXPECT_STREQ(u.username, r.user) << r.in;
            EXPECT_STREQ(u.password, r.password) << r.in;
            EXPECT_STREQ(u.host, r.host) << r.in;
            EXPECT_STREQ(u.port, r.port) << r.in;
            EXPECT_STREQ(u.string, r.string) << r.in;
            EXPECT_EQ(uri_print(&u), r.printed ? r.printed : r.in);
            // The clone is freed before the original, so it must own its parameter and header
            // lists. Sharing them would free the same memory twice.
            vsip_uri_t c;
            ASSERT_EQ(vsip_uri_clone(&u, &c), 0);
            EXPECT_EQ(uri_print(&c), uri_print(&u));
            vsip_uri_free(&c);
        }
        // Runs after a refused parse as well, so the parser must leave a half-filled URI in a
        // state that can be freed.
        vsip_uri_free(&u);
    }
}

TEST_F(Headers, UriParametersAndHeaders)
{
    vsip_uri_t u;
    vsip_uri_init(&u);
    ASSERT_EQ(vsip_uri_parse(&u, "sip:h;a=1;;b=2"), 0); // empty name stops there
    ASSERT_EQ(vsip_list_size(&u.url_params), 1);
    vsip_uri_free(&u);
    vsip_uri_init(&u);
    ASSERT_EQ(vsip_uri_parse(&u, "sip:h;a=1; ;b=2"), 0); // so does a blank one
    ASSERT_EQ(vsip_list_size(&u.url_params), 1);
    vsip_uri_free(&u);

    vsip_uri_init(&u);
    ASSERT_EQ(vsip_uri_parse(&u, "sip:h;a=%62;c=%63"), 0); // the last one unescaped too
    vsip_uri_param_t *p;
    // The lookup ignores case, so "C" finds "c". The two below show that it compares whole names:
    // an empty name finds nothing, and "cc" isn't satisfied by "c".
    ASSERT_EQ(vsip_uri_param_get_byname(&u.url_params, "C", &p), 0);
    EXPECT_STREQ(p->gvalue, "c");
    EXPECT_EQ(vsip_uri_param_get_byname(&u.url_params, "", &p), -1);
    EXPECT_EQ(vsip_uri_param_get_byname(&u.url_params, "cc", &p), -1);
    vsip_uri_free(&u);

    vsip_uri_init(&u);
    ASSERT_EQ(vsip_uri_parse(&u, "sip:h?a=1&b=2"), 0);
    EXPECT_EQ(vsip_list_size(&u.url_headers), 2);
    vsip_uri_free(&u);
    vsip_uri_init(&u);
    // The text passed in starts at the "?". A header needs both a name and a value, so "a=" and
    // "novalue" are errors, while the URI parameter list above just stops at an empty name.
    EXPECT_EQ(vsip_uri_parse_headers(&u, "?a=&b=1"), -1);
    EXPECT_EQ(vsip_uri_parse_headers(&u, "?novalue"), -1);
    vsip_uri_free(&u);

    // The field holds the unescaped user: 63 escaped bytes read back whole.
    std::string user;
    for (int i = 0; i < 63; ++i)
        user += "%A6";
    vsip_uri_init(&u);
    ASSERT_EQ(vsip_uri_parse(&u, ("sip:" + user + "@h").c_str()), 0);
    EXPECT_EQ(std::strlen(u.username), 63u);
    EXPECT_EQ(uri_print(&u), "sip:" + user + "@h");
    vsip_uri_free(&u);
    // One byte more than a field holds is refused, never cut into another
    // address ("sip:bob@hhh...h.example.com" is not "sip:bob@hhh...h").
    const std::string h63(63, 'h'), u63(63, 'u');
    // The limits are 63 bytes for host and user, 31 for the password and 127 for a tel number. For
    // the bracketed hosts, 59 + 4 characters of ":1:2" make 63 and fit, while 60 + 4 make 64 and
    // fail. Escapes count once unescaped, so 64 times %A6 is one byte too many.
    struct Case {
        std::string uri;
        int rc;
    } cases[] = {
        {"sip:bob@" + h63, 0},
        {"sip:bob@" + h63 + ".example.com", -1},
        {"sip:bob@[" + std::string(60, 'a') + ":1:2]:5060", -1},
        {"sip:bob@[" + std::string(59, 'a') + ":1:2]:5060", 0},
        {"sip:" + u63 + "@h", 0},
        {"sip:" + u63 + "u@h", -1},
        {"sip:" + user + "%A6@h", -1},
        {"sip:bob:" + std::string(31, 'p') + "@h", 0},
        {"sip:bob:" + std::string(32, 'p') + "@h", -1},
        {"tel:" + std::string(127, '1'), 0},
        {"tel:" + std::string(128, '1'), -1},
    };
    for (const Case &c : cases) {
        vsip_uri_init(&u);
        EXPECT_EQ(vsip_uri_parse(&u, c.uri.c_str()), c.rc) << c.uri;
        vsip_uri_free(&u);
    }

    // The text is changed in place, so it has to be a writable array and not a literal. "%4g" has
    // one hex digit and "%zz" none, so both stay as they are, while "%41" shrinks to "A".
    char s[] = "a%4g%zz%41";
    __vsip_uri_unescape(s);
    EXPECT_STREQ(s, "a%4g%zzA"); // only "%" HEX HEX is an escape
}

TEST_F(Headers, UriPrintGrowsWithEscapes)
{
    vsip_uri_t u;
    vsip_uri_init(&u);
    vsip_set(u.username, std::string(63, ' ').c_str());
    vsip_set(u.host, "h");
    // A quote character prints as three, so 195 of them need 585 characters per parameter, far
    // more than the stored length suggests.
    for (int i = 0; i < 40; ++i)
        vsip_uri_param_add(&u.url_params, "p", std::string(195, '"').c_str());
    std::string out = uri_print(&u);
    // The parts are "sip:" with 4, the user with 189, "@", "h", and 40 parameters of 3 + 585 each,
    // 23715 in total. The scheme is printed although this test doesn't set one.
    EXPECT_EQ(out.size(), 4 + 63 * 3 + 1 + 1 + 40 * (1 + 1 + 1 + 195 * 3));
    char small[64];
    EXPECT_EQ(vsip_uri_to_str(&u, small, sizeof small), -1); // refused, never cut
    vsip_uri_free(&u);
}

TEST_F(Headers, NameAddressTable)
{
    struct row {
        const char *in;
        int rc;
        const char *display = "", *host = "";
        const char *tag = nullptr;     // header parameter "tag", or nullptr
        const char *printed = nullptr; // nullptr: the input itself
    } rows[] = {
        {"\"Alice\" <sip:alice@a.com>;tag=88", 0, "\"Alice\"", "a.com", "88",
         "\"Alice\" <sip:alice@a.com>;tag=88"},
        {"Bob <sip:bob@b.com>", 0, "Bob", "b.com", nullptr, nullptr},
        {"<sip:c@c.com;transport=tcp>;expires=30", 0, "", "c.com", nullptr, nullptr},
        {"sip:d@d.com;tag=9", 0, "", "d.com", "9", "<sip:d@d.com>;tag=9"},
        {"\"a \\\" b\" <sip:e@e.com>", 0, "\"a \\\" b\"", "e.com", nullptr, nullptr},
        {"\"x, y\" <sip:f@f.com>", 0, "\"x, y\"", "f.com", nullptr, nullptr},
        {"<sip:g@g.com", -1},
        {"\"open <sip:h@h.com>", -1},
        {"<sip:>", -1},
        {"<sip:i@i.com>;=x", -1},
        {"sip:", -1},
        {"sip:j", 0, "", "j", nullptr, "<sip:j>"}, // addr-spec of 5 characters
    };
    for (auto &r : rows) {
        vsip_from_t f;
        vsip_from_init(&f);
        int rc = vsip_from_parse(&f, r.in);
        EXPECT_EQ(rc, r.rc) << r.in;
        if (rc == 0 && r.rc == 0) {
            EXPECT_STREQ(f.displayname, r.display) << r.in;
            EXPECT_STREQ(f.url.host, r.host) << r.in;
            // The result of the lookup isn't checked, so the pointer starts at nullptr and tells
            // by itself whether a tag was found.
            vsip_uri_param_t *t = nullptr;
            vsip_uri_param_get_byname(&f.gen_params, "tag", &t);
            if (r.tag)
                EXPECT_STREQ(t ? t->gvalue : "<none>", r.tag) << r.in;
            else
                EXPECT_EQ(t, nullptr) << r.in;
            char out[512];
            ASSERT_EQ(vsip_from_to_str(&f, out, sizeof out), 0);
            EXPECT_STREQ(out, r.printed ? r.printed : r.in);
            vsip_from_t c;
            ASSERT_EQ(vsip_from_clone(&f, &c), 0);
            char out2[512];
            ASSERT_EQ(vsip_from_to_str(&c, out2, sizeof out2), 0);
            EXPECT_STREQ(out, out2);
            // The release function for To is used on From values as well, here and in the tests
            // below.
            vsip_to_free(&c);
        }
        vsip_to_free(&f);
    }
}

TEST_F(Headers, DisplayNameLimits)
{
    // The quotes count towards the 63 characters. With 61 inside, the name fits exactly; with 62
    // or more it is cut to the opening quote, 61 characters and the closing quote, so it stays a
    // complete quoted string.
    for (size_t inner : {61u, 62u, 63u, 120u}) {
        std::string name = "\"" + std::string(inner, 'n') + "\"";
        vsip_from_t f;
        vsip_from_init(&f);
        ASSERT_EQ(vsip_from_parse(&f, (name + " <sip:a@b.com>").c_str()), 0);
        size_t len = std::strlen(f.displayname);
        EXPECT_EQ(len, std::min<size_t>(inner + 2, 63)) << inner;
        EXPECT_EQ(f.displayname[len - 1], '"') << "closing quote kept at " << inner;
        vsip_to_free(&f);
    }
    // A cut right after a backslash must not escape the kept quote.
    std::string bs = "\"" + std::string(60, 'n') + "\\\\\\\\xx\"";
    // The name is a quote, 60 letters, four backslashes, "xx" and a quote, 68 characters. A plain
    // cut to 62 would end in a single backslash, and the closing quote put after it would read as
    // escaped, leaving the string open.
    vsip_from_t f;
    vsip_from_init(&f);
    ASSERT_EQ(vsip_from_parse(&f, (bs + " <sip:a@b.com>").c_str()), 0);
    // The search starts after the opening quote and must stop at the last character. Stopping
    // anywhere else, or finding nothing, would mean the kept quote doesn't close the name.
    EXPECT_EQ(__vsip_quote_find(f.displayname + 1), f.displayname + std::strlen(f.displayname) - 1);
    vsip_to_free(&f);
}

TEST_F(Headers, ContactStarAndRoutes)
{
    vsip_message_t *m = new_message();
    ASSERT_EQ(vsip_message_set_contact(m, "*"), 0);
    vsip_contact_t *c;
    ASSERT_EQ(vsip_message_get_contact(m, 0, &c), 0);
    char out[64];
    ASSERT_EQ(vsip_contact_to_str(c, out, sizeof out), 0);
    EXPECT_STREQ(out, "*");
    // The single contact is at index 0. An index past the end returns -1 and also clears the
    // pointer, so the contact fetched before isn't used by accident.
    EXPECT_EQ(vsip_message_get_contact(m, 1, &c), -1);
    EXPECT_EQ(c, nullptr);

    ASSERT_EQ(vsip_message_set_route(m, "<sip:p1.example.com;lr>"), 0);
    vsip_route_t *r;
    ASSERT_EQ(vsip_message_get_route(m, 0, &r), 0);
    // The header is edited in place through the pointer the message gave out. The message still
    // owns it, so vsip_message_free is the one release.
    r->url.scheme[0] = '\0';
    EXPECT_EQ(vsip_route_to_str(r, out, sizeof out), -1); // a route needs its scheme
    EXPECT_EQ(vsip_from_to_str(r, out, sizeof out), 0);
    vsip_message_free(m);
}

TEST_F(Headers, FromCompareAndTagMatch)
{
    // Hands back the parsed header by value with its lists, which the row loop releases after both
    // comparisons.
    auto mk = [](const char *v) {
        vsip_from_t f;
        vsip_from_init(&f);
        EXPECT_EQ(vsip_from_parse(&f, v), 0) << v;
        return f;
    };
    // The two checks differ when one side lacks a tag: compare accepts it, tag_match doesn't. With
    // no tag on either side tag_match gives 0 even for different URIs, so it can't stand in for
    // compare. A user counts when both sides have one, which is why "hh" equals "v@hh".
    struct row {
        const char *a, *b;
        int compare, tag_match;
    } rows[] = {
        {"<sip:u@h>;tag=1", "<sip:u@h>;tag=1", 0, 0},
        {"<sip:u@h>;tag=1", "<sip:u@h>", 0, -1},
        {"<sip:u@h>;tag=1", "<sip:u@h>;tag=2", -1, -1},
        {"<sip:u@h>", "<sip:u@H>", -1, 0}, // hosts compare case-sensitively
        {"<sip:u@h>", "<sip:v@h>", -1, 0},
        {"<sip:hh>", "<sip:v@hh>", 0, 0},
        {"<tel:123>", "<tel:123>", 0, 0},
        {"<tel:123>", "<tel:124>", -1, 0},
    };
    for (auto &r : rows) {
        vsip_from_t a = mk(r.a), b = mk(r.b);
        EXPECT_EQ(vsip_from_compare(&a, &b), r.compare) << r.a << " | " << r.b;
        EXPECT_EQ(vsip_from_tag_match(&a, &b), r.tag_match) << r.a << " | " << r.b;
        vsip_to_free(&a);
        vsip_to_free(&b);
    }
}

TEST_F(Headers, ViaTable)
{
    // An IPv6 host is stored without its brackets and gets them back when printed. Blanks after
    // the last slash are skipped and don't come back. A missing host, an empty version, an empty
    // port, an unclosed bracket or comment and a parameter without a name are refused.
    struct row {
        const char *in;
        int rc;
        const char *version = "", *protocol = "", *host = "", *port = "", *comment = "";
        const char *printed = nullptr;
    } rows[] = {
        {"SIP/2.0/UDP h.example.com:5060;branch=z9hG4bK1;rport", 0, "2.0", "UDP", "h.example.com", "5060", "",
         nullptr},
        {"SIP/2.0/TCP [2001:db8::9]:5070;received=192.0.2.1", 0, "2.0", "TCP", "2001:db8::9", "5070", "",
         nullptr},
        {"SIP/2.0/ UDP h", 0, "2.0", "UDP", "h", "", "", "SIP/2.0/UDP h"},
        {"SIP/2.0/UDP h:506012 (a comment)", 0, "2.0", "UDP", "h", "50601", "a comment",
         "SIP/2.0/UDP h:50601 (a comment)"},
        {"SIP/2.0/UDP", -1},
        {"SIP//UDP h", -1},
        {"SIP/2.0/UDP h:", -1},
        {"SIP/2.0/UDP [::1:5060", -1},
        {"SIP/2.0/UDP h (x", -1},
        {"SIP/2.0/UDP h;=1", -1},
    };
    for (auto &r : rows) {
        vsip_via_t v;
        vsip_via_init(&v);
        int rc = vsip_via_parse(&v, r.in);
        EXPECT_EQ(rc, r.rc) << r.in;
        if (rc == 0 && r.rc == 0) {
            EXPECT_STREQ(v.version, r.version);
            EXPECT_STREQ(v.protocol, r.protocol);
            EXPECT_STREQ(v.host, r.host);
            EXPECT_STREQ(v.port, r.port);
            EXPECT_STREQ(v.comment, r.comment);
            char out[256];
            ASSERT_EQ(vsip_via_to_str(&v, out, sizeof out), 0);
            EXPECT_STREQ(out, r.printed ? r.printed : r.in);
            vsip_via_t c;
            ASSERT_EQ(vsip_via_clone(&v, &c), 0);
            EXPECT_EQ(vsip_via_match(&v, &c), 0);
            // Adding a parameter to the clone alone must break the match. That shows that matching
            // covers the parameters and that the clone has a list of its own, since a shared list
            // would change both sides alike.
            vsip_uri_param_add(&c.via_params, "received", "x");
            EXPECT_EQ(vsip_via_match(&v, &c), -1);
            vsip_tr_via_free(&c);
        }
        vsip_tr_via_free(&v);
    }
    vsip_via_t v;
    vsip_via_init(&v);
    // A host over the field is refused, never cut: 63 characters fit.
    ASSERT_EQ(vsip_via_parse(&v, ("SIP/2.0/UDP " + std::string(63, 'h')).c_str()), 0);
    EXPECT_EQ(std::strlen(v.host), 63u);
    vsip_tr_via_free(&v);
    // The bracketed host has 64 characters inside the brackets, so it is over the limit whether or
    // not the brackets count.
    for (const std::string &host : {std::string(64, 'h'), "[" + std::string(64, 'a') + "]"}) {
        vsip_via_init(&v);
        EXPECT_EQ(vsip_via_parse(&v, ("SIP/2.0/UDP " + host + ":5060").c_str()), -1) << host;
        vsip_tr_via_free(&v);
    }
}

TEST_F(Headers, ViaMatchHandlesLongParameters)
{
    // Printed forms far beyond 256 bytes still compare whole.
    vsip_via_t a, b;
    vsip_via_init(&a);
    vsip_via_init(&b);
    // The header text comes to 13 + 5 * 154 = 783 characters, and the two differ in the very last
    // one. A comparison through a shorter buffer would call them equal.
    std::string v = "SIP/2.0/UDP h";
    for (int i = 0; i < 5; ++i)
        v += ";p" + std::to_string(i) + "=" + std::string(150, 'x');
    ASSERT_EQ(vsip_via_parse(&a, v.c_str()), 0);
    v.back() = 'y';
    ASSERT_EQ(vsip_via_parse(&b, v.c_str()), 0);
    EXPECT_EQ(vsip_via_match(&a, &b), -1);
    EXPECT_EQ(vsip_via_match(&a, &a), 0);
    vsip_tr_via_free(&a);
    vsip_tr_via_free(&b);
}

TEST_F(Headers, CallIdAndCseq)
{
    // "abc@" stores "@" as its host, which keeps it apart from "abc" with an empty host. Without
    // that mark both would print as "abc", and the peer would get back a different Call-ID. An
    // empty part before the "@" is refused.
    struct row {
        const char *in;
        int rc;
        const char *number = "", *host = "", *printed = "";
    } ids[] = {
        {"abc@host", 0, "abc", "host", "abc@host"},
        {"abc@", 0, "abc", "@", "abc@"},
        {"abc", 0, "abc", "", "abc"},
        {"@host", -1},
    };
    for (auto &r : ids) {
        vsip_call_id_t c;
        vsip_call_id_init(&c);
        EXPECT_EQ(vsip_call_id_parse(&c, r.in), r.rc) << r.in;
        if (r.rc == 0) {
            EXPECT_STREQ(c.number, r.number);
            EXPECT_STREQ(c.host, r.host);
            char out[300];
            ASSERT_EQ(vsip_call_id_to_str(&c, out, sizeof out), 0);
            EXPECT_STREQ(out, r.printed);
        }
    }
    // The halves are echoed: 127 characters fit, 128 are refused, not cut.
    for (size_t n : {127u, 128u}) {
        vsip_call_id_t c;
        vsip_call_id_init(&c);
        std::string v = std::string(n, 'a') + "@" + std::string(n, 'b');
        EXPECT_EQ(vsip_call_id_parse(&c, v.c_str()), n == 127 ? 0 : -1) << n;
    }
    // The host takes part in the comparison even when one side lacks it: "x" matches "x" but not
    // "x@h", in either order.
    const struct {
        const char *a, *b;
        int want;
    } matches[] = {
        {"x@h", "x@h", 0}, {"x", "x", 0},        {"x@h", "x", -1},
        {"x", "x@h", -1},  {"x@h1", "x@h2", -1}, {"x@h", "y@h", -1},
    };
    for (const auto &r : matches) {
        vsip_call_id_t a, b;
        vsip_call_id_init(&a);
        vsip_call_id_init(&b);
        ASSERT_EQ(vsip_call_id_parse(&a, r.a), 0);
        ASSERT_EQ(vsip_call_id_parse(&b, r.b), 0);
        EXPECT_EQ(vsip_call_id_match(&a, &b), r.want) << r.a << " " << r.b;
    }

    auto cs = [](const char *v) {
        vsip_cseq_t c;
        vsip_cseq_init(&c);
        EXPECT_EQ(vsip_cseq_parse(&c, v), 0) << v;
        return c;
    };
    // An ACK carries the number of the INVITE it acknowledges, so 1 ACK and 1 INVITE match in both
    // directions. A BYE has no such tie and needs the same method, and a different number breaks
    // the match even for the same method.
    vsip_cseq_t inv = cs("1 INVITE"), ack = cs("1 ACK"), bye = cs("1 BYE"), inv2 = cs("2 INVITE");
    EXPECT_EQ(vsip_cseq_match(&inv, &ack), 0);
    EXPECT_EQ(vsip_cseq_match(&ack, &inv), 0);
    EXPECT_EQ(vsip_cseq_match(&bye, &inv), -1);
    EXPECT_EQ(vsip_cseq_match(&inv2, &inv), -1);
    EXPECT_EQ(vsip_cseq_match(&bye, &bye), 0);
    vsip_cseq_t bad;
    vsip_cseq_init(&bad);
    EXPECT_EQ(vsip_cseq_parse(&bad, "1"), -1);
    // The blank alone isn't enough: a CSeq needs a method after it.
    EXPECT_EQ(vsip_cseq_parse(&bad, "1 "), -1);
    std::string longnum(40, '9');
    vsip_cseq_init(&bad);
    EXPECT_EQ(vsip_cseq_parse(&bad, (longnum + " INVITE").c_str()), -1) << "refused, not cut";
}

// Call-ID, CSeq and To are refused when already set, while From takes a new value. Code that
// rewrites one of the first three can't simply set it again.
TEST_F(Headers, MessageLevelSingletons)
{
    vsip_message_t *m = new_message();
    EXPECT_EQ(vsip_message_set_call_id(m, "a@b"), 0);
    EXPECT_EQ(vsip_message_set_call_id(m, "c@d"), -1);
    EXPECT_EQ(vsip_message_set_cseq(m, "1 INVITE"), 0);
    EXPECT_EQ(vsip_message_set_cseq(m, "2 INVITE"), -1);
    EXPECT_EQ(vsip_message_set_to(m, "<sip:a@b>"), 0);
    EXPECT_EQ(vsip_message_set_to(m, "<sip:c@d>"), -1);
    // The first From fills the display name, password, port and a URI parameter, which the second
    // lacks, so leftovers of the first would show in the checks below.
    EXPECT_EQ(vsip_message_set_from(m, "\"A\" <sip:a:pw@b:5;lr>;tag=1"), 0);
    EXPECT_EQ(vsip_message_set_from(m, "<sip:c@d>;tag=2"), 0); // replaces, nothing of the first kept
    EXPECT_STREQ(m->from.url.host, "d");
    EXPECT_EQ(vsip_list_size(&m->from.gen_params), 1);
    EXPECT_STREQ(m->from.displayname, "");
    EXPECT_STREQ(m->from.url.username, "c");
    EXPECT_STREQ(m->from.url.password, "");
    EXPECT_STREQ(m->from.url.port, "");
    EXPECT_EQ(vsip_list_size(&m->from.url.url_params), 0);
    EXPECT_EQ(vsip_message_set_from(m, ""), 0);
    EXPECT_EQ(vsip_message_set_via(m, "garbage"), -1);
    // A Via that doesn't parse must not leave a half-filled entry in the list.
    EXPECT_EQ(vsip_list_size(&m->vias), 0);
    EXPECT_EQ(vsip_message_get__property(m), VSIP_MSG_CHANGED);
    vsip_message_free(m);
}

TEST_F(Headers, GenericHeader)
{
    vsip_message_t *m = new_message();
    // The blanks around the name are removed, or the lookups below would miss it. The value is
    // longer than the field and is cut to 195 characters, unlike the address fields, which refuse
    // what doesn't fit.
    ASSERT_EQ(vsip_message_set_header(m, " zeta ", std::string(200, 'v').c_str()), 0);
    ASSERT_EQ(vsip_message_set_header(m, "alpha", ""), 0);
    // The top header goes in front of the earlier ones, so the positions are Top 0, zeta 1 and
    // alpha 2. The indexes below rely on this order.
    ASSERT_EQ(vsip_message_set_topheader(m, "Top", "1"), 0);
    EXPECT_EQ(vsip_message_set_header(m, nullptr, "x"), -1);
    vsip_header_t *h;
    // A hit returns the position of the header, here 1, and not 0 for success, so callers must
    // test for a negative result.
    ASSERT_EQ(vsip_message_header_get_byname(m, "ZETA", 0, &h), 1);
    EXPECT_EQ(std::strlen(h->hvalue), 195u);
    // By value: the first of that name at the index or after it, any case.
    EXPECT_STREQ(vsip_message_header_value(m, "top"), "1");
    // This compares addresses, not text: the value returned is the header's own storage and lasts
    // no longer than the header.
    EXPECT_EQ(vsip_message_header_value(m, "Zeta", 1), h->hvalue);
    EXPECT_EQ(vsip_message_header_value(m, "zeta", 2), nullptr);
    // A header with an empty value gives "", while a missing one gives nullptr, so callers can
    // tell the two apart.
    EXPECT_STREQ(vsip_message_header_value(m, "ALPHA", 1), "");
    EXPECT_EQ(vsip_message_header_value(m, "beta"), nullptr);
    EXPECT_EQ(vsip_message_header_value(nullptr, "zeta"), nullptr);
    char out[300];
    ASSERT_EQ(vsip_header_to_str(h, out, sizeof out), 0);
    // The name was set in lower case and is printed with a capital first letter. The blank after
    // the colon is written even for an empty value, as "Alpha: " below shows.
    EXPECT_EQ(std::string(out), "Zeta: " + std::string(195, 'v'));
    // The search starts at the given position, and zeta is at 1, so starting from 2 finds nothing.
    EXPECT_EQ(vsip_message_header_get_byname(m, "zeta", 2, &h), -1);
    ASSERT_EQ(vsip_message_get_header(m, 2, &h), 0);
    ASSERT_EQ(vsip_header_to_str(h, out, sizeof out), 0);
    EXPECT_STREQ(out, "Alpha: ");
    vsip_message_free(m);
}

} // namespace
