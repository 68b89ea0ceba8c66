// DSP channel records, their set-up, the direction switches, frame access
// and local switching.
#include "MS/ms_dsp.h"

#include <cstddef>
#include <cstring>

#include "BSP/board_audio.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"
#include "RTOS/midware/log/zv_log.h"

// Logical channels; each points into PhyDspChnObj for its frame lists, and several may share one
// physical channel.
DspChnST DspChnObj[MS_DSP_CHANNELS];
PhyDspChnT PhyDspChnObj[MS_PHY_CHANNELS];
DspBufNodeStruct RTP_CodecRev_Buff[MS_PHY_CHANNELS][MS_POOL_NODES];
DspBufNodeStruct RTP_Send2Codec_Buff[MS_PHY_CHANNELS][MS_POOL_NODES];
// One buffer for all channels: its contents last only until the next user fills it.
int16_t PcmTempBuff[504];
int16_t MediaCIDBuf[MS_PHY_CHANNELS][64];
int16_t EcPeerPcmBuff[MS_PHY_CHANNELS][2][160];
uint16_t EcBufIndex[MS_PHY_CHANNELS];
int16_t CurDetectToneType[MS_PHY_CHANNELS];
uint16_t TDMSwitchFlag[MS_PHY_CHANNELS];
// A channel that is its own peer is not switched.
uint16_t SwitchPeerChn[MS_PHY_CHANNELS] = {0, 1, 2, 3};
// Indexes 1, 2, 4 and 8 give their base-2 logarithm, 0 to 3; the other entries are 0.
const uint16_t Chn2Shift[9] = {0, 0, 1, 0, 2, 0, 0, 0, 3};
int TRACE_TOOL_ON_FF;
int disableec;

namespace
{

// Verbs take the low 16 bits of a channel number; anything beyond the
// tables names no channel and is ignored.
DspChnST *Ctl(unsigned chn)
{
    // The mask makes 0x10001 name channel 1. Callers must check for null.
    chn &= 0xFFFF;
    return chn < MS_DSP_CHANNELS ? &DspChnObj[chn] : nullptr;
}

Sys_Channel_Attribute_Struct *Attr(DspChnST *c)
{
    return c->DspPtr;
}

// Moves up to a pool's worth of nodes between lists.
void MoveAll(LIST *from, LIST *to)
{
    // The fixed count ends the loop even if a damaged list never runs empty.
    for (int i = 0; i < MS_POOL_NODES; ++i) {
        NODE *n = MSlstGet(from);
        if (n == nullptr)
            return;
        MSlstAdd(to, n);
    }
}

void GeneratorOff(DspChnST *c)
{
    Attr(c)->Generator_Signal_Type = 0;
}

bool NotPhone()
{
    return IsPhone != 1;
}

} // namespace

void PhyDspChnObjIni(unsigned PhyChn)
{
    PhyChn &= 0xFFFF;
    if (PhyChn >= MS_PHY_CHANNELS)
        return;
    PhyDspChnT *p = &PhyDspChnObj[PhyChn];
    // Clears the list heads and pool pointers too, so the pointers are set again before
    // IniPhyDspList, which fails without them. Frames still queued are forgotten.
    std::memset(p, 0, sizeof *p);
    p->PhyChn = static_cast<uint16_t>(PhyChn);
    p->DSPInBufPtr = RTP_CodecRev_Buff[PhyChn];
    p->DSPOutBufPtr = RTP_Send2Codec_Buff[PhyChn];
    EcBufIndex[PhyChn] = 0;
    CurDetectToneType[PhyChn] = -1;
    IniPhyDspList(p);
}

int IniPhyDspList(PhyDspChnT *p)
{
    if (p == nullptr)
        return -1;
    // The heads are reset and each pool node goes to its idle list, so no caller may still hold a
    // node. With a pool missing the lists stay empty.
    MSlstInit(&p->DSPInIdleList);
    MSlstInit(&p->DSPInBusyList);
    MSlstInit(&p->DSPInToneList);
    MSlstInit(&p->DSPOutIdleList);
    MSlstInit(&p->DSPOutBusyList);
    if (p->DSPInBufPtr == nullptr || p->DSPOutBufPtr == nullptr)
        return -1;
    for (int i = 0; i < MS_POOL_NODES; ++i) {
        MSlstAdd(&p->DSPInIdleList, &p->DSPInBufPtr[i].node);
        MSlstAdd(&p->DSPOutIdleList, &p->DSPOutBufPtr[i].node);
    }
    return 0;
}

int DspChnAttrInit(unsigned DspChn)
{
    DspChn &= 0xFFFF;
    if (DspChn >= MS_DSP_CHANNELS)
        return 0;
    Sys_Channel_Attribute_Struct *a = &Sys_Channel_Attribute[DspChn];
    std::memset(a, 0, sizeof *a);
    // MediaCIDBuf has rows for physical channels only; without the check a higher channel number
    // would write beyond it.
    if (DspChn < MS_PHY_CHANNELS)
        std::memset(MediaCIDBuf[DspChn], 0, sizeof MediaCIDBuf[DspChn]);
    a->Channel_Id = static_cast<int32_t>(DspChn);
    a->PCM_Data_Mode = 250;
    a->PCM_Data_Length = 80;
    a->DeCoder_Data_Length = 80;
    return 0;
}

void MSDspLibIni()
{
    for (unsigned p = 0; p < MS_PHY_CHANNELS; ++p)
        PhyDspChnObjIni(p);
    // A count outside 1 to MS_PHY_CHANNELS falls back to 1. With 2, even channel numbers share
    // physical channel 0 and odd ones share 1.
    unsigned phys = PhyChnNums >= 1 && PhyChnNums <= MS_PHY_CHANNELS ? PhyChnNums : 1;
    for (unsigned n = 0; n < MS_DSP_CHANNELS; ++n) {
        DspChnST *c = &DspChnObj[n];
        std::memset(c, 0, sizeof *c);
        c->DspChn = static_cast<uint16_t>(n);
        c->PhyChn = static_cast<uint16_t>(n % phys);
        c->PhyDspChnPtr = &PhyDspChnObj[n % phys];
        c->PcmTempBufPtr = PcmTempBuff;
        c->DspPtr = &Sys_Channel_Attribute[n];
        DspChnAttrInit(n);
        // The media module and its tones are set up once, through channel 0, after that channel's
        // attributes are in place.
        if (n != 0)
            continue;
        Media_Moudule_Interface(3, c->DspPtr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Tone_Generator_Config_Data_Struct tones[9];
        std::memset(tones, 0, sizeof tones);
        if (gMSHooks.CfgSetCallProgressTone)
            gMSHooks.CfgSetCallProgressTone(tones);
        Media_Moudule_Interface(5, c->DspPtr, nullptr, nullptr, nullptr, nullptr, tones);
    }
}

void MSDspObjInit(MSTermStruct *t)
{
    if (t == nullptr)
        return;
    t->DspPhyChnAttrPtr = Ctl(t->PhyChn);
    t->DspLogicChnAttrPtr = Ctl(t->DspChn);
}

DspChnST *GetDspChnObj(unsigned Chn)
{
    return Ctl(Chn);
}

PhyDspChnT *GetPhyDspChnObj(unsigned PhyChn)
{
    PhyChn &= 0xFFFF;
    return PhyChn < MS_PHY_CHANNELS ? &PhyDspChnObj[PhyChn] : nullptr;
}

int16_t *Get_PCMTempBuf_Ptr(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    return c != nullptr ? c->PcmTempBufPtr : nullptr;
}

int MSDspChnActive(unsigned DspChn)
{
    if (DspChnST *c = Ctl(DspChn))
        c->Status = 1;
    return 0;
}

int MSDspChnDeActive(unsigned DspChn)
{
    if (DspChnST *c = Ctl(DspChn)) {
        // Leaves CanStartSend, CanStartRev and the queued frames alone; MSDspStopSendRev resets
        // those.
        Attr(c)->Channel_State = 0;
        c->Status = 0;
        c->UpFunction = 0;
        c->DownFunction = 0;
    }
    return 0;
}

void MSDspEnableEC(unsigned Chn)
{
    if (DspChnST *c = Ctl(Chn))
        Attr(c)->Ec_On_Off = 1;
}

void MSDspDisableEC(unsigned Chn)
{
    if (DspChnST *c = Ctl(Chn))
        Attr(c)->Ec_On_Off = 0;
}

void MSDspStartSend(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    c->CanStartSend = 1;
    c->Status = 1;
    c->UpFunction |= UP_VOICE;
    MSDspEnableEC(PhyChn);
}

void MSDspStopSend(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    // Status and Ec_On_Off stay as they are, unlike in MSDspStopSendRev.
    c->CanStartSend = 0;
    c->UpFunction &= static_cast<uint16_t>(~UP_VOICE);
}

void MSDspSetOnlyRev(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    zv_printf("MS: Chn %d MSDspSetOnlyRev\n", PhyChn & 0xFFFF);
    // MSDspRevConfData sets 2 when enough frames are queued; keeping it avoids a new wait to fill
    // when the direction changes in mid-call.
    if (c->CanStartRev != 2)
        c->CanStartRev = 1;
    c->CanStartSend = 0;
    c->Status = 1;
    c->UpFunction &= static_cast<uint16_t>(~UP_VOICE);
    c->DownFunction |= DOWN_VOICE;
    Attr(c)->Dtmf_On_Off = 0;
    GeneratorOff(c);
}

void MSDspSetOnlySend(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    zv_printf("MS: Chn %d MSDspSetOnlySend\n", PhyChn & 0xFFFF);
    c->CanStartRev = 0;
    c->Sent2Kernel = 0;
    c->CanStartSend = 1;
    c->Status = 1;
    c->UpFunction |= UP_VOICE;
    c->DownFunction &= static_cast<uint16_t>(~DOWN_VOICE);
    // On a phone Dtmf_On_Off keeps its earlier value.
    if (NotPhone())
        Attr(c)->Dtmf_On_Off = 1;
    GeneratorOff(c);
}

void MSDspSetSendRev(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    zv_printf("MS: Chn %d MSDspSetSendRev\n", PhyChn & 0xFFFF);
    if (c->CanStartRev != 2)
        c->CanStartRev = 1;
    c->CanStartSend = 1;
    c->Status = 1;
    c->UpFunction |= UP_VOICE;
    c->DownFunction |= DOWN_VOICE;
    if (NotPhone())
        Attr(c)->Dtmf_On_Off = 1;
    GeneratorOff(c);
    c->PlayToneFlag = 0;
    MSDspEnableEC(PhyChn);
    // Nodes left on the tone list go back to the idle list; otherwise the pool would lack them
    // during the call.
    MoveAll(&c->PhyDspChnPtr->DSPInToneList, &c->PhyDspChnPtr->DSPInIdleList);
    // The channel's current termination, if there is one, starts its receive sequence and packet
    // count afresh.
    if (MSTermStruct *t = c->CurTermPtr) {
        MSSRtpCreate(t);
        t->RevSeqNum = 0;
        t->dwRecPackets = 0;
    }
}

void MSDspSetT38SendRev(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    zv_printf("MS: Chn %d MSDspSetT38SendRev\n", PhyChn & 0xFFFF);
    // Set to 1 even from 2, because the voice frames queued so far are thrown away below.
    c->CanStartRev = 1;
    c->CanStartSend = 1;
    c->Status = 1;
    // Assigned, not or-ed: voice and conference bits go, leaving T.38 as the one function in each
    // direction.
    c->UpFunction = UP_T38;
    c->DownFunction = DOWN_T38;
    Attr(c)->Dtmf_On_Off = 0;
    GeneratorOff(c);
    MSDspDisableEC(PhyChn);
    MoveAll(&c->PhyDspChnPtr->DSPInBusyList, &c->PhyDspChnPtr->DSPInIdleList);
    MoveAll(&c->PhyDspChnPtr->DSPOutBusyList, &c->PhyDspChnPtr->DSPOutIdleList);
}

int IsInT38Status(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    return c != nullptr && (c->DownFunction & DOWN_T38) != 0 ? 1 : 0;
}

void MSDspStopRev(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    // Old frames must not play when receiving starts again; with CanStartRev at 0 the next start
    // waits for the queue to fill.
    MoveAll(&c->PhyDspChnPtr->DSPOutBusyList, &c->PhyDspChnPtr->DSPOutIdleList);
    c->CanStartRev = 0;
    c->Sent2Kernel = 0;
    c->DownFunction &= static_cast<uint16_t>(~(DOWN_VOICE | DOWN_T38));
}

void MSDspStopSendRev(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    zv_printf("MS: Chn %d MSDspStopSendRev\n", PhyChn & 0xFFFF);
    // Works on the physical channel behind this one, so frames of other logical channels sharing
    // it are dropped as well.
    PhyDspChnObjIni(c->PhyChn);
    c->CanStartRev = c->CanStartSend = c->Sent2Kernel = c->Status = 0;
    // Conference bits survive, since only the voice and T.38 bits are masked out.
    c->UpFunction &= static_cast<uint16_t>(~(UP_VOICE | UP_T38));
    c->DownFunction &= static_cast<uint16_t>(~(DOWN_VOICE | DOWN_T38));
    Sys_Channel_Attribute_Struct *a = Attr(c);
    a->PCM_Data_Length = 80;
    a->Coder_Model = 0;
    a->Vad_Enable = 0;
    a->DeCoder_Model = 0;
    a->Channel_State = 0;
    a->FaxModem_On_Off = 0;
    MSDspDisableEC(PhyChn);
    // A call at 16 kHz leaves the codec there, so it is put back to 8 kHz.
    if (CodecSamples == 16000)
        SetCodec_8KHz();
}

void MSDspStopT38(unsigned PhyChn)
{
    // Clears the conference bits too, which MSDspStopSendRev would keep.
    if (DspChnST *c = Ctl(PhyChn))
        c->UpFunction = c->DownFunction = 0;
    MSDspStopSendRev(PhyChn);
}

int MSConfGroupAddDspChn(unsigned Chn, unsigned Group)
{
    if (DspChnST *c = Ctl(Chn)) {
        // Only marks the channel; GroupMixTonePro takes its channel from the group's Chn, not from
        // these fields.
        c->UpFunction |= UP_CONF;
        c->DownFunction |= DOWN_CONF;
        c->ConfGroup = static_cast<uint16_t>(Group);
    }
    return 0;
}

int MSConfGroupSubDspChn(unsigned Chn, unsigned Group)
{
    if (DspChnST *c = Ctl(Chn)) {
        c->UpFunction &= static_cast<uint16_t>(~UP_CONF);
        c->DownFunction &= static_cast<uint16_t>(~DOWN_CONF);
        c->ConfGroup = static_cast<uint16_t>(Group);
    }
    return 0;
}

DspBufNodeStruct *MSDspNodeOf(int16_t *samples)
{
    if (samples == nullptr)
        return nullptr;
    // Steps back from the buffer to the node around it, so the pointer must be the exact start of
    // such a buffer.
    return reinterpret_cast<DspBufNodeStruct *>(reinterpret_cast<char *>(samples) -
                                                offsetof(DspBufNodeStruct, buffer));
}

int16_t *Get_New_CodecRev_DataPtr(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    // A look only: the newest frame stays on the list and can still be taken or recycled.
    NODE *n = c != nullptr ? MSlstLast(&c->PhyDspChnPtr->DSPInBusyList) : nullptr;
    return n != nullptr ? reinterpret_cast<DspBufNodeStruct *>(n)->buffer : nullptr;
}

int16_t *Get_CodecRevTail_DataPtr_10ms(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    // Takes the oldest frame off the list. The caller must put it on DSPInIdleList through
    // MSDspNodeOf, as GroupMixTonePro does, or the pool loses a node.
    NODE *n = c != nullptr ? MSlstGet(&c->PhyDspChnPtr->DSPInBusyList) : nullptr;
    return n != nullptr ? reinterpret_cast<DspBufNodeStruct *>(n)->buffer : nullptr;
}

int16_t *CID_Get_CodecRevTail_DataPtr(unsigned Chn)
{
    return Get_CodecRevTail_DataPtr_10ms(Chn);
}

int Get_CodecRevPkts(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    return c != nullptr ? MSlstCount(&c->PhyDspChnPtr->DSPInBusyList) : 0;
}

void MSDspClearInToneList(unsigned PhyChn)
{
    if (PhyDspChnT *p = GetPhyDspChnObj(PhyChn))
        MoveAll(&p->DSPInToneList, &p->DSPInIdleList);
}

void AbortIniOutList(PhyDspChnT *p)
{
    if (p == nullptr)
        return;
    zv_printf("MS: God, OutBusyList bad!\n");
    // Does not follow the old links, which may be broken: fresh heads, then every pool node goes
    // back as idle.
    MSlstInit(&p->DSPOutIdleList);
    MSlstInit(&p->DSPOutBusyList);
    for (int i = 0; i < MS_POOL_NODES; ++i)
        MSlstAdd(&p->DSPOutIdleList, &p->DSPOutBufPtr[i].node);
}

void AbortIniInList(PhyDspChnT *p)
{
    if (p == nullptr)
        return;
    // The tone list is reset as well because it draws on the same pool.
    MSlstInit(&p->DSPInIdleList);
    MSlstInit(&p->DSPInBusyList);
    MSlstInit(&p->DSPInToneList);
    for (int i = 0; i < MS_POOL_NODES; ++i)
        MSlstAdd(&p->DSPInIdleList, &p->DSPInBufPtr[i].node);
}

DspBufNodeStruct *MSDspGetRevDataPtr_Phone()
{
    PhyDspChnT *p = &PhyDspChnObj[0];
    // With no idle node the oldest unread frame is given up, so the newest audio is kept. The node
    // is on no list until MSDspRetRevDataPtr_Phone queues it; null means both lists were empty.
    NODE *n = MSlstGet(&p->DSPInIdleList);
    if (n == nullptr)
        n = MSlstGet(&p->DSPInBusyList);
    return reinterpret_cast<DspBufNodeStruct *>(n);
}

void MSDspRetRevDataPtr_Phone(DspBufNodeStruct *Ptr)
{
    if (Ptr != nullptr)
        MSlstAdd(&PhyDspChnObj[0].DSPInBusyList, &Ptr->node);
}

void RemoteLoopTest()
{
    PhyDspChnT *p = &PhyDspChnObj[0];
    // Feeds the frames meant for playing back in as if recorded locally. Each out node is returned
    // even when no in node is free; that frame is lost and the loop stops.
    while (NODE *out = MSlstGet(&p->DSPOutBusyList)) {
        NODE *in = MSlstGet(&p->DSPInIdleList);
        if (in != nullptr) {
            std::memcpy(reinterpret_cast<DspBufNodeStruct *>(in)->buffer,
                        reinterpret_cast<DspBufNodeStruct *>(out)->buffer, sizeof(DspBufNodeStruct::buffer));
            MSlstAdd(&p->DSPInBusyList, in);
        }
        MSlstAdd(&p->DSPOutIdleList, out);
        if (in == nullptr)
            return;
    }
}

void ReqTDMSwitch(unsigned Chn1, unsigned Chn2)
{
    Chn1 &= 0xFFFF;
    Chn2 &= 0xFFFF;
    // Both numbers are checked before either entry changes, so a pair is set in both directions or
    // not at all.
    if (Chn1 >= MS_PHY_CHANNELS || Chn2 >= MS_PHY_CHANNELS)
        return;
    TDMSwitchFlag[Chn1] = TDMSwitchFlag[Chn2] = 1;
    SwitchPeerChn[Chn1] = static_cast<uint16_t>(Chn2);
    SwitchPeerChn[Chn2] = static_cast<uint16_t>(Chn1);
}

void ReqTDMDeSwitch(unsigned Chn1, unsigned Chn2)
{
    ChnDeSwitch(Chn1);
    ChnDeSwitch(Chn2);
}

void ChnDeSwitch(unsigned Chn)
{
    Chn &= 0xFFFF;
    if (Chn >= MS_PHY_CHANNELS)
        return;
    TDMSwitchFlag[Chn] = 0;
    // Back to the initial state, its own peer. The other channel's entry is not touched, so
    // ReqTDMDeSwitch calls this for both.
    SwitchPeerChn[Chn] = static_cast<uint16_t>(Chn);
}

int _GetPeerChn(unsigned Chn)
{
    Chn &= 0xFFFF;
    // 0xFFFF means no peer. The adapters swap 0 and 1; the gateways pair across the two halves:
    // with eight channels, 5 gives (5 + 4) % 8 = 1, and 1 gives 5.
    switch (DeviceType) {
    case DEVICE_TYPE_FXS_FXO_ADAPTER_A:
    case DEVICE_TYPE_FXS_FXO_ADAPTER_B:
        return Chn < 2 ? static_cast<int>(Chn ^ 1) : 0xFFFF;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_4:
        return Chn < 4 ? static_cast<int>((Chn + 2) % 4) : 0xFFFF;
    case DEVICE_TYPE_FXS_FXO_GATEWAY_8:
        return Chn < 8 ? static_cast<int>((Chn + 4) % 8) : 0xFFFF;
    default:
        return 0xFFFF;
    }
}

void chnflag(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    const Sys_Channel_Attribute_Struct *a = Attr(c);
    zv_printf("MS: Chn %d\n", Chn & 0xFFFF);
    zv_printf("CanStartSend == %d\n", c->CanStartSend);
    zv_printf("CanStartRev  == %d\n", c->CanStartRev);
    zv_printf("PlayToneFlag == %d\n", c->PlayToneFlag);
    zv_printf("GenSigType   == %d\n", a->Generator_Signal_Type);
    zv_printf("UpFunction   == %d\n", c->UpFunction);
    zv_printf("Channel_State== %d\n", a->Channel_State);
    zv_printf("Ec_On_Off    == %d\n", a->Ec_On_Off);
    zv_printf("Dtmf_On_Off  == %d\n", a->Dtmf_On_Off);
    zv_printf("Cid_On_Off   == %d\n", a->Cid_On_Off);
    zv_printf("Tone_On_Off  == %d\n", a->Tone_On_Off);
    zv_printf("FaxM_On_Off  == %d\n", a->FaxModem_On_Off);
}
