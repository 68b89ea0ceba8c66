// Instant messages of tools/sipua on the phone profile: with baresip ("200"
// on 192.0.2.10:5060) each way, and through kamailio, which challenges the
// device's MESSAGE and routes it to another registered user (sipp) and
// that user's MESSAGE to the device.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "baresip_peer.h"
#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using std::chrono::seconds;

TEST(SipuaMessage, BaresipTakesTheDevicesMessageAndAnswersWithOne)
{
    std::string why;
    if (!usable({"baresip"}, why))
        GTEST_SKIP() << why;
    Net net("smb");
    ASSERT_TRUE(net.ok);
    TempDir root("smb");
    baresip_peer::Options o;
    o.netns = net.peer;
    o.addr = "192.0.2.10";
    o.sip_port = 5060;
    // The message command further down names no recipient; the device is the only contact given to
    // baresip.
    o.contacts = "\"device\" <sip:100@192.0.2.20:5060>";
    baresip_peer::Baresip bs(root.str(), o);
    ASSERT_TRUE(bs.ready()) << bs.log();
    Device dev(net, root.str(), {"P31=0"});
    // No registrar runs in this test, so the sign that the device can send and receive is its UDP
    // socket on port 5060, not a successful registration.
    ASSERT_TRUE(dev.wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", seconds(30)));

    dev.command("send 550 aid=0 PhoneNumber=200 msg=hi");
    EXPECT_TRUE(dev.wait_for("SIP: -----ReqSendIMEvent aid = 0, num = 200,msg = hi----", seconds(3)));
    // baresip's SIP trace: the request it took and its 200.
    ASSERT_TRUE(bs.wait_log("MESSAGE sip:200@192.0.2.10:5060 SIP/2.0[\\s\\S]*SIP/2.0 200 OK", seconds(5)))
        << bs.log() << dev.output();
    const std::string l = bs.log();
    // Cuts the log at the request, so the header checks cannot match earlier traffic. The
    // assertion above guarantees that the text is found; substr would throw otherwise.
    const std::string req = l.substr(l.find("MESSAGE sip:200@192.0.2.10:5060 SIP/2.0"));
    EXPECT_TRUE(std::regex_search(req, std::regex("\nTo: <sip:200@192.0.2.10:5060>\r?\n"))) << req;
    EXPECT_TRUE(std::regex_search(req, std::regex("\nContent-Type: text/plain\r?\n"))) << req;
    // The blank line before "hi" shows that the text opens the body and is not part of a header.
    EXPECT_TRUE(std::regex_search(req, std::regex("\r?\n\r?\nhi"))) << req;

    // Keeps the wait below to output written after baresip was told to send.
    const size_t mark = dev.output().size();
    ASSERT_TRUE(bs.command("message", "hello")) << bs.log();
    EXPECT_TRUE(dev.wait_for("SIP: aid 0 Receive MESSAGE: hello", seconds(5), mark))
        << dev.output().substr(mark);
    EXPECT_TRUE(bs.wait_log("MESSAGE sip:100@192.0.2.20:5060[\\s\\S]*SIP/2.0 200 OK", seconds(3)))
        << bs.log();
}

// kamailio: registrar (the device with digest, sipp's user without), a
// proxy that challenges MESSAGEs from the device and routes every MESSAGE
// to the registered contact of its Request-URI user.
std::string kamailio_config(const std::string &run)
{
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
           "listen=udp:192.0.2.10:5060\nalias=192.0.2.10:5060\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
           "loadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"ctl\", \"binrpc\", \"unix:" +
           run +
           "/ctl\")\n"
           "request_route {\n"
           "  if (method == \"REGISTER\") {\n"
           "    if ($si == \"192.0.2.20\" && !pv_www_authenticate(\"$td\", \"secret\", \"0\")) {\n"
           "      www_challenge(\"$td\", \"1\");\n"
           "      exit;\n"
           "    }\n"
           "    if (!save(\"location\")) sl_reply_error();\n"
           "    xlog(\"L_ERR\", \"REGISTERED $tu\\n\");\n"
           "    exit;\n"
           "  }\n"
           "  if (method == \"MESSAGE\") {\n"
           "    xlog(\"L_ERR\", \"MSG "
           "from=$fu|ruri=$ru|cseq=$cs|auth=$hdr(Proxy-Authorization)|body=$rb\\n\");\n"
           "    if ($si == \"192.0.2.20\") {\n"
           "      if (!pv_proxy_authenticate(\"$fd\", \"secret\", \"0\")) {\n"
           "        proxy_challenge(\"$fd\", \"1\");\n"
           "        exit;\n"
           "      }\n"
           "      consume_credentials();\n"
           "    }\n"
           "    if (!lookup(\"location\")) {\n"
           "      sl_send_reply(\"404\", \"Not here\");\n"
           "      exit;\n"
           "    }\n"
           "    t_relay();\n"
           "    exit;\n"
           "  }\n"
           "  sl_send_reply(\"404\", \"Not here\");\n"
           "}\n";
}

// sipp as user 200 on 192.0.2.11: its registration (contact port 5070),
// its inbox on that port taking one MESSAGE ("hi"), and its MESSAGE
// ("hello") to 100 through kamailio.
std::string user_request(const std::string &method, const std::string &extra, const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"user 200\">\n"
           "<send retrans=\"500\"><![CDATA[\n" +
           method + " sip:" + (method == "REGISTER" ? "" : "100@") +
           "192.0.2.10:5060 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.11:[local_port];branch=[branch]\n"
           "From: <sip:200@192.0.2.10>;tag=u[call_number]\nTo: <sip:" +
           (method == "REGISTER" ? "200" : "100") + "@192.0.2.10>\nCall-ID: [call_id]\nCSeq: 1 " + method +
           "\nMax-Forwards: 70\n" + extra + "Content-Length: [len]\n\n" + body +
           "]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
}

std::string inbox()
{
    // The raw string hands the backslashes to sipp untouched, where the expression requires "hi"
    // right after the blank line, at the start of the body. With check_it a different text fails
    // the call, so the exit status also vouches for the content.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="inbox">
<recv request="MESSAGE"><action><ereg regexp="\r\n\r\nhi" search_in="msg" check_it="true" assign_to="hi"/></action></recv>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=i[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<Reference variables="hi"/>
</scenario>
)";
}

TEST(SipuaMessage, KamailioChallengesAndRoutesBetweenUsers)
{
    std::string why;
    if (!usable({"kamailio", "sipp"}, why))
        GTEST_SKIP() << why;
    // The second address is for user 200; kamailio tells the two users apart by source address.
    Net net("smk", {"192.0.2.11"});
    ASSERT_TRUE(net.ok);
    TempDir root("smk");
    const std::string run = root.str() + "/kam";
    std::filesystem::create_directories(run);
    std::ofstream(run + "/kamailio.cfg") << kamailio_config(run);
    PeerProcess kam(net,
                    {"kamailio", "-f", run + "/kamailio.cfg", "-DD", "-E", "-Y", run, "-P", run + "/pid"},
                    root.str() + "/kam.log", run);
    Device dev(net, root.str(), {"P31=1", "P32=60", "P34=secret", "P36=100"});
    // The device's contact must be stored before user 200 can reach it, as kamailio routes by the
    // location table.
    ASSERT_TRUE(dev.wait_for("SIP: account 0 reg success", seconds(30)))
        << dev.output().substr(0, 4000) << slurp(root.str() + "/kam.log");
    // One sipp run of user 200 on a port; the exit status.
    auto sipp = [&](const std::string &name, const std::string &scenario, int port, bool client) {
        // The scenario file is complete and closed at the end of this statement, before sipp is
        // started with it.
        std::ofstream(root.str() + "/" + name + ".xml") << scenario;
        std::vector<std::string> args = {"sipp",
                                         "-sf",
                                         root.str() + "/" + name + ".xml",
                                         "-i",
                                         "192.0.2.11",
                                         "-p",
                                         std::to_string(port),
                                         "-m",
                                         "1",
                                         "-timeout",
                                         "15s",
                                         "-timeout_error",
                                         "-nostdin",
                                         "-trace_msg",
                                         "-message_file",
                                         root.str() + "/" + name + ".log"};
        // With a remote address sipp opens the call itself; without one it waits for a request, as
        // the inbox does.
        if (client)
            args.push_back("192.0.2.10:5060");
        // The caller owns the process. The one-shot runs live until the end of their statement,
        // while the inbox is kept in a variable because it must be listening when the device
        // sends.
        return std::make_unique<PeerProcess>(net, args, root.str() + "/" + name + ".out", root.str());
    };
    // Collects sipp's output, its message trace and kamailio's log, since a failed run may have
    // its cause on either side.
    auto why_not = [&](const std::string &name) {
        return slurp(root.str() + "/" + name + ".out") + slurp(root.str() + "/" + name + ".log") +
               slurp(root.str() + "/kam.log");
    };
    // Sent from port 5071 but with 5070 in Contact, so kamailio delivers to the inbox while 5071
    // is free again for the later MESSAGE. The 600 s of Expires outlast the test.
    ASSERT_EQ(sipp("reg", user_request("REGISTER", "Contact: <sip:200@192.0.2.11:5070>\nExpires: 600\n", ""),
                   5071, true)
                  ->wait_for(seconds(10)),
              0)
        << why_not("reg");
    auto in = sipp("inbox", inbox(), 5070, false);
    // Gives sipp time to bind port 5070 before the device's message can arrive there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dev.command("send 550 aid=0 PhoneNumber=200 msg=hi");
    EXPECT_EQ(in->wait_for(seconds(10)), 0) << why_not("inbox") << dev.output();
    const size_t mark = dev.output().size();
    // kamailio only relays this MESSAGE, so the 200 that lets sipp succeed comes from the device.
    EXPECT_EQ(sipp("out", user_request("MESSAGE", "Content-Type: text/plain\n", "hello"), 5071, true)
                  ->wait_for(seconds(10)),
              0)
        << why_not("out");
    EXPECT_TRUE(dev.wait_for("SIP: aid 0 Receive MESSAGE: hello", seconds(3), mark))
        << dev.output().substr(mark);
    // The device's MESSAGE was challenged, then sent once more with the
    // credentials and the next CSeq; the user's came in without.
    std::vector<std::smatch> msgs;
    const std::string log = slurp(root.str() + "/kam.log");
    // Groups 1 to 5 are From, request URI, CSeq, credentials and body, in the order in which the
    // config logs them.
    const std::regex line("MSG from=([^|]*)\\|ruri=([^|]*)\\|cseq=([^|]*)\\|auth=([^|]*)\\|body=([^\\n]*)");
    // The stored matches point into `log` and do not copy its text, so that string must stay
    // unchanged and alive while `msgs` is read.
    for (std::sregex_iterator i(log.begin(), log.end(), line), e; i != e; ++i)
        msgs.push_back(*i);
    // Two from the device, the plain one and its repeat with credentials, and one from user 200.
    ASSERT_EQ(msgs.size(), 3u) << log;
    EXPECT_EQ(msgs[0][2].str(), "sip:200@192.0.2.10:5060");
    EXPECT_EQ(msgs[0][4].str(), "<null>");
    EXPECT_EQ(msgs[0][5].str(), "hi");
    EXPECT_EQ(msgs[1][2].str(), "sip:200@192.0.2.10:5060");
    // The realm is the domain of the From header, which the config passes to the challenge, and
    // the digest uri must equal the request URI checked above.
    EXPECT_TRUE(std::regex_match(msgs[1][4].str(),
                                 std::regex("Digest username=\"100\", realm=\"192\\.0\\.2\\.10\", "
                                            "nonce=\"[^\"]+\", uri=\"sip:200@192\\.0\\.2\\.10:5060\", "
                                            "response=\"[0-9a-f]{32}\".*")))
        << msgs[1][4].str();
    EXPECT_EQ(std::stoi(msgs[1][3].str()), std::stoi(msgs[0][3].str()) + 1);
    EXPECT_EQ(msgs[2][1].str(), "sip:200@192.0.2.10");
    EXPECT_EQ(msgs[2][4].str(), "<null>");
}

} // namespace
