// Factory values of the configuration record.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstdint>

#include "Cfg/CfgRecord.h"

// Time-zone index of this build.
constexpr uint32_t DefaultTimeZone = 18;

// Customer build and model prefix the defaults depend on. Product identity
// fills this hook; unset, the maker's own build ("Corvane", "VY") is assumed.
struct CfgDefaultIdentity {
    const char *companyStr;
    const char *deviceTypeStr;
};
// clang-format off
#define CFG_DEFAULT_HOOKS_SLOTS(X) \
    X(Identity, CfgDefaultIdentity())
HOOK_TABLE(CfgDefaultHooks, CFG_DEFAULT_HOOKS_SLOTS);
// clang-format on
extern CfgDefaultHooks gCfgDefaultHooks;

// Fills `CfgPtr` (always CfgBuffer) with the factory values of this build.
void SetDefaultCfg(CfgStructTg *CfgPtr);

// Writes the default functions of the 14 programmable keys into CfgBuffer.
void SetProgKey2Default();

// Saves the record (after the programmable keys were reset from the web)
// without reading it back or rebuilding anything derived from it. A text
// that does not fit is not written.
void SaveProgKeyDefaut2Flash();

// At start-up: gives the programmable keys their defaults when the stored
// configuration left the first four without a function.
void TempCheckProgKeySetting();

// The factory text of a key whose empty value restores its default
// (LoginUser1, CopyRight); null for other keys.
const char *CfgDefaultTextOfKey(uint16_t key);
