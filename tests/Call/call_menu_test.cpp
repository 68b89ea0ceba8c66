// The spoken configuration menu on an adapter: options, read-outs, changes,
// invalid entries, the transport entry, the factory-reset code.
#include <fstream>
#include <sstream>

#include "scenario.h"

namespace
{

// Off-hook and "***": the main menu plays.
#define MENU                                                                                                 \
    "profile adapter\nset P47=\"sip.test\" P747=\"sip2.test\"\nstart\nsend 256 aid=-1\n"                     \
    "send 295 Number=\"***\" len=3\n"
#define KEY(n) "send 3 Number=" #n "\n"

const Case kCases[] = {
    {"entering the menu", MENU, {"MS MSReqPlayCfgTone 10000 11", "STATE 0 139"}, {}},
    {"an unknown option plays invalid and the main menu",
     MENU KEY(0) KEY(9),
     {"MS MSReqStopCfgTone 10000", "MS MSReqPlayCfgTone 10000 12 11"},
     {}},
    {"9 steps the address mode and reads it back",
     MENU KEY(0) KEY(1) KEY(9) KEY(9),
     {"MS MSReqPlayCfgTone 10000 14", "MS MSReqPlayCfgTone 10000 61", "MS MSReqPlayCfgTone 10000 13"},
     {"12 11"}},
    {"with keypad updates locked 9 is invalid",
     "profile adapter\nset P88=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"***\" len=3\n" KEY(0) KEY(1)
         KEY(9),
     {"MS MSReqPlayCfgTone 10000 14", "MS MSReqPlayCfgTone 10000 12 11"},
     {"MS MSReqPlayCfgTone 10000 61"}},
    {"twelve digits set the subnet mask, read back without leading zeros",
     MENU KEY(0) KEY(3) KEY(2) KEY(5) KEY(5) KEY(2) KEY(5) KEY(5) KEY(0) KEY(1) KEY(0) KEY(0) KEY(0) KEY(0),
     {"MS MSReqPlayCfgTone 10000 16 2 5 5 10 2 5 5 10 1 0 10 0"},
     {"12 11"}},
    {"an octet above 255 is invalid",
     MENU KEY(0) KEY(2) KEY(9) KEY(9) KEY(9) KEY(0) KEY(0) KEY(0) KEY(0) KEY(0) KEY(2) KEY(0) KEY(1) KEY(0),
     {"MS MSReqPlayCfgTone 10000 12 11"},
     {"MS MSReqPlayCfgTone 10000 15 231"}},
    {"* moves along the options, # returns to the main menu",
     MENU KEY(0) KEY(2) KEY(10) KEY(11),
     {"MS MSReqPlayCfgTone 10000 15", "MS MSReqPlayCfgTone 10000 16", "MS MSReqPlayCfgTone 10000 11"},
     {"12 11"}},
    {"the transport entry: 1, *, a port of five digits is one key too many",
     MENU KEY(1) KEY(9) KEY(1) KEY(10) KEY(5) KEY(0) KEY(7) KEY(0) KEY(0) KEY(0),
     {"MS MSReqPlayCfgTone 10000 78 80", "MS MSReqPlayCfgTone 10000 12 11"},
     {}},
    {"the transport entry: 3 first is invalid at once",
     MENU KEY(1) KEY(9) KEY(3),
     {"MS MSReqPlayCfgTone 10000 12 11"},
     {}},
    {"option 99: 9 restarts",
     MENU KEY(9) KEY(9) KEY(9),
     {"MS MSReqPlayCfgTone 10000 23", "LOG ############## Need reboot type 4 ###########"},
     {}},
    {"option 99: a wrong key of the reset code is invalid",
     MENU KEY(9) KEY(9) KEY(7) KEY(3) KEY(3),
     {"MS MSReqPlayCfgTone 10000 12 11"},
     {"Need reboot"}},
    {"option 47: an address to call",
     MENU KEY(4) KEY(7) KEY(1) KEY(2) KEY(7) KEY(10) KEY(0) KEY(10) KEY(0) KEY(10) KEY(1) KEY(11),
     {"MS MSReqPlayCfgTone 10000 22", "MS MSDspReqStopTone 0 31", "SIPPro 512&&PeerNumber=\"127*0*0*1\""},
     {"12 11"}},
    {"option 80: on-hook rings with the MAC address as caller ID",
     MENU KEY(8) KEY(0) "send 290\n",
     {"MS MSReqPlayCfgTone 10000 60", "FXSCallPro 263"},
     {"FXSCallPro 292"}},
    {"on-hook ends the menu",
     MENU KEY(0) KEY(1) "send 290\n",
     {"FXSCallPro 292 len=4 Chn=0", "STATE 0 96"},
     {}},
};

class CallMenu : public Scenario
{
};

TEST_P(CallMenu, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallMenu, ::testing::ValuesIn(kCases), CaseName);

std::string StoredFile()
{
    std::ifstream in(Root() + "/tmp/cfg.bin");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Stored(const std::string &file, const std::string &pair)
{
    return file.find("&" + pair + "&") != std::string::npos ||
           file.find("&" + pair + "\n") != std::string::npos || file.find(pair + "&") == 0;
}

TEST(CallMenuStore, TransportAndPortReachTheStoredFile)
{
    const auto lines =
        CallScriptRun("profile adapter\nset P47=\"sip.test\" P747=\"sip2.test\" P130=1 P830=1\n"
                      "start\nsend 256 aid=-1\nsend 295 Number=\"***\" len=3\n" KEY(1) KEY(9) KEY(1) KEY(10)
                          KEY(5) KEY(0) KEY(7) KEY(0) KEY(11) "send 290\n",
                      Root());
    const std::string all = Joined(lines);
    EXPECT_EQ(Missing(lines, {"MS MSReqPlayCfgTone 10000 79 80", "MS MSReqPlayCfgTone 10000 78 80",
                              "FXSCallPro 292", "LOG SaveCfg2Flash"}),
              "")
        << all;
    const std::string file = StoredFile();
    for (const char *want : {"P47=sip.test:5070", "P747=sip2.test:5070", "P130=0", "P830=0"})
        EXPECT_TRUE(Stored(file, want)) << want << "\n" << file;
}

TEST(CallMenuStore, AnAddressIsStoredWhenTheMenuEnds)
{
    const auto lines = CallScriptRun(MENU KEY(0) KEY(2) KEY(1) KEY(9) KEY(2) KEY(0) KEY(0) KEY(2) KEY(0)
                                         KEY(0) KEY(1) KEY(0) KEY(1) KEY(0) "send 290\n",
                                     Root());
    EXPECT_EQ(Missing(lines, {"FXSCallPro 292", "LOG SaveCfg2Flash"}), "") << Joined(lines);
    const std::string file = StoredFile();
    for (const char *want : {"P9=192", "P10=2", "P11=1", "P12=10"})
        EXPECT_TRUE(Stored(file, want)) << want << "\n" << file;
}

TEST(CallMenuStore, ResetCodeRestoresTheFactorySettingsAndAsksForTheRestart)
{
    std::string script = MENU KEY(9) KEY(9);
    for (const char c : std::string("730518264907316542089713"))
        script += "send 3 Number=" + std::string(1, c) + "\n";
    const auto lines = CallScriptRun(script, Root());
    const std::string all = Joined(lines);
    EXPECT_EQ(Missing(lines, {"LOG ############## Need reboot type 7 ###########"}), "") << all;
    EXPECT_EQ(all.find("12 11"), std::string::npos) << all;
    // The code is never shown: not in the transcript, not in the stored file.
    EXPECT_EQ(all.find("730518264907316542089713"), std::string::npos);
    EXPECT_EQ(StoredFile().find("730518264907316542089713"), std::string::npos);
}

} // namespace
