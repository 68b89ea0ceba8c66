// Feature-code synchronisation (the account dials the server's on and off
// codes of forward and do-not-disturb after it registers and after each
// save) and the datagram scrambler.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include "Global/records/CallRecords.h"
#include "SIP/vua.h"

// Pseudo-events of FeatureCodePro besides the core event types.
enum {
    FEATURE_CODE_REGISTERED = 1,
    FEATURE_CODE_INVITE_SENT = 1266,
    FEATURE_CODE_INVITE_NOT_SENT = 1269,
    FEATURE_CODE_CFG_SAVED = 1276,
};

int SendFeatureCodeEvent2Sip(int aid, int phase);
int FeatureCodeNextPhase(int aid);
int FeatureCodePro(int aid, int cid, int type, vua_event_t *event);
void CfgChangeFeatureCodePro();
// 4113: the feature-code call of call control's sender.
void SipFeatureCodeCall(CS_P_SETUP_Struct *setup);
// Timer 7: the do-not-disturb code's call is ended 2 s after its ACK.
void SipFeatureCodeTimer(WORD32 extra);
// Forgets a pending do-not-disturb wait (process start).
void SipFeatureReset();
// The call sender of the call requests (the new call id, or -1); null: the
// feature-code call is not placed.
// clang-format off
#define SIP_FEATURE_HOOKS_SLOTS(X) \
    X(SendNewInvite, int(CS_P_SETUP_Struct *setup))
HOOK_TABLE(SipFeatureHooks, SIP_FEATURE_HOOKS_SLOTS);
// clang-format on
extern SipFeatureHooks gSipFeatureHooks;

// The scrambler (its own inverse) and the unused byte reversal.
void EncryptSipRtpPro(char *buffer, uint16_t length, unsigned index);
// EncryptSipPro (SIP/sip_pro.h) calls it.
void EncryptRtpPro(char *packet, int length, unsigned Chn);
void DecryptSipTSN(char *buffer, uint16_t length);
