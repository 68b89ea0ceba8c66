// A number dialled in the initiate state: pickup and intercom prefixes,
// direct IP dialling, star codes, the voice menu, the PSTN access code and
// ordinary calls; the feature-number entry state; direct IP strings.
#include <cstdio>
#include <array>
#include <cstring>

#include "BSP/board.h"
#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Call/CallLeaves.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"

namespace
{

// The voice menu behind "***" is offered on adapters and gateways, where IsPhone is not 1, and on
// the four phone types named here. ServicePrePro is the caller.
bool VoiceMenuDevice()
{
    return IsPhone != 1 || DeviceType == DEVICE_TYPE_RING_LED_PHONE_A ||
           DeviceType == DEVICE_TYPE_COMPACT_PHONE_A || DeviceType == DEVICE_TYPE_RING_LED_PHONE_B ||
           DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE;
}

// Channel 0 alone can qualify, and the eight-port gateway needs DevSubType 2 as well. LineService
// uses the answer to choose between the two ways out on the line.
bool LifeLineDevice(uint16_t chn)
{
    return chn == 0 &&
           (DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_A || DeviceType == DEVICE_TYPE_LIFELINE_ADAPTER_B ||
            (DeviceType == DEVICE_TYPE_FXS_GATEWAY_8 && DevSubType == 2));
}

// The type is the number that RunService looks up in kServiceRows, so a new code needs a row there
// too, or its digits are called as a plain number.
struct StarCode {
    const char *code;
    uint16_t type;
};
// Each code is exactly three characters long, because ServicePrePro compares three. The match is
// on the start of the number, so "*72" followed by more digits still gives type 9. No code appears
// twice, so the order of the entries does not matter.
constexpr StarCode kStarCodes[] = {
    {"*30", 1}, {"*31", 2},  {"*67", 3},  {"*82", 4},  {"*50", 5},  {"*51", 6},  {"*70", 7},  {"*71", 8},
    {"*72", 9}, {"*73", 10}, {"*90", 11}, {"*91", 12}, {"*92", 13}, {"*93", 14}, {"*78", 15}, {"*79", 16},
};

// The forward bit and the number of the forward star codes 9 to 14.
uint16_t ForwardBit(uint16_t type)
{
    // Types come in on/off pairs: 9 and 10 give bit 1, 11 and 12 give bit 2, 13 and 14 give bit 4.
    // For example "*91" is type 12 and so works on bit 2, the busy forward.
    return type <= 10 ? 1 : type <= 12 ? 2 : 4;
}

// A value other than 2 or 4 selects the ALL_CF_Number field, so the caller gets a usable pointer
// for any bit, even 0.
char *ForwardNumber(AccountInfoStruct &a, uint16_t bit)
{
    return bit == 2 ? a.BUSY_CF_Number : bit == 4 ? a.DELAY_CF_Number : a.ALL_CF_Number;
}

// The save rebuilds every account's forwards from the configuration, which
// would undo at once what a star code just set: keep this account's across it.
void SaveKeepingForward(int aid)
{
    // Without a valid account there is nothing to keep and AccountInfo must not be indexed, but
    // the configuration is still saved.
    if (aid < 0 || aid >= 8) {
        SaveCallInfo2Flash();
        return;
    }
    // The copy has to be taken before the save. The whole account is copied, yet just the forward
    // fields go back afterwards, so the other fields hold what the save rebuilt. Callers must
    // therefore change the forward fields before they call this function.
    const AccountInfoStruct keep = AccountInfo[aid];
    SaveCallInfo2Flash();
    AccountInfoStruct &a = AccountInfo[aid];
    a.CurCFType = keep.CurCFType;
    a.CallForwardType = keep.CallForwardType;
    std::memcpy(a.ALL_CF_Number, keep.ALL_CF_Number, sizeof a.ALL_CF_Number);
    std::memcpy(a.BUSY_CF_Number, keep.BUSY_CF_Number, sizeof a.BUSY_CF_Number);
    std::memcpy(a.DELAY_CF_Number, keep.DELAY_CF_Number, sizeof a.DELAY_CF_Number);
    a.DELAY_CF_Rings = keep.DELAY_CF_Rings;
    a.DELAY_CF_RingTime = keep.DELAY_CF_RingTime;
}

// Tells the port about a new call and starts tone 31, the one InitiateLeafDTMFInfoPro stops when
// the next number arrives. The service codes use it to confirm and invite more dialling.
void NewCallTone(CallCtlDataStruct *rec)
{
    CallSendPhy2L2(EV_L2_CALL_NEW, rec->PhyInfo.Chn, rec->CurLineIndex);
    CallMedia::MSDspReqPlayTone(rec->PhyInfo.Chn, 31);
}

// A prefix and the digits, refused when they do not fit the number field.
bool Prefixed(char *out, std::size_t cap, const char *prefix, const char *digits)
{
    // snprintf returns the length the full text would have, without the terminator. With a cap of
    // 10 a result of 9 characters fits, while one of 10 is cut and therefore refused.
    const int n = std::snprintf(out, cap, "%s%s", prefix, digits);
    return n >= 0 && static_cast<std::size_t>(n) < cap;
}

// Tries the star form first and the dotted form second, and drops the address and port they
// produce. It answers whether the digits can be called; the digits themselves travel on in the
// setup.
bool DirectIpParses(const char *digits, int aid)
{
    char ip[16];
    uint16_t port = 0;
    return GetDirectIPCallPeerInfo(digits, ip, &port, aid) == 0 ||
           PhoneDirectIPCallPeerInfo(digits, ip, &port) == 0;
}

// Checks the shape and not the range: a field of 999 passes, so callers test the values
// themselves. With count 4 and portLast set, "10*0*0*5*5062" gives v = 10, 0, 0, 5 and port 5062.
// Without portLast the port is left alone, which lets callers preset a default. On failure v may
// be partly filled.
bool ReadOctets(const char *s, char sep, unsigned *v, int count, bool portLast, unsigned *port)
{
    // Fields of at most 3 digits (the port at most 5), separated by sep.
    int field = 0;
    const char *p = s;
    const int fields = count + (portLast ? 1 : 0);
    while (field < fields) {
        const char *start = p;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            // The sixth digit ends the scan, which keeps value below one million and far from
            // overflow however long the input is.
            if (p - start > 5)
                return false;
        }
        const long len = p - start;
        const bool isPort = portLast && field == count;
        // An empty field is refused here, so two separators in a row or a leading separator fail.
        if (len == 0 || len > (isPort ? 5 : 3))
            return false;
        if (isPort)
            *port = value;
        else
            v[field] = value;
        ++field;
        if (field < fields) {
            if (*p != sep)
                return false;
            ++p;
        }
    }
    // Anything left after the last field, such as a further separator, makes the whole text
    // invalid.
    return *p == '\0';
}

} // namespace

// Sorts a dialled number into a service type for RunService: 100 for the voice menu, 255 for the
// line, 1 to 16 for star codes, and 0 for a number to call. The first match wins, and a null
// number gives 0.
uint16_t ServicePrePro(const char *number, int aid)
{
    if (number == nullptr)
        return 0;
    // Tested ahead of the call features flag, so the menu can be reached on an account whose star
    // codes are switched off.
    if (std::strncmp(number, "***", 3) == 0 && VoiceMenuDevice() && CfgGetDisVoicePrompt() == 0)
        return 100;
    if (IsPhone != 1) {
        const char *access = CfgGetPSTNAccessCode();
        // An empty access code must be skipped, since a comparison over zero characters would
        // match any number and send every call out on the line.
        if (access != nullptr && access[0] != '\0' && std::strncmp(number, access, std::strlen(access)) == 0)
            return 255;
    }
    if (CfgGetEnableCallFeaturesFlag(aid) != 1)
        return 0;
    for (const StarCode &c : kStarCodes)
        if (std::strncmp(number, c.code, 3) == 0)
            return c.type;
    return 0;
}

// Returns 0 for yes and -1 for no. This is a loose screen that separates addresses from ordinary
// numbers; the strict parsing follows in DirectIpParses. For example "10*20*30" passes here with d
// left at 0, and is then refused there because it has two stars.
int IsIpPortString(const char *s)
{
    if (s == nullptr || std::strlen(s) <= 6)
        return -1;
    // The scan results are not counted, so the zeros matter: a field that is not read stays 0. A
    // star code such as "*72*1234" stops sscanf at its first character, a stays 0, and the final
    // test rejects it as an address.
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    if (std::strchr(s, '.') == nullptr) {
        if (std::strchr(s, '*') == nullptr)
            return -1;
        std::sscanf(s, "%u*%u*%u*%u", &a, &b, &c, &d);
    } else if (std::strchr(s, ':') != nullptr) {
        std::sscanf(s, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port);
        if (port < 1 || port > 65535)
            return -1;
    } else {
        std::sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d);
    }
    return a >= 1 && a <= 255 && b < 256 && c < 256 && d < 256 ? 0 : -1;
}

// Parses the dotted form with an optional ":port". The outputs are written after all checks have
// passed, so on -1 ip and port keep their old contents. The caller's ip buffer needs 16 bytes for
// the longest address and its terminator.
int PhoneDirectIPCallPeerInfo(const char *digit, char *ip, uint16_t *port)
{
    if (digit == nullptr || ip == nullptr || port == nullptr)
        return -1;
    unsigned v[4] = {};
    // 5060 is the standard SIP port and stays in force when the digits carry none.
    unsigned p = 5060;
    const bool withPort = std::strchr(digit, ':') != nullptr;
    if (withPort) {
        // "255.255.255.255:65535" is 21 characters; anything longer is no address.
        char copy[32];
        if (strnlen(digit, sizeof copy) >= sizeof copy)
            return -1;
        CallCopyText(copy, sizeof copy, digit);
        char *colon = std::strchr(copy, ':');
        if (colon == nullptr)
            return -1;
        *colon = '.';
        if (!ReadOctets(copy, '.', v, 4, true, &p) || p == 0 || p > 65535)
            return -1;
    } else if (!ReadOctets(digit, '.', v, 4, false, &p)) {
        return -1;
    }
    if (v[0] < 1 || v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255)
        return -1;
    // The first octet goes into the top byte: 192, 168, 1, 20 becomes 0xC0A80114.
    DottedQuadText((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3], ip);
    *port = static_cast<uint16_t>(p);
    return 0;
}

// Parses what a keypad without dots can enter, and the number of stars decides the form. No star
// is a last octet and one star adds a port; three stars are a full address and four add a port.
// Two stars, or more than four, are refused. A dotted address has no star and fails in ReadOctets.
int GetDirectIPCallPeerInfo(const char *digit, char *ip, uint16_t *port, int aid)
{
    if (digit == nullptr || ip == nullptr || port == nullptr)
        return -1;
    char copy[32];
    CallCopyText(copy, sizeof copy, digit, 31);
    int stars = 0;
    for (const char *p = copy; *p != '\0'; ++p)
        stars += *p == '*';
    unsigned v[4] = {};
    unsigned p = 5060;
    if (stars == 0 || stars == 1) {
        const unsigned own = GetAccountWanIP(aid);
        if (own == 0 || !ReadOctets(copy, '*', &v[3], 1, stars == 1, &p))
            return -1;
        v[0] = own >> 24;
        v[1] = (own >> 16) & 0xFF;
        v[2] = (own >> 8) & 0xFF;
    } else if (stars == 3 || stars == 4) {
        if (!ReadOctets(copy, '*', v, 4, stars == 4, &p))
            return -1;
    } else {
        return -1;
    }
    if (v[0] == 0 || v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255 || p == 0 || p > 65535)
        return -1;
    DottedQuadText((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3], ip);
    *port = static_cast<uint16_t>(p);
    return 0;
}

// Places a call to an address given as text rather than dialled. Digits that do not parse, or a
// null pointer, put the line back to idle before anything is sent.
void DirectIPCallPro(const char *digits, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    const int aid = GetCurSelectAid(rec, chn, line);
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, aid, true);
    if (digits == nullptr || !DirectIpParses(digits, aid)) {
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
        return;
    }
    // The digits go out as they were entered; the name "DirectIPCall" goes with them, just as for
    // direct IP calls dialled in InitiateLeafDTMFInfoPro.
    CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, digits, 40);
    CallCopyText(cs.PeerName, sizeof cs.PeerName, "DirectIPCall");
    CallSendMsg(EV_SIP_CALL_SETUP, &cs, sizeof cs, SIPProPID);
    // A handset channel places the call like an FXS port: 146 has no handler.
    if (Fxs_or_Fxo[chn] == 1 || Fxs_or_Fxo[chn] == 2) {
        CallSetState(rec, line, CS_STATE_OFFHOOK);
        CallSendPhy2L2(EV_L2_CALL_NEW, chn, line);
    } else {
        CallSetState(rec, line, CALL_STATE_TRK_DIAL);
    }
    // The line keeps its own copy of the setup. Later events in the off-hook state update it,
    // first of all its SipInfo.
    rec->CallSetup[line] = cs;
    if (IsPhone == 1)
        CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
}

namespace
{

// One service code of a dialled number: the call, its setup and account.
struct ServiceEv {
    CallCtlDataStruct *rec;
    CS_P_SETUP_Struct &cs;
    int aid;
    uint16_t chn, line, type;
    AccountInfoStruct *acct;
};

// One row of the service codes: its types and the action; true when the
// dial timer is armed after it.
struct ServiceRow {
    // Unused places are filled with 0 by the initialiser. A row with five types has no 0 at its
    // end, which is fine because the loop stops at the array's size.
    std::array<uint16_t, 5> types; // 0 ends the list
    bool (*act)(ServiceEv &);
};

// Types 1 and 2 switch blocking for all calls on and off, 3 and 4 set the per-call value. Both
// live in rec, which CallNumber later hands to GetBlockCallerIdFlag when a number is called.
bool CallerIdService(ServiceEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t type = e.type;
    if (type == 1 || type == 2)
        rec->BlockCallerIdAll = type == 1 ? 1 : 0;
    else if (type == 3 || type == 4)
        rec->CallerIdPerCall = type == 3 ? 11 : 5;
    NewCallTone(rec);
    CallSendInitiate(rec, e.line, 1);
    if (type == 7) {
        rec->CallState = CS_STATE_NS_REG;
        rec->SaveState[e.line] = CS_STATE_NS_REG;
    }
    return true;
}

// Call waiting goes into the configuration, do-not-disturb into the account in memory. Type 8 is
// excluded from the second branch because it is not 15 and would otherwise clear DND.
bool WaitOrDndService(ServiceEv &e)
{
    const uint16_t type = e.type;
    NewCallTone(e.rec);
    if (type == 5 || type == 6)
        CfgSetCallWait(e.aid, type == 5 ? 1 : 0);
    else if (e.acct != nullptr && type != 8)
        e.acct->DND = type == 15 ? 1 : 0;
    CallSendInitiate(e.rec, e.line, 1);
    return true;
}

// Handles the first half of setting a forward. The bit is added to those already set, so an
// account with 1 that dials "*90" ends with 3, while CurCFType becomes 2 alone. CurCFType tells
// CallStateNSRegLeaf which number field the next dialled number belongs in.
bool ForwardOnService(ServiceEv &e)
{
    NewCallTone(e.rec);
    CallSendInitiate(e.rec, e.line, 1);
    if (e.acct != nullptr) {
        e.acct->CallForwardType = static_cast<uint16_t>(e.acct->CallForwardType | ForwardBit(e.type));
        e.acct->CurCFType = ForwardBit(e.type);
    }
    e.rec->CallState = CS_STATE_NS_REG;
    e.rec->SaveState[e.line] = CS_STATE_NS_REG;
    return true;
}

bool ForwardOffService(ServiceEv &e)
{
    NewCallTone(e.rec);
    if (e.acct != nullptr) {
        const uint16_t bit = ForwardBit(e.type);
        // The size of ALL_CF_Number is used whichever field is chosen, so the three number fields
        // must keep the same length. CallStateNSRegLeaf relies on this too.
        std::memset(ForwardNumber(*e.acct, bit), 0, sizeof e.acct->ALL_CF_Number);
        // Just this forward's bit goes: 3 with "*91" leaves 1, so the unconditional forward stays
        // active.
        e.acct->CallForwardType = static_cast<uint16_t>(e.acct->CallForwardType & ~bit);
        e.acct->CurCFType = 0;
    }
    // Saved after the fields are cleared, because SaveKeepingForward puts back whatever they hold
    // at this moment.
    SaveKeepingForward(e.aid);
    CallSendInitiate(e.rec, e.line, 1);
    return true;
}

// Returns false, so the dial timer stopped in InitiateLeafDTMFInfoPro is not armed again while the
// caller is in the menu.
bool VoiceMenuService(ServiceEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t line = e.line;
    CallSendPhy2L2(EV_L2_CALL_NEW, e.chn, line);
    const uint16_t prompts[] = {11, 0xFFFF};
    CallMedia::MSReqPlayCfgTone(rec->TermId[line], prompts);
    CallSendInitiate(rec, line, 1);
    rec->CallState = CALL_STATE_IVR_MENU;
    rec->SaveState[line] = CALL_STATE_IVR_MENU;
    ReqEnterIVRCfg(rec);
    return false;
}

// Channel 0 of a lifeline device is handed over through LifeLineOutCallBack, and its terminal is
// released. Failing that, a lifeline FXS channel goes to FxsDirct2FxoPro.
bool LineService(ServiceEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t chn = e.chn, line = e.line;
    if (LifeLineDevice(chn) && Fxs_or_Fxo[chn] == 1) {
        LifeLineOutCallBack(chn);
        KillWaitDialTimer(rec);
        CallReleaseTerm(rec, line);
        rec->CallState = CALLS_STATE_D_OUT;
        rec->SaveState[line] = CALLS_STATE_D_OUT;
        CallSendPhy2L2(EV_L2_ONHOOK, chn, line);
    } else if (CallIsLifeLineFxsChn(chn)) {
        FxsDirct2FxoPro(rec);
        return false;
    }
    return true;
}

// No service code: the number is called.
bool CallNumber(ServiceEv &e)
{
    CallCtlDataStruct *rec = e.rec;
    const uint16_t chn = e.chn, line = e.line;
    // The flag has to be in the setup before it is sent, and the copy kept for the line then
    // carries it as well.
    e.cs.BlockCallerId = static_cast<uint16_t>(GetBlockCallerIdFlag(rec));
    CallSendMsg(EV_SIP_CALL_SETUP, &e.cs, sizeof e.cs, SIPProPID);
    CallSetState(rec, line, CS_STATE_OFFHOOK);
    rec->CallSetup[line] = e.cs;
    CallSendPhy2L2(EV_L2_CALL_NEW, chn, line);
    CallSendEvent2Lcm(rec, line, EV_LCM_CALL_OUTGOING);
    // Plays tone 32 locally without waiting for the far end, provided the WAN link is up. Alerting
    // stops it when early media arrives, and Answer stops it when the call is taken.
    if (CfgGetFakeRingBack(chn) == 1 && BSPGetWanLinkStatus() == 1)
        CallMedia::MSDspReqPlayTone(chn, 32);
    return false;
}

constexpr ServiceRow kServiceRows[] = {
    {{1, 2, 3, 4, 7}, CallerIdService},    // caller ID blocking
    {{5, 6, 8, 15, 16}, WaitOrDndService}, // call waiting, do not disturb
    {{9, 11, 13}, ForwardOnService},       // a forward set
    {{10, 12, 14}, ForwardOffService},     // a forward cleared
    {{100}, VoiceMenuService},             // the voice menu
    {{255}, LineService},                  // out on the line
};

bool RunService(ServiceEv &e)
{
    for (const ServiceRow &r : kServiceRows)
        for (uint16_t t : r.types)
            if (t != 0 && t == e.type)
                return r.act(e);
    return CallNumber(e);
}

} // namespace

// Decides what a finished number means. The tests run in order: pickup or intercom prefix, "*47"
// with an address, a plain address, "*48" with a port digit, then ServicePrePro. Every branch but
// the last leaves type at 0, so its number is called. Input that cannot be used sends the line to
// idle and nothing is dialled.
void InitiateLeafDTMFInfoPro(const DTMFInfoStruct *dial, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    CallMedia::MSDspReqStopTone(chn, 31);
    // The number is complete, so the wait ends here; services that expect more dialling arm the
    // timer again at the end.
    KillWaitDialTimer(rec);
    const int aid = GetCurSelectAid(rec, chn, line);
    CS_P_SETUP_Struct cs;
    CallStartSetup(rec, &cs, aid, true);
    char digits[41];
    CallCopyText(digits, sizeof digits, dial->Number, 40);
    const bool features = CfgGetEnableCallFeaturesFlag(aid) == 1;
    const char *pickup = CfgGetPickupCode(aid);
    const char *intercom = CfgGetIntercomCode(aid);
    uint16_t type = 0;
    // OffHookType 4 or 3 comes from the way the handset went off hook, or from a pickup or
    // intercom key pressed during dial tone. An empty configured code falls through, and the
    // digits are treated as a normal number.
    if (rec->OffHookType == 4 && pickup != nullptr && pickup[0] != '\0') {
        if (!Prefixed(cs.PeerNumber, sizeof cs.PeerNumber, pickup, digits)) {
            CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
            return;
        }
    } else if (rec->OffHookType == 3 && intercom != nullptr && intercom[0] != '\0') {
        if (!Prefixed(cs.PeerNumber, sizeof cs.PeerNumber, intercom, digits)) {
            CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
            return;
        }
    } else if (features && std::strncmp(digits, "*47", 3) == 0) {
        const char *rest = digits + 3;
        char ip[16];
        uint16_t port = 0;
        if (std::strlen(digits) < 4 || GetDirectIPCallPeerInfo(rest, ip, &port, aid) != 0) {
            CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
            return;
        }
        CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, rest, 40);
        CallCopyText(cs.PeerName, sizeof cs.PeerName, "DirectIPCall");
    } else if (IsIpPortString(digits) == 0) {
        if (!DirectIpParses(digits, aid)) {
            CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
            return;
        }
        CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, digits, 40);
        CallCopyText(cs.PeerName, sizeof cs.PeerName, "DirectIPCall");
    } else if (features && std::strlen(digits) == 4 && std::strncmp(digits, "*48", 3) == 0 &&
               digits[3] >= '1' && digits[3] <= '8') {
        // The digit counts from 1 and the argument from 0: "*483" passes 2. This internal call
        // leaves at once, without redial information or a dial timer.
        CallCtlSelfCallOutPro(rec, static_cast<uint16_t>(digits[3] - '1'));
        return;
    } else {
        CallCopyText(cs.PeerNumber, sizeof cs.PeerNumber, digits, 40);
        type = ServicePrePro(cs.PeerNumber, aid);
    }
    // Sent before the service runs, so it covers star codes as well as called numbers.
    SendRedialInfo2L2(cs.PeerNumber, aid, chn, line);
    AccountInfoStruct *acct = aid >= 0 && aid < 8 ? &AccountInfo[aid] : nullptr;
    ServiceEv e{rec, cs, aid, chn, line, type, acct};
    if (RunService(e))
        CallArmWaitDial(rec, 16000);
}

// Second half of setting a forward: the number dialled now is the forward's target. Afterwards the
// line returns to the initiate state, ready for an ordinary call.
void CallStateNSRegLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    const uint16_t line = rec->CurLineIndex;
    switch (event) {
    case EV_CALL_DIAL_NUMBER: {
        KillWaitDialTimer(rec);
        const auto *dial = reinterpret_cast<const DTMFInfoStruct *>(msg);
        const int aid = GetCurSelectAid(rec, chn, line);
        if (aid >= 0 && aid < 8) {
            AccountInfoStruct &a = AccountInfo[aid];
            // CurCFType 2 and 4 select the busy and delay numbers; any other value, including 0,
            // is taken as 1.
            char *target = ForwardNumber(a, a.CurCFType == 2 || a.CurCFType == 4 ? a.CurCFType : 1);
            CallCopyText(target, sizeof a.ALL_CF_Number, dial->Number, 39);
        }
        // Must follow the copy above, since the save would otherwise rebuild the account without
        // the new number.
        SaveKeepingForward(aid);
        NewCallTone(rec);
        CallSendInitiate(rec, line, 1);
        // Shorter than the 16000 used after a star code, so the line idles sooner if nothing more
        // is dialled.
        CallArmWaitDial(rec, 3000);
        rec->CallState = CALLS_STATE_INITIATE;
        rec->SaveState[line] = CALLS_STATE_INITIATE;
        return;
    }
    case EV_CALL_TIMER_WAIT_DIAL:
        // The timer has run out, so its stored id is dropped before the line is sent to idle.
        rec->tid_WaitDial = CALL_NO_TIMER;
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, line);
        return;
    case EV_L2_ONHOOK:
        CallMedia::MSDspReqStopTone(chn, 31);
        CallReleaseTerm(rec, line);
        CallSendPhy2L2(EV_L2_CALL_RELEASE, chn, line);
        if (CallIsSingleAccountPhone())
            CallSendEvent2Lcm(rec, line, EV_LCM_CALL_RELEASED);
        KillWaitDialTimer(rec);
        CallSetState(rec, line, CS_STATE_IDLE);
        if (!CallIsMultiLinePhone())
            CallDataInit(&rec->PhyInfo);
        return;
    default:
        CallUnprocessed(rec, event, "CS_STATE_NS_REG!");
    }
}
