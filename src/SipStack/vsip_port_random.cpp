// Random numbers of the SIP stack.
#include "SipStack/vsip_port.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

// Tags, branches, Call-IDs and SRTP master keys come from here: every value
// is drawn from the kernel's generator.
uint32_t vsip_build_random_number()
{
    uint32_t v = 0;
    unsigned char *p = (unsigned char *)&v;
    size_t got = 0;
    while (got < sizeof v) {
        ssize_t n = getrandom(p + got, sizeof v - got, 0);
        if (n > 0)
            got += (size_t)n;
        else if (errno != EINTR)
            break;
    }
    return v;
}
