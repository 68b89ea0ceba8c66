// Kernel test harness (tests only; the program never calls it). A test puts
// its own entries in rows of the process table, starts the kernel afresh,
// reads every message a row receives as a transcript and steps the timer
// service tick by tick.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_types.h"

struct OssTestMsg {
    WORD16 event;
    PID sender;
    WORD16 len;
    std::vector<BYTE> data;
    WORD16 state; // state in which the message arrived
    BYTE type;    // kernel message type
    WORD32 tick;  // ticks stepped when it arrived
};

// Called in the process thread for every recorded message (may send, set
// timers or FAST_LEAVE).
using OssTestReact = std::function<void(const OssTestMsg &)>;

// Stops every process thread, frees the tables, queues and timers and puts
// the built-in table back. Call before and after each scenario.
void OSS_TestReset();

// Puts a recording entry in the row named name (in place of its entry).
void OSS_TestPlay(const char *name, OssTestReact react = {});
// Puts a recording entry in a row, in use, under the given name.
void OSS_TestPlayRow(WORD32 row, const char *name, OssTestReact react = {});
// Puts any entry in a row.
void OSS_TestSetRow(WORD32 row, const char *name, PROCENTRY entry, BYTE use = 1);
// Turns on the self-test processes and the self-test task.
void OSS_TestEnableSelfTests();

// Starts the kernel with the table as set: the timer service without its
// thread and clock (ticks are stepped) and the process threads. The soft
// clock starts at clock when given.
WORD32 OSS_TestStart(const T_SYS_CLOCK *clock = nullptr);

std::vector<OssTestMsg> OSS_TestTranscript(WORD32 row);
// Waits until row has recorded at least n messages.
bool OSS_TestWaitMessages(WORD32 row, std::size_t n, int timeoutMs = 5000);
// Waits until every process has handled everything queued for it.
bool OSS_TestWaitIdle(int timeoutMs = 5000);
// Runs n ticks of the timer service, each followed by a wait for idle.
void OSS_TestStepTicks(WORD32 n);
// Waits until n tick-counted sleeps (taskDelay and its kin) have begun on the
// manual tick since the start: a thread that sleeps in steps can then be
// stepped tick by tick without a race.
bool OSS_TestWaitTickSleeps(WORD32 n, int timeoutMs = 5000);
WORD32 OSS_TestTicks();
