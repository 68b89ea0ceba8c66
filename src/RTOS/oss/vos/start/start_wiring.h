// The wiring of the program: every struct of function pointers that a lower
// layer declares for its calls up is filled in start_wiring.cpp, by the
// subsystems that serve it. Tests fill only what they need, through the same
// structs.
#pragma once

#include <string>
#include <vector>

#include "RTOS/midware/wyxudp.h"

// Fills every hook with the subsystems of this build (the start sequence
// does it before its first step).
void start_wire(void);

// The UDP service's view of the addresses (account and network views, IP
// TOS) and the link's ends, as the program fills it at start; tools that run
// the service and the link use it too.
WyxUdpHooks start_wyxudp_hooks(void);

// The slots still empty, as "table.slot" in the report's order, each with
// the reason it stays so ("not wired" where the wiring has none).
struct UnwiredHook {
    std::string slot;
    std::string reason;
};
std::vector<UnwiredHook> start_unwired_hooks(void);

// Prints them, one line each: "hook left empty: table.slot (reason)".
void start_report_unwired(void);
