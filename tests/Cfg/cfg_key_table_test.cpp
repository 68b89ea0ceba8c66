// Invariants of the generated key table against the record it addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Cfg/CfgKeyTable.h"

namespace
{

TEST(CfgKeyTable, KeysAreUniqueAscendingAndSplitAsStored)
{
    // The two parts below, 482 and 637, add up to this total. A key added to the table changes the
    // total and one of the parts.
    ASSERT_EQ(CfgKeyCount, 1119u);
    size_t below1000 = 0;
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        if (i > 0) {
            // A strict comparison proves the order and the absence of duplicates in one step.
            EXPECT_LT(CfgKeyTable[i - 1].key, CfgKeyTable[i].key) << i;
        }
        below1000 += CfgKeyTable[i].key < 1000;
    }
    EXPECT_EQ(below1000, 482u);
    EXPECT_EQ(CfgKeyCount - below1000, 637u);
}

TEST(CfgKeyTable, PositionsArePermutationInWriteOrder)
{
    ASSERT_EQ(CfgKeyWriteCount, 1039u);
    size_t phone = 0, never = 0;
    // Positions count from 1, and 0 means the key is not written, so slot 0 stays unused and 1039
    // needs its own slot.
    std::vector<int> seen(1040, 0);
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        if (e.pos == 0) {
            ++never;
            // The phone flag is allowed only on keys that have a place in the written text.
            EXPECT_FALSE(e.flags & CFG_KEY_PHONE) << e.key;
            continue;
        }
        // Must stop the test on failure, because the position is used as an index right after.
        ASSERT_LE(e.pos, 1039) << e.key;
        ++seen[e.pos];
        phone += (e.flags & CFG_KEY_PHONE) != 0;
    }
    // Each slot must hold exactly 1: a repeated position would leave a 2 and a missing one a 0.
    // Together with the 80 unwritten keys this accounts for all 1119.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 1039);
    EXPECT_EQ(phone, 183u);
    EXPECT_EQ(never, 80u);
    // The order array is the inverse of the positions: its element i is the table index of the key
    // at position i + 1.
    for (size_t i = 0; i < CfgKeyWriteCount; ++i)
        EXPECT_EQ(CfgKeyTable[CfgKeyWriteOrder[i]].pos, i + 1);
}

TEST(CfgKeyTable, SharedFileRefusalsMatchDeviceSpecificKeys)
{
    // Both ends are included. The ranges cover 105 numbers, the same as the refusal count below,
    // so each number in them has to be a key of the table.
    const std::pair<int, int> ranges[] = {
        {3, 3},     {8, 28},    {34, 36},     {82, 83},     {92, 95},     {110, 112},   {115, 120},
        {150, 181}, {189, 190}, {196, 196},   {231, 231},   {269, 269},   {504, 507},   {604, 607},
        {703, 703}, {734, 736}, {1704, 1707}, {1804, 1807}, {1904, 1907}, {2004, 2007},
    };
    auto listed = [&](int k) {
        return std::any_of(std::begin(ranges), std::end(ranges),
                           [k](auto r) { return k >= r.first && k <= r.second; });
    };
    size_t refused = 0;
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        // Comparing both sides catches a listed key without the flag as well as a flagged key that
        // is not listed.
        EXPECT_EQ((e.flags & CFG_KEY_NOSHARE) != 0, listed(e.key)) << e.key;
        refused += (e.flags & CFG_KEY_NOSHARE) != 0;
    }
    EXPECT_EQ(refused, 105u);
}

// The conversion stores exactly the member's width, and a text bound leaves
// room for the terminator.
TEST(CfgKeyTable, ConversionsFitTheirMembers)
{
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        // Names the key and member in each failure message, as the checks below do not print them.
        SCOPED_TRACE(std::string("P") + std::to_string(e.key) + " " + e.member);
        switch (e.set) {
        case CFG_SET_T:
            EXPECT_EQ(e.kind, CFG_KIND_TEXT);
            EXPECT_GT(e.bound, 0);
            // One byte stays free for the end mark: a 64-byte member may take at most 63
            // characters.
            EXPECT_LE(e.bound, e.size - 1);
            break;
        case CFG_SET_T2:
            EXPECT_EQ(e.kind, CFG_KIND_TEXT);
            EXPECT_EQ(e.size, 2);
            break;
        case CFG_SET_NUM1:
        case CFG_SET_F:
        case CFG_SET_C2:
        case CFG_SET_C3:
        case CFG_SET_D8:
        case CFG_SET_M3:
        case CFG_SET_M8:
        case CFG_SET_VOL:
            EXPECT_EQ(e.kind, CFG_KIND_U8);
            break;
        case CFG_SET_NUM2:
        case CFG_SET_F2:
            // A two-byte store into a one-byte member would overwrite its neighbour, and into a
            // four-byte member it would leave half of the old value.
            EXPECT_EQ(e.kind, CFG_KIND_U16);
            break;
        case CFG_SET_NUM4:
            // Signed and unsigned members share this conversion because their width is the same.
            EXPECT_TRUE(e.kind == CFG_KIND_U32 || e.kind == CFG_KIND_I32);
            break;
        case CFG_SET_X:
            // VPNActive is handed on but still written from its member.
            EXPECT_TRUE(e.kind == CFG_KIND_NONE || e.kind == CFG_KIND_U8);
            break;
        case CFG_SET_NONE:
            // No conversion stores these keys, so an entry without a member as well would have no
            // effect at all.
            EXPECT_NE(e.kind, CFG_KIND_NONE);
            break;
        }
        // Without a member there is nothing to read back, so such a key has offset -1 and may not
        // have a place in the written text.
        if (e.kind == CFG_KIND_NONE) {
            EXPECT_EQ(e.offset, -1);
            EXPECT_EQ(e.pos, 0);
        } else {
            EXPECT_GE(e.offset, 0);
            // The end of the member, not just its start, has to lie inside the record.
            EXPECT_LE(e.offset + e.size, static_cast<int>(sizeof(CfgStructTg)));
            if (e.kind != CFG_KIND_TEXT) {
                EXPECT_EQ(e.size, e.kind == CFG_KIND_U8 ? 1 : e.kind == CFG_KIND_U16 ? 2 : 4);
            }
        }
        // A replacement for zero is allowed only with the two-byte and four-byte number
        // conversions.
        if (e.zeroGives != 0) {
            EXPECT_TRUE(e.set == CFG_SET_NUM2 || e.set == CFG_SET_NUM4);
        }
    }
}

// Elements of one array member sit one element apart, so a key's index
// names the element the record declares.
TEST(CfgKeyTable, ElementKeysAddressTheirElements)
{
    struct Case {
        uint16_t first, other;
        // Counts array elements, not key numbers. Keys of one array need not be consecutive: 3 and
        // 703 are neighbours, one step apart.
        int steps;
    };
    const Case cases[] = {
        {3, 703, 1},       // UserCallerName[0], [1]
        {35, 2004, 7},     // SipUserID[0], [7]
        {4200, 4205, 5},   // Digitmap[0], [5]
        {4150, 4157, 7},   // UserProfileId[0], [7]
        {32, 612, 3},      // RegExpirationMinutes[0], [3]
        {41200, 41203, 3}, // Line_DssKeyAttr[0..3].DssType
    };
    for (const Case &c : cases) {
        const CfgKeyEntry *a = CfgFindKey(c.first);
        const CfgKeyEntry *b = CfgFindKey(c.other);
        ASSERT_TRUE(a && b) << c.first;
        // The line-key entries address one field inside a structure, so neighbours lie a whole
        // structure apart. In the other arrays the element is the member itself.
        size_t stride = c.first == 41200 ? sizeof(DssKeyAttrStruct) : a->size;
        EXPECT_EQ(static_cast<size_t>(b->offset - a->offset), stride * c.steps) << c.first;
    }
    CfgStructTg rec{};
    EXPECT_EQ(CfgKeyMember(&rec, CfgFindKey(4217)), rec.OffhookAutoDial[7]);
    EXPECT_EQ(CfgKeyMember(&rec, CfgFindKey(53124)),
              &rec.StFeatruesAttr.STForward_Attr.STNo_Answer.NoAnswerTime);
    // A key that is handled without a member gives null and not the start of the record, so
    // callers must check before they write.
    EXPECT_EQ(CfgKeyMember(&rec, CfgFindKey(30000)), nullptr);
}

TEST(CfgKeyTable, FindKnowsOnlyTableKeys)
{
    EXPECT_EQ(CfgFindKey(0), nullptr);
    EXPECT_EQ(CfgFindKey(1), nullptr);
    EXPECT_EQ(CfgFindKey(60000), nullptr);
    // Stops the test before the next line uses the pointer, as an unknown key gives null.
    ASSERT_NE(CfgFindKey(2), nullptr);
    EXPECT_STREQ(CfgFindKey(2)->member, "AdminPassword");
    ASSERT_NE(CfgFindKey(58102), nullptr);
    EXPECT_EQ(CfgFindKey(58102)->set, CFG_SET_X);
    // Special empty values survive the transcription.
    EXPECT_EQ(CfgFindKey(32)->zeroGives, 6);
    // For this key an empty text and a zero both end up as 6.
    EXPECT_EQ(CfgFindKey(32)->emptyNum, 6);
    EXPECT_TRUE(CfgFindKey(32)->flags & CFG_KEY_SPACES);
    EXPECT_STREQ(CfgFindKey(8686)->emptyText, "CORVANE");
    EXPECT_EQ(CfgFindKey(8681)->empty, CFG_EMPTY_DEFAULT);
    EXPECT_EQ(CfgFindKey(4)->empty, CFG_EMPTY_KEEP);
    EXPECT_TRUE(CfgFindKey(34)->flags & CFG_KEY_QMARK);
    EXPECT_EQ(CfgFindKey(8673)->set, CFG_SET_NONE);
}

// The setter finds its special keys through the table's handler column.
TEST(CfgKeyTable, SpecialKeysNameTheirHandler)
{
    // Keys that differ only by account share one handler, and the argument tells them apart: 271
    // is account 0, 601 account 3 and 30072 account 7. For the login passwords it selects between
    // two keys.
    struct Case {
        uint16_t key;
        CfgKeyHandler handler;
        uint8_t arg;
    } const cases[] = {
        {2, CFG_HANDLER_LOGIN_PASSWORD, 0},
        {196, CFG_HANDLER_LOGIN_PASSWORD, 1},
        {4, CFG_HANDLER_NONE, 0},
        {271, CFG_HANDLER_ACCOUNT_ACTIVE, 0},
        {601, CFG_HANDLER_ACCOUNT_ACTIVE, 3},
        {8678, CFG_HANDLER_FONT_SIZE, 0},
        {8629, CFG_HANDLER_VPN, 0},
        {8173, CFG_HANDLER_SNMP, 3},
        {30000, CFG_HANDLER_FORWARD_ALL, 0},
        {30072, CFG_HANDLER_FORWARD_DELAY, 7},
        {30033, CFG_HANDLER_FORWARD_RINGS, 3},
        {58100, CFG_HANDLER_SMS_AID, 0},
        {58102, CFG_HANDLER_SMS_MSG, 0},
        {47, CFG_HANDLER_NONE, 0},
    };
    for (const auto &c : cases) {
        const CfgKeyEntry *e = CfgFindKey(c.key);
        ASSERT_NE(nullptr, e) << c.key;
        EXPECT_EQ(c.handler, e->handler) << c.key;
        EXPECT_EQ(c.arg, e->handlerArg) << c.key;
    }
    // The list above only samples the handlers. This loop covers the whole table, because a key
    // with the special conversion and no handler would have its value go nowhere.
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        if (CfgKeyTable[i].set == CFG_SET_X) {
            EXPECT_NE(CFG_HANDLER_NONE, CfgKeyTable[i].handler) << CfgKeyTable[i].key;
        }
    }
}

} // namespace
