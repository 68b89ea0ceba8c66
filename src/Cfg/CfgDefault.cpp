/*
 * Builds the factory configuration record from tables and restores the default functions of the
 * programmable keys. Each table row names a place in the record by byte offset, size and count;
 * SetDefaultCfg clears the record, then lays down the common rows, the phone, device-type and
 * customer rows, and last the key functions, so later values replace earlier ones. Rows are
 * checked at build time, which lets Apply write without bounds tests. The key routines work on the
 * live CfgBuffer, and saving it goes through the shared CfgFileBuffer under the store's lock.
 * Lookups of a single default text consult the common rows alone.
 */
#include "Cfg/CfgDefault.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "BSP/cfgfile/BspCfgFile.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgWriter.h"
#include "Global/build_profile.h"
#include "Cfg/CfgText.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

// One default: `count` consecutive elements of `size` bytes from `offset`.
struct Item {
    // Signed so that it compares directly with the key table's offset; Fits rejects a negative
    // one.
    int32_t offset;
    // For a text this is the whole field, terminator included, not the length of the text.
    uint16_t size;
    uint16_t count;
    CfgValueKind kind;
    // Signed so that levels such as -30 can be written in a table. The price is that an unsigned
    // 32-bit default above 2147483647 cannot be expressed.
    int32_t num;
    const char *text;
};

// Naming a member gives its plain type, but naming an element such as LocalRTPPort[0] gives a
// reference. The reference is stripped so that CfgKindOf sees the same type either way.
#define DEF_T(m) std::remove_cvref_t<decltype(std::declval<CfgStructTg &>().m)>
// Removes one array dimension: a list of texts yields the char array of one text. A single text
// would yield plain char, which is why it needs TEXT and not ALL_TEXT.
#define DEF_E(m) std::remove_extent_t<DEF_T(m)>
// A scalar number or one text.
#define NUM(m, v)                                                                                            \
    {                                                                                                        \
        offsetof(CfgStructTg, m), sizeof(DEF_T(m)), 1, CfgKindOf<DEF_T(m)>(), v, nullptr                     \
    }
#define TEXT(m, s)                                                                                           \
    {                                                                                                        \
        offsetof(CfgStructTg, m), sizeof(DEF_T(m)), 1, CFG_KIND_TEXT, 0, s                                   \
    }
// Every element of an array member (numbers or texts).
#define ALL(m, v)                                                                                            \
    {                                                                                                        \
        offsetof(CfgStructTg, m), sizeof(DEF_E(m)), std::extent_v<DEF_T(m)>, CfgKindOf<DEF_E(m)>(), v,       \
            nullptr                                                                                          \
    }
// The size is that of one text and the count is the length of the list, so the text is copied into
// every element separately.
#define ALL_TEXT(m, s)                                                                                       \
    {                                                                                                        \
        offsetof(CfgStructTg, m), sizeof(DEF_E(m)), std::extent_v<DEF_T(m)>, CFG_KIND_TEXT, 0, s             \
    }
// Elements a..b of an array member.
#define RANGE(m, a, b, v)                                                                                    \
    {                                                                                                        \
        offsetof(CfgStructTg, m[a]), sizeof(DEF_E(m)), (b) - (a) + 1, CfgKindOf<DEF_E(m)>(), v, nullptr      \
    }
// Both ends are included: 0 to 5 gives 5 - 0 + 1 = 6 elements. The end must be an existing
// element, because Fits measures a row against the end of the record and not of the array.
#define RANGE_TEXT(m, a, b, s)                                                                               \
    {                                                                                                        \
        offsetof(CfgStructTg, m[a]), sizeof(DEF_E(m)), (b) - (a) + 1, CFG_KIND_TEXT, 0, s                    \
    }

// Factory values of every device; members not named here are 0 or empty.
constexpr Item kMain[] = {
    TEXT(CfgFlagStr, "1234"),
    TEXT(Version, "1.0.0.1"),
    TEXT(AdminPassword, "vesko"),
    TEXT(AuxPassword, "trumal"),
    NUM(DHCPSupportFlag, 1),
    TEXT(LoginUser1, "admin"),
    TEXT(LoginUser2, "user"),
    TEXT(NTPServer, "pool.ntp.org"),
    ALL(SIPRegFlag, 1),
    ALL(RegExpirationMinutes, 15),
    ALL(VoiceFramesPerTX, 2),
    NUM(IPQoS, 48),
    NUM(LocalRTPPort[0], 5004),
    NUM(LocalRTPPort[1], 5104),
    NUM(LocalRTPPort[2], 5204),
    NUM(LocalRTPPort[3], 5304),
    NUM(LocalRTPPort[4], 5404),
    NUM(LocalRTPPort[5], 5504),
    NUM(LocalRTPPort[6], 5604),
    NUM(LocalRTPPort[7], 5704),
    NUM(LocalSIPPort[0], 5060),
    NUM(LocalSIPPort[1], 5160),
    NUM(LocalSIPPort[2], 5260),
    NUM(LocalSIPPort[3], 5360),
    NUM(LocalSIPPort[4], 5460),
    NUM(LocalSIPPort[5], 5560),
    NUM(LocalSIPPort[6], 5660),
    NUM(LocalSIPPort[7], 5760),
    ALL(SeventhCodec, 2),
    RANGE(AccountActive, 0, 3, 1),
    ALL(JitterBufType, 1),
    ALL(JitterBufLen, 1),
    ALL(NATTraversalFlag, 2),
    ALL(SecondCodec, 8),
    ALL(ThirdCodec, 18),
    ALL(ForthCodec, 2),
    ALL(FifthCodec, 4),
    NUM(TimeZone, DefaultTimeZone),
    ALL(UseWellDialKey, 1),
    ALL(DTMFVia2833, 1),
    ALL(DTMFPayloadType, 101),
    NUM(KeepAliveInterval, 20),
    RANGE(NoKeyEntryTimeout, 1, 3, 4),
    NUM(FXODetectDisToneFlag, 1),
    TEXT(FXODisTone, "f1=480@-32,f2=620@-32,c=500/500;"),
    NUM(FXOSilenceTimeout, 60),
    ALL(AnswerViaCallInfo, 1),
    NUM(SpecialDNS_A, 8),
    NUM(SpecialDNS_B, 8),
    NUM(SpecialDNS_C, 8),
    NUM(SpecialDNS_D, 8),
    ALL(iLBCPayloadType, 97),
    ALL(G729EPayloadType, 102),
    ALL(G726_16PayloadType, 100),
    ALL(G726_24PayloadType, 99),
    ALL(G726_40PayloadType, 103),
    ALL(EighthCodec, 9),
    NUM(DateDisplayFormat, 2),
    NUM(GlobalRingTone, 2),
    ALL(BellStyleConference, 1),
    ALL(AllowOutCallWithoutReg, 1),
    TEXT(LanSubnetMask, "255.255.255.0"),
    TEXT(LanBaseIP, "192.168.22.1"),
    NUM(DHCPIPLeaseTime, 24),
    NUM(PowerStatus, 1),
    NUM(RingingStatus, 1),
    NUM(LLDPPacketInterval, 120),
    NUM(DHCPFWSerOption, 128),
    NUM(DHCPOverrideFWServer, 1),
    NUM(WANIcmpReplay, 1),
    NUM(WANSideHttpAccess, 1),
    ALL(EnableCallFeatures, 1),
    TEXT(FirmwareServerPath, "172.20.0.254/fm"),
    NUM(CheckNewFWPeriodMinute, 10),
    NUM(AutoUpgradeMode, 1),
    ALL(FXSCurrentDuration, 200),
    NUM(FXOCurrentDisconnect, 1),
    NUM(FXOCurrentDisThreshold, 100),
    TEXT(PSTNAccessCode, "*00"),
    NUM(FxoRingCounts, 2),
    NUM(FxoRingThruFXSFlag, 1),
    NUM(FxoRingThruDelay, 4),
    ALL(FxoCidMinRxLevel, -30),
    TEXT(FxoDelayBeforeDial, "800"),
    TEXT(FxoDtmfDigitLen, "10"),
    TEXT(FxoDtmfDigitVol, "-11"),
    TEXT(FxoDtmfDialPause, "10"),
    TEXT(FxoDialWaitDialTone, "Y"),
    TEXT(FxoStageMethod, "1"),
    ALL(FxoVoiceDelaySecs, 30),
    TEXT(EndUserPassword, "5820"),
    ALL(SpecialFeature, 'd'),
    ALL(OnhookVoltage, 2),
    ALL(SIP_T1, 50),
    ALL(SIP_T2, 400),
    NUM(FirmwareUpgradeMode, 1),
    NUM(PulseCurrent, 52),
    NUM(LanDeviceMode, 1),
    TEXT(ConfigServerPath, "172.20.0.254/cfg"),
    NUM(RegExpirationSeconds, 180),
    NUM(OnhookThreshold, 6),
    ALL(HookFlashMinMs, 70),
    ALL(HookFlashMaxMs, 700),
    ALL(RingTimeOut, 60),
    ALL(SessionExpiration, 180),
    ALL(MinSE, 90),
    NUM(BlindTransferOnHook, 1),
    NUM(SemiAttendedTransfer, 1),
    NUM(AttendedTransferOnHook, 1),
    ALL(UASSpecifyRefresher, 1),
    ALL(OffSpeakerDis, 1),
    NUM(WebsPort, 80),
    TEXT(DialTone, "f1=350@-13,f2=440@-13,c=0/0;"),
    TEXT(RingBackTone, "f1=440@-19,f2=480@-19,c=2000/4000;"),
    TEXT(BusyTone, "f1=480@-24,f2=620@-24,c=500/500;"),
    TEXT(ReorderTone, "f1=480@-24,f2=620@-24,c=250/250;"),
    TEXT(ConfirmationTone, "f1=350@-11,f2=440@-11,c=100/100-100/100-100/100;"),
    TEXT(CallWaitingTone, "f1=440@-13,c=300/10000-300/10000-0/0;"),
    TEXT(DefaultRingCadence, "f1=440@-13,f2=480@-13,c=2000/4000;"),
    ALL_TEXT(RingTone, "c=2000/4000;"),
    RANGE_TEXT(Digitmap, 0, 5, "{[x*]+}"),
    NUM(LcdShowTime, 30),
    NUM(AcsInfoInterval, 60),
    NUM(CallWaitingFlag, 1),
    NUM(Line_DssKeyAttr[0].DssType, DSS_Line),
    NUM(Line_DssKeyAttr[0].aid, 255),
    NUM(Line_DssKeyAttr[1].KeyNo, 1),
    NUM(Line_DssKeyAttr[1].DssType, DSS_Line),
    NUM(Line_DssKeyAttr[1].aid, 255),
    NUM(Line_DssKeyAttr[2].KeyNo, 2),
    NUM(Line_DssKeyAttr[2].DssType, DSS_Line),
    NUM(Line_DssKeyAttr[2].aid, 255),
    NUM(Line_DssKeyAttr[3].KeyNo, 3),
    NUM(Line_DssKeyAttr[3].DssType, DSS_Line),
    NUM(Line_DssKeyAttr[3].aid, 255),
    NUM(HTTPSPort, 443),
    NUM(WebServerType, 1),
    TEXT(CurrentState, " Dialing"),
    TEXT(ScreenPhoto, "screensaver1+screensaver2+screensaver3"),
    NUM(HandfreeVolume, 8),
    NUM(HandsetVolume, 8),
    NUM(HeadsetVolume, 8),
    NUM(RingingVolume, 8),
    NUM(SysWallpaper, 1),
    TEXT(ZVLdapData.LdapNameFilter, "(cn=%)"),
    TEXT(ZVLdapData.LdapNumFilter, "(|(telephoneNumber=%)(Mobile=%))"),
    NUM(ZVLdapData.Port, 389),
    NUM(ZVLdapData.MaxHits, 32000),
    TEXT(ZVLdapData.LdapDisplayName, "cn"),
    NUM(CustomSoftkey, 1),
    NUM(LogFontSize, 1),
    TEXT(CopyRight, "Copyright (C) Corvane. All rights reserved."),
    TEXT(OEMTag, "CORVANE"),
    TEXT(FactoryResetCode, "730518264907316542089713"),
    NUM(EndFlag, 5784),
};

// Device-type variants, stored over the main values.
constexpr Item kPhone[] = {
    ALL(SixthCodec, 9),
    ALL(BellStyleConference, 0),
    ALL(HookFlashMinMs, 30),
    ALL(HookFlashMaxMs, 100),
};
constexpr Item kPhone2LineB[] = {NUM(LogFontSize, 2)};
constexpr Item kFxsFxoAdapter[] = {NUM(FxoRingCounts, 4)};
constexpr Item kSpeakerOff[] = {ALL(OffSpeakerDis, 0)};
// Swaps the first two codecs: the main table has no FirstCodec row, leaving it 0, and sets
// SecondCodec to 8.
constexpr Item kAutoAnswer[] = {
    ALL(FirstCodec, 8),
    ALL(SecondCodec, 0),
    ALL(AutoAnswer, 1),
};
// The FXO per-channel texts name the gateway's FXO channels.
#define FXO_TEXTS(ch)                                                                                        \
    TEXT(FxoDelayBeforeDial, ch "800;"), TEXT(FxoDtmfDigitLen, ch "10;"), TEXT(FxoDtmfDigitVol, ch "-11;"),  \
        TEXT(FxoDtmfDialPause, ch "10;"), TEXT(FxoDialWaitDialTone, ch "Y;"), TEXT(FxoStageMethod, ch "1;")
// Adjacent string literals are joined by the compiler, so "ch1-4:" and "800;" become "ch1-4:800;",
// replacing the plain "800" of the main table. The argument must therefore be a literal, not a
// variable.
constexpr Item kFxoGateway4[] = {FXO_TEXTS("ch1-4:")};
constexpr Item kFxoGateway8[] = {FXO_TEXTS("ch1-8:")};
// The mixed gateways name the upper half of their channels: 3 to 4 of four here, 5 to 8 of eight
// below.
constexpr Item kFxsFxoGateway4[] = {FXO_TEXTS("ch3-4:")};
constexpr Item kFxsFxoGateway8[] = {FXO_TEXTS("ch5-8:")};

// Customer builds, chosen by the company text.
constexpr Item kMurenne[] = {
    TEXT(NTPServer, "europe.pool.ntp.org"), NUM(IPQoS, 184),          NUM(DefaultRingTone[0], 3),
    TEXT(DHCPVendorClassID, "Murenne"),     ALL(SpecialFeature, 'm'),
};
// Changes LocalRTPPort[0] alone, so the other ports keep their main values from 5104 upwards. ALL
// rows, in contrast, replace every element, including what kPhone stored.
constexpr Item kLumeno[] = {
    TEXT(NTPServer, "asia.pool.ntp.org"),
    ALL(RegExpirationMinutes, 4),
    NUM(LocalRTPPort[0], 8000),
    TEXT(SIPServer[0], "sip.lumeno.example"),
    TEXT(OutboundProxy[0], "sip.lumeno.example"),
    ALL(FirstCodec, 18),
    ALL(SecondCodec, 4),
    ALL(ThirdCodec, 8),
    ALL(ForthCodec, 0),
    ALL(FifthCodec, 2),
    ALL(SixthCodec, 18),
    NUM(TimeZone, 96),
    ALL(DTMFPayloadType, 96),
    NUM(UnregisterOnReboot[0], 1),
    NUM(FXSImpedence[0], 5),
    ALL(AllowOutCallWithoutReg, 0),
    NUM(DHCPOverrideFWServer, 0),
    TEXT(FirmwareServerPath, "192.168.0.254/fm/lumeno"),
    ALL(CheckInviteUserId, 1),
    TEXT(DialTone, "f1=500@-13,f2=500@-13,c=150/250;"),
};
// Fills the first two SIPServer entries; the remaining ones stay empty from the initial clearing.
// On a phone its SixthCodec 3 also replaces the 9 from kPhone.
constexpr Item kDarsole[] = {
    TEXT(AdminPassword, "pont3196wex"),
    TEXT(EndUserPassword, "kalvesu"),
    ALL(RegExpirationMinutes, 5),
    TEXT(SIPServer[0], "sip.darsole.example:6321"),
    TEXT(SIPServer[1], "sip.darsole.example:6321"),
    ALL(FirstCodec, 18),
    ALL(SecondCodec, 4),
    ALL(ThirdCodec, 8),
    ALL(ForthCodec, 0),
    ALL(FifthCodec, 2),
    ALL(SixthCodec, 3),
    ALL(UseRandomPortFlag, 1),
    ALL(DisableCallWaiting, 1),
    ALL(DisableCallWaitingTone, 1),
    ALL(SubscribeForMWI, 1),
    TEXT(FXODisTone, "f1=425@-32,f2=425@-32,c=320/320;"),
    NUM(DHCPOverrideFWServer, 0),
    TEXT(FirmwareServerPath, "prov.darsole.example/fm"),
    TEXT(ConfigServerPath, "prov.darsole.example/config"),
    NUM(FXOCurrentDisconnect, 0),
    ALL(FXOCIDTransferType, 1),
    TEXT(PSTNAccessCode, "*0"),
    NUM(FxoRingThruDelay, 1),
    NUM(CheckFirmwareMode, 1),
    TEXT(FactoryResetCode, "41927305"),
};
constexpr Item kBrunovex[] = {
    NUM(DHCPOverrideFWServer, 0),
    TEXT(FirmwareServerPath, "prov.brunovex.example/fw"),
    TEXT(ConfigServerPath, "prov.brunovex.example/cfg"),
};
constexpr Item kTamrisko[] = {NUM(FXOCurrentDisconnect, 0)};
constexpr Item kNorvik[] = {
    NUM(LcdShowSelect, 2),
    TEXT(LcdShowInfoStr, " www.norvik.test"),
};

// Tables of different lengths are different array types, so a pointer and a count let one
// structure refer to any of them. It owns nothing; the tables are constants that last for the
// whole program.
struct ItemSet {
    const Item *items;
    size_t count;
};
// The length is deduced from the array itself, so adding a row to a table needs no count to be
// updated.
template <size_t N> constexpr ItemSet Set(const Item (&a)[N])
{
    return {a, N};
}

struct Customer {
    const char *company;
    ItemSet set;
};
// Names are compared with strcmp, so case matters and an entry must match CompanyStr byte for
// byte. The names all differ, so at most one set is applied.
constexpr Customer kCustomers[] = {
    {"Murenne", Set(kMurenne)},   {"lumeno", Set(kLumeno)},     {"DARSOLE", Set(kDarsole)},
    {"BRUNOVEX", Set(kBrunovex)}, {"Tamrisko", Set(kTamrisko)}, {"NORVIK", Set(kNorvik)},
};

struct DeviceVariant {
    uint16_t deviceType;
    ItemSet set;
};
// Types that share values point to the same set. A type without an entry keeps the common values,
// plus the phone values where they apply.
constexpr DeviceVariant kDeviceVariants[] = {
    {DEVICE_TYPE_PHONE_2LINE_B, Set(kPhone2LineB)},
    {DEVICE_TYPE_FXS_FXO_ADAPTER_A, Set(kFxsFxoAdapter)},
    {DEVICE_TYPE_FXS_FXO_ADAPTER_B, Set(kFxsFxoAdapter)},
    {DEVICE_TYPE_COMPACT_PHONE_A, Set(kSpeakerOff)},
    {DEVICE_TYPE_COMPACT_PHONE_B, Set(kSpeakerOff)},
    {DEVICE_TYPE_RING_LED_PHONE_A, Set(kSpeakerOff)},
    {DEVICE_TYPE_AUTO_ANSWER_PHONE, Set(kAutoAnswer)},
    {DEVICE_TYPE_FXO_GATEWAY_4, Set(kFxoGateway4)},
    {DEVICE_TYPE_FXO_GATEWAY_8, Set(kFxoGateway8)},
    {DEVICE_TYPE_FXS_FXO_GATEWAY_4, Set(kFxsFxoGateway4)},
    {DEVICE_TYPE_FXS_FXO_GATEWAY_8, Set(kFxsFxoGateway8)},
};

// Every text fits its field with its terminator and every number its width.
constexpr bool Fits(const Item &it)
{
    // The sign is tested first, because a negative offset would turn into a huge number in the
    // unsigned sum. A row at offset 100 with 8 elements of 2 bytes ends at 116, which may equal
    // the record size but not exceed it.
    if (it.offset < 0 || it.count == 0 ||
        it.offset + static_cast<size_t>(it.size) * it.count > sizeof(CfgStructTg))
        return false;
    switch (it.kind) {
    case CFG_KIND_TEXT:
        // Strictly less, to leave a byte for the terminator: "1234" needs a field of at least 5.
        return it.text != nullptr && std::char_traits<char>::length(it.text) < it.size;
    case CFG_KIND_U8:
        return it.size == 1 && it.num >= 0 && it.num <= 0xFF;
    case CFG_KIND_U16:
        return it.size == 2 && it.num >= 0 && it.num <= 0xFFFF;
    case CFG_KIND_U32:
        // Any non-negative num fits four bytes, so no upper limit is needed.
        return it.size == 4 && it.num >= 0;
    case CFG_KIND_I32:
        return it.size == 4;
    // A member whose type has no value kind fails here and stops the build, instead of being
    // skipped silently by Apply.
    default:
        return false;
    }
}
template <size_t N> constexpr bool AllFit(const Item (&a)[N])
{
    for (const Item &it : a) {
        if (!Fits(it))
            return false;
    }
    return true;
}
// Tables are listed by hand, so a new one has to be added here; otherwise its rows would reach
// Apply without any check of size or range.
static_assert(AllFit(kMain) && AllFit(kPhone) && AllFit(kPhone2LineB) && AllFit(kFxsFxoAdapter) &&
              AllFit(kSpeakerOff) && AllFit(kAutoAnswer) && AllFit(kFxoGateway4) && AllFit(kFxoGateway8) &&
              AllFit(kFxsFxoGateway4) && AllFit(kFxsFxoGateway8) && AllFit(kMurenne) && AllFit(kLumeno) &&
              AllFit(kDarsole) && AllFit(kBrunovex) && AllFit(kTamrisko) && AllFit(kNorvik));

// Stores one row into each of its elements. It does no range checks of its own and relies on the
// row having passed Fits.
void Apply(CfgStructTg *rec, const Item &it)
{
    char *base = reinterpret_cast<char *>(rec) + it.offset;
    for (size_t i = 0; i < it.count; ++i) {
        char *p = base + i * it.size;
        switch (it.kind) {
        case CFG_KIND_TEXT:
            CfgCopyText(p, it.size, it.text);
            break;
        case CFG_KIND_U8:
            *reinterpret_cast<uint8_t *>(p) = static_cast<uint8_t>(it.num);
            break;
        case CFG_KIND_U16: {
            // The number is narrowed before its bytes are copied. Copying the first two bytes of
            // the 32-bit num would store 0 instead of 5004 on a big-endian processor.
            uint16_t v = static_cast<uint16_t>(it.num);
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case CFG_KIND_U32:
        case CFG_KIND_I32:
            // Both kinds take the same four bytes: -30 is stored as 0xFFFFFFE2 and reads back as
            // -30 through a signed member.
            std::memcpy(p, &it.num, sizeof it.num);
            break;
        case CFG_KIND_NONE:
            break;
        }
    }
}

// Rows are applied in table order, so if two rows cover the same member the later one wins.
void Apply(CfgStructTg *rec, ItemSet s)
{
    for (size_t i = 0; i < s.count; ++i)
        Apply(rec, s.items[i]);
}

// Functions of the 14 programmable keys.
constexpr DSS_TYPE kProgKeys[14] = {
    DSS_History,           DSS_Directory, DSS_DND, DSS_Menu, DSS_History, DSS_Directory, DSS_SwitchAccountUp,
    DSS_SwitchAccountDown, DSS_Status,    DSS_NA,  DSS_NA,   DSS_NA,      DSS_NA,        DSS_Forward,
};
// SetProgKeys uses the length of kProgKeys to index both arrays, so the two must stay equal;
// changing the number of keys in the record stops the build here.
static_assert(std::size(kProgKeys) == std::size(CfgStructTg{}.Program_DssKeyAttr));

// Writes just the function of each key. Its other attributes keep their values, which are zero
// when this runs from SetDefaultCfg.
void SetProgKeys(CfgStructTg *rec)
{
    for (size_t i = 0; i < std::size(kProgKeys); ++i)
        rec->Program_DssKeyAttr[i].DssType = kProgKeys[i];
}

} // namespace

// Order matters from here to the end, since each step overwrites the one before. On a phone, for
// example, SixthCodec goes from 0 to 9, and a customer set can then make it 18. A null pointer
// leaves everything untouched.
void SetDefaultCfg(CfgStructTg *CfgPtr)
{
    if (CfgPtr == nullptr)
        return;
    // Gives every member without a row its value of 0 or empty text, and removes whatever the
    // record held before.
    std::memset(CfgPtr, 0, sizeof *CfgPtr);
    Apply(CfgPtr, Set(kMain));

    // Comes before the device types so that a single model can still differ from the general phone
    // values.
    if (IsPhone == 1)
        Apply(CfgPtr, Set(kPhone));
    // The loop does not stop at a match, so a type could have several entries, applied in table
    // order.
    for (const DeviceVariant &v : kDeviceVariants) {
        if (v.deviceType == DeviceType)
            Apply(CfgPtr, v.set);
    }

    for (const Customer &c : kCustomers) {
        if (std::strcmp(CompanyStr, c.company) == 0)
            Apply(CfgPtr, c.set);
    }
    // Assembled at run time from the model strings, so it cannot be a row of the customer's table.
    if (std::strcmp(CompanyStr, "Murenne") == 0) {
        // The user class is the model: family prefix and model number.
        char cls[sizeof CfgPtr->DHCPUserClass] = {};
        // The returned length is where the second part is appended: after a prefix of 3 characters
        // the model number goes to cls + 3, with 3 bytes less room.
        size_t n = CfgCopyText(cls, DeviceTypeStr);
        CfgCopyText(cls + n, sizeof cls - n, ProductTypeStr);
        CfgCopyText(CfgPtr->DHCPUserClass, cls);
    }

    // No table touches the programmable keys, so every device and customer gets the same
    // functions.
    SetProgKeys(CfgPtr);
}

// Changes the live record in memory; the stored file keeps the old keys until a save.
void SetProgKey2Default()
{
    SetProgKeys(&CfgBuffer);
}

// Writes the entire live record, not just the keys, and does not set the key defaults itself. To
// store those, call SetProgKey2Default first.
void SaveProgKeyDefaut2Flash()
{
    // CfgFileBuffer and the file are shared with every save: the store's
    // lock, then the global lock while the record is read into text.
    CfgStoreGuard store;
    int len;
    taskLock();
    // Has to precede the encoding so that the stored text carries it. The mark replaces the "1234"
    // that SetDefaultCfg writes, so a saved record can be told from a fresh factory one.
    CfgCopyText(CfgBuffer.CfgFlagStr, "5678");
    CfgCopyText(CfgBuffer.Version, "1.0.0.1");
    // The whole buffer goes to flash, not just the encoded length, so leftovers of a longer
    // earlier text would otherwise be written after the new one.
    std::memset(CfgFileBuffer, 0, sizeof CfgFileBuffer);
    len = Codec_CfgBuf_to_str(&CfgBuffer, CfgFileBuffer);
    CfgRunRebuildStep(CfgStep::UpdateCustomKeySeting);
    // The global lock ends before the flash write so that other tasks are not held up by it. The
    // store's lock lasts until the function returns and keeps CfgFileBuffer from being reused
    // meanwhile.
    taskUnlock();
    // A negative length means encoding failed; the test stops there and skips the write, leaving
    // the stored configuration as it was. Both failures print the same message.
    if (len < 0 || WriteCfg2Flash(CfgFileBuffer, sizeof CfgFileBuffer) != 0)
        zv_printf("SaveProgKeyDefaut2Flash: FlashWrite Fail\n");
    else
        zv_printf("SaveProgKeyDefaut2Flash:FlashWrite sucessed\n");
}

// Treats the keys as never set up when the first four are all DSS_NA, and then resets all 14. One
// assigned key among the four, say the third, is enough to leave everything alone, even if the
// later keys are unassigned.
void TempCheckProgKeySetting()
{
    for (int i = 0; i < 4; ++i) {
        if (CfgBuffer.Program_DssKeyAttr[i].DssType != DSS_NA)
            return;
    }
    SetProgKey2Default();
}

// Returns null when the key is unknown, is not a text or does not fall back to a default when
// empty, and "" when it does but has no single-text row. Otherwise the result points to a
// constant, so it must not be freed or changed.
const char *CfgDefaultTextOfKey(uint16_t key)
{
    const CfgKeyEntry *e = CfgFindKey(key);
    if (e == nullptr || e->empty != CFG_EMPTY_DEFAULT || e->kind != CFG_KIND_TEXT)
        return nullptr;
    for (const Item &it : kMain) {
        // A row is recognised by its offset in the record. Rows covering several elements are
        // passed over by the count test, so a text set through ALL_TEXT or RANGE_TEXT is not
        // returned.
        if (it.kind == CFG_KIND_TEXT && it.offset == e->offset && it.count == 1)
            return it.text;
    }
    return "";
}
