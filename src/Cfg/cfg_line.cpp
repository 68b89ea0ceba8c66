/*
 * Turns the per-channel line settings in CfgBuffer into run-time tables for FXO dialling, ringing,
 * channel-to-account mapping and PSTN-to-VoIP targets, and answers lookups on them. The Prase,
 * Update and Set routines fill the tables, so they have to run again after the record changes;
 * several other getters read the record directly. The tables are plain globals that start with
 * usable defaults, so a lookup before the first fill still gives a value. Per-channel texts such
 * as "ch1-2:800;ch3:500;" go through one entry scanner, and the text routines edit the record's
 * strings in place. The dialling getters limit the table values once more before they hand them
 * out.
 */
#include "Cfg/cfg_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "Global/build_profile.h"
#include "MS/tone_text/ms_tone_text.h"
#include "RTOS/midware/log/zv_log.h"

// Index 0..3 stands for channels 1..4 of the texts. The starting values here and in the next four
// tables equal the defaults that the matching parse routines fall back to.
uint16_t FxoDelayBeforeDial[4] = {800, 800, 800, 800};
uint16_t FxoDtmfDigitLen[4] = {10, 10, 10, 10};
int FxoDtmfDigitVol[4] = {-11, -11, -11, -11};
uint16_t FxoDtmfDialPause[4] = {10, 10, 10, 10};
uint16_t FxoStageMethod[4] = {1, 1, 1, 1};
// Both maps start as identity, each channel on its own account. The update routines overwrite only
// the channels they resolve, so the others keep their last value.
int FxsChn2Aid[8] = {0, 1, 2, 3, 4, 5, 6, 7};
int FxoChn2Aid[8] = {0, 1, 2, 3, 4, 5, 6, 7};
char Pstn2VoipUserId[4][64];
// Zero-based: "p1" in the text is stored as 0.
uint16_t Pstn2VoipProfile[4];
uint16_t Pstn2VoipSipPort[4] = {5060, 5060, 5060, 5060};
// Entry 0 is the default ring and entries 1..10 belong to CfgBuffer.RingTone[0..9]. Periods count
// in 10 ms units, so 200/400 is 2 s on and 4 s off.
RingCandenceStruct RingCfg[11] = {
    {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0},
    {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0},
    {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0}, {200, 400, 0, 0, 0, 0},
};
int16_t DTMF_GEN_Gain = 32;

namespace
{

constexpr RingCandenceStruct kDefaultRing = {200, 400, 0, 0, 0, 0};
constexpr uint16_t kSipPort = 5060;

// Gates the FXO text parsing and the FXO account map. A new device type with FXO ports has to be
// added here, or its settings stay at the defaults.
bool IsFxoDevice()
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return true;
    default:
        return false;
    }
}

// The types that use the parsed Pstn2Voip tables. The FXS/FXO adapters are left out because their
// getters take the record's texts directly.
bool IsRoutingGateway()
{
    return DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_8 ||
           DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_8;
}

bool IsFxsFxoAdapter()
{
    return DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_A || DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_B;
}

bool IsFxsFxoGateway()
{
    return DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_8;
}

// Only channels with an entry in Fxs_or_Fxo can be FXO ports.
bool IsFxoPort(uint16_t chn)
{
    return chn < 4 && Fxs_or_Fxo[chn] == 0;
}

int ChannelCount()
{
    // Capped at 8 because the channel maps have eight entries and the loops use this count as
    // their bound.
    return PhyChnNums < 8 ? PhyChnNums : 8;
}

// The four-entry tables serve channels 1..4 of the texts; wider gateways
// reuse them for their upper channels.
int Slot(uint16_t chn)
{
    // Channel index 5, for example, shares entry 1 with channel index 1.
    return chn % 4;
}

int ProfileOfChannel(uint16_t chn)
{
    // A channel beyond the table falls back to profile 0, which keeps the index valid.
    return chn < 8 ? Chn2Pid[chn] : 0;
}

// Decimal number like atoi, saturating instead of overflowing.
long ReadDecimal(const char *s, size_t maxChars = static_cast<size_t>(-1))
{
    size_t i = 0;
    while (i < maxChars && (s[i] == ' ' || s[i] == '\t'))
        i++;
    // Leading blanks and the sign use up maxChars too.
    bool neg = false;
    if (i < maxChars && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        i++;
    }
    long v = 0;
    // Once v reaches 100000000 further digits are read but dropped, so the result stays at nine
    // digits and fits a 32-bit long: "12345678901" gives 123456789.
    for (; i < maxChars && s[i] >= '0' && s[i] <= '9'; i++)
        if (v < 100000000)
            v = v * 10 + (s[i] - '0');
    return neg ? -v : v;
}

// Channel digit of a "chN" or "chN-M" entry as the distance from "0".
int ChannelDigit(char c)
{
    int n = c - '0';
    // Clamped to 1..4 so that the callers can index four-entry tables with the result minus 1;
    // "ch0" means channel 1 and "ch7" channel 4.
    return n < 1 ? 1 : (n > 4 ? 4 : n);
}

// One "chN:v;" or "chN-M:v;" entry found at `ch`. Gives the channel range,
// the value and where the search goes on. Returns 1 for an entry with a
// value, 0 for an entry to skip, -1 to stop the whole text.
int NextEntry(const char *ch, int &first, int &last, const char *&value, size_t &valueLen,
              const char *&resume, bool &range)
{
    // For an entry without a colon the search goes on just after its "ch", so the scan moves
    // forward even when nothing was read.
    resume = ch + 2;
    if (ch[2] == '\0')
        return -1;
    first = ChannelDigit(ch[2]);
    last = first;
    range = ch[3] == '-';
    if (range) {
        // Both characters must exist before value is set to ch + 6, or it would point past the end
        // of the text. In "ch1-3:12;" ch[4] is '3', ch[5] the colon and value starts at "12".
        if (ch[4] == '\0' || ch[5] == '\0')
            return -1;
        last = ChannelDigit(ch[4]);
        // A reversed range such as "ch4-2" is turned into 2..4, so callers can loop from first up
        // to last.
        if (last < first) {
            int t = first;
            first = last;
            last = t;
        }
        value = ch + 6;
    } else {
        const char *colon = std::strchr(ch + 3, ':');
        if (colon == nullptr)
            return 0;
        value = colon + 1;
    }
    // The value needs a closing semicolon; without one the scan stops here, but entries already
    // handed out stay applied.
    const char *semi = std::strchr(value, ';');
    if (semi == nullptr)
        return -1;
    resume = semi + 1;
    valueLen = size_t(semi - value);
    // An empty value as in "ch2:;" is skipped, and the scan resumes after its semicolon.
    return valueLen == 0 ? 0 : 1;
}

// Each channel entry of a per-channel text in its order: fn(first, last,
// value, length, range) for the ones with a value; a malformed one ends it.
template <class Fn> void ForEachEntry(const char *str, Fn fn)
{
    const char *p = str;
    while ((p = std::strstr(p, "ch")) != nullptr) {
        int first, last;
        const char *value = nullptr;
        size_t len = 0;
        const char *resume;
        bool range;
        int r = NextEntry(p, first, last, value, len, resume, range);
        if (r < 0)
            return;
        p = resume;
        if (r != 0)
            fn(first, last, value, len, range);
    }
}

void ParseFxoText(char *text, uint16_t *table, int def, int max, int min, int size)
{
    int values[4];
    // Parsed as int and then narrowed, which suits only settings whose default and range are not
    // negative. The volume, which runs from -31 to 0, goes straight into its own int table.
    CfgPraseFxoCfgStr(text, values, def, max, min, size);
    for (int i = 0; i < 4; i++)
        table[i] = uint16_t(values[i]);
}

// Hunting rule: a channel whose group leader leads itself takes the
// leader's account and profile; anything else is left as it was.
void ResolveHunting(int chn, int *map)
{
    // HuntingGroup holds 1-based channel numbers; 0 or the channel's own number means it uses its
    // own account.
    const int a = CfgBuffer.HuntingGroup[chn];
    if (a == 0 || a == chn + 1) {
        map[chn] = chn;
        return;
    }
    // The leader must name itself explicitly. With HuntingGroup[0] = 1 and HuntingGroup[2] = 1,
    // channel index 2 gets account 0 and the profile of channel index 0. Since such a leader's own
    // profile is not changed here, the order in which channels are resolved does not matter.
    if (a <= 8 && CfgBuffer.HuntingGroup[a - 1] == a) {
        map[chn] = a - 1;
        Chn2Pid[chn] = Chn2Pid[a - 1];
    }
}

// Stores one value in the table chosen by kind: 1 user id, 2 profile, 3 port. The slot is
// zero-based and must be 0..3.
void SetPstnValue(int slot, const char *value, size_t len, int kind)
{
    char text[64];
    CfgCopyText(text, sizeof text, value, len);
    switch (kind) {
    case 1:
        CfgCopyText(Pstn2VoipUserId[slot], sizeof Pstn2VoipUserId[slot], text, 63);
        break;
    case 2:
        // Text other than p1..p4 leaves the profile as it was, which is 0 after the reset in
        // CfgUpdatePstn2VoipInfo.
        if (text[0] == 'p' && text[1] >= '1' && text[1] <= '4')
            Pstn2VoipProfile[slot] = uint16_t(text[1] - '1');
        break;
    case 3: {
        uint16_t port = uint16_t(ReadDecimal(text));
        // A missing or non-numeric port reads as 0 and becomes 5060.
        Pstn2VoipSipPort[slot] = port ? port : kSipPort;
        break;
    }
    default:
        break;
    }
}

bool AllDigits(const char *s, size_t len)
{
    if (len == 0)
        return false;
    for (size_t i = 0; i < len; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// A cadence number: decimal from at most 7 characters, in 10 ms units.
uint16_t CadenceNumber(const char *s)
{
    return uint16_t(ReadDecimal(s, 7) / 10);
}

} // namespace

// Fills all four entries from a text that holds either one number for every channel or "chN"
// entries. The defaults go in first, so early returns, skipped entries and channels not named all
// end with a valid value. A later entry overrides an earlier one: "ch1-4:800;ch2:500;" gives 800,
// 500, 800, 800.
void CfgPraseFxoCfgStr(char *str, int *table, int def, int max, int min, int size)
{
    for (int i = 0; i < 4; i++)
        table[i] = def;
    if (!IsFxoDevice() || str == nullptr || size <= 0)
        return;
    if (size > 64)
        size = 64;
    // Terminates the caller's buffer in place before any string search, so size must not exceed
    // the real size of the array.
    str[size - 1] = '\0';
    if (str[0] == '\0')
        return;
    if (std::strstr(str, "ch") == nullptr) {
        long v = ReadDecimal(str);
        int value = v >= min && v <= max ? int(v) : def;
        for (int i = 0; i < 4; i++)
            table[i] = value;
        return;
    }
    ForEachEntry(str, [&](int first, int last, const char *value, size_t len, bool) {
        // A value of more than four characters counts as 0 before the range check; for the dial
        // delay, whose minimum is 100, that selects the default 800.
        long v = len > 4 ? 0 : ReadDecimal(value, len);
        int number = v >= min && v <= max ? int(v) : def;
        for (int c = first; c <= last; c++)
            table[c - 1] = number;
    });
}

void CfgPraseFxoDelayBeforeDial()
{
    ParseFxoText(CfgBuffer.FxoDelayBeforeDial, FxoDelayBeforeDial, 800, 1600, 100,
                 sizeof CfgBuffer.FxoDelayBeforeDial);
}

void CfgPraseFxoDtmfDigitLen()
{
    ParseFxoText(CfgBuffer.FxoDtmfDigitLen, FxoDtmfDigitLen, 10, 200, 6, sizeof CfgBuffer.FxoDtmfDigitLen);
}

void CfgPraseFxoDtmfDigitVol()
{
    CfgPraseFxoCfgStr(CfgBuffer.FxoDtmfDigitVol, FxoDtmfDigitVol, -11, 0, -31,
                      sizeof CfgBuffer.FxoDtmfDigitVol);
}

void CfgPraseFxoDtmfDialPause()
{
    ParseFxoText(CfgBuffer.FxoDtmfDialPause, FxoDtmfDialPause, 10, 200, 6, sizeof CfgBuffer.FxoDtmfDialPause);
}

void CfgPraseFxoStageMethod()
{
    ParseFxoText(CfgBuffer.FxoStageMethod, FxoStageMethod, 1, 2, 1, sizeof CfgBuffer.FxoStageMethod);
}

void CfgUpdateFxoChn2Aid()
{
    if (!IsFxoDevice())
        return;
    // On the adapters only channel index 1 is mapped, and always to account 1.
    if (IsFxsFxoAdapter()) {
        FxoChn2Aid[1] = 1;
        return;
    }
    const int n = ChannelCount();
    // On the mixed gateways the FXO ports are the upper half of the channels and belong to
    // profiles 2 and 3: with 8 channels, indexes 4..7. A pure FXO gateway uses all channels with
    // profiles 0 and 1.
    const int from = IsFxsFxoGateway() ? n / 2 : 0;
    const int firstProfile = IsFxsFxoGateway() ? 2 : 0;
    for (int pid = firstProfile; pid < firstProfile + 2; pid++) {
        if (CfgBuffer.AccountActive[pid] != 1)
            continue;
        for (int chn = from; chn < n; chn++) {
            // Tests the configured profile, not Chn2Pid, which ResolveHunting may rewrite during
            // this loop.
            if (CfgBuffer.UserProfileId[chn] != pid)
                continue;
            // With automatic idle port selection the hunting group is ignored and the channel
            // keeps its own account.
            if (CfgBuffer.AutoSelectIdlePort[pid] != 0)
                FxoChn2Aid[chn] = chn;
            else
                ResolveHunting(chn, FxoChn2Aid);
        }
    }
}

void CfgUpdateFxsChn2Aid()
{
    int n;
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
        FxsChn2Aid[0] = 0;
        // The value 2 in the second account's active setting puts the second port on the first
        // account.
        FxsChn2Aid[1] = CfgBuffer.AccountActive[1] == 2 ? 0 : 1;
        return;
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXS_GATEWAY_8:
        n = ChannelCount();
        break;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        // The lower half holds the FXS ports, the counterpart of the upper half handled in
        // CfgUpdateFxoChn2Aid.
        n = ChannelCount() / 2;
        break;
    default:
        return;
    }
    for (int chn = 0; chn < n; chn++)
        ResolveHunting(chn, FxsChn2Aid);
}

// Compacts the string in place; the write position never passes the read position, so no second
// buffer is needed. Tabs stay.
void DelSpace(char *str)
{
    if (str == nullptr)
        return;
    char *out = str;
    for (const char *in = str; *in; in++)
        if (*in != ' ')
            *out++ = *in;
    *out = '\0';
}

void CfgUpdatePstn2VoipInfo()
{
    // The reset comes before the device check, so other devices end up with defaults, and before
    // parsing, so channels missing from the new texts do not keep old targets.
    for (int i = 0; i < 4; i++) {
        std::memset(Pstn2VoipUserId[i], 0, sizeof Pstn2VoipUserId[i]);
        Pstn2VoipProfile[i] = 0;
        Pstn2VoipSipPort[i] = kSipPort;
    }
    if (!IsRoutingGateway())
        return;
    // Blanks go first because the parser compares values such as "p2" exactly and tests user ids
    // for digits only.
    DelSpace(CfgBuffer.Pstn2VoipUserId_1);
    DelSpace(CfgBuffer.Pstn2VoipSipSer_1);
    DelSpace(CfgBuffer.Pstn2VoipSipPort_1);
    CfgPrasePstn2VoipInfo(CfgBuffer.Pstn2VoipUserId_1, sizeof CfgBuffer.Pstn2VoipUserId_1, 1);
    CfgPrasePstn2VoipInfo(CfgBuffer.Pstn2VoipSipSer_1, sizeof CfgBuffer.Pstn2VoipSipSer_1, 2);
    CfgPrasePstn2VoipInfo(CfgBuffer.Pstn2VoipSipPort_1, sizeof CfgBuffer.Pstn2VoipSipPort_1, 3);
}

// Spreads one Pstn2Voip text over the four slots; kind has the same meaning as in SetPstnValue.
// Without "ch" the text up to the first semicolon applies to every slot, otherwise each entry sets
// its own channels.
void CfgPrasePstn2VoipInfo(char *str, int size, int kind)
{
    if (!IsRoutingGateway() || str == nullptr || size < 3)
        return;
    str[size - 1] = '\0';
    size_t len = std::strlen(str);
    if (len == 0)
        return;
    // The entry scanner ignores an entry without a closing semicolon, so one is appended to the
    // buffer when it and the terminator fit.
    if (str[len - 1] != ';' && len < size_t(size - 2)) {
        str[len] = ';';
        str[len + 1] = '\0';
    }

    if (std::strstr(str, "ch") == nullptr) {
        const char *semi = std::strchr(str, ';');
        size_t vlen = semi ? size_t(semi - str) : std::strlen(str);
        char value[64];
        CfgCopyText(value, sizeof value, str, vlen);
        if (kind == 2) {
            // "p1" counts by its first two characters, the others exactly.
            int pid = -1;
            if (std::strncmp(value, "p1", 2) == 0)
                pid = 0;
            else if (std::strcmp(value, "p2") == 0)
                pid = 1;
            else if (std::strcmp(value, "p3") == 0)
                pid = 2;
            else if (std::strcmp(value, "p4") == 0)
                pid = 3;
            if (pid >= 0)
                for (auto &p : Pstn2VoipProfile)
                    p = uint16_t(pid);
            return;
        }
        for (int i = 0; i < 4; i++)
            SetPstnValue(i, value, vlen, kind);
        return;
    }

    ForEachEntry(str, [&](int first, int last, const char *value, size_t vlen, bool range) {
        // Longer values would not fit the 64-byte user id entries, so the whole entry is passed
        // over.
        if (vlen >= 64)
            return;
        // The search runs to the end of the whole text and can hit a "++" of a later entry; such a
        // match lies beyond this value and is dropped.
        const char *plus = range ? std::strstr(value, "++") : nullptr;
        if (plus != nullptr && plus >= value + vlen)
            plus = nullptr;
        if (plus == nullptr) {
            for (int c = first; c <= last; c++)
                SetPstnValue(c - 1, value, vlen, kind);
            return;
        }
        // Numbered range: the value ends at "++".
        const size_t base = size_t(plus - value);
        // "ch1-4:100++;" gives users 100, 101, 102 and 103. ReadDecimal only tests for non-zero
        // here, as it keeps nine digits, while strtoul reads the longer number and stops at the
        // plus sign. Leading zeros are lost. A zero or non-numeric base goes to the last branch
        // and is repeated unchanged on each channel.
        if (kind == 1 && AllDigits(value, base) && ReadDecimal(value, base) != 0) {
            const unsigned long n = std::strtoul(value, nullptr, 10);
            for (int c = first; c <= last; c++) {
                char user[24];
                std::snprintf(user, sizeof user, "%lu", n + unsigned(c - first));
                CfgCopyText(Pstn2VoipUserId[c - 1], user);
            }
        } else if (kind == 3) {
            char text[64];
            CfgCopyText(text, sizeof text, value, base);
            uint16_t port = uint16_t(ReadDecimal(text));
            if (port == 0)
                port = kSipPort;
            // "ch1-3:5060++;" gives ports 5060, 5061 and 5062.
            for (int c = first; c <= last; c++)
                Pstn2VoipSipPort[c - 1] = uint16_t(port + (c - first));
        } else {
            for (int c = first; c <= last; c++)
                SetPstnValue(c - 1, value, base, kind);
        }
    });
}

// Reads "c=on/off-on/off-on/off;" in milliseconds into at most three steps. The output gets the
// default ring first and the parsed cadence only at the end, so a text without "c=" or a slash
// leaves the default. The result is 0 in either case and does not tell them apart.
int ParseRingCadence(const char *str, RingCandenceStruct *cadence)
{
    if (cadence == nullptr)
        return 0;
    *cadence = kDefaultRing;
    if (str == nullptr)
        return 0;
    const char *c = std::strstr(str, "c=");
    const char *slash = c ? std::strchr(c + 2, '/') : nullptr;
    if (slash == nullptr)
        return 0;
    RingCandenceStruct r = {};
    r.On_Period1 = CadenceNumber(c + 2);
    // A first on time of zero or under 10 ms becomes 1 s.
    if (r.On_Period1 == 0)
        r.On_Period1 = 100;

    // off up to "-" (the next step follows), else up to ";" and no further
    // steps; the third step ends the text.
    using R = RingCandenceStruct;
    uint16_t R::*const on[3] = {&R::On_Period1, &R::On_Period2, &R::On_Period3};
    uint16_t R::*const off[3] = {&R::Off_Period1, &R::Off_Period2, &R::Off_Period3};
    const char *p = slash + 1;
    // For "c=400/200-400/4000;" the first pass stores off 20 and, behind the dash, the second on
    // time 40; the second pass finds no dash and stores off 400. The on time is always one step
    // ahead of the off time, hence k + 1.
    for (int k = 0; k < 3; ++k) {
        const char *dash = k < 2 ? std::strchr(p, '-') : nullptr;
        if (dash == nullptr) {
            // An off time without its semicolon becomes 0, which makes CfgGetRingCadence disregard
            // that step.
            r.*off[k] = std::strchr(p, ';') ? CadenceNumber(p) : 0;
            break;
        }
        r.*off[k] = CadenceNumber(p);
        p = dash + 1;
        slash = std::strchr(p, '/');
        if (slash == nullptr)
            break;
        r.*on[k + 1] = CadenceNumber(p);
        p = slash + 1;
    }
    *cadence = r;
    return 0;
}

void CfgSetRingCadence()
{
    // Set before the parse, so the default stays when IsPhone is 1 or the tone text is rejected.
    RingCfg[0] = kDefaultRing;
    if (IsPhone != 1) {
        char text[256];
        CfgCopyText(text, CfgBuffer.DefaultRingCadence);
        Tone_Generator_Config_Data_Struct tone{};
        if (ParseCallTone(text, &tone) == 0) {
            RingCfg[0].On_Period1 = uint16_t(tone.On_Period1);
            RingCfg[0].Off_Period1 = uint16_t(tone.Off_Period1);
            RingCfg[0].On_Period2 = uint16_t(tone.On_Period2);
            RingCfg[0].Off_Period2 = uint16_t(tone.Off_Period2);
            RingCfg[0].On_Period3 = uint16_t(tone.On_Period3);
            RingCfg[0].Off_Period3 = uint16_t(tone.Off_Period3);
        }
    }
    for (int i = 1; i <= 10; i++) {
        char text[128];
        CfgCopyText(text, CfgBuffer.RingTone[i - 1]);
        if (text[0] != '\0')
            ParseRingCadence(text, &RingCfg[i]);
        else
            RingCfg[i] = kDefaultRing;
    }
}

// Gives the length of one ring phase in 10 ms units, the on part if on is 1 and the off part
// otherwise. The step may grow without limit, as it wraps around the cadence's usable steps.
int CfgGetRingCadence(unsigned id, unsigned step, unsigned on)
{
    const bool wantOn = on == 1;
    if (id > 10)
        return wantOn ? 200 : 400;
    const RingCandenceStruct &r = RingCfg[id];
    unsigned count = 2;
    // A step counts only when both its times are non-zero, and the third only if the second
    // counts. With two usable steps, step 3 gives 3 % 2 = 1, the second period.
    if (r.On_Period2 == 0 || r.Off_Period2 == 0)
        count = 1;
    else if (r.On_Period3 != 0 && r.Off_Period3 != 0)
        count = 3;
    switch (step % count) {
    case 1:
        return wantOn ? r.On_Period2 : r.Off_Period2;
    case 2:
        return wantOn ? r.On_Period3 : r.Off_Period3;
    default:
        if (r.On_Period1 != 0 && r.Off_Period1 != 0)
            return wantOn ? r.On_Period1 : r.Off_Period1;
        return wantOn ? 200 : 400;
    }
}

int CfgGetFxoDelayBeforeDial(uint16_t chn)
{
    int v = FxoDelayBeforeDial[Slot(chn)];
    // Out of range selects the default here, whereas the digit length, volume and pause below are
    // moved to the nearest limit.
    return v < 100 || v > 1600 ? 800 : v;
}

int CfgGetFxoDtmfDigitLen(uint16_t chn)
{
    int v = FxoDtmfDigitLen[Slot(chn)];
    return v <= 5 ? 6 : (v > 200 ? 200 : v);
}

int CfgGetFxoDtmfDigitVol(uint16_t chn)
{
    int v = FxoDtmfDigitVol[Slot(chn)];
    return v < -31 ? -31 : (v > 0 ? 0 : v);
}

int CfgGetFxoDtmfDialPause(uint16_t chn)
{
    int v = FxoDtmfDialPause[Slot(chn)];
    return v <= 5 ? 6 : (v > 200 ? 200 : v);
}

int CfgGetFxoStageMethod(uint16_t chn)
{
    int v = FxoStageMethod[Slot(chn)];
    return v == 1 || v == 2 ? v : 1;
}

void CfgSetFxoDtmfDigitVol(uint16_t chn)
{
    const int level = CfgGetFxoDtmfDigitVol(chn);
    // The volume range -31..0 dB maps to 12..43 and is then held to 15..38. The default -11 gives
    // 32, the initial gain; levels above -5 all give 38 and levels below -28 all give 15.
    int gain = level + 43;
    if (gain > 38)
        gain = 38;
    if (gain <= 14)
        gain = 15;
    // One gain serves all channels, so the last call wins, whichever channel it was for.
    DTMF_GEN_Gain = int16_t(gain);
    zv_printf("Set DTMF_GEN_Gain %d, %ddB\n", gain, level);
}

namespace
{

// A 0/1 flag of the channel's profile; 0 off an FXO port or beyond 0..3.
template <typename T> int ProfileFlag(uint16_t chn, const T (&flags)[4])
{
    if (!IsFxoPort(chn))
        return 0;
    int pid = ProfileOfChannel(chn);
    // The flag arrays have four entries while the channel table may name a higher profile.
    if (pid > 3)
        return 0;
    int v = flags[pid];
    return v == 0 || v == 1 ? v : 0;
}

} // namespace

int CfgGetFxoAutoSelectIdlePort(uint16_t chn)
{
    return ProfileFlag(chn, CfgBuffer.AutoSelectIdlePort);
}
int CfgGetFxoSend200OkUntilPOLI(uint16_t chn)
{
    return ProfileFlag(chn, CfgBuffer.FxoSend200OkUntilPOLI);
}
int CfgGetFxoAnswerAfter200OK(uint16_t chn)
{
    return ProfileFlag(chn, CfgBuffer.FxoAnswerAfter200OK);
}
int CfgGetFxoNeedDetectVoice(uint16_t chn)
{
    return ProfileFlag(chn, CfgBuffer.FxoNeedDetectVoice);
}

int CfgGetFxoVoiceDelaySecs(uint16_t chn)
{
    if (!IsFxoPort(chn))
        return 0;
    int pid = ProfileOfChannel(chn);
    return pid <= 3 ? CfgBuffer.FxoVoiceDelaySecs[pid] : 0;
}

int CfgGetFxoDisconnectByPOLIFlag(uint16_t chn)
{
    if (!IsFxoPort(chn))
        return 0;
    int v = CfgBuffer.FxoDisconnectByPOLI;
    return v == 0 || v == 1 ? v : 0;
}

int CfgGetLifeLineMode()
{
    return IsFxsFxoAdapter() || IsFxsFxoGateway() ? CfgBuffer.LifeLineMode : 0;
}

int CfgGetFXOCurrentDisconnect()
{
    return CfgBuffer.FXOCurrentDisconnect;
}

int CfgGetFXOCurrentDisThreshold()
{
    // Taken by reference: the limits are written back, so reading the threshold also corrects the
    // record.
    uint16_t &v = CfgBuffer.FXOCurrentDisThreshold;
    if (v < 100)
        v = 100;
    if (v > 800)
        v = 800;
    return v;
}

int CfgGetPulseCurrent()
{
    int v = CfgBuffer.PulseCurrent;
    // Outside 10..100 the result is 52, not the nearest limit.
    return v >= 10 && v <= 100 ? v : 52;
}

int CfgGetFxoRingCounts()
{
    return CfgBuffer.FxoRingCounts ? CfgBuffer.FxoRingCounts : 1;
}

int CfgGetFxoRingThruFXSFlag()
{
    if (DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXO_GATEWAY_8)
        return 0;
    int v = CfgBuffer.FxoRingThruFXSFlag;
    return v == 0 || v == 1 ? v : 0;
}

int CfgGetFxoRingThruDelay()
{
    int v = CfgBuffer.FxoRingThruDelay;
    return v >= 1 && v <= 10 ? v : 4;
}

int CfgGetFxoCidMinRxLevel(uint16_t chn)
{
    // The adapters use the level of profile 0 for either port. Only the lower bound of -50 is
    // enforced here.
    int pid = IsFxsFxoAdapter() ? 0 : ProfileOfChannel(chn);
    if (pid > 3)
        return -30;
    int v = CfgBuffer.FxoCidMinRxLevel[pid];
    return v < -50 ? -50 : v;
}

int CfgGetHuntingGroupMode()
{
    return CfgBuffer.HuntingGroupMode;
}
int CfgGetFxsChn2Aid(uint16_t chn)
{
    return chn < 8 ? FxsChn2Aid[chn] : 0;
}
int CfgGetFxoChn2Aid(uint16_t chn)
{
    return chn < 8 ? FxoChn2Aid[chn] : 0;
}
int CfgGetChn2Pid(uint16_t chn)
{
    return ProfileOfChannel(chn);
}

// Returns a pointer into the record or the table, not a copy, so a later update changes the text
// behind it. The result is null off an FXO port.
char *CfgGetPstn2VoipUserId(uint16_t chn)
{
    if (!IsFxoPort(chn))
        return nullptr;
    if (IsFxsFxoAdapter())
        return CfgBuffer.Pstn2VoipUserId_1;
    if (IsRoutingGateway())
        return Pstn2VoipUserId[Slot(chn)];
    return nullptr;
}

char *CfgGetPstn2VoipSipSer(uint16_t chn)
{
    if (!IsFxoPort(chn))
        return nullptr;
    if (IsFxsFxoAdapter())
        return CfgBuffer.Pstn2VoipSipSer_1;
    // The mask keeps the server index within 0..3.
    if (IsRoutingGateway())
        return CfgBuffer.SIPServer[Pstn2VoipProfile[Slot(chn)] & 3];
    return CfgBuffer.SIPServer[0];
}

unsigned CfgGetPstn2VoipSipPort(uint16_t chn)
{
    if (!IsFxoPort(chn))
        return kSipPort;
    if (IsFxsFxoAdapter()) {
        char text[64];
        CfgCopyText(text, CfgBuffer.Pstn2VoipSipPort_1);
        // The adapters do not use the parsed table, so the port is read from the record on each
        // call.
        uint16_t port = uint16_t(ReadDecimal(text));
        return port ? port : kSipPort;
    }
    if (IsRoutingGateway())
        return Pstn2VoipSipPort[Slot(chn)];
    return kSipPort;
}

void ShowFxsChn2Aid()
{
    zv_printf("FxsChn2Aid[] = \n");
    for (int i = 0; i < ChannelCount(); i++)
        zv_printf("%u\n", unsigned(FxsChn2Aid[i]));
}

void ShowFxoChn2Aid()
{
    zv_printf("FxoChn2Aid[] = \n");
    for (int i = 0; i < ChannelCount(); i++)
        zv_printf("%u\n", unsigned(FxoChn2Aid[i]));
}

void ShowPstn2VoipInfo()
{
    if (!IsRoutingGateway())
        return;
    // The profile is printed as in the configuration text, counted from 1.
    for (int i = 0; i < 4; i++)
        zv_printf("Chn %d, %s@p%d:%d\n", i, Pstn2VoipUserId[i], Pstn2VoipProfile[i] + 1, Pstn2VoipSipPort[i]);
}

void ShowFxoChannel(unsigned Chn)
{
    const uint16_t c = uint16_t(Chn);
    zv_printf("FXO Chn %d\n", int(Chn));
    zv_printf("DelayBeforeDial: %d ms\n", CfgGetFxoDelayBeforeDial(c));
    // The literal 0 after the number turns 10 ms units into milliseconds: 10 prints as "100 ms".
    // Values come through the getters, so the output shows the limited settings rather than the
    // raw table.
    zv_printf("DtmfDigitLen   : %d0 ms\n", CfgGetFxoDtmfDigitLen(c));
    zv_printf("DtmfDigitVol   : %d dB\n", CfgGetFxoDtmfDigitVol(c));
    zv_printf("DtmfDialPause  : %d0 ms\n", CfgGetFxoDtmfDialPause(c));
    zv_printf("StageMethod    : %d\n", CfgGetFxoStageMethod(c));
}
