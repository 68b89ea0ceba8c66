// The FTP reply reader over a byte stream from a socket pair, and the PASV
// parser over the last line: the reply buffer stays terminated within its
// length and the codes are three digits or -1.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/ftpc/ftpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        ftplDebug = 0;
        FtpWaitMs = 0;
        return true;
    }();
    (void)quiet;
    if (size > 4096)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);
    char reply[64];
    std::memset(reply, 'Z', sizeof reply);
    for (int i = 0; i < 4; ++i) {
        const int code = ftpReplyGetEnhanced(sv[0], 1, reply, 40);
        if (code < -1 || code > 999 || std::memchr(reply, '\0', 40) == nullptr)
            std::abort();
        for (size_t k = 40; k < sizeof reply; ++k)
            if (reply[k] != 'Z')
                std::abort();
        int n[6];
        if (ftpPasvReplyParse(reply, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 0)
            for (int v : n)
                if (v < 0 || v > 255)
                    std::abort();
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
