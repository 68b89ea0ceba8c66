// Recording doubles of the media server, the board and the SIP process's
// queries: each acting call becomes "MS <function> <arguments>". With the
// real media server behind them they record and then pass the call on.
#include <sstream>

#include "CallScript.h"
#include "CallScriptInternal.h"
#include "Cfg/cfg_account.h"

// Builds the two function tables through which call control reaches media, board and SIP queries,
// so that a script sees a request as one text line and gets a simple answer back. An acting entry
// writes its transcript line first; where FWD follows, the call goes on to the table kept in gReal
// and its result is returned, and the code after FWD answers only when that slot is empty. Pure
// queries write no line. The entries share gReal and the values in gCallScriptDoubles, which start
// at zero and are read at the moment of the call.
CallScriptDoubleState gCallScriptDoubles;

namespace
{

// The real media server's entries (all empty: the doubles answer).
CallMediaDouble gReal{};

// Leaves the enclosing function with the real entry's result, so whatever stands after it runs
// only when the slot is empty. A recording line must therefore come before it. Returning the call
// expression also works for entries that return void, and the do/while shell makes the macro a
// single statement.
#define FWD(fn, ...)                                                                                         \
    do {                                                                                                     \
        if (gReal.fn != nullptr)                                                                             \
            return gReal.fn(__VA_ARGS__);                                                                    \
    } while (0)

// Arguments are widened to long long, which holds both a negative int and a full 32-bit id, and
// which makes character types print as numbers: '5' comes out as 53. With no arguments the line is
// just "MS" and the function name.
template <class... A> void Ms(const char *fn, A... args)
{
    std::ostringstream o;
    o << "MS " << fn;
    ((o << ' ' << static_cast<long long>(args)), ...);
    // The line is built in a local stream and handed over whole, so calls from several threads
    // cannot mix their arguments within one line.
    CallScriptEmit(o.str());
}

constexpr uint16_t kRtpBase = 10000;

uint32_t TermId(uint16_t chn, uint16_t line)
{
    FWD(MSTermIdGet, chn, line);
    return (static_cast<uint32_t>(chn) << 16) | (kRtpBase + 2u * line);
}

int LocalMedia(uint32_t tid, MEDIA_INFO *m, int flag)
{
    FWD(MSTermGetLocalMediaInfo, tid, m, flag);
    if (tid == 0 || m == nullptr)
        return -1;
    *m = MEDIA_INFO{};
    m->wMediaIP = 0x7F000001;
    m->MediaPort = static_cast<uint16_t>(tid & 0xFFFF);
    m->Interval = 2;
    m->Direct = 3;
    return 0;
}

} // namespace

// Every table returned by this function reads the same gReal when its entries are called, so a
// later call with another argument changes what tables handed out earlier do. Never pass in a
// table made here: an entry would then forward to itself without end.
CallMediaDouble CallScriptMediaDoubles(const CallMediaDouble *real)
{
    // The table is copied, so the caller's own may go out of scope afterwards. A null argument
    // empties all slots, which stops entries of an earlier real run from being used again.
    gReal = real != nullptr ? *real : CallMediaDouble{};
    // Designated initializers must follow the order in which CallMediaDouble declares its members,
    // and an entry that is not named here stays empty.
    return CallMediaDouble{
        .MSTermIdGet = TermId,
        .MSAddTermCallBack =
            [](const MSAddTermStruct *r, MSAddTermAckStruct *a) {
                Ms("MSAddTermCallBack", r->PhyInfo.Chn, r->PhyInfo.Line);
                FWD(MSAddTermCallBack, r, a);
                a->Result = 0;
                // Uses the same formula as the id query, so the id acknowledged here and the one
                // asked for later by channel and line agree.
                a->tid = TermId(r->PhyInfo.Chn, r->PhyInfo.Line);
            },
        .MSTermGetLocalMediaInfo = LocalMedia,
        .MSTermSetLocalMediaInfo =
            [](uint32_t t, const MEDIA_INFO *m) {
                // The line reads fields through m before anything is forwarded, so m must not be
                // null even when the double answers.
                Ms("MSTermSetLocalMediaInfo", t, m->MediaPort, m->CodecType, m->Direct);
                FWD(MSTermSetLocalMediaInfo, t, m);
                return 0;
            },
        .MSTermReqConnectDsp =
            [](uint16_t c, uint32_t t, const MEDIA_INFO *m) {
                Ms("MSTermReqConnectDsp", c, t, m->Direct);
                FWD(MSTermReqConnectDsp, c, t, m);
                return 0;
            },
        .MSTermReqDisConnectDsp =
            [](uint32_t t) {
                Ms("MSTermReqDisConnectDsp", t);
                FWD(MSTermReqDisConnectDsp, t);
                return 0;
            },
        .MSTermSetDefaultMedia =
            [](uint32_t t) {
                Ms("MSTermSetDefaultMedia", t);
                FWD(MSTermSetDefaultMedia, t);
                return 0;
            },
        .MSCreateNewSrtpKey =
            [](uint32_t t) {
                Ms("MSCreateNewSrtpKey", t);
                FWD(MSCreateNewSrtpKey, t);
                return 0;
            },
        .MSDspSetSendRev =
            [](uint16_t c) {
                Ms("MSDspSetSendRev", c);
                FWD(MSDspSetSendRev, c);
                return 0;
            },
        .MSDspStopSendRev =
            [](uint16_t c) {
                Ms("MSDspStopSendRev", c);
                FWD(MSDspStopSendRev, c);
                return 0;
            },
        .MSDspStartSend =
            [](uint16_t c) {
                Ms("MSDspStartSend", c);
                FWD(MSDspStartSend, c);
                return 0;
            },
        .MSDspStopSend =
            [](uint16_t c) {
                Ms("MSDspStopSend", c);
                FWD(MSDspStopSend, c);
                return 0;
            },
        .MSDspSetOnlyRev =
            [](uint16_t c) {
                Ms("MSDspSetOnlyRev", c);
                FWD(MSDspSetOnlyRev, c);
                return 0;
            },
        .MSDspSetOnlySend =
            [](uint16_t c) {
                Ms("MSDspSetOnlySend", c);
                FWD(MSDspSetOnlySend, c);
                return 0;
            },
        .MSDspSetT38SendRev =
            [](uint16_t c) {
                Ms("MSDspSetT38SendRev", c);
                FWD(MSDspSetT38SendRev, c);
                return 0;
            },
        .MSDspDisableEC =
            [](uint16_t c) {
                Ms("MSDspDisableEC", c);
                FWD(MSDspDisableEC, c);
                return 0;
            },
        .InitMediaCallData =
            [](uint16_t c) {
                Ms("InitMediaCallData", c);
                FWD(InitMediaCallData, c);
            },
        .ChnDeSwitch =
            [](uint16_t c) {
                Ms("ChnDeSwitch", c);
                FWD(ChnDeSwitch, c);
            },
        ._GetPeerChn = [](uint16_t c) -> uint16_t {
            // A query, so no line is written. The lambda spells out its return type because the
            // bare constant below would be deduced as int.
            FWD(_GetPeerChn, c);
            return 0xFFFF;
        },
        .ReqTDMSwitch =
            [](uint16_t a, uint16_t b) {
                Ms("ReqTDMSwitch", a, b);
                FWD(ReqTDMSwitch, a, b);
                return 0;
            },
        .ReqTDMDeSwitch =
            [](uint16_t a, uint16_t b) {
                Ms("ReqTDMDeSwitch", a, b);
                FWD(ReqTDMDeSwitch, a, b);
                return 0;
            },
        .MSDspReqPlayTone =
            [](uint16_t c, uint16_t t) {
                Ms("MSDspReqPlayTone", c, t);
                FWD(MSDspReqPlayTone, c, t);
                return 0;
            },
        .MSDspReqStopTone =
            [](uint16_t c, uint16_t t) {
                Ms("MSDspReqStopTone", c, t);
                FWD(MSDspReqStopTone, c, t);
                return 0;
            },
        .MSDspReqPlayDTAS =
            [](uint16_t c) {
                Ms("MSDspReqPlayDTAS", c);
                FWD(MSDspReqPlayDTAS, c);
                return 0;
            },
        .MSReqPlayRingTone =
            [](uint32_t t, const uint16_t *cmd) {
                // Only the first word of cmd goes into the line; the real server gets the whole
                // array.
                Ms("MSReqPlayRingTone", t, cmd[0]);
                FWD(MSReqPlayRingTone, t, cmd);
                return 0;
            },
        .MSReqStopRingTone =
            [](uint32_t t) {
                Ms("MSReqStopRingTone", t);
                FWD(MSReqStopRingTone, t);
                return 0;
            },
        .MSGetMaxLoadedRingIndex =
            [] {
                // Not recorded, since it only asks. Without a real server the script decides the
                // answer with "set MaxRingIndex=v".
                FWD(MSGetMaxLoadedRingIndex);
                return gCallScriptDoubles.MaxRingIndex;
            },
        .MSReqPlayCfgTone =
            [](uint32_t t, const uint16_t *p) {
                // The list has no fixed length, so the line is put together here instead of by Ms.
                std::ostringstream o;
                o << "MS MSReqPlayCfgTone " << t;
                // The list ends at 0xFFFF, which is not printed, or after 64 words if that mark is
                // absent. For t 10000 and the words 3, 5, 0xFFFF the line is "MS MSReqPlayCfgTone
                // 10000 3 5".
                for (int i = 0; i < 64 && p[i] != 0xFFFF; ++i)
                    o << ' ' << p[i];
                CallScriptEmit(o.str());
                FWD(MSReqPlayCfgTone, t, p);
                return 0;
            },
        .MSReqStopCfgTone =
            [](uint32_t t) {
                Ms("MSReqStopCfgTone", t);
                FWD(MSReqStopCfgTone, t);
                return 0;
            },
        .MSDspReqPlayDTMFTone =
            [](uint16_t c, uint16_t k, uint16_t d) {
                Ms("MSDspReqPlayDTMFTone", c, k, d);
                FWD(MSDspReqPlayDTMFTone, c, k, d);
                return 0;
            },
        .MSDspReqPlayDTMFTone2Net =
            [](uint16_t c, uint16_t k, uint16_t d) {
                Ms("MSDspReqPlayDTMFTone2Net", c, k, d);
                FWD(MSDspReqPlayDTMFTone2Net, c, k, d);
                return 0;
            },
        .MSReqSend2833CallBack =
            [](const ReqSendDTMFStruct *r, SendDTMFAckStruct *a) {
                // Only the first element of sdn is recorded, as a number.
                Ms("MSReqSend2833CallBack", r->tid, r->sdn[0], r->Duration);
                FWD(MSReqSend2833CallBack, r, a);
                // Reached only when the double answers; with a real entry the acknowledgement is
                // left as that entry filled it.
                a->Result = 0;
            },
        .MSSending2833CallBack =
            [](uint32_t t, uint16_t e, uint16_t d, int f) {
                Ms("MSSending2833CallBack", t, e, d, f);
                FWD(MSSending2833CallBack, t, e, d, f);
                return 0;
            },
        .MSDspReqDTMFDetect =
            [](uint16_t c) {
                Ms("MSDspReqDTMFDetect", c);
                FWD(MSDspReqDTMFDetect, c);
                return 0;
            },
        .MSDspReqDTMFUnDetect =
            [](uint16_t c) {
                Ms("MSDspReqDTMFUnDetect", c);
                FWD(MSDspReqDTMFUnDetect, c);
                return 0;
            },
        .MSDTMFReport2CallReq =
            [](uint32_t t) {
                Ms("MSDTMFReport2CallReq", t);
                FWD(MSDTMFReport2CallReq, t);
                return 0;
            },
        .MSDspReqFaxToneDetect =
            [](uint16_t c) {
                Ms("MSDspReqFaxToneDetect", c);
                FWD(MSDspReqFaxToneDetect, c);
                return 0;
            },
        .SetDetectDCNFlag =
            [](uint16_t c, int on) {
                Ms("SetDetectDCNFlag", c, on);
                FWD(SetDetectDCNFlag, c, on);
            },
        .MSDspReqShowCID =
            [](uint16_t c, const PlayFskReqStruct *p, int t) {
                // The contents of p are not recorded, so two requests that differ only there give
                // the same line.
                Ms("MSDspReqShowCID", c, t);
                FWD(MSDspReqShowCID, c, p, t);
                return 0;
            },
        .MSConfGroupReq =
            [](MSConfReqGroupAckStruct *a) {
                Ms("MSConfGroupReq");
                FWD(MSConfGroupReq, a);
                // Each request gets group 1, so a script that opens two conferences sees the same
                // number for both.
                a->Group = 1;
                a->Result = 0;
            },
        .SetConfGroupDspChn =
            [](uint16_t g, uint16_t c) {
                Ms("SetConfGroupDspChn", g, c);
                FWD(SetConfGroupDspChn, g, c);
            },
        .MSConfGroupAddDspChn =
            [](uint16_t c, uint16_t g) {
                Ms("MSConfGroupAddDspChn", c, g);
                FWD(MSConfGroupAddDspChn, c, g);
            },
        .MSConfGroupAddTermReq =
            [](const MSConfGroupAddTermReqStruct *r, int32_t *res) {
                // Pairs with MSConfGroupReq: without a real server, a caller that passes on the
                // acknowledged group shows 1 as the first number here.
                Ms("MSConfGroupAddTermReq", r->Group, r->tid, r->RollPlay);
                FWD(MSConfGroupAddTermReq, r, res);
                *res = 0;
            },
        .MSConfGroupIdle =
            [](uint16_t g) {
                Ms("MSConfGroupIdle", g);
                FWD(MSConfGroupIdle, g);
            },
        .MSModifyTermCallBack =
            [](const MSModifyTermStruct *r, MSModifyTermAckStruct *a) {
                // The double reports success and leaves the other fields of the acknowledgement as
                // the caller had them.
                Ms("MSModifyTermCallBack", r->tid, r->RemotePort);
                FWD(MSModifyTermCallBack, r, a);
                a->Result = 0;
            },
        .MSPlayToneCallBack =
            [](const PLAYTONE *r, PLAYTONEACK *a) {
                Ms("MSPlayToneCallBack", r->tid, r->audioId[0], r->Direct);
                FWD(MSPlayToneCallBack, r, a);
                a->Result = 0;
            },
        .CtrlPolority =
            [](uint16_t c, int r) {
                Ms("CtrlPolority", c, r);
                FWD(CtrlPolority, c, r);
            },
        .SetMuteLight =
            [](int on) {
                Ms("SetMuteLight", on);
                FWD(SetMuteLight, on);
            },
        .SetLineLedStatus =
            [](int l, int s) {
                Ms("SetLineLedStatus", l, s);
                FWD(SetLineLedStatus, l, s);
            },
        .ReqLineLedFlash =
            [](int k, int c, int p) {
                Ms("ReqLineLedFlash", k, c, p);
                FWD(ReqLineLedFlash, k, c, p);
            },
        .StopLineLedFlash =
            [](int k) {
                Ms("StopLineLedFlash", k);
                FWD(StopLineLedFlash, k);
            },
        .BSPOpenSpeaker = [] { Ms("BSPOpenSpeaker"); },
        .BSPOpenRingSpeaker = [] { Ms("BSPOpenRingSpeaker"); },
        .SRTPIconLight =
            [](int on) {
                Ms("SRTPIconLight", on);
                FWD(SRTPIconLight, on);
            },
    };
}

CallPeerServices CallScriptPeerDoubles()
{
    CallPeerServices p = CallPeerStandIns();
    // Accounts 0 to 7 have a slot; another index gives 0 instead of reading past the array.
    p.GetMWIFlag = [](int aid) { return aid >= 0 && aid < 8 ? gCallScriptDoubles.MWIFlag[aid] : 0; };
    p.SendFeatureCodeEvent2Sip = [](int aid, int phase) {
        // The request is recorded and then answered with -1, so call control takes the path it has
        // for that result.
        Ms("SendFeatureCodeEvent2Sip", aid, phase);
        return -1;
    };
    p.FXOConnectStatus = [](int chn) {
        // Channels 0 to 3 have a slot, and others report 0.
        return chn >= 0 && chn < 4 ? gCallScriptDoubles.FXOConnectStatus[chn] : 0;
    };
    // One value serves all channels and lines, so both arguments are ignored.
    p.HaveRevDTMF = [](uint16_t, uint16_t) { return gCallScriptDoubles.HaveRevDTMF; };
    // The pointer is read once, when the table is built, so a test must set it before that; a
    // later change does not reach a table already made.
    if (CallScriptHTTPCRecordURL != nullptr)
        p.HTTPCRecordURL = CallScriptHTTPCRecordURL;
    return p;
}
