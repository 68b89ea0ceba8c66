/*
 * Turns stored settings into values the device can use, by clamping, defaulting or translating
 * them, and writes new settings back into the same record. Most lookups first map an account or
 * channel to its profile with PidOfAid, PidOfChn or FxoPid, then read that profile's entry. Some
 * getters repair the record as they read it, so a call can change a setting. The hardware
 * selections read through these getters and pass the result to gCfgAccessServices, where a slot is
 * tested before it is called, so an unset service means a fallback value or no action.
 */
#include "Cfg/CfgAccess.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgPick.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Global/build_profile.h"
#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"

// Only these two slots are set here. The other services have to be assigned before the functions
// that use them can have an effect.
CfgAccessServices gCfgAccessServices = {
    .AccountTransportType = CfgGetAccountTransport,
    .ShowFxoChannel = ShowFxoChannel,
};
HOOK_TABLE_REPORT(gCfgAccessServices);

namespace
{

using namespace cfg_pick;

// A reference to the live record, not a copy: an assignment through C is seen at once by other
// readers of CfgBuffer.
CfgStructTg &C = CfgBuffer;

} // namespace

// The plain getters are generated from cfg_getters.txt; these have logic.

// Per account, through its profile.
uint16_t CfgHookFlashMaxMs(int aid)
{
    // The result is held within 70 to 2000, so a stored 50 reads as 70 and 3000 as 2000. The
    // record itself keeps the stored value.
    uint16_t v = At(C.HookFlashMaxMs, PidOfAid(aid));
    return v < 70 ? 70 : v > 2000 ? 2000 : v;
}

uint16_t CfgHookFlashMinMs(int aid)
{
    // Same scheme with the range 40 to 300, again without changing the record.
    uint16_t v = At(C.HookFlashMinMs, PidOfAid(aid));
    return v < 40 ? 40 : v > 300 ? 300 : v;
}

uint8_t CfgGetiLBCPayloadType(int aid)
{
    uint8_t v = At(C.iLBCPayloadType, PidOfAid(aid));
    // 96 to 127 is the dynamic payload range of RTP. A value outside it is replaced by 97, not
    // moved to the nearest end, so 130 also gives 97.
    return v >= 96 && v <= 127 ? v : 97;
}

// Per channel, through its profile.
int CfgGetCodecTxGain(unsigned Chn)
{
    return CfgGain2SetGain(At(C.GainTx, PidOfChn(Chn)));
}
int CfgGetCodecRxGain(unsigned Chn)
{
    return CfgGain2SetGain(At(C.GainRx, PidOfChn(Chn)));
}

uint8_t CfgGetDTMFPayloadType(unsigned Chn)
{
    uint8_t v = At(C.DTMFPayloadType, PidOfChn(Chn));
    // Zero counts as not set and gives 101. Other values pass unchecked.
    return v == 0 ? 101 : v;
}

uint8_t CfgGetJitterBufLen(unsigned Chn)
{
    uint8_t v = At(C.JitterBufLen, PidOfChn(Chn));
    // Setting 0 gives 3 and 2 gives 15; 1 and any value above 2 give 7.
    return v == 0 ? 3 : v == 2 ? 15 : 7;
}

// Device-wide.
uint16_t CfgGetLcdShowTime()
{
    return C.LcdShowTime == 0 ? 1 : C.LcdShowTime;
}

// Depending on other settings.
int CfgGetSipTransportType(int aid)
{
    unsigned pid = PidOfAid(aid);
    // With the DNS flag at 2 the transport comes from the service for this account. Otherwise, or
    // with the slot unset, the profile's stored type is used.
    if (At(C.UseDnsSrvFlag, pid) == 2 && gCfgAccessServices.AccountTransportType)
        return gCfgAccessServices.AccountTransportType(aid);
    return At(C.SipTransportType, pid);
}

int CfgGetDnsSrvFlag(int pid)
{
    // Takes a profile number, not an account. The sign is tested before the cast, which would turn
    // -1 into a huge index.
    return pid >= 0 ? At(C.UseDnsSrvFlag, static_cast<unsigned>(pid)) : 0;
}

uint32_t CfgGetUseNATIP(int aid)
{
    unsigned pid = PidOfAid(aid);
    // Only profiles 0 to 3 are read from UseNatIP; this test guards the direct index below.
    if (pid > 3)
        return 0;
    struct in_addr a;
    // inet_pton accepts only a numeric dotted address, so a host name or an empty text gives 0,
    // which callers read as no address.
    if (inet_pton(AF_INET, C.UseNatIP[pid], &a) != 1)
        return 0;
    uint32_t v = ntohl(a.s_addr);
    return v == 0 || v == 0xFFFFFFFFu ? 0 : v;
}

int CfgNeedRunStun()
{
    // One profile among the first four that is active and has NAT traversal set to exactly 1 is
    // enough.
    for (unsigned p = 0; p < 4; ++p)
        if (C.AccountActive[p] == 1 && C.NATTraversalFlag[p] == 1)
            return 1;
    return 0;
}

uint8_t CfgGet100RelFlag(int aid, int CallPart)
{
    // Answers 0 for any CallPart other than 1, whatever is stored. CfgGetEarlySessionFlag follows
    // the same rule.
    return CallPart == 1 ? At(C.ReliableRetransmission, Self(aid)) : 0;
}

uint8_t CfgGetEarlySessionFlag(int aid, int CallPart)
{
    return CallPart == 1 ? At(C.EarlySession, Self(aid)) : 0;
}

uint8_t CfgGetVoiceFramesPerTX(unsigned Vocoder, unsigned aid)
{
    unsigned pid = PidOfAid(static_cast<int>(aid));
    // Codec number 98 takes its count from iLBCFrameSize: a setting of 1 gives 3 frames, anything
    // else 2. The other codecs share the profile's VoiceFramesPerTX.
    if (Vocoder == 98)
        return At(C.iLBCFrameSize, pid) == 1 ? 3 : 2;
    return At(C.VoiceFramesPerTX, pid);
}

int CfgGetVocoderInfo(CFG_VOCODER_INFO *info, unsigned aid)
{
    if (info == nullptr)
        return -1;
    // Clearing first sets VocoderNums to 0, which serves as the write position below, and leaves
    // unused entries zero.
    std::memset(info, 0, sizeof *info);
    unsigned pid = PidOfAid(static_cast<int>(aid));
    const uint8_t codecs[6] = {At(C.FirstCodec, pid), At(C.SecondCodec, pid), At(C.ThirdCodec, pid),
                               At(C.ForthCodec, pid), At(C.FifthCodec, pid),  At(C.SixthCodec, pid)};
    // Keeps the first appearance of each codec, so the preference order survives. Settings 0, 8,
    // 0, 18, 8, 0 give the list 0, 8, 18 and VocoderNums 3. A 0 is a codec number like the others,
    // not an empty place, so the list holds at least one entry.
    for (int i = 0; i < 6; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j)
            repeated = repeated || codecs[j] == codecs[i];
        if (i > 0 && repeated)
            continue;
        info->CodecType[info->VocoderNums] = codecs[i];
        info->Interval[info->VocoderNums] = CfgGetVoiceFramesPerTX(codecs[i], aid);
        ++info->VocoderNums;
    }
    return 0;
}

int CfgGain2SetGain(unsigned CfgGain)
{
    // The setting is an index into this table, not a gain: 1 gives 6, 7 gives 10 and 10 gives -10.
    // The index is cut to 8 bits first, and values above 10 give 0.
    static const int kGain[11] = {0, 6, 4, 2, -2, -4, -6, 10, 8, -8, -10};
    uint8_t g = static_cast<uint8_t>(CfgGain);
    return g <= 10 ? kGain[g] : 0;
}

int CfgGetSyslogLevel()
{
    // Settings 1 to 4 become the syslog severities debug, informational, warning and error. Other
    // settings give 0.
    switch (C.SyslogLevel) {
    case 1:
        return 7;
    case 2:
        return 6;
    case 3:
        return 4;
    case 4:
        return 3;
    default:
        return 0;
    }
}

char *CfgGetSnmpManagerIp(unsigned unit)
{
    // Units count from 1, and only the low 16 bits are compared. Unit 0 or 5 gives null, so
    // callers must test the result.
    switch (static_cast<uint16_t>(unit)) {
    case 1:
        return Txt(C.SnmpManagerIp_1);
    case 2:
        return Txt(C.SnmpManagerIp_2);
    case 3:
        return Txt(C.SnmpManagerIp_3);
    case 4:
        return Txt(C.SnmpManagerIp_4);
    default:
        return nullptr;
    }
}

char *CfgGetPhoneBookURL(int index)
{
    if (index < 0 || index > 4)
        return nullptr;
    // A text of six characters or fewer counts as no URL. The pointer leads into the record, so
    // writing through it changes the setting.
    return std::strlen(C.PhoneBookURL[index]) > 6 ? C.PhoneBookURL[index] : nullptr;
}

namespace
{
// 0xFFFF stands for an unset port and is reported as 0.
uint16_t PortOrZero(uint16_t p)
{
    return p == 0xFFFF ? 0 : p;
}
} // namespace

// The index is cut to 16 bits before the lookup, so 65536 reads entry 0. The seven getters after
// this one treat their index the same way.
char *CfgGetBSPBUserName(unsigned g)
{
    return Txt(C.BroadSoftUserName, static_cast<uint16_t>(g));
}
char *CfgGetBSPBPassWord(unsigned g)
{
    return Txt(C.BroadSoftPassword, static_cast<uint16_t>(g));
}
char *CfgGetBSPBUrl(unsigned g)
{
    return Txt(C.BroadSoftServer, static_cast<uint16_t>(g));
}
uint16_t CfgGetBSPBPort(unsigned g)
{
    return PortOrZero(At(C.BroadSoftPort, static_cast<uint16_t>(g)));
}
char *CfgGetBSCLUserName(unsigned l)
{
    return Txt(C.CallLogUserName, static_cast<uint16_t>(l));
}
char *CfgGetBSCLPassWord(unsigned l)
{
    return Txt(C.CallLogPassword, static_cast<uint16_t>(l));
}
char *CfgGetBSCLUrl(unsigned l)
{
    return Txt(C.CallLogServer, static_cast<uint16_t>(l));
}
uint16_t CfgGetBSCLPort(unsigned l)
{
    return PortOrZero(At(C.CallLogPort, static_cast<uint16_t>(l)));
}

uint16_t CfgGetTimeZone()
{
    // Indexes 0 to 104 are translated. A higher one, or an unset translator, gives 0, which a
    // caller cannot tell from a translated 0.
    if (C.TimeZone > 104 || gCfgAccessServices.IndexTransTimeZone == nullptr)
        return 0;
    return gCfgAccessServices.IndexTransTimeZone(C.TimeZone);
}

char *CfgGetPSTNAccessCode()
{
    // An empty code is replaced in the record itself, so the default shows up in later reads of
    // the setting too. The caller gets a pointer into the record.
    if (C.PSTNAccessCode[0] == '\0')
        CfgCopyText(C.PSTNAccessCode, "*00");
    return C.PSTNAccessCode;
}

char *CfgGetDigitmapStr(unsigned Chn)
{
    unsigned pid = PidOfChn(Chn);
    if (pid >= 8)
        return nullptr;
    // An empty digit map is filled in the record with a pattern for one or more digits or stars. A
    // profile of 8 or above returns null before the array is touched.
    if (C.Digitmap[pid][0] == '\0')
        CfgCopyText(C.Digitmap[pid], "{[x*]+}");
    return C.Digitmap[pid];
}

uint16_t CfgGetFxsCurrentDuration(unsigned Chn)
{
    unsigned pid = PidOfChn(Chn);
    if (pid >= 4)
        return 0;
    // v is a reference, so the clamp to 100 to 10000 also corrects the record: a stored 50 becomes
    // 100 for good. A profile above 3 returns 0, which lies outside that range.
    uint16_t &v = C.FXSCurrentDuration[pid];
    if (v < 100)
        v = 100;
    else if (v > 10000)
        v = 10000;
    return v;
}

namespace
{
bool IsFxsFxoAdapter()
{
    return DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_A || DeviceType == DEVICE_TYPE_FXS_FXO_ADAPTER_B;
}
// On the two adapter types every channel uses profile 0 for its FXO settings; elsewhere the
// channel's own profile applies. Getters and setters for these settings both come through here, so
// they reach the same entry.
unsigned FxoPid(unsigned Chn)
{
    return IsFxsFxoAdapter() ? 0 : PidOfChn(Chn);
}
} // namespace

uint8_t CfgGetFXOCIDTransferType(unsigned Chn)
{
    uint8_t v = At(C.FXOCIDTransferType, FxoPid(Chn));
    // Types 0 to 3 are kept and anything higher becomes 1.
    return v >= 4 ? 1 : v;
}

char *CfgGetPinVoip2Pstn(unsigned Chn)
{
    return Txt(C.PinVoip2Pstn, FxoPid(Chn));
}
char *CfgGetPinPstn2Voip(unsigned Chn)
{
    return Txt(C.PinPstn2Voip, FxoPid(Chn));
}

uint16_t CfgGetFXOSilenceTimeout()
{
    uint16_t v = C.FXOSilenceTimeout;
    return v < 10 ? 10 : v > 300 ? 300 : v;
}

uint16_t CfgGetLldpInterval()
{
    uint16_t v = C.LLDPPacketInterval;
    // Zero means not set and gives 120, while 3600 is the ceiling. Small values such as 1 pass as
    // they are.
    return v == 0 ? 120 : v >= 3600 ? 3600 : v;
}

uint8_t CfgGetDssKeyTranMode()
{
    // A mode above 2 is reset to 0 in the record, not only in the result.
    if (C.TransferMode > 2)
        C.TransferMode = 0;
    return C.TransferMode;
}

uint8_t CfgGetMultiKeyMode(int k)
{
    // A negative key number must be caught before the cast to unsigned. The three getters below do
    // the same.
    return k >= 0 ? At(C.MultiKeyMode, static_cast<unsigned>(k)) : 0;
}
uint8_t CfgGetMultiKeyAid(int k)
{
    return k >= 0 ? At(C.MultiKeyAid, static_cast<unsigned>(k)) : 0;
}
char *CfgGetMultiKeyName(int k)
{
    return k >= 0 ? Txt(C.MultiKeyName, static_cast<unsigned>(k)) : nullptr;
}
char *CfgGetMultiKeyUserId(int k)
{
    return k >= 0 ? Txt(C.MultiKeyUserId, static_cast<unsigned>(k)) : nullptr;
}

int CfgGetRingId(int aid, const char *Caller)
{
    if (IsPhone == 1) {
        int id = gCfgAccessServices.GetRingToneID ? gCfgAccessServices.GetRingToneID(Caller) : 0;
        int max =
            gCfgAccessServices.MSGetMaxLoadedRingIndex ? gCfgAccessServices.MSGetMaxLoadedRingIndex() : 0;
        // An id outside 0 to max falls back to the highest loaded ring: with max 9, both 12 and -1
        // give 9. With neither service set the result is 0.
        return id < 0 || id > max ? max : id;
    }
    unsigned pid = PidOfAid(aid);
    if (pid >= 8 || Caller == nullptr)
        return 0;
    // The three caller entries are compared in order and the first exact match decides. The test
    // for an empty entry keeps an empty Caller from matching an unused one. No match gives tone 0.
    if (C.DisRingCallId_1[pid][0] && std::strcmp(C.DisRingCallId_1[pid], Caller) == 0)
        return C.DisRingTone_1[pid];
    if (C.DisRingCallId_2[pid][0] && std::strcmp(C.DisRingCallId_2[pid], Caller) == 0)
        return C.DisRingTone_2[pid];
    if (C.DisRingCallId_3[pid][0] && std::strcmp(C.DisRingCallId_3[pid], Caller) == 0)
        return C.DisRingTone_3[pid];
    return 0;
}

namespace
{
// Needs an active account and scheme 2 or 6. Scheme 9 counts only where allowNine is set, which
// the device-wide test does and the per-channel test does not.
bool ProfileDetectsDTAS(unsigned p, bool allowNine)
{
    uint8_t s = At(C.CallerIDScheme, p);
    return At(C.AccountActive, p) == 1 && (s == 2 || s == 6 || (allowNine && s == 9));
}
} // namespace

int DeviceNeedDetectDTAS()
{
    // The device type decides which two profiles are looked at: 0 and 1 for these types, 2 and 3
    // for the gateways below. One match is enough, and other types give 0.
    if (IsFxsFxoAdapter() || DeviceType == DEVICE_TYPE_FXO_GATEWAY_4 ||
        DeviceType == DEVICE_TYPE_FXO_GATEWAY_8)
        return ProfileDetectsDTAS(0, true) || ProfileDetectsDTAS(1, true) ? 1 : 0;
    if (DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_4 || DeviceType == DEVICE_TYPE_FXS_FXO_GATEWAY_8)
        return ProfileDetectsDTAS(2, true) || ProfileDetectsDTAS(3, true) ? 1 : 0;
    return 0;
}

namespace
{
bool IsFxoChannel(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    // The range test has to come first, as it guards the read of Fxs_or_Fxo. A 0 there marks an
    // FXO line.
    return c < 4 && Fxs_or_Fxo[c] == 0;
}
} // namespace

int ChnNeedDetectDTAS(unsigned Chn)
{
    return IsFxoChannel(Chn) && ProfileDetectsDTAS(PidOfChn(Chn), false) ? 1 : 0;
}

int CidNeedDetectPOLI(unsigned Chn)
{
    uint8_t s = At(C.CallerIDScheme, PidOfChn(Chn));
    // Scheme 9 is handled here for a single channel, where ChnNeedDetectDTAS leaves it out. Unlike
    // that function, this one does not ask whether the account is active.
    return IsFxoChannel(Chn) && (s == 3 || s == 7 || s == 9) ? 1 : 0;
}

int CfgGetSessionExpiration(int aid, int Caller, SessionExpirationStruct *SEPtr)
{
    if (SEPtr == nullptr)
        return -1;
    unsigned p = PidOfAid(aid);
    if (p >= 8)
        return -1;
    // Values outside 1 to 1200 are replaced in the record by the default, not by the nearest
    // limit, so 1800 becomes 180. This happens before the role tests, even when the call then
    // returns -1.
    if (C.SessionExpiration[p] == 0 || C.SessionExpiration[p] > 1200)
        C.SessionExpiration[p] = 180;
    if (C.MinSE[p] == 0 || C.MinSE[p] > 1200)
        C.MinSE[p] = 90;
    SEPtr->SessionExpiration = C.SessionExpiration[p];
    SEPtr->MinSE = C.MinSE[p];
    // Only the fields of the matching role are filled, and 0 is returned. If no timer is requested
    // for that role, the result is -1 with the two times already written and the other fields of
    // SEPtr untouched.
    if (Caller == 1 && (C.CallerReqTimer[p] == 1 || C.ForceTimer[p] == 1)) {
        SEPtr->CallerReqTimer = C.CallerReqTimer[p];
        SEPtr->ForceTimer = C.ForceTimer[p];
        SEPtr->ForceInvite = C.ForceInvite[p];
        SEPtr->UACSpecifyRefresher = C.UACSpecifyRefresher[p];
        return 0;
    }
    if (Caller == 0 && (C.CalleeReqTimer[p] == 1 || C.ForceTimer[p] == 1)) {
        SEPtr->CalleeReqTimer = C.CalleeReqTimer[p];
        SEPtr->ForceTimer = C.ForceTimer[p];
        SEPtr->ForceInvite = C.ForceInvite[p];
        SEPtr->UASSpecifyRefresher = C.UASSpecifyRefresher[p];
        return 0;
    }
    return -1;
}

int CfgGetDoCallTestFlag(unsigned Chn)
{
    static const char *const kWords[9] = {"test",          "phonebook",    "reopenpcm",
                                          "restartpcm",    "restart20709", "enabletelnet",
                                          "disabletelnet", "enableftp",    "disableftp"};
    uint16_t c = static_cast<uint16_t>(Chn);
    if (c >= 8)
        return 0;
    const char *t = C.OffhookAutoDial[c];
    // Matches by prefix and returns the word's position counted from 1, so "test123" gives 1 and
    // "enabletelnet" gives 6. 0 means an ordinary entry.
    for (int i = 0; i < 9; ++i)
        if (std::strncmp(t, kWords[i], std::strlen(kWords[i])) == 0)
            return i + 1;
    return 0;
}

int CfgClearTestFlag(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    // The test word and the auto-dial number share this field, so clearing the flag removes the
    // number as well.
    if (c < 8)
        std::memset(C.OffhookAutoDial[c], 0, sizeof C.OffhookAutoDial[c]);
    return 0;
}

char *CfgGetOffhookAutoDial(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    if (c >= PhyChnNums || c >= 8 || C.OffhookAutoDial[c][0] == '\0')
        return nullptr;
    char *t = C.OffhookAutoDial[c];
    // A leading "test" is skipped, so "test123" dials "123". The word alone gives a pointer to an
    // empty text, not null.
    return std::strncmp(t, "test", 4) == 0 ? t + 4 : t;
}

uint16_t CfgGetHotLineDelay(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    if (c >= 8)
        return 0;
    // The ceiling of 180 is written back to the record.
    if (C.HotLineDelay[c] > 180)
        C.HotLineDelay[c] = 180;
    return C.HotLineDelay[c];
}

// Hardware selections.
namespace
{
int LineKind(unsigned Chn)
{
    uint16_t c = static_cast<uint16_t>(Chn);
    // -1 for channels above 3 matches none of the kinds tested by callers, so they are skipped
    // without a separate range check.
    return c < 4 ? Fxs_or_Fxo[c] : -1;
}
// An FXO line's gain goes to its line interface, an FXS line's to its codec.
void SetGain(unsigned Chn, int g, void (*daa)(unsigned, int), void (*codec)(unsigned, int))
{
    int kind = LineKind(Chn);
    if (kind == 0 && daa)
        daa(Chn, g);
    else if ((kind == 1 || kind == 2) && codec)
        codec(Chn, g);
}
} // namespace

void CfgSetCodecTxGain(unsigned Chn)
{
    SetGain(Chn, CfgGetCodecTxGain(Chn), gCfgAccessServices.DaaSetTxGain, gCfgAccessServices.CodecSetTxGain);
}

void CfgSetCodecRxGain(unsigned Chn)
{
    SetGain(Chn, CfgGetCodecRxGain(Chn), gCfgAccessServices.DaaSetRxGain, gCfgAccessServices.CodecSetRxGain);
}

void FXSImpedanceSelect(unsigned Chn)
{
    if (gCfgAccessServices.FXSImpedanceSet)
        gCfgAccessServices.FXSImpedanceSet(Chn, At(C.FXSImpedence, PidOfChn(Chn)));
}

void FXSOnhookVoltageSelect(unsigned Chn)
{
    if (gCfgAccessServices.FXSOnhookVoltageSet)
        gCfgAccessServices.FXSOnhookVoltageSet(Chn, At(C.OnhookVoltage, PidOfChn(Chn)));
}

void FXOACTerminationSelect(unsigned Chn)
{
    if (gCfgAccessServices.FXOACTerminationSet)
        gCfgAccessServices.FXOACTerminationSet(Chn, At(C.ACTermination, FxoPid(Chn)));
}

void CfgCodecSetting()
{
    // Kind 1 gets its impedance and on-hook voltage, kind 0 its termination. Kind 2 gets neither,
    // but its gains are still set below.
    for (unsigned c = 0; c < PhyChnNums && c < 4; ++c) {
        if (LineKind(c) == 1) {
            FXSImpedanceSelect(c);
            FXSOnhookVoltageSelect(c);
        } else if (LineKind(c) == 0) {
            FXOACTerminationSelect(c);
        }
        CfgSetCodecTxGain(c);
        CfgSetCodecRxGain(c);
    }
}

// Setters.
void CfgSetVoipL2Pri(unsigned v)
{
    // The priority field has 3 bits, so 7 is the top. A larger value is stored as 0, not as 7; the
    // VLAN id below treats values beyond its 12 bits in the same way.
    C.VOIP_L2_8021P = v <= 7 ? static_cast<uint8_t>(v) : 0;
}
void CfgSetVoipVlanId(unsigned v)
{
    C.VOIP_L2_8021Q_VLANTag = v < 4096 ? static_cast<uint16_t>(v) : 0;
}
void CfgSetTelnetEnable(unsigned f)
{
    // Only exactly 1 switches the server on; any other value, 2 included, switches it off.
    C.telnetServerEnable = f == 1 ? 1 : 0;
}
void CfgSetFtpEnable(unsigned f)
{
    C.ftpServerEnable = f == 1 ? 1 : 0;
}
void CfgSetVoipRestartInfo(int f)
{
    C.voip_restart_info = f;
}
void CfgSetWANSideHttpAccess(unsigned v)
{
    // The value is stored unchecked and cut to 8 bits, so 256 becomes 0. Callers have to pass a
    // valid setting.
    C.WANSideHttpAccess = static_cast<uint8_t>(v);
}
void CfgSetCheckFirmwareMode(unsigned v)
{
    C.CheckFirmwareMode = static_cast<uint8_t>(v);
}
void CfgSetFWSerType(unsigned v)
{
    C.FirmwareUpgradeMode = static_cast<uint8_t>(v);
}
void CfgSetDHCPFlag(unsigned v)
{
    C.DHCPSupportFlag = static_cast<uint8_t>(v);
}

void CfgSetFirstVocoder(unsigned Vocoder, unsigned aid)
{
    unsigned p = PidOfAid(static_cast<int>(aid));
    // A profile outside 0 to 7 is ignored without a report. The profile setters below behave
    // alike.
    if (p < 8)
        C.FirstCodec[p] = static_cast<uint8_t>(Vocoder);
}

void CfgSetSipTransportType(int aid, unsigned type)
{
    unsigned p = PidOfAid(aid);
    if (p < 8)
        C.SipTransportType[p] = static_cast<uint8_t>(type);
}

void CfgSetSRTPMode(int aid, int mode)
{
    unsigned p = PidOfAid(aid);
    if (p < 8)
        C.SRtpMode[p] = static_cast<uint8_t>(mode);
}

void CfgSetCallWait(int aid, int flag)
{
    // The flag is stored in DisableCallWaiting as it stands, not inverted.
    unsigned p = PidOfAid(aid);
    if (p < 8)
        C.DisableCallWaiting[p] = static_cast<uint8_t>(flag);
}

void CfgSetDNDFlag(int flag)
{
    C.DNDFlag = static_cast<uint8_t>(flag);
}
void CfgSetCFAFlag(int flag)
{
    C.StFeatruesAttr.STForward_Attr.STAlways.RadioValue = static_cast<uint8_t>(flag);
}
void CfgSetCFBFlag(int flag)
{
    C.StFeatruesAttr.STForward_Attr.STBusy.RadioValue = static_cast<uint8_t>(flag);
}
void CfgSetCFNFlag(int flag)
{
    C.StFeatruesAttr.STForward_Attr.STNo_Answer.RadioValue = static_cast<uint8_t>(flag);
}

namespace
{
void DottedInto(char *dst, size_t cap, unsigned ip)
{
    char t[kDottedQuadSize];
    DottedQuadText(ip, t);
    CfgCopyText(dst, cap, t);
}
} // namespace

void CfgSetFWSerIP(unsigned ip)
{
    // The new path is stored before the service runs, so whatever it reads from the record is
    // current. CfgSetCfgSerIP keeps the same order.
    DottedInto(C.FirmwareServerPath, sizeof C.FirmwareServerPath, ip);
    if (gCfgAccessServices.GetFWSerInfo)
        gCfgAccessServices.GetFWSerInfo();
}

void CfgSetCfgSerIP(unsigned ip)
{
    DottedInto(C.ConfigServerPath, sizeof C.ConfigServerPath, ip);
    if (gCfgAccessServices.GetCfgSerInfo)
        gCfgAccessServices.GetCfgSerInfo();
}

void CfgSetPinVoip2Pstn(unsigned Chn, const char *NewPin)
{
    unsigned p = FxoPid(Chn);
    // A null pin or a profile above 3 leaves the stored pin unchanged.
    if (NewPin != nullptr && p < 4)
        CfgCopyText(C.PinVoip2Pstn[p], sizeof C.PinVoip2Pstn[p], NewPin, 9);
}

void CfgSetPinPstn2Voip(unsigned Chn, const char *NewPin)
{
    unsigned p = FxoPid(Chn);
    if (NewPin != nullptr && p < 4)
        CfgCopyText(C.PinPstn2Voip[p], sizeof C.PinPstn2Voip[p], NewPin, 9);
}

void ShowFxoInfo()
{
    for (unsigned c = 0; c < PhyChnNums; ++c)
        if (gCfgAccessServices.ShowFxoChannel)
            gCfgAccessServices.ShowFxoChannel(c);
}
