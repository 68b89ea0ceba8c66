// The name-service task: sixteen name slots kept resolved for their owners
// (provisioning servers, the SNTP server, the SIP servers of four accounts
// and their fail-over servers), the clock set from SNTP, the NAT-type test
// and the STUN keep-alive of the media side. Not started in this build.
#pragma once

#include <atomic>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

inline constexpr int DNSC_SLOTS = 16;

extern char getdnsname[DNSC_SLOTS][128];
extern std::uint32_t DnsTTL[DNSC_SLOTS];
extern std::uint16_t DnsType[DNSC_SLOTS];  // 0 A, 1 SRV then A, 2 NAPTR, SRV, A
extern std::uint16_t DnsState[DNSC_SLOTS]; // stage
extern std::uint16_t FailCounts[DNSC_SLOTS];
extern int CurrentDNSNo; // 0 none, 1 or 2
extern char CurrentDNSAddr[24];
extern std::atomic<int> GetSNTPSAddrSuccess;
extern std::atomic<int> NeedReFreshSNTPTime;
extern std::uint16_t OldTimeZoneMinutes;
extern std::uint16_t NeedRunStunFlag;
extern char *DNS_SRV_HOSTAB[3];

// What the task asks of subsystems above it; filled at start.
// clang-format off
#define DNSC_TASK_HOOKS_SLOTS(X) \
    X(MSTermKeepStunTraversal, void())
HOOK_TABLE(DnscTaskHooks, DNSC_TASK_HOOKS_SLOTS);
// clang-format on
extern DnscTaskHooks gDnscTaskHooks;

void ReqResolveSSDomain(int pid, char *ServerAddr);
void ReqResolveFailOverSSDomain(int pid, char *ServerAddr);
void ReqResolveSecondFailOverSSDomain(int pid, char *ServerAddr);
void ReqResolveFWSerDomain(const char *ServerAddr);
void ReqResolveCfgSerDomain(const char *ServerAddr);
void ReqPhoneBookSerDomain(const char *ServerAddr);
void ReqReFreshNTPTime();
void SetSNTPSAddrSuccess();
void DNSC_Mem_Ini();

// The task body (thread "ZV_DNS_SNTP_STUN"): start, then a cycle every 10 s.
int ZVGetDNS();
// Its parts, which a test drives directly: the start (0, or -1 without a
// lookup buffer), one cycle, and the end (returns the buffer).
int DnscTaskStart();
void DnscTaskCycle();
void DnscTaskStop();

int SelectDNSServer();
void SwitchDnsServer();
int RTOSResolvInit(const char *server);
// One slot's state machine with the lookup buffer; 0, or -1 when it failed.
int DNSC_FSM_Pro(int slot, char *pHostBuf, int bufLen);
void ResolveCallBackPro(int slot, std::uint32_t addr, char *text, std::uint32_t addr2, char *text2);
