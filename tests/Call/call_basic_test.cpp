// Calls on the module, an adapter and a single-account phone: incoming
// calls, ringing and its time-out, dialling, star codes, talk, hold,
// re-INVITEs, DTMF, caller ID, fax and REFER calls, do-not-disturb.
#include "scenario.h"

namespace
{

// An answered incoming call on the adapter: line 0 talks in dialog 4, call 3.
#define TALK                                                                                                 \
    "profile adapter\nstart\nsend 768 tid=5 cid=3 did=4 aid=0 PeerNumber=\"100\"\nsend 256 aid=-1\n"         \
    "send 517 cid=3 did=4\n"

const Case kCases[] = {
    {"module: an incoming call rings",
     "start\nsend 768 tid=5 cid=3 did=-1 aid=0 PeerNumber=\"100\"\n",
     {"FXSCallPro 263 len=12 Chn=0 Line=0 RingId=0 tid=10000",
      "SIPPro 769 len=116 Chn=0 Line=0 tid=5 cid=3 did=-1 aid=0 Status=180", "LOG ActionURL: type - 26",
      "STATE 0 99"},
     {"Status=183"}},
    {"module: early media is asked for",
     "start\nsend 768 tid=5 cid=3 aid=0 NeedEarly=1\n",
     {"SIPPro 769&&MediaPort=10000&&Direct=3&&Status=183&&NeedEarly=1"},
     {}},
    {"module: ring time-out",
     "start\nsend 768 tid=5 cid=3 aid=0\ntick 6000\n",
     {"@6000 FXSCallPro 292 len=4 Chn=0 Line=0", "@6000 SIPPro 548 len=344 Chn=0 Line=0 tid=5 cid=3",
      "@6000 LOG ActionURL: type - 27", "@6000 STATE 0 96"},
     {"@5999"}},
    {"module: a configured ring time-out",
     "set P185=10\nstart\nsend 768 tid=5 cid=3 aid=0\ntick 1000\n",
     {"@1000 FXSCallPro 292", "@1000 SIPPro 548"},
     {"@999 "}},
    {"module: forward on no answer",
     "set P53120=1 P53121=2000 P53124=3\nstart\nsend 768 tid=5 cid=3 aid=0\ntick 600\n",
     {"@600 FXSCallPro 292", "@600 SIPPro 543&&CallForwardType=4"},
     {"@599 ", "SIPPro 548"}},
    {"module: the caller gives up",
     "start\nsend 768 tid=5 cid=3 aid=0\nsend 776 cid=3\n",
     {"SIPPro 777 len=20 Chn=0 Line=0 tid=0 cid=3", "FXSCallPro 292", "STATE 0 96"},
     {}},
    {"module: the caller is released",
     "start\nsend 768 tid=5 cid=3 aid=0\nsend 774 cid=3\n",
     {"SIPPro 775 len=112 Chn=0 Line=0 tid=5 cid=3", "FXSCallPro 292", "STATE 0 96"},
     {}},
    {"module: do-not-disturb from the action URI",
     "start\nsend 500\nsend 501\n",
     {"MS SendFeatureCodeEvent2Sip 0 3", "MS SendFeatureCodeEvent2Sip 3 3",
      "LOG ActionURL: type - 10, ActionUrl Task NOT ACTIVE !!!!", "LCMEntry 2331",
      "MS SendFeatureCodeEvent2Sip 0 3", "LOG ActionURL: type - 11", "LCMEntry 2332"},
     {}},
    {"module: do-not-disturb on twice",
     "start\nsend 500\nsend 500\n",
     {"LCMEntry 2331"},
     {"LCMEntry 2331 len=216 Index=0 Account=0 did=-1\nMS"}},
    {"adapter: a call out, ring-back, answer, hold and resume",
     "profile adapter\nset P852=1\nstart\nsend 256 aid=-1\nsend 295 Number=\"1234\" len=4\nsend 513 cid=7\n"
     "send 771 cid=7\nsend 772 cid=7 did=2\nsend 268\nsend 268\nsend 3 Number=5 Duration=100\n",
     {"FXSCallPro 258 len=12 Chn=0 Line=0 InitiateFlag=1 CurLine=0 CurAid=0", "MS MSDspReqPlayTone 0 31",
      "STATE 0 97", "FXSCallPro 324&&Number=\"1234\"&&len=4",
      "SIPPro 512 len=384 Chn=0 Line=0 tid=-1 cid=-1 did=-1 aid=0&&Direct=3&&PeerNumber=\"1234\"",
      "FXSCallPro 262", "STATE 0 98", "MS MSDspReqPlayTone 0 32", "FXSCallPro 258&&InitiateFlag=2",
      "STATE 0 100", "SIPPro 527&&cid=7&&Direct=1&&HoldType=11", "STATE 0 135", "SIPPro 532&&Direct=3",
      "STATE 0 100", "SIPPro 545 len=24 Chn=0 Line=0 tid=0 cid=0 did=2 aid=0 Number=5 Duration=100"},
     {"unprocess"}},
    {"adapter: plain RTP refused where SRTP is required",
     "profile adapter\nset P183=2\nstart\nsend 256 aid=-1\nsend 295 Number=\"1234\" len=4\nsend 513 cid=7\n"
     "send 772 cid=7 MediaValid=1 MediaPort=4000\n",
     {"SIPPro 518&&cid=7", "FXSCallPro 11", "STATE 0 102"},
     {"STATE 0 100"}},
    {"adapter: caller ID hidden on all calls, shown for one",
     "profile adapter\nstart\n"
     "send 256 aid=-1\nsend 295 Number=\"*30\" len=3\nsend 295 Number=\"100\" len=3\nsend 513 cid=1\n"
     "send 290\nsend 519 cid=1\n"
     "send 256 aid=-1\nsend 295 Number=\"*82\" len=3\nsend 295 Number=\"200\" len=3\nsend 513 cid=2\n"
     "send 290\nsend 519 cid=2\n"
     "send 256 aid=-1\nsend 295 Number=\"300\" len=3\n",
     {"SIPPro 512&&PeerNumber=\"100\"&&BlockCallerId=1", "STATE 0 96",
      "SIPPro 512&&PeerNumber=\"200\"&&!BlockCallerId", "SIPPro 512&&PeerNumber=\"300\"&&BlockCallerId=1"},
     {}},
    {"adapter: direct IP call by star notation",
     "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"*47127*0*0*1\" len=12\n",
     {"SIPPro 512&&PeerNumber=\"127*0*0*1\"&&PeerName=\"DirectIPCall\"", "STATE 0 98"},
     {}},
    {"adapter: star notation without an address",
     "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"*47\" len=3\n",
     {"FXSCallPro 11 len=4 Chn=0 Line=0"},
     {"SIPPro 512"}},
    {"adapter: forward on no answer by star code",
     "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"*92\" len=3\nsend 295 Number=\"2000\" "
     "len=4\n"
     "send 290\nsend 768 tid=5 cid=3 aid=0\ntick 600\n",
     {"STATE 0 134", "STATE 0 97", "STATE 0 96", "STATE 0 99", "@600 SIPPro 543&&CallForwardType=4"},
     {"@599 "}},
    {"adapter: the voice menu",
     "profile adapter\nstart\nsend 256 aid=-1\nsend 295 Number=\"***\" len=3\n",
     {"MS MSReqPlayCfgTone 10000 11", "STATE 0 139"},
     {"SIPPro 512"}},
    {"adapter: a waiting message gives the stutter tone",
     "profile adapter\nset MWIFlag[0]=1\nstart\nsend 256 aid=-1\ntick 200\n",
     {"MS MSDspReqPlayTone 0 38", "@200 MS MSDspReqPlayTone 0 31"},
     {"@199 "}},
    {"adapter: no dial tone after the stutter tone once a digit came",
     "profile adapter\nset MWIFlag[0]=1 HaveRevDTMF=1\nstart\nsend 256 aid=-1\ntick 200\n",
     {"MS MSDspReqPlayTone 0 38"},
     {"MS MSDspReqPlayTone 0 31"}},
    {"adapter: DTMF caller ID",
     "profile adapter\nset P853=5\nstart\nsend 768 tid=5 cid=3 aid=0 PeerNumber=\"123\"\nsend 12\ntick 60\n",
     {"MS MSDspReqPlayDTMFTone 0 12 9", "LOG CallCtl: FXS 0 play DTMF CID A",
      "@14 MS MSDspReqPlayDTMFTone 0 1 9", "@28 MS MSDspReqPlayDTMFTone 0 2 9",
      "@42 MS MSDspReqPlayDTMFTone 0 3 9", "@56 MS MSDspReqPlayDTMFTone 0 14 9",
      "@56 LOG CallCtl: FXS 0 play DTMF CID C"},
     {"@57 ", "@58 "}},
    {"adapter: the far end holds and resumes",
     TALK "send 791 did=4 cid=3 MediaValid=1 Direct=1\nsend 791 did=4 cid=3 MediaValid=1 Direct=3\n",
     {"STATE 0 100", "LOG CallCtl: Chn 0 re-invite rev", "MS MSDspSetOnlyRev 0",
      "SIPPro 792&&did=4&&Status=200", "MS MSDspSetSendRev 0", "SIPPro 792&&Status=200"},
     {}},
    {"adapter: a T.38 offer with fax mode T.38",
     "set P228=0\n" TALK "send 791 did=4 cid=3 MediaValid=1 AudioType=2 CodecType=138\n",
     {"MS MSDspSetT38SendRev 0", "MS SetDetectDCNFlag 0 1", "LOG CallCtl: Chn 0 Enter T.38 status",
      "SIPPro 792&&AudioType=2&&Status=200"},
     {}},
    {"adapter: a T.38 offer with fax pass-through",
     "set P228=1\n" TALK "send 791 did=4 cid=3 MediaValid=1 AudioType=2 CodecType=138\n",
     {"SIPPro 792&&AudioType=1&&Status=200"},
     {"T.38 status"}},
    {"adapter: a REFER places the call it asks for",
     TALK "send 802 did=4 cid=3 ReferTo=\"sip:300@127.0.0.1\"\n",
     {"SIPPro 546&&did=4&&Status=100",
      "SIPPro 512&&PeerNumber=\"sip:300@127.0.0.1\"&&PeerName=\"ReferToCall\"", "FXSCallPro 262",
      "STATE 0 98"},
     {}},
    {"adapter: a REFER target too long for the call record",
     TALK "send 802 did=4 cid=3 ReferTo=\"sip:123456789012345678901234567890@127.0.0.1\"\n",
     {"SIPPro 546&&Status=503"},
     {"SIPPro 512", "Status=100"}},
    {"phone1: an incoming call shows on the screen",
     "profile phone1\nstart\nsend 768 tid=5 cid=3 aid=0 PeerNumber=\"100\" PeerName=\"Ann\"\nsend 256 "
     "aid=-1\n",
     {"LCMEntry 2261&&PeerName=\"Ann\"&&PeerNumber=\"100\"", "SIPPro 769&&Status=180", "SIPPro 516",
      "LCMEntry 2262", "STATE 0 98"},
     {"FXSCallPro 263"}},
    {"phone1: the dialling time-out releases at once with off-speaker-disconnect",
     "profile phone1\nset P299=1\nstart\nsend 256 aid=-1\ntick 16000\n",
     {"STATE 0 97", "@16000 FXSCallPro 292", "@16000 LCMEntry 2270", "@16000 STATE 0 96"},
     {"FXSCallPro 11 "}},
    {"adapter: the dialling time-out only tells the line process",
     "profile adapter\nstart\nsend 256 aid=-1\ntick 16000\n",
     {"STATE 0 97", "@16000 FXSCallPro 11 len=4 Chn=0 Line=0"},
     {"STATE 0 96"}},
    {"adapter: a record-flag account keeps ringing",
     "profile adapter\nset RecordFlag[0]=1\nstart\nsend 768 tid=5 cid=3 aid=0\ntick 6001\n",
     {"STATE 0 99"},
     {"SIPPro 548"}},
};

class CallBasic : public Scenario
{
};
TEST_P(CallBasic, Transcript)
{
    Check();
}
INSTANTIATE_TEST_SUITE_P(Scenarios, CallBasic, ::testing::ValuesIn(kCases), CaseName);

} // namespace
