// Shared between the timer wheel and the soft clock.
#pragma once

#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/vos_types.h"

void OSS_SoftClockStart(const T_SYS_CLOCK *clk);
// Per-tick advance of the soft clock; runs the absolute timers once a second.
void OSS_SoftClockTick();
void OSS_SoftClockMilliTick(bool &secondPassed);
bool OSS_AbsAllowed();
WORD16 OSS_TickInterval();
void OSS_AbsTimerShift(long long delta);
WORD32 OSS_TickLost();
