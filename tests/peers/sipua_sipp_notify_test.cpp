// tools/sipua on the phone profile receives NOTIFYs outside any dialog from
// sipp in the peer namespace: the account's server (192.0.2.10) may ask for
// provisioning, a restart or a forward setting, another address
// (192.0.2.30) is refused 403 and changes nothing; message waiting is taken
// from either.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;

std::string scenario(const std::string &from, const std::string &event, const std::string &type,
                     const std::string &body, int status)
{
    // The CDATA section lets an XML body such as the forwarding event pass unescaped, and sipp
    // fills in [len] from the body. Each row runs its own sipp whose call number starts again at
    // 1, so [pid] is what tells the branches of two rows apart. With an empty type the
    // Content-Type line is dropped whole.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="notify">
<send><![CDATA[
NOTIFY sip:100@192.0.2.20:5060 SIP/2.0
Via: SIP/2.0/UDP )" +
           from + R"(:5070;branch=z9hG4bK-[call_number]-[pid]
From: <sip:srv@)" +
           from + R"(>;tag=n[call_number]
To: <sip:100@192.0.2.20>
Call-ID: [call_id]
CSeq: 1 NOTIFY
Max-Forwards: 70
Event: )" + event +
           "\n" + (type.empty() ? "" : "Content-Type: " + type + "\n") + "Content-Length: [len]\n\n" + body +
           R"(]]></send>
<recv response=")" +
           std::to_string(status) + R"("/>
</scenario>
)";
}

TEST(SipuaSippNotify, ServerEventsOnlyFromTheServer)
{
    std::string why;
    if (!usable({"sipp"}, why))
        GTEST_SKIP() << why;
    // The extra address is the one the stranger rows and the mwi row send from.
    Net net("spn", {"192.0.2.30"});
    ASSERT_TRUE(net.ok) << "namespaces";
    TempDir root("spn");
    Device dev(net, root.str());
    ASSERT_TRUE(dev.started());
    ASSERT_TRUE(dev.wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", std::chrono::seconds(30)))
        << dev.output().substr(0, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string mwi = "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\n";
    const std::string fwd = "<?xml version=\"1.0\"?><ForwardingEvent><forwardingType>forwardImmediate"
                            "</forwardingType><forwardStatus>true</forwardStatus><forwardTo>300</forwardTo>"
                            "</ForwardingEvent>";
    const char *afe = "application/x-as-feature-event+xml";
    struct Row {
        const char *name, *from, *event, *type;
        std::string body;
        int status;
        // An accepted row hands this text to wait_for, which takes a pattern, while a refused row
        // looks for it literally. Refused rows use a shorter text to catch more: "LCM 339" would
        // match with any value, and "Need reboot" with any type.
        const char *log; // in the device's output: expected, or (refused) never
    } rows[] = {
        {"stranger", "192.0.2.30", "check-sync;reboot=false", "", "", 403, "Provisioning Right Now"},
        {"server", "192.0.2.10", "check-sync;reboot=false", "", "", 200,
         "SIP: Need Auto Provisioning Right Now!!!"},
        {"mwi", "192.0.2.30", "message-summary", "application/simple-message-summary", mwi, 200,
         "SIP: aid 0 has new msg"},
        // Forward-all set on, as the screen is told.
        {"stranger-forward", "192.0.2.30", "as-feature-event", afe, fwd, 403, "LCM 339"},
        {"server-forward", "192.0.2.10", "as-feature-event", afe, fwd, 200, "LCM 339 value=1"},
        // Last: the restart it asks for.
        {"stranger-reboot", "192.0.2.30", "check-sync", "", "", 403, "Need reboot"},
        {"server-reboot", "192.0.2.10", "check-sync", "", "", 200,
         "############## Need reboot type 2 ###########"},
    };
    // The rows run in order against the same device, so what one row changes stays for the next.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string xml = root.str() + "/" + r.name + ".xml";
        std::ofstream(xml) << scenario(r.from, r.event, r.type, r.body, r.status);
        // Taken before sipp starts, so that the row is judged only by output that follows.
        const size_t mark = dev.output().size();
        PeerProcess sipp(net,
                         {"sipp", "-sf", xml, "-i", r.from, "-p", "5070", "-m", "1", "-timeout", "10s",
                          "-timeout_error", "-nostdin", "192.0.2.20:5060"},
                         root.str() + "/" + r.name + ".out", root.str());
        // Exit status 0 means that the one call got the status the scenario expects; another
        // answer, or none within 10 s, makes sipp fail. The 15 s here leave room for that timeout
        // to end it first.
        EXPECT_EQ(sipp.wait_for(std::chrono::seconds(15)), 0) << slurp(root.str() + "/" + r.name + ".out");
        if (r.status == 200) {
            EXPECT_TRUE(dev.wait_for(r.log, std::chrono::seconds(3), mark))
                << dev.output().substr(mark, 4000);
        } else {
            // There is no line to wait for when nothing should happen, so the device gets a fixed
            // time to write one before the output is searched from the mark.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(dev.output().find(r.log, mark), std::string::npos) << dev.output().substr(mark, 4000);
        }
    }
}

} // namespace
