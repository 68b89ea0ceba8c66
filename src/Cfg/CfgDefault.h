// Factory values of the configuration record.
#pragma once

#include <cstdint>

#include "Cfg/CfgRecord.h"

// Time-zone index of this build.
constexpr uint32_t DefaultTimeZone = 18;

// Fills `CfgPtr` (always CfgBuffer) with the factory values of this build;
// they follow the customer build and model prefix of the product identity
// (CompanyStr, DeviceTypeStr).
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
