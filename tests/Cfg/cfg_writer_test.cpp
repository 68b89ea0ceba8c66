// The P-key text written from the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Global/build_profile.h"
#include "Cfg/CfgText.h"
#include "Cfg/CfgWriter.h"

namespace
{

// Defaults as at first start: the expansion-link address is the static
// network default (link address 172.20.18.52).
class CfgWriterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SetDefaultCfg(&rec);
        rec.DHCPSupportFlag = 1;
        rec.WanIP_A = 172, rec.WanIP_B = 20, rec.WanIP_C = 18, rec.WanIP_D = 52;
        rec.WanSubnetMask_A = 255, rec.WanSubnetMask_B = 255;
        rec.WanSubnetMask_C = 0, rec.WanSubnetMask_D = 0;
        rec.NextHopIP_A = 172, rec.NextHopIP_B = 20, rec.NextHopIP_C = 0, rec.NextHopIP_D = 1;
        rec.DNS_1_A = rec.DNS_1_B = rec.DNS_1_C = rec.DNS_1_D = 8;
        CfgCheckSum = 0;
    }
    void TearDown() override
    {
        // Puts the build's own profile back even when a test that switched to a phone fails
        // halfway.
        BuildProfileResetForTest();
        CfgCheckSum = 0;
    }

    std::string Write()
    {
        // The writer appends to whatever text the buffer holds, so it is zeroed first; otherwise a
        // second call in one test would continue the first text. The return value is checked to be
        // the whole length.
        buf.assign(CFG_TEXT_SIZE, '\0');
        int n = Codec_CfgBuf_to_str(&rec, buf.data());
        EXPECT_GT(n, 0);
        EXPECT_EQ(static_cast<size_t>(n), strlen(buf.data()));
        return std::string(buf.data());
    }

    // The value written for `key`, up to the next item.
    std::string ValueOf(const std::string &text, const std::string &key, const std::string &next)
    {
        // `next` has to be the key written directly after `key`, otherwise the result also
        // contains the items in between. A missing key or successor gives "<missing>", which no
        // expected value equals, so the comparison fails visibly.
        std::string head = "&P" + key + "=";
        size_t a = text.find(head);
        size_t b = text.find("&P" + next + "=", a + 1);
        if (a == std::string::npos || b == std::string::npos)
            return "<missing>";
        return text.substr(a + head.size(), b - a - head.size());
    }

    // Counts each "&P" in the text, even one inside a value, so it equals the number of items only
    // while no value contains that pair. The head and the closing "&end" are not counted.
    static size_t Items(const std::string &t)
    {
        size_t n = 0;
        for (size_t p = t.find("&P"); p != std::string::npos; p = t.find("&P", p + 1))
            ++n;
        return n;
    }

    CfgStructTg rec{};
    std::vector<char> buf;
};

TEST_F(CfgWriterTest, DefaultsOfThisBuild)
{
    std::string t = Write();
    EXPECT_EQ(Items(t), 856u);
    // rfind with position 0 can match only at the start, which makes this a prefix test without
    // searching the rest of the text.
    EXPECT_EQ(t.rfind("Flag=1234&CheckSum=0&P2=vesko&P196=5820&P4=trumal&P3=&P703=&P507="
                      "&P607=&P1707=&P1807=&P1907=&P2007=&P8=1&P9=172&P10=20&P11=18&P12=52"
                      "&P13=255&P14=255&P15=0&P16=0&P17=172&P18=20&P19=0&P20=1&P21=8&P22=8"
                      "&P23=8&P24=8&P25=0&P26=0&P27=0&P28=0&P29=0&P729=0&P30=",
                      0),
              0u);
    std::string tail = "&P8686=CORVANE&P8951=&end";
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    // The buffer was zeroed before the call, so any other byte here would have been written past
    // the end of the text.
    for (size_t i = t.size(); i < buf.size(); ++i)
        ASSERT_EQ(buf[i], '\0') << i;
    // The trailing "&" in each item fixes the end of the value: "&P64=18&" does not match a value
    // of 180.
    for (const char *item : {"&P441=400&", "&P64=18&", "&P38=48&", "&P901=80&", "&P8724=443&",
                             "&P4000=f1=350@-13,f2=440@-13,c=0/0;&", "&P4200={[x*]+}&"})
        EXPECT_NE(t.find(item), std::string::npos) << item;
    for (const char *item : {"&P283=", "&P239=", "&P41200=", "&P1300="})
        EXPECT_EQ(t.find(item), std::string::npos) << item;
    // The position order, not the key order: P32 follows P3736.
    EXPECT_NE(t.find("&P3736=0&P32=15&"), std::string::npos);
}

// A phone writes every key; its text is the other one with the phone-only
// keys inserted in place.
TEST_F(CfgWriterTest, PhoneWritesPhoneOnlyKeysInPlace)
{
    std::string other = Write();
    // The profile is a copy with one field changed, so any difference between the two texts comes
    // from isPhone alone.
    BuildProfile p = BuildProfileOfThisBuild();
    p.isPhone = 1;
    BuildProfileSetForTest(p);
    std::string phone = Write();
    EXPECT_EQ(Items(phone), 1039u);
    EXPECT_NE(phone.find("&P41200=1&"), std::string::npos);

    size_t cursor = phone.find("&P");
    // Starts with the head before the first item; the loop then adds just the items that carry no
    // phone flag, which should rebuild the other text exactly.
    std::string stripped = phone.substr(0, cursor);
    for (size_t i = 0; i < CfgKeyWriteCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[CfgKeyWriteOrder[i]];
        // The 3 counts "&P" and "=", to which the digits of the key are added: key 2 compares four
        // characters, "&P2=". This also proves that the item at the cursor is the one the write
        // order names.
        ASSERT_EQ(phone.compare(cursor, 3 + std::to_string(e.key).size(), "&P" + std::to_string(e.key) + "="),
                  0)
            << e.key;
        // An item reaches up to the heading of the next key in write order, and the last one up to
        // "&end". Starting at cursor + 1 keeps the search from finding the current item again.
        size_t next = i + 1 < CfgKeyWriteCount
                          ? phone.find("&P" + std::to_string(CfgKeyTable[CfgKeyWriteOrder[i + 1]].key) + "=",
                                       cursor + 1)
                          : phone.find("&end", cursor + 1);
        ASSERT_NE(next, std::string::npos) << e.key;
        if (!(e.flags & CFG_KEY_PHONE))
            stripped += phone.substr(cursor, next - cursor);
        cursor = next;
    }
    stripped += "&end";
    EXPECT_EQ(stripped, other);
}

TEST_F(CfgWriterTest, NumbersKeepTheirSignedness)
{
    // The same 32 set bits would print as -1 if this member were treated as signed.
    rec.TimeZone = 4294967295u;
    // 300 does not fit in one byte; a writer that took the member as a single byte would print 44.
    rec.VOIP_L2_8021Q_VLANTag = 300;
    // Only the first entry changes. Its neighbour P1845 must keep its default of -30, which shows
    // that each index has its own key.
    rec.FxoCidMinRxLevel[0] = -7;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    rec.voip_restart_info = -2147483647 - 1;
    rec.WebsPort = 65535;
    CfgCheckSum = 907;
    std::string t = Write();
    EXPECT_EQ(t.rfind("Flag=1234&CheckSum=907&P2=", 0), 0u);
    EXPECT_NE(t.find("&P64=4294967295&"), std::string::npos);
    EXPECT_NE(t.find("&P51=300&"), std::string::npos);
    EXPECT_NE(t.find("&P8673=-2147483648&"), std::string::npos);
    EXPECT_NE(t.find("&P901=65535&"), std::string::npos);
    EXPECT_NE(t.find("&P845=-7&P1845=-30&"), std::string::npos);
}

TEST_F(CfgWriterTest, ClonedMacWritesAtMostTwoCharacters)
{
    // The bytes are raw member contents, not C strings. Writing stops at the first NUL or after
    // two characters, so a leading NUL gives an empty value even though 'C' follows it.
    struct Case {
        char bytes[2];
        const char *written;
    };
    const Case cases[] = {
        {{'0', 'A'}, "0A"},
        {{'B', '\0'}, "B"}, // a NUL is never put into the text
        {{'\0', 'C'}, ""},
    };
    for (const Case &c : cases) {
        std::memcpy(rec.ClonedWanMAC_A, c.bytes, 2);
        // With "0A" in the first member, a writer looking for a terminator would run on and
        // produce "0AFF".
        rec.ClonedWanMAC_B[0] = 'F', rec.ClonedWanMAC_B[1] = 'F'; // no terminator between
        std::string t = Write();
        EXPECT_EQ(ValueOf(t, "115", "116"), c.written);
        EXPECT_EQ(ValueOf(t, "116", "117"), "FF");
    }
}

// A text value never reads back as more than itself.
TEST_F(CfgWriterTest, EmbeddedKeysAreCutBeforeTheirAmpersand)
{
    struct Case {
        const char *value;
        const char *written;
    };
    // The "&" itself goes with the part that is cut, so "Bob&P2=owned" leaves "Bob" and not
    // "Bob&". "a&P-1=x" is cut as well, since -1 taken as a 16-bit key is 65535 and not key 0.
    const Case cases[] = {
        {"Bob&P2=owned", "Bob"}, {"a&P 2=x", "a"}, // the reader allows blanks before the digits
        {"a&P-1=x", "a"},        {"a&end", "a"},       {"a&Update=1", "a"},
        {"a&U3=b", "a"},         {"a&P12", "a"}, // the digits run into the next item's "&"
        {"a&P0=x", "a&P0=x"},                    // key 0 is no key
        {"a&P=x", "a&P=x"},      {"a&Px=y", "a&Px=y"}, {"x&y&z", "x&y&z"},
        {"tail&", "tail&"},      {"a&Up", "a&Up"},     {"P2=x", "P2=x"}, // no "&": one value
    };
    for (const Case &c : cases) {
        CfgCopyText(rec.UserCallerName[0], c.value);
        std::string t = Write();
        // Key 703 is written directly after key 3, so the value between them is exactly what
        // became of the name.
        EXPECT_EQ(ValueOf(t, "3", "703"), c.written) << c.value;
    }
}

TEST_F(CfgWriterTest, RefusesTextThatDoesNotFit)
{
    // Every text member at its capacity, every number at its widest.
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        char *p = static_cast<char *>(CfgKeyMember(&rec, &e));
        if (p == nullptr)
            continue;
        if (e.kind == CFG_KIND_TEXT) {
            std::memset(p, 'w', e.size);
            // Ordinary texts keep their last byte as terminator; the two-character kind is filled
            // completely because it is written without needing one.
            if (e.set != CFG_SET_T2)
                p[e.size - 1] = '\0';
        } else if (e.kind == CFG_KIND_I32) {
            // The lowest 32-bit value is the longest in print, eleven characters with its sign.
            int32_t v = -2147483647 - 1;
            std::memcpy(p, &v, 4);
        } else {
            std::memset(p, 0xFF, e.size);
        }
    }
    std::vector<char> out(CFG_TEXT_SIZE, '\0');
    // The caller's own text lets the comparison at the end show that a refused call leaves the
    // whole buffer as it was, with no partial output.
    std::memcpy(out.data(), "keep", 4);
    std::vector<char> before = out;
    EXPECT_EQ(Codec_CfgBuf_to_str(&rec, out.data()), -1);
    EXPECT_EQ(out, before);
}

TEST_F(CfgWriterTest, AppendsToCallerTextAndRejectsBadBuffers)
{
    std::vector<char> out(CFG_TEXT_SIZE, '\0');
    std::memcpy(out.data(), "pre", 3);
    // The returned length includes the caller's three characters, so it equals strlen of the whole
    // buffer and not the number of characters added.
    int n = Codec_CfgBuf_to_str(&rec, out.data());
    ASSERT_GT(n, 3);
    EXPECT_EQ(std::string(out.data(), 8), "preFlag=");
    EXPECT_EQ(static_cast<size_t>(n), strlen(out.data()));

    EXPECT_EQ(Codec_CfgBuf_to_str(nullptr, out.data()), -1);
    EXPECT_EQ(Codec_CfgBuf_to_str(&rec, nullptr), -1);
    // Without a NUL inside CFG_TEXT_SIZE bytes there is no end to append to, so the call is
    // refused and not a byte changes.
    std::vector<char> unterminated(CFG_TEXT_SIZE, 'x');
    EXPECT_EQ(Codec_CfgBuf_to_str(&rec, unterminated.data()), -1);
    EXPECT_EQ(unterminated, std::vector<char>(CFG_TEXT_SIZE, 'x'));
}

// A text that exactly fills the buffer with its terminator is accepted; one
// character more is refused.
TEST_F(CfgWriterTest, BoundIsTheLastByte)
{
    std::vector<char> out(CFG_TEXT_SIZE, '\0');
    int len = Codec_CfgBuf_to_str(&rec, out.data());
    ASSERT_GT(len, 0);
    std::vector<char> pre(CFG_TEXT_SIZE, '\0');
    // With a size of 100 and a text of 40, this puts 59 characters in front: 99 in total, and the
    // NUL takes the last byte. The second buffer gets 60, leaving no room for the NUL.
    std::memset(pre.data(), 'p', CFG_TEXT_SIZE - 1 - len);
    EXPECT_EQ(Codec_CfgBuf_to_str(&rec, pre.data()), CFG_TEXT_SIZE - 1);
    std::vector<char> over(CFG_TEXT_SIZE, '\0');
    std::memset(over.data(), 'p', CFG_TEXT_SIZE - len);
    EXPECT_EQ(Codec_CfgBuf_to_str(&rec, over.data()), -1);
}

} // namespace
