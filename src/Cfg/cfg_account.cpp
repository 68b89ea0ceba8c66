/*
 * Turns the per-user and per-profile settings of the configuration record into a run-time table of
 * eight accounts with server address, ports, SIP identity and forwarding numbers.
 * UpdateAccountInfo sets the account-to-profile maps, then fills the accounts through
 * CfgGetAccountInfo, which settles transport and local ports before it builds the identity and
 * Contact. Server names are handed to resolver hooks, and the Resolve callbacks later store the
 * address and raise the profile's known flag. Accounts are indexed by aid, but servers and their
 * flags by pid, so accounts sharing a profile share one lookup. The remaining functions read or
 * adjust single fields of the table.
 */
#include "Cfg/cfg_account.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgText.h"
#include "Cfg/cfg_line.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

// Indexed by account number (aid), unlike the server flags below, which are indexed by profile
// (pid).
AccountInfoStruct AccountInfo[8];
// 1 once the address of the profile's main server, or of its outbound proxy, is known.
std::atomic<int> GetSipServerAddrFlag[8];
// The failover arrays have four entries, so a pid must be checked against 3 before it indexes
// them.
std::atomic<int> GetFailoverSSAddrFlag[4];
std::atomic<int> GetSecondFailoverSSAddrFlag[4];
uint32_t wFailOverSSIPAddr[4];
uint32_t wSecondFailOverSSIPAddr[4];
char FailOverSSAddrStr[4][96];
char SecondFailOverSSAddrStr[4][96];
// Per-account step within a block of 50 ports, kept in 0..49 by CfgSetIpPortInfo.
uint16_t MagicOffset[8];
int AllForwardFlag;

// Entries may be null; the code below tests a hook before calling it.
CfgAccountHooks gCfgAccountHooks{};
HOOK_TABLE_REPORT(gCfgAccountHooks);

namespace
{

// Used wherever a server text names no port or an unusable one.
constexpr uint16_t kSipPort = 5060;
// The anonymous identity; RFC 3261 recommends this domain.
constexpr char kAnonymousUri[] = "<sip:anonymous@anonymous.invalid>";

bool ValidAid(int aid)
{
    return aid >= 0 && aid < 8;
}

// Profile of an account; every per-profile array has 8 entries.
int PidOf(int aid)
{
    // A profile number out of range falls back to profile 0. The aid itself is not checked here,
    // so callers check it first.
    int pid = Aid2Pid[aid];
    return pid < 8 ? pid : 0;
}

int AccountCount()
{
    // Limited to the eight entries of the table, whatever AidNums says.
    return AidNums < 8 ? AidNums : 8;
}

// On these types several accounts may share one profile, so CfgSetIpPortInfo has to spread their
// local ports.
bool IsGateway()
{
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXS_GATEWAY_8:
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return true;
    default:
        return false;
    }
}

// Cuts ":port" off a host text in place. Returns the port, 0 when there is
// none or it is not 1..65535; `had` tells whether a ":" was there.
unsigned CutPort(char *text, size_t cap, bool *had)
{
    *had = false;
    // The search stops at the terminator or at `cap`, so a field without a NUL is not overrun.
    char *colon = static_cast<char *>(std::memchr(text, ':', strnlen(text, cap)));
    if (colon == nullptr)
        return 0;
    *had = true;
    char *end = nullptr;
    unsigned long port = std::strtoul(colon + 1, &end, 10);
    // Clears from the colon to the end of the buffer, so `cap` must be the real size of `text`.
    // "pbx:5070" becomes "pbx" and returns 5070; "pbx:70000" also becomes "pbx" but returns 0 with
    // `had` true.
    std::memset(colon, 0, cap - size_t(colon - text));
    return port >= 1 && port <= 65535 ? unsigned(port) : 0;
}

void HostToText(uint32_t addr, char *text16)
{
    // Addresses are held in host byte order in this table, hence the conversion before formatting.
    inet_ntoa_b(htonl(addr), text16);
}

// RegFrom and From of an account; false when either does not fit its field.
bool BuildIdentity(int aid, int pid, const char *host, bool blankBeforeAnon, char (&regFrom)[128],
                   char (&from)[128])
{
    const char *name = CfgBuffer.UserCallerName[aid];
    const char *user = CfgBuffer.SipUserID[aid];
    // Bounded copies cut the name to 31 and the user to 63 characters and always terminate them,
    // so the "%s" conversions below cannot run past a field.
    char nameText[32], userText[64];
    CfgCopyText(nameText, name);
    CfgCopyText(userText, user);
    int n;
    if (nameText[0] != '\0')
        n = std::snprintf(regFrom, sizeof regFrom, "\"%s\"<sip:%s@%s>", nameText, userText, host);
    else
        n = std::snprintf(regFrom, sizeof regFrom, "<sip:%s@%s>", userText, host);
    // snprintf returns the length it wanted, so 128 or more means the text was cut and has lost
    // its closing ">". Such an identity is refused rather than used.
    if (n < 0 || size_t(n) >= sizeof regFrom)
        return false;
    // Only From is made anonymous; RegFrom keeps the real user.
    if (CfgBuffer.SendAnonymous[pid])
        std::snprintf(from, sizeof from, "\"Anonymous\"%s%s", blankBeforeAnon ? " " : "", kAnonymousUri);
    else
        std::memcpy(from, regFrom, sizeof from);
    if (CfgBuffer.UserIDIsPhoneNumber[pid] == 1) {
        // The parameter goes inside the brackets, written over the last ">": "<sip:100@pbx>"
        // becomes "<sip:100@pbx;user=phone>".
        char *gt = std::strrchr(from, '>');
        if (gt != nullptr) {
            constexpr char tail[] = ";user=phone>";
            // The tail takes 13 bytes with its terminator, so the ">" may stand at offset 115 at
            // most in the 128-byte field.
            if (size_t(gt - from) + sizeof tail > sizeof from)
                return false;
            std::memcpy(gt, tail, sizeof tail);
        }
    }
    return true;
}

void RefuseIdentity(int aid, AccountInfoStruct *info)
{
    // Clearing valide keeps CfgGetPhoneValideAid from choosing the account. Callers build the
    // identity in local buffers, so the table still holds the previous From texts.
    info->valide = 0;
    zv_printf("Cfg: account %d, From too long for its field, account not used\n", aid);
}

// Own address and port for Via and Contact.
void OwnAddress(int aid, char (&ip)[16], uint16_t *port)
{
    AccountInfoStruct &a = AccountInfo[aid];
    const int pid = PidOf(aid);
    // Also refreshes WanIP in the table, so asking for the own address is not a pure read.
    CfgCopyText(a.WanIP, GetAccountWanIPStr(aid));
    std::memcpy(ip, a.WanIP, sizeof ip);
    ip[15] = '\0';
    *port = a.LocalSipPort;
    // A STUN result counts only when both address and port are set. It then replaces both and wins
    // over the configured NAT address below.
    if (CfgBuffer.NATTraversalFlag[pid] == 1 && a.StunIP != 0 && a.StunSipPort != 0) {
        HostToText(a.StunIP, ip);
        *port = a.StunSipPort;
        return;
    }
    // The configured NAT address is read for profiles 0 to 3 only. It replaces the address alone;
    // the port stays the local SIP port.
    if (pid <= 3) {
        char nat[16];
        CfgCopyText(nat, CfgBuffer.UseNatIP[pid]);
        if (CfgUsableDotted(nat, nullptr) == 0)
            std::memcpy(ip, nat, sizeof ip);
    }
}

// Failover server of a profile, while its address is not known yet.
void PrepareFailover(int pid, bool proxy, char *server, std::atomic<int> &known, uint32_t &addr,
                     char *addrText, void (*resolve)(int, char *))
{
    // An address already found is kept, so a rebuild does not ask the resolver again.
    if (known.load() == 1)
        return;
    // The failover servers are not prepared when the profile has an outbound proxy or uses DNS
    // SRV.
    if (server[0] == '\0' || proxy || CfgBuffer.UseDnsSrvFlag[pid] != 0) {
        known = 0;
        return;
    }
    char host[96];
    // Works on a copy because CutPort edits in place and the record must keep its port.
    // CfgUpdateFailOverAcctInfo reads that port from the record later.
    CfgCopyText(host, 96, server);
    bool had;
    CutPort(host, sizeof host, &had);
    uint32_t a = 0;
    // A strict dotted text is already in its canonical form.
    if (CfgUsableDotted(host, &a) == 0) {
        // Address and text are stored before the flag, so a reader that sees 1 finds both filled.
        addr = a;
        HostToText(a, addrText);
        known = 1;
    } else if (resolve) {
        // The flag stays unset until the matching failover callback delivers the address.
        resolve(pid, host);
    }
}

} // namespace

void CfgZeroAccountView()
{
    std::memset(AccountInfo, 0, sizeof AccountInfo);
    // Atomics are stored one by one, since a memset over them is not a valid atomic store. With
    // the failover flags at 0, PrepareFailover looks those servers up afresh.
    for (auto &f : GetSipServerAddrFlag)
        f = 0;
    for (int i = 0; i < 4; i++) {
        GetFailoverSSAddrFlag[i] = 0;
        GetSecondFailoverSSAddrFlag[i] = 0;
    }
    std::memset(wFailOverSSIPAddr, 0, sizeof wFailOverSSIPAddr);
    std::memset(wSecondFailOverSSIPAddr, 0, sizeof wSecondFailOverSSIPAddr);
    std::memset(FailOverSSAddrStr, 0, sizeof FailOverSSAddrStr);
    std::memset(SecondFailOverSSAddrStr, 0, sizeof SecondFailOverSSAddrStr);
    std::memset(MagicOffset, 0, sizeof MagicOffset);
    AllForwardFlag = 0;
}

void UpdateAccountProfile()
{
    // PhyChnNums may exceed the eight entries handled here, so the loop is capped.
    const int n = PhyChnNums < 8 ? PhyChnNums : 8;
    for (int i = 0; i < n; i++) {
        Aid2Pid[i] = CfgBuffer.UserProfileId[i];
        Chn2Pid[i] = CfgBuffer.UserProfileId[i];
    }
}

// Rebuilds the table for the device type. The switch picks the number of accounts, whether the
// record routes them to profiles (`routing`), and whether the FXO and FXS channel maps are redone
// (`channelMaps`). Other types return with the table untouched.
void UpdateAccountInfo()
{
    int filled = 0;
    bool channelMaps = false;
    bool routing = false;
    switch (DeviceType) {
    case DEVICE_TYPE_PHONE_2LINE_A:
    case DEVICE_TYPE_PHONE_2LINE_B:
    case DEVICE_TYPE_FXS_ADAPTER_2_A:
    case DEVICE_TYPE_FXS_ADAPTER_2_B:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
    case DEVICE_TYPE_LINE_UNIT_2:
        filled = 2;
        channelMaps = true;
        break;
    case DEVICE_TYPE_PHONE_3LINE_A:
    case DEVICE_TYPE_PHONE_3LINE_B:
    case DEVICE_TYPE_PHONE_3LINE_C:
    case DEVICE_TYPE_PHONE_3LINE_D:
        filled = 3;
        channelMaps = true;
        break;
    case DEVICE_TYPE_PHONE_4LINE_A:
    case DEVICE_TYPE_PHONE_4LINE_B:
    case DEVICE_TYPE_PHONE_4LINE_C:
    case DEVICE_TYPE_PHONE_4LINE_D:
        filled = 4;
        channelMaps = true;
        break;
    case DEVICE_TYPE_FXS_ADAPTER_1_A:
    case DEVICE_TYPE_FXS_ADAPTER_1_B:
    case DEVICE_TYPE_LIFELINE_ADAPTER_A:
    case DEVICE_TYPE_LIFELINE_ADAPTER_B:
    case DEVICE_TYPE_LINE_UNIT_1_A:
    case DEVICE_TYPE_LINE_UNIT_1_B:
    case DEVICE_TYPE_COMPACT_PHONE_A:
    case DEVICE_TYPE_COMPACT_PHONE_B:
    case DEVICE_TYPE_COMPACT_PHONE_D:
    case DEVICE_TYPE_RING_LED_PHONE_A:
    case DEVICE_TYPE_RING_LED_PHONE_B:
    case DEVICE_TYPE_RING_LED_PHONE_C:
    case DEVICE_TYPE_AUTO_ANSWER_PHONE:
        // channelMaps stays false for these types, so the channel updates at the end are skipped.
        filled = 1;
        break;
    case DEVICE_TYPE_FXS_GATEWAY_4:
    case DEVICE_TYPE_FXO_GATEWAY_4:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        filled = 4;
        routing = channelMaps = true;
        break;
    case DEVICE_TYPE_FXS_GATEWAY_8:
    case DEVICE_TYPE_FXO_GATEWAY_8:
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        filled = 8;
        routing = channelMaps = true;
        break;
    default:
        // The expansion module and the other types have no account.
        return;
    }
    // The maps must be complete before the first account is filled: CfgGetAccountInfo finds its
    // profile through them, and the gateway port rule compares an account with the lower ones.
    if (routing) {
        UpdateAccountProfile();
    } else {
        // Without routing, account, channel and profile share the same number.
        for (int i = 0; i < filled; i++) {
            Aid2Pid[i] = uint16_t(i);
            Chn2Pid[i] = uint16_t(i);
        }
    }
    for (int i = 0; i < filled; i++)
        CfgGetAccountInfo(i, &AccountInfo[i]);
    if (routing)
        CfgUpdatePstn2VoipInfo();
    if (channelMaps) {
        CfgUpdateFxoChn2Aid();
        CfgUpdateFxsChn2Aid();
    }
}

// Fills one account from the record. `InfoPtr` is expected to be &AccountInfo[aid]: the Contact is
// built from that entry and written to it, whatever pointer is passed.
void CfgGetAccountInfo(int aid, AccountInfoStruct *InfoPtr)
{
    if (!ValidAid(aid) || InfoPtr == nullptr)
        return;
    const int pid = PidOf(aid);
    const uint8_t dns = CfgBuffer.UseDnsSrvFlag[pid];
    // With DNS flag 2 the transport is left alone, so a value set by NAPTRSetSipTransportType
    // survives a rebuild.
    if (dns != 2)
        InfoPtr->TransportType = CfgBuffer.SipTransportType[pid];
    // Must follow the transport, because a TLS account takes its local port from a hook. It runs
    // before the active check, so an unused account still gets its address and ports.
    CfgSetIpPortInfo(aid, InfoPtr, 0);
    // An account that is not active or has no user is only marked invalid; its older texts stay in
    // place.
    if (CfgBuffer.AccountActive[pid] != 1 || CfgBuffer.SipUserID[aid][0] == '\0') {
        InfoPtr->valide = 0;
        return;
    }
    // For a higher profile the entry keeps the server texts it already holds.
    if (pid <= 3) {
        CfgCopyText(InfoPtr->SIPServer, CfgBuffer.SIPServer[pid]);
        CfgCopyText(InfoPtr->OutBoundProxy, CfgBuffer.OutboundProxy[pid]);
    }

    bool had;
    // With DNS off the port restarts from 5060 at every rebuild. With DNS on, a non-zero port,
    // such as one stored by SetSipSerPortReq, is kept.
    if (InfoPtr->SSSipPort_P == 0 || dns == 0)
        InfoPtr->SSSipPort_P = kSipPort;
    if (InfoPtr->SIPServer[0] != '\0') {
        unsigned port = CutPort(InfoPtr->SIPServer, sizeof InfoPtr->SIPServer, &had);
        // A written port counts only with DNS off: "pbx:5080" gives 5080 and "pbx:0" gives 5060.
        // With DNS on it is cut from the host and ignored.
        if (had && dns == 0)
            InfoPtr->SSSipPort_P = uint16_t(port ? port : kSipPort);
    } else {
        GetSipServerAddrFlag[pid] = 0;
    }
    const bool proxy = InfoPtr->OutBoundProxy[0] != '\0';
    if (proxy) {
        if (InfoPtr->SSSipPort_Send == 0 || dns == 0)
            InfoPtr->SSSipPort_Send = kSipPort;
        unsigned port = CutPort(InfoPtr->OutBoundProxy, sizeof InfoPtr->OutBoundProxy, &had);
        if (had && dns == 0)
            InfoPtr->SSSipPort_Send = uint16_t(port ? port : kSipPort);
    } else {
        // Without a proxy, requests go straight to the server, so both ports are the same.
        InfoPtr->SSSipPort_Send = InfoPtr->SSSipPort_P;
    }

    // The proxy, when there is one, is the host whose address is needed; the SIP server then only
    // appears in the identity.
    char *target = proxy ? InfoPtr->OutBoundProxy : InfoPtr->SIPServer;
    uint32_t addr = 0;
    // A dotted text yields the address at once and needs no lookup. A name goes to the resolver,
    // and ResolveSSDomainCallBack fills in the address.
    if (CfgUsableDotted(target, &addr) == 0) {
        InfoPtr->wSSIPAddr = addr;
        HostToText(addr, InfoPtr->SSIP);
        GetSipServerAddrFlag[pid] = 1;
    } else if (target[0] != '\0' && gCfgAccountHooks.ReqResolveSSDomain) {
        gCfgAccountHooks.ReqResolveSSDomain(pid, target);
    }

    if (pid <= 3) {
        PrepareFailover(pid, proxy, CfgBuffer.FailoverServer[pid], GetFailoverSSAddrFlag[pid],
                        wFailOverSSIPAddr[pid], FailOverSSAddrStr[pid],
                        gCfgAccountHooks.ReqResolveFailOverSSDomain);
        PrepareFailover(pid, proxy, CfgBuffer.SecondFailoverServer[pid], GetSecondFailoverSSAddrFlag[pid],
                        wSecondFailOverSSIPAddr[pid], SecondFailOverSSAddrStr[pid],
                        gCfgAccountHooks.ReqResolveSecondFailOverSSDomain);
    }

    CfgCopyText(InfoPtr->UserName, sizeof InfoPtr->UserName, CfgBuffer.SipUserID[aid], 63);
    CfgCopyText(InfoPtr->AuthID, sizeof InfoPtr->AuthID, CfgBuffer.AuthID[aid], 95);
    CfgCopyText(InfoPtr->AuthPassword, sizeof InfoPtr->AuthPassword, CfgBuffer.AuthPassword[aid], 63);

    char server[96];
    // Taken from the record, since the copy in the table has had its port cut off. From and
    // RegFrom therefore keep a configured port, as in "<sip:100@pbx:5080>".
    CfgCopyText(server, pid <= 3 ? CfgBuffer.SIPServer[pid] : InfoPtr->SIPServer);
    char regFrom[128], from[128];
    if (!BuildIdentity(aid, pid, server, true, regFrom, from)) {
        RefuseIdentity(aid, InfoPtr);
        return;
    }
    std::memcpy(InfoPtr->RegFrom, regFrom, sizeof regFrom);
    std::memcpy(InfoPtr->From, from, sizeof from);
    // Reads the local port and transport from the table, so it has to come after CfgSetIpPortInfo.
    CfgGetContactInfo(aid);
    InfoPtr->RegExpirationMinutes = CfgBuffer.RegExpirationMinutes[pid];
    // Set at the end, once the fields that the flag vouches for are filled.
    InfoPtr->valide = 1;
}

// Points an account at a failover server of its profile: FailServer 0 is the first, 1 the second.
// Returns 0 when the account was switched, or -1 when the switch does not apply or the identity
// does not fit.
int CfgUpdateFailOverAcctInfo(int aid, AccountInfoStruct *InfoPtr, int FailServer)
{
    if (!ValidAid(aid) || InfoPtr == nullptr || (FailServer != 0 && FailServer != 1))
        return -1;
    const int pid = PidOf(aid);
    if (pid > 3)
        return -1;
    char *text = FailServer == 0 ? CfgBuffer.FailoverServer[pid] : CfgBuffer.SecondFailoverServer[pid];
    // Failover applies only to an active account with a user, without an outbound proxy and with
    // DNS SRV off, the same limits PrepareFailover sets.
    if (text[0] == '\0' || (GetFailoverSSAddrFlag[pid] != 1 && GetSecondFailoverSSAddrFlag[pid] != 1) ||
        CfgBuffer.UseDnsSrvFlag[pid] != 0 || CfgBuffer.AccountActive[pid] != 1 ||
        CfgBuffer.OutboundProxy[pid][0] != '\0' || CfgBuffer.SipUserID[aid][0] == '\0')
        return -1;

    char host[96];
    CfgCopyText(host, 96, text);
    bool had;
    unsigned port = CutPort(host, sizeof host, &had);
    char regFrom[128], from[128];
    // Built before anything is written, so a refusal leaves the server and ports of the account as
    // they were. Unlike in CfgGetAccountInfo, the host here carries no port.
    if (!BuildIdentity(aid, pid, host, false, regFrom, from)) {
        RefuseIdentity(aid, InfoPtr);
        return -1;
    }
    CfgCopyText(InfoPtr->SIPServer, host);
    // "backup:5090" gives 5090, plain "backup" gives 5060.
    InfoPtr->SSSipPort_P = uint16_t(port ? port : kSipPort);
    InfoPtr->SSSipPort_Send = InfoPtr->SSSipPort_P;
    uint32_t addr = 0;
    if (CfgUsableDotted(host, &addr) == 0) {
        InfoPtr->wSSIPAddr = addr;
        HostToText(addr, InfoPtr->SSIP);
        // The address goes into the profile's failover entry as well as the account, with the flag
        // last.
        if (FailServer == 0) {
            wFailOverSSIPAddr[pid] = addr;
            GetFailoverSSAddrFlag[pid] = 1;
        } else {
            wSecondFailOverSSIPAddr[pid] = addr;
            GetSecondFailoverSSAddrFlag[pid] = 1;
        }
    } else {
        auto resolve = FailServer == 0 ? gCfgAccountHooks.ReqResolveFailOverSSDomain
                                       : gCfgAccountHooks.ReqResolveSecondFailOverSSDomain;
        if (resolve)
            resolve(pid, host);
    }
    std::memcpy(InfoPtr->RegFrom, regFrom, sizeof regFrom);
    std::memcpy(InfoPtr->From, from, sizeof from);
    CfgGetContactInfo(aid);
    return 0;
}

// Works out the own address and the local SIP and RTP ports. TransportType must already be set in
// `InfoPtr`. NeedRefresh 1 moves an account with random ports on to its next port.
void CfgSetIpPortInfo(int aid, AccountInfoStruct *InfoPtr, int NeedRefresh)
{
    if (!ValidAid(aid) || InfoPtr == nullptr)
        return;
    const int pid = PidOf(aid);
    CfgCopyText(InfoPtr->WanIP, GetAccountWanIPStr(aid));
    InfoPtr->wLocalIPAddr = GetAccountWanIP(aid);

    uint16_t offset = 0;
    if (CfgBuffer.UseRandomPortFlag[pid]) {
        // Steps through 0..49 and wraps, so the account stays within its own block of 50.
        if (NeedRefresh == 1)
            MagicOffset[aid] = uint16_t((MagicOffset[aid] + 1) % 50);
        char mac[32] = {};
        unsigned last = 0;
        // Without the hook, or when it fails, the last octet counts as 0 and only MagicOffset
        // shifts the ports.
        if (gCfgNetworkHooks.GetNetIfEthaddr && gCfgNetworkHooks.GetNetIfEthaddr(mac) == 0) {
            mac[sizeof mac - 1] = '\0';
            const char *colon = std::strrchr(mac, ':');
            last = unsigned(std::strtoul(colon ? colon + 1 : mac, nullptr, 16)) & 0xFF;
        }
        // The last MAC octet selects a block of 50 ports. An octet of 1F is 31, so with
        // MagicOffset 3 the offset is 1553 and a configured port 5060 becomes 6613. The largest
        // offset is 12799.
        offset = uint16_t(50 * last + MagicOffset[aid]);
    }

    uint16_t sip = CfgBuffer.LocalSIPPort[pid];
    uint16_t rtp = CfgBuffer.LocalRTPPort[pid];
    // On these adapters a second account whose profile 1 has active value 2 uses the SIP port of
    // profile 0, with RTP four ports higher.
    if ((DeviceType == DEVICE_TYPE_FXS_ADAPTER_2_A || DeviceType == DEVICE_TYPE_FXS_ADAPTER_2_B) &&
        aid == 1 && CfgBuffer.AccountActive[1] == 2) {
        sip = CfgBuffer.LocalSIPPort[0];
        rtp = uint16_t(CfgBuffer.LocalRTPPort[0] + 4);
    } else if (IsGateway()) {
        // Counts the lower accounts on the same profile. The third of them has k = 2, so with SIP
        // 5060 and RTP 10000 it gets 5064 and 10008, and no two share a port.
        int k = 0;
        for (int j = 0; j < aid; j++)
            if (Aid2Pid[j] == Aid2Pid[aid])
                k++;
        sip = uint16_t(sip + 2 * k);
        rtp = uint16_t(rtp + 4 * k);
    }
    // The sums are kept to 16 bits, so a total above 65535 wraps around.
    InfoPtr->LocalSipPort = uint16_t(offset + sip);
    InfoPtr->LocalRtpPort = uint16_t(offset + rtp);
    // Transport 2 is TLS. A non-zero port from the hook replaces the computed one, offset
    // included; 0 leaves it.
    if (InfoPtr->TransportType == 2 && gCfgAccountHooks.SipsGetAidLocalSipPort) {
        int tls = gCfgAccountHooks.SipsGetAidLocalSipPort(aid);
        if (tls != 0)
            InfoPtr->LocalSipPort = uint16_t(tls);
    }
}

// Rebuilds the Contact text in the table and returns a pointer into it, so the next call for the
// same account overwrites what the caller holds. Null for a bad aid.
char *CfgGetContactInfo(int aid)
{
    if (!ValidAid(aid))
        return nullptr;
    AccountInfoStruct &a = AccountInfo[aid];
    const int pid = PidOf(aid);
    char ip[16];
    uint16_t port;
    OwnAddress(aid, ip, &port);
    char user[64];
    // An account without a user still gets a Contact, under this fixed name.
    CfgCopyText(user, CfgBuffer.SipUserID[aid][0] ? CfgBuffer.SipUserID[aid] : "IPCall");
    static const char *const transports[] = {"transport=UDP", "transport=TCP", "transport=TLS"};
    const char *transport = a.TransportType < 3 ? transports[a.TransportType] : "";
    if (CfgBuffer.UserIDIsPhoneNumber[pid] == 1)
        std::snprintf(a.ContactInfo, sizeof a.ContactInfo, "<sip:%s@%s:%u;user=phone;%s>", user, ip,
                      unsigned(port), transport);
    else
        std::snprintf(a.ContactInfo, sizeof a.ContactInfo, "<sip:%s@%s:%u;%s>", user, ip, unsigned(port),
                      transport);
    return a.ContactInfo;
}

// Gives the same address and port that the Contact carries. `ip` must have room for 16 bytes, all
// of which are written.
int CfgGetSipIPPort(int aid, char *ip, uint16_t *port)
{
    if (!ValidAid(aid) || ip == nullptr || port == nullptr)
        return -1;
    char own[16];
    OwnAddress(aid, own, port);
    std::memcpy(ip, own, 16);
    return 0;
}

int CfgGetAccountActive(int aid)
{
    if (!ValidAid(aid))
        return 0;
    int active = CfgBuffer.AccountActive[PidOf(aid)];
    // Asking also updates: any value but 1 clears valide. CfgGetPhoneValideAid relies on this and
    // calls here before it reads valide.
    if (active != 1)
        AccountInfo[aid].valide = 0;
    return active;
}

int CfgGetAccountValide(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].valide : 0;
}

// Prefers the line's own account, then the lowest usable one. It also returns 0 when none is
// usable, so a result of 0 does not prove that account 0 is valid.
int CfgGetPhoneValideAid(unsigned line)
{
    const int n = AccountCount();
    int cand = line < unsigned(n) ? int(line) : 0;
    if (n > 0 && CfgGetAccountActive(cand) == 1 && AccountInfo[cand].valide == 1)
        return cand;
    for (int aid = 0; aid < n; aid++)
        if (CfgGetAccountActive(aid) == 1 && AccountInfo[aid].valide == 1)
            return aid;
    return 0;
}

// Changes the port in the server text of the record, or in the proxy text when one is set. It
// neither saves the record nor refreshes the account table.
int CfgSetSipServerPort(int aid, unsigned port)
{
    if (!ValidAid(aid))
        return -1;
    const int pid = PidOf(aid);
    if (pid > 3)
        return -1;
    char *text = CfgBuffer.OutboundProxy[pid][0] ? CfgBuffer.OutboundProxy[pid] : CfgBuffer.SIPServer[pid];
    if (text[0] == '\0')
        return -1;
    // Built aside, so that a port that does not fit leaves the text as it was.
    char next[96];
    CfgCopyText(next, 96, text);
    bool had;
    CutPort(next, sizeof next, &had);
    // The default port is expressed by leaving it out: 5060 turns "pbx:5080" into "pbx", while
    // 5070 gives "pbx:5070".
    if (port != kSipPort) {
        size_t len = std::strlen(next);
        int n = std::snprintf(next + len, sizeof next - len, ":%u", port);
        if (n < 0 || len + size_t(n) >= sizeof next)
            return -1;
    }
    // Copies all 96 bytes, zero padding included, so nothing of a longer old text remains.
    std::memcpy(text, next, sizeof next);
    return 0;
}

void ResolveSSDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr, unsigned dwIPAddr1,
                             char *IPAddrStr1)
{
    if (pid < 0 || pid >= 8)
        return;
    // One lookup serves every account on the profile, so the answer is copied to each of them.
    for (int aid = 0; aid < AccountCount(); aid++) {
        if (Aid2Pid[aid] != pid)
            continue;
        AccountInfoStruct &a = AccountInfo[aid];
        if (IPAddrStr != nullptr) {
            // Only a text of 1 to 15 characters fits as a dotted address. Otherwise SSIP keeps its
            // old text, while the numeric address is replaced all the same.
            size_t len = strnlen(IPAddrStr, 16);
            if (len >= 1 && len <= 15)
                CfgCopyText(a.SSIP, IPAddrStr);
        }
        a.wSSIPAddr = dwIPAddr;
        // 0 means there is no second address, and an earlier one is then kept.
        if (dwIPAddr1 != 0) {
            CfgCopyText(a.SSIP_Second, sizeof a.SSIP_Second, IPAddrStr1, 15);
            a.wSSIPAddr_Fail = dwIPAddr1;
        }
        // Fills in the default only when no port has been stored yet.
        if (CfgBuffer.UseDnsSrvFlag[pid] != 0 && a.SSSipPort_Send == 0)
            a.SSSipPort_Send = kSipPort;
    }
    // Raised after the accounts are filled, so HasSipServerAddr reports the server once its
    // address is in place.
    GetSipServerAddrFlag[pid] = 1;
}

void ResolveFailOverDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr)
{
    if (pid < 0 || pid > 3)
        return;
    // A null text leaves the row empty; the numeric address is stored regardless.
    CfgCopyText(FailOverSSAddrStr[pid], 96, IPAddrStr, 95);
    wFailOverSSIPAddr[pid] = dwIPAddr;
    GetFailoverSSAddrFlag[pid] = 1;
}

void ResolveSecondFailOverDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr)
{
    if (pid < 0 || pid > 3)
        return;
    CfgCopyText(SecondFailOverSSAddrStr[pid], 96, IPAddrStr, 95);
    wSecondFailOverSSIPAddr[pid] = dwIPAddr;
    GetSecondFailoverSSAddrFlag[pid] = 1;
}

void SetSipSerPortReq(int pid, unsigned SipSerPort, int pri)
{
    for (int aid = 0; aid < AccountCount(); aid++) {
        if (Aid2Pid[aid] != pid)
            continue;
        AccountInfoStruct &a = AccountInfo[aid];
        // Priority 0 sets the main pair of ports, any other value the pair for the fallback
        // server.
        if (pri == 0) {
            a.SSSipPort_Send = uint16_t(SipSerPort);
            a.SSSipPort_P = uint16_t(SipSerPort);
        } else {
            a.SSSipPort_Send_fail = uint16_t(SipSerPort);
            a.SSSipPort_P_fail = uint16_t(SipSerPort);
        }
    }
}

void NAPTRSetSipTransportType(int pid, unsigned type)
{
    // The values index the table in CfgGetContactInfo: 0 UDP, 1 TCP, 2 TLS. The next rebuild puts
    // the configured transport back unless the DNS flag is 2.
    for (int aid = 0; aid < AccountCount(); aid++)
        if (Aid2Pid[aid] == pid)
            AccountInfo[aid].TransportType = uint16_t(type);
}

int HasSipServerAddr(int aid)
{
    return ValidAid(aid) ? GetSipServerAddrFlag[PidOf(aid)].load() : 0;
}

// Copies the device-wide forwarding settings to all eight accounts, replacing whatever
// CfgSetAccountForward stored for a single one.
void UpdateCallForwardInfo_Global()
{
    const ForwardStruct &fw = CfgBuffer.StFeatruesAttr.STForward_Attr;
    // A forwarding kind counts only when it is switched on and has a target; a switch without a
    // number is treated as off.
    const bool always = fw.STAlways.RadioValue && fw.STAlways.Target[0];
    const bool busy = fw.STBusy.RadioValue && fw.STBusy.Target[0];
    const bool noAnswer = fw.STNo_Answer.RadioValue && fw.STNo_Answer.Target[0];
    for (int i = 0; i < 8; i++) {
        AccountInfoStruct &a = AccountInfo[i];
        a.CallForwardType = 0;
        a.DELAY_CF_Rings = 0;
        std::memset(a.ALL_CF_Number, 0, sizeof a.ALL_CF_Number);
        std::memset(a.BUSY_CF_Number, 0, sizeof a.BUSY_CF_Number);
        std::memset(a.DELAY_CF_Number, 0, sizeof a.DELAY_CF_Number);
        if (always) {
            // The kinds add up as bits: 1 always, 2 busy, 4 no answer. Always together with no
            // answer gives 5.
            a.CallForwardType |= 1;
            CfgCopyText(a.ALL_CF_Number, sizeof a.ALL_CF_Number, fw.STAlways.Target, 39);
        }
        if (busy) {
            a.CallForwardType |= 2;
            CfgCopyText(a.BUSY_CF_Number, sizeof a.BUSY_CF_Number, fw.STBusy.Target, 39);
        }
        if (noAnswer) {
            a.CallForwardType |= 4;
            CfgCopyText(a.DELAY_CF_Number, sizeof a.DELAY_CF_Number, fw.STNo_Answer.Target, 39);
            uint16_t rings = uint16_t(fw.STNo_Answer.NoAnswerTime);
            // A configured 0 becomes 1, so forwarding on no answer waits for at least one ring.
            a.DELAY_CF_Rings = rings ? rings : 1;
        }
        // The flag and the notifications concern the whole device, so they are handled once and
        // not per account.
        if (i == 0) {
            AllForwardFlag = always ? 1 : 0;
            if (gCfgAccountHooks.ActionURLReq) {
                // In each pair the even number is sent when the kind is on and the odd one when it
                // is off. All three go out on every run, changed or not.
                gCfgAccountHooks.ActionURLReq(always ? 12 : 13, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              -1);
                gCfgAccountHooks.ActionURLReq(busy ? 14 : 15, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              -1);
                gCfgAccountHooks.ActionURLReq(noAnswer ? 16 : 17, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              -1);
            }
        }
    }
}

// Host byte order; 0 for a bad aid, and also while no address is stored.
unsigned CfgGet_dwSSIP(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].wSSIPAddr : 0;
}
unsigned CfgGet_SSPort(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].SSSipPort_Send : 0;
}
unsigned CfgGet_dwSSIP_Fail(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].wSSIPAddr_Fail : 0;
}
unsigned CfgGet_SSPort_Fail(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].SSSipPort_P_fail : 0;
}
unsigned CfgGet_Dns_Switch_Flag(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].wIfSwitchDns : 0;
}

void CfgSet_Dns_Switch_Flag(int aid, unsigned flag)
{
    if (ValidAid(aid))
        AccountInfo[aid].wIfSwitchDns = uint16_t(flag);
}

unsigned CfgGet_IfS2833_Flag(int aid)
{
    return ValidAid(aid) ? AccountInfo[aid].wifSupport2833 : 0;
}

void CfgSet_IfS2833_Flag(int aid, unsigned flag)
{
    if (ValidAid(aid))
        AccountInfo[aid].wifSupport2833 = uint16_t(flag);
}

void CfgSetLocalSipPort(int aid, unsigned port)
{
    // Holds until CfgSetIpPortInfo next computes the port. The Contact text shows it only after
    // CfgGetContactInfo runs again.
    if (ValidAid(aid))
        AccountInfo[aid].LocalSipPort = uint16_t(port);
}

void CfgSetPeerIpPort(int aid, unsigned ip, unsigned port)
{
    if (!ValidAid(aid))
        return;
    AccountInfo[aid].wPeerIP = ip;
    AccountInfo[aid].PeerPort = uint16_t(port);
}

int CfgSetStunSipPort(int aid, unsigned StunIP, unsigned StunSipPort)
{
    if (!ValidAid(aid))
        return -1;
    // OwnAddress uses the pair only when both values are non-zero, so storing 0 turns it off. The
    // stored Contact is not rebuilt here.
    AccountInfo[aid].StunIP = StunIP;
    AccountInfo[aid].StunSipPort = uint16_t(StunSipPort);
    return 0;
}

// The ports come out as signed 16-bit values: 40000 appears as -25536, and the same bits read as
// unsigned give the port back.
int CfgGetLocalSipRtpPort(int aid, int16_t *SipPort, int16_t *RtpPort)
{
    if (!ValidAid(aid) || SipPort == nullptr || RtpPort == nullptr)
        return -1;
    *SipPort = int16_t(AccountInfo[aid].LocalSipPort);
    *RtpPort = int16_t(AccountInfo[aid].LocalRtpPort);
    return 0;
}

char *CfgGetSubFromTag(int aid)
{
    // An empty tag is reported as null. Otherwise the pointer leads into the table, and
    // CfgClearSubFromTag empties the text behind it.
    if (!ValidAid(aid) || AccountInfo[aid].FromTag[0] == '\0')
        return nullptr;
    return AccountInfo[aid].FromTag;
}

void CfgClearSubFromTag(int aid)
{
    if (ValidAid(aid))
        std::memset(AccountInfo[aid].FromTag, 0, sizeof AccountInfo[aid].FromTag);
}

unsigned CfgGetMSBasePort(unsigned Chn)
{
    // The channel number is used directly as the account index, without going through a channel
    // map.
    return Chn < 8 ? AccountInfo[Chn].LocalRtpPort : 0;
}

unsigned CfgGetMSEndPort(unsigned Chn)
{
    // Two ports per line, end included: base 10000 with two lines gives 10003. For a channel of 8
    // or more the base is 0, but the result is not.
    return uint16_t(CfgGetMSBasePort(Chn) + 2 * LineNums - 1);
}

void RefreshSipLocalPort(int) {}

void ShowSIPInfo(int aid)
{
    if (!ValidAid(aid))
        return;
    const AccountInfoStruct &a = AccountInfo[aid];
    zv_printf("Account %d: valide %u, transport %u\n", aid, a.valide, a.TransportType);
    zv_printf("  Server %s (%s:%u), proxy %s, send port %u\n", a.SIPServer, a.SSIP, a.SSSipPort_P,
              a.OutBoundProxy, a.SSSipPort_Send);
    zv_printf("  Own %s, SIP %u, RTP %u\n", a.WanIP, a.LocalSipPort, a.LocalRtpPort);
    // The password is shown only as set or empty, so its text never reaches the log.
    zv_printf("  User %s, AuthID %s, password %s\n", a.UserName, a.AuthID, a.AuthPassword[0] ? "****" : "");
    zv_printf("  From %s\n  RegFrom %s\n  Contact %s\n", a.From, a.RegFrom, a.ContactInfo);
}

// Overrides one forwarding value of one account in the table only. CallForwardType is not touched,
// so a new number does not switch its kind on, and the next UpdateCallForwardInfo_Global
// overwrites it. A null number empties the field.
void CfgSetAccountForward(int aid, int kind, const char *number, uint8_t rings)
{
    if (!ValidAid(aid))
        return;
    AccountInfoStruct &a = AccountInfo[aid];
    switch (kind) {
    case 0:
        CfgCopyText(a.ALL_CF_Number, sizeof a.ALL_CF_Number, number, 39);
        break;
    case 1:
        CfgCopyText(a.BUSY_CF_Number, sizeof a.BUSY_CF_Number, number, 39);
        break;
    case 2:
        CfgCopyText(a.DELAY_CF_Number, sizeof a.DELAY_CF_Number, number, 39);
        break;
    case 3:
        a.DELAY_CF_Rings = rings;
        break;
    default:
        break;
    }
}

uint8_t CfgGetAccountTransport(int aid)
{
    return ValidAid(aid) ? uint8_t(AccountInfo[aid].TransportType) : 0;
}
