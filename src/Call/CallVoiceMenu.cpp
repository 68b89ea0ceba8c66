// The spoken configuration menu ("***"): keys read out and change the basic
// settings, the menu speaks by numbered prompts on the line's termination.
// One record serves the whole device; it has no timer and ends on on-hook.
#include <cstdio>
#include <cstring>

#include "BSP/bsp_files.h"
#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Call/CallService.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "iNet/ip/net_ip.h"

struct IVRDTMFStruct {
    PHY_INFO PhyInfo;
    uint16_t Number[32]; // 0..9, 10 "*", 11 "#"; characters while an address is collected
    uint16_t len;
};

// IVRState is the option now open, with 0 for the main menu. The Get flags and IPCallState decide
// how PreProDTMFDigit reads the next key; set them after Modes, which resets them.
struct IVRCfgCtlStruct {
    IVRDTMFStruct DTMFInfo;
    uint32_t tid;
    uint16_t IVRState;
    uint16_t GetEnter;
    uint16_t GetAsterik;
    uint16_t GetWell;
    uint16_t GetOption;
    uint16_t GetIPAddr;
    uint16_t GetResetMagic;
    uint16_t IPCallState;
    uint16_t GetTransport;
};

IVRCfgCtlStruct IVRCfgCtl;
// Set when a setting has been changed but not yet written to flash. It lies outside the record, so
// the memset in ReqEnterIVRCfg doesn't lose it.
int32_t IVRNeedSaveCfg = 0;

namespace
{

constexpr uint16_t kEnd = 0xFFFF;
constexpr uint16_t kStar = 10;
constexpr uint16_t kHash = 11;

// Answers of the key classification.
enum : int {
    // These answers share one int with the option numbers, which run from 1 to 99. New values must
    // stay outside that range or MenuKey would take them for options.
    kInvalid = -1,
    kCollecting = 0,
    kEnterKey = 109,
    kNextKey = 110,
    kMainKey = 111,
    kAddress = 112,
    kResetDone = 116,
    kTransport = 117,
    kCallChar = 200,
    kCallValid = 201,
    kCallInvalid = 202,
};

IVRCfgCtlStruct &M = IVRCfgCtl;

// A prompt list under construction.
struct Prompts {
    uint16_t v[64];
    int n = 0;
    Prompts &operator<<(uint16_t p)
    {
        // Stops at 63 prompts so that done() always has a slot for the end mark; further prompts
        // are dropped silently.
        if (n < 63)
            v[n++] = p;
        return *this;
    }
    const uint16_t *done()
    {
        v[n] = kEnd;
        return v;
    }
};

void Play(Prompts &p)
{
    CallMedia::MSReqPlayCfgTone(M.tid, p.done());
}

void Play(std::initializer_list<uint16_t> list)
{
    Prompts p;
    for (uint16_t x : list)
        p << x;
    Play(p);
}

void IP2ToneIndex(uint32_t addr, Prompts &p)
{
    for (int i = 3; i >= 0; --i) {
        const unsigned octet = (addr >> (8 * i)) & 0xFF;
        if (octet >= 100)
            p << static_cast<uint16_t>(octet / 100);
        if (octet >= 10)
            p << static_cast<uint16_t>(octet / 10 % 10);
        p << static_cast<uint16_t>(octet % 10);
        if (i != 0)
            p << 10;
    }
}

// Digits are prompts 0 to 9 and the letters a to f, in either case, are 24 to 29. Separators are
// skipped and not counted towards the twelve digits.
void MAC2ToneIndex(Prompts &p)
{
    char mac[32] = {};
    GetCfgFileMacStr(mac);
    int digits = 0;
    for (const char *c = mac; *c != '\0' && digits < 12; ++c) {
        if (*c >= '0' && *c <= '9')
            p << static_cast<uint16_t>(*c - '0');
        else if (*c >= 'a' && *c <= 'f')
            p << static_cast<uint16_t>(24 + *c - 'a');
        else if (*c >= 'A' && *c <= 'F')
            p << static_cast<uint16_t>(24 + *c - 'A');
        else
            continue;
        ++digits;
    }
}

// Looks at the first 16 characters only and leaves out whatever isn't a digit, so a user ID with
// letters is read out in part.
void Number2ToneId(const char *text, Prompts &p)
{
    if (text == nullptr)
        return;
    for (int i = 0; i < 16 && text[i] != '\0'; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            p << static_cast<uint16_t>(text[i] - '0');
}

bool Locked()
{
    return CfgGetLockKeypadUpdate() == 1;
}

void ClearKeys()
{
    std::memset(M.DTMFInfo.Number, 0, sizeof M.DTMFInfo.Number);
    M.DTMFInfo.len = 0;
}

// Opens a state with every input mode off, just "*" and "#" working, and no keys held. Callers
// then switch on the one mode they need, so this call has to come first.
void Modes(uint16_t state)
{
    M.IVRState = state;
    M.GetEnter = M.GetOption = M.GetIPAddr = M.GetResetMagic = M.IPCallState = M.GetTransport = 0;
    M.GetAsterik = M.GetWell = 1;
    ClearKeys();
}

void EnterMainMenu()
{
    Play({11});
    Modes(0);
    M.GetOption = 1;
}

// Plays the error prompt followed by the main menu prompt in one list, and drops back to option
// entry whatever state was open.
void InvalidProFunc()
{
    Play({12, 11});
    Modes(0);
    M.GetOption = 1;
}

// ---- The options ------------------------------------------------------------------

uint16_t CodecPrompt(unsigned pt)
{
    switch (pt) {
    case 0:
        return 50;
    case 8:
        return 51;
    case 9:
        return 52;
    case 4:
        return 53;
    case 2:
        return 54;
    case 15:
        return 55;
    case 18:
        return 56;
    case 98:
        return 57;
    default:
        return 50;
    }
}

// Walks a closed ring: 0, 9, 98, 18, 15, 8, 4, 2 and back to 0. A value outside the ring also goes
// to 0, so the next key 9 starts from a known place.
unsigned NextCodec(unsigned pt)
{
    switch (pt) {
    case 0:
        return 9;
    case 9:
        return 98;
    case 98:
        return 18;
    case 18:
        return 15;
    case 15:
        return 8;
    case 8:
        return 4;
    case 4:
        return 2;
    default:
        return 0;
    }
}

// Reads four bytes at offset 6, highest first. The result has the layout of an address so that
// IP2ToneIndex can speak it as four numbers; a failed read gives 0 and is spoken as four zeros.
uint32_t FirmwareVersion()
{
    char head[512] = {};
    if (GetMTDFileHead(head, 3, 512) != 512)
        return 0;
    const auto *v = reinterpret_cast<const uint8_t *>(head + 6);
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
           static_cast<uint32_t>(v[2]) << 8 | v[3];
}

// One row per option whose value is an IPv4 address. ReadOut and SetAddress both work from this
// table, so a new address option needs a row here, one in kOptions, and its state in EnterOption's
// switch.
struct AddressOption {
    uint16_t state;
    uint16_t prompt;
    unsigned (*get)();
    void (*set)(unsigned);
};

unsigned FwServer()
{
    return GetFWSerIP();
}
unsigned CfgServer()
{
    return GetCfgSerIP();
}

const AddressOption kAddresses[] = {
    {2, 15, CfgGetWanIP, CfgSetWanIP},         {3, 16, CfgGetWanIPMask, CfgSetWanIPMask},
    {4, 17, CfgGetNextHopIP, CfgSetNextHopIP}, {5, 18, CfgGetDNSIP, CfgSetDnsIP},
    {9, 65, FwServer, CfgSetFWSerIP},          {10, 66, CfgServer, CfgSetCfgSerIP},
};

const AddressOption *AddressOf(uint16_t state)
{
    for (const AddressOption &a : kAddresses)
        if (a.state == state)
            return &a;
    return nullptr;
}

// Reads out the setting of a state (the prompts of its option).
void ReadOut(uint16_t state, uint16_t chn)
{
    Prompts p;
    // Address states are answered from the table and return here, which is why the switch below
    // has no cases for them.
    if (const AddressOption *a = AddressOf(state)) {
        p << a->prompt;
        IP2ToneIndex(a->get(), p);
        Play(p);
        return;
    }
    switch (state) {
    case 1: {
        const uint8_t mode = CfgGetDHCPFlag();
        p << (mode == 1 ? 14 : mode == 2 ? 61 : 13);
        break;
    }
    case 6:
        p << 60;
        MAC2ToneIndex(p);
        break;
    case 7:
        p << 48 << CodecPrompt(CfgGetFirstVocoder(0));
        break;
    case 18:
        p << 75;
        Number2ToneId(CfgGetAccountUserID(chn), p);
        break;
    case 8:
        p << 62 << (CfgGetWANSideHttpAccess() == 1 ? 63 : 64);
        break;
    case 11:
        p << 67 << (CfgGetFWSerType() == 1 ? 69 : 68);
        break;
    case 12:
        p << 74 << 59;
        IP2ToneIndex(FirmwareVersion(), p);
        break;
    case 13: {
        const uint8_t mode = CfgGetCheckFirmwareMode();
        p << 70 << (mode == 1 ? 72 : mode == 2 ? 73 : 71);
        break;
    }
    case 19:
        p << 76;
        break;
    case 20: {
        // Speaks the transport of account 0 and then its port, digit by digit.
        p << (CfgGetSipTransportType(0) == 0 ? 78 : 79) << 80;
        char port[8];
        std::snprintf(port, sizeof port, "%u", CfgGet_SSPort(0));
        Number2ToneId(port, p);
        break;
    }
    case 21: {
        const uint8_t mode = CfgGetSRtpMode(0);
        p << 81 << (mode == 1 ? 82 : mode == 2 ? 83 : 64);
        break;
    }
    case 14:
        p << 22;
        break;
    case 15:
        p << 60;
        break;
    case 17:
        p << 23;
        break;
    // State 0 and unknown states play nothing.
    default:
        return;
    }
    Play(p);
}

// The option is the two-digit number the user keys in, while the state is the internal number held
// in IVRState. They differ for many rows: option 8 opens state 18 and option 12 opens state 8.
struct OptionRow {
    int option;
    uint16_t state;
    int next; // the option "*" goes to
};

// The next column skips numbers without a row, such as 8 to 12, and leads through 47 and 99 back
// to 1. Each next value must be an option listed here, or "*" would end in the error prompt.
const OptionRow kOptions[] = {
    {1, 1, 2},    {2, 2, 3},   {3, 3, 4},    {4, 4, 5},    {5, 5, 6},    {6, 6, 7},    {7, 7, 8},
    {8, 18, 12},  {12, 8, 13}, {13, 9, 14},  {14, 10, 15}, {15, 11, 16}, {16, 12, 17}, {17, 13, 18},
    {18, 19, 47}, {19, 20, 7}, {20, 21, 47}, {47, 14, 99}, {80, 15, 99}, {99, 17, 1},
};

const OptionRow *RowOfOption(int option)
{
    for (const OptionRow &r : kOptions)
        if (r.option == option)
            return &r;
    return nullptr;
}

const OptionRow *RowOfState(uint16_t state)
{
    for (const OptionRow &r : kOptions)
        if (r.state == state)
            return &r;
    return nullptr;
}

void EnterOption(int option, uint16_t chn)
{
    const OptionRow *r = RowOfOption(option);
    if (r == nullptr) {
        InvalidProFunc();
        return;
    }
    Modes(r->state);
    // With the keypad locked an option is still read out, but the flags that let keys change it
    // stay off.
    const bool change = !Locked();
    switch (r->state) {
    case 1:
    case 7:
    case 8:
    case 11:
    case 13:
    case 21:
        M.GetEnter = change ? 1 : 0;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
        M.GetIPAddr = change ? 1 : 0;
        break;
    case 20:
        M.GetTransport = change ? 1 : 0;
        break;
    case 19:
        // Key 9 restarts the device from this state, which the lock doesn't prevent.
        M.GetEnter = 1;
        break;
    case 17:
        // Restarting with 9 is allowed under the lock; entering the factory reset code is not.
        M.GetEnter = 1;
        M.GetResetMagic = change ? 1 : 0;
        break;
    default:
        break;
    }
    ReadOut(r->state, chn);
}

// Key 9 in an option that changes its setting.
void ChangeSetting(uint16_t chn)
{
    switch (M.IVRState) {
    case 1:
        // Steps through modes 0, 1 and 2 in turn, the three values ReadOut has prompts for.
        CfgSetDHCPFlag((CfgGetDHCPFlag() + 1) % 3);
        break;
    case 7:
        CfgSetFirstVocoder(NextCodec(CfgGetFirstVocoder(0)), 0);
        break;
    case 8:
        CfgSetWANSideHttpAccess(CfgGetWANSideHttpAccess() == 1 ? 0 : 1);
        break;
    case 11:
        CfgSetFWSerType(CfgGetFWSerType() == 1 ? 0 : 1);
        break;
    case 13:
        CfgSetCheckFirmwareMode((CfgGetCheckFirmwareMode() + 1) % 3);
        break;
    case 21: {
        const int mode = (CfgGetSRtpMode(0) + 1) % 3;
        // Both accounts get the same mode, computed from account 0, so they can't drift apart
        // through this menu.
        CfgSetSRTPMode(0, mode);
        CfgSetSRTPMode(1, mode);
        break;
    }
    case 19:
        // The check mode is turned off and saved before the restart so that the setting survives
        // it.
        if (CfgGetCheckFirmwareMode() != 0) {
            CfgSetCheckFirmwareMode(0);
            SaveCfg2Flash(0);
        }
        reset();
        return;
    case 17:
        // Changes made earlier in the menu are still waiting to be saved at this point, and the
        // restart would lose them.
        if (IVRNeedSaveCfg != 0) {
            IVRNeedSaveCfg = 0;
            SaveCfg2Flash(0);
        }
        reset();
        return;
    default:
        InvalidProFunc();
        return;
    }
    // The write to flash is put off until the menu ends, so stepping through several values costs
    // one save.
    IVRNeedSaveCfg = 1;
    ReadOut(M.IVRState, chn);
}

// Expects twelve digits, three for each octet with leading zeros: 192168001020 is 192.168.1.20.
// The first octet ends up in the highest byte, the order IP2ToneIndex reads.
void SetAddress(uint16_t chn)
{
    const AddressOption *a = AddressOf(M.IVRState);
    if (a == nullptr || M.DTMFInfo.len < 12) {
        InvalidProFunc();
        return;
    }
    uint32_t addr = 0;
    for (int i = 0; i < 4; ++i) {
        const uint16_t *d = &M.DTMFInfo.Number[3 * i];
        const unsigned octet = d[0] * 100u + d[1] * 10u + d[2];
        // Three digits hold up to 999; an octet above 255 would store another address.
        if (octet > 255) {
            InvalidProFunc();
            return;
        }
        addr = addr << 8 | octet;
    }
    a->set(addr);
    // The address mode stays on, so with the keys cleared another address can be keyed in at once.
    ClearKeys();
    IVRNeedSaveCfg = 1;
    ReadOut(M.IVRState, chn);
}

// Takes a transport key, "*", the port and "#". 1*5060# arrives as seven keys and gives type 0 and
// port 5060; a first key of 2 gives type 2.
void SetTransport(uint16_t chn)
{
    const uint16_t *k = M.DTMFInfo.Number;
    const int len = M.DTMFInfo.len;
    M.GetTransport = 0;
    unsigned port = 0;
    // Five to eight keys leave two to five port digits, and the port may not begin with 0.
    bool ok = len >= 5 && len <= 8 && k[len - 1] == kHash && k[2] != 0;
    for (int i = 2; ok && i < len - 1; ++i) {
        ok = k[i] <= 9;
        port = port * 10 + k[i];
    }
    // Five digits can reach 99999, so the upper limit has to be checked after the sum is built.
    if (!ok || port == 0 || port > 65535) {
        InvalidProFunc();
        return;
    }
    const unsigned type = k[0] == 1 ? 0 : 2;
    CfgSetSipTransportType(0, type);
    CfgSetSipTransportType(1, type);
    // The second account follows only if the first one accepted the port.
    if (CfgSetSipServerPort(0, port) == 0)
        CfgSetSipServerPort(1, port);
    IVRNeedSaveCfg = 1;
    UpdateAccountInfo();
    EnterOption(19, chn);
}

// Reads Number as characters, so it has to run before the keys are cleared. An invalid target ends
// the attempt: the FXO side is released and the channel goes idle, or the FXS side is sent a line
// idle message.
void CallTarget(CallCtlDataStruct *rec, bool valid)
{
    if (valid) {
        char text[33] = {};
        for (int i = 0; i < M.DTMFInfo.len && i < 32; ++i)
            text[i] = static_cast<char>(M.DTMFInfo.Number[i]);
        DirectIPCallPro(text, rec);
        return;
    }
    const uint16_t chn = rec->PhyInfo.Chn;
    if (Fxs_or_Fxo[chn] == 0) {
        CallSendMsg(EV_L2_CALL_RELEASE, &rec->PhyInfo, sizeof rec->PhyInfo, FXOCallPID);
        rec->CallState = CS_STATE_IDLE;
    } else {
        CallSendPhy2L2(EV_L2_CALL_IDLE, chn, rec->CurLineIndex);
    }
}

int OptionOfPair(uint16_t a, uint16_t b, uint16_t chn, CallCtlDataStruct *rec)
{
    if (a > 9 || b > 9)
        return kInvalid;
    const int pair = a * 10 + b;
    // The pair is read as a decimal number, so keys 0 and 8 give option 8. Pairs without a row in
    // kOptions must not be let through here.
    if ((pair >= 1 && pair <= 8) || (pair >= 12 && pair <= 20) || pair == 47 || pair == 99)
        return pair;
    if (pair == 80)
        return Fxs_or_Fxo[chn] == 1 || IsPhone == 1 ? 80 : kInvalid;
    // 7 followed by a channel counted from 1 starts a call between two FXS ports: 72 keyed on
    // channel 0 calls channel 1. The call is started here, and 70 tells MenuKey that there is
    // nothing more to do.
    if (a == 7 && b >= 1 && b <= PhyChnNums) {
        const uint16_t peer = static_cast<uint16_t>(b - 1);
        if (peer != chn && Fxs_or_Fxo[chn] == 1 && Fxs_or_Fxo[peer] == 1) {
            CallCtlSelfCallOutPro(rec, peer);
            return 70;
        }
    }
    return kInvalid;
}

// Classifies one key. Address calls come first, then the single-key commands, and finally the mode
// that is switched on. Besides storing keys it can start a port-to-port call or restore the
// factory settings, so it must run once per key.
int PreProDTMFDigit(uint16_t key, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    IVRDTMFStruct &d = M.DTMFInfo;
    // The first key of an entry cuts off the prompt that is still playing.
    if (d.len == 0)
        CallMedia::MSReqStopCfgTone(M.tid);
    if (M.IPCallState == 1) {
        // "#" closes the address. It is only checked here; CallTarget sets up the call from the
        // same characters.
        if (key == kHash) {
            char text[33] = {};
            for (int i = 0; i < d.len && i < 32; ++i)
                text[i] = static_cast<char>(d.Number[i]);
            char ip[16];
            uint16_t port = 0;
            return GetDirectIPCallPeerInfo(text, ip, &port, chn) == 0 ? kCallValid : kCallInvalid;
        }
        // Nineteen characters may be held; after that anything but "#" fails the call.
        if (d.len >= 19)
            return kCallInvalid;
        d.Number[d.len++] = key == kStar ? '*' : static_cast<uint16_t>('0' + key);
        return kCallChar;
    }
    // "#", "*" and 9 act as commands only when no key is held. Later in an entry they are plain
    // input, as with the "*" of a transport entry or a 9 inside an address.
    if (d.len == 0) {
        if (key == kHash && M.GetWell == 1)
            return kMainKey;
        if (key == kStar && M.GetAsterik == 1)
            return kNextKey;
        if (key == 9 && M.GetEnter == 1)
            return kEnterKey;
    }
    if (d.len >= 32) {
        ClearKeys();
        return kInvalid;
    }
    d.Number[d.len++] = key;
    int answer = kInvalid;
    // An option needs two keys. They are cleared whether or not the pair is known, so the next key
    // starts a new pair.
    if (M.GetOption == 1) {
        if (d.len < 2)
            return kCollecting;
        answer = OptionOfPair(d.Number[0], d.Number[1], chn, rec);
        ClearKeys();
        return answer;
    }
    if (M.GetIPAddr == 1) {
        // "*" and "#" have no place inside an address and fall through as invalid.
        if (key <= 9)
            answer = d.len == 12 ? kAddress : kCollecting;
    } else if (M.GetTransport == 1) {
        // Checks each key by its position: 1 or 2, then "*", then a port digit other than 0, then
        // a second digit. "#" is accepted from the fifth key on, so the port has at least two
        // digits.
        const int at = d.len - 1;
        if (at == 0)
            answer = key == 1 || key == 2 ? kCollecting : kInvalid;
        else if (at == 1)
            answer = key == kStar ? kCollecting : kInvalid;
        else if (at == 2)
            answer = key >= 1 && key <= 9 ? kCollecting : kInvalid;
        else if (at == 3)
            answer = key <= 9 ? kCollecting : kInvalid;
        else if (key == kHash)
            answer = kTransport;
        else
            // Five port digits at most: a sixth key before "#" is no port.
            answer = key <= 9 && d.len <= 7 ? kCollecting : kInvalid;
    } else if (M.GetResetMagic == 1) {
        const char *code = CfgBuffer.FactoryResetCode;
        // The code may fill its field without a terminator, so the length is bounded by the field
        // size.
        const std::size_t n = strnlen(code, sizeof CfgBuffer.FactoryResetCode);
        const int at = d.len - 1;
        // Each key is compared with the code digit at its position, and one wrong key discards the
        // whole entry. With no code set n is 0 and no key can match.
        if (n > 0 && static_cast<std::size_t>(at) < n && key <= 9 &&
            key == static_cast<uint16_t>(code[at] - '0')) {
            if (static_cast<std::size_t>(d.len) < n) {
                answer = kCollecting;
            } else {
                RestoreFactoryCfg();
                answer = kResetDone;
            }
        }
    }
    // A rejected key takes the keys before it along, so the next entry starts clean.
    if (answer == kInvalid)
        ClearKeys();
    return answer;
}

void MenuKey(uint16_t key, CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    if (key > kHash)
        return;
    // The address to call starts with its first digit.
    if (M.IVRState == 14 && M.IPCallState == 0 && key <= 9) {
        // This digit bypasses PreProDTMFDigit, so it is stored as a character here. IPCallState
        // makes the following keys be stored the same way.
        CallMedia::MSReqStopCfgTone(M.tid);
        M.IPCallState = 1;
        ClearKeys();
        M.DTMFInfo.Number[0] = static_cast<uint16_t>('0' + key);
        M.DTMFInfo.len = 1;
        CallMedia::MSDspReqStopTone(chn, 31);
        return;
    }
    const int answer = PreProDTMFDigit(key, rec);
    switch (answer) {
    case kCollecting:
    case kCallChar:
    case 70:
        return;
    case kInvalid:
        InvalidProFunc();
        return;
    case kMainKey:
        EnterMainMenu();
        return;
    case kNextKey:
        // The main menu has no row in kOptions, so "*" there just plays the main prompt again.
        if (const OptionRow *r = RowOfState(M.IVRState))
            EnterOption(r->next, chn);
        else
            EnterMainMenu();
        return;
    case kEnterKey:
        ChangeSetting(chn);
        return;
    case kAddress:
        SetAddress(chn);
        return;
    case kTransport:
        SetTransport(chn);
        return;
    case kResetDone:
        reset();
        return;
    case kCallValid:
    case kCallInvalid:
        M.IPCallState = 0;
        // CallTarget uses the held characters, which is why ClearKeys comes after it.
        CallTarget(rec, answer == kCallValid);
        ClearKeys();
        return;
    default:
        // What remains is an option number from OptionOfPair.
        EnterOption(answer, chn);
    }
}

// State 15: on-hook rings the line with the MAC address as caller ID.
void MacCallerIdRing(CallCtlDataStruct *rec)
{
    const uint16_t chn = rec->PhyInfo.Chn;
    // A phone plays a tone in place of the ringing event and the caller ID text.
    if (IsPhone == 1) {
        CallMedia::MSDspReqPlayTone(chn, 3);
        return;
    }
    char mac[32] = {};
    GetCfgFileMacStr(mac);
    char hex[13] = {};
    int n = 0;
    for (const char *c = mac; *c != '\0' && n < 12; ++c)
        if ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F'))
            hex[n++] = static_cast<char>(*c >= 'A' && *c <= 'F' ? *c - 'A' + 'a' : *c);
    // PeerNumber serves as the buffer for the text until the caller ID phase sends it, and must
    // hold at least 40 bytes.
    char *cid = rec->CallSetup[rec->CurLineIndex].PeerNumber;
    std::memset(cid, 0, 40);
    int out = 0;
    // Uses the last six hex digits, two characters each: "m" and the digit, or "l" and the
    // letter's offset from a. 0a1b2c becomes m0l0m1l1m2l2.
    for (int i = n > 6 ? n - 6 : 0; i < n && out + 2 < 40; ++i) {
        const char c = hex[i];
        cid[out++] = c <= '9' ? 'm' : 'l';
        cid[out++] = c <= '9' ? c : static_cast<char>('0' + (c - 'a'));
    }
    SendRingingEvent(rec, rec->TermId[rec->CurLineIndex], chn, rec->CurLineIndex);
}

// On-hook releases the FXS side; the other event that leads here, a disconnect tone, releases the
// FXO side. CallDataInit comes last, as the steps before it still use the record.
void MenuEnd(CallCtlDataStruct *rec, uint16_t event)
{
    const PID to = event == EV_L2_ONHOOK ? FXSCallPID : FXOCallPID;
    CallSendMsg(EV_L2_CALL_RELEASE, &rec->PhyInfo, sizeof rec->PhyInfo, to);
    rec->CallState = CS_STATE_IDLE;
    if (IVRNeedSaveCfg != 0) {
        IVRNeedSaveCfg = 0;
        SaveCfg2Flash(0);
    }
    CallMedia::MSReqStopCfgTone(rec->TermId[0]);
    CallDataInit(&rec->PhyInfo);
}

} // namespace

void ReqEnterIVRCfg(CallCtlDataStruct *rec)
{
    std::memset(&M, 0, sizeof M);
    M.DTMFInfo.PhyInfo = rec->PhyInfo;
    M.tid = rec->TermId[rec->CurLineIndex < CALL_MAX_LINE ? rec->CurLineIndex : 0];
    M.GetOption = M.GetAsterik = M.GetWell = 1;
}

// For EV_L2_DIGIT msg must point to a DTMFCodeStruct; the other events don't read it. Events not
// listed are ignored.
void IVRCfgProFSM(BYTE *msg, CallCtlDataStruct *rec, uint16_t event)
{
    M.DTMFInfo.PhyInfo.Chn = rec->PhyInfo.Chn;
    switch (event) {
    case EV_L2_DIGIT:
        MenuKey(reinterpret_cast<const DTMFCodeStruct *>(msg)->Number, rec);
        return;
    case EV_L2_ONHOOK:
    case EV_CALL_DISCONNECT_TONE:
        // In state 15 hanging up doesn't end the menu: it stays open through the ring and the
        // caller ID phase until the user picks up again.
        if (M.IVRState == 15 && event == EV_L2_ONHOOK) {
            MacCallerIdRing(rec);
            return;
        }
        MenuEnd(rec, event);
        return;
    case EV_CALL_CID_PHASE:
        // Sends the text that MacCallerIdRing left in PeerNumber.
        if (M.IVRState == 15)
            CallReqCIDEventPro(rec, rec->CallSetup[rec->CurLineIndex].PeerNumber, rec->PhyInfo.Chn);
        return;
    case EV_L2_OFFHOOK:
        if (M.IVRState != 15)
            return;
        if (IsPhone == 1)
            CallMedia::MSDspReqStopTone(rec->PhyInfo.Chn, 3);
        // Back to state 0, so the next on-hook goes through MenuEnd and saves the changes.
        EnterMainMenu();
        return;
    default:
        return;
    }
}
