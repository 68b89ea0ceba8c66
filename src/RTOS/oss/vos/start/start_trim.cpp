// The start runs once through code the idle program never needs again (the
// configuration load, the cipher self-tests, font and page set-up). Those
// pages are clean copies of files, so the kernel may drop them at any time;
// asking it to do so once the start is over makes the idle figure what idle
// uses. No data is touched: only mappings without a writable or copied page.
#include "RTOS/oss/vos/start/start_trim.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21 // older headers; an older kernel refuses it
#endif

bool start_trim_candidate(const char *perms, const char *path, long anonymous_kB)
{
    if (perms == nullptr || path == nullptr || std::strlen(perms) < 4)
        return false;
    return perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p' && path[0] == '/' && anonymous_kB == 0;
}

namespace
{

struct Mapping {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    char path[512] = {};
    bool open = false;
};

bool advise(const Mapping &m)
{
    return madvise(reinterpret_cast<void *>(m.from), m.to - m.from, MADV_PAGEOUT) == 0;
}

} // namespace

int start_trim_pages(void)
{
    // /proc/self/smaps, not the device root: this is the process itself.
    FILE *f = std::fopen("/proc/self/smaps", "re");
    if (f == nullptr)
        return 0;
    int advised = 0;
    Mapping m;
    char line[768];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        int at = 0;
        // A mapping's head: "from-to perms offset dev inode [path]".
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &at) == 3 && at > 0) {
            m = Mapping{from, to, {}, {}, true};
            std::memcpy(m.perms, perms, sizeof m.perms);
            std::snprintf(m.path, sizeof m.path, "%s", line + at);
            m.path[std::strcspn(m.path, "\n")] = '\0';
            continue;
        }
        long kB = 0;
        // "Anonymous:" comes after the sizes and before the flags of each
        // mapping; the mapping is judged there, once its copied pages are known.
        if (m.open && std::sscanf(line, "Anonymous: %ld kB", &kB) == 1) {
            m.open = false;
            if (start_trim_candidate(m.perms, m.path, kB) && advise(m))
                ++advised;
        }
    }
    std::fclose(f);
    return advised;
}
