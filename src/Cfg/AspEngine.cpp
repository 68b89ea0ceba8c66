// Page template engine: the script scanner and the renderings of the stored
// settings. Status keys are in AspStatus.cpp.
#include "Cfg/AspShow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/AspKeyTable.h"
#include "Cfg/CfgRecord.h"
#include "Global/text/html.h"
#include "RTOS/midware/log/zv_log.h"

// Expands "<% key selector %>" scripts in a page with values from the stored settings. File2Buffer
// copies the plain text and hands each script to AspShow, which looks the key up in AspKeyTable,
// finds the member by its offset in CfgBuffer and renders it by kind and class; keys not in that
// table go to the status handlers. The renderers append to the same output string and return the
// number of characters added, 0 meaning nothing to show. Two number classes also correct the
// stored value while rendering it.
const char *const DssKeyStr[47] = {
    "N/A",
    "Line",
    "Speed Dial",
    "BLF",
    "BLF List",
    "Voice Mail",
    "Direct Pickup",
    "Group Pickup",
    "Call Park",
    "Intercom",
    "DTMF",
    "Prefix",
    "Local Group",
    "XML Group",
    "XML Browser",
    "LDAP",
    "BroadSoft Group",
    "Conference",
    "Forward",
    "Transfer",
    "Hold",
    "DND",
    "Redial",
    "Call Return",
    "SMS",
    "Record",
    "URL Record",
    "Paging",
    "Group Listening",
    "Public Hold",
    "Private Hold",
    "Shared Line",
    "Hot Desking",
    "ACD",
    "Zero Touch",
    "URL",
    "History",
    "Directory",
    "Menu",
    "NewSMS",
    "Status",
    "Switch Account Up",
    "Switch Account Down",
    "Local Phone Book",
    "BroadSoft Phone Book",
    "XML Phone Book",
    "NetWork Call Log",
};

// RenderDss uses the stored key type as an index into DssKeyStr and takes its upper bound from
// here, so a name's position is its value: new names belong at the end.
int GetDssKeyStrNum()
{
    return static_cast<int>(sizeof(DssKeyStr) / sizeof(DssKeyStr[0]));
}

namespace
{

const char kChecked[] = "checked";
const char kCheckedSpace[] = "checked ";
const char kSelected[] = "selected";
const char kMasked[] = "????????";
const char *const kAccountNames[] = {"Auto", "Account 1", "Account 2", "Account 3", "Account 4"};

struct CodecName {
    uint8_t pt;
    const char *name;
};
// Searched by pt, not indexed, so the order is free; a number without an entry prints no name.
const CodecName kCodecs[] = {
    {0, "PCMU"},      {2, "G.726-32"}, {4, "G.723.1"}, {8, "PCMA"},   {15, "G.728"},
    {18, "G.729A/B"}, {98, "iLBC"},    {9, "G.722"},   {3, "GSM_FR"},
};

bool IsWhite(char c)
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

size_t Put(std::string &dst, const char *s)
{
    size_t n = std::strlen(s);
    dst.append(s, n);
    return n;
}

size_t PutNum(std::string &dst, long long v)
{
    // The longest value, the lowest 64-bit number, takes 20 characters with its sign, so 24 bytes
    // suffice.
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", v);
    dst.append(buf, n);
    return n;
}

// The member's text up to its NUL, never more than its size less one.
size_t TextLen(const char *m, size_t size)
{
    return size ? strnlen(m, size - 1) : 0;
}

// Members are copied out with memcpy, so their offset need not be aligned. sign matters only for
// the I32 kind: without it a stored -1 reads as 4294967295.
long long ReadNum(const AspKeyEntry &e, const uint8_t *m, bool sign)
{
    switch (e.kind) {
    case CFG_KIND_U8:
        return *m;
    case CFG_KIND_U16: {
        uint16_t v;
        std::memcpy(&v, m, sizeof v);
        return v;
    }
    case CFG_KIND_U32: {
        uint32_t v;
        std::memcpy(&v, m, sizeof v);
        return v;
    }
    case CFG_KIND_I32: {
        int32_t v;
        std::memcpy(&v, m, sizeof v);
        return sign ? v : static_cast<uint32_t>(v);
    }
    default:
        return 0;
    }
}

// The value is cut to the member's width, so no neighbouring member is touched.
void WriteNum(const AspKeyEntry &e, uint8_t *m, uint32_t v)
{
    switch (e.kind) {
    case CFG_KIND_U8:
        *m = static_cast<uint8_t>(v);
        break;
    case CFG_KIND_U16: {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(m, &x, sizeof x);
        break;
    }
    case CFG_KIND_U32:
    case CFG_KIND_I32:
        std::memcpy(m, &v, sizeof v);
        break;
    default:
        break;
    }
}

size_t Mark(std::string &dst, AspMark mark)
{
    switch (mark) {
    case ASP_MARK_CHECKED:
        return Put(dst, kChecked);
    case ASP_MARK_CHECKED_SPACE:
        return Put(dst, kCheckedSpace);
    case ASP_MARK_SELECTED:
        return Put(dst, kSelected);
    default:
        return 0;
    }
}

// The time-zone value a selector names on key 64 or 69; -1 for none.
long TimeZoneOf(AspClass cls, uint8_t s)
{
    // The selectors of the two keys split one list between them. Here B to Z give 1 to 25, a to z
    // give 26 to 51, and A stands apart as 105.
    if (cls == ASP_TZ64) {
        if (s == 'A')
            return 105;
        if (s >= 'B' && s <= 'Z')
            return s - 'B' + 1;
        if (s >= 'a' && s <= 'z')
            return s - 'a' + 26;
        return -1;
    }
    if (s >= 'A' && s <= 'H')
        return s - 'A' + 52;
    if (s == 'I')
        return 106;
    if (s >= 'J' && s <= 'Z')
        return s - 'J' + 61;
    if (s >= 'a' && s <= 'z')
        return s - 'a' + 78;
    if (s == '9')
        return 104;
    return -1;
}

// The value a selector names for the choice classes; -1 when none.
long ChoiceValue(const AspKeyEntry &e, uint8_t sNo)
{
    int d = AspSelectorDigit(sNo);
    // Each class maps the selector digit to the value as stored. Selector 3 means 103 for
    // ASP_SPECIAL, selector C means 12 for ASP_EVEN, and selector 4 means 400 for ASP_T2.
    switch (e.cls) {
    case ASP_CHOICE:
        return d >= e.lo && d <= e.hi ? d : -1;
    case ASP_SPECIAL:
        return d >= 0 && d <= 9 ? d + 100 : -1;
    case ASP_EVEN:
        return d >= 0 && d <= 12 && d % 2 == 0 ? d : -1;
    case ASP_T1:
        return d == 0 ? 50 : d == 1 ? 100 : d == 2 ? 200 : -1;
    case ASP_T2:
        return d == 2 ? 200 : d == 4 ? 400 : d == 8 ? 800 : -1;
    case ASP_TZ64:
    case ASP_TZ69:
        return TimeZoneOf(e.cls, sNo);
    default:
        return -1;
    }
}

size_t RenderText(std::string &dst, const AspKeyEntry &e, const char *m)
{
    size_t n = TextLen(m, e.size);
    switch (e.cls) {
    case ASP_TEXT:
        // hi caps the length shown, with 0 for no cap. The log line for the two login names is
        // only a notice; the text is still written.
        if (e.hi && n > e.hi)
            n = e.hi;
        if ((e.key == 8681 || e.key == 8682) && n > 29)
            zv_printf("The name for login is too log > 29Bytes ");
        return HtmlAppendEscaped(dst, m, n);
    case ASP_WINDOW:
        n = strnlen(m, e.size); // a full member without a NUL is too long
        return n >= e.lo && n <= e.hi ? HtmlAppendEscaped(dst, m, n) : 0;
    case ASP_EXACT:
        // Looks at no more than hi characters: a text of at least that length shows its first hi
        // characters, a shorter one shows nothing.
        n = strnlen(m, std::min<size_t>(e.hi, e.size));
        return n == e.hi ? HtmlAppendEscaped(dst, m, n) : 0;
    case ASP_MAC2:
        return m[0] != '\0' ? HtmlAppendEscaped(dst, m, 2) : 0;
    default:
        return 0;
    }
}

size_t RenderDss(std::string &dst, const AspKeyEntry &e, long long v, uint8_t sNo)
{
    // Selector 0 asks for the raw number and 1 for its name; others print nothing.
    if (sNo == '0')
        return PutNum(dst, v);
    if (sNo != '1')
        return 0;
    // The range test guards the table index, since the stored number may lie outside the list.
    if (e.cls == ASP_DSSTYPE)
        return v >= 0 && v < GetDssKeyStrNum() ? Put(dst, DssKeyStr[v]) : 0;
    // 255 stands for "Auto", which sits first in kAccountNames; that shifts the accounts by one,
    // so a stored 2 prints "Account 3".
    if (v == 255)
        return Put(dst, kAccountNames[0]);
    return v >= 0 && v <= 3 ? Put(dst, kAccountNames[v + 1]) : 0;
}

size_t RenderCodec(std::string &dst, long long v, uint8_t sNo)
{
    if (sNo == '0')
        return PutNum(dst, v);
    if (sNo != '1')
        return 0;
    for (const CodecName &c : kCodecs)
        if (c.pt == v)
            return Put(dst, c.name);
    return 0;
}

size_t RenderNumber(std::string &dst, const AspKeyEntry &e, uint8_t *m, uint8_t sNo)
{
    // These classes print or compare negative numbers as such; the others read the member as
    // unsigned.
    bool sign = e.cls == ASP_INT || e.cls == ASP_INTZ || e.cls == ASP_DSSTYPE || e.cls == ASP_DSSAID;
    long long v = ReadNum(e, m, sign);
    switch (e.cls) {
    case ASP_NUM:
    case ASP_INT:
        return PutNum(dst, v);
    case ASP_NUMZ:
    case ASP_INTZ:
        return v ? PutNum(dst, v) : 0;
    case ASP_MAX7:
        return v <= 7 ? PutNum(dst, v) : 0;
    case ASP_FIX7:
        // Unlike ASP_MAX7, which just hides a value above 7, this resets the setting itself to 0,
        // so showing the page changes CfgBuffer.
        if (v > 7) {
            WriteNum(e, m, 0);
            v = 0;
        }
        return PutNum(dst, v);
    case ASP_ZSET:
        // A stored 0 is replaced by the table's hi value, in the settings as well as on the page.
        if (v == 0) {
            WriteNum(e, m, e.hi);
            v = e.hi;
        }
        return PutNum(dst, v);
    case ASP_DSSTYPE:
    case ASP_DSSAID:
        return RenderDss(dst, e, v, sNo);
    case ASP_CODEC:
        return RenderCodec(dst, v, sNo);
    case ASP_DHCPNAME:
        return v == 0 ? Put(dst, "DHCP") : v == 1 ? Put(dst, "Static IP") : v == 2 ? Put(dst, "PPPoE") : 0;
    case ASP_LANMODE:
        return Put(dst, v == 0 ? "Router" : "Bridge");
    default: {
        // A page gives each option its own selector, and only the option whose value equals the
        // stored one gets the mark. For ASP_T1 with 100 stored, selector 1 prints it while 0 and 2
        // print nothing.
        long want = ChoiceValue(e, sNo);
        return want >= 0 && v == want ? Mark(dst, e.mark) : 0;
    }
    }
}

} // namespace

const char *skipWhite(const char *s)
{
    if (s == nullptr)
        return nullptr;
    while (*s != '\0' && IsWhite(*s))
        ++s;
    return s;
}

char *skipWhite(char *s)
{
    // The cast to const picks the other overload; without it this function would call itself.
    return const_cast<char *>(skipWhite(static_cast<const char *>(s)));
}

// Selectors count in upper-case hexadecimal, 0 to 15; lower-case letters give -1.
int AspSelectorDigit(uint8_t sNo)
{
    if (sNo >= '0' && sNo <= '9')
        return sNo - '0';
    if (sNo >= 'A' && sNo <= 'F')
        return sNo - 'A' + 10;
    return -1;
}

const AspKeyEntry *AspFindKey(uint16_t key)
{
    const AspKeyEntry *end = AspKeyTable + AspKeyCount;
    // A binary search, so AspKeyTable must stay sorted by ascending key. lower_bound returns the
    // first key not below the wanted one, which is why equality is checked afterwards.
    const AspKeyEntry *e =
        std::lower_bound(AspKeyTable, end, key, [](const AspKeyEntry &a, uint16_t k) { return a.key < k; });
    return e != end && e->key == key ? e : nullptr;
}

size_t AspShow(std::string &dst, uint16_t pNo, uint8_t sNo)
{
    if (const AspKeyEntry *e = AspFindKey(pNo)) {
        uint8_t *m = reinterpret_cast<uint8_t *>(&CfgBuffer) + e->offset;
        // Tested before the member is read, so the fixed mask goes out whatever the selector, and
        // even when the setting is empty.
        if (e->mark == ASP_MARK_SECRET || e->cls == ASP_MASK)
            return Put(dst, kMasked);
        if (e->kind == CFG_KIND_TEXT)
            return RenderText(dst, *e, reinterpret_cast<const char *>(m));
        return RenderNumber(dst, *e, m, sNo);
    }
    // Reached only for keys missing from the settings table, which therefore wins if both tables
    // hold the same number.
    if (const AspStatusKey *s = AspFindStatusKey(pNo))
        return s->fn(dst, pNo, sNo);
    return 0;
}

namespace
{

// The next "<%" in [p, end), or null.
const char *FindOpen(const char *p, const char *end)
{
    while (p + 1 < end) {
        // The last byte is left out of the search so that lt[1] stays in range. Resuming one byte
        // further on finds the opening in "<<%".
        const char *lt = static_cast<const char *>(std::memchr(p, '<', end - p - 1));
        if (lt == nullptr)
            return nullptr;
        if (lt[1] == '%')
            return lt;
        p = lt + 1;
    }
    return nullptr;
}

const char *FindClose(const char *p, const char *end)
{
    // Same scheme as FindOpen: in "%%>" the first "%" is passed over and the second one matches.
    while (p + 1 < end) {
        const char *pc = static_cast<const char *>(std::memchr(p, '%', end - p - 1));
        if (pc == nullptr)
            return nullptr;
        if (pc[1] == '>')
            return pc;
        p = pc + 1;
    }
    return nullptr;
}

} // namespace

// Returns the length of dst. A page without scripts gives 0 and an empty dst, not a copy of the
// text. A malformed script ends the output with a message in place of the rest of the page.
int File2Buffer(const char *src, std::string &dst, int len)
{
    dst.clear();
    if (src == nullptr || len <= 0)
        return 0;
    const char *p = src;
    const char *const end = src + len;
    // Scripts are searched only up to the first NUL.
    const char *const scanEnd = src + strnlen(src, len);
    bool found = false;
    while (p < end && *p != '\0') {
        const char *open = FindOpen(p, scanEnd);
        if (open == nullptr)
            break;
        found = true;
        dst.append(p, open - p);
        p = open + 2;
        while (p < end && IsWhite(*p))
            ++p;
        const char *tok = p;
        // The key runs up to white space, so a space is needed before "%>" even when there is no
        // selector.
        while (p < end && !IsWhite(*p))
            ++p;
        size_t tokLen = p - tok;
        // Seven characters are the most that leave num its terminating NUL for strtol.
        if (tokLen == 0 || tokLen > 7) {
            dst.append("illegal script\n");
            return static_cast<int>(dst.size());
        }
        char num[8] = {};
        std::memcpy(num, tok, tokLen);
        uint16_t pNo = static_cast<uint16_t>(std::strtol(num, nullptr, 10));
        while (p < end && IsWhite(*p))
            ++p;
        const char *close = FindClose(p, scanEnd);
        if (close == nullptr) {
            dst.append("Unterminated script\n");
            return static_cast<int>(dst.size());
        }
        if (close - p > 256) {
            dst.append("illegal script\n");
            return static_cast<int>(dst.size());
        }
        // Only the first character after the key counts as selector. "<% 12 1 %>" passes '1',
        // while "<% 12 %>" passes 255, which AspSelectorDigit turns into -1.
        uint8_t sNo = close > p ? static_cast<uint8_t>(*p) : 255;
        AspShow(dst, pNo, sNo);
        p = close + 2;
        // White space behind a script, line breaks included, is dropped from the page.
        while (p < end && IsWhite(*p))
            ++p;
    }
    if (!found)
        return 0;
    // Copies the text after the last script, which the loop leaves behind when it finds no further
    // opening.
    if (p < end && *p != '\0')
        dst.append(p, end - p);
    return static_cast<int>(dst.size());
}
