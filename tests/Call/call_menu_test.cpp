// The spoken configuration menu on an adapter: options, read-outs, changes,
// invalid entries, the transport entry, the factory-reset code.
#include <fstream>
#include <sstream>

#include "scenario.h"

namespace
{

#include "call_menu_cases.inc"

// Plays the menu scenarios through Check, then runs three single scripts and compares both their
// transcript and the settings file they leave under Root(). The file is read only after
// CallScriptRun has returned, because the menu saves its changes while the script runs.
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

// The pair must be bounded on both sides, so that "P12=10" is not found inside "P12=100". A pair
// at the very start of the file has no leading separator and is tested by its position.
bool Stored(const std::string &file, const std::string &pair)
{
    return file.find("&" + pair + "&") != std::string::npos ||
           file.find("&" + pair + "\n") != std::string::npos || file.find(pair + "&") == 0;
}

TEST(CallMenuStore, TransportAndPortReachTheStoredFile)
{
    // The keys 5, 0, 7, 0 before KEY(11) form port 5070, which is appended to both server names,
    // while P130 and P830 both go from 1 to 0.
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
    // After the keys 0 and 2 come twelve digits, three for each part of the address: 192 002 001
    // 010. The leading zeros are dropped in the stored values, so 010 becomes P12=10.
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
    // Each digit goes in as a message of its own, the way single key presses arrive.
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
