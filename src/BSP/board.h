// Board layer, key and LED half: the key board "/dev/expand" (keys, LEDs,
// sleep), the LED flash tables timed by the 10 ms scan, the hook switch,
// the LCD backlight and the delayed restart or reboot.
#pragma once

#include <atomic>
#include <cstdint>

extern int fd_keypad; // -1 until init_keypad opened the key board

// Flash tables: period in 100 ms steps (0 not flashing), colour (1 green,
// 2 red, 3 both), steps since the last change, 1 while in the off phase.
// Written by the screen thread without the global lock.
extern std::atomic<int> KeyLedNeedFlash[20], KeyColorNeedFlash[20], KeyFlashCounts[20], KeyLedInvertFlag[20];
extern std::atomic<int> LineLedNeedFlash[7], LineColorNeedFlash[7], LineFlashCounts[7], LineLedInvertFlag[7];
extern std::atomic<int> MsgLedNeedFlash, MsgColorNeedFlash, MsgFlashCounts, Msg2LedInvertFlag;
extern int StatusFlashCounts, StatusLedInvertFlag;
extern int LineLedStatus[7];
extern std::uint16_t InBoot;
// 1 once an incoming call was taken for automatic answer on the door phone
// (DEVICE_TYPE_AUTO_ANSWER_PHONE); nothing reads it in this build.
extern int recv_call_flags;

// Keys and key board.
int init_keypad();
unsigned ReadKeyPadValue();
int GetKeyState();
int return_key_vlaue(unsigned value);
void ExpSleepIn();
void ExpSleepOut();
void keypad_power_on();

// LEDs.
void LED_Contrl(int led_cmd_value, int on_off);
void LED_ALL_GREEN();
void LED_ALL_RED();
void LED_ALL_OFF();
void ReqKeyLedFlash(int key, int color, int counts_100ms);
void ReqLineLedFlash(int line, int color, int counts_100ms);
void ReqMsgLedFlash(int color, int counts_100ms);
void StopKeyLedFlash(int key);
void StopLineLedFlash(int line);
void StopMsgLedFlash();
void SetMSGLedStatus(int flag);
void SetChnLedOn(int Chn);
void SetChnLedOff(int Chn);
void RestoreAllLineLedStatus();
void LedPro10ms();
// Tests: key board closed, no LED flashing, the step count at 0.
void BoardKeysResetForTest();

// Hook: 1 off-hook, 0 on-hook (0 when the codec has no hook source).
int GetHookStatus(int Chn);
int GetLineHookStatus(int Chn);
int GetLinePulseStatus(int Chn);

// Restart kinds: 1, 2, 7 reboot; 3..6 restart the program (reboot when it
// still runs 8 s later); 0 and above 7 do nothing. Carried out 1.6 s later
// by the 10 ms scan; a pending kind 7 is never replaced.
extern int reboot_type;
extern int reboot_counts;
extern int CheckBeforeReboot;
void NEED_REBOOT(int type);
void PerformReboot();
int reboot_byWDT();
// Tests: nothing pending.
void BoardRebootResetForTest();

// Backlight (no caller in this build).
void lcd_open_backlight();
void lcd_close_backlight();

// Functions that do nothing in this build.
void LED_Flash(int led_cmd_value);
void SetLed(int LedStatus);
void HardSetChnLedOn(int Chn);
void HardSetChnLedOff(int Chn);
void InvertChnLed(int Chn);
void InvertLed();
void ReqLedRinging(int Chn);
void ReqLedStopRing(int Chn);
void SetLedStatus(int LedStatus);
void SetLineLedStatus(int line, int flag);
void SetAllLedStatus(int Status);
void SetSpeakerGreenLed(int flag);
void SetHeadSetLed(int flag);
void SetMuteLight(int flag);
void lcd_icon_control(int icon_id);
void jct_flash_fast();
void SetGPIODir(int GPIO_no);
void WriteGPIOData(int GPIO_no);
int ReadGPIOData(int GPIO_no);
void OpenICache();
void DisableICache();
void ScanResetKey();
void ConfigGPIO();
void WDTimerStart();
void ClearWatchDog();
void ReleaseWatchDog();
void StartTimer();
void StopTimer();
void Dead();
void INIT_HARD();
void ResetFXS(int Chn);
void FXSRing(int Chn);
void FXSStopRing(int Chn);
void FXSActive(int Chn);
void FXSCIDActive(int Chn);
void RingCtrl(int Chn);
void CtrlPolority(int Chn, int Oprand);
void BSPRestoreCurrent(int Chn);
void BSPDisconnectCurrent(int Chn);
void slic_play_tone(int Chn);
void slic_stop_tone(int Chn);
void FXSImpedanceSet(int Chn, int Type);
void FXSOnhookVoltageSet(int Chn, int Type);
void LifeLineOutCallBack(int Chn);
void RestCodec();
void SetCodecReset();
void SelectCodec();
void ReInitCodecChipset();
