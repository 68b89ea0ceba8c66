// The wiring of the program: every struct of function pointers that a lower
// layer declares for its calls up is filled in start_wiring.cpp, by the
// subsystems that serve it. Tests fill only what they need, through the same
// structs.
#pragma once

#include <string>
#include <vector>

// Fills every hook with the subsystems of this build (the start sequence
// does it before its first step).
void start_wire(void);

// The hooks still empty, as "Struct.entry" (or the pointer's own name), in
// the order of their declarations: their owners are not built yet.
std::vector<std::string> start_unwired_hooks(void);

// Prints them once, one line per struct: "hooks not wired: Struct: a b c".
void start_report_unwired(void);
