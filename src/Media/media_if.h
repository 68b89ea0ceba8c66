// The media engine interface: one dispatcher between the DSP channel layer
// and the signal engine (vocoders, DTMF, fax and call-progress tone
// detection, tone and caller-ID generation, T.38). The engine is reached
// through one table of functions; it defaults to the engines this build
// lacks, and a test or tool may put another engine in.
#pragma once

#include <cstdint>

#include "Media/tone/media_tone.h"
#include "RTOS/oss/vos/hook_slots.h"

// The record handed to the engine on every call, one per DSP channel.
struct Sys_Channel_Attribute_Struct {
    int32_t Channel_Id;
    int32_t Channel_State; // 0 generate or detect only, 1 voice coding, 3 T.38
    int32_t Ec_On_Off;
    int32_t Dtmf_On_Off;
    int32_t Cid_On_Off;
    int32_t Tone_On_Off;
    int32_t FaxModem_On_Off;
    int32_t FAX_Control_Mode;
    int32_t MODEM_Control_Mode;
    int32_t PCM_Data_Mode;
    int32_t PCM_Data_Length; // samples per encoder call
    int32_t Coder_Model;     // payload type, 8 for T.38
    int32_t Vad_Enable;
    int32_t DeCoder_Model;
    int32_t DeCoder_Data_Length; // bytes per decoder call
    int32_t Bad_Frame_Flag;
    int32_t Frame_type;
    int32_t Pcm_Gain_On_Off;
    int32_t Pcm_Input_Gain;
    int32_t Packet_Gain_On_Off;
    int32_t Pcm_output_Gain;
    int32_t Generator_Signal_Type; // 0 none, 1 digit, 7 tone, 25 caller ID
    int32_t Generator_Signal_Event;
    int32_t GenSigTime; // ticks left, 65535 unlimited
    int32_t Generator_Signal_Status;
    int32_t Detector_Signal_Type; // 1 digit, 7 tone, 8 T.38 packet, 25 caller ID, 120 fax, 255 nothing
    int32_t Detector_Signal_Event;
    int32_t Coder_Data_Length;
    int32_t Coder_Frame_Type;
    int32_t T38FaxVersion;
    int32_t T38MaxBitRate;
    int32_t T38FaxFillBitRemoval;
    int32_t T38FaxTranscodingMMR;
    int32_t T38FaxTranscodingJBIG;
    int32_t T38FaxRateManagement;
    int32_t T38FaxMaxBuffer;
    int32_t T38FaxMaxDatagram;
    int32_t T38FaxUdpEC;
    int32_t Detecting_Signal_Type; // 1 while a digit is heard
    int32_t Detecting_Signal_Event;
    int32_t FXO_Conversation_Detect;
};
static_assert(sizeof(Sys_Channel_Attribute_Struct) == 41 * 4);

inline constexpr int MEDIA_ENGINE_CHANNELS = 16;

extern Sys_Channel_Attribute_Struct Sys_Channel_Attribute[MEDIA_ENGINE_CHANNELS];
extern int dcn_flag[MEDIA_ENGINE_CHANNELS];
extern int NeedDetectDCN[MEDIA_ENGINE_CHANNELS];
extern int NoNeedReport;
extern int Decode_Len;
extern int print_flag;
extern int G722_use_8K;
extern int vad_enable;
extern int g723_rate;
extern int16_t DTMF_GEN_Gain; // kept by the configuration store
extern int16_t Tone_Detector_Times;
extern int cid_type[8];
extern int16_t agc_global_static[48];
extern Tone_Generator_Config_Data_Struct Tone_Generator_Config_DATA[9];
extern Tone_Generator_Config_Data_Struct Tone_Detector_Config_DATA[2];

// The engine's functions as the dispatcher calls them (arguments by role).
// clang-format off
#define MEDIA_ENGINE_TABLE_SLOTS(X) \
    /* initialisation per channel */ \
    X(g729_encode_init_api, int(int chn)) \
    X(g729_decode_init_api, int(int chn)) \
    X(g723_encode_init, int(int chn)) \
    X(g723_decode_init, int(int chn)) \
    X(g726_encode_init_channel, int(int chn, int rate)) \
    X(g726_decode_init_channel, int(int chn, int rate)) \
    X(g722_encode_init_channel, int(int chn)) \
    X(g722_decode_init_channel, int(int chn)) \
    X(gsm0610_encode_init, int(int chn)) \
    X(gsm0610_decode_init, int(int chn)) \
    X(T38_init_api, int(int chn)) \
    X(tone_det_init_api, int(int chn)) \
    X(Init_SYS_CID_Detector_Data, void(int chn)) \
    X(Init_SYS_CID_Generator_Data, void(int chn)) \
    X(off_hook_init, int(int chn)) \
    X(user_tone_gen_init_api, int(int chn)) \
    X(Init_Tone_Detector, int(int chn)) \
    /* coders; law is the payload type (0 mu-law, 8 A-law) */ \
    X(g711_compress, int(int chn, const short *pcm, unsigned char *out, int samples, int law)) \
    X(g711_expand, int(int chn, const unsigned char *in, short *pcm, int len, int law)) \
    X(g729_encode_api, int(int chn, const short *pcm, unsigned char *out, int samples)) \
    X(g729_decode_api, int(int chn, const unsigned char *in, short *pcm, int len)) \
    X(g723_encode_api, int(int chn, const short *pcm, unsigned char *out, int samples)) \
    X(g723_decode_api, int(int chn, const unsigned char *in, short *pcm, int len)) \
    X(g726_encode_channel, int(int chn, const short *pcm, unsigned char *out, int samples)) \
    X(g726_decode_channel, int(int chn, const unsigned char *in, short *pcm, int len)) \
    X(g722_encode_channel, int(int chn, const short *pcm, unsigned char *out, int samples)) \
    X(g722_decode_channel, int(int chn, const unsigned char *in, short *pcm, int len)) \
    X(gsm0610_encode, int(int chn, const short *pcm, unsigned char *out, int samples)) \
    X(gsm0610_decode, int(int chn, const unsigned char *in, short *pcm, int len)) \
    /* detection: a digit detector's duration and event, a tone index + 64, */ \
    /* a positive conversation result, 85 for a complete caller-ID message */ \
    X(tone_det_api, int(int chn, const short *pcm, int *duration, int *event)) \
    X(Tone_Detector, int(int chn, const short *pcm)) \
    X(off_hook_detect, int(int chn, const short *pcm)) \
    X(ADSI_Rx_Process, int(const short *pcm, int len, unsigned char *cidData)) \
    /* generation: 1 from the caller-ID generator while it still sends */ \
    X(user_tone_gen_api, int(int chn, int event, short *pcm)) \
    X(ADSI_Tx_Process, int(int chn, int signalEvent, short *pcm, unsigned char *packet)) \
    /* T.38: receive flags (bits 0 and 2: end of fax) and the packet length */ \
    X(T38_rx_api, int(int chn, const short *pcm, unsigned char *packet, int *len)) \
    X(T38_tx_api, int(int chn, short *pcm)) \
    X(Receive_UDPTL_Packet, int(int chn, const unsigned char *packet, int len)) \
    /* seen after every command the dispatcher carried out (may be null) */ \
    X(command_done, void(int iCmd, const Sys_Channel_Attribute_Struct *attr))
HOOK_TABLE(MediaEngineTable, MEDIA_ENGINE_TABLE_SLOTS);
// clang-format on
extern MediaEngineTable gMediaEngine;
// The table of the engines this build lacks.
MediaEngineTable MediaEngineAbsent();

// What the dispatcher calls of call control.
// clang-format off
#define MEDIA_IF_HOOKS_SLOTS(X) \
    X(ReportDCNEvent2Call, void(uint16_t Chn))
HOOK_TABLE(MediaIfHooks, MEDIA_IF_HOOKS_SLOTS);
// clang-format on
extern MediaIfHooks gMediaIfHooks;

int Media_Moudule_Interface(int iCmd, Sys_Channel_Attribute_Struct *pChnAttr, short *NearPcmBuf,
                            short *PeerPcmBuf, unsigned char *NearPacketBuf, unsigned char *PeerPacketBuf,
                            void *AdditionBuf);
int Media_Proc_Init();
void InitMediaCallData(int Chn);
void SetDetectDCNFlag(int Chn, int Flag);

// Empty parts of the engine.
void agc_init(int Chn);
void agc(int Chn, short *in, short *out);
void agc_init_api(int Chn);
void agc_api(int Chn);
void Media_SendTrace2Net(int Chn, int type, const void *data, int length);
int t30_dcn_detect(int Chn);

// Tests: every table of the dispatcher back to its start values.
void MediaIfResetForTest();
