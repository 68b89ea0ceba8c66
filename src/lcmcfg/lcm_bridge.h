// The screen bridge "LCMEntry": process messages become GUI messages in a
// 64-slot ring that the GUI kit's event thread reads through ZV_GetLWEvent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "gui/gui.h"
#include "phone/gui_events.h"

struct TdmlcdMSG {
    void *data;    // the bridge's own copy (C allocator), or none
    int16_t event; // GUI message number
    int16_t len;
};

// One writer ("LCMEntry") and one reader (the kit's event thread): the
// writer fills a slot before it sets usedflag (release), the reader takes
// the content after it saw usedflag (acquire) and only then clears it.
struct TagLcmmsgquene {
    std::atomic<int32_t> usedflag;
    TdmlcdMSG msg;
    TagLcmmsgquene *next;
};
using TLcmmsgquene = TagLcmmsgquene;

inline constexpr int LCM_RING_SLOTS = 64;
inline constexpr WORD16 LCM_GUI_PNO = 66;
extern TLcmmsgquene Lcmmsg[LCM_RING_SLOTS];
extern std::atomic<TLcmmsgquene *> setmsgptr; // next slot to write
extern std::atomic<TLcmmsgquene *> getmsgptr; // next slot to read

extern PID MiniGuiPid;
extern PID callPid;
extern int OpenLdapTmerFlag;
extern int MenuAutoTestFlag;
extern int MenuMsgCnt, MenuLoopCnt;
extern int MenuTestIntervel;
extern const int16_t MenuTestEventTab[][2];
extern const int MenuTestEventRows;

// Process messages of the bridge not named elsewhere.
enum : WORD16 { EV_LCM_SAVE_CFG = 2321, EV_LCM_CALL_DIALLING_OFFHOOK = 2269 };

// The ring. 0 queued, -1 dropped (not for the GUI, or the ring is full).
int LCMSendMessage(int event, const void *data, int len, PID dest);
// 1 with the event and data taken, 0 when nothing was taken.
int getdmlcdmsg(int *event, void **data);
// The kit's low-level event source: a taken entry as a type-1 key event.
int ZV_GetLWEvent(GUI_LW_EVENT *ev);

// The process.
void LCMEntry(BYTE *, BYTE *, BYTE *);
void LCMIni();
void LCMHandler(WORD16 event, const BYTE *data, WORD16 len);
void SetLcmUpdateTimer();
void GuiSaveCfgData();
// The registration report of the SIP process (its SetRegisterStatus hook).
void LcmSetRegisterStatus(int aid, int rc);
int GetDssLineEvent(int line);
void OpenLdapUpdateTimer();
void CloseLdapUpdateTimer();
void SetLdapUpdateTimer();
void MenuAutoTest();
void LCMSendKeyEvent(int event, const void *data);
void MiniguiSendKeyEvent(int event);

// What the bridge calls of later subsystems; null entries are skipped.
// clang-format off
#define LCM_HOOKS_SLOTS(X) \
    /* link: a line key's status to the module (482 and 486), no account */ \
    X(SendLineStatus, void(int line, int status))
HOOK_TABLE(LcmHooks, LCM_HOOKS_SLOTS);
// clang-format on
extern LcmHooks gLcmHooks;

// Tests: ring, tables and flags as at program start; the allocator of the
// ring's copies (null: malloc).
void LcmResetForTest();
void LcmSetAllocForTest(void *(*alloc)(std::size_t));
