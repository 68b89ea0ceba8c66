// What the line unit asks of call control, the screen, provisioning, the
// media server and the line state handlers. Each owner fills its entries at
// start; an empty entry gives this build's stand-in (or a neutral answer).
#pragma once

#include "PSTN/types/l2_types.h"
#include "RTOS/oss/vos/hook_slots.h"

struct DssKeyAttrStruct;

struct L2Hooks {
    // screen
    int (*test_mode)();       // stand-in 0
    int (*KeyPadLockState)(); // stand-in 0
    void (*SendDial2Lcm)(const char *digits, int count, WORD16 line, int aid);
    void (*SendOnHookDial2Lcm)(WORD16 digit);
    // call control
    int (*ProgramKeyTranslatePro)(BYTE *data, WORD16 event, WORD16 *NewEvent,
                                  WORD16 state); // stand-in: go on
    void (*DssKeyTranslatePro)(int type, WORD16 key);
    int (*GetCallCtlState)(WORD16 Chn);    // stand-in 0
    int (*GetFirstAvaliableAid)();         // stand-in -1
    WORD16 (*GetIdleLineKey4Aid)(int aid); // stand-in 0xFFFF
    int (*BusyToneLockFlag)();             // stand-in 0
    int (*PhoneEnterMenuCfg)();            // stand-in 0
    void (*DigitMapLibInit)(int count);
    void (*DigitmapProStop)(int Chn);
    // provisioning
    int (*RemotePhoneBookURLPro)(const char *url, char *buffer); // the length fetched, or -1
    void (*AutoProvisionRightNow)();
    // media server verbs
    void (*MSDspReqPlayDTMF2PCM)(WORD16 Chn, WORD16 code, WORD16 counts);
    void (*MSDspReqDTMFDetect)(WORD16 Chn);
    void (*MSDspReqDTMFUnDetect)(WORD16 Chn);
    void (*MSDspChnDeActive)(WORD16 Chn);
    void (*MSDspReqStopTone)(WORD16 Chn, WORD16 tone);
    void (*MSDspReqPlayTone)(WORD16 Chn, WORD16 tone);
    void (*MSDspChnActive)(WORD16 Chn);
    void (*MSDspReqPlayDTAS)(WORD16 Chn);
    void (*MSReqStopRingTone)(WORD32 tid);
    // call control's services to the line state handlers
    int (*DigitmapProReq)(WORD16 aid, BYTE digit, char *number); // stand-in 0 (go on)
    WORD16 (*ServicePrePro)(const char *number, int aid);        // stand-in 0
    DssKeyAttrStruct *(*GetDssKeyAttr)(unsigned key);            // stand-in none
    WORD16 (*L2GetIdleLine)(int aid);                            // stand-in 0
    int (*PhoneIsTransfering)();                                 // stand-in 0
    void (*SetDoorPhoneCallerCallee)(int who);
    // the SIP user agent's shared-line and BLF-list state
    int (*MultiKeyState)(int key);              // stand-in 0
    const char *(*GetBLFListKeyValue)(int key); // stand-in none
};
// clang-format off
#define L2_HOOKS_SLOTS(X) X(test_mode) X(KeyPadLockState) X(SendDial2Lcm) X(SendOnHookDial2Lcm) \
    X(ProgramKeyTranslatePro) X(DssKeyTranslatePro) X(GetCallCtlState) X(GetFirstAvaliableAid) \
    X(GetIdleLineKey4Aid) X(BusyToneLockFlag) X(PhoneEnterMenuCfg) X(DigitMapLibInit) X(DigitmapProStop) \
    X(RemotePhoneBookURLPro) X(AutoProvisionRightNow) X(MSDspReqPlayDTMF2PCM) X(MSDspReqDTMFDetect) \
    X(MSDspReqDTMFUnDetect) X(MSDspChnDeActive) X(MSDspReqStopTone) X(MSDspReqPlayTone) X(MSDspChnActive) \
    X(MSDspReqPlayDTAS) X(MSReqStopRingTone) X(DigitmapProReq) X(ServicePrePro) X(GetDssKeyAttr) X(L2GetIdleLine) \
    X(PhoneIsTransfering) X(SetDoorPhoneCallerCallee) X(MultiKeyState) X(GetBLFListKeyValue)
HOOK_TABLE_CHECK(L2Hooks, L2_HOOKS_SLOTS);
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
