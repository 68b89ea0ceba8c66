// The stack's callbacks: where each message goes (recorded sends) and what
// answers do to registrations and dialogs.
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_callbacks.h"
#include "support/log_capture.h"

namespace
{

// The destination is kept as "address:port" text, so a table row can state where a message should
// go in one string.
struct Sent {
    std::string to;
    std::string text;
};
std::vector<Sent> gSent;

uint32_t ip(const char *t)
{
    in_addr a{};
    inet_pton(AF_INET, t, &a);
    return ntohl(a.s_addr);
}

std::string dotted(uint32_t v)
{
    in_addr a{htonl(v)};
    char b[16];
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

// The caller owns the returned message and frees it with vsip_message_free. It is detached from
// the event first, because freeing the event with the message still in it would leave the caller
// with a dead pointer. Returns null when the text does not parse.
vsip_message_t *parse(const std::string &s)
{
    vsip_event_t *e = vsip_parse(s.data(), s.size());
    vsip_message_t *m = e ? e->sip : nullptr;
    if (e) {
        e->sip = nullptr;
        vsip_event_free(e);
    }
    return m;
}

// The branch is made from the CSeq number and the method, for example z9hG4bK1OPTIONS. answer()
// builds it the same way, so the two texts belong to one transaction. `extra` goes in just before
// Content-Length and must therefore hold whole header lines, each with its own line end.
std::string request(const std::string &method, const std::string &uri, const std::string &extra = "",
                    int cseq = 1)
{
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK" +
           std::to_string(cseq) + method +
           "\r\nFrom: <sip:100@192.0.2.10>;tag=a1\r\nTo: <sip:200@192.0.2.10>\r\nCall-ID: cb1@192.0.2.20\r\n"
           "CSeq: " +
           std::to_string(cseq) + " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Repeats the From tag, Call-ID and branch of request(), so the arguments must name the same
// method and CSeq number. `tag` is the far end's To tag, which a dialog takes as its remote tag;
// null leaves it out. The Contact carries no expires and is not the address the tests register.
std::string answer(int status, const std::string &method, const std::string &extra = "",
                   const char *tag = "b1", int cseq = 1)
{
    return "SIP/2.0 " + std::to_string(status) + " X\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK" +
           std::to_string(cseq) + method +
           "\r\nFrom: <sip:100@192.0.2.10>;tag=a1\r\nTo: <sip:200@192.0.2.10>" +
           (tag ? std::string(";tag=") + tag : "") +
           "\r\nCall-ID: cb1@192.0.2.20\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nContact: <sip:200@192.0.2.30>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

class Callbacks : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        SetDefaultCfg(&CfgBuffer);
        SipProResetForTest();
        // Both tables are filled with the real functions before vua_init. A test then replaces
        // single entries, and this assignment undoes the replacement for the next test.
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        ASSERT_EQ(vua_init(), 0);
        gSent.clear();
        // The bytes are copied into gSent during the call, so the record does not depend on how
        // long the sender keeps its buffer.
        gVuaHooks.udp_send = [](int, uint32_t, uint16_t, uint32_t dip, uint16_t dport, const void *d,
                                unsigned n) {
            gSent.push_back(
                {dotted(dip) + ":" + std::to_string(dport), std::string(static_cast<const char *>(d), n)});
            return 0;
        };
        LogCapture::Clear();
        // Clears what an earlier test may have left in any account; the four fields set below are
        // then the only ones in AccountInfo that are not zero.
        std::memset(static_cast<void *>(AccountInfo), 0, sizeof AccountInfo);
        AccountInfo[0].wSSIPAddr = ip("192.0.2.10");
        AccountInfo[0].SSSipPort_Send = 5060;
        AccountInfo[0].wSSIPAddr_Fail = ip("192.0.2.50");
        AccountInfo[0].SSSipPort_P_fail = 5062;
    }
    void TearDown() override
    {
        // Transactions go before vua_release because they were set up on vua.j_vsip, which the
        // release ends. The jinfo attached to a transaction is deleted first, while the
        // transaction can still lead to it. Tests must by now have cleared the call and
        // registration pointers to these transactions.
        for (vsip_transaction_t *t : trs_) {
            __vua_delete_jinfo(t);
            vsip_transaction_free(t);
        }
        vua_release();
        gVuaHooks.udp_send = nullptr;
        // One test sets server type 1; putting 0 back keeps failover out of whatever runs next.
        CfgBuffer.SIPServerType[0] = 0;
    }
    // Where the message went: "" when nothing was sent.
    std::string Send(const std::string &msg, vsip_transaction_t *tr = nullptr)
    {
        // Without this a send that is refused would return the destination of the one before it.
        gSent.clear();
        vsip_message_t *m = parse(msg);
        EXPECT_NE(m, nullptr) << msg;
        // No host or port is passed, so the callback has to work out the destination from the
        // message, the transaction and the account. The last argument is the account id.
        cb_snd_message(tr, m, nullptr, 0, 0, 0);
        vsip_message_free(m);
        return gSent.empty() ? "" : gSent.back().to;
    }
    // The parsed request becomes the transaction's orig_request, so a test must not free it. The
    // transaction itself is listed in trs_ and freed in TearDown.
    vsip_transaction_t *Tx(vsip_fsm_type_t kind, const std::string &req)
    {
        vsip_message_t *m = parse(req);
        vsip_transaction_t *tr = nullptr;
        EXPECT_EQ(vsip_transaction_init(&tr, kind, vua.j_vsip, m), 0);
        tr->orig_request = m;
        trs_.push_back(tr);
        return tr;
    }
    // Calls the registered callback straight from the stack's table, without running the
    // transaction's state machine. Nothing checks that `type` fits the status in `ans`; the caller
    // has to pick the matching pair. The message is gone once this returns.
    static void Deliver(int type, vsip_transaction_t *tr, const std::string &ans)
    {
        vsip_message_t *m = parse(ans);
        ASSERT_NE(m, nullptr);
        vua.j_vsip->msg_callbacks[type](type, tr, m);
        vsip_message_free(m);
    }
    std::vector<vsip_transaction_t *> trs_;
};

TEST_F(Callbacks, AnswersGoByTheirVia)
{
    const std::string head = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP ";
    const std::string tail = "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: x@y\r\nCSeq: 1 "
                             "OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // The rows take away one part at a time to show the order of preference. For the address,
    // maddr comes before received, and received before the host in the Via. For the port, rport
    // comes before the Via's own port, and 5060 is used when there is neither.
    struct Row {
        const char *via, *to;
    } rows[] = {
        {"192.0.2.11:5070;maddr=192.0.2.30;received=192.0.2.31;rport=5080;branch=z9hG4bK1",
         "192.0.2.30:5080"},
        {"192.0.2.11:5070;received=192.0.2.31;rport=5080;branch=z9hG4bK1", "192.0.2.31:5080"},
        {"192.0.2.11:5070;branch=z9hG4bK1", "192.0.2.11:5070"},
        {"192.0.2.11;branch=z9hG4bK1", "192.0.2.11:5060"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Send(head + row.via + tail), row.to) << row.via;
}

TEST_F(Callbacks, RequestsGoByLooseRouteOrRequestUri)
{
    struct Row {
        std::string msg, to;
    } rows[] = {
        {request("OPTIONS", "sip:200@192.0.2.10:5070", "Route: <sip:192.0.2.11:5090;lr>\r\n"),
         "192.0.2.11:5090"},
        {request("OPTIONS", "sip:200@192.0.2.10:5070", "Route: <sip:192.0.2.11:5090>\r\n"),
         "192.0.2.10:5070"},
        {request("OPTIONS", "sip:200@192.0.2.12"), "192.0.2.12:5060"},
        {request("OPTIONS", "sip:200@sip.example"), "192.0.2.10:5060"}, // a name: the resolved server
    };
    for (const Row &row : rows)
        EXPECT_EQ(Send(row.msg), row.to) << row.msg;
}

TEST_F(Callbacks, SrvEntryAndServerTypeOneFailover)
{
    vsip_transaction_t *tr = Tx(NICT, request("OPTIONS", "sip:200@sip.example"));
    vsip_set(tr->record.name, "_sip._udp.sip.example");
    vsip_set(tr->record.srventry[0].srv, "192.0.2.40");
    tr->record.srventry[0].port = 5090;
    EXPECT_EQ(Send(request("OPTIONS", "sip:200@sip.example"), tr), "192.0.2.40:5090");
    vsip_set(tr->record.srventry[0].srv, "host.example");
    EXPECT_EQ(Send(request("OPTIONS", "sip:200@sip.example"), tr), "192.0.2.10:5060");
    // Empties the record again, so that the SRV entry plays no part in the failover rows.
    tr->record.name[0] = '\0';

    CfgBuffer.SIPServerType[0] = 1;
    // The rows run in order on one account and one transaction, so moving one may change what the
    // next should see. INVITE stays on the main server at retry 0 and is at the fallback at retry
    // 3; the OPTIONS after it is expected at the fallback with no retry of its own. REGISTER is
    // expected at the main server even at retry 2.
    struct Row {
        const char *method;
        int retry;
        const char *to;
        unsigned flag;
    } rows[] = {
        {"INVITE", 0, "192.0.2.10:5060", 0},    {"INVITE", 3, "192.0.2.50:5062", 1},
        {"OPTIONS", 0, "192.0.2.50:5062", 1},   {"REGISTER", 2, "192.0.2.10:5060", 0},
        {"SUBSCRIBE", 0, "192.0.2.10:5060", 0}, {"BYE", 4, "192.0.2.50:5062", 1},
    };
    for (const Row &row : rows) {
        tr->retry = row.retry;
        EXPECT_EQ(Send(request(row.method, "sip:200@sip.example"), tr), row.to) << row.method << row.retry;
        // Read after the send, because the send is what settles it. It is 1 in just those rows
        // whose message went to the fallback.
        EXPECT_EQ(CfgGet_Dns_Switch_Flag(0), row.flag) << row.method << row.retry;
    }
}

// A message on a TCP or TLS account goes whole to its own link, with the
// account; the link's refusal is the send's.
TEST_F(Callbacks, StreamSendsGoToTheirLink)
{
    // Static, so that the lambdas can use both without capturing anything.
    static std::vector<std::string> got;
    static int answer;
    gSipProDouble.SipTcpSendMsg = [](int aid, const char *text, int len) {
        got.push_back("tcp " + std::to_string(aid) + " " + std::string(text, static_cast<size_t>(len)));
        return answer;
    };
    gSipProDouble.SipsSendMsg = [](int aid, const char *text, int len) {
        got.push_back("tls " + std::to_string(aid) + " " + std::string(text, static_cast<size_t>(len)));
        return answer;
    };
    const std::string text = request("OPTIONS", "sip:200@192.0.2.10");
    vsip_message_t *m = parse(text);
    ASSERT_NE(m, nullptr);
    // One table drives both callbacks, which works because they share a signature. A 0 from the
    // link is returned as 0, while the link's -1 comes back as -2.
    const struct {
        decltype(&cb_tcp_snd_message) send;
        const char *link;
        int answer, result;
    } rows[] = {{cb_tcp_snd_message, "tcp", 0, 0},
                {cb_tls_snd_message, "tls", 0, 0},
                {cb_tcp_snd_message, "tcp", -1, -2},
                {cb_tls_snd_message, "tls", -1, -2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.link) + " " + std::to_string(row.answer));
        got.clear();
        // The lambdas read this at the moment of the call, so it has to be set before the send.
        answer = row.answer;
        EXPECT_EQ(row.send(nullptr, m, nullptr, 0, 0, 3), row.result);
        ASSERT_EQ(got.size(), 1u);
        // The 3 shows that the last argument reaches the link as the account id. The rest must
        // equal the source text byte for byte, so printing the parsed message may not reorder or
        // change a header.
        EXPECT_EQ(got[0], std::string(row.link) + " 3 " + text);
    }
    EXPECT_TRUE(gSent.empty()) << "nothing over UDP";
    vsip_message_free(m);
}

TEST_F(Callbacks, RefusedSends)
{
    // This request has no Via but still parses, as Send checks, so the refusal comes from the
    // callback and not from the parser.
    EXPECT_EQ(
        Send("OPTIONS sip:a@192.0.2.10 SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: x@y\r\n"
             "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"),
        "");
    EXPECT_TRUE(LogCapture::InOneLine("aid 0 cb_snd_message fail, via NULL"));
    vsip_message_t *m = parse(request("OPTIONS", "sip:200@192.0.2.10"));
    // No link function is replaced in this test, so the real ones run. The test has set up no
    // connection for account 0, and both callbacks report the failed send as -2.
    EXPECT_EQ(cb_tcp_snd_message(nullptr, m, nullptr, 0, 0, 0), -2);
    EXPECT_EQ(cb_tls_snd_message(nullptr, m, nullptr, 0, 0, 0), -2);
    EXPECT_TRUE(LogCapture::InOneLine("sip_tcp_send_message: SipTcpSendMsg() fail"));
    // A 101 is never sent.
    const int one = 1;
    vua_set_option(VUA_OPT_DONT_SEND_101, &one);
    // The status code turns the parsed request into an answer, which spares the test a second
    // message text.
    m->status_code = 101;
    vsip_message_set_reason_phrase(m, "x");
    gSent.clear();
    // The dropped message counts as success: the result is 0 although nothing was recorded.
    EXPECT_EQ(cb_snd_message(nullptr, m, nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(gSent.empty());
    vsip_message_free(m);
}

TEST_F(Callbacks, RegisterPeriodFromTheAnswer)
{
    // An Expires of 30 is raised to 60, and the log names both numbers. With 3580, or with no
    // Expires at all, the period ends at 3600, which is also what a new registration starts with.
    // The Contact from answer() has no expires, so it cannot affect these rows.
    struct Row {
        std::string extra;
        uint32_t period;
        const char *log;
    } rows[] = {
        {"Expires: 30\r\n", 60, "update registration interval(according to 200OK-30s) to 60s"},
        {"Expires: 3580\r\n", 3600, nullptr},
        {"", 3600, nullptr},
    };
    for (const Row &row : rows) {
        LogCapture::Clear();
        vsip_transaction_t *tr =
            Tx(NICT, request("REGISTER", "sip:192.0.2.10", "Contact: <sip:100@192.0.2.20>\r\n"));
        vua_reg_t *reg = nullptr;
        ASSERT_EQ(vua_reg_init(&reg, nullptr, nullptr, nullptr), 0);
        // The list takes the registration over, and vua_release frees it with the rest.
        vua_list_add(vua.j_reg, reg);
        // The callback is handed only the transaction; this pointer is how it finds the
        // registration the answer belongs to.
        reg->r_last_tr = tr;
        Deliver(VSIP_NICT_STATUS_2XX_RECEIVED, tr, answer(200, "REGISTER", row.extra));
        EXPECT_EQ(reg->r_reg_period, row.period) << row.extra;
        if (row.log) {
            EXPECT_TRUE(LogCapture::InOneLine(row.log)) << row.extra;
        }
        // TearDown frees the transaction before the core is released, so a registration still
        // pointing to it would be left with freed memory.
        reg->r_last_tr = nullptr;
    }
    // The Contact rule: this device's contact with its own expires.
    LogCapture::Clear();
    vsip_transaction_t *tr =
        Tx(NICT, request("REGISTER", "sip:192.0.2.10", "Contact: <sip:100@192.0.2.20>\r\n"));
    // vua_list_add puts new records at the front, so this is the registration from the last row,
    // whose period stands at 3600.
    vua_reg_t *reg = vua.j_reg;
    reg->r_last_tr = tr;
    Deliver(
        VSIP_NICT_STATUS_2XX_RECEIVED, tr,
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1REGISTER\r\n"
        "From: <sip:100@192.0.2.10>;tag=a1\r\nTo: <sip:200@192.0.2.10>;tag=b1\r\nCall-ID: cb1@192.0.2.20\r\n"
        "CSeq: 1 REGISTER\r\nContact: <sip:100@192.0.2.99>;expires=90\r\n"
        "Contact: <sip:100@192.0.2.20>;expires=120\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reg->r_reg_period, 120u);
    EXPECT_TRUE(LogCapture::InOneLine("update expires(according to contact) to 120"));
    reg->r_last_tr = nullptr;
}

TEST_F(Callbacks, InviteAnswersSetTheDialogState)
{
    // `state` is what the dialog must show after the last status of the row. The rows with a final
    // answer send 180 first, so that a dialog already exists for that answer to change. 401 and
    // 486 arrive through the same 4xx callback but lead to 7 and 8, so the callback has to look at
    // the status code itself.
    struct Row {
        std::vector<int> statuses;
        int state;
    } rows[] = {{{181}, 2},      {{180}, 4},      {{183}, 3},       {{180, 200}, 5}, {{180, 486}, 8},
                {{180, 401}, 7}, {{180, 503}, 9}, {{180, 603}, 10}, {{180, 302}, 6}};
    for (const Row &row : rows) {
        vsip_transaction_t *tr = Tx(ICT, request("INVITE", "sip:200@192.0.2.10"));
        vua_call_t *c = nullptr;
        ASSERT_EQ(vua_call_init(&c), 0);
        vua_list_add(vua.j_calls, c);
        c->c_out_tr = tr;
        // The link is needed in both directions: the call knows its outgoing transaction, and the
        // callback, given only the transaction, gets back to the call through this jinfo.
        vsip_transaction_set_your_instance(tr, __vua_new_jinfo(c, nullptr, nullptr, nullptr));
        for (int st : row.statuses) {
            // Picks the callback by the hundreds of the status: 180 goes to the 1xx slot, 302 to
            // the 3xx slot and 603, which passes every test, to the last one.
            const int type = st < 200   ? VSIP_ICT_STATUS_1XX_RECEIVED
                             : st < 300 ? VSIP_ICT_STATUS_2XX_RECEIVED
                             : st < 400 ? VSIP_ICT_STATUS_3XX_RECEIVED
                             : st < 500 ? VSIP_ICT_STATUS_4XX_RECEIVED
                             : st < 600 ? VSIP_ICT_STATUS_5XX_RECEIVED
                                        : VSIP_ICT_STATUS_6XX_RECEIVED;
            Deliver(type, tr, answer(st, "INVITE"));
        }
        ASSERT_NE(c->c_dialogs, nullptr) << row.statuses.back();
        EXPECT_EQ(c->c_dialogs->d_STATE, row.state) << row.statuses.back();
        // The challenge has to stay with the call after Deliver has freed the answer.
        if (row.statuses.back() == 401) {
            EXPECT_NE(c->response_auth, nullptr);
        }
        c->c_out_tr = nullptr;
    }
}

TEST_F(Callbacks, SecondTwoHundredWithAnotherTagReplacesTheDialog)
{
    vsip_transaction_t *tr = Tx(ICT, request("INVITE", "sip:200@192.0.2.10"));
    vua_call_t *c = nullptr;
    ASSERT_EQ(vua_call_init(&c), 0);
    vua_list_add(vua.j_calls, c);
    c->c_out_tr = tr;
    vsip_transaction_set_your_instance(tr, __vua_new_jinfo(c, nullptr, nullptr, nullptr));
    // Both answers belong to the same transaction and differ only in the To tag, so the tag alone
    // makes the second one a different dialog.
    Deliver(VSIP_ICT_STATUS_2XX_RECEIVED, tr, answer(200, "INVITE", "", "t1"));
    ASSERT_NE(c->c_dialogs, nullptr);
    EXPECT_STREQ(c->c_dialogs->d_dialog->remote_tag, "t1");
    std::vector<std::string> traces;
    static std::vector<std::string> *sink;
    // The trace lambda captures nothing and reaches the local vector through this static pointer.
    // The hook is set only now, so the traces of the first answer are not collected.
    sink = &traces;
    gVsipPortHooks.trace_sink = [](int, const char *t) { sink->emplace_back(t); };
    Deliver(VSIP_ICT_STATUS_2XX_RECEIVED, tr, answer(200, "INVITE", "", "t2"));
    // Unhooked before the vector goes out of scope; a later trace would otherwise write through a
    // dangling pointer.
    gVsipPortHooks.trace_sink = nullptr;
    EXPECT_STREQ(c->c_dialogs->d_dialog->remote_tag, "t2");
    bool replaced = false;
    // Other traces may arrive with this one, so it is enough that one of them contains the text,
    // matched letter for letter.
    for (const std::string &t : traces)
        replaced |= t.find("The dialog has been replaced with the new one fro 200ok.") != std::string::npos;
    EXPECT_TRUE(replaced);
    c->c_out_tr = nullptr;
}

} // namespace
