// tools/sipua with a TCP or TLS account and kamailio in the peer namespace:
// the link's connect, the REGISTER's Via and Contact on it, the digest
// answer to the 401 and the 200 on the same connection; servers the trust
// file or the name check refuse; kamailio closing the link and the device
// connecting and registering again; calls each way with baresip through
// kamailio on the device's TCP or TLS link, and a call to baresip as the
// account's server itself over each link, with no proxy between.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "baresip_peer.h"
#include "sipua_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace sipua_peer;
using baresip_peer::Baresip;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The whole route: REGISTER with digest (logged "REG ..."); an OPTIONS to
// "drop" from the peer namespace makes kamailio close the device's link
// (the request goes to the device and the connection is closed behind it);
// calls to 100 go to the device's registered link, calls to 200 to
// baresip, in-dialog requests follow the recorded route.
std::string config(const std::string &run)
{
    return "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\nenable_tls=yes\n"
           "listen=udp:192.0.2.10:5060\nlisten=tcp:192.0.2.10:5060\n"
           "listen=tls:192.0.2.10:5061\nlisten=tls:192.0.2.10:5062\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tls.so\"\nloadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"xlog.so\"\nloadmodule \"rr.so\"\nloadmodule \"siputils.so\"\n"
           "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
           "modparam(\"tls\", \"config\", \"" +
           run +
           "/tls.cfg\")\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "  if (method == \"REGISTER\") {\n"
           "    xlog(\"L_ERR\", \"REG proto=$proto|via=$hdr(Via)|contact=$hdr(Contact)|src=$si:$sp|"
           "auth=$hdr(Authorization)\\n\");\n"
           "    if (!pv_www_authenticate(\"$td\", \"secret\", \"0\")) {\n"
           "      www_challenge(\"$td\", \"1\");\n"
           "      exit;\n"
           "    }\n"
           "    if (!save(\"location\")) sl_reply_error();\n"
           "    exit;\n"
           "  }\n"
           "  if (method == \"OPTIONS\" && $rU == \"drop\") {\n"
           "    $ru = \"sip:100@192.0.2.10\";\n"
           "    if (lookup(\"location\")) { set_forward_close(); forward(); }\n"
           "    exit;\n"
           "  }\n"
           "  xlog(\"L_ERR\", \"CALL $rm proto=$proto|src=$si:$sp|ruri=$ru\\n\");\n"
           "  if (has_totag()) {\n"
           "    loose_route();\n"
           "    t_relay();\n"
           "    exit;\n"
           "  }\n"
           "  if (method == \"CANCEL\" || method == \"ACK\") { t_relay(); exit; }\n"
           "  record_route();\n"
           "  if ($rU == \"100\") {\n"
           "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not registered\"); exit; }\n"
           "  } else {\n"
           "    $du = \"sip:192.0.2.10:5070\";\n"
           "  }\n"
           "  t_relay();\n"
           "}\n";
}

// A CA of the test and the server certificates kamailio shows: for
// 192.0.2.10 on port 5061, for 192.0.2.99 on port 5062, both from the test's
// CA; and a second CA the device may be given instead.
bool make_certificates(const std::string &dir)
{
    const std::string o = "openssl ";
    auto ca = [&](const std::string &name) {
        return sh(o + "req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -keyout " + dir + "/" + name +
                  ".key -out " + dir + "/" + name + ".pem -subj '/O=" + name + "/CN=" + name + "'") == 0;
    };
    auto leaf = [&](const std::string &name, const std::string &ip) {
        const std::string p = dir + "/" + name;
        std::ofstream(p + ".ext") << "subjectAltName=IP:" << ip << "\n";
        return sh(o + "req -newkey rsa:2048 -nodes -sha256 -keyout " + p + ".key -out " + p +
                  ".csr -subj '/CN=" + ip + "'") == 0 &&
               sh(o + "x509 -req -sha256 -days 2 -in " + p + ".csr -CA " + dir + "/ca.pem -CAkey " + dir +
                  "/ca.key -CAcreateserial -extfile " + p + ".ext -out " + p + ".pem") == 0;
    };
    return ca("ca") && ca("other") && leaf("srv", "192.0.2.10") && leaf("wrongname", "192.0.2.99");
}

class Kamailio
{
  public:
    Kamailio(const Net &net, const std::string &dir) : net_(net), run_(dir + "/kam")
    {
        std::filesystem::create_directories(run_);
        ok_ = make_certificates(run_);
        std::ofstream(run_ + "/tls.cfg")
            << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
               "require_certificate = no\ncipher_list = AES128-SHA:@SECLEVEL=1\n"
               "private_key = "
            << run_ << "/srv.key\ncertificate = " << run_
            << "/srv.pem\n\n[server:192.0.2.10:5062]\nmethod = TLSv1.2+\n"
               "verify_certificate = no\nrequire_certificate = no\n"
               "cipher_list = AES128-SHA:@SECLEVEL=1\nprivate_key = "
            << run_ << "/wrongname.key\ncertificate = " << run_ << "/wrongname.pem\n";
        std::ofstream(run_ + "/kamailio.cfg") << config(run_);
        proc_ = std::make_unique<PeerProcess>(net,
                                              std::vector<std::string>{"kamailio", "-f",
                                                                       run_ + "/kamailio.cfg", "-DD", "-E",
                                                                       "-Y", run_, "-P", run_ + "/pid"},
                                              run_ + "/log", run_);
        // The device's first connect must find the listeners up.
        const Clock::time_point until = Clock::now() + seconds(10);
        bool up = false;
        while (ok_ &&
               !(up = accepts("192.0.2.10", 5060) && accepts("192.0.2.10", 5061) &&
                      accepts("192.0.2.10", 5062)) &&
               Clock::now() < until)
            std::this_thread::sleep_for(milliseconds(100));
        ok_ = ok_ && up;
    }
    bool ok() const { return ok_; }
    std::string dir() const { return run_; }
    std::string log() const { return slurp(run_ + "/log"); }
    // The source ports of the device's established connections to the port.
    std::vector<std::string> links(int port) const
    {
        const std::string out =
            run(net_.in_peer("ss -Htn state established '( sport = :" + std::to_string(port) + " )'"));
        std::vector<std::string> ports;
        const std::regex peer("192\\.0\\.2\\.20:([0-9]+)");
        for (std::sregex_iterator i(out.begin(), out.end(), peer), e; i != e; ++i)
            ports.push_back((*i)[1].str());
        return ports;
    }
    // Asks kamailio to close the device's link.
    bool drop_link() const
    {
        const std::string py =
            "import socket\n"
            "m = ('OPTIONS sip:drop@192.0.2.10 SIP/2.0\\r\\nVia: SIP/2.0/UDP "
            "192.0.2.10:5999;branch=z9hG4bKd1\\r\\n'\n"
            "     'From: <sip:t@192.0.2.10>;tag=1\\r\\nTo: <sip:drop@192.0.2.10>\\r\\nCall-ID: drop1\\r\\n'\n"
            "     'CSeq: 1 OPTIONS\\r\\nMax-Forwards: 5\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind(('192.0.2.10', 5999))\n"
            "s.sendto(m.encode(), ('192.0.2.10', 5060))\n";
        std::ofstream(run_ + "/drop.py") << py;
        return sh(net_.in_peer("python3 " + run_ + "/drop.py")) == 0;
    }

  private:
    bool accepts(const std::string &addr, int port) const
    {
        return sh(net_.in_peer("bash -c 'exec 3<>/dev/tcp/" + addr + "/" + std::to_string(port) + "'")) == 0;
    }

    const Net &net_;
    std::string run_;
    bool ok_ = false;
    std::unique_ptr<PeerProcess> proc_;
};

// The REGISTERs kamailio logged from the device's port, their Authorization.
std::vector<std::string> registers(const std::string &log, const std::string &proto, const std::string &port)
{
    const std::string up = proto == "tcp" ? "TCP" : "TLS";
    const std::regex reg("REG proto=" + proto + "\\|via=SIP/2\\.0/" + up + " 192\\.0\\.2\\.20:" + port +
                         "[^|]*\\|contact=<sip:100@192\\.0\\.2\\.20:" + port + ";transport=" + up +
                         ">[^|]*\\|src=192\\.0\\.2\\.20:" + port + "\\|auth=([^\\n]*)");
    std::vector<std::string> auths;
    for (std::sregex_iterator i(log.begin(), log.end(), reg), e; i != e; ++i)
        auths.push_back((*i)[1].str());
    return auths;
}

struct Transport {
    const char *name, *proto, *server, *connected;
    int port;
    long reconnect_ms; // the scan interval of a connected link, and time for the pass
};
void PrintTo(const Transport &t, std::ostream *os)
{
    *os << t.name;
}

const Transport kTcp{"tcp", "tcp", "P47=192.0.2.10", "connect to sip tcp server success!!! ", 5060, 2800};
const Transport kTls{"tls", "tls", "P47=192.0.2.10:5061", "sips: aid 0, connect to server success! ",
                     5061,  1800};

// Registering every 60 s with user 100, password "secret".
std::vector<std::string> account(const Transport &t, const char *server = nullptr)
{
    return {"P31=1",
            "P32=1",
            "P34=secret",
            "P36=100",
            server ? server : t.server,
            t.port == 5060 ? "P130=1" : "P130=2"};
}

// The device's local port from its connect line.
std::string local_port(const std::string &out, const Transport &t, size_t from = 0)
{
    std::smatch m;
    const std::string tail = out.substr(from);
    const std::regex re(std::string(t.connected) + "LocalIP 192\\.0\\.2\\.20, LocalPort ([0-9]+)");
    return std::regex_search(tail, m, re) ? m[1].str() : "";
}

class SiptlsKamailio : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!usable({"kamailio", "openssl", "python3"}, why_))
            GTEST_SKIP() << why_;
    }
    void TearDown() override { end_device(); }
    // Stops the device; a sanitizer build of it reports into its output.
    void end_device()
    {
        if (!dev_)
            return;
        dev_->stop();
        const std::string out = dev_->output();
        EXPECT_EQ(std::string::npos, out.find("ERROR: AddressSanitizer")) << out.substr(out.find("ERROR: A"));
        EXPECT_EQ(std::string::npos, out.find("runtime error:")) << out.substr(out.find("runtime error:"));
        dev_.reset();
    }
    // Namespaces, kamailio up and listening, the device's trust file.
    void start(const std::string &tag, const char *trust = "ca.pem")
    {
        net_ = std::make_unique<Net>(tag);
        ASSERT_TRUE(net_->ok) << "namespaces";
        root_ = std::make_unique<TempDir>(tag.c_str());
        kam_ = std::make_unique<Kamailio>(*net_, root_->str());
        ASSERT_TRUE(kam_->ok()) << kam_->log().substr(0, 4000);
        trust_file(trust);
    }
    void trust_file(const char *name)
    {
        const std::string dst = root_->str() + "/zvcfg/sip.pem";
        std::filesystem::create_directories(root_->str() + "/zvcfg");
        std::filesystem::remove(dst);
        if (name)
            std::filesystem::copy_file(kam_->dir() + "/" + name, dst);
    }
    std::string trace() const
    {
        return "\n--- device\n" + (dev_ ? dev_->output().substr(0, 12000) : "") + "\n--- kamailio\n" +
               kam_->log().substr(0, 6000);
    }

    std::string why_;
    std::unique_ptr<Net> net_;
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<Kamailio> kam_;
    std::unique_ptr<Device> dev_;
};

class Registers : public SiptlsKamailio, public ::testing::WithParamInterface<Transport>
{
};

// Both REGISTERs (the one challenged and the one with digest) come over the
// link's one connection, with its port in Via and Contact.
TEST_P(Registers, OnTheLinkWithDigest)
{
    const Transport &t = GetParam();
    start(std::string("st") + t.name[1]);
    dev_ = std::make_unique<Device>(*net_, root_->str(), account(t));
    ASSERT_TRUE(dev_->wait_for("SIP: account 0 reg success", seconds(40))) << trace();
    const std::string out = dev_->output();
    const std::string port = local_port(out, t);
    ASSERT_FALSE(port.empty()) << trace();
    EXPECT_NE(out.find("CC 797"), std::string::npos);
    const std::vector<std::string> auths = registers(kam_->log(), t.proto, port);
    ASSERT_GE(auths.size(), 2u) << trace();
    EXPECT_EQ("<null>", auths[0]);
    EXPECT_EQ(0u, auths[1].find("Digest username=\"100\""));
}

INSTANTIATE_TEST_SUITE_P(Transports, Registers, ::testing::Values(kTcp, kTls),
                         [](const auto &i) { return std::string(i.param.name); });

// No trust file, another CA's, or the right CA's certificate for another
// address: the handshake fails, nothing reaches kamailio's route, no
// REGISTER. Storing the right file lets the link's next connect succeed.
TEST_F(SiptlsKamailio, RefusesUntrustedOrMisnamedServers)
{
    struct Case {
        const char *name, *trust, *server;
    } cases[] = {
        {"no trust file", nullptr, "P47=192.0.2.10:5061"},
        {"certificate for another address", "ca.pem", "P47=192.0.2.10:5062"},
        {"another CA", "other.pem", "P47=192.0.2.10:5061"},
    };
    start("str");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        end_device();
        trust_file(c.trust);
        dev_ = std::make_unique<Device>(*net_, root_->str(), account(kTls, c.server));
        EXPECT_TRUE(dev_->wait_for("sips: aid 0, SSL_HANDSHAKE_ERROR\n[^\\n]*\\n?sips: aid 0, received "
                                   "invalid data!!!",
                                   seconds(15)))
            << trace();
        EXPECT_EQ(dev_->output().find("connect to server success!"), std::string::npos) << trace();
    }
    EXPECT_EQ(kam_->log().find("REG proto"), std::string::npos) << trace();
    // Still the other CA's file: the link is rebuilt every 16 s; the right
    // file is read at the next connect.
    const size_t mark = dev_->output().size();
    trust_file("ca.pem");
    ASSERT_TRUE(dev_->wait_for("SIP: account 0 reg success", seconds(45), mark)) << trace();
    EXPECT_FALSE(local_port(dev_->output(), kTls, mark).empty());
}

class Reconnects : public SiptlsKamailio, public ::testing::WithParamInterface<Transport>
{
};

// kamailio closes the link of a registered device: the next scan check
// (2 s over TCP, 1 s over TLS once the link has been seen up) connects
// again, and the device registers on the new connection at once (the
// refresh of its 15-minute registration is far off); a call from baresip
// through kamailio then reaches it on the new link.
TEST_P(Reconnects, AfterKamailioClosesTheLink)
{
    const Transport &t = GetParam();
    if (!usable({"baresip"}, why_))
        GTEST_SKIP() << why_;
    start(std::string("sr") + t.name[1]);
    baresip_peer::Options o;
    o.netns = net_->peer;
    o.addr = "192.0.2.10";
    o.sip_port = 5070;
    o.max_seconds = 80;
    const std::string bdir = root_->str() + "/baresip";
    std::filesystem::create_directories(bdir);
    Baresip bs(bdir, o);
    ASSERT_TRUE(bs.ready()) << bs.log();
    std::vector<std::string> keys = account(t);
    keys.push_back("P32=15");
    keys.push_back("P8849=0");
    dev_ = std::make_unique<Device>(*net_, root_->str(), keys);
    ASSERT_TRUE(dev_->wait_for(std::string(t.connected), seconds(20))) << trace();
    const Clock::time_point connected = Clock::now();
    ASSERT_TRUE(dev_->wait_for("SIP: account 0 reg success", seconds(30))) << trace();
    const std::string first = local_port(dev_->output(), t);
    ASSERT_EQ(std::vector<std::string>{first}, kam_->links(t.port)) << trace();
    // After the scan's first check of the link (16 s after the connect).
    std::this_thread::sleep_until(connected + seconds(18));
    const size_t mark = dev_->output().size();
    ASSERT_TRUE(kam_->drop_link());
    Clock::time_point gone{}, back{};
    std::vector<std::string> now;
    for (const Clock::time_point until = Clock::now() + seconds(10); Clock::now() < until;) {
        now = kam_->links(t.port);
        if (gone == Clock::time_point{} && now.empty())
            gone = Clock::now();
        if (gone != Clock::time_point{} && !now.empty()) {
            back = Clock::now();
            break;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_NE(gone, Clock::time_point{}) << trace();
    ASSERT_NE(back, Clock::time_point{}) << trace();
    const auto took = std::chrono::duration_cast<milliseconds>(back - gone).count();
    RecordProperty("reconnect_ms", static_cast<int>(took));
    EXPECT_LT(took, t.reconnect_ms);
    ASSERT_EQ(1u, now.size());
    EXPECT_NE(first, now[0]);
    EXPECT_TRUE(
        dev_->wait_for(t.port == 5060 ? "aid 0 sip_tcp recv null data!!!" : "sips: aid 0, recv null data!!!",
                       seconds(2), mark))
        << trace();
    // The REGISTER (challenged, then with digest) on the new link.
    const std::string second = now[0];
    const Clock::time_point until = Clock::now() + seconds(10);
    while (registers(kam_->log(), t.proto, second).size() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(100));
    ASSERT_GE(registers(kam_->log(), t.proto, second).size(), 2u) << trace();
    EXPECT_EQ(second, local_port(dev_->output(), t, mark));
    // The 200 (kamailio has saved the new contact), then baresip's call.
    ASSERT_TRUE(dev_->wait_for("link rebuilt[^\\n]*register again[^]*CC 797 ", seconds(5), mark)) << trace();
    const size_t calls = dev_->output().size();
    ASSERT_TRUE(bs.command("dial", "sip:100@192.0.2.10"));
    EXPECT_TRUE(dev_->wait_for("CC 768 [^\\n]*PeerNumber=200[^\\n]*SelfNumber=100", seconds(10), calls))
        << trace() << "\n--- baresip\n"
        << bs.log().substr(0, 8000);
}

INSTANTIATE_TEST_SUITE_P(Transports, Reconnects, ::testing::Values(kTcp, kTls),
                         [](const auto &i) { return std::string(i.param.name); });

const char kMedia[] = " wMediaIP=3221226004 MediaPort=11780 CodecType=0";

std::string field(const std::string &line, const std::string &name)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("[ ]" + name + "=(-?[0-9]+)")) ? m[1].str() : "";
}

std::string last_line(const std::string &out, const std::string &head)
{
    const size_t at = out.rfind(head);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

class Calls : public SiptlsKamailio, public ::testing::WithParamInterface<Transport>
{
};

// baresip ("200" on 192.0.2.10:5070, UDP to kamailio) and the registered
// device: a call from baresip arrives on the device's link ("CC 768"), is
// answered and released by baresip; a call from the device goes out on the
// link, is answered by baresip and released by the device. Every request of
// the device, in dialog too, reaches kamailio over the link.
TEST_P(Calls, BothWaysThroughKamailio)
{
    const Transport &t = GetParam();
    if (!usable({"baresip"}, why_))
        GTEST_SKIP() << why_;
    start(std::string("sc") + t.name[1]);
    baresip_peer::Options o;
    o.netns = net_->peer;
    o.addr = "192.0.2.10";
    o.sip_port = 5070;
    o.max_seconds = 80;
    const std::string bdir = root_->str() + "/baresip";
    std::filesystem::create_directories(bdir);
    Baresip bs(bdir, o);
    ASSERT_TRUE(bs.ready()) << bs.log();
    std::vector<std::string> keys = account(t);
    keys.push_back("P8849=0");
    dev_ = std::make_unique<Device>(*net_, root_->str(), keys);
    ASSERT_TRUE(dev_->wait_for("SIP: account 0 reg success", seconds(40))) << trace();
    const std::string port = local_port(dev_->output(), t);
    ASSERT_FALSE(port.empty()) << trace();
    auto all = [&] { return trace() + "\n--- baresip\n" + bs.log().substr(0, 8000); };
    {
        SCOPED_TRACE("from baresip");
        const size_t mark = dev_->output().size();
        ASSERT_TRUE(bs.command("dial", "sip:100@192.0.2.10")) << all();
        ASSERT_TRUE(dev_->wait_for("CC 768 [^\\n]*PeerNumber=200[^\\n]*SelfNumber=100", seconds(10), mark))
            << all();
        const std::string setup = last_line(dev_->output().substr(mark), "CC 768 ");
        const std::string ids = " aid=0 tid=" + field(setup, "tid") + " cid=" + field(setup, "cid") +
                                " did=" + field(setup, "did");
        dev_->command("send 769 Status=180" + ids);
        EXPECT_FALSE(bs.wait_event("CALL_RINGING").empty()) << all();
        dev_->command("send 516 MediaValid=1" + ids + kMedia);
        EXPECT_TRUE(dev_->wait_for("CC 517 ", seconds(5), mark)) << all();
        ASSERT_FALSE(bs.wait_event("CALL_ESTABLISHED").empty()) << all();
        ASSERT_TRUE(bs.command("hangup"));
        EXPECT_TRUE(dev_->wait_for("CC 774 ", seconds(5), mark)) << all();
        EXPECT_FALSE(bs.wait_event("CALL_CLOSED").empty()) << all();
    }
    {
        SCOPED_TRACE("from the device");
        const size_t mark = dev_->output().size();
        dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
        ASSERT_TRUE(dev_->wait_for("CC 513 ", seconds(5), mark)) << all();
        const std::string in = bs.wait_event("CALL_INCOMING");
        ASSERT_FALSE(in.empty()) << all();
        EXPECT_NE(baresip_peer::json_field(in, "peeruri").find("sip:100@"), std::string::npos) << in;
        ASSERT_TRUE(bs.command("accept"));
        ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*MediaValid=1", seconds(5), mark)) << all();
        EXPECT_FALSE(bs.wait_event("CALL_ESTABLISHED", seconds(10), 1).empty()) << all();
        const std::string answered = last_line(dev_->output().substr(mark), "CC 772 ");
        dev_->command("send 518 aid=0 cid=" + field(answered, "cid") + " did=" + field(answered, "did") +
                      " tid=-1");
        EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark)) << all();
        EXPECT_FALSE(bs.wait_event("CALL_CLOSED", seconds(10), 1).empty()) << all();
    }
    // The device's requests as kamailio saw them: all on the link.
    const std::string log = kam_->log();
    for (const char *m : {"INVITE", "ACK", "BYE"}) {
        const std::regex on_link(std::string("CALL ") + m + " proto=" + t.proto +
                                 "\\|src=192\\.0\\.2\\.20:" + port + "\\|");
        EXPECT_TRUE(std::regex_search(log, on_link)) << m << all();
    }
    EXPECT_EQ(std::string::npos, log.find("CALL INVITE proto=udp|src=192.0.2.20")) << all();
}

INSTANTIATE_TEST_SUITE_P(Transports, Calls, ::testing::Values(kTcp, kTls),
                         [](const auto &i) { return std::string(i.param.name); });

class Direct : public SiptlsKamailio, public ::testing::WithParamInterface<Transport>
{
};

// baresip ("200" on 192.0.2.10:5060, TLS on 5061 with the test CA's
// certificate for that address) is the account's server: the device, not
// registering, calls it over its link; baresip answers, the device releases.
// Every request of the call goes over the link and baresip answers on it.
TEST_P(Direct, CallToBaresipOnTheLink)
{
    const Transport &t = GetParam();
    if (!usable({"baresip", "openssl"}, why_))
        GTEST_SKIP() << why_;
    const std::string tag = std::string("sd") + t.name[1];
    net_ = std::make_unique<Net>(tag);
    ASSERT_TRUE(net_->ok) << "namespaces";
    root_ = std::make_unique<TempDir>(tag.c_str());
    const std::string certs = root_->str() + "/certs";
    std::filesystem::create_directories(certs);
    ASSERT_TRUE(make_certificates(certs));
    std::ofstream(certs + "/srv_both.pem") << slurp(certs + "/srv.pem") << slurp(certs + "/srv.key");
    std::filesystem::create_directories(root_->str() + "/zvcfg");
    std::filesystem::copy_file(certs + "/ca.pem", root_->str() + "/zvcfg/sip.pem");
    baresip_peer::Options o;
    o.netns = net_->peer;
    o.addr = "192.0.2.10";
    o.sip_port = 5060;
    o.max_seconds = 60;
    o.certificate = certs + "/srv_both.pem";
    const std::string bdir = root_->str() + "/baresip";
    std::filesystem::create_directories(bdir);
    Baresip bs(bdir, o);
    ASSERT_TRUE(bs.ready()) << bs.log();
    auto all = [&] {
        return "\n--- device\n" + dev_->output().substr(0, 12000) + "\n--- baresip\n" + bs.log();
    };
    dev_ = std::make_unique<Device>(
        *net_, root_->str(),
        std::vector<std::string>{"P31=0", "P8849=0", t.server, t.port == 5060 ? "P130=1" : "P130=2"});
    ASSERT_TRUE(dev_->wait_for(t.connected, seconds(40))) << all();
    const std::string port = local_port(dev_->output(), t);
    ASSERT_FALSE(port.empty()) << all();
    const size_t mark = dev_->output().size();
    dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
    ASSERT_TRUE(dev_->wait_for("CC 513 ", seconds(5), mark)) << all();
    const std::string in = bs.wait_event("CALL_INCOMING");
    ASSERT_FALSE(in.empty()) << all();
    EXPECT_NE(baresip_peer::json_field(in, "peeruri").find("sip:100@"), std::string::npos) << in;
    ASSERT_TRUE(bs.command("accept"));
    ASSERT_TRUE(dev_->wait_for("CC 772 [^\\n]*MediaValid=1", seconds(5), mark)) << all();
    EXPECT_FALSE(bs.wait_event("CALL_ESTABLISHED").empty()) << all();
    const std::string answered = last_line(dev_->output().substr(mark), "CC 772 ");
    dev_->command("send 518 aid=0 cid=" + field(answered, "cid") + " did=" + field(answered, "did") +
                  " tid=-1");
    EXPECT_TRUE(dev_->wait_for("CC 519 ", seconds(5), mark)) << all();
    EXPECT_FALSE(bs.wait_event("CALL_CLOSED").empty()) << all();
    // baresip's trace: each request of the call came over the link, from
    // its own port, and the answers went back on it.
    const std::string link = "192\\.0\\.2\\.20:" + port,
                      server = "192\\.0\\.2\\.10:" + std::to_string(t.port);
    for (const char *m : {"INVITE", "ACK", "BYE"}) {
        const std::regex sent(std::string(t.proto) + " " + link + " -> " + server + "\\r?\\n" + m + " sip:",
                              std::regex::icase);
        EXPECT_TRUE(std::regex_search(bs.log(), sent)) << m << all();
    }
    const std::regex answered_on_link(
        std::string(t.proto) + " " + server + " -> " + link + "\\r?\\nSIP/2\\.0 200", std::regex::icase);
    EXPECT_TRUE(std::regex_search(bs.log(), answered_on_link)) << all();
}

INSTANTIATE_TEST_SUITE_P(Transports, Direct, ::testing::Values(kTcp, kTls),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
