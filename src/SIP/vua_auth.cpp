// The credential store: what the core answers digest challenges with.
#include "SIP/vua.h"

#include <cstring>

#include "SIP/sip_pro.h"

namespace
{

// A text that does not fit its field is refused: a cut password or id
// would never authenticate.
template <size_t N> bool fits(const char (&)[N], const char *text)
{
    // Strictly less than N leaves room for the closing NUL: a field of 32 takes at most 31
    // characters. A null text counts as fitting, so optional arguments need no check before the
    // call.
    return text == nullptr || std::strlen(text) < N;
}

bool empty(const char *s)
{
    return s == nullptr || s[0] == '\0';
}

} // namespace

int vua_add_authentication_info(const char *username, const char *userid, const char *password,
                                const char *ha1, const char *realm, jauthinfo_t **out)
{
    if (out)
        *out = nullptr;
    // Either secret will do, but one of them must be there; the realm may be missing, which makes
    // the entry a fallback for unmatched realms.
    if (empty(username) || empty(userid) || (empty(password) && empty(ha1)))
        return -1;
    // Only the array sizes of this local are used, its contents are not read.
    jauthinfo_t probe;
    if (!fits(probe.username, username) || !fits(probe.userid, userid) || !fits(probe.passwd, password) ||
        !fits(probe.ha1, ha1) || !fits(probe.realm, realm))
        return -1;
    auto *a = static_cast<jauthinfo_t *>(vsip_malloc(sizeof(jauthinfo_t)));
    if (!a)
        return -1;
    vsip_set(a->username, username);
    vsip_set(a->userid, userid);
    // With both secrets given, only the password is stored and the ha1 is dropped.
    if (!empty(password))
        vsip_set(a->passwd, password);
    else
        vsip_set(a->ha1, ha1);
    if (!empty(realm))
        vsip_set(a->realm, realm);
    vua_list_add(vua.authinfos, a);
    if (out)
        *out = a;
    return 0;
}

// The username is tried on the whole list first and wins whatever the realm; the realm decides
// only when no username and no PSTN caller matches.
jauthinfo_t *vua_find_authentication_info(const char *username, const char *realm)
{
    const char *user = username ? username : "";
    const char *want = realm ? realm : "";
    for (jauthinfo_t *a = vua.authinfos; a; a = a->next) {
        VSIP_TRACE(VSIP_INFO3, "INFO: authinfo: %s %s\n", want, a->realm);
        if (std::strcmp(a->username, user) == 0)
            return a;
    }
    if (jauthinfo_t *a = SipPro::FindPstnCaller(user))
        return a;
    // The realm as received may keep its quotes.
    const size_t wl = std::strlen(want);
    // Overwritten on each hit, so the last entry without a realm is the fallback.
    jauthinfo_t *anyRealm = nullptr;
    for (jauthinfo_t *a = vua.authinfos; a; a = a->next) {
        if (a->realm[0] == '\0') {
            anyRealm = a;
            continue;
        }
        if (std::strcmp(a->realm, want) == 0)
            return a;
        // A quoted "abc" has length 5, so a stored realm of length 3 is compared from its second
        // character on.
        if (wl >= 2 && std::strlen(a->realm) == wl - 2 && std::strncmp(a->realm, want + 1, wl - 2) == 0)
            return a;
    }
    return anyRealm;
}
