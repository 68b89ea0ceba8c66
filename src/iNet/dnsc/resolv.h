// DNS resolver: A, SRV and NAPTR lookups over UDP (TCP when an answer is
// truncated), the PTR lookup of an address, and the host table that comes
// before DNS. One module-wide state with one name server at a time; one
// mutex serialises every lookup and every change of server.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <netinet/in.h>

#include <cstdint>

namespace dnsc
{

inline constexpr int MAXNS = 3;
inline constexpr int MAXDNSRCH = 6;
inline constexpr int MAXALIASES = 20;
inline constexpr int MAXADDRS = 20;
inline constexpr int MAXSRV = 3;
inline constexpr int MAXNAPTR = 3;
inline constexpr int PACKETSZ = 1024; // queries and answers
inline constexpr int MAXDNAME = 1025;
inline constexpr std::uint32_t DEFAULT_TTL = 172800; // two days, when no record lowers it

// Option bits of the state.
enum : long {
    RES_INIT = 0x1,
    RES_DEBUG = 0x2,
    RES_USEVC = 0x8,
    RES_IGNTC = 0x20,
    RES_RECURSE = 0x40,
    RES_DEFNAMES = 0x80,
    RES_STAYOPEN = 0x100,
    RES_DNSRCH = 0x200,
};

struct res_sort {
    in_addr addr;
    std::uint32_t mask;
};

struct res_state {
    int retrans; // base wait, seconds
    int retry;   // tries
    long options;
    int nscount;
    sockaddr_in nsaddr_list[MAXNS];
    std::uint16_t id; // of the last query
    char *dnsrch[MAXDNSRCH + 1];
    char defdname[512];
    long pfcode;
    unsigned ndots : 4;
    unsigned nsort : 4;
    res_sort sort_list[10];
    // Position 0..3: the query kind of that step ('n' NAPTR, 'r' SRV, 'b' A)
    // and, as marks of the running lookup, 'a' asking, 'd' asked as fallback.
    char lookups[4];
};
extern res_state _res;

struct TSRVDNS {
    int Priority;
    int Weight;
    int Port;
    char Target[96];
};

struct NAPTRDNS {
    int Order;
    int Preference;
    char Flag[8];
    char Services[16];
    char Replacement[96];
};

// One lookup's result, carved from the caller's buffer.
struct hostent {
    char *h_name;
    char **h_aliases;
    int h_addrtype;
    int h_length;
    char **h_addr_list;
    std::uint32_t h_ttl; // smallest TTL of the records used
    TSRVDNS srvdns[MAXSRV];
    NAPTRDNS naptr[MAXNAPTR];
};
// The board's layout; callers size their buffers by it.
static_assert(sizeof(void *) != 4 || sizeof(hostent) == 732);

struct RESOLV_PARAMS_S {
    char queryOrder; // 1 host table first, 2 DNS first, 3 DNS only
    char domainName[512];
    char nameServersAddr[MAXNS][20];
};

// Status codes left in errno.
enum : int {
    S_resolvLib_NO_RECOVERY = 0x6B0001,
    S_resolvLib_TRY_AGAIN = 0x6B0002,
    S_resolvLib_HOST_NOT_FOUND = 0x6B0003,
    S_resolvLib_NO_DATA = 0x6B0004,
    S_resolvLib_BUFFER_2_SMALL = 0x6B0005,
    S_resolvLib_INVALID_PARAMETER = 0x6B0006,
    S_hostLib_UNKNOWN_HOST = 0x320001,
    S_hostLib_INVALID_PARAMETER = 0x320003,
};

// RFC 1035 types and classes used here.
enum : int { T_A = 1, T_CNAME = 5, T_PTR = 12, T_SRV = 33, T_NAPTR = 35, C_IN = 1 };

// Big-endian 16 and 32 bits.
unsigned _getshort(const unsigned char *p);
std::uint32_t _getlong(const unsigned char *p);
void __putshort(unsigned s, unsigned char *p);
void __putlong(std::uint32_t l, unsigned char *p);

} // namespace dnsc

// A buffer for one lookup's result. The device passes 1,024 bytes; where
// pointers take 8 bytes the record's pointer lists need more room.
inline constexpr int RESOLV_HOST_BUF = 1024 + (sizeof(void *) - 4) * 64;

int resolvInit(const char *pNameServer, const char *pDefaultDomainName, void (*pdnsDebugRtn)(const char *));
dnsc::hostent *resolvGetHostByName(const char *pHostName, char *pHostBuf, int bufLen);
dnsc::hostent *resolvGetSRVByName(const char *pHostName, char *pHostBuf, int bufLen);
dnsc::hostent *resolvGetNAPTRByName(const char *pHostName, char *pHostBuf, int bufLen);
int resolvParamsSet(const dnsc::RESOLV_PARAMS_S *params);
void resolvParamsGet(dnsc::RESOLV_PARAMS_S *params);
// The host table's DNS lookups (its slots below); -1 until the first
// resolvInit, as without DNS.
int resolvHostLibGetByName(const char *name, std::uint32_t *addr);
int resolvHostLibGetByAddr(std::uint32_t addr, char *pHostName);

// Lower layers (answers and queries of at most anslen / buflen bytes).
int resolvQuery(const char *name, int cls, int type, unsigned char *answer, int anslen);
int resSearch(const char *name, int cls, int type, unsigned char *answer, int anslen);
int res_querydomain(const char *name, const char *domain, int cls, int type, unsigned char *answer,
                    int anslen);
int resolvMkQuery(int op, const char *dname, int cls, int type, const unsigned char *data, int datalen,
                  const unsigned char *newrr, unsigned char *buf, int buflen);
int resolvSend(const unsigned char *buf, int buflen, unsigned char *answer, int anslen);
dnsc::hostent *getanswer(const unsigned char *answer, int anslen, int iquery, dnsc::hostent *pHost,
                         char *hostbuf, int bufLen);
// Expands the compressed name at comp_dn of the message [msg, eomorig) into
// exp_dn (length bytes); returns the bytes the name takes in the message, -1.
int resolvDNExpand(const unsigned char *msg, const unsigned char *eomorig, const unsigned char *comp_dn,
                   char *exp_dn, int length);
// Compresses exp_dn into comp_dn (length bytes) against the names in dnptrs
// (null-ended, first entry the message); -1 when it does not fit.
int resolvDNComp(const char *exp_dn, unsigned char *comp_dn, int length, unsigned char **dnptrs,
                 unsigned char **lastdnptr);
int __dn_skipname(const unsigned char *comp_dn, const unsigned char *eom);

// Host table: searched before DNS; nothing in the program adds entries.
int hostTblInit();
// The resolver's lookups for names the table does not hold.
// clang-format off
#define RESOLV_HOOKS_SLOTS(X) \
    X(hostLibDnsGetByName, int(const char *name, std::uint32_t *addr)) \
    X(hostLibDnsGetByAddr, int(std::uint32_t addr, char *pHostName))
HOOK_TABLE(ResolvHooks, RESOLV_HOOKS_SLOTS);
// clang-format on
extern ResolvHooks gResolvHooks;
// The address (network order) of a name: host table, then DNS; -1 when none.
std::uint32_t hostGetByName(const char *name);
// Only logs the status (the host layer's convention).
void errnoSet(int status);

// Tests: the port resolvInit gives the server (53 when 0).
void resolvSetPortForTest(std::uint16_t port);
