// The transaction layer and dialogs against sipp on loopback: a small user
// agent built on the stack answers sipp's built-in uac scenario (INVITE,
// 100, 180, 200, ACK, BYE, 200) and places a call with an OPTIONS inside it
// to sipp's built-in uas scenario.
#include "SipStack/vsip_dialog.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "support/child.h"

namespace
{

constexpr char kLoopback[] = "127.0.0.1";
// Longer than the 20 s given to sipp as -timeout, so a stuck scenario normally ends with sipp's
// own exit status and not with the kill in run_with_sipp.
constexpr auto kDeadline = std::chrono::seconds(25);

// A free UDP port on loopback, for sipp.
pid_t start_sipp(const std::vector<std::string> &args)
{
    // Read before the fork, because getpid() in the child would give the child's own pid.
    const pid_t test_pid = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ChildDiesWithTest(test_pid);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (chdir("/tmp") != 0)
            _exit(126);
        // The pointers refer to the strings in args, which live in the child's copy of memory
        // until execvp replaces it. The list must end with a null pointer.
        std::vector<char *> argv;
        argv.push_back((char *)"sipp");
        for (auto &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execvp("sipp", argv.data());
        // Reached only when execvp fails. start_sipp has returned a valid pid by then, so the
        // failure shows up later, as exit status 127 in run_with_sipp.
        _exit(127);
    }
    return pid;
}

// The user agent: one UDP socket, the stack, and what it has seen.
struct Agent {
    int sock = -1;
    uint16_t port = 0;
    vsip_t *stack = nullptr;
    // The callback types in the order they came, plus -1 for an ACK that belongs to no
    // transaction. The tests count entries in it.
    std::vector<int> reports;
    // Transactions that have ended. on_kill puts them here and the destructor frees them, so none
    // is freed inside the callback that reports it.
    std::vector<vsip_transaction_t *> done;
    vsip_dialog_t *dialog = nullptr;
    int cseq = 1;
    bool call_over = false;

    // The stack's callbacks get no pointer to the agent, so they find it here. Only one Agent may
    // exist at a time.
    static Agent *self;

    Agent()
    {
        self = this;
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_aton(kLoopback, &a.sin_addr);
        // Port 0 lets the kernel pick a free port. getsockname reads it back for the Via and
        // Contact headers and for sipp's command line.
        bind(sock, (sockaddr *)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(sock, (sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
        vsip_init(&stack);
        vsip_set_cb_send_message(stack, send);
        for (int i = 0; i < VSIP_MESSAGE_CALLBACK_COUNT; ++i)
            vsip_set_message_callback(stack, i, on_message);
        for (int i = 0; i < VSIP_KILL_CALLBACK_COUNT; ++i)
            vsip_set_kill_transaction_callback(stack, i, on_kill);
    }
    ~Agent()
    {
        // on_kill has already taken these off the stack's lists. The ones still running are freed
        // below; that loop reads index 0 again and again, so it relies on vsip_transaction_free
        // unlinking each one. Both steps come before vsip_release, as the lists are part of the
        // stack.
        for (auto *tr : done)
            vsip_transaction_free2(tr);
        for (vsip_list_t *l : {&stack->vsip_ict_transactions, &stack->vsip_ist_transactions,
                               &stack->vsip_nict_transactions, &stack->vsip_nist_transactions})
            while (auto *tr = (vsip_transaction_t *)vsip_list_get(l, 0))
                vsip_transaction_free(tr);
        vsip_dialog_free(dialog);
        vsip_release(stack);
        close(sock);
        self = nullptr;
    }

    // Sends only to loopback: anything else is a fault of the test.
    static int send(vsip_transaction_t *, vsip_message_t *sip, char *host, uint16_t port, int, int)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (!host || inet_aton(host, &to.sin_addr) == 0 || (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
            ADD_FAILURE() << "send to a non-loopback host " << (host ? host : "(none)");
            return -1;
        }
        char *text = nullptr;
        size_t len = 0;
        if (vsip_message_to_str(sip, &text, &len) != 0)
            return -1;
        ssize_t n = sendto(self->sock, text, len, 0, (sockaddr *)&to, sizeof to);
        vsip_free(text);
        return n == (ssize_t)len ? 0 : -1;
    }
    static void on_kill(int, vsip_transaction_t *tr)
    {
        // Off the stack's list first, so that the destructor meets each transaction once: either
        // in done or on a list.
        vsip_remove_transaction(tr->config, tr);
        self->done.push_back(tr);
    }
    static void on_message(int type, vsip_transaction_t *tr, vsip_message_t *sip)
    {
        self->handle(type, tr, sip);
    }

    // The headers a SIP response must copy from its request, with the Vias in their order. To is
    // left to response_to, which may have to add a tag.
    static std::string header_text(const vsip_message_t *sip)
    {
        std::string s;
        char buf[1024];
        for (int i = 0; i < vsip_list_size(&sip->vias); ++i)
            if (vsip_via_to_str((vsip_via_t *)vsip_list_get(&sip->vias, i), buf, sizeof buf) == 0)
                s += std::string("Via: ") + buf + "\r\n";
        if (vsip_from_to_str(&sip->from, buf, sizeof buf) == 0)
            s += std::string("From: ") + buf + "\r\n";
        if (vsip_call_id_to_str(&sip->call_id, buf, sizeof buf) == 0)
            s += std::string("Call-ID: ") + buf + "\r\n";
        if (vsip_cseq_to_str(&sip->cseq, buf, sizeof buf) == 0)
            s += std::string("CSeq: ") + buf + "\r\n";
        return s;
    }
    // The caller owns the returned message; text the parser refuses gives nullptr, which reply()
    // and place() turn into a test failure.
    static vsip_message_t *parse(const std::string &text)
    {
        auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
        vsip_message_init(m);
        if (vsip_message_parse(m, text.data(), text.size()) != 0) {
            vsip_message_free(m);
            return nullptr;
        }
        return m;
    }
    vsip_message_t *response_to(const vsip_message_t *req, int code, const char *reason, bool tag)
    {
        char to[512];
        vsip_to_to_str(&req->to, to, sizeof to);
        std::string t = to;
        // The fixed tag makes the 180 and the 200 name the same dialog. A request inside the call,
        // such as the BYE, already carries a To tag and keeps it.
        if (tag && t.find("tag=") == std::string::npos)
            t += ";tag=harness1";
        return parse("SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n" + header_text(req) +
                     "To: " + t + "\r\nContact: <sip:harness@127.0.0.1:" + std::to_string(port) +
                     ">\r\nContent-Length: 0\r\n\r\n");
    }
    void reply(vsip_transaction_t *tr, vsip_message_t *resp)
    {
        // A failed ASSERT leaves only this function; the handler that called it goes on.
        ASSERT_NE(resp, nullptr);
        vsip_transaction_add_event(tr, vsip_new_outgoing_sipmessage(resp));
    }

    vsip_message_t *request_to(const std::string &method, uint16_t peer, const std::string &to_tag,
                               const std::string &call_id, int seq)
    {
        // Each request needs a branch of its own, or its answers could be matched to another
        // transaction. In a first run the INVITE gets z9hG4bKharness1, the ACK 2, the OPTIONS 3
        // and the BYE 4. The z9hG4bK prefix is the one RFC 3261 demands.
        static int branch = 0;
        return parse(method + " sip:service@127.0.0.1:" + std::to_string(peer) + " SIP/2.0\r\n" +
                     "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bKharness" +
                     std::to_string(++branch) + "\r\nMax-Forwards: 70\r\n" +
                     "From: <sip:harness@127.0.0.1:" + std::to_string(port) + ">;tag=h1\r\n" +
                     "To: <sip:service@127.0.0.1:" + std::to_string(peer) + ">" +
                     (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id +
                     "\r\nCSeq: " + std::to_string(seq) + " " + method +
                     "\r\nContact: <sip:harness@127.0.0.1:" + std::to_string(port) +
                     ">\r\nContent-Length: 0\r\n\r\n");
    }
    void place(vsip_fsm_type_t kind, vsip_message_t *req)
    {
        ASSERT_NE(req, nullptr);
        vsip_transaction_t *tr = nullptr;
        ASSERT_EQ(vsip_transaction_init(&tr, kind, stack, req), 0);
        vsip_transaction_add_event(tr, vsip_new_outgoing_sipmessage(req));
    }

    uint16_t peer_port = 0;

    void handle(int type, vsip_transaction_t *tr, vsip_message_t *sip)
    {
        reports.push_back(type);
        switch (type) {
        case VSIP_IST_INVITE_RECEIVED: {
            reply(tr, response_to(sip, 100, "Trying", false));
            reply(tr, response_to(sip, 180, "Ringing", true));
            vsip_message_t *ok = response_to(sip, 200, "OK", true);
            vsip_dialog_free(dialog);
            dialog = nullptr;
            // The dialog is built from both the INVITE and the 200, so this comes before reply()
            // hands the 200 to the transaction.
            EXPECT_EQ(vsip_dialog_init_as_uas(&dialog, sip, ok), 0);
            reply(tr, ok);
            break;
        }
        case VSIP_NIST_BYE_RECEIVED:
            // An EXPECT, so that sipp still gets its 200 after a mismatch and can finish its
            // scenario.
            EXPECT_EQ(vsip_dialog_match_as_uas(dialog, sip), 0) << "the BYE belongs to the call";
            reply(tr, response_to(sip, 200, "OK", true));
            call_over = true;
            break;
        case VSIP_NIST_UNKNOWN_REQUEST_RECEIVED:
        case VSIP_NIST_OPTIONS_RECEIVED:
            reply(tr, response_to(sip, 200, "OK", true));
            break;
        case VSIP_ICT_STATUS_2XX_RECEIVED: {
            vsip_dialog_free(dialog);
            dialog = nullptr;
            // The 200 supplies the remote tag and Call-ID that the requests below use. The ACK
            // repeats the INVITE's CSeq number 1; the OPTIONS and the BYE take 2 and 3.
            ASSERT_EQ(vsip_dialog_init_as_uac(&dialog, sip), 0);
            // The ACK of a 2xx goes outside the transaction; then an
            // OPTIONS inside the call, then the BYE.
            vsip_message_t *ack = request_to("ACK", peer_port, dialog->remote_tag, dialog->call_id, 1);
            ASSERT_NE(ack, nullptr);
            send(nullptr, ack, (char *)kLoopback, peer_port, 0, 0);
            // No transaction was given this ACK, so it is freed here, unlike the requests passed
            // to place().
            vsip_message_free(ack);
            place(NICT, request_to("OPTIONS", peer_port, dialog->remote_tag, dialog->call_id, 2));
            break;
        }
        // The method in CSeq tells which request was answered. The BYE is placed only after the
        // answer to the OPTIONS, and the answer to the BYE ends the call.
        case VSIP_NICT_STATUS_2XX_RECEIVED:
            if (std::strcmp(sip->cseq.method, "OPTIONS") == 0)
                place(NICT, request_to("BYE", peer_port, dialog->remote_tag, dialog->call_id, 3));
            else if (std::strcmp(sip->cseq.method, "BYE") == 0)
                call_over = true;
            break;
        default:
            break;
        }
    }

    // One pass: read what arrived, then one SIP tick.
    void poll_once()
    {
        pollfd p{sock, POLLIN, 0};
        // Waits at most 10 ms, so the timers below also run while nothing arrives, and the
        // caller's loop does not spin. One datagram is read per pass.
        if (::poll(&p, 1, 10) > 0) {
            char buf[8192];
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n > 0) {
                vsip_event_t *evt = vsip_parse(buf, (size_t)n);
                if (evt && !vsip_get_transaction_and_add_event(stack, evt))
                    new_message(evt);
            }
        }
        vsip_timers_ict_execute(stack);
        vsip_timers_nict_execute(stack);
        vsip_timers_ist_execute(stack);
        vsip_timers_nist_execute(stack);
        vsip_ict_execute(stack);
        vsip_nict_execute(stack);
        vsip_ist_execute(stack);
        vsip_nist_execute(stack);
    }
    void new_message(vsip_event_t *evt)
    {
        vsip_message_t *sip = evt->sip;
        // An INVITE opens an IST and other requests a NIST. Once the transaction has accepted the
        // event, the return skips the free below; stray responses, ACKs and failed attempts reach
        // it.
        if (MSG_IS_REQUEST(sip) && evt->type != RCV_REQACK) {
            vsip_transaction_t *tr = nullptr;
            if (vsip_transaction_init(&tr, evt->type == RCV_REQINVITE ? IST : NIST, stack, sip) == 0 &&
                vsip_transaction_add_event(tr, evt) == 0)
                return;
        }
        // The callback types are counted from 0, so -1 cannot be mistaken for one of them.
        if (evt->type == RCV_REQACK)
            reports.push_back(-1); // the ACK of our 2xx, outside any transaction
        vsip_event_free(evt);
    }
};
Agent *Agent::self = nullptr;

// Runs the agent until done() or sipp ends; true when sipp exited with 0.
template <typename F> bool run_with_sipp(Agent &agent, pid_t pid, F done)
{
    auto end = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < end) {
        agent.poll_once();
        // Once sipp has been reaped its pid must not be waited for again; status keeps the result.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        // Both are needed: sipp may still await an answer when done() turns true, and the agent
        // may have work left when sipp exits. If done() stays false, the loop runs to the deadline
        // and the result still follows sipp's status, so the tests check call_over as well.
        if (exited && done())
            break;
    }
    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "sipp exit status " << status;
    // The message above shows the raw wait status, not the exit code: on Linux, exit code 1
    // appears as 256 and 127 as 32512.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_sipp()
{
    return system("command -v sipp >/dev/null 2>&1") == 0;
}

TEST(SipTxSipp, AnswersSippUacCall)
{
    ASSERT_TRUE(have_sipp()) << "sipp missing: scripts/setup.sh installs sip-tester";
    parser_init();
    Agent agent;
    uint16_t sp = FreeLoopbackPort();
    // -m 1 ends sipp after one call, -d 200 holds the call for 200 ms before the BYE, and
    // -timeout_error turns a timeout into a failing exit status. The last argument is the agent's
    // address.
    pid_t pid = start_sipp({"-sn", "uac", "-m", "1", "-d", "200", "-nostdin", "-i", kLoopback, "-p",
                            std::to_string(sp), "-timeout", "20s", "-timeout_error",
                            std::string(kLoopback) + ":" + std::to_string(agent.port)});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(run_with_sipp(agent, pid, [&] { return agent.call_over; })) << "sipp's uac scenario failed";
    EXPECT_TRUE(agent.call_over);
    auto seen = [&](int t) { return std::count(agent.reports.begin(), agent.reports.end(), t); };
    EXPECT_EQ(seen(VSIP_IST_INVITE_RECEIVED), 1);
    EXPECT_EQ(seen(VSIP_IST_STATUS_2XX_SENT), 1);
    EXPECT_EQ(seen(-1), 1) << "one ACK for the 2xx";
    EXPECT_EQ(seen(VSIP_NIST_BYE_RECEIVED), 1);
    EXPECT_EQ(seen(VSIP_NIST_STATUS_2XX_SENT), 1);
}

TEST(SipTxSipp, PlacesOptionsAndCallToSippUas)
{
    ASSERT_TRUE(have_sipp()) << "sipp missing: scripts/setup.sh installs sip-tester";
    parser_init();
    Agent agent;
    agent.peer_port = FreeLoopbackPort();
    // -aa: sipp answers the OPTIONS sent inside the call.
    pid_t pid = start_sipp({"-sn", "uas", "-aa", "-m", "1", "-nostdin", "-i", kLoopback, "-p",
                            std::to_string(agent.peer_port), "-timeout", "20s", "-timeout_error"});
    ASSERT_GT(pid, 0);
    usleep(300000); // sipp binds its port

    auto seen = [&](int t) { return std::count(agent.reports.begin(), agent.reports.end(), t); };
    // The To tag is empty because the INVITE starts the dialog. From here on, handle() drives the
    // call: ACK and OPTIONS on the 200, then the BYE.
    agent.place(ICT, agent.request_to("INVITE", agent.peer_port, "", "call1@127.0.0.1", 1));
    EXPECT_TRUE(run_with_sipp(agent, pid, [&] { return agent.call_over; })) << "sipp's uas scenario failed";
    EXPECT_TRUE(agent.call_over);
    // sipp's uas scenario sends a single provisional answer, the 180, before its 200.
    EXPECT_EQ(seen(VSIP_ICT_STATUS_1XX_RECEIVED), 1);
    EXPECT_EQ(seen(VSIP_ICT_STATUS_2XX_RECEIVED), 1);
    EXPECT_EQ(seen(VSIP_NICT_OPTIONS_SENT), 1);
    EXPECT_EQ(seen(VSIP_NICT_BYE_SENT), 1);
    EXPECT_EQ(seen(VSIP_NICT_STATUS_2XX_RECEIVED), 2) << "OPTIONS and BYE answered";
}

} // namespace
