// Records that cross between the media server and call control or the SIP
// user agent.
#pragma once

#include <cstdint>

#include "Global/records/l2_types.h"

// The media of one call leg.
struct MEDIA_INFO {
    uint32_t wMediaIP; // IPv4, host order
    uint16_t MediaPort;
    uint16_t Interval;  // packet interval, 10 ms units
    uint16_t CodecType; // RTP payload type; 138 stands for T.38
    uint16_t AudioType; // 0 voice, 1 fax pass-through, 2 T.38
    uint16_t Direct;    // 3 sendrecv, 1 sendonly, 2 recvonly
    uint16_t is_srtp;
    uint16_t IsHoldSdp;
    int32_t profile;        // 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32
    uint8_t key_sender[32]; // 30 key-and-salt bytes each
    uint8_t key_rcvr[32];
};
static_assert(sizeof(MEDIA_INFO) == 88);

// Taking a termination: the channel and line, the peer's address and port
// when known (AudioAttr: address high and low word, port, unused).
struct MSAddTermStruct {
    uint16_t DomainFlag;
    uint16_t Cookie; // the channel
    PHY_INFO PhyInfo;
    uint16_t AudioAttr[4];
};
struct MSAddTermAckStruct {
    int32_t Result; // 0 ok, 1 none
    uint32_t tid;
};

// A new peer for a termination.
struct MSModifyTermStruct {
    uint32_t tid;
    uint32_t RemoteIP;
    uint16_t RemotePort;
};
struct MSModifyTermAckStruct {
    int32_t Result; // 0 ok, 1 no termination for the tid
};

// A fax or modem tone heard on a channel (to call control, 353).
struct FaxToneStruct {
    PHY_INFO PhyInfo;
    uint16_t FaxEvent;
};

// A caller ID to send (call control's request).
struct PlayFskReqStruct {
    uint16_t Chn;
    uint16_t CallerNoLen;
    char CallerNo[30];
    uint16_t CallerNameLen;
    char CallerName[50];
};

// A telephone-event string to send (call control queues one digit).
struct ReqSendDTMFStruct {
    uint32_t tid;
    uint8_t sdn[40];   // key codes, ended by a 0 byte
    uint16_t Duration; // milliseconds
};
struct SendDTMFAckStruct {
    int32_t Result; // 0 queued, 1 refused
};

// Conference groups: reserving one, giving it back, adding a termination.
// Result 0 done, 1 refused.
struct MSConfReqGroupAckStruct {
    uint16_t Group;
    int32_t Result;
};
struct MSConfRetGroupReqStruct {
    uint16_t Group;
};
struct MSConfRetGroupAckStruct {
    uint16_t Group;
    int32_t Result;
};
struct MSConfGroupAddTermReqStruct {
    uint16_t Group;
    uint32_t tid;
    uint16_t RollPlay; // not read
};
struct MSConfGroupAddTermAckStruct {
    uint16_t Group;
    uint32_t tid;
    int32_t Result;
};
