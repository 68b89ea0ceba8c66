// A stand-in signal engine for tests and tools (the program never installs
// it): G.711 mu-law and A-law coders, detector verdicts from a script, and
// a log of the dispatcher's commands, "engine: cmd C chn N" per command and
// for command 5 one "engine: tone I F1 G1 F2 G2 ON1 OFF1 ON2 OFF2 ON3 OFF3"
// line per record.
#pragma once

#include <string>

// Puts the double into the engine table; print also writes each log line
// through the program's log.
void EngineDoubleInstall(bool print = false);
// Back to the engines this build lacks; the script and log are emptied.
void EngineDoubleRemove();
std::string EngineDoubleLog();
void EngineDoubleClearLog();

// Script of the DTMF and fax detector of a channel: the digit (or fax
// event) is heard for ms milliseconds, one 80-sample block each 10 ms, and
// its end reported with the duration in the block after.
void EngineDoubleHear(int chn, int event, int ms);
// The next result of the call-progress detector (index + 64) and of the
// conversation detector of a channel.
void EngineDoubleToneResult(int chn, int value);
void EngineDoubleConversationResult(int chn, int value);
// A caller-ID message the receiver finishes on its next block: the result
// words (at most 256) it leaves in the engine's result block.
void EngineDoubleCallerId(const unsigned short *words, int n);

// The G.711 coders of the double (also used by tests to make payloads).
unsigned char EngineDoubleLinearToUlaw(short pcm);
unsigned char EngineDoubleLinearToAlaw(short pcm);
short EngineDoubleUlawToLinear(unsigned char u);
short EngineDoubleAlawToLinear(unsigned char a);
