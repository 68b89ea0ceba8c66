// The start wiring's fills, read through the tables the way their callers
// read them: call control reaches the SIP side, the board and the one parser
// of server paths.
#include "RTOS/oss/vos/start/start_wiring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Call/CallPeers.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgRecord.h"
#include "RTOS/midware/prov/prov_info.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_subscribe.h"
#include "support/temp_dev_root.h"

namespace
{

TEST(StartWiring, CallControlReachesTheSipSideAndTheBoard)
{
    TempDevRoot root("vw");
    start_wire();

    // Message waiting and the BLF-list members, as the SIP side keeps them.
    MWIFlag[2] = 1;
    EXPECT_EQ(gCallPeers.GetMWIFlag(2), 1);
    EXPECT_EQ(gCallPeers.HaveVoiceMail(), 2);
    MWIFlag[2] = 0;
    EXPECT_EQ(gCallPeers.HaveVoiceMail(), -1);
    SetBLFListKeyValue(3, "sip:201@127.0.0.1");
    ASSERT_NE(gCallPeers.GetBLFListKeyValue(3), nullptr);
    EXPECT_STREQ(gCallPeers.GetBLFListKeyValue(3), "sip:201@127.0.0.1");
    EXPECT_EQ(gCallPeers.GetBLFListKeyValue(-1), nullptr);

    // One parser of server paths: the client asks for "/" + path.
    FWSerInfostruct ser{};
    ser.SerType = 3;
    ASSERT_EQ(gCallPeers.ParseSerPathPtr("http://127.0.0.1:8080/rec?x=1", &ser), 0);
    EXPECT_STREQ(ser.ipaddr, "127.0.0.1");
    EXPECT_EQ(ser.port, 8080);
    EXPECT_STREQ(ser.path, "rec?x=1");

    // The board's line LEDs and speakers.
    CallMedia::ReqLineLedFlash(2, 1, 5);
    EXPECT_NE(LineLedNeedFlash[2].load(), 0);
    CallMedia::StopLineLedFlash(2);
    EXPECT_EQ(LineLedNeedFlash[2].load(), 0);
    SpeakerStatus = 0;
    CallMedia::BSPOpenSpeaker();
    EXPECT_EQ(SpeakerStatus, 1);
    CallMedia::BSPOpenRingSpeaker();
    EXPECT_EQ(SpeakerStatus, 2);
}

// The status page's PPPoE row reads the link's pid file, and its version
// text ends with the DSP part.
TEST(StartWiring, StatusPageReadsThePppLinkAndTheDspVersion)
{
    TempDevRoot root("vp", {"var/run"});
    start_wire();
    CfgBuffer.DHCPSupportFlag = 2; // PPPoE
    auto row = [](uint16_t key) {
        std::string out;
        AspFindStatusKey(key)->fn(out, key, 0);
        return out;
    };
    EXPECT_EQ(row(211), "Down");
    std::ofstream(root.file("/var/run/ppp0.pid")) << "4242\n";
    EXPECT_EQ(row(211), "Up");
    EXPECT_NE(row(68).find("<br>DSP--"), std::string::npos) << row(68);
    // "<n> KB" with n above 0 (a text search for "0 KB" matched any n ending in 0).
    const std::string mem = row(200);
    EXPECT_GT(std::strtoull(mem.c_str(), nullptr, 10), 0u) << mem;
    EXPECT_NE(mem.find(" KB"), std::string::npos) << mem;
}

} // namespace
