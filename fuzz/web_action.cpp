// Action URL commands on arbitrary texts: a command is refused (-1) or one
// of the four call requests runs, and the fields stay terminated.
#include "webs/webs_core.h"
#include "webs/webs_dev.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

int gRan = 0;

void setUp()
{
    gWebsHooks.URIReqCall = [](char *, const char *, int) { return ++gRan; };
    gWebsHooks.URIReqHangUp = [] { return ++gRan; };
    gWebsHooks.URIReqKey = [](const char *) { return ++gRan; };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    std::string text(reinterpret_cast<const char *>(data), size);
    gRan = 0;
    int r = ProcessActionURL(text.c_str());
    if ((r == -1) != (gRan == 0))
        abort();
    if (strnlen(Num, sizeof Num) == sizeof Num || strnlen(Act, sizeof Act) == sizeof Act ||
        strnlen(Key, sizeof Key) == sizeof Key)
        abort();
    return 0;
}
