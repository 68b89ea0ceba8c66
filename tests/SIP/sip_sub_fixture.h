// The core of VuaFixture with the records to call control and the screen
// and the log lines recorded, programmable keys set through call control's
// key table, and the answers a server gives to what the device sent.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Call/CallLeaves.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"
#include "support/log_capture.h"

class SipSubFixture : public VuaFixture
{
  public:
    struct Rec {
        std::string to;
        uint16_t id;
        std::vector<uint8_t> data;
    };
    static inline std::vector<Rec> recs;

  protected:
    LogCapture log_;
    // Subscriptions last 60 minutes; the account subscribes for message
    // waiting and has a BLF list.
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override
    {
        return {{32, "60"}, {99, "1"}, {134, "list1@192.0.2.10"}};
    }
    void SetUp() override
    {
        VuaFixture::SetUp();
        recs.clear();
        gSipTuHooks.Send = [](const char *to, uint16_t id, const void *d, uint16_t n) {
            const auto *b = static_cast<const uint8_t *>(d);
            recs.push_back({to, id, std::vector<uint8_t>(b, b + n)});
            return 0;
        };
        LogCapture::Clear();
        AccountInfo[0].wSSIPAddr = 0xC000020A;
    }
    void TearDown() override
    {
        gSipTuHooks.Send = nullptr;
        VuaFixture::TearDown();
        // Later tests of the binary start from an empty account view.
        CfgZeroAccountView();
        SetDefaultCfg(&CfgBuffer);
    }
    static void SetKey(unsigned key, DSS_TYPE type, const char *value, int aid = 0)
    {
        DssKeyAttrStruct *k = GetDssKeyAttr(key);
        ASSERT_NE(k, nullptr) << key;
        k->DssType = type;
        k->aid = aid;
        std::snprintf(k->Value, sizeof k->Value, "%s", value);
    }
    // "CC 799", "LCMEntry 340" ...
    static std::vector<std::string> Ids()
    {
        std::vector<std::string> out;
        for (const Rec &r : recs)
            out.push_back((r.to == "CallCtlPro" ? "CC " : r.to + " ") + std::to_string(r.id));
        return out;
    }
    // The requests of a method sent since the last call (after stack passes).
    static std::vector<std::string> Sent(const std::string &method)
    {
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        std::vector<std::string> out;
        for (const std::string &s : sent)
            if (s.rfind(method + " ", 0) == 0)
                out.push_back(s);
        sent.clear();
        return out;
    }
    // A server's answer to a request the device sent.
    void Answer(const std::string &req, int status, const std::string &reason, const std::string &extra = "")
    {
        std::string a = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
            a += std::string(h) + ": " + Header(req, h) + (std::strcmp(h, "To") == 0 ? ";tag=srv1" : "") +
                 "\r\n";
        a += extra + "Content-Length: 0\r\n\r\n";
        Feed(a, 3);
    }
    // A NOTIFY from `from` (host order) outside any dialog; the first line
    // of the answer.
    std::string NotifyFrom(uint32_t from, const std::string &event, const std::string &body = "",
                           const std::string &type = "")
    {
        const std::string branch = "nt" + std::to_string(++n_);
        const std::string text =
            "NOTIFY sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" + branch +
            "\r\nFrom: <sip:srv@192.0.2.10>;tag=s" + branch +
            "\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: " + branch +
            "@192.0.2.10\r\nCSeq: 1 NOTIFY\r\nEvent: " + event + "\r\n" +
            (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sent.clear();
        SIPParse(text.data(), static_cast<int>(text.size()), from, 5060, 0);
        for (int i = 0; i < 4; ++i)
            vSipExecute();
        const Lines first = FirstLines();
        return first.empty() ? std::string() : first.back();
    }

  private:
    int n_ = 0;
};
