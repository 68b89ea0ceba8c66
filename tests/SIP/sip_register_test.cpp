// Registration policy and the core's periodic work on the stack's clock:
// REGISTERs are recorded as the core sends them and answered from the
// test as a registrar would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RTOS/midware/zv_log.h"
#include "SIP/sip_register.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"

namespace
{

struct CcRec {
    uint16_t id;
    int aid;
};
std::vector<CcRec> gCc;
std::vector<std::string> gLog;

class Registration : public VuaFixture
{
  protected:
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override
    {
        std::vector<std::pair<uint16_t, const char *>> k = {
            {31, "1"}, {32, "60"}, {34, "secret"}, {36, "100"}, {40, "5060"}};
        for (const auto &e : extra_)
            k.push_back(e);
        return k;
    }
    void SetUp() override
    {
        VuaFixture::SetUp();
        gCc.clear();
        gLog.clear();
        SipTuSend = [](const char *to, uint16_t id, const void *d, uint16_t n) {
            if (std::strcmp(to, "CallCtlPro") == 0 && n >= sizeof(RegReportStruct)) {
                RegReportStruct r{};
                std::memcpy(&r, d, sizeof r);
                gCc.push_back({id, r.SipInfo.aid});
            }
        };
        zv_set_lcd_log_hook([](const char *t) { gLog.emplace_back(t); });
    }
    void TearDown() override
    {
        SipTuSend = nullptr;
        zv_set_lcd_log_hook(nullptr);
        VuaFixture::TearDown();
    }
    // The REGISTERs sent since the last call.
    std::vector<std::string> Registers()
    {
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        std::vector<std::string> out;
        for (const std::string &s : sent)
            if (s.rfind("REGISTER ", 0) == 0)
                out.push_back(s);
        sent.clear();
        return out;
    }
    // The registrar's answer to a REGISTER.
    void Answer(const std::string &reg, int status, const std::string &reason, const std::string &extra = "")
    {
        std::string a = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
            a += std::string(h) + ": " + Header(reg, h) + (std::strcmp(h, "To") == 0 ? ";tag=reg1" : "") +
                 "\r\n";
        a += extra + "Content-Length: 0\r\n\r\n";
        Feed(a, 3);
    }
    void Challenge(const std::string &reg)
    {
        Answer(reg, 401, "Unauthorized",
               "WWW-Authenticate: Digest realm=\"192.0.2.10\", nonce=\"n" + std::to_string(nonce_++) +
                   "\", qop=\"auth\"\r\n");
    }
    int Count(uint16_t id) const
    {
        return static_cast<int>(
            std::count_if(gCc.begin(), gCc.end(), [&](const CcRec &r) { return r.id == id; }));
    }
    static bool Logged(const std::string &part)
    {
        return std::any_of(gLog.begin(), gLog.end(),
                           [&](const std::string &l) { return l.find(part) != l.npos; });
    }
    std::vector<std::pair<uint16_t, const char *>> extra_;
    int nonce_ = 1;
};

TEST_F(Registration, ChallengeAnswerAndUnregister)
{
    ASSERT_EQ(RegStart(0, 0), 0);
    std::vector<std::string> r = Registers();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, r[0].find("\r\n")), "REGISTER sip:192.0.2.10:5060 SIP/2.0");
    EXPECT_EQ(Header(r[0], "CSeq"), "1 REGISTER");
    EXPECT_EQ(Header(r[0], "Expires"), "3600");
    EXPECT_EQ(Header(r[0], "Authorization"), "");
    Challenge(r[0]);
    std::vector<std::string> r2 = Registers();
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(Header(r2[0], "CSeq"), "2 REGISTER");
    EXPECT_EQ(Header(r2[0], "Call-ID"), Header(r[0], "Call-ID"));
    EXPECT_EQ(Header(r2[0], "From"), Header(r[0], "From"));
    EXPECT_NE(Header(r2[0], "Authorization").find("nonce=\"n1\""), std::string::npos);
    Answer(r2[0], 200, "OK", "Contact: <sip:100@192.0.2.20:5060;transport=UDP>;expires=3600\r\n");
    EXPECT_EQ(Count(EV_CALL_REG_OK), 1);
    RegSupervise(0);
    EXPECT_EQ(Count(EV_CALL_REG_OK), 2) << "the success rule and the supervision";
    EXPECT_TRUE(Logged("SIP: account 0 reg success\n"));

    // Unregister: the same REGISTER with Expires 0 and CSeq one higher.
    ASSERT_EQ(vua_register_remove(regparam[0].regid), 0);
    ASSERT_EQ(vua_register_send_register(regparam[0].regid, nullptr), 0);
    std::vector<std::string> u = Registers();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(Header(u[0], "Expires"), "0");
    EXPECT_EQ(Header(u[0], "CSeq"), "3 REGISTER");
    EXPECT_EQ(Header(u[0], "Contact"), Header(r[0], "Contact"));
    EXPECT_EQ(Header(u[0], "Authorization"), "") << "only the new challenge's credentials";
}

} // namespace
