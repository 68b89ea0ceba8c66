// The state handlers the dispatcher calls, and the routines of the call
// states and services that other call-control files share.
#pragma once

#include <cstdint>

#include "Call/CallCtlData.h"
#include "Cfg/CfgRecord.h"

using CallStateLeaf = void (*)(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);

// State handlers (the built ones are declared here too, for the dispatcher).
void CallStateIdleLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateInitiateLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateOffHookLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateRingLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateTalkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateOnHookLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateWaitOnHookLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSRegLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateHoldLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSWaitLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSInitateLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSTalkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSEndLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSCWLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateNSBTRLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateConferenceLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void IVRCfgProFSM(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
void CallStateConfHoldLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// Entered with the lifeline in use for an outgoing call; it is left through event 318, not through
// on-hook.
void CallStateLifeOutLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// Reacts to event 319 only.
void CallStateLifeInLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// The calling side of an internal call until the other phone answers. PeerPhyInfo must already
// name the called port.
void CallStateSelfCallOutLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// The called side while it rings. Answer, ring timeout and the caller's hang-up all use
// PeerPhyInfo to find the calling channel.
void CallStateSelfCallRingLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// Shared by both sides once they are connected, so each needs the other in its PeerPhyInfo.
void CallStateSelfCallTalkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);
// States 145 to 151: a trunk or direct FXO call whose PSTN side is not here.
void CallStateTrunkLeaf(BYTE *msg, CallCtlDataStruct *rec, uint16_t event);

// Gateway port hunting and remapping: the channel that takes the message, or 0xFFFF.
extern uint16_t GroupLastSelChn[8];
// Slots are numbered by account, not by channel, so an index must be below 8.
extern uint16_t FxoGroupLastSelChn[8];
// Refuses the call towards SIP in every case; msg has to be a complete setup message, as it is
// sent back whole.
void XFxoNewCallInPro(BYTE *msg, uint16_t Chn);
// The result is an int holding 0xFFFF when nothing matches, so compare with 0xFFFF and not with
// -1.
int CSUpdateTrkChn(BYTE *msg, uint16_t Chn, int aid, int autoSelect);
// A returned port may be busy in round robin mode. The caller has to check the state before
// treating the call as a first call.
int XFxsNewCallInPrePro(BYTE *msg);
// Chn is not used; the search goes by account and call id.
int CSUpdateFxsChn(BYTE *msg, uint16_t Chn, int aid);
// Starts at channel 0 each time, so low ports take most calls. It changes no shared state, unlike
// the round robin.
uint16_t CSGetIdleFxsChn_Linear(int aid);
// Records its choice as a side effect, so calling it twice for one call moves the rotation on.
uint16_t CSGetIdleFxsChn_RoundRobin(int aid, uint16_t SrcChn);
// With Type 0, aid is an account; with other values it is a channel whose profile is wanted. On
// the two adapters Type has no effect.
uint16_t CSGetIdleFxoChn(int aid, int Type);
// Gives only ports that are idle and whose line voltage is above 15.
uint16_t CSGetIdleFxoChn_Linear(int aid);
// Accepts accounts 0 to 7; others give 0xFFFF. SrcChn does not affect the result.
uint16_t CSGetIdleFxoChn_RoundRobin(int aid, uint16_t SrcChn);

// Trunk, lifeline and internal calls.
void TrkRingLeafStartCallPro(CallCtlDataStruct *rec);
// 98 and 99 report a PIN match, 100 stands for *** and 97 for **1. A null number returns 0.
int FxoServicePrePro(const char *number, uint16_t Chn); // 0, 97, 98, 99 or 100
// Returns 99 on a match and 0 otherwise. The number may go on after the PIN, so a caller who needs
// the rest must skip the PIN itself.
int FxoJudgeVoip2PSTNPin(const char *number, uint16_t Chn);
// Returns 98 on a match and 0 otherwise, under the same prefix rule.
int FxoJudgePSTN2VoipPin(const char *number, uint16_t Chn);
void PlayCfgTone2Net(CallCtlDataStruct *rec, uint32_t TermId, uint16_t ToneId);
// Posts event 352 to the call process and returns; the channel's state is not changed here.
void LifeRingReq(uint16_t Chn);
// Posts event 319, which ends the state handled by CallStateLifeInLeaf.
void LifeInFinishReq(uint16_t Chn);
// Posts event 318, which ends the state handled by CallStateLifeOutLeaf. The two finish events are
// not interchangeable.
void LifeOutFinishReq(uint16_t Chn);
// Returns no result: a caller can tell success only by the changed peer fields. It does nothing
// unless call features are enabled for the account.
void ForTest_DirectIPCall(const DTMFInfoStruct *digits, CS_P_SETUP_Struct *setup, int aid);

// Multi-line phone (CallMultiLine*.cpp).
void XPhoneOffHookPrePro(BYTE *msg, CallCtlDataStruct *rec);
void XPhoneLineSwitchPro(CallCtlDataStruct *rec, uint16_t event, uint16_t CurLine, uint16_t key);
void XPhoneConfPro(CallCtlDataStruct *rec, int step);
void XPhoneOnHookPro(BYTE *msg, CallCtlDataStruct *rec);
int CmdReqCallLineSwitchPro(CallCtlDataStruct *rec, int aid, uint16_t CurLine);
void XPhoneURLKeyPro(BYTE *msg, int kind);
void XPhoneNewCallInPro(BYTE *msg, CallCtlDataStruct *rec);
void XPhoneRingCancelPro(BYTE *msg, CallCtlDataStruct *rec);
void XPhoneRingTimeOutPro(BYTE *msg, CallCtlDataStruct *rec);
void XPhoneRelPro(CallCtlDataStruct *rec, uint16_t Line);
uint16_t CSGetIdleLine(CallCtlDataStruct *rec, int aid);

// DSS keys (built).
DssKeyAttrStruct *GetDssKeyAttr(unsigned KeyNo);
int IsBLFKey(unsigned KeyNo);
int IsSCAKey(unsigned KeyNo);
int IsAutoAcctLineKey(unsigned KeyNo);
int GetDssKeyType(unsigned KeyNo);
int IsShareAccount(int aid);
int GetFirstAvaliableAid();
int DssKey2Aid(unsigned KeyNo);
int GetDssKeyAid_Init(unsigned KeyNo);
int GetDssKeyAid(unsigned KeyNo);
int CallGetValideAid(unsigned KeyNo);
int CallGetNextValideAid(unsigned KeyNo);
int DssKeyTranslatePro(int type, unsigned index); // 0 sent, -1 nothing
int GetProgKeyIndex(uint16_t event);
// 0: consumed; -1: the line process goes on with *NewEvent.
int ProgramKeyTranslatePro(BYTE *msg, uint16_t event, uint16_t *NewEvent, int l2State);
void CfgUpdateDssKeyAttr();
// Multi-line phone.
int GetIdleLineKey4Aid(int aid);

// Dialling services and star codes (built; services other subsystems use).
uint16_t ServicePrePro(const char *number, int aid);
int SendFeatureCode2SS(int aid, const char *code, const ST_FEATURE *feature);
int GetDirectIPCallPeerInfo(const char *digit, char *ip, uint16_t *port, int aid);
int PhoneDirectIPCallPeerInfo(const char *digit, char *ip, uint16_t *port);
void SetNotifyMsgFeatureInfo2Cfg(const ST_FEATURE *feature, int aid);
void ReportDCNEvent2Call(uint16_t Chn);

// Multi-line phones, second calls, gateway trunks, voice menu.
void XPhoneConfAccessPro(CallCtlDataStruct *rec);
void XPhoneIdleMultiKeyPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneIdleSpeedDialKeyPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneIdleBLFKeyPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneInitiateMultiKeyPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneInitiateBLFKeyPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneAutoAnswerPro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line);
void NotifyAutoAnswerPro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t Chn, uint16_t Line);
void XPhonePlayRingTone(CallCtlDataStruct *rec, const P_CS_SETUP_Struct *req, uint16_t Line);
int XPhoneNextState(CallCtlDataStruct *rec, uint16_t Line); // 0: nothing left on the channel
void XPhoneDssKeyAttendTranPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneDssKeyBlindTranPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneDssKeyNewCallPro(CallCtlDataStruct *rec, uint16_t key);
void XPhoneHoldNewCallPro(BYTE *msg, CallCtlDataStruct *rec);
void TalkLeafTranConfPro(CallCtlDataStruct *rec, uint16_t event);
void HoldLeafTranPro(CallCtlDataStruct *rec);
void CallWaitToneTimerPro(CallCtlDataStruct *rec);
// May return after refusing the call, with CallState unchanged; the channel has taken the call
// only if the state has moved to a trunk state.
void IdleLeafTrkOutPro(const P_CS_SETUP_Struct *req, CallCtlDataStruct *rec, uint16_t Chn, int aid);
// Needs a peer FXO channel with a free line; otherwise the FXS line is sent back to idle.
void FxsDirct2FxoPro(CallCtlDataStruct *rec);
// port is a channel number counted from 0 and must be an idle FXS port other than the caller's
// own.
void CallCtlSelfCallOutPro(CallCtlDataStruct *rec, uint16_t port);
void ReqEnterIVRCfg(CallCtlDataStruct *rec);
