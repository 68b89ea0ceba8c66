// Build profile: the constants that make this program the key expansion
// module's build, read by every subsystem as plain globals.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstdint>

// Device types by role name; the program compares DeviceType with these only.
enum : std::uint16_t {
    DEVICE_TYPE_EXPANSION_MODULE = 1,
    DEVICE_TYPE_AUTO_ANSWER_PHONE,
    DEVICE_TYPE_RING_LED_PHONE_A,
    DEVICE_TYPE_RING_LED_PHONE_B,
    DEVICE_TYPE_RING_LED_PHONE_C,
    DEVICE_TYPE_COMPACT_PHONE_A,
    DEVICE_TYPE_COMPACT_PHONE_B,
    DEVICE_TYPE_COMPACT_PHONE_D,
    DEVICE_TYPE_PHONE_2LINE_A,
    DEVICE_TYPE_PHONE_2LINE_B,
    DEVICE_TYPE_PHONE_3LINE_A,
    DEVICE_TYPE_PHONE_3LINE_B,
    DEVICE_TYPE_PHONE_3LINE_C,
    DEVICE_TYPE_PHONE_3LINE_D,
    DEVICE_TYPE_PHONE_4LINE_A,
    DEVICE_TYPE_PHONE_4LINE_B,
    DEVICE_TYPE_PHONE_4LINE_C,
    DEVICE_TYPE_PHONE_4LINE_D,
    DEVICE_TYPE_FXS_FXO_ADAPTER_A,
    DEVICE_TYPE_FXS_FXO_ADAPTER_B,
    DEVICE_TYPE_FXS_FXO_GATEWAY_4,
    DEVICE_TYPE_FXS_FXO_GATEWAY_8,
    DEVICE_TYPE_FXO_GATEWAY_4,
    DEVICE_TYPE_FXO_GATEWAY_8,
    DEVICE_TYPE_FXS_GATEWAY_4,
    DEVICE_TYPE_FXS_GATEWAY_8,
    DEVICE_TYPE_FXS_ADAPTER_1_A,
    DEVICE_TYPE_FXS_ADAPTER_1_B,
    DEVICE_TYPE_FXS_ADAPTER_2_A,
    DEVICE_TYPE_FXS_ADAPTER_2_B,
    DEVICE_TYPE_LIFELINE_ADAPTER_A,
    DEVICE_TYPE_LIFELINE_ADAPTER_B,
    DEVICE_TYPE_LINE_UNIT_1_A,
    DEVICE_TYPE_LINE_UNIT_1_B,
    DEVICE_TYPE_LINE_UNIT_2,
    DEVICE_TYPE_LINE_UNIT_4,
    DEVICE_TYPE_LINE_UNIT_5,
    DEVICE_TYPE_CHANNEL_UNIT_A,
    DEVICE_TYPE_CHANNEL_UNIT_B,
};

extern std::uint16_t DeviceType;
extern std::uint16_t DevSubType;
extern std::uint16_t HwSubType;
extern int IsPhone;
extern int IsLcdPhone;
extern std::uint16_t PhyChnNums;
extern std::uint16_t LineNums;
extern std::uint16_t AidNums;
extern std::uint16_t LineKeyNums;
extern std::uint16_t MemoryKeyNums;
extern std::uint16_t ProgKeyNums;
extern std::uint16_t MaxConfLineNums;
extern int Fxs_or_Fxo[4];
extern int CodecSamples;
extern char ProductTypeStr[4];
extern char TitleStr[7];
extern char BootFileName[13];
extern char ImgFileName[12];
extern char WebFileName[12];
extern char CommCfgFileName[12];
extern char FactoryCfgFileName[16];
extern char UnifontFileName[12];
extern char ZV_SD_DIR[8];
extern std::uint16_t CurModule;

// Run-time globals kept with the profile.
extern int LedRingFlag;
extern int ChnLedMustOn;
extern int LifeLineRing_waitting;
extern int dtmf_level;
extern int user_tone_level;

// The board layer's LED switch (SetLedStatus), filled by the board layer.
// clang-format off
#define BUILD_PROFILE_HOOKS_SLOTS(X) \
    X(SetLedStatus, void(int on))
HOOK_TABLE(BuildProfileHooks, BUILD_PROFILE_HOOKS_SLOTS);
// clang-format on
extern BuildProfileHooks gBuildProfileHooks;

// Ring LED: start and stop its flashing.
void ReqRingLedFlash();
void StopRingLedFlash();

// Test-only: a test sets the profile of another device type before the code
// under test starts, and restores this build's afterwards. The program never
// calls these.
struct BuildProfile {
    std::uint16_t deviceType;
    std::uint16_t devSubType;
    int isPhone;
    int isLcdPhone;
    std::uint16_t phyChnNums;
    std::uint16_t lineNums;
    std::uint16_t aidNums;
    int fxsOrFxo[4];
};
BuildProfile BuildProfileOfThisBuild();
void BuildProfileSetForTest(const BuildProfile &p);
void BuildProfileResetForTest();
