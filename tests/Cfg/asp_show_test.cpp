// Page template engine and its key renderings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <algorithm>

#include "Cfg/AspKeyTable.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/oss/oss_timer.h"

namespace
{

// The length is passed apart from the text, so a page may hold NULs. The engine's own return value
// goes to ret when asked for.
std::string Render(const std::string &page, int *ret = nullptr)
{
    std::string out;
    int n = File2Buffer(page.data(), out, static_cast<int>(page.size()));
    if (ret)
        *ret = n;
    return out;
}

// 255 stands for a script without a selector; other selectors are passed as characters, '1' and
// not 1. Each call also checks that the returned length matches the text produced.
std::string Key(uint16_t key, uint8_t sel = 255)
{
    std::string out;
    size_t n = AspShow(out, key, sel);
    EXPECT_EQ(n, out.size()) << key;
    return out;
}

// Every test starts from the default configuration, zeroed accounts and zero uptime. The engine
// reads globals, so hooks, profile and texts changed by a test are put back in TearDown.
class Asp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        std::memset(AccountInfo, 0, sizeof AccountInfo);
        saved_ = gAspStatusHooks;
        Elapse1s = 0;
    }
    void TearDown() override
    {
        gAspStatusHooks = saved_;
        CfgStoreResetForTest();
        BuildProfileResetForTest();
        std::strcpy(CompanyStr, company_);
        NATTypeStr[0] = '\0';
        // Key 60001 frees this buffer itself when rendered. The free here serves a test that
        // stopped before that, and the null pointer prevents a second free.
        std::free(CsvBufPtr);
        CsvBufPtr = nullptr;
        CsvBufLen = 0;
    }
    AspStatusHooks saved_{};
    char company_[32] = {};
    // Call this before changing CompanyStr, because company_ is what gets copied back.
    void SaveCompany() { std::strcpy(company_, CompanyStr); }
};

// White space after a script's end is swallowed, newlines included, so "%>   B" yields "B"
// directly after the value. A syntax error writes its message and ends the page. The two long rows
// pin the limit: 256 filler characters pass and 257 do not. Key 65539 is 65536 + 3 and wraps to
// key 3 in 16 bits.
TEST_F(Asp, ScriptSyntax)
{
    std::strcpy(CfgBuffer.UserCallerName[0], "Ann");
    struct Row {
        std::string page, want;
    } rows[] = {
        {"A <% 3 %>   B", "A AnnB"},
        {"x<% 12345678 1 %>tail", "xillegal script\n"},
        {"x<%3 1 tail", "xUnterminated script\n"},
        {"x<%  ", "xillegal script\n"},       // empty token
        {"x<% %>", "xUnterminated script\n"}, // the token is "%>"
        {"<% 3 " + std::string(256, 'z') + "%>.", "Ann."},
        {"<% 3 " + std::string(257, 'z') + "%>.", "illegal script\n"},
        {"[<% P3 %>]", "[]"},
        {"[<% 65539 %>]", "[Ann]"},
        {"[<% 3%> ]", "[Unterminated script\n"}, // the token runs into "%>"
        {"a<% 271 1 %>\n<% 271 %>b", "acheckedb"},
    };
    // Forty characters are enough to tell the rows apart without printing the long fillers.
    for (const Row &r : rows)
        EXPECT_EQ(Render(r.page), r.want) << r.page.substr(0, 40);

    int n = -1;
    // A page without scripts yields no output and 0, so the caller has to send the original text
    // itself.
    EXPECT_EQ(Render("plain page", &n), "");
    EXPECT_EQ(n, 0);
    // The text after the last script is copied once, NULs and all; scripts
    // after a NUL are not seen.
    std::string page("<% 3 %>ab\0<% 3 %>c", 18);
    // The explicit length of 18 keeps the NUL inside the page. The result is 14 long: 3 for Ann, 2
    // for ab, 1 for the NUL and 8 for the unrendered rest.
    EXPECT_EQ(Render(page, &n), std::string("Annab\0<% 3 %>c", 14));
    EXPECT_EQ(n, 14);
    EXPECT_EQ(GetDssKeyStrNum(), 47);
    EXPECT_STREQ(skipWhite(" \t\r\n\f\vx"), "x");
    EXPECT_EQ(skipWhite(static_cast<const char *>(nullptr)), nullptr);
}

TEST_F(Asp, SelectorPassesFirstCharacter)
{
    CfgBuffer.AccountActive[0] = 1;
    // The selector 10 acts as '1', while blanks alone count as no selector and mark nothing.
    EXPECT_EQ(Render("<% 271 10 %>"), "checked");
    EXPECT_EQ(Render("<% 271   %>"), "");
}

// Mixes ordinary values with ones outside their range or without a terminator. Selectors above 9
// are upper-case letters: the stored 11 is marked by 'B' and not by 'b'.
TEST_F(Asp, ConfigurationKeys)
{
    CfgBuffer.AccountActive[0] = 1;
    CfgBuffer.CallerIDScheme[0] = 11;
    CfgBuffer.LocalSIPPort[0] = 0;
    CfgBuffer.WanIP_A = 0;
    CfgBuffer.PC_L2_8021P = 9;
    CfgBuffer.TimeZone = 105;
    CfgBuffer.Line_DssKeyAttr[0].aid = 255;
    CfgBuffer.Line_DssKeyAttr[1].DssType = static_cast<DSS_TYPE>(3);
    CfgBuffer.FirstCodec[0] = 18;
    CfgBuffer.CallerReqTimer[0] = 1;
    CfgBuffer.VOIP_L2_8021P = 8;
    CfgBuffer.FXOCurrentDisThreshold = 0;
    CfgBuffer.DHCPSupportFlag = 2;
    // Fills the whole field and leaves no NUL. Key 4000 then renders empty, while the terminated
    // BusyTone prints in full under 4002.
    std::memset(CfgBuffer.DialTone, 'x', sizeof CfgBuffer.DialTone);
    std::strcpy(CfgBuffer.BusyTone, "480+620");
    // Stops one byte short so that the last byte stays NUL; the longest name, 31 characters, must
    // print uncut.
    std::memset(CfgBuffer.MultiKeyName[0], 'm', sizeof CfgBuffer.MultiKeyName[0] - 1);
    CfgBuffer.LanDeviceMode = 0;
    std::strcpy(CfgBuffer.AuthPassword[0], "");
    std::strcpy(CfgBuffer.PPPoEPassword, "secret");
    std::memcpy(CfgBuffer.ClonedWanMAC_A, "0a", 2);
    const std::string m31(31, 'm');
    struct Row {
        uint16_t key;
        uint8_t sel;
        const char *want;
    } rows[] = {
        {34, '0', "????????"},  {83, 255, "????????"}, {8631, 255, "????????"}, {271, '1', "checked"},
        {271, '0', ""},         {271, '2', ""},        {271, 255, ""},          {262, '1', "checked "},
        {853, 'B', "selected"}, {853, 'b', ""},        {40, 255, ""},           {9, 255, "0"},
        {230, 255, "0"},        {87, 255, ""},         {764, 255, "100"},       {64, 'A', "selected"},
        {64, 'B', ""},          {41500, '1', "Auto"},  {41500, '0', "255"},     {41500, '2', ""},
        {41201, '1', "BLF"},    {41201, '0', "3"},     {57, '1', "G.729A/B"},   {57, '0', "18"},
        {57, '2', ""},          {4000, 255, ""},       {4002, 255, "480+620"},  {302, 255, m31.c_str()},
        {8601, 255, "PPPoE"},   {8607, 255, "Router"}, {115, 255, "0a"},        {116, 255, ""},
        {1, 255, ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Key(r.key, r.sel), r.want) << r.key << " sel " << int(r.sel);
    // Rendering also writes to the record: the out-of-range 9 has become 0, and the threshold of 0
    // has become 100. These checks must therefore follow the loop.
    EXPECT_EQ(CfgBuffer.PC_L2_8021P, 0);
    EXPECT_EQ(CfgBuffer.FXOCurrentDisThreshold, 100);
}

// These keys store a value that differs from the selector standing for it. Under key 209, 100 is
// marked by '1', 50 by '0' and 150 by none.
TEST_F(Asp, MappedChoices)
{
    struct Row {
        uint16_t key;
        uint32_t value;
        uint8_t sel; // the one selector that marks, 0 for none
    } rows[] = {
        {209, 100, '1'}, {209, 150, 0},  {209, 50, '0'}, {283, 800, '8'}, {283, 100, 0},
        {198, 104, '4'}, {198, 4, 0},    {245, 10, 'A'}, {245, 3, 0},     {64, 105, 'A'},
        {64, 1, 'B'},    {64, 26, 'a'},  {64, 52, 0},    {69, 60, 0},     {69, 105, 0},
        {69, 52, 'A'},   {69, 106, 'I'}, {69, 61, 'J'},  {69, 103, 'z'},  {69, 104, '9'},
    };
    const std::string sels = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (const Row &r : rows) {
        const AspKeyEntry *e = AspFindKey(r.key);
        ASSERT_NE(e, nullptr);
        // The value goes straight into the record at the table's offset, in the width the table
        // gives. A wider write would spill into the neighbouring member, and memcpy avoids relying
        // on alignment.
        uint8_t *m = reinterpret_cast<uint8_t *>(&CfgBuffer) + e->offset;
        if (e->kind == CFG_KIND_U8)
            *m = static_cast<uint8_t>(r.value);
        else if (e->kind == CFG_KIND_U16) {
            uint16_t v = static_cast<uint16_t>(r.value);
            std::memcpy(m, &v, 2);
        } else
            std::memcpy(m, &r.value, 4);
        // Trying all 62 selectors proves that the right one marks and that no other does. A row
        // with sel 0 expects no mark at all, since 0 is not among them.
        for (char s : sels)
            EXPECT_EQ(Key(r.key, s), s == r.sel ? "selected" : "") << r.key << " " << r.value << " " << s;
    }
}

// Secrets print masked, and a form posting the mask back (or nothing) keeps them.
TEST_F(Asp, SecretsMaskedAndKept)
{
    // Empties the setter's hooks, so that none set elsewhere runs during the posts below.
    gCfgSetterServices = {};
    const uint16_t secrets[] = {34,   83,   8628, 5436, 8524, 8534, 8544, 8554, 8564, 8574, 8584, 8589, 8594,
                                8631, 8151, 8152, 5730, 794,  795,  1794, 1795, 1894, 1895, 1994, 1995};
    for (uint16_t key : secrets) {
        const AspKeyEntry *e = AspFindKey(key);
        ASSERT_NE(e, nullptr) << key;
        char *m = reinterpret_cast<char *>(&CfgBuffer) + e->offset;
        // Clearing first and copying at most size - 1 characters keeps the text terminated. Fields
        // under nine bytes hold a shortened secret, which is why before is read back from the
        // field.
        std::memset(m, 0, e->size);
        std::memcpy(m, "12345678", std::min<size_t>(8, e->size - 1));
        const std::string before(m);
        EXPECT_EQ(Key(key), "????????") << key;
        for (std::string value : {"????????", ""}) {
            std::string text = "P" + std::to_string(key) + "=" + value;
            std::vector<char> buf(text.begin(), text.end());
            buf.push_back('\0');
            GetPostCfg(buf.data(), static_cast<int>(text.size()), CFG_FROM_WEB, 0);
            EXPECT_EQ(std::string(m), before) << key << " posted \"" << value << "\"";
        }
    }
}

TEST_F(Asp, StoredTextsAreEscaped)
{
    // Holds all five characters that have an entity. The ampersands of the entities produced must
    // not be escaped again.
    std::strcpy(CfgBuffer.UserCallerName[0], "<b>\"x\"&'");
    EXPECT_EQ(Key(3), "&lt;b&gt;&quot;x&quot;&amp;&#39;");
    // Status texts kept outside the configuration record go through the same escaping.
    std::strcpy(NATTypeStr, "<i>");
    EXPECT_EQ(Key(80), "&lt;i&gt;");
    std::strcpy(UrLBuffer, "a\"b");
    EXPECT_EQ(Key(43415), "a&quot;b");
    // TearDown does not clear this buffer, so the test does.
    UrLBuffer[0] = '\0';
}

// One set collects the keys of both tables, so a key repeated within a table or shared between
// them fails at its insert.
TEST_F(Asp, TableHoldsEveryKeyOnce)
{
    std::set<uint16_t> keys;
    for (size_t i = 0; i < AspKeyCount; ++i) {
        const AspKeyEntry &e = AspKeyTable[i];
        EXPECT_TRUE(keys.insert(e.key).second) << e.key;
        // Other code adds the offset to the start of the record and reads or writes there, so an
        // entry must end within the structure.
        EXPECT_LE(e.offset + e.size, static_cast<int32_t>(sizeof(CfgStructTg))) << e.member;
        // A plain choice is matched by one character, 0 to 9 and then A to F, so 15 is the highest
        // value it can mark.
        if (e.cls == ASP_CHOICE) {
            EXPECT_LE(e.hi, 15) << e.key;
        }
    }
    for (size_t i = 0; i < AspStatusKeyCount; ++i)
        EXPECT_TRUE(keys.insert(AspStatusKeys[i].key).second) << AspStatusKeys[i].key;
    // Adding or removing a key in either table means changing this total as well.
    EXPECT_EQ(keys.size(), 1138u);
}

TEST_F(Asp, StatusAndBlocks)
{
    SaveCompany();
    // 86400 + 3600 + 60 + 1 seconds, so that each unit of the uptime text shows exactly 1.
    Elapse1s = 90061;
    CfgBuffer.DHCPSupportFlag = 1;
    std::strcpy(OEMTypeStr, "743");
    std::strcpy(DeviceTypeStr, "VY");
    gCfgNetworkHooks.GetNetIfEthaddr = [](char *buf) {
        std::strcpy(buf, "00:11:22:33:44:55");
        return 0;
    };
    // Only account 0 reports do-not-disturb, so the accounts can be told apart.
    gAspStatusHooks.GetDNDStatus = [](int aid) { return aid == 0 ? 1 : 0; };
    // Several keys print "<!--" or "-->" around a part of the page. Both markers together hide
    // that part from the browser, and empty texts let it show.
    struct Row {
        uint16_t key;
        const char *want;
    } rows[] = {
        {8674, "<!--"},
        {8675, "-->"},
        {2529, ""},
        {2541, ""},
        {2530, "-->"},
        {9169, "<!--"},
        {199, "1 day(s) 1 hour(s) 1 min(s) 1 sec(s)"},
        {1190, "1"},
        {1191, "1"},
        {1192, "1"},
        {1193, "1"},
        {211, "Disabled"},
        {80, "Unknown"},
        {210, "Yes"},
        {67, "00:11:22:33:44:55"},
        {89, "VY743"},
        {2800, "On Hook"},
        {2840, ""},
        {2801, "Unregistered"},
        {2802, "Yes"},
        {2812, "No"},
        {2803, ""},
        {8710, "<!--"},
        {8708, ""},
        {9167, "Copyright (C) Corvane. All rights reserved."},
        {30003, "0"},
        {60001, ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Key(r.key), r.want) << r.key;
    // With no forward target reported, rendering the account's keys must leave its forward type at
    // 0.
    EXPECT_EQ(AccountInfo[0].CallForwardType, 0);

    // The company text alone switches the language here, before any change of device.
    std::strcpy(CompanyStr, "BRUNOVEX");
    EXPECT_EQ(Key(2802), "да");
    // Starts from this build's profile and changes only the device type. Key 2802 still follows
    // the company text, while 211 now follows the device; with the company restored, 2802 is "Yes"
    // again.
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_RING_LED_PHONE_C;
    BuildProfileSetForTest(p);
    EXPECT_EQ(Key(2802), "да");
    EXPECT_EQ(Key(211), "Deshabilitado");
    std::strcpy(CompanyStr, company_);
    EXPECT_EQ(Key(2802), "Yes");
    p.deviceType = DEVICE_TYPE_PHONE_3LINE_C;
    BuildProfileSetForTest(p);
    // The reverse of the table above: on this phone the part behind 8674 shows and the one behind
    // 2529 is hidden.
    EXPECT_EQ(Key(8674), "");
    EXPECT_EQ(Key(2529), "<!--");
}

TEST_F(Asp, OneShotTextsAndForwardBits)
{
    // Must come from malloc, because rendering key 60001 releases the buffer and clears the
    // pointer. That is why the second rendering is empty.
    CsvBufPtr = static_cast<char *>(std::malloc(8));
    std::strcpy(CsvBufPtr, "a<b");
    CsvBufLen = 3;
    EXPECT_EQ(Key(60001), "a&lt;b");
    EXPECT_EQ(Key(60001), "");
    EXPECT_EQ(CsvBufPtr, nullptr);

    // Static, so that a lambda without captures can return it.
    static char info[512];
    std::strcpy(info, "<b>bad file</b>");
    gAspStatusHooks.SipCAfileInfo = [] { return info; };
    // This text is printed with its markup intact, unlike the stored texts. The hook returns the
    // same buffer each time, so the empty second result shows that rendering empties it in place.
    EXPECT_EQ(Key(9160), "<b>bad file</b>");
    EXPECT_EQ(Key(9160), "");

    // Fills in a target for account 1 and type 2 only, leaving the output untouched otherwise. Key
    // 2814 is the one that asks for that pair.
    gAspStatusHooks.GetForwardInfo = [](int aid, char *out, int type) {
        if (aid == 1 && type == 2)
            std::strcpy(out, "100");
        return 0;
    };
    EXPECT_EQ(Key(2814), "100");
    EXPECT_EQ(Key(2813), "");
    // Rendering 2814 recorded the type it found, and the empty 2813 afterwards did not clear it.
    EXPECT_EQ(AccountInfo[1].CallForwardType, 2);

    std::strcpy(CfgBuffer.ScreenPhoto, "a");
    EXPECT_EQ(Key(8763), "");
    // Rendering the key replaced the stored "a" with the default list, although the key itself
    // printed nothing.
    EXPECT_STREQ(CfgBuffer.ScreenPhoto, "screensaver1+screensaver2+screensaver3");
    StSmsSendMessage.aid = 2;
    EXPECT_EQ(Key(58100, '2'), "selected");
    EXPECT_EQ(Key(58100, '1'), "");
}

// Every key with every selector, on the default and on a record whose every
// byte is set (texts without a NUL); AddressSanitizer watches the reads.
TEST_F(Asp, SweepEveryKey)
{
    // No output is compared; the test passes if each call returns without a bad read. Two passes
    // of 65536 keys with 17 calls each make about 2.2 million renderings.
    const std::string sels = "0123456789ABCDEF";
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            std::memset(&CfgBuffer, 'x', sizeof CfgBuffer);
        // The counter is wider than the key on purpose: a 16-bit one would wrap to 0 after 65535
        // and the loop would not end.
        for (unsigned key = 0; key < 65536; ++key) {
            std::string out;
            AspShow(out, static_cast<uint16_t>(key), 255);
            for (char s : sels)
                AspShow(out, static_cast<uint16_t>(key), s);
        }
    }
}

} // namespace
