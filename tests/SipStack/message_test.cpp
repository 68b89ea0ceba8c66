// Message parser, printer, bodies and clone.
#include "sip_fixture.h"

#include <functional>

namespace
{

using Message = SipTest;

// Turns each bare LF into CR LF. An LF that already has its CR would come out as CR CR LF, so text
// such as kSdp is appended after the call, not passed through it.
std::string crlf(std::string s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Already in wire form with CR LF. Its size is used for the expected Content-Length, so the text
// can change without touching the tests that use it.
const std::string kSdp = "v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                         "m=audio 4000 RTP/AVP 0\r\n";

// The length and the empty line are added outside crlf() because they already carry CR LF. kSdp
// must stay defined above this: both are built at start-up, in the order they stand in the file.
const std::string kInvite = crlf("INVITE sip:bob@biloxi.example.com SIP/2.0\n"
                                 "Via: SIP/2.0/UDP pc33.example.com;branch=z9hG4bK776\n"
                                 "Max-Forwards: 70\n"
                                 "To: Bob <sip:bob@biloxi.example.com>\n"
                                 "From: Alice <sip:alice@atlanta.example.com>;tag=1928\n"
                                 "Call-ID: a84b4c76e66710\n"
                                 "CSeq: 314159 INVITE\n"
                                 "Contact: <sip:alice@pc33.example.com>\n"
                                 "Content-Type: application/sdp\n"
                                 "Content-Length: ") +
                            std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;

// Prints through the library and copies by length rather than up to a NUL, so body bytes survive
// whole. The library's buffer belongs to the caller and goes back through vsip_free. A failed
// print gives a marker string that the tests compare against.
std::string printed(vsip_message_t *m)
{
    char *t = nullptr;
    size_t n = 0;
    if (vsip_message_to_str(m, &t, &n) != 0)
        return "<print failed>";
    std::string s(t, n);
    vsip_free(t);
    return s;
}

// Hand-written messages of the kinds RFC 4475 describes, with what the
// parser must do with each under this stack's rules.
struct torture {
    // Not owned: the pointer must outlive torture_rows(). Literals do, and so does the static
    // string one of the loops below uses.
    const char *name;
    std::string text;
    // True when parse must return a message, false when it must return null.
    bool accept;
    // Runs on accepted messages, before the print-and-reparse step. Left null, the row tests
    // acceptance and the round trip alone.
    std::function<void(vsip_message_t *)> check = nullptr;
};

// Builds the table that TortureTable walks. Rows that need mixed or unusual line ends spell them
// out; the others go through crlf().
std::vector<torture> torture_rows()
{
    std::vector<torture> t;
    t.push_back({"basic invite", kInvite, true, [](vsip_message_t *m) {
                     EXPECT_STREQ(m->sip_method, "INVITE");
                     EXPECT_EQ(vsip_list_size(&m->bodies), 1);
                 }});
    // Blanks and tabs may stand before the colon, around the semicolon and in folded lines. Known
    // fields drop them, while a generic value keeps the blanks that the fold leaves.
    t.push_back({"wide whitespace and folding",
                 crlf("OPTIONS sip:carol@chicago.com SIP/2.0\n"
                      "Via     :    SIP/2.0/UDP h.example.com ;branch=z9hG4bK1\n"
                      "To:\n  <sip:carol@chicago.com>\n"
                      "From  :  <sip:a@b.com>\t;\ttag=x\n"
                      "Call-ID:\t\tws@h\n"
                      "CSeq:\n\t 8   OPTIONS\n"
                      "Subject: first,\n  second\n"
                      "\n"),
                 true, [](vsip_message_t *m) {
                     EXPECT_STREQ(m->to.url.host, "chicago.com");
                     EXPECT_STREQ(m->cseq.method, "OPTIONS");
                     vsip_header_t *h;
                     ASSERT_GE(vsip_message_header_get_byname(m, "subject", 0, &h), 0);
                     EXPECT_STREQ(h->hvalue, "first,    second"); // CR LF and two blanks
                 }});
    // The letters v, f, t, i, m and e must land in the same fields as the long names. K and S have
    // no field of their own, so they are looked up under the letter itself among the generic
    // headers.
    t.push_back({"compact forms, upper case too",
                 crlf("OPTIONS sip:x@h SIP/2.0\nv: SIP/2.0/TCP h\nF: <sip:a@b>;tag=1\nT: <sip:c@d>\ni: c1\n"
                      "M: <sip:e@f>\nL: 0\nE: gzip\nK: 100rel\nS: subj\nCSeq: 1 OPTIONS\n\n"),
                 true, [](vsip_message_t *m) {
                     EXPECT_EQ(vsip_list_size(&m->vias), 1);
                     EXPECT_STREQ(m->from.url.host, "b");
                     EXPECT_STREQ(m->call_id.number, "c1");
                     EXPECT_EQ(vsip_list_size(&m->contacts), 1);
                     EXPECT_EQ(vsip_list_size(&m->content_encodings), 1);
                     vsip_header_t *h;
                     EXPECT_GE(vsip_message_header_get_byname(m, "k", 0, &h), 0);
                     EXPECT_GE(vsip_message_header_get_byname(m, "s", 0, &h), 0);
                 }});
    // The URI is split before escapes are decoded: %40 becomes '@' inside the user name and does
    // not end it, and %3A becomes ':' without starting a password. The round trip then needs the
    // printer to escape them again.
    t.push_back({"escapes in request-URI and user part",
                 crlf("INVITE sip:sips%3Auser%40example.com@example.net;param=%41 SIP/2.0\nCall-ID: e@h\n"
                      "CSeq: 1 INVITE\n\n"),
                 true, [](vsip_message_t *m) {
                     EXPECT_STREQ(m->req_uri.username, "sips:user@example.com");
                     vsip_uri_param_t *p;
                     ASSERT_EQ(vsip_uri_param_get_byname(&m->req_uri.url_params, "param", &p), 0);
                     EXPECT_STREQ(p->gvalue, "A");
                 }});
    // A scheme the parser has no fields for is accepted, and the text after "urn:" is kept as one
    // string.
    t.push_back({"unknown method and scheme",
                 crlf("NEWMETHOD urn:service:sos SIP/2.0\nCall-ID: u@h\nCSeq: 9 NEWMETHOD\n\n"), true,
                 [](vsip_message_t *m) {
                     EXPECT_STREQ(m->sip_method, "NEWMETHOD");
                     EXPECT_STREQ(m->req_uri.string, "service:sos");
                 }});
    t.push_back({"LF line ends", "OPTIONS sip:h SIP/2.0\nCall-ID: lf\nCSeq: 1 OPTIONS\n\n", true});
    t.push_back({"CR line ends", "OPTIONS sip:h SIP/2.0\rCall-ID: cr\rCSeq: 1 OPTIONS\r\r", true});
    // A generic name keeps 31 characters and a value 195; the rest is dropped and the message is
    // still accepted. Accept-like headers below behave differently: there an element that is too
    // long refuses the message.
    t.push_back(
        {"long values are cut to their fields",
         crlf("OPTIONS sip:h SIP/2.0\n" + std::string(70, 'N') + ": " + std::string(2000, 'v') + "\n\n"),
         true, [](vsip_message_t *m) {
             vsip_header_t *h;
             ASSERT_EQ(vsip_message_get_header(m, 0, &h), 0);
             EXPECT_EQ(std::strlen(h->hname), 31u);
             EXPECT_EQ(std::strlen(h->hvalue), 195u);
         }});
    // Lookup returns the index in the whole generic list. X-A fills 0 and 1, X-B takes just 2, and
    // X-C takes 3 and 4. So a single character right after a comma makes no header of its own,
    // while the same character after a comma and a blank does.
    t.push_back({"split generic header and single-character tail",
                 crlf("OPTIONS sip:h SIP/2.0\nX-A: one,two\nX-B: one,t\nX-C: one, t\n\n"), true,
                 [](vsip_message_t *m) {
                     vsip_header_t *h;
                     EXPECT_EQ(vsip_message_header_get_byname(m, "x-a", 1, &h), 1);
                     EXPECT_STREQ(h->hvalue, "two");
                     EXPECT_EQ(vsip_message_header_get_byname(m, "x-b", 3, &h), -1);
                     EXPECT_EQ(vsip_message_header_get_byname(m, "x-c", 4, &h), 4);
                     EXPECT_STREQ(h->hvalue, "t");
                 }});
    // The element between the commas is a lone blank and yields nothing, leaving "a" and "bb".
    t.push_back({"blank element skipped", crlf("OPTIONS sip:h SIP/2.0\nX-D: a, ,bb\n\n"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->headers), 2); }});
    // The comma inside the quotes belongs to the display name, so this is two contacts and not
    // three.
    t.push_back({"quoted comma in contact",
                 crlf("OPTIONS sip:h SIP/2.0\nContact: \"a, b\" <sip:a@b>, <sip:c@d>\n\n"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->contacts), 2); }});
    // A message that stops after its last header line is accepted without a body;
    // TracesOfTheParser checks the trace this leaves.
    t.push_back({"no empty line at the end", crlf("OPTIONS sip:h SIP/2.0\nCall-ID: n\n"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->bodies), 0); }});
    t.push_back({"wrong version only traced", crlf("OPTIONS sip:h SIP/7.0\n\n"), true});
    // A message without Content-Length gets the value "0" from the parser, so the field can be
    // read after a successful parse.
    t.push_back({"response", crlf("SIP/2.0 180 Ringing\nCall-ID: r\nCSeq: 1 INVITE\n\n"), true,
                 [](vsip_message_t *m) {
                     EXPECT_EQ(m->status_code, 180);
                     EXPECT_STREQ(m->reason_phrase, "Ringing");
                     EXPECT_STREQ(m->content_length.value, "0");
                 }});
    // For SDP the missing length is filled in from the bytes that follow the empty line. Plain
    // text in the same position is refused, as a row further down shows.
    t.push_back({"sdp without content-length",
                 crlf("INVITE sip:h SIP/2.0\nContent-Type: application/sdp\n\n") + kSdp, true,
                 [](vsip_message_t *m) {
                     EXPECT_EQ(std::to_string(kSdp.size()), m->content_length.value);
                     vsip_body_t *b;
                     ASSERT_EQ(vsip_message_get_body(m, 0, &b), 0);
                     EXPECT_EQ(b->length, kSdp.size());
                 }});
    t.push_back({"bytes without content-type are ignored", crlf("OPTIONS sip:h SIP/2.0\n\nhello"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->bodies), 0); }});
    // The stated length wins over what was received: 0 means no body object at all, even with a
    // Content-Type and five more bytes.
    t.push_back({"content-length 0 with trailing bytes means no body",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: 0\n\nextra"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->bodies), 0); }});
    t.push_back({"bytes past content-length are ignored",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: 2\n\nhello"), true,
                 [](vsip_message_t *m) {
                     vsip_body_t *b;
                     ASSERT_EQ(vsip_message_get_body(m, 0, &b), 0);
                     EXPECT_EQ(std::string(b->body, b->length), "he");
                 }});
    // The boundary is used without its quotes. The first part's Content-Type goes to its own
    // field, so the part's header list holds X-Part alone, and the CR LF before a delimiter is not
    // part of the text.
    t.push_back(
        {"multipart with quoted boundary",
         crlf("MESSAGE sip:h SIP/2.0\nMime-Version: 1.0\nContent-Type: multipart/mixed;boundary=\"zz\"\n\n"
              "--zz\nContent-Type: text/plain\nX-Part: 1\n\nfirst\n--zz\nContent-Type: "
              "application/sdp\n\nsecond\n--zz--\n"),
         true, [](vsip_message_t *m) {
             ASSERT_EQ(vsip_list_size(&m->bodies), 2);
             vsip_body_t *b;
             vsip_message_get_body(m, 0, &b);
             EXPECT_EQ(std::string(b->body, b->length), "first");
             EXPECT_STREQ(b->content_type.subtype, "plain");
             EXPECT_EQ(vsip_list_size(&b->headers), 1);
             vsip_message_get_body(m, 1, &b);
             EXPECT_EQ(std::string(b->body, b->length), "second");
         }});
    // Values are kept whole or the message is refused, never rewritten.
    t.push_back({"IPv6 host in brackets",
                 crlf("OPTIONS sip:u@[2001:db8::1]:5070 SIP/2.0\nFrom: <sip:a@[2001:db8::2]>;tag=1\n\n"),
                 true, [](vsip_message_t *m) {
                     EXPECT_STREQ(m->req_uri.host, "2001:db8::1");
                     EXPECT_STREQ(m->req_uri.port, "5070");
                     EXPECT_STREQ(m->from.url.host, "2001:db8::2");
                 }});
    // "%ZZ" is not hex and "%4" is cut short, so neither is decoded. The printer must also leave
    // that '%' alone: the first 45 characters are the whole request line, unchanged.
    t.push_back({"malformed escape kept as it stands",
                 crlf("OPTIONS sip:alice%ZZbob@example.com SIP/2.0\nTo: <sip:a%4@h>\n\n"), true,
                 [](vsip_message_t *m) {
                     EXPECT_STREQ(m->req_uri.username, "alice%ZZbob");
                     EXPECT_STREQ(m->to.url.username, "a%4");
                     EXPECT_EQ(printed(m).substr(0, 45), "OPTIONS sip:alice%ZZbob@example.com SIP/2.0\r\n");
                 }});
    // The largest CSeq number accepted; 2147483648 is among the refused ones below.
    t.push_back({"CSeq 2^31 - 1", crlf("OPTIONS sip:h SIP/2.0\nCSeq: 2147483647 OPTIONS\n\n"), true});
    t.push_back(
        {"multipart without Mime-Version prints its boundaries",
         crlf("MESSAGE sip:h SIP/2.0\nContent-Type: multipart/mixed;boundary=zz\n\n"
              "--zz\nContent-Type: text/plain\n\nHello\n--zz\nContent-Type: text/plain\n\nWorld\n--zz--\n"),
         true, [](vsip_message_t *m) {
             ASSERT_EQ(vsip_list_size(&m->bodies), 2);
             std::string text = printed(m);
             EXPECT_NE(text.find("Hello\r\n--zz\r\n"), std::string::npos) << text;
         }});
    // X-Quote is found at index 1, which also proves that X-Odd added exactly one header, at index
    // 0, despite its three commas.
    t.push_back({"unknown header that does not split is kept whole",
                 crlf("OPTIONS sip:h SIP/2.0\nX-Odd: ;;,,;;,;\nX-Quote: a\"b, c\n\n"), true,
                 [](vsip_message_t *m) {
                     vsip_header_t *h;
                     ASSERT_EQ(vsip_message_header_get_byname(m, "x-odd", 0, &h), 0);
                     EXPECT_STREQ(h->hvalue, ";;,,;;,;");
                     ASSERT_EQ(vsip_message_header_get_byname(m, "x-quote", 0, &h), 1);
                     EXPECT_STREQ(h->hvalue, "a\"b, c");
                 }});
    // The blank after the code is what counts: "SIP/2.0 200 " is accepted and printed with that
    // blank, 14 characters with the line end, while "SIP/2.0 200" without it is refused below.
    t.push_back({"empty reason phrase", crlf("SIP/2.0 200 \nCall-ID: r\nCSeq: 1 INVITE\n\n"), true,
                 [](vsip_message_t *m) { EXPECT_EQ(printed(m).substr(0, 14), "SIP/2.0 200 \r\n"); }});
    t.push_back({"bracketed Call-Info, Alert-Info and Error-Info",
                 crlf("OPTIONS sip:h SIP/2.0\nCall-Info: <http://x/a.jpg> ;purpose=icon\nAlert-Info: "
                      "<http://x/r.wav>\n"
                      "Error-Info: <sip:e@h>\n\n"),
                 true});
    // Each address goes once into the request line and once into From, as both must follow the
    // same rules. An escaped NUL would end the stored C string early once decoded, so the message
    // is refused instead of keeping a shortened name.
    for (const char *bad : {"sip:alice@good.example.com[10.0.0.1]", "sip:x[[[a]]]y", "sip:[[a]]", "sip:[a]",
                            "sip:[::1", "sip:a:b:5060", "sip:null-%00-null@host", "sip:u:%00@h"}) {
        t.push_back({bad, crlf(std::string("OPTIONS ") + bad + " SIP/2.0\n\n"), false});
        t.push_back({bad, crlf(std::string("OPTIONS sip:h SIP/2.0\nFrom: <") + bad + ">;tag=1\n\n"), false});
    }
    // The body has five bytes, so a lenient number reader that took 5 from "5abc", "+5", "5 7" or
    // "0x5" would accept the message. Refusal shows that digits alone are allowed; "-0" checks the
    // sign even where the value would be harmless.
    for (const char *bad : {"5abc", "+5", "5 7", "0x5", "-0"})
        t.push_back({bad,
                     crlf(std::string("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: ") +
                          bad + "\n\nhello"),
                     false});
    // The empty line ends the headers whatever follows it.
    auto body_is = [](const char *want) {
        // The pointer is copied into the check, which runs after torture_rows() has returned, so
        // callers pass string literals. An ASSERT here leaves the check but not the test.
        return [want](vsip_message_t *m) {
            vsip_body_t *b = nullptr;
            ASSERT_EQ(vsip_message_get_body(m, 0, &b), 0);
            EXPECT_EQ(std::string(b->body, b->length), want);
        };
    };
    // The length of 6 counts the leading blank or tab. If unfolding looked past the empty line,
    // that first character would make the body look like a continued header.
    for (const char *body : {" hello", "\thello"})
        t.push_back({body,
                     crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: 6\n\n") + body,
                     true, body_is(body)});
    // A folded header, then LF and CR LF: unfolding stops at the empty line
    // and leaves the body's indented line as it is.
    t.push_back({"folded header and LF CR LF before the body",
                 "MESSAGE sip:h SIP/2.0\r\nSubject: a\r\n b\r\nContent-Type: text/plain\r\n"
                 "Content-Length: 5\n\r\nx\n  y",
                 true, body_is("x\n  y")});
    // The request line takes exactly one blank on each side of the URI; a second blank is not
    // skipped.
    t.push_back({"blank before the version", crlf("INVITE sip:u@h  SIP/2.0\n\n"), false});
    t.push_back({"blank inside the request-URI", crlf("INVITE sip:u@h;x lr SIP/2.0\n\n"), false});
    t.push_back({"version with more after it", crlf("OPTIONS sip:h SIP/2.0x\n\n"), false});
    t.push_back({"response version with more after it", crlf("SIP/2.00 200 OK\n\n"), false});
    // The name has 17 characters. CSeq repeats it, so the two methods agree and a mismatch cannot
    // be the reason for the refusal.
    t.push_back({"method over 15 characters",
                 crlf("SUBSCRIBEVERYLONG sip:h SIP/2.0\nCSeq: 1 SUBSCRIBEVERYLONG\n\n"), false});
    t.push_back({"CSeq method over 15 characters",
                 crlf("OPTIONS sip:h SIP/2.0\nCSeq: 1 SUBSCRIBEVERYLONG\n\n"), false});
    // The values sit on the edges of number types: 2^31, 2^32 - 1, 2^32, which would wrap to 0 in
    // 32 bits, and a 20-digit number too big even for 64 bits. The last one ends in a letter.
    for (const char *n : {"2147483648", "4294967295", "4294967296", "99999999999999999999", "1x"})
        t.push_back({n, crlf(std::string("OPTIONS sip:h SIP/2.0\nCSeq: ") + n + " OPTIONS\n\n"), false});
    t.push_back({"junk before the bracket",
                 crlf("OPTIONS sip:h SIP/2.0\nCall-Info: junk<http://x/a.jpg>;purpose=icon\n\n"), false});
    t.push_back(
        {"junk after the bracket", crlf("OPTIONS sip:h SIP/2.0\nAlert-Info: <http://x/r.wav>x\n\n"), false});
    // Accept elements print on one line: an open quote would pair with the
    // next element's.
    for (const char *bad : {"application/s\" <sip:a@h>", "a\"b/sdp", "application/sdp;x=\"y"})
        t.push_back({bad,
                     crlf(std::string("OPTIONS sip:h SIP/2.0\nAccept: ") + bad + "\nAccept: text/plain\n\n"),
                     false});
    // An element that does not fit its 63 characters is refused, not cut
    // (a cut through a quoted string would leave its quote open).
    static const std::string wide = "Accept-Language: x=\"" + std::string(70, 'a') + "\"";
    // The row keeps the pointer h as its name, so the string behind wide.c_str() has to be static;
    // a local one would be gone when the table is used. Its element is 74 characters long: three
    // for x=", 70 letters and the closing quote.
    for (const char *h : {"Accept-Language: en\"x", "Accept-Encoding: gzip;q=\"1", wide.c_str()})
        t.push_back(
            {h, crlf(std::string("OPTIONS sip:h SIP/2.0\n") + h + "\nAccept-Language: fr\n\n"), false});
    // Two entries, one per header line: the quoted comma does not split the first.
    t.push_back({"quoted parameter in Accept",
                 crlf("OPTIONS sip:h SIP/2.0\nAccept: application/sdp;x=\"p,q\"\nAccept: text/plain\n\n"),
                 true, [](vsip_message_t *m) { EXPECT_EQ(vsip_list_size(&m->accepts), 2); }});
    // With "sip:" and "@h" the address is 76 characters, so the element cannot fit and the message
    // is refused.
    t.push_back({"bracketed element over 63 characters",
                 crlf("OPTIONS sip:h SIP/2.0\nError-Info: <sip:" + std::string(70, 'e') + "@h>\n\n"), false});
    // Invalid ones.
    t.push_back({"content-length larger than the body",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: 50\n\nshort"),
                 false});
    t.push_back({"negative content-length",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: -5\n\nshort"),
                 false});
    t.push_back({"text without content-length",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\n\nhello"), false});
    t.push_back({"unbalanced quote", crlf("OPTIONS sip:h SIP/2.0\nContact: \"a, <sip:a@b>\n\n"), false});
    // An empty element refuses the message for a known list header such as Allow, while the
    // unknown X-Odd above keeps its commas as plain text.
    t.push_back({"two commas in a row", crlf("OPTIONS sip:h SIP/2.0\nAllow: INVITE,,BYE\n\n"), false});
    // Call-ID, CSeq and Content-Type have one place each in the message, so a second one is
    // refused rather than replacing the first.
    t.push_back({"second call-id", crlf("OPTIONS sip:h SIP/2.0\nCall-ID: a\nCall-ID: b\n\n"), false});
    t.push_back({"second cseq", crlf("OPTIONS sip:h SIP/2.0\nCSeq: 1 A\nCSeq: 2 A\n\n"), false});
    t.push_back({"second content-type",
                 crlf("OPTIONS sip:h SIP/2.0\nContent-Type: a/b\nContent-Type: c/d\n\n"), false});
    // Status codes run from 100 to 699, and the rows from here to "status too long" stand on
    // either side. 4294967496 is 2^32 + 200 and would turn into a good-looking 200 if it wrapped
    // in 32 bits.
    t.push_back({"status 0", crlf("SIP/2.0 000 Zero\n\n"), false});
    t.push_back({"status 700", crlf("SIP/2.0 700 Big\n\n"), false});
    t.push_back({"status with sign", crlf("SIP/2.0 -10 Neg\n\n"), false});
    t.push_back({"status too long", crlf("SIP/2.0 4294967496 Wrap\n\n"), false});
    t.push_back({"status without reason", crlf("SIP/2.0 200\n\n"), false});
    t.push_back({"request without version", crlf("OPTIONS sip:h\n\n"), false});
    t.push_back({"space first", crlf(" OPTIONS sip:h SIP/2.0\n\n"), false});
    // "sip:" and 252 letters make 256 characters, one more than allowed.
    t.push_back({"request-URI over 255 characters",
                 crlf("OPTIONS sip:" + std::string(252, 'h') + " SIP/2.0\n\n"), false});
    t.push_back({"header without colon", crlf("OPTIONS sip:h SIP/2.0\nJunk\nCall-ID: x\n\n"), false});
    t.push_back({"empty header name", crlf("OPTIONS sip:h SIP/2.0\n: x\n\n"), false});
    // One opening delimiter and no second one: the end of the part cannot be told, so the whole
    // message is refused.
    t.push_back({"multipart with one delimiter",
                 crlf("MESSAGE sip:h SIP/2.0\nContent-Type: multipart/mixed;boundary=b\n\n--b\n\nonly\n"),
                 false});
    t.push_back(
        {"part header with empty value",
         crlf("MESSAGE sip:h SIP/2.0\nContent-Type: multipart/mixed;boundary=b\n\n--b\nX-A:\n\nx\n--b--\n"),
         false});
    return t;
}

// Each row goes through parse, its own check, and then print, parse, print. Comparing the two
// prints and not the input lets the printer normalise names, order and blanks, but requires the
// result to be stable.
TEST_F(Message, TortureTable)
{
    for (auto &row : torture_rows()) {
        vsip_message_t *m = parse(row.text);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The continue
        // below serves both a correct refusal and a message wrongly refused, as neither leaves
        // anything to check or free.
        EXPECT_EQ(m != nullptr, row.accept) << row.name;
        if (!m)
            continue;
        if (row.check)
            row.check(m);
        // Whatever was accepted prints, and the print parses to the same text.
        std::string once = print(m);
        EXPECT_NE(once, "<print failed>") << row.name;
        vsip_message_t *again = parse(once);
        // ASSERT, because the next line prints this message and needs it to exist.
        ASSERT_NE(again, nullptr) << row.name << "\n" << once;
        EXPECT_EQ(print(again), once) << row.name;
        vsip_message_free(again);
        vsip_message_free(m);
    }
}

// Headers whose values hold commas of their own are never split.
TEST_F(Message, HeadersKeptWholeAtCommas)
{
    // One header per row. The text doubles as the expected output, and the second string is filled
    // in where the printer changes the case of the name or the order of the parameters.
    const struct {
        const char *line;
        const char *printed = nullptr; // when the printer writes it another way
    } rows[] = {
        {"Date: Sat, 13 Nov 2010 23:29:00 GMT"},
        {"To: Bob, Jr <sip:bob@h>"},
        {"From: Al, X <sip:a@h>;tag=1"},
        {"Call-ID: a,b@h"},
        {"CSeq: 1 INVITE,X"},
        {"Subject: a, b"},
        {"Expires: a, b"},
        {"Server: a, b"},
        {"User-Agent: a, b", "User-agent: a, b"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""},
        {"Authentication-Info: nextnonce=\"n\", qop=auth", "Authentication-Info: qop=auth, nextnonce=\"n\""},
        {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\""},
        {"Proxy-Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", "
         "response=\"01\""},
        {"Proxy-Authentication-Info: nextnonce=\"n\", qop=auth",
         "Proxy-Authentication-Info: qop=auth, nextnonce=\"n\""},
        {"Organization: a, b"},
        {"Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"01\""},
        {"Supported: a, b"},
        {"History-Info: <sip:a@h>;index=1, <sip:b@h>;index=2",
         "History-info: <sip:a@h>;index=1, <sip:b@h>;index=2"},
        {"Diversion: <sip:a@h>, <sip:b@h>"},
    };
    for (const auto &r : rows) {
        vsip_message_t *m = parse(crlf(std::string("OPTIONS sip:h SIP/2.0\n") + r.line + "\n\n"));
        ASSERT_NE(m, nullptr) << r.line;
        // The part of the line before the colon, lowered in place, since the lookup names used in
        // these tests are in lower case.
        std::string name(r.line, std::strchr(r.line, ':'));
        vsip_tolower(name.data());
        vsip_header_t *h;
        // The message has a single header, so a second one of that name can come only from a split
        // at the comma. The search starts at index 1 and must find nothing.
        EXPECT_LT(vsip_message_header_get_byname(m, name.c_str(), 1, &h), 0) << r.line;
        // The line end is part of the search text; without it, extra text after the value would
        // pass unseen.
        EXPECT_NE(print(m).find(std::string(r.printed ? r.printed : r.line) + "\r\n"), std::string::npos)
            << r.line << "\n"
            << print(m);
        vsip_message_free(m);
    }
}

TEST_F(Message, TracesOfTheParser)
{
    // Opens all trace levels for this test; the last line lowers them to VSIP_FATAL again.
    vsip_trace_enable_until_level(END_TRACE_LEVEL);
    // One message gives both traces: the version is 3.0 and the text stops after the Call-ID line,
    // without the empty line. Neither stops the parse.
    vsip_message_t *m = parse(crlf("OPTIONS sip:h SIP/3.0\nCall-ID: x\n"));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(traces.find("Wrong version number\n"), std::string::npos);
    EXPECT_NE(traces.find("SIP message does not end with CRLFCRLF\n"), std::string::npos);
    vsip_message_free(m);
    // Emptied so that the next search sees the second parse alone, which announces nine bytes and
    // brings three.
    traces.clear();
    EXPECT_EQ(parse(crlf("MESSAGE sip:h SIP/2.0\nContent-Type: text/plain\nContent-Length: 9\n\nabc")),
              nullptr);
    EXPECT_NE(traces.find("Message was not receieved enterely. length=9 vsip_body_len=3\n"),
              std::string::npos);
    vsip_trace_enable_until_level(VSIP_FATAL);
}

TEST_F(Message, PrintOrderAndContentLength)
{
    // The headers come in nearly reversed order, and the printer must bring them into its own.
    // Headers of one kind keep their order among themselves: v1 stays before v2, and the two Allow
    // lines join as INVITE, BYE, ACK. The stated length of 999 is not carried over; with no body
    // the print says 0.
    vsip_message_t *m = parse(crlf("INVITE sip:bob@b.example.com SIP/2.0\n"
                                   "Allow: INVITE\nAllow: BYE, ACK\n"
                                   "User-Agent: ua\n"
                                   "Content-Length: 999\n"
                                   "Contact: <sip:c@d>\n"
                                   "CSeq: 2 INVITE\n"
                                   "Call-ID: cid@h\n"
                                   "To: <sip:b@b>\n"
                                   "From: <sip:a@a>;tag=t\n"
                                   "Route: <sip:r@r;lr>\n"
                                   "Record-Route: <sip:rr@rr;lr>\n"
                                   "Via: SIP/2.0/UDP v1;branch=z9hG4bK1\n"
                                   "Via: SIP/2.0/UDP v2;branch=z9hG4bK2\n"
                                   "\n"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(print(m), crlf("INVITE sip:bob@b.example.com SIP/2.0\n"
                             "Via: SIP/2.0/UDP v1;branch=z9hG4bK1\n"
                             "Via: SIP/2.0/UDP v2;branch=z9hG4bK2\n"
                             "Record-Route: <sip:rr@rr;lr>\n"
                             "Route: <sip:r@r;lr>\n"
                             "From: <sip:a@a>;tag=t\n"
                             "To: <sip:b@b>\n"
                             "Call-ID: cid@h\n"
                             "CSeq: 2 INVITE\n"
                             "Contact: <sip:c@d>\n"
                             "User-agent: ua\n"
                             "Allow: INVITE, BYE, ACK\n"
                             "Content-Length: 0\n"
                             "\n"));
    std::string body(123, 'b');
    // The message has just been printed, so set_body must also put the cached text out of date, or
    // the old print without a body would come back.
    ASSERT_EQ(vsip_message_set_body(m, body.data(), body.size()), 0);
    std::string text = printed(m);
    // With a body the length is padded on the left to five places, so 123 has two more blanks
    // before it; the "0" of a message without a body is not padded.
    EXPECT_NE(text.find("Content-Length:   123\r\n\r\n" + body), std::string::npos);
    vsip_message_free(m);
}

TEST_F(Message, StartLineRules)
{
    vsip_message_t *m = new_message();
    char *t;
    size_t n;
    // With neither a method nor a status code there is no start line to print. t is uninitialised
    // here, so the next check proves that a failing print sets it to null.
    EXPECT_EQ(vsip_message_to_str(m, &t, &n), -1);
    EXPECT_EQ(t, nullptr);
    vsip_message_set_method(m, "OPTIONS");
    vsip_uri_parse(&m->req_uri, "sip:h");
    // The 24th character is the C of Content-Length: nothing stands between the start line and
    // that header when no other field is set.
    EXPECT_EQ(print(m).substr(0, 24), "OPTIONS sip:h SIP/2.0\r\nC");
    vsip_message_free(m);

    // Just outside 100 to 699, and 0 for a code set but empty. The reason is filled in so that the
    // code alone can cause the failure.
    for (int code : {0, 99, 700}) {
        m = new_message();
        vsip_message_set_status_code(m, code);
        vsip_message_set_reason_phrase(m, "X");
        EXPECT_EQ(vsip_message_to_str(m, &t, &n), -1) << code;
        vsip_message_free(m);
    }
    m = new_message();
    vsip_message_set_status_code(m, 200);
    EXPECT_EQ(print(m), "SIP/2.0 200 \r\nContent-Length: 0\r\n\r\n"); // an empty reason phrase
    vsip_message_set_reason_phrase(m, vsip_message_get_reason(200));
    // Drops the text cached by the print above, so that the next one is built from the fields, now
    // with the reason phrase.
    vsip_message_force_update(m);
    EXPECT_EQ(print(m), "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    vsip_message_free(m);
}

// A fragment may be a bare status line without the closing empty line, or headers without a start
// line; the ordinary parser and printer need a start line.
TEST_F(Message, SipfragHasNoStartLineNeedAndNoLength)
{
    vsip_message_t *m = new_message();
    const std::string frag = "SIP/2.0 180 Ringing\r\n";
    ASSERT_EQ(vsip_message_parse_sipfrag(m, frag.data(), frag.size()), 0);
    vsip_message_free(m);
    m = new_message();
    const std::string headers_only = "Call-ID: frag@h\r\n\r\n";
    ASSERT_EQ(vsip_message_parse_sipfrag(m, headers_only.data(), headers_only.size()), 0);
    EXPECT_STREQ(m->call_id.number, "frag");
    char *t;
    size_t n;
    ASSERT_EQ(vsip_message_to_str_sipfrag(m, &t, &n), 0);
    // The fragment printer adds neither a start line nor a Content-Length, unlike the ordinary
    // one, which writes a length of 0 for a message without a body.
    EXPECT_EQ(std::string(t, n), "Call-ID: frag@h\r\n\r\n");
    vsip_free(t);
    vsip_message_free(m);
}

TEST_F(Message, SplitElementsAreCutToTheirWorkArea)
{
    vsip_message_t *m = parse(
        crlf("OPTIONS sip:h SIP/2.0\nX-L: " + std::string(300, 'a') + "," + std::string(300, 'b') + "\n\n"));
    ASSERT_NE(m, nullptr);
    vsip_header_t *h;
    // Both pieces are 300 characters and split at the comma, so the first header holds letters 'a'
    // alone. The cut happens quietly and the message is accepted.
    ASSERT_EQ(vsip_message_get_header(m, 0, &h), 0);
    EXPECT_EQ(std::string(h->hvalue), std::string(195, 'a')); // 255, then the field's 195
    vsip_message_free(m);
}

TEST_F(Message, PrintCacheAndForceUpdate)
{
    vsip_message_t *m = parse(kInvite);
    ASSERT_NE(m, nullptr);
    std::string first = print(m);
    // Printing leaves the text cached and marks it valid. The tests below step through what makes
    // it out of date.
    EXPECT_EQ(vsip_message_get__property(m), VSIP_MSG_VALID);
    // In-place change without telling the record: the cache is served.
    vsip_set(m->cseq.number, "7");
    EXPECT_EQ(print(m), first);
    vsip_message_force_update(m);
    std::string second = print(m);
    EXPECT_NE(second.find("CSeq: 7 INVITE"), std::string::npos);
    // A setter marks the text out of date by itself.
    vsip_message_set_header(m, "Subject", "s");
    // No force_update here: the setter alone has to change the state, and the next print must
    // already show the new header.
    EXPECT_EQ(vsip_message_get__property(m), VSIP_MSG_CHANGED);
    EXPECT_NE(print(m).find("Subject: s\r\n"), std::string::npos);
    // A reprint keeps its text in the old cached block only when it fits:
    // a shorter one does, one grown by a few KB takes a new block.
    for (int grow : {0, 12}) {
        // Twelve headers of 200 bytes each with name and line end add 2,400 bytes. Each value is a
        // run of its own letter, so the last one, all 'l', shows that the longer text is complete.
        // The first round adds nothing and must not contain it.
        for (int i = 0; i < grow; ++i)
            vsip_message_set_header(m, "X-Long", std::string(190, 'a' + i).c_str());
        vsip_message_force_update(m);
        std::string text = print(m);
        // The cached text and its length have to match what the caller was given, whichever block
        // holds them.
        EXPECT_EQ(std::string(m->message, m->message_length), text);
        EXPECT_EQ(text.find(std::string(190, 'a' + 11)) != std::string::npos, grow > 0);
    }

    auto *c = new_message();
    ASSERT_EQ(vsip_message_clone(m, c), 0);
    // The clone takes the cached text along and can serve it without printing. That alone would
    // hide a field lost in cloning, hence the forced print below.
    EXPECT_EQ(vsip_message_get__property(c), VSIP_MSG_VALID);
    EXPECT_EQ(std::string(c->message, c->message_length), std::string(m->message, m->message_length));
    vsip_message_force_update(c);
    EXPECT_EQ(print(c), print(m)); // printed anew, same text
    vsip_message_free(c);
    vsip_message_free(m);
}

TEST_F(Message, MultipartPrint)
{
    // A boundary of 70 characters is the longest that prints; with 71 the whole print fails.
    for (size_t blen : {70u, 71u}) {
        std::string b(blen, 'q');
        vsip_message_t *m = new_message();
        vsip_message_set_method(m, "MESSAGE");
        vsip_uri_parse(&m->req_uri, "sip:h");
        vsip_message_set_mime_version(m, "1.0");
        vsip_message_set_content_type(m, ("multipart/mixed;boundary=\"" + b + "\"").c_str());
        // The 31 bytes are the header line with its line end (26), the empty line (2) and "one"
        // (3). The number must follow the literal if it is changed.
        vsip_message_set_body_mime(m, "Content-Type: text/plain\r\n\r\none", 31);
        vsip_message_set_body(m, "two", 3);
        std::string t = print(m);
        if (blen == 71) {
            EXPECT_EQ(t, "<print failed>");
        } else {
            // A part without headers of its own starts with the empty line.
            std::string bodies = "\r\n--" + b + "\r\ncontent-type: text/plain\r\n\r\none" + "\r\n--" + b +
                                 "\r\n\r\ntwo" + "\r\n--" + b + "--\r\n";
            // The count starts with the CR LF before the first delimiter and ends with the one
            // after the last, 266 bytes in all for a boundary of 70.
            EXPECT_NE(t.find("Content-Length:   " + std::to_string(bodies.size()) + "\r\n\r\n" + bodies),
                      std::string::npos)
                << t;
            vsip_message_t *back = parse(t);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(vsip_list_size(&back->bodies), 2);
            vsip_message_free(back);
        }
        // Without Mime-Version the parser still splits at the boundary, so
        // the printer still writes it.
        m->mime_version.value[0] = '\0';
        // The field was emptied directly and not through a setter, so the cached text has to be
        // dropped by hand.
        vsip_message_force_update(m);
        std::string bare = print(m);
        if (blen != 71) {
            // Compares all from the first empty line on, since the headers differ by Mime-Version.
            // For 71 there is no empty line to find, and substr at npos would throw, so that round
            // is left out.
            EXPECT_EQ(bare.substr(bare.find("\r\n\r\n")), t.substr(t.find("\r\n\r\n")));
        }
        vsip_message_free(m);
    }
}

TEST_F(Message, LargeValuesPrintWhole)
{
    // Far past the old fixed work areas; the printed header keeps it all.
    vsip_message_t *m = new_message();
    vsip_message_set_method(m, "OPTIONS");
    vsip_uri_parse(&m->req_uri, "sip:h");
    std::string c = "<sip:" + std::string(60, ' ') + "@h";
    for (int i = 0; i < 6; ++i)
        c += ";p" + std::to_string(i) + "=" + std::string(150, '"');
    c += ">";
    // Six parameters of 150 characters come to over 900, well past the limit, and the setter
    // reports it instead of cutting.
    ASSERT_EQ(vsip_message_set_contact(m, c.c_str()), -1); // over the 255-character URI text
    // 219 characters from "sip:" on, so it is within the limit as given; the limit does not count
    // what escaping adds when it is printed.
    std::string ok = "<sip:" + std::string(60, ' ') + "@h;a=" + std::string(150, '"') + ">";
    ASSERT_EQ(vsip_message_set_contact(m, ok.c_str()), 0);
    std::string text = printed(m);
    EXPECT_NE(text.find("Contact: <sip:" + std::string(0, ' ')), std::string::npos);
    size_t at = text.find("Contact: ");
    size_t end = text.find("\r\n", at);
    // Each blank and each quote is printed as a three-character escape: 14 + 180 + 1 + 1 + 3 + 450
    // + 1 = 650 characters. A shorter line would mean that the printer cut the value.
    EXPECT_EQ(end - at, std::string("Contact: <sip:").size() + 60 * 3 + 1 + 1 + 3 + 150 * 3 + 1);
    vsip_message_free(m);

    // A message past the largest block prints whole (its body is a pool
    // block, so it is the head that takes the text past it).
    m = new_message();
    vsip_message_set_method(m, "OPTIONS");
    vsip_uri_parse(&m->req_uri, "sip:h");
    // The body stays 16 bytes under the largest block, and the request line alone takes 23, so the
    // full text no longer fits in one.
    std::string big(VSIP_MAX_BLOCK - 16, 'x');
    ASSERT_EQ(vsip_message_set_body(m, big.data(), big.size()), 0);
    EXPECT_EQ(print(m),
              "OPTIONS sip:h SIP/2.0\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    vsip_message_free(m);
}

TEST_F(Message, ParsedMessagePrintsAgain)
{
    // Unknown lists of quoted strings with commas inside, a datagram's worth
    // and the larger texts the API takes: each piece becomes a header of its
    // own (some 1,800 at 16 KB), one line each when printed, so the text
    // passes the receive size and, from 32 KB on, the pool's largest block.
    for (size_t size : {VSIP_MAX_MESSAGE, 2 * VSIP_MAX_MESSAGE, 4 * VSIP_MAX_MESSAGE}) {
        SCOPED_TRACE(size);
        std::string text = "OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
                           "From: <sip:a@h.example.com>;tag=1\r\nTo: <sip:h.example.com>\r\nCall-ID: c@h\r\n"
                           "CSeq: 1 OPTIONS\r\n";
        std::string pieces; // what the pieces print as, in order
        // A round adds the name, 20 quoted pieces of 7 or 8 characters with their commas, and
        // "end" with its line end, in all under 190 bytes. The 200 kept free therefore stops the
        // loop before it passes the wanted size.
        for (int i = 0; text.size() + 200 < size; ++i) {
            // Printed names keep a capital first letter and lower the rest, so X-Many-0 comes out
            // as X-many-0.
            std::string printed_name = "X-many-" + std::to_string(i) + ": ";
            text += "X-Many-" + std::to_string(i) + ": ";
            for (int k = 0; k < 20; ++k) {
                // Piece 0 reads "q,\"0" with its quotes. It has a comma and an escaped quote
                // inside, and a splitter that got either wrong would break it in two.
                std::string piece = "\"q,\\\"" + std::to_string(k) + "\"";
                text += piece + ",";
                pieces += printed_name + piece + "\r\n";
            }
            text += "end\r\n";
            pieces += printed_name + "end\r\n";
        }
        text += "Content-Length: 0\r\n\r\n";
        vsip_message_t *m = parse(text);
        ASSERT_NE(m, nullptr) << traces;
        // Makes the print come from the parsed headers and not from any text kept with the
        // message.
        vsip_message_force_update(m);
        std::string first = print(m);
        ASSERT_NE(first, "<print failed>");
        EXPECT_GT(first.size(), VSIP_MAX_MESSAGE);
        // The smallest size stays within a pool block when printed and the two larger ones go past
        // it, so both ways of holding the text are covered.
        EXPECT_EQ(first.size() > VSIP_MAX_BLOCK, size > VSIP_MAX_MESSAGE);
        const std::string tail = "CSeq: 1 OPTIONS\r\n" + pieces + "Content-Length: 0\r\n\r\n";
        // Guards the subtraction in the next line: the sizes are unsigned and would wrap if the
        // print were shorter than the tail.
        ASSERT_GT(first.size(), tail.size());
        EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
        // From the cache, and printed anew into the cached block: the same.
        EXPECT_EQ(print(m), first);
        vsip_message_force_update(m);
        EXPECT_EQ(print(m), first);
        // True for the smallest size alone, as checked above, so the larger prints are not parsed
        // again.
        if (first.size() <= VSIP_MAX_BLOCK) {
            vsip_message_t *again = parse(first);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(vsip_list_size(&again->headers), vsip_list_size(&m->headers));
            EXPECT_EQ(print(again), first);
            vsip_message_free(again);
        }
        vsip_message_free(m);
    }
}

TEST_F(Message, GenericHeadersPrintAsEachAlone)
{
    // Names and values of every length about the printer's word and move
    // sizes, up to the fields' own, names of one letter so that one runs
    // on from the last: the message prints each header as the header's own
    // printer does, first print and reprint alike.
    vsip_message_t *m =
        parse("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
              "From: <sip:a@h.example.com>;tag=1\r\nTo: <sip:h.example.com>\r\nCall-ID: c@h\r\n"
              "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_NE(m, nullptr) << traces;
    int n = 0;
    // Eight name lengths with twelve value lengths give 96 headers, up to the 31 and 195
    // characters the fields can hold. Values change letter with each header, so bytes left over
    // from a neighbour show.
    for (size_t nl : {1, 7, 8, 15, 16, 17, 30, 31})
        for (size_t vl : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 195}) {
            std::string name(nl, 'x'), value(vl, (char)('A' + n % 26));
            // A run of one letter looks the same when shifted by a few bytes; the dash in the
            // middle makes such a shift visible.
            if (vl > 2)
                value[vl / 2] = '-';
            ASSERT_EQ(vsip_message_set_header(m, name.c_str(), value.c_str()), 0);
            ++n;
        }
    std::string lines;
    VSIP_LIST_FOR(node, &m->headers)
    {
        // Large enough for the longest header: 31 for the name, 2 for colon and blank, 195 for the
        // value and the closing NUL make 229.
        char one[256];
        ASSERT_EQ(vsip_header_to_str((const vsip_header_t *)node->element, one, sizeof one), 0);
        lines += std::string(one) + "\r\n";
    }
    std::string first = print(m);
    // The search text starts at CSeq and ends with the empty line, so a header missing, doubled or
    // out of order anywhere in between fails the test.
    EXPECT_NE(first.find("CSeq: 1 OPTIONS\r\n" + lines + "Content-Length: 0\r\n\r\n"), std::string::npos);
    vsip_message_force_update(m);
    EXPECT_EQ(print(m), first);
    vsip_message_free(m);
}

TEST_F(Message, BodyCloneAndPrint)
{
    // Taken from vsip_malloc because vsip_body_free gives back the struct itself as well as what
    // it holds.
    auto *b = (vsip_body_t *)vsip_malloc(sizeof(vsip_body_t));
    vsip_body_init(b);
    auto *c = (vsip_body_t *)vsip_malloc(sizeof(vsip_body_t));
    EXPECT_EQ(vsip_body_clone(b, c), -1); // no bytes: refused, c released
    vsip_body_parse(b, "xyz", 3);
    vsip_body_set_contenttype(b, "text/plain");
    vsip_body_set_header(b, "x-tag", "v");
    char out[128];
    size_t n;
    ASSERT_EQ(vsip_body_to_str(b, out, sizeof out, &n), 0);
    // The body printer writes its own content-type in lower case, while the generic header gets a
    // capital first letter.
    EXPECT_EQ(std::string(out, n), "content-type: text/plain\r\nX-tag: v\r\n\r\nxyz");
    char small[10];
    size_t sn;
    // The text does not fit in ten bytes: the print fails and sets the length to 0, so a caller
    // does not read a partial text.
    EXPECT_EQ(vsip_body_to_str(b, small, sizeof small, &sn), -1);
    EXPECT_EQ(sn, 0u);
    // A new block, since the failed clone above has already released the first one.
    c = (vsip_body_t *)vsip_malloc(sizeof(vsip_body_t));
    ASSERT_EQ(vsip_body_clone(b, c), 0);
    char out2[128];
    size_t n2;
    ASSERT_EQ(vsip_body_to_str(c, out2, sizeof out2, &n2), 0);
    EXPECT_EQ(std::string(out, n), std::string(out2, n2));
    vsip_body_free(c);
    vsip_body_free(b);

    vsip_message_t *m = new_message();
    vsip_body_t *none;
    EXPECT_EQ(vsip_message_get_body(m, 0, &none), -1);
    EXPECT_EQ(none, nullptr);
    vsip_message_free(m);
}

TEST_F(Message, FixLastVia)
{
    vsip_message_t *m =
        parse(crlf("OPTIONS sip:h SIP/2.0\nVia: SIP/2.0/UDP host.example;rport;branch=z9hG4bK9\n\n"));
    ASSERT_NE(m, nullptr);
    // The port is kept to 16 bits: 70000 - 65536 = 4464, the value expected below. It fills the
    // empty rport where that stands, and the received address is added at the end.
    EXPECT_EQ(vsip_message_fix_last_via_header(m, "192.0.2.7", 70000), 0);
    vsip_via_t *v;
    vsip_message_get_via(m, 0, &v);
    char out[256];
    vsip_via_to_str(v, out, sizeof out);
    EXPECT_STREQ(out, "SIP/2.0/UDP host.example;rport=4464;branch=z9hG4bK9;received=192.0.2.7");
    vsip_message_free(m);

    m = parse(crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h\n\n"));
    // A response is reported as success too, though it has one Via to work on; the last case, a
    // request without any Via, returns -1.
    EXPECT_EQ(vsip_message_fix_last_via_header(m, "192.0.2.7", 1), 0);
    vsip_message_free(m);
    m = parse(crlf("OPTIONS sip:h SIP/2.0\n\n"));
    EXPECT_EQ(vsip_message_fix_last_via_header(m, "192.0.2.7", 1), -1);
    vsip_message_free(m);
}

TEST_F(Message, ReasonsAndKnownHeaders)
{
    EXPECT_STREQ(vsip_message_get_reason(487), "Request Cancelled");
    EXPECT_STREQ(vsip_message_get_reason(606), "Not Acceptable");
    // Codes without a phrase give null, even inside a valid class such as 1xx or 2xx, so callers
    // have to check before using the result.
    EXPECT_EQ(vsip_message_get_reason(199), nullptr);
    EXPECT_EQ(vsip_message_get_reason(299), nullptr);
    EXPECT_EQ(vsip_message_get_reason(700), nullptr);
    EXPECT_EQ(parser_init(), 0);
    for (const char *n : {"c", "e", "f", "i", "l", "m", "t", "v", "www-authenticate", "accept"})
        EXPECT_GE(__vsip_message_is_known_header(n), 0) << n;
    // The match is on the whole name and in lower case: "viaa" and "From" both miss. k, s and
    // supported have no parser of their own and end up as generic headers, which is why the
    // compact-form row looks them up there.
    for (const char *n : {"k", "s", "supported", "From", "viaa"})
        EXPECT_EQ(__vsip_message_is_known_header(n), -1) << n;
}

TEST_F(Message, EveryAllocationFailureIsClean)
{
    // Let each allocation of parse, print and clone fail in turn: every
    // path must report the failure and give back what it took.
    const std::string text =
        crlf("MESSAGE sip:h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\n"
             "From: \"A\" <sip:a@b>;tag=1\nTo: <sip:c@d>\nCall-ID: x@y\nCSeq: 1 MESSAGE\n"
             "Contact: <sip:a@b>, <sip:c@d>\nAllow: A, B\nX-Y: z\n"
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\n"
             "Mime-Version: 1.0\nContent-Type: multipart/mixed;boundary=b\n\n"
             "--b\nContent-Type: text/plain\n\none\n--b\n\ntwo\n--b--\n");
    bool finished = false;
    for (long n = 0; n < 500 && !finished; ++n) {
        // Allocated before the failure counter is set, so that n counts from the first allocation
        // of the parse.
        vsip_message_t *m = new_message();
        vsip_port_fail_after(n);
        int rc = vsip_message_parse(m, text.data(), text.size());
        char *out = nullptr;
        size_t len;
        if (rc == 0)
            rc = vsip_message_to_str(m, &out, &len);
        // Reached on each path; out is still null when the parse has failed.
        vsip_free(out);
        if (rc == 0) {
            auto *c = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
            // A failed clone is not freed here, so it must release c itself, as the body clone
            // does; otherwise the block count below would be off.
            rc = c ? vsip_message_clone(m, c) : -1;
            if (rc == 0)
                vsip_message_free(c);
        }
        // Switched off before the clean-up and before the next round's new_message, which must not
        // fail.
        vsip_port_fail_after(-1);
        vsip_message_free(m);
        // The first round without an error means that n has passed the number of allocations. The
        // limit of 500 stops a run that keeps failing, and the check after the loop tells the two
        // endings apart.
        finished = rc == 0;
        // Compared in each round, so a leak is reported with the number of the allocation that
        // caused it.
        ASSERT_EQ(vsip_port_live_blocks(), blocks_at_start) << "after failing allocation " << n;
    }
    EXPECT_TRUE(finished);
}

} // namespace
