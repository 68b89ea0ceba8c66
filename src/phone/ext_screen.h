// The module screen's shell and key page: the screen thread, the main window
// with its back buffer shown turned by 180 degrees, the window procedure, and
// the drawing of key pages, flashing and status LEDs.
#pragma once

#include <atomic>

#include "RTOS/oss/vos/hook_slots.h"
#include "gui/gui.h"

inline constexpr int SCREEN_W = 540;
inline constexpr int SCREEN_H = 960;

extern GUI_HWND hMainWnd;
extern GUI_HDC back_hdc;           // GUI_HDC_INVALID until the first paint
extern std::atomic<int> test_mode; // 0 key page, 1..18 a test screen, 100 the test menu
extern int SendMulticastFlag;
extern std::atomic<int> ScreensaverMinute; // 300 ms ticks; the link sets it too
extern std::atomic<int> ScreensaverEnable;
extern int DayNightMode;

// The thread body, its window and messages.
int MiniGUIMain_Start();
void InitCreateInfo(GUI_HWND hosting, GUI_CREATE_INFO *info, GUI_WNDPROC proc);
int InitMainWinPara(GUI_HWND hwnd);
int ExtensionWinProc(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam);
// Shows the back buffer (a rectangle of it, or all) on the window DC.
void BitBltRotate180(const GUI_RECT *rc, GUI_HDC window_dc, GUI_HDC back);
int ShowWarning(GUI_HWND hwnd, const char *text);
int ShowNote(GUI_HWND hwnd, const char *text);
int GuiResatartFinished();
int ExpMSendMulticast();
int SetNetWorkStat();
int ZVTanslateMessage(GUI_MSG *msg, GUI_MSG *out);

// Key page drawing.
void DrawExtensionWin(GUI_HWND hwnd, int page, const char *warning);
void DrawExtensionAccount(GUI_HWND hwnd, int page);
void DrawExtensionOnOffHook(GUI_HWND hwnd, int page, int key, int status);
void DrawExtensionOnOffHookNext(GUI_HWND hwnd, int page, int key, int status);
void DrawExtensionBlf(GUI_HWND hwnd, int page, int key, int status);
void DrawExtensionBlfNext(GUI_HWND hwnd, int page, int key, int status);
void RedrawAutoLineText(GUI_HDC hdc, int page, int entry);
void FlashExtensionRing(GUI_HWND hwnd, int page);
void DNDLedHandler();
void ForwardLedHandler();
void RecordLedHandler();
void HoldLedHandler();
int GetRegisterBmp(int aid);
int GetRegisterAidFlag();
int CheckPage(int page);
int ResetExtStatus(int value);
// Shows one rectangle of the back buffer, or all of it.
void ShowBack(const GUI_RECT *rc);

// What the screen asks of the network supervision above it.
// clang-format off
#define SCREEN_HOOKS_SLOTS(X) \
    X(BSPGetWanLinkStatus, int())
HOOK_TABLE(ScreenHooks, SCREEN_HOOKS_SLOTS);
// clang-format on
extern ScreenHooks gScreenHooks;

// Tests: every screen global as at program start (the kit is not touched).
void ExtScreenResetForTest();
// Tests: no full redraw has drawn a key yet.
void DrawnKindsResetForTest();
