// Registration policy of the SIP process: each account registers with its
// registrar, refreshes, backs off after failures (20, 40, 80, 160 s),
// moves to its failover servers when the registrar does not answer and
// returns to the primary when it prefers it; changes are reported to call
// control (797, 798), the screen bridge and the Action URL service.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include "SIP/vua.h"

int RegStart(int aid, int flag);
// The account's credentials in the core whether it registers or not, so that
// a challenge to its calls and messages is answered; kept as they are while
// the account's user, id and password stay the same.
void RegAccountCredentials(int aid);
void Reg423Pro(vua_event_t *event);
void ReleaseRegister(int aid);
void Primary_Failover_Switch(int aid);
int PreferPrimaryServer(int aid);
// VUA_REGISTRATION_SUCCESS and _FAILURE from the translator.
void SipRegistrationPro(vua_event_t *event);
// One account on every supervision tick.
void RegSupervise(int aid);

// The device MAC as 12 lower-case hex digits ("Mac" header); null: from
// the store's interface address hook.
// clang-format off
#define SIP_REGISTER_HOOKS_SLOTS(X) \
    X(GetCfgFileMacStr, int(char *out))
HOOK_TABLE(SipRegisterHooks, SIP_REGISTER_HOOKS_SLOTS);
// clang-format on
extern SipRegisterHooks gSipRegisterHooks;

// Model names of the OEM User-Agent (build settings).
#ifndef VOIP_OEM_MODEL_LIFELINE
#define VOIP_OEM_MODEL_LIFELINE "LL-2"
#endif
#ifndef VOIP_OEM_MODEL_FXS_FXO
#define VOIP_OEM_MODEL_FXS_FXO "FX-2"
#endif
