// One call-control scenario: a script, the transcript parts that must come in
// order, and the parts no line may hold.
#pragma once

#include <string>
#include <vector>

struct Case {
    const char *name;
    const char *script;
    std::vector<std::string> want;   // in this order, each a part of a line
    std::vector<std::string> absent; // parts no line may hold
};
