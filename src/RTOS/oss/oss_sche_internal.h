// Scheduler internals shared with the kernel test harness.
#pragma once

#include "RTOS/oss/oss_types.h"

// Private message type of the stop request (never produced by a send).
inline constexpr BYTE OSS_STOP_MSG = 0xF0;

// Live scheduler threads, counted so that a reset can wait for their end.
void OSS_ScheThreadStarted();
void OSS_ScheThreadEnded();
bool OSS_ScheWaitThreadsEnded(int timeoutMs);

void OSS_ScheSendStop(WORD32 row);
void OSS_ScheFree();
void OSS_ScheRestoreDefaults();

// Messages a process has finished (handled or dropped), and messages ever
// queued on a queue: equal counts mean the process is idle.
WORD32 OSS_ScheFinished(WORD32 row);
WORD32 OSS_QueueTotalIn(WORD16 index);

// The process entries used where gOssProcHooks has none.
void OSS_StandInSIPPro(BYTE *, BYTE *, BYTE *);
void OSS_StandInCallCtlPro(BYTE *, BYTE *, BYTE *);
void OSS_StandInFXSCallPro(BYTE *, BYTE *, BYTE *);
void OSS_StandInFXOCallPro(BYTE *, BYTE *, BYTE *);
void OSS_StandInLCMEntry(BYTE *, BYTE *, BYTE *);
void OSS_StandInExpMPro(BYTE *, BYTE *, BYTE *);
