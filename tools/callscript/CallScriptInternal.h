// Shared between the harness and its doubles.
#pragma once

#include <string>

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
