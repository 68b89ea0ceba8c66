// Local conferences: four groups, each the local user on a DSP channel and
// up to 17 member terminations; every 20 ms each participant gets the sum
// of everybody else's audio. Members' RTP is decoded into their own receive
// lists and their mixed audio sent from their send lists. Everything runs
// with the global lock held.
#pragma once

#include <cstdint>

#include "Global/records/ms_records.h"
#include "MS/ms_term.h"
#include "RTOS/midware/lstLib.h"

inline constexpr int MS_CONF_GROUPS = 4;
inline constexpr int MS_CONF_MAX_TERMS = 17;

struct MSConfGroupStruct {
    NODE node;
    uint16_t Group;
    uint16_t Chn;   // the local DSP channel
    uint16_t State; // 0 idle, 1 reserved, 2 conferencing
    uint16_t ConfTermNums;
    uint16_t MixInterval; // ticks per mixing cycle, frames per cycle
    uint16_t Count10ms;
    uint32_t ConfTid[MS_CONF_MAX_TERMS];
};

extern MSConfGroupStruct MSConfGroup[MS_CONF_GROUPS];
extern LIST MSConfGroupIdleList;
extern LIST MSConfGroupBusyList;
extern int MSConfLibIniFlag;

int MSConfLibInit();
MSConfGroupStruct *GetGroupObj(unsigned Group);
int GetConfGroupTermNums(unsigned Group);
int SetConfGroupDspChn(unsigned Group, unsigned Chn);
void MSConfGroupReq(MSConfReqGroupAckStruct *AckPtr);
void MSConfGroupAddTermReq(const MSConfGroupAddTermReqStruct *ReqPtr, MSConfGroupAddTermAckStruct *AckPtr);
int MSConfGroupIdle(unsigned Group);
void MSConfGroupRet(const MSConfRetGroupReqStruct *ReqPtr, MSConfRetGroupAckStruct *AckPtr);
void MSConfTermObjInit(MSTermStruct *TermPtr);

// Scan step 6, the received RTP of a member, one member's packet.
void MSConfScanPro();
int MSConfRecUdpCallBack(MSTermStruct *TermPtr, char *UdpPayload, int Len);
int MSTermSendConfData(MSTermStruct *TermPtr);
void GroupMixTonePro(MSConfGroupStruct *GroupPtr);
void MSDspRevConfData(unsigned Chn, const int16_t *src);

void confShow();
