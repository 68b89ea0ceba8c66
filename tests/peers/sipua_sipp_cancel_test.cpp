// tools/sipua on the phone profile called by sipp from the peer namespace:
// the INVITE's 100 without To tag, its CANCEL answered 200 and the INVITE
// 487, what call control receives ("CC 776" and its CancelFlag), and the
// 481 to a CANCEL that matches nothing or whose INVITE was answered.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;

// Responses are taken in either order: the CANCEL's 200 and the INVITE's
// 487 leave on two transactions.
std::string scenario(const std::string &name, const std::string &reason)
{
    // INVITE and CANCEL share this head, since the same Via branch, From tag and Call-ID let the
    // CANCEL match the INVITE's transaction. For row "plain" and sipp's first call the branch is
    // z9hG4bK-plain-1.
    const std::string head = "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-" + name +
                             "-[call_number]\n"
                             "From: <sip:200@192.0.2.10>;tag=f[call_number]\n"
                             "To: <sip:100@192.0.2.20>\n"
                             "Call-ID: [call_id]\n";
    // A 487 that comes first jumps to first487, where only the 200 is still due; otherwise the 200
    // and then the 487 are taken before the jump to ack. The late CANCEL repeats the INVITE's
    // branch but names port 5071 in its Via, and rport brings the answer back to 5070, the port it
    // really left from. The ACK reuses the INVITE's branch and CSeq number, as an ACK to a non-2xx
    // answer must.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancel">
<send><![CDATA[
INVITE sip:100@192.0.2.20:5060 SIP/2.0
)" + head + R"(CSeq: 1 INVITE
Contact: <sip:200@192.0.2.10:5070>
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="100"/>
<pause milliseconds="300"/>
<send><![CDATA[
CANCEL sip:100@192.0.2.20:5060 SIP/2.0
)" + head + "CSeq: 1 CANCEL\nMax-Forwards: 70\n" +
           reason + R"(Content-Length: 0

]]></send>
<recv response="487" optional="true" next="first487"/>
<recv response="200"/>
<recv response="487"/>
<nop next="ack"/>
<label id="first487"/>
<recv response="200"/>
<label id="ack"/>
<!-- the INVITE is answered finally (487) and not yet acknowledged -->
<send><![CDATA[
CANCEL sip:100@192.0.2.20:5060 SIP/2.0
Via: SIP/2.0/UDP 192.0.2.10:5071;branch=z9hG4bK-)" +
           name + R"(-[call_number];rport
From: <sip:200@192.0.2.10>;tag=f[call_number]
To: <sip:100@192.0.2.20>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="481"/>
<send><![CDATA[
ACK sip:100@192.0.2.20:5060 SIP/2.0
Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-)" +
           name + R"(-[call_number]
From: <sip:200@192.0.2.10>;tag=f[call_number]
To: <sip:100@192.0.2.20>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<send><![CDATA[
CANCEL sip:100@192.0.2.20:5060 SIP/2.0
Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-none-)" +
           name + R"(-[call_number]
From: <sip:200@192.0.2.10>;tag=f[call_number]
To: <sip:100@192.0.2.20>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="481"/>
<pause milliseconds="300"/>
</scenario>
)";
}

// The messages sipp received, each "SIP/2.0 ..." block up to its blank line.
std::vector<std::string> received(const std::string &log)
{
    std::vector<std::string> out;
    // The lazy group stops at the first blank line, with LF or CRLF endings, so the last header
    // comes without its line end. Requiring "received" before "SIP/2.0" passes over what sipp
    // sent.
    const std::regex block("received \\[[0-9]+\\] bytes[^\\n]*\\n+(SIP/2\\.0 [\\s\\S]*?)\\r?\\n\\r?\\n");
    for (std::sregex_iterator i(log.begin(), log.end(), block), e; i != e; ++i)
        out.push_back((*i)[1].str());
    return out;
}

TEST(SipuaSippCancel, InviteCancelledAndLateCancels)
{
    std::string why;
    if (!usable({"sipp"}, why))
        GTEST_SKIP() << why;
    // Destruction runs in reverse order of declaration, so the device goes before the directory
    // and the namespaces it was given.
    Net net("spc");
    ASSERT_TRUE(net.ok) << "namespaces";
    TempDir root("spc");
    Device dev(net, root.str());
    ASSERT_TRUE(dev.started());
    // The account's socket exists from the first register start (12 s).
    ASSERT_TRUE(dev.wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", std::chrono::seconds(30)))
        << dev.output().substr(0, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // A reason carries its own newline because scenario() puts it straight before Content-Length;
    // the empty one then adds no blank line, which would end the headers early.
    struct Row {
        const char *name, *reason;
        int flag;
    } rows[] = {{"plain", "", 0},
                {"elsewhere", "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\n", 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string xml = root.str() + "/" + r.name + ".xml", log = root.str() + "/" + r.name + ".log";
        // The temporary stream is closed at the end of this statement, so the scenario is on disk
        // before sipp starts.
        std::ofstream(xml) << scenario(r.name, r.reason);
        // Both rows share one device and its growing output; searching from this length keeps the
        // first row's lines from satisfying the second.
        const size_t mark = dev.output().size();
        PeerProcess sipp(net,
                         {"sipp", "-sf", xml, "-i", "192.0.2.10", "-p", "5070", "-m", "1", "-timeout", "15s",
                          "-timeout_error", "-nostdin", "-trace_msg", "-message_file", log,
                          "192.0.2.20:5060"},
                         root.str() + "/" + r.name + ".out", root.str());
        // Longer than sipp's own 15 s timeout, so a stuck call normally ends with sipp's error
        // status and its trace.
        const int rc = sipp.wait_for(std::chrono::seconds(20));
        const std::string msgs = slurp(log);
        EXPECT_EQ(rc, 0) << slurp(root.str() + "/" + r.name + ".out") << msgs.substr(0, 4000);
        const std::vector<std::string> got = received(msgs);
        ASSERT_FALSE(got.empty()) << msgs.substr(0, 4000) << dev.output().substr(mark, 6000);
        EXPECT_EQ(got[0].substr(0, 18), "SIP/2.0 100 Trying");
        EXPECT_TRUE(std::regex_search(got[0], std::regex("\\nTo: <sip:100@192\\.0\\.2\\.20>\\r?\\n")))
            << "a 100 without dialog has no To tag:\n"
            << got[0];
        // A 487 to the late CANCEL would differ in its Via and CSeq and so make a second entry; no
        // 487 at all fails the check too.
        std::set<std::string> distinct487; // retransmissions are the same text
        for (const std::string &m : got)
            if (m.rfind("SIP/2.0 487", 0) == 0)
                distinct487.insert(m);
        EXPECT_EQ(distinct487.size(), 1u) << "no 487 for the late CANCEL";
        EXPECT_TRUE(dev.wait_for("CC 776 [^\\n]*CancelFlag=" + std::to_string(r.flag),
                                 std::chrono::seconds(3), mark));
        const std::string out = dev.output().substr(mark);
        const size_t cancelled = out.find("SIP: SIP_CALL_CANCELLED");
        ASSERT_NE(cancelled, std::string::npos) << out.substr(0, 4000);
        // Each search starts where the previous one matched, so the order is checked as well:
        // cancelled, then type 25, then type 9. If type 25 is missing, the search from npos fails
        // as well.
        const size_t t25 = out.find("ActionURL: type - 25,", cancelled);
        EXPECT_NE(t25, std::string::npos) << out.substr(0, 4000);
        EXPECT_NE(out.find("ActionURL: type - 9,", t25), std::string::npos);
    }
}

} // namespace
