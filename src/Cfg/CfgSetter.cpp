/*
 * Applies one numbered key and its text value to the global configuration record. WebsSetCfgValue
 * makes a bounded private copy, looks the key up in the table, refuses values that could not be
 * written to the file and read back, then either hands over to a special handler or stores by the
 * entry's set code and kind. The checks run before anything is stored, so a refusal leaves the
 * record as it was. The handlers cover keys with side effects or data outside the record, and they
 * reach other subsystems through gCfgSetterServices and gSipCallBack, whose slots may be null.
 */
#include "Cfg/CfgSetter.h"

#include <cctype>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "Global/text/hex.h"
#include "RTOS/midware/log/zv_log.h"

LCMSendIMStruct StSmsSendMessage;
// Static storage starts these slots as null, and SetAccountActive tests a slot before calling it,
// so keys can be applied before the SIP process has registered.
SipAccountCallBack gSipCallBack[SIP_CALLBACK_NUM];
CfgSetterServices gCfgSetterServices = {
    .SetVPNEnable = [](uint8_t enable) { SetVPNEnable(enable); },
    .SetAccountForward = CfgSetAccountForward,
};
HOOK_TABLE_REPORT(gCfgSetterServices);

namespace
{

// Room for 257 characters and the terminator. Decoding, line-end stripping and blank removal only
// shorten a text, so one size serves each working copy.
constexpr size_t kStrBufSize = 258;

void RemoveBlanks(char *s)
{
    // The write pointer never passes the read pointer, so the text can be compacted in place: "a
    // b" becomes "ab". Only the space character goes; tabs stay.
    char *w = s;
    for (char *r = s; *r != '\0'; ++r)
        if (*r != ' ')
            *w++ = *r;
    *w = '\0';
}

// Stores v in the member's width.
void StoreNumber(void *m, CfgValueKind kind, long v)
{
    // Each case copies exactly the member's width through a local, so neighbouring fields are
    // untouched and the address needs no alignment. The cast keeps the low bits: 300 for a U8
    // member is stored as 44.
    switch (kind) {
    case CFG_KIND_U8: {
        uint8_t b = static_cast<uint8_t>(v);
        std::memcpy(m, &b, 1);
        break;
    }
    case CFG_KIND_U16: {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(m, &w, 2);
        break;
    }
    case CFG_KIND_U32: {
        uint32_t d = static_cast<uint32_t>(v);
        std::memcpy(m, &d, 4);
        break;
    }
    case CFG_KIND_I32: {
        int32_t d = static_cast<int32_t>(v);
        std::memcpy(m, &d, 4);
        break;
    }
    default:
        break;
    }
}

void StoreText(const CfgKeyEntry *e, char *m, const char *value)
{
    // A bound of 0 means the entry sets none; the largest size_t then leaves the member's size as
    // the only limit. TextCap reads 0 the same way.
    size_t bound = e->bound ? e->bound : static_cast<size_t>(-1);
    CfgCopyText(m, e->size, value, bound);
}

// Conversion of a value for the numeric set codes.
long ConvertNumber(const CfgKeyEntry *e, const char *s)
{
    // The flag and choice codes look at this first character alone, so for CFG_SET_D8 "15" gives 1
    // and "9" gives 0.
    char c = s[0];
    switch (e->set) {
    case CFG_SET_F:
    case CFG_SET_F2:
        return c == '1' ? 1 : 0;
    case CFG_SET_C2:
        return c == '1' ? 1 : c == '2' ? 2 : 0;
    case CFG_SET_C3:
        return c == '1' ? 1 : c == '2' ? 2 : c == '3' ? 3 : 0;
    case CFG_SET_D8:
        return (c >= '1' && c <= '8') ? c - '0' : 0;
    case CFG_SET_M3: {
        long v = std::atoi(s);
        return v > 3 ? 0 : static_cast<uint8_t>(v);
    }
    case CFG_SET_M8: {
        long v = std::atoi(s);
        return v > 8 ? 0 : static_cast<uint8_t>(v);
    }
    case CFG_SET_VOL: {
        uint8_t b = static_cast<uint8_t>(std::atoi(s));
        // Anything above 14 falls back to 8 instead of being clamped: "14" stays 14 and "15" gives
        // 8. The byte cast comes first, so "-1" becomes 255 and also ends at 8.
        return b > 14 ? 8 : b;
    }
    default:
        return std::atoi(s);
    }
}

// The member's factory default (only text keys restore theirs).
void StoreDefault(const CfgKeyEntry *e, void *m)
{
    if (e->kind == CFG_KIND_TEXT)
        CfgCopyText(static_cast<char *>(m), e->size, CfgDefaultTextOfKey(e->key));
    else
        StoreNumber(m, e->kind, 0);
}

// The special handlers, one per CfgKeyHandler; the key table names the
// handler of each key and its argument.
using SpecialHandler = void (*)(const CfgKeyEntry &e, void *member, const char *value);

// P2, P196: the web user of the same login keeps the record's password.
void SetLoginPassword(const CfgKeyEntry &e, void *member, const char *value)
{
    if (value == nullptr || value[0] == '\0')
        return; // an empty value keeps the password
    char *stored = static_cast<char *>(member);
    char cut[30];
    // Cut before any comparison: a 40-character password would otherwise never equal the 29
    // characters the record keeps, and would look like a change each time.
    CfgCopyText(cut, sizeof cut, value, 29);
    const CfgSetterServices &s = gCfgSetterServices;
    // The web user is touched only while the web server runs, when the record already holds a
    // password and the new one differs. Filling an empty member changes the record alone.
    if (s.IsWebsWorking && s.IsWebsWorking() && stored[0] != '\0' && std::strcmp(cut, stored) != 0 &&
        s.umGetUserPassword) {
        const char *user = CfgGetLoginUserName(e.handlerArg);
        char *old = user ? s.umGetUserPassword(user) : nullptr;
        if (old != nullptr) {
            // The store gets the same (cut) value the record keeps.
            if (std::strcmp(old, cut) != 0 && s.umSetUserPassword)
                s.umSetUserPassword(user, cut);
            // The service hands over a malloc'd copy, so it is released here whether or not the
            // password was changed.
            std::free(old);
        }
    }
    StoreText(&e, stored, cut);
}

// Callbacks fire on a change of state only, and before the member is written, so a callback that
// reads the record still sees the old state. Going from 2 to "1" activates and from 2 to "0"
// deactivates, while setting "2" calls nothing. Null, empty and other texts count as off.
void SetAccountActive(const CfgKeyEntry &e, void *member, const char *value)
{
    uint8_t *m = static_cast<uint8_t *>(member);
    int pid = e.handlerArg;
    if (value != nullptr && value[0] == '1') {
        if (*m != 1 && gSipCallBack[SIP_ACCOUNT_ACTIVE])
            gSipCallBack[SIP_ACCOUNT_ACTIVE](pid);
        *m = 1;
    } else if (value != nullptr && value[0] == '2') {
        *m = 2;
    } else {
        if (*m != 0 && gSipCallBack[SIP_ACCOUNT_DEACTIVE])
            gSipCallBack[SIP_ACCOUNT_DEACTIVE](pid);
        *m = 0;
    }
}

void SetFontSize(const CfgKeyEntry &, void *member, const char *value)
{
    uint8_t *m = static_cast<uint8_t *>(member);
    if (value == nullptr || value[0] == '\0') {
        *m = DeviceType == DEVICE_TYPE_PHONE_2LINE_B ? 2 : 1;
        return;
    }
    uint8_t v = static_cast<uint8_t>(std::atoi(value));
    // Compared before the member is overwritten; setting the size already in use does not notify
    // the screen.
    bool changed = v != *m;
    *m = v;
    if (changed && gCfgSetterServices.UpdateFontSize)
        gCfgSetterServices.UpdateFontSize();
}

// A registered service stores the member itself, so the handler writes it only for an empty value
// or when there is no service.
void SetVpn(const CfgKeyEntry &, void *member, const char *value)
{
    uint8_t *m = static_cast<uint8_t *>(member);
    if (value == nullptr || value[0] == '\0')
        *m = 0;
    else if (gCfgSetterServices.SetVPNEnable)
        gCfgSetterServices.SetVPNEnable(static_cast<uint8_t>(std::atoi(value)));
    else
        *m = static_cast<uint8_t>(std::atoi(value));
}

void SetSnmp(const CfgKeyEntry &e, void *, const char *value)
{
    if (gCfgSetterServices.SetSnmpLongValue)
        gCfgSetterServices.SetSnmpLongValue(e.handlerArg, value ? value : "");
}

// Kinds 0 to 2 pass a number text and no ring count; kind 3 passes a ring count and no text. A
// missing, empty or zero count becomes 5 rings. The entry's handlerArg selects the account.
template <int Kind> void SetForward(const CfgKeyEntry &e, void *, const char *value)
{
    auto set = gCfgSetterServices.SetAccountForward;
    if (set == nullptr)
        return;
    if (Kind == 3) {
        uint8_t rings = value ? static_cast<uint8_t>(std::atoi(value)) : 0;
        set(e.handlerArg, 3, nullptr, rings == 0 ? 5 : rings);
    } else {
        set(e.handlerArg, Kind, value ? value : "", 0);
    }
}

void SetSmsAid(const CfgKeyEntry &, void *, const char *value)
{
    StSmsSendMessage.aid = value ? std::atoi(value) : 0;
}

// The field's array length is part of the member pointer's type, so an N that does not match the
// field fails to compile.
template <size_t N, char (LCMSendIMStruct::*Field)[N]>
void SetSmsText(const CfgKeyEntry &, void *, const char *value)
{
    CfgCopyText(StSmsSendMessage.*Field, value);
}

// Indexed by the entry's handler code, so the rows must stand in the order of CfgKeyHandler. The
// assertion below checks only their number; two swapped rows would still compile and send keys to
// the wrong handler.
constexpr SpecialHandler kSpecialHandlers[] = {
    nullptr,                                       // CFG_HANDLER_NONE
    SetLoginPassword,                              // CFG_HANDLER_LOGIN_PASSWORD
    SetAccountActive,                              // CFG_HANDLER_ACCOUNT_ACTIVE
    SetFontSize,                                   // CFG_HANDLER_FONT_SIZE
    SetVpn,                                        // CFG_HANDLER_VPN
    SetSnmp,                                       // CFG_HANDLER_SNMP
    SetForward<0>,                                 // CFG_HANDLER_FORWARD_ALL
    SetForward<1>,                                 // CFG_HANDLER_FORWARD_BUSY
    SetForward<2>,                                 // CFG_HANDLER_FORWARD_DELAY
    SetForward<3>,                                 // CFG_HANDLER_FORWARD_RINGS
    SetSmsAid,                                     // CFG_HANDLER_SMS_AID
    SetSmsText<40, &LCMSendIMStruct::PhoneNumber>, // CFG_HANDLER_SMS_NUMBER
    SetSmsText<256, &LCMSendIMStruct::msg>,        // CFG_HANDLER_SMS_MSG
};
static_assert(std::size(kSpecialHandlers) == CFG_HANDLER_COUNT, "one handler per CfgKeyHandler");

// The most characters a number of the key's set code and width is written with.
size_t NumberDigitsMax(const CfgKeyEntry &e)
{
    // The set code is asked first because it can limit a value to one or two digits however wide
    // the member is. Otherwise the width decides: 65535 needs 5 characters, and -2147483648 needs
    // 11 with its sign.
    switch (e.set) {
    case CFG_SET_F:
    case CFG_SET_F2:
    case CFG_SET_C2:
    case CFG_SET_C3:
    case CFG_SET_D8:
    case CFG_SET_M3:
    case CFG_SET_M8:
        return 1;
    case CFG_SET_VOL:
        return 2;
    default:
        break;
    }
    switch (e.kind) {
    case CFG_KIND_U8:
        return 3;
    case CFG_KIND_U16:
        return 5;
    case CFG_KIND_U32:
        return 10;
    default:
        return 11;
    }
}

// Most characters a text member keeps of a value.
size_t TextCap(const CfgKeyEntry &e)
{
    // CFG_SET_T2 fills two bytes without a terminator; other texts give up one byte for it. A
    // 30-byte member keeps 29 characters, or 20 when its bound is 20.
    size_t cap = e.set == CFG_SET_T2 ? 2 : e.size - 1u;
    return e.bound != 0 && e.bound < cap ? e.bound : cap;
}

// Whether storing `value` could make the written text longer than the file:
// the record must never hold what a save cannot write.
bool WouldOverflow(const CfgKeyEntry &e, const char *value)
{
    if (e.pos == 0 || e.offset < 0 || ((e.flags & CFG_KEY_PHONE) && IsPhone != 1))
        return false; // not written
    size_t now = CfgKeyTextLength(&CfgBuffer, e), next = now;
    if (e.kind == CFG_KIND_TEXT) {
        size_t cap = TextCap(e);
        // These branches mirror the empty-value rules of WebsSetCfgValue and must change with
        // them. For the remaining rules next stays equal to now, so clearing or keeping a text is
        // not refused.
        const char *def = CfgDefaultTextOfKey(e.key);
        if (value != nullptr && value[0] != '\0')
            next = strnlen(value, cap);
        else if (e.empty == CFG_EMPTY_VALUE && e.emptyText != nullptr)
            next = strnlen(e.emptyText, cap);
        else if (e.empty == CFG_EMPTY_DEFAULT)
            next = strnlen(def ? def : "", cap);
    } else {
        // Numbers are counted at their longest, not at their actual length: a U16 key now written
        // as "80" counts as growing from 2 to 5 characters.
        next = NumberDigitsMax(e);
    }
    // Only growth can be refused, so a value can still be shortened when the text is nearly full.
    // With a text of 1,000 characters, a value going from 4 to 10 is tested as 1,006.
    return next > now && CfgTextLength(&CfgBuffer) - now + next >= static_cast<size_t>(CFG_TEXT_SIZE);
}

// The value as the member would keep it (blanks removed, cut to its
// bound) must read back whole too: removing blanks or cutting can make a
// key of what was none.
bool StoredFormReadsBack(const CfgKeyEntry &e, const char *value)
{
    if (value == nullptr || e.kind != CFG_KIND_TEXT)
        return true;
    char form[kStrBufSize] = {};
    std::memcpy(form, value, strnlen(value, sizeof form - 1));
    if (e.flags & CFG_KEY_SPACES)
        RemoveBlanks(form);
    // Blanks go first and the cut follows, as when storing. With a cap of 5, "a b c d" is kept as
    // "abcd"; cutting first would check "abc" instead.
    return CfgValueReadsBack(form, strnlen(form, TextCap(e)));
}

// Cuts CR and LF at the end of a value: hand-made files with CRLF line ends
// and provisioned texts ending in a line break.
void StripLineEnd(char *s)
{
    // Runs of mixed line ends go too, and a value made only of them becomes empty and follows the
    // key's empty rule.
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = '\0';
}

} // namespace

void PrePro_vStr(char *StrBuf)
{
    if (StrBuf == nullptr || std::strlen(StrBuf) <= 2)
        return;
    char *p = StrBuf;
    for (;;) {
        p = std::strchr(p, '%');
        // The bytes are tested in order, so p[2] is read only when p[1] is not the terminator.
        if (p == nullptr || p[1] == '\0' || p[2] == '\0')
            return;
        int hi = HexDigitValue(p[1]), lo = HexDigitValue(p[2]);
        if (hi < 0 || lo < 0)
            return;
        *p = static_cast<char>(hi * 16 + lo);
        // Closes the two-byte gap, terminator included; the ranges overlap, hence memmove. In
        // "a%41b" the "%" becomes "A" and "b" moves up, giving "aAb".
        std::memmove(p + 1, p + 3, std::strlen(p + 3) + 1);
        // Stepping past the decoded character keeps it from being decoded again: "%2541" ends as
        // "%41", not "A".
        ++p;
    }
}

int IsAllQuestionMark(const char *StrBuf)
{
    if (StrBuf == nullptr || StrBuf[0] == '\0')
        return 0;
    for (const char *p = StrBuf; *p; ++p)
        if (*p != '?')
            return 0;
    return 1;
}

int str_all_isxdigit(const char *str)
{
    if (str == nullptr || str[0] == '\0')
        return 0;
    for (const char *p = str; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

bool CfgTextValueIsSafe(const char *value)
{
    if (value == nullptr)
        return true;
    for (const char *p = value; *p; ++p) {
        // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and
        // be refused as control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return CfgValueReadsBack(value, std::strlen(value));
}

int WebsSetCfgValue(uint16_t pNo, const char *_vStr, int IEFlag, int CommonFlag)
{
    // 1. overlong values are ignored
    if (_vStr != nullptr && std::strlen(_vStr) > kStrBufSize - 1)
        return -1;
    // 2. private copy, decoded when it came from outside
    char StrBuf[kStrBufSize] = {};
    if (_vStr != nullptr) {
        std::memcpy(StrBuf, _vStr, std::strlen(_vStr));
        if (IEFlag != 0)
            PrePro_vStr(StrBuf);
        // Runs after decoding so that escaped line ends go as well: "12%0D%0A" from a web form
        // becomes "12".
        StripLineEnd(StrBuf);
    }
    const char *value = _vStr != nullptr ? StrBuf : nullptr;

    // 3. (the shared-file rule needs the key's entry)
    const CfgKeyEntry *e = CfgFindKey(pNo);
    if (CommonFlag == 1 && e != nullptr && (e->flags & CFG_KEY_NOSHARE))
        return -1;
    // 4. unknown and never-settable keys
    if (e == nullptr || e->set == CFG_SET_NONE) {
        zv_printf("WebsSetCfgValue:Unsupport P%d!\n", pNo);
        return -1;
    }

    // Other keys are stored as converted numbers, so their raw text never reaches the record.
    // CFG_SET_X keys are checked as text whatever their kind.
    bool textual = e->kind == CFG_KIND_TEXT || e->set == CFG_SET_X;
    if (textual && (!CfgTextValueIsSafe(value) || !StoredFormReadsBack(*e, value))) {
        zv_printf("WebsSetCfgValue: P%d refused, value holds control characters or a key\n", pNo);
        return -1;
    }
    // The stored file's own text fitted when it was written.
    if (IEFlag != 0 && WouldOverflow(*e, value)) {
        zv_printf("WebsSetCfgValue: P%d refused, the configuration text would not fit\n", pNo);
        return -1;
    }
    void *m = CfgKeyMember(&CfgBuffer, e);
    // Handlers judge null and empty values themselves and return nothing, so the result is 0
    // whatever they did. The null test on m comes later because the SNMP, forward and SMS handlers
    // do not use the member.
    if (e->handler != CFG_HANDLER_NONE) {
        kSpecialHandlers[e->handler](*e, m, value);
        return 0;
    }
    if (m == nullptr)
        return -1;

    // 5. empty values
    if (value == nullptr || value[0] == '\0') {
        // From here null and empty mean the same, and an empty code without a case keeps the
        // member.
        switch (e->empty) {
        case CFG_EMPTY_KEEP:
            return 0;
        case CFG_EMPTY_DEFAULT:
            StoreDefault(e, m);
            return 0;
        case CFG_EMPTY_VALUE:
            if (e->kind == CFG_KIND_TEXT)
                StoreText(e, static_cast<char *>(m), e->emptyText ? e->emptyText : "");
            else
                StoreNumber(m, e->kind, e->emptyNum);
            return 0;
        case CFG_EMPTY_ZERO:
            // The whole member is cleared, so no tail of the old text stays behind the first
            // terminator.
            if (e->kind == CFG_KIND_TEXT)
                std::memset(m, 0, e->size);
            else
                StoreNumber(m, e->kind, e->zeroGives ? e->zeroGives : 0);
            return 0;
        }
        return 0;
    }

    char work[kStrBufSize];
    std::memcpy(work, StrBuf, sizeof work);
    if (e->flags & CFG_KEY_SPACES)
        RemoveBlanks(work);
    // Tested after blank removal, so on a key with both flags "? ?" also leaves the member
    // unchanged.
    if ((e->flags & CFG_KEY_QMARK) && IsAllQuestionMark(work))
        return 0;

    if (e->set == CFG_SET_T) {
        StoreText(e, static_cast<char *>(m), work);
    } else if (e->set == CFG_SET_T2) {
        // A one-character value brings its own terminator along as the second byte.
        std::memcpy(m, work, 2); // exactly two characters, no terminator
    } else {
        long v = ConvertNumber(e, work);
        // The replacement applies to the converted result, so with zeroGives at 5 both "0" and
        // "abc" store 5.
        if (v == 0 && e->zeroGives)
            v = e->zeroGives;
        StoreNumber(m, e->kind, v);
    }
    return 0;
}
