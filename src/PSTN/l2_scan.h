// Line and keypad scan: every 10 ms the hook switch of each line channel
// (debounce, flash, dial pulses) and the key board become messages to the
// line process, call control, the screen bridge or the expansion link. Runs
// in the timer task inside the 10 ms scan, with the global lock held.
#pragma once

#include <atomic>

#include "PSTN/l2_data.h"
#include "RTOS/oss/proc_if.h"

inline constexpr int L2_CHANNELS = 4;

extern ZIfChnST ZIfChnState[L2_CHANNELS];
extern ChnCallDataST ChnCallData[L2_CHANNELS];
extern WORD16 PulseDnFlag[L2_CHANNELS];
extern WORD16 FXOHookStatus[L2_CHANNELS], FxoCPCCounts[L2_CHANNELS], FxoLCDCounts[L2_CHANNELS];
extern WORD16 FXSLoopCurrentCounts[L2_CHANNELS];

extern std::atomic<int> PSTNCanScanFlag; // 1 once "FXSCallPro" has started
extern WORD32 FxsScanFlag;
extern int LcdLedOffFlag;
extern int PhoneFirstKey;
extern std::atomic<int> PlayDigitDtmfToneFlag;
extern int DtmfSendingFlag;
extern int StopSendDial2Lcm;
extern int CurBLFKey;
extern PID FXSCallPID, CFGPID, ExpMPID;
extern PID L2CallCtlPID; // "CallCtlPro", looked up at start
extern int call_test_10ms, call_test_1s, start_call_test, call_test_state, call_test_time, call_test_counts;

void PSTNStatusScan();
void ProLineState(WORD16 Chn);
void ScanPulseDN(WORD16 Chn);
void ProKeyState(WORD16 Chn);
void KeyFactoryResetPro(WORD16 key, WORD16 held);
void do_call_test();
void ReqPulseDnDetect(WORD16 Chn);
void ReqPulseDnUnDetect(WORD16 Chn);
void IniZIfChnState(WORD16 Chn);
void FXSDataInit();
void ChnCallDataInit(WORD16 Chn);
void LineDataInit(WORD16 Chn, WORD16 line);
WORD16 GetDtmfTimeOut10ms(WORD16 Chn);
void FXSDisLoopCurrent(WORD16 Chn);
void ScanFXSLoopCurrent();
void SendDtmfMsg2CallCallBack(WORD16 Chn, WORD16 digit, WORD16 duration);
WORD16 WebGetHookStatus(WORD16 Chn);
void ReqPlayDigitDtmfTone();
void ReqStopDigitDtmfTone();
int CallGetPhoneLockFlag();
void ReportHookOnCallBack(WORD16 Chn);
void ScanFXOHookStatus_10ms(WORD16 Chn);

// Channels the device type has line records for (0 on the module).
int L2ChannelCount();
// Tests: every table and flag as before the process started.
void L2ScanResetForTest();
