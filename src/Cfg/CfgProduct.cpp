/*
 * Works out the model text from the customer build, the device type and the configured tag, and
 * puts together the version texts. GetProductTypeStr clears OEMTypeStr and asks CustomerModel for
 * a text, falling back to ProductTypeStr when no case matches. Both version functions go through
 * AppendVersion, which takes its data from the hooks in gCfgProductServices. The tag and the
 * volumes come from CfgBuffer, so the record has to be filled first.
 */
#include "Cfg/CfgProduct.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

char CompanyStr[32] = "Corvane";
char DeviceTypeStr[32] = "VY";
char OEMTypeStr[32];
char CopyrightStr[60] = "Copyright (C) Corvane. All rights reserved.";
// Only the FXO parsers are set here; the other slots start null, and each use below tests its slot
// first.
CfgProductServices gCfgProductServices = {
    .FxoParsers = {CfgPraseFxoDelayBeforeDial, CfgPraseFxoDtmfDigitLen, CfgPraseFxoDtmfDigitVol,
                   CfgPraseFxoDtmfDialPause, CfgPraseFxoStageMethod},
};
HOOK_TABLE_REPORT(gCfgProductServices);

namespace
{

bool Is(const char *s)
{
    return std::strcmp(CompanyStr, s) == 0;
}

bool OneOf(std::initializer_list<uint16_t> types)
{
    for (uint16_t t : types)
        if (DeviceType == t)
            return true;
    return false;
}

void SetOem(const char *text)
{
    CfgCopyText(OEMTypeStr, text);
}

// Model texts of the customer builds: customer data, one short text per case.
bool CustomerModel()
{
    if (Is("Tamrisko") &&
        OneOf({DEVICE_TYPE_FXS_FXO_ADAPTER_A, DEVICE_TYPE_FXS_FXO_ADAPTER_B, DEVICE_TYPE_FXS_GATEWAY_8})) {
        SetOem(DeviceType == DEVICE_TYPE_FXS_GATEWAY_8 ? "TG8" : "TA2");
        return true;
    }
    if (Is(" ")) {
        char t[8];
        if (OneOf({DEVICE_TYPE_FXO_GATEWAY_4, DEVICE_TYPE_FXO_GATEWAY_8})) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(DeviceType));
            // Leaves out the second hex digit: 0x1234 gives "134".
            t[0] = hex[0];
            t[1] = hex[2];
            t[2] = hex[3];
            t[3] = '\0';
        } else {
            // Leaves out the third hex digit instead: 0x1234 gives 0x120 | 0x4 = 0x124, so "124".
            // Values below 0x100 are padded with blanks on the left.
            unsigned v = ((DeviceType & 0xFF00u) >> 4) | (DeviceType & 0x000Fu);
            std::snprintf(t, sizeof t, "%3x", v);
        }
        SetOem(t);
        return true;
    }
    if (Is("BRUNOVEX") &&
        OneOf({DEVICE_TYPE_FXS_ADAPTER_2_A, DEVICE_TYPE_FXS_ADAPTER_2_B, DEVICE_TYPE_FXS_ADAPTER_1_B,
               DEVICE_TYPE_LIFELINE_ADAPTER_A, DEVICE_TYPE_LIFELINE_ADAPTER_B, DEVICE_TYPE_FXS_FXO_ADAPTER_A,
               DEVICE_TYPE_FXS_FXO_ADAPTER_B, DEVICE_TYPE_LINE_UNIT_2, DEVICE_TYPE_COMPACT_PHONE_B,
               DEVICE_TYPE_FXS_GATEWAY_4, DEVICE_TYPE_FXS_GATEWAY_8, DEVICE_TYPE_FXO_GATEWAY_4,
               DEVICE_TYPE_FXO_GATEWAY_8})) {
        SetOem("BX1");
        return true;
    }
    if (Is("PALIX") &&
        OneOf({DEVICE_TYPE_FXS_ADAPTER_2_A, DEVICE_TYPE_FXS_ADAPTER_2_B, DEVICE_TYPE_FXS_ADAPTER_1_B,
               DEVICE_TYPE_FXS_FXO_ADAPTER_B, DEVICE_TYPE_LINE_UNIT_2, DEVICE_TYPE_COMPACT_PHONE_B,
               DEVICE_TYPE_FXS_GATEWAY_4, DEVICE_TYPE_FXO_GATEWAY_4, DEVICE_TYPE_FXO_GATEWAY_8})) {
        SetOem("PX1");
        return true;
    }
    if (Is("Murenne") && DeviceType == DEVICE_TYPE_RING_LED_PHONE_A && DevSubType == 2) {
        static const char *const kTexts[4] = {"M1", "M2", "M3", "M4"};
        // HwSubType 1 to 4 picks kTexts[0] to kTexts[3]; another value gives the plain product
        // text.
        SetOem(HwSubType >= 1 && HwSubType <= 4 ? kTexts[HwSubType - 1] : ProductTypeStr);
        return true;
    }
    if (Is("SOLVIRA") && DeviceType == DEVICE_TYPE_LINE_UNIT_2) {
        SetOem("SV2");
        return true;
    }
    if (Is("QVIM")) {
        SetOem("Q1");
        return true;
    }
    // These four builds ignore the tag even when their device type matched no case above. A tag
    // match also overwrites CompanyStr and DeviceTypeStr, so later readers see the new identity;
    // the next call takes this branch again while the tag stays.
    if (!Is("PALIX") && !Is("SOLVIRA") && !Is("QVIM") && !Is(" ") &&
        std::strcmp(CfgBuffer.OEMTag, "FENDRA") == 0) {
        CfgCopyText(CompanyStr, CfgBuffer.OEMTag);
        CfgCopyText(DeviceTypeStr, "F");
        if (OneOf({DEVICE_TYPE_PHONE_4LINE_A, DEVICE_TYPE_PHONE_4LINE_C, DEVICE_TYPE_PHONE_2LINE_B}))
            SetOem("F4");
        else
            SetOem(ProductTypeStr);
        return true;
    }
    return false;
}

// Appends `s` to the text in dst within size; false when it does not fit.
bool Append(char *dst, size_t size, const char *s)
{
    size_t have = strnlen(dst, size);
    size_t n = std::strlen(s);
    // The first test catches a dst without a terminator and keeps the subtraction from wrapping.
    // With size 32 and 20 characters present, 11 more fit, since the terminator needs the last
    // byte.
    if (have >= size || n >= size - have)
        return false;
    std::memcpy(dst + have, s, n + 1);
    return true;
}

void BuildTimeText(char *out, size_t n)
{
    zv_printf("Image file head maybe not exist!Use Time %s %s instand\n", __DATE__, __TIME__);
    std::snprintf(out, n, "%s %s", __DATE__, __TIME__);
}

uint16_t AppendVersion(char *dst, size_t size, const char *label, bool image, unsigned type)
{
    // The hooks are given no buffer size, so each may write at most 63 characters and the
    // terminator.
    char ver[64] = {}, when[64] = {};
    const CfgProductServices &s = gCfgProductServices;
    int (*verFn)(char *, unsigned) = image ? s.GetImageVersionStr : s.GetVersionStr;
    int (*timeFn)(char *, unsigned) = image ? s.GetImageVersionTimeStr : s.GetVerMakeTimeStr;
    if (verFn == nullptr || verFn(ver, type) != 0)
        CfgCopyText(ver, "0.0.0.1");
    if (timeFn == nullptr || timeFn(when, type) != 0)
        BuildTimeText(when, sizeof when);
    // The longest case is label 6, version 63, time 63, two brackets and the terminator: 135
    // bytes.
    char text[160];
    std::snprintf(text, sizeof text, "%s%s(%s)", label, ver, when);
    Append(dst, size, text);
    // A text that does not fit leaves dst as it was, and the old length is returned.
    return static_cast<uint16_t>(strnlen(dst, size));
}

} // namespace

void GetProductTypeStr()
{
    std::memset(OEMTypeStr, 0, sizeof OEMTypeStr);
    if (!CustomerModel())
        CfgCopyText(OEMTypeStr, sizeof OEMTypeStr, ProductTypeStr, sizeof ProductTypeStr - 1);
}

uint16_t GetVerShowStr(char *dst, unsigned type, size_t dstSize)
{
    static const char *const kLabels[3] = {"BOOT--", "IMG--", "VOIP--"};
    uint16_t t = static_cast<uint16_t>(type);
    if (dst == nullptr || t > 2)
        return 0;
    return AppendVersion(dst, dstSize, kLabels[t], false, t);
}

uint16_t GetImageVerShowStr(char *dst, unsigned type, size_t dstSize)
{
    uint16_t t = static_cast<uint16_t>(type);
    if (dst == nullptr || t > 1)
        return 0;
    return AppendVersion(dst, dstSize, "IMG--", true, t);
}

void UpdateHardwareVolume()
{
    // All four arguments are uint8_t, so a swapped pair would still compile; the order is speaker,
    // handset, headset, ringing.
    if (gCfgProductServices.SetWorkingVolumes)
        gCfgProductServices.SetWorkingVolumes(CfgBuffer.HandfreeVolume, CfgBuffer.HandsetVolume,
                                              CfgBuffer.HeadsetVolume, CfgBuffer.RingingVolume);
}

void UpdateFxoCfg()
{
    for (auto fn : gCfgProductServices.FxoParsers)
        if (fn != nullptr)
            fn();
}
