// FTP client library (RFC 959) and the provisioning downloads on top of it:
// the control connection, login, the transfer set-up with a passive or an
// active data connection, commands and replies. Every wait is bounded.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstddef>
#include <cstdint>

#include "RTOS/midware/img_buf.h"

// Library settings.
extern int ftplDebug; // bit 0 reply text, bit 1 commands, bit 2 errors and notices
extern int ftplTransientMaxRetryCount;
extern int ftplTransientRetryInterval; // ticks
extern int ftplPasvModeDisable;
// clang-format off
#define FTPC_HOOKS_SLOTS(X) \
    X(ftpTransientFatal, int(int code))
HOOK_TABLE(FtpcHooks, FTPC_HOOKS_SLOTS);
// clang-format on
extern FtpcHooks gFtpcHooks;
extern char pasvReplyString[256];
// The bound of every wait for a reply, data or the active-mode connection, in ms.
extern int FtpWaitMs;
// The error number of the last reply or failure (0x880000 plus the code).
extern int ftpErrno;

int ftpHookup(const char *host, int port);
int ftpLogin(int ctrl, const char *user, const char *passwd, const char *account);
int ftpXfer(const char *host, int port, const char *user, const char *passwd, const char *account,
            const char *cmd, const char *dirname, const char *filename, int *pCtrlSock, int *pDataSock);
// The command formatted, sent and answered: the reply's class (ftpCommand)
// or code (ftpCommandEnhanced), -1 on failure. A line over 127 bytes, or
// with a line break or other control character, is refused.
int ftpCommand(int ctrl, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int ftpCommandEnhanced(int ctrl, char *reply, int replyLen, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int ftpReplyGet(int ctrl, int expecteof);
int ftpReplyGetEnhanced(int ctrl, int expecteof, char *reply, int replyLen);
int ftpDataConnInitPassiveMode(int ctrl);
int ftpDataConnInit(int ctrl);
int ftpDataConnGet(int sock);
int ftpPasvReplyParse(const char *reply, int *n1, int *n2, int *n3, int *n4, int *n5, int *n6);
int ftpLibDebugOptionsSet(int options);
int ftpTransientConfigSet(int maxRetryCount, int retryInterval);
int ftpTransientConfigGet(int *maxRetryCount, int *retryInterval);
int ftpTransientFatalInstall(int (*hook)(int code));
int ftpTransientFatal(int code);
void printErr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The file into `buf` (at most `cap` bytes) with the first-block checks:
// the bytes received, or -1; *connect becomes 0xFFFF when the control
// connection cannot be made. The address argument is not used.
int FTPGetFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *dir, const char *file,
               char *buf, std::uint16_t *connect, std::size_t cap = IMAGE_BUFFER_SIZE);
int FTPGetUnifontFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *dir,
                      const char *file, char *buf, std::uint16_t *connect);
