// The parser of caller-ID messages received on FXO ports, as the signal
// engine leaves them in its result block (256 words, one byte a word): the
// first byte picks the caller-ID scheme (10 or another), the rest are the
// words. Whatever the words, the record's texts stay within their fields.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgRecord.h"
#include "MS/ms_signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int quiet = [] {
        int fd = open("/dev/null", O_WRONLY);
        return fd >= 0 ? dup2(fd, 1) : -1;
    }();
    (void)quiet;
    CfgBuffer.CallerIDScheme[0] = (data[0] & 1) != 0 ? 10 : 0;
    uint16_t words[256] = {};
    std::memcpy(words, data + 1, size - 1 < sizeof words ? size - 1 : sizeof words);
    Detect_FSKDATA d;
    int r = MSDspParseFSK(0, words, &d);
    if (r != (d.cCIDNo[0] != '\0' ? 1 : 0) || d.Chn != 0)
        abort();
    if (strnlen(d.Name, sizeof d.Name) == sizeof d.Name)
        abort();
    return 0;
}
