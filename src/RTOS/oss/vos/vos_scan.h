// The 10 ms scan run by the tick: a hook the media subsystem fills.
#pragma once

#include <atomic>

extern std::atomic<void (*)()> vos_scan_hook;
