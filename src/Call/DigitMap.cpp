// Digit map: parse a dial-plan text into alternatives, match keys against
// them and rewrite a completed number.
#include "Call/DigitMap.h"

#include <cstdio>
#include <cstring>

#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// Turns dial-plan texts into lists of alternatives, one list per slot, and advances the live
// alternatives one key at a time. DigitMapLibInit has to run first: it parses the stored settings
// through DigitMapChnAdd, with a default text as fallback. DigitmapProReq then offers a key to the
// alternatives in text order, and the first to complete has its rewrite applied to the caller's
// number. Progress is kept in the shared DeviceDigitmap, so DigitmapProStop must reset it before a
// new number is dialled.
DeviceDigitmapStore DeviceDigitmap;
DEV_DIGIT_MAP_OBJ *DeviceDigitmapPtr = &DeviceDigitmap.head;
char DefaultDialPlanStr[] = "{[x*]+}";

namespace
{

// States of one alternative and also results of DigitMatchPro, which adds 3 for a completion
// through an "L:" or "N:" alternative and -1 for a slot it cannot serve.
constexpr uint8_t kPartial = 0;
constexpr uint8_t kComplete = 1;
constexpr uint8_t kSecondTone = 4;
constexpr uint8_t kNoMatch = 254;
// NextMatchPos is 8 bits wide.
constexpr std::ptrdiff_t kMaxAlternative = 255;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool ValidChar(char c)
{
    static const char kValid[] = "0123456789x|#*-[]{}T.<>=+^L:,ND";
    // strchr also finds the terminating NUL of kValid, so NUL has to be ruled out first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr(kValid, c) != nullptr);
}

// "L:" and "N:" count only on the FXS ports of the combined FXS/FXO devices.
bool LineRouteIndex(int index)
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
        return index == 0;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return index >= 0 && index <= 1;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return index >= 0 && index <= 3;
    default:
        return false;
    }
}

// Keys a part f of a replace or delete element stands for: a set is one.
uint8_t KeysOf(const char *from, const char *to)
{
    // "[1-9]x" gives 2: the jump to "]" makes the whole set count once, as it stands for one
    // dialled key.
    int n = 0;
    for (const char *p = from; p < to; ++p) {
        if (*p == '[') {
            const char *close = static_cast<const char *>(std::memchr(p, ']', to - p));
            if (close != nullptr)
                p = close;
        }
        ++n;
    }
    return static_cast<uint8_t>(n);
}

const char *Find(const char *from, const char *to, char c)
{
    return static_cast<const char *>(std::memchr(from, c, to - from));
}

// Takes a prefix, replace or delete element at p; moves p to the pattern.
// False when the element is malformed.
bool LeadingElement(DIGIT_SUBSTR *s, char *&p, char *end)
{
    if (*p != '<')
        return true;
    // "<=r>" puts r in front of the number. r must have 1 to 19 characters to leave room for the
    // NUL in Add, and since no key stands for it, the whole element is taken off the pattern.
    if (p + 1 < end && p[1] == '=') {
        const char *close = Find(p + 2, end, '>');
        const std::ptrdiff_t n = close != nullptr ? close - (p + 2) : -1;
        if (n <= 0 || n >= static_cast<std::ptrdiff_t>(sizeof s->Add))
            return false;
        std::memcpy(s->Add, p + 2, static_cast<std::size_t>(n));
        s->Add[n] = '\0';
        s->IsAdd = 1;
        p = const_cast<char *>(close) + 1;
        return true;
    }
    const char *eq = Find(p + 1, end, '=');
    const char *close = eq != nullptr ? Find(eq + 1, end, '>') : nullptr;
    if (eq == nullptr || close == nullptr)
        return false;
    // The keys of f still have to be dialled and matched; their count tells Rewrite how many
    // leading characters of the number to drop.
    const uint8_t keys = KeysOf(p + 1, eq);
    if (close == eq + 1) {
        s->IsDel = 1;
        s->DelLen = keys;
    } else {
        const std::ptrdiff_t n = close - (eq + 1);
        if (n >= static_cast<std::ptrdiff_t>(sizeof s->Change))
            return false;
        std::memcpy(s->Change, eq + 1, static_cast<std::size_t>(n));
        s->Change[n] = '\0';
        s->IsChange = 1;
        s->ChangedLen = keys;
    }
    ++p; // f, "=", the replacement and ">" stay in the pattern
    return true;
}

// After an element matched at pattern index pos (already advanced).
uint8_t Check(DIGIT_SUBSTR *s, int &pos)
{
    // The comma is consumed together with the key before it, so the next key meets the element
    // behind it. With "9,x", key 9 returns kSecondTone and leaves pos at 2.
    const char *p = s->head + pos;
    if (p >= s->tail)
        return kComplete;
    if (*p == ',') {
        ++pos;
        return kSecondTone;
    }
    return kPartial;
}

// Steps over "=r>" (replace) or "=>" (delete) at pos; true when that ends
// the alternative.
bool StepOverRewrite(DIGIT_SUBSTR *s, int &pos)
{
    // For "<0=86>x" the pattern is "0=86>x". Key 0 moves pos to 1, the "=" there is recognised,
    // and pos jumps to 5, the "x". The flags are tested first, so "=" has this meaning only in an
    // alternative that began with a replace or delete element.
    const char *p = s->head + pos;
    if ((s->IsChange == 0 && s->IsDel == 0) || p >= s->tail || *p != '=')
        return false;
    const char *close = Find(p, s->tail, '>');
    if (close == nullptr)
        return false;
    pos = static_cast<int>(close + 1 - s->head);
    return s->head + pos >= s->tail;
}

bool SetMatches(const char *open, const char *close, char key)
{
    for (const char *c = open + 1; c < close; ++c) {
        if (*c == key)
            return true;
        if ((*c == 'x' || *c == 'X') && IsDigit(key))
            return true;
        // A "-" is a range only between two digits inside the set, with both ends included:
        // "[2-4]" accepts 3 because 2 <= 3 <= 4. The position tests keep c[-1] and c[1] within the
        // brackets.
        if (*c == '-' && c > open + 1 && c + 1 < close && IsDigit(c[-1]) && IsDigit(c[1]) && IsDigit(key) &&
            c[-1] <= key && key <= c[1])
            return true;
    }
    return false;
}

uint8_t SubStrMatch(DIGIT_SUBSTR *s, char key)
{
    int pos = s->NextMatchPos;
    // A "*" or "#" element does not step over a rewrite that follows it, so that is done here when
    // the next key arrives.
    if (StepOverRewrite(s, pos)) {
        s->NextMatchPos = static_cast<uint8_t>(pos);
        return kComplete;
    }
    const char *p = s->head + pos;
    if (p >= s->tail)
        return kNoMatch;
    uint8_t r = kNoMatch;
    bool keyElement = false;
    switch (*p) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        if (key == *p) {
            ++pos;
            keyElement = true;
        }
        break;
    case 'x':
    case 'X':
        if (IsDigit(key)) {
            ++pos;
            keyElement = true;
        }
        break;
    case '[': {
        // The whole set uses up one key, so pos moves behind the "]".
        const char *close = Find(p, s->tail, ']');
        if (close != nullptr && SetMatches(p, close, key)) {
            pos = static_cast<int>(close + 1 - s->head);
            keyElement = true;
        }
        break;
    }
    case '.':
    case '+':
        // pos stays put here, so this element repeats until the key 'T' completes it. In the
        // default "[x*]+", key 5 moves pos to 4, further digits, "*" and "#" stay partial, and 'T'
        // completes. An exclusion needs no end of number and completes on whichever key arrives
        // here.
        if (s->IsExclude != 0)
            r = kComplete;
        else if (IsDigit(key) || key == '*' || key == '#')
            r = kPartial;
        else if (key == 'T')
            r = kComplete;
        break;
    case '*':
    case '#':
        if (key == *p) {
            ++pos;
            r = s->head + pos >= s->tail ? kComplete : kPartial;
        }
        break;
    case 'T':
        r = key == 'T' ? kComplete : kPartial;
        break;
    default:
        break;
    }
    if (keyElement) {
        r = Check(s, pos);
        // A rewrite at the very end must complete on its last key: for "<9=>" nothing follows the
        // ">", so key 9 alone finishes the alternative.
        if (r == kPartial && StepOverRewrite(s, pos))
            r = kComplete;
    }
    s->NextMatchPos = static_cast<uint8_t>(pos);
    return r;
}

void Rewrite(const DIGIT_SUBSTR *s, char *number)
{
    char out[DIGITMAP_NUMBER_SIZE];
    // Bounds the text to 39 characters. The buffer must really hold DIGITMAP_NUMBER_SIZE bytes,
    // because the prefix and replace branches copy that many back; a longer result is cut by
    // snprintf.
    const std::size_t len = strnlen(number, DIGITMAP_NUMBER_SIZE - 1);
    number[len] = '\0';
    if (s->IsAdd != 0) {
        std::snprintf(out, sizeof out, "%s%s", s->Add, number);
        std::memcpy(number, out, sizeof out);
    } else if (s->IsChange != 0) {
        // With "<0=86>x" and the number "05", one character is cut and "86" put in front, giving
        // "865". Limiting the cut to len keeps number + cut inside the text.
        const std::size_t cut = s->ChangedLen < len ? s->ChangedLen : len;
        std::snprintf(out, sizeof out, "%s%s", s->Change, number + cut);
        std::memcpy(number, out, sizeof out);
    } else if (s->IsDel != 0) {
        const std::size_t cut = s->DelLen < len ? s->DelLen : len;
        // The ranges overlap, hence memmove; the extra byte carries the NUL along.
        std::memmove(number, number + cut, len - cut + 1);
    }
}

int DigitMatchPro(DeviceDigitmapStore *store, uint16_t index, uint8_t key, char *number)
{
    if (index >= store->head.DigitmapObjNums || index >= DIGITMAP_MAX_OBJ)
        return -1;
    CHN_DIGIT_MAP_OBJ &obj = store->obj[index];
    if (obj.MaxSubObjNums <= 0)
        return -1;
    const bool registered = gCallPeers.GetAccountRegStatus(index) != 0;
    int result = kNoMatch;
    for (int i = 0; i < obj.MaxSubObjNums && i < DIGITMAP_MAX_SUB; ++i) {
        DIGIT_SUBSTR *s = &obj.SubStrObj[i];
        // A failed alternative stays out until DigitmapProStop clears its flag. "N:" alternatives
        // take part only while the account is not registered.
        if (s->MatchFlag == kNoMatch || (s->IsUnRegOut != 0 && registered))
            continue;
        s->MatchFlag = SubStrMatch(s, static_cast<char>(key));
        if (s->MatchFlag == kSecondTone)
            return kSecondTone;
        // One live alternative is enough to ask for more keys, but the scan goes on, since a later
        // one may complete on this same key.
        if (s->MatchFlag == kPartial) {
            result = kPartial;
            continue;
        }
        if (s->MatchFlag != kComplete)
            continue;
        // A completed exclusion rejects the number at once and leaves its text as it is;
        // alternatives placed before it in the text have had their chance first.
        if (s->IsExclude != 0)
            return kNoMatch;
        Rewrite(s, number);
        return s->IsLifeOut != 0 || s->IsUnRegOut != 0 ? 3 : 1;
    }
    return result;
}

} // namespace

int DigitmapCheckStrValidity(const char *digistr)
{
    if (digistr == nullptr)
        return -1;
    const std::size_t n = std::strlen(digistr);
    if (n == 0 || digistr[0] != '{' || digistr[n - 1] != '}')
        return -1;
    for (std::size_t i = 0; i < n; ++i)
        if (!ValidChar(digistr[i]))
            return -1;
    return 0;
}

// The parsed alternatives point into ObjStr instead of copying it, so the text must outlive the
// object and stay unchanged while the object is in use.
int DigitmapChnObjInit(CHN_DIGIT_MAP_OBJ *ChnObjPtr, char *ObjStr, int Chn)
{
    if (ChnObjPtr == nullptr || ObjStr == nullptr || DigitmapCheckStrValidity(ObjStr) != 0)
        return -1;
    // Built aside and copied only on success, so a malformed text leaves the previous object
    // intact. The zeroed fields also mean matching starts from the first element.
    CHN_DIGIT_MAP_OBJ obj{};
    char *p = ObjStr + 1;
    for (int i = 0; i < DIGITMAP_MAX_SUB; ++i) {
        char *bar = std::strchr(p, '|');
        char *brace = std::strchr(p, '}');
        // An alternative ends at the nearer of "|" and "}". An empty one, as in "{1||2}" or "{}",
        // rejects the whole text.
        char *end = bar != nullptr && (brace == nullptr || bar < brace) ? bar : brace;
        if (end == nullptr || end == p)
            return -1;
        DIGIT_SUBSTR *s = &obj.SubStrObj[i];
        char *q = p;
        // An exclusion takes no rewrite element. Where LineRouteIndex refuses the port, "L:" or
        // "N:" stays in the pattern, and as SubStrMatch knows no such element, that alternative
        // fails on its first key.
        if (*q == '^') {
            s->IsExclude = 1;
            ++q;
        } else if (end - q >= 2 && (q[0] == 'L' || q[0] == 'N') && q[1] == ':' && LineRouteIndex(Chn)) {
            (q[0] == 'L' ? s->IsLifeOut : s->IsUnRegOut) = 1;
            q += 2;
            if (!LeadingElement(s, q, end))
                return -1;
        } else if (!LeadingElement(s, q, end)) {
            return -1;
        }
        // Measured after the leading parts are taken off, because NextMatchPos counts from head
        // and can reach the full pattern length.
        if (end - q > kMaxAlternative)
            return -1;
        s->head = q;
        s->tail = end;
        obj.MaxSubObjNums = i + 1;
        if (*end == '}')
            break;
        p = end + 1;
    }
    *ChnObjPtr = obj;
    return 0;
}

int DigitmapChnObjConstruct(int Chn, char *DigitmapStr, char *DefaultStr)
{
    if (DigitmapStr == nullptr || DefaultStr == nullptr || Chn < 0 || Chn >= DIGITMAP_MAX_OBJ)
        return -1;
    zv_printf("Chn %d digitmap: %s\n", Chn, DigitmapStr);
    if (DigitmapChnObjInit(&DeviceDigitmap.obj[Chn], DigitmapStr, Chn) == 0)
        return 0;
    // The slot stays usable with the default plan, yet the result is still -1 so that callers
    // learn their text was refused.
    DigitmapChnObjInit(&DeviceDigitmap.obj[Chn], DefaultStr, Chn);
    zv_printf("Chn %d use default digitmap: %s\n", Chn, DefaultStr);
    return -1;
}

int DigitMapChnAdd(int Chn, char *DigitmapStr)
{
    if (Chn < 0 || Chn >= DeviceDigitmap.head.DigitmapObjNums)
        return -1;
    return DigitmapChnObjConstruct(Chn, DigitmapStr, DeviceDigitmap.head.DefaultDigitmapStr);
}

int DigitMapLibInit(uint16_t ChnNums)
{
    DeviceDigitmap.head.DefaultDigitmapStr = DefaultDialPlanStr;
    // Must be set before the loop, as DigitMapChnAdd checks the slot number against it.
    DeviceDigitmap.head.DigitmapObjNums = ChnNums < DIGITMAP_MAX_OBJ ? ChnNums : DIGITMAP_MAX_OBJ;
    int result = 0;
    for (int i = 0; i < DeviceDigitmap.head.DigitmapObjNums; ++i) {
        char *setting = CfgGetDigitmapStr(static_cast<unsigned>(i));
        if (setting == nullptr) {
            result = -1;
            continue;
        }
        char work[260];
        // Spaces are dropped because DigitmapCheckStrValidity rejects them. The result is never
        // longer than the setting, so it fits back in place, and it has to go there: the slot will
        // point into that text, not into work.
        std::size_t n = 0;
        for (const char *c = setting; *c != '\0' && n < sizeof work - 1; ++c)
            if (*c != ' ')
                work[n++] = *c;
        work[n] = '\0';
        std::memcpy(setting, work, n + 1);
        if (DigitMapChnAdd(i, setting) != 0)
            result = -1;
    }
    return result;
}

int DigitmapProReq(uint16_t Chn, uint8_t digit, char *RetDTMFPtr)
{
    if (RetDTMFPtr == nullptr)
        return -1;
    return DigitMatchPro(&DeviceDigitmap, Chn, digit, RetDTMFPtr);
}

int DigitmapProStop(uint16_t Chn)
{
    if (Chn >= DeviceDigitmap.head.DigitmapObjNums || Chn >= DIGITMAP_MAX_OBJ)
        return -1;
    // Rewinds all alternatives, failed ones included, and leaves the parsed patterns alone, so the
    // next number needs no new parse.
    for (DIGIT_SUBSTR &s : DeviceDigitmap.obj[Chn].SubStrObj) {
        s.MatchFlag = 0;
        s.NextMatchPos = 0;
    }
    return 0;
}
