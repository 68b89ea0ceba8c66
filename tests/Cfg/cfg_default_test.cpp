// Factory values of the record: the build's own, device-type and customer
// variants, and the programmable keys.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "host/paths.h"
#include "Cfg/CfgText.h"

namespace
{

// Runs the code under test as another device type of the family.
void UseProfile(uint16_t deviceType, int isPhone)
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = deviceType;
    p.isPhone = isPhone;
    BuildProfileSetForTest(p);
}

class CfgDefaultTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        BuildProfileResetForTest();
        CfgStoreResetForTest();
    }
    // Defaults over a record full of leftovers, as at a factory reset.
    void Defaults(const char *company = nullptr)
    {
        // A null company leaves CompanyStr as it is and does not clear it, so a customer set
        // earlier in the same test stays in effect.
        if (company != nullptr)
            CfgCopyText(CompanyStr, company);
        // The non-zero pattern exposes any member that SetDefaultCfg neither sets nor clears.
        std::memset(&rec, 0xA5, sizeof rec);
        SetDefaultCfg(&rec);
    }
    CfgStructTg rec;
};

TEST_F(CfgDefaultTest, BuildDefaults)
{
    Defaults();
    EXPECT_EQ(std::strlen(rec.CfgFlagStr), 4u);
    // "5678" is the mark SaveProgKeyDefaut2Flash puts into a record, so fresh defaults must carry
    // another one.
    EXPECT_STRNE(rec.CfgFlagStr, "5678");
    EXPECT_STREQ(rec.Version, "1.0.0.1");
    EXPECT_STREQ(rec.LoginUser1, "admin");
    // Ports step by 100 per account, so account 7 has SIP port 5760 and RTP port 5704. Accounts 0
    // to 3 start active, and the key timeout of 4 applies to accounts 1 to 3 but not to 0.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rec.LocalSIPPort[i], 5060 + 100 * i);
        EXPECT_EQ(rec.LocalRTPPort[i], 5004 + 100 * i);
        EXPECT_EQ(rec.AccountActive[i], i < 4 ? 1 : 0);
        EXPECT_EQ(rec.NoKeyEntryTimeout[i], i >= 1 && i <= 3 ? 4 : 0);
        EXPECT_EQ(rec.SIP_T2[i], 400);
        EXPECT_EQ(rec.SpecialFeature[i], 'd');
        EXPECT_EQ(rec.HookFlashMaxMs[i], 700);
    }
    EXPECT_EQ(rec.TimeZone, DefaultTimeZone);
    EXPECT_EQ(rec.FxoCidMinRxLevel[3], -30);
    EXPECT_STREQ(rec.Digitmap[5], "{[x*]+}");
    EXPECT_STREQ(rec.Digitmap[6], "");
    EXPECT_STREQ(rec.RingTone[9], "c=2000/4000;");
    EXPECT_EQ(rec.Line_DssKeyAttr[3].KeyNo, 3);
    EXPECT_EQ(rec.Line_DssKeyAttr[3].aid, 255);
    EXPECT_EQ(rec.Memory_DssKeyAttr[0].aid, 0);
    EXPECT_EQ(rec.EndFlag, 5784);
    EXPECT_STREQ(rec.ZVLdapData.LdapNumFilter, "(|(telephoneNumber=%)(Mobile=%))");
    // Members the defaults do not name are cleared.
    EXPECT_EQ(rec.DNS_2_A, 0);
    EXPECT_STREQ(rec.SIPServer[0], "");
    EXPECT_STREQ(rec.DHCPUserClass, "");
    // The block is read as raw bytes, so the check does not depend on how its members are laid
    // out.
    const char *exp = reinterpret_cast<const char *>(rec.ExpansionKeyConfig);
    for (size_t i = 0; i < sizeof rec.ExpansionKeyConfig; ++i)
        ASSERT_EQ(exp[i], 0) << i;
    // Nothing of what the record held before survives.
    CfgStructTg clean{};
    // One record starts as zeros and the other as 0xA5. They can match byte for byte, padding
    // included, only if the whole record is cleared before the values are set.
    SetDefaultCfg(&clean);
    EXPECT_EQ(std::memcmp(&clean, &rec, sizeof rec), 0);
}

TEST_F(CfgDefaultTest, DeviceTypeVariants)
{
    // The checks sample different account indexes, so a value written to account 0 alone would not
    // pass.
    UseProfile(DEVICE_TYPE_AUTO_ANSWER_PHONE, 1);
    Defaults();
    EXPECT_EQ(rec.SixthCodec[7], 9);
    EXPECT_EQ(rec.BellStyleConference[1], 0);
    EXPECT_EQ(rec.HookFlashMinMs[0], 30);
    EXPECT_EQ(rec.HookFlashMaxMs[7], 100);
    EXPECT_EQ(rec.FirstCodec[3], 8);
    EXPECT_EQ(rec.SecondCodec[3], 0);
    EXPECT_EQ(rec.AutoAnswer[5], 1);

    struct Case {
        uint16_t type;
        const char *delay;
        const char *tone;
    };
    // The channel range depends on the type: the FXO types name all their channels, and the mixed
    // types only the upper half, 3-4 of four or 5-8 of eight. The expansion module takes the bare
    // value without a channel prefix.
    const Case cases[] = {
        {DEVICE_TYPE_FXO_GATEWAY_4, "ch1-4:800;", "ch1-4:Y;"},
        {DEVICE_TYPE_FXO_GATEWAY_8, "ch1-8:800;", "ch1-8:Y;"},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_4, "ch3-4:800;", "ch3-4:Y;"},
        {DEVICE_TYPE_FXS_FXO_GATEWAY_8, "ch5-8:800;", "ch5-8:Y;"},
        {DEVICE_TYPE_EXPANSION_MODULE, "800", "Y"},
    };
    for (const Case &c : cases) {
        UseProfile(c.type, 0);
        Defaults();
        EXPECT_STREQ(rec.FxoDelayBeforeDial, c.delay);
        EXPECT_STREQ(rec.FxoDialWaitDialTone, c.tone);
        EXPECT_EQ(rec.SixthCodec[0], 0);
    }
    // isPhone is 0 for this phone type, so the variant has to follow the device type and not the
    // phone flag.
    UseProfile(DEVICE_TYPE_PHONE_2LINE_B, 0);
    Defaults();
    EXPECT_EQ(rec.LogFontSize, 2);
    UseProfile(DEVICE_TYPE_COMPACT_PHONE_B, 0);
    Defaults();
    EXPECT_EQ(rec.OffSpeakerDis[4], 0);
    UseProfile(DEVICE_TYPE_FXS_FXO_ADAPTER_A, 0);
    Defaults();
    EXPECT_EQ(rec.FxoRingCounts, 4);
}

TEST_F(CfgDefaultTest, CustomerVariants)
{
    // Each call refills the record first, so nothing of one customer can show up in the checks of
    // the next.
    Defaults("DARSOLE");
    EXPECT_STREQ(rec.AdminPassword, "pont3196wex");
    EXPECT_STREQ(rec.EndUserPassword, "kalvesu");
    EXPECT_EQ(rec.SixthCodec[2], 3);
    EXPECT_STREQ(rec.PSTNAccessCode, "*0");
    EXPECT_EQ(rec.FXOCIDTransferType[3], 1);

    Defaults("Murenne");
    EXPECT_STREQ(rec.DHCPUserClass, "VY743");
    EXPECT_EQ(rec.SpecialFeature[7], 'm');
    EXPECT_EQ(rec.IPQoS, 184);

    Defaults("lumeno");
    EXPECT_EQ(rec.TimeZone, 96u);
    EXPECT_EQ(rec.LocalRTPPort[0], 8000);
    // Only the first account's RTP port is special; account 1 keeps the usual 5004 + 100.
    EXPECT_EQ(rec.LocalRTPPort[1], 5104);
    EXPECT_STREQ(rec.DialTone, "f1=500@-13,f2=500@-13,c=150/250;");

    Defaults("NORVIK");
    EXPECT_EQ(std::strlen(rec.LcdShowInfoStr), 16u);

    // A blank or unknown company gives the build's own values.
    for (const char *company : {" ", "", "darsole", "Corvane"}) {
        // The comparison is case-sensitive: the first customer's name in lower case counts as
        // unknown.
        Defaults(company);
        EXPECT_STREQ(rec.AdminPassword, "vesko") << company;
        EXPECT_EQ(rec.IPQoS, 48) << company;
        EXPECT_STREQ(rec.DHCPUserClass, "") << company;
    }
}

TEST_F(CfgDefaultTest, ProgrammableKeys)
{
    // The same fourteen functions are expected from the factory defaults and from
    // TempCheckProgKeySetting, so the two must stay in step.
    const int want[14] = {36, 37, 21, 38, 36, 37, 41, 42, 40, 0, 0, 0, 0, 18};
    Defaults();
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(rec.Program_DssKeyAttr[i].DssType, want[i]) << i;

    // Only the functions change; labels and values stay.
    CfgStructTg saved = CfgBuffer;
    // TempCheckProgKeySetting takes no record and works on the global CfgBuffer, so the test fills
    // that one and restores it at the end.
    SetDefaultCfg(&CfgBuffer);
    for (auto &k : CfgBuffer.Program_DssKeyAttr)
        k.DssType = DSS_NA;
    CfgBuffer.Program_DssKeyAttr[2].DssType = DSS_BLF;
    CfgBuffer.Program_DssKeyAttr[9].DssType = DSS_URL;
    TempCheckProgKeySetting(); // a function among the first four: kept
    EXPECT_EQ(CfgBuffer.Program_DssKeyAttr[2].DssType, DSS_BLF);
    EXPECT_EQ(CfgBuffer.Program_DssKeyAttr[0].DssType, DSS_NA);

    // Now only key 9 has a function. It lies outside the first four, so it does not count and is
    // itself overwritten with 0.
    CfgBuffer.Program_DssKeyAttr[2].DssType = DSS_NA;
    CfgCopyText(CfgBuffer.Program_DssKeyAttr[9].Label, "mine");
    TempCheckProgKeySetting(); // none among the first four: all fourteen
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(CfgBuffer.Program_DssKeyAttr[i].DssType, want[i]) << i;
    EXPECT_STREQ(CfgBuffer.Program_DssKeyAttr[9].Label, "mine");
    CfgBuffer = saved;
}

// Kept outside the test because the lambda installed as the hook captures nothing and so cannot
// reach a local counter.
int gCustomKeyCalls = 0;

TEST_F(CfgDefaultTest, SaveProgKeyDefaultsWritesWholeFile)
{
    char tmpl[] = "/tmp/cfgdefXXXXXX";
    std::string root = mkdtemp(tmpl);
    // Paths now resolve below this directory, so saving writes the test's own /tmp/cfg.bin and not
    // the real one.
    host::set_root(root);
    CfgStructTg saved = CfgBuffer;
    gCustomKeyCalls = 0;
    CfgRebuildSteps.UpdateCustomKeySeting = [] { ++gCustomKeyCalls; };
    auto file = [] {
        std::ifstream in(host::path("/tmp/cfg.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    SetDefaultCfg(&CfgBuffer);
    SaveProgKeyDefaut2Flash();
    // Saving sets the mark in the record in memory too, not just in the file.
    EXPECT_STREQ(CfgBuffer.CfgFlagStr, "5678");
    EXPECT_EQ(gCustomKeyCalls, 1);
    std::string text = file();
    // The file has a fixed size of 16384 bytes, however short the settings text is.
    ASSERT_EQ(text.size(), 16384u);
    // A search from position 0 that must match at 0 is a "starts with" test. The checksum's value
    // is not compared.
    EXPECT_EQ(text.rfind("Flag=5678&CheckSum=", 0), 0u);
    // A key with an empty value is still written, as "P8951=", and the end mark follows the last
    // key.
    EXPECT_NE(text.find("&P8686=CORVANE&P8951=&end"), std::string::npos);

    // A record that does not fit leaves the file as it was.
    for (size_t i = 0; i < CfgKeyCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[i];
        char *m = static_cast<char *>(CfgKeyMember(&CfgBuffer, &e));
        // Fills these text members to capacity so that the settings together exceed the fixed file
        // size. Keys without a member give a null pointer and must be skipped.
        if (m != nullptr && e.kind == CFG_KIND_TEXT && e.set == CFG_SET_T)
            CfgCopyText(m, e.size, std::string(e.size, 'w').c_str());
    }
    SaveProgKeyDefaut2Flash();
    // The size has to be known before the file is touched, since a failed save may not change a
    // single byte.
    EXPECT_EQ(file(), text);

    CfgRebuildSteps.UpdateCustomKeySeting = nullptr;
    CfgBuffer = saved;
    std::filesystem::remove_all(root);
    host::set_root("");
}

TEST_F(CfgDefaultTest, DefaultTextsForEmptyValues)
{
    EXPECT_STREQ(CfgDefaultTextOfKey(8681), "admin");
    EXPECT_STREQ(CfgDefaultTextOfKey(8685), "Copyright (C) Corvane. All rights reserved.");
    EXPECT_EQ(CfgDefaultTextOfKey(8682), nullptr); // an explicit empty value
    // A key that is not in the table also gives null, so the result does not tell it from a key
    // whose empty value is meant.
    EXPECT_EQ(CfgDefaultTextOfKey(1), nullptr);
}

} // namespace
