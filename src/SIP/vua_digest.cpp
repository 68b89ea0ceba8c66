// Digest answers (RFC 2617, MD5) to 401 and 407 challenges.
#include "SIP/vua_digest.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Global/text/hex.h"
#include "SipStack/md5.h"

namespace
{

// A null string adds nothing while the caller still adds the colons, so the other fields keep
// their places: a null user hashes as ":realm:password".
void md5_add(MD5_CTX *c, const char *s)
{
    if (s)
        MD5Update(c, reinterpret_cast<const unsigned char *>(s), static_cast<uint32_t>(std::strlen(s)));
}

void md5_colon(MD5_CTX *c)
{
    MD5Update(c, reinterpret_cast<const unsigned char *>(":"), 1);
}

// A quoted value loses its quotes; one shorter than two characters is empty.
std::string unquote(const char *v)
{
    if (!v)
        return {};
    const size_t n = std::strlen(v);
    if (n > 0 && v[0] == '"')
        return n < 2 ? std::string() : std::string(v + 1, n - 2);
    // Text that does not open with a quote comes back unchanged. With quotes, "abc" has n = 5, and
    // n - 2 = 3 characters are taken from position 1.
    return v;
}

std::string quote(const std::string &v)
{
    return "\"" + v + "\"";
}

// A fresh client nonce of n hex characters from the stack's random source.
std::string client_nonce(size_t n)
{
    std::string out;
    // Eight hex digits and the terminator. Each pass adds eight digits, so 32 characters take four
    // random numbers and 8 take one; the resize cuts any excess when n is not a multiple of eight.
    char b[9];
    while (out.size() < n) {
        std::snprintf(b, sizeof b, "%08x", vsip_build_random_number());
        out += b;
    }
    out.resize(n);
    return out;
}

// The challenge's value is compared as received, so both the bare and the quoted spelling must be
// listed. An absent algorithm means MD5; "MD5-sess" is refused here, although DigestCalcHA1 can
// compute it.
bool algorithm_is_md5(const char *alg)
{
    return alg[0] == '\0' || vsip_strcasecmp(alg, "MD5") == 0 || vsip_strcasecmp(alg, "\"MD5\"") == 0;
}

int create_header(const vsip_www_authenticate_t *ch, bool proxy, const char *uri, const char *username,
                  const char *passwd, const char *ha1, vsip_authorization_t **out, const char *method)
{
    *out = nullptr;
    // A password is required even when the caller supplies a ready ha1. Since *out is already
    // null, every failing return leaves the caller with no header to free.
    if (!passwd)
        return -1;
    // The hash is taken over the values without quotes, whereas the header further down repeats
    // realm and nonce exactly as the challenge wrote them. Keep the two forms apart, or the server
    // computes a different response.
    const std::string realm = ch ? unquote(ch->realm) : std::string();
    const std::string nonce = ch ? unquote(ch->nonce) : std::string();
    if (!ch || ch->auth_type[0] == '\0' || realm.empty() || nonce.empty()) {
        VSIP_TRACE(VSIP_ERROR, "www_authenticate header is not acceptable.\n");
        return -1;
    }
    if (vsip_strcasecmp(ch->auth_type, "Digest") != 0) {
        VSIP_TRACE(VSIP_ERROR, "Authentication method not supported.(Digest only).\n");
        return -1;
    }
    if (!algorithm_is_md5(ch->algorithm)) {
        VSIP_TRACE(VSIP_ERROR, proxy ? "Authentication method not supported. (MD5 Digest only).\n"
                                     : "Authentication method not supported.(Digest only).\n");
        return -1;
    }
    auto *h = static_cast<vsip_authorization_t *>(vsip_malloc(sizeof(vsip_authorization_t)));
    if (!h || vsip_authorization_init(h) != 0) {
        vsip_free(h);
        VSIP_TRACE(VSIP_ERROR, "allocation with authorization_init failed.\n");
        return -1;
    }
    // "auth" has four characters, so anything longer than three counts as an offer. An absent
    // value or an empty pair of quotes selects the older response form without qop.
    const bool qop = std::strlen(ch->qop_options) > 3;
    const std::string cnonce = client_nonce(proxy ? 32 : 8);
    HASHHEX HA1, response;
    // A stored ha1 takes the place of hashing user, realm and password. Otherwise the nonce and
    // cnonce passed along have no effect, because "MD5" skips the session step.
    if (ha1 && ha1[0])
        vsip_set(HA1, ha1);
    else
        DigestCalcHA1("MD5", username, realm.c_str(), passwd, nonce.c_str(), cnonce.c_str(), HA1);
    const char *qopText = qop ? "auth" : nullptr;
    // The count, cnonce and qop hashed here must equal those written into the header below. The
    // count can stay at 00000001 because each header gets a new cnonce.
    DigestCalcResponse(HA1, nonce.c_str(), "00000001", cnonce.c_str(), qopText, method, uri, "", response);
    VSIP_TRACE(VSIP_INFO4,
               proxy ? "Response in proxy_authorization |%s|\n" : "Response in authorization |%s|\n",
               response);

    // A value that does not fit its field fails the header.
    int bad = vsip_authorization_set_auth_type(h, "Digest");
    bad |= vsip_authorization_set_realm(h, ch->realm);
    bad |= vsip_authorization_set_nonce(h, ch->nonce);
    if (ch->opaque[0])
        bad |= vsip_authorization_set_opaque(h, ch->opaque);
    // Username and URI arrive without quotes and get them here; realm and nonce still carry those
    // of the challenge.
    bad |= vsip_authorization_set_username(h, quote(username).c_str());
    bad |= vsip_authorization_set_uri(h, quote(uri).c_str());
    bad |= vsip_authorization_set_algorithm(h, "MD5");
    // Without qop the response was hashed without count and cnonce, so the header must not carry
    // them either.
    if (qop) {
        bad |= vsip_authorization_set_message_qop(h, "auth");
        bad |= vsip_authorization_set_nonce_count(h, "00000001");
        bad |= vsip_authorization_set_cnonce(h, quote(cnonce).c_str());
    }
    bad |= vsip_authorization_set_response(h, quote(response).c_str());
    // The setters' results are gathered in one flag, so a failure in any of them frees the
    // half-filled header once. On success the caller owns it through *out.
    if (bad) {
        vsip_authorization_free(h);
        return -1;
    }
    *out = h;
    return 0;
}

const char *from_user(vsip_message_t *req)
{
    return req ? req->from.url.username : nullptr;
}

// Answers the challenges of one kind in list order and stops at the first that fails. Headers
// added before that stay in the request; an empty list counts as success.
int add_headers(vsip_message_t *request, vsip_message_t *answer, bool proxy)
{
    vsip_list_t *challenges = proxy ? &answer->proxy_authenticates : &answer->www_authenticates;
    char uri[512];
    VSIP_LIST_FOR(n, challenges)
    {
        auto *ch = static_cast<vsip_www_authenticate_t *>(n->element);
        const std::string realm = ch->realm;
        // The lookup gets the realm as received, quotes included, together with the user part of
        // the request's From.
        jauthinfo_t *a = vua_find_authentication_info(from_user(request), realm.c_str());
        if (!a) {
            VSIP_TRACE(VSIP_INFO2, "authinfo: No authentication found for %s %s\n", from_user(request),
                       realm.c_str());
            return -1;
        }
        if (proxy)
            VSIP_TRACE(VSIP_INFO2, "authinfo: %s\n", a->username);
        // The same text goes into the hash and into the header's uri field, so it is built once
        // from the request URI.
        if (vsip_uri_to_str(&request->req_uri, uri, sizeof uri) != 0)
            return -1;
        vsip_authorization_t *h = nullptr;
        if (create_header(ch, proxy, uri, a->userid, a->passwd, a->ha1, &h, request->sip_method) != 0)
            return -1;
        vsip_list_add(proxy ? &request->proxy_authorizations : &request->authorizations, h, -1);
    }
    return 0;
}

} // namespace

// Two digits per byte: 16 bytes give 32 digits, which leaves one of HASHHEX's 33 characters for
// the terminator.
void CvtHex(const unsigned char bin[16], HASHHEX hex)
{
    HexEncode(bin, 16, hex);
}

// Hashes user:realm:password. For md5-sess the 16 raw digest bytes, not their hex text, are hashed
// again with nonce and cnonce; any other alg, null included, keeps the first digest. Pass realm
// and nonce without quotes.
void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX out)
{
    MD5_CTX c;
    unsigned char ha1[16];
    MD5Init(&c);
    md5_add(&c, user);
    md5_colon(&c);
    md5_add(&c, realm);
    md5_colon(&c);
    md5_add(&c, password);
    MD5Final(ha1, &c);
    if (alg && vsip_strcasecmp(alg, "md5-sess") == 0) {
        MD5Init(&c);
        MD5Update(&c, ha1, 16);
        md5_colon(&c);
        md5_add(&c, nonce);
        md5_colon(&c);
        md5_add(&c, cnonce);
        MD5Final(ha1, &c);
    }
    CvtHex(ha1, out);
}

// Hashes method:uri into ha2 first, then joins it to ha1. With qop "auth" the input is
// ha1:nonce:nc:cnonce:qop:ha2; with a null qop it shrinks to ha1:nonce:ha2.
void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nc, const char *cnonce,
                        const char *qop, const char *method, const char *uri, const HASHHEX entity,
                        HASHHEX out)
{
    MD5_CTX c;
    unsigned char d[16];
    HASHHEX ha2;
    MD5Init(&c);
    md5_add(&c, method);
    md5_colon(&c);
    md5_add(&c, uri);
    // The entity hash counts only for auth-int, which is why create_header can pass an empty one
    // with "auth".
    if (qop && vsip_strcasecmp(qop, "auth-int") == 0) {
        md5_colon(&c);
        md5_add(&c, entity);
    }
    MD5Final(d, &c);
    CvtHex(d, ha2);

    MD5Init(&c);
    // Exactly 32 characters are read whatever the terminator, so ha1 must be a complete hex
    // digest.
    MD5Update(&c, reinterpret_cast<const unsigned char *>(ha1), 32);
    md5_colon(&c);
    md5_add(&c, nonce);
    md5_colon(&c);
    if (qop && (vsip_strcasecmp(qop, "auth") == 0 || vsip_strcasecmp(qop, "auth-int") == 0)) {
        md5_add(&c, nc);
        md5_colon(&c);
        md5_add(&c, cnonce);
        md5_colon(&c);
        md5_add(&c, qop);
        md5_colon(&c);
    }
    MD5Update(&c, reinterpret_cast<const unsigned char *>(ha2), 32);
    MD5Final(d, &c);
    CvtHex(d, out);
}

// A null answer gives a null challenge, which create_header refuses with -1 after clearing *out.
int __vua_create_authorization_header(vsip_message_t *answer, const char *uri, const char *username,
                                      const char *passwd, const char *ha1, vsip_authorization_t **out,
                                      const char *method)
{
    auto *ch = answer ? static_cast<vsip_www_authenticate_t *>(vsip_list_get(&answer->www_authenticates, 0))
                      : nullptr;
    return create_header(ch, false, uri, username, passwd, ha1, out, method);
}

int __vua_create_proxy_authorization_header(vsip_message_t *answer, const char *uri, const char *username,
                                            const char *passwd, const char *ha1, vsip_authorization_t **out,
                                            const char *method)
{
    auto *ch = answer ? static_cast<vsip_www_authenticate_t *>(vsip_list_get(&answer->proxy_authenticates, 0))
                      : nullptr;
    return create_header(ch, true, uri, username, passwd, ha1, out, method);
}

// The From user is required because it is the key to the stored credentials. Proxy challenges are
// tried only after the WWW ones have all succeeded.
int vua_add_authentication_information(vsip_message_t *request, vsip_message_t *answer)
{
    if (!request || !answer || request->from.url.username[0] == '\0') {
        VSIP_TRACE(VSIP_ERROR, "authinfo: Invalid message\n");
        return -1;
    }
    if (vsip_list_size(&answer->www_authenticates) == 0 &&
        vsip_list_size(&answer->proxy_authenticates) == 0) {
        VSIP_TRACE(VSIP_ERROR, "authinfo: No WWW-Authenticate or Proxy-Authenticate\n");
        return -1;
    }
    const int r =
        add_headers(request, answer, false) == 0 && add_headers(request, answer, true) == 0 ? 0 : -1;
    // Runs on failure too, because headers added before the failing challenge remain in the
    // request.
    vsip_message_force_update(request);
    return r;
}
