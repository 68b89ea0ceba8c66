// Tick source of the thread layer's tick thread: the 9,999 us interval timer,
// or a manual tick that tests step so that time-outs run in microseconds and
// the same every time.
#pragma once

namespace host
{

enum class TickMode { Interval, Manual };

// Chosen before the tick starts (tests: Manual); Interval by default.
void tick_set_mode(TickMode mode);
TickMode tick_mode();

// In the tick thread: starts the source; 0 or -1.
int tick_source_open();
// In the tick thread: waits until ticks are due and returns how many (at
// least 1). An interrupted wait is repeated.
int tick_source_wait();
// In the tick thread, after it ran the ticks one wait returned.
void tick_source_done(int ticks);

// Manual mode: makes n ticks due and returns once the tick thread has run
// them all; false when no tick thread took them within a few seconds.
bool tick_step(unsigned n = 1);
// Ticks run so far by the tick thread.
unsigned long long tick_count_done();

// Period of the interval timer, in microseconds.
inline constexpr long TICK_PERIOD_US = 9999;

} // namespace host
