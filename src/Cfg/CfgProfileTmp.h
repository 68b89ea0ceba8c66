// Build-profile values the store needs before the profile globals exist.
// TODO: switch to the profile's IsPhone / DeviceType once they land.
#pragma once

inline int CfgTmpIsPhone = 0;
