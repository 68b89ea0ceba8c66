/*
 * Builds the text messages of the expansion link, reads fields out of received ones and passes
 * messages on to other processes or the peer. ExpText appends to one pool block; once a line does
 * not fit it ignores later appends, so a chain of calls needs only one ok() check at its end. The
 * readers search for literal tags with strstr, so the received text must end in a NUL.
 */
#include "PSTN/exp_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"

// A pool with no free block leaves buf_ null: ok() is then false and the appends do nothing. cap
// must fit in WORD16, the width the pool is asked with, because cap_ keeps the full value.
ExpText::ExpText(std::size_t cap) : buf_(static_cast<char *>(GetMCB(static_cast<WORD16>(cap)))), cap_(cap) {}

ExpText::~ExpText()
{
    if (buf_ != nullptr)
        RetMCB(buf_);
}

ExpText &ExpText::Add(const char *fmt, ...)
{
    if (!ok())
        return *this;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the line needs, not what it wrote. With 10 bytes left a
    // 9-character line fits with its NUL, while one of 10 is refused.
    int n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
    va_end(ap);
    // The NUL that ends the datagram must fit too.
    if (n < 0 || static_cast<std::size_t>(n) >= cap_ - len_) {
        over_ = true;
        // Cuts off the part of the line that was already written, so the buffer keeps only whole
        // lines.
        buf_[len_] = '\0';
        return *this;
    }
    len_ += static_cast<std::size_t>(n);
    return *this;
}

ExpText &ExpText::AddText(const char *s, std::size_t n)
{
    if (!ok())
        return *this;
    // Compares against the room left rather than adding n to len_, which could wrap for a huge n.
    // Nothing is copied before the test, so a refusal leaves the text as it was.
    if (n >= cap_ - len_) {
        over_ = true;
        return *this;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = '\0';
    return *this;
}

namespace
{

long ReadDecimal(const char *s, std::size_t n)
{
    // The field has no NUL at its end, so strtol works on a terminated copy of at most 23
    // characters. A field without leading digits reads as 0.
    char tmp[24];
    if (n >= sizeof tmp)
        n = sizeof tmp - 1;
    std::memcpy(tmp, s, n);
    tmp[n] = '\0';
    return std::strtol(tmp, nullptr, 10);
}

// The text between the first a and the next b after it; null when either is missing.
const char *Between(const char *text, const char *a, const char *b, std::size_t *len)
{
    const char *p = std::strstr(text, a);
    if (p == nullptr)
        return nullptr;
    // Searching for b only after the end of a lets both tags be equal and ignores a b that comes
    // earlier.
    p += std::strlen(a);
    const char *q = std::strstr(p, b);
    if (q == nullptr)
        return nullptr;
    *len = static_cast<std::size_t>(q - p);
    return p;
}

} // namespace

int ExpNumAfter(const char *text, const char *tag, long *out)
{
    const char *p = std::strstr(text, tag);
    if (p == nullptr)
        return -1;
    *out = std::strtol(p + std::strlen(tag), nullptr, 10);
    return 0;
}

int ExpBetween(const char *text, const char *a, const char *b, char *out, std::size_t n)
{
    std::size_t len = 0;
    const char *p = Between(text, a, b, &len);
    if (p == nullptr)
        return -1;
    if (out != nullptr && n > 0)
        ExpCopyField(out, n, p, len);
    // This is the full length even when out was cut, so a result of n or more tells the caller
    // that text was lost.
    return static_cast<int>(len);
}

int ExpNumBetween(const char *text, const char *a, const char *b, long *out)
{
    std::size_t len = 0;
    const char *p = Between(text, a, b, &len);
    if (p == nullptr)
        return -1;
    *out = ReadDecimal(p, len);
    return 0;
}

int GetKeyItemContent(const char *from, const char *end, const char *tag, const char *next,
                      const char **start, int *len)
{
    // strstr runs to the NUL and may match past end, so each hit is checked. The next tag may
    // begin exactly at end, but not after it.
    const char *p = std::strstr(from, tag);
    if (p == nullptr || p >= end)
        return -1;
    p += std::strlen(tag);
    const char *q = std::strstr(p, next);
    if (q == nullptr || q > end)
        return -1;
    const char *e = q;
    // Drops one newline at most: "ab\n" before the next tag gives length 2. The e > p test keeps
    // an empty value from looking at the tag itself.
    if (e > p && e[-1] == '\n')
        --e;
    *start = p;
    *len = static_cast<int>(e - p);
    return 0;
}

void SetMessageID(const char *rx, ExpText &out)
{
    const char *p = std::strstr(rx, "EVENT_ID:{");
    if (p == nullptr)
        return;
    const char *q = std::strchr(p, '}');
    if (q == nullptr)
        return;
    // The closing brace is counted: "EVENT_ID:{1234}" gives 15.
    std::size_t n = static_cast<std::size_t>(q - p) + 1;
    if (n > 31)
        n = 31;
    out.AddText(p, n);
    out.AddText("\n", 1);
}

void AddMessageID(ExpText &out)
{
    out.Add("EVENT_ID:{%d}\n", std::rand());
}

void ExpCopyField(char *dst, std::size_t cap, const char *src, std::size_t n)
{
    if (cap == 0)
        return;
    if (n >= cap)
        n = cap - 1;
    // memmove allows src and dst to overlap. It does not stop at a NUL, so src must have n
    // readable bytes.
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

namespace
{

void PostTo(const char *name, WORD16 event, const void *data, WORD16 len)
{
    PID pid{};
    // A name that cannot be resolved to a process drops the message without telling the caller.
    if (GET_PID(name, &pid) != 0 || pid.pno == ROS_NULL_PNO)
        return;
    APMsg(event, data, len, pid);
}

} // namespace

void ExpPostLcm(WORD16 event, const void *data, WORD16 len)
{
    PostTo("LCMEntry", event, data, len);
}
void ExpPostFxs(WORD16 event, const void *data, WORD16 len)
{
    PostTo("FXSCallPro", event, data, len);
}

int ExpSendLinkText(uint32_t self, uint32_t peer, uint16_t port, const char *text, std::size_t len)
{
    if (peer == 0)
        return -1;
    if (gExpLinkHooks.SendTap)
        gExpLinkHooks.SendTap(text, len + 1, peer, port);
    // The length includes the NUL, so text[len] must be the terminator.
    return UdpFastSend(self, EXP_LINK_PORT, peer, port, text, static_cast<unsigned>(len + 1), ExpKeyPos);
}

void ExpSetDownLink(int on)
{
    if (gWyxUdpHooks.SetExpansionDownLink)
        gWyxUdpHooks.SetExpansionDownLink(on);
}

void ExpNeedReboot(int kind)
{
    if (gOssHooks.NEED_REBOOT)
        gOssHooks.NEED_REBOOT(kind);
}

bool ExpFromLinkedPhone(uint32_t ip)
{
    // The zero test stops an unset peer address from matching a sender of 0.
    return ExpLoad(ExpM_Cfg.State) == EXP_STATE_CONNECTED && ip != 0 &&
           ip == ExpLoad(ExpM_Cfg.ExpPhyInfo.PeerIpAddr);
}
