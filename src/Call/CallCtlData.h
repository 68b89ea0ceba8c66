// Call control: the channel table, its globals and the routines every state
// handler uses (process and dispatcher, senders, screen events, timers,
// queries, account choice, do-not-disturb).
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Global/records/CallRecords.h"
#include "RTOS/oss/proc_if.h"

// A field that other threads read without the global lock; call control
// writes it under the lock. Relaxed: the readers want a value, not an order.
template <class T> struct Relaxed {
    T v;
    Relaxed &operator=(T x)
    {
        std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return std::atomic_ref<T>(const_cast<T &>(v)).load(std::memory_order_relaxed); }
};

// Call states.
enum : uint16_t {
    CS_STATE_IDLE = 96,
    CALLS_STATE_INITIATE = 97,
    CS_STATE_OFFHOOK = 98,
    CS_STATE_RING = 99,
    CALLS_STATE_TALK = 100,
    CS_STATE_ONHOOK = 101,
    CALL_STATE_WAIT_ONHOOK = 102,
    CALLS_STATE_NS_WAIT = 128,
    CALLS_STATE_NS_INITIATE = 129,
    CS_STATE_NS_TALK = 130,
    CS_STATE_NS_END = 131,
    CALL_STATE_NS_CW = 132,
    CS_STATE_NS_BTR = 133,
    CS_STATE_NS_REG = 134,
    CALLS_STATE_HOLD = 135,
    CS_STATE_CONF = 136,
    CALL_STATE_IVR_MENU = 139,
    CALL_STATE_LINE_PARKED = 140,
    CALLS_STATE_CONF_HOLD = 141,
    CALL_STATE_TRK_PSTN_PIN = 145,
    CALL_STATE_TRK_DIAL = 146,
    CALL_STATE_TRK_VOIP_PIN = 147,
    CALL_STATE_TRK_TALK = 148,
    CALL_STATE_TRK_CW_RING = 149,
    CALL_STATE_TRK_CW_TALK = 150,
    CALL_STATE_DIRECT_FXO = 151,
    CALLS_STATE_D_OUT = 160,
    CALL_STATE_D_IN = 161,
    CS_STATE_SELF_CALL_OUT = 162,
    CS_STATE_SELF_CALL_RING = 163,
    CS_STATE_SELF_CALL_TALK = 164,
};

inline constexpr uint16_t CALL_NO_TIMER = 0xFFFF;
inline constexpr int CALL_MAX_CHN = 4;
inline constexpr int CALL_MAX_LINE = 16;

struct ConfLineStruct {
    uint16_t Line[8];
};

struct CallCtlDataStruct {
    PHY_INFO PhyInfo;
    PHY_INFO PeerPhyInfo;
    CS_P_SETUP_Struct CallSetup[CALL_MAX_LINE];
    ConfLineStruct ConfLine;
    uint16_t LineCSState[CALL_MAX_LINE];
    uint16_t SaveState[CALL_MAX_LINE];
    Relaxed<uint32_t> TermId[CALL_MAX_LINE];
    uint16_t RingId[CALL_MAX_LINE];
    uint16_t MuteFlag[CALL_MAX_LINE];
    uint16_t ReferFlag[CALL_MAX_LINE];
    uint16_t HeldFlag[CALL_MAX_LINE];
    uint16_t HoldFlag[CALL_MAX_LINE];
    uint16_t RelOnHookFlag[CALL_MAX_LINE];
    uint16_t RecordFlag[CALL_MAX_LINE];
    uint16_t LastLineIndex;
    Relaxed<uint16_t> CurLineIndex;
    uint16_t LcmLineIndex;
    uint16_t CurSelectAid;
    Relaxed<uint16_t> CallState;
    uint16_t LastState;
    uint16_t NSAttr;
    uint16_t tid_WaitDial;
    uint16_t tid_CWTone;
    uint16_t CWToneFlag;
    uint16_t tid_CWRing[CALL_MAX_LINE];
    Relaxed<uint16_t> PhoneTransfer;
    uint16_t TrkRingCounts;
    uint16_t tid_TrkRingRel;
    uint16_t tid_TrkDelay;
    uint16_t tid_TrkRingThruDelay;
    uint16_t tid_TrkSendDtmf;
    uint16_t tid_TrkVoiceDelay;
    uint16_t tid_StutterTone;
    uint16_t tid_BusyTone;
    uint16_t tid_PhoneWaitTone;
    uint16_t SendDtmfPos;
    uint16_t ConfGroup;
    uint16_t PhoneConference;
    uint16_t FXS2FXODirectFlag;
    uint16_t PinTryCounts;
    uint16_t POLI_Counts;
    uint16_t TrkHasRevFsk;
    uint16_t TrkHasSendInvite;
    uint16_t tid_session[CALL_MAX_LINE];
    uint16_t tid_refresh[CALL_MAX_LINE];
    uint16_t Line2Aid[CALL_MAX_LINE];
    uint16_t Forward2PSTNType;
    uint16_t RegStatus;
    uint16_t R_Caller_Callee;
    uint16_t C_Caller_Callee;
    uint16_t OffHookType;
    uint16_t FaxStatus;
    uint16_t DetectedFaxTone;
    uint16_t CallWaitFrom;
    uint16_t BlockCallerIdAll;
    uint16_t CallerIdPerCall;
    uint16_t IsLcmSwitch;
    uint16_t tid_ReSUB;
    // A call record kept aside while a REFER or a replacing INVITE is handled
    // (never one of the lines, which may all be in use).
    CS_P_SETUP_Struct SavedCall;
};

// ---- Globals --------------------------------------------------------------------

extern CallCtlDataStruct CallCtlData[CALL_MAX_CHN];
extern PID CallPID;
extern PID LcmPid;
extern int BusyToneLockFlag;
extern int PhoneEnterMenuCfg;
extern int SelectAidOffset;
extern int DoorPhoneCallerCallee;
extern int DNDFlag;

// ---- Device kinds ------------------------------------------------------------------

bool CallIsMultiLinePhone();
bool CallIsSingleAccountPhone();
bool CallIsFxsGatewayChn(uint16_t chn);
bool CallIsFxoGatewayChn(uint16_t chn);
bool CallIsLifeLineFxsChn(uint16_t chn);

// ---- Process and dispatcher --------------------------------------------------------

void CallCtlPro(BYTE *pMsg, BYTE *pAck, BYTE *pData);
void CallCtlProFSM(BYTE *msg, uint16_t event);
void ActionUrlCallStatePro(CallCtlDataStruct *rec);
int CallCtlPreProEvent(BYTE *msg, uint16_t event, PHY_INFO *phy);
void CallDataInit(PHY_INFO *phy);
void CallTermInit(uint16_t Chn);
void CallChnTermUpdate(uint16_t Chn);
void UpdateCallTerm();
void CallForceRelLeaf(CallCtlDataStruct *rec);
// The store's rebuild step: the digit maps again, under the global lock.
void DigitMapRebuild();

// Every message call control sends goes through here.
WORD32 CallSendMsg(uint16_t event, const void *data, uint16_t len, PID to);
// The same from any thread (TPMsg).
WORD32 CallPostMsg(uint16_t event, const void *data, uint16_t len, PID to);
// A test's view of every send, in order (null in the program).
// clang-format off
#define CALL_CTL_HOOKS_SLOTS(X) \
    X(SendTap, void(uint16_t event, const void *data, uint16_t len, PID to))
HOOK_TABLE(CallCtlHooks, CALL_CTL_HOOKS_SLOTS);
// clang-format on
extern CallCtlHooks gCallCtlHooks;

// ---- Senders (SIP process, line process, media) ------------------------------------

void CallCtlSendAnswer2Sip(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Line);
void CallCtlSendSetupAck2Sip(CallCtlDataStruct *rec, const P_CS_SETUP_Struct *req, uint16_t Chn,
                             uint16_t Line, uint16_t Status);
void CallCtlSendReSetup2Sip(CallCtlDataStruct *rec, uint16_t Line);
void CallCtlSendHold2Sip(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Line, uint16_t HoldType);
void CallCtlSendRel2Sip(CallCtlDataStruct *rec, uint16_t Line);
void CallCtlSendRelAck2Sip(CallCtlDataStruct *rec, uint16_t Line);
void CallCtlSendCancel2Sip(CallCtlDataStruct *rec, uint16_t Line);
void CallCtlSendMove2Sip(CallCtlDataStruct *rec, const SIP_INFO *sip, uint16_t CFType, uint16_t Line);
void SendBindTran2Sever(CallCtlDataStruct *rec, const CS_P_SETUP_Struct *target);
void SendFlashEvent2Sip(CallCtlDataStruct *rec);
void CallCtlSendDTMF2NetPro(const DTMFCodeStruct *dtmf, CallCtlDataStruct *rec);
void PhoneSendingDTMF2NetPro(const DTMFCodeStruct *dtmf, CallCtlDataStruct *rec, int Flag);
void SendRingingEvent(CallCtlDataStruct *rec, uint32_t TermId, uint16_t Chn, uint16_t Line);
void SendRedialInfo2L2(const char *number, int aid, uint16_t Chn, uint16_t Line);
void CallSendPhy2L2(uint16_t event, uint16_t Chn, uint16_t Line);
int PlayRingToneReq(uint16_t Line, uint16_t RingId);
void Number2RingToneId(uint16_t RingId, const char *Number, uint16_t *ToneCmd);
void StopRingToneReq(uint16_t Line);
void XPhoneStopRingTone(CallCtlDataStruct *rec, uint16_t Line);
void SPhoneStopRingTone(CallCtlDataStruct *rec);
void Call200AckMediaPro(const CS_P_ANSWER_Struct *msg, CallCtlDataStruct *rec, uint16_t Line);
// The account whose local media a request offers.
int CallMediaAid(const CallCtlDataStruct *rec);
// Local media of a termination (zero when the media server has none).
MEDIA_INFO CallLocalMedia(uint32_t tid, int aid);

extern const uint8_t ZVDigit2DTMFCode[16];

// ---- Screen events ---------------------------------------------------------------

void CallSendEvent2Lcm(CallCtlDataStruct *rec, uint16_t Line, uint16_t event);
void SendForwardInfo2LCM(int aid, int cftype, uint16_t Line);
void SendDial2Lcm(const uint8_t *digits, int len, uint16_t Line, int aid);
void SendCalledIdentifyInfo2LCM(int aid, const char *PeerName, const char *PeerNumber, uint16_t Line);
void SendDNDInfo2LCM(int aid, int Flag, uint16_t Line);
void SendNoMissCall2LCM(int aid, uint16_t Line);
void ReqLCMShowInfo(int index);
void UpdatePhoneBookXmlCallBack();
void UpdateScreenSaver();
void UpdateSoftkeyLayout();
void UpdateFontSize();
void ScreenSaverChange(const char *name);
void ContactsPhotoChange(const char *name);
void SendOnHookDial2Lcm(const char *number);
void RecordInfoReport2LCM(int aid);

// ---- Action URL --------------------------------------------------------------------

int ActionURLReq(int type, char *active_url, char *local_uri, char *remote_uri, char *local_name,
                 char *remote_name, int did);
int ParseActionURL(int type, char *out, const char *active_url, const char *local_uri, const char *remote_uri,
                   const char *local_name, const char *remote_name, int did);
void HttpGetActionUrl(const char *url);
void ActionUrlListPro();
void ActionUrlStart();
void ActionUrlTask();
extern int ActionUrlStartFlag;
extern int url_call_id;
// Waiting URLs (for tests and the sending task).
int ActionUrlListCount();
// Empties the queue and stops accepting (tests).
void ActionUrlReset();

// ---- Timers, queries, account choice ---------------------------------------------

int GetCallCtlState(uint16_t Chn);
int CallCtlInRingState(uint16_t Chn);
int AllChnIsIdle();
int NeedDetectLifeLine(uint16_t Chn);
int PhoneIsTransfering();
uint32_t GetTermIdFromCall(uint16_t Chn);
uint16_t L2GetIdleLine(int aid);
int OffHookGetSetLineAid(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line);
int GetCurSelectAid(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line);
int GetBlockCallerIdFlag(CallCtlDataStruct *rec);
int FxoPstnCallDialPlanPro(uint16_t Chn, const char *in, char *out, int len);
void SetRingingTimer(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line, int aid);
void SetNSRingingTimer(CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line);
void SetSessionTimer(CallCtlDataStruct *rec, uint16_t Line);
// Counts of the session timers for a line's options: {expiry, refresh}.
void CallSessionCounts(const SESSION_INFO &s, uint32_t *expire, uint32_t *refresh);
// Count of the ringing time-out of an account.
uint32_t CallRingingCounts(int aid);
// Arms a call timer; a failed set is logged and leaves 0xFFFF.
uint16_t CallSetTimer(uint32_t counts, uint8_t timerNo, PHY_INFO user);
// Stops the timer an id names (none: CALL_NO_TIMER, or 0 in a record never
// set) and marks the id none.
void CallKillTimer(uint16_t &id);
void KillWaitDialTimer(CallCtlDataStruct *rec);
void KillReSUBTimer(CallCtlDataStruct *rec);
void KillStutterToneTimer(CallCtlDataStruct *rec);
void KillCallWaitToneTimer(CallCtlDataStruct *rec);
void KillTrkRingRelTimer(CallCtlDataStruct *rec);
void KillTrkRingThruDelayTimer(CallCtlDataStruct *rec);
void KillTrkDelayTimer(CallCtlDataStruct *rec);
void KillTrkSendDtmfTimer(CallCtlDataStruct *rec);
void KillTrkVoiceDelayTimer(CallCtlDataStruct *rec);
void KillCallBusyToneTimer(CallCtlDataStruct *rec);
void KillCallWaitingToneTimer(CallCtlDataStruct *rec);
void KillCallRingingTimer(CallCtlDataStruct *rec, uint16_t Line);
void KillSessionTimer(CallCtlDataStruct *rec, uint16_t Line);

// ---- Steps the state handlers share ---------------------------------------------

// CallState, the line's SaveState and LineCSState.
void CallSetState(CallCtlDataStruct *rec, uint16_t line, uint16_t state);
// Stops voice send and receive, disconnects the line's termination, resets its media.
void CallReleaseTerm(CallCtlDataStruct *rec, uint16_t line);
// The call is over; the line process plays the busy or disconnect handling.
void CallLineIdle(CallCtlDataStruct *rec, uint16_t line);
// A single-account phone with off-speaker-disconnect releases at once; others wait on-hook.
void CallSingleReleaseOrIdle(CallCtlDataStruct *rec, uint16_t line);
// The first line whose SIP call is cid, or -1 (never for cid -1).
int CallLineOfCid(const CallCtlDataStruct *rec, int32_t cid);
int CallLineOfDid(const CallCtlDataStruct *rec, int32_t did);
void CallSendInitiate(CallCtlDataStruct *rec, uint16_t line, uint16_t flag);
// The common start of an outgoing call on the current line.
void CallStartSetup(CallCtlDataStruct *rec, CS_P_SETUP_Struct *cs, int aid, bool newKey);
// "CallCtl: Chn %d Line %d rev unprocess event 0x%x in <what>".
void CallUnprocessed(const CallCtlDataStruct *rec, uint16_t event, const char *what);
void CallUnprocessedEd(const CallCtlDataStruct *rec, uint16_t event, const char *what);
// Bounded copy of a text into a fixed field (at most max characters).
void CallCopyText(char *dst, std::size_t cap, const char *src,
                  std::size_t max = static_cast<std::size_t>(-1));
// Arms the dialling timer (timer 5) for the current line.
void CallArmWaitDial(CallCtlDataStruct *rec, uint32_t counts);
void CallPlayDialTonePro(CallCtlDataStruct *rec, int aid, uint16_t Chn, uint16_t Line);

// ---- Dialling services in this part ------------------------------------------------

void ReqDND(int phase);
void CancelDND(int phase);
void DNDIniPro();
int GetServerType(int aid);
int GetShareLineFlag(int aid);
int GetCurrentLineId();
void SPhone_FXS_RelPro(CallCtlDataStruct *rec, uint16_t CurLine);
int IsLineKey(unsigned KeyNo);
