// callscript FILE: runs one call-control scenario in a fresh ./devroot and
// prints its transcript.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CallScript.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: callscript FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "callscript: cannot read %s\n", argv[1]);
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The program's own output goes to standard output too; keep the
    // transcript apart from it.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    if (out < 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    const std::vector<std::string> lines = CallScriptRun(text.str(), "./devroot");
    FILE *f = fdopen(out, "w");
    if (f == nullptr)
        return 2;
    int rc = 0;
    for (const std::string &l : lines) {
        std::fprintf(f, "%s\n", l.c_str());
        if (l.rfind("ERROR ", 0) == 0)
            rc = 1;
    }
    std::fclose(f);
    return rc;
}
