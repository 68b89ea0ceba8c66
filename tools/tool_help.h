// Every tool answers "--help" (or "-h") as its first argument with its usage
// on standard output and status 0; a wrong call prints the same text on
// standard error and ends with status 2.
#pragma once

#include <cstdio>
#include <cstring>

// True, once the text is printed, when the call asks for help.
inline bool ToolHelpAsked(int argc, char **argv, const char *usage)
{
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    std::fputs(usage, stdout);
    return true;
}

// The usage on standard error; the status of a wrong call.
inline int ToolUsage(const char *usage)
{
    std::fputs(usage, stderr);
    return 2;
}
