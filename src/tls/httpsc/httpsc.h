// HTTPS download client: one TLS connection and one GET per file, the body
// into the caller's download buffer (the font straight to flash in parts),
// judged on its first block as the plain HTTP client judges it. Trusts only
// the SIP TLS trust file and the server that certificate names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RTOS/midware/img_buf.h"
#include "tls/tls.h"

struct httpConn_t {
    void *List;
    tlsSession_t *ssl; // not used: the connection routine holds the session
    int fd;            // and the socket
    long time;
    int timeout;
    int flags;
    char *parsebuf; // unfinished header line carried to the next piece
    int parsebuflen;
    int state; // 0 reading the header, 1 reading the body
    int content_len;
    int content_offset; // body bytes received
    int PartOffset;     // font bytes waiting in the buffer
    int block;          // body pieces seen
    int font_fd;        // -1 when none
};

extern char g_httpRequestHdr[512];

// The body length when the whole body arrived; -1 when the judgement or a
// font write stopped it or the body came short; 0 or a negative library
// result when no response header came. `addr` is not used: `host` is the
// dotted address connected to. `connect` becomes 0xFFFF when TCP fails.
int HttpsGetFile(const char *host, std::uint32_t addr, std::uint16_t port, const char *path, char *buf,
                 std::uint16_t *connect, std::size_t bufSize = IMAGE_BUFFER_SIZE);

// 0 and the request in `req` (512 bytes), or -1 when it does not fit.
int SetHttpReqHdr(const char *host, const char *path, char *req);
// 0 more header needed, 1 header complete (*bodyAt: where the body starts
// in `data`), -12 refused.
int httpBasicParse(httpConn_t *cp, const unsigned char *data, unsigned len, unsigned *bodyAt = nullptr);
int ParseReponseCode(const char *line);
// 0 to go on, -1 to stop; `buf` holds the body received so far.
int UpgradeJudge(httpConn_t *cp, const char *buf);
int HttpsGetFontFile(httpConn_t *cp, char *buf, const unsigned char *data, int len);
int httpsClientConnection(const char *host, int port, tlsKeys_t *keys, tlsSessionId_t *sid, char *buf,
                          int *len, std::uint16_t *connect, int fontFlag,
                          std::size_t bufSize = IMAGE_BUFFER_SIZE);
int httpWriteRequest(tlsSession_t *ssl);
void closeConn(tlsSession_t *ssl, int fd);
int certCb(tlsSession_t *ssl, void *cert, int alert);
int socketConnect(const char *addr, int port, int *err);

// The date a certificate is checked against: 0 today (the default); tests
// set a fixed day as yyyy * 10000 + mm * 100 + dd.
void HttpsSetCheckDateForTest(long yyyymmdd);
// 1 when the validity text `t` of ASN.1 type `type` gives a date, in *ymd.
int HttpsCertDate(const char *t, int type, long *ymd);
