// What the board layer asks of the screen, call control, provisioning and
// the system-daemon channel. The start wiring fills the entries; where one is
// empty (a test that runs the board alone) the board does what the default
// below does.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

// clang-format off
#define BOARD_HOOKS_SLOTS(X) \
    /* screen: key LEDs by key index, the pre-restart hook, missed calls */ \
    X(LED_RED_ON_OFF, void(int led_index, int on)) \
    X(LED_GREEN_ON_OFF, void(int led_index, int on)) \
    X(SetLedOff, void(int led_index)) \
    X(GuiRebootSave, void()) \
    X(HaveMissCalls, int()) \
    /* call control */ \
    X(AllChnIsIdle, int()) /* 1 every channel idle, -1 otherwise */ \
    X(IsLineKey, int(unsigned KeyNo)) \
    X(ReqLCMShowInfo, void(int InfoIndex)) \
    /* provisioning */ \
    X(IsDoingProvision, int()) \
    /* system-daemon channel */ \
    X(send_cmd2server, int(unsigned code))
HOOK_TABLE(BoardHooks, BOARD_HOOKS_SLOTS);
// clang-format on
extern BoardHooks gBoardHooks;

// The calls, each through its hook or the default.
// Default key LEDs: key index 0..39 (20..39 the second page, the same key)
// through the module's key-to-LED table onto LED_Contrl; others ignored.
void BoardLedRedOnOff(int led_index, int on);
void BoardLedGreenOnOff(int led_index, int on);
void BoardSetLedOff(int led_index);
void BoardGuiRebootSave();          // default: nothing
int BoardHaveMissCalls();           // default: 0
int BoardAllChnIsIdle();            // default: 1
int BoardIsLineKey(unsigned KeyNo); // default: 0 (the module has no line keys)
// Default: message 48 with the 4-byte index to "LCMEntry" for 0..8.
void BoardReqLCMShowInfo(int InfoIndex);
int BoardIsDoingProvision();            // default: 0
int BoardSendCmd2Server(unsigned code); // default: nothing sent, 0
