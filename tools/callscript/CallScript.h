// Scenario harness of call control: a script plays the SIP process, the line
// process and the screen bridge through the kernel's test harness, puts
// recording doubles in place of the media server and reads back one
// transcript line per message sent, media call and log line.
//
//   profile <name>            module adapter phone1 phone4 gw4 fxsfxo4 fxsfxoadapter
//   real sip,media            before start (either or both): the real SIP process "SIPPro" with
//                             the UDP service, the real media server (terminations, scan, the
//                             engine double); the kernel then ticks every 10 ms of real time.
//                             The script's stored keys give the addresses: a static 127.0.0.1
//                             (P8=1 P9=127 P10=0 P11=0 P12=1), each account's server
//                             ("P47=127.0.0.1:PORT"), local SIP port (P40) and RTP base (P39).
//                             The line process and the screen stay played; the wiring stays
//                             for the rest of the process (one such run per process). More
//                             lines come:
//                               FROM SIPPro <id> len=<n> <fields>   what SIPPro sent call control
//                               <row> <id> len=<n> <fields> from <sender>   what another process
//                                                         sent a played row (the screen, the line)
//                               LOG[<thread>] <text>      the log of the other threads
//                             and the MS lines record the calls passed on to the real media server.
//   terms <chn>               (real media) one line per line of the channel with a termination:
//                             "TERM <chn> <line> tid=<t> remote=<port> sent=<n> received=<n>",
//                             its RTP packets so far
//   set P<key>=<value>        before start: the stored file; after: the key setter
//   set <double>[<i>]=<value> RegStatus MWIFlag MultiKeyState FXOConnectStatus RecordFlag Valide
//                             HaveRevDTMF MaxRingIndex
//   start
//   send <id> <field>=<value> ...   unnamed fields are 0; texts in double quotes
//   state <Chn> <Line> <value>
//   tick <n>                  lines that come out carry "@<tick> "
//   await <ms> <text>         real time, at most ms: until a line holds the text (the
//                             answer of a worker thread); an error when none does
//   quit                      (interactive) ends the run
// With the real tick, "tick <n>" waits for n of its ticks.
//
// "callscript -" reads the script from standard input line by line and
// prints each transcript line when it is made; each script line is answered
// by "OK" or "ERROR <text>" and the run goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// Runs a script in a fresh device root (root: the folder to use; it is
// emptied first). Returns the transcript; a script error ends it with a line
// "ERROR <text>".
std::vector<std::string> CallScriptRun(const std::string &script, const std::string &root);

// Runs script lines as they come from in; each transcript line goes to sink
// when it is made (from any thread, one at a time), each script line is
// answered "OK" or "ERROR <text>". Returns the number of errors.
int CallScriptRunInteractive(std::istream &in, const std::string &root,
                             const std::function<void(const std::string &)> &sink);

// The transcript lines that contain every one of the given texts.
std::vector<std::string> CallScriptGrep(const std::vector<std::string> &lines, const std::string &text);

// The process entry the scripts run call control through (null: its own);
// a benchmark puts a timing wrapper here.
extern void (*CallScriptEntry)(unsigned char *msg, unsigned char *ack, unsigned char *data);

// The HTTP client the scripts' URL keys use (null: a stand-in that fails);
// a test puts the real one here to reach a server it started.
extern int (*CallScriptHTTPCRecordURL)(const char *host, uint32_t addr, uint16_t port, const char *path,
                                       char *buf);

// Sets the build profile of a test profile name; false for an unknown name.
bool CallScriptProfile(const std::string &name);
