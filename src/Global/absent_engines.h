// Engines this build lacks: each keeps its interface and does nothing.
// Functions with a result return 0, except FXOLoopCurrent (9). Output
// buffers are never written.
#pragma once

#include <cstdint>

#include "RTOS/oss/proc_if.h"

// State of the absent engines (no reader in this build).
extern int NeedResetAfterHookOn[4];
extern int NeedShowCpu;
extern int NET_RECV_BYTES_10MS;
extern int pageflag;
extern int Init_Tone_Detector_Flag;
extern int Cid_Data[255];
extern int CID_Send_CID_LENGTH;
extern int CidSendFlag;
extern int CID_Send_CID;
extern int v21_signaling_rx_init_Flag;
extern int V21_rx_Init_Flag;
extern int Fax_Pcm_Signal_Receive_Init_Flag;
extern int v21_signaling_tx_init_Flag;
extern int FaxBamPhase;
extern int FaxBamStatus;
extern int ADSI_RX_INIT_FLAG[16];
extern int ADSI_TX_INIT_FLAG[16];

// Caller-ID generation and detection.
int Cid_Fsk_Receive(int chn);
void CID_Process(int chn);
void Init_SYS_CID_Detector_Data(int chn);
void Init_SYS_CID_Generator_Data(int chn);

// ADSI.
void Init_SYS_ADSI_Detector_Data(int chn);
void Init_SYS_ADSI_Generator_Data(int chn);
int ADSI_Rx_Process(const short *pcm, int len, unsigned char *cidData);
int ADSI_Tx_Process(int chn, int signalEvent, short *pcm, unsigned char *packet);

// FXO line interface. Its process entry, FXOCallPro, stands with the
// kernel's placeholder entries; its process row is off, so FXOCallPID stays
// zero and the kernel refuses messages to it.
extern PID FXOCallPID;
int FXOGetHookStatus(int chn);
int DAAInit(int chn);
int FXOMuteTx(int chn);
int FXOConnectStatus(int chn);
int FXOOnHookLineUnMonitor(int chn);
int GetRingStatus(int chn);
int GetLineRingState(int chn);
int FXOHookCtl(int chn);
int FXOACTerminationSet(int chn, int type);
int DaaSetTxGain(int chn, int gain);
int DaaSetRxGain(int chn, int gain);
int DaaTxGainUp(int chn);
int DaaTxGainDown(int chn);
int DaaRxGainUp(int chn);
int DaaRxGainDown(int chn);
int DaaGetTxGain(int chn);
int DaaGetRxGain(int chn);
int FXOLoopCurrent(int chn);
int L2ReqPOLIDetect(int chn);
int L2StopPOLIDetect(int chn);

// PSTN life-line.
int GetLifeLineStatus();
int ReqDetectLifeLine(int chn);

// Codec chip gain steps.
int CodecTxGainUp(int chn);
int CodecTxGainDown(int chn);
int CodecRxGainUp(int chn);
int CodecRxGainDown(int chn);

// Tone generation and detection.
int user_tone_gen_init_api(int chn);
int user_tone_gen_api(int chn, int event, short *pcm);
int tone_det_init_api(int chn);
int tone_det_api(int chn, const short *pcm, int *duration, int *event);
int Init_Tone_Detector(int chn);
int Tone_Detector(int chn, const short *pcm);
int off_hook_init(int chn);
int off_hook_detect(int chn, const short *pcm);

// Fax signals.
int FAX_Signal_Detector(int chn);
int V21FLAG_Detector(int chn);

// Voice coders.
int g711_compress(int chn, const short *pcm, unsigned char *out, int samples, int law);
int g711_expand(int chn, const unsigned char *in, short *pcm, int len, int law);
int g729_encode_init_api(int chn);
int g729_encode_api(int chn, const short *pcm, unsigned char *out, int samples);
int g729_decode_init_api(int chn);
int g729_decode_api(int chn, const unsigned char *in, short *pcm, int len);
int g723_encode_init(int chn);
int g723_decode_init(int chn);
int g723_encode_api(int chn, const short *pcm, unsigned char *out, int samples);
int g723_decode_api(int chn, const unsigned char *in, short *pcm, int len);
int g726_encode_init_channel(int chn, int rate);
int g726_decode_init_channel(int chn, int rate);
int g726_encode_channel(int chn, const short *pcm, unsigned char *out, int samples);
int g726_decode_channel(int chn, const unsigned char *in, short *pcm, int len);
int g722_encode_init_channel(int chn);
int g722_decode_init_channel(int chn);
int g722_encode_channel(int chn, const short *pcm, unsigned char *out, int samples);
int g722_decode_channel(int chn, const unsigned char *in, short *pcm, int len);
int gsm0610_encode_init(int chn);
int gsm0610_decode_init(int chn);
int gsm0610_encode(int chn, const short *pcm, unsigned char *out, int samples);
int gsm0610_decode(int chn, const unsigned char *in, short *pcm, int len);

// T.38 fax relay.
int T38_init_api(int chn);
int T38_rx_api(int chn, const short *pcm, unsigned char *packet, int *len);
int T38_tx_api(int chn, short *pcm);
int Receive_UDPTL_Packet(int chn, const unsigned char *packet, int len);

// Gain adjustment.
int gain_adj(short *speech, int len);

// Phone and display hooks.
void HandsetVolumeLoopChange();
void SpeakerVolumeLoopChange();
void StartAudioLooptest();
void StopAudioLooptest();
void LcmHardDisplayListChar(const char *text);
void LcmHardClearDisplay();
void SetLcdLightStatus(int status);
void SetDNDLedStatus(int on);
void SetAnswerOnLedStatus(int on);
void SetLCDLedOn();
void LcmPro_10ms();
void JctKeyScan();
void ProcessTimer();
void MenuCfgSetIP2CfgCallBack(const char *text);
void ReloadRegisterCall();
int GetVoiceRecordIndex();
