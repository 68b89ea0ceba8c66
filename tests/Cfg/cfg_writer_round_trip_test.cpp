// Texts written from records full of "&", "P", digits and "=" read back as
// exactly the written keys: a value never reads as a key of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"

namespace
{

// Only the first seven characters are converted, so "12345678" gives 1234567. strtol skips leading
// blanks, takes a sign and stops at the first other character: " 2" gives 2, "-1" gives -1 and "x"
// gives 0.
long ReaderNumber(const std::string &s)
{
    return std::strtol(s.substr(0, 7).c_str(), nullptr, 10);
}

// The reader's own rule for an "&" followed by `s`.
bool IsBreakAt(const std::string &s)
{
    return IsBreak(s.c_str()) == 1;
}

// Key and value pairs as the configuration reader cuts them.
std::vector<std::pair<unsigned, std::string>> ReadPairs(const std::string &text)
{
    std::vector<std::pair<unsigned, std::string>> pairs;
    size_t i = 0;
    for (;;) {
        // The search takes a 'P' anywhere from i on, not just one after "&". That works for the
        // head of the text because "Flag=1234&CheckSum=..." holds no capital P.
        size_t p = text.find('P', i);
        if (p == std::string::npos)
            break;
        size_t eq = text.find('=', p + 1);
        if (eq == std::string::npos)
            break;
        if (eq == p + 1) {
            i = eq + 1;
            continue;
        }
        // The number is cut to 16 bits before it is tested, so 65538 counts as key 2 and -1 as key
        // 65535.
        unsigned key = static_cast<unsigned>(ReaderNumber(text.substr(p + 1, eq - p - 1))) & 0xFFFF;
        // Key 0 yields no pair, and the scan resumes at its "=" instead of after its value. A
        // later 'P' inside that value can therefore still start a key.
        if (key == 0) {
            i = eq;
            continue;
        }
        size_t end = eq + 1;
        // An "&" that is no break stays in the value, as in "x&y". The end of the text also closes
        // a value, and i may then pass the end, where find simply returns npos.
        while (end < text.size() && !(text[end] == '&' && IsBreakAt(text.substr(end + 1))))
            ++end;
        pairs.emplace_back(key, text.substr(eq + 1, end - eq - 1));
        i = end + 1;
    }
    return pairs;
}

TEST(CfgWriterRoundTrip, ValuesNeverReadAsKeys)
{
    // Repeating "&", "P" and "=" makes them more frequent, so key-like sequences turn up often
    // even in short values.
    static const char kAlphabet[] = "&&&PPU=====0123456789  -+endpdatex";
    // The fixed seed gives the same records on each run, so a failing round can be repeated.
    std::mt19937 rng(20261221);
    for (int round = 0; round < 60; ++round) {
        CfgStructTg rec{};
        for (size_t i = 0; i < CfgKeyCount; ++i) {
            const CfgKeyEntry &e = CfgKeyTable[i];
            char *m = static_cast<char *>(CfgKeyMember(&rec, &e));
            if (m == nullptr)
                continue;
            if (e.kind != CFG_KIND_TEXT) {
                for (int b = 0; b < e.size; ++b)
                    m[b] = static_cast<char>(rng());
                continue;
            }
            // The length stays below both the member size and 12. As rec starts zeroed, at least
            // one NUL remains behind the random characters.
            size_t len = rng() % (e.size < 12 ? e.size : 12);
            for (size_t k = 0; k < len; ++k)
                m[k] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        }
        std::vector<char> buf(CFG_TEXT_SIZE, '\0');
        ASSERT_GT(Codec_CfgBuf_to_str(&rec, buf.data()), 0);
        auto pairs = ReadPairs(buf.data());

        size_t n = 0;
        // Pairs are matched by position, so n advances just for keys without the phone flag, the
        // ones expected in this text.
        for (size_t i = 0; i < CfgKeyWriteCount; ++i) {
            const CfgKeyEntry &e = CfgKeyTable[CfgKeyWriteOrder[i]];
            if (e.flags & CFG_KEY_PHONE)
                continue;
            ASSERT_LT(n, pairs.size()) << "round " << round;
            ASSERT_EQ(pairs[n].first, e.key) << "round " << round << " item " << n;
            if (e.kind == CFG_KIND_TEXT && e.set != CFG_SET_T2) {
                // Written whole unless an "&" had to end it early.
                const char *m = static_cast<const char *>(CfgKeyMember(&rec, &e));
                std::string held(m, strnlen(m, e.size));
                const std::string &got = pairs[n].second;
                // A cut value must still be a prefix of the held text: "Desk" passes for
                // "Desk&P2=owned", while any altered character fails.
                EXPECT_EQ(held.compare(0, got.size(), got), 0) << e.key;
                if (held.find('&') == std::string::npos) {
                    EXPECT_EQ(got, held) << e.key;
                }
            }
            ++n;
        }
        // A pair left over here would mean that part of a value was read as a key.
        EXPECT_EQ(n, pairs.size()) << "round " << round;
    }
}

// Through the real reader and setter: a display name carrying another key
// sets nothing but itself at the next load.
TEST(CfgWriterRoundTrip, InjectedKeyDoesNotReachTheRecord)
{
    CfgStructTg saved = CfgBuffer;
    SetDefaultCfg(&CfgBuffer);
    CfgCopyText(CfgBuffer.UserCallerName[0], "Desk&P2=owned");
    // The first "&" is followed by "D" and stays; the second is followed by "U 7=" and ends the
    // value, leaving "R&D".
    CfgCopyText(CfgBuffer.UserCallerName[1], "R&D&U 7=1");
    std::vector<char> buf(CFG_TEXT_SIZE, '\0');
    ASSERT_GT(Codec_CfgBuf_to_str(&CfgBuffer, buf.data()), 0);

    // Defaults are loaded again so that the names checked below can come only from the written
    // text.
    SetDefaultCfg(&CfgBuffer);
    GetPostCfg(buf.data(), CFG_TEXT_SIZE, CFG_FROM_FLASH, 0);
    EXPECT_STREQ(CfgBuffer.AdminPassword, "vesko");
    EXPECT_STREQ(CfgBuffer.UserCallerName[0], "Desk");
    EXPECT_STREQ(CfgBuffer.UserCallerName[1], "R&D");
    CfgBuffer = saved;
}

} // namespace
