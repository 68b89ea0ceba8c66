// Typed accessors of the configuration record: one small function per
// setting. Getters of per-account settings take the account and read the
// entry of its profile (Aid2Pid) unless noted; per-channel getters read the
// channel's profile (Chn2Pid). Text getters return a pointer into the record,
// null when the setting is empty. Setters change the record in memory only.
#pragma once

#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

// Per account, through its profile.
uint8_t CfgGetSIPRegFlag(int aid);
// The factory record starts every BellStyleConference entry at 1, but phones then store 0 over it,
// so the value before any user setting depends on the device family.
uint8_t CfgGetBellStyleConference(int aid);
uint8_t CfgGetAllowOutCallWithoutReg(int aid);
uint8_t CfgGetUseRandomPortFlag(int aid);
// The result points into the record, so later writes to the record show through it; copy the text
// if it must outlive a change. Test for null before strcmp or printing, since an empty setting
// does not come back as "".
char *CfgGetVoiceMailUserID(int aid);
char *CfgGetSipSerStr(int aid);
uint8_t CfgGetUserIsPhone(int aid);
uint8_t CfgGetSendAnonymous(int aid);
uint8_t CfgGetAnonymousCallReject(int aid);
// The factory window is 70 to 700 ms, narrowed to 30 to 100 ms on phones. Read both ends together,
// and keep the minimum below the maximum when changing either default.
uint16_t CfgHookFlashMaxMs(int aid);
uint16_t CfgHookFlashMinMs(int aid);
uint8_t CfgGetFirstVocoder(int aid);
// A dynamic RTP payload number, which SDP allows from 96 to 127. The factory numbers 97, 99, 100,
// 101, 102 and 103 are all different, and a new default should stay distinct from them so that the
// streams of one call can be told apart.
uint8_t CfgGetiLBCPayloadType(int aid);
uint16_t CfgGetRingTimeOut(int aid);
// This setting switches call waiting off, so its sense is the reverse of the device-wide
// CfgGetCallWaitingFlag. The factory values agree: DisableCallWaiting is 0 while CallWaitingFlag
// is 1.
uint8_t CfgGetDisbleCallWait(int aid);
uint8_t CfgGetDisbleCallWaitTone(int aid);
uint8_t CfgGetUnRegOnReboot(int aid);
uint8_t CfgGetSubscribeForMWI(int aid);
// The three DTMF methods have separate flags rather than one mode value, so a caller has to test
// each. The factory record turns on DTMFVia2833 and leaves the rest at 0.
uint8_t CfgGetDTMFVia2833Flag(int aid);
uint8_t CfgGetDTMFViaSipInfoFlag(int aid);
uint8_t CfgGetDTMFInAudioFlag(int aid);
uint8_t CfgGetVADFlag(int aid);
uint8_t CfgGetEnableCallFeaturesFlag(int aid);
uint8_t CfgGetNATTraversalType(int aid);
uint8_t CfgGetPreferPrimaryFlag(int aid);
uint8_t CfgGetSRtpMode(int aid);
uint8_t CfgGetCheckInviteUserId(int aid);
char *CfgGetProxyRequire(int aid);

// Per account, by the account index itself.
char *CfgGetAccountCallerName(int aid);
// Indexed by account rather than profile, so two accounts that share a profile can still have
// different identities.
char *CfgGetAccountUserID(int aid);
uint8_t CfgGetOffSpeakerDisFlag(int aid);
uint8_t CfgGetAutoAnswerFlag(int aid);
uint8_t CfgGetAnswerViaCallInfoFlag(int aid);
uint8_t CfgGetRefuseReturnCode(int aid);
uint8_t CfgGetFeatureKeySynFlag(int aid);
char *CfgGetPickupCode(int aid);
char *CfgGetIntercomCode(int aid);
char *CfgGetBLFListURI(int aid);

// Per channel, through its profile.
int CfgGetCodecTxGain(unsigned Chn);
// Channel getters take unsigned and account getters take int, and the two convert silently. An
// account index passed here compiles without complaint and selects the profile of the channel with
// that number.
int CfgGetCodecRxGain(unsigned Chn);
uint8_t CfgGetG723Rate(unsigned Chn);
uint8_t CfgGetSpecialFeature(unsigned Chn);
uint8_t CfgGetDTMFPayloadType(unsigned Chn);
uint8_t CfgGetJitterBufLen(unsigned Chn);
uint8_t CfgGetFaxMode(unsigned Chn);
uint8_t CfgGetFaxDetectMode(unsigned Chn);
uint8_t CfgGetFxsCurrentDisconnect(unsigned Chn);
uint8_t CfgGetPolarityReversal(unsigned Chn);
uint8_t CfgGetDisableLEC(unsigned Chn);
uint8_t CfgGetUseWellDialKey(unsigned Chn);
uint8_t CfgGetFakeRingBack(unsigned Chn);
uint8_t CfgGetCallerIDScheme(unsigned Chn);
uint8_t CfgGetSendFlashEventFlag(unsigned Chn);
// The factory record puts 4 in NoKeyEntryTimeout elements 1 to 3 and leaves element 0 at 0, so
// callers have to expect 0 as well.
uint8_t CfgGetNoKeyEntryTimeout(unsigned Chn);

// Device-wide.
uint8_t CfgGetWANSideHttpAccess();
uint8_t CfgGetHttpEnable();
uint8_t CfgGetCheckFirmwareMode();
uint8_t CfgGetAutoUpgradeMode();
uint16_t CfgGetCheckNewFWPeriodMinute();
uint8_t CfgGetAuthCfgFileFlag();
uint8_t CfgGetAcsCwmpFlag();
uint8_t CfgGetAcsInfoFlag();
uint16_t CfgGetAcsInfoInterval();
char *CfgGetAcsUrl();
// The pointer is not const, and writing through it would alter the record directly, bypassing the
// setters and leaving the stored file unchanged.
char *CfgGetAcsUserName();
char *CfgGetAcsPassword();
char *CfgGetAcsConnectReqUserName();
char *CfgGetAcsConnectReqPassword();
uint16_t CfgGetSnmpServiceFlag();
char *CfgGetSnmpGetCommunity();
char *CfgGetSnmpSetCommunity();
char *CfgGetFirmwareServerPath();
char *CfgGetCfgServerPath();
uint8_t CfgGetFWSerType();
char *CfgGetHTTPCUserName();
char *CfgGetHTTPCPassword();
uint8_t CfgGetPhoneBookUpgradeMode();
char *CfgGetPhoneBookSerPath();
uint16_t CfgGetPhoneBookDLInterval();
uint8_t CfgGetPhoneBookDelManual();
uint8_t CfgGetKeyPadDtmfToneOff();
uint8_t CfgGetStatusLed_Power();
uint8_t CfgGetStatusLed_Ringing();
uint8_t CfgGetStatusLed_MissCall();
uint8_t CfgGetLcdShowSelect();
char *CfgGetLcdShowInfoStr();
uint16_t CfgGetLcdShowTime();
uint8_t CfgGetDNDMode();
uint8_t CfgGetDNDFlag();
uint16_t CfgGetCallWaitingFlag();
uint16_t CfgGetCallWaitingToneFlag();
char *CfgGetDNDEnableCode();
char *CfgGetDNDDisableCode();
char *CfgGetConfAccessCode();
uint8_t CfgGetDateSettingFlag();
uint8_t CfgGetDateDisplayFormat();
uint8_t CfgDHCPOverrideTimeZone();
uint8_t CfgDHCPOverrideNTP();
// A DHCP option code is one octet on the wire, with 0 and 255 reserved for pad and end, so
// although the type is wider just 1 to 254 can match an option. The factory value is 128.
uint16_t CfgDHCPFWSerOption();
uint8_t CfgDHCPOverrideFWSerFlag();
char *CfgGetDHCPHostname();
char *CfgGetDHCPDomain();
char *CfgGetDHCPVendorClassID();
char *CfgGetDHCPUserClass();
uint8_t CfgGetDHCPFlag();
uint8_t CfgGetLanMode();
uint8_t CfgGetLockKeypadUpdate();
uint8_t CfgGetDisVoicePrompt();
char *CfgGetAdminPassword();
char *CfgGetUserPassword();
char *CfgGetAuxPassword();
uint16_t CfgGetWebsPort();
uint16_t CfgGetHTTPSPort();
char *CfgGetCommonAESkey();
uint8_t CfgGetWebsType();
uint8_t CfgGetPhoneLockFlag();
char *CfgGetDNDAuthNumber();
uint8_t CfgDaylightSavingsTime();
// The value is in hours, while a DHCP lease time is sent in seconds: the factory 24 becomes 24 *
// 3600 = 86400, which no longer fits 16 bits, so store the product in a 32-bit variable.
uint16_t CfgGetDHCPIPLeaseHours();
char *CfgGetSTUNServer();
// An 802.1Q tag has 12 bits for the VLAN ID and 3 for the priority, so of the wider types used
// here just 0 to 4095 and 0 to 7 can go into a frame.
uint16_t CfgGetVoipVlanId();
uint16_t CfgGetDataVlanId();
uint8_t CfgGetVoipL2Pri();
uint8_t CfgGetIPQoS();
uint8_t CfgGetKeepAliveInterval();
char *CfgGetFXODisTone();
uint8_t CfgGetFXODetectDisToneFlag();
uint8_t CfgGetFXOSilenceDisFlag();
uint8_t CfgGetSemiTranMode();
uint8_t CfgGetBlindTranOnHookMode();
uint8_t CfgGetAttendedTranOnHookMode();
uint8_t CfgGetHoldCanTranFlag();
uint8_t CfgGetLldpEnable();
uint8_t CfgGetVPNEnable();
uint8_t CfgGet802_1x_md5Enable();
uint8_t CfgGetIcmpEnable();
uint8_t CfgGetTelnetEnable();
uint8_t CfgGetFtpEnable();
int CfgGetVoipRestartInfo();
char *CfgGetPPPoEUserID();
char *CfgGetPPPoEPassword();
char *CfgGetPPPoEServiceName();

// Accessors with logic of their own.
int CfgGetDnsSrvFlag(int pid);
// Takes an account, whereas CfgGetDnsSrvFlag just above takes a profile index; map an account with
// Aid2Pid before calling that one.
uint32_t CfgGetUseNATIP(int aid);
int CfgNeedRunStun();
uint8_t CfgGet100RelFlag(int aid, int CallPart);
uint8_t CfgGetEarlySessionFlag(int aid, int CallPart);
// The vocoder comes first and the account second. Both are unsigned, so swapped arguments compile;
// CfgSetFirstVocoder has the same order, while the transport and SRTP setters take the account
// first.
uint8_t CfgGetVoiceFramesPerTX(unsigned Vocoder, unsigned aid);

// Caller-owned result of CfgGetVocoderInfo. The arrays have six elements each although the record
// has eight codec preferences, FirstCodec to EighthCodec, so a loop over VocoderNums must stay
// within six.
struct CFG_VOCODER_INFO {
    uint16_t VocoderNums;
    uint16_t CodecType[6];
    uint16_t Interval[6];
};
int CfgGetVocoderInfo(CFG_VOCODER_INFO *info, unsigned aid);
int CfgGain2SetGain(unsigned CfgGain);
int CfgGetSyslogLevel();
char *CfgGetSnmpManagerIp(unsigned unit);
char *CfgGetPhoneBookURL(int index);
char *CfgGetBSPBUserName(unsigned GroupId);
char *CfgGetBSPBPassWord(unsigned GroupId);
char *CfgGetBSPBUrl(unsigned GroupId);
uint16_t CfgGetBSPBPort(unsigned GroupId);
char *CfgGetBSCLUserName(unsigned LogId);
char *CfgGetBSCLPassWord(unsigned LogId);
char *CfgGetBSCLUrl(unsigned LogId);
uint16_t CfgGetBSCLPort(unsigned LogId);
uint16_t CfgGetTimeZone();
char *CfgGetPSTNAccessCode();
// The factory text for entries 0 to 5 is "{[x*]+}", one or more digits or stars; entries beyond
// that range start empty.
char *CfgGetDigitmapStr(unsigned Chn);
uint16_t CfgGetFxsCurrentDuration(unsigned Chn);
uint8_t CfgGetFXOCIDTransferType(unsigned Chn);
char *CfgGetPinVoip2Pstn(unsigned Chn);
char *CfgGetPinPstn2Voip(unsigned Chn);
uint16_t CfgGetFXOSilenceTimeout();
uint16_t CfgGetLldpInterval();
uint8_t CfgGetDssKeyTranMode();
uint8_t CfgGetMultiKeyMode(int KeyId);
uint8_t CfgGetMultiKeyAid(int KeyId);
char *CfgGetMultiKeyName(int KeyId);
char *CfgGetMultiKeyUserId(int KeyId);
int CfgGetRingId(int aid, const char *Caller);
int DeviceNeedDetectDTAS();
int ChnNeedDetectDTAS(unsigned Chn);
int CidNeedDetectPOLI(unsigned Chn);

// SIP session timer settings of one account, filled in for a call by CfgGetSessionExpiration. In
// the session timer standard an interval below Min-SE may be refused, so SessionExpiration should
// not be less than MinSE; the factory pair is 180 and 90.
struct SessionExpirationStruct {
    uint16_t SessionExpiration;
    uint16_t MinSE;
    uint8_t CallerReqTimer;
    uint8_t CalleeReqTimer;
    uint8_t ForceTimer;
    uint8_t ForceInvite;
    uint8_t UACSpecifyRefresher;
    uint8_t UASSpecifyRefresher;
};
int CfgGetSessionExpiration(int aid, int Caller, SessionExpirationStruct *SEPtr);
int CfgGetDoCallTestFlag(unsigned Chn);
int CfgClearTestFlag(unsigned Chn);
char *CfgGetOffhookAutoDial(unsigned Chn);
uint16_t CfgGetHotLineDelay(unsigned Chn);

// Hardware selections used at start and after saves.
void CfgSetCodecTxGain(unsigned Chn);
// The gain is not a parameter, so the record has to hold the new value before this is called.
void CfgSetCodecRxGain(unsigned Chn);
void FXSImpedanceSelect(unsigned Chn);
void FXSOnhookVoltageSelect(unsigned Chn);
void FXOACTerminationSelect(unsigned Chn);
void CfgCodecSetting();

// Setters (memory only).
void CfgSetVoipL2Pri(unsigned value);
// The parameter is wider than what CfgGetVoipVlanId returns, so a value above 65535 cannot be read
// back whole.
void CfgSetVoipVlanId(unsigned value);
void CfgSetTelnetEnable(unsigned flag);
void CfgSetFtpEnable(unsigned flag);
void CfgSetVoipRestartInfo(int flag);
void CfgSetWANSideHttpAccess(unsigned value);
void CfgSetCheckFirmwareMode(unsigned value);
void CfgSetFWSerType(unsigned value);
void CfgSetDHCPFlag(unsigned value);
void CfgSetFirstVocoder(unsigned Vocoder, unsigned aid);
void CfgSetSipTransportType(int aid, unsigned type);
void CfgSetSRTPMode(int aid, int mode);
void CfgSetCallWait(int aid, int flag);
void CfgSetDNDFlag(int flag);
void CfgSetCFAFlag(int flag);
void CfgSetCFBFlag(int flag);
void CfgSetCFNFlag(int flag);
void CfgSetFWSerIP(unsigned dwIPAddr);
void CfgSetCfgSerIP(unsigned dwIPAddr);
void CfgSetPinVoip2Pstn(unsigned Chn, const char *NewPin);
void CfgSetPinPstn2Voip(unsigned Chn, const char *NewPin);

// Debug output of the parsed FXO dialling values.
void ShowFxoInfo();

// Services of other subsystems the accessors call; null: nothing is done
// (or the neutral value is used).
// clang-format off
#define CFG_ACCESS_SERVICES_SLOTS(X) \
    X(AccountTransportType, uint8_t(int aid)) /* resolved transport of the account view */ \
    X(DaaSetTxGain, void(unsigned Chn, int gain)) \
    X(DaaSetRxGain, void(unsigned Chn, int gain)) \
    X(CodecSetTxGain, void(unsigned Chn, int gain)) \
    X(CodecSetRxGain, void(unsigned Chn, int gain)) \
    X(FXSImpedanceSet, void(unsigned Chn, uint8_t value)) \
    X(FXSOnhookVoltageSet, void(unsigned Chn, uint8_t value)) \
    X(FXOACTerminationSet, void(unsigned Chn, uint8_t value)) \
    X(IndexTransTimeZone, uint16_t(uint32_t index)) /* zone value, for index 0..104 */ \
    X(GetRingToneID, int(const char *Caller)) \
    X(MSGetMaxLoadedRingIndex, int()) \
    X(GetFWSerInfo, int()) \
    X(GetCfgSerInfo, int()) \
    X(ShowFxoChannel, void(unsigned Chn)) /* prints one channel's parsed FXO values */
// Each X row gives a slot name and its signature, and a new service is one more row. Comments
// inside the list have to be block comments, because the backslashes join the rows and a line
// comment would swallow everything after it.
HOOK_TABLE(CfgAccessServices, CFG_ACCESS_SERVICES_SLOTS);
// clang-format on
extern CfgAccessServices gCfgAccessServices;

int CfgGetSipTransportType(int aid);
