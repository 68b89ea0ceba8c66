// The event translator: requests fed to the core as the SIP process does
// (recorded sends), and events of each kind against a recording of what
// call control and the screen bridge receive.
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"
#include "support/log_capture.h"

namespace
{

// One captured send: the destination process name, the message id and a copy of the payload bytes,
// which tests later copy back into the matching struct.
struct Rec {
    std::string to;
    uint16_t id;
    std::vector<uint8_t> data;
};

auto &gSent = VuaFixture::sent;
auto &gNow = VuaFixture::now;
std::vector<Rec> gRecs;
std::vector<std::string> gHooks;
int gMediaResult;

// Builds a bodiless request. Call-ID and From tag are fixed, so branch and cseq are what set one
// request apart from another of the same method. Each header in extra must end with CRLF, because
// the text is spliced in just before Content-Length.
std::string req(const std::string &method, const std::string &extra = "", const std::string &branch = "b1",
                int cseq = 1)
{
    return method + " sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
           branch +
           "\r\nFrom: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: "
           "tr1@192.0.2.10\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nContact: <sip:200@192.0.2.10>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// Parses text and hands the bare message to the caller, or null when parsing fails.
vsip_message_t *parse(const std::string &s)
{
    vsip_event_t *e = vsip_parse(s.data(), s.size());
    vsip_message_t *m = e ? e->sip : nullptr;
    if (e) {
        // Detach the message first, otherwise freeing the event would take the message with it.
        e->sip = nullptr;
        vsip_event_free(e);
    }
    return m;
}

// Builds a response to an outgoing INVITE. Content-Length is computed from body, and Content-Type
// appears only when there is one. The status code starts at offset 8, right after "SIP/2.0 ", and
// EventTable relies on that position.
std::string answer(int status, const std::string &reason, const std::string &extra = "",
                   const std::string &body = "")
{
    return "SIP/2.0 " + std::to_string(status) + " " + reason +
           "\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\nFrom: <sip:100@192.0.2.20>;tag=a\r\n"
           "To: \"Bob\" <sip:300@192.0.2.10>;tag=b\r\nCall-ID: out1@192.0.2.20\r\nCSeq: 20 INVITE\r\n" +
           extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Translator : public VuaFixture
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        VuaFixture::SetUp();
        gRecs.clear();
        gHooks.clear();
        gMediaResult = -1;
        // The payload is copied because the records are examined after the sender's call has
        // returned. Returning 0 reports success to the sender.
        gSipTuHooks.Send = [](const char *to, uint16_t id, const void *d, uint16_t n) {
            const auto *b = static_cast<const uint8_t *>(d);
            gRecs.push_back({to, id, std::vector<uint8_t>(b, b + n)});
            return 0;
        };
        LogCapture::Clear();
        gSipTuDouble = SipTuDouble{};
    }
    // The doubles and the send hook are put back before the base class tears down, so nothing it
    // triggers lands in this test's records. Fxs_or_Fxo[0] is restored here because a failed
    // ASSERT in the trunk row of EventTable would leave it at 0.
    void TearDown() override
    {
        gSipTuDouble = SipTuDouble{};
        gSipTuHooks.Send = nullptr;
        Fxs_or_Fxo[0] = 1;
        VuaFixture::TearDown();
    }
    // Renders the records as short strings such as "CC 774", in sending order. Any destination
    // other than CallCtlPro is labelled LCM.
    static std::vector<std::string> Ids()
    {
        std::vector<std::string> out;
        for (const Rec &r : gRecs)
            out.push_back((r.to == "CallCtlPro" ? "CC " : "LCM ") + std::to_string(r.id));
        return out;
    }
};

TEST_F(Translator, RequestsOutsideCallsAreAnsweredHere)
{
    struct Row {
        std::string method, extra;
        Lines sent;
    } rows[] = {
        {"OPTIONS", "", {"SIP/2.0 200 OK"}},
        {"MESSAGE", "", {"SIP/2.0 200 OK"}},
        {"NOTIFY", "Event: foo\r\n", {"SIP/2.0 481 Subscription Does Not Exist"}},
        {"SUBSCRIBE", "Event: dialog\r\n", {"SIP/2.0 603 Decline"}},
        {"INFO", "", {"SIP/2.0 481 Call/Transaction Does Not Exist"}},
        {"ACK", "", {}},
    };
    // The counter feeds both branch and CSeq (m10 with 10, m11 with 11), so every row is a new
    // transaction and not a retransmission of the one before.
    int n = 10;
    for (const Row &row : rows) {
        EXPECT_EQ(Feed(req(row.method, row.extra, "m" + std::to_string(n), n)), row.sent) << row.method;
        ++n;
    }
    // None of these requests may reach another process; the replies come from the SIP side alone.
    // ACK has no reply at all, since SIP never answers one.
    EXPECT_TRUE(gRecs.empty());
    // The OPTIONS answer: the Allow list and the User-Agent, and the log form.
    LogCapture::Clear();
    const Lines got = Feed(req("OPTIONS", "", "opt2", 30));
    ASSERT_EQ(got, Lines{"SIP/2.0 200 OK"});
    EXPECT_NE(
        gSent[0].find("\r\nAllow: INVITE, ACK, UPDATE, INFO, CANCEL, BYE, OPTIONS, REFER, SUBSCRIBE, NOTIFY, "
                      "MESSAGE, PRACK\r\n"),
        std::string::npos);
    EXPECT_NE(gSent[0].find("\r\nUser-Agent: "), std::string::npos);
    const std::vector<std::string> lines = LogCapture::Lines();
    // A regular expression is needed because the transaction id varies. It must be non-zero, while
    // the account, call and dialog ids stay 0 for a request outside any call.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return std::regex_search(
            l, std::regex("^SIP: aid 0, cid 0, tid [1-9][0-9]*, did 0,  REQUEST: OPTIONS\n"));
    }));
}

TEST_F(Translator, CancelOfAnIncomingCall)
{
    struct Row {
        const char *reason;
        int flag;
    } rows[] = {{"", 0},
                {"Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n", 1},
                {"Reason: SIP;cause=487;text=\"Gone\"\r\n", 0}};
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.reason);
        // INVITE and CANCEL share this branch, which is how SIP matches a CANCEL to the request it
        // cancels. A new one per row keeps the rows apart.
        const std::string branch = "inv" + std::to_string(n++);
        // Cleared before the INVITE, not after it, so finding 776 first below also shows that the
        // INVITE alone sent no record.
        gRecs.clear();
        ASSERT_EQ(Feed(req("INVITE", "", branch)), Lines{"SIP/2.0 100 Trying"});
        LogCapture::Clear();
        Lines got = Feed(req("CANCEL", r.reason, branch));
        // Two replies are due, 200 for the CANCEL and 487 for the INVITE. Sorting makes the check
        // independent of which goes out first.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (Lines{"SIP/2.0 200 OK", "SIP/2.0 487 Request Cancelled"}));
        // The call's later release may follow with 774.
        ASSERT_FALSE(gRecs.empty());
        ASSERT_EQ(Ids()[0], "CC 776");
        P_CS_CANCEL_Struct rec{};
        ASSERT_EQ(gRecs[0].data.size(), sizeof rec);
        std::memcpy(&rec, gRecs[0].data.data(), sizeof rec);
        // Only the Reason with cause=200 sets the flag; a missing header or cause=487 leaves it 0.
        EXPECT_EQ(rec.CancelFlag, r.flag);
        EXPECT_GT(rec.SipInfo.cid, 0);
        EXPECT_TRUE(LogCapture::InOneLine("SIP: SIP_CALL_CANCELLED\n"));
    }
}

TEST_F(Translator, UnansweredInviteIsReleasedAndFreed)
{
    ASSERT_EQ(Feed(req("INVITE")), Lines{"SIP/2.0 100 Trying"});
    gRecs.clear();
    // Moves the fixture's clock forward instead of sleeping, so the unanswered call expires at
    // once.
    gNow.tv_sec += 181;
    for (int i = 0; i < 4; ++i)
        vSipExecute();
    // Exactly one release is expected over the four passes, so a later pass must not repeat it.
    EXPECT_EQ(Ids(), Lines{"CC 774"});
    EXPECT_EQ(vua.j_calls, nullptr);
}

TEST_F(Translator, EventTable)
{
    gSipTuDouble.SipRegistrationPro = [](vua_event_t *) { gHooks.push_back("registration"); };
    gSipTuDouble.vua_default_action = [](vua_event_t *) {
        gHooks.push_back("default action");
        return 1;
    };
    gSipTuDouble.vua_call_terminate = [](int, int, int) {
        gHooks.push_back("terminate");
        return 0;
    };
    gSipTuDouble.GetMediaInfoFromSdp = [](int, sdp_message_t *sdp, MEDIA_INFO *) {
        sdp_message_free(sdp);
        return gMediaResult;
    };
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";
    // One event and its expected effects. A null log means the log is not checked, and fxs is
    // loaded into Fxs_or_Fxo[0]. That setting alone changes the outcome of a 486: with 1 call
    // control gets 774, with 0 it gets 805.
    struct Row {
        const char *name;
        int type;
        std::string response;
        Lines sent;
        Lines hooks;
        const char *log;
        int fxs;
    } rows[] = {
        {"ringing", VUA_CALL_RINGING, answer(180, "Ringing"), {"CC 771"}, {}, nullptr, 1},
        {"answered",
         VUA_CALL_ANSWERED,
         answer(200, "OK", "Session-Expires: 1800;refresher=uac\r\n"),
         {"CC 772"},
         {},
         "SIP: sip_call_build_ack fail\n",
         1},
        {"rejected SDP",
         VUA_CALL_ANSWERED,
         answer(200, "OK", "", sdp),
         {"CC 774"},
         {"terminate"},
         "SIP: aid 0 call fail for a not acceptable SDP\n",
         1},
        {"busy",
         VUA_CALL_REQUESTFAILURE,
         answer(486, "Busy Here"),
         {"CC 774", "LCM 2335"},
         {"default action"},
         "SIP: Send CALL_FAILURE (486 Busy Here) to LCM\n",
         1},
        {"busy on a trunk",
         VUA_CALL_REQUESTFAILURE,
         answer(486, "Busy Here"),
         {"CC 805", "LCM 2335"},
         {"default action"},
         "SIP: aid 0 recv 486, Busy Here\n",
         0},
        {"challenge",
         VUA_CALL_REQUESTFAILURE,
         answer(401, "Unauthorized"),
         {},
         {"default action"},
         nullptr,
         1},
        {"server failure",
         VUA_CALL_SERVERFAILURE,
         answer(503, "Service Unavailable"),
         {"CC 774", "LCM 2335"},
         {},
         nullptr,
         1},
        {"ack", VUA_CALL_ACK, "", {"CC 517"}, {}, nullptr, 1},
        {"closed", VUA_CALL_CLOSED, "", {"CC 774"}, {}, "SIP: SIP_CALL_CLOSED, cid 7, did 3\n", 1},
        {"released", VUA_CALL_RELEASED, "", {"CC 774"}, {}, nullptr, 1},
        {"registered", VUA_REGISTRATION_SUCCESS, answer(200, "OK"), {}, {"registration"}, nullptr, 1},
        {"message failure",
         VUA_MESSAGE_REQUESTFAILURE,
         answer(407, "Proxy Authentication Required"),
         {},
         {"default action"},
         nullptr,
         1},
        {"redirected", VUA_CALL_REDIRECTED, answer(302, "Moved"), {}, {}, nullptr, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        gRecs.clear();
        gHooks.clear();
        LogCapture::Clear();
        Fxs_or_Fxo[0] = r.fxs;
        vua_event_t *e = nullptr;
        ASSERT_EQ(vua_event_init(&e, r.type), 0);
        // Hand-picked ids with no real call behind them; cid and did differ so that a mix-up of
        // the two would show in the release record.
        e->aid = 0;
        e->cid = 7;
        e->did = 3;
        e->tid = 5;
        if (!r.response.empty())
            e->response = parse(r.response);
        if (r.type == VUA_CALL_ACK)
            e->ack = parse(req("ACK"));
        // The event goes through the real queue, and the next call takes it off and translates it.
        ASSERT_EQ(vua_event_add(e), 0);
        vua_translate_one_event();
        EXPECT_EQ(Ids(), r.sent);
        EXPECT_EQ(gHooks, r.hooks);
        if (r.log) {
            EXPECT_TRUE(LogCapture::InOneLine(r.log)) << r.log;
        }
        for (const Rec &rec : gRecs) {
            if (rec.id == EV_CALL_ANSWER || rec.id == EV_CALL_ALERTING) {
                EXPECT_EQ(rec.data.size(), sizeof(P_CS_ANSWER_Struct));
            }
            if (rec.id == EV_CALL_ACK_MEDIA) {
                EXPECT_EQ(rec.data.size(), sizeof(CS_P_ANSWER_Struct));
            }
            // Both ids carry the same release struct, so one check covers line and trunk.
            if (rec.id == EV_P_CS_RELEASE || rec.id == EV_CALL_REORDER) {
                P_CS_RELEASE_Struct rel{};
                ASSERT_EQ(rec.data.size(), sizeof rel);
                std::memcpy(&rel, rec.data.data(), sizeof rel);
                EXPECT_EQ(rel.SipInfo.cid, 7);
                EXPECT_EQ(rel.SipInfo.did, 3);
            }
            if (rec.id == EV_CALL_ANSWER) {
                P_CS_ANSWER_Struct a{};
                std::memcpy(&a, rec.data.data(), sizeof a);
                EXPECT_EQ(a.MediaValid, 0);
                // The answer has "Session-Expires: 1800;refresher=uac" and this side sent the
                // INVITE, so it must do the refreshing. FreshTime is half of 1800. The answer has
                // no Min-SE header, so MinSE is not read from it.
                EXPECT_EQ(a.SessionInfo.NeedFresh, 1);
                EXPECT_EQ(a.SessionInfo.ExpireTime, 1800);
                EXPECT_EQ(a.SessionInfo.FreshTime, 900);
                EXPECT_EQ(a.SessionInfo.MinSE, 900);
            }
            if (rec.id == EV_LCM_CALL_FAILURE_REASON) {
                TLCMSipStatus s{};
                ASSERT_EQ(rec.data.size(), sizeof s);
                std::memcpy(&s, rec.data.data(), sizeof s);
                EXPECT_EQ(s.Account, 0);
                // For "SIP/2.0 486 Busy Here", substr(8, 3) yields "486", which must match the
                // status reported to the screen bridge.
                EXPECT_EQ(s.status_code, std::stoi(r.response.substr(8, 3)));
            }
        }
    }
    // The queue must be empty after the last row, so no translation left an event behind or queued
    // a new one.
    EXPECT_EQ(vua_event_wait(0, 0), nullptr);
}

TEST_F(Translator, MessageAnswerOperations)
{
    vsip_message_t *a = nullptr;
    // No transaction has the id 999, so both building and sending must fail.
    EXPECT_EQ(vua_message_build_answer(999, 200, &a), -1);
    EXPECT_EQ(vua_message_send_answer(999, 200, nullptr), -1);
    // A MESSAGE filed by the core, its event left queued: answer it by hand.
    gSipProDouble.GetTUReportEvent = nullptr;
    // The two req calls give identical text, so the size from one fits the data of the other, and
    // both temporaries live until the call ends.
    SIPParse(req("MESSAGE").data(), static_cast<int>(req("MESSAGE").size()), 0xC000020A, 5060, 0);
    vsip_ist_execute(vua.j_vsip);
    vsip_nist_execute(vua.j_vsip);
    vua_event_t *e = vua_event_wait(0, 0);
    ASSERT_NE(e, nullptr);
    // Provisional codes, redirects and anything from 700 up are refused when building; the send
    // below refuses 150 too.
    for (int status : {100, 180, 300, 700})
        EXPECT_EQ(vua_message_build_answer(e->tid, status, &a), -1) << status;
    EXPECT_EQ(vua_message_send_answer(e->tid, 150, nullptr), -1);
    // With a null answer the function builds the reply itself from the status, including the
    // reason phrase.
    ASSERT_EQ(vua_message_send_answer(e->tid, 202, nullptr), 0);
    vsip_nist_execute(vua.j_vsip);
    // A single message shows that the refused attempts above put nothing on the wire.
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].substr(0, gSent[0].find("\r\n")), "SIP/2.0 202 Accepted");
    EXPECT_EQ(vua_message_send_answer(e->tid, 200, nullptr), -1) << "already answered";
    // Taking the event off the queue made the test its owner, and its tid is needed up to the last
    // check.
    vua_event_free(e);
}

} // namespace
