// Page template keys that show the device's state, texts other parts leave
// for the pages, and the conditional blocks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Cfg/AspShow.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "Global/text/html.h"
#include "RTOS/oss/oss_timer.h"

// AspFindStatusKey turns a key number into a handler from AspStatusKeys, and the handler appends
// its text to dst and returns the number of bytes added. A handler serves several keys and tells
// them apart by number, and in several handlers the default branch serves a real key, so a new row
// needs its own case. Values come from the configuration record, from these globals and from
// gAspStatusHooks, whose slots may be null and are tested before each call. Rendering also changes
// state: some keys free the contacts preview, clear an upload error, set forward bits or reset the
// photo list.
char UrLBuffer[64];
char *CsvBufPtr;
int CsvBufLen;
char NATTypeStr[64];
AspStatusHooks gAspStatusHooks;
HOOK_TABLE_REPORT(gAspStatusHooks);

int GetCurAdminUser()
{
    return 1;
}

namespace
{

// The two markers put a page section inside an HTML comment. A block key prints its marker when
// its condition holds, so a true condition hides the section and a false one leaves it visible.
const char kOpen[] = "<!--";
const char kClose[] = "-->";

// Appends s as it stands, markup included. s must be non-null and terminated, since strlen sets
// the count. Setting texts go through PutEscaped instead.
size_t Put(std::string &dst, const char *s)
{
    size_t n = std::strlen(s);
    dst.append(s, n);
    return n;
}

// max bounds the read, so a field that fills its array without a terminator is not read past its
// end. Null prints nothing.
size_t PutEscaped(std::string &dst, const char *s, size_t max)
{
    return s ? HtmlAppendEscaped(dst, s, strnlen(s, max)) : 0;
}

size_t PutNum(std::string &dst, unsigned long v)
{
    // 24 bytes hold the 20 digits of the largest 64-bit value and the terminator, so n is the full
    // length.
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lu", v);
    dst.append(buf, n);
    return n;
}

// Status words in English, Spanish (null: none) and Russian.
enum Word {
    W_UP,
    W_DOWN,
    W_DISABLED,
    W_UNKNOWN,
    W_REGISTERED,
    W_UNREGISTERED,
    W_ON_HOOK,
    W_OFF_HOOK,
    W_NOT_CONNECTED,
    W_YES,
    W_NO
};
// PutWord indexes the rows directly with Word, so both lists must keep the same order, and a new
// word needs its row at the same position.
const char *const kWords[][3] = {
    {"Up", "Arriba", "есть"},
    {"Down", "Abajo", "нет"},
    {"Disabled", "Deshabilitado", "выключен"},
    {"Unknown", "Desconocido", "неизвестно"},
    {"Registered", "Registrado", "зарегистрирован"},
    {"Unregistered", "No Registrado", "не зарегистрирован"},
    {"On Hook", nullptr, "свободна"},
    {"Off Hook", nullptr, "занята"},
    {"Not Connected", nullptr, "не подключен"},
    {"Yes", nullptr, "да"},
    {"No", nullptr, "нет"},
};

size_t PutWord(std::string &dst, Word w)
{
    const char *const *row = kWords[w];
    // Words without a Spanish form fall through to the company test.
    if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C && row[1] != nullptr)
        return Put(dst, row[1]);
    // The device type was tested first, so there a word with a Spanish form prints in Spanish
    // whatever the company text is. W_YES has no such form, and on the same device it prints in
    // Russian or English.
    if (std::strcmp(CompanyStr, "BRUNOVEX") == 0)
        return Put(dst, row[2]);
    return Put(dst, row[0]);
}

bool InSet(std::initializer_list<uint16_t> set)
{
    return std::find(set.begin(), set.end(), DeviceType) != set.end();
}

bool SetA()
{
    return InSet({DEVICE_TYPE_PHONE_3LINE_C, DEVICE_TYPE_PHONE_3LINE_D, DEVICE_TYPE_PHONE_4LINE_C,
                  DEVICE_TYPE_PHONE_4LINE_D});
}
bool SetB()
{
    return InSet({DEVICE_TYPE_PHONE_2LINE_A, DEVICE_TYPE_PHONE_2LINE_B, DEVICE_TYPE_PHONE_3LINE_A,
                  DEVICE_TYPE_PHONE_4LINE_A, DEVICE_TYPE_PHONE_3LINE_B, DEVICE_TYPE_PHONE_4LINE_B});
}
// Both types are also in SetB, so keys 8697 and 8698 print only on devices where 8676 and 8677
// print nothing.
bool SetC()
{
    return InSet({DEVICE_TYPE_PHONE_2LINE_A, DEVICE_TYPE_PHONE_2LINE_B});
}
bool SetD()
{
    return InSet({DEVICE_TYPE_PHONE_3LINE_C, DEVICE_TYPE_PHONE_3LINE_D, DEVICE_TYPE_PHONE_3LINE_A,
                  DEVICE_TYPE_PHONE_3LINE_B});
}
bool SetE()
{
    return InSet({DEVICE_TYPE_PHONE_4LINE_C, DEVICE_TYPE_PHONE_4LINE_D, DEVICE_TYPE_PHONE_4LINE_A,
                  DEVICE_TYPE_PHONE_4LINE_B});
}

// Whether a block key's condition holds; the open keys are the even ones of
// each pair, listed with their close keys.
bool BlockHolds(uint16_t key)
{
    // The two keys of a pair share one condition, so both markers appear or neither does; an
    // opening marker alone would hide what follows it on the page. With HwSubType 3, keys 9171 and
    // 9172 print nothing and their section shows. With HwSubType 2 both print and it is hidden.
    switch (key) {
    case 9169:
    case 9170:
        return GetCurAdminUser() == 1;
    case 9171:
    case 9172:
        return HwSubType != 3;
    case 9173:
    case 9174:
        return HwSubType != 4;
    case 9175:
    case 9176:
        return HwSubType != 2;
    case 8674:
    case 8675:
    case 2533:
    case 2534:
        return !SetA();
    case 8676:
    case 8677:
        return !SetB();
    case 2527:
    case 8697:
    case 8698:
        return SetC();
    case 2529:
    case 2541:
    case 2542:
    case 8597:
    case 8598:
        return SetD();
    case 2530:
        return !SetE();
    case 8710:
    case 8711:
        return CfgGetVPNEnable() == 0;
    default:
        return false;
    }
}

// Chooses which marker prints, not whether one does. A key that is not listed here gets the
// closing marker, so a new opening key must be added here as well as in BlockHolds.
bool IsOpenKey(uint16_t key)
{
    switch (key) {
    case 9169:
    case 9171:
    case 9173:
    case 9175:
    case 8674:
    case 2533:
    case 8676:
    case 2527:
    case 8697:
    case 2529:
    case 2541:
    case 8597:
    case 8710:
        return true;
    default:
        return false;
    }
}

size_t Block(std::string &dst, uint16_t key, uint8_t)
{
    if (!BlockHolds(key))
        return 0;
    return Put(dst, IsOpenKey(key) ? kOpen : kClose);
}

size_t Identity(std::string &dst, uint16_t key, uint8_t)
{
    switch (key) {
    case 9166:
        return PutEscaped(dst, CompanyStr, sizeof CompanyStr);
    case 9165:
        return PutEscaped(dst, TitleStr, sizeof TitleStr);
    case 9167:
        return PutEscaped(dst, CopyrightStr, sizeof CopyrightStr - 1);
    default: // 89: the model text; its tag part is configured
        // The two parts are joined without a separator, and the count returned is the sum of both.
        return PutEscaped(dst, DeviceTypeStr, sizeof DeviceTypeStr) +
               PutEscaped(dst, OEMTypeStr, sizeof OEMTypeStr);
    }
}

size_t Versions(std::string &dst, uint16_t key, uint8_t)
{
    char text[384] = {};
    // 8608 asks for image 0 and 8609 for image 1, each printed alone. The remaining key, 68,
    // builds the combined text below.
    if (key == 8608 || key == 8609) {
        GetImageVerShowStr(text, key - 8608, sizeof text);
        return Put(dst, text);
    }
    GetVerShowStr(text, 0, sizeof text);
    // The strncat bound is the room left, less one for the terminator it adds: with 100 characters
    // in text it is 384 - 100 - 1 = 283.
    std::strncat(text, "<br>", sizeof text - std::strlen(text) - 1);
    GetVerShowStr(text, 1, sizeof text);
    std::strncat(text, "<br>", sizeof text - std::strlen(text) - 1);
    if (gAspStatusHooks.GetDspVerShowStr)
        gAspStatusHooks.GetDspVerShowStr(text, sizeof text);
    // Put measures with strlen, so the last byte is forced to zero after the hook has written into
    // text.
    text[sizeof text - 1] = '\0';
    return Put(dst, text);
}

size_t Network(std::string &dst, uint16_t key, uint8_t)
{
    switch (key) {
    case 67: {
        char mac[32] = {};
        // Only a result of 0 lets the address through; any other result, or an unset slot, prints
        // nothing.
        if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(mac) != 0)
            return 0;
        return PutEscaped(dst, mac, sizeof mac - 1);
    }
    case 121:
        // 16 bytes cover the longest dotted address, 15 characters, with its terminator.
        return PutEscaped(dst, CfgGetWanIPStr(), 16);
    case 8602:
        return PutEscaped(dst, TervaloCfg.BasicIPMask, sizeof TervaloCfg.BasicIPMask);
    case 8603:
        return PutEscaped(dst, TervaloCfg.DefaultNextHop, sizeof TervaloCfg.DefaultNextHop);
    case 8604:
        return PutEscaped(dst, TervaloCfg.DNSAddr1, sizeof TervaloCfg.DNSAddr1);
    case 8605:
        return PutEscaped(dst, TervaloCfg.DNSAddr2, sizeof TervaloCfg.DNSAddr2);
    case 211:
        // The PPP state is asked for only when the DHCP flag is 2; other modes print the word for
        // disabled. Without a GetPPPStatus slot the link counts as down.
        if (CfgGetDHCPFlag() != 2)
            return PutWord(dst, W_DISABLED);
        return PutWord(dst, gAspStatusHooks.GetPPPStatus && gAspStatusHooks.GetPPPStatus() ? W_UP : W_DOWN);
    case 80:
        if (NATTypeStr[0] == '\0')
            return PutWord(dst, W_UNKNOWN);
        return PutEscaped(dst, NATTypeStr, 63);
    case 8709: {
        if (CfgGetVPNEnable() != 1 || gCfgNetworkHooks.get_vpn_addr == nullptr)
            return 0;
        return PutEscaped(dst, gCfgNetworkHooks.get_vpn_addr(), 63);
    }
    case 8708:
        // Written raw because the browser has to run it; escaping would show the script as text.
        return CfgGetVPNEnable() == 1 ? Put(dst, "<script>document.write(jscs.vpn_address);</script>") : 0;
    case 199: {
        char text[64];
        OSS_GetSysUpTimeStr(text, sizeof text);
        return Put(dst, text);
    }
    case 1190:
        // Four keys split one counter of seconds. 93784 gives 1 day, then 7384 / 3600 = 2 hours,
        // 184 / 60 = 3 minutes and 4 seconds. Each key reads Elapse1s anew, so the parts may come
        // from different seconds.
        return PutNum(dst, Elapse1s / 86400);
    case 1191:
        return PutNum(dst, Elapse1s % 86400 / 3600);
    case 1192:
        return PutNum(dst, Elapse1s % 3600 / 60);
    case 1193:
        return PutNum(dst, Elapse1s % 60);
    case 200: {
        char text[24];
        int kb = gAspStatusHooks.free_mem ? gAspStatusHooks.free_mem() : 0;
        // An int takes at most 11 characters, so the text with its unit fits and n is its true
        // length.
        int n = std::snprintf(text, sizeof text, "%d KB", kb);
        dst.append(text, n);
        return n;
    }
    default: // 210
        return Put(dst, "Yes");
    }
}

// 2800 + 10 n + k: line or account n, state k.
size_t LineAccount(std::string &dst, uint16_t key, uint8_t)
{
    // Key 2834 gives n = 3 and k = 4, the busy forward number of account 3. The table registers n
    // from 0 to 7 and k from 0 to 5.
    int n = (key - 2800) / 10, k = (key - 2800) % 10;
    switch (k) {
    case 0: {
        if (n > 3) // the channel tables hold 4 channels
            return 0;
        uint16_t st = gAspStatusHooks.WebGetHookStatus ? gAspStatusHooks.WebGetHookStatus(n) : 0;
        return PutWord(dst, st == 1 ? W_OFF_HOOK : st == 2 ? W_NOT_CONNECTED : W_ON_HOOK);
    }
    case 1: {
        int reg = gAspStatusHooks.GetAccountRegStatus ? gAspStatusHooks.GetAccountRegStatus(n) : 0;
        return PutWord(dst, reg ? W_REGISTERED : W_UNREGISTERED);
    }
    case 2: {
        int dnd = gAspStatusHooks.GetDNDStatus ? gAspStatusHooks.GetDNDStatus(n) : 0;
        return PutWord(dst, dnd ? W_YES : W_NO);
    }
    default: {
        static const int types[] = {1, 2, 4};
        // k is 3, 4 or 5 here because the table lists no higher state, which keeps the index
        // within 0 to 2. A table row for state 6 would read past types unless it got its own case.
        int type = types[k - 3];
        char number[40] = {};
        if (gAspStatusHooks.GetForwardInfo == nullptr)
            return 0;
        gAspStatusHooks.GetForwardInfo(n, number, type);
        number[sizeof number - 1] = '\0';
        if (number[0] == '\0')
            return 0;
        // Showing a number also sets its type bit in the account's forward flags. Bits are only
        // added here: an empty number returns earlier and leaves them as they were.
        AccountInfo[n].CallForwardType |= type;
        return PutEscaped(dst, number, sizeof number - 1);
    }
    }
}

size_t RuntimeForward(std::string &dst, uint16_t key, uint8_t)
{
    // Keys 30000 to 30003 read account 0 and 30010 to 30013 account 1. The last digit picks the
    // field, so 30012 prints DELAY_CF_Number of account 1.
    const AccountInfoStruct &a = AccountInfo[key >= 30010 ? 1 : 0];
    switch (key % 10) {
    case 0:
        return PutEscaped(dst, a.ALL_CF_Number, 39);
    case 1:
        return PutEscaped(dst, a.BUSY_CF_Number, 39);
    case 2:
        return PutEscaped(dst, a.DELAY_CF_Number, 39);
    default:
        return PutNum(dst, a.DELAY_CF_Rings);
    }
}

size_t PageTexts(std::string &dst, uint16_t key, uint8_t sNo)
{
    switch (key) {
    case 9160: {
        // HTML by design; its writer escapes the certificate fields.
        char *info = gAspStatusHooks.SipCAfileInfo ? gAspStatusHooks.SipCAfileInfo() : nullptr;
        if (info == nullptr)
            return 0;
        // The text is copied out before the clearing below. The hook must hand over a full
        // 512-byte writable buffer, as the whole of it may be zeroed.
        size_t n = strnlen(info, 511);
        dst.append(info, n);
        if (!(gAspStatusHooks.SipCAfileCheckOk && gAspStatusHooks.SipCAfileCheckOk() == 1))
            std::memset(info, 0, 512); // an upload error is shown once
        return n;
    }
    case 43415:
        return PutEscaped(dst, UrLBuffer, sizeof UrLBuffer - 1);
    case 60001: {
        if (CsvBufPtr == nullptr)
            return 0;
        // The length test keeps a negative CsvBufLen from turning into a huge size_t bound for
        // strnlen.
        size_t n = HtmlAppendEscaped(dst, CsvBufPtr, CsvBufLen > 0 ? strnlen(CsvBufPtr, CsvBufLen) : 0);
        // Rendering consumes the preview: it is freed here and the pointer cleared, so the next
        // render prints nothing and does not free it twice.
        std::free(CsvBufPtr);
        CsvBufPtr = nullptr;
        CsvBufLen = 0;
        return n;
    }
    default: { // 58100
        // Prints only for the choice that equals the stored account: selector "2" is marked when
        // aid is 2. A selector without a digit gives -1 and prints nothing.
        int d = AspSelectorDigit(sNo);
        return d >= 0 && d <= 3 && StSmsSendMessage.aid == d ? Put(dst, "selected") : 0;
    }
    }
}

size_t ScreenHooks(std::string &dst, uint16_t key, uint8_t)
{
    const AspStatusHooks &h = gAspStatusHooks;
    switch (key) {
    case 2525:
    case 2526: {
        int n = h.GetWebLanguageNum ? h.GetWebLanguageNum() : 0;
        // With no languages 2526 stops here, while 2525 goes on with one block of 128 bytes.
        if (n < 0 || (key == 2526 && n == 0))
            return 0;
        // Key 2525 gets 128 bytes per language and one block more, so 3 languages give 512 bytes;
        // 2526 gets a single block. The fill function is told n but not the size, so this sum must
        // match what it writes.
        std::vector<char> buf(key == 2525 ? static_cast<size_t>(n + 1) * 128 : 128);
        int (*fill)(char *, int) = key == 2525 ? h.SetWebLanguageShow : h.WebLanguageScript;
        if (fill == nullptr || fill(buf.data(), n) <= 0)
            return 0;
        buf.back() = '\0';
        return Put(dst, buf.data());
    }
    case 8764:
    case 8765: {
        int n = h.GetScreenSaveNum ? h.GetScreenSaveNum() : 0;
        // A count of zero has to stop here: the buffer would be empty, and buf.back() below needs
        // at least one byte.
        if (n <= 0 || h.SetOnePhotoScreenSave == nullptr)
            return 0;
        std::vector<char> buf(static_cast<size_t>(n) * 128);
        if (h.SetOnePhotoScreenSave(buf.data(), n, key == 8765) <= 0)
            return 0;
        buf.back() = '\0';
        return Put(dst, buf.data());
    }
    default: // 8763: the photo list is rewritten in memory and prints nothing
        // An empty list is left alone. Any other is reset to three fixed names before the hook
        // receives it, so its earlier entries are dropped on every render.
        if (CfgBuffer.ScreenPhoto[0] == '\0')
            return 0;
        CfgCopyText(CfgBuffer.ScreenPhoto, "screensaver1+screensaver2+screensaver3");
        if (h.AddScreenPhoto)
            h.AddScreenPhoto(CfgBuffer.ScreenPhoto);
        return 0;
    }
}

} // namespace

// Rows must stay sorted by key, because AspFindStatusKey searches by halving and a misplaced row
// can hide itself or others. Each ASP_LINE(n) expands to six rows, 2870 to 2875 for n = 7, so the
// whole group fits between 2542 and 8597.
const AspStatusKey AspStatusKeys[] = {
    {67, Network},
    {68, Versions},
    {80, Network},
    {89, Identity},
    {121, Network},
    {199, Network},
    {200, Network},
    {210, Network},
    {211, Network},
    {1190, Network},
    {1191, Network},
    {1192, Network},
    {1193, Network},
    {2525, ScreenHooks},
    {2526, ScreenHooks},
    {2527, Block},
    {2529, Block},
    {2530, Block},
    {2533, Block},
    {2534, Block},
    {2541, Block},
    {2542, Block},
#define ASP_LINE(n)                                                                                          \
    {2800 + 10 * (n), LineAccount}, {2801 + 10 * (n), LineAccount}, {2802 + 10 * (n), LineAccount},          \
        {2803 + 10 * (n), LineAccount}, {2804 + 10 * (n), LineAccount},                                      \
    {                                                                                                        \
        2805 + 10 * (n), LineAccount                                                                         \
    }
    ASP_LINE(0),
    ASP_LINE(1),
    ASP_LINE(2),
    ASP_LINE(3),
    ASP_LINE(4),
    ASP_LINE(5),
    ASP_LINE(6),
    ASP_LINE(7),
#undef ASP_LINE
    {8597, Block},
    {8598, Block},
    {8602, Network},
    {8603, Network},
    {8604, Network},
    {8605, Network},
    {8608, Versions},
    {8609, Versions},
    {8674, Block},
    {8675, Block},
    {8676, Block},
    {8677, Block},
    {8697, Block},
    {8698, Block},
    {8708, Network},
    {8709, Network},
    {8710, Block},
    {8711, Block},
    {8763, ScreenHooks},
    {8764, ScreenHooks},
    {8765, ScreenHooks},
    {9160, PageTexts},
    {9165, Identity},
    {9166, Identity},
    {9167, Identity},
    {9169, Block},
    {9170, Block},
    {9171, Block},
    {9172, Block},
    {9173, Block},
    {9174, Block},
    {9175, Block},
    {9176, Block},
    {30000, RuntimeForward},
    {30001, RuntimeForward},
    {30002, RuntimeForward},
    {30003, RuntimeForward},
    {30010, RuntimeForward},
    {30011, RuntimeForward},
    {30012, RuntimeForward},
    {30013, RuntimeForward},
    {43415, PageTexts},
    {58100, PageTexts},
    {60001, PageTexts},
};
const size_t AspStatusKeyCount = sizeof(AspStatusKeys) / sizeof(AspStatusKeys[0]);

const AspStatusKey *AspFindStatusKey(uint16_t key)
{
    const AspStatusKey *end = AspStatusKeys + AspStatusKeyCount;
    // lower_bound gives the first row that is not below key, which may be a different one: 69
    // lands on row 80. The equality test below turns that into null.
    const AspStatusKey *e = std::lower_bound(AspStatusKeys, end, key,
                                             [](const AspStatusKey &a, uint16_t k) { return a.key < k; });
    return e != end && e->key == key ? e : nullptr;
}
