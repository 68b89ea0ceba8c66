// tools/sipua on the phone profile in calls with baresip ("200" on
// 192.0.2.10:5060) in the peer namespace: calls each way, answered and
// released from either side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "baresip_peer.h"
#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using baresip_peer::Baresip;
using std::chrono::seconds;

const char kMedia[] = " wMediaIP=3221226004 MediaPort=11780 CodecType=0";

// Numeric value of `name` in a report line, or "" if it is absent. The space demanded before the
// name keeps "cid" from matching the tail of a longer field name. The optional minus lets values
// such as -1 through.
std::string field(const std::string &line, const std::string &name)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("[ ]" + name + "=(-?[0-9]+)")) ? m[1].str() : "";
}

// Text from the last occurrence of `head` to the end of that line. The result starts at `head`, so
// anything printed earlier on the line is dropped. With no newline yet, the count is huge and
// substr stops at the end of the output.
std::string last_line(const std::string &out, const std::string &head)
{
    const size_t at = out.rfind(head);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The ids of the device's last report of this kind, as "send" fields.
std::string ids_of(const Device &dev, const std::string &head, size_t from, bool tid = true)
{
    // `from` is a byte offset into the output, so a caller that took it before an action can't
    // pick up ids from an older call or re-INVITE. With `tid` false the field is left out and the
    // caller may append its own, such as " tid=-1".
    const std::string l = last_line(dev.output().substr(from), head);
    return " aid=0 cid=" + field(l, "cid") + " did=" + field(l, "did") +
           (tid ? " tid=" + field(l, "tid") : "");
}

// The device and baresip in their namespaces.
class SipuaBaresip : public ::testing::Test
{
  protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check for
    // baresip themselves. Those that also use kamailio check for it on their own.
    void SetUp() override
    {
        std::string why;
        if (!usable({"baresip"}, why))
            GTEST_SKIP() << why;
    }
    // baresip on `addr` (192.0.2.10 is the device's server); `before` runs
    // once the namespaces exist.
    void start(baresip_peer::Options o = {}, const std::vector<std::string> &keys = {},
               const std::string &addr = "192.0.2.10", const std::function<void()> &before = {})
    {
        if (addr == "192.0.2.10")
            net_ = std::make_unique<Net>("sbr");
        else
            net_ = std::make_unique<Net>("sbr", std::initializer_list<const char *>{addr.c_str()});
        ASSERT_TRUE(net_->ok) << "namespaces";
        root_ = std::make_unique<TempDir>("sbr");
        // This must stay between the creation of the directory and the start of the two programs:
        // a proxy launched here needs `net_` and `root_`, and has to be there before the device
        // first talks to its server.
        if (before)
            before();
        // `o` is a copy, and these three fields overwrite whatever the caller put in them. The
        // other options pass through untouched.
        o.netns = net_->peer;
        o.addr = addr;
        o.sip_port = 5060;
        bs_ = std::make_unique<Baresip>(root_->str(), o);
        ASSERT_TRUE(bs_->ready()) << bs_->log();
        // The caller's keys go after these defaults, so a test that registers passes its P31=1
        // behind the P31=0 given here.
        std::vector<std::string> k = {"P31=0", "P8849=0"};
        k.insert(k.end(), keys.begin(), keys.end());
        dev_ = std::make_unique<Device>(*net_, root_->str(), k);
        ASSERT_TRUE(dev_->started());
        // Commands wait until the SIP socket on port 5060 is reported. `[^\n]*` in the patterns
        // keeps a match within one line of output.
        ASSERT_TRUE(dev_->wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", seconds(30)))
            << dev_->output().substr(0, 3000);
    }
    // Both logs for failure messages. It dereferences `bs_` and `dev_`, so call it only once
    // start() has created them.
    std::string trace() { return "\n--- device\n" + dev_->output() + "\n--- baresip\n" + bs_->log(); }

    // Members are destroyed in reverse order: device, baresip, directory, then namespaces. The
    // programs are therefore gone before the directory and network they run in, so keep this order
    // when adding members.
    std::unique_ptr<Net> net_;
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<Baresip> bs_;
    std::unique_ptr<Device> dev_;
};

// The device dials and baresip answers: 512 is sent, 513 and 771 are reported before the answer,
// 772 after it, and 774 once baresip hangs up. Between answer and hangup the test reads the INVITE
// in baresip's log and sends two INFO requests.
TEST_F(SipuaBaresip, DevicePlacesTheCallAndBaresipHangsUp)
{
    start();
    dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
    ASSERT_TRUE(dev_->wait_for("CC 513 ", seconds(5))) << trace();
    const std::string in = bs_->wait_event("CALL_INCOMING");
    ASSERT_FALSE(in.empty()) << trace();
    // The device must present itself as user 100. Only the user part is checked, not the host.
    EXPECT_NE(baresip_peer::json_field(in, "peeruri").find("sip:100@"), std::string::npos) << in;
    EXPECT_TRUE(dev_->wait_for("CC 771 ", seconds(5))) << trace();
    ASSERT_TRUE(bs_->command("accept"));
    ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*MediaValid=1", seconds(5))) << trace();
    EXPECT_FALSE(bs_->wait_event("CALL_ESTABLISHED").empty()) << trace();
    // What baresip received: the INVITE's headers and offer.
    const std::string log = bs_->log();
    for (const char *want : {"Subject: SIP Call", "Expires: 120", "Supported: replaces", "s=SIP Call",
                             "t=0 0", "a=rtpmap:0 PCMU/8000", "a=ptime:20"})
        EXPECT_NE(log.find(want), std::string::npos) << want << trace();
    EXPECT_TRUE(std::regex_search(log, std::regex("o=- 6666 [0-9]+ IN IP4 192\\.0\\.2\\.20"))) << trace();
    // DTMF as INFO: a digit (baresip reports it) and the hook flash (which
    // baresip cannot read: 400), each answered inside the dialog.
    const std::string ids = ids_of(*dev_, "CC 772 ", 0, false);
    for (const char *dtmf : {"Number=5 Duration=160", "Number=16"}) {
        // The log offset is taken before the command, so the second round can't be satisfied by
        // the INFO and answer of the first.
        const size_t seen = bs_->log().size();
        dev_->command(std::string("send 545 ") + dtmf + ids);
        // `[^]` matches newlines too, so the pattern spans the request and its answer. The status
        // is any three digits because the flash is answered with an error, and the CSeq ties the
        // answer to INFO.
        EXPECT_TRUE(
            bs_->wait_log("INFO sip:[^]*Content-Type: application/dtmf-relay[^]*SIP/2.0 [0-9]{3} [^]*CSeq: "
                          "[0-9]+ INFO",
                          seconds(5), seen))
            << bs_->log().substr(seen);
    }
    EXPECT_EQ(baresip_peer::json_field(bs_->wait_event("CALL_DTMF_START"), "param"), "5");
    const std::string infos = bs_->log();
    // Number=5 with Duration=160 becomes these two body lines, while Number=16 becomes
    // "Signal=hf".
    EXPECT_NE(infos.find("Signal=5\r\nDuration=160\r\n"), std::string::npos);
    EXPECT_NE(infos.find("Signal=hf\r\n"), std::string::npos);
    // Taken before the hangup, not after: a quick report would otherwise land ahead of the mark
    // and be missed.
    const size_t mark = dev_->output().size();
    ASSERT_TRUE(bs_->command("hangup"));
    EXPECT_TRUE(dev_->wait_for("CC 774 ", seconds(5), mark)) << trace();
    EXPECT_FALSE(bs_->wait_event("CALL_CLOSED").empty());
}

// One long call dialled by baresip: ringing, answer, hold and resume from each side, a REFER, and
// release by the device. The steps build on each other, so a new one must leave the call resumed
// and with no INVITE pending.
TEST_F(SipuaBaresip, BaresipCallsHoldsTransfersAndTheDeviceReleases)
{
    start();
    ASSERT_TRUE(bs_->command("dial", "sip:100@192.0.2.20:5060"));
    ASSERT_TRUE(dev_->wait_for("CC 768 [^\\n]*PeerNumber=200[^\\n]*SelfNumber=100", seconds(5))) << trace();
    // These ids come from the first report and are reused for ringing, answer, the device's own
    // hold and resume, and the release. Answers to baresip's re-INVITEs take fresh ones.
    const std::string ids = ids_of(*dev_, "CC 768 ", 0);
    dev_->command("send 769 Status=180" + ids);
    EXPECT_FALSE(bs_->wait_event("CALL_RINGING").empty()) << trace();
    dev_->command("send 516 MediaValid=1" + ids + kMedia);
    ASSERT_FALSE(bs_->wait_event("CALL_ESTABLISHED").empty()) << trace();
    EXPECT_TRUE(dev_->wait_for("CC 517 ", seconds(5))) << trace();

    // Held (sendonly) and resumed by baresip: each re-INVITE reported, answered.
    size_t mark = dev_->output().size();
    ASSERT_TRUE(bs_->command("hold"));
    // The space after the digit keeps Direct=1 from matching a longer number. The hold shows as
    // Direct=1 and the resume as Direct=3.
    ASSERT_TRUE(dev_->wait_for("CC 791 [^\\n]*Direct=1 ", seconds(5), mark)) << trace();
    // The ids are read from the report after `mark`, so the answer goes to this re-INVITE and not
    // to the original call's INVITE.
    dev_->command("send 792 MediaValid=1" + ids_of(*dev_, "CC 791 ", mark) + kMedia);
    mark = dev_->output().size();
    size_t seen = bs_->log().size();
    ASSERT_TRUE(bs_->command("resume"));
    ASSERT_TRUE(dev_->wait_for("CC 791 [^\\n]*Direct=3 ", seconds(5), mark)) << trace();
    dev_->command("send 792 MediaValid=1" + ids_of(*dev_, "CC 791 ", mark) + kMedia);

    // Held and resumed by the device once the last INVITE is acknowledged:
    // each re-INVITE answered and acknowledged. (The last one is baresip's
    // resume; the answer to its hold may still come in after `seen`.)
    ASSERT_TRUE(bs_->wait_log("a=sendrecv[^]*SIP/2.0 200 OK[^]*ACK sip:", seconds(5), seen))
        << bs_->log().substr(seen);
    seen = bs_->log().size();
    dev_->command("send 527 MediaValid=1 HoldType=0" + ids + kMedia);
    EXPECT_TRUE(
        bs_->wait_log("INVITE sip:[^]*c=IN IP4 0\\.0\\.0\\.0[^]*a=sendonly[^]*ACK sip:", seconds(5), seen))
        << bs_->log().substr(seen);
    // Both offsets are moved past the hold, so its INVITE and ACK can't stand in for those of the
    // resume.
    seen = bs_->log().size();
    mark = dev_->output().size();
    dev_->command("send 532 MediaValid=1" + ids + kMedia);
    EXPECT_TRUE(dev_->wait_for("CC 533 ", seconds(5), mark)) << trace();
    EXPECT_TRUE(
        bs_->wait_log("INVITE sip:[^]*c=IN IP4 192\\.0\\.2\\.20[^]*a=sendrecv[^]*ACK sip:", seconds(5), seen))
        << bs_->log().substr(seen);

    // baresip transfers the device.
    mark = dev_->output().size();
    seen = bs_->log().size();
    // The REFER is accepted with 202 and reported with its target. The test places no call to 300,
    // and the original call stays up until it is released below.
    ASSERT_TRUE(bs_->command("transfer", "sip:300@192.0.2.10"));
    EXPECT_TRUE(dev_->wait_for("CC 802 [^\\n]*ReferTo=300@192\\.0\\.2\\.10", seconds(5), mark)) << trace();
    EXPECT_TRUE(bs_->wait_log("REFER sip:[^]*SIP/2.0 202 [^]*CSeq: [0-9]+ REFER", seconds(5), seen))
        << bs_->log().substr(seen);

    mark = dev_->output().size();
    dev_->command("send 518" + ids);
    EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark)) << trace();
    EXPECT_FALSE(bs_->wait_event("CALL_CLOSED").empty()) << trace();
}

// Keys agreed each way with baresip requiring SRTP (SRTP optional on the
// device); no key in the device's output (its message traces included).
TEST_F(SipuaBaresip, SrtpKeysAgreedEachWay)
{
    // With "srtp-mand" baresip insists on SRTP, so a call that gets established shows that the
    // device offered or accepted keys.
    baresip_peer::Options o;
    o.mediaenc = "srtp-mand";
    start(o, {"P183=1"});
    // Added to the device's own offer as well as to its answer, so both directions ask for SRTP in
    // the same way.
    const std::string keyed = std::string(kMedia) + " is_srtp=1 profile=1";
    {
        SCOPED_TRACE("the device calls");
        size_t seen = bs_->log().size();
        dev_->command("send 512 aid=0 PeerNumber=200" + keyed);
        ASSERT_FALSE(bs_->wait_event("CALL_INCOMING").empty()) << trace();
        // 40 base64 characters are 30 bytes, the 16-byte key and 14-byte salt of this suite. The
        // escape character expected right after the line break means the crypto line ends the
        // offer as logged, with no parameters behind the key.
        EXPECT_TRUE(bs_->wait_log("m=audio 11780 RTP/SAVP 0 8 18[^]*a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                  "inline:[A-Za-z0-9+/]{40}\r?\n\x1b",
                                  seconds(1), seen))
            << bs_->log().substr(seen);
        ASSERT_TRUE(bs_->command("accept"));
        ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*is_srtp=1 [^\\n]*MediaValid=1", seconds(5))) << trace();
        EXPECT_EQ(baresip_peer::json_field(bs_->wait_event("CALL_MENC"), "param"),
                  "0,audio,AES_CM_128_HMAC_SHA1_80");
        const size_t mark = dev_->output().size();
        // The release names the call by cid and did from the 772 report and gives -1 in place of a
        // transaction id.
        dev_->command("send 518" + ids_of(*dev_, "CC 772 ", 0, false) + " tid=-1");
        EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark));
        ASSERT_FALSE(bs_->wait_event("CALL_CLOSED").empty());
    }
    {
        SCOPED_TRACE("baresip calls");
        // Keeps the first call's reports out of the waits and of ids_of below.
        const size_t mark = dev_->output().size();
        ASSERT_TRUE(bs_->command("dial", "sip:100@192.0.2.20:5060"));
        ASSERT_TRUE(dev_->wait_for("CC 768 [^\\n]*is_srtp=1 IsHoldSdp=0 profile=1 ", seconds(5), mark))
            << trace();
        const std::string ids = ids_of(*dev_, "CC 768 ", mark);
        dev_->command("send 516 MediaValid=1" + ids + keyed);
        EXPECT_FALSE(bs_->wait_event("CALL_ESTABLISHED").empty()) << trace();
        // The first call already left a CALL_MENC event behind, hence the extra argument 1 to get
        // the one of this call.
        EXPECT_EQ(baresip_peer::json_field(bs_->wait_event("CALL_MENC", seconds(5), 1), "param"),
                  "0,audio,AES_CM_128_HMAC_SHA1_80");
        EXPECT_TRUE(dev_->wait_for("CC 517 ", seconds(5), mark)) << trace();
    }
    // baresip's keys as it sent them, and every key the device wrote out.
    const std::string log = bs_->log(), out = dev_->output();
    // Accepts 30 or more characters, looser than the 40 checked above, so a key of another length
    // would be caught too.
    const std::regex key("inline:([A-Za-z0-9+/]{30,})");
    int keys = 0;
    // Searches the device's output for the bare key text, without "inline:", so a key printed in
    // some other form of line is found as well.
    for (std::sregex_iterator i(log.begin(), log.end(), key), e; i != e; ++i, ++keys)
        EXPECT_EQ(out.find((*i)[1].str()), std::string::npos) << "a key in the device's output";
    // Two calls with a key in the offer and one in the answer make 4. Without this check the loop
    // above would pass on a log holding no keys at all.
    EXPECT_GE(keys, 4);
    // Covers what the loop can't: a key the device printed that never appeared in baresip's log.
    EXPECT_FALSE(std::regex_search(out, key)) << out;
}

// SRTP required by the device and a plain offer from baresip: 488.
TEST_F(SipuaBaresip, PlainOfferRefusedWhenSrtpIsRequired)
{
    // The plain offer is still reported, with is_srtp=0. The refusal comes once the 516 answer is
    // sent, and baresip sees it as the reason in CALL_CLOSED.
    start({}, {"P183=2"});
    ASSERT_TRUE(bs_->command("dial", "sip:100@192.0.2.20:5060"));
    ASSERT_TRUE(dev_->wait_for("CC 768 [^\\n]*is_srtp=0 ", seconds(5))) << trace();
    // Call control answers with the offer's media, which is plain.
    dev_->command("send 516 MediaValid=1" + ids_of(*dev_, "CC 768 ", 0) + kMedia);
    EXPECT_NE(baresip_peer::json_field(bs_->wait_event("CALL_CLOSED"), "param").find("488"),
              std::string::npos)
        << trace();
}

// kamailio as the device's registrar and proxy, challenging the device's
// INVITE (407) and relaying the call to baresip on 192.0.2.11.
std::string proxy_config(const std::string &run)
{
    // New INVITEs are logged before the challenge, so both the bare one and the one with
    // credentials leave an "INV" line. Requests with a To tag are routed before the authentication
    // step, so the BYE isn't challenged. REGISTER is accepted without a challenge, and the
    // credentials are removed before the call is relayed to baresip.
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
           "listen=udp:192.0.2.10:5060\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"xlog.so\"\nloadmodule \"auth.so\"\nloadmodule \"siputils.so\"\nloadmodule "
           "\"ctl.so\"\n"
           "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nmodparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"ctl\", \"binrpc\", \"unix:" +
           run +
           "/ctl\")\n"
           "request_route {\n"
           "  if (method == \"REGISTER\") { save(\"location\"); exit; }\n"
           "  if (method == \"INVITE\" && !has_totag())\n"
           "    xlog(\"L_ERR\", \"INV cseq=$cs|pauth=$hdr(Proxy-Authorization)|callid=$ci\\n\");\n"
           "  if (has_totag()) {\n"
           "    if (loose_route()) { t_relay(); exit; }\n"
           "    if (method == \"ACK\") { if (t_check_trans()) t_relay(); exit; }\n"
           "    sl_send_reply(\"404\", \"Not here\");\n"
           "    exit;\n"
           "  }\n"
           "  if (method == \"CANCEL\") { if (t_check_trans()) t_relay(); exit; }\n"
           "  if (method == \"INVITE\" && $fU == \"100\") {\n"
           "    if (!pv_proxy_authenticate(\"$fd\", \"secret\", \"0\")) {\n"
           "      proxy_challenge(\"$fd\", \"0\");\n"
           "      exit;\n"
           "    }\n"
           "    consume_credentials();\n"
           "  }\n"
           "  record_route();\n"
           "  $du = \"sip:192.0.2.11:5060\";\n"
           "  t_relay();\n"
           "}\n";
}

// The account's credentials answer the challenge whether it registers or
// not: they are added when the account is set up, not only when a
// registration starts.
TEST_F(SipuaBaresip, ChallengedByTheProxyThenAnswered)
{
    std::string why;
    if (!usable({"kamailio"}, why))
        GTEST_SKIP() << why;
    // `ready` is the device output that shows the account is set up. It differs per case, since
    // without registration no "reg success" can be awaited.
    const struct {
        const char *name, *reg, *ready;
    } cases[] = {
        {"registering", "P31=1", "SIP: account 0 reg success"},
        {"registration off", "P31=0", "SIP: aid 0 RegTimer Start"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is built once for both cases, so the previous round is taken down by hand,
        // in the order the destructor would use: programs first, namespaces last. In the first
        // round these do nothing.
        dev_.reset();
        bs_.reset();
        root_.reset();
        net_.reset();
        // Declared inside the loop, so the proxy is stopped at the end of each round, before the
        // next one removes its directory and namespaces.
        std::unique_ptr<PeerProcess> kam;
        std::string kam_log;
        start({}, {c.reg, "P32=60", "P34=secret", "P36=100"}, "192.0.2.11", [&] {
            const std::string run = root_->str() + "/kam";
            std::filesystem::create_directories(run);
            // The stream is a temporary, closed at the end of this statement, so the configuration
            // is fully written before kamailio reads it.
            std::ofstream(run + "/kamailio.cfg") << proxy_config(run);
            kam_log = run + ".log";
            kam = std::make_unique<PeerProcess>(*net_,
                                                std::vector<std::string>{"kamailio", "-f",
                                                                         run + "/kamailio.cfg", "-DD", "-E",
                                                                         "-Y", run, "-P", run + "/pid"},
                                                kam_log, run);
            // Gives kamailio time to open its socket before baresip and the device are started.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
        ASSERT_TRUE(dev_->wait_for(c.ready, seconds(30))) << trace() << slurp(kam_log);
        dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
        ASSERT_TRUE(dev_->wait_for("CC 513 ", seconds(5))) << trace();
        ASSERT_FALSE(bs_->wait_event("CALL_INCOMING").empty()) << trace() << slurp(kam_log);
        EXPECT_TRUE(dev_->wait_for("CC 771 ", seconds(5))) << trace();
        ASSERT_TRUE(bs_->command("accept"));
        ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*MediaValid=1", seconds(5))) << trace();
        EXPECT_FALSE(bs_->wait_event("CALL_ESTABLISHED").empty());

        // One resend of the INVITE, one CSeq on, with the credentials.
        const std::string log = slurp(kam_log);
        const std::regex inv("INV cseq=([0-9]+)\\|pauth=([^|]*)\\|callid=([^\\n]*)");
        // The stored matches point into `log` and don't copy it, so `log` must outlive them
        // unchanged.
        std::vector<std::smatch> seen;
        for (std::sregex_iterator i(log.begin(), log.end(), inv), e; i != e; ++i)
            seen.push_back(*i);
        // Exactly two: the first INVITE and its repeat. A third would mean a retransmission or
        // another challenge.
        ASSERT_EQ(seen.size(), 2u) << log;
        EXPECT_EQ(seen[0][1].str(), "20");
        // kamailio writes "<null>" for a header that isn't there, so the first INVITE carried no
        // credentials.
        EXPECT_EQ(seen[0][2].str(), "<null>");
        EXPECT_EQ(seen[1][1].str(), "21");
        // The same Call-ID with CSeq going from 20 to 21 makes this a retry of the same call, not
        // a new one.
        EXPECT_EQ(seen[1][3].str(), seen[0][3].str());
        // The realm is the domain of the From header, which the proxy challenges with, and the
        // response is an MD5 digest of 32 hex digits.
        EXPECT_TRUE(std::regex_search(
            seen[1][2].str(),
            std::regex("^Digest username=\"100\", realm=\"192\\.0\\.2\\.10\", nonce=\"[^\"]+\", "
                       "uri=\"sip:200@192\\.0\\.2\\.10:5060\", response=\"[0-9a-f]{32}\"")))
            << seen[1][2].str();

        // The BYE through the proxy's route.
        const size_t mark = dev_->output().size();
        dev_->command("send 518" + ids_of(*dev_, "CC 772 ", 0, false) + " tid=-1");
        EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark));
        EXPECT_FALSE(bs_->wait_event("CALL_CLOSED").empty()) << trace();
    }
}

// kamailio record-routing the device's call to baresip on 192.0.2.11 and
// logging every request it sees with its source.
std::string record_route_config()
{
    // The log line comes first in the route, ahead of any exit, so requests that are later dropped
    // or refused are recorded too. $si gives the sender's address, which tells the device's
    // requests from baresip's.
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
           "listen=udp:192.0.2.10:5060\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"xlog.so\"\nloadmodule \"siputils.so\"\n"
           "request_route {\n"
           "  xlog(\"L_ERR\", \"SEEN $rm from=$si cseq=$cs\\n\");\n"
           "  if (has_totag()) {\n"
           "    if (loose_route()) { t_relay(); exit; }\n"
           "    if (method == \"ACK\") { if (t_check_trans()) t_relay(); exit; }\n"
           "    sl_send_reply(\"404\", \"Not here\");\n"
           "    exit;\n"
           "  }\n"
           "  if (method == \"CANCEL\") { if (t_check_trans()) t_relay(); exit; }\n"
           "  record_route();\n"
           "  $du = \"sip:192.0.2.11:5060\";\n"
           "  t_relay();\n"
           "}\n";
}

// The route set of the call stays the one of its first answer: the ACKs,
// the hold and resume re-INVITEs and the BYE of the device all pass the
// record-routing proxy (the answers to the re-INVITEs carry no
// Record-Route).
TEST_F(SipuaBaresip, RecordRoutedCallHeldResumedAndReleasedThroughTheProxy)
{
    std::string why;
    if (!usable({"kamailio"}, why))
        GTEST_SKIP() << why;
    std::unique_ptr<PeerProcess> kam;
    std::string kam_log;
    baresip_peer::Options o;
    // baresip answers by itself, so this test sends no "accept" and goes straight to the 772
    // report.
    o.auto_answer = true;
    start(o, {}, "192.0.2.11", [&] {
        const std::string run = root_->str() + "/kam";
        std::filesystem::create_directories(run);
        std::ofstream(run + "/kamailio.cfg") << record_route_config();
        kam_log = run + ".log";
        kam = std::make_unique<PeerProcess>(*net_,
                                            std::vector<std::string>{"kamailio", "-f", run + "/kamailio.cfg",
                                                                     "-DD", "-E", "-Y", run, "-P",
                                                                     run + "/pid"},
                                            kam_log, run);
    });
    // Counts requests of one method that came from the device, reading the log afresh at each
    // call. The `{}` is a default-constructed iterator, which marks the end of the matches.
    auto seen = [&](const std::string &method) {
        const std::string log = slurp(kam_log);
        const std::regex line("SEEN " + method + " from=192\\.0\\.2\\.20 ");
        return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), {}));
    };
    // Bounded waits for what kamailio logged.
    auto wait_seen = [&](const std::string &method, int n) {
        // At most 100 waits of 100 ms, about 10 seconds, ending early once `n` is reached. The
        // counts are totals since the proxy started, not since the last step.
        for (int i = 0; i < 100 && seen(method) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return seen(method) >= n;
    };
    // The call must not go out before kamailio reports its listening address, because the INVITE
    // goes to the proxy.
    for (int i = 0; i < 100 && slurp(kam_log).find("udp: 192.0.2.10") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
    ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*MediaValid=1", seconds(10))) << trace() << slurp(kam_log);
    const std::string ids = ids_of(*dev_, "CC 772 ", 0, false);
    // The first INVITE has to be acknowledged before the hold may start another one in the same
    // dialog.
    ASSERT_TRUE(wait_seen("ACK", 1)) << slurp(kam_log);

    dev_->command("send 527 MediaValid=1 HoldType=0" + ids + kMedia);
    // Totals so far: the initial INVITE and the hold make 2, each with its ACK. The resume brings
    // both to 3.
    EXPECT_TRUE(wait_seen("INVITE", 2) && wait_seen("ACK", 2)) << slurp(kam_log) << trace();
    size_t mark = dev_->output().size();
    dev_->command("send 532 MediaValid=1" + ids + kMedia);
    EXPECT_TRUE(dev_->wait_for("CC 533 ", seconds(5), mark)) << trace();
    EXPECT_TRUE(wait_seen("INVITE", 3) && wait_seen("ACK", 3)) << slurp(kam_log) << trace();

    mark = dev_->output().size();
    dev_->command("send 518" + ids + " tid=-1");
    EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark));
    EXPECT_TRUE(wait_seen("BYE", 1)) << slurp(kam_log);
    EXPECT_FALSE(bs_->wait_event("CALL_CLOSED").empty()) << trace();
    // The waits above accept more than they ask for, so the exact totals are checked at the end:
    // one INVITE and one ACK each for call, hold and resume.
    EXPECT_EQ(seen("INVITE"), 3) << slurp(kam_log);
    EXPECT_EQ(seen("ACK"), 3) << slurp(kam_log);
}

} // namespace
