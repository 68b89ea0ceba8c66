// Request-line and header parsing of the web server kit on arbitrary bytes:
// the first line is the request line, the rest the header lines.
#include "webkit/webs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

int gLastCode = 0;

// Records the answer; the record stays for the checks below.
void keepResponse(webs_t, int code, const char *, const char *)
{
    gLastCode = code;
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    websCoreFns fns{};
    fns.response = keepResponse;
    websCoreRegister(&fns);
    websSetDefaultDir("/etc_ro/web");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string first = in.substr(0, nl);
    std::string rest = nl == std::string::npos ? "" : in.substr(nl + 1);
    first = first.substr(0, strlen(first.c_str())); // a line ends at a NUL

    int wid = websAlloc(-1);
    if (wid < 0)
        return 0;
    webs_t wp = webs[wid];
    gLastCode = 0;
    if (websParseFirst(wp, first.data()) == 0) {
        if (wp->path == nullptr || wp->path[0] != '/' || wp->url == nullptr || wp->query == nullptr)
            abort();
        ringqPutBlk(&wp->header, rest.data(), static_cast<int>(rest.size()));
        if (websParseRequest(wp) == 0) {
            if ((wp->flags & WEBS_CLEN) && wp->clen < 0)
                abort();
            if ((wp->flags & WEBS_AUTH_BASIC) && (wp->userName == nullptr || wp->password == nullptr))
                abort();
        } else if (gLastCode != 400 && gLastCode != 411 && gLastCode != 501) {
            abort(); // a bad head is 400; a coded body is 411 (chunked) or 501
        }
        std::string path = wp->path;
        if (websValidateUrl(wp, path.data()) == 0) {
            std::string v = std::string(wp->path) + "/";
            if (v.find("/../") != std::string::npos || v.find("/./") != std::string::npos)
                abort();
        }
    } else if (gLastCode != 400 && gLastCode != 503) {
        abort();
    }
    websFree(wp);
    return 0;
}
