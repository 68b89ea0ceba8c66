// tools/sipua on the phone profile against sipp in the peer namespace as
// the account's server: the registrar, then the voice-mail, BLF and
// BLF-list server in the subscriptions' dialogs (their NOTIFYs, a refresh,
// a list the server ends), the shared-line seize with its To tag carried
// into the refresh and the release, and the target of the feature-code
// calls placed after registration.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using std::chrono::seconds;

std::string xml(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"server\">\n" + body +
           "</scenario>\n";
}

// A regexp as an XML attribute value.
std::string attr(const std::string &regexp)
{
    std::string out;
    for (char c : regexp)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// A match of the last message received into a variable; check: sipp's
// call fails when the device's request lacks it.
std::string find(const std::string &name, const std::string &regexp, bool check = true)
{
    return "<ereg regexp=\"" + attr(regexp) + "\" search_in=\"msg\" check_it=\"" +
           (check ? "true" : "false") + "\" assign_to=\"" + name + "\"/>\n";
}

std::string must(const std::string &name, const std::string &regexp)
{
    return find(name, regexp);
}

// The answer to the request just received; tag: the To tag it adds.
std::string ok(const std::string &tag, const std::string &extra = "")
{
    return "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]" +
           (tag.empty() ? "" : ";tag=" + tag) + "\n[last_Call-ID:]\n[last_CSeq:]\n" + extra +
           "Contact: <sip:srv@192.0.2.10:5060>\nContent-Length: 0\n\n]]></send>\n";
}

// A NOTIFY in the subscription's dialog from the resource (tag: the
// server's), answered 200.
std::string notify(const std::string &tag, int cseq, const std::string &event, const std::string &state,
                   const std::string &extra, const std::string &type, const std::string &body)
{
    return "<send retrans=\"500\"><![CDATA[\nNOTIFY [$dcontact] SIP/2.0\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=[branch]\n"
           "From: <sip:" +
           tag + "@192.0.2.10>;tag=" + tag +
           "\nTo:[$dfrom]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\nContact: <sip:srv@192.0.2.10:5060>\nMax-Forwards: 70\nEvent: " + event +
           "\nSubscription-State: " + state + "\n" + extra +
           (type.empty() ? "" : "Content-Type: " + type + "\n") + "Content-Length: [len]\n\n" + body +
           "]]></send>\n<recv response=\"200\"/>\n";
}

std::string dialog_info(const std::string &user, const std::string &state)
{
    return "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
           "state=\"full\" entity=\"sip:" +
           user + "@192.0.2.10\"><dialog id=\"d1\"><state>" + state + "</state></dialog></dialog-info>";
}

// A list NOTIFY body: the resource list, then one part per member.
std::string list_body()
{
    std::string b = "--bnd\nContent-Type: application/rlmi+xml\n\n<list uri=\"sip:list1@192.0.2.10\" "
                    "xmlns=\"urn:ietf:params:xml:ns:rlmi\" broadworks=\"1\"><resource><name>a</name>"
                    "</resource><resource><name>b</name></resource></list>\n";
    const char *members[][2] = {{"301", "proceeding"}, {"302", "confirmed"}};
    for (const auto &m : members)
        b += std::string("--bnd\nContent-Type: application/dialog-info+xml\n\n<dialog-info entity=\"sip:") +
             m[0] + "@192.0.2.10\"><dialog><state>" + m[1] + "</state><remote><identity display=\"U" + m[0] +
             "\">tel:" + m[0] + ";ext=" + m[0] + "</identity></remote></dialog></dialog-info>\n";
    return b + "--bnd--\n";
}

// Every request of the device starts a call of this scenario (one per
// Call-ID): the REGISTER is answered; each SUBSCRIBE takes its branch.
std::string subscription_server()
{
    const std::string mwi_yes = "Messages-Waiting: yes\nVoice-Message: 2/8 (0/2)\n";
    const std::string mwi_no = "Messages-Waiting: no\n";
    const std::string dialog_type = "application/dialog-info+xml";
    return xml(
        "<Global variables=\"listseen\"/>\n"
        "<recv request=\"(REGISTER|SUBSCRIBE)\" regexp_match=\"true\"><action>\n" +
        find("sub", "SUBSCRIBE sip:", false) + find("mwi", "Event: message-summary", false) +
        find("list", "To: <sip:list1@", false) + find("b201", "To: <sip:201@192.0.2.10:5060>", false) +
        "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"dfrom\"/>\n"
        "<ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" "
        "assign_to=\"c,dcontact\"/>\n"
        "</action></recv>\n"
        "<nop next=\"sub\" test=\"sub\"/>\n" +
        ok("reg", "Expires: 3600\n") +
        "<nop next=\"done\"/>\n"
        "<label id=\"sub\"/>\n"
        "<nop next=\"mwi\" test=\"mwi\"/>\n<nop next=\"list\" test=\"list\"/>\n"
        "<nop next=\"b201\" test=\"b201\"/>\n"
        // 202: busy.
        + ok("202", "Expires: 3600\n") +
        notify("202", 1, "dialog", "active;expires=3600", "", dialog_type, dialog_info("202", "confirmed")) +
        "<nop next=\"done\"/>\n"
        // 201: ringing, busy, then the device refreshes inside the dialog
        // well before the short period the answer gave ends; idle.
        "<label id=\"b201\"/>\n" +
        ok("201", "Expires: 14\n") +
        notify("201", 1, "dialog", "active;expires=14", "", dialog_type, dialog_info("201", "early")) +
        "<pause milliseconds=\"300\"/>\n" +
        notify("201", 2, "dialog", "active;expires=14", "", dialog_type, dialog_info("201", "confirmed")) +
        "<recv request=\"SUBSCRIBE\" timeout=\"12000\"><action>" + must("rt", "To: [^\\n]*;tag=201") +
        must("re", "Expires: 14") + "</action></recv>\n" + ok("", "Expires: 3600\n") +
        notify("201", 3, "dialog", "active;expires=3600", "", "", "") +
        "<nop next=\"done\"/>\n"
        // The list: two members, then the server ends it once; the device
        // subscribes again.
        "<label id=\"list\"/>\n"
        "<nop next=\"listagain\" test=\"listseen\"/>\n"
        "<nop><action><assignstr assign_to=\"listseen\" value=\"1\"/></action></nop>\n" +
        ok("list1", "Expires: 3600\n") +
        notify("list1", 1, "dialog", "active;expires=3600", "Require: eventlist\n",
               "multipart/related;type=\"application/rlmi+xml\";boundary=bnd", list_body()) +
        "<pause milliseconds=\"300\"/>\n" +
        notify("list1", 2, "dialog", "terminated;reason=timeout", "Require: eventlist\n", "", "") +
        "<nop next=\"done\"/>\n"
        "<label id=\"listagain\"/>\n" +
        ok("bl2", "Expires: 3600\n") +
        "<nop next=\"done\"/>\n"
        // Voice mail: new messages, then none.
        "<label id=\"mwi\"/>\n" +
        ok("vm", "Expires: 3600\n") +
        notify("vm", 1, "message-summary", "active;expires=3600", "", "application/simple-message-summary",
               mwi_yes) +
        "<pause milliseconds=\"500\"/>\n" +
        notify("vm", 2, "message-summary", "active;expires=3600", "", "application/simple-message-summary",
               mwi_no) +
        "<label id=\"done\"/>\n<pause milliseconds=\"200\"/>\n"
        "<Reference variables=\"c,rt,re\"/>\n");
}

// The requests of a method that sipp's trace shows received, in order.
std::vector<std::string> received(const std::string &trace, const std::string &method)
{
    std::vector<std::string> out;
    const std::string mark = "message received [";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        const size_t from = trace.find("\n\n", at);
        if (from == std::string::npos)
            break;
        const size_t end = trace.find("\n-----------", from);
        const std::string msg = trace.substr(from + 2, end == std::string::npos ? end : end - from - 2);
        if (msg.rfind(method + " ", 0) == 0)
            out.push_back(msg);
    }
    return out;
}

std::string header(const std::string &msg, const std::string &name)
{
    std::smatch m;
    return std::regex_search(msg, m, std::regex("\n" + name + ": ([^\r\n]*)")) ? m[1].str() : "";
}

const std::vector<std::string> kRegister = {"P31=1", "P32=60", "P34=secret", "P36=100"};

// sipp in the peer namespace running the scenario as the account's server
// (192.0.2.10:5060), then the device with the keys given; `registers`: it
// waits for the account's registration, else for the SIP socket.
class SipuaSippSubscribe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!usable({"sipp"}, why))
            GTEST_SKIP() << why;
        net_ = std::make_unique<Net>("sps");
        ASSERT_TRUE(net_->ok) << "namespaces";
        root_ = std::make_unique<TempDir>("sps");
    }
    void start(const std::string &scenario, int calls, int limit_s, const std::vector<std::string> &keys,
               bool registers)
    {
        const std::string file = dir() + "/srv.xml";
        std::ofstream(file) << scenario;
        sipp_ = std::make_unique<PeerProcess>(
            *net_,
            std::vector<std::string>{"sipp", "-sf", file, "-i", "192.0.2.10", "-p", "5060", "-m",
                                     std::to_string(calls), "-timeout", std::to_string(limit_s) + "s",
                                     "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                                     dir() + "/srv.log"},
            dir() + "/srv.out", dir());
        std::vector<std::string> k = registers ? kRegister : std::vector<std::string>{"P31=0"};
        k.insert(k.end(), keys.begin(), keys.end());
        dev_ = std::make_unique<Device>(*net_, dir(), k);
        ASSERT_TRUE(dev_->wait_for(registers ? "SIP: account 0 reg success"
                                             : "Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060",
                                   seconds(30)))
            << dev_->output().substr(0, 4000);
    }
    // sipp's exit status once it ends within the limit.
    int sipp_done(int limit_s) { return sipp_->wait_for(seconds(limit_s)); }
    std::string dir() const { return root_->str(); }
    std::string sipp_out() const { return slurp(dir() + "/srv.out") + slurp(dir() + "/srv.log"); }

    std::unique_ptr<Net> net_;
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<PeerProcess> sipp_;
    std::unique_ptr<Device> dev_;
};

TEST_F(SipuaSippSubscribe, VoiceMailBlfAndListServerInTheirDialogs)
{
    // REGISTER, BLF 201 and 202, the list (twice), message waiting; keys 0
    // and 3 BLF list, 1 BLF 201, 2 BLF 202.
    start(subscription_server(), 6, 40,
          {"P99=1", "P134=list1@192.0.2.10", "P41200=4", "P41500=0", "P41201=3", "P41301=201", "P41501=0",
           "P41202=3", "P41302=202", "P41502=0", "P41203=4", "P41503=0"},
          true);
    EXPECT_EQ(sipp_done(35), 0) << sipp_out() << dev_->output();
    // The initial SUBSCRIBEs (a refresh and the list's second one follow).
    const std::vector<std::string> subs = received(slurp(dir() + "/srv.log"), "SUBSCRIBE");
    std::vector<std::string> heads;
    for (const std::string &s : subs) {
        if (header(s, "To").find(";tag=") != std::string::npos)
            continue;
        heads.push_back(s.substr(0, s.find(" SIP/2.0")) + " | " + header(s, "To") + " | " +
                        header(s, "Event") + " | " + header(s, "Accept") + " | " + header(s, "Supported") +
                        " | " + header(s, "Expires"));
    }
    const std::string dialog = " | dialog | application/dialog-info+xml | eventlist, path | 3600";
    EXPECT_EQ(heads,
              (std::vector<std::string>{
                  "SUBSCRIBE sip:201@192.0.2.10:5060 | <sip:201@192.0.2.10:5060>" + dialog,
                  "SUBSCRIBE sip:202@192.0.2.10:5060 | <sip:202@192.0.2.10:5060>" + dialog,
                  "SUBSCRIBE sip:list1@192.0.2.10 | <sip:list1@192.0.2.10>" + dialog,
                  "SUBSCRIBE sip:100@192.0.2.10:5060 | \"\" <sip:100@192.0.2.10:5060> | message-summary | "
                  "application/simple-message-summary | eventlist, path | 3600",
                  "SUBSCRIBE sip:list1@192.0.2.10 | <sip:list1@192.0.2.10>" + dialog,
              }));
    const std::string out = dev_->output();
    for (const char *line : {
             "SIP: aid 0, DSSKey 1, UserId 201, state early",
             "SIP: aid 0, DSSKey 1, UserId 201, state confirmed",
             "SIP: aid 0, BLFKey 1, UserId 201, state IDLE\\(NO Body\\)",
             "SIP: aid 0, DSSKey 2, UserId 202, state confirmed",
             "SIP: aid 0, BLFList Function Key 0, UserId 301, State proceeding",
             "SIP: aid 0, BLFList Function Key 3, UserId 302, State confirmed",
             "SIP: ###### aid 0, Check BLF List Subscribe, it is invalid, need re-sub",
             "SIP: aid 0 has new msg",
             // The message lamp's screen record: on, then off.
             "LCM 340 value=1[\\s\\S]*LCM 340 value=0",
         })
        EXPECT_TRUE(std::regex_search(out, std::regex(line))) << line << "\n" << out.substr(0, 8000);
}

// The BLF SUBSCRIBE for 201 answered 302: the device subscribes at the
// Contact (the same Call-ID, so the same sipp call), and the NOTIFY there
// sets the key.
std::string redirecting_server()
{
    return xml(
        "<recv request=\"(REGISTER|SUBSCRIBE)\" regexp_match=\"true\"><action>\n" +
        find("sub", "SUBSCRIBE sip:", false) +
        "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"dfrom\"/>\n"
        "<ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" "
        "assign_to=\"c,dcontact\"/>\n"
        "</action></recv>\n"
        "<nop next=\"sub\" test=\"sub\"/>\n" +
        ok("reg", "Expires: 3600\n") +
        "<nop next=\"done\"/>\n"
        "<label id=\"sub\"/>\n"
        "<send><![CDATA[\nSIP/2.0 302 Moved Temporarily\n[last_Via:]\n[last_From:]\n[last_To:];tag=mv\n"
        "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:blf201@192.0.2.10:5060>\nContent-Length: 0\n\n"
        "]]></send>\n"
        "<recv request=\"SUBSCRIBE\" timeout=\"5000\"><action>" +
        must("ru", "SUBSCRIBE sip:blf201@192\\.0\\.2\\.10:5060 ") + "</action></recv>\n" +
        ok("201", "Expires: 3600\n") +
        notify("201", 1, "dialog", "active;expires=3600", "", "application/dialog-info+xml",
               dialog_info("201", "confirmed")) +
        "<label id=\"done\"/>\n<pause milliseconds=\"200\"/>\n"
        "<Reference variables=\"c,ru\"/>\n");
}

TEST_F(SipuaSippSubscribe, RedirectedBlfSubscribeFollowsTheContact)
{
    start(redirecting_server(), 2, 30, {"P41201=3", "P41301=201", "P41501=0"}, true);
    EXPECT_EQ(sipp_done(20), 0) << sipp_out() << dev_->output();
    EXPECT_TRUE(dev_->wait_for("SIP: aid 0, DSSKey 1, UserId 201, state confirmed", seconds(3)))
        << dev_->output().substr(0, 8000);
}

// The seize (with the server's NOTIFY after its 2xx), its refresh (a new
// Call-ID with the To tag of the seize's answer, which the refresh's
// answer keeps) and the release (the refresh's Call-ID and the tag its
// answer gave, Expires 0), as call control asks.
std::string seize_server()
{
    return xml("<recv request=\"SUBSCRIBE\"><action>\n" + must("ev", "Event: line-seize") +
               must("ci", "Call-Info: <sip:192.0.2.10>;appearance-index=1") + must("ex", "Expires: 15") +
               find("again", "To: [^\\n]*;tag=seize1", false) +
               "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"dfrom\"/>\n"
               "<ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" "
               "assign_to=\"c,dcontact\"/>\n"
               "</action></recv>\n"
               "<nop next=\"refresh\" test=\"again\"/>\n" +
               ok("seize1", "Expires: 15\n") +
               // The seize's NOTIFY after its 2xx, answered in its dialog.
               notify("seize1", 1, "line-seize", "active;expires=15", "", "", "") +
               "<nop next=\"done\"/>\n"
               "<label id=\"refresh\"/>\n" +
               ok("", "Expires: 15\n") + "<recv request=\"SUBSCRIBE\" timeout=\"10000\"><action>" +
               must("rel", "Expires: 0") + must("rt", "To: [^\\n]*;tag=seize1") + "</action></recv>\n" +
               ok("", "Expires: 0\n") +
               "<label id=\"done\"/>\n<pause milliseconds=\"200\"/>\n"
               "<Reference variables=\"ev,ci,ex,again,rel,rt,c\"/>\n");
}

TEST_F(SipuaSippSubscribe, LineSeizeCarriesTheServersToTag)
{
    start(seize_server(), 2, 30, {}, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        const size_t mark = dev_->output().size();
        dev_->command("send 551 aid=0 SubType=" + std::to_string(type));
        EXPECT_TRUE(dev_->wait_for("SIP: aid 0 SipSendSLSubscriber ok", seconds(3), mark));
        EXPECT_TRUE(dev_->wait_for("SIP: Event SIP_SUBSCRIPTION_ANSWERED", seconds(3), mark))
            << dev_->output().substr(mark) << sipp_out();
    }
    EXPECT_EQ(sipp_done(10), 0) << sipp_out() << dev_->output();
}

// Registered: the feature-code call to "*72" with the target, answered,
// acknowledged and ended by the device; then the do-not-disturb code's,
// whose BYE follows 2 s after its ACK, an OPTIONS in between answered.
std::string feature_target()
{
    const std::string sdp = "v=0\no=- 1 1 IN IP4 192.0.2.10\ns=-\nc=IN IP4 192.0.2.10\nt=0 0\n"
                            "m=audio 6000 RTP/AVP 0\na=sendrecv\n";
    // The answer names the call in its Contact, where the ACK and BYE go.
    auto answer200 = [&](const std::string &contact) {
        return "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=fc"
               "[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:" +
               contact + "@192.0.2.10:5060>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" + sdp +
               "]]></send>\n";
    };
    return xml(
        "<recv request=\"(REGISTER|INVITE)\" regexp_match=\"true\"><action>\n" +
        find("fwd", "INVITE sip:\\*72100@192.0.2.10:5060 ", false) +
        find("dnd", "INVITE sip:\\*78@192.0.2.10:5060 ", false) +
        "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"dfrom\"/>\n"
        "</action></recv>\n"
        "<nop next=\"fwd\" test=\"fwd\"/>\n<nop next=\"dnd\" test=\"dnd\"/>\n" +
        ok("reg", "Expires: 3600\n") +
        "<nop next=\"done\"/>\n"
        "<label id=\"fwd\"/>\n" +
        answer200("fwd") + "<recv request=\"ACK\"/>\n<recv request=\"BYE\" timeout=\"5000\"/>\n" + ok("") +
        "<nop next=\"done\"/>\n"
        "<label id=\"dnd\"/>\n" +
        answer200("dnd") +
        "<recv request=\"ACK\"/>\n"
        // Outside the call (no To tag), on the same Call-ID so that
        // its answer comes back to this call.
        "<send><![CDATA[\nOPTIONS sip:100@192.0.2.20:5060 SIP/2.0\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=[branch]\nFrom: <sip:srv@192.0.2.10>;tag=o[call_number]\n"
        "To:[$dfrom]\nCall-ID: [call_id]\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n"
        "]]></send>\n"
        "<recv response=\"200\" timeout=\"1500\"/>\n"
        "<recv request=\"BYE\" timeout=\"5000\"/>\n" +
        ok("") +
        "<label id=\"done\"/>\n<pause milliseconds=\"200\"/>\n"
        "<Reference variables=\"fwd,dnd,dfrom\"/>\n");
}

TEST_F(SipuaSippSubscribe, FeatureCodeCallsAfterRegistration)
{
    start(feature_target(), 3, 30, {"P53100=1", "P53101=100", "P53102=*72", "P1305=1", "P53200=*78"}, true);
    EXPECT_EQ(sipp_done(25), 0) << sipp_out() << dev_->output();
    const std::string out = dev_->output();
    EXPECT_NE(out.find("SIP: aid 0 Send FeatureCode *72100"), std::string::npos) << out;
    EXPECT_NE(out.find("DND Feature Code: For Asterisk, when DND enable or disable, need 2 seconds delay"),
              std::string::npos);
    // Neither call reaches call control.
    EXPECT_FALSE(std::regex_search(out, std::regex("\nCC 77[12] "))) << out;
    // The BYE of the do-not-disturb call 2 s after its ACK (sipp's trace:
    // "----- date hh:mm:ss.micro", the direction, a blank line, the message).
    const std::string trace = slurp(dir() + "/srv.log");
    const std::regex stamp("-{10,} \\S+ (\\d+):(\\d+):([0-9.]+)\\n[^\\n]*\\n\\n(ACK|BYE) sip:dnd@");
    double ack = 0, bye = 0;
    for (std::sregex_iterator i(trace.begin(), trace.end(), stamp), e; i != e; ++i) {
        const double t =
            std::stod((*i)[1].str()) * 3600 + std::stod((*i)[2].str()) * 60 + std::stod((*i)[3].str());
        ((*i)[4] == "ACK" ? ack : bye) = t;
    }
    ASSERT_GT(ack, 0) << trace;
    ASSERT_GT(bye, 0) << trace;
    EXPECT_GE(bye - ack, 1.9);
    EXPECT_LE(bye - ack, 3.0);
}

} // namespace
