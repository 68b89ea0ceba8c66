// Blocking HTTP/1.1 download client: one connection, one GET, the response
// head from the first receive, then the body in blocks up to Content-Length.
// No TLS, no redirects, no chunked bodies (refused). Each download is bounded
// as a whole (DownloadBoundMs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "RTOS/midware/img_buf.h"
#include "RTOS/oss/vos/hook_slots.h"

enum E_STATE_HTTPCLIENT { STATE_HTTPCLIENT_INITIAL = 0, STATE_HTTPCLIENT_GET_CONNECTED = 1 };
enum { UPD_PROTOCOL_HTTP = 0, UPD_PROTOCOL_HTTPS = 1, UPD_PROTOCOL_TFTP = 2 };

inline constexpr std::uint32_t HTTPC_MAGIC = 0xBAD00DAD;
// The handle travels as an opaque value (the block's address); 0 is none.
using HTTPC_HANDLE = std::uintptr_t;

struct HTTP_CLIENT {
    int nSocket;
    std::uint32_t nContentLen;
    int nContentRead;
    std::uint32_t dwMagicCookie;
    char *poContent;
    E_STATE_HTTPCLIENT eState;
    long long deadline; // monotonic ms: the whole download's bound
};

// Provisioning protocol (named in logs) and the directory-service selector.
extern int g_eUpgProtocol;
extern int IsBSServiceEvent; // 0 none, 1 phone book, 2 call log
extern int BSServiceId;

// What the client asks of the name service; null until it is there, and
// then names fail (dotted addresses need no lookup).
// clang-format off
#define HTTPC_HOOKS_SLOTS(X) \
    /* 0 and the address (host order), or -1. */ \
    X(resolvGetHostByName, int(const char *name, std::uint32_t *addr))
HOOK_TABLE(HttpcHooks, HTTPC_HOOKS_SLOTS);
// clang-format on
extern HttpcHooks gHttpcHooks;

// The response head as the client reads it.
struct HttpcHead {
    int status;               // -1 when none could be read
    std::uint32_t contentLen; // 0 without Content-Length
    std::size_t bodyOffset;   // first byte after "\r\n\r\n"
    bool complete;            // "\r\n\r\n" found
    bool badLength;           // a Content-Length that is not a 32-bit decimal
    bool chunked;             // a chunked body, which the client does not read
};
// Parses the head from the first `len` bytes of `text`.
HttpcHead HttpcParseHead(const char *text, std::size_t len);

HTTPC_HANDLE HttpClientOpen(int useTls, char *buf, int bufSize, std::uint32_t addr, std::uint16_t port,
                            const char *host, const char *path, const char *getParams, const char *extra,
                            int rcvWindow, std::uint16_t *connect);
int HttpClientRead(int useTls, HTTPC_HANDLE handle, char *buf, int size);
void HttpClientClose(HTTPC_HANDLE handle);
std::uint32_t HttpGetTotalLen(HTTPC_HANDLE handle);

HTTPC_HANDLE ConfigUpgradeOpen(const char *host, std::uint32_t addr, std::uint16_t port, const char *path,
                               char *ram, char *buf, int size, std::uint16_t *connect);
int ConfigUpgradeRead(HTTPC_HANDLE handle, char *buf, int size);
void ConfigUpgradeClose(HTTPC_HANDLE handle);
HTTPC_HANDLE HttpcURLOpen(const char *host, std::uint32_t addr, std::uint16_t port, const char *path,
                          char *ram, char *buf, int size);
HTTPC_HANDLE HttpcBSDirUrlOpen(const char *host, std::uint16_t port, const char *path, char *buf, int size);
int RecordURLRead(HTTPC_HANDLE handle, char *buf, int size);

// The whole file into `ram` (which holds `ramSize` bytes), with the
// first-block checks of the comparison context; its length, or -1.
int HTTPGetFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                std::uint16_t *connect, std::size_t ramSize = IMAGE_BUFFER_SIZE);
int HTTPGetUnifontFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                       std::uint16_t *connect);
int Unifont2Flash(const char *data, int len, int fd);
// A short reply (at most 4,096 bytes into `ram`); the bytes stored, or -1.
int HTTPCRecordURL(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram);
// A reply written to `file` (a device path); the bytes written, or -1.
int HTTPCPhoneBookURL(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *ram,
                      const char *file);
// The remote phone book at `url` into "/tmp/rpb.ram": its length, with the
// file's name copied into `name` (13 bytes at least), or -1.
int RemotePhoneBookURLPro(const char *url, char *name);
// A directory-service reply appended to `text` (of `textSize` bytes).
int HTTPCBSDirUrlProc(const char *host, std::uint16_t port, const char *path, char *text,
                      std::size_t textSize);

// The first-block judgement of a download: 0 to keep the file, -1 to refuse
// it. `n` bytes of the file's start (512, or the whole file when shorter).
int HttpcJudgeFirstBlock(const std::uint8_t *data, std::size_t n);
