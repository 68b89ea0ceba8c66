// Product identity (the model text every part shows and sends) and the
// version texts of boot loader, system image and program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

extern char CompanyStr[32];    // customer build
extern char DeviceTypeStr[32]; // model family prefix
extern char OEMTypeStr[32];    // model text worked out by GetProductTypeStr
extern char CopyrightStr[60];  // the build's copyright text

// Rewrites OEMTypeStr from the build identity and the configured tag.
void GetProductTypeStr();

// Appends "BOOT--", "IMG--" or "VOIP--" (type 0, 1, 2), the version and
// "(<build time>)" to the text in `dst`, within `dstSize` bytes. Returns the
// new length, or 0 for a null dst or another type (dst unchanged).
uint16_t GetVerShowStr(char *dst, unsigned type, size_t dstSize);
// The same for the stored image head (types 0 and 1, label "IMG--").
uint16_t GetImageVerShowStr(char *dst, unsigned type, size_t dstSize);

// Rebuild steps of the store.
void UpdateHardwareVolume();
void UpdateFxoCfg();

// Services of other subsystems; null: no stored heads, no board volumes, no
// FXO parsers.
// clang-format off
#define CFG_PRODUCT_SERVICES_SLOTS(X) \
    X(GetVersionStr, int(char *VerStr, unsigned VerType)) \
    X(GetVerMakeTimeStr, int(char *text, unsigned VerType)) \
    X(GetImageVersionStr, int(char *VerStr, unsigned VerType)) \
    X(GetImageVersionTimeStr, int(char *VerStr, unsigned VerType)) \
    X(SetWorkingVolumes, void(uint8_t speaker, uint8_t handset, uint8_t headset, uint8_t ringing)) \
    X(FxoParsers, void(), 5) /* delay before dial, digit length, digit volume, dial pause, stage method */
HOOK_TABLE(CfgProductServices, CFG_PRODUCT_SERVICES_SLOTS);
// clang-format on
extern CfgProductServices gCfgProductServices;
