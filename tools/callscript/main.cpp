// callscript: call-control scenarios run from a script.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CallScript.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: callscript FILE   runs one call-control scenario in a fresh ./devroot and prints\n"
    "                         its transcript\n"
    "       callscript -      the script comes from standard input a line at a time and the\n"
    "                         transcript is printed as it is made\n"
    "\n"
    "Scenario harness of call control: a script plays the SIP process, the line\n"
    "process and the screen bridge through the kernel's test harness, puts\n"
    "recording doubles in place of the media server and reads back one\n"
    "transcript line per message sent, media call and log line.\n"
    "\n"
    "  profile <name>            module adapter phone1 phone4 gw4 fxsfxo4 fxsfxoadapter\n"
    "  real sip,media            before start (either or both): the real SIP process \"SIPPro\" with\n"
    "                            the UDP service, the real media server (terminations, scan, the\n"
    "                            engine double); the kernel then ticks every 10 ms of real time.\n"
    "                            The script's stored keys give the addresses: a static 127.0.0.1\n"
    "                            (P8=1 P9=127 P10=0 P11=0 P12=1), each account's server\n"
    "                            (\"P47=127.0.0.1:PORT\"), local SIP port (P40) and RTP base (P39).\n"
    "                            The line process and the screen stay played; the wiring stays\n"
    "                            for the rest of the process (one such run per process). More\n"
    "                            lines come:\n"
    "                              FROM SIPPro <id> len=<n> <fields>   what SIPPro sent call control\n"
    "                              <row> <id> len=<n> <fields> from <sender>   what another process\n"
    "                                                        sent a played row (the screen, the line)\n"
    "                              LOG[<thread>] <text>      the log of the other threads\n"
    "                            and the MS lines record the calls passed on to the real media server.\n"
    "  terms <chn>               (real media) one line per line of the channel with a termination:\n"
    "                            \"TERM <chn> <line> tid=<t> remote=<port> sent=<n> received=<n>\",\n"
    "                            its RTP packets so far\n"
    "  set P<key>=<value>        before start: the stored file; after: the key setter\n"
    "  set <double>[<i>]=<value> RegStatus MWIFlag MultiKeyState FXOConnectStatus RecordFlag Valide\n"
    "                            HaveRevDTMF MaxRingIndex\n"
    "  start\n"
    "  send <id> <field>=<value> ...   unnamed fields are 0; texts in double quotes\n"
    "  state <Chn> <Line> <value>\n"
    "  tick <n>                  lines that come out carry \"@<tick> \"\n"
    "  await <ms> <text>         real time, at most ms: until a line holds the text (the\n"
    "                            answer of a worker thread); an error when none does\n"
    "  quit                      (interactive) ends the run\n"
    "With the real tick, \"tick <n>\" waits for n of its ticks.\n"
    "\n"
    "\"callscript -\" reads the script from standard input line by line and\n"
    "prints each transcript line when it is made; each script line is answered\n"
    "by \"OK\" or \"ERROR <text>\" and the run goes on.\n";

// The exit status is 0 after help or a run without script errors, 1 when the script had an error,
// and 2 when the script cannot be read or the output cannot be set up. A wrong argument count
// gives the status chosen by ToolUsage.
int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    if (argc != 2) {
        return ToolUsage(kUsage);
    }
    // This only stores a pointer to the real mode's functions. It has to come before the run so
    // that a "real" command finds them; a script without that command is not affected by it.
    CallScriptRealInstall();
    const bool interactive = std::string(argv[1]) == "-";
    std::stringstream text;
    // The file is read to its end before the run starts, because the run first empties ./devroot
    // and a script kept there would be gone. Doing it here also means a wrong name is reported
    // before any output is redirected.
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
    // The copy has to be made before freopen, which gives descriptor 1 to /dev/null. From then on,
    // only the copy leads to the caller's standard output.
    const int out = dup(STDOUT_FILENO);
    if (out < 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    // Wraps the copy in its own stream, with a buffer separate from that of stdout.
    FILE *f = fdopen(out, "w");
    if (f == nullptr)
        return 2;
    int rc = 0;
    if (interactive) {
        // The run returns a count of errors, which is reduced to 0 or 1 because an exit status
        // keeps only the low eight bits: 256 errors would otherwise read as success. The sink
        // needs no lock of its own, since it is called for one line at a time.
        rc = CallScriptRunInteractive(std::cin, "./devroot",
                                      [f](const std::string &l) {
                                          std::fprintf(f, "%s\n", l.c_str());
                                          // A pipe is fully buffered, so without this flush a
                                          // program that waits for "OK" before sending its next
                                          // line would wait for ever.
                                          std::fflush(f);
                                      }) == 0
                 ? 0
                 : 1;
    } else {
        // Here the transcript is printed only once the whole script has run.
        for (const std::string &l : CallScriptRun(text.str(), "./devroot")) {
            std::fprintf(f, "%s\n", l.c_str());
            // The test matches at the start of the line only, so "LOG ERROR x" is printed without
            // turning the status to 1.
            if (l.rfind("ERROR ", 0) == 0)
                rc = 1;
        }
    }
    // _exit does not flush stdio buffers, so the rest of the transcript would be lost without
    // this.
    std::fflush(f);
    // Threads of the UDP service may still wait on their sockets.
    _exit(rc);
}
