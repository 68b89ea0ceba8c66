// The four-line phone's call control with the real SIP process and media
// server ("callscript -", phone4) against kamailio (registrar and proxy),
// baresip and sipp on loopback: two calls on two lines held and resumed by
// the line keys, an attended transfer by a speed-dial key (one REFER with
// Replaces naming the other dialog), a BLF pickup once sipp's NOTIFY says
// the key's party rings, the shared-line SUBSCRIBE of a server of type 1, a
// call answered at once for its Call-Info "answer-after=0", and a
// conference of three baresip peers with audio both ways on every line.
#include <gtest/gtest.h>

#include <memory>

#include "baresip_peer.h"
#include "callscript_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace callscript_peer;
using baresip_peer::Baresip;

bool usable(std::string &why)
{
    for (const char *p : {"kamailio", "baresip", "sipp"})
        if (!have(p)) {
            why = std::string("needs ") + p;
            return false;
        }
    return true;
}

// A loopback port free for UDP and TCP, with the next one free for TCP
// (baresip listens on all three: SIP over UDP, TCP and TLS).
uint16_t FreeSipPort()
{
    auto tcp_free = [](uint16_t port) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (s >= 0)
            close(s);
        return ok;
    };
    for (int i = 0; i < 20; ++i) {
        const uint16_t p = FreeLoopbackPort(SOCK_DGRAM);
        if (p != 0 && p < 65535 && tcp_free(p) && tcp_free(static_cast<uint16_t>(p + 1)))
            return p;
    }
    return 0;
}

// A baresip peer that answers by itself, in a folder of its own.
std::unique_ptr<Baresip> Peer(const TempDir &dir, const std::string &user)
{
    const std::string d = dir.str() + "/" + user;
    std::filesystem::create_directories(d);
    baresip_peer::Options o;
    o.user = user;
    o.auto_answer = true;
    o.sip_port = FreeSipPort();
    return std::make_unique<Baresip>(d, o);
}

// kamailio routing the peers' users, and the phone registered with it.
struct Rig {
    TempDir dir{"cml"};
    std::vector<std::unique_ptr<Baresip>> peers;
    std::unique_ptr<Proxy> proxy;
    std::unique_ptr<Device> phone;

    // users: baresip peers "200", "201", ...; extra: more script lines
    // before start.
    bool Start(int users, const std::string &extra = "", const std::map<std::string, uint16_t> &more = {})
    {
        std::map<std::string, uint16_t> routes = more;
        for (int i = 0; i < users; ++i) {
            peers.push_back(Peer(dir, std::to_string(200 + i)));
            if (!peers.back()->ready())
                return false;
            routes[std::to_string(200 + i)] = peers.back()->sip_port();
        }
        const uint16_t kam = FreeLoopbackPort(), sip = FreeLoopbackPort(), rtp = FreeRtpBase();
        if (!kam || !sip || !rtp)
            return false;
        proxy = std::make_unique<Proxy>(dir.str(), kam, routes);
        phone = std::make_unique<Device>(dir.str(), "profile phone4\nreal sip,media\n" +
                                                        loopback_keys(sip, rtp, kam) + extra + "start\n");
        // The first registration goes out 12 s after power-on.
        return phone->started() && phone->wait_for("FROM SIPPro 797", seconds(25));
    }
    // Dials number on the current line; true once that call is answered
    // (its own 772: the answer to a hold re-INVITE is one too).
    bool Dial(const std::string &number, bool off_hook)
    {
        const size_t at = phone->mark();
        if ((off_hook && !phone->step("send 256 aid=-1", seconds(5))) ||
            !phone->step("send 295 Number=\"" + number + "\" len=" + std::to_string(number.size()),
                         seconds(5)) ||
            !phone->wait_for("FROM SIPPro 513 [^\\n]*cid=[0-9]+", seconds(5), at))
            return false;
        std::smatch m;
        const std::string t = phone->transcript().substr(at);
        if (!std::regex_search(t, m, std::regex("FROM SIPPro 513 [^\\n]*cid=([0-9]+)")))
            return false;
        return phone->wait_for("FROM SIPPro 772 [^\\n]*cid=" + m[1].str() + " ", seconds(10), at);
    }
    std::string Dump() const
    {
        std::string out = phone ? phone->transcript() : "(no phone)";
        out += "\n--- kamailio\n" + (proxy ? proxy->log() : "(none)");
        for (const auto &p : peers)
            out += "\n--- baresip\n" + p->log();
        return out;
    }
};

TEST(CallscriptMultiline, TwoLinesHeldAndResumedByTheLineKeys)
{
    std::string why;
    if (!usable(why))
        GTEST_SKIP() << why;
    Rig rig;
    ASSERT_TRUE(rig.Start(2)) << rig.Dump();
    Baresip &a = *rig.peers[0], &b = *rig.peers[1];
    ASSERT_TRUE(rig.Dial("200", true)) << rig.Dump();
    ASSERT_FALSE(a.wait_event("CALL_ESTABLISHED").empty());

    // Line 1's key: line 0 is held (a re-INVITE that stops a's sending).
    size_t at = rig.phone->mark(), la = a.log().size();
    ASSERT_TRUE(rig.phone->step("send 267 Line=1", seconds(5)));
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 527 [^\\n]*Line=0 [^\\n]*HoldType=11", seconds(5), at));
    EXPECT_TRUE(a.wait_log("INVITE sip:200[^\\n]*SIP/2.0[\\s\\S]*a=(sendonly|inactive)", seconds(5), la))
        << a.log();
    ASSERT_TRUE(rig.Dial("201", false)) << rig.Dump();
    ASSERT_FALSE(b.wait_event("CALL_ESTABLISHED").empty());
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 512 [^\\n]*Line=1 [^\\n]*PeerNumber=\"201\"", seconds(1), at));

    // Line 0's key: line 1 is held, line 0 resumed.
    at = rig.phone->mark();
    la = a.log().size();
    const size_t lb = b.log().size();
    ASSERT_TRUE(rig.phone->step("send 267 Line=0", seconds(5)));
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 527 [^\\n]*Line=1 ", seconds(5), at)) << rig.Dump();
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 532 [^\\n]*Line=0 ", seconds(5), at)) << rig.Dump();
    EXPECT_TRUE(b.wait_log("INVITE sip:201[^\\n]*SIP/2.0[\\s\\S]*a=(sendonly|inactive)", seconds(5), lb))
        << b.log();
    EXPECT_TRUE(a.wait_log("INVITE sip:200[^\\n]*SIP/2.0[\\s\\S]*a=sendrecv", seconds(5), la)) << a.log();
    rig.phone->quit();
}

// The consultation by speed-dial key ends in the transfer by the transfer
// key, or by going on-hook with the on-hook transfer setting.
TEST(CallscriptMultiline, AttendedTransferBySpeedDialKey)
{
    std::string why;
    if (!usable(why))
        GTEST_SKIP() << why;
    const struct {
        const char *name, *set, *join;
    } cases[] = {
        {"transfer key", "", "send 269"},
        {"on-hook", " P3204=1", "send 290"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Key 4: speed dial to 201 in transfer mode 0 (attended).
        ASSERT_TRUE(
            rig.Start(2, std::string("set P3205=0 P42200=2 P42300=\"201\" P42400=255") + c.set + "\n"))
            << rig.Dump();
        Baresip &a = *rig.peers[0], &b = *rig.peers[1];
        ASSERT_TRUE(rig.Dial("200", true)) << rig.Dump();
        const std::string ea = a.wait_event("CALL_ESTABLISHED");
        ASSERT_FALSE(ea.empty());
        size_t at = rig.phone->mark();
        ASSERT_TRUE(rig.phone->step("send 433 Line=4", seconds(5)));
        ASSERT_TRUE(rig.phone->wait_for("SIPPro 527 [^\\n]*Line=0 ", seconds(5), at)) << rig.Dump();
        ASSERT_TRUE(
            rig.phone->wait_for("SIPPro 512 [^\\n]*Line=1 [^\\n]*PeerNumber=\"201\"", seconds(5), at));
        // Answered: the second call talks while line 0 waits (state 130).
        ASSERT_TRUE(rig.phone->wait_for("STATE 0 130", seconds(10), at)) << rig.Dump();
        ASSERT_FALSE(b.wait_event("CALL_ESTABLISHED").empty());

        at = rig.phone->mark();
        const size_t la = a.log().size(), lb = b.log().size();
        // Line 1's peer is sent to line 0's.
        ASSERT_TRUE(rig.phone->step(c.join, seconds(5)));
        ASSERT_TRUE(rig.phone->wait_for("SIPPro 534 [^\\n]*CallerNumber=\"201\" CalleeNumber=\"200\"",
                                        seconds(5), at))
            << rig.Dump();
        // One REFER, sent in one dialog, whose Refer-To replaces the other.
        ASSERT_TRUE(a.wait_log("REFER sip:", seconds(5), la) || b.wait_log("REFER sip:", seconds(1), lb))
            << a.log() << b.log();
        const std::string ta = a.log().substr(la), tb = b.log().substr(lb);
        const bool toA = ta.find("REFER sip:") != std::string::npos;
        EXPECT_NE(toA, tb.find("REFER sip:") != std::string::npos) << "a REFER to each peer";
        const std::string &t = toA ? ta : tb;
        const std::regex refer("REFER sip:[^\\n]*\\n(?:[^\\n]+\\n)*?Call-ID: *([^\\r\\n]+)");
        const std::regex replaces("Refer-To: *[^\\n]*Replaces=([^%;>&\\r\\n]+)");
        std::smatch m1, m2;
        ASSERT_TRUE(std::regex_search(t, m1, refer)) << t;
        ASSERT_TRUE(std::regex_search(t, m2, replaces)) << t;
        EXPECT_NE(m1[1].str(), m2[1].str()) << "Replaces names the other dialog";
        // The replaced Call-ID is the other peer's dialog with the phone.
        EXPECT_NE((toA ? b.log() : a.log()).find("Call-ID: " + m2[1].str()), std::string::npos)
            << "the replaced Call-ID is the other peer's";
        // Exactly one REFER reached the peers.
        size_t refers = 0;
        for (const std::string *s : {&ta, &tb})
            for (size_t p = s->find("REFER sip:"); p != std::string::npos; p = s->find("REFER sip:", p + 1))
                ++refers;
        EXPECT_EQ(refers, 1u);
        rig.phone->quit();
    }
}

// The Call-Info answer: sipp calls user 100 with "answer-after=0".
std::string AnswerAfterScenario(const std::string &kam)
{
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer-after">
<send retrans="500"><![CDATA[
INVITE sip:100@)" +
           kam + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:300@[local_ip]:[local_port]>;tag=[pid]aa
To: <sip:100@)" +
           kam + R"(>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:300@[local_ip]:[local_port]>
Call-Info: <sip:)" +
           kam + R"(>;answer-after=0
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio [media_port] RTP/AVP 0
a=sendrecv
]]></send>
<recv response="100" optional="true"/>
<recv response="180" optional="true"/>
<recv response="183" optional="true"/>
<recv response="200" rtd="true"/>
<send><![CDATA[
ACK sip:100@)" +
           kam + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:300@[local_ip]:[local_port]>;tag=[pid]aa
To: <sip:100@)" +
           kam + R"(>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="500"/>
<send retrans="500"><![CDATA[
BYE sip:100@)" +
           kam + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:300@[local_ip]:[local_port]>;tag=[pid]aa
To: <sip:100@)" +
           kam + R"(>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" crlf="true"/>
</scenario>
)";
}

// The BLF key's party as seen by its presence server: sipp answers the
// phone's dialog SUBSCRIBE and tells it in a NOTIFY that 300 rings.
const char kRingingNotifier[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="blf">
<recv request="SUBSCRIBE">
<action>
<ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="from"/>
<ereg regexp="sip:[^&gt;;]*" search_in="hdr" header="Contact:" check_it="true" assign_to="cturi"/>
</action>
</recv>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]blf
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:300@[local_ip]:[local_port]>
Expires: 120
Content-Length: 0

]]></send>
<send retrans="500"><![CDATA[
NOTIFY [$cturi] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:300@127.0.0.1>;tag=[pid]blf
To:[$from]
[last_Call-ID:]
CSeq: 1 NOTIFY
Contact: <sip:300@[local_ip]:[local_port]>
Event: dialog
Subscription-State: active;expires=120
Max-Forwards: 70
Content-Type: application/dialog-info+xml
Content-Length: [len]

<?xml version="1.0"?>
<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="1" state="full" entity="sip:300@127.0.0.1">
<dialog id="1" direction="recipient"><state>early</state></dialog>
</dialog-info>
]]></send>
<recv response="200"/>
</scenario>
)";

TEST(CallscriptMultiline, BlfPickupSharedLineAndAnswerAfter)
{
    std::string why;
    if (!usable(why))
        GTEST_SKIP() << why;
    Rig rig;
    const uint16_t blf = FreeLoopbackPort();
    ASSERT_NE(blf, 0);
    std::ofstream(rig.dir.str() + "/blf.xml") << kRingingNotifier;
    Proc notifier({"sipp", "-sf", rig.dir.str() + "/blf.xml", "-i", "127.0.0.1", "-p", std::to_string(blf),
                   "-m", "1", "-nostdin", "-timeout", "40s"},
                  rig.dir.str() + "/blf.txt", rig.dir.str());
    // Account 0: a shared line on a server of type 1, answer by Call-Info;
    // key 4: BLF of 300 (pickup without a code of its own).
    ASSERT_TRUE(rig.Start(0, "set P8771=1 P8791=1 P298=1 P42200=3 P42300=\"300\" P42400=0\n", {{"300", blf}}))
        << rig.Dump();
    const std::string kam = [&] {
        const std::string l = rig.proxy->log();
        std::smatch m;
        std::regex_search(l, m, std::regex("ruri=sip:(127\\.0\\.0\\.1:[0-9]+)"));
        return m[1].str();
    }();
    ASSERT_FALSE(kam.empty());

    // Off-hook on the shared line: the line-seize SUBSCRIBE for 15 s.
    size_t kl = rig.proxy->log().size();
    const size_t kp = rig.phone->mark();
    ASSERT_TRUE(rig.phone->step("send 256 aid=-1", seconds(5)));
    EXPECT_TRUE(rig.proxy->wait_for("REQ SUBSCRIBE [^\\n]*expires=15\\|event=line-seize", seconds(5), kl))
        << rig.Dump();
    ASSERT_TRUE(rig.phone->step("send 290", seconds(5)));
    EXPECT_TRUE(rig.phone->wait_for("STATE 0 96", seconds(5), kp));

    // The BLF key's party rings (its NOTIFY came after the registration);
    // the key picks the call up: INVITE to "**300".
    EXPECT_EQ(notifier.wait_exit(seconds(10)), 0) << slurp(rig.dir.str() + "/blf.txt") << rig.Dump();
    EXPECT_TRUE(rig.phone->wait_for("UserId 300, state early", seconds(2)));
    size_t at = rig.phone->mark();
    kl = rig.proxy->log().size();
    ASSERT_TRUE(rig.phone->step("send 434 Line=4", seconds(5)));
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 512 [^\\n]*PeerNumber=\"\\*\\*300\"", seconds(5), at))
        << rig.Dump();
    EXPECT_TRUE(rig.proxy->wait_for("REQ INVITE ruri=sip:\\*\\*300@", seconds(5), kl)) << rig.Dump();
    ASSERT_TRUE(rig.phone->step("send 290", seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // A call with "answer-after=0" is answered without the hook.
    at = rig.phone->mark();
    const std::string xml = rig.dir.str() + "/aa.xml";
    std::ofstream(xml) << AnswerAfterScenario(kam);
    const uint16_t port = FreeLoopbackPort();
    Proc caller({"sipp", "-sf", xml, kam, "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                 "-nostdin", "-timeout", "20s"},
                rig.dir.str() + "/aa.txt", rig.dir.str());
    ASSERT_TRUE(rig.phone->wait_for("FROM SIPPro 768 [^\\n]*AutoAnswer=2", seconds(10), at)) << rig.Dump();
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 516 ", seconds(5), at)) << rig.Dump();
    EXPECT_EQ(caller.wait_exit(seconds(15)), 0) << slurp(rig.dir.str() + "/aa.txt") << rig.Dump();
    rig.phone->quit();
}

TEST(CallscriptMultiline, ConferenceOfThreeBaresipPeers)
{
    std::string why;
    if (!usable(why))
        GTEST_SKIP() << why;
    Rig rig;
    ASSERT_TRUE(rig.Start(3)) << rig.Dump();
    ASSERT_TRUE(rig.Dial("200", true)) << rig.Dump();
    for (int line = 1; line <= 2; ++line) {
        ASSERT_TRUE(rig.phone->step("send 267 Line=" + std::to_string(line), seconds(5)));
        ASSERT_TRUE(rig.Dial(std::to_string(200 + line), false)) << rig.Dump();
    }
    for (auto &p : rig.peers)
        ASSERT_FALSE(p->wait_event("CALL_ESTABLISHED").empty());
    // Line 2 talks, lines 0 and 1 are held: the conference key joins all three.
    const size_t at = rig.phone->mark();
    const size_t l0 = rig.peers[0]->log().size(), l1 = rig.peers[1]->log().size();
    ASSERT_TRUE(rig.phone->step("send 270", seconds(5)));
    EXPECT_TRUE(rig.phone->wait_for("STATE 0 136", seconds(5), at)) << rig.Dump();
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 532 [^\\n]*Line=0 ", seconds(5), at));
    EXPECT_TRUE(rig.phone->wait_for("SIPPro 532 [^\\n]*Line=1 ", seconds(5), at));
    EXPECT_TRUE(rig.phone->wait_for("LCMEntry 2276 len=16 Line0=0 Line=1 Line=2", seconds(5), at));
    const std::string t = rig.phone->transcript().substr(at);
    size_t joins = 0;
    for (size_t p = t.find("MS MSConfGroupAddTermReq "); p != std::string::npos;
         p = t.find("MS MSConfGroupAddTermReq ", p + 1))
        ++joins;
    EXPECT_EQ(joins, 3u) << t;
    EXPECT_TRUE(rig.peers[0]->wait_log("INVITE sip:200[^\\n]*SIP/2.0[\\s\\S]*a=sendrecv", seconds(5), l0));
    EXPECT_TRUE(rig.peers[1]->wait_log("INVITE sip:201[^\\n]*SIP/2.0[\\s\\S]*a=sendrecv", seconds(5), l1));
    // The media server mixes for all three: each line's packets both ways
    // grow while the conference runs.
    auto counts = [&rig] {
        const size_t from = rig.phone->mark();
        std::map<int, std::pair<long, long>> c;
        if (!rig.phone->step("terms 0", seconds(5)))
            return c;
        const std::string t = rig.phone->transcript().substr(from);
        const std::regex re("TERM 0 ([0-9]+) [^\\n]*sent=([0-9]+) received=([0-9]+)");
        for (std::sregex_iterator i(t.begin(), t.end(), re), e; i != e; ++i)
            c[std::stoi((*i)[1])] = {std::stol((*i)[2]), std::stol((*i)[3])};
        return c;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = counts();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto after = counts();
    for (int line = 0; line <= 2; ++line) {
        ASSERT_TRUE(before.count(line) && after.count(line)) << rig.phone->transcript().substr(at);
        EXPECT_GT(after.at(line).first, before.at(line).first + 20) << "sent on line " << line;
        EXPECT_GT(after.at(line).second, before.at(line).second + 20) << "received on line " << line;
    }
    // On-hook ends every member's call.
    ASSERT_TRUE(rig.phone->step("send 290", seconds(5)));
    for (auto &p : rig.peers)
        EXPECT_FALSE(p->wait_event("CALL_CLOSED").empty());
    rig.phone->quit();
}

} // namespace
