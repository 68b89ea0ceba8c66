// Records that call control exchanges with the SIP process, the line process
// and the screen bridge, and the message ids that carry them. Each record has
// a fixed layout; the pointer-free ones are checked at the sizes both ends
// rely on.
#pragma once

#include <cstddef>
#include <cstdint>

// PHY_INFO, the line process's records (HookOffStruct, DTMFCodeStruct,
// DTMFInfoStruct, CmdReqCallStruct, InitiateStruct, RingStruct,
// RedialInfoStruct), the screen's TLCMCallData and the line process's
// message ids.
#include "Global/records/l2_types.h"
#include "Global/records/ms_records.h"

// SIP ids of a call; -1 (or 0) means none.
struct SIP_INFO {
    int32_t tid; // transaction of the INVITE being answered
    int32_t cid; // the stack's call
    int32_t did; // dialog
    int32_t aid; // account 0..7
};
static_assert(sizeof(SIP_INFO) == 16);

// MEDIA_INFO, the media server's record.

struct SESSION_INFO {
    uint16_t NeedFresh;  // 0 none, 1 refresh from our 200, 2 from the ACK
    uint16_t ExpireTime; // seconds
    uint16_t FreshTime;  // seconds
    uint16_t MinSE;
    uint16_t NeedEarly;
    uint16_t Need100rel;
};
static_assert(sizeof(SESSION_INFO) == 12);

enum : int32_t {
    TYPE_FEATURE_CFA = 0,
    TYPE_FEATURE_CFN = 1,
    TYPE_FEATURE_CFB = 2,
    TYPE_FEATURE_DND = 3,
    TYPE_FEATURE_CCON = 4,
    TYPE_FEATURE_CCOFF = 5,
    TYPE_FEATURE_CCNR = 6,
};

struct ST_FEATURE {
    int32_t Feturekey;   // 1 on, 0 off
    int32_t featureType; // TYPE_FEATURE_
    char Target[32];
};
static_assert(sizeof(ST_FEATURE) == 40);

// ---- Records call control sends to the SIP process -------------------------

// The call record of a line, and the data of 512, 532, 539, 541 and 4113.
// It holds two pointers, so its size differs between 32- and 64-bit builds:
// senders pass sizeof.
struct CS_P_SETUP_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    SESSION_INFO SessionInfo;
    char PeerNumber[42];
    char PeerName[66];
    char SelfNumber[42];
    char SelfName[42];
    uint16_t MediaValid;
    uint16_t AutoAnswer;
    char *ReferredByPtr; // pool buffer of 128, owned by the SIP process once sent
    char *ReplacesPtr;   // pool buffer of 256, likewise
    uint16_t BlockCallerId;
    ST_FEATURE stFeatureInfo;
};
static_assert(sizeof(void *) != 4 || sizeof(CS_P_SETUP_Struct) == 368);
static_assert(offsetof(CS_P_SETUP_Struct, ReferredByPtr) == (sizeof(void *) == 4 ? 316 : 320));

// 516; the same layout serves 518, 520 and 775 with media and flag zero.
struct CS_P_ANSWER_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    uint16_t MediaValid;
};
static_assert(sizeof(CS_P_ANSWER_Struct) == 112);
using CS_P_RELEASE_Struct = CS_P_ANSWER_Struct;
using CS_P_CANCEL_Struct = CS_P_ANSWER_Struct;

struct CS_P_HOLD_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    uint16_t MediaValid;
    uint16_t HoldType; // 11 hold, 12 private hold of a shared-line key
};
static_assert(sizeof(CS_P_HOLD_Struct) == 112);

// 769, 792.
struct CS_P_SETUPACK_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    uint16_t MediaValid;
    uint16_t Status;
    uint16_t NeedEarly;
    uint16_t Need100rel;
};
static_assert(sizeof(CS_P_SETUPACK_Struct) == 116);

struct CS_P_MOVE_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    uint16_t CallForwardType; // 1 always, 2 busy, 4 no answer, 8 a number given now
};
static_assert(sizeof(CS_P_MOVE_Struct) == 24);

struct CS_P_DTMF_INFO_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    uint16_t Number; // key code; 16 = hook flash
    uint16_t Duration;
};
static_assert(sizeof(CS_P_DTMF_INFO_Struct) == 24);

struct CS_P_NOTIFY_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    uint16_t Status;
};
static_assert(sizeof(CS_P_NOTIFY_Struct) == 24);

struct CS_P_RECORD_INFO_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    int32_t on_off;
};
static_assert(sizeof(CS_P_RECORD_INFO_Struct) == 24);

struct CS_P_SUBSCRIBE_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    uint16_t SubType; // 0 new, 1 refresh, 2 end
};
static_assert(sizeof(CS_P_SUBSCRIBE_Struct) == 24);

// 534, 536; holds two call records, so it carries their pointers too.
struct CS_P_REFER_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    CS_P_SETUP_Struct Caller;
    CS_P_SETUP_Struct Callee;
};
static_assert(sizeof(void *) != 4 || sizeof(CS_P_REFER_Struct) == 756);

// ---- Records the SIP process sends to call control ---------------------------

// 513, 519, 533, 540, 542, 774, 776, 799-801, 805, 807 share this layout.
struct P_CS_SETUPACK_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    int32_t CancelFlag; // 776: 1 when answered elsewhere
};
static_assert(sizeof(P_CS_SETUPACK_Struct) == 24);
using P_CS_CANCEL_Struct = P_CS_SETUPACK_Struct;
using P_CS_RELEASE_Struct = P_CS_SETUPACK_Struct;
using P_CS_NOTIFY_Struct = P_CS_SETUPACK_Struct;
using P_CS_REORDER_Struct = P_CS_SETUPACK_Struct;

// 771, 772.
struct P_CS_ANSWER_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    SESSION_INFO SessionInfo;
    uint16_t MediaValid;
};
static_assert(sizeof(P_CS_ANSWER_Struct) == 124);
using P_CS_ALERTING_Struct = P_CS_ANSWER_Struct;

// 768, 791, 803, 806.
struct P_CS_SETUP_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    MEDIA_INFO MediaInfo;
    SESSION_INFO SessionInfo;
    char PeerNumber[42];
    char PeerName[66];
    char SelfNumber[42];
    char SelfName[66];
    uint16_t MediaValid;
    uint16_t AutoAnswer; // 0, 1 configured, 2 asked by the caller
    uint16_t RingType;   // 0 default, 4 distinctive
};
static_assert(sizeof(P_CS_SETUP_Struct) == 344);

struct P_CS_REFER_Struct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
    char ReferTo[128];
    char Replaces[256];
    char ReferredBy[128];
};
static_assert(sizeof(P_CS_REFER_Struct) == 532);

// 797, 798: call control reads SipInfo.aid.
struct RegReportStruct {
    PHY_INFO PhyInfo;
    SIP_INFO SipInfo;
};
static_assert(sizeof(RegReportStruct) == 20);

// ---- Records of the line process ----------------------------------------------

struct CallForwardStruct {
    PHY_INFO PhyInfo;
    char Number[42];
};
static_assert(sizeof(CallForwardStruct) == 46);

// ---- Screen bridge -------------------------------------------------------------

// Line list of the conference events 2276 to 2279.
struct TLCMConfLines {
    uint16_t Line[8]; // 0xFFFF = none
};
static_assert(sizeof(TLCMConfLines) == 16);

// ---- Message ids ----------------------------------------------------------------

// To the SIP process.
enum : uint16_t {
    EV_SIP_CALL_SETUP = 512,
    EV_SIP_CALL_ANSWER = 516,
    EV_SIP_CALL_RELEASE = 518,
    EV_SIP_CALL_CANCEL = 520,
    EV_SIP_CALL_HOLD = 527,
    EV_SIP_CALL_RESETUP = 532,
    EV_SIP_CALL_ATTENDED_TRANSFER = 534,
    EV_SIP_CALL_BLIND_TRANSFER = 536,
    EV_SIP_CALL_REJECT_UNAVAILABLE = 538,
    EV_SIP_CALL_FAX_REINVITE = 539,
    EV_SIP_CALL_T38_REINVITE = 541,
    EV_SIP_CALL_FORWARD = 543,
    EV_SIP_CALL_DTMF_INFO = 545,
    EV_SIP_CALL_NOTIFY = 546,
    EV_SIP_CALL_REJECT = 547,
    EV_SIP_CALL_REJECT_TIMEOUT = 548,
    EV_SIP_CALL_RECORD_INFO = 549,
    EV_SIP_LINE_SEIZE_SUBSCRIBE = 551,
    EV_SIP_CALL_SETUPACK = 769,
    EV_SIP_CALL_RELEASE_ACK = 775,
    EV_SIP_CALL_CANCEL_ACK = 777,
    EV_SIP_CALL_REINVITE_ANSWER = 792,
    EV_SIP_FEATURE_CODE_CALL = 4113,
};

// From the SIP process.
enum : uint16_t {
    EV_CALL_SETUP_SENT = 513,
    EV_CALL_ACK_MEDIA = 517,
    EV_CALL_RELEASE_DONE = 519,
    EV_CALL_ONHOOK_REL = 521,
    EV_CALL_RESETUP_SENT = 533,
    EV_CALL_FAX_REINVITE_SENT = 540,
    EV_CALL_T38_REINVITE_SENT = 542,
    EV_CALL_SETUP = 768,
    EV_CALL_ALERTING = 771,
    EV_CALL_ANSWER = 772,
    EV_P_CS_RELEASE = 774,
    EV_CALL_CANCEL = 776,
    EV_CALL_RESETUP = 791,
    EV_CALL_REG_OK = 797,
    EV_CALL_REG_FAIL = 798,
    EV_CALL_NOTIFY_100 = 799,
    NOTIFY_200 = 800,
    EV_CALL_NOTIFY_FAIL = 801,
    EV_CALL_REFER = 802,
    EV_CALL_SETUP_REPLACES = 803,
    EV_CALL_REORDER = 805,
    EV_CALL_NOTIFY_TALK = 806,
    EV_CALL_NOTIFY_HOLD = 807,
};

// Between call control and the line process (the line process's names).
enum : uint16_t {
    EV_L2_KEY_ANSWER_ON = 282,
    EV_L2_KEY_PLAY = 286,
    EV_L2_KEY_DND = 287,
    EV_CALL_TRANSFER_NUMBER = 289,
    EV_CALL_FORCE_RELEASE = 291,
    EV_CALL_DIRECT_FXO_SETUP = 313,
    EV_CALL_DIRECT_FXO_BUSY = 315,
    EV_CALL_DISCONNECT_TONE = 317,
    EV_CALL_FAX_DCN = 322,
    EV_CALL_TONE_DETECTED = 353,
    EV_CALL_PROG_KEY = 355,
    EV_CALL_PICKUP = 367,
    EV_CALL_INTERCOM = 368,
    EV_CALL_PARALLEL_OFFHOOK = 387,
    EV_L2_DSS_BLF = 434,
    EV_L2_DSS_BLFLIST = 435,
    EV_L2_DSS_URLRECORD = 456,
    EV_L2_DSS_SHARELINE = 461,
    EV_CALL_FORWARD_NUMBER = 487,
    EV_L2_GUI_LINE_SWITCH = 497,
    EV_CALL_MENU_ENTER = 2311,
    EV_CALL_MENU_EXIT = 2312,
};

// Call-control timer expiries (0x1000 + timer number - 1).
enum : uint16_t {
    EV_CALL_TIMER_STUTTER = 4096,
    EV_CALL_TIMER_CID_DTMF = 4097,
    EV_CALL_TIMER_RING = 4098,
    EV_CALL_TIMER_CW_TONE = 4099,
    EV_CALL_TIMER_WAIT_DIAL = 4100,
    EV_CALL_TIMER_SESSION_REFRESH = 4101,
    EV_CALL_TIMER_SESSION_EXPIRE = 4102,
    EV_CALL_TIMER_BUSY_RESUB = 4103,
};

// To the screen bridge.
enum : uint16_t {
    EV_LCM_SHOW_INFO = 48,
    EV_LCM_PHONEBOOK_CHANGED = 49,
    EV_LCM_SCREENSAVER = 51,
    EV_LCM_SOFTKEY_LAYOUT = 52,
    EV_LCM_FONT_SIZE = 55,
    EV_LCM_SCREENSAVER_FILE = 56,
    EV_LCM_CONTACT_PHOTO = 57,
    EV_LCM_ACCOUNT_UNREGISTERED = 2259,
    EV_LCM_ACCOUNT_REGISTERED = 2260,
    EV_LCM_CALL_INCOMING = 2261,
    EV_LCM_CALL_ANSWERED = 2262,
    EV_LCM_CALL_OUTGOING = 2263,
    EV_LCM_CALL_CONNECTED = 2264,
    EV_LCM_CALL_HELD = 2265,
    EV_LCM_CALL_MUTED = 2266,
    EV_LCM_CALL_RESUMED = 2267,
    EV_LCM_LINE_SWITCH_IDLE = 2268,
    EV_LCM_CALL_DIALLING = 2269,
    EV_LCM_CALL_RELEASED = 2270,
    EV_LCM_CALL_ENDED = 2273,
    EV_LCM_CALL_TRANSFER = 2274,
    EV_LCM_DIALLED_DIGITS = 2275,
    EV_LCM_CONF_LINES = 2276,
    EV_LCM_CONF_RELEASED_LINES = 2277,
    EV_LCM_CONF_HOLD_LINES = 2278,
    EV_LCM_CONF_CREATED_LINES = 2279,
    EV_LCM_CONF_LINE_EXIT = 2281,
    EV_LCM_NS_CALL_CANCELLED = 2283,
    EV_LCM_CONF_CONNECTED = 2284,
    EV_LCM_CALL_RING_UPDATE = 2285,
    EV_LCM_INTERCOM_OFFHOOK = 2286,
    EV_LCM_PICKUP_OFFHOOK = 2287,
    EV_LCM_CALL_REINVITE = 2290,
    EV_LCM_DSS_TRANSFER = 2292,
    EV_LCM_TRANSFER_DONE = 2293,
    EV_LCM_NO_MISSED_CALL = 2294,
    EV_LCM_NO_CALL = 2295,
    EV_LCM_DND_ON = 2331,
    EV_LCM_DND_OFF = 2332,
    EV_LCM_CALL_FAILURE = 2336,
    EV_LCM_FORWARD_INFO = 2339,
    EV_LCM_CALLED_IDENTITY = 2365,
    EV_LCM_KEYPAD_LOCK = 2367,
    EV_LCM_KEYPAD_UNLOCK = 2368,
    EV_LCM_NO_VOICEMAIL_ID = 2371,
};
