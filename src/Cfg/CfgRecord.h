// The configuration record: every setting of the device in one flat global
// record. It is stored only as P-key text (CfgWriter), never in this memory
// form, so its layout is not a file format; widths and order still matter to
// every reader, so keep them as they are.
#pragma once

#include <cstdint>

// Functions of a programmable key.
enum DSS_TYPE : int32_t {
    // Zero, so a key in the zero-initialised CfgBuffer starts without a function.
    DSS_NA = 0,
    // The P-key text carries these functions as numbers, so renumbering changes what saved files
    // mean. A new function goes at the end, and DSS_MAX moves up from 48 to 49.
    DSS_Line = 1,
    DSS_SpeedDial = 2,
    DSS_BLF = 3,
    DSS_BLFList = 4,
    DSS_VoiceMail = 5,
    DSS_PickUp = 6,
    DSS_GroupPickup = 7,
    DSS_CallPark = 8,
    DSS_Intercom = 9,
    DSS_DTMF = 10,
    DSS_Prefix = 11,
    DSS_LocalGroup = 12,
    DSS_XMLGroup = 13,
    DSS_XMLBrowser = 14,
    DSS_LDAP = 15,
    DSS_BroadsoftGroup = 16,
    DSS_Conference = 17,
    DSS_Forward = 18,
    DSS_Transfer = 19,
    DSS_Hold = 20,
    DSS_DND = 21,
    DSS_Redial = 22,
    DSS_CallReturn = 23,
    DSS_SMS = 24,
    DSS_Record = 25,
    DSS_URLRecord = 26,
    DSS_Paging = 27,
    DSS_GroupListening = 28,
    DSS_PublicHold = 29,
    DSS_PrivateHold = 30,
    DSS_ShareLine = 31,
    DSS_HotDesking = 32,
    DSS_ACD = 33,
    DSS_ZeroTouch = 34,
    DSS_URL = 35,
    DSS_History = 36,
    DSS_Directory = 37,
    DSS_Menu = 38,
    DSS_NewSMS = 39,
    DSS_Status = 40,
    DSS_SwitchAccountUp = 41,
    DSS_SwitchAccountDown = 42,
    DSS_LocalPhoneBook = 43,
    DSS_BroadSoftPhoneBook = 44,
    DSS_XMLPhoneBook = 45,
    DSS_NetWorkCallLog = 46,
    DSS_MultiPaging = 47,
    DSS_MAX = 48, // count, not a function
};
// CfgKindOf accepts an enum member only when its underlying type is int32_t, and the key table
// then treats it as a four-byte number.
static_assert(sizeof(DSS_TYPE) == 4);

// One programmable key (line, memory, programmable and expansion keys).
struct DssKeyAttrStruct {
    int32_t KeyNo;    // key number within its array
    DSS_TYPE DssType; // the key's function
    char Value[256];  // number, URI or other argument
    // For 255 PidOfAid returns kNone, and At then reads 0, so a key without an account picks no
    // array entry.
    int32_t aid;      // account index; 255 = none
    char PickUpCode[32];
    char Label[32];
};
// 4 + 4 + 256 + 4 + 32 + 32 = 332, with no padding; a changed member width stops the build here.
static_assert(sizeof(DssKeyAttrStruct) == 332);

// One forward rule with its own star codes. The 65 bytes before NoAnswerTime are padded to 68 to
// align it, so a rule takes 72 bytes.
struct SubForwardStruct {
    uint8_t RadioValue;   // on (1) or off (0)
    char Target[32];      // forward target number
    char OnCode[16];      // star code that turns this forward on
    char OffCode[16];     // star code that turns it off
    int32_t NoAnswerTime; // used by STNo_Answer
};

// Three rules of the same shape, 3 x 72 = 216 bytes. The record holds one such set, not one for
// each account.
struct ForwardStruct {
    SubForwardStruct STAlways;
    SubForwardStruct STBusy;
    SubForwardStruct STNo_Answer;
};

struct DNDStruct {
    char DND_OnCode[16];
    char DND_OffCode[16];
    char Authorized_Numb[96]; // numbers let through while DND is on
};

// The forward part comes first: change detection compares it as a whole.
struct FeaturesAttrStruct {
    ForwardStruct STForward_Attr;
    DNDStruct STDND_Attr;
};
// 216 bytes of forward rules and 128 bytes of DND texts make 344.
static_assert(sizeof(FeaturesAttrStruct) == 344);

// Settings of the one LDAP directory the record has room for. The text sizes include the
// terminator, so a filter holds up to 127 characters.
struct LdapData {
    char LdapNameFilter[128];
    char LdapNumFilter[128];
    char ServerAddr[128];
    uint16_t Port;
    char SearchBase[64];
    char UserName[64];
    char Password[64];
    uint16_t MaxHits;
    char LdapDisplayName[64];
    uint8_t Protocol; // LDAP version choice
    uint16_t SearchDelay;
    uint8_t MatchIncomCalls; // look up incoming callers
    uint8_t LdapSortResults;
    uint8_t LdapPreDial; // search while dialling
};

// Link addresses of one expansion module.
struct EXP_PHY_INFO {
    // An address is one 32-bit number here, while CfgStructTg keeps addresses as four separate
    // bytes or as text, so moving one across needs a conversion.
    uint32_t SelfIpAddr;
    uint16_t SelfPort;
    uint32_t PeerIpAddr;
    uint16_t PeerPort;
    uint16_t ExpTag;
    uint16_t IsUsed;
};

// One key expansion module, filled at run time by the expansion link and the
// module screen; it has no keys and is never written to the text.
struct EXPANSION_CFG {
    // A module has 2 x 20 = 40 keys of 332 bytes, which is 13280 bytes. The record holds six
    // modules, so a larger DssKeyAttrStruct is paid for 240 times in this part alone.
    DssKeyAttrStruct ExpKeyAttr[2][20]; // two pages of 20 keys
    uint16_t ExpPage;
    uint16_t ExpKeyNo;
    uint16_t ExpNo;
    uint16_t State;
    uint16_t SelfHost;
    char HostAddr[32];
    char UserName[32];
    char PassWord[32];
    EXP_PHY_INFO ExpPhyInfo;
    int32_t OpenDownlinkSec;
    int32_t ScreensaverTimeMode;
};

// Account arrays hold 8, profile texts 4; see the key table for which
// elements are stored.
struct CfgStructTg {
    // CfgApplyStoredText looks for the five characters "Flag=" at the start of the stored text and
    // ignores the value behind them. For this and the members below, a key can name a char array,
    // uint8_t, uint16_t, uint32_t, int32_t or an enum over int32_t; CfgKindOf stops the build for
    // other types, such as bool or int16_t. In an array of texts the key has to name one row.
    char CfgFlagStr[8]; // value of "Flag="; no reader compares it
    char Version[8];
    char AdminPassword[30];
    char AuxPassword[30];
    char UserCallerName[8][32];
    uint8_t DHCPSupportFlag;
    // An empty value for this key brings back the factory text from CfgDefaultTextOfKey instead of
    // storing an empty login.
    char LoginUser1[30];
    char LoginUser2[30];
    // One address is spread over four one-byte members, A to D, each 0 to 255; code that changes
    // an address has to set all four.
    uint8_t WanIP_A;
    uint8_t WanIP_B;
    uint8_t WanIP_C;
    uint8_t WanIP_D;
    uint8_t WanSubnetMask_A;
    uint8_t WanSubnetMask_B;
    uint8_t WanSubnetMask_C;
    uint8_t WanSubnetMask_D;
    uint8_t NextHopIP_A;
    uint8_t NextHopIP_B;
    uint8_t NextHopIP_C;
    uint8_t NextHopIP_D;
    uint8_t DNS_1_A;
    uint8_t DNS_1_B;
    uint8_t DNS_1_C;
    uint8_t DNS_1_D;
    uint8_t DNS_2_A;
    uint8_t DNS_2_B;
    uint8_t DNS_2_C;
    uint8_t DNS_2_D;
    uint8_t EarlyDialFlag[8];
    char NTPServer[64];
    uint8_t SIPRegFlag[8];
    uint16_t RegExpirationMinutes[8];
    char VoiceMailUserID[8][32];
    char AuthPassword[8][64];
    char SipUserID[8][64];
    char AuthID[8][96];
    // Aid2Pid and Chn2Pid are rebuilt from this array, so a change reaches lookups by profile only
    // after that rebuild. Profile arrays have 4 entries: values 0 to 3 pick one, while for 4 or
    // more At gives 0 and Txt gives null.
    uint8_t UserProfileId[8];
    uint8_t HuntingGroup[8];
    uint8_t VoiceFramesPerTX[8];
    uint8_t IPQoS;
    uint16_t LocalRTPPort[8];
    uint16_t LocalSIPPort[8];
    uint8_t ReferToUseTagContact[8];
    uint8_t SeventhCodec[8];
    uint8_t AccountActive[8];
    // Indexed by profile, not by account. With the start values of Aid2Pid, accounts 0 and 2 both
    // map to profile 0 and share entry 0. An account index used directly would run past the end
    // from 4 on.
    char SIPServer[4][96];
    char FailoverServer[4][96];
    char SecondFailoverServer[4][96];
    char OutboundProxy[4][96];
    uint8_t PreferPrimaryServer[4];
    uint8_t SipTransportType[8];
    uint8_t G723Rate[8];
    uint8_t VAD[8];
    uint8_t JitterBufType[8];
    uint8_t JitterBufLen[8];
    uint8_t GainTx[8];
    uint8_t GainRx[8];
    uint16_t VOIP_L2_8021Q_VLANTag;
    uint8_t NATTraversalFlag[8];
    uint8_t SRtpMode[8];
    uint8_t FirstCodec[8];
    uint8_t SecondCodec[8];
    uint8_t ThirdCodec[8];
    uint8_t ForthCodec[8];
    uint8_t FifthCodec[8];
    uint8_t SixthCodec[8];
    uint8_t UserIDIsPhoneNumber[8];
    // An index, not an offset in hours; DefaultTimeZone gives 18 for this build.
    uint32_t TimeZone;
    uint8_t SendAnonymous[8];
    char OffhookAutoDial[8][42];
    uint8_t UseWellDialKey[8];
    uint8_t FakeRingBack[8];
    uint8_t DTMFInAudio[8];
    uint8_t DTMFVia2833[8];
    uint8_t DTMFViaSipInfo[8];
    uint8_t SendFlashEvent[8];
    uint8_t DaylightSavingsTime;
    char STUNServer[64];
    uint8_t UseRandomPortFlag[8];
    uint8_t ConnectMode[8];
    uint8_t DTMFPayloadType[8];
    uint8_t UnregisterOnReboot[8];
    char PPPoEUserID[64];
    char PPPoEPassword[32];
    char PPPoEServiceName[64];
    uint8_t KeepAliveInterval;
    uint8_t NoKeyEntryTimeout[8];
    uint8_t FXSImpedence[2];
    uint8_t FXODetectDisToneFlag;
    // GetPostCfg hands over at most 256 characters of a value, so 258 bytes take the longest one
    // and its terminator.
    char FXODisTone[258];
    uint8_t FXOSilenceDisFlag;
    uint16_t FXOSilenceTimeout;
    uint8_t ACTermination[4];
    uint8_t VOIP_L2_8021P;
    uint8_t LockKeypadUpdate;
    uint8_t DisVoicePrompt;
    uint8_t AutoAnswer[8];
    uint8_t AnswerViaCallInfo[8];
    uint8_t DisableCallWaiting[8];
    uint8_t DisableCallWaitingTone[8];
    uint8_t SpecialDNS_A;
    uint8_t SpecialDNS_B;
    uint8_t SpecialDNS_C;
    uint8_t SpecialDNS_D;
    uint8_t iLBCPayloadType[8];
    uint8_t iLBCFrameSize[8];
    uint8_t G729EPayloadType[8];
    uint8_t G726_16PayloadType[8];
    uint8_t G726_24PayloadType[8];
    uint8_t G726_40PayloadType[8];
    uint8_t EighthCodec[8];
    uint8_t SubscribeForMWI[8];
    // Four groups of three digits, three dots and the terminator make exactly 16 bytes.
    char UseNatIP[4][16];
    uint8_t DateDisplayFormat;
    uint8_t UseDnsSrvFlag[8];
    uint8_t DefaultRingTone[8];
    uint8_t GlobalRingTone;
    char Ring1_CallerID[64];
    char Ring2_CallerID[64];
    char Ring3_CallerID[64];
    uint8_t BellStyleConference[2];
    uint8_t AllowOutCallWithoutReg[8];
    char LanSubnetMask[16];
    char LanBaseIP[16];
    uint16_t DHCPIPLeaseTime;
    char DMZ_IP[16];
    // Cloned WAN MAC bytes as two hex digits each, no terminator.
    char ClonedWanMAC_A[2];
    // Copy or print these pairs with a length of two: read as a C string, this one would run on
    // into the next.
    char ClonedWanMAC_B[2];
    char ClonedWanMAC_C[2];
    char ClonedWanMAC_D[2];
    char ClonedWanMAC_E[2];
    char ClonedWanMAC_F[2];
    uint8_t PowerStatus;
    uint8_t RingingStatus;
    uint8_t MissCallStatus;
    char ActionURL[42][128];
    uint8_t LLDPActive;
    uint16_t LLDPPacketInterval;
    uint8_t EnableDHCPServer;
    uint8_t DHCPOverrideTimeZone;
    uint8_t DHCPOverrideNTP;
    uint16_t DHCPFWSerOption;
    uint8_t DHCPOverrideFWServer;
    char DHCPHostname[32];
    char DHCPDomain[32];
    char DHCPVendorClassID[32];
    char DHCPUserClass[32];
    uint16_t WANPort[8];
    char LANIP[8][16];
    uint16_t LANPort[8];
    uint8_t Protocol[8];
    uint8_t WANIcmpReplay;
    uint8_t WANSideHttpAccess;
    uint8_t EnableCallFeatures[8];
    char FirmwareServerPath[64];
    uint16_t CheckNewFWPeriodMinute;
    uint8_t AutoUpgradeMode;
    char HTTPCUserName[32];
    char HTTPCPassword[32];
    uint8_t OneAidOneProfile[4];
    uint8_t AutoSelectIdlePort[4];
    uint8_t FXSCurrentDisconnect[4];
    uint16_t FXSCurrentDuration[4];
    uint8_t HuntingGroupMode;
    uint8_t LifeLineMode;
    uint8_t FXOCurrentDisconnect;
    uint16_t FXOCurrentDisThreshold;
    uint8_t FXOCIDTransferType[4];
    char PSTNAccessCode[8];
    char PinVoip2Pstn[4][10];
    char PinPstn2Voip[4][10];
    uint16_t FxoRingCounts;
    uint16_t FxoRingThruFXSFlag;
    uint16_t FxoRingThruDelay;
    // Signed and four bytes wide, so negative levels fit; the key table gives it CFG_KIND_I32.
    int32_t FxoCidMinRxLevel[4];
    uint8_t FxoDisconnectByPOLI;
    // Kept as text. UpdateFxoCfg runs the parsers for dial delay, digit length, digit volume, dial
    // pause and stage method, so it has to run after one of these texts changes.
    char FxoDelayBeforeDial[64];
    char FxoDtmfDigitLen[64];
    char FxoDtmfDigitVol[64];
    char FxoDtmfDialPause[64];
    char FxoDialWaitDialTone[32];
    char FxoStageMethod[64];
    char Pstn2VoipUserId_1[128];
    char Pstn2VoipSipSer_1[96];
    char Pstn2VoipSipPort_1[64];
    uint16_t FxoSend200OkUntilPOLI[4];
    uint16_t FxoAnswerAfter200OK[4];
    uint16_t FxoNeedDetectVoice[4];
    uint16_t FxoVoiceDelaySecs[4];
    char EndUserPassword[30];
    char ProxyRequire[4][64];
    uint8_t SpecialFeature[8];
    uint8_t CallerIDScheme[4];
    uint8_t PolarityReversal[4];
    uint8_t OnhookVoltage[4];
    uint8_t DisableLEC[4];
    char SyslogServer[64];
    uint8_t SyslogLevel;
    uint16_t SIP_T1[8];
    uint16_t SIP_T2[8];
    uint8_t FirmwareUpgradeMode;
    uint8_t PulseCurrent;
    uint8_t FAXMode[8];
    uint8_t FAXDetectMode[8];
    uint16_t PC_L2_8021Q_VLANTag;
    uint8_t PC_L2_8021P;
    uint8_t LanDeviceMode;
    char FirmwareFilePrefix[32];
    char FirmwareFilePostfix[32];
    char ConfigFilePrefix[32];
    char ConfigFilePostfix[32];
    char ConfigServerPath[64];
    uint8_t CheckFirmwareMode;
    uint16_t RegExpirationSeconds;
    uint8_t AuthCfgFileFlag;
    uint8_t AllowCfgSipInBasic;
    uint8_t SIPInfoSafety;
    uint16_t OverrideMTUSize;
    uint8_t OnhookThreshold;
    uint16_t HookFlashMinMs[8];
    uint16_t HookFlashMaxMs[8];
    uint16_t RingTimeOut[8];
    uint8_t CheckInviteUserId[8];
    char HomeNPA[8];
    uint16_t SessionExpiration[8];
    uint16_t MinSE[8];
    uint8_t CallerReqTimer[8];
    uint8_t CalleeReqTimer[8];
    uint8_t ForceTimer[8];
    uint8_t ForceInvite[8];
    uint8_t BlindTransferOnHook;
    uint8_t SemiAttendedTransfer;
    uint8_t AttendedTransferOnHook;
    uint8_t HoldTransferOnHook;
    uint8_t TransferMode;
    uint8_t DirectCallPickup;
    uint8_t GroupCallPickup;
    // One code for the whole device; DirectCallPickupCode below has one for each of the 8
    // accounts, with the same room of 41 characters.
    char GlobalDCallPickupCode[42];
    char GlobalGCallPickupCode[42];
    uint8_t VisualAlertforBLFPickup;
    uint8_t AudioAlertforBLFPickup;
    char DirectCallPickupCode[8][42];
    char GroupCallPickupCode[8][42];
    uint8_t UACSpecifyRefresher[8];
    uint8_t UASSpecifyRefresher[8];
    uint8_t AnonymousCallReject[8];
    uint8_t AnonymousMethod[8];
    uint8_t SymmetricRTP[4];
    uint8_t OffSpeakerDis[8];
    uint16_t WebsPort;
    uint16_t DisRingTone_1[8];
    uint16_t DisRingTone_2[8];
    uint16_t DisRingTone_3[8];
    char DisRingCallId_1[8][64];
    char DisRingCallId_2[8][64];
    char DisRingCallId_3[8][64];
    // The tone texts have 256 bytes, so 255 characters and the terminator. The reader passes on up
    // to 256 characters, so the bound in the key table has to do the final cut.
    char DialTone[256];
    char RingBackTone[256];
    char BusyTone[256];
    char ReorderTone[256];
    char ConfirmationTone[256];
    char CallWaitingTone[256];
    char DefaultRingCadence[256];
    char RingTone[10][128];
    char Digitmap[8][258];
    char BLFListURI[8][64];
    // The four MultiKey arrays run in parallel with entries 0 to 15, so moving a key means moving
    // its entry in all four.
    uint8_t MultiKeyMode[16];
    uint8_t MultiKeyAid[16];
    char MultiKeyName[16][34];
    char MultiKeyUserId[16][34];
    uint8_t PhoneBookUpgradeMode;
    char PhoneBookServerPath[64];
    uint16_t PhoneBookDLInterval;
    uint8_t PhoneBookDelManual;
    uint8_t KeyPadDtmfToneOff;
    uint8_t DNDMode;
    uint8_t DNDFlag;
    char DNDEnableCode[16];
    char DNDDisableCode[16];
    char ConfAccessCode[16];
    char PickUpCode[2][16];
    char IntercomCode[2][16];
    uint8_t LcdShowSelect;
    char LcdShowInfoStr[18];
    uint16_t LcdShowTime;
    uint8_t AcsCwmpFlag;
    char AcsUrl[64];
    char AcsUserName[64];
    char AcsPassword[32];
    uint8_t AcsInfoFlag;
    uint16_t AcsInfoInterval;
    char AcsConnectReqUserName[64];
    char AcsConnectReqPassword[32];
    uint16_t SnmpServiceEnable;
    char SnmpGetCommunity[32];
    char SnmpSetCommunity[32];
    char SnmpManagerIp_1[16];
    char SnmpManagerIp_2[16];
    char SnmpManagerIp_3[16];
    char SnmpManagerIp_4[16];
    uint16_t HotLineDelay[8];
    uint16_t CallWaitingFlag;
    uint16_t CallWaitingToneFlag;
    uint8_t BroadSoftItem;
    char BroadSoftName[6][32];
    char BroadSoftServer[6][256];
    uint16_t BroadSoftPort[6];
    char BroadSoftUserName[6][64];
    char BroadSoftPassword[6][32];
    uint8_t CallLogItem;
    char CallLogName[6][32];
    char CallLogServer[6][256];
    uint16_t CallLogPort[6];
    char CallLogUserName[6][64];
    char CallLogPassword[6][32];
    char PhoneBookURL[6][128];
    char PhoneBookName[6][32];
    DssKeyAttrStruct Line_DssKeyAttr[4];
    DssKeyAttrStruct Memory_DssKeyAttr[10];
    // SetProgKey2Default fills all 14 keys. At start-up TempCheckProgKeySetting does the same when
    // the first four have no function, so clearing just those four does not last past a restart.
    DssKeyAttrStruct Program_DssKeyAttr[14];
    EXPANSION_CFG ExpansionKeyConfig[6];
    FeaturesAttrStruct StFeatruesAttr;
    char CallOnCode[8][32];
    char CallOffCode[8][32];
    char RejectOnCode[8][32];
    char RejectOffCode[8][32];
    uint8_t AutoRedial;
    int32_t RedialInterval;
    int32_t RedialTimes;
    uint8_t IntercomMute;
    uint8_t IntercomTone;
    uint8_t IntercomBarge;
    uint8_t CallCompletion;
    uint8_t HistoryRecord;
    uint8_t Language;
    char SNTPSettingNTPServer2[64];
    uint8_t TimeDateSettingFlag;
    uint8_t TimeDateFormatClock;
    uint8_t PCPortRouterDHCPServer;
    uint8_t L_802_1x_Status;
    char L_802_1x_ID[32];
    char L_802_1x_MD5_PWD[32];
    uint8_t VPNActive;
    uint8_t PhoneSettingLock;
    char UnLockPIN[32];
    uint16_t AutoLockTimeOut;
    char EmergencyCall[64];
    uint16_t HTTPSPort;
    uint8_t WebServerType;
    char CurrentState[32];
    char ScreenPhoto[256];
    uint8_t SharedLine[4];
    uint8_t SIPServerType[4];
    uint8_t ReliableRetransmission[4];
    uint8_t EarlySession[4];
    uint8_t RefuseReturnCode[4];
    uint8_t FeatureKeySyn[8];
    char SetAESKeyCommon[20];
    char SetAESKeyMACOriented[96];
    char DHCPStartIP[32];
    char DHCPEndIP[32];
    // Stored values only: UpdateHardwareVolume hands these four to the board hook, so it has to
    // run after a change.
    uint8_t HandfreeVolume;
    uint8_t HandsetVolume;
    uint8_t HeadsetVolume;
    uint8_t RingingVolume;
    uint8_t SysWallpaper;
    LdapData ZVLdapData;
    uint8_t ScreenTimeOut;
    uint8_t ScreenSaverType;
    uint8_t WebLanguage;
    uint8_t CustomSoftkey;
    uint8_t DisplayMode;
    uint8_t telnetServerEnable;
    uint8_t ftpServerEnable;
    uint8_t WatchdogEnable;
    uint8_t IncomingCallShow;
    int32_t voip_restart_info; // written, never set by key
    uint8_t LogFontSize;
    uint8_t BackLightTime;
    // As with LoginUser1, an empty value restores the factory text.
    char CopyRight[64];
    // CustomerModel compares this text with the one tag it knows, and a match replaces the
    // company, the family prefix and the model text. A changed tag therefore shows only after
    // GetProductTypeStr has run again.
    char OEMTag[16];
    char LogoText[16];
    // The voice menu's factory-reset code: digit keys, no key of its own, so
    // it is never stored, shown or logged.
    char FactoryResetCode[25];
    uint16_t EndFlag; // end marker, no key
};
typedef CfgStructTg CfgStruct;

// The one configuration record.
extern CfgStructTg CfgBuffer;

// Profile of each account and of each line channel (rebuilt from
// UserProfileId by the account view).
extern uint16_t Aid2Pid[8];
// PidOfChn cuts the channel to 16 bits before its range test: 65537 reads entry 1, while 8 to
// 65535 give kNone.
extern uint16_t Chn2Pid[8];

// Checksum of the last provisioned file; written as "&CheckSum=".
extern uint16_t CfgCheckSum;
