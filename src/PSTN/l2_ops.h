// The operations of the line state handlers: digit collection, dialling,
// flash, hang-up, transfer, forward, pickup, DSS keys, ringing with caller ID
// and release. All run inside "FXSCallPro" with the global lock held.
#pragma once

#include <cstddef>

#include "PSTN/l2_process.h"
#include "Global/records/CallRecords.h"
#include "PSTN/l2_data.h"
#include "RTOS/oss/proc_if.h"

struct FXSLifeOutStruct {
    PHY_INFO PhyInfo;
    PHY_INFO PeerPhyInfo;
    char Number[84];
    WORD16 len;
};
// Two 4-byte PHY_INFO, 84 bytes of number and a 2-byte length make 94. A changed member or added
// padding stops the build here instead of silently altering the message.
static_assert(sizeof(FXSLifeOutStruct) == 94);

// Call control's other ids (EV_CALL_TRANSFER_NUMBER, ...) come with its records.
enum : WORD16 {
    // The enum is based on WORD16, so these ids fit the event parameter of to_call and to_lcm
    // without narrowing.
    EV_CALL_LIFELINE_DIAL = 359,
    EV_LCM_OFFHOOK_TYPE = 338,
    EV_LCM_FORWARD_FLAG = 339,
};

// Digit collection.
void OffHookLeafInitiatePro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookLeafDeInitiatePro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
// Takes the digit already typed, unlike its neighbours that get raw event bytes, so the caller
// must know that the event carries a DTMFCodeStruct.
void OffHookLeafDTMFCodePro(DTMFCodeStruct *digit, ChnCallDataST *chn, LineCallDataST *line, int MyDetect);
void DelDialNumberPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookLeafSendKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookLeafWaitDialTimeOut(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffhookSendKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffhookRedialKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);

// Dialling.
void SetHookOffAidLine(HookOffStruct *hook, ChnCallDataST *chn);
void OnHookSendDialPro(ChnCallDataST *chn, LineCallDataST *line, int selected);
void LcmDialPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 lineNo);
void CmdSendDialPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 lineNo);
void L2IdleCmdReqCallPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OnHookReDialPro(ChnCallDataST *chn, LineCallDataST *line);
int CallReturnPro(ChnCallDataST *chn, LineCallDataST *line);
int OffHookAutoDialPro(LineCallDataST *line, WORD16 Chn);
int HotlineTimerPro(WORD16 Chn);
void Move2OffHookState(ChnCallDataST *chn, LineCallDataST *line);
void Move2IdleState(LineCallDataST *line);

// Flash, hang-up, transfer, forward, pickup, intercom.
void OffHookLeafFlashPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookLeafHookOnPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
// Also reached from L2DssTransferKeyPro when the key has no value, so it must cope with data from
// a DSS key press as well.
void OffHookTransferKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OnHookBlindTranPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookSKDirectPickupPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookPickupPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void OffHookIntercomPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void ZIFSendConfEvent2Call(WORD16 Chn);
void L2SendForwardMsg2Call(LineCallDataST *line, const DTMFInfoStruct *target, WORD16 lineNo);
void L2DssForwardKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void L2SKForwardPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
void L2IdleDssForwardKeyPro();
void LcmDtmfInfoPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);

// DSS keys.
int XPhoneProKeyPro(WORD16 Chn, WORD16 key);
// Returns 0 once the event is handed to call control and -1 when the key is refused, which lets
// the caller choose another action.
int L2DssBLFKeyPro(LineCallDataST *line, WORD16 key);
// The caller supplies the event to send, where the other DSS key functions have theirs built in.
int L2IdleDSSSpeedDialKeyPro(LineCallDataST *line, WORD16 event, WORD16 key);
// Takes no line, so unlike the BLF and speed-dial keys it leaves the hotline timer alone.
int L2DssSCAKeyPro(WORD16 key);
// data must begin with a PHY_INFO whose Line field holds the key number, not a telephone line. The
// other DSS key functions that take data read it the same way.
void L2DssCallParkKeyPro(BYTE *data);
void L2DssRecordKeyPro(BYTE *data);
void L2DssURLRecordKeyPro(BYTE *data);
void L2DssURLKeyPro(BYTE *data);
void L2DssPrivateHoldKeyPro(BYTE *data);
void L2DssTransferKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line);
// Acts on the board directly and posts no event, so call control isn't told.
void L2DssGroupListeningPro();
// Call it again with the same key for each following digit; a different key would carry on from
// the index the first one left.
void L2DssDTMFKeyPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 key);
// On -1 the collected number is unchanged; on 0 it has been replaced, not extended, by the prefix.
int L2DssPrefixKeyPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 key);

// Ringing, caller ID and release.
void RingingReqPro(RingStruct *ring, ChnCallDataST *chn, LineCallDataST *line);
void FXS_CID_StartPro(LineCallDataST *line, const RingStruct *ring, WORD16 Chn);
void CID_StartFirstRing(LineCallDataST *line, WORD16 Chn);
void FXS_CID_Phase_Pro(LineCallDataST *line, WORD16 Chn);
void RingCadenceStep(LineCallDataST *line, WORD16 Chn);
void RingLeafKillTimer(LineCallDataST *line);
void L2CallReleasePro(ChnCallDataST *chn, LineCallDataST *line);
void ZIfCallForceRelLeaf(ChnCallDataST *chn, LineCallDataST *line);

// Screen notices.
void SendOffHookType2LCM(int type);

// The state handlers, one per line state.
void ZIfCallStateIdleLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
// The handlers share one signature, so data has no type of its own: its layout follows from event
// and must be settled before it is read.
void ZIfCallStateOnHookDialLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStateOffHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStateSpeakerOffHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStateRingLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStateOnHookLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStateIVRCfgLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);
void ZIfCallStatePhoneTestLeaf(BYTE *data, ChnCallDataST *chn, LineCallDataST *line, WORD16 event);

// Phone-test callbacks: each posts its event to "FXSCallPro".
void PhoneEnterTestCB();
// Posting leaves the line state to "FXSCallPro", which works with the global lock held, so a
// callback need not touch it.
void PhoneExitTestCB();
void PhoneNetTestStartCB();
void PhoneNetTestEndCB();
void PhoneCodecTestStartCB();
void PhoneCodecTestEndCB();

// Helpers shared by the operation files.
namespace l2
{
inline constexpr int kSyslogErr = 3;
inline constexpr int kSyslogInfo = 6;
inline constexpr int kCCIdle = 96;
// Compare these states for equality. The values have gaps, such as 98 and 101 to 134, and a range
// test would take in numbers that have no name here.
inline constexpr int kCCCollect = 97;
inline constexpr int kCCRinging = 99;
inline constexpr int kCCTalk = 100;
inline constexpr int kCCHold = 135;
// L2DssPrefixKeyPro accepts 40 digits and refuses 41, then stores them with no further bound test.
// Raising this limit therefore needs room in DTMFInfoStruct's Number first.
inline constexpr std::size_t kMaxDigits = 40;

// The DSS key functions pass the address of a local variable, so the bytes must be taken before
// this returns. len is the size of the object behind data.
void to_call(WORD16 event, const void *data, WORD16 len);
void to_call12(WORD16 event, PHY_INFO p);
void to_lcm(WORD16 event, const void *data, WORD16 len);
void off_hook(PHY_INFO p, int32_t aid, WORD16 type);
void tone(WORD16 Chn, WORD16 n);
void stop_tone(WORD16 Chn, WORD16 n);
void dial_number(const DTMFInfoStruct &number); // 295, 48 bytes
// Must set len back to 0, since L2DssPrefixKeyPro appends at Number[len] straight after the call.
void clear_number(DTMFInfoStruct &n);
void clear_numbers(LineCallDataST &line);
void copy_text(char *out, std::size_t out_len, const char *in, std::size_t max);
// Timers: a running one is stopped first; ids are 0xFFFF when not running.
void start_timer(WORD16 &tid, WORD32 counts, BYTE no, WORD32 user);
// Takes the id by reference so that it can be marked as not running. The DSS key functions call it
// without testing whether the timer runs, so an id of 0xFFFF has to be accepted.
void stop_timer(WORD16 &tid);
bool handset_up();
int cc_state();
bool is_key_phone();
bool is_door_phone();
bool well_dial(WORD16 Chn);
} // namespace l2
