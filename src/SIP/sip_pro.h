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

// Where the SIP process hands its work. Each entry is filled by the part
// that owns it; a null entry is skipped (a message for it is only logged,
// a call that returns a result gives -1).
struct SipProHooks {
    // Messages waiting in "SIPPro"'s own queue (the kernel's count).
    WORD32 (*QueuedMessages)();
    // Call-control requests.
    void (*CallSetup)(CS_P_SETUP_Struct *setup);                     // 512
    void (*CallAnswer)(CS_P_ANSWER_Struct *answer);                  // 516
    void (*CallRelease)(CS_P_RELEASE_Struct *rel, WORD16 event);     // 518, 520
    void (*CallHold)(CS_P_HOLD_Struct *hold);                        // 527
    void (*CallReSetup)(CS_P_SETUP_Struct *setup);                   // 532
    void (*CallTransfer)(CS_P_REFER_Struct *refer, WORD16 event);    // 534, 536
    void (*CallReject)(P_CS_SETUP_Struct *setup, WORD16 event);      // 538, 547, 548
    void (*CallFaxReInvite)(CS_P_SETUP_Struct *setup, WORD16 event); // 539, 541
    void (*CallForward)(CS_P_MOVE_Struct *move);                     // 543
    void (*CallDtmfInfo)(CS_P_DTMF_INFO_Struct *info);               // 545
    void (*CallNotify)(CS_P_NOTIFY_Struct *notify);                  // 546
    void (*CallRecordInfo)(CS_P_RECORD_INFO_Struct *info);           // 549
    int (*SipSendIM)(LCMSendIMStruct *im);                           // 550
    void (*LineSeizeSubscribe)(CS_P_SUBSCRIBE_Struct *sub);          // 551
    void (*CallSetupAck)(CS_P_SETUPACK_Struct *ack);                 // 769
    void (*CallReInviteAnswer)(CS_P_ANSWER_Struct *answer);          // 792
    void (*FeatureCodeCall)(CS_P_SETUP_Struct *setup);               // 4113
    void (*FeatureCodeTimer)(WORD32 extra);                          // timer 7

    // Registration policy.
    int (*RegStart)(int aid, int flag);
    void (*RegSupervise)(int aid); // per account on every supervision tick
    int (*vua_register_remove)(int rid);
    int (*vua_register_send_register)(int rid, vsip_message_t *reg);

    // The core's stack side and its periodic work.
    void (*vua_process_newrequest)(vsip_event_t *evt, int sock, uint32_t peer, uint16_t port);
    void (*vua_process_response_out_of_transaction)(vsip_event_t *evt);
    void (*vua_release_terminated_calls)();
    void (*vua_release_terminated_registrations)();
    void (*vua_release_unused_transactions)();
    void (*vua_automatic_refresh)();
    void (*vua_automatic_action)();
    void (*vua_retransmit_lost200ok)();
    void (*GetTUReportEvent)();
    jauthinfo_t *(*FindPstnCaller)(const char *username);
    vsip_message_t *(*SipAnswerUpdateWithSdp)(int aid, int tid, vua_dialog_t *jd, vsip_message_t *update,
                                              vsip_message_t *answer);

    // Transports and the datagram scrambler.
    int (*sip_tcp_lib_init)();
    int (*SipsOpen)();
    int (*GetSipTcpConnectState)(int aid);
    int (*GetTLSConnectState)(int aid);
    int (*SipTcpSendMsg)(int aid, const char *text, int len); // <0 refused
    int (*SipsSendMsg)(int aid, const char *text, int len);
    int (*_vua_pub_update)(vsip_transaction_t *tr, vsip_message_t *answer);
    void (*EncryptSipPro)(int aid, char *data, int len);
};
// clang-format off
#define SIP_PRO_HOOKS_SLOTS(X) X(QueuedMessages) X(CallSetup) X(CallAnswer) X(CallRelease) X(CallHold) X(CallReSetup) \
    X(CallTransfer) X(CallReject) X(CallFaxReInvite) X(CallForward) X(CallDtmfInfo) X(CallNotify) \
    X(CallRecordInfo) X(SipSendIM) X(LineSeizeSubscribe) X(CallSetupAck) X(CallReInviteAnswer) X(FeatureCodeCall) \
    X(FeatureCodeTimer) X(RegStart) X(RegSupervise) X(vua_register_remove) X(vua_register_send_register) \
    X(vua_process_newrequest) X(vua_process_response_out_of_transaction) X(vua_release_terminated_calls) \
    X(vua_release_terminated_registrations) X(vua_release_unused_transactions) X(vua_automatic_refresh) \
    X(vua_automatic_action) X(vua_retransmit_lost200ok) X(GetTUReportEvent) X(FindPstnCaller) \
    X(SipAnswerUpdateWithSdp) X(sip_tcp_lib_init) X(SipsOpen) X(GetSipTcpConnectState) X(GetTLSConnectState) \
    X(SipTcpSendMsg) X(SipsSendMsg) X(_vua_pub_update) X(EncryptSipPro)
HOOK_TABLE_CHECK(SipProHooks, SIP_PRO_HOOKS_SLOTS);
// clang-format on
extern SipProHooks gSipProHooks;
// The entries the core fills itself (its incoming side and clean-up).
SipProHooks SipProHooksDefault();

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

// Tests: sees every message the process takes, before it is handled.
extern void (*SipProEventTap)(WORD16 event, const BYTE *data, WORD16 len);

// Tests and tools: every global of the process as at program start (the
// core released).
void SipProResetForTest();
