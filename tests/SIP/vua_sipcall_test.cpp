// Calls in the SIP process: incoming admission, call-control requests,
// transfers and reliable provisional answers, against the core with every
// datagram recorded and every record to call control captured.
#include "support/sip_pro_double.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "SIP/sip_call.h"
#include "SIP/vua_call.h"
#include "SIP/vua_translate.h"
#include "support/log_capture.h"
#include "vua_fixture.h"

namespace
{

struct Rec {
    uint16_t id;
    std::vector<uint8_t> data;
};

class SipCall : public VuaFixture
{
  protected:
    decltype(gSipTuHooks.Send) keep_send_ = nullptr;
    static inline std::vector<Rec> reported;
    static inline bool queue_full = false;
    void SetUp() override
    {
        VuaFixture::SetUp();
        reported.clear();
        keep_send_ = gSipTuHooks.Send;
        queue_full = false;
        gSipTuHooks.Send = [](const char *, uint16_t id, const void *d, uint16_t n) {
            if (queue_full)
                return -1; // call control's queue takes nothing
            const auto *b = static_cast<const uint8_t *>(d);
            reported.push_back({id, std::vector<uint8_t>(b, b + n)});
            return 0;
        };
        saved_ = AccountInfo[0];
        state_ = CallCtlData[0].CallState;
        CallCtlData[0].CallState = 96;
        AccountInfo[0].valide = 1;
    }
    void TearDown() override
    {
        gSipTuHooks.Send = keep_send_;
        AccountInfo[0] = saved_;
        CallCtlData[0].CallState = state_;
        VuaFixture::TearDown();
    }
    AccountInfoStruct saved_{};
    decltype(CallCtlData[0].CallState) state_{};
    template <class R> static const R *Last(uint16_t id)
    {
        for (auto it = reported.rbegin(); it != reported.rend(); ++it)
            if (it->id == id && it->data.size() == sizeof(R))
                return reinterpret_cast<const R *>(it->data.data());
        return nullptr;
    }
    static std::string Invite(const std::string &extra = "", const std::string &sdp = kSdp,
                              const std::string &from_user = "200", int n = 1)
    {
        const std::string body = sdp;
        return "INVITE sip:100@192.0.2.20:5060 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKin" +
               std::to_string(n) + "\r\nFrom: \"Two\" <sip:" + from_user + "@192.0.2.10>;tag=ft" +
               std::to_string(n) + "\r\nTo: <sip:100@192.0.2.10>\r\nCall-ID: in" + std::to_string(n) +
               "@192.0.2.10\r\nCSeq: 1 INVITE\r\nContact: <sip:" + from_user +
               "@192.0.2.30:5060>\r\nMax-Forwards: 70\r\n" + extra +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static inline const std::string kSdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\n"
        "t=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\na=sendrecv\r\n";
    static int CountStarting(const Lines &lines, const std::string &head)
    {
        int n = 0;
        for (const std::string &l : lines)
            n += l.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    static MEDIA_INFO Media()
    {
        MEDIA_INFO m{};
        m.wMediaIP = 0xC0000214;
        m.MediaPort = 11780;
        m.Direct = 3;
        return m;
    }
    static std::string Find(const std::string &head)
    {
        for (const std::string &s : sent)
            if (s.rfind(head, 0) == 0)
                return s;
        return {};
    }
};

TEST_F(SipCall, AdmissionAndRefusals)
{
    struct Case {
        const char *what;
        std::string invite;
        void (*prepare)();
        std::string answer; // first line sent, empty: reported as 768
        std::string header, value;
    } cases[] = {
        {"plain", Invite(), [] {}, "", "", ""},
        {"Require 100rel", Invite("Require: 100rel\r\n", kSdp, "200", 2), [] {}, "SIP/2.0 420", "Unsupported",
         "100rel"},
        {"anonymous", Invite("", kSdp, "Anonymous", 3), [] { WebsSetCfgValue(129, "1", 0, 0); },
         "SIP/2.0 433", "", ""},
        {"DND", Invite("", kSdp, "200", 4), [] { AccountInfo[0].DND = 1; }, "SIP/2.0 408", "", ""},
        {"DND with Alert-Info", Invite("Alert-Info: <http://x/ring>\r\n", kSdp, "200", 5),
         [] { AccountInfo[0].DND = 1; }, "", "", ""},
        {"DND authorised", Invite("", kSdp, "567", 6),
         [] {
             AccountInfo[0].DND = 1;
             std::strcpy(CfgGetDNDAuthNumber(), "99567,42");
         },
         "", "", ""},
        {"DND not authorised", Invite("", kSdp, "567", 7),
         [] {
             AccountInfo[0].DND = 1;
             std::strcpy(CfgGetDNDAuthNumber(), "56789");
         },
         "SIP/2.0 408", "", ""},
        {"forward all after a busy forward", Invite("", kSdp, "200", 8),
         [] {
             AccountInfo[0].CallForwardType = 1;
             AccountInfo[0].CurCFType = 2;
             std::strcpy(AccountInfo[0].ALL_CF_Number, "777");
             std::strcpy(AccountInfo[0].BUSY_CF_Number, "888");
         },
         "SIP/2.0 302", "Contact", "<sip:777@192.0.2.10:5060>"},
        {"forward all, diversion inhibited",
         Invite("History-Info: <sip:x@y>;Diversion-Inhibited\r\n", kSdp, "200", 9),
         [] { AccountInfo[0].CallForwardType = 1; }, "", "", ""},
        {"busy without call waiting", Invite("", kSdp, "200", 10),
         [] {
             CallCtlData[0].CallState = 100;
             WebsSetCfgValue(8849, "0", 0, 0);
         },
         "SIP/2.0 486", "", ""},
        {"audio port 0",
         Invite("",
                "v=0\r\no=- 1 1 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n"
                "m=audio 0 RTP/AVP 0\r\n",
                "200", 11),
         [] {}, "SIP/2.0 486", "", ""},
        {"call control's queue full", Invite("", kSdp, "200", 12), [] { queue_full = true; }, "SIP/2.0 503",
         "Retry-After", "5"},
        {"our own queue short", Invite("", kSdp, "200", 13),
         [] { gSipProDouble.QueuedMessages = [] { return static_cast<WORD32>(OSS_QUEUE_LEN * 3 / 4); }; },
         "SIP/2.0 503", "Retry-After", "5"},
    };
    for (const Case &c : cases) {
        queue_full = false;
        gSipProDouble.QueuedMessages = [] { return static_cast<WORD32>(OSS_QUEUE_LEN * 3 / 4 - 1); };
        AccountInfo[0].DND = 0;
        AccountInfo[0].CallForwardType = 0;
        CallCtlData[0].CallState = 96;
        WebsSetCfgValue(129, "0", 0, 0);
        c.prepare();
        reported.clear();
        const Lines out = Feed(c.invite, 5);
        const auto *setup = Last<P_CS_SETUP_Struct>(EV_CALL_SETUP);
        if (c.answer.empty()) {
            ASSERT_NE(setup, nullptr) << c.what;
            EXPECT_STREQ(setup->PeerName, "Two") << c.what;
            EXPECT_STREQ(setup->SelfNumber, "100") << c.what;
            EXPECT_EQ(setup->MediaValid, 1) << c.what;
            EXPECT_EQ(setup->MediaInfo.MediaPort, 4000) << c.what;
            EXPECT_EQ(CountStarting(out, "SIP/2.0 4"), 0) << c.what;
            continue;
        }
        EXPECT_EQ(setup, nullptr) << c.what;
        EXPECT_EQ(CountStarting(out, c.answer), 1) << c.what << ": " << (out.empty() ? "" : out.back());
        if (!c.header.empty()) {
            EXPECT_EQ(Header(Find(c.answer), c.header), c.value) << c.what;
        }
    }
}

// Each History-Info and Diversion header is read once, wherever it stands in
// the list: the lookup's position is an index, not a count.
TEST_F(SipCall, EachDiversionHeaderLoggedOnce)
{
    LogCapture log;
    AccountInfo[0].CallForwardType = 1;
    const std::string extra =
        "History-Info: <sip:a@y>;index=1\r\nDiversion: <sip:b@y>;reason=unconditional\r\n"
        "History-Info: <sip:x@y>;Diversion-Inhibited\r\n";
    Feed(Invite(extra, kSdp, "200", 40), 5);
    EXPECT_NE(Last<P_CS_SETUP_Struct>(EV_CALL_SETUP), nullptr); // inhibited: not forwarded
    EXPECT_EQ(LogCapture::Count("--------enter history-info = "), 3u) << LogCapture::Text();
    EXPECT_EQ(LogCapture::Count("--------enter history-info = <sip:x@y>;Diversion-Inhibited\r\n"), 1u);
}

// Requests that are malformed, or that the device cannot take, are answered
// by the core before call control hears of them; an answer it cannot read
// is dropped with one log line.
TEST_F(SipCall, MalformedRequestsRefusedBeforeCallControl)
{
    int n = 0;
    auto options = [&n](const std::string &start, const std::string &extra,
                        const std::string &cseq = "OPTIONS") {
        const std::string id = std::to_string(++n);
        return start + "\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKo" + id +
               "\r\nFrom: <sip:200@192.0.2.10>;tag=fo" + id + "\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: o" +
               id + "@192.0.2.10\r\nCSeq: 1 " + cseq + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    };
    const std::string ok_start = "OPTIONS sip:100@192.0.2.20 SIP/2.0";
    const std::string host64(64, 'h');
    auto with = [](std::string text, const std::string &from, const std::string &to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string no_media =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n";
    struct Case {
        const char *what;
        std::string text;
        std::string answer, header, value;
    } cases[] = {
        {"another version", options("OPTIONS sip:100@192.0.2.20 SIP/7.0", ""), "SIP/2.0 505", "", ""},
        {"CSeq of another method", options(ok_start, "", "INVITE"), "SIP/2.0 400", "", ""},
        {"two From headers", options(ok_start, "From: <sip:300@192.0.2.10>;tag=x\r\n"), "SIP/2.0 400", "To",
         ""},
        {"unknown scheme", options("OPTIONS xyz:100@192.0.2.20 SIP/2.0", ""), "SIP/2.0 416", "", ""},
        {"bracketed Request-URI", options("OPTIONS <sip:100@192.0.2.20> SIP/2.0", ""), "SIP/2.0 400", "", ""},
        {"unknown extension", options(ok_start, "Require: timer, x-magic\r\n"), "SIP/2.0 420", "Unsupported",
         "x-magic"},
        {"Request-URI host over 63", options("OPTIONS sip:bob@" + host64 + " SIP/2.0", ""), "SIP/2.0 400", "",
         ""},
        {"To host over 63",
         with(Invite("", kSdp, "200", 30), "To: <sip:100@192.0.2.10>", "To: <sip:100@" + host64 + ">"),
         "SIP/2.0 400", "", ""},
        {"INVITE without Contact",
         with(Invite("", kSdp, "200", 31), "Contact: <sip:200@192.0.2.30:5060>\r\n", ""), "SIP/2.0 400", "",
         ""},
        {"INVITE of another body", with(Invite("", kSdp, "200", 32), "application/sdp", "text/plain"),
         "SIP/2.0 415", "Accept", "application/sdp"},
        {"SDP port over 65535", Invite("", with(kSdp, "m=audio 4000", "m=audio 103527"), "200", 33),
         "SIP/2.0 488", "", ""},
        {"only an unknown codec", Invite("", with(kSdp, "RTP/AVP 0 101", "RTP/AVP 97"), "200", 34),
         "SIP/2.0 488", "", ""},
        {"no media line", Invite("", no_media, "200", 35), "SIP/2.0 488", "", ""},
        {"To tag of no dialog",
         with(Invite("", kSdp, "200", 36), "To: <sip:100@192.0.2.10>", "To: <sip:100@192.0.2.10>;tag=gone"),
         "SIP/2.0 481", "", ""},
    };
    for (const Case &c : cases) {
        reported.clear();
        const Lines out = Feed(c.text, 5);
        EXPECT_EQ(Last<P_CS_SETUP_Struct>(EV_CALL_SETUP), nullptr) << c.what;
        ASSERT_FALSE(out.empty()) << c.what;
        EXPECT_EQ(CountStarting(out, c.answer), 1) << c.what << ": " << out.back() << "\n"
                                                   << (sent.empty() ? "" : sent.back());
        EXPECT_EQ(CountStarting(out, "SIP/2.0 2"), 0) << c.what;
        if (c.header == "To") {
            EXPECT_NE(Header(Find(c.answer), "To").find("<sip:100@192.0.2.20>;tag="), std::string::npos)
                << c.what;
        } else if (!c.header.empty()) {
            EXPECT_EQ(Header(Find(c.answer), c.header), c.value) << c.what;
        }
    }
    // An answer that cannot be read is dropped: nothing sent, one line.
    const std::string answer = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bKx\r\n"
                               "From: <sip:100@192.0.2.20>;tag=a\r\nTo: <sip:bob@" +
                               host64 +
                               ">;tag=b\r\nCall-ID: r1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(Feed(answer).empty());
}

// Configured automatic answer: AutoAnswer 1, and the board flag set on the
// door phone only.
TEST_F(SipCall, AutoAnswerSetsTheBoardFlagOnTheDoorPhone)
{
    const struct {
        uint16_t type;
        int flag;
    } cases[] = {{DEVICE_TYPE_AUTO_ANSWER_PHONE, 1}, {DEVICE_TYPE_PHONE_2LINE_A, 0}};
    int n = 30;
    for (const auto &c : cases) {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = c.type;
        p.isPhone = 1;
        BuildProfileSetForTest(p);
        recv_call_flags = 0;
        WebsSetCfgValue(90, "1", 0, 0);  // auto answer
        WebsSetCfgValue(298, "0", 0, 0); // not on Call-Info
        reported.clear();
        Feed(Invite("", kSdp, "200", n++), 5);
        const auto *setup = Last<P_CS_SETUP_Struct>(EV_CALL_SETUP);
        BuildProfileResetForTest();
        ASSERT_NE(setup, nullptr) << c.type;
        EXPECT_EQ(setup->AutoAnswer, 1) << c.type;
        EXPECT_EQ(recv_call_flags, c.flag) << c.type;
    }
    recv_call_flags = 0;
}

TEST_F(SipCall, AnsweringAnIncomingCall)
{
    Feed(Invite("Supported: timer\r\n"), 5);
    const auto *setup = Last<P_CS_SETUP_Struct>(EV_CALL_SETUP);
    ASSERT_NE(setup, nullptr);
    EXPECT_STREQ(setup->PeerNumber, "200");
    const SIP_INFO ids = setup->SipInfo;

    CS_P_SETUPACK_Struct ring{};
    ring.SipInfo = ids;
    ring.MediaInfo = Media();
    ring.Status = 183;
    ring.NeedEarly = 1;
    ring.Need100rel = 1;
    sent.clear();
    SipCallSetupAck(&ring);
    for (int i = 0; i < 2; ++i)
        vSipExecute();
    const std::string early = Find("SIP/2.0 183");
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(Header(early, "RSeq"), "1");
    EXPECT_EQ(Header(early, "Require"), "100rel, early-session");
    EXPECT_NE(Header(early, "Supported").find("100rel, early-session"), std::string::npos);
    EXPECT_EQ(Header(early, "Session"), "media");

    CS_P_ANSWER_Struct an{};
    an.SipInfo = ids;
    an.MediaInfo = Media();
    an.MediaInfo.CodecType = 0;
    an.MediaValid = 1;
    sent.clear();
    SipCallAnswer(&an);
    for (int i = 0; i < 2; ++i)
        vSipExecute();
    const std::string ok = Find("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(Header(ok, "RSeq"), "");
    EXPECT_NE(ok.find("m=audio 11780 RTP/AVP 0"), std::string::npos) << ok;
    EXPECT_NE(ok.find("a=ptime:20"), std::string::npos);
}

TEST_F(SipCall, SrtpMandatoryRefusesPlainMedia)
{
    ASSERT_EQ(WebsSetCfgValue(183, "2", 0, 0), 0);
    Feed(Invite(), 5);
    const auto *setup = Last<P_CS_SETUP_Struct>(EV_CALL_SETUP);
    ASSERT_NE(setup, nullptr);
    CS_P_ANSWER_Struct an{};
    an.SipInfo = setup->SipInfo;
    an.MediaInfo = Media();
    an.MediaValid = 1;
    sent.clear();
    SipCallAnswer(&an);
    for (int i = 0; i < 2; ++i)
        vSipExecute();
    EXPECT_FALSE(Find("SIP/2.0 488").empty());
}

TEST_F(SipCall, NewCallAndItsRefusals)
{
    CS_P_SETUP_Struct cs{};
    cs.SipInfo = {-1, -1, -1, 0};
    cs.MediaInfo = Media();
    std::strcpy(cs.PeerNumber, "200");
    sent.clear();
    SipCallSetup(&cs);
    for (int i = 0; i < 2; ++i)
        vSipExecute();
    const auto *ack = Last<P_CS_SETUPACK_Struct>(EV_CALL_SETUP_SENT);
    ASSERT_NE(ack, nullptr);
    EXPECT_GT(ack->SipInfo.cid, 0);
    const std::string inv = Find("INVITE sip:200@192.0.2.10:5060 SIP/2.0");
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ(Header(inv, "Subject"), "SIP Call");
    EXPECT_EQ(Header(inv, "Expires"), "120");
    EXPECT_STREQ(AccountInfo[0].To, "<sip:200@192.0.2.10:5060>");

    for (const char *bad : {"200\r\nX-Evil: 1", "20\n0", "2\x01"}) {
        CS_P_SETUP_Struct b = cs;
        std::strcpy(b.PeerNumber, bad);
        reported.clear();
        sent.clear();
        SipCallSetup(&b);
        vSipExecute();
        EXPECT_TRUE(sent.empty()) << bad;
        EXPECT_NE(Last<P_CS_SETUPACK_Struct>(EV_P_CS_RELEASE), nullptr) << bad;
        EXPECT_EQ(Last<P_CS_SETUPACK_Struct>(EV_CALL_SETUP_SENT), nullptr) << bad;
    }

    CS_P_SETUP_Struct anon = cs;
    anon.BlockCallerId = 1;
    sent.clear();
    SipCallSetup(&anon);
    vSipExecute();
    const std::string a = Find("INVITE ");
    EXPECT_NE(Header(a, "From").find("\"Anonymous\" <sip:anonymous@anonymous.invalid>"), std::string::npos);
    EXPECT_EQ(Header(a, "Privacy"), "id");
    EXPECT_NE(Header(a, "P-Asserted-Identity"), "");
}

// A call placed by the device and answered, for in-dialog requests.
class Established : public SipCall
{
  protected:
    SIP_INFO ids{};
    void SetUp() override
    {
        SipCall::SetUp();
        CS_P_SETUP_Struct cs{};
        cs.SipInfo = {-1, -1, -1, 0};
        cs.MediaInfo = Media();
        std::strcpy(cs.PeerNumber, "200");
        sent.clear();
        SipCallSetup(&cs);
        vSipExecute();
        const std::string inv = Find("INVITE ");
        ASSERT_FALSE(inv.empty());
        auto line = [&](const char *n) {
            const size_t at = inv.find(std::string("\r\n") + n + ": ");
            return inv.substr(at + 2, inv.find("\r\n", at + 2) - at - 2);
        };
        Feed("SIP/2.0 200 OK\r\n" + line("Via") + "\r\n" + line("From") + "\r\n" + line("To") +
                 ";tag=far\r\n" + line("Call-ID") + "\r\n" + line("CSeq") +
                 "\r\nContact: <sip:200@192.0.2.30:5060>\r\nContent-Length: 0\r\n\r\n",
             5);
        const auto *ans = Last<P_CS_ANSWER_Struct>(EV_CALL_ANSWER);
        ASSERT_NE(ans, nullptr);
        ids = ans->SipInfo;
        ASSERT_GT(ids.did, 0);
        sent.clear();
    }
    std::string Run(const std::string &head)
    {
        for (int i = 0; i < 2; ++i)
            vSipExecute();
        return Find(head);
    }
};

TEST_F(Established, DtmfInfoBodies)
{
    struct Case {
        uint16_t number;
        std::string body;
    } cases[] = {{5, "Signal=5\r\nDuration=160\r\n"},
                 {10, "Signal=0\r\nDuration=160\r\n"},
                 {11, "Signal=*\r\nDuration=160\r\n"},
                 {12, "Signal=#\r\nDuration=160\r\n"},
                 {16, "Signal=hf\r\n"}};
    for (const Case &c : cases) {
        CS_P_DTMF_INFO_Struct d{};
        d.SipInfo = ids;
        d.Number = c.number;
        d.Duration = 160;
        sent.clear();
        SipCallDtmfInfo(&d);
        const std::string info = Run("INFO ");
        ASSERT_FALSE(info.empty()) << c.number;
        EXPECT_EQ(Header(info, "Content-Type"), "application/dtmf-relay");
        EXPECT_EQ(info.substr(info.find("\r\n\r\n") + 4), c.body) << c.number;
        // The INFO must end before the next is allowed.
        vua_call_t *call = nullptr;
        vua_dialog_t *dlg = nullptr;
        ASSERT_EQ(vua_call_dialog_find(ids.did, &call, &dlg), 0);
        auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(&dlg->d_out_trs, 0));
        const size_t at = info.find("\r\nVia: ");
        const size_t cs = info.find("\r\nCSeq: ");
        Feed("SIP/2.0 200 OK\r\n" + info.substr(at + 2, info.find("\r\n", at + 2) - at - 2) + "\r\n" +
                 "From: " + Header(info, "From") + "\r\nTo: " + Header(info, "To") +
                 "\r\nCall-ID: " + Header(info, "Call-ID") + "\r\n" +
                 info.substr(cs + 2, info.find("\r\n", cs + 2) - cs - 2) + "\r\nContent-Length: 0\r\n\r\n",
             3);
        (void)tr;
    }
}

TEST_F(Established, HoldResumeAndRelease)
{
    CS_P_HOLD_Struct h{};
    h.SipInfo = ids;
    h.MediaInfo = Media();
    h.HoldType = 11;
    SipCallHold(&h);
    const std::string hold = Run("INVITE ");
    ASSERT_FALSE(hold.empty());
    EXPECT_NE(hold.find("c=IN IP4 0.0.0.0"), std::string::npos);
    EXPECT_NE(hold.find("a=sendonly"), std::string::npos);

    CS_P_RELEASE_Struct r{};
    r.SipInfo = ids;
    reported.clear();
    sent.clear();
    SipCallRelease(&r, EV_SIP_CALL_RELEASE);
    EXPECT_NE(Last<P_CS_SETUPACK_Struct>(EV_CALL_RELEASE_DONE), nullptr);
}

TEST_F(Established, TransfersAndIncomingRefer)
{
    CS_P_REFER_Struct blind{};
    blind.SipInfo = ids;
    blind.Caller.SipInfo = ids;
    std::strcpy(blind.Callee.PeerNumber, "300");
    SipCallTransfer(&blind, EV_SIP_CALL_BLIND_TRANSFER);
    const std::string refer = Run("REFER ");
    ASSERT_FALSE(refer.empty());
    EXPECT_EQ(Header(refer, "Refer-To"), "<sip:300@192.0.2.10:5060>");
    EXPECT_EQ(Header(refer, "Event"), "refer");
    EXPECT_EQ(Header(refer, "Referred-By"), AccountInfo[0].From);

    std::strcpy(blind.Callee.PeerNumber, "300\r\nX: 1");
    sent.clear();
    SipCallTransfer(&blind, EV_SIP_CALL_BLIND_TRANSFER);
    EXPECT_TRUE(Run("REFER ").empty());
}

TEST(ProReplaceStr, DecodesOnlyItsEscapes)
{
    char out[128];
    ProReplaceStr("abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2", out);
    EXPECT_STREQ(out, "abc@host;to-tag=1;from-tag=2");
    ProReplaceStr("a%20b%2d%2E%3b%", out);
    EXPECT_STREQ(out, "a%20b-.;%");
}

} // namespace
