/*
 * Runs a text script against call control and returns a transcript of what it sent, logged and
 * changed state to. Runner reads one command per line: configuration commands come first, then
 * start brings up the test kernel, and later commands build messages, step ticks or wait for text.
 * The record tables give a byte layout for each message id, used both to fill messages from
 * field=value words and to print messages back as text. Tap, LogLine and Runner::States feed
 * CallScriptEmit, which appends to the shared gLines under gLock. The state is global, so runs
 * must not overlap, and ResetAll clears it before and after each run.
 */
#include "CallScript.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/DigitMap.h"
#include "CallScriptInternal.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"

namespace
{

// Guards gLines, gStamp and gSink, which the script thread, the kernel's processes and the tick
// thread can touch at the same time. It is not recursive, so code holding it must not call
// CallScriptEmit.
std::mutex gLock;
std::vector<std::string> gLines;
// While true, CallScriptEmit puts the tick count before each line, as in "@120 STATE 0 5". The
// tick command turns it on and off.
bool gStamp = false;
// Interactive runs see each line as it is made (called with gLock held).
std::function<void(const std::string &)> gSink;
// What runs for real: the SIP process with the UDP service, the media server.
bool gRealSip = false;
// Both flags are changed before the start command and cleared in ResetAll, so they stay constant
// while processes are running.
bool gRealMedia = false;

// ---- Record layouts -------------------------------------------------------------

enum Kind : char { U16 = 'u', I32 = 'i', U32 = 'U', TEXT = 's' };
// One printable or settable member of a message. The name pointer is kept without a copy, so it
// must point to text that outlives the layout, such as a string literal. ReadField picks the
// number of bytes from kind, while size serves the bounds check and text length, so the two must
// agree.
struct Field {
    const char *name;
    std::size_t off;
    Kind kind;
    std::size_t size;
    bool always; // printed even when zero
};
using Layout = std::vector<Field>;

// Takes offset and size from the real structure, so a layout follows changes to its members. The
// script name is given apart from the member because nested members such as
// stFeatureInfo.Feturekey need a short one.
#define FLD(T, m, name, kind)                                                                                \
    Field                                                                                                    \
    {                                                                                                        \
        name, offsetof(T, m), kind, sizeof(T::m), false                                                      \
    }
// Text variant of FLD that uses the member's own spelling as its script name, so renaming such a
// member also changes the script language and the transcript.
#define TXT(T, m)                                                                                            \
    Field                                                                                                    \
    {                                                                                                        \
#m, offsetof(T, m), TEXT, sizeof(T::m), false                                                        \
    }

// Writes the leading fields by fixed offset instead of offsetof: two 16-bit values at 0 and 2,
// then with sip four 32-bit ids at 4, 8, 12 and 16. Any structure used with sip set must therefore
// begin with exactly these 20 bytes.
void AddHead(Layout &l, bool sip)
{
    l.push_back({"Chn", 0, U16, 2, true});
    l.push_back({"Line", 2, U16, 2, true});
    if (sip) {
        l.push_back({"tid", 4, I32, 4, true});
        l.push_back({"cid", 8, I32, 4, true});
        l.push_back({"did", 12, I32, 4, true});
        l.push_back({"aid", 16, I32, 4, true});
    }
}

// The offsets are relative to at, the place of the MEDIA_INFO inside the enclosing message, so one
// list serves each structure that embeds it.
void AddMedia(Layout &l, std::size_t at)
{
    l.push_back({"wMediaIP", at + offsetof(MEDIA_INFO, wMediaIP), U32, 4, false});
    l.push_back({"MediaPort", at + offsetof(MEDIA_INFO, MediaPort), U16, 2, false});
    l.push_back({"Interval", at + offsetof(MEDIA_INFO, Interval), U16, 2, false});
    l.push_back({"CodecType", at + offsetof(MEDIA_INFO, CodecType), U16, 2, false});
    l.push_back({"AudioType", at + offsetof(MEDIA_INFO, AudioType), U16, 2, false});
    l.push_back({"Direct", at + offsetof(MEDIA_INFO, Direct), U16, 2, false});
    l.push_back({"is_srtp", at + offsetof(MEDIA_INFO, is_srtp), U16, 2, false});
    l.push_back({"IsHoldSdp", at + offsetof(MEDIA_INFO, IsHoldSdp), U16, 2, false});
}

// Treats the session block as six adjacent 16-bit values in this order, so MinSE, number 3, lies
// at at + 6. A member inserted or widened in the middle would shift the names after it. The array
// is local, but the stored pointers refer to string literals, which live on.
void AddSession(Layout &l, std::size_t at)
{
    const char *names[] = {"NeedFresh", "ExpireTime", "FreshTime", "MinSE", "NeedEarly", "Need100rel"};
    for (int i = 0; i < 6; ++i)
        l.push_back({names[i], at + 2 * i, U16, 2, false});
}

// Fields are printed in the order they are added, not by offset, so reordering this list changes
// the transcript text that tests compare.
Layout SetupLayout()
{
    using T = CS_P_SETUP_Struct;
    Layout l;
    AddHead(l, true);
    AddMedia(l, offsetof(T, MediaInfo));
    AddSession(l, offsetof(T, SessionInfo));
    l.insert(l.end(),
             {TXT(T, PeerNumber), TXT(T, PeerName), TXT(T, SelfNumber), TXT(T, SelfName),
              FLD(T, MediaValid, "MediaValid", U16), FLD(T, AutoAnswer, "AutoAnswer", U16),
              FLD(T, BlockCallerId, "BlockCallerId", U16), FLD(T, stFeatureInfo.Feturekey, "Feturekey", I32),
              FLD(T, stFeatureInfo.featureType, "featureType", I32),
              Field{"Target", offsetof(T, stFeatureInfo.Target), TEXT, 32, false}});
    return l;
}

// The valid flag decides only whether MediaValid is listed here. It is an ordinary run-time test,
// so T must have a MediaValid member even when false is passed. The caller that passes false adds
// the field itself, after the session fields, to get that print order.
template <class T> Layout WithMedia(bool valid)
{
    Layout l;
    AddHead(l, true);
    AddMedia(l, offsetof(T, MediaInfo));
    if (valid)
        l.push_back(FLD(T, MediaValid, "MediaValid", U16));
    return l;
}

Layout PcsSetupLayout()
{
    using T = P_CS_SETUP_Struct;
    Layout l;
    AddHead(l, true);
    AddMedia(l, offsetof(T, MediaInfo));
    AddSession(l, offsetof(T, SessionInfo));
    l.insert(l.end(), {TXT(T, PeerNumber), TXT(T, PeerName), TXT(T, SelfNumber), TXT(T, SelfName),
                       FLD(T, MediaValid, "MediaValid", U16), FLD(T, AutoAnswer, "AutoAnswer", U16),
                       FLD(T, RingType, "RingType", U16)});
    return l;
}

// These records carry no Chn or Line head. Index, Account and did are marked always, so a zero
// there still shows in the transcript.
Layout LcmLayout()
{
    using T = TLCMCallData;
    return {TXT(T, SelfName),
            TXT(T, SelfNumber),
            TXT(T, PeerName),
            TXT(T, PeerNumber),
            Field{"Index", offsetof(T, Index), U16, 2, true},
            Field{"Account", offsetof(T, Account), U16, 2, true},
            Field{"did", offsetof(T, did), I32, 4, true}};
}

struct Rec {
    // Drives both directions: Fields prints from it and FillField writes through it.
    Layout layout;
    // The number of bytes the send command allocates and sends. Decoding ignores it and goes by
    // the actual message length.
    std::size_t size;
};

Rec Phy()
{
    Layout l;
    AddHead(l, false);
    return {l, sizeof(PHY_INFO)};
}

// Builds a record for messages whose interesting part is the 20-byte head plus a few fields. T
// supplies the full size, so members that are not listed still have room and stay zero when sent.
template <class T> Rec Head(std::initializer_list<Field> more)
{
    Layout l;
    AddHead(l, true);
    l.insert(l.end(), more);
    return {l, sizeof(T)};
}

// What call control sends, by receiver and id.
Rec SentRecord(const std::string &to, uint16_t id)
{
    // Each receiver branch ends in a return of its own, so the tests on 295 and 315 further down
    // are reached only for other receivers. The same id can thus mean different records: 295 to
    // SIPPro prints just the head, while 295 to CallCtlPro prints a number and its length.
    if (to == "SIPPro") {
        switch (id) {
        case 512:
        case 532:
        case 539:
        case 541:
        case 4113:
            return {SetupLayout(), sizeof(CS_P_SETUP_Struct)};
        case 516:
        case 518:
        case 520:
        case 775:
            return {WithMedia<CS_P_ANSWER_Struct>(true), sizeof(CS_P_ANSWER_Struct)};
        case 527: {
            Rec r{WithMedia<CS_P_HOLD_Struct>(true), sizeof(CS_P_HOLD_Struct)};
            r.layout.push_back(FLD(CS_P_HOLD_Struct, HoldType, "HoldType", U16));
            return r;
        }
        case 769:
        case 792: {
            using T = CS_P_SETUPACK_Struct;
            Rec r{WithMedia<T>(true), sizeof(T)};
            r.layout.insert(r.layout.end(),
                            {FLD(T, Status, "Status", U16), FLD(T, NeedEarly, "NeedEarly", U16),
                             FLD(T, Need100rel, "Need100rel", U16)});
            return r;
        }
        case 543:
            return Head<CS_P_MOVE_Struct>({FLD(CS_P_MOVE_Struct, CallForwardType, "CallForwardType", U16)});
        case 545:
            return Head<CS_P_DTMF_INFO_Struct>({FLD(CS_P_DTMF_INFO_Struct, Number, "Number", U16),
                                                FLD(CS_P_DTMF_INFO_Struct, Duration, "Duration", U16)});
        case 546:
            return Head<CS_P_NOTIFY_Struct>({FLD(CS_P_NOTIFY_Struct, Status, "Status", U16)});
        case 549:
            return Head<CS_P_RECORD_INFO_Struct>({FLD(CS_P_RECORD_INFO_Struct, on_off, "on_off", I32)});
        case 551:
            return Head<CS_P_SUBSCRIBE_Struct>({FLD(CS_P_SUBSCRIBE_Struct, SubType, "SubType", U16)});
        case 534:
        case 536:
            return Head<CS_P_REFER_Struct>(
                {Field{"CallerNumber", offsetof(CS_P_REFER_Struct, Caller.PeerNumber), TEXT, 42, false},
                 Field{"CalleeNumber", offsetof(CS_P_REFER_Struct, Callee.PeerNumber), TEXT, 42, false}});
        case 538:
        case 547:
        case 548:
            return {PcsSetupLayout(), sizeof(P_CS_SETUP_Struct)};
        // An unlisted id still gets its head printed. The size plays no part here, because Fields
        // drops whatever lies beyond the received length.
        default:
            return Head<P_CS_SETUPACK_Struct>({});
        }
    }
    if (to == "FXSCallPro") {
        switch (id) {
        case 258:
            return {{FLD(InitiateStruct, PhyInfo.Chn, "Chn", U16),
                     FLD(InitiateStruct, PhyInfo.Line, "Line", U16),
                     FLD(InitiateStruct, InitiateFlag, "InitiateFlag", U16),
                     Field{"CurLine", offsetof(InitiateStruct, CurLine), U16, 2, true},
                     Field{"CurAid", offsetof(InitiateStruct, CurAid), I32, 4, true}},
                    sizeof(InitiateStruct)};
        case 263:
            return {{FLD(RingStruct, PhyInfo.Chn, "Chn", U16), FLD(RingStruct, PhyInfo.Line, "Line", U16),
                     Field{"RingId", offsetof(RingStruct, RingId), U16, 2, true},
                     FLD(RingStruct, tid, "tid", U32)},
                    sizeof(RingStruct)};
        case 324:
            return {{FLD(RedialInfoStruct, DTMFInfo.PhyInfo.Chn, "Chn", U16),
                     FLD(RedialInfoStruct, DTMFInfo.PhyInfo.Line, "Line", U16),
                     Field{"Number", offsetof(RedialInfoStruct, DTMFInfo.Number), TEXT, 42, false},
                     Field{"len", offsetof(RedialInfoStruct, DTMFInfo.len), U16, 2, true},
                     Field{"aid", offsetof(RedialInfoStruct, aid), I32, 4, true}},
                    sizeof(RedialInfoStruct)};
        default:
            return Phy();
        }
    }
    if (to == "LCMEntry") {
        if (id == 48 || id == 49 || id == 51 || id == 52 || id == 55)
            return {{Field{"value", 0, I32, 4, true}}, 4};
        if (id == 56 || id == 57)
            return {{Field{"name", 0, TEXT, 64, false}}, 64};
        // Eight 16-bit values at offsets 0 to 14, all printed. The first is named Line0 and the
        // other seven share the name Line, so their position in the text tells them apart.
        if (id >= 2276 && id <= 2279) {
            Layout l;
            for (int i = 0; i < 8; ++i)
                l.push_back({i == 0 ? "Line0" : "Line", static_cast<std::size_t>(2 * i), U16, 2, true});
            return {l, 16};
        }
        return {LcmLayout(), sizeof(TLCMCallData)};
    }
    if (id == 295) {
        using T = DTMFInfoStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16), TXT(T, Number),
                 Field{"len", offsetof(T, len), U16, 2, true}},
                sizeof(T)};
    }
    // Two channel and line pairs side by side, 8 bytes in all. ReceivedRecord borrows this layout
    // for id 313.
    if (id == 315) {
        Layout l;
        AddHead(l, false);
        l.push_back({"Chn2", 4, U16, 2, true});
        l.push_back({"Line2", 6, U16, 2, true});
        return {l, 8};
    }
    return Phy();
}

// What the script sends to call control, by id.
Rec ReceivedRecord(uint16_t id)
{
    // The layout decides which names the send command accepts, and the size how long the message
    // will be. An id that is not listed falls back to PHY_INFO, so only Chn and Line can be set
    // for it.
    switch (id) {
    case 768:
    case 791:
    case 803:
    case 806:
        return {PcsSetupLayout(), sizeof(P_CS_SETUP_Struct)};
    case 771:
    case 772: {
        using T = P_CS_ANSWER_Struct;
        Rec r{WithMedia<T>(false), sizeof(T)};
        AddSession(r.layout, offsetof(T, SessionInfo));
        r.layout.push_back(FLD(T, MediaValid, "MediaValid", U16));
        return r;
    }
    case 517:
        return {WithMedia<CS_P_ANSWER_Struct>(true), sizeof(CS_P_ANSWER_Struct)};
    case 802: {
        using T = P_CS_REFER_Struct;
        return Head<T>({TXT(T, ReferTo), TXT(T, Replaces), TXT(T, ReferredBy)});
    }
    case 797:
    case 798:
        return Head<RegReportStruct>({});
    case 513:
    case 519:
    case 521:
    case 533:
    case 540:
    case 542:
    case 774:
    case 776:
    case 799:
    case 800:
    case 801:
    case 805:
    case 807:
        return Head<P_CS_SETUPACK_Struct>({FLD(P_CS_SETUPACK_Struct, CancelFlag, "CancelFlag", I32)});
    case 256: {
        using T = HookOffStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16), FLD(T, aid, "aid", I32),
                 FLD(T, Type, "Type", U16)},
                sizeof(T)};
    }
    case 3:
    case 21: {
        using T = DTMFCodeStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16),
                 FLD(T, Number, "Number", U16), FLD(T, Duration, "Duration", U16)},
                sizeof(T)};
    }
    case 289:
    case 295: {
        using T = DTMFInfoStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16), TXT(T, Number),
                 FLD(T, len, "len", U16)},
                sizeof(T)};
    }
    case 356: {
        using T = CmdReqCallStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16), TXT(T, PeerNumber),
                 FLD(T, aid, "aid", I32)},
                sizeof(T)};
    }
    case 487: {
        using T = CallForwardStruct;
        return {{FLD(T, PhyInfo.Chn, "Chn", U16), FLD(T, PhyInfo.Line, "Line", U16), TXT(T, Number)},
                sizeof(T)};
    }
    case 313:
        return SentRecord("CallCtlPro", 315);
    default:
        if (id >= 4096 && id <= 4103) {
            using T = TimerEventStruc;
            return {{Field{"Chn", 0, U16, 2, true}, Field{"Line", 2, U16, 2, true}, FLD(T, tmid, "tmid", U32),
                     FLD(T, timer, "timer", U16)},
                    sizeof(T)};
        }
        return Phy();
    }
}

// Copies bytes with memcpy because a field may sit at an address that is not aligned for its type.
// The result is wide enough to hold both signed and unsigned 32-bit values unchanged.
long long ReadField(const uint8_t *p, const Field &f)
{
    switch (f.kind) {
    case U16: {
        uint16_t v;
        std::memcpy(&v, p + f.off, 2);
        // These two names are read as signed, so the stored value 0xFFFF prints as -1 instead of
        // 65535. Other 16-bit fields keep their unsigned value.
        return f.name == std::string("Index") || f.name == std::string("Account") ? static_cast<int16_t>(v)
                                                                                  : v;
    }
    case I32: {
        int32_t v;
        std::memcpy(&v, p + f.off, 4);
        return v;
    }
    case U32: {
        uint32_t v;
        std::memcpy(&v, p + f.off, 4);
        return v;
    }
    default:
        return 0;
    }
}

// Prints the fields that have something to say: nonempty text, nonzero numbers, those marked
// always, and Chn and Line whatever their value. Null data gives an empty string.
std::string Fields(const Rec &r, const void *data, uint16_t len)
{
    std::ostringstream o;
    const auto *p = static_cast<const uint8_t *>(data);
    for (const Field &f : r.layout) {
        // A field must lie wholly inside the message, which may be shorter than the layout. With
        // len 4, Chn (0 to 2) and Line (2 to 4) are printed, while tid would end at 8 and is left
        // out.
        if (p == nullptr || f.off + f.size > len)
            continue;
        if (f.kind == TEXT) {
            // The length search stops at the field's size, so a text that fills its array without
            // a terminating zero is not read past its end.
            std::string s(reinterpret_cast<const char *>(p + f.off),
                          strnlen(reinterpret_cast<const char *>(p + f.off), f.size));
            if (!s.empty())
                o << ' ' << f.name << "=\"" << s << '"';
            continue;
        }
        const long long v = ReadField(p, f);
        const bool head = std::strcmp(f.name, "Chn") == 0 || std::strcmp(f.name, "Line") == 0;
        if (v != 0 || f.always || head)
            o << ' ' << f.name << '=' << v;
    }
    return o.str();
}

// Gives lines such as "FXSCallPro 263 len=<n> Chn=0 Line=0 RingId=2". Tap uses it for what call
// control sends, and the played rows use it for what they hear from others.
std::string Decode(const std::string &to, uint16_t id, const void *data, uint16_t len)
{
    return to + ' ' + std::to_string(id) + " len=" + std::to_string(len) +
           Fields(SentRecord(to, id), data, len);
}

// Looks each known name up again on every call, since numbers are given out per kernel start. A
// name that is not running must not match, hence the test against ROS_NULL_PNO. Other processes
// show up as "pno" and their number.
std::string NameOf(PID to)
{
    for (const char *n : {"SIPPro", "FXSCallPro", "LCMEntry", "CallCtlPro"}) {
        PID p{0, ROS_NULL_PNO};
        if (GET_PID(n, &p) == 0 && p.pno == to.pno && p.pno != ROS_NULL_PNO)
            return n;
    }
    return "pno" + std::to_string(to.pno);
}

// Runs as call control's send hook, so a message is recorded when it is sent, whether or not the
// receiver does anything with it.
void Tap(uint16_t event, const void *data, uint16_t len, PID to)
{
    CallScriptEmit(Decode(NameOf(to), event, data, len));
}

// Only call control's own lines: they come in order with its sends. With
// real processes the others' lines come too, under their thread's name.
void LogLine(const char *text)
{
    char thread[17] = {};
    prctl(PR_GET_NAME, thread, 0, 0, 0);
    const bool own = std::strcmp(thread, "CallCtlPro") == 0;
    if (!own && !gRealSip && !gRealMedia)
        return;
    // The engine's per-block commands (1 encodes, 2 decodes) come every
    // 10 ms in talk: kept, they would swamp the transcript a test re-reads.
    if (!own &&
        (std::strncmp(text, "engine: cmd 1 ", 14) == 0 || std::strncmp(text, "engine: cmd 2 ", 14) == 0))
        return;
    // Line breaks at both ends are cut so that one log call gives one transcript entry, and a text
    // made only of line breaks gives none.
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    while (!s.empty() && (s.front() == '\n' || s.front() == '\r'))
        s.erase(s.begin());
    if (!s.empty())
        CallScriptEmit(own ? "LOG " + s : "LOG[" + std::string(thread) + "] " + s);
}

// Call control's entry with real processes: what the SIP process sends it
// is written down first, as "FROM SIPPro <id> len=<n> <fields>" (the
// message's data is the entry's first argument).
void RealEntry(BYTE *msg, BYTE *ack, BYTE *data)
{
    PID from{0, ROS_NULL_PNO};
    GET_SENDER(&from);
    PID sip{0, ROS_NULL_PNO};
    // Both numbers must be valid as well as equal. Without the null test, a message with no known
    // sender would match a SIP process that is not registered.
    if (gRealSip && GET_PID("SIPPro", &sip) == 0 && from.pno == sip.pno && sip.pno != ROS_NULL_PNO) {
        const uint16_t id = GET_EVENT();
        const uint16_t len = GET_LENGTH();
        CallScriptEmit("FROM SIPPro " + std::to_string(id) + " len=" + std::to_string(len) +
                       Fields(ReceivedRecord(id), msg, len));
    }
    (CallScriptEntry != nullptr ? CallScriptEntry : CallCtlPro)(msg, ack, data);
}

// ---- Script ---------------------------------------------------------------------

std::vector<std::string> Tokens(const std::string &line)
{
    // Splits on spaces and tabs outside double quotes and leaves the quotes in the token.
    // PeerNumber="12 34" stays one token, and FillField or the set command strips the quotes
    // afterwards. Runs of blanks give no empty tokens, and an unclosed quote extends to the end of
    // the line.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            cur += c;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} // namespace

// Replaces the build profile by one of a few named device shapes, and "module" keeps the one this
// program was built with. An unknown name returns false before anything is changed. The choice
// lasts until ResetAll restores the build's own.
bool CallScriptProfile(const std::string &name)
{
    BuildProfile p = BuildProfileOfThisBuild();
    if (name == "module")
        ;
    else if (name == "adapter")
        p = {DEVICE_TYPE_FXS_ADAPTER_1_A, 0, 0, 0, 1, 2, 1, {1, -1, -1, -1}};
    else if (name == "phone1")
        p = {DEVICE_TYPE_COMPACT_PHONE_A, 0, 1, 1, 1, 2, 1, {2, -1, -1, -1}};
    else if (name == "phone4")
        p = {DEVICE_TYPE_PHONE_4LINE_A, 0, 1, 1, 1, 8, 4, {2, -1, -1, -1}};
    else if (name == "gw4")
        p = {DEVICE_TYPE_FXS_GATEWAY_4, 0, 0, 0, 4, 2, 4, {1, 1, 1, 1}};
    else if (name == "fxsfxo4")
        p = {DEVICE_TYPE_FXS_FXO_GATEWAY_4, 0, 0, 0, 4, 2, 4, {1, 1, 0, 0}};
    else if (name == "fxsfxoadapter")
        p = {DEVICE_TYPE_FXS_FXO_ADAPTER_A, 0, 0, 0, 2, 2, 2, {1, 0, -1, -1}};
    else
        return false;
    BuildProfileSetForTest(p);
    return true;
}

namespace
{

bool SetDouble(const std::string &name, int index, int value)
{
    if (name == "RegStatus" && index >= 0 && index < 8)
        AccountInfo[index].RegStatus = static_cast<uint16_t>(value);
    else if (name == "MWIFlag" && index >= 0 && index < 8)
        gCallScriptDoubles.MWIFlag[index] = value;
    else if (name == "MultiKeyState" && index >= 0 && index < 216)
        MultiKeyState[index] = value;
    else if (name == "FXOConnectStatus" && index >= 0 && index < 4)
        gCallScriptDoubles.FXOConnectStatus[index] = value;
    else if (name == "Valide" && index >= 0 && index < 8)
        AccountInfo[index].valide = static_cast<uint16_t>(value);
    else if (name == "RecordFlag" && index >= 0 && index < 8)
        AccountInfo[index].RecordFlag = static_cast<uint16_t>(value);
    else if (name == "HaveRevDTMF")
        gCallScriptDoubles.HaveRevDTMF = value;
    else if (name == "MaxRingIndex")
        gCallScriptDoubles.MaxRingIndex = value;
    else
        return false;
    return true;
}

// Writes one value into a zeroed message buffer of at least r.size bytes. Returns false when the
// layout has no such name, which makes the send command fail before anything is sent.
bool FillField(uint8_t *buf, const Rec &r, const std::string &name, const std::string &value)
{
    for (const Field &f : r.layout) {
        if (name != f.name)
            continue;
        if (f.kind == TEXT) {
            std::string v = value;
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            std::memset(buf + f.off, 0, f.size);
            // At most size - 1 bytes are copied over the zeros just written, so the text always
            // ends in a zero. A 42-byte field keeps the first 41 characters of a longer value.
            std::memcpy(buf + f.off, v.data(), v.size() < f.size ? v.size() : f.size - 1);
            return true;
        }
        // Base 0 lets the script write decimal, 0x hexadecimal or leading-zero octal, so 010 means
        // 8. The value is then cut to the field's width: -1 in a 16-bit field is stored as 0xFFFF.
        const long long v = std::strtoll(value.c_str(), nullptr, 0);
        if (f.kind == U16) {
            const uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(buf + f.off, &x, 2);
        } else {
            const uint32_t x = static_cast<uint32_t>(v);
            std::memcpy(buf + f.off, &x, 4);
        }
        return true;
    }
    return false;
}

// The real tick: one kernel tick each 10 ms while processes run for real.
std::atomic<bool> gTicking{false};
// Joined by StopTicker before the Runner it captured goes out of scope, since its loop calls that
// Runner's States.
std::thread gTicker;

// Clears the flag first so the loop can end, then waits for the thread. Calling it with no thread
// running does nothing more than clear the flag.
void StopTicker()
{
    gTicking = false;
    if (gTicker.joinable())
        gTicker.join();
}

void ResetAll()
{
    // Comes before the rest because the tick thread steps the kernel and reads CallCtlData, both
    // of which are reset below.
    StopTicker();
    gCallCtlHooks.SendTap = nullptr;
    zv_set_lcd_log_hook(nullptr);
    OSS_TestReset();
    gOssProcHooks = OssProcHooks{};
    gCallMediaDouble = CallMediaStandIns();
    gCallPeers = CallPeerStandIns();
    ActionUrlReset();
    SIPProPID = FXSCallPID = CallPID = LcmPid = PID{0, ROS_NULL_PNO};
    std::memset(static_cast<void *>(CallCtlData), 0, sizeof CallCtlData);
    std::memset(MultiKeyState, 0, sizeof MultiKeyState);
    // Registration, record and forward state of one script must not reach the next.
    for (AccountInfoStruct &a : AccountInfo)
        a = AccountInfoStruct{};
    gCallScriptDoubles = {};
    gCallScriptDoubles.MaxRingIndex = 3;
    DtmfSendingFlag = 0;
    for (auto *last : {GroupLastSelChn, FxoGroupLastSelChn})
        for (int i = 0; i < 8; ++i)
            last[i] = 0xFFFF;
    // Restart requests are recorded (logged), never carried out.
    gOssHooks.NEED_REBOOT = nullptr;
    gCfgStoreServices.NeedReboot = nullptr;
    BoardRebootResetForTest();
    // The store's channel map and account view too: a gateway script's must
    // not reach the next one.
    CfgStoreResetForTest();
    BuildProfileResetForTest();
    // The flags tell whether the real processes were asked for, so they are cleared only after
    // this test. They can be set only once gCallScriptReal was found to be non-null, which makes
    // the call possible here.
    if (gRealSip || gRealMedia)
        gCallScriptReal->Reset(gRealMedia);
    gRealSip = gRealMedia = false;
}

// Holds what one script has gathered so far and carries out its commands. Line, and Start under
// it, return an empty string on success and an error text otherwise.
struct Runner {
    // Configuration numbers, without their leading P, and values set before start. Start applies
    // them in script order on top of the defaults.
    std::vector<std::pair<std::string, std::string>> stored;
    // Doubles set before start: applied once the stored file is loaded, which
    // rebuilds the account table.
    std::vector<std::tuple<std::string, int, int>> early;
    bool started = false;
    // The call state last reported for each channel, so that an unchanged state gives no line.
    uint16_t shown[CALL_MAX_CHN] = {};
    std::mutex statesLock; // the real tick reports too

    // "STATE <chn> <value>" for each channel whose call state changed.
    void States()
    {
        // CallScriptEmit takes gLock while this lock is held, so States must not be called by code
        // that already holds gLock.
        std::lock_guard<std::mutex> g(statesLock);
        for (int chn = 0; chn < PhyChnNums && chn < CALL_MAX_CHN; ++chn) {
            const uint16_t now = CallCtlData[chn].CallState;
            if (now != shown[chn]) {
                shown[chn] = now;
                CallScriptEmit("STATE " + std::to_string(chn) + " " + std::to_string(now));
            }
        }
    }

    // Brings up one run in a fixed order: configuration, real wiring if asked for, doubles, hooks,
    // played processes, kernel. On an error before the end started stays false, and later commands
    // such as send are refused.
    std::string Start()
    {
        const bool real = gRealSip || gRealMedia;
        SetDefaultCfg(&CfgBuffer);
        for (auto &[k, v] : stored)
            WebsSetCfgValue(static_cast<uint16_t>(std::atoi(k.c_str())), v.c_str(), 0, 0);
        SaveCfg2Flash(0);
        if (real) {
            const std::string why = gCallScriptReal->Wire(gRealSip, gRealMedia);
            if (!why.empty())
                return why;
        }
        for (auto &[name, index, value] : early)
            SetDouble(name, index, value);
        if (!real) {
            gCallMediaDouble = CallScriptMediaDoubles();
            gCallPeers = CallScriptPeerDoubles();
        }
        // The hooks go in before the kernel starts, so that what call control sends during
        // power-on is recorded as well.
        gCallCtlHooks.SendTap = Tap;
        gOssHooks.NEED_REBOOT = NEED_REBOOT;
        gCfgStoreServices.NeedReboot = NEED_REBOOT;
        gOssProcHooks.CallCtlPro = real                         ? RealEntry
                                   : CallScriptEntry != nullptr ? CallScriptEntry
                                                                : CallCtlPro;
        // Stands in for a process that only learns its own PID at power-on and ignores later
        // messages. Those from call control are already in the transcript through Tap.
        auto partner = [](PID *slot) {
            return [slot](const OssTestMsg &m) {
                if (m.event == DevicePowerOnEvent)
                    GET_MY_PID(slot);
            };
        };
        // What the real SIP process tells the played rows, beside call control.
        auto heard = [](const char *name, PID *slot) {
            return [name, slot](const OssTestMsg &m) {
                if (m.event == DevicePowerOnEvent) {
                    if (slot != nullptr)
                        GET_MY_PID(slot);
                    return;
                }
                const std::string from = NameOf(m.sender);
                // Tap has written call control's sends already, so recording them here too would
                // double each line.
                if (from != "CallCtlPro")
                    CallScriptEmit(
                        Decode(name, m.event, m.data.data(), static_cast<uint16_t>(m.data.size())) +
                        " from " + from);
            };
        };
        if (!gRealSip)
            OSS_TestPlay("SIPPro", partner(&SIPProPID));
        if (real) {
            OSS_TestPlay("FXSCallPro", heard("FXSCallPro", &FXSCallPID));
            OSS_TestPlay("LCMEntry", heard("LCMEntry", nullptr));
        } else {
            OSS_TestPlay("FXSCallPro", partner(&FXSCallPID));
            OSS_TestPlay("LCMEntry");
        }
        zv_set_lcd_log_hook(LogLine);
        if (OSS_TestStart() != 0)
            return "kernel did not start";
        OSS_TestWaitIdle();
        // With the real SIP process no played partner fills in SIPProPID, so it is looked up here
        // once the kernel is idle.
        GET_PID("SIPPro", &SIPProPID);
        GET_PID("FXSCallPro", &FXSCallPID);
        started = true;
        // Sets the starting point to idle, so the States call below reports only channels that
        // came up in some other state.
        for (uint16_t &v : shown)
            v = CS_STATE_IDLE;
        States();
        if (real) {
            voip_system_start.store(1);
            gTicking = true;
            gTicker = std::thread([this] {
                prctl(PR_SET_NAME, "callscript-tick", 0, 0, 0);
                auto next = std::chrono::steady_clock::now();
                while (gTicking) {
                    // Each deadline is counted from the previous one, not from the time of waking,
                    // so delays do not add up. After a stall the missed ticks follow at once until
                    // the schedule is caught up.
                    next += std::chrono::milliseconds(10);
                    std::this_thread::sleep_until(next);
                    OSS_TestStepTicks(1);
                    States();
                }
            });
        }
        return {};
    }

    std::string Line(const std::vector<std::string> &t)
    {
        const std::string &cmd = t[0];
        if (cmd == "profile") {
            // The tests run left to right, so a profile is not applied once the script has
            // started.
            if (started || t.size() != 2 || !CallScriptProfile(t[1]))
                return "profile before start, one of module adapter phone1 phone4 gw4 fxsfxo4 fxsfxoadapter";
            return {};
        }
        if (cmd == "set") {
            // Assignments are carried out from left to right. When one is wrong the command stops
            // there, and those before it remain in effect.
            for (std::size_t i = 1; i < t.size(); ++i) {
                const std::size_t eq = t[i].find('=');
                if (eq == std::string::npos)
                    return "set NAME=VALUE";
                std::string name = t[i].substr(0, eq);
                std::string value = t[i].substr(eq + 1);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                // P followed by a digit means a configuration number. Before start the value is
                // only kept for Start; afterwards it is written at once, under the task lock
                // because call control may be running.
                if (name.size() > 1 && name[0] == 'P' && std::isdigit(static_cast<unsigned char>(name[1]))) {
                    if (!started) {
                        stored.emplace_back(name.substr(1), value);
                    } else {
                        taskLock();
                        WebsSetCfgValue(static_cast<uint16_t>(std::atoi(name.c_str() + 1)), value.c_str(), 0,
                                        0);
                        taskUnlock();
                    }
                    continue;
                }
                const std::size_t lb = name.find('[');
                // Reads the number after the bracket, so MWIFlag[2] gives index 2 and a name
                // without brackets gives index 0.
                const int index = lb == std::string::npos ? 0 : std::atoi(name.c_str() + lb + 1);
                if (!SetDouble(name.substr(0, lb), index, std::atoi(value.c_str())))
                    return "unknown double " + name;
                if (!started)
                    early.emplace_back(name.substr(0, lb), index, std::atoi(value.c_str()));
            }
            return {};
        }
        if (cmd == "real") {
            if (started || t.size() != 2)
                return "real before start: real sip,media (or one of them)";
            // Works on copies so that a bad word leaves the flags untouched. They begin with the
            // current values, so "real sip" followed by "real media" turns both on.
            bool sip = gRealSip;
            bool media = gRealMedia;
            std::istringstream parts(t[1]);
            for (std::string part; std::getline(parts, part, ',');) {
                if (part == "sip")
                    sip = true;
                else if (part == "media")
                    media = true;
                else
                    return "real: sip or media, not " + part;
            }
            // Only a program that links the whole program's wiring has it.
            if (gCallScriptReal == nullptr)
                return "real: this program plays every process (the callscript tool runs them)";
            gRealSip = sip;
            gRealMedia = media;
            return {};
        }
        if (cmd == "start")
            return started ? "start twice" : Start();
        if (!started)
            return cmd + " before start";
        if (cmd == "send") {
            if (t.size() < 2)
                return "send ID field=value ...";
            const uint16_t id = static_cast<uint16_t>(std::atoi(t[1].c_str()));
            const Rec r = ReceivedRecord(id);
            // The message always has the record's full size, and fields the script does not name
            // are sent as zero.
            std::vector<uint8_t> buf(r.size, 0);
            for (std::size_t i = 2; i < t.size(); ++i) {
                const std::size_t eq = t[i].find('=');
                if (eq == std::string::npos ||
                    !FillField(buf.data(), r, t[i].substr(0, eq), t[i].substr(eq + 1)))
                    return "unknown field " + t[i] + " for " + t[1];
            }
            TPMsg(id, buf.data(), static_cast<WORD16>(buf.size()), CallPID);
            // With played processes this lets the message and what it causes finish first, so
            // their lines come before those of the next command.
            OSS_TestWaitIdle();
            return {};
        }
        if (cmd == "state") {
            if (t.size() != 4)
                return "state CHN LINE VALUE";
            const int chn = std::atoi(t[1].c_str());
            const int line = std::atoi(t[2].c_str());
            const uint16_t v = static_cast<uint16_t>(std::atoi(t[3].c_str()));
            if (chn < 0 || chn >= CALL_MAX_CHN || line < 0 || line >= CALL_MAX_LINE)
                return "state: channel or line out of range";
            // Puts a line straight into a state without the messages that would lead there. The
            // channel's own CallState follows only when the line is its current one. In that case
            // "state 0 0 5" also gives the line "STATE 0 5", unless 5 was already reported.
            taskLock();
            CallCtlDataStruct &rec = CallCtlData[chn];
            rec.LineCSState[line] = rec.SaveState[line] = v;
            if (line == rec.CurLineIndex)
                rec.CallState = rec.LastState = v;
            taskUnlock();
            return {};
        }
        if (cmd == "await") {
            if (t.size() < 3)
                return "await MS TEXT";
            const long ms = std::atol(t[1].c_str());
            std::string text = t[2];
            for (std::size_t i = 3; i < t.size(); ++i)
                text += " " + t[i];
            // Looks before it checks the time, so "await 0 TEXT" still searches once. The count
            // grows by the 5 ms slept each round: with 12 it looks at 0, 5, 10 and 15 and then
            // gives up. Lines recorded before the command count as well.
            for (long waited = 0;; waited += 5) {
                // With the real tick running the kernel may never come to rest, so idleness is
                // waited for only when the script drives time itself.
                if (!gTicking)
                    OSS_TestWaitIdle();
                {
                    std::lock_guard<std::mutex> g(gLock);
                    for (const std::string &l : gLines)
                        if (l.find(text) != std::string::npos)
                            return {};
                }
                if (waited >= ms)
                    return "await: no line with " + text;
                usleep(5000);
            }
        }
        if (cmd == "terms") {
            // The real media server's count of each line's packets.
            if (!gRealMedia || t.size() != 2)
                return "terms CHN, with real media";
            const int chn = std::atoi(t[1].c_str());
            if (chn < 0 || chn >= CALL_MAX_CHN)
                return "terms: channel out of range";
            for (const std::string &l : gCallScriptReal->Terms(chn))
                CallScriptEmit(l);
            return {};
        }
        if (cmd == "tick") {
            // A missing count becomes -1 and is refused in the same way as a negative one.
            const long n = t.size() == 2 ? std::atol(t[1].c_str()) : -1;
            if (n < 0)
                return "tick N";
            {
                std::lock_guard<std::mutex> g(gLock);
                gStamp = true;
            }
            if (gTicking) {
                // The real tick runs on; this waits for n of its ticks.
                const WORD32 until = OSS_TestTicks() + static_cast<WORD32>(n);
                while (gTicking && OSS_TestTicks() < until)
                    usleep(2000);
            }
            // Steps one tick at a time and checks the states after each, so a state change is
            // stamped with the tick at which it happened, not with the last one.
            for (long i = 0; i < n && !gTicking; ++i) {
                OSS_TestStepTicks(1);
                States();
            }
            std::lock_guard<std::mutex> g(gLock);
            gStamp = false;
            return {};
        }
        return "unknown command " + cmd;
    }
};

} // namespace

// While this is null the real command is refused and every process is played.
const CallScriptRealMode *gCallScriptReal = nullptr;
// Replaces CallCtlPro as call control's entry when set. It must be set before the start command to
// take effect in a run without real processes.
void (*CallScriptEntry)(BYTE *, BYTE *, BYTE *) = nullptr;
int (*CallScriptHTTPCRecordURL)(const char *, uint32_t, uint16_t, const char *, char *) = nullptr;

// The single way into the transcript, callable from any thread. The sink runs under the lock, so
// it sees lines in exactly the stored order, but it must not call back into this function.
void CallScriptEmit(const std::string &line)
{
    std::lock_guard<std::mutex> g(gLock);
    gLines.push_back(gStamp ? "@" + std::to_string(OSS_TestTicks()) + " " + line : line);
    if (gSink)
        gSink(gLines.back());
}

namespace
{

// Runs lines from in; interactive: every line is run whatever came before,
// answered by "OK" or "ERROR <text>" through the sink.
std::string RunLines(std::istream &in, const std::string &root, bool interactive, int *errors)
{
    std::error_code ec;
    // Deletes root with everything in it, so it must be a directory that belongs to the run alone.
    // Errors are dropped through ec instead of being thrown.
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root, ec);
    host::set_root(root);
    ResetAll();
    {
        // Cleared after ResetAll, so lines produced while the previous state is taken down do not
        // enter the new transcript.
        std::lock_guard<std::mutex> g(gLock);
        gLines.clear();
        gStamp = false;
    }
    Runner run;
    std::string line;
    std::string error;
    while ((interactive || error.empty()) && std::getline(in, line)) {
        const std::size_t hash = line.find('#');
        // A # starts a comment only on a line without any double quote, so quoted numbers may
        // contain it. On a line with quotes a trailing comment is therefore read as further
        // tokens.
        if (hash != std::string::npos && line.find('"') == std::string::npos)
            line.resize(hash);
        const std::vector<std::string> t = Tokens(line);
        if (t.empty())
            continue;
        if (interactive && t[0] == "quit")
            break;
        // States is called even when the command failed, so state lines come before the OK or
        // ERROR that answers it.
        error = run.Line(t);
        if (run.started)
            run.States();
        if (interactive) {
            CallScriptEmit(error.empty() ? "OK" : "ERROR " + error);
            if (!error.empty() && errors != nullptr)
                ++*errors;
        }
    }
    // Must come while run still exists, because it joins the tick thread that uses run.
    ResetAll();
    return interactive ? std::string() : error;
}

} // namespace

// Runs the whole script and stops at the first failing line, whose text is added as the last
// entry, "ERROR <text>". Swapping takes the lines without a copy and leaves gLines empty for the
// next run.
std::vector<std::string> CallScriptRun(const std::string &script, const std::string &root)
{
    std::istringstream in(script);
    const std::string error = RunLines(in, root, false, nullptr);
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> g(gLock);
        out.swap(gLines);
    }
    if (!error.empty())
        out.push_back("ERROR " + error);
    return out;
}

// Passes lines to sink as they are made and returns how many commands failed, so 0 means that all
// were accepted. Reading ends at "quit" or at the end of the input. The sink is removed before
// returning, so it need not outlive the call.
int CallScriptRunInteractive(std::istream &in, const std::string &root,
                             const std::function<void(const std::string &)> &sink)
{
    {
        std::lock_guard<std::mutex> g(gLock);
        gSink = sink;
    }
    int errors = 0;
    RunLines(in, root, true, &errors);
    std::lock_guard<std::mutex> g(gLock);
    gSink = nullptr;
    gLines.clear();
    return errors;
}

// Keeps the order and any duplicates, and matches text anywhere in a line. An empty text matches
// every line.
std::vector<std::string> CallScriptGrep(const std::vector<std::string> &lines, const std::string &text)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos)
            out.push_back(l);
    return out;
}
