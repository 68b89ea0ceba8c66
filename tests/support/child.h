// For a test's forked peer: the child asks the kernel to end it when the
// test process goes (a crash or a time-out kill), so no server outlives
// the test that started it. SIGTERM, not SIGKILL, so that a server with
// workers of its own (kamailio) still takes them down. Call it first thing
// in the child after fork(), from the thread that stays for the test.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

inline void ChildDiesWithTest(pid_t test)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The test may already be gone between fork() and prctl().
    if (getppid() != test)
        _exit(127);
}
