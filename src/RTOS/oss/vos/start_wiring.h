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
// TOS), as the program fills it at start; tools that run the service use it
// too. The link's entries come with its first socket.
WyxUdpHooks start_wyxudp_hooks(void);

// The hooks still empty, as "Struct.entry" (or the pointer's own name), in
// the order of their declarations: their owners are not built yet.
std::vector<std::string> start_unwired_hooks(void);

// Prints them once, one line per struct: "hooks not wired: Struct: a b c".
void start_report_unwired(void);
