// Digest answers: the RFC 2617 vector, the header built for each kind of
// challenge, and the challenges refused.
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SIP/sip_pro.h"
#include "SIP/vua_digest.h"

namespace
{

// Copies the printed text by its length and gives the pool buffer back at once. A message that
// cannot be printed yields an empty string.
std::string printed(vsip_message_t *m)
{
    char *t = nullptr;
    size_t n = 0;
    if (vsip_message_to_str(m, &t, &n) != 0)
        return {};
    std::string s(t, n);
    vsip_free(t);
    return s;
}

// The message is taken out of the event before the event is freed and belongs to the caller. Null
// means that the text did not parse.
vsip_message_t *parse(const std::string &text)
{
    vsip_event_t *e = vsip_parse(text.data(), text.size());
    if (!e)
        return nullptr;
    vsip_message_t *m = e->sip;
    e->sip = nullptr;
    vsip_event_free(e);
    return m;
}

std::string reg_request()
{
    return "REGISTER sip:192.0.2.10 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
           "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>\r\n"
           "Call-ID: r1@192.0.2.20\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n";
}

// `header` is the whole name of the one header that varies, so a caller can also build an answer
// with no challenge in it. The reason phrase stays the same for 407.
std::string challenge(const std::string &header, const std::string &value, int code = 401)
{
    return "SIP/2.0 " + std::to_string(code) +
           " Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
           "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>;tag=b\r\n"
           "Call-ID: r1@192.0.2.20\r\nCSeq: 2 REGISTER\r\n" +
           header + ": " + value + "\r\nContent-Length: 0\r\n\r\n";
}

class Digest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SipProResetForTest();
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        ASSERT_EQ(vua_init(), 0);
        // The user name 100 is the one in the request's From, while auth-100 is the id that must
        // appear in the answer. No realm is given, so the record fits whatever realm a challenge
        // names.
        ASSERT_EQ(vua_add_authentication_info("100", "auth-100", "secret", nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override { vua_release(); }

    // The request with credentials for the answer, printed; "" on refusal.
    std::string Answer(const std::string &answer)
    {
        // The credentials are added to `req` itself, so printing it afterwards shows the result.
        // `out` stays empty unless the call returned 0. Both messages are freed on either path.
        vsip_message_t *req = parse(reg_request());
        vsip_message_t *ans = parse(answer);
        EXPECT_TRUE(req && ans);
        std::string out;
        if (vua_add_authentication_information(req, ans) == 0)
            out = printed(req);
        vsip_message_free(req);
        vsip_message_free(ans);
        return out;
    }
    static std::string Line(const std::string &msg, const std::string &name)
    {
        // The line end in front ties the name to the start of a line; without it "Authorization"
        // would also be found inside "Proxy-Authorization".
        const size_t at = msg.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        // Skips the line end, the name and the colon with its space. For "Authorization" that is 2
        // + 13 + 2 = 17 characters.
        const size_t from = at + 2 + name.size() + 2;
        return msg.substr(from, msg.find("\r\n", from) - from);
    }
};

TEST_F(Digest, Rfc2617Vector)
{
    HASHHEX ha1, resp;
    DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1);
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                       "/dir/index.html", "", resp);
    EXPECT_STREQ(resp, "6629fae49393a05397450978507c4ef1");
    // The inputs are the same except for the null qop, which selects the older form of the digest.
    // The count and the client nonce then stay out of the hash, so the response differs.
    DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", nullptr, "GET",
                       "/dir/index.html", "", resp);
    EXPECT_STREQ(resp, "670fd8c2df070c60b045671b8b24ff02");
}

TEST_F(Digest, HeaderFieldsInOrderWithTheAuthenticationId)
{
    const std::string out = Answer(challenge(
        "WWW-Authenticate", "Digest realm=\"sip.example\", nonce=\"n1\", opaque=\"op\", qop=\"auth\""));
    const std::string h = Line(out, "Authorization");
    ASSERT_FALSE(h.empty()) << out;
    // The whole header has to match, so this fixes the order of the fields and which of them stand
    // without quotes: algorithm, qop and nc. The two groups catch the response and the client
    // nonce, which cannot be known beforehand.
    const std::regex form("Digest username=\"auth-100\", realm=\"sip.example\", nonce=\"n1\", "
                          "uri=\"sip:192.0.2.10\", response=\"([0-9a-f]{32})\", algorithm=MD5, "
                          "cnonce=\"([0-9a-f]{8})\", opaque=\"op\", qop=auth, nc=00000001");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(h, m, form)) << h;
    HASHHEX ha1, resp;
    // The response is computed again with the client nonce taken from the header, m[2], and must
    // equal the one that was sent, m[1].
    DigestCalcHA1("MD5", "auth-100", "sip.example", "secret", "n1", m[2].str().c_str(), ha1);
    DigestCalcResponse(ha1, "n1", "00000001", m[2].str().c_str(), "auth", "REGISTER", "sip:192.0.2.10", "",
                       resp);
    EXPECT_EQ(m[1].str(), resp);

    // A fresh client nonce every time.
    const std::string again = Line(
        Answer(challenge("WWW-Authenticate", "Digest realm=\"sip.example\", nonce=\"n1\", qop=\"auth\"")),
        "Authorization");
    // The match results point into the string that was searched, so the header is kept in a named
    // variable and not in a temporary.
    std::smatch m2;
    ASSERT_TRUE(std::regex_search(again, m2, std::regex("cnonce=\"([0-9a-f]{8})\"")));
    EXPECT_NE(m2[1].str(), m[2].str());
}

TEST_F(Digest, ChallengeKinds)
{
    const std::string longNonce(200, 'n');
    // `name` only labels a failure. `expect` is looked for only in rows that are answered.
    struct Row {
        const char *name;
        std::string header, value;
        bool answered;
        std::string expect; // a part of the header, or of nothing
    } rows[] = {
        {"no qop: no qop, nc, cnonce", "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\"", true,
         "algorithm=MD5"},
        {"auth-int alone answered with auth", "WWW-Authenticate",
         "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", true, "qop=auth,"},
        {"proxy challenge, 32-character cnonce", "Proxy-Authenticate",
         "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", true, "cnonce=\""},
        {"md5-sess refused", "WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", false,
         ""},
        {"Basic refused", "WWW-Authenticate", "Basic realm=\"r\"", false, ""},
        {"other scheme refused", "WWW-Authenticate", "Token realm=\"r\", nonce=\"n\"", false, ""},
        {"a quoted empty nonce refuses", "WWW-Authenticate", "Digest realm=\"r\", nonce=\"\"", false, ""},
        {"a long nonce is hashed whole", "WWW-Authenticate",
         "Digest realm=\"r\", nonce=\"" + longNonce + "\"", true, longNonce},
    };
    for (const Row &row : rows) {
        // The first letter of the header name tells the two kinds apart: P means a proxy
        // challenge, sent with 407 and answered in Proxy-Authorization, while the others use 401
        // and Authorization.
        const std::string out = Answer(challenge(row.header, row.value, row.header[0] == 'P' ? 407 : 401));
        EXPECT_EQ(!out.empty(), row.answered) << row.name;
        if (!row.answered)
            continue;
        const std::string h = Line(out, row.header[0] == 'P' ? "Proxy-Authorization" : "Authorization");
        EXPECT_NE(h.find(row.expect), std::string::npos) << row.name << ": " << h;
        // A count makes sense only together with a qop, so an answer to a challenge without one
        // must not contain nc.
        if (row.value.find("qop") == std::string::npos) {
            EXPECT_EQ(h.find("nc="), std::string::npos) << row.name;
        }
        // A proxy challenge gets a client nonce of 32 hex digits, against the 8 that a 401 gets in
        // the field order test.
        if (row.header[0] == 'P') {
            EXPECT_TRUE(std::regex_search(h, std::regex("cnonce=\"[0-9a-f]{32}\""))) << h;
        }
    }
    // The long nonce's response is over the whole nonce.
    const std::string h =
        Line(Answer(challenge("WWW-Authenticate", "Digest realm=\"r\", nonce=\"" + longNonce + "\"")),
             "Authorization");
    HASHHEX ha1, resp;
    // All 200 characters go into this calculation, so a nonce shortened before hashing would give
    // another response even if the header showed it whole. With qop null, the count and the empty
    // client nonce passed along have no effect.
    DigestCalcHA1("MD5", "auth-100", "r", "secret", longNonce.c_str(), "", ha1);
    DigestCalcResponse(ha1, longNonce.c_str(), "00000001", "", nullptr, "REGISTER", "sip:192.0.2.10", "",
                       resp);
    EXPECT_NE(h.find(std::string("response=\"") + resp + "\""), std::string::npos) << h;
}

TEST_F(Digest, EachChallengeGetsItsOwnHeader)
{
    const std::string out = Answer(
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
        "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>;tag=b\r\nCall-ID: r1@192.0.2.20\r\n"
        "CSeq: 2 REGISTER\r\nWWW-Authenticate: Digest realm=\"one\", nonce=\"n1\"\r\n"
        "WWW-Authenticate: Digest realm=\"two\", nonce=\"n2\"\r\nContent-Length: 0\r\n\r\n");
    // The whole message is searched because Line() returns only the first header of a name. Realm
    // and nonce are looked for as one piece, so a nonce paired with the wrong realm would be
    // noticed.
    EXPECT_NE(out.find("realm=\"one\", nonce=\"n1\""), std::string::npos) << out;
    EXPECT_NE(out.find("realm=\"two\", nonce=\"n2\""), std::string::npos) << out;
}

TEST_F(Digest, NoCredentialsOrNoChallengeRefuses)
{
    // Starting the core afresh drops the credentials added in SetUp. TearDown then releases this
    // second core.
    vua_release();
    ASSERT_EQ(vua_init(), 0);
    EXPECT_EQ(Answer(challenge("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\"")), "");
    // The Server header is no challenge, so there is nothing to answer and the request stays
    // without credentials.
    EXPECT_EQ(Answer(challenge("Server", "x")), "");
}

} // namespace
