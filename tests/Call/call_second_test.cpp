// A second call beside a held one on an adapter: the held call, swap,
// the three-way conference, blind and attended transfer, call waiting with
// its tone cadence.
#include "scenario.h"

namespace
{

// Line 0 talks in dialog 4, call 3.
#define TALK                                                                                                 \
    "start\nsend 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\nsend 517 cid=3 did=4\n"
// Flash, the hold is confirmed, "55" is dialled on line 1 (call 9).
#define SECOND TALK "send 265\nsend 772 did=4\nsend 295 Number=\"55\" len=2\nsend 513 cid=9\n"
// ... and answered: line 1 talks in dialog 8 while line 0 is held.
#define NS_TALK SECOND "send 772 cid=9 did=8\n"

const Case kCases[] = {
    {"flash holds line 0 and dials on line 1",
     "profile adapter\n" SECOND "send 772 cid=9 did=8\n",
     {"MS MSDspReqPlayTone 0 31", "SIPPro 527&&Line=0&&cid=3&&HoldType=11",
      "FXSCallPro 258&&InitiateFlag=1 CurLine=1", "STATE 0 128", "STATE 0 129",
      "SIPPro 512&&Line=1&&PeerNumber=\"55\"", "FXSCallPro 262 len=4 Chn=0 Line=1", "2264", "STATE 0 130"},
     {"unprocess"}},
    {"a number dialled before the hold is confirmed is lost",
     "profile adapter\n" TALK "send 265\nsend 295 Number=\"55\" len=2\n",
     {"STATE 0 128", "LOG CallCtl: Chn 0 Line 0 rev unprocess event 0x127 in CALLS_STATE_NS_WAIT!"},
     {"SIPPro 512"}},
    {"the dialling timer of the second call gives the busy tone",
     "profile adapter\n" TALK "send 265\nsend 772 did=4\ntick 3000\n",
     {"STATE 0 129", "@3000 MS MSDspReqPlayTone 0 33"},
     {"@2999 MS MSDspReqPlayTone 0 33"}},
    {"flash in the second call swaps the calls",
     "profile adapter\nset P108=0\n" NS_TALK "send 265\n",
     {"STATE 0 130", "SIPPro 527&&Line=1&&cid=9&&did=8&&HoldType=11", "SIPPro 532&&cid=3&&did=4"},
     {"MSConfGroupAddDspChn", "STATE 0 136"}},
    {"flash with the conference setting joins both lines",
     "profile adapter\nset P108=1\n" NS_TALK "send 265\n",
     {"STATE 0 130", "SIPPro 532&&cid=3", "MS MSConfGroupAddDspChn 0 1", "MS MSConfGroupAddTermReq 1 10000 2",
      "MS MSConfGroupAddTermReq 1 10002 2", "2276", "STATE 0 136"},
     {"SIPPro 527&&cid=9"}},
    {"a far end leaving the conference leaves the other line in talk",
     "profile adapter\nset P108=1\n" NS_TALK "send 265\nsend 774 cid=9\n",
     {"STATE 0 136", "LOG CallCtl: line 1 exit conf", "SIPPro 775&&cid=9", "2284",
      "LOG CallCtl: Conference END, switch to talk with line 0", "STATE 0 100"},
     {}},
    {"on-hook in the conference releases both lines",
     "profile adapter\nset P108=1\n" NS_TALK "send 265\nsend 290\n",
     {"STATE 0 136", "SIPPro 518&&Line=0&&cid=3", "SIPPro 518&&cid=9", "FXSCallPro 292", "STATE 0 101"},
     {}},
    {"flash in the conference drops the current line",
     "profile adapter\nset P108=1\n" NS_TALK "send 265\nsend 265\n",
     {"STATE 0 136", "SIPPro 518&&cid=9", "MS MSConfGroupIdle 1", "LOG CallCtl: conf end", "STATE 0 100"},
     {}},
    {"*87 blind-transfers the held call; accepted, the port dials again",
     "profile adapter\n" TALK "send 265\nsend 772 did=4\nsend 295 Number=\"*8755\" len=5\nsend 800 cid=3\n"
     "tick 96\n",
     {"SIPPro 536&&cid=3&&CallerNumber=\"100\" CalleeNumber=\"55\"", "STATE 0 133", "SIPPro 518&&cid=3",
      "MS MSDspReqPlayTone 0 34", "@95 MS MSDspReqPlayTone 0 31", "@95 FXSCallPro 258&&InitiateFlag=1",
      "@95 STATE 0 97"},
     {"@94 MS MSDspReqPlayTone 0 31"}},
    {"a blind transfer that fails resumes the held call",
     "profile adapter\n" TALK "send 265\nsend 772 did=4\nsend 295 Number=\"*8755\" len=5\nsend 801 cid=3\n",
     {"STATE 0 133", "SIPPro 532&&cid=3", "STATE 0 100"},
     {"SIPPro 518"}},
    {"*23 calls a conference target without its prefix",
     "profile adapter\n" TALK "send 265\nsend 772 did=4\nsend 295 Number=\"*2355\" len=5\n",
     {"SIPPro 512&&Line=1&&PeerNumber=\"55\""},
     {"PeerNumber=\"*23"}},
    {"on-hook while the second call rings transfers the held call to it",
     "profile adapter\n" SECOND "send 771 cid=9\nsend 290\n",
     {"MS MSDspReqPlayTone 0 32", "FXSCallPro 263",
      "SIPPro 534&&cid=9&&CallerNumber=\"55\" CalleeNumber=\"100\"", "FXSCallPro 292", "STATE 0 101"},
     {"STATE 0 135"}},
    {"flash in the second call's set-up cancels it and resumes the first",
     "profile adapter\n" SECOND "send 265\n",
     {"SIPPro 520&&cid=9", "SIPPro 532&&cid=3", "STATE 0 100"},
     {}},
    {"the held call ending while the second is set up gives the busy tone",
     "profile adapter\n" SECOND "send 774 cid=3\n",
     {"MS MSDspReqPlayTone 0 33", "STATE 0 102"},
     {}},
    {"the second call ending in talk leaves the held one, off-hook resumes it",
     "profile adapter\n" NS_TALK "send 774 cid=9\nsend 265\n",
     {"MS MSDspReqPlayTone 0 33", "STATE 0 131", "SIPPro 532&&cid=3", "STATE 0 100"},
     {}},
};

class CallSecond : public Scenario
{
};

TEST_P(CallSecond, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallSecond, ::testing::ValuesIn(kCases), CaseName);

// A waiting call in talk: tone 39, the CAS signal for caller ID type II,
// then tone 34 for 0.9 s every 5.9 s; the tone timer paces it all.
const Case kWaiting[] = {
    {"the cadence and the time-out",
     "profile adapter\nset P853=0\n" TALK "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\ntick 9000\n",
     {"MS MSDspReqPlayTone 0 39", "SIPPro 769&&Line=1&&cid=7&&Status=180", "STATE 0 132",
      "@40 MS MSDspReqStopTone 0 39", "@43 LOG CallCtl: Chn 0, Send CAS for CIDII",
      "@43 MS MSDspReqPlayDTAS 0", "@51 MS MSDspReqStopTone 0 37", "@311 MS MSDspReqPlayTone 0 34",
      "@401 MS MSDspReqStopTone 0 34", "@901 MS MSDspReqPlayTone 0 34", "@991 MS MSDspReqStopTone 0 34",
      "@1491 MS MSDspReqPlayTone 0 34", "@9000 SIPPro 548&&Line=1&&cid=7", "@9000 STATE 0 100"},
     {"@8999 STATE 0 100", "@8999 SIPPro 548"}},
    {"DTMF caller ID: no CAS signal",
     "profile adapter\nset P853=5\n" TALK "send 768 tid=6 cid=7 did=8 aid=0\ntick 60\nsend 3 Number=15\n",
     {"@40 MS MSDspReqStopTone 0 39", "@51 MS MSDspReqStopTone 0 37",
      "LOG CallCtl: Chn 0 rev DTMF D ACK for CIDII"},
     {"MSDspReqPlayDTAS", "MSDspReqShowCID"}},
    {"the caller-ID acknowledgement sends the waiting caller's number",
     "profile adapter\nset P853=0\n" TALK "send 768 tid=6 cid=7 did=8 aid=0 PeerNumber=\"200\"\ntick 45\n"
     "send 3 Number=15\n",
     {"@43 MS MSDspReqPlayDTAS 0", "LOG CallCtl: Chn 0 rev DTMF D ACK for CIDII", "MS MSDspReqShowCID 0 2"},
     {}},
    {"flash takes the waiting call, the ACK makes it the current one",
     "profile adapter\n" TALK "send 768 tid=6 cid=7 did=8 aid=0\nsend 265\nsend 517 cid=7 did=8\n",
     {"STATE 0 132", "SIPPro 527&&Line=0&&cid=3&&HoldType=11", "SIPPro 516&&cid=7", "STATE 0 130"},
     {}},
    {"on-hook releases the current call and rings for the waiting one",
     "profile adapter\n" TALK "send 768 tid=6 cid=7 did=8 aid=0\nsend 290\n",
     {"STATE 0 132", "SIPPro 518&&cid=3", "FXSCallPro 263", "STATE 0 99"},
     {}},
    {"the waiting caller gives up: talk goes on",
     "profile adapter\n" TALK "send 768 tid=6 cid=7 did=8 aid=0\nsend 774 cid=7\n",
     {"STATE 0 132", "STATE 0 100"},
     {"SIPPro 518"}},
    {"the current far end hangs up: busy tone, the waiting call is held",
     "profile adapter\n" TALK "send 768 tid=6 cid=7 did=8 aid=0\nsend 774 cid=3\n",
     {"STATE 0 132", "MS MSDspReqPlayTone 0 33", "STATE 0 131"},
     {}},
};

class CallWaiting : public Scenario
{
};

TEST_P(CallWaiting, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallWaiting, ::testing::ValuesIn(kWaiting), CaseName);

// The multi-line phone's ways into the same states: the transfer key takes
// a free line for the consultation; a held conference loses its members.
#define PHONE                                                                                                \
    "profile phone4\nset P271=1 P401=1 P299=0\nstart\nset Valide[0]=1 Valide[1]=1 RegStatus[0]=1 "           \
    "RegStatus[1]=1\n"
#define PTALK0 "send 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\nsend 517 cid=3 did=4\n"
#define PTALK(n, tid, cid, did, peer)                                                                        \
    "send 768 tid=" #tid " cid=" #cid " did=" #did " aid=0 PeerNumber=\"" peer "\"\nsend 267 Line=" #n       \
    "\nsend 517 cid=" #cid " did=" #did "\n"

const Case kPhone[] = {
    {"the transfer key: consultation on a free line, then the transfer",
     PHONE PTALK0 "send 269\nsend 772 did=4\nsend 295 Number=\"200\" len=3\nsend 513 Line=1 cid=11\n"
                  "send 772 cid=11 did=12\nsend 269\n",
     {"SIPPro 527&&Line=0&&cid=3", "LCMEntry 2274&&Index=0", "STATE 0 128", "STATE 0 129",
      "LOG CallCtl: Attended Transfer Get Idle Line 1 (aid 0)", "SIPPro 512&&Line=1&&PeerNumber=\"200\"",
      "LCMEntry 2293&&Index=1", "STATE 0 130",
      "SIPPro 534&&cid=11&&CallerNumber=\"200\" CalleeNumber=\"100\""},
     {"Blind Transfer"}},
    {"a held conference of three: two releases send the last member back to hold",
     PHONE PTALK0 PTALK(1, 6, 7, 8, "200")
         PTALK(2, 10, 9, 11, "300") "send 270\nsend 268\nsend 774 cid=7\nsend 774 cid=9\n",
     {"STATE 0 136", "STATE 0 141", "LOG CallCtl: line 1 exit conf", "SIPPro 775&&cid=7",
      "LOG CallCtl: line 2 exit conf", "SIPPro 775&&cid=9",
      "LOG CallCtl: conf end, line 0 back to hold state", "STATE 0 135"},
     {}},
    {"a conference of three keeps going when one far end leaves",
     PHONE PTALK0 PTALK(1, 6, 7, 8, "200") PTALK(2, 10, 9, 11, "300") "send 270\nsend 774 cid=7\n",
     {"STATE 0 136", "LOG CallCtl: line 1 exit conf", "SIPPro 775&&cid=7"},
     {"Conference END"}},
};

class CallSecondPhone : public Scenario
{
};

TEST_P(CallSecondPhone, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallSecondPhone, ::testing::ValuesIn(kPhone), CaseName);

} // namespace
