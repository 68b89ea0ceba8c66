// RTP of the terminations: the receive hook of the UDP service, the
// receive queue drained by the scan, the sequence check, the headers and
// the voice, tone and T.38 senders.
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// Counter for MSRtpEncode_Trace alone; the terminations number their packets with their own
// SeqNum.
uint16_t MSTermObjPtr_SeqNum;

namespace
{

// MSRecUdpCallBack copies these bytes along with the datagram, so users of a queued packet must
// start at Data + kFront.
constexpr int kFront = 8; // bytes kept in front of the payload
// A queue longer than 11 packets is cut to the newest 7, so that a burst does not turn into
// lasting delay.
constexpr int kTrimAbove = 11;
constexpr int kTrimTo = 7;

int TagLen(const MSTermStruct *t)
{
    return t->is_srtp ? SrtpTagLen(t->profile) : 0;
}

// The termination whose port range holds the port, or none.
MSTermStruct *TermOfPort(uint16_t port)
{
    for (unsigned chn = 0; chn < PhyChnNums && chn < MS_MAX_CHN; ++chn) {
        unsigned start = HookStartUdpPort[chn], end = HookEndUdpPort[chn];
        if (port < start || port > end)
            continue;
        unsigned off = port - start;
        if (off % 2 != 0 || off / 2 >= MS_MAX_LINE)
            return nullptr;
        return MSTerm[chn * MS_MAX_LINE + off / 2];
    }
    return nullptr;
}

// Node and data are separate blocks; the data goes first because its pointer is read from the
// node.
void FreePacket(NetInUdpNodeStruct *p)
{
    RetMCB(p->Data);
    RetMCB(p);
}

void Put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Writes the fixed 12-byte header: version 2, no extension and the marker bit clear. An event's
// first packet sets the marker afterwards.
void Header(unsigned char *buf, unsigned codec, uint16_t seq, uint32_t ts, uint32_t ssrc)
{
    buf[0] = 0x80;
    buf[1] = static_cast<unsigned char>(codec & 0x7F);
    buf[2] = static_cast<unsigned char>(seq >> 8);
    buf[3] = static_cast<unsigned char>(seq);
    Put32(buf + 4, ts);
    Put32(buf + 8, ssrc);
}

// What one packet of a codec takes and gives at an interval.
struct Packing {
    int blocks;    // 10 ms PCM blocks taken
    int perCall;   // blocks per encoder call
    int callBytes; // bytes one call writes
    int payload;   // payload bytes
    // Fills the payload before encoding: 0xD5 for A-law, 0xFF for mu-law, else 0.
    unsigned char silence;
};

// Payload bytes by interval in 10 ms steps. Entry 0 repeats a usable size, though
// NormaliseInterval does not return 0.
const uint16_t kPcm[7] = {160, 80, 160, 240, 320, 400, 480};
const uint16_t kG726[7] = {80, 40, 80, 120, 160, 200, 240};
const uint16_t kG728[7] = {40, 20, 40, 60, 80, 100, 120};
const uint16_t kG729[7] = {20, 10, 20, 30, 40, 50, 60};
const uint16_t kG723h[7] = {24, 24, 24, 24, 24, 24, 48};
const uint16_t kG723l[7] = {20, 20, 20, 20, 20, 20, 40};

// Forces the interval to whole frames of the codec: 30 or 60 ms for codec 4, 20 or 40 ms for codec
// 3, at most 20 ms for codec 9. The general range check comes first, so codec 4 with 9 becomes 2
// and then 3.
uint16_t NormaliseInterval(unsigned codec, uint16_t i)
{
    if (i == 0 || i > 6)
        i = 2;
    if (codec == 4 && i != 3 && i != 6)
        i = 3;
    if (codec == 3 && i != 2 && i != 4)
        i = 2;
    if (codec == 9 && i > 2)
        i = 2;
    return i;
}

// Expects an interval that NormaliseInterval has passed, since it indexes the tables unchecked.
// Codec 4 at 60 ms takes 6 blocks in 2 calls of 24 bytes, 48 in all; at its low rate 2 calls of 20
// give 40.
Packing PackingOf(const MSTermStruct *t, int interval)
{
    bool wide = CodecSamples == 16000;
    switch (t->CodecType) {
    case 2:
        return {interval, 1, 40, kG726[interval], 0};
    case 3:
        // Relies on an even interval: 2 gives 33 bytes, 4 gives 66.
        return {interval, 2, 33, 33 * (interval / 2), 0};
    case 4: {
        bool low = CfgGetG723Rate(t->PhyChn) != 0;
        return {interval, 3, low ? 20 : 24, (low ? kG723l : kG723h)[interval], 0};
    }
    case 9:
        // Twice the blocks at half the bytes each: interval 2 makes 4 calls of 40, the same 160
        // bytes as the narrow case.
        if (wide)
            return {2 * interval, 1, 40, kPcm[interval], 0};
        return {interval, 1, 80, kPcm[interval], 0};
    case 15:
        return {interval, 1, 20, kG728[interval], 0};
    case 18:
        return {interval, 1, 10, kG729[interval], 0};
    case 8:
        return {interval, 1, 80, kPcm[interval], 0xD5};
    default:
        return {interval, 1, 80, kPcm[interval], static_cast<unsigned char>(t->CodecType == 0 ? 0xFF : 0)};
    }
}

// The engine's plain encoding, used until the pipeline's encoding step
// (with its detection) is in.
int PlainEncode(unsigned DspChn, unsigned codec, int16_t *src, unsigned char *dst)
{
    DspChnST *c = GetDspChnObj(DspChn);
    if (c == nullptr)
        return -1;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_State = 1;
    a->Coder_Model = static_cast<int32_t>(codec);
    a->Vad_Enable = 0;
    // Samples per call, which must agree with perCall in PackingOf: 2 or 3 blocks of 80, otherwise
    // one.
    a->PCM_Data_Length = codec == 3 ? 160 : codec == 4 ? 240 : 80;
    return Media_Moudule_Interface(1, a, src, nullptr, dst, nullptr, nullptr);
}

int Encode(unsigned DspChn, unsigned codec, int16_t *src, unsigned char *dst)
{
    // The hook may return -1 to hold back a packet, as MSDspReqCode does while a digit is in the
    // audio.
    if (gMSHooks.MSDspReqCode)
        return gMSHooks.MSDspReqCode(DspChn, codec, src, dst);
    return PlainEncode(DspChn, codec, src, dst);
}

// Sends a built datagram from the termination's port to its peer.
void SendDatagram(MSTermStruct *t, const unsigned char *buf, int len)
{
    unsigned base = CfgGetMSBasePort(t->PhyChn);
    // The inverse of TermOfPort: the peer's answers to this port lead back to the same line.
    t->LocalPort = static_cast<uint16_t>(base + 2 * static_cast<unsigned>(t->TermIndex));
    t->LocalIP = GetAccountWanIP(t->aid);
    if (t->UdpPos < 0)
        InitTermUdp(t, t->LocalIP, t->LocalPort);
    // Counts just the datagrams for which the send call returned 0.
    if (RtpFastSend(t->LocalIP, t->LocalPort, t->RemoteIP, t->RemotePort, buf, static_cast<unsigned>(len),
                    t->PhyChn, t->UdpPos) == 0)
        ++t->dwSendPackets;
}

// One voice packet from the frames on `from`: encode, header, send.
int SendVoice(MSTermStruct *t, LIST *from, bool tone)
{
    t->PacketInterval = NormaliseInterval(t->CodecType, t->PacketInterval);
    Packing p = PackingOf(t, t->PacketInterval);
    // Too few frames: nothing is taken, and they wait on the list until a whole packet is there.
    if (MSlstCount(from) < p.blocks)
        return -1;
    PhyDspChnT *phy = GetPhyDspChnObj(t->PhyChn);
    unsigned char *buf = reinterpret_cast<unsigned char *>(Get_PCMTempBuf_Ptr(t->PhyChn));
    // An encoder that writes nothing must not send another call's bytes.
    std::memset(buf + MS_RTP_HEAD, p.silence, static_cast<size_t>(p.payload));
    // Room for three blocks of 80 samples, the largest perCall.
    int16_t pcm[240];
    int err = 0, out = 0;
    for (int taken = 0; taken < p.blocks; taken += p.perCall) {
        for (int k = 0; k < p.perCall; ++k) {
            NODE *n = MSlstGet(from);
            std::memcpy(pcm + k * MS_FRAME_SAMPLES, reinterpret_cast<DspBufNodeStruct *>(n)->buffer,
                        sizeof(int16_t) * MS_FRAME_SAMPLES);
            // The samples are copied, so the node can return to the idle list at once, also when
            // it came from the tone list.
            MSlstAdd(&phy->DSPInIdleList, n);
        }
        // Keeps the encoder inside the payload. The loop goes on after a -1, so the packet's
        // frames are used up either way.
        if (out + p.callBytes <= p.payload &&
            Encode(t->DspChn, t->CodecType, pcm, buf + MS_RTP_HEAD + out) == -1)
            err = -1;
        out += p.callBytes;
    }
    int len = MS_RTP_HEAD + p.payload;
    // Timestamps follow the tick but never run backwards inside a stream.
    uint32_t ts = tickGet() * 80u;
    // Earliest timestamp that does not overlap the previous packet. After 8000 with 160 samples
    // the floor is 8160, so tick 101 (8080) is raised to 8160. The signed difference stays right
    // when the counter wraps.
    uint32_t floor = t->LastVoiceTs + t->LastVoiceSamples;
    if (t->LastVoiceSamples != 0 && static_cast<int32_t>(ts - floor) < 0)
        ts = floor;
    uint32_t samples = static_cast<uint32_t>(t->PacketInterval) * 80u;
    if (t->is_srtp) {
        // Checked before the header, so that a missing sender costs no sequence number.
        if (t->srtp_sender == nullptr)
            return -1;
        Header(buf, t->CodecType, t->SeqNum++, ts, t->LocalSSRC);
        // Encrypts in place and raises len by the tag, which is why len is passed by address.
        err_status_t e = srtp_protect(t->srtp_sender, buf, &len);
        if (e != err_status_ok) {
            zv_printf("aid %d srtp_protect err code %d\n", t->aid, static_cast<int>(e));
            return -1;
        }
    } else {
        Header(buf, t->CodecType, t->SeqNum++, ts, t->LocalSSRC);
    }
    // Recorded even if the packet is then held back, so the next timestamp still moves past this
    // one.
    t->LastVoiceTs = ts;
    t->LastVoiceSamples = static_cast<uint16_t>(samples);
    (void)tone;
    if (err != 0)
        return 0;
    SendDatagram(t, buf, len);
    return 0;
}

} // namespace

// Writes the 12 header bytes and uses up a sequence number. Events and voice draw on one counter,
// so the peer sees a single numbered stream.
void MSRtpEncode(MSTermStruct *t, unsigned char *buf, unsigned CodecType)
{
    Header(buf, CodecType, t->SeqNum++, tickGet() * 80u, t->LocalSSRC);
}

void MSRtpEncode_Trace(unsigned char *buf, unsigned CodecType)
{
    Header(buf, CodecType, MSTermObjPtr_SeqNum++, tickGet() * 80u, 0x5577AABB);
}

int GetRtpCodecType(const unsigned char *buf)
{
    return buf[1] & 0x7F;
}

// Returns -1 for a packet to drop. Data that is too short, not RTP or received during T.38 passes
// with 0 and leaves the counters untouched.
int JudgeRtpSeq(MSTermStruct *t, const unsigned char *buf, int len, unsigned Chn)
{
    if ((buf[0] & 0x80) == 0 || len <= 15 || IsInT38Status(t->PhyChn))
        return 0;
    uint16_t seq = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
    if (t->dwRecPackets > 0 && t->RevSeqNum != 0) {
        uint16_t expected = static_cast<uint16_t>(t->RevSeqNum + 1);
        // Distance in 16-bit arithmetic. After 100, number 103 is 2 ahead and passes, while a
        // second 100 gives 65535 and is refused; after 65535, number 0 is 0 ahead.
        uint16_t ahead = static_cast<uint16_t>(seq - expected);
        if (ahead > 500) {
            zv_printf("Chn %d seq %u error(last seq %u)\n", Chn, seq, t->RevSeqNum);
            // The reference moves even on a refusal, so a sender that restarts its numbering loses
            // one packet and not the whole stream.
            t->RevSeqNum = seq;
            return -1;
        }
    }
    t->RevSeqNum = seq;
    ++t->dwRecPackets;
    return 0;
}

// Filters a datagram and queues a copy for MSTermProNetInList. The caller must have 8 readable
// bytes in front of UdpPayload, because the copy starts there.
int MSRecUdpCallBack(char *UdpPayload, int PTLen, uint32_t, uint16_t LocalPort, uint32_t RemoteIP,
                     uint16_t RemotePort)
{
    if (UdpPayload == nullptr || PTLen < 0)
        return -1;
    MSTermStruct *t = TermOfPort(LocalPort);
    if (t == nullptr)
        return -1;
    // SRTP packets carry their tag beyond the 500 bytes of RTP.
    if (PTLen > MS_MAX_PAYLOAD + TagLen(t))
        return -1;
    if (t->Self != t || t->State != 5)
        return -1;
    // A packet from another address is dropped quietly; the port has to match just when
    // HasAddPortFlag is 1.
    if (RemoteIP != t->RemoteIP || (t->HasAddPortFlag == 1 && RemotePort != t->RemotePort))
        return 0;
    if (PTLen < MS_RTP_HEAD + TagLen(t))
        return -1;
    if (MSlstCount(&t->NetInUdpList) >= MS_QUEUE_CAP)
        return -1;
    auto *node = static_cast<NetInUdpNodeStruct *>(GetMCB(sizeof(NetInUdpNodeStruct)));
    // Holds the 8 front bytes and the datagram, with 64 bytes to spare behind it.
    char *data = static_cast<char *>(GetMCB(static_cast<WORD16>(PTLen + 72)));
    // One of the two allocations may have succeeded and must be given back.
    if (node == nullptr || data == nullptr) {
        if (node)
            RetMCB(node);
        if (data)
            RetMCB(data);
        zv_printf("######### MSRecUdp: malloc fail!!!\n");
        return 0;
    }
    std::memcpy(data, UdpPayload - kFront, static_cast<size_t>(PTLen) + kFront);
    node->Data = data;
    node->Len = static_cast<uint16_t>(PTLen);
    // The queue owns both blocks from here on; FreePacket returns them.
    MSlstAdd(&t->NetInUdpList, &node->node);
    return 0;
}

// Plain packets are offered to the event decoder before the sequence check, protected ones after
// decryption and that check. AudioType 2 skips these steps and goes straight to the conference or
// voice hook. The state is tested again, as it may have changed while the packet was queued.
int MSRecUdpPro(MSTermStruct *t, char *pkt, int len)
{
    if (t->State != 5)
        return -1;
    if (gMSHooks.EncryptRtpPro)
        gMSHooks.EncryptRtpPro(pkt, len, t->PhyChn);
    bool voice = t->AudioType != 2;
    if (!t->is_srtp && voice && gMSHooks.RFC2833RecCallBack &&
        gMSHooks.RFC2833RecCallBack(t, pkt, len, t->PhyChn) == 0)
        return 0;
    // An SRTP packet is authenticated before its sequence number counts: a
    // forged one must leave the receive state as it was.
    if (t->is_srtp && voice) {
        // From here len is the length without the SRTP parts, which the event decoder and the
        // voice hook rely on.
        len = MSSRtpDecode(t, reinterpret_cast<unsigned char *>(pkt), len);
        if (len < 0)
            return -1;
    }
    if (voice && JudgeRtpSeq(t, reinterpret_cast<unsigned char *>(pkt), len, t->PhyChn) == -1)
        return -1;
    if (t->is_srtp && voice && gMSHooks.RFC2833RecCallBack &&
        gMSHooks.RFC2833RecCallBack(t, pkt, len, t->PhyChn) == 0)
        return 0;
    // The conference wins if both bits are set; with neither the packet is discarded.
    if (t->Function & MS_FUNC_CONF) {
        if (gMSHooks.MSConfRecUdpCallBack)
            gMSHooks.MSConfRecUdpCallBack(t, pkt, len);
    } else if (t->Function & MS_FUNC_VOICE) {
        if (gMSHooks.MSDspChnUdpCallBack)
            gMSHooks.MSDspChnUdpCallBack(t, pkt, len);
    }
    return 0;
}

// Handles one packet per call. A queue of 12 is first cut to 7 by freeing the oldest, then one is
// processed and 6 remain.
void MSTermProNetInList(MSTermStruct *t)
{
    int count = MSlstCount(&t->NetInUdpList);
    if (count == 0)
        return;
    if (count > kTrimAbove) {
        zv_printf("######################Counts is %d, tick %lu\n", count,
                  static_cast<unsigned long>(tickGet()));
        while (MSlstCount(&t->NetInUdpList) > kTrimTo)
            FreePacket(reinterpret_cast<NetInUdpNodeStruct *>(MSlstGet(&t->NetInUdpList)));
    }
    auto *p = reinterpret_cast<NetInUdpNodeStruct *>(MSlstGet(&t->NetInUdpList));
    MSRecUdpPro(t, p->Data + kFront, p->Len);
    FreePacket(p);
}

void MSTermProUdp_10ms()
{
    for (unsigned chn = 0; chn < PhyChnNums && chn < MS_MAX_CHN; ++chn)
        for (unsigned line = 0; line < LineNums && line < MS_MAX_LINE; ++line)
            if (MSTermStruct *t = MSTerm[chn * MS_MAX_LINE + line])
                MSTermProNetInList(t);
}

int MSTermSendPCM(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    // On a phone with a queued event, the event packet replaces this voice packet. A -1 from the
    // hook falls through to voice.
    if (IsPhone == 1 && (t->Function & MS_FUNC_2833) && CfgGetDTMFVia2833Flag(t->aid) == 1 &&
        CfgGetDTMFInAudioFlag(t->aid) == 0 && gMSHooks.MSSend2833CallBack &&
        gMSHooks.MSSend2833CallBack(t) == 0)
        return 0;
    PhyDspChnT *phy = GetPhyDspChnObj(t->PhyChn);
    return phy != nullptr ? SendVoice(t, &phy->DSPInBusyList, false) : -1;
}

int MSTermSendTone2Net(MSTermStruct *t)
{
    if (t == nullptr || t->CodecType == 9)
        return -1;
    PhyDspChnT *phy = GetPhyDspChnObj(t->PhyChn);
    return phy != nullptr ? SendVoice(t, &phy->DSPInToneList, true) : -1;
}

int MSTermSendT38(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    PhyDspChnT *phy = GetPhyDspChnObj(t->PhyChn);
    NODE *n = phy != nullptr ? MSlstGet(&phy->DSPInBusyList) : nullptr;
    if (n == nullptr)
        return -1;
    auto *pkt = static_cast<unsigned char *>(GetMCB(1024));
    int len = -1;
    if (pkt != nullptr && gMSHooks.MSDspReqT38Packet)
        len = gMSHooks.MSDspReqT38Packet(t->DspChn, reinterpret_cast<DspBufNodeStruct *>(n)->buffer, pkt);
    // The frame can go back before sending, since pkt is a block of its own.
    MSlstAdd(&phy->DSPInIdleList, n);
    // T.38 data goes out as it is, with no RTP header in front.
    if (len > 0)
        SendDatagram(t, pkt, len);
    if (pkt != nullptr)
        RetMCB(pkt);
    return 0;
}

void MSTermResetForTest()
{
    for (MSTermStruct &t : MSTermBuf) {
        // Packets and SRTP sessions must be released before the memset wipes the pointers to them.
        while (NODE *n = MSlstGet(&t.NetInUdpList))
            FreePacket(reinterpret_cast<NetInUdpNodeStruct *>(n));
        if (t.srtp_sender)
            srtp_dealloc(t.srtp_sender);
        if (t.srtp_rcvr)
            srtp_dealloc(t.srtp_rcvr);
        // The jitter buffers outlive the reset, so their pointers are carried across the memset.
        JitterNodeStruct *in = t.JittInBufPtr, *out = t.JittOutBufPtr;
        std::memset(&t, 0, sizeof t);
        t.JittInBufPtr = in;
        t.JittOutBufPtr = out;
    }
    for (auto &p : MSTerm)
        p = nullptr;
    for (auto &p : ChnPort2TermTable)
        p = nullptr;
    for (int c = 0; c < MS_MAX_CHN; ++c) {
        MSlstInit(&MSTermIdleList[c]);
        HookStartUdpPort[c] = HookEndUdpPort[c] = 0;
    }
    MSTermObjPtr_SeqNum = 0;
    // With the hooks empty, Encode falls back to PlainEncode.
    gMSHooks = MSHooks{};
}
