// What the HTTPS client reads: the response header, the first block of the
// body (is the file worth taking), the font in parts, and the server's
// certificate.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/httpc/font_sink.h"
#include "iNet/httpc/httpc.h"
#include "tls/httpsc/httpsc.h"

namespace
{

constexpr unsigned kCarryPiece = 256;    // most bytes one piece may add to a carried line
constexpr int kCarryMax = 8192;          // longest header line kept at all
constexpr int kFontPart = 0x20000;       // font bytes gathered before each flash write
constexpr int kFontLen = 23275812;       // the font file's length
constexpr int kJudged = 1;               // flags: the first block was judged
constexpr int kStatusSeen = 2;           // flags: the status line was read
constexpr std::size_t kJudgeBytes = 512; // the first block

std::atomic<long> gCheckDate{0};

// True when `line` is the header `name` (compared without case) and
// *value is what follows its colon.
bool Header(const char *line, const char *name, const char **value)
{
    const std::size_t n = std::strlen(name);
    if (strncasecmp(line, name, n) != 0 || line[n] != ':')
        return false;
    *value = line + n + 1;
    return true;
}

// The first line must be "HTTP/1.x 200": another version, a lowercase name,
// a leading blank or any other status is not the file.
bool StatusOk(const char *line)
{
    if (std::strncmp(line, "HTTP/1.", 7) != 0 || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return false;
    const char *p = line + 9;
    for (int i = 0; i < 3; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return (p[3] == '\0' || p[3] == ' ') && ParseReponseCode(line) == 200;
}

// A header line without its "\r\n".
int ParseLine(httpConn_t *cp, const char *line)
{
    zv_printf("RECV PARSED: [%s]\n", line);
    if ((cp->flags & kStatusSeen) == 0) {
        cp->flags |= kStatusSeen;
        if (!StatusOk(line)) {
            zv_printf("HTTPS: answer [%s] is not the file\n", line);
            cp->state = 0;
            return -12;
        }
        return 0;
    }
    const char *v = nullptr;
    if (Header(line, "Content-Length", &v)) {
        while (*v == ' ' || *v == '\t')
            v++;
        char *end = nullptr;
        // 64-bit on every board: a 32-bit strtol stops at 2^31 - 1, which passes.
        const long long v2 = std::strtoll(v, &end, 10);
        if (end == v || *v == '-' || v2 < 0 || v2 > 0x7FFFFFFF)
            return -12;
        cp->content_len = static_cast<int>(v2);
        cp->content_offset = 0;
        zv_printf("HTTPSC: Content-Length is %d\n", cp->content_len);
    } else if (Header(line, "Transfer-Encoding", &v) && strcasestr(v, "chunked") != nullptr) {
        zv_printf("HTTPS: the server's chunked answer is not supported\n");
        return -12;
    }
    return 0;
}

// One line from `p` of `n` bytes, ending in "\n".
int TakeLine(httpConn_t *cp, const char *p, std::size_t n, bool *end)
{
    *end = false;
    if (n < 2 || p[n - 2] != '\r')
        return -12;
    if (n == 2) {
        *end = true;
        return 0;
    }
    const std::string line(p, n - 2);
    return ParseLine(cp, line.c_str());
}

bool Carry(httpConn_t *cp, const unsigned char *p, std::size_t n)
{
    if (cp->parsebuflen + static_cast<long>(n) > kCarryMax)
        return false;
    char *b =
        static_cast<char *>(std::realloc(cp->parsebuf, static_cast<std::size_t>(cp->parsebuflen) + n + 1));
    if (b == nullptr)
        return false;
    std::memcpy(b + cp->parsebuflen, p, n);
    cp->parsebuf = b;
    cp->parsebuflen += static_cast<int>(n);
    b[cp->parsebuflen] = '\0';
    return true;
}

void DropCarry(httpConn_t *cp)
{
    std::free(cp->parsebuf);
    cp->parsebuf = nullptr;
    cp->parsebuflen = 0;
}

// The HTTPS texts of the download clients' shared first-block judgement.
const UpgradeJudgeTexts kJudgeTexts{
    "HTTPS Got %s wrong, will be %s\n",
    "HTTPS Ready to Update the %s!!!\n",
    "HTTPS %s is the same as old, need not upgrade\n",
    "HTTPS: There is a same version in the flash, reboot to run it\n",
    "the version obtained is too old...\n",
    "+++++++++++++++NewSum: 0x%X CfgCheckSum: 0x%X\n",
    "HTTPS Got cfg file is the same as old, need not upgrade\n",
    "HTTPS Ready to Update the %s... \n",
    "HTTPS: upgrade file %s is the same as old, need not upgrade\n",
    "HTTPS Ready to Update the %s !!!\n",
};

long Today()
{
    const long fixed = gCheckDate.load();
    if (fixed != 0)
        return fixed;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return (t.tm_year + 1900L) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

int Digits(const char *t, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (t[i] < '0' || t[i] > '9')
            return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

} // namespace

int ParseReponseCode(const char *line)
{
    const char *p = std::strstr(line, "HTTP/1.1");
    if (p != nullptr) {
        p += 8;
    } else {
        p = line;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            p++;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return std::atoi(p);
}

int httpBasicParse(httpConn_t *cp, const unsigned char *data, unsigned len, unsigned *bodyAt)
{
    const char *text = reinterpret_cast<const char *>(data);
    unsigned pos = 0;
    if (cp->parsebuf != nullptr) {
        const void *lf = std::memchr(data, '\n', len);
        const unsigned take =
            lf != nullptr ? static_cast<unsigned>(static_cast<const unsigned char *>(lf) - data) + 1 : len;
        if (take > kCarryPiece || !Carry(cp, data, take))
            return -12;
        pos = take;
        if (lf == nullptr)
            return 0;
        bool end = false;
        const std::string line(cp->parsebuf, static_cast<std::size_t>(cp->parsebuflen));
        DropCarry(cp);
        if (TakeLine(cp, line.data(), line.size(), &end) < 0)
            return -12;
        if (end)
            goto complete;
    }
    while (pos < len) {
        const void *lf = std::memchr(data + pos, '\n', len - pos);
        if (lf == nullptr) {
            if (!Carry(cp, data + pos, len - pos))
                return -12;
            return 0;
        }
        const unsigned n = static_cast<unsigned>(static_cast<const unsigned char *>(lf) - (data + pos)) + 1;
        bool end = false;
        if (TakeLine(cp, text + pos, n, &end) < 0)
            return -12;
        pos += n;
        if (end)
            goto complete;
    }
    return 0;
complete:
    // Bytes behind the header are the body's first bytes: the caller keeps them.
    if (bodyAt != nullptr)
        *bodyAt = pos;
    DropCarry(cp);
    zv_printf("RECV COMPLETE HTTP MESSAGE\n");
    cp->state = 1;
    return 1;
}

int UpgradeJudge(httpConn_t *cp, const char *buf)
{
    // Judged once, on the first 512 bytes (or the whole file when shorter).
    if ((cp->flags & kJudged) != 0)
        return 0;
    if (static_cast<std::size_t>(cp->content_offset) < kJudgeBytes && cp->content_offset < cp->content_len)
        return 0;
    cp->flags |= kJudged;
    return UpgradeJudgeBlock(kJudgeTexts, reinterpret_cast<const std::uint8_t *>(buf),
                             static_cast<std::size_t>(cp->content_offset));
}

int HttpsGetFontFile(httpConn_t *cp, char *buf, const unsigned char *data, int len)
{
    // The record keeps the sink's state between pieces.
    FontSink sink;
    sink.tag = "HTTPS";
    sink.buf = buf;
    sink.part = kFontPart;
    sink.limit = kFontLen;
    sink.held = cp->PartOffset;
    sink.total = cp->content_offset;
    sink.fd = cp->font_fd;
    const int r = FontSinkPut(&sink, reinterpret_cast<const char *>(data), len);
    cp->font_fd = sink.fd;
    cp->PartOffset = sink.held;
    cp->content_offset += len;
    cp->block++;
    return r < 0 ? -1 : len;
}

void HttpsSetCheckDateForTest(long yyyymmdd)
{
    gCheckDate = yyyymmdd;
}

int HttpsCertDate(const char *t, int type, long *ymd)
{
    const std::size_t n = t != nullptr ? std::strlen(t) : 0;
    if (n <= 7)
        return 0;
    const bool utc = type == 23;
    const int y = utc ? Digits(t, 2) : Digits(t, 4);
    const int md = Digits(t + (utc ? 2 : 4), 4);
    if (y < 0 || md < 0)
        return 0;
    *ymd = (utc ? 2000L + y : y) * 10000L + md;
    return 1;
}

int certCb(tlsSession_t *ssl, void *cert, int alert)
{
    (void)ssl;
    // The chain and the name (the library's own host and address checks)
    // come as the alert.
    if (alert != 0) {
        zv_printf("HTTPS: server certificate refused (%d)\n", alert);
        return -1;
    }
    tlsCertInfo_t info;
    if (tlsGetCertInfo(cert, &info) != 0)
        return -1;
    long from = 0, until = 0;
    if (!HttpsCertDate(info.notBefore, info.notBeforeType, &from) ||
        !HttpsCertDate(info.notAfter, info.notAfterType, &until)) {
        zv_printf("HTTPS: certificate dates unreadable\n");
        return -1;
    }
    const long today = Today();
    if (today < from || today > until) {
        zv_printf("HTTPS: certificate not valid today (%ld..%ld)\n", from, until);
        return -1;
    }
    zv_printf("Validated cert for: %s.\n", info.commonName);
    return 0;
}
