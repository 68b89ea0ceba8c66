// The DSP channel layer: per channel a control record (what runs in each
// direction), the engine's attribute record and the capture and playout
// lists of 10 ms PCM frames. Everything runs with the global lock held.
#pragma once

#include <cstdint>

#include "Media/media_if.h"
#include "RTOS/midware/lstLib.h"

struct MSTermStruct;

inline constexpr int MS_DSP_CHANNELS = 16;
inline constexpr int MS_PHY_CHANNELS = 4;
inline constexpr int MS_POOL_NODES = 50;
inline constexpr int MS_FRAME_SAMPLES = 80;

// One 10 ms frame on a list.
struct DspBufNodeStruct {
    NODE node;
    int16_t buffer[MS_FRAME_SAMPLES];
    int16_t help[8];
};
using JitterNodeStruct = DspBufNodeStruct;

struct PhyDspChnT {
    uint16_t PhyChn;
    LIST DSPInIdleList;
    LIST DSPInBusyList; // captured frames, oldest first
    LIST DSPInToneList; // prompt frames towards the network
    DspBufNodeStruct *DSPInBufPtr;
    LIST DSPOutIdleList;
    LIST DSPOutBusyList; // the playout queue, oldest first
    DspBufNodeStruct *DSPOutBufPtr;
    DspBufNodeStruct *LastDataPtr;
};
using PhyDspChnStr = PhyDspChnT;

// UpFunction bits.
enum : uint16_t {
    UP_DTMF_DETECT = 0x1,
    UP_CID_DETECT = 0x2,
    UP_TONE_DETECT = 0x4,
    UP_VOICE = 0x8,
    UP_CONF = 0x10,
    UP_T38 = 0x40,
    UP_DTMF_PLAY = 0x80,
    UP_TONE_PLAY = 0x100,
};
// DownFunction bits.
enum : uint16_t {
    DOWN_TONE = 0x1,
    DOWN_DTMF = 0x2,
    DOWN_FSK = 0x4,
    DOWN_VOICE = 0x8,
    DOWN_CONF = 0x10,
    DOWN_T38 = 0x40,
};

struct DspChnST {
    Sys_Channel_Attribute_Struct *DspPtr;
    PhyDspChnT *PhyDspChnPtr;
    MSTermStruct *CurTermPtr;
    int16_t *PcmTempBufPtr;
    uint32_t LastRecDTMFTicks;
    uint16_t DspChn;
    uint16_t PhyChn;
    uint16_t Status;
    uint16_t UpFunction;
    uint16_t DownFunction;
    uint16_t CanStartSend;
    uint16_t CanStartRev; // 0 off, 1 buffering, 2 playing
    uint16_t PlayToneFlag;
    uint16_t PlayVoiceFlag;
    uint16_t Count10ms;
    uint16_t ConfGroup;
    uint16_t Sent2Kernel;
};
using DspChnCtlStruct = DspChnST;

extern DspChnST DspChnObj[MS_DSP_CHANNELS];
extern PhyDspChnT PhyDspChnObj[MS_PHY_CHANNELS];
extern DspBufNodeStruct RTP_CodecRev_Buff[MS_PHY_CHANNELS][MS_POOL_NODES];
extern DspBufNodeStruct RTP_Send2Codec_Buff[MS_PHY_CHANNELS][MS_POOL_NODES];
extern int16_t PcmTempBuff[504];
extern int16_t MediaCIDBuf[MS_PHY_CHANNELS][64];
extern int16_t EcPeerPcmBuff[MS_PHY_CHANNELS][2][160];
extern uint16_t EcBufIndex[MS_PHY_CHANNELS];
extern int16_t CurDetectToneType[MS_PHY_CHANNELS];
extern uint16_t TDMSwitchFlag[MS_PHY_CHANNELS];
extern uint16_t SwitchPeerChn[MS_PHY_CHANNELS];
extern const uint16_t Chn2Shift[9];
extern int TRACE_TOOL_ON_FF;
extern int disableec;

// Set-up and access.
void MSDspLibIni();
void PhyDspChnObjIni(unsigned PhyChn);
int IniPhyDspList(PhyDspChnT *PhyDspPtr);
int DspChnAttrInit(unsigned DspChn);
void MSDspObjInit(MSTermStruct *TermPtr);
DspChnST *GetDspChnObj(unsigned Chn);
PhyDspChnT *GetPhyDspChnObj(unsigned PhyChn);
int16_t *Get_PCMTempBuf_Ptr(unsigned PhyChn);
int MSDspChnActive(unsigned DspChn);
int MSDspChnDeActive(unsigned DspChn);

// Direction switches.
void MSDspEnableEC(unsigned Chn);
void MSDspDisableEC(unsigned Chn);
void MSDspStartSend(unsigned PhyChn);
void MSDspStopSend(unsigned Chn);
void MSDspSetOnlyRev(unsigned PhyChn);
void MSDspSetOnlySend(unsigned PhyChn);
void MSDspSetSendRev(unsigned PhyChn);
void MSDspSetT38SendRev(unsigned PhyChn);
int IsInT38Status(unsigned PhyChn);
void MSDspStopRev(unsigned PhyChn);
void MSDspStopSendRev(unsigned PhyChn);
void MSDspStopT38(unsigned PhyChn);
int MSConfGroupAddDspChn(unsigned Chn, unsigned Group);
int MSConfGroupSubDspChn(unsigned Chn, unsigned Group);

// Frame access.
int16_t *Get_New_CodecRev_DataPtr(unsigned Chn);
int16_t *Get_CodecRevTail_DataPtr_10ms(unsigned Chn);
int16_t *CID_Get_CodecRevTail_DataPtr(unsigned Chn);
int Get_CodecRevPkts(unsigned Chn);
void MSDspClearInToneList(unsigned PhyChn);
void AbortIniOutList(PhyDspChnT *PhyDspPtr);
void AbortIniInList(PhyDspChnT *PhyDspPtr);
DspBufNodeStruct *MSDspGetRevDataPtr_Phone();
void MSDspRetRevDataPtr_Phone(DspBufNodeStruct *Ptr);
void RemoteLoopTest();
// The node of a frame pointer handed out above.
DspBufNodeStruct *MSDspNodeOf(int16_t *samples);

// Local switching.
void ReqTDMSwitch(unsigned Chn1, unsigned Chn2);
void ReqTDMDeSwitch(unsigned Chn1, unsigned Chn2);
void ChnDeSwitch(unsigned Chn);
int _GetPeerChn(unsigned Chn);

void chnflag(unsigned Chn);
