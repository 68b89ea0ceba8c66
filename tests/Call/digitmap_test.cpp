// The digit map: parsing, matching one key at a time, rewriting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Call/CallPeers.h"
#include "Call/DigitMap.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"

namespace
{

// Keys in one text; each key is appended to the number before it is offered.
std::string Play(const char *map, const char *keys, int index = 0)
{
    // Static, so the text outlives the call. It holds 511 characters and a NUL; the longest map
    // played here has 258.
    static char text[512];
    std::snprintf(text, sizeof text, "%s", map);
    DeviceDigitmap.head.DefaultDigitmapStr = DefaultDialPlanStr;
    DeviceDigitmap.head.DigitmapObjNums = 8;
    // Zero means the map was taken. Otherwise the output opens with "default ", as for "{x.",
    // whose closing brace is missing.
    const int built = DigitmapChnObjConstruct(index, text, DefaultDialPlanStr);
    // An earlier row may have ended in mid-number, as "8" against "{[2-8]xx}" does, so the index
    // is stopped before new keys are offered.
    DigitmapProStop(static_cast<uint16_t>(index));
    char number[DIGITMAP_NUMBER_SIZE] = {};
    std::string out = built == 0 ? "" : "default ";
    for (const char *k = keys; *k != '\0'; ++k) {
        const std::size_t n = std::strlen(number);
        // Once the buffer is full, further keys are still offered but no longer appended, which
        // keeps the terminating NUL in place.
        if (n < DIGITMAP_NUMBER_SIZE - 1) {
            number[n] = *k;
            number[n + 1] = '\0';
        }
        const int r = DigitmapProReq(static_cast<uint16_t>(index), static_cast<uint8_t>(*k), number);
        out += std::to_string(r);
        // The matcher edits number in place, so it is printed after the call: "12" against
        // "{<12=34>}" shows 34.
        if (r == 1 || r == 3)
            out += std::string("=") + number;
        // Only 0 and 4 let the next key in. "{9,xxx}" answers 4 to the 9 and then goes on; 254, a
        // refusal, ends the run.
        if (r != 0 && r != 4)
            break;
        out += ' ';
    }
    // Keys that run out while the answer is still 0 leave a trailing space, which the expected
    // texts do not carry.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The wanted text holds one result per key offered, with "=number" after a 1 or 3.
struct Row {
    const char *map;
    const char *keys;
    const char *want;
};

class DigitMapTest : public ::testing::Test
{
  protected:
    // The profile and the registration of account 0 are globals that decide how L: and N:
    // alternatives route, so they are put back even when a check fails.
    void TearDown() override
    {
        BuildProfileResetForTest();
        AccountInfo[0].RegStatus = 0;
    }
};

// Expected texts also show when a decision falls. An alternative opening with ^ refuses: 190015
// gets 254 at its sixth key, although 1xxxxxxxxxx could still take it.
TEST_F(DigitMapTest, Matching)
{
    const Row rows[] = {
        {"{[x*]+}", "5*1#T", "0 0 0 0 1=5*1#T"},
        {"{[x*]+}", "#", "254"},
        {"{<=0086>1xxxxxxxxxx|^1900x.|[2-8]xxxxxx|*xx}", "13900002468",
         "0 0 0 0 0 0 0 0 0 0 1=008613900002468"},
        {"{<=0086>1xxxxxxxxxx|^1900x.|[2-8]xxxxxx|*xx}", "190015", "0 0 0 0 0 254"},
        {"{<=0086>1xxxxxxxxxx|^1900x.|[2-8]xxxxxx|*xx}", "2468024", "0 0 0 0 0 0 1=2468024"},
        {"{<=0086>1xxxxxxxxxx|^1900x.|[2-8]xxxxxx|*xx}", "*15", "0 0 1=*15"},
        {"{<9=>xxxxxxx}", "97654321", "0 0 0 0 0 0 0 1=7654321"},
        {"{<0=0044>x.}", "020T", "0 0 0 1=004420T"},
        {"{<12=34>}", "12", "0 1=34"},
        {"{x.|<12=34>}", "12", "0 1=34"},
        {"{9,xxx}", "9567", "4 0 0 1=9567"},
        {"{xxxT}", "123T", "0 0 0 1=123T"},
        {"{L:9x.}", "9", "254"}, // not a combined FXS/FXO device
        {"{x.||*xx}", "5", "default 0"},
        {"x.", "5", "default 0"},
        {"{x.", "5", "default 0"},
        {"{x.|<12}", "5", "default 0"},
        // A set is one key of the part that is replaced or removed.
        {"{<[89]=>xxx}", "8123", "0 0 0 1=123"},
        {"{<[89]1=0>xx}", "9155", "0 0 0 1=055"},
        // A prefix of 20 characters and a replacement of 24 make the text unusable.
        {"{<=12345678901234567890>x.}", "5", "default 0"},
        {"{<=1234567890123456789>xT}", "5T", "0 1=12345678901234567895T"},
        {"{<1=123456789012345678901234>x.}", "1", "default 0"},
        {"{3|4}", "5", "254"},
        {"{7|[5-6]}", "6", "1=6"},
        {"{[2-8]xx}", "9", "254"}, // just past the range's end
        {"{[2-8]xx}", "1", "254"}, // just before its start
        {"{[2-8]xx}", "8", "0"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Play(r.map, r.keys), r.want) << r.map << " " << r.keys;
}

TEST_F(DigitMapTest, LongAlternativesAndCounts)
{
    // Builds 10 to 19, 10 to 15 and lastly 56. Only the last starts with 5, so the key 5 would get
    // 0 if that alternative were counted.
    std::string seventeen = "{";
    for (int i = 0; i < 17; ++i)
        seventeen += (i ? "|" : "") + std::string(i == 16 ? "5" : "1") + std::to_string(i % 10);
    seventeen += "}";
    EXPECT_EQ(Play(seventeen.c_str(), "5"), "254"); // the seventeenth alternative is ignored
    // 256 positions in one alternative are refused and 255 are accepted, which pins the limit from
    // both sides.
    const std::string tooLong = "{" + std::string(256, 'x') + "}";
    EXPECT_EQ(Play(tooLong.c_str(), "1"), "default 0");
    const std::string longest = "{" + std::string(255, 'x') + "}";
    EXPECT_EQ(Play(longest.c_str(), "1"), "0");
    // The rewritten number never exceeds 39 characters.
    EXPECT_EQ(Play("{<=0000000000000000000>x.}", "123456789012345678901234567890T"),
              "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
              "1=000000000000000000012345678901234567890");
}

TEST_F(DigitMapTest, LineRoutesOnCombinedDevices)
{
    BuildProfileSetForTest({DEVICE_TYPE_FXS_FXO_ADAPTER_A, 0, 0, 0, 2, 2, 2, {1, 0, -1, -1}});
    EXPECT_EQ(Play("{L:9x.}", "95T"), "0 0 3=95T");
    EXPECT_EQ(Play("{L:9x.}", "9", 1), "254"); // index 1 is the FXO port
    // The same map and keys give 1 while account 0 is registered and 3 once it is not, so
    // registration alone picks the route.
    AccountInfo[0].RegStatus = 1;
    EXPECT_EQ(Play("{N:x.|x.}", "1T"), "0 1=1T");
    AccountInfo[0].RegStatus = 0;
    EXPECT_EQ(Play("{N:x.|x.}", "1T"), "0 3=1T");
    EXPECT_EQ(Play("{L:<9=>x.}", "95T"), "0 0 3=5T");
}

TEST_F(DigitMapTest, NoObjectOrBuffer)
{
    // With a count of 1, index 0 is the last valid one, so index 1 must be refused. Play sets the
    // count back to 8.
    DeviceDigitmap.head.DigitmapObjNums = 1;
    char number[DIGITMAP_NUMBER_SIZE] = "1";
    EXPECT_EQ(DigitmapProReq(1, '1', number), -1);
    EXPECT_EQ(DigitmapProReq(0, '1', nullptr), -1);
    EXPECT_EQ(DigitmapProStop(1), -1);
    EXPECT_EQ(DigitmapCheckStrValidity("{1?}"), -1);
    EXPECT_EQ(DigitmapCheckStrValidity("{abc}"), 0);
}

} // namespace
