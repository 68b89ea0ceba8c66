// Call control with the real SIP process and media server (callscript's
// interactive mode) against baresip on loopback; the test plays the line
// process. A three-way conference of the device with two baresip peers, the
// second reached through kamailio;
// calls with baresip under SRTP (mediaenc=srtp) and without: its packets
// are accepted, ours authenticated by it, its telephone events give the
// receive line, and hold and resume keep SRTP.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "baresip_peer.h"
#include "call_peer_device.h"
#include "callscript_peer.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace callscript_peer;
using call_peer::grep;
using call_peer::play;

// RTP packets baresip received in its call ("rcvd=N" of the audio stream).
long received(baresip_peer::Baresip &b)
{
    std::string data;
    if (!b.command("audio_debug", "", &data))
        return -1;
    std::smatch m;
    return std::regex_search(data, m, std::regex("rcvd=([0-9]+)")) ? std::stol(m[1].str()) : -1;
}

// What baresip received over `window`, counted once 300 ms have let the
// hold or resume just made reach its stream.
long received_over(baresip_peer::Baresip &b, std::chrono::milliseconds window)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = received(b);
    std::this_thread::sleep_for(window);
    return received(b) - before;
}

std::string audio_debug(baresip_peer::Baresip &b)
{
    std::string data;
    b.command("audio_debug", "", &data);
    return data;
}

class CallBaresip : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!have("baresip"))
            GTEST_SKIP() << "needs baresip";
        dev_port_ = FreeLoopbackPort(SOCK_DGRAM);
        ASSERT_NE(dev_port_, 0);
    }

    std::string dev_uri() const { return "sip:100@127.0.0.1:" + std::to_string(dev_port_); }

    std::unique_ptr<Device> start(uint16_t server_port, const std::vector<std::string> &keys,
                                  const std::string &profile = "adapter")
    {
        auto d = call_peer::start_device(root_.str(), profile, dev_port_, server_port, keys);
        EXPECT_TRUE(d->started() && d->wait_for("SrcPort=" + std::to_string(dev_port_), seconds(25)))
            << d->transcript().substr(0, 6000);
        return d;
    }

    std::unique_ptr<baresip_peer::Baresip> peer(const std::string &name, const std::string &user,
                                                const std::string &mediaenc, bool auto_answer)
    {
        const std::string dir = root_.str() + "/" + name;
        std::filesystem::create_directories(dir);
        baresip_peer::Options o;
        o.user = user;
        o.mediaenc = mediaenc;
        o.auto_answer = auto_answer;
        o.max_seconds = 80;
        auto b = std::make_unique<baresip_peer::Baresip>(dir, o);
        EXPECT_TRUE(b->ready()) << b->log();
        return b;
    }

    // baresip calls the device; going off-hook answers: line 0 talks.
    void answered(Device &d, baresip_peer::Baresip &b, size_t from)
    {
        ASSERT_TRUE(b.command("dial", dev_uri()));
        ASSERT_TRUE(d.wait_for("FXSCallPro 263 ", seconds(10), from)) << d.transcript().substr(from, 6000);
        ASSERT_TRUE(play(d, "send 256 aid=-1"));
        ASSERT_FALSE(b.wait_event("CALL_ESTABLISHED").empty())
            << b.log() << d.transcript().substr(from, 6000);
        ASSERT_TRUE(d.wait_for("STATE 0 100", seconds(5), from)) << d.transcript().substr(from, 6000);
    }

    TempDir root_{"cbp"};
    uint16_t dev_port_ = 0;
};

TEST_F(CallBaresip, ThreeWayConferenceWithTwoPeers)
{
    // The second call goes through kamailio, the device's server, to B.
    auto b = peer("b", "300", "", true);
    const uint16_t kam = FreeLoopbackPort();
    ASSERT_NE(kam, 0);
    Proxy proxy(root_.str(), kam, {{"300", b->sip_port()}});
    auto d = start(kam, {"P108=1"});
    auto a = peer("a", "200", "", false);
    const size_t m = d->mark();
    ASSERT_NO_FATAL_FAILURE(answered(*d, *a, m));
    ASSERT_TRUE(play(*d, "send 265"));
    ASSERT_TRUE(d->wait_for("FROM SIPPro 772 ", seconds(10), m)) << d->transcript().substr(m, 6000);
    ASSERT_TRUE(d->wait_for("STATE 0 129", seconds(5), m));
    ASSERT_TRUE(play(*d, "send 295 Number=\"300\" len=3"));
    ASSERT_FALSE(b->wait_event("CALL_ESTABLISHED").empty())
        << b->log() << d->transcript().substr(m, 8000) << proxy.log();
    EXPECT_TRUE(proxy.wait_for("REQ INVITE ruri=sip:300@127\\.0\\.0\\.1", seconds(1))) << proxy.log();
    ASSERT_TRUE(d->wait_for("STATE 0 130", seconds(10), m)) << d->transcript().substr(m, 8000);
    const size_t conf = d->mark();
    ASSERT_TRUE(play(*d, "send 265"));
    EXPECT_TRUE(d->wait_for("SIPPro 532 ", seconds(5), conf)) << d->transcript().substr(conf, 6000);
    EXPECT_TRUE(d->wait_for("MS MSConfGroupAddDspChn 0 ", seconds(5), conf));
    EXPECT_TRUE(d->wait_for("STATE 0 136", seconds(5), conf));
    // Both far ends hear the conference.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long a0 = received(*a), b0 = received(*b);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_GT(received(*a), a0 + 20) << audio_debug(*a) << d->transcript().substr(conf, 8000);
    EXPECT_GT(received(*b), b0 + 20) << audio_debug(*b);
    ASSERT_TRUE(play(*d, "send 290"));
    EXPECT_FALSE(a->wait_event("CALL_CLOSED").empty()) << d->transcript().substr(conf, 6000);
    EXPECT_FALSE(b->wait_event("CALL_CLOSED").empty());
    // Both lines released; the port goes back to idle once both are done.
    for (const char *opened : {"FROM SIPPro 768 ", "FROM SIPPro 513 "}) {
        const std::vector<std::string> l = grep(d->transcript().substr(m), {opened});
        ASSERT_FALSE(l.empty()) << opened;
        std::smatch cid;
        ASSERT_TRUE(std::regex_search(l[0], cid, std::regex(" cid=[0-9]+ ")));
        EXPECT_TRUE(d->wait_for("SIPPro 518 [^\\n]*" + cid[0].str(), seconds(5), conf))
            << opened << d->transcript().substr(conf);
    }
    EXPECT_TRUE(d->wait_for("STATE 0 96", seconds(5), conf));
}

// A phone's digit in talk goes out as telephone events that end: baresip
// reports the key's start and its end (the end bit of the last events).
TEST_F(CallBaresip, DigitInTalkReachesThePeerAsEventsThatEnd)
{
    auto d = start(FreeLoopbackPort(SOCK_DGRAM), {}, "phone1");
    auto b = peer("b", "200", "", false);
    const size_t m = d->mark();
    ASSERT_TRUE(b->command("dial", dev_uri()));
    ASSERT_TRUE(d->wait_for("LCMEntry 2261 ", seconds(10), m)) << d->transcript().substr(m, 6000);
    ASSERT_TRUE(play(*d, "send 256 aid=-1"));
    ASSERT_FALSE(b->wait_event("CALL_ESTABLISHED").empty()) << b->log() << d->transcript().substr(m, 6000);
    ASSERT_TRUE(d->wait_for("STATE 0 100", seconds(5), m)) << d->transcript().substr(m, 6000);
    ASSERT_TRUE(play(*d, "send 3 Number=5 Duration=160"));
    EXPECT_EQ(baresip_peer::json_field(b->wait_event("CALL_DTMF_START"), "param"), "5")
        << b->log() << d->transcript().substr(m, 8000);
    EXPECT_FALSE(b->wait_event("CALL_DTMF_END").empty()) << b->log();
}

// One call from baresip, with its media encryption or none, held and
// resumed by each side in turn.
class MediaBaresip : public CallBaresip, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(MediaBaresip, PacketsEventsHoldAndResume)
{
    const std::string enc = GetParam();
    const bool srtp = !enc.empty();
    auto d = start(FreeLoopbackPort(SOCK_DGRAM), {srtp ? "P183=1" : "P183=0"});
    auto b = peer("b", "200", enc, false);
    const size_t m = d->mark();
    ASSERT_NO_FATAL_FAILURE(answered(*d, *b, m));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string debug = audio_debug(*b);
    EXPECT_NE(debug.find(srtp ? "menc: srtp (secure=yes)" : "menc: (none)"), std::string::npos) << debug;
    const long heard = received(*b);
    EXPECT_GT(heard, 30) << debug;

    // Its telephone events reach the receive line, once per digit.
    ASSERT_TRUE(b->command("sndcode", "#"));
    EXPECT_TRUE(d->wait_for("Chn 0 Line 0 Receive DTMF\\(Type=101\\) Event - 11\\n", seconds(5), m))
        << d->transcript().substr(m, 8000);

    // Held and resumed by baresip: SRTP goes on both ways.
    const size_t hold = d->mark();
    ASSERT_TRUE(b->command("hold"));
    EXPECT_TRUE(d->wait_for("MS MSDspSetOnlyRev 0[\\s\\S]*SIPPro 792 ", seconds(5), hold))
        << d->transcript().substr(hold);
    EXPECT_LE(received_over(*b, std::chrono::milliseconds(800)), 2)
        << "the device sends to a far end that holds" << d->transcript().substr(hold);
    const size_t resume = d->mark();
    ASSERT_TRUE(b->command("resume"));
    EXPECT_TRUE(d->wait_for("MS MSDspSetSendRev 0[\\s\\S]*SIPPro 792 ", seconds(5), resume))
        << d->transcript().substr(resume);
    EXPECT_GT(received_over(*b, std::chrono::seconds(1)), 20)
        << audio_debug(*b) << d->transcript().substr(m, 8000);

    // Held by the device's flash and resumed by the next one: the same.
    const size_t flash = d->mark();
    ASSERT_TRUE(play(*d, "send 265"));
    EXPECT_TRUE(d->wait_for("SIPPro 527 [^\\n]*HoldType=11", seconds(5), flash))
        << d->transcript().substr(flash);
    EXPECT_TRUE(d->wait_for("STATE 0 129", seconds(5), flash)) << d->transcript().substr(flash);
    EXPECT_LE(received_over(*b, std::chrono::milliseconds(800)), 2) << d->transcript().substr(flash);
    ASSERT_TRUE(play(*d, "send 265"));
    EXPECT_TRUE(d->wait_for("SIPPro 532 ", seconds(5), flash)) << d->transcript().substr(flash);
    EXPECT_TRUE(d->wait_for("STATE 0 100", seconds(5), flash)) << d->transcript().substr(flash);
    EXPECT_GT(received_over(*b, std::chrono::seconds(1)), 20)
        << audio_debug(*b) << d->transcript().substr(flash);
    ASSERT_TRUE(b->command("sndcode", "5"));
    EXPECT_TRUE(d->wait_for("Chn 0 Line 0 Receive DTMF\\(Type=101\\) Event - 5\\n", seconds(5), m))
        << d->transcript().substr(m, 8000);
    if (srtp) {
        const std::string after = audio_debug(*b);
        EXPECT_NE(after.find("menc: srtp (secure=yes)"), std::string::npos) << after;
    }

    ASSERT_TRUE(b->command("hangup"));
    EXPECT_TRUE(d->wait_for("FROM SIPPro 774 ", seconds(5), m));
    const std::string out = d->transcript().substr(m);
    EXPECT_EQ(grep(out, {"Receive DTMF(Type=101) Event - 11"}).size(), 1u) << out.substr(0, 8000);
    EXPECT_EQ(grep(out, {"Receive DTMF(Type=101) Event - 5"}).size(), 1u);
    EXPECT_TRUE(grep(out, {"srtp_unprotect err"}).empty()) << out.substr(0, 8000);
    EXPECT_TRUE(grep(out, {"srtp_protect"}).empty());
    EXPECT_TRUE(grep(b->log(), {"srtp", "fail"}).empty()) << b->log();
}

INSTANTIATE_TEST_SUITE_P(Enc, MediaBaresip, ::testing::Values("srtp", ""),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param).empty() ? std::string("none") : std::string(i.param);
                         });

} // namespace
