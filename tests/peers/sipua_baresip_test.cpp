// tools/sipua on the phone profile in calls with baresip ("200" on
// 192.0.2.10:5060) in the peer namespace: calls each way, answered and
// released from either side.
#include <gtest/gtest.h>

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

[[maybe_unused]] std::string field(const std::string &line, const std::string &name)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("[ ]" + name + "=(-?[0-9]+)")) ? m[1].str() : "";
}

[[maybe_unused]] std::string last_line(const std::string &out, const std::string &head)
{
    const size_t at = out.rfind(head);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The device and baresip in their namespaces.
class SipuaBaresip : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!usable({"baresip"}, why))
            GTEST_SKIP() << why;
    }
    void start(baresip_peer::Options o = {}, const std::vector<std::string> &keys = {})
    {
        net_ = std::make_unique<Net>("sbr");
        ASSERT_TRUE(net_->ok) << "namespaces";
        root_ = std::make_unique<TempDir>("sbr");
        o.netns = net_->peer;
        o.addr = "192.0.2.10";
        o.sip_port = 5060;
        bs_ = std::make_unique<Baresip>(root_->str(), o);
        ASSERT_TRUE(bs_->ready()) << bs_->log();
        std::vector<std::string> k = {"P31=0", "P8849=0"};
        k.insert(k.end(), keys.begin(), keys.end());
        dev_ = std::make_unique<Device>(*net_, root_->str(), k);
        ASSERT_TRUE(dev_->started());
        ASSERT_TRUE(dev_->wait_for("Create Udp Socket: SrcIp=[^\\n]*SrcPort=5060", seconds(30)))
            << dev_->output().substr(0, 3000);
    }
    std::string trace() { return "\n--- device\n" + dev_->output() + "\n--- baresip\n" + bs_->log(); }

    std::unique_ptr<Net> net_;
    std::unique_ptr<TempDir> root_;
    std::unique_ptr<Baresip> bs_;
    std::unique_ptr<Device> dev_;
};

TEST_F(SipuaBaresip, DevicePlacesTheCallAndBaresipHangsUp)
{
    start();
    dev_->command(std::string("send 512 aid=0 PeerNumber=200") + kMedia);
    ASSERT_TRUE(dev_->wait_for("CC 513 ", seconds(5))) << trace();
    const std::string in = bs_->wait_event("CALL_INCOMING");
    ASSERT_FALSE(in.empty()) << trace();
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
    const size_t mark = dev_->output().size();
    ASSERT_TRUE(bs_->command("hangup"));
    EXPECT_TRUE(dev_->wait_for("CC 774 ", seconds(5), mark)) << trace();
    EXPECT_FALSE(bs_->wait_event("CALL_CLOSED").empty());
}

} // namespace
