// The module's hidden test and maintenance screens (key combination 1) and
// the on-screen log that the program's debug print feeds.
#pragma once

#include <cstddef>

#include "gui/gui.h"

// The menu labels by key; entries 18 and 19 have no text.
extern const char *const TestMode[20];
extern int test_led_flag[20];        // key test: 0 off, 1 red, 2 green
extern int test_led_and_screen_mode; // next pattern 1..8
extern const char *const ScreensaverString[20];
extern const char *const LCDBrightnessString[20];
// The screensaver choice 1..7 (1, 5, 10, 20, 30, 60 minutes, disabled); in memory only.
int ScreensaverChoice();

// Screens. The window argument is the main window.
void DrawExtensionModeWin(GUI_HWND hwnd, int flag);
void InformationHandler(GUI_HWND hwnd);
void TestAllLedandScreenHandler(GUI_HWND hwnd, int pattern);
void ConfirmHandler(GUI_HWND hwnd, int item);
void RestartHandler(GUI_HWND hwnd, int item);
void ResetFuncHandler(int item);
int ResetLcdHandler(int value);
void DrawScreensaverWin(GUI_HWND hwnd);
void SelectScreensaveTimeHandler(GUI_HWND hwnd, int choice);
void DrawLCDBrightnessWin(GUI_HWND hwnd);
void SelectLCDBrightnessHandler(GUI_HWND hwnd, int choice);

// The phone's screensaver setting 1..6; anything else is 10 minutes. Any thread.
void SetScreensaverMode(int mode);
void SetTelnetFlag(int flag);
int GetTelnetFlag();
int GetWatchdogFlag();

// A key message of the window while test_mode is non-zero, or the menu's
// entry (EV_GUI_KEYPAD_ALARM). True when the message is done; false when
// the window's own page change follows (drawn only on the key page).
bool TestModeMessage(GUI_HWND hwnd, int message);

// The on-screen log: the last LCD_LOG_SIZE bytes of debug output, shown in
// pages of LCD_LOG_PAGE bytes; it stands still while it is shown.
inline constexpr std::size_t LCD_LOG_SIZE = 1048576;
inline constexpr std::size_t LCD_LOG_PAGE = 500;
// Appends one line of debug output; any thread.
void ModifyLCDLog(const char *text);
// Appends to a full log, dropping as many of its oldest bytes.
void ResetLcdLogBuf(std::size_t length, const char *text);
void PrintSyslogToScreen();
void DrawSyslog(const char *text);
void SyslogPageUp();
void SyslogPageDown();
// 1 while the log pages are shown (new lines are then dropped).
int ShowLogFlagGet();
void ShowLogFlagSet(int on);
// A copy of the log text (tests and benchmarks); bytes held.
std::size_t LcdLogCopy(char *out, std::size_t size);
int LcdLogPage(int *cur, int *last);

// Tests: every test screen and the log as at program start.
void ExtTestResetForTest();
void LcdLogResetForTest();
