#include "MS/tone_text/ms_tone_text.h"

#include <string_view>

namespace
{

constexpr size_t kNumberChars = 5; // every number is read from at most 5 characters
constexpr uint16_t kDefaultGain = 130;

// Decimal number from the start of `s` (at most kNumberChars characters),
// stopping at the first character that is not a digit.
int ReadNumber(std::string_view s)
{
    s = s.substr(0, kNumberChars);
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Finds `c` in s from `from`, only before `limit`; npos when absent.
size_t FindBefore(std::string_view s, char c, size_t from, size_t limit)
{
    size_t p = s.find(c, from);
    return p < limit ? p : std::string_view::npos;
}

// One "fN=Hz[@-dB]," clause starting at `at`. `next` is where the text goes
// on after it. -1 when it does not parse.
int ParseClause(std::string_view s, size_t at, uint16_t &freq, uint16_t &gain, size_t &next)
{
    size_t eq = s.find('=', at);
    if (eq == std::string_view::npos)
        return -1;
    size_t comma = s.find(',', eq);
    // The gain belongs to this clause only: an "@" behind its comma is the
    // next clause's.
    size_t atSign = FindBefore(s, '@', eq, comma);
    size_t end = atSign != std::string_view::npos ? atSign : comma;
    if (end == std::string_view::npos || end == eq + 1)
        return -1;
    int hz = ReadNumber(s.substr(eq + 1, end - eq - 1));
    if (hz < 1 || hz > 4000)
        return -1;
    freq = uint16_t(hz);
    if (atSign == std::string_view::npos) {
        gain = kDefaultGain;
        next = comma + 1;
        return 0;
    }
    if (atSign + 1 < s.size() && s[atSign + 1] == '-') {
        if (comma == std::string_view::npos || comma == atSign + 2)
            return -1;
        int db = ReadNumber(s.substr(atSign + 2, comma - atSign - 2));
        gain = db <= 32 ? uint16_t(db * 10) : kDefaultGain;
    } else {
        gain = 0;
    }
    next = comma == std::string_view::npos ? s.size() : comma + 1;
    return 0;
}

void Cadence(std::string_view s, size_t from, Tone_Generator_Config_Data_Struct *tone)
{
    int *fields[6] = {&tone->On_Period1,  &tone->Off_Period1, &tone->On_Period2,
                      &tone->Off_Period2, &tone->On_Period3,  &tone->Off_Period3};
    for (int *f : fields)
        *f = 0;
    size_t c = s.find("c=", from);
    size_t slash = c == std::string_view::npos ? c : s.find('/', c + 2);
    if (slash == std::string_view::npos) {
        tone->On_Period1 = 100; // continuous
        return;
    }
    const size_t semi = s.find(';', c);
    static const char separators[6] = {'/', '-', '/', '-', '/', ';'};
    size_t pos = c + 2;
    for (int i = 0; i < 6; i++) {
        size_t sep = separators[i] == ';' ? semi : FindBefore(s, separators[i], pos, semi);
        int v;
        bool last = false;
        if (sep != std::string_view::npos) {
            v = ReadNumber(s.substr(pos, sep - pos));
        } else if (semi != std::string_view::npos) {
            v = ReadNumber(s.substr(pos, semi - pos));
            last = true;
        } else {
            std::string_view rest = s.substr(pos < s.size() ? pos : s.size());
            v = rest.size() <= kNumberChars ? ReadNumber(rest) : 0;
            last = true;
        }
        *fields[i] = v / 10;
        if (i == 0 && *fields[0] == 0)
            *fields[0] = 100;
        if (last)
            return;
        pos = sep + 1;
    }
}

} // namespace

int ParseCallTone(const char *str, Tone_Generator_Config_Data_Struct *tone)
{
    if (str == nullptr || tone == nullptr)
        return -1;
    std::string_view s(str);
    size_t f1 = s.find("f1");
    if (f1 == std::string_view::npos)
        return -1;
    size_t next = 0;
    if (ParseClause(s, f1, tone->Frequency1, tone->Gain1, next) != 0)
        return -1;
    size_t f2 = s.find("f2", next < s.size() ? next : s.size());
    if (f2 != std::string_view::npos) {
        if (ParseClause(s, f2, tone->Frequency2, tone->Gain2, next) != 0)
            return -1;
    } else {
        tone->Frequency2 = tone->Frequency1;
        tone->Gain2 = tone->Gain1;
    }
    Cadence(s, next < s.size() ? next : s.size(), tone);
    return 0;
}
