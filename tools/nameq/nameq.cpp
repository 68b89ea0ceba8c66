// nameq: the program's name clients in a process of their own.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Cfg/AspShow.h"
#include "Cfg/cfg_network.h"
#include "iNet/dnsc/resolv.h"
#include "iNet/sntp/sntpc.h"
#include "iNet/stun/stun.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: nameq [--server A.B.C.D] a|srv|naptr NAME\n"
    "       nameq sntp SERVER\n"
    "       nameq stun SERVER [--own ADDR] [--test N] [--port P]\n"
    "\n"
    "nameq: the program's name clients in a process of their own.\n"
    "The last line is \"result 0\", or \"result -1\" when the call failed.\n";

namespace
{

int Usage()
{
    return ToolUsage(kUsage);
}

// Prints the closing result line and returns the exit status to go with it: 0 for success, 1 for a
// failure that prints -1.
int Result(bool ok)
{
    std::printf("result %d\n", ok ? 0 : -1);
    return ok ? 0 : 1;
}

// Runs one query against the given server and prints a line per record, then the TTL. The kind
// must be a, srv or naptr, which main has checked, because both choices below treat a leftover
// kind as their last case.
int Lookup(const char *server, const std::string &kind, const char *name)
{
    resolvInit(server, "", nullptr);
    // The alignment lets a hostent lie at the start of the buffer, and static storage keeps the
    // buffer off the stack.
    alignas(dnsc::hostent) static char buf[RESOLV_HOST_BUF];
    // Cleared first, so the value printed after a failure is not left over from an earlier call.
    errno = 0;
    const dnsc::hostent *h = kind == "srv"     ? resolvGetSRVByName(name, buf, sizeof buf)
                             : kind == "naptr" ? resolvGetNAPTRByName(name, buf, sizeof buf)
                                               : resolvGetHostByName(name, buf, sizeof buf);
    if (h == nullptr) {
        std::printf("errno 0x%x\n", unsigned(errno));
        return Result(false);
    }
    if (kind == "a") {
        // A null pointer ends the list. The bytes are copied into an in_addr, so the entry need
        // not be aligned for one.
        for (int i = 0; h->h_addr_list[i] != nullptr; i++) {
            in_addr a;
            std::memcpy(&a, h->h_addr_list[i], 4);
            std::printf("addr %s\n", inet_ntoa(a));
        }
    } else if (kind == "srv") {
        // An entry with an empty target is skipped, not taken as the end, so records after a gap
        // are still printed.
        for (const dnsc::TSRVDNS &r : h->srvdns)
            if (r.Target[0] != '\0')
                std::printf("srv %s %d %d %d\n", r.Target, r.Port, r.Priority, r.Weight);
    } else {
        // One of the two texts is enough to make an entry count, as a record may carry a service
        // without a replacement or the reverse.
        for (const dnsc::NAPTRDNS &r : h->naptr)
            if (r.Replacement[0] != '\0' || r.Services[0] != '\0')
                std::printf("naptr %d %d %s %s %s\n", r.Order, r.Preference, r.Flag, r.Services,
                            r.Replacement);
    }
    std::printf("ttl %u\n", h->h_ttl);
    return Result(true);
}

// Prints whole seconds only. On failure there is no time line, just the result.
int Sntp(const char *server)
{
    timespec t{};
    const bool ok = sntpcTimeGet(server, 800, &t) == 0;
    if (ok)
        std::printf("time %u\n", unsigned(t.tv_sec));
    return Result(ok);
}

// Here i is the index of the server argument, which main has made sure exists. Options follow it
// in pairs.
int Stun(int argc, char **argv, int i)
{
    char *server = argv[i++];
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
    char own[16] = "127.0.0.1";
    int test = 0;
    unsigned port = 0;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (a == "--own")
            std::snprintf(own, sizeof own, "%s", argv[++i]);
        else if (a == "--test")
            test = std::atoi(argv[++i]);
        else if (a == "--port")
            port = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else
            return Usage();
    }
    // The device's own address decides whether it is behind a NAT.
    in_addr a{};
    // Refuses a text that is no IPv4 address before TervaloCfg is changed.
    if (inet_pton(AF_INET, own, &a) != 1)
        return Usage();
    // The configuration holds the address twice, as a number in host byte order and as text, so
    // both are set from the same option.
    TervaloCfg.dwBasicIPAddr = ntohl(a.s_addr);
    std::snprintf(TervaloCfg.BasicIPAddr, sizeof TervaloCfg.BasicIPAddr, "%s", own);
    StunAddress4 dest{};
    // The parsed address only decides whether to go on; ZVStunClient receives the server argument
    // itself.
    if (!stunParseServerName(server, dest))
        return Result(false);
    short mapped = 0;
    ZVStunClient(server, test, 0, own, nullptr, nullptr, port, &mapped);
    if (test == 0) {
        std::printf("%s\n", NATTypeStr);
    } else if (test != 100 && test != -1 && test != -2) {
        // The port comes back in a signed short. Without the inner cast 40000, held as -25536,
        // would print as a huge number.
        std::printf("mapped %u\n", unsigned(static_cast<unsigned short>(mapped)));
    }
    return Result(true);
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *server = "127.0.0.1";
    int i = 1;
    // Recognised only as the first argument. Only the lookups use it; sntp and stun name their own
    // server.
    if (i + 1 < argc && std::strcmp(argv[i], "--server") == 0) {
        server = argv[i + 1];
        i += 2;
    }
    if (i + 1 >= argc)
        return Usage();
    const std::string kind = argv[i++];
    // Exactly one argument must follow the kind, so a stray extra one leads to the usage.
    if (kind == "a" || kind == "srv" || kind == "naptr")
        return i + 1 == argc ? Lookup(server, kind, argv[i]) : Usage();
    if (kind == "sntp")
        return i + 1 == argc ? Sntp(argv[i]) : Usage();
    if (kind == "stun")
        return Stun(argc, argv, i);
    return Usage();
}
