// Call control, the SIP process and the media server in one process
// ("callscript -", phone profile) registering with kamailio on loopback:
// a call the phone places through kamailio to sipp, answered and ended by
// the phone's on-hook, and a call sipp places to the phone's registered
// contact, answered off-hook and ended by sipp's BYE.
#include <gtest/gtest.h>

#include "callscript_peer.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace callscript_peer;

TEST(CallscriptSipp, CallsOutAndInThroughTheRegistrar)
{
    if (!have("kamailio") || !have("sipp"))
        GTEST_SKIP() << "needs kamailio and sipp";
    TempDir dir("csp");
    const uint16_t kam = FreeLoopbackPort(), sip = FreeLoopbackPort(), uas = FreeLoopbackPort(),
                   uac = FreeLoopbackPort(), rtp = FreeRtpBase();
    ASSERT_TRUE(kam && sip && uas && uac && rtp);
    Proxy proxy(dir.str(), kam, {{"200", uas}});
    Device phone(dir.str(), "profile phone4\nreal sip,media\n" + loopback_keys(sip, rtp, kam) + "start\n");
    ASSERT_TRUE(phone.started()) << phone.transcript();
    // The first registration starts 12 s after power-on; digest on the 401.
    ASSERT_TRUE(proxy.wait_for("REQ REGISTER[^\\n]*\\n[\\s\\S]*REQ REGISTER", seconds(25))) << proxy.log();
    ASSERT_TRUE(phone.wait_for("FROM SIPPro 797", seconds(5))) << phone.transcript();

    // Out: sipp's answering scenario behind kamailio.
    Proc answerer({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(uas), "-m", "1", "-nostdin",
                   "-timeout", "30s"},
                  dir.str() + "/uas.txt", dir.str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t at = phone.mark();
    ASSERT_TRUE(phone.step("send 256 aid=-1", seconds(5)));
    ASSERT_TRUE(phone.step("send 295 Number=\"200\" len=3", seconds(5)));
    ASSERT_TRUE(phone.wait_for("SIPPro 512 [^\\n]*PeerNumber=\"200\"", seconds(5), at)) << phone.transcript();
    ASSERT_TRUE(phone.wait_for("FROM SIPPro 772", seconds(10), at)) << phone.transcript() << proxy.log();
    EXPECT_TRUE(phone.wait_for("MS MSTermReqConnectDsp", seconds(2), at));
    EXPECT_TRUE(proxy.wait_for("REQ INVITE ruri=sip:200@127.0.0.1", seconds(1)));
    ASSERT_TRUE(phone.step("send 290", seconds(5)));
    EXPECT_TRUE(phone.wait_for("SIPPro 518", seconds(5), at));
    EXPECT_EQ(answerer.wait_exit(seconds(15)), 0) << slurp(dir.str() + "/uas.txt");

    // In: sipp calls user 100 at kamailio, which finds the phone's contact.
    at = phone.mark();
    Proc caller({"sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(kam), "-s", "100", "-i", "127.0.0.1",
                 "-p", std::to_string(uac), "-m", "1", "-d", "1000", "-nostdin", "-timeout", "30s"},
                dir.str() + "/uac.txt", dir.str());
    ASSERT_TRUE(phone.wait_for("FROM SIPPro 768", seconds(10), at)) << phone.transcript() << proxy.log();
    ASSERT_TRUE(phone.wait_for("SIPPro 769", seconds(5), at));
    ASSERT_TRUE(phone.step("send 256 aid=-1", seconds(5)));
    EXPECT_TRUE(phone.wait_for("SIPPro 516", seconds(5), at)) << phone.transcript();
    EXPECT_TRUE(phone.wait_for("FROM SIPPro 774", seconds(10), at)) << phone.transcript().substr(at);
    EXPECT_EQ(caller.wait_exit(seconds(15)), 0) << slurp(dir.str() + "/uac.txt") << proxy.log();
    phone.quit();
}

} // namespace
