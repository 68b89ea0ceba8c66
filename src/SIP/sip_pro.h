// The SIP process "SIPPro": the one thread that owns the SIP stack and the
// user-agent core. Its entry, dispatch, timers and account callbacks, the
// tables it clears at start, and the hooks through which it hands each
// message to the part of the user agent that does the work.
#pragma once

#include <cstdint>

#include "Call/CallPeers.h"
#include "Global/records/CallRecords.h"
#include "Cfg/CfgSetter.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h" // ReceiveSIPMsgEvent
#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/vua.h"

// Message ids of the SIP process (timer expiries are 0x1000 + number - 1).
enum : WORD16 {
    EV_SIP_ACCOUNT_ACTIVE = 53,
    EV_SIP_ACCOUNT_DEACTIVE = 54,
    ReqSendIMEvent = 550,
    EV_SIP_TIMER_TICK = 4096,       // timer 1
    EV_SIP_TIMER_REG_START = 4097,  // timer 2
    EV_SIP_TIMER_SUPERVISE = 4099,  // timer 4
    EV_SIP_TIMER_KEEPALIVE = 4100,  // timer 5
    EV_SIP_TIMER_REREGISTER = 4101, // timer 6
    EV_SIP_TIMER_FEATURE = 4102,    // timer 7: the wait after a do-not-disturb code
    SIPNeedExeEvent = 4112,
};
inline constexpr WORD32 SIP_SUPERVISE_EXTRA = 8888;
inline constexpr WORD16 TIMER_ID_NONE = 0xFFFF;

struct regparam_t {
    vsip_message_t *RegOkMsg;
    jauthinfo_t *AuthInfo;
    uint32_t expiry;
    int32_t regid;
    uint16_t auth;
    uint16_t FailCount;
    uint16_t LastState;
    uint16_t NewState;
    uint16_t NeedReReg;
    uint16_t ReRegInterval;
    uint16_t LinkPort; // the TCP or TLS link's local port the registration went out on
    uint16_t LinkLost; // that link was seen down since
};

struct FeatureCodeCtlStruct {
    int aid;
    int cid;   // the feature-code call in progress, -1 none
    int state; // 0 idle, 1 a feature-code call in progress
    int phase; // 0 forward always, 1 busy, 2 no answer, 3 do-not-disturb
};

// SIPProPID is call control's (Call/CallPeers.h); the process sets it.
extern WORD16 TimerId_Reg[8];
extern int SipExeStart;
extern int HasSendNeedExeEventFlag;
extern regparam_t regparam[8];
// Tables owned by the subscription, message-waiting, FXO and feature-code
// parts; the process clears them at start.
// (MultiKeyState lives with call control.)
extern int MWIFlag[8];
extern char MWIInfoStr[8][64];
extern int AcctBLFList2Sid[8];
extern int AcctMWI2Sid[8];
extern int DssKey2Sid[32];
extern char BLFListKeyValue[14][256];
extern char FxoCaller[4][46];
extern FeatureCodeCtlStruct FeatureCodeCtl[8];

// The SIP process's calls that its tests play: the queue count, the setup
// request, the feature-code timer, the registration start, the translator,
// the PSTN callers and the accounts' TCP and TLS links. They go through these
// forwarders (SIP/SipPro.cpp), which a test program may replace by its own
// double.
namespace SipPro
{
WORD32 QueuedMessages();                  // messages waiting in "SIPPro"'s own queue
void CallSetup(CS_P_SETUP_Struct *setup); // 512
void FeatureCodeTimer(WORD32 extra);      // timer 7
int RegStart(int aid, int flag);
void GetTUReportEvent();
jauthinfo_t *FindPstnCaller(const char *username);
int sip_tcp_lib_init();
int SipsOpen();
int GetSipTcpConnectState(int aid);                       // 2 up
int GetTLSConnectState(int aid);                          // 3 up
int SipTcpSendMsg(int aid, const char *text, int length); // <0 refused
int SipsSendMsg(int aid, const char *text, int length);   // <0 refused
} // namespace SipPro

// Tests: EventTap sees every message the process takes, before it is handled.
// clang-format off
#define SIP_PRO_HOOKS_SLOTS(X) \
    X(EventTap, void(WORD16 event, const BYTE *data, WORD16 len))
HOOK_TABLE(SipProHooks, SIP_PRO_HOOKS_SLOTS);
// clang-format on
extern SipProHooks gSipProHooks;

// Services of neighbours not in yet; null: 1 for NetIfIsReady, nothing
// for SetRegisterStatus.
// clang-format off
#define SIP_ACCOUNT_HOOKS_SLOTS(X) \
    X(NetIfIsReady, int()) \
    X(SetRegisterStatus, void(int aid, int status))
HOOK_TABLE(SipAccountHooks, SIP_ACCOUNT_HOOKS_SLOTS);
// clang-format on
extern SipAccountHooks gSipAccountHooks;
int NetIfIsReady();
void SetRegisterStatus(int aid, int status);
void EncryptSipPro(int aid, char *data, int len);

// Process entry.
void SIPPro(BYTE *msg, BYTE *ack, BYTE *data);
int SipStartPro();
int SIPStart();
int SIPParse(const char *text, int len, uint32_t fromIp, uint16_t fromPort, int aid);
void vSipExecute();
void GetTUReportEvent();

// Account callbacks the store calls; registered by SipApi_CallBackFuncReg.
int SipApi_CallBackFuncReg();
void SipApi_CallBack(int cbIndex, SipAccountCallBack cb);
void SipCallBackAccountActive(int aid);
void SipCallBackAccountDeActive(int aid);

void SipActionUrlCallPro(int type, int did, vsip_message_t *request);
int GetAccountRegStatus(int aid);
int GetDNDStatus(int aid);
int GetForwardInfo(int aid, char *out, int CFType);
char *StriStr(const char *str1, const char *str2);

// Tests and tools: every global of the process as at program start (the
// core released).
void SipProResetForTest();
