// Media-type, token-list, URI-information, single-value and digest headers.
#include "sip_fixture.h"

namespace
{

using OtherHeaders = SipTest;

TEST_F(OtherHeaders, ContentTypeAndAccept)
{
    // Fields after rc default to empty strings, so a failing row needs only two values. A null
    // printed means the text must come out just as it went in; a row sets it where printing
    // normalises, such as adding a blank after the semicolon or dropping blanks around the slash.
    struct row {
        const char *in;
        int rc;
        const char *type = "", *subtype = "", *printed = nullptr;
    } rows[] = {
        {"application/sdp", 0, "application", "sdp"},
        {"multipart/mixed;boundary=\"b1\"", 0, "multipart", "mixed", "multipart/mixed; boundary=\"b1\""},
        {" text / plain ; charset=utf-8", 0, "text", "plain", "text/plain; charset=utf-8"},
        {"application", -1},
        {"/sdp", -1},
        {"application/", -1},
        {"a;b/c", -1},
        {"a/b;=x", -1},
    };
    for (auto &r : rows) {
        vsip_content_type_t ct;
        // Every row goes through init and free, the refused ones too, so a failed parse has to
        // leave the struct in a state that free can handle.
        vsip_content_type_init(&ct);
        EXPECT_EQ(vsip_content_type_parse(&ct, r.in), r.rc) << r.in;
        if (r.rc == 0) {
            EXPECT_STREQ(ct.type, r.type);
            EXPECT_STREQ(ct.subtype, r.subtype);
            char out[128];
            ASSERT_EQ(vsip_content_type_to_str(&ct, out, sizeof out), 0);
            EXPECT_STREQ(out, r.printed ? r.printed : r.in);
            vsip_content_type_t c;
            // c is not initialised here, so clone must set up its whole target. Printing both and
            // comparing checks type, subtype and parameters in one go.
            ASSERT_EQ(vsip_content_type_clone(&ct, &c), 0);
            char out2[128];
            ASSERT_EQ(vsip_content_type_to_str(&c, out2, sizeof out2), 0);
            EXPECT_STREQ(out, out2);
            vsip_content_type_free(&c);
        }
        vsip_content_type_free(&ct);
    }
    // A parameter without value prints nothing and fails.
    vsip_content_type_t ct;
    vsip_content_type_init(&ct);
    ASSERT_EQ(vsip_content_type_parse(&ct, "a/b;flag"), 0);
    char out[64];
    EXPECT_EQ(vsip_content_type_to_str(&ct, out, sizeof out), -1);
    vsip_content_type_free(&ct);

    vsip_message_t *m = new_message();
    // An empty Accept is legal and still adds an entry to the list; it prints as a single blank.
    ASSERT_EQ(vsip_message_set_accept(m, ""), 0);
    vsip_accept_t *a;
    ASSERT_EQ(vsip_message_get_accept(m, 0, &a), 0);
    ASSERT_EQ(vsip_accept_to_str(a, out, sizeof out), 0);
    EXPECT_STREQ(out, " ");
    ASSERT_EQ(vsip_message_set_content_type(m, "bogus"), 0); // cleared, still 0
    EXPECT_STREQ(m->content_type.type, "");
    // The text without a slash left the field empty, so this set succeeds. With a type stored, the
    // next one is refused, because a message holds one Content-Type.
    ASSERT_EQ(vsip_message_set_content_type(m, "application/sdp"), 0);
    EXPECT_EQ(vsip_message_set_content_type(m, "text/plain"), -1);
    vsip_message_free(m);
}

TEST_F(OtherHeaders, TokenListsInfoAndSingleValues)
{
    vsip_message_t *m = new_message();
    ASSERT_EQ(vsip_message_set_accept_encoding(m, "gzip;q=0.5;x"), 0);
    // With nothing before the semicolon there is no token to store. The call fails and must not
    // leave a half-built entry in the list.
    EXPECT_EQ(vsip_message_set_accept_language(m, ";q=1"), -1);
    EXPECT_EQ(vsip_list_size(&m->accept_languages), 0);
    ASSERT_EQ(vsip_message_set_call_info(m, "<http://x/p.jpg>;purpose=icon"), 0);
    ASSERT_EQ(vsip_message_set_alert_info(m, "ring3"), 0);
    // The opening angle bracket is never closed, so the end of the URI can't be told from its
    // parameters and the value is refused.
    EXPECT_EQ(vsip_message_set_error_info(m, "<sip:x;a=1"), -1);
    ASSERT_EQ(vsip_message_set_allow(m, "INVITE"), 0);
    // A refused value does not take the single place: "12ab" fails, "12" is then stored, and only
    // after that does "3" fail as a second Content-Length.
    EXPECT_EQ(vsip_message_set_content_length(m, "12ab"), -1);
    ASSERT_EQ(vsip_message_set_content_length(m, "12"), 0);
    EXPECT_EQ(vsip_message_set_content_length(m, "3"), -1);
    ASSERT_EQ(vsip_message_set_mime_version(m, "1.0"), 0);
    // Repeating the header fails even when the value is the same as the stored one.
    EXPECT_EQ(vsip_message_set_mime_version(m, "1.0"), -1);

    char out[128];
    vsip_accept_encoding_t *ae;
    ASSERT_EQ(vsip_message_get_accept_encoding(m, 0, &ae), 0);
    ASSERT_EQ(vsip_accept_encoding_to_str(ae, out, sizeof out), 0);
    // A parameter without a value prints here as a bare name, while the media type printer above
    // fails on one.
    EXPECT_STREQ(out, "gzip;q=0.5;x");
    vsip_call_info_t *ci;
    ASSERT_EQ(vsip_message_get_call_info(m, 0, &ci), 0);
    EXPECT_STREQ(ci->element, "<http://x/p.jpg>");
    ASSERT_EQ(vsip_call_info_to_str(ci, out, sizeof out), 0);
    EXPECT_STREQ(out, "<http://x/p.jpg>;purpose=icon");
    // The same pointer type serves Alert-Info and Call-Info. The element is kept as text, with its
    // angle brackets if it had them, and need not be a URI.
    ASSERT_EQ(vsip_message_get_alert_info(m, 0, &ci), 0);
    EXPECT_STREQ(ci->element, "ring3");
    EXPECT_STREQ(vsip_message_get_content_length(m)->value, "12");
    // Index 1 is past the single Allow entry. The cast merely lends ae as an output slot.
    EXPECT_EQ(vsip_message_get_allow(m, 1, (vsip_allow_t **)&ae), -1);

    // An element that does not fit its field is refused, not cut.
    std::string longuri = "<http://example.com/" + std::string(80, 'p') + ">;purpose=icon";
    // The element is 101 characters long: 20 up to the slash, 80 of p and the closing bracket. The
    // list keeps just the entry set earlier.
    EXPECT_EQ(vsip_message_set_call_info(m, longuri.c_str()), -1);
    EXPECT_EQ(vsip_list_size(&m->call_infos), 1);

    vsip_content_length_t cl;
    vsip_content_length_init(&cl);
    EXPECT_EQ(vsip_content_length_parse(&cl, ""), -1);
    // Seventeen digits are accepted but fifteen are kept, so unlike the URI element above, this
    // value is cut to its field.
    ASSERT_EQ(vsip_content_length_parse(&cl, "12345678901234567"), 0);
    EXPECT_STREQ(cl.value, "123456789012345");

    vsip_content_disposition_t cd;
    // A content disposition is set up with the Call-Info init, so the two must stay the same type.
    // The struct lives on the stack, so just its parameter list is released at the end.
    vsip_call_info_init(&cd);
    ASSERT_EQ(vsip_content_disposition_parse(&cd, "session;handling=required"), 0);
    EXPECT_STREQ(cd.element, "session");
    vsip_uri_param_freelist(&cd.gen_params);
    vsip_message_free(m);
}

// Expected strings include the quotes, because the parser stores quoted values with them. A row
// leaves out trailing fields that must stay empty.
struct challenge {
    const char *in;
    int rc;
    const char *realm = "", *nonce = "", *opaque = "", *algorithm = "", *qop = "", *stale = "";
};

TEST_F(OtherHeaders, ChallengeParse)
{
    // The accepted rows cover commas inside quotes, which must not split a parameter, an unknown
    // parameter, which is skipped, blanks around the equals sign, and an escaped quote, which
    // stays escaped. The refused rows have no parameters at all or a quote that is never closed.
    challenge rows[] = {
        {"Digest realm=\"atlanta.com\", nonce=\"84a4cc6f\", qop=\"auth,auth-int\", algorithm=MD5", 0,
         "\"atlanta.com\"", "\"84a4cc6f\"", "", "MD5", "\"auth,auth-int\""},
        {"Digest realm=\"r\", foo=\"a,b\", nonce=\"n\"", 0, "\"r\"", "\"n\""},
        {"Digest realm=\"r\",nonce=\"n\",opaque=\"o\",stale=FALSE", 0, "\"r\"", "\"n\"", "\"o\"", "", "",
         "FALSE"},
        {"Digest realm = \"sp\\\"ace\", nonce=\"n\"", 0, "\"sp\\\"ace\"", "\"n\""},
        {"Digest", -1},
        {"Digest realm=\"open", -1},
        {"Digest realm=\"r\", nonce=\"n, x=1", -1},
    };
    for (auto &r : rows) {
        vsip_www_authenticate_t w;
        vsip_www_authenticate_init(&w);
        EXPECT_EQ(vsip_www_authenticate_parse(&w, r.in), r.rc) << r.in;
        if (r.rc != 0)
            continue;
        EXPECT_STREQ(w.auth_type, "Digest");
        EXPECT_STREQ(w.realm, r.realm) << r.in;
        EXPECT_STREQ(w.nonce, r.nonce) << r.in;
        EXPECT_STREQ(w.opaque, r.opaque) << r.in;
        EXPECT_STREQ(w.algorithm, r.algorithm) << r.in;
        EXPECT_STREQ(w.qop_options, r.qop) << r.in;
        EXPECT_STREQ(w.stale, r.stale) << r.in;
    }
}

TEST_F(OtherHeaders, EchoedDigestValuesAreNeverCut)
{
    // realm, nonce and opaque go back to the server as they came: the
    // largest that fits is kept whole, one more is refused.
    const size_t room = sizeof(vsip_www_authenticate_t::nonce) - 1; // quotes included
    for (const char *name : {"realm", "nonce", "opaque"}) {
        for (size_t len : {room - 1, room, room + 1}) {
            // len counts both quotes, hence two fewer x characters.
            std::string v = "\"" + std::string(len - 2, 'x') + "\"";
            std::string h = std::string("Digest ") + name + "=" + v + ", algorithm=MD5";
            vsip_www_authenticate_t w;
            vsip_www_authenticate_init(&w);
            int rc = vsip_www_authenticate_parse(&w, h.c_str());
            if (len <= room) {
                ASSERT_EQ(rc, 0) << name << " " << len;
                const char *got = std::strcmp(name, "realm") == 0   ? w.realm
                                  : std::strcmp(name, "nonce") == 0 ? w.nonce
                                                                    : w.opaque;
                EXPECT_EQ(got, v) << name;
                // The parameter after the long value must still be read, which shows that parsing
                // goes on at the right comma.
                EXPECT_STREQ(w.algorithm, "MD5");
            } else {
                EXPECT_EQ(rc, -1) << name << " " << len;
                EXPECT_NE(traces.find("digest value too long"), std::string::npos);
            }
        }
    }
    // A value that is not echoed is cut, keeping its closing quote.
    vsip_www_authenticate_t w;
    vsip_www_authenticate_init(&w);
    std::string h = "Digest realm=\"r\", domain=\"" + std::string(100, 'd') + "\"";
    ASSERT_EQ(vsip_www_authenticate_parse(&w, h.c_str()), 0);
    // 102 characters come in and 63 stay: the opening quote, 61 of d and the closing quote at
    // index 62.
    EXPECT_EQ(std::strlen(w.domain), 63u);
    EXPECT_EQ(w.domain[62], '"');
}

TEST_F(OtherHeaders, ChallengePrint)
{
    vsip_www_authenticate_t w;
    vsip_www_authenticate_init(&w);
    char out[512];
    // A challenge with no field filled in can't be printed.
    EXPECT_EQ(vsip_www_authenticate_to_str(&w, out, sizeof out), -1);
    vsip_set(w.auth_type, "Digest");
    // The printer writes the values as they are, so the caller puts the quotes into the field.
    vsip_set(w.nonce, "\"n\"");
    vsip_set(w.algorithm, "MD5");
    ASSERT_EQ(vsip_www_authenticate_to_str(&w, out, sizeof out), 0);
    // Two blanks follow the scheme because the realm is empty and left out. Once it is set below,
    // it takes its place between them and the line reads normally.
    EXPECT_STREQ(out, "Digest  nonce=\"n\", algorithm=MD5");
    vsip_set(w.realm, "\"r\"");
    ASSERT_EQ(vsip_www_authenticate_to_str(&w, out, sizeof out), 0);
    EXPECT_STREQ(out, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5");
}

TEST_F(OtherHeaders, CredentialsRoundTrip)
{
    // The parameters stand in the order in which the printer writes them; in another order the
    // text would parse but not compare equal after printing.
    const char *in =
        "Digest username=\"bob\", realm=\"biloxi.com\", nonce=\"dcd98b\", uri=\"sip:bob@biloxi.com\", "
        "response=\"6629fae4\", algorithm=MD5, cnonce=\"0a4f113b\", opaque=\"5ccc\", qop=auth, "
        "nc=00000001";
    vsip_authorization_t a;
    vsip_authorization_init(&a);
    ASSERT_EQ(vsip_authorization_parse(&a, in), 0);
    EXPECT_STREQ(a.username, "\"bob\"");
    EXPECT_STREQ(a.uri, "\"sip:bob@biloxi.com\"");
    EXPECT_STREQ(a.message_qop, "auth");
    EXPECT_STREQ(a.nonce_count, "00000001");
    char out[512];
    ASSERT_EQ(vsip_authorization_to_str(&a, out, sizeof out), 0);
    EXPECT_STREQ(out, in);
    vsip_authorization_t c;
    ASSERT_EQ(vsip_authorization_clone(&a, &c), 0);
    char out2[512];
    ASSERT_EQ(vsip_authorization_to_str(&c, out2, sizeof out2), 0);
    EXPECT_STREQ(out, out2);

    // The username may be missing: it is left out and the comma then follows the scheme directly.
    // Searching backwards from position 0 is a prefix test. The nonce, by contrast, is required,
    // so emptying it makes printing fail.
    a.username[0] = '\0';
    ASSERT_EQ(vsip_authorization_to_str(&a, out, sizeof out), 0);
    EXPECT_EQ(std::string(out).rfind("Digest, realm=", 0), 0u);
    a.nonce[0] = '\0';
    EXPECT_EQ(vsip_authorization_to_str(&a, out, sizeof out), -1);

    // The setter takes at most 255 characters and refuses one more instead of cutting it. A null
    // value is refused as well.
    EXPECT_EQ(vsip_authorization_set_nonce(&a, std::string(255, 'n').c_str()), 0);
    EXPECT_EQ(vsip_authorization_set_nonce(&a, std::string(256, 'n').c_str()), -1);
    EXPECT_EQ(vsip_authorization_set_realm(&a, nullptr), -1);
}

TEST_F(OtherHeaders, AuthenticationInfo)
{
    vsip_authentication_info_t ai;
    vsip_authentication_info_init(&ai);
    char out[256];
    EXPECT_EQ(vsip_authentication_info_to_str(&ai, out, sizeof out), -1);
    ASSERT_EQ(vsip_authentication_info_parse(&ai, "nextnonce=\"47364c23432d2e131a5fb210812c\""), 0);
    ASSERT_EQ(vsip_authentication_info_to_str(&ai, out, sizeof out), 0);
    EXPECT_STREQ(out, "nextnonce=\"47364c23432d2e131a5fb210812c\"");
    // Starting afresh clears nextnonce from the first parse; otherwise it could show up in the
    // second printed line.
    vsip_authentication_info_init(&ai);
    ASSERT_EQ(vsip_authentication_info_parse(&ai, "qop=auth, rspauth=\"x\", cnonce=\"c\", nc=00000002"), 0);
    ASSERT_EQ(vsip_authentication_info_to_str(&ai, out, sizeof out), 0);
    EXPECT_STREQ(out, "qop=auth, rspauth=\"x\", cnonce=\"c\", nc=00000002");
}

TEST_F(OtherHeaders, MessageLevelDigestLists)
{
    vsip_message_t *m = new_message();
    ASSERT_EQ(vsip_message_set_www_authenticate(m, "Digest realm=\"a\", nonce=\"1\""), 0);
    ASSERT_EQ(vsip_message_set_proxy_authenticate(m, "Digest realm=\"b\", nonce=\"2\""), 0);
    // Without a blank there is no scheme to split from the parameters, so nothing is added to the
    // list.
    EXPECT_EQ(vsip_message_set_authorization(m, "nospace"), -1);
    EXPECT_EQ(vsip_list_size(&m->authorizations), 0);
    vsip_proxy_authenticate_t *p;
    ASSERT_EQ(vsip_message_get_proxy_authenticate(m, 0, &p), 0);
    EXPECT_STREQ(vsip_www_authenticate_get_realm(p), "\"b\"");
    // p still points at the proxy entry here. A failed get must reset it to null, so that a caller
    // can't go on with the entry from an earlier call.
    EXPECT_EQ(vsip_message_get_www_authenticate(m, 1, &p), -1);
    EXPECT_EQ(p, nullptr);
    vsip_message_free(m);
}

} // namespace
