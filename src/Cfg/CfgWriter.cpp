#include "Cfg/CfgWriter.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgKeyTable.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Bounded builder: once something does not fit, everything after is refused.
class TextOut
{
  public:
    TextOut(char *buf, size_t cap) : buf_(buf), cap_(cap) {}

    // Without a buffer it only counts.
    explicit TextOut() : buf_(nullptr), cap_(static_cast<size_t>(-1)) {}

    void Put(const char *s, size_t n)
    {
        if (full_ || n >= cap_ - len_) { // keep room for the terminator
            full_ = true;
            return;
        }
        if (buf_ != nullptr)
            std::memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void Put(const char *s) { Put(s, std::strlen(s)); }

    template <class T> void PutNumber(T v)
    {
        char t[16];
        auto r = std::to_chars(t, t + sizeof t, v);
        Put(t, static_cast<size_t>(r.ptr - t));
    }

    bool Full() const { return full_; }
    bool Counting() const { return buf_ == nullptr; }
    size_t Length() const { return len_; }

  private:
    char *buf_;
    size_t cap_;
    size_t len_ = 0;
    bool full_ = false;
};

// The reader takes at most 7 characters of a key number, atoi style.
long KeyDigits(const char *s, size_t n)
{
    char t[8] = {};
    std::memcpy(t, s, n < 7 ? n : 7);
    return std::strtol(t, nullptr, 10);
}

// Whether the reader would end a value at an "&" followed by the `n`
// characters at `s` (the rest of the value; the next item's "&P" or "&end"
// follows them). Mirrors the reader's break rule.
bool ReaderBreaks(const char *s, size_t n)
{
    if (n >= 3 && std::memcmp(s, "end", 3) == 0)
        return true;
    if (n == 0 || (s[0] != 'P' && s[0] != 'U'))
        return false;
    const char *eq = static_cast<const char *>(std::memchr(s + 1, '=', n - 1));
    size_t m = eq ? static_cast<size_t>(eq - (s + 1)) : n - 1;
    if (eq && m == 0)
        return false;
    if (m >= 5 && std::memcmp(s + 1, "pdate", 5) == 0)
        return true;
    // Without an "=" in the value the number runs into the next item's "&",
    // which ends it there.
    return KeyDigits(s + 1, m) != 0;
}

// Length of the part of a text value that reads back as this one value.
size_t SafeValueLength(uint16_t key, const char *v, size_t n, bool quiet)
{
    for (size_t i = 0; i < n; ++i) {
        if (v[i] == '&' && ReaderBreaks(v + i + 1, n - i - 1)) {
            if (!quiet)
                zv_printf("Cfg: P%u value cut before an embedded key\n", key);
            return i;
        }
    }
    return n;
}

void PutValue(TextOut &out, const CfgStructTg *src, const CfgKeyEntry &e)
{
    const void *p = CfgKeyMember(src, &e);
    switch (e.kind) {
    case CFG_KIND_TEXT: {
        const char *s = static_cast<const char *>(p);
        // ClonedWanMAC_* hold two characters without a terminator.
        size_t n = strnlen(s, e.set == CFG_SET_T2 ? 2 : e.size);
        out.Put(s, SafeValueLength(e.key, s, n, out.Counting()));
        break;
    }
    case CFG_KIND_U8:
        out.PutNumber(*static_cast<const uint8_t *>(p));
        break;
    case CFG_KIND_U16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        out.PutNumber(v);
        break;
    }
    case CFG_KIND_U32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        out.PutNumber(v);
        break;
    }
    case CFG_KIND_I32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        out.PutNumber(v);
        break;
    }
    case CFG_KIND_NONE:
        break;
    }
}

// The whole text: head, every written key in order, "&end".
void PutText(TextOut &out, const CfgStructTg *src)
{
    const bool phone = IsPhone == 1;
    out.Put("Flag=");
    out.Put(src->CfgFlagStr, strnlen(src->CfgFlagStr, sizeof src->CfgFlagStr));
    out.Put("&CheckSum=");
    out.PutNumber(CfgCheckSum);
    for (size_t i = 0; i < CfgKeyWriteCount && !out.Full(); ++i) {
        const CfgKeyEntry &e = CfgKeyTable[CfgKeyWriteOrder[i]];
        if ((e.flags & CFG_KEY_PHONE) && !phone)
            continue;
        out.Put("&P");
        out.PutNumber(e.key);
        out.Put("=");
        PutValue(out, src, e);
    }
    out.Put("&end");
}

} // namespace

int Codec_CfgBuf_to_str(const CfgStructTg *src, char *dst)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    size_t head = strnlen(dst, CFG_TEXT_SIZE);
    if (head == CFG_TEXT_SIZE)
        return -1;

    char text[CFG_TEXT_SIZE];
    TextOut out(text, CFG_TEXT_SIZE - head);
    PutText(out, src);
    if (out.Full()) {
        zv_printf("Cfg: configuration text does not fit in %d bytes\n", CFG_TEXT_SIZE);
        return -1;
    }
    std::memcpy(dst + head, text, out.Length());
    dst[head + out.Length()] = '\0';
    return static_cast<int>(head + out.Length());
}

bool CfgValueReadsBack(const char *v, size_t n)
{
    return SafeValueLength(0, v, n, true) == n;
}

size_t CfgTextLength(const CfgStructTg *src)
{
    TextOut out;
    PutText(out, src);
    return out.Length();
}

size_t CfgKeyTextLength(const CfgStructTg *src, const CfgKeyEntry &e)
{
    TextOut out;
    PutValue(out, src, e);
    return out.Length();
}
