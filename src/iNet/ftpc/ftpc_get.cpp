// The provisioning downloads over FTP: a file with the first-block checks,
// and the font streamed to flash.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/httpc/font_sink.h"
#include "iNet/httpc/httpc.h"

namespace
{

// Downloads provisioning files over FTP, either into a memory buffer or, for the font, piece by
// piece into a FontSink. Both downloads take the same path: Open gets the two sockets from
// ftpXfer, Piece reads the data until the server closes that connection, and Finish collects the
// final reply and quits. The data socket has to be closed before Finish, which then closes the
// control socket. A download counts as good only if the data, the final reply and QUIT all
// succeed.
const UpgradeJudgeTexts kTexts{
    "FTP Got %s wrong, will be %s\n",
    "FTP Ready to Update the %s!!!\n",
    "FTP %s is the same as old, need not upgrade\n",
    "FTP: There is a same version in the flash, reboot to run it\n",
    "the version obtained is too old...\n",
    "AutoP: NewCfgCheckSum: 0x%x CurCfgCheckSum: 0x%x\n",
    "FTP Got cfg file is the same as old, need not upgrade\n",
    "FTP Ready to UPdate Cfg file... \n",
    "FTP: upgrade file %s is the same as old, need not upgrade\n",
    "FTP Ready to Update the %s !!!\n",
};
constexpr long kFontLen = 23275812;
constexpr int kFontPart = 131072;

// Turns an empty setting into null, so that Open has one test for "not configured".
const char *Login(const char *v)
{
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// One piece of the data connection within the wait and the download's
// bound: its length, 0 at the end, -1 on an error or when a wait passes.
int Piece(int data, char *to, int size, const DownloadClock &clock)
{
    pollfd p{data, POLLIN, 0};
    if (poll(&p, 1, clock.Wait(FtpWaitMs)) <= 0) {
        if (clock.Over())
            zv_printf("FTP: the download took longer than %ld s, aborted\n", clock.BoundMs() / 1000);
        return -1;
    }
    // The end and an error must stay distinct: in FTP's stream mode the closing of the data
    // connection is what marks the end of the file.
    const ssize_t n = recv(data, to, static_cast<std::size_t>(size), 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Open(const char *host, std::uint16_t port, const char *dir, const char *file, std::uint16_t *connect,
         int *ctrl, int *data)
{
    // Without a configured login the conventional anonymous one.
    const char *user = Login(CfgGetHTTPCUserName());
    const char *pass = Login(CfgGetHTTPCPassword());
    // On success the caller owns both sockets; on failure ftpXfer has closed them and nothing is
    // left to release.
    const int r = ftpXfer(host, port, user != nullptr ? user : "anonymous", pass != nullptr ? pass : "", "",
                          "RETR %s", dir, file, ctrl, data);
    // -66 is ftpHookup's result for a failed connect, and the only one reported through connect; a
    // refused login or a missing file leaves it unchanged.
    if (r == -66) {
        if (connect != nullptr)
            *connect = 0xFFFF;
        zv_printf("RTOS_Upgrade: FTP Get File %s, CONNECT ERROR!!!\n", file);
        return -1;
    }
    if (r != 0) {
        zv_printf("RTOS_Upgrade: FTP Get File %s, FtpXfer Fail!!!\n", file);
        return -1;
    }
    return 0;
}

// The end of a download: the final reply and QUIT must complete.
int Finish(int ctrl, const char *file, int result)
{
    // The final reply, normally 226, tells whether the server sent the whole file; a closed data
    // connection alone could also mean that it broke off. Hence a full byte count still turns into
    // -1 here.
    if (ftpReplyGet(ctrl, 0) != 2) {
        zv_printf("RTOS_Upgrade: FTP Get File %s, Get Replay Fail!!!\n", file);
        result = -1;
    } else if (ftpCommand(ctrl, "QUIT") != 2) {
        zv_printf("RTOS_Upgrade: FTP Get File %s, CMD QUIT Fail!!!\n", file);
        result = -1;
    }
    close(ctrl);
    return result;
}

} // namespace

// Returns the number of bytes stored, with 0 for an empty file. After -1 the buffer may already
// hold part of the file.
int FTPGetFile(const char *host, std::uint32_t, std::uint16_t port, const char *dir, const char *file,
               char *buf, std::uint16_t *connect, std::size_t cap)
{
    int ctrl = -1, data = -1;
    if (buf == nullptr || Open(host, port, dir, file, connect, &ctrl, &data) != 0)
        return -1;
    // Started once the transfer is open, so connecting and logging in do not count against the
    // download's time.
    const DownloadClock clock(DownloadBoundMs());
    std::size_t got = 0;
    bool judged = false;
    int result = 0;
    for (;;) {
        if (got >= cap) {
            char probe;
            // A file that would overrun the buffer ends the reading.
            if (Piece(data, &probe, 1, clock) != 0)
                result = -1;
            break;
        }
        // Never asks for more than the space left: a cap of 1500 gives requests of at most 1024
        // and then, if that was filled, 476.
        const int want = static_cast<int>(cap - got < 1024 ? cap - got : 1024);
        const int n = Piece(data, buf + got, want, clock);
        if (n < 0) {
            result = -1;
            break;
        }
        if (n > 0)
            got += static_cast<std::size_t>(n);
        // Judged once, on whatever has arrived when 512 bytes are reached: pieces of 300 and 300
        // are judged as 600. A shorter file is judged at its end, which is why this comes before
        // the test that leaves the loop. An unwanted file is thus dropped early.
        if (!judged && (got >= 512 || n == 0)) {
            judged = true;
            if (got > 0 && UpgradeJudgeBlock(kTexts, reinterpret_cast<const std::uint8_t *>(buf), got) != 0) {
                result = -1;
                break;
            }
        }
        if (n == 0)
            break;
    }
    // Closing first also stops a server that is still sending after an abort, so that it can go on
    // to its final reply.
    close(data);
    if (result != -1) {
        result = static_cast<int>(got);
        zv_printf("RTOS_Upgrade: FTP Get File %s, len %d\n", file, result);
    }
    return Finish(ctrl, file, result);
}

int FTPGetUnifontFile(const char *host, std::uint32_t, std::uint16_t port, const char *dir, const char *file,
                      char *buf, std::uint16_t *connect)
{
    // Only a transit buffer for the network reads; it is given back on each way out.
    auto *piece = static_cast<char *>(GetMCB(8192));
    if (piece == nullptr) {
        zv_printf("FTP Get Unifont: GetMCB fail!!!\n");
        return -1;
    }
    int ctrl = -1, data = -1;
    // The sink is set up only after this point, so a failed open has just the transit buffer to
    // return.
    if (buf == nullptr || Open(host, port, dir, file, connect, &ctrl, &data) != 0) {
        RetMCB(piece);
        return -1;
    }
    const DownloadClock clock(DownloadBoundMs());
    FontSink sink;
    sink.tag = "FTP";
    sink.buf = buf;
    sink.part = kFontPart;
    sink.limit = kFontLen;
    int result = 0;
    for (;;) {
        const int n = Piece(data, piece, 8190, clock);
        if (n <= 0) {
            if (n < 0)
                result = -1;
            break;
        }
        // A negative result is a failure. A positive one ends the reading without an error, and
        // the total so far becomes the result.
        const int r = FontSinkPut(&sink, piece, n);
        if (r < 0)
            result = -1;
        if (r != 0)
            break;
    }
    // Runs after a failed download as well, so the sink is closed whichever way the loop ended.
    FontSinkClose(&sink);
    RetMCB(piece);
    close(data);
    if (result != -1) {
        result = static_cast<int>(sink.total);
        zv_printf("RTOS_Upgrade: FTP Get File %s, len %d\n", file, result);
    }
    return Finish(ctrl, file, result);
}
