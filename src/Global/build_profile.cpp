/*
 * Defines the device description that other code reads as plain globals, and the flags that steer
 * the ring LED. Tests swap part of the description through one struct, and the reset sends this
 * build's values down the same path.
 */
#include "Global/build_profile.h"
#include "RTOS/oss/vos/hook_slots.h"

#include <atomic>

std::uint16_t DeviceType = DEVICE_TYPE_EXPANSION_MODULE;
std::uint16_t DevSubType = 2;
std::uint16_t HwSubType = 0;
int IsPhone = 0;
int IsLcdPhone = 1;
std::uint16_t PhyChnNums = 1;
std::uint16_t LineNums = 4;
std::uint16_t AidNums = 4;
std::uint16_t LineKeyNums = 4;
std::uint16_t MemoryKeyNums = 20;
std::uint16_t ProgKeyNums = 13;
std::uint16_t MaxConfLineNums = 5;
int Fxs_or_Fxo[4] = {2, -1, -1, -1};
int CodecSamples = 8000;
char ProductTypeStr[4] = "743";
char TitleStr[7] = "EXPAND";
char BootFileName[13] = "boot_743.bin";
char ImgFileName[12] = "img_743.bin";
char WebFileName[12] = "web_743.bin";
char CommCfgFileName[12] = "cfg_743.bin";
char FactoryCfgFileName[16] = "factory_743.bin";
char UnifontFileName[12] = "unifont.ttf";
char ZV_SD_DIR[8] = "/tmp/sd";

int LedRingFlag = 0;
int ChnLedMustOn = 0;
int LifeLineRing_waitting = 0;
int dtmf_level = -16;
int user_tone_level = -24;

BuildProfileHooks gBuildProfileHooks{};
HOOK_TABLE_REPORT(gBuildProfileHooks);

void ReqRingLedFlash()
{
    LedRingFlag = 1;
}

void StopRingLedFlash()
{
    LedRingFlag = 0;
    // Only the value 1 keeps the LED from being switched off. The hook is read once into f, so the
    // null check and the call use the same pointer.
    if (ChnLedMustOn != 1)
        if (void (*f)(int) = gBuildProfileHooks.SetLedStatus)
            f(0);
}

BuildProfile BuildProfileOfThisBuild()
{
    // These values repeat the initializers above and must change with them, or a reset would not
    // restore the start state.
    return BuildProfile{DEVICE_TYPE_EXPANSION_MODULE, 2, 0, 1, 1, 4, 4, {2, -1, -1, -1}};
}

// HwSubType, the key counts and the file names are not covered; a test that changes them must
// restore them itself.
void BuildProfileSetForTest(const BuildProfile &p)
{
    DeviceType = p.deviceType;
    DevSubType = p.devSubType;
    IsPhone = p.isPhone;
    IsLcdPhone = p.isLcdPhone;
    PhyChnNums = p.phyChnNums;
    LineNums = p.lineNums;
    AidNums = p.aidNums;
    for (int i = 0; i < 4; ++i)
        Fxs_or_Fxo[i] = p.fxsOrFxo[i];
}

void BuildProfileResetForTest()
{
    BuildProfileSetForTest(BuildProfileOfThisBuild());
}
