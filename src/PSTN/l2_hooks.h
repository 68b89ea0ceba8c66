// What the line unit asks of call control, the screen, provisioning, the
// media server and the line state handlers. Each owner fills its entries at
// start; an empty entry gives this build's stand-in (or a neutral answer).
#pragma once

#include "PSTN/l2_data.h"
#include "RTOS/oss/vos/hook_slots.h"

struct DssKeyAttrStruct;

// clang-format off
#define L2_HOOKS_SLOTS(X) \
    /* screen */ \
    X(test_mode, int()) /* stand-in 0 */ \
    X(KeyPadLockState, int()) /* stand-in 0 */ \
    X(SendDial2Lcm, void(const char *digits, int count, WORD16 line, int aid)) \
    X(SendOnHookDial2Lcm, void(WORD16 digit)) \
    /* call control */ \
    X(ProgramKeyTranslatePro, int(BYTE *data, WORD16 event, WORD16 *NewEvent, WORD16 state)) /* stand-in: go on */ \
    X(DssKeyTranslatePro, void(int type, WORD16 key)) \
    X(GetCallCtlState, int(WORD16 Chn)) /* stand-in 0 */ \
    X(GetFirstAvaliableAid, int()) /* stand-in -1 */ \
    X(GetIdleLineKey4Aid, WORD16(int aid)) /* stand-in 0xFFFF */ \
    X(BusyToneLockFlag, int()) /* stand-in 0 */ \
    X(PhoneEnterMenuCfg, int()) /* stand-in 0 */ \
    X(DigitMapLibInit, void(int count)) \
    X(DigitmapProStop, void(int Chn)) \
    /* provisioning */ \
    X(RemotePhoneBookURLPro, int(const char *url, char *buffer)) /* the length fetched, or -1 */ \
    X(AutoProvisionRightNow, void()) \
    /* media server verbs */ \
    X(MSDspReqPlayDTMF2PCM, void(WORD16 Chn, WORD16 code, WORD16 counts)) \
    X(MSDspReqDTMFDetect, void(WORD16 Chn)) \
    X(MSDspReqDTMFUnDetect, void(WORD16 Chn)) \
    X(MSDspChnDeActive, void(WORD16 Chn)) \
    X(MSDspReqStopTone, void(WORD16 Chn, WORD16 tone)) \
    X(MSDspReqPlayTone, void(WORD16 Chn, WORD16 tone)) \
    X(MSDspChnActive, void(WORD16 Chn)) \
    X(MSDspReqPlayDTAS, void(WORD16 Chn)) \
    X(MSReqStopRingTone, void(WORD32 tid)) \
    /* call control's services to the line state handlers */ \
    X(DigitmapProReq, int(WORD16 aid, BYTE digit, char *number)) /* stand-in 0 (go on) */ \
    X(ServicePrePro, WORD16(const char *number, int aid)) /* stand-in 0 */ \
    X(GetDssKeyAttr, DssKeyAttrStruct *(unsigned key)) /* stand-in none */ \
    X(L2GetIdleLine, WORD16(int aid)) /* stand-in 0 */ \
    X(PhoneIsTransfering, int()) /* stand-in 0 */ \
    X(SetDoorPhoneCallerCallee, void(int who)) \
    /* the SIP user agent's shared-line and BLF-list state */ \
    X(MultiKeyState, int(int key)) /* stand-in 0 */ \
    X(GetBLFListKeyValue, const char *(int key)) /* stand-in none */
HOOK_TABLE(L2Hooks, L2_HOOKS_SLOTS);
// clang-format on
extern L2Hooks gL2Hooks;

// The calls, each through its hook or the stand-in.
int L2TestMode();
int L2KeyPadLockState();
void L2DssKeyTranslate(int type, WORD16 key);
int L2BusyToneLock();
int L2PhoneEnterMenuCfg();
int L2GetCallCtlState(WORD16 Chn);
int L2GetFirstAvaliableAid();
WORD16 L2GetIdleLineKey4Aid(int aid);
int L2RemotePhoneBook(const char *url, char *buffer);
void L2AutoProvisionRightNow();
void L2PlayDtmfTone(WORD16 Chn, WORD16 code, WORD16 counts);
void L2DtmfDetect(WORD16 Chn, bool on);
void L2DspChnDeActive(WORD16 Chn);
void L2StopTone(WORD16 Chn, WORD16 tone);
void L2DigitMapInit(int count);
void L2DigitmapStop(int Chn);
void L2SendDial2Lcm(const char *digits, int count, WORD16 line, int aid);
void L2SendOnHookDial2Lcm(WORD16 digit);
int L2ProgramKeyTranslate(BYTE *data, WORD16 event, WORD16 *NewEvent, WORD16 state);
void L2PlayTone(WORD16 Chn, WORD16 tone);
void L2DspChnActive(WORD16 Chn);
void L2PlayDTAS(WORD16 Chn);
void L2StopRingTone(WORD32 tid);
int L2DigitmapReq(WORD16 aid, BYTE digit, char *number);
WORD16 L2ServicePrePro(const char *number, int aid);
DssKeyAttrStruct *L2GetDssKeyAttr(unsigned key);
WORD16 L2IdleLine(int aid);
int L2PhoneIsTransfering();
void L2SetDoorPhoneCallerCallee(int who);
int L2MultiKeyState(int key);
const char *L2GetBLFListKeyValue(int key);
