// The resolver's state and its public calls: initialisation, lookups by
// name (A, SRV, NAPTR) and by address, answer parsing and the host table.
#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Global/text/dotted_quad.h"
#include "RTOS/midware/lstLib.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "iNet/dnsc/resolv_internal.h"

namespace dnsc
{
// The lookups and setters below work on this state under resolvLock. dnsrch[0] points into the
// state's own defdname, so a plain copy of the struct would still point at the original.
res_state _res;
}
using namespace dnsc;

ResolvHooks gResolvHooks{};
HOOK_TABLE_REPORT(gResolvHooks);

namespace
{

// The settings as text, which resolvParamsGet hands back. Of these, queryOrder steers
// resolvGetHostByName directly; the server addresses are also kept in binary form in _res, so both
// must change together.
RESOLV_PARAMS_S resolvParams;
void (*DebugRtn)(const char *) = nullptr;
// Until its first start the resolver answers no name for the host table.
std::atomic<bool> Started{false};
std::uint16_t TestPort = 0;

// Copies at most N - 1 characters and ends dst with a NUL in every case. A null src gives an empty
// string, and longer text is cut.
template <std::size_t N> void CopyText(char (&dst)[N], const char *src, std::size_t max = N - 1)
{
    std::size_t n = 0;
    if (src != nullptr)
        while (n < max && n < N - 1 && src[n] != '\0')
            n++;
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool ParseDotted(const char *text, in_addr *addr)
{
    return text != nullptr && inet_pton(AF_INET, text, addr) == 1;
}

// The carved result: the record, then 21 alias and 21 address pointers, then
// the room for names and addresses.
struct Carved {
    hostent *host;
    char *buf;
    int len;
};

// Room for 20 + 1 + 20 + 1 = 42 pointers, the extra one in each list being for its closing null:
// 336 bytes with 8-byte pointers, 168 with 4-byte ones.
constexpr std::size_t kListBytes = sizeof(char *) * (MAXALIASES + 1 + MAXADDRS + 1);
constexpr std::size_t kMinRoom = 6;

// Lays the result out inside the caller's buffer, so nothing is allocated and the result lives
// only as long as that buffer. False when the buffer is too small, before anything is written to
// it.
bool Carve(char *pHostBuf, int bufLen, Carved *out)
{
    const auto base = reinterpret_cast<std::uintptr_t>(pHostBuf);
    // The outer remainder turns a full step into 0 when the buffer is already aligned. With an
    // alignment of 8, a base that leaves 3 gives a pad of 5, and one that leaves 0 gives (8 - 0) %
    // 8 = 0.
    const std::size_t pad = (alignof(hostent) - base % alignof(hostent)) % alignof(hostent);
    // The negative test must come first, since the cast would turn a negative length into a huge
    // one.
    if (bufLen < 0 || std::size_t(bufLen) < pad + sizeof(hostent) + kListBytes + kMinRoom)
        return false;
    char *p = pHostBuf + pad;
    auto *h = reinterpret_cast<hostent *>(p);
    std::memset(h, 0, sizeof *h);
    h->h_aliases = reinterpret_cast<char **>(p + sizeof(hostent));
    h->h_addr_list = h->h_aliases + MAXALIASES + 1;
    h->h_aliases[0] = nullptr;
    h->h_addr_list[0] = nullptr;
    out->host = h;
    out->buf = p + sizeof(hostent) + kListBytes;
    out->len = bufLen - int(pad + sizeof(hostent) + kListBytes);
    out->buf[0] = '\0';
    h->h_name = out->buf; // empty until a record names it
    // Steps past the NUL that h_name points at, so later writes to the buffer leave the empty name
    // intact.
    out->buf++;
    out->len--;
    return true;
}

// One address as the whole result (a dotted name or a host-table entry).
hostent *SingleAddress(const Carved &c, const char *name, in_addr addr)
{
    hostent *h = c.host;
    char *bp = c.buf;
    // The address is placed on a 4-byte boundary so that callers may read it as an in_addr. A bp
    // that leaves 3 gets one byte of padding.
    const std::size_t pad = (4 - reinterpret_cast<std::uintptr_t>(bp) % 4) % 4;
    if (std::size_t(c.len) < pad + 4 + 1)
        return nullptr;
    bp += pad;
    std::memcpy(bp, &addr, 4);
    h->h_addr_list[0] = bp;
    h->h_addr_list[1] = nullptr;
    bp += 4;
    const std::size_t room = std::size_t(c.len) - pad - 4;
    const std::size_t n = std::strlen(name);
    // The name is optional: when it does not fit with its NUL, h_name is left as it was and the
    // address is still returned.
    if (n < room) {
        std::memcpy(bp, name, n + 1);
        h->h_name = bp;
    }
    h->h_addrtype = AF_INET;
    h->h_length = 4;
    h->h_ttl = DEFAULT_TTL;
    return h;
}

// node must stay the first member, because HostTableFind casts the list's NODE pointer straight to
// an entry.
struct HOSTENTRY {
    NODE node;
    struct {
        void *link;
        char *name;
    } hostName;
    in_addr netAddr;
};

LIST hostList;
// Guards hostList and hostListReady. resolvGetHostByName takes it while holding resolvLock, so
// code that holds this mutex must not then ask for resolvLock, or two threads could block each
// other.
std::mutex hostListSem;
bool hostListReady = false;

// Compares without regard to case and takes the first match. On a miss, or before hostTblInit,
// addr stays untouched. The mutex is released on return, so hostGetByName calls its DNS hook
// without holding it.
bool HostTableFind(const char *name, in_addr *addr)
{
    std::lock_guard<std::mutex> g(hostListSem);
    if (!hostListReady)
        return false;
    for (NODE *n = lstFirst(&hostList); n != nullptr; n = lstNext(n)) {
        const auto *e = reinterpret_cast<const HOSTENTRY *>(n);
        if (e->hostName.name != nullptr && strcasecmp(e->hostName.name, name) == 0) {
            *addr = e->netAddr;
            return true;
        }
    }
    return false;
}

// The labels of a replacement or target, each cut to 19 characters and
// joined by '.', at most 95 characters.
void ReadLabels(const unsigned char *cp, const unsigned char *end, char (&out)[96])
{
    std::size_t o = 0;
    while (cp < end) {
        const int l = *cp++;
        if (l == 0 || cp + l > end)
            break;
        if (o > 0 && o < sizeof out - 1)
            out[o++] = '.';
        for (int i = 0; i < l && i < 19 && o < sizeof out - 1; i++)
            out[o++] = static_cast<char>(cp[i]);
        // Moves by the full label length even when only 19 characters were kept, so that the next
        // length byte is read from the right place. The bytes 3 "sip" 7 "example" 0 give
        // "sip.example".
        cp += l;
    }
    out[o] = '\0';
}

// A character string of RDATA: its length byte, then at most keep bytes kept.
const unsigned char *ReadString(const unsigned char *cp, const unsigned char *end, char *out,
                                std::size_t keep)
{
    out[0] = '\0';
    if (cp >= end)
        return nullptr;
    const int l = *cp++;
    if (cp + l > end)
        return nullptr;
    // out needs keep + 1 bytes because of the NUL. The returned pointer passes the whole string,
    // kept or cut, and null means that the string runs past end.
    const std::size_t n = std::size_t(l) < keep ? std::size_t(l) : keep;
    std::memcpy(out, cp, n);
    out[n] = '\0';
    return cp + l;
}

void LowerTtl(hostent *h, std::uint32_t ttl)
{
    if (ttl < h->h_ttl)
        h->h_ttl = ttl;
}

// Insertion sort by the first sort_list entry whose masked address matches. Addresses that match
// none rank last, and the strict comparison keeps equal ranks in the order of the answer.
void SortAddresses(hostent *h)
{
    if (_res.nsort == 0)
        return;
    auto rank = [](const char *a) {
        std::uint32_t v;
        std::memcpy(&v, a, 4);
        // nsort is a 4-bit field and can reach 15, while sort_list holds 10 entries, hence the
        // second bound.
        for (unsigned i = 0; i < _res.nsort && i < 10; i++)
            if ((v & _res.sort_list[i].mask) == _res.sort_list[i].addr.s_addr)
                return int(i);
        return int(_res.nsort);
    };
    for (int i = 1; h->h_addr_list[i] != nullptr; i++)
        for (int j = i; j > 0 && rank(h->h_addr_list[j]) < rank(h->h_addr_list[j - 1]); j--)
            std::swap(h->h_addr_list[j], h->h_addr_list[j - 1]);
}

// A, SRV or NAPTR lookup of a name by the selector; a dotted address needs
// no query.
hostent *GetHostByName(const char *name, const Carved &c)
{
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        const char *p = name;
        while (*p != '\0' && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.'))
            p++;
        // Only digits and dots without a final dot count as an address. "10.0.0" therefore fails
        // at once without a query, while "10.0.0.1." and "3com.com" go on to DNS.
        if (*p == '\0' && p[-1] != '.') {
            in_addr a{};
            if (!ParseDotted(name, &a)) {
                errno = S_resolvLib_HOST_NOT_FOUND;
                return nullptr;
            }
            return SingleAddress(c, name, a);
        }
    }
    // The steps are read from a copy because the loop writes its progress marks into _res.lookups.
    // With no selector set, the first step asks for an A record.
    char sel[4];
    std::memcpy(sel, _res.lookups, sizeof sel);
    if (sel[0] == '\0') {
        sel[0] = 'b';
        sel[1] = 'f';
        sel[2] = sel[3] = '\0';
    }
    unsigned char answer[PACKETSZ];
    for (int i = 0; i < 4 && sel[i] != '\0'; i++) {
        // This step was already asked as the fallback of an earlier one, so it is reset for the
        // next lookup and not asked again.
        if (_res.lookups[i] == 'd') {
            _res.lookups[i] = 'b';
            continue;
        }
        // A letter other than 'n', 'r' or 'b' maps to 0 and is passed over, as happens with the
        // 'f' of the default selector.
        const int type = sel[i] == 'n' ? T_NAPTR : sel[i] == 'r' ? T_SRV : sel[i] == 'b' ? T_A : 0;
        if (type == 0)
            continue;
        _res.lookups[i] = 'a';
        const int n = resSearch(name, C_IN, type, answer, sizeof answer);
        // Turns the mark back into a plain A step, so an 'r' or 'n' that was asked does not carry
        // over to the next lookup. An 'f' found here after the search is kept.
        if (_res.lookups[i] != 'f')
            _res.lookups[i] = 'b';
        if (n < 0)
            continue;
        hostent *h = getanswer(answer, n, 0, c.host, c.buf, c.len);
        if (h != nullptr)
            return h;
    }
    return nullptr;
}

} // namespace

// Recursive because resolvGetSRVByName and resolvGetNAPTRByName hold it while they call
// resolvGetHostByName, which takes it again. As a local static, it is constructed at the first
// call, whichever thread makes it.
std::recursive_mutex &resolvLock()
{
    static std::recursive_mutex m;
    return m;
}

void resolvTrace(const char *fmt, ...)
{
    if (DebugRtn == nullptr)
        return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    DebugRtn(line);
}

// Takes effect at the next resolvInit or resolvParamsSet, since these write the port into the
// server list.
void resolvSetPortForTest(std::uint16_t port)
{
    TestPort = port;
}

void errnoSet(int status)
{
    zv_printf("errnoSet: new status 0x%x.\n", static_cast<unsigned>(status));
}

// Turns a raw DNS answer into pHost, with names and addresses written to hostbuf. Only the answer
// section is read. A nonzero iquery selects the reverse lookup, which wants a PTR record;
// otherwise A, SRV and NAPTR records are collected. Returns null with errno set when nothing
// usable is found. pHost's two lists must already point at their slots, as Carve arranges.
hostent *getanswer(const unsigned char *answer, int anslen, int iquery, hostent *pHost, char *hostbuf,
                   int bufLen)
{
    // The DNS header takes 12 bytes; the counts read below lie inside it.
    if (answer == nullptr || pHost == nullptr || hostbuf == nullptr || anslen < 12 || bufLen <= 0) {
        errno = S_resolvLib_NO_RECOVERY;
        return nullptr;
    }
    const unsigned char *const eom = answer + anslen;
    char *bp = hostbuf;
    char *const bufEnd = hostbuf + bufLen;
    int ancount = int(_getshort(answer + 6));
    int qdcount = int(_getshort(answer + 4));
    const unsigned char *cp = answer + 12;
    if (qdcount > 0) {
        if (iquery) {
            const int n = resolvDNExpand(answer, eom, cp, bp, int(bufEnd - bp));
            if (n < 0) {
                errno = S_resolvLib_NO_RECOVERY;
                return nullptr;
            }
            // The question's type and class follow its name, two bytes each.
            cp += n + 4;
            pHost->h_name = bp;
            bp += std::strlen(bp) + 1;
            qdcount--;
        }
        while (qdcount-- > 0) {
            const int n = __dn_skipname(cp, eom);
            if (n < 0) {
                errno = S_resolvLib_NO_RECOVERY;
                return nullptr;
            }
            cp += n + 4;
        }
    } else if (iquery) {
        // Bit 0x04 of byte 2 marks an authoritative answer, so the failure is final; without it,
        // another try may succeed.
        errno = (answer[2] & 0x04) != 0 ? S_resolvLib_HOST_NOT_FOUND : S_resolvLib_TRY_AGAIN;
        return nullptr;
    }
    char **ap = pHost->h_aliases;
    char **hap = pHost->h_addr_list;
    *ap = nullptr;
    *hap = nullptr;
    pHost->h_ttl = DEFAULT_TTL;
    int naliases = 0, naddrs = 0, nsrv = 0, nnaptr = 0;
    int lastType = 0;
    int getclass = -1;
    // Keeps the owner name just expanded at bp by moving bp past it. A record that does not do so
    // leaves bp in place, and the next name overwrites the old one. After 19 aliases, further
    // names are dropped.
    auto joinAlias = [&] {
        if (naliases >= MAXALIASES - 1)
            return;
        *ap++ = bp;
        naliases++;
        bp += std::strlen(bp) + 1;
    };
    // Each round expands the owner name at bp as scratch text. A record that is cut short ends the
    // loop, and what was gathered before it is kept.
    while (--ancount >= 0 && cp < eom && bp < bufEnd - 1) {
        const int n = resolvDNExpand(answer, eom, cp, bp, int(bufEnd - bp));
        if (n < 0)
            break;
        cp += n;
        // The fixed part after the name is type 2, class 2, TTL 4 and data length 2 bytes, 10 in
        // all.
        if (cp + 10 > eom)
            break;
        const int type = int(_getshort(cp));
        const int cls = int(_getshort(cp + 2));
        const std::uint32_t ttl = _getlong(cp + 4);
        const int dlen = int(_getshort(cp + 8));
        cp += 10;
        if (cp + dlen > eom)
            break;
        const unsigned char *const rdend = cp + dlen;
        // Remembered because an SRV or NAPTR answer is valid without any address; the test after
        // the loop depends on it.
        lastType = type;
        if (type == T_CNAME) {
            joinAlias();
            LowerTtl(pHost, ttl);
        } else if (type == T_NAPTR) {
            NAPTRDNS &r = pHost->naptr[nnaptr];
            if (dlen < 4)
                break;
            r.Order = int(_getshort(cp));
            r.Preference = int(_getshort(cp + 2));
            const unsigned char *p = ReadString(cp + 4, rdend, r.Flag, 7);
            if (p != nullptr)
                p = ReadString(p, rdend, r.Services, 15);
            if (p != nullptr && p < rdend)
                p += 1 + *p; // the regular expression
            // The skip over the regular expression trusts its length byte, so p is checked against
            // rdend before the replacement is read.
            if (p == nullptr || p > rdend)
                break;
            ReadLabels(p, rdend, r.Replacement);
            joinAlias();
            LowerTtl(pHost, ttl);
            if (++nnaptr == MAXNAPTR)
                break;
        } else if (type == T_SRV) {
            TSRVDNS &r = pHost->srvdns[nsrv];
            if (dlen < 6)
                break;
            r.Priority = int(_getshort(cp));
            r.Weight = int(_getshort(cp + 2));
            r.Port = int(_getshort(cp + 4));
            ReadLabels(cp + 6, rdend, r.Target);
            joinAlias();
            LowerTtl(pHost, ttl);
            // The array is full after three records, so parsing stops instead of writing past it.
            if (++nsrv == MAXSRV)
                break;
        } else if (type == T_PTR && iquery) {
            // The PTR's target is expanded over the owner name, which is not needed here. The
            // first PTR record ends the parse.
            const int m = resolvDNExpand(answer, eom, cp, bp, int(bufEnd - bp));
            if (m < 0)
                break;
            pHost->h_name = bp;
            LowerTtl(pHost, ttl);
            return pHost;
        } else if (type == T_A && !iquery) {
            // The first A record sets the name, length and class for the whole result. Testing
            // getclass as well keeps this from running twice when the first address did not fit
            // and naddrs is still 0. Later records that differ in length or class are skipped.
            if (naddrs == 0 && getclass < 0) {
                pHost->h_length = dlen;
                pHost->h_addrtype = cls == C_IN ? AF_INET : 0;
                getclass = cls;
                pHost->h_name = bp;
                bp += std::strlen(bp) + 1;
            } else if (dlen != pHost->h_length || cls != getclass) {
                cp = rdend;
                continue;
            }
            // Each list stops at its room; further records are skipped.
            char *dst = bp + (4 - reinterpret_cast<std::uintptr_t>(bp) % 4) % 4;
            if (naddrs < MAXADDRS && dlen > 0 && dst + dlen <= bufEnd) {
                std::memcpy(dst, cp, std::size_t(dlen));
                *hap++ = dst;
                bp = dst + dlen;
                naddrs++;
                LowerTtl(pHost, ttl);
            }
        }
        cp = rdend;
    }
    *ap = nullptr;
    *hap = nullptr;
    // An answer that holds only CNAME records ends here as a failure, and so does a reverse answer
    // without a PTR record.
    if (naddrs == 0 && lastType != T_SRV && lastType != T_NAPTR) {
        errno = S_resolvLib_TRY_AGAIN;
        return nullptr;
    }
    SortAddresses(pHost);
    return pHost;
}

int resolvInit(const char *pNameServer, const char *pDefaultDomainName, void (*pdnsDebugRtn)(const char *))
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    // A kept connection belongs to the server that is about to be replaced, so it is closed before
    // the state is cleared.
    resolvCloseKept();
    std::memset(&_res, 0, sizeof _res);
    std::memset(&resolvParams, 0, sizeof resolvParams);
    _res.retrans = 5;
    _res.retry = 4;
    _res.options = RES_INIT | RES_DEBUG | RES_RECURSE | RES_DEFNAMES | RES_DNSRCH;
    _res.ndots = 1;
    _res.nsort = 0;
    CopyText(_res.defdname, pDefaultDomainName);
    _res.dnsrch[0] = _res.defdname;
    resolvParams.queryOrder = 3;
    CopyText(resolvParams.domainName, pDefaultDomainName);
    DebugRtn = pdnsDebugRtn;
    // Set before the server address is checked: after a -1 the state is already reset, with no
    // server in it, and the host-table lookups no longer stop at the Started test.
    Started = true;
    in_addr a{};
    if (!ParseDotted(pNameServer, &a))
        return -1;
    _res.nscount = 1;
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(TestPort != 0 ? TestPort : 53);
    _res.nsaddr_list[0].sin_addr = a;
    CopyText(resolvParams.nameServersAddr[0], pNameServer);
    return 0;
}

hostent *resolvGetHostByName(const char *pHostName, char *pHostBuf, int bufLen)
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    if (pHostName == nullptr || pHostBuf == nullptr) {
        errno = S_resolvLib_INVALID_PARAMETER;
        return nullptr;
    }
    Carved c{};
    if (!Carve(pHostBuf, bufLen, &c)) {
        errno = S_resolvLib_BUFFER_2_SMALL;
        return nullptr;
    }
    in_addr a{};
    // Order 1 asks the table first, order 2 asks it only after DNS has failed, and order 3 never
    // does.
    if (resolvParams.queryOrder == 1 && HostTableFind(pHostName, &a))
        return SingleAddress(c, pHostName, a);
    hostent *h = GetHostByName(pHostName, c);
    // getanswer gets the buffer pointer and length by value, so c still describes the whole room
    // and the table's address simply overwrites what the failed lookup left.
    if (h == nullptr && resolvParams.queryOrder == 2 && HostTableFind(pHostName, &a))
        return SingleAddress(c, pHostName, a);
    return h;
}

hostent *resolvGetSRVByName(const char *pHostName, char *pHostBuf, int bufLen)
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    // Set under the lock, which is held through the nested call; otherwise another thread's lookup
    // could use up this selector.
    _res.lookups[0] = 'r';
    return resolvGetHostByName(pHostName, pHostBuf, bufLen);
}

hostent *resolvGetNAPTRByName(const char *pHostName, char *pHostBuf, int bufLen)
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    _res.lookups[0] = 'n';
    return resolvGetHostByName(pHostName, pHostBuf, bufLen);
}

int resolvParamsSet(const RESOLV_PARAMS_S *params)
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    if (params == nullptr || params->queryOrder < 1 || params->queryOrder > 3)
        return -1;
    in_addr addrs[MAXNS]{};
    int count = 0;
    // First pass: every address is parsed before anything is stored, so a bad one returns -1 with
    // the old settings intact. Empty slots are skipped.
    for (int i = 0; i < MAXNS; i++) {
        char text[20];
        CopyText(text, params->nameServersAddr[i]);
        if (text[0] == '\0')
            continue;
        if (!ParseDotted(text, &addrs[count]))
            return -1;
        count++;
    }
    resolvCloseKept();
    resolvParams.queryOrder = params->queryOrder;
    CopyText(resolvParams.domainName, params->domainName);
    CopyText(_res.defdname, params->domainName);
    _res.dnsrch[0] = _res.defdname;
    std::memset(resolvParams.nameServersAddr, 0, sizeof resolvParams.nameServersAddr);
    for (int i = 0, k = 0; i < MAXNS; i++) {
        char text[20];
        CopyText(text, params->nameServersAddr[i]);
        if (text[0] != '\0')
            CopyText(resolvParams.nameServersAddr[k++], text);
    }
    _res.nscount = count;
    for (int i = 0; i < count; i++) {
        _res.nsaddr_list[i] = {};
        _res.nsaddr_list[i].sin_family = AF_INET;
        _res.nsaddr_list[i].sin_port = htons(TestPort != 0 ? TestPort : 53);
        _res.nsaddr_list[i].sin_addr = addrs[i];
    }
    return 0;
}

void resolvParamsGet(RESOLV_PARAMS_S *params)
{
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    if (params != nullptr)
        *params = resolvParams;
}

int resolvHostLibGetByName(const char *name, std::uint32_t *addr)
{
    if (!Started.load())
        return -1;
    // Aligned for the record, so Carve needs no padding. The address is copied out before
    // returning because the result points into this local buffer.
    alignas(hostent) char buf[RESOLV_HOST_BUF];
    const hostent *h = resolvGetHostByName(name, buf, sizeof buf);
    if (h == nullptr || h->h_addr_list[0] == nullptr)
        return -1;
    std::memcpy(addr, h->h_addr_list[0], 4);
    return 0;
}

int resolvHostLibGetByAddr(std::uint32_t addr, char *pHostName)
{
    if (pHostName == nullptr || !Started.load())
        return -1;
    std::lock_guard<std::recursive_mutex> g(resolvLock());
    // The reverse zone names the address's bytes last first.
    const auto *b = reinterpret_cast<const unsigned char *>(&addr);
    const unsigned char back[4] = {b[3], b[2], b[1], b[0]};
    char qname[40];
    const int at = DottedQuadBytes(back, qname);
    std::snprintf(qname + at, sizeof qname - at, ".in-addr.arpa");
    unsigned char answer[PACKETSZ];
    const int n = resolvQuery(qname, C_IN, T_PTR, answer, sizeof answer);
    if (n < 0)
        return -1;
    alignas(hostent) char buf[RESOLV_HOST_BUF];
    Carved c{};
    if (!Carve(buf, sizeof buf, &c))
        return -1;
    // iquery is 1, so h_name comes back as the PTR target and not as the name that was asked.
    const hostent *h = getanswer(answer, n, 1, c.host, c.buf, c.len);
    if (h == nullptr || h->h_name == nullptr)
        return -1;
    // The caller's name buffer holds a full name (256 bytes).
    std::snprintf(pHostName, 256, "%s", h->h_name);
    return 0;
}

int hostTblInit()
{
    std::lock_guard<std::mutex> g(hostListSem);
    // Repeated calls change nothing, since another lstInit would drop the entries already in the
    // list.
    if (!hostListReady) {
        lstInit(&hostList);
        hostListReady = true;
    }
    return 0;
}

std::uint32_t hostGetByName(const char *name)
{
    if (name == nullptr) {
        errnoSet(S_hostLib_INVALID_PARAMETER);
        // The failure value has all bits set, so it is the same as the address 255.255.255.255.
        return std::uint32_t(-1);
    }
    in_addr a{};
    if (HostTableFind(name, &a))
        return a.s_addr;
    std::uint32_t addr = 0;
    // The hook is optional, and 0 is its success value; a missing hook is handled like a failed
    // lookup.
    if (gResolvHooks.hostLibDnsGetByName != nullptr && gResolvHooks.hostLibDnsGetByName(name, &addr) == 0)
        return addr;
    errnoSet(S_hostLib_UNKNOWN_HOST);
    return std::uint32_t(-1);
}
