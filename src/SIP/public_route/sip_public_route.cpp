// Private-address test of the dialog route set.
#include "SIP/public_route/sip_public_route.h"

#include <arpa/inet.h>

int32_t IfNeedUpdateRoute = 0;

int CheckIfAddrsIsPublicIP(const char *addr)
{
    if (!addr)
        return -1;
    struct in_addr a;
    uint32_t ip = inet_aton(addr, &a) ? ntohl(a.s_addr) : 0xFFFFFFFFu;
    uint32_t o1 = ip >> 24, o2 = (ip >> 16) & 0xFF;
    if (o1 == 10)
        return 1;
    if (o1 == 172 && o2 >= 19 && o2 <= 31)
        return 2;
    if (o1 == 192 && o2 == 168)
        return 3;
    return 0;
}
