// Account view: the runtime table of the SIP accounts that the SIP user
// agent, call control and the media server work with, built from the record.
#pragma once

#include <atomic>
#include <cstdint>

#include "Cfg/CfgRecord.h"
#include "RTOS/oss/vos/hook_slots.h"

typedef struct AcountInfoTag {
    uint16_t valide;    // 1 = usable
    uint16_t RegStatus; // SIP process
    char SIPServer[96]; // server in use, without port
    char OutBoundProxy[96];
    char SSIP[16]; // where requests go
    char WanIP[16];
    uint32_t wSSIPAddr; // host order, as all addresses here
    uint32_t wLocalIPAddr;
    uint32_t StunIP;
    uint32_t UpnpIP;
    uint16_t SSSipPort_Send;
    uint16_t SSSipPort_P;
    uint16_t LocalSipPort;
    uint16_t LocalRtpPort;
    uint16_t StunSipPort;
    uint16_t UpnpSipPort;
    char UserName[64];
    char AuthID[96];
    char AuthPassword[64];
    char From[128];
    char RegFrom[128];
    char ContactInfo[128];
    char To[128];
    char UserCallerName[32];
    uint16_t CurCFType;
    uint16_t CallForwardType; // bit 0 always, bit 1 busy, bit 2 no answer
    char ALL_CF_Number[40];
    char BUSY_CF_Number[40];
    char DELAY_CF_Number[40];
    char TEMP_CF_Number[40];
    uint16_t DELAY_CF_Rings; // no-answer delay of the forward, at least 1
    uint16_t DELAY_CF_RingTime;
    uint16_t PeerPort;
    uint32_t wPeerIP;
    uint16_t TransportType; // 0 UDP, 1 TCP, 2 TLS
    uint16_t RecordFlag;
    uint16_t DND;
    uint16_t RegExpirationMinutes;
    uint16_t RegExpirationSeconds;
    uint16_t PrimaryOrFailover;
    uint16_t AcctInfoType;
    uint16_t IsShareLine;
    char ToTag[196];
    char FromTag[196];
    char Callidhost[64];
    char Callidnumber[64];
    int32_t Cseq;
    uint16_t SSSipPort_Send_fail;
    uint16_t SSSipPort_P_fail;
    uint32_t wSSIPAddr_Fail;
    char SSIP_Second[16];
    uint16_t wIfSwitchDns;
    uint16_t wifSupport2833;
} AccountInfoStruct;
static_assert(sizeof(AccountInfoStruct) == 1768);

extern AccountInfoStruct AccountInfo[8];

// Server state per profile. The flags are read by the SIP connection tasks
// while the resolver thread writes them.
extern std::atomic<int> GetSipServerAddrFlag[8];
extern std::atomic<int> GetFailoverSSAddrFlag[4];
extern std::atomic<int> GetSecondFailoverSSAddrFlag[4];
extern uint32_t wFailOverSSIPAddr[4];
extern uint32_t wSecondFailOverSSIPAddr[4];
extern char FailOverSSAddrStr[4][96];
extern char SecondFailOverSSAddrStr[4][96];
extern uint16_t MagicOffset[8];
extern int AllForwardFlag;

// Services of other subsystems, filled when they start; null does nothing
// (returns 0 where a result is due).
// clang-format off
#define CFG_ACCOUNT_HOOKS_SLOTS(X) \
    X(ReqResolveSSDomain, void(int pid, char *ServerAddr)) \
    X(ReqResolveFailOverSSDomain, void(int pid, char *ServerAddr)) \
    X(ReqResolveSecondFailOverSSDomain, void(int pid, char *ServerAddr)) \
    X(SipsGetAidLocalSipPort, int(int aid)) \
    X(ActionURLReq, int(int type, char *a, char *b, char *c, char *d, char *e, int dialog))
HOOK_TABLE(CfgAccountHooks, CFG_ACCOUNT_HOOKS_SLOTS);
// clang-format on
extern CfgAccountHooks gCfgAccountHooks;

// Zeroes the table and every server flag (start-up, before the first rebuild).
void CfgZeroAccountView();

void UpdateAccountInfo();
void UpdateAccountProfile();
void CfgGetAccountInfo(int aid, AccountInfoStruct *InfoPtr);
int CfgUpdateFailOverAcctInfo(int aid, AccountInfoStruct *InfoPtr, int FailServer);
void CfgSetIpPortInfo(int aid, AccountInfoStruct *InfoPtr, int NeedRefresh);
char *CfgGetContactInfo(int aid);
int CfgGetSipIPPort(int aid, char *ip, uint16_t *port);
int CfgGetAccountActive(int aid);
int CfgGetAccountValide(int aid);
int CfgGetPhoneValideAid(unsigned line);
int CfgSetSipServerPort(int aid, unsigned port);

void ResolveSSDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr, unsigned dwIPAddr1,
                             char *IPAddrStr1);
void ResolveFailOverDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr);
void ResolveSecondFailOverDomainCallBack(int pid, unsigned dwIPAddr, char *IPAddrStr);
void SetSipSerPortReq(int pid, unsigned SipSerPort, int pri);
void NAPTRSetSipTransportType(int pid, unsigned type);
int HasSipServerAddr(int aid);

void UpdateCallForwardInfo_Global();

unsigned CfgGet_dwSSIP(int aid);
unsigned CfgGet_SSPort(int aid);
unsigned CfgGet_dwSSIP_Fail(int aid);
unsigned CfgGet_SSPort_Fail(int aid);
unsigned CfgGet_Dns_Switch_Flag(int aid);
void CfgSet_Dns_Switch_Flag(int aid, unsigned flag);
unsigned CfgGet_IfS2833_Flag(int aid);
void CfgSet_IfS2833_Flag(int aid, unsigned flag);
void CfgSetLocalSipPort(int aid, unsigned port);
void CfgSetPeerIpPort(int aid, unsigned ip, unsigned port);
int CfgSetStunSipPort(int aid, unsigned StunIP, unsigned StunSipPort);
int CfgGetLocalSipRtpPort(int aid, int16_t *SipPort, int16_t *RtpPort);
char *CfgGetSubFromTag(int aid);
void CfgClearSubFromTag(int aid);
unsigned CfgGetMSBasePort(unsigned Chn);
unsigned CfgGetMSEndPort(unsigned Chn);
void RefreshSipLocalPort(int aid);
void ShowSIPInfo(int aid);

// The setter's run-time forward keys of an account: kind 0 always, 1 busy,
// 2 no-answer target, 3 no-answer delay (rings).
void CfgSetAccountForward(int aid, int kind, const char *number, uint8_t rings);
// Transport of the account as the view resolved it (the name service may
// have chosen it).
uint8_t CfgGetAccountTransport(int aid);
