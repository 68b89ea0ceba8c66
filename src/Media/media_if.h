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
struct MediaEngineTable {
    // initialisation per channel
    int (*g729_encode_init_api)(int chn);
    int (*g729_decode_init_api)(int chn);
    int (*g723_encode_init)(int chn);
    int (*g723_decode_init)(int chn);
    int (*g726_encode_init_channel)(int chn, int rate);
    int (*g726_decode_init_channel)(int chn, int rate);
    int (*g722_encode_init_channel)(int chn);
    int (*g722_decode_init_channel)(int chn);
    int (*gsm0610_encode_init)(int chn);
    int (*gsm0610_decode_init)(int chn);
    int (*T38_init_api)(int chn);
    int (*tone_det_init_api)(int chn);
    void (*Init_SYS_CID_Detector_Data)(int chn);
    void (*Init_SYS_CID_Generator_Data)(int chn);
    int (*off_hook_init)(int chn);
    int (*user_tone_gen_init_api)(int chn);
    int (*Init_Tone_Detector)(int chn);
    // coders; law is the payload type (0 mu-law, 8 A-law)
    int (*g711_compress)(int chn, const short *pcm, unsigned char *out, int samples, int law);
    int (*g711_expand)(int chn, const unsigned char *in, short *pcm, int len, int law);
    int (*g729_encode_api)(int chn, const short *pcm, unsigned char *out, int samples);
    int (*g729_decode_api)(int chn, const unsigned char *in, short *pcm, int len);
    int (*g723_encode_api)(int chn, const short *pcm, unsigned char *out, int samples);
    int (*g723_decode_api)(int chn, const unsigned char *in, short *pcm, int len);
    int (*g726_encode_channel)(int chn, const short *pcm, unsigned char *out, int samples);
    int (*g726_decode_channel)(int chn, const unsigned char *in, short *pcm, int len);
    int (*g722_encode_channel)(int chn, const short *pcm, unsigned char *out, int samples);
    int (*g722_decode_channel)(int chn, const unsigned char *in, short *pcm, int len);
    int (*gsm0610_encode)(int chn, const short *pcm, unsigned char *out, int samples);
    int (*gsm0610_decode)(int chn, const unsigned char *in, short *pcm, int len);
    // detection: a digit detector's duration and event, a tone index + 64,
    // a positive conversation result, 85 for a complete caller-ID message
    int (*tone_det_api)(int chn, const short *pcm, int *duration, int *event);
    int (*Tone_Detector)(int chn, const short *pcm);
    int (*off_hook_detect)(int chn, const short *pcm);
    int (*ADSI_Rx_Process)(const short *pcm, int len, unsigned char *cidData);
    // generation: 1 from the caller-ID generator while it still sends
    int (*user_tone_gen_api)(int chn, int event, short *pcm);
    int (*ADSI_Tx_Process)(int chn, int signalEvent, short *pcm, unsigned char *packet);
    // T.38: receive flags (bits 0 and 2: end of fax) and the packet length
    int (*T38_rx_api)(int chn, const short *pcm, unsigned char *packet, int *len);
    int (*T38_tx_api)(int chn, short *pcm);
    int (*Receive_UDPTL_Packet)(int chn, const unsigned char *packet, int len);
    // seen after every command the dispatcher carried out (may be null)
    void (*command_done)(int iCmd, const Sys_Channel_Attribute_Struct *attr);
};
// clang-format off
#define MEDIA_ENGINE_TABLE_SLOTS(X) X(g729_encode_init_api) X(g729_decode_init_api) X(g723_encode_init) \
    X(g723_decode_init) X(g726_encode_init_channel) X(g726_decode_init_channel) X(g722_encode_init_channel) \
    X(g722_decode_init_channel) X(gsm0610_encode_init) X(gsm0610_decode_init) X(T38_init_api) X(tone_det_init_api) \
    X(Init_SYS_CID_Detector_Data) X(Init_SYS_CID_Generator_Data) X(off_hook_init) X(user_tone_gen_init_api) \
    X(Init_Tone_Detector) X(g711_compress) X(g711_expand) X(g729_encode_api) X(g729_decode_api) X(g723_encode_api) \
    X(g723_decode_api) X(g726_encode_channel) X(g726_decode_channel) X(g722_encode_channel) X(g722_decode_channel) \
    X(gsm0610_encode) X(gsm0610_decode) X(tone_det_api) X(Tone_Detector) X(off_hook_detect) X(ADSI_Rx_Process) \
    X(user_tone_gen_api) X(ADSI_Tx_Process) X(T38_rx_api) X(T38_tx_api) X(Receive_UDPTL_Packet) X(command_done)
HOOK_TABLE_CHECK(MediaEngineTable, MEDIA_ENGINE_TABLE_SLOTS);
// clang-format on
extern MediaEngineTable gMediaEngine;
// The table of the engines this build lacks.
MediaEngineTable MediaEngineAbsent();

// What the dispatcher calls of call control.
struct MediaIfHooks {
    void (*ReportDCNEvent2Call)(uint16_t Chn);
};
// clang-format off
#define MEDIA_IF_HOOKS_SLOTS(X) X(ReportDCNEvent2Call)
HOOK_TABLE_CHECK(MediaIfHooks, MEDIA_IF_HOOKS_SLOTS);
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
