// Status tables of the screen bridge that the screen reads: written by the
// bridge before it queues the GUI message that announces them.
#pragma once

#include <atomic>
#include <cstdint>

extern uint16_t register_status[4];
extern uint16_t LINE_status[40];
extern uint16_t LINE_aid[40];
extern uint16_t BLF_status[40]; // 0xFFFF: no status
// Set by every paint of the screen; the bridge's next one-second tick
// clears it and starts the 300 ms screen tick.
extern std::atomic<int> timer_flag;
