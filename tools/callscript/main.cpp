// callscript FILE: runs one call-control scenario in a fresh ./devroot and
// prints its transcript. callscript -: the script comes from standard input
// a line at a time and the transcript is printed as it is made (see
// CallScript.h).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CallScript.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: callscript FILE|-\n");
        return 2;
    }
    const bool interactive = std::string(argv[1]) == "-";
    std::stringstream text;
    if (!interactive) {
        std::ifstream in(argv[1]);
        if (!in) {
            std::fprintf(stderr, "callscript: cannot read %s\n", argv[1]);
            return 2;
        }
        text << in.rdbuf();
    }
    // The program's own output goes to standard output too; keep the
    // transcript apart from it.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    if (out < 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    FILE *f = fdopen(out, "w");
    if (f == nullptr)
        return 2;
    int rc = 0;
    if (interactive) {
        rc = CallScriptRunInteractive(std::cin, "./devroot",
                                      [f](const std::string &l) {
                                          std::fprintf(f, "%s\n", l.c_str());
                                          std::fflush(f);
                                      }) == 0
                 ? 0
                 : 1;
    } else {
        for (const std::string &l : CallScriptRun(text.str(), "./devroot")) {
            std::fprintf(f, "%s\n", l.c_str());
            if (l.rfind("ERROR ", 0) == 0)
                rc = 1;
        }
    }
    std::fflush(f);
    // Threads of the UDP service may still wait on their sockets.
    _exit(rc);
}
