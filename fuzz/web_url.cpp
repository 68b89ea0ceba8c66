// URL decoding, splitting and validation of the web server kit.
#include "webkit/webs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs the same bytes through websDecodeUrl, websUrlParse and websValidateUrl and aborts when a
// result breaks a rule. The decoder gets the raw input with its length, the other two get the text
// cut at the first NUL. The slot from websAlloc is given back by websFree before the return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    std::vector<char> dec(size + 1);
    int n = websDecodeUrl(dec.data(), in.data(), static_cast<int>(size));
    if (n > static_cast<int>(size))
        abort();
    // Lengths are compared only for input without a NUL, since a copied NUL would end the string
    // early.
    if (n >= 0 && strlen(dec.data()) != static_cast<size_t>(n) && memchr(in.data(), '\0', size) == nullptr)
        abort();

    std::string text = in.substr(0, strlen(in.c_str()));
    char *buf = nullptr, *host, *path, *port, *query, *proto, *tag, *ext;
    if (websUrlParse(text.c_str(), &buf, &host, &path, &port, &query, &proto, &tag, &ext) == 0) {
        if (path[0] != '/')
            abort();
        bfree(B_L, buf);
    }

    static bool opened = false;
    if (!opened) {
        opened = true;
        websSetDefaultDir("/etc_ro/web");
    }
    int wid = websAlloc(-1);
    if (wid < 0)
        return 0;
    webs_t wp = webs[wid];
    if (websValidateUrl(wp, text.data()) == 0) {
        // The result stays inside the page directory.
        std::string p = wp->path;
        // The added slash lets a trailing dot part match too: "/a/.." becomes "/a/../".
        std::string v = p + "/";
        if (p[0] != '/' || v.find("/../") != std::string::npos || v.find("/./") != std::string::npos ||
            p.find("//") != std::string::npos) {
            abort();
        }
        if (strncmp(wp->lpath, "/etc_ro/web/", 12) != 0)
            abort();
    }
    websFree(wp);
    return 0;
}
