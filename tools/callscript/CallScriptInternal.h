// Shared between the harness and its doubles.
#pragma once

#include <string>
#include <vector>

#include "Call/CallPeers.h"
#include "support/call_media_double.h"

// Appends one transcript line (stamped while ticks are stepped).
void CallScriptEmit(const std::string &line);

// Values the doubles report, set by "set <double>[i]=v".
struct CallScriptDoubleState {
    int MWIFlag[8];
    int FXOConnectStatus[4];
    int MaxRingIndex;
    int HaveRevDTMF;
};
extern CallScriptDoubleState gCallScriptDoubles;

// real: the media server the doubles record in front of (null: they answer).
CallMediaDouble CallScriptMediaDoubles(const CallMediaDouble *real = nullptr);
CallPeerServices CallScriptPeerDoubles();

// The real mode behind "real sip,media" (CallScriptReal.cpp, which links the
// whole program); null where every process is played.
struct CallScriptRealMode {
    // Before the kernel starts: the program's wiring, the stored file loaded
    // as at start, the real SIP process's entry and call control's services
    // passed through the doubles. "" or why not.
    std::string (*Wire)(bool sip, bool media);
    // "terms <chn>": one line per line of the channel with a termination.
    std::vector<std::string> (*Terms)(int chn);
    // Undoes at the end of a script what Wire set up for it.
    void (*Reset)(bool media);
};
extern const CallScriptRealMode *gCallScriptReal;
