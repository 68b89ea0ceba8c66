// The ring-file reader, as files arrive by download: the first byte picks
// the ring (small or large buffer), the rest is the file. Every sound it
// describes lies within the bytes of the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "MS/ms_tone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The load line of every file would drown the fuzzer's own report.
    static const int quiet = [] {
        int fd = open("/dev/null", O_WRONLY);
        return fd >= 0 ? dup2(fd, 1) : -1;
    }();
    (void)quiet;
    MSToneResetForTest();
    unsigned ring = 1 + data[0] % 8;
    unsigned id = MS_RING_FIRST_ID + ring - 1;
    size_t got = size - 1;
    if (RingToneFromFile(id, data + 1, got) != 0) {
        if (MSToneInfo[id].ToneLoadInfo != 0)
            abort();
        return 0;
    }
    const unsigned char *base = MSRingBuffer(ring);
    size_t cap = ring <= 3 ? 64 * 1024 : 128 * 1024;
    if (got > cap)
        got = cap;
    for (unsigned k : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, id}) {
        const ToneInfoStruct &e = MSToneInfo[k];
        if (e.ToneLoadInfo == 0)
            continue;
        if (e.FileLen == 0 || e.ToneCache < base || e.ToneCache + e.FileLen > base + got)
            abort();
    }
    return 0;
}
