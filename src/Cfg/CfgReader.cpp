#include "Cfg/CfgReader.h"

#include <cstdlib>
#include <cstring>

#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgSetter.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

constexpr int kValueMax = 256;

// Reads at most 7 characters as a decimal number, atoi style.
long ReadKeyNumber(const char *s, size_t n)
{
    char t[8] = {};
    std::memcpy(t, s, n < 7 ? n : 7);
    return std::strtol(t, nullptr, 10);
}

} // namespace

// IsBreak on the n characters at s, never reading past them.
static int IsBreakN(const char *str, size_t n)
{
    if (n == 0)
        return 0;
    if (str[0] != 'P' && str[0] != 'U')
        return n >= 3 && std::memcmp(str, "end", 3) == 0 ? 1 : 0;
    const char *eq = n > 1 ? static_cast<const char *>(std::memchr(str + 1, '=', n - 1)) : nullptr;
    if (eq == nullptr || eq == str + 1)
        return 0;
    size_t k = static_cast<size_t>(eq - (str + 1));
    if (ReadKeyNumber(str + 1, k) != 0)
        return 1;
    return k >= 5 && std::memcmp(str + 1, "pdate", 5) == 0 ? 1 : 0;
}

int IsBreak(const char *str)
{
    if (str == nullptr)
        return 0;
    return IsBreakN(str, std::strlen(str));
}

void ChangePlus2Space(char *ptr, unsigned len)
{
    if (ptr == nullptr)
        return;
    uint16_t n = static_cast<uint16_t>(len);
    for (uint16_t i = 0; i < n; ++i)
        if (ptr[i] == '+')
            ptr[i] = ' ';
}

uint16_t GetCfgCheckSum(const char *src)
{
    if (src == nullptr)
        return 0;
    char head[34] = {};
    std::memcpy(head, src, strnlen(src, 32));
    const char *f = std::strstr(head, "&CheckSum=");
    if (f == nullptr)
        return 0;
    f += 10;
    if (*f == '&')
        return 0;
    const char *amp = std::strchr(f, '&');
    if (amp == nullptr)
        return 0;
    char num[34] = {};
    std::memcpy(num, f, static_cast<size_t>(amp - f));
    return static_cast<uint16_t>(std::strtol(num, nullptr, 10));
}

// The scan works on [ptr, ptr + n): n is `len` cut at the first NUL, so no
// byte beyond the text is ever looked at.
struct PairProbe {
    int pairs = 0; // pairs with a key the record has
    uint16_t key = 0;
    int keyHits = 0;
};

static void ReadPairs(char *ptr, size_t n, int IEFlag, int CommonFlag, PairProbe *probe = nullptr)
{
    size_t last = 0;
    while (last < n) {
        // 1. the next capital P
        const char *p = static_cast<const char *>(std::memchr(ptr + last, 'P', n - last));
        if (p == nullptr)
            return;
        size_t keyStart = static_cast<size_t>(p - ptr) + 1;
        // 2. the "=" after it
        const char *eq = keyStart < n
                             ? static_cast<const char *>(std::memchr(ptr + keyStart, '=', n - keyStart))
                             : nullptr;
        if (eq == nullptr)
            return;
        size_t eqPos = static_cast<size_t>(eq - ptr);
        // 3. empty key
        if (eqPos == keyStart) {
            last = eqPos + 1;
            continue;
        }
        // 4. key number
        const long number = ReadKeyNumber(ptr + keyStart, eqPos - keyStart);
        if (number == 0) {
            last = eqPos;
            continue;
        }
        // 5. the value ends at the text's end or at an "&" that starts a pair
        size_t v = eqPos + 1, e = v;
        while (e < n && !(ptr[e] == '&' && IsBreakN(ptr + e + 1, n - (e + 1))))
            ++e;
        // 6. hand the pair over; a number no key has is refused whole (cut
        // to 16 bits it would name another key)
        size_t vlen = e - v;
        const uint16_t key = static_cast<uint16_t>(number);
        if (number < 0 || number > 0xFFFF) {
            if (probe == nullptr)
                zv_printf("WebsSetCfgValue:Unsupport P%ld!\n", number);
        } else if (probe != nullptr) {
            const CfgKeyEntry *known = CfgFindKey(key);
            probe->pairs += known != nullptr && known->set != CFG_SET_NONE;
            probe->keyHits += key == probe->key;
        } else if (vlen == 0) {
            WebsSetCfgValue(key, nullptr, IEFlag, CommonFlag);
        } else {
            size_t take = vlen < kValueMax ? vlen : kValueMax;
            if (IEFlag == CFG_FROM_WEB)
                ChangePlus2Space(ptr + v, static_cast<unsigned>(take));
            char value[kValueMax + 2] = {};
            std::memcpy(value, ptr + v, take);
            WebsSetCfgValue(key, value, IEFlag, CommonFlag);
        }
        // 7. past the "&"
        last = e + 1;
    }
}

// Length of the text: `len` cut at the first NUL, without the CR and LF a
// hand-made or provisioned file may end with.
static size_t TextLength(const char *ptr, int len)
{
    size_t n = strnlen(ptr, static_cast<size_t>(len));
    while (n > 0 && (ptr[n - 1] == '\r' || ptr[n - 1] == '\n'))
        --n;
    return n;
}

void GetPostCfg(char *ptr, int len, int IEFlag, int CommonFlag)
{
    if (ptr == nullptr || len <= 0)
        return;
    ReadPairs(ptr, TextLength(ptr, len), IEFlag, CommonFlag);
}

int CfgTextPairs(const char *ptr, int len, uint16_t key, int *keyHits)
{
    PairProbe probe;
    probe.key = key;
    if (ptr != nullptr && len > 0)
        ReadPairs(const_cast<char *>(ptr), TextLength(ptr, len), CFG_FROM_WEB, 0, &probe);
    if (keyHits != nullptr)
        *keyHits = probe.keyHits;
    return probe.pairs;
}

int CfgApplyStoredText(char *ptr, int len)
{
    if (ptr == nullptr || len <= 0)
        return 1;
    size_t n = TextLength(ptr, len);
    const bool head = n >= 5 && std::memcmp(ptr, "Flag=", 5) == 0;
    const bool end = n >= 4 && std::memcmp(ptr + n - 4, "&end", 4) == 0;
    if (!head || !end)
        zv_printf("CFG: stored configuration has no head or end mark (%zu bytes)\n", n);
    if (!end) {
        // Cut short: the last pair may hold part of its value, which would
        // be saved for good. It is dropped (its default stays).
        size_t cut = n;
        while (cut > 0 && !(ptr[cut - 1] == '&' && IsBreakN(ptr + cut, n - cut)))
            --cut;
        n = cut > 0 ? cut - 1 : 0;
        zv_printf("CFG: stored configuration is cut, its last pair is dropped\n");
    }
    ReadPairs(ptr, n, CFG_FROM_FLASH, 0);
    return head && end ? 0 : 1;
}
