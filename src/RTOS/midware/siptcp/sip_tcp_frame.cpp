// Stream framing of SIP messages: the header block ends in an empty line and
// the body is exactly Content-Length bytes.
#include "RTOS/midware/siptcp/sip_tcp_frame.h"

#include <cstring>
#include <string_view>

namespace
{

// Matches a header name without regard to case, but only the line is lowered, so name must be
// given in lower case. The colon must follow the name, with blanks or tabs allowed between: "L :
// 5" matches "l", while "Length: 5" does not, since 'e' stands where the colon should.
bool name_is(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    size_t i = name.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

long value_of(std::string_view line)
{
    // The line must hold a colon, which name_is has checked before this is called.
    size_t i = line.find(':') + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    long v = 0;
    size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (line[i] - '0');
        // The cap is tested after each digit, so v cannot overflow a long however many digits
        // arrive.
        if (v > 1000000)
            return -1;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // No digits, or other text after the number, gives -1: "12 " is 12, "12a" is -1.
    return digits > 0 && i == line.size() ? v : -1;
}

// Where the header block ends (just past CRLF CRLF), or 0.
unsigned head_end(const char *p, unsigned n)
{
    std::string_view s(p, n);
    size_t at = s.find("\r\n\r\n");
    // A found end is at least 4, so 0 is free to mean that the empty line has not arrived.
    return at == std::string_view::npos ? 0 : static_cast<unsigned>(at + 4);
}

} // namespace

void SipFrameReset(SipStreamFrame *f)
{
    f->len = 0;
}

unsigned SipFrameRoom(const SipStreamFrame *f, char **where)
{
    *where = const_cast<char *>(f->buf) + f->len;
    return SIP_FRAME_BUF_SIZE - f->len;
}

void SipFrameAdded(SipStreamFrame *f, unsigned n)
{
    // A count larger than the free room is taken as 0, which keeps len within the buffer.
    f->len += n <= SIP_FRAME_BUF_SIZE - f->len ? n : 0;
}

int SipFrameAppend(SipStreamFrame *f, const void *data, unsigned n)
{
    // Comparing with the room left, not len + n with the size, cannot wrap for a huge n.
    if (n > SIP_FRAME_BUF_SIZE - f->len)
        return SIP_FRAME_INVALID;
    std::memcpy(f->buf + f->len, data, n);
    f->len += n;
    return SIP_FRAME_MORE;
}

long SipFrameContentLength(const char *head, unsigned len)
{
    std::string_view s(head, len);
    size_t pos = s.find("\r\n"); // the start line carries no header
    while (pos != std::string_view::npos && pos + 2 < s.size()) {
        size_t start = pos + 2;
        size_t end = s.find("\r\n", start);
        // An empty line ends the headers, so text in a body is not searched.
        if (end == std::string_view::npos || end == start)
            break;
        std::string_view line = s.substr(start, end - start);
        if (name_is(line, "content-length") || name_is(line, "l"))
            return value_of(line);
        pos = end;
    }
    return -1;
}

int SipFrameNext(SipStreamFrame *f, const char **msg, unsigned *msgLen)
{
    // Only line ends at the front are dropped; afterwards the message starts at buf[0], as the
    // lengths below assume.
    unsigned skip = 0;
    while (skip < f->len && (f->buf[skip] == '\r' || f->buf[skip] == '\n'))
        ++skip;
    if (skip > 0) {
        std::memmove(f->buf, f->buf + skip, f->len - skip);
        f->len -= skip;
    }
    if (f->len == 0)
        return SIP_FRAME_MORE;
    unsigned h = head_end(f->buf, f->len);
    // Without an empty line the stream may grow to SIP_FRAME_MAX_MSG bytes; beyond that no
    // acceptable message can come of it.
    if (h == 0)
        return f->len > SIP_FRAME_MAX_MSG ? SIP_FRAME_INVALID : SIP_FRAME_MORE;
    long cl = SipFrameContentLength(f->buf, h);
    if (cl < 0)
        return SIP_FRAME_INVALID;
    // With a head of 400 bytes and Content-Length 150 the total is 550; 500 bytes held give
    // SIP_FRAME_MORE, 600 give the message and leave 50 behind it.
    unsigned long total = h + static_cast<unsigned long>(cl);
    if (total < SIP_FRAME_MIN_MSG || total > SIP_FRAME_MAX_MSG)
        return SIP_FRAME_INVALID;
    if (f->len < total)
        return SIP_FRAME_MORE;
    *msg = f->buf;
    *msgLen = static_cast<unsigned>(total);
    return SIP_FRAME_MESSAGE;
}

void SipFrameConsume(SipStreamFrame *f, unsigned msgLen)
{
    if (msgLen >= f->len) {
        f->len = 0;
        return;
    }
    // Moves the following bytes to the front, so the msg pointer from SipFrameNext no longer names
    // the same message.
    std::memmove(f->buf, f->buf + msgLen, f->len - msgLen);
    f->len -= msgLen;
}
