// The user-agent core in a device root of its own: phone profile, account 0
// at 192.0.2.20 with server 192.0.2.10, the stack on a clock the test sets,
// every datagram recorded instead of sent.
#pragma once

#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "SIP/sip_pro.h"
#include "support/temp_dev_root.h"

class VuaFixture : public ::testing::Test
{
  public:
    static inline std::vector<std::string> sent;
    static inline timeval now{5000, 0};
    using Lines = std::vector<std::string>;

  protected:
    // Keys set on top of the defaults before the core starts.
    virtual std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const { return {}; }

    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>("vua");
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        SetDefaultCfg(&CfgBuffer);
        std::vector<std::pair<uint16_t, const char *>> keys = {{8, "1"},           {9, "192"}, {10, "0"},
                                                               {11, "2"},          {12, "20"}, {271, "1"},
                                                               {47, "192.0.2.10"}, {35, "100"}};
        for (const auto &k : ExtraKeys())
            keys.push_back(k);
        for (auto [k, v] : keys)
            ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0) << "P" << k;
        SaveCfg2Flash(0);
        SipProResetForTest();
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        now = timeval{5000, 0};
        vsip_set_clock([](timeval *t) { *t = now; });
        ASSERT_EQ(vua_init(), 0);
        const int one = 1;
        vua_set_option(VUA_OPT_DONT_SEND_101, &one);
        sent.clear();
        gVuaHooks.udp_send = [](int, uint32_t, uint16_t, uint32_t, uint16_t, const void *d, unsigned n) {
            sent.emplace_back(static_cast<const char *>(d), n);
            return 0;
        };
    }
    void TearDown() override
    {
        vua_release();
        gVuaHooks.udp_send = nullptr;
        vsip_set_clock(nullptr);
        // The account view the saved keys made (valid account 0, its server
        // address) would start the next test's registrations.
        CfgStoreResetForTest();
        BuildProfileResetForTest();
        root_.reset();
    }
    // The datagram as the SIP process takes it from 192.0.2.10:5060, then
    // `runs` stack passes; the first lines of what the core sent.
    Lines Feed(const std::string &text, int runs = 4)
    {
        sent.clear();
        SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
        for (int i = 0; i < runs; ++i)
            vSipExecute();
        return FirstLines();
    }
    static Lines FirstLines()
    {
        Lines first;
        for (const std::string &s : sent)
            first.push_back(s.substr(0, s.find("\r\n")));
        return first;
    }
    static std::string Header(const std::string &msg, const std::string &name)
    {
        const size_t at = msg.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const size_t from = at + name.size() + 4;
        return msg.substr(from, msg.find("\r\n", from) - from);
    }

  private:
    std::unique_ptr<TempDevRoot> root_;
};
