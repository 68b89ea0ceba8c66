// The gate of the 10 ms scan: 0 until the start sequence has the process
// table running, 1 from then on (the scan does nothing before).
#pragma once

#include <atomic>

extern std::atomic<int> voip_system_start;
