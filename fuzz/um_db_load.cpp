// The user store's file loader over arbitrary files, then every lookup.
#include <cstdint>
#include <cstdlib>

#include "webs/um.h"
#include "webs/um_cfg.h"

// Each input opens and closes the store, so no users or groups carry over. The load result is
// ignored: the lookups must cope with whatever a bad file left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    umOpen();
    umRestoreText(reinterpret_cast<const char *>(data), static_cast<long>(size));
    for (char *u = umGetFirstUser(); u; u = umGetNextUser(u)) {
        // The password comes back as an allocation the caller must free.
        char *p = umGetUserPassword(u);
        std::free(p);
        umUserCanAccessURL(u, const_cast<char *>("/a/b.htm"));
    }
    for (char *g = umGetFirstGroup(); g; g = umGetNextGroup(g))
        umGetGroupInUse(g);
    umClose();
    return 0;
}
