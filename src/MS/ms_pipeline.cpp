/*
 * Moves 10 ms PCM frames between the board, the per-channel lists and the media engine. Captured
 * audio goes from the board to DSPInBusyList, where the echo canceller and then the send or detect
 * step of MSDspPro_10ms take it up. Received datagrams enter through MSDspChnUdpCallBack, are
 * decoded into DSPOutBusyList and wait there until StartPlayout opens the queue for the playout
 * step. Nodes circulate between an idle and a busy list, so a step that takes one has to put it
 * back. Playout and echo cancelling share EcPeerPcmBuff and its index, so playout has to run
 * first.
 */
#include "MS/ms_pipeline.h"

#include <cstring>

#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "MS/ms_dsp.h"
#include "MS/ms_term.h"
#include "RTOS/midware/log/zv_log.h"

// The slots start out null, so the pipeline tests a hook before calling it and skips that work
// when nothing is installed.
MSPipelineHooks gMSPipelineHooks{};
HOOK_TABLE_REPORT(gMSPipelineHooks);

namespace
{

constexpr int kBoard = 320;

DspBufNodeStruct *Node(NODE *n)
{
    return reinterpret_cast<DspBufNodeStruct *>(n);
}
// At 16000 samples per second a 10 ms turn holds 160 samples, so capture and playout handle two
// 80-sample nodes per channel instead of one.
bool Wide()
{
    return CodecSamples == 16000;
}
// Capped because the per-channel arrays have MS_PHY_CHANNELS entries.
unsigned Phys()
{
    return PhyChnNums < MS_PHY_CHANNELS ? PhyChnNums : MS_PHY_CHANNELS;
}

// Recycles one captured frame unheard. Without this, a channel that sends nothing would run out of
// idle nodes and capture would start skipping it.
void DropOldestCapture(unsigned chn)
{
    PhyDspChnT *p = GetPhyDspChnObj(chn);
    if (NODE *n = MSlstGet(&p->DSPInBusyList))
        MSlstAdd(&p->DSPInIdleList, n);
}

// A playout node: a free one, else the oldest queued (its audio is lost).
DspBufNodeStruct *PlayoutNode(PhyDspChnT *p)
{
    NODE *n = MSlstGet(&p->DSPOutIdleList);
    if (n == nullptr)
        n = MSlstGet(&p->DSPOutBusyList);
    // Null means that both lists were empty. Otherwise the node is now on neither list and the
    // caller must queue it.
    return n != nullptr ? Node(n) : nullptr;
}

// Goes from buffering to playing once the queue is longer than the jitter length: with a length of
// 4, the fifth frame starts playout. State 0 is left alone, so a channel with receive off is not
// switched on here.
void StartPlayout(DspChnST *c, unsigned chn)
{
    if (MSlstCount(&c->PhyDspChnPtr->DSPOutBusyList) > CfgGetJitterBufLen(chn) && c->CanStartRev == 1)
        c->CanStartRev = 2;
}

// Decoder bytes per call; 0 for a payload type not in the table.
int DecoderUnit(unsigned codec, unsigned chn)
{
    switch (codec) {
    case 0:
    case 8:
        return 80;
    case 2:
        return 40;
    case 18:
        return 10;
    case 3:
        return 33;
    case 4:
        return CfgGetG723Rate(chn) != 0 ? 20 : 24;
    // In wide mode one call fills one 80-sample node, which is 5 ms, so it takes half the bytes;
    // MSDspRevRtpPacket doubles its frame count to match.
    case 9:
        return Wide() ? 40 : 80;
    case 15:
        return 0;
    default:
        // The negative value makes MSDspRevRtpPacket drop the packet before it touches a list.
        return -1;
    }
}

// Fits the interval, in 10 ms units, to whole codec frames. Type 4 decodes 30 ms at a time, so 5
// becomes 3; type 3 decodes 20 ms at a time, so 3 becomes 2.
unsigned NormaliseRev(unsigned codec, unsigned i)
{
    if (i == 0 || i > 6)
        i = codec == 4 ? 3 : 2;
    if (codec == 4 && i != 3 && i != 6)
        i = 3;
    if (codec == 3 && i != 2 && i != 4)
        i = 2;
    if (codec == 9 && i > 2)
        i = 2;
    return i;
}

void SendStep(DspChnST *c, unsigned chn)
{
    MSTermStruct *t = c->CurTermPtr;
    if (t == nullptr) {
        DropOldestCapture(chn);
        return;
    }
    uint16_t interval = t->PacketInterval == 0 || t->PacketInterval > 6 ? 2 : t->PacketInterval;
    // Sending is tried once per packet interval; with interval 2, that is on every second call.
    if (++c->Count10ms < interval)
        return;
    c->Count10ms = 0;
    // A reserve must have built up first: with interval 2 the count has to reach 5. The counter is
    // already reset, so a failed try waits a whole interval. A second packet goes out when the
    // backlog is still above the limit after the first.
    if (Get_CodecRevPkts(chn) > 2 * interval) {
        MSTermSendPCM(t);
        if (Get_CodecRevPkts(chn) > 2 * interval && !Wide())
            MSTermSendPCM(t);
    }
}

} // namespace

void MSDspRevDataFromDMA()
{
    int16_t board[kBoard] = {};
    if (BSPReadPCM(board) < 0)
        return;
    int n = Wide() ? 2 : 1;
    for (unsigned chn = 0; chn < Phys(); ++chn) {
        PhyDspChnT *p = GetPhyDspChnObj(chn);
        // Takes the full set of nodes or none, so a wide turn is not half stored and the MSlstGet
        // calls below cannot run dry. The channel loses this turn's audio instead.
        if (MSlstCount(&p->DSPInIdleList) < n)
            continue;
        for (int i = 0; i < n; ++i) {
            DspBufNodeStruct *node = Node(MSlstGet(&p->DSPInIdleList));
            std::memcpy(node->buffer, board + i * MS_FRAME_SAMPLES, sizeof node->buffer);
            MSlstAdd(&p->DSPInBusyList, &node->node);
        }
    }
}

void MSDspSendData2DMA_ATA_10ms(unsigned chn)
{
    int16_t board[kBoard] = {};
    DspChnST *c = GetDspChnObj(chn);
    PhyDspChnT *p = c->PhyDspChnPtr;
    unsigned shift = Chn2Shift[Phys()];
    uint16_t down = c->DownFunction;
    int n = Wide() ? 2 : 1;
    bool echo = c->CanStartRev == 2 && (down & DOWN_VOICE);
    for (int k = 0; k < n; ++k) {
        // The index names the half to be written next and flips after each fill, so the other half
        // holds the latest reference, which is the one MSDspReqEchoCancel reads.
        int16_t *slot = EcPeerPcmBuff[chn][EcBufIndex[chn]];
        auto put = [&](const int16_t *src) {
            for (int i = 0; i < MS_FRAME_SAMPLES; ++i) {
                // Channels are interleaved by sample. With a shift of 2, sample 79 of channel 3
                // lands at 79 * 4 + 3 = 319, the last place on the board.
                unsigned pos = (static_cast<unsigned>(i) << shift) + chn + static_cast<unsigned>(k) * 80;
                if (pos < kBoard)
                    board[pos] = src != nullptr ? src[i] : 0;
            }
        };
        // While still buffering and with no tone playing, silence goes out and the queue is left
        // untouched so that it can fill.
        if (c->CanStartRev != 2 && c->PlayToneFlag != 1) {
            put(nullptr);
            continue;
        }
        NODE *n0 = MSlstGet(&p->DSPOutBusyList);
        if (n0 != nullptr) {
            DspBufNodeStruct *f = Node(n0);
            p->LastDataPtr = f;
            put(f->buffer);
            if (echo || c->PlayToneFlag == 1) {
                std::memcpy(slot, f->buffer, sizeof f->buffer);
                EcBufIndex[chn] ^= 1;
            }
            // Returned after both copies are made, because an idle node may be handed out and
            // overwritten.
            MSlstAdd(&p->DSPOutIdleList, n0);
        } else {
            put(nullptr);
            // On an empty queue the reference must be silence too, matching what is played;
            // otherwise the canceller would work with an old frame. CanStartRev stays 2, so the
            // next queued frame plays without new buffering.
            if (echo) {
                std::memset(slot, 0, sizeof(int16_t) * MS_FRAME_SAMPLES);
                EcBufIndex[chn] ^= 1;
            }
        }
    }
    BSPWritePCM(board);
}

void MSDspSendData2DMA_ATA()
{
    for (unsigned chn = 0; chn < Phys(); ++chn)
        MSDspSendData2DMA_ATA_10ms(chn);
}

int MSDspReqEchoCancel()
{
    for (unsigned chn = 0; chn < Phys(); ++chn) {
        if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C && chn == 0 && gMSPipelineHooks.GetCallCtlState &&
            gMSPipelineHooks.GetCallCtlState(0) == 165)
            continue;
        DspChnST *c = GetDspChnObj(chn);
        Sys_Channel_Attribute_Struct *a = c->DspPtr;
        int16_t *newest = Get_New_CodecRev_DataPtr(chn);
        int16_t *ref = EcPeerPcmBuff[chn][EcBufIndex[chn] ^ 1];
        bool lec = CfgGetDisableLEC(chn) == 0;
        // A locally switched channel has cancelling forced on and skips the send and receive tests
        // below; it still needs the configuration to allow it and a captured frame.
        if (TDMSwitchFlag[chn] == 1) {
            a->Ec_On_Off = 1;
            if (lec && newest != nullptr)
                Media_Moudule_Interface(4, a, newest, ref, nullptr, nullptr, nullptr);
        } else if (a->Ec_On_Off == 1 && c->CanStartSend == 1 && (c->UpFunction & UP_VOICE) &&
                   c->CanStartRev != 0 && newest != nullptr &&
                   (c->CanStartRev == 2 || c->PlayToneFlag == 1) && lec && UseHandFree() == 1) {
            // Reached when voice is being sent and something is audible: normal playout, or a tone
            // even while the jitter queue is still filling.
            Media_Moudule_Interface(4, a, newest, ref, nullptr, nullptr, nullptr);
        }
    }
    return 0;
}

void MSDspPro_10ms()
{
    for (unsigned chn = 0; chn < Phys(); ++chn) {
        if (TDMSwitchFlag[chn] == 1)
            continue;
        DspChnST *c = GetDspChnObj(chn);
        Sys_Channel_Attribute_Struct *a = c->DspPtr;
        // For a conference member just the generator runs here; its captured frames are not
        // consumed by this step.
        if ((c->UpFunction & UP_CONF) || (c->DownFunction & DOWN_CONF)) {
            if (a->Generator_Signal_Type != 0 && gMSPipelineHooks.MSDspConfGenSignal)
                gMSPipelineHooks.MSDspConfGenSignal(chn);
            continue;
        }
        if (c->CanStartSend == 1 && (c->UpFunction & UP_VOICE)) {
            SendStep(c, chn);
        } else if (c->CanStartSend == 1 && (c->UpFunction & UP_T38)) {
            if (c->CurTermPtr != nullptr)
                MSTermSendT38(c->CurTermPtr);
            else
                DropOldestCapture(chn);
        } else if (c->CanStartSend != 0) {
            // Any other non-zero send state discards capture, so signal detection below runs just
            // when sending is off.
            DropOldestCapture(chn);
        } else if (c->UpFunction & (UP_DTMF_DETECT | UP_CID_DETECT | UP_TONE_DETECT)) {
            PhyDspChnT *p = c->PhyDspChnPtr;
            if (NODE *n = MSlstGet(&p->DSPInBusyList)) {
                // The node is on neither list during the call, and goes back to the idle list
                // afterwards, so the hook must not keep the frame pointer.
                if (gMSPipelineHooks.MSDspDetectSignal)
                    gMSPipelineHooks.MSDspDetectSignal(chn, Node(n)->buffer);
                MSlstAdd(&p->DSPInIdleList, n);
            }
        } else {
            DropOldestCapture(chn);
        }
        if (a->Generator_Signal_Type != 0 && gMSPipelineHooks.MSDspGenSignal) {
            gMSPipelineHooks.MSDspGenSignal(chn);
            // Tops up a short queue with at most two more frames. Starting from an empty queue,
            // with one frame per call, three are queued in this turn. The signal type is tested
            // again because a call may end the signal.
            for (int i = 0; i < 2 && a->Generator_Signal_Type != 0 && a->Generator_Signal_Type != 25 &&
                            MSlstCount(&c->PhyDspChnPtr->DSPOutBusyList) <= 2;
                 ++i)
                gMSPipelineHooks.MSDspGenSignal(chn);
        } else if ((c->DownFunction & DOWN_T38) && gMSPipelineHooks.MSDspGenT38Data) {
            gMSPipelineHooks.MSDspGenT38Data(chn);
        }
    }
}

// Takes the length including the fixed header and returns 10 ms units, or 0 if nothing fits. For
// type 0, 160 payload bytes give 2, while 200 is no multiple of 80 and 560 would be 7, above the
// limit of 6, so both give 0.
int GetRtpInterval(unsigned codec, int len)
{
    int body = len - MS_RTP_HEAD;
    if (codec == 3)
        return len == 45 ? 2 : len == 78 ? 4 : 0;
    if (codec == 4)
        return body == 24 || body == 20 ? 3 : body == 48 || body == 40 ? 6 : 0;
    int unit = codec == 0 || codec == 8 || codec == 9 ? 80 : codec == 2 ? 40 : codec == 18 ? 10 : 0;
    if (unit == 0 || body <= 0 || body % unit != 0 || body / unit > 6)
        return 0;
    return body / unit;
}

int MSRtpPayload(const unsigned char *pkt, int len, int *payloadLen)
{
    if (len < MS_RTP_HEAD)
        return -1;
    int head = MS_RTP_HEAD + 4 * (pkt[0] & 0x0F);
    if ((pkt[0] & 0x10) != 0) {
        if (len < head + 4)
            return -1;
        // The extension length is a big-endian count of 32-bit words after its own 4-byte header:
        // a count of 2 adds 12 bytes. The test above ensures those length bytes are within the
        // datagram.
        head += 4 + 4 * (pkt[head + 2] << 8 | pkt[head + 3]);
    }
    int end = len;
    // The last byte of a padded packet counts the padding, itself included.
    if ((pkt[0] & 0x20) != 0 && len > head)
        end -= pkt[len - 1];
    // Rejects an extension running past the datagram and padding larger than the payload. An empty
    // payload passes with length 0, and GetRtpInterval then gives it interval 0.
    if (head > len || end < head)
        return -1;
    *payloadLen = end - head;
    return head;
}

// The engine reads model and length from the channel's attribute record, so they are set anew
// before each call. A unit of 0 or less is passed as 80.
void MSDspReqDecode(unsigned DspChn, unsigned codec, const unsigned char *src, int16_t *dst)
{
    DspChnST *c = GetDspChnObj(DspChn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    int unit = DecoderUnit(codec, DspChn);
    a->DeCoder_Model = static_cast<int32_t>(codec);
    a->DeCoder_Data_Length = unit > 0 ? unit : 80;
    a->Channel_State = 1;
    Media_Moudule_Interface(2, a, nullptr, dst, nullptr, const_cast<unsigned char *>(src), nullptr);
}

// Fixes the length at 20 bytes whatever the configured rate; MSDspRevRtpPacket uses it for prompts
// when the unit is 20.
void MSDspDecodeG723(unsigned DspChn, const unsigned char *src, int16_t *dst)
{
    DspChnST *c = GetDspChnObj(DspChn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->DeCoder_Model = 4;
    a->DeCoder_Data_Length = 20;
    a->Channel_State = 1;
    Media_Moudule_Interface(2, a, nullptr, dst, nullptr, const_cast<unsigned char *>(src), nullptr);
}

void MSDspRevRtpPacket(unsigned chn, const unsigned char *payload, unsigned codec, unsigned interval,
                       unsigned PlayTone, int payloadLen)
{
    DspChnST *c = GetDspChnObj(chn);
    if (c == nullptr)
        return;
    interval = NormaliseRev(codec, interval);
    // Network audio is dropped while a signal is generated or receive is off; prompts, with
    // PlayTone 1, pass regardless.
    if (PlayTone != 1 && (c->DspPtr->Generator_Signal_Type != 0 || c->CanStartRev == 0))
        return;
    int unit = DecoderUnit(codec, chn);
    if (unit < 0)
        return;
    PhyDspChnT *p = c->PhyDspChnPtr;
    // Samples of one decoder call, and how many 10 ms frames it fills.
    int perCall = codec == 3 ? 2 : codec == 4 ? 3 : 1;
    unsigned frames = interval * (codec == 9 && Wide() ? 2 : 1);
    // Room for the largest decoder call, three frames of 80 samples for type 4.
    int16_t pcm[240];
    // Here f counts queued frames and call counts decoder calls. Type 4 with interval 6 makes two
    // calls of three frames each. A negative payloadLen turns the length test off.
    for (unsigned f = 0, call = 0; f < frames; ++call) {
        // Never decode past the payload.
        if (payloadLen >= 0 && static_cast<int>((call + 1) * unit) > payloadLen)
            return;
        std::memset(pcm, 0, sizeof pcm);
        if (codec == 4 && PlayTone == 1 && unit == 20)
            MSDspDecodeG723(chn, payload + call * unit, pcm);
        else
            MSDspReqDecode(chn, codec, payload + call * unit, pcm);
        for (int k = 0; k < perCall && f < frames; ++k, ++f) {
            DspBufNodeStruct *node = PlayoutNode(p);
            if (node == nullptr)
                return;
            std::memcpy(node->buffer, pcm + k * MS_FRAME_SAMPLES, sizeof node->buffer);
            MSlstAdd(&p->DSPOutBusyList, &node->node);
            if (perCall == 1)
                StartPlayout(c, chn);
        }
    }
    if (perCall != 1)
        StartPlayout(c, chn);
}

void MSDspRevT38Packet(unsigned chn, char *UdpPayload, int Len)
{
    DspChnST *c = GetDspChnObj(chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->T38FaxVersion = 0;
    a->T38MaxBitRate = 9600;
    a->T38FaxFillBitRemoval = a->T38FaxTranscodingMMR = a->T38FaxTranscodingJBIG = a->T38FaxRateManagement =
        0;
    a->T38FaxMaxBuffer = 400;
    a->T38FaxMaxDatagram = 280;
    a->T38FaxUdpEC = 0;
    a->DeCoder_Model = 8;
    a->Channel_State = 3;
    a->DeCoder_Data_Length = Len + 8;
    // The pointer starts 8 bytes before the payload and the length includes them, so the caller's
    // buffer must have 8 bytes of room in front of UdpPayload.
    Media_Moudule_Interface(9, a, nullptr, nullptr, nullptr,
                            reinterpret_cast<unsigned char *>(UdpPayload) - 8, nullptr);
}

int MSDspChnUdpCallBack(MSTermStruct *t, char *UdpPayload, int Len)
{
    DspChnST *c = GetDspChnObj(t->PhyChn);
    // The channel may by now belong to another term, whose playout queue must not receive this
    // datagram.
    if (c == nullptr || c->CurTermPtr != t) {
        zv_printf("MS: MSDspChnUdpCallBack: TermPtr wrong!!!\n");
        return 0;
    }
    if (t->AudioType > 3)
        return 0;
    if (t->AudioType == 2) {
        MSDspRevT38Packet(t->PhyChn, UdpPayload, Len);
        return 0;
    }
    auto *pkt = reinterpret_cast<const unsigned char *>(UdpPayload);
    int body = 0;
    int head = MSRtpPayload(pkt, Len, &body);
    if (head < 0)
        return 0;
    unsigned pt = static_cast<unsigned>(GetRtpCodecType(pkt));
    if (pt == 13)
        return 0;
    unsigned codec = pt;
    // With AudioType 0 the term follows the sender: a listed payload type becomes its own codec,
    // and an unlisted one is dropped unless it is already in use. Types 1 and 3 decode by the
    // packet's type and leave the term unchanged.
    if (t->AudioType == 0 && pt != t->CodecType) {
        if (pt != 0 && pt != 2 && pt != 4 && pt != 8 && pt != 18)
            return 0;
        t->CodecType = static_cast<uint16_t>(pt);
        if (IsPhone == 1 && G722_use_8K != 1 && Wide())
            SetCodec_8KHz();
    }
    // The interval comes from the payload alone (header extensions and
    // padding are not audio); a length that fits no interval is not played.
    int interval = GetRtpInterval(codec, body + MS_RTP_HEAD);
    if (interval == 0)
        return 0;
    // SendStep reads this field, so our own packets take on the interval of the far end.
    if (t->AudioType == 0 && interval != t->PacketInterval)
        t->PacketInterval = static_cast<uint16_t>(interval);
    MSDspRevRtpPacket(t->PhyChn, pkt + head, codec, static_cast<unsigned>(interval), 0, body);
    return 0;
}
