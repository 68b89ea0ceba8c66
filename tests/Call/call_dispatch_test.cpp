// The process and its dispatcher, driven by scenario scripts through the
// kernel: the fake SIP process, line process and screen bridge, the media
// doubles and call control's log lines come back as one transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace
{

const Case kCases[] = {
    {"start",
     "start\n",
     {"LOG CallCtl: Call Control Process Start...", "MS MSAddTermCallBack 0 0", "MS MSAddTermCallBack 0 1",
      "MS MSAddTermCallBack 0 2", "MS MSAddTermCallBack 0 3", "MS MSConfGroupReq",
      "MS SetConfGroupDspChn 1 0", "LOG ActionURL: type - 11, ActionUrl Task NOT ACTIVE !!!!"},
     {"MSAddTermCallBack 0 4", "ERROR"}},
    {"registered and refused",
     "start\nsend 797 aid=0\nsend 798 aid=0\n",
     {"LOG CallCtl: SendEvent2Lcm: aid 0, Line: 0, event 0x8d4", "LCMEntry 2260 len=216 Index=0 Account=0",
      "LCMEntry 2259 len=216 Index=0 Account=0"},
     {"ERROR"}},
    {"registration of an account that cannot call",
     "set P109=0\nstart\nsend 797 aid=0\n",
     {"LOG CallCtl: SendEvent2Lcm: aid 0, Line: 0, event 0x8d4"},
     {"LCMEntry 2260"}},
    {"a new call while dialling is rejected",
     "start\nstate 0 0 97\nsend 768 tid=7 aid=0 PeerNumber=\"100\"\n",
     {"LOG CallCtl: Chn 0, not in talk or idle state", "SIPPro 547 len=344 Chn=0 Line=0 tid=7"},
     {"SIPPro 543"}},
    {"the same INVITE again reaches the dialling state",
     "start\nstate 0 0 97\nsend 768 tid=0 aid=0\n",
     {"rev unprocess event 0x300 in CALLS_STATE_INITIATE"},
     {"SIPPro 547"}},
    {"a new call while dialling with busy forwarding",
     "profile adapter\nset P53110=1 P53111=2000\nstart\nstate 0 0 97\nsend 768 tid=7 aid=0\n",
     {"SIPPro 543 len=24 Chn=0 Line=255 tid=7 cid=0 did=0 aid=0 CallForwardType=2"},
     {"SIPPro 547"}},
    {"the screen cannot switch to a line being set up",
     "start\nstate 0 1 128\nsend 497 Line=1\n",
     {"LOG CallCtl: LCM req Switch Line from 0 to 1", "LOG CallCtl: Can't Switch Line, For State is 0x80"},
     {"type - 26"}},
    {"the screen switches to a held line",
     "start\nstate 0 2 135\nsend 497 Line=2\n",
     {"LOG CallCtl: LCM req Switch Line from 0 to 2", "LOG ActionURL: type - 26"},
     {"Can't Switch"}},
    {"a state without a handler",
     "start\nstate 0 0 145\nsend 3 Number=5\n",
     {"LOG CallCtl: Chn 0 Line 0: Unkown State 145"},
     {"type - 26", "type - 27"}},
    {"a call for an account beyond the channels",
     "start\nsend 768 Chn=1 tid=3 aid=1\nsend 774 Chn=0 Line=16\n",
     {"LOG CallCtl: drop event 0x300 for Chn 1 Line 0", "SIPPro 538 len=344 Chn=1 Line=0 tid=3",
      "LOG CallCtl: drop event 0x306 for Chn 0 Line 16"},
     {"SIPPro 547", "rev unprocess"}},
    {"a session refresh after the call ended",
     "start\nsend 4101 Chn=0 Line=0\n",
     {},
     {"SIPPro", "FXSCallPro", "unprocess"}},
    {"session expiry in talk",
     "start\nstate 0 0 100\nsend 4102 Chn=0 Line=0\nsend 4102 Chn=0 Line=0\n",
     {"MS MSDspStopSendRev 0", "MS MSTermReqDisConnectDsp 10000", "MS MSTermSetDefaultMedia 10000",
      "FXSCallPro 11 len=4 Chn=0 Line=0", "SIPPro 518 len=112 Chn=0 Line=0 tid=0 cid=-1 did=-1 aid=-1",
      "LOG ActionURL: type - 26"},
     {"SIPPro 518 len=112 Chn=0 Line=0 tid=0 cid=-1 did=-1 aid=-1\nSIPPro 518"}},
    {"session refresh re-arms at the floor",
     "start\nstate 0 0 100\nsend 4101 Chn=0 Line=0\ntick 3000\n",
     {"SIPPro 532 len=", "@3000 SIPPro 532"},
     {"@2999 SIPPro"}},
    {"busy-tone end",
     "start\nsend 4103 Chn=0 Line=0 tmid=300\n",
     {"LOG Callctl:0=============BUSY TONE TIME OUT==============", "LCMEntry 2368",
      "MS MSDspReqStopTone 0 33", "FXSCallPro 292 len=4 Chn=0 Line=0"},
     {}},
    {"menu flags",
     "start\nsend 2311\nsend 2312\n",
     {"LOG CallCtl: LCM Enter MenuCfg", "LOG CallCtl: LCM Exit MenuCfg"},
     {}},
    {"off-hook and on-hook raise their Action URLs",
     "profile adapter\nstart\nsend 256 aid=-1\nsend 290\n",
     {"LOG ActionURL: type - 4, ActionUrl Task NOT ACTIVE !!!!", "FXSCallPro 258", "LOG ActionURL: type - 26",
      "LOG ActionURL: type - 5, ActionUrl Task NOT ACTIVE !!!!", "FXSCallPro 292",
      "LOG ActionURL: type - 27"},
     {}},
    {"a line key on a single-line device is dropped",
     "profile adapter\nstart\nsend 267 Line=1\nsend 355\n",
     {},
     {"unprocess"}},
    {"a busy channel answers a direct FXO request",
     "profile adapter\nstart\nstate 0 0 100\nsend 313 Chn=0 Line=0 Chn2=1 Line2=0\n",
     {"CallCtlPro 315 len=8 Chn=1 Line=0 Chn2=0 Line2=0"},
     {}},
};

class CallDispatch : public Scenario
{
};
TEST_P(CallDispatch, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallDispatch, ::testing::ValuesIn(kCases), CaseName);

TEST(CallScript, ScriptErrorsAreReported)
{
    const auto lines = CallScriptRun("send 768\n", Root());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR send before start");
    EXPECT_EQ(CallScriptRun("start\nsend 768 NoSuchField=1\n", Root()).back(),
              "ERROR unknown field NoSuchField=1 for 768");
}

} // namespace
