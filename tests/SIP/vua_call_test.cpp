// The call API of the core, driven as the SIP process drives it, with the
// far end's answers fed as datagrams from the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SIP/vua_call.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_translate.h"
#include "vua_fixture.h"

namespace
{

// Adds to the fixture a record of the event ids sent to call control, and helpers that place a
// call and make up the far end's answers from the INVITE as it was sent.
class CallApi : public VuaFixture
{
  protected:
    // Hands keys_ to the base fixture. A subclass fills it in its constructor, which runs before
    // SetUp.
    std::vector<std::pair<uint16_t, const char *>> ExtraKeys() const override { return keys_; }
    void SetUp() override
    {
        VuaFixture::SetUp();
        keep_send_ = gSipTuHooks.Send;
        // Stands in for the send to call control: it notes the id, drops the payload and reports
        // success. The lambda has no captures, which is why the list it writes to is static.
        gSipTuHooks.Send = [](const char *, uint16_t id, const void *, uint16_t) {
            reported.push_back(id);
            return 0;
        };
        // The list is static and outlives a test, so it must be emptied before each one.
        reported.clear();
    }
    void TearDown() override
    {
        // Put back before the base fixture shuts down, so that nothing sent during the shutdown
        // ends up in the list.
        gSipTuHooks.Send = keep_send_;
        VuaFixture::TearDown();
    }
    decltype(gSipTuHooks.Send) keep_send_ = nullptr;
    static inline std::vector<uint16_t> reported;
    std::vector<std::pair<uint16_t, const char *>> keys_;

    // Places a call to 200; the INVITE as sent.
    std::string Place(int *cid, MEDIA_INFO *media = nullptr)
    {
        vsip_message_t *inv = nullptr;
        EXPECT_EQ(vua_call_build_initial_invite(&inv, "<sip:200@192.0.2.10:5060>",
                                                "<sip:100@192.0.2.10:5060>", "", "SIP Call", 0, media),
                  0);
        // Emptied just before sending, so that sent[0] is the INVITE. The message is not freed
        // here once it has been handed over.
        sent.clear();
        *cid = vua_call_send_initial_invite(inv, 0);
        EXPECT_GT(*cid, 0);
        // Sending only queues work for the stack; a few passes carry it through to the wire.
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? std::string() : sent[0];
    }
    // Returns the first header of that name as a whole line, name included and line break left
    // out, ready to be pasted into an answer.
    static std::string Line(const std::string &msg, const std::string &name)
    {
        const size_t at = msg.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        return msg.substr(at + 2, msg.find("\r\n", at + 2) - at - 2);
    }
    // An answer to the request, To tagged.
    static std::string Reply(const std::string &req, int status, const std::string &extra = "",
                             const char *tag = "far1")
    {
        return "SIP/2.0 " + std::to_string(status) + " X\r\n" + Line(req, "Via") + "\r\n" +
               Line(req, "From") + "\r\n" + Line(req, "To") + (tag ? std::string(";tag=") + tag : "") +
               "\r\n" + Line(req, "Call-ID") + "\r\n" + Line(req, "CSeq") + "\r\n" +
               "Contact: <sip:200@192.0.2.30:5060>\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    static int CountStarting(const Lines &lines, const std::string &head)
    {
        int n = 0;
        for (const std::string &l : lines)
            n += l.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    // The id of the call's first dialog, or -1 if the call is unknown or has no dialog yet.
    static int DidOf(int cid)
    {
        vua_call_t *c = nullptr;
        return vua_call_find(cid, &c) == 0 && c && c->c_dialogs ? c->c_dialogs->d_id : -1;
    }
};

TEST_F(CallApi, InitialInviteHeaders)
{
    int cid = 0;
    const std::string inv = Place(&cid);
    EXPECT_EQ(inv.rfind("INVITE sip:200@192.0.2.10:5060 SIP/2.0\r\n", 0), 0u) << inv;
    EXPECT_EQ(Header(inv, "Subject"), "SIP Call");
    EXPECT_EQ(Header(inv, "Expires"), "120");
    // With the fixture's plain keys neither reliable provisional answers nor a session timer are
    // offered.
    EXPECT_EQ(Header(inv, "Supported"), "replaces");
    EXPECT_EQ(Header(inv, "Session-Expires"), "");
    EXPECT_NE(Header(inv, "Contact"), "");

    struct Case {
        std::vector<std::pair<uint16_t, const char *>> keys;
        // An empty string means that the header must be missing, since Header() gives "" for that.
        std::string supported, se, minse, expires;
    } cases[] = {
        {{{262, "1"}, {266, "1"}, {260, "600"}, {261, "0"}, {8811, "1"}, {8841, "1"}},
         "100rel, early-session, replaces, timer",
         "600;refresher=uac",
         "90",
         "120"},
        {{{262, "1"}, {260, "1800"}, {8791, "1"}}, "replaces, timer", "180", "90", ""},
        {{{8811, "1"}, {8841, "1"}}, "100rel, early-session, replaces", "", "", "120"},
        {{{8811, "1"}}, "replaces", "", "", "120"},
    };
    // The rows show which keys work together. 100rel and early-session need both 8811 and 8841;
    // 8811 alone adds nothing to Supported. The seconds under key 260 are used in the first row,
    // which also sets 266, and give 600; the second row stores 1800 without 266 and gets 180 with
    // no refresher.
    for (const Case &c : cases) {
        // Clears what the previous row set. This also wipes the account, so the basic keys are
        // written again before those of the row.
        SetDefaultCfg(&CfgBuffer);
        for (auto [k, v] : std::vector<std::pair<uint16_t, const char *>>{{8, "1"},
                                                                          {9, "192"},
                                                                          {10, "0"},
                                                                          {11, "2"},
                                                                          {12, "20"},
                                                                          {271, "1"},
                                                                          {47, "192.0.2.10"},
                                                                          {35, "100"}})
            ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0);
        for (auto [k, v] : c.keys)
            ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0) << k;
        vsip_message_t *m = nullptr;
        // Built and printed but not sent, so the test frees it. The null subject must leave out
        // the Subject header.
        ASSERT_EQ(vua_call_build_initial_invite(&m, "<sip:200@192.0.2.10>", "<sip:100@192.0.2.10>", nullptr,
                                                nullptr, 0, nullptr),
                  0);
        char *text = nullptr;
        size_t len = 0;
        ASSERT_EQ(vsip_message_to_str(m, &text, &len), 0);
        const std::string s(text, len);
        vsip_free(text);
        vsip_message_free(m);
        EXPECT_EQ(Header(s, "Supported"), c.supported) << s;
        EXPECT_EQ(Header(s, "Session-Expires"), c.se);
        EXPECT_EQ(Header(s, "Min-SE"), c.minse);
        EXPECT_EQ(Header(s, "Expires"), c.expires);
        EXPECT_EQ(Header(s, "Subject"), "");
    }
    vsip_message_t *m = nullptr;
    // A missing callee and one that cannot be parsed both fail at building, before a call exists.
    EXPECT_EQ(vua_call_build_initial_invite(&m, "", "<sip:100@192.0.2.10>", nullptr, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(
        vua_call_build_initial_invite(&m, "<sip:200@", "<sip:100@192.0.2.10>", nullptr, nullptr, 0, nullptr),
        -1);
}

TEST_F(CallApi, EndingACallAtEachStage)
{
    // After a 180: CANCEL.
    int cid = 0;
    std::string inv = Place(&cid);
    // The provisional answer matters: without one the CANCEL is held back, as
    // ReleaseBeforeAnyAnswerIsRemembered shows.
    Feed(Reply(inv, 180));
    sent.clear();
    // No dialog id is given, the call id is enough to find the pending INVITE.
    ASSERT_EQ(vua_call_terminate(cid, -1, 0), 0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    EXPECT_EQ(CountStarting(FirstLines(), "CANCEL sip:200@192.0.2.10:5060"), 1) << sent.size();

    // After a 200: BYE in the dialog, and no second request in it.
    inv = Place(&cid);
    Feed(Reply(inv, 200));
    const int did = DidOf(cid);
    ASSERT_GT(did, 0);
    sent.clear();
    ASSERT_EQ(vua_call_terminate(cid, did, 0), 0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    EXPECT_EQ(CountStarting(FirstLines(), "BYE sip:200@192.0.2.30:5060"), 1);
    vsip_message_t *again = nullptr;
    // Once the BYE is out the dialog takes no further request, although its id was valid a moment
    // ago.
    EXPECT_NE(vua_call_build_request(did, "INFO", &again), 0);

    EXPECT_EQ(vua_call_terminate(-1, 9999, 0), -1);
}

TEST_F(CallApi, ReleaseBeforeAnyAnswerIsRemembered)
{
    int cid = 0;
    std::string inv = Place(&cid);
    // Accepted although no answer has come in yet. The wish to end the call is kept and carried
    // out when the first answer arrives.
    EXPECT_EQ(vua_call_terminate(cid, -1, 0), 0);
    reported.clear();
    const Lines out = Feed(Reply(inv, 180), 6);
    // The 180 releases the waiting CANCEL, and call control is not told of the ringing of a call
    // it has already given up.
    EXPECT_EQ(CountStarting(out, "CANCEL "), 1);
    EXPECT_TRUE(std::find(reported.begin(), reported.end(), EV_CALL_ALERTING) == reported.end());

    inv = Place(&cid);
    EXPECT_EQ(vua_call_terminate(cid, -1, 0), 0);
    reported.clear();
    const Lines two = Feed(Reply(inv, 200), 6);
    // Here the far end answered first, too late for a CANCEL. The 200 still has to be acknowledged
    // before the BYE ends the call, and call control hears of no answer.
    EXPECT_EQ(CountStarting(two, "ACK "), 1);
    EXPECT_EQ(CountStarting(two, "BYE "), 1);
    EXPECT_TRUE(std::find(reported.begin(), reported.end(), EV_CALL_ANSWER) == reported.end());
}

TEST_F(CallApi, RedirectSkipsTlsContacts)
{
    int cid = 0;
    const std::string inv = Place(&cid);
    vua_call_t *c = nullptr;
    ASSERT_EQ(vua_call_find(cid, &c), 0);
    // Kept to show below that the redirected INVITE runs in a transaction of its own.
    vsip_transaction_t *tr = c->c_out_tr;
    Feed("SIP/2.0 302 Moved\r\n" + Line(inv, "Via") + "\r\n" + Line(inv, "From") + "\r\n" + Line(inv, "To") +
             ";tag=r1\r\n" + Line(inv, "Call-ID") + "\r\n" + Line(inv, "CSeq") +
             "\r\nContact: <sip:300@192.0.2.40;transport=tls>, <sip:301@192.0.2.41:5062>\r\nContent-Length: "
             "0\r\n\r\n",
         2);
    sent.clear();
    // Called directly, without the periodic action, to look at the choice of contact alone. The
    // first contact asks for TLS and is passed over, so the second one, 301, is called.
    ASSERT_EQ(_vua_call_redirect_request(c, c->c_dialogs, tr), 0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].rfind("INVITE sip:301@192.0.2.41:5062 SIP/2.0", 0), 0u) << sent[0];
    // The new INVITE belongs to the same call, so its number moves on from 20 to 21.
    EXPECT_EQ(Header(sent[0], "CSeq"), "21 INVITE");
    EXPECT_NE(c->c_out_tr, tr);
}

// The periodic action follows a 3xx of a call placed by the device.
TEST_F(CallApi, RedirectFollowedByThePeriodicAction)
{
    int cid = 0;
    const std::string inv = Place(&cid);
    Feed("SIP/2.0 302 Moved\r\n" + Line(inv, "Via") + "\r\n" + Line(inv, "From") + "\r\n" + Line(inv, "To") +
             ";tag=r1\r\n" + Line(inv, "Call-ID") + "\r\n" + Line(inv, "CSeq") +
             "\r\nContact: <sip:301@192.0.2.41:5062>\r\nContent-Length: 0\r\n\r\n",
         2);
    sent.clear();
    // The clock is moved on by hand so that the periodic action sees a second go by.
    now.tv_sec += 1;
    vua_automatic_action();
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].rfind("INVITE sip:301@192.0.2.41:5062 SIP/2.0", 0), 0u) << sent[0];
}

// A redirection that cannot be followed, or one past the fifth, ends the
// call once towards call control instead of leaving it waiting (or sending
// a new INVITE every second to a server that redirects to itself).
TEST_F(CallApi, RedirectsEndAtTheLimitOrWhenNoContactCanBeUsed)
{
    struct Case {
        const char *what;
        const char *contact;
        int invites; // redirected INVITEs sent
    } cases[] = {
        {"to itself", "<sip:200@192.0.2.10:5060>", 5},
        {"only over TLS", "<sip:300@192.0.2.40;transport=tls>", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int cid = 0;
        std::string inv = Place(&cid);
        reported.clear();
        int invites = 0;
        // Nine rounds are more than the limit allows, so the limit and not the loop has to end the
        // redirections. For the first case rounds 0 to 4 each bring a new INVITE, which makes 5;
        // the sixth 302 brings none, inv stays empty and the loop stops. The TLS case stops after
        // round 0.
        for (int round = 0; round < 9 && !inv.empty(); ++round) {
            Feed("SIP/2.0 302 Moved\r\n" + Line(inv, "Via") + "\r\n" + Line(inv, "From") + "\r\n" +
                     Line(inv, "To") + ";tag=r" + std::to_string(round) + "\r\n" + Line(inv, "Call-ID") +
                     "\r\n" + Line(inv, "CSeq") + "\r\nContact: " + k.contact +
                     "\r\nContent-Length: 0\r\n\r\n",
                 2);
            sent.clear();
            now.tv_sec += 1;
            vua_automatic_action();
            for (int i = 0; i < 3; ++i)
                vSipExecute();
            // The next 302 must answer the newest INVITE with its own Via and CSeq, so the text is
            // replaced in every round.
            inv.clear();
            for (const std::string &m : sent)
                if (m.rfind("INVITE ", 0) == 0)
                    inv = m;
            if (!inv.empty())
                ++invites;
        }
        EXPECT_EQ(invites, k.invites);
        // Exactly one release: none would leave call control waiting, and a second would end a
        // call that is already gone.
        EXPECT_EQ(std::count(reported.begin(), reported.end(), EV_P_CS_RELEASE), 1);
        // Nothing more on later passes.
        reported.clear();
        sent.clear();
        now.tv_sec += 1;
        vua_automatic_action();
        for (int i = 0; i < 3; ++i)
            vSipExecute();
        EXPECT_TRUE(reported.empty());
        EXPECT_TRUE(sent.empty());
    }
}

TEST_F(CallApi, PrackCarriesRackAndNotifyCarriesTheFragment)
{
    int cid = 0;
    const std::string inv = Place(&cid);
    vua_call_t *c = nullptr;
    ASSERT_EQ(vua_call_find(cid, &c), 0);
    // The keys of this fixture do not turn reliable answers on, so the test builds and sends the
    // PRACK itself. CallApiReliable covers the case where the stack does it.
    Feed(Reply(inv, 183, "Require: 100rel\r\nRSeq: 1\r\n"));
    vsip_message_t *prack = nullptr;
    ASSERT_EQ(vua_call_build_prack(c->c_out_tr->transactionid, &prack), 0);
    sent.clear();
    ASSERT_EQ(vua_call_send_prack(c->c_out_tr->transactionid, prack, 0), 0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].rfind("PRACK ", 0), 0u);
    // RAck joins the RSeq of the 183, 1, with the number and method of the INVITE, 20 INVITE.
    EXPECT_EQ(Header(sent[0], "RAck"), "1 20 INVITE");

    Feed(Reply(sent[0], 200, "", "far1"), 3); // the PRACK's answer
    reported.clear();
    // The INVITE is still open after the PRACK's exchange, and its 200 must be reported as the
    // answer.
    Feed(Reply(inv, 200));
    EXPECT_TRUE(std::find(reported.begin(), reported.end(), EV_CALL_ANSWER) != reported.end());
    const int did = DidOf(cid);
    // The final status ends the REFER's subscription.
    const struct {
        int status;
        const char *state, *body;
    } cases[] = {
        {100, "active", "SIP/2.0 100 Trying"},
        {180, "active", "SIP/2.0 100 Trying"},
        {200, "terminated;reason=noresource", "SIP/2.0 200 Ok"},
        {503, "terminated;reason=noresource", "SIP/2.0 503 Service Unavailable"},
    };
    // Any provisional status is told as "100 Trying", so 180 gives the same body as 100. From 200
    // on the real status is sent and the subscription ends.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        vsip_message_t *n = nullptr;
        ASSERT_EQ(vua_call_build_notify(did, c.status, &n), 0);
        char *text = nullptr;
        size_t len = 0;
        ASSERT_EQ(vsip_message_to_str(n, &text, &len), 0);
        const std::string s(text, len);
        vsip_free(text);
        vsip_message_free(n);
        EXPECT_EQ(Header(s, "Event"), "refer");
        EXPECT_EQ(Header(s, "Subscription-State"), c.state);
        // The stack prints a blank after the parameter's semicolon.
        EXPECT_EQ(Header(s, "Content-Type"), "message/sipfrag; version=2.0");
        // The blank line before the text shows that it is the body and not a header.
        EXPECT_NE(s.find(std::string("\r\n\r\n") + c.body + "\r\n"), std::string::npos) << s;
    }
}

} // namespace

namespace
{

// The same calls with key 8811 set, which makes the stack acknowledge reliable provisional answers
// by itself.
class CallApiReliable : public CallApi
{
  public:
    CallApiReliable() { keys_ = {{8811, "1"}}; }
};

TEST_F(CallApiReliable, ReliableProvisionalIsAcknowledgedAndTheCallAnswered)
{
    int cid = 0;
    const std::string inv = Place(&cid);
    const Lines out = Feed(Reply(inv, 183, "Require: 100rel\r\nRSeq: 1\r\n"));
    // The test asks for no PRACK here: feeding the 183 is enough, and it must bring exactly one.
    ASSERT_EQ(CountStarting(out, "PRACK "), 1);
    std::string prack;
    // The datagram is picked by its method, since others may have been sent along with it.
    for (const std::string &s : sent)
        if (s.rfind("PRACK ", 0) == 0)
            prack = s;
    EXPECT_EQ(Header(prack, "RAck"), "1 20 INVITE");
    // The PRACK is a transaction of its own and gets its answer before the INVITE gets the final
    // one.
    Feed(Reply(prack, 200, "", "far1"), 3);
    reported.clear();
    const Lines acked = Feed(Reply(inv, 200), 4);
    EXPECT_TRUE(std::find(reported.begin(), reported.end(), EV_CALL_ANSWER) != reported.end());
    // The 200 is acknowledged without a call from the test as well.
    EXPECT_EQ(CountStarting(acked, "ACK "), 1);
}

} // namespace
