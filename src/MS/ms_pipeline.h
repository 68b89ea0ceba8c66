// The 10 ms media pipeline: scan steps 1 to 5 (board PCM in, playout out
// with the echo reference, echo cancelling, received RTP, the per-channel
// send, detect and generate step) and the decode of received RTP into the
// playout queue behind the jitter threshold.
#pragma once

#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

struct MSTermStruct;

void MSDspRevDataFromDMA();
void MSDspSendData2DMA_ATA();
void MSDspSendData2DMA_ATA_10ms(unsigned Chn);
int MSDspReqEchoCancel();
void MSDspPro_10ms();
int MSDspChnUdpCallBack(MSTermStruct *TermPtr, char *UdpPayload, int Len);
void MSDspRevRtpPacket(unsigned Chn, const unsigned char *Payload, unsigned CodecType, unsigned Interval,
                       unsigned PlayTone, int PayloadLen = -1);
void MSDspRevT38Packet(unsigned Chn, char *UdpPayload, int Len);
void MSDspReqDecode(unsigned DspChn, unsigned CodecType, const unsigned char *src, int16_t *dst);
void MSDspDecodeG723(unsigned DspChn, const unsigned char *src, int16_t *dst);
int GetRtpInterval(unsigned CodecType, int Len);
// Bytes of the RTP header with its CSRC list and extension, and of the
// payload without padding; -1 when the datagram cannot hold them.
int MSRtpPayload(const unsigned char *pkt, int len, int *payloadLen);

// What the pipeline calls of call control and of the signal part.
// clang-format off
#define MS_PIPELINE_HOOKS_SLOTS(X) \
    X(GetCallCtlState, int(unsigned Chn)) \
    X(MSDspGenSignal, void(unsigned Chn)) /* one generated frame */ \
    X(MSDspConfGenSignal, void(unsigned Chn)) /* a conference member's frame */ \
    X(MSDspGenT38Data, void(unsigned Chn)) \
    X(MSDspDetectSignal, void(unsigned Chn, int16_t *frame))
HOOK_TABLE(MSPipelineHooks, MS_PIPELINE_HOOKS_SLOTS);
// clang-format on
extern MSPipelineHooks gMSPipelineHooks;
