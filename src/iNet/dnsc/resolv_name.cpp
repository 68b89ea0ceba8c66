// Names in DNS messages: expansion of compressed names, compression against
// earlier names of a message, and the big-endian field helpers.
#include <cctype>
#include <cstring>

#include "iNet/dnsc/resolv.h"

namespace dnsc
{

// Puts the value together byte by byte, so it works on any host byte order and at odd addresses:
// 0x01 0x2C gives 300.
unsigned _getshort(const unsigned char *p)
{
    return unsigned(p[0]) << 8 | p[1];
}

std::uint32_t _getlong(const unsigned char *p)
{
    // The casts come before the shifts, since a byte promoted to int could overflow when shifted
    // by 24.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void __putshort(unsigned s, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(s >> 8);
    p[1] = static_cast<unsigned char>(s);
}

void __putlong(std::uint32_t l, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(l >> 24);
    p[1] = static_cast<unsigned char>(l >> 16);
    p[2] = static_cast<unsigned char>(l >> 8);
    p[3] = static_cast<unsigned char>(l);
}

} // namespace dnsc

// Returns how many bytes the name takes at comp_dn, not the length of the text, so a caller can
// step to the field behind it. The root gives an empty string and 1.
int resolvDNExpand(const unsigned char *msg, const unsigned char *eomorig, const unsigned char *comp_dn,
                   char *exp_dn, int length)
{
    if (msg == nullptr || comp_dn == nullptr || exp_dn == nullptr || length <= 0 || comp_dn < msg ||
        comp_dn >= eomorig)
        return -1;
    const unsigned char *cp = comp_dn;
    char *dn = exp_dn;
    char *const eom = exp_dn + length;
    const long msglen = eomorig - msg;
    long checked = 0;
    int len = -1;
    for (;;) {
        if (cp >= eomorig)
            return -1;
        int n = *cp++;
        if (n == 0)
            break;
        switch (n & 0xC0) {
        case 0:
            // The dot goes in front of every label but the first, so the text gets no trailing
            // dot.
            if (dn != exp_dn) {
                if (dn >= eom - 1)
                    return -1;
                *dn++ = '.';
            }
            // The >= on the output side keeps one byte for the final zero.
            if (dn + n >= eom || cp + n > eomorig)
                return -1;
            checked += n + 1;
            while (--n >= 0) {
                const int c = *cp++;
                // A dot inside a label is escaped, so that resolvDNComp does not split the label
                // there. n already counts just the bytes left after this one; the 2 stands for the
                // backslash and the dot.
                if (c == '.') {
                    if (dn + n + 2 >= eom)
                        return -1;
                    *dn++ = '\\';
                }
                *dn++ = static_cast<char>(c);
            }
            break;
        case 0xC0:
            if (cp >= eomorig)
                return -1;
            // The first pointer alone fixes the length, as the name ends there in the message: 3 w
            // w w 0xC0 0x20 gives 6, whatever stands at offset 0x20.
            if (len < 0)
                len = static_cast<int>(cp - comp_dn + 1);
            // The low six bits of n are the high part of a 14-bit offset: 0xC1 0x0C leads to 268.
            cp = msg + (((n & 0x3F) << 8) | *cp);
            if (cp >= eomorig)
                return -1;
            // Every byte looked at counts: a loop runs past the message length.
            checked += 2;
            // Testing at pointers is enough, because without one cp just moves forward and meets
            // the end test at the top.
            if (checked >= msglen)
                return -1;
            break;
        default: // 64..191: no such label
            return -1;
        }
    }
    *dn = '\0';
    if (len < 0)
        len = static_cast<int>(cp - comp_dn);
    return len;
}

// Measures a name without following its pointers: a pointer ends the name and counts as two bytes.
int __dn_skipname(const unsigned char *comp_dn, const unsigned char *eom)
{
    const unsigned char *cp = comp_dn;
    for (;;) {
        if (cp >= eom)
            return -1;
        const int n = *cp++;
        if (n == 0)
            break;
        switch (n & 0xC0) {
        case 0:
            // This step may pass eom; the test at the top of the loop then fails.
            cp += n;
            continue;
        case 0xC0:
            cp++;
            break;
        default:
            return -1;
        }
        break;
    }
    // Catches a pointer whose second byte would lie outside the message.
    if (cp > eom)
        return -1;
    return static_cast<int>(cp - comp_dn);
}

namespace
{

// Offset of an earlier name of the message equal to the rest of exp_dn, -1.
int dn_find(const unsigned char *exp_dn, const unsigned char *msg, unsigned char **dnptrs,
            unsigned char **lastdnptr)
{
    for (unsigned char **cpp = dnptrs; cpp < lastdnptr && *cpp != nullptr; cpp++) {
        const unsigned char *dn = exp_dn;
        const unsigned char *cp = *cpp;
        // cp may jump away through pointers, so the entry's own start is kept for the result.
        const unsigned char *const sp = cp;
        bool match = true;
        int n;
        while (match && (n = *cp++) != 0) {
            if ((n & 0xC0) == 0xC0) {
                cp = msg + (((n & 0x3F) << 8) | *cp);
                continue;
            }
            if ((n & 0xC0) != 0)
                return -1;
            while (--n >= 0) {
                if (*dn == '.' || *dn == '\0') {
                    match = false;
                    break;
                }
                // An escaped character is compared literally, so an escaped dot does not count as
                // the end of a label.
                if (*dn == '\\')
                    dn++;
                if (std::tolower(*dn++) != std::tolower(*cp++)) {
                    match = false;
                    break;
                }
            }
            if (!match)
                break;
            const int c = *dn++;
            if (c == '\0')
                return *cp == 0 ? static_cast<int>(sp - msg) : -1;
            if (c != '.') {
                match = false;
                break;
            }
        }
        // The entry has ended. Text still left means a longer name, as with entry a.b and text
        // a.b.c; nothing left happens after a trailing dot.
        if (match && *dn == '\0')
            return static_cast<int>(sp - msg);
    }
    return -1;
}

} // namespace

// Encodes dotted text as length-prefixed labels and returns the bytes written. Before each label
// the whole rest of the name is looked up among the earlier names, so the longest known ending
// becomes a pointer. dnptrs starts with the message start, followed by the names and a null;
// without it nothing is compressed.
int resolvDNComp(const char *exp_dn, unsigned char *comp_dn, int length, unsigned char **dnptrs,
                 unsigned char **lastdnptr)
{
    if (exp_dn == nullptr || comp_dn == nullptr || length <= 0)
        return -1;
    const auto *dn = reinterpret_cast<const unsigned char *>(exp_dn);
    unsigned char *cp = comp_dn;
    unsigned char *const eob = comp_dn + length;
    unsigned char *msg = nullptr;
    unsigned char **lpp = nullptr;
    if (dnptrs != nullptr) {
        msg = *dnptrs++;
        if (msg != nullptr) {
            lpp = dnptrs;
            while (*lpp != nullptr)
                lpp++;
        }
    }
    auto fail = [&] {
        if (lpp != nullptr)
            *lpp = nullptr;
        return -1;
    };
    if (dn[0] == '.' && dn[1] == '\0')
        dn++; // the root
    int c = *dn++;
    while (c != '\0') {
        if (msg != nullptr) {
            const int l = dn_find(dn - 1, msg, dnptrs, lpp);
            if (l >= 0) {
                // A pointer ends the name, so no zero byte follows: offset 0x20C is written as
                // 0xC2 0x0C.
                if (cp + 1 >= eob)
                    return fail();
                *cp++ = static_cast<unsigned char>((l >> 8) | 0xC0);
                *cp++ = static_cast<unsigned char>(l);
                return static_cast<int>(cp - comp_dn);
            }
            // Offsets from 0x4000 on do not fit a pointer's 14 bits, and one entry must stay free
            // for the null.
            if (lpp < lastdnptr - 1 && cp - msg < 0x4000) {
                *lpp++ = cp;
                *lpp = nullptr;
            }
        }
        if (cp >= eob)
            return fail();
        // The length byte is reserved here and filled in once the label has been copied.
        unsigned char *const sp = cp++;
        while (c != '\0' && c != '.') {
            if (c == '\\') {
                c = *dn++;
                if (c == '\0')
                    break;
            }
            if (cp >= eob)
                return fail();
            *cp++ = static_cast<unsigned char>(c);
            c = *dn++;
        }
        // Empty labels, as in a..b, are refused. 63 is the limit because the two high bits of the
        // length byte mark a pointer.
        const long l = cp - sp - 1;
        if (l <= 0 || l > 63)
            return fail();
        *sp = static_cast<unsigned char>(l);
        // After a trailing dot this reads the end of the text, so a.b. and a.b are encoded alike.
        if (c == '.')
            c = *dn++;
    }
    if (cp >= eob)
        return fail();
    *cp++ = 0;
    return static_cast<int>(cp - comp_dn);
}
