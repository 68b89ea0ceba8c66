// Records of the line ("L2") unit that cross processes: the messages it
// exchanges with call control, the media server and the screen, and their ids.
#pragma once

#include <cstdint>

#include "RTOS/oss/oss_types.h"

// Each record struct below except TLCMCallData starts with these four bytes, RedialInfoStruct
// through its DTMFInfo, so a receiver can read channel and line before it looks at the rest.
struct PHY_INFO {
    WORD16 Chn;
    WORD16 Line;
};
static_assert(sizeof(PHY_INFO) == 4);

struct DTMFCodeStruct {
    PHY_INFO PhyInfo;
    WORD16 Number;
    WORD16 Duration;
};
static_assert(sizeof(DTMFCodeStruct) == 8);

struct DTMFInfoStruct {
    PHY_INFO PhyInfo;
    char Number[42];
    // Falls at offset 46, right after the 42 characters, so the record has no padding: 4 + 42 + 2
    // = 48.
    WORD16 len;
};
static_assert(sizeof(DTMFInfoStruct) == 48);

struct RedialInfoStruct {
    DTMFInfoStruct DTMFInfo;
    int32_t aid;
};
static_assert(sizeof(RedialInfoStruct) == 52);

// The fields end at 50, and the alignment of int32_t rounds the size up to 52. RedialInfoStruct
// and CmdReqCallStruct also take 52 bytes but keep aid at offset 48 instead of 4, so the size
// cannot tell these records apart.
struct CallReturnStruct {
    PHY_INFO PhyInfo;
    int32_t aid;
    char Number[42];
};
static_assert(sizeof(CallReturnStruct) == 52);

struct CmdReqCallStruct {
    PHY_INFO PhyInfo;
    char PeerNumber[41];
    // PeerNumber ends at offset 45, so three padding bytes put aid at 48.
    int32_t aid;
};
static_assert(sizeof(CmdReqCallStruct) == 52);
using LcmDtmfInfoStruct = CmdReqCallStruct;

struct DirectIpCallReqStruct {
    PHY_INFO PhyInfo;
    char IpStr[22];
};
static_assert(sizeof(DirectIpCallReqStruct) == 26);

struct InitiateStruct {
    PHY_INFO PhyInfo;
    WORD16 InitiateFlag;
    WORD16 CurLine;
    int32_t CurAid;
};
static_assert(sizeof(InitiateStruct) == 12);

struct RingStruct {
    PHY_INFO PhyInfo;
    WORD16 RingId;
    WORD16 reserv;
    WORD32 tid;
};

struct HookOffStruct {
    PHY_INFO PhyInfo;
    int32_t aid;
    WORD16 Type;
    WORD16 Spare; // named, so that a braced record sends no stray stack bytes
};
static_assert(sizeof(HookOffStruct) == 12);

// The screen's call record (the line unit reads PeerNumber, Index, Account).
struct TLCMCallData {
    char SelfName[64];
    char SelfNumber[40];
    char PeerName[64];
    char PeerNumber[40];
    // The four texts take 64 + 40 + 64 + 40 = 208 bytes, and the two 16-bit fields bring did to
    // offset 212 without padding.
    int16_t Index;
    int16_t Account;
    int32_t did;
};
static_assert(sizeof(TLCMCallData) == 216);

// Events of the line unit.
enum : WORD16 {
    EV_L2_DIGIT = 3,
    EV_L2_CALL_IDLE = 11,
    EV_CALL_CID_PHASE = 12,
    EV_L2_NET_DIGIT = 19,
    EV_L2_PULSE_DIGIT = 20,
    EV_CALL_KEY_SCAN = 21,
    EV_L2_OFFHOOK = 256,
    EV_L2_CALL_INITIATE = 258,
    EV_L2_CALL_NEW = 262,
    EV_L2_CALL_RING = 263,
    EV_L2_FLASH = 265,
    EV_L2_KEY_SPEAKER = 266,
    EV_L2_KEY_LINE = 267,
    EV_L2_KEY_HOLD = 268,
    EV_L2_KEY_TRANSFER = 269,
    EV_L2_KEY_CONF = 270,
    EV_L2_KEY_MUTE_DEL = 272,
    EV_L2_KEY_MSG = 273,
    EV_L2_KEY_SEND = 274,
    EV_L2_KEY_UP = 278,
    EV_L2_KEY_DOWN = 279,
    EV_L2_KEY_CANCEL = 284,
    EV_L2_ONHOOK = 290,
    EV_L2_FORCE_RELEASE = 291,
    EV_L2_CALL_RELEASE = 292,
    EV_CALL_DIAL_NUMBER = 295,
    EV_L2_INCOMING_CALL_INFO = 323,
    EV_L2_REDIAL_INFO = 324,
    EV_L2_UPDATE_DTMF_INFO = 337,
    EV_L2_LINE_OFFHOOK = 341,
    EV_L2_LINE_IDLE = 342,
    EV_L2_LINE_ONHOOK_WAIT = 354,
    EV_L2_CMD_CALL = 356,
    EV_L2_DIRECT_IP_CALL = 388,
    EV_L2_KEY_BLF = 389,
    EV_L2_KEY_VOL_UP = 395,
    EV_L2_KEY_VOL_DOWN = 396,
    EV_L2_KEY_SOFTKEY1 = 410,
    EV_L2_KEY_MUTE = 416,
    EV_L2_KEY_HEADSET = 417,
    EV_L2_DSS_REDIAL = 452,
    EV_L2_DSS_URL = 464,
    EV_CALL_DND_ON = 500,
    EV_CALL_DND_OFF = 501,
    // An id has a meaning only together with its receiver: 512 and 513 are also EV_SIP_CALL_SETUP
    // and EV_CALL_SETUP_SENT in CallRecords.h.
    EV_L2_KEY_COMBO1 = 512,
    EV_L2_KEY_COMBO2 = 513,
};
