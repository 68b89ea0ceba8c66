// Requests that match no transaction, fed to the core as the SIP process
// does, with the stack run after each: the answers the core gives alone
// (recorded sends), the call it opens, CANCEL, and the clean-up ages.
#include "support/sip_pro_double.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SIP/vua_answered.h"
#include "SIP/vua_incoming.h"
#include "vua_fixture.h"

namespace
{

std::vector<int> gEvents;
auto &gSent = VuaFixture::sent;
auto &gNow = VuaFixture::now;

std::string req(const std::string &method, const std::string &extra = "", const std::string &toTag = "",
                int cseq = 1, const std::string &branch = "")
{
    return method + " sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
           (branch.empty() ? method + std::to_string(cseq) : branch) +
           "\r\nFrom: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>" +
           (toTag.empty() ? "" : ";tag=" + toTag) +
           "\r\nCall-ID: inc1@192.0.2.10\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nContact: <sip:200@192.0.2.10>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

class Incoming : public VuaFixture
{
  protected:
    void SetUp() override
    {
        VuaFixture::SetUp();
        gEvents.clear();
        gSipProDouble.GetTUReportEvent = [] {
            if (vua_event_t *e = vua_event_wait(0, 0)) {
                gEvents.push_back(e->type);
                vua_event_free(e);
            }
        };
    }
    Lines Feed(const std::string &text) { return VuaFixture::Feed(text, 2); }
};

using Lines = std::vector<std::string>;

TEST_F(Incoming, OutOfDialogAnswers)
{
    struct Row {
        std::string method, extra;
        Lines sent;
    } rows[] = {
        {"SUBSCRIBE", "Event: dialog\r\n", {"SIP/2.0 603 Decline"}},
        {"PUBLISH", "", {"SIP/2.0 405 Method Not Allowed"}},
        {"INFO", "", {"SIP/2.0 481 Call/Transaction Does Not Exist"}},
        {"BYE", "", {"SIP/2.0 481 Call/Transaction Does Not Exist"}},
        {"FOO", "", {"SIP/2.0 405 Method Not Allowed"}},
        {"ACK", "", {}},
        {"OPTIONS", "", {}}, // filed: the translator answers
        {"MESSAGE", "", {}},
        {"NOTIFY", "Event: foo\r\n", {}},
    };
    int cseq = 10;
    for (const Row &row : rows)
        EXPECT_EQ(Feed(req(row.method, row.extra, "", cseq++)), row.sent) << row.method;
}

// An answered request outside any dialog leaves only its key and answer:
// a retransmission gets the same answer again, another request a new one,
// and nothing stays once the transaction's time is over.
TEST_F(Incoming, AnsweredTransactionKeepsOnlyItsAnswer)
{
    const long live = vsip_port_live_blocks();
    const std::string bye = req("BYE", "", "", 7);
    ASSERT_EQ(Feed(bye), Lines{"SIP/2.0 481 Call/Transaction Does Not Exist"});
    const std::string first = gSent.back();
    VuaFixture::Feed("", 1); // the pass after the answer
    EXPECT_EQ(vsip_list_size(&vua.j_transactions), 0);
    EXPECT_EQ(vua_answered_count(), 1u);
    EXPECT_EQ(vsip_port_live_blocks(), live) << "the transaction's records were kept";

    gNow.tv_sec += 20;
    ASSERT_EQ(Feed(bye).size(), 1u);
    EXPECT_EQ(gSent.back(), first);
    EXPECT_EQ(vsip_list_size(&vua.j_transactions), 0);
    // Another branch is another request.
    EXPECT_EQ(Feed(req("BYE", "", "", 7, "other")), Lines{"SIP/2.0 481 Call/Transaction Does Not Exist"});
    gNow.tv_sec += 40;
    VuaFixture::Feed("", 1);
    EXPECT_EQ(vua_answered_count(), 0u);
}

TEST_F(Incoming, NewCallAndItsDialogTable)
{
    const Lines trying = Feed(req("INVITE"));
    ASSERT_EQ(trying, Lines{"SIP/2.0 100 Trying"});
    EXPECT_EQ(Header(gSent[0], "To"), "<sip:100@192.0.2.20>") << "a 100 without dialog has no To tag";
    ASSERT_NE(vua.j_calls, nullptr);
    vua_call_t *c = vua.j_calls;
    ASSERT_NE(c->c_dialogs, nullptr);
    EXPECT_EQ(c->c_id, 1);
    ASSERT_FALSE(gEvents.empty());
    EXPECT_EQ(gEvents[0], VUA_CALL_INVITE);
    const std::string tag = c->c_dialogs->d_dialog->local_tag;

    struct Row {
        std::string method, extra;
        Lines sent;
        std::string header, value;
    } rows[] = {
        {"INVITE", "", {"SIP/2.0 100 Trying", "SIP/2.0 500 Retry Later"}, "Retry-After", "10"},
        {"SUBSCRIBE", "Event: dialog\r\n", {"SIP/2.0 489 Bad Event"}, "", ""},
        {"REFER", "", {"SIP/2.0 400 Missing Refer-To header"}, "", ""},
        {"REFER", "Refer-To: <sip:300@\r\n", {"SIP/2.0 400 Non valid Refer-To header"}, "", ""},
        {"NOTIFY", "", {"SIP/2.0 400 Missing Event header in Notify"}, "", ""},
        {"NOTIFY", "Event: refer\r\n", {"SIP/2.0 400 Missing Header"}, "", ""},
        {"NOTIFY", "Event: foo\r\n", {"SIP/2.0 501 Unsupported Event header"}, "", ""},
        {"BYE", "Require: 100rel\r\n", {"SIP/2.0 420 Bad Extension"}, "Unsupported", "100rel"},
        {"BYE", "", {"SIP/2.0 200 OK"}, "", ""},
        {"INFO", "", {"SIP/2.0 481 Call/Transaction Does Not Exist"}, "", ""},
    };
    int cseq = 2;
    for (const Row &row : rows) {
        const Lines got = Feed(req(row.method, row.extra, tag, cseq++));
        EXPECT_EQ(got, row.sent) << row.method << " " << row.extra;
        if (!row.header.empty() && !gSent.empty()) {
            EXPECT_EQ(Header(gSent.back(), row.header), row.value) << row.method;
        }
    }
}

TEST_F(Incoming, CancelOfARingingInvite)
{
    ASSERT_EQ(Feed(req("INVITE", "", "", 1, "z9hG4bKcall")), Lines{"SIP/2.0 100 Trying"});
    gEvents.clear();
    Lines got = Feed(req("CANCEL", "", "", 1, "z9hG4bKcall"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Lines{"SIP/2.0 200 OK", "SIP/2.0 487 Request Cancelled"}));
    EXPECT_NE(std::find(gEvents.begin(), gEvents.end(), VUA_CALL_CANCELLED), gEvents.end());
    // The INVITE has its final answer: a CANCEL for it (from another sent-by,
    // so not the first CANCEL's retransmission) gets 481 and no second 487.
    std::string late = req("CANCEL", "", "", 1, "z9hG4bKcall");
    late.replace(late.find("192.0.2.10:5060"), 15, "192.0.2.10:5071");
    EXPECT_EQ(Feed(late), Lines{"SIP/2.0 481 Call/Transaction Does Not Exist"});
    // Nothing to cancel: 481.
    EXPECT_EQ(Feed(req("CANCEL", "", "", 1, "z9hG4bKother")),
              Lines{"SIP/2.0 481 Call/Transaction Does Not Exist"});
}

TEST_F(Incoming, UnansweredInviteIsDroppedAfter180Seconds)
{
    ASSERT_EQ(Feed(req("INVITE")), Lines{"SIP/2.0 100 Trying"});
    ASSERT_NE(vua.j_calls, nullptr);
    gEvents.clear();
    gNow.tv_sec += 180;
    vSipExecute();
    EXPECT_NE(vua.j_calls, nullptr) << "180 s is not yet more than 180 s";
    gNow.tv_sec += 1;
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    EXPECT_NE(std::find(gEvents.begin(), gEvents.end(), VUA_CALL_NOANSWER), gEvents.end());
    EXPECT_EQ(vua.j_calls, nullptr);
}

} // namespace
