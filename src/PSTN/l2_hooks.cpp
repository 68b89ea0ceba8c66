/*
 * Passes the line unit's requests to functions that other units have placed in the shared table
 * gL2Hooks. Each wrapper tests its entry, calls it with the arguments unchanged if it is set, and
 * otherwise does nothing or gives a fixed neutral answer. That answer depends on the result: 0 for
 * flags and states, -1 or 0xFFFF where 0 could be a real index, and null for pointers. The table
 * is read without a lock, so its entries have to be in place before the line unit starts calling.
 */
#include "PSTN/l2_hooks.h"

L2Hooks gL2Hooks{};
HOOK_TABLE_REPORT(gL2Hooks);

int L2TestMode()
{
    return gL2Hooks.test_mode ? gL2Hooks.test_mode() : 0;
}
int L2KeyPadLockState()
{
    return gL2Hooks.KeyPadLockState ? gL2Hooks.KeyPadLockState() : 0;
}

void L2DssKeyTranslate(int type, WORD16 key)
{
    if (gL2Hooks.DssKeyTranslatePro)
        gL2Hooks.DssKeyTranslatePro(type, key);
}

int L2BusyToneLock()
{
    return gL2Hooks.BusyToneLockFlag ? gL2Hooks.BusyToneLockFlag() : 0;
}
int L2PhoneEnterMenuCfg()
{
    return gL2Hooks.PhoneEnterMenuCfg ? gL2Hooks.PhoneEnterMenuCfg() : 0;
}
int L2GetCallCtlState(WORD16 Chn)
{
    return gL2Hooks.GetCallCtlState ? gL2Hooks.GetCallCtlState(Chn) : 0;
}
int L2GetFirstAvaliableAid()
{
    // With 0 a caller would take the first account as found; L2IdleDSSSpeedDialKeyPro refuses the
    // key on a negative result.
    return gL2Hooks.GetFirstAvaliableAid ? gL2Hooks.GetFirstAvaliableAid() : -1;
}
WORD16 L2GetIdleLineKey4Aid(int aid)
{
    return gL2Hooks.GetIdleLineKey4Aid ? gL2Hooks.GetIdleLineKey4Aid(aid) : 0xFFFF;
}

int L2RemotePhoneBook(const char *url, char *buffer)
{
    // An empty hook reads as a fetch of length 0, not as the failure -1, and buffer is left as the
    // caller had it.
    return gL2Hooks.RemotePhoneBookURLPro ? gL2Hooks.RemotePhoneBookURLPro(url, buffer) : 0;
}

void L2AutoProvisionRightNow()
{
    if (gL2Hooks.AutoProvisionRightNow)
        gL2Hooks.AutoProvisionRightNow();
}

void L2PlayDtmfTone(WORD16 Chn, WORD16 code, WORD16 counts)
{
    if (gL2Hooks.MSDspReqPlayDTMF2PCM)
        gL2Hooks.MSDspReqPlayDTMF2PCM(Chn, code, counts);
}

void L2DtmfDetect(WORD16 Chn, bool on)
{
    // The two entries are tested separately, so detection may be switched on through one while the
    // other is still empty.
    if (auto f = on ? gL2Hooks.MSDspReqDTMFDetect : gL2Hooks.MSDspReqDTMFUnDetect)
        f(Chn);
}

void L2DspChnDeActive(WORD16 Chn)
{
    if (gL2Hooks.MSDspChnDeActive)
        gL2Hooks.MSDspChnDeActive(Chn);
}

void L2StopTone(WORD16 Chn, WORD16 tone)
{
    if (gL2Hooks.MSDspReqStopTone)
        gL2Hooks.MSDspReqStopTone(Chn, tone);
}

void L2DigitMapInit(int count)
{
    if (gL2Hooks.DigitMapLibInit)
        gL2Hooks.DigitMapLibInit(count);
}

void L2DigitmapStop(int Chn)
{
    if (gL2Hooks.DigitmapProStop)
        gL2Hooks.DigitmapProStop(Chn);
}

void L2SendDial2Lcm(const char *digits, int count, WORD16 line, int aid)
{
    if (gL2Hooks.SendDial2Lcm)
        gL2Hooks.SendDial2Lcm(digits, count, line, aid);
}

void L2SendOnHookDial2Lcm(WORD16 digit)
{
    if (gL2Hooks.SendOnHookDial2Lcm)
        gL2Hooks.SendOnHookDial2Lcm(digit);
}

int L2ProgramKeyTranslate(BYTE *data, WORD16 event, WORD16 *NewEvent, WORD16 state)
{
    if (gL2Hooks.ProgramKeyTranslatePro)
        return gL2Hooks.ProgramKeyTranslatePro(data, event, NewEvent, state);
    *NewEvent = event; // passed on unchanged
    // NewEvent must point to a real variable, since it is written even without a hook: event 434
    // comes back as 434 with result 1.
    return 1;
}

void L2PlayTone(WORD16 Chn, WORD16 tone)
{
    if (gL2Hooks.MSDspReqPlayTone)
        gL2Hooks.MSDspReqPlayTone(Chn, tone);
}
void L2DspChnActive(WORD16 Chn)
{
    if (gL2Hooks.MSDspChnActive)
        gL2Hooks.MSDspChnActive(Chn);
}
void L2PlayDTAS(WORD16 Chn)
{
    if (gL2Hooks.MSDspReqPlayDTAS)
        gL2Hooks.MSDspReqPlayDTAS(Chn);
}
void L2StopRingTone(WORD32 tid)
{
    if (gL2Hooks.MSReqStopRingTone)
        gL2Hooks.MSReqStopRingTone(tid);
}
int L2DigitmapReq(WORD16 aid, BYTE digit, char *number)
{
    return gL2Hooks.DigitmapProReq ? gL2Hooks.DigitmapProReq(aid, digit, number) : 0;
}
WORD16 L2ServicePrePro(const char *number, int aid)
{
    return gL2Hooks.ServicePrePro ? gL2Hooks.ServicePrePro(number, aid) : 0;
}
DssKeyAttrStruct *L2GetDssKeyAttr(unsigned key)
{
    // Callers must test for null before reading, and key_account writes through this pointer.
    return gL2Hooks.GetDssKeyAttr ? gL2Hooks.GetDssKeyAttr(key) : nullptr;
}
WORD16 L2IdleLine(int aid)
{
    // The empty answer is 0 here but 0xFFFF in L2GetIdleLineKey4Aid, so the two results need
    // different tests.
    return gL2Hooks.L2GetIdleLine ? gL2Hooks.L2GetIdleLine(aid) : 0;
}
int L2PhoneIsTransfering()
{
    return gL2Hooks.PhoneIsTransfering ? gL2Hooks.PhoneIsTransfering() : 0;
}
void L2SetDoorPhoneCallerCallee(int who)
{
    if (gL2Hooks.SetDoorPhoneCallerCallee)
        gL2Hooks.SetDoorPhoneCallerCallee(who);
}
int L2MultiKeyState(int key)
{
    return gL2Hooks.MultiKeyState ? gL2Hooks.MultiKeyState(key) : 0;
}
const char *L2GetBLFListKeyValue(int key)
{
    return gL2Hooks.GetBLFListKeyValue ? gL2Hooks.GetBLFListKeyValue(key) : nullptr;
}
