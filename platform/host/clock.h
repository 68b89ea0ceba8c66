// System clock setter. The device sets the machine's clock; the host records
// what it was asked and never touches the machine's clock.
#pragma once

#include <ctime>
#include <vector>

namespace host
{

// 0, or -1 with errno when the system refuses (the device only).
int set_system_time(std::time_t t);

// Host: every time the program asked for, in order; cleared by tests.
std::vector<std::time_t> clock_settings();
void clock_settings_clear();

} // namespace host
