// Build-profile values the store needs before the profile globals exist.
// TODO: switch to IsPhone / DeviceType / ProductTypeStr of Global/build_profile.h once their
// definitions land.
#pragma once

#include <cstdint>

#include "Global/build_profile.h"

inline int CfgTmpIsPhone = 0;
inline std::uint16_t CfgTmpDeviceType = DEVICE_TYPE_EXPANSION_MODULE;
inline const char *CfgTmpProductTypeStr = "743";
