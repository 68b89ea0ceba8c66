// tools/sipua on the phone profile in calls with sipp in the peer
// namespace: calls placed by the device (answered; released before any
// answer; a reliable 183 with its PRACK, then the 200; a 302; a 200 with an
// unusable answer) and calls from the peer (answered; busy; an unusable
// offer; with Replaces; a REFER and its progress NOTIFY; the target of an
// attended transfer; a 200 never acknowledged).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;

// Used as the peer's offer and as its answer: one audio stream with payload type 0 (PCMU). The
// port 0 scenarios search for the text "m=audio 6000" and replace it, so that spelling has to stay
// in step with them.
const char kSdp[] = "v=0\n"
                    "o=- 1 1 IN IP4 192.0.2.10\n"
                    "s=-\n"
                    "c=IN IP4 192.0.2.10\n"
                    "t=0 0\n"
                    "m=audio 6000 RTP/AVP 0\n"
                    "a=sendrecv\n";

// The body is a run of sipp commands, which sipp carries out in the order they are joined; a
// message that does not fit the current step makes the call fail.
std::string xml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + body +
           "</scenario>\n";
}

// Builds a response from the headers of the last message received, so it has to follow the recv of
// the request it answers. Pass tag=false when the request's To already has a tag, as in PRACK or
// BYE, or for the 200 to a CANCEL. The tag is built from sipp's pid, so every tagged answer of one
// run belongs to the same dialog. Lines in extra must end with a newline, because the content
// headers follow directly.
std::string answer(const std::string &status, const std::string &extra, bool sdp, bool tag = true)
{
    return "<send><![CDATA[\nSIP/2.0 " + status + "\n[last_Via:]\n[last_From:]\n[last_To:]" +
           (tag ? std::string(";tag=[pid]sipp") : "") +
           "\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Contact: <sip:200@192.0.2.10:5060>\n" +
           extra +
           (sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(kSdp)
                : "Content-Length: 0\n\n") +
           "]]></send>\n";
}

// A request of the peer (port 5070) to the device: in the dialog (the
// device's tag) but for the INVITE; an SDP body or none. Branches carry
// sipp's pid: two runs on one port must not look like retransmissions of
// each other's requests.
std::string peer_request(const std::string &method, const std::string &branch, int cseq,
                         const std::string &extra = "", bool sdp = false, bool retrans = true)
{
    // An INVITE opens the dialog: its To has no tag yet and it must carry a Contact. Later
    // requests take the device's tag from what sipp received, so they have to come after a
    // response that had one.
    const bool invite = method == "INVITE";
    // With retrans sipp repeats the request over UDP, first after 500 ms, until a response comes.
    // An ACK gets no response, so its callers pass false.
    return std::string(retrans ? "<send retrans=\"500\">" : "<send>") + "<![CDATA[\n" + method +
           " sip:100@192.0.2.20:5060 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-" + branch +
           "-[pid]-[call_number]\nFrom: <sip:200@192.0.2.10>;tag=f[pid]-[call_number]\nTo: "
           "<sip:100@192.0.2.20>" +
           (invite ? "" : "[peer_tag_param]") + "\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " +
           method + "\n" + (invite ? "Contact: <sip:200@192.0.2.10:5070>\n" : "") + extra +
           "Max-Forwards: 70\n" +
           (sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(kSdp)
                : "Content-Length: 0\n\n") +
           "]]></send>\n";
}

// The device calls: 183 with 100rel gets a PRACK with its RAck.
std::string prack_scenario()
{
    // RAck repeats the RSeq of the 183 (1), then the CSeq number and method of the INVITE (20
    // INVITE), so the check relies on the device numbering its first INVITE 20. The scenario ends
    // after the PRACK and leaves the INVITE without a final answer. The Reference line counts as a
    // use of the variable, since sipp rejects a scenario that assigns one and never uses it.
    return xml("<recv request=\"INVITE\"/>\n" +
               answer("183 Session Progress", "Require: 100rel\nRSeq: 1\n", true) +
               "<recv request=\"PRACK\"><action><ereg regexp=\"RAck: 1 20 INVITE\" search_in=\"msg\" "
               "check_it=\"true\" assign_to=\"rack\"/></action></recv>\n" +
               answer("200 OK", "", false, false) + "<Reference variables=\"rack\"/>\n");
}

// The device calls: a reliable 183 whose PRACK is answered, then the 200
// of the INVITE (its own Via and CSeq, kept from the INVITE), ACK, BYE.
std::string prack_then_200_scenario()
{
    // After the PRACK, [last_Via:] and [last_CSeq:] would describe the PRACK, and a 200 built from
    // them would not match the INVITE. The expression therefore saves the whole Via line, name
    // included, and CSeq is written out. From and To may come from the PRACK, because it is in the
    // same dialog; its To already has the tag, so none is added.
    return xml("<recv request=\"INVITE\"><action><ereg regexp=\"Via: [^\\r\\n]*\" search_in=\"msg\" "
               "check_it=\"true\" assign_to=\"invite_via\"/></action></recv>\n" +
               answer("183 Session Progress", "Require: 100rel\nRSeq: 1\n", true) +
               "<recv request=\"PRACK\"/>\n" + answer("200 OK", "", false, false) +
               "<send><![CDATA[\nSIP/2.0 200 OK\n[$invite_via]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
               "CSeq: 20 INVITE\nContact: <sip:200@192.0.2.10:5060>\nContent-Type: application/sdp\n"
               "Content-Length: [len]\n\n" +
               std::string(kSdp) +
               "]]></send>\n<recv request=\"ACK\"/>\n<recv request=\"BYE\" timeout=\"10000\"/>\n" +
               answer("200 OK", "", false, false));
}

// The device calls: 180, 200 (ACK), then the device's BYE.
std::string answered_scenario()
{
    // The 180 and the 200 both add the tag, since both answer the INVITE, whose To has none. The
    // 200 to the BYE adds nothing. The BYE has 10 s to arrive, which bounds how long a test may
    // keep the call up.
    return xml("<recv request=\"INVITE\"/>\n" + answer("180 Ringing", "", false) +
               answer("200 OK", "", true) +
               "<recv request=\"ACK\"/>\n<recv request=\"BYE\" timeout=\"10000\"/>\n" +
               answer("200 OK", "", false, false));
}

// Released before any answer: the 180 is cancelled.
std::string early_release_scenario()
{
    // The pause gives the test 1.5 s to release the call while no response has come; SIP lets a
    // CANCEL go out only after a provisional one, so the 180 is what sets it free. Two answers
    // follow: the 200 is for the CANCEL, the 487 for the INVITE. The CANCEL has the INVITE's Via,
    // so [last_Via:] fits both, but CSeq must be written with INVITE as its method.
    return xml("<recv request=\"INVITE\"/>\n<pause milliseconds=\"1500\"/>\n" +
               answer("180 Ringing", "", false) + "<recv request=\"CANCEL\"/>\n" +
               answer("200 OK", "", false, false) +
               "<send><![CDATA[\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n"
               "[last_To:];tag=[pid]sipp\n[last_Call-ID:]\nCSeq: 20 INVITE\nContent-Length: 0\n\n]]></send>\n"
               "<recv request=\"ACK\"/>\n");
}

// The peer calls: 180, then 200 with one codec and ptime 20, ACK.
std::string incoming_scenario()
{
    // The 180 is required here, so the test has to send 769 before it answers. The 200 must name
    // port 11780, the MediaPort the test gives in 516. The ACK keeps CSeq 1 but has a branch of
    // its own, because the ACK of a 2xx is a separate transaction. No BYE follows: the scenario
    // ends with the call still up.
    return xml(peer_request("INVITE", "in", 1, "", true) +
               R"(<recv response="100" optional="true"/>
<recv response="180"/>
<recv response="200"><action><ereg regexp="m=audio 11780 RTP/AVP 0" search_in="msg" check_it="true" assign_to="m"/><ereg regexp="a=ptime:20" search_in="msg" check_it="true" assign_to="p"/></action></recv>
)" + peer_request("ACK", "ack", 1, "", false, false) +
               "<pause milliseconds=\"500\"/>\n<Reference variables=\"m,p\"/>\n");
}

// The peer calls a busy device without call waiting: 486.
std::string busy_scenario()
{
    // The ACK of a failure answer is in the INVITE's transaction: its branch.
    return xml(peer_request("INVITE", "busy", 1) +
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"486\"/>\n" +
               peer_request("ACK", "busy", 1, "", false, false));
}

// The space before the name keeps it from matching the tail of a longer name. The value may be
// negative: in a line with " cid=3 did=-1", did gives "-1". A missing field gives "".
std::string field(const std::string &line, const std::string &name)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("[ ]" + name + "=(-?[0-9]+)")) ? m[1].str() : "";
}

// Takes the last occurrence of head and cuts at the line's end, or at the end of the text if the
// newline has not been written yet. Callers pass the output after their mark, so an earlier call's
// line cannot be picked, and end head with a space so that a longer number does not match.
std::string last_line(const std::string &out, const std::string &head)
{
    const size_t at = out.rfind(head);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

class SipuaSippCall : public ::testing::Test
{
  protected:
    // A skip in SetUp also skips the test body, so no namespaces or processes are made when root,
    // ip netns or sipp is lacking.
    void SetUp() override
    {
        if (!usable({"sipp"}, why_))
            GTEST_SKIP() << why_;
    }
    // The device in its namespace; P31=0: no REGISTER reaches the sipp
    // servers, which expect calls only.
    void start(const std::string &tag)
    {
        // The order is fixed by what each step needs: the device gets its namespace from net_ and
        // its directory from root_.
        net_ = std::make_unique<Net>(tag);
        ASSERT_TRUE(net_->ok) << "namespaces";
        root_ = std::make_unique<TempDir>(tag.c_str());
        dev_ = std::make_unique<Device>(*net_, root_->str(),
                                        std::vector<std::string>{"P31=0", "P109=1", "P8811=1", "P8849=0"});
        ASSERT_TRUE(dev_->started());
        // An INVITE sent before the device has its socket on 5060 would be lost, so wait for the
        // log line that reports it. The wait returns as soon as the line is there; 30 s is only
        // the upper limit.
        ASSERT_TRUE(dev_->wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", std::chrono::seconds(30)))
            << dev_->output().substr(0, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // sipp with the scenario: a server on 192.0.2.10:5060 or a client from
    // port 5070 calling the device; its messages go to <name>.log.
    std::unique_ptr<PeerProcess> sipp(const std::string &name, const std::string &text, bool uas,
                                      const std::string &timeout = "20s")
    {
        const std::string dir = root_->str(), file = dir + "/" + name + ".xml";
        // The temporary stream closes at the end of this statement, so the whole scenario is on
        // disk before sipp is started.
        std::ofstream(file) << text;
        // One call (-m 1), then sipp exits: 0 when each step and check of the scenario passed.
        // -timeout_error turns its own timeout into a failure. The server takes 5060, where the
        // device sends its calls; the client uses 5070, so both can run at once, as the attended
        // transfer needs.
        std::vector<std::string> args = {"sipp",
                                         "-sf",
                                         file,
                                         "-i",
                                         "192.0.2.10",
                                         "-p",
                                         uas ? "5060" : "5070",
                                         "-m",
                                         "1",
                                         "-timeout",
                                         timeout,
                                         "-timeout_error",
                                         "-nostdin",
                                         "-trace_msg",
                                         "-message_file",
                                         dir + "/" + name + ".log"};
        // A remote address makes sipp the calling side; without one it waits for calls.
        if (!uas)
            args.push_back("192.0.2.20:5060");
        // sipp runs in the test's directory, so files it writes by relative name land there.
        return std::make_unique<PeerProcess>(*net_, args, dir + "/" + name + ".out", dir);
    }
    // Text for failure messages: what sipp printed, then the first 8000 characters of its message
    // log.
    std::string sipp_log(const std::string &name) const
    {
        return slurp(root_->str() + "/" + name + ".out") +
               slurp(root_->str() + "/" + name + ".log").substr(0, 8000);
    }
    std::string why_;
    // Members are destroyed in reverse order, so the device is stopped before its directory and
    // then the namespaces go. The sipp processes are locals of the test bodies and end earlier
    // still.
    std::unique_ptr<Net> net_;
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<Device> dev_;
};

const char kMedia[] = " wMediaIP=3221226004 MediaPort=11780 CodecType=0";

TEST_F(SipuaSippCall, OutgoingIncomingAndEarlyRelease)
{
    start("spk");
    Device &dev = *dev_;
    TempDir &root = *root_;
    const std::string media = kMedia;
    // The blocks below name their process sipp, which hides the fixture's method of that name;
    // this lambda keeps it callable.
    auto start_sipp = [&](const std::string &name, const std::string &text, bool uas) {
        return sipp(name, text, uas);
    };

    {
        SCOPED_TRACE("released before any answer");
        auto sipp = start_sipp("early", early_release_scenario(), true);
        // Gives sipp time to bind its port before the device calls. The calling scenarios need no
        // such pause, as the device is already listening.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Taken before the command, so that the waits below see this call's lines and none from an
        // earlier block. The output file only grows while the device runs, which keeps the offset
        // valid.
        const size_t mark = dev.output().size();
        dev.command("send 512 aid=0 PeerNumber=200" + media);
        ASSERT_TRUE(dev.wait_for("CC 513 ", std::chrono::seconds(5), mark));
        const std::string sent = last_line(dev.output().substr(mark), "CC 513 ");
        // No response has come, so there is no dialog to name: the cid from the 513 line
        // identifies the call, and did and tid are -1.
        dev.command("send 518 aid=0 cid=" + field(sent, "cid") + " did=-1 tid=-1");
        EXPECT_TRUE(dev.wait_for("CC 519 ", std::chrono::seconds(5), mark));
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/early.out") << slurp(root.str() + "/early.log").substr(0, 6000);
        // Looked at after sipp has finished, when the 180 has reached the device, so a ring
        // reported late would be in the output by now.
        EXPECT_EQ(dev.output().find("CC 771 ", mark), std::string::npos) << "the released call rang";
    }
    {
        SCOPED_TRACE("incoming");
        const size_t mark = dev.output().size();
        auto sipp = start_sipp("incoming", incoming_scenario(), false);
        ASSERT_TRUE(
            dev.wait_for("CC 768 [^\\n]*PeerNumber=200[^\\n]*SelfNumber=100", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 6000);
        const std::string setup = last_line(dev.output().substr(mark), "CC 768 ");
        // The three ids of the 768 line go back in each command about this call, so they are built
        // once.
        const std::string ids = " aid=0 tid=" + field(setup, "tid") + " cid=" + field(setup, "cid") +
                                " did=" + field(setup, "did");
        // 769 produces the 180 and 516 the 200 with the device's media. They must go in this
        // order, because the scenario requires the 180 first.
        dev.command("send 769 Status=180" + ids);
        dev.command("send 516 MediaValid=1" + ids + media);
        // 517 follows the peer's ACK; the test of the unacknowledged answer checks that it stays
        // away without one.
        EXPECT_TRUE(dev.wait_for("CC 517 ", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 6000);
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/incoming.out") << slurp(root.str() + "/incoming.log").substr(0, 6000);
    }
    {
        SCOPED_TRACE("outgoing answered");
        auto sipp = start_sipp("answered", answered_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t mark = dev.output().size();
        dev.command("send 512 aid=0 PeerNumber=200" + media);
        ASSERT_TRUE(dev.wait_for("CC 513 ", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 4000);
        EXPECT_TRUE(dev.wait_for("CC 771 ", std::chrono::seconds(5), mark));
        ASSERT_TRUE(dev.wait_for("CC 772 [^\\n]*MediaValid=1", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 6000) << slurp(root.str() + "/answered.log").substr(0, 6000);
        // The 772 line has the did of the answered call, which the release needs for its BYE; the
        // early release above had none to give.
        const std::string answered = last_line(dev.output().substr(mark), "CC 772 ");
        dev.command("send 518 aid=0 cid=" + field(answered, "cid") + " did=" + field(answered, "did") +
                    " tid=-1");
        EXPECT_TRUE(dev.wait_for("CC 519 ", std::chrono::seconds(5), mark));
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/answered.out") << slurp(root.str() + "/answered.log").substr(0, 6000);
    }
    {
        SCOPED_TRACE("outgoing with PRACK");
        auto sipp = start_sipp("prack", prack_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t mark = dev.output().size();
        dev.command("send 512 aid=0 PeerNumber=200" + media);
        ASSERT_TRUE(dev.wait_for("CC 513 ", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 4000);
        EXPECT_TRUE(dev.wait_for("CC 771 ", std::chrono::seconds(5), mark));
        // Exit status 0 is the proof that the PRACK came with the right RAck, since the scenario
        // checks it.
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/prack.out") << slurp(root.str() + "/prack.log").substr(0, 6000);
    }
    {
        SCOPED_TRACE("outgoing with PRACK, then answered");
        auto sipp = start_sipp("prack200", prack_then_200_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t mark = dev.output().size();
        dev.command("send 512 aid=0 PeerNumber=200" + media);
        ASSERT_TRUE(dev.wait_for("CC 771 ", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 4000);
        ASSERT_TRUE(dev.wait_for("CC 772 [^\\n]*MediaValid=1", std::chrono::seconds(5), mark))
            << dev.output().substr(mark, 8000) << slurp(root.str() + "/prack200.log").substr(0, 8000);
        const std::string answered = last_line(dev.output().substr(mark), "CC 772 ");
        dev.command("send 518 aid=0 cid=" + field(answered, "cid") + " did=" + field(answered, "did") +
                    " tid=-1");
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/prack200.out") << slurp(root.str() + "/prack200.log").substr(0, 8000);
    }
    {
        SCOPED_TRACE("busy");
        // Set before sipp starts, because its INVITE leaves at once and the scenario accepts no
        // final answer but 486.
        dev.command("state 0 100");
        auto sipp = start_sipp("busy", busy_scenario(), false);
        EXPECT_EQ(sipp->wait_for(std::chrono::seconds(15)), 0)
            << slurp(root.str() + "/busy.out") << slurp(root.str() + "/busy.log").substr(0, 4000);
        dev.command("state 0 96");
    }
}

// The device calls: 302 naming a tls Contact first; the ACK, then the
// INVITE to the other Contact (one CSeq on), refused with 486 and acknowledged.
std::string redirect_scenario()
{
    // The device has to pass over the tls Contact, although it comes first, and try the second.
    // The new INVITE keeps the Call-ID, so sipp takes it as the same call and -m 1 still covers
    // it; its CSeq goes from 20 to 21. The ^ ties the first check to the request line, so the
    // address in another header cannot satisfy it.
    return xml("<recv request=\"INVITE\"/>\n<send><![CDATA[\nSIP/2.0 302 Moved Temporarily\n[last_Via:]\n"
               "[last_From:]\n[last_To:];tag=[pid]sipp\n[last_Call-ID:]\n[last_CSeq:]\n"
               "Contact: <sip:301@192.0.2.10:5061;transport=tls>, <sip:300@192.0.2.10:5060>\n"
               "Content-Length: 0\n\n]]></send>\n<recv request=\"ACK\"/>\n"
               "<recv request=\"INVITE\"><action><ereg regexp=\"^INVITE sip:300@192\\.0\\.2\\.10:5060\" "
               "search_in=\"msg\" check_it=\"true\" assign_to=\"ruri\"/><ereg regexp=\"CSeq: 21 INVITE\" "
               "search_in=\"msg\" check_it=\"true\" assign_to=\"cseq\"/></action></recv>\n" +
               answer("486 Busy Here", "", false) +
               "<recv request=\"ACK\"/>\n<Reference variables=\"ruri,cseq\"/>\n");
}

// The device calls: a 200 whose audio port is 0; ACK, then BYE.
std::string unusable_answer_scenario()
{
    std::string sdp = kSdp;
    // 12 is the length of "m=audio 6000". Port 0 in an answer means the stream is refused. The
    // message is spelled out below because answer() can insert only the unchanged kSdp; [len] is
    // worked out by sipp, so the shorter body needs no other change.
    sdp.replace(sdp.find("m=audio 6000"), 12, "m=audio 0");
    return xml("<recv request=\"INVITE\"/>\n<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
               "[last_To:];tag=[pid]sipp\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:200@192.0.2.10:5060>\n"
               "Content-Type: application/sdp\nContent-Length: [len]\n\n" +
               sdp + "]]></send>\n<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
               answer("200 OK", "", false, false));
}

// The peer calls and is answered; then `middle` (its requests in the dialog);
// then it hangs up.
std::string answered_incoming(const std::string &middle)
{
    // The INVITE and its ACK use CSeq 1 and the BYE uses 3, which leaves 2 for one request in
    // middle. The 180 is optional, so a test may answer with 516 alone. The BYE leaves as soon as
    // middle is done, so middle has to take every request the device sends before that.
    return xml(peer_request("INVITE", "in", 1, "", true) +
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
               "<recv response=\"200\"/>\n" +
               peer_request("ACK", "ack", 1, "", false, false) + middle + peer_request("BYE", "bye", 3) +
               "<recv response=\"200\"/>\n");
}

// The peer transfers the device (REFER) and reads its progress NOTIFY.
std::string refer_from_peer_scenario()
{
    // The pause lets the device handle the ACK before the REFER arrives. Contact is passed as an
    // extra line because peer_request adds one to an INVITE only. The 200 in the expected NOTIFY
    // body comes from the Status=200 that the test sends with 546, and the $ requires that nothing
    // follows it.
    return answered_incoming(
        "<pause milliseconds=\"300\"/>\n" +
        peer_request("REFER", "refer", 2,
                     "Contact: <sip:200@192.0.2.10:5070>\nRefer-To: <sip:300@192.0.2.10:5060>\n"
                     "Referred-By: <sip:200@192.0.2.10>\n") +
        R"(<recv response="202"/>
<recv request="NOTIFY"><action>
<ereg regexp="Event: refer" search_in="msg" check_it="true" assign_to="ev"/>
<ereg regexp="Subscription-State: terminated;reason=noresource" search_in="msg" check_it="true" assign_to="st"/>
<ereg regexp="Content-Type: message/sipfrag; ?version=2\.0" search_in="msg" check_it="true" assign_to="ct"/>
<ereg regexp="\r\n\r\nSIP/2\.0 200 Ok\r\n$" search_in="msg" check_it="true" assign_to="body"/>
</action></recv>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<Reference variables="ev,st,ct,body"/>
)");
}

// The peer is the target of an attended transfer: it takes the REFER.
std::string refer_to_peer_scenario()
{
    // The device sends this REFER when the test gives it 534, so the 10 s must cover the commands
    // before that. The short pause keeps the BYE from following the 202 at once.
    return answered_incoming(R"(<recv request="REFER" timeout="10000"/>
<send><![CDATA[
SIP/2.0 202 Accepted
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<pause milliseconds="300"/>
)");
}

// The peer offers audio on port 0: refused 486 before call control hears of it.
std::string unusable_offer_scenario()
{
    std::string invite = peer_request("INVITE", "p0", 1, "", true);
    // The same 12-character replacement as in the answer, here on a finished request; sipp fills
    // in [len] when it sends, so the length is still right. The ACK below repeats branch p0, since
    // the ACK of a refusal belongs to the INVITE's transaction.
    invite.replace(invite.find("m=audio 6000"), 12, "m=audio 0");
    return xml(invite + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"486\"/>\n" +
               peer_request("ACK", "p0", 1, "", false, false));
}

// The peer calls with Replaces (it was handed a transfer); refused 480.
std::string replacing_invite_scenario()
{
    // The Replaces value is made up and names no call of the device. The test sees the request as
    // 803 and refuses it with 538, which gives the 480 expected here.
    return xml(peer_request("INVITE", "repl", 1, "Replaces: abc@192.0.2.20;to-tag=1;from-tag=2\n", true) +
               "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"480\"/>\n" +
               peer_request("ACK", "repl", 1, "", false, false));
}

std::string header_of(const std::string &log, const std::string &start, const std::string &name)
{
    // Searches from the first place start occurs and returns the first header of that name after
    // it. If that message lacks the header, one from a later message is returned. The newline
    // before the name keeps "To" from matching inside "Refer-To".
    const size_t at = log.find(start);
    if (at == std::string::npos)
        return "";
    std::smatch m;
    const std::string rest = log.substr(at);
    return std::regex_search(rest, m, std::regex("\n" + name + ": *([^\r\n]*)")) ? m[1].str() : "";
}

TEST_F(SipuaSippCall, RedirectAndUnusableAnswer)
{
    start("spr");
    {
        SCOPED_TRACE("302");
        auto s = sipp("redirect", redirect_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t mark = dev_->output().size();
        dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
        // sipp is waited for first: its exit shows that the second INVITE was sent and refused,
        // and that refusal is what the 774 below reports.
        EXPECT_EQ(s->wait_for(std::chrono::seconds(15)), 0)
            << sipp_log("redirect") << dev_->output().substr(mark);
        EXPECT_TRUE(dev_->wait_for("CC 774 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
    }
    {
        SCOPED_TRACE("200 with audio port 0");
        auto s = sipp("port0", unusable_answer_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t mark = dev_->output().size();
        dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
        EXPECT_EQ(s->wait_for(std::chrono::seconds(15)), 0)
            << sipp_log("port0") << dev_->output().substr(mark);
        EXPECT_TRUE(dev_->wait_for("CC 774 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
        // The 200 arrived and was acknowledged, yet the call must be reported as failed and never
        // as answered.
        EXPECT_EQ(dev_->output().find("CC 772 ", mark), std::string::npos);
    }
    {
        SCOPED_TRACE("an offer with audio port 0");
        const size_t mark = dev_->output().size();
        auto s = sipp("offer0", unusable_offer_scenario(), false);
        EXPECT_EQ(s->wait_for(std::chrono::seconds(15)), 0) << sipp_log("offer0");
        // The refusal has already reached sipp, so a 768 for this offer would have been written by
        // now.
        EXPECT_EQ(dev_->output().find("CC 768 ", mark), std::string::npos);
    }
}

TEST_F(SipuaSippCall, TransfersOverTheWire)
{
    start("spt");
    {
        SCOPED_TRACE("REFER from the peer, then the progress NOTIFY");
        const size_t mark = dev_->output().size();
        auto s = sipp("refer", refer_from_peer_scenario(), false);
        ASSERT_TRUE(dev_->wait_for("CC 768 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
        const std::string setup = last_line(dev_->output().substr(mark), "CC 768 ");
        const std::string ids = " aid=0 tid=" + field(setup, "tid") + " cid=" + field(setup, "cid") +
                                " did=" + field(setup, "did");
        // No 769 is sent, which is why answered_incoming marks the 180 as optional.
        dev_->command("send 516 MediaValid=1" + ids + kMedia);
        ASSERT_TRUE(
            dev_->wait_for("CC 802 [^\\n]*ReferTo=300@192\\.0\\.2\\.10", std::chrono::seconds(5), mark))
            << dev_->output().substr(mark) << sipp_log("refer");
        // Sent after the 802, which reports the REFER; the status becomes the one in the NOTIFY
        // that sipp is waiting for.
        dev_->command("send 546 Status=200" + ids);
        EXPECT_EQ(s->wait_for(std::chrono::seconds(15)), 0)
            << sipp_log("refer") << dev_->output().substr(mark);
    }
    {
        SCOPED_TRACE("INVITE with Replaces");
        const size_t mark = dev_->output().size();
        auto s = sipp("replacing", replacing_invite_scenario(), false);
        ASSERT_TRUE(dev_->wait_for("CC 803 [^\\n]*PeerNumber=200", std::chrono::seconds(5), mark))
            << dev_->output().substr(mark) << sipp_log("replacing");
        // A call with Replaces is announced by 803 in place of 768, so there must be no 768 after
        // the mark.
        EXPECT_EQ(dev_->output().find("CC 768 ", mark), std::string::npos);
        const std::string setup = last_line(dev_->output().substr(mark), "CC 803 ");
        dev_->command("send 538 aid=0 tid=" + field(setup, "tid") + " cid=" + field(setup, "cid") +
                      " did=" + field(setup, "did"));
        EXPECT_EQ(s->wait_for(std::chrono::seconds(15)), 0) << sipp_log("replacing");
    }
    {
        SCOPED_TRACE("attended transfer: REFER with Replaces");
        // The call the device places (to "300") and the one it takes (from "200").
        auto placed = sipp("placed", answered_scenario(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        size_t mark = dev_->output().size();
        dev_->command(std::string("send 512 aid=0 PeerNumber=300") + kMedia);
        ASSERT_TRUE(dev_->wait_for("CC 772 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
        const std::string cons = last_line(dev_->output().substr(mark), "CC 772 ");
        // Moved forward so that the waits below cover the second call alone; the ids of the placed
        // call are already kept in cons.
        mark = dev_->output().size();
        auto target = sipp("target", refer_to_peer_scenario(), false);
        ASSERT_TRUE(dev_->wait_for("CC 768 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
        const std::string setup = last_line(dev_->output().substr(mark), "CC 768 ");
        dev_->command("send 516 MediaValid=1 aid=0 tid=" + field(setup, "tid") +
                      " cid=" + field(setup, "cid") + " did=" + field(setup, "did") + kMedia);
        // Both calls must be established before the transfer: 772 showed it for the placed one,
        // and 517 shows that the ACK of this one is in.
        ASSERT_TRUE(dev_->wait_for("CC 517 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
        // CallerDid is the placed call, which the Refer-To will name; CalleeDid is the taken call,
        // over which the REFER goes.
        dev_->command("send 534 aid=0 CallerDid=" + field(cons, "did") + " CalleeDid=" + field(setup, "did"));
        EXPECT_EQ(target->wait_for(std::chrono::seconds(15)), 0) << sipp_log("target");
        // The placed call is released only after the transfer is over, because it must still exist
        // while Replaces refers to it. Its scenario waits 10 s for this BYE, so the steps since
        // the 772 have to fit in that time.
        dev_->command("send 518 aid=0 cid=" + field(cons, "cid") + " did=" + field(cons, "did") + " tid=-1");
        EXPECT_EQ(placed->wait_for(std::chrono::seconds(15)), 0) << sipp_log("placed");

        // Replaces names the placed call: its Call-ID, from-tag ours, to-tag the peer's.
        const std::string placed_log = slurp(root_->str() + "/placed.log");
        const std::string callid = header_of(placed_log, "INVITE sip:300@", "Call-ID");
        const std::string from = header_of(placed_log, "INVITE sip:300@", "From");
        // Read from the 200 because the tag in To is the peer's and the INVITE has none yet.
        const std::string to = header_of(placed_log, "SIP/2.0 200 OK", "To");
        const std::string ftag = from.substr(from.find("tag=") + 4), ttag = to.substr(to.find("tag=") + 4);
        ASSERT_FALSE(callid.empty());
        std::string escaped = callid;
        escaped.replace(escaped.find('@'), 1, "%40");
        const std::string target_log = slurp(root_->str() + "/target.log");
        EXPECT_EQ(header_of(target_log, "REFER sip:", "Refer-To"),
                  "<sip:300@192.0.2.10:5060?Replaces=" + escaped + "%3Bfrom-tag%3D" + ftag + "%3Bto-tag%3D" +
                      ttag + ">")
            << target_log.substr(0, 8000);
        // Referred-By is the From of the placed call without its tag, so putting the tag back must
        // give that header again.
        EXPECT_EQ(header_of(target_log, "REFER sip:", "Referred-By") + ";tag=" + ftag, from);
        EXPECT_EQ(header_of(target_log, "REFER sip:", "Event"), "refer");
    }
}

// The peer calls and never acknowledges the 200: it waits for the BYE.
std::string never_acked_scenario()
{
    // No 180 is listed, so the test must answer without sending 769 first. The BYE may take 90 s,
    // well beyond the 65 s at which it is due.
    return xml(peer_request("INVITE", "noack", 1, "", true) + R"(<recv response="100" optional="true"/>
<recv response="200"/>
<recv request="BYE" timeout="90000"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
)");
}

// Seconds of the day of each message sipp received whose first line starts with `head`.
std::vector<double> times_of(const std::string &log, const std::string &head)
{
    std::vector<double> t;
    // Groups 1 to 3 are the time of a log entry, 4 the line that tells sent from received, and 5
    // the first line of the message after the blank line. An entry at 10:02:03.5 gives 36000 + 120
    // + 3.5 = 36123.5.
    const std::regex entry("-{10,} [0-9-]+ ([0-9]+):([0-9]+):([0-9.]+)\n([^\n]*)\n\n?([^\r\n]*)");
    for (std::sregex_iterator i(log.begin(), log.end(), entry), e; i != e; ++i)
        if ((*i)[4].str().find("received") != std::string::npos && (*i)[5].str().rfind(head, 0) == 0)
            t.push_back(std::stod((*i)[1]) * 3600 + std::stod((*i)[2]) * 60 + std::stod((*i)[3]));
    return t;
}

// The 200 of an unacknowledged call is resent 16 times (2, 2, then 4 s
// apart) and the call ends with a BYE about 65 s after the answer.
TEST_F(SipuaSippCall, UnacknowledgedAnswerResentThenEnded)
{
    start("spn");
    const size_t mark = dev_->output().size();
    // sipp's own limit of 100 s is longer than the 85 s waited below, so the wait decides, and
    // both leave room for the BYE at about 65 s.
    auto s = sipp("noack", never_acked_scenario(), false, "100s");
    ASSERT_TRUE(dev_->wait_for("CC 768 ", std::chrono::seconds(5), mark)) << dev_->output().substr(mark);
    const std::string setup = last_line(dev_->output().substr(mark), "CC 768 ");
    dev_->command("send 516 MediaValid=1 aid=0 tid=" + field(setup, "tid") + " cid=" + field(setup, "cid") +
                  " did=" + field(setup, "did") + kMedia);
    EXPECT_EQ(s->wait_for(std::chrono::seconds(85)), 0) << sipp_log("noack");
    // 517 reports the ACK, and none was sent.
    EXPECT_EQ(dev_->output().find("CC 517 ", mark), std::string::npos);
    const std::string log = slurp(root_->str() + "/noack.log");
    const std::vector<double> answers = times_of(log, "SIP/2.0 200 OK"), byes = times_of(log, "BYE ");
    // 17 is the first 200 and its 16 resends.
    ASSERT_EQ(answers.size(), 17u) << log.substr(0, 4000);
    ASSERT_EQ(byes.size(), 1u);
    for (size_t i = 1; i < answers.size(); ++i) {
        // Gaps 1 and 2 are 2 s and gaps 3 to 16 are 4 s, so the last resend comes 2 * 2 + 14 * 4 =
        // 60 s after the first 200, and the BYE about 5 s later.
        const double gap = answers[i] - answers[i - 1], want = i <= 2 ? 2 : 4;
        EXPECT_NEAR(gap, want, 1.1) << "resend " << i;
    }
    EXPECT_NEAR(byes[0] - answers[0], 65, 2.5);
}

} // namespace
