// Dialogs as caller and callee: route sets, tags, CSeq and matching.
#include "RTOS/midware/log/zv_log.h"
#include "SIP/public_route/sip_public_route.h"
#include "tx_fixture.h"
#include "support/log_capture.h"

namespace
{

class Dialog : public SipTest
{
  protected:
    LogCapture log_;
    // The base set-up runs first and the log is cleared after it, so text logged during set-up
    // can't reach a test that expects an empty log. IfNeedUpdateRoute is a global that outlives a
    // test, hence the reset here.
    void SetUp() override
    {
        SipTest::SetUp();
        LogCapture::Clear();
        IfNeedUpdateRoute = 0;
    }
    // UpdateDropsPrivateRecordRoutesAndSaysSo ends with the flag at 1, and a failing ASSERT can
    // leave a test early, so the reset belongs here and not in the test bodies.
    void TearDown() override
    {
        IfNeedUpdateRoute = 0;
        SipTest::TearDown();
    }

    // Writes one header line per host in the order given. The text ends in CRLF, so it can go
    // straight into a message in front of another header.
    static std::string rr(const std::vector<std::string> &hosts)
    {
        std::string s;
        for (auto &h : hosts)
            s += "Record-Route: <sip:" + h + ";lr>\r\n";
        return s;
    }
    // An empty to_tag leaves the whole parameter out instead of writing ";tag=". The extra text
    // lands just before Content-Length, so it must be made of complete lines ending in CRLF. The
    // CSeq is fixed at 7, the number the tests expect as local_cseq.
    static vsip_message_t *response(int code, const std::string &extra = "", const std::string &to_tag = "b2",
                                    const std::string &call_id = "d1@127.0.0.1")
    {
        return parse("SIP/2.0 " + std::to_string(code) +
                     " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKd1\r\n"
                     "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@192.0.2.10>" +
                     (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id +
                     "\r\nCSeq: 7 INVITE\r\nContact: <sip:bob@192.0.2.10:5062>\r\n" + extra +
                     "Content-Length: 0\r\n\r\n");
    }
    // A request from bob (the remote side of a caller dialog made above, or
    // the caller of a callee dialog).
    static vsip_message_t *request(const std::string &method, const std::string &from_tag,
                                   const std::string &to_tag = "a1",
                                   const std::string &call_id = "d1@127.0.0.1", const std::string &extra = "",
                                   const std::string &from_uri = "sip:bob@192.0.2.10",
                                   const std::string &to_uri = "sip:alice@127.0.0.1")
    {
        // The method goes into both the request line and the CSeq, so the two agree. The number 9
        // lies above the 7 used by response(), which lets a test see remote_cseq move.
        return parse(method +
                     " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5062;branch=z9hG4bKr1\r\n"
                     "From: <" +
                     from_uri + ">" + (from_tag.empty() ? "" : ";tag=" + from_tag) + "\r\nTo: <" + to_uri +
                     ">" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id +
                     "\r\nCSeq: 9 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n");
    }
    // Gives the hosts in list order, so comparing with a literal vector checks the order of the
    // proxies as well as their presence.
    static std::vector<std::string> route_hosts(const vsip_dialog_t *d)
    {
        std::vector<std::string> v;
        for (int i = 0; i < vsip_list_size(&d->route_set); ++i)
            v.push_back(((vsip_record_route_t *)vsip_list_get(&d->route_set, i))->url.host);
        return v;
    }
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static size_t occurrences(const std::string &s, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
            ++n;
        return n;
    }
};

using Strings = std::vector<std::string>;

// A caller sees the record-routing proxies from the far end, so header order a, b, c has to become
// route order c, b, a.
TEST_F(Dialog, CallerRouteSetIsReversedAndRebuilt)
{
    vsip_message_t *ringing = response(180, rr({"a.example.com", "b.example.com", "c.example.com"}));
    vsip_dialog_t *d = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uac(&d, ringing), 0);
    EXPECT_EQ(d->type, CALLER);
    EXPECT_EQ(d->state, DIALOG_EARLY);
    EXPECT_EQ(route_hosts(d), (Strings{"c.example.com", "b.example.com", "a.example.com"}));
    EXPECT_STREQ(d->call_id, "d1@127.0.0.1");
    EXPECT_STREQ(d->local_tag, "a1");
    EXPECT_STREQ(d->remote_tag, "b2");
    EXPECT_EQ(d->local_cseq, 7u);
    // The CSeq in a response is the caller's own number. Nothing has supplied a number for the
    // peer yet, so the field holds the largest unsigned value.
    EXPECT_EQ(d->remote_cseq, 0xFFFFFFFFu);
    EXPECT_EQ(d->secure, -1);
    EXPECT_STREQ(d->remote_contact_uri.url.port, "5062");

    // The 200 repeats the same three proxies. The update must replace the early list and not
    // append to it, or six entries would remain, and the same call moves the dialog from early to
    // confirmed.
    vsip_message_t *ok = response(200, rr({"a.example.com", "b.example.com", "c.example.com"}));
    ASSERT_EQ(vsip_dialog_update_route_set_as_uac(d, ok), 0);
    EXPECT_EQ(route_hosts(d), (Strings{"c.example.com", "b.example.com", "a.example.com"}));
    EXPECT_EQ(d->state, DIALOG_CONFIRMED);
    vsip_dialog_free(d);
    vsip_message_free(ok);
    vsip_message_free(ringing);
}

TEST_F(Dialog, UpdateDropsPrivateRecordRoutesAndSaysSo)
{
    std::string rrs = rr({"10.0.0.5", "203.0.113.9", "192.168.1.1", "proxy.example.com"});
    vsip_message_t *ringing = response(180, rrs);
    vsip_message_t *ok = response(200, rrs);
    // Both passes reuse the same two parsed messages with a new dialog, so creating, updating and
    // freeing a dialog must leave the messages intact.
    for (int update_all : {0, 1}) {
        LogCapture::Clear();
        IfNeedUpdateRoute = 0;
        vsip_dialog_t *d = nullptr;
        ASSERT_EQ(vsip_dialog_init_as_uac(&d, ringing), 0);
        EXPECT_EQ(route_hosts(d), (Strings{"proxy.example.com", "192.168.1.1", "203.0.113.9", "10.0.0.5"}))
            << "creation keeps every entry";
        EXPECT_EQ(LogCapture::Text(), "");

        // The flag is set after creation, so creation is checked with the flag at 0 in both
        // passes. A value of 1 turns the filter off and the four entries stay.
        IfNeedUpdateRoute = update_all;
        ASSERT_EQ(vsip_dialog_update_route_set_as_uac(d, ok), 0);
        if (update_all) {
            EXPECT_EQ(route_hosts(d).size(), 4u);
        } else {
            EXPECT_EQ(route_hosts(d), (Strings{"proxy.example.com", "203.0.113.9"}));
            // One line is expected for each dropped address, so two in total. The text is compared
            // down to its CRLF, so a change of wording in the stack has to be made here too.
            EXPECT_EQ(occurrences(LogCapture::Text(),
                                  "Vsip:143=====This isn't a public IP,And do not to update route=====\r\n"),
                      2u);
        }
        vsip_dialog_free(d);
    }
    vsip_message_free(ok);
    vsip_message_free(ringing);
}

// A target refresh (the answer to a re-INVITE or a re-SUBSCRIBE, which
// carries no Record-Route) moves the remote target only: the ACK, BYE and
// later requests keep going through the record-routing proxies.
TEST_F(Dialog, ConfirmedRouteSetOutlivesTargetRefresh)
{
    // The dialog is created once from a provisional and once from a final response. Both must be
    // confirmed before the refresh, because an early route set may still be rebuilt.
    for (int first : {180, 200}) {
        vsip_message_t *created = response(first, rr({"p1.example.com", "p2.example.com"}));
        vsip_dialog_t *d = nullptr;
        ASSERT_EQ(vsip_dialog_init_as_uac(&d, created), 0);
        vsip_message_t *ok = response(200, rr({"p1.example.com", "p2.example.com"}));
        ASSERT_EQ(vsip_dialog_update_route_set_as_uac(d, ok), 0);
        ASSERT_EQ(d->state, DIALOG_CONFIRMED);

        // Same Call-ID and tags as the dialog with the next CSeq, 8 after 7. The Contact changes
        // in host and port, so the test can tell the new target from the old one.
        std::string moved = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKd2\r\n"
                            "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@192.0.2.10>;tag=b2\r\n"
                            "Call-ID: d1@127.0.0.1\r\nCSeq: 8 INVITE\r\n"
                            "Contact: <sip:bob@192.0.2.11:5070>\r\nContent-Length: 0\r\n\r\n";
        // The second variant puts a Record-Route line between the status line and Via. It shows
        // that a confirmed route set ignores Record-Route in a refresh and doesn't merely survive
        // its absence.
        for (const std::string &refresh :
             {moved, moved.substr(0, moved.find("Via")) + rr({"other.example.com"}) +
                         moved.substr(moved.find("Via"))}) {
            vsip_message_t *re = parse(refresh);
            ASSERT_EQ(vsip_dialog_update_route_set_as_uac(d, re), 0);
            EXPECT_EQ(route_hosts(d), (Strings{"p2.example.com", "p1.example.com"})) << first;
            EXPECT_STREQ(d->remote_contact_uri.url.host, "192.0.2.11");
            EXPECT_STREQ(d->remote_contact_uri.url.port, "5070");
            vsip_message_free(re);
        }
        vsip_dialog_free(d);
        vsip_message_free(ok);
        vsip_message_free(created);
    }
}

TEST_F(Dialog, CalleeKeepsHeaderOrderAndOneCSeq)
{
    // The INVITE and the response disagree on purpose: From tag b9 against a1, CSeq 9 against 7.
    // The expected a1 and 7 below show that the callee dialog takes its tags and CSeq from the
    // response, while the remote target, port 5070, comes from the INVITE's Contact.
    vsip_message_t *invite =
        request("INVITE", "b9", "", "d1@127.0.0.1", "Contact: <sip:bob@192.0.2.10:5070>\r\n");
    vsip_message_t *ok = response(200, rr({"a.example.com", "b.example.com"}), "l5");
    vsip_dialog_t *d = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uas(&d, invite, ok), 0);
    EXPECT_EQ(d->type, CALLEE);
    EXPECT_EQ(d->state, DIALOG_CONFIRMED);
    // Header order is kept here, the opposite of the caller's reversal, because the callee is
    // already at the far end of the path.
    EXPECT_EQ(route_hosts(d), (Strings{"a.example.com", "b.example.com"}));
    EXPECT_EQ(d->local_cseq, 7u);
    EXPECT_EQ(d->remote_cseq, 7u);
    EXPECT_STREQ(d->local_tag, "l5");
    EXPECT_STREQ(d->remote_tag, "a1");
    EXPECT_STREQ(d->remote_contact_uri.url.port, "5070");

    // Seen from the callee, the peer's tag a1 now sits in From and the callee's own l5 in To.
    vsip_message_t *bye =
        request("BYE", "a1", "l5", "d1@127.0.0.1", "Contact: <sip:bob@192.0.2.10:5080>\r\n");
    // Moves remote_cseq from 7 to 9. The route set call below is separate and changes the remote
    // Contact, from port 5070 to 5080, so a new request needs both calls.
    EXPECT_EQ(vsip_dialog_update_vsip_cseq_as_uas(d, bye), 0);
    EXPECT_EQ(d->remote_cseq, 9u);
    EXPECT_EQ(vsip_dialog_update_route_set_as_uas(d, bye), 0);
    EXPECT_STREQ(d->remote_contact_uri.url.port, "5080");
    EXPECT_EQ(route_hosts(d).size(), 2u) << "a callee's route set is fixed";
    vsip_dialog_free(d);
    vsip_message_free(bye);
    vsip_message_free(ok);
    vsip_message_free(invite);
}

TEST_F(Dialog, RemoteTagIsWrittenOnce)
{
    // With no To tag the dialog is still created. The remote tag stays empty and a trace reports
    // it, in contrast to a missing local tag, which makes creation fail (see
    // CreationWithoutLocalTagFailsCleanly).
    vsip_message_t *trying = response(180, "", "");
    vsip_dialog_t *d = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uac(&d, trying), 0);
    EXPECT_STREQ(d->remote_tag, "");
    EXPECT_NE(traces.find("missing a tag in response!"), std::string::npos);
    // A response without a tag is accepted as no news: the call returns 0 and the remote tag stays
    // open for a later response.
    EXPECT_EQ(vsip_dialog_update_tag_as_uac(d, trying), 0);
    EXPECT_STREQ(d->remote_tag, "");
    vsip_message_t *ringing = response(180, "", "t1");
    EXPECT_EQ(vsip_dialog_update_tag_as_uac(d, ringing), 0);
    EXPECT_STREQ(d->remote_tag, "t1");
    vsip_message_t *other = response(180, "", "t2");
    // Once t1 is stored, a response with t2 belongs to another dialog, such as a second branch of
    // a forked INVITE. It is refused and t1 must survive the attempt.
    EXPECT_EQ(vsip_dialog_update_tag_as_uac(d, other), -1);
    EXPECT_STREQ(d->remote_tag, "t1");
    vsip_dialog_free(d);
    vsip_message_free(other);
    vsip_message_free(ringing);
    vsip_message_free(trying);
}

TEST_F(Dialog, RequestsMatchByCallIdAndFromTag)
{
    const std::string long_tag(70, 'k');
    // 120 + 1 + 100 + 12 makes 233 characters. Each half stays within the 127 that a parsed
    // Call-ID accepts, so the message parses and the test reaches the comparison.
    const std::string long_cid = std::string(120, 'n') + "@" + std::string(100, 'h') + ".example.com";
    // The dialog_ fields shape the 200 that creates the dialog, and from_tag, to_tag and cid shape
    // the BYE that is matched against it. A want of 0 means a match.
    struct row {
        const char *name;
        std::string dialog_remote_tag;
        std::string dialog_cid;
        std::string from_tag;
        std::string to_tag;
        std::string cid;
        int want;
    };
    const std::string cid = "d1@127.0.0.1";
    const std::string tag63 = long_tag.substr(0, 63);
    // The peer's tag is in From, so a To tag of zzz doesn't matter. A BYE with no From tag fails
    // against a dialog that has one, and only when both lack it do the URIs decide. The
    // 63-character row would match by mistake if the tag were cut when stored or compared.
    const row rows[] = {
        {"same From tag, To tag ignored", "b2", cid, "b2", "zzz", cid, 0},
        {"other From tag", "b2", cid, "b3", "a1", cid, -1},
        {"no From tag, dialog has one", "b2", cid, "", "a1", cid, -1},
        {"no tags, URIs agree", "", cid, "", "a1", cid, 0},
        {"other Call-ID", "b2", cid, "b2", "a1", "d2@127.0.0.1", -1},
        {"70-character tag matched whole", long_tag, cid, long_tag, "a1", cid, 0},
        {"first 63 characters only", long_tag, cid, tag63, "a1", cid, -1},
        {"long Call-ID matched whole", "b2", long_cid, "b2", "a1", long_cid, 0},
    };
    for (const row &r : rows) {
        // This 200 carries no Contact, and creation is still expected to succeed.
        vsip_message_t *ok =
            parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKd1\r\n"
                  "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@192.0.2.10>" +
                  (r.dialog_remote_tag.empty() ? "" : ";tag=" + r.dialog_remote_tag) +
                  "\r\nCall-ID: " + r.dialog_cid + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
        ASSERT_NE(ok, nullptr) << r.name;
        vsip_dialog_t *d = nullptr;
        ASSERT_EQ(vsip_dialog_init_as_uac(&d, ok), 0) << r.name;
        // Checks the stored tag in full first, so a tag cut at creation isn't mistaken for a fault
        // in matching.
        EXPECT_EQ(std::string(d->remote_tag), r.dialog_remote_tag) << r.name;
        vsip_message_t *req = request("BYE", r.from_tag, r.to_tag, r.cid);
        ASSERT_NE(req, nullptr) << r.name;
        EXPECT_EQ(vsip_dialog_match_as_uas(d, req), r.want) << r.name;
        vsip_dialog_free(d);
        vsip_message_free(req);
        vsip_message_free(ok);
    }
}

// Without tags on either side, the request matches by From and To URIs.
TEST_F(Dialog, UntaggedRequestsMatchByTheirUris)
{
    const struct {
        const char *name, *from_uri, *to_uri;
        int want;
    } rows[] = {
        {"both URIs agree", "sip:bob@192.0.2.10", "sip:alice@127.0.0.1", 0},
        {"other From URI", "sip:mallory@192.0.2.10", "sip:alice@127.0.0.1", -1},
        {"other To URI", "sip:bob@192.0.2.10", "sip:carol@127.0.0.1", -1},
    };
    // One dialog serves all three rows, so matching must not change it. Bob is in To here and in
    // From of the requests, so the URIs have to be compared crosswise.
    vsip_message_t *ok = response(200, "", "");
    vsip_dialog_t *d = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uac(&d, ok), 0);
    for (const auto &r : rows) {
        vsip_message_t *req = request("BYE", "", "a1", "d1@127.0.0.1", "", r.from_uri, r.to_uri);
        ASSERT_NE(req, nullptr) << r.name;
        EXPECT_EQ(vsip_dialog_match_as_uas(d, req), r.want) << r.name;
        vsip_message_free(req);
    }
    vsip_dialog_free(d);
    vsip_message_free(ok);
}

// A NOTIFY that comes before the 2xx of its SUBSCRIBE makes the dialog: its
// To tag is ours, its From tag the peer's.
TEST_F(Dialog, CallerDialogFromTheRemoteRequest)
{
    vsip_message_t *notify =
        request("NOTIFY", "b7", "a1", "d1@127.0.0.1", "Contact: <sip:bob@192.0.2.10:5072>\r\n");
    vsip_dialog_t *d = nullptr;
    // The 4 is the CSeq of our own request, which a NOTIFY can't supply, and it becomes
    // local_cseq. The NOTIFY's own 9 becomes remote_cseq. From and To swap roles compared with
    // creation from a response.
    ASSERT_EQ(vsip_dialog_init_as_uac_with_remote_request(&d, notify, 4), 0);
    EXPECT_EQ(d->type, CALLER);
    EXPECT_EQ(d->state, DIALOG_EARLY);
    EXPECT_STREQ(d->local_tag, "a1");
    EXPECT_STREQ(d->remote_tag, "b7");
    EXPECT_EQ(d->local_cseq, 4u);
    EXPECT_EQ(d->remote_cseq, 9u);
    EXPECT_STREQ(d->remote_uri.url.username, "bob");
    EXPECT_STREQ(d->local_uri.url.username, "alice");
    EXPECT_STREQ(d->remote_contact_uri.url.port, "5072");
    // The peer's next request matches the dialog.
    vsip_message_t *next = request("NOTIFY", "b7", "a1");
    EXPECT_EQ(vsip_dialog_match_as_uas(d, next), 0);
    vsip_dialog_free(d);
    vsip_message_free(next);
    vsip_message_free(notify);
}

TEST_F(Dialog, CreationWithoutLocalTagFailsCleanly)
{
    // In a response From is the caller itself, so the tag left out here is the local one. The To
    // tag is present, which makes the local tag the sole cause of the failure.
    vsip_message_t *ok = parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKd1\r\n"
                               "From: <sip:alice@127.0.0.1>\r\nTo: <sip:bob@192.0.2.10>;tag=b2\r\n"
                               "Call-ID: d1\r\nCSeq: 1 INVITE\r\n" +
                               rr({"a.example.com"}) + "Content-Length: 0\r\n\r\n");
    // The pointer starts as a non-null value, so the nullptr below proves that the failing call
    // wrote it. Code that frees the dialog after an error depends on that.
    vsip_dialog_t *d = (vsip_dialog_t *)&d;
    EXPECT_EQ(vsip_dialog_init_as_uac(&d, ok), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(traces.find("Could not establish dialog!"), std::string::npos);
    vsip_message_free(ok);
}

// Every allocation of a creation fails in turn: nothing is kept, nothing leaks.
TEST_F(Dialog, EveryAllocationFailureIsClean)
{
    vsip_message_t *invite = request("INVITE", "b9", "", "d1@127.0.0.1", "Contact: <sip:bob@192.0.2.10>\r\n");
    vsip_message_t *ok = response(200, rr({"a.example.com", "b.example.com", "c.example.com"}), "l5");
    // Raises n by one until creation has enough allocations to succeed, so the number it needs
    // isn't written down here. The two messages are reused in each round, so a failed attempt must
    // not damage them.
    for (long n = 0;; ++n) {
        vsip_dialog_t *d = nullptr;
        vsip_port_fail_after(n);
        int r = vsip_dialog_init_as_uas(&d, invite, ok);
        // Failure is switched off before the checks, so that they and the clean-up run with normal
        // allocation.
        vsip_port_fail_after(-1);
        if (r == 0) {
            EXPECT_EQ(route_hosts(d).size(), 3u);
            vsip_dialog_free(d);
            break;
        }
        EXPECT_EQ(d, nullptr);
        // Ends the test if creation keeps failing, where the loop would otherwise run without end.
        ASSERT_LT(n, 200);
    }
    vsip_message_free(ok);
    vsip_message_free(invite);
}

// Needs no SIP fixture, so it is a plain TEST. A positive result tells which private block the
// address is in, so a caller must not read non-zero as "public". A host name gives 0 like a public
// address, and a null pointer gives -1.
TEST(PublicIp, Ranges)
{
    const struct {
        const char *addr;
        int want;
    } rows[] = {
        {"10.0.0.5", 1},       {"172.18.0.1", 0},  {"172.19.0.1", 2},
        {"172.31.255.255", 2}, {"172.32.0.1", 0},  {"192.168.1.1", 3},
        {"192.169.0.1", 0},    {"203.0.113.9", 0}, {"proxy.example.com", 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(CheckIfAddrsIsPublicIP(r.addr), r.want) << r.addr;
    EXPECT_EQ(CheckIfAddrsIsPublicIP(nullptr), -1);
}

} // namespace
