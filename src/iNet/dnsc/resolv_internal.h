// What the resolver's files share: the lock and the trace routine.
#pragma once

#include <mutex>

#include "iNet/dnsc/resolv.h"

// Held by resolvInit and by every lookup from its start to its end.
std::recursive_mutex &resolvLock();
// To the debug routine of resolvInit, when one is installed.
void resolvTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes a TCP connection kept open by option 0x100.
void resolvCloseKept();
