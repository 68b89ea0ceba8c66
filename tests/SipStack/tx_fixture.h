// Fixture of the transaction and dialog tests: a stack object on a clock the
// test drives, a send callback that records every send, and recorders for
// the message, kill and transport-error callbacks.
#pragma once

#include "SipStack/vsip_dialog.h"
#include "sip_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

// Drives a SIP stack through its transaction timers with no real waiting and no network. A test
// builds a message from text, queues it through start, deliver or answer, and moves the
// hand-driven clock with run_for; each tick runs the stack, which calls back into the recorders.
// The recorders are static, as the callbacks are plain functions without a fixture object, so they
// outlive a test and SetUp has to clear them. Tests then compare the recorded sends, reports,
// kills and errors with what they expect.
struct tx_sent {
    double at; // seconds since the test began
    std::string host;
    uint16_t port;
    int sock;
    int aid;
    std::string first_line;
    std::string text;
    // Not owned, and dangling after TearDown: transactions are freed there, while the entries stay
    // until the next SetUp.
    vsip_transaction_t *tr;
};

// What a test message differs in.
struct tx_req_opts {
    std::string method = "INVITE";
    std::string transport = "UDP";
    std::string branch = "z9hG4bKb1";
    std::string via_host = "127.0.0.1";
    // Carries its own colon, so an empty string leaves the port out of the Via.
    std::string via_port = ":5060";
    std::string to_tag;
    std::string from_tag = "a1";
    std::string call_id = "c1@127.0.0.1";
    // Whole header lines, each ending in a line feed, put in just before Content-Length.
    std::string routes;
    int cseq = 1;
};

class TxTest : public SipTest
{
  protected:
    static inline struct timeval now_tv;
    static inline std::vector<tx_sent> sent;
    static inline std::vector<int> reports;
    static inline std::vector<int> kills;
    static inline std::vector<int> tp_errors;
    static inline int send_result = 0;
    vsip_t *stack = nullptr;

    static void clock(struct timeval *t) { *t = now_tv; }
    // Takes off the 1000 s that SetUp starts at: a clock of 1001 s and 500000 us gives 1.5.
    static double elapsed() { return (double)(now_tv.tv_sec - 1000) + now_tv.tv_usec / 1e6; }

    static int on_send(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock,
                       int aid)
    {
        tx_sent s{elapsed(), host ? host : "", port, sock, aid, "", "", tr};
        char *t = nullptr;
        size_t n = 0;
        // The text is allocated for the caller, hence the vsip_free. A message that cannot be
        // written out is still recorded, with empty text.
        if (vsip_message_to_str(sip, &t, &n) == 0) {
            s.text.assign(t, n);
            vsip_free(t);
            s.first_line = s.text.substr(0, s.text.find("\r\n"));
        }
        // Recorded before the result is returned, so a send that is made to fail still counts as
        // an attempt.
        sent.push_back(s);
        return send_result;
    }
    static void on_message(int type, vsip_transaction_t *, vsip_message_t *) { reports.push_back(type); }
    // As the user agent does: a terminated transaction leaves its list.
    static void on_kill(int type, vsip_transaction_t *tr)
    {
        kills.push_back(type);
        // Only unlinks, so the pointer stays valid for the test and for TearDown. The stack comes
        // from the transaction because a static callback has no fixture object.
        vsip_remove_transaction(tr->config, tr);
    }
    static void on_tp_error(int, vsip_transaction_t *, int error) { tp_errors.push_back(error); }

    void SetUp() override
    {
        SipTest::SetUp();
        now_tv = {1000, 0};
        vsip_set_clock(clock);
        sent.clear();
        reports.clear();
        kills.clear();
        tp_errors.clear();
        send_result = 0;
        ASSERT_EQ(vsip_init(&stack), 0);
        vsip_set_cb_send_message(stack, on_send);
        for (int i = 0; i < VSIP_MESSAGE_CALLBACK_COUNT; ++i)
            vsip_set_message_callback(stack, i, on_message);
        for (int i = 0; i < VSIP_KILL_CALLBACK_COUNT; ++i)
            vsip_set_kill_transaction_callback(stack, i, on_kill);
        for (int i = 0; i < VSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++i)
            vsip_set_transport_error_callback(stack, i, on_tp_error);
    }
    void TearDown() override
    {
        // Tracked transactions go first. The loops below rely on vsip_transaction_free taking a
        // transaction off its list: they then meet only untracked ones, and nothing is freed
        // twice.
        for (vsip_transaction_t *tr : unlinked)
            vsip_transaction_free(tr);
        unlinked.clear();
        free_all(&stack->vsip_ict_transactions);
        free_all(&stack->vsip_ist_transactions);
        free_all(&stack->vsip_nict_transactions);
        free_all(&stack->vsip_nist_transactions);
        while (auto *ixt = (ixt_t *)vsip_list_get(&stack->ixt_retransmissions, 0)) {
            vsip_remove_ixt(stack, ixt);
            ixt_free(ixt);
        }
        vsip_release(stack);
        vsip_set_clock(nullptr);
        SipTest::TearDown();
    }
    static void free_all(vsip_list_t *list)
    {
        while (auto *tr = (vsip_transaction_t *)vsip_list_get(list, 0))
            vsip_transaction_free(tr);
    }

    // Every transaction a test made; freed at the end, listed or not.
    std::vector<vsip_transaction_t *> unlinked;
    // Pass a transaction once only, as a second entry would free it twice. A killed one is in no
    // list any more, so TearDown can find it only through this entry.
    vsip_transaction_t *track(vsip_transaction_t *tr)
    {
        unlinked.push_back(tr);
        return tr;
    }

    // One SIP tick, as the user agent runs it.
    void tick()
    {
        // The timer passes come before the execute passes, so an event that a timer queues is
        // handled in the same tick and not 60 ms later.
        vsip_timers_ict_execute(stack);
        vsip_timers_nict_execute(stack);
        vsip_timers_ist_execute(stack);
        vsip_timers_nist_execute(stack);
        vsip_ict_execute(stack);
        vsip_nict_execute(stack);
        vsip_ist_execute(stack);
        vsip_nist_execute(stack);
        vsip_retransmissions_execute(stack);
    }
    // Runs 60 ms ticks until ms have passed.
    void run_for(int ms)
    {
        // The clock moves before each tick and in whole steps, so the time is rounded up:
        // run_for(1000) makes 17 ticks and moves 1020 ms, and run_for(0) does nothing.
        for (int t = 0; t < ms; t += 60) {
            add_gettimeofday(&now_tv, 60);
            tick();
        }
    }

    // Expects bare line feeds; text that already has CRLF would come out with the CR doubled.
    static std::string crlf(const std::string &s)
    {
        std::string out;
        for (char c : s) {
            if (c == '\n')
                out += "\r\n";
            else
                out += c;
        }
        return out;
    }

    using req_opts = tx_req_opts;
    static std::string request_text(const req_opts &o)
    {
        std::string cseq_method = o.method;
        return crlf(o.method + " sip:bob@192.0.2.10:5062 SIP/2.0\n" + "Via: SIP/2.0/" + o.transport + " " +
                    o.via_host + o.via_port + (o.branch.empty() ? "" : ";branch=" + o.branch) + "\n" +
                    "From: <sip:alice@127.0.0.1>;tag=" + o.from_tag + "\n" + "To: <sip:bob@192.0.2.10>" +
                    (o.to_tag.empty() ? "" : ";tag=" + o.to_tag) + "\n" + "Call-ID: " + o.call_id + "\n" +
                    "CSeq: " + std::to_string(o.cseq) + " " + cseq_method + "\n" +
                    "Contact: <sip:alice@127.0.0.1>\n" + o.routes + "Content-Length: 0\n\n");
    }
    // The options struct stands outside the class because a nested one with member initializers
    // could not be used in a default argument here.
    static vsip_message_t *request(const req_opts &o = req_opts{}) { return parse(request_text(o)); }
    // Repeats the Via, From, Call-ID and CSeq that request() writes for the same options, so the
    // two match. A To tag is always present, b2 if none is given. via_params needs its own leading
    // semicolon.
    static vsip_message_t *response(int code, const req_opts &o = req_opts{},
                                    const std::string &via_params = "", const std::string &extra = "")
    {
        std::string tag = o.to_tag.empty() ? "b2" : o.to_tag;
        return parse(crlf("SIP/2.0 " + std::to_string(code) + " X\n" + "Via: SIP/2.0/" + o.transport + " " +
                          o.via_host + o.via_port + (o.branch.empty() ? "" : ";branch=" + o.branch) +
                          via_params + "\n" + "From: <sip:alice@127.0.0.1>;tag=" + o.from_tag + "\n" +
                          "To: <sip:bob@192.0.2.10>;tag=" + tag + "\n" + "Call-ID: " + o.call_id + "\n" +
                          "CSeq: " + std::to_string(o.cseq) + " " + o.method + "\n" + extra +
                          "Content-Length: 0\n\n"));
    }

    // A transaction of the kind with the message queued on it.
    vsip_transaction_t *start(vsip_fsm_type_t kind, vsip_message_t *sip, int aid = 0)
    {
        vsip_transaction_t *tr = nullptr;
        EXPECT_EQ(vsip_transaction_init(&tr, kind, stack, sip), 0);
        vsip_transaction_set_aid(tr, aid);
        // Client kinds begin by sending their message, server kinds by receiving it, so the latter
        // get an incoming event built by hand below.
        vsip_event_t *evt = kind == ICT || kind == NICT ? vsip_new_outgoing_sipmessage(sip) : nullptr;
        if (!evt) {
            evt = __vsip_event_new(evt_set_type_incoming_sipmessage(sip), 0);
            evt->sip = sip;
        }
        EXPECT_EQ(vsip_transaction_add_event(tr, evt), 0);
        return track(tr);
    }
    // Offers a received or outgoing message to the stack as the user agent does.
    vsip_transaction_t *deliver(vsip_message_t *sip, int aid = 0)
    {
        vsip_event_t *evt = __vsip_event_new(evt_set_type_incoming_sipmessage(sip), 0);
        evt->sip = sip;
        evt->aid = aid;
        // On null no transaction took the event, so it is freed here. Unlike start, this does not
        // track the result.
        vsip_transaction_t *tr = vsip_get_transaction_and_add_event(stack, evt);
        if (!tr)
            vsip_event_free(evt);
        return tr;
    }
    // Queues a response to send on a server transaction, as the user agent does.
    static int answer(vsip_transaction_t *tr, vsip_message_t *response)
    {
        vsip_event_t *evt = vsip_new_outgoing_sipmessage(response);
        int r = vsip_transaction_add_event(tr, evt);
        if (r != 0)
            vsip_event_free(evt);
        return r;
    }

    // rfind at position 0 tests only the start of the line, so "INVITE" finds the requests and
    // "SIP/2.0 200" those responses.
    static std::vector<double> send_times(const std::string &start_of_line)
    {
        std::vector<double> t;
        for (auto &s : sent)
            if (s.first_line.rfind(start_of_line, 0) == 0)
                t.push_back(s.at);
        return t;
    }
    static size_t count(const std::vector<int> &v, int x)
    {
        return (size_t)std::count(v.begin(), v.end(), x);
    }
};

// Each send falls at the expected second or a few 60 ms scans after it
// (a restarted timer counts from the scan that fired it).
#define EXPECT_SCHEDULE(times, ...)                                                                          \
    do {                                                                                                     \
        std::vector<double> want_ = {__VA_ARGS__};                                                           \
        ASSERT_EQ((times).size(), want_.size());                                                             \
        for (size_t i_ = 0; i_ < want_.size(); ++i_) {                                                       \
            EXPECT_GE((times)[i_], want_[i_]) << "send " << i_;                                              \
            EXPECT_LE((times)[i_], want_[i_] + 0.3) << "send " << i_;                                        \
        }                                                                                                    \
    } while (0)
