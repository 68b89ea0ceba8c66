// The core's periodic work on the stack's clock beyond registrations: the
// stored 200 of an answered INVITE resent until its ACK, and a
// subscription refreshed before its period runs out.
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_build.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"

namespace
{

std::vector<std::string> gTerminated;

class Periodic : public VuaFixture
{
  protected:
    void SetUp() override
    {
        VuaFixture::SetUp();
        gTerminated.clear();
        gSipTuDouble.vua_call_terminate = [](int cid, int did, int aid) {
            gTerminated.push_back(std::to_string(cid) + "/" + std::to_string(did) + "/" +
                                  std::to_string(aid));
            return 0;
        };
    }
    int SentAt(long t, const std::string &start)
    {
        now.tv_sec = 5000 + t;
        sent.clear();
        vSipExecute();
        vSipExecute(); // what the first pass queued goes out
        int n = 0;
        for (const std::string &s : sent)
            n += s.rfind(start, 0) == 0;
        return n;
    }
};

TEST_F(Periodic, StoredOkResentUntilDroppedAt65Seconds)
{
    const std::string invite =
        "INVITE sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch="
        "z9hG4bKlost\r\nFrom: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\n"
        "Call-ID: lost@192.0.2.10\r\nCSeq: 1 INVITE\r\nContact: <sip:200@192.0.2.10>\r\n"
        "Content-Length: 0\r\n\r\n";
    gSipTuDouble.SipIncomingCallPro = nullptr;
    ASSERT_EQ(Feed(invite), Lines{"SIP/2.0 100 Trying"});
    ASSERT_NE(vua.j_calls, nullptr);
    vua_dialog_t *d = vua.j_calls->c_dialogs;
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->d_dialog, nullptr);
    vsip_message_t *ok = nullptr;
    ASSERT_EQ(_vua_build_response_default(&ok, d->d_dialog, 200, vua.j_calls->c_inc_tr->orig_request), 0);
    ASSERT_EQ(vua_dialog_set_200ok(d, ok), 0);
    vsip_message_free(ok);
    std::vector<long> resent;
    for (long t = 0; t <= 70 && gTerminated.empty(); ++t)
        if (SentAt(t, "SIP/2.0 200") > 0)
            resent.push_back(t);
    std::vector<long> want = {2, 4};
    for (long t = 8; t <= 60; t += 4)
        want.push_back(t);
    EXPECT_EQ(resent, want);
    ASSERT_EQ(gTerminated.size(), 1u);
    EXPECT_EQ(now.tv_sec, 5065);
    EXPECT_EQ(d->d_200Ok, nullptr);
}

TEST_F(Periodic, SubscriptionRefreshedBeforeItsPeriodEnds)
{
    vsip_message_t *sub = nullptr;
    ASSERT_EQ(vua_subscribe_build_initial_request(&sub, "<sip:300@192.0.2.10>", "<sip:100@192.0.2.10>", "",
                                                  "", 600, 0),
              -1)
        << "an empty event is refused";
    ASSERT_EQ(vua_subscribe_build_initial_request(&sub, "<sip:300@192.0.2.10>", "<sip:100@192.0.2.10>", "",
                                                  "dialog", 600, 0),
              0);
    const int sid = vua_subscribe_send_initial_request(sub, 0);
    ASSERT_GT(sid, 0);
    vSipExecute();
    ASSERT_EQ(sent.size(), 1u);
    const std::string s = sent[0];
    std::string a = "SIP/2.0 200 OK\r\n";
    for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
        a += std::string(h) + ": " + Header(s, h) + (std::string(h) == "To" ? ";tag=s1" : "") + "\r\n";
    a += "Contact: <sip:300@192.0.2.10>\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
    Feed(a, 2);
    ASSERT_NE(vua.j_subscribes, nullptr);
    ASSERT_NE(vua.j_subscribes->s_dialogs, nullptr);
    EXPECT_EQ(vua_subscribe_build_refresh_request(sid, &sub), -1) << "the subscription's own id is no dialog";
    EXPECT_EQ(SentAt(590, "SUBSCRIBE"), 0);
    ASSERT_EQ(SentAt(591, "SUBSCRIBE"), 1);
    EXPECT_EQ(Header(sent[0], "Event"), "dialog");
    EXPECT_EQ(Header(sent[0], "Expires"), "600");
    EXPECT_NE(Header(sent[0], "To").find("tag=s1"), std::string::npos) << "inside the dialog";
}

} // namespace
