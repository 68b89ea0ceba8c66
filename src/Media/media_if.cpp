// The dispatcher's own logic: command routing, the detector and encoder
// switches, the decode clamp and the fax-end reports. What the engine
// computes is the table's.
#include "Media/media_if.h"

#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

Sys_Channel_Attribute_Struct Sys_Channel_Attribute[MEDIA_ENGINE_CHANNELS];
// Latest DCN detection result per channel, written by the voice paths and the T.38 path; nonzero
// values are reported only while NeedDetectDCN is 1.
int dcn_flag[MEDIA_ENGINE_CHANNELS];
int NeedDetectDCN[MEDIA_ENGINE_CHANNELS];
// Nonzero mutes fax reports on all channels at once. Both Media_Proc_Init and InitMediaCallData
// clear it.
int NoNeedReport;
// Samples the current decode yields. One variable serves all channels: DecodeAndGenerate sets it
// to 80 for each command 2 and Decode raises it for the coders with longer frames.
int Decode_Len;
int print_flag;
int G722_use_8K = 1;
int vad_enable;
int g723_rate;
int16_t Tone_Detector_Times = 1;
int cid_type[8] = {1, 1, 1, 1, 1, 1, 1, 1};
int16_t agc_global_static[48];
Tone_Generator_Config_Data_Struct Tone_Generator_Config_DATA[9];
Tone_Generator_Config_Data_Struct Tone_Detector_Config_DATA[2];

// Builds a table whose listed entries can be called without a null check, which is how the
// dispatcher calls them. A replacement table should therefore start from this one and override
// entries, as EngineDoubleInstall does. command_done is not filled in here, so the dispatcher
// tests it before calling.
MediaEngineTable MediaEngineAbsent()
{
    MediaEngineTable t{};
    t.g729_encode_init_api = g729_encode_init_api;
    t.g729_decode_init_api = g729_decode_init_api;
    t.g723_encode_init = g723_encode_init;
    t.g723_decode_init = g723_decode_init;
    t.g726_encode_init_channel = g726_encode_init_channel;
    t.g726_decode_init_channel = g726_decode_init_channel;
    t.g722_encode_init_channel = g722_encode_init_channel;
    t.g722_decode_init_channel = g722_decode_init_channel;
    t.gsm0610_encode_init = gsm0610_encode_init;
    t.gsm0610_decode_init = gsm0610_decode_init;
    t.T38_init_api = T38_init_api;
    t.tone_det_init_api = tone_det_init_api;
    t.Init_SYS_CID_Detector_Data = Init_SYS_CID_Detector_Data;
    t.Init_SYS_CID_Generator_Data = Init_SYS_CID_Generator_Data;
    t.off_hook_init = off_hook_init;
    t.user_tone_gen_init_api = user_tone_gen_init_api;
    t.Init_Tone_Detector = Init_Tone_Detector;
    t.g711_compress = g711_compress;
    t.g711_expand = g711_expand;
    t.g729_encode_api = g729_encode_api;
    t.g729_decode_api = g729_decode_api;
    t.g723_encode_api = g723_encode_api;
    t.g723_decode_api = g723_decode_api;
    t.g726_encode_channel = g726_encode_channel;
    t.g726_decode_channel = g726_decode_channel;
    t.g722_encode_channel = g722_encode_channel;
    t.g722_decode_channel = g722_decode_channel;
    t.gsm0610_encode = gsm0610_encode;
    t.gsm0610_decode = gsm0610_decode;
    t.tone_det_api = tone_det_api;
    t.Tone_Detector = Tone_Detector;
    t.off_hook_detect = off_hook_detect;
    t.ADSI_Rx_Process = ADSI_Rx_Process;
    t.user_tone_gen_api = user_tone_gen_api;
    t.ADSI_Tx_Process = ADSI_Tx_Process;
    t.T38_rx_api = T38_rx_api;
    t.T38_tx_api = T38_tx_api;
    t.Receive_UDPTL_Packet = Receive_UDPTL_Packet;
    return t;
}

MediaEngineTable gMediaEngine = MediaEngineAbsent();
HOOK_TABLE_REPORT(gMediaEngine);
MediaIfHooks gMediaIfHooks{};
HOOK_TABLE_REPORT(gMediaIfHooks);

void agc_init(int) {}
// Decode passes the same buffer as input and output, so with an empty body the samples stay as
// they are.
void agc(int, short *, short *) {}
void agc_init_api(int) {}
void agc_api(int) {}
void Media_SendTrace2Net(int, int, const void *, int) {}
int t30_dcn_detect(int)
{
    return 0;
}

namespace
{

// Detectors and gain control work on whole blocks of 80 samples. A shorter tail is skipped: 200
// samples give blocks at 0 and 80, and the last 40 are not looked at.
constexpr int kBlock = 80;
constexpr int kClamp = 28000;

// Looks the table up afresh at each call, so an engine swapped in takes effect from the next call
// on.
const MediaEngineTable &E()
{
    return gMediaEngine;
}

void ReportDcn(int chn)
{
    if (gMediaIfHooks.ReportDCNEvent2Call)
        gMediaIfHooks.ReportDCNEvent2Call(static_cast<uint16_t>(chn));
}

// Restarts both directions of every coder on the channel. Coder history is lost, so this belongs
// at start-up or between calls, not inside a running one.
void InitCoders(int c)
{
    E().g729_encode_init_api(c);
    E().g729_decode_init_api(c);
    E().g723_encode_init(c);
    E().g723_decode_init(c);
    E().g726_encode_init_channel(c, 32);
    E().g726_decode_init_channel(c, 32);
    E().g722_encode_init_channel(c);
    E().g722_decode_init_channel(c);
    E().gsm0610_encode_init(c);
    E().gsm0610_decode_init(c);
}

// Whether a finished fax or modem tone is reported on this channel.
bool FaxReported(int chn, int event)
{
    if (NoNeedReport != 0)
        return false;
    // The mode picks which event counts: 36 in mode 1, 32 in mode 0, while 39 passes in any mode.
    // Event 36 in mode 0 is thus logged by the caller but not reported.
    int mode = CfgGetFaxDetectMode(static_cast<unsigned>(chn));
    return (mode == 1 && event == 36) || (mode == 0 && event == 32) || event == 39;
}

// Sorts each block's verdict by duration and event. Duration 0 with event 0 to 15 is a digit still
// sounding and goes to the Detecting fields; a positive duration marks the end and goes to the
// Detector fields. The fields are not cleared here, so an earlier result stays until the caller
// resets it, and a later block in the same frame overwrites an earlier one.
void DetectDtmfFax(Sys_Channel_Attribute_Struct *a, const short *pcm, void *add)
{
    int chn = a->Channel_Id;
    auto *words = static_cast<uint16_t *>(add);
    for (int off = 0; off + kBlock <= a->PCM_Data_Length; off += kBlock) {
        // An engine that writes nothing has heard nothing.
        int duration = 0, event = -1;
        E().tone_det_api(chn, pcm + off, &duration, &event);
        if (duration == 0 && event >= 0 && event <= 15) {
            a->Detecting_Signal_Type = 1;
            a->Detecting_Signal_Event = event;
        } else if (duration > 0 && event > 15) {
            zv_printf("Chn %d FAX Event=%d\n", chn, event);
            if (FaxReported(chn, event)) {
                a->Detector_Signal_Type = 120;
                a->Detector_Signal_Event = event;
            }
        } else if (duration > 0 && event >= 0) {
            a->Detector_Signal_Type = 1;
            a->Detector_Signal_Event = event;
            // The digit's duration goes out through the addition buffer, which may be null;
            // otherwise it must hold two 16-bit words.
            if (words != nullptr) {
                words[0] = static_cast<uint16_t>(duration);
                words[1] = 16;
            }
            zv_printf("Chn %d Dtmf Event=%d Duration=%d Tick=%lu\n", chn, event, duration,
                      static_cast<unsigned long>(tickGet()));
        }
    }
}

void DetectTones(Sys_Channel_Attribute_Struct *a, const short *pcm)
{
    int chn = a->Channel_Id;
    for (int off = 0; off + kBlock <= a->PCM_Data_Length; off += kBlock) {
        int v = E().Tone_Detector(chn, pcm + off);
        if (v > 0) {
            a->Detector_Signal_Type = 7;
            // The engine returns the tone index plus 64, so 65 is index 1. Type 7 is shared with
            // DetectConversation, whose fixed event 165 tells the two apart.
            a->Detector_Signal_Event = v - 64;
            zv_printf("Chn %d Rev ToneIndex %d\n", chn, v - 64);
        }
    }
}

void DetectConversation(Sys_Channel_Attribute_Struct *a, const short *pcm)
{
    int chn = a->Channel_Id;
    for (int off = 0; off + kBlock <= a->PCM_Data_Length; off += kBlock) {
        if (E().off_hook_detect(chn, pcm + off) > 0) {
            a->Detector_Signal_Type = 7;
            a->Detector_Signal_Event = 165;
            zv_printf("Chn %d enter talk state!\n", chn);
        }
    }
}

void Encode(Sys_Channel_Attribute_Struct *a, const short *pcm, unsigned char *out)
{
    int chn = a->Channel_Id;
    int n = a->PCM_Data_Length;
    // Drops what an earlier block or a T.38 phase left, so the check at the end sees this block's
    // result alone.
    dcn_flag[chn] = 0;
    switch (a->Coder_Model) {
    case 0:
    case 8:
        E().g711_compress(chn, pcm, out, n, a->Coder_Model);
        if (NeedDetectDCN[chn] == 1)
            dcn_flag[chn] = t30_dcn_detect(chn);
        break;
    case 18:
        E().g729_encode_api(chn, pcm, out, n);
        break;
    case 4:
        E().g723_encode_api(chn, pcm, out, n);
        break;
    case 3:
        E().gsm0610_encode(chn, pcm, out, n);
        break;
    case 2:
    case 100:
    case 102:
    case 103:
        E().g726_encode_channel(chn, pcm, out, n);
        break;
    case 9:
        // G.722 is the one coder here whose returned length is stored; the other cases leave
        // Coder_Data_Length as the caller set it.
        a->Coder_Data_Length = E().g722_encode_channel(chn, pcm, out, n);
        break;
    case 250:
        // Keeps the low byte of each sample: 0x1234 is sent as 0x34. Decode widens such bytes to 0
        // to 255 without a sign.
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(pcm[i] & 0xFF);
        break;
    default:
        break;
    }
    if (dcn_flag[chn] != 0 && NeedDetectDCN[chn] == 1)
        ReportDcn(chn);
}

// Handles the near side of a channel. T.38 (state 3) and caller-ID reception each take the whole
// frame and return early; otherwise the detectors run first and encoding follows. Digits, tones
// and conversation write the same Detector fields in that order, so the last one to fire in a
// frame is what the caller sees.
int EncodeAndDetect(Sys_Channel_Attribute_Struct *a, short *near, unsigned char *nearPkt, void *add)
{
    int chn = a->Channel_Id;
    if (a->Channel_State == 3) {
        int len = 0;
        dcn_flag[chn] = E().T38_rx_api(chn, near, nearPkt, &len);
        // Bit 0 or bit 2 triggers the report: a flag of 4 is reported, a flag of 2 is not.
        if (NeedDetectDCN[chn] == 1 && (dcn_flag[chn] & 0x5) != 0) {
            zv_printf("Chn %d dcn_flag %d, switch form T.38 to Voice\n", chn, dcn_flag[chn]);
            ReportDcn(chn);
        }
        // len starts at 0, so an engine that writes nothing ends up as type 255, no packet.
        // Otherwise the packet length travels in the event field.
        if (len <= 0) {
            a->Detector_Signal_Type = 255;
        } else {
            a->Detector_Signal_Type = 8;
            a->Detector_Signal_Event = len;
        }
        return 0;
    }
    // While caller-ID reception is on, nothing is encoded and no other detector runs. Channels 8
    // and up return without any work.
    if (a->Cid_On_Off == 1) {
        if (chn < 8)
            for (int off = 0; off + kBlock <= a->PCM_Data_Length; off += kBlock)
                if (E().ADSI_Rx_Process(near + off, kBlock, static_cast<unsigned char *>(add)) == 85) {
                    a->Detector_Signal_Type = 25;
                    a->Detector_Signal_Event = 1;
                    zv_printf("Chn %d Rev Fsk OK\n", chn);
                }
        return 0;
    }
    if (chn < 4 && (a->Dtmf_On_Off == 1 || a->FaxModem_On_Off == 1))
        DetectDtmfFax(a, near, add);
    if (chn < 8 && a->Tone_On_Off == 1)
        DetectTones(a, near);
    // The channel test has to stay in front, as it bounds the index into Fxs_or_Fxo.
    if (chn < 4 && Fxs_or_Fxo[chn] == 0 && a->FXO_Conversation_Detect == 1)
        DetectConversation(a, near);
    if (a->Channel_State == 1)
        Encode(a, near, nearPkt);
    return 0;
}

// Decodes one packet into out, then limits the samples and applies gain control. Decode_Len, not
// the packet length, sets how far the later steps go, so out must hold that many samples: 240 for
// model 4, 160 for model 3, otherwise 80.
void Decode(Sys_Channel_Attribute_Struct *a, const unsigned char *in, short *out)
{
    int chn = a->Channel_Id;
    int len = a->DeCoder_Data_Length;
    switch (a->DeCoder_Model) {
    case 0:
    case 8:
        E().g711_expand(chn, in, out, len, a->DeCoder_Model);
        if (NeedDetectDCN[chn] == 1)
            dcn_flag[chn] = t30_dcn_detect(chn);
        break;
    case 18:
        // The length passed is fixed at 10 bytes, whatever DeCoder_Data_Length says; one G.729
        // frame is 10 bytes and gives the 80 samples already set in Decode_Len.
        E().g729_decode_api(chn, in, out, 10);
        break;
    case 4:
        Decode_Len = 240;
        E().g723_decode_api(chn, in, out, len);
        break;
    case 3:
        Decode_Len = 160;
        E().gsm0610_decode(chn, in, out, len);
        break;
    case 2:
    case 100:
    case 102:
    case 103:
        E().g726_decode_channel(chn, in, out, len);
        break;
    case 9:
        E().g722_decode_channel(chn, in, out, len);
        break;
    case 250:
        // Bounded by both the packet and Decode_Len; a packet shorter than Decode_Len leaves the
        // rest of out as it was.
        for (int i = 0; i < len && i < Decode_Len; ++i)
            out[i] = static_cast<short>(in[i]);
        break;
    default:
        break;
    }
    // Limits peaks before gain control sees them: 30000 becomes 28000 and -32768 becomes -28000.
    // This also runs for an unknown model, on whatever out already holds.
    for (int i = 0; i < Decode_Len; ++i) {
        if (out[i] > kClamp)
            out[i] = kClamp;
        else if (out[i] < -kClamp)
            out[i] = -kClamp;
    }
    if (dcn_flag[chn] != 0 && NeedDetectDCN[chn] == 1)
        ReportDcn(chn);
    if (chn < 4 && Fxs_or_Fxo[chn] == 0)
        for (int off = 0; off + kBlock <= Decode_Len; off += kBlock)
            agc(chn, out + off, out + off);
}

// Fills the peer buffer from exactly one source, in falling priority: T.38, a generated tone or
// digit, caller-ID sending, the received packet. A voice packet arriving while a tone plays is
// therefore not decoded. Generators serve channels 0 to 7; a higher channel falls through to
// decoding. If no branch applies, peer is left unwritten.
int DecodeAndGenerate(Sys_Channel_Attribute_Struct *a, short *near, short *peer, unsigned char *peerPkt,
                      void *add)
{
    int chn = a->Channel_Id;
    Decode_Len = 80;
    if (a->Channel_State == 3) {
        E().T38_tx_api(chn, peer);
    } else if ((a->Generator_Signal_Type == 1 || a->Generator_Signal_Type == 7) && chn < 8) {
        E().user_tone_gen_api(chn, a->Generator_Signal_Event, peer);
    } else if (a->Generator_Signal_Type == 25 && chn < 8 &&
               (a->Generator_Signal_Event == 1 || a->Generator_Signal_Event == 3)) {
        (void)near;
        a->Generator_Signal_Status =
            E().ADSI_Tx_Process(chn, a->Generator_Signal_Event, peer, static_cast<unsigned char *>(add));
    } else if (a->Channel_State == 1) {
        Decode(a, peerPkt, peer);
    }
    return 0;
}

} // namespace

// Brings every channel to its starting state, whichever channel command 3 was sent on. The tone
// configuration tables are not touched.
int Media_Proc_Init()
{
    NoNeedReport = 0;
    for (int c = 0; c < MEDIA_ENGINE_CHANNELS; ++c)
        InitCoders(c);
    for (int c = 0; c < MEDIA_ENGINE_CHANNELS; ++c) {
        NeedDetectDCN[c] = 0;
        E().T38_init_api(c);
        agc_init(c);
        E().tone_det_init_api(c);
        E().Init_SYS_CID_Detector_Data(c);
        E().Init_SYS_CID_Generator_Data(c);
        E().off_hook_init(c);
        E().user_tone_gen_init_api(c);
    }
    dtmf_level = -16;
    user_tone_level = -24;
    return 0;
}

// Prepares one channel for a new call. Unlike Media_Proc_Init it leaves the T.38, DTMF detector
// and tone generator state alone. The two flags at the top are global and are cleared even when
// Chn is out of range.
void InitMediaCallData(int Chn)
{
    print_flag = 0;
    NoNeedReport = 0;
    if (Chn < 0 || Chn >= MEDIA_ENGINE_CHANNELS)
        return;
    NeedDetectDCN[Chn] = 0;
    E().Init_SYS_CID_Detector_Data(Chn);
    E().Init_SYS_CID_Generator_Data(Chn);
    InitCoders(Chn);
    E().off_hook_init(Chn);
}

// Any value is stored, but the checks compare with 1, so another nonzero value does not turn
// reporting on.
void SetDetectDCNFlag(int Chn, int Flag)
{
    if (Chn >= 0 && Chn < MEDIA_ENGINE_CHANNELS)
        NeedDetectDCN[Chn] = Flag;
}

int Media_Moudule_Interface(int iCmd, Sys_Channel_Attribute_Struct *pChnAttr, short *NearPcmBuf,
                            short *PeerPcmBuf, unsigned char *NearPacketBuf, unsigned char *PeerPacketBuf,
                            void *AdditionBuf)
{
    int chn = pChnAttr != nullptr ? pChnAttr->Channel_Id : -1;
    // The helpers index the per-channel arrays unchecked, so this test protects them all. It also
    // applies to command 3, which needs a valid channel even though it initialises every one.
    if (chn < 0 || chn >= MEDIA_ENGINE_CHANNELS) {
        zv_printf("MediaIf: Cmd %d Chn %d ERR!\n", iCmd, chn);
        return -1;
    }
    int r = 0;
    switch (iCmd) {
    case 1:
        r = EncodeAndDetect(pChnAttr, NearPcmBuf, NearPacketBuf, AdditionBuf);
        break;
    case 2:
        r = DecodeAndGenerate(pChnAttr, NearPcmBuf, PeerPcmBuf, PeerPacketBuf, AdditionBuf);
        break;
    case 3:
        r = Media_Proc_Init();
        break;
    case 4:
        break;
    // AdditionBuf must hold all nine records, 288 bytes, because the table is replaced as a whole.
    // A null buffer keeps the old table.
    case 5:
        if (AdditionBuf != nullptr)
            std::memcpy(Tone_Generator_Config_DATA, AdditionBuf, sizeof Tone_Generator_Config_DATA);
        break;
    case 6:
        // The two records are in place before the detector is initialised. With a null buffer the
        // detector still restarts, on the existing records.
        if (AdditionBuf != nullptr)
            std::memcpy(Tone_Detector_Config_DATA, AdditionBuf, sizeof Tone_Detector_Config_DATA);
        E().Init_Tone_Detector(chn);
        break;
    case 9:
        // Only what follows the first 8 bytes goes to the engine: a length of 50 passes 42 bytes.
        // Packets of 8 bytes or fewer are dropped, which keeps the length passed on positive.
        if (pChnAttr->Channel_State == 3 && PeerPacketBuf != nullptr && pChnAttr->DeCoder_Data_Length > 8)
            E().Receive_UDPTL_Packet(chn, PeerPacketBuf + 8, pChnAttr->DeCoder_Data_Length - 8);
        break;
    default:
        zv_printf("MediaIf: Cmd Invalid!\n");
        return -1;
    }
    // Runs after the command has taken effect, so the hook sees its results. Rejected channels and
    // unknown commands return earlier and are not announced, whereas command 4 is, although it
    // does nothing itself.
    if (E().command_done)
        E().command_done(iCmd, pChnAttr);
    return r;
}

// Also takes out any installed engine and hooks, so a test has to install its own again
// afterwards. Settings such as cid_type, Tone_Detector_Times and the two tone levels keep their
// values.
void MediaIfResetForTest()
{
    std::memset(Sys_Channel_Attribute, 0, sizeof Sys_Channel_Attribute);
    std::memset(dcn_flag, 0, sizeof dcn_flag);
    std::memset(NeedDetectDCN, 0, sizeof NeedDetectDCN);
    std::memset(Tone_Generator_Config_DATA, 0, sizeof Tone_Generator_Config_DATA);
    std::memset(Tone_Detector_Config_DATA, 0, sizeof Tone_Detector_Config_DATA);
    NoNeedReport = Decode_Len = print_flag = 0;
    gMediaEngine = MediaEngineAbsent();
    gMediaIfHooks = MediaIfHooks{};
}
