// The name-service task: slot requests, the slot state machine (NAPTR, SRV,
// A), the choice of DNS server, and the periodic clock and STUN work.
#include "iNet/dnsc/task/dnsc_task.h"

#include <arpa/inet.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos_task.h"
#include "iNet/dnsc/resolv.h"
#include "iNet/sntp/sntpc.h"
#include "iNet/stun/stun.h"

// Keeps a table of names resolved to addresses: a slot with an empty name is idle, any other is
// looked up again when its TTL runs low. The request calls fill slots under SlotLock;
// DnscTaskCycle walks the table and hands due slots to DNSC_FSM_Pro, which reports an address
// through ResolveCallBackPro. The arrays below share the slot number as index. DnscTaskStart has
// to succeed first, since a cycle without the lookup buffer does nothing.
char getdnsname[DNSC_SLOTS][128];
// What is left of the answer's lifetime, lowered by 5 in each slot pass. 0 makes the slot due at
// once.
std::uint32_t DnsTTL[DNSC_SLOTS];
// 0 looks up an address only, 1 goes through SRV first, 2 through NAPTR and SRV.
std::uint16_t DnsType[DNSC_SLOTS];
// The stage to run next. For kind 1, 0 is SRV and 1 the address; for kind 2, 0 is NAPTR, 1 SRV and
// 2 the address.
std::uint16_t DnsState[DNSC_SLOTS];
std::uint16_t FailCounts[DNSC_SLOTS];
// 1 or 2 for the configured server in use, 0 while none could be set up.
int CurrentDNSNo;
char CurrentDNSAddr[24];
// 1 once a time server address is known; the clock is not set before that.
std::atomic<int> GetSNTPSAddrSuccess{0};
std::atomic<int> NeedReFreshSNTPTime{0};
std::uint16_t OldTimeZoneMinutes;
std::uint16_t NeedRunStunFlag;
// Points into SrvTargets, filled from the front; the entries left over are null.
char *DNS_SRV_HOSTAB[3];
DnscTaskHooks gDnscTaskHooks;
HOOK_TABLE_REPORT(gDnscTaskHooks);

namespace
{

// DnscTaskCycle takes 5 off a TTL per pass to match this period, so the two must be changed
// together.
constexpr int kSlotPeriod = 5;   // cycles between slot passes
constexpr int kTimePeriod = 120; // cycles between clock settings
constexpr int kNatPeriod = 300;  // cycles between NAT-type tests
constexpr int kKeepPeriod = 15;  // cycles between STUN keep-alives
// The first five failures try the other DNS server; the sixth changes the stage.
constexpr int kFallBack = 6;     // failures in a row before the next stage

// Guards the slots' names, kinds and stages against the request calls of
// other threads; never held during a lookup.
std::mutex SlotLock;
// A slot of kind 2 that reached its address (stage 2 alone may be an A
// stage still to retry).
bool DnsResolved[DNSC_SLOTS];
// Copies of the names, so that DNS_SRV_HOSTAB does not depend on the lookup buffer, which is
// cleared and used again.
char SrvTargets[3][96];

char *pHostBuf = nullptr; // the task's lookup buffer
int HostBufLen = 0;
char *LookBuf = nullptr; // the buffer of the running state machine
int LookLen = 0;
int SlotCount, TimeCount, NatCount, KeepCount;

bool IsSet(std::uint32_t a)
{
    return a != 0 && a != 0xFFFFFFFF;
}

// Cuts the text to the array and zeroes the rest, so nothing of a longer old name remains. A null
// source gives an empty string.
template <std::size_t N> void CopyText(char (&dst)[N], const char *src, std::size_t max = N - 1)
{
    std::size_t n = 0;
    if (src != nullptr)
        while (n < max && n < N - 1 && src[n] != '\0')
            n++;
    std::memset(dst, 0, N);
    if (n > 0)
        std::memcpy(dst, src, n);
}

// The name and its state change under one lock, so DNSC_FSM_Pro does not copy a half-written name.
// A negative kind leaves the slot's kind as it was.
void SetSlot(int slot, const char *name, int kind, bool restart)
{
    std::lock_guard<std::mutex> g(SlotLock);
    CopyText(getdnsname[slot], name);
    if (kind >= 0)
        DnsType[slot] = std::uint16_t(kind);
    // Makes the slot due in the next slot pass.
    DnsTTL[slot] = 0;
    if (restart) {
        // A new name starts at the first stage, also after a kind-2 slot
        // was resolved.
        DnsState[slot] = 0;
        DnsResolved[slot] = false;
    }
}

int Fail()
{
    // DnscTaskCycle set the count to 0 before the pass, so from 4 its next increment reaches the
    // period of 5.
    SlotCount = kSlotPeriod - 1; // another slot pass in the next cycle
    return -1;
}

// NAPTR stage: 1 go on with next (stage set), 0 fall back to SRV with the
// slot's own name, -1 fail.
int NaptrStage(int slot, const char *name, char (&next)[128])
{
    zv_printf("DNSC: resolv NAPTR -- %s\n", name);
    const dnsc::hostent *h = resolvGetNAPTRByName(name, LookBuf, LookLen);
    if (h == nullptr) {
        if (++FailCounts[slot] < kFallBack) {
            SwitchDnsServer();
            return -1;
        }
        // The next stage starts with a fresh count.
        FailCounts[slot] = 0;
        DnsState[slot] = 1;
        return 0;
    }
    const dnsc::NAPTRDNS *best = nullptr;
    // The lowest Order wins and Preference decides between equals: of (10,50), (10,20) and (20,5)
    // the second is taken. Records without a replacement name are passed over.
    for (const dnsc::NAPTRDNS &r : h->naptr) {
        if (r.Replacement[0] == '\0')
            continue;
        if (best == nullptr || r.Order < best->Order ||
            (r.Order == best->Order && r.Preference < best->Preference))
            best = &r;
    }
    int transport = -1;
    if (best != nullptr)
        transport = strcasecmp(best->Services, "SIPS+D2T") == 0  ? 2
                    : strcasecmp(best->Services, "SIP+D2T") == 0 ? 1
                    : strcasecmp(best->Services, "SIP+D2U") == 0 ? 0
                                                                 : -1;
    if (transport < 0) {
        zv_printf("DNSC: Decode NAPTR -- %s\n", "");
        return -1; // neither counted nor a reason to switch
    }
    // Slots 3 to 6 belong to the four pids, so slot 3 reports for pid 0.
    if (slot >= 3 && slot <= 6)
        NAPTRSetSipTransportType(slot - 3, unsigned(transport));
    FailCounts[slot] = 0;
    zv_printf("DNSC: NAPTR: %s %s %s\n", best->Flag, best->Services, best->Replacement);
    zv_printf("DNSC: Decode NAPTR -- %s\n", best->Replacement);
    CopyText(next, best->Replacement);
    // The flag s says that the replacement is a name for an SRV query; anything else is taken as a
    // host name and goes straight to the address stage.
    DnsState[slot] = strcasecmp(best->Flag, "s") == 0 ? 1 : 2;
    return 1;
}

// SRV stage: 1 go on with next and second, 0 fall back to A of the slot's
// own name, -1 fail.
int SrvStage(int slot, int kind, const char *name, char (&next)[128], char (&second)[128])
{
    char query[160];
    // Kind 1 holds a plain domain and needs the service prefix. For kind 2 the name is used as it
    // stands, as a NAPTR replacement already includes the prefix.
    if (kind == 1)
        std::snprintf(query, sizeof query, "_sip._udp.%s", name);
    else
        std::snprintf(query, sizeof query, "%.96s", name);
    zv_printf("DNSC: resolv SRV -- %s\n", query);
    const dnsc::hostent *h = resolvGetSRVByName(query, LookBuf, LookLen);
    // The address stage has a different number in each kind, see DnsState.
    const std::uint16_t aStage = kind == 1 ? 1 : 2;
    if (h == nullptr) {
        if (++FailCounts[slot] < kFallBack) {
            SwitchDnsServer();
            return -1;
        }
        FailCounts[slot] = 0;
        DnsState[slot] = aStage;
        return 0;
    }
    int targets = 0;
    // Usable targets move to the front: with records 0 and 2 filled, they become entries 0 and 1.
    // targets never exceeds i, so clearing entry i cannot wipe one already set.
    for (int i = 0; i < 3; i++) {
        DNS_SRV_HOSTAB[i] = nullptr;
        if (h->srvdns[i].Target[0] == '\0')
            continue;
        CopyText(SrvTargets[targets], h->srvdns[i].Target);
        DNS_SRV_HOSTAB[targets] = SrvTargets[targets];
        // The first target's port is passed with 0, those of later targets with 1; a port of 0 is
        // not passed on.
        if (slot >= 3 && slot <= 6 && h->srvdns[i].Port != 0)
            SetSipSerPortReq(slot - 3, unsigned(h->srvdns[i].Port), targets == 0 ? 0 : 1);
        targets++;
    }
    if (targets == 0)
        return -1;
    FailCounts[slot] = 0;
    zv_printf("DNSC: Decode SRV -- %s\n", SrvTargets[0]);
    CopyText(next, SrvTargets[0]);
    // Without a second target, second stays empty and DNSC_FSM_Pro skips its lookup.
    if (targets > 1)
        CopyText(second, SrvTargets[1]);
    DnsState[slot] = aStage;
    return 1;
}

// Gives the first address in host byte order and as text. On false neither output is touched, so
// the caller's zeros remain.
bool FirstAddress(const dnsc::hostent *h, std::uint32_t *addr, char (&text)[16])
{
    if (h == nullptr || h->h_addr_list[0] == nullptr)
        return false;
    std::uint32_t a;
    std::memcpy(&a, h->h_addr_list[0], 4);
    *addr = ntohl(a);
    // The text is made from the network-order copy. 16 bytes just hold the longest form, 15
    // characters and the zero.
    in_addr ia{a};
    inet_ntop(AF_INET, &ia, text, sizeof text);
    return true;
}

} // namespace

void ReqResolveSSDomain(int pid, char *ServerAddr)
{
    if (pid < 0 || pid > 3 || ServerAddr == nullptr)
        return;
    // The kind is read from the configuration at each request, and the restart makes a kind-2 slot
    // that was resolved run again.
    SetSlot(3 + pid, ServerAddr, CfgGetDnsSrvFlag(pid), true);
}

void ReqResolveFailOverSSDomain(int pid, char *ServerAddr)
{
    if (pid >= 0 && pid <= 3 && ServerAddr != nullptr)
        SetSlot(7 + pid, ServerAddr, 0, false);
}

void ReqResolveSecondFailOverSSDomain(int pid, char *ServerAddr)
{
    if (pid >= 0 && pid <= 3 && ServerAddr != nullptr)
        SetSlot(12 + pid, ServerAddr, 0, false);
}

void ReqResolveFWSerDomain(const char *ServerAddr)
{
    if (ServerAddr != nullptr)
        SetSlot(0, ServerAddr, -1, false);
}

void ReqResolveCfgSerDomain(const char *ServerAddr)
{
    if (ServerAddr != nullptr)
        SetSlot(1, ServerAddr, -1, false);
}

void ReqPhoneBookSerDomain(const char *ServerAddr)
{
    if (ServerAddr != nullptr)
        SetSlot(11, ServerAddr, -1, false);
}

void ReqReFreshNTPTime()
{
    // Picked up by the next cycle in which a time server address is known, and cleared after the
    // clock has been set.
    NeedReFreshSNTPTime = 1;
}

void SetSNTPSAddrSuccess()
{
    GetSNTPSAddrSuccess = 1;
}

// Also wipes names and kinds of all slots, which DnscTaskStart leaves in place except for the name
// of slot 2. Calling it after requests were made loses them.
void DNSC_Mem_Ini()
{
    std::lock_guard<std::mutex> g(SlotLock);
    std::memset(getdnsname, 0, sizeof getdnsname);
    std::memset(DnsType, 0, sizeof DnsType);
    std::memset(DnsState, 0, sizeof DnsState);
    std::memset(FailCounts, 0, sizeof FailCounts);
    std::memset(DnsResolved, 0, sizeof DnsResolved);
}

int RTOSResolvInit(const char *server)
{
    return resolvInit(server, "", nullptr);
}

// Prefers the first server and takes the second when the first is not configured or cannot be set
// up. 0 means neither worked; DnscTaskCycle then tries again at each slot pass.
int SelectDNSServer()
{
    CurrentDNSNo = 0;
    const TERVALO_CONFIG_STRUCT &v = TervaloCfg;
    if (IsSet(v.dwDNSAddr1)) {
        if (RTOSResolvInit(v.DNSAddr1) == 0) {
            CurrentDNSNo = 1;
            CopyText(CurrentDNSAddr, v.DNSAddr1);
        } else {
            zv_printf("DNSC: Err init DNS1 %s !\n", v.DNSAddr1);
        }
    }
    if (CurrentDNSNo != 1 && IsSet(v.dwDNSAddr2)) {
        if (RTOSResolvInit(v.DNSAddr2) == 0) {
            CurrentDNSNo = 2;
            CopyText(CurrentDNSAddr, v.DNSAddr2);
        } else {
            zv_printf("DNSC: Err init DNS2 %s !\n", v.DNSAddr2);
        }
    }
    return CurrentDNSNo;
}

// Changes between the two servers. CurrentDNSNo and CurrentDNSAddr change only after a successful
// init, and without a second configured address the current server stays.
void SwitchDnsServer()
{
    const TERVALO_CONFIG_STRUCT &v = TervaloCfg;
    if (CurrentDNSNo == 1) {
        if (!IsSet(v.dwDNSAddr2))
            return;
        if (RTOSResolvInit(v.DNSAddr2) == 0) {
            CurrentDNSNo = 2;
            CopyText(CurrentDNSAddr, v.DNSAddr2);
            zv_printf("DNSC: switch to DNS_2!\n");
        } else {
            zv_printf("DNSC: ResolvInit DNS_2 fail!\n");
        }
        return;
    }
    if (!IsSet(v.dwDNSAddr1))
        return;
    if (RTOSResolvInit(v.DNSAddr1) == 0) {
        CurrentDNSNo = 1;
        CopyText(CurrentDNSAddr, v.DNSAddr1);
        zv_printf("DNSC: switch to DNS_1!\n");
    } else {
        zv_printf("DNSC: ResolvInit DNS_1 fail!\n");
    }
}

// Maps the slot back to its requester: 0, 1 and 11 are single servers, 2 is the time server, and 3
// to 6, 7 to 10 and 12 to 15 are groups of four indexed by pid. Only 3 to 6 pass on the second
// address, which is 0 when there is none.
void ResolveCallBackPro(int slot, std::uint32_t addr, char *text, std::uint32_t addr2, char *text2)
{
    if (slot == 0) {
        ResolveFWSerDomainCallBack(addr, text);
    } else if (slot == 1) {
        ResolveCfgSerDomainCallBack(addr, text);
    } else if (slot == 2) {
        TervaloCfg.dwSNTPSAddr = addr;
        CopyText(TervaloCfg.SNTPSAddr, text);
        // This releases the clock setting in DnscTaskCycle.
        GetSNTPSAddrSuccess = 1;
    } else if (slot >= 3 && slot <= 6) {
        ResolveSSDomainCallBack(slot - 3, addr, text, addr2, text2);
    } else if (slot >= 7 && slot <= 10) {
        ResolveFailOverDomainCallBack(slot - 7, addr, text);
    } else if (slot == 11) {
        ResolvePBSerDomainCallBack(addr, text);
    } else if (slot >= 12 && slot <= 15) {
        ResolveSecondFailOverDomainCallBack(slot - 12, addr, text);
    }
}

// Runs as many stages as succeed in one call. A kind-2 slot goes from NAPTR with flag s at stage 0
// to SRV at 1 and the address at 2. Returns 0 with the address reported, or for a slot already
// resolved, and -1 on failure.
int DNSC_FSM_Pro(int slot, char *buf, int bufLen)
{
    if (slot < 0 || slot >= DNSC_SLOTS || buf == nullptr)
        return -1;
    LookBuf = buf;
    LookLen = bufLen;
    char name[128];
    int kind;
    {
        // The name is copied so that the lookups below can run without the lock and a request does
        // not have to wait for them.
        std::lock_guard<std::mutex> g(SlotLock);
        std::memcpy(name, getdnsname[slot], sizeof name);
        name[sizeof name - 1] = '\0';
        kind = DnsType[slot];
        if (kind == 2 && DnsState[slot] == 2 && DnsResolved[slot])
            return 0; // resolved for good
        // Set before the lookups, so a slot that fails stays due.
        DnsTTL[slot] = 0;
    }
    char next[128];
    char second[128] = {};
    CopyText(next, name);
    // A result of 0 is no failure: the stage is now 1 and the SRV step below follows in the same
    // call.
    if (kind == 2 && DnsState[slot] == 0 && NaptrStage(slot, name, next) < 0)
        return Fail();
    // next is both input and output. That works because SrvStage puts the name into its query
    // before it writes next.
    if ((kind == 1 && DnsState[slot] == 0) || (kind == 2 && DnsState[slot] == 1)) {
        // After a NAPTR fall-back next is the slot's own name.
        if (SrvStage(slot, kind, next, next, second) < 0)
            return Fail();
    }
    zv_printf("DNSC: resolv Host0--%s--\r\n", next);
    std::uint32_t addr = 0, addr2 = 0;
    char text[16] = {}, text2[16] = {};
    const dnsc::hostent *h = resolvGetHostByName(next, LookBuf, LookLen);
    if (!FirstAddress(h, &addr, text)) {
        zv_printf("DNSC: resolv(Domain %s, DNS %s) fail\n", next, CurrentDNSAddr);
        // Kind 0 has no earlier stage to return to. The others start again from stage 0 after the
        // sixth failure.
        if (kind != 0 && ++FailCounts[slot] >= kFallBack) {
            FailCounts[slot] = 0;
            DnsState[slot] = 0;
        }
        SwitchDnsServer();
        return Fail();
    }
    // Taken now, because the lookup of the second target uses the same buffer.
    const std::uint32_t ttl = h->h_ttl;
    zv_printf("-----DNS SRV TEMP1---%s-----\r\n", text);
    // The second address is optional: if its lookup fails, addr2 stays 0 and the first is still
    // reported.
    if (second[0] != '\0' && FirstAddress(resolvGetHostByName(second, LookBuf, LookLen), &addr2, text2))
        zv_printf("-----DNS SRV TEMP2---%s-----\r\n", text2);
    if (!IsSet(addr))
        return Fail();
    DnsTTL[slot] = ttl;
    zv_printf("DNSC: Domain %s, ip %s, TTL %d\n", next, text, int(ttl));
    // Kind 1 goes back to SRV for its next refresh. Kind 2 stays at its address and is not looked
    // up again until a new request restarts it.
    DnsState[slot] = kind == 2 ? 2 : 0;
    DnsResolved[slot] = kind == 2;
    // SlotLock is not held here, so a callback may place a new request without blocking itself.
    ResolveCallBackPro(slot, addr, text, addr2, text2);
    return 0;
}

// Sets up the buffer, the state and the DNS server. -1 means there was no buffer and the call may
// be repeated; an existing buffer is kept.
int DnscTaskStart()
{
    if (pHostBuf == nullptr) {
        pHostBuf = static_cast<char *>(GetMCB(RESOLV_HOST_BUF));
        HostBufLen = pHostBuf != nullptr ? RESOLV_HOST_BUF : 0;
    }
    if (pHostBuf == nullptr)
        return -1;
    hostTblInit();
    // 123 is the NTP port, passed in network byte order.
    sntpcInit(htons(123));
    NeedRunStunFlag = std::uint16_t(CfgNeedRunStun());
    {
        std::lock_guard<std::mutex> g(SlotLock);
        // Only the time server's name is cleared, so requests made before the task started
        // survive.
        std::memset(getdnsname[2], 0, sizeof getdnsname[2]);
        std::memset(DnsTTL, 0, sizeof DnsTTL);
        std::memset(DnsState, 0, sizeof DnsState);
        std::memset(DnsResolved, 0, sizeof DnsResolved);
        // A configured name has to be resolved through slot 2 first; without one, a configured
        // address can be used at once.
        if (TervaloCfg.SNTPSDomain[0] != '\0') {
            CopyText(getdnsname[2], TervaloCfg.SNTPSDomain);
            GetSNTPSAddrSuccess = 0;
        } else {
            GetSNTPSAddrSuccess = IsSet(TervaloCfg.dwSNTPSAddr) ? 1 : 0;
        }
    }
    std::memset(CurrentDNSAddr, 0, sizeof CurrentDNSAddr);
    CurrentDNSNo = 0;
    SelectDNSServer();
    // Each counter starts one short of its period, so the first cycle already does all the work.
    SlotCount = kSlotPeriod - 1;
    TimeCount = kTimePeriod - 1;
    NatCount = kNatPeriod - 1;
    KeepCount = kKeepPeriod - 1;
    return 0;
}

void DnscTaskCycle()
{
    if (pHostBuf == nullptr)
        return;
    if (++SlotCount >= kSlotPeriod) {
        SlotCount = 0;
        if (CurrentDNSNo == 0)
            SelectDNSServer();
        // Without a DNS server no slot is touched and the TTLs stand still.
        for (int slot = 0; CurrentDNSNo != 0 && slot < DNSC_SLOTS; slot++) {
            std::uint32_t ttl;
            {
                std::lock_guard<std::mutex> g(SlotLock);
                if (getdnsname[slot][0] == '\0')
                    continue;
                ttl = DnsTTL[slot];
                // A TTL of 60 drops by 5 per pass to 10, and the pass after that looks the name
                // up, shortly before it would expire.
                if (ttl > 10)
                    DnsTTL[slot] = ttl - 5;
            }
            if (ttl <= 10) {
                // Runs after the lock has been released, since a lookup can take many seconds.
                std::memset(pHostBuf, 0, std::size_t(HostBufLen));
                DNSC_FSM_Pro(slot, pHostBuf, HostBufLen);
            }
        }
    }
    const std::uint16_t zone = CfgGetTimeZone();
    ++TimeCount;
    // The count keeps rising while no time server address is known, so the clock is set as soon as
    // one is. A changed time zone also sets it without waiting for the period.
    if ((TimeCount >= kTimePeriod || zone != OldTimeZoneMinutes || NeedReFreshSNTPTime != 0) &&
        GetSNTPSAddrSuccess == 1) {
        OldTimeZoneMinutes = zone;
        TimeCount = 0;
        RTOSSynNTPTime();
        NeedReFreshSNTPTime = 0;
    }
    if (++NatCount >= kNatPeriod) {
        NatCount = 0;
        char *server = CfgGetSTUNServer();
        if (server != nullptr && server[0] != '\0')
            ZVStunClient(server, 0, 0, TervaloCfg.BasicIPAddr, nullptr, nullptr, 0, nullptr);
    }
    // The counter moves only when the flag from DnscTaskStart is set.
    if (NeedRunStunFlag != 0 && ++KeepCount >= kKeepPeriod) {
        KeepCount = 0;
        // An unset hook just skips this turn.
        if (gDnscTaskHooks.MSTermKeepStunTraversal != nullptr)
            gDnscTaskHooks.MSTermKeepStunTraversal();
    }
}

void DnscTaskStop()
{
    if (pHostBuf != nullptr)
        RetMCB(pHostBuf);
    // The null pointer turns DnscTaskCycle into a no-op and lets DnscTaskStart get a new buffer.
    pHostBuf = nullptr;
    HostBufLen = 0;
}

int ZVGetDNS()
{
    // Linux keeps 15 characters of a thread name, so it shows up as ZV_DNS_SNTP_STU.
    prctl(PR_SET_NAME, "ZV_DNS_SNTP_STUN", 0, 0, 0);
    // A lack of memory at start is waited out, as the cycles cannot work without the buffer.
    while (DnscTaskStart() != 0) {
        zv_printf("DNSC: pHostBuf GetMCB fail\n");
        taskDelay(1000);
    }
    // Never returns. The delay sets the length of a cycle, in which all the periods above are
    // counted.
    for (;;) {
        DnscTaskCycle();
        taskDelay(1000);
    }
}
