// Requests of the web server, action URLs and the screen to the line
// process. They run in the caller's thread and only post messages; the
// caller checks the right to make them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "BSP/board.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_process.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

constexpr int kSyslogInfo = 6;
constexpr std::size_t kMaxNumber = 39;

PID pid_of(const char *name)
{
    // Looked up anew for each request, so callers in other threads do not depend on the PIDs that
    // the line process stores at its start.
    PID p{};
    GET_PID(name, &p);
    return p;
}

template <typename T> void to_line(WORD16 event, const T &data)
{
    TPMsg(event, &data, sizeof data, pid_of("FXSCallPro"));
}

int first_registered()
{
    return L2GetFirstAvaliableAid();
}

// The account an account text names; -2 when a server text matches none.
int account_of(char *account, int IsWebDial)
{
    // Without an account text the first registered account is used, and account 0 if none is
    // registered. The text "auto" below returns the lookup result as it is.
    if (account == nullptr || account[0] == '\0') {
        int aid = first_registered();
        return aid < 0 ? 0 : aid;
    }
    // Lower-cases the caller's own buffer, so account must be writable, and callers see the
    // changed text afterwards, as the log lines of URIReqCall do.
    for (char *c = account; *c; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    if (std::strcmp(account, "auto") == 0)
        return first_registered();
    // A dot marks a server name. A part of the configured server is enough to match, and the
    // lowest account number wins when several accounts share it.
    if (std::strchr(account, '.') != nullptr) {
        for (int aid = 0; aid < AidNums; ++aid) {
            const char *server = CfgGetSipSerStr(aid);
            if (server != nullptr && std::strstr(server, account) != nullptr)
                return aid;
        }
        return -2;
    }
    // Web dialling counts accounts from 0, other callers from 1. With AidNums at 4, "2" gives
    // account 2 from the web and 1 otherwise, while "4" falls back to the first registered account
    // from the web and gives 3 otherwise. Text that is no number reads as 0.
    int v = std::atoi(account);
    if (IsWebDial == 1)
        return v >= AidNums ? first_registered() : v;
    return v <= 0 || v > AidNums ? first_registered() : v - 1;
}

struct KeyName {
    const char *name;
    WORD16 event;
    WORD16 line;
};

constexpr KeyName kKeys[] = {
    {"OK", 266, 0},        {"ENTER", 266, 0},       {"SPEAKER", 266, 0}, {"F_TRANSFER", 269, 0},
    {"VOLUME_UP", 395, 0}, {"VOLUME_DOWN", 396, 0}, {"MUTE", 416, 0},    {"F_HOLD", 268, 0},
    {"X", 290, 0},         {"L1", 267, 0},          {"L2", 267, 1},      {"L3", 267, 2},
    {"L4", 267, 3},        {"D1", 389, 0},          {"D2", 389, 1},      {"D3", 389, 2},
    {"D4", 389, 3},        {"D5", 389, 4},          {"D6", 389, 5},      {"D7", 389, 6},
    {"D8", 389, 7},        {"D9", 389, 8},          {"D10", 389, 9},     {"F_CONFERENCE", 270, 0},
    {"F1", 410, 0},        {"F2", 411, 1},          {"F3", 412, 2},      {"F4", 413, 3},
    {"MSG", 273, 0},       {"HEADSET", 417, 0},     {"RD", 452, 0},      {"UP", 278, 0},
    {"DOWN", 279, 0},      {"LEFT", 280, 0},        {"RIGHT", 281, 0},
};

} // namespace

int URIReqCall(char *account, const char *number, int IsWebDial)
{
    // A result of 0 means only that the request was posted, not that a call was set up; each
    // refusal returns -1 before anything is sent.
    if (number == nullptr || number[0] == '\0')
        return -1;
    // A number cut to fit would call someone else: refuse it whole.
    if (const std::size_t n = std::strlen(number); n > kMaxNumber) {
        zv_printf("L2Call: URL Req Call, Number of %zu digits refused (at most %zu)\n", n, kMaxNumber);
        zv_syslog(kSyslogInfo, "L2Call: URL Req Call, Number of %zu digits refused (at most %zu)\n", n,
                  kMaxNumber);
        return -1;
    }
    int aid = account_of(account, IsWebDial);
    // Only a non-empty account text can lead here, as a null one is resolved to 0 or higher, so
    // printing account is valid.
    if (aid == -2) {
        zv_printf("L2Call: Web Dial, Account %s, Number %s, CAN NOT FIND ACCOUNT\n", account, number);
        zv_syslog(kSyslogInfo, "L2Call: Web Dial, Account %s, Number %s, CAN NOT FIND ACCOUNT\n", account,
                  number);
        return -1;
    }
    CmdReqCallStruct r{};
    l2::copy_text(r.PeerNumber, sizeof r.PeerNumber, number, kMaxNumber);
    r.aid = aid;
    to_line(EV_L2_CMD_CALL, r);
    zv_printf("L2Call: URL Req Call, aid %d, Number %s\n", aid, r.PeerNumber);
    zv_syslog(kSyslogInfo, "L2Call: URL Req Call, aid %d, Number %s\n", aid, r.PeerNumber);
    return 0;
}

int URIReqHangUp()
{
    // Posts the same event as ProLineState does for a handset put down, so a remote hang-up takes
    // the ordinary on-hook path.
    to_line(EV_L2_ONHOOK, PHY_INFO{0, 0});
    zv_printf("L2Call: URL Req Hang Up\n");
    return 0;
}

int URIReqKey(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    const std::string_view n(name);
    int digit = -1;
    // The length test keeps names such as "10" from being read as a digit. Star and pound continue
    // the numbering as 10 and 11.
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9')
        digit = n[0] - '0';
    else if (n == "*")
        digit = 10;
    else if (n == "POUND")
        digit = 11;
    if (digit >= 0) {
        DTMFCodeStruct d{{0, 0}, static_cast<WORD16>(digit), 60};
        // The digit goes to two processes: the line process for the call and LCMEntry for its own
        // handling.
        to_line(EV_L2_DIGIT, d);
        TPMsg(EV_L2_DIGIT, &d, sizeof d, pid_of("LCMEntry"));
        zv_printf("URI Dial Number-%d\n", digit);
        zv_syslog(kSyslogInfo, "URI Dial Number-%d\n", digit);
        return 1;
    }
    // Names are compared exactly, including case. The first hit ends the search, and names outside
    // the table are tried as commands below.
    for (const KeyName &k : kKeys)
        if (n == k.name) {
            to_line(k.event, PHY_INFO{0, k.line});
            return 1;
        }
    if (n == "Reboot") {
        NEED_REBOOT(1);
    } else if (n == "AutoP") {
        L2AutoProvisionRightNow();
    } else if (n == "DNDOn" || n == "DNDOff") {
        PHY_INFO p{0, 0};
        TPMsg(n == "DNDOn" ? EV_CALL_DND_ON : EV_CALL_DND_OFF, &p, sizeof p, pid_of("CallCtlPro"));
    } else {
        zv_printf("Action URL: Unkown Key Type!!!\n");
    }
    // Returned for unknown names too, after the log line; -1 is kept for a null or empty name.
    return 1;
}

namespace
{
CmdReqCallStruct call_record(const TLCMCallData *call)
{
    CmdReqCallStruct r{};
    if (call == nullptr)
        return r;
    r.PhyInfo = PHY_INFO{0, static_cast<WORD16>(call->Index)};
    l2::copy_text(r.PeerNumber, sizeof r.PeerNumber, call->PeerNumber, kMaxNumber);
    r.aid = call->Account;
    return r;
}
} // namespace

void LcmReqCallReturn(const TLCMCallData *call)
{
    CmdReqCallStruct r = call_record(call);
    // Takes the same event as URIReqCall, so calls from the screen and from the web share one path
    // in the line process.
    to_line(EV_L2_CMD_CALL, r);
    zv_printf("LCM Req Call: aid %d, Line %d, Number %s\n", r.aid, r.PhyInfo.Line, r.PeerNumber);
    zv_syslog(kSyslogInfo, "LCM Req Call: aid %d, Line %d, Number %s\n", r.aid, r.PhyInfo.Line, r.PeerNumber);
}

void LcmReqUpdateDtmfInfo(const TLCMCallData *call)
{
    to_line(EV_L2_UPDATE_DTMF_INFO, call_record(call));
}

void LcmReqDirectIpCall(const char *address)
{
    DirectIpCallReqStruct r{};
    // Kept terminated: the receiver reads it as a text.
    l2::copy_text(r.IpStr, sizeof r.IpStr, address, sizeof r.IpStr - 1);
    // Stars stand in for the dots, as they would be keyed on a dial pad: "a.b" becomes "a*b". The
    // loop may run over the whole array because the rest of it is zero.
    for (char &c : r.IpStr)
        if (c == '.')
            c = '*';
    to_line(EV_L2_DIRECT_IP_CALL, r);
}
