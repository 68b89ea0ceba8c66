// Scenario harness of call control: a script plays the SIP process, the line
// process and the screen bridge through the kernel's test harness, puts
// recording doubles in place of the media server and reads back one
// transcript line per message sent, media call and log line. The script's
// commands are listed by "callscript --help" (tools/callscript/main.cpp).
// This scripted core links call control's units only; the real mode
// ("real sip,media") is CallScriptReal.cpp, which the tool links.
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

// Lets scripts run the real SIP process and media server ("real sip,media").
// Defined by the harness's real-mode part (library callscript_real, which
// links the whole program): the callscript tool calls it before a run.
void CallScriptRealInstall();

// Sets the build profile of a test profile name; false for an unknown name.
bool CallScriptProfile(const std::string &name);
