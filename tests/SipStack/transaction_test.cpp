// Transaction store, matching, destinations and the four state machines,
// on a clock the test drives.
#include "tx_fixture.h"

namespace
{

using Ict = TxTest;
using Nict = TxTest;
using Ist = TxTest;
using Nist = TxTest;
using Store = TxTest;

// ---- INVITE client ----------------------------------------------------------

TEST_F(Ict, UnansweredInviteOverUdpIsResentThenTimesOut)
{
    // The clock moves only through run_for, so 66 seconds of retransmission cost no real waiting.
    // The first tick sends the INVITE, which is time 0 in the schedule below.
    vsip_transaction_t *tr = start(ICT, request());
    tick();
    run_for(66000);
    // The gap starts at 1 s and doubles without a cap: 1, 2, 4, 8, 16, 32. The next send would
    // fall at 127 s, but the transaction gives up at 64 s, which the 66 s run covers.
    EXPECT_SCHEDULE(send_times("INVITE"), 0, 1, 3, 7, 15, 31, 63);
    // The count includes the first send, so it is one more than the six "sent again" reports
    // checked below.
    EXPECT_EQ(tr->retry, 7);
    EXPECT_EQ(sent[0].host, "192.0.2.10");
    EXPECT_EQ(sent[0].port, 5062);
    EXPECT_EQ(count(reports, VSIP_ICT_INVITE_SENT_AGAIN), 6u);
    ASSERT_EQ(count(reports, VSIP_ICT_STATUS_TIMEOUT), 1u);
    EXPECT_EQ(tr->state, ICT_TERMINATED);
    EXPECT_GE(tr->completed_time, tr->birth_time);
    EXPECT_EQ(kills, std::vector<int>{VSIP_ICT_KILL_TRANSACTION});
}

TEST_F(Ict, InviteOverTcpIsSentOnceAndTimesOutAt64s)
{
    req_opts o;
    o.transport = "TCP";
    vsip_transaction_t *tr = start(ICT, request(o));
    tick();
    // The two runs bracket the 64 s limit: still calling at 63.9 s, ended at 64.1 s. A single long
    // run would not show when the timeout came.
    run_for(63900);
    EXPECT_EQ(tr->state, ICT_CALLING);
    run_for(200);
    EXPECT_EQ(send_times("INVITE").size(), 1u);
    EXPECT_EQ(tr->state, ICT_TERMINATED);
    EXPECT_EQ(count(reports, VSIP_ICT_STATUS_TIMEOUT), 1u);
}

TEST_F(Ict, ProvisionalAnswerStopsTheTimers)
{
    vsip_transaction_t *tr = start(ICT, request());
    tick();
    // The return value of deliver is the transaction that took the message, so this checks the
    // matching as well as queueing the answer for the next tick.
    ASSERT_EQ(deliver(response(180)), tr);
    // Far beyond the 64 s limit, so a resend timer or a timeout that was still running would show
    // up in the sends or the reports.
    run_for(200000);
    EXPECT_EQ(send_times("INVITE").size(), 1u);
    EXPECT_EQ(tr->state, ICT_PROCEEDING);
    EXPECT_EQ(reports, (std::vector<int>{VSIP_ICT_INVITE_SENT, VSIP_ICT_STATUS_1XX_RECEIVED}));
    ASSERT_EQ(deliver(response(200)), tr);
    tick();
    // A 2xx ends the transaction in the same pass, without a wait in ICT_COMPLETED.
    EXPECT_EQ(tr->state, ICT_TERMINATED);
    EXPECT_EQ(reports.back(), VSIP_ICT_STATUS_2XX_RECEIVED);
    EXPECT_EQ(send_times("ACK").size(), 0u) << "the ACK of a 2xx is the user agent's";
}

TEST_F(Ict, FinalErrorIsAcknowledgedAndRepeatsAbsorbed)
{
    req_opts o;
    // Two loose routes make the next hop differ from the request URI, so the checks on the ACK can
    // tell the two apart.
    o.routes = "Route: <sip:p1.example.com;lr>\nRoute: <sip:p2.example.com;lr>\n";
    vsip_transaction_t *tr = start(ICT, request(o));
    tick();
    ASSERT_EQ(deliver(response(486)), tr);
    tick();
    ASSERT_EQ(send_times("ACK").size(), 1u);
    EXPECT_EQ(reports,
              (std::vector<int>{VSIP_ICT_INVITE_SENT, VSIP_ICT_STATUS_4XX_RECEIVED, VSIP_ICT_ACK_SENT}));
    const tx_sent &ack = sent.back();
    // The ACK travels to the first route while its request line still names the INVITE's target.
    EXPECT_EQ(ack.host, "p1.example.com");
    EXPECT_EQ(ack.first_line, "ACK sip:bob@192.0.2.10:5062 SIP/2.0");
    // The ACK is pieced together from two messages: branch, CSeq number and routes come from the
    // INVITE, the To tag from the 486. Only the CSeq method changes, so "1 INVITE" becomes "1
    // ACK".
    EXPECT_NE(ack.text.find("branch=z9hG4bKb1"), std::string::npos);
    EXPECT_NE(ack.text.find("tag=b2"), std::string::npos);
    EXPECT_NE(ack.text.find("CSeq: 1 ACK"), std::string::npos);
    // Route order is part of the path, so p1 has to come before p2 in the text.
    EXPECT_LT(ack.text.find("p1.example.com"), ack.text.find("p2.example.com"));

    run_for(5000);
    // The server repeats its 486 because it may have missed the ACK. The transaction answers with
    // another ACK and reports the repeat under its own type, not as a second 4XX.
    ASSERT_EQ(deliver(response(486)), tr);
    tick();
    EXPECT_EQ(send_times("ACK").size(), 2u);
    EXPECT_EQ(count(reports, VSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN), 1u);
    EXPECT_EQ(reports.back(), VSIP_ICT_ACK_SENT_AGAIN);
    EXPECT_EQ(send_times("INVITE").size(), 1u) << "timer A stops outside ICT_CALLING";
    // The wait counts from the first 486: 5 + 58 = 63 s is still inside the 64 s, and 1.2 s more
    // is past it. Had the repeat at 5 s restarted the timer, the end would come only at 69 s.
    run_for(58000);
    EXPECT_EQ(tr->state, ICT_COMPLETED);
    run_for(1200);
    EXPECT_EQ(tr->state, ICT_TERMINATED);
}

TEST_F(Ict, FinalErrorOverTcpEndsAtTheNextScan)
{
    req_opts o;
    o.transport = "TCP";
    vsip_transaction_t *tr = start(ICT, request(o));
    tick();
    deliver(response(603, o));
    tick();
    // The ACK is sent and the state is ICT_COMPLETED even though the wait is zero; the timer scan
    // that follows ends it, which is why 60 ms are enough.
    EXPECT_EQ(tr->state, ICT_COMPLETED);
    EXPECT_EQ(count(reports, VSIP_ICT_STATUS_6XX_RECEIVED), 1u);
    run_for(60);
    EXPECT_EQ(tr->state, ICT_TERMINATED);
}

// The ACK takes the INVITE's whole route set or is not made at all.
TEST_F(Ict, AckIsNeverBuiltWithAPartialRouteSet)
{
    req_opts o;
    o.routes =
        "Route: <sip:p1.example.com;lr>\nRoute: <sip:p2.example.com;lr>\nRoute: <sip:p3.example.com;lr>\n";
    // Made before allocation failures are switched on, so only the building of the ACK is exposed
    // to them.
    vsip_message_t *resp = response(486, o);
    vsip_transaction_t *tr = start(ICT, request(o));
    tick();
    // Each round lets one more allocation succeed before the rest fail, so the failure point moves
    // through the whole construction: with n = 0 the first allocation fails, with n = 1 the
    // second. A null result means try again with a larger n; the first ACK that does come back
    // must hold all three routes.
    for (long n = 0;; ++n) {
        vsip_port_fail_after(n);
        vsip_message_t *ack = ict_create_ack(tr, resp);
        // Switched off at once, so that the checks and the next round do not run into the failure
        // meant for the ACK.
        vsip_port_fail_after(-1);
        if (ack) {
            EXPECT_EQ(vsip_list_size(&ack->routes), 3) << "after " << n << " allocations";
            vsip_message_free(ack);
            break;
        }
        // Ends the loop with a failure if no ACK is ever made, instead of spinning for good.
        ASSERT_LT(n, 200);
    }
    // The response was passed to ict_create_ack directly and never queued, so it is still the
    // test's to free.
    vsip_message_free(resp);
}

TEST_F(Ict, SendFailureEndsWithTransportError)
{
    // An arbitrary nonzero result; the error callback has to receive this same number. Since the
    // send failed, no "sent" report may appear.
    send_result = 113;
    vsip_transaction_t *tr = start(ICT, request());
    tick();
    EXPECT_EQ(tp_errors, std::vector<int>{113});
    EXPECT_EQ(tr->state, ICT_TERMINATED);
    EXPECT_EQ(kills, std::vector<int>{VSIP_ICT_KILL_TRANSACTION});
    EXPECT_TRUE(reports.empty());
}

// Two timer scans before one run: the queued timer event is not doubled.
TEST_F(Ict, TimerScanSkipsATransactionWithQueuedEvents)
{
    vsip_transaction_t *tr = start(ICT, request());
    tick();
    // At 1.1 s the first resend is due. The clock is moved by hand because run_for would also run
    // the queued events, and the test needs to look at the queue between the scan and the run.
    add_gettimeofday(&now_tv, 1100);
    vsip_timers_ict_execute(stack);
    vsip_timers_ict_execute(stack);
    EXPECT_EQ(vsip_fifo_size(&tr->transactionff), 1);
    // One queued timer event gives one resend, so there are two INVITEs in total. A doubled event
    // would have sent a third.
    vsip_ict_execute(stack);
    EXPECT_EQ(send_times("INVITE").size(), 2u);
}

// ---- both client kinds --------------------------------------------------------

TEST_F(Store, ClientsReportTheClassOfEachResponse)
{
    const struct {
        vsip_fsm_type_t kind;
        const char *method;
        int code;
        int report;
    } rows[] = {
        {ICT, "INVITE", 180, VSIP_ICT_STATUS_1XX_RECEIVED},
        {ICT, "INVITE", 200, VSIP_ICT_STATUS_2XX_RECEIVED},
        {ICT, "INVITE", 302, VSIP_ICT_STATUS_3XX_RECEIVED},
        {ICT, "INVITE", 486, VSIP_ICT_STATUS_4XX_RECEIVED},
        {ICT, "INVITE", 503, VSIP_ICT_STATUS_5XX_RECEIVED},
        {ICT, "INVITE", 603, VSIP_ICT_STATUS_6XX_RECEIVED},
        {NICT, "REGISTER", 100, VSIP_NICT_STATUS_1XX_RECEIVED},
        {NICT, "REGISTER", 200, VSIP_NICT_STATUS_2XX_RECEIVED},
        {NICT, "BYE", 200, VSIP_NICT_STATUS_2XX_RECEIVED},
        {NICT, "OPTIONS", 200, VSIP_NICT_STATUS_2XX_RECEIVED},
        {NICT, "REGISTER", 301, VSIP_NICT_STATUS_3XX_RECEIVED},
        {NICT, "BYE", 481, VSIP_NICT_STATUS_4XX_RECEIVED},
        {NICT, "OPTIONS", 500, VSIP_NICT_STATUS_5XX_RECEIVED},
        {NICT, "REGISTER", 600, VSIP_NICT_STATUS_6XX_RECEIVED},
    };
    int n = 0;
    for (const auto &r : rows) {
        req_opts o;
        o.method = r.method;
        // Transactions of earlier rows may still be in the store, so each row gets its own branch;
        // otherwise a response could be matched to an older transaction of the same method.
        o.branch = "z9hG4bKc" + std::to_string(n++);
        vsip_transaction_t *tr = start(r.kind, request(o));
        tick();
        // Drops the report of the request being sent, so that the front of the list is the one for
        // the response.
        reports.clear();
        ASSERT_EQ(deliver(response(r.code, o)), tr) << r.method << " " << r.code;
        tick();
        ASSERT_FALSE(reports.empty()) << r.method << " " << r.code;
        EXPECT_EQ(reports.front(), r.report) << r.method << " " << r.code;
    }
}

// TCP and TLS: no resends, and no waiting for resends once the final
// response is through (timers G and E unused; I, J, K and D are 0).
TEST_F(Store, ReliableTransportsNeitherResendNorLinger)
{
    const struct {
        vsip_fsm_type_t kind;
        const char *transport;
    } rows[] = {
        {IST, "TCP"}, {IST, "TLS"}, {NIST, "TCP"}, {NIST, "TLS"}, {NICT, "TCP"}, {NICT, "TLS"}, {ICT, "TLS"},
    };
    int n = 0;
    for (const auto &r : rows) {
        std::string name = std::to_string(r.kind) + " over " + r.transport;
        req_opts o;
        o.transport = r.transport;
        o.branch = "z9hG4bKr" + std::to_string(n++);
        // The kind of transaction fixes the method: INVITE for ICT and IST, OPTIONS for the other
        // two.
        o.method = r.kind == NIST || r.kind == NICT ? "OPTIONS" : "INVITE";
        sent.clear();
        vsip_transaction_t *tr = start(r.kind, request(o));
        tick();
        bool server = r.kind == IST || r.kind == NIST;
        if (server) {
            // An INVITE server gets an error rather than a 200, because a 2xx would end it at once
            // and the wait for the ACK would go untested.
            ASSERT_EQ(answer(tr, response(r.kind == IST ? 486 : 200, o)), 0) << name;
        } else {
            // Ten seconds would hold several resends over UDP, at 1, 3 and 7 s for example, so one
            // send shows that the resend timer is off.
            run_for(10000);
            EXPECT_EQ(sent.size(), 1u) << name << ": the request is sent once";
            ASSERT_EQ(deliver(response(r.kind == ICT ? 486 : 200, o)), tr) << name;
        }
        tick();
        if (r.kind == IST) {
            run_for(10000);
            EXPECT_EQ(send_times("SIP/2.0 486").size(), 1u) << name << ": the final response is sent once";
            // A copy of the INVITE's options keeps its branch and transport; with the method
            // changed and the response's tag added, it is the ACK of a non-2xx and matches the
            // same transaction.
            req_opts ack = o;
            ack.method = "ACK";
            ack.to_tag = "b2";
            ASSERT_EQ(deliver(request(ack)), tr) << name;
            tick();
            EXPECT_EQ(tr->state, IST_CONFIRMED) << name;
        }
        // One short run is enough for a scan. With zero waits the transaction must be over by
        // then, whichever path the row took.
        run_for(60);
        EXPECT_TRUE(tr->state == ICT_TERMINATED || tr->state == IST_TERMINATED ||
                    tr->state == NICT_TERMINATED || tr->state == NIST_TERMINATED)
            << name << " ends at the next scan, in state " << tr->state;
    }
}

// ---- non-INVITE client -------------------------------------------------------

TEST_F(Nict, UnansweredRequestBacksOffTo4sThenTimesOut)
{
    req_opts o;
    o.method = "OPTIONS";
    vsip_transaction_t *tr = start(NICT, request(o));
    tick();
    run_for(65000);
    // Gaps of 1, 2 and 4 s and then 4 s each: the doubling is capped. The loop adds 11, 15 and so
    // on up to 63, which makes 18 sends before the end at 64 s.
    std::vector<double> want = {0, 1, 3, 7};
    for (int s = 11; s < 64; s += 4)
        want.push_back(s);
    std::vector<double> got = send_times("OPTIONS");
    ASSERT_EQ(got.size(), want.size());
    // The tolerance is wide because each resend is set from the scan that fired the one before, so
    // small delays can add up over the run.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.5) << i;
    EXPECT_EQ(count(reports, VSIP_NICT_STATUS_TIMEOUT), 1u);
    EXPECT_EQ(tr->state, NICT_TERMINATED);
    EXPECT_EQ(tr->retry, 0) << "OPTIONS sends are not counted";
}

TEST_F(Nict, ProvisionalKeepsResendingEvery4s)
{
    req_opts o;
    o.method = "BYE";
    vsip_transaction_t *tr = start(NICT, request(o));
    tick();
    ASSERT_EQ(deliver(response(100, o)), tr);
    tick();
    // Runs just past the send expected at 13 s. After the one at 1 s the gap goes straight to 4 s:
    // once a provisional answer is in, there is no doubling through 2 s.
    run_for(13100);
    // The running E of the trying state still fires at 1 s.
    EXPECT_SCHEDULE(send_times("BYE"), 0, 1, 5, 9, 13);
    EXPECT_EQ(tr->state, NICT_PROCEEDING);
    // BYE sends are counted, the first one included, whereas an OPTIONS keeps its count at 0.
    EXPECT_EQ(tr->retry, 5);
}

TEST_F(Nict, RegisterRetryCountsResendsAndClearsOnFinal)
{
    req_opts o;
    o.method = "REGISTER";
    vsip_transaction_t *tr = start(NICT, request(o));
    tick();
    run_for(3100);
    // Sends at 0, 1 and 3 s make three. The final response then sets the count back to 0, whatever
    // its class; here it is a 401.
    EXPECT_EQ(tr->retry, 3);
    ASSERT_EQ(deliver(response(401, o)), tr);
    tick();
    EXPECT_EQ(tr->retry, 0);
    EXPECT_EQ(tr->state, NICT_COMPLETED);
    EXPECT_EQ(reports.back(), VSIP_NICT_STATUS_4XX_RECEIVED);
    // A repeated final response is dropped without a report.
    size_t before = reports.size();
    ASSERT_EQ(deliver(response(401, o)), tr);
    tick();
    EXPECT_EQ(reports.size(), before);
    // The transaction stays for 5 s after the final response only to absorb repeats such as the
    // one above, and then ends.
    run_for(5100);
    EXPECT_EQ(tr->state, NICT_TERMINATED);
    EXPECT_EQ(kills, std::vector<int>{VSIP_NICT_KILL_TRANSACTION});
}

TEST_F(Nict, SentReportFollowsTheMethod)
{
    // PUBLISH has no report type of its own and comes out as the unknown-request one; the other
    // rows each have theirs.
    const struct {
        const char *method;
        int report;
    } rows[] = {
        {"REGISTER", VSIP_NICT_REGISTER_SENT},   {"BYE", VSIP_NICT_BYE_SENT},
        {"OPTIONS", VSIP_NICT_OPTIONS_SENT},     {"INFO", VSIP_NICT_INFO_SENT},
        {"CANCEL", VSIP_NICT_CANCEL_SENT},       {"NOTIFY", VSIP_NICT_NOTIFY_SENT},
        {"SUBSCRIBE", VSIP_NICT_SUBSCRIBE_SENT}, {"PUBLISH", VSIP_NICT_UNKNOWN_REQUEST_SENT},
    };
    int cseq = 1;
    for (const auto &r : rows) {
        req_opts o;
        o.method = r.method;
        o.cseq = cseq++;
        reports.clear();
        start(NICT, request(o));
        tick();
        EXPECT_EQ(reports, std::vector<int>{r.report}) << r.method;
    }
}

// ---- INVITE server -----------------------------------------------------------

TEST_F(Ist, RetransmittedInviteRepeatsTheLastProvisional)
{
    vsip_transaction_t *tr = start(IST, request());
    tick();
    EXPECT_EQ(reports, std::vector<int>{VSIP_IST_INVITE_RECEIVED});
    // The received and rport parameters stand for what the receiver saw of the sender. The
    // response goes to that address and port, not to the ones written in the Via.
    vsip_message_t *ringing = response(180, req_opts{}, ";received=192.0.2.7;rport=5070");
    ASSERT_EQ(answer(tr, ringing), 0);
    tick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].host, "192.0.2.7");
    EXPECT_EQ(sent[0].port, 5070);
    // The client has not seen the 180 and repeats its INVITE. The transaction answers by itself
    // with the stored 180, and the report list shows that this send uses the same 1XX type as the
    // first.
    ASSERT_EQ(deliver(request()), tr);
    tick();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(reports, (std::vector<int>{VSIP_IST_INVITE_RECEIVED, VSIP_IST_STATUS_1XX_SENT,
                                         VSIP_IST_INVITE_RECEIVED_AGAIN, VSIP_IST_STATUS_1XX_SENT}));
    ASSERT_EQ(answer(tr, response(200)), 0);
    tick();
    // A 2xx ends the server transaction immediately; resending it until the ACK comes is done
    // outside, as TwoHundredIsResentTenTimesOrUntilItsAck shows.
    EXPECT_EQ(tr->state, IST_TERMINATED);
    EXPECT_EQ(kills, std::vector<int>{VSIP_IST_KILL_TRANSACTION});
}

TEST_F(Ist, ErrorResponseIsResentUntilAckThenEnds5sLater)
{
    vsip_transaction_t *tr = start(IST, request());
    tick();
    answer(tr, response(404));
    tick();
    run_for(11100);
    // The gaps double from 1 s and stop growing at 4 s: 1, 2, 4, 4. The first send has the class
    // report and the four others the "again" report.
    EXPECT_SCHEDULE(send_times("SIP/2.0 404"), 0, 1, 3, 7, 11);
    EXPECT_EQ(count(reports, VSIP_IST_STATUS_4XX_SENT), 1u);
    EXPECT_EQ(count(reports, VSIP_IST_STATUS_3456XX_SENT_AGAIN), 4u);

    // The default branch is the INVITE's, so this ACK finds the server transaction; b2 is the tag
    // the response carried.
    req_opts ack;
    ack.method = "ACK";
    ack.to_tag = "b2";
    ASSERT_EQ(deliver(request(ack)), tr);
    tick();
    EXPECT_EQ(tr->state, IST_CONFIRMED);
    run_for(3000);
    ASSERT_EQ(deliver(request(ack)), tr); // a repeated ACK restarts timer I
    tick();
    EXPECT_EQ(count(reports, VSIP_IST_ACK_RECEIVED), 1u);
    EXPECT_EQ(count(reports, VSIP_IST_ACK_RECEIVED_AGAIN), 1u);
    // At this point 3 + 4.8 = 7.8 s have gone by since the first ACK but only 4.8 s since the
    // second, so the state shows which one the 5 s count from. The 0.4 s that follow bring it to
    // 5.2 s and end it.
    run_for(4800);
    EXPECT_EQ(tr->state, IST_CONFIRMED);
    run_for(400);
    EXPECT_EQ(tr->state, IST_TERMINATED);
    // Still the five sends from before the ACK, so the ACK did stop the resends.
    EXPECT_EQ(send_times("SIP/2.0 404").size(), 5u);
}

TEST_F(Ist, InviteRepeatedAfterAnErrorGetsTheErrorAgain)
{
    vsip_transaction_t *tr = start(IST, request());
    tick();
    answer(tr, response(486));
    tick();
    ASSERT_EQ(tr->state, IST_COMPLETED);
    reports.clear();
    // The error is sent again at once, without waiting for the resend timer, since no time passes
    // between the two ticks. The state does not change, and the repeat uses the "again" report.
    ASSERT_EQ(deliver(request()), tr);
    tick();
    EXPECT_EQ(send_times("SIP/2.0 486").size(), 2u);
    EXPECT_EQ(reports, (std::vector<int>{VSIP_IST_INVITE_RECEIVED_AGAIN, VSIP_IST_STATUS_3456XX_SENT_AGAIN}));
    EXPECT_EQ(tr->state, IST_COMPLETED);
}

TEST_F(Ist, ErrorWithoutAckEndsOnTimerH)
{
    vsip_transaction_t *tr = start(IST, request());
    tick();
    answer(tr, response(500));
    tick();
    // Without an ACK the resends go on for 64 s; the two runs check 63.9 s and 64.2 s. The resends
    // in between must not count as further 5XX_SENT reports.
    run_for(63900);
    EXPECT_EQ(tr->state, IST_COMPLETED);
    run_for(300);
    EXPECT_EQ(tr->state, IST_TERMINATED);
    EXPECT_EQ(count(reports, VSIP_IST_STATUS_5XX_SENT), 1u);
}

TEST_F(Ist, ResponseWithoutViaIsATransportError)
{
    vsip_transaction_t *tr = start(IST, request());
    tick();
    vsip_message_t *r = response(486);
    vsip_via_t *via = (vsip_via_t *)vsip_list_get(&r->vias, 0);
    // The response is queued while it is still whole, and its Via is taken out before the tick
    // that sends it. With no Via there is no destination, which reaches the error callback as -1.
    ASSERT_EQ(answer(tr, r), 0);
    vsip_list_remove(&r->vias, 0);
    // Removing the entry from the list only unlinks it, so the Via has to be freed separately or
    // the fixture reports a leak.
    vsip_via_free(via);
    tick();
    EXPECT_EQ(tp_errors, std::vector<int>{-1});
    EXPECT_EQ(tr->state, IST_TERMINATED);
}

// ---- non-INVITE server -------------------------------------------------------

TEST_F(Nist, RepeatedRequestIsReportedOnceAndAnsweredAgain)
{
    req_opts bye;
    bye.method = "BYE";
    bye.to_tag = "b2";
    vsip_transaction_t *tr = start(NIST, request(bye));
    tick();
    // No response exists yet that could be repeated, so the second BYE is matched and then dropped
    // without a report.
    ASSERT_EQ(deliver(request(bye)), tr);
    tick();
    EXPECT_EQ(reports, std::vector<int>{VSIP_NIST_BYE_RECEIVED}) << "dropped before any response";
    ASSERT_EQ(answer(tr, response(200, bye)), 0);
    tick();
    // Now there is a final response: the repeat is reported, and the stored 200 is sent again
    // without the application's help.
    ASSERT_EQ(deliver(request(bye)), tr);
    tick();
    EXPECT_EQ(reports, (std::vector<int>{VSIP_NIST_BYE_RECEIVED, VSIP_NIST_STATUS_2XX_SENT,
                                         VSIP_NIST_REQUEST_RECEIVED_AGAIN, VSIP_NIST_STATUS_2XX_SENT_AGAIN}));
    EXPECT_EQ(send_times("SIP/2.0 200").size(), 2u);
    // The transaction has to outlast the client's own 64 s of resending, so it ends only between
    // 63.9 and 64.2 s after its answer.
    run_for(63900);
    EXPECT_EQ(tr->state, NIST_COMPLETED);
    run_for(300);
    EXPECT_EQ(tr->state, NIST_TERMINATED);
    EXPECT_EQ(kills, std::vector<int>{VSIP_NIST_KILL_TRANSACTION});
}

// ---- matching ----------------------------------------------------------------

TEST_F(Store, RequestsMatchByAccountBranchAndRfc2543Fallback)
{
    start(IST, request(), 1);
    req_opts old_style;
    // An empty branch makes an old-style request, which cannot be found by branch; other fields
    // are compared instead. It has its own Call-ID so that the two stored transactions stay
    // distinct.
    old_style.branch = "";
    old_style.call_id = "old@127.0.0.1";
    start(IST, request(old_style), 1);
    tick();

    struct row {
        const char *name;
        req_opts o;
        int aid;
        bool match;
    };
    std::vector<row> rows;
    rows.push_back({"retransmission", req_opts{}, 1, true});
    rows.push_back({"same request on another account", req_opts{}, 2, false});
    req_opts ack;
    ack.method = "ACK";
    ack.to_tag = "b2";
    rows.push_back({"ACK of a non-2xx (same branch)", ack, 1, true});
    // The row above holds its own copy, so this change affects just the next one. An ACK of a 2xx
    // is a transaction of its own and must not be taken for part of the INVITE's.
    ack.branch = "z9hG4bKother";
    rows.push_back({"ACK of a 2xx (new branch)", ack, 1, false});
    req_opts noport;
    // A Via without a port means 5060, so it equals the stored one; an explicit 5062 does not.
    noport.via_port = "";
    rows.push_back({"no Via port against 5060", noport, 1, true});
    req_opts p5062;
    p5062.via_port = ":5062";
    rows.push_back({"Via port 5062 against 5060", p5062, 1, false});
    rows.push_back({"RFC 2543 retransmission", old_style, 1, true});
    req_opts old_other = old_style;
    // Without a branch, a different CSeq number is enough to make it another request.
    old_other.cseq = 2;
    rows.push_back({"RFC 2543 other CSeq", old_other, 1, false});
    req_opts old_ack = old_style;
    old_ack.method = "ACK";
    // The stored INVITE never had this To tag, as the tag arrives only with the final response.
    // The comparison for an ACK therefore must not insist on it.
    old_ack.to_tag = "late";
    rows.push_back({"RFC 2543 ACK with the final response's tag", old_ack, 1, true});
    req_opts other_host;
    // The branch alone does not identify a request: two hosts may choose the same one, so the
    // sent-by host is compared too.
    other_host.via_host = "192.0.2.99";
    rows.push_back({"same branch from another sent-by host", other_host, 1, false});
    req_opts old_from = old_style;
    old_from.from_tag = "a9";
    rows.push_back({"RFC 2543 other From tag", old_from, 1, false});
    for (auto &r : rows) {
        // The message belongs to the event and is freed with it. vsip_find_transaction only
        // searches and queues nothing, so the event remains the test's to free after either
        // outcome.
        vsip_message_t *m = request(r.o);
        vsip_event_t *evt = __vsip_event_new(evt_set_type_incoming_sipmessage(m), 0);
        evt->sip = m;
        evt->aid = r.aid;
        vsip_transaction_t *tr = vsip_find_transaction(stack, evt);
        EXPECT_EQ(tr != nullptr, r.match) << r.name;
        vsip_event_free(evt);
    }
}

// Received messages are found through the branch index while transactions
// join and leave it: past the table's growth, after a transaction left (it
// is never found again, another of its key is), and while a transaction
// with no branch makes its kind walk the list.
TEST_F(Store, BranchIndexFollowsTransactionsJoiningAndLeaving)
{
    // A branch and a Call-ID that depend only on i, so the same number rebuilds the key of a
    // transaction made earlier, including one that has since left.
    auto opts = [](int i) {
        req_opts o;
        o.method = "OPTIONS";
        o.branch = "z9hG4bKm" + std::to_string(i);
        o.call_id = "m" + std::to_string(i) + "@127.0.0.1";
        return o;
    };
    std::vector<vsip_transaction_t *> nict;
    for (int i = 0; i < 300; ++i)
        nict.push_back(start(NICT, request(opts(i))));
    vsip_transaction_t *ist = start(IST, request());
    // This CANCEL keeps the default branch and so shares it with the INVITE above. The search has
    // to separate the two by kind, not by branch alone.
    req_opts cancel;
    cancel.method = "CANCEL";
    vsip_transaction_t *nist = start(NIST, request(cancel));
    tick();

    // Uses up the message it is given, because freeing the event frees it too; each row therefore
    // needs a freshly built one.
    auto find = [&](vsip_message_t *sip, int aid = 0) {
        vsip_event_t *evt = __vsip_event_new(evt_set_type_incoming_sipmessage(sip), 0);
        evt->sip = sip;
        evt->aid = aid;
        vsip_transaction_t *tr = vsip_find_transaction(stack, evt);
        vsip_event_free(evt);
        return tr;
    };
    req_opts ack;
    ack.method = "ACK";
    ack.to_tag = "b2";
    // Takes the branch of transaction 5 but another method. A response is matched on the method in
    // its CSeq as well, so this one must find nothing.
    req_opts bye_m5 = opts(5);
    bye_m5.method = "BYE";
    struct row {
        const char *name;
        vsip_message_t *sip;
        int aid;
        vsip_transaction_t *want;
    };
    auto check = [&](const char *stage, std::vector<row> rows) {
        for (const row &r : rows)
            EXPECT_EQ(find(r.sip, r.aid), r.want) << stage << ": " << r.name;
    };
    check("all live", {
                          {"answer to the first", response(200, opts(0)), 0, nict[0]},
                          {"answer to the middle one", response(200, opts(150)), 0, nict[150]},
                          {"answer to the newest", response(200, opts(299)), 0, nict[299]},
                          {"its branch with another method", response(200, bye_m5), 0, nullptr},
                          {"answer on another account", response(200, opts(7)), 1, nullptr},
                          {"INVITE again", request(), 0, ist},
                          {"ACK of the INVITE's error", request(ack), 0, ist},
                          {"CANCEL again (the INVITE's branch)", request(cancel), 0, nist},
                      });

    // Transactions 0 to 149 leave, and 150 to 299 stay.
    for (int i = 0; i < 150; ++i)
        vsip_remove_transaction(stack, nict[i]);
    // Has the same key as number 10, which has just left. The search must return the new
    // transaction and not a stale entry under the same branch.
    vsip_transaction_t *again = start(NICT, request(opts(10)));
    check("half left", {
                           {"answer to one that left", response(200, opts(20)), 0, nullptr},
                           {"answer to one that stays", response(200, opts(200)), 0, nict[200]},
                           {"answer to the new one of a key that left", response(200, opts(10)), 0, again},
                       });

    // With no branch it cannot be put in the index. While it is in the store, non-INVITE client
    // searches go through the list, and the rows below check that the answers stay the same.
    req_opts old_style = opts(1000);
    old_style.branch = "";
    vsip_transaction_t *old = start(NICT, request(old_style));
    check("beside one without a branch",
          {
              {"answer to an indexed one", response(200, opts(250)), 0, nict[250]},
              {"answer to one that left", response(200, opts(30)), 0, nullptr},
          });
    vsip_remove_transaction(stack, old);
    vsip_remove_transaction(stack, again);
    // Once the transaction without a branch is gone, the index is used again and has to be as up
    // to date as if it had never been set aside.
    check("it left again", {
                               {"answer to an indexed one", response(200, opts(299)), 0, nict[299]},
                               {"answer to a key that left twice", response(200, opts(10)), 0, nullptr},
                           });
}

TEST_F(Store, CancelResponseIsLookedForAmongNonInviteClients)
{
    // A CANCEL carries the branch of the INVITE it cancels, so both client transactions share one.
    // The method in the response's CSeq decides which of them gets it: the 200 goes to the CANCEL
    // and the 487 to the INVITE.
    vsip_transaction_t *inv = start(ICT, request());
    req_opts c;
    c.method = "CANCEL";
    vsip_transaction_t *cancel = start(NICT, request(c));
    tick();
    EXPECT_EQ(deliver(response(200, c)), cancel);
    EXPECT_EQ(deliver(response(487)), inv);
    EXPECT_EQ(deliver(response(487), 3), nullptr) << "another account";
    tick();
}

// Outgoing messages find their transaction by id, each kind in its own list.
TEST_F(Store, OutgoingMessagesFindTheirTransaction)
{
    vsip_transaction_t *ist = start(IST, request());
    req_opts bye;
    bye.method = "BYE";
    bye.to_tag = "b2";
    bye.branch = "z9hG4bKbye";
    vsip_transaction_t *nist = start(NIST, request(bye));
    req_opts inv2;
    inv2.branch = "z9hG4bKinv2";
    vsip_transaction_t *ict = start(ICT, request(inv2));
    req_opts opt;
    opt.method = "OPTIONS";
    opt.branch = "z9hG4bKopt";
    vsip_transaction_t *nict = start(NICT, request(opt));
    tick();
    // An outgoing ACK is looked for among the INVITE clients, although its method is not INVITE.
    req_opts ack = inv2;
    ack.method = "ACK";
    const struct {
        const char *name;
        vsip_message_t *sip;
        vsip_transaction_t *want;
    } rows[] = {
        {"response to INVITE", response(200), ist},
        {"response to BYE", response(200, bye), nist},
        {"ACK", request(ack), ict},
        {"OPTIONS", request(opt), nict},
    };
    for (const auto &r : rows) {
        vsip_event_t *evt = vsip_new_outgoing_sipmessage(r.sip);
        ASSERT_NE(evt, nullptr) << r.name;
        // Only the id links the event to its transaction here; the message selects which of the
        // four lists is searched.
        evt->transactionid = r.want->transactionid;
        EXPECT_EQ(vsip_find_transaction(stack, evt), r.want) << r.name;
        vsip_event_free(evt);
    }
}

TEST_F(Store, ResponseDestinationRules)
{
    // For the host, maddr comes before received, and received before the Via's own host. For the
    // port, an rport with a value comes first, then the Via's port, then 5060. An rport without a
    // value is just a request to fill it in and changes nothing.
    const struct {
        const char *params;
        const char *port;
        const char *host;
        uint16_t want_port;
    } rows[] = {
        {"", ":5064", "127.0.0.1", 5064},
        {"", "", "127.0.0.1", 5060},
        {";received=192.0.2.7;rport=5070", ":5064", "192.0.2.7", 5070},
        {";maddr=192.0.2.9;received=192.0.2.7;rport=5070", ":5064", "192.0.2.9", 5070},
        {";rport", "", "127.0.0.1", 5060},
        {";rport", ":5066", "127.0.0.1", 5066},
    };
    for (const auto &r : rows) {
        req_opts o;
        o.via_port = r.port;
        vsip_message_t *m = response(200, o, r.params);
        char host[96];
        uint16_t port = 0;
        vsip_response_copy_destination(m, host, &port);
        EXPECT_STREQ(host, r.host) << r.params;
        EXPECT_EQ(port, r.want_port) << r.params;
        vsip_message_free(m);
    }
}

TEST_F(Store, RequestDestinationUsesLooseRouteOnly)
{
    // A first route with lr decides the destination, with 5060 when it names no port. Without lr
    // it is a strict route, and the message goes to the request URI instead.
    const struct {
        const char *routes;
        const char *host;
        uint16_t port;
    } rows[] = {
        {"", "192.0.2.10", 5062},
        {"Route: <sip:proxy.example.com:5070;lr>\n", "proxy.example.com", 5070},
        {"Route: <sip:proxy.example.com;lr>\n", "proxy.example.com", 5060},
        {"Route: <sip:strict.example.com>\n", "192.0.2.10", 5062},
    };
    for (const auto &r : rows) {
        req_opts o;
        o.routes = r.routes;
        vsip_message_t *m = request(o);
        char host[96];
        uint16_t port = 0;
        vsip_request_destination(m, host, sizeof host, &port);
        EXPECT_STREQ(host, r.host) << r.routes;
        EXPECT_EQ(port, r.port) << r.routes;
        vsip_message_free(m);
    }
}

// ---- store -------------------------------------------------------------------

TEST_F(Store, MoreThan128TransactionsOfOneKindAllRunAndEnd)
{
    std::vector<vsip_transaction_t *> all;
    for (int i = 0; i < 129; ++i) {
        req_opts o;
        o.method = "OPTIONS";
        o.branch = "z9hG4bKm" + std::to_string(i);
        all.push_back(start(NICT, request(o)));
    }
    tick();
    EXPECT_EQ(send_times("OPTIONS").size(), 129u);
    for (int i = 0; i < 129; ++i) {
        req_opts o;
        o.method = "OPTIONS";
        o.branch = "z9hG4bKm" + std::to_string(i);
        // The answers come after all 129 exist, so each lookup has to pick the right one from the
        // full store.
        ASSERT_EQ(deliver(response(200, o)), all[i]);
    }
    tick();
    run_for(5100);
    // The ended transactions have left the stack's list, yet their records can still be read:
    // leaving the list does not free them.
    for (auto *tr : all)
        EXPECT_EQ(tr->state, NICT_TERMINATED);
    EXPECT_EQ(kills.size(), 129u);
    EXPECT_EQ(vsip_list_size(&stack->vsip_nict_transactions), 0);
}

// More transactions than one pool block can list: a pass still runs every
// one, in the order of the list.
TEST_F(Store, ListLongerThanAPoolBlockRunsWholeInOrder)
{
    // The number of pointers that fit in the largest pool block, plus 300, so that a pass cannot
    // hold its list in a single block.
    const int n = (int)(VSIP_MAX_BLOCK / sizeof(void *)) + 300;
    for (int i = 0; i < n; ++i) {
        req_opts o;
        o.method = "OPTIONS";
        o.branch = "z9hG4bKm" + std::to_string(i);
        start(NICT, request(o));
    }
    vsip_nict_execute(stack);
    ASSERT_EQ(sent.size(), (size_t)n);
    // The line end after the number matters: without it "z9hG4bKm1" would also be found in the
    // text of m10 or m123, and a wrong order could pass.
    for (int i = 0; i < n; ++i)
        ASSERT_NE(sent[i].text.find("branch=z9hG4bKm" + std::to_string(i) + "\r\n"), std::string::npos) << i;
}

TEST_F(Store, FullQueueRefusesTheEvent)
{
    req_opts o;
    o.method = "OPTIONS";
    vsip_transaction_t *tr = nullptr;
    vsip_message_t *req = request(o);
    // Made directly rather than by start, so nothing is queued yet and the loop below can fill
    // exactly VSIP_FIFO_MAX places.
    ASSERT_EQ(vsip_transaction_init(&tr, NICT, stack, req), 0);
    track(tr);
    for (int i = 0; i < VSIP_FIFO_MAX; ++i)
        ASSERT_EQ(vsip_transaction_add_event(tr, __vsip_event_new(KILL_TRANSACTION, 0)), 0) << i;
    vsip_event_t *last = __vsip_event_new(RCV_STATUS_2XX, 0);
    last->sip = response(200, o);
    // A refused event stays with the caller, along with its message, so both are freed below by
    // vsip_event_free.
    EXPECT_EQ(vsip_transaction_add_event(tr, last), -1);
    EXPECT_NE(traces.find("queue full"), std::string::npos);
    vsip_event_free(last);
    // Offered through the search, the surplus message is dropped, not handed
    // back as if it belonged to no transaction.
    EXPECT_EQ(deliver(response(200, o)), tr);
    tick();
    EXPECT_EQ(vsip_fifo_size(&tr->transactionff), 0);
    // The transaction does not take over the request it was made from; the test still owns it.
    vsip_message_free(req);
}

TEST_F(Store, KillEventLeavesTheTransactionAlone)
{
    vsip_transaction_t *tr = start(NIST, request());
    tick();
    state_t before = tr->state;
    // The event passes through the queue like others but has no effect: the state stays the same
    // and the kill callback is not called.
    vsip_transaction_add_event(tr, __vsip_event_new(KILL_TRANSACTION, 0));
    tick();
    EXPECT_EQ(tr->state, before);
    EXPECT_TRUE(kills.empty());
}

TEST_F(Store, UselessEventFreesItsMessage)
{
    vsip_transaction_t *tr = start(ICT, request());
    tick();
    deliver(response(200));
    tick();
    ASSERT_EQ(tr->state, ICT_TERMINATED);
    vsip_event_t *evt = __vsip_event_new(RCV_STATUS_2XX, 0);
    evt->sip = response(200);
    // Unlinked by the kill callback, so run it by hand.
    EXPECT_EQ(vsip_transaction_execute(tr, evt), 1);
    EXPECT_NE(traces.find("USELESS event!"), std::string::npos);
}

TEST_F(Store, TransactionIdsWrapAfter999000000)
{
    // The first transaction gets 999000000 itself and the next one starts over at 1, not at 0.
    vsip_transaction_set_next_id(999000000);
    vsip_transaction_t *a = start(NIST, request());
    req_opts o;
    o.branch = "z9hG4bKnext";
    vsip_transaction_t *b = start(NIST, request(o));
    EXPECT_EQ(a->transactionid, 999000000);
    EXPECT_EQ(b->transactionid, 1);
    tick();
}

TEST_F(Store, RequestWithoutViaMakesNoTransaction)
{
    vsip_message_t *m = request();
    vsip_via_t *via = (vsip_via_t *)vsip_list_get(&m->vias, 0);
    vsip_list_remove(&m->vias, 0);
    vsip_via_free(via);
    // Starts as an arbitrary non-null value, so the check below proves that a failed init sets the
    // pointer to null and does not merely leave it.
    vsip_transaction_t *tr = (vsip_transaction_t *)&tr;
    EXPECT_EQ(vsip_transaction_init(&tr, ICT, stack, m), -1);
    EXPECT_EQ(tr, nullptr);
    EXPECT_EQ(vsip_list_size(&stack->vsip_ict_transactions), 0);
    // A failed init leaves the message with the caller.
    vsip_message_free(m);
}

TEST_F(Store, CallbackTypesOutOfRangeAreRefused)
{
    // The count itself is the first value past the end, the nearest one that has to be refused; -1
    // below covers the other side.
    EXPECT_EQ(vsip_set_message_callback(stack, VSIP_MESSAGE_CALLBACK_COUNT, on_message), -1);
    EXPECT_EQ(vsip_set_kill_transaction_callback(stack, 4, on_kill), -1);
    EXPECT_EQ(vsip_set_transport_error_callback(stack, -1, on_tp_error), -1);
    EXPECT_NE(traces.find("invalid callback type 60"), std::string::npos);
}

TEST_F(Store, ParseTypesAndRefusals)
{
    std::string invite = request_text(req_opts{});
    vsip_event_t *evt = vsip_parse(invite.data(), invite.size());
    ASSERT_NE(evt, nullptr);
    EXPECT_EQ(evt->type, RCV_REQINVITE);
    // Parsing does not know the account; the event starts with 0, and the tests that need another
    // account set it afterwards.
    EXPECT_EQ(evt->aid, 0);
    vsip_event_free(evt);
    EXPECT_EQ(vsip_parse("garbage", 7), nullptr);
}

TEST(TxTime, AddAndMinimum)
{
    struct timeval t = {0, 500000};
    // The amount is in milliseconds and the carry has to work: 999999 ms is 999 s and 999000 us;
    // added to 500000 us that makes 1499000 us, so one second is carried and 499000 us remain.
    add_gettimeofday(&t, 999999);
    EXPECT_EQ(t.tv_sec, 1000);
    EXPECT_EQ(t.tv_usec, 499000);
    t = {0, 500000};
    add_gettimeofday(&t, 1000000);
    EXPECT_EQ(t.tv_sec, 1000);
    EXPECT_EQ(t.tv_usec, 0);

    struct timeval low = {10, 0}, stopped = {-1, 0}, earlier = {9, 999999};
    // A tv_sec of -1 marks a timer that is not running. It is numerically the smallest, so it must
    // be skipped or a stopped timer would always win.
    min_timercmp(&low, &stopped);
    EXPECT_EQ(low.tv_sec, 10);
    min_timercmp(&low, &earlier);
    EXPECT_EQ(low.tv_usec, 999999);
}

// ---- 2xx and ACK retransmission --------------------------------------------------

TEST_F(Store, TwoHundredIsResentTenTimesOrUntilItsAck)
{
    vsip_message_t *invite = request();
    vsip_message_t *ok = response(200, req_opts{}, ";received=192.0.2.7");
    vsip_dialog_t *dialog = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uas(&dialog, invite, ok), 0);
    dialog->aid = 2;
    // No transaction is involved: the resends take their account from the dialog, their socket
    // from the last argument and their address from the response's Via.
    vsip_start_200ok_retransmissions(stack, dialog, ok, 7);
    run_for(40000);
    // Gaps of 1, 2 and 4 s, then seven more sends 4 s apart from 11.01 to 35.01, ten in all.
    // Running to 40 s shows that no eleventh follows.
    std::vector<double> want = {1.01, 3.01, 7.01};
    for (int i = 0; i < 7; ++i)
        want.push_back(11.01 + 4 * i);
    std::vector<double> got = send_times("SIP/2.0 200");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.07) << i;
    EXPECT_EQ(sent[0].host, "192.0.2.7");
    EXPECT_EQ(sent[0].aid, 2);
    EXPECT_EQ(sent[0].sock, 7);
    EXPECT_EQ(sent[0].tr, nullptr);
    // The entry removes itself after the tenth resend.
    EXPECT_EQ(vsip_list_size(&stack->ixt_retransmissions), 0);

    sent.clear();
    vsip_start_200ok_retransmissions(stack, dialog, ok, 7);
    // Long enough for the first resend at 1.01 s and no other, so exactly one send must remain
    // after the ACK.
    run_for(1100);
    req_opts a;
    a.method = "ACK";
    a.to_tag = "b2";
    // The ACK of a 2xx has its own branch, so the resends have to be found through the dialog,
    // which the call returns.
    a.branch = "z9hG4bKack";
    vsip_message_t *ack = request(a);
    EXPECT_EQ(vsip_stop_200ok_retransmissions(stack, ack), dialog);
    run_for(10000);
    EXPECT_EQ(sent.size(), 1u);

    vsip_message_free(ack);
    vsip_dialog_free(dialog);
    // The same response was handed to both starts, so they did not take it over and it is freed
    // once here.
    vsip_message_free(ok);
    vsip_message_free(invite);
}

TEST_F(Store, StoppingOneDialogsResendsLeavesTheOthers)
{
    vsip_message_t *invite = request();
    vsip_message_t *ok_a = response(200, req_opts{}, ";received=192.0.2.7");
    req_opts b;
    // Another Call-ID makes this a separate dialog, and the different received address shows in
    // each send which dialog it came from.
    b.call_id = "c2@127.0.0.1";
    vsip_message_t *invite_b = request(b);
    vsip_message_t *ok_b = response(200, b, ";received=192.0.2.8");
    vsip_dialog_t *da = nullptr, *db = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uas(&da, invite, ok_a), 0);
    ASSERT_EQ(vsip_dialog_init_as_uas(&db, invite_b, ok_b), 0);
    vsip_start_200ok_retransmissions(stack, da, ok_a, 7);
    vsip_start_200ok_retransmissions(stack, db, ok_b, 7);
    // The first dialog is entered a second time so that its entries lie on both sides of the
    // other's. Stopping it must remove both and step over the one between, even though the list
    // shrinks during the walk.
    vsip_start_200ok_retransmissions(stack, da, ok_a, 7);
    vsip_stop_retransmissions_from_dialog(stack, da);
    EXPECT_EQ(vsip_list_size(&stack->ixt_retransmissions), 1);
    run_for(40000);
    // Ten is the full series for one dialog, so stopping the first neither cut short nor repeated
    // the second's resends.
    EXPECT_EQ(sent.size(), 10u);
    for (const auto &s : sent)
        EXPECT_EQ(s.host, "192.0.2.8");
    vsip_dialog_free(da);
    vsip_dialog_free(db);
    vsip_message_free(ok_a);
    vsip_message_free(ok_b);
    vsip_message_free(invite);
    vsip_message_free(invite_b);
}

} // namespace
