// A double of the SIP process's calls that its tests play (SipPro:: in
// SIP/sip_pro.h). A test program that links it leaves the program's own
// SIP/SipPro.cpp out of its link: each call goes to the entry of
// gSipProDouble, which starts as SipProReal(): the real function, but for the
// TCP and TLS links, which start null (they start threads and sockets of
// their own: a test runs on UDP unless it plays them). A test sets the
// entries it plays; a null entry skips the step (the setup request is logged
// as unhandled, the translator's event is taken and dropped), and where a
// result is read, the value in brackets stands.
#pragma once

#include "SIP/sip_pro.h"

struct SipProDouble {
    WORD32 (*QueuedMessages)(); // [0]
    void (*CallSetup)(CS_P_SETUP_Struct *setup);
    void (*FeatureCodeTimer)(WORD32 extra);
    int (*RegStart)(int aid, int flag); // [-1]
    void (*GetTUReportEvent)();
    jauthinfo_t *(*FindPstnCaller)(const char *username);        // [null]
    int (*sip_tcp_lib_init)();                                   // [-1]
    int (*SipsOpen)();                                           // [-1]
    int (*GetSipTcpConnectState)(int aid);                       // [0: down]
    int (*GetTLSConnectState)(int aid);                          // [0: down]
    int (*SipTcpSendMsg)(int aid, const char *text, int length); // [-1: refused]
    int (*SipsSendMsg)(int aid, const char *text, int length);   // [-1: refused]
};

extern SipProDouble gSipProDouble;
// Every entry the real function, the links null.
SipProDouble SipProReal();
