// Conference groups, the mixer of the 10 ms scan, and the members' receive
// and send paths.
#include "MS/ms_conf.h"

#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "MS/ms_dsp.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_signal.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

MSConfGroupStruct MSConfGroup[MS_CONF_GROUPS];
LIST MSConfGroupIdleList;
LIST MSConfGroupBusyList;
int MSConfLibIniFlag;

namespace
{

// Holds the task lock for the life of a scope, so an early return releases it too.
struct Locked {
    Locked() { taskLock(); }
    ~Locked() { taskUnlock(); }
};

constexpr int kMaxFrames = 12; // 60 ms at 16 kHz

bool Wide()
{
    // At 16 kHz an 80-sample frame lasts 5 ms instead of 10, so each 10 ms unit of packet interval
    // needs two frames.
    return CodecSamples == 16000;
}

int16_t Clip(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// The members' frames leave the group together.
void EmptyMembers(MSConfGroupStruct *g)
{
    MSConfGroupSubDspChn(g->Chn, g->Group);
    for (unsigned i = 0; i < g->ConfTermNums && i < MS_CONF_MAX_TERMS; ++i)
        if (MSTermStruct *t = MSTid2TermObj(g->ConfTid[i])) {
            t->Function = 0;
            // Drops the frames queued for the conference. MSConfTermObjInit then sets a group
            // number that GetGroupObj rejects, so MSConfRecUdpCallBack ignores later packets.
            IniTermJittList(t);
            MSConfTermObjInit(t);
        }
    // The group stays reserved and on the busy list; MSConfGroupRet sets 0 afterwards when it
    // gives the group back.
    g->State = 1;
    g->ConfTermNums = 0;
    g->MixInterval = 2;
    g->Count10ms = 0;
}

bool IdleAndEmpty(const MSConfGroupStruct *g)
{
    return g->State == 0 && g->ConfTermNums == 0;
}

void Queue(MSTermStruct *t, const int16_t *samples)
{
    // With no free node the oldest unsent frame is given up, so the list keeps the newest audio.
    if (MSlstCount(&t->JittOutIdleList) == 0)
        if (NODE *old = MSlstGet(&t->JittOutBusyList))
            MSlstAdd(&t->JittOutIdleList, old);
    NODE *n = MSlstGet(&t->JittOutIdleList);
    if (n == nullptr)
        return;
    std::memcpy(reinterpret_cast<JitterNodeStruct *>(n)->buffer, samples, sizeof(int16_t) * MS_FRAME_SAMPLES);
    MSlstAdd(&t->JittOutBusyList, n);
}

// Decoder bytes per call of a member's codec; 0 when it is not taken.
int ConfUnit(unsigned codec, unsigned chn)
{
    // One decoder call covers 10 ms for types 0, 8, 2 and 18, 20 ms for 3 and 30 ms for 4. Type 9
    // takes 5 ms (40 bytes) per call at 16 kHz and 10 ms (80 bytes) at 8 kHz.
    switch (codec) {
    case 0:
    case 8:
        return 80;
    case 3:
        return 33;
    case 4:
        return CfgGetG723Rate(chn) == 0 ? 24 : 20;
    case 2:
        return 40;
    case 18:
        return 10;
    case 9:
        return IsPhone == 1 ? (Wide() ? 40 : 80) : 0;
    default:
        return 0;
    }
}

bool IntervalTaken(unsigned codec, int i)
{
    // The interval counts 10 ms units. Packets must hold whole codec frames: 30 ms frames allow 3
    // or 6, 20 ms frames 2 or 4, and at 16 kHz just one such frame is taken.
    if (i < 1 || i > 6)
        return false;
    if (codec == 9)
        return i <= 2;
    if (codec == 4)
        return Wide() ? i == 3 : i == 3 || i == 6;
    if (codec == 3)
        return Wide() ? i == 2 : i == 2 || i == 4;
    return true;
}

} // namespace

int MSConfLibInit()
{
    Locked lock;
    MSlstInit(&MSConfGroupIdleList);
    MSlstInit(&MSConfGroupBusyList);
    for (int i = 0; i < MS_CONF_GROUPS; ++i) {
        MSConfGroupStruct &g = MSConfGroup[i];
        g = MSConfGroupStruct{};
        g.Group = g.Chn = static_cast<uint16_t>(i);
        g.MixInterval = 2;
        MSlstAdd(&MSConfGroupIdleList, &g.node);
    }
    // Set once the lists are ready; MSConfScanPro does nothing until then.
    MSConfLibIniFlag = 1;
    return 0;
}

MSConfGroupStruct *GetGroupObj(unsigned Group)
{
    return Group < MS_CONF_GROUPS ? &MSConfGroup[Group] : nullptr;
}

int GetConfGroupTermNums(unsigned Group)
{
    MSConfGroupStruct *g = GetGroupObj(Group);
    return g != nullptr ? g->ConfTermNums : 0;
}

int SetConfGroupDspChn(unsigned Group, unsigned Chn)
{
    Locked lock;
    MSConfGroupStruct *g = GetGroupObj(Group);
    if (g == nullptr)
        return -1;
    g->Chn = static_cast<uint16_t>(Chn);
    return 0;
}

void MSConfGroupReq(MSConfReqGroupAckStruct *ack)
{
    if (ack == nullptr)
        return;
    Locked lock;
    // Moves the first free group to the busy list, where MSConfScanPro looks for work. With none
    // free, ack->Group is left unset.
    NODE *n = MSlstGet(&MSConfGroupIdleList);
    if (n == nullptr) {
        ack->Result = 1;
        return;
    }
    // The cast relies on node being the first member of MSConfGroupStruct.
    auto *g = reinterpret_cast<MSConfGroupStruct *>(n);
    g->State = 1;
    g->ConfTermNums = 0;
    MSlstAdd(&MSConfGroupBusyList, n);
    ack->Group = g->Group;
    ack->Result = 0;
}

void MSConfGroupAddTermReq(const MSConfGroupAddTermReqStruct *req, MSConfGroupAddTermAckStruct *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    ack->Group = req->Group;
    ack->tid = req->tid;
    ack->Result = 1;
    MSConfGroupStruct *g = GetGroupObj(req->Group);
    MSTermStruct *t = MSTid2TermObj(req->tid);
    if (g == nullptr || g->State == 0 || t == nullptr)
        return;
    if (g->ConfTermNums > 0) {
        // Adding a member twice is answered as done, without a second entry or a reset of its
        // queued frames.
        for (unsigned i = 0; i < g->ConfTermNums; ++i)
            if (g->ConfTid[i] == req->tid) {
                t->MSConfAttr.Group = g->Group;
                ack->Result = 0;
                return;
            }
        // A refused member leaves the group and the termination as they were.
        if (g->ConfTermNums >= MS_CONF_MAX_TERMS)
            return;
        g->ConfTid[g->ConfTermNums++] = req->tid;
        // The second member starts the mixing, since MSConfScanPro passes over groups not in state
        // 2. The first leaves the group in state 1; an eighteenth is refused.
        g->State = 2;
    } else {
        g->ConfTid[0] = req->tid;
        g->ConfTermNums = 1;
        g->State = 1;
    }
    t->MSConfAttr.Group = g->Group;
    g->MixInterval = 2;
    IniTermJittList(t);
    t->MSConfAttr.RollPlay = 2;
    t->Function = MS_FUNC_CONF;
    t->State = 5;
    ack->Result = 0;
}

int MSConfGroupIdle(unsigned Group)
{
    Locked lock;
    MSConfGroupStruct *g = GetGroupObj(Group);
    if (g == nullptr || IdleAndEmpty(g))
        return -1;
    // Releases the members but keeps the reservation, so the group can take new ones.
    EmptyMembers(g);
    return 0;
}

void MSConfGroupRet(const MSConfRetGroupReqStruct *req, MSConfRetGroupAckStruct *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    ack->Group = req->Group;
    ack->Result = 1;
    MSConfGroupStruct *g = GetGroupObj(req->Group);
    // A group already given back is refused here, so its node cannot join the idle list twice.
    if (g == nullptr || IdleAndEmpty(g))
        return;
    EmptyMembers(g);
    // Must follow EmptyMembers, which leaves state 1. The node then leaves one list before it
    // joins the other, as it can link into only one.
    g->State = 0;
    MSlstDelete(&MSConfGroupBusyList, &g->node);
    MSlstAdd(&MSConfGroupIdleList, &g->node);
    ack->Result = 0;
}

void MSConfTermObjInit(MSTermStruct *t)
{
    if (t == nullptr)
        return;
    t->MSConfAttr.Group = 65535;
    t->MSConfAttr.RollPlay = 0;
}

void MSConfScanPro()
{
    if (MSConfLibIniFlag != 1 || MSlstCount(&MSConfGroupBusyList) == 0)
        return;
    for (NODE *n = MSlstFirst(&MSConfGroupBusyList); n != nullptr; n = MSlstNext(n)) {
        auto *g = reinterpret_cast<MSConfGroupStruct *>(n);
        if (g->State == 2 && g->ConfTermNums > 1)
            GroupMixTonePro(g);
    }
}

void MSDspRevConfData(unsigned Chn, const int16_t *src)
{
    DspChnST *c = GetDspChnObj(Chn);
    if (c == nullptr || src == nullptr)
        return;
    PhyDspChnT *p = c->PhyDspChnPtr;
    // Once the idle list is empty the oldest unplayed frame is overwritten, which bounds the local
    // user's delay.
    NODE *n = MSlstGet(&p->DSPOutIdleList);
    if (n == nullptr)
        n = MSlstGet(&p->DSPOutBusyList);
    if (n == nullptr)
        return;
    std::memcpy(reinterpret_cast<DspBufNodeStruct *>(n)->buffer, src, sizeof(int16_t) * MS_FRAME_SAMPLES);
    MSlstAdd(&p->DSPOutBusyList, n);
    // CanStartRev goes from 1 to 2 once more frames wait than the jitter length: with a length of
    // 4 the fifth frame does it. A channel at 0 stays at 0.
    if (MSlstCount(&p->DSPOutBusyList) > CfgGetJitterBufLen(Chn) && c->CanStartRev == 1)
        c->CanStartRev = 2;
}

void GroupMixTonePro(MSConfGroupStruct *g)
{
    if (g == nullptr)
        return;
    unsigned n = g->ConfTermNums < MS_CONF_MAX_TERMS ? g->ConfTermNums : MS_CONF_MAX_TERMS;
    MSTermStruct *terms[MS_CONF_MAX_TERMS];
    for (unsigned i = 0; i < n; ++i)
        terms[i] = MSTid2TermObj(g->ConfTid[i]);
    for (unsigned i = 0; i < n; ++i) {
        MSTermStruct *t = terms[i];
        // Sends what earlier cycles mixed. A member waits until 2 * PacketInterval frames are
        // queued: at 8 kHz with 20 ms packets that is four frames, or 40 ms, in hand. Count10ms
        // then spaces the packets.
        if (t == nullptr || MSlstCount(&t->JittOutBusyList) < 2 * t->PacketInterval)
            continue;
        if (++t->Count10ms >= t->PacketInterval) {
            t->Count10ms = 0;
            MSTermSendConfData(t);
        }
    }
    if (++g->Count10ms < g->MixInterval)
        return;
    g->Count10ms = 0;
    DspChnST *c = GetDspChnObj(g->Chn);
    if (c == nullptr)
        return;
    for (unsigned rep = 0; rep < g->MixInterval; ++rep) {
        int16_t in[MS_CONF_MAX_TERMS][MS_FRAME_SAMPLES];
        bool present[MS_CONF_MAX_TERMS] = {};
        // 32 bits hold the full sum: 18 voices at -32768 give -589,824.
        int32_t total[MS_FRAME_SAMPLES] = {};
        // Takes the node off the channel's busy list; it goes to the idle list at the end of the
        // pass, or the pool would run dry. Without a frame the local user counts as silent.
        int16_t *local = Get_CodecRevTail_DataPtr_10ms(g->Chn);
        if (local != nullptr)
            for (int s = 0; s < MS_FRAME_SAMPLES; ++s)
                total[s] = local[s];
        for (unsigned i = 0; i < n; ++i) {
            MSTermStruct *t = terms[i];
            NODE *f = t != nullptr ? MSlstGet(&t->JittInBusyList) : nullptr;
            if (f == nullptr)
                continue;
            // Copied so that the node can go straight back; the samples are needed again below to
            // take them out of this member's own mix.
            std::memcpy(in[i], reinterpret_cast<JitterNodeStruct *>(f)->buffer, sizeof in[i]);
            MSlstAdd(&t->JittInIdleList, f);
            present[i] = true;
            for (int s = 0; s < MS_FRAME_SAMPLES; ++s)
                total[s] += in[i][s];
        }
        // Everybody hears the sum of the others, clipped rather than wrapped.
        int16_t out[MS_FRAME_SAMPLES];
        // With the local user at 100 and two members at 200 and -50 the total is 250; they hear
        // 150, 50 and 300.
        for (unsigned i = 0; i < n; ++i) {
            if (terms[i] == nullptr)
                continue;
            // Clipping comes after the subtraction: a total of 40000 with 10000 of one's own gives
            // 30000, while clipping first would leave 22767.
            for (int s = 0; s < MS_FRAME_SAMPLES; ++s)
                out[s] = Clip(total[s] - (present[i] ? in[i][s] : 0));
            Queue(terms[i], out);
        }
        for (int s = 0; s < MS_FRAME_SAMPLES; ++s)
            out[s] = Clip(total[s] - (local != nullptr ? local[s] : 0));
        MSDspRevConfData(g->Chn, out);
        if (local != nullptr)
            MSlstAdd(&c->PhyDspChnPtr->DSPInIdleList, &MSDspNodeOf(local)->node);
    }
}

int MSConfRecUdpCallBack(MSTermStruct *t, char *UdpPayload, int Len)
{
    if (t == nullptr || UdpPayload == nullptr)
        return 0;
    // A termination outside a group, or alone in one, has its packet ignored. The result is 0 in
    // every case, also for dropped packets.
    MSConfGroupStruct *g = GetGroupObj(static_cast<unsigned>(t->MSConfAttr.Group));
    if (g == nullptr || g->ConfTermNums < 2 || g->ConfTermNums > MS_CONF_MAX_TERMS)
        return 0;
    auto *pkt = reinterpret_cast<const unsigned char *>(UdpPayload);
    int body = 0;
    int head = MSRtpPayload(pkt, Len, &body);
    if (head < 0)
        return 0;
    unsigned codec = t->CodecType;
    // Worked out from the payload plus a plain header rather than from Len, so a longer header
    // does not count as audio.
    int interval = GetRtpInterval(codec, body + MS_RTP_HEAD);
    if (interval == 0)
        return 0;
    // Sending follows the peer: GroupMixTonePro and MSTermSendConfData pace this member's packets
    // by the same field.
    if (interval != t->PacketInterval)
        t->PacketInterval = static_cast<uint16_t>(interval);
    int unit = ConfUnit(codec, t->PhyChn);
    if (!IntervalTaken(codec, interval) || unit == 0)
        return 0;
    bool wide = Wide();
    int needed = interval * (wide ? 2 : 1);
    // With too few free nodes, as many of the oldest frames as this packet needs are freed and the
    // packet itself is dropped, which makes room for the next.
    if (MSlstCount(&t->JittInIdleList) < needed) {
        for (int i = 0; i < needed; ++i) {
            NODE *old = MSlstGet(&t->JittInBusyList);
            if (old == nullptr) {
                zv_printf("MSConfRecUdp: Idle lst and busy lst are both empty!!!! Re-IniTermJittList!!!\n");
                IniTermJittList(t);
                break;
            }
            MSlstAdd(&t->JittInIdleList, old);
        }
        return 0;
    }
    // blocks counts the 80-sample blocks one decoder call yields, calls the decoder calls per
    // packet. Type 4 at interval 6 takes 2 calls of 3 blocks; type 0 at interval 2 takes 2 calls
    // of one.
    int blocks = codec == 4 ? 3 : codec == 3 ? 2 : 1;
    int calls = codec == 4           ? interval / 3
                : codec == 3         ? interval / 2
                : codec == 9 && wide ? 2 * interval
                                     : interval;
    // Keeps the decoder from reading beyond the payload: 20 ms of type 0 needs 160 bytes.
    if (calls * unit > body)
        return 0;
    bool doubled = wide && codec != 9;
    for (int k = 0; k < calls; ++k) {
        int16_t pcm[3 * MS_FRAME_SAMPLES] = {};
        MSDspReqDecode(t->DspChn, codec, pkt + head + k * unit, pcm);
        for (int b = 0; b < blocks; ++b) {
            const int16_t *blk = pcm + b * MS_FRAME_SAMPLES;
            for (int half = 0; half < (doubled ? 2 : 1); ++half) {
                NODE *nd = MSlstGet(&t->JittInIdleList);
                if (nd == nullptr)
                    return 0;
                int16_t *dst = reinterpret_cast<JitterNodeStruct *>(nd)->buffer;
                // Each 8 kHz sample is written twice: the first half takes samples 0 to 39, the
                // second 40 to 79, so one 10 ms block fills two 5 ms frames.
                if (doubled)
                    for (int s = 0; s < MS_FRAME_SAMPLES; ++s)
                        dst[s] = blk[half * 40 + s / 2];
                else
                    std::memcpy(dst, blk, sizeof(int16_t) * MS_FRAME_SAMPLES);
                MSlstAdd(&t->JittInBusyList, nd);
            }
        }
    }
    return 0;
}

int MSTermSendConfData(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    unsigned codec = t->CodecType;
    // An interval outside 1 to 6 becomes 20 ms; types 4 and 3 send exactly one codec frame per
    // packet, type 9 at most 20 ms. The result is stored back because GroupMixTonePro paces by it.
    unsigned iv = t->PacketInterval == 0 || t->PacketInterval > 6 ? 2 : t->PacketInterval;
    if (codec == 4)
        iv = 3;
    else if (codec == 3)
        iv = 2;
    else if (codec == 9 && iv > 2)
        iv = 2;
    t->PacketInterval = static_cast<uint16_t>(iv);
    bool wide = Wide();
    int unit = 0, payload = 0; // encoder bytes per 10 ms unit, and per packet
    switch (codec) {
    case 0:
    case 8:
        unit = 80;
        break;
    case 2:
        unit = 40;
        break;
    case 18:
        unit = 10;
        break;
    case 9:
        if (IsPhone != 1)
            return -1;
        unit = 80;
        break;
    case 3:
        payload = 33;
        break;
    case 4:
        payload = CfgGetG723Rate(t->PhyChn) == 0 ? 24 : 20;
        break;
    default:
        return -1;
    }
    if (unit != 0)
        payload = unit * static_cast<int>(iv);
    int needed = static_cast<int>(iv) * (wide ? 2 : 1);
    // Nothing is taken off the list when too little is queued, so the frames wait for a later
    // tick.
    if (MSlstCount(&t->JittOutBusyList) < needed)
        return -1;
    int16_t f[kMaxFrames][MS_FRAME_SAMPLES];
    for (int k = 0; k < needed; ++k) {
        NODE *n = MSlstGet(&t->JittOutBusyList);
        std::memcpy(f[k], reinterpret_cast<JitterNodeStruct *>(n)->buffer, sizeof f[k]);
        MSlstAdd(&t->JittOutIdleList, n);
    }
    // MSDspLibIni gives all channels the same buffer, so the packet must be built and sent before
    // another channel uses it.
    auto *buf = reinterpret_cast<unsigned char *>(Get_PCMTempBuf_Ptr(t->PhyChn));
    if (buf == nullptr)
        return -1;
    unsigned char *dst = buf + MS_RTP_HEAD;
    // An encoder that writes nothing must not send another call's bytes.
    std::memset(dst, codec == 0 ? 0xFF : codec == 8 ? 0xD5 : 0, static_cast<size_t>(payload));
    int last = 0;
    int16_t pcm[3 * MS_FRAME_SAMPLES];
    auto enc = [&](int16_t *src, unsigned char *out) { last = MSDspReqCode(t->DspChn, codec, src, out); };
    if (wide && codec != 9) {
        // Every pair of 16 kHz frames becomes one 8 kHz block: every second sample.
        int16_t reduced[kMaxFrames / 2][MS_FRAME_SAMPLES];
        constexpr int half = MS_FRAME_SAMPLES / 2;
        for (unsigned j = 0; j < iv; ++j)
            for (int s = 0; s < half; ++s) {
                reduced[j][s] = f[2 * j][2 * s];
                reduced[j][half + s] = f[2 * j + 1][2 * s];
            }
        // These encoders take their whole frame, 240 or 160 samples, in one call, so the blocks
        // are first laid end to end.
        if (codec == 4 || codec == 3) {
            std::memcpy(pcm, reduced, sizeof(int16_t) * MS_FRAME_SAMPLES * iv);
            enc(pcm, dst);
        } else {
            for (unsigned j = 0; j < iv; ++j)
                enc(reduced[j], dst + j * static_cast<unsigned>(unit));
        }
    } else if (codec == 4 || codec == 3) {
        std::memcpy(pcm, f, sizeof(int16_t) * MS_FRAME_SAMPLES * static_cast<size_t>(needed));
        enc(pcm, dst);
    } else {
        int per = wide ? 40 : unit; // G.722 at 16 kHz: 40 bytes a frame
        for (int k = 0; k < needed; ++k)
            enc(f[k], dst + k * per);
    }
    int len = MS_RTP_HEAD + payload;
    if (t->is_srtp) {
        // The encoded length replaces the plain one for sending; a negative one drops the packet,
        // whose frames are already used up.
        len = MSSRtpEncode(t, buf, codec, len);
        if (len < 0)
            return 0;
    } else {
        MSRtpEncode(t, buf, codec);
    }
    if (last == 0) {
        // The address is looked up again for each packet, ahead of InitTermUdp, which uses it
        // while UdpPos is still negative. Only a send that returns 0 is counted.
        t->LocalIP = GetAccountWanIP(t->aid);
        if (t->UdpPos < 0)
            InitTermUdp(t, t->LocalIP, t->LocalPort);
        if (RtpFastSend(t->LocalIP, t->LocalPort, t->RemoteIP, t->RemotePort, buf, static_cast<unsigned>(len),
                        t->PhyChn, t->UdpPos) == 0)
            ++t->dwSendPackets;
    }
    return 0;
}

void confShow()
{
    Locked lock;
    int busy = MSlstCount(&MSConfGroupBusyList);
    if (busy == 0) {
        zv_printf("NO busy conf group!\n");
        return;
    }
    zv_printf("GroupNums is %d\n", busy);
    for (NODE *n = MSlstFirst(&MSConfGroupBusyList); n != nullptr; n = MSlstNext(n)) {
        auto *g = reinterpret_cast<MSConfGroupStruct *>(n);
        if (g->State == 2) {
            zv_printf("conf group %d is Busy, there are %d Terms in it, GroupState is %d!!!\n", g->Group,
                      g->ConfTermNums, g->State);
            for (unsigned i = 0; i < g->ConfTermNums && i < MS_CONF_MAX_TERMS; ++i)
                zv_printf("                   (%d) tid %d is in ConfGroup %d\n", i, g->ConfTid[i], g->Group);
        } else if (g->ConfTermNums == 1) {
            // A reserved group without members is counted in GroupNums but gets no line of its
            // own.
            zv_printf("conf group %d is Ready, Conf Chairman' tid is %d!!!\n", g->Group, g->ConfTid[0]);
        }
    }
}
