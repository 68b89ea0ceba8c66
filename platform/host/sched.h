// Real-time scheduling switch. On the device threads run under the
// first-in-first-out policy; on the host it is off by default (a developer's
// machine or CI running as root would otherwise take it), and a test turns it
// on to check the translated priorities.
#pragma once

#include <pthread.h>

namespace host
{

bool realtime_enabled();
void set_realtime(bool on); // host only; the device is always on

// Applies policy and priority to a thread when real time is on; 0, or the
// system's error number (callers ignore failures).
int apply_scheduling(pthread_t thread, int policy, int priority);

} // namespace host
