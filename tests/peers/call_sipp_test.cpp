// Call control with the real SIP process and media server (callscript's
// interactive mode) against sipp on loopback; the test plays the line
// process. A blind transfer by "*87" gives a REFER to the server's address
// and a BYE after the NOTIFY of 200; flash, dial, answer and on-hook give a
// REFER with Replaces; a second INVITE in talk gets 180 and flash holds the
// first call by re-INVITE and answers the second; INVITEs to one account of
// a gateway go round robin over its ports; an FXO port without a line
// answers 480; the answer's direction follows the offer's.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>

#include "call_peer_device.h"
#include "callscript_peer.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace callscript_peer;
using call_peer::grep;
using call_peer::play;

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string xml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"peer\">\n" + body +
           "</scenario>\n";
}

const char kSdp[] = "v=0\n"
                    "o=- 1 1 IN IP4 127.0.0.1\n"
                    "s=-\n"
                    "c=IN IP4 127.0.0.1\n"
                    "t=0 0\n"
                    "m=audio [media_port] RTP/AVP 0\n"
                    "a=@DIR@\n";

// sipp calls the device's account at @DEV@ as user @ME@.
std::string invite_device()
{
    return std::string(R"(<send retrans="500"><![CDATA[
INVITE sip:100@@DEV@ SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]
From: <sip:@ME@@[local_ip]:[local_port]>;tag=[pid]f[call_number]
To: <sip:100@@DEV@>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:@ME@@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)") + replace_all(kSdp, "@DIR@", "sendrecv") +
           "]]></send>\n";
}

std::string ack_device(const std::string &cseq = "1")
{
    return R"(<send><![CDATA[
ACK sip:100@@DEV@ SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]
From: <sip:@ME@@[local_ip]:[local_port]>;tag=[pid]f[call_number]
To: <sip:100@@DEV@>[peer_tag_param]
Call-ID: [call_id]
CSeq: )" + cseq +
           R"( ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
)";
}

// A request of sipp's side in the dialog it opened.
std::string in_dialog(const std::string &method, int cseq, const std::string &extra, const std::string &body)
{
    return "<send retrans=\"500\"><![CDATA[\n" + method + " sip:100@@DEV@ SIP/2.0\n" +
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-" + method + "-[call_number]\n" +
           "From: <sip:@ME@@[local_ip]:[local_port]>;tag=[pid]f[call_number]\n"
           "To: <sip:100@@DEV@>[peer_tag_param]\n"
           "Call-ID: [call_id]\n"
           "CSeq: " +
           std::to_string(cseq) + " " + method +
           "\nContact: <sip:@ME@@[local_ip]:[local_port]>\nMax-Forwards: 70\n" + extra +
           (body.empty() ? "Content-Length: 0\n\n" : "Content-Length: [len]\n\n" + body) + "]]></send>\n";
}

// The answer to the request just received.
std::string answer(const std::string &status, const std::string &sdp_dir = "", const std::string &extra = "")
{
    return "<send><![CDATA[\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Contact: <sip:@ME@@[local_ip]:[local_port]>\n" +
           extra +
           (sdp_dir.empty() ? "Content-Length: 0\n\n"
                            : "Content-Type: application/sdp\nContent-Length: [len]\n\n" +
                                  replace_all(kSdp, "@DIR@", sdp_dir)) +
           "]]></send>\n";
}

// The answer that opens a dialog of sipp as the called side.
std::string answer_tagged(const std::string &status, const std::string &sdp_dir = "")
{
    return replace_all(answer(status, sdp_dir), "[last_To:]", "[last_To:];tag=[pid]t[call_number]");
}

// Receives the device's hold re-INVITE and accepts it.
std::string hold_accepted()
{
    return "<recv request=\"INVITE\"><action><ereg regexp=\"a=(sendonly|inactive)\" search_in=\"body\" "
           "check_it=\"true\" assign_to=\"hold\"/></action></recv>\n" +
           answer("200 OK", "recvonly") + "<recv request=\"ACK\"/>\n";
}

// NOTIFY of the refer subscription with a status line in its body.
std::string notify(int cseq, const std::string &status)
{
    return in_dialog("NOTIFY", cseq,
                     "Event: refer\nSubscription-State: terminated;reason=noresource\n"
                     "Content-Type: message/sipfrag\n",
                     "SIP/2.0 " + status + "\n");
}

class CallSipp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "needs sipp";
        dev_port_ = FreeLoopbackPort(SOCK_DGRAM);
        server_port_ = FreeLoopbackPort(SOCK_DGRAM);
        ASSERT_NE(dev_port_, 0);
        ASSERT_NE(server_port_, 0);
    }

    // The device on a profile, the account's keys, then start.
    std::unique_ptr<Device> start(const std::string &profile, const std::vector<std::string> &keys = {})
    {
        auto d = call_peer::start_device(root_.str(), profile, dev_port_, server_port_, keys);
        EXPECT_TRUE(d->started() && d->wait_for("SrcPort=" + std::to_string(dev_port_), seconds(25)))
            << d->transcript().substr(0, 6000);
        return d;
    }

    // sipp with a scenario; as the server (uas) on the server port.
    // target: the device's SIP port (0: account 0's).
    std::unique_ptr<Proc> sipp(const std::string &name, const std::string &scenario, const std::string &me,
                               bool uas, int calls = 1, const std::vector<std::string> &more = {},
                               uint16_t target = 0)
    {
        const std::string to = "127.0.0.1:" + std::to_string(target != 0 ? target : dev_port_);
        const std::string file = root_.str() + "/" + name + ".xml";
        std::ofstream(file) << replace_all(replace_all(scenario, "@DEV@", to), "@ME@", me);
        const uint16_t port = uas ? server_port_ : FreeLoopbackPort(SOCK_DGRAM);
        std::vector<std::string> args = {"sipp",
                                         "-sf",
                                         file,
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-mp",
                                         std::to_string(FreeLoopbackPort(SOCK_DGRAM) & ~1u),
                                         "-m",
                                         std::to_string(calls),
                                         "-timeout",
                                         "40s",
                                         "-timeout_error",
                                         "-nostdin",
                                         "-trace_msg",
                                         "-message_file",
                                         root_.str() + "/" + name + ".log"};
        args.insert(args.end(), more.begin(), more.end());
        if (!uas)
            args.push_back(to);
        return std::make_unique<Proc>(args, root_.str() + "/" + name + ".out", root_.str());
    }

    std::string sipp_log(const std::string &name) const
    {
        return slurp(root_.str() + "/" + name + ".out") +
               slurp(root_.str() + "/" + name + ".log").substr(0, 8000);
    }

    // sipp's call answered by going off-hook: line 0 talks.
    void answer_in_talk(Device &d, size_t from)
    {
        ASSERT_TRUE(d.wait_for("FROM SIPPro 768 ", seconds(10), from)) << d.transcript().substr(from, 6000);
        ASSERT_TRUE(d.wait_for("FXSCallPro 263 ", seconds(5), from)) << d.transcript().substr(from, 6000);
        ASSERT_TRUE(play(d, "send 256 aid=-1"));
        ASSERT_TRUE(d.wait_for("FROM SIPPro 517 ", seconds(10), from)) << d.transcript().substr(from, 6000);
        ASSERT_TRUE(d.wait_for("STATE 0 100", seconds(5), from));
    }

    // Flash: the hold re-INVITE is accepted and call control hears it (129).
    void flash_hold(Device &d, size_t from)
    {
        ASSERT_TRUE(play(d, "send 265"));
        ASSERT_TRUE(d.wait_for("SIPPro 527 [^\\n]*Line=0[^\\n]*HoldType=11", seconds(5), from))
            << d.transcript().substr(from, 6000);
        ASSERT_TRUE(d.wait_for("FROM SIPPro 772 ", seconds(10), from)) << d.transcript().substr(from, 6000);
        ASSERT_TRUE(d.wait_for("STATE 0 129", seconds(5), from));
    }

    // sipp (A) calls the device and is held, then referred to 55 at the
    // server; `more`: what Refer-To's URI must carry after the address. A
    // reports the transfer's 200 by NOTIFY and takes the device's BYE.
    std::string referred_call(const std::string &more) const
    {
        return xml(invite_device() +
                   "<recv response=\"100\" optional=\"true\"/>\n"
                   "<recv response=\"180\" optional=\"true\"/>\n<recv response=\"200\"/>\n" +
                   ack_device() + hold_accepted() +
                   "<recv request=\"REFER\" timeout=\"20000\"><action><ereg regexp=\"Refer-To: "
                   "&lt;sip:55@127\\.0\\.0\\.1:" +
                   std::to_string(server_port_) + more +
                   "&gt;\" search_in=\"msg\" check_it=\"true\" assign_to=\"to\"/></action></recv>\n" +
                   answer("202 Accepted") + notify(2, "200 OK") +
                   "<recv response=\"200\"/>\n<recv request=\"BYE\" timeout=\"10000\"/>\n" +
                   answer("200 OK") + "<Reference variables=\"hold,to\"/>\n");
    }

    TempDir root_{"csp"};
    uint16_t dev_port_ = 0, server_port_ = 0;
};

TEST_F(CallSipp, BlindTransferReferThenByeAfterNotify200)
{
    const std::string a = referred_call("");
    auto d = start("adapter");
    const size_t m = d->mark();
    auto peer = sipp("a", a, "200", false);
    ASSERT_NO_FATAL_FAILURE(answer_in_talk(*d, m));
    ASSERT_NO_FATAL_FAILURE(flash_hold(*d, m));
    ASSERT_TRUE(play(*d, "send 295 Number=\"*8755\" len=5"));
    EXPECT_TRUE(d->wait_for("SIPPro 536 [^\\n]*CalleeNumber=\"55\"", seconds(5), m))
        << d->transcript().substr(m, 6000);
    EXPECT_TRUE(d->wait_for("STATE 0 133", seconds(5), m));
    EXPECT_TRUE(d->wait_for("FROM SIPPro 800 ", seconds(15), m)) << d->transcript().substr(m);
    EXPECT_TRUE(d->wait_for("SIPPro 518 ", seconds(5), m));
    EXPECT_EQ(peer->wait_exit(seconds(20)), 0) << sipp_log("a") << d->transcript().substr(m);
}

// The direction of the answer follows the peer's offer (RFC 3264 6.1): a
// recvonly offer gets sendonly, a sendonly offer recvonly, an inactive one
// inactive; the call is then ended by the peer.
TEST_F(CallSipp, AnswerDirectionFollowsTheOffer)
{
    struct Case {
        const char *offer, *answer;
    } cases[] = {{"recvonly", "sendonly"}, {"sendonly", "recvonly"}, {"inactive", "inactive"}};
    auto d = start("adapter");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offer);
        const std::string call =
            xml(replace_all(invite_device(), "a=sendrecv", std::string("a=") + c.offer) +
                "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                "<recv response=\"200\"><action><ereg regexp=\"a=" +
                c.answer + "\" search_in=\"body\" check_it=\"true\" assign_to=\"dir\"/></action></recv>\n" +
                ack_device() + "<pause milliseconds=\"300\"/>\n" + in_dialog("BYE", 2, "", "") +
                "<recv response=\"200\"/>\n<Reference variables=\"dir\"/>\n");
        const size_t m = d->mark();
        auto peer = sipp(std::string("dir-") + c.offer, call, "200", false);
        ASSERT_NO_FATAL_FAILURE(answer_in_talk(*d, m));
        EXPECT_EQ(peer->wait_exit(seconds(20)), 0) << sipp_log(std::string("dir-") + c.offer);
        ASSERT_TRUE(d->wait_for("SIPPro 775 ", seconds(10), m)) << d->transcript().substr(m, 6000);
        ASSERT_TRUE(play(*d, "send 290")); // on-hook: the line is idle for the next call
        ASSERT_TRUE(d->wait_for("STATE 0 96", seconds(10), m)) << d->transcript().substr(m, 6000);
    }
}

TEST_F(CallSipp, AttendedTransferReferCarriesReplaces)
{
    // A calls, is held; the device calls 55 at the server (B), B answers,
    // on-hook refers A to B with B's dialog to replace.
    const std::string a = referred_call("\\?Replaces=[^&gt;]*from-tag[^&gt;]*to-tag[^&gt;]*");
    const std::string b = xml("<recv request=\"INVITE\"><action><ereg regexp=\"^INVITE sip:55@\" "
                              "search_in=\"msg\" check_it=\"true\" assign_to=\"ruri\"/></action></recv>\n" +
                              answer_tagged("180 Ringing") + answer_tagged("200 OK", "sendrecv") +
                              "<recv request=\"ACK\"/>\n<recv request=\"BYE\" timeout=\"20000\"/>\n" +
                              answer("200 OK") + "<Reference variables=\"ruri\"/>\n");
    auto d = start("adapter");
    const size_t m = d->mark();
    auto server = sipp("b", b, "55", true);
    auto peer = sipp("a", a, "200", false);
    ASSERT_NO_FATAL_FAILURE(answer_in_talk(*d, m));
    ASSERT_NO_FATAL_FAILURE(flash_hold(*d, m));
    ASSERT_TRUE(play(*d, "send 295 Number=\"55\" len=2"));
    ASSERT_TRUE(d->wait_for("SIPPro 512 [^\\n]*Line=1", seconds(5), m)) << d->transcript().substr(m, 6000);
    // Answered: line 1 talks beside the held line 0.
    ASSERT_TRUE(d->wait_for("STATE 0 130", seconds(10), m)) << d->transcript().substr(m);
    ASSERT_TRUE(play(*d, "send 290"));
    EXPECT_TRUE(d->wait_for("SIPPro 534 ", seconds(5), m)) << d->transcript().substr(m, 6000);
    EXPECT_TRUE(d->wait_for("FROM SIPPro 800 ", seconds(15), m)) << d->transcript().substr(m);
    EXPECT_EQ(peer->wait_exit(seconds(20)), 0) << sipp_log("a") << d->transcript().substr(m);
    EXPECT_EQ(server->wait_exit(seconds(20)), 0) << sipp_log("b");
}

TEST_F(CallSipp, SecondInviteInTalkRingsThenFlashHoldsAndAnswers)
{
    const std::string a =
        xml(invite_device() +
            "<recv response=\"100\" optional=\"true\"/>\n"
            "<recv response=\"180\" optional=\"true\"/>\n<recv response=\"200\"/>\n" +
            ack_device() + hold_accepted() + "<pause milliseconds=\"500\"/>\n" + in_dialog("BYE", 2, "", "") +
            "<recv response=\"200\"/>\n" + "<Reference variables=\"hold\"/>\n");
    const std::string b = xml(invite_device() +
                              "<recv response=\"100\" optional=\"true\"/>\n"
                              "<recv response=\"180\"/>\n<recv response=\"200\" timeout=\"20000\"/>\n" +
                              ack_device() + "<pause milliseconds=\"500\"/>\n" + in_dialog("BYE", 2, "", "") +
                              "<recv response=\"200\"/>\n");
    auto d = start("adapter", {"P8849=1"});
    const size_t m = d->mark();
    auto first = sipp("a", a, "200", false);
    ASSERT_NO_FATAL_FAILURE(answer_in_talk(*d, m));
    const size_t talk = d->mark();
    auto second = sipp("b", b, "300", false);
    ASSERT_TRUE(d->wait_for("FROM SIPPro 768 ", seconds(10), talk)) << d->transcript().substr(talk, 6000);
    EXPECT_TRUE(d->wait_for("SIPPro 769 [^\\n]*Line=1[^\\n]*Status=180", seconds(5), talk))
        << d->transcript().substr(talk, 6000);
    EXPECT_TRUE(d->wait_for("STATE 0 132", seconds(5), talk));
    ASSERT_TRUE(play(*d, "send 265"));
    EXPECT_TRUE(d->wait_for("SIPPro 527 [^\\n]*Line=0[^\\n]*HoldType=11", seconds(5), talk))
        << d->transcript().substr(talk, 6000);
    // The answer names the waiting call by its ids (its head carries the
    // port's current line).
    const std::vector<std::string> rang = grep(d->transcript().substr(talk), {"SIPPro 769 ", "Line=1"});
    ASSERT_FALSE(rang.empty());
    const std::string cid =
        rang[0].substr(rang[0].find(" cid="), rang[0].find(" did=") - rang[0].find(" cid="));
    EXPECT_TRUE(d->wait_for("SIPPro 516 [^\\n]*" + cid + " ", seconds(5), talk))
        << d->transcript().substr(talk);
    EXPECT_EQ(second->wait_exit(seconds(20)), 0) << sipp_log("b") << d->transcript().substr(talk);
    EXPECT_EQ(first->wait_exit(seconds(20)), 0) << sipp_log("a");
}

TEST_F(CallSipp, GatewayAccountCallsGoRoundRobinOverItsPorts)
{
    // Four calls one after another, each cancelled once it rings (the 200
    // for the CANCEL may come after the 487).
    const std::string calls =
        xml(invite_device() + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
            "<pause milliseconds=\"300\"/>\n" + R"(<send><![CDATA[
CANCEL sip:100@@DEV@ SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]
From: <sip:@ME@@[local_ip]:[local_port]>;tag=[pid]f[call_number]
To: <sip:100@@DEV@>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" optional="true"/>
<recv response="487"/>
)" + ack_device());
    auto d = start("gw4", {"P4300=1 P4301=1 P4302=1"});
    const size_t m = d->mark();
    auto peer = sipp("rr", calls, "200", false, 4, {"-l", "1"});
    EXPECT_EQ(peer->wait_exit(seconds(40)), 0) << sipp_log("rr") << d->transcript().substr(m);
    std::vector<std::string> picked;
    for (const std::string &l : grep(d->transcript().substr(m), {"GetIdleFxsChn_rr: aid 0 Chn"}))
        picked.push_back(l.substr(l.rfind("Chn") + 3));
    const std::vector<std::string> want = {"0", "1", "2", "0"};
    EXPECT_EQ(picked, want) << d->transcript().substr(m);
    for (const char *chn : {"Chn=0", "Chn=1", "Chn=2"})
        EXPECT_FALSE(grep(d->transcript().substr(m), {"SIPPro 769 ", chn, "Status=180"}).empty()) << chn;
}

TEST_F(CallSipp, FxoPortWithoutLineAnswers480)
{
    const uint16_t fxo_port = FreeLoopbackPort(SOCK_DGRAM);
    const std::string call = xml(invite_device() +
                                 "<recv response=\"100\" optional=\"true\"/>\n"
                                 "<recv response=\"480\"/>\n" +
                                 ack_device());
    auto d = start("fxsfxoadapter", {"FXOConnectStatus[1]=0",
                                     "P401=1 P731=0 P813=1 P735=101 P747=127.0.0.1:" +
                                         std::to_string(server_port_) + " P740=" + std::to_string(fxo_port)});
    const size_t m = d->mark();
    auto peer = sipp("fxo", replace_all(call, "sip:100@", "sip:101@"), "200", false, 1, {}, fxo_port);
    EXPECT_EQ(peer->wait_exit(seconds(20)), 0) << sipp_log("fxo") << d->transcript().substr(m);
    EXPECT_TRUE(d->wait_for("LOG CallCtl: Landline not connect", seconds(5), m))
        << d->transcript().substr(m, 6000);
    EXPECT_TRUE(d->wait_for("SIPPro 538 ", seconds(5), m));
}

} // namespace
