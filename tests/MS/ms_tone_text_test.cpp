// Tone texts: frequencies, gains and cadence steps, and the texts refused.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "MS/tone_text/ms_tone_text.h"

namespace
{

// operator== compares the raw bytes, which works because ten ints leave no padding. A member of
// another size could bring in padding and make equal values differ.
struct Want {
    int f1, g1, f2, g2, on1, off1, on2, off2, on3, off3;
};

// The values are matched to Want by position, so both orders must change together.
Want Of(const Tone_Generator_Config_Data_Struct &t)
{
    return {t.Frequency1,  t.Gain1,      t.Frequency2,  t.Gain2,      t.On_Period1,
            t.Off_Period1, t.On_Period2, t.Off_Period2, t.On_Period3, t.Off_Period3};
}

bool operator==(const Want &a, const Want &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::ostream &operator<<(std::ostream &os, const Want &w)
{
    return os << w.f1 << "@" << w.g1 << " " << w.f2 << "@" << w.g2 << " c=" << w.on1 << "/" << w.off1 << "-"
              << w.on2 << "/" << w.off2 << "-" << w.on3 << "/" << w.off3;
}

TEST(ParseCallTone, Texts)
{
    // Periods are expected in units of 10 ms and gains as ten times the number without its sign,
    // so 2000 gives 200 and -19 gives 190. A gain of -40 gives 130, the same as no gain at all. A
    // cadence of 0/0, or none, becomes an on period of 100 with no off period.
    struct Case {
        const char *text;
        Want want;
    } cases[] = {
        {"f1=350@-13,f2=440@-13,c=0/0;", {350, 130, 440, 130, 100, 0, 0, 0, 0, 0}},
        {"f1=425@-10,c=1000/4000;", {425, 100, 425, 100, 100, 400, 0, 0, 0, 0}},
        {"f1=425@-40,c=200/200", {425, 130, 425, 130, 20, 20, 0, 0, 0, 0}},
        {"f1=440@-13,f2=480@-13,c=500/500-500/500-300/2000", {440, 130, 480, 130, 50, 50, 50, 50, 30, 200}},
        {"f1=440@-19,f2=480@-19,c=2000/4000;", {440, 190, 480, 190, 200, 400, 0, 0, 0, 0}},
        {"f1=350,f2=440,", {350, 130, 440, 130, 100, 0, 0, 0, 0, 0}}, // no gains, continuous
        {"f1=2130@0,f2=2750@-13,c=100/0;", {2130, 0, 2750, 130, 10, 0, 0, 0, 0, 0}},
        {"f1=440@-13,c=300/10000-300/10000;", {440, 130, 440, 130, 30, 1000, 30, 1000, 0, 0}},
        // The gain of f2 is not taken for f1.
        {"f1=425,f2=440@-10,c=1000/4000;", {425, 130, 440, 100, 100, 400, 0, 0, 0, 0}},
        // Off time without ";" and more than five characters left.
        {"f1=440@-13,c=500/1234567", {440, 130, 440, 130, 50, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Tone_Generator_Config_Data_Struct t{};
        ASSERT_EQ(ParseCallTone(c.text, &t), 0) << c.text;
        EXPECT_EQ(Of(t), c.want) << c.text;
    }
}

TEST(ParseCallTone, Refused)
{
    // Frequencies of 0 and 4001 are refused, and f1 must be there. A field also needs its comma:
    // "f1=350" fails, while "f1=350,f2=440," is taken above. A bad f2 refuses the whole text even
    // after a good f1.
    const char *texts[] = {
        "f1=0@-10,",
        "f1=4001@-10,",
        "f2=440@-13,c=100/100;",
        "",
        "f1",
        "f1=350",
        "f1=@-10,",
        "f1=350@-,",
        "f1=350@-13",
        "f1=350@-13,f2=0@-13,",
        "f1=350@-13,f2=",
    };
    for (const char *text : texts) {
        Tone_Generator_Config_Data_Struct t{};
        EXPECT_EQ(ParseCallTone(text, &t), -1) << text;
    }
    EXPECT_EQ(ParseCallTone(nullptr, nullptr), -1);
}

} // namespace
