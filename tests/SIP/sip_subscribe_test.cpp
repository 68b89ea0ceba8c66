// The account's subscriptions (what is sent, what is kept, what a refusal
// forgets) and the key NOTIFYs that become key states and lamps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BSP/board.h"
#include "Call/CallPeers.h"
#include "Global/build_profile.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_subscribe.h"
#include "sip_sub_fixture.h"

namespace
{

// Fixture for the subscription tests. A test sets keys, calls a subscribe function, reads the
// requests through Sent, and feeds back answers or NOTIFYs. Results show in shared tables:
// DssKey2Sid, AcctBLFList2Sid and AcctMWI2Sid hold the subscription ids, MultiKeyState and the two
// flash arrays hold what a key shows. Sent empties the record of requests, so each call sees only
// what went out since the last one.
class Subscriptions : public SipSubFixture
{
  protected:
    void SetUp() override
    {
        SipSubFixture::SetUp();
        // Fourteen lines cover the highest key the tests assign, key 10.
        LineNums = 14;
        BoardKeysResetForTest();
    }
    static std::string To(const std::string &m) { return Header(m, "To"); }
    // The caller owns the returned message and must release it with vsip_message_free, as
    // KeyNotify does. Null when the text gave no event.
    static vsip_message_t *Parse(const std::string &s)
    {
        vsip_event_t *e = vsip_parse(s.data(), s.size());
        vsip_message_t *m = e ? e->sip : nullptr;
        if (e) {
            // The message is detached before the event is freed, so that freeing the event cannot
            // take along the message that is about to be returned.
            e->sip = nullptr;
            vsip_event_free(e);
        }
        return m;
    }
    // A subscription NOTIFY handed to the key readers as the translator does.
    int KeyNotify(const std::string &event, const std::string &extra, const std::string &body, int sid = -1,
                  const std::string &from = "<sip:201@192.0.2.10>")
    {
        // The dialog-info Content-Type is added only when there is a body and extra names no type.
        // So Dialog("201", "early") gets it, a bodiless NOTIFY goes without, and the list test can
        // bring its own multipart header. Content-Length follows the body's size.
        const std::string text =
            "NOTIFY sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKk"
            "\r\nFrom: " +
            from +
            ";tag=s1\r\nTo: <sip:100@192.0.2.20>;tag=t1\r\nCall-ID: k1@192.0.2.10\r\n"
            "CSeq: 2 NOTIFY\r\nEvent: " +
            event + "\r\n" + extra +
            (body.empty() || extra.find("Content-Type") != std::string::npos
                 ? ""
                 : "Content-Type: application/dialog-info+xml\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        vua_event_t e{};
        e.request = Parse(text);
        e.aid = 0;
        // The default of -1 names no subscription; the shared line test passes 77 to tie the
        // NOTIFY to its key.
        e.sid = sid;
        const int r = SipSubscribeNotifyPro(&e);
        vsip_message_free(e.request);
        return r;
    }
    // The NOTIFY with which the server ends the subscription the SUBSCRIBE
    // made (answered 200 with the To tag srv1).
    static std::string Ending(const std::string &sub, const std::string &event, const std::string &extra,
                              const std::string &body)
    {
        // The server speaks here, so the SUBSCRIBE's To becomes the From and its From, tag
        // included, becomes the To, under the same Call-ID. The tag srv1 is appended, so sub must
        // be a SUBSCRIBE whose To has no tag yet.
        return "NOTIFY sip:100@192.0.2.20:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKe1"
               "\r\nFrom: " +
               Header(sub, "To") + ";tag=srv1\r\nTo: " + Header(sub, "From") +
               "\r\nCall-ID: " + Header(sub, "Call-ID") + "\r\nCSeq: 5 NOTIFY\r\nEvent: " + event +
               "\r\nSubscription-State: terminated;reason=noresource\r\nContact: <sip:srv@192.0.2.10>\r\n" +
               extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string Dialog(const std::string &user, const std::string &state)
    {
        // The entity carries the monitored user: Dialog("201", ...) concerns the BLF key whose
        // value is "201".
        return "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
               "version=\"1\" "
               "state=\"full\" entity=\"sip:" +
               user + "@192.0.2.10\"><dialog id=\"d1\"><state>" + state + "</state></dialog></dialog-info>";
    }
};

TEST_F(Subscriptions, KeysListAndMessageWaitingAfterRegistration)
{
    // Two BLF keys give one SUBSCRIBE each. Key 3 has no value of its own, because the target of
    // the list comes from the account's setting. With message waiting that makes four.
    SetKey(1, DSS_BLF, "201");
    SetKey(2, DSS_BLF, "202");
    SetKey(3, DSS_BLFList, "");
    SipTrySubscribePro(0);
    std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 4u);
    std::vector<std::string> to, events;
    for (const std::string &s : subs) {
        // Cut at the first ';' so that header parameters stay out of the comparison.
        to.push_back(To(s).substr(0, To(s).find(';')));
        events.push_back(Header(s, "Event"));
        EXPECT_EQ(Header(s, "Supported"), "eventlist, path");
        // The fixture sets 60 minutes, sent as 60 * 60 = 3600 seconds.
        EXPECT_EQ(Header(s, "Expires"), "3600");
    }
    // The order matters: keys by number, then the list, then message waiting. The bare key values
    // are completed with the account's server and port, the list address is used as configured,
    // and message waiting goes to the account's own user 100.
    EXPECT_EQ(to, (std::vector<std::string>{"<sip:201@192.0.2.10:5060>", "<sip:202@192.0.2.10:5060>",
                                            "<sip:list1@192.0.2.10>", "\"\" <sip:100@192.0.2.10:5060>"}));
    EXPECT_EQ(events, (std::vector<std::string>{"dialog", "dialog", "dialog", "message-summary"}));
    EXPECT_EQ(Header(subs[0], "Accept"), "application/dialog-info+xml");
    EXPECT_EQ(Header(subs[3], "Accept"), "application/simple-message-summary");
    // A positive id means the key, list or mailbox holds a subscription; -1 means it holds none
    // and may subscribe again.
    EXPECT_GT(DssKey2Sid[1], 0);
    EXPECT_GT(AcctBLFList2Sid[0], 0);
    EXPECT_GT(AcctMWI2Sid[0], 0);

    // While the core keeps them, a second registration sends nothing.
    SipTrySubscribePro(0);
    EXPECT_TRUE(Sent("SUBSCRIBE").empty());

    // A refusal of key 1's forgets only that one; it alone subscribes again.
    Answer(subs[0], 404, "Not Found");
    EXPECT_EQ(DssKey2Sid[1], -1);
    EXPECT_GT(DssKey2Sid[2], 0);
    SipTrySubscribePro(0);
    subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test that ignores
    // whatever follows the address.
    EXPECT_EQ(To(subs[0]).rfind("<sip:201@192.0.2.10:5060>", 0), 0u);
}

// A SUBSCRIBE answered 3xx goes again to the answer's Contact (at most
// twice); one that cannot be followed is dropped, so that the key
// subscribes again at the next registration instead of staying dead.
TEST_F(Subscriptions, RedirectedSubscribeFollowsTheContactOrIsDropped)
{
    // User, host and port all differ from the first target, so a request sent to the old address
    // cannot pass for a followed one.
    const std::string moved = "Contact: <sip:blf201@192.0.2.30:5070>\r\n";
    const struct {
        const char *name;
        std::vector<std::string> contacts; // of each 302 in turn
        bool kept;
    } cases[] = {
        {"followed", {moved}, true},
        {"followed twice", {moved, moved}, true},
        {"no usable contact", {"Contact: <sip:blf201@192.0.2.30;transport=sctp>\r\n"}, false},
        {"a redirect loop", {moved, moved, moved}, false},
    };
    SetKey(1, DSS_BLF, "201");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the key holding no subscription, whatever the case before left in
        // the table.
        DssKey2Sid[1] = -1;
        SipSendDssBLFSubscribe(0, 1);
        std::vector<std::string> subs = Sent("SUBSCRIBE");
        ASSERT_EQ(subs.size(), 1u);
        // Kept because subs is overwritten in the loop, while Call-ID, To and CSeq are compared
        // with the first request throughout.
        const std::string first = subs[0];
        const int sid = DssKey2Sid[1];
        ASSERT_GT(sid, 0);
        size_t followed = 0;
        // Each 302 answers the latest request. When nothing is sent in return the loop ends and
        // followed keeps its count: in the redirect loop case the first two are followed and the
        // third is not, so 2 of 3; without a usable contact it is 0 of 1.
        for (const std::string &contact : c.contacts) {
            Answer(subs.back(), 302, "Moved Temporarily", contact);
            subs = Sent("SUBSCRIBE");
            if (subs.empty())
                break;
            ++followed;
            ASSERT_EQ(subs.size(), 1u);
            // Only the request line moves to the new address. Call-ID and To stay those of the
            // first request.
            EXPECT_EQ(subs[0].substr(0, subs[0].find("\r\n")),
                      "SUBSCRIBE sip:blf201@192.0.2.30:5070 SIP/2.0");
            EXPECT_EQ(Header(subs[0], "Call-ID"), Header(first, "Call-ID"));
            EXPECT_EQ(To(subs[0]), To(first));
            // The number rises by one for each redirect: a first CSeq of n is followed by n + 1,
            // then n + 2.
            EXPECT_EQ(Header(subs[0], "CSeq"),
                      std::to_string(std::stoi(Header(first, "CSeq")) + followed) + " SUBSCRIBE");
        }
        if (c.kept) {
            EXPECT_EQ(followed, c.contacts.size());
            // The key keeps the same id through the redirects, so the subscription was moved and
            // not replaced by another.
            EXPECT_EQ(DssKey2Sid[1], sid);
            EXPECT_TRUE(is_valide_sid(sid));
            Answer(subs.back(), 200, "OK", "Expires: 3600\r\nContact: <sip:srv@192.0.2.30:5070>\r\n");
            EXPECT_TRUE(is_valide_sid(sid));
        } else {
            EXPECT_LT(followed, c.contacts.size());
            EXPECT_EQ(DssKey2Sid[1], -1);
            EXPECT_FALSE(is_valide_sid(sid));
            // With its id back at -1 the key can subscribe afresh, and exactly one request goes
            // out.
            SipSendDssBLFSubscribe(0, 1);
            EXPECT_EQ(Sent("SUBSCRIBE").size(), 1u);
        }
    }
}

TEST_F(Subscriptions, TheModuleSendsNoKeySubscriptions)
{
    // Starts from this build's own profile, so only the device type and the line count differ.
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_EXPANSION_MODULE;
    p.lineNums = 14;
    BuildProfileSetForTest(p);
    SetKey(1, DSS_BLF, "201");
    SetKey(3, DSS_BLFList, "");
    SipTrySubscribePro(0);
    std::vector<std::string> events;
    for (const std::string &s : Sent("SUBSCRIBE"))
        events.push_back(Header(s, "Event"));
    // The one "dialog" left is the list's, since key 1 still has no id below.
    EXPECT_EQ(events, (std::vector<std::string>{"dialog", "message-summary"}));
    EXPECT_EQ(DssKey2Sid[1], -1);
}

TEST_F(Subscriptions, DialogNotifiesSetTheBlfKey)
{
    SetKey(2, DSS_BLF, "201");
    // The key is found by the user in the body's entity. "early" gives state 1 with a flashing
    // lamp; "confirmed" below gives state 2 and stops the flashing.
    EXPECT_EQ(KeyNotify("dialog", "", Dialog("201", "early")), 0);
    EXPECT_EQ(MultiKeyState[2], 1);
    EXPECT_EQ(LineColorNeedFlash[2].load(), 2);
    EXPECT_EQ(LineLedNeedFlash[2].load(), 1);
    EXPECT_EQ(KeyNotify("dialog", "", Dialog("201", "confirmed")), 0);
    EXPECT_EQ(MultiKeyState[2], 2);
    EXPECT_EQ(LineLedNeedFlash[2].load(), 0);
    // Without a body there is no entity to read; the user 201 appears only in the From header. The
    // key goes back to 0, idle.
    EXPECT_EQ(KeyNotify("dialog", "Subscription-State: active;expires=3600\r\n", ""), 0);
    EXPECT_EQ(MultiKeyState[2], 0);
    EXPECT_TRUE(LogCapture::InOneLine("SIP: aid 0, BLFKey 2, UserId 201, state IDLE(NO Body)\n"));
    // A user no key monitors, and a body without the entity, change nothing.
    EXPECT_EQ(KeyNotify("dialog", "", Dialog("999", "early")), -1);
    EXPECT_EQ(KeyNotify("dialog", "", "<dialog-info><state>early</state></dialog-info>"), -1);
    // Key 2 was idle before these two, and "early" would have made it 1, so 0 shows that neither
    // reached it.
    EXPECT_EQ(MultiKeyState[2], 0);
    // A marked body that names the user only in quotes.
    EXPECT_EQ(
        KeyNotify(
            "dialog", "",
            "<dialog-info broadworks=\"1\" entity=\"201@192.0.2.10\"><state>early</state></dialog-info>"),
        0);
    EXPECT_EQ(MultiKeyState[2], 1);
}

TEST_F(Subscriptions, SharedLineNotifiesByAppearanceState)
{
    SetKey(1, DSS_ShareLine, "");
    // A shared line key has no value to match a user against. The NOTIFY is tied to it by the
    // subscription id, so 77 must be the id passed to KeyNotify below.
    DssKey2Sid[1] = 77;
    struct Row {
        const char *state;
        int key, colour, period;
    } rows[] = {
        {"held-private", 70, 1, 5}, {"held", 80, 3, 5}, {"alerting", 180, 2, 1},
        {"active", 200, 0, 0},      {"idle", 0, 0, 0},
    };
    // Each row expects a key state different from the row before it, so a NOTIFY that was ignored
    // would fail the test.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(KeyNotify("call-info",
                            std::string("Call-Info: <sip:192.0.2.10>;appearance-index=1;appearance-state=") +
                                r.state + "\r\n",
                            "", 77),
                  0);
        EXPECT_EQ(MultiKeyState[1], r.key);
        EXPECT_EQ(LineColorNeedFlash[1].load(), r.colour);
        EXPECT_EQ(LineLedNeedFlash[1].load(), r.period);
    }
    // The subscription of a key of another kind.
    SetKey(1, DSS_BLF, "201");
    // Id 77 still belongs to key 1, but that is a BLF key now, so the appearance state is refused
    // with -1.
    EXPECT_EQ(KeyNotify("call-info", "Call-Info: <sip:192.0.2.10>;appearance-state=held\r\n", "", 77), -1);
}

TEST_F(Subscriptions, ListNotifiesAssignKeysInOrderAndRenewWhenEnded)
{
    // Eleven list keys, 0 to 10, face twelve members. Only keys 0 to 8 are expected to be filled,
    // so neither the number of keys nor that of members sets the limit.
    for (unsigned k = 0; k < 11; ++k)
        SetKey(k, DSS_BLFList, "");
    // The resource list names 12 members; one body part each follows.
    const std::string b = "bnd";
    // Each part opens with "--bnd" and the body closes with "--bnd--"; the boundary given in the
    // Content-Type header must be the same word.
    std::string body = "--" + b +
                       "\r\nContent-Type: application/rlmi+xml\r\n\r\n<list uri=\"sip:list1@192.0.2.10\" "
                       "xmlns=\"urn:ietf:params:xml:ns:rlmi\" broadworks=\"1\">";
    // The names m0 to m11 differ from the users 300 to 311, so the key values checked below can
    // only come from the dialog parts.
    for (int i = 0; i < 12; ++i)
        body += "<resource><name>m" + std::to_string(i) + "</name></resource>";
    body += "</list>\r\n";
    // Member 300 is "proceeding" and ends as key state 1; the others are "confirmed" and end as 2.
    for (int i = 0; i < 12; ++i) {
        const std::string user = std::to_string(300 + i);
        body += "--" + b +
                "\r\nContent-Type: application/dialog-info+xml\r\n\r\n<dialog-info entity=\"sip:" + user +
                "@192.0.2.10\"><dialog><state>" + (i == 0 ? "proceeding" : "confirmed") +
                "</state><remote><identity display=\"U" + user + "\">tel:" + user + ";ext=" + user +
                "</identity></remote></dialog></dialog-info>\r\n";
    }
    body += "--" + b + "--\r\n";
    ASSERT_EQ(KeyNotify("dialog",
                        "Require: eventlist\r\nContent-Type: multipart/related;boundary=" + b + "\r\n", body),
              0);
    for (unsigned k = 0; k < 9; ++k)
        EXPECT_EQ(std::string(GetBLFListKeyValue(k)), std::to_string(300 + k)) << k;
    // An empty string means a list key with no member assigned; a key number out of range gives
    // null instead, as key 20 does below.
    EXPECT_STREQ(GetBLFListKeyValue(9), "");
    EXPECT_EQ(MultiKeyState[0], 1);
    EXPECT_EQ(MultiKeyState[8], 2);
    // The assignment is kept: a later NOTIFY of 301 alone sets key 1.
    MultiKeyState[1] = 0;
    // The whole body is sent again, all twelve members. Key 1 was cleared, so its return to 2
    // shows that 301 still belongs to it.
    ASSERT_EQ(KeyNotify("dialog",
                        "Require: eventlist\r\nContent-Type: multipart/related;boundary=" + b + "\r\n", body),
              0);
    EXPECT_EQ(MultiKeyState[1], 2);
    EXPECT_EQ(GetBLFListKeyValue(20), nullptr);
    // Key 20 has no value to set; the call only has to return without harm.
    SetBLFListKeyValue(20, "x");

    // A bodiless terminated list NOTIFY sends the list SUBSCRIBE again.
    sent.clear();
    ASSERT_EQ(
        KeyNotify("dialog", "Require: eventlist\r\nSubscription-State: terminated;reason=timeout\r\n", ""),
        0);
    // No registration pass is made here: the SUBSCRIBE comes from handling the NOTIFY itself.
    const std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(Header(subs[0], "To").rfind("<sip:list1@192.0.2.10>", 0), 0u);
}

TEST_F(Subscriptions, FeatureEventBodies)
{
    char body[1380];
    // The fields are the on flag, the kind of feature and the forward target: 1 becomes
    // activateForward "true" and "100" the forwardDN.
    ST_FEATURE f{1, TYPE_FEATURE_CFA, "100"};
    SipFeatureEventBody(&f, body, sizeof body);
    EXPECT_STREQ(body,
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SetForwarding "
                 "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\"><forwardingType>"
                 "forwardImmediate</forwardingType><activateForward>true</activateForward><forwardDN>100"
                 "</forwardDN></SetForwarding>");
    // Do not disturb has no target, and a flag of 0 is written as "false".
    f = ST_FEATURE{0, TYPE_FEATURE_DND, ""};
    SipFeatureEventBody(&f, body, sizeof body);
    EXPECT_NE(std::string(body).find("<SetDoNotDisturb xmlns="), std::string::npos);
    EXPECT_NE(std::string(body).find("<doNotDisturbOn>false</doNotDisturbOn></SetDoNotDisturb>"),
              std::string::npos);
    // The target is escaped; other kinds have no body.
    f = ST_FEATURE{1, TYPE_FEATURE_CFB, "1<2&\"'>"};
    SipFeatureEventBody(&f, body, sizeof body);
    // All five characters special to XML are replaced: 1<2&"'> becomes
    // 1&lt;2&amp;&quot;&apos;&gt;.
    EXPECT_NE(std::string(body).find("<forwardDN>1&lt;2&amp;&quot;&apos;&gt;</forwardDN>"),
              std::string::npos);
    EXPECT_NE(std::string(body).find("forwardBusy"), std::string::npos);
    f.featureType = TYPE_FEATURE_CCON;
    // The buffer still holds the forwardBusy text from the call above, so the empty string shows
    // that it is cleared as well as 0 returned.
    EXPECT_EQ(SipFeatureEventBody(&f, body, sizeof body), 0);
    EXPECT_STREQ(body, "");
}

TEST_F(Subscriptions, LineSeizeNotifiesTakenInItsDialogAndTheToTagStored)
{
    // The server's 2xx to a SUBSCRIBE the device sent, with its own To tag.
    auto ok = [](const std::string &req, const std::string &tag) {
        // The fixture's Answer appends srv1 to whatever To it finds, which would give a refresh
        // two tags. Here an old tag is cut first: a To ending in ";tag=srv1" goes back with srv2
        // alone, and one without a tag is kept whole, since substr up to npos takes everything.
        const std::string to = Header(req, "To");
        std::string a = "SIP/2.0 200 OK\r\n";
        for (const char *h : {"Via", "From", "Call-ID", "CSeq"})
            a += std::string(h) + ": " + Header(req, h) + "\r\n";
        a += "To: " + to.substr(0, to.find(";tag=")) + ";tag=" + tag +
             "\r\nExpires: 15\r\nContent-Length: 0\r\n\r\n";
        return a;
    };
    // The second argument picks the request: 0 seizes the line, 1 refreshes the seizure, 2
    // releases it.
    ASSERT_EQ(SipSendSLSubscriber(0, 0), 0);
    std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(Header(subs[0], "Expires"), "15");
    EXPECT_EQ(Header(subs[0], "Event"), "line-seize");
    EXPECT_EQ(Header(subs[0], "To").find(";tag="), std::string::npos);
    // A challenge is answered with credentials, as for any subscription.
    jauthinfo_t *auth = nullptr;
    // The credentials must be registered before the 407 arrives, as the stack answers the
    // challenge from them.
    ASSERT_EQ(vua_add_authentication_info("100", "100", "secret", nullptr, nullptr, &auth), 0);
    Answer(subs[0], 407, "Proxy Authentication Required",
           "Proxy-Authenticate: Digest realm=\"192.0.2.10\", nonce=\"n1\"\r\n");
    now.tv_sec += 1;
    subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_NE(Header(subs[0], "Proxy-Authorization").find("nonce=\"n1\""), std::string::npos);
    Feed(ok(subs[0], "srv1"), 3);
    EXPECT_STREQ(AccountInfo[0].ToTag, "srv1");
    // The server's NOTIFY after the 2xx is taken in the seize's dialog.
    const std::string seized =
        "NOTIFY sip:100@192.0.2.20:5060 SIP/2.0\r\nVia: SIP/2.0/UDP "
        "192.0.2.10:5060;branch=z9hG4bKsz1\r\nFrom: " +
        Header(subs[0], "To") + ";tag=srv1\r\nTo: " + Header(subs[0], "From") +
        "\r\nCall-ID: " + Header(subs[0], "Call-ID") +
        "\r\nCSeq: 1 NOTIFY\r\nEvent: line-seize\r\nSubscription-State: "
        "active;expires=15\r\nContact: <sip:srv@192.0.2.10>\r\nContent-Length: 0\r\n\r\n";
    // The NOTIFY reverses the SUBSCRIBE's From and To and adds the tag from the 2xx. Call-ID and
    // both tags then match the seize's dialog.
    EXPECT_EQ(Feed(seized, 3), Lines{"SIP/2.0 200 OK"});
    // Sent once: the core never refreshes the seize (call control does).
    now.tv_sec += 30;
    // Thirty seconds is twice the 15 the seize was granted, so a refresh by the core would have
    // shown by now.
    EXPECT_TRUE(Sent("SUBSCRIBE").empty());

    // The refresh carries the tag, then keeps a new dialog's.
    ASSERT_EQ(SipSendSLSubscriber(0, 1), 0);
    subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_NE(Header(subs[0], "To").find(";tag=srv1"), std::string::npos);
    // Sending the refresh uses up the stored tag: srv1 went into the To header, and the field
    // stays empty until the next 2xx brings srv2.
    EXPECT_STREQ(AccountInfo[0].ToTag, "");
    const std::string callid = Header(subs[0], "Call-ID");
    // The account keeps only the part of the Call-ID before the '@'.
    EXPECT_EQ(callid.substr(0, callid.find('@')), AccountInfo[0].Callidnumber);
    Feed(ok(subs[0], "srv2"), 3);
    EXPECT_STREQ(AccountInfo[0].ToTag, "srv2");
    // The refresh's record took the seize's place.
    ASSERT_NE(vua.j_subscribes, nullptr);
    // A single record in the list: the refresh did not add a second one beside the seize's.
    EXPECT_EQ(vua.j_subscribes->next, nullptr);
    ASSERT_EQ(SipSendSLSubscriber(0, 2), 0);
    subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    // An Expires of 0 ends a subscription; the release still carries the dialog's tag, srv2.
    EXPECT_EQ(Header(subs[0], "Expires"), "0");
    EXPECT_NE(Header(subs[0], "To").find(";tag=srv2"), std::string::npos);
    // The cut is made where the refresh's '@' stood, so the release must repeat the same number
    // under the same dialog.
    EXPECT_EQ(Header(subs[0], "Call-ID").substr(0, callid.find('@')), AccountInfo[0].Callidnumber);
    EXPECT_EQ(Header(subs[0], "Call-Info"), "<sip:192.0.2.10>;appearance-index=1");
    Feed(ok(subs[0], "srv2"), 3);
    // The release's record goes with its transaction.
    now.tv_sec += 10;
    // Called only for its stack passes, which let the stack act on the advanced clock; the
    // requests it returns are not needed.
    Sent("SUBSCRIBE");
    EXPECT_EQ(vua.j_subscribes, nullptr);
}

} // namespace

namespace
{

TEST_F(Subscriptions, EndedMessageWaitingSubscribesAgain)
{
    ASSERT_GT(SipSendMwiSubscribe(0), 0);
    const std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    // The 200 with tag srv1 sets up the dialog that the ending NOTIFY below has to match.
    Answer(subs[0], 200, "OK", "Expires: 3600\r\nContact: <sip:srv@192.0.2.10>\r\n");
    const std::string notify =
        Ending(subs[0], "message-summary", "Content-Type: application/simple-message-summary\r\n",
               "Messages-Waiting: yes\r\n");
    EXPECT_EQ(Feed(notify, 6), Lines{"SIP/2.0 200 OK"});
    // The state is "terminated", yet the body is still read: "Messages-Waiting: yes" sets the
    // flag.
    EXPECT_EQ(MWIFlag[0], 1);
    // The table may still hold the old number; what counts is that the stack no longer knows it,
    // which lets the next registration pass subscribe again.
    EXPECT_FALSE(is_valide_sid(AcctMWI2Sid[0]));
    SipTrySubscribePro(0);
    const std::vector<std::string> again = Sent("SUBSCRIBE");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Header(again[0], "Event"), "message-summary");
    // A different Call-ID shows a new subscription and not a refresh of the ended one.
    EXPECT_NE(Header(again[0], "Call-ID"), Header(subs[0], "Call-ID"));
}

// The list the server ends (its bodiless NOTIFY reaching the list reader
// through the stack) is subscribed again at once.
TEST_F(Subscriptions, EndedListSubscribesAgainAtOnce)
{
    SetKey(3, DSS_BLFList, "");
    SipSendDssBLFListSubscribe(0);
    const std::vector<std::string> subs = Sent("SUBSCRIBE");
    ASSERT_EQ(subs.size(), 1u);
    Answer(subs[0], 200, "OK", "Expires: 3600\r\nContact: <sip:srv@192.0.2.10>\r\n");
    const Lines first = Feed(Ending(subs[0], "dialog", "Require: eventlist\r\n", ""), 6);
    ASSERT_FALSE(first.empty());
    // Only the first line is compared, because the new SUBSCRIBE may go out during the same six
    // passes.
    EXPECT_EQ(first[0], "SIP/2.0 200 OK");
    // Unlike message waiting, the list needs no SipTrySubscribePro in between; the request is
    // already there.
    const std::vector<std::string> again = Sent("SUBSCRIBE");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Header(again[0], "To"), "<sip:list1@192.0.2.10>");
    EXPECT_NE(Header(again[0], "Call-ID"), Header(subs[0], "Call-ID"));
    EXPECT_TRUE(
        LogCapture::InOneLine("SIP: ###### aid 0, Check BLF List Subscribe, it is invalid, need re-sub"));
}

} // namespace
